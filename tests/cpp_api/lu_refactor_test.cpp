// The C++ layer's LU life cycle: an analysis shared by factors of two
// value types, refactorization through the same pivots, a failed pivot
// reported with its column and the factor refused until refilled, a
// changed pattern refused as an argument.
#include <gtest/gtest.h>

#include <vector>

#include "cpp_api/types.hpp"
#include "vorn.hpp"

namespace {

using vorn_cpp_test::modp;

// A 3 x 3 tridiagonal matrix whose first diagonal entry is `first`.
template <class T, class Type>
vorn::matrix<T> tridiagonal(const Type &type, T first, T other) {
    vorn::matrix<T> m(type, 3, 3);
    for (int i = 0; i < 3; ++i) {
        m.set(i, i, i == 0 ? first : other);
        if (i + 1 < 3) m.set(i, i + 1, T(1)), m.set(i + 1, i, T(1));
    }
    return m;
}

TEST(CppLuRefactor, AnalysisServesEveryTypeAndRefactorMatchesAFreshFactor) {
    vorn::value_type<modp> t;
    vorn::matrix<double> d = tridiagonal<double>(vorn::double_records(), 4.0, 4.0);
    const vorn::lu_analysis analysis(d);
    ASSERT_TRUE(analysis);
    EXPECT_EQ(analysis.size(), 3);
    vorn::lu<double> f;
    ASSERT_EQ(f.factor(d, analysis), vorn::lu_status::factored);
    vorn::matrix<double> e = tridiagonal<double>(vorn::double_records(), 8.0, 5.0);
    ASSERT_EQ(f.refactor(e), vorn::lu_status::factored);
    vorn::lu<double> fresh;
    ASSERT_EQ(fresh.factor(e, analysis), vorn::lu_status::factored);
    std::vector<double> x{1, 2, 3}, y{1, 2, 3};
    f.solve(x);
    fresh.solve(y);
    EXPECT_EQ(x, y);
    EXPECT_EQ(f.determinant(), fresh.determinant());
    // The same analysis over GF(p).
    vorn::matrix<modp> m = tridiagonal<modp>(t, modp(4), modp(4));
    vorn::lu<modp> g;
    ASSERT_EQ(g.factor(m, analysis), vorn::lu_status::factored);
    ASSERT_EQ(g.refactor(m), vorn::lu_status::factored);
    // Moved, the factor keeps what refactor needs.
    vorn::lu<double> moved = std::move(f);
    EXPECT_EQ(moved.refactor(d), vorn::lu_status::factored);
    vorn::lu_analysis other = vorn::lu_analysis(d);
    other = vorn::lu_analysis(e);
    EXPECT_TRUE(other);
}

TEST(CppLuRefactor, FailedPivotAndChangedPatternAreReported) {
    vorn::matrix<double> d = tridiagonal<double>(vorn::double_records(), 4.0, 4.0);
    const vorn::lu_analysis analysis(d);
    vorn::lu<double> f;
    ASSERT_EQ(f.factor(d, analysis), vorn::lu_status::factored);
    const int first = f.pivot_cols()[0];
    vorn::matrix<double> zero = tridiagonal<double>(vorn::double_records(), 0.0, 4.0);
    zero.set(0, 0, 0.0);
    // Setting 0.0 empties the position: another pattern.
    EXPECT_THROW((void)f.refactor(zero), vorn::argument_error);
    vorn::lu<double> other;
    EXPECT_THROW((void)other.factor(zero, analysis), vorn::argument_error);
    // A pivot that fails, in the pattern: the first step's, made tiny.
    vorn::matrix<double> tiny = tridiagonal<double>(vorn::double_records(), 4.0, 4.0);
    tiny.set(first, first, 1e-30);
    EXPECT_EQ(f.refactor(tiny), vorn::lu_status::singular);
    EXPECT_EQ(f.singular_column(), first);
    std::vector<double> x{1, 2, 3};
    EXPECT_THROW(f.solve(x), vorn::state_error);
    ASSERT_EQ(f.refactor(d), vorn::lu_status::factored);
    f.solve(x);
    // Refactor needs a factor made with an analysis, of the type and size.
    vorn::lu<double> plain;
    EXPECT_THROW((void)plain.refactor(d), vorn::state_error);
    ASSERT_EQ(plain.factor(d), vorn::lu_status::factored);
    EXPECT_THROW((void)plain.refactor(d), vorn::state_error);
    vorn::matrix<double> big(vorn::double_records(), 4, 4);
    EXPECT_THROW((void)f.refactor(big), vorn::argument_error);
    EXPECT_THROW((void)f.factor(big, analysis), vorn::argument_error);
    vorn::lu_options revealing;
    revealing.rank_revealing = true;
    EXPECT_THROW((void)f.factor(d, analysis, revealing), vorn::argument_error);
    vorn::matrix<double> wide(vorn::double_records(), 2, 3);
    EXPECT_THROW(vorn::lu_analysis{wide}, vorn::argument_error);
    EXPECT_THROW(vorn::lu_analysis{vorn::matrix<double>()}, vorn::state_error);
    vorn::lu_options bad;
    bad.ordering = static_cast<vorn::lu_ordering>(9);
    EXPECT_THROW(vorn::lu_analysis(d, bad), vorn::argument_error);
    EXPECT_FALSE(vorn::lu_analysis());
    // An analysis that holds none is an empty owner, and the factor stays.
    EXPECT_THROW((void)f.factor(d, vorn::lu_analysis()), vorn::state_error);
    EXPECT_TRUE(f.factored());
}

}  // namespace
