// The tarsol binary end to end where its files meet other processes and the limits
// of the system: two runs in one directory, a run ended while it writes (by any
// signal that ends a process), a console pipe closed early, a file that cannot be
// written in full (also at the shell's file size limit), special files, pipes,
// terminals and descriptors under the names of the result and wisdom files,
// directories where no file may be made, and names at the length limit. Every run
// that could hang has a time limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/other_user.h"
#include "test_util.h"

using namespace tarsol_test;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> INPUT_FILES = {"N_sys.csv", "EX_inp.csv", "EY_inp.csv",
                                              "EZ_inp.csv"};
const std::vector<std::string> GPU_FILES = {"EX_gpu.csv", "EY_gpu.csv", "EZ_gpu.csv",
                                            "EFlux_gpu.csv", "EFlux_gpu_Z.csv"};
const std::vector<std::string> CPU_FILES = {"EX_cpu.csv", "EY_cpu.csv", "EZ_cpu.csv",
                                            "EFlux_cpu.csv", "EFlux_cpu_Z.csv"};
const std::string HEADER =
    "cfile;kernel_id;block_size;nz;ny;nx;kernel_time;cpu_time;err-max;"
    "speed-up";

using Args = std::vector<std::string>;

Args operator+(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::set<std::string> namesOf(const std::vector<std::string>& files,
                              std::initializer_list<std::string> more) {
    std::set<std::string> names(files.begin(), files.end());
    names.insert(more);
    return names;
}

// A homogeneous block of index n over the whole nx x ny x nz grid and a plane wave.
std::string blockConfig(int nx, int ny, int nz, const std::string& n) {
    return gridConfig(nx, ny, nz, homogLayer(nz, n) + planeWave());
}

// One start of the binary, as a shell starts it: the signals that end a process at
// their default action, none blocked, no core file. Standard output goes to
// stdoutFd when that is given, else like standard error to a file in captureDir.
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
};

const std::vector<int> ENDING_SIGNALS = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1, SIGUSR2,
                                         SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGKILL};

pid_t start(const Launch& l) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(l.dir.c_str()) != 0) _exit(120);
        signal(SIGPIPE, SIG_DFL);
        for (const int sig : ENDING_SIGNALS) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        const int out = l.stdoutFd >= 0 ? l.stdoutFd
                                        : open((l.captureDir + "/.stdout").c_str(),
                                               O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err =
            open((l.captureDir + "/.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(121);
        if (l.fileSizeLimit != 0) {
            // A write past the limit then fails as on a full disk.
            signal(SIGXFSZ, SIG_IGN);
            const struct rlimit lim = {l.fileSizeLimit, l.fileSizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(123);
        }
        if (l.user != nullptr && !l.user->become()) _exit(124);
        dup2(out, 1);
        dup2(err, 2);
        if (l.fd3 >= 0) dup2(l.fd3, 3);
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
int finish(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(60)) {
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
int runWithin(const Launch& l) {
    return finish(start(l));
}

// The files of a single undisturbed run of cfg with args, by name.
std::map<std::string, std::string> reference(const std::string& cfg,
                                             const std::vector<std::string>& args,
                                             const std::vector<std::string>& files,
                                             const std::string& wisdomTo = "") {
    TempDir ref;
    writeFile(ref.file("c.cfg"), cfg);
    std::vector<std::string> all = {"-i", "c.cfg"};
    all.insert(all.end(), args.begin(), args.end());
    EXPECT_EQ(runTarsol(ref.path(), all).status, 0);
    std::map<std::string, std::string> content;
    for (const std::string& f : files) content[f] = readFile(ref.file(f));
    if (!wisdomTo.empty()) fs::copy_file(ref.file("wisdom3.txt"), wisdomTo);
    return content;
}

// Two runs with different grids that start together in one directory, in rounds:
// every result file afterwards is the whole file of one of the two runs, and no
// temporary file is left.
TEST(SharedFiles, TwoRunsInOneDirectoryLeaveWholeFilesOfEither) {
    const std::vector<std::string> args = {"-q", "-l", "-1"};
    const std::string a = blockConfig(24, 24, 40, "1.5");
    const std::string b = blockConfig(24, 32, 40, "1.25");
    const std::map<std::string, std::string> refA = reference(a, args, INPUT_FILES);
    const std::map<std::string, std::string> refB = reference(b, args, INPUT_FILES);
    TempDir dir, capA, capB;
    writeFile(dir.file("a.cfg"), a);
    writeFile(dir.file("b.cfg"), b);
    for (int round = 0; round < 5; ++round) {
        const pid_t pa = start({dir.path(), capA.path(), Args{"-i", "a.cfg"} + args});
        const pid_t pb = start({dir.path(), capB.path(), Args{"-i", "b.cfg"} + args});
        ASSERT_EQ(finish(pa), 0) << "round " << round;
        ASSERT_EQ(finish(pb), 0) << "round " << round;
        for (const std::string& f : INPUT_FILES) {
            const std::string got = readFile(dir.file(f));
            EXPECT_TRUE(got == refA.at(f) || got == refB.at(f))
                << f << " in round " << round << " is neither run's (" << got.size() << " bytes)";
        }
        EXPECT_EQ(directoryEntries(dir.path()), namesOf(INPUT_FILES, {"a.cfg", "b.cfg"}));
    }
}

// Starts a run of cfg with args in a directory of its own, traced, and sends it sig
// when it is about to write the content of its first file (the first write(2) to a
// descriptor other than the console's): the run ends by the signal, leaves no
// temporary file, and every file there is whole (as in ref). The reason when the
// run cannot be traced here, else "".
std::string interruptWhileWriting(const std::string& cfg, const Args& args,
                                  const std::map<std::string, std::string>& ref, int sig) {
    TempDir dir, cap;
    writeFile(dir.file("c.cfg"), cfg);
    Launch l{dir.path(), cap.path(), Args{"-i", "c.cfg"} + args};
    l.traced = true;
    const pid_t pid = start(l);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (!WIFSTOPPED(wstatus) ||
        ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return "the run cannot be traced here";
    }
    // From one stop to the next; a signal that stopped it is passed on.
    long pass = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, pass) != 0) break;
        pass = 0;
        if (waitpid(pid, &wstatus, 0) != pid || !WIFSTOPPED(wstatus)) break;
        if (WSTOPSIG(wstatus) != (SIGTRAP | 0x80)) {
            pass = WSTOPSIG(wstatus);
            continue;
        }
        struct __ptrace_syscall_info info;
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return "no system call information from the tracer here";
        }
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_write &&
            info.entry.args[0] > 2) {
            // Pending from here on, the signal is taken before the run goes on.
            kill(pid, sig);
            ptrace(PTRACE_DETACH, pid, nullptr, 0);
            break;
        }
    }
    EXPECT_EQ(finish(pid), 128 + sig);
    EXPECT_GT(directoryEntries(dir.path()).size(), 0u);
    for (const std::string& name : directoryEntries(dir.path())) {
        if (name == "c.cfg") continue;
        EXPECT_TRUE(ref.count(name)) << "left behind: " << name;
        if (ref.count(name)) {
            EXPECT_EQ(readFile(dir.file(name)), ref.at(name)) << name << " is not whole";
        }
    }
    return "";
}

// A run ended by SIGINT while it writes a large cross-section leaves no part of a
// file: what is there is whole, and the temporary file is gone.
TEST(SharedFiles, RunEndedWhileWritingLeavesNoPartOfAFile) {
    const std::string cfg = blockConfig(128, 128, 64, "1.5");
    const std::vector<std::string> args = {"-q", "-l", "-1"};
    const std::string untraceable =
        interruptWhileWriting(cfg, args, reference(cfg, args, INPUT_FILES), SIGINT);
    if (!untraceable.empty()) GTEST_SKIP() << untraceable;
}

// With its console gone (standard output a pipe whose reader has closed, as in
// `tarsol ... | head -1`), a run still writes every file, whole, and ends normally.
TEST(SharedFiles, ClosedConsolePipeDoesNotStopTheFiles) {
    const std::string cfg = blockConfig(12, 12, 8, "1.5");
    const std::vector<std::string> files = INPUT_FILES + GPU_FILES + CPU_FILES;
    const std::vector<std::string> args = {"-p", "-g", "-c", "-l", "-1", "-r", "t.csv"};
    TempDir dir, cap;
    // The same plans as the reference run, so that the CPU fields match bit for bit.
    const std::map<std::string, std::string> ref =
        reference(cfg, args, files, dir.file("wisdom3.txt"));
    writeFile(dir.file("c.cfg"), cfg);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);  // nobody will read
    const int status = runWithin({dir.path(), cap.path(), Args{"-i", "c.cfg"} + args, fds[1]});
    close(fds[1]);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(cap.file(".stderr")), "");
    for (const std::string& f : files) EXPECT_EQ(readFile(dir.file(f)), ref.at(f)) << f;
    const std::vector<std::string> table = lines(readFile(dir.file("t.csv")));
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[0], HEADER);
    EXPECT_EQ(directoryEntries(dir.path()), namesOf(files, {"c.cfg", "t.csv", "wisdom3.txt"}));
}

// The files that standard error reports as not written; every line of it must be
// such a report.
std::set<std::string> reportedFiles(const std::string& err) {
    std::set<std::string> reported;
    const std::regex report("\x1b\\[31mError - could not write file (.*)\x1b\\[0m");
    for (const std::string& l : lines(err)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(l, m, report)) << l;
        reported.insert(m[1]);
    }
    return reported;
}

// Files that outgrow the space they may take (here a file size limit; a full disk
// alike) are reported, and what stood under their names before stays as it was;
// no temporary file is left and every other file is whole.
TEST(SharedFiles, FileThatCannotBeWrittenInFullKeepsTheOldOne) {
    const std::string cfg = blockConfig(16, 16, 8, "1.5");
    const std::vector<std::string> files = INPUT_FILES + CPU_FILES;
    const std::vector<std::string> args = {"-q", "-p", "-l", "-1"};
    TempDir dir, cap;
    const std::map<std::string, std::string> ref =
        reference(cfg, args, files, dir.file("wisdom3.txt"));
    writeFile(dir.file("c.cfg"), cfg);
    const std::string old = "the file of an earlier run\n";
    writeFile(dir.file("N_sys.csv"), old);
    writeFile(dir.file("EX_cpu.csv"), old);
    const int status = runWithin({dir.path(), cap.path(), Args{"-i", "c.cfg"} + args, -1, 4096});
    EXPECT_EQ(status, 255);
    const std::set<std::string> reported = reportedFiles(readFile(cap.file(".stderr")));
    EXPECT_TRUE(reported.count("N_sys.csv"));
    EXPECT_FALSE(reported.count("EFlux_cpu_Z.csv"));
    std::set<std::string> present = {"c.cfg", "wisdom3.txt"};
    for (const std::string& f : files) {
        if (reported.count(f) == 0) {
            EXPECT_EQ(readFile(dir.file(f)), ref.at(f)) << f;
            present.insert(f);
        } else if (f == "N_sys.csv" || f == "EX_cpu.csv") {
            EXPECT_EQ(readFile(dir.file(f)), old) << f;
            present.insert(f);
        }
    }
    EXPECT_EQ(directoryEntries(dir.path()), present);
}

// Special files under result names: a FIFO that nobody reads is reported, not
// waited for; a link to /dev/null is written through and stays a link.
TEST(SharedFiles, SpecialFilesUnderResultNames) {
    struct Case {
        std::string name;
        std::string file;
        bool fifo;  // else a link to /dev/null
        int status;
    };
    const std::vector<Case> cases = {
        {"FIFO as a cross-section", "N_sys.csv", true, 255},
        {"FIFO as the flux profile", "EFlux_cpu_Z.csv", true, 255},
        {"FIFO as the results table", "t.csv", true, 255},
        {"link to /dev/null as a cross-section", "EX_inp.csv", false, 0},
        {"link to /dev/null as the results table", "t.csv", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, cap;
        writeFile(dir.file("c.cfg"), blockConfig(4, 4, 3, "1.5"));
        if (c.fifo) {
            ASSERT_EQ(mkfifo(dir.file(c.file).c_str(), 0644), 0);
        } else {
            fs::create_symlink("/dev/null", dir.file(c.file));
        }
        const int status =
            runWithin({dir.path(), cap.path(), {"-q", "-i", "c.cfg", "-p", "-r", "t.csv"}});
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(
            readFile(cap.file(".stderr")),
            c.status == 0 ? "" : "\x1b[31mError - could not write file " + c.file + "\x1b[0m\n");
        EXPECT_EQ(c.fifo ? fs::is_fifo(dir.file(c.file)) : fs::is_symlink(dir.file(c.file)), true);
        EXPECT_EQ(directoryEntries(dir.path()),
                  namesOf(INPUT_FILES + CPU_FILES, {"c.cfg", "t.csv", "wisdom3.txt"}));
    }
}

// A wisdom file that is no regular file is neither read (FFTW would wait for a writer
// or read forever) nor replaced: the run plans without it, says so once on standard
// error and ends normally.
TEST(SharedFiles, WisdomThatIsNoRegularFile) {
    struct Case {
        std::string name;
        std::string kind;  // as the note names it
        std::function<void(const std::string&)> make;
    };
    const std::vector<Case> cases = {
        {"FIFO", "a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
        {"link to /dev/zero", "a character device",
         [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
        {"link to a FIFO", "a FIFO",
         [](const std::string& p) {
             ASSERT_EQ(mkfifo((p + ".fifo").c_str(), 0644), 0);
             fs::create_symlink(fs::path(p).filename().string() + ".fifo", p);
         }},
        {"directory", "a directory", [](const std::string& p) { fs::create_directory(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, cap;
        writeFile(dir.file("c.cfg"), blockConfig(6, 6, 4, "1.5"));
        const std::string wisdom = dir.file("wisdom3.txt");
        c.make(wisdom);
        const fs::file_status before = fs::symlink_status(wisdom);
        const std::set<std::string> made = directoryEntries(dir.path());
        const int status = runWithin({dir.path(), cap.path(), {"-q", "-i", "c.cfg", "-p"}});
        EXPECT_EQ(status, 0);
        EXPECT_EQ(readFile(cap.file(".stderr")),
                  "Warning - FFT: wisdom3.txt is " + c.kind +
                      ", not a regular file: planning without its wisdom and leaving it as it "
                      "is\n");
        EXPECT_EQ(fs::symlink_status(wisdom).type(), before.type());
        std::set<std::string> expected = namesOf(INPUT_FILES + CPU_FILES, {});
        expected.insert(made.begin(), made.end());
        EXPECT_EQ(directoryEntries(dir.path()), expected);
    }
}

// A wisdom file that cannot be rewritten (read-only for the user who runs, or longer
// than a file size limit allows) does not fail the run: it is named once on standard
// error, also when quiet, however many plans the run makes, and stays as it was; the
// result files are written.
TEST(SharedFiles, WisdomThatCannotBeRewritten) {
    const OtherUser user(Who::Unprivileged, TARSOL_BINARY);
    const std::string cfg = blockConfig(6, 6, 4, "1.5");
    const std::vector<std::string> files = INPUT_FILES + CPU_FILES;
    const rlim_t limit = 1024;
    // The wisdom of this run's grid and of two larger ones, more than the limit.
    TempDir ref;
    const std::map<std::string, std::string> expected =
        reference(cfg, {"-q", "-p"}, files, ref.file("wisdom3.txt"));
    for (const std::string& more : {blockConfig(30, 26, 4, "1.5"), blockConfig(25, 27, 4, "1.5")}) {
        writeFile(ref.file("c.cfg"), more);
        ASSERT_EQ(runTarsol(ref.path(), {"-q", "-i", "c.cfg", "-p"}).status, 0);
    }
    const std::string wisdom = readFile(ref.file("wisdom3.txt"));
    ASSERT_GT(wisdom.size(), limit);
    for (const auto& [name, text] : expected) ASSERT_LT(text.size(), limit) << name;

    struct Case {
        std::string name;
        bool readOnly;     // the file is read-only, for a user whom that binds
        rlim_t sizeLimit;  // RLIMIT_FSIZE, 0 for none
    };
    const std::vector<Case> cases = {{"file size limit", false, limit},
                                     {"read-only for the user", true, 0}};
    for (const Case& c : cases) {
        if (c.readOnly && !user.unavailable().empty()) {
            GTEST_SKIP() << c.name << ": " << user.unavailable();
        }
        for (const Args& quiet : {Args{"-q"}, Args{}}) {
            SCOPED_TRACE(c.name + (quiet.empty() ? ", loud" : ", quiet"));
            TempDir dir(c.readOnly ? user.scratch() : fs::temp_directory_path().string()), cap;
            fs::permissions(dir.path(), fs::perms::all);
            writeFile(dir.file("c.cfg"), cfg);
            writeFile(dir.file("wisdom3.txt"), wisdom);
            if (c.readOnly) {
                fs::permissions(dir.file("wisdom3.txt"), fs::perms::owner_read |
                                                             fs::perms::group_read |
                                                             fs::perms::others_read);
            }
            Launch l{dir.path(), cap.path(), quiet + Args{"-i", "c.cfg", "-p"}};
            l.fileSizeLimit = c.sizeLimit;
            if (c.readOnly) l.user = &user;
            EXPECT_EQ(runWithin(l), 0);
            EXPECT_EQ(readFile(cap.file(".stderr")),
                      "Warning - FFT: wisdom3.txt could not be written: the wisdom of this run is "
                      "not kept\n");
            if (!quiet.empty()) {
                EXPECT_EQ(readFile(cap.file(".stdout")), "");
            }
            EXPECT_EQ(readFile(dir.file("wisdom3.txt")), wisdom);
            for (const std::string& f : files)
                EXPECT_EQ(readFile(dir.file(f)), expected.at(f)) << f;
            EXPECT_EQ(directoryEntries(dir.path()), namesOf(files, {"c.cfg", "wisdom3.txt"}));
        }
    }
}

// Everything that can be read from fd until every writer has closed it.
std::string drain(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    return text;
}

// text as a regular expression that matches only itself.
std::string literal(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// A results line of the CPU run of blockConfig(nx, ny, nz, ...) in c.cfg.
std::string cpuLine(int nx, int ny, int nz) {
    return "c\\.cfg;0;16;" + std::to_string(nz) + ";" + std::to_string(ny) + ";" +
           std::to_string(nx) + ";[-+.e0-9]+;-1;-1;-[-+.e0-9]+\n";
}

// Whether every entry of dir is one of the names a run may leave (so no temporary
// file is among them).
void expectOnlyNames(const std::string& dir, const std::set<std::string>& allowed) {
    for (const std::string& name : directoryEntries(dir)) {
        EXPECT_TRUE(allowed.count(name)) << "left behind: " << name;
    }
}

enum Way { STDOUT, FD3, FIFO, TERMINAL };

// A name that leads to a way out of the run, and the text that arrives there.
struct WayCase {
    std::string name;
    Way way;
    Args args;             // after -q -i c.cfg; "<way>" stands for the terminal's name
    std::string link;      // a name made a link to the way's own name, if any
    std::string expected;  // regular expression
};

// A run of cfg in a fresh directory with the case's arguments: the way gets exactly
// the expected text, the run ends normally and leaves no temporary file. Skips
// where the way is a terminal and there is no pseudo-terminal.
void expectTextTaken(const std::string& cfg, const WayCase& c) {
    SCOPED_TRACE(c.name);
    TempDir dir, cap;
    writeFile(dir.file("c.cfg"), cfg);
    int fds[2] = {-1, -1};
    std::string wayName;
    if (c.way == STDOUT || c.way == FD3) {
        ASSERT_EQ(pipe(fds), 0);
        wayName = c.way == STDOUT ? "/dev/stdout" : "/dev/fd/3";
    } else if (c.way == FIFO) {
        wayName = dir.file("t.csv");
        ASSERT_EQ(mkfifo(wayName.c_str(), 0644), 0);
        fds[0] = open(wayName.c_str(), O_RDONLY | O_NONBLOCK);
    } else {
        fds[0] = posix_openpt(O_RDWR | O_NOCTTY);
        if (fds[0] < 0 || grantpt(fds[0]) != 0 || unlockpt(fds[0]) != 0) {
            const std::string why = std::strerror(errno);
            if (fds[0] >= 0) close(fds[0]);
            GTEST_SKIP() << "no pseudo-terminal here: " << why;
        }
        wayName = ptsname(fds[0]);
        // Raw, so that the line arrives as written (no carriage return added).
        fds[1] = open(wayName.c_str(), O_RDWR | O_NOCTTY);
        struct termios raw;
        ASSERT_EQ(tcgetattr(fds[1], &raw), 0);
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(fds[1], TCSANOW, &raw), 0);
    }
    ASSERT_GE(fds[0], 0);
    if (!c.link.empty()) fs::create_symlink(wayName, dir.file(c.link));
    Args args = Args{"-q", "-i", "c.cfg"} + c.args;
    for (std::string& a : args) {
        if (a == "<way>") a = wayName;
    }
    Launch l{dir.path(), cap.path(), args};
    if (c.way == STDOUT) l.stdoutFd = fds[1];
    if (c.way == FD3) l.fd3 = fds[1];
    const pid_t pid = start(l);
    std::string got;
    if (c.way == STDOUT || c.way == FD3) {
        close(fds[1]);
        got = drain(fds[0]);
    }
    EXPECT_EQ(finish(pid), 0);
    if (c.way == FIFO || c.way == TERMINAL) {
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        got = drain(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
    }
    close(fds[0]);
    EXPECT_TRUE(std::regex_match(got, std::regex(c.expected))) << got;
    EXPECT_EQ(readFile(cap.file(".stderr")), "");
    EXPECT_TRUE(c.link.empty() || fs::is_symlink(dir.file(c.link)));
    expectOnlyNames(dir.path(),
                    namesOf(INPUT_FILES + CPU_FILES, {"c.cfg", "wisdom3.txt", "t.csv"}));
}

// The results table and result files reach what their names lead to: a pipe as
// standard output or descriptor 3 (also through a link), a FIFO with a reader. Each
// gets exactly the text of its file: the line appended to a table, or a whole
// cross-section.
TEST(SharedFiles, PipesAndDescriptorsTakeTheirText) {
    const std::string cfg = blockConfig(4, 4, 3, "1.5");
    const std::string nsys = reference(cfg, {"-q"}, {"N_sys.csv"}).at("N_sys.csv");
    const std::string line = cpuLine(4, 4, 3);
    const std::vector<WayCase> cases = {
        {"-r /dev/stdout", STDOUT, {"-p", "-r", "/dev/stdout"}, "", line},
        {"-r /dev/fd/3", FD3, {"-p", "-r", "/dev/fd/3"}, "", line},
        {"-r a link to /dev/stdout", STDOUT, {"-p", "-r", "t.csv"}, "t.csv", line},
        {"-r a FIFO with a reader", FIFO, {"-p", "-r", "t.csv"}, "", line},
        {"N_sys.csv a link to /dev/fd/3", FD3, {}, "N_sys.csv", literal(nsys)},
        {"N_sys.csv a link to /dev/stdout", STDOUT, {}, "N_sys.csv", literal(nsys)},
    };
    for (const WayCase& c : cases) expectTextTaken(cfg, c);
}

// A terminal named as the results table gets exactly the line.
TEST(SharedFiles, TerminalTakesItsText) {
    expectTextTaken(blockConfig(4, 4, 3, "1.5"),
                    {"-r a terminal", TERMINAL, {"-p", "-r", "<way>"}, "", cpuLine(4, 4, 3)});
}

ino_t inodeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Existing, writable result files and table in a directory where the user may not
// create files (read-only) or not replace another user's files (sticky, as /tmp)
// are written in place: the run ends normally with the files of an undisturbed run
// and the table one line longer, and nothing else appears. Run as an unprivileged
// user; the sticky directory needs one who does not own the files.
struct NoNewFileCase {
    std::string name;
    mode_t mode;  // of the directory
    Who who;
};

void PrintTo(const NoNewFileCase& c, std::ostream* os) {
    *os << c.name;
}

class ExistingFilesInDirectoriesWhereNoFileMayBeMade
    : public ::testing::TestWithParam<NoNewFileCase> {};

TEST_P(ExistingFilesInDirectoriesWhereNoFileMayBeMade, AreWrittenInPlace) {
    const OtherUser user(GetParam().who, TARSOL_BINARY);
    if (!user.unavailable().empty()) GTEST_SKIP() << user.unavailable();
    const std::string cfg = blockConfig(6, 6, 4, "1.5");
    const std::vector<std::string> files = INPUT_FILES + CPU_FILES;
    const Args args = {"-p", "-l", "-1", "-r", "t.csv"};
    TempDir dir(user.scratch()), cap;
    const std::map<std::string, std::string> ref =
        reference(cfg, Args{"-q"} + args, files, dir.file("wisdom3.txt"));
    writeFile(dir.file("c.cfg"), cfg);
    const std::string oldTable = HEADER + "\nan earlier run's line\n";
    writeFile(dir.file("t.csv"), oldTable);
    for (const std::string& f : files) writeFile(dir.file(f), "the file of an earlier run\n");
    for (const std::string& f : directoryEntries(dir.path())) {
        chmod(dir.file(f).c_str(), 0666);
    }
    const std::set<std::string> before = directoryEntries(dir.path());
    // Written in place, every file keeps its inode.
    std::map<std::string, ino_t> inodes;
    for (const std::string& f : before) inodes[f] = inodeOf(dir.file(f));
    ASSERT_EQ(chmod(dir.path().c_str(), GetParam().mode), 0);
    Launch l{dir.path(), cap.path(), Args{"-q", "-i", "c.cfg"} + args};
    l.user = &user;
    const int status = runWithin(l);
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(cap.file(".stderr")), "");
    for (const std::string& f : files) EXPECT_EQ(readFile(dir.file(f)), ref.at(f)) << f;
    const std::string table = readFile(dir.file("t.csv"));
    ASSERT_EQ(table.rfind(oldTable, 0), 0u) << table;
    EXPECT_TRUE(std::regex_match(table.substr(oldTable.size()), std::regex(cpuLine(6, 6, 4))))
        << table;
    EXPECT_EQ(directoryEntries(dir.path()), before);
    for (const auto& [f, inode] : inodes) EXPECT_EQ(inodeOf(dir.file(f)), inode) << f;
}

INSTANTIATE_TEST_SUITE_P(
    SharedFiles, ExistingFilesInDirectoriesWhereNoFileMayBeMade,
    ::testing::Values(NoNewFileCase{"ReadOnlyDirectory", 0555, Who::Unprivileged},
                      NoNewFileCase{"StickyDirectoryOfAnotherUser", 01777, Who::Other}),
    [](const ::testing::TestParamInfo<NoNewFileCase>& param) { return param.param.name; });

// In a directory that several users write to (group-writable, not setgid), a run
// keeps the owner, group and permission bits of every file it rewrites. Where it
// cannot give a new file the old one's owner (another user's file), it writes the
// file in place, so the first user's next run can still write it; where it can (as
// root), it still replaces the file whole. Needs root and another user.
TEST(SharedFiles, RewrittenFilesKeepTheirOwnerAndGroup) {
    const OtherUser user(Who::Other, TARSOL_BINARY);
    if (!user.unavailable().empty()) GTEST_SKIP() << user.unavailable();
    const std::string cfg = blockConfig(6, 6, 4, "1.5");
    const std::vector<std::string> files = INPUT_FILES + CPU_FILES;
    const Args args = {"-q", "-i", "c.cfg", "-p", "-l", "-1", "-r", "t.csv"};
    const std::map<std::string, std::string> ref =
        reference(cfg, Args{"-q", "-p", "-l", "-1"}, files);
    const uid_t other = OtherUser::kId;
    const struct {
        const char* name;
        uid_t owner;          // of the files before the run
        const OtherUser* by;  // who runs: the other user, or root when null
        bool inPlace;
    } cases[] = {
        {"the other user's run on root's files", 0, &user, true},
        {"root's run on the other user's files", other, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir(user.scratch()), cap(user.scratch());
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        ASSERT_EQ(chmod(cap.path().c_str(), 0777), 0);
        writeFile(dir.file("c.cfg"), cfg);
        const std::string oldTable = HEADER + "\nan earlier run's line\n";
        writeFile(dir.file("t.csv"), oldTable);
        for (const std::string& f : files) writeFile(dir.file(f), "the file of an earlier run\n");
        std::map<std::string, ino_t> inodes;
        for (const std::string& f : directoryEntries(dir.path())) {
            ASSERT_EQ(chown(dir.file(f).c_str(), c.owner, c.owner), 0);
            ASSERT_EQ(chmod(dir.file(f).c_str(), 0664), 0);
            inodes[f] = inodeOf(dir.file(f));
        }
        // The group may write the files; the other user is given that right as
        // everyone else.
        for (const auto& [f, inode] : inodes) {
            if (c.by != nullptr) {
                ASSERT_EQ(chmod(dir.file(f).c_str(), 0666), 0);
            }
        }
        Launch l{dir.path(), cap.path(), args};
        l.user = c.by;
        EXPECT_EQ(runWithin(l), 0);
        EXPECT_EQ(readFile(cap.file(".stderr")), "");
        for (const std::string& f : files) EXPECT_EQ(readFile(dir.file(f)), ref.at(f)) << f;
        const std::string table = readFile(dir.file("t.csv"));
        EXPECT_TRUE(std::regex_match(table.substr(std::min(table.size(), oldTable.size())),
                                     std::regex(cpuLine(6, 6, 4))))
            << table;
        for (const auto& [f, inode] : inodes) {
            struct stat info;
            ASSERT_EQ(stat(dir.file(f).c_str(), &info), 0) << f;
            EXPECT_EQ(info.st_uid, c.owner) << f;
            EXPECT_EQ(info.st_gid, c.owner) << f;
            EXPECT_EQ(info.st_mode & 0777, c.by != nullptr ? 0666u : 0664u) << f;
            // The configuration and the table are never replaced.
            if (f != "c.cfg" && f != "t.csv") {
                EXPECT_EQ(info.st_ino == inode, c.inPlace) << f;
            }
        }
        // The new wisdom file is the runner's own.
        struct stat wisdom;
        ASSERT_EQ(stat(dir.file("wisdom3.txt").c_str(), &wisdom), 0);
        EXPECT_EQ(wisdom.st_uid, c.by != nullptr ? other : 0u);
    }
}

// Names as long as the file system allows: a results table, new and existing, also
// in a subdirectory, and a result file reached through a link to such a name. The
// temporary names beside them fit too.
TEST(SharedFiles, NamesAtTheLengthLimit) {
    TempDir dir, cap;
    const long limit = pathconf(dir.path().c_str(), _PC_NAME_MAX);
    ASSERT_GT(limit, 10);
    const std::string longest(static_cast<std::size_t>(limit), 'n');
    const std::string cfg = blockConfig(4, 4, 3, "1.5");
    const std::string nsys = reference(cfg, {"-q"}, {"N_sys.csv"}).at("N_sys.csv");
    writeFile(dir.file("c.cfg"), cfg);
    fs::create_directory(dir.file("sub"));
    writeFile(dir.file(longest), "old\n");
    fs::create_symlink(longest, dir.file("N_sys.csv"));
    const std::string table = "t" + longest.substr(1);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "new tables" : "existing tables");
        const int status =
            runWithin({dir.path(), cap.path(), {"-q", "-i", "c.cfg", "-p", "-r", table}});
        EXPECT_EQ(status, 0);
        EXPECT_EQ(readFile(cap.file(".stderr")), "");
        EXPECT_EQ(
            runWithin({dir.path(), cap.path(), {"-q", "-i", "c.cfg", "-p", "-r", "sub/" + table}}),
            0);
        for (const std::string& t : {dir.file(table), dir.file("sub/" + table)}) {
            const std::vector<std::string> got = lines(readFile(t));
            ASSERT_EQ(got.size(), 2u + round) << t;
            EXPECT_EQ(got[0], HEADER);
        }
    }
    EXPECT_TRUE(fs::is_symlink(dir.file("N_sys.csv")));
    EXPECT_EQ(readFile(dir.file(longest)), nsys);
    EXPECT_EQ(directoryEntries(dir.path()),
              namesOf(INPUT_FILES + CPU_FILES, {"c.cfg", "wisdom3.txt", "sub", longest, table}));
    EXPECT_EQ(directoryEntries(dir.file("sub")), std::set<std::string>({table}));
}

// A file size limit set by the shell (`ulimit -f`, in blocks of 512 bytes) does not
// end the run with SIGXFSZ: a result file that would grow past it is reported and
// keeps its old content, and a results table that cannot take a whole line is left
// at its old length, without a part of the line; no temporary file is left and the
// run ends with 255.
TEST(SharedFiles, FileSizeLimitOfTheShell) {
    struct Case {
        std::string name;
        int nx;                  // of an nx x nx x 8 grid
        std::size_t tableBytes;  // of the table before the run, 0 for none
    };
    const std::vector<Case> cases = {
        {"cross-sections past the limit", 16, 0},
        {"a table that cannot take the line", 4, 4096 - 20},
        {"a table at the limit", 4, 4096},
    };
    const Args args = {"-q", "-i", "c.cfg", "-p", "-l", "-1", "-r", "t.csv"};
    const std::size_t limit = 8 * 512;  // ulimit -f 8
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cfg = blockConfig(c.nx, c.nx, 8, "1.5");
        const std::vector<std::string> files = INPUT_FILES + CPU_FILES;
        TempDir dir, cap;
        const std::map<std::string, std::string> ref =
            reference(cfg, {"-q", "-p", "-l", "-1"}, files, dir.file("wisdom3.txt"));
        writeFile(dir.file("c.cfg"), cfg);
        // What does not fit had an earlier content, which it keeps.
        const std::string old = "the file of an earlier run\n";
        std::set<std::string> expected;
        for (const std::string& f : files) {
            if (ref.at(f).size() <= limit) continue;
            expected.insert(f);
            writeFile(dir.file(f), old);
        }
        if (c.tableBytes > 0) expected.insert("t.csv");
        std::string oldTable;
        if (c.tableBytes > 0) {
            oldTable = HEADER + "\n";
            while (oldTable.size() < c.tableBytes) {
                oldTable +=
                    std::string(std::min<std::size_t>(60, c.tableBytes - oldTable.size() - 1),
                                'x') +
                    "\n";
            }
            writeFile(dir.file("t.csv"), oldTable);
        }
        Launch l{dir.path(), cap.path(), args};
        l.shell = "ulimit -f 8";
        EXPECT_EQ(runWithin(l), 255);
        EXPECT_EQ(reportedFiles(readFile(cap.file(".stderr"))), expected);
        EXPECT_FALSE(expected.empty());
        for (const std::string& f : files) {
            EXPECT_EQ(readFile(dir.file(f)), expected.count(f) ? old : ref.at(f)) << f;
        }
        if (c.tableBytes > 0) {
            EXPECT_EQ(readFile(dir.file("t.csv")), oldTable);
        } else {
            const std::vector<std::string> table = lines(readFile(dir.file("t.csv")));
            EXPECT_EQ(table.size(), 2u);
            EXPECT_EQ(table.empty() ? "" : table[0], HEADER);
        }
        EXPECT_EQ(directoryEntries(dir.path()), namesOf(files, {"c.cfg", "wisdom3.txt", "t.csv"}));
    }
}

// Every signal that a user or a batch system sends to end a job, sent while a run
// writes its cross-sections, ends it without a temporary file left behind; every
// file there is whole. Where the directory takes unnamed temporary files, SIGKILL
// leaves none either.
TEST(SharedFiles, EndingSignalsLeaveNoTemporaryFile) {
    const std::string cfg = blockConfig(32, 32, 16, "1.5");
    const std::vector<std::string> args = {"-q", "-l", "-1"};
    const std::map<std::string, std::string> ref = reference(cfg, args, INPUT_FILES);
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,
                                SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU};
    {
        TempDir probe;
        const int unnamed = open(probe.path().c_str(), O_TMPFILE | O_WRONLY, 0600);
        if (unnamed >= 0) {
            close(unnamed);
            signals.push_back(SIGKILL);
        }
    }
    for (const int sig : signals) {
        SCOPED_TRACE(strsignal(sig));
        const std::string untraceable = interruptWhileWriting(cfg, args, ref, sig);
        if (!untraceable.empty()) GTEST_SKIP() << untraceable;
    }
}

}  // namespace
