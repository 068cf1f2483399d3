// Help text, version, allocation check and nextpow2.
#include "main/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "kernel/gpu_platform.h"
#include "support/records.h"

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

// The run starts from the field of the last wave: every value that field is made of must
// be a finite number, its amplitude non-zero and its direction into +z, where the
// set-up's cosine of 90 degrees is a small positive number. The waves before it only
// echo their values; the first non-zero wavelength is the run's.
TEST(ConfigurationFault, WavesTheRunStartsFrom) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    emfield plane;
    plane.reset();
    plane.s = PLANE;
    plane.amp = 1;
    plane.lambda = 0.5;
    emfield gauss = plane;
    gauss.s = GAUSSIAN;
    gauss.sigmax = gauss.sigmay = 2;
    emfield random = plane;
    random.s = RANDOM;
    struct Case {
        const char* name;
        emfield wave;
        double emfield::*key;
        double value;
        std::string fault;
    };
    const std::string backwards =
        " of wave 1 does not point into +z, so the wave cannot be "
        "propagated forward";
    const Case cases[] = {
        {"theta just below 90", plane, &emfield::theta, 89.9, ""},
        {"theta 90", plane, &emfield::theta, 90, "theta = 90" + backwards},
        {"theta just above 90", random, &emfield::theta, 90.0001, "theta = 90.0001" + backwards},
        {"theta -89.9", gauss, &emfield::theta, -89.9, ""},
        {"theta -90", plane, &emfield::theta, -90, "theta = -90" + backwards},
        {"theta 180", plane, &emfield::theta, 180, "theta = 180" + backwards},
        {"theta 270, that is -90", plane, &emfield::theta, 270, "theta = 270" + backwards},
        {"theta 300, that is -60", plane, &emfield::theta, 300, ""},
        {"theta 450, that is 90", plane, &emfield::theta, 450, "theta = 450" + backwards},
        {"negative amplitude", plane, &emfield::amp, -1, ""},
        {"amplitude 0", random, &emfield::amp, 0,
         "amplitude amp = 0 of wave 1, whose field the run starts from, gives no field"},
        {"amplitude not a number", gauss, &emfield::amp, nan,
         "amp = nan of wave 1 is not a finite number"},
        {"wavelength", plane, &emfield::lambda, inf,
         "lambda = inf of wave 1 is not a finite number"},
        {"theta not a number", plane, &emfield::theta, nan,
         "theta = nan of wave 1 is not a finite number"},
        {"phi", random, &emfield::phi, -inf, "phi = -inf of wave 1 is not a finite number"},
        {"origin x", plane, &emfield::x, inf, "x = inf of wave 1 is not a finite number"},
        {"origin y", random, &emfield::y, nan, "y = nan of wave 1 is not a finite number"},
        {"origin z", gauss, &emfield::z, -inf, "z = -inf of wave 1 is not a finite number"},
        {"Gaussian width", gauss, &emfield::sigmax, inf,
         "sigmax = inf of wave 1 is not a finite number"},
        {"Gaussian width y", gauss, &emfield::sigmay, nan,
         "sigmay = nan of wave 1 is not a finite number"},
        {"a width the plane wave does not use", plane, &emfield::sigmax, inf, ""},
        {"beta, which is only printed", gauss, &emfield::beta, nan, ""},
    };
    const sysOptions so = makeOptions(4, 4, 2, 1, 1, 1, 1e-06);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<emfield> waves = {c.wave};
        waves[0].*c.key = c.value;
        EXPECT_EQ(configurationFault(&so, &waves), c.fault);
    }

    // Earlier waves are replaced, so only their direction counts; the run's
    // wavelength is the first non-zero one.
    emfield replaced = plane;
    replaced.theta = 60;
    replaced.amp = 0;
    replaced.phi = nan;
    std::vector<emfield> waves = {replaced, gauss};
    EXPECT_EQ(configurationFault(&so, &waves), "");
    for (const double theta : {180.0, nan}) {
        waves[0].theta = theta;
        EXPECT_EQ(configurationFault(&so, &waves),
                  theta == 180.0 ? "theta = 180" + backwards
                                 : "theta = nan of wave 1 is not a finite number");
    }
    replaced = plane;
    replaced.lambda = 0;
    replaced.theta = inf;
    emfield last = plane;
    last.lambda = nan;
    waves = {replaced, last};
    EXPECT_EQ(configurationFault(&so, &waves), "lambda = nan of wave 2 is not a finite number");
    replaced.lambda = -inf;
    waves = {replaced, plane, plane};
    EXPECT_EQ(configurationFault(&so, &waves), "lambda = -inf of wave 1 is not a finite number");
    waves = {plane, plane, random};
    waves[2].theta = 90;
    EXPECT_EQ(configurationFault(&so, &waves),
              "theta = 90 of wave 3 does not point into +z, so the wave cannot be propagated "
              "forward");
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
// also with the CPU run, whose work grows with the slice only (its flux profile,
// 8 bytes per slice, is written after the work is freed); a GPU run adds 64 for its
// staging arrays and, where the device layer keeps device memory in host memory, 72
// for the device buffers, and 8 bytes per slice for the flux profile that it writes
// while they are held.
TEST(Memory, HostArrayBytesPerSlice) {
    const int nx = 64, ny = 32;  // device buffers of whole 256-byte units
    const std::uint64_t slice = 64 * 32;
    const std::uint64_t device = deviceAllocationHostBytes(256) == 0 ? 0 : 72;
    const struct {
        bool cpu, gpu;
        std::uint64_t perCell, perSlice;
    } runs[] = {{false, false, 72, 0}, {true, false, 72, 0}, {false, true, 136 + device, 8}};
    for (const auto& r : runs) {
        for (const int nz : {2, 9}) {
            EXPECT_EQ(hostArrayBytes(nx, ny, nz + 1, r.cpu, r.gpu) -
                          hostArrayBytes(nx, ny, nz, r.cpu, r.gpu),
                      r.perCell * slice + r.perSlice)
                << r.cpu << r.gpu << nz;
        }
    }
}

// A long thin grid: besides the volumes (72 bytes per cell) and axes (24 per point),
// a run holds its flux profile, 8 bytes per slice; the propagation's work grows with
// the slice only, and a GPU run adds its staging arrays (64 per cell).
TEST(Memory, HostArrayBytesCountTheFluxProfile) {
    const std::uint64_t nz = 5000000;
    const std::uint64_t volumes = 72 * nz + 2 * 24;
    EXPECT_GE(hostArrayBytes(1, 1, nz, true, false), volumes + 8 * nz);
    EXPECT_GE(hostArrayBytes(1, 1, nz, false, true), volumes + 64 * nz + 8 * nz);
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

}  // namespace
