// Whole-file writing: what becomes of each kind of thing found under the name, the
// mode of the new file, and that no temporary file outlives a write.
#include "wpm/whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "main/test_util.h"
#include "support/child.h"

using tarsol_test::directoryEntries;
using tarsol_test::readFile;
using tarsol_test::runInChild;
using tarsol_test::ScopedChdir;
using tarsol_test::TempDir;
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

class WholeFile : public ::testing::Test {
  protected:
    TempDir dir;
    ScopedChdir cd{dir.path()};
};

// Each case prepares what stands under "f.csv" (and beside it), writes the file and
// checks what is there afterwards; the directory then holds exactly what the case
// expects, so a temporary file left behind fails it.
TEST_F(WholeFile, WhatStandsUnderTheName) {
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
TEST_F(WholeFile, FifoWithAReaderIsWrittenInPlace) {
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

// A new file gets 0666 less the umask, not the 0600 of mkstemp; a temporary file
// is "<name>.<pid>.<six characters>", unique and gone with its object.
TEST_F(WholeFile, NewFilesGetTheUsualModeAndTemporaryFilesGo) {
    const mode_t old = umask(027);
    EXPECT_TRUE(writeNew("f.csv"));
    std::string first, second;
    {
        TempFile a("t.csv");
        TempFile b("t.csv");
        ASSERT_TRUE(a.created() && b.created());
        first = a.name();
        second = b.name();
        EXPECT_EQ(permissions(first), 0640u);
    }
    umask(old);
    EXPECT_EQ(permissions("f.csv"), 0640u);
    const std::string stem = "t.csv." + std::to_string(getpid()) + ".";
    EXPECT_EQ(first.rfind(stem, 0), 0u) << first;
    EXPECT_EQ(first.size(), stem.size() + 6) << first;
    EXPECT_NE(first, second);
    EXPECT_EQ(directoryEntries("."), std::set<std::string>({"f.csv"}));
}

// A file that may not be written to is not replaced by one that may, and a fill that
// fails half-way (here at a file size limit) leaves the old file and no temporary
// one. Run in a child as an unprivileged user: root may write to any file.
TEST_F(WholeFile, FilesThatCannotBeWrittenAreLeftAsTheyWere) {
    writeFile("ro.csv", "read-only\n");
    writeFile("big.csv", "old\n");
    chmod("ro.csv", 0444);
    chmod("big.csv", 0666);
    chmod(dir.path().c_str(), 0777);
    const tarsol_test::ChildResult child = runInChild([] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(10);
        if (writeNew("ro.csv")) std::_Exit(11);
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {1000, 1000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(12);
        const bool big = writeWholeFile("big.csv", [](std::ostream& out) {
            for (int i = 0; i < 1000; ++i) out << i << ",";
        });
        std::_Exit(big ? 13 : 0);
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(readFile("ro.csv"), "read-only\n");
    EXPECT_EQ(readFile("big.csv"), "old\n");
    EXPECT_EQ(directoryEntries("."), std::set<std::string>({"big.csv", "ro.csv"}));
}

}  // namespace
