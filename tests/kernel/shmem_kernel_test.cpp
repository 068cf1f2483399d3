// shMemKernelWrapper_3D with shMemKernelTE_3D and shMemKernelTM_3D through the
// device layer: a field of slices of nx values, one transform and one launch
// per step, tiles of the wave numbers and the spectrum in shared memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "device_volume.h"
#include "kernel/kernel.h"

namespace {

using kernel_test::Complex;
using kernel_test::DeviceArray;

const double kTwoPi = 2.0 * std::acos(-1.0);
const Complex kI(0.0, 1.0);

// One-axis problem: nz slices of nx cells, transforms of ny rows.
struct Line {
    int nz, ny, nx;
    double k0, dz, dx;
    std::vector<Complex> N;   // nz slices of nx values
    std::vector<Complex> KX;  // FFT order, exact periods
    std::vector<double> X;    // centred coordinates
    std::vector<Complex> slice0;

    Line(int nz_, int ny_, int nx_, double lambda, double dx_, double dz_)
        : nz(nz_), ny(ny_), nx(nx_), k0(6.2831853 / lambda), dz(dz_), dx(dx_) {
        N.assign(std::size_t(nz) * std::size_t(nx), 1.0);
        X = kernel_test::HostVolume::axis(nx, dx);
        KX = kernel_test::HostVolume::wavenumbers(nx, kTwoPi / (nx * dx));
        slice0.assign(std::size_t(nx), 0.0);
    }

    Complex& n(int z, int x) { return N[std::size_t(z) * std::size_t(nx) + std::size_t(x)]; }

    // Values that the steps write: the rows of every launched thread after the
    // last slice, ceil(nx*ny / B)*B values from slice nz-1 on.
    std::size_t fieldSize(int blockSize) const {
        const std::size_t cells = std::size_t(nx) * std::size_t(ny);
        const std::size_t b = blockSize > 0 ? std::size_t(blockSize) : 1;
        const std::size_t launched = (cells + b - 1) / b * b;
        return std::size_t(nz > 1 ? nz - 1 : 0) * std::size_t(nx) + launched;
    }

    // Slice 0, then the zeros that the first transform reads, then (with
    // garbage) values that every step must overwrite before anything reads them.
    std::vector<Complex> field(int blockSize, bool garbage) const {
        std::vector<Complex> E(fieldSize(blockSize), 0.0);
        std::copy(slice0.begin(), slice0.end(), E.begin());
        if (garbage) {
            for (std::size_t v = std::size_t(nx) * std::size_t(ny); v < E.size(); ++v) {
                E[v] = Complex(7.0 + double(v), -3.0);
            }
        }
        return E;
    }
};

// Uploads everything, runs the wrapper, synchronises and downloads E (its
// guard cells must stay untouched).
std::vector<Complex> propagate(const Line& l, const std::vector<Complex>& E, int blockSize,
                               int fresnel, int nz) {
    DeviceArray<Complex, double2> dE(E), dN(l.N), dKX(l.KX);
    DeviceArray<Complex, double2> dKY(std::vector<Complex>(std::size_t(l.ny), 0.0));
    DeviceArray<double, double> dX(l.X), dY(std::vector<double>(std::size_t(l.ny), 0.0));
    shMemKernelWrapper_3D(dE.get(), dN.get(), dKX.get(), dX.get(), dKY.get(), dY.get(), l.k0, l.dz,
                          nz, l.ny, l.nx, blockSize, fresnel);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    return dE.download();
}

std::vector<Complex> propagate(const Line& l, int blockSize, int fresnel) {
    return propagate(l, l.field(blockSize, false), blockSize, fresnel, l.nz);
}

// The step written out on the host with std::complex and a direct transform:
// slice i+1 = sum over p < floor(nx/B)*B with Re kz_i != 0 and Im kz_i < 1e-6 of
// (S[p]/nx) tau (-1)^p exp(-k0 Im n_i dz) exp(i (KX[p] X[x] + kz_i dz)), and
// zeros for the other launched threads.
std::vector<Complex> expectedField(const Line& l, std::vector<Complex> E, int B, int fresnel) {
    const std::size_t nx = std::size_t(l.nx);
    const std::size_t counted = nx / std::size_t(B) * std::size_t(B);
    const std::size_t launched =
        (nx * std::size_t(l.ny) + std::size_t(B) - 1) / std::size_t(B) * std::size_t(B);
    const auto kz = [&](Complex kx, double nk0) {
        return nk0 * std::sqrt(1.0 - (kx / nk0) * (kx / nk0));
    };
    std::vector<Complex> S(nx);
    for (int i = 0; i + 1 < l.nz; ++i) {
        const std::size_t in = std::size_t(i) * nx;
        for (std::size_t p = 0; p < nx; ++p) {
            S[p] = 0.0;
            for (std::size_t x = 0; x < nx; ++x) {
                S[p] += E[in + x] * std::polar(1.0, -kTwoPi * double(p * x % nx) / double(nx));
            }
        }
        for (std::size_t x = 0; x < launched; ++x) {
            Complex sum = 0.0;
            if (x < nx) {
                const Complex n_i = l.N[in + x];
                const Complex n_t =
                    fresnel == 0 ? Complex(l.N[in + nx + x].real()) : l.N[in + nx + x];
                for (std::size_t p = 0; p < counted; ++p) {
                    const Complex kx = l.KX[p];
                    const Complex kz_i = kz(kx, l.k0 * n_i.real());
                    if (kz_i.real() == 0.0 || kz_i.imag() >= 1e-6) continue;
                    const Complex kz_t = kz(kx, l.k0 * n_t.real());
                    const Complex tau = fresnel == 0 ? 2.0 * kz_i / (kz_i + kz_t)
                                                     : 2.0 * n_i * n_t * kz_i /
                                                           (n_t * n_t * kz_i + n_i * n_i * kz_t);
                    const double sign = p % 2 == 0 ? 1.0 : -1.0;
                    sum += S[p] / double(nx) * tau * sign * std::exp(-l.k0 * n_i.imag() * l.dz) *
                           std::exp(kI * (kx * l.X[x] + kz_i * l.dz));
                }
            }
            E[in + nx + x] = sum;
        }
    }
    return E;
}

double largestDifference(const std::vector<Complex>& a, const std::vector<Complex>& b) {
    EXPECT_EQ(a.size(), b.size());
    double d = 0.0;
    for (std::size_t v = 0; v < a.size() && v < b.size(); ++v)
        d = std::max(d, std::abs(a[v] - b[v]));
    return d;
}

// A random slice 0 in a medium with steps in the real index, absorption and
// evanescent plane waves (dx of 0.3 wavelengths).
Line structuredLine(int nz, int ny, int nx) {
    Line l(nz, ny, nx, 1e-6, 0.3e-6, 0.2e-6);
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (Complex& v : l.slice0) v = Complex(u(gen), u(gen));
    for (int z = 0; z < nz; ++z)
        for (int x = 0; x < nx; ++x) {
            const bool core = std::abs(x - nx / 2) < nx / 5;
            l.n(z, x) =
                core ? Complex(1.5 + 0.1 * z, 0.002 * (1 + z)) : Complex(1.0 + 0.05 * z, 0.0);
        }
    return l;
}

// Every step against the host sum, for tilings that divide nx or leave a
// remainder, one row or several, with later values that are not zero on entry
// (they must be replaced, never added to or read).
TEST(ShMemKernel, EveryStepStoresTheSumOverItsCountedPlaneWaves) {
    const struct {
        const char* what;
        int ny, nx, blockSize;
        bool complexWavenumbers;
    } cases[] = {
        {"4 blocks of 64, 4 tiles, no remainder", 1, 256, 64, false},
        {"one tile of 64, 36 plane waves left out", 1, 100, 64, false},
        {"4 rows: 8 blocks, 192 zeros after each slice", 4, 64, 32, false},
        {"3 rows, 3 tiles of 40 with a remainder", 3, 130, 40, false},
        {"complex wave numbers", 1, 96, 32, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Line l = structuredLine(4, c.ny, c.nx);
        if (c.complexWavenumbers) {
            for (Complex& k : l.KX) k += Complex(0.0, 0.01 * std::abs(l.KX[1]));
        }
        for (const int fresnel : {0, 1}) {
            SCOPED_TRACE(fresnel == 0 ? "TE" : "TM");
            const std::vector<Complex> E =
                propagate(l, l.field(c.blockSize, true), c.blockSize, fresnel, l.nz);
            EXPECT_EQ(cudaGetLastError(), cudaSuccess);
            const std::vector<Complex> expected =
                expectedField(l, l.field(c.blockSize, false), c.blockSize, fresnel);
            EXPECT_LT(largestDifference(E, expected), 1e-10);
            // Slice 0 keeps its bits.
            for (int x = 0; x < l.nx; ++x) ASSERT_EQ(E[std::size_t(x)], l.slice0[std::size_t(x)]);
        }
    }
}

// With fewer cells than threads per block there is no tile: every step stores
// zeros, over whatever was there.
TEST(ShMemKernel, NoTileWhenTheSliceIsNarrowerThanTheBlock) {
    const Line l = structuredLine(4, 2, 20);
    for (const int fresnel : {0, 1}) {
        const std::vector<Complex> E = propagate(l, l.field(32, true), 32, fresnel, l.nz);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        ASSERT_EQ(E.size(), std::size_t(3 * 20 + 64));
        for (std::size_t v = 0; v < E.size(); ++v) {
            ASSERT_EQ(E[v], v < 20 ? l.slice0[v] : Complex(0.0)) << v;
        }
    }
}

// A plane wave through a homogeneous medium: each step advances it by
// kz = sqrt((n k0)^2 - kx^2) and damps it by exp(-k0 kappa dz); both
// coefficients are 1. A plane wave in the remainder beyond the last whole tile
// (p >= 64 for nx = 100 and blocks of 64) takes no part at all, nor does an
// evanescent one or one at the cut-off (kz = 0, where a coefficient would be 0/0).
TEST(ShMemKernel, PlaneWaveInAHomogeneousMediumFollowsTheAnalyticPhase) {
    const struct {
        const char* what;
        int nx, blockSize, p;
        Complex n;
        bool counted;
        bool atCutOff = false;
    } cases[] = {
        {"vertical, lossless", 128, 32, 0, 1.5, true},
        {"oblique, lossless", 128, 32, 21, 1.5, true},
        {"oblique backwards, lossless", 128, 64, 100, 1.2, true},
        {"oblique, absorbing", 128, 32, 9, Complex(1.3, 0.01), true},
        {"last whole tile", 100, 64, 63, 2.0, true},
        {"remainder", 100, 64, 70, 2.0, false},
        {"evanescent", 64, 32, 30, 1.0, false},
        {"at the cut-off, kx = n k0", 64, 32, 5, 1.0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Line l(6, 1, c.nx, 1e-6, 0.3e-6, 0.15e-6);
        for (Complex& v : l.N) v = c.n;
        if (c.atCutOff) l.KX[std::size_t(c.p)] = l.k0 * c.n.real();
        const double kx = l.KX[std::size_t(c.p)].real();
        for (int x = 0; x < l.nx; ++x) {
            l.slice0[std::size_t(x)] = std::polar(1.0, kTwoPi * c.p * (x - l.nx / 2) / l.nx);
        }
        const double nk0 = l.k0 * c.n.real();
        const double kz = std::sqrt(nk0 * nk0 - kx * kx);
        for (const int fresnel : {0, 1}) {
            SCOPED_TRACE(fresnel == 0 ? "TE" : "TM");
            const std::vector<Complex> E = propagate(l, c.blockSize, fresnel);
            EXPECT_EQ(cudaGetLastError(), cudaSuccess);
            for (int z = 1; z < l.nz; ++z)
                for (int x = 0; x < l.nx; ++x) {
                    const Complex expected =
                        c.counted ? std::polar(std::exp(-z * l.k0 * c.n.imag() * l.dz),
                                               kx * l.X[std::size_t(x)] + z * kz * l.dz)
                                  : Complex(0.0);
                    ASSERT_LT(std::abs(E[std::size_t(z * l.nx + x)] - expected), 1e-9)
                        << "slice " << z << " cell " << x;
                }
        }
    }
}

// A plane wave crossing from a medium n1 (slice 0) into n2 (all later slices)
// takes the TE coefficient 2 kz1 / (kz1 + kz2) or the TM coefficient
// 2 n1 n2 kz1 / (n2^2 kz1 + n1^2 kz2) once, then travels on in n2; beyond the
// critical angle it is evanescent in n2 and the next step drops it.
TEST(ShMemKernel, PlaneWaveAtAnIndexStepTakesItsFresnelCoefficient) {
    const struct {
        const char* what;
        double n1, n2;
        int p;
    } cases[] = {
        {"vertical, into the denser medium", 1.0, 1.5, 0},
        {"oblique, into the denser medium", 1.0, 1.5, 20},
        {"oblique, into the thinner medium", 1.5, 1.0, 30},
        {"beyond the critical angle", 1.5, 1.0, 45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Line l(3, 1, 128, 1e-6, 0.3e-6, 0.15e-6);
        for (int x = 0; x < l.nx; ++x) {
            l.n(0, x) = c.n1;
            l.n(1, x) = c.n2;
            l.n(2, x) = c.n2;
            l.slice0[std::size_t(x)] = std::polar(1.0, kTwoPi * c.p * (x - l.nx / 2) / l.nx);
        }
        const double kx = l.KX[std::size_t(c.p)].real();
        const Complex kz1 = std::sqrt(Complex(std::pow(l.k0 * c.n1, 2) - kx * kx));
        const Complex kz2 = std::sqrt(Complex(std::pow(l.k0 * c.n2, 2) - kx * kx));
        const bool propagatesInN2 = kz2.imag() == 0.0;
        for (const int fresnel : {0, 1}) {
            SCOPED_TRACE(fresnel == 0 ? "TE" : "TM");
            const Complex tau =
                fresnel == 0 ? 2.0 * kz1 / (kz1 + kz2)
                             : 2.0 * c.n1 * c.n2 * kz1 / (c.n2 * c.n2 * kz1 + c.n1 * c.n1 * kz2);
            const std::vector<Complex> E = propagate(l, 32, fresnel);
            EXPECT_EQ(cudaGetLastError(), cudaSuccess);
            for (int x = 0; x < l.nx; ++x) {
                const Complex wave = std::exp(kI * (kx * l.X[std::size_t(x)] + kz1 * l.dz));
                const Complex slice1 = tau * wave;
                const Complex slice2 =
                    propagatesInN2 ? slice1 * std::exp(kI * kz2 * l.dz) : Complex(0.0);
                ASSERT_LT(std::abs(E[std::size_t(l.nx + x)] - slice1), 1e-9) << x;
                ASSERT_LT(std::abs(E[std::size_t(2 * l.nx + x)] - slice2), 1e-9) << x;
            }
        }
    }
}

// Where the real index does not change, both coefficients are 1 up to rounding
// (TM sees the absorption too), so TE and TM give the same slices.
TEST(ShMemKernel, HomogeneousMediumGivesTheSameSlicesWithTEAndTM) {
    Line l = structuredLine(5, 2, 96);
    for (Complex& v : l.N) v = Complex(1.4, 0.003);
    const std::vector<Complex> te = propagate(l, 32, 0);
    const std::vector<Complex> tm = propagate(l, 32, 1);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    double largest = 0.0;
    for (const Complex& v : te) largest = std::max(largest, std::abs(v));
    ASSERT_GT(largest, 0.1);
    EXPECT_LT(largestDifference(te, tm), 1e-13 * largest);
    EXPECT_GT(largestDifference(te, l.field(32, false)), 0.1);
}

// With one row and nx a multiple of the block, the field needs exactly nz*nx
// values: the transforms and the stores of every step stay inside them.
TEST(ShMemKernel, OneRowOfWholeBlocksNeedsExactlyTheSlices) {
    const Line l = structuredLine(5, 1, 256);
    ASSERT_EQ(l.fieldSize(64), std::size_t(5 * 256));
    const std::vector<Complex> guarded = propagate(l, 64, 1);

    std::vector<double2> staged(l.fieldSize(64), double2{0.0, 0.0});
    for (int x = 0; x < l.nx; ++x) {
        staged[std::size_t(x)] =
            double2{l.slice0[std::size_t(x)].real(), l.slice0[std::size_t(x)].imag()};
    }
    const std::size_t bytes = staged.size() * sizeof(double2);
    double2* exact = nullptr;
    ASSERT_EQ(cudaMalloc(&exact, bytes), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(exact, staged.data(), bytes, cudaMemcpyHostToDevice), cudaSuccess);
    DeviceArray<Complex, double2> dN(l.N), dKX(l.KX), dKY(std::vector<Complex>(1, 0.0));
    DeviceArray<double, double> dX(l.X), dY(std::vector<double>(1, 0.0));
    shMemKernelWrapper_3D(exact, dN.get(), dKX.get(), dX.get(), dKY.get(), dY.get(), l.k0, l.dz,
                          l.nz, l.ny, l.nx, 64, 1);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(staged.data(), exact, bytes, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(cudaFree(exact), cudaSuccess);
    for (std::size_t v = 0; v < staged.size(); ++v) {
        ASSERT_EQ(Complex(staged[v].x, staged[v].y), guarded[v]) << v;
    }
    EXPECT_GT(std::abs(guarded.back()), 0.01);
}

// Fewer than two slices: nothing is transformed or launched. Refused blocks
// (more than 1024 threads, or none): no step runs and the error stays for the
// caller. Either way E keeps every value.
TEST(ShMemKernel, ShortFieldsAndRefusedLaunchesLeaveTheFieldAlone) {
    const Line l = structuredLine(3, 2, 64);
    const struct {
        const char* what;
        int nz, blockSize;
        cudaError_t error;
    } cases[] = {
        {"one slice", 1, 32, cudaSuccess},
        {"no slice", 0, 32, cudaSuccess},
        {"negative slice count", -2, 32, cudaSuccess},
        {"1025 threads per block", 3, 1025, cudaErrorInvalidConfiguration},
        {"block size 0", 3, 0, cudaErrorInvalidConfiguration},
        {"negative block size", 3, -32, cudaErrorInvalidConfiguration},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const int fresnel : {0, 1}) {
            const std::vector<Complex> before = l.field(c.blockSize, true);
            const std::vector<Complex> after = propagate(l, before, c.blockSize, fresnel, c.nz);
            EXPECT_EQ(cudaGetLastError(), c.error);
            EXPECT_EQ(cudaGetLastError(), cudaSuccess);
            EXPECT_EQ(after, before);
        }
    }
}

// An unknown coefficient is reported before anything else, whatever the
// slice count: the plain line on standard output and status 255. Each case runs
// in a freshly started copy of this test program, which no launch has touched.
TEST(ShMemKernelDeathTest, UnknownFresnelCoefficientEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Line l = structuredLine(3, 1, 64);
    const struct { int fresnel, nz; } cases[] = {{2, 3}, {2, 1}, {2, 0}, {-1, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fresnel) + " " + std::to_string(c.nz));
        // From the call on, standard output goes where the death test looks:
        // to standard error.
        EXPECT_EXIT(
            {
                std::cout.flush();
                std::fflush(stdout);
                dup2(STDERR_FILENO, STDOUT_FILENO);
                propagate(l, l.field(32, false), 32, c.fresnel, c.nz);
            },
            testing::ExitedWithCode(255),
            "^Error - Unknown Fresnel Coefficient " + std::to_string(c.fresnel) + "\n$");
    }
}

}  // namespace
