// The forward slice transform: values and layout, alignment, in-place calls, plans
// that cannot be made, and the wisdom file.
#include "wpm/slice_fft.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "wpm/wisdom_file.h"

namespace {

// A plane wave exp(2 pi i (p0 i / nx + q0 j / ny)) transforms into nx*ny at element
// q0*nx + p0 and (up to rounding) zero elsewhere: ny rows of nx contiguous values.
std::vector<cpx> plane_wave(int ny, int nx, int p0, int q0) {
    std::vector<cpx> in(static_cast<std::size_t>(nx) * ny);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            in[j * nx + i] =
                std::polar(1.0, 2 * M_PI * (double(p0 * i) / nx + double(q0 * j) / ny));
    return in;
}

void expect_single_bin(const std::vector<cpx>& out, int nx, int p0, int q0, double value) {
    for (std::size_t s = 0; s < out.size(); ++s) {
        const cpx want = (s == static_cast<std::size_t>(q0 * nx + p0)) ? cpx(value, 0) : cpx(0, 0);
        EXPECT_NEAR(std::abs(out[s] - want), 0.0, 1e-11) << "element " << s;
    }
}

TEST(SliceFft, ForwardUnnormalisedRowsOfNxValues) {
    struct Case {
        int ny, nx, p0, q0;
    } cases[] = {{4, 6, 1, 3}, {5, 3, 2, 1}, {1, 7, 4, 0}, {8, 8, 0, 0}};
    for (const Case& c : cases) {
        const std::vector<cpx> in = plane_wave(c.ny, c.nx, c.p0, c.q0);
        const std::vector<cpx> kept = in;
        std::vector<cpx> out(in.size());
        SliceFft plan(c.ny, c.nx);
        plan.fft(in.data(), out.data());
        expect_single_bin(out, c.nx, c.p0, c.q0, c.nx * c.ny);
        EXPECT_EQ(in, kept) << "the input is only read";
    }
}

// An input that is not aligned like the planning arrays is reported on standard
// error once and still transformed correctly.
TEST(SliceFft, MisalignedArraysAreReportedAndTransformed) {
    const int ny = 4, nx = 4;
    const std::vector<cpx> wave = plane_wave(ny, nx, 1, 2);
    std::vector<double> raw(2 * wave.size() + 2);
    cpx* in = reinterpret_cast<cpx*>(raw.data() + 1);  // 8 bytes off
    for (std::size_t s = 0; s < wave.size(); ++s) {
        raw[1 + 2 * s] = wave[s].real();
        raw[2 + 2 * s] = wave[s].imag();
    }
    std::vector<cpx> out(wave.size());
    SliceFft plan(ny, nx);
    testing::internal::CaptureStderr();
    plan.fft(in, out.data());
    plan.fft(in, out.data());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Warning - FFT: input array"), std::string::npos) << err;
    EXPECT_EQ(err.find("Warning", 1), std::string::npos) << "warned once: " << err;
    expect_single_bin(out, nx, 1, 2, nx * ny);
}

TEST(SliceFftDeathTest, InPlaceCallEndsWithStatusOne) {
    std::vector<cpx> data(16, cpx(1, 0));
    SliceFft plan(4, 4);
    EXPECT_EXIT(plan.fft(data.data(), data.data()), testing::ExitedWithCode(1),
                "Error - FFT: the out-of-place transform of 4 x 4 values was called in place");
}

TEST(SliceFftDeathTest, NoPlanEndsWithStatusOne) {
    EXPECT_EXIT(SliceFft(0, 5), testing::ExitedWithCode(1),
                "Error - FFT: no plan can be made for a transform of 0 x 5 values");
    EXPECT_EXIT(SliceFft(3, -2), testing::ExitedWithCode(1),
                "no plan can be made for a transform of 3 x -2 values");
}

// Every plan rewrites the wisdom file in the working directory, in FFTW's format,
// without leaving temporary files behind.
TEST(SliceFft, EveryPlanRewritesTheWisdomFile) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/tarsol_wisdom_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    struct Restore {
        fs::path dir = fs::current_path();
        fs::path tmp;
        ~Restore() {
            fs::current_path(dir);
            fs::remove_all(tmp);
        }
    } restore{fs::current_path(), tmpl};
    fs::current_path(tmpl);
    {
        SliceFft first(3, 5);
        ASSERT_TRUE(fs::exists(kWisdomFile));
        fs::remove(kWisdomFile);
        SliceFft second(3, 5);
    }
    std::ifstream in(kWisdomFile);
    std::string head;
    std::getline(in, head);
    EXPECT_EQ(head.rfind("(fftw-3", 0), 0u) << head;
    EXPECT_EQ(std::distance(fs::directory_iterator(tmpl), fs::directory_iterator()), 1);
}

}  // namespace
