// Multiplication into an m_out without elements, the common case: each
// result row is appended at its row's tail, and each element at its
// column's tail, kept per column in the cursor's link. That link lies in the
// column's previous element, written rows ago: for a banded product it is
// still in the cache, and for a scattered one its line is requested for
// writing when the column is first met in the row, so that it has arrived by
// the time the row is stored. (Linking the columns in a pass over all
// elements afterwards reads and writes every element a second time.)
// Stores, zero tests and destroys happen in the order of the cursor path,
// and the lists end the same: rows ascending by column, columns ascending by
// row.
//
// No cursor is set up here, so the column's bit alone tells whether its slot
// already holds this row's sum: the bits of a row fit in the first-level
// cache, where a mark per column would not. A column's tail link is null
// until the column gets its first element.
#include <algorithm>

#include "multiply_internal.hpp"

using namespace vorn::detail;
using namespace vorn::detail::mult;

namespace {

// A column is first met in the row when its bit was clear; its tail's line
// is then requested for writing.
struct first_by_bit {
    column_bits &met;
    const column_cursor *tails;
    bool operator()(uint32_t j) const {
        if (column_bits_test_set(met, j)) return false;
        __builtin_prefetch(tails[j].link, 1);
        return true;
    }
};

// Appends the sums of the marked columns, ascending, at row `row` and at
// their columns' tails, and clears every bit.
//
// When a recoverable call cannot have an element, that sum and the row's
// later ones are destroyed unstored (the bits still cleared) and the result
// is false; the row is stored up to there.
template <class Values>
bool append_marked_row(const Values &values, vorn_matrix *m_out, uint32_t row, column_bits &b,
                       char *slot_values, column_cursor *tails, on_oom oom) {
    const std::size_t size = values.size();
    vorn_element **tail = &m_out->rows[row];
    bool stored = true;
    column_bits_drain(b, [&](uint32_t col) {
        void *sum = slot_values + col * size;
        if (!stored || values.is_zero(sum)) {
            values.destroy(sum);
            return;
        }
        vorn_element *element = element_alloc(m_out);
        if (!VORN_HAD(oom, module, 52, "element", element)) {
            stored = false;
            values.destroy(sum);
            return;
        }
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
    return stored;
}

bool pack_rows(const vorn_matrix *m, packed_rows &pk, on_oom oom) {
    const auto n_rows = static_cast<std::size_t>(m->n_rows);
    pk.start_storage = scratch_alloc((n_rows + 1) * sizeof(std::size_t));
    if (!VORN_HAD(oom, module, 69, "pk.start_storage", pk.start_storage)) return false;
    std::size_t used = 0;
    for (std::size_t k = 0; k < n_rows; ++k) {
        pk.start()[k] = used;
        for (const vorn_element *q = m->rows[k]; q; q = q->row_next) {
            if (!packed_reserve(pk, used + 1, oom)) return false;
            pk.cols()[used] = q->col;
            pk.values()[used] = load_double(element_value(q));
            ++used;
        }
    }
    pk.start()[n_rows] = used;
    return true;
}

template <class K, class Rows>
bool append_all_rows(const K &k, const vorn_matrix *m1, const Rows &rows, vorn_matrix *m_out,
                     sums_workspace &w, on_oom oom) {
    for (int32_t i = 0; i < m1->n_rows; ++i) {
        const auto row = static_cast<uint32_t>(i);
        accumulate_row(k, m1, rows, row, w.sums, first_by_bit{w.met, w.cursors}, w.product.get());
        if (!append_marked_row(k.values, m_out, row, w.met, w.sums, w.cursors, oom)) return false;
    }
    return true;
}

}  // namespace

namespace vorn::detail::mult {

// m_out is empty and not m2; if it is m1, m1 is empty and there is nothing
// to read. The caller's multiply is handed the addresses of m2's own
// values, so only inlined doubles run on a packed copy.
template <class K>
bool multiply_into_empty(const K &k, const vorn_matrix *m1, const vorn_matrix *m2, vorn_matrix *m_out,
                         sums_workspace &w, on_oom oom) {
    if constexpr (is_double_arithmetic<K>) {
        if (meets_rows_scattered(m1)) {
            packed_rows pk;
            return pack_rows(m2, pk, oom) && append_all_rows(k, m1, pk, m_out, w, oom);
        }
    }
    return append_all_rows(k, m1, linked_rows{m2}, m_out, w, oom);
}

VORN_MULTIPLY_STRATEGY_INSTANCES(bool, multiply_into_empty, , on_oom);

}  // namespace vorn::detail::mult
