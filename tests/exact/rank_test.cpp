// Rank over Q and systems of every shape and rank: tall, wide and
// rank-deficient matrices made as products of random factors, against a
// dense reference; consistent systems solved with free variables zero,
// inconsistent ones proven so, singular ones reported with their rank.
#include <gmp.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dense_q.hpp"
#include "vorn_exact.h"

namespace {

using namespace vorn_exact_test;

// rows x cols of rank at most r: (rows x r) (r x cols) with small sparse
// rational factors; some rows scaled by fractions.
dense_q low_rank(std::mt19937_64 &rng, int rows, int cols, int r) {
    // The skipped factor entries and the sums in out both rely on dense_q starting at zero. With r
    // = 0 the inner loop never runs and the result is the zero matrix.
    dense_q f(rows, r), g(r, cols), out(rows, cols);
    for (auto &x : f.a.v)
        if (rng() % 3 != 0)
            mpq_set_si(&x, static_cast<long>(rng() % 11) - 5, static_cast<unsigned long>(rng() % 4 + 1));
    for (auto &x : g.a.v)
        if (rng() % 2 != 0) mpq_set_si(&x, static_cast<long>(rng() % 9) - 4, 1);
    // mpq_set_si stores 2/4 as it is given, and mpq_mul needs 1/2. The entries of g have
    // denominator 1 and need no reduction.
    for (auto &x : f.a.v) mpq_canonicalize(&x);
    mpq_t t;
    mpq_init(t);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            for (int k = 0; k < r; ++k) {
                mpq_mul(t, f.at(i, k), g.at(k, j));
                mpq_add(out.at(i, j), out.at(i, j), t);
            }
    mpq_clear(t);
    return out;
}

TEST(ExactRank, EveryShapeAgainstDenseElimination) {
    std::mt19937_64 rng(31);
    for (int trial = 0; trial < 40; ++trial) {
        const int rows = 1 + static_cast<int>(rng() % 12), cols = 1 + static_cast<int>(rng() % 12);
        // From 0 to min(rows, cols) inclusive: a 3 x 5 matrix gets r in 0..3.
        const int r = static_cast<int>(rng() % static_cast<uint64_t>(std::min(rows, cols) + 1));
        dense_q a = low_rank(rng, rows, cols, r);
        // Random factors may themselves fall short of rank r, so the expected rank comes from
        // elimination and not from r.
        const int want = dense_rank(a);
        vorn_matrix *m = a.to_vorn();
        for (int certify : {0, 1}) {
            vorn_exact_options o;
            vorn_exact_options_default(&o);
            o.certify = certify;
            // A different seed for each trial, and never 0.
            o.seed = static_cast<uint64_t>(trial) + 1;
            vorn_exact_info info;
            int rank = -1;
            ASSERT_EQ(vorn_exact_rank(m, &rank, &o, &info), VORN_EXACT_OK);
            EXPECT_EQ(rank, want) << rows << " x " << cols << " trial " << trial;
            // With certify the rank must be proven, with error probability exactly 0. Without it
            // the call may still prove the rank; where it does not, the probability it reports
            // must be below 1e-30.
            if (certify) {
                EXPECT_EQ(info.certified, 1) << "trial " << trial;
                EXPECT_EQ(info.error_probability, 0.0);
            } else if (!info.certified) {
                EXPECT_LT(info.error_probability, 1e-30);
            }
        }
        vorn_matrix_free(m);
    }
}

// Each trial solves one system twice: first with SINGULAR_SOLVE, which must give a solution or
// prove there is none, then with the default options, which must report a solution that is not
// unique.
TEST(ExactSolveAnyShape, ConsistentInconsistentAndReported) {
    std::mt19937_64 rng(37);
    for (int trial = 0; trial < 40; ++trial) {
        const int rows = 2 + static_cast<int>(rng() % 10), cols = 1 + static_cast<int>(rng() % 10);
        const int r = 1 + static_cast<int>(rng() % static_cast<uint64_t>(std::min(rows, cols)));
        dense_q a = low_rank(rng, rows, cols, r);
        const int rank = dense_rank(a);
        mpq_vec x0(static_cast<std::size_t>(cols)), b(static_cast<std::size_t>(rows)),
            x(static_cast<std::size_t>(cols));
        for (auto &v : x0.v)
            mpq_set_si(&v, static_cast<long>(rng() % 21) - 10, static_cast<unsigned long>(rng() % 3 + 1));
        for (auto &v : x0.v) mpq_canonicalize(&v);
        product(a, x0, b);
        // With rank equal to rows the columns span the whole space and every b is consistent, so
        // such trials stay consistent.
        const bool inconsistent = trial % 3 == 2 && rank < rows;
        if (inconsistent) {
            // Some row combination vanishes on A: perturb b off the column space
            // by a vector orthogonal to it, found by trying unit vectors.
            for (int i = 0; i < rows; ++i) {
                mpq_vec bb(static_cast<std::size_t>(rows));
                for (int k = 0; k < rows; ++k)
                    mpq_set(bb[static_cast<std::size_t>(k)], b[static_cast<std::size_t>(k)]);
                // x[0] serves as scratch for the number 1; x holds nothing needed before the
                // solve.
                mpq_set_ui(x[0], 1, 1);
                mpq_add(bb[static_cast<std::size_t>(i)], bb[static_cast<std::size_t>(i)], x[0]);
                dense_q ab(rows, cols + 1);
                for (int p = 0; p < rows; ++p) {
                    for (int q = 0; q < cols; ++q) mpq_set(ab.at(p, q), a.at(p, q));
                    mpq_set(ab.at(p, cols), bb[static_cast<std::size_t>(p)]);
                }
                // Appending bb raises the rank exactly when bb lies outside the column space. As b
                // lies inside, this happens when the unit vector e_i is outside, and some e_i must
                // be, or the rank would be rows. The search therefore always ends in a break.
                if (dense_rank(ab) > rank) {
                    for (int k = 0; k < rows; ++k)
                        mpq_set(b[static_cast<std::size_t>(k)], bb[static_cast<std::size_t>(k)]);
                    break;
                }
            }
        }
        vorn_matrix *m = a.to_vorn();
        vorn_exact_options o;
        vorn_exact_options_default(&o);
        o.singular = VORN_EXACT_SINGULAR_SOLVE;
        vorn_exact_info info;
        const int rc = vorn_exact_solve(m, b[0], 1, x[0], &o, &info);
        if (inconsistent) {
            EXPECT_EQ(rc, VORN_EXACT_INCONSISTENT) << "trial " << trial;
            EXPECT_EQ(info.certified, 1);
        } else {
            ASSERT_EQ(rc, VORN_EXACT_OK) << "trial " << trial;
            // Checked by A x = b and not against x0, which is only one of many solutions when rank
            // < cols.
            mpq_vec ax(static_cast<std::size_t>(rows));
            product(a, x, ax);
            for (int i = 0; i < rows; ++i)
                EXPECT_TRUE(mpq_equal(ax[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(i)]));
            int zeros = 0;
            for (auto &v : x.v) zeros += mpq_sgn(&v) == 0;
            // At least, not exactly: with 5 columns and rank 3 two free variables are zero, and
            // the others may happen to be zero too.
            EXPECT_GE(zeros, cols - rank) << "free variables are zero";
        }
        // Reported when the solution is not unique.
        vorn_exact_options_default(&o);
        const int reported = vorn_exact_solve(m, b[0], 1, x[0], &o, &info);
        // Column rank is decided before consistency: a system that is both rank-deficient and
        // inconsistent is still expected to be reported as SINGULAR, with its rank.
        if (rank < cols) {
            EXPECT_EQ(reported, VORN_EXACT_SINGULAR) << "trial " << trial;
            EXPECT_EQ(info.rank, rank);
        } else {
            // Full column rank leaves at most one solution, so only consistency remains to be
            // told.
            EXPECT_EQ(reported, inconsistent ? VORN_EXACT_INCONSISTENT : VORN_EXACT_OK) << "trial " << trial;
        }
        vorn_matrix_free(m);
    }
}

TEST(ExactDeterminant, SingularIsProvenZeroWithCertify) {
    std::mt19937_64 rng(41);
    // A product through 6 columns has rank at most 6, so the 9 x 9 determinant is zero whatever
    // the random factors are.
    dense_q a = low_rank(rng, 9, 9, 6);
    vorn_matrix *m = a.to_vorn();
    vorn_exact_options o;
    vorn_exact_options_default(&o);
    o.certify = 1;
    vorn_exact_info info;
    mpq_t det;
    mpq_init(det);
    // Starts at 7 so that the zero below must have been written by the call.
    mpq_set_ui(det, 7, 1);
    ASSERT_EQ(vorn_exact_determinant(m, det, &o, &info), VORN_EXACT_OK);
    EXPECT_EQ(mpq_sgn(det), 0);
    EXPECT_EQ(info.certified, 1);
    mpq_clear(det);
    vorn_matrix_free(m);
}

}  // namespace
