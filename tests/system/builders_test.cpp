// Layer builders: the slices they reserve and what they paint into them.
#include "system/builders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/records.h"
#include "system/system.h"

namespace {

typedef int (*Builder)(cpx*, const sysOptions*, const layer&);

struct NamedBuilder {
    component t;
    Builder build;
    bool paints;
};

const NamedBuilder allBuilders[] = {
    {HOMOG, init_homog_system, true},       {GRATING, init_grating_system, true},
    {WGUIDE, init_wguide_system, true},     {TAPER, init_taper_system, true},
    {LENS, init_lens_system, true},         {ASPHERE, init_asphere_system, false},
    {SPLITTER, init_splitter_system, true}, {MZEHNDER, init_mzehnder_system, false},
};

std::size_t cellIndex(const sysOptions& so, int ix, int iy, int iz) {
    const std::size_t nx = static_cast<std::size_t>(so.nx != 0 ? so.nx : 1);
    const std::size_t ny = static_cast<std::size_t>(so.ny != 0 ? so.ny : 1);
    return static_cast<std::size_t>(iz) * nx * ny + static_cast<std::size_t>(iy) * nx +
           static_cast<std::size_t>(ix);
}

// A layer of type t that every builder can paint on a grid of unit cells.
layer paintableLayer(component t, double z) {
    layer l = makeLayer(t, z);
    l.px = l.py = 4;
    l.wx = l.wy = 2;
    l.r = 2;
    l.rin = 1;
    l.rout = 2;
    return l;
}

// One slice of N as rows of characters: '#' for the core value, 'o' for the
// surrounding value, '?' for anything else.
std::vector<std::string> slicePattern(const std::vector<cpx>& N, const sysOptions& so, int iz,
                                      const layer& l) {
    std::vector<std::string> rows;
    for (int iy = 0; iy < so.ny; ++iy) {
        std::string row;
        for (int ix = 0; ix < so.nx; ++ix) {
            const cpx v = N[cellIndex(so, ix, iy, iz)];
            row += v == cpx(l.n, l.k) ? '#' : v == cpx(l.ne, l.ke) ? 'o' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

struct SliceCase {
    const char* name;
    int nz;
    int izlast;
    double z;
    int expected;
};

// Slice count, cut at nz, and which slices the builder writes, for every builder.
TEST(Builders, ReserveTheirSlicesAndWriteNoOthers) {
    const SliceCase cases[] = {
        {"zero thickness reserves nothing", 10, 0, 0.0, 0},
        {"cut at nz", 10, 8, 5.0, 2},
        {"a layer after the last slice", 10, 10, 5.0, 0},
        {"2.5 cells round up to 3", 10, 0, 2.5, 3},
        {"nz 0 counts as one slice", 0, 0, 3.0, 1},
    };
    for (const NamedBuilder& b : allBuilders) {
        for (const SliceCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", type " + std::to_string(b.t));
            sysOptions so = makeOptions(4, 4, c.nz, 1, 1, 1);
            so.izlast = c.izlast;
            const int nz = c.nz != 0 ? c.nz : 1;
            std::vector<cpx> N = untouchedVolume(static_cast<std::size_t>(16 * nz));
            EXPECT_EQ(b.build(N.data(), &so, paintableLayer(b.t, c.z)), c.expected);
            for (int iz = 0; iz < nz; ++iz) {
                const bool reserved = iz >= c.izlast && iz < c.izlast + c.expected;
                for (int cell = 0; cell < 16; ++cell) {
                    const bool written = N[static_cast<std::size_t>(iz * 16 + cell)] != untouched;
                    EXPECT_EQ(written, reserved && b.paints) << "slice " << iz << " cell " << cell;
                }
            }
            EXPECT_EQ(so.izlast, c.izlast) << "a builder never writes the options";
        }
    }
}

// A zero slice spacing counts as one metre: 1e6 file units when the unit is the micrometre.
TEST(Builders, ZeroSliceSpacingCountsAsOneMetre) {
    const struct {
        double z;
        int expected;
    } cases[] = {{0.5, 1}, {1e6, 1}, {1.5e6, 2}};
    for (const NamedBuilder& b : allBuilders) {
        if (b.t == LENS) continue;  // the lens divides by dz as it is
        for (const auto& c : cases) {
            SCOPED_TRACE("type " + std::to_string(b.t) + ", z " + std::to_string(c.z));
            const sysOptions so = makeOptions(4, 4, 5, 1, 1, 0, 1e-06);
            std::vector<cpx> N = untouchedVolume(16 * 5);
            EXPECT_EQ(b.build(N.data(), &so, paintableLayer(b.t, c.z)), c.expected);
        }
    }
}

TEST(Builders, ZeroCountInXPaintsOneCellPerRow) {
    sysOptions so = makeOptions(0, 3, 2, 1, 1, 1);
    std::vector<cpx> N = untouchedVolume(3 * 2 + 1);
    EXPECT_EQ(init_homog_system(N.data(), &so, makeLayer(HOMOG, 2)), 2);
    for (std::size_t c = 0; c < 6; ++c) EXPECT_EQ(N[c], cpx(1.5, 0.01));
    EXPECT_EQ(N[6], untouched);
}

TEST(Builders, GratingPatterns) {
    const struct {
        const char* name;
        int n;
        double px, wx, py, wy;
        std::vector<std::string> pattern;
    } cases[] = {
        {"8x8, period 8, width 2: 16 cells off the bars",
         8,
         8,
         2,
         8,
         2,
         {"oo####oo", "oo####oo", "########", "########", "########", "########", "oo####oo",
          "oo####oo"}},
        {"period 4, width 2 in x: no cell off the bars in x, so all core",
         8,
         4,
         2,
         8,
         2,
         {"########", "########", "########", "########", "########", "########", "########",
          "########"}},
        {"width 4 in x: the remainder starts at nwx2 / 2 = 1, so one column of four is off",
         8,
         8,
         4,
         8,
         2,
         {"#o####o#", "#o####o#", "########", "########", "########", "########", "#o####o#",
          "#o####o#"}},
        {"odd count: the middle column mirrors itself",
         7,
         6,
         2,
         6,
         2,
         {"#######", "#o###o#", "#######", "#######", "#######", "#o###o#", "#######"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const sysOptions so = makeOptions(c.n, c.n, 1, 1, 1, 1);
        layer l = makeLayer(GRATING, 1);
        l.px = c.px;
        l.wx = c.wx;
        l.py = c.py;
        l.wy = c.wy;
        std::vector<cpx> N = untouchedVolume(static_cast<std::size_t>(c.n * c.n));
        ASSERT_EQ(init_grating_system(N.data(), &so, l), 1);
        EXPECT_EQ(slicePattern(N, so, 0, l), c.pattern);
    }
}

// The remainder by a negative half period equals the remainder by its magnitude, so a
// negative period paints the bars of the positive period with the same half period: of
// its magnitude for an even number of cells, and (the half rounded down) one cell more
// for an odd number, so that -7 cells paint as 8 do.
TEST(Builders, NegativeGratingPeriodsPaintAsTheirPositiveCounterparts) {
    const struct {
        const char* name;
        double px, py;            // the periods painted
        double samePx, samePy;    // the positive periods that paint the same
        double otherPx, otherPy;  // positive periods that do not
    } cases[] = {
        {"negative period in x", -8, 6, 8, 6, 6, 6},
        {"negative period in y", 8, -6, 8, 6, 8, 8},
        {"both negative", -6, -8, 6, 8, 8, 6},
        {"odd number of cells: half period rounded down", -7, 6, 8, 6, 7, 6},
    };
    const sysOptions so = makeOptions(12, 12, 1, 1, 1, 1);
    auto paint = [&](double px, double py) {
        layer l = makeLayer(GRATING, 1);
        l.px = px;
        l.py = py;
        l.wx = l.wy = 2;
        std::vector<cpx> N = untouchedVolume(144);
        EXPECT_EQ(init_grating_system(N.data(), &so, l), 1);
        EXPECT_EQ(layerFault(&so, l, 0), "");
        return N;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<cpx> N = paint(c.px, c.py);
        EXPECT_EQ(N, paint(c.samePx, c.samePy));
        EXPECT_NE(N, paint(c.otherPx, c.otherPy));
        EXPECT_NE(std::count(N.begin(), N.end(), cpx(1.0, 0.0)), 0) << "cells off the bars";
    }
}

// A layer that reserves at least one slice must give every value its builder reads as a
// finite number (its extinction may be negative, a gain); one that reserves none is
// painted nowhere and only keeps the checks that do not depend on it. A grating period
// of more than one cell of either sign has a half period.
TEST(LayerFault, ValuesThePaintedLayerUses) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        component t;
        double layer::*key;
        double value;
        int first;  // the slice the layer starts at, of 4
        std::string fault;
    };
    const Case cases[] = {
        {"negative extinction (gain)", HOMOG, &layer::k, -0.5, 0, ""},
        {"negative extinction of the surroundings", WGUIDE, &layer::ke, -2, 0, ""},
        {"infinite index", HOMOG, &layer::n, inf, 0, "the value n = inf is not a finite number."},
        {"extinction not a number", LENS, &layer::k, nan, 0,
         "the value k = nan is not a finite number."},
        {"surroundings' index", TAPER, &layer::ne, -inf, 0,
         "the value ne = -inf is not a finite number."},
        {"surroundings' extinction", SPLITTER, &layer::ke, nan, 0,
         "the value ke = nan is not a finite number."},
        {"waveguide radius", WGUIDE, &layer::r, nan, 0,
         "the value r = nan is not a finite number."},
        {"waveguide axis", WGUIDE, &layer::y, inf, 0, "the value y = inf is not a finite number."},
        {"taper radius", TAPER, &layer::rout, inf, 0,
         "the value rout = inf is not a finite number."},
        {"lens radius", LENS, &layer::r, -inf, 0, "the value r = -inf is not a finite number."},
        {"splitter shift", SPLITTER, &layer::wx, nan, 0,
         "the value wx = nan is not a finite number."},
        {"grating period", GRATING, &layer::px, inf, 0,
         "the value px = inf is not a finite number."},
        {"cut to its last slice", HOMOG, &layer::n, inf, 3,
         "the value n = inf is not a finite number."},
        {"starts after the last slice", HOMOG, &layer::n, inf, 4, ""},
        {"a value its type does not read", HOMOG, &layer::ne, nan, 0, ""},
        {"a type that paints nothing", ASPHERE, &layer::n, nan, 0, ""},
        {"an index that is no number is still not positive after the last slice", TAPER, &layer::n,
         nan, 4, "the real index of the component's material is not positive (n = nan)."},
        {"negative period of two cells", GRATING, &layer::py, -2, 0, ""},
        {"negative period of one cell and a half", GRATING, &layer::py, -1.5, 0, ""},
        {"negative period of one cell", GRATING, &layer::py, -1, 0,
         "the period in y spans at most one cell, so the grating has no half period."},
        {"negative period of less than a cell", GRATING, &layer::px, -0.5, 0,
         "the period in x spans at most one cell, so the grating has no half period."},
        {"period of one cell", GRATING, &layer::px, 1, 0,
         "the period in x spans at most one cell, so the grating has no half period."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const sysOptions so = makeOptions(4, 4, 4, 1, 1, 1);
        layer l = paintableLayer(c.t, 1);
        l.*c.key = c.value;
        EXPECT_EQ(layerFault(&so, l, c.first), c.fault);
    }
}

// A material given as a permittivity is named by it, also when a finite permittivity
// gives an index beyond the double range.
TEST(LayerFault, PermittivityThatGivesNoFiniteIndex) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        cpx eps, epse;
        std::string fault;
    } cases[] = {
        {{-4, 0}, {1, 0}, "the real index of the component's material is not positive (n = 0)."},
        {{2.25, -0.3}, {1, 0}, ""},
        {{inf, 0},
         {1, 0},
         "the permittivity eps_r = inf, eps_i = 0 gives an index that is not finite (n = inf, "
         "k = nan)."},
        {{2.25, 0},
         {1, 1e200},
         "the permittivity epse_r = 1, epse_i = 1e+200 gives an index that is not finite (ne = "
         "inf, ke = inf)."},
    };
    sysOptions so = makeOptions(4, 4, 4, 1, 1, 1);
    so.permittivity = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        layer l = makeLayer(WGUIDE, 1);
        l.eps_r = c.eps.real();
        l.eps_i = c.eps.imag();
        l.epse_r = c.epse.real();
        l.epse_i = c.epse.imag();
        const cpx n = epsToN(c.eps), ne = epsToN(c.epse);
        l.n = n.real();
        l.k = n.imag();
        l.ne = ne.real();
        l.ke = ne.imag();
        EXPECT_EQ(layerFault(&so, l, 0), c.fault);
    }
}

// Core of radius 1 around (0.5, 0) from the grid's centre on cells of 0.5: the cells at
// exactly the radius belong to the core.
TEST(Builders, WaveguideCoreIncludesItsBoundary) {
    const sysOptions so = makeOptions(8, 8, 1, 0.5, 0.5, 1);
    layer l = makeLayer(WGUIDE, 1);
    l.r = 1;
    l.x = 0.5;
    std::vector<cpx> N = untouchedVolume(64);
    ASSERT_EQ(init_wguide_system(N.data(), &so, l), 1);
    const std::vector<std::string> p = slicePattern(N, so, 0, l);
    EXPECT_EQ(p[4], "ooo#####") << "row Y = 0: X = -2.5 ... 1 in steps of 0.5";
    std::string column;
    for (const std::string& row : p) column += row[5];
    EXPECT_EQ(column, "oo#####o") << "column X = 0: Y = -2 ... 1.5";
}

// Radius rin + j (rout - rin) / s in slice j: 1, 1.25, 1.5, 1.75 for s = 4; a taper cut
// to two slices takes larger steps (1, 1.5) and still stops short of rout.
TEST(Builders, TaperRadiusGrowsSliceBySlice) {
    const struct {
        int nz;
        std::vector<double> radii;
    } cases[] = {{4, {1, 1.25, 1.5, 1.75}}, {2, {1, 1.5}}};
    for (const auto& c : cases) {
        SCOPED_TRACE("nz " + std::to_string(c.nz));
        const sysOptions so = makeOptions(16, 16, c.nz, 0.25, 0.25, 1);
        layer l = makeLayer(TAPER, 4);
        l.rin = 1;
        l.rout = 2;
        std::vector<cpx> N = untouchedVolume(static_cast<std::size_t>(256 * c.nz));
        ASSERT_EQ(init_taper_system(N.data(), &so, l), c.nz);
        for (int j = 0; j < c.nz; ++j) {
            // Row Y = 0 holds X = -2 ... 1.75 in steps of 0.25: X = R at ix = 8 + 4 R.
            const std::string row = slicePattern(N, so, j, l)[8];
            const int edge = 8 + static_cast<int>(4 * c.radii[static_cast<std::size_t>(j)]);
            EXPECT_EQ(row[static_cast<std::size_t>(edge)], '#') << "slice " << j;
            if (edge + 1 < 16) {
                EXPECT_EQ(row[static_cast<std::size_t>(edge + 1)], 'o') << "slice " << j;
            }
            EXPECT_EQ(row[static_cast<std::size_t>(16 - edge)], '#') << "slice " << j;
            EXPECT_EQ(row[static_cast<std::size_t>(15 - edge)], 'o') << "slice " << j;
        }
    }
}

// A sphere of radius |r| = 10 on unit cells, five slices from slice 3 on: for r = 10 the
// disc in slice 3 + j is X^2 + Y^2 <= 100 - (j + 6)^2, for r = -10 it is
// X^2 + Y^2 <= 100 - (j - 10)^2, with X and Y measured from cell (12, 12).
TEST(Builders, LensPaintsTheSphereInsideTheLayer) {
    for (const double r : {10.0, -10.0}) {
        SCOPED_TRACE("r " + std::to_string(r));
        sysOptions so = makeOptions(24, 24, 8, 1, 1, 1);
        so.izlast = 3;
        layer l = makeLayer(LENS, 5);
        l.r = r;
        l.x = l.y = 3;  // the lens ignores the layer's offsets
        std::vector<cpx> N = untouchedVolume(24 * 24 * 8);
        ASSERT_EQ(init_lens_system(N.data(), &so, l), 5);
        for (int j = 0; j < 5; ++j) {
            const int dz = r > 0 ? j + 6 : j - 10;
            const std::vector<std::string> p = slicePattern(N, so, 3 + j, l);
            for (int iy = 0; iy < 24; ++iy) {
                for (int ix = 0; ix < 24; ++ix) {
                    const int X = ix - 12;
                    const int Y = iy - 12;
                    const char expected = X * X + Y * Y <= 100 - dz * dz ? '#' : 'o';
                    ASSERT_EQ(p[static_cast<std::size_t>(iy)][static_cast<std::size_t>(ix)],
                              expected)
                        << "slice " << 3 + j << " X " << X << " Y " << Y;
                }
            }
        }
        for (std::size_t c = 0; c < 24 * 24 * 3; ++c) ASSERT_EQ(N[c], untouched);
    }
}

// The lens ignores the unit and the layer's x and y; it is decentred by the layer's dx,
// dy and dz instead, and centred with the options' counts as they are (so.nx = 0 puts
// the single column at X = 0, not at -0.5). Unit cells, five slices from slice 3 on:
// Z = j - 4 + r - l.dz for r > 0 and j + r - l.dz for r < 0 in slice 3 + j.
TEST(Builders, LensDecentringAndCentring) {
    const struct {
        int nx, ny;
        double r, ldx, ldy, ldz;
    } cases[] = {{24, 24, 10, 2, -3, 1}, {24, 24, -10, -1, 2, -2}, {24, 24, 10, 0.5, 0, 0},
                 {0, 24, 10, 0, 0, 0},   {0, 24, 10, 0, 0, 1},     {24, 0, -10, 0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("nx " + std::to_string(c.nx) + " ny " + std::to_string(c.ny) + " r " +
                     std::to_string(c.r) + " decentred by " + std::to_string(c.ldx) + ", " +
                     std::to_string(c.ldy) + ", " + std::to_string(c.ldz));
        sysOptions so = makeOptions(c.nx, c.ny, 8, 1, 1, 1, 1e-06);
        so.izlast = 3;
        layer l = makeLayer(LENS, 5);
        l.r = c.r;
        l.x = 4;
        l.y = -4;
        l.dx = c.ldx;
        l.dy = c.ldy;
        l.dz = c.ldz;
        const int NX = c.nx != 0 ? c.nx : 1;
        const int NY = c.ny != 0 ? c.ny : 1;
        std::vector<cpx> N = untouchedVolume(static_cast<std::size_t>(NX * NY * 8));
        ASSERT_EQ(init_lens_system(N.data(), &so, l), 5);
        for (int j = 0; j < 5; ++j) {
            const double Z = (c.r > 0 ? j - 4 + c.r : j + c.r) - c.ldz;
            for (int iy = 0; iy < NY; ++iy) {
                for (int ix = 0; ix < NX; ++ix) {
                    const double X = ix - c.nx * 0.5 - c.ldx;
                    const double Y = iy - c.ny * 0.5 - c.ldy;
                    const cpx expected =
                        X * X + Y * Y + Z * Z <= c.r * c.r ? cpx(l.n, l.k) : cpx(l.ne, l.ke);
                    const std::size_t cell =
                        static_cast<std::size_t>(((3 + j) * NY + iy) * NX + ix);
                    ASSERT_EQ(N[cell], expected)
                        << "slice " << 3 + j << " ix " << ix << " iy " << iy;
                }
            }
        }
    }
}

// Core positions along the S-curve, found from the first and last core cell of a line of
// fine cells through the core's path. Of ten slices, slice 0 has the offset 0, slice 5
// 0.8038 and slice 9 1.5627; of five, slice 0 starts at 0.0449 (s/2 is a whole number).
// With rin = rout = 1 the core is a disc of radius sqrt(2).
TEST(Builders, SplitterFollowsTheArctangentPath) {
    const int n = 8000;  // cells of 0.001 along the line: it spans 0 ... 8
    const struct {
        int s, slice;
        double offset;
    } cases[] = {{10, 0, 0.0}, {10, 5, 0.8038134768036537}, {10, 9, 1.5627}, {5, 0, 0.0449}};
    for (const auto& c : cases) {
        for (const bool alongX : {true, false}) {
            SCOPED_TRACE(std::string(alongX ? "path in x" : "path in y") + ", s " +
                         std::to_string(c.s) + ", slice " + std::to_string(c.slice));
            const sysOptions so =
                alongX ? makeOptions(n, 1, c.s, 0.001, 1, 1) : makeOptions(1, n, c.s, 1, 0.001, 1);
            layer l = makeLayer(SPLITTER, c.s);
            l.rin = l.rout = 1;
            (alongX ? l.wx : l.wy) = 1;
            (alongX ? l.y : l.x) = -0.5;  // puts the path on the line's single cell across
            std::vector<cpx> N = untouchedVolume(static_cast<std::size_t>(n * c.s));
            ASSERT_EQ(init_splitter_system(N.data(), &so, l), c.s);
            const std::size_t base = static_cast<std::size_t>(c.slice * n);
            int first = -1, last = -1;
            for (int i = 0; i < n; ++i) {
                if (N[base + static_cast<std::size_t>(i)] != cpx(l.n, l.k)) continue;
                if (first < 0) first = i;
                last = i;
            }
            ASSERT_GE(first, 0);
            const double centre = (first + last) * 0.001 * 0.5;
            EXPECT_NEAR(centre - 4.0, c.offset, 1e-3);
            EXPECT_NEAR((last - first) * 0.001, 2 * std::sqrt(2.0), 2e-3);
        }
    }
}

// On cells of 0.1 the disc of radius sqrt(2) around (2, 2) holds the cell 1.4 away but not
// the one 1.5 away, while a disc of radius 1 would hold neither.
TEST(Builders, SplitterDiscHasRadiusSqrtTwoTimesR) {
    const sysOptions so = makeOptions(40, 40, 10, 0.1, 0.1, 1);
    layer l = makeLayer(SPLITTER, 10);
    l.rin = l.rout = 1;
    std::vector<cpx> N = untouchedVolume(40 * 40 * 10);
    ASSERT_EQ(init_splitter_system(N.data(), &so, l), 10);
    const std::string row = slicePattern(N, so, 0, l)[20];
    EXPECT_EQ(row[34], '#');
    EXPECT_EQ(row[35], 'o');
    EXPECT_EQ(row[6], '#');
    EXPECT_EQ(row[5], 'o');
}

}  // namespace
