// Kernels of the GPU unit, for the sources that launch them (device code only:
// the real CUDA build compiles these with nvcc).
#pragma once

#include "kernel/device_code.h"

// One propagation step from slice k to slice k+1: the thread of pixel (i, j),
// j from the first launch coordinate and i from the second, carries every plane
// wave of the spectra SX, SY, SZ of slice k to its pixel and adds the increments
// to its cells of EX, EY, EZ and F in slice k+1. Surplus threads return at once.
TARSOL_GLOBAL void naiveKernel_3D(double2* EX, double2* EY, double2* EZ, double* F, double2* N,
                                  double2* KX, double2* KY, double2* SX, double2* SY, double2* SZ,
                                  double* X, double* Y, double k0, double dz, double dx, double dy,
                                  int nx, int ny, int k, bool do_evanescent_modes,
                                  bool is_magnetic_field);
