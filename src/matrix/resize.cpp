// Resizing a matrix: growth reserved before anything changes, removed rows
// released before removed columns.
#include "vorn_core.hpp"

using namespace vorn::detail;

namespace {
constexpr auto &module = modules::utils;
}

namespace {

// Never asks realloc for zero bytes: that may release the block and return
// null, which would read as a failure.
vorn_element **heads_realloc(vorn_element **heads, int32_t n) {
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 1;
    return static_cast<vorn_element **>(std::realloc(heads, count * sizeof(vorn_element *)));
}

// Room for new_n heads, taken before anything else changes: a failure ends
// the process (or is reported) while the matrix still reads as it did. A
// larger block with the same n heads in front is the same matrix.
bool reserve_heads(vorn_element **&own, int32_t n, int32_t new_n, on_oom oom) {
    if (new_n <= n) return true;
    vorn_element **heads = heads_realloc(own, new_n);
    if (!VORN_HAD(oom, module, 30, "heads", heads)) return false;
    own = heads;
    return true;
}

// Removes the lists from `keep` on: each crossing list is cut before its
// first element at or past `keep` (it ascends, so only elements of removed
// lists leave it), then each removed list is released in ascending order.
template <class Own, class Cross>
void drop_lists_from(vorn_matrix *m, vorn_element **own, int32_t n_own, vorn_element **cross, int32_t n_cross,
                     int32_t keep) {
    const auto cut_key = static_cast<uint32_t>(keep);
    for (int32_t j = 0; j < n_cross; ++j) *seek<Cross>(&cross[j], cut_key) = nullptr;
    for (int32_t i = keep; i < n_own; ++i) {
        for_each_release<Own>(own[i], [m](vorn_element *e) { element_destroy(m, e); });
        own[i] = nullptr;
    }
}

// One dimension to new_n heads, its room already reserved when it grows.
// A shrinking realloc that fails keeps the larger block, which still holds
// the new_n heads in front: nothing is lost, so the process goes on.
template <class Own, class Cross>
void set_extent(vorn_matrix *m, vorn_element **&own, int32_t &n_own, vorn_element **cross, int32_t n_cross,
                int32_t new_n) {
    if (new_n > n_own) {
        for (int32_t i = n_own; i < new_n; ++i) own[i] = nullptr;
    } else if (new_n < n_own) {
        drop_lists_from<Own, Cross>(m, own, n_own, cross, n_cross, new_n);
        if (vorn_element **heads = heads_realloc(own, new_n)) own = heads;
    }
    n_own = new_n;
}

}  // namespace

extern "C" {

// Rows go completely before columns, so an element outside both bounds is released once, with its
// row. Growth is reserved up front, so running out of memory leaves the matrix as it was.
static bool resize_checks(const checks &c, int new_rows, int new_cols) {
    VORN_CHECK_IN(c, module, 153, "new_rows >= 0", new_rows >= 0);
    VORN_CHECK_IN(c, module, 154, "new_cols >= 0", new_cols >= 0);
    return true;
}
static bool resize(vorn_matrix *m, int new_rows, int new_cols, on_oom oom) {
    (void)resize_checks(ends, new_rows, new_cols);
    if (!reserve_heads(m->rows, m->n_rows, new_rows, oom) || !reserve_heads(m->cols, m->n_cols, new_cols, oom))
        return false;
    set_extent<row_dir, col_dir>(m, m->rows, m->n_rows, m->cols, m->n_cols, new_rows);
    set_extent<col_dir, row_dir>(m, m->cols, m->n_cols, m->rows, m->n_rows, new_cols);
    return true;
}

VORN_API void vorn_matrix_resize(vorn_matrix *m, int new_rows, int new_cols) {
    (void)resize(m, new_rows, new_cols, on_oom::end);
}

VORN_API vorn_status vorn_matrix_resize_status(vorn_matrix *m, int new_rows, int new_cols) {
    return resize(m, new_rows, new_cols, on_oom::report) ? VORN_STATUS_OK : VORN_STATUS_NO_MEMORY;
}

VORN_API vorn_status vorn_matrix_resize_validate(const vorn_matrix *m, int new_rows, int new_cols,
                                                 vorn_check_info *failed) {
    (void)m;
    const validation v(failed);
    return v.result(resize_checks(v.policy, new_rows, new_cols));
}

}  // extern "C"
