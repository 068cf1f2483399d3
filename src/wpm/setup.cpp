// Set-up of one run's arrays: the unit factor, the sampling axes, the index volume
// and the cleared flux volume.
#include <cstddef>
#include <cstdlib>
#include <iostream>

#include "system/builders.h"
#include "wpm/wpm.h"

void init(sysOptions* so) {
    // Metres per unit, in the order of the scale enumeration: m, dm, cm, mm, um, nm, pm.
    const double metres[] = {1.0, 0.1, 0.01, 0.001, 1e-06, 1e-09, 1e-12};
    so->f = so->scl >= M && so->scl <= PM ? metres[so->scl] : 1e-09;
}

void init_X(double* X, int nx, double dx) {
    const int h = nx / 2;
    for (int i = 0; i < nx; ++i) X[i] = (static_cast<double>(i) - static_cast<double>(h)) * dx;
}

// FFT order: 0, df, ..., h*df for the first (n + 1) / 2 elements, then -(n/2)*df ... -df.
// An odd count n = 2h + 1 thus holds both h*df and -h*df; a count of 1 the single 0.
void init_F(cpx* F, int n, double df) {
    const int positives = n - n / 2;
    for (int p = 0; p < n; ++p) {
        const int m = p < positives ? p : p - n;
        F[p] = cpx(static_cast<double>(m) * df, 0.0);
    }
}

void init_0(double* F, sysOptions* so, bool is_quiet) {
    const int nx = so->nx;
    const int ny = so->ny;
    const int nz = so->nz;
    if (nx > 0 && ny > 0 && nz > 0) {
        const std::size_t cells = static_cast<std::size_t>(nz) * static_cast<std::size_t>(ny) *
                                  static_cast<std::size_t>(nx);
        for (std::size_t c = 0; c < cells; ++c) F[c] = 0.0;
    }
    if (!is_quiet) std::cout << "memory initialized zero" << std::endl;
}

namespace {

typedef int (*builder)(cpx*, const sysOptions*, const layer&);

struct ComponentEntry {
    const char* message;
    builder build;
};

// Message and builder of each component type, in the order of the enumeration.
const ComponentEntry components[] = {
    {"\t\t\t\tcreate HOMOG ... ", init_homog_system},
    {"\t\t\t\tcreate GRATING ... ", init_grating_system},
    {"\t\t\t\tcreate WGUIDE ... ", init_wguide_system},
    {"\t\t\t\tcreate TAPER ... ", init_taper_system},
    {"\t\t\t\tcreate LENS ... ", init_lens_system},
    {"\t\t\t\tcreate ASPHERE (not supported yet)", init_asphere_system},
    {"\t\t\t\tcreate SPLITTER ... ", init_splitter_system},
    {"\t\t\t\tMZEHNDER (not supported yet)", init_mzehnder_system},
};

bool isKnown(component t) {
    return t >= HOMOG && t <= MZEHNDER;
}

// Vacuum, 1 + 0i, in every cell of the effective nz * ny * nx volume.
void fillVacuum(cpx* N, const sysOptions* so) {
    const int nx = effectiveCount(so->nx);
    const int ny = effectiveCount(so->ny);
    const int nz = effectiveCount(so->nz);
    if (nx <= 0 || ny <= 0 || nz <= 0) return;
    const std::size_t cells =
        static_cast<std::size_t>(nz) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nx);
    for (std::size_t c = 0; c < cells; ++c) N[c] = cpx(1.0, 0.0);
}

}  // namespace

void rejectUnpaintableLayers(const sysOptions* so, const std::vector<struct_layer>& layers,
                             bool is_quiet) {
    std::size_t i = 0;
    const std::string fault = firstLayerFault(so, layers, &i);
    if (fault.empty()) return;
    if (!is_quiet)
        std::cout << "\x1b[31m[E] Error! Layer " << i + 1 << " (" << componentWord(layers[i].t)
                  << "): " << fault << "\x1b[0m" << std::endl;
    std::exit(-1);
}

void init_N(cpx* N, sysOptions* so, std::vector<struct_layer>* layers, const bool is_quiet) {
    rejectUnpaintableLayers(so, *layers, is_quiet);
    fillVacuum(N, so);
    so->izlast = 0;
    for (const layer& l : *layers) {
        if (!isKnown(l.t)) {
            if (!is_quiet) std::cout << "\t\t\t\t\x1b[31mUnknown component\x1b[0m" << std::endl;
            continue;
        }
        const ComponentEntry& entry = components[l.t];
        if (!is_quiet) std::cout << entry.message << std::endl;
        so->izlast += entry.build(N, so, l);
    }
}
