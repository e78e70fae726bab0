// The everyday operations against a dense model: the element count, both
// transposes, sums, scaling, matrix-vector products and compressed arrays,
// over GF(p) (exact, so every position must agree), over a boxed type
// (every value made is destroyed once, and the caller's values are never
// taken), and over doubles, where the inlined records must give the bits
// of a byte copy of them run through their function pointers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "child.hpp"
#include "dense.hpp"
#include "invariants.hpp"
#include "value_types.hpp"
#include "vorn.h"

using namespace vorn_test;

namespace {

using gdense = dense<uint32_t>;

// A random n_rows x n_cols matrix over GF(p) with about `fill` of its
// positions stored, values in 1 .. 9 or large.
vorn_matrix *random_gfp(gfp &f, int n_rows, int n_cols, double fill, uint32_t seed) {
    // The generator depends on the seed alone, so a failing case can be repeated. A draw is made
    // at every position, and as it lies in [0, 1) a fill of 1.0 stores every position and 0.0
    // none.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    vorn_matrix *m = vorn_matrix_alloc(n_rows, n_cols, &f.info);
    for (int i = 0; i < n_rows; ++i)
        for (int j = 0; j < n_cols; ++j)
            if (u(rng) < fill) {
                // About three values in four are small, 1 to 9, and the rest are 32-bit draws
                // reduced by gfp::of. Such a reduction may give 0, which the next line leaves out.
                uint32_t v = rng() % 4 ? 1 + rng() % 9 : gfp::of(static_cast<int64_t>(rng()));
                if (v) vorn_matrix_set(m, i, j, &v);
            }
    return m;
}

// The double counterpart of random_gfp, with the same treatment of seed and fill. Dividing by 3
// keeps the values between -2/3 and 2/3 and mostly gives them long binary fractions, so rounding
// differences can show.
vorn_matrix *random_double(int n_rows, int n_cols, double fill, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0), v(-2.0, 2.0);
    vorn_matrix *m = vorn_matrix_double_alloc(n_rows, n_cols);
    for (int i = 0; i < n_rows; ++i)
        for (int j = 0; j < n_cols; ++j)
            if (u(rng) < fill) vorn_matrix_double_set(m, i, j, v(rng) / 3.0);
    return m;
}

// Works on the dense model alone, element by element, so the expected transpose does not depend on
// the linked lists under test.
gdense transposed(const gdense &a) {
    gdense t(a.n_cols, a.n_rows);
    for (int i = 0; i < a.n_rows; ++i)
        for (int j = 0; j < a.n_cols; ++j) t(j, i) = a(i, j);
    return t;
}

// One test case: the dimensions and the share of positions that random_gfp and random_double fill.
struct shape {
    int rows, cols;
    double fill;
};
// Covers no rows and no columns together and separately, a full 1 x 1, tall, wide and square
// shapes, a 6 x 6 with nothing stored and a 5 x 8 with everything stored. Loops over this table
// must therefore cope with empty vectors.
const shape shapes[] = {{0, 0, 0.5}, {0, 5, 0.5}, {4, 0, 0.5}, {1, 1, 1.0}, {7, 3, 0.4},
                        {3, 9, 0.3}, {12, 12, 0.2}, {20, 31, 0.1}, {6, 6, 0.0}, {5, 8, 1.0}};

// A byte copy of a record: the same contents at another address, so that
// the call runs the function pointers rather than the inlined doubles.
template <class R>
R copy_of(const R &r) {
    // Copying bytes into a fresh object requires R to be trivially copyable, so only plain records
    // may be passed.
    R c;
    std::memcpy(&c, &r, sizeof r);
    return c;
}

// The empty case is decided before memcmp, because data() of an empty vector may be null and
// memcmp must not be given a null pointer even for zero bytes.
bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// For matrices of doubles only, since it compares sizeof(double) bytes per value. It walks the row
// lists alone; the column lists are left to lists_consistent.
bool same_bits(const vorn_matrix *a, const vorn_matrix *b) {
    if (a->n_rows != b->n_rows || a->n_cols != b->n_cols) return false;
    for (int i = 0; i < a->n_rows; ++i) {
        const vorn_element *p = a->rows[i], *q = b->rows[i];
        // Both row lists advance in step, so the same elements in a different order also count as
        // unequal.
        for (; p && q; p = p->row_next, q = q->row_next)
            if (p->col != q->col || std::memcmp(VORN_M_VALUE(p), VORN_M_VALUE(q), sizeof(double)) != 0) return false;
        // If one list is a prefix of the other the loop ends with one pointer still set, and the
        // rows differ in length.
        if (p || q) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Count, iteration, transpose
// ---------------------------------------------------------------------------

TEST(MatrixOps, CountAndIterationHelpersSeeEveryElementOnce) {
    gfp f;
    vorn_matrix *m = random_gfp(f, 9, 7, 0.4, 1);
    size_t by_rows = 0, by_cols = 0;
    uint64_t sum_rows = 0, sum_cols = 0;
    for (int i = 0; i < m->n_rows; ++i) VORN_FOR_ROW(e, m, i) {
            ++by_rows;
            // Weighting by position catches a traversal that returns the right number of elements
            // but the wrong ones: a 5 at (2, 4) adds 5 * 3 * 7 = 105. The offsets 1 and 3 keep row
            // 0 and column 0 from contributing nothing.
            sum_rows += gfp::get(VORN_M_VALUE(e)) * (e->row + 1) * (e->col + 3);
        }
    for (int j = 0; j < m->n_cols; ++j) VORN_FOR_COL(e, m, j) {
            ++by_cols;
            sum_cols += gfp::get(VORN_M_VALUE(e)) * (e->row + 1) * (e->col + 3);
        }
    EXPECT_EQ(vorn_matrix_nnz(m), element_count(m));
    EXPECT_EQ(by_rows, element_count(m));
    EXPECT_EQ(by_cols, by_rows);
    // The two loops meet the elements in different orders, which a sum does not notice; it differs
    // if either loop misses, repeats or mislabels an element.
    EXPECT_EQ(sum_cols, sum_rows);
    vorn_matrix_free(m);
}

TEST(MatrixOps, TransposeMatchesTheModelBothWays) {
    gfp f;
    uint32_t seed = 10;
    for (const shape &s : shapes) {
        SCOPED_TRACE(testing::Message() << s.rows << " x " << s.cols);
        vorn_matrix *m = random_gfp(f, s.rows, s.cols, s.fill, ++seed);
        // Taken before any transpose, so that it can serve as the reference for the copy, for the
        // unchanged source and for both in-place calls.
        const gdense model = gdense::of(m);
        vorn_matrix *t = nullptr;
        ASSERT_EQ(vorn_matrix_transpose(m, &t), VORN_MATRIX_OK);
        EXPECT_EQ(gdense::of(t), transposed(model));
        EXPECT_TRUE(lists_consistent(t));
        // The transpose refers to the same value descriptor, compared by address and not by
        // content.
        EXPECT_EQ(t->vinfo, m->vinfo);
        EXPECT_EQ(gdense::of(m), model);  // only read
        // The address of the row array is remembered because the in-place transpose must exchange
        // the two head arrays and not build new ones: afterwards cols is the very array that rows
        // was.
        vorn_element *const *old_rows = m->rows;
        vorn_matrix_transpose_in_place(m);
        EXPECT_EQ(m->cols, old_rows);
        EXPECT_EQ(gdense::of(m), transposed(model));
        EXPECT_TRUE(lists_consistent(m));
        // A second in-place transpose has to undo the first, which also covers matrices that are
        // not square, where the dimensions change twice.
        vorn_matrix_transpose_in_place(m);
        EXPECT_EQ(gdense::of(m), model);
        EXPECT_TRUE(lists_consistent(m));
        vorn_matrix_free(t);
        vorn_matrix_free(m);
    }
}

TEST(MatrixOps, TransposeDuplicatesOwningValuesAndInPlaceKeepsThem) {
    boxed_type b;
    vorn_matrix *m = vorn_matrix_alloc(3, 4, &b.info);
    // The six positions are (0,0), (1,3), (2,2), (0,1), (1,0) and (2,3), all different, so no
    // value replaces another. Each nonzero box passes to the matrix when it is set, which is why
    // the test does not destroy v.
    for (int k = 0; k < 6; ++k) {
        void *v;
        b.put_new(&v, k + 1);
        vorn_matrix_set(m, k % 3, (k * 3) % 4, &v);
    }
    // Six elements and the matrix's own zero make 7 live boxes; with the transpose beside it there
    // must be 14.
    const long live = b.live;
    vorn_matrix *t = nullptr;
    ASSERT_EQ(vorn_matrix_transpose(m, &t), VORN_MATRIX_OK);
    EXPECT_EQ(b.live, 2 * live);  // every element duplicated, and a zero of its own
    for (int i = 0; i < 3; ++i)
        VORN_FOR_ROW(e, m, i) {
            vorn_element *f;
            // The element at (i, col) of m is looked up at (col, i) in t.
            ASSERT_EQ(vorn_matrix_find_or_create_element(t, static_cast<int>(e->col), i, &f), 1);
            EXPECT_EQ(boxed_type::get(VORN_M_VALUE(f)), boxed_type::get(VORN_M_VALUE(e)));
            // The values are equal but the boxes are not the same, so freeing t cannot destroy
            // what m still holds.
            EXPECT_NE(*static_cast<void **>(VORN_M_VALUE(f)), *static_cast<void **>(VORN_M_VALUE(e)));
        }
    vorn_matrix_free(t);
    vorn_matrix_transpose_in_place(m);
    // With t gone the count is back to that of m alone: the in-place transpose makes and destroys
    // no value.
    EXPECT_EQ(b.live, live);
    EXPECT_TRUE(lists_consistent(m));
    vorn_matrix_free(m);
    EXPECT_EQ(b.live, 0);
}

// ---------------------------------------------------------------------------
// Sums and scaling
// ---------------------------------------------------------------------------

vorn_sum_info sum_of(gfp &f) { return {&f.info, &f.info, &f.info, f.minfo.multiply, f.minfo.multiply, f.minfo.add, nullptr}; }

TEST(MatrixOps, SumMatchesTheModelWithCancellation) {
    gfp f;
    vorn_sum_info s = sum_of(f);
    uint32_t seed = 40;
    // A plain sum, a general combination, each operand multiplied by zero in turn, and a
    // difference. The zero scalars produce zero products that must not be stored.
    const uint32_t scalars[][2] = {{1, 1}, {3, gfp::of(-5)}, {0, 2}, {2, 0}, {1, gfp::of(-1)}};
    for (const shape &sh : shapes)
        for (const auto &ab : scalars) {
            vorn_matrix *a = random_gfp(f, sh.rows, sh.cols, sh.fill, ++seed);
            vorn_matrix *b = random_gfp(f, sh.rows, sh.cols, sh.fill, ++seed);
            vorn_matrix_copy(b, a);  // positions in common that may cancel
            vorn_matrix *c = nullptr;
            ASSERT_EQ(vorn_matrix_add(&ab[0], a, &ab[1], b, &s, &c), VORN_MATRIX_OK);
            // The models are read after vorn_matrix_copy has run, so they describe the operands
            // that were really added.
            const gdense da = gdense::of(a), db = gdense::of(b);
            gdense expect(sh.rows, sh.cols);
            for (int i = 0; i < sh.rows; ++i)
                for (int j = 0; j < sh.cols; ++j)
                    expect(i, j) = gfp::add(gfp::mul(ab[0], da(i, j)), gfp::mul(ab[1], db(i, j)));
            EXPECT_EQ(gdense::of(c), expect);
            EXPECT_TRUE(lists_consistent(c));
            // Counts the nonzero positions of the expected matrix. A cancelled position that
            // stayed in the lists as a zero would pass the comparison of values and fail here.
            EXPECT_EQ(vorn_matrix_nnz(c), [&] {
                size_t n = 0;
                for (uint32_t x : expect.a) n += x != 0;
                return n;
            }()) << "no stored zero";
            // The same sum through a and b exchanged.
            vorn_matrix *d = nullptr;
            // The scalars change places with their matrices. Addition in GF(p) commutes, so the
            // expected matrix is the same, while each operand now takes the other's role in the
            // merge.
            ASSERT_EQ(vorn_matrix_add(&ab[1], b, &ab[0], a, &s, &d), VORN_MATRIX_OK);
            EXPECT_EQ(gdense::of(d), expect);
            for (vorn_matrix *m : {a, b, c, d}) vorn_matrix_free(m);
        }
}

// A sum of two types: counts (int64) times GF(p) residues into GF(p).
TEST(MatrixOps, SumOfTwoValueTypes) {
    gfp f;
    counting_type counts(false, false);
    // The first two descriptors belong to a and b, the third to the result. The scalars are
    // residues, so the first multiply reduces its int64 operand before it multiplies; b, already
    // GF(p), uses the usual one.
    vorn_sum_info s{&counts.info, &f.info, &f.info,
                    [](void *, const void *alpha, const void *a, void *out) {
                        gfp::put(out, gfp::mul(gfp::get(alpha), gfp::of(*static_cast<const int64_t *>(a))));
                    },
                    f.minfo.multiply, f.minfo.add, nullptr};
    vorn_matrix *a = vorn_matrix_alloc(2, 3, &counts.info), *b = vorn_matrix_alloc(2, 3, &f.info);
    int64_t x = -4, y = 7;
    vorn_matrix_set(a, 0, 1, &x);
    vorn_matrix_set(a, 1, 2, &y);
    uint32_t u = 2;
    vorn_matrix_set(b, 0, 1, &u);
    vorn_matrix_set(b, 1, 0, &u);
    const uint32_t alpha = 3, beta = 6;
    vorn_matrix *c = nullptr;
    ASSERT_EQ(vorn_matrix_add(&alpha, a, &beta, b, &s, &c), VORN_MATRIX_OK);
    // The result takes the output descriptor of the sum record, not that of a.
    EXPECT_EQ(c->vinfo, &f.info);
    gdense expect(2, 3);  // (0, 1): 3 * -4 + 6 * 2 cancels
    // These two positions are stored in one operand only: 6 * 2 = 12 from b and 3 * 7 = 21 from a.
    // Together with the cancelled position this leaves two elements.
    expect(1, 0) = 12;
    expect(1, 2) = 21;
    EXPECT_EQ(gdense::of(c), expect);
    EXPECT_EQ(vorn_matrix_nnz(c), 2u);
    for (vorn_matrix *m : {a, b, c}) vorn_matrix_free(m);
}

TEST(MatrixOps, SumOverOwningValuesDestroysEveryProduct) {
    boxed_type t;
    vorn_sum_info s{&t.info, &t.info, &t.info, t.minfo.multiply, t.minfo.multiply, t.minfo.add, &t};
    vorn_matrix *a = vorn_matrix_alloc(3, 3, &t.info), *b = vorn_matrix_alloc(3, 3, &t.info);
    for (int k = 0; k < 9; ++k) {
        void *v, *w;
        // v runs through -1, 0, 1, 2 and w is its negative. a gets the seven nonzero v, while b,
        // set only for odd k, gets -2 at k = 3 and k = 7, exactly where a holds 2.
        t.put_new(&v, k % 4 - 1);
        t.put_new(&w, 1 - k % 4);
        vorn_matrix_set(a, k / 3, k % 3, &v);
        if (k % 2) vorn_matrix_set(b, k / 3, k % 3, &w);
        // Setting a zero stores nothing and leaves the box with the caller, so it has to be
        // destroyed here. The next line does the same for w, and also when k is even and w was
        // never offered to b.
        if (t.info.is_zero(nullptr, &v)) t.info.destroy(&t, &v);
        if (!(k % 2) || t.info.is_zero(nullptr, &w)) t.info.destroy(&t, &w);
    }
    const long before = t.live;
    void *alpha, *beta;
    t.put_new(&alpha, 2);
    t.put_new(&beta, 2);
    vorn_matrix *c = nullptr;
    ASSERT_EQ(vorn_matrix_add(&alpha, a, &beta, b, &s, &c), VORN_MATRIX_OK);
    // Beyond the operands there are alpha and beta, the zero of c and its elements. The two common
    // positions cancel, as 2 * 2 + 2 * -2 = 0, so c has 5 elements and the count is before + 8; an
    // undestroyed product would raise it.
    EXPECT_EQ(t.live, before + 2 + 1 + static_cast<long>(vorn_matrix_nnz(c)));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            void *x, *y, *z;
            // The boxes returned by vorn_matrix_get still belong to the matrices, so they are not
            // destroyed here. A position without an element yields a box holding zero, which the
            // formula below relies on.
            vorn_matrix_get(a, i, j, &x);
            vorn_matrix_get(b, i, j, &y);
            vorn_matrix_get(c, i, j, &z);
            EXPECT_EQ(boxed_type::get(&z), 2 * boxed_type::get(&x) + 2 * boxed_type::get(&y));
        }
    vorn_matrix_free(c);
    t.info.destroy(&t, &alpha);
    t.info.destroy(&t, &beta);
    EXPECT_EQ(t.live, before);
    vorn_matrix_free(a);
    vorn_matrix_free(b);
    EXPECT_EQ(t.live, 0);
}

TEST(MatrixOps, ScalingMatchesTheModelAndEmptiesZeroProducts) {
    gfp f;
    uint32_t seed = 90;
    for (const shape &sh : shapes) {
        SCOPED_TRACE(testing::Message() << sh.rows << " x " << sh.cols);
        std::vector<uint32_t> dr(static_cast<size_t>(sh.rows)), dc(static_cast<size_t>(sh.cols));
        // The row factors begin 0, 3, 4, 0, so every third row is emptied. The column factors
        // begin -1, 0, -3, -4, with a zero at each j that leaves 1 when divided by 4.
        for (size_t i = 0; i < dr.size(); ++i) dr[i] = i % 3 ? static_cast<uint32_t>(i + 2) : 0;
        for (size_t j = 0; j < dc.size(); ++j) dc[j] = j % 4 == 1 ? 0 : gfp::of(-static_cast<int64_t>(j) - 1);
        vorn_matrix *m = random_gfp(f, sh.rows, sh.cols, sh.fill, ++seed);
        // The model is not constant: it follows the three scalings step by step, so each one is
        // checked on the result of the one before.
        gdense model = gdense::of(m);
        const uint32_t alpha = 5, zero = 0;
        ASSERT_EQ(vorn_matrix_scale(m, &alpha, &f.minfo), VORN_MATRIX_OK);
        for (uint32_t &x : model.a) x = gfp::mul(alpha, x);
        EXPECT_EQ(gdense::of(m), model);
        ASSERT_EQ(vorn_matrix_scale_rows(m, dr.data(), &f.minfo), VORN_MATRIX_OK);
        for (int i = 0; i < sh.rows; ++i)
            for (int j = 0; j < sh.cols; ++j) model(i, j) = gfp::mul(dr[static_cast<size_t>(i)], model(i, j));
        EXPECT_EQ(gdense::of(m), model);
        EXPECT_TRUE(lists_consistent(m));
        ASSERT_EQ(vorn_matrix_scale_cols(m, dc.data(), &f.minfo), VORN_MATRIX_OK);
        for (int i = 0; i < sh.rows; ++i)
            for (int j = 0; j < sh.cols; ++j) model(i, j) = gfp::mul(model(i, j), dc[static_cast<size_t>(j)]);
        EXPECT_EQ(gdense::of(m), model);
        EXPECT_TRUE(lists_consistent(m));
        // Zero factors must remove elements and not store zeros, so the count is compared with the
        // nonzeros of the model.
        size_t stored = 0;
        for (uint32_t x : model.a) stored += x != 0;
        EXPECT_EQ(vorn_matrix_nnz(m), stored);
        // A zero scalar turns every product into zero, and the lists have to end up empty but
        // whole.
        ASSERT_EQ(vorn_matrix_scale(m, &zero, &f.minfo), VORN_MATRIX_OK);
        EXPECT_EQ(vorn_matrix_nnz(m), 0u);
        EXPECT_TRUE(lists_consistent(m));
        vorn_matrix_free(m);
    }
}

// Multiplication need not commute: the column scale is a_ij d_j, the row
// scale d_i a_ij, seen through a record that tells the operands apart.
TEST(MatrixOps, ScalingKeepsTheOperandOrder) {
    gfp f;
    vorn_multiply_info ordered = f.minfo;
    // Computes 10 a + b, so exchanged operands give another number: the row factor 3 and the
    // element 1 give 31, the other way round 13.
    ordered.multiply = [](void *, const void *a, const void *b, void *out) {
        gfp::put(out, gfp::add(gfp::mul(gfp::get(a), 10), gfp::get(b)));
    };
    vorn_matrix *m = vorn_matrix_alloc(2, 2, &f.info);
    uint32_t v = 1;
    // The only element lies off the diagonal, so its row factor is d[0] = 3 and its column factor
    // d[1] = 4. Using the wrong index would show as well as using the wrong operand order.
    vorn_matrix_set(m, 0, 1, &v);
    const uint32_t d[2] = {3, 4};
    ASSERT_EQ(vorn_matrix_scale_rows(m, d, &ordered), VORN_MATRIX_OK);  // 3 * 10 + 1
    EXPECT_EQ(gdense::of(m)(0, 1), 31u);
    ASSERT_EQ(vorn_matrix_scale_cols(m, d, &ordered), VORN_MATRIX_OK);  // 31 * 10 + 4
    EXPECT_EQ(gdense::of(m)(0, 1), 314u);
    ASSERT_EQ(vorn_matrix_scale(m, &d[0], &ordered), VORN_MATRIX_OK);  // 3 * 10 + 314
    EXPECT_EQ(gdense::of(m)(0, 1), 344u);
    vorn_matrix_free(m);
}

TEST(MatrixOps, ScalingOwningValuesLeavesNothing) {
    boxed_type t;
    vorn_matrix *m = vorn_matrix_alloc(3, 3, &t.info);
    for (int k = 0; k < 9; ++k) {
        void *v;
        t.put_new(&v, k + 1);
        vorn_matrix_set(m, k / 3, k % 3, &v);
    }
    void *d[3];
    // The factors are 2, 0, 2 and serve both as row and as column factors. They stay the caller's
    // and are destroyed at the end of the test.
    for (int k = 0; k < 3; ++k) t.put_new(&d[k], k == 1 ? 0 : 2);
    const long before = t.live;
    ASSERT_EQ(vorn_matrix_scale_rows(m, d, &t.minfo), VORN_MATRIX_OK);
    EXPECT_EQ(vorn_matrix_nnz(m), 6u);
    // Row 1 is multiplied by zero and loses its three boxes. In the other two rows each new
    // product replaces an old value, so the count does not change there.
    EXPECT_EQ(t.live, before - 3);
    ASSERT_EQ(vorn_matrix_scale_cols(m, d, &t.minfo), VORN_MATRIX_OK);
    // Column 1 still had elements in rows 0 and 2; dropping them leaves the four corners.
    EXPECT_EQ(vorn_matrix_nnz(m), 4u);
    EXPECT_TRUE(lists_consistent(m));
    void *x;
    vorn_matrix_get(m, 2, 2, &x);
    EXPECT_EQ(boxed_type::get(&x), 9 * 2 * 2);
    for (void *&v : d) t.info.destroy(&t, &v);
    vorn_matrix_free(m);
    EXPECT_EQ(t.live, 0);
}

TEST(MatrixOps, DoubleSumsAndScalingMatchTheirRecordsBitForBit) {
    // The copies have the same contents at another address, so c1 and c2 below come from the
    // inlined and the indirect route.
    const vorn_sum_info sum_copy = copy_of(vorn_double_sum_info);
    const vorn_multiply_info mul_copy = copy_of(vorn_double_multiply_info);
    uint32_t seed = 200;
    for (const shape &sh : shapes) {
        vorn_matrix *a = random_double(sh.rows, sh.cols, sh.fill, ++seed);
        vorn_matrix *b = random_double(sh.rows, sh.cols, sh.fill, ++seed);
        // Neither scalar is exact in binary, so almost every product is rounded and a different
        // sequence of operations can change the last bits.
        const double alpha = 0.1, beta = -3.7;
        vorn_matrix *c1 = nullptr, *c2 = nullptr;
        ASSERT_EQ(vorn_matrix_add(&alpha, a, &beta, b, &vorn_double_sum_info, &c1), VORN_MATRIX_OK);
        ASSERT_EQ(vorn_matrix_add(&alpha, a, &beta, b, &sum_copy, &c2), VORN_MATRIX_OK);
        EXPECT_TRUE(same_bits(c1, c2));
        for (int i = 0; i < sh.rows; ++i)
            for (int j = 0; j < sh.cols; ++j) {
                const double x = vorn_matrix_double_get(a, i, j), y = vorn_matrix_double_get(b, i, j);
                // Where only one operand has an element the result is its product alone, with no
                // addition. Where neither has one this gives -3.7 * 0 = -0.0, which compares equal
                // to the 0.0 of an empty position.
                const double expect = x && y ? alpha * x + beta * y : x ? alpha * x : beta * y;
                EXPECT_EQ(vorn_matrix_double_get(c1, i, j), expect);
            }
        std::vector<double> dr(static_cast<size_t>(sh.rows), 1.5), dc(static_cast<size_t>(sh.cols), -0.3);
        // Row 0 is scaled by zero so that both routes also have to remove elements. Shapes without
        // rows have no dr[0], hence the test.
        if (!dr.empty()) dr[0] = 0.0;
        for (vorn_matrix *m : {c1, c2}) {
            // c1 continues on the library's record and c2 on the copy, so differences from the sum
            // and from the scalings both reach the final comparison.
            const vorn_multiply_info *mi = m == c1 ? &vorn_double_multiply_info : &mul_copy;
            ASSERT_EQ(vorn_matrix_scale(m, &beta, mi), VORN_MATRIX_OK);
            ASSERT_EQ(vorn_matrix_scale_rows(m, dr.data(), mi), VORN_MATRIX_OK);
            ASSERT_EQ(vorn_matrix_scale_cols(m, dc.data(), mi), VORN_MATRIX_OK);
            EXPECT_TRUE(lists_consistent(m));
        }
        EXPECT_TRUE(same_bits(c1, c2));
        for (vorn_matrix *m : {a, b, c1, c2}) vorn_matrix_free(m);
    }
}

// ---------------------------------------------------------------------------
// Matrix-vector products
// ---------------------------------------------------------------------------

vorn_matvec_info matvec_of(gfp &f) {
    return {&f.info, &f.info, &f.info, f.minfo.multiply, f.minfo.multiply, f.minfo.add, nullptr};
}

// alpha op(A) x + beta y on the model, column by column.
std::vector<uint32_t> model_product(const gdense &a, bool trans, uint32_t alpha, const std::vector<uint32_t> &x,
                                    size_t ldx, uint32_t beta, std::vector<uint32_t> y, size_t ldy, int cols) {
    // n is the length of a column of y and k that of a column of x. For a 7 x 3 matrix they are 7
    // and 3, and 3 and 7 when it is transposed.
    const int n = trans ? a.n_cols : a.n_rows, k = trans ? a.n_rows : a.n_cols;
    for (int c = 0; c < cols; ++c)
        for (int i = 0; i < n; ++i) {
            uint32_t s = 0;
            for (int t = 0; t < k; ++t)
                s = gfp::add(s, gfp::mul(trans ? a(t, i) : a(i, t), x[static_cast<size_t>(c) * ldx + t]));
            // Column c begins at c * ldy. As y is passed by value and returned whole, elements
            // between the columns keep their old contents and can be compared too.
            uint32_t &yi = y[static_cast<size_t>(c) * ldy + i];
            yi = gfp::add(gfp::mul(alpha, s), gfp::mul(beta, yi));
        }
    return y;
}

TEST(MatrixOps, ProductsMatchTheModel) {
    gfp f;
    const vorn_matvec_info info = matvec_of(f);
    uint32_t seed = 300;
    // The pairs cover replacing y, adding to it, a general combination, scaling y without using
    // the product, and clearing it.
    const uint32_t scalars[][2] = {{1, 0}, {1, 1}, {7, gfp::of(-2)}, {0, 3}, {0, 0}};
    for (const shape &sh : shapes)
        for (int trans = 0; trans < 2; ++trans)
            for (const auto &ab : scalars) {
                SCOPED_TRACE(testing::Message() << sh.rows << " x " << sh.cols << " trans " << trans);
                vorn_matrix *a = random_gfp(f, sh.rows, sh.cols, sh.fill, ++seed);
                const gdense da = gdense::of(a);
                const size_t xn = static_cast<size_t>(trans ? sh.rows : sh.cols);
                const size_t yn = static_cast<size_t>(trans ? sh.cols : sh.rows);
                const int cols = 3;
                // Both strides exceed the column length, by 2 for x and 1 for y. For a 7 x 3
                // matrix not transposed ldy is 8, so y[7] is a gap and column 1 starts at y[8].
                const size_t ldx = xn + 2, ldy = yn + 1;
                std::mt19937 rng(seed);
                // The extra element lies past the last column, where a write would show in the
                // comparison of y. It also keeps the vectors from being empty when a dimension is
                // 0.
                std::vector<uint32_t> x(ldx * cols + 1), y(ldy * cols + 1);
                for (uint32_t &v : x) v = rng() % 11;
                for (uint32_t &v : y) v = rng() % 13;
                // The vector form on column 0, then the block on all three.
                std::vector<uint32_t> yv(y.begin(), y.begin() + static_cast<long>(yn));
                // The expected values are worked out before the call because the product
                // overwrites yv. With a single column neither stride matters.
                const std::vector<uint32_t> expect_v =
                    model_product(da, trans, ab[0], x, ldx, ab[1], yv, yn, 1);
                ASSERT_EQ(vorn_matrix_multiply_densevector(trans, &ab[0], a, x.data(), &ab[1], yv.data(), &info),
                          VORN_MATRIX_OK);
                EXPECT_EQ(yv, expect_v);
                // The block starts again from the original y: the vector form worked on the copy
                // yv.
                const std::vector<uint32_t> expect = model_product(da, trans, ab[0], x, ldx, ab[1], y, ldy, cols);
                ASSERT_EQ(vorn_matrix_multiply_denseblock(trans, &ab[0], a, cols, x.data(), ldx, &ab[1], y.data(),
                                                          ldy, &info),
                          VORN_MATRIX_OK);
                EXPECT_EQ(y, expect);  // the gaps between columns and past the last untouched too
                vorn_matrix_free(a);
            }
}

TEST(MatrixOps, DoubleProductsMatchTheirRecordBitForBit) {
    const vorn_matvec_info copy = copy_of(vorn_double_matvec_info);
    uint32_t seed = 400;
    const double nan = std::nan("");
    // The third pair has a beta of -0.0, which compares equal to 0.0. It therefore also gets a y
    // full of NaN and has to be treated as zero.
    const double scalars[][2] = {{1.0, 0.0}, {0.7, 1.3}, {-2.0, -0.0}, {0.0, 2.0}, {0.0, 0.0}};
    for (const shape &sh : shapes)
        for (int trans = 0; trans < 2; ++trans)
            for (const auto &ab : scalars) {
                vorn_matrix *a = random_double(sh.rows, sh.cols, sh.fill, ++seed);
                const size_t xn = static_cast<size_t>(trans ? sh.rows : sh.cols);
                const size_t yn = static_cast<size_t>(trans ? sh.cols : sh.rows);
                std::mt19937 rng(seed);
                std::uniform_real_distribution<double> u(-1.0, 1.0);
                std::vector<double> x(xn * 2), y1(yn * 2);
                for (double &v : x) v = u(rng);
                // NaN is used because NaN times zero is still NaN: a product that scaled y by beta
                // without a special case would leave it visible.
                for (double &v : y1) v = ab[1] == 0.0 ? nan : u(rng);  // never read under beta zero
                // Both calls must start from the same bits, including those of y under a nonzero
                // beta.
                std::vector<double> y2 = y1;
                ASSERT_EQ(vorn_matrix_multiply_denseblock(trans, &ab[0], a, 2, x.data(), xn, &ab[1], y1.data(), yn,
                                                          &vorn_double_matvec_info),
                          VORN_MATRIX_OK);
                ASSERT_EQ(vorn_matrix_multiply_denseblock(trans, &ab[0], a, 2, x.data(), xn, &ab[1], y2.data(), yn,
                                                          &copy),
                          VORN_MATRIX_OK);
                EXPECT_TRUE(same_bits(y1, y2));
                for (size_t i = 0; i < yn; ++i) {
                    // The reference sum starts at zero and takes the products in ascending index.
                    // Positions without an element are passed over, as a sparse product never
                    // meets them.
                    double s = 0.0;
                    for (size_t k = 0; k < xn; ++k) {
                        const double aik = trans ? vorn_matrix_double_get(a, static_cast<int>(k), static_cast<int>(i))
                                                 : vorn_matrix_double_get(a, static_cast<int>(i), static_cast<int>(k));
                        if (aik != 0.0) s = s + aik * x[k];
                    }
                    EXPECT_FALSE(std::isnan(y1[i])) << "a NaN of y read under beta zero";
                    // The exact comparison is made only where y is alpha times the sum and nothing
                    // else. It looks at the first column; same_bits has compared both columns of
                    // the two routes.
                    if (ab[0] != 0.0 && ab[1] == 0.0) {
                        EXPECT_EQ(y1[i], ab[0] * s);
                    }
                }
                vorn_matrix_free(a);
            }
}

TEST(MatrixOps, ProductsOverOwningValuesReplaceYAndLeaveNothing) {
    boxed_type t;
    vorn_matvec_info info{&t.info, &t.info, &t.info, t.minfo.multiply, t.minfo.multiply, t.minfo.add, &t};
    vorn_matrix *a = vorn_matrix_alloc(2, 3, &t.info);
    // The positions are (0,0), (1,1), (0,2), (1,0) and (0,1), so the rows are 1 5 3 and 4 2 0,
    // with nothing stored at (1,2).
    for (int k = 0; k < 5; ++k) {
        void *v;
        t.put_new(&v, k + 1);
        vorn_matrix_set(a, k % 2, k % 3, &v);
    }
    void *x[3], *y[3], *alpha, *beta;
    for (int k = 0; k < 3; ++k) t.put_new(&x[k], k + 1), t.put_new(&y[k], 10 * (k + 1));
    t.put_new(&alpha, 2);
    t.put_new(&beta, 1);
    const long before = t.live;
    ASSERT_EQ(vorn_matrix_multiply_densevector(VORN_NO_TRANSPOSE, &alpha, a, x, &beta, y, &info), VORN_MATRIX_OK);
    // Each entry of y is replaced, its old box destroyed for the new one, and all intermediate
    // products and sums are gone, so the count does not move.
    EXPECT_EQ(t.live, before);
    // a = [1 0 3; 4 2 5]... rows: (0,0)=1 (1,1)=2 (0,2)=3 (1,0)=4 (0,1)=5
    EXPECT_EQ(boxed_type::get(&y[0]), 2 * (1 * 1 + 5 * 2 + 3 * 3) + 10);
    // Row 1 meets only two elements: 2 * (4 + 4) + 20 = 36. y[2] is not touched, because the
    // matrix has two rows.
    EXPECT_EQ(boxed_type::get(&y[1]), 2 * (4 * 1 + 2 * 2) + 20);
    ASSERT_EQ(vorn_matrix_multiply_densevector(VORN_TRANSPOSE, &alpha, a, x, &beta, y, &info), VORN_MATRIX_OK);
    EXPECT_EQ(t.live, before);
    // The first product left y[2] at 30, and the transposed one uses x[0] and x[1] only: 2 * 3 +
    // 30 = 36.
    EXPECT_EQ(boxed_type::get(&y[2]), 2 * (3 * 1 + 0 * 2) + 30);
    for (void **v : {&x[0], &x[1], &x[2], &y[0], &y[1], &y[2], &alpha, &beta}) t.info.destroy(&t, v);
    vorn_matrix_free(a);
    EXPECT_EQ(t.live, 0);
}

// ---------------------------------------------------------------------------
// Compressed arrays
// ---------------------------------------------------------------------------

template <class I>
struct arrays {
    std::vector<I> p, i;
    std::vector<uint32_t> v;
};

// CSC (or CSR) arrays of the model, with the entries of each line in the
// order given by `shuffle`.
template <class I>
arrays<I> arrays_of(const gdense &d, bool by_rows, uint32_t shuffle) {
    arrays<I> a;
    // Major is the dimension p runs over, minor the one stored in i: rows and columns for CSR, the
    // reverse for CSC.
    const int n_major = by_rows ? d.n_rows : d.n_cols, n_minor = by_rows ? d.n_cols : d.n_rows;
    a.p.push_back(0);
    std::mt19937 rng(shuffle);
    for (int c = 0; c < n_major; ++c) {
        const size_t from = a.i.size();
        for (int r = 0; r < n_minor; ++r) {
            const uint32_t x = by_rows ? d(c, r) : d(r, c);
            // A zero of the model stands for a position without an element, so it gets no entry.
            if (x) a.i.push_back(static_cast<I>(r)), a.v.push_back(x);
        }
        // A Fisher-Yates shuffle within the current line only; index and value move together so
        // that the pairs stay intact. With shuffle 0 the loop never runs and the line stays in
        // ascending order.
        for (size_t k = a.i.size(); shuffle && k > from + 1; --k) {
            const size_t j = from + rng() % (k - from);
            std::swap(a.i[k - 1], a.i[j]);
            std::swap(a.v[k - 1], a.v[j]);
        }
        // The end of this line is the start of the next, so p ends up with one entry more than
        // there are lines and its last entry is the total count.
        a.p.push_back(static_cast<I>(a.i.size()));
    }
    return a;
}

template <class I>
void round_trip(gfp &f, const vorn_matrix *m, int format) {
    const gdense model = gdense::of(m);
    // The constant has to follow the width of I, because the library sees the arrays only through
    // untyped pointers.
    const int index_type = sizeof(I) == 4 ? VORN_INDEX_32 : VORN_INDEX_64;
    const bool by_rows = format == VORN_CSR;
    const size_t nnz = vorn_matrix_nnz(m);
    arrays<I> out;
    // Filled with -1, which is never a valid offset or index, so a slot the export fails to write
    // cannot pass for a result.
    out.p.assign(static_cast<size_t>(by_rows ? m->n_rows : m->n_cols) + 1, -1);
    out.i.assign(nnz, -1);
    out.v.assign(nnz, 0);
    ASSERT_EQ(vorn_matrix_to_compressed(m, format, index_type, out.p.data(), out.i.data(), out.v.data()),
              VORN_MATRIX_OK);
    // Shuffle 0 gives ascending indices, the order an export has to produce.
    const arrays<I> expect = arrays_of<I>(model, by_rows, 0);
    EXPECT_EQ(out.p, expect.p);
    EXPECT_EQ(out.i, expect.i);
    EXPECT_EQ(out.v, expect.v);
    // The import is tried with sorted lines and with shuffled ones.
    for (uint32_t shuffle : {0u, 7u})
        for (int dup : {VORN_DUPLICATES_REFUSE, VORN_DUPLICATES_SUM}) {
            const arrays<I> in = arrays_of<I>(model, by_rows, shuffle);
            vorn_matrix *back = nullptr;
            ASSERT_EQ(vorn_matrix_from_compressed(format, index_type, m->n_rows, m->n_cols, in.p.data(), in.i.data(),
                                                  in.v.data(), &f.info, dup, f.minfo.add, nullptr, &back),
                      VORN_MATRIX_OK);
            EXPECT_EQ(gdense::of(back), model);
            EXPECT_TRUE(lists_consistent(back));
            vorn_matrix_free(back);
        }
}

TEST(MatrixOps, CompressedRoundTripsEveryFormatAndIndexType) {
    gfp f;
    uint32_t seed = 500;
    for (const shape &sh : shapes) {
        SCOPED_TRACE(testing::Message() << sh.rows << " x " << sh.cols);
        vorn_matrix *m = random_gfp(f, sh.rows, sh.cols, sh.fill, ++seed);
        for (int format : {VORN_CSC, VORN_CSR}) {
            round_trip<int32_t>(f, m, format);
            round_trip<int64_t>(f, m, format);
        }
        vorn_matrix_free(m);
    }
}

TEST(MatrixOps, CompressedDuplicatesAreSummedInOrderOrRefused) {
    // Column 0: rows 2, 0, 2, 2 (2 three times), column 1: rows 1, 1 cancelling,
    // column 2: a stored zero at row 0 and a 5 at row 1.
    counting_type c(true, true);
    // Four entries belong to column 0, two to column 1 and two to column 2.
    const int64_t p[] = {0, 4, 6, 8};
    const int32_t p32[] = {0, 4, 6, 8};
    const int64_t rows[] = {2, 0, 2, 2, 1, 1, 0, 1};
    const int64_t values[] = {1, 9, 10, 100, 4, -4, 0, 5};
    auto add = [](void *context, const void *a, const void *b, void *out) {
        // The addition writes to the same log as the value type's own functions, so take() shows
        // additions, copies and zero tests in one sequence.
        static_cast<counting_type *>(context)->log.push_back("add");
        *static_cast<int64_t *>(out) = *static_cast<const int64_t *>(a) + *static_cast<const int64_t *>(b);
    };
    vorn_matrix *m = nullptr;
    // Row 2 occurs three times in column 0, which is enough to refuse. m must keep its null.
    EXPECT_EQ(vorn_matrix_from_compressed(VORN_CSC, VORN_INDEX_64, 3, 3, p, rows, values, &c.info,
                                          VORN_DUPLICATES_REFUSE, nullptr, nullptr, &m),
              VORN_MATRIX_DUPLICATE);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(c.take(), "") << "refused before any value is looked at";
    ASSERT_EQ(vorn_matrix_from_compressed(VORN_CSC, VORN_INDEX_64, 3, 3, p, rows, values, &c.info,
                                          VORN_DUPLICATES_SUM, add, &c, &m),
              VORN_MATRIX_OK);
    // The zero value made first, then the positions in row-major order,
    // linked last to first: (2,0) summed in array order, (1,2), the
    // cancelling pair at (1,1), the stored zero at (0,2), and (0,0).
    EXPECT_EQ(c.take(), "zero, copy 1, add, add, is_zero 111, is_zero 5, copy 5, copy 4, add, is_zero 0, destroy 0, "
                        "is_zero 0, is_zero 9, copy 9");
    EXPECT_EQ(vorn_matrix_nnz(m), 3u);
    int64_t x;
    vorn_matrix_get(m, 2, 0, &x);
    // 1 + 10 + 100, the three entries of row 2 in column 0.
    EXPECT_EQ(x, 111);
    vorn_matrix_get(m, 0, 0, &x);
    EXPECT_EQ(x, 9);
    vorn_matrix_get(m, 1, 2, &x);
    EXPECT_EQ(x, 5);
    EXPECT_TRUE(lists_consistent(m));
    vorn_matrix_free(m);
    c.take();
    // The same entries as rows, with 32-bit indices.
    const int32_t rows32[] = {2, 0, 2, 2, 1, 1, 0, 1};
    ASSERT_EQ(vorn_matrix_from_compressed(VORN_CSR, VORN_INDEX_32, 3, 3, p32, rows32, values, &c.info,
                                          VORN_DUPLICATES_SUM, add, &c, &m),
              VORN_MATRIX_OK);
    vorn_matrix_get(m, 0, 2, &x);  // row 0, column 2
    EXPECT_EQ(x, 111);
    EXPECT_EQ(vorn_matrix_nnz(m), 3u);
    vorn_matrix_free(m);
}

TEST(MatrixOps, CompressedArraysThatDoNotDescribeAMatrixAreRefused) {
    counting_type c(true, true);
    const int64_t values[] = {1, 2, 3};
    struct {
        // One case: the column offsets and row indices, the dimensions, the code the import must
        // return, and a label for the trace. All of them share the three values above.
        std::vector<int32_t> p, i;
        int n_rows, n_cols, result;
        const char *what;
    } cases[] = {
        {{1, 2, 3}, {0, 1, 0}, 2, 2, VORN_MATRIX_BAD_POINTERS, "not from 0"},
        {{0, 2, 1}, {0, 1, 0}, 2, 2, VORN_MATRIX_BAD_POINTERS, "decreasing"},
        {{0, -1, 3}, {0, 1, 0}, 2, 2, VORN_MATRIX_BAD_POINTERS, "negative"},
        {{0, 2, 3}, {0, 2, 0}, 2, 2, VORN_MATRIX_BAD_INDEX, "index at the dimension"},
        {{0, 2, 3}, {0, 1, -1}, 2, 2, VORN_MATRIX_BAD_INDEX, "negative index"},
        {{0, 2, 3}, {1, 1, 0}, 2, 2, VORN_MATRIX_DUPLICATE, "a repeat in a line"},
        {{0, 0, 0}, {}, 0, 2, VORN_MATRIX_OK, "0 x 2"},
        {{0}, {}, 3, 0, VORN_MATRIX_OK, "3 x 0"},
        {{0, 0, 0}, {}, 5, 2, VORN_MATRIX_OK, "no entries"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        vorn_matrix *m = nullptr;
        // The cases without entries pass null for indices and values, which is allowed because the
        // last offset is 0.
        const int rc = vorn_matrix_from_compressed(VORN_CSC, VORN_INDEX_32, k.n_rows, k.n_cols, k.p.data(),
                                                   k.i.empty() ? nullptr : k.i.data(), k.i.empty() ? nullptr : values,
                                                   &c.info, VORN_DUPLICATES_REFUSE, nullptr, nullptr, &m);
        EXPECT_EQ(rc, k.result);
        if (rc == VORN_MATRIX_OK) {
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->n_rows, k.n_rows);
            EXPECT_EQ(m->n_cols, k.n_cols);
            EXPECT_EQ(vorn_matrix_nnz(m), 0u);
            vorn_matrix_free(m);
            // An accepted matrix here has no entries, so the only calls on the value type are the
            // making of its zero and the destruction of that zero when it is freed.
            EXPECT_EQ(c.take(), "zero, destroy 0");
        } else {
            EXPECT_EQ(m, nullptr);
            // A refused input must not have caused any call on the value type.
            EXPECT_EQ(c.take(), "");
        }
    }
    // 64-bit indices beyond any int, and a pointer beyond.
    const int64_t p64[] = {0, 1}, far[] = {int64_t{1} << 40};
    vorn_matrix *m = nullptr;
    EXPECT_EQ(vorn_matrix_from_compressed(VORN_CSR, VORN_INDEX_64, 1, 4, p64, far, values, &c.info,
                                          VORN_DUPLICATES_REFUSE, nullptr, nullptr, &m),
              VORN_MATRIX_BAD_INDEX);
    EXPECT_EQ(m, nullptr);
    // A count no storage can hold is refused before the entries are read.
    const int64_t p_huge[] = {0, int64_t{1} << 62};
    EXPECT_EQ(vorn_matrix_from_compressed(VORN_CSR, VORN_INDEX_64, 1, 4, p_huge, far, values, &c.info,
                                          VORN_DUPLICATES_REFUSE, nullptr, nullptr, &m),
              VORN_MATRIX_NO_MEMORY);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(c.take(), "");
}

TEST(MatrixOps, CompressedExportOfPatternAndOwningValues) {
    boxed_type t;
    vorn_matrix *m = vorn_matrix_alloc(2, 3, &t.info);
    // The values 1, 2, 3, 4 go to (0,1), (1,2), (0,0) and (1,1). The rows are therefore 3 1 0 and
    // 0 4 2.
    for (int k = 0; k < 4; ++k) {
        void *v;
        t.put_new(&v, k + 1);
        vorn_matrix_set(m, k % 2, (k + 1) % 3, &v);
    }
    const long before = t.live;
    int32_t p[4], i[4];
    void *v[4];
    ASSERT_EQ(vorn_matrix_to_compressed(m, VORN_CSC, VORN_INDEX_32, p, i, v), VORN_MATRIX_OK);
    EXPECT_EQ(t.live, before + 4);  // the caller owns duplicates
    EXPECT_EQ(std::vector<int32_t>(p, p + 4), (std::vector<int32_t>{0, 1, 3, 4}));
    EXPECT_EQ(std::vector<int32_t>(i, i + 4), (std::vector<int32_t>{0, 0, 1, 1}));
    // In column order the values are 3, 1, 4, 2, so the second is the 1 from (0, 1).
    EXPECT_EQ(boxed_type::get(&v[1]), 1);
    vorn_matrix *back = nullptr;
    ASSERT_EQ(vorn_matrix_from_compressed(VORN_CSC, VORN_INDEX_32, 2, 3, p, i, v, &t.info, VORN_DUPLICATES_REFUSE,
                                          nullptr, nullptr, &back),
              VORN_MATRIX_OK);
    // The exported boxes are destroyed while back is still in use: the import made its own
    // duplicates and took none of the caller's.
    for (void *&x : v) t.info.destroy(&t, &x);
    int64_t pr[3], ir[4];
    // Without a value array only the pattern is exported, and no boxes are duplicated. Both rows
    // have two entries, in columns 0, 1 and 1, 2.
    ASSERT_EQ(vorn_matrix_to_compressed(back, VORN_CSR, VORN_INDEX_64, pr, ir, nullptr), VORN_MATRIX_OK);
    EXPECT_EQ(std::vector<int64_t>(pr, pr + 3), (std::vector<int64_t>{0, 2, 4}));
    EXPECT_EQ(std::vector<int64_t>(ir, ir + 4), (std::vector<int64_t>{0, 1, 1, 2}));
    vorn_matrix_free(back);
    EXPECT_EQ(t.live, before);
    vorn_matrix_free(m);
    EXPECT_EQ(t.live, 0);
    // An empty matrix needs no index or value array.
    vorn_matrix *e = vorn_matrix_double_alloc(3, 0);
    // The 9s show that all four row offsets are written even though the matrix has no columns and
    // no elements.
    int32_t pe[4] = {9, 9, 9, 9};
    ASSERT_EQ(vorn_matrix_to_compressed(e, VORN_CSR, VORN_INDEX_32, pe, nullptr, nullptr), VORN_MATRIX_OK);
    EXPECT_EQ(std::vector<int32_t>(pe, pe + 4), (std::vector<int32_t>{0, 0, 0, 0}));
    vorn_matrix_free(e);
}

// Dimensions whose product exceeds INT32_MAX: the 32-bit export counts the
// elements before it writes anything, and a few of them fit.
TEST(MatrixOps, CompressedExportOfAHugeSparseMatrix) {
    vorn_matrix *m = vorn_matrix_double_alloc(70000, 70000);
    vorn_matrix_double_set(m, 69999, 3, 1.5);
    vorn_matrix_double_set(m, 5, 69998, -2.0);
    for (int format : {VORN_CSC, VORN_CSR}) {
        // There is one offset per line and one more, so p[70000] is the total count.
        std::vector<int32_t> p(70001), i(2);
        std::vector<double> v(2);
        ASSERT_EQ(vorn_matrix_to_compressed(m, format, VORN_INDEX_32, p.data(), i.data(), v.data()), VORN_MATRIX_OK);
        EXPECT_EQ(p[70000], 2);
        // By columns the entry in column 3 comes first, by rows the one in row 5.
        EXPECT_EQ(v[0], format == VORN_CSC ? 1.5 : -2.0);
    }
    vorn_matrix_free(m);
}

TEST(MatrixOps, DoubleCompressedImportDropsSignedZerosAndSums) {
    // Row 0 has 0.5 and 0.25 at column 1 and a -0.0 at column 0; row 1 has 0.0 and 3.0 at column
    // 2. The zero in a repeated position takes part in a sum and the lone one is dropped, which
    // leaves two elements.
    const int32_t p[] = {0, 3, 5};
    const int32_t i[] = {1, 0, 1, 2, 2};
    const double v[] = {0.5, -0.0, 0.25, 0.0, 3.0};
    auto add = vorn_double_multiply_info.add;
    vorn_matrix *m = nullptr;
    ASSERT_EQ(vorn_matrix_from_compressed(VORN_CSR, VORN_INDEX_32, 2, 3, p, i, v, &vorn_double_value_info,
                                          VORN_DUPLICATES_SUM, add, nullptr, &m),
              VORN_MATRIX_OK);
    EXPECT_EQ(vorn_matrix_nnz(m), 2u);
    EXPECT_EQ(vorn_matrix_double_get(m, 0, 1), 0.75);
    EXPECT_EQ(vorn_matrix_double_get(m, 1, 2), 3.0);
    EXPECT_TRUE(lists_consistent(m));
    vorn_matrix_free(m);
}

// Lines sorted without repeats are linked straight from the arrays: a zero
// there (either sign) gives its slot back and leaves both lists whole, for
// the inlined doubles and for the same type through its function pointers
// (its bytes moved, or duplicated by a copy function), in both formats.
TEST(MatrixOps, SortedCompressedImportDropsZerosInBothFormats) {
    const int32_t p[] = {0, 2, 4, 4, 6};
    const int32_t i[] = {0, 2, 1, 2, 0, 1};
    const double v[] = {1.5, 0.0, -0.0, 2.5, 4.0, -3.0};
    // The address decides whether the inlined doubles are used, so this copy goes through the
    // function pointers although its contents are the same.
    const vorn_value_info copy = copy_of(vorn_double_value_info);
    vorn_value_info copying = copy;  // duplicated through a function
    copying.copy = [](void *, const void *src, void *dest) { std::memcpy(dest, src, sizeof(double)); };
    for (const vorn_value_info *vi : {&vorn_double_value_info, &copy, static_cast<const vorn_value_info *>(&copying)})
        for (int format : {VORN_CSC, VORN_CSR}) {
            const bool csc = format == VORN_CSC;
            vorn_matrix *m = nullptr;
            // The same arrays describe a 3 x 4 matrix as columns and a 4 x 3 matrix as rows.
            ASSERT_EQ(vorn_matrix_from_compressed(format, VORN_INDEX_32, csc ? 3 : 4, csc ? 4 : 3, p, i, v, vi,
                                                  VORN_DUPLICATES_REFUSE, nullptr, nullptr, &m),
                      VORN_MATRIX_OK);
            EXPECT_EQ(vorn_matrix_nnz(m), 4u);
            EXPECT_TRUE(lists_consistent(m));
            // The kept entries in row-major order, as (row, column, value).
            std::vector<std::tuple<int, int, double>> got, want;
            for (int r = 0; r < m->n_rows; ++r)
                VORN_FOR_ROW(e, m, r) {
                    double x;
                    std::memcpy(&x, VORN_M_VALUE(e), sizeof x);
                    got.emplace_back(r, static_cast<int>(e->col), x);
                }
            if (csc)
                want = {{0, 0, 1.5}, {0, 3, 4.0}, {1, 3, -3.0}, {2, 1, 2.5}};
            else
                want = {{0, 0, 1.5}, {1, 2, 2.5}, {3, 0, 4.0}, {3, 1, -3.0}};
            EXPECT_EQ(got, want);
            vorn_matrix_free(m);
        }
}

// ---------------------------------------------------------------------------
// Contract checks, each in the order the header gives
// ---------------------------------------------------------------------------

void loud(void *, const void *, const void *, void *out) {
    // One line per call, so the text a child process writes to stderr counts the arithmetic
    // operations that ran. The result 1 is not zero, so the products are kept.
    std::fputs("arithmetic ran\n", stderr);
    *static_cast<uint32_t *>(out) = 1;
}

struct MatrixOpsDeathTest : testing::Test {
    // Two objects of the same type have descriptors at different addresses, and the checks compare
    // addresses. That makes other.info a wrong descriptor for anything built on t.info.
    gfp t, other;
};

TEST_F(MatrixOpsDeathTest, CountAndTransposeChecks) {
    vorn_matrix *m = vorn_matrix_alloc(2, 2, &t.info), *out = nullptr;
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "m", vorn_matrix_nnz(nullptr));
    // Both arguments are null, and the message must name m, which is checked before out.
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "m", vorn_matrix_transpose(nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "out", vorn_matrix_transpose(m, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "m", vorn_matrix_transpose_in_place(nullptr));
    (void)out;
    vorn_matrix_free(m);
}

TEST_F(MatrixOpsDeathTest, SumChecksInOrderBeforeAnything) {
    // Each call below repairs the fault just reported and leaves the later ones in place, so the
    // condition in the message shows which check comes first. When adding a check, put its line
    // where the code makes it.
    vorn_sum_info s{&t.info, &t.info, &t.info, loud, loud, loud, nullptr};
    vorn_matrix *a = vorn_matrix_alloc(2, 3, &t.info), *b = vorn_matrix_alloc(2, 3, &t.info);
    vorn_matrix *b32 = vorn_matrix_alloc(3, 2, &other.info), *b22 = vorn_matrix_alloc(2, 2, &other.info);
    // The right shape with the wrong descriptor, for the calls that must get past the dimension
    // checks and fail on the value types.
    vorn_matrix *o23 = vorn_matrix_alloc(2, 3, &other.info);
    uint32_t one = 1;
    vorn_matrix_set(a, 0, 0, &one);
    vorn_matrix *c = nullptr;
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "a", vorn_matrix_add(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "b", vorn_matrix_add(nullptr, o23, nullptr, nullptr, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "sinfo", vorn_matrix_add(nullptr, o23, nullptr, b32, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "c", vorn_matrix_add(nullptr, o23, nullptr, b32, &s, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "alpha && beta", vorn_matrix_add(&one, o23, nullptr, b32, &s, &c));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "a->n_rows == b->n_rows", vorn_matrix_add(&one, o23, &one, b32, &s, &c));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "a->n_cols == b->n_cols", vorn_matrix_add(&one, o23, &one, b22, &s, &c));
    // Both operands have the wrong descriptor here, and the one for a must be reported.
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "sinfo->in1 == a->vinfo", vorn_matrix_add(&one, o23, &one, o23, &s, &c));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "sinfo->in2 == b->vinfo", vorn_matrix_add(&one, a, &one, o23, &s, &c));
    // With everything valid a single operation is expected: a has one element, b none, so there is
    // one product and no addition. This also shows that loud really is reached once the checks
    // pass.
    auto r = run_in_child([&] { (void)vorn_matrix_add(&one, a, &one, b, &s, &c); });
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "arithmetic ran\n");
    for (vorn_matrix *m : {a, b, b32, b22, o23}) vorn_matrix_free(m);
}

TEST_F(MatrixOpsDeathTest, ScaleChecksInOrder) {
    vorn_multiply_info mi{&t.info, &t.info, &t.info, loud, loud, nullptr};
    // Each of these three records has one wrong descriptor, so that one check at a time can be
    // made to fail.
    vorn_multiply_info in2_other{&t.info, &other.info, &t.info, loud, loud, nullptr};
    vorn_multiply_info out_other{&t.info, &t.info, &other.info, loud, loud, nullptr};
    vorn_multiply_info in1_other{&other.info, &t.info, &t.info, loud, loud, nullptr};
    vorn_matrix *m = vorn_matrix_alloc(2, 2, &t.info);
    uint32_t d[2] = {1, 1};
    vorn_matrix_set(m, 0, 1, &d[0]);
    using scale_fn = int (*)(vorn_matrix *, const void *, const vorn_multiply_info *);
    // The text in descriptor_check differs with the operand order: alpha and the row factors stand
    // on the left, so the matrix is in2, while the column factors stand on the right and the
    // matrix is in1.
    const struct {
        scale_fn fn;
        const char *second;
        const char *descriptor_check;
        const vorn_multiply_info *bad;
    } calls[] = {{vorn_matrix_scale, "alpha", "minfo->in2 == m->vinfo", &in2_other},
                 {vorn_matrix_scale_rows, "d || m->n_rows == 0", "minfo->in2 == m->vinfo", &in2_other},
                 {vorn_matrix_scale_cols, "d || m->n_cols == 0", "minfo->in1 == m->vinfo", &in1_other}};
    for (const auto &c : calls) {
        SCOPED_TRACE(c.second);
        EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "m", c.fn(nullptr, nullptr, nullptr));
        // The matrix is 2 x 2, so the exception for a dimension of 0 in the row and column
        // conditions does not apply and a null d has to fail.
        EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", c.second, c.fn(m, nullptr, nullptr));
        EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "minfo", c.fn(m, d, nullptr));
        EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", c.descriptor_check, c.fn(m, d, c.bad));
        // With two descriptors wrong at once the operand must be reported before the output.
        vorn_multiply_info both = *c.bad;
        both.out = &other.info;
        EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", c.descriptor_check, c.fn(m, d, &both));
        EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "minfo->out == m->vinfo", c.fn(m, d, &out_other));
        auto r = run_in_child([&] { (void)c.fn(m, d, &mi); });
        EXPECT_EQ(r.signal, 0);
        // One stored element means exactly one multiplication, whichever of the three functions
        // runs.
        EXPECT_EQ(r.err, "arithmetic ran\n");
    }
    vorn_matrix_free(m);
}

TEST_F(MatrixOpsDeathTest, ProductChecksInOrder) {
    vorn_matvec_info info{&t.info, &t.info, &t.info, loud, loud, loud, nullptr};
    vorn_matvec_info other_matrix = info;
    other_matrix.matrix = &other.info;
    vorn_matrix *a = vorn_matrix_alloc(2, 3, &t.info);
    uint32_t one = 1, x[3] = {1, 1, 1}, y[3] = {1, 1, 1};
    vorn_matrix_set(a, 0, 0, &one);
    // The 5 is no valid trans value, yet the null matrix, then the null record and then the null
    // scalar must be reported before it.
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "a", vorn_matrix_multiply_densevector(5, nullptr, nullptr, x, nullptr, y, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "info", vorn_matrix_multiply_densevector(5, nullptr, a, x, nullptr, y, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "alpha && beta", vorn_matrix_multiply_densevector(5, &one, a, x, nullptr, y, &info));
    // Both trans and the matrix descriptor are wrong in this call; the next one, with a valid
    // trans, reaches the descriptor.
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "trans == VORN_NO_TRANSPOSE || trans == VORN_TRANSPOSE",
                            vorn_matrix_multiply_densevector(2, &one, a, x, &one, y, &other_matrix));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "info->matrix == a->vinfo",
                            vorn_matrix_multiply_densevector(1, &one, a, x, &one, y, &other_matrix));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "a", vorn_matrix_multiply_denseblock(0, &one, nullptr, -1, x, 0, &one, y, 0, &info));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "info->matrix == a->vinfo",
                            vorn_matrix_multiply_denseblock(0, &one, a, -1, x, 0, &one, y, 0, &other_matrix));
    // The strides of 0 are too small as well, but the negative column count comes first.
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "cols >= 0", vorn_matrix_multiply_denseblock(0, &one, a, -1, x, 0, &one, y, 0, &info));
    // The matrix is 2 x 3, so without transpose x needs a stride of at least 3 and y one of at
    // least 2. With transpose the two limits change places, which the last two calls of this group
    // check.
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "ldx >= x_rows", vorn_matrix_multiply_denseblock(0, &one, a, 1, x, 2, &one, y, 0, &info));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "ldy >= y_rows", vorn_matrix_multiply_denseblock(0, &one, a, 1, x, 3, &one, y, 1, &info));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "ldx >= x_rows", vorn_matrix_multiply_denseblock(1, &one, a, 1, x, 1, &one, y, 3, &info));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "ldy >= y_rows", vorn_matrix_multiply_denseblock(1, &one, a, 1, x, 2, &one, y, 2, &info));
    // Exact leading dimensions pass; beta one is scaled and added: the
    // product, its sum, the two scales and the final sum for row 0.
    auto r = run_in_child([&] { (void)vorn_matrix_multiply_denseblock(1, &one, a, 1, x, 2, &one, y, 3, &info); });
    EXPECT_EQ(r.signal, 0);
    // Several operations run here and each writes its line, so the text is searched for and not
    // compared as a whole.
    EXPECT_NE(r.err.find("arithmetic ran"), std::string::npos);
    vorn_matrix_free(a);
}

TEST_F(MatrixOpsDeathTest, CompressedChecksInOrder) {
    // One line with one entry: the smallest input that makes the index and value arrays necessary.
    const int32_t p[] = {0, 1}, i[] = {0};
    const uint32_t v[] = {1};
    vorn_matrix *m = nullptr;
    // The 9s are invalid for the format, the index type and the duplicate policy alike. As in the
    // sum checks, one argument is put right per step and the message moves on to the next
    // condition.
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "out",
                            vorn_matrix_from_compressed(9, 9, -1, 1, nullptr, nullptr, nullptr, nullptr, 9, nullptr, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "vinfo",
                            vorn_matrix_from_compressed(9, 9, -1, 1, nullptr, nullptr, nullptr, nullptr, 9, nullptr, nullptr, &m));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "format == VORN_CSC || format == VORN_CSR",
                            vorn_matrix_from_compressed(9, 9, -1, 1, nullptr, nullptr, nullptr, &t.info, 9, nullptr, nullptr, &m));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "index_type == VORN_INDEX_32 || index_type == VORN_INDEX_64",
                            vorn_matrix_from_compressed(1, 9, -1, 1, nullptr, nullptr, nullptr, &t.info, 9, nullptr, nullptr, &m));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "duplicates == VORN_DUPLICATES_REFUSE || duplicates == VORN_DUPLICATES_SUM",
                            vorn_matrix_from_compressed(1, 1, -1, 1, nullptr, nullptr, nullptr, &t.info, 9, nullptr, nullptr, &m));
    // Summing requires an add function, and its absence is reported before the negative number of
    // rows.
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "duplicates == VORN_DUPLICATES_REFUSE || add",
                            vorn_matrix_from_compressed(1, 1, -1, 1, nullptr, nullptr, nullptr, &t.info, 1, nullptr, nullptr, &m));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "n_rows >= 0 && n_cols >= 0",
                            vorn_matrix_from_compressed(1, 1, -1, 1, nullptr, nullptr, nullptr, &t.info, 1, t.minfo.add, nullptr, &m));
    // The same condition covers both dimensions, so the columns are tried separately.
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "n_rows >= 0 && n_cols >= 0",
                            vorn_matrix_from_compressed(1, 1, 1, -1, nullptr, nullptr, nullptr, &t.info, 1, t.minfo.add, nullptr, &m));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "pointers",
                            vorn_matrix_from_compressed(1, 1, 1, 1, nullptr, nullptr, nullptr, &t.info, 1, t.minfo.add, nullptr, &m));
    // The count in the offsets is 1, so neither array may be null; this call leaves out the values
    // and the next one the indices.
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "nnz == 0 || (indices && values)",
                            vorn_matrix_from_compressed(0, 0, 1, 1, p, i, nullptr, &t.info, 0, nullptr, nullptr, &m));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "nnz == 0 || (indices && values)",
                            vorn_matrix_from_compressed(0, 0, 1, 1, p, nullptr, v, &t.info, 0, nullptr, nullptr, &m));
    vorn_matrix *a = vorn_matrix_alloc(1, 1, &t.info);
    int32_t out_p[2], out_i[1];
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "m", vorn_matrix_to_compressed(nullptr, 9, 9, nullptr, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "format == VORN_CSC || format == VORN_CSR",
                            vorn_matrix_to_compressed(a, 9, 9, nullptr, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "index_type == VORN_INDEX_32 || index_type == VORN_INDEX_64",
                            vorn_matrix_to_compressed(a, 1, 9, nullptr, nullptr, nullptr));
    // The offsets are required even though this matrix has no elements yet.
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "pointers", vorn_matrix_to_compressed(a, 1, 1, nullptr, nullptr, nullptr));
    // An element has to exist before a null index array counts as an error.
    vorn_matrix_set(a, 0, 0, &v[0]);
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "nnz == 0 || indices", vorn_matrix_to_compressed(a, 0, 0, out_p, nullptr, nullptr));
    // A null value array remains valid with an element present: only the pattern is written.
    EXPECT_EQ(vorn_matrix_to_compressed(a, 0, 0, out_p, out_i, nullptr), VORN_MATRIX_OK);
    vorn_matrix_free(a);
}

}  // namespace
