// The rank-revealing factorization: a matrix of any shape, one block, the
// columns in a fill-reducing order over the whole matrix. A column without
// an acceptable pivot is kept as a free column (its entries in the rows
// already pivotal; what is left below them is zero over an exact field and
// dropped otherwise) and the next column goes on, so that P A Q = L [U F]
// with L n_rows x r unit lower trapezoidal, U r x r upper triangular and F
// the free columns' part in the first r rows.
#include <amd.h>
#include <colamd.h>

#include <cfloat>

#include "column.hpp"
#include "exact.hpp"

namespace vorn::detail::lu {

namespace {

// The column order and the preferred row of each position. NATURAL keeps
// the columns and prefers the row of the same index; AMD, on a square
// matrix, orders rows and columns alike on A plus its transpose and so
// prefers the diagonal too; otherwise (AUTO, COLAMD, AMD on another shape)
// COLAMD orders the columns and no row is preferred: no diagonal to keep is
// known for a matrix that may be singular. False when memory runs out.
bool order_whole(const columns &a, int ordering, int32_t *q, int32_t *prefer) {
    const int32_t n = a.n, n_rows = a.n_rows;
    if (ordering == VORN_LU_ORDER_NATURAL || n == 0) {
        for (int32_t j = 0; j < n; ++j) q[j] = j, prefer[j] = j < n_rows ? j : -1;
        return true;
    }
    if (ordering == VORN_LU_ORDER_AMD && n_rows == n) {
        double info[AMD_INFO];
        const int status = amd_order(n, a.start, a.row, q, nullptr, info);
        if (status != AMD_OK && status != AMD_OK_BUT_JUMBLED) return false;
        for (int32_t k = 0; k < n; ++k) prefer[k] = q[k];
        return true;
    }
    const std::size_t room = colamd_recommended(a.nnz, n_rows, n);
    if (room == 0 || room > INT32_MAX) return false;
    scratch_ptr rows_storage = scratch_alloc(sizeof(int) * room),
                starts_storage = scratch_alloc(sizeof(int) * (static_cast<std::size_t>(n) + 1));
    if (!rows_storage || !starts_storage) return false;
    int *rows = static_cast<int *>(rows_storage.get()), *starts = static_cast<int *>(starts_storage.get());
    std::memcpy(rows, a.row, sizeof(int) * static_cast<std::size_t>(a.nnz));
    std::memcpy(starts, a.start, sizeof(int) * (static_cast<std::size_t>(n) + 1));
    int stats[COLAMD_STATS];
    if (!colamd(n_rows, n, static_cast<int>(room), rows, starts, nullptr, stats)) return false;
    for (int32_t k = 0; k < n; ++k) q[k] = starts[k], prefer[k] = -1;
    return true;
}

// A column without a pivot: its entries in pivotal rows (by step) go to F,
// every other value is destroyed.
template <class C>
void store_free(const C &c, vorn_lu *lu, lu_work &w, int32_t top) {
    const std::size_t size = c.size();
    std::size_t nf = lu->f_count;
    for (int32_t t = top; t < lu->n; ++t) {
        const int32_t j = w.pattern[t];
        char *xj = w.x + static_cast<std::size_t>(j) * size;
        if (w.pinv[j] < 0) {
            c.destroy(xj);
            continue;
        }
        lu->fi[nf] = w.pinv[j];
        std::memcpy(lu->fx + nf++ * size, xj, size);
    }
    lu->f_count = nf;
}

// Numbers the rows without a pivot after the pivotal ones, in ascending
// order, and puts L's row indices and the free columns in step order.
void finish(vorn_lu *lu, lu_work &w, const int32_t *free_cols, int32_t n_free) {
    const int32_t r = lu->rank;
    for (int32_t t = 0; t < n_free; ++t) lu->q[r + t] = free_cols[t];
    int32_t next = r;
    for (int32_t i = 0; i < lu->n; ++i)
        if (w.pinv[i] < 0) w.pinv[i] = next, lu->p[next++] = i;
    for (std::size_t t = 0; t < lu->lp[r]; ++t) lu->li[t] = w.pinv[lu->li[t]];
    lu->n_blocks = r > 0 ? 1 : 0;
    lu->block_start[0] = 0;
    lu->block_start[lu->n_blocks] = r;
}

// Every column in the pre-order of lu->q. Positions mark the rows a search
// visits (a step may see several columns), steps index L and U.
template <class C, class P>
int run_rank_columns(const C &c, const P &rule, const columns &a, vorn_lu *lu, lu_work &w, int32_t *free_cols,
                     int *singular_col, const progress_report &progress) {
    const int32_t n = lu->n;
    int32_t k = 0, n_free = 0;
    for (int32_t pos = 0; pos < a.n; ++pos) {
        const int32_t col = lu->q[pos];
        std::size_t above;
        const int32_t top = reach(lu, w, a, col, pos, 0, above);
        const auto count = static_cast<std::size_t>(n - top);
        if (!reserve(lu->ui, lu->ux, lu->u_cap, lu->up[k], count + 1, c.size()) ||
            !reserve(lu->li, lu->lx, lu->l_cap, lu->lp[k], count, c.size()) ||
            !reserve(lu->fi, lu->fx, lu->f_cap, lu->f_count, count, c.size()))
            return VORN_LU_NO_MEMORY;
        scatter(c, lu, w, a, col, top, k, 0, pos);
        eliminate(c, lu, w, top, n);
        const int32_t n_candidates = candidates(w, top, n), prefer = w.prefer[pos];
        const int32_t diag = prefer >= 0 && w.pinv[prefer] < 0 ? prefer : -1;
        const int32_t pivot_row = rule.choose(w.x, w.stack, n_candidates, diag);
        if (pivot_row < 0) {
            store_free(c, lu, w, top);
            if (n_free == 0 && singular_col) *singular_col = col;
            free_cols[n_free++] = col;
            lu->fp[n_free] = lu->f_count;
            progress.step(pos + 1);
            continue;
        }
        store_column(c, lu, w, top, pivot_row, k, 0);
        prune(c, lu, w, k, 0, pivot_row);
        lu->q[k] = col;  // position pos >= k has been read
        lu->rank = ++k;
        progress.step(pos + 1);
    }
    finish(lu, w, free_cols, n_free);
    return VORN_LU_OK;
}

}  // namespace

int factor_rank(const vorn_matrix *m, const vorn_gaussian_info *ginfo, const vorn_lu_options &options,
                vorn_lu **result, int *singular_col) {
    if (exact_applies(ginfo, options)) return factor_exact(m, ginfo, options, result, singular_col);
    factor_input in;
    if (!read_matrix(m, options, in)) return VORN_LU_NO_MEMORY;
    columns &a = in.a;
    lu_work &w = in.w;
    scratch_ptr free_storage = scratch_alloc(sizeof(int32_t) * static_cast<std::size_t>(a.n));
    vorn_lu *lu = free_storage ? lu_alloc(a.n_rows, a.n, m->vinfo, 0) : nullptr;
    if (!lu) return VORN_LU_NO_MEMORY;
    lu->rank = 0;
    const pre_order whole{lu->q, w.prefer, lu->block_start, 1, 0.0, static_cast<std::size_t>(a.nnz), false};
    if (!order_whole(a, options.ordering, lu->q, w.prefer) || !reserve_estimate(lu, a, whole)) {
        lu_release(lu, 0, 0);
        return VORN_LU_NO_MEMORY;
    }
    work_reset(a.n_rows, w);
    // The magnitude rule takes the largest candidate, whatever its
    // threshold: a small pivot kept for sparsity lets the rounding errors
    // of the columns after it pass for rank. At or below the tolerance a
    // candidate counts as zero; the default, 20 (n_rows + n_cols) times the
    // rounding unit, lies above the errors of the eliminations seen in
    // practice.
    if (options.pivot_rule == VORN_LU_PIVOT_THRESHOLD)
        for (int32_t k = 0; k < a.n; ++k) w.prefer[k] = -1;
    const double tolerance = options.rank_tolerance >= 0.0
                                 ? options.rank_tolerance
                                 : 20.0 * (static_cast<double>(a.n_rows) + a.n) * DBL_EPSILON;
    auto *free_cols = static_cast<int32_t *>(free_storage.get());
    const int status =
        with_policies(ginfo, options, lu, a.row_max, tolerance, [&](const auto &c, const auto &rule) {
            return run_rank_columns(c, rule, a, lu, w, free_cols, singular_col,
                                    progress_report{options, a.n});
        });
    if (status != VORN_LU_OK) {
        lu_release(lu, lu->lp[lu->rank], lu->up[lu->rank]);
        return status;
    }
    *result = lu;
    return VORN_LU_OK;
}

}  // namespace vorn::detail::lu
