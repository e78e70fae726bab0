// Rational reconstruction, Lehmer's batches against the half-gcd's (and the
// dispatching call against the way it picks), on residues the input builds:
// a modulus p^k for the lifting's primes, a product of small primes sharing
// factors with the denominators, or arbitrary bytes; a residue of a fraction
// n / d of chosen sizes (within, at or just beyond the bounds) or arbitrary
// bytes, positive or negative; balanced or lopsided bounds. Where both ways
// find a fraction it must be the same one; every fraction found must meet
// n = d u (mod m) and the bounds; the half-gcd's must be in lowest terms,
// and a fraction only Lehmer's finds must not be (the half-gcd promises
// every fraction in lowest terms that exists).
#include <gmp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "exact_rational.hpp"

namespace {

using vorn::exact::mpz_scoped;

struct reader {
    const uint8_t *data;
    size_t size, at = 0;
    unsigned byte() { return at < size ? data[at++] : 0; }
    // An integer of `bits` bits from the input (repeated when it runs out).
    void integer(mpz_ptr out, unsigned bits) {
        mpz_set_ui(out, 0);
        for (unsigned b = 0; b < bits; b += 8) {
            mpz_mul_2exp(out, out, 8);
            mpz_add_ui(out, out, size ? data[(at++) % size] : 0);
        }
        mpz_fdiv_r_2exp(out, out, bits);
    }
};

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "reconstruction: %s\n", what);
    std::abort();
}

void check_fraction(mpz_srcptr n, mpz_srcptr d, mpz_srcptr u, mpz_srcptr m, mpz_srcptr nb, mpz_srcptr db,
                    const char *who) {
    mpz_scoped t;
    mpz_mul(t, d, u);
    mpz_sub(t, t, n);
    if (!mpz_divisible_p(t, m) || mpz_cmpabs(n, nb) > 0 || mpz_sgn(d) <= 0 || mpz_cmp(d, db) > 0) fail(who);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    reader in{data, size};
    mpz_scoped m, u, nb, db, n, d, g;
    // The modulus.
    switch (in.byte() % 3) {
        case 0: mpz_ui_pow_ui(m, 4611686018427387847UL, 1 + in.byte() % 40); break;  // the lifting's shape
        case 1: mpz_ui_pow_ui(m, 2, 1 + in.byte() % 200), mpz_mul_ui(m, m, 1 + in.byte() % 250); break;
        default: in.integer(m, 8 + 8 * (in.byte() % 64)); mpz_add_ui(m, m, 2); break;
    }
    // Bounds: balanced floor(sqrt(m / 2)), or one side smaller.
    mpz_fdiv_q_2exp(nb, m, 1);
    mpz_sqrt(nb, nb);
    mpz_set(db, nb);
    const unsigned lopsided = in.byte() % 4;
    if (lopsided == 1) mpz_fdiv_q_2exp(nb, nb, in.byte() % (mpz_sizeinbase(nb, 2) + 1));
    if (lopsided == 2) mpz_fdiv_q_2exp(db, db, in.byte() % (mpz_sizeinbase(db, 2) + 1));
    if (mpz_sgn(db) == 0) mpz_set_ui(db, 1);
    // The residue: of a fraction near the bounds, or arbitrary.
    if (in.byte() % 2) {
        const size_t bits = mpz_sizeinbase(db, 2) + 1;
        in.integer(n, static_cast<unsigned>(1 + in.byte() % bits));
        in.integer(d, static_cast<unsigned>(1 + in.byte() % bits));
        if (in.byte() % 4 == 0) mpz_set(n, nb), mpz_sub_ui(d, db, in.byte() % 3);
        if (mpz_sgn(d) <= 0) mpz_set_ui(d, 1);
        if (in.byte() % 2) mpz_neg(n, n);
        if (!mpz_invert(u, d, m)) return 0;
        mpz_mul(u, u, n);
        mpz_mod(u, u, m);
    } else {
        in.integer(u, static_cast<unsigned>(mpz_sizeinbase(m, 2)));
        mpz_mod(u, u, m);
    }
    if (in.byte() % 3 == 0) mpz_sub(u, u, m);  // the same residue, negative
    mpz_scoped n1, d1, n2, d2, n3, d3;
    const bool lehmer = vorn::exact::rational_reconstruct_lehmer(n1, d1, u, m, nb, db);
    // The half-gcd is for bounds that make the fraction unique.
    mpz_scoped prod;
    mpz_mul(prod, nb, db);
    mpz_mul_2exp(prod, prod, 1);
    const bool unique = mpz_cmp(prod, m) < 0;
    const bool half = unique && vorn::exact::rational_reconstruct_half_gcd(n2, d2, u, m, nb, db);
    const bool either = vorn::exact::rational_reconstruct(n3, d3, u, m, nb, db);
    if (lehmer) check_fraction(n1, d1, u, m, nb, db, "Lehmer's fraction breaks its contract");
    if (half) {
        check_fraction(n2, d2, u, m, nb, db, "the half-gcd's fraction breaks its contract");
        mpz_gcd(g, n2, d2);
        if (mpz_cmp_ui(g, 1) != 0) fail("the half-gcd's fraction is not in lowest terms");
    }
    if (either) check_fraction(n3, d3, u, m, nb, db, "the dispatched fraction breaks its contract");
    if (!unique) return 0;
    if (lehmer && half) {
        if (mpz_cmp(n1, n2) != 0 || mpz_cmp(d1, d2) != 0) fail("the two ways found different fractions");
    } else if (lehmer) {
        mpz_gcd(g, n1, d1);
        if (mpz_cmp_ui(g, 1) == 0) fail("a fraction in lowest terms the half-gcd missed");
    } else if (half) {
        fail("a fraction Lehmer's missed");
    }
    if (either != (half || lehmer)) fail("the dispatching call disagrees with the way it picks");
    if (either && half && (mpz_cmp(n3, n2) != 0 || mpz_cmp(d3, d2) != 0)) fail("the dispatching call found another fraction");
    return 0;
}
