// The GPU propagation kernel: one thread per pixel of slice k+1, summing the
// transmission steps of every plane wave of slice k in the order q outer, p inner.
#include "kernel/device_arith.h"
#include "kernel/kernels.h"
#include "wpm/vwpm_step.h"

namespace {

// |z| == 0 of the device modulus, without forming it.
TARSOL_DEVICE inline bool is_zero(const double2& z) {
    return z.x == 0.0 && z.y == 0.0;
}

}  // namespace

TARSOL_GLOBAL void naiveKernel_3D(double2* EX, double2* EY, double2* EZ, double* F, double2* N,
                                  double2* KX, double2* KY, double2* SX, double2* SY, double2* SZ,
                                  double* X, double* Y, double k0, double dz, double dx, double dy,
                                  int nx, int ny, int k, bool do_evanescent_modes,
                                  bool is_magnetic_field) {
    using A = DeviceArith;
    const long long j = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
    const long long i = static_cast<long long>(blockIdx.y) * blockDim.y + threadIdx.y;
    if (i >= nx || j >= ny) return;

    const vwpm::StepConstants sc{k0, dz, dy, dx, do_evanescent_modes, is_magnetic_field};
    // Cell indices are formed in 64 bits, so that every cell of any volume is reached.
    const long long nxy = static_cast<long long>(nx) * ny;
    const double norm = static_cast<double>(nxy);
    const long long idx_0 = k * nxy + j * nx + i;
    const long long idx_1 = idx_0 + nxy;
    const vwpm::PixelSite<A> px = vwpm::make_pixel_site<A>(
        N + idx_0, nxy, static_cast<int>(i), static_cast<int>(j), nx, ny, X[i], Y[j], sc);
    vwpm::PixelAccumulator<A> acc{EX[idx_1], EY[idx_1], EZ[idx_1], F[idx_1]};

    for (int q = 0; q < ny; ++q) {
        const double ky = KY[q].x;
        const vwpm::AxisCentring<A> cy = vwpm::axis_centring<A>(q, ny);
        for (int p = 0; p < nx; ++p) {
            const long long m = static_cast<long long>(q) * nx + p;
            // Only a plane wave whose three spectral values are exactly zero is
            // negligible: a modulus is zero exactly when both parts are (a NaN
            // modulus is not zero).
            if (is_zero(SX[m]) && is_zero(SY[m]) && is_zero(SZ[m])) continue;
            const vwpm::AxisCentring<A> cx = vwpm::axis_centring<A>(p, nx);
            const bool is_vertical_incidence = p == 0 && q == 0;
            const vwpm::PlaneWave<A> w =
                vwpm::make_plane_wave<A>(vwpm::plane_wave_amplitude<A>(SX[m], cx, cy, norm),
                                         vwpm::plane_wave_amplitude<A>(SY[m], cx, cy, norm),
                                         vwpm::plane_wave_amplitude<A>(SZ[m], cx, cy, norm),
                                         KX[p].x, ky, is_vertical_incidence);
            vwpm::transmission_step_at_pixel<A>(w, px, sc, acc);
        }
    }
    // Only this thread writes these cells: the sums go back once, in the order
    // in which the additions were made.
    F[idx_1] = acc.f;
    EX[idx_1] = acc.ex;
    EY[idx_1] = acc.ey;
    EZ[idx_1] = acc.ez;
}

#ifndef TARSOL_REAL_CUDA

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "wpm/slice_sweep.h"

namespace {

// The kernel's arithmetic for plane waves formed once per block: the step then
// takes kxy, the trimmed z amplitude and the pass-through flux weight from the
// plane wave, formed there by the same operations.
struct BlockArith : DeviceArith {
    static constexpr bool kDeferPlaneWaveTerms = false;
};

// Plane waves per tile (their records take about 0.7 MiB) and the bound on a
// tile's wave-number table (4 MiB): a host thread's work arrays stay small
// whatever the grid.
constexpr std::size_t kBlockTileWaves = 4096;
constexpr std::size_t kBlockTableEntries = std::size_t{1} << 18;

// The block form's work arrays of the launches from one thread, one set per host
// thread of its launches (by OpenMP thread number), reserved before the launches
// for an nx x ny grid and blocks of at most `pixels` pixels; the first `ready` of
// them could be had. Each launching thread has its own, as it has its own host
// thread resources in the device layer; its launches carry them as their context.
struct BlockSweeps {
    int nx = 0;
    int ny = 0;
    std::size_t pixels = 0;
    std::size_t ready = 0;
    std::deque<vwpm::SliceSweep<BlockArith>> sweeps;
};

thread_local BlockSweeps blockSweeps;

// Pixels of a block of at most blockSize x blockSize threads on an nx x ny grid
// (at most the threads of a block).
std::size_t blockPixels(int nx, int ny, int blockSize) {
    const auto count = [](int n) { return static_cast<std::uint64_t>(std::max(n, 0)); };
    return static_cast<std::size_t>(
        std::min<std::uint64_t>({count(blockSize) * count(blockSize),
                                 cuda_standin::kMaxThreadsPerBlock, count(nx) * count(ny)}));
}

}  // namespace

std::uint64_t naiveKernelBlockHostBytes(int nx, int ny) {
    const std::uint64_t perThread =
        vwpm::SliceSweep<BlockArith>::work_bytes(nx, ny, blockPixels(nx, ny, 1024), kBlockTileWaves,
                                                 kBlockTableEntries) +
        cuda_standin::launchHostThreadBytes(cuda_standin::kMaxThreadsPerBlock, 0);
    return perThread * static_cast<std::uint64_t>(std::max(cuda_standin::launchHostThreads(), 1));
}

void prepareNaiveKernelBlocks(int nx, int ny, int blockSize) {
    const auto threads = static_cast<std::size_t>(std::max(cuda_standin::launchHostThreads(), 1));
    while (blockSweeps.sweeps.size() < threads) blockSweeps.sweeps.emplace_back();
    blockSweeps.nx = nx;
    blockSweeps.ny = ny;
    blockSweeps.pixels = blockPixels(nx, ny, blockSize);
    blockSweeps.ready = 0;
    while (blockSweeps.ready < threads &&
           blockSweeps.sweeps[blockSweeps.ready].reserve(
               nx, ny, blockSweeps.pixels, kBlockTileWaves, kBlockTableEntries) == nullptr) {
        ++blockSweeps.ready;
    }
    cuda_standin::setLaunchContext(&blockSweeps);
}

bool naiveKernelBlock_3D(double2* EX, double2* EY, double2* EZ, double* F, double2* N, double2* KX,
                         double2* KY, double2* SX, double2* SY, double2* SZ, double* X, double* Y,
                         double k0, double dz, double dx, double dy, int nx, int ny, int k,
                         bool do_evanescent_modes, bool is_magnetic_field) {
    if (blockDim.z != 1 || gridDim.z != 1) return false;
    // The block's threads (j, i), j from the first coordinate; the surplus ones
    // write nothing.
    const long long j_begin = static_cast<long long>(blockIdx.x) * blockDim.x;
    const long long i_begin = static_cast<long long>(blockIdx.y) * blockDim.y;
    if (j_begin >= ny || i_begin >= nx) return true;
    const vwpm::PixelRect rect{
        static_cast<int>(i_begin), static_cast<int>(std::min<long long>(i_begin + blockDim.y, nx)),
        static_cast<int>(j_begin), static_cast<int>(std::min<long long>(j_begin + blockDim.x, ny))};
    const std::size_t pixels = static_cast<std::size_t>(rect.i_end - rect.i_begin) *
                               static_cast<std::size_t>(rect.j_end - rect.j_begin);
    // The work arrays of this host thread, when the launch runs directly in the
    // region of the device layer and they were reserved for this grid and block.
    const auto thread = static_cast<std::size_t>(omp_get_thread_num());
    BlockSweeps* const sweeps = static_cast<BlockSweeps*>(cuda_standin::launchContext());
    if (sweeps == nullptr || omp_get_level() != 1 || thread >= sweeps->ready || nx != sweeps->nx ||
        ny != sweeps->ny || pixels > sweeps->pixels) {
        return false;
    }
    vwpm::SliceSweep<BlockArith>& blockSweep = sweeps->sweeps[thread];
    const vwpm::StepConstants sc{k0, dz, dy, dx, do_evanescent_modes, is_magnetic_field};
    const vwpm::SweepVolume<BlockArith> volume{EX, EY, EZ, F, N, KX, X, KY, Y, nx, ny, sc};
    // The kernel's own skip test: only spectral values that are all exactly zero.
    const auto is_skipped = [](const double2& sx, const double2& sy, const double2& sz) {
        return is_zero(sx) && is_zero(sy) && is_zero(sz);
    };
    // The device layer runs the blocks within a parallel region: its threads that
    // have no block left take pixels of the running ones.
    blockSweep.run(volume, k, SX, SY, SZ, rect, is_skipped, vwpm::Spread::Tasks);
    return true;
}

#else

std::uint64_t naiveKernelBlockHostBytes(int, int) {
    return 0;
}

void prepareNaiveKernelBlocks(int, int, int) {}

#endif
