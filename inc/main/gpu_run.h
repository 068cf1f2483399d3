// The GPU run of the driver (option -g): staging, upload, propagation on the
// device, download, GPU result files and the GPU results line.
#pragma once

#include <string>

#include "chTimer/chTimer.h"
#include "kernel/gpu_platform.h"
#include "main/results.h"
#include "system/system.h"

// Copies n complex host values into device-side complex values: x the real
// part, y the imaginary part. n <= 0 copies nothing.
void convert(const cpx* src, double2* dest, int n);

// Runs the GPU branch on the run's host arrays. Reads -k/--kernel and
// -b/--block-size into *kernel and *blockSize, times the propagation call with
// *kernelTimer, leaves the GPU fields in the staging arrays *h_EX, *h_EY, *h_EZ
// (which, with *h_N, *h_KX and *h_KY, the caller frees) and the GPU flux in F.
// EX, EY and EZ are not changed. Returns false when a result file could not be
// written.
bool run_gpu(int argc, char** argv, bool is_quiet, bool is_store, const std::string& fname, plane p,
             int s, const cpx* EX, const cpx* EY, const cpx* EZ, double* F, const cpx* N,
             const cpx* KX, double* X, const cpx* KY, double* Y, double k0, double dz, double dy,
             double dx, int nz, int ny, int nx, bool do_evanescent_modes, bool is_magnetic_field,
             double2** h_EX, double2** h_EY, double2** h_EZ, double2** h_N, double2** h_KX,
             double2** h_KY, int* kernel, int* blockSize, ChTimer* kernelTimer);
