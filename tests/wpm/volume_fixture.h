// Small volumes for the propagation tests, built here rather than by the set-up
// functions: centred axes, wave numbers in FFT order (for an odd count n = 2h + 1:
// 0, df, ..., h*df, -h*df, ..., -df), index, field and flux volumes.
#pragma once

#include <cstddef>
#include <vector>

#include "system/system.h"
#include "wpm/wpm.h"

namespace testvol {

constexpr double kTwoPi = 6.2831853;

// X[i] = (i - n/2) * d with integer n/2.
inline std::vector<double> axis(int n, double d) {
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) x[i] = static_cast<double>(i - n / 2) * d;
    return x;
}

// Wave numbers of the transform outputs 0 ... n-1 with step 6.2831853 / (n * d).
inline std::vector<cpx> wave_numbers(int n, double d) {
    const double df = kTwoPi / (n * d);
    std::vector<cpx> k(static_cast<std::size_t>(n));
    for (int p = 0; p < n; ++p) k[p] = cpx((p < (n + 1) / 2 ? p : p - n) * df, 0.0);
    return k;
}

struct Volume {
    int nx, ny, nz;
    double dx, dy, dz, k0;
    std::vector<double> X, Y, F;
    std::vector<cpx> KX, KY, N, EX, EY, EZ;

    Volume(int nx_, int ny_, int nz_, double dx_, double dy_, double dz_, double lambda,
           cpx n = cpx(1.0, 0.0))
        : nx(nx_),
          ny(ny_),
          nz(nz_),
          dx(dx_),
          dy(dy_),
          dz(dz_),
          k0(kTwoPi / lambda),
          X(axis(nx_, dx_)),
          Y(axis(ny_, dy_)),
          F(cells(), 0.0),
          KX(wave_numbers(nx_, dx_)),
          KY(wave_numbers(ny_, dy_)),
          N(cells(), n),
          EX(cells()),
          EY(cells()),
          EZ(cells()) {}

    std::size_t slice() const { return static_cast<std::size_t>(nx) * ny; }
    std::size_t cells() const { return slice() * nz; }
    std::size_t at(int i, int j, int k) const {
        return static_cast<std::size_t>(k) * slice() + static_cast<std::size_t>(j) * nx + i;
    }

    void propagate(bool do_evanescent_modes = false, bool is_magnetic_field = false) {
        vwpm_3D(EX.data(), EY.data(), EZ.data(), F.data(), N.data(), KX.data(), X.data(), KY.data(),
                Y.data(), k0, dz, dy, dx, nz, ny, nx, do_evanescent_modes, is_magnetic_field);
    }
};

}  // namespace testvol
