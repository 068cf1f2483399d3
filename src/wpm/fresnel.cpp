// Quantisation to multiples of 0.0001 and the trimmed Fresnel transmission
// coefficients of a plane interface.
#include <cmath>

#include "wpm/wpm.h"

namespace {

// floor(v / 0.0001) * 0.0001: a division, not a multiplication by 10000.
double trim_part(double v) {
    return std::floor(v / 0.0001) * 0.0001;
}

const cpx kOne(1.0, 0.0);
const cpx kTwo(2.0, 0.0);

// The TM denominator n_i^2 * kz_t + n_t^2 * kz_i.
cpx tm_denominator(const cpx& n_i, const cpx& n_t, const cpx& kz_i, const cpx& kz_t) {
    return (n_i * n_i) * kz_t + (n_t * n_t) * kz_i;
}

}  // namespace

void trim(cpx& c) {
    c = cpx(trim_part(c.real()), trim_part(c.imag()));
}

cpx fresnelTTE(const cpx& kz_i, const cpx& kz_t) {
    const cpx denom = kz_i + kz_t;
    cpx tte = (std::abs(denom) == 0.0) ? kOne : (kz_i / denom) * kTwo;
    trim(tte);
    return tte;
}

cpx fresnelTTM(const cpx& n_i, const cpx& n_t, const cpx& kz_i, const cpx& kz_t) {
    const cpx denom = tm_denominator(n_i, n_t, kz_i, kz_t);
    cpx ttm = (std::abs(denom) == 0.0) ? kOne : ((n_i * n_t) * (kz_i / denom)) * kTwo;
    trim(ttm);
    return ttm;
}

cpx fresnelTTM2(const cpx& n_i, const cpx& n_t, const cpx& kz_i, const cpx& kz_t) {
    const cpx denom = tm_denominator(n_i, n_t, kz_i, kz_t);
    cpx ttm = (std::abs(denom) == 0.0) ? kOne : ((n_i * n_i) * (kz_t / denom)) * kTwo;
    trim(ttm);
    return ttm;
}
