// Host arithmetic of the transmission step: std::complex<double> with the host
// library's functions, in the order of operations that the CPU propagation uses.
#pragma once

#include <math.h>

#include <cfloat>
#include <cmath>
#include <complex>

#include "wpm/wpm.h"

struct CpuArith {
    using C = cpx;

    static C make(double re, double im) { return C(re, im); }
    static double re(const C& z) { return z.real(); }
    static double im(const C& z) { return z.imag(); }

    static C add(const C& a, const C& b) { return a + b; }
    static C sub(const C& a, const C& b) { return a - b; }
    static C mul(const C& a, const C& b) { return a * b; }
    static C div(const C& a, const C& b) { return a / b; }
    // Real times complex: both parts scaled.
    static C scale(double s, const C& z) { return s * z; }
    // Complex over real: both parts divided.
    static C div_real(const C& z, double d) { return z / d; }
    // The divisions of the transmission matrix rows by kxy_sq: both parts divided.
    static C div_real_as_complex(const C& z, double d) { return z / d; }
    // Real plus complex: added to the real part.
    static C add_real(double a, const C& z) { return a + z; }

    static double abs(const C& z) { return std::abs(z); }
    static double sq(double x) { return x * x; }
    static double pow4(double x) { return std::pow(x, 4.0); }
    static double sqrt_real(double x) { return std::sqrt(x); }
    static C sqrt_cpx(const C& z) { return std::sqrt(z); }
    static C cis(double theta) { return C(std::cos(theta), std::sin(theta)); }

    // Complex exponential, equal bit for bit to std::exp: for a real part of zero
    // exp(0) is exactly 1, so the result is (cos y, sin y) from one sincos call,
    // as the library forms it for imaginary parts above DBL_MIN.
    static C exp(const C& z) {
        const double y = z.imag();
        if (z.real() == 0.0 && std::fabs(y) > DBL_MIN && std::fabs(y) <= DBL_MAX) {
            double s;
            double c;
            ::sincos(y, &s, &c);
            return C(c, s);
        }
        return std::exp(z);
    }

    static void trim(C& z) { ::trim(z); }
    static C fresnel_tte(const C& kz_i, const C& kz_t) { return fresnelTTE(kz_i, kz_t); }
    static C fresnel_ttm(const C& n_i, const C& n_t, const C& kz_i, const C& kz_t) {
        return fresnelTTM(n_i, n_t, kz_i, kz_t);
    }
    static C fresnel_ttm2(const C& n_i, const C& n_t, const C& kz_i, const C& kz_t) {
        return fresnelTTM2(n_i, n_t, kz_i, kz_t);
    }

    // kx*x + ky*y.
    static double phase_xy(double kx, double x, double ky, double y) { return kx * x + ky * y; }
    // F + eflux with eflux = (|fx_t|^2 + |fy_t|^2 + |fz_t|^2) * Re kz_t.
    static double flux_update(double f, double re_kz_t, double sum_sq) {
        return f + sum_sq * re_kz_t;
    }
    // tte * k_sq + ttm2 * m: the diagonal terms t11 and t22.
    static C diag_term(const C& tte, double k_sq, const C& ttm2, const C& m) {
        return tte * k_sq + ttm2 * m;
    }
    // f_ky * (ky * kz_i) + f_kx * (kx * kz_i): the brackets of internal reflection.
    static C reflection_bracket(const C& f_ky, const C& f_kx, double kx, double ky, const C& kz_i) {
        return f_ky * (ky * kz_i) + f_kx * (kx * kz_i);
    }
};
