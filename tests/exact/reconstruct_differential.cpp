// The rational reconstruction of Lehmer's batches against the half-gcd's,
// on random and adversarial residues: fractions at and just beyond the
// bounds, denominators that share a factor with the modulus, zero,
// negative residues and residues with no fraction within the bounds, for
// moduli from one word to 120,000 bits. Where both find a fraction it must
// be the same; every fraction found must meet n = d u (mod m) and the
// bounds; the half-gcd's must be in lowest terms, and where only Lehmer's
// finds one, it must not be.
#include <gmp.h>
#include <gtest/gtest.h>

#include <string>

#include "exact_rational.hpp"

namespace {

using vorn::exact::mpz_scoped;

constexpr unsigned long prime = 4611686018427387847UL;  // 2^62 - 57

struct randomness {
    gmp_randstate_t st;
    explicit randomness(unsigned long seed) {
        gmp_randinit_default(st);
        gmp_randseed_ui(st, seed);
    }
    ~randomness() { gmp_randclear(st); }
    randomness(const randomness &) = delete;
    randomness &operator=(const randomness &) = delete;
};

// A found fraction's contract: n = d u (mod m), |n| <= N, 0 < d <= D.
void expect_fraction(mpz_srcptr n, mpz_srcptr d, mpz_srcptr u, mpz_srcptr m, mpz_srcptr nb, mpz_srcptr db,
                     const std::string &what) {
    mpz_scoped t;
    mpz_mul(t, d, u);
    mpz_sub(t, t, n);
    EXPECT_TRUE(mpz_divisible_p(t, m)) << what;
    EXPECT_LE(mpz_cmpabs(n, nb), 0) << what;
    EXPECT_GT(mpz_sgn(d), 0) << what;
    EXPECT_LE(mpz_cmp(d, db), 0) << what;
}

// Both ways on one residue, compared; the dispatching one agrees with the
// way it picks. Returns whether a fraction was found.
bool compare(mpz_srcptr u, mpz_srcptr m, mpz_srcptr nb, mpz_srcptr db, const std::string &what) {
    mpz_scoped n1, d1, n2, d2, n3, d3, g;
    const bool lehmer = vorn::exact::rational_reconstruct_lehmer(n1, d1, u, m, nb, db);
    const bool half = vorn::exact::rational_reconstruct_half_gcd(n2, d2, u, m, nb, db);
    const bool either = vorn::exact::rational_reconstruct(n3, d3, u, m, nb, db);
    if (lehmer) expect_fraction(n1, d1, u, m, nb, db, what + " (Lehmer)");
    if (half) {
        expect_fraction(n2, d2, u, m, nb, db, what + " (half-gcd)");
        mpz_gcd(g, n2, d2);
        EXPECT_EQ(mpz_cmp_ui(g, 1), 0) << what << ": half-gcd's fraction not in lowest terms";
    }
    if (lehmer && half) {
        EXPECT_EQ(mpz_cmp(n1, n2), 0) << what;
        EXPECT_EQ(mpz_cmp(d1, d2), 0) << what;
    } else if (lehmer) {
        mpz_gcd(g, n1, d1);
        EXPECT_NE(mpz_cmp_ui(g, 1), 0) << what << ": a fraction in lowest terms the half-gcd missed";
    } else {
        EXPECT_FALSE(half) << what << ": a fraction Lehmer's missed";
    }
    EXPECT_EQ(either, half || lehmer) << what;
    if (either && half) {
        EXPECT_EQ(mpz_cmp(n3, n2), 0) << what;
    }
    return half;
}

// Balanced bounds floor(sqrt(m / 2)), with which fractions are unique.
void balanced(mpz_ptr bound, mpz_srcptr m) {
    mpz_fdiv_q_2exp(bound, m, 1);
    mpz_sqrt(bound, bound);
}

// u = n / d (mod m), false when d has no inverse.
bool residue(mpz_ptr u, mpz_srcptr n, mpz_srcptr d, mpz_srcptr m) {
    if (!mpz_invert(u, d, m)) return false;
    mpz_mul(u, u, n);
    mpz_mod(u, u, m);
    return true;
}

class ReconstructDifferential : public ::testing::TestWithParam<unsigned long> {};

// Fractions of every size up to the bounds, and at them: each is found by
// both ways, as it was made (in lowest terms).
TEST_P(ReconstructDifferential, FractionsWithinAndAtTheBounds) {
    const unsigned long digits = GetParam();
    randomness r(digits);
    mpz_scoped m, bound, n, d, u, g, what_n;
    mpz_ui_pow_ui(m, prime, digits);
    balanced(bound, m);
    const std::size_t bits = mpz_sizeinbase(bound, 2);
    for (int trial = 0; trial < 12; ++trial) {
        const std::string what = std::to_string(digits) + " digits, trial " + std::to_string(trial);
        // Sizes from a few bits to the bound's; the last two exactly at it.
        const std::size_t nbits = 1 + bits * static_cast<std::size_t>(trial) / 10;
        if (trial < 10) {
            mpz_urandomb(n, r.st, nbits < bits ? nbits : bits - 1);
            mpz_urandomb(d, r.st, bits - 1);
        } else {
            mpz_set(n, bound);
            mpz_sub_ui(d, bound, static_cast<unsigned long>(trial - 9));
        }
        if (trial % 2) mpz_neg(n, n);
        if (mpz_sgn(d) == 0) mpz_set_ui(d, 1);
        mpz_gcd(g, n, d);
        if (mpz_cmp_ui(g, 1) != 0) mpz_add_ui(d, d, 1);
        mpz_gcd(g, n, d);
        if (mpz_cmp_ui(g, 1) != 0 || mpz_cmp(d, bound) > 0 || !residue(u, n, d, m)) continue;
        mpz_scoped n2, d2;
        ASSERT_TRUE(compare(u, m, bound, bound, what)) << what;
        ASSERT_TRUE(vorn::exact::rational_reconstruct(n2, d2, u, m, bound, bound));
        EXPECT_EQ(mpz_cmp(n2, n), 0) << what;
        EXPECT_EQ(mpz_cmp(d2, d), 0) << what;
    }
}

// Random residues, most of which have no fraction within balanced or
// small bounds; zero, m, and negative residues.
TEST_P(ReconstructDifferential, RandomZeroNegativeAndUnsolvable) {
    const unsigned long digits = GetParam();
    randomness r(digits + 1000);
    mpz_scoped m, bound, small, u, n, d;
    mpz_ui_pow_ui(m, prime, digits);
    balanced(bound, m);
    mpz_fdiv_q_2exp(small, bound, mpz_sizeinbase(bound, 2) / 3);
    for (int trial = 0; trial < 8; ++trial) {
        mpz_urandomm(u, r.st, m);
        if (trial % 2) mpz_sub(u, u, m);  // the same residue, negative
        compare(u, m, bound, bound, "random " + std::to_string(trial));
        compare(u, m, small, bound, "small numerators " + std::to_string(trial));
        compare(u, m, bound, small, "small denominators " + std::to_string(trial));
    }
    mpz_set_ui(u, 0);
    ASSERT_TRUE(compare(u, m, bound, bound, "zero"));
    ASSERT_TRUE(vorn::exact::rational_reconstruct(n, d, u, m, bound, bound));
    EXPECT_EQ(mpz_sgn(n), 0);
    EXPECT_EQ(mpz_cmp_ui(d, 1), 0);
    ASSERT_TRUE(compare(m, m, bound, bound, "m itself"));
    mpz_set_si(u, -7);
    ASSERT_TRUE(compare(u, m, bound, bound, "-7"));
    ASSERT_TRUE(vorn::exact::rational_reconstruct(n, d, u, m, bound, bound));
    EXPECT_EQ(mpz_cmp_si(n, -7), 0);
    EXPECT_EQ(mpz_cmp_ui(d, 1), 0);
}

// Just beyond the bounds: n / d with |n| = N + 1 is not found within N,
// and whatever is found instead meets the contract.
TEST_P(ReconstructDifferential, JustBeyondTheBounds) {
    const unsigned long digits = GetParam();
    mpz_scoped m, bound, n, d, u;
    mpz_ui_pow_ui(m, prime, digits);
    balanced(bound, m);
    mpz_add_ui(n, bound, 1);
    mpz_set_ui(d, 3);
    if (!residue(u, n, d, m)) GTEST_SKIP();
    mpz_scoped n2, d2;
    if (vorn::exact::rational_reconstruct(n2, d2, u, m, bound, bound)) {
        EXPECT_NE(mpz_cmp(n2, n), 0);
    }
    compare(u, m, bound, bound, "numerator N + 1");
    mpz_set_ui(n, 5);
    mpz_add_ui(d, bound, 2);
    if (residue(u, n, d, m)) compare(u, m, bound, bound, "denominator D + 2");
}

// A modulus 2^a 3^b (not a prime power of the lifting) and denominators
// divisible by 2 or 3: such a fraction has no residue, but the residue of
// n / (d / g) times g's powers does, and Lehmer's may return a fraction
// sharing a factor with m there.
TEST_P(ReconstructDifferential, DenominatorsSharingFactorsWithTheModulus) {
    const unsigned long digits = GetParam();
    randomness r(digits + 2000);
    mpz_scoped m, t, bound, u, n;
    mpz_ui_pow_ui(m, 2, 31 * digits);
    mpz_ui_pow_ui(t, 3, 19 * digits);
    mpz_mul(m, m, t);
    balanced(bound, m);
    for (int trial = 0; trial < 8; ++trial) {
        mpz_urandomb(n, r.st, mpz_sizeinbase(bound, 2) / 2);
        mpz_urandomm(u, r.st, m);
        // u = n * 6^s times a random unit: d u = n 6^s, d shares 6 with m.
        mpz_ui_pow_ui(t, 6, static_cast<unsigned long>(trial + 1));
        mpz_mul(u, n, t);
        mpz_mod(u, u, m);
        compare(u, m, bound, bound, "6^" + std::to_string(trial + 1) + " n");
        mpz_mul_ui(u, u, 12345);
        mpz_mod(u, u, m);
        compare(u, m, bound, bound, "12345 6^" + std::to_string(trial + 1) + " n");
    }
}

// One word, the sizes where Lehmer's batches serve, where the two meet,
// and where the half-gcd serves (up to 120,000 bits).
INSTANTIATE_TEST_SUITE_P(Sizes, ReconstructDifferential, ::testing::Values(1UL, 3UL, 20UL, 66UL, 200UL, 2000UL));

}  // namespace
