// The GPU run of the tarsol binary end to end, through the device layer: console,
// result files, results lines, kernel and block size choices, device errors, and
// the comparison with the CPU run.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "main/gpu_run.h"
#include "main/host_array.h"
#include "main/memory_check.h"
#include "support/child.h"
#include "test_util.h"

using namespace tarsol_test;

namespace {

std::string randomWave() {
    return "[wave]\nshape = random\namp = 1\nlambda = 0.5\n[/wave]\n";
}

// A Gaussian beam whose far tails the CPU path leaves out (spectral values below
// its threshold) while the kernel carries them: their cells differ by more than
// the comparison's tolerance.
std::string gaussianWave() {
    return "[wave]\nshape = gaussian\namp = 1\nlambda = 0.5\nsigmax = 2\nsigmay = 2\n[/wave]\n";
}

std::vector<std::vector<std::string>> table(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : lines(readFile(path))) {
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, ';')) cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

std::vector<double> numbers(const std::string& csv) {
    std::vector<double> v;
    std::string cur;
    for (char c : csv) {
        if (c == ',' || c == '\n') {
            if (!cur.empty()) v.push_back(std::stod(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    return v;
}

// The two CSV files hold the same values up to the relative tolerance.
void expectSameValues(const std::string& a, const std::string& b, double tolerance) {
    const std::vector<double> x = numbers(readFile(a)), y = numbers(readFile(b));
    ASSERT_EQ(x.size(), y.size()) << a << " " << b;
    ASSERT_FALSE(x.empty()) << a;
    for (std::size_t n = 0; n < x.size(); ++n) {
        EXPECT_NEAR(x[n], y[n], tolerance * std::max(std::abs(x[n]), std::abs(y[n])) + 1e-300)
            << a << " value " << n;
    }
}

const char* const GPU_FILES[] = {"EX_gpu.csv", "EY_gpu.csv", "EZ_gpu.csv", "EFlux_gpu.csv",
                                 "EFlux_gpu_Z.csv"};

// The driver's line for a launch that the runtime refused.
const std::string LAUNCH_REFUSED =
    "\x1b[31m***ERROR*** 9 - invalid configuration argument***\x1b[0m\n";

class GpuRun : public ::testing::Test {
  protected:
    void config(int nx, int ny, int nz, const std::string& wave, const std::string& n = "1.5") {
        writeFile(dir.file("sys.cfg"), gridConfig(nx, ny, nz, homogLayer(nz, n) + wave));
    }
    RunResult run(std::vector<std::string> args) {
        args.insert(args.begin(), {"-i", "sys.cfg"});
        return runTarsol(dir.path(), args);
    }
    std::string file(const std::string& name) { return readFile(dir.file(name)); }
    TempDir dir;
};

TEST_F(GpuRun, FullRunConsoleFilesAndResultsLines) {
    config(8, 8, 4, randomWave());
    const RunResult r = run({"-g", "-p", "-c", "-r", "res.csv", "-l", "-1"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    const std::string number = "[-+0-9.eE]+";
    const std::regex tail(
        "option -r : store results\n"
        "option -p : --run-cpu\n"
        "option -g : --run-gpu\n"
        "option -c : --compare\n"
        "\n"
        "Applying simulation on GPU \\.\\.\\.\n"
        "\tMemory allocation \\.\\.\\.\tdone\\. <T>ms\n"
        "\tConvert format \\.\\.\\. \tdone\\. <T>ms\n"
        "\tCopy data \\(H2D\\) \\.\\.\\.\tdone\\. <T>ms\n"
        "\tKernel call \\.\\.\\.\t\tdone\\. <T>ms\n"
        "\tCopy data D2H \\.\\.\\.\tdone\\. <T>ms\n"
        "\n"
        "\t\\[GPU\\] flux0 \\.\\.\\. \t (" +
        number +
        ")\n"
        "\n"
        "Applying simulation on CPU \\.\\.\\. done\\. <T>ms\n"
        "\n"
        "\t\\[CPU\\] flux0 \\.\\.\\. \t (" +
        number +
        ")\n"
        "\n"
        "Max Error EX \\[ max\\( \\(gpu\\(x,y,z\\)-cpu\\(x,y,z\\)\\)/cpu\\(x,y,z\\) \\) \\]: (" +
        number +
        ")\n"
        "Max Error EY \\[ max\\( \\(gpu\\(x,y,z\\)-cpu\\(x,y,z\\)\\)/cpu\\(x,y,z\\) \\) \\]: (" +
        number +
        ")\n"
        "Max Error EZ \\[ max\\( \\(gpu\\(x,y,z\\)-cpu\\(x,y,z\\)\\)/cpu\\(x,y,z\\) \\) \\]: (" +
        number + ")\n\n$");
    std::smatch m;
    const std::string out = maskTimes(r.out);
    ASSERT_TRUE(std::regex_search(out, m, tail)) << out;
    EXPECT_EQ(m[1], m[2]) << "both runs start from the same incident flux";
    const double err = std::max({std::stod(m[3]), std::stod(m[4]), std::stod(m[5])});
    EXPECT_LT(err, 1e-9);

    // GPU run, CPU run, comparison: the comparison repeats the kernel time of the
    // first line and the CPU time of the second.
    const auto rows = table(dir.file("res.csv"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][0], "cfile");
    for (std::size_t i = 1; i < 4; ++i) {
        ASSERT_EQ(rows[i].size(), 10u);
        EXPECT_EQ(std::vector<std::string>(rows[i].begin(), rows[i].begin() + 6),
                  (std::vector<std::string>{"sys.cfg", "0", "16", "4", "8", "8"}));
    }
    EXPECT_EQ(rows[1][7], "-1");
    EXPECT_EQ(rows[1][8], "-1");
    EXPECT_EQ(rows[2][7], "-1");
    EXPECT_EQ(rows[3][6], rows[1][6]);
    EXPECT_EQ(rows[3][7], rows[2][6]);
    EXPECT_DOUBLE_EQ(std::stod(rows[3][8]), err);

    // Every slice of the GPU files holds the CPU's values.
    expectSameValues(dir.file("EX_gpu.csv"), dir.file("EX_cpu.csv"), 1e-5);
    expectSameValues(dir.file("EFlux_gpu.csv"), dir.file("EFlux_cpu.csv"), 1e-5);
    expectSameValues(dir.file("EFlux_gpu_Z.csv"), dir.file("EFlux_cpu_Z.csv"), 1e-5);
    EXPECT_EQ(file("EY_gpu.csv"), file("EY_cpu.csv"));
    EXPECT_EQ(file("EZ_gpu.csv"), file("EZ_cpu.csv"));
}

TEST_F(GpuRun, ComparisonReportsCellsAboveTheTolerance) {
    config(16, 16, 3, gaussianWave(), "1");
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "not quiet");
        std::vector<std::string> args = {"-g", "-p", "-c"};
        if (quiet) args.push_back("-q");
        const RunResult r = run(args);
        ASSERT_EQ(r.status, 0);
        const std::regex line(
            "\x1b\\[31m\\*\\* DEBUG \\*\\* Error exceeds tolerance at x = [0-9]+, y = [0-9]+, z = "
            "[12]\\. \\*\\*\x1b\\[0m\n");
        const auto count = std::distance(std::sregex_iterator(r.out.begin(), r.out.end(), line),
                                         std::sregex_iterator());
        EXPECT_GT(count, 0);
        if (quiet) {
            EXPECT_EQ(std::regex_replace(r.out, line, ""), "");
        } else {
            EXPECT_NE(r.out.find("Max Error EX [ max( (gpu(x,y,z)-cpu(x,y,z))/cpu(x,y,z) ) ]: 0.1"),
                      std::string::npos);
        }
    }
}

TEST_F(GpuRun, KernelChoices) {
    config(8, 8, 3, randomWave());
    ASSERT_EQ(run({"-g", "-q"}).status, 0);
    const std::string reference = file("EX_gpu.csv") + file("EFlux_gpu_Z.csv");
    const std::string fallback =
        "\x1b[31mError\x1b[0m - Shared memory kernel not supported by this version!\n";
    const struct {
        std::vector<std::string> args;
        std::string kernelLine;  // the console's kernel call line(s)
        std::string quietOut;
        std::string kernelId;
    } cases[] = {
        {{}, "\tKernel call ...\t\tdone. <T>ms\n", "", "0"},
        {{"-k", "-1"}, "\tKernel call ...\t\tdone. <T>ms\n", "", "0"},
        {{"--kernel", "0"}, "\tKernel call ...\t\tdone. <T>ms\n", "", "0"},
        {{"-k", "1"}, "\tKernel call ...\t\t" + fallback + "done. <T>ms\n", fallback, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no -k" : c.args[0] + " " + c.args[1]);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-g", "-r", "res.csv"});
        std::filesystem::remove(dir.file("res.csv"));
        const RunResult r = run(args);
        ASSERT_EQ(r.status, 0);
        const std::string out = maskTimes(r.out);
        EXPECT_NE(out.find(c.kernelLine), std::string::npos) << out;
        const auto rows = table(dir.file("res.csv"));
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1][1], c.kernelId);
        EXPECT_EQ(file("EX_gpu.csv") + file("EFlux_gpu_Z.csv"), reference);

        args.push_back("-q");
        const RunResult q = run(args);
        EXPECT_EQ(q.status, 0);
        EXPECT_EQ(q.out, c.quietOut);
    }
    // Any other choice has no kernel: the run ends where the launch would be, also
    // when quiet, and writes no GPU file and no results line.
    for (const std::string k : {"2", "7", "-2"}) {
        SCOPED_TRACE("-k " + k);
        for (const char* name : GPU_FILES) std::filesystem::remove(dir.file(name));
        std::filesystem::remove(dir.file("res.csv"));
        const std::string error =
            "\x1b[31mError\x1b[0m - Kernel " + k + " does not exist: use 0 (or 1, which runs 0)\n";
        const RunResult r = run({"-g", "-p", "-k", k, "-r", "res.csv"});
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(r.out.ends_with("\tKernel call ...\t\t" + error)) << r.out;
        EXPECT_FALSE(fileExists(dir.file("EX_gpu.csv")));
        EXPECT_FALSE(fileExists(dir.file("res.csv")));
        const RunResult q = run({"-g", "-k", k, "-q"});
        EXPECT_EQ(q.status, 255);
        EXPECT_EQ(q.out, error);
    }
}

TEST_F(GpuRun, BlockSizes) {
    config(8, 8, 3, randomWave());
    ASSERT_EQ(run({"-g", "-q"}).status, 0);
    const std::string reference = file("EX_gpu.csv") + file("EFlux_gpu_Z.csv");
    const struct {
        std::string value;
        int status;
        std::string blockColumn;  // for accepted sizes
        std::string error;        // the line that ends a refused run
    } cases[] = {
        {"-1", 0, "16", ""},
        {"1", 0, "1", ""},
        {"7", 0, "7", ""},
        // 19 x 19 threads fit a block on a real device too, whose registers cap the
        // naive kernel's blocks below the 1024 threads that the device layer takes
        // (19 x 19 at compute capability 7.5, 22 x 22 at 8.0 to 9.0).
        {"19", 0, "19", ""},
        // More than 1024 threads per block: the launch is refused after the
        // transforms, and the driver's check reports the runtime's error.
        {"33", 255, "", LAUNCH_REFUSED},
        {"1024", 255, "", LAUNCH_REFUSED},
        // Sizes that no launch could take end the run before the call.
        {"1025", 255, "", "\x1b[31mError\x1b[0m - Block size is too large\n"},
        {"0", 255, "", "\x1b[31mError\x1b[0m - Block size is too small\n"},
        {"-7", 255, "", "\x1b[31mError\x1b[0m - Block size is too small\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("-b " + c.value);
        for (const char* name : GPU_FILES) std::filesystem::remove(dir.file(name));
        std::filesystem::remove(dir.file("res.csv"));
        const RunResult r = run({"-g", "-b", c.value, "-r", "res.csv"});
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(file("EX_gpu.csv") + file("EFlux_gpu_Z.csv"), reference);
            const auto rows = table(dir.file("res.csv"));
            ASSERT_EQ(rows.size(), 2u);
            EXPECT_EQ(rows[1][2], c.blockColumn);
            continue;
        }
        // Each error continues the open kernel call line.
        const std::string expectedEnd = "\tKernel call ...\t\t" + c.error;
        ASSERT_GE(r.out.size(), expectedEnd.size());
        EXPECT_EQ(r.out.substr(r.out.size() - expectedEnd.size()), expectedEnd) << r.out;
        EXPECT_FALSE(fileExists(dir.file("EX_gpu.csv")));
        EXPECT_FALSE(fileExists(dir.file("res.csv")));

        const RunResult q = run({"-g", "-b", c.value, "-q"});
        EXPECT_EQ(q.status, 255);
        EXPECT_EQ(q.out, c.error);
    }
}

// The launch grid is (ceil(ny / B), ceil(nx / B)): its second extent, from nx, may
// not exceed 65535 blocks. A plane wave at normal incidence on a power-of-two row
// keeps the accepted run short.
TEST_F(GpuRun, GridWiderThanTheLaunchAllows) {
    const struct {
        int nx;  // one row
        std::string blockSize;
        int status;
    } cases[] = {
        {65536, "1", 255},   // 65536 blocks along x
        {131071, "2", 255},  // 65536 blocks, the last one partly used
        {65536, "2", 0},     // 32768 blocks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("nx " + std::to_string(c.nx) + ", -b " + c.blockSize);
        config(c.nx, 1, 2, planeWave());
        for (const char* name : GPU_FILES) std::filesystem::remove(dir.file(name));
        const RunResult r = run({"-g", "-b", c.blockSize});
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0) {
            // Every cell of slice 1 received its flux, n times that of slice 0.
            EXPECT_EQ(file("EFlux_gpu_Z.csv"), "\n1,1.5\n");
            continue;
        }
        EXPECT_TRUE(r.out.ends_with("\tKernel call ...\t\t" + LAUNCH_REFUSED)) << r.out;
        EXPECT_FALSE(fileExists(dir.file("EX_gpu.csv")));
        const RunResult q = run({"-g", "-b", c.blockSize, "-q"});
        EXPECT_EQ(q.status, 255);
        EXPECT_EQ(q.out, LAUNCH_REFUSED);
    }
}

TEST_F(GpuRun, QuietRunWritesTheSameFiles) {
    config(8, 8, 3, randomWave());
    ASSERT_EQ(run({"-g", "-x", "1", "-l", "-1"}).status, 0);
    std::vector<std::string> loud;
    for (const char* name : GPU_FILES) loud.push_back(file(name));
    for (const char* name : GPU_FILES) std::filesystem::remove(dir.file(name));
    const RunResult q = run({"-g", "-q", "-x", "1", "-l", "-1"});
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.out, "");
    for (std::size_t i = 0; i < loud.size(); ++i) EXPECT_EQ(file(GPU_FILES[i]), loud[i]);
}

// One slice: nothing to propagate, the GPU files show the input. Two slices: one
// step, as on the CPU. Without -l the cross-section is slice 0, the incident field.
TEST_F(GpuRun, OneAndTwoSlices) {
    for (const int nz : {1, 2}) {
        SCOPED_TRACE(nz);
        config(8, 8, nz, randomWave());
        const RunResult r = run({"-g", "-p", "-q"});
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(file("EX_gpu.csv"), file("EX_inp.csv"));
        EXPECT_EQ(file("EFlux_gpu_Z.csv"), file("EFlux_cpu_Z.csv"));
        ASSERT_EQ(run({"-g", "-p", "-q", "-l", "-1"}).status, 0);
        expectSameValues(dir.file("EX_gpu.csv"), dir.file("EX_cpu.csv"), 1e-5);
    }
    EXPECT_EQ(file("EFlux_gpu_Z.csv").substr(0, 3), "\n1,");
}

// Device buffers that cannot be had: the report continues the open allocation line
// (with -q it stands alone) and names each failed buffer with its code and text, in
// the order EX, EY, EZ, F, N, KX, KY, X, Y (not the order of allocation), and the run
// ends before anything is uploaded. The binary's memory check counts the device
// buffers that the device layer keeps in host memory and refuses such a run, so the
// GPU run is made in a child process, on 512 x 512 x 32 cells whose host volumes are
// there (untouched), under a data segment that leaves room for the staging arrays
// (4 x 128 MiB) and 48 MiB more: less than the 64 MiB of the smallest volume buffer
// d_F, so all five volume buffers fail and the axis buffers do not.
TEST_F(GpuRun, DeviceBuffersThatCannotBeAllocated) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory fills the data segment";
#endif
#ifdef TARSOL_REAL_CUDA
    GTEST_SKIP() << "device memory is not taken from the process's data segment";
#endif
    const int nx = 512, ny = 512, nz = 32;
    const std::int64_t cells = std::int64_t{nx} * ny * nz;
    if (hostArrayBytes(nx, ny, nz, false, true) > availableMemory(true).bytes) {
        GTEST_SKIP() << "not enough memory";
    }
    const std::string report =
        "\x1b[31mError\x1b[0m - CPU memory alloc\n"
        "\t\tError 2 on EX alloc : out of memory\n"
        "\t\tError 2 on EY alloc : out of memory\n"
        "\t\tError 2 on EZ alloc : out of memory\n"
        "\t\tError 2 on F alloc : out of memory\n"
        "\t\tError 2 on N alloc : out of memory\n";
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "not quiet");
        const ChildResult r = runInChild([&] {
            ScopedChdir in(dir.path());
            RunGrid grid;
            grid.nx = nx;
            grid.ny = ny;
            grid.nz = nz;
            grid.dx = grid.dy = grid.dz = 1e-6;
            HostVolumes host;
            host.X = HostArray<double>(nx, "X");
            host.Y = HostArray<double>(ny, "Y");
            host.KX = HostArray<cpx>(nx, "KX");
            host.KY = HostArray<cpx>(ny, "KY");
            host.N = HostArray<cpx>(cells, "N");
            host.F = HostArray<double>(cells, "F");
            host.EX = HostArray<cpx>(cells, "EX");
            host.EY = HostArray<cpx>(cells, "EY");
            host.EZ = HostArray<cpx>(cells, "EZ");
            const std::uint64_t held = procKibField(readFile("/proc/self/status"), "VmData:") +
                                       4 * static_cast<std::uint64_t>(cells) * sizeof(double2) +
                                       (48 << 20);
            const struct rlimit limit = {held, held};
            if (setrlimit(RLIMIT_DATA, &limit) != 0) std::_Exit(1);
            ResultOutput out;
            out.is_quiet = quiet;
            ::GpuRun gpu;
            // Ends a run whose allocations all succeed before it propagates.
            gpu.blockSize = 1025;
            run_gpu(grid, host, out, gpu);
        });
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(
            r.out,
            (quiet ? "" : "Applying simulation on GPU ...\n\tMemory allocation ...\t") + report);
        EXPECT_FALSE(fileExists(dir.file("EX_gpu.csv")));
    }
}

}  // namespace
