// Refactor many times: new values through the pivot sequence of a factor,
// with no ordering, no search and no allocation. Each column repeats the
// arithmetic of the factorization that chose the pivots, in its order, so
// that the same values give the same factor bit for bit.
#include "refactor.hpp"

#include <cfloat>

#include "column.hpp"

namespace vorn::detail::lu {

namespace {

struct no_measure {
    static constexpr bool active = false;
    static double of(const void *) { return 0.0; }
};
struct measure_double {
    static constexpr bool active = true;
    static double of(const void *v) { return std::fabs(load_double(v)); }
};
struct measure_record {
    static constexpr bool active = true;
    double (*fn)(void *, const void *);
    void *context;
    double of(const void *v) const { return fn(context, v); }
};

// Reads m's values by rows (the order they lie in memory) into the slots
// of the pattern factored, and the largest finite magnitude of each row
// when the rule weighs them. False, with nothing of the factor changed, as
// soon as an entry falls outside the pattern or a column comes up short.
template <class Measure>
bool read_values(const vorn_matrix *m, const Measure &measure, lu_refill &r) {
    columns &a = r.a;
    for (int32_t j = 0; j < a.n; ++j) r.next[j] = a.start[j];
    for (int32_t i = 0; i < m->n_rows; ++i) {
        double largest = 0.0;
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) {
            const int slot = r.next[e->col];
            if (slot == a.start[e->col + 1] || a.row[slot] != i) return false;
            r.next[e->col] = slot + 1;
            std::memcpy(a.values + static_cast<std::size_t>(slot) * a.size, element_value(e), a.size);
            if constexpr (Measure::active) {
                const double x = measure.of(element_value(e));
                if (x > largest && x <= DBL_MAX) largest = x;
            }
        }
        if constexpr (Measure::active) r.row_max[r.step_of[i]] = largest > 0.0 ? largest : 1.0;
    }
    for (int32_t j = 0; j < a.n; ++j)
        if (r.next[j] != a.start[j + 1]) return false;
    return true;
}

bool read_checked(const vorn_matrix *m, const vorn_lu_options &options, lu_refill &r) {
    if (options.pivot_rule != VORN_LU_PIVOT_THRESHOLD) return read_values(m, no_measure{}, r);
    if (options.magnitude == vorn_double_magnitude && r.a.size == sizeof(double))
        return read_values(m, measure_double{}, r);
    return read_values(m, measure_record{options.magnitude, options.magnitude_context}, r);
}

// x = A(:, col) by step on the column's slots in U and L: duplicates of
// A's values, zero at the fill.
template <class C>
void scatter_steps(const C &c, const vorn_lu *lu, lu_refill &r, int32_t k) {
    const std::size_t size = c.size();
    const columns &a = r.a;
    const int32_t col = lu->q[k];
    for (int t = a.start[col]; t < a.start[col + 1]; ++t) {
        const int32_t s = r.step_of[a.row[t]];
        c.duplicate(a.value(t), r.x + static_cast<std::size_t>(s) * size);
        r.mark[s] = k;
    }
    for (std::size_t t = lu->up[k]; t < lu->up[k + 1]; ++t)
        if (r.mark[lu->ui[t]] != k) c.zero(r.x + static_cast<std::size_t>(lu->ui[t]) * size);
    for (std::size_t t = lu->lp[k]; t < lu->lp[k + 1]; ++t)
        if (r.mark[lu->li[t]] != k) c.zero(r.x + static_cast<std::size_t>(lu->li[t]) * size);
}

// The triangular solve in the order the factorization ran it: U's column
// holds the steps of the block in the topological order of its search.
template <class C>
void eliminate_steps(const C &c, const vorn_lu *lu, lu_refill &r, int32_t k, int32_t k1) {
    const std::size_t size = c.size();
    for (std::size_t t = lu->up[k]; t + 1 < lu->up[k + 1]; ++t) {
        const int32_t j = lu->ui[t];
        if (j < k1) continue;  // above the block: A's own value
        const std::size_t begin = lu->lp[j];
        c.subtract_column(r.x, lu->li + begin, lu->lx + begin * size, lu->lp[j + 1] - begin,
                          r.x + static_cast<std::size_t>(j) * size, r.temp);
    }
}

// Whether the rule accepts step k's pivot: the score rule needs its rank
// at least 0, the magnitude rule weighs it against every candidate of the
// step (the pivot and L's column), as a fresh factorization would.
template <class P>
bool pivot_accepted(const P &rule, const vorn_lu *lu, lu_refill &r, int32_t k, bool weigh_all) {
    int32_t count = 0;
    r.cand[count++] = k;
    if (weigh_all)
        for (std::size_t t = lu->lp[k]; t < lu->lp[k + 1]; ++t) r.cand[count++] = lu->li[t];
    return rule.choose(r.x, r.cand, count, k) == k;
}

// Replaces column k's values: U's as they are, L's divided by the pivot.
template <class C>
void store_steps(const C &c, vorn_lu *lu, lu_refill &r, int32_t k) {
    const std::size_t size = c.size();
    for (std::size_t t = lu->up[k]; t < lu->up[k + 1]; ++t) {
        c.destroy(lu->ux + t * size);
        std::memcpy(lu->ux + t * size, r.x + static_cast<std::size_t>(lu->ui[t]) * size, size);
    }
    const char *pivot = lu->ux + (lu->up[k + 1] - 1) * size;
    for (std::size_t t = lu->lp[k]; t < lu->lp[k + 1]; ++t) {
        char *xj = r.x + static_cast<std::size_t>(lu->li[t]) * size;
        c.divide(xj, pivot, xj);
        c.destroy(lu->lx + t * size);
        std::memcpy(lu->lx + t * size, xj, size);
    }
}

template <class C>
void discard_steps(const C &c, const vorn_lu *lu, lu_refill &r, int32_t k) {
    const std::size_t size = c.size();
    for (std::size_t t = lu->up[k]; t < lu->up[k + 1]; ++t)
        c.destroy(r.x + static_cast<std::size_t>(lu->ui[t]) * size);
    for (std::size_t t = lu->lp[k]; t < lu->lp[k + 1]; ++t)
        c.destroy(r.x + static_cast<std::size_t>(lu->li[t]) * size);
}

template <class C, class P>
int refill_columns(const C &c, const P &rule, bool weigh_all, vorn_lu *lu, lu_refill &r, int *singular_col,
                   const progress_report &progress) {
    for (int32_t s = 0; s < lu->n; ++s) r.mark[s] = -1;
    for (int32_t b = 0; b < lu->n_blocks; ++b)
        for (int32_t k = lu->block_start[b]; k < lu->block_start[b + 1]; ++k) {
            scatter_steps(c, lu, r, k);
            eliminate_steps(c, lu, r, k, lu->block_start[b]);
            if (!pivot_accepted(rule, lu, r, k, weigh_all)) {
                discard_steps(c, lu, r, k);
                if (singular_col) *singular_col = lu->q[k];
                lu->stale = true;
                return VORN_LU_SINGULAR;
            }
            store_steps(c, lu, r, k);
            progress.step(k + 1);
        }
    lu->stale = false;
    return VORN_LU_OK;
}

}  // namespace

int refactor(const vorn_matrix *m, const vorn_gaussian_info *ginfo, const vorn_lu_options &options,
             vorn_lu *lu, int *singular_col) {
    auto &r = *static_cast<lu_refill *>(lu->refill);
    if (!read_checked(m, options, r)) return VORN_LU_PATTERN_CHANGED;
    const bool weigh_all = options.pivot_rule == VORN_LU_PIVOT_THRESHOLD;
    return with_policies(ginfo, options, lu, r.row_max, 0.0, [&](const auto &c, const auto &rule) {
        return refill_columns(c, rule, weigh_all, lu, r, singular_col, progress_report{options, lu->n});
    });
}

}  // namespace vorn::detail::lu
