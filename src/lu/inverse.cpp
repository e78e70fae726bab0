// The inverse of a non-singular factor, column by column from the unit
// vectors, each solved on the steps it reaches only.
#include "sparse.hpp"

namespace vorn::detail::lu {

namespace {

// Column j of the inverse solves A x = e_j: y = e at step pinv[j], solved,
// then x(q[k]) = y(k).
template <class C>
int inverse_columns(const C &c, const vorn_lu *lu, const int32_t *pinv, sparse_work &s, result_entry *entries,
                    result_matrix &r) {
    const std::size_t size = c.size();
    for (int32_t j = 0; j < lu->n; ++j) {
        pattern_begin(s);
        const int32_t k0 = pinv[j];
        int32_t count = pattern_add(s, 0, k0);
        c.a.values.one(s.y + static_cast<std::size_t>(k0) * size);
        count = close_pattern(c, lu, s, count, true);
        solve_pattern(c, lu, s, count, true);
        for (int32_t t = 0; t < count; ++t) {
            const int32_t k = s.pattern[t];
            entries[t] = {lu->q[k], s.y + static_cast<std::size_t>(k) * size};
        }
        if (!result_column(r, j, entries, count)) return VORN_LU_NO_MEMORY;
    }
    return VORN_LU_OK;
}

}  // namespace

int inverse(const vorn_lu *lu, const vorn_gaussian_info *ginfo, vorn_matrix **result) {
    const auto n = static_cast<std::size_t>(lu->n);
    sparse_work s{};
    result_matrix r;
    scratch_ptr storage = scratch_alloc((sizeof(result_entry) + sizeof(int32_t)) * n);
    if (!storage || !sparse_work_alloc(lu, s, 0) || !result_begin(r, lu->n, lu->n, lu->vinfo))
        return VORN_LU_NO_MEMORY;
    auto *entries = static_cast<result_entry *>(storage.get());
    auto *pinv = reinterpret_cast<int32_t *>(entries + n);
    for (int32_t k = 0; k < lu->n; ++k) pinv[lu->p[k]] = k;
    const bool doubles = ginfo == &vorn_double_gaussian_info && lu->vinfo == &vorn_double_value_info;
    const int status = with_arithmetic(doubles, arithmetic_of(ginfo, lu->vinfo), [&](const auto &arith) {
        return inverse_columns(coefficients<std::decay_t<decltype(arith)>>{arith}, lu, pinv, s, entries, r);
    });
    if (status != VORN_LU_OK) {
        result_release(r);
        return status;
    }
    *result = result_take(r);
    return VORN_LU_OK;
}

}  // namespace vorn::detail::lu
