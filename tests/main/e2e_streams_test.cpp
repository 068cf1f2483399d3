// The tarsol binary end to end where it meets the shell's streams and limits: a
// configuration typed on a terminal, one terminal for the configuration and the
// results table, a results table that is the file standard output or error is sent
// to, and a limit on open files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "test_util.h"

using namespace tarsol_test;
namespace fs = std::filesystem;

namespace {

std::string config() {
    return gridConfig(4, 4, 3, homogLayer(3, "1.5") + planeWave());
}

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

}  // namespace

// On a terminal, one Ctrl-D at the start of a line ends the configuration: what is
// typed after it is not read (here a second block and two more Ctrl-D, all written
// to the terminal before the run reads; a reader that went on would stop at the
// last two).
TEST(Streams, ConfigurationTypedOnATerminalEndsAtTheFirstEndOfFile) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    const std::string terminal = ptsname(master);
    const std::string typed = config() + "\x04" + "[later]\nnot = read\n[/later]\n\x04\x04";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    TempDir dir;
    const RunResult r =
        runTarsolIn(dir.path(), dir.path(), {"-i", "/dev/stdin"}, TARSOL_BINARY, {}, [&] {
            const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
            if (slave < 0 || dup2(slave, STDIN_FILENO) < 0) _exit(125);
        });
    close(master);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("[wave]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("later"), std::string::npos) << r.out;
    EXPECT_TRUE(fileExists(dir.file("N_sys.csv")));
}

// Typed on a terminal, a run that reads its configuration from the terminal and has
// the terminal as its results table (-i /dev/stdin -r /dev/stdout) goes on and
// prints its line there: a terminal is not a file that the run could overwrite.
TEST(Streams, OneTerminalForTheConfigurationAndTheTable) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    // Lines as typed, ended by Ctrl-D, but not echoed; output as written (no carriage
    // return added), so that the line is all the test reads.
    struct termios mode;
    ASSERT_EQ(tcgetattr(terminal, &mode), 0);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ASSERT_EQ(tcsetattr(terminal, TCSANOW, &mode), 0);
    const std::string typed = config() + "\x04";
    ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    TempDir dir, cap;
    Launch l{dir.path(), cap.path(), {"-q", "-i", "/dev/stdin", "-p", "-r", "/dev/stdout"}};
    l.stdinFd = terminal;
    l.stdoutFd = terminal;
    const int status = runWithin(l);
    // What the run wrote is all there once it has ended; the terminal is still open.
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string shown;
    char buf[4096];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) shown.append(buf, static_cast<std::size_t>(n));
    close(master);
    close(terminal);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(cap.file(".stderr")), "");
    EXPECT_TRUE(
        std::regex_match(shown, std::regex("/dev/stdin;0;16;3;4;4;[-+.e0-9]+;-1;-1;-[-+.e0-9]+\n")))
        << shown;
    EXPECT_TRUE(fileExists(dir.file("EFlux_cpu_Z.csv")));
}

// A results table that is the file standard output (or error) goes to keeps every
// results line among the console text, whatever name leads to it; before, later
// console text wrote over lines added at the file's end.
TEST(Streams, ResultsTableThatIsTheConsolesFileKeepsEveryLine) {
    TempDir ref;
    writeFile(ref.file("c.cfg"), config());
    const std::vector<std::string> run = {"-i", "c.cfg", "-g", "-p", "-c"};
    const RunResult plain = runTarsol(ref.path(), run);
    ASSERT_EQ(plain.status, 0);
    const struct {
        const char* name;
        std::string table;
        int stream;  // the descriptor whose file the table is
    } cases[] = {
        {"-r /dev/stdout", "/dev/stdout", STDOUT_FILENO},
        {"-r the file standard output goes to", "log.txt", STDOUT_FILENO},
        {"-r /dev/stderr", "/dev/stderr", STDERR_FILENO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.file("c.cfg"), config());
        std::vector<std::string> args = run;
        args.insert(args.end(), {"-r", c.table});
        const std::string log = dir.file("log.txt");
        const RunResult r = runTarsolIn(dir.path(), dir.path(), args, TARSOL_BINARY, {}, [&] {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, c.stream) < 0) _exit(125);
        });
        EXPECT_EQ(r.status, 0);
        const std::string text = readFile(log);
        EXPECT_EQ(countOf(text, "c.cfg;"), 3) << text;
        if (c.stream == STDOUT_FILENO) {
            // The console text is all there: the lines of a run without -r, "option -r
            // : store results" and the three results lines.
            EXPECT_EQ(countOf(text, "Max Error E"), 3) << text;
            EXPECT_EQ(lines(text).size(), lines(plain.out).size() + 4) << text;
        }
    }
}

// Under a limit of four open files (the console streams and one more) a run with a
// wisdom file writes every file, as it does without the limit.
TEST(Streams, FewOpenFilesAreEnoughForEveryFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
    TempDir ref, dir;
    const std::vector<std::string> args = {"-q", "-i", "c.cfg", "-p", "-g", "-r", "t.csv"};
    writeFile(ref.file("c.cfg"), config());
    ASSERT_EQ(runTarsol(ref.path(), args).status, 0);
    writeFile(dir.file("c.cfg"), config());
    fs::copy_file(ref.file("wisdom3.txt"), dir.file("wisdom3.txt"));
    const RunResult r = runTarsol(dir.path(), args, TARSOL_BINARY, {}, [] {
        // Only the console streams open, as a shell starts a program.
        close_range(3, ~0U, 0);
        const struct rlimit four = {4, 4};
        if (setrlimit(RLIMIT_NOFILE, &four) != 0) _exit(125);
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(directoryEntries(dir.path()), directoryEntries(ref.path()));
    for (const std::string& name : directoryEntries(ref.path())) {
        if (name == "t.csv") continue;
        EXPECT_EQ(readFile(dir.file(name)), readFile(ref.file(name))) << name;
    }
    EXPECT_EQ(lines(readFile(dir.file("t.csv"))).size(), 3u);
}
