// Multiplication: sparse times sparse into a sparse matrix (an overlay onto
// what it held) or into a dense row-major block.
#include "child.hpp"
#include "dense.hpp"
#include "invariants.hpp"
#include "value_types.hpp"
#include "vorn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace vorn_test;

namespace {

// ---------------------------------------------------------------------------
// Value types of these tests
// ---------------------------------------------------------------------------

// The library's double record takes the inlined path; a copy of it at
// another address takes the caller's function pointers. Every double test
// runs both.
const vorn_multiply_info generic_double_multiply_info = vorn_double_multiply_info;
// Both pointers lead to equal contents, so a loop over this array changes nothing but the record's
// address. The tests compare that address again to label a failure as "inlined" or "generic".
const vorn_multiply_info *const double_records[] = {&vorn_double_multiply_info,
                                                    &generic_double_multiply_info};
// Operands and results of the double tests share this one descriptor. The multiply functions
// compare descriptors by address, so an equal copy of it would not match the records above.
const vorn_value_info *const dbl = &vorn_double_value_info;

// A plain integer type of any width, without copy or destroy.
template <class T>
struct int_type {
    // Value-initialised, so the callbacks that the constructor does not assign stay null, copy and
    // destroy among them.
    vorn_value_info info{};
    int_type() {
        info.sizeof_value = sizeof(T);
        info.zero = [](void *, void *out) { *static_cast<T *>(out) = 0; };
        info.one = [](void *, void *out) { *static_cast<T *>(out) = 1; };
        info.is_zero = [](void *, const void *v) { return *static_cast<const T *>(v) == 0 ? 1 : 0; };
    }
    // Matrices and multiply records keep the address of info and are compared by it. A copied
    // object would carry a descriptor that no existing matrix matches, so copying is ruled out.
    int_type(const int_type &) = delete;
    int_type &operator=(const int_type &) = delete;
};

// The counting type's values and log, with a multiply and an add that check
// how they are called: multiply always into the same product buffer, add
// always add(sum, product buffer, sum). A destroy of the product buffer is
// counted, not logged, so the log shows the stores.
struct traced_type : counting_type {
    // Uses this object's own descriptor for both operands and the result, so matrices allocated
    // with &info pass the descriptor checks of a call made with &minfo.
    vorn_multiply_info minfo{};
    // Address of the product buffer, learned from the first multiply and compared in the later
    // ones. A test must set it back to null before a second library call, which may use another
    // buffer.
    const void *product = nullptr;
    // Running totals over the life of the object. Nothing here resets them, so a test that makes
    // several calls clears the ones it wants to count afresh.
    int multiplies = 0, adds = 0, products_destroyed = 0;
    // Latches to false at the first unexpected call and stays there, so one check after a product
    // covers the calls made so far.
    bool calls_as_expected = true;

    static int64_t get(const void *v) { return *static_cast<const int64_t *>(v); }
    // The descriptor's context is the counting type, this object's base.
    static traced_type *self(void *c) {
        // A void pointer has to be cast back to the type it was made from, here counting_type,
        // before the step down to the derived class. Casting straight to traced_type would skip
        // the base-to-derived adjustment.
        return static_cast<traced_type *>(static_cast<counting_type *>(c));
    }

    traced_type() {
        // The base's destroy has to be saved before the next statement replaces it. The new
        // callback forwards to the saved one, and saving it afterwards would make it call itself.
        logged_destroy = info.destroy;
        info.destroy = [](void *c, void *v) {
            traced_type *t = self(c);
            // The buffer is recognised by address, not by value: a stored 5 and a product 5 are
            // told apart by where they lie. While product is null, destroys of real values go to
            // the log.
            if (v == t->product)
                ++t->products_destroyed;
            else
                t->logged_destroy(c, v);
        };
        // Captures nothing, so it converts to the plain function pointer that the record needs.
        // Its state comes in through the context argument.
        auto multiply = [](void *c, const void *a, const void *b, void *out) {
            traced_type *t = self(c);
            // The first call passes because product is still null, and it sets the address that
            // later calls must repeat.
            if (t->product && out != t->product) t->calls_as_expected = false;
            t->product = out;
            ++t->multiplies;
            *static_cast<int64_t *>(out) = get(a) * get(b);
        };
        auto add = [](void *c, const void *a, const void *b, void *out) {
            traced_type *t = self(c);
            // Addition has to be in place, with the sum as first operand and as output, and with
            // the fresh product second. Swapped operands would give the same integers, so the
            // addresses are what reveals them.
            if (out != a || b != t->product) t->calls_as_expected = false;
            ++t->adds;
            *static_cast<int64_t *>(out) = get(a) + get(b);
        };
        // Field order is the left, right and result descriptors, then multiply, add and their
        // context. The context is copied from info, so self() works alike for the arithmetic and
        // for destroy.
        minfo = {&info, &info, &info, multiply, add, info.context};
    }

  private:
    // The destroy that was in info before the constructor replaced it. Private, as just the
    // replacement callback calls it.
    void (*logged_destroy)(void *, void *) = nullptr;
};

// ---------------------------------------------------------------------------
// Building operands and the reference product
// ---------------------------------------------------------------------------

template <class T>
void set(vorn_matrix *m, int i, int j, T v) {
    // The library takes values by address, so the by-value parameter doubles as the temporary it
    // reads from.
    vorn_matrix_set(m, i, j, &v);
}

template <class T>
T get(const vorn_matrix *m, int i, int j) {
    // Left uninitialised because the library call below fills it through the pointer.
    T v;
    vorn_matrix_get(m, i, j, &v);
    return v;
}

// A matrix with the given rows (0 meaning no element).
template <class T>
vorn_matrix *matrix_of(const vorn_value_info *vi, const std::vector<std::vector<T>> &rows) {
    const int n_rows = static_cast<int>(rows.size());
    // The width comes from the first row, and the loop reads that many entries from the other rows
    // too, so the rows must have equal length. No rows gives a 0 x 0 matrix without touching
    // rows[0].
    const int n_cols = n_rows ? static_cast<int>(rows[0].size()) : 0;
    vorn_matrix *m = vorn_matrix_alloc(n_rows, n_cols, vi);
    for (int i = 0; i < n_rows; ++i)
        for (int j = 0; j < n_cols; ++j)
            if (rows[i][j] != T{}) set(m, i, j, rows[i][j]);
    return m;
}

// `count` random stores of values from `value`; the matrix and what it holds.
template <class T, class Gen>
vorn_matrix *random_matrix(const vorn_value_info *vi, int rows, int cols, int count, std::mt19937 &rng,
                           Gen &&value) {
    vorn_matrix *m = vorn_matrix_alloc(rows, cols, vi);
    // The count is of stores, not of elements: a position drawn twice is overwritten, so the
    // matrix may hold fewer. The test of rows and cols keeps the remainders below from dividing by
    // zero.
    for (int k = 0; k < count && rows && cols; ++k)
        set<T>(m, static_cast<int>(rng() % rows), static_cast<int>(rng() % cols), value());
    return m;
}

// The specified result, position by position: at every position where a
// stored element of a's row meets one of b's column, the first product,
// then sum = add(sum, product) in ascending shared index, laid over
// `before`. A sparse result removes a sum that is zero.
template <class C, class A, class B, class Mul, class Add>
dense<C> reference_overlay(dense<C> before, const dense<A> &a, const dense<B> &b, Mul mul, Add add,
                           bool sparse) {
    // Works on `before` as a by-value copy, so positions that meet no pair come back with what
    // they held and the caller's block stays as it was.
    for (int i = 0; i < a.n_rows; ++i)
        for (int j = 0; j < b.n_cols; ++j) {
            // Separates "no pair here", which leaves the old value alone, from "the pairs summed
            // to zero", which replaces it. The sum alone could not tell the two apart.
            bool met = false;
            C sum{};
            for (int k = 0; k < a.n_cols; ++k) {
                // In the dense form a zero stands for an absent element, so a zero on either side
                // makes no pair. This holds because the sparse operands do not store zeros.
                if (a(i, k) == A{} || b(k, j) == B{}) continue;
                C product = mul(a(i, k), b(k, j));
                // The first product is taken as it is, not added to a zero. For doubles this keeps
                // a product of -0.0, which 0.0 + -0.0 would turn into 0.0.
                sum = met ? add(sum, product) : product;
                met = true;
            }
            // With an old value of 9 and products 1 and -1, the sparse form yields an absent
            // element and the dense form a written zero. The sparse branch also turns a sum of
            // -0.0 into plain 0.0, which matters where results are compared by their bits.
            if (met) before(i, j) = (sparse && sum == C{}) ? C{} : sum;
        }
    return before;
}

template <class T>
std::size_t nonzeros(const dense<T> &d) {
    // Gives the element count a sparse result should have. Comparing it with the real count finds
    // a zero that was stored as an element, which the dense values alone would hide.
    std::size_t n = 0;
    for (const T &v : d.a) n += v != T{};
    return n;
}

template <class T>
bool same_bits(const dense<T> &x, const dense<T> &y) {
    // Stricter than ==, which takes 0.0 and -0.0 as equal. The shapes are compared first, so
    // memcmp does not run over blocks of different sizes.
    return x.n_rows == y.n_rows && x.n_cols == y.n_cols &&
           std::memcmp(x.a.data(), y.a.data(), x.a.size() * sizeof(T)) == 0;
}

// Finds the element by walking the row list and returns its address, or null if the position is
// empty. Tests use the address as identity, to see whether a store kept the element or replaced
// it.
const vorn_element *element_at(const vorn_matrix *m, int row, int col) {
    for (const vorn_element *e = m->rows[row]; e; e = e->row_next)
        if (e->col == static_cast<uint32_t>(col)) return e;
    return nullptr;
}

// A dense block with `pad` bytes after each row's cells (a multiple of the
// value size, so that cells stay aligned for the test types), all bytes 0xA5
// until written.
struct dense_block {
    // The members are initialised in the order of declaration. The stride has to be declared
    // before the bytes, whose size is computed from it.
    int n_rows, n_cols;
    std::size_t size, stride;
    std::vector<unsigned char> bytes;
    // A 2 x 2 block of 8-byte values without padding has a stride of 16 and 33 bytes. The extra
    // byte catches a write past the last row, and it keeps the vector non-empty for a block
    // without rows.
    dense_block(int rows, int cols, std::size_t value_size, std::size_t pad)
        : n_rows(rows), n_cols(cols), size(value_size), stride(cols * value_size + pad),
          bytes(rows * stride + 1, 0xA5) {}
    // Also gives the block's start address, as cell(0, 0), for the library call.
    void *cell(int i, int j) { return bytes.data() + i * stride + j * size; }
    template <class T>
    T at(int i, int j) {
        // Copied by bytes because the storage is an array of unsigned char, from which a T should
        // not be read through a cast pointer.
        T v;
        std::memcpy(&v, cell(i, j), sizeof v);
        return v;
    }
    // Looks at each byte of the cell, so a written zero counts as touched. That is how a dense sum
    // of 0 is told from a position that met no pair.
    bool untouched(int i, int j) {
        for (std::size_t b = 0; b < size; ++b)
            if (static_cast<unsigned char *>(cell(i, j))[b] != 0xA5) return false;
        return true;
    }
    // Covers the bytes between the end of one row's cells and the start of the next, then the
    // extra byte behind the last row.
    bool padding_untouched() {
        for (int i = 0; i < n_rows; ++i)
            for (std::size_t b = n_cols * size; b < stride; ++b)
                if (bytes[i * stride + b] != 0xA5) return false;
        return bytes.back() == 0xA5;
    }
};

double mul_d(double a, double b) { return a * b; }
double add_d(double a, double b) { return a + b; }

// A double of random sign, mantissa and binary exponent in [-30, 30]: sums
// of such values depend on their order.
double random_double(std::mt19937 &rng) {
    std::uniform_real_distribution<double> mantissa(0.5, 1.0);
    // The remainder lies in 0 to 60 and is cast to a signed int before 30 is taken off, as the
    // unsigned subtraction would wrap. Magnitudes run from 2^-31 to 2^30, so the value is never
    // zero and a product of two cannot overflow.
    double x = std::ldexp(mantissa(rng), static_cast<int>(rng() % 61) - 30);
    return rng() % 2 ? x : -x;
}

// ---------------------------------------------------------------------------
// Examples
// ---------------------------------------------------------------------------

TEST(Multiply, TwoByTwoProduct) {
    // By hand: 1*5 + 2*7 = 19, 1*6 + 2*8 = 22, 3*5 + 4*7 = 43 and 3*6 + 4*8 = 50. Each sum has two
    // products, so both multiply and add are needed for it.
    for (const vorn_multiply_info *minfo : double_records) {
        SCOPED_TRACE(minfo == &vorn_double_multiply_info ? "inlined" : "generic");
        vorn_matrix *m1 = matrix_of<double>(dbl, {{1, 2}, {3, 4}});
        vorn_matrix *m2 = matrix_of<double>(dbl, {{5, 6}, {7, 8}});
        vorn_matrix *out = vorn_matrix_alloc(2, 2, dbl);
        vorn_multiply_matrices(m1, m2, out, minfo);
        dense<double> want(2, 2);
        want.a = {19, 22, 43, 50};
        EXPECT_EQ(dense<double>::of(out), want);
        // Equal values do not show that the links are sound, as the values may be right while the
        // row and column lists disagree.
        EXPECT_TRUE(lists_consistent(out));
        dense_block block(2, 2, sizeof(double), 0);
        vorn_multiply_matrices_to_densematrix(m1, m2, block.cell(0, 0), block.stride, minfo);
        EXPECT_EQ(block.at<double>(0, 0), 19);
        EXPECT_EQ(block.at<double>(0, 1), 22);
        EXPECT_EQ(block.at<double>(1, 0), 43);
        EXPECT_EQ(block.at<double>(1, 1), 50);
        for (vorn_matrix *m : {m1, m2, out}) vorn_matrix_free(m);
    }
}

// The doubles near 1e16 are 2 apart, so 1 + 1e16 rounds back to 1e16 and the 1 is lost. The result
// also starts with a 7 at the position, which the zero sum has to remove.
TEST(Multiply, SumsAccumulateInAscendingSharedIndex) {
    // (1 + 1e16) + -1e16 is 0.0; the other order would give 1.0.
    for (const vorn_multiply_info *minfo : double_records) {
        SCOPED_TRACE(minfo == &vorn_double_multiply_info ? "inlined" : "generic");
        vorn_matrix *m1 = matrix_of<double>(dbl, {{1.0, 1e16, -1e16}});
        vorn_matrix *m2 = matrix_of<double>(dbl, {{1.0}, {1.0}, {1.0}});
        vorn_matrix *out = vorn_matrix_alloc(1, 1, dbl);
        set(out, 0, 0, 7.0);
        vorn_multiply_matrices(m1, m2, out, minfo);
        // The removed element has to leave both of its lists. A link left in the column list would
        // point to an element that is gone.
        EXPECT_EQ(out->rows[0], nullptr);
        EXPECT_EQ(out->cols[0], nullptr);
        dense_block block(1, 1, sizeof(double), 8);
        vorn_multiply_matrices_to_densematrix(m1, m2, block.cell(0, 0), block.stride, minfo);
        // The dense form has no removal, so the zero sum must really be written over the fill
        // bytes.
        EXPECT_FALSE(block.untouched(0, 0));
        EXPECT_EQ(block.at<double>(0, 0), 0.0);
        EXPECT_TRUE(block.padding_untouched());
        for (vorn_matrix *m : {m1, m2, out}) vorn_matrix_free(m);
    }
}

// The result starts full, so the one cancelling position is the one that loses its element, and
// the count goes from 4 to 3.
TEST(Multiply, CancellingProductsRemoveAnExistingElement) {
    for (const vorn_multiply_info *minfo : double_records) {
        SCOPED_TRACE(minfo == &vorn_double_multiply_info ? "inlined" : "generic");
        vorn_matrix *m1 = matrix_of<double>(dbl, {{1, -1}, {1, 1}});
        vorn_matrix *m2 = matrix_of<double>(dbl, {{1, 2}, {1, 0}});
        vorn_matrix *out = matrix_of<double>(dbl, {{9, 9}, {9, 9}});
        vorn_multiply_matrices(m1, m2, out, minfo);
        // (0,0) = 1 - 1 cancels; (0,1) = 2; (1,0) = 2; (1,1) = 2.
        EXPECT_EQ(element_at(out, 0, 0), nullptr);
        EXPECT_EQ(get<double>(out, 0, 1), 2);
        EXPECT_EQ(get<double>(out, 1, 0), 2);
        EXPECT_EQ(get<double>(out, 1, 1), 2);
        EXPECT_EQ(element_count(out), 3u);
        EXPECT_TRUE(lists_consistent(out));
        dense_block block(2, 2, sizeof(double), 0);
        // The same position that was removed from the sparse result holds an explicit zero in the
        // block.
        vorn_multiply_matrices_to_densematrix(m1, m2, block.cell(0, 0), block.stride, minfo);
        EXPECT_EQ(block.at<double>(0, 0), 0.0);
        for (vorn_matrix *m : {m1, m2, out}) vorn_matrix_free(m);
    }
}

// For (0,0) the column ends while the row still has column 1 to offer. For (0,1) the column starts
// at row 1, so the row's 3 has no partner and the sum is 5*7 = 35.
TEST(Multiply, WalkEndsWhenTheColumnIsExhausted) {
    // Row 0 of m1 holds columns 0 and 1, column 0 of m2 only row 0.
    for (const vorn_multiply_info *minfo : double_records) {
        SCOPED_TRACE(minfo == &vorn_double_multiply_info ? "inlined" : "generic");
        vorn_matrix *m1 = matrix_of<double>(dbl, {{3, 5}});
        vorn_matrix *m2 = matrix_of<double>(dbl, {{2, 0}, {0, 7}});
        vorn_matrix *out = vorn_matrix_alloc(1, 2, dbl);
        vorn_multiply_matrices(m1, m2, out, minfo);
        EXPECT_EQ(get<double>(out, 0, 0), 6);
        EXPECT_EQ(get<double>(out, 0, 1), 35);
        for (vorn_matrix *m : {m1, m2, out}) vorn_matrix_free(m);
    }
}

// ---------------------------------------------------------------------------
// Effects on m_out and on the block
// ---------------------------------------------------------------------------

TEST(Multiply, StoresInPositionOrderWithTheEffectsOfSet) {
    // The operands are chosen so that one call shows an insert, an overwrite, a removal, a zero
    // sum on an empty position and two positions left alone. The log pins the order of these
    // effects, and the counters pin the arithmetic.
    traced_type t;
    vorn_matrix *m1 = matrix_of<int64_t>(&t.info, {{1, 2, 0}, {1, 0, -1}, {1, 0, -1}});
    vorn_matrix *m2 = matrix_of<int64_t>(&t.info, {{1, 0, 3}, {0, 5, 0}, {1, 0, 0}});
    vorn_matrix *out = matrix_of<int64_t>(&t.info, {{0, 100, 0}, {101, 102, 103}, {0, 0, 0}});
    // Addresses taken before the product. An overwrite must change the value inside the element
    // and not replace the element, since callers may hold such pointers.
    const vorn_element *overwritten = element_at(out, 0, 1), *untouched = element_at(out, 1, 1),
                       *overwritten_too = element_at(out, 1, 2);
    // Drops what building the matrices logged, so the string below holds the effects of the
    // product alone.
    t.take();
    vorn_multiply_matrices(m1, m2, out, &t.minfo);
    // Row 0 sums 1, 10, 3; rows 1 and 2 sum 0 at column 0 and 3 at column 2
    // (column 1 meets no pair). A zero sum removes the element, then is
    // itself destroyed, as it is not stored.
    EXPECT_EQ(t.take(),
              "is_zero 1, is_zero 10, destroy 100, is_zero 3, "
              "is_zero 0, destroy 101, destroy 0, is_zero 3, destroy 103, "
              "is_zero 0, destroy 0, is_zero 3");
    EXPECT_TRUE(t.calls_as_expected);
    // Three products in each row: row 0 has one for each of its three positions, rows 1 and 2 have
    // two at column 0 and one at column 2.
    EXPECT_EQ(t.multiplies, 9);
    // One for each two-product sum, at (1,0) and (2,0). The first product of a position is not
    // added to anything.
    EXPECT_EQ(t.adds, 2);
    // A product is destroyed after it was added into a sum. The other 9 - 2 = 7 products become
    // the sums of the seven positions that meet a pair, so destroying them as well would end
    // values still in use.
    EXPECT_EQ(t.products_destroyed, 2);
    EXPECT_EQ(element_at(out, 0, 1), overwritten);
    EXPECT_EQ(element_at(out, 1, 2), overwritten_too);
    EXPECT_EQ(element_at(out, 1, 1), untouched);
    EXPECT_EQ(get<int64_t>(out, 1, 1), 102);
    // Removed by the zero sum: 101 was here before.
    EXPECT_EQ(element_at(out, 1, 0), nullptr);
    // Empty before and after, as a zero sum must not create an element.
    EXPECT_EQ(element_at(out, 2, 0), nullptr);
    dense<int64_t> want(3, 3);
    want.a = {1, 10, 3, 0, 102, 3, 0, 0, 3};
    EXPECT_EQ(dense<int64_t>::of(out), want);
    EXPECT_TRUE(lists_consistent(out));
    // Empties the log again, so that the dense call starts from nothing.
    t.take();

    // The dense result: no zero test, no destroy but of added products.
    dense_block block(3, 3, sizeof(int64_t), 16);
    // Cleared so the next check counts the dense call alone. The multiply and add totals are not
    // looked at again and run on.
    t.products_destroyed = 0;
    t.product = nullptr;  // each call has its own product buffer
    vorn_multiply_matrices_to_densematrix(m1, m2, block.cell(0, 0), block.stride, &t.minfo);
    EXPECT_EQ(t.take(), "");
    EXPECT_EQ(t.products_destroyed, 2);
    EXPECT_TRUE(t.calls_as_expected);
    for (auto [i, j, v] : {std::tuple{0, 0, 1}, {0, 1, 10}, {0, 2, 3}, {1, 0, 0}, {1, 2, 3}, {2, 0, 0}, {2, 2, 3}})
        EXPECT_EQ(block.at<int64_t>(i, j), v) << i << "," << j;
    // Column 1 of m2 holds just its row 1, and rows 1 and 2 of m1 have nothing in column 1, so
    // these two cells meet no pair.
    EXPECT_TRUE(block.untouched(1, 1));
    EXPECT_TRUE(block.untouched(2, 1));
    EXPECT_TRUE(block.padding_untouched());
    for (vorn_matrix *m : {m1, m2, out}) vorn_matrix_free(m);
}

// With the old result full of fives, a position that is wrongly cleared or wrongly written shows
// up at once. By hand: (0,0) = 1*1 + 2*1 = 3, (0,1) = 1, (2,0) = 3 and (2,1) = 3.
TEST(Multiply, EmptyRowsAndColumnsLeaveTheirPositionsAlone) {
    gfp t;
    // Row 1 of m1 and column 2 of m2 are empty.
    vorn_matrix *m1 = matrix_of<uint32_t>(&t.info, {{1, 2}, {0, 0}, {3, 0}});
    vorn_matrix *m2 = matrix_of<uint32_t>(&t.info, {{1, 1, 0}, {1, 0, 0}});
    vorn_matrix *out = matrix_of<uint32_t>(&t.info, {{5, 5, 5}, {5, 5, 5}, {5, 5, 5}});
    // Element addresses in row order, so position (i, j) is at i * 3 + j. None is null, since the
    // result starts with nine elements.
    std::vector<const vorn_element *> before;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) before.push_back(element_at(out, i, j));
    vorn_multiply_matrices(m1, m2, out, &t.minfo);
    dense<uint32_t> want(3, 3);
    want.a = {3, 1, 5, 5, 5, 5, 3, 3, 5};
    EXPECT_EQ(dense<uint32_t>::of(out), want);
    // Holds for the overwritten positions as well as the untouched ones: no sum is zero here, so
    // no element may be removed or replaced.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(element_at(out, i, j), before[i * 3 + j]) << i << "," << j;
    EXPECT_TRUE(lists_consistent(out));

    dense_block block(3, 3, sizeof(uint32_t), 8);
    vorn_multiply_matrices_to_densematrix(m1, m2, block.cell(0, 0), block.stride, &t.minfo);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // A pair exists exactly where neither the empty row 1 nor the empty column 2 is
            // involved, which leaves four of the nine cells.
            const bool met = i != 1 && j != 2;
            EXPECT_EQ(block.untouched(i, j), !met) << i << "," << j;
            if (met) {
                EXPECT_EQ(block.at<uint32_t>(i, j), want(i, j));
            }
        }
    EXPECT_TRUE(block.padding_untouched());
    for (vorn_matrix *m : {m1, m2, out}) vorn_matrix_free(m);
}

TEST(Multiply, NoPositionsMeansNoCalls) {
    traced_type t;
    // The first three shapes have no rows, no shared index or no columns. The last has all three,
    // but its operands hold no elements.
    for (auto [r, k, c] : {std::tuple{0, 3, 3}, {3, 0, 3}, {3, 3, 0}, {3, 3, 3}}) {
        vorn_matrix *m1 = vorn_matrix_alloc(r, k, &t.info);
        vorn_matrix *m2 = vorn_matrix_alloc(k, c, &t.info);
        vorn_matrix *out = vorn_matrix_alloc(r, c, &t.info);
        // Allocation may use the value callbacks, so its log entries are dropped before the calls
        // under test.
        t.take();
        vorn_multiply_matrices(m1, m2, out, &t.minfo);
        // One byte is enough of a block, because no cell may be written, even for the shapes with
        // three rows and columns.
        unsigned char cell = 0;
        // The stride is the exact minimum, and it is 0 for the shape without columns.
        vorn_multiply_matrices_to_densematrix(m1, m2, &cell, c * sizeof(int64_t), &t.minfo);
        EXPECT_EQ(t.take(), "");
        // The total runs on over the shapes, so a zero here also covers the earlier rounds.
        EXPECT_EQ(t.multiplies, 0);
        EXPECT_EQ(element_count(out), 0u);
        for (vorn_matrix *m : {m1, m2, out}) vorn_matrix_free(m);
    }
}

// ---------------------------------------------------------------------------
// Random products against the reference
// ---------------------------------------------------------------------------

struct shape {
    int n, k, m;       // (n x k) times (k x m)
    int c1, c2, cout;  // random stores into m1, m2 and the prior m_out
};
// The shapes range from a single cell over crowded operands to a long shared dimension (k = 60)
// and a very short one (k = 2). One of them has cout = 0 and so starts from an empty result.
const shape shapes[] = {
    {1, 1, 1, 1, 1, 1},    {7, 5, 9, 12, 15, 10},  {20, 30, 25, 60, 80, 40},
    {40, 40, 40, 600, 600, 300}, {3, 60, 4, 90, 90, 0}, {60, 2, 60, 40, 40, 500},
};

// Runs the sparse and the dense product of the same operands against the reference. The fixed seed
// makes a failing round repeatable.
TEST(MultiplyRandom, GaloisFieldSparseAndDenseMatchTheReference) {
    gfp t;
    std::mt19937 rng(11);
    // Small values make cancellations likely (p - v + v == 0).
    auto value = [&] { return rng() % 3 ? 1 + static_cast<uint32_t>(rng() % 5) : gfp::p - 1 - rng() % 5; };
    // Wrapped in lambdas so that the reference can take the field's arithmetic as ordinary
    // callables.
    auto mul = [](uint32_t a, uint32_t b) { return gfp::mul(a, b); };
    auto add = [](uint32_t a, uint32_t b) { return gfp::add(a, b); };
    for (const shape &s : shapes) {
        SCOPED_TRACE(testing::Message() << s.n << "x" << s.k << "x" << s.m);
        vorn_matrix *m1 = random_matrix<uint32_t>(&t.info, s.n, s.k, s.c1, rng, value);
        vorn_matrix *m2 = random_matrix<uint32_t>(&t.info, s.k, s.m, s.c2, rng, value);
        vorn_matrix *out = random_matrix<uint32_t>(&t.info, s.n, s.m, s.cout, rng, value);
        // All three are copied out before the call: `before` because the call overwrites it, the
        // operands so that it can be shown that they did not change.
        const auto a = dense<uint32_t>::of(m1), b = dense<uint32_t>::of(m2), before = dense<uint32_t>::of(out);
        vorn_multiply_matrices(m1, m2, out, &t.minfo);
        const auto want = reference_overlay(before, a, b, mul, add, true);
        EXPECT_EQ(dense<uint32_t>::of(out), want);
        // Elements are counted against nonzero values because a zero kept as an element would read
        // the same as an absent one.
        EXPECT_EQ(element_count(out), nonzeros(want));
        EXPECT_TRUE(lists_consistent(out));
        EXPECT_TRUE(lists_consistent(m1));
        EXPECT_EQ(dense<uint32_t>::of(m1), a);
        EXPECT_EQ(dense<uint32_t>::of(m2), b);

        dense_block block(s.n, s.m, sizeof(uint32_t), 4);
        vorn_multiply_matrices_to_densematrix(m1, m2, block.cell(0, 0), block.stride, &t.minfo);
        // The reference is laid over cells filled with the byte pattern of an untouched block. A
        // cell without a pair is thus expected to keep the fill, and one loop checks written and
        // unwritten cells alike.
        const auto cells = reference_overlay(dense<uint32_t>(s.n, s.m, 0xA5A5A5A5u), a, b, mul, add, false);
        for (int i = 0; i < s.n; ++i)
            for (int j = 0; j < s.m; ++j) ASSERT_EQ(block.at<uint32_t>(i, j), cells(i, j)) << i << "," << j;
        EXPECT_TRUE(block.padding_untouched());
        for (vorn_matrix *m : {m1, m2, out}) vorn_matrix_free(m);
    }
}

// Random signs and exponents make the rounding depend on the order of addition, so equal bits show
// that both paths add in ascending shared index.
TEST(MultiplyRandom, DoublesMatchTheReferenceBitForBitOnBothPaths) {
    std::mt19937 rng(12);
    auto value = [&] { return random_double(rng); };
    double sentinel;
    // The double whose bytes are all 0xA5, the same as an unwritten cell of the block, so
    // untouched cells compare equal by their bits.
    std::memset(&sentinel, 0xA5, sizeof sentinel);
    for (const shape &s : shapes) {
        SCOPED_TRACE(testing::Message() << s.n << "x" << s.k << "x" << s.m);
        vorn_matrix *m1 = random_matrix<double>(dbl, s.n, s.k, s.c1, rng, value);
        vorn_matrix *m2 = random_matrix<double>(dbl, s.k, s.m, s.c2, rng, value);
        // Kept unchanged and copied for each record, as a product changes its result and both
        // paths need the same start.
        vorn_matrix *prior = random_matrix<double>(dbl, s.n, s.m, s.cout, rng, value);
        const auto a = dense<double>::of(m1), b = dense<double>::of(m2), before = dense<double>::of(prior);
        const auto want = reference_overlay(before, a, b, mul_d, add_d, true);
        const auto cells = reference_overlay(dense<double>(s.n, s.m, sentinel), a, b, mul_d, add_d, false);
        for (const vorn_multiply_info *minfo : double_records) {
            SCOPED_TRACE(minfo == &vorn_double_multiply_info ? "inlined" : "generic");
            vorn_matrix *out = vorn_matrix_alloc(s.n, s.m, dbl);
            // The copy is made into a matrix of the same shape and descriptor, which becomes the
            // result of this round.
            vorn_matrix_copy(out, prior);
            vorn_multiply_matrices(m1, m2, out, minfo);
            EXPECT_TRUE(same_bits(dense<double>::of(out), want));
            EXPECT_EQ(element_count(out), nonzeros(want));
            EXPECT_TRUE(lists_consistent(out));
            vorn_matrix_free(out);

            dense_block block(s.n, s.m, sizeof(double), 8);
            vorn_multiply_matrices_to_densematrix(m1, m2, block.cell(0, 0), block.stride, minfo);
            // The block has padding after each row, so its cells are gathered into a compact one
            // before the bits are compared.
            dense<double> got(s.n, s.m);
            for (int i = 0; i < s.n; ++i)
                for (int j = 0; j < s.m; ++j) got(i, j) = block.at<double>(i, j);
            EXPECT_TRUE(same_bits(got, cells));
            EXPECT_TRUE(block.padding_untouched());
        }
        for (vorn_matrix *m : {m1, m2, prior}) vorn_matrix_free(m);
    }
}

// Into an m_out without elements, rows are appended and the column lists
// linked at the end; products wide enough to span several words of the
// column bitmap and its summary (4096 columns each), with cancellations.
TEST(MultiplyRandom, IntoAnEmptyResultOverManyColumns) {
    gfp t;
    std::mt19937 rng(13);
    auto value = [&] { return rng() % 3 ? 1 + static_cast<uint32_t>(rng() % 3) : gfp::p - 1 - rng() % 3; };
    auto mul = [](uint32_t a, uint32_t b) { return gfp::mul(a, b); };
    auto add = [](uint32_t a, uint32_t b) { return gfp::add(a, b); };
    // 9000 columns reach into a third group of 4096 and 13000 into a fourth, while 70 stay within
    // the first. The last shape puts up to 600 elements into 5 rows, so many products meet at one
    // position.
    const shape wide[] = {{9, 6, 9000, 30, 2000, 0}, {25, 4, 13000, 60, 300, 0}, {5, 200, 70, 600, 900, 0}};
    for (const shape &s : wide) {
        SCOPED_TRACE(testing::Message() << s.n << "x" << s.k << "x" << s.m);
        vorn_matrix *m1 = random_matrix<uint32_t>(&t.info, s.n, s.k, s.c1, rng, value);
        vorn_matrix *m2 = random_matrix<uint32_t>(&t.info, s.k, s.m, s.c2, rng, value);
        vorn_matrix *out = vorn_matrix_alloc(s.n, s.m, &t.info);
        const auto a = dense<uint32_t>::of(m1), b = dense<uint32_t>::of(m2);
        vorn_multiply_matrices(m1, m2, out, &t.minfo);
        // Laid over zeros, as the result starts without elements. Positions that cancel or meet no
        // pair stay absent.
        const auto want = reference_overlay(dense<uint32_t>(s.n, s.m, 0), a, b, mul, add, true);
        EXPECT_EQ(dense<uint32_t>::of(out), want);
        EXPECT_EQ(element_count(out), nonzeros(want));
        EXPECT_TRUE(lists_consistent(out));
        // A second product over the now filled result takes the cursor path.
        vorn_multiply_matrices(m1, m2, out, &t.minfo);
        // Repeating the product must change nothing: the same positions receive the same sums, and
        // a sum of zero finds no element to remove.
        EXPECT_EQ(dense<uint32_t>::of(out), want);
        EXPECT_TRUE(lists_consistent(out));
        for (vorn_matrix *m : {m1, m2, out}) vorn_matrix_free(m);
    }
}

// Doubles into an empty result: an m1 whose elements lie far from the
// diagonal has m2's rows copied out before the product, a banded one has
// them read in place; both give the specified sums bit for bit, with
// cancellations (values from a small set), empty rows and columns, and
// operands wider and taller than each other.
TEST(MultiplyRandom, DoublesIntoAnEmptyResultScatteredAndBanded) {
    std::mt19937 rng(21);
    // Few distinct magnitudes with both signs of 1 and 1e16 make exact cancellations likely, and
    // 1e16 swallows small terms, so a changed order of addition shows in the bits.
    const double pool[] = {1.0, -1.0, 0.5, 3.0, 1e16, -1e16};
    // About one value in four comes from the pool, the others are random doubles.
    auto value = [&] { return rng() % 4 ? random_double(rng) : pool[rng() % 6]; };
    // Fills the positions at most `half` columns from the diagonal, leaving out about one in five.
    auto banded = [&](int rows, int cols, int half) {
        vorn_matrix *m = vorn_matrix_double_alloc(rows, cols);
        // The column bounds are clipped to the matrix. With 300 rows, 250 columns and half = 5,
        // row 254 still reaches column 249, while rows from 255 on have an empty range and stay
        // empty.
        for (int i = 0; i < rows; ++i)
            for (int j = std::max(0, i - half); j <= std::min(cols - 1, i + half); ++j)
                if (rng() % 5) vorn_matrix_double_set(m, i, j, value());
        return m;
    };
    struct operands {
        vorn_matrix *m1, *m2;
    };
    // The operands of the five cases are allocated up front, and the loop frees them as it goes.
    // The third case has 40 stores over 600 rows of m2, so most of those rows are empty.
    const operands cases[] = {
        {random_matrix<double>(dbl, 300, 400, 2400, rng, value), random_matrix<double>(dbl, 400, 500, 3000, rng, value)},
        {random_matrix<double>(dbl, 700, 200, 1500, rng, value), random_matrix<double>(dbl, 200, 90, 900, rng, value)},
        {random_matrix<double>(dbl, 200, 600, 900, rng, value), random_matrix<double>(dbl, 600, 200, 40, rng, value)},
        {banded(500, 500, 3), banded(500, 500, 3)},
        {banded(300, 250, 5), banded(250, 400, 2)},
    };
    for (const operands &c : cases) {
        SCOPED_TRACE(testing::Message() << c.m1->n_rows << "x" << c.m1->n_cols << "x" << c.m2->n_cols);
        const auto a = dense<double>::of(c.m1), b = dense<double>::of(c.m2);
        const auto want = reference_overlay(dense<double>(a.n_rows, b.n_cols), a, b, mul_d, add_d, true);
        // A fresh empty result for each record, since a filled one would not exercise the case
        // this test is about.
        for (const vorn_multiply_info *minfo : double_records) {
            SCOPED_TRACE(minfo == &vorn_double_multiply_info ? "inlined" : "generic");
            vorn_matrix *out = vorn_matrix_double_alloc(c.m1->n_rows, c.m2->n_cols);
            vorn_multiply_matrices(c.m1, c.m2, out, minfo);
            EXPECT_TRUE(same_bits(dense<double>::of(out), want));
            EXPECT_EQ(element_count(out), nonzeros(want));
            EXPECT_TRUE(lists_consistent(out));
            vorn_matrix_free(out);
        }
        vorn_matrix_free(c.m1);
        vorn_matrix_free(c.m2);
    }
}

// Operand values of 4 and 2 bytes and sums of 8 give wrong results if the code uses one type's
// size for another. The product is widened before it is multiplied, so it is exact and not reduced
// by p.
TEST(MultiplyRandom, ThreeValueTypesInOneProduct) {
    // GF(p) values times int16 values into exact int64 sums: three sizes.
    gfp left;
    int_type<int16_t> right;
    int_type<int64_t> wide;
    vorn_multiply_info minfo{&left.info, &right.info, &wide.info,
                             [](void *, const void *a, const void *b, void *out) {
                                 *static_cast<int64_t *>(out) = int64_t{*static_cast<const uint32_t *>(a)} *
                                                                *static_cast<const int16_t *>(b);
                             },
                             [](void *, const void *a, const void *b, void *out) {
                                 *static_cast<int64_t *>(out) =
                                     *static_cast<const int64_t *>(a) + *static_cast<const int64_t *>(b);
                             },
                             nullptr};
    std::mt19937 rng(13);
    auto gf_value = [&] { return rng() % 2 ? 1 + static_cast<uint32_t>(rng() % 4) : gfp::p - rng() % 1000; };
    // Values from -4 to 4. Zero is among them, so some stores leave no element behind.
    auto small = [&] { return static_cast<int16_t>(static_cast<int>(rng() % 9) - 4); };
    auto mul = [](uint32_t a, int16_t b) { return int64_t{a} * b; };
    auto add = [](int64_t a, int64_t b) { return a + b; };
    for (const shape &s : shapes) {
        SCOPED_TRACE(testing::Message() << s.n << "x" << s.k << "x" << s.m);
        vorn_matrix *m1 = random_matrix<uint32_t>(&left.info, s.n, s.k, s.c1, rng, gf_value);
        vorn_matrix *m2 = random_matrix<int16_t>(&right.info, s.k, s.m, s.c2, rng, small);
        // The old result holds 42 wherever it has an element, so what the overlay kept is easy to
        // recognise in a failure message.
        vorn_matrix *out = random_matrix<int64_t>(&wide.info, s.n, s.m, s.cout, rng, [&] { return int64_t{42}; });
        // The three dense copies have different cell types, and the reference takes its sum type
        // from `before`, so it adds in int64 too.
        const auto a = dense<uint32_t>::of(m1);
        const auto b = dense<int16_t>::of(m2);
        const auto before = dense<int64_t>::of(out);
        vorn_multiply_matrices(m1, m2, out, &minfo);
        const auto want = reference_overlay(before, a, b, mul, add, true);
        EXPECT_EQ(dense<int64_t>::of(out), want);
        EXPECT_EQ(element_count(out), nonzeros(want));
        EXPECT_TRUE(lists_consistent(out));

        // The padding is three values wide, so a stride taken from an operand's value size or from
        // the bare row width puts cells in the wrong place.
        dense_block block(s.n, s.m, sizeof(int64_t), 24);
        vorn_multiply_matrices_to_densematrix(m1, m2, block.cell(0, 0), block.stride, &minfo);
        int64_t sentinel;
        std::memset(&sentinel, 0xA5, sizeof sentinel);
        const auto cells = reference_overlay(dense<int64_t>(s.n, s.m, sentinel), a, b, mul, add, false);
        for (int i = 0; i < s.n; ++i)
            for (int j = 0; j < s.m; ++j) ASSERT_EQ(block.at<int64_t>(i, j), cells(i, j)) << i << "," << j;
        EXPECT_TRUE(block.padding_untouched());
        for (vorn_matrix *m : {m1, m2, out}) vorn_matrix_free(m);
    }
}

TEST(MultiplyRandom, AVerySparseHugeProductCostsItsProducts) {
    // 10^12 positions; a position-by-position walk would not finish.
    gfp t;
    // No dense copy is made here, since it would need 10^12 cells. The expected values are read
    // one by one instead.
    const int n = 1000000;
    vorn_matrix *m1 = vorn_matrix_alloc(n, n, &t.info);
    vorn_matrix *m2 = vorn_matrix_alloc(n, n, &t.info);
    vorn_matrix *out = vorn_matrix_alloc(n, n, &t.info);
    // Two pairs meet: column 999999 gives 3*5 = 15 at (5,7), and column 0 gives 2*11 = 22 at
    // (999999,999998). They use the first and last shared index.
    set<uint32_t>(m1, 5, 999999, 3);
    set<uint32_t>(m1, 999999, 0, 2);
    set<uint32_t>(m2, 999999, 7, 5);
    set<uint32_t>(m2, 0, 999998, 11);
    // An old value where a sum arrives. The 15 expected below shows that it is replaced and not
    // added to, which would give 16.
    set<uint32_t>(out, 5, 7, 1);
    vorn_multiply_matrices(m1, m2, out, &t.minfo);
    EXPECT_EQ(get<uint32_t>(out, 5, 7), 15u);
    EXPECT_EQ(get<uint32_t>(out, 999999, 999998), 22u);
    // The overwritten element and the one new element, with nothing at other positions.
    EXPECT_EQ(element_count(out), 2u);
    for (vorn_matrix *m : {m1, m2, out}) vorn_matrix_free(m);
}

// ---------------------------------------------------------------------------
// m_out being an operand
// ---------------------------------------------------------------------------

enum class alias { left, right, both };

TEST(MultiplyAliasing, TheResultIsTheProductOfTheOperandsAsTheyWere) {
    gfp t;
    std::mt19937 rng(14);
    auto value = [&] { return rng() % 3 ? 1 + static_cast<uint32_t>(rng() % 5) : gfp::p - 1 - rng() % 5; };
    for (alias which : {alias::left, alias::right, alias::both}) {
        // Several rounds with new random operands, as whether an overwritten element is read again
        // depends on where the elements lie.
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(testing::Message() << "alias " << static_cast<int>(which) << " round " << round);
            const int n = 25;
            vorn_matrix *m1 = random_matrix<uint32_t>(&t.info, n, n, 150, rng, value);
            // With both operands aliased there is one matrix under two names, which is why the
            // cleanup frees m2 just when it differs.
            vorn_matrix *m2 = which == alias::both ? m1 : random_matrix<uint32_t>(&t.info, n, n, 150, rng, value);
            // The expected result: the same call on copies that nothing aliases.
            vorn_matrix *c1 = vorn_matrix_alloc(n, n, &t.info), *c2 = vorn_matrix_alloc(n, n, &t.info);
            vorn_matrix *want = vorn_matrix_alloc(n, n, &t.info);
            // The copies have to be made before the aliased call, which overwrites one of the
            // originals.
            vorn_matrix_copy(c1, m1);
            vorn_matrix_copy(c2, m2);
            // The result is an overlay, so the comparison has to start from what the aliased
            // operand holds: positions without a pair keep that operand's old values.
            vorn_matrix_copy(want, which == alias::right ? m2 : m1);
            vorn_multiply_matrices(c1, c2, want, &t.minfo);
            vorn_matrix *out = which == alias::right ? m2 : m1;
            vorn_multiply_matrices(m1, m2, out, &t.minfo);
            EXPECT_EQ(dense<uint32_t>::of(out), dense<uint32_t>::of(want));
            EXPECT_TRUE(lists_consistent(out));
            // The result is m1 or m2 under another name and is not freed separately.
            for (vorn_matrix *m : {c1, c2, want, m1}) vorn_matrix_free(m);
            if (m2 != m1) vorn_matrix_free(m2);
        }
    }
}

// Compared with the independent reference and not with a second library call, so a fault common to
// aliased and plain calls would show here.
TEST(MultiplyAliasing, DoublesOnBothPaths) {
    std::mt19937 rng(17);
    auto value = [&] { return random_double(rng); };
    for (const vorn_multiply_info *minfo : double_records) {
        for (alias which : {alias::left, alias::right, alias::both}) {
            SCOPED_TRACE(testing::Message() << (minfo == &vorn_double_multiply_info ? "inlined" : "generic")
                                            << " alias " << static_cast<int>(which));
            const int n = 30;
            vorn_matrix *m1 = random_matrix<double>(dbl, n, n, 200, rng, value);
            vorn_matrix *m2 = which == alias::both ? m1 : random_matrix<double>(dbl, n, n, 200, rng, value);
            // Taken before the call, as the operand that is also the result no longer holds its
            // values afterwards.
            const auto a = dense<double>::of(m1), b = dense<double>::of(m2);
            vorn_matrix *out = which == alias::right ? m2 : m1;
            // The old contents of the result are those of the aliased operand, so one matrix
            // enters here both as a factor and as the ground of the overlay.
            const auto want = reference_overlay(dense<double>::of(out), a, b, mul_d, add_d, true);
            vorn_multiply_matrices(m1, m2, out, minfo);
            EXPECT_TRUE(same_bits(dense<double>::of(out), want));
            EXPECT_TRUE(lists_consistent(out));
            vorn_matrix_free(m1);
            if (m2 != m1) vorn_matrix_free(m2);
        }
    }
}

// ---------------------------------------------------------------------------
// Values that own resources
// ---------------------------------------------------------------------------

int64_t boxed_at(const vorn_matrix *m, int i, int j) {
    // Reads the box where it is stored and returns the plain number, with 0 for an empty position,
    // so no box is created and the count of live ones stays as it was.
    const vorn_element *e = element_at(m, i, j);
    return e ? boxed_type::get(VORN_M_VALUE(e)) : 0;
}

// Unboxes the matrix into plain integers, which stay valid after the product has overwritten or
// destroyed the boxes.
dense<int64_t> boxed_dense(const vorn_matrix *m) {
    dense<int64_t> d(m->n_rows, m->n_cols);
    for (int i = 0; i < m->n_rows; ++i)
        for (int j = 0; j < m->n_cols; ++j) d(i, j) = boxed_at(m, i, j);
    return d;
}

// Stores boxes holding -2 to 2. The positions are drawn by remainder without a test for zero, so
// rows and cols must be positive when count is.
vorn_matrix *boxed_random(boxed_type &t, int rows, int cols, int count, std::mt19937 &rng) {
    vorn_matrix *m = vorn_matrix_alloc(rows, cols, &t.info);
    for (int k = 0; k < count; ++k) {
        // The value is itself a pointer to a box, so the library is given the address of this
        // pointer.
        void *v = nullptr;
        t.put_new(&v, static_cast<int>(rng() % 5) - 2);  // zeros and cancellations
        int i = static_cast<int>(rng() % rows), j = static_cast<int>(rng() % cols);
        // Asked before the store because the answer decides who owns the box afterwards: a nonzero
        // one now belongs to the matrix, and destroying it here would end it twice.
        if (t.info.is_zero(&t, &v)) {
            vorn_matrix_set(m, i, j, &v);
            t.info.destroy(&t, &v);  // not stored: still ours
        } else {
            vorn_matrix_set(m, i, j, &v);
        }
    }
    return m;
}

// Follows the number of live boxes through the sparse product, the dense product and the final
// frees, so a leak or a double destroy is tied to one of these steps.
TEST(MultiplyBoxed, NoValueLeaksOrIsDestroyedTwice) {
    boxed_type t;
    std::mt19937 rng(15);
    auto mul = [](int64_t a, int64_t b) { return a * b; };
    auto add = [](int64_t a, int64_t b) { return a + b; };
    long all_boxes = 0;
    for (const shape &s : shapes) {
        SCOPED_TRACE(testing::Message() << s.n << "x" << s.k << "x" << s.m);
        vorn_matrix *m1 = boxed_random(t, s.n, s.k, s.c1, rng);
        vorn_matrix *m2 = boxed_random(t, s.k, s.m, s.c2, rng);
        vorn_matrix *out = boxed_random(t, s.n, s.m, s.cout, rng);
        const auto a = boxed_dense(m1), b = boxed_dense(m2), before = boxed_dense(out);
        vorn_multiply_matrices(m1, m2, out, &t.minfo);
        const auto want = reference_overlay(before, a, b, mul, add, true);
        EXPECT_EQ(boxed_dense(out), want);
        EXPECT_TRUE(lists_consistent(out));
        // One box per element and one per zero value, nothing else.
        EXPECT_EQ(t.live, static_cast<long>(element_count(m1) + element_count(m2) + element_count(out) + 3));

        // Cells start without a box; those with a pair receive the sum's.
        std::vector<int64_t *> cells(static_cast<std::size_t>(s.n) * s.m, nullptr);
        // Baseline for the dense call, whose boxes go to the cells and not to a matrix.
        const long live = t.live;
        vorn_multiply_matrices_to_densematrix(m1, m2, cells.data(), s.m * sizeof(int64_t *), &t.minfo);
        // Cells that meet no pair are marked with -99, as 0 is a possible sum and has a box of its
        // own.
        const auto sums = reference_overlay(dense<int64_t>(s.n, s.m, -99), a, b, mul, add, false);
        long boxes = 0;
        for (int i = 0; i < s.n; ++i)
            for (int j = 0; j < s.m; ++j) {
                int64_t *&cell = cells[static_cast<std::size_t>(i) * s.m + j];
                // A null cell reads as the mark, so a cell left without a box where a sum of 0
                // belongs is noticed.
                EXPECT_EQ(cell ? *cell : -99, sums(i, j));
                // The cells belong to the test, so it destroys what the call put there. The comma
                // keeps the count under the same condition as the destroy.
                if (cell) t.info.destroy(&t, &cell), ++boxes;
            }
        EXPECT_EQ(t.live, live);
        all_boxes += boxes;
        for (vorn_matrix *m : {m1, m2, out}) vorn_matrix_free(m);
        // Freeing a matrix has to release its elements and its zero value. The shared counter then
        // starts from 0 for the next shape.
        EXPECT_EQ(t.live, 0);
    }
    // Makes sure that the dense part did receive boxes, as the checks above would also pass if it
    // had none to destroy.
    EXPECT_GT(all_boxes, 0);
}

// Overwriting an element destroys its box, so a product that still needed that operand value would
// read a box that is gone.
TEST(MultiplyBoxed, AliasedOperandsAreReadBeforeTheyAreOverwritten) {
    boxed_type t;
    std::mt19937 rng(16);
    for (alias which : {alias::left, alias::right, alias::both}) {
        SCOPED_TRACE(static_cast<int>(which));
        const int n = 20;
        vorn_matrix *m1 = boxed_random(t, n, n, 160, rng);
        vorn_matrix *m2 = which == alias::both ? m1 : boxed_random(t, n, n, 160, rng);
        // Plain numbers are taken out first, as the call may destroy the boxes of an operand.
        const auto a = boxed_dense(m1), b = boxed_dense(m2);
        vorn_matrix *out = which == alias::right ? m2 : m1;
        const auto want = reference_overlay(boxed_dense(out), a, b, [](int64_t x, int64_t y) { return x * y; },
                                            [](int64_t x, int64_t y) { return x + y; }, true);
        vorn_multiply_matrices(m1, m2, out, &t.minfo);
        EXPECT_EQ(boxed_dense(out), want);
        EXPECT_TRUE(lists_consistent(out));
        vorn_matrix_free(m1);
        if (m2 != m1) vorn_matrix_free(m2);
        // With both operands aliased the matrix is freed once, and the count must still come to 0.
        EXPECT_EQ(t.live, 0);
    }
}

// ---------------------------------------------------------------------------
// Contract checks
// ---------------------------------------------------------------------------

// A record whose arithmetic says so on stderr: a check that ran after it
// would not leave the one line the death test expects.
void loud(void *, const void *, const void *, void *out) {
    // Serves as multiply and as add, so one line on stderr stands for one call of either. It
    // stores 1 so that the product is not zero.
    std::fputs("arithmetic ran\n", stderr);
    *static_cast<uint32_t *>(out) = 1;
}

struct MultiplyDeathTest : testing::Test {
    // The checks compare descriptor addresses, so matrices made with look_alike.info have to be
    // refused although their values would multiply just as well.
    gfp t, look_alike;  // look_alike: same contents, another address
    vorn_multiply_info minfo{};
    // Built in SetUp for each test from this fixture's own t, with the loud function in both
    // arithmetic places.
    void SetUp() override { minfo = {&t.info, &t.info, &t.info, loud, loud, nullptr}; }
};

// Each case passes the checks before its own, and all but the last break a later one too. The text
// reported therefore shows the order of the checks, not just that they exist.
TEST_F(MultiplyDeathTest, SparseChecksInOrderBeforeAnything) {
    // The same contents at a second address, used for the operand and the result that must fail
    // the descriptor check.
    vorn_value_info twin = t.info;
    vorn_matrix *a23 = matrix_of<uint32_t>(&t.info, {{1, 1, 1}, {1, 1, 1}});
    vorn_matrix *b34 = vorn_matrix_alloc(3, 4, &t.info);
    vorn_matrix *b24 = vorn_matrix_alloc(2, 4, &t.info);
    // One element in row 0 is enough to meet a pair in both rows of a23, so the arithmetic would
    // run if a check came too late.
    set<uint32_t>(b34, 0, 0, 1);
    set<uint32_t>(b24, 0, 0, 1);
    vorn_matrix *other23 = matrix_of<uint32_t>(&look_alike.info, {{1, 1, 1}, {1, 1, 1}});
    vorn_matrix *other34 = vorn_matrix_alloc(3, 4, &twin);
    vorn_matrix *out24 = vorn_matrix_alloc(2, 4, &t.info), *out34 = vorn_matrix_alloc(3, 4, &t.info);
    vorn_matrix *out23 = vorn_matrix_alloc(2, 3, &t.info), *other_out24 = vorn_matrix_alloc(2, 4, &twin);
    // For example, the first case has a result with 3 rows where m1 has 2, and also a wrong shared
    // dimension and a foreign left descriptor. Just the row message may appear.
    struct {
        const vorn_matrix *m1, *m2;
        vorn_matrix *out;
        const char *text;
    } cases[] = {
        {other23, b24, out34, "n_rows == m_out->n_rows"},
        {other23, b24, out23, "n_cols == m_out->n_cols"},
        {other23, b24, other_out24, "m1->n_cols == m2->n_rows"},
        {other23, other34, other_out24, "minfo->in1 == m1->vinfo"},
        {a23, other34, other_out24, "minfo->in2 == m2->vinfo"},
        {a23, b34, other_out24, "minfo->out == m_out->vinfo"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_CONTRACT_FAILURE("vorn_multiply.cpp", c.text, vorn_multiply_matrices(c.m1, c.m2, c.out, &minfo));
    }
    // The same arguments in order pass all six checks and reach the arithmetic.
    auto r = run_in_child([&] { vorn_multiply_matrices(a23, b34, out24, &minfo); });
    EXPECT_EQ(r.signal, 0);
    // Two lines and no more: a single product at a position needs no add, which would have printed
    // as well.
    EXPECT_EQ(r.err, "arithmetic ran\narithmetic ran\n");  // one product per row
    for (vorn_matrix *m : {a23, b34, b24, other23, other34, out24, out34, out23, other_out24}) vorn_matrix_free(m);
}

// Has no result matrix to compare, so the stride check takes the place of the two shape checks and
// comes first.
TEST_F(MultiplyDeathTest, DenseChecksInOrderBeforeAnything) {
    vorn_value_info twin = t.info;
    vorn_matrix *a23 = matrix_of<uint32_t>(&t.info, {{1, 1, 1}, {1, 1, 1}});
    vorn_matrix *b34 = vorn_matrix_alloc(3, 4, &t.info);
    vorn_matrix *b24 = vorn_matrix_alloc(2, 4, &t.info);
    set<uint32_t>(b34, 0, 0, 1);
    vorn_matrix *other23 = matrix_of<uint32_t>(&look_alike.info, {{1, 1, 1}, {1, 1, 1}});
    vorn_matrix *other34 = vorn_matrix_alloc(3, 4, &twin);
    // Room for two rows of four cells and one cell more. Even the stride of 17 bytes would end at
    // byte 17 + 16 = 33 of the 36.
    std::vector<uint32_t> block(2 * 4 + 1);
    // The smallest stride allowed: four cells of 4 bytes make 16, so 15 is refused and 16
    // accepted.
    const std::size_t exact = 4 * sizeof(uint32_t);
    struct {
        const vorn_matrix *m1, *m2;
        std::size_t stride;
        const char *text;
    } cases[] = {
        {other23, b24, exact - 1, "stride >= n_cols * minfo->out->sizeof_value"},
        {other23, b24, 0, "stride >= n_cols * minfo->out->sizeof_value"},
        {other23, b24, exact, "m1->n_cols == m2->n_rows"},
        {other23, other34, exact, "minfo->in1 == m1->vinfo"},
        {a23, other34, exact + 1, "minfo->in2 == m2->vinfo"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_CONTRACT_FAILURE("vorn_multiply.cpp", c.text,
                                vorn_multiply_matrices_to_densematrix(c.m1, c.m2, block.data(), c.stride, &minfo));
    }
    // An exact stride is accepted, and the out descriptor is not compared
    // with anything.
    vorn_multiply_info other_out = minfo;
    other_out.out = &twin;
    auto r = run_in_child([&] { vorn_multiply_matrices_to_densematrix(a23, b34, block.data(), exact, &other_out); });
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "arithmetic ran\narithmetic ran\n");  // one product per row
    for (vorn_matrix *m : {a23, b34, b24, other23, other34}) vorn_matrix_free(m);
}

TEST_F(MultiplyDeathTest, RemovalReportsColumnListsThatDisagree) {
    // The element at (0, 0) of m_out is missing from its column list; a
    // cancelling sum there must not unlink some other element.
    minfo = t.minfo;
    // The products are 1*1 and (p - 1)*1, which add up to p and so to 0 in the field. The real
    // arithmetic of t is needed here, since the loud function could not produce a zero sum.
    vorn_matrix *m1 = matrix_of<uint32_t>(&t.info, {{1, gfp::p - 1}});
    vorn_matrix *m2 = matrix_of<uint32_t>(&t.info, {{1}, {1}});
    // Holds a 5 where the sum cancels, so there is an element to remove and the removal has to
    // look it up in both lists.
    vorn_matrix *out = matrix_of<uint32_t>(&t.info, {{5}});
    // The column list is broken inside the checked statement, right before the product, so the
    // damage belongs to the run that is meant to stop at the check.
    EXPECT_CONTRACT_FAILURE("vorn_multiply.cpp", "*row_slot == *col_slot", {
        out->cols[0] = nullptr;
        vorn_multiply_matrices(m1, m2, out, &minfo);
    });
    for (vorn_matrix *m : {m1, m2, out}) vorn_matrix_free(m);
}

}  // namespace
