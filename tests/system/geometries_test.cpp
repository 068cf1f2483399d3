// Fixed test geometries.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "support/records.h"
#include "system/system.h"

namespace {

TEST(FixedGeometries, HomogFillsEveryCellAndNothingForEmptyCounts) {
    std::vector<cpx> N = untouchedVolume(25);
    init_homog_system(N.data(), 2, 3, 4);
    for (std::size_t c = 0; c < 24; ++c) EXPECT_EQ(N[c], cpx(1.6, 0.0)) << c;
    EXPECT_EQ(N[24], untouched);

    const int counts[][3] = {{0, 3, 4}, {2, 0, 4}, {2, 3, 0}, {-1, 3, 4}};
    for (const auto& c : counts) {
        std::vector<cpx> M = untouchedVolume(25);
        init_homog_system(M.data(), c[0], c[1], c[2]);
        init_boundary_system(M.data(), c[0], c[1], c[2]);
        init_waveguide_system(M.data(), c[0], c[1], c[2], 1, 1, 1);
        for (const cpx& v : M) EXPECT_EQ(v, untouched);
    }
}

TEST(FixedGeometries, BoundarySplitsTheSlicesInHalves) {
    std::vector<cpx> N = untouchedVolume(5 * 2 * 3);
    init_boundary_system(N.data(), 5, 2, 3);
    for (std::size_t c = 0; c < 30; ++c)
        EXPECT_EQ(N[c], c < 12 ? cpx(1.0, 0.0) : cpx(1.15, 0.0)) << "slice " << c / 6;

    std::vector<cpx> one = untouchedVolume(4);
    init_boundary_system(one.data(), 1, 2, 2);
    for (const cpx& v : one) EXPECT_EQ(v, cpx(1.15, 0.0));
}

TEST(FixedGeometries, WaveguideColumnsWithinTwoWavelengths) {
    std::vector<cpx> N = untouchedVolume(2 * 3 * 8);
    init_waveguide_system(N.data(), 2, 3, 8, 1, 99, 1);
    for (std::size_t c = 0; c < N.size(); ++c) {
        const std::size_t ix = c % 8;
        EXPECT_EQ(N[c], ix >= 2 && ix <= 6 ? cpx(1.4, 0.0) : cpx(1.0, 0.0)) << "column " << ix;
    }
}

// Band row 4 (2e-06 / 5e-07); it is one row thick since the neighbours lie 5e-07 away,
// more than lambda / 8. In it, columns 2 lambda or more from column 10 hold the medium:
// |j - 10| >= 7 on columns of 3e-07, |j - 10| >= 4 on columns of 5e-07 (edge included).
TEST(FixedGeometries, SlitBandWithOpening) {
    const int nz = 10, nx = 20;
    for (const auto& c : {std::pair{3e-07, 7}, std::pair{5e-07, 4}}) {
        SCOPED_TRACE("dx " + std::to_string(c.first));
        std::vector<cpx> N = untouchedVolume(nz * nx);
        init_slit_system(N.data(), nz, 1, nx, 5e-07, 1, c.first, 1e-06);
        const cpx n_slit(1.4, 1.0), n_medium(1.0, 0.0);
        for (int i = 0; i < nz; ++i) {
            for (int j = 0; j < nx; ++j) {
                const bool medium = i == 4 && std::abs(j - 10) >= c.second;
                EXPECT_EQ(N[static_cast<std::size_t>(i * nx + j)], medium ? n_medium : n_slit)
                    << "row " << i << " column " << j;
            }
        }
    }
}

// A biconvex lens of radii 10 and -5 (lambda = 1) on rows of 0.125: with ax = 4 the
// sagittas give 1 and 3 rows and the half thickness 4 rows around row i0 = 31, so the
// centre column is lens from row 26 to row 38; the lens is symmetric about column j0 = 31.
TEST(FixedGeometries, LensSpansItsRowsOnTheAxis) {
    const int nz = 64, nx = 64;
    std::vector<cpx> N = untouchedVolume(nz * nx * 2);
    init_lens_system(N.data(), nz, 2, nx, 0.125, 1, 0.125, 4, 4, 1);
    const cpx n_lens(1.35, 0.0), n_medium(1.0, 0.0);
    for (int i = 0; i < nz; ++i) {
        EXPECT_EQ(N[static_cast<std::size_t>(i * nx + 31)], i >= 26 && i <= 38 ? n_lens : n_medium)
            << "row " << i;
        for (int d = 1; d <= 31; ++d)
            EXPECT_EQ(N[static_cast<std::size_t>(i * nx + 31 - d)],
                      N[static_cast<std::size_t>(i * nx + 31 + d)])
                << "row " << i << " distance " << d;
    }
    // ny = 2: only the first nz * nx elements are written.
    for (std::size_t c = nz * nx; c < N.size(); ++c) ASSERT_EQ(N[c], untouched);
}

// Rod of lambda/2 = 0.5 on rows of 0.25 around row 8: rows 7 to 9. On the axis its index
// is 1.8 (2 sagitta + lambda) / (lambda / 2) / 2 with the sagitta of a 7-lambda arc over
// the chord 7 (height 7 - 7 cos 30 degrees); at |x| >= ax/2 only lambda remains: 1.8.
TEST(FixedGeometries, GrinRodProfile) {
    const int nz = 16, nx = 16;
    std::vector<cpx> N = untouchedVolume(nz * nx * 4);
    init_grin_system(N.data(), nz, 4, nx, 0.25, 1, 0.5, 7, 7, 1);
    const double sagitta = 7 - 7 * std::cos(std::asin(0.5));
    const double onAxis = 1.8 * ((2 * sagitta + 1) / 0.5) / 2;
    for (int i = 0; i < nz; ++i) {
        const bool rod = i >= 7 && i <= 9;
        for (int j = 0; j < nx; ++j) {
            const cpx v = N[static_cast<std::size_t>(i * nx + j)];
            EXPECT_EQ(v.imag(), 0.0);
            if (!rod) {
                EXPECT_EQ(v, cpx(1.0, 0.0)) << "row " << i << " column " << j;
            } else if (j == 8) {
                EXPECT_NEAR(v.real(), onAxis, 1e-12) << "row " << i;
            } else if (std::abs(j - 8) * 0.5 >= 3.5) {
                EXPECT_NEAR(v.real(), 1.8, 1e-12) << "row " << i << " column " << j;
            }
        }
    }
    for (std::size_t c = nz * nx; c < N.size(); ++c) ASSERT_EQ(N[c], untouched);
}

// Where no lens or rod can be formed, every cell holds the medium (and nothing is
// undefined): a wavelength of 0, a spacing of 0, an aperture wider than the lens.
TEST(FixedGeometries, LensAndGrinOutsideTheirRangeHoldTheMedium) {
    const struct {
        const char* name;
        double dz, ax, lambda;
    } cases[] = {{"lambda 0", 0.1, 1, 0},
                 {"lambda negative", 0.1, 1, -1},
                 {"dz 0", 0, 1, 1},
                 {"aperture too wide", 0.1, 100, 1},
                 {"rod thinner than dz", 0.6, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<cpx> lens = untouchedVolume(8 * 8);
        std::vector<cpx> grin = untouchedVolume(8 * 8);
        init_lens_system(lens.data(), 8, 1, 8, c.dz, 1, 0.1, c.ax, 1, c.lambda);
        init_grin_system(grin.data(), 8, 1, 8, c.dz, 1, 0.1, c.ax, 1, c.lambda);
        for (const cpx& v : grin) ASSERT_EQ(v, cpx(1.0, 0.0));
        if (std::string(c.name) == "rod thinner than dz") continue;  // a lens can be formed
        for (const cpx& v : lens) ASSERT_EQ(v, cpx(1.0, 0.0));
    }
    // The slit's band row for dz = 0 lies beyond every row: no band.
    std::vector<cpx> slit = untouchedVolume(8 * 8);
    init_slit_system(slit.data(), 8, 1, 8, 0, 1, 0.1, 1);
    for (const cpx& v : slit) ASSERT_EQ(v, cpx(1.4, 1.0));
}

}  // namespace
