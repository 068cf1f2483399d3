// convert: host complex values into the device's complex layout.
#include <gtest/gtest.h>

#include <vector>

#include "main/gpu_run.h"

namespace {

// Four 9.0 sentinels against three source values: dest[3] staying 9.0 shows convert writes nothing
// past n.
TEST(Convert, RealPartIntoXImaginaryIntoY) {
    const std::vector<cpx> src = {cpx(1.5, -2.0), cpx(-0.0, 3e-300), cpx(7.0, 0.0)};
    std::vector<double2> dest(4, double2{9.0, 9.0});
    convert(src.data(), dest.data(), 3);
    for (std::size_t i = 0; i < src.size(); ++i) {
        EXPECT_EQ(dest[i].x, src[i].real());
        EXPECT_EQ(dest[i].y, src[i].imag());
    }
    // EXPECT_EQ counts -0.0 equal to 0.0, so signbit is what shows the sign of zero reaches x.
    EXPECT_TRUE(std::signbit(dest[1].x));
    EXPECT_EQ(dest[3].x, 9.0) << "nothing beyond n";

    // n of 0 or less copies nothing.
    convert(src.data(), dest.data(), 0);
    convert(src.data(), dest.data(), -3);
    EXPECT_EQ(dest[0].x, 1.5);
    std::vector<double2> untouched(1, double2{9.0, 9.0});
    // A fresh sentinel array is needed here, since dest[0] already holds 1.5 from the first call
    // and would not reveal a write.
    convert(src.data(), untouched.data(), -1);
    EXPECT_EQ(untouched[0].x, 9.0);
}

}  // namespace
