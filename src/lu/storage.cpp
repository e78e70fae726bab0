// The factor object: its index arrays, the growable L and U triangles, and
// their release.
#include "lu_internal.hpp"

namespace vorn::detail::lu {

void lu_release(vorn_lu *lu, std::size_t l_count, std::size_t u_count) {
    const std::size_t size = lu->vinfo->sizeof_value;
    if (lu->vinfo->destroy) {
        for (std::size_t t = 0; t < l_count; ++t) value_destroy(lu->vinfo, lu->lx + t * size);
        for (std::size_t t = 0; t < u_count; ++t) value_destroy(lu->vinfo, lu->ux + t * size);
        for (std::size_t t = 0; t < lu->f_count; ++t) value_destroy(lu->vinfo, lu->fx + t * size);
    }
    for (void *a : {lu->index_block, static_cast<void *>(lu->li), static_cast<void *>(lu->ui),
                    static_cast<void *>(lu->lx), static_cast<void *>(lu->ux), static_cast<void *>(lu->fi),
                    static_cast<void *>(lu->fx), lu->refill})
        std::free(a);
    std::free(lu);
}

// The column starts and the permutations have fixed sizes, so they share
// one block: three arrays of positions, then three of ints, each with room
// for the larger dimension and one more. The triangles grow and get blocks
// of their own; F, which only a rank-revealing factor fills, is made when
// it first grows.
vorn_lu *lu_alloc(int32_t n, int32_t n_cols, const vorn_value_info *vinfo, std::size_t cap) {
    auto *lu = static_cast<vorn_lu *>(std::calloc(1, sizeof(vorn_lu)));
    if (!lu) return nullptr;
    const auto count = static_cast<std::size_t>(n > n_cols ? n : n_cols) + 1;
    lu->n = lu->rank = n;
    lu->n_cols = n_cols;
    lu->vinfo = vinfo;
    lu->l_cap = lu->u_cap = cap;
    lu->index_block = std::malloc(3 * count * sizeof(std::size_t) + 3 * count * sizeof(int32_t));
    lu->li = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * cap + 1));
    lu->ui = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * cap + 1));
    lu->lx = static_cast<char *>(std::malloc(vinfo->sizeof_value * cap + 1));
    lu->ux = static_cast<char *>(std::malloc(vinfo->sizeof_value * cap + 1));
    if (!lu->index_block || !lu->li || !lu->ui || !lu->lx || !lu->ux) {
        lu_release(lu, 0, 0);
        return nullptr;
    }
    auto *positions = static_cast<std::size_t *>(lu->index_block);
    lu->lp = positions;
    lu->up = positions + count;
    lu->fp = positions + 2 * count;
    auto *ints = reinterpret_cast<int32_t *>(positions + 3 * count);
    lu->block_start = ints;
    lu->p = ints + count;
    lu->q = ints + 2 * count;
    lu->lp[0] = lu->up[0] = lu->fp[0] = 0;
    lu->lp[n] = lu->up[n] = 0;
    lu->block_start[0] = 0;
    return lu;
}

// Values move as bytes, which is all a value needs to stay valid.
bool reserve(int32_t *&index, char *&values, std::size_t &cap, std::size_t used, std::size_t more,
             std::size_t size) {
    if (used + more <= cap) return true;
    std::size_t new_cap = cap * 2 > used + more ? cap * 2 : used + more;
    auto *new_index = static_cast<int32_t *>(std::realloc(index, sizeof(int32_t) * new_cap));
    if (!new_index) return false;
    index = new_index;
    auto *new_values = static_cast<char *>(std::realloc(values, size * new_cap + 1));
    if (!new_values) return false;
    values = new_values;
    cap = new_cap;
    return true;
}

// Room in L and U for what the ordering predicts, so that the triangles
// rarely grow while columns are stored. AMD counts the entries below the
// diagonal of the Cholesky factor of each block plus its transpose; L gets
// that count and a fifth more for pivots off the diagonal, U the same plus
// the diagonal and every entry of A outside the blocks (blocks of one step
// add nothing to L). Without AMD's count, each gets the entries of A.
bool reserve_estimate(vorn_lu *lu, const columns &a, const pre_order &order) {
    const double outside = static_cast<double>(a.nnz) - static_cast<double>(order.in_blocks);
    const double l_cap = order.estimated ? 1.2 * order.l_estimate + 1.0 : a.nnz + 1.0;
    const double u_cap = order.estimated ? 1.2 * order.l_estimate + a.n + outside + 1.0 : a.nnz + 1.0;
    if (!(u_cap < 1e12)) return true;
    const std::size_t size = lu->vinfo->sizeof_value;
    return reserve(lu->li, lu->lx, lu->l_cap, 0, static_cast<std::size_t>(l_cap), size) &&
           reserve(lu->ui, lu->ux, lu->u_cap, 0, static_cast<std::size_t>(u_cap), size);
}

}  // namespace vorn::detail::lu
