// Right-hand sides with few entries, solved through a factor on the steps
// they reach only, and result matrices built from the solutions column by
// column: what the kernel, the echelon form and the inverse share.
#pragma once

#include <algorithm>

#include "pivot.hpp"

namespace vorn::detail::lu {

// Work of the sparse solves, indexed by steps and kept from one right-hand
// side to the next: y holds a value only on the current pattern.
struct sparse_work {
    char *y;
    char *temp;         // one product at a time, then room for the caller's own values
    int32_t *pattern;   // the steps of the current right-hand side, then of its solution
    int32_t *stack;     // the search
    int32_t *mark;      // mark[k] == stamp: step k is in the pattern
    int32_t *block_of;  // the diagonal block of each step
    int32_t stamp;
    scratch_ptr storage;
};

// Room for a factor's steps and, after temp, for `extra` values (each at
// the next multiple of align_up(sizeof_value)); false when memory runs out.
bool sparse_work_alloc(const vorn_lu *lu, sparse_work &s, int extra);

// Starts a new pattern with no step in it.
inline void pattern_begin(sparse_work &s) { ++s.stamp; }

// Puts step k in the pattern of `count` steps; its value is the caller's
// to write at y.
inline int32_t pattern_add(sparse_work &s, int32_t count, int32_t k) {
    s.mark[k] = s.stamp;
    s.pattern[count] = k;
    return count + 1;
}

// Adds every step the solve may change from the pattern's first `count`:
// those reached through U's columns and, `with_l`, L's. Their values are
// written with `zero`, and the pattern is sorted; its new count.
template <class V>
int32_t close_pattern(const V &v, const vorn_lu *lu, sparse_work &s, int32_t count, bool with_l) {
    int32_t head = 0;
    for (int32_t t = 0; t < count; ++t) s.stack[head++] = s.pattern[t];
    auto visit = [&](int32_t i) {
        if (s.mark[i] == s.stamp) return;
        count = pattern_add(s, count, i);
        v.zero(s.y + static_cast<std::size_t>(i) * v.size());
        s.stack[head++] = i;
    };
    while (head > 0) {
        const int32_t k = s.stack[--head];
        if (with_l)
            for (std::size_t t = lu->lp[k]; t < lu->lp[k + 1]; ++t) visit(lu->li[t]);
        for (std::size_t t = lu->up[k]; t + 1 < lu->up[k + 1]; ++t) visit(lu->ui[t]);
    }
    std::sort(s.pattern, s.pattern + count);
    return count;
}

// Solves on the sorted pattern, block by block from the last as the dense
// solve does and in the same order within each block: forward with L
// (`with_l`), then back with U, whose entries above a block carry its
// solution into earlier blocks. The arithmetic is the coefficient
// arithmetic of the factor's own type.
template <class C>
void solve_pattern(const C &c, const vorn_lu *lu, sparse_work &s, int32_t count, bool with_l) {
    const std::size_t size = c.size();
    char *y = s.y;
    for (int32_t end = count; end > 0;) {
        const int32_t k1 = lu->block_start[s.block_of[s.pattern[end - 1]]];
        int32_t begin = end;
        while (begin > 0 && s.pattern[begin - 1] >= k1) --begin;
        if (with_l)
            for (int32_t t = begin; t < end; ++t) {
                const int32_t k = s.pattern[t];
                const std::size_t b = lu->lp[k];
                c.subtract_column(y, lu->li + b, lu->lx + b * size, lu->lp[k + 1] - b,
                                  y + static_cast<std::size_t>(k) * size, s.temp);
            }
        for (int32_t t = end - 1; t >= begin; --t) {
            const int32_t k = s.pattern[t];
            char *yk = y + static_cast<std::size_t>(k) * size;
            const std::size_t b = lu->up[k], diag = lu->up[k + 1] - 1;
            c.divide(yk, lu->ux + diag * size, yk);
            c.subtract_column(y, lu->ui + b, lu->ux + b * size, diag - b, yk, s.temp);
        }
        end = begin;
    }
}

// One entry of a result column: its row and the address of its value.
struct result_entry {
    int32_t row;
    char *value;
};

// A result matrix made column by column, left to right, each element
// linked at the tail of its row and column lists. A value that `is_zero`
// accepts is destroyed instead of stored.
struct result_matrix {
    vorn_matrix *m = nullptr;
    vorn_element **row_tail = nullptr;  // the last element of each row list so far
    scratch_ptr tails;
};

// An empty result; false when memory runs out.
bool result_begin(result_matrix &r, int32_t n_rows, int32_t n_cols, const vorn_value_info *vinfo);

// Appends column `col` from `count` entries, in any order of rows; the
// matrix takes their values over or destroys them. False when memory runs
// out: the values not yet stored are then destroyed too.
bool result_column(result_matrix &r, int32_t col, result_entry *entries, int32_t count);

// The finished matrix, which the caller now owns.
inline vorn_matrix *result_take(result_matrix &r) {
    vorn_matrix *m = r.m;
    r.m = nullptr;
    return m;
}

// Frees what was built (a result not taken).
void result_release(result_matrix &r);

}  // namespace vorn::detail::lu
