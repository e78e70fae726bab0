// What the kernel basis and the reduced row echelon form share, both made
// from the free columns of a factor: with P A Q = L [U F], free column t of
// A is A(:, pivots) times z = U \ F(:, t), so e_t minus z on the pivot
// columns spans the kernel, and z is column t's part of the echelon form.
#pragma once

#include "sparse.hpp"

namespace vorn::detail::lu {

// z = U \ F(:, t), or -z with `negate`, on the steps it reaches; its
// pattern's count. Each value of F is duplicated (or negated into a zero).
template <class C>
int32_t solve_free_column(const C &c, const vorn_lu *lu, sparse_work &s, int32_t t, bool negate) {
    const std::size_t size = c.size();
    pattern_begin(s);
    int32_t count = 0;
    for (std::size_t e = lu->fp[t]; e < lu->fp[t + 1]; ++e) {
        const int32_t k = lu->fi[e];
        char *yk = s.y + static_cast<std::size_t>(k) * size;
        count = pattern_add(s, count, k);
        if (negate) {
            c.zero(yk);
            c.a.subtract(yk, lu->fx + e * size, yk);
        } else {
            c.duplicate(lu->fx + e * size, yk);
        }
    }
    count = close_pattern(c, lu, s, count, false);
    solve_pattern(c, lu, s, count, false);
    return count;
}

// Gathers the pattern's values as entries of the rows `row_of(k)`.
template <class RowOf>
int32_t gather(const vorn_lu *lu, sparse_work &s, int32_t count, result_entry *entries, RowOf row_of) {
    const std::size_t size = lu->vinfo->sizeof_value;
    for (int32_t t = 0; t < count; ++t)
        entries[t] = {row_of(s.pattern[t]), s.y + static_cast<std::size_t>(s.pattern[t]) * size};
    return count;
}

// Runs `columns_of` into an n_rows x n_cols result with the arithmetic
// chosen once.
template <class Columns>
int from_free_columns(const vorn_lu *lu, const vorn_gaussian_info *ginfo, int32_t n_rows, int32_t n_cols,
                      vorn_matrix **result, Columns columns_of) {
    sparse_work s{};
    result_matrix r;
    // The entries of one column: at most every step and one unit; the unit
    // value lies after temp, which the work leaves room for.
    scratch_ptr entry_storage =
        scratch_alloc(sizeof(result_entry) * (static_cast<std::size_t>(lu->rank) + 1));
    if (!entry_storage || !sparse_work_alloc(lu, s, 1) || !result_begin(r, n_rows, n_cols, lu->vinfo))
        return VORN_LU_NO_MEMORY;
    auto *entries = static_cast<result_entry *>(entry_storage.get());
    const bool doubles = ginfo == &vorn_double_gaussian_info && lu->vinfo == &vorn_double_value_info;
    const int status = with_arithmetic(doubles, arithmetic_of(ginfo, lu->vinfo), [&](const auto &arith) {
        return columns_of(coefficients<std::decay_t<decltype(arith)>>{arith}, s, entries, r);
    });
    if (status != VORN_LU_OK) {
        result_release(r);
        return status;
    }
    *result = result_take(r);
    return VORN_LU_OK;
}

}  // namespace vorn::detail::lu
