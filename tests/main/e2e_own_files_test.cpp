// The tarsol binary end to end on the files it keeps for itself: a wisdom file that
// FFTW fails on or that cannot be checked, a results table that would be one of the
// run's own files, and a configuration name that would split a line of the results
// table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/other_user.h"
#include "support/syscall_trace.h"
#include "test_util.h"

using namespace tarsol_test;
namespace fs = std::filesystem;

namespace {

const std::string RED = "\x1b[31m";
const std::string RESET = "\x1b[0m";
const std::string WISDOM = "wisdom3.txt";
const std::string DAMAGED_WARNING =
    "Warning - FFT: wisdom3.txt holds wisdom that FFTW fails on: planning without its wisdom "
    "and replacing it\n";

std::string config() {
    return gridConfig(6, 4, 5, homogLayer(3, "1.5") + planeWave());
}

// The text of every file of dir but the configuration, by name.
std::map<std::string, std::string> filesOf(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const std::string& name : directoryEntries(dir)) {
        if (name != "c.cfg" && fs::is_regular_file(dir + "/" + name)) {
            files[name] = readFile(dir + "/" + name);
        }
    }
    return files;
}

std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> all = lines(text);
    std::sort(all.begin(), all.end());
    return all;
}

// wisdom with field `field` (0, 1, 2: the flags l and u and the time limit) of its
// first entry whose solver's name matches `solver` replaced by change(old value).
std::string withField(const std::string& wisdom, const std::string& solver, int field,
                      const std::function<unsigned long(unsigned long)>& change) {
    const std::regex entry("\\((" + solver + ") (\\d+) #x([0-9a-f]+) #x([0-9a-f]+) #x([0-9a-f]+) ");
    std::smatch m;
    if (!std::regex_search(wisdom, m, entry)) {
        ADD_FAILURE() << "no entry of " << solver << " in\n" << wisdom;
        return wisdom;
    }
    std::string fields[3] = {m[3], m[4], m[5]};
    char hex[32];
    std::snprintf(hex, sizeof hex, "%lx", change(std::stoul(fields[field], nullptr, 16)));
    fields[field] = hex;
    return m.prefix().str() + "(" + m[1].str() + " " + m[2].str() + " #x" + fields[0] + " #x" +
           fields[1] + " #x" + fields[2] + " " + m.suffix().str();
}

// A run of the CPU path whose wisdom file FFTW fails on (its import ends the process
// with an assertion, status 134, for a flag wider than FFTW keeps) goes on without it,
// says so, prints what a valid run prints and leaves a wisdom file that FFTW reads as
// its own; wisdom that FFTW refuses whole is planned without, silently; a valid
// wisdom file is used, and on this grid kept byte for byte (on some grids FFTW
// writes the same entries in another order).
TEST(OwnFiles, DamagedWisdomIsPlannedWithoutAndReplaced) {
    TempDir ref, cap;
    writeFile(ref.file("c.cfg"), config());
    const std::vector<std::string> args = {"-i", "c.cfg", "-p", "-l", "-1"};
    ASSERT_EQ(runTarsolIn(ref.path(), cap.path(), args).status, 0);
    const std::string wisdom = readFile(ref.file(WISDOM));
    // The run with wisdom, as every later valid run in the directory.
    const RunResult valid = runTarsolIn(ref.path(), cap.path(), args);
    ASSERT_EQ(valid.status, 0);
    EXPECT_EQ(valid.err, "");
    EXPECT_EQ(readFile(ref.file(WISDOM)), wisdom);
    const std::map<std::string, std::string> validFiles = filesOf(ref.path());

    const auto wider = [](unsigned long v) { return v | 0x100000UL; };
    const auto timeout = [&](const std::string& impatience) {
        const std::string entry = "  (TIMEOUT 0 #x0 #x0 #x" + impatience +
                                  " #x01234567 #x89abcdef #x01234567 #x89abcdef)\n";
        return wisdom.substr(0, wisdom.size() - 2) + entry + ")\n";
    };
    struct Case {
        std::string name;
        std::string text;
        bool failsOnIt;  // FFTW ends the process on it
    };
    const std::vector<Case> cases = {
        {"flags l of a codelet wider than 20 bits",
         withField(wisdom, "fftw_codelet_\\w+", 0, wider), true},
        {"flags u of the two-dimensional solver wider than 20 bits",
         withField(wisdom, "fftw_dft_rank_geq2_register", 1, wider), true},
        {"flags l of 0x100000",
         withField(wisdom, "\\w+", 0, [](unsigned long) { return 0x100000UL; }), true},
        {"time limit of a timeout entry wider than 9 bits", timeout("200"), true},
        {"time limit of a solver's entry (refused whole)",
         withField(wisdom, "\\w+", 2, [](unsigned long) { return 1UL; }), false},
        {"cut within an entry (refused whole)", wisdom.substr(0, wisdom.size() / 2), false},
        {"time limit of a timeout entry that fits", timeout("1ff"), false},
        {"valid", wisdom, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.text, c.name == "valid" ? "" : wisdom);
        TempDir dir;
        writeFile(dir.file("c.cfg"), config());
        writeFile(dir.file(WISDOM), c.text);
        const RunResult r = runTarsolIn(dir.path(), cap.path(), args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.failsOnIt ? DAMAGED_WARNING : "");
        EXPECT_EQ(maskTimes(r.out), maskTimes(valid.out));
        // Every result file, no core file and no temporary file.
        std::set<std::string> expected;
        for (const auto& [name, text] : validFiles) expected.insert(name);
        expected.insert("c.cfg");
        EXPECT_EQ(directoryEntries(dir.path()), expected);
        if (c.name == "valid") {
            EXPECT_EQ(filesOf(dir.path()), validFiles);
            continue;
        }
        // The wisdom now is FFTW's own: the next run takes it silently and keeps it.
        const std::string rewritten = readFile(dir.file(WISDOM));
        if (c.failsOnIt) {
            EXPECT_NE(rewritten, c.text);
        }
        EXPECT_EQ(rewritten.substr(0, rewritten.find('\n')), wisdom.substr(0, wisdom.find('\n')));
        const RunResult again = runTarsolIn(dir.path(), cap.path(), args);
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.err, "");
        // The same entries; their order follows FFTW's hash table.
        EXPECT_EQ(sortedLines(readFile(dir.file(WISDOM))), sortedLines(rewritten));
    }
    // Quiet runs say it too.
    TempDir dir;
    writeFile(dir.file("c.cfg"), config());
    writeFile(dir.file(WISDOM), cases[0].text);
    const RunResult q = runTarsolIn(dir.path(), cap.path(), {"-q", "-i", "c.cfg", "-p"});
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.out, "");
    EXPECT_EQ(q.err, DAMAGED_WARNING);
}

// A run that cannot make the child process that checks the wisdom (a limit on the
// user's processes; run as an unprivileged user, whom the limit binds, and on one
// thread) plans without the wisdom and leaves the file as it is.
TEST(OwnFiles, WisdomThatCannotBeCheckedIsLeftAlone) {
    const OtherUser user(Who::Unprivileged, TARSOL_BINARY);
    if (!user.unavailable().empty()) GTEST_SKIP() << user.unavailable();
    TempDir dir(user.scratch()), cap;
    writeFile(dir.file("c.cfg"), config());
    ASSERT_EQ(runTarsolIn(dir.path(), cap.path(), {"-q", "-i", "c.cfg", "-p"}).status, 0);
    const std::string wisdom = readFile(dir.file(WISDOM));
    // That user makes the result files anew.
    for (const std::string& name : directoryEntries(dir.path())) {
        if (name != "c.cfg" && name != WISDOM) fs::remove(dir.file(name));
    }
    // That user could replace the wisdom file, a new inode.
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(dir.file(WISDOM), fs::perms::all & ~fs::perms::owner_exec &
                                          ~fs::perms::group_exec & ~fs::perms::others_exec);
    struct stat before;
    ASSERT_EQ(stat(dir.file(WISDOM).c_str(), &before), 0);
    const RunResult r =
        runTarsolWithOneProcess(user, dir.path(), cap.path(), {"-q", "-i", "c.cfg", "-p"}, "1");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Warning - FFT: wisdom3.txt could not be checked: planning without its wisdom and "
              "leaving it as it is\n");
    struct stat after;
    ASSERT_EQ(stat(dir.file(WISDOM).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(readFile(dir.file(WISDOM)), wisdom);
    EXPECT_TRUE(fileExists(dir.file("EFlux_cpu_Z.csv")));
}

std::string tableError(const std::string& table, const std::string& kind, const std::string& file) {
    return RED + "Error" + RESET + " - Results table " + table + " is " + kind + " " + file +
           ": give -r another file name.\n";
}

// -r naming a file that the program reads or writes itself would append a results line
// to it: the run is refused before it writes anything, loud and quiet, whichever name
// leads to the file (relative, through another directory, absolute, by a symbolic link,
// also one to a file that is not there yet). A table that only a run without -p or -g
// names is never written, so that run goes on.
TEST(OwnFiles, ResultsTableThatIsAFileOfTheRunIsRefused) {
    TempDir dir, cap;
    writeFile(dir.file("c.cfg"), config());
    ASSERT_EQ(runTarsolIn(dir.path(), cap.path(), {"-i", "c.cfg", "-g", "-p", "-c"}).status, 0);
    const std::map<std::string, std::string> written = filesOf(dir.path());
    fs::create_directory(dir.file("sub"));
    fs::create_symlink("EX_cpu.csv", dir.file("link.csv"));
    const std::map<std::string, std::string> before = filesOf(dir.path());
    const std::string name = fs::path(dir.path()).filename().string();

    struct Case {
        std::string table;
        std::vector<std::string> runs;
        std::string kind;
        std::string file;
    };
    std::vector<Case> cases;
    // Every file that a run with -g and -p wrote.
    for (const auto& [file, text] : written) {
        const std::string kind = file == WISDOM ? "the wisdom file" : "the result file";
        cases.push_back({file, {"-p"}, kind, file});
        cases.push_back({file, {"-g"}, kind, file});
    }
    const std::vector<Case> more = {
        {"./EX_cpu.csv", {"-p"}, "the result file", "EX_cpu.csv"},
        {"sub/../EFlux_gpu_Z.csv", {"-g"}, "the result file", "EFlux_gpu_Z.csv"},
        {"../" + name + "/N_sys.csv", {"-p"}, "the result file", "N_sys.csv"},
        {dir.file("EY_inp.csv"), {"-p", "-g", "-c"}, "the result file", "EY_inp.csv"},
        {"link.csv", {"-p"}, "the result file", "EX_cpu.csv"},
        {"c.cfg", {"-p"}, "the configuration file", "c.cfg"},
        {"./c.cfg", {"-g"}, "the configuration file", "c.cfg"},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    for (const Case& c : cases) {
        for (const bool quiet : {false, true}) {
            SCOPED_TRACE(c.table + " with " + c.runs[0] + (quiet ? " -q" : ""));
            std::vector<std::string> args = {"-i", "c.cfg", "-r", c.table};
            args.insert(args.end(), c.runs.begin(), c.runs.end());
            if (quiet) args.push_back("-q");
            const RunResult r = runTarsolIn(dir.path(), cap.path(), args);
            EXPECT_EQ(r.status, 255);
            const std::string error = tableError(c.table, c.kind, c.file);
            EXPECT_TRUE(r.out.ends_with(error)) << r.out;
            if (quiet) {
                EXPECT_EQ(r.out, error);
            }
            EXPECT_EQ(r.out.find("Space X"), std::string::npos);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(filesOf(dir.path()), before);
        }
    }

    // In a directory that has none of the files yet.
    TempDir fresh;
    writeFile(fresh.file("c.cfg"), config());
    fs::create_symlink("EFlux_cpu_Z.csv", fresh.file("later.csv"));
    const std::vector<Case> absent = {
        {"EX_cpu.csv", {"-p"}, "the result file", "EX_cpu.csv"},
        {"./wisdom3.txt", {"-p"}, "the wisdom file", "wisdom3.txt"},
        {"later.csv", {"-p"}, "the result file", "EFlux_cpu_Z.csv"},
    };
    for (const Case& c : absent) {
        SCOPED_TRACE(c.table + " before any run");
        const RunResult r =
            runTarsolIn(fresh.path(), cap.path(), {"-q", "-i", "c.cfg", "-r", c.table, "-p"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, tableError(c.table, c.kind, c.file));
        EXPECT_EQ(directoryEntries(fresh.path()), (std::set<std::string>{"c.cfg", "later.csv"}));
    }

    // Names that lead elsewhere, and a run that writes no results line.
    const std::vector<std::vector<std::string>> accepted = {
        {"-r", "sub/EX_cpu.csv", "-p"},
        {"-r", "EX_cpu.csv"},
    };
    for (const std::vector<std::string>& a : accepted) {
        SCOPED_TRACE(a[1] + (a.size() > 2 ? " with -p" : " alone"));
        std::vector<std::string> args = {"-q", "-i", "c.cfg"};
        args.insert(args.end(), a.begin(), a.end());
        const RunResult r = runTarsolIn(dir.path(), cap.path(), args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
    }
    EXPECT_EQ(lines(readFile(dir.file("sub/EX_cpu.csv"))).size(), 2u);
}

// A configuration name with ";" or a line break would give a results line of more
// than ten fields, or two lines: with -r and a run it is refused before anything is
// written; without -r it is just a file name, and other characters go into the table
// as they are.
TEST(OwnFiles, ConfigurationNameThatWouldSplitTheTableIsRefused) {
    TempDir cap;
    struct Case {
        std::string name;
        std::string shown;  // in the message
        std::string what;
    };
    const std::vector<Case> cases = {
        {"a;b.cfg", "a;b.cfg", "a \";\""},
        {"a\nb.cfg", "a\\nb.cfg", "a line break"},
        {"a\rb.cfg", "a\\rb.cfg", "a line break"},
        {";", ";", "a \";\""},
        {"a;\x1b[2J.cfg", "a;\\x1b[2J.cfg", "a \";\""},
    };
    for (const Case& c : cases) {
        for (const std::string run : {"-p", "-g"}) {
            SCOPED_TRACE(c.shown + " with " + run);
            TempDir dir;
            writeFile(dir.file(c.name), config());
            const RunResult r =
                runTarsolIn(dir.path(), cap.path(), {"-i", c.name, "-r", "t.csv", run});
            EXPECT_EQ(r.status, 255);
            const std::string error = RED + "Error" + RESET + " - Configuration file name " +
                                      c.shown + " holds " + c.what +
                                      ", which would split its line of the results table: rename "
                                      "the file or leave out -r.\n";
            EXPECT_TRUE(r.out.ends_with(error)) << r.out;
            const RunResult q =
                runTarsolIn(dir.path(), cap.path(), {"-q", "-i", c.name, "-r", "t.csv", run});
            EXPECT_EQ(q.status, 255);
            EXPECT_EQ(q.out, error);
            EXPECT_EQ(directoryEntries(dir.path()), std::set<std::string>{c.name});
            // Without -r the name does no harm.
            EXPECT_EQ(runTarsolIn(dir.path(), cap.path(), {"-q", "-i", c.name, run}).status, 0);
        }
    }
    TempDir dir;
    const std::string name = "a, b\tc.cfg";
    writeFile(dir.file(name), config());
    const RunResult r =
        runTarsolIn(dir.path(), cap.path(), {"-q", "-i", name, "-r", "t.csv", "-p"});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> table = lines(readFile(dir.file("t.csv")));
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[1].rfind(name + ";0;16;5;4;6;", 0), 0u) << table[1];
    EXPECT_EQ(std::count(table[1].begin(), table[1].end(), ';'), 9);
}

}  // namespace

namespace {

// A wisdom file that FFTW fails on: the wisdom of a run of config() with a timeout
// entry whose time limit is wider than FFTW keeps.
std::string damagedWisdom(const std::string& cap) {
    TempDir ref;
    writeFile(ref.file("c.cfg"), config());
    EXPECT_EQ(runTarsolIn(ref.path(), cap, {"-q", "-i", "c.cfg", "-p"}).status, 0);
    const std::string wisdom = readFile(ref.file(WISDOM));
    return wisdom.substr(0, wisdom.size() - 2) +
           "  (TIMEOUT 0 #x0 #x0 #x200 #x01234567 #x89abcdef #x01234567 #x89abcdef)\n)\n";
}

}  // namespace

// What the descriptor fd of process pid leads to (as /proc shows it), or "".
std::string descriptorTarget(pid_t pid, int fd) {
    std::error_code ec;
    const fs::path target =
        fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
    return ec ? "" : target.string();
}

// With a console stream closed (>&-, 2>&-, <&-), no file of the run takes its
// descriptor: followed system call by system call, a closed descriptor never leads
// into the run's directory (there a result file, the wisdom file or the table would
// take console text; the files alone do not show it, since the run writes to the
// console only while no file is open, and a console stream stays failed after its
// first write to a closed descriptor). Damaged wisdom is found and replaced, every
// result file is written, as with the streams open, and a results table named as
// the closed stream (-r /dev/stdout with >&-) takes its line as /dev/null would.
TEST(OwnFiles, ClosedConsoleStreamsKeepTheRunsFilesOffThem) {
    if (access("/proc/self/fd", X_OK) != 0) GTEST_SKIP() << "no /proc here to see descriptors";
    TempDir ref, cap;
    const std::string damaged = damagedWisdom(cap.path());
    const std::vector<std::string> args = {"-i", "c.cfg", "-p"};
    writeFile(ref.file("c.cfg"), config());
    ASSERT_EQ(runTarsolIn(ref.path(), cap.path(), args).status, 0);
    std::map<std::string, std::string> expected = filesOf(ref.path());
    expected.erase(WISDOM);
    const struct {
        const char* name;
        std::vector<int> closed;
        std::vector<std::string> table;  // -r and its name, if any
    } cases[] = {{"standard output closed", {1}, {}},
                 {"standard error closed", {2}, {}},
                 {"both closed", {1, 2}, {}},
                 {"standard input closed", {0}, {}},
                 {"standard output closed, the table /dev/stdout", {1}, {"-r", "/dev/stdout"}},
                 {"standard error closed, the table /dev/stderr", {2}, {"-r", "/dev/stderr"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.file("c.cfg"), config());
        writeFile(dir.file(WISDOM), damaged);
        const std::string inside = fs::canonical(dir.path()).string();
        std::vector<std::string> all = args;
        all.insert(all.end(), c.table.begin(), c.table.end());
        Launch l{dir.path(), cap.path(), all};
        l.closed = c.closed;
        l.traced = true;
        const pid_t pid = start(l);
        std::set<std::string> taken;  // "descriptor: file" of the run's files found there
        const TraceResult run = traceSystemCalls(pid, [&](const SyscallStop&) {
            for (const int fd : c.closed) {
                const std::string target = descriptorTarget(pid, fd);
                if (target == inside || target.rfind(inside + "/", 0) == 0) {
                    taken.insert(std::to_string(fd) + ": " + target);
                }
            }
            return true;
        });
        if (!run.untraceable.empty()) GTEST_SKIP() << run.untraceable;
        EXPECT_EQ(taken, std::set<std::string>());
        EXPECT_EQ(run.status, 0);
        if (std::count(c.closed.begin(), c.closed.end(), 2) == 0) {
            EXPECT_EQ(readFile(cap.file(".stderr")), DAMAGED_WARNING);
        }
        std::map<std::string, std::string> files = filesOf(dir.path());
        EXPECT_NE(files[WISDOM], damaged);
        files.erase(WISDOM);
        EXPECT_EQ(files, expected);
    }
}

// A wisdom file that is the configuration file or a result file of the run (a
// symbolic or hard link) is neither read nor overwritten with wisdom: the run warns,
// plans without it and writes the same results.
TEST(OwnFiles, WisdomThatIsAnotherFileOfTheRunIsLeftAlone) {
    TempDir ref, cap;
    const std::vector<std::string> args = {"-q", "-i", "c.cfg", "-p"};
    writeFile(ref.file("c.cfg"), config());
    ASSERT_EQ(runTarsolIn(ref.path(), cap.path(), args).status, 0);
    std::map<std::string, std::string> expected = filesOf(ref.path());
    expected.erase(WISDOM);
    const auto warning = [](const std::string& what) {
        return "Warning - FFT: wisdom3.txt is " + what +
               ": planning without its wisdom and leaving it as it is\n";
    };
    const struct {
        const char* name;
        std::function<void(const TempDir&)> make;
        std::string warning;
    } cases[] = {
        {"a link to the configuration file",
         [](const TempDir& d) { fs::create_symlink("c.cfg", d.file(WISDOM)); },
         warning("the configuration file c.cfg")},
        {"a hard link to the configuration file",
         [](const TempDir& d) { fs::create_hard_link(d.file("c.cfg"), d.file(WISDOM)); },
         warning("the configuration file c.cfg")},
        {"a link to a result file not made yet",
         [](const TempDir& d) { fs::create_symlink("EX_cpu.csv", d.file(WISDOM)); },
         warning("the result file EX_cpu.csv")},
        {"a link to an existing result file",
         [](const TempDir& d) {
             writeFile(d.file("N_sys.csv"), "old\n");
             fs::create_symlink("N_sys.csv", d.file(WISDOM));
         },
         warning("the result file N_sys.csv")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.file("c.cfg"), config());
        c.make(dir);
        const RunResult r = runTarsolIn(dir.path(), cap.path(), args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.warning);
        EXPECT_EQ(readFile(dir.file("c.cfg")), config());
        std::map<std::string, std::string> files = filesOf(dir.path());
        files.erase(WISDOM);
        EXPECT_EQ(files, expected);
        EXPECT_TRUE(fs::is_symlink(dir.file(WISDOM)) || fs::hard_link_count(dir.file(WISDOM)) == 2);
    }
}
