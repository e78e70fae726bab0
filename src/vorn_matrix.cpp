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
