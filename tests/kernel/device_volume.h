// Test helper: a field, flux and index volume with its axes on the device,
// uploaded from host arrays and propagated with naiveKernelWrapper_3D. The axes
// are those of the set-up: centred coordinates, wave numbers in FFT order (for
// an odd count n = 2h + 1: 0, df, ..., h*df, -h*df, ..., -df).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <optional>
#include <random>
#include <vector>

#include "kernel/kernel.h"

namespace kernel_test {

using Complex = std::complex<double>;

// Guard cells after every device volume: the propagation must never touch them.
constexpr std::size_t kGuard = 64;
constexpr double kGuardValue = -12345.0;

struct HostVolume {
    int nz, ny, nx;
    double k0, dz, dy, dx;
    std::vector<Complex> EX, EY, EZ, N, KX, KY;
    std::vector<double> F, X, Y;

    HostVolume(int nz_, int ny_, int nx_, double lambda, double d, double dz_)
        : nz(nz_), ny(ny_), nx(nx_), k0(6.2831853 / lambda), dz(dz_), dy(d), dx(d) {
        const std::size_t cells = std::size_t(nz) * std::size_t(ny) * std::size_t(nx);
        EX.assign(cells, 0.0);
        EY.assign(cells, 0.0);
        EZ.assign(cells, 0.0);
        N.assign(cells, 1.0);
        F.assign(cells, 0.0);
        X = axis(nx, dx);
        Y = axis(ny, dy);
        KX = wavenumbers(nx, 6.2831853 / (nx * dx));
        KY = wavenumbers(ny, 6.2831853 / (ny * dy));
    }

    std::size_t cell(int z, int y, int x) const {
        return (std::size_t(z) * std::size_t(ny) + std::size_t(y)) * std::size_t(nx) +
               std::size_t(x);
    }

    static std::vector<double> axis(int n, double d) {
        std::vector<double> a(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) a[std::size_t(i)] = double(i - n / 2) * d;
        return a;
    }
    static std::vector<Complex> wavenumbers(int n, double dk) {
        std::vector<Complex> k(static_cast<std::size_t>(n));
        for (int p = 0; p < n; ++p) k[std::size_t(p)] = (p < (n + 1) / 2 ? p : p - n) * dk;
        return k;
    }
};

// Index steps both ways between slices (internal reflection at the rim of a
// denser core), absorption, and a field whose every plane wave is carried by
// both paths (random amplitudes of order one).
inline HostVolume lensVolume(int nz, int ny, int nx) {
    HostVolume h(nz, ny, nx, 1e-6, 0.25e-6, 0.2e-6);
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const int dx = x - nx / 2 + (z % 2), dy = y - ny / 2;
                const bool core = dx * dx + dy * dy < 6 + 4 * z;
                h.N[h.cell(z, y, x)] = core ? Complex(1.5, 0.002 * z) : Complex(1.0, 0.0);
            }
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
            h.EX[h.cell(0, y, x)] = Complex(u(gen), u(gen));
            h.EY[h.cell(0, y, x)] = Complex(u(gen), u(gen));
            h.EZ[h.cell(0, y, x)] = Complex(0.3 * u(gen), 0.3 * u(gen));
            h.F[h.cell(0, y, x)] = 1.0;
        }
    return h;
}

// Device copy of a host array, with guard cells after it.
template <class H, class D>
class DeviceArray {
  public:
    explicit DeviceArray(const std::vector<H>& host) : count_(host.size()) {
        std::vector<D> staged(count_ + kGuard);
        for (std::size_t n = 0; n < count_; ++n) staged[n] = convert(host[n]);
        for (std::size_t n = count_; n < staged.size(); ++n) staged[n] = convert(H(kGuardValue));
        EXPECT_EQ(cudaMalloc(&device_, staged.size() * sizeof(D)), cudaSuccess);
        EXPECT_EQ(
            cudaMemcpy(device_, staged.data(), staged.size() * sizeof(D), cudaMemcpyHostToDevice),
            cudaSuccess);
    }
    DeviceArray(const DeviceArray&) = delete;
    DeviceArray& operator=(const DeviceArray&) = delete;
    ~DeviceArray() { EXPECT_EQ(cudaFree(device_), cudaSuccess); }

    D* get() const { return device_; }

    // Downloads the array; fails the test when a guard cell was written.
    std::vector<H> download() const {
        std::vector<D> staged(count_ + kGuard);
        EXPECT_EQ(
            cudaMemcpy(staged.data(), device_, staged.size() * sizeof(D), cudaMemcpyDeviceToHost),
            cudaSuccess);
        std::vector<H> host(count_);
        for (std::size_t n = 0; n < count_; ++n) host[n] = back(staged[n]);
        for (std::size_t n = count_; n < staged.size(); ++n) {
            EXPECT_EQ(back(staged[n]), H(kGuardValue)) << "guard cell " << n - count_;
        }
        return host;
    }

  private:
    static double2 convert(const Complex& c) { return double2{c.real(), c.imag()}; }
    static double convert(double v) { return v; }
    static Complex back(const double2& d) { return Complex(d.x, d.y); }
    static double back(double v) { return v; }

    std::size_t count_;
    D* device_ = nullptr;
};

// The volume on the device; propagate() runs the wrapper and synchronises.
struct DeviceVolume {
    explicit DeviceVolume(const HostVolume& h)
        : host(h),
          EX(h.EX),
          EY(h.EY),
          EZ(h.EZ),
          N(h.N),
          KX(h.KX),
          KY(h.KY),
          F(h.F),
          X(h.X),
          Y(h.Y) {}

    void propagate(int blockSize, bool evanescent = false, bool magnetic = false,
                   std::optional<int> nz = std::nullopt) {
        naiveKernelWrapper_3D(EX.get(), EY.get(), EZ.get(), F.get(), N.get(), KX.get(), X.get(),
                              KY.get(), Y.get(), host.k0, host.dz, host.dy, host.dx,
                              nz.value_or(host.nz), host.ny, host.nx, blockSize, evanescent,
                              magnetic);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    }

    const HostVolume& host;
    DeviceArray<Complex, double2> EX, EY, EZ, N, KX, KY;
    DeviceArray<double, double> F, X, Y;
};

}  // namespace kernel_test
