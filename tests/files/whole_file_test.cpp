// Whole-file writing: what becomes of each kind of thing found under the name, the
// mode of the new file, and that no temporary file outlives a write, with unnamed
// temporary files and with the named ones of file systems that have no unnamed ones;
// whole appends.
#include "files/whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "main/test_util.h"
#include "support/other_user.h"

using tarsol_test::directoryEntries;
using tarsol_test::OtherUser;
using tarsol_test::readFile;
using tarsol_test::ScopedChdir;
using tarsol_test::TempDir;
using tarsol_test::Who;
using tarsol_test::writeFile;
namespace fs = std::filesystem;

namespace {

bool writeNew(const std::string& name) {
    return writeWholeFile(name, [](std::ostream& out) { out << "new " << 0.1 + 0.2 << "\n"; });
}
const std::string kNew = "new 0.3\n";

mode_t permissions(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::string linkTarget(const std::string& path) {
    std::error_code ec;
    return fs::read_symlink(path, ec).string();
}

// Every test runs with unnamed temporary files (where the file system has them) and
// with named ones, and leaves the mode as it was.
class WholeFile : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override { useUnnamedTempFiles(GetParam()); }
    void TearDown() override { useUnnamedTempFiles(true); }
    TempDir dir;
    ScopedChdir cd{dir.path()};
};

INSTANTIATE_TEST_SUITE_P(TempFiles, WholeFile, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "Unnamed" : "Named";
                         });

// Each case prepares what stands under "f.csv" (and beside it), writes the file and
// checks what is there afterwards; the directory then holds exactly what the case
// expects, so a temporary file left behind fails it.
TEST_P(WholeFile, WhatStandsUnderTheName) {
    struct Case {
        std::string name;
        std::function<void()> prepare;
        bool written;
        std::function<void()> check;
        std::set<std::string> after;  // entries of the directory afterwards
    };
    const std::vector<Case> cases = {
        {"nothing", [] {}, true, [] { EXPECT_EQ(readFile("f.csv"), kNew); }, {"f.csv"}},
        {"a longer regular file, its mode kept",
         [] {
             writeFile("f.csv", "old content that is longer than the new one\n");
             chmod("f.csv", 0604);
         },
         true,
         [] {
             EXPECT_EQ(readFile("f.csv"), kNew);
             EXPECT_EQ(permissions("f.csv"), 0604u);
         },
         {"f.csv"}},
        {"a link to a regular file: the file is replaced, the link stays",
         [] {
             fs::create_directory("sub");
             writeFile("sub/real.txt", "old\n");
             fs::create_symlink("sub/real.txt", "f.csv");
         },
         true,
         [] {
             EXPECT_EQ(linkTarget("f.csv"), "sub/real.txt");
             EXPECT_EQ(readFile("sub/real.txt"), kNew);
             EXPECT_EQ(directoryEntries("sub"), std::set<std::string>({"real.txt"}));
         },
         {"f.csv", "sub"}},
        {"a chain of links, relative to each link's own directory",
         [] {
             fs::create_directories("sub/deeper");
             writeFile("sub/deeper/real.txt", "old\n");
             fs::create_symlink("deeper/real.txt", "sub/hop");
             fs::create_symlink("sub/hop", "f.csv");
         },
         true,
         [] {
             EXPECT_EQ(readFile("sub/deeper/real.txt"), kNew);
             EXPECT_EQ(linkTarget("sub/hop"), "deeper/real.txt");
             EXPECT_EQ(directoryEntries("sub/deeper"), std::set<std::string>({"real.txt"}));
         },
         {"f.csv", "sub"}},
        {"a dangling link: the file it names is made",
         [] {
             fs::create_directory("sub");
             fs::create_symlink("sub/made.txt", "f.csv");
         },
         true,
         [] { EXPECT_EQ(readFile("sub/made.txt"), kNew); },
         {"f.csv", "sub"}},
        {"a link to /dev/null: written through, the link stays",
         [] { fs::create_symlink("/dev/null", "f.csv"); },
         true,
         [] { EXPECT_EQ(linkTarget("f.csv"), "/dev/null"); },
         {"f.csv"}},
        {"a FIFO that nobody reads: not written, not waited for",
         [] { ASSERT_EQ(mkfifo("f.csv", 0644), 0); },
         false,
         [] { EXPECT_TRUE(fs::is_fifo("f.csv")); },
         {"f.csv"}},
        {"a directory",
         [] { fs::create_directory("f.csv"); },
         false,
         [] { EXPECT_TRUE(fs::is_empty("f.csv")); },
         {"f.csv"}},
        {"a loop of links",
         [] {
             fs::create_symlink("g.csv", "f.csv");
             fs::create_symlink("f.csv", "g.csv");
         },
         false,
         [] {},
         {"f.csv", "g.csv"}},
        {"a directory that does not exist",
         [] { fs::create_symlink("no/such.csv", "f.csv"); },
         false,
         [] {},
         {"f.csv"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
        c.prepare();
        EXPECT_EQ(writeNew("f.csv"), c.written);
        c.check();
        EXPECT_EQ(directoryEntries("."), c.after);
    }
}

// A FIFO with a reader gets the content; it stays a FIFO.
TEST_P(WholeFile, FifoWithAReaderIsWrittenInPlace) {
    ASSERT_EQ(mkfifo("f.csv", 0644), 0);
    const int reader = open("f.csv", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(writeNew("f.csv"));
    char buf[64] = {};
    const ssize_t n = read(reader, buf, sizeof buf);
    close(reader);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), kNew);
    EXPECT_TRUE(fs::is_fifo("f.csv"));
}

// New files get the mode of any new file (0666 less the umask). A named temporary
// file is ".tarsol-" and six letters or digits beside the file while its content is
// written, whatever the length of the file's own name (here one at the file system's
// limit); it is gone afterwards. An unnamed one never shows.
TEST_P(WholeFile, NewFilesGetTheUsualModeAndTemporaryNamesFit) {
    const long limit = pathconf(".", _PC_NAME_MAX);
    ASSERT_GT(limit, 20);
    const std::string longest(static_cast<std::size_t>(limit), 'a');
    const mode_t old = umask(027);
    for (const std::string& name : {std::string("f.csv"), longest}) {
        SCOPED_TRACE(name.size());
        std::set<std::string> during;
        EXPECT_TRUE(writeWholeFile(name, [&](std::ostream& out) {
            out << "new\n";
            during = directoryEntries(".");
        }));
        EXPECT_EQ(readFile(name), "new\n");
        EXPECT_EQ(permissions(name), 0640u);
        fs::remove(name);
        during.erase(name);
        if (GetParam()) {
            EXPECT_TRUE(during.empty());
            continue;
        }
        ASSERT_EQ(during.size(), 1u);
        EXPECT_TRUE(std::regex_match(*during.begin(), std::regex("\\.tarsol-[A-Za-z0-9]{6}")))
            << *during.begin();
    }
    EXPECT_TRUE(appendWhole("t.csv", "line\n", "header\n"));
    EXPECT_TRUE(appendWhole(longest, "line\n", "header\n"));
    umask(old);
    EXPECT_EQ(permissions("t.csv"), 0640u);
    EXPECT_EQ(readFile(longest), "header\nline\n");
    EXPECT_EQ(directoryEntries("."), std::set<std::string>({"t.csv", longest}));
}

// A file that may not be written to is not replaced by one that may, and a fill that
// fails half-way (here at a file size limit) leaves the old file and no temporary
// one. Run in a child as an unprivileged user: root may write to any file.
TEST_P(WholeFile, FilesThatCannotBeWrittenAreLeftAsTheyWere) {
    const OtherUser user(Who::Unprivileged);
    if (!user.unavailable().empty()) GTEST_SKIP() << user.unavailable();
    writeFile("ro.csv", "read-only\n");
    writeFile("big.csv", "old\n");
    chmod("ro.csv", 0444);
    chmod("big.csv", 0666);
    // The user's own file, so that it is replaced whole rather than written in place.
    if (geteuid() == 0) {
        ASSERT_EQ(chown("big.csv", 65534, 65534), 0);
    }
    chmod(dir.path().c_str(), 0777);
    const int status = user.run([] {
        if (writeNew("ro.csv")) std::_Exit(11);
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {1000, 1000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(12);
        const bool big = writeWholeFile("big.csv", [](std::ostream& out) {
            for (int i = 0; i < 1000; ++i) out << i << ",";
        });
        std::_Exit(big ? 13 : 0);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile("ro.csv"), "read-only\n");
    EXPECT_EQ(readFile("big.csv"), "old\n");
    EXPECT_EQ(directoryEntries("."), std::set<std::string>({"big.csv", "ro.csv"}));
}

// The status of a child that ran fn: its exit status, or 128 + the signal that
// ended it. The child makes no core file.
template <class Fn>
int statusOfChild(Fn&& fn) {
    const pid_t pid = fork();
    if (pid == 0) {
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        fn();
        std::_Exit(0);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// A signal that a user or a batch system sends to end a job, arriving while the
// content is written, ends the process without leaving the temporary file once
// removeTemporaryNamesOnSignals() has been called; the old file stays. An unnamed
// temporary file is not left even by SIGKILL.
TEST_P(WholeFile, EndingSignalsLeaveNoTemporaryFile) {
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,
                                SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU};
    if (GetParam()) signals.push_back(SIGKILL);
    for (const int sig : signals) {
        SCOPED_TRACE(strsignal(sig));
        writeFile("f.csv", "old\n");
        const int status = statusOfChild([sig] {
            signal(sig, SIG_DFL);
            removeTemporaryNamesOnSignals();
            writeWholeFile("f.csv", [sig](std::ostream& out) {
                out << std::string(100000, 'x') << std::flush;
                raise(sig);
                out << "more\n";
            });
            std::_Exit(1);
        });
        EXPECT_EQ(status, 128 + sig);
        EXPECT_EQ(readFile("f.csv"), "old\n");
        EXPECT_EQ(directoryEntries("."), std::set<std::string>({"f.csv"}));
    }
}

// Appends: the text is added whole or not at all, through the name as given.
TEST_P(WholeFile, AppendsGoInWholeOrNotAtAll) {
    const std::string old(990, 'o');
    writeFile("t.csv", old);
    fs::create_directory("sub");
    fs::create_symlink("sub/made.csv", "dangling.csv");
    fs::create_symlink("/dev/null", "null.csv");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string pipeName = "/dev/fd/" + std::to_string(fds[1]);
    const int status = statusOfChild([&] {
        if (!appendWhole("null.csv", "line\n", "header\n")) std::_Exit(10);
        if (!appendWhole(pipeName, "through a pipe\n", "header\n")) std::_Exit(11);
        if (!appendWhole("dangling.csv", "line\n", "header\n")) std::_Exit(12);
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {1000, 1000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(13);
        // 990 + 20 bytes: ten would fit.
        if (appendWhole("t.csv", std::string(19, 'n') + "\n", "header\n")) std::_Exit(14);
        if (errno != EFBIG) std::_Exit(15);
        if (appendWhole("new.csv", "line\n", std::string(1000, 'h'))) std::_Exit(16);
        if (!appendWhole("t.csv", "fits\n", "header\n")) std::_Exit(17);
    });
    close(fds[1]);
    char buf[64] = {};
    const ssize_t n = read(fds[0], buf, sizeof buf);
    close(fds[0]);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "through a pipe\n");
    EXPECT_EQ(readFile("t.csv"), old + "fits\n");
    EXPECT_EQ(readFile("sub/made.csv"), "header\nline\n");
    EXPECT_EQ(linkTarget("null.csv"), "/dev/null");
    EXPECT_EQ(directoryEntries("."),
              std::set<std::string>({"t.csv", "sub", "dangling.csv", "null.csv"}));
    EXPECT_EQ(directoryEntries("sub"), std::set<std::string>({"made.csv"}));
}

// Where this user may not create files beside an existing, writable one (a
// read-only directory), the file is written in place; a new file there cannot be
// made. Run as an unprivileged user: root may make files anywhere.
TEST_P(WholeFile, ReadOnlyDirectory) {
    const OtherUser user(Who::Unprivileged);
    if (!user.unavailable().empty()) GTEST_SKIP() << user.unavailable();
    chmod(dir.path().c_str(), 0755);
    fs::create_directory("ro");
    writeFile("ro/f.csv", "old\n");
    writeFile("ro/t.csv", "old\n");
    for (const char* f : {"ro/f.csv", "ro/t.csv"}) chmod(f, 0666);
    chmod("ro", 0555);
    const int status = user.run([] {
        if (!writeNew("ro/f.csv")) std::_Exit(11);
        if (!appendWhole("ro/t.csv", "line\n", "header\n")) std::_Exit(12);
        if (writeNew("ro/new.csv")) std::_Exit(13);
        if (appendWhole("ro/new.csv", "line\n", "header\n")) std::_Exit(14);
    });
    chmod("ro", 0755);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile("ro/f.csv"), kNew);
    EXPECT_EQ(readFile("ro/t.csv"), "old\nline\n");
    EXPECT_EQ(directoryEntries("ro"), std::set<std::string>({"f.csv", "t.csv"}));
}

// Where this user may not replace an existing, writable file (a sticky directory,
// as /tmp, and the file another user's), the file is written in place; a new file
// there is made as usual. Run as a user who does not own the file.
TEST_P(WholeFile, StickyDirectoryOfAnotherUser) {
    const OtherUser user(Who::Other);
    if (!user.unavailable().empty()) GTEST_SKIP() << user.unavailable();
    chmod(dir.path().c_str(), 0755);
    fs::create_directory("sticky");
    writeFile("sticky/f.csv", "old\n");
    chmod("sticky/f.csv", 0666);
    chmod("sticky", 01777);
    const int status = user.run([] {
        if (!writeNew("sticky/f.csv")) std::_Exit(15);
        if (!writeNew("sticky/new.csv")) std::_Exit(16);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(directoryEntries("sticky"), std::set<std::string>({"f.csv", "new.csv"}));
    EXPECT_EQ(readFile("sticky/new.csv"), kNew);
    EXPECT_EQ(readFile("sticky/f.csv"), kNew);
}

}  // namespace
