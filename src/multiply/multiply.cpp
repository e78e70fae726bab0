// Sparse matrix multiplication, into a sparse matrix or a dense row-major
// block: the entry points, the choice of strategy, and the dense result.
// The strategies for a sparse result share one accumulate kernel
// (multiply/multiply_internal.hpp): into an empty m_out
// (multiply/empty_result.cpp), or laid over the elements it holds, row by
// row or staged when m_out is m2 (multiply/overlay.cpp).
#include "multiply/multiply_internal.hpp"

using namespace vorn::detail;
using namespace vorn::detail::mult;

namespace vorn::detail::mult {

void sums_workspace_init(sums_workspace &w, const vorn_matrix *m_out, std::size_t size) {
    const auto n_cols = static_cast<std::size_t>(m_out->n_cols);
    w.values = scratch_alloc(n_cols * size);
    VORN_CHECK_AT(module, 17, "w.values", w.values);
    w.cursors_storage = zeroed_alloc(n_cols * sizeof(column_cursor));
    VORN_CHECK_AT(module, 19, "w.cursors_storage", w.cursors_storage);
    w.product = scratch_alloc(size);
    VORN_CHECK_AT(module, 21, "w.product", w.product);
    const std::size_t n_words = (n_cols + 63) / 64, n_summary = (n_words + 63) / 64;
    w.words = zeroed_alloc(n_words * sizeof(uint64_t));
    VORN_CHECK_AT(module, 24, "w.words", w.words);
    w.summary = zeroed_alloc(n_summary * sizeof(uint64_t));
    VORN_CHECK_AT(module, 26, "w.summary", w.summary);
    w.sums = static_cast<char *>(w.values.get());
    w.cursors = static_cast<column_cursor *>(w.cursors_storage.get());
    w.met = {static_cast<uint64_t *>(w.words.get()), static_cast<uint64_t *>(w.summary.get()), UINT32_MAX, 0};
}

}  // namespace vorn::detail::mult

extern "C" {

VORN_API void vorn_multiply_matrices(const vorn_matrix *m1, const vorn_matrix *m2, vorn_matrix *m_out,
                                     const vorn_multiply_info *minfo) {
    check_product(m1, m2, m_out, minfo);
    sums_workspace w;
    sums_workspace_init(w, m_out, minfo->out->sizeof_value);
    with_kernel(minfo, [&](const auto &k) {
        if (m_out == m2)
            multiply_staged(k, m1, m2, m_out, w);
        else if (matrix_empty(m_out))
            multiply_into_empty(k, m1, m2, m_out, w);
        else
            multiply_overlay(k, m1, m2, m_out, w);
    });
}

// The checks and the work of the dense product, for both of its forms.
static bool multiply_to_dense(const vorn_matrix *m1, const vorn_matrix *m2, void *dense_out, size_t stride,
                              const vorn_multiply_info *minfo, on_oom oom) {
    check_dense_product(m1, m2, stride, minfo);
    const int32_t n_cols = m2->n_cols;
    const std::size_t size = minfo->out->sizeof_value;
    scratch_ptr marks = zeroed_alloc(static_cast<std::size_t>(n_cols) * sizeof(uint32_t));
    if (!VORN_HAD(oom, module, 58, "marks", marks)) return false;
    scratch_ptr product = scratch_alloc(size);
    if (!VORN_HAD(oom, module, 60, "product", product)) return false;
    with_kernel(minfo, [&](const auto &k) {
        multiply_rows_into_cells(k, m1, m2, static_cast<char *>(dense_out), stride,
                                 static_cast<uint32_t *>(marks.get()), product.get(), 0,
                                 static_cast<uint32_t>(m1->n_rows));
    });
    return true;
}

VORN_API void vorn_multiply_matrices_to_densematrix(const vorn_matrix *m1, const vorn_matrix *m2,
                                                    void *dense_out, size_t stride,
                                                    const vorn_multiply_info *minfo) {
    (void)multiply_to_dense(m1, m2, dense_out, stride, minfo, on_oom::end);
}

VORN_API vorn_status vorn_multiply_matrices_to_densematrix_status(const vorn_matrix *m1,
                                                                  const vorn_matrix *m2, void *dense_out,
                                                                  size_t stride,
                                                                  const vorn_multiply_info *minfo) {
    return multiply_to_dense(m1, m2, dense_out, stride, minfo, on_oom::report) ? VORN_STATUS_OK
                                                                               : VORN_STATUS_NO_MEMORY;
}

}  // extern "C"
