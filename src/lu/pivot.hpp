// The LU's kernel policies: coefficient operations over the core's
// arithmetic (the caller's record or inlined doubles) and the pivot rules (the record's pivot score with a
// slack, or a magnitude relative to its row with a threshold). Any
// arithmetic runs with any rule; the inlined forms compute exactly what
// the record's functions compute.
#pragma once

#include <cmath>

#include "lu_internal.hpp"

namespace vorn::detail::lu {

// ---------------------------------------------------------------------------
// Arithmetic
// ---------------------------------------------------------------------------

// The factor's coefficient operations over the core's arithmetic (the
// caller's record or inlined doubles).
template <class A>
struct coefficients {
    // Doubles are made and dropped without calls: zeroing one costs a store.
    static constexpr bool plain_values = is_double_arithmetic<A>;
    A a;
    std::size_t size() const { return a.values.size(); }
    void zero(void *v) const { a.values.zero(v); }
    void duplicate(const void *src, void *dest) const { a.values.duplicate(src, dest); }
    void destroy(void *v) const { a.values.destroy(v); }
    void divide(const void *x, const void *y, void *out) const { a.divide(x, y, out); }
    // x[rows[t]] = x[rows[t]] - l[t] * xj for each entry of an L column,
    // through temp; each product is destroyed once it has
    // been subtracted.
    void subtract_column(char *x, const int32_t *rows, const char *l, std::size_t count, const void *xj,
                         void *temp) const {
        const std::size_t s = size();
        if constexpr (is_double_arithmetic<A>) {
            // The same two roundings in registers (products are never
            // contracted), with x(j) read once.
            const double v = load_double(xj);
            for (std::size_t t = 0; t < count; ++t) {
                char *xr = x + static_cast<std::size_t>(rows[t]) * sizeof(double);
                store_double(xr, load_double(xr) - load_double(l + t * sizeof(double)) * v);
            }
            return;
        } else if constexpr (is_modular_arithmetic<A>) {
            modular_subtract_column(a.mod, x, rows, l, sizeof(uint64_t), count, xj);
            return;
        }
        void *product = temp;
        for (std::size_t t = 0; t < count; ++t) {
            char *xr = x + static_cast<std::size_t>(rows[t]) * s;
            a.multiply(l + t * s, xj, product);
            a.subtract(xr, product, xr);
            a.values.destroy(product);
        }
    }
};

// ---------------------------------------------------------------------------
// Pivot rules: choose(x, rows, count, diag) returns the pivot row among the
// candidate rows, or -1 when none is acceptable
// ---------------------------------------------------------------------------

// A candidate's rank is the record's pivot_score, or 0 for a value that
// is_zero rejects and -1 for a zero when there is no score. The diagonal
// candidate is taken when its rank is at least 0 and within `slack` of the
// best; otherwise the lowest row of the best rank.
struct record_rank {
    const vorn_gaussian_info *g;
    const vorn_value_info *vi;
    std::size_t size() const { return vi->sizeof_value; }
    int operator()(const void *v) const {
        if (g->pivot_score) return g->pivot_score(g->context, v);
        return vi->is_zero(vi->context, v) ? -1 : 0;
    }
};
// The ranks of the ready modular records (no score): the zero test inlined.
struct residue_rank {
    static constexpr std::size_t size() { return sizeof(uint64_t); }
    int operator()(const void *v) const { return load_word(v) == 0 ? -1 : 0; }
};
template <class Rank>
struct score_rule {
    Rank rank;
    int slack;
    int32_t choose(const char *x, const int32_t *rows, int32_t count, int32_t diag) const {
        int best = -1, diag_rank = -1;
        int32_t best_row = -1;
        for (int32_t t = 0; t < count; ++t) {
            int32_t i = rows[t];
            int r = rank(x + static_cast<std::size_t>(i) * rank.size());
            if (i == diag) diag_rank = r;
            if (r > best || (r == best && r >= 0 && i < best_row)) best = r, best_row = i;
        }
        if (best < 0) return -1;
        if (diag_rank >= 0 && int64_t{diag_rank} + slack >= best) return diag;
        return best_row;
    }
};

// Magnitudes through the caller's function, or |x| of a double inlined.
struct record_magnitude {
    double (*fn)(void *context, const void *value);
    void *context;
    std::size_t size;
    double operator()(const void *v) const { return fn(context, v); }
};
struct double_magnitude {
    static constexpr std::size_t size = sizeof(double);
    double operator()(const void *v) const { return std::fabs(load_double(v)); }
};

// Candidates are ranked by magnitude relative to the largest in the
// column, with no absolute cut-off, so that badly scaled columns still find
// their pivot. Each magnitude is taken relative to the largest of its row of
// A, so that the choice does not depend on how the equations happen to be
// scaled; the values themselves are never scaled. The diagonal candidate is
// taken when its relative magnitude is at least threshold times the best;
// otherwise the lowest row of the greatest. NaNs are never taken, nor (in a
// rank-revealing factorization) a relative magnitude at or below the
// tolerance.
template <class Magnitude>
struct threshold_rule {
    Magnitude magnitude;
    double threshold;
    const double *row_max;  // largest finite magnitude of each row of A, or 1
    double tolerance = 0.0;
    int32_t choose(const char *x, const int32_t *rows, int32_t count, int32_t diag) const {
        double best = 0.0, diag_abs = -1.0;
        int32_t best_row = -1;
        for (int32_t t = 0; t < count; ++t) {
            int32_t i = rows[t];
            double a = magnitude(x + static_cast<std::size_t>(i) * magnitude.size) / row_max[i];
            if (i == diag) diag_abs = a;
            if (a > best || (a == best && best_row >= 0 && i < best_row)) best = a, best_row = i;
        }
        if (!(best > tolerance)) return -1;
        if (diag_abs > tolerance && diag_abs >= threshold * best) return diag;
        return best_row;
    }
};

}  // namespace vorn::detail::lu
