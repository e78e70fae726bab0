// Least squares through the augmented system: over doubles on the
// collection's two least-squares matrices against a dense Householder QR,
// exact over Q against the normal equations, modulo p where A^T A is
// singular though A has full column rank, rank-deficient matrices refused,
// and the checks in their order.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cpp_api/types.hpp"
#include "dense_least_squares.hpp"
#include "lu_helpers.hpp"
#include "value_types.hpp"
#include "vorn.h"
#include "vorn.hpp"

using namespace vorn_test;

namespace {

// A right-hand side well outside A's range, so that the residual matters.
std::vector<double> tall_right_side(int m) {
    std::vector<double> b(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) b[i] = 1.0 + (i % 7) * 0.25 - (i % 3 == 0 ? 0.5 : 0.0);
    return b;
}

int solve_doubles(const vorn_matrix *a, const std::vector<double> &b, std::vector<double> &x,
                  std::vector<double> *r, const vorn_lu_options *options = nullptr) {
    return vorn_lu_least_squares(a, &vorn_double_gaussian_info, &vorn_double_gaussianaugmentation_info,
                                 options, b.data(), 1, sizeof(double), x.data(), sizeof(double),
                                 r ? r->data() : nullptr, sizeof(double));
}

class LeastSquaresReal : public testing::TestWithParam<const char *> {};

// The normal-equation residual within 10x of a dense QR's in double (it is
// 20x and 12x below it), x within 10x of the QR's distance to the solution
// in long double, and r the residual of x.
TEST_P(LeastSquaresReal, MatchesADenseQr) {
    vorn_matrix *a = read_double_matrix(GetParam());
    ASSERT_NE(a, nullptr);
    const int m = a->n_rows, n = a->n_cols;
    const std::vector<double> b = tall_right_side(m);
    std::vector<double> x(static_cast<size_t>(n), -7.0), r(static_cast<size_t>(m), -7.0);
    ASSERT_EQ(solve_doubles(a, b, x, &r), VORN_LU_OK);
    const std::vector<double> dense = dense_columns(a);
    const std::vector<double> qr = qr_least_squares<double>(dense, m, n, b);
    const std::vector<double> exact = qr_least_squares<long double>(dense, m, n, b);
    const double ours = normal_residual(a, b, x), theirs = normal_residual(a, b, qr);
    RecordProperty("normal_residual", std::to_string(ours));
    RecordProperty("qr_normal_residual", std::to_string(theirs));
    EXPECT_LE(ours, 10.0 * theirs) << "QR's " << theirs;
    double err = 0, err_qr = 0, size = 0;
    for (int j = 0; j < n; ++j) {
        err = std::max(err, std::fabs(x[j] - exact[j]));
        err_qr = std::max(err_qr, std::fabs(qr[j] - exact[j]));
        size = std::max(size, std::fabs(exact[j]));
    }
    std::printf("%s: ||A^T r|| %.3e (QR %.3e), max error of x %.3e (QR %.3e) of %.3e\n", GetParam(), ours,
                theirs, err, err_qr, size);
    // Refined, x is as near the true solution as the QR's (measured 3e-13
    // and 4e-9 against the QR's 3e-12 and 2e-8). The reference needs long
    // double's extra bits, which valgrind's emulation does not keep: there
    // x is only held to the bound the unrefined solve met.
    volatile long double one = 1.0L, tiny = LDBL_EPSILON;
    if (one + tiny != one)
        EXPECT_LE(err, 10.0 * err_qr);
    else
        EXPECT_LE(err, 1e-7 * size);
    // r = b - A x as the solve found it: the first block times alpha.
    std::vector<long double> res(b.begin(), b.end());
    for (int i = 0; i < m; ++i)
        VORN_FOR_ROW(e, a, i) {
            double v;
            std::memcpy(&v, VORN_M_VALUE(e), sizeof v);
            res[i] -= static_cast<long double>(v) * x[e->col];
        }
    for (int i = 0; i < m; ++i) EXPECT_NEAR(r[i], static_cast<double>(res[i]), 1e-10) << i;
    vorn_matrix_free(a);
}

INSTANTIATE_TEST_SUITE_P(Collection, LeastSquaresReal, testing::Values("well1033.mtx", "illc1033.mtx"),
                         [](const auto &info) {
                             std::string s = info.param;
                             return s.substr(0, s.find('.'));
                         });

// ---- Exact over Q ---------------------------------------------------------

mpq_ptr q(void *v) { return static_cast<mpq_ptr>(v); }

// An m x n matrix of mpq values from small integers (zeros not stored).
vorn_matrix *rational_matrix(const std::vector<std::vector<long>> &a, int n) {
    vorn_matrix *m = vorn_matrix_alloc(static_cast<int>(a.size()), n, &vorn_mpq_value_info);
    for (size_t i = 0; i < a.size(); ++i)
        for (int j = 0; j < n; ++j) {
            if (a[i][j] == 0) continue;
            vorn_element *e;
            vorn_matrix_find_or_create_element(m, static_cast<int>(i), j, &e);
            mpq_init(q(VORN_M_VALUE(e)));
            mpq_set_si(q(VORN_M_VALUE(e)), a[i][j], 1);
        }
    return m;
}

// A block of count mpq values, cleared on destruction; `raw` leaves them
// unmade, for the outputs.
struct mpq_block {
    std::vector<__mpq_struct> v;
    bool made;
    mpq_block(size_t count, bool raw) : v(count), made(!raw) {
        if (made)
            for (auto &x : v) mpq_init(&x);
    }
    ~mpq_block() {
        if (made)
            for (auto &x : v) mpq_clear(&x);
    }
};

// Checks A^T A X = A^T B and R = B - A X exactly, column by column.
void expect_normal_equations(const std::vector<std::vector<long>> &a, int n, const mpq_block &b,
                             const mpq_block &x, const mpq_block &r, int cols) {
    const int m = static_cast<int>(a.size());
    mpq_t t, s;
    mpq_inits(t, s, nullptr);
    for (int c = 0; c < cols; ++c) {
        std::vector<__mpq_struct> res(static_cast<size_t>(m));
        for (int i = 0; i < m; ++i) {
            mpq_init(&res[i]);
            mpq_set(&res[i], &b.v[i * cols + c]);
            for (int j = 0; j < n; ++j) {
                mpq_set_si(t, a[i][j], 1);
                mpq_mul(t, t, &x.v[j * cols + c]);
                mpq_sub(&res[i], &res[i], t);
            }
            EXPECT_TRUE(mpq_equal(&res[i], &r.v[i * cols + c])) << "r row " << i;
        }
        for (int j = 0; j < n; ++j) {
            mpq_set_ui(s, 0, 1);
            for (int i = 0; i < m; ++i) {
                mpq_set_si(t, a[i][j], 1);
                mpq_mul(t, t, &res[i]);
                mpq_add(s, s, t);
            }
            EXPECT_EQ(mpq_sgn(s), 0) << "A^T r at " << j << " column " << c;
        }
        for (auto &v : res) mpq_clear(&v);
    }
    mpq_clears(t, s, nullptr);
}

int solve_rational(const vorn_matrix *m, const mpq_block &b, int cols, mpq_block &x, mpq_block *r) {
    const size_t row = sizeof(__mpq_struct) * static_cast<size_t>(cols);
    __mpq_struct none;  // where an empty x points: never written
    const int status = vorn_lu_least_squares(m, &vorn_mpq_gaussian_info, &vorn_mpq_gaussianaugmentation_info,
                                             nullptr, b.v.data(), cols, row, x.v.empty() ? &none : x.v.data(), row,
                                             r ? r->v.data() : nullptr, row);
    if (status == VORN_LU_OK) {
        x.made = true;
        if (r) r->made = true;
    }
    return status;
}

// Random tall matrices of full column rank (an upper triangle with a
// non-zero diagonal on top, anything below), two right-hand sides with
// fractions: the normal equations hold exactly and r is b - A x.
TEST(LeastSquaresExact, RandomTallMatricesSolveTheNormalEquations) {
    std::mt19937 rng(24);
    std::uniform_int_distribution<long> value(-5, 5);
    for (int trial = 0; trial < 40; ++trial) {
        const int n = 1 + trial % 5, m = n + trial % 7;
        std::vector<std::vector<long>> a(static_cast<size_t>(m), std::vector<long>(static_cast<size_t>(n), 0));
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j)
                if (i > j || i >= n) a[i][j] = value(rng) * (rng() % 3 == 0 ? 0 : 1);
        for (int j = 0; j < n; ++j) a[j][j] = value(rng) | 1;
        // The rows shuffled, so that the triangle is no help to the order.
        std::shuffle(a.begin(), a.end(), rng);
        vorn_matrix *mat = rational_matrix(a, n);
        const int cols = 2;
        mpq_block b(static_cast<size_t>(m) * cols, false), x(static_cast<size_t>(n) * cols, true),
            r(static_cast<size_t>(m) * cols, true);
        for (auto &v : b.v) mpq_set_si(&v, value(rng), 1 + static_cast<unsigned long>(rng() % 4));
        for (auto &v : b.v) mpq_canonicalize(&v);
        SCOPED_TRACE(testing::Message() << "trial " << trial << ": " << m << " x " << n);
        ASSERT_EQ(solve_rational(mat, b, cols, x, &r), VORN_LU_OK);
        expect_normal_equations(a, n, b, x, r, cols);
        vorn_matrix_free(mat);
    }
}

// Edges: no column (x empty, r = b), a square matrix (r = 0), one row,
// no right-hand side, and a consistent system (r = 0 with m > n).
TEST(LeastSquaresExact, Edges) {
    struct edge {
        std::vector<std::vector<long>> a;
        int n;
        std::vector<long> b;
    };
    const std::vector<edge> edges = {
        {{{0}, {0}, {0}}, 0, {1, -2, 3}},
        {{{2, 1}, {1, 3}}, 2, {1, 1}},
        {{{7}}, 1, {3}},
        {{{1, 0}, {0, 1}, {1, 1}}, 2, {1, 2, 3}},
        {{{1}, {1}}, 1, {1, 0}},
        {{{3}, {4}}, 1, {1, 1}},
    };
    for (const edge &c : edges) {
        const int m = static_cast<int>(c.a.size());
        vorn_matrix *mat = rational_matrix(c.a, c.n);
        mpq_block b(static_cast<size_t>(m), false), x(static_cast<size_t>(c.n), true), r(static_cast<size_t>(m), true);
        for (int i = 0; i < m; ++i) mpq_set_si(&b.v[i], c.b[i], 1);
        ASSERT_EQ(solve_rational(mat, b, 1, x, &r), VORN_LU_OK);
        expect_normal_equations(c.a, c.n, b, x, r, 1);
        vorn_matrix_free(mat);
    }
    // [3; 4] x = [1; 1]: x = 7/25, r = (4/25, -3/25).
    vorn_matrix *mat = rational_matrix({{3}, {4}}, 1);
    mpq_block b(2, false), x(1, true);
    mpq_set_si(&b.v[0], 1, 1);
    mpq_set_si(&b.v[1], 1, 1);
    ASSERT_EQ(solve_rational(mat, b, 1, x, nullptr), VORN_LU_OK);
    EXPECT_EQ(mpz_get_si(mpq_numref(&x.v[0])), 7);
    EXPECT_EQ(mpz_get_si(mpq_denref(&x.v[0])), 25);
    // No right-hand side: nothing read or written.
    char untouched[4] = {1, 2, 3, 4};
    EXPECT_EQ(vorn_lu_least_squares(mat, &vorn_mpq_gaussian_info, &vorn_mpq_gaussianaugmentation_info, nullptr,
                                    b.v.data(), 0, 0, untouched, 0, nullptr, 0),
              VORN_LU_OK);
    EXPECT_EQ(untouched[0] + untouched[3], 5);
    vorn_matrix_free(mat);
}

// A matrix without full column rank is refused, with nothing written:
// exactly over Q (a column the sum of two others), and over doubles an
// empty column.
TEST(LeastSquares, RankDeficientIsSingular) {
    vorn_matrix *mat = rational_matrix({{1, 2, 3}, {0, 1, 1}, {2, 0, 2}, {1, 1, 2}}, 3);
    mpq_block b(4, false), x(3, true);
    for (int i = 0; i < 4; ++i) mpq_set_si(&b.v[i], i + 1, 1);
    EXPECT_EQ(solve_rational(mat, b, 1, x, nullptr), VORN_LU_SINGULAR);
    vorn_matrix_free(mat);

    vorn_matrix *d = vorn_matrix_double_alloc(4, 2);
    for (int i = 0; i < 4; ++i) vorn_matrix_double_set(d, i, 0, 1.0 + i);
    std::vector<double> bd = {1, 2, 3, 4}, xd = {-7, -7}, rd = {-7, -7, -7, -7};
    EXPECT_EQ(solve_doubles(d, bd, xd, &rd), VORN_LU_SINGULAR);
    EXPECT_EQ(xd, std::vector<double>({-7, -7}));
    EXPECT_EQ(rd, std::vector<double>({-7, -7, -7, -7}));
    vorn_matrix_free(d);
}

// Modulo p: A = [1; 1] has full column rank, but A^T A = 2 is zero modulo
// 2, so the augmented system is singular there; modulo 3 it is not, and
// x = A^T b / 2.
TEST(LeastSquaresModular, SingularNormalMatrixIsReported) {
    for (uint64_t p : {2ull, 3ull, 4611686018427387847ull}) {
        vorn_modular f;
        vorn_modular_init(&f, p);
        vorn_matrix *a = vorn_matrix_alloc(2, 1, &f.value_info);
        const uint64_t one = 1;
        vorn_matrix_set(a, 0, 0, &one);
        vorn_matrix_set(a, 1, 0, &one);
        const uint64_t b[2] = {1, 0};
        uint64_t x = 99, r[2] = {99, 99};
        const int status = vorn_lu_least_squares(a, &f.gaussian_info, &f.gaussianaugmentation_info, nullptr, b, 1,
                                                 sizeof(uint64_t), &x, sizeof(uint64_t), r, sizeof(uint64_t));
        SCOPED_TRACE(p);
        if (p == 2) {
            EXPECT_EQ(status, VORN_LU_SINGULAR);
            EXPECT_EQ(x, 99u);
        } else {
            ASSERT_EQ(status, VORN_LU_OK);
            EXPECT_EQ((x + x) % p, 1u);  // 2 x = A^T b = 1 (x < p < 2^63)
            EXPECT_EQ((r[0] + r[1]) % p, 0u);                          // A^T r = 0
            EXPECT_EQ((r[0] + x) % p, 1u);                             // r = b - A x
        }
        vorn_matrix_free(a);
    }
}

// Every right-hand side of a block is its own problem: the columns of a
// block of three equal the single solves bit for bit, over a stride with
// room to spare (whose bytes stay as they were).
TEST(LeastSquares, BlockColumnsEqualSingleSolves) {
    vorn_matrix *a = read_double_matrix("well1033.mtx");
    ASSERT_NE(a, nullptr);
    const int m = a->n_rows, n = a->n_cols, cols = 3;
    std::vector<double> block(static_cast<size_t>(m) * 4), xs(static_cast<size_t>(n) * 4, -1.0);
    for (int i = 0; i < m; ++i)
        for (int c = 0; c < 4; ++c) block[i * 4 + c] = c == 3 ? -5.0 : std::sin(i * (c + 1.0));
    ASSERT_EQ(vorn_lu_least_squares(a, &vorn_double_gaussian_info, &vorn_double_gaussianaugmentation_info, nullptr,
                                    block.data(), cols, 4 * sizeof(double), xs.data(), 4 * sizeof(double), nullptr,
                                    0),
              VORN_LU_OK);
    for (int c = 0; c < cols; ++c) {
        std::vector<double> b(static_cast<size_t>(m)), x(static_cast<size_t>(n));
        for (int i = 0; i < m; ++i) b[i] = block[i * 4 + c];
        ASSERT_EQ(solve_doubles(a, b, x, nullptr), VORN_LU_OK);
        for (int j = 0; j < n; ++j) EXPECT_EQ(std::memcmp(&x[j], &xs[j * 4 + c], sizeof(double)), 0);
    }
    for (int j = 0; j < n; ++j) EXPECT_EQ(xs[j * 4 + 3], -1.0);
    vorn_matrix_free(a);
}

// Doubles at the edges of the identity's scale: no column (alpha 1, r = b
// bit for bit), an infinite entry (not A's size: the scale comes from the
// finite ones, and the factor still runs), and an augmentation type of
// one's own over the same bytes (no scale then: r is the first block as
// it stands), whose x and r are those of the library's records to rounding.
TEST(LeastSquares, IdentityScaleEdges) {
    vorn_matrix *none = vorn_matrix_double_alloc(3, 0);
    const std::vector<double> b = {1.5, -2.0, 1e-300};
    std::vector<double> x(1, -7.0), r(3, -7.0);
    ASSERT_EQ(solve_doubles(none, b, x, &r), VORN_LU_OK);
    EXPECT_EQ(r, b);
    EXPECT_EQ(x[0], -7.0);
    vorn_matrix_free(none);

    vorn_matrix *inf = vorn_matrix_double_alloc(3, 2);
    vorn_matrix_double_set(inf, 0, 0, 4.0);
    vorn_matrix_double_set(inf, 1, 1, 8.0);
    vorn_matrix_double_set(inf, 2, 0, HUGE_VAL);
    x.assign(2, -7.0);
    const int status = solve_doubles(inf, b, x, &r);
    EXPECT_TRUE(status == VORN_LU_OK || status == VORN_LU_SINGULAR);
    vorn_matrix_free(inf);

    vorn_matrix *a = vorn_matrix_double_alloc(4, 2);
    const double entries[4][2] = {{1024, 0}, {1024, 1024}, {1024, 2048}, {1024, 3072}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 2; ++j)
            if (entries[i][j] != 0) vorn_matrix_double_set(a, i, j, entries[i][j]);
    const std::vector<double> y = {6, 0, 0, 1};
    std::vector<double> x1(2), r1(4), x2(2), r2(4);
    ASSERT_EQ(solve_doubles(a, y, x1, &r1), VORN_LU_OK);
    vorn_value_info own = vorn_double_value_info;
    vorn_gaussianaugmentation_info foreign = vorn_double_gaussianaugmentation_info;
    foreign.vinfo_augmentation = &own;
    ASSERT_EQ(vorn_lu_least_squares(a, &vorn_double_gaussian_info, &foreign, nullptr, y.data(), 1, sizeof(double),
                                    x2.data(), sizeof(double), r2.data(), sizeof(double)),
              VORN_LU_OK);
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(x2[j], x1[j], 1e-15) << j;
    EXPECT_NEAR(x1[0], 4.0 / 1024, 1e-15);
    EXPECT_NEAR(x1[1], -1.5 / 1024, 1e-15);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(r2[i], r1[i], 1e-12) << i;
    vorn_matrix_free(a);
}

// The checks, in their order.
TEST(LeastSquaresDeathTest, Checks) {
    vorn_matrix *a = vorn_matrix_double_alloc(3, 2), *wide = vorn_matrix_double_alloc(2, 3);
    vorn_matrix_double_set(a, 0, 0, 1.0);
    vorn_matrix_double_set(a, 1, 1, 1.0);
    double b[8] = {}, x[8] = {}, r[8] = {};
    const auto *g = &vorn_double_gaussian_info;
    const auto *ga = &vorn_double_gaussianaugmentation_info;
    const size_t d = sizeof(double);
    const auto other = vorn_mpq_gaussian_info;
    const auto other_aug = vorn_mpq_gaussianaugmentation_info;
    const char *file = "vorn_lu.cpp";
    EXPECT_CONTRACT_FAILURE(file, "a", vorn_lu_least_squares(nullptr, g, ga, nullptr, b, 1, d, x, d, r, d));
    EXPECT_CONTRACT_FAILURE(file, "ginfo", vorn_lu_least_squares(a, nullptr, ga, nullptr, b, 1, d, x, d, r, d));
    EXPECT_CONTRACT_FAILURE(file, "gainfo", vorn_lu_least_squares(a, g, nullptr, nullptr, b, 1, d, x, d, r, d));
    EXPECT_CONTRACT_FAILURE(file, "b", vorn_lu_least_squares(a, g, ga, nullptr, nullptr, 1, d, x, d, r, d));
    EXPECT_CONTRACT_FAILURE(file, "x", vorn_lu_least_squares(a, g, ga, nullptr, b, 1, d, nullptr, d, r, d));
    EXPECT_CONTRACT_FAILURE(file, "a->vinfo == ginfo->vinfo",
                            vorn_lu_least_squares(a, &other, ga, nullptr, b, 1, d, x, d, r, d));
    EXPECT_CONTRACT_FAILURE(file, "a->vinfo == gainfo->vinfo_matrix",
                            vorn_lu_least_squares(a, g, &other_aug, nullptr, b, 1, d, x, d, r, d));
    EXPECT_CONTRACT_FAILURE(file, "a->n_rows >= a->n_cols",
                            vorn_lu_least_squares(wide, g, ga, nullptr, b, 1, d, x, d, r, d));
    EXPECT_CONTRACT_FAILURE(file, "cols >= 0", vorn_lu_least_squares(a, g, ga, nullptr, b, -1, d, x, d, r, d));
    EXPECT_CONTRACT_FAILURE(file, "b_stride >= cols * gainfo->vinfo_augmentation->sizeof_value",
                            vorn_lu_least_squares(a, g, ga, nullptr, b, 2, d, x, 2 * d, r, 2 * d));
    EXPECT_CONTRACT_FAILURE(file, "x_stride >= cols * gainfo->vinfo_augmentation->sizeof_value",
                            vorn_lu_least_squares(a, g, ga, nullptr, b, 2, 2 * d, x, d, r, 2 * d));
    EXPECT_CONTRACT_FAILURE(file, "!r || r_stride >= cols * gainfo->vinfo_augmentation->sizeof_value",
                            vorn_lu_least_squares(a, g, ga, nullptr, b, 2, 2 * d, x, 2 * d, r, d));
    vorn_lu_options o;
    vorn_lu_options_default(&o);
    o.threshold = 2.0;
    EXPECT_CONTRACT_FAILURE(file, "options->threshold >= 0.0 && options->threshold <= 1.0",
                            vorn_lu_least_squares(a, g, ga, &o, b, 1, d, x, d, r, d));
    vorn_lu_options_default(&o);
    o.rank_revealing = 1;
    EXPECT_CONTRACT_FAILURE(file, "options->rank_revealing == 0",
                            vorn_lu_least_squares(a, g, ga, &o, b, 1, d, x, d, r, d));
    // A null r needs no stride.
    EXPECT_EQ(vorn_lu_least_squares(a, g, ga, nullptr, b, 2, 2 * d, x, 2 * d, nullptr, 0), VORN_LU_OK);
    vorn_matrix_free(a);
    vorn_matrix_free(wide);
}

// ---- vorn.hpp -------------------------------------------------------------

// Over doubles: the C call's bits, the residual, and singular and bad
// shapes reported without a change.
TEST(CppLeastSquares, DoublesAsTheCCallAndRefusals) {
    vorn::matrix<double> m(vorn::double_records(), 4, 2);
    const double a[4][2] = {{1, 0}, {1, 1}, {1, 2}, {1, 3}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 2; ++j)
            if (a[i][j] != 0) m.set(i, j, a[i][j]);
    const std::vector<double> b = {6, 0, 0, 1};
    std::vector<double> x, r, xc(2), rc(4);
    ASSERT_EQ(vorn::least_squares(m, b, 1, x, &r), vorn::lu_status::factored);
    ASSERT_EQ(solve_doubles(m.raw(), b, xc, &rc), VORN_LU_OK);
    EXPECT_EQ(x, xc);
    EXPECT_EQ(r, rc);
    // The line through (0, 6), (1, 0), (2, 0), (3, 1): 4 - 1.5 t.
    EXPECT_NEAR(x[0], 4.0, 1e-13);
    EXPECT_NEAR(x[1], -1.5, 1e-13);
    vorn::matrix<double> flat(vorn::double_records(), 3, 2);
    flat.set(0, 0, 1.0);
    flat.set(1, 0, 2.0);
    std::vector<double> kept = {9, 9};
    EXPECT_EQ(vorn::least_squares(flat, std::vector<double>{1, 2, 3}, 1, kept), vorn::lu_status::singular);
    EXPECT_EQ(kept, std::vector<double>({9, 9}));
    vorn::matrix<double> wide(vorn::double_records(), 2, 3);
    EXPECT_THROW((void)vorn::least_squares(wide, std::vector<double>{1, 2}, 1, kept), vorn::argument_error);
    EXPECT_THROW((void)vorn::least_squares(m, std::vector<double>{1, 2}, 1, kept), vorn::argument_error);
}

#if VORN_TEST_HAVE_GMPXX
// Over mpq_class: the exact fit of the same points, 4 - 3/2 t, and
// every value released (the test runs under LeakSanitizer and valgrind).
TEST(CppLeastSquares, RationalsExactly) {
    vorn::value_type<mpq_class> q;
    vorn::matrix m(q, 4, 2);
    for (int i = 0; i < 4; ++i) {
        m.set(i, 0, mpq_class(1));
        if (i) m.set(i, 1, mpq_class(i));
    }
    const std::vector<mpq_class> b = {6, 1, 0, 1, 0, 1, 1, 1};  // the points, and ones
    std::vector<mpq_class> x, r;
    ASSERT_EQ(vorn::least_squares(m, b, 2, x, &r), vorn::lu_status::factored);
    ASSERT_EQ(x.size(), 4u);
    EXPECT_EQ(x[0], 4);
    EXPECT_EQ(x[2], mpq_class(-3, 2));
    EXPECT_EQ(x[1], 1);  // b = 1 fits exactly
    EXPECT_EQ(x[3], 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i * 2 + 1], 0);
    mpq_class sum = 0;
    for (int i = 0; i < 4; ++i) sum += r[i * 2];
    EXPECT_EQ(sum, 0);  // the residual is orthogonal to the ones column
}
#endif

}  // namespace
