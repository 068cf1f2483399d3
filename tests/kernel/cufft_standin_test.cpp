// The stand-in cuFFT transform against a direct two-dimensional DFT.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "kernel/gpu_platform.h"

namespace {

using Complex = std::complex<double>;

// S[q*nx + p] = sum over j, i of E[j*nx + i] * exp(-2*pi*I*(p*i/nx + q*j/ny)).
std::vector<Complex> directDft(const std::vector<Complex>& e, int ny, int nx) {
    // The result has the input's size and layout: q picks the row of ny and p the column of nx, so
    // bin (q, p) sits at q*nx + p, as the formula above puts it.
    std::vector<Complex> s(e.size());
    // acos(-1) gives pi to double precision, so no hand-written constant is needed.
    const double twoPi = 2.0 * std::acos(-1.0);
    for (int q = 0; q < ny; ++q)
        for (int p = 0; p < nx; ++p) {
            Complex sum = 0.0;
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    // Each term's phase is a sum of fractions of a turn: for nx = 10, p = 3, i = 7
                    // the first fraction is 21 / 10 = 2.1 turns; the products p*i and q*j are
                    // taken in int before the division in double.
                    const double angle = -twoPi * (double(p * i) / nx + double(q * j) / ny);
                    // polar(1, angle) is the unit phase exp(i*angle), so each input value is
                    // turned, not scaled.
                    sum += e[std::size_t(j * nx + i)] * std::polar(1.0, angle);
                }
            s[std::size_t(q * nx + p)] = sum;
        }
    return s;
}

// Copies each value's real part into x and its imaginary part into y, ready to be uploaded with
// cudaMemcpy.
std::vector<cufftDoubleComplex> toDevice(const std::vector<Complex>& v) {
    std::vector<cufftDoubleComplex> out(v.size());
    for (std::size_t n = 0; n < v.size(); ++n) out[n] = {v[n].real(), v[n].imag()};
    return out;
}

TEST(StandinFft, ForwardUnnormalisedOutOfPlaceOnEverySlice) {
    // Several sizes, also odd slice sizes whose later slices start off any
    // wider alignment than 16 bytes.
    const struct { int ny, nx, slices; } cases[] = {{6, 10, 2}, {1, 8, 1}, {5, 3, 3}, {16, 16, 2}};
    // A fixed seed makes every run draw the same volume, so a failure repeats.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ny << " x " << c.nx);
        // With 5 x 3 complex doubles of 16 bytes each, a slice is 240 bytes, so slice 1 starts 16
        // bytes past a multiple of 32.
        const std::size_t slice = std::size_t(c.nx) * std::size_t(c.ny);
        std::vector<Complex> volume(slice * std::size_t(c.slices));
        for (Complex& v : volume) v = {u(gen), u(gen)};
        const std::vector<cufftDoubleComplex> staged = toDevice(volume);

        cufftDoubleComplex* e = nullptr;
        cufftDoubleComplex* s = nullptr;
        ASSERT_EQ(cudaMalloc(&e, staged.size() * sizeof(cufftDoubleComplex)), cudaSuccess);
        // s holds one slice only: each execution below overwrites it, so it is read back before
        // the next slice is transformed.
        ASSERT_EQ(cudaMalloc(&s, slice * sizeof(cufftDoubleComplex)), cudaSuccess);
        ASSERT_EQ(cudaMemcpy(e, staged.data(), staged.size() * sizeof(cufftDoubleComplex),
                             cudaMemcpyHostToDevice),
                  cudaSuccess);
        cufftHandle plan = 0;
        // One plan serves every slice; each slice is passed as its own start pointer into e.
        ASSERT_EQ(cufftPlan2d(&plan, c.ny, c.nx, CUFFT_Z2Z), CUFFT_SUCCESS);

        for (int k = 0; k < c.slices; ++k) {
            ASSERT_EQ(cufftExecZ2Z(plan, e + std::size_t(k) * slice, s, CUFFT_FORWARD),
                      CUFFT_SUCCESS);
            std::vector<cufftDoubleComplex> got(slice);
            ASSERT_EQ(cudaMemcpy(got.data(), s, slice * sizeof(cufftDoubleComplex),
                                 cudaMemcpyDeviceToHost),
                      cudaSuccess);
            const std::vector<Complex> input(
                volume.begin() + std::ptrdiff_t(std::size_t(k) * slice),
                volume.begin() + std::ptrdiff_t(std::size_t(k + 1) * slice));
            const std::vector<Complex> expected = directDft(input, c.ny, c.nx);
            for (std::size_t m = 0; m < slice; ++m) {
                // The tolerance grows with the number of summed terms: 1e-12 x 60 = 6e-11 for the
                // 6 x 10 slice.
                ASSERT_NEAR(got[m].x, expected[m].real(), 1e-12 * double(slice)) << k << " " << m;
                ASSERT_NEAR(got[m].y, expected[m].imag(), 1e-12 * double(slice)) << k << " " << m;
            }
        }
        // The input volume is only read.
        std::vector<cufftDoubleComplex> after(staged.size());
        ASSERT_EQ(cudaMemcpy(after.data(), e, after.size() * sizeof(cufftDoubleComplex),
                             cudaMemcpyDeviceToHost),
                  cudaSuccess);
        // Exact equality: the transform must leave the input's bits as they were.
        for (std::size_t m = 0; m < after.size(); ++m) {
            ASSERT_EQ(after[m].x, staged[m].x);
            ASSERT_EQ(after[m].y, staged[m].y);
        }
        EXPECT_EQ(cudaFree(e), cudaSuccess);
        EXPECT_EQ(cudaFree(s), cudaSuccess);
    }
    // Checked once after every case: none of the successful calls above may leave an error behind.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(StandinFft, UnsupportedUsesAreRefusedWithoutWriting) {
    // Starting at -5 shows whether a refused plan call wrote the handle.
    cufftHandle plan = -5;
    EXPECT_EQ(cufftPlan2d(&plan, 0, 4, CUFFT_Z2Z), CUFFT_INVALID_SIZE);
    EXPECT_EQ(cufftPlan2d(&plan, 4, -1, CUFFT_Z2Z), CUFFT_INVALID_SIZE);
    EXPECT_EQ(cufftPlan2d(&plan, 4, 4, static_cast<cufftType>(0x29)), CUFFT_INVALID_TYPE);
    EXPECT_EQ(plan, -5);
    // A 2 x 4 plan transforms 8 values; b is made one value short of that.
    ASSERT_EQ(cufftPlan2d(&plan, 2, 4, CUFFT_Z2Z), CUFFT_SUCCESS);

    cufftDoubleComplex* a = nullptr;
    cufftDoubleComplex* b = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 8 * sizeof(cufftDoubleComplex)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&b, 7 * sizeof(cufftDoubleComplex)), cudaSuccess);
    std::vector<cufftDoubleComplex> ones(8, cufftDoubleComplex{1.0, 0.0});
    ASSERT_EQ(cudaMemcpy(a, ones.data(), 8 * sizeof(cufftDoubleComplex), cudaMemcpyHostToDevice),
              cudaSuccess);
    std::vector<cufftDoubleComplex> host(8, cufftDoubleComplex{3.0, 3.0});

    EXPECT_EQ(cufftExecZ2Z(plan + 100, a, a, CUFFT_FORWARD), CUFFT_INVALID_PLAN);
    EXPECT_EQ(cufftExecZ2Z(plan, a, a, CUFFT_FORWARD), CUFFT_INVALID_VALUE) << "in place";
    EXPECT_EQ(cufftExecZ2Z(plan, a, b, CUFFT_FORWARD), CUFFT_INVALID_VALUE) << "output too short";
    EXPECT_EQ(cufftExecZ2Z(plan, a, host.data(), CUFFT_FORWARD), CUFFT_INVALID_VALUE) << "host";
    EXPECT_EQ(cufftExecZ2Z(plan, a, b, 1), CUFFT_INVALID_VALUE) << "inverse";
    // The host buffer was filled with 3.0, so finding it unchanged shows that the refused calls
    // wrote nothing there.
    for (const cufftDoubleComplex& v : host) EXPECT_EQ(v.x, 3.0);
    // cuFFT's results never reach the runtime's last error.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaFree(a), cudaSuccess);
    EXPECT_EQ(cudaFree(b), cudaSuccess);
}

}  // namespace
