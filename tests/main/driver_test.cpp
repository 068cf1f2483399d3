// Help text, version, allocation check and nextpow2.
#include "main/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>

#include "kernel/gpu_platform.h"

namespace {

TEST(Help, PrintsTheThirtySixLinesWithTheProgramName) {
    testing::internal::CaptureStdout();
    printHelp("./bin/tarsol");
    const std::string expected =
        "Help:\n"
        "  Usage: \n"
        "  tarsol - 3D Vector Wave Propatation Method, unidirectional for CPU and NVIDIA GPU, "
        "e.g. GTX620.\n"
        "  ./bin/tarsol [options][-i <config-file> ]\n"
        "\n"
        "  -k|--kernel\n"
        "      kernel to be used\n"
        "      0 = default kernel\n"
        "      1 = shared memory kernel\n"
        "  -b|--block-size\n"
        "      size of thread blocks\n"
        "  -i|--config-file\n"
        "      configuration file to be used\n"
        "  -p|--run-cpu\n"
        "      run on cpu\n"
        "  -g|--run-gpu\n"
        "      run on gpu\n"
        "  -c|--compare\n"
        "      compare gpu results with cpu\n"
        "  -r|--store-results\n"
        "      store results to .csv file\n"
        "  -x|--cross-section\n"
        "      0 = XY\n"
        "      1 = XZ\n"
        "      2 = YZ\n"
        "  -l|--layer\n"
        "      layer to be used \n"
        "      specify an interger between 0 and NZ-1 if cross-section (refer to option -x) is "
        "XY\n"
        "      specify an interger between 0 and NY-1 if cross-section (refer to option -x) is "
        "XZ\n"
        "      specify an interger between 0 and NX-1 if cross-section (refer to option -x) is "
        "YZ\n"
        "      NX, NY and NZ are specified in the configuration file (refer to option -i)\n"
        "  -q|--quiet\n"
        "      disables text display\n"
        "  -v|--version\n"
        "      print version\n"
        "\n";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, expected);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 36);
}

TEST(Version, Text) {
    EXPECT_EQ(VERSION, "Version 0.10");
}

TEST(NextPow2, SmallestPowerOfTwoNotBelow) {
    const struct {
        double x;
        int expected;
    } cases[] = {{-5, 1}, {0, 1},       {1, 1},       {1.0001, 2},  {2, 2},
                 {3, 4},  {1000, 1024}, {1024, 1024}, {1025, 2048}, {1073741824.0, 1073741824}};
    for (const auto& c : cases) EXPECT_EQ(nextpow2(c.x), c.expected) << c.x;
}

TEST(CheckDeathTest, NullAllocationEndsTheRunWithItsName) {
    const cpx* none = nullptr;
    // The message goes to standard output; the child sends it to standard error so
    // that the death test sees it.
    EXPECT_EXIT(
        {
            std::cout.rdbuf(std::cerr.rdbuf());
            check(none, "EX");
        },
        testing::ExitedWithCode(255), "^Error - Memory allocation EX\n$");
    testing::internal::CaptureStdout();
    const double ok = 1.0;
    check(&ok, "X");
    const cpx okc(1, 0);
    check(&okc, "KX");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// What a run takes per slice of cells: 72 bytes per cell for N, EX, EY, EZ and F,
// also with the CPU run, whose work grows with the slice only; a GPU run adds 64
// for its staging arrays and, where the device layer keeps device memory in host
// memory, 72 for the device buffers.
TEST(Memory, HostArrayBytesPerSlice) {
    const int nx = 64, ny = 32;  // device buffers of whole 256-byte units
    const std::uint64_t slice = 64 * 32;
    const std::uint64_t device = deviceAllocationHostBytes(256) == 0 ? 0 : 72;
    const struct {
        bool cpu, gpu;
        std::uint64_t perCell;
    } runs[] = {{false, false, 72}, {true, false, 72}, {false, true, 136 + device}};
    for (const auto& r : runs) {
        for (const int nz : {2, 9}) {
            EXPECT_EQ(hostArrayBytes(nx, ny, nz + 1, r.cpu, r.gpu) -
                          hostArrayBytes(nx, ny, nz, r.cpu, r.gpu),
                      r.perCell * slice)
                << r.cpu << r.gpu << nz;
        }
    }
}

// Each run adds to what the set-up takes, and both take more than either.
TEST(Memory, HostArrayBytesGrowWithTheRuns) {
    const struct {
        int nx, ny, nz;
    } grids[] = {{4, 2, 3}, {1024, 1024, 2}, {2, 500009, 2}, {46341, 46340, 1}};
    for (const auto& g : grids) {
        const std::uint64_t none = hostArrayBytes(g.nx, g.ny, g.nz, false, false);
        const std::uint64_t cpu = hostArrayBytes(g.nx, g.ny, g.nz, true, false);
        const std::uint64_t gpu = hostArrayBytes(g.nx, g.ny, g.nz, false, true);
        const std::uint64_t both = hostArrayBytes(g.nx, g.ny, g.nz, true, true);
        EXPECT_LT(none, cpu) << g.nx;
        EXPECT_LT(none, gpu) << g.nx;
        EXPECT_LT(std::max(cpu, gpu), both) << g.nx;
    }
    // The largest grid that passes the checks, in 64 bits: its axes and volumes,
    // and a margin that, without a run, grows only by the layer builders' bit per
    // axis point.
    const std::uint64_t volumes = (46341ull + 46340) * 24 + 2147441940ull * 72;
    const std::uint64_t margin = hostArrayBytes(1, 1, 1, false, false) - (2 * 24 + 72);
    EXPECT_GE(hostArrayBytes(46341, 46340, 1, false, false), volumes + margin);
    EXPECT_LE(hostArrayBytes(46341, 46340, 1, false, false), volumes + margin + 16384);
}

TEST(Memory, FaultOnlyWhenMoreIsNeededThanThereIs) {
    const std::uint64_t mib = 1 << 20;
    EXPECT_EQ(memoryFault(100 * mib, 100 * mib), "");
    EXPECT_EQ(memoryFault(100 * mib, 0), "");  // unknown: no check
    EXPECT_EQ(memoryFault(100 * mib + 1, 100 * mib),
              "the arrays of this run need 101 MiB (104857601 bytes), more than the 100 MiB "
              "(104857600 bytes) of memory available");
    EXPECT_EQ(memoryFault(3 * mib, 3 * mib - 1),
              "the arrays of this run need 3 MiB (3145728 bytes), more than the 2 MiB (3145727 "
              "bytes) of memory available");
    // This machine reports its memory.
    EXPECT_GT(availableMemory(), 0u);
}

}  // namespace
