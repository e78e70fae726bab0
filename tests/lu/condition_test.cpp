// Condition of a double factor: the estimate of the reciprocal 1-norm
// condition number against the exact one (rational arithmetic on small
// matrices, long double on real ones), matrices singular to working
// precision, the pivot growth, the transposed solve of doubles, and the
// contract checks.
#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "child.hpp"
#include "lu_helpers.hpp"
#include "vorn.h"

using namespace vorn_test;

namespace {

// A dense row-major square matrix of doubles.
struct square {
    int n;
    std::vector<double> a;
    // Starts at all zeros, so the builders below set only the entries they want non-zero. The cast
    // comes before the multiplication, so the element count is computed in size_t rather than in
    // int.
    explicit square(int n_) : n(n_), a(static_cast<size_t>(n_) * n_, 0.0) {}
    double &operator()(int i, int j) { return a[static_cast<size_t>(i) * n + j]; }
    double operator()(int i, int j) const { return a[static_cast<size_t>(i) * n + j]; }
};

// Passes every entry to the setter, zeros included. The caller owns the result and releases it
// with vorn_matrix_free.
vorn_matrix *to_matrix(const square &s) {
    vorn_matrix *m = vorn_matrix_double_alloc(s.n, s.n);
    for (int i = 0; i < s.n; ++i)
        for (int j = 0; j < s.n; ++j) vorn_matrix_double_set(m, i, j, s(i, j));
    return m;
}

// 1 / (||A||_1 ||A^-1||_1) of a non-singular matrix, exactly: its doubles
// are rationals, inverted by Gauss-Jordan over Q; only the last step rounds.
double exact_rcond(const square &s) {
    const int n = s.n, w = 2 * n;
    // The table is n rows of [A | I], 2n wide. Its size stays fixed from here on: each rational is
    // initialised in place and cleared by hand at the end, and at() hands out references into it.
    std::vector<mpq_t> t(static_cast<size_t>(n) * w);
    for (auto &q : t) mpq_init(q);
    auto at = [&](int i, int j) -> mpq_t & { return t[static_cast<size_t>(i) * w + j]; };
    for (int i = 0; i < n; ++i) {
        // mpq_set_d is exact for any finite double; an infinity or NaN has no rational value, so
        // the input must be finite.
        for (int j = 0; j < n; ++j) mpq_set_d(at(i, j), s(i, j));
        mpq_set_ui(at(i, n + i), 1, 1);
    }
    mpq_t f, norm_a, norm_inv, sum;
    mpq_inits(f, norm_a, norm_inv, sum, nullptr);
    // After step c, columns 0 to c of the left half are those of the identity. When the left half
    // has become I, the right half holds the inverse, rows in the right order because each swap
    // and row operation covers all w columns.
    for (int c = 0; c < n; ++c) {
        // Any non-zero pivot will do, not the largest: nothing rounds in rational arithmetic, so
        // pivot size has no effect on accuracy.
        int piv = c;
        while (mpq_sgn(at(piv, c)) == 0) ++piv;  // non-singular: found
        for (int j = 0; j < w; ++j) mpq_swap(at(piv, j), at(c, j));
        // The pivot is copied first because the loop overwrites at(c, c) with 1 when it reaches j
        // == c; dividing by the entry itself would leave all later columns unscaled.
        mpq_set(f, at(c, c));
        for (int j = 0; j < w; ++j) mpq_div(at(c, j), at(c, j), f);
        for (int r = 0; r < n; ++r) {
            if (r == c || mpq_sgn(at(r, c)) == 0) continue;
            // Copied for the same reason as the pivot: at(r, c) turns to zero at j == c, and the
            // remaining columns still need the old multiplier.
            mpq_set(f, at(r, c));
            for (int j = 0; j < w; ++j) {
                // sum is only a scratch product here; below it becomes the running column sum and
                // is reset before each use.
                mpq_mul(sum, f, at(c, j));
                mpq_sub(at(r, j), at(r, j), sum);
            }
        }
    }
    // The 1-norm is the largest column sum of magnitudes. A's columns are summed from the original
    // doubles, since the left half of the table is now the identity, and those of the inverse from
    // columns n to 2n - 1. Both norms start at the zero that mpq_inits gives.
    for (int j = 0; j < n; ++j) {
        mpq_set_ui(sum, 0, 1);
        for (int i = 0; i < n; ++i) {
            mpq_set_d(f, std::fabs(s(i, j)));
            mpq_add(sum, sum, f);
        }
        if (mpq_cmp(sum, norm_a) > 0) mpq_set(norm_a, sum);
        mpq_set_ui(sum, 0, 1);
        for (int i = 0; i < n; ++i) {
            mpq_abs(f, at(i, n + j));
            mpq_add(sum, sum, f);
        }
        if (mpq_cmp(sum, norm_inv) > 0) mpq_set(norm_inv, sum);
    }
    // The inversion divides by the product of the norms, which is non-zero for a non-singular
    // matrix with n >= 1.
    mpq_mul(f, norm_a, norm_inv);
    mpq_inv(f, f);
    // mpq_get_d truncates toward zero, so the result is never above the exact quotient.
    const double r = mpq_get_d(f);
    mpq_clears(f, norm_a, norm_inv, sum, nullptr);
    for (auto &q : t) mpq_clear(q);
    return r;
}

// Factors m, asks for one of the two estimates and frees the factor again. The equilibrated
// variant still factors the unscaled m: the scaling is left to the estimate call. A null o is
// passed through to the factorisation. The result is -1, outside the range of a reciprocal
// condition, when there is no factor.
double estimate(const vorn_matrix *m, const vorn_lu_options *o, bool equilibrated = false) {
    vorn_lu *lu;
    EXPECT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, o, &lu, nullptr), VORN_LU_OK);
    if (!lu) return -1.0;
    double rcond = -1.0;
    EXPECT_EQ(equilibrated ? vorn_lu_rcond_equilibrated(lu, m, &rcond) : vorn_lu_rcond(lu, m, &rcond),
              VORN_LU_OK);
    vorn_lu_free(lu);
    return rcond;
}

// diag(r) s diag(c) with the powers of two that bring the largest
// magnitude of each row, then of each column, into [1, 2): exact.
square equilibrated(const square &s) {
    square t = s;
    // For example 6 has ilogb 2, so its scale is 1/4 and it becomes 1.5. A zero row or column
    // keeps scale 1, because ilogb(0) gives no usable exponent.
    auto scale = [](double largest) { return largest > 0.0 ? std::ldexp(1.0, -std::ilogb(largest)) : 1.0; };
    for (int i = 0; i < s.n; ++i) {
        double largest = 0.0;
        for (int j = 0; j < s.n; ++j) largest = std::max(largest, std::fabs(t(i, j)));
        for (int j = 0; j < s.n; ++j) t(i, j) *= scale(largest);
    }
    // Columns are measured after the row scaling, so the order matters. Every entry is below 2 by
    // now, and a column that holds the largest entry of some row already peaks in [1, 2) and gets
    // scale 1; barring underflow, this pass therefore leaves the row maxima in range.
    for (int j = 0; j < s.n; ++j) {
        double largest = 0.0;
        for (int i = 0; i < s.n; ++i) largest = std::max(largest, std::fabs(t(i, j)));
        for (int i = 0; i < s.n; ++i) t(i, j) *= scale(largest);
    }
    return t;
}

// Small matrices of many kinds and conditions.
std::vector<std::pair<std::string, square>> small_cases() {
    std::vector<std::pair<std::string, square>> cases;
    // The fixed seed repeats the same matrices from run to run. All kinds draw from this one
    // generator, some of them only when a condition holds, so adding or reordering a draw changes
    // every matrix after it.
    std::mt19937 rng(1501);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::uniform_int_distribution<int> hit(0, 99);
    for (int n = 1; n <= 12; ++n) {
        square dense(n), sparse(n), graded(n), triangular(n), blocks(n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                dense(i, j) = value(rng);
                // The diagonal is always filled and about 30 in 100 of the other entries are; the
                // short circuit draws from hit only off the diagonal.
                if (i == j || hit(rng) < 30) sparse(i, j) = value(rng);
                graded(i, j) = value(rng) * std::ldexp(1.0, -3 * i);  // rows scaled far apart
                // The inverse has 2^(j-i-1) above the diagonal, so its last column sums to
                // 2^(n-1), while A's last column sums to n. For n = 3 that column is 2, 1, 1 and
                // the condition is 3 * 4 = 12.
                if (j >= i) triangular(i, j) = i == j ? 1.0 : -1.0;   // condition about n 2^n
                // Block upper triangular with blocks of two: several blocks
                // and entries above them, both solves' block paths.
                if (j / 2 > i / 2 || (j / 2 == i / 2 && value(rng) > -0.8)) blocks(i, j) = value(rng);
            }
        // A diagonal entry is in [-1, 1) or was left at zero, so after the shift it is at least 1.
        // This keeps the diagonal blocks away from singular, which exact_rcond relies on.
        for (int i = 0; i < n; ++i) blocks(i, i) += 2.0;
        cases.push_back({"dense " + std::to_string(n), dense});
        cases.push_back({"sparse " + std::to_string(n), sparse});
        cases.push_back({"graded " + std::to_string(n), graded});
        cases.push_back({"triangular " + std::to_string(n), triangular});
        cases.push_back({"blocks " + std::to_string(n), blocks});
        // Hilbert matrices worsen quickly: the 1-norm condition is about 1e12 at n = 9. There the
        // slack of the test below is about 64 * 9 * 2.2e-16 * 1e12, or 0.13; one or two sizes more
        // would push it into its cap of 0.5.
        if (n <= 9) {
            square hilbert(n);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) hilbert(i, j) = 1.0 / (i + j + 1);
            cases.push_back({"hilbert " + std::to_string(n), hilbert});
        }
    }
    return cases;
}

// An estimate of ||A^-1||_1 taken from trial vectors can only be too small, so the reciprocal
// condition can only come out too large, apart from rounding. Hence the tight lower limit at the
// truth and the loose upper one at ten times it.
TEST(LuRcond, EstimateIsALowerBoundOfTheConditionWithinAFactor) {
    int exact = 0, total = 0;
    double worst = 1.0;
    for (const auto &[name, s] : small_cases()) {
        vorn_matrix *m = to_matrix(s);
        // The exact values depend on the matrix alone, so they are computed once and shared by all
        // orderings, which change only the factor.
        const double truth = exact_rcond(s);
        // A computed solve may be off by about the condition times the
        // rounding unit; the estimate may be that much below the truth.
        const double slack = std::min(0.5, 64.0 * s.n * DBL_EPSILON / truth);
        // The equilibrated estimate, from the same factor, against the
        // exact condition of the scaled matrix.
        const double scaled_truth = exact_rcond(equilibrated(s));
        const double scaled_slack = std::min(0.5, 64.0 * s.n * DBL_EPSILON / scaled_truth);
        for (int ordering : {VORN_LU_ORDER_NATURAL, VORN_LU_ORDER_AUTO, VORN_LU_ORDER_COLAMD}) {
            SCOPED_TRACE(testing::Message() << name << " ordering " << ordering << " rcond " << truth);
            vorn_lu_options o = options_with(ordering);
            // Each call makes its own factor of m with the same options.
            const double est = estimate(m, &o), scaled = estimate(m, &o, true);
            // The slack is capped at 0.5, so even for the worst condition the estimate must be
            // positive and at least half the truth.
            EXPECT_GE(est, truth * (1.0 - slack));
            EXPECT_LE(est, truth * 10.0);
            // ||A|| ||A^-1|| is at least ||I|| = 1, so no reciprocal condition exceeds 1.
            EXPECT_LE(est, 1.0);
            EXPECT_GE(scaled, scaled_truth * (1.0 - scaled_slack));
            EXPECT_LE(scaled, scaled_truth * 10.0);
            worst = std::max(worst, std::max(est / truth, scaled / scaled_truth));
            // Counts an estimate as exact when it is no more than 1e-9 relative above the truth;
            // one slightly below it through rounding counts too.
            exact += est <= truth * (1.0 + 1e-9);
            exact += scaled <= scaled_truth * (1.0 + 1e-9);
            total += 2;
        }
        vorn_matrix_free(m);
    }
    std::printf("rcond estimate: exact to 1e-9 in %d of %d cases, at most %.3g times the truth\n", exact,
                total, worst);
    // A wrong estimator could stay within a factor of ten everywhere, so most results must also
    // hit the truth. With 69 matrices, three orderings and two estimates, total is 414 and the
    // integer limit 310: at least 311 must be exact.
    EXPECT_GT(exact, total * 3 / 4);
}

TEST(LuRcond, DiagonalAndIdentityAreExact) {
    square d(3);
    // For a diagonal matrix the norms are the largest magnitude, 4, and the reciprocal of the
    // smallest, 1e8.
    d(0, 0) = 1.0, d(1, 1) = 1e-8, d(2, 2) = -4.0;
    vorn_matrix *m = to_matrix(d);
    EXPECT_DOUBLE_EQ(estimate(m, nullptr), 1.0 / (4.0 * 1e8));
    // Equilibrated: each diagonal value brought into [1, 2).
    const double t = std::ldexp(1e-8, -std::ilogb(1e-8));
    // The diagonal scales to 1, t and -1. With ilogb(1e-8) = -27, t is 1e-8 * 2^27, about 1.342;
    // the norm is t, that of the inverse 1, and the result about 0.745.
    EXPECT_DOUBLE_EQ(estimate(m, nullptr, true), 1.0 / t);
    vorn_matrix_free(m);
    vorn_matrix *id = vorn_matrix_double_alloc(5, 5);
    vorn_matrix_identity(id);
    EXPECT_EQ(estimate(id, nullptr), 1.0);
    vorn_matrix_free(id);
    // The empty matrix has no columns to take a norm of; the expected value for it is 1, as for an
    // identity.
    vorn_matrix *empty = vorn_matrix_double_alloc(0, 0);
    EXPECT_EQ(estimate(empty, nullptr), 1.0);
    vorn_matrix_free(empty);
}

// The 3 x 3 matrix of 0.1 ... 0.9 is singular; rounded to doubles, its
// factor still finds three pivots, and only its condition tells.
TEST(LuRcond, SingularToWorkingPrecisionIsBelowTheRoundingUnit) {
    square s(3);
    // Fills row by row: i = 5 goes to row 1, column 2 and gets 0.6.
    for (int i = 0; i < 9; ++i) s(i / 3, i % 3) = (i + 1) / 10.0;
    vorn_matrix *m = to_matrix(s);
    for (int ordering : {VORN_LU_ORDER_NATURAL, VORN_LU_ORDER_AUTO}) {
        vorn_lu_options o = options_with(ordering);
        vorn_lu *lu;
        ASSERT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, &o, &lu, nullptr), VORN_LU_OK);
        // Starts outside the valid range, so a call that reports success without writing the
        // result fails the check below.
        double rcond = 2.0;
        ASSERT_EQ(vorn_lu_rcond(lu, m, &rcond), VORN_LU_OK);
        EXPECT_LT(rcond, DBL_EPSILON);
        EXPECT_GE(rcond, 0.0);
        vorn_lu_free(lu);
        // The rank-revealing factor drops the rounding error: rank 2, rcond 0.
        o.rank_revealing = 1;
        // lu is reused for the second factor, so the first must have been freed by now. The matrix
        // and ordering are the same; only the rank decision differs.
        ASSERT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, &o, &lu, nullptr), VORN_LU_OK);
        ASSERT_EQ(vorn_lu_rank(lu), 2);
        ASSERT_EQ(vorn_lu_rcond(lu, m, &rcond), VORN_LU_OK);
        EXPECT_EQ(rcond, 0.0);
        vorn_lu_free(lu);
    }
    vorn_matrix_free(m);
}

// Rows and columns of subnormal size have no power of two that brings
// them to 1 on its own: the row scale stops at 2^1023 and the column scale
// does the rest, so a well-conditioned matrix stays well conditioned. The
// plain estimate sees the true, overflowing condition.
TEST(LuRcond, SubnormalEntriesAreEquilibrated) {
    // 1e-320 is about 1.98 * 2^-1064 and least is 2^-1074. Under a row scale of 2^1023 least
    // becomes 2^-51, and the column scale of 2^51 then brings it to 1.
    const double tiny = 1e-320, least = std::numeric_limits<double>::denorm_min();
    struct {
        const char *name;
        // The lower limits follow from the scaled matrix. Scaled values lie in [1, 2), so a
        // diagonal pair gives more than 0.5: diag(1, 1e-320) becomes diag(1, 1.98), or 0.506. Two
        // equal entries both scale to exactly 1 and must give 1. The coupled cases get more room.
        double a00, a01, a10, a11, equilibrated_at_least;
    } cases[] = {
        {"diag(1, 1e-320)", 1.0, 0.0, 0.0, tiny, 0.5},
        {"diag(least, 1)", least, 0.0, 0.0, 1.0, 0.5},
        {"diag(least, least)", least, 0.0, 0.0, least, 1.0},
        {"a subnormal row coupled", 1.0, 0.0, tiny, tiny, 0.1},
        {"a subnormal column coupled", 1.0, tiny, 0.0, tiny, 0.1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        square s(2);
        s(0, 0) = k.a00, s(0, 1) = k.a01, s(1, 0) = k.a10, s(1, 1) = k.a11;
        vorn_matrix *m = to_matrix(s);
        const double eq = estimate(m, nullptr, true);
        EXPECT_GE(eq, k.equilibrated_at_least);
        EXPECT_LE(eq, 1.0);
        // This holds for diag(least, least) too, though its two entries are equal: the inverse has
        // entries of 2^1074, beyond the largest double.
        EXPECT_LT(estimate(m, nullptr), DBL_EPSILON);
        vorn_matrix_free(m);
    }
}

TEST(LuPivotGrowth, LargestFactorEntryOverLargestMatrixEntryByColumn) {
    // [0.01 1; 1 1]: the default threshold keeps 0.01 on the diagonal and
    // U(2, 2) = 1 - 100; partial pivoting takes the 1 and nothing grows.
    square s(2);
    s(0, 0) = 0.01, s(0, 1) = 1.0, s(1, 0) = 1.0, s(1, 1) = 1.0;
    vorn_matrix *m = to_matrix(s);
    // The 0.01 is a tenth of a tenth of the largest entry in its column: it passes a threshold of
    // 0.001 and fails one of 1. Keeping it gives |1 - 100| = 99 over a largest entry of 1 in the
    // second column; swapping the rows gives 1 - 0.01 = 0.99, so nothing exceeds 1.
    for (auto [threshold, growth] : {std::pair{0.001, 99.0}, {1.0, 1.0}}) {
        // The natural ordering keeps the columns in place, so the 0.01 really is the first pivot
        // candidate.
        vorn_lu_options o = options_with(VORN_LU_ORDER_NATURAL);
        o.threshold = threshold;
        vorn_lu *lu;
        ASSERT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, &o, &lu, nullptr), VORN_LU_OK);
        double g = -1.0;
        ASSERT_EQ(vorn_lu_pivot_growth(lu, m, &g), VORN_LU_OK);
        // Compared to within a few units in the last place, since 0.01 and hence 1/0.01 are not
        // exact in binary.
        EXPECT_DOUBLE_EQ(g, growth) << "threshold " << threshold;
        vorn_lu_free(lu);
    }
    vorn_matrix_free(m);
}

// ---------------------------------------------------------------------------
// Real matrices
// ---------------------------------------------------------------------------

// ||A^-1||_1 ||A||_1 by a dense LU with partial pivoting in long double.
double dense_condition(const vorn_matrix *m) {
    // Takes a square, non-singular matrix of doubles. It runs the same [A | I] elimination as
    // exact_rcond, in two separate arrays and with rounding, so here the largest pivot is chosen.
    // Time grows with n^3 and memory with two n by n arrays of long double.
    const int n = m->n_rows;
    std::vector<long double> a(static_cast<size_t>(n) * n, 0.0L), inv(static_cast<size_t>(n) * n, 0.0L);
    long double norm_a = 0;
    std::vector<long double> col_sum(n, 0.0L);
    for (int i = 0; i < n; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) {
            // Only stored elements are visited, in the linked list of the row; everything else
            // keeps the zero the array was filled with.
            const double v = *static_cast<const double *>(VORN_M_VALUE(e));
            a[static_cast<size_t>(i) * n + e->col] = v;
            col_sum[e->col] += std::fabs(v);
        }
    for (long double c : col_sum) norm_a = std::max(norm_a, c);
    for (int i = 0; i < n; ++i) inv[static_cast<size_t>(i) * n + i] = 1.0L;
    auto A = [&](int i, int j) -> long double & { return a[static_cast<size_t>(i) * n + j]; };
    auto X = [&](int i, int j) -> long double & { return inv[static_cast<size_t>(i) * n + j]; };
    for (int c = 0; c < n; ++c) {
        int piv = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(A(r, c)) > std::fabs(A(piv, c))) piv = r;
        // Both halves swap together. Were X left out, its columns would no longer be those of the
        // inverse of the original matrix.
        for (int j = 0; j < n; ++j) std::swap(A(piv, j), A(c, j)), std::swap(X(piv, j), X(c, j));
        // d, like f below, is a copy because the loop overwrites the entry it was read from.
        const long double d = A(c, c);
        for (int j = 0; j < n; ++j) A(c, j) /= d, X(c, j) /= d;
        for (int r = 0; r < n; ++r) {
            // The test against exact zero saves a full row update, which is frequent while the
            // matrix is still sparse.
            if (r == c || A(r, c) == 0) continue;
            const long double f = A(r, c);
            for (int j = 0; j < n; ++j) A(r, j) -= f * A(c, j), X(r, j) -= f * X(c, j);
        }
    }
    long double norm_inv = 0;
    for (int j = 0; j < n; ++j) {
        long double sum = 0;
        for (int i = 0; i < n; ++i) sum += std::fabs(X(i, j));
        norm_inv = std::max(norm_inv, sum);
    }
    return static_cast<double>(norm_a * norm_inv);
}

// A copy of m with its rows, then its columns, scaled by the powers of two
// that bring their largest magnitudes into [1, 2).
vorn_matrix *equilibrated_copy(const vorn_matrix *m) {
    auto scale = [](double largest) { return largest > 0.0 ? std::ldexp(1.0, -std::ilogb(largest)) : 1.0; };
    // c holds two things in turn: first the largest magnitude of each column after row scaling,
    // then the scale made from it. All rows must therefore be scanned before c is converted, and
    // only after that can the copy be filled.
    std::vector<double> r(m->n_rows), c(m->n_cols, 0.0);
    for (int i = 0; i < m->n_rows; ++i) {
        double largest = 0.0;
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next)
            largest = std::max(largest, std::fabs(*static_cast<const double *>(VORN_M_VALUE(e))));
        r[i] = scale(largest);
    }
    for (int i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next)
            c[e->col] = std::max(c[e->col], std::fabs(*static_cast<const double *>(VORN_M_VALUE(e))) * r[i]);
    for (double &v : c) v = scale(v);
    // A new matrix that the caller frees; m stays as it was, which matters because the factor
    // being tested belongs to the unscaled m.
    vorn_matrix *t = vorn_matrix_double_alloc(m->n_rows, m->n_cols);
    for (int i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next)
            vorn_matrix_double_set(t, i, static_cast<int>(e->col),
                                   *static_cast<const double *>(VORN_M_VALUE(e)) * r[i] * c[e->col]);
    return t;
}

struct LuRcondReal : testing::TestWithParam<const char *> {};

TEST_P(LuRcondReal, EstimateWithinAFactorOfThree) {
    vorn_matrix *m = read_double_matrix(GetParam());
    ASSERT_NE(m, nullptr);
    // The dense result is itself rounded, though with more precision than the factor under test,
    // so the checks below allow one percent under it instead of none.
    const double truth = 1.0 / dense_condition(m);
    vorn_lu *lu;
    ASSERT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, nullptr, &lu, nullptr), VORN_LU_OK);
    double rcond, growth;
    ASSERT_EQ(vorn_lu_rcond(lu, m, &rcond), VORN_LU_OK);
    ASSERT_EQ(vorn_lu_pivot_growth(lu, m, &growth), VORN_LU_OK);
    std::printf("%s: rcond %.3e (dense %.3e), pivot growth %.3g\n", GetParam(), rcond, truth, growth);
    EXPECT_GE(rcond, truth * 0.99);
    EXPECT_LE(rcond, truth * 3.0);
    // The scaled copy serves only the dense reference. The library call below gets the original m
    // and its existing factor and must arrive at the same condition.
    vorn_matrix *scaled = equilibrated_copy(m);
    const double scaled_truth = 1.0 / dense_condition(scaled);
    double equilibrated;
    ASSERT_EQ(vorn_lu_rcond_equilibrated(lu, m, &equilibrated), VORN_LU_OK);
    std::printf("%s: equilibrated rcond %.3e (dense %.3e)\n", GetParam(), equilibrated, scaled_truth);
    EXPECT_GE(equilibrated, scaled_truth * 0.99);
    EXPECT_LE(equilibrated, scaled_truth * 3.0);
    vorn_matrix_free(scaled);
    // Badly scaled rows (fs_183_1) make column growth large even where the
    // solution is accurate: only its being a number is checked here.
    EXPECT_GT(growth, 0.0);
    EXPECT_TRUE(std::isfinite(growth));

    // The transposed solve: A^T x = b at rounding level, the same bits
    // through the record path.
    const int n = m->n_rows;
    std::vector<double> b(n), x, y;
    // The right-hand side cycles through 1, 1.5, 2, 2.5 and 3, so its largest entry is 3, the
    // constant in the final check.
    for (int i = 0; i < n; ++i) b[i] = 1.0 + (i % 5) * 0.5;
    // The solve works in place, so x and y each start as a copy of b and b itself remains for the
    // residual.
    x = y = b;
    ASSERT_EQ(vorn_lu_solve_transpose_densematrix(lu, x.data(), 1, sizeof(double),
                                                  &vorn_double_gaussianaugmentation_info),
              VORN_LU_OK);
    // The copy has the same contents at another address, so a solver that recognises the built-in
    // record by its address treats this one as a general record.
    vorn_gaussianaugmentation_info copy = vorn_double_gaussianaugmentation_info;
    ASSERT_EQ(vorn_lu_solve_transpose_densematrix(lu, y.data(), 1, sizeof(double), &copy), VORN_LU_OK);
    // Compares bytes, not values: even a zero of the other sign would fail.
    EXPECT_EQ(std::memcmp(x.data(), y.data(), sizeof(double) * n), 0);
    // The residual b - A^T x is accumulated in long double, so that its own rounding stays small
    // beside the error being measured. Walking row i of A gives column i of A^T, which is why x[i]
    // is fixed in the inner loop and the target is r[col].
    std::vector<long double> r(b.begin(), b.end());
    long double norm_a = 0, norm_x = 0, norm_r = 0;
    for (int i = 0; i < n; ++i) {
        long double row = 0;
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) {
            const double v = *static_cast<const double *>(VORN_M_VALUE(e));
            r[e->col] -= static_cast<long double>(v) * x[i];  // (A^T x)_col
            row += std::fabs(v);
        }
        norm_a = std::max(norm_a, row);  // ||A^T||_1 = ||A||_inf
    }
    for (int i = 0; i < n; ++i) norm_x = std::max(norm_x, std::fabs(static_cast<long double>(x[i])));
    for (long double v : r) norm_r = std::max(norm_r, std::fabs(v));
    // The residual is measured against the size of the terms that cancel in it, |A^T| |x| and |b|,
    // so the limit does not depend on the scale or the condition of the matrix.
    EXPECT_LT(static_cast<double>(norm_r / (norm_a * norm_x + 3.0L)), 1e-14);
    vorn_lu_free(lu);
    vorn_matrix_free(m);
}

INSTANTIATE_TEST_SUITE_P(Matrices, LuRcondReal,
                         testing::Values("west0067.mtx", "fs_183_1.mtx", "plat362.mtx", "hor_131.mtx"),
                         [](const auto &info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // name is cut at the dot: "west0067.mtx" becomes "west0067".
                             std::string s = info.param;
                             return s.substr(0, s.find('.'));
                         });

// ---------------------------------------------------------------------------
// Contract checks
// ---------------------------------------------------------------------------

TEST(LuConditionDeathTest, ChecksInOrder) {
    // Each call below breaks one condition while its other arguments are fit to pass the checks
    // before it. The quoted string is the text of the condition expected to fail, so rewording a
    // check in the library means changing it here.
    vorn_matrix *m = vorn_matrix_double_alloc(2, 2), *wide = vorn_matrix_double_alloc(2, 3),
                *other_size = vorn_matrix_double_alloc(3, 3);
    vorn_matrix_identity(m);
    vorn_matrix_identity(wide);
    // A copy with the same contents but another address. The check compares pointers, so a matrix
    // built on it does not count as one of doubles. It must outlive the matrices and factors that
    // refer to it.
    vorn_value_info not_double = vorn_double_value_info;
    vorn_matrix *other_type = vorn_matrix_alloc(2, 2, &not_double);
    vorn_lu *lu, *wide_lu;
    ASSERT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, nullptr, &lu, nullptr), VORN_LU_OK);
    vorn_lu_options o;
    vorn_lu_options_default(&o);
    o.rank_revealing = 1;
    ASSERT_EQ(vorn_lu_factor(wide, &vorn_double_gaussian_info, &o, &wide_lu, nullptr), VORN_LU_OK);
    double r;
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu", vorn_lu_rcond(nullptr, m, &r));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m", vorn_lu_rcond(lu, nullptr, &r));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "rcond", vorn_lu_rcond(lu, m, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m->vinfo == &vorn_double_value_info",
                            vorn_lu_rcond(lu, other_type, &r));
    // Factor and matrix agree in size here, both 2 x 3, so only the squareness condition can fail.
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu->n_rows == lu->n_cols", vorn_lu_rcond(wide_lu, wide, &r));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m->n_rows == lu->n_rows", vorn_lu_rcond(lu, other_size, &r));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "rcond", vorn_lu_rcond_equilibrated(lu, m, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu->n_rows == lu->n_cols",
                            vorn_lu_rcond_equilibrated(wide_lu, wide, &r));
    // The wide matrix has the two rows the factor has, so the row check passes and the column
    // check is reached.
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m->n_cols == lu->n_cols",
                            vorn_lu_rcond_equilibrated(lu, wide, &r));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu", vorn_lu_pivot_growth(nullptr, m, &r));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m", vorn_lu_pivot_growth(lu, nullptr, &r));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "growth", vorn_lu_pivot_growth(lu, m, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m->vinfo == &vorn_double_value_info",
                            vorn_lu_pivot_growth(lu, other_type, &r));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m->n_rows == lu->n_rows",
                            vorn_lu_pivot_growth(lu, other_size, &r));
    // The 2 x 3 factor is not square, yet the column count is what is reported: unlike the
    // condition estimates, the growth does not stop at a squareness check first.
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m->n_cols == lu->n_cols", vorn_lu_pivot_growth(wide_lu, m, &r));
    // A factor over another type of the same bytes.
    vorn_gaussian_info other_records = vorn_double_gaussian_info;
    // The elimination record must name the same value record as the matrix, so that this factor is
    // consistent in itself and differs from a double one only by that address.
    other_records.vinfo = &not_double;
    // Filled only now: the earlier checks needed just its type, but the factorisation needs a
    // non-singular matrix.
    vorn_matrix_identity(other_type);
    vorn_lu *other_lu;
    ASSERT_EQ(vorn_lu_factor(other_type, &other_records, nullptr, &other_lu, nullptr), VORN_LU_OK);
    // m is a proper matrix of doubles with matching size, so the type of the factor is the only
    // thing wrong.
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu->vinfo == &vorn_double_value_info",
                            vorn_lu_rcond(other_lu, m, &r));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu->vinfo == &vorn_double_value_info",
                            vorn_lu_pivot_growth(other_lu, m, &r));
    // The refined solve: the same checks with its vectors after them.
    double b[3] = {1, 1, 1}, x[3];
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu", vorn_lu_solve_refine(nullptr, m, b, x, 1, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m", vorn_lu_solve_refine(lu, nullptr, b, x, 1, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "x", vorn_lu_solve_refine(lu, m, b, nullptr, 1, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu->vinfo == &vorn_double_value_info",
                            vorn_lu_solve_refine(other_lu, m, b, x, 1, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m->vinfo == &vorn_double_value_info",
                            vorn_lu_solve_refine(lu, other_type, b, x, 1, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu->n_rows == lu->n_cols",
                            vorn_lu_solve_refine(wide_lu, wide, b, x, 1, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m->n_rows == lu->n_rows",
                            vorn_lu_solve_refine(lu, other_size, b, x, 1, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m->n_cols == lu->n_cols",
                            vorn_lu_solve_refine(lu, wide, b, x, 1, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "b", vorn_lu_solve_refine(lu, m, nullptr, x, 1, nullptr));
    // Zero steps would satisfy the condition, so -1 is the nearest value that breaks it.
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "max_steps >= 0", vorn_lu_solve_refine(lu, m, b, x, -1, nullptr));
    vorn_lu_free(other_lu);
    vorn_lu_free(lu);
    vorn_lu_free(wide_lu);
    vorn_matrix_free(m);
    vorn_matrix_free(wide);
    vorn_matrix_free(other_size);
    vorn_matrix_free(other_type);
}

}  // namespace
