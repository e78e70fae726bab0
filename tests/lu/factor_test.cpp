// Sparse LU: exact solutions over GF(p) and the rationals (against
// Gauss-Jordan), singular systems, ownership of values that own memory, and
// rounding-level residuals on real matrices.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "child.hpp"
#include "dense.hpp"
#include "invariants.hpp"
#include "lu_helpers.hpp"
#include "value_types.hpp"
#include "vorn.h"
#include "vorn_exact.h"

using namespace vorn_test;

namespace {

// ---------------------------------------------------------------------------
// GF(p)
// ---------------------------------------------------------------------------

// A random n x n pattern with about `per_col` entries a column, some of
// them stored zeros, and a full diagonal unless `holes` removes some; the
// dense copy is the reference.
struct gfp_system {
    // The dense copy `a` holds the value at each position, so it cannot tell a stored zero from an
    // absent entry. Whoever receives the struct frees `m`, as nothing here does so on destruction.
    vorn_matrix *m;
    dense<uint32_t> a;
};

// Rows are drawn with replacement, so a column may end up with fewer entries than asked for. A
// position drawn twice is overwritten in the matrix and in the dense copy alike, which keeps the
// two equal.
gfp_system random_gfp(gfp &f, std::mt19937 &rng, int n, int per_col, bool full_diagonal) {
    gfp_system s{vorn_matrix_alloc(n, n, &f.info), dense<uint32_t>(n, n)};
    std::uniform_int_distribution<int> row(0, n - 1), kind(0, 9);
    std::uniform_int_distribution<uint32_t> value(1, gfp::p - 1);
    for (int j = 0; j < n; ++j) {
        // The extra first draw is pinned to the diagonal. Later draws may land on it again, but
        // only replace it with another non-zero value.
        for (int t = 0; t < per_col + (full_diagonal ? 1 : 0); ++t) {
            int i = (full_diagonal && t == 0) ? j : row(rng);
            vorn_element *e;
            vorn_matrix_find_or_create_element(s.m, i, j, &e);
            // About one draw in ten off the diagonal stores a zero. The `i != j` test exempts the
            // diagonal, and `value` starts at 1, so a diagonal entry that exists is non-zero.
            uint32_t v = kind(rng) == 0 && i != j ? 0 : value(rng);  // stored zeros
            gfp::put(VORN_M_VALUE(e), v);
            s.a(i, j) = v;
        }
    }
    return s;
}

// The rank of a dense matrix over GF(p).
int gfp_rank(dense<uint32_t> a) {
    // Gauss-Jordan elimination on a copy, since `a` is taken by value and the caller's matrix is
    // needed afterwards. Rows 0 to rank - 1 hold the pivots found so far, so the search for the
    // next one starts at row `rank`.
    int rank = 0;
    for (int c = 0; c < a.n_cols && rank < a.n_rows; ++c) {
        int piv = -1;
        for (int r = rank; r < a.n_rows && piv < 0; ++r)
            if (a(r, c)) piv = r;
        // A column without a pivot uses up no row: `rank` stays put and the next column searches
        // the same rows again.
        if (piv < 0) continue;
        for (int k = 0; k < a.n_cols; ++k) std::swap(a(piv, k), a(rank, k));
        uint32_t inv = gfp::inv(a(rank, c));
        for (int r = 0; r < a.n_rows; ++r) {
            if (r == rank || !a(r, c)) continue;
            // The factor is computed before the row is changed, because the loop below overwrites
            // a(r, c) itself when k reaches c. The pivot row is not normalised, so the inverse of
            // the pivot goes into the factor instead.
            uint32_t f = gfp::mul(a(r, c), inv);
            for (int k = 0; k < a.n_cols; ++k) a(r, k) = gfp::sub(a(r, k), gfp::mul(f, a(rank, k)));
        }
        ++rank;
    }
    return rank;
}

// The expected outcome comes from gfp_rank on the dense copy, which shares no code with the
// factorization. Systems it calls singular are skipped, and each remaining one is factored under
// three orderings with two Gaussian records, then checked by multiplying the solution back through
// the dense copy.
TEST(LuGfp, SolvesRandomNonSingularSystemsExactly) {
    gfp f;
    std::mt19937 rng(2024);
    int solved = 0;
    for (int trial = 0; trial < 60; ++trial) {
        // `%` and `*` bind equally and from the left, so n is 1 + (trial % 23) * 3, running 1, 4,
        // 7 up to 67. The number of right-hand sides cycles through 1, 2 and 3.
        const int n = 1 + trial % 23 * 3, rhs = 1 + trial % 3;
        gfp_system s = random_gfp(f, rng, n, 1 + trial % 4, trial % 5 != 0);
        if (gfp_rank(s.a) != n) {
            vorn_matrix_free(s.m);
            continue;
        }
        for (int ordering : {VORN_LU_ORDER_COLAMD, VORN_LU_ORDER_NATURAL, VORN_LU_ORDER_AMD})
            for (const vorn_gaussian_info *g : {&f.ginfo, &f.ginfo_scored}) {
                SCOPED_TRACE(testing::Message() << "n " << n << " ordering " << ordering);
                vorn_lu_options o = options_with(ordering);
                vorn_lu *lu = nullptr;
                // Starts at a value that success must overwrite: a factorization that works has to
                // write -1 here, not leave the variable alone.
                int bad = 7;
                ASSERT_EQ(vorn_lu_factor(s.m, g, &o, &lu, &bad), VORN_LU_OK);
                EXPECT_EQ(bad, -1);
                // A row-major block with padding after each row's values.
                const size_t stride = (rhs + 1) * sizeof(uint32_t);
                // With rhs = 2 each row takes three values, two right-hand sides and one of
                // padding, and the stride is 12 bytes. The padding is filled with random values
                // too, so that a stray write to it shows.
                std::vector<uint32_t> block(static_cast<size_t>(n) * (rhs + 1)), b;
                std::uniform_int_distribution<uint32_t> value(0, gfp::p - 1);
                for (auto &v : block) v = value(rng);
                // The solve replaces the right-hand sides in `block` with the solution, so the
                // original is kept for the product check and for the padding check.
                b = block;
                ASSERT_EQ(vorn_lu_solve_densematrix(lu, block.data(), rhs, stride, &f.gainfo), VORN_LU_OK);
                for (int c = 0; c < rhs; ++c)
                    for (int i = 0; i < n; ++i) {
                        uint32_t sum = 0;
                        for (int j = 0; j < n; ++j)
                            sum = gfp::add(sum, gfp::mul(s.a(i, j), block[j * (rhs + 1) + c]));
                        ASSERT_EQ(sum, b[i * (rhs + 1) + c]) << "row " << i << " rhs " << c;
                    }
                // The value after the last right-hand side of each row lies inside the stride but
                // outside the system, so the solve must leave it as it was.
                for (int i = 0; i < n; ++i) EXPECT_EQ(block[i * (rhs + 1) + rhs], b[i * (rhs + 1) + rhs]);
                vorn_lu_free(lu);
            }
        // The matrix is only read: same values, same lists.
        EXPECT_EQ(dense<uint32_t>::of(s.m), s.a);
        EXPECT_TRUE(lists_consistent(s.m));
        vorn_matrix_free(s.m);
        ++solved;
    }
    // Guards against a test that passes because nearly all systems were skipped as singular: more
    // than half of the 60 trials must have been solved.
    EXPECT_GT(solved, 30);
}

TEST(LuGfp, VectorFormIsTheOneColumnBlock) {
    gfp f;
    std::mt19937 rng(3);
    gfp_system s = random_gfp(f, rng, 30, 3, true);
    ASSERT_EQ(gfp_rank(s.a), 30);
    vorn_lu *lu;
    ASSERT_EQ(vorn_lu_factor(s.m, &f.ginfo, nullptr, &lu, nullptr), VORN_LU_OK);
    std::vector<uint32_t> x(30), y;
    // The first three values are negative (-7, -6, -3), so gfp::of has to reduce negative integers
    // into the field as well.
    for (int i = 0; i < 30; ++i) x[i] = gfp::of(i * i - 7);
    y = x;
    vorn_lu_solve_densevector(lu, x.data(), &f.gainfo);
    vorn_lu_solve_densematrix(lu, y.data(), 1, sizeof(uint32_t), &f.gainfo);
    EXPECT_EQ(x, y);
    vorn_lu_free(lu);
    vorn_matrix_free(s.m);
}

// A singular matrix can have several columns that depend on the others, and the ordering decides
// which one is met first. The test therefore demands a particular column only where a single
// answer is possible, and otherwise checks that the reported column really is dependent.
TEST(LuGfp, SingularSystemsAreReportedWithTheirColumn) {
    gfp f;
    std::mt19937 rng(77);
    int alone = 0, among_others = 0;
    for (int trial = 0; trial < 20; ++trial) {
        // Since trial is less than n, `empty` equals trial: the zero column moves from the first
        // one in a 4 x 4 matrix to column 19 in a 23 x 23 one.
        const int n = 4 + trial, empty = trial % n;
        gfp_system s = random_gfp(f, rng, n, 2, true);
        // Column `empty` holds stored zeros only: no candidate can be taken.
        for (int i = 0; i < n; i += 2) {
            vorn_element *e;
            vorn_matrix_find_or_create_element(s.m, i, empty, &e);
            gfp::put(VORN_M_VALUE(e), 0);
        }
        // The loop above added zeros at the even rows, and this walk clears what random_gfp had
        // put in the column, its diagonal entry included. The dense copy is cleared to match on
        // the next line.
        for (const vorn_element *e = s.m->cols[empty]; e; e = e->col_next) gfp::put(VORN_M_VALUE(e), 0);
        for (int i = 0; i < n; ++i) s.a(i, empty) = 0;
        // Every third trial, another column is a multiple of a third one,
        // so the empty column is not the only one that depends on others.
        if (trial % 3 == 2) {
            // As n is at least 4, `empty`, `from` and `to` are three different columns. Trial 2,
            // for instance, has n = 6, empty = 2, from = 3 and to = 4.
            const int from = (empty + 1) % n, to = (empty + 2) % n;
            for (int i = 0; i < n; ++i) {
                vorn_element *e;
                vorn_matrix_find_or_create_element(s.m, i, to, &e);
                // The whole column `to` is rewritten, zeros included, so nothing of its earlier
                // values survives to make it independent of `from`. The dense copy is set first
                // and the matrix then takes its value from there.
                s.a(i, to) = gfp::mul(s.a(i, from), 3);
                gfp::put(VORN_M_VALUE(e), s.a(i, to));
            }
        }
        // The rank without column j: the same as with it exactly when j
        // lies in the span of the others.
        auto rank_without = [&](int j) {
            // The counter `c` advances only when a column is copied, so the columns after j move
            // one place to the left and fill the n - 1 columns of `rest`.
            dense<uint32_t> rest(n, n - 1);
            for (int i = 0; i < n; ++i)
                for (int k = 0, c = 0; k < n; ++k)
                    if (k != j) rest(i, c++) = s.a(i, k);
            return gfp_rank(rest);
        };
        const int rank = gfp_rank(s.a);
        // If the other n - 1 columns are independent, the zero column is the only one in the span
        // of the rest, and the factorization has no other column it could rightly name.
        const bool others_independent = rank_without(empty) == n - 1;
        ++(others_independent ? alone : among_others);
        for (int ordering : {VORN_LU_ORDER_COLAMD, VORN_LU_ORDER_NATURAL, VORN_LU_ORDER_AMD}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " ordering " << ordering);
            vorn_lu_options o = options_with(ordering);
            // Begins as a non-null pointer that is not a factor, so the check below proves that a
            // singular result writes null through the argument. It is never dereferenced here.
            vorn_lu *lu = reinterpret_cast<vorn_lu *>(&o);
            int bad = -5;
            EXPECT_EQ(vorn_lu_factor(s.m, &f.ginfo_scored, &o, &lu, &bad), VORN_LU_SINGULAR);
            EXPECT_EQ(lu, nullptr);
            ASSERT_TRUE(bad >= 0 && bad < n);
            if (others_independent)
                EXPECT_EQ(bad, empty);
            else
                EXPECT_EQ(rank_without(bad), rank) << "column " << bad << " is independent of the others";
        }
        vorn_matrix_free(s.m);
    }
    EXPECT_GT(alone, 0);
    EXPECT_GT(among_others, 0);
    // Two equal rows: found only numerically, after elimination.
    vorn_matrix *m = vorn_matrix_alloc(3, 3, &f.info);
    // The matrix is [2 3 0; 2 3 0; 0 0 1]. In natural order column 0 gives the multiplier 1, and
    // column 1 then becomes 3 - 1 * 3 = 0 in the row left over. Column 1 has no pivot, hence the
    // expected 1.
    for (auto [i, j, v] : {std::tuple{0, 0, 2}, {0, 1, 3}, {1, 0, 2}, {1, 1, 3}, {2, 2, 1}}) {
        uint32_t x = gfp::of(v);
        vorn_matrix_set(m, i, j, &x);
    }
    vorn_lu *lu;
    int bad;
    vorn_lu_options o = options_with(VORN_LU_ORDER_NATURAL);
    EXPECT_EQ(vorn_lu_factor(m, &f.ginfo, &o, &lu, &bad), VORN_LU_SINGULAR);
    EXPECT_EQ(bad, 1);
    vorn_matrix_free(m);
}

TEST(LuGfp, EmptyMatrixFactorsAndSolvesNothing) {
    gfp f;
    vorn_matrix *m = vorn_matrix_alloc(0, 0, &f.info);
    vorn_lu *lu;
    ASSERT_EQ(vorn_lu_factor(m, &f.ginfo, nullptr, &lu, nullptr), VORN_LU_OK);
    EXPECT_EQ(vorn_lu_nnz(lu), 0u);
    // The stride 12 is three 4-byte values, the width of a row with three right-hand sides. With
    // no rows, a null block is accepted.
    EXPECT_EQ(vorn_lu_solve_densematrix(lu, nullptr, 3, 12, &f.gainfo), VORN_LU_OK);
    vorn_lu_free(lu);
    vorn_matrix_free(m);
}

// ---------------------------------------------------------------------------
// Exact arithmetic against Gauss-Jordan
// ---------------------------------------------------------------------------

// Random square systems of the kinds both solvers must agree on: non-singular
// with stored zeros, and singular (a column that is a combination of two
// others, or an empty row) where both must report that there is no solution.
// `put(v, k)` writes the integer k into raw storage.
template <class Put>
vorn_matrix *random_exact_system(const vorn_value_info *vi, std::mt19937 &rng, int n, int kind, Put put) {
    // The system is built as plain integers first, so that the dependent column or the empty row
    // can be imposed before any value of the target type exists. The same integers can then be
    // written in any type through `put`.
    std::vector<std::vector<int>> a(n, std::vector<int>(n, 0));
    std::uniform_int_distribution<int> value(-4, 4), row(0, n - 1), coin(0, 2);
    // Setting the lowest bit makes the value odd and so non-zero: 0 becomes 1, -4 becomes -3 and 4
    // becomes 5. The random writes below may still overwrite a diagonal entry with zero, so kind 0
    // can come out singular too.
    for (int i = 0; i < n; ++i) a[i][i] = value(rng) | 1;
    for (int t = 0; t < 2 * n; ++t) a[row(rng)][row(rng)] = value(rng);
    if (kind == 1 && n >= 3) {
        int j = row(rng), j1 = (j + 1) % n, j2 = (j + 2) % n;
        // From n = 3 on, j, j1 and j2 are different columns, so column j is a true combination of
        // two others. For smaller n they would coincide, and the system is left as kind 0 would
        // have it.
        for (int i = 0; i < n; ++i) a[i][j] = 2 * a[i][j1] - a[i][j2];
    } else if (kind == 2) {
        std::vector<int> &empty = a[row(rng)];
        std::fill(empty.begin(), empty.end(), 0);
    }
    vorn_matrix *m = vorn_matrix_alloc(n, n, vi);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            if (a[i][j] == 0 && coin(rng) != 0) continue;  // a third of the zeros are stored
            vorn_element *e;
            vorn_matrix_find_or_create_element(m, i, j, &e);
            // Each position is visited once in a matrix that started empty, so `put` constructs
            // exactly one value per element. This matters for types that own memory, where
            // constructing over a live value would leak it.
            put(VORN_M_VALUE(e), a[i][j]);
        }
    return m;
}

// Solves m x = b by LU (m only read) and by Gauss-Jordan on a copy; both
// results and, when both succeed, the solutions through `equal`.
template <class Put, class Equal>
void expect_lu_matches_gauss_jordan(const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                    const vorn_gaussianaugmentation_info *gainfo, int ordering, Put put,
                                    Equal equal, int &singular) {
    // The two solvers check each other: they must agree on whether a solution exists, and on every
    // component of it when it does. `singular` is added to, not reset, so the caller can judge the
    // mix over all its cases.
    const vorn_value_info *vi = m->vinfo;
    const int n = m->n_rows;
    const size_t size = vi->sizeof_value;
    std::vector<char> b1(n * size), b2(n * size);
    for (int i = 0; i < n; ++i) {
        // Both blocks get their own constructed values, running through -2 to 2. They cannot be
        // byte copies of each other, since a type that owns memory would then have two owners for
        // the same allocation.
        put(&b1[i * size], i % 5 - 2);
        put(&b2[i * size], i % 5 - 2);
    }
    vorn_matrix *copy = vorn_matrix_alloc(n, n, vi);
    vorn_matrix_copy(copy, m);
    // Gauss-Jordan runs on a copy because `m` is const here and is factored afterwards. The copy
    // is freed here only when the elimination returned zero.
    const int gj = vorn_gaussian_densevector(copy, ginfo, b2.data(), gainfo);
    if (gj == 0) vorn_matrix_free(copy);
    vorn_lu_options o = options_with(ordering);
    vorn_lu *lu = nullptr;
    const int status = vorn_lu_factor(m, ginfo, &o, &lu, nullptr);
    EXPECT_EQ(status == VORN_LU_OK, gj == 0);
    if (status == VORN_LU_OK) {
        vorn_lu_solve_densevector(lu, b1.data(), gainfo);
        vorn_lu_free(lu);
    }
    if (status == VORN_LU_OK && gj == 0) {
        for (int i = 0; i < n; ++i) EXPECT_TRUE(equal(&b1[i * size], &b2[i * size])) << "row " << i;
    }
    singular += status != VORN_LU_OK;
    // The values in both blocks were constructed above, so they are destroyed whether or not
    // either solver succeeded. A record without a destroy function owns nothing and the loop is
    // skipped.
    if (vi->destroy)
        for (int i = 0; i < n; ++i)
            vi->destroy(vi->context, &b1[i * size]), vi->destroy(vi->context, &b2[i * size]);
}

TEST(LuExact, GfpSolutionsEqualGaussJordan) {
    gfp f;
    std::mt19937 rng(515);
    auto put = [](void *v, int k) { gfp::put(v, gfp::of(k)); };
    auto equal = [](const void *x, const void *y) { return gfp::get(x) == gfp::get(y); };
    int singular = 0, cases = 0;
    for (int trial = 0; trial < 90; ++trial) {
        // Both cycles start together and 3 divides 30, so a size always comes with the same kind:
        // n = 1, 4, 7 are plain, n = 2, 5, 8 have a dependent column and n = 3, 6, 9 an empty row.
        const int n = 1 + trial % 30, kind = trial % 3;
        vorn_matrix *m = random_exact_system(&f.info, rng, n, kind, put);
        for (int ordering :
             {VORN_LU_ORDER_AUTO, VORN_LU_ORDER_COLAMD, VORN_LU_ORDER_NATURAL, VORN_LU_ORDER_AMD})
            for (const vorn_gaussian_info *g : {&f.ginfo, &f.ginfo_scored}) {
                SCOPED_TRACE(testing::Message() << "n " << n << " kind " << kind << " ordering " << ordering);
                expect_lu_matches_gauss_jordan(m, g, &f.gainfo, ordering, put, equal, singular);
                ++cases;
            }
        EXPECT_TRUE(lists_consistent(m));
        vorn_matrix_free(m);
    }
    // There are 90 * 4 * 2 = 720 cases, so between 144 and 576 of them must be singular. Otherwise
    // one of the two outcomes would hardly be tested.
    EXPECT_GT(singular, cases / 5);
    EXPECT_LT(singular, cases * 4 / 5);
}

// Exact rationals through libvorn_exact's mpq records: a value is an mpq_t
// that owns its limbs.
TEST(LuExact, RationalSolutionsEqualGaussJordanAndReleaseEveryValue) {
    std::mt19937 rng(616);
    auto put = [](void *v, int k) {
        // mpq_init treats its argument as uninitialised memory, so this may run only once on a
        // slot before it is cleared. An integer over 1 is already in canonical form, which
        // mpq_equal needs for its comparison.
        mpq_init(static_cast<mpq_ptr>(v));
        mpq_set_si(static_cast<mpq_ptr>(v), k, 1);
    };
    auto equal = [](const void *x, const void *y) {
        return mpq_equal(static_cast<mpq_srcptr>(x), static_cast<mpq_srcptr>(y)) != 0;
    };
    int singular = 0, cases = 0;
    for (int trial = 0; trial < 45; ++trial) {
        const int n = 1 + trial % 15, kind = trial % 3;
        vorn_matrix *m = random_exact_system(&vorn_mpq_value_info, rng, n, kind, put);
        for (int ordering : {VORN_LU_ORDER_AUTO, VORN_LU_ORDER_NATURAL}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " kind " << kind << " ordering " << ordering);
            expect_lu_matches_gauss_jordan(m, &vorn_mpq_gaussian_info, &vorn_mpq_gaussianaugmentation_info,
                                           ordering, put, equal, singular);
            ++cases;
        }
        vorn_matrix_free(m);
    }
    // Leaks of limbs show under AddressSanitizer.
    EXPECT_GT(singular, cases / 5);
    EXPECT_LT(singular, cases * 4 / 5);
}

// ---------------------------------------------------------------------------
// Values that own memory
// ---------------------------------------------------------------------------

TEST(LuBoxed, EveryTemporaryAndFactorValueIsReleasedOnce) {
    // The boxed type counts its live values in `t.live`. Comparing that count before the
    // factorization, after it and after the release finds both leaked temporaries and values
    // released twice, on the singular path as well as on the successful one.
    boxed_type t;
    std::mt19937 rng(9);
    int outcomes[2] = {0, 0};
    for (int trial = 0; trial < 40; ++trial) {
        const int n = 2 + trial % 12;
        vorn_matrix *m = vorn_matrix_alloc(n, n, &t.info);
        std::uniform_int_distribution<int> row(0, n - 1), value(-2, 2);
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < 3; ++k) {
                void *v;
                t.put_new(&v, k == 0 ? 1 : value(rng));
                vorn_element *e;
                int i = k == 0 ? j : row(rng);
                // A non-zero return is taken to mean that the element was already there with a
                // value. That value must be destroyed before the copy below overwrites the only
                // pointer to it.
                if (vorn_matrix_find_or_create_element(m, i, j, &e)) t.info.destroy(&t, VORN_M_VALUE(e));
                // Copies the pointer, not what it points to: the matrix now owns the value, and
                // `v` must not be destroyed as well.
                std::memcpy(VORN_M_VALUE(e), &v, sizeof v);  // stored zeros too
            }
        const long before = t.live;
        vorn_lu_options o = options_with(trial % 2 ? VORN_LU_ORDER_NATURAL : VORN_LU_ORDER_COLAMD);
        vorn_lu *lu;
        int status = vorn_lu_factor(m, &t.ginfo, &o, &lu, nullptr);
        ++outcomes[status == VORN_LU_OK];
        if (status == VORN_LU_OK) {
            // The count may grow by exactly one value per entry of the factor. Anything above that
            // is a temporary the elimination forgot to release.
            EXPECT_EQ(t.live, before + static_cast<long>(vorn_lu_nnz(lu)));
            std::vector<void *> block(2 * n);
            for (int i = 0; i < 2 * n; ++i) t.put_new(&block[i], i - n);
            EXPECT_EQ(vorn_lu_solve_densematrix(lu, block.data(), 2, 2 * sizeof(void *), &t.gainfo),
                      VORN_LU_OK);
            // The block still belongs to the caller after the solve. Its slots hold the solution
            // by now, one live value each, and these are destroyed before the count is compared
            // with `before`.
            for (void *&v : block) t.info.destroy(&t, &v);
            vorn_lu_free(lu);
        } else {
            EXPECT_EQ(status, VORN_LU_SINGULAR);
        }
        EXPECT_EQ(t.live, before);
        vorn_matrix_free(m);
    }
    EXPECT_EQ(t.live, 0);
    EXPECT_GT(outcomes[0], 0);  // both the singular and the
    EXPECT_GT(outcomes[1], 0);  // successful path were taken
}

// ---------------------------------------------------------------------------
// Doubles on real matrices
// ---------------------------------------------------------------------------

// ||A x - b||_inf / (||A||_inf ||x||_inf + ||b||_inf), summed in long double.
double backward_error(const vorn_matrix *m, const std::vector<double> &x, const std::vector<double> &b) {
    // The residual is scaled by the sizes of A, x and b, so one bound suits matrices of very
    // different magnitude. ||A||_inf is the largest row sum of absolute values, gathered in the
    // same walk over the rows as the residual. The divisor must not be zero, which a non-zero b
    // ensures.
    long double worst = 0, norm_a = 0, norm_x = 0, norm_b = 0;
    for (int i = 0; i < m->n_rows; ++i) {
        long double sum = 0, row_abs = 0;
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) {
            double a = *static_cast<const double *>(VORN_M_VALUE(e));
            // Widening one factor makes the product and the sum long double arithmetic, so that
            // rounding in this check stays small beside the residual it measures.
            sum += static_cast<long double>(a) * x[e->col];
            row_abs += std::fabs(a);
        }
        worst = std::max(worst, std::fabs(sum - b[i]));
        norm_a = std::max(norm_a, row_abs);
        norm_b = std::max(norm_b, static_cast<long double>(std::fabs(b[i])));
    }
    for (double v : x) norm_x = std::max(norm_x, static_cast<long double>(std::fabs(v)));
    return static_cast<double>(worst / (norm_a * norm_x + norm_b));
}

struct LuReal : testing::TestWithParam<const char *> {};

TEST_P(LuReal, ResidualAtRoundingLevelAndRunsBitForBit) {
    vorn_matrix *m = read_double_matrix(GetParam());
    ASSERT_NE(m, nullptr);
    const int n = m->n_rows;
    std::vector<double> b(n);
    for (int i = 0; i < n; ++i) b[i] = 1.0 + (i % 7) * 0.25;
    // Indexed by the ordering constant itself, so the names must stand in the order of the
    // constants' values, not in the order of the loop below.
    const char *names[] = {"colamd", "natural", "amd", "auto"};
    for (int ordering :
         {VORN_LU_ORDER_COLAMD, VORN_LU_ORDER_NATURAL, VORN_LU_ORDER_AMD, VORN_LU_ORDER_AUTO}) {
        SCOPED_TRACE(ordering);
        vorn_lu_options o = options_with(ordering);
        vorn_lu *lu;
        ASSERT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, &o, &lu, nullptr), VORN_LU_OK);
        std::vector<double> x = b;
        ASSERT_EQ(vorn_lu_solve_densevector(lu, x.data(), &vorn_double_gaussianaugmentation_info),
                  VORN_LU_OK);
        const double err = backward_error(m, x, b);
        EXPECT_LT(err, 1e-14) << names[ordering];
        // Run to run, and through the caller's record path of the solve
        // (a copy of the double record at another address): the same bits.
        vorn_lu *again;
        ASSERT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, &o, &again, nullptr), VORN_LU_OK);
        // The contents are the same and only the address differs, so a solve that recognises the
        // library's record by its address takes its general path with this one.
        vorn_gaussianaugmentation_info record_copy = vorn_double_gaussianaugmentation_info;
        std::vector<double> y = b;
        vorn_lu_solve_densevector(again, y.data(), &record_copy);
        // Compares bytes and not values, so even a zero of the other sign counts as a difference.
        EXPECT_EQ(std::memcmp(x.data(), y.data(), sizeof(double) * n), 0);
        vorn_lu_free(again);
        vorn_lu_free(lu);
    }
    vorn_matrix_free(m);
}

INSTANTIATE_TEST_SUITE_P(Matrices, LuReal,
                         testing::Values("west0067.mtx", "fs_183_1.mtx", "plat362.mtx", "hor_131.mtx",
                                         "olm1000.mtx"),
                         [](const auto &info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // extension is cut off at the dot: "fs_183_1.mtx" becomes "fs_183_1".
                             std::string s = info.param;
                             return s.substr(0, s.find('.'));
                         });

// The pivot rule comes from the options and the record's contents, never
// from its address: the library's double record (inlined arithmetic), a
// byte copy of it, and a record whose functions wrap the library's (the
// caller's path throughout, magnitude included) give the same bits under
// every rule.
double wrapped_magnitude(void *context, const void *value) { return vorn_double_magnitude(context, value); }
// These wrappers only forward to the library's functions, so the arithmetic is identical and a
// difference in the result can come only from the path the factorization takes.
void wrapped_divide(void *c, const void *a, const void *b, void *out) {
    vorn_double_gaussian_info.divide(c, a, b, out);
}
void wrapped_multiply(void *c, const void *a, const void *b, void *out) {
    vorn_double_gaussian_info.multiply(c, a, b, out);
}
void wrapped_subtract(void *c, const void *a, const void *b, void *out) {
    vorn_double_gaussian_info.subtract(c, a, b, out);
}
int wrapped_score(void *c, const void *v) { return vorn_double_gaussian_info.pivot_score(c, v); }

TEST(LuPivotRule, SameBitsWhateverTheRecordsAddress) {
    const vorn_gaussian_info byte_copy = vorn_double_gaussian_info;
    // Starts as a full copy so that the fields not replaced below keep the library's values. The
    // value info must be among them, since the factorization requires the matrix and the record to
    // share it.
    vorn_gaussian_info wrapped = vorn_double_gaussian_info;
    wrapped.divide = wrapped_divide;
    wrapped.multiply = wrapped_multiply;
    wrapped.subtract = wrapped_subtract;
    wrapped.pivot_score = wrapped_score;
    struct rule_case {
        int rule;
        // Null for the automatic and the score rule; the threshold rule demands a function here,
        // as the contract checks further down show.
        double (*magnitude)(void *, const void *);
        const vorn_gaussian_info *a, *b;
        const char *file;  // the exponent score does not factor plat362
    };
    const rule_case cases[] = {
        {VORN_LU_PIVOT_AUTO, nullptr, &vorn_double_gaussian_info, &byte_copy, "plat362.mtx"},
        {VORN_LU_PIVOT_THRESHOLD, vorn_double_magnitude, &vorn_double_gaussian_info, &byte_copy,
         "plat362.mtx"},
        {VORN_LU_PIVOT_THRESHOLD, vorn_double_magnitude, &vorn_double_gaussian_info, &wrapped, "plat362.mtx"},
        {VORN_LU_PIVOT_THRESHOLD, wrapped_magnitude, &vorn_double_gaussian_info, &wrapped, "plat362.mtx"},
        {VORN_LU_PIVOT_SCORE, nullptr, &vorn_double_gaussian_info, &byte_copy, "west0067.mtx"},
        {VORN_LU_PIVOT_SCORE, nullptr, &vorn_double_gaussian_info, &wrapped, "west0067.mtx"},
    };
    for (const rule_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "rule " << c.rule << (c.b == &wrapped ? " wrapped" : " copy"));
        vorn_matrix *m = read_double_matrix(c.file);
        ASSERT_NE(m, nullptr);
        const int n = m->n_rows;
        vorn_lu_options o = options_with(VORN_LU_ORDER_AUTO);
        o.pivot_rule = c.rule;
        o.magnitude = c.magnitude;
        std::vector<double> x[2];
        size_t nnz[2];
        const vorn_gaussian_info *records[2] = {c.a, c.b};
        for (int r = 0; r < 2; ++r) {
            vorn_lu *lu;
            ASSERT_EQ(vorn_lu_factor(m, records[r], &o, &lu, nullptr), VORN_LU_OK);
            x[r].assign(n, 1.0);
            // Both factors are solved with the same augmentation record, so a difference in the
            // solutions must stem from the factorization.
            vorn_lu_solve_densevector(lu, x[r].data(), &vorn_double_gaussianaugmentation_info);
            nnz[r] = vorn_lu_nnz(lu);
            vorn_lu_free(lu);
        }
        EXPECT_EQ(nnz[0], nnz[1]);
        EXPECT_EQ(std::memcmp(x[0].data(), x[1].data(), sizeof(double) * n), 0);
        vorn_matrix_free(m);
    }
    // The default for the library's double records factors plat362 to
    // rounding level, where the exponent score stops at a column it
    // cannot pivot.
    vorn_matrix *m = read_double_matrix("plat362.mtx");
    ASSERT_NE(m, nullptr);
    const int n = m->n_rows;
    vorn_lu *lu;
    ASSERT_EQ(vorn_lu_factor(m, &byte_copy, nullptr, &lu, nullptr), VORN_LU_OK);
    std::vector<double> b(n, 1.0), x = b;
    vorn_lu_solve_densevector(lu, x.data(), &vorn_double_gaussianaugmentation_info);
    EXPECT_LT(backward_error(m, x, b), 1e-14);
    vorn_lu_free(lu);
    vorn_matrix_free(m);
}

TEST(LuRealOrdering, ColamdAndAmdReduceFill) {
    vorn_matrix *m = read_double_matrix("plat362.mtx");
    ASSERT_NE(m, nullptr);
    size_t nnz[3];
    for (int ordering : {VORN_LU_ORDER_COLAMD, VORN_LU_ORDER_NATURAL, VORN_LU_ORDER_AMD}) {
        vorn_lu_options o = options_with(ordering);
        vorn_lu *lu;
        ASSERT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, &o, &lu, nullptr), VORN_LU_OK);
        // Uses the ordering constant as the index, which holds as long as the three constants are
        // 0, 1 and 2 in some order.
        nnz[ordering] = vorn_lu_nnz(lu);
        vorn_lu_free(lu);
    }
    // Says in integers that the fill is below two thirds of the natural ordering's: if that one
    // has 9000 entries, this one must have fewer than 6000.
    EXPECT_LT(nnz[VORN_LU_ORDER_COLAMD] * 3, nnz[VORN_LU_ORDER_NATURAL] * 2);
    EXPECT_LT(nnz[VORN_LU_ORDER_AMD] * 3, nnz[VORN_LU_ORDER_NATURAL] * 2);
    vorn_matrix_free(m);
}

TEST(LuDouble, TinyButNonZeroPivotsAreTaken) {
    // Entries far below any absolute cut-off; only their ratios matter.
    vorn_matrix *m = vorn_matrix_double_alloc(2, 2);
    vorn_matrix_double_set(m, 0, 0, 1e-300);
    vorn_matrix_double_set(m, 0, 1, 2e-300);
    vorn_matrix_double_set(m, 1, 0, 3e-300);
    vorn_matrix_double_set(m, 1, 1, 1e-300);
    vorn_lu *lu;
    ASSERT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, nullptr, &lu, nullptr), VORN_LU_OK);
    double x[2] = {5e-300, 5e-300};  // x = (1, 2)
    vorn_lu_solve_densevector(lu, x, &vorn_double_gaussianaugmentation_info);
    EXPECT_NEAR(x[0], 1.0, 1e-15);
    EXPECT_NEAR(x[1], 2.0, 1e-15);
    vorn_lu_free(lu);
    // The rows are now (1, 2) and (2, 4) times 1e-300. Doubling is exact in binary, so the stored
    // rows are exactly proportional and elimination leaves a true zero, not a small remainder that
    // could pass for a pivot.
    vorn_matrix_double_set(m, 1, 0, 2e-300);
    vorn_matrix_double_set(m, 1, 1, 4e-300);
    int bad;
    EXPECT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, nullptr, &lu, &bad), VORN_LU_SINGULAR);
    vorn_matrix_free(m);
}

TEST(LuDouble, ThresholdDecidesBetweenDiagonalAndLargest) {
    // Column 0 holds 0.5 on the diagonal and 1 below: the diagonal is kept
    // with threshold 0.5 and passed over with threshold 0.6.
    vorn_matrix *m = vorn_matrix_double_alloc(2, 2);
    vorn_matrix_double_set(m, 0, 0, 0.5);
    vorn_matrix_double_set(m, 1, 0, 1.0);
    vorn_matrix_double_set(m, 0, 1, 1.0);
    for (double threshold : {0.5, 0.6}) {
        vorn_lu_options o = options_with(VORN_LU_ORDER_NATURAL);
        o.threshold = threshold;
        vorn_lu *lu;
        ASSERT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, &o, &lu, nullptr), VORN_LU_OK);
        // L holds one entry below the diagonal: 1 / 0.5 when the diagonal
        // pivots, 0.5 / 1 otherwise; either way the solve is exact.
        double x[2] = {3.0, 2.0};  // x = (2, 2)
        // With the diagonal as pivot, the second row becomes 0 - 2 * 1 = -2 with right-hand side 2
        // - 2 * 3 = -4, so x1 = 2 and x0 = (3 - 2) / 0.5 = 2. With the rows exchanged, x0 = 2 and
        // x1 = 3 - 0.5 * 2 = 2. No step rounds, hence the exact comparisons.
        vorn_lu_solve_densevector(lu, x, &vorn_double_gaussianaugmentation_info);
        EXPECT_EQ(x[0], 2.0);
        EXPECT_EQ(x[1], 2.0);
        vorn_lu_free(lu);
    }
    vorn_matrix_free(m);
}

// ---------------------------------------------------------------------------
// Contract checks
// ---------------------------------------------------------------------------

TEST(LuDeathTest, FactorChecksInOrder) {
    // Two objects of the same field have separate value infos, and the factorization compares
    // their addresses, so a record from `other` does not fit a matrix of `f` although the
    // arithmetic is the same.
    gfp f, other;
    vorn_matrix *square = vorn_matrix_alloc(3, 3, &f.info);
    vorn_matrix *tall = vorn_matrix_alloc(4, 3, &f.info);
    vorn_lu *lu;
    // Each of these option sets breaks one rule and leaves the rest as options_with returns them,
    // so that the check named in the expectation is the one that fires.
    vorn_lu_options bad_order = options_with(7), bad_slack = options_with(0), bad_threshold = options_with(0);
    bad_slack.score_slack = -1;
    bad_threshold.threshold = 1.5;
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m", vorn_lu_factor(nullptr, &f.ginfo, nullptr, &lu, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "ginfo", vorn_lu_factor(square, nullptr, nullptr, &lu, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu", vorn_lu_factor(square, &f.ginfo, nullptr, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m->vinfo == ginfo->vinfo",
                            vorn_lu_factor(square, &other.ginfo, nullptr, &lu, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m->n_rows == m->n_cols",
                            vorn_lu_factor(tall, &f.ginfo, nullptr, &lu, nullptr));
    // The expected text is the condition as it is spelled in vorn_lu.cpp, so rewording a check
    // there means changing the string here as well.
    EXPECT_CONTRACT_FAILURE(
        "vorn_lu.cpp", "options->ordering >= VORN_LU_ORDER_COLAMD && options->ordering <= VORN_LU_ORDER_AUTO",
        vorn_lu_factor(square, &f.ginfo, &bad_order, &lu, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "options->score_slack >= 0",
                            vorn_lu_factor(square, &f.ginfo, &bad_slack, &lu, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "options->threshold >= 0.0 && options->threshold <= 1.0",
                            vorn_lu_factor(square, &f.ginfo, &bad_threshold, &lu, nullptr));
    vorn_lu_options bad_rule = options_with(0), no_magnitude = options_with(0);
    bad_rule.pivot_rule = 3;
    no_magnitude.pivot_rule = VORN_LU_PIVOT_THRESHOLD;
    EXPECT_CONTRACT_FAILURE(
        "vorn_lu.cpp",
        "options->pivot_rule >= VORN_LU_PIVOT_AUTO && options->pivot_rule <= VORN_LU_PIVOT_THRESHOLD",
        vorn_lu_factor(square, &f.ginfo, &bad_rule, &lu, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp",
                            "options->pivot_rule != VORN_LU_PIVOT_THRESHOLD || options->magnitude",
                            vorn_lu_factor(square, &f.ginfo, &no_magnitude, &lu, nullptr));
    vorn_matrix_free(square);
    vorn_matrix_free(tall);
}

TEST(LuDeathTest, SolveChecksInOrder) {
    gfp f, other;
    vorn_matrix *m = vorn_matrix_alloc(2, 2, &f.info);
    vorn_matrix_identity(m);
    vorn_lu *lu;
    ASSERT_EQ(vorn_lu_factor(m, &f.ginfo, nullptr, &lu, nullptr), VORN_LU_OK);
    uint32_t block[8] = {};
    // The checks need a real factor to get past the factorization, and the identity always gives
    // one. The record from `other` serves as the mismatching argument.
    expect_solve_checks(vorn_lu_solve_densematrix, lu, block, &f.gainfo, &other.gainfo);
    vorn_lu_free(lu);
    vorn_matrix_free(m);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// The ready modular records: the solve divides by U's diagonal through
// inverses found for the whole factor at once, which must be each pivot's
// own, whatever the pivots (1, p - 1, the largest primes), also after a
// refactorization with other values.
// ---------------------------------------------------------------------------

__extension__ typedef unsigned __int128 u128_t;

struct modular_system {
    int n;
    // Starts as zeros, and draw_values writes only at stored positions. As the pattern does not
    // change between draws, the other positions stay zero and `a` remains an exact copy of the
    // matrix.
    std::vector<uint64_t> a;  // dense, row-major
};

// A x = b (or A^T x = b) modulo p for each of `cols` columns of row-major blocks.
void expect_solves(const modular_system &s, uint64_t p, const std::vector<uint64_t> &x,
                   const std::vector<uint64_t> &b, int cols, bool transposed) {
    for (int c = 0; c < cols; ++c)
        for (int i = 0; i < s.n; ++i) {
            // No step overflows: the reduced entry is below 2^63 for the primes used here and x is
            // below 2^64, so the product is below 2^127, and adding the previous remainder keeps
            // it within 128 bits.
            u128_t sum = 0;
            for (int j = 0; j < s.n; ++j) {
                const uint64_t aij = transposed ? s.a[j * s.n + i] : s.a[i * s.n + j];
                sum = (sum + static_cast<u128_t>(aij % p) * x[j * cols + c]) % p;
            }
            ASSERT_EQ(static_cast<uint64_t>(sum), b[i * cols + c] % p) << "row " << i << " column " << c;
        }
}

// Fills the pattern's values: mostly 1 and p - 1, else random residues.
void draw_values(vorn_matrix *m, modular_system &s, uint64_t p, std::mt19937_64 &rng) {
    for (int i = 0; i < s.n; ++i)
        for (vorn_element *e = m->rows[i]; e; e = e->row_next) {
            const uint64_t kind = rng() % 4;
            // The random case gives 1 to p - 1, so a stored entry is never zero, and with p = 3
            // every entry is 1 or 2. Elimination can still cancel a pivot, so a draw may be
            // singular.
            const uint64_t v = kind == 0 ? 1 : kind == 1 ? p - 1 : 1 + rng() % (p - 1);
            std::memcpy(VORN_M_VALUE(e), &v, sizeof v);
            s.a[i * s.n + e->col] = v;
        }
}

// One factor object lives through three sets of values per pattern: the first round creates it
// from the analysis and the later ones refactor it in place. Inverses kept from an earlier round
// would therefore give wrong solutions, which the product check in both directions would show.
TEST(LuModular, SolvesWithEachPivotsInverse) {
    const uint64_t primes[] = {3, 2147483647ull, 4611686018427387847ull, 9223372036854775783ull};
    std::mt19937_64 rng(77);
    int solved = 0;
    for (uint64_t p : primes)
        for (int trial = 0; trial < 12; ++trial) {
            SCOPED_TRACE(testing::Message() << "p " << p << " trial " << trial);
            vorn_modular md;
            vorn_modular_init(&md, p);
            // Over GF(3) most large patterns are singular whatever their values.
            const int n = p == 3 ? 1 + trial : 1 + trial * 5, cols = 1 + trial % 3;
            modular_system s{n, std::vector<uint64_t>(static_cast<size_t>(n) * n)};
            vorn_matrix *m = vorn_matrix_alloc(n, n, &md.value_info);
            vorn_element *e;
            for (int j = 0; j < n; ++j) {
                // A stored diagonal entry in every column guarantees that a full set of pivot
                // positions exists, so a singular result can only come from the values. The random
                // rows may repeat a position, which then adds no element.
                vorn_matrix_find_or_create_element(m, j, j, &e);
                for (int t = 0; t < 2; ++t) vorn_matrix_find_or_create_element(m, rng() % n, j, &e);
            }
            vorn_lu_analysis *an = nullptr;
            // The analysis runs before draw_values has written any value, so it may rest on the
            // pattern alone. The same analysis then serves every draw of the first round.
            ASSERT_EQ(vorn_lu_analyze(m, nullptr, &an), VORN_LU_OK);
            vorn_lu *lu = nullptr;
            for (int round = 0; round < 3; ++round) {
                int rc = VORN_LU_SINGULAR;
                // Singular draws are repeated with new values, at most 50 times. If none succeeds,
                // the assertion after the loop fails instead of the round being skipped.
                for (int draw = 0; draw < 50 && rc != VORN_LU_OK; ++draw) {
                    draw_values(m, s, p, rng);
                    rc = lu ? vorn_lu_refactor(m, &md.gaussian_info, nullptr, lu, nullptr)
                            : vorn_lu_factor_analyzed(m, an, &md.gaussian_info, nullptr, &lu, nullptr);
                    // In the first round a failed draw leaves no factor, so the next draw factors
                    // from the analysis again. In later rounds the object is kept, so after a
                    // singular refactorization it must still accept another one.
                    if (rc != VORN_LU_OK && round == 0) {
                        vorn_lu_free(lu);
                        lu = nullptr;
                    }
                }
                ASSERT_EQ(rc, VORN_LU_OK);
                std::vector<uint64_t> b(static_cast<size_t>(n) * cols);
                for (auto &v : b) v = rng() % p;
                for (bool transposed : {false, true}) {
                    // Each direction starts from its own copy of b, because the solve overwrites
                    // its block and b is needed for the check.
                    std::vector<uint64_t> x = b;
                    const size_t stride = cols * sizeof(uint64_t);
                    ASSERT_EQ(transposed ? vorn_lu_solve_transpose_densematrix(lu, x.data(), cols, stride,
                                                                               &md.gaussianaugmentation_info)
                                         : vorn_lu_solve_densematrix(lu, x.data(), cols, stride,
                                                                     &md.gaussianaugmentation_info),
                              VORN_LU_OK);
                    expect_solves(s, p, x, b, cols, transposed);
                }
                ++solved;
            }
            vorn_lu_free(lu);
            vorn_lu_analysis_free(an);
            vorn_matrix_free(m);
        }
    // Four primes, twelve trials and three rounds make 144. Because a failed assertion leaves the
    // test early, this count also shows that no combination was passed over.
    EXPECT_EQ(solved, 4 * 12 * 3);
}

}  // namespace
