// The CPU propagation's skip test and its entry with a bound on the wave-number table.
#pragma once

#include <complex>
#include <cstddef>

#include "system/system.h"

// Raw spectral modulus below which a plane wave component is negligible.
constexpr double kNegligibleSpectrum = 0.0001;

// The CPU skip test: a plane wave is skipped when the moduli of its three raw,
// unnormalised spectral values are all below 0.0001 (taken in the order x, y, z;
// a modulus that is not a number is not below).
inline bool is_negligible_plane_wave(const cpx& sx, const cpx& sy, const cpx& sz) {
    return std::abs(sx) < kNegligibleSpectrum && std::abs(sy) < kNegligibleSpectrum &&
           std::abs(sz) < kNegligibleSpectrum;
}

// Default bound on the table of longitudinal wave numbers that vwpm_3D keeps per
// slice step: carried plane waves times distinct real indices of the two slices.
constexpr std::size_t kDefaultKzTableEntries = std::size_t{1} << 20;

// vwpm_3D with its own bound on that table; beyond the bound every transmission step
// computes its own wave numbers, with the same values.
void vwpm_3D_with_table_limit(cpx* EX, cpx* EY, cpx* EZ, double* F, const cpx* N, const cpx* KX,
                              const double* X, const cpx* KY, const double* Y, double k0, double dz,
                              double dy, double dx, int nz, int ny, int nx,
                              bool do_evanescent_modes, bool is_magnetic_field,
                              std::size_t max_table_entries);
