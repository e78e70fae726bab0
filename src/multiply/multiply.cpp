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

// `size` is the byte size of one result value. A false return can leave `w` partly filled, with
// `sums`, `cursors` and `met` not yet set, so the caller must not go on with it.
bool sums_workspace_init(sums_workspace &w, const vorn_matrix *m_out, std::size_t size, on_oom oom) {
    const auto n_cols = static_cast<std::size_t>(m_out->n_cols);
    // The slots need no zeroing: a column's first product in a row is copied over whatever its
    // slot holds, and a slot is read only after that.
    w.values = scratch_alloc(n_cols * size);
    if (!VORN_HAD(oom, module, 17, "w.values", w.values)) return false;
    w.cursors_storage = zeroed_alloc(n_cols * sizeof(column_cursor));
    if (!VORN_HAD(oom, module, 19, "w.cursors_storage", w.cursors_storage)) return false;
    w.product = scratch_alloc(size);
    if (!VORN_HAD(oom, module, 21, "w.product", w.product)) return false;
    // Both divisions round up: 5000 columns take 79 words, and those take 2 summary words.
    const std::size_t n_words = (n_cols + 63) / 64, n_summary = (n_words + 63) / 64;
    // These must start zeroed, since a stray bit would pass for a column already met and its first
    // product would be added to an unset slot.
    w.words = zeroed_alloc(n_words * sizeof(uint64_t));
    if (!VORN_HAD(oom, module, 24, "w.words", w.words)) return false;
    w.summary = zeroed_alloc(n_summary * sizeof(uint64_t));
    if (!VORN_HAD(oom, module, 26, "w.summary", w.summary)) return false;
    w.sums = static_cast<char *>(w.values.get());
    w.cursors = static_cast<column_cursor *>(w.cursors_storage.get());
    // `low` above `high` is the empty range, so draining a row that met nothing runs no step.
    // Marking column 4100 first sets word 64, hence summary word 1, and both bounds become 1.
    w.met = {static_cast<uint64_t *>(w.words.get()), static_cast<uint64_t *>(w.summary.get()), UINT32_MAX, 0};
    return true;
}

// Relies on each row list ending in null, which append_marked_row sees to even for the row it
// breaks off.
void discard_elements(vorn_matrix *m) {
    for (int32_t i = 0; i < m->n_rows; ++i) {
        for_each_release<row_dir>(m->rows[i], [m](vorn_element *e) { element_destroy(m, e); });
        m->rows[i] = nullptr;
    }
    // The column lists thread the elements just destroyed, so their heads are cleared without
    // following a link.
    for (int32_t j = 0; j < m->n_cols; ++j) m->cols[j] = nullptr;
}

// Both forms of the sparse product: the specified call ends the process
// where storage runs out, the recoverable one leaves m_out as it was.
static bool multiply_sparse(const vorn_matrix *m1, const vorn_matrix *m2, vorn_matrix *m_out,
                            const vorn_multiply_info *minfo, on_oom oom) {
    (void)check_product(ends, m1, m2, m_out, minfo);
    // Taken before `m_out` is touched, so running out here needs no undoing.
    sums_workspace w;
    if (!sums_workspace_init(w, m_out, minfo->out->sizeof_value, oom)) return false;
    bool done = true;
    with_kernel(minfo, [&](const auto &k) {
        // Tested before emptiness: multiply_into_empty must not be given `m2` as its output, even
        // when that holds no element.
        if (m_out == m2) {
            done = multiply_staged(k, m1, m2, m_out, w, oom);
        } else if (matrix_empty(m_out)) {
            done = multiply_into_empty(k, m1, m2, m_out, w, oom);
            // Since `m_out` held nothing before the call, dropping everything it holds now
            // restores it.
            if (!done) discard_elements(m_out);
        } else if (oom == on_oom::report) {
            done = multiply_staged(k, m1, m2, m_out, w, oom);
        } else {
            // Reached only under on_oom::end: this strategy stores as it goes and has no result to
            // tell of a failure, so `done` stays true.
            multiply_overlay(k, m1, m2, m_out, w);
        }
    });
    return done;
}

}  // namespace vorn::detail::mult

extern "C" {

VORN_API void vorn_multiply_matrices(const vorn_matrix *m1, const vorn_matrix *m2, vorn_matrix *m_out,
                                     const vorn_multiply_info *minfo) {
    (void)multiply_sparse(m1, m2, m_out, minfo, on_oom::end);
}

// The argument checks run under `ends` in this form too, so the status tells only whether storage
// was had.
VORN_API vorn_status vorn_multiply_matrices_status(const vorn_matrix *m1, const vorn_matrix *m2,
                                                   vorn_matrix *m_out, const vorn_multiply_info *minfo) {
    return multiply_sparse(m1, m2, m_out, minfo, on_oom::report) ? VORN_STATUS_OK : VORN_STATUS_NO_MEMORY;
}

// The checks and the work of the dense product, for both of its forms.
static bool multiply_to_dense(const vorn_matrix *m1, const vorn_matrix *m2, void *dense_out, size_t stride,
                              const vorn_multiply_info *minfo, on_oom oom) {
    (void)check_dense_product(ends, m1, m2, stride, minfo);
    const int32_t n_cols = m2->n_cols;
    const std::size_t size = minfo->out->sizeof_value;
    // Row i stamps its columns with i + 1, so zero matches no row, and the marks need no clearing
    // between rows.
    scratch_ptr marks = zeroed_alloc(static_cast<std::size_t>(n_cols) * sizeof(uint32_t));
    if (!VORN_HAD(oom, module, 58, "marks", marks)) return false;
    // The last allocation before the first write, so a failure leaves `dense_out` untouched.
    scratch_ptr product = scratch_alloc(size);
    if (!VORN_HAD(oom, module, 60, "product", product)) return false;
    with_kernel(minfo, [&](const auto &k) {
        // Row i starts `i * stride` bytes in: with doubles and a stride of 32, row 2 column 1 lies
        // at byte 72. A cell's first product overwrites its bytes without destroying what was
        // there, and a cell that meets no pair keeps its content.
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

// Runs the same checks as the product itself, under a policy that records into `failed`, and
// multiplies nothing.
VORN_API vorn_status vorn_multiply_matrices_validate(const vorn_matrix *m1, const vorn_matrix *m2,
                                                     const vorn_matrix *m_out, const vorn_multiply_info *minfo,
                                                     vorn_check_info *failed) {
    const validation v(failed);
    return v.result(check_product(v.policy, m1, m2, m_out, minfo));
}

// Takes no output block, as none of the checks looks at it; `stride` is compared with the width of
// a row of `m2->n_cols` values.
VORN_API vorn_status vorn_multiply_matrices_to_densematrix_validate(const vorn_matrix *m1, const vorn_matrix *m2,
                                                                    size_t stride, const vorn_multiply_info *minfo,
                                                                    vorn_check_info *failed) {
    const validation v(failed);
    return v.result(check_dense_product(v.policy, m1, m2, stride, minfo));
}

}  // extern "C"
