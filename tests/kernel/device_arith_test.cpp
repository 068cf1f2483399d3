// The device forms of the kernel's arithmetic.
#include "kernel/device_arith.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using A = DeviceArith;

// Each case trims v and -v as the two parts of one value; the imaginary part is checked against
// trim_part, so both parts follow the same rule.
TEST(DeviceArith, TrimFloorsInSinglePrecision) {
    // The quotient v / 0.0001 is rounded to float before the floor, so a value
    // just below a multiple of 0.0001 may land on it.
    const struct {
        double v;
        double expected;
    } cases[] = {
        {0.3, 3000 * 0.0001},  // 2999.9999999999995 becomes 3000 in float
        {0.99999999, 1.0},    {1.0, 1.0},
        {0.7, 7000 * 0.0001}, {0.00009, 0.0},
        {-0.00005, -0.0001},  {-0.00001, -0.0001},
        {0.0, 0.0},           {0.12345678, 1234 * 0.0001},
    };
    // Worked cases: 0.12345678 / 0.0001 is 1234.5678, floored to 1234; -0.00005 gives -0.5,
    // floored to -1, hence -0.0001.
    for (const auto& c : cases) {
        double2 z = A::make(c.v, -c.v);
        A::trim(z);
        EXPECT_EQ(z.x, c.expected) << c.v;
        EXPECT_EQ(z.y, A::trim_part(-c.v)) << c.v;
    }
}

TEST(DeviceArith, ModulusAndQuotientStayFiniteAtTheEdgesOfTheRange) {
    const double big = 1e300;
    // 1e300 squared overflows a double, so getting sqrt(2) * 1e300 shows the modulus does not come
    // from the plain sum of squares; 3e-310 and 4e-310 are subnormal, and their squares would
    // vanish.
    EXPECT_DOUBLE_EQ(A::abs(A::make(big, big)), std::sqrt(2.0) * big);
    EXPECT_DOUBLE_EQ(A::abs(A::make(3e-310, 4e-310)), 5e-310);
    EXPECT_EQ(A::abs(A::make(-3.0, 4.0)), 5.0);
    EXPECT_EQ(A::abs(A::make(0.0, 0.0)), 0.0);
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(A::abs(A::make(inf, 1.0)), inf);
    EXPECT_TRUE(std::isnan(A::abs(A::make(std::nan(""), 1.0))));

    // (1 + i) / (1 - i) = i, here scaled by 1e300 on both sides, where the plain products of the
    // parts would overflow.
    const double2 q = A::div(A::make(big, big), A::make(big, -big));
    EXPECT_DOUBLE_EQ(q.x, 0.0 + 0.0);
    EXPECT_DOUBLE_EQ(q.y, 1.0);
    const double2 r = A::div(A::make(1.0, 2.0), A::make(3.0, -4.0));  // (-5 + 10i) / 25
    EXPECT_DOUBLE_EQ(r.x, -0.2);
    EXPECT_DOUBLE_EQ(r.y, 0.4);
    const double2 s = A::div_real_as_complex(A::make(6.0, -3.0), 3.0);
    EXPECT_EQ(s.x, 2.0);
    EXPECT_EQ(s.y, -1.0);
}

// The sign of a zero imaginary part picks the side of the cut: -4 + 0i gives 2i and -4 - 0i gives
// -2i, and signbit catches a zero of the wrong sign.
TEST(DeviceArith, SquareRootIsThePrincipalBranch) {
    const struct {
        double re, im, root_re, root_im;
    } cases[] = {
        {0.0, 0.0, 0.0, 0.0}, {4.0, 0.0, 2.0, 0.0}, {-4.0, 0.0, 0.0, 2.0},  {-4.0, -0.0, 0.0, -2.0},
        {0.0, 2.0, 1.0, 1.0}, {3.0, 4.0, 2.0, 1.0}, {3.0, -4.0, 2.0, -1.0}, {0.36, 0.0, 0.6, 0.0},
    };
    for (const auto& c : cases) {
        const double2 root = A::sqrt_cpx(A::make(c.re, c.im));
        EXPECT_NEAR(root.x, c.root_re, 1e-15) << c.re << " " << c.im;
        EXPECT_NEAR(root.y, c.root_im, 1e-15) << c.re << " " << c.im;
        EXPECT_EQ(std::signbit(root.y), std::signbit(c.root_im)) << c.re << " " << c.im;
    }
}

TEST(DeviceArith, ProductsFuseTheirImaginaryPart) {
    // (1 + e)(1 - e) + ... : the imaginary part of (a + bi)(c + di) is a*d + b*c,
    // rounded once.
    const double e = std::ldexp(1.0, -30);
    const double2 z = A::mul(A::make(1.0 + e, 1.0 - e), A::make(1.0 - e, -(1.0 + e)));
    EXPECT_EQ(z.y, std::fma(1.0 + e, -(1.0 + e), (1.0 - e) * (1.0 - e)));
    EXPECT_EQ(z.x, (1.0 + e) * (1.0 - e) - (1.0 - e) * -(1.0 + e));
    // phase_xy(a, b, c, d) is expected to round c * d alone and fuse a * b into the sum.
    EXPECT_EQ(A::phase_xy(3.0, 1.0 + e, 1.0 - e, 5.0), std::fma(3.0, 1.0 + e, (1.0 - e) * 5.0));
}

TEST(DeviceArith, FresnelCoefficients) {
    const double2 one = A::make(1.0, 0.0);
    const double2 two = A::make(2.0, 0.0);
    const double2 three = A::make(3.0, 0.0);
    // From n = 1 into n = 2 at vertical incidence: 2/3, trimmed to 6666 quanta.
    const double2 tte = A::fresnel_tte(one, two);
    EXPECT_EQ(tte.x, 6666 * 0.0001);
    EXPECT_EQ(tte.y, 0.0);
    // A zero denominator gives (1, 0).
    EXPECT_EQ(A::fresnel_tte(one, A::make(-1.0, 0.0)).x, 1.0);
    EXPECT_EQ(A::fresnel_ttm(one, one, one, A::make(-1.0, 0.0)).x, 1.0);
    EXPECT_EQ(A::fresnel_ttm2(one, one, one, A::make(-1.0, 0.0)).x, 1.0);
    // n_i = 2, n_t = 1, kz_i = 1, kz_t = 3: TTM = 4/13, TTM2 = 24/13.
    EXPECT_EQ(A::fresnel_tte(one, three).x, 0.5);
    EXPECT_EQ(A::fresnel_ttm(two, one, one, three).x, 3076 * 0.0001);
    EXPECT_EQ(A::fresnel_ttm2(two, one, one, three).x, 18461 * 0.0001);
}

}  // namespace
