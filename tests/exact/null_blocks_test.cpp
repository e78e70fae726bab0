// Null and empty blocks at the API: with no right-hand side (cols 0) the
// blocks may be null and the call still reports the rank; with some, each
// missing block is refused by its check; a null info is allowed everywhere.
// Also a determinant whose Hadamard bound is thousands of bits above it,
// where the unproven answer stops long before the bound.
#include <gmp.h>
#include <gtest/gtest.h>

#include <vector>

#include "child.hpp"
#include "mpq_table.hpp"
#include "vorn_exact.h"

namespace {

// A constant pointer to the shared helper, so calls keep its exact parameter types and can pass
// braced lists. Entries are given row by row: {"1", "2", "3", "-4"} is [[1, 2], [3, -4]].
auto *const matrix_of = vorn_test::mpq_matrix;

TEST(ExactNullBlocks, NoRightHandSideNeedsNoBlocks) {
    vorn_matrix *regular = matrix_of(2, 2, {"1", "2", "3", "-4"});
    vorn_matrix *tall = matrix_of(3, 2, {"1", "2", "3", "-4", "5", "6"});
    // A square and a tall matrix both go through the calls without columns. Their first two rows
    // have determinant 1 * -4 - 2 * 3 = -10, so the expected rank is 2 for each.
    for (vorn_matrix *m : {regular, tall}) {
        vorn_exact_info info;
        EXPECT_EQ(vorn_exact_solve(m, nullptr, 0, nullptr, nullptr, &info), VORN_EXACT_OK);
        EXPECT_EQ(info.rank, 2);
        EXPECT_EQ(vorn_exact_solve_common(m, nullptr, 0, nullptr, nullptr, nullptr, &info), VORN_EXACT_OK);
        EXPECT_EQ(info.rank, 2);
        EXPECT_EQ(vorn_exact_solve_common(m, nullptr, 0, nullptr, nullptr, nullptr, nullptr), VORN_EXACT_OK);
    }
    mpq_t b[2], x[2];
    mpz_t num[2], den[1];
    // GMP values must be initialised before a call can write to them, so the outputs x, num and
    // den are set up here like the input b.
    for (int k = 0; k < 2; ++k) mpq_init(b[k]), mpq_init(x[k]), mpz_init(num[k]);
    mpz_init(den[0]);
    mpq_set_si(b[0], 3, 1);
    mpq_set_si(b[1], -1, 1);
    // b[0] and num[0] decay to pointers to the first of two contiguous values, one per row of the
    // single column; den holds one common denominator for that column. Check by hand: 1 + 2 = 3
    // and 3 - 4 = -1, which is b.
    EXPECT_EQ(vorn_exact_solve_common(regular, b[0], 1, num[0], den[0], nullptr, nullptr), VORN_EXACT_OK);
    // x = (1, 1).
    EXPECT_EQ(mpz_cmp_si(num[0], 1), 0);
    EXPECT_EQ(mpz_cmp_si(num[1], 1), 0);
    EXPECT_EQ(mpz_cmp_si(den[0], 1), 0);
    EXPECT_EQ(vorn_exact_solve(regular, b[0], 1, x[0], nullptr, nullptr), VORN_EXACT_OK);
    EXPECT_EQ(mpq_cmp_si(x[0], 1, 1), 0);
    EXPECT_EQ(mpq_cmp_si(x[1], 1, 1), 0);
    for (int k = 0; k < 2; ++k) mpq_clear(b[k]), mpq_clear(x[k]), mpz_clear(num[k]);
    mpz_clear(den[0]);
    vorn_matrix_free(regular);
    vorn_matrix_free(tall);
}

// Each call breaks one condition and keeps its other arguments valid, so the check named in the
// strings is the one that has to fire. The strings repeat the source file and the condition, and
// must follow them if either changes.
TEST(ExactNullBlocksDeathTest, EachMissingBlockIsRefused) {
    vorn_matrix *a = matrix_of(2, 2, {"1", "2", "3", "-4"});
    vorn_matrix *doubles = vorn_matrix_double_alloc(2, 2);
    mpq_t b[2], x[2];
    mpz_t num[2], den[1];
    for (int k = 0; k < 2; ++k) mpq_init(b[k]), mpq_init(x[k]), mpz_init(num[k]);
    mpz_init(den[0]);
    EXPECT_CONTRACT_FAILURE("exact_solve.cpp", "cols == 0 || (b && x)",
                            vorn_exact_solve(a, b[0], 1, nullptr, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("exact_solve.cpp", "a",
                            vorn_exact_solve_common(nullptr, b[0], 1, num[0], den[0], nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("exact_solve.cpp", "a->vinfo == &vorn_mpq_value_info",
                            vorn_exact_solve_common(doubles, b[0], 1, num[0], den[0], nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("exact_solve.cpp", "cols >= 0",
                            vorn_exact_solve_common(a, b[0], -1, num[0], den[0], nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("exact_solve.cpp", "cols == 0 || (b && num && den)",
                            vorn_exact_solve_common(a, nullptr, 1, num[0], den[0], nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("exact_solve.cpp", "cols == 0 || (b && num && den)",
                            vorn_exact_solve_common(a, b[0], 1, nullptr, den[0], nullptr, nullptr));
    for (int k = 0; k < 2; ++k) mpq_clear(b[k]), mpq_clear(x[k]), mpz_clear(num[k]);
    mpz_clear(den[0]);
    vorn_matrix_free(a);
    vorn_matrix_free(doubles);
}

// [[2^1000, 2^1000 + 1], [2^1000 - 1, 2^1000]]: determinant 1, bound 2^2001.
TEST(ExactNullBlocks, UnprovenDeterminantStopsBelowItsBound) {
    mpz_t p;
    mpz_init(p);
    mpz_ui_pow_ui(p, 2, 1000);
    vorn_matrix *m = vorn_matrix_alloc(2, 2, &vorn_mpq_value_info);
    // Row-major offsets from P = 2^1000, giving determinant P * P - (P + 1)(P - 1) = 1.
    const long offsets[4] = {0, 1, -1, 0};
    for (int e = 0; e < 4; ++e) {
        mpq_t q;
        mpq_init(q);
        // Only the numerator is written: mpq_init leaves the denominator at 1, so the value is
        // already in lowest terms.
        mpz_set(mpq_numref(q), p);
        if (offsets[e] > 0) mpz_add_ui(mpq_numref(q), mpq_numref(q), 1);
        if (offsets[e] < 0) mpz_sub_ui(mpq_numref(q), mpq_numref(q), 1);
        // The matrix takes over the limbs of q, so q is not cleared here; vorn_matrix_free
        // releases them.
        vorn_matrix_set(m, e / 2, e % 2, q);
    }
    for (int certify = 0; certify < 2; ++certify) {
        vorn_exact_options o;
        vorn_exact_options_default(&o);
        o.certify = certify;
        mpq_t det;
        mpq_init(det);
        vorn_exact_info info;
        ASSERT_EQ(vorn_exact_determinant(m, det, &o, &info), VORN_EXACT_OK);
        EXPECT_EQ(mpq_cmp_si(det, 1, 1), 0) << "certify " << certify;
        if (certify) {
            EXPECT_EQ(info.certified, 1);
            // Integer division makes this 32 (32 * 62 = 1984), one less than the 33 primes needed
            // to cover 2001 bits, so the limit is slightly loose.
            EXPECT_GE(info.primes, 2001 / 62);
        } else {
            // Two unchanged primes are far below the 33 that the bound needs.
            EXPECT_LT(info.primes, 2001 / 62);
            // An unproven answer has to report a chance of error that is small but not zero.
            EXPECT_GT(info.error_probability, 0.0);
            EXPECT_LT(info.error_probability, 1e-12);
        }
        mpq_clear(det);
    }
    vorn_matrix_free(m);
    mpz_clear(p);
}

}  // namespace
