// The symbolic steps of each column: the depth-first reach that finds its
// pattern through the graph of L, its pivot candidates, and the symmetric
// pruning of that graph as columns complete. They run once or more per
// column, so they live in a header: each column loop inlines them, and the
// pruning's swaps move a value of the size its arithmetic knows.
#pragma once

#include "lu_internal.hpp"

namespace vorn::detail::lu {

// Pushes the rows reachable from row j, through the L columns of pivotal
// rows, onto the pattern below `top`, each after all rows it reaches; the
// rows it visits are marked `k`.
inline int32_t reach_from(const vorn_lu *lu, lu_work &w, int32_t j, int32_t top, int32_t k) {
    int32_t head = 0;
    w.stack[0] = j;
    while (head >= 0) {
        j = w.stack[head];
        const int32_t col = w.pinv[j];
        if (w.visited[j] != k) {
            w.visited[j] = k;
            w.pstack[head] = col < 0 ? 0 : lu->lp[col];
        }
        const std::size_t end = col < 0 ? 0 : w.lend[col];
        bool done = true;
        for (std::size_t t = w.pstack[head]; t < end; ++t) {
            const int32_t i = lu->li[t];
            if (w.visited[i] == k) continue;
            w.pstack[head] = t + 1;
            w.stack[++head] = i;
            done = false;
            break;
        }
        if (done) {
            --head;
            w.pattern[--top] = j;
        }
    }
    return top;
}

// The pattern of L \ A(:, col) within the block: returns its start in
// w.pattern (it ends at n); `above` counts the entries above the block.
inline int32_t reach(const vorn_lu *lu, lu_work &w, const columns &a, int32_t col, int32_t mark, int32_t k1,
              std::size_t &above) {
    int32_t top = lu->n;
    above = 0;
    for (int t = a.start[col]; t < a.start[col + 1]; ++t) {
        const int32_t i = a.row[t];
        if (above_block(w, i, k1))
            ++above;
        else if (w.visited[i] != mark)
            top = reach_from(lu, w, i, top, mark);
    }
    return top;
}

// Symmetric pruning: when L column j (with U(j, k) non-zero) holds the new
// pivot row, every row of it not yet pivotal is in L column k too, so later
// searches reach those rows through k; column j keeps its pivotal rows in
// front and the search stops there. Only the order within L columns
// changes, never a value.
template <class C>
void prune(const C &c, vorn_lu *lu, lu_work &w, int32_t k, int32_t k1, int32_t pivot_row) {
    const std::size_t size = c.size();
    for (std::size_t t = lu->up[k]; t + 1 < lu->up[k + 1]; ++t) {
        const int32_t j = lu->ui[t];
        if (j < k1 || w.pruned[j]) continue;
        std::size_t s = lu->lp[j];
        const std::size_t end = lu->lp[j + 1];
        while (s < end && lu->li[s] != pivot_row) ++s;
        if (s == end) continue;
        std::size_t head = lu->lp[j], tail = end;
        while (head < tail) {
            if (w.pinv[lu->li[head]] >= 0) {
                ++head;
                continue;
            }
            --tail;
            std::swap(lu->li[head], lu->li[tail]);
            std::memcpy(w.temp, lu->lx + head * size, size);
            std::memcpy(lu->lx + head * size, lu->lx + tail * size, size);
            std::memcpy(lu->lx + tail * size, w.temp, size);
        }
        w.lend[j] = head;
        w.pruned[j] = 1;
    }
}

// The candidates of a column: the rows of its pattern not yet pivotal,
// gathered at the front of w.stack (free between searches).
inline int32_t candidates(lu_work &w, int32_t top, int32_t n) {
    int32_t count = 0;
    for (int32_t t = top; t < n; ++t)
        if (w.pinv[w.pattern[t]] < 0) w.stack[count++] = w.pattern[t];
    return count;
}

}  // namespace vorn::detail::lu
