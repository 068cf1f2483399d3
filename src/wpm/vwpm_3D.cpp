// CPU propagation of the field through the volume, slice by slice, with the VWPM
// transmission step on every core.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "wpm/cpu_arith.h"
#include "wpm/cpu_propagation.h"
#include "wpm/slice_fft.h"
#include "wpm/slice_sweep.h"
#include "wpm/vwpm_step.h"
#include "wpm/wpm.h"

namespace {

using A = CpuArith;

// Ends the process with the program's allocation error for the named array.
[[noreturn]] void fail_allocation(const char* name) {
    std::cout << "Error - Memory allocation " << name << std::endl;
    std::exit(-1);
}

// A spectrum buffer of n values, or the end of the process.
cpx* reserve_spectrum(vwpm::WorkArray<cpx>& buffer, std::size_t n, const char* name) {
    if (!buffer.reserve(n)) fail_allocation(name);
    return buffer.get();
}

// Points of an nx x ny slice; 0 for an empty grid.
std::size_t slice_points(int nx, int ny) {
    return (nx > 0 && ny > 0) ? static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) : 0;
}

}  // namespace

void vwpm_3D_with_table_limit(cpx* EX, cpx* EY, cpx* EZ, double* F, const cpx* N, const cpx* KX,
                              const double* X, const cpx* KY, const double* Y, double k0, double dz,
                              double dy, double dx, int nz, int ny, int nx,
                              bool do_evanescent_modes, bool is_magnetic_field,
                              std::size_t max_table_entries) {
    const std::size_t nxy = slice_points(nx, ny);
    vwpm::WorkArray<cpx> bufferX, bufferY, bufferZ;
    cpx* SX = reserve_spectrum(bufferX, nxy, "SX");
    SliceFft forwardX(ny, nx);
    cpx* SY = reserve_spectrum(bufferY, nxy, "SY");
    SliceFft forwardY(ny, nx);
    cpx* SZ = reserve_spectrum(bufferZ, nxy, "SZ");
    SliceFft forwardZ(ny, nx);
    if (nz <= 1) return;

    // The whole slice is one rectangle and all carried plane waves one tile.
    vwpm::SliceSweep<A> sweep;
    if (const char* failed = sweep.reserve(nx, ny, nxy, nxy, max_table_entries)) {
        fail_allocation(failed);
    }
    const vwpm::StepConstants sc{k0, dz, dy, dx, do_evanescent_modes, is_magnetic_field};
    const vwpm::SweepVolume<A> volume{EX, EY, EZ, F, N, KX, X, KY, Y, nx, ny, sc};
    const vwpm::PixelRect slice{0, nx, 0, ny};
    const auto is_skipped = [](const cpx& sx, const cpx& sy, const cpx& sz) {
        return is_negligible_plane_wave(sx, sy, sz);
    };
    for (int k = 0; k + 1 < nz; ++k) {
        const std::size_t offset = static_cast<std::size_t>(k) * nxy;
        forwardX.fft(EX + offset, SX);
        forwardY.fft(EY + offset, SY);
        forwardZ.fft(EZ + offset, SZ);
        sweep.run(volume, k, SX, SY, SZ, slice, is_skipped, vwpm::Spread::Team);
    }
}

void vwpm_3D(cpx* EX, cpx* EY, cpx* EZ, double* F, const cpx* N, const cpx* KX, const double* X,
             const cpx* KY, const double* Y, double k0, double dz, double dy, double dx, int nz,
             int ny, int nx, bool do_evanescent_modes, bool is_magnetic_field) {
    vwpm_3D_with_table_limit(EX, EY, EZ, F, N, KX, X, KY, Y, k0, dz, dy, dx, nz, ny, nx,
                             do_evanescent_modes, is_magnetic_field, kDefaultKzTableEntries);
}

std::uint64_t vwpm_3D_work_bytes(int nx, int ny, int nz) {
    const std::size_t nxy = slice_points(nx, ny);
    std::uint64_t bytes =
        3 * (vwpm::WorkArray<cpx>::bytes_for(nxy) + SliceFft::memory_bytes(ny, nx));
    if (nz > 1) {
        bytes += vwpm::SliceSweep<A>::work_bytes(nx, ny, nxy, nxy, kDefaultKzTableEntries);
    }
    return bytes;
}
