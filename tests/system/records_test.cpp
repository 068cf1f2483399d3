// Defaults and copies of the run records; permittivity and index conversions.
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>

#include "support/record_fields.h"
#include "system/system.h"

namespace {

// Setting sysname before reset() shows that reset() clears fields that were already set, not only
// fresh ones.
TEST(Records, OptionsResetToTheRunDefaults) {
    sysOptions so;
    so.sysname = "keep";
    so.reset();
    EXPECT_EQ(so.sysname, "");
    EXPECT_EQ(so.mth, WPM);
    EXPECT_EQ(so.nz, 0);
    EXPECT_EQ(so.nx, 1);
    EXPECT_EQ(so.ny, 1);
    EXPECT_TRUE(so.evanescent);
    EXPECT_TRUE(so.efield);
    EXPECT_FALSE(so.hfield);
    EXPECT_FALSE(so.permittivity);
    EXPECT_FALSE(so.updated);
    EXPECT_EQ(so.scl, M);
    EXPECT_EQ(so.f, 1.0);
    EXPECT_EQ(so.dx, 1.0);
    EXPECT_EQ(so.dy, 1.0);
    EXPECT_EQ(so.dz, 1.0);
    EXPECT_EQ(so.iterations, 1);
    EXPECT_EQ(so.threads, 1);
    EXPECT_EQ(so.workers, 0);
    EXPECT_EQ(so.workersDone, 1);
    EXPECT_EQ(so.nodes, 1);
    EXPECT_EQ(so.izlast, 0);
    EXPECT_EQ(so.p, NA);
}

// Both records are reset first, so any field the test does not set holds the same default on each
// side.
TEST(Records, OptionsCopyKeepsTheTargetName) {
    sysOptions a, b;
    a.reset();
    b.reset();
    a.sysname = "source.cfg";
    a.nx = 64;
    a.mth = VWPM;
    a.f = 1e-06;
    b.sysname = "target.cfg";
    // copy() takes the numeric and enumerated settings from a, but b keeps its own sysname.
    b.copy(a);
    EXPECT_EQ(b.sysname, "target.cfg");
    EXPECT_EQ(b.nx, 64);
    EXPECT_EQ(b.mth, VWPM);
    EXPECT_EQ(b.f, 1e-06);
}

// Every field on the source is set apart from the destination's values, so each EXPECT_EQ shows
// whether copy() moved or skipped that field.
TEST(Records, LayerCopyLeavesWidthsAndDecentringAlone) {
    layer src, dst;
    src.reset();
    dst.reset();
    src.t = LENS;
    src.z = 3;
    src.r = -2;
    src.n = 1.5;
    src.sm = 7;
    src.wx = src.wy = 9;
    src.dx = src.dy = src.dz = 9;
    dst.wx = 1;
    dst.wy = 2;
    dst.dx = 3;
    dst.dy = 4;
    dst.dz = 5;
    // The expected results: t, z, r, n and sm come from src, while wx, wy, dx, dy and dz keep the
    // destination's values 1 to 5.
    dst.copy(src);
    EXPECT_EQ(dst.t, LENS);
    EXPECT_EQ(dst.z, 3);
    EXPECT_EQ(dst.r, -2);
    EXPECT_EQ(dst.n, 1.5);
    EXPECT_EQ(dst.sm, 7);
    EXPECT_EQ(dst.wx, 1);
    EXPECT_EQ(dst.wy, 2);
    EXPECT_EQ(dst.dx, 3);
    EXPECT_EQ(dst.dy, 4);
    EXPECT_EQ(dst.dz, 5);
}

// a is checked straight after reset() for source RANDOM and lambda 0.0, then changed before it is
// copied into b.
TEST(Records, WaveResetAndCopy) {
    emfield a, b;
    a.reset();
    EXPECT_EQ(a.s, RANDOM);
    EXPECT_EQ(a.lambda, 0.0);
    a.s = GAUSSIAN;
    a.sigmay = 4;
    a.lambda = 0.5;
    b.reset();
    b.copy(a);
    EXPECT_EQ(b.s, GAUSSIAN);
    EXPECT_EQ(b.sigmay, 4);
    EXPECT_EQ(b.lambda, 0.5);
}

// reset() and copy() field by field, from records whose every field was set.
TEST(Records, ResetSetsEveryFieldOfEachRecord) {
    // The member-pointer tables list each field with its name and reset value, so a field added to
    // a table is checked here with no new line.
    sysOptions so;
    scramble(&so, 1);
    so.reset();
    EXPECT_EQ(so.sysname, "");
    // The name is streamed after each check so that a failure reports which field differs.
    for (const auto& v : optionBools) EXPECT_EQ(so.*v.member, v.resetValue) << v.name;
    for (const auto& v : optionInts) EXPECT_EQ(so.*v.member, v.resetValue) << v.name;
    for (const auto& v : optionReals) EXPECT_EQ(so.*v.member, v.resetValue) << v.name;
    EXPECT_EQ(so.scl, optionScale.resetValue);
    EXPECT_EQ(so.mth, optionMethod.resetValue);
    EXPECT_EQ(so.p, optionPolarization.resetValue);

    layer l;
    scramble(&l, 1);
    l.reset();
    EXPECT_EQ(l.t, HOMOG);
    for (const auto& v : layerReals) EXPECT_EQ(l.*v.member, v.resetValue) << v.name;

    emfield w;
    scramble(&w, 1);
    w.reset();
    EXPECT_EQ(w.s, RANDOM);
    for (const auto& v : waveReals) EXPECT_EQ(w.*v.member, v.resetValue) << v.name;
}

// Each record is scrambled with 2 and its source with 1, so every copied field must change for the
// checks to pass.
TEST(Records, CopyAssignsEveryFieldButTheKeptOnes) {
    sysOptions so, soSource;
    scramble(&so, 2);
    scramble(&soSource, 1);
    so.copy(soSource);
    // sysname must stay as the target's own scrambled value, matching the kept name in
    // OptionsCopyKeepsTheTargetName.
    EXPECT_EQ(so.sysname, "scrambled2");
    for (const auto& v : optionBools) EXPECT_EQ(so.*v.member, soSource.*v.member) << v.name;
    for (const auto& v : optionInts) EXPECT_EQ(so.*v.member, soSource.*v.member) << v.name;
    for (const auto& v : optionReals) EXPECT_EQ(so.*v.member, soSource.*v.member) << v.name;
    EXPECT_EQ(so.scl, soSource.scl);
    EXPECT_EQ(so.mth, soSource.mth);
    EXPECT_EQ(so.p, soSource.p);

    layer l, lSource, lBefore;
    scramble(&l, 2);
    scramble(&lSource, 1);
    // The copy taken before copy() is what the kept layer fields are compared against.
    lBefore = l;
    l.copy(lSource);
    EXPECT_EQ(l.t, lSource.t);
    for (const auto& v : layerReals) {
        const std::string name = v.name;
        // Only these five layer fields are expected to keep the target's values; every other
        // listed field must match the source.
        const bool kept =
            name == "wx" || name == "wy" || name == "dx" || name == "dy" || name == "dz";
        EXPECT_EQ(l.*v.member, (kept ? lBefore : lSource).*v.member) << v.name;
    }

    emfield w, wSource;
    scramble(&w, 2);
    scramble(&wSource, 1);
    w.copy(wSource);
    EXPECT_EQ(w.s, wSource.s);
    for (const auto& v : waveReals) EXPECT_EQ(w.*v.member, wSource.*v.member) << v.name;
}

// These spot checks pin the last or a chosen enumerator of several enumerations to a fixed number.
TEST(Records, EnumerationsCountFromZeroInOrder) {
    EXPECT_EQ(FDTD_E, 10);
    EXPECT_EQ(RCWA, 6);
    EXPECT_EQ(YX, 5);
    EXPECT_EQ(GAUSSIAN, 2);
    EXPECT_EQ(MZEHNDER, 7);
    EXPECT_EQ(PM, 6);
    EXPECT_EQ(TM, 2);
    EXPECT_EQ(MAX_CHARS_PER_LINE, 80);

    // Every enumerator, so that a swap inside an enumeration shows too.
    const int numbered[][12] = {
        {NA, TE, TM, -1},
        {NONE, GLOBAL_S, WAVE_S, LAYER_S, RCWA_S, FDTD_S, GLOBAL_E, WAVE_E, LAYER_E, RCWA_E, FDTD_E,
         -1},
        {BLANK, VWPM, WPM, VBPM, BPM, FDTD, RCWA, -1},
        {XY, XZ, YZ, ZX, ZY, YX, -1},
        {RANDOM, PLANE, GAUSSIAN, -1},
        {HOMOG, GRATING, WGUIDE, TAPER, LENS, ASPHERE, SPLITTER, MZEHNDER, -1},
        {M, DM, CM, MM, UM, NM, PM, -1},
    };
    // Each row ends at -1, and the width of 12 fits the longest row of 11 enumerators plus its end
    // mark; each enumerator must equal its position.
    for (std::size_t e = 0; e < std::size(numbered); ++e)
        for (int i = 0; numbered[e][i] != -1; ++i)
            EXPECT_EQ(numbered[e][i], i) << "enumeration " << e << ", position " << i;
    EXPECT_EQ(MAX_TOKENS_PER_LINE, 1);
    EXPECT_STREQ(DELIMITER, "\n");
    EXPECT_STREQ(ASSIGN, "=");
    EXPECT_STREQ(END, " ;");
}

TEST(Conversions, PermittivityAndIndex) {
    struct Case {
        cpx eps;
        cpx n;
    };
    // Worked case: (1.5 + 0.1i)^2 = 2.25 - 0.01 + 0.3i = 2.24 + 0.3i, and eps = -4 gives the
    // purely imaginary n = 2i.
    const Case toN[] = {{{2.25, 0}, {1.5, 0}},
                        {{-4, 0}, {0, 2}},
                        {{2.24, 0.3}, {1.5, 0.1}},
                        {{2.24, -0.3}, {1.5, 0.1}},
                        {{0, 0}, {0, 0}}};
    for (const Case& c : toN) {
        const cpx n = epsToN(c.eps);
        EXPECT_NEAR(n.real(), c.n.real(), 1e-12) << c.eps;
        EXPECT_NEAR(n.imag(), c.n.imag(), 1e-12) << c.eps;
        // For eps = 2.24 - 0.3i the expected n is still 1.5 + 0.1i, so the result's imaginary part
        // must never be negative.
        EXPECT_GE(n.imag(), 0.0);
    }
    EXPECT_NEAR(nToEps({1.5, 0.1}).real(), 2.24, 1e-12);
    EXPECT_NEAR(nToEps({1.5, 0.1}).imag(), 0.3, 1e-12);
    // nToEps keeps the sign: (1.5 - 0.1i)^2 = 2.24 - 0.3i, unlike epsToN, which forces the
    // imaginary part non-negative.
    EXPECT_NEAR(nToEps({1.5, -0.1}).imag(), -0.3, 1e-12);
}

}  // namespace
