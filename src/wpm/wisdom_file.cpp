// The wisdom file: FFTW's planning wisdom kept between runs in wisdom3.txt, checked
// before it is used and rewritten after every plan.
#include "wpm/wisdom_file.h"

#include <errno.h>
#include <fcntl.h>
#include <fftw3.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "files/whole_file.h"
#include "wpm/slice_fft.h"

namespace {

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

void import_wisdom_file() {
    static const bool imported = [] {
        check_wisdom_file();
        if (!checked_wisdom.empty()) {
            fftw_import_wisdom_from_string(checked_wisdom.c_str());
            std::string().swap(checked_wisdom);
        }
        return true;
    }();
    (void)imported;
}

void store_wisdom_file() {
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
