// Helpers of the driver tests: scratch directories, files and runs of the real
// tarsol binary.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/other_user.h"

namespace tarsol_test {

// A fresh directory under parent (the system's temporary directory unless given),
// removed with its content when the object goes.
class TempDir {
  public:
    explicit TempDir(const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        std::string tmpl = (parent / "tarsol-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) std::abort();
        path_ = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Working directory set to dir for the lifetime of the object.
class ScopedChdir {
  public:
    explicit ScopedChdir(const std::string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedChdir() { std::filesystem::current_path(old_); }

  private:
    std::filesystem::path old_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool fileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

// The names in dir (not its subdirectories' content).
inline std::set<std::string> directoryEntries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

struct RunResult {
    int status;
    std::string out;
    std::string err;
    // Peak resident memory of the run (ru_maxrss), in KiB. It includes what the
    // forked child held before exec: the test process's anonymous memory.
    long peakKiB;
};

// A limit set on a run: the resource (RLIMIT_AS for the address space, RLIMIT_DATA
// for the data segment) at bytes; none when bytes is 0.
struct MemoryLimit {
    rlim_t bytes = 0;
    int resource = RLIMIT_AS;
};

// Runs the tarsol binary with args in the working directory workDir; stdout and
// stderr are captured through files in captureDir. argv[0] is `program`; a limit
// caps the process's address space or data segment (under AddressSanitizer, whose
// shadow memory needs both whole: the size of any one allocation). inChild, when
// given, runs in the child just before the binary starts (to close a descriptor,
// say); an exit status of 125 tells that it failed. binary is the file run (a copy
// of the binary, say).
inline RunResult runTarsolIn(const std::string& workDir, const std::string& captureDir,
                             const std::vector<std::string>& args,
                             const std::string& program = TARSOL_BINARY, MemoryLimit limit = {},
                             const std::function<void()>& inChild = {},
                             const std::string& binary = TARSOL_BINARY) {
    const std::string outPath = captureDir + "/.stdout";
    const std::string errPath = captureDir + "/.stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(workDir.c_str()) != 0) _exit(120);
        const int fo = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int fe = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fo < 0 || fe < 0) _exit(121);
        if (limit.bytes != 0) {
#if defined(__SANITIZE_ADDRESS__)
            // AddressSanitizer reserves its shadow memory at start-up, so the address
            // space cannot be capped; its allocator refuses larger blocks instead.
            const char* old = getenv("ASAN_OPTIONS");
            const std::string options = std::string(old != nullptr ? old : "") +
                                        ":allocator_may_return_null=1:max_allocation_size_mb=" +
                                        std::to_string(limit.bytes >> 20);
            setenv("ASAN_OPTIONS", options.c_str(), 1);
#else
            const struct rlimit lim = {limit.bytes, limit.bytes};
            if (setrlimit(limit.resource, &lim) != 0) _exit(123);
#endif
        }
        dup2(fo, 1);
        dup2(fe, 2);
        close(fo);
        close(fe);
        if (inChild) inChild();
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(122);
    }
    int wstatus = 0;
    struct rusage usage = {};
    wait4(pid, &wstatus, 0, &usage);
    RunResult r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.peakKiB = usage.ru_maxrss;
    r.out = readFile(outPath);
    r.err = readFile(errPath);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's one-time note that it cannot follow the fibers of the
    // device layer's kernel threads is not the program's output.
    static const std::regex fiberNote(
        "==[0-9]+==WARNING: ASan doesn't fully support makecontext/swapcontext functions and may "
        "produce false positives in some cases!\n");
    r.err = std::regex_replace(r.err, fiberNote, "");
#endif
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return r;
}

// Runs the tarsol binary as runTarsolIn does, as user (which must be available)
// with `threads` OpenMP threads and under a limit of one process for that user
// (ulimit -u 1), so that the run can start neither a child process nor a thread.
inline RunResult runTarsolWithOneProcess(const OtherUser& user, const std::string& workDir,
                                         const std::string& captureDir,
                                         const std::vector<std::string>& args,
                                         const char* threads) {
    const auto oneProcess = [&user, threads] {
        const struct rlimit one = {1, 1};
        if (!user.become() || setrlimit(RLIMIT_NPROC, &one) != 0) _exit(125);
        setenv("OMP_NUM_THREADS", threads, 1);
#if defined(__SANITIZE_ADDRESS__)
        // The leak checker needs a process of its own at exit, which the limit forbids.
        const char* old = getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(old ? old : "") + ":detect_leaks=0").c_str(), 1);
#endif
    };
    return runTarsolIn(workDir, captureDir, args, TARSOL_BINARY, {}, oneProcess, user.program());
}

// Runs the tarsol binary with args in dir, which also receives the captured output.
inline RunResult runTarsol(const std::string& dir, const std::vector<std::string>& args,
                           const std::string& program = TARSOL_BINARY, MemoryLimit limit = {},
                           const std::function<void()>& inChild = {}) {
    return runTarsolIn(dir, dir, args, program, limit, inChild);
}

// Gives the calling process, a child about to start the program, a mount namespace
// of its own in which /proc is an empty file system: the program then finds no
// /proc/self/fd. Without the right to make one, it first takes a user namespace in
// which it is root. False when the system allows neither.
inline bool hideProc() {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWNS) != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        const auto put = [](const char* file, const std::string& text) {
            const int fd = open(file, O_WRONLY);
            const bool ok =
                fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            if (fd >= 0) close(fd);
            return ok;
        };
        if (!put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return false;
        }
    }
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tarsol-no-proc", "/proc", "tmpfs", 0, "size=16k") == 0;
}

// Why hideProc() cannot work here, or "" when it can.
inline std::string procCannotBeHidden() {
    static const std::string reason = [] {
        const pid_t pid = fork();
        if (pid == 0) _exit(hideProc() && access("/proc/self", F_OK) != 0 ? 0 : 1);
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0
                   ? std::string()
                   : std::string("no mount namespace with /proc hidden can be made here");
    }();
    return reason;
}

// One start of the binary, as a shell starts it: the signals that end a process at
// their default action, none blocked, no core file. Standard output goes to
// stdoutFd when that is given, else to a file in captureDir; standard error likewise
// (stderrFd).
struct Launch {
    std::string dir;
    std::string captureDir;
    std::vector<std::string> args;
    int stdoutFd = -1;
    rlim_t fileSizeLimit = 0;         // RLIMIT_FSIZE in bytes, 0 for none
    std::string shell = {};           // when given, /bin/sh runs it first, then becomes the binary
    int fd3 = -1;                     // becomes descriptor 3 when given
    const OtherUser* user = nullptr;  // runs as this user when given
    bool traced = false;              // stops for its tracer (the test) at exec
    int stdinFd = -1;                 // becomes standard input when given
    std::vector<int> closed = {};     // descriptors closed when the binary starts (>&-)
    bool withoutProc = false;         // runs where /proc is empty (hideProc)
    int stderrFd = -1;                // standard error when given
};

// Starts l; the process is the caller's child.
inline pid_t start(const Launch& l) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(l.dir.c_str()) != 0) _exit(120);
        for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                              SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR, SIGIO}) {
            signal(sig, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        const int out = l.stdoutFd >= 0 ? l.stdoutFd
                                        : open((l.captureDir + "/.stdout").c_str(),
                                               O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = l.stderrFd >= 0 ? l.stderrFd
                                        : open((l.captureDir + "/.stderr").c_str(),
                                               O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(121);
        if (l.fileSizeLimit != 0) {
            // A write past the limit then fails as on a full disk.
            signal(SIGXFSZ, SIG_IGN);
            const struct rlimit lim = {l.fileSizeLimit, l.fileSizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(123);
        }
        if (l.withoutProc && !hideProc()) _exit(126);
        if (l.user != nullptr && !l.user->become()) _exit(124);
        if (l.stdinFd >= 0) dup2(l.stdinFd, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (l.fd3 >= 0) dup2(l.fd3, 3);
        for (const int fd : l.closed) close(fd);
#if defined(__SANITIZE_ADDRESS__)
        if (l.traced) {
            // The leak checker traces the process at its exit, which a process that is
            // traced already cannot be.
            const char* old = getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", (std::string(old ? old : "") + ":detect_leaks=0").c_str(), 1);
        }
#endif
        if (l.traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
        const std::string binary = l.user != nullptr ? l.user->program() : TARSOL_BINARY;
        std::vector<std::string> words = {TARSOL_BINARY};
        if (!l.shell.empty()) words = {"sh", "-c", l.shell + "; exec \"$0\" \"$@\"", binary};
        words.insert(words.end(), l.args.begin(), l.args.end());
        std::vector<char*> argv;
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        execv(l.shell.empty() ? binary.c_str() : "/bin/sh", argv.data());
        _exit(122);
    }
    return pid;
}

// The exit status of a started run (128 + signal when a signal ended it), or -1 when
// it has not ended within the time limit; it is then killed.
inline int finish(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int wstatus = 0;
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Runs l to its end within the time limit; what it printed is in captureDir.
inline int runWithin(const Launch& l) {
    return finish(start(l));
}

// Replaces every "done. <milliseconds>ms" by "done. <T>ms".
inline std::string maskTimes(const std::string& text) {
    static const std::regex ms("done\\. [-+0-9.eE]+ms");
    return std::regex_replace(text, ms, "done. <T>ms");
}

// Splits text at "\n"; a final line end gives no extra empty element.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            result.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) result.push_back(cur);
    return result;
}

// A configuration file of the grid nx x ny x nz with 1 um cells (unit um),
// followed by the given layer and wave blocks.
inline std::string gridConfig(int nx, int ny, int nz, const std::string& blocks,
                              const std::string& extraGlobal = "") {
    std::ostringstream c;
    c << "[global]\nmethod = vwpm\nscale = um\n"
      << "x = " << nx << "\ny = " << ny << "\nz = " << nz << "\n"
      << "nx = " << nx << "\nny = " << ny << "\nnz = " << nz << "\n"
      << extraGlobal << "[/global]\n"
      << blocks;
    return c.str();
}

// A plane wave of amplitude 1 at normal incidence, wavelength 0.5 um.
inline std::string planeWave() {
    return "[wave]\nshape = plane\namp = 1\nlambda = 0.5\n[/wave]\n";
}

// A homogeneous layer of the given thickness (um) and index.
inline std::string homogLayer(int z, const std::string& n) {
    return "[layer]\ntype = homog\nz = " + std::to_string(z) + "\nn = " + n + "\n[/layer]\n";
}

}  // namespace tarsol_test
