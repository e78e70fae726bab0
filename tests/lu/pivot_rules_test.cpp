// Sparse LU, the corners of the pivot rules and of the block form: the
// caller's score against score_slack, infinities and NaNs in the double
// rule, blocks of one step without a pivot, values wider than a double
// ranked by their leading double, and the option checks.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "child.hpp"
#include "lu_helpers.hpp"
#include "value_types.hpp"
#include "vorn.h"

using namespace vorn_test;

namespace {

// ---------------------------------------------------------------------------
// The caller's score and score_slack
// ---------------------------------------------------------------------------

// GF(p) whose pivot score is the value mod 8 (0 scores -1, refused), and
// whose divide notes each divisor: the first division of a factorization
// divides column 0's entries below the pivot by the pivot, so the first
// divisor names the pivot taken there.
struct noting_gfp {
    gfp f;
    vorn_gaussian_info ginfo{};
    std::vector<uint32_t> divisors;
    noting_gfp() {
        ginfo = f.ginfo;
        ginfo.context = this;
        ginfo.divide = [](void *c, const void *a, const void *b, void *out) {
            static_cast<noting_gfp *>(c)->divisors.push_back(gfp::get(b));
            gfp::put(out, gfp::div(gfp::get(a), gfp::get(b)));
        };
        ginfo.pivot_score = [](void *, const void *v) {
            const uint32_t x = gfp::get(v) % 8;
            return x == 0 ? -1 : static_cast<int>(x);
        };
    }
};

// A matrix over GF(p) from rows of small integers.
vorn_matrix *gfp_matrix(gfp &f, const std::vector<std::vector<int>> &rows) {
    const int n = static_cast<int>(rows.size());
    vorn_matrix *m = vorn_matrix_alloc(n, n, &f.info);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (rows[i][j]) {
                const uint32_t v = gfp::of(rows[i][j]);
                vorn_matrix_set(m, i, j, &v);
            }
    return m;
}

// x solves m x = b exactly, b = (1, 2, ..., n).
void expect_solves(const vorn_lu *lu, gfp &f, const std::vector<std::vector<int>> &rows) {
    const int n = static_cast<int>(rows.size());
    std::vector<uint32_t> x(n);
    for (int i = 0; i < n; ++i) x[i] = gfp::of(i + 1);
    ASSERT_EQ(vorn_lu_solve_densevector(lu, x.data(), &f.gainfo), VORN_LU_OK);
    for (int i = 0; i < n; ++i) {
        uint32_t sum = 0;
        for (int j = 0; j < n; ++j) sum = gfp::add(sum, gfp::mul(gfp::of(rows[i][j]), x[j]));
        EXPECT_EQ(sum, gfp::of(i + 1)) << "equation " << i;
    }
}

// Column 0 holds the diagonal d and candidates below it. The diagonal is
// kept while its score is at least the best minus score_slack, and never
// when it is refused; otherwise the first row of the best score pivots.
TEST(LuScoreSlack, DiagonalIsKeptWithinTheSlackOfTheBest) {
    struct {
        std::vector<std::vector<int>> rows;
        int slack;
        uint32_t pivot;
        const char *why;
    } cases[] = {
        {{{1, 1}, {5, 1}}, 3, 5, "diagonal scores 1, best 5: more than the slack below"},
        {{{1, 1}, {5, 1}}, 4, 1, "diagonal exactly the slack below the best"},
        {{{5, 1}, {1, 1}}, 0, 5, "diagonal is the best"},
        {{{2, 1}, {10, 1}}, 0, 2, "a tie with the best (10 scores 2) keeps the diagonal"},
        {{{1, 1}, {7, 1}}, INT_MAX, 1, "the largest slack keeps any diagonal"},
        {{{8, 1, 0}, {3, 1, 0}, {11, 0, 1}}, 0, 3, "a tie below: the lowest row"},
        {{{16, 2}, {1, 1}}, INT_MAX, 1, "a refused diagonal (16 scores -1) is never kept"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        noting_gfp t;
        vorn_matrix *m = gfp_matrix(t.f, c.rows);
        vorn_lu_options o = options_with(VORN_LU_ORDER_NATURAL);
        o.score_slack = c.slack;
        vorn_lu *lu = nullptr;
        ASSERT_EQ(vorn_lu_factor(m, &t.ginfo, &o, &lu, nullptr), VORN_LU_OK);
        ASSERT_FALSE(t.divisors.empty());
        EXPECT_EQ(t.divisors.front(), gfp::of(c.pivot));
        expect_solves(lu, t.f, c.rows);
        vorn_lu_free(lu);
        vorn_matrix_free(m);
    }
}

// ---------------------------------------------------------------------------
// Doubles: magnitudes relative to the largest finite one of their row
// ---------------------------------------------------------------------------

vorn_matrix *double_matrix(const std::vector<std::vector<double>> &rows) {
    const int n = static_cast<int>(rows.size());
    vorn_matrix *m = vorn_matrix_double_alloc(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (rows[i][j] != 0.0) vorn_matrix_double_set(m, i, j, rows[i][j]);
    return m;
}

// An infinite entry is no row's largest finite magnitude: the 1 beside it
// keeps its rank of 1 and pivots, where a rank of 1 / inf would be 0 and
// leave its column without a candidate. With two such rows the second
// column is inf - 2 inf, NaN, and has none.
TEST(LuDouble, InfinitiesDoNotScaleTheirRow) {
    for (int ordering : {VORN_LU_ORDER_NATURAL, VORN_LU_ORDER_AUTO}) {
        SCOPED_TRACE(ordering);
        vorn_lu_options o = options_with(ordering);
        o.threshold = 1.0;
        vorn_matrix *m = double_matrix({{1, INFINITY}, {0, 1}});
        vorn_lu *lu = nullptr;
        EXPECT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, &o, &lu, nullptr), VORN_LU_OK);
        vorn_lu_free(lu);
        vorn_matrix_free(m);

        m = double_matrix({{1, INFINITY}, {2, INFINITY}});
        int bad = -1;
        EXPECT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, &o, &lu, &bad), VORN_LU_SINGULAR);
        EXPECT_EQ(bad, 1);
        vorn_matrix_free(m);
    }
}

// A row without a finite non-zero is ranked by magnitude alone (as if its
// largest were 1): the infinite diagonal pivots, and x = (0, 2) solves
// (inf 0; 1 1) x = (1, 2) in the limit. A NaN is never a pivot: with a row
// of NaN the second column has no acceptable candidate.
TEST(LuDouble, RowsWithoutAFiniteNonZero) {
    vorn_matrix *m = double_matrix({{INFINITY, 0}, {1, 1}});
    vorn_lu *lu = nullptr;
    ASSERT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, nullptr, &lu, nullptr), VORN_LU_OK);
    double x[2] = {1.0, 2.0};
    ASSERT_EQ(vorn_lu_solve_densevector(lu, x, &vorn_double_gaussianaugmentation_info), VORN_LU_OK);
    EXPECT_EQ(x[0], 0.0);
    EXPECT_EQ(x[1], 2.0);
    vorn_lu_free(lu);
    vorn_matrix_free(m);

    // In the natural order column 1 meets row 0 as 0 - NaN x 1; in block
    // form column 0 comes last and meets the NaN itself.
    for (auto [ordering, column] : {std::pair{VORN_LU_ORDER_NATURAL, 1}, std::pair{VORN_LU_ORDER_AUTO, 0}}) {
        SCOPED_TRACE(ordering);
        vorn_lu_options o = options_with(ordering);
        m = double_matrix({{NAN, 0}, {1, 1}});
        int bad = -1;
        lu = nullptr;
        EXPECT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, &o, &lu, &bad), VORN_LU_SINGULAR);
        EXPECT_EQ(bad, column);
        EXPECT_EQ(lu, nullptr);
        vorn_matrix_free(m);
    }
}

// ---------------------------------------------------------------------------
// Blocks of one step
// ---------------------------------------------------------------------------

// A block of one step pivots on its one entry: none at all (a 1 x 1 matrix
// without an element is one such block in every ordering) or a stored zero
// leaves it singular, and every value made on the way is destroyed.
TEST(LuSingleStep, BlockWithoutAnAcceptableEntryIsSingular) {
    boxed_type t;
    for (int ordering :
         {VORN_LU_ORDER_COLAMD, VORN_LU_ORDER_NATURAL, VORN_LU_ORDER_AMD, VORN_LU_ORDER_AUTO}) {
        SCOPED_TRACE(ordering);
        vorn_lu_options o = options_with(ordering);
        vorn_matrix *empty = vorn_matrix_alloc(1, 1, &t.info);
        vorn_lu *lu = nullptr;
        int bad = -1;
        EXPECT_EQ(vorn_lu_factor(empty, &t.ginfo, &o, &lu, &bad), VORN_LU_SINGULAR);
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(lu, nullptr);
        vorn_matrix_free(empty);

        // Upper triangular: every step is a block of its own; step 1's
        // entry is a stored zero, with an entry above it.
        vorn_matrix *m = vorn_matrix_alloc(3, 3, &t.info);
        for (auto [i, j, v] : {std::tuple{0, 0, 1}, {0, 1, 2}, {1, 1, 0}, {1, 2, 1}, {2, 2, 1}}) {
            vorn_element *e;
            vorn_matrix_find_or_create_element(m, i, j, &e);
            t.put_new(VORN_M_VALUE(e), v);
        }
        const long before = t.live;
        bad = -1;
        EXPECT_EQ(vorn_lu_factor(m, &t.ginfo, &o, &lu, &bad), VORN_LU_SINGULAR);
        EXPECT_EQ(bad, 1);
        EXPECT_EQ(t.live, before);
        vorn_matrix_free(m);
    }
    for (bool stored_zero : {false, true}) {
        vorn_matrix *m = vorn_matrix_double_alloc(1, 1);
        if (stored_zero) {
            vorn_element *e;
            vorn_matrix_find_or_create_element(m, 0, 0, &e);
            std::memset(VORN_M_VALUE(e), 0, sizeof(double));
        }
        vorn_lu *lu = nullptr;
        int bad = -1;
        EXPECT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, nullptr, &lu, &bad), VORN_LU_SINGULAR);
        EXPECT_EQ(bad, 0);
        vorn_matrix_free(m);
    }
    EXPECT_EQ(t.live, 0);
}

TEST(LuFree, NullIsAllowed) { vorn_lu_free(nullptr); }

// ---------------------------------------------------------------------------
// Values of 16 bytes whose first 8 are a double
// ---------------------------------------------------------------------------

// The double comes first, a tag that the arithmetic carries along second;
// divide notes each divisor, as above.
struct tagged {
    double x;
    int64_t tag;
};
struct tagged_type {
    vorn_value_info info{};
    vorn_gaussian_info ginfo{};
    vorn_gaussianaugmentation_info gainfo{};
    std::vector<double> divisors;
    static double x(const void *v) {
        tagged t;
        std::memcpy(&t, v, sizeof t);
        return t.x;
    }
    static void put(void *v, double x) {
        const tagged t{x, 7};
        std::memcpy(v, &t, sizeof t);
    }
    tagged_type() {
        info.sizeof_value = sizeof(tagged);
        info.zero = [](void *, void *out) { put(out, 0.0); };
        info.one = [](void *, void *out) { put(out, 1.0); };
        info.is_zero = [](void *, const void *v) { return x(v) == 0.0 ? 1 : 0; };
        auto divide = [](void *c, const void *a, const void *b, void *out) {
            static_cast<tagged_type *>(c)->divisors.push_back(x(b));
            put(out, x(a) / x(b));
        };
        auto multiply = [](void *, const void *a, const void *b, void *out) { put(out, x(a) * x(b)); };
        auto subtract = [](void *, const void *a, const void *b, void *out) { put(out, x(a) - x(b)); };
        // The library's double score reads the double at the value's address.
        ginfo = {&info, divide, multiply, subtract, vorn_double_gaussian_info.pivot_score, this};
        gainfo = {&info, &info, divide, multiply, subtract, this};
    }
};

// vorn_double_magnitude ranks them by their double, through the caller's
// functions, and the factor is that of the same doubles, bit for bit.
TEST(LuWideValues, DoubleMagnitudeOfTheLeadingDouble) {
    tagged_type t;
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> value(-4.0, 4.0);
    const int n = 40;
    vorn_matrix *a = vorn_matrix_alloc(n, n, &t.info), *d = vorn_matrix_double_alloc(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (i == j || rng() % 8 == 0) {
                const double v = value(rng);
                tagged w;
                tagged_type::put(&w, v);
                vorn_matrix_set(a, i, j, &w);
                vorn_matrix_double_set(d, i, j, v);
            }
    vorn_lu_options o = options_with(VORN_LU_ORDER_AUTO);
    o.pivot_rule = VORN_LU_PIVOT_THRESHOLD;
    o.magnitude = vorn_double_magnitude;
    o.threshold = 0.1;
    vorn_lu *lu_a, *lu_d;
    ASSERT_EQ(vorn_lu_factor(a, &t.ginfo, &o, &lu_a, nullptr), VORN_LU_OK);
    ASSERT_EQ(vorn_lu_factor(d, &vorn_double_gaussian_info, &o, &lu_d, nullptr), VORN_LU_OK);
    EXPECT_EQ(vorn_lu_nnz(lu_a), vorn_lu_nnz(lu_d));
    std::vector<tagged> xa(n);
    std::vector<double> xd(n);
    for (int i = 0; i < n; ++i) {
        tagged_type::put(&xa[i], 1.0 + i % 3);
        xd[i] = 1.0 + i % 3;
    }
    ASSERT_EQ(vorn_lu_solve_densevector(lu_a, xa.data(), &t.gainfo), VORN_LU_OK);
    ASSERT_EQ(vorn_lu_solve_densevector(lu_d, xd.data(), &vorn_double_gaussianaugmentation_info), VORN_LU_OK);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(std::memcmp(&xa[i].x, &xd[i], sizeof(double)), 0) << "row " << i;
        EXPECT_EQ(xa[i].tag, 7);
    }
    vorn_lu_free(lu_a);
    vorn_lu_free(lu_d);
    vorn_matrix_free(a);
    vorn_matrix_free(d);
}

// The automatic rule takes the library's double score for relative
// magnitudes on values of 8 bytes only; on these it is the score. Column 0
// holds 1 (in a row whose largest is 4) over 1.5 (the largest of its row):
// the same exponent, so the score keeps the diagonal, while relative
// magnitudes with threshold 1 move to the 1.5.
TEST(LuWideValues, AutomaticRuleIsTheScore) {
    for (int rule : {VORN_LU_PIVOT_AUTO, VORN_LU_PIVOT_THRESHOLD}) {
        SCOPED_TRACE(rule);
        tagged_type t;
        vorn_matrix *m = vorn_matrix_alloc(2, 2, &t.info);
        for (auto [i, j, v] : {std::tuple{0, 0, 1.0}, {0, 1, 4.0}, {1, 0, 1.5}, {1, 1, 1.0}}) {
            tagged w;
            tagged_type::put(&w, v);
            vorn_matrix_set(m, i, j, &w);
        }
        vorn_lu_options o = options_with(VORN_LU_ORDER_NATURAL);
        o.pivot_rule = rule;
        o.magnitude = rule == VORN_LU_PIVOT_THRESHOLD ? vorn_double_magnitude : nullptr;
        o.threshold = 1.0;
        vorn_lu *lu;
        ASSERT_EQ(vorn_lu_factor(m, &t.ginfo, &o, &lu, nullptr), VORN_LU_OK);
        ASSERT_FALSE(t.divisors.empty());
        EXPECT_EQ(t.divisors.front(), rule == VORN_LU_PIVOT_AUTO ? 1.0 : 1.5);
        vorn_lu_free(lu);
        vorn_matrix_free(m);
    }
}

// ---------------------------------------------------------------------------
// Option checks: values below the range fail as those above it do
// ---------------------------------------------------------------------------

TEST(LuOptionsDeathTest, ValuesBelowTheRangeAreRefused) {
    gfp f;
    vorn_matrix *m = vorn_matrix_alloc(2, 2, &f.info);
    vorn_matrix_identity(m);
    vorn_lu *lu;
    vorn_lu_options negative_order = options_with(-1), negative_threshold = options_with(VORN_LU_ORDER_AUTO),
                    nan_threshold = options_with(VORN_LU_ORDER_AUTO),
                    negative_rule = options_with(VORN_LU_ORDER_AUTO);
    negative_threshold.threshold = -0.5;
    nan_threshold.threshold = NAN;
    negative_rule.pivot_rule = -1;
    EXPECT_CONTRACT_FAILURE(
        "vorn_lu.cpp", "options->ordering >= VORN_LU_ORDER_COLAMD && options->ordering <= VORN_LU_ORDER_AUTO",
        vorn_lu_factor(m, &f.ginfo, &negative_order, &lu, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "options->threshold >= 0.0 && options->threshold <= 1.0",
                            vorn_lu_factor(m, &f.ginfo, &negative_threshold, &lu, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "options->threshold >= 0.0 && options->threshold <= 1.0",
                            vorn_lu_factor(m, &f.ginfo, &nan_threshold, &lu, nullptr));
    EXPECT_CONTRACT_FAILURE(
        "vorn_lu.cpp",
        "options->pivot_rule >= VORN_LU_PIVOT_AUTO && options->pivot_rule <= VORN_LU_PIVOT_THRESHOLD",
        vorn_lu_factor(m, &f.ginfo, &negative_rule, &lu, nullptr));
    vorn_matrix_free(m);
}

}  // namespace
