// The core's out-of-line parts: the check reporter, the modulus set-up,
// primes, and progress reports.
#include "exact_core.hpp"

#include <cmath>
#include <cstdio>

namespace vorn::exact {

void check_failed(const char *file, unsigned line, const char *expr) noexcept {
    std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", file, line, expr);
    std::fflush(stderr);
    std::abort();
}

modulus::modulus(uint64_t prime) : p(prime) {
    // Newton's iteration doubles the correct low bits of an inverse modulo
    // a power of two; p is its own inverse modulo 8.
    uint64_t inv = p;
    for (int i = 0; i < 5; ++i) inv *= 2 - p * inv;
    neg_pinv = -inv;
    u128 inv128 = p;
    for (int i = 0; i < 7; ++i) inv128 *= 2 - static_cast<u128>(p) * inv128;
    pinv128 = inv128;
    r1 = static_cast<uint64_t>((static_cast<u128>(1) << 64) % p);
    r2 = static_cast<uint64_t>(static_cast<u128>(r1) * r1 % p);
    r3 = static_cast<uint64_t>(static_cast<u128>(r2) * r1 % p);
}

uint64_t modulus::inverse(uint64_t x) const {
    // Extended Euclid on the stored form gives (xR)^-1 = x^-1 R^-1; one
    // product with R^3 brings it to x^-1 R.
    int64_t t0 = 0, t1 = 1;
    uint64_t r0 = p, rr = x;
    while (rr != 0) {
        uint64_t q = r0 / rr, r2v = r0 - q * rr;
        int64_t t2 = t0 - static_cast<int64_t>(q) * t1;
        r0 = rr;
        rr = r2v;
        t0 = t1;
        t1 = t2;
    }
    uint64_t plain = t0 < 0 ? static_cast<uint64_t>(t0 + static_cast<int64_t>(p)) : static_cast<uint64_t>(t0);
    return mul(plain, r3);
}

void mpz_set_i128(mpz_ptr z, i128 t) {
    bool neg = t < 0;
    u128 u = neg ? -static_cast<u128>(t) : static_cast<u128>(t);
    uint64_t hi = static_cast<uint64_t>(u >> 64), lo = static_cast<uint64_t>(u);
    if (hi == 0) {
        mpz_set_ui(z, static_cast<unsigned long>(lo));
    } else {
        mpz_set_ui(z, static_cast<unsigned long>(hi));
        mpz_mul_2exp(z, z, 64);
        mpz_add_ui(z, z, static_cast<unsigned long>(lo));
    }
    if (neg) mpz_neg(z, z);
}

bool report_progress(const vorn_exact_options &options, int stage, uint64_t prime, long steps,
                     double bound_bits, long done, long total) {
    if (!options.progress) return false;
    vorn_exact_progress pr;
    pr.done = done;
    pr.total = total;
    pr.stage = stage;
    pr.prime = prime;
    pr.steps = steps;
    pr.bits = stage == VORN_EXACT_STAGE_LIFT
                  ? static_cast<double>(steps) * std::log2(static_cast<double>(prime))
                  : 0.0;
    pr.bound_bits = bound_bits;
    return options.progress(options.progress_context, &pr) != 0;
}

}  // namespace vorn::exact
