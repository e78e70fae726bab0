// One result vocabulary, and options structs that grow safely: the status
// numbers callers may have stored, and an options struct of another
// release's size (smaller or larger) read as far as it goes, the rest taking
// the defaults.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "child.hpp"
#include "options_size.hpp"
#include "vorn.h"
#include "vorn_exact.h"

namespace {

TEST(Status, KeepsEveryNumberCallersStored) {
    struct named {
        int value, expected;
    };
    const named table[] = {
        {VORN_STATUS_OK, 0},           {VORN_STATUS_SINGULAR, -1},     {VORN_STATUS_NO_MEMORY, -2},
        {VORN_STATUS_BAD_POINTERS, -3}, {VORN_STATUS_BAD_INDEX, -4},    {VORN_STATUS_DUPLICATE, -5},
        {VORN_STATUS_TOO_LARGE, -6},    {VORN_STATUS_INCONSISTENT, -7}, {VORN_STATUS_STOPPED, -8},
        {VORN_STATUS_INVALID, -9},      {VORN_LU_OK, 0},                {VORN_LU_SINGULAR, -1},
        {VORN_LU_NO_MEMORY, -2},        {VORN_EXACT_OK, 0},             {VORN_EXACT_SINGULAR, -1},
        {VORN_EXACT_INCONSISTENT, -2},  {VORN_EXACT_NO_MEMORY, -3},     {VORN_EXACT_STOPPED, -4},
        {VORN_STATUS_PATTERN_CHANGED, -10}, {VORN_LU_PATTERN_CHANGED, VORN_STATUS_PATTERN_CHANGED},
        {VORN_MATRIX_OK, VORN_STATUS_OK}, {VORN_MATRIX_NO_MEMORY, VORN_STATUS_NO_MEMORY},
        {VORN_MATRIX_BAD_POINTERS, VORN_STATUS_BAD_POINTERS}, {VORN_MATRIX_BAD_INDEX, VORN_STATUS_BAD_INDEX},
        {VORN_MATRIX_DUPLICATE, VORN_STATUS_DUPLICATE}, {VORN_MATRIX_TOO_LARGE, VORN_STATUS_TOO_LARGE},
    };
    for (const named &n : table) EXPECT_EQ(n.value, n.expected);
}

TEST(Status, ExactResultsMapToTheStatusOfTheSameMeaning) {
    const int from[] = {VORN_EXACT_OK, VORN_EXACT_SINGULAR, VORN_EXACT_INCONSISTENT, VORN_EXACT_NO_MEMORY,
                        VORN_EXACT_STOPPED, 7};
    const vorn_status to[] = {VORN_STATUS_OK,        VORN_STATUS_SINGULAR, VORN_STATUS_INCONSISTENT,
                              VORN_STATUS_NO_MEMORY, VORN_STATUS_STOPPED,  static_cast<vorn_status>(7)};
    for (size_t k = 0; k < sizeof from / sizeof from[0]; ++k) EXPECT_EQ(vorn_exact_status(from[k]), to[k]);
}

// A 4 x 4 matrix of doubles whose natural order and partial pivoting give
// different factors, so that the options read show in the result.
vorn_matrix *pivoting_matters() {
    const double a[4][4] = {{1e-3, 2, 0, 1}, {3, 1, 1, 0}, {0, 4, 2, 1}, {1, 0, 5, 2}};
    vorn_matrix *m = vorn_matrix_double_alloc(4, 4);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) vorn_matrix_double_set(m, i, j, a[i][j]);
    return m;
}

// The factor's permutations and its solution of a fixed right-hand side,
// bit for bit.
std::vector<double> factor_picture(const vorn_matrix *m, const vorn_lu_options *o) {
    vorn_lu *lu = nullptr;
    EXPECT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, o, &lu, nullptr), VORN_LU_OK);
    if (!lu) return {};
    int rows[4], cols[4];
    vorn_lu_pivots(lu, rows, cols);
    double b[4] = {1, 2, 3, 4};
    EXPECT_EQ(vorn_lu_solve_densevector(lu, b, &vorn_double_gaussianaugmentation_info), VORN_LU_OK);
    vorn_lu_free(lu);
    std::vector<double> out(b, b + 4);
    for (int k = 0; k < 4; ++k) out.push_back(rows[k]), out.push_back(cols[k]);
    return out;
}

TEST(LuOptionsSize, AnOlderSmallerStructIsReadAsFarAsItGoes) {
    vorn_matrix *m = pivoting_matters();
    // An older release's struct: its fields end before rank_revealing, and
    // whatever lies past them (here values that every check would refuse)
    // is not the library's to read.
    const size_t older = offsetof(vorn_lu_options, rank_revealing);
    vorn_lu_options full;
    vorn_lu_options_default(&full);
    full.ordering = VORN_LU_ORDER_NATURAL;
    full.pivot_rule = VORN_LU_PIVOT_THRESHOLD;
    full.magnitude = vorn_double_magnitude;
    full.threshold = 1.0;
    const std::vector<double> expected = factor_picture(m, &full);
    ASSERT_FALSE(expected.empty());
    vorn_lu_options tail_poisoned = full;
    tail_poisoned.size = older;
    tail_poisoned.rank_revealing = 7;
    tail_poisoned.rank_tolerance = 5.0;
    tail_poisoned.progress = reinterpret_cast<void (*)(void *, int, int)>(1);
    EXPECT_EQ(factor_picture(m, &tail_poisoned), expected);
    // The defaults of a struct that holds nothing past its size.
    vorn_lu_options only_size = tail_poisoned;
    only_size.size = sizeof(size_t);
    EXPECT_EQ(factor_picture(m, &only_size), factor_picture(m, nullptr));
    EXPECT_NE(factor_picture(m, nullptr), expected) << "the options must make a difference";
    // The echelon form reads the options the same way.
    vorn_matrix *e1 = nullptr, *e2 = nullptr;
    ASSERT_EQ(vorn_lu_echelon(m, &vorn_double_gaussian_info, &tail_poisoned, &e1, nullptr), VORN_LU_OK);
    ASSERT_EQ(vorn_lu_echelon(m, &vorn_double_gaussian_info, &full, &e2, nullptr), VORN_LU_OK);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(vorn_matrix_double_get(e1, i, j), vorn_matrix_double_get(e2, i, j));
    vorn_matrix_free(e1);
    vorn_matrix_free(e2);
    vorn_matrix_free(m);
}

TEST(LuOptionsSize, ANewerLargerStructHasItsUnknownTailIgnored) {
    vorn_matrix *m = pivoting_matters();
    struct newer {
        vorn_lu_options known;
        double later_field;
    } n;
    vorn_lu_options_init(&n.known, sizeof n);
    EXPECT_EQ(n.known.size, sizeof n);
    n.later_field = -1.0;
    n.known.ordering = VORN_LU_ORDER_NATURAL;
    vorn_lu_options same;
    vorn_lu_options_default(&same);
    same.ordering = VORN_LU_ORDER_NATURAL;
    EXPECT_EQ(factor_picture(m, &n.known), factor_picture(m, &same));
    EXPECT_EQ(n.later_field, -1.0) << "init wrote past the fields it knows";
    vorn_matrix_free(m);
}

// The fill functions write the bytes they are given and no more.
TEST(LuOptionsSize, FillingWritesTheGivenBytesOnly) {
    const vorn_lu_options o = vorn_test::expect_fills_the_given_bytes_only<vorn_lu_options>(
        vorn_lu_options_default, vorn_lu_options_init, offsetof(vorn_lu_options, pivot_rule));
    EXPECT_EQ(o.ordering, VORN_LU_ORDER_AUTO);
    EXPECT_EQ(o.threshold, 0.001);
}

TEST(LuOptionsSizeDeathTest, InitChecksItsArguments) {
    vorn_test::expect_init_checks<vorn_lu_options>("vorn_lu.cpp", vorn_lu_options_init);
}

}  // namespace
