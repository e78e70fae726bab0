// The C++ layer's solvers: Gauss-Jordan elimination into dense and sparse
// right-hand sides, the owning LU factor, the default pivot rules of the
// floating-point types, and multiplication.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cpp_api/types.hpp"
#include "invariants.hpp"
#include "vorn.hpp"

namespace {

using vorn_cpp_test::boxed;
using vorn_cpp_test::CppBoxed;
using vorn_cpp_test::modp;
using vorn_test::lists_consistent;

// ---------------------------------------------------------------------------
// Solving
// ---------------------------------------------------------------------------

// A random sparse n x n system with a non-zero diagonal, its dense copy and
// a right-hand side.
struct modp_system {
    // The coefficients stay as plain integers, row by row, so a test can check a solution after
    // the solver has consumed the matrix.
    std::vector<std::vector<int64_t>> a;
    std::vector<modp> b;
};

// Each row first gets an odd, hence non-zero, value one column right of the diagonal, wrapping
// round in the last row. The two random picks may land on that cell and replace it, even with
// zero, so a draw can be singular and callers must allow for that.
modp_system random_system(std::mt19937 &rng, int n) {
    modp_system s;
    s.a.assign(n, std::vector<int64_t>(n, 0));
    std::uniform_int_distribution<int64_t> value(-50, 50);
    std::uniform_int_distribution<int> pick(0, n - 1);
    for (int i = 0; i < n; ++i) {
        s.a[i][(i + 1) % n] = value(rng) | 1;
        for (int k = 0; k < 2; ++k) s.a[i][pick(rng)] = value(rng);
        s.b.emplace_back(value(rng));
    }
    return s;
}

TEST(CppSolve, DenseVectorSolutionSatisfiesTheSystem) {
    vorn::value_type<modp> t;
    std::mt19937 rng(10);
    for (int trial = 0; trial < 20; ++trial) {
        // Sizes run from 2 to 8 and then repeat.
        const int n = 2 + trial % 7;
        modp_system s = random_system(rng, n);
        vorn::matrix m(t, n, n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) m.set(i, j, s.a[i][j]);
        std::vector<modp> x = s.b;
        // The solver takes over m and overwrites x with the solution, so the check below works
        // from s.a and s.b.
        if (vorn::solve(std::move(m), x) != vorn::solve_status::solved) continue;  // singular draw
        EXPECT_FALSE(m);  // NOLINT(bugprone-use-after-move): consumed
        for (int i = 0; i < n; ++i) {
            modp sum = 0;
            for (int j = 0; j < n; ++j) sum = sum + modp(s.a[i][j]) * x[j];
            EXPECT_TRUE(sum == s.b[i]) << "trial " << trial << " row " << i;
        }
    }
}

TEST(CppSolve, SingularSystemReportsNoPivotAndLeavesNothingBehind) {
    vorn::value_type<modp> t;
    vorn::matrix m(t, 2, 2);
    // All ones has rank 1: once the first row is subtracted from the second, nothing is left in
    // column 1 to pivot on.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) m.set(i, j, 1);
    std::vector<modp> b{1, 2};
    EXPECT_EQ(vorn::solve(std::move(m), b), vorn::solve_status::no_pivot);
    EXPECT_FALSE(m);  // NOLINT(bugprone-use-after-move): the owner never frees it again
}

TEST(CppSolve, DenseBlockWithAStrideLeavesTheGapUntouched) {
    vorn::value_type<modp> t;
    vorn::matrix m(t, 2, 2);
    m.set(0, 1, 2);  // 2 y = b0, 3 x = b1: needs a row exchange
    m.set(1, 0, 3);
    // One row of the block as the solver sees it: two right-hand sides, then bytes that belong to
    // the caller. The stride passed below is the size of this struct, which steps over the gap.
    struct row {
        modp v[2];
        uint32_t gap;
    };
    // Column 0 holds b = (4, 9), so y = 4/2 = 2 and x = 9/3 = 3; column 1 holds (6, 3), so y = 3
    // and x = 1. Row 0 of the result is x and row 1 is y, despite the row exchange.
    row block[2] = {{{4, 6}, 0xdeadbeef}, {{9, 3}, 0xfeedface}};
    ASSERT_EQ(vorn::solve(std::move(m), &block[0].v[0], 2, sizeof(row)), vorn::solve_status::solved);
    EXPECT_TRUE(block[0].v[0] == 3 && block[0].v[1] == 1);
    EXPECT_TRUE(block[1].v[0] == 2 && block[1].v[1] == 3);
    EXPECT_EQ(block[0].gap, 0xdeadbeefu);
    EXPECT_EQ(block[1].gap, 0xfeedfaceu);
}

TEST(CppSolve, UnderspecifiedCallbackChoosesTheFreeVariable) {
    vorn::value_type<modp> t;
    vorn::matrix m(t, 2, 2);
    // Both rows say x = 5, so elimination finds no pivot for column 1 and has to ask the callback.
    m.set(0, 0, 1);  // x = 5, y free
    m.set(1, 0, 1);
    std::vector<modp> b{5, 5};
    std::vector<std::pair<uint32_t, uint32_t>> offered;
    // The callback gets the column without a pivot and a pointer to that variable's row of the
    // right-hand side. What it writes there becomes the variable's value, and returning true
    // accepts it.
    auto status = vorn::solve_underspecified(std::move(m), b, [&](uint32_t column, modp *row) {
        offered.emplace_back(column, row->v);
        *row = 42;
        return true;
    });
    ASSERT_EQ(status, vorn::solve_status::solved);
    // Only column 1 is offered, and its row holds 5 - 5 = 0 after elimination.
    EXPECT_EQ(offered, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}}));
    EXPECT_TRUE(b[0] == 5);
    EXPECT_TRUE(b[1] == 42);

    // The same rank-1 system, but a callback that returns false turns the free variable into a
    // failure.
    vorn::matrix refused(t, 2, 2);
    refused.set(0, 0, 1);
    refused.set(1, 0, 1);
    EXPECT_EQ(vorn::solve_underspecified(std::move(refused), b, [](uint32_t, modp *) { return false; }),
              vorn::solve_status::no_pivot);
}

TEST_F(CppBoxed, FullSolvesOfOwningValuesLeakNothing) {
    // Unit pivots keep boxed's truncating division exact.
    const int64_t a[3][3] = {{0, 1, 2}, {1, 0, 0}, {3, 1, 1}};
    // The right-hand side is computed from this solution: a * (2, -1, 3) = (5, 2, 8).
    const int64_t x_expected[3] = {2, -1, 3};
    for (int variant = 0; variant < 3; ++variant) {
        // Built anew for each variant, because every solve consumes its matrix. The variants are a
        // dense right-hand side, a sparse one and a singular system.
        vorn::matrix m(type, 3, 3);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m.set(i, j, a[i][j]);
        if (variant == 0) {
            std::vector<boxed> b;
            for (int i = 0; i < 3; ++i) {
                int64_t sum = 0;
                for (int j = 0; j < 3; ++j) sum += a[i][j] * x_expected[j];
                b.emplace_back(sum);
            }
            ASSERT_EQ(vorn::solve(std::move(m), b), vorn::solve_status::solved);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(b[i].get(), x_expected[i]);
        } else if (variant == 1) {
            vorn::matrix inv(type, 3, 3);
            // Solving against the identity leaves the inverse in inv.
            inv.identity();
            ASSERT_EQ(vorn::solve(std::move(m), inv), vorn::solve_status::solved);
            EXPECT_TRUE(lists_consistent(inv.raw()));
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    // Checks inv * a, not a * inv; for square matrices either product being the
                    // identity proves the inverse.
                    int64_t sum = 0;
                    for (int k = 0; k < 3; ++k) sum += inv.get(i, k).get() * a[k][j];
                    EXPECT_EQ(sum, i == j ? 1 : 0) << i << "," << j;
                }
        } else {
            m.set(2, 0, 0);  // row 2 becomes row 0: singular
            m.set(2, 1, 1);
            m.set(2, 2, 2);
            std::vector<boxed> b(3, boxed(1));
            // Elimination stops part-way here, so this covers the release of owned values on the
            // failing path.
            EXPECT_EQ(vorn::solve(std::move(m), b), vorn::solve_status::no_pivot);
        }
    }
}

#if VORN_TEST_HAVE_GMPXX
TEST(CppRational, HilbertSystemSolvedExactly) {
    vorn::value_type<mpq_class> q;
    const int n = 6;
    vorn::matrix m(q, n, n);
    // Entry (i, j) is 1 / (i + j + 1). Hilbert matrices are badly conditioned, so rounding would
    // spoil the answer, while rationals must give it exactly. A numerator of 1 is already in
    // lowest terms.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) m.set(i, j, mpq_class(1, i + j + 1));
    // The solve below consumes m, and the residual check needs the original coefficients.
    vorn::matrix<mpq_class> keep = m.clone();
    std::vector<mpq_class> b(n, mpq_class(1));
    ASSERT_EQ(vorn::solve(std::move(m), b), vorn::solve_status::solved);
    for (int i = 0; i < n; ++i) {
        mpq_class sum = 0;
        for (int j = 0; j < n; ++j) sum += keep.get(i, j) * b[j];
        EXPECT_EQ(sum, 1) << "row " << i;
    }
    // H_6^-1 * ones, whose entries add up to n^2.
    const long expected[n] = {-6, 210, -1680, 5040, -6300, 2772};
    for (int i = 0; i < n; ++i) EXPECT_EQ(b[i], expected[i]) << "x" << i;
}

TEST(CppRational, SparseInverseTimesTheMatrixIsTheIdentity) {
    vorn::value_type<mpq_class> q;
    const int n = 5;
    vorn::matrix m(q, n, n);
    // GMP wants canonical operands: (i + 2) / 3 is not one for i = 1.
    auto q_of = [](long num, long den) {
        mpq_class x(num, den);
        x.canonicalize();
        return x;
    };
    // Entries above the diagonal and two below it make elimination create new entries in both the
    // matrix and the inverse.
    for (int i = 0; i < n; ++i) {
        m.set(i, i, q_of(i + 2, 3));
        if (i + 1 < n) m.set(i, i + 1, q_of(-1, i + 1));
        if (i > 1) m.set(i, i - 2, q_of(5, 7));
    }
    vorn::matrix<mpq_class> keep = m.clone();
    vorn::matrix inv(q, n, n);
    inv.identity();
    ASSERT_EQ(vorn::solve(std::move(m), inv), vorn::solve_status::solved);
    vorn::matrix<mpq_class> product = vorn::multiply(keep, inv);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) EXPECT_EQ(product.get(i, j), i == j ? 1 : 0) << i << "," << j;
    // Exact arithmetic cancels every off-diagonal sum to zero, and cancelled cells are not stored,
    // so just the n diagonal ones remain.
    EXPECT_EQ(product.stored(), static_cast<size_t>(n));
}
#endif  // VORN_TEST_HAVE_GMPXX

TEST(CppSolve, LibraryDoubleRecordsSolveThroughTheSameHelpers) {
    vorn::matrix m(vorn::double_records(), 2, 2);
    m.set(0, 0, 2.0);
    m.set(0, 1, 1.0);
    m.set(1, 0, 1.0);
    m.set(1, 1, 3.0);
    std::vector<double> b{5.0, 10.0};  // x = 1, y = 3
    ASSERT_EQ(vorn::solve(std::move(m), b), vorn::solve_status::solved);
    EXPECT_DOUBLE_EQ(b[0], 1.0);
    EXPECT_DOUBLE_EQ(b[1], 3.0);
}

// ---------------------------------------------------------------------------
// Multiplication
// ---------------------------------------------------------------------------

TEST(CppMultiply, SparseAndDenseProductsMatchADenseReference) {
    vorn::value_type<modp> t;
    std::mt19937 rng(20);
    std::uniform_int_distribution<int64_t> value(-9, 9);
    for (int trial = 0; trial < 10; ++trial) {
        // The three sizes cycle with different periods, 4, 3 and 5, which mixes the shapes and
        // includes single rows and columns.
        const int r = 1 + trial % 4, k = 2 + trial % 3, c = 1 + trial % 5;
        vorn::matrix a(t, r, k), b(t, k, c);
        std::vector<modp> da(r * k), db(k * c);
        for (int i = 0; i < r * k; ++i)
            if (rng() % 2) a.set(i / k, i % k, da[i] = value(rng));
        for (int i = 0; i < k * c; ++i)
            if (rng() % 2) b.set(i / c, i % c, db[i] = value(rng));
        vorn::matrix<modp> p = vorn::multiply(a, b);
        // 77 marks the cells the dense product never writes; no entry drawn above reaches it.
        std::vector<modp> dense(r * c, modp(77));
        vorn::multiply(a, b, dense);
        for (int i = 0; i < r; ++i)
            for (int j = 0; j < c; ++j) {
                // The reference sum, with meets noting whether two non-zero entries share an inner
                // index x. The two differ when terms cancel: 2 * 3 + 3 * -2 gives sum 0 with meets
                // true, and then the dense cell must be 0 instead of 77.
                modp sum = 0;
                bool meets = false;
                for (int x = 0; x < k; ++x) {
                    sum = sum + da[i * k + x] * db[x * c + j];
                    // Looks at the values, not at whether a cell was set, because the draw can
                    // produce 0.
                    meets = meets || (a.get(i, x).v && b.get(x, j).v);
                }
                EXPECT_TRUE(p.get(i, j) == sum);
                EXPECT_TRUE(dense[i * c + j] == (meets ? sum : modp(77)))
                    << "untouched cells keep their value";
            }
        EXPECT_TRUE(lists_consistent(p.raw()));
    }
}

TEST_F(CppBoxed, ProductsOfOwningValuesLeakNothing) {
    vorn::matrix a(type, 2, 3), b(type, 3, 2);
    a.set(0, 0, 1);
    a.set(0, 1, 1);
    a.set(1, 2, 4);
    b.set(0, 0, 1);
    b.set(1, 0, -1);  // row 0 times column 0 cancels to zero
    b.set(2, 1, 5);
    vorn::matrix out(type, 2, 2);
    out.set(0, 0, 9);  // removed by the cancelling sum
    out.set(1, 0, 8);  // no pair meets here: kept
    // Row 0 meets column 0 as 1 * 1 + 1 * -1 = 0 and row 1 meets column 1 as 4 * 5 = 20. The other
    // two cells have no pair, so their old contents survive.
    vorn::multiply(a, b, out);
    EXPECT_EQ(out.get(0, 0).get(), 0);
    EXPECT_EQ(out.get(1, 0).get(), 8);
    EXPECT_EQ(out.get(1, 1).get(), 20);
    // The kept 8 and the new 20; the 9 is gone from the lists, not stored as zero.
    EXPECT_EQ(out.stored(), 2u);
    std::vector<boxed> dense(4, boxed(3));
    vorn::multiply(a, b, dense);
    // In a dense block the cancelled cell is written as 0, while the cells without a pair keep
    // their 3.
    EXPECT_EQ(dense[0].get(), 0);
    EXPECT_EQ(dense[1].get(), 3);
    EXPECT_EQ(dense[2].get(), 3);
    EXPECT_EQ(dense[3].get(), 20);
}

// ---------------------------------------------------------------------------
// The default pivot rules of the floating-point types
// ---------------------------------------------------------------------------

TEST(CppPivot, DoubleIsTheLibrarysOwnTypeAndTheOthersRankByMagnitude) {
    vorn::value_type<double> d;
    // Comparing addresses, not contents, shows that plain doubles use the library's own records.
    EXPECT_EQ(d.descriptor(), &vorn_double_value_info);
    EXPECT_EQ(d.ginfo, &vorn_double_gaussian_info);
    EXPECT_EQ(d.gainfo, &vorn_double_gaussianaugmentation_info);
    EXPECT_EQ(d.minfo, &vorn_double_multiply_info);
    vorn::value_type<float> f;
    ASSERT_NE(f.ginfo->pivot_score, nullptr);
    auto score = [&](float x) { return f.ginfo->pivot_score(f.ginfo->context, &x); };
    // A score of -1 rules a value out as a pivot. Zeros of either sign, infinities and NaN get it.
    EXPECT_EQ(score(0.0f), -1);
    EXPECT_EQ(score(-0.0f), -1);
    EXPECT_EQ(score(std::numeric_limits<float>::infinity()), -1);
    EXPECT_EQ(score(std::numeric_limits<float>::quiet_NaN()), -1);
    // The smallest positive float scores 0, so any non-zero finite value remains usable, if only
    // as a last choice.
    EXPECT_EQ(score(std::numeric_limits<float>::denorm_min()), 0);
    // The sign plays no part: -1 ranks above 1e-20.
    EXPECT_LT(score(1e-20f), score(-1.0f));
    EXPECT_LT(score(1.0f), score(2.0f));
    // A score of the caller's own replaces the default.
    vorn::value_type<double> own([](const double &x) { return x == 0.0 ? -1 : 0; });
    // A custom score needs records of its own, so the descriptor can no longer be the library's
    // shared one.
    EXPECT_NE(own.descriptor(), &vorn_double_value_info);
    ASSERT_NE(own.ginfo->pivot_score, nullptr);
}

// [[1e-20, 1], [1, 1]] x = (1, 2): with the tiny pivot taken x comes out as
// (0, 1); pivoting on magnitude gives (1, 1). Every helper that solves is
// run on it, for each floating-point type.
template <class T>
struct CppTinyPivot : testing::Test {
    vorn::value_type<T> type;
    // Returns a new matrix on each call, since most helpers consume theirs.
    vorn::matrix<T> system() const {
        vorn::matrix<T> m(type, 2, 2);
        // 1e-20 is still a normal number in float, so the entry is non-zero in all three types and
        // really competes as a pivot.
        m.set(0, 0, T(1e-20L));
        m.set(0, 1, T(1));
        m.set(1, 0, T(1));
        m.set(1, 1, T(1));
        return m;
    }
};
using float_types = testing::Types<float, double, long double>;
TYPED_TEST_SUITE(CppTinyPivot, float_types);

TYPED_TEST(CppTinyPivot, EverySolveHelperPivotsOnMagnitude) {
    using T = TypeParam;
    // The system has full rank, so this should not be asked; if it were, the solve would end as
    // no_pivot and fail the check.
    auto refuse = [](uint32_t, T *) { return false; };
    // One way of solving the system. run takes the matrix as an rvalue, whether or not the helper
    // consumes it, and the records so that sparse right-hand sides can be built on the same type.
    // It returns x for the shared check at the end.
    struct helper {
        const char *name;
        std::function<std::vector<T>(vorn::matrix<T> &&, const vorn::records<T> &)> run;
    };
    const std::vector<helper> helpers = {
        {"solve(vector)",
         [](vorn::matrix<T> &&m, auto &) {
             std::vector<T> x{1, 2};
             EXPECT_EQ(vorn::solve(std::move(m), x), vorn::solve_status::solved);
             return x;
         }},
        {"solve(vector block)",
         [](vorn::matrix<T> &&m, auto &) {
             std::vector<T> x{1, 2};
             EXPECT_EQ(vorn::solve(std::move(m), x, 1), vorn::solve_status::solved);
             return x;
         }},
        {"solve(pointer, stride)",
         [](vorn::matrix<T> &&m, auto &) {
             // Each row has one value and two spare cells, so a helper that ignored the stride
             // would pick up a -7.
             T block[2][3] = {{1, -7, -7}, {2, -7, -7}};
             EXPECT_EQ(vorn::solve(std::move(m), &block[0][0], 1, sizeof block[0]),
                       vorn::solve_status::solved);
             return std::vector<T>{block[0][0], block[1][0]};
         }},
        {"solve(sparse)",
         [](vorn::matrix<T> &&m, auto &type) {
             vorn::matrix<T> b(type, 2, 1);
             b.set(0, 0, 1);
             b.set(1, 0, 2);
             EXPECT_EQ(vorn::solve(std::move(m), b), vorn::solve_status::solved);
             return std::vector<T>{b.get(0, 0), b.get(1, 0)};
         }},
        {"solve_with_progress",
         [](vorn::matrix<T> &&m, auto &) {
             std::vector<T> x{1, 2};
             EXPECT_EQ(vorn::solve_with_progress(std::move(m), x.data(), 1, sizeof(T), [](int) {}),
                       vorn::solve_status::solved);
             return x;
         }},
        {"solve_underspecified(vector)",
         [&](vorn::matrix<T> &&m, auto &) {
             std::vector<T> x{1, 2};
             EXPECT_EQ(vorn::solve_underspecified(std::move(m), x, refuse), vorn::solve_status::solved);
             return x;
         }},
        {"solve_underspecified(pointer, stride)",
         [&](vorn::matrix<T> &&m, auto &) {
             std::vector<T> x{1, 2};
             EXPECT_EQ(vorn::solve_underspecified(std::move(m), x.data(), 1, sizeof(T), refuse),
                       vorn::solve_status::solved);
             return x;
         }},
        {"solve_underspecified(sparse)",
         [](vorn::matrix<T> &&m, auto &type) {
             vorn::matrix<T> b(type, 2, 1);
             b.set(0, 0, 1);
             b.set(1, 0, 2);
             EXPECT_EQ(vorn::solve_underspecified(std::move(m), b), vorn::solve_status::solved);
             return std::vector<T>{b.get(0, 0), b.get(1, 0)};
         }},
        {"lu.solve(vector)",
         [](vorn::matrix<T> &&m, auto &) {
             vorn::lu<T> f;
             EXPECT_EQ(f.factor(m), vorn::lu_status::factored);
             std::vector<T> x{1, 2};
             f.solve(x);
             return x;
         }},
        {"lu.solve(vector block) with natural order",
         [](vorn::matrix<T> &&m, auto &) {
             vorn::lu<T> f;
             vorn::lu_options o;
             // Column 0 stays first, so 1e-20 and 1 compete directly and the choice of row decides
             // the result.
             o.ordering = vorn::lu_ordering::natural;
             EXPECT_EQ(f.factor(m, o), vorn::lu_status::factored);
             std::vector<T> x{1, 2};
             f.solve(x, 1);
             return x;
         }},
        {"lu.solve(vector) with partial pivoting on magnitude",
         [](vorn::matrix<T> &&m, auto &) {
             vorn::lu<T> f;
             vorn::lu_options o;
             o.pivot_rule = vorn::lu_pivot::threshold;
             // A threshold of 1 admits just the entries as large as the largest in the column,
             // which is partial pivoting. This rule needs the magnitude function below; without
             // one the factorization is refused.
             o.threshold = 1.0;
             o.magnitude = [](void *, const void *v) {
                 return static_cast<double>(std::fabs(*static_cast<const T *>(v)));
             };
             EXPECT_EQ(f.factor(m, o), vorn::lu_status::factored);
             std::vector<T> x{1, 2};
             f.solve(x);
             return x;
         }},
        {"lu.solve(pointer, stride)",
         [](vorn::matrix<T> &&m, auto &) {
             vorn::lu<T> f;
             EXPECT_EQ(f.factor(m), vorn::lu_status::factored);
             // The row is two values wide with one right-hand side, so the stride has to skip the
             // -7.
             T block[2][2] = {{1, -7}, {2, -7}};
             f.solve(&block[0][0], 1, sizeof block[0]);
             return std::vector<T>{block[0][0], block[1][0]};
         }},
    };
    // The exact solution differs from (1, 1) by about 1e-20, so a few units of rounding are
    // enough; a solve on the tiny pivot would miss x by a whole 1.
    const T tolerance = 4 * std::numeric_limits<T>::epsilon();
    for (const helper &h : helpers) {
        SCOPED_TRACE(h.name);
        std::vector<T> x = h.run(this->system(), this->type);
        ASSERT_EQ(x.size(), 2u);
        // EXPECT_NEAR works in double, so long double results are rounded before the comparison.
        EXPECT_NEAR(static_cast<double>(x[0]), 1.0, static_cast<double>(tolerance));
        EXPECT_NEAR(static_cast<double>(x[1]), 1.0, static_cast<double>(tolerance));
    }
}

// ---------------------------------------------------------------------------
// Progress
// ---------------------------------------------------------------------------

TEST(CppProgress, EachFinishedColumnIsReportedAndTheLastCountNamesAFailure) {
    vorn::value_type<modp> t;
    // Four equations for three unknowns: 2 y = 2, 3 x = 3, 5 z = 5 and x + y + z = 3. The last one
    // is redundant, which the solver accepts.
    vorn::matrix m(t, 4, 3);
    m.set(0, 1, 2);
    m.set(1, 0, 3);
    m.set(2, 2, 5);
    m.set(3, 0, 1);
    m.set(3, 1, 1);
    m.set(3, 2, 1);
    std::vector<modp> block = {2, 3, 5, 3};  // x = (1, 1, 1), consistent
    std::vector<int> seen;
    EXPECT_EQ(vorn::solve_with_progress(std::move(m), block.data(), 1, sizeof(modp),
                                        [&](int done) { seen.push_back(done); }),
              vorn::solve_status::solved);
    // The argument is the number of columns finished so far, not a column index, so it starts at 1
    // and ends at the column count.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(block[0] == 1 && block[1] == 1 && block[2] == 1);

    vorn::matrix singular(t, 3, 3);  // column 1 has no pivot
    singular.set(0, 0, 1);
    singular.set(1, 2, 1);
    singular.set(2, 2, 4);
    // Two right-hand sides for three rows, stored row by row, hence a stride of two values.
    std::vector<modp> b(6, modp(1));
    int last = -1;
    EXPECT_EQ(vorn::solve_with_progress(std::move(singular), b.data(), 2, 2 * sizeof(modp),
                                        [&](int done) { last = done; }),
              vorn::solve_status::no_pivot);
    // Column 0 was finished and column 1 failed, so the last count, 1, is also the index of the
    // column without a pivot.
    EXPECT_EQ(last, 1);
}

TEST_F(CppBoxed, ProgressSolveOfOwningValuesLeaksNothing) {
    vorn::matrix m(type, 2, 2);
    m.set(0, 1, 1);
    m.set(1, 0, 1);
    m.set(1, 1, 1);
    // Each pair is one row: y = 4 and 3, x + y = 9 and 5. That gives x = 5 and 2 in row 0 and y =
    // 4 and 3 in row 1.
    std::vector<boxed> block = {4, 3, 9, 5};  // two right-hand sides
    ASSERT_EQ(vorn::solve_with_progress(std::move(m), block.data(), 2, 2 * sizeof(boxed), [](int) {}),
              vorn::solve_status::solved);
    EXPECT_EQ(block[0].get(), 5);
    EXPECT_EQ(block[1].get(), 2);
    EXPECT_EQ(block[2].get(), 4);
    EXPECT_EQ(block[3].get(), 3);
}

// ---------------------------------------------------------------------------
// The owning LU factor
// ---------------------------------------------------------------------------

TEST(CppLu, FactorSolvesManyRightHandSidesAndOutlivesItsMatrix) {
    vorn::value_type<modp> t;
    std::mt19937 rng(40);
    // Counts the draws that were really solved; singular ones are skipped, and the check after the
    // loop keeps the test from passing on skips alone.
    int solved = 0;
    for (int trial = 0; trial < 20; ++trial) {
        const int n = 2 + trial % 7, k = 1 + trial % 3;
        modp_system s = random_system(rng, n);
        vorn::lu<modp> f;
        {
            vorn::matrix m(t, n, n);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) m.set(i, j, s.a[i][j]);
            // Unlike solve, factor does not consume its matrix. A singular draw leaves f empty and
            // names the column where it failed.
            if (f.factor(m) != vorn::lu_status::factored) {
                EXPECT_FALSE(f);
                EXPECT_GE(f.singular_column(), 0);
                continue;
            }
        }  // the matrix goes; the factor keeps its own values
        ++solved;
        EXPECT_EQ(f.size(), n);
        // A factor of full rank stores at least its n pivots.
        EXPECT_GE(f.nnz(), static_cast<std::size_t>(n));
        std::vector<modp> block(static_cast<std::size_t>(n * k));
        // The remainder is unsigned and is cast before the subtraction, giving values from -5 to
        // 5.
        for (std::size_t q = 0; q < block.size(); ++q) block[q] = static_cast<int64_t>(q % 11) - 5;
        const std::vector<modp> b = block;
        f.solve(block, k);
        for (int c = 0; c < k; ++c)
            for (int i = 0; i < n; ++i) {
                modp sum = 0;
                // The block is stored row by row: unknown j of right-hand side c is at j * k + c.
                for (int j = 0; j < n; ++j) sum = sum + modp(s.a[i][j]) * block[j * k + c];
                EXPECT_TRUE(sum == b[i * k + c]) << "trial " << trial << " row " << i;
            }
    }
    EXPECT_GT(solved, 10);
}

TEST(CppLu, SingularMatrixNamesItsColumnAndLeavesNoFactor) {
    vorn::value_type<modp> t;
    vorn::matrix m(t, 3, 3);
    // No entry is set in column 1, so the matrix is singular whatever rows are chosen.
    m.set(0, 0, 1);
    m.set(1, 0, 2);
    m.set(0, 2, 1);
    m.set(2, 2, 1);
    vorn::lu<modp> f;
    // A successful factorization comes first, so that the failing one has an old factor to drop.
    vorn::matrix ok(t, 1, 1);
    ok.set(0, 0, 3);
    ASSERT_EQ(f.factor(ok), vorn::lu_status::factored);
    EXPECT_EQ(f.factor(m), vorn::lu_status::singular);
    EXPECT_FALSE(f) << "the old factor is gone";
    EXPECT_EQ(f.singular_column(), 1);
    std::vector<modp> x(3);
    // The vector has the right length for m, so the refusal comes from f holding no factor.
    EXPECT_THROW(f.solve(x), vorn::state_error);
    vorn::lu<modp> moved = std::move(f);
    // The column number of a failure moves with the object even though there is no factor.
    EXPECT_EQ(moved.singular_column(), 1);
}

TEST_F(CppBoxed, LuOfOwningValuesLeaksNothing) {
    vorn::matrix m(type, 3, 3);
    const int64_t a[3][3] = {{0, 1, 2}, {1, 0, 0}, {3, 1, 1}};  // unit pivots keep division exact
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.set(i, j, a[i][j]);
    vorn::lu<boxed> f;
    vorn::lu_options o;
    // boxed divides with truncation, so the result is exact only along unit pivots; keeping the
    // columns in their given order avoids a reordering that could choose others.
    o.ordering = vorn::lu_ordering::natural;
    ASSERT_EQ(f.factor(m, o), vorn::lu_status::factored);
    std::vector<boxed> x = {5, 2, 8};  // A (2, -1, 3)
    f.solve(x);
    EXPECT_EQ(x[0].get(), 2);
    EXPECT_EQ(x[1].get(), -1);
    EXPECT_EQ(x[2].get(), 3);
}

TEST(CppLu, MisuseIsRefusedBeforeTheLibrarySeesIt) {
    vorn::value_type<modp> t;
    vorn::matrix rect(t, 2, 3), square(t, 2, 2);
    // The identity can be factored, so each refusal of square below is due to the options.
    square.identity();
    vorn::lu<modp> f;
    EXPECT_THROW((void)f.factor(rect), vorn::argument_error);
    vorn::lu_options o;
    // A threshold is a fraction of the largest magnitude, so it cannot exceed 1.
    o.threshold = 1.5;
    EXPECT_THROW((void)f.factor(square, o), vorn::argument_error);
    // Fresh options each time, so that one field at a time is wrong.
    o = vorn::lu_options();
    o.score_slack = -1;
    EXPECT_THROW((void)f.factor(square, o), vorn::argument_error);
    o = vorn::lu_options();
    o.ordering = static_cast<vorn::lu_ordering>(9);
    EXPECT_THROW((void)f.factor(square, o), vorn::argument_error);
    o = vorn::lu_options();
    o.pivot_rule = vorn::lu_pivot::threshold;  // without a magnitude
    EXPECT_THROW((void)f.factor(square, o), vorn::argument_error);
    o.pivot_rule = static_cast<vorn::lu_pivot>(-1);
    EXPECT_THROW((void)f.factor(square, o), vorn::argument_error);
    // An empty matrix is a wrong state, not a wrong argument, and so throws the other exception
    // type.
    EXPECT_THROW((void)f.factor(vorn::matrix<modp>()), vorn::state_error);
    // None of the refused calls left a factor behind, so there is no size to report.
    EXPECT_THROW((void)f.size(), vorn::state_error);
    ASSERT_EQ(f.factor(square), vorn::lu_status::factored);
    std::vector<modp> small(1);
    EXPECT_THROW(f.solve(small), vorn::argument_error);
    // A stride of 0 is smaller than the one value each row must hold.
    EXPECT_THROW(f.solve(small.data(), 1, 0), vorn::argument_error);
}

// ---------------------------------------------------------------------------
// Misuse of the solvers: refused, and the matrix is not consumed
// ---------------------------------------------------------------------------

TEST(CppSolveMisuse, RefusedArgumentsLeaveTheMatrixWithItsOwner) {
    vorn::value_type<modp> t;
    // A type whose records can store values but not eliminate; it is used after the loop.
    vorn::value_type<vorn_cpp_test::label> storage_only;
    // act gets a 3 x 3 identity, makes one refused call and lets the exception out. The loop below
    // then checks that the matrix survived.
    struct solve_case {
        const char *name;
        std::function<void(vorn::matrix<modp> &)> act;
    };
    const std::vector<solve_case> cases = {
        {"more columns than rows",
         [&](auto &) {
             vorn::matrix<modp> wide(t, 1, 2);
             std::vector<modp> b(1);
             try {
                 (void)vorn::solve(std::move(wide), b);
             } catch (...) {
                 // This case uses its own matrix, which the loop cannot see, so it is checked
                 // here. Rethrowing lets EXPECT_THROW still find the exception.
                 EXPECT_TRUE(wide) << "not consumed";
                 throw;
             }
         }},
        {"right-hand side too short",
         [](auto &m) {
             std::vector<modp> b(2);
             (void)vorn::solve(std::move(m), b);
         }},
        {"block too short",
         [](auto &m) {
             // Three rows of two right-hand sides need six values.
             std::vector<modp> b(5);
             (void)vorn::solve(std::move(m), b, 2);
         }},
        {"stride too small",
         [](auto &m) {
             // The block is long enough for two right-hand sides, but the stride leaves room for
             // one value a row.
             std::vector<modp> b(6);
             (void)vorn::solve(std::move(m), b.data(), 2, sizeof(modp));
         }},
        {"sparse right-hand side with fewer rows",
         [&](auto &m) {
             vorn::matrix<modp> b(t, 2, 1);
             (void)vorn::solve(std::move(m), b);
         }},
        {"sparse right-hand side is the matrix", [](auto &m) { (void)vorn::solve(std::move(m), m); }},
        {"underspecified sparse right-hand side with more rows",
         [&](auto &m) {
             // Four rows against the three unknowns of m.
             vorn::matrix<modp> b(t, 4, 1);
             (void)vorn::solve_underspecified(std::move(m), b);
         }},
        {"progress with a negative count",
         [](auto &m) {
             // The stride of 0 would fit an empty block, so the case rests on the negative count.
             std::vector<modp> b(3);
             (void)vorn::solve_with_progress(std::move(m), b.data(), -1, 0, [](int) {});
         }},
        {"multiply mismatched",
         [&](auto &m) {
             vorn::matrix<modp> b(t, 2, 2);
             (void)vorn::multiply(m, b);
         }},
        {"multiply into a wrong shape",
         [&](auto &m) {
             vorn::matrix<modp> out(t, 2, 3);
             vorn::multiply(m, m, out);
         }},
        {"multiply into a short block",
         [](auto &m) {
             // The 3 x 3 product needs nine cells.
             std::vector<modp> out(8);
             vorn::multiply(m, m, out);
         }},
    };
    for (const solve_case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new matrix for each case, so that damage done by one cannot show up in the next.
        vorn::matrix<modp> m(t, 3, 3);
        m.identity();
        EXPECT_THROW(c.act(m), vorn::argument_error);
        // An assertion, because the checks after it read the matrix and need it to be there.
        ASSERT_TRUE(m) << "the matrix was consumed";
        EXPECT_EQ(m.stored(), 3u);
        EXPECT_TRUE(lists_consistent(m.raw()));
    }
    vorn::matrix<vorn_cpp_test::label> labels(storage_only, 1, 1);
    std::vector<vorn_cpp_test::label> b(1);
    EXPECT_THROW((void)vorn::solve(std::move(labels), b), vorn::argument_error) << "no elimination records";
    std::vector<modp> rhs(1);
    // A default-constructed matrix has no records at all, which is reported as a state error
    // before the right-hand side matters.
    EXPECT_THROW((void)vorn::solve(vorn::matrix<modp>(), rhs), vorn::state_error);
}

// ---------------------------------------------------------------------------
// Records written in C for a C++ type
// ---------------------------------------------------------------------------

TEST(CppCRecords, RecordsOfACApplicationServeTheWholeLayer) {
    vorn_test::gfp g;  // uint32_t values modulo 2^31 - 1, records in C
    // The records are four pointers into g, so g has to outlive every matrix and factor built on
    // them.
    const vorn::records<uint32_t> type{&g.info, &g.ginfo, &g.gainfo, &g.minfo};
    EXPECT_EQ(type.zero(), 0u);
    EXPECT_EQ(type.one(), 1u);
    vorn::matrix<uint32_t> m(type, 2, 2);
    // Each triplet is row, column, value. Cell (0, 0) stays empty, so the first row cannot supply
    // the pivot for column 0.
    m.set_entries(std::vector<vorn::triplet<uint32_t>>{{0, 1, 2}, {1, 0, 3}, {1, 1, 1}});
    vorn::lu<uint32_t> f;
    ASSERT_EQ(f.factor(m), vorn::lu_status::factored);
    std::vector<uint32_t> x = {4, 7};  // 2 y = 4, 3 x + y = 7: x = 5/3, y = 2
    f.solve(x);
    EXPECT_EQ(x[1], 2u);
    // 5/3 is a residue with no handy decimal form, so the check multiplies it by 3 and expects 5.
    EXPECT_EQ(vorn_test::gfp::mul(x[0], 3), 5u);
    std::vector<uint32_t> y = {4, 7};
    // Solves a copy, because m is still needed for the product below.
    ASSERT_EQ(vorn::solve(m.clone(), y), vorn::solve_status::solved);
    EXPECT_EQ(y, x);
    vorn::matrix<uint32_t> square = vorn::multiply(m, m);
    // Row 0 is (0, 2) and column 0 is (0, 3), so the cell is 2 * 3 = 6.
    EXPECT_EQ(square.get(0, 0), 6u);
    // The descriptor describes 4-byte values: another C++ type is refused.
    EXPECT_THROW(
        (void)vorn::matrix<uint64_t>(vorn::records<uint64_t>{&g.info, nullptr, nullptr, nullptr}, 1, 1),
        vorn::argument_error);
    // Default records point to nothing, so there is no descriptor to take a zero from.
    EXPECT_THROW((void)vorn::records<uint32_t>{}.zero(), vorn::argument_error);
}

}  // namespace
