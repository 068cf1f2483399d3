// Layer builders: the slices they reserve and what they paint into them.
#include <gtest/gtest.h>

#include <cmath>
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
