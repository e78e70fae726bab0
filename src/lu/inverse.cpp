// The inverse of a non-singular factor, column by column from the unit
// vectors, each solved on the steps it reaches only; and the determinant,
// the product of U's diagonal with the signs of the two permutations.
#include <cmath>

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

// Whether a permutation of n is odd, by its cycles; `seen` has n bytes.
bool odd(const int32_t *perm, std::size_t n, unsigned char *seen) {
    std::memset(seen, 0, n);
    bool parity = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (seen[i]) continue;
        int32_t length = 0;
        for (std::size_t j = i; !seen[j]; j = static_cast<std::size_t>(perm[j])) seen[j] = 1, ++length;
        parity ^= (length % 2 == 0);
    }
    return parity;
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

int determinant(const vorn_lu *lu, const vorn_gaussian_info *ginfo, void *det) {
    const vorn_value_info *vi = lu->vinfo;
    const std::size_t size = vi->sizeof_value;
    if (lu->rank < lu->n) {
        vi->zero(vi->context, det);
        return VORN_LU_OK;
    }
    scratch_ptr storage = scratch_alloc(align_up(size) + static_cast<std::size_t>(lu->n));
    if (!storage) return VORN_LU_NO_MEMORY;
    char *temp = static_cast<char *>(storage.get());
    auto *seen = reinterpret_cast<unsigned char *>(temp + align_up(size));
    const auto n = static_cast<std::size_t>(lu->n);
    const bool negative = odd(lu->p, n, seen) != odd(lu->q, n, seen);
    // multiply writes into raw storage: each partial product replaces the last.
    vi->one(vi->context, det);
    for (int32_t k = 0; k < lu->n; ++k) {
        ginfo->multiply(ginfo->context, det, lu->ux + (lu->up[k + 1] - 1) * size, temp);
        value_destroy(vi, det);
        std::memcpy(det, temp, size);
    }
    if (negative) {
        vi->zero(vi->context, temp);
        ginfo->subtract(ginfo->context, temp, det, temp);
        value_destroy(vi, det);
        std::memcpy(det, temp, size);
    }
    return VORN_LU_OK;
}

// frexp is exact and so is every power of two it takes out, so the running
// product differs from the plain one's only where that one would leave the
// normal range; renormalized after each step, it lies in [0.5, 1), and
// each product in [0.25, 1), far from both ends of the range.
int determinant_scaled(const vorn_lu *lu, double *mantissa, int64_t *exponent) {
    const auto n = static_cast<std::size_t>(lu->n);
    if (lu->rank < lu->n) {
        *mantissa = 0.0, *exponent = 0;
        return VORN_LU_OK;
    }
    scratch_ptr storage = scratch_alloc(n);
    if (!storage) return VORN_LU_NO_MEMORY;
    auto *seen = static_cast<unsigned char *>(storage.get());
    const bool negative = odd(lu->p, n, seen) != odd(lu->q, n, seen);
    double m = 0.5;  // 1, normalized
    int64_t e = 1;
    for (int32_t k = 0; k < lu->n; ++k) {
        int step;
        m *= std::frexp(load_double(lu->ux + (lu->up[k + 1] - 1) * sizeof(double)), &step);
        e += step;
        m = std::frexp(m, &step);
        e += step;
    }
    if (!std::isfinite(m) || m == 0.0) e = 0;
    *mantissa = negative ? 0.0 - m : m;
    *exponent = e;
    return VORN_LU_OK;
}

}  // namespace vorn::detail::lu
