// The transmission step with the host arithmetic, case by case on small fixtures.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>

#include "wpm/cpu_arith.h"
#include "wpm/vwpm_step.h"
#include "wpm/wpm.h"

namespace {

using A = CpuArith;
using Acc = vwpm::PixelAccumulator<A>;

double q(int m) {
    return m * 0.0001;
}

// A value the compiler cannot fold: constant complex products and exponentials are
// folded at compile time with correct rounding, which the arithmetic at run time
// need not match in the last bit.
cpx opaque(cpx v) {
    volatile double re = v.real();
    volatile double im = v.imag();
    return cpx(re, im);
}

cpx trimmed(cpx c) {
    trim(c);
    return c;
}

void expect_near(const cpx& got, const cpx& want, double tol, const char* what) {
    EXPECT_NEAR(got.real(), want.real(), tol) << what << ": " << got << " vs " << want;
    EXPECT_NEAR(got.imag(), want.imag(), tol) << what << ": " << got << " vs " << want;
}

void expect_zero(const Acc& acc) {
    EXPECT_EQ(acc.f, 0.0);
    EXPECT_EQ(acc.ex, cpx(0, 0));
    EXPECT_EQ(acc.ey, cpx(0, 0));
    EXPECT_EQ(acc.ez, cpx(0, 0));
}

// One pixel of a 1 x 1 grid (every neighbour is the pixel itself) between a cell of
// index n_i in slice k and one of index n_t in slice k+1.
struct OnePixel {
    cpx cells[2];
    vwpm::StepConstants sc;
    double x = 0.0;
    double y = 0.0;

    OnePixel(cpx n_i, cpx n_t, double k0, double dz)
        : cells{n_i, n_t}, sc{k0, dz, 1.0, 1.0, false, false} {}

    Acc run(cpx fx, cpx fy, cpx fz, double kx, double ky, bool vertical = false) const {
        const auto site = vwpm::make_pixel_site<A>(cells, 1, 0, 0, 1, 1, x, y, sc);
        const auto w = vwpm::make_plane_wave<A>(fx, fy, fz, kx, ky, vertical);
        const cpx kz_i = vwpm::longitudinal_wavenumber<A>(site.nk0_i, w.kxy_sq, vertical);
        const cpx kz_t = vwpm::longitudinal_wavenumber<A>(site.nk0_t, w.kxy_sq, vertical);
        Acc acc{cpx(0, 0), cpx(0, 0), cpx(0, 0), 0.0};
        vwpm::transmission_step<A>(w, site, kz_i, kz_t, sc, acc);
        return acc;
    }
};

const cpx kFx(0.6, -0.2);
const cpx kFy(-0.3, 0.4);

TEST(TransmissionStep, VerticalIncidenceIntoDenserMedium) {
    OnePixel px(cpx(1, 0), cpx(2, 0), 1.0, 0.3);
    // fz is ignored at vertical incidence, however large.
    const Acc acc = px.run(kFx, kFy, cpx(0.3, 0.1), 0.0, 0.0, true);
    const cpx tte = opaque(cpx(q(6666), 0.0));
    const cpx e = std::exp(opaque(cpx(0.0, 2.0 * 0.3)));
    EXPECT_EQ(acc.ex, (tte * opaque(kFx)) * e);
    EXPECT_EQ(acc.ey, (tte * opaque(kFy)) * e);
    EXPECT_EQ(acc.ez, cpx(0, 0));
    EXPECT_DOUBLE_EQ(acc.f, (std::norm(tte * kFx) + std::norm(tte * kFy)) * 2.0);
}

// Oblique propagation without index change: x and y pass exactly, z trimmed.
TEST(TransmissionStep, ObliquePassThroughTrimsOnlyTheZAmplitude) {
    const double k0 = 2.0, n = 1.5, kx = 0.7, ky = -0.4, dz = 0.25;
    const double kz = std::sqrt(k0 * n * k0 * n - kx * kx - ky * ky);
    struct Case {
        cpx fz, ez_amplitude;
    } cases[] = {
        {cpx(0.00005, 0.00008), cpx(0, 0)},  // both parts below one quantum: nothing
        {cpx(-0.00005, 0.3), cpx(q(-1), q(2999))},
        {cpx(0.25, -0.5), cpx(0.25, -0.5)},
    };
    for (const Case& c : cases) {
        OnePixel px(cpx(n, 0), cpx(n, 0), k0, dz);
        px.x = 0.3;
        px.y = -1.1;
        const Acc acc = px.run(kFx, kFy, c.fz, kx, ky);
        const cpx e = std::polar(1.0, kx * px.x + ky * px.y + kz * dz);
        expect_near(acc.ex, kFx * e, 1e-15, "EX");
        expect_near(acc.ey, kFy * e, 1e-15, "EY");
        expect_near(acc.ez, c.ez_amplitude * e, 1e-15, "EZ");
        EXPECT_NEAR(acc.f, (std::norm(kFx) + std::norm(kFy) + std::norm(c.ez_amplitude)) * kz,
                    1e-14);
    }
}

// A change of Im n alone is no index change, but the transmitted cell absorbs.
TEST(TransmissionStep, AbsorbingCellWithoutIndexChangeDampsOnly) {
    const double k0 = 2.0, kx = 0.5, dz = 0.4, kappa = 0.05;
    OnePixel px(cpx(1.5, 0), cpx(1.5, kappa), k0, dz);
    const Acc acc = px.run(kFx, kFy, cpx(0, 0), kx, 0.0);
    const double kz = std::sqrt(9.0 - kx * kx);
    const cpx e = std::polar(std::exp(-k0 * kappa * dz), kz * dz);
    expect_near(acc.ex, kFx * e, 1e-15, "EX");
    expect_near(acc.ey, kFy * e, 1e-15, "EY");
    EXPECT_NEAR(acc.f, (std::norm(kFx) + std::norm(kFy)) * kz, 1e-14);
}

// kxy^2 = (k0 n)^2 exactly makes kz = 0, which counts as evanescent.
TEST(TransmissionStep, GrazingWaveIsEvanescent) {
    OnePixel px(cpx(1, 0), cpx(1, 0), 1.0, 0.5);
    expect_zero(px.run(kFx, kFy, cpx(0.00005, 0), 1.0, 0.0));

    px.sc.do_evanescent_modes = true;
    const Acc acc = px.run(kFx, kFy, cpx(0.00005, 0), 1.0, 0.0);
    EXPECT_EQ(acc.f, 0.0);
    EXPECT_EQ(acc.ez, cpx(0.00005, 0));  // untrimmed, undamped
    EXPECT_EQ(acc.ex, kFx);
}

// Evanescent incidence without index change passes the amplitudes untrimmed, damped
// by the propagator (and by absorption), and adds no flux.
TEST(TransmissionStep, EvanescentIncidenceWithoutIndexChange) {
    const double kx = 2.0, x = 0.35, dz = 0.2;
    const cpx fz(0.00003, -0.00002);
    struct Case {
        double kappa;
    } cases[] = {{0.0}, {0.1}};
    for (const Case& c : cases) {
        OnePixel px(cpx(1, c.kappa), cpx(1, c.kappa), 1.0, dz);
        px.x = x;
        expect_zero(px.run(kFx, kFy, fz, kx, 0.0));

        px.sc.do_evanescent_modes = true;
        const Acc acc = px.run(kFx, kFy, fz, kx, 0.0);
        const cpx e = std::polar(std::exp(-(std::sqrt(3.0) + c.kappa) * dz), kx * x);
        expect_near(acc.ex, kFx * e, 1e-15, "EX");
        expect_near(acc.ey, kFy * e, 1e-15, "EY");
        expect_near(acc.ez, fz * e, 1e-19, "EZ");
        EXPECT_EQ(acc.f, 0.0);
    }
}

TEST(TransmissionStep, EvanescentIncidenceWithIndexChangeContributesNothing) {
    for (bool evanescent : {false, true}) {
        OnePixel px(cpx(1, 0), cpx(1.2, 0), 1.0, 0.2);
        px.sc.do_evanescent_modes = evanescent;
        expect_zero(px.run(kFx, kFy, cpx(0.1, 0), 2.0, 0.0));
        // Into a thinner medium, evanescent on both sides: no internal reflection.
        OnePixel thinner(cpx(1.2, 0), cpx(1, 0), 1.0, 0.2);
        thinner.sc.do_evanescent_modes = evanescent;
        expect_zero(thinner.run(kFx, kFy, cpx(0.1, 0), 2.0, 0.0));
    }
}

// From n = 13 into n = 3 with kx = 3, ky = 4: kz_i = 12, kz_t = 4i,
// tte = trim(1.8 - 0.6i), ttm = trim(0.215705 - 1.350162i).
TEST(TransmissionStep, InternalReflectionOnlyWithEvanescentModes) {
    OnePixel px(cpx(13, 0), cpx(3, 0), 1.0, 0.1);
    const cpx fx(1, 0), fy(0.5, 0), fz(0.2, 0);
    expect_zero(px.run(fx, fy, fz, 3.0, 4.0));

    px.sc.do_evanescent_modes = true;
    const Acc acc = px.run(fx, fy, fz, 3.0, 4.0);
    const double e = std::exp(-0.4);
    const cpx ttm(0.2157, -1.3502);
    // x: (ttm 4i / (5 * 39)) * (fx*4*12 + fx*3*12 - 25 fz): fx in both products.
    expect_near(acc.ex, ttm * cpx(0, 4) / 195.0 * (84.0 * fx - 25.0 * fz) * e, 1e-12, "EX");
    // y: (tte / 5) * (4 fx - 3 fy).
    expect_near(acc.ey, cpx(1.7999, -0.6) / 5.0 * (4.0 * fx - 3.0 * fy) * e, 1.1e-4, "EY");
    // z: trim((ttm / 39) * (fy*4*12 + fx*3*12 - 25 fz)).
    const cpx ez = trimmed(ttm / 39.0 * (48.0 * fy + 36.0 * fx - 25.0 * fz));
    expect_near(ez, cpx(q(3041), q(-19042)), 1e-12, "trimmed z amplitude");
    expect_near(acc.ez, ez * e, 1e-12, "EZ");
    EXPECT_EQ(acc.f, 0.0);
}

TEST(TransmissionStep, MagneticFieldAtVerticalIncidence) {
    const double k0 = 2.0, n = 1.5, dz = 0.3;
    OnePixel px(cpx(n, 0), cpx(n, 0), k0, dz);
    const Acc electric = px.run(kFx, kFy, cpx(0.2, 0.2), 0.0, 0.0, true);
    px.sc.is_magnetic_field = true;
    const Acc magnetic = px.run(kFx, kFy, cpx(0.2, 0.2), 0.0, 0.0, true);
    const double kz = k0 * n;
    const double c = n / (k0 * 376.73031346);
    expect_near(magnetic.ex, -c * kz * electric.ey, 1e-17, "HX");
    expect_near(magnetic.ey, c * kz * electric.ex, 1e-17, "HY");
    EXPECT_EQ(magnetic.ez, cpx(0, 0));
    EXPECT_EQ(magnetic.f, electric.f);
}

// Oblique incidence with an index change, on a 3 x 3 grid whose real index varies,
// against the transmission matrix written out directly.
TEST(TransmissionStep, ObliqueIndexChangeFollowsTheTransmissionMatrix) {
    const cpx init[18] = {
        {1.0, 0}, {1.1, 0}, {1.3, 0}, {1.2, 0}, {1.4, 0.01}, {1.0, 0}, {1.5, 0}, {1.1, 0}, {1.2, 0},
        {1.6, 0}, {1.2, 0}, {1.1, 0}, {1.3, 0}, {1.8, 0.02}, {1.4, 0}, {1.0, 0}, {1.7, 0}, {1.3, 0},
    };
    cpx slices[18];
    for (int c = 0; c < 18; ++c) slices[c] = opaque(init[c]);
    const vwpm::StepConstants sc{2.0, 0.3, 0.7, 0.5, false, false};
    const double kx = 0.9, ky = -0.6;
    const cpx fx(0.3, 0.1), fy(-0.2, 0.25), fz(0.05, -0.07);
    struct Case {
        int i, j;
    } cases[] = {{1, 1}, {0, 2}, {2, 0}};
    for (const Case& c : cases) {
        const int cell = c.j * 3 + c.i;
        const double x = 0.11 * c.i, y = -0.07 * c.j;
        const auto site = vwpm::make_pixel_site<A>(slices + cell, 9, c.i, c.j, 3, 3, x, y, sc);
        const auto w = vwpm::make_plane_wave<A>(fx, fy, fz, kx, ky, false);
        const cpx kz_i = vwpm::longitudinal_wavenumber<A>(site.nk0_i, w.kxy_sq, false);
        const cpx kz_t = vwpm::longitudinal_wavenumber<A>(site.nk0_t, w.kxy_sq, false);
        Acc acc{cpx(0, 0), cpx(0, 0), cpx(0, 0), 0.0};
        vwpm::transmission_step<A>(w, site, kz_i, kz_t, sc, acc);

        // The same step written out in the documented order.
        auto re = [&](int i, int j, int k) { return slices[k * 9 + j * 3 + i].real(); };
        const int il = std::max(c.i - 1, 0), ih = std::min(c.i + 1, 2);
        const int jl = std::max(c.j - 1, 0), jh = std::min(c.j + 1, 2);
        const cpx n_i = slices[cell], n_t = slices[cell + 9];
        const double kxy_sq = kx * kx + ky * ky, kxy = std::sqrt(kxy_sq);
        const cpx tte = fresnelTTE(kz_i, kz_t);
        const double fn = kxy_sq / ((2.0 * 2.0) * std::pow(n_i.real(), 4.0));
        const cpx ttm2 = fresnelTTM2(n_i, n_t, kz_i, kz_t);
        const double dn_xi =
            (re(il, c.j, 0) * re(il, c.j, 0) - re(ih, c.j, 0) * re(ih, c.j, 0)) * 0.5 / 0.5;
        const double dn_yi =
            (re(c.i, jl, 0) * re(c.i, jl, 0) - re(c.i, jh, 0) * re(c.i, jh, 0)) * 0.5 / 0.7;
        const double dn_xt =
            (re(il, c.j, 1) * re(il, c.j, 1) - re(ih, c.j, 1) * re(ih, c.j, 1)) * 0.5 / 0.5;
        const double dn_yt =
            (re(c.i, jl, 1) * re(c.i, jl, 1) - re(c.i, jh, 1) * re(c.i, jh, 1)) * 0.5 / 0.7;
        const double n_x = -fn * dn_xi, n_y = -fn * dn_yi;
        const cpx t11 = tte * (ky * ky) + ttm2 * cpx(kx * kx, kx * n_x);
        const cpx t12 = ttm2 * cpx(kxy, kx * n_y) - tte * kxy;
        const cpx t21 = ttm2 * cpx(kxy, ky * n_x) - tte * kxy;
        const cpx t22 = tte * (kx * kx) + ttm2 * cpx(ky * ky, ky * n_y);
        const cpx fx_t = (fx * t11 + fy * t12) / kxy_sq;
        const cpx fy_t = (fx * t21 + fy * t22) / kxy_sq;
        const double rt2 = n_t.real() * n_t.real();
        const cpx fz_t =
            trimmed((fx_t * cpx(-kx, dn_xt / rt2) + fy_t * cpx(-ky, dn_yt / rt2)) / kz_t);
        const double eflux = (std::abs(fx_t) * std::abs(fx_t) + std::abs(fy_t) * std::abs(fy_t) +
                              std::abs(fz_t) * std::abs(fz_t)) *
                             kz_t.real();
        cpx phi_z = kz_t * 0.3;
        if (n_t.imag() != 0.0) phi_z.imag(phi_z.imag() + 2.0 * n_t.imag() * 0.3);
        const cpx e = std::exp(cpx(0, 1) * ((kx * x + ky * y) + phi_z));

        EXPECT_EQ(acc.f, eflux) << c.i << "," << c.j;
        EXPECT_EQ(acc.ex, fx_t * e) << c.i << "," << c.j;
        EXPECT_EQ(acc.ey, fy_t * e) << c.i << "," << c.j;
        EXPECT_EQ(acc.ez, fz_t * e) << c.i << "," << c.j;
    }
}

// Border pixels take themselves as the clamped neighbour: half the one-sided
// difference of the squared real index.
TEST(PixelSite, GradientsClampAtTheBorder) {
    // Slice k: row j holds 1 + 0.1 i + 0.2 j; slice k+1 is all 2.
    cpx cells[18];
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            cells[j * 3 + i] = cpx(1.0 + 0.1 * i + 0.2 * j, 0.0);
            cells[9 + j * 3 + i] = cpx(2.0, 0.0);
        }
    const vwpm::StepConstants sc{1.0, 1.0, 0.5, 0.25, false, false};
    auto sq = [&](int i, int j) { return cells[j * 3 + i].real() * cells[j * 3 + i].real(); };
    struct Case {
        int i, j, il, ih, jl, jh;
    } cases[] = {{0, 0, 0, 1, 0, 1}, {2, 2, 1, 2, 1, 2}, {1, 1, 0, 2, 0, 2}, {2, 0, 1, 2, 0, 1}};
    for (const Case& c : cases) {
        const auto s = vwpm::make_pixel_site<A>(cells + c.j * 3 + c.i, 9, c.i, c.j, 3, 3, 0, 0, sc);
        EXPECT_EQ(s.dn_xi, (sq(c.il, c.j) - sq(c.ih, c.j)) * 0.5 / 0.25) << c.i << "," << c.j;
        EXPECT_EQ(s.dn_yi, (sq(c.i, c.jl) - sq(c.i, c.jh)) * 0.5 / 0.5) << c.i << "," << c.j;
        EXPECT_EQ(s.gz_x, 0.0);
        EXPECT_EQ(s.gz_y, 0.0);
    }
}

TEST(CpuArith, ExponentialMatchesTheLibraryBitForBit) {
    const double tiny = DBL_MIN / 4, inf = std::numeric_limits<double>::infinity();
    const cpx args[] = {{0.0, 0.6},    {-0.0, -123.4}, {0.0, 1e-300}, {0.0, tiny},
                        {-0.0, 0.0},   {0.0, inf},     {0.0, NAN},    {-0.4, 2.5},
                        {1e-310, 7.0}, {0.0, 4e8},     {0.0, -1e22},  {-0.0, 3.14159265}};
    for (const cpx& arg : args) {
        const cpx z = opaque(arg);
        const cpx got = A::exp(z), want = std::exp(z);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << z << ": " << got << " vs " << want;
    }
    // Propagator phases of either sign over a wide range.
    std::uint64_t state = 88172645463325252ull;
    int mismatches = 0;
    for (int n = 0; n < 200000; ++n) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const double y = (static_cast<double>(state >> 11) * 0x1p-53 - 0.5) * 2000.0;
        const cpx z = opaque(cpx(n % 2 ? 0.0 : -0.0, y));
        const cpx got = A::exp(z), want = std::exp(z);
        mismatches += std::memcmp(&got, &want, sizeof got) != 0;
    }
    EXPECT_EQ(mismatches, 0);
}

// A pair whose product (1 + 2^-k)(1 - 2^-k) = 1 - 2^-2k rounds to 1 for k > 26,
// loaded at run time, so that nothing is folded. Every case takes pairs of its own:
// a product that two sums share would be left unfused by the compiler anyway.
struct NearOne {
    double a, b;
};
NearOne near_one(int k) {
    volatile double a = 1.0 + std::ldexp(1.0, -k);
    volatile double b = 1.0 - std::ldexp(1.0, -k);
    return {a, b};
}

// The host forms round every product before it enters a sum: each case sums
// products that round to +1 and -1, which gives exactly 0, while a fused
// multiply-add of either product would leave a multiple of 2^-2k.
TEST(CpuArith, RoundsEveryProductBeforeItsSum) {
    const NearOne p[] = {near_one(28), near_one(29), near_one(30), near_one(31),
                         near_one(32), near_one(33), near_one(34), near_one(35),
                         near_one(36), near_one(37), near_one(38)};
    const double one = near_one(60).a;  // 1 exactly, at run time
    const struct {
        const char* what;
        double value;
    } cases[] = {
        {"kx*x + ky*y", A::phase_xy(p[0].a, p[0].b, -p[1].a, p[1].b)},
        {"F + flux", A::flux_update(-one, p[2].a, p[2].b)},
        {"real part of a complex product", A::mul(cpx(p[3].a, p[4].a), cpx(p[3].b, p[4].b)).real()},
        {"imaginary part of a complex product",
         A::mul(cpx(p[5].a, -p[6].a), cpx(p[6].b, p[5].b)).imag()},
        {"diagonal term",
         A::diag_term(cpx(p[7].a, 0.0), p[7].b, cpx(-p[8].a, 0.0), cpx(p[8].b, 0.0)).real()},
        {"bracket of internal reflection",
         A::reflection_bracket(cpx(-p[9].a, 0.0), cpx(p[10].a, 0.0), p[10].b, p[9].b, cpx(one, 0.0))
             .real()},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value, 0.0) << c.what;
}

TEST(AxisCentring, SignForEvenCountsPhaseForOdd) {
    for (int p = 0; p < 6; ++p) {
        const auto c = vwpm::axis_centring<A>(p, 6);
        EXPECT_TRUE(c.is_sign);
        EXPECT_EQ(c.sign, p % 2 ? -1.0 : 1.0);
    }
    EXPECT_TRUE((vwpm::axis_centring<A>(0, 1).is_sign));
    EXPECT_EQ((vwpm::axis_centring<A>(0, 1).sign), 1.0);
    // n = 5, h = 2: outputs 0 ... 4 have m = 0, 1, 2, -2, -1 and factor exp(2 pi i m h / 5).
    const int m[] = {0, 1, 2, -2, -1};
    for (int p = 0; p < 5; ++p) {
        const auto c = vwpm::axis_centring<A>(p, 5);
        EXPECT_FALSE(c.is_sign);
        expect_near(c.phase, std::polar(1.0, 2.0 * M_PI * m[p] * 2 / 5.0), 1e-15, "phase");
    }
}

}  // namespace
