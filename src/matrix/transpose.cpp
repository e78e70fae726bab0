// Counting the stored elements, and the transpose: into a new matrix laid
// out row by row, or in place by exchanging each element's two roles.
#include "ops_internal.hpp"

using namespace vorn::detail;
using namespace vorn::detail::ops;

namespace {

std::size_t count_elements(const vorn_matrix *m) {
    std::size_t n = 0;
    for (int32_t i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) ++n;
    return n;
}

// The transpose's elements take one run of slots in its row-major order
// (m's column-major order), as a counting sort places them: its row walks,
// which products and exports make, then run through memory in order. `next`
// holds the first slot of each of t's rows and is advanced as they fill.
template <std::size_t Size>
void fill_transpose(const vorn_matrix *m, vorn_matrix *t, char *run, std::size_t stride, std::size_t *next) {
    const vorn_value_info *vi = m->vinfo;
    for (int32_t i = 0; i < m->n_rows; ++i) {
        vorn_element **col_link = &t->cols[i];  // t's column i is m's row i
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) {
            auto *f = reinterpret_cast<vorn_element *>(run + next[e->col]++ * stride);
            f->row = e->col;
            f->col = static_cast<uint32_t>(i);
            duplicate_as<Size>(vi, element_value(e), element_value(f));
            *col_link = f;
            col_link = &f->col_next;
        }
        *col_link = nullptr;
    }
}

// t's row j is the slots [start_j, start_{j+1}), ascending column.
void link_rows(vorn_matrix *t, char *run, std::size_t stride, const std::size_t *end) {
    std::size_t slot = 0;
    for (int32_t j = 0; j < t->n_rows; ++j) {
        vorn_element **link = &t->rows[j];
        for (; slot < end[j]; ++slot) {
            auto *f = reinterpret_cast<vorn_element *>(run + slot * stride);
            *link = f;
            link = &f->row_next;
        }
        *link = nullptr;
    }
}

}  // namespace

extern "C" {

VORN_API size_t vorn_matrix_nnz(const vorn_matrix *m) {
    VORN_CHECK_AT(module, "m", m);
    return count_elements(m);
}

VORN_API int vorn_matrix_transpose(const vorn_matrix *m, vorn_matrix **out) {
    VORN_CHECK_AT(module, "m", m);
    VORN_CHECK_AT(module, "out", out);
    const std::size_t nnz = count_elements(m);
    const auto n_cols = static_cast<std::size_t>(m->n_cols);
    scratch_ptr next_storage = scratch_alloc((n_cols + 1) * sizeof(std::size_t));
    if (!next_storage) return VORN_MATRIX_NO_MEMORY;
    auto *next = static_cast<std::size_t *>(next_storage.get());
    std::memset(next, 0, (n_cols + 1) * sizeof(std::size_t));
    for (int32_t i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) ++next[e->col + 1];
    for (std::size_t j = 0; j < n_cols; ++j) next[j + 1] += next[j];
    vorn_matrix *t = vorn_matrix_alloc(m->n_cols, m->n_rows, m->vinfo);
    if (!t) return VORN_MATRIX_NO_MEMORY;
    char *run = nnz ? pool_take_run(pool_of(t), nnz) : nullptr;
    if (nnz && !run) {
        vorn_matrix_free(t);
        return VORN_MATRIX_NO_MEMORY;
    }
    const std::size_t stride = pool_of(t).shape.stride;
    with_value_size(m->vinfo, [&]<std::size_t Size>() { fill_transpose<Size>(m, t, run, stride, next); });
    link_rows(t, run, stride, next);  // each next[j] now ends row j
    *out = t;
    return VORN_MATRIX_OK;
}

// Every element is in exactly one row list, so one walk of the row lists
// visits each once; its successor is read before its links are exchanged.
VORN_API void vorn_matrix_transpose_in_place(vorn_matrix *m) {
    VORN_CHECK_AT(module, "m", m);
    for (int32_t i = 0; i < m->n_rows; ++i) {
        for (vorn_element *e = m->rows[i]; e;) {
            vorn_element *next = e->row_next;
            std::swap(e->row, e->col);
            std::swap(e->row_next, e->col_next);
            e = next;
        }
    }
    std::swap(m->rows, m->cols);
    std::swap(m->n_rows, m->n_cols);
}

}  // extern "C"
