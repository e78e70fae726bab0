// An analysis of a pattern, and the room a factor keeps so that a
// refactorization needs no allocation: the stages' shapes for analysis.cpp
// and refactor.cpp.
#pragma once

#include "lu_internal.hpp"

// The pattern analyzed (column starts and row indices, as the reader lays
// them out) and what the pre-ordering made of it, in one block.
struct vorn_lu_analysis {
    int32_t n, nnz;
    int *start, *row;  // n + 1 and nnz
    int32_t *q, *prefer, *block_start;
    int32_t n_blocks;
    double l_estimate;
    std::size_t in_blocks;
    bool estimated;
};

namespace vorn::detail::lu {

// What a factor made from an analysis keeps for vorn_lu_refactor, in one
// block after this header: the pattern factored, room for a matrix's values
// in its order, and the per-step arrays of one refactorization.
struct lu_refill {
    columns a;            // the pattern factored; its values are the last refactorization's
    int *next;            // next[j]: the next slot of column j while the values are read
    int32_t *step_of;     // step_of[i]: the step at which row i of A is pivotal
    int32_t *entry_step;  // by entry of the pattern: the step of its row
    int32_t *mark;        // mark[s]: the step whose column last scattered a value at step s
    int32_t *cand;        // the candidates of one step
    double *row_max;      // by step: the largest finite magnitude of its row of A, or 1
    double *row_scale;    // by step: 1 / row_max, for the inlined magnitude of doubles
    char *x, *temp;       // one column by step, one product
    bool x_clear;         // every value of x is +0.0 (the inlined doubles keep it so)
};

// Gives a factor just made from `analysis` its refill block; false when
// memory runs out (the factor is then as it was).
bool refill_alloc(vorn_lu *lu, const vorn_lu_analysis &analysis);

// The analysis of m's pattern with `ordering`; VORN_LU_OK or
// VORN_LU_NO_MEMORY.
int analyze(const vorn_matrix *m, int ordering, vorn_lu_analysis **result);

// The factorization with the analysis's order, after the checks.
int factor_analyzed(const vorn_matrix *m, const vorn_lu_analysis &analysis, const vorn_gaussian_info *ginfo,
                    const vorn_lu_options &options, vorn_lu **result, int *singular_col);

// New values into a factor with a refill block, after the checks.
int refactor(const vorn_matrix *m, const vorn_gaussian_info *ginfo, const vorn_lu_options &options,
             vorn_lu *lu, int *singular_col);

}  // namespace vorn::detail::lu
