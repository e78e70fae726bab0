// The reduced row echelon form from the free columns of a factor
// (free_columns.hpp): z = U \ F(:, t) is free column t's part of it.
#include "free_columns.hpp"

namespace vorn::detail::lu {

namespace {

// Row k of the echelon form is step k: a one at its pivot column and z_k
// at each free column. The columns were taken in their order, so pivot and
// free columns each ascend; they are merged into the result's columns.
template <class C>
int echelon_columns(const C &c, const vorn_lu *lu, sparse_work &s, result_entry *entries, result_matrix &r) {
    const int32_t rank = lu->rank, n_cols = lu->n_cols;
    char *unit = s.temp + align_up(c.size());
    for (int32_t k = 0, t = 0; k + t < n_cols;) {
        if (t == n_cols - rank || (k < rank && lu->q[k] < lu->q[rank + t])) {
            c.a.values.one(unit);
            entries[0] = {k, unit};
            if (!result_column(r, lu->q[k++], entries, 1)) return VORN_LU_NO_MEMORY;
            continue;
        }
        const int32_t count = solve_free_column(c, lu, s, t, false);
        gather(lu, s, count, entries, [](int32_t step) { return step; });
        if (!result_column(r, lu->q[rank + t++], entries, count)) return VORN_LU_NO_MEMORY;
    }
    return VORN_LU_OK;
}

}  // namespace

int echelon(const vorn_lu *lu, const vorn_gaussian_info *ginfo, vorn_matrix **result) {
    return from_free_columns(lu, ginfo, lu->n, lu->n_cols, result,
                             [&](const auto &c, sparse_work &s, result_entry *entries, result_matrix &r) {
                                 return echelon_columns(c, lu, s, entries, r);
                             });
}

}  // namespace vorn::detail::lu
