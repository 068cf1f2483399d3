// Result files: cross-section layouts, flux profiles, the results table and the
// comparison of GPU and CPU fields.
#include "main/results.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "test_util.h"

using tarsol_test::fileExists;
using tarsol_test::readFile;
using tarsol_test::ScopedChdir;
using tarsol_test::TempDir;
using tarsol_test::writeFile;

namespace {

// A 2 x 3 x 4 volume (nz, ny, nx) whose cell (x, y, z) holds 100 z + 10 y + x.
const int NZ = 2, NY = 3, NX = 4;
// Cell (x, y, z) sits at index z * NX * NY + y * NX + x, so every value reads as its own
// coordinates. For example, index 17 is z = 1, y = 1, x = 1, and it holds 111.
std::vector<double> numberedVolume() {
    std::vector<double> v(NZ * NY * NX);
    for (int z = 0; z < NZ; ++z)
        for (int y = 0; y < NY; ++y)
            for (int x = 0; x < NX; ++x) v[z * NX * NY + y * NX + x] = 100 * z + 10 * y + x;
    return v;
}

// Gives each test a fresh scratch directory as its working directory, so the relative file names
// below land there. cd is declared after dir, so it is built after the directory exists and
// destroyed first, restoring the old directory before dir removes its tree.
class ResultFiles : public ::testing::Test {
  protected:
    TempDir dir;
    ScopedChdir cd{dir.path()};
};

// Each case names a plane, a layer and the exact file text. Layer -1 writes every layer, each
// followed by an empty line. YX writes like XY, ZX like XZ and ZY like YZ. In XZ and YZ, each line
// runs across x or y for one z.
TEST_F(ResultFiles, CrossSectionsOfEveryPlaneAndLayer) {
    const std::vector<double> v = numberedVolume();
    struct Case {
        plane p;
        int s;
        std::string expected;
    };
    // Trace of {XZ, 2}: the layer fixes y = 2, so the z = 0 line is 20..23 and the z = 1 line is
    // 120..123. In {YZ, 3}, x = 3 gives 3,13,23 and then 103,113,123.
    const std::vector<Case> cases = {
        {XY, 0, "0,1,2,3,\n10,11,12,13,\n20,21,22,23,\n\n"},
        {XY, 1, "100,101,102,103,\n110,111,112,113,\n120,121,122,123,\n\n"},
        {XY, -1,
         "0,1,2,3,\n10,11,12,13,\n20,21,22,23,\n\n"
         "100,101,102,103,\n110,111,112,113,\n120,121,122,123,\n\n"},
        {YX, 1, "100,101,102,103,\n110,111,112,113,\n120,121,122,123,\n\n"},
        {XZ, 2, "20,21,22,23,\n120,121,122,123,\n\n"},
        {ZX, 0, "0,1,2,3,\n100,101,102,103,\n\n"},
        {XZ, -1,
         "0,1,2,3,\n100,101,102,103,\n\n10,11,12,13,\n110,111,112,113,\n\n"
         "20,21,22,23,\n120,121,122,123,\n\n"},
        {YZ, 3, "3,13,23,\n103,113,123,\n\n"},
        {ZY, 1, "1,11,21,\n101,111,121,\n\n"},
        {YZ, -1,
         "0,10,20,\n100,110,120,\n\n1,11,21,\n101,111,121,\n\n"
         "2,12,22,\n102,112,122,\n\n3,13,23,\n103,113,123,\n\n"},
        {static_cast<plane>(7), 1, "100,101,102,103,\n110,111,112,113,\n120,121,122,123,\n\n"},
    };
    // Every case rewrites the same cut.csv. ASSERT stops the loop at a failed write, so a later
    // read never sees an older case's file.
    for (const Case& c : cases) {
        ASSERT_TRUE(store_array(v.data(), NZ, NY, NX, "cut.csv", c.p, c.s));
        EXPECT_EQ(readFile("cut.csv"), c.expected) << "plane " << c.p << ", layer " << c.s;
    }
}

// Both the host cpx form and the device cufftDoubleComplex form are checked. The imaginary parts
// are set to 7 + i, so any of them reaching the file would break the match.
TEST_F(ResultFiles, ComplexCrossSectionsShowTheRealPart) {
    // Real parts 1, 0.5, -2 / 0, 1e-7, 3 in slice 0: three lines, 22 bytes.
    const double re[6] = {1, 0.5, -2, 0, 1e-7, 3};
    std::vector<cpx> host(6);
    std::vector<cufftDoubleComplex> device(6);
    for (int i = 0; i < 6; ++i) {
        host[i] = cpx(re[i], 7.0 + i);
        device[i].x = re[i];
        device[i].y = 7.0 + i;
    }
    // The default stream formatting prints 1e-7 as "1e-07". Byte count: "1,0.5,-2,\n" is 10,
    // "0,1e-07,3,\n" is 11, and the closing empty line is 1, giving 22.
    const std::string expected = "1,0.5,-2,\n0,1e-07,3,\n\n";
    ASSERT_TRUE(store_array(host.data(), 1, 2, 3, "host.csv", XY, 0));
    ASSERT_TRUE(store_array(device.data(), 1, 2, 3, "device.csv", XY, 0));
    EXPECT_EQ(readFile("host.csv"), expected);
    EXPECT_EQ(readFile("device.csv"), expected);
    EXPECT_EQ(expected.size(), 22u);
}

// Zero-sized dimensions and rewriting an existing file.
TEST_F(ResultFiles, DegenerateCrossSections) {
    const std::vector<double> v = numberedVolume();
    // A plane without layers leaves an empty file, whatever the layer.
    ASSERT_TRUE(store_array(v.data(), NZ, 0, NX, "xz.csv", XZ, 0));
    EXPECT_TRUE(fileExists("xz.csv"));
    EXPECT_EQ(readFile("xz.csv"), "");
    // nx = 0: every row is just its line end.
    ASSERT_TRUE(store_array(v.data(), 2, 2, 0, "rows.csv", XY, -1));
    // With nz = 2, ny = 2, nx = 0 and layer -1, there are two layers of two empty rows, 4 line
    // ends, plus one empty line after each layer, giving 6.
    EXPECT_EQ(readFile("rows.csv"), "\n\n\n\n\n\n");
    // A file is rewritten, not appended to.
    writeFile("old.csv", "stale content that is longer than the new one\n");
    // A 1 x 1 x 1 volume reads only v[0] = 0. The shorter output must replace the stale text
    // entirely.
    ASSERT_TRUE(store_array(v.data(), 1, 1, 1, "old.csv", XY, 0));
    EXPECT_EQ(readFile("old.csv"), "0,\n\n");
}

// The parent directory does not exist, so opening fails. store_array must return false and print
// the path to stderr in red (ESC[31m).
TEST_F(ResultFiles, UnwritableCrossSectionIsReported) {
    const std::vector<double> v = numberedVolume();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(store_array(v.data(), NZ, NY, NX, "missing/dir.csv", XY, 0));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("missing/dir.csv"), std::string::npos) << err;
    EXPECT_NE(err.find("\x1b[31m"), std::string::npos) << err;
}

// Layout nz = 3 with two cells a slice gives slice sums 1.5+0.5 = 2, 1+0.5 = 1.5 and 0.25+0.75 =
// 1. Dividing by slice 0's 2 gives 1, 0.75, 0.5. The console line shows that first sum.
TEST_F(ResultFiles, FluxProfileAndConsoleLine) {
    // Slice sums 2, 1.5 and 1 with two cells a slice.
    const double F[6] = {1.5, 0.5, 1.0, 0.5, 0.25, 0.75};
    testing::internal::CaptureStdout();
    ASSERT_TRUE(store_flux_profile(F, 3, 1, 2, "cpu_z.csv", CPU_RUN, false));
    // ny = 2, nx = 1 keeps two cells a slice, so the GPU call must give the same profile. Only its
    // tag differs on the console.
    ASSERT_TRUE(store_flux_profile(F, 3, 2, 1, "gpu_z.csv", GPU_RUN, false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n\t[CPU] flux0 ... \t 2\n\t[GPU] flux0 ... \t 2\n");
    EXPECT_EQ(readFile("cpu_z.csv"), "\n1,0.75,0.5\n");
    EXPECT_EQ(readFile("gpu_z.csv"), "\n1,0.75,0.5\n");

    // Quiet: same file, no console line.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(store_flux_profile(F, 3, 1, 2, "quiet_z.csv", CPU_RUN, true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(readFile("quiet_z.csv"), "\n1,0.75,0.5\n");
}

// One slice normalises to 1. nz = 0 writes only the two line ends and prints nothing even when not
// quiet. A zero slice 0 divides: 0/0 gives nan and 1/0 gives inf.
TEST_F(ResultFiles, FluxProfileEdgeCases) {
    const double F[3] = {0.0, 1.0, 0.0};
    const double single = 2.5;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(store_flux_profile(&single, 1, 1, 1, "one.csv", CPU_RUN, true));
    EXPECT_EQ(readFile("one.csv"), "\n1\n");
    // No slice: two empty lines and no console line.
    ASSERT_TRUE(store_flux_profile(F, 0, 1, 1, "none.csv", CPU_RUN, false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(readFile("none.csv"), "\n\n");
    // A zero flux in slice 0 shows as the stream writes nan and inf.
    ASSERT_TRUE(store_flux_profile(F, 3, 1, 1, "zero.csv", CPU_RUN, true));
    // The optional minus accepts either sign the stream prints for a NaN.
    EXPECT_TRUE(std::regex_match(readFile("zero.csv"), std::regex("\n-?nan,inf,-?nan\n")))
        << readFile("zero.csv");
}

// The last column is cpu_time / kernel_time. For example, -1/10 = -0.1, -1/50 = -0.02 and 50/10 =
// 5. The header is written only when the call creates the file.
TEST_F(ResultFiles, ResultsTableHeaderOnceThenAppended) {
    ASSERT_TRUE(store_results("t.csv", "sys.cfg", 0, 16, 4, 8, 8, 10, -1, -1));
    ASSERT_TRUE(store_results("t.csv", "sys.cfg", 0, 16, 4, 8, 8, 50, -1, -1));
    ASSERT_TRUE(store_results("t.csv", "sys.cfg", 0, 16, 4, 8, 8, 10, 50, 3e-5));
    const std::string run =
        "sys.cfg;0;16;4;8;8;10;-1;-1;-0.1\n"
        "sys.cfg;0;16;4;8;8;50;-1;-1;-0.02\n"
        "sys.cfg;0;16;4;8;8;10;50;3e-05;5\n";
    const std::string header =
        "cfile;kernel_id;block_size;nz;ny;nx;kernel_time;cpu_time;err-max;speed-up\n";
    EXPECT_EQ(readFile("t.csv"), header + run);
    // A second run appends its lines and no header.
    ASSERT_TRUE(store_results("t.csv", "sys.cfg", 0, 16, 4, 8, 8, 10, -1, -1));
    ASSERT_TRUE(store_results("t.csv", "sys.cfg", 0, 16, 4, 8, 8, 50, -1, -1));
    ASSERT_TRUE(store_results("t.csv", "sys.cfg", 0, 16, 4, 8, 8, 10, 50, 3e-5));
    EXPECT_EQ(readFile("t.csv"), header + run + run);
}

// The header depends on whether the file exists, not on its size. Speed-up here is 1.5 / 0.5 = 3.
TEST_F(ResultFiles, ExistingEmptyTableGetsNoHeader) {
    writeFile("empty.csv", "");
    ASSERT_TRUE(store_results("empty.csv", "<none>", 1, 1024, 1, 2, 3, 0.5, 1.5, 0));
    EXPECT_EQ(readFile("empty.csv"), "<none>;1;1024;1;2;3;0.5;1.5;0;3\n");
}

TEST_F(ResultFiles, ResultsTableFailuresAreReported) {
    struct Case {
        std::string name;
        std::string mentions;
    };
    std::filesystem::create_directory("adir");
    // A FIFO with no reader: opening it for writing would block. The case checks that
    // store_results fails instead of hanging.
    ASSERT_EQ(mkfifo("fifo.csv", 0644), 0);
    const std::vector<Case> cases = {
        {"", "-r"},                              // -r given without a file name
        {"no/such/dir.csv", "no/such/dir.csv"},  // cannot be created
        {"adir", "adir"},                        // exists, cannot be appended to
        {"fifo.csv", "fifo.csv"},                // nobody reads it: not waited for
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(store_results(c.name, "sys.cfg", 0, 16, 1, 1, 1, 1, 1, 1)) << c.name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.mentions), std::string::npos) << err;
    }
}

// Processes that add lines to one table at the same time, starting before it exists:
// one header, first, and every line whole. Each round starts the writers together
// on a table of its own.
TEST_F(ResultFiles, ConcurrentAppendsGiveWholeLinesAndOneHeader) {
    // Eight processes each append 40 lines. Lines interleaving or a second header would show in
    // the checks below.
    const int writers = 8, linesEach = 40;
    const std::string header =
        "cfile;kernel_id;block_size;nz;ny;nx;kernel_time;cpu_time;err-max;speed-up";
    // Groups: 1 is the cfile, 2 is the writer digit inside it, 3 is kernel_id and 4 is block_size,
    // which carries the line index i. The speed-up is -1 / 0.5 = -2.
    const std::regex line(
        "(w([0-9])-a-longer-configuration-name\\.cfg);([0-9]);([0-9]+);1;2;3;"
        "0\\.5;-1;-1;-2");
    for (int round = 0; round < 3; ++round) {
        const std::string table = "t" + std::to_string(round) + ".csv";
        // Start gate: each child blocks in read until every write end is closed. The parent closes
        // its ends only after all the forks, so the writers start together.
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> children;
        for (int w = 0; w < writers; ++w) {
            const pid_t pid = fork();
            if (pid == 0) {
                // Each child closes its own copy of the write end. Otherwise its read would never
                // see end-of-file.
                close(gate[1]);
                char c;
                (void)!read(gate[0], &c, 1);  // returns when the gate closes
                const std::string cfile =
                    "w" + std::to_string(w) + "-a-longer-configuration-name.cfg";
                bool ok = true;
                // ok accumulates, so any failed append makes the child exit with status 1.
                for (int i = 0; i < linesEach; ++i) {
                    ok &= store_results(table, cfile, w, i, 1, 2, 3, 0.5, -1, -1);
                }
                // std::_Exit ends the child without destructors or exit handlers. So the fixture's
                // shared TempDir is not removed by a child, and gtest does not carry on running
                // tests in it.
                std::_Exit(ok ? 0 : 1);
            }
            children.push_back(pid);
        }
        close(gate[0]);
        close(gate[1]);
        for (const pid_t pid : children) {
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        // lines() drops a final line end, so the table's trailing newline adds no empty element.
        const std::vector<std::string> got = tarsol_test::lines(readFile(table));
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], header);
        std::vector<std::vector<int>> seen(writers);
        for (std::size_t i = 1; i < got.size(); ++i) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(got[i], m, line))
                << table << " line " << i << ": " << got[i];
            // The writer digit in the cfile must equal kernel_id. A line pieced together from two
            // writers would fail this.
            EXPECT_EQ(m[2], m[3]);
            // Groups each writer's line indices in file order for the completeness check below.
            seen[std::stoi(m[2])].push_back(std::stoi(m[4]));
        }
        // Each writer's lines, all of them, in its own order.
        for (int w = 0; w < writers; ++w) {
            // Expected indices 0..39 in order: no line lost, duplicated or reordered within one
            // writer.
            std::vector<int> expected(linesEach);
            for (int i = 0; i < linesEach; ++i) expected[i] = i;
            EXPECT_EQ(seen[w], expected) << "writer " << w;
        }
    }
}

// nz = 0 compares no cells, so the maximum error stays 0.
TEST(Compare, EqualFieldsGiveZeroAndPrintNothing) {
    const std::vector<cpx> cpu = {cpx(1, 2), cpx(-3, 0.5), cpx(0.25, -1)};
    std::vector<cufftDoubleComplex> gpu(3);
    for (int i = 0; i < 3; ++i) gpu[i] = {cpu[i].real(), cpu[i].imag()};
    testing::internal::CaptureStdout();
    EXPECT_EQ(compare(gpu.data(), cpu.data(), 1, 1, 3), 0.0);
    EXPECT_EQ(compare(gpu.data(), cpu.data(), 0, 1, 3), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The error is |gpu - cpu| / |cpu|. 1.00005 gives 5e-5, which stays silent. The two cells above
// the tolerance are reported in z, y, x scan order, and the largest error, 0.5, is returned.
TEST(Compare, ReportsCellsAboveTheToleranceWithTheirIndices) {
    // Cells in z, y, x order: 2 x 2 x 2; cpu values 1, gpu values chosen per cell.
    const int nz = 2, ny = 2, nx = 2;
    std::vector<cpx> cpu(8, cpx(1, 0));
    std::vector<cufftDoubleComplex> gpu(8, cufftDoubleComplex{1, 0});
    gpu[0 * 4 + 1 * 2 + 1] = {1.00005, 0};  // below the tolerance
    gpu[1 * 4 + 0 * 2 + 1] = {1.5, 0};      // x = 1, y = 0, z = 1: error 0.5
    gpu[1 * 4 + 1 * 2 + 0] = {1, 0.002};    // x = 0, y = 1, z = 1: error 0.002
    testing::internal::CaptureStdout();
    const double err = compare(gpu.data(), cpu.data(), nz, ny, nx);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\x1b[31m** DEBUG ** Error exceeds tolerance at x = 1, y = 0, z = 1. **\x1b[0m\n"
              "\x1b[31m** DEBUG ** Error exceeds tolerance at x = 0, y = 1, z = 1. **\x1b[0m\n");
    EXPECT_DOUBLE_EQ(err, 0.5);
}

TEST(Compare, ToleranceBoundaryZeroCellsAndNaN) {
    // An error of exactly the tolerance is not reported: g - c = 0.0001 i, c = 1.
    const cpx c(1, 0);
    // Confirms that the floating-point arithmetic yields exactly COMPARE_TOLERANCE, so the
    // boundary case below is not shifted by rounding.
    ASSERT_EQ(std::abs((cpx(1, COMPARE_TOLERANCE) - c) / c), COMPARE_TOLERANCE);
    std::vector<cpx> cpu = {c};
    std::vector<cufftDoubleComplex> gpu = {{1, COMPARE_TOLERANCE}};
    testing::internal::CaptureStdout();
    // An error equal to the tolerance still counts toward the maximum. Only errors strictly above
    // it are printed.
    EXPECT_EQ(compare(gpu.data(), cpu.data(), 1, 1, 1), COMPARE_TOLERANCE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // A zero CPU cell: a zero difference gives NaN (not counted, not reported), a
    // non-zero one an infinite error (reported).
    cpu = {cpx(0, 0), cpx(0, 0)};
    gpu = {{0, 0}, {1, 0}};
    testing::internal::CaptureStdout();
    // 0/0 in cell 0 gives NaN, which is skipped. 1/0 in cell 1 gives inf, the returned maximum.
    const double err = compare(gpu.data(), cpu.data(), 1, 1, 2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::isinf(err));
    EXPECT_EQ(out,
              "\x1b[31m** DEBUG ** Error exceeds tolerance at x = 1, y = 0, z = 0. **\x1b[0m\n");
    gpu = {{0, 0}, {0, 0}};
    // Both cells are NaN and neither counts, so the result is 0.
    EXPECT_EQ(compare(gpu.data(), cpu.data(), 1, 1, 2), 0.0);
}

// Traces: CPU -inf gives (1 + inf) / -inf = NaN. Equal infinities give inf - inf = NaN. GPU inf i
// gives an infinite error, and 1e-300 / 0 gives inf. Every case must be reported.
TEST(Compare, CellsThatAreNotFiniteNeverPass) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        cpx cpu;
        cufftDoubleComplex gpu;
        bool nanResult;  // else infinite
    };
    const Case cases[] = {
        {"GPU NaN", cpx(1, 0), {nan, 0}, true},
        {"CPU NaN", cpx(nan, 0), {1, 0}, true},
        {"both NaN", cpx(nan, nan), {nan, nan}, true},
        {"CPU infinite", cpx(-inf, 0), {1, 0}, true},
        {"GPU infinite", cpx(1, 0), {0, inf}, false},
        {"both the same infinity", cpx(inf, 0), {inf, 0}, true},
        {"0 against a GPU value", cpx(0, 0), {1e-300, 0}, false},
    };
    for (const Case& c : cases) {
        // The faulty cell sits between two equal cells, one of them 0 and 0.
        const std::vector<cpx> cpu = {cpx(0, 0), c.cpu, cpx(2, 3)};
        const std::vector<cufftDoubleComplex> gpu = {{0, 0}, c.gpu, {2, 3}};
        testing::internal::CaptureStdout();
        const double err = compare(gpu.data(), cpu.data(), 1, 1, 3);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "\x1b[31m** DEBUG ** Error exceeds tolerance at x = 1, y = 0, z = 0. **\x1b[0m\n")
            << c.name;
        if (c.nanResult) {
            EXPECT_TRUE(std::isnan(err)) << c.name << ": " << err;
        } else {
            EXPECT_TRUE(std::isinf(err)) << c.name << ": " << err;
        }
    }
    // A NaN maximum stays NaN whatever follows, in compare and across the fields.
    const std::vector<cpx> cpu = {cpx(1, 0), cpx(1, 0)};
    const std::vector<cufftDoubleComplex> gpu = {{nan, 0}, {5, 0}};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(std::isnan(compare(gpu.data(), cpu.data(), 1, 1, 2)));
    testing::internal::GetCapturedStdout();
    // maxError keeps NaN from either argument and otherwise returns the larger value.
    EXPECT_TRUE(std::isnan(maxError(nan, 1.0)));
    EXPECT_TRUE(std::isnan(maxError(1.0, nan)));
    EXPECT_EQ(maxError(0.5, 2.0), 2.0);
    EXPECT_EQ(maxError(inf, 2.0), inf);
}

// At namespace scope, these constants can be read by the capture-less lambdas of the cases below,
// which must convert to plain function pointers.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The expected result is -1 when every value is finite and every slice's flux sum is positive;
// otherwise it is the first failing slice. With two cells a slice, cell i lies in slice i / 2. For
// example, EX[5] is in slice 2, and 1e308 + 1e308 overflows to inf in slice 1.
TEST(NonFinite, FirstSliceWithAValueThatIsNotFinite) {
    const double nan = kNaN;
    // 3 slices of 2 x 1 cells, every value finite and the flux positive.
    struct Volume {
        std::vector<cpx> EX = std::vector<cpx>(6, cpx(1, 1));
        std::vector<cpx> EY = std::vector<cpx>(6, cpx(0, 0));
        std::vector<cpx> EZ = std::vector<cpx>(6, cpx(0, 0));
        std::vector<double> F = std::vector<double>(6, 1.0);
        int first() const {
            return firstNonFiniteSlice(EX.data(), EY.data(), EZ.data(), F.data(), 3, 1, 2);
        }
    };
    EXPECT_EQ(Volume().first(), -1);
    struct Case {
        const char* name;
        void (*spoil)(Volume&);
        int slice;
    };
    const Case cases[] = {
        {"EX real part NaN in slice 2", [](Volume& v) { v.EX[5] = cpx(kNaN, 0); }, 2},
        {"EY imaginary part infinite in slice 1", [](Volume& v) { v.EY[2] = cpx(0, -kInf); }, 1},
        {"EZ in slices 1 and 2", [](Volume& v) { v.EZ[3] = v.EZ[4] = cpx(kInf, 0); }, 1},
        {"flux NaN in slice 0", [](Volume& v) { v.F[1] = kNaN; }, 0},
        {"flux of slice 0 zero", [](Volume& v) { v.F[0] = v.F[1] = 0.0; }, 0},
        {"flux sum of slice 1 overflowing", [](Volume& v) { v.F[2] = v.F[3] = 1e308; }, 1},
    };
    for (const Case& c : cases) {
        Volume v;
        c.spoil(v);
        EXPECT_EQ(v.first(), c.slice) << c.name;
    }
    // The GPU fields' form gives the same answer.
    const std::vector<cufftDoubleComplex> g = {{1, 1}, {1, 1}, {1, 1}, {nan, 0}};
    const std::vector<double> F(4, 1.0);
    // Cell 3 is NaN in slice 1. With nz = 1, only cells 0 and 1 are examined, so the result is -1.
    EXPECT_EQ(firstNonFiniteSlice(g.data(), g.data(), g.data(), F.data(), 2, 1, 2), 1);
    EXPECT_EQ(firstNonFiniteSlice(g.data(), g.data(), g.data(), F.data(), 1, 1, 2), -1);
}

}  // namespace
