// The configuration checks before any allocation, and the allocation check.
#include "main/checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "main/host_array.h"
#include "support/records.h"

namespace {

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

}  // namespace
