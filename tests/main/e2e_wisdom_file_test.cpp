// The tarsol binary end to end with the wisdom file where the process around it is
// unusual (SIGCHLD ignored, no /proc) and where the file cannot be the program's
// wisdom (unreadable for the user, far too large).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/other_user.h"
#include "test_util.h"

using namespace tarsol_test;
namespace fs = std::filesystem;

namespace {

const char* const WISDOM = "wisdom3.txt";

std::string config(int nx, int ny) {
    return gridConfig(nx, ny, 4, homogLayer(4, "1.5") + planeWave());
}

// The wisdom a run on an nx x ny grid writes.
std::string wisdomOf(int nx, int ny) {
    TempDir dir;
    writeFile(dir.file("c.cfg"), config(nx, ny));
    EXPECT_EQ(runTarsol(dir.path(), {"-q", "-i", "c.cfg", "-p"}).status, 0);
    return readFile(dir.file(WISDOM));
}

// Runs an 8 x 6 grid on the wisdom a 12 x 10 grid wrote, with inChild run just
// before the binary starts: no warning, and the file afterwards holds its earlier
// wisdom with the new grid's.
void expectWisdomUsed(const std::function<void()>& inChild) {
    const std::string earlier = wisdomOf(12, 10);
    TempDir dir, cap;
    writeFile(dir.file("c.cfg"), config(8, 6));
    writeFile(dir.file(WISDOM), earlier);
    const RunResult r = runTarsolIn(dir.path(), cap.path(), {"-q", "-i", "c.cfg", "-p"},
                                    TARSOL_BINARY, {}, inChild);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string now = readFile(dir.file(WISDOM));
    EXPECT_NE(now, earlier);
    std::istringstream lines(earlier);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(now.find(line), std::string::npos) << "lost: " << line;
    }
}

// A valid wisdom file is checked and used where the job around the run ignores
// SIGCHLD, so that the system reaps the checking child itself.
TEST(WisdomFile, ValidWisdomIsUsedWithSigchldIgnored) {
    expectWisdomUsed([] { signal(SIGCHLD, SIG_IGN); });
}

// A valid wisdom file is checked and used where /proc is not mounted, so that the
// run cannot read its thread count (nor link unnamed files in).
TEST(WisdomFile, ValidWisdomIsUsedWithoutProc) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime reads its options and checks for leaks through /proc";
#endif
    if (!procCannotBeHidden().empty()) GTEST_SKIP() << procCannotBeHidden();
    expectWisdomUsed([] {
        if (!hideProc()) _exit(125);
    });
}

// Runs with a wisdom file that make puts under its name, as user when one is given:
// the file is neither read nor replaced, the run warns that it leaves it alone
// because of what, plans without it and ends with status 0.
void expectLeftAlone(const std::function<void(const std::string&)>& make, const std::string& what,
                     const OtherUser* user) {
    TempDir dir(user != nullptr ? user->scratch() : fs::temp_directory_path().string()), cap;
    fs::permissions(dir.path(), fs::perms::all);
    writeFile(dir.file("c.cfg"), config(8, 6));
    make(dir.file(WISDOM));
    const auto size = fs::file_size(dir.file(WISDOM));
    const auto written = fs::last_write_time(dir.file(WISDOM));
    std::function<void()> become;
    if (user != nullptr) {
        become = [user] {
            if (!user->become()) _exit(125);
        };
    }
    const RunResult r =
        runTarsolIn(dir.path(), cap.path(), {"-q", "-i", "c.cfg", "-p"}, TARSOL_BINARY, {}, become,
                    user != nullptr ? user->program() : TARSOL_BINARY);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Warning - FFT: wisdom3.txt " + what +
                         ": planning without its wisdom and leaving it as it is\n");
    EXPECT_EQ(fs::file_size(dir.file(WISDOM)), size);
    EXPECT_EQ(fs::last_write_time(dir.file(WISDOM)), written);
}

// A wisdom file that the user may write but not read cannot be checked: it is left
// alone, not replaced.
TEST(WisdomFile, FileTheUserCannotReadIsLeftAlone) {
    const OtherUser user(Who::Unprivileged, TARSOL_BINARY);
    if (!user.unavailable().empty()) GTEST_SKIP() << user.unavailable();
    expectLeftAlone(
        [](const std::string& path) {
            writeFile(path, wisdomOf(8, 6));
            fs::permissions(
                path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
        },
        "could not be checked", &user);
}

// A file far larger than any wisdom the program writes is not its wisdom: it is left
// alone without being read (a sparse file of 256 MiB here).
TEST(WisdomFile, FileFarLargerThanAnyWisdomIsLeftAlone) {
    expectLeftAlone(
        [](const std::string& path) {
            writeFile(path, "");
            fs::resize_file(path, 256u << 20);
        },
        "is larger than 1 MiB, far more than any wisdom this program writes", nullptr);
}

}  // namespace
