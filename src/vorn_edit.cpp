// Structural editing of a matrix: resizing, moving a run of columns to
// another matrix, deleting a row or a column.
#include "vorn_core.hpp"

using namespace vorn::detail;

namespace {
constexpr auto &module = modules::utils;
}

namespace {

// ---------------------------------------------------------------------------
// Resizing
// ---------------------------------------------------------------------------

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
    if (!VORN_HAD(oom, module, "heads", heads)) return false;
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

// ---------------------------------------------------------------------------
// Column transfer
// ---------------------------------------------------------------------------

// dest's row lists alone say whether it holds an element: its column lists
// are overwritten, and may be stale.
bool no_elements(const vorn_matrix *m) { return lists_empty(m->rows, m->n_rows); }

// The run start <= col < end of each src row leaves it in one piece and
// becomes dest's row of the same number; src's list closes over the gap.
// True when any element moved.
bool move_row_runs(vorn_matrix *src, vorn_matrix *dest, uint32_t start, uint32_t end) {
    bool moved = false;
    for (int32_t i = 0; i < src->n_rows; ++i) {
        vorn_element **cut = seek<row_dir>(&src->rows[i], start);
        vorn_element **past = seek<row_dir>(cut, end);
        if (past == cut) {
            dest->rows[i] = nullptr;
            continue;
        }
        dest->rows[i] = *cut;
        *cut = *past;
        *past = nullptr;
        moved = true;
    }
    return moved;
}

// The column lists link only elements of their own column, all of which
// moved with their rows, so the heads move as one block.
void move_col_heads(vorn_matrix *src, int32_t start, int32_t count, vorn_matrix *dest, int32_t dstart) {
    if (count == 0) return;
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(vorn_element *);
    std::memcpy(dest->cols + dstart, src->cols + start, bytes);
    std::memset(src->cols + start, 0, bytes);
}

// dest held nothing before, so every element it holds now has moved.
void renumber_moved(vorn_matrix *dest, uint32_t start, uint32_t dstart) {
    for (int32_t i = 0; i < dest->n_rows; ++i)
        for (vorn_element *e = dest->rows[i]; e; e = e->row_next) e->col = e->col - start + dstart;
}

// ---------------------------------------------------------------------------
// Row and column deletion
// ---------------------------------------------------------------------------

// In every list of one family, releases the element whose key is `gone` and
// moves each later element up by one. The lists ascend, so the walk to the
// found link passes only elements that keep their numbers.
template <class Dir>
void remove_key(vorn_matrix *m, vorn_element **heads, int32_t n, uint32_t vorn_element::*key, uint32_t gone) {
    for (int32_t j = 0; j < n; ++j) {
        vorn_element **found = seek<Dir>(&heads[j], gone);
        if (*found && (*found)->*key == gone) {
            vorn_element *e = *found;
            value_destroy(m->vinfo, element_value(e));
            *found = Dir::next(e);
            element_release(m, e);
        }
        for (vorn_element *e = *found; e; e = Dir::next(e)) --(e->*key);
    }
}

// The heads after `gone` move down one place; the allocation stays.
void close_gap(vorn_element **heads, int32_t &n, uint32_t gone) {
    const std::size_t later = static_cast<std::size_t>(n) - gone - 1;
    std::memmove(heads + gone, heads + gone + 1, later * sizeof(vorn_element *));
    heads[n - 1] = nullptr;
    --n;
}

// Deletes row or column `index`: its elements leave the crossing lists,
// which renumber their later elements, and its head leaves the own heads.
template <class CrossDir>
void delete_line(vorn_matrix *m, vorn_element **cross, int32_t n_cross, uint32_t vorn_element::*key,
                 vorn_element **own, int32_t &n_own, int index) {
    const auto gone = static_cast<uint32_t>(index);
    remove_key<CrossDir>(m, cross, n_cross, key, gone);
    close_gap(own, n_own, gone);
}

}  // namespace

extern "C" {

// Rows go completely before columns, so an element outside both bounds is released once, with its
// row. Growth is reserved up front, so running out of memory leaves the matrix as it was.
static bool resize_checks(const checks &c, int new_rows, int new_cols) {
    VORN_CHECK_IN(c, module, "new_rows >= 0", new_rows >= 0);
    VORN_CHECK_IN(c, module, "new_cols >= 0", new_cols >= 0);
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

// Sums in 64 bits, so that a large start or count cannot wrap past the width it is compared with.
static bool transfer_checks(const checks &c, const vorn_matrix *src, int start_col, int col_count,
                            const vorn_matrix *dest, int dstart_col) {
    VORN_CHECK_IN(c, module, "src!=dest", src != dest);
    VORN_CHECK_IN(c, module, "src->n_rows == dest->n_rows", src->n_rows == dest->n_rows);
    VORN_CHECK_IN(c, module, "src->vinfo == dest->vinfo", src->vinfo == dest->vinfo);
    const int64_t start = start_col, count = col_count, dstart = dstart_col;
    VORN_CHECK_IN(c, module, "start+count <= src->n_cols", start + count <= src->n_cols);
    VORN_CHECK_IN(c, module, "dstart+count <= dest->n_cols", dstart + count <= dest->n_cols);
    VORN_CHECK_IN(c, module, "start >= 0", start >= 0);
    VORN_CHECK_IN(c, module, "count >= 0", count >= 0);
    VORN_CHECK_IN(c, module, "dstart >= 0", dstart >= 0);
    VORN_CHECK_IN(c, module, "no_elements(dest)", no_elements(dest));
    return true;
}

VORN_API void vorn_matrix_transfer_cols(vorn_matrix *src, int start_col, int col_count, vorn_matrix *dest,
                                        int dstart_col) {
    (void)transfer_checks(ends, src, start_col, col_count, dest, dstart_col);
    const int64_t start = start_col, count = col_count, dstart = dstart_col;
    // Moved elements keep their slots in src's storage, which dest then
    // holds as well (giving up its own), so that either may be freed first.
    if (move_row_runs(src, dest, static_cast<uint32_t>(start), static_cast<uint32_t>(start + count)))
        pool_share(pool_of(dest), pool_of(src));
    move_col_heads(src, start_col, col_count, dest, dstart_col);
    if (start != dstart) renumber_moved(dest, static_cast<uint32_t>(start), static_cast<uint32_t>(dstart));
}

// Each later element is renumbered once, through its own column.
static bool del_row_checks(const checks &c, const vorn_matrix *m, int row_index) {
    VORN_CHECK_INDEX_IN(c, module, "row < m->n_rows", checked_index{row_index} < m->n_rows);
    return true;
}
static bool del_col_checks(const checks &c, const vorn_matrix *m, int col_index) {
    VORN_CHECK_INDEX_IN(c, module, "col < m->n_cols", checked_index{col_index} < m->n_cols);
    return true;
}

VORN_API void vorn_matrix_del_row(vorn_matrix *m, int row_index) {
    (void)del_row_checks(ends, m, row_index);
    delete_line<col_dir>(m, m->cols, m->n_cols, &vorn_element::row, m->rows, m->n_rows, row_index);
}

// Reads only row lists, so stale column lists are fine here.
VORN_API void vorn_matrix_del_col(vorn_matrix *m, int col_index) {
    (void)del_col_checks(ends, m, col_index);
    delete_line<row_dir>(m, m->rows, m->n_rows, &vorn_element::col, m->cols, m->n_cols, col_index);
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

VORN_API vorn_status vorn_matrix_transfer_cols_validate(const vorn_matrix *src, int start, int count,
                                                        const vorn_matrix *dest, int dstart,
                                                        vorn_check_info *failed) {
    const validation v(failed);
    return v.result(transfer_checks(v.policy, src, start, count, dest, dstart));
}

VORN_API vorn_status vorn_matrix_del_row_validate(const vorn_matrix *m, int row, vorn_check_info *failed) {
    const validation v(failed);
    return v.result(del_row_checks(v.policy, m, row));
}

VORN_API vorn_status vorn_matrix_del_col_validate(const vorn_matrix *m, int col, vorn_check_info *failed) {
    const validation v(failed);
    return v.result(del_col_checks(v.policy, m, col));
}

}  // extern "C"
