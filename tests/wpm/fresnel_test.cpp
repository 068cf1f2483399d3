// trim and the trimmed Fresnel coefficients, compared bit for bit with the double
// products m * 0.0001 that they must produce.
#include <gtest/gtest.h>

#include "wpm/wpm.h"

namespace {

double q(int m) {
    return m * 0.0001;
}

struct TrimCase {
    cpx in;
    cpx out;
};

TEST(Trim, QuantisesEachPartDownwardsByDivision) {
    const TrimCase cases[] = {
        // 0.7 / 0.0001 is just below 7000, so a division gives 6999 quanta where a
        // multiplication by 10000 would give 7000.
        {cpx(0.7, 0.3), cpx(q(6999), q(2999))}, {cpx(1.0, 0.0), cpx(1.0, 0.0)},
        {cpx(0.5, -0.5), cpx(0.5, -0.5)},       {cpx(0.00009, -0.00001), cpx(0.0, q(-1))},
        {cpx(-0.00005, 0.0), cpx(q(-1), 0.0)},
    };
    for (const TrimCase& c : cases) {
        cpx v = c.in;
        trim(v);
        EXPECT_EQ(v.real(), c.out.real()) << c.in;
        EXPECT_EQ(v.imag(), c.out.imag()) << c.in;
    }
}

struct FresnelCase {
    const char* what;
    cpx n_i, n_t, kz_i, kz_t;
    cpx tte, ttm, ttm2;
};

TEST(Fresnel, CoefficientsAreTrimmedQuotients) {
    const cpx one(1.0, 0.0);
    const FresnelCase cases[] = {
        {"same medium", one, one, one, one, one, one, one},
        // 2/3 floored: 6666 quanta for all three.
        {"n 1 into 2, kz 1 into 2", one, cpx(2, 0), one, cpx(2, 0), cpx(q(6666), 0),
         cpx(q(6666), 0), cpx(q(6666), 0)},
        // 4/13 and 24/13 floored to the quantum.
        {"n 2 into 1, kz 1 into 3", cpx(2, 0), one, one, cpx(3, 0), cpx(0.5, 0), cpx(q(3076), 0),
         cpx(q(18461), 0)},
        // kz_i + kz_t and n_i^2 kz_t + n_t^2 kz_i vanish exactly: all three are one.
        {"zero denominators", one, one, one, cpx(-1, 0), one, one, one},
    };
    for (const FresnelCase& c : cases) {
        const cpx tte = fresnelTTE(c.kz_i, c.kz_t);
        const cpx ttm = fresnelTTM(c.n_i, c.n_t, c.kz_i, c.kz_t);
        const cpx ttm2 = fresnelTTM2(c.n_i, c.n_t, c.kz_i, c.kz_t);
        EXPECT_EQ(tte.real(), c.tte.real()) << c.what;
        EXPECT_EQ(tte.imag(), c.tte.imag()) << c.what;
        EXPECT_EQ(ttm.real(), c.ttm.real()) << c.what;
        EXPECT_EQ(ttm.imag(), c.ttm.imag()) << c.what;
        EXPECT_EQ(ttm2.real(), c.ttm2.real()) << c.what;
        EXPECT_EQ(ttm2.imag(), c.ttm2.imag()) << c.what;
    }
}

// An evanescent transmitted wave: complex quotients whose parts are trimmed
// separately, the negative imaginary part downwards.
TEST(Fresnel, ComplexCoefficientsOfInternalReflection) {
    const cpx n_i(13, 0), n_t(3, 0), kz_i(12, 0), kz_t(0, 4);
    // 24 / (12 + 4i) = 1.8 - 0.6i; 936 / (108 + 676i) = 0.215705... - 1.350162...i
    const cpx tte = fresnelTTE(kz_i, kz_t);
    const cpx ttm = fresnelTTM(n_i, n_t, kz_i, kz_t);
    EXPECT_NEAR(tte.real(), 1.8, 1.0001e-4);
    EXPECT_NEAR(tte.imag(), -0.6, 1.0001e-4);
    EXPECT_EQ(ttm.real(), q(2157));
    EXPECT_EQ(ttm.imag(), q(-13502));
}

}  // namespace
