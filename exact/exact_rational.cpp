// Integers from p-adic digits, and rational reconstruction.
#include "exact_rational.hpp"

#include <flint/fmpq.h>
#include <flint/fmpz.h>

namespace vorn::exact {

namespace {

// The leading 62 bits of x at the position `shift` (x >> shift, x < 2^(shift+62)).
uint64_t leading(mpz_srcptr x, mp_bitcnt_t shift) {
    const mp_size_t limb = static_cast<mp_size_t>(shift / 64);
    const unsigned bit = static_cast<unsigned>(shift % 64);
    const mp_size_t size = static_cast<mp_size_t>(mpz_size(x));
    u128 w = 0;
    if (limb < size) w = mpz_getlimbn(x, limb);
    if (limb + 1 < size) w |= static_cast<u128>(mpz_getlimbn(x, limb + 1)) << 64;
    return static_cast<uint64_t>(w >> bit);
}

// One batch of Lehmer's algorithm (Knuth's Algorithm L) on the leading 62
// bits of r0 >= r1: the 2 x 2 matrix of the quotients those bits determine
// for certain, applied to the remainders and cofactors at full precision.
// False when the leading bits settle no quotient.
bool lehmer_batch(mpz_ptr r0, mpz_ptr r1, mpz_ptr t0, mpz_ptr t1, mpz_ptr u, mpz_ptr v) {
    const std::size_t bits = mpz_sizeinbase(r0, 2);
    const mp_bitcnt_t shift = bits > 62 ? bits - 62 : 0;
    int64_t x = static_cast<int64_t>(leading(r0, shift)), y = static_cast<int64_t>(leading(r1, shift));
    int64_t a = 1, b = 0, c = 0, d = 1;
    for (;;) {
        if (y + c == 0 || y + d == 0) break;
        const int64_t q = (x + a) / (y + c);
        if (q != (x + b) / (y + d)) break;
        int64_t t = a - q * c;
        a = c, c = t;
        t = b - q * d;
        b = d, d = t;
        t = x - q * y;
        x = y, y = t;
    }
    if (b == 0) return false;
    // (r0, r1) <- (a r0 + b r1, c r0 + d r1), and the same for (t0, t1).
    auto apply = [&](mpz_ptr p0, mpz_ptr p1) {
        mpz_mul_si(u, p0, a);
        mpz_mul_si(v, p0, c);
        if (b >= 0)
            mpz_addmul_ui(u, p1, static_cast<unsigned long>(b));
        else
            mpz_submul_ui(u, p1, static_cast<unsigned long>(-b));
        if (d >= 0)
            mpz_addmul_ui(v, p1, static_cast<unsigned long>(d));
        else
            mpz_submul_ui(v, p1, static_cast<unsigned long>(-d));
        mpz_swap(p0, u);
        mpz_swap(p1, v);
    };
    apply(r0, r1);
    apply(t0, t1);
    return true;
}

}  // namespace

bool rational_reconstruct_lehmer(mpz_ptr n, mpz_ptr d, mpz_srcptr u, mpz_srcptr m, mpz_srcptr n_bound,
                                 mpz_srcptr d_bound) {
    // Invariant: r_i = t_i u (mod m). The remainders fall, the |t_i| grow.
    mpz_scoped r0, r1, t0, t1, q, w0, w1;
    mpz_set(r0, m);
    mpz_mod(r1, u, m);
    mpz_set_ui(t0, 0);
    mpz_set_ui(t1, 1);
    // A batch lowers r1 by at most 63 bits, so while r1 is 64 bits longer
    // than the bound no remainder of the batch can be the first within it.
    const std::size_t stop_bits = mpz_sizeinbase(n_bound, 2) + 64;
    while (mpz_sizeinbase(r1, 2) > stop_bits && mpz_sizeinbase(r0, 2) > 62) {
        if (lehmer_batch(r0, r1, t0, t1, w0, w1)) continue;
        mpz_fdiv_qr(q, r0, r0, r1);
        mpz_swap(r0, r1);
        mpz_submul(t0, q, t1);
        mpz_swap(t0, t1);
    }
    while (mpz_cmp(r1, n_bound) > 0) {
        mpz_fdiv_qr(q, r0, r0, r1);  // r0 <- r0 mod r1
        mpz_swap(r0, r1);
        mpz_submul(t0, q, t1);  // t0 <- t0 - q t1
        mpz_swap(t0, t1);
    }
    if (mpz_sgn(t1) == 0 || mpz_cmpabs(t1, d_bound) > 0) return false;
    if (mpz_sgn(t1) < 0) {
        mpz_neg(t1, t1);
        mpz_neg(r1, r1);
    }
    mpz_set(n, r1);
    mpz_set(d, t1);
    return true;
}

namespace {

// An fmpz that clears itself.
struct fmpz_scoped {
    fmpz_t v;
    fmpz_scoped() { fmpz_init(v); }
    ~fmpz_scoped() { fmpz_clear(v); }
    fmpz_scoped(const fmpz_scoped &) = delete;
    fmpz_scoped &operator=(const fmpz_scoped &) = delete;
};

}  // namespace

bool rational_reconstruct_half_gcd(mpz_ptr n, mpz_ptr d, mpz_srcptr u, mpz_srcptr m, mpz_srcptr n_bound,
                                   mpz_srcptr d_bound) {
    fmpz_scoped fu, fm, fn, fd;
    fmpq_t q;
    fmpq_init(q);
    fmpz_set_mpz(fu.v, u);
    fmpz_set_mpz(fm.v, m);
    fmpz_mod(fu.v, fu.v, fm.v);
    fmpz_set_mpz(fn.v, n_bound);
    fmpz_set_mpz(fd.v, d_bound);
    const bool found = fmpq_reconstruct_fmpz_2(q, fu.v, fm.v, fn.v, fd.v) != 0;
    if (found) {
        fmpz_get_mpz(n, fmpq_numref(q));
        fmpz_get_mpz(d, fmpq_denref(q));
    }
    fmpq_clear(q);
    return found;
}

bool rational_reconstruct(mpz_ptr n, mpz_ptr d, mpz_srcptr u, mpz_srcptr m, mpz_srcptr n_bound,
                          mpz_srcptr d_bound) {
    // The half-gcd wants 2 n_bound d_bound < m, which these sizes prove; it
    // overtakes Lehmer's batches near 4,000 bits and is 4.7 times as fast
    // at 290,000 (7.5 at 600,000), where Lehmer's quadratic cost shows.
    constexpr std::size_t half_gcd_bits = 4000;
    const std::size_t m_bits = mpz_sizeinbase(m, 2);
    if (m_bits >= half_gcd_bits && mpz_sgn(n_bound) > 0 && mpz_sgn(d_bound) > 0) {
        // By sizes where they decide it; otherwise by the product itself:
        // balanced bounds floor(sqrt(m / 2)) are within it, but for half of
        // the sizes of m one bit past what the sizes alone can tell.
        const std::size_t bits = mpz_sizeinbase(n_bound, 2) + mpz_sizeinbase(d_bound, 2);
        bool within = bits + 2 <= m_bits;
        if (!within && bits <= m_bits + 1) {
            mpz_scoped t;
            mpz_mul(t, n_bound, d_bound);
            mpz_mul_2exp(t, t, 1);
            within = mpz_cmp(t, m) < 0;
        }
        if (within) return rational_reconstruct_half_gcd(n, d, u, m, n_bound, d_bound);
    }
    return rational_reconstruct_lehmer(n, d, u, m, n_bound, d_bound);
}

bool digit_powers::init(uint64_t p, long count) {
    p_ = p;
    int levels = 1;
    while ((1L << levels) < count) ++levels;
    if (!pw_.init(static_cast<std::size_t>(levels) + 1)) return false;
    mpz_set_ui(pw_[0], static_cast<unsigned long>(p));
    for (int t = 1; t <= levels; ++t)
        mpz_mul(pw_[static_cast<std::size_t>(t)], pw_[static_cast<std::size_t>(t - 1)],
                pw_[static_cast<std::size_t>(t - 1)]);
    return true;
}

void digit_powers::to_mpz(mpz_ptr out, const int64_t *digit, std::size_t stride, long count, mpz_array &tmp) const {
    VORN_EXACT_CHECK_AT(modules::exact_rational, 168, "count > 0", count > 0);
    convert(out, digit, stride, count, 0, tmp);
}

void digit_powers::convert(mpz_ptr out, const int64_t *digit, std::size_t stride, long count, int depth,
                           mpz_array &tmp) const {
    if (count == 1) {
        mpz_set_si(out, digit[0]);
        return;
    }
    if (count == 2) {  // |d0 + d1 p| < 2^124
        mpz_set_i128(out,
                     static_cast<i128>(digit[0]) + static_cast<i128>(digit[stride]) * static_cast<i128>(p_));
        return;
    }
    // The low half is the largest power of two below count.
    long half = 1;
    int t = 0;
    while (2 * half < count) half *= 2, ++t;
    convert(out, digit, stride, half, depth + 1, tmp);
    mpz_ptr high = tmp[static_cast<std::size_t>(depth)];
    convert(high, digit + static_cast<std::size_t>(half) * stride, stride, count - half, depth + 1, tmp);
    mpz_addmul(out, high, pw_[static_cast<std::size_t>(t)]);
}

}  // namespace vorn::exact
