// Members of the run records and the permittivity/index conversions.
#include <cmath>

#include "system/system.h"

// Copies all eleven fields one by one, so this record ends up equal to f.
void struct_emfield::copy(const struct_emfield& f) {
    s = f.s;
    x = f.x;
    y = f.y;
    z = f.z;
    amp = f.amp;
    lambda = f.lambda;
    theta = f.theta;
    phi = f.phi;
    beta = f.beta;
    sigmax = f.sigmax;
    sigmay = f.sigmay;
}

// Sets the source kind to RANDOM and every numeric field to zero.
void struct_emfield::reset() {
    s = RANDOM;
    x = y = z = 0;
    amp = 0;
    lambda = 0;
    theta = phi = beta = 0;
    sigmax = sigmay = 0;
}

// Leaves this layer's wx, wy, dx, dy and dz as they were, even though reset clears them.
void struct_layer::copy(const struct_layer& l) {
    t = l.t;
    x = l.x;
    y = l.y;
    z = l.z;
    r = l.r;
    f = l.f;
    px = l.px;
    py = l.py;
    rin = l.rin;
    rout = l.rout;
    n = l.n;
    k = l.k;
    eps_r = l.eps_r;
    eps_i = l.eps_i;
    ne = l.ne;
    ke = l.ke;
    epse_r = l.epse_r;
    epse_i = l.epse_i;
    se = l.se;
    sm = l.sm;
}

void struct_layer::reset() {
    t = HOMOG;
    x = y = z = 0;
    r = f = 0;
    px = wx = py = wy = 0;
    rin = rout = 0;
    n = k = eps_r = eps_i = 0;
    ne = ke = epse_r = epse_i = 0;
    se = sm = 0;
    dx = dy = dz = 0;
}

// Copies everything except sysname, so the target keeps its own name.
void struct_sysOptions::copy(const struct_sysOptions& s) {
    updated = s.updated;
    smooth = s.smooth;
    scl = s.scl;
    mth = s.mth;
    irradiance = s.irradiance;
    energyflux = s.energyflux;
    absorption = s.absorption;
    bidirectional = s.bidirectional;
    multithreaded = s.multithreaded;
    distributed = s.distributed;
    evanescent = s.evanescent;
    efield = s.efield;
    hfield = s.hfield;
    permittivity = s.permittivity;
    permeability = s.permeability;
    iterations = s.iterations;
    threads = s.threads;
    workers = s.workers;
    workersDone = s.workersDone;
    nodes = s.nodes;
    iz = s.iz;
    izlast = s.izlast;
    nx = s.nx;
    ny = s.ny;
    nz = s.nz;
    x = s.x;
    y = s.y;
    z = s.z;
    t = s.t;
    dx = s.dx;
    dy = s.dy;
    dz = s.dz;
    f = s.f;
    p = s.p;
}

// Defaults describe a single-threaded, single-node run of one iteration on a 1 x 1 grid with nz of
// zero, unit steps and f of 1.0; only evanescent and efield start true.
void struct_sysOptions::reset() {
    updated = false;
    smooth = false;
    sysname.clear();
    scl = M;
    mth = WPM;
    irradiance = false;
    energyflux = false;
    absorption = false;
    bidirectional = false;
    multithreaded = false;
    distributed = false;
    evanescent = true;
    efield = true;
    hfield = false;
    permittivity = false;
    permeability = false;
    iterations = 1;
    threads = 1;
    workers = 0;
    workersDone = 1;
    nodes = 1;
    iz = 0;
    izlast = 0;
    nx = 1;
    ny = 1;
    nz = 0;
    x = y = z = 0.0;
    t = 0.0;
    dx = dy = dz = 1.0;
    f = 1.0;
    p = NA;
}

// Returns the square root of eps with both parts non-negative: n = sqrt((|eps| + e_r) / 2) and k =
// sqrt((|eps| - e_r) / 2). For eps = 3 + 4i, |eps| = 5, so the result is 2 + 1i; for eps = -1 it
// is 0 + 1i. A negative imaginary part still yields a positive k.
cpx epsToN(const cpx& eps) {
    const double e_r = eps.real();
    const double e_i = eps.imag();
    const double mod = std::sqrt(e_r * e_r + e_i * e_i);
    const double k = std::sqrt((mod - e_r) * 0.5);
    const double n = std::sqrt((mod + e_r) * 0.5);
    return cpx(n, k);
}

// Squares the index: (n + ik)^2 = n^2 - k^2 + 2nki, so 2 + 1i gives back 3 + 4i.
cpx nToEps(const cpx& n) {
    const double re = n.real();
    const double im = n.imag();
    return cpx(re * re - im * im, 2 * re * im);
}
