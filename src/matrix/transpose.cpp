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
// which products and exports make, then run through memory in order.
// next[j] is the address of row j's next free slot, which advances as the
// row fills, so that at the end it is where row j + 1 begins. Every
// element's row link is set to the slot after it as it is placed, and the
// last of each row is given its null afterwards, one per row, so no element
// waits on where its row ends.
template <std::size_t Size>
void fill_transpose(const vorn_matrix *m, vorn_matrix *t, char *run, std::uintptr_t *next) {
    const vorn_value_info *vi = m->vinfo;
    const std::size_t stride = element_stride_as<Size>(t), from = element_stride_as<Size>(m);
    for (int32_t i = 0; i < m->n_rows; ++i) {
        vorn_element **col_link = &t->cols[i];  // t's column i is m's row i
        for (const vorn_element *e = m->rows[i]; e; e = successor<row_dir>(e, from)) {
            auto *at = reinterpret_cast<char *>(next[e->col]);
            next[e->col] += stride;
            auto *f = reinterpret_cast<vorn_element *>(at);
            f->row = e->col;
            f->col = static_cast<uint32_t>(i);
            f->row_next = reinterpret_cast<vorn_element *>(at + stride);
            duplicate_as<Size>(vi, element_value(e), element_value(f));
            *col_link = f;
            col_link = &f->col_next;
        }
        *col_link = nullptr;
    }
    char *begin = run;
    for (int32_t j = 0; j < t->n_rows; ++j) {
        auto *end = reinterpret_cast<char *>(next[j]);
        if (end == begin) {
            t->rows[j] = nullptr;
            continue;
        }
        t->rows[j] = reinterpret_cast<vorn_element *>(begin);
        reinterpret_cast<vorn_element *>(end - stride)->row_next = nullptr;
        begin = end;
    }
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

// The checks of vorn_matrix_nnz, vorn_matrix_transpose and
// vorn_matrix_transpose_in_place, for the calls and their validators.
bool nnz_checks(const checks &c, const vorn_matrix *m) {
    VORN_CHECK_IN(c, module, 75, "m", m);
    return true;
}
bool transpose_checks(const checks &c, const vorn_matrix *m, vorn_matrix *const *out) {
    VORN_CHECK_IN(c, module, 80, "m", m);
    VORN_CHECK_IN(c, module, 81, "out", out);
    return true;
}
bool transpose_in_place_checks(const checks &c, const vorn_matrix *m) {
    VORN_CHECK_IN(c, module, 111, "m", m);
    return true;
}

}  // namespace

extern "C" {

VORN_API size_t vorn_matrix_nnz(const vorn_matrix *m) {
    (void)nnz_checks(ends, m);
    return count_elements(m);
}

VORN_API int vorn_matrix_transpose(const vorn_matrix *m, vorn_matrix **out) {
    (void)transpose_checks(ends, m, out);
    const auto n_cols = static_cast<std::size_t>(m->n_cols);
    // Column j's count, then (once the run is had) the address where row j
    // of the transpose goes on.
    scratch_ptr storage = scratch_alloc(n_cols * sizeof(std::uintptr_t));
    if (!storage) return VORN_MATRIX_NO_MEMORY;
    auto *next = static_cast<std::uintptr_t *>(storage.get());
    std::memset(next, 0, n_cols * sizeof(std::uintptr_t));
    const std::size_t from = element_stride(m);
    std::size_t nnz = 0;
    for (int32_t i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = successor<row_dir>(e, from)) ++next[e->col], ++nnz;
    vorn_matrix *t = vorn_matrix_alloc(m->n_cols, m->n_rows, m->vinfo);
    if (!t) return VORN_MATRIX_NO_MEMORY;
    char *run = nnz ? pool_take_run(pool_of(t), nnz) : nullptr;
    if (nnz && !run) {
        vorn_matrix_free(t);
        return VORN_MATRIX_NO_MEMORY;
    }
    const std::size_t stride = pool_of(t).shape.stride;
    auto at = reinterpret_cast<std::uintptr_t>(run);
    for (std::size_t j = 0; j < n_cols; ++j) {
        const std::uintptr_t count = next[j];
        next[j] = at;
        at += count * stride;
    }
    with_value_size(m->vinfo, [&]<std::size_t Size>() { fill_transpose<Size>(m, t, run, next); });
    *out = t;
    return VORN_MATRIX_OK;
}

// Every element is in exactly one row list, so one walk of the row lists
// visits each once; its successor is read before its links are exchanged.
// The rows are walked four at a time: after one transpose they are the old
// column lists, which jump through memory, and four chains of misses
// overlap where one would wait for each.
VORN_API void vorn_matrix_transpose_in_place(vorn_matrix *m) {
    (void)transpose_in_place_checks(ends, m);
    each_element_interleaved(m, [](vorn_element *e) {
        std::swap(e->row, e->col);
        std::swap(e->row_next, e->col_next);
    });
    std::swap(m->rows, m->cols);
    std::swap(m->n_rows, m->n_cols);
}

VORN_API vorn_status vorn_matrix_nnz_validate(const vorn_matrix *m, vorn_check_info *failed) {
    const validation v(failed);
    return v.result(nnz_checks(v.policy, m));
}

VORN_API vorn_status vorn_matrix_transpose_validate(const vorn_matrix *m, vorn_matrix **out,
                                                    vorn_check_info *failed) {
    const validation v(failed);
    return v.result(transpose_checks(v.policy, m, out));
}

VORN_API vorn_status vorn_matrix_transpose_in_place_validate(const vorn_matrix *m, vorn_check_info *failed) {
    const validation v(failed);
    return v.result(transpose_in_place_checks(v.policy, m));
}

}  // extern "C"
