// The GPU propagation against the CPU propagation on the same volumes: they
// agree except where the device forms of the arithmetic differ (the
// single-precision trim, the rounding of the complex operations) and where the
// CPU skips plane waves below its threshold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "device_volume.h"
#include "kernel/device_arith.h"
#include "wpm/cpu_arith.h"
#include "wpm/vwpm_step.h"
#include "wpm/wpm.h"

namespace {

using kernel_test::Complex;
using kernel_test::DeviceVolume;
using kernel_test::HostVolume;

TEST(KernelVersusCpu, WholeVolumesAgree) {
    const struct {
        const char* what;
        int nz, ny, nx;
        bool evanescent, magnetic;
    } cases[] = {
        {"electric field", 4, 10, 12, false, false},
        {"evanescent modes", 4, 10, 12, true, false},
        {"magnetic field", 3, 10, 12, true, true},
        {"odd counts", 3, 7, 9, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HostVolume cpu = kernel_test::lensVolume(c.nz, c.ny, c.nx);
        DeviceVolume d(cpu);
        d.propagate(16, c.evanescent, c.magnetic);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        const std::vector<Complex> ex = d.EX.download(), ey = d.EY.download(), ez = d.EZ.download();
        const std::vector<double> f = d.F.download();
        vwpm_3D(cpu.EX.data(), cpu.EY.data(), cpu.EZ.data(), cpu.F.data(), cpu.N.data(),
                cpu.KX.data(), cpu.X.data(), cpu.KY.data(), cpu.Y.data(), cpu.k0, cpu.dz, cpu.dy,
                cpu.dx, c.nz, c.ny, c.nx, c.evanescent, c.magnetic);

        // In slice 1 most cells agree to rounding; a few carry a trim that came
        // out one quantum (0.0001) higher in single precision, and every later
        // slice spreads those over all its cells through the transform. Errors
        // are taken against the largest value of the slice.
        const std::size_t slice = std::size_t(c.nx) * std::size_t(c.ny);
        for (int z = 1; z < c.nz; ++z) {
            const std::size_t from = std::size_t(z) * slice, to = from + slice;
            double scale_e = 0.0, scale_f = 0.0;
            for (std::size_t n = from; n < to; ++n) {
                scale_e = std::max(
                    {scale_e, std::abs(cpu.EX[n]), std::abs(cpu.EY[n]), std::abs(cpu.EZ[n])});
                scale_f = std::max(scale_f, std::abs(cpu.F[n]));
            }
            std::vector<double> errors;
            for (std::size_t n = from; n < to; ++n) {
                errors.push_back(std::max(
                    {std::abs(ex[n] - cpu.EX[n]) / scale_e, std::abs(ey[n] - cpu.EY[n]) / scale_e,
                     std::abs(ez[n] - cpu.EZ[n]) / scale_e, std::abs(f[n] - cpu.F[n]) / scale_f}));
            }
            std::sort(errors.begin(), errors.end());
            if (z == 1) {
                EXPECT_LT(errors[errors.size() / 2], 1e-14);
            }
            EXPECT_LT(errors.back(), 1e-4) << "slice " << z;
        }
    }
}

// The device trim floors after rounding the quotient to single precision; the
// CPU's floors the double quotient.
TEST(KernelVersusCpu, TrimDiffersOnlyWhereSinglePrecisionRoundsUp) {
    const struct {
        double v, device, cpu;
    } cases[] = {
        {0.3, 3000 * 0.0001, 2999 * 0.0001},
        {0.99999999, 1.0, 9999 * 0.0001},
        {1.0, 1.0, 1.0},
        {0.12345678, 1234 * 0.0001, 1234 * 0.0001},
        {-0.00005, -0.0001, -0.0001},
    };
    for (const auto& c : cases) {
        cpx host(c.v, 0.0);
        trim(host);
        EXPECT_EQ(host.real(), c.cpu) << c.v;
        EXPECT_EQ(DeviceArith::trim_part(c.v), c.device) << c.v;
    }
}

// One step, the same plane wave and pixel through both arithmetics: the same
// increments up to rounding in every case of the step.
TEST(KernelVersusCpu, SingleStepsAgreeInEveryCase) {
    const double k0 = 6.2831853e6;
    const vwpm::StepConstants sc{k0, 0.2e-6, 0.25e-6, 0.25e-6, true, false};
    const struct {
        const char* what;
        double n_i, n_t, k_t, kx, ky;
        bool vertical, magnetic;
    } cases[] = {
        {"vertical into denser", 1.0, 2.0, 0.0, 0.0, 0.0, true, false},
        {"oblique, no index change", 1.5, 1.5, 0.0, 2e6, -1e6, false, false},
        {"oblique into denser", 1.0, 1.5, 0.01, 2e6, 1e6, false, false},
        {"internal reflection", 1.5, 1.0, 0.0, 6e6, 3e6, false, false},
        {"evanescent, no index change", 1.0, 1.0, 0.0, 6e6, 4e6, false, false},
        {"magnetic, oblique into denser", 1.0, 1.5, 0.0, 2e6, 1e6, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vwpm::StepConstants s = sc;
        s.is_magnetic_field = c.magnetic;
        // A 3 x 3 pixel neighbourhood in two slices, the centre pixel stepped.
        std::vector<cpx> cells(18, cpx(c.n_i, 0.0));
        for (int m = 9; m < 18; ++m) cells[std::size_t(m)] = cpx(c.n_t, c.k_t);
        cells[3] = cpx(c.n_i + 0.1, 0.0);
        cells[16] = cpx(c.n_t - 0.05, c.k_t);
        std::vector<double2> device_cells(cells.size());
        for (std::size_t m = 0; m < cells.size(); ++m)
            device_cells[m] = double2{cells[m].real(), cells[m].imag()};
        const cpx fx(0.31, -0.12), fy(-0.07, 0.22), fz(0.013, 0.004);

        const auto host_w = vwpm::make_plane_wave<CpuArith>(fx, fy, fz, c.kx, c.ky, c.vertical);
        const auto host_px =
            vwpm::make_pixel_site<CpuArith>(cells.data() + 4, 9, 1, 1, 3, 3, 0.3e-6, -0.2e-6, s);
        vwpm::PixelAccumulator<CpuArith> host{cpx(), cpx(), cpx(), 0.0};
        vwpm::transmission_step_at_pixel<CpuArith>(host_w, host_px, s, host);

        const auto dev_w = vwpm::make_plane_wave<DeviceArith>(
            double2{fx.real(), fx.imag()}, double2{fy.real(), fy.imag()},
            double2{fz.real(), fz.imag()}, c.kx, c.ky, c.vertical);
        const auto dev_px = vwpm::make_pixel_site<DeviceArith>(device_cells.data() + 4, 9, 1, 1, 3,
                                                               3, 0.3e-6, -0.2e-6, s);
        vwpm::PixelAccumulator<DeviceArith> dev{double2{0, 0}, double2{0, 0}, double2{0, 0}, 0.0};
        vwpm::transmission_step_at_pixel<DeviceArith>(dev_w, dev_px, s, dev);

        const Complex hx(host.ex), hy(host.ey), hz(host.ez);
        const Complex dx(dev.ex.x, dev.ex.y), dy(dev.ey.x, dev.ey.y), dz(dev.ez.x, dev.ez.y);
        const double scale = std::abs(hx) + std::abs(hy) + std::abs(hz);
        ASSERT_GT(scale, 0.0);
        EXPECT_LT(std::abs(dx - hx) + std::abs(dy - hy) + std::abs(dz - hz), 1e-13 * scale);
        EXPECT_NEAR(dev.f, host.f, 1e-13 * std::abs(host.f) + 1e-300);
    }
}

}  // namespace
