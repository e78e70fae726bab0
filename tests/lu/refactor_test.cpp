// The LU's life cycle: an analysis serves factorizations identical to
// vorn_lu_factor's, and a refactorization gives the factor a fresh one
// gives, bit for bit, over doubles, GF(p), values that own memory and
// rationals; zero and small pivots are reported with their column, a
// changed pattern is refused, and a factor left part way is refused until
// refilled.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "child.hpp"
#include "lu_helpers.hpp"
#include "value_types.hpp"
#include "vorn.h"
#include "vorn_exact.h"

using namespace vorn_test;

namespace {

// What tells two factors of doubles apart: size, pivots, and the bits of
// the solutions of two systems and their transposes.
std::vector<unsigned char> double_signature(const vorn_lu *lu, int n) {
    std::vector<int> rows(static_cast<std::size_t>(n)), cols(static_cast<std::size_t>(n));
    vorn_lu_pivots(lu, rows.data(), cols.data());
    std::vector<double> b(2 * static_cast<std::size_t>(n)), bt;
    for (int i = 0; i < n; ++i) b[2 * i] = 1.0 + i % 7, b[2 * i + 1] = std::cos(i);
    bt = b;
    EXPECT_EQ(vorn_lu_solve_densematrix(lu, b.data(), 2, 2 * sizeof(double),
                                        &vorn_double_gaussianaugmentation_info),
              VORN_LU_OK);
    EXPECT_EQ(vorn_lu_solve_transpose_densematrix(lu, bt.data(), 2, 2 * sizeof(double),
                                                  &vorn_double_gaussianaugmentation_info),
              VORN_LU_OK);
    double det = 0.0;
    EXPECT_EQ(vorn_lu_determinant(lu, &vorn_double_gaussian_info, &det), VORN_LU_OK);
    std::vector<unsigned char> s;
    auto add = [&](const void *p, std::size_t bytes) {
        const auto *c = static_cast<const unsigned char *>(p);
        s.insert(s.end(), c, c + bytes);
    };
    const std::size_t nnz = vorn_lu_nnz(lu);
    add(&nnz, sizeof nnz);
    add(rows.data(), rows.size() * sizeof(int));
    add(cols.data(), cols.size() * sizeof(int));
    add(b.data(), b.size() * sizeof(double));
    add(bt.data(), bt.size() * sizeof(double));
    add(&det, sizeof det);
    return s;
}

// The same matrix with every value v replaced by f(i, j, v), pattern kept
// (stored zeros included).
template <class F>
vorn_matrix *double_revalued(const vorn_matrix *m, F f) {
    vorn_matrix *r = vorn_matrix_double_alloc(m->n_rows, m->n_cols);
    std::vector<int> rows, cols;
    std::vector<double> values;
    for (int i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) {
            rows.push_back(i);
            cols.push_back(e->col);
            double v;
            std::memcpy(&v, VORN_M_VALUE(e), sizeof v);
            values.push_back(f(i, e->col, v));
        }
    for (std::size_t t = 0; t < values.size(); ++t) {
        vorn_element *e;
        vorn_matrix_find_or_create_element(r, rows[t], cols[t], &e);
        std::memcpy(VORN_M_VALUE(e), &values[t], sizeof(double));
    }
    return r;
}

// Fresh factors of m: through vorn_lu_factor and through an analysis.
struct fresh_factors {
    vorn_lu_analysis *analysis = nullptr;
    vorn_lu *plain = nullptr, *analyzed = nullptr;
    fresh_factors(const vorn_matrix *m, int ordering) {
        const vorn_lu_options o = options_with(ordering);
        EXPECT_EQ(vorn_lu_analyze(m, &o, &analysis), VORN_LU_OK);
        EXPECT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, &o, &plain, nullptr), VORN_LU_OK);
        EXPECT_EQ(
            vorn_lu_factor_analyzed(m, analysis, &vorn_double_gaussian_info, nullptr, &analyzed, nullptr),
            VORN_LU_OK);
    }
    ~fresh_factors() {
        vorn_lu_free(plain);
        vorn_lu_free(analyzed);
        vorn_lu_analysis_free(analysis);
    }
};

// Every real matrix of the data directory and every ordering: the analyzed
// factor is vorn_lu_factor's; refilled with other values and then with the
// first ones again, it is the fresh factor of those values each time.
TEST(LuRefactor, RealMatricesBitForBit) {
    for (const char *name : {"west0067.mtx", "fs_183_1.mtx", "hor_131.mtx", "plat362.mtx", "orsirr_1.mtx",
                             "sherman5.mtx", "olm1000.mtx", "cryg2500.mtx", "bcsstk13.mtx"})
        for (int ordering : {VORN_LU_ORDER_AUTO, VORN_LU_ORDER_COLAMD, VORN_LU_ORDER_NATURAL}) {
            SCOPED_TRACE(std::string(name) + " ordering " + std::to_string(ordering));
            vorn_matrix *m = read_double_matrix(name);
            ASSERT_NE(m, nullptr);
            const int n = m->n_rows;
            // Scaled by a power of two: the same pivots, other values.
            vorn_matrix *scaled =
                double_revalued(m, [](int i, int, double v) { return v * (i % 3 ? 0.5 : 4.0); });
            fresh_factors a(m, ordering), b(scaled, ordering);
            if (!a.plain || !a.analyzed || !b.analyzed) {
                vorn_matrix_free(m);
                vorn_matrix_free(scaled);
                continue;  // singular under this ordering: covered elsewhere
            }
            const std::vector<unsigned char> first = double_signature(a.plain, n);
            EXPECT_EQ(double_signature(a.analyzed, n), first);
            int col = 7;
            ASSERT_EQ(vorn_lu_refactor(scaled, &vorn_double_gaussian_info, nullptr, a.analyzed, &col),
                      VORN_LU_OK);
            EXPECT_EQ(col, -1);
            EXPECT_EQ(double_signature(a.analyzed, n), double_signature(b.analyzed, n));
            ASSERT_EQ(vorn_lu_refactor(m, &vorn_double_gaussian_info, nullptr, a.analyzed, nullptr),
                      VORN_LU_OK);
            EXPECT_EQ(double_signature(a.analyzed, n), first);
            vorn_matrix_free(m);
            vorn_matrix_free(scaled);
        }
}

// Random diagonally dominant matrices keep their diagonal pivots for any
// dominant values, so a refactorization with new values must match a fresh
// factor of them; the new values may change in sign and size and be zero
// off the diagonal, and the records may be the library's or a copy.
TEST(LuRefactor, ChangedValuesMatchFreshFactor) {
    std::mt19937 rng(24);
    for (int n : {1, 2, 5, 40, 300}) {
        SCOPED_TRACE(n);
        std::uniform_int_distribution<int> pick(0, n - 1);
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        std::vector<int> rows, cols;
        for (int i = 0; i < n; ++i) rows.push_back(i), cols.push_back(i);
        for (int t = 0; t < 3 * n; ++t) rows.push_back(pick(rng)), cols.push_back(pick(rng));
        auto build = [&](bool zeros) {
            vorn_matrix *m = vorn_matrix_double_alloc(n, n);
            for (std::size_t t = 0; t < rows.size(); ++t) {
                vorn_element *e;
                vorn_matrix_find_or_create_element(m, rows[t], cols[t], &e);
                double v = zeros && t % 5 == 0 ? 0.0 : value(rng);
                std::memcpy(VORN_M_VALUE(e), &v, sizeof v);
            }
            for (int i = 0; i < n; ++i) {
                vorn_element *e;
                vorn_matrix_find_or_create_element(m, i, i, &e);
                double v = (i % 2 ? -1.0 : 1.0) * (8.0 * n + value(rng));
                std::memcpy(VORN_M_VALUE(e), &v, sizeof v);
            }
            return m;
        };
        vorn_matrix *m = build(false);
        fresh_factors a(m, VORN_LU_ORDER_AUTO);
        const vorn_gaussian_info copy = vorn_double_gaussian_info;
        ASSERT_NE(a.analyzed, nullptr);
        for (int round = 0; round < 3; ++round) {
            vorn_matrix *next = build(round == 1);
            vorn_lu *fresh = nullptr;
            ASSERT_EQ(vorn_lu_factor_analyzed(next, a.analysis, &vorn_double_gaussian_info, nullptr, &fresh,
                                              nullptr),
                      VORN_LU_OK);
            // The library's record runs inlined, a copy of it through its
            // functions: the same bits, whichever ran before.
            const vorn_gaussian_info *g = round == 1 ? &copy : &vorn_double_gaussian_info;
            ASSERT_EQ(vorn_lu_refactor(next, g, nullptr, a.analyzed, nullptr), VORN_LU_OK);
            EXPECT_EQ(double_signature(a.analyzed, n), double_signature(fresh, n));
            vorn_lu_free(fresh);
            vorn_matrix_free(next);
        }
        vorn_matrix_free(m);
    }
}

// A 3 x 3 matrix whose natural pivots are its diagonal, the middle one
// set to `middle`, with 1 below it in its column.
vorn_matrix *three_by_three(double middle, double below = 1.0) {
    vorn_matrix *m = vorn_matrix_double_alloc(3, 3);
    const double v[3][3] = {{4, 1, 0}, {1, middle, 1}, {0, below, 4}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            vorn_element *e;
            if (i == 2 && j == 0) continue;
            if (i == 0 && j == 2) continue;
            vorn_matrix_find_or_create_element(m, i, j, &e);
            std::memcpy(VORN_M_VALUE(e), &v[i][j], sizeof(double));
        }
    return m;
}

// Pivots that fail: one zero (exactly, after elimination: 1/4 - 1/4), one
// too small for the threshold next to its column's other candidate, one
// NaN. Each reports its column and leaves the factor refused by every
// reader until a refactorization succeeds; freeing it is always allowed.
TEST(LuRefactor, FailedPivotReportsColumn) {
    const vorn_lu_options natural = options_with(VORN_LU_ORDER_NATURAL);
    vorn_matrix *good = three_by_three(3.0);
    vorn_lu_analysis *an = nullptr;
    ASSERT_EQ(vorn_lu_analyze(good, &natural, &an), VORN_LU_OK);
    vorn_lu *lu = nullptr;
    ASSERT_EQ(vorn_lu_factor_analyzed(good, an, &vorn_double_gaussian_info, nullptr, &lu, nullptr),
              VORN_LU_OK);
    const std::vector<unsigned char> before = double_signature(lu, 3);
    struct failing {
        double middle, below;
        const char *what;
    };
    for (const failing &f : {failing{0.25, 1.0, "zero after elimination"},
                             failing{0.25 + 1e-7, 1.0, "below threshold"}, failing{NAN, 1.0, "NaN"}}) {
        SCOPED_TRACE(f.what);
        vorn_matrix *bad = three_by_three(f.middle, f.below);
        int col = -1;
        EXPECT_EQ(vorn_lu_refactor(bad, &vorn_double_gaussian_info, nullptr, lu, &col), VORN_LU_SINGULAR);
        EXPECT_EQ(col, 1);
        double x[3] = {1, 2, 3};
        const double y_rhs[3] = {1, 2, 3};
        EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu->usable",
                                vorn_lu_solve_densevector(lu, x, &vorn_double_gaussianaugmentation_info));
        EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu->usable",
                                vorn_lu_determinant(lu, &vorn_double_gaussian_info, x));
        EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu->usable", vorn_lu_rcond(lu, bad, x));
        int64_t exponent = 0;
        EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu->usable", vorn_lu_determinant_scaled(lu, x, &exponent));
        EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu->usable",
                                vorn_lu_solve_refine(lu, bad, y_rhs, x, 2, nullptr));
        // A full factorization with the analysis finds other pivots.
        vorn_lu *full = nullptr;
        if (!std::isnan(f.middle)) {
            EXPECT_EQ(vorn_lu_factor_analyzed(bad, an, &vorn_double_gaussian_info, nullptr, &full, nullptr),
                      VORN_LU_OK);
            double y[3] = {1, 2, 3};
            EXPECT_EQ(vorn_lu_solve_densevector(full, y, &vorn_double_gaussianaugmentation_info), VORN_LU_OK);
        }
        vorn_lu_free(full);
        ASSERT_EQ(vorn_lu_refactor(good, &vorn_double_gaussian_info, nullptr, lu, nullptr), VORN_LU_OK);
        EXPECT_EQ(double_signature(lu, 3), before);
        vorn_matrix_free(bad);
    }
    // Under the score rule a small pivot is any other non-zero value.
    vorn_lu_options score = options_with(VORN_LU_ORDER_NATURAL);
    score.pivot_rule = VORN_LU_PIVOT_SCORE;
    vorn_matrix *small = three_by_three(0.25 + 1e-7);
    EXPECT_EQ(vorn_lu_refactor(small, &vorn_double_gaussian_info, &score, lu, nullptr), VORN_LU_OK);
    vorn_lu_free(lu);
    vorn_lu_analysis_free(an);
    vorn_matrix_free(small);
    vorn_matrix_free(good);
}

// A 2 x 2 matrix over doubles with every position stored, in row-major
// order.
vorn_matrix *two_by_two(const double (&v)[4]) {
    vorn_matrix *m = vorn_matrix_double_alloc(2, 2);
    for (int k = 0; k < 4; ++k) {
        vorn_element *e;
        vorn_matrix_find_or_create_element(m, k / 2, k % 2, &e);
        std::memcpy(VORN_M_VALUE(e), &v[k], sizeof(double));
    }
    return m;
}

double fabs_of(void *, const void *v) {
    double x;
    std::memcpy(&x, v, sizeof x);
    return std::fabs(x);
}

// Pivots at the edges of the magnitude test, in natural order: an infinite
// candidate beside a finite pivot, a pivot whose relative magnitude is
// subnormal, a row of stored zeros, and an infinite entry that its row's
// largest finite magnitude leaves out (times the stored zero below it, a
// NaN pivot); through the inlined magnitude and a caller's own, which must
// agree.
TEST(LuRefactor, MagnitudeEdges) {
    struct edge {
        double v[4];
        int expect, column;
    };
    const edge edges[] = {
        {{1.0, 1.0, INFINITY, 1.0}, VORN_LU_SINGULAR, 0},  // the candidate below is infinitely larger
        {{1e-300, 1e10, 0.0, 1.0}, VORN_LU_OK, -1},        // subnormal relative magnitude, alone
        {{1.0, 1.0, 0.0, 0.0}, VORN_LU_SINGULAR, 1},       // a row of stored zeros
        {{1.0, INFINITY, 0.0, 1.0}, VORN_LU_SINGULAR, 1},  // 0 x infinity: a NaN pivot
        {{2.0, 1.0, 1.0, 3.0}, VORN_LU_OK, -1},
    };
    vorn_lu_options natural = options_with(VORN_LU_ORDER_NATURAL), own = natural;
    own.pivot_rule = VORN_LU_PIVOT_THRESHOLD;
    own.magnitude = fabs_of;
    vorn_matrix *start = two_by_two({2.0, 1.0, 1.0, 3.0});
    vorn_lu_analysis *an = nullptr;
    ASSERT_EQ(vorn_lu_analyze(start, &natural, &an), VORN_LU_OK);
    for (const vorn_lu_options *o : {&natural, &own}) {
        vorn_lu *lu = nullptr;
        ASSERT_EQ(vorn_lu_factor_analyzed(start, an, &vorn_double_gaussian_info, o, &lu, nullptr),
                  VORN_LU_OK);
        for (const edge &e : edges) {
            vorn_matrix *m = two_by_two(e.v);
            int col = -2;
            EXPECT_EQ(vorn_lu_refactor(m, &vorn_double_gaussian_info, o, lu, &col), e.expect) << e.v[0];
            EXPECT_EQ(col, e.column) << e.v[0];
            vorn_matrix_free(m);
        }
        vorn_lu_free(lu);
    }
    // GF(p) under a magnitude of its own.
    gfp f;
    vorn_lu_options modular = natural;
    modular.pivot_rule = VORN_LU_PIVOT_THRESHOLD;
    modular.magnitude = [](void *, const void *v) { return gfp::get(v) == 0 ? 0.0 : 1.0; };
    vorn_matrix *g = vorn_matrix_alloc(2, 2, &f.info);
    vorn_matrix_identity(g);
    vorn_lu *lu = nullptr;
    ASSERT_EQ(vorn_lu_factor_analyzed(g, an, &f.ginfo, &modular, &lu, nullptr), VORN_LU_PATTERN_CHANGED);
    vorn_lu_analysis_free(an);
    ASSERT_EQ(vorn_lu_analyze(g, &natural, &an), VORN_LU_OK);
    ASSERT_EQ(vorn_lu_factor_analyzed(g, an, &f.ginfo, &modular, &lu, nullptr), VORN_LU_OK);
    EXPECT_EQ(vorn_lu_refactor(g, &f.ginfo, &modular, lu, nullptr), VORN_LU_OK);
    vorn_lu_free(lu);
    vorn_lu_analysis_free(an);
    vorn_matrix_free(g);
    vorn_matrix_free(start);
}

// A pattern other than the one analyzed or factored is refused, whether an
// entry is added, missing or moved, and the factor stays as it was.
TEST(LuRefactor, ChangedPatternRefused) {
    vorn_matrix *good = three_by_three(3.0);
    vorn_lu_analysis *an = nullptr;
    ASSERT_EQ(vorn_lu_analyze(good, nullptr, &an), VORN_LU_OK);
    vorn_lu *lu = nullptr;
    ASSERT_EQ(vorn_lu_factor_analyzed(good, an, &vorn_double_gaussian_info, nullptr, &lu, nullptr),
              VORN_LU_OK);
    const std::vector<unsigned char> before = double_signature(lu, 3);
    struct change {
        int row, col;
        bool add;
    };
    for (const change &c :
         {change{2, 0, true}, change{0, 2, true}, change{1, 0, false}, change{2, 2, false}}) {
        vorn_matrix *other = three_by_three(3.0);
        if (c.add)
            vorn_matrix_double_set(other, c.row, c.col, 2.0);
        else
            vorn_matrix_double_set(other, c.row, c.col, 0.0);
        vorn_lu *made = reinterpret_cast<vorn_lu *>(&made);
        EXPECT_EQ(vorn_lu_factor_analyzed(other, an, &vorn_double_gaussian_info, nullptr, &made, nullptr),
                  VORN_LU_PATTERN_CHANGED);
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(vorn_lu_refactor(other, &vorn_double_gaussian_info, nullptr, lu, nullptr),
                  VORN_LU_PATTERN_CHANGED);
        EXPECT_EQ(double_signature(lu, 3), before);
        vorn_matrix_free(other);
    }
    // One entry moved within its column: the same counts, another row.
    vorn_matrix *down = three_by_three(3.0);
    vorn_matrix_double_set(down, 1, 0, 0.0);
    vorn_matrix_double_set(down, 2, 0, 1.0);
    vorn_lu *made = nullptr;
    EXPECT_EQ(vorn_lu_factor_analyzed(down, an, &vorn_double_gaussian_info, nullptr, &made, nullptr),
              VORN_LU_PATTERN_CHANGED);
    EXPECT_EQ(vorn_lu_refactor(down, &vorn_double_gaussian_info, nullptr, lu, nullptr),
              VORN_LU_PATTERN_CHANGED);
    vorn_matrix_free(down);
    // One entry moved within its row: the same counts, another column.
    vorn_matrix *moved = three_by_three(3.0);
    vorn_matrix_double_set(moved, 0, 1, 0.0);
    vorn_matrix_double_set(moved, 0, 2, 1.0);
    EXPECT_EQ(vorn_lu_factor_analyzed(moved, an, &vorn_double_gaussian_info, nullptr, &made, nullptr),
              VORN_LU_PATTERN_CHANGED);
    EXPECT_EQ(vorn_lu_refactor(moved, &vorn_double_gaussian_info, nullptr, lu, nullptr),
              VORN_LU_PATTERN_CHANGED);
    EXPECT_EQ(double_signature(lu, 3), before);
    vorn_lu_free(lu);
    vorn_lu_analysis_free(an);
    vorn_matrix_free(moved);
    vorn_matrix_free(good);
}

// A structurally or numerically singular matrix fails the factorization
// with an analysis as it fails vorn_lu_factor; an empty one factors.
TEST(LuRefactor, AnalyzedSingularAndEmpty) {
    vorn_matrix *m = vorn_matrix_double_alloc(2, 2);
    vorn_matrix_double_set(m, 0, 0, 1.0);
    vorn_matrix_double_set(m, 0, 1, 1.0);
    vorn_matrix_double_set(m, 1, 0, 1.0);
    vorn_matrix_double_set(m, 1, 1, 1.0);
    vorn_lu_analysis *an = nullptr;
    ASSERT_EQ(vorn_lu_analyze(m, nullptr, &an), VORN_LU_OK);
    vorn_lu *lu = nullptr, *plain = nullptr;
    int col = -1, plain_col = -1;
    EXPECT_EQ(vorn_lu_factor_analyzed(m, an, &vorn_double_gaussian_info, nullptr, &lu, &col),
              VORN_LU_SINGULAR);
    EXPECT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, nullptr, &plain, &plain_col), VORN_LU_SINGULAR);
    EXPECT_EQ(lu, nullptr);
    EXPECT_EQ(col, plain_col);
    vorn_lu_analysis_free(an);
    vorn_matrix_free(m);
    vorn_matrix *empty = vorn_matrix_double_alloc(0, 0);
    ASSERT_EQ(vorn_lu_analyze(empty, nullptr, &an), VORN_LU_OK);
    ASSERT_EQ(vorn_lu_factor_analyzed(empty, an, &vorn_double_gaussian_info, nullptr, &lu, nullptr),
              VORN_LU_OK);
    EXPECT_EQ(vorn_lu_refactor(empty, &vorn_double_gaussian_info, nullptr, lu, nullptr), VORN_LU_OK);
    EXPECT_EQ(vorn_lu_nnz(lu), 0u);
    vorn_lu_free(lu);
    vorn_lu_analysis_free(an);
    vorn_lu_analysis_free(nullptr);
    vorn_matrix_free(empty);
}

// Exact types: GF(p) with and without a score, values that own memory
// (every box destroyed once), and rationals, whose refactorization after
// other values gives the fresh factor's solution exactly. A pivot that is
// zero modulo p is reported with its column.
template <class Type>
void expect_exact_refactor(Type &t, const vorn_gaussian_info *ginfo,
                           const vorn_gaussianaugmentation_info *gainfo, void (*put)(Type &, void *, long),
                           bool (*same)(const void *, const void *), void (*drop)(Type &, void *)) {
    const int n = 30;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> pick(0, n - 1), small(-3, 3);
    std::vector<int> rows, cols;
    for (int i = 0; i < n; ++i) rows.push_back(i), cols.push_back(i);
    for (int k = 0; k < 2 * n; ++k) rows.push_back(pick(rng)), cols.push_back(pick(rng));
    auto build = [&](int diag_scale) {
        vorn_matrix *m = vorn_matrix_alloc(n, n, &t.info);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            vorn_element *e;
            if (vorn_matrix_find_or_create_element(m, rows[k], cols[k], &e)) drop(t, VORN_M_VALUE(e));
            put(t, VORN_M_VALUE(e), rows[k] == cols[k] ? diag_scale * (7 * n + small(rng)) : small(rng));
        }
        return m;
    };
    vorn_matrix *m = build(1), *other = build(-1);
    vorn_lu_analysis *an = nullptr;
    ASSERT_EQ(vorn_lu_analyze(m, nullptr, &an), VORN_LU_OK);
    vorn_lu *lu = nullptr, *fresh = nullptr;
    ASSERT_EQ(vorn_lu_factor_analyzed(m, an, ginfo, nullptr, &lu, nullptr), VORN_LU_OK);
    ASSERT_EQ(vorn_lu_refactor(other, ginfo, nullptr, lu, nullptr), VORN_LU_OK);
    ASSERT_EQ(vorn_lu_factor_analyzed(other, an, ginfo, nullptr, &fresh, nullptr), VORN_LU_OK);
    const std::size_t size = t.info.sizeof_value;
    std::vector<char> x(n * size), y(n * size), dx(size), dy(size);
    for (int i = 0; i < n; ++i) put(t, x.data() + i * size, i + 1), put(t, y.data() + i * size, i + 1);
    ASSERT_EQ(vorn_lu_solve_densevector(lu, x.data(), gainfo), VORN_LU_OK);
    ASSERT_EQ(vorn_lu_solve_densevector(fresh, y.data(), gainfo), VORN_LU_OK);
    for (int i = 0; i < n; ++i) EXPECT_TRUE(same(x.data() + i * size, y.data() + i * size)) << i;
    ASSERT_EQ(vorn_lu_determinant(lu, ginfo, dx.data()), VORN_LU_OK);
    ASSERT_EQ(vorn_lu_determinant(fresh, ginfo, dy.data()), VORN_LU_OK);
    EXPECT_TRUE(same(dx.data(), dy.data()));
    for (int i = 0; i < n; ++i) drop(t, x.data() + i * size), drop(t, y.data() + i * size);
    drop(t, dx.data());
    drop(t, dy.data());
    // A zero pivot on the first step of column 0's block: its diagonal.
    vorn_matrix *zero_diag = build(1);
    vorn_element *e = nullptr;
    vorn_matrix_find_or_create_element(zero_diag, 0, 0, &e);
    drop(t, VORN_M_VALUE(e));
    put(t, VORN_M_VALUE(e), 0);
    int col = -1;
    const int rc = vorn_lu_refactor(zero_diag, ginfo, nullptr, lu, &col);
    EXPECT_EQ(rc, VORN_LU_SINGULAR);
    EXPECT_GE(col, 0);
    vorn_lu_free(lu);
    vorn_lu_free(fresh);
    vorn_lu_analysis_free(an);
    vorn_matrix_free(zero_diag);
    vorn_matrix_free(m);
    vorn_matrix_free(other);
}

TEST(LuRefactor, ExactTypes) {
    gfp f;
    auto gput = [](gfp &, void *v, long k) { gfp::put(v, gfp::of(k)); };
    auto gsame = [](const void *a, const void *b) { return gfp::get(a) == gfp::get(b); };
    auto gdrop = [](gfp &, void *) {};
    expect_exact_refactor<gfp>(f, &f.ginfo, &f.gainfo, gput, gsame, gdrop);
    expect_exact_refactor<gfp>(f, &f.ginfo_scored, &f.gainfo, gput, gsame, gdrop);
    {
        boxed_type b;
        auto bput = [](boxed_type &t, void *v, long k) { t.put_new(v, k); };
        auto bsame = [](const void *x, const void *y) { return boxed_type::get(x) == boxed_type::get(y); };
        auto bdrop = [](boxed_type &t, void *v) { t.info.destroy(&t, v); };
        // Integer division truncates: these values only check ownership.
        (void)bsame;
        vorn_matrix *m = vorn_matrix_alloc(2, 2, &b.info);
        vorn_element *e;
        const long v[4] = {1, 2, 0, 1};
        for (int k = 0; k < 4; ++k) {
            vorn_matrix_find_or_create_element(m, k / 2, k % 2, &e);
            bput(b, VORN_M_VALUE(e), v[k]);
        }
        vorn_lu_analysis *an = nullptr;
        ASSERT_EQ(vorn_lu_analyze(m, nullptr, &an), VORN_LU_OK);
        vorn_lu *lu = nullptr;
        ASSERT_EQ(vorn_lu_factor_analyzed(m, an, &b.ginfo, nullptr, &lu, nullptr), VORN_LU_OK);
        for (int round = 0; round < 3; ++round)
            EXPECT_EQ(vorn_lu_refactor(m, &b.ginfo, nullptr, lu, nullptr), VORN_LU_OK);
        vorn_matrix_find_or_create_element(m, 0, 0, &e);
        bdrop(b, VORN_M_VALUE(e));
        bput(b, VORN_M_VALUE(e), 0);
        EXPECT_EQ(vorn_lu_refactor(m, &b.ginfo, nullptr, lu, nullptr), VORN_LU_SINGULAR);
        vorn_lu_free(lu);
        vorn_lu_analysis_free(an);
        vorn_matrix_free(m);
        EXPECT_EQ(b.live, 0);
    }
    // The ready modular records, whose arithmetic runs inlined.
    struct word_type {
        vorn_modular m;
        vorn_value_info &info;
        word_type() : m(), info(m.value_info) { vorn_modular_init(&m, 4611686018427387847ull); }
    };
    word_type w;
    auto wput = [](word_type &t, void *v, long k) {
        const uint64_t r = vorn_modular_from_int(&t.m, k);
        std::memcpy(v, &r, sizeof r);
    };
    auto wsame = [](const void *a, const void *b) { return std::memcmp(a, b, sizeof(uint64_t)) == 0; };
    auto wdrop = [](word_type &, void *) {};
    expect_exact_refactor<word_type>(w, &w.m.gaussian_info, &w.m.gaussianaugmentation_info, wput, wsame,
                                     wdrop);
    rational_type q;
    auto qput = [](rational_type &, void *v, long k) {
        mpq_init(rational_type::at(v));
        mpq_set_si(rational_type::at(v), k, 1);
    };
    auto qsame = [](const void *a, const void *b) {
        return mpq_equal(rational_type::at(a), rational_type::at(b)) != 0;
    };
    auto qdrop = [](rational_type &, void *v) { mpq_clear(rational_type::at(v)); };
    expect_exact_refactor<rational_type>(q, &q.ginfo, &q.gainfo, qput, qsame, qdrop);
    expect_exact_refactor<rational_type>(q, &q.ginfo_scored, &q.gainfo, qput, qsame, qdrop);
}

// Progress comes as in a fresh factorization: every VORN_LU_PROGRESS_STEP
// columns and at the end.
TEST(LuRefactor, Progress) {
    vorn_matrix *m = read_double_matrix("orsirr_1.mtx");
    ASSERT_NE(m, nullptr);
    vorn_lu_analysis *an = nullptr;
    ASSERT_EQ(vorn_lu_analyze(m, nullptr, &an), VORN_LU_OK);
    vorn_lu *lu = nullptr;
    ASSERT_EQ(vorn_lu_factor_analyzed(m, an, &vorn_double_gaussian_info, nullptr, &lu, nullptr), VORN_LU_OK);
    std::vector<int> seen;
    vorn_lu_options o = options_with(VORN_LU_ORDER_AUTO);
    o.progress = [](void *c, int done, int) { static_cast<std::vector<int> *>(c)->push_back(done); };
    o.progress_context = &seen;
    ASSERT_EQ(vorn_lu_refactor(m, &vorn_double_gaussian_info, &o, lu, nullptr), VORN_LU_OK);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), m->n_rows);
    EXPECT_EQ(seen.front(), VORN_LU_PROGRESS_STEP);
    vorn_lu_free(lu);
    vorn_lu_analysis_free(an);
    vorn_matrix_free(m);
}

// ---------------------------------------------------------------------------
// Contract checks
// ---------------------------------------------------------------------------

TEST(LuRefactorDeathTest, AnalyzeChecksInOrder) {
    gfp f;
    vorn_matrix *square = vorn_matrix_alloc(3, 3, &f.info), *tall = vorn_matrix_alloc(4, 3, &f.info);
    vorn_lu_analysis *an;
    vorn_lu_options bad_order = options_with(7), revealing = options_with(0);
    revealing.rank_revealing = 1;
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m", vorn_lu_analyze(nullptr, nullptr, &an));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "analysis", vorn_lu_analyze(square, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m->n_rows == m->n_cols", vorn_lu_analyze(tall, nullptr, &an));
    EXPECT_CONTRACT_FAILURE(
        "vorn_lu.cpp", "options->ordering >= VORN_LU_ORDER_COLAMD && options->ordering <= VORN_LU_ORDER_AUTO",
        vorn_lu_analyze(square, &bad_order, &an));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "options->rank_revealing == 0",
                            vorn_lu_analyze(square, &revealing, &an));
    vorn_matrix_free(square);
    vorn_matrix_free(tall);
}

TEST(LuRefactorDeathTest, FactorAnalyzedChecksInOrder) {
    gfp f, other;
    vorn_matrix *m = vorn_matrix_alloc(3, 3, &f.info), *wide = vorn_matrix_alloc(3, 4, &f.info),
                *small = vorn_matrix_alloc(2, 2, &f.info);
    vorn_matrix_identity(m);
    vorn_lu_analysis *an = nullptr;
    ASSERT_EQ(vorn_lu_analyze(m, nullptr, &an), VORN_LU_OK);
    vorn_lu *lu;
    vorn_lu_options bad_slack = options_with(0), revealing = options_with(0);
    bad_slack.score_slack = -1;
    revealing.rank_revealing = 1;
    const vorn_gaussian_info *g = &f.ginfo;
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m",
                            vorn_lu_factor_analyzed(nullptr, an, g, nullptr, &lu, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "analysis",
                            vorn_lu_factor_analyzed(m, nullptr, g, nullptr, &lu, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "ginfo",
                            vorn_lu_factor_analyzed(m, an, nullptr, nullptr, &lu, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu",
                            vorn_lu_factor_analyzed(m, an, g, nullptr, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m->vinfo == ginfo->vinfo",
                            vorn_lu_factor_analyzed(m, an, &other.ginfo, nullptr, &lu, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m->n_rows == analysis->n",
                            vorn_lu_factor_analyzed(small, an, g, nullptr, &lu, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m->n_cols == analysis->n",
                            vorn_lu_factor_analyzed(wide, an, g, nullptr, &lu, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "options->score_slack >= 0",
                            vorn_lu_factor_analyzed(m, an, g, &bad_slack, &lu, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "options->rank_revealing == 0",
                            vorn_lu_factor_analyzed(m, an, g, &revealing, &lu, nullptr));
    vorn_lu_analysis_free(an);
    vorn_matrix_free(m);
    vorn_matrix_free(wide);
    vorn_matrix_free(small);
}

TEST(LuRefactorDeathTest, RefactorChecksInOrder) {
    gfp f, other;
    vorn_matrix *m = vorn_matrix_alloc(3, 3, &f.info), *wide = vorn_matrix_alloc(3, 4, &f.info),
                *small = vorn_matrix_alloc(2, 3, &f.info), *foreign = vorn_matrix_alloc(3, 3, &other.info);
    vorn_matrix_identity(m);
    vorn_lu_analysis *an = nullptr;
    ASSERT_EQ(vorn_lu_analyze(m, nullptr, &an), VORN_LU_OK);
    vorn_lu *lu = nullptr, *plain = nullptr, *other_lu = nullptr;
    ASSERT_EQ(vorn_lu_factor_analyzed(m, an, &f.ginfo, nullptr, &lu, nullptr), VORN_LU_OK);
    ASSERT_EQ(vorn_lu_factor(m, &f.ginfo, nullptr, &plain, nullptr), VORN_LU_OK);
    vorn_lu_options bad_threshold = options_with(0);
    bad_threshold.threshold = 2.0;
    const vorn_gaussian_info *g = &f.ginfo;
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m", vorn_lu_refactor(nullptr, g, nullptr, lu, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "ginfo", vorn_lu_refactor(m, nullptr, nullptr, lu, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu", vorn_lu_refactor(m, g, nullptr, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m->vinfo == ginfo->vinfo",
                            vorn_lu_refactor(foreign, g, nullptr, lu, nullptr));
    ASSERT_EQ(vorn_lu_factor(foreign, &other.ginfo, nullptr, &other_lu, nullptr), VORN_LU_SINGULAR);
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu->vinfo == ginfo->vinfo",
                            vorn_lu_refactor(foreign, &other.ginfo, nullptr, lu, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu->analyzed", vorn_lu_refactor(m, g, nullptr, plain, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m->n_rows == lu->n_rows",
                            vorn_lu_refactor(small, g, nullptr, lu, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m->n_cols == lu->n_cols",
                            vorn_lu_refactor(wide, g, nullptr, lu, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "options->threshold >= 0.0 && options->threshold <= 1.0",
                            vorn_lu_refactor(m, g, &bad_threshold, lu, nullptr));
    vorn_lu_free(lu);
    vorn_lu_free(plain);
    vorn_lu_analysis_free(an);
    vorn_matrix_free(m);
    vorn_matrix_free(wide);
    vorn_matrix_free(small);
    vorn_matrix_free(foreign);
}

}  // namespace
