// vwpm_3D on whole volumes: physics of homogeneous media, interfaces, absorption and
// tilted plane waves on even and odd grids, the skip test, and results that do not
// depend on the thread count or on how the work is organised.
#include <gtest/gtest.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "wpm/cpu_arith.h"
#include "wpm/cpu_propagation.h"
#include "wpm/slice_fft.h"
#include "wpm/volume_fixture.h"
#include "wpm/vwpm_step.h"
#include "wpm/wpm.h"

namespace {

using testvol::Volume;

template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

bool same_result(const Volume& a, const Volume& b) {
    return same_bits(a.EX, b.EX) && same_bits(a.EY, b.EY) && same_bits(a.EZ, b.EZ) &&
           same_bits(a.F, b.F);
}

// A plane wave of unit-order amplitude at normal incidence: a constant slice 0.
TEST(Propagation, NormalIncidenceInHomogeneousLosslessMedium) {
    const double n = 1.5;
    Volume v(8, 8, 5, 0.25e-6, 0.25e-6, 0.1e-6, 1e-6, cpx(n, 0));
    const cpx ex0(0.6, 0.2), ey0(-0.3, 0.5);
    for (std::size_t c = 0; c < v.slice(); ++c) {
        v.EX[c] = ex0;
        v.EY[c] = ey0;
        v.F[c] = 7.0;  // slice 0 of F is left alone
    }
    v.propagate();
    const double flux = (std::norm(ex0) + std::norm(ey0)) * v.k0 * n;
    for (int k = 0; k < v.nz; ++k) {
        const cpx phase = std::polar(1.0, k * v.k0 * n * v.dz);
        for (int j = 0; j < v.ny; ++j)
            for (int i = 0; i < v.nx; ++i) {
                const std::size_t c = v.at(i, j, k);
                EXPECT_NEAR(std::abs(v.EX[c] - ex0 * phase), 0.0, 1e-12) << i << j << k;
                EXPECT_NEAR(std::abs(v.EY[c] - ey0 * phase), 0.0, 1e-12) << i << j << k;
                EXPECT_EQ(v.EZ[c], cpx(0, 0));
                if (k == 0) {
                    EXPECT_EQ(v.F[c], 7.0);
                } else {
                    EXPECT_NEAR(v.F[c] / flux, 1.0, 1e-12);
                }
            }
    }
}

// Normal incidence from n = 1 into n = 2: power transmittance 1 - ((1-2)/(1+2))^2
// = 8/9, up to the quantisation of the TE coefficient (2/3 floored to 0.6666).
TEST(Propagation, TransmittanceAtAnInterface) {
    Volume v(4, 4, 3, 0.25e-6, 0.25e-6, 0.1e-6, 1e-6, cpx(2, 0));
    for (std::size_t c = 0; c < v.slice(); ++c) {
        v.N[c] = cpx(1, 0);
        v.EX[c] = cpx(0.8, -0.1);
    }
    v.propagate();
    const double f0 = std::norm(v.EX[0]) * v.k0 * 1.0;
    for (std::size_t c = v.slice(); c < 2 * v.slice(); ++c) {
        const double ratio = v.F[c] / f0;
        EXPECT_NEAR(ratio, 1.0 - 1.0 / 9.0, 3e-4);
        EXPECT_NEAR(ratio, 2.0 * (6666 * 0.0001) * (6666 * 0.0001), 1e-12);
        // No further change from slice 1 to slice 2: the flux stays.
        EXPECT_NEAR(v.F[c + v.slice()] / v.F[c], 1.0, 1e-12);
    }
}

TEST(Propagation, AbsorptionDampsEverySlice) {
    const double kappa = 0.02;
    Volume v(4, 6, 4, 0.25e-6, 0.25e-6, 0.2e-6, 1e-6, cpx(1.3, kappa));
    for (std::size_t c = 0; c < v.slice(); ++c) v.EY[c] = cpx(1.0, 0.0);
    v.propagate();
    for (int k = 1; k < v.nz; ++k) {
        const cpx want = std::polar(std::exp(-v.k0 * kappa * v.dz * k), k * v.k0 * 1.3 * v.dz);
        for (int j = 0; j < v.ny; ++j)
            for (int i = 0; i < v.nx; ++i) {
                EXPECT_NEAR(std::abs(v.EY[v.at(i, j, k)] - want), 0.0, 1e-12) << k;
                EXPECT_EQ(v.EX[v.at(i, j, k)], cpx(0, 0));
            }
    }
}

// A tilted plane wave exp(i (kx x + ky y)) in a homogeneous lossless medium stays the
// analytic plane wave exp(i (kx x + ky y + kz z)) on every grid: even and odd counts,
// one row, and non-square grids, where spectral element q*nx + p pairs with KX[p]
// and KY[q].
TEST(Propagation, TiltedPlaneWaveStaysAnalytic) {
    struct Case {
        int nx, ny, p, q;
    } cases[] = {
        {16, 16, 3, 2}, {15, 15, 3, 13}, {15, 1, 4, 0},  {16, 1, 11, 0},
        {9, 12, 0, 2},  {12, 5, 3, 0},   {12, 5, 10, 4}, {7, 4, 5, 1},
    };
    for (const Case& c : cases) {
        const double n = 1.2;
        Volume v(c.nx, c.ny, 4, 0.3e-6, 0.4e-6, 0.15e-6, 1e-6, cpx(n, 0));
        const double kx = v.KX[c.p].real(), ky = v.KY[c.q].real();
        const double kz = std::sqrt(v.k0 * n * v.k0 * n - kx * kx - ky * ky);
        for (int j = 0; j < v.ny; ++j)
            for (int i = 0; i < v.nx; ++i) {
                const cpx e = std::polar(1.0, kx * v.X[i] + ky * v.Y[j]);
                v.EX[v.at(i, j, 0)] = cpx(0.7, 0.1) * e;
                v.EY[v.at(i, j, 0)] = cpx(-0.2, 0.4) * e;
            }
        v.propagate();
        double worst = 0.0;
        for (int k = 1; k < v.nz; ++k)
            for (int j = 0; j < v.ny; ++j)
                for (int i = 0; i < v.nx; ++i) {
                    const cpx e = std::polar(1.0, kx * v.X[i] + ky * v.Y[j] + kz * v.dz * k);
                    worst = std::max(worst, std::abs(v.EX[v.at(i, j, k)] - cpx(0.7, 0.1) * e));
                    worst = std::max(worst, std::abs(v.EY[v.at(i, j, k)] - cpx(-0.2, 0.4) * e));
                    EXPECT_EQ(v.EZ[v.at(i, j, k)], cpx(0, 0));
                }
        EXPECT_LT(worst, 1e-6) << c.nx << " x " << c.ny << ", p = " << c.p << ", q = " << c.q;
    }
}

TEST(Propagation, SingleSliceAndInputsAreLeftUnchanged) {
    for (int nz : {1, 3}) {
        Volume v(6, 5, nz, 0.25e-6, 0.25e-6, 0.1e-6, 1e-6, cpx(1.4, 0.001));
        for (std::size_t c = 0; c < v.slice(); ++c) {
            v.EX[c] = cpx(0.1 * static_cast<double>(c % 7), 0.3);
            v.EZ[c] = cpx(0.0, 0.02 * static_cast<double>(c % 3));
            v.F[c] = 1.5;
        }
        v.N[4] = cpx(1.1, 0.0);
        const Volume before = v;
        v.propagate(true, false);
        EXPECT_TRUE(same_bits(v.N, before.N) && same_bits(v.KX, before.KX) &&
                    same_bits(v.KY, before.KY) && same_bits(v.X, before.X) &&
                    same_bits(v.Y, before.Y));
        for (std::size_t c = 0; c < v.slice(); ++c) {
            EXPECT_EQ(v.EX[c], before.EX[c]);
            EXPECT_EQ(v.EY[c], before.EY[c]);
            EXPECT_EQ(v.EZ[c], before.EZ[c]);
            EXPECT_EQ(v.F[c], before.F[c]);
        }
        if (nz == 1) {
            EXPECT_TRUE(same_result(v, before));
        }
    }
}

// The skip test looks at the raw spectra: a plane wave with any component at 0.0001
// or above is carried with all three, one with all three below carries nothing.
TEST(Propagation, SkipTestOnRawSpectra) {
    struct Case {
        double ex_amplitude, ez_amplitude;
        bool carried;
    } cases[] = {
        {1e-6, 0.01, true},   // raw |SX| = 6.4e-5, |SZ| = 0.64
        {1e-6, 1e-6, false},  // both raw moduli 6.4e-5
        {0.0, 0.0, false},    // an empty slice
    };
    for (const Case& c : cases) {
        Volume v(8, 8, 3, 0.25e-6, 0.25e-6, 0.1e-6, 1e-6, cpx(1.0, 0));
        const double kx = v.KX[1].real();
        for (int i = 0; i < v.nx; ++i)
            for (int j = 0; j < v.ny; ++j) {
                v.EX[v.at(i, j, 0)] = std::polar(c.ex_amplitude, kx * v.X[i]);
                v.EZ[v.at(i, j, 0)] = std::polar(c.ez_amplitude, kx * v.X[i]);
            }
        v.propagate();
        for (int k = 1; k < v.nz; ++k) {
            const std::size_t cell = v.at(2, 3, k);
            if (c.carried) {
                EXPECT_NEAR(std::abs(v.EX[cell]), c.ex_amplitude, 1e-12);
                EXPECT_NEAR(std::abs(v.EZ[cell]), 0.01, 2e-4);  // trimmed z amplitude
                EXPECT_GT(v.F[cell], 0.0);
            } else {
                EXPECT_EQ(v.EX[cell], cpx(0, 0));
                EXPECT_EQ(v.EZ[cell], cpx(0, 0));
                EXPECT_EQ(v.F[cell], 0.0);
            }
        }
    }
}

// A lens-like volume: n = 1 around a lens of n = 1.5 (slightly absorbing in places)
// whose radius grows and whose centre moves from slice to slice, pixels smaller than half a
// wavelength so that many plane waves are evanescent in air, and an off-centre beam with all three
// components.
Volume lens_volume(int nx, int ny, int nz) {
    Volume v(nx, ny, nz, 0.2e-6, 0.25e-6, 0.2e-6, 1e-6, cpx(1.0, 0));
    for (int k = 0; k < nz; ++k) {
        const double r = 0.8e-6 + 0.3e-6 * k;
        const double centre = (k % 2 == 0) ? -0.3e-6 : 0.3e-6;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const double x = v.X[i] - centre, y = v.Y[j];
                if (x * x + y * y < r * r)
                    v.N[v.at(i, j, k)] = cpx(1.5, (i + j) % 5 == 0 ? 0.01 : 0.0);
            }
    }
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const double x = v.X[i] - 0.3e-6, y = v.Y[j] + 0.2e-6;
            const double g = std::exp(-(x * x + y * y) / (0.6e-6 * 0.6e-6));
            const cpx tilt = std::polar(g, 3e6 * x);
            v.EX[v.at(i, j, 0)] = tilt;
            v.EY[v.at(i, j, 0)] = cpx(0.3, -0.2) * tilt;
            v.EZ[v.at(i, j, 0)] = cpx(0.05, 0.1) * tilt;
        }
    return v;
}

// The steps written out in the plain loop order: k, then plane waves q, p, then
// pixels j, i, each step forming its own wave numbers, results added in place.
void reference_propagation(Volume& v, bool evanescent, bool magnetic) {
    using A = CpuArith;
    const int nx = v.nx, ny = v.ny;
    const std::size_t nxy = v.slice();
    std::vector<cpx> SX(nxy), SY(nxy), SZ(nxy);
    SliceFft fx_plan(ny, nx), fy_plan(ny, nx), fz_plan(ny, nx);
    const vwpm::StepConstants sc{v.k0, v.dz, v.dy, v.dx, evanescent, magnetic};
    for (int k = 0; k + 1 < v.nz; ++k) {
        const std::size_t s0 = static_cast<std::size_t>(k) * nxy;
        fx_plan.fft(v.EX.data() + s0, SX.data());
        fy_plan.fft(v.EY.data() + s0, SY.data());
        fz_plan.fft(v.EZ.data() + s0, SZ.data());
        for (int q = 0; q < ny; ++q)
            for (int p = 0; p < nx; ++p) {
                const std::size_t s = static_cast<std::size_t>(q) * nx + p;
                if (is_negligible_plane_wave(SX[s], SY[s], SZ[s])) continue;
                const auto cx = vwpm::axis_centring<A>(p, nx);
                const auto cy = vwpm::axis_centring<A>(q, ny);
                const double norm = static_cast<double>(nx * ny);
                const auto w =
                    vwpm::make_plane_wave<A>(vwpm::plane_wave_amplitude<A>(SX[s], cx, cy, norm),
                                             vwpm::plane_wave_amplitude<A>(SY[s], cx, cy, norm),
                                             vwpm::plane_wave_amplitude<A>(SZ[s], cx, cy, norm),
                                             v.KX[p].real(), v.KY[q].real(), p == 0 && q == 0);
                for (int j = 0; j < ny; ++j)
                    for (int i = 0; i < nx; ++i) {
                        const std::size_t idx0 = s0 + static_cast<std::size_t>(j) * nx + i;
                        const std::size_t idx1 = idx0 + nxy;
                        const auto site =
                            vwpm::make_pixel_site<A>(v.N.data() + idx0, static_cast<long long>(nxy),
                                                     i, j, nx, ny, v.X[i], v.Y[j], sc);
                        const cpx kz_i = vwpm::longitudinal_wavenumber<A>(site.nk0_i, w.kxy_sq,
                                                                          w.is_vertical_incidence);
                        const cpx kz_t = vwpm::longitudinal_wavenumber<A>(site.nk0_t, w.kxy_sq,
                                                                          w.is_vertical_incidence);
                        vwpm::PixelAccumulator<A> acc{v.EX[idx1], v.EY[idx1], v.EZ[idx1],
                                                      v.F[idx1]};
                        vwpm::transmission_step<A>(w, site, kz_i, kz_t, sc, acc);
                        v.EX[idx1] = acc.ex;
                        v.EY[idx1] = acc.ey;
                        v.EZ[idx1] = acc.ez;
                        v.F[idx1] = acc.f;
                    }
            }
    }
}

class LensVolume : public testing::TestWithParam<bool> {};

// The lens volume exercises index changes, absorption, internal reflection and
// evanescent waves; hoisting, the wave-number table and the pixel-parallel loop
// must give the plain loops' result bit for bit, for every thread count.
TEST_P(LensVolume, SameBitsForEveryThreadCountAndWorkOrganisation) {
    const bool magnetic = GetParam();
    for (auto [nx, ny] : {std::pair{12, 10}, std::pair{9, 7}}) {
        Volume reference = lens_volume(nx, ny, 4);
        reference_propagation(reference, true, magnetic);

        Volume per_step = lens_volume(nx, ny, 4);
        vwpm_3D_with_table_limit(per_step.EX.data(), per_step.EY.data(), per_step.EZ.data(),
                                 per_step.F.data(), per_step.N.data(), per_step.KX.data(),
                                 per_step.X.data(), per_step.KY.data(), per_step.Y.data(),
                                 per_step.k0, per_step.dz, per_step.dy, per_step.dx, per_step.nz,
                                 per_step.ny, per_step.nx, true, magnetic, 0);
        EXPECT_TRUE(same_result(per_step, reference))
            << "per-step wave numbers " << nx << "x" << ny;

        const int saved = omp_get_max_threads();
        for (int threads : {1, 2, 8}) {
            omp_set_num_threads(threads);
            Volume v = lens_volume(nx, ny, 4);
            v.propagate(true, magnetic);
            EXPECT_TRUE(same_result(v, reference)) << threads << " threads, " << nx << "x" << ny;
        }
        omp_set_num_threads(saved);
    }
}

INSTANTIATE_TEST_SUITE_P(ElectricAndMagnetic, LensVolume, testing::Values(false, true));

}  // namespace

namespace {

// Spectrum buffers that cannot be had end the run like the program's other host
// allocations: the message names the buffer, status 255. (2^22 x 2^22 complex
// values need 256 TiB, more than the address space.)
TEST(PropagationDeathTest, UnallocatableSpectrumEndsTheRun) {
    const int n = 1 << 22;
    EXPECT_EXIT(
        {
            dup2(2, 1);  // the message goes to standard output
            vwpm_3D(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    1.0, 1.0, 1.0, 1.0, 2, n, n, false, false);
        },
        testing::ExitedWithCode(255), "Error - Memory allocation SX");
}

}  // namespace
