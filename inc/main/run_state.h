// The state of one run once the set-up is done: the grid and its scalars, the host
// volumes and axes, where the results go, and what the GPU run leaves behind. The
// driver builds each record once and hands it to the runs; every array has one
// owner, the record that holds it, and frees itself with it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "chTimer/chTimer.h"
#include "kernel/gpu_platform.h"
#include "main/host_array.h"
#include "main/options.h"
#include "system/system.h"

// The grid of the run and the scalars of its propagation: counts, spacings in
// metres, the vacuum wave number in rad/m and the two switches.
struct RunGrid {
    int nx = 0;
    int ny = 0;
    int nz = 0;
    double dx = 0.0;
    double dy = 0.0;
    double dz = 0.0;
    double k0 = 0.0;
    bool do_evanescent_modes = true;
    bool is_magnetic_field = false;

    std::int64_t sliceCells() const { return std::int64_t{nx} * ny; }
    std::int64_t cells() const { return sliceCells() * nz; }
};

// The host volumes (nz x ny x nx cells, x fastest) and axes of the run: X and KX
// have nx entries, Y and KY ny.
struct HostVolumes {
    HostArray<double> X;
    HostArray<double> Y;
    HostArray<cpx> KX;
    HostArray<cpx> KY;
    HostArray<cpx> N;
    HostArray<double> F;
    HostArray<cpx> EX;
    HostArray<cpx> EY;
    HostArray<cpx> EZ;
};

// Where the results of a run go: the console (unless quiet), the cross-section
// files of plane p at layer s (every layer for -1), and with is_store one line per
// finished run in the results table (an empty name is reported at each line).
struct ResultOutput {
    bool is_quiet = false;
    std::string fname;  // the configuration file, first column of the results table
    plane p = DEFAULT_PLANE;
    int s = DEFAULT_LAYER;
    bool is_store = false;
    std::string table;
};

// The GPU run: the kernel and block size as asked for on the command line (the run
// replaces -1 by the default), the timer of the propagation call, and the host
// staging arrays, which hold the GPU fields once the run is done.
struct GpuRun {
    int kernel = DEFAULT_KERNEL;
    int blockSize = DEFAULT_BLOCK_SIZE;
    ChTimer kernelTimer;
    HostArray<double2> h_EX;
    HostArray<double2> h_EY;
    HostArray<double2> h_EZ;
    HostArray<double2> h_N;
    HostArray<double2> h_KX;
    HostArray<double2> h_KY;
};

// The configuration records of a run as the reader fills them: the global options,
// the layers and the incident waves. They live through the set-up only.
struct RunConfiguration {
    std::unique_ptr<sysOptions> so;
    std::unique_ptr<std::vector<struct_layer>> lv;
    std::unique_ptr<std::vector<struct_emfield>> fv;
};

// A run once it is set up: its grid, its host volumes and where its results go.
struct Run {
    RunGrid grid;
    HostVolumes host;
    ResultOutput out;
};
