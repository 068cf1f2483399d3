// The tarsol binary end to end where its files meet other processes: two runs in one
// directory, a run ended while it writes, a console pipe closed early, a file that
// cannot be written in full, and special files under the names of the result and
// wisdom files. Every run that could hang has a time limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// One start of the binary, as a shell starts it: SIGPIPE and SIGINT at their default
// action. Standard output goes to stdoutFd when that is given, else like standard
// error to a file in captureDir.
struct Launch {
    std::string dir;
    std::string captureDir;
    std::vector<std::string> args;
    int stdoutFd = -1;
    rlim_t fileSizeLimit = 0;  // RLIMIT_FSIZE in bytes, 0 for none
};

pid_t start(const Launch& l) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(l.dir.c_str()) != 0) _exit(120);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGINT, SIG_DFL);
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
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv = {const_cast<char*>(TARSOL_BINARY)};
        for (const std::string& a : l.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TARSOL_BINARY, argv.data());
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

// A run ended by SIGINT while it writes a large cross-section leaves no part of a
// file: what is there is whole, and the temporary file is gone.
TEST(SharedFiles, RunEndedWhileWritingLeavesNoPartOfAFile) {
    const std::string cfg = blockConfig(128, 128, 64, "1.5");
    const std::vector<std::string> args = {"-q", "-l", "-1"};
    const std::map<std::string, std::string> ref = reference(cfg, args, INPUT_FILES);
    TempDir dir, cap;
    writeFile(dir.file("c.cfg"), cfg);
    const pid_t pid = start({dir.path(), cap.path(), Args{"-i", "c.cfg"} + args});
    // As soon as anything appears in the directory, a file is being written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (directoryEntries(dir.path()).size() == 1 &&
           std::chrono::steady_clock::now() < deadline) {
    }
    kill(pid, SIGINT);
    ASSERT_EQ(finish(pid), 128 + SIGINT) << "the run ended before it could be interrupted";
    for (const std::string& name : directoryEntries(dir.path())) {
        if (name == "c.cfg") continue;
        ASSERT_TRUE(ref.count(name)) << "left behind: " << name;
        EXPECT_EQ(readFile(dir.file(name)), ref.at(name)) << name << " is not whole";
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
    std::set<std::string> reported;
    const std::regex report("\x1b\\[31mError - could not write file (.*)\x1b\\[0m");
    for (const std::string& l : lines(readFile(cap.file(".stderr")))) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, report)) << l;
        reported.insert(m[1]);
    }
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

}  // namespace
