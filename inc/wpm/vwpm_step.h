// The VWPM transmission step: one plane wave of the spectrum of slice k carried to
// one pixel of slice k+1, written once over an arithmetic policy.
//
// The policy A supplies the complex type A::C and every arithmetic operation whose
// rounding may differ between host and device: complex construction, access, sums,
// products, quotients, modulus, square roots, exponential, cos/sin (cis), squares and fourth
// powers, trim, the three Fresnel coefficients, and the product-sums that a device
// may fuse (phase_xy, flux_update, diag_term, reflection_bracket, div_real_as_complex).
// Nothing in this header calls a host-only library, so a device compiler can build it.
//
// Values that depend on the plane wave alone (PlaneWave) or on the pixel alone
// (PixelSite) are formed once by their make_ functions; the longitudinal wave numbers
// come from longitudinal_wavenumber, which a caller may evaluate once per plane wave
// and distinct real index. Every value is formed by the same operations wherever it
// is evaluated, so hoisting changes no result.
#pragma once

#include "wpm/host_device.h"

namespace vwpm {

// Free-space impedance in ohm.
constexpr double kImpedance = 376.73031346;
// 2*pi to double precision, for the centring phase of odd grid counts.
constexpr double kTwoPi = 6.283185307179586;

// Constants of one slice step, shared by every pixel and plane wave.
struct StepConstants {
    double k0;  // vacuum wave number, 1/m
    double dz;  // slice step, m
    double dy;  // pixel size along y, m
    double dx;  // pixel size along x, m
    bool do_evanescent_modes;
    bool is_magnetic_field;
};

// A policy may set kDeferPlaneWaveTerms to leave the plane-wave terms that only
// some cases read (kxy, the trimmed z amplitude and the pass-through flux weight)
// to the step, which then forms them where it needs them by the same operations:
// a caller that forms each plane wave anew for every pixel saves them elsewhere.
template <class A>
TARSOL_HD constexpr bool defers_plane_wave_terms() {
    if constexpr (requires { A::kDeferPlaneWaveTerms; }) {
        return A::kDeferPlaneWaveTerms;
    } else {
        return false;
    }
}

// Everything of one plane wave (p, q) that does not depend on the pixel.
template <class A>
struct PlaneWave {
    using C = typename A::C;
    C fx, fy, fz;  // amplitudes, centring factor and normalisation applied
    double kx, ky;
    double kx2, ky2;  // kx*kx, ky*ky
    double kxy_sq;    // kx*kx + ky*ky
    double kxy;       // sqrt(kxy_sq); see plane_wave_kxy
    bool is_vertical_incidence;
    // Oblique propagation without index change passes fx and fy unchanged and the
    // trimmed fz: its z amplitude and flux weight depend on the plane wave alone.
    // (Not formed when the policy defers them.)
    C fz_trimmed;
    double pass_sq;  // |fx|^2 + |fy|^2 + |trim(fz)|^2
};

// Everything of one pixel (i, j) between slices k and k+1 that does not depend on
// the plane wave.
template <class A>
struct PixelSite {
    using C = typename A::C;
    double x, y;
    C n_i, n_t;  // index of the pixel's cell in slice k and in slice k+1
    double re_n_i, re_n_t;
    double nk0_i, nk0_t;    // k0 * Re n
    bool is_index_change;   // Re n_i != Re n_t
    bool is_absorbing;      // Im n_t != 0
    double absorption;      // k0 * Im n_t * dz
    double fn_denominator;  // (k0*k0) * (Re n_i)^4
    double dn_xi, dn_yi;    // transverse index gradients of slice k
    double gz_x, gz_y;      // gradients of slice k+1 over (Re n_t)^2
    double c_magnetic;      // Re n_t / (k0 * impedance)
};

// Running sums of one pixel of slice k+1. The step adds its increments in the order
// F, EX, EY, EZ; the policy's flux_update forms F + Re kz_t * (sum of squared moduli).
template <class A>
struct PixelAccumulator {
    using C = typename A::C;
    C ex, ey, ez;
    double f;

    TARSOL_HD void add_flux(double re_kz_t, double sum_sq) {
        f = A::flux_update(f, re_kz_t, sum_sq);
    }
    TARSOL_HD void add_field(const C& dex, const C& dey, const C& dez) {
        ex = A::add(ex, dex);
        ey = A::add(ey, dey);
        ez = A::add(ez, dez);
    }
};

// Centring factor of one grid axis: the phase that refers output p of an n-point
// transform to the centred coordinates (i - n/2) * d. For even n it is the sign
// (-1)^p; for odd n it is exp(2 pi i m h / n) with h = n/2 and m the signed
// frequency index of p. A count of 1 needs no factor.
template <class A>
struct AxisCentring {
    bool is_sign;         // true: the factor is the real number `sign`
    double sign;          // +1 or -1
    typename A::C phase;  // the complex factor when !is_sign
};

template <class A>
TARSOL_HD inline AxisCentring<A> axis_centring(int p, int n) {
    AxisCentring<A> c;
    c.phase = A::make(1.0, 0.0);
    if (n % 2 == 0 || n == 1) {
        c.is_sign = true;
        c.sign = (p % 2 == 0) ? 1.0 : -1.0;
        return c;
    }
    const long long h = n / 2;
    const long long m = (p <= h) ? p : static_cast<long long>(p) - n;
    // m*h modulo n, taken into -h ... h so that the angle stays small.
    long long r = (m * h) % n;
    if (r > h) r -= n;
    if (r < -h) r += n;
    c.is_sign = false;
    c.sign = 1.0;
    c.phase = A::cis(kTwoPi * static_cast<double>(r) / static_cast<double>(n));
    return c;
}

// The amplitude of plane wave (p, q) from its raw spectral value s: s times the
// centring factors of both axes, divided by nx*ny. With two sign factors this is
// s * sign / (nx*ny), both parts multiplied by the sign.
template <class A>
TARSOL_HD inline typename A::C plane_wave_amplitude(const typename A::C& s,
                                                    const AxisCentring<A>& cx,
                                                    const AxisCentring<A>& cy, double nxy) {
    if (cx.is_sign && cy.is_sign) {
        return A::div_real(A::scale(cx.sign * cy.sign, s), nxy);
    }
    typename A::C factor;
    if (cx.is_sign) {
        factor = A::scale(cx.sign, cy.phase);
    } else if (cy.is_sign) {
        factor = A::scale(cy.sign, cx.phase);
    } else {
        factor = A::mul(cx.phase, cy.phase);
    }
    return A::div_real(A::mul(s, factor), nxy);
}

// Squared moduli of the transmitted amplitudes, summed in the order x, y, z.
template <class A>
TARSOL_HD inline double flux_weight(const typename A::C& fx_t, const typename A::C& fy_t,
                                    const typename A::C& fz_t) {
    return A::sq(A::abs(fx_t)) + A::sq(A::abs(fy_t)) + A::sq(A::abs(fz_t));
}

template <class A>
TARSOL_HD inline PlaneWave<A> make_plane_wave(const typename A::C& fx, const typename A::C& fy,
                                              const typename A::C& fz, double kx, double ky,
                                              bool is_vertical_incidence) {
    PlaneWave<A> w;
    w.fx = fx;
    w.fy = fy;
    w.fz = fz;
    w.kx = kx;
    w.ky = ky;
    w.kx2 = A::sq(kx);
    w.ky2 = A::sq(ky);
    w.kxy_sq = w.kx2 + w.ky2;
    w.is_vertical_incidence = is_vertical_incidence;
    if constexpr (!defers_plane_wave_terms<A>()) {
        w.kxy = A::sqrt_real(w.kxy_sq);
        w.fz_trimmed = fz;
        A::trim(w.fz_trimmed);
        w.pass_sq = flux_weight<A>(fx, fy, w.fz_trimmed);
    }
    return w;
}

// sqrt(kxy_sq), formed with the plane wave or, when the policy defers it, here.
template <class A>
TARSOL_HD inline double plane_wave_kxy(const PlaneWave<A>& w) {
    if constexpr (defers_plane_wave_terms<A>()) {
        return A::sqrt_real(w.kxy_sq);
    } else {
        return w.kxy;
    }
}

// Transverse gradient of the squared real index from the two clamped neighbours,
// the lower one first: (lo^2 - hi^2) * 0.5 / d.
template <class A>
TARSOL_HD inline double index_gradient(const typename A::C& lo, const typename A::C& hi, double d) {
    return (A::sq(A::re(lo)) - A::sq(A::re(hi))) * 0.5 / d;
}

// The pixel constants. `cell` points at the pixel's cell in slice k; the cell in
// slice k+1 lies `slice_cells` elements further on. Neighbours are clamped to the grid.
template <class A>
TARSOL_HD inline PixelSite<A> make_pixel_site(const typename A::C* cell, long long slice_cells,
                                              int i, int j, int nx, int ny, double x, double y,
                                              const StepConstants& sc) {
    const long long off_il = (i > 0) ? -1 : 0;
    const long long off_ih = (i < nx - 1) ? 1 : 0;
    const long long off_jl = (j > 0) ? -static_cast<long long>(nx) : 0;
    const long long off_jh = (j < ny - 1) ? static_cast<long long>(nx) : 0;
    const typename A::C* next = cell + slice_cells;

    PixelSite<A> s;
    s.x = x;
    s.y = y;
    s.n_i = cell[0];
    s.n_t = next[0];
    s.re_n_i = A::re(s.n_i);
    s.re_n_t = A::re(s.n_t);
    s.nk0_i = sc.k0 * s.re_n_i;
    s.nk0_t = sc.k0 * s.re_n_t;
    s.is_index_change = s.re_n_i != s.re_n_t;
    s.is_absorbing = A::im(s.n_t) != 0.0;
    s.absorption = sc.k0 * A::im(s.n_t) * sc.dz;
    s.fn_denominator = A::sq(sc.k0) * A::pow4(s.re_n_i);
    s.dn_xi = index_gradient<A>(cell[off_il], cell[off_ih], sc.dx);
    s.dn_yi = index_gradient<A>(cell[off_jl], cell[off_jh], sc.dy);
    const double re_n_t_sq = A::sq(s.re_n_t);
    s.gz_x = index_gradient<A>(next[off_il], next[off_ih], sc.dx) / re_n_t_sq;
    s.gz_y = index_gradient<A>(next[off_jl], next[off_jh], sc.dy) / re_n_t_sq;
    s.c_magnetic = s.re_n_t / (sc.k0 * kImpedance);
    return s;
}

// Longitudinal wave number in a medium of wave number nk0 = k0 * Re n: (nk0, 0) at
// vertical incidence, otherwise nk0 * sqrt((1 - r, 0 - r*0)) with r = kxy_sq / nk0^2,
// the principal complex root. Its real part is exactly 0 for evanescent waves.
template <class A>
TARSOL_HD inline typename A::C longitudinal_wavenumber(double nk0, double kxy_sq,
                                                       bool is_vertical_incidence) {
    if (is_vertical_incidence) return A::make(nk0, 0.0);
    const double r = kxy_sq / A::sq(nk0);
    return A::scale(nk0, A::sqrt_cpx(A::make(1.0 - r, 0.0 - r * 0.0)));
}

// TE coefficient: Fresnel with an index change, one without.
template <class A>
TARSOL_HD inline typename A::C te_coefficient(const PixelSite<A>& px, const typename A::C& kz_i,
                                              const typename A::C& kz_t) {
    return px.is_index_change ? A::fresnel_tte(kz_i, kz_t) : A::make(1.0, 0.0);
}

// The amplitudes that one plane wave transmits into the pixel's cell of slice k+1.
template <class A>
struct Transmitted {
    typename A::C fx, fy, fz;
};

// Oblique incidence with an index change: TE/TM transmission with the
// index-gradient correction; fz not yet trimmed.
template <class A>
TARSOL_HD TARSOL_COLD Transmitted<A> transmit_oblique_index_change(const PlaneWave<A>& w,
                                                                   const PixelSite<A>& px,
                                                                   const typename A::C& kz_i,
                                                                   const typename A::C& kz_t) {
    using C = typename A::C;
    const C tte = te_coefficient<A>(px, kz_i, kz_t);
    const double fn = w.kxy_sq / px.fn_denominator;
    const double kxy = plane_wave_kxy<A>(w);
    const C ttm2 = A::fresnel_ttm2(px.n_i, px.n_t, kz_i, kz_t);
    const double n_x = -fn * px.dn_xi;
    const double n_y = -fn * px.dn_yi;
    const C t11 = A::diag_term(tte, w.ky2, ttm2, A::make(w.kx2, w.kx * n_x));
    const C t12 = A::sub(A::mul(ttm2, A::make(kxy, w.kx * n_y)), A::scale(kxy, tte));
    const C t21 = A::sub(A::mul(ttm2, A::make(kxy, w.ky * n_x)), A::scale(kxy, tte));
    const C t22 = A::diag_term(tte, w.kx2, ttm2, A::make(w.ky2, w.ky * n_y));
    Transmitted<A> t;
    t.fx = A::div_real_as_complex(A::add(A::mul(w.fx, t11), A::mul(w.fy, t12)), w.kxy_sq);
    t.fy = A::div_real_as_complex(A::add(A::mul(w.fx, t21), A::mul(w.fy, t22)), w.kxy_sq);
    t.fz = A::div(
        A::add(A::mul(t.fx, A::make(-w.kx, px.gz_x)), A::mul(t.fy, A::make(-w.ky, px.gz_y))), kz_t);
    return t;
}

// Internal reflection (propagating in slice k, evanescent in slice k+1,
// Re n_i > Re n_t); fz not yet trimmed. The x component takes fx in both products of
// its bracket; the z component takes fy with ky and fx with kx.
template <class A>
TARSOL_HD TARSOL_COLD Transmitted<A> transmit_internal_reflection(const PlaneWave<A>& w,
                                                                  const PixelSite<A>& px,
                                                                  const typename A::C& kz_i,
                                                                  const typename A::C& kz_t) {
    using C = typename A::C;
    const C tte = te_coefficient<A>(px, kz_i, kz_t);
    const C ttm = A::fresnel_ttm(px.n_i, px.n_t, kz_i, kz_t);
    const double nn = px.nk0_i * px.nk0_t;
    const double kxy = plane_wave_kxy<A>(w);
    const C fz_kxy = A::scale(w.kxy_sq, w.fz);
    const C bracket_x = A::sub(A::reflection_bracket(w.fx, w.fx, w.kx, w.ky, kz_i), fz_kxy);
    const C bracket_z = A::sub(A::reflection_bracket(w.fy, w.fx, w.kx, w.ky, kz_i), fz_kxy);
    Transmitted<A> t;
    t.fx = A::mul(A::div_real(A::mul(ttm, kz_t), kxy * nn), bracket_x);
    t.fy = A::mul(A::div_real(tte, kxy), A::sub(A::scale(w.ky, w.fx), A::scale(w.kx, w.fy)));
    t.fz = A::mul(A::div_real(ttm, nn), bracket_z);
    return t;
}

// The propagator exp(i * (kx*x + ky*y + kz_t*dz)), with the absorption of the
// transmitted cell added to the imaginary part of kz_t*dz.
template <class A>
TARSOL_HD TARSOL_HOT_INLINE typename A::C propagator(const PlaneWave<A>& w, const PixelSite<A>& px,
                                                     const typename A::C& kz_t,
                                                     const StepConstants& sc) {
    using C = typename A::C;
    const double phi_xy = A::phase_xy(w.kx, px.x, w.ky, px.y);
    C phi_z = A::scale(sc.dz, kz_t);
    if (px.is_absorbing) phi_z = A::make(A::re(phi_z), A::im(phi_z) + px.absorption);
    const C iphi = A::mul(A::make(0.0, 1.0), A::add_real(phi_xy, phi_z));
    return A::exp(iphi);
}

// One transmission step. kz_i is the longitudinal wave number of the plane wave in
// the pixel's cell of slice k; kz_t_changed is the one in the cell of slice k+1 and
// is read only when the real index changes (otherwise kz_t = kz_i). The increments
// go to acc: in case A the flux first, then the field; in case B the field only.
template <class A, class Acc>
TARSOL_HD TARSOL_HOT_INLINE void transmission_step(const PlaneWave<A>& w, const PixelSite<A>& px,
                                                   const typename A::C& kz_i,
                                                   const typename A::C& kz_t_changed,
                                                   const StepConstants& sc, Acc& acc) {
    using C = typename A::C;
    const bool is_evanescent_mode_i = A::re(kz_i) == 0.0;
    const C kz_t = px.is_index_change ? kz_t_changed : kz_i;
    const bool is_evanescent_mode_t =
        px.is_index_change ? A::re(kz_t) == 0.0 : is_evanescent_mode_i;

    Transmitted<A> t;
    if (!is_evanescent_mode_i && !is_evanescent_mode_t) {
        double sum_sq;
        if (w.is_vertical_incidence) {
            const C tte = te_coefficient<A>(px, kz_i, kz_t);
            t.fx = A::mul(tte, w.fx);
            t.fy = A::mul(tte, w.fy);
            t.fz = A::make(0.0, 0.0);
            A::trim(t.fz);
            sum_sq = flux_weight<A>(t.fx, t.fy, t.fz);
        } else if (!px.is_index_change) {
            t.fx = w.fx;
            t.fy = w.fy;
            if constexpr (defers_plane_wave_terms<A>()) {
                t.fz = w.fz;
                A::trim(t.fz);
                sum_sq = flux_weight<A>(w.fx, w.fy, t.fz);
            } else {
                t.fz = w.fz_trimmed;
                sum_sq = w.pass_sq;
            }
        } else {
            t = transmit_oblique_index_change<A>(w, px, kz_i, kz_t);
            A::trim(t.fz);
            sum_sq = flux_weight<A>(t.fx, t.fy, t.fz);
        }
        acc.add_flux(A::re(kz_t), sum_sq);
    } else if (sc.do_evanescent_modes) {
        if (!is_evanescent_mode_i && px.re_n_i > px.re_n_t && is_evanescent_mode_t) {
            t = transmit_internal_reflection<A>(w, px, kz_i, kz_t);
            A::trim(t.fz);
        } else if (is_evanescent_mode_i && !px.is_index_change) {
            t.fx = w.fx;
            t.fy = w.fy;
            t.fz = w.fz;
        } else {
            return;
        }
    } else {
        return;
    }

    const C e = propagator<A>(w, px, kz_t, sc);
    if (!sc.is_magnetic_field) {
        acc.add_field(A::mul(t.fx, e), A::mul(t.fy, e), A::mul(t.fz, e));
        return;
    }
    // Magnetic field c * (k x E) with k = (kx, ky, kz_t).
    const C ex = A::mul(t.fx, e);
    const C ey = A::mul(t.fy, e);
    const C ez = A::mul(e, t.fz);
    const double c = px.c_magnetic;
    acc.add_field(A::scale(c, A::sub(A::scale(w.ky, ez), A::mul(kz_t, ey))),
                  A::scale(c, A::sub(A::mul(kz_t, ex), A::scale(w.kx, ez))),
                  A::scale(c, A::sub(A::scale(w.kx, ey), A::scale(w.ky, ex))));
}

// The step with wave numbers of its own: kz_i from the incident cell, kz_t from the
// transmitted cell only when the real index changes.
template <class A, class Acc>
TARSOL_HD inline void transmission_step_at_pixel(const PlaneWave<A>& w, const PixelSite<A>& px,
                                                 const StepConstants& sc, Acc& acc) {
    const typename A::C kz_i =
        longitudinal_wavenumber<A>(px.nk0_i, w.kxy_sq, w.is_vertical_incidence);
    const typename A::C kz_t =
        px.is_index_change ? longitudinal_wavenumber<A>(px.nk0_t, w.kxy_sq, w.is_vertical_incidence)
                           : kz_i;
    transmission_step<A>(w, px, kz_i, kz_t, sc, acc);
}

}  // namespace vwpm
