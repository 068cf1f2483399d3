// Unit factor, sampling axes, flux volume and index volume set-up.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/records.h"
#include "system/builders.h"
#include "wpm/wpm.h"

namespace {

// init derives the unit factor so.f from so.scl, and each factor is compared exactly, so it must
// equal the double literal bit for bit; the raw scale value 7 is expected to give 1e-09, the same
// as NM, and the grid count nx must come through unchanged.
TEST(Init, UnitFactorFromTheScale) {
    const struct {
        int scl;
        double f;
    } cases[] = {{M, 1.0},    {DM, 0.1},   {CM, 0.01},  {MM, 0.001},
                 {UM, 1e-06}, {NM, 1e-09}, {PM, 1e-12}, {7, 1e-09}};
    for (const auto& c : cases) {
        sysOptions so = makeOptions(4, 4, 4, 1, 1, 1, 42.0);
        // The cast lets the raw value 7 be stored in the scale field as well as the named scales.
        so.scl = static_cast<scale>(c.scl);
        init(&so);
        EXPECT_EQ(so.f, c.f) << "scl " << c.scl;
        EXPECT_EQ(so.nx, 4);
    }
}

// Coordinates are centred as (i - n/2) * dx with integer halving, e.g. n = 5 gives (0 - 2) * 0.5 =
// -1 up to 1; wave numbers follow the FFT order, with indices up to (n-1)/2 positive and the rest
// (i - n) * df, e.g. n = 4, i = 2 gives (2 - 4) * 2 = -4.
TEST(Init, CentredCoordinatesAndWaveNumbers) {
    const struct {
        int n;
        std::vector<double> x;  // init_X with dx = 0.5
        std::vector<double> k;  // init_F with df = 2
    } cases[] = {
        {4, {-1, -0.5, 0, 0.5}, {0, 2, -4, -2}},
        {5, {-1, -0.5, 0, 0.5, 1}, {0, 2, 4, -4, -2}},
        {1, {0}, {0}},
        {2, {-0.5, 0}, {0, -2}},
        {0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("n " + std::to_string(c.n));
        // One element beyond the count holds a sentinel, so a write past n shows up; for n = 0 it
        // sits at index 0.
        std::vector<double> X(static_cast<std::size_t>(c.n) + 1, -99.0);
        std::vector<cpx> K = untouchedVolume(static_cast<std::size_t>(c.n) + 1);
        init_X(X.data(), c.n, 0.5);
        init_F(K.data(), c.n, 2.0);
        for (std::size_t i = 0; i < c.x.size(); ++i) {
            EXPECT_EQ(X[i], c.x[i]) << i;
            EXPECT_EQ(K[i], cpx(c.k[i], 0.0)) << i;
        }
        // With n = 0 this checks that neither function writes anything at all.
        EXPECT_EQ(X[c.x.size()], -99.0) << "written past the count";
        EXPECT_EQ(K[c.x.size()], untouched) << "written past the count";
    }
}

// init_0 clears nx * ny * nz values, 4 * 2 * 3 = 24 here, and prints its line unless quiet, even
// when nz = 0 clears nothing.
TEST(Init, FluxVolumeClearedAndReported) {
    const struct {
        int nz;
        bool quiet;
        std::size_t cleared;
        const char* out;
    } cases[] = {{3, false, 24, "memory initialized zero\n"},
                 {3, true, 24, ""},
                 {0, false, 0, "memory initialized zero\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE("nz " + std::to_string(c.nz) + (c.quiet ? " quiet" : ""));
        sysOptions so = makeOptions(4, 2, c.nz, 1, 1, 1);
        // Element 24 stays 5.0 in every case, which shows the clearing stops at the volume's end.
        std::vector<double> F(25, 5.0);
        testing::internal::CaptureStdout();
        init_0(F.data(), &so, c.quiet);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        for (std::size_t i = 0; i < F.size(); ++i) EXPECT_EQ(F[i], i < c.cleared ? 0.0 : 5.0) << i;
    }
}

// Periods of 4 and ridge widths of 2 form the valid grating that the rejection cases below change
// one field at a time.
layer gratingLayer(double z) {
    layer l = makeLayer(GRATING, z);
    l.px = l.py = 4;
    l.wx = l.wy = 2;
    return l;
}

// Every component type once, one slice each, in file order.
TEST(InitN, PaintsLayersInFileOrderWithTheirMessages) {
    // With ten slices and eight layers of thickness 1, each layer takes one slice and two slices
    // remain past the last layer.
    sysOptions so = makeOptions(4, 4, 10, 1, 1, 1);
    layer wguide = makeLayer(WGUIDE, 1);
    wguide.r = 1;
    layer lens = makeLayer(LENS, 1);
    lens.r = 1;
    std::vector<layer> layers = {makeLayer(HOMOG, 1),
                                 gratingLayer(1),
                                 wguide,
                                 makeLayer(TAPER, 1),
                                 lens,
                                 makeLayer(ASPHERE, 1),
                                 makeLayer(SPLITTER, 1),
                                 makeLayer(MZEHNDER, 1)};
    layers[0].n = 2.0;  // tells the homogeneous slice apart
    // The volume starts untouched, so vacuum in the reserved and trailing slices shows that init_N
    // fills them itself.
    std::vector<cpx> N = untouchedVolume(16 * 10);
    testing::internal::CaptureStdout();
    init_N(N.data(), &so, &layers, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\t\t\t\tcreate HOMOG ... \n"
              "\t\t\t\tcreate GRATING ... \n"
              "\t\t\t\tcreate WGUIDE ... \n"
              "\t\t\t\tcreate TAPER ... \n"
              "\t\t\t\tcreate LENS ... \n"
              "\t\t\t\tcreate ASPHERE (not supported yet)\n"
              "\t\t\t\tcreate SPLITTER ... \n"
              "\t\t\t\tMZEHNDER (not supported yet)\n");
    // izlast ends at the total number of slices reserved, one per layer.
    EXPECT_EQ(so.izlast, 8);
    EXPECT_EQ(N[0], cpx(2.0, 0.01)) << "slice 0 is the homogeneous layer";
    // Slices that ASPHERE (5) and MZEHNDER (7) reserve and those after the last layer
    // (8, 9) hold vacuum.
    for (const int iz : {5, 7, 8, 9})
        for (std::size_t c = 0; c < 16; ++c)
            EXPECT_EQ(N[static_cast<std::size_t>(iz) * 16 + c], cpx(1.0, 0.0)) << "slice " << iz;
}

// The homogeneous layer takes slices 0 to 2, the lens with thickness 4 takes slices 3 to 6, so
// izlast ends at 7.
TEST(InitN, HomogThenLensStartsAfterThreeSlices) {
    sysOptions so = makeOptions(8, 8, 10, 1, 1, 1);
    layer lens = makeLayer(LENS, 4);
    lens.r = -3;
    std::vector<layer> layers = {makeLayer(HOMOG, 3), lens};
    std::vector<cpx> N = untouchedVolume(64 * 10);
    init_N(N.data(), &so, &layers, true);
    EXPECT_EQ(so.izlast, 7);

    // The same lens painted alone from slice 3 gives the same slices 3 ... 6.
    sysOptions alone = makeOptions(8, 8, 10, 1, 1, 1);
    // Starting the lens alone at slice 3 mimics its position after the homogeneous layer; the
    // slice-by-slice comparison shows init_N passes each builder the running izlast and leaves its
    // painting unchanged.
    alone.izlast = 3;
    // M starts as vacuum, so slices 7 to 9 of N are also checked to be vacuum.
    std::vector<cpx> M(64 * 10, cpx(1.0, 0.0));
    ASSERT_EQ(init_lens_system(M.data(), &alone, lens), 4);
    for (std::size_t c = 0; c < 64 * 10; ++c)
        EXPECT_EQ(N[c], c < 64 * 3 ? cpx(1.5, 0.01) : M[c]) << "slice " << c / 64;
}

TEST(InitN, EmptyListFillsVacuumAndPrintsNothing) {
    // The volume is therefore 1 * 3 * 2 = 6 cells; the stale izlast of 5 must be reset to 0.
    sysOptions so = makeOptions(0, 3, 2, 1, 1, 1);  // nx 0 counts as one cell
    so.izlast = 5;
    std::vector<layer> layers;
    std::vector<cpx> N = untouchedVolume(7);
    testing::internal::CaptureStdout();
    init_N(N.data(), &so, &layers, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(so.izlast, 0);
    for (std::size_t c = 0; c < 6; ++c) EXPECT_EQ(N[c], cpx(1.0, 0.0));
    // The seventh element stays untouched, so the vacuum fill covers exactly the six cells.
    EXPECT_EQ(N[6], untouched);
}

// A layer whose builder reserves nothing still prints its message.
TEST(InitN, EmptyLayerStillAnnounced) {
    // A layer of thickness 0 reserves no slice; the second layer then starts at slice 0 and fills
    // slices 0 and 1, the first 8 cells of the 2 x 2 grid.
    sysOptions so = makeOptions(2, 2, 4, 1, 1, 1);
    std::vector<layer> layers = {makeLayer(HOMOG, 0), makeLayer(HOMOG, 2)};
    std::vector<cpx> N = untouchedVolume(16);
    testing::internal::CaptureStdout();
    init_N(N.data(), &so, &layers, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\t\t\t\tcreate HOMOG ... \n"
              "\t\t\t\tcreate HOMOG ... \n");
    EXPECT_EQ(so.izlast, 2);
    for (std::size_t c = 0; c < 16; ++c) EXPECT_EQ(N[c], c < 8 ? cpx(1.5, 0.01) : cpx(1.0, 0.0));
}

// Each layer starts where the layers before it stopped: the second is cut at nz, the third
// reserves nothing but is still announced.
TEST(InitN, LayersBeyondTheLastSlice) {
    // The first layer takes slices 0 and 1, the second would need 4 but only slices 2 to 4 remain,
    // and the third starts at slice 5 = nz.
    sysOptions so = makeOptions(2, 2, 5, 1, 1, 1);
    layer second = makeLayer(HOMOG, 4);
    second.n = 2.0;
    std::vector<layer> layers = {makeLayer(HOMOG, 2), second, makeLayer(HOMOG, 1)};
    std::vector<cpx> N = untouchedVolume(21);
    testing::internal::CaptureStdout();
    init_N(N.data(), &so, &layers, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\t\t\t\tcreate HOMOG ... \n"
              "\t\t\t\tcreate HOMOG ... \n"
              "\t\t\t\tcreate HOMOG ... \n");
    EXPECT_EQ(so.izlast, 5);
    for (std::size_t c = 0; c < 20; ++c)
        EXPECT_EQ(N[c], c < 8 ? cpx(1.5, 0.01) : cpx(2.0, 0.01)) << "slice " << c / 4;
    // The element past 2 * 2 * 5 = 20 cells shows that the cut layer writes nothing beyond nz.
    EXPECT_EQ(N[20], untouched);
}

// The quiet flag must change only the output: the painted volumes and the final izlast are
// compared between the two runs.
TEST(InitN, QuietPrintsNothingAndPaintsTheSame) {
    std::vector<layer> layers = {makeLayer(HOMOG, 2), gratingLayer(2), makeLayer(ASPHERE, 1)};
    sysOptions loud = makeOptions(6, 6, 8, 1, 1, 1);
    // The copy gives both runs the same starting options, including izlast.
    sysOptions quiet = loud;
    std::vector<cpx> A = untouchedVolume(36 * 8), B = untouchedVolume(36 * 8);
    testing::internal::CaptureStdout();
    init_N(A.data(), &loud, &layers, false);
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    init_N(B.data(), &quiet, &layers, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(A, B);
    EXPECT_EQ(loud.izlast, quiet.izlast);
}

// The error line is wrapped in the terminal escape codes for red text and ends with a newline.
std::string errorLine(const std::string& text) {
    return "\x1b[31m[E] Error! " + text + "\x1b[0m\n";
}

// Layers that their builder cannot paint end the run with status 255 before anything is
// painted or announced; the message names the layer's position, its type and the fault.
TEST(InitN, RejectsLayersTheBuildersCannotPaint) {
    // Each case puts its faulty layer second in the list, which is why every message names layer
    // 2.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        layer bad;
        double dz;  // the options' slice spacing
        std::string message;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, layer l, double dz, const std::string& m) {
        cases.push_back({name, l, dz, m});
    };
    layer l = gratingLayer(1);
    // A period of one cell leaves no room for a half period.
    l.px = 1;
    add("grating period of one cell", l, 1,
        "Layer 2 (grating): the period in x spans at most one cell, so the grating has no half "
        "period.");
    l = gratingLayer(1);
    l.py = 0;
    add("grating without a period in y", l, 1,
        "Layer 2 (grating): the period in y spans at most one cell, so the grating has no half "
        "period.");
    l = gratingLayer(1);
    // A width of 1e300 cells cannot be converted to an int.
    l.wy = 1e300;
    add("grating width beyond an int", l, 1,
        "Layer 2 (grating): the ridge width in y is not a number of cells that fits an int.");
    // The width field is changed again, so the message shows how a not-a-number value is printed.
    l.wy = nan;
    add("grating width not a number", l, 1,
        "Layer 2 (grating): the value wy = nan is not a finite number.");
    l = makeLayer(LENS, 1);
    // A slice spacing of 0 is passed as the options' dz, not set on the layer.
    add("lens with dz 0", l, 0,
        "Layer 2 (lens): the slice spacing dz is 0, so the lens has no slice count.");
    add("negative thickness", makeLayer(HOMOG, -1), 1,
        "Layer 2 (homog): the thickness is negative.");
    add("thickness not a number", makeLayer(TAPER, nan), 1,
        "Layer 2 (taper): the thickness is not a finite number.");
    add("infinite thickness", makeLayer(ASPHERE, inf), 1,
        "Layer 2 (asphere): the thickness is not a finite number.");
    // With dz = 1 the slice count is 3e9, above the largest int, 2147483647.
    add("slice count beyond an int", makeLayer(MZEHNDER, 3e9), 1,
        "Layer 2 (mzehnder): the slice count (thickness over slice spacing, rounded up) does not "
        "fit an int.");
    // Thickness 1 over spacing -1 rounds up to -1 slices.
    add("negative slice spacing", makeLayer(SPLITTER, 1), -1,
        "Layer 2 (splitter): the slice spacing dz is negative, so the slice count is negative.");
    l = makeLayer(HOMOG, 1);
    // The expected message reports n = 0, so a permittivity of -4 yields an index whose real part
    // is zero.
    const cpx metal = epsToN(cpx(-4.0, 0.0));
    l.n = metal.real();
    l.k = metal.imag();
    add("metal by negative permittivity", l, 1,
        "Layer 2 (homog): the real index of the component's material is not positive (n = 0).");
    // Every type whose builder paints a surrounding material must reject ne = 0; componentWord
    // supplies the type's word in the message.
    for (const component t : {GRATING, WGUIDE, TAPER, LENS, SPLITTER}) {
        l = t == GRATING ? gratingLayer(1) : makeLayer(t, 1);
        l.ne = 0;
        add("surroundings left at 0", l, 1,
            std::string("Layer 2 (") + componentWord(t) +
                "): the real index of the surrounding material is not positive (ne = 0).");
    }
    l = makeLayer(WGUIDE, 1);
    l.n = -1.5;
    add("negative core index", l, 1,
        "Layer 2 (waveguide): the real index of the component's material is not positive (n = "
        "-1.5).");

    for (const Case& c : cases) {
        for (const bool quiet : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (quiet ? ", quiet" : ""));
            // A 4 x 4 x 4 grid needs 64 cells.
            sysOptions so = makeOptions(4, 4, 4, 1, 1, c.dz);
            std::vector<layer> layers = {makeLayer(HOMOG, 0), c.bad, makeLayer(HOMOG, 1)};
            std::vector<cpx> N = untouchedVolume(64);
            // init_N ends the process, so it runs in a child, and the test reads the child's exit
            // status and captured standard output.
            const tarsol_test::ChildResult r =
                tarsol_test::runInChild([&] { init_N(N.data(), &so, &layers, quiet); });
            EXPECT_EQ(r.status, 255);
            // In quiet mode the run still ends with 255 but prints no error line.
            EXPECT_EQ(r.out, quiet ? "" : errorLine(c.message));
        }
    }
}

// Only what a layer's own builder paints must be a material: a homogeneous slab with no
// surroundings and slices reserved for unsupported components are fine.
TEST(InitN, AcceptsMaterialsThatAreNotPainted) {
    // A homogeneous slab paints no surroundings, so its ne of 0 is not checked; ASPHERE and
    // MZEHNDER only reserve slices, so their indices are never painted and go unchecked.
    layer homog = makeLayer(HOMOG, 1);
    homog.ne = 0;
    layer asphere = makeLayer(ASPHERE, 1);
    asphere.n = asphere.ne = 0;
    layer mzehnder = makeLayer(MZEHNDER, 1);
    mzehnder.n = -2;
    std::vector<layer> layers = {homog, asphere, mzehnder};
    sysOptions so = makeOptions(2, 2, 4, 1, 1, 1);
    std::vector<cpx> N = untouchedVolume(16);
    init_N(N.data(), &so, &layers, true);
    // Each of the three layers reserves one slice, including the two unsupported ones.
    EXPECT_EQ(so.izlast, 3);
}

}  // namespace
