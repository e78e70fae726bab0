// The numeric factorization: each column scattered, reduced by the sparse
// triangular solve with the completed columns of L, its pivot chosen by the
// rule, and stored into L and U.
#include "column.hpp"

namespace vorn::detail::lu {

namespace {

enum class step_result { ok, singular, no_memory };

// One column of the factorization in the block starting at step k1, with
// every value of x destroyed or moved into the factor before it returns.
template <class C, class P>
step_result factor_column(const C &c, const P &rule, const columns &a, vorn_lu *lu, lu_work &w, int32_t k,
                          int32_t k1) {
    const int32_t n = lu->n, col = lu->q[k];
    std::size_t above;
    const int32_t top = reach(lu, w, a, col, k, k1, above);
    const auto count = static_cast<std::size_t>(n - top);
    if (!reserve(lu->ui, lu->ux, lu->u_cap, lu->up[k], above + count + 1, c.size()) ||
        !reserve(lu->li, lu->lx, lu->l_cap, lu->lp[k], count, c.size()))
        return step_result::no_memory;
    scatter(c, lu, w, a, col, top, k, k1, k);
    eliminate(c, lu, w, top, n);
    const int32_t n_candidates = candidates(w, top, n);
    const int32_t diag = w.pinv[w.prefer[k]] < 0 ? w.prefer[k] : -1;
    const int32_t pivot_row = rule.choose(w.x, w.stack, n_candidates, diag);
    if (pivot_row < 0) {
        for (std::size_t t = 0; t < above; ++t) c.destroy(lu->ux + (lu->up[k] + t) * c.size());
        for (int32_t t = top; t < n; ++t) c.destroy(w.x + static_cast<std::size_t>(w.pattern[t]) * c.size());
        return step_result::singular;
    }
    store_column(c, lu, w, top, pivot_row, k, above);
    prune(c, lu, w, k, k1, pivot_row);
    return step_result::ok;
}

// A block of one step needs no search: its one row holds the pivot, when
// the value there is acceptable, and every other entry of the column lies
// above the block.
template <class C, class P>
step_result factor_singleton(const C &c, const P &rule, const columns &a, vorn_lu *lu, lu_work &w,
                             int32_t k) {
    const int32_t col = lu->q[k];
    const auto count = static_cast<std::size_t>(a.start[col + 1] - a.start[col]);
    if (!reserve(lu->ui, lu->ux, lu->u_cap, lu->up[k], count + 1, c.size())) return step_result::no_memory;
    std::size_t nu = lu->up[k];
    int32_t row = -1;
    int32_t *ui = lu->ui;
    char *ux = lu->ux;
    const int32_t *pinv = w.pinv;
    for (int t = a.start[col]; t < a.start[col + 1]; ++t) {
        const int32_t i = a.row[t], step = pinv[i];
        if (step < 0) {  // not pivotal yet: the block's one row
            row = i;
            c.duplicate(a.value(t), w.x + static_cast<std::size_t>(i) * c.size());
            continue;
        }
        ui[nu] = step;
        c.duplicate(a.value(t), ux + nu++ * c.size());
    }
    w.stack[0] = row;
    if (row < 0 || rule.choose(w.x, w.stack, 1, row) != row) {
        if (row >= 0) c.destroy(w.x + static_cast<std::size_t>(row) * c.size());
        for (std::size_t t = lu->up[k]; t < nu; ++t) c.destroy(lu->ux + t * c.size());
        return step_result::singular;
    }
    lu->ui[nu] = k;
    std::memcpy(lu->ux + nu++ * c.size(), w.x + static_cast<std::size_t>(row) * c.size(), c.size());
    lu->up[k + 1] = nu;
    lu->lp[k + 1] = lu->lp[k];
    w.lend[k] = lu->lp[k];
    w.pruned[k] = 0;
    w.pinv[row] = k;
    lu->p[k] = row;
    return step_result::ok;
}

// Runs every column, block by block; on failure reports the column of A
// (singular) and leaves the factor holding only what the completed columns
// stored.
template <class C, class P>
int run_columns(const C &c, const P &rule, const columns &a, vorn_lu *lu, lu_work &w, int *singular_col,
                const progress_report &progress) {
    for (int32_t b = 0; b < lu->n_blocks; ++b)
        for (int32_t k = lu->block_start[b]; k < lu->block_start[b + 1]; ++k) {
            step_result r = lu->block_start[b + 1] - lu->block_start[b] == 1
                                ? factor_singleton(c, rule, a, lu, w, k)
                                : factor_column(c, rule, a, lu, w, k, lu->block_start[b]);
            if (r == step_result::singular && singular_col) *singular_col = lu->q[k];
            if (r != step_result::ok) {
                lu->lp[lu->n] = lu->lp[k];
                lu->up[lu->n] = lu->up[k];
                return r == step_result::singular ? VORN_LU_SINGULAR : VORN_LU_NO_MEMORY;
            }
            progress.step(k + 1);
        }
    for (std::size_t t = 0; t < lu->lp[lu->n]; ++t) lu->li[t] = w.pinv[lu->li[t]];
    return VORN_LU_OK;
}

// Whether any column holds an entry above its block: such entries come
// first in their columns, so the first entry of each tells.
void note_blocks_alone(vorn_lu *lu) {
    lu->blocks_alone = true;
    for (int32_t b = 0; b < lu->n_blocks; ++b)
        for (int32_t k = lu->block_start[b]; k < lu->block_start[b + 1]; ++k)
            if (lu->ui[lu->up[k]] < lu->block_start[b]) lu->blocks_alone = false;
}

}  // namespace

int factor_columns(const columns &a, const vorn_gaussian_info *ginfo, const vorn_lu_options &options,
                   vorn_lu *lu, lu_work &w, int *singular_col) {
    const int status =
        options.executor && lu->n_blocks > 1
            ? factor_blocks(a, ginfo, options, lu, w, singular_col)
            : with_policies(ginfo, options, lu, a.row_max, 0.0, [&](const auto &c, const auto &rule) {
                  return run_columns(c, rule, a, lu, w, singular_col, progress_report{options, lu->n});
              });
    if (status == VORN_LU_OK) note_blocks_alone(lu);
    return status;
}

}  // namespace vorn::detail::lu
