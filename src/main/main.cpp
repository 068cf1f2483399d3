// tarsol: one simulation per process, from the command line to the result files
// and the exit status.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <new>

#include "chTimer/chTimer.h"
#include "files/whole_file.h"
#include "main/checks.h"
#include "main/cpu_run.h"
#include "main/gpu_run.h"
#include "main/host_array.h"
#include "main/options.h"
#include "main/results.h"
#include "main/run_setup.h"
#include "main/run_state.h"

namespace {

// What the process needs before anything else.
void prepareProcess() {
    // A console stream that was closed (>&-, 2>&-) is opened on /dev/null, so that no
    // file of the run is opened as a console stream.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        }
    }
    removeTemporaryNamesOnSignals();
    std::signal(SIGPIPE, SIG_IGN);  // a closed console pipe must not end the run before its files
    std::signal(SIGXFSZ, SIG_IGN);  // a file size limit makes a write fail, reported as such
    // The memory check counts one malloc arena for all threads: a worker thread that
    // allocates (the OpenMP runtime's tasks in the GPU run) would otherwise reserve
    // 64 MiB of address space for an arena of its own, which under an address-space
    // limit takes what later allocations need.
    mallopt(M_ARENA_MAX, 1);
}

// The lines that name the runs asked for, unless quiet.
void announceRuns(const RunOptions& options) {
    if (options.quiet) return;
    if (options.store) std::cout << "option -r : store results" << std::endl;
    if (options.cpu) std::cout << "option -p : --run-cpu" << std::endl;
    if (options.gpu) std::cout << "option -g : --run-gpu" << std::endl;
    if (options.compare) std::cout << "option -c : --compare" << std::endl << std::endl;
}

}  // namespace

int main(int argc, char** argv) try {
    prepareProcess();
    const RunOptions options = readOptions(argc, argv);
    if (options.help) {
        printHelp(argv[0]);
        exit(0);
    }
    if (options.version) {
        std::cout << VERSION << std::endl;
        exit(0);
    }

    ChTimer initTimer;
    RunConfiguration config = readRunConfiguration(options, initTimer);
    checkRun(options, config);
    Run run = setUpRun(options, std::move(config), initTimer);
    // A file that cannot be written, or a result that is not finite, fails the run at
    // its end.
    bool sound = store_input_files(run);
    announceRuns(options);

    GpuRun gpu;
    gpu.kernel = options.kernel;
    gpu.blockSize = options.blockSize;
    if (options.gpu) sound &= run_gpu(run.grid, run.host, run.out, gpu);
    if (options.cpu) {
        double cpuMs = 0.0;
        sound &= run_cpu(run.grid, run.host, run.out, gpu, cpuMs);
        if (options.gpu && options.compare) {
            sound &= compare_runs(run.grid, run.host, run.out, gpu, cpuMs);
        }
    }
    // Every array frees itself with its record.
    return sound ? 0 : 255;
} catch (const std::bad_alloc&) {
    // The stack is unwound first: a result file being written leaves no temporary file.
    failAllocation("failed");
}
