// What the strategies of sparse multiplication share: the arithmetic
// kernels, the per-column cursor, the set of columns met in a row, and the
// one kernel that accumulates a result row.
//
// The product is formed a result row at a time: for each element (i, k) of
// m1's row i, the row k of m2 is run along and each product lands in a
// workspace slot of its result column. Because m1's row is walked in
// ascending k, every position (i, j) meets its pairs in ascending shared
// index, so each sum is ((first + second) + third) + ..., the first product
// copied as bytes and every later one added with add(sum, product, sum):
// the same sum a walk of row i against column j would form. Only the
// interleaving of multiply and add between different positions of a row
// differs. The cost is the number of products plus one pass over the rows,
// never n_rows x n_cols.
//
// m2 is read through its row lists: for a consistent matrix they hold the
// same elements as its column lists.
#pragma once

#include <algorithm>
#include <type_traits>

#include "../vorn_core.hpp"

namespace vorn::detail::mult {

// Every entry point of multiplication reports under this module.
inline constexpr auto &module = modules::multiply;

// Zeroed scratch: calloc leaves fresh pages untouched until they are used.
inline scratch_ptr zeroed_alloc(std::size_t bytes) { return scratch_ptr(std::calloc(bytes ? bytes : 1, 1)); }

// The checks of the sparse and of the dense product, in their order: one
// text for the serial calls, the calls over an executor and the validators.
inline bool check_product(const checks &c, const vorn_matrix *m1, const vorn_matrix *m2,
                          const vorn_matrix *m_out, const vorn_multiply_info *minfo) {
    const int32_t n_rows = m1->n_rows, n_cols = m2->n_cols;
    VORN_CHECK_IN(c, module, 38, "n_rows == m_out->n_rows", n_rows == m_out->n_rows);
    VORN_CHECK_IN(c, module, 39, "n_cols == m_out->n_cols", n_cols == m_out->n_cols);
    VORN_CHECK_IN(c, module, 40, "m1->n_cols == m2->n_rows", m1->n_cols == m2->n_rows);
    VORN_CHECK_IN(c, module, 41, "minfo->in1 == m1->vinfo", minfo->in1 == m1->vinfo);
    VORN_CHECK_IN(c, module, 42, "minfo->in2 == m2->vinfo", minfo->in2 == m2->vinfo);
    VORN_CHECK_IN(c, module, 43, "minfo->out == m_out->vinfo", minfo->out == m_out->vinfo);
    return true;
}

inline bool check_dense_product(const checks &c, const vorn_matrix *m1, const vorn_matrix *m2,
                                std::size_t stride, const vorn_multiply_info *minfo) {
    const int32_t n_cols = m2->n_cols;
    VORN_CHECK_IN(c, module, 49, "stride >= n_cols * minfo->out->sizeof_value",
                  stride >= n_cols * minfo->out->sizeof_value);
    VORN_CHECK_IN(c, module, 51, "m1->n_cols == m2->n_rows", m1->n_cols == m2->n_rows);
    VORN_CHECK_IN(c, module, 52, "minfo->in1 == m1->vinfo", minfo->in1 == m1->vinfo);
    VORN_CHECK_IN(c, module, 53, "minfo->in2 == m2->vinfo", minfo->in2 == m2->vinfo);
    return true;
}

// The one dispatch point of a call: the caller's record, or inlined doubles
// for the library's own double record.
template <class F>
void with_kernel(const vorn_multiply_info *minfo, F &&run) {
    with_arithmetic(minfo == &vorn_double_multiply_info, arithmetic_of(minfo), run);
}

// ---------------------------------------------------------------------------
// Columns of a result row
// ---------------------------------------------------------------------------

// The cursor of one result column: the link at which the column's walk
// stopped for an earlier row, and the element it points at. Keeping that
// element's address here means a store reads nothing of the column's
// previous element, which was written rows ago and has left the cache; with
// an m_out that starts empty the cursor sits at the column's tail and a
// store touches no other element at all. Every element before the link has a
// row below the rows still to come.
struct column_cursor {
    vorn_element **link;
    vorn_element *next;  // *link
};

// The columns met in the current row, as bits: one per column, and one per
// word of those, so that the row's columns come out ascending without a
// sort (whose comparisons of random columns mispredict), in time
// proportional to their number plus the summary words they span.
struct column_bits {
    uint64_t *words;     // bit j % 64 of word j / 64: column j met in this row
    uint64_t *summary;   // bit w % 64 of word w / 64: words[w] is not zero
    uint32_t low, high;  // summary words [low, high] may be non-zero
};

// Marks column j; true when it was marked already.
inline bool column_bits_test_set(column_bits &b, uint32_t j) {
    const uint32_t w = j >> 6;
    const uint64_t bit = uint64_t{1} << (j & 63);
    if (b.words[w] & bit) return true;
    b.words[w] |= bit;
    const uint32_t s = w >> 6;
    b.summary[s] |= uint64_t{1} << (w & 63);
    if (s < b.low) b.low = s;
    if (s > b.high) b.high = s;
    return false;
}

// Calls each(col) for the marked columns, ascending, and clears every bit.
template <class F>
inline void column_bits_drain(column_bits &b, F &&each) {
    for (uint32_t s = b.low; s <= b.high; ++s) {
        for (uint64_t sw = b.summary[s]; sw; sw &= sw - 1) {
            const uint32_t w = (s << 6) + static_cast<uint32_t>(__builtin_ctzll(sw));
            for (uint64_t bits = b.words[w]; bits; bits &= bits - 1)
                each((w << 6) + static_cast<uint32_t>(__builtin_ctzll(bits)));
            b.words[w] = 0;
        }
        b.summary[s] = 0;
    }
    b.low = UINT32_MAX;
    b.high = 0;
}

// The marked columns, ascending, into `cols`; their count.
inline uint32_t column_bits_take(column_bits &b, uint32_t *cols) {
    uint32_t count = 0;
    column_bits_drain(b, [&](uint32_t col) { cols[count++] = col; });
    return count;
}

// ---------------------------------------------------------------------------
// The accumulate kernel
// ---------------------------------------------------------------------------

// m2's rows as they are stored: each(col, value) along row k.
struct linked_rows {
    const vorn_matrix *m;
    void prefetch(uint32_t k) const { __builtin_prefetch(m->rows[k]); }
    template <class F>
    void each(uint32_t k, F &&f) const {
        for (const vorn_element *q = m->rows[k]; q; q = q->row_next) f(q->col, element_value(q));
    }
};

// Runs every pair of row `row` of the product: m1's row in ascending column
// k, and for each of its elements, m2's row k (from `rows`, any source with
// prefetch(k) and each(k, f)). `first_in_row(j)` tells whether the slot of
// column j is met for the first time in this row, and notes that it now is
// met: such a slot receives the product's bytes; later products are added
// into it and then destroyed, as they are superseded by the sum. The slot of
// column j lies at sums + j * size. The doubles' product lives in a local,
// which the compiler keeps in a register; any other goes to `product`.
template <class K, class Rows, class FirstInRow>
void accumulate_row(const K &k, const vorn_matrix *m1, const Rows &rows, uint32_t row, char *sums,
                    FirstInRow &&first_in_row, void *shared_product) {
    const std::size_t size = k.values.size();
    product_storage<K> storage{0.0, shared_product};
    void *product = storage.get();
    for (const vorn_element *p = m1->rows[row]; p; p = p->row_next) {
        const void *a = element_value(p);
        // The row of m2 that comes next may be scattered far from this one.
        if (p->row_next) rows.prefetch(p->row_next->col);
        rows.each(p->col, [&](uint32_t j, const void *b) {
            void *sum = sums + j * size;
            k.multiply(a, b, product);
            if (first_in_row(j)) {
                std::memcpy(sum, product, size);
            } else {
                k.add(sum, product, sum);
                k.values.destroy(product);
            }
        });
    }
}

// m2's rows of doubles, packed: row k's columns and values at
// [start[k], start[k + 1]). Each row of m2 is run along once for every
// element of m1 in its column; where those elements are scattered over m1's
// rows, so are the row's visits, and its elements, scattered over the heap,
// have left the cache in between. Packed in one walk, a row is one short
// run of memory.
struct packed_rows {
    scratch_ptr start_storage, cols_storage, values_storage;
    std::size_t capacity = 0;

    std::size_t *start() const { return static_cast<std::size_t *>(start_storage.get()); }
    uint32_t *cols() const { return static_cast<uint32_t *>(cols_storage.get()); }
    double *values() const { return static_cast<double *>(values_storage.get()); }

    void prefetch(uint32_t k) const {
        __builtin_prefetch(&cols()[start()[k]]);
        __builtin_prefetch(&values()[start()[k]]);
    }
    template <class F>
    void each(uint32_t k, F &&f) const {
        const uint32_t *c = cols();
        const double *v = values();
        for (std::size_t t = start()[k], end = start()[k + 1]; t < end; ++t) f(c[t], &v[t]);
    }
};

// Room for `needed` packed elements, doubling.
inline bool packed_reserve(packed_rows &pk, std::size_t needed, on_oom oom = on_oom::end) {
    if (needed <= pk.capacity) return true;
    const std::size_t capacity = std::max<std::size_t>({needed, 2 * pk.capacity, 1024});
    const bool cols_grown = scratch_grow(pk.cols_storage, capacity * sizeof(uint32_t));
    if (!VORN_HAD(oom, module, 201, "cols_grown", cols_grown)) return false;
    const bool values_grown = scratch_grow(pk.values_storage, capacity * sizeof(double));
    if (!VORN_HAD(oom, module, 203, "values_grown", values_grown)) return false;
    pk.capacity = capacity;
    return true;
}

// A banded product instead meets each row of m2 within a few consecutive
// rows of m1, while its elements are still in the cache, and packing would
// only add the copy. Sampled on rows spread over m1: are most elements far
// from the diagonal?
inline bool meets_rows_scattered(const vorn_matrix *m1) {
    constexpr uint32_t near = 64, samples = 64;
    const auto n_rows = static_cast<uint32_t>(m1->n_rows);
    const uint32_t step = std::max<uint32_t>(1, n_rows / samples);
    std::size_t far = 0, total = 0;
    for (uint32_t i = 0; i < n_rows; i += step)
        for (const vorn_element *p = m1->rows[i]; p; p = p->row_next) {
            far += p->col + near < i || p->col > i + near;
            ++total;
        }
    return 2 * far > total;
}

// Rows [begin, end) of a dense result: each row accumulates in its own
// cells, a mark per column (1 + the last row whose sum the cell holds)
// telling a cell's first product.
template <class K>
void multiply_rows_into_cells(const K &k, const vorn_matrix *m1, const vorn_matrix *m2, char *dense_out,
                              std::size_t stride, uint32_t *marks, void *product, uint32_t begin,
                              uint32_t end) {
    for (uint32_t i = begin; i < end; ++i) {
        const uint32_t stamp = i + 1;
        auto first_in_row = [marks, stamp](uint32_t j) {
            if (marks[j] == stamp) return false;
            marks[j] = stamp;
            return true;
        };
        accumulate_row(k, m1, linked_rows{m2}, i, dense_out + static_cast<std::size_t>(i) * stride,
                       first_in_row, product);
    }
}

// ---------------------------------------------------------------------------
// The sparse strategies
// ---------------------------------------------------------------------------

// What every sparse strategy needs beyond its operands, allocated before
// anything is written: a sum slot and a cursor per result column (the
// cursors zeroed: a null link is a column not yet reached), the shared
// product, and the column bits.
struct sums_workspace {
    scratch_ptr values, cursors_storage, product, words, summary;
    char *sums;
    column_cursor *cursors;
    column_bits met;
};

bool sums_workspace_init(sums_workspace &w, const vorn_matrix *m_out, std::size_t size, on_oom oom);

// The elements a failed product into an empty m_out stored, destroyed and
// given back to its storage: m_out is empty again, with more room.
void discard_elements(vorn_matrix *m);

// The strategies that a recoverable product runs return false when storage
// cannot be had under on_oom::report; every value they made is then
// destroyed, and what they leave in m_out the caller says.
//
// m_out holds no element and is not m2. A failure may leave some rows
// stored: the recoverable product discards them.
template <class K>
bool multiply_into_empty(const K &k, const vorn_matrix *m1, const vorn_matrix *m2, vorn_matrix *m_out,
                         sums_workspace &w, on_oom oom);
// m_out holds elements and is not m2: the product is laid over it row by row.
template <class K>
void multiply_overlay(const K &k, const vorn_matrix *m1, const vorn_matrix *m2, vorn_matrix *m_out,
                      sums_workspace &w);
// m_out is m2: the whole product is staged, then laid over it. The
// recoverable product takes this way for every m_out that holds elements:
// it has the slots of every position the product may add before the first
// store, so that a failure leaves m_out as it was.
template <class K>
bool multiply_staged(const K &k, const vorn_matrix *m1, const vorn_matrix *m2, vorn_matrix *m_out,
                     sums_workspace &w, on_oom oom);

#define VORN_MULTIPLY_STRATEGY_INSTANCES(result, name, ...)                                                   \
    template result name<record_arithmetic>(const record_arithmetic &, const vorn_matrix *,                   \
                                            const vorn_matrix *, vorn_matrix *, sums_workspace & __VA_ARGS__); \
    template result name<double_arithmetic>(const double_arithmetic &, const vorn_matrix *,                   \
                                            const vorn_matrix *, vorn_matrix *, sums_workspace & __VA_ARGS__); \
    template result name<modular_arithmetic>(const modular_arithmetic &, const vorn_matrix *,                 \
                                             const vorn_matrix *, vorn_matrix *, sums_workspace & __VA_ARGS__)

}  // namespace vorn::detail::mult
