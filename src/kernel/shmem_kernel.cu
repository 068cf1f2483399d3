// One-axis propagation with shared memory: per step one forward transform of
// slice i and one launch in which every thread sums the plane waves of that
// spectrum for its cell of slice i+1. The wave numbers and the spectrum pass
// through the block's shared memory tile by tile, each tile loaded once per
// block, one entry of each per thread.
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <iostream>

#include "kernel/device_arith.h"
#include "kernel/kernel.h"
#include "kernel/kernels.h"
#include "wrapper_support.h"

namespace {

enum class Polarisation { TE, TM };

// kz = nk0 * sqrt(1 - (kx / nk0)^2) for a complex kx and a real nk0.
TARSOL_DEVICE inline double2 longitudinalWavenumber(const double2& kx, double nk0) {
    using A = DeviceArith;
    const double2 r = A::div_real(kx, nk0);
    return A::scale(nk0, A::sqrt_cpx(A::sub(A::make(1.0, 0.0), A::mul(r, r))));
}

// Transmission coefficient of one plane wave, unquantised and without a special
// value for a zero denominator: 2 kz_i / (kz_i + kz_t) for TE,
// 2 n_i n_t kz_i / (n_t^2 kz_i + n_i^2 kz_t) for TM.
template <Polarisation P>
TARSOL_DEVICE inline double2 transmission(const double2& n_i, const double2& n_t,
                                          const double2& kz_i, const double2& kz_t) {
    using A = DeviceArith;
    if constexpr (P == Polarisation::TE) {
        return A::tte_quotient(kz_i, A::add(kz_i, kz_t));
    } else {
        return A::ttm_quotient(n_i, n_t, kz_i, A::tm_denominator(n_i, n_t, kz_i, kz_t));
    }
}

// Step i of both kernels. Every thread of the block loads its entry of each
// tile and passes the same barriers (the tile count depends on nx and the block
// only); threads beyond the slice sum nothing and store zero.
template <Polarisation P>
TARSOL_DEVICE_ONLY void shMemStep(double2* E, const double2* N, const double2* KX, const double2* S,
                                  const double* X, double k0, double dz, int nx, int i) {
    using A = DeviceArith;
    TARSOL_DYNAMIC_SHARED(double2, shMem);
    const unsigned int B = blockDim.x;
    const unsigned int t = threadIdx.x;
    const long long x = static_cast<long long>(blockIdx.x) * B + t;
    const bool inSlice = x < nx;
    const long long tiles = nx / static_cast<long long>(B);
    const long long slice = static_cast<long long>(i) * nx;

    double2 n_i = A::make(0.0, 0.0);
    double2 n_t = A::make(0.0, 0.0);
    double nk0_i = 0.0;
    double nk0_t = 0.0;
    double g = 0.0;
    double xPos = 0.0;
    if (inSlice) {
        n_i = N[slice + x];
        // TE needs only the real part of the index it enters.
        if constexpr (P == Polarisation::TE) {
            n_t = A::make(N[slice + nx + x].x, 0.0);
        } else {
            n_t = N[slice + nx + x];
        }
        nk0_i = k0 * n_i.x;
        nk0_t = k0 * n_t.x;
        g = exp(-k0 * n_i.y * dz);
        xPos = X[x];
    }
    const double norm = static_cast<double>(nx);

    double2 sum = A::make(0.0, 0.0);
    for (long long c = 0; c < tiles; ++c) {
        const long long first = c * B;
        shMem[t] = KX[first + t];
        shMem[B + t] = S[first + t];
        TARSOL_SYNCTHREADS();
        if (inSlice) {
            for (unsigned int m = 0; m < B; ++m) {
                const double2 kx = shMem[m];
                const double2 kz_i = longitudinalWavenumber(kx, nk0_i);
                // Evanescent plane waves and the cut-off take no part.
                if (!(kz_i.x != 0.0 && kz_i.y < 0.000001)) continue;
                const double2 kz_t = longitudinalWavenumber(kx, nk0_t);
                double2 a =
                    A::mul(A::div_real(shMem[B + m], norm), transmission<P>(n_i, n_t, kz_i, kz_t));
                // (-1)^p for the plane wave p = first + m.
                if (((static_cast<unsigned long long>(first) + m) & 1u) != 0) {
                    a = A::make(-a.x, -a.y);
                }
                a = A::scale(g, a);
                const double2 phi = A::add(A::scale(xPos, kx), A::scale(dz, kz_i));
                sum = A::add(sum, A::mul(a, A::exp(A::make(-phi.y, phi.x))));
            }
        }
        TARSOL_SYNCTHREADS();
    }
    E[slice + nx + x] = sum;
}

}  // namespace

using wrapper_support::blocksFor;
using wrapper_support::leaveOutOfMemoryError;

TARSOL_GLOBAL void shMemKernelTE_3D(double2* E, double2* N, double2* KX, double2* /*KY*/,
                                    double2* S, double* X, double* /*Y*/, double k0, double dz,
                                    int nx, int /*ny*/, int i) {
    shMemStep<Polarisation::TE>(E, N, KX, S, X, k0, dz, nx, i);
}

TARSOL_GLOBAL void shMemKernelTM_3D(double2* E, double2* N, double2* KX, double2* /*KY*/,
                                    double2* S, double* X, double* /*Y*/, double k0, double dz,
                                    int nx, int /*ny*/, int i) {
    shMemStep<Polarisation::TM>(E, N, KX, S, X, k0, dz, nx, i);
}

void shMemKernelWrapper_3D(cufftDoubleComplex* E, cufftDoubleComplex* N, cufftDoubleComplex* KX,
                           double* X, cufftDoubleComplex* KY, double* Y, double k0, double dz,
                           int nz, int ny, int nx, int blockSize, int fresnel) {
    cufftHandle plan = 0;
    const cufftResult planned = cufftPlan2d(&plan, ny, nx, CUFFT_Z2Z);

    const long long nxy = static_cast<long long>(nx) * static_cast<long long>(ny);
    cufftDoubleComplex* S = nullptr;
    (void)cudaMalloc(&S, nxy > 0 ? static_cast<std::size_t>(nxy) * sizeof(cufftDoubleComplex) : 0);

    const unsigned int threads = blockSize > 0 ? static_cast<unsigned int>(blockSize) : 0u;
    const dim3 block_dim(threads, 1, 1);
    const dim3 grid_dim(blocksFor(nxy, blockSize), 1, 1);
    // Two double2 per thread: a tile of KX, then the same tile of S.
    const std::size_t sharedMemorySize = std::size_t{threads} * 2 * sizeof(double2);

    using Kernel = void (*)(double2*, double2*, double2*, double2*, double2*, double*, double*,
                            double, double, int, int, int);
    Kernel kernel = nullptr;
    if (fresnel == 0) {
        kernel = shMemKernelTE_3D;
    } else if (fresnel == 1) {
        kernel = shMemKernelTM_3D;
    } else {
        std::cout << "Error - Unknown Fresnel Coefficient " << fresnel << std::endl;
        std::exit(-1);
    }

    if (nz <= 1) return;
    // Nothing is queued on an unusable plan or buffer; a failed allocation has
    // left its error already.
    if (planned != CUFFT_SUCCESS) {
        leaveOutOfMemoryError();
        return;
    }
    if (S == nullptr) return;

    for (int i = 0; i <= nz - 2; ++i) {
        (void)cufftExecZ2Z(plan, E + static_cast<std::size_t>(i) * static_cast<std::size_t>(nx), S,
                           CUFFT_FORWARD);
        TARSOL_LAUNCH(kernel, grid_dim, block_dim, sharedMemorySize, E, N, KX, KY, S, X, Y, k0, dz,
                      nx, ny, i);
    }
}
