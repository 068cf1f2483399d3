// The forward slice transform over FFTW: planning, wisdom file and execution.
#include "wpm/slice_fft.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include "files/whole_file.h"

namespace {

// A fault of the wrapper's use: the message on standard error, status 1.
[[noreturn]] void fail(const std::string& message) {
    std::cout.flush();
    std::cerr << "Error - FFT: " << message << std::endl;
    std::exit(1);
}

// Every plan is measured and leaves its input as it is.
constexpr unsigned kPlannerFlags = FFTW_MEASURE | FFTW_PRESERVE_INPUT;

// Whether wisdom3.txt may be rewritten: it is absent, or a regular file that was not
// left alone.
bool wisdom_file_usable = true;

// The checked wisdom file, open for reading until it is imported; -1 when there is
// no wisdom to import.
int wisdom_fd = -1;

const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

void warn_wisdom(const std::string& what, const char* action) {
    std::cerr << "Warning - FFT: " << kWisdomFile << " " << what
              << ": planning without its wisdom and " << action << std::endl;
}

// Once per process: FFTW's threads layer, every plan made for one thread.
void start_planner() {
    static const bool started = [] {
        if (fftw_init_threads() != 0) fftw_plan_with_nthreads(1);
        return true;
    }();
    (void)started;
}

// In a child of the process: imports the wisdom of fd and plans the transform of ny x
// nx values from the wisdom alone, as the run will, then ends with status 0. Wisdom
// that FFTW fails on ends the child by a signal instead (FFTW aborts). Nothing of it
// reaches the console or leaves a core file.
[[noreturn]] void try_wisdom(int fd, int ny, int nx) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    prctl(PR_SET_DUMPABLE, 0);
    start_planner();
    if (FILE* file = fdopen(fd, "r")) fftw_import_wisdom_from_file(file);
    if (ny >= 1 && nx >= 1) {
        const std::size_t count = static_cast<std::size_t>(ny) * static_cast<std::size_t>(nx);
        fftw_complex* in = fftw_alloc_complex(count);
        fftw_complex* out = fftw_alloc_complex(count);
        if (in != nullptr && out != nullptr) {
            fftw_plan plan =
                fftw_plan_dft_2d(ny, nx, in, out, FFTW_FORWARD, kPlannerFlags | FFTW_WISDOM_ONLY);
            if (plan != nullptr) fftw_destroy_plan(plan);
        }
        fftw_free(in);
        fftw_free(out);
    }
    _exit(0);
}

}  // namespace

void check_wisdom_file(int ny, int nx) {
    static bool checked = false;
    if (checked) return;
    checked = true;
    struct stat info;
    const int fd = open(kWisdomFile, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const bool examined = fd >= 0 ? fstat(fd, &info) == 0 : stat(kWisdomFile, &info) == 0;
    if (examined && !S_ISREG(info.st_mode)) {
        wisdom_file_usable = false;
        warn_wisdom(std::string("is ") + kind_of(info.st_mode) + ", not a regular file",
                    "leaving it as it is");
    }
    if (fd < 0 || !wisdom_file_usable) {
        if (fd >= 0) close(fd);
        return;
    }
    // FFTW ends the process on some damaged wisdom: a child meets it first.
    const pid_t child = fork();
    if (child == 0) try_wisdom(fd, ny, nx);
    int status = 0;
    pid_t waited = -1;
    if (child > 0) {
        do {
            waited = waitpid(child, &status, 0);
        } while (waited < 0 && errno == EINTR);
    }
    const bool ended = child > 0 && waited == child;
    if (ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 && lseek(fd, 0, SEEK_SET) == 0) {
        wisdom_fd = fd;
        return;
    }
    close(fd);
    const bool failed_on_it =
        ended && WIFSIGNALED(status) &&
        (WTERMSIG(status) == SIGABRT || WTERMSIG(status) == SIGSEGV || WTERMSIG(status) == SIGBUS ||
         WTERMSIG(status) == SIGILL || WTERMSIG(status) == SIGFPE);
    if (failed_on_it) {
        // Planned afresh, the run rewrites the file with its own wisdom.
        warn_wisdom("holds wisdom that FFTW fails on", "replacing it");
    } else {
        wisdom_file_usable = false;
        warn_wisdom("could not be checked", "leaving it as it is");
    }
}

namespace {

// Once per process, before the first plan: FFTW's threads layer and the checked
// wisdom of earlier runs.
void prepare_planner(int ny, int nx) {
    static const bool ready = [ny, nx] {
        start_planner();
        check_wisdom_file(ny, nx);
        if (wisdom_fd >= 0) {
            if (FILE* file = fdopen(wisdom_fd, "r")) {
                fftw_import_wisdom_from_file(file);
                std::fclose(file);
            } else {
                close(wisdom_fd);
            }
            wisdom_fd = -1;
        }
        return true;
    }();
    (void)ready;
}

// Rewrites the wisdom file whole (see writeWholeFile), so that a reader never sees
// half a file; one that is not a regular file is left alone, and a file that cannot be
// written is skipped.
void store_wisdom() {
    if (!wisdom_file_usable) return;
    writeWholeFile(kWisdomFile, [](std::ostream& out) {
        fftw_export_wisdom([](char c, void* stream) { static_cast<std::ostream*>(stream)->put(c); },
                           &out);
    });
}

// FFTW's data for one plan, measured on plans of up to 2 x 2000003 values: at
// most about 100 bytes per point of the two axes while it is planned and while
// it executes (prime lengths; powers of two take far less), and a few hundred
// KiB whatever the size.
constexpr std::uint64_t kPlanBytesPerAxisPoint = 128;
constexpr std::uint64_t kPlanBytes = 512 * 1024;

void warn_alignment(const char* role, const void* p) {
    std::cerr << "Warning - FFT: " << role << " array at " << p
              << " is not aligned like the arrays the plan was made for; transforming "
                 "through an aligned copy"
              << std::endl;
}

}  // namespace

SliceFft::SliceFft(int ny, int nx)
    : ny_(ny), nx_(nx), count_(0), scratch_in_(nullptr), scratch_out_(nullptr), plan_(nullptr) {
    prepare_planner(ny, nx);
    const std::string size = std::to_string(ny) + " x " + std::to_string(nx);
    if (ny < 1 || nx < 1) fail("no plan can be made for a transform of " + size + " values");
    count_ = static_cast<std::size_t>(ny) * static_cast<std::size_t>(nx);
    scratch_in_ = fftw_alloc_complex(count_);
    scratch_out_ = fftw_alloc_complex(count_);
    if (scratch_in_ == nullptr || scratch_out_ == nullptr) {
        // As any other allocation of the run that fails.
        fftw_free(scratch_in_);
        fftw_free(scratch_out_);
        throw std::bad_alloc();
    }
    plan_ = fftw_plan_dft_2d(ny, nx, scratch_in_, scratch_out_, FFTW_FORWARD, kPlannerFlags);
    if (plan_ == nullptr) fail("no plan can be made for a transform of " + size + " values");
    store_wisdom();
}

std::uint64_t SliceFft::memory_bytes(int ny, int nx) {
    const std::uint64_t rows = static_cast<std::uint64_t>(std::max(ny, 0));
    const std::uint64_t columns = static_cast<std::uint64_t>(std::max(nx, 0));
    return 2 * rows * columns * sizeof(fftw_complex) + (rows + columns) * kPlanBytesPerAxisPoint +
           kPlanBytes;
}

SliceFft::~SliceFft() {
    if (plan_ != nullptr) fftw_destroy_plan(plan_);
    fftw_free(scratch_in_);
    fftw_free(scratch_out_);
}

void SliceFft::fft(const cpx* in, cpx* out) {
    if (static_cast<const void*>(in) == static_cast<const void*>(out)) {
        fail("the out-of-place transform of " + std::to_string(ny_) + " x " + std::to_string(nx_) +
             " values was called in place");
    }
    // FFTW only reads the input of an out-of-place plan made with FFTW_PRESERVE_INPUT.
    auto* fin = reinterpret_cast<fftw_complex*>(const_cast<cpx*>(in));
    auto* fout = reinterpret_cast<fftw_complex*>(out);
    const bool in_ok = fftw_alignment_of(reinterpret_cast<double*>(fin)) ==
                       fftw_alignment_of(reinterpret_cast<double*>(scratch_in_));
    const bool out_ok = fftw_alignment_of(reinterpret_cast<double*>(fout)) ==
                        fftw_alignment_of(reinterpret_cast<double*>(scratch_out_));
    if (!in_ok && !warned_input_) {
        warn_alignment("input", in);
        warned_input_ = true;
    }
    if (!out_ok && !warned_output_) {
        warn_alignment("output", out);
        warned_output_ = true;
    }
    const std::size_t bytes = count_ * sizeof(fftw_complex);
    if (!in_ok) {
        std::memcpy(scratch_in_, in, bytes);
        fin = scratch_in_;
    }
    fftw_execute_dft(plan_, fin, out_ok ? fout : scratch_out_);
    if (!out_ok) std::memcpy(static_cast<void*>(out), scratch_out_, bytes);
}
