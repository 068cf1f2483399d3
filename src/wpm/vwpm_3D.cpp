// CPU propagation of the field through the volume, slice by slice, with the VWPM
// transmission step on every core.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "wpm/cpu_arith.h"
#include "wpm/cpu_propagation.h"
#include "wpm/slice_fft.h"
#include "wpm/vwpm_step.h"
#include "wpm/wpm.h"

namespace {

using A = CpuArith;
using Wave = vwpm::PlaneWave<A>;
using Site = vwpm::PixelSite<A>;
using Centring = vwpm::AxisCentring<A>;
using Accumulator = vwpm::PixelAccumulator<A>;

// An uninitialised array from the general-purpose allocator that ends the process
// with the program's allocation error when it cannot be had.
template <class T>
class Buffer {
  public:
    Buffer(std::size_t n, const char* name) : data_(allocate(n)) {
        if (data_ == nullptr) {
            std::cout << "Error - Memory allocation " << name << std::endl;
            std::exit(-1);
        }
    }
    ~Buffer() { std::free(data_); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    T* get() { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

  private:
    // Cache-line aligned; a size that overflows is no allocation.
    static T* allocate(std::size_t n) {
        constexpr std::size_t kAlign = 64;
        const std::size_t count = std::max<std::size_t>(n, 1);
        if (count > (SIZE_MAX - kAlign) / sizeof(T)) return nullptr;
        const std::size_t bytes = (count * sizeof(T) + kAlign - 1) / kAlign * kAlign;
        return static_cast<T*>(std::aligned_alloc(kAlign, bytes));
    }
    T* data_;
};

std::uint64_t bits_of(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// One call's propagation state: the grid, the per-step work arrays and the table of
// longitudinal wave numbers.
class Propagation {
  public:
    Propagation(const cpx* N, const cpx* KX, const double* X, const cpx* KY, const double* Y,
                const vwpm::StepConstants& sc, int ny, int nx, std::size_t max_table_entries)
        : N_(N),
          KX_(KX),
          X_(X),
          KY_(KY),
          Y_(Y),
          sc_(sc),
          ny_(ny),
          nx_(nx),
          nxy_(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny)),
          max_table_entries_(max_table_entries),
          waves_(nxy_, "plane waves"),
          centring_x_(static_cast<std::size_t>(nx), "centring factors"),
          centring_y_(static_cast<std::size_t>(ny), "centring factors"),
          distinct_(2 * nxy_, "index values"),
          id_i_(nxy_, "index values"),
          id_t_(nxy_, "index values") {
        for (int p = 0; p < nx; ++p) centring_x_[p] = vwpm::axis_centring<A>(p, nx);
        for (int q = 0; q < ny; ++q) centring_y_[q] = vwpm::axis_centring<A>(q, ny);
    }
    ~Propagation() { std::free(table_); }
    Propagation(const Propagation&) = delete;
    Propagation& operator=(const Propagation&) = delete;

    // Accumulates slice k+1 of the volumes from the spectra of slice k.
    void step(int k, const cpx* SX, const cpx* SY, const cpx* SZ, cpx* EX, cpx* EY, cpx* EZ,
              double* F) {
        const std::size_t slice = static_cast<std::size_t>(k) * nxy_;
        collect_plane_waves(SX, SY, SZ);
        if (n_waves_ == 0) return;
        const cpx* n_k = N_ + slice;
        const bool use_table = prepare_table(n_k);
        cpx* ex = EX + slice + nxy_;
        cpx* ey = EY + slice + nxy_;
        cpx* ez = EZ + slice + nxy_;
        double* f = F + slice + nxy_;
        const long long cells = static_cast<long long>(nxy_);
        // Each pixel belongs to one thread: its constants, its sums over the plane
        // waves in their fixed order, and its four cells of slice k+1.
#pragma omp parallel for schedule(dynamic, 4)
        for (long long pix = 0; pix < cells; ++pix) {
            const int j = static_cast<int>(pix / nx_);
            const int i = static_cast<int>(pix % nx_);
            const Site site =
                vwpm::make_pixel_site<A>(n_k + pix, cells, i, j, nx_, ny_, X_[i], Y_[j], sc_);
            Accumulator acc{ex[pix], ey[pix], ez[pix], f[pix]};
            if (use_table) {
                accumulate_from_table(static_cast<std::size_t>(pix), site, acc);
            } else {
                accumulate(site, acc);
            }
            f[pix] = acc.f;
            ex[pix] = acc.ex;
            ey[pix] = acc.ey;
            ez[pix] = acc.ez;
        }
    }

  private:
    // The carried plane waves of the spectra, q outer and p inner.
    void collect_plane_waves(const cpx* SX, const cpx* SY, const cpx* SZ) {
        const double norm = static_cast<double>(nxy_);
        n_waves_ = 0;
        for (int q = 0; q < ny_; ++q) {
            const double ky = KY_[q].real();
            for (int p = 0; p < nx_; ++p) {
                const std::size_t s = static_cast<std::size_t>(q) * nx_ + p;
                if (is_negligible_plane_wave(SX[s], SY[s], SZ[s])) continue;
                const cpx fx =
                    vwpm::plane_wave_amplitude<A>(SX[s], centring_x_[p], centring_y_[q], norm);
                const cpx fy =
                    vwpm::plane_wave_amplitude<A>(SY[s], centring_x_[p], centring_y_[q], norm);
                const cpx fz =
                    vwpm::plane_wave_amplitude<A>(SZ[s], centring_x_[p], centring_y_[q], norm);
                waves_[n_waves_++] =
                    vwpm::make_plane_wave<A>(fx, fy, fz, KX_[p].real(), ky, p == 0 && q == 0);
            }
        }
    }

    // The longitudinal wave number of every carried plane wave in every distinct real
    // index of slices k and k+1, when the table stays small enough.
    bool prepare_table(const cpx* slice_k) {
        std::size_t n = 0;
        for (std::size_t c = 0; c < 2 * nxy_; ++c) distinct_[n++] = bits_of(slice_k[c].real());
        std::sort(distinct_.get(), distinct_.get() + n);
        const std::size_t n_distinct = static_cast<std::size_t>(
            std::unique(distinct_.get(), distinct_.get() + n) - distinct_.get());
        if (n_distinct > max_table_entries_ / n_waves_) return false;
        const std::size_t entries = n_distinct * n_waves_;
        if (entries > table_capacity_) {
            cpx* grown = static_cast<cpx*>(std::realloc(table_, entries * sizeof(cpx)));
            if (grown == nullptr) return false;
            table_ = grown;
            table_capacity_ = entries;
        }
        const std::uint64_t* first = distinct_.get();
        const std::uint64_t* last = first + n_distinct;
        for (std::size_t pix = 0; pix < nxy_; ++pix) {
            id_i_[pix] = static_cast<std::size_t>(
                std::lower_bound(first, last, bits_of(slice_k[pix].real())) - first);
            id_t_[pix] = static_cast<std::size_t>(
                std::lower_bound(first, last, bits_of(slice_k[nxy_ + pix].real())) - first);
        }
        const long long total = static_cast<long long>(entries);
        const std::size_t n_waves = n_waves_;
#pragma omp parallel for schedule(dynamic, 256)
        for (long long e = 0; e < total; ++e) {
            const std::size_t d = static_cast<std::size_t>(e) / n_waves;
            const Wave& w = waves_[static_cast<std::size_t>(e) % n_waves];
            double re_n;
            std::memcpy(&re_n, &distinct_[d], sizeof re_n);
            table_[e] =
                vwpm::longitudinal_wavenumber<A>(sc_.k0 * re_n, w.kxy_sq, w.is_vertical_incidence);
        }
        return true;
    }

    void accumulate_from_table(std::size_t pix, const Site& site, Accumulator& acc) const {
        const cpx* kz_i = table_ + id_i_[pix] * n_waves_;
        const cpx* kz_t = table_ + id_t_[pix] * n_waves_;
        for (std::size_t s = 0; s < n_waves_; ++s) {
            vwpm::transmission_step<A>(waves_[s], site, kz_i[s], kz_t[s], sc_, acc);
        }
    }

    void accumulate(const Site& site, Accumulator& acc) const {
        for (std::size_t s = 0; s < n_waves_; ++s) {
            vwpm::transmission_step_at_pixel<A>(waves_[s], site, sc_, acc);
        }
    }

    const cpx* N_;
    const cpx* KX_;
    const double* X_;
    const cpx* KY_;
    const double* Y_;
    vwpm::StepConstants sc_;
    int ny_;
    int nx_;
    std::size_t nxy_;
    std::size_t max_table_entries_;
    Buffer<Wave> waves_;
    std::size_t n_waves_ = 0;
    Buffer<Centring> centring_x_;
    Buffer<Centring> centring_y_;
    Buffer<std::uint64_t> distinct_;
    Buffer<std::size_t> id_i_;
    Buffer<std::size_t> id_t_;
    cpx* table_ = nullptr;
    std::size_t table_capacity_ = 0;
};

}  // namespace

void vwpm_3D_with_table_limit(cpx* EX, cpx* EY, cpx* EZ, double* F, const cpx* N, const cpx* KX,
                              const double* X, const cpx* KY, const double* Y, double k0, double dz,
                              double dy, double dx, int nz, int ny, int nx,
                              bool do_evanescent_modes, bool is_magnetic_field,
                              std::size_t max_table_entries) {
    const std::size_t nxy =
        (nx > 0 && ny > 0) ? static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) : 0;
    Buffer<cpx> SX(nxy, "SX");
    SliceFft forwardX(ny, nx);
    Buffer<cpx> SY(nxy, "SY");
    SliceFft forwardY(ny, nx);
    Buffer<cpx> SZ(nxy, "SZ");
    SliceFft forwardZ(ny, nx);
    if (nz <= 1) return;

    const vwpm::StepConstants sc{k0, dz, dy, dx, do_evanescent_modes, is_magnetic_field};
    Propagation propagation(N, KX, X, KY, Y, sc, ny, nx, max_table_entries);
    for (int k = 0; k + 1 < nz; ++k) {
        const std::size_t slice = static_cast<std::size_t>(k) * nxy;
        forwardX.fft(EX + slice, SX.get());
        forwardY.fft(EY + slice, SY.get());
        forwardZ.fft(EZ + slice, SZ.get());
        propagation.step(k, SX.get(), SY.get(), SZ.get(), EX, EY, EZ, F);
    }
}

void vwpm_3D(cpx* EX, cpx* EY, cpx* EZ, double* F, const cpx* N, const cpx* KX, const double* X,
             const cpx* KY, const double* Y, double k0, double dz, double dy, double dx, int nz,
             int ny, int nx, bool do_evanescent_modes, bool is_magnetic_field) {
    vwpm_3D_with_table_limit(EX, EY, EZ, F, N, KX, X, KY, Y, k0, dz, dy, dx, nz, ny, nx,
                             do_evanescent_modes, is_magnetic_field, kDefaultKzTableEntries);
}
