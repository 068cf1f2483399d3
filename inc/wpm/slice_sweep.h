// One slice step of the VWPM over a rectangle of pixels, written once over the
// arithmetic policy: the CPU propagation runs it on the whole slice with every
// core, the device layer's block form of the GPU kernel on the pixels of one
// block.
//
// The carried plane waves of the spectra of slice k are taken in the order
// q outer, p inner, in tiles of at most a given number. Each plane wave of a tile
// is formed once (centring factor, normalisation, make_plane_wave), and its
// longitudinal wave numbers once per distinct real index of the rectangle's cells
// in slices k and k+1 (unless that table grows beyond its bound; then every step
// forms its own, with the same values). Then every pixel of the rectangle loads
// its four cells of slice k+1, adds the steps of the tile's plane waves in their
// order and stores the cells back. A pixel thus receives the same increments in
// the same order whatever the tile size, the rectangle and the thread count, and
// only one thread writes its cells.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "wpm/vwpm_step.h"

namespace vwpm {

// An uninitialised, cache-line aligned work array that only grows.
template <class T>
class WorkArray {
  public:
    WorkArray() = default;
    ~WorkArray() { std::free(data_); }
    WorkArray(const WorkArray&) = delete;
    WorkArray& operator=(const WorkArray&) = delete;

    // Room for at least n elements (earlier contents are not kept when it
    // grows); false when the memory cannot be had (or its size overflows).
    bool reserve(std::size_t n) {
        const std::size_t count = std::max<std::size_t>(n, 1);
        if (data_ != nullptr && count <= capacity_) return true;
        if (count > (SIZE_MAX - kAlign) / sizeof(T)) return false;
        const std::size_t bytes = static_cast<std::size_t>(bytes_for(count));
        T* grown = static_cast<T*>(std::aligned_alloc(kAlign, bytes));
        if (grown == nullptr) return false;
        std::free(data_);
        data_ = grown;
        capacity_ = count;
        return true;
    }

    std::size_t capacity() const { return capacity_; }
    T* get() { return data_; }
    const T* get() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

    // Bytes of the block that reserve(n) allocates.
    static std::uint64_t bytes_for(std::size_t n) {
        const std::uint64_t count = std::max<std::size_t>(n, 1);
        return (count * sizeof(T) + kAlign - 1) / kAlign * kAlign;
    }

  private:
    static constexpr std::size_t kAlign = 64;

    T* data_ = nullptr;
    std::size_t capacity_ = 0;
};

// The volumes and axes that a slice step reads and writes: fields and flux are
// nz x ny x nx cells (x fastest), N likewise; KX, X have nx entries, KY, Y ny.
template <class A>
struct SweepVolume {
    using C = typename A::C;
    C* EX;
    C* EY;
    C* EZ;
    double* F;
    const C* N;
    const C* KX;
    const double* X;
    const C* KY;
    const double* Y;
    int nx;
    int ny;
    StepConstants sc;
};

// Pixels (i, j) with i_begin <= i < i_end and j_begin <= j < j_end.
struct PixelRect {
    int i_begin, i_end;
    int j_begin, j_end;
};

// How a sweep spreads its pixels and its table over the OpenMP threads: as a team
// of its own (a caller outside any parallel region), or as tasks that the idle
// threads of the caller's team take (a caller within a parallel region; with no
// team the caller runs them itself).
enum class Spread { Team, Tasks };

template <class A>
class SliceSweep {
  public:
    using C = typename A::C;

    SliceSweep() = default;
    SliceSweep(const SliceSweep&) = delete;
    SliceSweep& operator=(const SliceSweep&) = delete;

    // Prepares the work arrays for an nx x ny grid, rectangles of at most
    // max_pixels pixels and tiles of at most max_waves plane waves, with a table
    // of at most max_table_entries wave numbers. Returns null, or the name of the
    // work array that could not be had; run() must not be called then. A table
    // that cannot be had is not an error: the steps then form their own wave
    // numbers. run() allocates nothing.
    const char* reserve(int nx, int ny, std::size_t max_pixels, std::size_t max_waves,
                        std::size_t max_table_entries) {
        if (!waves_.reserve(max_waves)) return "plane waves";
        if (!distinct_.reserve(2 * max_pixels)) return "index values";
        if (!id_i_.reserve(max_pixels) || !id_t_.reserve(max_pixels)) return "index values";
        if (nx != nx_ || ny != ny_) {
            nx_ = 0;
            ny_ = 0;
            if (!centring_x_.reserve(static_cast<std::size_t>(std::max(nx, 0))) ||
                !centring_y_.reserve(static_cast<std::size_t>(std::max(ny, 0)))) {
                return "centring factors";
            }
            for (int p = 0; p < nx; ++p) centring_x_[p] = axis_centring<A>(p, nx);
            for (int q = 0; q < ny; ++q) centring_y_[q] = axis_centring<A>(q, ny);
            nx_ = nx;
            ny_ = ny;
        }
        max_waves_ = std::max<std::size_t>(max_waves, 1);
        max_table_entries_ = max_table_entries;
        (void)table_.reserve(table_entries(nx, ny, max_pixels, max_waves, max_table_entries));
        return nullptr;
    }

    // The most that the work arrays take after reserve() with these arguments,
    // the table at its bound (runs add nothing).
    static std::uint64_t work_bytes(int nx, int ny, std::size_t max_pixels, std::size_t max_waves,
                                    std::size_t max_table_entries) {
        const std::size_t table = table_entries(nx, ny, max_pixels, max_waves, max_table_entries);
        return WorkArray<Wave>::bytes_for(max_waves) +
               WorkArray<std::uint64_t>::bytes_for(2 * max_pixels) +
               2 * WorkArray<std::size_t>::bytes_for(max_pixels) +
               WorkArray<AxisCentring<A>>::bytes_for(static_cast<std::size_t>(std::max(nx, 0))) +
               WorkArray<AxisCentring<A>>::bytes_for(static_cast<std::size_t>(std::max(ny, 0))) +
               WorkArray<C>::bytes_for(table);
    }

    // Adds to the pixels of r in slice k+1 the steps of every plane wave of the
    // spectra SX, SY, SZ of slice k for which is_skipped(SX[m], SY[m], SZ[m]) is
    // false, the work spread as `spread` says. The grid must be the reserved one,
    // r inside it and no larger than reserved.
    template <class IsSkipped>
    void run(const SweepVolume<A>& v, int k, const C* SX, const C* SY, const C* SZ,
             const PixelRect& r, IsSkipped is_skipped, Spread spread) {
        const int width = r.i_end - r.i_begin;
        const int height = r.j_end - r.j_begin;
        if (width <= 0 || height <= 0) return;
        pixels_ = static_cast<long long>(width) * height;
        const long long nxy = static_cast<long long>(v.nx) * v.ny;
        const long long slice = static_cast<long long>(k) * nxy;
        const C* n_k = v.N + slice;
        indices_ready_ = false;
        n_distinct_ = 0;
        for (long long m = 0; m < nxy;) {
            m = collect_plane_waves(v, SX, SY, SZ, m, is_skipped);
            if (n_waves_ == 0) return;
            const bool use_table = prepare_table(v, n_k, r, nxy, spread);
            add_steps(v, slice, r, use_table, spread);
        }
    }

  private:
    using Wave = PlaneWave<A>;
    using Site = PixelSite<A>;
    using Accumulator = PixelAccumulator<A>;

    // The most wave numbers that a tile's table holds: a tile's plane waves (at
    // most the slice's) for each distinct index of a rectangle's cells in two
    // slices, within the bound.
    static std::size_t table_entries(int nx, int ny, std::size_t max_pixels, std::size_t max_waves,
                                     std::size_t max_table_entries) {
        const std::uint64_t slice = static_cast<std::uint64_t>(std::max(nx, 0)) *
                                    static_cast<std::uint64_t>(std::max(ny, 0));
        const std::uint64_t waves = std::min<std::uint64_t>(max_waves, slice);
        return static_cast<std::size_t>(
            std::min<std::uint64_t>(2 * std::uint64_t{max_pixels} * waves, max_table_entries));
    }

    // body(n) for n = 0 ... count-1, in pieces of `chunk`, spread as `spread` says.
    template <class Body>
    static void for_each(long long count, long long chunk, Spread spread, const Body& body) {
        if (spread == Spread::Team) {
#pragma omp parallel for schedule(dynamic, chunk)
            for (long long n = 0; n < count; ++n) body(n);
        } else {
// clang's taskloop lowering compares the loop variable with an unsigned trip
// count of its own and warns about that generated comparison.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wsign-compare"
#endif
#pragma omp taskloop grainsize(chunk)
            for (long long n = 0; n < count; ++n) body(n);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
        }
    }

    static std::uint64_t bits_of(double value) {
        std::uint64_t b;
        std::memcpy(&b, &value, sizeof b);
        return b;
    }

    // Cell index of the n-th pixel of r within a slice.
    long long cell_of(const PixelRect& r, long long n, int nx) const {
        const long long width = r.i_end - r.i_begin;
        return (r.j_begin + n / width) * nx + r.i_begin + n % width;
    }

    // The carried plane waves from spectral element `from` on, in the order q
    // outer, p inner, until the tile is full; returns the element to go on from.
    template <class IsSkipped>
    long long collect_plane_waves(const SweepVolume<A>& v, const C* SX, const C* SY, const C* SZ,
                                  long long from, IsSkipped& is_skipped) {
        const long long nxy = static_cast<long long>(v.nx) * v.ny;
        const double norm = static_cast<double>(nxy);
        n_waves_ = 0;
        long long m = from;
        for (; m < nxy && n_waves_ < max_waves_; ++m) {
            if (is_skipped(SX[m], SY[m], SZ[m])) continue;
            const int q = static_cast<int>(m / v.nx);
            const int p = static_cast<int>(m % v.nx);
            const AxisCentring<A>& cx = centring_x_[p];
            const AxisCentring<A>& cy = centring_y_[q];
            waves_[n_waves_++] =
                make_plane_wave<A>(plane_wave_amplitude<A>(SX[m], cx, cy, norm),
                                   plane_wave_amplitude<A>(SY[m], cx, cy, norm),
                                   plane_wave_amplitude<A>(SZ[m], cx, cy, norm), A::re(v.KX[p]),
                                   A::re(v.KY[q]), p == 0 && q == 0);
        }
        return m;
    }

    // The distinct real indices of the rectangle's cells in slices k and k+1,
    // once per run; then the longitudinal wave number of every plane wave of the
    // tile in each of them, when the table stays within its bound.
    bool prepare_table(const SweepVolume<A>& v, const C* n_k, const PixelRect& r, long long nxy,
                       Spread spread) {
        if (n_distinct_ == 0) {
            std::size_t n = 0;
            for (long long c = 0; c < pixels_; ++c) {
                const long long cell = cell_of(r, c, v.nx);
                distinct_[n++] = bits_of(A::re(n_k[cell]));
                distinct_[n++] = bits_of(A::re(n_k[nxy + cell]));
            }
            std::sort(distinct_.get(), distinct_.get() + n);
            n_distinct_ = static_cast<std::size_t>(
                std::unique(distinct_.get(), distinct_.get() + n) - distinct_.get());
        }
        if (n_distinct_ > max_table_entries_ / n_waves_) return false;
        const std::size_t entries = n_distinct_ * n_waves_;
        if (entries > table_.capacity()) return false;
        const std::uint64_t* first = distinct_.get();
        const std::uint64_t* last = first + n_distinct_;
        if (!indices_ready_) {
            for (long long c = 0; c < pixels_; ++c) {
                const long long cell = cell_of(r, c, v.nx);
                id_i_[c] = static_cast<std::size_t>(
                    std::lower_bound(first, last, bits_of(A::re(n_k[cell]))) - first);
                id_t_[c] = static_cast<std::size_t>(
                    std::lower_bound(first, last, bits_of(A::re(n_k[nxy + cell]))) - first);
            }
            indices_ready_ = true;
        }
        const std::size_t n_waves = n_waves_;
        const double k0 = v.sc.k0;
        for_each(static_cast<long long>(entries), 256, spread, [&](long long e) {
            const std::size_t d = static_cast<std::size_t>(e) / n_waves;
            const Wave& w = waves_[static_cast<std::size_t>(e) % n_waves];
            double re_n;
            std::memcpy(&re_n, &distinct_[d], sizeof re_n);
            table_[static_cast<std::size_t>(e)] =
                longitudinal_wavenumber<A>(k0 * re_n, w.kxy_sq, w.is_vertical_incidence);
        });
        return true;
    }

    // Every pixel of r: its constants, its cells of slice k+1 loaded, the steps
    // of the tile's plane waves added in their order, its cells stored back.
    void add_steps(const SweepVolume<A>& v, long long slice, const PixelRect& r, bool use_table,
                   Spread spread) {
        const long long nxy = static_cast<long long>(v.nx) * v.ny;
        const C* n_k = v.N + slice;
        C* ex = v.EX + slice + nxy;
        C* ey = v.EY + slice + nxy;
        C* ez = v.EZ + slice + nxy;
        double* f = v.F + slice + nxy;
        const long long width = r.i_end - r.i_begin;
        for_each(pixels_, 4, spread, [&](long long c) {
            const int j = r.j_begin + static_cast<int>(c / width);
            const int i = r.i_begin + static_cast<int>(c % width);
            const long long pix = static_cast<long long>(j) * v.nx + i;
            const Site site =
                make_pixel_site<A>(n_k + pix, nxy, i, j, v.nx, v.ny, v.X[i], v.Y[j], v.sc);
            Accumulator acc{ex[pix], ey[pix], ez[pix], f[pix]};
            if (use_table) {
                accumulate_from_table(static_cast<std::size_t>(c), site, v.sc, acc);
            } else {
                accumulate(site, v.sc, acc);
            }
            f[pix] = acc.f;
            ex[pix] = acc.ex;
            ey[pix] = acc.ey;
            ez[pix] = acc.ez;
        });
    }

    void accumulate_from_table(std::size_t c, const Site& site, const StepConstants& sc,
                               Accumulator& acc) const {
        const C* kz_i = table_.get() + id_i_[c] * n_waves_;
        const C* kz_t = table_.get() + id_t_[c] * n_waves_;
        for (std::size_t s = 0; s < n_waves_; ++s) {
            transmission_step<A>(waves_[s], site, kz_i[s], kz_t[s], sc, acc);
        }
    }

    void accumulate(const Site& site, const StepConstants& sc, Accumulator& acc) const {
        for (std::size_t s = 0; s < n_waves_; ++s) {
            transmission_step_at_pixel<A>(waves_[s], site, sc, acc);
        }
    }

    int nx_ = 0;
    int ny_ = 0;
    std::size_t max_waves_ = 1;
    std::size_t max_table_entries_ = 0;
    WorkArray<Wave> waves_;
    std::size_t n_waves_ = 0;
    WorkArray<AxisCentring<A>> centring_x_;
    WorkArray<AxisCentring<A>> centring_y_;
    WorkArray<std::uint64_t> distinct_;
    std::size_t n_distinct_ = 0;
    bool indices_ready_ = false;
    long long pixels_ = 0;
    WorkArray<std::size_t> id_i_;
    WorkArray<std::size_t> id_t_;
    WorkArray<C> table_;
};

}  // namespace vwpm
