// The work of sparse solves and the building of result matrices.
#include "sparse.hpp"

#include <algorithm>

namespace vorn::detail::lu {

bool sparse_work_alloc(const vorn_lu *lu, sparse_work &s, int extra) {
    const std::size_t steps = static_cast<std::size_t>(lu->rank), size = lu->vinfo->sizeof_value;
    // The values come first and their room is a sum of aligned sizes, so the four int arrays can
    // follow directly. With extra = 2 there are three slots after y: temp and two for the caller.
    const std::size_t values =
        align_up(steps * size) + align_up(size) * (1 + static_cast<std::size_t>(extra));
    const std::size_t ints = sizeof(int32_t) * steps;
    s.storage = scratch_alloc(values + 4 * ints);
    if (!s.storage) return false;
    char *base = static_cast<char *>(s.storage.get());
    s.y = base;
    s.temp = base + align_up(steps * size);
    s.pattern = reinterpret_cast<int32_t *>(base + values);
    s.stack = s.pattern + steps;
    s.mark = s.stack + steps;
    s.block_of = s.mark + steps;
    s.stamp = 0;
    for (int32_t b = 0; b < lu->n_blocks; ++b)
        for (int32_t k = lu->block_start[b]; k < lu->block_start[b + 1]; ++k) s.block_of[k] = b;
    // Marks equal the initial stamp here, so pattern_begin must raise the stamp before the first
    // search; otherwise every step would look already visited.
    for (std::size_t k = 0; k < steps; ++k) s.mark[k] = 0;
    return true;
}

bool result_begin(result_matrix &r, int32_t n_rows, int32_t n_cols, const vorn_value_info *vinfo) {
    r.tails = scratch_alloc(sizeof(vorn_element *) * static_cast<std::size_t>(n_rows));
    // Without the tails no matrix is made, so a null r.m stands for either failure.
    r.m = r.tails ? vorn_matrix_alloc(n_rows, n_cols, vinfo) : nullptr;
    if (!r.m) return false;
    r.row_tail = static_cast<vorn_element **>(r.tails.get());
    for (int32_t i = 0; i < n_rows; ++i) r.row_tail[i] = nullptr;
    return true;
}

// Columns must come in ascending order, since each element goes to the end of its row list. The
// entries are reordered in place, and their rows must differ because equal rows are not merged.
bool result_column(result_matrix &r, int32_t col, result_entry *entries, int32_t count) {
    const vorn_value_info *vi = r.m->vinfo;
    std::sort(entries, entries + count,
              [](const result_entry &x, const result_entry &y) { return x.row < y.row; });
    vorn_element **col_link = &r.m->cols[col];
    for (int32_t t = 0; t < count; ++t) {
        const result_entry &e = entries[t];
        if (vi->is_zero(vi->context, e.value)) {
            value_destroy(vi, e.value);
            continue;
        }
        vorn_element *element = element_alloc(r.m);
        if (!element) {
            // Entries before t are already stored or destroyed, so starting at t destroys each
            // remaining value once. Stored ones stay with r.m until result_release.
            for (int32_t u = t; u < count; ++u) value_destroy(vi, entries[u].value);
            return false;
        }
        element->row = static_cast<uint32_t>(e.row);
        element->col = static_cast<uint32_t>(col);
        element->row_next = element->col_next = nullptr;
        // The bytes carry ownership into the element, so the entry's value must not be destroyed
        // afterwards.
        std::memcpy(element_value(element), e.value, vi->sizeof_value);
        // A reference, so that setting it below advances row_tail itself. If row 1 has entries in
        // columns 0 and 2, the first becomes rows[1] and the second its row_next.
        vorn_element *&tail = r.row_tail[e.row];
        (tail ? tail->row_next : r.m->rows[e.row]) = element;
        tail = element;
        *col_link = element;
        col_link = &element->col_next;
    }
    return true;
}

void result_release(result_matrix &r) {
    vorn_matrix_free(r.m);
    r.m = nullptr;
}

}  // namespace vorn::detail::lu
