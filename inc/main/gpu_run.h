// The GPU run of the driver (option -g): staging, upload, propagation on the
// device, download, GPU result files and the GPU results line.
#pragma once

#include "kernel/gpu_platform.h"
#include "main/results.h"
#include "main/run_state.h"
#include "system/system.h"

// Copies n complex host values into device-side complex values: x the real
// part, y the imaginary part. n <= 0 copies nothing.
void convert(const cpx* src, double2* dest, int n);

// Runs the GPU branch on the run's host volumes. gpu holds the kernel and block
// size asked for; the run checks them where the kernel call starts, times the
// propagation call with gpu.kernelTimer, leaves the GPU fields in the staging
// arrays gpu.h_EX, gpu.h_EY, gpu.h_EZ and the GPU flux in host.F. host.EX, host.EY
// and host.EZ are not changed. Returns false when a result file could not be
// written or the GPU result is not finite (reported after the files are written).
bool run_gpu(const RunGrid& grid, HostVolumes& host, const ResultOutput& out, GpuRun& gpu);
