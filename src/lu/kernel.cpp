// The kernel basis from the free columns of a factor (free_columns.hpp):
// e_t minus z = U \ F(:, t) on the pivot columns, for each free column t.
#include "free_columns.hpp"

namespace vorn::detail::lu {

namespace {

// Kernel column t: -z at the pivot columns, one at free column t.
template <class C>
int kernel_columns(const C &c, const vorn_lu *lu, sparse_work &s, result_entry *entries, result_matrix &r) {
    const int32_t rank = lu->rank, n_free = lu->n_cols - rank;
    char *unit = s.temp + align_up(c.size());
    for (int32_t t = 0; t < n_free; ++t) {
        const int32_t count = solve_free_column(c, lu, s, t, true);
        gather(lu, s, count, entries, [&](int32_t k) { return lu->q[k]; });
        c.a.values.one(unit);
        entries[count] = {lu->q[rank + t], unit};
        if (!result_column(r, t, entries, count + 1)) return VORN_LU_NO_MEMORY;
    }
    return VORN_LU_OK;
}

}  // namespace

int kernel(const vorn_lu *lu, const vorn_gaussian_info *ginfo, vorn_matrix **result) {
    return from_free_columns(lu, ginfo, lu->n_cols, lu->n_cols - lu->rank, result,
                             [&](const auto &c, sparse_work &s, result_entry *entries, result_matrix &r) {
                                 return kernel_columns(c, lu, s, entries, r);
                             });
}

}  // namespace vorn::detail::lu
