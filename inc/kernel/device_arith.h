// Device arithmetic of the transmission step: the complex number double2 with
// the GPU kernel's own forms of every operation, written out so that the nvcc
// build and the stand-in build round the same operations in the same order.
//
// Where these forms differ from the host arithmetic:
//   - modulus and quotient are the scaled formulas of the CUDA complex header;
//   - the complex square root is the kernel's own, from the modulus;
//   - squares and fourth powers go through pow();
//   - trim floors the quotient v / 0.0001 after rounding it to single precision;
//   - the imaginary part of every complex product, kx*x + ky*y, the flux update,
//     the diagonal terms of the transmission matrix and the brackets of internal
//     reflection are fused multiply-adds (fma), rounded once.
// The kernel sources are compiled without any other contraction (nvcc
// --fmad=false; the host compiler -ffp-contract=off, as for every source).
#pragma once

#include <math.h>

#include "kernel/gpu_platform.h"
#include "wpm/host_device.h"

struct DeviceArith {
    using C = double2;

    // Every kernel thread forms each plane wave anew: the terms that only some
    // cases of the step read are formed by the step where it needs them.
    static constexpr bool kDeferPlaneWaveTerms = true;

    // Largest finite double: beyond it the modulus falls back to a plain sum.
    static constexpr double kLargest = 1.7976931348623157e308;

    static TARSOL_HD C make(double re, double im) { return C{re, im}; }
    static TARSOL_HD double re(const C& z) { return z.x; }
    static TARSOL_HD double im(const C& z) { return z.y; }

    static TARSOL_HD C add(const C& a, const C& b) { return make(a.x + b.x, a.y + b.y); }
    static TARSOL_HD C sub(const C& a, const C& b) { return make(a.x - b.x, a.y - b.y); }
    static TARSOL_HD C mul(const C& a, const C& b) {
        return make(a.x * b.x - a.y * b.y, fma(a.x, b.y, a.y * b.x));
    }
    // z / w, scaled by 1 / (|Re w| + |Im w|) against overflow.
    static TARSOL_HD C div(const C& z, const C& w) {
        const double s = fabs(w.x) + fabs(w.y);
        const double t = 1.0 / s;
        const double zr = z.x * t;
        const double zi = z.y * t;
        const double wr = w.x * t;
        const double wi = w.y * t;
        const double u = 1.0 / (wr * wr + wi * wi);
        return make((zr * wr + zi * wi) * u, (zi * wr - zr * wi) * u);
    }
    // Real times complex: both parts scaled.
    static TARSOL_HD C scale(double s, const C& z) { return make(s * z.x, s * z.y); }
    // Complex over real: both parts divided.
    static TARSOL_HD C div_real(const C& z, double d) { return make(z.x / d, z.y / d); }
    // The divisions of the transmission matrix rows by kxy_sq, taken as (d, 0).
    static TARSOL_HD C div_real_as_complex(const C& z, double d) { return div(z, make(d, 0.0)); }
    // Real plus complex: added to the real part.
    static TARSOL_HD C add_real(double a, const C& z) { return make(a + z.x, z.y); }

    // |z| = a * sqrt(1 + (b/a)^2) with a, b the larger and smaller of |Re z|, |Im z|.
    static TARSOL_HD double abs(const C& z) {
        const double re_abs = fabs(z.x);
        const double im_abs = fabs(z.y);
        const double a = re_abs > im_abs ? re_abs : im_abs;
        const double b = re_abs > im_abs ? im_abs : re_abs;
        const double q = b / a;
        double m = a * sqrt(1.0 + q * q);
        if (a == 0.0 || a > kLargest || b > kLargest) m = a + b;
        return m;
    }
    static TARSOL_HD double sq(double x) { return pow(x, 2.0); }
    static TARSOL_HD double pow4(double x) { return pow(x, 4.0); }
    static TARSOL_HD double sqrt_real(double x) { return sqrt(x); }
    // Principal root from the modulus m: (sqrt((Re w/m + 1) m / 2), +-sqrt((1 - Re w/m) m / 2)),
    // the imaginary part negative when the sign bit of Im w is set; sqrt(0) = 0.
    static TARSOL_HD C sqrt_cpx(const C& w) {
        if (w.x == 0.0 && w.y == 0.0) return make(0.0, 0.0);
        if (w.y == 0.0 && fabs(w.x) <= 0.5 * kLargest) {
            // On the real axis m = |Re w| and Re w/m = +-1 exactly, and every
            // product above is exact: the formula reduces to one root.
            const double root = sqrt(fabs(w.x));
            return w.x > 0.0 ? make(root, copysign(0.0, w.y)) : make(0.0, copysign(root, w.y));
        }
        const double m = abs(w);
        const double c = w.x / m;
        const double root_re = sqrt((c + 1.0) * m * 0.5);
        double root_im = sqrt((1.0 - c) * m * 0.5);
        if (signbit(w.y)) root_im = -root_im;
        return make(root_re, root_im);
    }
    static TARSOL_HD C cis(double theta) { return make(cos(theta), sin(theta)); }
    // exp(z) = exp(Re z) * (cos Im z, sin Im z).
    static TARSOL_HD C exp(const C& z) {
        const double magnitude = z.x == 0.0 ? 1.0 : ::exp(z.x);
        return make(magnitude * cos(z.y), magnitude * sin(z.y));
    }

    // One part quantised down to a multiple of 0.0001, floored in single precision.
    static TARSOL_HD double trim_part(double v) {
        const float quotient = static_cast<float>(v / 0.0001);
        return static_cast<double>(floorf(quotient)) * 0.0001;
    }
    static TARSOL_HD void trim(C& z) {
        z.x = trim_part(z.x);
        z.y = trim_part(z.y);
    }

    // The TE and TM coefficients as plain quotients over their denominators
    // kz_i + kz_t and tm_denominator: no zero test, no trim.
    static TARSOL_HD C tte_quotient(const C& kz_i, const C& denom) {
        return div(scale(2.0, kz_i), denom);
    }
    static TARSOL_HD C ttm_quotient(const C& n_i, const C& n_t, const C& kz_i, const C& denom) {
        return div(mul(mul(n_i, scale(2.0, n_t)), kz_i), denom);
    }
    // n_t^2 * kz_i + n_i^2 * kz_t with the squares as complex products.
    static TARSOL_HD C tm_denominator(const C& n_i, const C& n_t, const C& kz_i, const C& kz_t) {
        return add(mul(mul(n_t, n_t), kz_i), mul(mul(n_i, n_i), kz_t));
    }

    // Fresnel coefficients, each (1, 0) when the modulus of its denominator is
    // exactly zero, then trimmed.
    static TARSOL_HD C fresnel_tte(const C& kz_i, const C& kz_t) {
        const C denom = add(kz_i, kz_t);
        C t = abs(denom) == 0.0 ? make(1.0, 0.0) : tte_quotient(kz_i, denom);
        trim(t);
        return t;
    }
    static TARSOL_HD C fresnel_ttm(const C& n_i, const C& n_t, const C& kz_i, const C& kz_t) {
        const C denom = tm_denominator(n_i, n_t, kz_i, kz_t);
        C t = abs(denom) == 0.0 ? make(1.0, 0.0) : ttm_quotient(n_i, n_t, kz_i, denom);
        trim(t);
        return t;
    }
    static TARSOL_HD C fresnel_ttm2(const C& n_i, const C& n_t, const C& kz_i, const C& kz_t) {
        const C denom = tm_denominator(n_i, n_t, kz_i, kz_t);
        C t = abs(denom) == 0.0 ? make(1.0, 0.0) : div(mul(mul(n_i, scale(2.0, n_i)), kz_t), denom);
        trim(t);
        return t;
    }

    // kx*x + ky*y, fused.
    static TARSOL_HD double phase_xy(double kx, double x, double ky, double y) {
        return fma(kx, x, ky * y);
    }
    // F + Re kz_t * (|fx_t|^2 + |fy_t|^2 + |fz_t|^2), fused.
    static TARSOL_HD double flux_update(double f, double re_kz_t, double sum_sq) {
        return fma(re_kz_t, sum_sq, f);
    }
    // tte * k_sq + ttm2 * m, the real product fused into the sum.
    static TARSOL_HD C diag_term(const C& tte, double k_sq, const C& ttm2, const C& m) {
        const C rest = mul(ttm2, m);
        return make(fma(k_sq, tte.x, rest.x), fma(k_sq, tte.y, rest.y));
    }
    // kx * (f_kx * kz_i) + ky * (f_ky * kz_i), fused.
    static TARSOL_HD C reflection_bracket(const C& f_ky, const C& f_kx, double kx, double ky,
                                          const C& kz_i) {
        const C a = mul(f_kx, kz_i);
        const C b = mul(f_ky, kz_i);
        return make(fma(kx, a.x, ky * b.x), fma(kx, a.y, ky * b.y));
    }
};
