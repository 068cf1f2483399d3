// GPU propagation entry points.
#pragma once

#include "kernel/gpu_platform.h"

// Propagates slice 0 of the device field through all nz slices: per step three
// forward transforms and one launch of naiveKernel_3D. Does not synchronise.
void naiveKernelWrapper_3D(cufftDoubleComplex* EX, cufftDoubleComplex* EY, cufftDoubleComplex* EZ,
                           double* F, cufftDoubleComplex* N, cufftDoubleComplex* KX, double* X,
                           cufftDoubleComplex* KY, double* Y, double k0, double dz, double dy,
                           double dx, int nz, int ny, int nx, int blockSize,
                           bool do_evanescent_modes, bool is_magnetic_field);
