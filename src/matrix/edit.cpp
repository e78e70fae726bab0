// Structural editing of a matrix: moving a run of columns to another
// matrix, deleting a row or a column (resizing is resize.cpp's).
#include "vorn_core.hpp"

using namespace vorn::detail;

namespace {
constexpr auto &module = modules::utils;
}

namespace {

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

// Sums in 64 bits, so that a large start or count cannot wrap past the width it is compared with.
static bool transfer_checks(const checks &c, const vorn_matrix *src, int start_col, int col_count,
                            const vorn_matrix *dest, int dstart_col) {
    VORN_CHECK_IN(c, module, 165, "src!=dest", src != dest);
    VORN_CHECK_IN(c, module, 166, "src->n_rows == dest->n_rows", src->n_rows == dest->n_rows);
    VORN_CHECK_IN(c, module, 167, "src->vinfo == dest->vinfo", src->vinfo == dest->vinfo);
    const int64_t start = start_col, count = col_count, dstart = dstart_col;
    VORN_CHECK_IN(c, module, 169, "start+count <= src->n_cols", start + count <= src->n_cols);
    VORN_CHECK_IN(c, module, 170, "dstart+count <= dest->n_cols", dstart + count <= dest->n_cols);
    VORN_CHECK_IN(c, module, 171, "start >= 0", start >= 0);
    VORN_CHECK_IN(c, module, 172, "count >= 0", count >= 0);
    VORN_CHECK_IN(c, module, 173, "dstart >= 0", dstart >= 0);
    VORN_CHECK_IN(c, module, 174, "no_elements(dest)", no_elements(dest));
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
    VORN_CHECK_INDEX_IN(c, module, 185, "row < m->n_rows", checked_index{row_index} < m->n_rows);
    return true;
}
static bool del_col_checks(const checks &c, const vorn_matrix *m, int col_index) {
    VORN_CHECK_INDEX_IN(c, module, 191, "col < m->n_cols", checked_index{col_index} < m->n_cols);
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
