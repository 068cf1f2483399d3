// Incident waves: parameter blocks, field and flux of slice 0, the run's wavelength.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/records.h"
#include "wpm/wpm.h"

namespace {

// The expected values below are built with this same eight-decimal constant, so comparisons that
// demand equal bits line up with the code under test; a more precise pi would move them in the
// last bits.
const double pi = 3.14159265;

// reset() clears every other parameter, so each test sets only what it varies. amp and lambda are
// in file units; lambda is later multiplied by the options' scale, so 0.5 with scale 1e-06 becomes
// 5e-07.
emfield makeWave(shape s, double amp, double lambda) {
    emfield f;
    f.reset();
    f.s = s;
    f.amp = amp;
    f.lambda = lambda;
    return f;
}

// The four volumes of a run, filled with values that no set-up writes, one cell longer
// than the volume to see writes past its end.
struct Fields {
    // Element count of one volume. Each vector below holds one element more, and index cells
    // serves as a sentinel that must survive the call.
    std::size_t cells;
    std::vector<cpx> EX, EY, EZ, N;
    std::vector<double> F;

    // F starts at -7 so that a cell the set-up clears to 0 can be told apart from one it never
    // wrote; the field vectors start with untouchedVolume's filler.
    Fields(int nx, int ny, int nz, cpx index = cpx(1.0, 0.0))
        : cells(static_cast<std::size_t>(nx * ny * nz)),
          EX(untouchedVolume(cells + 1)),
          EY(untouchedVolume(cells + 1)),
          EZ(untouchedVolume(cells + 1)),
          N(cells + 1, index),
          F(cells + 1, -7.0) {}

    // The return value is the run's wavelength after scaling. The wave list is copied here so each
    // call gets its own.
    double initE(const sysOptions& so, std::vector<emfield> waves, bool quiet) {
        return init_E(EX.data(), EY.data(), EZ.data(), F.data(), N.data(), &so, &waves, quiet);
    }
    // Sentinels are compared too. N is left out because it is an input that both sides build the
    // same way.
    bool operator==(const Fields& o) const {
        return EX == o.EX && EY == o.EY && EZ == o.EZ && F == o.F;
    }
};

// Runs f with standard output captured and returns what it printed.
template <class Body>
std::string printed(Body f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// The search resumes one past each match, so overlapping occurrences are counted as well.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// One of these lines is expected for each wavelength that disagrees with the first one chosen,
// escape sequences included.
const std::string warning =
    "\x1b[31m[W]\tAttention! Multiple wavelengths specified in configuration file.\x1b[0m\n";

TEST(Waves, PlaneWaveExample) {
    // The arguments are nx, ny, nz, dx, dy, dz and scale, as the bit-for-bit test below uses them.
    const sysOptions so = makeOptions(4, 4, 3, 0.25, 0.25, 0.25, 1e-06);
    Fields v(4, 4, 3);
    double lambda = 0;
    const std::string out =
        printed([&] { lambda = v.initE(so, {makeWave(PLANE, 1, 0.5)}, false); });
    EXPECT_EQ(out,
              "\t\t\t\tcreate PLANE ...\n"
              "\n"
              "\x1b[31m\t\t\t\tscale = 1e-06\n"
              "\t\t\t\tamplitude = 1\n"
              "\t\t\t\tlambda = 0.5\n"
              "\t\t\t\ttheta = 0\n"
              "\t\t\t\tphi = 0\n"
              "\t\t\t\tx = 0\n"
              "\t\t\t\ty = 0\n"
              "\t\t\t\tsx = 0\n"
              "\t\t\t\tsz = 1\n"
              "\t\t\t\tex = 1\n"
              "\t\t\t\tey = 0\n"
              "\t\t\t\tez = 0\n"
              "\x1b[0m\n");
    // The file lambda 0.5 is multiplied by the scale 1e-06.
    EXPECT_DOUBLE_EQ(lambda, 5e-07);
    // Only slice 0 (the 16 cells of a 4 x 4 slice) carries the wave. Its flux is 2 pi nuz |f|^2 =
    // 6.2831853 * (1 / 5e-07) * 1 = 12566370.6 for unit amplitude at theta 0.
    for (std::size_t c = 0; c < 16; ++c) {
        EXPECT_EQ(v.EX[c], cpx(1.0, 0.0)) << c;
        EXPECT_EQ(v.EY[c], cpx(0.0, 0.0)) << c;
        EXPECT_EQ(v.EZ[c], cpx(0.0, 0.0)) << c;
        EXPECT_NEAR(v.F[c], 12566370.6, 1e-6) << c;
    }
    // Every later slice is cleared to zero, both fields and flux.
    for (std::size_t c = 16; c < v.cells; ++c) {
        EXPECT_EQ(v.EX[c], cpx(0.0, 0.0)) << c;
        EXPECT_EQ(v.EY[c], cpx(0.0, 0.0)) << c;
        EXPECT_EQ(v.EZ[c], cpx(0.0, 0.0)) << c;
        EXPECT_EQ(v.F[c], 0.0) << c;
    }
    // The sentinel just past the volume is unchanged, so nothing was written beyond its end.
    EXPECT_EQ(v.EX[v.cells], untouched);
    EXPECT_EQ(v.F[v.cells], -7.0);
}

// The angles are converted with 3.14159265, so cos 90 degrees is not 0.
TEST(Waves, AnglesInTheParameterBlock) {
    const sysOptions so = makeOptions(2, 2, 1, 0.25, 0.25, 0.25, 1e-06);
    Fields v(2, 2, 1);
    emfield f = makeWave(PLANE, 1, 0.5);
    f.theta = 30;
    f.phi = 90;
    const std::string out = printed([&] { v.initE(so, {f}, false); });
    // The leading newline and tabs anchor the match to a whole parameter line. ez = amp sin 30 =
    // 0.5 and sz = cos 30 = 0.866025.
    EXPECT_EQ(count(out, "\n\t\t\t\tex = 1.55443e-09\n"), 1u) << out;
    EXPECT_EQ(count(out, "\n\t\t\t\tsz = 0.866025\n"), 1u) << out;
    EXPECT_EQ(count(out, "\n\t\t\t\tez = 0.5\n"), 1u) << out;
}

// The phase is 2 pi Re(N of slice 0) (r - r0) . nu: on cells of 0.125 with lambda 0.5 and
// theta 30, neighbours differ by 2 pi 1.5 0.125 in x (phi 0) or y (phi 90); an origin
// z = 0.125 shifts every cell by -2 pi 1.5 0.25.
TEST(Waves, PhaseFollowsTheRealIndexOfSliceZero) {
    const sysOptions so = makeOptions(4, 4, 2, 0.125, 0.125, 0.125, 1e-06);
    const double step = 2 * pi * 1.5 * 0.125;
    for (const double phi : {0.0, 90.0}) {
        SCOPED_TRACE("phi " + std::to_string(phi));
        // Only the real part 1.5 enters the phase; the imaginary part 0.5 must not change it.
        Fields v(4, 4, 2, cpx(1.5, 0.5));
        // Slice 1 gets index 7, so a phase taken from slice 1 would show up as a wrong step.
        for (std::size_t c = 16; c < 32; ++c) v.N[c] = cpx(7.0, 0.0);  // slice 1 plays no part
        emfield f = makeWave(PLANE, 1, 0.5);
        f.theta = 30;
        f.phi = phi;
        v.initE(so, {f}, true);
        // Cell 5 is (1, 1). An offset of 1 moves one cell in x, and an offset of 4 moves one row
        // in y on a row of 4.
        const std::size_t next = phi == 0.0 ? 1 : 4;
        // A neighbour ratio cancels amplitude and origin. At phi 90 ex is almost zero, so EY is
        // compared instead.
        const cpx ratio = (phi == 0.0 ? v.EX[5 + next] / v.EX[5] : v.EY[5 + next] / v.EY[5]);
        // nux dx = sin 30 / 0.5e-6 * 0.125e-6 = 0.125, so the step is 2 pi * 1.5 * 0.125.
        EXPECT_NEAR(ratio.real(), std::cos(step), 1e-7);
        EXPECT_NEAR(ratio.imag(), std::sin(step), 1e-7);
    }
    Fields v(4, 4, 2, cpx(1.5, 0.5));
    emfield f = makeWave(PLANE, 1, 0.5);
    // At theta 0, nuz = 1 / 0.5e-6. The origin term (0 - 0.125e-6) nuz = -0.25 is the same for
    // every cell.
    f.z = 0.125;
    v.initE(so, {f}, true);
    const double phase = -2 * pi * 1.5 * 0.25;
    for (std::size_t c = 0; c < 16; ++c) {
        EXPECT_NEAR(v.EX[c].real(), std::cos(phase), 1e-9) << c;
        EXPECT_NEAR(v.EX[c].imag(), std::sin(phase), 1e-9) << c;
    }
}

// The envelope's exponent is divided by 3.14159265; the flux is the plane wave's.
TEST(Waves, GaussianEnvelopeAndBlock) {
    // Unit cells with scale 1e-06 put each cell's offset from the centre, in micrometres, at its
    // index minus 2.
    const sysOptions so = makeOptions(4, 4, 1, 1, 1, 1, 1e-06);
    Fields v(4, 4, 1);
    emfield f = makeWave(GAUSSIAN, 2, 0.5);
    f.beta = 15;
    f.sigmax = f.sigmay = 1;
    const std::string out = printed([&] { v.initE(so, {f}, false); });
    EXPECT_EQ(out,
              "\t\t\t\tcreate GAUSSIAN ...\n"
              "\n"
              "\x1b[31m\t\t\t\tscale = 1e-06\n"
              "\t\t\t\tamplitude = 2\n"
              "\t\t\t\tlambda = 0.5\n"
              "\t\t\t\ttheta = 0\n"
              "\t\t\t\tphi = 0\n"
              "\t\t\t\tbeta = 15\n"
              "\t\t\t\tsx = 0\n"
              "\t\t\t\tsz = 1\n"
              "\t\t\t\tex = 2\n"
              "\t\t\t\tey = 0\n"
              "\t\t\t\tez = 0\n"
              "\x1b[0m\n");
    // Cell (ix, iy) lies at x = ix - 2, y = iy - 2 micrometres.
    const struct {
        std::size_t cell;
        double envelope;
    } cases[] = {{2 * 4 + 2, 1.0},
                 {2 * 4 + 3, std::exp(-1 / pi)},
                 {3 * 4 + 2, std::exp(-1 / pi)},
                 {3 * 4 + 3, std::exp(-2 / pi)},
                 {0, std::exp(-8 / pi)}};
    // Pins the envelope against a literal, not only against the same expression that is checked
    // below.
    EXPECT_NEAR(std::exp(-1 / pi), 0.72738, 1e-5);
    for (const auto& c : cases) {
        // Amplitude 2 times the envelope. Cell (2, 2) is the origin; (3, 3) is 1 + 1 = 2 away in
        // squared distance; cell 0 is (-2, -2), which gives 8. Theta 0 and z0 = 0 make the phase
        // exactly 0, hence no imaginary part.
        EXPECT_NEAR(v.EX[c.cell].real(), 2 * c.envelope, 1e-12) << c.cell;
        EXPECT_EQ(v.EX[c.cell].imag(), 0.0) << c.cell;
    }
    // The flux is amp^2 = 4 times the unit plane wave's; the envelope plays no part in it.
    for (std::size_t c = 0; c < 16; ++c) EXPECT_NEAR(v.F[c], 4 * 12566370.6, 1e-5) << c;
}

// Slice 0 of every shape, bit for bit, from the wave's formulas taken in their order: the
// phase (2 pi Re N) ((x - x0) nux + (y - y0) nuy + (z - z0) nuz), the Gaussian envelope
// exp(-((x - x0)^2 / sigmax^2 + (y - y0)^2 / sigmay^2) / pi + i phase) and the fluxes, on
// an odd and oblong grid with an index that changes from cell to cell.
TEST(Waves, SliceZeroFollowsTheWaveFormulasBitForBit) {
    const int nx = 5, ny = 4;
    const double scale = 1e-06, dx = 0.25, dy = 0.3;
    const sysOptions so = makeOptions(nx, ny, 2, dx, dy, 0.2, scale);
    // The same reference serves all three shapes. RANDOM takes amplitude 1 for the direction
    // factors and scales them by its draw r.
    for (const shape s : {PLANE, GAUSSIAN, RANDOM}) {
        SCOPED_TRACE("shape " + std::to_string(s));
        emfield f = makeWave(s, 1.7, 0.633);
        f.theta = 12.5;
        f.phi = 33;
        f.x = 0.37;
        f.y = -0.21;
        f.z = 0.11;
        f.sigmax = 0.15;  // narrow, so that the envelope shows every bit of its exponent
        f.sigmay = 0.2;
        Fields v(nx, ny, 2);
        // Only the 20 cells of slice 0 vary, each with a different real part.
        for (int c = 0; c < 20; ++c) v.N[static_cast<std::size_t>(c)] = cpx(1.0 + 0.0173 * c, 0.2);
        // Reseeding here and again before the reference loop replays the same RANDOM draws in
        // both.
        std::srand(1);
        // Exact equality holds because 0.633 * scale is formed the same way on both sides.
        EXPECT_EQ(v.initE(so, {f}, true), 0.633 * scale);

        const double lambda = f.lambda * scale;
        const double nu0 = 1 / lambda;
        const double th = f.theta * pi / 180;
        const double ph = f.phi * pi / 180;
        const double nux = std::sin(th) * std::cos(ph) * nu0;
        const double nuy = std::sin(th) * std::sin(ph) * nu0;
        const double nuz = nu0 * std::cos(th);
        const double amp = s == RANDOM ? 1.0 : f.amp;
        const double fx = amp * std::cos(th) * std::cos(ph);
        const double fy = amp * std::cos(th) * std::sin(ph);
        const double fz = amp * std::sin(th);
        std::srand(1);
        // ix outer and iy inner is the draw order the RANDOM reference depends on.
        for (int ix = 0; ix < nx; ++ix) {
            for (int iy = 0; iy < ny; ++iy) {
                const std::size_t cell = static_cast<std::size_t>(iy * nx + ix);
                // nx / 2 is integer division: for nx = 5, x runs over -2 ... 2 steps; for ny = 4,
                // y runs over -2 ... 1.
                const double x = (ix - nx / 2) * (dx * scale);
                const double y = (iy - ny / 2) * (dy * scale);
                // The grouping follows the formula's order so that each product rounds as it does
                // in the code under test. The z of slice 0 is 0.
                const double phase =
                    (6.2831853 * v.N[cell].real()) *
                    ((x - f.x * scale) * nux + (y - f.y * scale) * nuy + (0.0 - f.z * scale) * nuz);
                cpx cphase(std::cos(phase), std::sin(phase));
                double r = 1;
                double flux = 6.2831853 * nuz * (fx * fx + fy * fy + fz * fz);
                if (s == GAUSSIAN) {
                    const double sx = f.sigmax * scale, sy = f.sigmay * scale;
                    const double ex = x - f.x * scale, ey = y - f.y * scale;
                    cphase =
                        std::exp(cpx(-(ex * ex / (sx * sx) + ey * ey / (sy * sy)) / pi, phase));
                } else if (s == RANDOM) {
                    // Each cell draws rand() % 1000 thousandths of the wave's amp.
                    r = f.amp * (std::rand() % 1000) / 1000.0;
                    const double r2 = r * r;
                    // r2 multiplies each square separately, which keeps the rounding identical.
                    flux = 6.2831853 * nuz * (r2 * (fx * fx) + r2 * (fy * fy) + r2 * (fz * fz));
                }
                EXPECT_EQ(v.EX[cell], (r * fx) * cphase) << "ix " << ix << " iy " << iy;
                EXPECT_EQ(v.EY[cell], (r * fy) * cphase) << "ix " << ix << " iy " << iy;
                EXPECT_EQ(v.EZ[cell], (r * fz) * cphase) << "ix " << ix << " iy " << iy;
                EXPECT_EQ(v.F[cell], flux) << "ix " << ix << " iy " << iy;
            }
        }
    }
}

TEST(Waves, FirstNonZeroWavelengthWinsAndOthersWarn) {
    const struct {
        std::vector<double> lambdas;
        // The result is in file units; the test scales it by 1e-06 before comparing.
        double result;  // file units
        std::size_t warnings;
    } cases[] = {{{0.5, 0.6}, 0.5, 1}, {{0.0, 0.5}, 0.5, 0},      {{0.5, 0.0}, 0.5, 1},
                 {{0.5, 0.5}, 0.5, 0}, {{0.5, 0.6, 0.7}, 0.5, 2}, {{}, 0.0, 0}};
    const sysOptions so = makeOptions(2, 2, 2, 0.25, 0.25, 0.25, 1e-06);
    for (const auto& c : cases) {
        SCOPED_TRACE("waves " + std::to_string(c.lambdas.size()));
        std::vector<emfield> waves;
        for (std::size_t i = 0; i < c.lambdas.size(); ++i)
            waves.push_back(makeWave(PLANE, static_cast<double>(i + 1), c.lambdas[i]));
        Fields v(2, 2, 2);
        double lambda = -1;
        const std::string out = printed([&] { lambda = v.initE(so, waves, false); });
        EXPECT_DOUBLE_EQ(lambda, c.result * 1e-06);
        EXPECT_EQ(count(out, warning), c.warnings) << out;
        // Wave i has amplitude i + 1, so EX[0] equal to the count shows that the last wave wrote
        // slice 0. A zero last wavelength is skipped.
        if (!c.lambdas.empty() && c.lambdas.back() != 0.0) {
            EXPECT_EQ(v.EX[0], cpx(static_cast<double>(c.lambdas.size()), 0.0))
                << "slice 0 holds the last wave";
        }
        // A quiet run on a fresh volume prints nothing, not even the wavelength warnings.
        Fields q(2, 2, 2);
        EXPECT_EQ(printed([&] { q.initE(so, waves, true); }), "");
    }
}

// Cell (ix, iy) takes draw ix * ny + iy of the unseeded generator (seed 1), and a second
// random wave goes on with the sequence.
TEST(Waves, RandomWaveDrawsInLoopOrder) {
    const int nx = 3, ny = 4;
    const sysOptions so = makeOptions(nx, ny, 2, 0.25, 0.25, 0.25, 1e-06);
    // Two waves of 12 cells take 24 draws from seed 1.
    std::srand(1);
    std::vector<int> draws;
    for (int k = 0; k < 2 * nx * ny; ++k) draws.push_back(std::rand() % 1000);

    const emfield f = makeWave(RANDOM, 2, 0.5);
    for (const std::size_t waves : {1u, 2u}) {
        SCOPED_TRACE("waves " + std::to_string(waves));
        Fields v(nx, ny, 2);
        std::srand(1);
        const std::string out =
            printed([&] { v.initE(so, std::vector<emfield>(waves, f), false); });
        EXPECT_EQ(count(out,
                        "\t\t\t\tcreate RANDOM ...\n\n\x1b[31m\t\t\t\tscale = 1e-06\n"
                        "*** Random Wave ***\n\x1b[0m\n"),
                  waves);
        // The second wave carries on from draw 12 and overwrites slice 0, so its draws are the
        // ones that remain.
        const std::size_t first = (waves - 1) * nx * ny;
        for (int ix = 0; ix < nx; ++ix) {
            for (int iy = 0; iy < ny; ++iy) {
                const std::size_t cell = static_cast<std::size_t>(iy * nx + ix);
                // Amplitude 2 times the drawn thousandths.
                const double rndm =
                    2 * draws[first + static_cast<std::size_t>(ix * ny + iy)] / 1000.0;
                EXPECT_EQ(v.EX[cell], cpx(rndm, 0.0)) << "ix " << ix << " iy " << iy;
                EXPECT_EQ(v.EY[cell], cpx(0.0, 0.0));
                EXPECT_EQ(v.EZ[cell], cpx(0.0, 0.0));
                // At theta 0 the flux is the unit plane wave's 12566370.6 times rndm^2.
                EXPECT_NEAR(v.F[cell], 12566370.6 * rndm * rndm, 1e-6);
            }
        }
    }
}

// Every component is a whole number of thousandths of amp times its direction factor,
// at most 0.999; and a second run from the same generator state gives the same field.
TEST(Waves, RandomWaveBoundsAndRepeatability) {
    const sysOptions so = makeOptions(16, 16, 2, 0.25, 0.25, 0.25, 1e-06);
    emfield f = makeWave(RANDOM, 3, 0.5);
    f.theta = 30;
    f.phi = 45;
    // Dividing |e| by amp times these factors recovers draw / 1000, an integer number of
    // thousandths.
    const double factor[] = {std::cos(30 * pi / 180) * std::cos(45 * pi / 180),
                             std::cos(30 * pi / 180) * std::sin(45 * pi / 180),
                             std::sin(30 * pi / 180)};
    Fields a(16, 16, 2), b(16, 16, 2);
    std::srand(1);
    a.initE(so, {f}, true);
    std::srand(1);
    b.initE(so, {f}, true);
    // Equal generator states give identical volumes, sentinels included.
    EXPECT_TRUE(a == b);
    for (std::size_t c = 0; c < 256; ++c) {
        const cpx e[] = {a.EX[c], a.EY[c], a.EZ[c]};
        for (int k = 0; k < 3; ++k) {
            const double thousandths = std::abs(e[k]) / (3 * factor[k]) * 1000;
            EXPECT_NEAR(thousandths, std::round(thousandths), 1e-6) << c;
            EXPECT_GE(thousandths, -1e-6) << c;
            EXPECT_LE(thousandths, 999 + 1e-6) << c;
        }
    }
}

// A count of 0 in x counts as one column; the later slices are cleared from element ny on.
TEST(Waves, ZeroCountInXWritesOneColumn) {
    // The volume is sized for one column: 3 cells per slice, 6 in all, with the sentinel at index
    // 6.
    const sysOptions so = makeOptions(0, 3, 2, 0.25, 0.25, 0.25, 1e-06);
    Fields v(1, 3, 2);
    v.initE(so, {makeWave(PLANE, 1, 0.5)}, true);
    for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(v.EX[c], cpx(1.0, 0.0)) << c;
    for (std::size_t c = 3; c < 6; ++c) EXPECT_EQ(v.EX[c], cpx(0.0, 0.0)) << c;
    EXPECT_EQ(v.EX[6], untouched);
}

TEST(Waves, QuietPrintsNothingAndWritesTheSame) {
    const sysOptions so = makeOptions(8, 4, 3, 0.25, 0.25, 0.25, 1e-06);
    emfield gauss = makeWave(GAUSSIAN, 1, 0.5);
    gauss.sigmax = gauss.sigmay = 0.5;
    gauss.theta = 10;
    emfield plane = makeWave(PLANE, 1, 0.6);
    plane.phi = 20;
    // RANDOM sits between the other shapes, so both runs must start from the same seed to agree.
    const std::vector<emfield> waves = {plane, makeWave(RANDOM, 1, 0.5), gauss};
    Fields loud(8, 4, 3), quiet(8, 4, 3);
    std::srand(1);
    double a = 0, b = 0;
    EXPECT_NE(printed([&] { a = loud.initE(so, waves, false); }), "");
    std::srand(1);
    EXPECT_EQ(printed([&] { b = quiet.initE(so, waves, true); }), "");
    EXPECT_EQ(a, b);
    EXPECT_TRUE(loud == quiet);
}

TEST(Waves, UnknownShapeEndsTheRun) {
    const sysOptions so = makeOptions(2, 2, 1, 0.25, 0.25, 0.25, 1e-06);
    emfield odd = makeWave(PLANE, 1, 0.5);
    // A shape value that none of the run's wave cases handles.
    odd.s = static_cast<shape>(3);
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "loud");
        Fields v(2, 2, 1);
        // The run ends the process, so it is made in a child whose exit status and standard output
        // are collected.
        const tarsol_test::ChildResult r = tarsol_test::runInChild([&] {
            v.initE(so, {makeWave(RANDOM, 1, 0.5), odd}, quiet);
        });
        EXPECT_EQ(r.status, 255);
        const std::string message =
            "\t\t\x1b[31mUnknown wave. Please check configuration file.\x1b[0m\n";
        if (quiet) {
            EXPECT_EQ(r.out, "");
        } else {
            // The RANDOM wave's block comes first, after four tabs, so the unknown shape is
            // reported only after earlier waves were written.
            EXPECT_EQ(r.out.find("create RANDOM"), 4u) << "the wave before it was written";
            // The error message is the last thing printed.
            EXPECT_EQ(r.out.size() - r.out.rfind(message), message.size()) << r.out;
        }
    }
}

}  // namespace
