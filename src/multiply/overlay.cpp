// Multiplication over an m_out that already holds elements: the sums of a
// row are stored in ascending column, rows ascending, with the effects of
// vorn_matrix_set: the zero test, the destroy of an overwritten value, the
// overwritten element kept at its address, and the removal of a position
// whose sum is zero. Each result column keeps a cursor (the link at which
// the previous row stopped) so that no store walks a column list from its
// head. When m_out is m2, storing a row would change what later rows read,
// so the whole product is staged first.
#include <algorithm>

#include "multiply_internal.hpp"

using namespace vorn::detail;
using namespace vorn::detail::mult;

namespace {

// The workspace of a row stored over existing elements, beyond the sums:
// a mark per column, 1 + the last row whose sum the slot holds (0: never
// met), and the row's columns, ascending, once the row is complete. The
// marks start zeroed by calloc, and a column's cursor is set up when the
// column is first met: a call touches only the workspace of the columns its
// products reach, so even a huge, almost empty product costs its products.
struct overlay_workspace {
    scratch_ptr marks_storage, touched_storage;
    uint32_t *marks() const { return static_cast<uint32_t *>(marks_storage.get()); }
    uint32_t *touched() const { return static_cast<uint32_t *>(touched_storage.get()); }
};

bool overlay_workspace_init(overlay_workspace &o, const vorn_matrix *m_out, on_oom oom) {
    const auto n_cols = static_cast<std::size_t>(m_out->n_cols);
    o.marks_storage = zeroed_alloc(n_cols * sizeof(uint32_t));
    if (!VORN_HAD(oom, module, 34, "w.marks", o.marks_storage)) return false;
    o.touched_storage = scratch_alloc(n_cols * sizeof(uint32_t));
    return VORN_HAD(oom, module, 36, "w.touched", o.touched_storage);
}

// A column is first met in row `stamp - 1` when its mark is older; when it
// is met for the first time in the call its cursor starts at its head.
struct first_by_mark {
    uint32_t *marks;
    uint32_t stamp;
    column_bits &met;
    column_cursor *cursors;
    vorn_element **heads;
    bool operator()(uint32_t j) const {
        if (marks[j] == stamp) return false;
        if (marks[j] == 0) cursors[j] = {&heads[j], heads[j]};
        marks[j] = stamp;
        (void)column_bits_test_set(met, j);
        return true;
    }
};

// Sums row `row` of the product into the slots; its columns, ascending, go
// to `touched`; their count.
template <class K>
uint32_t sum_row(const K &k, const vorn_matrix *m1, const vorn_matrix *m2, const vorn_matrix *m_out,
                 uint32_t row, sums_workspace &w, overlay_workspace &o) {
    accumulate_row(k, m1, linked_rows{m2}, row, w.sums,
                   first_by_mark{o.marks(), row + 1, w.met, w.cursors, m_out->cols}, w.product.get());
    return column_bits_take(w.met, o.touched());
}

// Moves the cursor to the first element whose row is not below `row`.
inline void cursor_seek(column_cursor &c, uint32_t row) {
    while (c.next && c.next->row < row) {
        c.link = &c.next->col_next;
        c.next = c.next->col_next;
    }
}

// Removes the element at (row, col), reached through both of its links.
template <class Values>
void unlink_element(const Values &values, vorn_matrix *m_out, vorn_element **row_slot, column_cursor &c) {
    vorn_element **col_slot = c.link;
    VORN_CHECK_AT(module, 78, "*row_slot == *col_slot", *row_slot == *col_slot);
    vorn_element *element = unlink_from_both(row_slot, col_slot);
    c.next = *col_slot;
    values.destroy(element_value(element));
    element_release(m_out, element);
}

// Creates the element of a non-zero sum at both links; the cursor moves past
// it, as no later row stops before it.
template <class Values>
vorn_element *insert_element(const Values &values, vorn_matrix *m_out, vorn_element **row_slot,
                             column_cursor &c, uint32_t row, uint32_t col, const void *sum) {
    vorn_element *element = element_alloc(m_out);
    VORN_CHECK_AT(module, 91, "element", element);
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
            if (found) unlink_element(values, m_out, row_slot, c);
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
            row_slot = &insert_element(values, m_out, row_slot, c, row, col, sum)->row_next;
        }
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
bool staged_reserve(staged_product &s, std::size_t more, std::size_t size, on_oom oom) {
    if (s.used + more <= s.capacity) return true;
    std::size_t capacity = std::max(s.used + more, 2 * s.capacity);
    const bool cols_grown = scratch_grow(s.cols_storage, capacity * sizeof(uint32_t));
    if (!VORN_HAD(oom, module, 149, "cols_grown", cols_grown)) return false;
    const bool values_grown = scratch_grow(s.values_storage, capacity * size);
    if (!VORN_HAD(oom, module, 151, "values_grown", values_grown)) return false;
    s.capacity = capacity;
    return true;
}

// Appends the current row's sums, at the ascending columns cols[0..count),
// in that order; false, with the row's sums left where they are, when a
// recoverable call cannot have the room.
bool stage_row(staged_product &s, const char *sums, std::size_t size, const uint32_t *cols, uint32_t count,
               uint32_t row, on_oom oom) {
    if (!staged_reserve(s, count, size, oom)) return false;
    for (uint32_t t = 0; t < count; ++t) {
        const uint32_t col = cols[t];
        s.cols()[s.used] = col;
        std::memcpy(s.values() + s.used * size, sums + col * size, size);
        ++s.used;
    }
    s.row_end()[row] = s.used;
    return true;
}

// The positions of the staged product that m_out does not hold: at most
// that many elements are created when it is laid over m_out.
std::size_t staged_missing(const staged_product &s, const vorn_matrix *m_out, int32_t n_rows) {
    std::size_t missing = 0, begin = 0;
    for (int32_t i = 0; i < n_rows; ++i) {
        const vorn_element *e = m_out->rows[i];
        for (std::size_t t = begin, end = s.row_end()[i]; t < end; ++t) {
            while (e && e->col < s.cols()[t]) e = e->row_next;
            missing += !(e && e->col == s.cols()[t]);
        }
        begin = s.row_end()[i];
    }
    return missing;
}

// A recoverable product that stops: the staged sums and those of the row
// being summed (`count` of them, at the columns in `cols`) are destroyed.
template <class Values>
bool drop_staged(const Values &values, const staged_product &s, const char *sums, const uint32_t *cols,
                 uint32_t count) {
    const std::size_t size = values.size();
    for (std::size_t t = 0; t < s.used; ++t) values.destroy(s.values() + t * size);
    for (uint32_t t = 0; t < count; ++t) values.destroy(const_cast<char *>(sums) + cols[t] * size);
    return false;
}

}  // namespace

namespace vorn::detail::mult {

// m_out is neither operand's right side: row i of m_out is written only
// after row i of the product is complete, and no later row reads it (m1's
// later rows are other rows; m2 is not m_out).
template <class K>
void multiply_overlay(const K &k, const vorn_matrix *m1, const vorn_matrix *m2, vorn_matrix *m_out,
                      sums_workspace &w) {
    overlay_workspace o;
    (void)overlay_workspace_init(o, m_out, on_oom::end);
    const std::size_t size = k.values.size();
    for (int32_t i = 0; i < m1->n_rows; ++i) {
        const auto row = static_cast<uint32_t>(i);
        const uint32_t count = sum_row(k, m1, m2, m_out, row, w, o);
        store_row(k.values, m_out, w.cursors, row, o.touched(), count,
                  [&](uint32_t t) { return w.sums + o.touched()[t] * size; });
    }
}

// m_out is m2 (and maybe m1 too). The whole product is formed first and
// then laid over m_out, in the same order of stores; no operand is read
// after the first store.
//
// A recoverable product also stages when m_out is neither operand's right
// side, and has the slots of every position the product may add before it
// lays the product over m_out, which then cannot fail.
template <class K>
bool multiply_staged(const K &k, const vorn_matrix *m1, const vorn_matrix *m2, vorn_matrix *m_out,
                     sums_workspace &w, on_oom oom) {
    staged_product s;
    s.row_end_storage = scratch_alloc(static_cast<std::size_t>(m1->n_rows) * sizeof(std::size_t));
    if (!VORN_HAD(oom, module, 197, "s.row_end_storage", s.row_end_storage)) return false;
    overlay_workspace o;
    if (!overlay_workspace_init(o, m_out, oom)) return false;
    const std::size_t size = k.values.size();
    for (int32_t i = 0; i < m1->n_rows; ++i) {
        const auto row = static_cast<uint32_t>(i);
        const uint32_t count = sum_row(k, m1, m2, m_out, row, w, o);
        if (!stage_row(s, w.sums, size, o.touched(), count, row, oom))
            return drop_staged(k.values, s, w.sums, o.touched(), count);
    }
    if (oom == on_oom::report && !pool_reserve(pool_of(m_out), staged_missing(s, m_out, m1->n_rows)))
        return drop_staged(k.values, s, w.sums, o.touched(), 0);
    std::size_t begin = 0;
    for (int32_t i = 0; i < m1->n_rows; ++i) {
        const std::size_t end = s.row_end()[i];
        char *values = s.values() + begin * size;
        store_row(k.values, m_out, w.cursors, static_cast<uint32_t>(i), s.cols() + begin,
                  static_cast<uint32_t>(end - begin), [&](uint32_t t) { return values + t * size; });
        begin = end;
    }
    return true;
}

VORN_MULTIPLY_STRATEGY_INSTANCES(void, multiply_overlay);
VORN_MULTIPLY_STRATEGY_INSTANCES(bool, multiply_staged, , on_oom);

}  // namespace vorn::detail::mult
