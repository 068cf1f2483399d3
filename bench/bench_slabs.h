// The 64 x 64 volumes of the propagation benchmarks, one slice step each: (a) a
// homogeneous lossless volume with a Gaussian incident field, (b) a lens-like index
// profile with index changes and evanescent waves.
#pragma once

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "wpm/cpu_propagation.h"
#include "wpm/slice_fft.h"
#include "wpm/wpm.h"

namespace bench_slabs {

inline constexpr double kTwoPi = 6.2831853;

struct Slab {
    int n = 64;
    double d, lambda;
    std::vector<double> X, Y, F;
    std::vector<cpx> KX, KY, N, EX, EY, EZ;
    bool evanescent = false;

    Slab(double pixel, double wavelength) : d(pixel), lambda(wavelength) {
        const std::size_t slice = static_cast<std::size_t>(n) * n;
        X.resize(n);
        KX.resize(n);
        for (int i = 0; i < n; ++i) {
            X[i] = (i - n / 2) * d;
            KX[i] = cpx((i < n / 2 ? i : i - n) * kTwoPi / (n * d), 0.0);
        }
        Y = X;
        KY = KX;
        F.assign(2 * slice, 0.0);
        N.assign(2 * slice, cpx(1.0, 0.0));
        EX.assign(2 * slice, cpx(0, 0));
        EY = EZ = EX;
    }

    std::size_t slice() const { return static_cast<std::size_t>(n) * n; }

    // Gaussian beam of waist w centred at (x0, y0), tilted by kx along x.
    void gaussian(double w, double x0, double y0, double kx, cpx ey, cpx ez) {
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const double x = X[i] - x0, y = Y[j] - y0;
                const cpx e = std::polar(std::exp(-(x * x + y * y) / (w * w)), kx * x);
                EX[j * n + i] = e;
                EY[j * n + i] = ey * e;
                EZ[j * n + i] = ez * e;
            }
    }

    // Transmission steps of one slice step: pixels times carried plane waves.
    double steps() {
        const std::size_t s = slice();
        std::vector<cpx> SX(s), SY(s), SZ(s);
        SliceFft fft(n, n);
        fft.fft(EX.data(), SX.data());
        fft.fft(EY.data(), SY.data());
        fft.fft(EZ.data(), SZ.data());
        std::size_t carried = 0;
        for (std::size_t m = 0; m < s; ++m)
            carried += !is_negligible_plane_wave(SX[m], SY[m], SZ[m]);
        return static_cast<double>(carried) * static_cast<double>(s);
    }

    void propagate() {
        const std::size_t s = slice();
        std::fill(EX.begin() + s, EX.end(), cpx(0, 0));
        std::fill(EY.begin() + s, EY.end(), cpx(0, 0));
        std::fill(EZ.begin() + s, EZ.end(), cpx(0, 0));
        std::fill(F.begin() + s, F.end(), 0.0);
        vwpm_3D(EX.data(), EY.data(), EZ.data(), F.data(), N.data(), KX.data(), X.data(), KY.data(),
                Y.data(), kTwoPi / lambda, 0.1e-6, d, d, 2, n, n, evanescent, false);
    }
};

// Every plane wave propagates (k0 n exceeds the largest transverse wave number).
inline Slab homogeneous() {
    Slab s(0.5e-6, 1e-6);
    std::fill(s.N.begin(), s.N.end(), cpx(1.5, 0.0));
    s.gaussian(1e-6, 0.0, 0.0, 0.0, cpx(0.3, 0.1), cpx(0, 0));
    return s;
}

// A lens of n = 1.5 in air whose rim moves and shrinks between the two slices, so
// that pixels change index both ways; pixels of a quarter wavelength make many plane
// waves evanescent in air (internal reflection at the lens's rim) and some in the lens.
inline Slab lens() {
    Slab s(0.25e-6, 1e-6);
    const double radius[2] = {4.5e-6, 4e-6};
    const double centre[2] = {-0.75e-6, 0.75e-6};
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < s.n; ++j)
            for (int i = 0; i < s.n; ++i) {
                const double x = s.X[i] - centre[k], y = s.Y[j];
                if (x * x + y * y < radius[k] * radius[k])
                    s.N[k * s.slice() + j * s.n + i] = cpx(1.5, 0.0);
            }
    s.gaussian(1e-6, 0.5e-6, -0.3e-6, 2e6, cpx(0.2, -0.1), cpx(0.05, 0.02));
    s.evanescent = true;
    return s;
}

// Runs `step` once per iteration with the benchmark's argument as the thread count
// and reports `steps` (transmission steps of one slice step) as steps_per_second and
// as a share of all pixel and plane-wave pairs, carried_fraction.
template <class Step>
void runSliceSteps(benchmark::State& state, const Slab& slab, double steps, Step step) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    for (auto _ : state) step();
    omp_set_num_threads(saved);
    state.counters["steps_per_second"] = benchmark::Counter(
        steps * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    const double pairs = static_cast<double>(slab.slice()) * static_cast<double>(slab.slice());
    state.counters["carried_fraction"] = steps / pairs;
}

// One thread and every core, wall-clock time in milliseconds.
inline void threadCounts(benchmark::internal::Benchmark* b) {
    b->Arg(1)
        ->Arg(omp_get_num_procs())
        ->ArgName("threads")
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace bench_slabs
