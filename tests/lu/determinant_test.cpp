// The determinant of a double factor as mantissa and binary exponent:
// the plain product's bits wherever that one stays normal, products far
// beyond the range of a double, the real matrices against their exact
// determinants, singular factors, the C++ layer and the contract checks.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "child.hpp"
#include "lu_helpers.hpp"
#include "vorn.h"
#include "vorn.hpp"

using namespace vorn_test;

namespace {

struct scaled {
    double mantissa = -7.0;
    int64_t exponent = -7;
};

scaled scaled_determinant(const vorn_lu *lu) {
    scaled d;
    EXPECT_EQ(vorn_lu_determinant_scaled(lu, &d.mantissa, &d.exponent), VORN_LU_OK);
    return d;
}

double plain_determinant(const vorn_lu *lu) {
    double det = -7.0;
    EXPECT_EQ(vorn_lu_determinant(lu, &vorn_double_gaussian_info, &det), VORN_LU_OK);
    return det;
}

vorn_lu *factor(const vorn_matrix *m, int rank_revealing = 0) {
    vorn_lu_options o;
    vorn_lu_options_default(&o);
    o.rank_revealing = rank_revealing;
    vorn_lu *lu = nullptr;
    EXPECT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, &o, &lu, nullptr), VORN_LU_OK);
    return lu;
}

// log10 |mantissa * 2^exponent|, with the exponent's part in long double.
long double log10_of(const scaled &d) {
    return std::log10(static_cast<long double>(std::fabs(d.mantissa))) +
           static_cast<long double>(d.exponent) * std::log10(2.0L);
}

// Random sparse matrices of moderate values: the plain determinant stays
// normal, and the scaled one gives its bits, over both kinds of factor.
TEST(LuDeterminantScaled, GivesThePlainProductsBitsWhereThatStaysNormal) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 200; ++trial) {
        const int n = 1 + static_cast<int>(rng() % 12);
        vorn_matrix *m = vorn_matrix_double_alloc(n, n);
        for (int i = 0; i < n; ++i) {
            vorn_matrix_double_set(m, i, static_cast<int>(rng() % n), 0.5 + static_cast<double>(rng() % 97));
            for (int e = 0; e < 3; ++e)
                vorn_matrix_double_set(m, i, static_cast<int>(rng() % n),
                                       static_cast<double>(static_cast<int>(rng() % 41) - 20) / 8.0);
        }
        for (int rank_revealing : {0, 1}) {
            vorn_lu_options o;
            vorn_lu_options_default(&o);
            o.rank_revealing = rank_revealing;
            vorn_lu *lu = nullptr;
            if (vorn_lu_factor(m, &vorn_double_gaussian_info, &o, &lu, nullptr) != VORN_LU_OK) continue;
            const double plain = plain_determinant(lu);
            const scaled d = scaled_determinant(lu);
            if (plain == 0.0) {
                EXPECT_EQ(d.mantissa, 0.0);
                EXPECT_EQ(d.exponent, 0);
            } else {
                EXPECT_GE(std::fabs(d.mantissa), 0.5);
                EXPECT_LT(std::fabs(d.mantissa), 1.0);
                EXPECT_EQ(std::ldexp(d.mantissa, static_cast<int>(d.exponent)), plain) << "trial " << trial;
            }
            vorn_lu_free(lu);
        }
        vorn_matrix_free(m);
    }
}

// Diagonal matrices whose determinant a double cannot hold, in either
// direction, with the sign of the permutation and of the pivots.
TEST(LuDeterminantScaled, HoldsProductsBeyondTheRangeOfADouble) {
    struct {
        const char *name;
        double diagonal;
        int n;
        bool swap_rows;  // the first two rows exchanged: the sign flips
        double mantissa;
        int64_t exponent;
    } cases[] = {
        {"2^1000 cubed", std::ldexp(1.0, 1000), 3, false, 0.5, 3001},
        {"2^-1000 cubed", std::ldexp(1.0, -1000), 3, false, 0.5, -2999},
        {"-(2^-1074)^4, swapped", -std::numeric_limits<double>::denorm_min(), 4, true, -0.5, -4 * 1074 + 1},
        {"(0.75 * 2^900)^5", 0.75 * std::ldexp(1.0, 900), 5, false, 0.75 * 0.75 * 0.75 * 0.75 * 0.75 * 4, 4498},
        {"-3 * 1e300, two", -3e300, 2, false, 0, 0},  // mantissa and exponent from frexp below
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        vorn_matrix *m = vorn_matrix_double_alloc(k.n, k.n);
        for (int i = 0; i < k.n; ++i) {
            const int col = k.swap_rows && i < 2 ? 1 - i : i;
            vorn_matrix_double_set(m, i, col, k.diagonal);
        }
        vorn_lu *lu = factor(m);
        ASSERT_NE(lu, nullptr);
        const scaled d = scaled_determinant(lu);
        double mantissa = k.mantissa;
        int64_t exponent = k.exponent;
        if (k.mantissa == 0) {
            // (-3e300)^2 = 9e600: the product of the two frexp mantissas.
            int e;
            const double f = std::frexp(-3e300, &e);
            int e2;
            mantissa = std::frexp(f * f, &e2);
            exponent = 2 * int64_t{e} + e2;
        } else if (std::fabs(mantissa) >= 1.0) {
            int e;
            mantissa = std::frexp(mantissa, &e);
            exponent += e;
        }
        EXPECT_EQ(d.mantissa, mantissa);
        EXPECT_EQ(d.exponent, exponent);
        // The plain product has left the range: overflow or underflow.
        const double plain = plain_determinant(lu);
        EXPECT_TRUE(std::isinf(plain) || plain == 0.0 || std::fpclassify(plain) == FP_SUBNORMAL);
        vorn_lu_free(lu);
        vorn_matrix_free(m);
    }
}

// The determinants of the real matrices, proven over Q from their decimal
// entries with `vorn-solve --det --field rational --certify data/NAME.mtx`
// and taken to log10 |num| - log10 den of the rational written (Python's
// math.log10 on the integers), with their signs. The double factor, of the
// entries rounded to doubles, must have the sign and log10 |det| to 1e-9
// relative.
TEST(LuDeterminantScaled, RealMatricesAgainstTheirExactDeterminants) {
    struct {
        const char *name;
        int sign;
        double log10_abs;
    } cases[] = {
        {"west0067", -1, -4.389922270800582},  {"fs_183_1", 1, -134.62310820381663},
        {"plat362", 1, -801.3598421560046},    {"hor_131", 1, -913.648217671991},
        {"olm1000", 1, 2053.7415777555225},    {"orsirr_1", 1, 3973.050114548151},
        {"bcsstk13", 1, 16646.526868052384},   {"cryg2500", 1, 2445.9372228155844},
        {"sherman5", 1, 2954.7860657573547},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        vorn_matrix *m = read_double_matrix(std::string(k.name) + ".mtx");
        ASSERT_NE(m, nullptr);
        vorn_lu *lu = factor(m);
        ASSERT_NE(lu, nullptr);
        const scaled d = scaled_determinant(lu);
        EXPECT_EQ(d.mantissa > 0.0 ? 1 : -1, k.sign);
        const long double got = log10_of(d);
        EXPECT_LE(std::fabs(got - k.log10_abs), 1e-9 * std::fabs(k.log10_abs)) << static_cast<double>(got);
        vorn_lu_free(lu);
        vorn_matrix_free(m);
    }
}

// Singular factors: zero mantissa and exponent, whether the rank-revealing
// factor found fewer pivots or a square factor's column had none (then no
// factor at all). A non-finite pivot gives a non-finite mantissa.
TEST(LuDeterminantScaled, SingularAndNonFiniteFactors) {
    vorn_matrix *m = vorn_matrix_double_alloc(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) vorn_matrix_double_set(m, i, j, static_cast<double>(i + j + 1));
    vorn_lu *lu = factor(m, 1);
    ASSERT_NE(lu, nullptr);
    ASSERT_EQ(vorn_lu_rank(lu), 2);
    const scaled d = scaled_determinant(lu);
    EXPECT_EQ(d.mantissa, 0.0);
    EXPECT_EQ(d.exponent, 0);
    vorn_lu_free(lu);
    vorn_matrix_free(m);

    // [1e308 1e308; -1e308 1e308]: U(2, 2) = 1e308 + 1e308 overflows.
    vorn_matrix *p = vorn_matrix_double_alloc(2, 2);
    vorn_matrix_double_set(p, 0, 0, 1e308);
    vorn_matrix_double_set(p, 0, 1, 1e308);
    vorn_matrix_double_set(p, 1, 0, -1e308);
    vorn_matrix_double_set(p, 1, 1, 1e308);
    const vorn_lu_options o = options_with(VORN_LU_ORDER_NATURAL);
    vorn_lu *f = nullptr;
    ASSERT_EQ(vorn_lu_factor(p, &vorn_double_gaussian_info, &o, &f, nullptr), VORN_LU_OK);
    const scaled s = scaled_determinant(f);
    EXPECT_TRUE(std::isinf(s.mantissa));
    EXPECT_GT(s.mantissa, 0.0);
    EXPECT_EQ(s.exponent, 0);
    vorn_lu_free(f);
    vorn_matrix_free(p);

    vorn_matrix *empty = vorn_matrix_double_alloc(0, 0);
    lu = factor(empty);
    const scaled e = scaled_determinant(lu);
    EXPECT_EQ(e.mantissa, 0.5);
    EXPECT_EQ(e.exponent, 1);
    vorn_lu_free(lu);
    vorn_matrix_free(empty);
}

TEST(LuDeterminantScaled, CppLayer) {
    vorn::matrix<double> a(vorn::double_records(), 2, 2);
    a.set(0, 0, 1e300);
    a.set(1, 1, -1e300);
    vorn::lu<double> lu;
    ASSERT_EQ(lu.factor(a), vorn::lu_status::factored);
    const vorn::scaled_determinant d = lu.determinant_scaled();
    EXPECT_LT(d.mantissa, -0.5 + 1e-300);
    EXPECT_GT(log10_of({d.mantissa, d.exponent}), 599.9L);
    EXPECT_LT(log10_of({d.mantissa, d.exponent}), 600.1L);
    vorn::lu<double> none;
    EXPECT_THROW((void)none.determinant_scaled(), vorn::state_error);
}

TEST(LuDeterminantScaledDeathTest, ChecksInOrder) {
    vorn_matrix *m = vorn_matrix_double_alloc(2, 2);
    vorn_matrix_identity(m);
    vorn_lu *lu = factor(m);
    vorn_matrix *wide = vorn_matrix_double_alloc(2, 3);
    vorn_matrix_identity(wide);
    vorn_lu *wide_lu = factor(wide, 1);
    vorn_value_info not_double = vorn_double_value_info;
    vorn_gaussian_info not_double_ginfo = vorn_double_gaussian_info;
    not_double_ginfo.vinfo = &not_double;
    vorn_matrix *other = vorn_matrix_alloc(1, 1, &not_double);
    const double one = 1.0;
    vorn_matrix_set(other, 0, 0, &one);
    vorn_lu *other_lu = nullptr;
    ASSERT_EQ(vorn_lu_factor(other, &not_double_ginfo, nullptr, &other_lu, nullptr), VORN_LU_OK);
    double mantissa;
    int64_t exponent;
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu", vorn_lu_determinant_scaled(nullptr, &mantissa, &exponent));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "mantissa", vorn_lu_determinant_scaled(lu, nullptr, &exponent));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "exponent", vorn_lu_determinant_scaled(lu, &mantissa, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu->vinfo == &vorn_double_value_info",
                            vorn_lu_determinant_scaled(other_lu, &mantissa, &exponent));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu->n_rows == lu->n_cols",
                            vorn_lu_determinant_scaled(wide_lu, &mantissa, &exponent));
    vorn_lu_free(other_lu);
    vorn_matrix_free(other);
    vorn_lu_free(wide_lu);
    vorn_lu_free(lu);
    vorn_matrix_free(wide);
    vorn_matrix_free(m);
}

}  // namespace
