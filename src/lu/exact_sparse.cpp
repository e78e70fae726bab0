// The exact rank-revealing factorization's sparse stages. Each stage takes
// the active rows (the Schur complement of the steps so far) and pivots, all
// at once and without arithmetic, on rows whose leading entry lies in a
// column that no other chosen row leads: with the columns ranked by their
// counts (sparsest first) a row leads at its entry of lowest rank, and of
// the rows leading a column the shortest is chosen. The chosen rows then
// form an upper triangular block with no elimination among them (their L
// part is the identity); every other row is reduced by them in rank order
// (a sparse triangular solve against a dense accumulator), its multipliers
// becoming its L entries and what is left in the other columns its row of
// the next Schur complement. Once that is dense enough, or a stage finds few
// pivots, the dense tail takes over. In block form each stage is
// [A11 A12; A21 A22] = [I 0; A21 A11^-1 I] [A11 A12; 0 S], so the factor
// has the form the column-by-column factorization gives.
#include <algorithm>
#include <new>
#include <type_traits>
#include <utility>

#include "exact.hpp"

namespace vorn::detail::lu {

namespace {

// Each array to room for `cap` entries of its own size; false when memory
// runs out (the arrays already grown keep their new room).
template <class... T>
bool grow(std::size_t cap, std::pair<T **, std::size_t>... arrays) {
    auto one = [cap](auto array) {
        void *block = std::realloc(*array.first, array.second * cap);
        if (block) *array.first = static_cast<std::remove_pointer_t<decltype(array.first)>>(block);
        return block != nullptr;
    };
    return (one(arrays) && ...);
}

}  // namespace

bool entries_reserve(entry_list &e, std::size_t more, std::size_t size) {
    if (e.count + more <= e.cap) return true;
    const std::size_t cap = std::max(e.cap * 2, e.count + more);
    if (!grow(cap, std::pair{&e.step, sizeof(int32_t)}, std::pair{&e.index, sizeof(int32_t)},
              std::pair{&e.values, size}))
        return false;
    e.cap = cap;
    return true;
}

namespace {

// Room for `rows` rows and `entries` entries; false when memory runs out.
bool active_alloc(active_rows &s, int32_t rows, std::size_t entries, std::size_t size) {
    s.id = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * (static_cast<std::size_t>(rows) + 1)));
    s.start = static_cast<std::size_t *>(std::malloc(sizeof(std::size_t) * (static_cast<std::size_t>(rows) + 1)));
    s.col = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * (entries + 1)));
    s.values = static_cast<char *>(std::malloc(size * (entries + 1)));
    s.cap = entries + 1;
    s.n = 0;
    if (s.start) s.start[0] = 0;
    return s.id && s.start && s.col && s.values;
}

// Room for `more` entries after the active rows' last.
bool active_reserve(active_rows &s, std::size_t more, std::size_t size) {
    const std::size_t used = s.start[s.n];
    if (used + more <= s.cap) return true;
    const std::size_t cap = std::max(s.cap * 2, used + more);
    if (!grow(cap, std::pair{&s.col, sizeof(int32_t)}, std::pair{&s.values, size})) return false;
    s.cap = cap;
    return true;
}

// A's non-zero entries by rows (stored zeros are never pivots and never
// change a result, so they are left out); rows without one are left out
// too: they never hold a pivot.
template <class C>
bool load_rows(const C &c, const columns &a, active_rows &s) {
    const std::size_t size = c.size();
    scratch_ptr count_storage = scratch_alloc(sizeof(std::size_t) * (static_cast<std::size_t>(a.n_rows) + 1));
    if (!count_storage || !active_alloc(s, a.n_rows, static_cast<std::size_t>(a.nnz), size)) return false;
    auto *next = static_cast<std::size_t *>(count_storage.get());
    std::fill(next, next + a.n_rows + 1, 0);
    for (int t = 0; t < a.nnz; ++t)
        if (!c.a.values.is_zero(a.value(t))) ++next[a.row[t] + 1];
    int32_t rows = 0;
    std::size_t at = 0;
    for (int32_t i = 0; i < a.n_rows; ++i) {
        const std::size_t count = next[i + 1];
        next[i] = at;  // where row i's entries go, if it has any
        if (count == 0) continue;
        s.id[rows++] = i;
        at += count;
        s.start[rows] = at;
    }
    s.n = rows;
    for (int32_t j = 0; j < a.n; ++j)
        for (int t = a.start[j]; t < a.start[j + 1]; ++t) {
            if (c.a.values.is_zero(a.value(t))) continue;
            const std::size_t slot = next[a.row[t]]++;
            s.col[slot] = j;
            c.duplicate(a.value(t), s.values + slot * size);
        }
    return true;
}

// Per-column work of the sparse stages, indexed by columns of A.
struct stage_work {
    int32_t *count, *order, *rank, *lead, *mark, *heap, *pattern;
    std::size_t *u_begin, *u_last;  // the chosen row's run of entries in U, its pivot last
    // Over the ready modular type, each pivot's inverse and its quotient
    // constant, found once when the pivot is taken (every row it reduces
    // divides by it).
    uint64_t *inverse, *precon;
    unsigned char *live;   // x holds a value there
    char *x, *temp;
    int32_t stamp = 0;
    scratch_ptr storage;
};

bool stage_work_alloc(stage_work &w, int32_t n_cols, std::size_t size) {
    const auto n = static_cast<std::size_t>(n_cols) + 1;
    const std::size_t values = align_up(size) * (n + 1);
    w.storage = scratch_alloc(values + n * (7 * sizeof(int32_t) + 4 * sizeof(std::size_t) + 1));
    if (!w.storage) return false;
    char *p = static_cast<char *>(w.storage.get());
    w.x = p;
    w.temp = p + align_up(size) * n;
    auto *sizes = reinterpret_cast<std::size_t *>(p + values);
    w.u_begin = sizes;
    w.u_last = sizes + n;
    w.inverse = reinterpret_cast<uint64_t *>(sizes + 2 * n);
    w.precon = reinterpret_cast<uint64_t *>(sizes + 3 * n);
    auto *ints = reinterpret_cast<int32_t *>(sizes + 4 * n);
    w.count = ints, w.order = ints + n, w.rank = ints + 2 * n, w.lead = ints + 3 * n;
    w.mark = ints + 4 * n, w.heap = ints + 5 * n, w.pattern = ints + 6 * n;
    w.live = reinterpret_cast<unsigned char *>(ints + 7 * n);
    std::fill(w.mark, w.mark + n, 0);
    std::fill(w.live, w.live + n, 0);
    return true;
}

// The columns of the active rows ranked by count, sparsest first (ties by
// column); the number of columns holding an entry.
int32_t rank_columns(const active_rows &s, stage_work &w, int32_t n_cols) {
    std::fill(w.count, w.count + n_cols, 0);
    for (std::size_t t = 0; t < s.start[s.n]; ++t) ++w.count[s.col[t]];
    int32_t used = 0;
    for (int32_t j = 0; j < n_cols; ++j)
        if (w.count[j] > 0) w.order[used++] = j;
    std::sort(w.order, w.order + used,
              [&](int32_t x, int32_t y) { return w.count[x] != w.count[y] ? w.count[x] < w.count[y] : x < y; });
    for (int32_t r = 0; r < used; ++r) w.rank[w.order[r]] = r;
    return used;
}

// The structural pivots: for each column, the shortest of the rows leading
// there (w.lead, an index into s, or -1). Their count.
int32_t choose_pivots(const active_rows &s, stage_work &w, int32_t used) {
    for (int32_t r = 0; r < used; ++r) w.lead[w.order[r]] = -1;
    int32_t found = 0;
    for (int32_t i = 0; i < s.n; ++i) {
        int32_t best = INT32_MAX;
        for (std::size_t t = s.start[i]; t < s.start[i + 1]; ++t) best = std::min(best, w.rank[s.col[t]]);
        const int32_t col = w.order[best], other = w.lead[col];
        if (other < 0) ++found;
        if (other < 0 || s.start[i + 1] - s.start[i] < s.start[other + 1] - s.start[other]) w.lead[col] = i;
    }
    return found;
}

// The chosen rows become steps in rank order, their entries U's (moved
// out of the active rows).
template <class C>
bool take_pivots(const C &c, active_rows &s, stage_work &w, exact_state &st, int32_t used,
                 int32_t found) {
    const std::size_t size = c.size();
    if (!entries_reserve(st.u, static_cast<std::size_t>(found), size)) return false;
    for (int32_t r = 0; r < used; ++r) {
        const int32_t col = w.order[r], i = w.lead[col];
        if (i < 0) continue;
        const std::size_t length = s.start[i + 1] - s.start[i];
        if (!entries_reserve(st.u, length, size)) return false;
        const int32_t k = st.steps;
        st.pivot_row[k] = s.id[i];
        st.pivot_col[k] = col;
        st.col_step[col] = k;
        w.u_begin[col] = st.u.count;
        std::size_t pivot_at = 0;
        for (std::size_t t = s.start[i]; t < s.start[i + 1]; ++t) {
            const std::size_t e = st.u.count++;
            if (s.col[t] == col) pivot_at = e;
            st.u.step[e] = k;
            st.u.index[e] = s.col[t];
            std::memcpy(st.u.values + e * size, s.values + t * size, size);
            s.col[t] = -1;
        }
        // The pivot last in its run, where the reduction finds it.
        const std::size_t last = st.u.count - 1;
        w.u_last[col] = last;
        std::swap(st.u.index[pivot_at], st.u.index[last]);
        std::memcpy(w.temp, st.u.values + pivot_at * size, size);
        std::memcpy(st.u.values + pivot_at * size, st.u.values + last * size, size);
        std::memcpy(st.u.values + last * size, w.temp, size);
        if constexpr (is_modular_arithmetic<std::decay_t<decltype(c.a)>>) {
            const uint64_t inverse = c.a.mod.inverse(load_word(st.u.values + last * size));
            w.inverse[col] = inverse;
            w.precon[col] = c.a.mod.precon(inverse);
        }
        st.advance();
    }
    return true;
}

// A binary heap of column ranks, smallest on top.
void heap_push(int32_t *heap, int32_t &n, int32_t key) {
    int32_t at = n++;
    while (at > 0 && heap[(at - 1) / 2] > key) heap[at] = heap[(at - 1) / 2], at = (at - 1) / 2;
    heap[at] = key;
}
int32_t heap_pop(int32_t *heap, int32_t &n) {
    const int32_t top = heap[0], key = heap[--n];
    int32_t at = 0;
    for (;;) {
        int32_t child = 2 * at + 1;
        if (child >= n) break;
        if (child + 1 < n && heap[child + 1] < heap[child]) ++child;
        if (heap[child] >= key) break;
        heap[at] = heap[child], at = child;
    }
    if (n > 0) heap[at] = key;
    return top;
}

// Row i of the active rows reduced by the stage's pivots: its multipliers
// appended to L, the rest appended to `next` as a row of the Schur
// complement. Every value it held ends in one of them or is destroyed.
template <class C>
bool reduce_row(const C &c, active_rows &s, int32_t i, stage_work &w, exact_state &st,
                active_rows &next) {
    const std::size_t size = c.size();
    const int32_t stamp = ++w.stamp;
    int32_t n_pattern = 0, n_heap = 0;
    auto touch = [&](int32_t col) {
        w.mark[col] = stamp;
        w.live[col] = 1;
        w.pattern[n_pattern++] = col;
        if (st.col_step[col] >= 0) heap_push(w.heap, n_heap, w.rank[col]);
    };
    for (std::size_t t = s.start[i]; t < s.start[i + 1]; ++t) {
        const int32_t col = s.col[t];
        std::memcpy(w.x + static_cast<std::size_t>(col) * size, s.values + t * size, size);
        s.col[t] = -1;
        touch(col);
    }
    bool ok = true;
    while (n_heap > 0) {
        const int32_t col = w.order[heap_pop(w.heap, n_heap)];
        char *xc = w.x + static_cast<std::size_t>(col) * size;
        w.live[col] = 0;
        if (c.a.values.is_zero(xc) || !(ok = entries_reserve(st.l, 1, size))) {
            c.destroy(xc);
            if (!ok) break;
            continue;
        }
        const std::size_t e = st.l.count++, begin = w.u_begin[col], last = w.u_last[col];
        const int32_t k = st.col_step[col];
        char *l = st.l.values + e * size;
        st.l.step[e] = k;
        st.l.index[e] = s.id[i];
        if constexpr (is_modular_arithmetic<std::decay_t<decltype(c.a)>>)
            store_word(xc, c.a.mod.mul_precon(load_word(xc), w.inverse[col], w.precon[col]));
        else
            c.divide(xc, st.u.values + last * size, xc);  // in place, as the records divide
        std::memcpy(l, xc, size);
        for (std::size_t t = begin; t < last; ++t) {
            const int32_t j = st.u.index[t];
            char *xj = w.x + static_cast<std::size_t>(j) * size;
            if (w.mark[j] != stamp) {
                touch(j);
                c.zero(xj);
            }
            c.a.multiply(l, st.u.values + t * size, w.temp);
            c.a.subtract(xj, w.temp, xj);
            c.destroy(w.temp);
        }
    }
    if (ok) ok = active_reserve(next, static_cast<std::size_t>(n_pattern), size);
    std::size_t at = ok ? next.start[next.n] : 0;
    for (int32_t t = 0; t < n_pattern; ++t) {
        const int32_t col = w.pattern[t];
        if (!w.live[col]) continue;
        w.live[col] = 0;
        char *xc = w.x + static_cast<std::size_t>(col) * size;
        if (!ok || c.a.values.is_zero(xc)) {
            c.destroy(xc);
            continue;
        }
        next.col[at] = col;
        std::memcpy(next.values + at++ * size, xc, size);
    }
    if (ok && at > next.start[next.n]) {
        next.id[next.n++] = s.id[i];
        next.start[next.n] = at;
    }
    return ok;
}

// Whether active row i is left to reduce (a pivot row's entries moved out).
bool row_to_reduce(const active_rows &s, int32_t i) {
    return s.start[i + 1] > s.start[i] && s.col[s.start[i]] >= 0;
}

// Over an executor (the ready modular records alone), the rows of a stage
// are reduced in pieces of consecutive rows, each with a dense accumulator,
// an L list and Schur rows of its own, joined in piece order afterwards:
// the lists and rows the loop over every row gives, in its order. The
// number of pieces follows from the count of active rows alone. Each
// accumulator spans the columns but is zeroed by calloc, so that the pages
// of a piece that its rows never reach are never touched.
constexpr int32_t stage_max_pieces = 64, stage_piece_rows = 32;

int32_t stage_pieces(const active_rows &s) {
    return std::max(std::min(s.n / stage_piece_rows, stage_max_pieces), int32_t{1});
}

// A piece's own workspace: the accumulator and its marks, the rest shared.
struct piece_reduction {
    stage_work w;
    exact_state st;
    active_rows next;
    bool ok = false;
};

template <class C>
bool reduce_rows_parallel(const C &c, active_rows &s, stage_work &w, exact_state &st, active_rows &next,
                          int32_t count) {
    const std::size_t size = c.size(), n = static_cast<std::size_t>(st.n_cols) + 1;
    scratch_ptr room = scratch_alloc(sizeof(piece_reduction) * static_cast<std::size_t>(count));
    if (!room) return false;
    auto *pieces = static_cast<piece_reduction *>(room.get());
    for (int32_t p = 0; p < count; ++p) new (pieces + p) piece_reduction();
    const int32_t rows = (s.n + count - 1) / count;
    const bool ran = lu_pieces(st.executor, static_cast<std::size_t>(count), [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p) {
            piece_reduction &r = pieces[p];
            const int32_t first = std::min(s.n, static_cast<int32_t>(p) * rows), last = std::min(s.n, first + rows);
            stage_work &pw = r.w;
            pw.storage = scratch_ptr(std::calloc(align_up(size) * (n + 1) + n * (3 * sizeof(int32_t) + 1), 1));
            if (!pw.storage || !active_alloc(r.next, last - first, s.start[last] - s.start[first] + 1, size))
                continue;
            char *q = static_cast<char *>(pw.storage.get());
            pw.x = q;
            pw.temp = q + align_up(size) * n;
            auto *ints = reinterpret_cast<int32_t *>(q + align_up(size) * (n + 1));
            pw.mark = ints, pw.heap = ints + n, pw.pattern = ints + 2 * n;  // marks zero from calloc
            pw.live = reinterpret_cast<unsigned char *>(ints + 3 * n);
            pw.count = w.count, pw.order = w.order, pw.rank = w.rank, pw.lead = w.lead;
            pw.u_begin = w.u_begin, pw.u_last = w.u_last, pw.inverse = w.inverse, pw.precon = w.precon;
            r.st.col_step = st.col_step;
            r.st.u = st.u;  // read only; the list stays st's
            r.ok = true;
            for (int32_t i = first; i < last && r.ok; ++i)
                if (row_to_reduce(s, i)) r.ok = reduce_row(c, s, i, pw, r.st, r.next);
        }
    });
    bool ok = ran;
    for (int32_t p = 0; p < count; ++p) {
        piece_reduction &r = pieces[p];
        ok = ok && r.ok && entries_reserve(st.l, r.st.l.count, size) &&
             active_reserve(next, r.next.n ? r.next.start[r.next.n] : 0, size);
        if (ok) {
            const std::size_t e = st.l.count, m = r.st.l.count;
            if (m > 0) {  // a list never grown has no arrays
                std::memcpy(st.l.step + e, r.st.l.step, sizeof(int32_t) * m);
                std::memcpy(st.l.index + e, r.st.l.index, sizeof(int32_t) * m);
                std::memcpy(st.l.values + e * size, r.st.l.values, size * m);
            }
            st.l.count += m;
            r.st.l.count = 0;
            const std::size_t at = next.start[next.n];
            for (int32_t i = 0; i < r.next.n; ++i) {
                next.id[next.n + i] = r.next.id[i];
                next.start[next.n + i + 1] = at + r.next.start[i + 1];
            }
            const std::size_t moved = r.next.n ? r.next.start[r.next.n] : 0;
            std::memcpy(next.col + at, r.next.col, sizeof(int32_t) * moved);
            std::memcpy(next.values + at * size, r.next.values, size * moved);
            next.n += r.next.n;
            r.next.n = 0;
        }
        r.st.u = entry_list{};
        entries_release(c, r.st.l);
        active_release(c, r.next);
        r.~piece_reduction();
    }
    return ok;
}

// One sparse stage: its pivots and the Schur complement left in `next`;
// the count of pivots in `found`.
template <class C>
bool sparse_stage(const C &c, active_rows &s, stage_work &w, exact_state &st, int32_t used,
                  active_rows &next, int32_t &found) {
    found = choose_pivots(s, w, used);
    if (!take_pivots(c, s, w, st, used, found)) return false;
    if (!active_alloc(next, s.n, s.start[s.n] + 1, c.size())) return false;
    if constexpr (is_modular_arithmetic<std::decay_t<decltype(c.a)>>) {
        const int32_t count = st.executor ? stage_pieces(s) : 1;
        if (count > 1) return reduce_rows_parallel(c, s, w, st, next, count);
    }
    for (int32_t i = 0; i < s.n; ++i)
        if (row_to_reduce(s, i) && !reduce_row(c, s, i, w, st, next)) return false;
    return true;
}

// The dense tail takes over once the active rows fill two thirds of their
// box, or a stage pivots on fewer than one in 16 of them, provided the box
// fits in this many bytes. A sparse stage costs what its rows' reductions
// touch, the tail every position of the box for every pivot it finds: on
// chessboard boundaries and Laplacians, switching at a fifth filled took
// twice as long as at two thirds.
constexpr double dense_limit = 1u << 30;

bool go_dense(const active_rows &s, int32_t used, int32_t last_found, std::size_t size) {
    const double box = static_cast<double>(s.n) * used;
    if (box * static_cast<double>(size) > dense_limit) return false;
    return 3.0 * static_cast<double>(s.start[s.n]) >= 2.0 * box || 16 * int64_t{last_found} < std::min(s.n, used);
}

// The factor from the state: L by steps (rows renumbered as the other
// factorizations number them), U by the columns' steps with the pivot
// last, F by free columns in ascending order.
template <class C>
bool build_factor(const C &c, exact_state &st, vorn_lu *lu, int32_t *pinv) {
    const std::size_t size = c.size();
    const int32_t r = st.steps, n_cols = st.n_cols;
    lu->rank = r;
    int32_t n_free = 0;
    for (int32_t k = 0; k < r; ++k) lu->p[k] = st.pivot_row[k], lu->q[k] = st.pivot_col[k];
    std::fill(pinv, pinv + st.n_rows, -1);
    for (int32_t k = 0; k < r; ++k) pinv[st.pivot_row[k]] = k;
    int32_t next_row = r;
    for (int32_t i = 0; i < st.n_rows; ++i)
        if (pinv[i] < 0) pinv[i] = next_row, lu->p[next_row++] = i;
    // The free columns' numbers go where col_step has -1.
    for (int32_t j = 0; j < n_cols; ++j)
        if (st.col_step[j] < 0) lu->q[r + n_free] = j, st.col_step[j] = -2 - n_free++;
    const std::size_t nl = st.l.count;
    std::size_t nf = 0;
    for (std::size_t e = 0; e < st.u.count; ++e) nf += st.col_step[st.u.index[e]] < 0;
    const std::size_t nu = st.u.count - nf;
    if (!reserve(lu->li, lu->lx, lu->l_cap, 0, nl, size) || !reserve(lu->ui, lu->ux, lu->u_cap, 0, nu, size) ||
        !reserve(lu->fi, lu->fx, lu->f_cap, 0, nf, size))
        return false;
    // Counting sorts: starts first, then each entry at its place.
    std::fill(lu->lp, lu->lp + r + 1, 0);
    std::fill(lu->up, lu->up + r + 1, 0);
    std::fill(lu->fp, lu->fp + n_free + 1, 0);
    for (std::size_t e = 0; e < nl; ++e) ++lu->lp[st.l.step[e] + 1];
    for (std::size_t e = 0; e < st.u.count; ++e) {
        const int32_t s = st.col_step[st.u.index[e]];
        ++(s >= 0 ? lu->up[s + 1] : lu->fp[-1 - s]);
    }
    for (int32_t k = 0; k < r; ++k) lu->lp[k + 1] += lu->lp[k], lu->up[k + 1] += lu->up[k];
    for (int32_t t = 0; t < n_free; ++t) lu->fp[t + 1] += lu->fp[t];
    for (std::size_t e = 0; e < nl; ++e) {
        const std::size_t at = lu->lp[st.l.step[e]]++;
        lu->li[at] = pinv[st.l.index[e]];
        std::memcpy(lu->lx + at * size, st.l.values + e * size, size);
    }
    // Each U column's pivot goes last: the others fill from its start, and
    // the pivots then take the place each cursor has reached.
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t e = 0; e < st.u.count; ++e) {
            const int32_t s = st.col_step[st.u.index[e]], k = st.u.step[e];
            if ((s == k) != (pass == 1)) continue;
            std::size_t at;
            if (s < 0) {
                at = lu->fp[-2 - s]++;
                lu->fi[at] = k;
                std::memcpy(lu->fx + at * size, st.u.values + e * size, size);
                continue;
            }
            at = lu->up[s]++;
            lu->ui[at] = k;
            std::memcpy(lu->ux + at * size, st.u.values + e * size, size);
        }
    // The cursors stopped at the next starts: shift them back.
    for (int32_t k = r; k > 0; --k) lu->lp[k] = lu->lp[k - 1], lu->up[k] = lu->up[k - 1];
    lu->lp[0] = lu->up[0] = 0;
    for (int32_t t = n_free; t > 0; --t) lu->fp[t] = lu->fp[t - 1];
    lu->fp[0] = 0;
    lu->f_count = nf;
    st.l.count = st.u.count = 0;  // the factor owns the values now
    lu->n_blocks = r > 0 ? 1 : 0;
    lu->block_start[0] = 0;
    lu->block_start[lu->n_blocks] = r;
    return true;
}

// The stages and the tail over the active rows; false when memory runs out.
template <class C>
bool eliminate_all(const C &c, const columns &a, exact_state &st) {
    active_rows s, next;
    stage_work w;
    bool ok = load_rows(c, a, s) && stage_work_alloc(w, a.n, c.size());
    int32_t last_found = INT32_MAX;
    while (ok && s.n > 0) {
        const int32_t used = rank_columns(s, w, a.n);
        if (go_dense(s, used, last_found, c.size())) {
            ok = dense_tail(c, s, st);
            break;
        }
        ok = sparse_stage(c, s, w, st, used, next, last_found);
        active_release(c, s);
        std::swap(s, next);
    }
    active_release(c, s);
    active_release(c, next);
    return ok;
}

}  // namespace

int factor_exact(const vorn_matrix *m, const vorn_gaussian_info *ginfo, const vorn_lu_options &options,
                 vorn_lu **result, int *singular_col) {
    factor_input in;
    if (!read_matrix(m, options, in)) return VORN_LU_NO_MEMORY;
    const columns &a = in.a;
    const progress_report progress{options, a.n};
    const std::size_t ints = 3 * (static_cast<std::size_t>(a.n_rows) + a.n + 1);
    scratch_ptr int_storage = scratch_alloc(sizeof(int32_t) * ints);
    vorn_lu *lu = int_storage ? lu_alloc(a.n_rows, a.n, m->vinfo, 0) : nullptr;
    if (!lu) return VORN_LU_NO_MEMORY;
    auto *p = static_cast<int32_t *>(int_storage.get());
    exact_state st;
    st.n_rows = a.n_rows;
    st.n_cols = a.n;
    st.pivot_row = p;
    st.pivot_col = p + a.n_rows + 1;
    st.col_step = st.pivot_col + a.n_rows + 1;
    st.progress = &progress;
    st.executor = options.executor;
    std::fill(st.col_step, st.col_step + a.n, -1);
    int32_t *pinv = st.col_step + a.n;  // room for n_rows after the columns
    auto run = [&](const auto &c) {
        const bool done = eliminate_all(c, a, st) && build_factor(c, st, lu, pinv);
        entries_release(c, st.l);
        entries_release(c, st.u);
        return done;
    };
    // The ready modular records run inlined, any others through their
    // functions; both compute the same residues.
    const record_arithmetic generic = arithmetic_of(ginfo, m->vinfo);
    const vorn_modular *mod = modular_of(generic);
    const bool ok = mod ? run(coefficients<modular_arithmetic>{modular_arithmetic(modulus_of(mod))})
                        : run(coefficients<record_arithmetic>{generic});
    if (!ok) {
        lu->rank = 0;
        lu->f_count = 0;
        lu_release(lu, 0, 0);
        return VORN_LU_NO_MEMORY;
    }
    if (singular_col) *singular_col = lu->rank < a.n ? lu->q[lu->rank] : -1;
    if (st.reported < a.n) progress.step(a.n);
    *result = lu;
    return VORN_LU_OK;
}

}  // namespace vorn::detail::lu
