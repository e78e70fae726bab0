// The stages of one column that the square and the rank-revealing
// factorizations share, and the choice of arithmetic and pivot rule that
// both make once per call.
#pragma once

#include "pivot.hpp"
#include "symbolic.hpp"

namespace vorn::detail::lu {

// x = A(:, col) on the pattern: duplicates of A's values, zero elsewhere.
// Entries above the block go straight into U, first in column k. `mark`
// tells this column's rows from those of earlier columns.
template <class C>
void scatter(const C &c, vorn_lu *lu, lu_work &w, const columns &a, int32_t col, int32_t top, int32_t k,
             int32_t k1, int32_t mark) {
    std::size_t nu = lu->up[k];
    if constexpr (C::plain_values) {
        // Plain values: clear the whole pattern, then lay A's values over
        // their rows, without marking which rows they took.
        for (int32_t t = top; t < lu->n; ++t) c.zero(w.x + static_cast<std::size_t>(w.pattern[t]) * c.size());
        for (int t = a.start[col]; t < a.start[col + 1]; ++t) {
            const int32_t i = a.row[t];
            if (above_block(w, i, k1)) {
                lu->ui[nu] = w.pinv[i];
                c.duplicate(a.value(t), lu->ux + nu++ * c.size());
            } else {
                c.duplicate(a.value(t), w.x + static_cast<std::size_t>(i) * c.size());
            }
        }
        return;
    }
    for (int t = a.start[col]; t < a.start[col + 1]; ++t) {
        const int32_t i = a.row[t];
        if (above_block(w, i, k1)) {
            lu->ui[nu] = w.pinv[i];
            c.duplicate(a.value(t), lu->ux + nu++ * c.size());
            continue;
        }
        c.duplicate(a.value(t), w.x + static_cast<std::size_t>(i) * c.size());
        w.scattered[i] = mark;
    }
    for (int32_t t = top; t < lu->n; ++t)
        if (w.scattered[w.pattern[t]] != mark)
            c.zero(w.x + static_cast<std::size_t>(w.pattern[t]) * c.size());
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
    const auto by_pivot = divider_of(c.a, pivot);
    for (int32_t t = top; t < n; ++t) {
        const int32_t j = w.pattern[t];
        if (w.pinv[j] >= 0 || j == pivot_row) continue;
        char *xj = w.x + static_cast<std::size_t>(j) * size;
        by_pivot(xj, xj);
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

// Calls run(c, rule) with the arithmetic and the pivot rule of one call,
// chosen once: the library's double record runs inlined (its results are
// those of its functions, so the choice changes nothing but speed), and so
// does the magnitude of doubles. `tolerance` is the magnitude rule's.
template <class Run>
int with_policies(const vorn_gaussian_info *ginfo, const vorn_lu_options &options, const vorn_lu *lu,
                  const double *row_max, double tolerance, Run &&run) {
    return with_arithmetic(
        ginfo == &vorn_double_gaussian_info, arithmetic_of(ginfo, lu->vinfo), [&](const auto &arith) {
            const coefficients<std::decay_t<decltype(arith)>> c{arith};
            if (options.pivot_rule == VORN_LU_PIVOT_SCORE) {
                if constexpr (is_modular_arithmetic<std::decay_t<decltype(arith)>>)
                    if (!ginfo->pivot_score) return run(c, score_rule<residue_rank>{{}, options.score_slack});
                return run(c, score_rule<record_rank>{{ginfo, lu->vinfo}, options.score_slack});
            }
            if (options.magnitude == vorn_double_magnitude && lu->vinfo->sizeof_value == sizeof(double))
                return run(c, threshold_rule<double_magnitude>{{}, options.threshold, row_max, tolerance});
            const record_magnitude magnitude{options.magnitude, options.magnitude_context,
                                             lu->vinfo->sizeof_value};
            return run(c, threshold_rule<record_magnitude>{magnitude, options.threshold, row_max, tolerance});
        });
}

}  // namespace vorn::detail::lu
