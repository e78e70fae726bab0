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

// Value bytes of a run-time size, or of a double with the size known to
// the compiler, so that each copy is a move and not a call.
struct some_bytes {
    std::size_t size;
    void copy(void *dest, const void *src) const { std::memcpy(dest, src, size); }
};
struct eight_bytes {
    static constexpr std::size_t size = sizeof(double);
    static void copy(void *dest, const void *src) { std::memcpy(dest, src, sizeof(double)); }
};

// Reads m's values by rows (the order they lie in memory) into the slots
// of the pattern factored, and the largest finite magnitude of each row
// when the rule weighs them. False, with nothing of the factor changed, as
// soon as an entry falls outside the pattern or a column comes up short.
template <class Bytes, class Measure>
bool read_values(const vorn_matrix *m, const Bytes &bytes, const Measure &measure, lu_refill &r) {
    columns &a = r.a;
    int *next = r.next;
    const int *start = a.start, *row = a.row;
    for (int32_t j = 0; j < a.n; ++j) next[j] = start[j];
    int read = 0;
    for (int32_t i = 0; i < m->n_rows; ++i) {
        double largest = 0.0;
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next, ++read) {
            const int slot = next[e->col];
            if (slot == start[e->col + 1] || row[slot] != i) return false;
            next[e->col] = slot + 1;
            bytes.copy(a.values + static_cast<std::size_t>(slot) * bytes.size, element_value(e));
            if constexpr (Measure::active) {
                const double x = measure.of(element_value(e));
                if (x > largest && x <= DBL_MAX) largest = x;
            }
        }
        if constexpr (Measure::active) {
            const int32_t s = r.step_of[i];
            r.row_max[s] = largest > 0.0 ? largest : 1.0;
            r.row_scale[s] = 1.0 / r.row_max[s];
        }
    }
    // No column ran over its end, so as many entries as the pattern's fill
    // every column.
    return read == a.nnz;
}

template <class Bytes>
bool read_measured(const vorn_matrix *m, const Bytes &bytes, const vorn_lu_options &options, lu_refill &r) {
    if (options.pivot_rule != VORN_LU_PIVOT_THRESHOLD) return read_values(m, bytes, no_measure{}, r);
    if (options.magnitude == vorn_double_magnitude && r.a.size == sizeof(double))
        return read_values(m, bytes, measure_double{}, r);
    return read_values(m, bytes, measure_record{options.magnitude, options.magnitude_context}, r);
}

bool read_checked(const vorn_matrix *m, const vorn_lu_options &options, lu_refill &r) {
    if (r.a.size == sizeof(double)) return read_measured(m, eight_bytes{}, options, r);
    return read_measured(m, some_bytes{r.a.size}, options, r);
}

// Whether the arithmetic is the inlined doubles', which keep x at +0.0
// between columns: each value is cleared as it moves into the factor, so
// that a column needs no zero written at its fill.
template <class C>
inline constexpr bool clears_x = C::plain_values;

// x = A(:, col) by step on the column's slots in U and L: duplicates of
// A's values, zero at the fill (marked, so that no zero is made only to be
// overwritten, unless x is kept clear). The marks need no clearing between
// refactorizations: the pattern is the same, so a step marked k by an
// earlier one holds an entry of A's column k again.
template <class C>
void scatter_steps(const C &c, const vorn_lu *lu, lu_refill &r, int32_t k) {
    const std::size_t size = c.size();
    const columns &a = r.a;
    const int32_t col = lu->q[k];
    char *x = r.x;
    if constexpr (clears_x<C>) {
        for (int t = a.start[col]; t < a.start[col + 1]; ++t)
            c.duplicate(a.value(t), x + static_cast<std::size_t>(r.entry_step[t]) * size);
        return;
    }
    for (int t = a.start[col]; t < a.start[col + 1]; ++t) {
        const int32_t s = r.entry_step[t];
        c.duplicate(a.value(t), x + static_cast<std::size_t>(s) * size);
        r.mark[s] = k;
    }
    for (std::size_t t = lu->up[k]; t < lu->up[k + 1]; ++t)
        if (r.mark[lu->ui[t]] != k) c.zero(x + static_cast<std::size_t>(lu->ui[t]) * size);
    for (std::size_t t = lu->lp[k]; t < lu->lp[k + 1]; ++t)
        if (r.mark[lu->li[t]] != k) c.zero(x + static_cast<std::size_t>(lu->li[t]) * size);
}

// x[rows[t]] -= l[t] * v over one L column of doubles, four rows at a
// time: the rows of a column are distinct, so the four loads may all come
// before the stores, and each value sees the two roundings the
// factorization's loop gives it.
inline void subtract_doubles(double *x, const int32_t *rows, const double *l, std::size_t count, double v) {
    std::size_t t = 0;
    for (; t + 4 <= count; t += 4) {
        const int32_t r0 = rows[t], r1 = rows[t + 1], r2 = rows[t + 2], r3 = rows[t + 3];
        const double p0 = l[t] * v, p1 = l[t + 1] * v, p2 = l[t + 2] * v, p3 = l[t + 3] * v;
        const double y0 = x[r0] - p0, y1 = x[r1] - p1, y2 = x[r2] - p2, y3 = x[r3] - p3;
        x[r0] = y0, x[r1] = y1, x[r2] = y2, x[r3] = y3;
    }
    for (; t < count; ++t) x[rows[t]] = x[rows[t]] - l[t] * v;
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
        if constexpr (is_double_arithmetic<decltype(c.a)>) {
            auto *x = reinterpret_cast<double *>(r.x);
            subtract_doubles(x, lu->li + begin, reinterpret_cast<const double *>(lu->lx) + begin,
                             lu->lp[j + 1] - begin, x[j]);
        } else {
            c.subtract_column(r.x, lu->li + begin, lu->lx + begin * size, lu->lp[j + 1] - begin,
                              r.x + static_cast<std::size_t>(j) * size, r.temp);
        }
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

// The same for the inlined magnitude of doubles, first by the rows'
// reciprocals: a product per candidate instead of a quotient, each within
// three roundings of the quotient. Only a pivot that passes with a margin
// far above those roundings, with every magnitude in the normal range, is
// taken on that test; any other goes to the rule itself, so that the
// verdict is always the one a fresh factorization reaches.
inline bool pivot_accepted(const threshold_rule<double_magnitude> &rule, const vorn_lu *lu, lu_refill &r,
                           int32_t k, bool weigh_all) {
    const double *x = reinterpret_cast<const double *>(r.x), *scale = r.row_scale;
    const double pivot = std::fabs(x[k]) * scale[k];
    double best = pivot;
    for (std::size_t t = lu->lp[k]; t < lu->lp[k + 1]; ++t) {
        const int32_t s = lu->li[t];
        const double a = std::fabs(x[s]) * scale[s];
        best = a > best ? a : best;
    }
    constexpr double margin = 1.0 + 0x1p-40;
    if (pivot >= DBL_MIN && best <= DBL_MAX && pivot >= rule.threshold * best * margin) return true;
    return pivot_accepted<threshold_rule<double_magnitude>>(rule, lu, r, k, weigh_all);
}

// Replaces column k's values: U's as they are, L's divided by the pivot.
template <class C>
void store_steps(const C &c, vorn_lu *lu, lu_refill &r, int32_t k) {
    const std::size_t size = c.size();
    for (std::size_t t = lu->up[k]; t < lu->up[k + 1]; ++t) {
        char *xs = r.x + static_cast<std::size_t>(lu->ui[t]) * size;
        c.destroy(lu->ux + t * size);
        std::memcpy(lu->ux + t * size, xs, size);
        if constexpr (clears_x<C>) c.zero(xs);
    }
    // The divisor made once, as the factorization makes it (an inverse
    // found once for residues): the same quotients.
    const auto by_pivot = divider_of(c.a, lu->ux + (lu->up[k + 1] - 1) * size);
    for (std::size_t t = lu->lp[k]; t < lu->lp[k + 1]; ++t) {
        char *xj = r.x + static_cast<std::size_t>(lu->li[t]) * size;
        by_pivot(xj, xj);
        c.destroy(lu->lx + t * size);
        std::memcpy(lu->lx + t * size, xj, size);
        if constexpr (clears_x<C>) c.zero(xj);
    }
}

// Column k's values in x are dropped: destroyed, or cleared.
template <class C>
void discard_steps(const C &c, const vorn_lu *lu, lu_refill &r, int32_t k) {
    const std::size_t size = c.size();
    for (std::size_t t = lu->up[k]; t < lu->up[k + 1]; ++t) {
        char *xs = r.x + static_cast<std::size_t>(lu->ui[t]) * size;
        c.destroy(xs);
        if constexpr (clears_x<C>) c.zero(xs);
    }
    for (std::size_t t = lu->lp[k]; t < lu->lp[k + 1]; ++t) {
        char *xs = r.x + static_cast<std::size_t>(lu->li[t]) * size;
        c.destroy(xs);
        if constexpr (clears_x<C>) c.zero(xs);
    }
}

template <class C, class P>
int refill_columns(const C &c, const P &rule, bool weigh_all, vorn_lu *lu, lu_refill &r, int *singular_col,
                   const progress_report &progress) {
    // The records' arithmetic leaves x as it is; the inlined doubles find
    // it clear, or clear it first.
    if constexpr (clears_x<C>) {
        if (!r.x_clear) std::memset(r.x, 0, static_cast<std::size_t>(lu->n) * sizeof(double));
    }
    r.x_clear = clears_x<C>;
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
