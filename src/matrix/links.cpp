// The matrix's two families of lists: inserting an element into both
// (find-or-create) and rebuilding one family from the other.
#include "vorn_core.hpp"

using namespace vorn::detail;

namespace {
// These entry points report under the structural utilities' module.
constexpr auto &module = modules::utils;
}  // namespace

namespace {

// Rebuilds one family of lists from the other. Each tail entry is the link
// into which the next element of its list goes: first the head, then the
// link field of the element last appended. Visiting the source lists in
// ascending order appends each target list in ascending order.
template <class From, class To>
bool rebuild_links(vorn_element **from_heads, int32_t n_from, vorn_element **to_heads, int32_t n_to,
                   uint32_t vorn_element::*to_index, on_oom oom = on_oom::end, void *had = nullptr) {
    auto count = static_cast<std::size_t>(n_to > 0 ? n_to : 0);
    scratch_ptr tails_storage(had ? nullptr : scratch_alloc(count * sizeof(vorn_element **)).release());
    if (!had && !VORN_HAD(oom, module, 23, "tails_storage", tails_storage)) return false;
    auto **tails = static_cast<vorn_element ***>(had ? had : tails_storage.get());
    for (std::size_t t = 0; t < count; ++t) tails[t] = &to_heads[t];
    for (int32_t i = 0; i < n_from; ++i) {
        for (vorn_element *e = from_heads[i]; e; e = From::next(e)) {
            vorn_element **&tail = tails[e->*to_index];
            *tail = e;
            tail = &To::next(e);
        }
    }
    for (std::size_t t = 0; t < count; ++t) *tails[t] = nullptr;
    return true;
}

}  // namespace

namespace vorn::detail {

// The row walk stops at the first larger column; the column walk gives the
// insertion point before the first larger row, so both lists stay ascending.
int element_find_or_create(vorn_matrix *m, int row, int col, vorn_element **element, on_oom oom) {
    const auto r = static_cast<uint32_t>(row), c = static_cast<uint32_t>(col);
    vorn_element **row_link = seek<row_dir>(&m->rows[row], c);
    if (*row_link && (*row_link)->col == c) {
        *element = *row_link;
        return 1;
    }
    vorn_element **col_link = seek<col_dir>(&m->cols[col], r);
    vorn_element *new_element = element_alloc(m);
    if (!VORN_HAD(oom, module, 51, "new_element", new_element)) return -1;
    new_element->row = r;
    new_element->col = c;
    link_at<row_dir>(row_link, new_element);
    link_at<col_dir>(col_link, new_element);
    *element = new_element;
    return 0;
}

bool fix_col_pointers(vorn_matrix *m, on_oom oom, void *tails) {
    return rebuild_links<row_dir, col_dir>(m->rows, m->n_rows, m->cols, m->n_cols, &vorn_element::col, oom,
                                           tails);
}

}  // namespace vorn::detail

extern "C" {

VORN_API int vorn_matrix_find_or_create_element(vorn_matrix *m, int row, int col, vorn_element **element) {
    return element_find_or_create(m, row, col, element, on_oom::end);
}

// Nothing is linked before the element exists, so a failure changes nothing.
VORN_API vorn_status vorn_matrix_find_or_create_element_status(vorn_matrix *m, int row, int col,
                                                               vorn_element **element, int *found) {
    const int result = element_find_or_create(m, row, col, element, on_oom::report);
    if (result < 0) return VORN_STATUS_NO_MEMORY;
    if (found) *found = result;
    return VORN_STATUS_OK;
}

VORN_API void vorn_matrix_fix_col_pointers(vorn_matrix *m) { (void)fix_col_pointers(m, on_oom::end); }

VORN_API void vorn_matrix_fix_row_pointers(vorn_matrix *m) {
    (void)rebuild_links<col_dir, row_dir>(m->cols, m->n_cols, m->rows, m->n_rows, &vorn_element::row);
}

}  // extern "C"
