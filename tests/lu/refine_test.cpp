// Iterative refinement of a solve over doubles: no steps gives the plain
// solve's bits, refinement never leaves a worse backward error than the
// plain solve and brings it near the rounding unit on the real matrices,
// and the backward error it reports is the one of the solution (the
// checks are with those of the condition estimates).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lu_helpers.hpp"
#include "vorn.h"
#include "vorn.hpp"

using namespace vorn_test;

namespace {

// The componentwise backward error of x, in long double.
double backward_error(const vorn_matrix *m, const std::vector<double> &b, const std::vector<double> &x) {
    long double worst = 0;
    for (int i = 0; i < m->n_rows; ++i) {
        long double r = b[i], scale = std::fabs(static_cast<long double>(b[i]));
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) {
            double a;
            std::memcpy(&a, VORN_M_VALUE(e), sizeof a);
            r -= static_cast<long double>(a) * x[e->col];
            scale += std::fabs(static_cast<long double>(a) * x[e->col]);
        }
        if (r != 0) worst = std::max(worst, std::fabs(r) / scale);
    }
    return static_cast<double>(worst);
}

std::vector<double> right_side(int n) {
    std::vector<double> b(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) b[i] = 1.0 + (i % 7) * 0.25;
    return b;
}

class LuRefineReal : public testing::TestWithParam<const char *> {};

// The plain solve, then refined: zero steps give its bits; refinement's
// backward error is the one of the solution it returns (to rounding of the
// error itself), not above the plain solve's, and near the rounding unit.
TEST_P(LuRefineReal, ReachesTheRoundingUnit) {
    vorn_matrix *m = read_double_matrix(GetParam());
    ASSERT_NE(m, nullptr);
    const int n = m->n_rows;
    vorn_lu *lu = nullptr;
    ASSERT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, nullptr, &lu, nullptr), VORN_LU_OK);
    const std::vector<double> b = right_side(n);
    std::vector<double> plain = b, x(static_cast<size_t>(n), -1.0);
    ASSERT_EQ(vorn_lu_solve_densevector(lu, plain.data(), &vorn_double_gaussianaugmentation_info), VORN_LU_OK);
    double error = -1.0;
    ASSERT_EQ(vorn_lu_solve_refine(lu, m, b.data(), x.data(), 0, &error), VORN_LU_OK);
    EXPECT_EQ(std::memcmp(x.data(), plain.data(), sizeof(double) * n), 0);
    const double plain_error = backward_error(m, b, plain);
    // The error is computed in doubles: its own rounding is about the
    // rounding unit.
    EXPECT_NEAR(error, plain_error, 0.25 * plain_error + 2 * DBL_EPSILON);

    ASSERT_EQ(vorn_lu_solve_refine(lu, m, b.data(), x.data(), 10, &error), VORN_LU_OK);
    const double refined = backward_error(m, b, x);
    std::printf("%s: backward error %.2e plain, %.2e refined\n", GetParam(), plain_error, refined);
    EXPECT_NEAR(error, refined, 0.25 * refined + 2 * DBL_EPSILON);
    EXPECT_LE(refined, plain_error + 2 * DBL_EPSILON);
    EXPECT_LE(refined, 8 * DBL_EPSILON);
    // In place, and the same bits again.
    std::vector<double> y = b;
    ASSERT_EQ(vorn_lu_solve_refine(lu, m, y.data(), y.data(), 10, nullptr), VORN_LU_OK);
    EXPECT_EQ(std::memcmp(x.data(), y.data(), sizeof(double) * n), 0);
    vorn_lu_free(lu);
    vorn_matrix_free(m);
}

INSTANTIATE_TEST_SUITE_P(RealMatrices, LuRefineReal,
                         testing::Values("west0067.mtx", "fs_183_1.mtx", "plat362.mtx", "hor_131.mtx",
                                         "olm1000.mtx", "orsirr_1.mtx", "cryg2500.mtx", "sherman5.mtx"),
                         [](const auto &info) {
                             std::string s = info.param;
                             return s.substr(0, s.find('.'));
                         });

// A rank-revealing factor below full rank, the empty system, and the C++
// layer.
TEST(LuRefine, SingularEmptyAndCpp) {
    vorn_matrix *m = vorn_matrix_double_alloc(2, 2);
    vorn_matrix_double_set(m, 0, 0, 1.0);
    vorn_matrix_double_set(m, 1, 0, 2.0);
    vorn_lu_options o;
    vorn_lu_options_default(&o);
    o.rank_revealing = 1;
    vorn_lu *lu = nullptr;
    ASSERT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, &o, &lu, nullptr), VORN_LU_OK);
    const double b[2] = {1, 2};
    double x[2] = {7, 7};
    EXPECT_EQ(vorn_lu_solve_refine(lu, m, b, x, 3, nullptr), VORN_LU_SINGULAR);
    EXPECT_EQ(x[0], 7.0);
    vorn_lu_free(lu);
    vorn_matrix_free(m);

    vorn_matrix *empty = vorn_matrix_double_alloc(0, 0);
    ASSERT_EQ(vorn_lu_factor(empty, &vorn_double_gaussian_info, nullptr, &lu, nullptr), VORN_LU_OK);
    double error = -1.0;
    EXPECT_EQ(vorn_lu_solve_refine(lu, empty, b, x, 3, &error), VORN_LU_OK);
    EXPECT_EQ(error, 0.0);
    vorn_lu_free(lu);
    vorn_matrix_free(empty);

    // [1 1; 1 1 + 2^-40]: ill-conditioned enough for the plain solve to
    // miss, refined back to the rounding unit.
    vorn::matrix<double> a(vorn::double_records(), 2, 2);
    a.set(0, 0, 1.0);
    a.set(0, 1, 1.0);
    a.set(1, 0, 1.0);
    a.set(1, 1, 1.0 + std::ldexp(1.0, -40));
    vorn::lu<double> f;
    ASSERT_EQ(f.factor(a), vorn::lu_status::factored);
    std::vector<double> rhs = {2.0, 2.0 + std::ldexp(1.0, -40)};
    EXPECT_LE(f.solve_refine(a, rhs), DBL_EPSILON);
    EXPECT_NEAR(rhs[0], 1.0, 1e-3);
    EXPECT_NEAR(rhs[1], 1.0, 1e-3);
    std::vector<double> short_rhs(1);
    EXPECT_THROW((void)f.solve_refine(a, short_rhs), vorn::argument_error);
    EXPECT_THROW((void)f.solve_refine(a, rhs, -1), vorn::argument_error);
    vorn::lu<double> none;
    EXPECT_THROW((void)none.solve_refine(a, rhs), vorn::state_error);
    vorn::matrix<double> zero_by_zero(vorn::double_records(), 0, 0);
    vorn::lu<double> g;
    ASSERT_EQ(g.factor(zero_by_zero), vorn::lu_status::factored);
    std::vector<double> no_values;
    EXPECT_EQ(g.solve_refine(zero_by_zero, no_values), 0.0);
}

}  // namespace
