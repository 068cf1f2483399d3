// GPU propagation entry points.
#pragma once

#include <cstdint>

#include "kernel/gpu_platform.h"

// Propagates slice 0 of the device field through all nz slices: per step three
// forward transforms and one launch of naiveKernel_3D. Does not synchronise.
void naiveKernelWrapper_3D(cufftDoubleComplex* EX, cufftDoubleComplex* EY, cufftDoubleComplex* EZ,
                           double* F, cufftDoubleComplex* N, cufftDoubleComplex* KX, double* X,
                           cufftDoubleComplex* KY, double* Y, double k0, double dz, double dy,
                           double dx, int nz, int ny, int nx, int blockSize,
                           bool do_evanescent_modes, bool is_magnetic_field);

// Host memory that the device side of a GPU run on an nx x ny x nz grid takes, as
// far as the platform keeps device memory and plans in host memory (none with the
// real CUDA runtime), in bytes.
struct GpuHostBytes {
    // The most while the run propagates: the nine device arrays that
    // naiveKernelWrapper_3D receives (EX, EY, EZ, N of nx*ny*nz double2, F of
    // nx*ny*nz doubles, KX, X and KY, Y), and its plan, three spectrum buffers and
    // the launches' work.
    std::uint64_t run;
    // What stays after the run has freed the device arrays: the wrapper keeps its
    // plan, spectra and the launches' work until the process ends.
    std::uint64_t kept;
};
GpuHostBytes gpuHostBytes(int nz, int ny, int nx);

// Propagates slice 0 of the one-axis field E (slices of nx values, slice i at
// element i*nx) through nz slices: per step one forward transform of ny rows of
// nx values from slice i, then one launch of shMemKernelTE_3D (fresnel 0) or
// shMemKernelTM_3D (fresnel 1) that stores slice i+1 and the zeros after it.
// Any other fresnel prints "Error - Unknown Fresnel Coefficient <fresnel>" and
// ends the process with status 255. Does not synchronise. E must hold at least
// (nz - 1)*nx + ceil(nx*ny / blockSize)*blockSize values, the nx*(ny - 1) after
// slice 0 zero; KY and Y are not read.
void shMemKernelWrapper_3D(cufftDoubleComplex* E, cufftDoubleComplex* N, cufftDoubleComplex* KX,
                           double* X, cufftDoubleComplex* KY, double* Y, double k0, double dz,
                           int nz, int ny, int nx, int blockSize, int fresnel);
