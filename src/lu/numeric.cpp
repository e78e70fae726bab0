// The numeric factorization: each column scattered, reduced by the sparse
// triangular solve with the completed columns of L, its pivot chosen by the
// rule, and stored into L and U.
#include "pivot.hpp"

namespace vorn::detail::lu {

namespace {

// x = A(:, col) on the pattern: duplicates of A's values, zero elsewhere.
// Entries above the block go straight into U, first in its column.
template <class C>
void scatter(const C &c, vorn_lu *lu, lu_work &w, const columns &a, int32_t col, int32_t top, int32_t k,
             int32_t k1) {
    std::size_t nu = lu->up[k];
    for (int t = a.start[col]; t < a.start[col + 1]; ++t) {
        const int32_t i = a.row[t];
        if (above_block(w, i, k1)) {
            lu->ui[nu] = w.pinv[i];
            c.duplicate(a.value(t), lu->ux + nu++ * c.size());
            continue;
        }
        c.duplicate(a.value(t), w.x + static_cast<std::size_t>(i) * c.size());
        w.scattered[i] = k;
    }
    for (int32_t t = top; t < lu->n; ++t)
        if (w.scattered[w.pattern[t]] != k) c.zero(w.x + static_cast<std::size_t>(w.pattern[t]) * c.size());
}

// The sparse triangular solve: in topological order, each pivotal row's
// final value is subtracted, times its L column, from the rows it reaches.
// Each product is destroyed once it has been subtracted.
template <class C>
void eliminate(const C &c, const vorn_lu *lu, lu_work &w, int32_t top, int32_t n) {
    const std::size_t size = c.size();
    const int32_t *li = lu->li;
    const char *lx = lu->lx;
    for (int32_t t = top; t < n; ++t) {
        const int32_t j = w.pattern[t], col = w.pinv[j];
        if (col < 0) continue;
        const std::size_t begin = lu->lp[col];
        c.subtract_column(w.x, li + begin, lx + begin * size, lu->lp[col + 1] - begin,
                          w.x + static_cast<std::size_t>(j) * size, w.temp);
    }
}

// Moves the column into the factor after its `above` entries: the entries
// of pivotal rows and then the pivot into U, the others divided by the
// pivot into L.
template <class C>
void store_column(const C &c, vorn_lu *lu, lu_work &w, int32_t top, int32_t pivot_row, int32_t k,
                  std::size_t above) {
    const std::size_t size = c.size();
    const int32_t n = lu->n;
    std::size_t nu = lu->up[k] + above, nl = lu->lp[k];
    for (int32_t t = top; t < n; ++t) {
        const int32_t j = w.pattern[t];
        if (w.pinv[j] < 0) continue;
        lu->ui[nu] = w.pinv[j];
        std::memcpy(lu->ux + nu++ * size, w.x + static_cast<std::size_t>(j) * size, size);
    }
    const char *pivot = lu->ux + nu * size;
    lu->ui[nu] = k;
    std::memcpy(lu->ux + nu++ * size, w.x + static_cast<std::size_t>(pivot_row) * size, size);
    for (int32_t t = top; t < n; ++t) {
        const int32_t j = w.pattern[t];
        if (w.pinv[j] >= 0 || j == pivot_row) continue;
        char *xj = w.x + static_cast<std::size_t>(j) * size;
        c.divide(xj, pivot, xj);
        lu->li[nl] = j;
        std::memcpy(lu->lx + nl++ * size, xj, size);
    }
    lu->up[k + 1] = nu;
    lu->lp[k + 1] = nl;
    w.lend[k] = nl;
    w.pruned[k] = 0;
    w.pinv[pivot_row] = k;
    lu->p[k] = pivot_row;
}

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
    scatter(c, lu, w, a, col, top, k, k1);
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
    prune(lu, w, k, k1, pivot_row, c.size());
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
int run_columns(const C &c, const P &rule, const columns &a, vorn_lu *lu, lu_work &w, int *singular_col) {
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
        }
    for (std::size_t t = 0; t < lu->lp[lu->n]; ++t) lu->li[t] = w.pinv[lu->li[t]];
    return VORN_LU_OK;
}

// One instantiation per arithmetic and rule, chosen once per call.
template <class C>
int with_rule(const C &c, const vorn_gaussian_info *ginfo, const vorn_lu_options &options, const columns &a,
              vorn_lu *lu, lu_work &w, int *singular_col) {
    if (options.pivot_rule == VORN_LU_PIVOT_SCORE)
        return run_columns(c, score_rule{ginfo, lu->vinfo, options.score_slack}, a, lu, w, singular_col);
    if (options.magnitude == vorn_double_magnitude && lu->vinfo->sizeof_value == sizeof(double))
        return run_columns(c, threshold_rule<double_magnitude>{{}, options.threshold, a.row_max}, a, lu, w,
                           singular_col);
    const record_magnitude magnitude{options.magnitude, options.magnitude_context, lu->vinfo->sizeof_value};
    return run_columns(c, threshold_rule<record_magnitude>{magnitude, options.threshold, a.row_max}, a, lu, w,
                       singular_col);
}

}  // namespace

// The library's double record runs inlined; its results are those of its
// functions, so the choice changes nothing but speed.
int factor_columns(const columns &a, const vorn_gaussian_info *ginfo, const vorn_lu_options &options,
                   vorn_lu *lu, lu_work &w, int *singular_col) {
    return with_arithmetic(ginfo == &vorn_double_gaussian_info, arithmetic_of(ginfo, lu->vinfo),
                           [&](const auto &arith) {
                               return with_rule(coefficients<std::decay_t<decltype(arith)>>{arith}, ginfo,
                                                options, a, lu, w, singular_col);
                           });
}

}  // namespace vorn::detail::lu
