// The elimination engine: Gauss-Jordan elimination of a sparse coefficient
// matrix to the identity, working directly on its element lists, with every
// row operation applied to an augmentation that the engine never looks into.
// Each front-end instantiates it with an augmentation policy of its own; the
// checks report under the module of vorn_gaussian, which every front-end
// calls in effect.
#pragma once

#include "vorn_core.hpp"

namespace vorn::detail {

// An augmentation policy offers the engine's five row operations:
//   void divide_row(uint32_t row, const void *pivot);
//   void eliminate(uint32_t pivot_row, const void *factor, uint32_t target_row);
//   void swap_rows(uint32_t row1, uint32_t row2);
//   bool underspecified(uint32_t column, uint32_t row);  // false: fail the call
//   void column_done();

// The pivot score: the caller's record's (which may lack one), or the
// doubles' exponent score inlined.
struct record_score {
    int (*fn)(void *context, const void *value);
    void *context;
    bool has_score() const { return fn != nullptr; }
    int score(const void *value) const { return fn(context, value); }
};
struct double_score {
    static constexpr bool has_score() { return true; }
    static int score(const void *value) { return double_pivot_score(load_double(value)); }
};
// The ready modular records have none: the first non-zero candidate, a
// choice made when the engine is compiled.
struct no_score {};

// Coefficient arithmetic and the pivot score of one call.
template <class A, class Score>
struct coefficients : A, Score {};

// One elimination call. `temporary` is the one value of scratch storage of
// the call: it receives every product of a single-row elimination and the
// unit value of every column without a pivot. Its bytes are raw storage to
// whatever writes them (multiply, one), so one buffer for the whole call is
// indistinguishable from one per use.
//
// Under on_oom::report an element that cannot be had stops the call with
// VORN_STATUS_NO_MEMORY: the recoverable forms run the engine on a working
// copy of their arguments, which they then drop, so the state it stops in
// need only be one that vorn_matrix_free releases (row lists whole, no value
// left in `temporary`).
template <class Coef, class Aug, on_oom Oom = on_oom::end>
struct engine {
    vorn_matrix *m;
    const Coef &coef;
    Aug &aug;
    void *temporary;

    // The first candidate of the column, in column-list order, with the
    // greatest score of 0 or more; without a score, the first one that is
    // not zero. Rows above the column already hold earlier pivots.
    vorn_element *find_pivot(uint32_t col) const {
        vorn_element *e = m->cols[col];
        if constexpr (!std::is_base_of_v<no_score, Coef>) {
            if (coef.has_score()) {
                int best = -1;
                vorn_element *pivot = nullptr;
                for (; e; e = e->col_next) {
                    if (e->row < col) continue;
                    int s = coef.score(element_value(e));
                    if (s > best) {
                        best = s;
                        pivot = e;
                    }
                }
                return pivot;
            }
        }
        for (; e; e = e->col_next)
            if (e->row >= col && !coef.values.is_zero(element_value(e))) return e;
        return nullptr;
    }

    // A column without an acceptable pivot gets a unit pivot in the first
    // empty row at or below it, if the augmentation agrees. Null: the call
    // fails. A row holding stored zeros is not empty.
    vorn_element *no_pivot(uint32_t pivot_col) {
        auto r = pivot_col;
        const auto n_rows = static_cast<uint32_t>(m->n_rows);
        while (r < n_rows && m->rows[r]) ++r;
        if (r == n_rows || !aug.underspecified(pivot_col, r)) return nullptr;
        coef.values.one(temporary);
        if constexpr (Oom == on_oom::end) {
            vorn_matrix_set(m, static_cast<int>(r), static_cast<int>(pivot_col), temporary);
        } else if (vorn_matrix_set_status(m, static_cast<int>(r), static_cast<int>(pivot_col), temporary) !=
                   VORN_STATUS_OK) {
            coef.values.destroy(temporary);
            out_of_memory = true;
            return nullptr;
        }
        // The matrix took the unit over unless is_zero accepted it (a type
        // whose one is its zero); then it is still ours to destroy.
        if (!m->rows[r]) coef.values.destroy(temporary);
        vorn_element *pivot = m->rows[r];
        VORN_CHECK_AT(modules::gaussian, 91, "pivot", pivot);
        VORN_CHECK_AT(modules::gaussian, 92, "pivot->col==pivot_col", pivot->col == pivot_col);
        return pivot;
    }

    // Rows are exchanged by relabelling their elements and swapping the
    // heads; the column lists keep their order, so after an exchange a
    // column list need not ascend by row.
    void exchange(const vorn_element *pivot, uint32_t col) {
        const uint32_t p = pivot->row;
        if (p == col) return;
        for (vorn_element *e = m->rows[p]; e; e = e->row_next) e->row = col;
        for (vorn_element *e = m->rows[col]; e; e = e->row_next) e->row = p;
        vorn_element *head = m->rows[p];
        m->rows[p] = m->rows[col];
        m->rows[col] = head;
        aug.swap_rows(p, col);
    }

    // Divides the pivot row by the pivot, never the pivot by itself; the
    // augmentation row is divided while the pivot still holds its value.
    void normalise(vorn_element *pivot, uint32_t col) {
        void *pv = element_value(pivot);
        const auto by_pivot = divider_of(coef, pv);
        bool divide_the_denominator_itself = false;
        for (vorn_element *e = m->rows[col]; e; e = e->row_next) {
            if (e == pivot) {
                VORN_CHECK_AT(modules::gaussian, 118, "!divide_the_denominator_itself",
                              !divide_the_denominator_itself);
                divide_the_denominator_itself = true;
                continue;
            }
            by_pivot(element_value(e), element_value(e));
        }
        aug.divide_row(col, pv);
        // `one` writes without reading, so what the old value owns goes first.
        coef.values.destroy(pv);
        coef.values.one(pv);
    }

    // Every element of the column but the pivot, above and below it, in
    // column-list order. The successor is read first because eliminating an
    // element releases it; the column's own list is left leading to the
    // released elements, which is why it is stale afterwards.
    bool eliminate_column(vorn_element *pivot, uint32_t col) {
        for (vorn_element *e = m->cols[col]; e;) {
            vorn_element *next = e->col_next;
            if (e->row != pivot->row && !eliminate_row(pivot, col, e, e->row)) return false;
            e = next;
        }
        return true;
    }

    // Fill-in goes to the head of its column's list: constant time, and the
    // list needs no order, only its live elements.
    vorn_element *fill_in_at(vorn_element **cursor, uint32_t row2, uint32_t col) {
        // The elements this call released come back first, so fill-in
        // mostly reuses them.
        vorn_element *fill_in = element_alloc(m);
        if (!VORN_HAD(Oom, modules::gaussian, 147, "fill_in", fill_in)) return nullptr;
        fill_in->row = row2;
        fill_in->col = col;
        coef.values.zero(element_value(fill_in));
        link_at<row_dir>(cursor, fill_in);
        link_at<col_dir>(&m->cols[col], fill_in);
        return fill_in;
    }

    // Row row2 -= mul_element x row row1, then mul_element goes. Results
    // that cancel to zero stay stored: there is no zero test.
    // row1 is the pivot's row (run checked pivot->row == pivot_col just
    // before) and row2 is mul_element's own row, as eliminate_column passes
    // them.
    bool eliminate_row(vorn_element *pivot, uint32_t row1, vorn_element *mul_element, uint32_t row2) {
        VORN_CHECK_AT(modules::gaussian, 162, "pivot->col == mul_element->col", pivot->col == mul_element->col);
        VORN_CHECK_AT(modules::gaussian, 163, "m->rows[row1] == pivot", m->rows[row1] == pivot);
        void *factor = element_value(mul_element);
        vorn_element **cursor = &mul_element->row_next;
        for (vorn_element *q = pivot->row_next; q; q = q->row_next) {
            coef.multiply(factor, element_value(q), temporary);
            cursor = seek<row_dir>(cursor, q->col);
            vorn_element *t = *cursor;
            if (!t || t->col != q->col) t = fill_in_at(cursor, row2, q->col);
            if (!t) {
                coef.values.destroy(temporary);
                return false;
            }
            coef.subtract(element_value(t), temporary, element_value(t));
            // The product has been consumed; the next one is written raw.
            coef.values.destroy(temporary);
            cursor = &t->row_next;
        }
        aug.eliminate(row1, factor, row2);
        // Below the pivot row nothing precedes column col; above it, only
        // the row's own pivot does.
        vorn_element **mul_element_slot = &m->rows[row2];
        if (row2 < row1) mul_element_slot = &(*mul_element_slot)->row_next;
        VORN_CHECK_AT(modules::gaussian, 181, "*mul_element_slot == mul_element",
                      *mul_element_slot == mul_element);
        *mul_element_slot = mul_element->row_next;
        coef.values.destroy(factor);
        element_release(m, mul_element);
        return true;
    }

    // Set when a recoverable run stopped for want of storage.
    bool out_of_memory = false;

    // 0, -1 (m freed) or, in a recoverable run, VORN_STATUS_NO_MEMORY.
    int run() {
        const auto n_cols = static_cast<uint32_t>(m->n_cols);
        for (uint32_t pivot_col = 0; pivot_col < n_cols; ++pivot_col) {
            vorn_element *pivot = find_pivot(pivot_col);
            if (!pivot) pivot = no_pivot(pivot_col);
            if (out_of_memory) return VORN_STATUS_NO_MEMORY;
            if (!pivot) {
                vorn_matrix_free(m);
                return -1;
            }
            exchange(pivot, pivot_col);
            VORN_CHECK_AT(modules::gaussian, 198, "pivot->row == pivot_col", pivot->row == pivot_col);
            normalise(pivot, pivot_col);
            if (!eliminate_column(pivot, pivot_col)) return VORN_STATUS_NO_MEMORY;
            aug.column_done();
            // An augmentation of the library's own that could not have its
            // storage says so once its column is done.
            if constexpr (Oom == on_oom::report && requires { aug.out_of_memory; })
                if (aug.out_of_memory) return VORN_STATUS_NO_MEMORY;
        }
        return 0;
    }
};

template <on_oom Oom, class Coef, class Aug>
int eliminate_all(vorn_matrix *m, const Coef &coef, Aug &aug) {
    scratch_ptr temporary = scratch_alloc(coef.values.size());
    if (!VORN_HAD(Oom, modules::gaussian, 210, "temporary", temporary)) return VORN_STATUS_NO_MEMORY;
    engine<Coef, Aug, Oom> e{m, coef, aug, temporary.get()};
    return e.run();
}

// vorn_gaussian with the augmentation reached through `aug`: the same checks,
// the same order of operations, the same result; under on_oom::report also
// VORN_STATUS_NO_MEMORY, m and the augmentation then half eliminated.
// The engine's own checks, which every front-end makes after its own.
inline bool gaussian_checks(const checks &c, const vorn_matrix *m, const vorn_gaussian_info *ginfo) {
    VORN_CHECK_IN(c, modules::gaussian, 219, "m->vinfo == ginfo->vinfo", m->vinfo == ginfo->vinfo);
    VORN_CHECK_IN(c, modules::gaussian, 220, "m->n_rows >= m->n_cols", m->n_rows >= m->n_cols);
    return true;
}

// The elimination once the checks have passed.
template <on_oom Oom, class Aug>
inline int gaussian_checked_run(vorn_matrix *m, const vorn_gaussian_info *ginfo, Aug &aug) {
    if (m->n_cols <= 0) return 0;
    if (ginfo == &vorn_double_gaussian_info && m->vinfo == &vorn_double_value_info)
        return eliminate_all<Oom>(m, coefficients<double_arithmetic, double_score>{}, aug);
    const record_arithmetic generic = arithmetic_of(ginfo, ginfo->vinfo);
    if (const vorn_modular *mod = modular_of(generic); mod && !ginfo->pivot_score)
        return eliminate_all<Oom>(
            m, coefficients<modular_arithmetic, no_score>{modular_arithmetic(modulus_of(mod)), {}}, aug);
    return eliminate_all<Oom>(
        m, coefficients<record_arithmetic, record_score>{generic, {ginfo->pivot_score, ginfo->context}}, aug);
}

template <on_oom Oom = on_oom::end, class Aug>
inline int gaussian_run(vorn_matrix *m, const vorn_gaussian_info *ginfo, Aug &aug) {
    (void)gaussian_checks(ends, m, ginfo);
    return gaussian_checked_run<Oom>(m, ginfo, aug);
}

// ---------------------------------------------------------------------------
// The recoverable forms' working copies. Elimination changes its arguments
// beyond recall (a row divided by its pivot is not multiplied back), and its
// fill-in cannot be counted before the pivots are found, so a recoverable
// call eliminates copies of the coefficient matrix and of the augmentation
// and hands the copies' contents to the arguments only once the engine has
// returned 0 or -1. A copy that cannot be had is NO_MEMORY before anything
// is eliminated; storage that runs out later drops the copies.
// ---------------------------------------------------------------------------

// A new matrix of m's shape and type holding a duplicate of each element
// (stored zeros too), linked into its row and its column list in the order
// m's own lists hold them: the engine's pivot search walks a column list in
// its order, which after an elimination need not ascend. With `by_columns`
// false only the row lists are read and made (the column lists of the copy
// are left empty): the sparse augmentation's, which the engine never reads.
// Null when storage cannot be had; nothing is then left allocated.
vorn_matrix *working_copy(const vorn_matrix *m, bool by_columns);

// m takes over the elements, lists and storage of `work`, which is freed
// with m's old ones (their values destroyed, as the specified call would
// have destroyed or consumed them). m keeps its address and its zero value.
void commit_working_copy(vorn_matrix *m, vorn_matrix *work);

// The coefficient matrix after the engine ran on its working copy: m takes
// the copy's identity (0), is freed as the copy was (-1), or stays as it was
// while the copy goes (VORN_STATUS_NO_MEMORY). The engine's result as a
// status.
inline vorn_status commit_elimination(vorn_matrix *m, vorn_matrix *work, int result) {
    if (result == 0) {
        commit_working_copy(m, work);
        return VORN_STATUS_OK;
    }
    if (result == -1) {
        vorn_matrix_free(m);
        return VORN_STATUS_SINGULAR;
    }
    vorn_matrix_free(work);
    return VORN_STATUS_NO_MEMORY;
}

}  // namespace vorn::detail
