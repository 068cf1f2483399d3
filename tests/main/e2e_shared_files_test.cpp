// The tarsol binary end to end where its files meet other processes and the limits
// of the system: two runs in one directory, a run ended while it writes (by any
// signal that ends a process), a console pipe closed early, a file that cannot be
// written in full (also at the shell's file size limit), special files, pipes,
// terminals and descriptors under the names of the result and wisdom files,
// directories where no file may be made, names at the length limit, a new results
// table followed step by step as it is made, and a lock that another process holds
// on the table's directory. Every run that could hang has a time limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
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
#include "support/syscall_trace.h"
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

// Whether the file system of the scratch directories takes unnamed files (O_TMPFILE).
bool unnamedFilesHere() {
    TempDir probe;
    const int fd = open(probe.path().c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// The hidden names (".tarsol-" and six letters or digits) in dir.
std::vector<std::string> hiddenNames(const std::string& dir) {
    std::vector<std::string> hidden;
    for (const std::string& name : directoryEntries(dir)) {
        if (name.rfind(".tarsol-", 0) == 0) hidden.push_back(name);
    }
    return hidden;
}

// The step of a run at which a test sends it a signal.
enum class SignalAt {
    // The first system call stop, once a write(2) to a descriptor above 2 has
    // returned, at which a hidden name exists in the run's directory: where the
    // temporary file has no name, right after it was linked in under that name (with
    // the file whole); where it has one, right after the first part of the content
    // was written.
    HiddenName,
    // The entry of the first write(2) to a descriptor above 2: where the temporary
    // file has no name, no hidden name exists then.
    FirstWrite,
};

// What interrupt() found.
struct Interruption {
    std::string untraceable;  // why the run cannot be traced here, else ""
    std::string hidden;       // what stood under the hidden name when the signal was sent
};

// Starts a run of cfg with args in a directory of its own (where /proc is empty when
// withoutProc), traced, and sends it sig at the step `at`: the run ends by the
// signal, leaves no temporary file, and every file there is whole (as in ref).
Interruption interrupt(const std::string& cfg, const Args& args,
                       const std::map<std::string, std::string>& ref, int sig, SignalAt at,
                       bool withoutProc = false) {
    TempDir dir, cap;
    writeFile(dir.file("c.cfg"), cfg);
    Launch l{dir.path(), cap.path(), Args{"-i", "c.cfg"} + args};
    l.traced = true;
    l.withoutProc = withoutProc;
    const pid_t pid = start(l);
    Interruption result;
    bool written = false, sent = false;
    const TraceResult run = traceSystemCalls(pid, [&](const SyscallStop& stop) {
        const bool toFile = stop.nr == SYS_write && stop.args[0] > 2;
        if (at == SignalAt::FirstWrite) {
            sent = stop.entry && toFile;
        } else {
            written = written || (!stop.entry && toFile && stop.rval > 0);
            const std::vector<std::string> hidden =
                written ? hiddenNames(dir.path()) : std::vector<std::string>();
            if (!hidden.empty()) {
                sent = true;
                result.hidden = readFile(dir.file(hidden[0]));
            }
        }
        // Pending from here on, the signal is taken before the run goes on.
        if (sent) kill(pid, sig);
        return !sent;
    });
    if (!run.untraceable.empty()) {
        result.untraceable = run.untraceable;
        return result;
    }
    EXPECT_TRUE(sent) << "the run ended before the step";
    EXPECT_EQ(run.status, 128 + sig);
    EXPECT_GT(directoryEntries(dir.path()).size(), 0u);
    for (const std::string& name : directoryEntries(dir.path())) {
        if (name == "c.cfg") continue;
        EXPECT_TRUE(ref.count(name)) << "left behind: " << name;
        if (ref.count(name)) {
            EXPECT_EQ(readFile(dir.file(name)), ref.at(name)) << name << " is not whole";
        }
    }
    return result;
}

// Whether text is the first part of one of the files of ref, shorter than it.
bool partOfAFile(const std::string& text, const std::map<std::string, std::string>& ref) {
    for (const auto& [name, whole] : ref) {
        if (text.size() < whole.size() && whole.compare(0, text.size(), text) == 0) return true;
    }
    return false;
}

bool wholeFile(const std::string& text, const std::map<std::string, std::string>& ref) {
    for (const auto& [name, whole] : ref) {
        if (text == whole) return true;
    }
    return false;
}

// A run ended by SIGINT while it writes a large cross-section leaves no part of a
// file: what is there is whole, and the temporary file is gone. The signal comes
// while the temporary file has its hidden name: where temporary files have no name,
// when it is whole and linked in; where they have one (here: no /proc, so no
// /proc/self/fd to link an unnamed file in through), when it holds a part.
TEST(SharedFiles, RunEndedWhileWritingLeavesNoPartOfAFile) {
    const std::string cfg = blockConfig(128, 128, 64, "1.5");
    const std::vector<std::string> args = {"-q", "-l", "-1"};
    const std::map<std::string, std::string> ref = reference(cfg, args, INPUT_FILES);
    for (const bool withoutProc : {false, true}) {
        SCOPED_TRACE(withoutProc ? "without /proc" : "with /proc");
        if (withoutProc && !procCannotBeHidden().empty()) {
            GTEST_SKIP() << "without /proc: " << procCannotBeHidden();
        }
        const Interruption got =
            interrupt(cfg, args, ref, SIGINT, SignalAt::HiddenName, withoutProc);
        if (!got.untraceable.empty()) GTEST_SKIP() << got.untraceable;
        if (withoutProc || !unnamedFilesHere()) {
            EXPECT_TRUE(partOfAFile(got.hidden, ref)) << got.hidden.size() << " bytes";
        } else {
            EXPECT_TRUE(wholeFile(got.hidden, ref)) << got.hidden.size() << " bytes";
        }
    }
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

// Why a run without /proc cannot end normally here, else "".
std::string noProcRunToItsEnd() {
#if defined(__SANITIZE_ADDRESS__)
    return "the sanitizers' runtime reads its options and checks for leaks through /proc";
#else
    return procCannotBeHidden();
#endif
}

// A new results table appears whole or not at all. Followed system call by system
// call, a run that makes the table never lets it be seen empty, with the header
// alone or with a part of a line (another run would add its line there, or find an
// empty table and write none, or lose its line with a table removed again), also
// where temporary files have names (no /proc); a run whose new table cannot take
// the header and its line (a file size limit) leaves no table. An existing empty
// table that cannot take the line is left as it was, never removed, not even for a
// moment: no run removes a table.
TEST(SharedFiles, NewResultsTableAppearsWholeOrNotAtAll) {
    struct Case {
        std::string name;
        bool withoutProc;
        bool existing;     // an empty table before the run
        rlim_t sizeLimit;  // RLIMIT_FSIZE in bytes, 0 for none
    };
    // Below the header and a line; below a line.
    const rlim_t belowFirst = HEADER.size() + 10, belowLine = 16;
    const std::vector<Case> cases = {
        {"new table", false, false, 0},
        {"new table without /proc", true, false, 0},
        {"new table past the file size limit", false, false, belowFirst},
        {"new table past the file size limit, without /proc", true, false, belowFirst},
        {"existing empty table past the file size limit", false, true, belowLine},
    };
    const std::string cfg = blockConfig(4, 4, 3, "1.5");
    const std::regex whole(literal(HEADER + "\n") + "(" + cpuLine(4, 4, 3) + ")+");
    std::string notRun;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.withoutProc && !noProcRunToItsEnd().empty()) {
            notRun += (notRun.empty() ? "" : ", ") + c.name;
            continue;
        }
        TempDir dir, cap;
        writeFile(dir.file("c.cfg"), cfg);
        if (c.existing) writeFile(dir.file("t.csv"), "");
        Launch l{dir.path(), cap.path(), {"-q", "-i", "c.cfg", "-p", "-l", "-1", "-r", "t.csv"}};
        l.traced = true;
        l.withoutProc = c.withoutProc;
        l.fileSizeLimit = c.sizeLimit;
        // Standard error into a pipe, which the file size limit does not bind.
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        l.stderrFd = err[1];
        const pid_t pid = start(l);
        close(err[1]);
        const std::string table = dir.file("t.csv");
        std::string seen;  // the first state of the table that breaks the rule
        const TraceResult run = traceSystemCalls(pid, [&](const SyscallStop& stop) {
            const bool there = fileExists(table);
            const std::string text = there ? readFile(table) : "";
            const bool sound = c.existing ? there : !there || std::regex_match(text, whole);
            if (!sound) {
                seen = (there ? "\"" + text + "\"" : std::string("no table")) + " at the " +
                       (stop.entry ? "entry" : "exit") + " of " + syscallName(stop.nr);
            }
            return sound;
        });
        const std::string said = drain(err[0]);
        close(err[0]);
        if (!run.untraceable.empty()) GTEST_SKIP() << run.untraceable;
        EXPECT_EQ(seen, "");
        if (c.sizeLimit == 0) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(said, "");
            EXPECT_TRUE(std::regex_match(readFile(table), whole)) << readFile(table);
            EXPECT_EQ(lines(readFile(table)).size(), 2u);
        } else {
            EXPECT_EQ(run.status, 255);
            EXPECT_NE(said.find("Error - could not write file t.csv"), std::string::npos) << said;
            EXPECT_EQ(fileExists(table), c.existing);
            if (c.existing) {
                EXPECT_EQ(readFile(table), "");
            }
        }
        expectOnlyNames(dir.path(),
                        namesOf(INPUT_FILES + CPU_FILES, {"c.cfg", "wisdom3.txt", "t.csv"}));
    }
    if (!notRun.empty()) GTEST_SKIP() << notRun << ": " << noProcRunToItsEnd();
}

// A lock that another process holds on the directory of a results table (flock(1)
// on a directory, a common way to serialise jobs) does not hold up a run: it makes
// a new table, or adds its line to an existing one, and ends normally.
TEST(SharedFiles, LockOnTheTablesDirectoryDoesNotHoldUpTheRun) {
    const std::string earlier = HEADER + "\nan earlier run's line\n";
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing table" : "new table");
        TempDir dir, cap;
        writeFile(dir.file("c.cfg"), blockConfig(4, 4, 3, "1.5"));
        if (existing) writeFile(dir.file("t.csv"), earlier);
        const int locked = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(locked, 0);
        if (flock(locked, LOCK_EX) != 0) {
            const std::string why = std::strerror(errno);
            close(locked);
            GTEST_SKIP() << "no lock on a directory here: " << why;
        }
        const int status =
            runWithin({dir.path(), cap.path(), {"-q", "-i", "c.cfg", "-p", "-r", "t.csv"}});
        close(locked);
        EXPECT_EQ(status, 0) << "(-1: still running at the time limit)";
        EXPECT_EQ(readFile(cap.file(".stderr")), "");
        const std::string table = readFile(dir.file("t.csv"));
        const std::string before = existing ? earlier : HEADER + "\n";
        EXPECT_TRUE(std::regex_match(table, std::regex(literal(before) + cpuLine(4, 4, 3))))
            << table;
    }
}

// Every signal that a user or a batch system sends to end a job, and every other
// signal whose default action ends a process, sent while a run writes its
// cross-sections and a temporary file has its hidden name, ends it without a
// temporary file left behind; every file there is whole. Where the directory takes
// unnamed temporary files, SIGKILL while the content is written leaves none either.
TEST(SharedFiles, EndingSignalsLeaveNoTemporaryFile) {
    const std::string cfg = blockConfig(32, 32, 16, "1.5");
    const std::vector<std::string> args = {"-q", "-l", "-1"};
    const std::map<std::string, std::string> ref = reference(cfg, args, INPUT_FILES);
    std::vector<std::pair<int, SignalAt>> cases;
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                          SIGPROF, SIGVTALRM, SIGPWR, SIGIO}) {
        cases.emplace_back(sig, SignalAt::HiddenName);
    }
    if (unnamedFilesHere()) cases.emplace_back(SIGKILL, SignalAt::FirstWrite);
    for (const auto& [sig, at] : cases) {
        SCOPED_TRACE(strsignal(sig));
        const Interruption got = interrupt(cfg, args, ref, sig, at);
        if (!got.untraceable.empty()) GTEST_SKIP() << got.untraceable;
    }
}

}  // namespace
