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

// Whether wisdom3.txt may be read and rewritten: it is absent, or a regular file that
// was not left alone.
bool wisdom_file_usable = true;

// The checked wisdom, kept until it is imported.
std::string checked_wisdom;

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

// The threads of this process, from /proc/self/status; 0 when it cannot be read
// (no /proc), where the caller's word that it has one thread stands.
int thread_count() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    int threads = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "Threads: %d", &threads) == 1) break;
    }
    std::fclose(status);
    return threads;
}

// The content of the file open on fd, read to its end; false on a read error.
bool read_all(int fd, std::string& text) {
    char chunk[8192];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

// Imports wisdom in a child process, which ends with status 0 when FFTW takes it and
// by a signal when FFTW fails on it (FFTW aborts). The child does nothing else: no
// output, no core file, no exit handlers, no exception. The status of waitpid, or -1 when no
// child could be made or waited for.
int import_in_child(const std::string& wisdom) {
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        const struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        prctl(PR_SET_DUMPABLE, 0);
        // Into a planner set up as the run's is when it imports the wisdom. (The
        // parent sets up its own only then: what is registered before it plans
        // shapes the wisdom it writes.)
        start_planner();
        fftw_import_wisdom_from_string(wisdom.c_str());
        _exit(0);
    }
    if (child < 0) return -1;
    int status = 0;
    pid_t waited = -1;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == child ? status : -1;
}

// import_in_child with SIGCHLD at its default action while the child lives: where it
// is ignored (as some job wrappers leave it), the system reaps the child itself and
// its status is lost.
int import_in_waited_child(const std::string& wisdom) {
    struct sigaction waited, before;
    std::memset(&waited, 0, sizeof waited);
    waited.sa_handler = SIG_DFL;
    sigemptyset(&waited.sa_mask);
    if (sigaction(SIGCHLD, &waited, &before) != 0) return -1;
    const int status = import_in_child(wisdom);
    sigaction(SIGCHLD, &before, nullptr);
    return status;
}

// The largest wisdom file that is read: far more than the wisdom of every grid a
// user could plan for (about 100 bytes per plan entry).
constexpr off_t kWisdomFileLimit = 1 << 20;

}  // namespace

void leave_wisdom_file_alone(const std::string& what) {
    if (!wisdom_file_usable) return;
    wisdom_file_usable = false;
    checked_wisdom.clear();
    warn_wisdom(what, "leaving it as it is");
}

void check_wisdom_file() {
    static bool checked = false;
    if (checked || !wisdom_file_usable) return;
    checked = true;
    struct stat info;
    const int fd = open(kWisdomFile, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const bool examined = fd >= 0 ? fstat(fd, &info) == 0 : stat(kWisdomFile, &info) == 0;
    if (examined && !S_ISREG(info.st_mode)) {
        if (fd >= 0) close(fd);
        leave_wisdom_file_alone(std::string("is ") + kind_of(info.st_mode) +
                                ", not a regular file");
        return;
    }
    if (fd < 0) {
        // Missing, it is written anew; there but not readable, it is left alone.
        if (errno != ENOENT) leave_wisdom_file_alone("could not be checked");
        return;
    }
    if (info.st_size > kWisdomFileLimit) {
        close(fd);
        leave_wisdom_file_alone(
            "is larger than 1 MiB, far more than any wisdom this program "
            "writes");
        return;
    }
    std::string wisdom;
    const bool read = read_all(fd, wisdom);
    close(fd);
    // A fork copies only the thread that calls it: with other threads, a lock one of
    // them holds would stay locked in the child.
    const int status = read && thread_count() <= 1 ? import_in_waited_child(wisdom) : -1;
    if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        checked_wisdom = std::move(wisdom);
        return;
    }
    const bool failed_on_it =
        status >= 0 && WIFSIGNALED(status) &&
        (WTERMSIG(status) == SIGABRT || WTERMSIG(status) == SIGSEGV || WTERMSIG(status) == SIGBUS ||
         WTERMSIG(status) == SIGILL || WTERMSIG(status) == SIGFPE);
    if (failed_on_it) {
        // Planned afresh, the run rewrites the file with its own wisdom.
        warn_wisdom("holds wisdom that FFTW fails on", "replacing it");
    } else {
        leave_wisdom_file_alone("could not be checked");
    }
}

namespace {

// Once per process, before the first plan: FFTW's threads layer and the checked
// wisdom of earlier runs.
void prepare_planner() {
    static const bool ready = [] {
        start_planner();
        check_wisdom_file();
        if (!checked_wisdom.empty()) {
            fftw_import_wisdom_from_string(checked_wisdom.c_str());
            std::string().swap(checked_wisdom);
        }
        return true;
    }();
    (void)ready;
}

// Rewrites the wisdom file whole (see writeWholeFile), so that a reader never sees
// half a file; one that is not a regular file is left alone. A file that cannot be
// written (read-only for the user, a file size limit) is named once, on standard
// error, and not tried again: the run goes on with the wisdom it has.
void store_wisdom() {
    static bool unwritable = false;
    if (!wisdom_file_usable || unwritable) return;
    unwritable = !writeWholeFile(kWisdomFile, [](std::ostream& out) {
        fftw_export_wisdom([](char c, void* stream) { static_cast<std::ostream*>(stream)->put(c); },
                           &out);
    });
    if (unwritable) {
        std::cerr << "Warning - FFT: " << kWisdomFile
                  << " could not be written: the wisdom of this run is not kept" << std::endl;
    }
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
    prepare_planner();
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
