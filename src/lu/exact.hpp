// The rank-revealing factorization over an exact field, where any non-zero
// is an acceptable pivot and pivots are chosen for sparsity alone: pivots
// found from the pattern without arithmetic, their Schur complement, again
// and again while it stays sparse, then a dense elimination of what is left
// (bit-packed when the values are those of GF(2)). It fills a factor of the
// same form as the column-by-column factorization's, P A Q = L [U F].
#pragma once

#include "pivot.hpp"

namespace vorn::detail::lu {

// Whether the rank-revealing factorization with these (resolved) options
// takes this path: the ordering left to the library (AUTO) and a record
// without a pivot score, so that any non-zero pivots as well as any other.
inline bool exact_applies(const vorn_gaussian_info *ginfo, const vorn_lu_options &options) {
    return options.ordering == VORN_LU_ORDER_AUTO && options.pivot_rule == VORN_LU_PIVOT_SCORE &&
           !ginfo->pivot_score;
}

// The factorization itself, results as factor_rank's.
int factor_exact(const vorn_matrix *m, const vorn_gaussian_info *ginfo, const vorn_lu_options &options,
                 vorn_lu **result, int *singular_col);

// ---------------------------------------------------------------------------
// Shared by the sparse stages (exact_sparse.cpp) and the dense tail
// (exact_dense.cpp)
// ---------------------------------------------------------------------------

// A growing list of factor entries: step, index (a row of A for L, a
// column of A for U and F) and value, which the list owns.
struct entry_list {
    int32_t *step = nullptr, *index = nullptr;
    char *values = nullptr;
    std::size_t count = 0, cap = 0;
};

// Room for `more` entries; false when memory runs out.
bool entries_reserve(entry_list &e, std::size_t more, std::size_t size);
// Destroys the values and frees the arrays.
template <class C>
void entries_release(const C &c, entry_list &e) {
    for (std::size_t t = 0; t < e.count; ++t) c.destroy(e.values + t * c.size());
    std::free(e.step);
    std::free(e.index);
    std::free(e.values);
    e = entry_list{};
}

// The active rows: what is left of A once the steps so far are eliminated,
// one row after another, each value owned. `id` is the row of A.
struct active_rows {
    int32_t n = 0;
    int32_t *id = nullptr;
    std::size_t *start = nullptr;  // n + 1
    int32_t *col = nullptr;
    char *values = nullptr;
    std::size_t cap = 0;  // room in col and values
};

// Destroys the values (unless `owned` is false: they were moved out) and
// frees the arrays. An entry whose column is -1 has had its value moved out.
template <class C>
void active_release(const C &c, active_rows &s, bool owned = true) {
    if (s.start && owned)
        for (std::size_t t = 0; t < s.start[s.n]; ++t)
            if (s.col[t] >= 0) c.destroy(s.values + t * c.size());
    std::free(s.id);
    std::free(s.start);
    std::free(s.col);
    std::free(s.values);
    s = active_rows{};
}

// The factorization's state: the entries of L (step, row) and of U and F
// (step, column), the pivot of each step, and for each column of A its
// step or -1.
struct exact_state {
    int32_t n_rows = 0, n_cols = 0;
    int32_t steps = 0;
    int32_t *pivot_row = nullptr, *pivot_col = nullptr;  // by step
    int32_t *col_step = nullptr;                         // by column of A
    entry_list l, u;
    // Progress: columns decided so far (pivot columns), reported past each
    // multiple of the step.
    const progress_report *progress = nullptr;
    int32_t reported = 0;
    // The caller's executor (null: the calling thread alone), over which
    // the stages spread work whose pieces the matrix alone fixes.
    const vorn_executor *executor = nullptr;
    void advance() {
        ++steps;
        for (; reported + VORN_LU_PROGRESS_STEP <= steps; reported += VORN_LU_PROGRESS_STEP)
            progress->step(reported + VORN_LU_PROGRESS_STEP);
    }
};

// Eliminates the active rows densely (their columns those of A without a
// step yet), adding steps until every row left is zero; the rows' values are
// released either way. False when memory runs out.
// Instantiated for the caller's records and the ready modular ones.
template <class C>
bool dense_tail(const C &c, active_rows &s, exact_state &st);

}  // namespace vorn::detail::lu
