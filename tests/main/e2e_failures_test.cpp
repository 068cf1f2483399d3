// The tarsol binary end to end: every way a run fails, its message and its status.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "main/host_array.h"
#include "main/memory_check.h"
#include "main/run_state.h"
#include "support/child.h"
#include "test_util.h"

using namespace tarsol_test;

namespace {

const std::string RED_ERROR = "\x1b[31mError\x1b[0m";

struct ConfigCase {
    std::string name;
    std::string config;
    std::string message;  // part of the error line (not quiet)
};

// Configurations that are rejected before anything is allocated or written.
std::vector<ConfigCase> rejectedConfigurations() {
    const std::string layer = homogLayer(2, "1");
    const std::string wave = planeWave();
    auto global = [](const std::string& keys) {
        return "[global]\nmethod = vwpm\nscale = um\n" + keys + "[/global]\n";
    };
    return {
        {"no method key",
         "[global]\nscale = um\nx = 4\ny = 4\nz = 2\nnx = 4\nny = 4\nnz = 2\n"
         "[/global]\n" +
             layer + wave,
         RED_ERROR + ", unsupported method specified in c.cfg. Please use VWPM with this "
                     "program.\n"},
        {"method wpm", gridConfig(4, 4, 2, layer + wave) + "[global]\nmethod = wpm\n[/global]\n",
         "unsupported method"},
        {"nz missing", global("x = 4\ny = 4\nz = 2\nnx = 4\nny = 4\n") + layer + wave, "nz = 0"},
        {"nx zero", global("x = 4\ny = 4\nz = 2\nnx = 0\nny = 4\nnz = 2\n") + layer + wave,
         "nx = 0"},
        {"ny negative", global("x = 4\ny = 4\nz = 2\nnx = 4\nny = -2\nnz = 2\n") + layer + wave,
         "ny = -2"},
        {"x missing", global("y = 4\nz = 2\nnx = 4\nny = 4\nnz = 2\n") + layer + wave, "extent x"},
        {"negative y extent",
         global("x = 4\ny = -4\nz = 2\nnx = 4\nny = 4\nnz = 2\n") + layer + wave, "extent y"},
        {"z missing", global("x = 4\ny = 4\nnx = 4\nny = 4\nnz = 2\n") + layer + wave, "extent z"},
        {"too many cells",
         global("x = 2048\ny = 2048\nz = 1024\nnx = 2048\nny = 2048\nnz = 1024\n") + layer + wave,
         "4294967296 cells"},
        // A count beyond the int range is held at 2147483647, not wrapped around to 1.
        {"count of 2^32 + 1",
         global("x = 4\ny = 4\nz = 2\nnx = 4294967297\nny = 4\nnz = 2\n") + layer + wave,
         "grid of 17179869176 cells exceeds"},
        {"cell count beyond 64 bits",
         global("x = 4\ny = 4\nz = 2\nnx = 99999999999\nny = 99999999999\nnz = 65262\n") + layer +
             wave,
         "grid of 2147483647 x 2147483647 x 65262 cells exceeds"},
        {"count below the int range",
         global("x = 4\ny = 4\nz = 2\nnx = 4\nny = 4\nnz = -4294967297\n") + layer + wave,
         "nz = -2147483648 is below 1"},
        // Without a z extent the slice spacing is 0; a lens never gets that far.
        {"lens with dz = 0",
         global("x = 4\ny = 4\nnx = 4\nny = 4\nnz = 2\n") +
             "[layer]\ntype = lens\nz = 2\nr = 2\nn = 1.5\nne = 1\n[/layer]\n" + wave,
         "extent z gives no positive grid spacing dz"},
        {"no wave", gridConfig(4, 4, 2, layer), "no wave"},
        {"zero wavelength",
         gridConfig(4, 4, 2, layer + "[wave]\nshape = plane\namp = 1\n[/wave]\n"),
         "positive wavelength"},
        // The run starts from the field of the last wave.
        {"last wave without wavelength",
         gridConfig(4, 4, 2, layer + wave + "[wave]\nshape = plane\namp = 1\n[/wave]\n"),
         "wavelength of the last wave, whose field the run starts from, is not positive"},
        {"last wave with a negative wavelength",
         gridConfig(4, 4, 2,
                    layer + wave + "[wave]\nshape = plane\namp = 1\nlambda = -0.5\n[/wave]\n"),
         "wavelength of the last wave"},
        {"Gaussian wave without width",
         gridConfig(
             4, 4, 2,
             layer + "[wave]\nshape = gaussian\namp = 1\nlambda = 0.5\nsigmax = 2\n[/wave]\n"),
         "width sigmay of the Gaussian wave is 0"},
        {"negative wavelength",
         gridConfig(4, 4, 2,
                    layer + "[wave]\nshape = plane\namp = 1\nlambda = -0.5\n[/wave]\n" + wave),
         "wavelength"},
    };
}

TEST(Failures, RejectedConfigurationsEndWithStatus255) {
    for (const ConfigCase& c : rejectedConfigurations()) {
        TempDir dir;
        writeFile(dir.file("c.cfg"), c.config);
        const RunResult r = runTarsol(dir.path(), {"-i", "c.cfg", "-p"});
        EXPECT_EQ(r.status, 255) << c.name;
        EXPECT_NE(r.out.find(RED_ERROR), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
        EXPECT_EQ(r.out.find("Space X"), std::string::npos) << c.name;
        EXPECT_FALSE(fileExists(dir.file("N_sys.csv"))) << c.name;
        // Quiet: the same status without a word.
        const RunResult q = runTarsol(dir.path(), {"-i", "c.cfg", "-p", "-q"});
        EXPECT_EQ(q.status, 255) << c.name;
        EXPECT_EQ(q.out, "") << c.name;
        EXPECT_EQ(q.err, "") << c.name;
    }
}

TEST(Failures, UnreadableConfigurationFile) {
    TempDir dir;
    const RunResult r = runTarsol(dir.path(), {"-i", "missing.cfg"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("Configuration file could not be opened."), std::string::npos);
    const RunResult q = runTarsol(dir.path(), {"-q", "-i", "missing.cfg"});
    EXPECT_EQ(q.status, 255);
    EXPECT_EQ(q.out, "");
}

// A host array that cannot be had ends the run with its name and status 255. 420 x
// 420 x 100 cells: the index volume N needs 282 MB, more than a 256 MB data segment
// allows, and the whole run 1.3 GB. The memory check counts the data segment and
// refuses the run before anything is allocated (loud after the sampling line, quiet
// alone); under AddressSanitizer, which caps single allocations at the size instead,
// the check lets the run start and N fails. The array's own report is also seen
// where a volume of 2^58 cells, beyond any address space, is asked for.
TEST(Failures, FailedHostAllocationNamesTheArray) {
    TempDir dir;
    writeFile(dir.file("big.cfg"), gridConfig(420, 420, 100, homogLayer(100, "1") + planeWave()));
    const MemoryLimit limit = {256ull << 20, RLIMIT_DATA};
    const RunResult r = runTarsol(dir.path(), {"-i", "big.cfg"}, TARSOL_BINARY, limit);
    const RunResult q = runTarsol(dir.path(), {"-q", "-i", "big.cfg"}, TARSOL_BINARY, limit);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(q.status, 255);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_NE(r.out.find("\tSampling ... \t\tdone.\n\nError - Memory allocation N\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(q.out, "Error - Memory allocation N\n");
#else
    const std::uint64_t need = hostArrayBytes(420, 420, 100, false, false);
    const std::string refusal = RED_ERROR + " - Memory: the arrays of this run need " +
                                std::to_string((need + (1 << 20) - 1) >> 20) + " MiB (" +
                                std::to_string(need) + " bytes), more than the ";
    const std::string under = " of memory available under the data-segment limit (ulimit -d).\n";
    EXPECT_NE(r.out.find("\tSampling ...\n" + refusal), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with(under)) << r.out;
    EXPECT_TRUE(q.out.starts_with(refusal)) << q.out;
    EXPECT_TRUE(q.out.ends_with(under)) << q.out;
    EXPECT_EQ(q.out.find('\n'), q.out.size() - 1) << q.out;
#endif
    EXPECT_EQ(directoryEntries(dir.path()), std::set<std::string>{"big.cfg"});
    const ChildResult c = runInChild([] { HostArray<cpx> n(std::int64_t{1} << 58, "N"); });
    EXPECT_EQ(c.status, 255);
    EXPECT_EQ(c.out, "Error - Memory allocation N\n");
}

TEST(Failures, LayerOutsideThePlane) {
    TempDir dir;
    writeFile(dir.file("c.cfg"), gridConfig(4, 2, 6, homogLayer(6, "1") + planeWave()));
    struct Case {
        std::vector<std::string> args;
        std::string range;
    };
    const std::vector<Case> cases = {
        {{"-l", "6"}, "0 and 5"},
        {{"-l", "-2"}, "0 and 5"},
        {{"-x", "1", "-l", "2"}, "0 and 1"},
        {{"-x", "2", "--layer", "4"}, "0 and 3"},
        {{"-l", "99999999999"}, "0 and 5"},
    };
    for (const Case& c : cases) {
        for (const bool quiet : {false, true}) {
            std::vector<std::string> args = {"-i", "c.cfg", "-p", "-r", "t.csv"};
            if (quiet) args.push_back("-q");
            args.insert(args.end(), c.args.begin(), c.args.end());
            const RunResult r = runTarsol(dir.path(), args);
            EXPECT_EQ(r.status, 255) << c.args[1];
            std::string errorLine;
            for (const std::string& l : lines(r.out)) {
                if (l.rfind(RED_ERROR, 0) == 0) errorLine = l;
            }
            EXPECT_NE(errorLine.find(c.range), std::string::npos) << c.args[1] << ": " << r.out;
            EXPECT_NE(errorLine.find("-1"), std::string::npos) << errorLine;
            if (quiet) {
                EXPECT_EQ(r.out, errorLine + "\n");
            }
            // Nothing is written and nothing propagated.
            EXPECT_FALSE(fileExists(dir.file("N_sys.csv")));
            EXPECT_FALSE(fileExists(dir.file("EX_cpu.csv")));
            EXPECT_FALSE(fileExists(dir.file("t.csv")));
        }
    }
    // The last layer of each plane is fine.
    EXPECT_EQ(runTarsol(dir.path(), {"-q", "-i", "c.cfg", "-l", "5"}).status, 0);
    EXPECT_EQ(runTarsol(dir.path(), {"-q", "-i", "c.cfg", "-x", "1", "-l", "1"}).status, 0);
    EXPECT_EQ(runTarsol(dir.path(), {"-q", "-i", "c.cfg", "-x", "2", "-l", "3"}).status, 0);
}

TEST(Failures, UnwritableOutputFailsTheRunButNotItsOtherFiles) {
    struct Case {
        std::string blocker;  // a directory of this name is in the way
        std::vector<std::string> args;
        std::string mentioned;
    };
    const std::vector<Case> cases = {
        {"EX_inp.csv", {"-p"}, "EX_inp.csv"},
        {"EFlux_cpu.csv", {"-p"}, "EFlux_cpu.csv"},
        {"EFlux_cpu_Z.csv", {"-p", "-r", "t.csv"}, "EFlux_cpu_Z.csv"},
        {"t.csv", {"-p", "-r", "t.csv"}, "t.csv"},
        {"", {"-p", "-r"}, "-r"},  // -r without a file name
    };
    for (const Case& c : cases) {
        for (const bool quiet : {false, true}) {
            TempDir dir;
            writeFile(dir.file("c.cfg"), gridConfig(4, 4, 3, homogLayer(3, "1") + planeWave()));
            if (!c.blocker.empty()) std::filesystem::create_directory(dir.file(c.blocker));
            std::vector<std::string> args = {"-i", "c.cfg"};
            if (quiet) args.push_back("-q");
            args.insert(args.end(), c.args.begin(), c.args.end());
            const RunResult r = runTarsol(dir.path(), args);
            EXPECT_EQ(r.status, 255) << c.mentioned;
            EXPECT_NE(r.err.find("\x1b[31m"), std::string::npos) << c.mentioned;
            EXPECT_NE(r.err.find(c.mentioned), std::string::npos) << r.err;
            if (quiet) {
                EXPECT_EQ(r.out, "") << c.mentioned;
            }
            // The run went on: every other file is there.
            for (const char* f :
                 {"N_sys.csv", "EX_inp.csv", "EY_inp.csv", "EZ_inp.csv", "EX_cpu.csv", "EY_cpu.csv",
                  "EZ_cpu.csv", "EFlux_cpu.csv", "EFlux_cpu_Z.csv"}) {
                if (c.blocker == f) continue;
                EXPECT_TRUE(std::filesystem::is_regular_file(dir.file(f)))
                    << f << " with " << c.mentioned;
            }
        }
    }
}

}  // namespace
