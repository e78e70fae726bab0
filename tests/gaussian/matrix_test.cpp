// Elimination against a sparse augmentation matrix.
#include "child.hpp"
#include "dense.hpp"
#include "invariants.hpp"
#include "value_types.hpp"
#include "vorn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <tuple>
#include <vector>

using namespace vorn_test;

namespace {

using gdense = dense<uint32_t>;

// Solves small sparse systems in place with a second sparse matrix as the right-hand side, over
// GF(p), over boxed values that own storage and over doubles. A test fills both matrices, runs the
// elimination, then checks that the augmentation's lists agree and compares its values with a
// product, a hand-worked result or a second run. The coefficient matrix is spent by the call:
// after a result of 0 the test still frees it, while after -1 it is already gone. The augmentation
// stays with the test in both cases.
void put(vorn_matrix *m, int r, int c, int64_t x) {
    uint32_t v = gfp::of(x);
    vorn_matrix_set(m, r, c, &v);
}

// A stored zero: an element whose value is zero.
void put_stored_zero(vorn_matrix *m, int r, int c) {
    // Setting a zero through vorn_matrix_set would empty the position, so the element is created
    // first and the bytes of its value are cleared in place. If (r, c) already holds an element,
    // its value is overwritten.
    vorn_element *e;
    vorn_matrix_find_or_create_element(m, r, c, &e);
    std::memset(VORN_M_VALUE(e), 0, sizeof(uint32_t));
}

gdense multiply(const gdense &a, const gdense &b) {
    gdense c(a.n_rows, b.n_cols);
    for (int i = 0; i < a.n_rows; ++i)
        for (int k = 0; k < a.n_cols; ++k)
            for (int j = 0; j < b.n_cols; ++j) c(i, j) = gfp::add(c(i, j), gfp::mul(a(i, k), b(k, j)));
    return c;
}

gdense identity(int n) {
    gdense d(n, n);
    for (int i = 0; i < n; ++i) d(i, i) = 1;
    return d;
}

TEST(SparseAugmentation, EliminatingAgainstTheIdentityGivesTheInverse) {
    gfp t;
    std::mt19937 rng(11);
    for (auto [n, per_row] : {std::tuple{1, 1}, {2, 2}, {5, 2}, {12, 3}, {40, 4}}) {
        SCOPED_TRACE(n);
        vorn_matrix *m = vorn_matrix_alloc(n, n, &t.info);
        for (int i = 0; i < n; ++i) {
            put(m, i, i, 1 + rng() % 1000);
            // per_row counts draws, not elements: a draw may hit a column already filled and
            // replace its value, the diagonal included, and a drawn 0 empties the position. With n
            // = 1 the only column is 0, so the draw always replaces the diagonal.
            for (int k = 0; k < per_row; ++k) put(m, i, static_cast<int>(rng() % n), rng() % 1000);
            if (n > 2 && rng() % 3 == 0) put_stored_zero(m, i, static_cast<int>(rng() % n));
        }
        gdense a = gdense::of(m);
        vorn_matrix *aug = vorn_matrix_alloc(n, n, &t.info);
        vorn_matrix_identity(aug);
        ASSERT_EQ(vorn_gaussian_matrix(m, &t.ginfo, aug, &t.gainfo), 0);
        EXPECT_TRUE(lists_consistent(aug));
        EXPECT_EQ(multiply(a, gdense::of(aug)), identity(n));
        // No stored zero survives in the augmentation.
        for (int i = 0; i < n; ++i)
            for (const vorn_element *e = aug->rows[i]; e; e = e->row_next)
                EXPECT_NE(gfp::get(VORN_M_VALUE(e)), 0u);
        vorn_matrix_free(m);
        vorn_matrix_free(aug);
    }
}

TEST(SparseAugmentation, ValuesThatCancelLeaveNoElement) {
    gfp t;
    struct {
        const char *what;
        bool stored_zero_factor;
        std::vector<std::tuple<int, int, int>> aug;
        gdense expected;
    } cases[] = {
        // Row 1 -= row 0: (1,0) cancels, (1,1) is new fill-in that stays.
        {"cancel beside fill-in", false, {{0, 0, 5}, {0, 1, 3}, {1, 0, 5}}, gdense(2, 2)},
        // Row 1 cancels completely.
        {"whole row cancels", false, {{0, 0, 5}, {1, 0, 5}}, gdense(2, 2)},
        // A stored-zero factor: the fill-in it creates is zero and goes at once.
        {"zero fill-in", true, {{0, 0, 7}}, gdense(2, 2)},
    };
    // Worked by hand from row 1 -= row 0: (5, 0) - (5, 3) gives (0, -3), so only (1, 1) is left in
    // row 1. In the third case the factor is 0, so row 1 gets 0 * 7 = 0 and stays empty.
    cases[0].expected(0, 0) = 5, cases[0].expected(0, 1) = 3, cases[0].expected(1, 1) = gfp::of(-3);
    cases[1].expected(0, 0) = 5;
    cases[2].expected(0, 0) = 7;
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        vorn_matrix *m = vorn_matrix_alloc(2, 2, &t.info);
        put(m, 0, 0, 1);
        put(m, 1, 1, 1);
        if (c.stored_zero_factor)
            put_stored_zero(m, 1, 0);
        else
            put(m, 1, 0, 1);
        vorn_matrix *aug = vorn_matrix_alloc(2, 2, &t.info);
        for (auto [r, col, v] : c.aug) put(aug, r, col, v);
        ASSERT_EQ(vorn_gaussian_matrix(m, &t.ginfo, aug, &t.gainfo), 0);
        EXPECT_TRUE(lists_consistent(aug));
        EXPECT_EQ(gdense::of(aug), c.expected);
        // The dense comparison cannot tell a stored zero from an empty position, so the number of
        // elements is held to the number of nonzero expected values: 3, 1 and 1 in the three
        // cases.
        size_t nonzero = 0;
        for (uint32_t v : c.expected.a) nonzero += v != 0;
        EXPECT_EQ(element_count(aug), nonzero);
        vorn_matrix_free(m);
        vorn_matrix_free(aug);
    }
}

// Column 1 has no pivot: only column 0 holds elements, and row 1 empties
// once column 0 is eliminated.
vorn_matrix *column_zero_only(gfp &t) {
    vorn_matrix *m = vorn_matrix_alloc(2, 2, &t.info);
    put(m, 0, 0, 1);
    put(m, 1, 0, 1);
    return m;
}

TEST(SparseAugmentation, FreeVariableTakesTheResidualOfItsRow) {
    gfp t;
    vorn_matrix *aug = vorn_matrix_alloc(2, 3, &t.info);
    put(aug, 0, 0, 4);
    put(aug, 1, 0, 10);
    put(aug, 0, 2, 6);
    put(aug, 1, 2, 6);  // cancels: this residual is zero
    vorn_matrix *m = column_zero_only(t);
    ASSERT_EQ(vorn_gaussian_matrix_underspecified(m, &t.ginfo, aug, &t.gainfo), 0);
    vorn_matrix_free(m);  // the identity is left to the caller
    EXPECT_TRUE(lists_consistent(aug));
    // Row 0 is (4, 0, 6) and row 1 is (10, 0, 6). Subtracting row 0 leaves (6, 0, 0) in row 1, and
    // the free x1 takes that; row 0 does not change afterwards because m holds nothing in column
    // 1.
    gdense expected(2, 3);
    expected(0, 0) = 4, expected(0, 2) = 6, expected(1, 0) = 6;
    EXPECT_EQ(gdense::of(aug), expected);
    vorn_matrix_free(aug);
}

TEST(SparseAugmentation, FreeVariableOfAnEmptyRowIsZero) {
    gfp t;
    // Row 2 and column 2 hold nothing: x2 is free, its row empty.
    vorn_matrix *m = vorn_matrix_alloc(3, 3, &t.info);
    put(m, 0, 0, 2);
    put(m, 1, 1, 3);
    put(m, 0, 1, 1);
    vorn_matrix *aug = vorn_matrix_alloc(3, 1, &t.info);
    put(aug, 0, 0, 5);
    put(aug, 1, 0, 9);
    ASSERT_EQ(vorn_gaussian_matrix_underspecified(m, &t.ginfo, aug, &t.gainfo), 0);
    // A zero result must leave no element behind. The row list shows that, while the dense
    // comparison would accept a stored zero.
    EXPECT_EQ(aug->rows[2], nullptr);
    // x1 = 9 / 3 = 3, x0 = (5 - 3) / 2 = 1.
    gdense expected(3, 1);
    expected(0, 0) = 1, expected(1, 0) = 3;
    EXPECT_EQ(gdense::of(aug), expected);
    EXPECT_TRUE(lists_consistent(aug));
    vorn_matrix_free(m);
    vorn_matrix_free(aug);
}

TEST(SparseAugmentation, WithoutPivotThePlainFormFailsAndTheAugmentationStaysValid) {
    gfp t;
    vorn_matrix *aug = vorn_matrix_alloc(2, 2, &t.info);
    put(aug, 0, 1, 4);
    put(aug, 1, 0, 10);
    // The call takes the matrix without the test keeping its pointer: a refused solve frees it, so
    // there is nothing to free here but aug.
    EXPECT_EQ(vorn_gaussian_matrix(column_zero_only(t), &t.ginfo, aug, &t.gainfo), -1);
    // Column 0 was completed: row 1 -= row 0.
    EXPECT_TRUE(lists_consistent(aug));
    gdense expected(2, 2);
    expected(0, 1) = 4, expected(1, 0) = 10, expected(1, 1) = gfp::of(-4);
    EXPECT_EQ(gdense::of(aug), expected);
    vorn_matrix_free(aug);
}

TEST(SparseAugmentation, RowsBeyondTheCoefficientMatrixAreUntouched) {
    gfp t;
    vorn_matrix *m = vorn_matrix_alloc(2, 2, &t.info);
    put(m, 0, 1, 1);  // forces an exchange of rows 0 and 1
    put(m, 1, 0, 1);
    // Four rows against two: the plain form accepts an augmentation taller than m, while the
    // underspecified form asks for equal row counts.
    vorn_matrix *aug = vorn_matrix_alloc(4, 2, &t.info);
    for (int i = 0; i < 4; ++i) put(aug, i, i % 2, 10 + i);
    // The first elements of the extra rows are remembered so that the test can also see that they
    // were not replaced by new elements with equal values.
    const vorn_element *row2 = aug->rows[2], *row3 = aug->rows[3];
    ASSERT_EQ(vorn_gaussian_matrix(m, &t.ginfo, aug, &t.gainfo), 0);
    EXPECT_TRUE(lists_consistent(aug));
    gdense expected(4, 2);
    expected(0, 1) = 11, expected(1, 0) = 10, expected(2, 0) = 12, expected(3, 1) = 13;
    EXPECT_EQ(gdense::of(aug), expected);
    EXPECT_EQ(aug->rows[2], row2);
    EXPECT_EQ(aug->rows[3], row3);
    vorn_matrix_free(m);
    vorn_matrix_free(aug);
}

TEST(SparseAugmentation, OwnedValuesAreReleasedExactlyOnce) {
    boxed_type t;
    {
        // Unit lower-triangular with -1 and 1 below: integer inverse.
        const int n = 6;
        vorn_matrix *m = vorn_matrix_alloc(n, n, &t.info);
        auto put_boxed = [&](vorn_matrix *x, int r, int c, int64_t v) {
            void *box;
            // The box is not released here: once stored it belongs to the matrix, and the count of
            // live values at the end would show one left over.
            t.put_new(&box, v);
            vorn_matrix_set(x, r, c, &box);
        };
        for (int i = 0; i < n; ++i) {
            put_boxed(m, i, i, 1);
            // Row 1 gets -1 in column 0, row 2 gets 1 in column 1, and row 3 gets -1 in column 2
            // and 1 in column 0. With ones on the diagonal the determinant is 1, which keeps the
            // inverse in integers.
            if (i > 0) put_boxed(m, i, i - 1, i % 2 ? -1 : 1);
            if (i > 2) put_boxed(m, i, i - 3, 1);
        }
        vorn_matrix *aug = vorn_matrix_alloc(n, n, &t.info);
        vorn_matrix_identity(aug);
        ASSERT_EQ(vorn_gaussian_matrix(m, &t.ginfo, aug, &t.gainfo), 0);
        EXPECT_TRUE(lists_consistent(aug));
        vorn_matrix_free(m);
        vorn_matrix_free(aug);
    }
    EXPECT_EQ(t.live, 0);
}

TEST(SparseAugmentation, InlinedDoublesMatchTheCallersRecordsBitForBit) {
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    // Equal contents at another address: this is the one thing that differs between the two
    // passes.
    const vorn_gaussianaugmentation_info generic = vorn_double_gaussianaugmentation_info;
    for (int n : {3, 10, 40}) {
        vorn_matrix *results[2];
        for (int pass = 0; pass < 2; ++pass) {
            // Restarted from n in each pass, so that both passes draw the same matrices.
            std::mt19937 fill(static_cast<unsigned>(n));
            vorn_matrix *m = vorn_matrix_double_alloc(n, n);
            vorn_matrix *aug = vorn_matrix_double_alloc(n, 3);
            for (int i = 0; i < n; ++i) {
                vorn_matrix_double_set(m, i, i, 4.0 + value(fill));
                for (int k = 0; k < 3; ++k)
                    vorn_matrix_double_set(m, i, static_cast<int>(fill() % n), value(fill));
                vorn_matrix_double_set(aug, i, static_cast<int>(fill() % 3), value(fill));
            }
            const vorn_gaussianaugmentation_info *gainfo =
                pass == 0 ? &vorn_double_gaussianaugmentation_info : &generic;
            ASSERT_EQ(vorn_gaussian_matrix(m, &vorn_double_gaussian_info, aug, gainfo), 0);
            vorn_matrix_free(m);
            results[pass] = aug;
        }
        // Read as 64-bit integers, the doubles are compared by their bits: 0.0 and -0.0 count as
        // different, and a NaN equals the same NaN.
        auto a = dense<uint64_t>::of(results[0]), b = dense<uint64_t>::of(results[1]);
        EXPECT_EQ(a, b) << n;
        vorn_matrix_free(results[0]);
        vorn_matrix_free(results[1]);
    }
}

struct SparseAugmentationDeathTest : testing::Test {
    gfp t;
    gfp other;
    vorn_matrix *m = nullptr, *aug = nullptr;
    void SetUp() override {
        m = vorn_matrix_alloc(3, 3, &t.info);
        aug = vorn_matrix_alloc(3, 2, &t.info);
    }
    void TearDown() override {
        vorn_matrix_free(m);
        vorn_matrix_free(aug);
    }
};

TEST_F(SparseAugmentationDeathTest, ChecksDescriptorsThenRowCounts) {
    vorn_value_info twin = t.info;  // equal contents, another type
    // Each record differs from t.gainfo in one pointer. The checks compare descriptor addresses,
    // so twin is refused although its contents equal t.info.
    vorn_gaussianaugmentation_info wrong_matrix = t.gainfo, wrong_aug = t.gainfo;
    wrong_matrix.vinfo_matrix = &twin;
    wrong_aug.vinfo_augmentation = &twin;
    vorn_matrix *short_aug = vorn_matrix_alloc(2, 2, &t.info);
    vorn_matrix *tall_aug = vorn_matrix_alloc(4, 2, &t.info);
    for (auto solve : {vorn_gaussian_matrix, vorn_gaussian_matrix_underspecified}) {
        EXPECT_CONTRACT_FAILURE("vorn_gaussian_matrix.cpp", "m->vinfo == gainfo->vinfo_matrix",
                                solve(m, &t.ginfo, aug, &wrong_matrix));
        EXPECT_CONTRACT_FAILURE("vorn_gaussian_matrix.cpp", "augmentation->vinfo == gainfo->vinfo_augmentation",
                                solve(m, &t.ginfo, aug, &wrong_aug));
    }
    EXPECT_CONTRACT_FAILURE("vorn_gaussian_matrix.cpp", "m->n_rows == augmentation->n_rows",
                            vorn_gaussian_matrix_underspecified(m, &t.ginfo, short_aug, &t.gainfo));
    EXPECT_CONTRACT_FAILURE("vorn_gaussian_matrix.cpp", "m->n_rows == augmentation->n_rows",
                            vorn_gaussian_matrix_underspecified(m, &t.ginfo, tall_aug, &t.gainfo));
    EXPECT_CONTRACT_FAILURE("vorn_gaussian_matrix.cpp", "augmentation->n_rows >= m->n_rows",
                            vorn_gaussian_matrix(m, &t.ginfo, short_aug, &t.gainfo));
    // The engine's own checks follow.
    vorn_gaussian_info wrong_engine = t.ginfo;
    // Only the engine's record is wrong here: gainfo and the row counts pass the front-end's
    // checks, so the report comes from vorn_gaussian.cpp.
    wrong_engine.vinfo = &twin;
    EXPECT_CONTRACT_FAILURE("vorn_gaussian.cpp", "m->vinfo == ginfo->vinfo",
                            vorn_gaussian_matrix(m, &wrong_engine, aug, &t.gainfo));
    vorn_matrix_free(short_aug);
    vorn_matrix_free(tall_aug);
}

}  // namespace
