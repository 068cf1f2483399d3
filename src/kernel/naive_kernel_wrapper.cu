// Host side of the GPU propagation: one plan, three spectrum buffers, and per
// step three forward transforms and one kernel launch on the default stream.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kernel/kernel.h"
#include "kernel/kernels.h"
#include "wrapper_support.h"

using wrapper_support::blocksFor;
using wrapper_support::leaveOutOfMemoryError;

GpuHostBytes gpuHostBytes(int nz, int ny, int nx) {
    const auto count = [](int n) { return static_cast<std::uint64_t>(std::max(n, 0)); };
    const std::uint64_t nxy = count(nx) * count(ny);
    const std::uint64_t cells = nxy * count(nz);
    std::uint64_t kept =
        fftPlanHostBytes(ny, nx) + 3 * deviceAllocationHostBytes(nxy * sizeof(cufftDoubleComplex));
    if (nz > 1) kept += naiveKernelBlockHostBytes(nx, ny);
    std::uint64_t arrays = 4 * deviceAllocationHostBytes(cells * sizeof(cufftDoubleComplex)) +
                           deviceAllocationHostBytes(cells * sizeof(double));
    for (const std::uint64_t n : {count(nx), count(ny)}) {
        arrays += deviceAllocationHostBytes(n * sizeof(cufftDoubleComplex)) +
                  deviceAllocationHostBytes(n * sizeof(double));
    }
    return GpuHostBytes{arrays + kept, kept};
}

void naiveKernelWrapper_3D(cufftDoubleComplex* EX, cufftDoubleComplex* EY, cufftDoubleComplex* EZ,
                           double* F, cufftDoubleComplex* N, cufftDoubleComplex* KX, double* X,
                           cufftDoubleComplex* KY, double* Y, double k0, double dz, double dy,
                           double dx, int nz, int ny, int nx, int blockSize,
                           bool do_evanescent_modes, bool is_magnetic_field) {
    cufftHandle plan = 0;
    const cufftResult planned = cufftPlan2d(&plan, ny, nx, CUFFT_Z2Z);

    const long long nxy = static_cast<long long>(nx) * static_cast<long long>(ny);
    const std::size_t bytes =
        nxy > 0 ? static_cast<std::size_t>(nxy) * sizeof(cufftDoubleComplex) : 0;
    cufftDoubleComplex* SX = nullptr;
    cufftDoubleComplex* SY = nullptr;
    cufftDoubleComplex* SZ = nullptr;
    (void)cudaMalloc(&SX, bytes);
    (void)cudaMalloc(&SY, bytes);
    (void)cudaMalloc(&SZ, bytes);

    const unsigned int edge = blockSize > 0 ? static_cast<unsigned int>(blockSize) : 0u;
    const dim3 block_dim(edge, edge, 1);
    const dim3 grid_dim(blocksFor(ny, blockSize), blocksFor(nx, blockSize), 1);

    if (nz <= 1) return;
    // Nothing is queued on an unusable plan or buffer; a failed allocation has
    // left its error already.
    if (planned != CUFFT_SUCCESS) {
        leaveOutOfMemoryError();
        return;
    }
    if (SX == nullptr || SY == nullptr || SZ == nullptr) return;
    prepareNaiveKernelBlocks(nx, ny, blockSize);

    for (int k = 0; k <= nz - 2; ++k) {
        const std::size_t slice = static_cast<std::size_t>(k) * static_cast<std::size_t>(nxy);
        (void)cufftExecZ2Z(plan, EX + slice, SX, CUFFT_FORWARD);
        (void)cufftExecZ2Z(plan, EY + slice, SY, CUFFT_FORWARD);
        (void)cufftExecZ2Z(plan, EZ + slice, SZ, CUFFT_FORWARD);
        TARSOL_LAUNCH_BLOCKWISE(naiveKernel_3D, naiveKernelBlock_3D, grid_dim, block_dim, 0, EX, EY,
                                EZ, F, N, KX, KY, SX, SY, SZ, X, Y, k0, dz, dx, dy, nx, ny, k,
                                do_evanescent_modes, is_magnetic_field);
    }
}
