// The determinant: the product of U's diagonal with the signs of the two
// permutations, in the value type or as a scaled double.
#include <cmath>

#include "lu_internal.hpp"

namespace vorn::detail::lu {

namespace {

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
