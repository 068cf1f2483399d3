// The CPU run of the driver (option -p).
#include "main/cpu_run.h"

#include <algorithm>
#include <iostream>

#include "chTimer/chTimer.h"
#include "main/results.h"
#include "wpm/wpm.h"

// Runs vwpm_3D on the host volumes, then writes its run files and, when storing, a results line;
// false when any of these fails or a slice of the result is not finite, with cpuMs set to the time
// of vwpm_3D alone.
bool run_cpu(const RunGrid& grid, HostVolumes& host, const ResultOutput& out, const GpuRun& gpu,
             double& cpuMs) {
    const int nx = grid.nx;
    const int ny = grid.ny;
    const int nz = grid.nz;
    // Keeps slice 0 of F and zeroes every later slice before the run.
    std::fill(host.F.get() + grid.sliceCells(), host.F.get() + grid.cells(), 0.0);
    if (!out.is_quiet) std::cout << std::endl << "Applying simulation on CPU ... " << std::flush;
    ChTimer cpuTimer;
    cpuTimer.start();
    vwpm_3D(host.EX.get(), host.EY.get(), host.EZ.get(), host.F.get(), host.N.get(), host.KX.get(),
            host.X.get(), host.KY.get(), host.Y.get(), grid.k0, grid.dz, grid.dy, grid.dx, nz, ny,
            nx, grid.do_evanescent_modes, grid.is_magnetic_field);
    cpuTimer.stop();
    cpuMs = cpuTimer.getTime() * 1000;
    if (!out.is_quiet) std::cout << "done. " << cpuMs << "ms" << std::endl;

    // Each later step is joined with &=, so a failure is remembered without skipping the steps
    // after it.
    bool sound = store_run_files(CPU_RUN, host.EX.get(), host.EY.get(), host.EZ.get(), host.F.get(),
                                 nz, ny, nx, out.p, out.s, out.is_quiet);
    if (out.is_store) {
        // The two GPU times are passed as -1.0 in this run's results line.
        sound &= store_results(out.table, out.fname, gpu.kernel, gpu.blockSize, nz, ny, nx, cpuMs,
                               -1.0, -1.0);
    }
    // Files first, so that a result that is not finite can still be looked at.
    sound &= resultIsFinite(CPU_RUN, firstNonFiniteSlice(host.EX.get(), host.EY.get(),
                                                         host.EZ.get(), host.F.get(), nz, ny, nx));
    return sound;
}
