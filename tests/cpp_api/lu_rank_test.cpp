// The C++ layer over the rank-revealing LU: rank, pivots, determinant,
// kernel, inverse, transposed solve and echelon form of an owning factor,
// the condition of doubles, and the refusals of misuse.
#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

#include "cpp_api/types.hpp"
#include "invariants.hpp"
#include "vorn.hpp"

namespace {

using vorn_cpp_test::modp;
using vorn_test::lists_consistent;

// A 3 x 4 matrix of rank 2 (row 3 is row 1 plus twice row 2).
vorn::matrix<modp> rank_two(const vorn::records<modp> &t) {
    vorn::matrix<modp> m(t, 3, 4);
    const int a[3][4] = {{1, 2, 1, 1}, {1, 2, 3, 4}, {3, 6, 7, 9}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) m.set(i, j, a[i][j]);
    return m;
}

TEST(CppLuRank, RectangularFactorGivesRankPivotsAndKernel) {
    vorn::value_type<modp> t;
    const vorn::matrix<modp> m = rank_two(t);
    vorn::lu_options o;
    o.rank_revealing = true;
    o.ordering = vorn::lu_ordering::natural;
    vorn::lu<modp> lu;
    ASSERT_EQ(lu.factor(m, o), vorn::lu_status::factored);
    EXPECT_EQ(lu.rank(), 2);
    EXPECT_EQ(lu.singular_column(), 1);  // column 2 is twice column 1
    EXPECT_EQ(lu.pivot_cols(), (std::vector<int>{0, 2, 1, 3}));
    EXPECT_EQ(lu.pivot_rows().size(), 3u);
    const vorn::matrix<modp> k = lu.kernel();
    ASSERT_EQ(k.rows(), 4);
    ASSERT_EQ(k.cols(), 2);
    EXPECT_TRUE(lists_consistent(k.raw()));
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 2; ++c) {
            modp sum = 0;
            for (int j = 0; j < 4; ++j) sum = sum + m.get(i, j) * k.get(j, c);
            EXPECT_EQ(sum, modp(0)) << "row " << i << " column " << c;
        }
    EXPECT_EQ(k.get(1, 0), modp(1));
    EXPECT_EQ(k.get(3, 0), modp(0));
    EXPECT_EQ(k.get(3, 1), modp(1));
    // The echelon form: [1 2 0 -1/2; 0 0 1 3/2; 0 0 0 0].
    int rank = -1;
    const vorn::matrix<modp> r = vorn::echelon(m, &rank);
    EXPECT_EQ(rank, 2);
    EXPECT_EQ(r.get(0, 0), modp(1));
    EXPECT_EQ(r.get(0, 1), modp(2));
    EXPECT_EQ(r.get(0, 3), modp(-1) / modp(2));
    EXPECT_EQ(r.get(1, 2), modp(1));
    EXPECT_EQ(r.get(1, 3), modp(3) / modp(2));
    EXPECT_EQ(r.get(2, 3), modp(0));
    // Square-only operations refuse the rectangular factor.
    EXPECT_THROW((void)lu.determinant(), vorn::argument_error);
    EXPECT_THROW((void)lu.inverse(), vorn::argument_error);
}

TEST(CppLuRank, SquareFactorGivesDeterminantInverseAndTransposedSolve) {
    vorn::value_type<modp> t;
    vorn::matrix<modp> m(t, 3, 3);
    const int a[3][3] = {{2, 1, 0}, {1, 3, 1}, {0, 1, 4}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.set(i, j, a[i][j]);
    vorn::lu<modp> lu;
    ASSERT_EQ(lu.factor(m), vorn::lu_status::factored);
    EXPECT_EQ(lu.determinant(), modp(18));
    const vorn::matrix<modp> x = lu.inverse();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            modp sum = 0;
            for (int k = 0; k < 3; ++k) sum = sum + m.get(i, k) * x.get(k, j);
            EXPECT_EQ(sum, modp(i == j ? 1 : 0));
        }
    // A^T y = b, with A^T = A here read from the other side: check A^T y.
    std::vector<modp> y = {modp(1), modp(2), modp(3)};
    lu.solve_transpose(y, 1);
    for (int j = 0; j < 3; ++j) {
        modp sum = 0;
        for (int i = 0; i < 3; ++i) sum = sum + m.get(i, j) * y[i];
        EXPECT_EQ(sum, modp(j + 1));
    }
    // Singular: determinant zero, no inverse, no solve.
    m.set(2, 2, modp(0));
    m.set(2, 1, modp(0));
    vorn::lu_options o;
    o.rank_revealing = true;
    ASSERT_EQ(lu.factor(m, o), vorn::lu_status::factored);
    EXPECT_EQ(lu.rank(), 2);
    EXPECT_EQ(lu.determinant(), modp(0));
    EXPECT_FALSE(lu.inverse());
    EXPECT_THROW(lu.solve_transpose(y, 1), vorn::state_error);
}

TEST(CppLuRank, DoublesEstimateTheirCondition) {
    const vorn::records<double> &d = vorn::double_records();
    vorn::matrix<double> m(d, 3, 3);
    for (int i = 0; i < 9; ++i) m.set(i / 3, i % 3, (i + 1) / 10.0);
    vorn::lu<double> lu;
    ASSERT_EQ(lu.factor(m), vorn::lu_status::factored);
    EXPECT_LT(lu.rcond(m), DBL_EPSILON);
    EXPECT_LT(lu.rcond_equilibrated(m), DBL_EPSILON);
    EXPECT_GT(lu.pivot_growth(m), 0.0);
    vorn::matrix<double> other(d, 2, 2);
    EXPECT_THROW((void)lu.rcond(other), vorn::argument_error);
}

// A rank-revealing factor without a unique solution: both solves say the
// factor is singular (a state error, not a lack of memory), and a
// rectangular factor is refused as an argument before the library is called,
// for the plain and the transposed solve alike.
TEST(CppLuRank, SolvesOfADeficientFactorThrowTheirStateNotBadAlloc) {
    const vorn::records<double> &d = vorn::double_records();
    vorn::lu_options o;
    o.rank_revealing = true;
    vorn::matrix<double> square(d, 2, 2);
    for (int i = 0; i < 4; ++i) square.set(i / 2, i % 2, 1.0);  // rank 1
    vorn::lu<double> lu;
    ASSERT_EQ(lu.factor(square, o), vorn::lu_status::factored);
    ASSERT_EQ(lu.rank(), 1);
    std::vector<double> b = {1.0, 2.0};
    const std::vector<double> before = b;
    EXPECT_THROW(lu.solve(b), vorn::state_error);
    EXPECT_THROW(lu.solve_transpose(b, 1), vorn::state_error);
    EXPECT_EQ(b, before);

    vorn::matrix<double> wide(d, 2, 3);
    wide.set(0, 0, 1.0), wide.set(1, 1, 2.0), wide.set(1, 2, 3.0);
    ASSERT_EQ(lu.factor(wide, o), vorn::lu_status::factored);
    EXPECT_THROW(lu.solve(b), vorn::argument_error);
    EXPECT_THROW(lu.solve(b.data(), 1, sizeof(double)), vorn::argument_error);
    EXPECT_THROW(lu.solve_transpose(b, 1), vorn::argument_error);
}

}  // namespace
