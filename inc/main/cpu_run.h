// The CPU run of the driver (option -p): propagation on the host, CPU result files
// and the CPU results line.
#pragma once

#include "main/run_state.h"

// Runs the CPU branch on the run's host volumes, which it propagates in place from
// slice 0 (the flux beyond slice 0 is cleared first: a GPU run may have left its
// own there). Writes EX_cpu … EFlux_cpu_Z and, with out.is_store, the results line
// with the kernel and block size of gpu (the GPU run's, or the defaults) and the
// propagation time, which cpuMs receives. Returns false when a result file could
// not be written or the result is not finite (reported after the files).
bool run_cpu(const RunGrid& grid, HostVolumes& host, const ResultOutput& out, const GpuRun& gpu,
             double& cpuMs);
