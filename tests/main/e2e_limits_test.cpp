// Runs of the tarsol binary under the memory limits that shells and batch systems
// set: each run ends with its files or with the memory report, never with an abort.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_util.h"

using namespace tarsol_test;
namespace fs = std::filesystem;

namespace {

// The files of a finished run but the wisdom, which FFTW's measurements make
// differ from run to run.
std::map<std::string, std::string> resultFiles(const TempDir& dir) {
    std::map<std::string, std::string> files;
    for (const std::string& name : directoryEntries(dir.path())) {
        if (name != "c.cfg" && name != "wisdom3.txt") files[name] = readFile(dir.file(name));
    }
    return files;
}

// Under an address-space limit (ulimit -v) or a data-segment limit (ulimit -d) of
// any size a run either does what it does without one, or is refused by the memory
// check before it allocates anything: the check counts the limit, what the process
// holds under it and its threads' stacks, and no allocation fails after it, neither
// the program's own nor those of the OpenMP runtime (which would end the run with
// its own message and status 1) or of FFTW (which would abort). Before, such limits
// ended runs with std::bad_alloc (status 134), an abort of the device layer, or the
// OpenMP runtime's "Thread creation failed" (status 1).
TEST(LimitedMemory, RunsEndWithTheirFilesOrTheMemoryReport) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory needs the whole address space";
#endif
    const std::string config = gridConfig(256, 256, 8, homogLayer(8, "1.5") + planeWave());
    const std::vector<std::vector<std::string>> runs = {{}, {"-p"}, {"-g"}, {"-g", "-p", "-c"}};
    std::vector<std::map<std::string, std::string>> expected;
    for (const auto& run : runs) {
        TempDir dir;
        writeFile(dir.file("c.cfg"), config);
        std::vector<std::string> args = {"-q", "-i", "c.cfg"};
        args.insert(args.end(), run.begin(), run.end());
        const RunResult r = runTarsol(dir.path(), args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        expected.push_back(resultFiles(dir));
    }
    const std::uint64_t MiB = 1 << 20;
    const struct {
        const char* name;
        int resource;
        std::vector<std::uint64_t> sizes;  // MiB
        const char* shown;                 // how the check's report names it
    } limits[] = {
        {"address space", RLIMIT_AS, {48, 96, 160, 400}, "the address-space limit (ulimit -v)"},
        {"data segment",
         RLIMIT_DATA,
         {12, 40, 64, 100, 140, 200, 300},
         "the data-segment limit (ulimit -d)"},
    };
    for (const auto& limit : limits) {
        std::set<int> statuses;
        for (const std::uint64_t size : limit.sizes) {
            for (std::size_t i = 0; i < runs.size(); ++i) {
                std::string options;
                for (const std::string& a : runs[i]) options += " " + a;
                SCOPED_TRACE(std::string(limit.name) + " of " + std::to_string(size) + " MiB," +
                             (options.empty() ? " set-up only" : options));
                TempDir dir;
                writeFile(dir.file("c.cfg"), config);
                std::vector<std::string> args = {"-q", "-i", "c.cfg"};
                args.insert(args.end(), runs[i].begin(), runs[i].end());
                const RunResult r =
                    runTarsol(dir.path(), args, TARSOL_BINARY, {size * MiB, limit.resource});
                statuses.insert(r.status);
                if (r.status == 0) {
                    EXPECT_EQ(r.out, "");
                    EXPECT_EQ(resultFiles(dir), expected[i]);
                    continue;
                }
                ASSERT_EQ(r.status, 255) << r.out << r.err;
                // Refused before anything is allocated or written.
                EXPECT_TRUE(r.out.starts_with(
                    "\x1b[31mError\x1b[0m - Memory: the arrays of this run need "))
                    << r.out << r.err;
                EXPECT_TRUE(r.out.ends_with(std::string(" of memory available under ") +
                                            limit.shown + ".\n"))
                    << r.out;
                EXPECT_EQ(resultFiles(dir).size(), 0u);
            }
        }
        // The smallest limit refuses every run, the largest lets runs finish.
        EXPECT_EQ(statuses, (std::set<int>{0, 255})) << limit.name;
    }
}

// A limit on the user's processes (ulimit -u) that leaves the OpenMP runtime no
// thread to start: the run says so with the runtime's own message ("Thread
// creation failed" and status 1 of libgomp) when its first parallel region starts,
// the CPU run's sweep or the device layer's first launch; nothing blames memory.
// The run is made as an unprivileged user, whom the limit binds. Before, every exit with status 1
// was turned into "Error - Memory allocation failed" and status 255.
TEST(LimitedProcesses, ThreadsThatCannotBeStartedAreNoMemoryFault) {
    const OtherUser user(Who::Unprivileged, TARSOL_BINARY);
    if (!user.unavailable().empty()) GTEST_SKIP() << user.unavailable();
    TempDir dir(user.scratch()), cap;
    writeFile(dir.file("c.cfg"), gridConfig(32, 32, 4, homogLayer(4, "1.5") + planeWave()));
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(dir.file("c.cfg"), fs::perms::owner_read | fs::perms::owner_write |
                                           fs::perms::group_read | fs::perms::others_read);
    for (const char* run : {"-p", "-g"}) {
        SCOPED_TRACE(run);
        const RunResult r =
            runTarsolWithOneProcess(user, dir.path(), cap.path(), {"-q", "-i", "c.cfg", run}, "4");
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out, "");
#if !defined(__clang__)
        EXPECT_NE(r.err.find("libgomp: Thread creation failed"), std::string::npos) << r.err;
#endif
        EXPECT_EQ(r.err.find("emory"), std::string::npos) << r.err;
        EXPECT_FALSE(
            fileExists(dir.file(std::string("EX_") + (run[1] == 'p' ? "cpu" : "gpu") + ".csv")));
    }
}

}  // namespace
