// naiveKernelWrapper_3D and naiveKernel_3D through the device layer.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <complex>
#include <optional>
#include <random>
#include <vector>

#include "cuda_standin/launch.h"
#include "device_volume.h"
#include "kernel/device_arith.h"
#include "wpm/vwpm_step.h"

namespace {

using kernel_test::Complex;
using kernel_test::DeviceVolume;
using kernel_test::HostVolume;

struct Result {
    std::vector<Complex> EX, EY, EZ;
    std::vector<double> F;
};

Result run(const HostVolume& h, int blockSize, bool evanescent, bool magnetic,
           std::optional<int> nz = std::nullopt) {
    DeviceVolume d(h);
    d.propagate(blockSize, evanescent, magnetic, nz);
    return Result{d.EX.download(), d.EY.download(), d.EZ.download(), d.F.download()};
}

// nx = 100, ny = 60 and blocks of 16 x 16 need a grid of (4, 7): the first
// coordinate covers the 60 rows with 64 threads, the second the 100 columns
// with 112. A constant field in a homogeneous medium shows every pixel of every
// later slice written exactly once: its flux is k0, not 0 or 2 k0.
TEST(NaiveKernel, EveryPixelOfEverySliceIsWrittenOnce) {
    HostVolume h(3, 60, 100, 1e-6, 0.2e-6, 0.1e-6);
    for (int y = 0; y < h.ny; ++y)
        for (int x = 0; x < h.nx; ++x) {
            h.EX[h.cell(0, y, x)] = 1.0;
            h.F[h.cell(0, y, x)] = 1.0;
        }
    const Result r = run(h, 16, false, false);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    const Complex e = std::polar(1.0, h.k0 * h.dz);
    for (int z = 1; z < h.nz; ++z)
        for (int y = 0; y < h.ny; ++y)
            for (int x = 0; x < h.nx; ++x) {
                const std::size_t c = h.cell(z, y, x);
                ASSERT_NEAR(r.F[c], h.k0, 1e-12 * h.k0) << z << " " << y << " " << x;
                ASSERT_LT(std::abs(r.EX[c] - std::pow(e, z)), 1e-12) << z << " " << y << " " << x;
                ASSERT_LT(std::abs(r.EY[c]) + std::abs(r.EZ[c]), 1e-12);
            }
    for (int y = 0; y < h.ny; ++y)
        for (int x = 0; x < h.nx; ++x) {
            ASSERT_EQ(r.EX[h.cell(0, y, x)], Complex(1.0));
            ASSERT_EQ(r.F[h.cell(0, y, x)], 1.0);
        }
}

// One plane wave along x or along y on a grid with nx != ny: each spectral
// element q*nx + p goes with KX[p] and KY[q], and the wave advances by kz*dz.
TEST(NaiveKernel, ObliquePlaneWaveAdvancesByItsLongitudinalWaveNumber) {
    const struct {
        const char* what;
        int p, q;
    } cases[] = {{"along x", 3, 0}, {"along y", 0, 2}, {"both", 5, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HostVolume h(2, 8, 32, 1e-6, 0.25e-6, 0.3e-6);
        const double n = 1.5;
        for (Complex& v : h.N) v = n;
        const double kx = h.KX[std::size_t(c.p)].real();
        const double ky = h.KY[std::size_t(c.q)].real();
        // Sampled with exact periods, so that the spectrum holds this one wave.
        const double twoPi = 2.0 * std::acos(-1.0);
        for (int y = 0; y < h.ny; ++y)
            for (int x = 0; x < h.nx; ++x) {
                const Complex wave = std::polar(1.0, twoPi * (double(c.p * (x - h.nx / 2)) / h.nx +
                                                              double(c.q * (y - h.ny / 2)) / h.ny));
                h.EX[h.cell(0, y, x)] = wave;
                h.EY[h.cell(0, y, x)] = 0.5 * wave;
            }
        const Result r = run(h, 16, false, false);
        const double kz = std::sqrt(h.k0 * n * h.k0 * n - kx * kx - ky * ky);
        for (int y = 0; y < h.ny; ++y)
            for (int x = 0; x < h.nx; ++x) {
                const std::size_t c1 = h.cell(1, y, x);
                const Complex expected = std::polar(
                    1.0, kx * h.X[std::size_t(x)] + ky * h.Y[std::size_t(y)] + kz * h.dz);
                ASSERT_LT(std::abs(r.EX[c1] - expected), 1e-9) << y << " " << x;
                ASSERT_LT(std::abs(r.EY[c1] - 0.5 * expected), 1e-9) << y << " " << x;
                ASSERT_LT(std::abs(r.EZ[c1]), 1e-9);
                ASSERT_NEAR(r.F[c1], kz * 1.25, 1e-9 * kz);
            }
    }
}

// Each pixel's sum does not depend on how the threads are grouped: block sizes
// that divide the grid or not, down to one thread per block, give the same bits.
TEST(NaiveKernel, BlockSizeDoesNotChangeTheResult) {
    const HostVolume h = kernel_test::lensVolume(3, 10, 12);
    for (const bool magnetic : {false, true}) {
        SCOPED_TRACE(magnetic ? "magnetic" : "electric");
        const Result reference = run(h, 16, true, magnetic);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        for (const int blockSize : {1, 7, 32}) {
            SCOPED_TRACE(blockSize);
            const Result r = run(h, blockSize, true, magnetic);
            EXPECT_EQ(cudaGetLastError(), cudaSuccess);
            EXPECT_EQ(r.EX, reference.EX);
            EXPECT_EQ(r.EY, reference.EY);
            EXPECT_EQ(r.EZ, reference.EZ);
            EXPECT_EQ(r.F, reference.F);
        }
    }
}

// The wrapper's launches in the block form (the default) or thread by thread.
Result runForm(const HostVolume& h, int blockSize, bool evanescent, bool magnetic, bool blockForm) {
    const bool saved = cuda_standin::setBlockFormsEnabled(blockForm);
    Result r = run(h, blockSize, evanescent, magnetic);
    cuda_standin::setBlockFormsEnabled(saved);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    return r;
}

// A graded index on a grid of 4620 plane waves, all carried: more plane waves
// than one tile of the block form holds, and more distinct indices per block
// than its wave-number table takes for a full tile. Real indices from 1.0 to
// 1.5 with pixels of 0.45 wavelengths: most plane waves propagate, a few are
// evanescent where the index is low. Half of the pixels keep their index from
// slice 0 to slice 1, some cells absorb.
HostVolume gradedVolume() {
    HostVolume h(2, 66, 70, 1e-6, 0.45e-6, 0.2e-6);
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const std::size_t slice = std::size_t(h.nx) * std::size_t(h.ny);
    for (std::size_t c = 0; c < slice; ++c) {
        h.N[c] = Complex(1.25 + 0.25 * u(gen), 0.0);
        h.N[slice + c] =
            c % 2 == 0 ? h.N[c] : Complex(1.25 + 0.25 * u(gen), c % 7 == 0 ? 0.001 : 0.0);
        h.EX[c] = Complex(u(gen), u(gen));
        h.EY[c] = Complex(u(gen), u(gen));
        h.EZ[c] = Complex(0.3 * u(gen), 0.3 * u(gen));
        h.F[c] = 1.0;
    }
    return h;
}

// Two plane waves sampled with exact periods in a homogeneous medium: the
// spectrum holds two large values, rounding noise and exact zeros, so that
// only the kernel's own skip test (exactly zero) gives the threads' bits.
HostVolume twoPlaneWaves() {
    HostVolume h(3, 12, 16, 1e-6, 0.3e-6, 0.2e-6);
    for (Complex& n : h.N) n = 1.5;
    const double twoPi = 2.0 * std::acos(-1.0);
    for (int y = 0; y < h.ny; ++y)
        for (int x = 0; x < h.nx; ++x) {
            const double a = twoPi * (3.0 * (x - h.nx / 2) / h.nx + 1.0 * (y - h.ny / 2) / h.ny);
            const double b = twoPi * (-5.0 * (x - h.nx / 2) / h.nx + 2.0 * (y - h.ny / 2) / h.ny);
            h.EX[h.cell(0, y, x)] = std::polar(1.0, a) + 0.5 * std::polar(1.0, b);
            h.EY[h.cell(0, y, x)] = 0.25 * std::polar(1.0, b);
        }
    return h;
}

// The block form forms each plane wave once per block and its wave numbers once
// per distinct index, in tiles of plane waves; every cell must still get the
// bits that the block's threads give it: even and odd, square and oblong grids,
// both fields, with and without evanescent modes, blocks of 1 to 32 x 32 threads.
TEST(NaiveKernel, BlockFormGivesTheThreadsBits) {
    const struct {
        const char* what;
        HostVolume volume;
        std::vector<int> blockSizes;
    } volumes[] = {
        {"10 x 12", kernel_test::lensVolume(3, 10, 12), {1, 7, 16, 32}},
        {"9 x 7", kernel_test::lensVolume(3, 9, 7), {1, 7, 16, 32}},
        {"15 x 15", kernel_test::lensVolume(3, 15, 15), {1, 7, 16, 32}},
        {"1 x 9", kernel_test::lensVolume(3, 1, 9), {1, 7, 16}},
        {"two plane waves", twoPlaneWaves(), {1, 7, 16, 32}},
        {"graded 66 x 70", gradedVolume(), {7, 16, 32}},
    };
    for (const auto& v : volumes) {
        SCOPED_TRACE(v.what);
        for (const bool evanescent : {false, true})
            for (const bool magnetic : {false, true}) {
                // The large volume in one combination only, to keep the test short.
                if (v.volume.nx > 32 && (!evanescent || magnetic)) continue;
                SCOPED_TRACE(evanescent ? "evanescent modes" : "no evanescent modes");
                SCOPED_TRACE(magnetic ? "magnetic" : "electric");
                const Result threads = runForm(v.volume, 16, evanescent, magnetic, false);
                for (const int blockSize : v.blockSizes) {
                    SCOPED_TRACE(blockSize);
                    const Result blocks = runForm(v.volume, blockSize, evanescent, magnetic, true);
                    EXPECT_EQ(blocks.EX, threads.EX);
                    EXPECT_EQ(blocks.EY, threads.EY);
                    EXPECT_EQ(blocks.EZ, threads.EZ);
                    EXPECT_EQ(blocks.F, threads.F);
                }
            }
    }
}

// The blocks run on the host threads of the launch, and threads without a
// block left take pixels of the running ones: the bits do not depend on how
// many host threads there are.
TEST(NaiveKernel, BlockFormGivesTheSameBitsOnAnyNumberOfHostThreads) {
    const HostVolume h = kernel_test::lensVolume(3, 21, 18);
    const Result reference = runForm(h, 7, true, true, false);
    const int saved = omp_get_max_threads();
    for (const int hostThreads : {1, 2, 3, 8}) {
        SCOPED_TRACE(hostThreads);
        omp_set_num_threads(hostThreads);
        for (const int blockSize : {7, 32}) {
            SCOPED_TRACE(blockSize);
            const Result blocks = runForm(h, blockSize, true, true, true);
            EXPECT_EQ(blocks.EX, reference.EX);
            EXPECT_EQ(blocks.EY, reference.EY);
            EXPECT_EQ(blocks.EZ, reference.EZ);
            EXPECT_EQ(blocks.F, reference.F);
        }
    }
    omp_set_num_threads(saved);
}

// The kernel source is built with the target's fused multiply-add instructions,
// which the compiler must not use beyond the fma() calls of the device forms (its
// vectoriser fuses the two parts of a complex quotient, for instance, unless it
// is kept from doing so). The step of slice 0 to slice 1, in both forms, against
// the same device forms evaluated here, in a source built without those
// instructions: the same bits in every cell. The lens volume has every case of
// the step, with absorbing cells, so that no complex divisor has a zero part.
TEST(NaiveKernel, CompiledKernelKeepsTheRoundingOfItsDeviceForms) {
    using A = DeviceArith;
    const HostVolume h = kernel_test::lensVolume(2, 10, 12);
    const int nx = h.nx, ny = h.ny;
    const long long nxy = static_cast<long long>(nx) * ny;
    // The spectra of slice 0, as the wrapper's transforms give them.
    std::vector<std::vector<double2>> spectra;
    cufftHandle plan = 0;
    ASSERT_EQ(cufftPlan2d(&plan, ny, nx, CUFFT_Z2Z), CUFFT_SUCCESS);
    for (const std::vector<Complex>* field : {&h.EX, &h.EY, &h.EZ}) {
        const kernel_test::DeviceArray<Complex, double2> slice(*field);
        const kernel_test::DeviceArray<Complex, double2> spectrum(
            std::vector<Complex>(static_cast<std::size_t>(nxy)));
        ASSERT_EQ(cufftExecZ2Z(plan, slice.get(), spectrum.get(), CUFFT_FORWARD), CUFFT_SUCCESS);
        const std::vector<Complex> values = spectrum.download();
        std::vector<double2> s(values.size());
        for (std::size_t m = 0; m < s.size(); ++m)
            s[m] = double2{values[m].real(), values[m].imag()};
        spectra.push_back(s);
    }
    std::vector<double2> N(h.N.size());
    for (std::size_t c = 0; c < N.size(); ++c) N[c] = double2{h.N[c].real(), h.N[c].imag()};

    for (const bool evanescent : {false, true})
        for (const bool magnetic : {false, true}) {
            SCOPED_TRACE(evanescent ? "evanescent modes" : "no evanescent modes");
            SCOPED_TRACE(magnetic ? "magnetic" : "electric");
            const vwpm::StepConstants sc{h.k0, h.dz, h.dy, h.dx, evanescent, magnetic};
            const Result threads = runForm(h, 16, evanescent, magnetic, false);
            const Result blocks = runForm(h, 16, evanescent, magnetic, true);
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    const long long pixel = static_cast<long long>(j) * nx + i;
                    const auto px =
                        vwpm::make_pixel_site<A>(N.data() + pixel, nxy, i, j, nx, ny,
                                                 h.X[std::size_t(i)], h.Y[std::size_t(j)], sc);
                    vwpm::PixelAccumulator<A> acc{double2{0, 0}, double2{0, 0}, double2{0, 0}, 0.0};
                    for (int q = 0; q < ny; ++q)
                        for (int p = 0; p < nx; ++p) {
                            const std::size_t m = std::size_t(q) * std::size_t(nx) + std::size_t(p);
                            const double2 sx = spectra[0][m], sy = spectra[1][m],
                                          sz = spectra[2][m];
                            const auto cx = vwpm::axis_centring<A>(p, nx);
                            const auto cy = vwpm::axis_centring<A>(q, ny);
                            const double norm = static_cast<double>(nxy);
                            const auto w = vwpm::make_plane_wave<A>(
                                vwpm::plane_wave_amplitude<A>(sx, cx, cy, norm),
                                vwpm::plane_wave_amplitude<A>(sy, cx, cy, norm),
                                vwpm::plane_wave_amplitude<A>(sz, cx, cy, norm),
                                h.KX[std::size_t(p)].real(), h.KY[std::size_t(q)].real(),
                                p == 0 && q == 0);
                            vwpm::transmission_step_at_pixel<A>(w, px, sc, acc);
                        }
                    const std::size_t c = std::size_t(nxy + pixel);
                    const Complex ex(acc.ex.x, acc.ex.y), ey(acc.ey.x, acc.ey.y),
                        ez(acc.ez.x, acc.ez.y);
                    for (const Result* r : {&threads, &blocks}) {
                        const char* form = r == &threads ? "threads" : "blocks";
                        ASSERT_EQ(r->EX[c], ex) << form << " " << i << "," << j;
                        ASSERT_EQ(r->EY[c], ey) << form << " " << i << "," << j;
                        ASSERT_EQ(r->EZ[c], ez) << form << " " << i << "," << j;
                        ASSERT_EQ(r->F[c], acc.f) << form << " " << i << "," << j;
                    }
                }
        }
}

// Blocks of more than 1024 threads, or of no thread at all, are refused at every
// launch: nothing is propagated and the error waits for the caller's check.
// Few slices mean few or no steps.
TEST(NaiveKernel, RefusedLaunchesAndShortVolumes) {
    const HostVolume h = kernel_test::lensVolume(3, 10, 12);
    const struct {
        const char* what;
        int blockSize;
        int nz;
        cudaError_t error;
        int changedSlices;
    } cases[] = {
        {"33 x 33 threads", 33, 3, cudaErrorInvalidConfiguration, 0},
        {"1024 x 1024 threads", 1024, 3, cudaErrorInvalidConfiguration, 0},
        {"block size 0", 0, 3, cudaErrorInvalidConfiguration, 0},
        {"negative block size", -4, 3, cudaErrorInvalidConfiguration, 0},
        {"one slice", 16, 1, cudaSuccess, 0},
        {"no slice", 16, 0, cudaSuccess, 0},
        {"negative slice count", 16, -2, cudaSuccess, 0},
        {"two slices", 16, 2, cudaSuccess, 1},
    };
    const std::size_t slice = std::size_t(h.nx) * std::size_t(h.ny);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run(h, c.blockSize, true, false, c.nz);
        EXPECT_EQ(cudaGetLastError(), c.error);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        for (int z = 0; z < h.nz; ++z) {
            const auto from = std::ptrdiff_t(std::size_t(z) * slice);
            const auto to = from + std::ptrdiff_t(slice);
            const bool same =
                std::equal(r.EX.begin() + from, r.EX.begin() + to, h.EX.begin() + from) &&
                std::equal(r.EY.begin() + from, r.EY.begin() + to, h.EY.begin() + from) &&
                std::equal(r.EZ.begin() + from, r.EZ.begin() + to, h.EZ.begin() + from) &&
                std::equal(r.F.begin() + from, r.F.begin() + to, h.F.begin() + from);
            EXPECT_EQ(same, z == 0 || z > c.changedSlices) << "slice " << z;
        }
    }
}

// A plan that cannot be made (here: a row of no values) leaves no usable
// transform: nothing is queued, and an error waits for the caller's check.
TEST(NaiveKernel, UnusablePlanRunsNothingAndLeavesAnError) {
    const HostVolume h = kernel_test::lensVolume(3, 10, 12);
    DeviceVolume d(h);
    naiveKernelWrapper_3D(d.EX.get(), d.EY.get(), d.EZ.get(), d.F.get(), d.N.get(), d.KX.get(),
                          d.X.get(), d.KY.get(), d.Y.get(), h.k0, h.dz, h.dy, h.dx, h.nz, h.ny, 0,
                          16, true, false);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_EQ(d.EX.download(), h.EX);
    EXPECT_EQ(d.F.download(), h.F);
}

}  // namespace
