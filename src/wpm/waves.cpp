// Incident waves: plane, Gaussian and random fields in slice 0 of the field volumes,
// with their energy flux, and the choice of the run's wavelength.
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <iostream>

#include "system/builders.h"
#include "wpm/wpm.h"

namespace {

// What every wave function derives from the options and the wave before it writes.
struct WaveSetup {
    // Copied from so->f; the wavelength, the origin and the Gaussian widths are multiplied by it,
    // and it goes to effectiveSpacing with the spacings.
    double scale;
    int nx, ny;
    double dx, dy;
    double lambda;  // metres
    double thetaRad, phiRad;
    double sx, sy, sz;
    double nux, nuy, nuz;  // cycles per metre
    double x0, y0, z0;     // metres
};

// Derives the direction s = (sin theta cos phi, sin theta sin phi, cos theta) from the converted
// angles, then the spatial frequencies nu = s / lambda; for a scaled wavelength of 0.5e-6 metres,
// nu0 is 2e6 per metre, so sz = 1 gives nuz = 2e6.
WaveSetup waveSetup(const sysOptions* so, const emfield& f) {
    WaveSetup w;
    w.scale = so->f;
    w.nx = effectiveCount(so->nx);
    w.ny = effectiveCount(so->ny);
    w.dx = effectiveSpacing(so->dx, w.scale);
    w.dy = effectiveSpacing(so->dy, w.scale);
    w.lambda = f.lambda * w.scale;
    const double nu0 = 1 / w.lambda;
    w.thetaRad = waveRadians(f.theta);
    w.phiRad = waveRadians(f.phi);
    w.sx = std::sin(w.thetaRad) * std::cos(w.phiRad);
    w.sy = std::sin(w.thetaRad) * std::sin(w.phiRad);
    w.sz = std::cos(w.thetaRad);
    w.nux = w.sx * nu0;
    w.nuy = w.sy * nu0;
    w.nuz = nu0 * std::cos(w.thetaRad);
    w.x0 = f.x * w.scale;
    w.y0 = f.y * w.scale;
    w.z0 = f.z * w.scale;
    return w;
}

// Visits the cells of slice 0, ix outer and iy inner, with the cell's element and its
// phase 2 pi Re(N) (r - r0) . nu.
template <class Visit>
void forEachCell(const WaveSetup& w, const cpx* N, Visit visit) {
    const double z = 0.0;
    for (int ix = 0; ix < w.nx; ++ix) {
        for (int iy = 0; iy < w.ny; ++iy) {
            // Coordinates are centred on index n/2, with integer division: for nx = 4 the cells
            // lie at -2, -1, 0 and 1 times dx, and for nx = 5 at -2 to 2.
            const double x = (static_cast<double>(ix) - static_cast<double>(w.nx / 2)) * w.dx;
            const double y = (static_cast<double>(iy) - static_cast<double>(w.ny / 2)) * w.dy;
            // Slice 0 is stored with x fastest, so the cell is iy * nx + ix even though the loops
            // run ix outermost.
            const std::size_t cell = static_cast<std::size_t>(iy) * static_cast<std::size_t>(w.nx) +
                                     static_cast<std::size_t>(ix);
            // 6.2831853 is 2 pi. Only the real part of N enters, and with z = 0 the z term reduces
            // to -z0 * nuz.
            const double phase = (6.2831853 * N[cell].real()) *
                                 ((x - w.x0) * w.nux + (y - w.y0) * w.nuy + (z - w.z0) * w.nuz);
            visit(cell, x, y, phase);
        }
    }
}

// The field components of a wave of amplitude amp (1 for the random wave's direction).
struct Components {
    double fx, fy, fz;
};

// The three factors have unit length, because cos^2 theta (cos^2 phi + sin^2 phi) + sin^2 theta =
// 1, so the components' length is |amp|.
Components components(const WaveSetup& w, double amp) {
    return {amp * std::cos(w.thetaRad) * std::cos(w.phiRad),
            amp * std::cos(w.thetaRad) * std::sin(w.phiRad), +amp * std::sin(w.thetaRad)};
}

// The parameter block of a plane or Gaussian wave; the Gaussian one shows beta in place
// of the origin's x and y.
void printBlock(const WaveSetup& w, const emfield& f, const Components& c, bool gaussian) {
    // Printed in red through the terminal escape that the last line resets; sy is not shown.
    std::cout << std::endl << std::endl;
    std::cout << "\x1b[31m\t\t\t\tscale = " << w.scale << std::endl;
    std::cout << "\t\t\t\tamplitude = " << f.amp << std::endl;
    std::cout << "\t\t\t\tlambda = " << f.lambda << std::endl;
    std::cout << "\t\t\t\ttheta = " << f.theta << std::endl;
    std::cout << "\t\t\t\tphi = " << f.phi << std::endl;
    if (gaussian) {
        std::cout << "\t\t\t\tbeta = " << f.beta << std::endl;
    } else {
        std::cout << "\t\t\t\tx = " << f.x << std::endl;
        std::cout << "\t\t\t\ty = " << f.y << std::endl;
    }
    std::cout << "\t\t\t\tsx = " << w.sx << std::endl;
    std::cout << "\t\t\t\tsz = " << w.sz << std::endl;
    std::cout << "\t\t\t\tex = " << c.fx << std::endl;
    std::cout << "\t\t\t\tey = " << c.fy << std::endl;
    std::cout << "\t\t\t\tez = " << c.fz << std::endl;
    std::cout << "\x1b[0m" << std::endl;
}

// The flux of every cell of a plane or Gaussian wave's slice 0.
double coherentFlux(const WaveSetup& w, const Components& c) {
    // With components of length amp this is 2 pi nuz amp^2. It is one value for all cells, so the
    // Gaussian wave's F ignores its envelope.
    return 6.2831853 * w.nuz * (c.fx * c.fx + c.fy * c.fy + c.fz * c.fz);
}

// The random wave's amplitude in a cell of draw d (0 ... 999), and the cell's flux.
double randomAmplitude(const emfield& f, int d) {
    // Draw 999 with amp 2 gives 1.998: the amplitude never reaches amp.
    return f.amp * d / 1000.0;
}

double randomFlux(const WaveSetup& w, const Components& c, double rndm) {
    const double flux = 6.2831853 * w.nuz;
    const double r2 = rndm * rndm;
    // Because c has unit length, this is 2 pi nuz rndm^2; rndm = 0.5 gives a quarter of the flux
    // of unit amplitude.
    return flux * (r2 * (c.fx * c.fx) + r2 * (c.fy * c.fy) + r2 * (c.fz * c.fz));
}

// A Gaussian width in metres, squared: what the envelope's exponent divides by.
double squaredWidth(double sigma, const sysOptions* so) {
    const double metres = sigma * so->f;
    return metres * metres;
}

// Plane and Gaussian waves share everything but the envelope (1 for the plane wave).
template <class Envelope>
double coherentWave(cpx* EX, cpx* EY, cpx* EZ, double* F, const cpx* N, const sysOptions* so,
                    const emfield& f, bool is_quiet, bool gaussian, Envelope envelope) {
    // The flux is computed once before the cells are visited. The return value is the scaled
    // wavelength, not the configured one.
    const WaveSetup w = waveSetup(so, f);
    const Components c = components(w, f.amp);
    if (!is_quiet) printBlock(w, f, c, gaussian);
    const double flux = coherentFlux(w, c);
    forEachCell(w, N, [&](std::size_t cell, double x, double y, double phase) {
        const cpx cphase = envelope(w, x, y, phase);
        EX[cell] = c.fx * cphase;
        EY[cell] = c.fy * cphase;
        EZ[cell] = c.fz * cphase;
        F[cell] = flux;
    });
    return w.lambda;
}

}  // namespace

// Both widths are filled whatever the wave type. For a random wave, field and cellFlux are those
// of the largest draw, 999, so they bound what any of its cells gets.
IncidentScales incidentScales(const sysOptions* so, const emfield& f) {
    const WaveSetup w = waveSetup(so, f);
    IncidentScales s;
    s.lambda = w.lambda;
    s.sigmax2 = squaredWidth(f.sigmax, so);
    s.sigmay2 = squaredWidth(f.sigmay, so);
    s.field = f.amp;
    if (f.s == RANDOM) {
        const Components c = components(w, 1.0);
        s.field = randomAmplitude(f, 999);
        s.cellFlux = randomFlux(w, c, s.field);
    } else {
        s.cellFlux = coherentFlux(w, components(w, f.amp));
    }
    return s;
}

bool travelsIntoPlusZ(double theta) {
    // The remainder by 360 lands in [-180, 180]: 350 becomes -10 and passes, 100 fails. The cosine
    // of the converted angle must also be positive.
    return std::fabs(std::remainder(theta, 360.0)) < 90 && std::cos(waveRadians(theta)) > 0;
}

double init_plane_wave(cpx* EX, cpx* EY, cpx* EZ, double* F, const cpx* N, const sysOptions* so,
                       const emfield& f, const bool is_quiet) {
    return coherentWave(EX, EY, EZ, F, N, so, f, is_quiet, false,
                        [](const WaveSetup&, double, double, double phase) {
                            // A unit-magnitude phase factor, so every cell carries the full
                            // amplitude.
                            return cpx(std::cos(phase), std::sin(phase));
                        });
}

double init_gauss_wave(cpx* EX, cpx* EY, cpx* EZ, double* F, const cpx* N, const sysOptions* so,
                       const emfield& f, const bool is_quiet) {
    // Computed once, outside the per-cell function, which captures them by reference.
    const double sigmax2 = squaredWidth(f.sigmax, so);
    const double sigmay2 = squaredWidth(f.sigmay, so);
    return coherentWave(EX, EY, EZ, F, N, so, f, is_quiet, true,
                        [&](const WaveSetup& w, double x, double y, double phase) {
                            const double ex = x - w.x0;
                            const double ey = y - w.y0;
                            // The exponent is divided by pi as well as by the squared widths: at
                            // ex equal to the scaled sigmax, with y at the origin, the amplitude
                            // is exp(-1/pi), about 0.727.
                            const double amplitude =
                                std::exp(-(ex * ex / sigmax2 + ey * ey / sigmay2) / 3.14159265);
                            return cpx(amplitude * std::cos(phase), amplitude * std::sin(phase));
                        });
}

double init_random_wave(cpx* EX, cpx* EY, cpx* EZ, double* F, const cpx* N, const sysOptions* so,
                        const emfield& f, const bool is_quiet) {
    const WaveSetup w = waveSetup(so, f);
    // Unit components, so that each cell's draw alone sets its amplitude.
    const Components c = components(w, 1.0);
    if (!is_quiet) {
        std::cout << std::endl << std::endl;
        std::cout << "\x1b[31m\t\t\t\tscale = " << w.scale << std::endl;
        std::cout << "*** Random Wave ***" << std::endl;
        std::cout << "\x1b[0m" << std::endl;
    }
    // One draw per cell, taken in the ix-outer, iy-inner order of forEachCell, so the pattern
    // depends on that order and on any rand calls made earlier.
    forEachCell(w, N, [&](std::size_t cell, double, double, double phase) {
        // The generator is never seeded: every run draws the same sequence.
        const double rndm = randomAmplitude(f, std::rand() % 1000);
        const cpx cphase(std::cos(phase), std::sin(phase));
        EX[cell] = (rndm * c.fx) * cphase;
        EY[cell] = (rndm * c.fy) * cphase;
        EZ[cell] = (rndm * c.fz) * cphase;
        // Each cell's flux follows its own draw, unlike the uniform flux of the coherent waves.
        F[cell] = randomFlux(w, c, rndm);
    });
    return w.lambda;
}

// Every wave writes all of slice 0, so a later entry in fields replaces an earlier one instead of
// adding to it. The returned wavelength is the first nonzero one.
double init_E(cpx* EX, cpx* EY, cpx* EZ, double* F, const cpx* N, const sysOptions* so,
              std::vector<struct_emfield>* fields, const bool is_quiet) {
    double lambda = 0.0;
    for (const emfield& f : *fields) {
        double v = 0.0;
        switch (f.s) {
            case PLANE:
                if (!is_quiet) std::cout << "\t\t\t\tcreate PLANE ..." << std::flush;
                v = init_plane_wave(EX, EY, EZ, F, N, so, f, is_quiet);
                break;
            case GAUSSIAN:
                if (!is_quiet) std::cout << "\t\t\t\tcreate GAUSSIAN ..." << std::flush;
                v = init_gauss_wave(EX, EY, EZ, F, N, so, f, is_quiet);
                break;
            case RANDOM:
                if (!is_quiet) std::cout << "\t\t\t\tcreate RANDOM ..." << std::flush;
                v = init_random_wave(EX, EY, EZ, F, N, so, f, is_quiet);
                break;
            // The process ends with -1 even when quiet, in which case no message is shown.
            default:
                if (!is_quiet)
                    std::cout << "\t\t\x1b[31mUnknown wave. Please check configuration file.\x1b[0m"
                              << std::endl;
                std::exit(-1);
        }
        // A wave that returned 0 leaves lambda unset, so the next wave's value is taken.
        if (lambda == 0.0) {
            lambda = v;
        } else if (v != lambda && !is_quiet) {
            std::cout << "\x1b[31m[W]\tAttention! Multiple wavelengths specified in configuration "
                         "file.\x1b[0m"
                      << std::endl;
        }
    }

    const int nx = effectiveCount(so->nx);
    const int ny = effectiveCount(so->ny);
    const int nz = effectiveCount(so->nz);
    // Slices 1 to nz - 1 are cleared so that propagation starts from slice 0 alone. With nz of 1
    // or an empty slice nothing is cleared.
    if (nx > 0 && ny > 0 && nz > 1) {
        const std::size_t slice = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
        const std::size_t cells = slice * static_cast<std::size_t>(nz);
        for (std::size_t j = slice; j < cells; ++j) {
            EX[j] = cpx(0.0, 0.0);
            EY[j] = cpx(0.0, 0.0);
            EZ[j] = cpx(0.0, 0.0);
            F[j] = 0.0;
        }
    }
    // 0 when fields is empty.
    return lambda;
}
