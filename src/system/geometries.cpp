// Fixed test geometries: index arrays with built-in shapes and indices. Only the grid
// and a wavelength come from the caller; all lengths share the caller's unit.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>

#include "system/system.h"

namespace {

const cpx n_medium(1.0, 0.0);

// Calls value(ix, iy, iz) for every cell of an nz * ny * nx volume and stores the result;
// nothing when a count is 0 or less.
template <class Value>
void fillVolume(cpx* N, int nz, int ny, int nx, Value value) {
    if (nz <= 0 || ny <= 0 || nx <= 0) return;
    std::size_t c = 0;
    for (int iz = 0; iz < nz; ++iz)
        for (int iy = 0; iy < ny; ++iy)
            for (int ix = 0; ix < nx; ++ix) N[c++] = value(ix, iy, iz);
}

// The same for nz rows of nx cells (a volume with ny = 1): value(j, i), row i, column j.
template <class Value>
void fillRows(cpx* N, int nz, int nx, Value value) {
    fillVolume(N, nz, 1, nx, [&](int j, int, int i) { return value(j, i); });
}

// A row count int(|v| / dz), or -1 when it is not finite or does not fit an int.
long long rowCount(double v, double dz) {
    const double q = std::fabs(v) / dz;
    return q <= INT_MAX ? static_cast<long long>(q) : -1;
}

}  // namespace

void init_homog_system(cpx* N, int nz, int ny, int nx) {
    fillVolume(N, nz, ny, nx, [](int, int, int) { return cpx(1.6, 0.0); });
}

void init_boundary_system(cpx* N, int nz, int ny, int nx) {
    fillVolume(N, nz, ny, nx,
               [nz](int, int, int iz) { return iz < nz / 2 ? cpx(1.0, 0.0) : cpx(1.15, 0.0); });
}

void init_waveguide_system(cpx* N, int nz, int ny, int nx, double dx, double, double lambda) {
    const cpx n_core(1.4, 0.0);
    const cpx n_clad(1.0, 0.0);
    const double D = lambda + lambda;
    const int x0 = nx / 2;
    fillVolume(N, nz, ny, nx,
               [&](int ix, int, int) { return std::fabs((ix - x0) * dx) <= D ? n_core : n_clad; });
}

// A biconvex lens of radii 10 lambda and -5 lambda and centre thickness lambda. Outside
// the range where the lens can be formed (lambda <= 0, dz <= 0, an aperture wider than
// 10 lambda, row counts beyond an int) every cell holds the medium.
void init_lens_system(cpx* N, int nz, int, int nx, double dz, double, double dx, double ax, double,
                      double lambda) {
    const cpx n_lens(1.35, 0.0);
    const double Rl = 10 * lambda;
    const double Rr = -5 * lambda;
    const double Td = lambda;
    const double rootL = 1 - 0.25 * (ax / Rl) * (ax / Rl);
    const double rootR = 1 - 0.25 * (ax / Rr) * (ax / Rr);
    const double Tl = Rl - Rl * std::sqrt(rootL);
    const double Tr = Rr - Rr * std::sqrt(rootR);
    const long long Tl_inum = rowCount(Tl, dz);
    const long long Tr_inum = rowCount(Tr, dz);
    const long long Td_inum = rowCount(0.5 * Td, dz);
    const long long Rl_inum = rowCount(Rl, dz);
    const long long Rr_inum = rowCount(Rr, dz);
    const bool formed = lambda > 0 && dz > 0 && rootL >= 0 && rootR >= 0 && Tl_inum >= 0 &&
                        Tr_inum >= 0 && Td_inum >= 0 && Rl_inum >= 0 && Rr_inum >= 0;
    if (!formed) {
        fillRows(N, nz, nx, [](int, int) { return n_medium; });
        return;
    }

    const long long i0 = nz / 2 - 1;
    const int j0 = nx / 2 - 1;
    const long long left_center = i0 - Tl_inum - Td_inum + Rl_inum;
    const long long right_center = i0 + Tr_inum + Td_inum - Rr_inum;
    const long long first = std::max(1LL, i0 - Tl_inum - Td_inum);
    const long long last = std::min(static_cast<long long>(nz), i0 + Tr_inum + Td_inum);
    fillRows(N, nz, nx, [&](int j, int i) {
        const double x = (j - j0) * dx;
        if (first <= i && i <= i0) {
            const double z = static_cast<double>(left_center - i) * dz;
            return x * x + z * z <= Rl * Rl ? n_lens : n_medium;
        }
        if (i0 <= i && i <= last) {
            const double z = static_cast<double>(i - right_center) * dz;
            return x * x + z * z <= Rr * Rr ? n_lens : n_medium;
        }
        return n_medium;
    });
}

// A gradient-index rod lambda/2 thick around row nz/2 whose index follows the thickness
// profile of a biconvex lens of radii 7 lambda. Outside the range where the rod can be
// formed (lambda <= 0, an aperture wider than 14 lambda, dz not in (0, lambda/2]) every
// cell holds the medium.
void init_grin_system(cpx* N, int nz, int, int nx, double dz, double, double dx, double ax, double,
                      double lambda) {
    const double Rl = 7 * lambda;
    const double Rr = -7 * lambda;
    const int i0 = nz / 2;
    const int j0 = nx / 2;
    const double sinL = ax / (std::fabs(Rl) + std::fabs(Rl));
    const double sinR = ax / (std::fabs(Rr) + std::fabs(Rr));
    const double l_adjust = std::fabs(Rl) * std::cos(std::asin(sinL));
    const double r_adjust = std::fabs(Rr) * std::cos(std::asin(sinR));
    const double d_rod = 0.5 * lambda;
    const double d_rod_inum = std::floor(std::fabs(d_rod) / dz);
    const bool formed = lambda > 0 && dz > 0 && std::fabs(sinL) <= 1 && std::fabs(sinR) <= 1 &&
                        d_rod_inum >= 1 && std::isfinite(d_rod_inum);
    if (!formed) {
        fillRows(N, nz, nx, [](int, int) { return n_medium; });
        return;
    }

    // Height of an arc of radius R above the chord at x; a root of a negative number
    // (beyond the arc) counts as 0.
    const auto arcHeight = [](double R, double x, double adjust) {
        const double radicand = 1 - x * x / (R * R);
        const double root = radicand >= 0 ? std::sqrt(radicand) : 0.0;
        return std::max(0.0, std::fabs(R) * root - adjust);
    };
    fillRows(N, nz, nx, [&](int j, int i) {
        if (std::abs(i0 - i) * dz > 0.5 * d_rod) return n_medium;
        const double x = (j - j0) * dx;
        const double dl = arcHeight(Rl, x, l_adjust);
        const double dr = arcHeight(Rr, x, r_adjust);
        const double d_rel = (dl + dr + lambda) / d_rod;
        return cpx(1.8 * d_rel / d_rod_inum, 0.0);
    });
}

// A band lambda/4 thick around row int(2e-06 / dz) with an opening 4 lambda wide around
// column nx/2, in an absorbing material. A band row that does not fit an int lies
// outside the array: there is no band then.
void init_slit_system(cpx* N, int nz, int, int nx, double dz, double, double dx, double lambda) {
    const cpx n_slit(1.4, 1.0);
    const int j0 = nx / 2;
    const double band = 2e-06 / dz;
    const bool hasBand = std::fabs(band) <= INT_MAX;
    const int i0 = hasBand ? static_cast<int>(band) : 0;
    const double T = 0.25 * lambda;
    const double D = 4 * lambda;
    fillRows(N, nz, nx, [&](int j, int i) {
        if (!hasBand) return n_slit;
        const double z = std::fabs(static_cast<double>(static_cast<long long>(i) - i0) * dz);
        const double x = std::fabs((j - j0) * dx);
        if (z > 0.5 * T) return n_slit;
        return x >= 0.5 * D ? n_medium : n_slit;
    });
}
