// Edge shapes and values: empty matrices and blocks, zero right-hand sides,
// determinants far below their Hadamard bound, and rank-deficient or
// inconsistent systems whose dependent rows are above 64 bits, each with
// the answer known in closed form.
#include <gmp.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mpq_table.hpp"
#include "vorn_exact.h"

namespace {

// Called with rows, columns and row-major decimal texts; each test frees the matrix it gets back
// with vorn_matrix_free.
auto *const matrix_of = vorn_test::mpq_matrix;

// Parses `text` as a decimal integer or fraction and compares exactly, with no tolerance.
bool equals(mpq_srcptr q, const char *text) {
    mpq_t want;
    mpq_init(want);
    mpq_set_str(want, text, 10);
    // mpq_set_str does not reduce, and mpq_equal compares numerator and denominator separately, so
    // an unreduced text such as "2/4" would not match 1/2 without this.
    mpq_canonicalize(want);
    const bool same = mpq_equal(q, want) != 0;
    mpq_clear(want);
    return same;
}

// The determinant, with or without certify, is `want`.
bool determinant_is(const vorn_matrix *m, int certify, const char *want, vorn_exact_info &info) {
    vorn_exact_options o;
    vorn_exact_options_default(&o);
    o.certify = certify;
    mpq_t det;
    mpq_init(det);
    // The && keeps `det` from being compared unless the call returned OK; the result is kept in
    // `same` so that `det` is cleared on either path.
    const bool same = vorn_exact_determinant(m, det, &o, &info) == VORN_EXACT_OK && equals(det, want);
    mpq_clear(det);
    return same;
}

// Owns contiguous mpq values, so that data() can be handed to the solver as a plain array.
// Parentheses give a length, as in b(6); braces give the values, as in b{"3", "9/2"}.
struct qvec {
    std::vector<__mpq_struct> v;
    // At least one element is kept, so data() points at an initialized value even for length 0.
    // mpq_init sets each to 0/1, so a fresh qvec is also a zero right-hand side.
    explicit qvec(std::size_t n) : v(n ? n : 1) {
        for (auto &q : v) mpq_init(&q);
    }
    qvec(std::initializer_list<const char *> values) : v(values.size()) {
        std::size_t k = 0;
        // The commas fix the order: initialize, parse, reduce, and only then step k.
        for (const char *t : values) mpq_init(&v[k]), mpq_set_str(&v[k], t, 10), mpq_canonicalize(&v[k]), ++k;
    }
    ~qvec() {
        for (auto &q : v) mpq_clear(&q);
    }
    mpq_ptr data() { return v.data(); }
};

// The determinant of a 0 x 0 matrix is the empty product, 1. The second loop adds shapes with one
// side zero and a 2 x 3 matrix with no element set, all of rank 0.
TEST(ExactEdgeShapes, EmptyMatricesHaveDeterminantOneAndRankZero) {
    vorn_matrix *m = vorn_matrix_alloc(0, 0, &vorn_mpq_value_info);
    for (int certify = 0; certify < 2; ++certify) {
        vorn_exact_info info;
        EXPECT_TRUE(determinant_is(m, certify, "1", info));
        EXPECT_EQ(info.rank, 0);
        EXPECT_EQ(info.certified, 1);
    }
    vorn_matrix_free(m);
    for (auto [rows, cols] : {std::pair{0, 0}, std::pair{0, 4}, std::pair{3, 0}, std::pair{2, 3}}) {
        vorn_matrix *z = vorn_matrix_alloc(rows, cols, &vorn_mpq_value_info);
        for (int certify = 0; certify < 2; ++certify) {
            vorn_exact_options o;
            vorn_exact_options_default(&o);
            o.certify = certify;
            // No rank is -1, so a call that returned OK without writing r would fail the check
            // below.
            int r = -1;
            vorn_exact_info info;
            ASSERT_EQ(vorn_exact_rank(z, &r, &o, &info), VORN_EXACT_OK) << rows << "x" << cols;
            EXPECT_EQ(r, 0) << rows << "x" << cols;
        }
        vorn_matrix_free(z);
    }
}

TEST(ExactEdgeShapes, ZeroRightHandSidesGiveTheZeroSolution) {
    // The determinant is 2^65 - 209/3, not zero, so the zero vector is the only solution for each
    // right-hand side.
    vorn_matrix *m = matrix_of(3, 3, {"2", "1", "0", "36893488147419103233", "1/3", "5", "0", "7", "-1"});
    qvec b(6), x(6);
    // Filled with 9 so that the zeros checked below must have been written by the solver.
    for (auto &q : x.v) mpq_set_si(&q, 9, 1);
    vorn_exact_info info;
    ASSERT_EQ(vorn_exact_solve(m, b.data(), 2, x.data(), nullptr, &info), VORN_EXACT_OK);
    for (auto &q : x.v) EXPECT_EQ(mpq_sgn(&q), 0);
    // Two right-hand sides of three unknowns: six numerators but one common denominator per side,
    // which must come out as 1 for a zero solution.
    std::vector<__mpz_struct> num(6), den(2);
    for (auto &z : num) mpz_init_set_si(&z, 9);
    for (auto &z : den) mpz_init_set_si(&z, 9);
    ASSERT_EQ(vorn_exact_solve_common(m, b.data(), 2, num.data(), den.data(), nullptr, nullptr), VORN_EXACT_OK);
    for (auto &z : num) {
        EXPECT_EQ(mpz_sgn(&z), 0);
        mpz_clear(&z);
    }
    for (auto &z : den) {
        EXPECT_EQ(mpz_cmp_ui(&z, 1), 0);
        mpz_clear(&z);
    }
    vorn_matrix_free(m);
}

// [[2^100, 2^100 + 1], [2^100 - 1, 2^100]] has determinant 1: scaled rows
// scale it, and neither the solution's denominator nor the first prime
// settles it alone.
TEST(ExactEdgeShapes, DeterminantsFarBelowTheirHadamardBound) {
    // Both rows have length near 2^100.5, so the Hadamard bound is about 2^201 while the first
    // determinant is 2^200 - (2^200 - 1) = 1. The second case multiplies that 1 by 1/3 and by
    // -2^64.
    struct row_case {
        const char *name;
        std::vector<const char *> entries;
        const char *det;
    } cases[] = {
        {"unimodular",
         {"1267650600228229401496703205376", "1267650600228229401496703205377", "1267650600228229401496703205375",
          "1267650600228229401496703205376"},
         "1"},
        {"a row scaled by 1/3 and one by -2^64",
         {"1267650600228229401496703205376/3", "1267650600228229401496703205377/3",
          "-23384026197294446691258957323442081570421211136000", "-23384026197294446691258957323460528314494920687616"},
         "-18446744073709551616/3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vorn_matrix *m = matrix_of(2, 2, c.entries);
        for (int certify = 0; certify < 2; ++certify) {
            vorn_exact_info info;
            EXPECT_TRUE(determinant_is(m, certify, c.det, info)) << "certify " << certify;
            EXPECT_GE(info.primes, 2);
            // An answer that is not certified must admit a chance of error, above zero but tiny.
            if (!info.certified) {
                EXPECT_GT(info.error_probability, 0.0);
                EXPECT_LT(info.error_probability, 1e-12);
            }
        }
        vorn_matrix_free(m);
    }
}

// Rows above 64 bits that depend on the others: the rank, a consistent
// system solved with its free variables zero, and an inconsistent one.
TEST(ExactEdgeShapes, DependentRowsAboveSixtyFourBits) {
    // Row 2 = 2^70 row 0 - row 1; column 3 = column 0 + column 1.
    vorn_matrix *m = matrix_of(4, 4,
                               {"1", "2", "0", "3",                                      //
                                "5", "-1", "1/2", "4",                                   //
                                "1180591620717411303419", "2361183241434822606849",    //
                                "-1/2", "3541774862152233910268",                       //
                                "0", "7", "1", "7"});
    // Rows 0, 1 and 3 are independent: their minor on columns 0 to 2 is -29/2. The rank is
    // therefore exactly 3 and the determinant zero, with or without certify.
    for (int certify = 0; certify < 2; ++certify) {
        vorn_exact_options o;
        vorn_exact_options_default(&o);
        o.certify = certify;
        int r = -1;
        ASSERT_EQ(vorn_exact_rank(m, &r, &o, nullptr), VORN_EXACT_OK);
        EXPECT_EQ(r, 3) << "certify " << certify;
        mpq_t det;
        mpq_init(det);
        ASSERT_EQ(vorn_exact_determinant(m, det, &o, nullptr), VORN_EXACT_OK);
        EXPECT_EQ(mpq_sgn(det), 0) << "certify " << certify;
        mpq_clear(det);
    }
    // b = A (1, 1, 1, 0): consistent; then its big row changed by one.
    qvec b{"3", "9/2", "7083549724304467820535/2", "8"};
    qvec x(4);
    vorn_exact_options o;
    vorn_exact_options_default(&o);
    // With rank 3 for 4 unknowns, this setting asks for one solution instead of a report that the
    // matrix is singular.
    o.singular = VORN_EXACT_SINGULAR_SOLVE;
    vorn_exact_info info;
    ASSERT_EQ(vorn_exact_solve(m, b.data(), 1, x.data(), &o, &info), VORN_EXACT_OK);
    EXPECT_EQ(info.rank, 3);
    // A x = b, checked entry by entry.
    const std::vector<const char *> a = {"1", "2", "0", "3", "5", "-1", "1/2", "4", "1180591620717411303419",
                                         "2361183241434822606849", "-1/2", "3541774862152233910268", "0", "7", "1",
                                         "7"};
    mpq_t s, t;
    mpq_inits(s, t, nullptr);
    // The product is checked rather than x itself, because x is not unique: column 3 = column 0 +
    // column 1 puts (1, 1, 0, -1) in the kernel, so (1, 1, 1, 0) and (0, 0, 1, 1) both solve the
    // system.
    for (int i = 0; i < 4; ++i) {
        mpq_set_ui(s, 0, 1);
        for (int j = 0; j < 4; ++j) {
            mpq_set_str(t, a[static_cast<std::size_t>(i * 4 + j)], 10);
            mpq_canonicalize(t);
            mpq_mul(t, t, &x.v[static_cast<std::size_t>(j)]);
            mpq_add(s, s, t);
        }
        EXPECT_TRUE(mpq_equal(s, &b.v[static_cast<std::size_t>(i)])) << "row " << i;
    }
    mpq_clears(s, t, nullptr);
    // The row dependency forces entry 2 to be 2^70 * 3 - 9/2; this one is 2^70 * 3 - 7/2, so no x
    // exists.
    qvec bad{"3", "9/2", "7083549724304467820537/2", "8"};
    qvec y(4);
    // The 4s are a marker: an inconsistent system must leave the output as it was.
    for (auto &q : y.v) mpq_set_si(&q, 4, 1);
    EXPECT_EQ(vorn_exact_solve(m, bad.data(), 1, y.data(), &o, &info), VORN_EXACT_INCONSISTENT);
    for (auto &q : y.v) EXPECT_EQ(mpq_cmp_si(&q, 4, 1), 0);
    // Under this setting even the consistent b is answered with SINGULAR, and info still carries
    // the rank.
    o.singular = VORN_EXACT_SINGULAR_REPORT;
    EXPECT_EQ(vorn_exact_solve(m, b.data(), 1, y.data(), &o, &info), VORN_EXACT_SINGULAR);
    EXPECT_EQ(info.rank, 3);
    vorn_matrix_free(m);
}

}  // namespace
