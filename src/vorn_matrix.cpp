// Matrix life and element access: creation, destruction, clearing, the unit
// diagonal, overlay, storing and reading one position.
#include "vorn_core.hpp"

using namespace vorn::detail;

namespace {

// Stores a value that is not zero: the element takes over the value; an
// existing element keeps its address and its old value is destroyed first.
void vorn_matrix_set_nonzero(vorn_matrix *m, int row, int col, const void *data) {
    vorn_element *element;
    if (vorn_matrix_find_or_create_element(m, row, col, &element))
        value_destroy(m->vinfo, element_value(element));
    std::memcpy(element_value(element), data, m->vinfo->sizeof_value);
}

// Empties a position. The column walk needs the element in its column list,
// not the list in order; a disagreement of the two lists is reported before
// anything is unlinked.
void vorn_matrix_set_zero(vorn_matrix *m, int row, int col) {
    vorn_element **row_slot = seek<row_dir>(&m->rows[row], static_cast<uint32_t>(col));
    if (!*row_slot || (*row_slot)->col != static_cast<uint32_t>(col)) return;
    vorn_element **col_slot = &m->cols[col];
    for (;;) {
        VORN_CHECK(*col_slot);
        if ((*col_slot)->row == static_cast<uint32_t>(row)) break;
        col_slot = &(*col_slot)->col_next;
    }
    VORN_CHECK(*row_slot == *col_slot);
    vorn_element *element = *row_slot;
    *row_slot = element->row_next;
    *col_slot = element->col_next;
    element_destroy(m->vinfo, element);
}

}  // namespace

extern "C" {

VORN_API vorn_matrix *vorn_matrix_alloc(int n_rows, int n_cols, const vorn_value_info *vinfo) {
    auto *m = static_cast<vorn_matrix *>(std::malloc(sizeof(vorn_matrix)));
    if (!m) return nullptr;
    m->n_rows = n_rows;
    m->n_cols = n_cols;
    m->vinfo = vinfo;
    m->rows = heads_alloc(n_rows);
    if (!m->rows) {
        std::free(m);
        return nullptr;
    }
    m->cols = heads_alloc(n_cols);
    if (!m->cols) {
        std::free(m->rows);
        std::free(m);
        return nullptr;
    }
    m->zero_value = std::malloc(vinfo->sizeof_value ? vinfo->sizeof_value : 1);
    if (!m->zero_value) {
        std::free(m->rows);
        std::free(m->cols);
        std::free(m);
        return nullptr;
    }
    vinfo->zero(vinfo->context, m->zero_value);
    return m;
}

VORN_API void vorn_matrix_free(vorn_matrix *m) {
    vorn_matrix_clear(m);
    std::free(m->rows);
    std::free(m->cols);
    value_destroy(m->vinfo, m->zero_value);
    std::free(m->zero_value);
    std::free(m);
}

// Each element is released once, through its row list; column lists are
// never read, so a matrix whose column lists are stale clears safely.
VORN_API void vorn_matrix_clear(vorn_matrix *m) {
    for (int32_t i = 0; i < m->n_rows; ++i)
        for_each_release<row_dir>(m->rows[i], [m](vorn_element *e) { element_destroy(m->vinfo, e); });
    if (m->n_rows > 0) std::memset(m->rows, 0, sizeof(vorn_element *) * m->n_rows);
    if (m->n_cols > 0) std::memset(m->cols, 0, sizeof(vorn_element *) * m->n_cols);
}

// Each diagonal element is the sole element of its row and column, so it is
// linked as both heads without a walk. Whatever m held is cleared first, so
// that nothing is lost from its lists.
VORN_API void vorn_matrix_identity(vorn_matrix *m) {
    vorn_matrix_clear(m);
    for (int32_t i = 0; i < m->n_rows && i < m->n_cols; ++i) {
        vorn_element *element = element_alloc(m->vinfo->sizeof_value);
        VORN_CHECK(element);
        element->row = element->col = static_cast<uint32_t>(i);
        element->row_next = element->col_next = nullptr;
        m->vinfo->one(m->vinfo->context, element_value(element));
        m->rows[i] = m->cols[i] = element;
    }
}

// src is laid over dest through one scratch value. src is read through its
// row lists only; the successor is read before storing, so src may be dest.
VORN_API void vorn_matrix_copy(vorn_matrix *dest, const vorn_matrix *src) {
    VORN_CHECK(src->n_rows == dest->n_rows);
    VORN_CHECK(src->n_cols == dest->n_cols);
    VORN_CHECK(src->vinfo == dest->vinfo);
    const vorn_value_info *vi = src->vinfo;
    scratch_ptr scratch = scratch_alloc(vi->sizeof_value);
    VORN_CHECK(scratch);
    for (int32_t i = 0; i < src->n_rows; ++i) {
        for_each_release<row_dir>(src->rows[i], [&](vorn_element *e) {
            value_duplicate(vi, element_value(e), scratch.get());
            int row = static_cast<int>(e->row), col = static_cast<int>(e->col);
            if (vi->is_zero(vi->context, scratch.get())) {
                vorn_matrix_set_zero(dest, row, col);
                // A duplicate that copy made owns what it owns; one that is
                // not stored would leak it. A byte copy shares the source's.
                if (vi->copy) value_destroy(vi, scratch.get());
            } else {
                vorn_matrix_set_nonzero(dest, row, col, scratch.get());
            }
        });
    }
}

VORN_API void vorn_matrix_set(vorn_matrix *m, int row_index, int col_index, const void *data) {
    VORN_CHECK(m);
    const checked_index row{row_index}, col{col_index};
    VORN_CHECK(row < m->n_rows);
    VORN_CHECK(col < m->n_cols);
    VORN_CHECK(data);
    if (m->vinfo->is_zero(m->vinfo->context, data))
        vorn_matrix_set_zero(m, row_index, col_index);
    else
        vorn_matrix_set_nonzero(m, row_index, col_index, data);
}

VORN_API void vorn_matrix_get(const vorn_matrix *m, int row, int col, void *data) {
    const auto key = static_cast<uint32_t>(col);
    const vorn_element *e = m->rows[row];
    while (e && e->col < key) e = e->row_next;
    const void *value = (e && e->col == key) ? element_value(e) : m->zero_value;
    std::memcpy(data, value, m->vinfo->sizeof_value);
}

VORN_API void *VORN_M_VALUE(const vorn_element *element) { return element_value(element); }

}  // extern "C"

// ---------------------------------------------------------------------------
// Bulk construction
// ---------------------------------------------------------------------------

namespace {

// Entry positions of one call, sorted by (row, col) with equal positions in
// input order, and what the call learns about each entry on the way.
struct entry_order {
    std::size_t *sorted;  // entry numbers in (row, col, input) order
    std::size_t *prev;    // the previous entry at the same position, or `none`
    unsigned char *zero;  // is_zero's answer for each entry
    static constexpr std::size_t none = SIZE_MAX;
};

// One stable counting sort pass of `in` into `out` by key(entry).
template <class Key>
void counting_pass(const std::size_t *in, std::size_t *out, std::size_t count, int32_t n_keys,
                   std::size_t *starts, Key key) {
    std::memset(starts, 0, sizeof(std::size_t) * (static_cast<std::size_t>(n_keys) + 1));
    for (std::size_t k = 0; k < count; ++k) ++starts[key(in ? in[k] : k) + 1];
    for (int32_t i = 0; i < n_keys; ++i) starts[i + 1] += starts[i];
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t e = in ? in[k] : k;
        out[starts[key(e)]++] = e;
    }
}

// Sorts by column, then stably by row: the result is row-major and keeps
// the input order of entries at one position. Links each entry to the
// entry before it at the same position.
void sort_entries(const vorn_matrix *m, std::size_t count, const int *rows, const int *cols,
                  entry_order &order) {
    int32_t n_keys = m->n_rows > m->n_cols ? m->n_rows : m->n_cols;
    scratch_ptr starts_storage = scratch_alloc(sizeof(std::size_t) * (static_cast<std::size_t>(n_keys) + 1));
    VORN_CHECK(starts_storage);
    auto *starts = static_cast<std::size_t *>(starts_storage.get());
    counting_pass(nullptr, order.prev, count, m->n_cols, starts,
                  [cols](std::size_t e) { return static_cast<std::size_t>(cols[e]); });
    counting_pass(order.prev, order.sorted, count, m->n_rows, starts,
                  [rows](std::size_t e) { return static_cast<std::size_t>(rows[e]); });
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t e = order.sorted[k], before = k ? order.sorted[k - 1] : entry_order::none;
        bool same = k && rows[before] == rows[e] && cols[before] == cols[e];
        order.prev[e] = same ? before : entry_order::none;
    }
}

// Asks is_zero of every entry in input order. A value stored at a position
// that a later entry names is destroyed right after that entry's test, as
// the overwrite or removal by vorn_matrix_set would. It is destroyed from a
// scratch copy, so that the caller's array is never handed to destroy.
void test_entries(const vorn_value_info *vi, std::size_t count, const char *values, entry_order &order) {
    const std::size_t size = vi->sizeof_value;
    scratch_ptr scratch = scratch_alloc(size);
    VORN_CHECK(scratch);
    for (std::size_t k = 0; k < count; ++k) {
        order.zero[k] = vi->is_zero(vi->context, values + k * size) ? 1 : 0;
        std::size_t before = order.prev[k];
        if (before != entry_order::none && !order.zero[before] && vi->destroy) {
            std::memcpy(scratch.get(), values + before * size, size);
            vi->destroy(vi->context, scratch.get());
        }
    }
}

// Creates one element for the last entry of each position when its value is
// not zero, in row-major order, so that appending at the tail of each row
// and each column list keeps both ascending. Every element is terminated in
// both lists as it is appended: the lists are whole at every step.
void link_entries(vorn_matrix *m, std::size_t count, const int *rows, const int *cols, const char *values,
                  const entry_order &order) {
    const std::size_t size = m->vinfo->sizeof_value;
    auto n_cols = static_cast<std::size_t>(m->n_cols);
    scratch_ptr tails_storage = scratch_alloc(n_cols * sizeof(vorn_element **));
    VORN_CHECK(tails_storage);
    auto **col_tails = static_cast<vorn_element ***>(tails_storage.get());
    for (std::size_t j = 0; j < n_cols; ++j) col_tails[j] = &m->cols[j];
    vorn_element **row_tail = nullptr;
    int32_t tail_row = -1;
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t e = order.sorted[k];
        bool superseded = k + 1 < count && order.prev[order.sorted[k + 1]] == e;
        if (superseded || order.zero[e]) continue;
        vorn_element *element = element_alloc(size);
        VORN_CHECK(element);
        element->row = static_cast<uint32_t>(rows[e]);
        element->col = static_cast<uint32_t>(cols[e]);
        element->row_next = element->col_next = nullptr;
        std::memcpy(element_value(element), values + e * size, size);
        if (rows[e] != tail_row) row_tail = &m->rows[tail_row = rows[e]];
        *row_tail = element;
        row_tail = &element->row_next;
        *col_tails[cols[e]] = element;
        col_tails[cols[e]] = &element->col_next;
    }
}

bool matrix_empty(const vorn_matrix *m) {
    for (int32_t i = 0; i < m->n_rows; ++i)
        if (m->rows[i]) return false;
    for (int32_t j = 0; j < m->n_cols; ++j)
        if (m->cols[j]) return false;
    return true;
}

}  // namespace

extern "C" {

VORN_API void vorn_matrix_set_entries(vorn_matrix *m, size_t count, const int *rows, const int *cols,
                                      const void *values) {
    VORN_CHECK(m);
    VORN_CHECK(matrix_empty(m));
    VORN_CHECK(count == 0 || (rows && cols && values));
    for (std::size_t k = 0; k < count; ++k) {
        const checked_index row{rows[k]}, col{cols[k]};
        VORN_CHECK(row < m->n_rows);
        VORN_CHECK(col < m->n_cols);
    }
    if (count == 0) return;
    scratch_ptr sorted = scratch_alloc(count * sizeof(std::size_t));
    scratch_ptr prev = scratch_alloc(count * sizeof(std::size_t));
    scratch_ptr zero = scratch_alloc(count);
    VORN_CHECK(sorted && prev && zero);
    entry_order order{static_cast<std::size_t *>(sorted.get()), static_cast<std::size_t *>(prev.get()),
                      static_cast<unsigned char *>(zero.get())};
    sort_entries(m, count, rows, cols, order);
    test_entries(m->vinfo, count, static_cast<const char *>(values), order);
    link_entries(m, count, rows, cols, static_cast<const char *>(values), order);
}

}  // extern "C"
