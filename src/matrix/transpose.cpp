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
// which products and exports make, then run through memory in order. Row j
// of t is the slots [start[j], start[j + 1]); `next` holds the next free
// slot of each and advances as they fill. Each element's row link is set as
// it is placed (the next slot, or null after a row's last), so no second
// pass over the run is needed.
template <std::size_t Size>
void fill_transpose(const vorn_matrix *m, vorn_matrix *t, char *run, std::size_t stride, const std::size_t *start,
                    std::size_t *next) {
    const vorn_value_info *vi = m->vinfo;
    for (int32_t i = 0; i < m->n_rows; ++i) {
        vorn_element **col_link = &t->cols[i];  // t's column i is m's row i
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) {
            const std::size_t slot = next[e->col]++;
            auto *f = reinterpret_cast<vorn_element *>(run + slot * stride);
            f->row = e->col;
            f->col = static_cast<uint32_t>(i);
            f->row_next = slot + 1 < start[e->col + 1] ? reinterpret_cast<vorn_element *>(run + (slot + 1) * stride)
                                                       : nullptr;
            duplicate_as<Size>(vi, element_value(e), element_value(f));
            *col_link = f;
            col_link = &f->col_next;
        }
        *col_link = nullptr;
    }
    for (int32_t j = 0; j < t->n_rows; ++j)
        t->rows[j] = start[j] < start[j + 1] ? reinterpret_cast<vorn_element *>(run + start[j] * stride) : nullptr;
}

// Walks four row lists at once, so that the loads of one do not wait for
// those of another: f(e) for every element, once, reading e's successor
// before f runs. Used where the order of the elements does not matter.
template <class F>
void each_element_interleaved(vorn_matrix *m, F &&f) {
    int32_t i = 0;
    for (; i + 4 <= m->n_rows; i += 4) {
        vorn_element *e[4] = {m->rows[i], m->rows[i + 1], m->rows[i + 2], m->rows[i + 3]};
        for (;;) {
            bool any = false;
            for (vorn_element *&x : e)
                if (x) {
                    vorn_element *next = x->row_next;
                    f(x);
                    x = next;
                    any = true;
                }
            if (!any) break;
        }
    }
    for (; i < m->n_rows; ++i) for_each_release<row_dir>(m->rows[i], f);
}

}  // namespace

extern "C" {

VORN_API size_t vorn_matrix_nnz(const vorn_matrix *m) {
    VORN_CHECK_AT(module, 75, "m", m);
    return count_elements(m);
}

VORN_API int vorn_matrix_transpose(const vorn_matrix *m, vorn_matrix **out) {
    VORN_CHECK_AT(module, 80, "m", m);
    VORN_CHECK_AT(module, 81, "out", out);
    const auto n_cols = static_cast<std::size_t>(m->n_cols);
    scratch_ptr counts = scratch_alloc((2 * n_cols + 1) * sizeof(std::size_t));
    if (!counts) return VORN_MATRIX_NO_MEMORY;
    auto *start = static_cast<std::size_t *>(counts.get()), *next = start + n_cols + 1;
    std::memset(start, 0, (n_cols + 1) * sizeof(std::size_t));
    for (int32_t i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) ++start[e->col + 1];
    for (std::size_t j = 0; j < n_cols; ++j) start[j + 1] += start[j];
    std::memcpy(next, start, n_cols * sizeof(std::size_t));
    const std::size_t nnz = start[n_cols];
    vorn_matrix *t = vorn_matrix_alloc(m->n_cols, m->n_rows, m->vinfo);
    if (!t) return VORN_MATRIX_NO_MEMORY;
    char *run = nnz ? pool_take_run(pool_of(t), nnz) : nullptr;
    if (nnz && !run) {
        vorn_matrix_free(t);
        return VORN_MATRIX_NO_MEMORY;
    }
    const std::size_t stride = pool_of(t).shape.stride;
    with_value_size(m->vinfo, [&]<std::size_t Size>() { fill_transpose<Size>(m, t, run, stride, start, next); });
    *out = t;
    return VORN_MATRIX_OK;
}

// Every element is in exactly one row list, so one walk of the row lists
// visits each once; its successor is read before its links are exchanged.
// The rows are walked four at a time: after one transpose they are the old
// column lists, which jump through memory, and four chains of misses
// overlap where one would wait for each.
VORN_API void vorn_matrix_transpose_in_place(vorn_matrix *m) {
    VORN_CHECK_AT(module, 111, "m", m);
    each_element_interleaved(m, [](vorn_element *e) {
        std::swap(e->row, e->col);
        std::swap(e->row_next, e->col_next);
    });
    std::swap(m->rows, m->cols);
    std::swap(m->n_rows, m->n_cols);
}

}  // extern "C"
