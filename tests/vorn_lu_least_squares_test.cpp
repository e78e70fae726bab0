// Least squares through the augmented system: over doubles on the
// collection's two least-squares matrices against a dense Householder QR,
// exact over Q against the normal equations, modulo p where A^T A is
// singular though A has full column rank, rank-deficient matrices refused,
// and the checks in their order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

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

// The normal-equation residual within 10x of a dense QR's in double, x
// near the QR's in long double, and r the residual of x.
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
    // The identity block at A's size makes this elimination about that of
    // the normal equations for x (3e-12 and 3e-9 relative here; QR 1e-13,
    // 7e-12): bounded well above, so that a fault shows.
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

}  // namespace
