// Sparse matrix multiplication, into a sparse matrix or a dense row-major
// block.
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
//
// The sums of a row are then stored in ascending column, rows ascending,
// with the effects of vorn_matrix_set: the zero test, the destroy of an
// overwritten value, the overwritten element kept at its address, and the
// removal of a position whose sum is zero. Each result column keeps a cursor
// (the link at which the previous row stopped) so that no store walks a
// column list from its head.
#include <algorithm>
#include <type_traits>

#include "vorn_core.hpp"

using namespace vorn::detail;

namespace {
constexpr auto &module = modules::multiply;
}

namespace {

// Zeroed scratch: calloc leaves fresh pages untouched until they are used.
scratch_ptr zeroed_alloc(std::size_t bytes) { return scratch_ptr(std::calloc(bytes ? bytes : 1, 1)); }

// ---------------------------------------------------------------------------
// Arithmetic: the caller's record, or inlined doubles for the library's own
// double record. Both run the same operations in the same order.
// ---------------------------------------------------------------------------

struct record_kernel {
    record_values values;
    record_op multiply;
    record_op add;
};

struct double_kernel {
    double_values values;
    double_multiply multiply;
    double_add add;
};

template <class F>
void with_kernel(const vorn_multiply_info *minfo, F &&run) {
    if (minfo == &vorn_double_multiply_info)
        run(double_kernel{});
    else
        run(record_kernel{{minfo->out}, {minfo->multiply, minfo->context}, {minfo->add, minfo->context}});
}

// ---------------------------------------------------------------------------
// Accumulating one result row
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

// Result slots of the current row, by column, with a mark per column that
// tells whether the slot already holds this row's running sum. The marks
// start zeroed by calloc, and a column's cursor is set up when the column is
// first met: a call touches only the workspace of the columns its products
// reach, so even a huge, almost empty product costs its products.
struct row_slots {
    char *values;            // one slot of sizeof_value bytes per result column
    std::size_t size;        // sizeof_value of the result type
    uint32_t *marks;         // 1 + the last row whose sum the slot holds; 0: never met
    column_bits *met;        // columns of the current row's sums; may be null
    uint32_t *touched;       // the same columns, ascending, once the row is complete
    uint32_t count;          // how many of them
    column_cursor *cursors;  // per result column of a sparse m_out; may be null
    vorn_element **heads;    // m_out's column heads, where each cursor starts
};

// Runs every pair of row `row` of the product: m1's row in ascending column
// k, and for each of its elements, m2's row k. A slot met for the first time
// in this row receives the product's bytes; later products are added into it
// and then destroyed, as they are superseded by the sum.
template <class K>
void accumulate_row(const K &k, const vorn_matrix *m1, const vorn_matrix *m2, uint32_t row, row_slots &slots,
                    void *product) {
    const std::size_t size = k.values.size();
    const uint32_t stamp = row + 1;
    slots.count = 0;
    for (const vorn_element *p = m1->rows[row]; p; p = p->row_next) {
        const void *a = element_value(p);
        for (const vorn_element *q = m2->rows[p->col]; q; q = q->row_next) {
            const uint32_t j = q->col;
            void *sum = slots.values + j * size;
            k.multiply(a, element_value(q), product);
            if (slots.marks[j] != stamp) {
                if (slots.cursors && slots.marks[j] == 0)
                    slots.cursors[j] = {&slots.heads[j], slots.heads[j]};
                slots.marks[j] = stamp;
                if (slots.met) (void)column_bits_test_set(*slots.met, j);
                std::memcpy(sum, product, size);
            } else {
                k.add(sum, product, sum);
                k.values.destroy(product);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Storing one result row into m_out
// ---------------------------------------------------------------------------

// Moves the cursor to the first element whose row is not below `row`.
inline void cursor_seek(column_cursor &c, uint32_t row) {
    while (c.next && c.next->row < row) {
        c.link = &c.next->col_next;
        c.next = c.next->col_next;
    }
}

// Removes the element at (row, col), reached through both of its links.
template <class Values>
void unlink_element(const Values &values, vorn_element **row_slot, column_cursor &c) {
    vorn_element **col_slot = c.link;
    VORN_CHECK_AT(module, "*row_slot == *col_slot", *row_slot == *col_slot);
    vorn_element *element = *row_slot;
    *row_slot = element->row_next;
    *col_slot = c.next = element->col_next;
    values.destroy(element_value(element));
    element_release(element);
}

// Creates the element of a non-zero sum at both links; the cursor moves past
// it, as no later row stops before it.
template <class Values>
vorn_element *insert_element(const Values &values, vorn_element **row_slot, column_cursor &c, uint32_t row,
                             uint32_t col, const void *sum) {
    vorn_element *element = element_alloc(values.size());
    VORN_CHECK_AT(module, "element", element);
    element->row = row;
    element->col = col;
    std::memcpy(element_value(element), sum, values.size());
    link_at<row_dir>(row_slot, element);
    element->col_next = c.next;
    *c.link = element;
    c.link = &element->col_next;
    return element;
}

// Stores the sums of row `row` at the ascending columns cols[0..count), the
// sum of cols[t] at sum_at(t), as vorn_matrix_set would store each. A zero
// sum is not stored, so it is destroyed here; a stored one moves into m_out.
template <class Values, class SumAt>
void store_row(const Values &values, vorn_matrix *m_out, column_cursor *cursors, uint32_t row,
               const uint32_t *cols, uint32_t count, SumAt &&sum_at) {
    vorn_element **row_slot = &m_out->rows[row];
    for (uint32_t t = 0; t < count; ++t) {
        const uint32_t col = cols[t];
        void *sum = sum_at(t);
        column_cursor &c = cursors[col];
        row_slot = seek<row_dir>(row_slot, col);
        cursor_seek(c, row);
        vorn_element *found = *row_slot && (*row_slot)->col == col ? *row_slot : nullptr;
        if (values.is_zero(sum)) {
            if (found) unlink_element(values, row_slot, c);
            values.destroy(sum);
        } else if (found) {
            values.destroy(element_value(found));
            std::memcpy(element_value(found), sum, values.size());
            row_slot = &found->row_next;
            if (c.next == found) {
                c.link = &found->col_next;
                c.next = found->col_next;
            }
        } else {
            row_slot = &insert_element(values, row_slot, c, row, col, sum)->row_next;
        }
    }
}

// ---------------------------------------------------------------------------
// Sparse result
// ---------------------------------------------------------------------------

// Everything one sparse product needs beyond its operands, allocated before
// anything is written.
struct sparse_workspace {
    scratch_ptr values, marks, touched, cursors_storage, product, words, summary;
    column_bits met;
    row_slots slots;
    column_cursor *cursors;
};

void sparse_workspace_init(sparse_workspace &w, vorn_matrix *m_out, std::size_t size) {
    const auto n_cols = static_cast<std::size_t>(m_out->n_cols);
    w.values = scratch_alloc(n_cols * size);
    VORN_CHECK_AT(module, "w.values", w.values);
    w.marks = zeroed_alloc(n_cols * sizeof(uint32_t));
    VORN_CHECK_AT(module, "w.marks", w.marks);
    w.touched = scratch_alloc(n_cols * sizeof(uint32_t));
    VORN_CHECK_AT(module, "w.touched", w.touched);
    // Zeroed: an empty m_out takes a null link for a column not yet reached.
    w.cursors_storage = zeroed_alloc(n_cols * sizeof(column_cursor));
    VORN_CHECK_AT(module, "w.cursors_storage", w.cursors_storage);
    w.product = scratch_alloc(size);
    VORN_CHECK_AT(module, "w.product", w.product);
    const std::size_t n_words = (n_cols + 63) / 64, n_summary = (n_words + 63) / 64;
    w.words = zeroed_alloc(n_words * sizeof(uint64_t));
    VORN_CHECK_AT(module, "w.words", w.words);
    w.summary = zeroed_alloc(n_summary * sizeof(uint64_t));
    VORN_CHECK_AT(module, "w.summary", w.summary);
    w.met = {static_cast<uint64_t *>(w.words.get()), static_cast<uint64_t *>(w.summary.get()), UINT32_MAX, 0};
    w.cursors = static_cast<column_cursor *>(w.cursors_storage.get());
    w.slots.values = static_cast<char *>(w.values.get());
    w.slots.size = size;
    w.slots.marks = static_cast<uint32_t *>(w.marks.get());
    w.slots.met = &w.met;
    w.slots.touched = static_cast<uint32_t *>(w.touched.get());
    w.slots.count = 0;
    w.slots.cursors = w.cursors;
    w.slots.heads = m_out->cols;
}

// m_out is neither operand's right side: row i of m_out is written only
// after row i of the product is complete, and no later row reads it (m1's
// later rows are other rows; m2 is not m_out).
template <class K>
void multiply_row_by_row(const K &k, const vorn_matrix *m1, const vorn_matrix *m2, vorn_matrix *m_out,
                         sparse_workspace &w) {
    row_slots &slots = w.slots;
    for (int32_t i = 0; i < m1->n_rows; ++i) {
        const auto row = static_cast<uint32_t>(i);
        accumulate_row(k, m1, m2, row, slots, w.product.get());
        slots.count = column_bits_take(*slots.met, slots.touched);
        store_row(k.values, m_out, w.cursors, row, slots.touched, slots.count,
                  [&](uint32_t t) { return slots.values + slots.touched[t] * slots.size; });
    }
}

// An m_out without elements, the common case: each result row is appended
// at its row's tail, and each element at its column's tail, kept per column
// in the cursor's link. That link lies in the column's previous element,
// written rows ago: for a banded product it is still in the cache, and for
// a scattered one its line is requested for writing when the column is
// first met in the row, so that it has arrived by the time the row is
// stored. (Linking the columns in a pass over all elements afterwards reads
// and writes every element a second time.) Stores, zero tests and destroys
// happen in the order of the cursor path, and the lists end the same: rows
// ascending by column, columns ascending by row.
//
// No cursor is set up here, so the column's bit alone tells whether its slot
// already holds this row's sum: the bits of a row fit in the first-level
// cache, where a mark per column would not.
//
// As accumulate_row, for a row whose columns are marked only in `met`. The
// doubles' product lives in a local, which the compiler keeps in a register.
// A column's tail link is null until the column gets its first element.
template <class K>
void accumulate_marked_row(const K &k, const vorn_matrix *m1, const vorn_matrix *m2, uint32_t row,
                           char *values, column_bits &met, void *shared_product, const column_cursor *tails) {
    const std::size_t size = k.values.size();
    double own_product;
    void *product = std::is_same_v<K, double_kernel> ? static_cast<void *>(&own_product) : shared_product;
    for (const vorn_element *p = m1->rows[row]; p; p = p->row_next) {
        const void *a = element_value(p);
        // The row of m2 that comes next is scattered far from this one.
        if (p->row_next) __builtin_prefetch(m2->rows[p->row_next->col]);
        for (const vorn_element *q = m2->rows[p->col]; q; q = q->row_next) {
            void *sum = values + q->col * size;
            k.multiply(a, element_value(q), product);
            if (!column_bits_test_set(met, q->col)) {
                __builtin_prefetch(tails[q->col].link, 1);
                std::memcpy(sum, product, size);
            } else {
                k.add(sum, product, sum);
                k.values.destroy(product);
            }
        }
    }
}

// Appends the sums of the marked columns, ascending, at row `row` and at
// their columns' tails, and clears every bit.
template <class Values>
void append_marked_row(const Values &values, vorn_matrix *m_out, uint32_t row, column_bits &b,
                       char *slot_values, column_cursor *tails) {
    const std::size_t size = values.size();
    vorn_element **tail = &m_out->rows[row];
    column_bits_drain(b, [&](uint32_t col) {
        void *sum = slot_values + col * size;
        if (values.is_zero(sum)) {
            values.destroy(sum);
            return;
        }
        vorn_element *element = element_alloc(size);
        VORN_CHECK_AT(module, "element", element);
        element->row = row;
        element->col = col;
        element->col_next = nullptr;
        std::memcpy(element_value(element), sum, size);
        *tail = element;
        tail = &element->row_next;
        vorn_element **&col_tail = tails[col].link;
        *(col_tail ? col_tail : &m_out->cols[col]) = element;
        col_tail = &element->col_next;
    });
    *tail = nullptr;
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
};

// A banded product instead meets each row of m2 within a few consecutive
// rows of m1, while its elements are still in the cache, and packing would
// only add the copy. Sampled on rows spread over m1: are most elements far
// from the diagonal?
bool meets_rows_scattered(const vorn_matrix *m1) {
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

void packed_reserve(packed_rows &pk, std::size_t needed) {
    if (needed <= pk.capacity) return;
    const std::size_t capacity = std::max<std::size_t>({needed, 2 * pk.capacity, 1024});
    const bool cols_grown = scratch_grow(pk.cols_storage, capacity * sizeof(uint32_t));
    VORN_CHECK_AT(module, "cols_grown", cols_grown);
    const bool values_grown = scratch_grow(pk.values_storage, capacity * sizeof(double));
    VORN_CHECK_AT(module, "values_grown", values_grown);
    pk.capacity = capacity;
}

void pack_rows(const vorn_matrix *m, packed_rows &pk) {
    const auto n_rows = static_cast<std::size_t>(m->n_rows);
    pk.start_storage = scratch_alloc((n_rows + 1) * sizeof(std::size_t));
    VORN_CHECK_AT(module, "pk.start_storage", pk.start_storage);
    std::size_t used = 0;
    for (std::size_t k = 0; k < n_rows; ++k) {
        pk.start()[k] = used;
        for (const vorn_element *q = m->rows[k]; q; q = q->row_next) {
            packed_reserve(pk, used + 1);
            pk.cols()[used] = q->col;
            pk.values()[used] = load_double(element_value(q));
            ++used;
        }
    }
    pk.start()[n_rows] = used;
}

// accumulate_marked_row for doubles, on m2's packed rows.
void accumulate_packed_row(const vorn_matrix *m1, const packed_rows &pk, uint32_t row, double *sums,
                           column_bits &met, const column_cursor *tails) {
    const std::size_t *start = pk.start();
    const uint32_t *cols = pk.cols();
    const double *values = pk.values();
    for (const vorn_element *p = m1->rows[row]; p; p = p->row_next) {
        const double a = load_double(element_value(p));
        if (p->row_next) {
            __builtin_prefetch(&cols[start[p->row_next->col]]);
            __builtin_prefetch(&values[start[p->row_next->col]]);
        }
        for (std::size_t t = start[p->col], end = start[p->col + 1]; t < end; ++t) {
            const uint32_t j = cols[t];
            const double product = a * values[t];
            if (!column_bits_test_set(met, j)) {
                __builtin_prefetch(tails[j].link, 1);
                sums[j] = product;
            } else {
                sums[j] = sums[j] + product;
            }
        }
    }
}

// m_out is empty and not m2; if it is m1, m1 is empty and there is nothing
// to read. The caller's multiply is handed the addresses of m2's own
// values, so only inlined doubles run on a packed copy.
template <class K>
void multiply_into_empty(const K &k, const vorn_matrix *m1, const vorn_matrix *m2, vorn_matrix *m_out,
                         sparse_workspace &w) {
    char *values = w.slots.values;
    packed_rows pk;
    const bool packed = std::is_same_v<K, double_kernel> && meets_rows_scattered(m1);
    if (packed) pack_rows(m2, pk);
    for (int32_t i = 0; i < m1->n_rows; ++i) {
        const auto row = static_cast<uint32_t>(i);
        if (packed)
            accumulate_packed_row(m1, pk, row, reinterpret_cast<double *>(values), w.met, w.cursors);
        else
            accumulate_marked_row(k, m1, m2, row, values, w.met, w.product.get(), w.cursors);
        append_marked_row(k.values, m_out, row, w.met, values, w.cursors);
    }
}

// The sums of every row, packed row after row in ascending column, kept
// until the whole product is formed.
struct staged_product {
    scratch_ptr cols_storage, values_storage, row_end_storage;
    std::size_t capacity = 0, used = 0;

    uint32_t *cols() const { return static_cast<uint32_t *>(cols_storage.get()); }
    char *values() const { return static_cast<char *>(values_storage.get()); }
    std::size_t *row_end() const { return static_cast<std::size_t *>(row_end_storage.get()); }
};

// Makes room for `more` sums, doubling, so that staging stays linear.
void staged_reserve(staged_product &s, std::size_t more, std::size_t size) {
    if (s.used + more <= s.capacity) return;
    std::size_t capacity = std::max(s.used + more, 2 * s.capacity);
    const bool cols_grown = scratch_grow(s.cols_storage, capacity * sizeof(uint32_t));
    VORN_CHECK_AT(module, "cols_grown", cols_grown);
    const bool values_grown = scratch_grow(s.values_storage, capacity * size);
    VORN_CHECK_AT(module, "values_grown", values_grown);
    s.capacity = capacity;
}

// Appends the current row's sums in ascending column.
void stage_row(staged_product &s, const row_slots &slots, uint32_t row) {
    staged_reserve(s, slots.count, slots.size);
    for (uint32_t t = 0; t < slots.count; ++t) {
        const uint32_t col = slots.touched[t];
        s.cols()[s.used] = col;
        std::memcpy(s.values() + s.used * slots.size, slots.values + col * slots.size, slots.size);
        ++s.used;
    }
    s.row_end()[row] = s.used;
}

// m_out is m2 (and maybe m1 too): storing a row would change what later
// rows read. The whole product is formed first and then laid over m_out,
// in the same order of stores; no operand is read after the first store.
template <class K>
void multiply_staged(const K &k, const vorn_matrix *m1, const vorn_matrix *m2, vorn_matrix *m_out,
                     sparse_workspace &w) {
    staged_product s;
    s.row_end_storage = scratch_alloc(static_cast<std::size_t>(m1->n_rows) * sizeof(std::size_t));
    VORN_CHECK_AT(module, "s.row_end_storage", s.row_end_storage);
    row_slots &slots = w.slots;
    for (int32_t i = 0; i < m1->n_rows; ++i) {
        accumulate_row(k, m1, m2, static_cast<uint32_t>(i), slots, w.product.get());
        slots.count = column_bits_take(*slots.met, slots.touched);
        stage_row(s, slots, static_cast<uint32_t>(i));
    }
    std::size_t begin = 0;
    for (int32_t i = 0; i < m1->n_rows; ++i) {
        const std::size_t end = s.row_end()[i];
        char *values = s.values() + begin * slots.size;
        store_row(k.values, m_out, w.cursors, static_cast<uint32_t>(i), s.cols() + begin,
                  static_cast<uint32_t>(end - begin), [&](uint32_t t) { return values + t * slots.size; });
        begin = end;
    }
}

// ---------------------------------------------------------------------------
// Dense result: each row accumulates in its own cells
// ---------------------------------------------------------------------------

template <class K>
void multiply_into_cells(const K &k, const vorn_matrix *m1, const vorn_matrix *m2, char *dense_out,
                         std::size_t stride, uint32_t *marks, void *product) {
    row_slots slots{nullptr, k.values.size(), marks, nullptr, nullptr, 0, nullptr, nullptr};
    for (int32_t i = 0; i < m1->n_rows; ++i) {
        slots.values = dense_out + static_cast<std::size_t>(i) * stride;
        accumulate_row(k, m1, m2, static_cast<uint32_t>(i), slots, product);
    }
}

}  // namespace

extern "C" {

VORN_API void vorn_multiply_matrices(const vorn_matrix *m1, const vorn_matrix *m2, vorn_matrix *m_out,
                                     const vorn_multiply_info *minfo) {
    const int32_t n_rows = m1->n_rows, n_cols = m2->n_cols;
    VORN_CHECK_AT(module, "n_rows == m_out->n_rows", n_rows == m_out->n_rows);
    VORN_CHECK_AT(module, "n_cols == m_out->n_cols", n_cols == m_out->n_cols);
    VORN_CHECK_AT(module, "m1->n_cols == m2->n_rows", m1->n_cols == m2->n_rows);
    VORN_CHECK_AT(module, "minfo->in1 == m1->vinfo", minfo->in1 == m1->vinfo);
    VORN_CHECK_AT(module, "minfo->in2 == m2->vinfo", minfo->in2 == m2->vinfo);
    VORN_CHECK_AT(module, "minfo->out == m_out->vinfo", minfo->out == m_out->vinfo);
    sparse_workspace w;
    sparse_workspace_init(w, m_out, minfo->out->sizeof_value);
    with_kernel(minfo, [&](const auto &k) {
        if (m_out == m2)
            multiply_staged(k, m1, m2, m_out, w);
        else if (matrix_empty(m_out))
            multiply_into_empty(k, m1, m2, m_out, w);
        else
            multiply_row_by_row(k, m1, m2, m_out, w);
    });
}

VORN_API void vorn_multiply_matrices_to_densematrix(const vorn_matrix *m1, const vorn_matrix *m2,
                                                    void *dense_out, size_t stride,
                                                    const vorn_multiply_info *minfo) {
    const int32_t n_cols = m2->n_cols;
    VORN_CHECK_AT(module, "stride >= n_cols * minfo->out->sizeof_value",
                  stride >= n_cols * minfo->out->sizeof_value);
    VORN_CHECK_AT(module, "m1->n_cols == m2->n_rows", m1->n_cols == m2->n_rows);
    VORN_CHECK_AT(module, "minfo->in1 == m1->vinfo", minfo->in1 == m1->vinfo);
    VORN_CHECK_AT(module, "minfo->in2 == m2->vinfo", minfo->in2 == m2->vinfo);
    const std::size_t size = minfo->out->sizeof_value;
    scratch_ptr marks = zeroed_alloc(static_cast<std::size_t>(n_cols) * sizeof(uint32_t));
    VORN_CHECK_AT(module, "marks", marks);
    scratch_ptr product = scratch_alloc(size);
    VORN_CHECK_AT(module, "product", product);
    with_kernel(minfo, [&](const auto &k) {
        multiply_into_cells(k, m1, m2, static_cast<char *>(dense_out), stride,
                            static_cast<uint32_t *>(marks.get()), product.get());
    });
}

}  // extern "C"
