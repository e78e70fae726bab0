// Sparse LU factorization P A Q = L U over the caller's value type, and
// solves with dense right-hand sides.
//
// The matrix is first permuted to block upper triangular form (BTF), so
// that only its diagonal blocks are factored; entries above them stay as
// they are and join the back substitution. Each block's columns are taken
// in a fill-reducing order (AMD on the block plus its transpose, or COLAMD).
// Left-looking: column k of L and U is the solution of a sparse triangular
// system with the first k columns of L, whose pattern is found beforehand by
// a depth-first reach through the graph of L from the column's entries, the
// graph pruned as columns complete. The rows are chosen by threshold partial
// pivoting as the columns come.
#include <amd.h>
#include <btf.h>
#include <colamd.h>

#include <cfloat>
#include <cmath>

#include "vorn_core.hpp"

using namespace vorn::detail;

namespace {
constexpr auto &module = modules::lu;
}

// L is unit lower triangular without its diagonal, U upper triangular with
// its diagonal last in each column. Row indices are in pivot order. Values
// lie contiguously, sizeof_value bytes each, in the order of the indices.
// Diagonal block b holds the steps block_start[b] .. block_start[b + 1] - 1;
// U's columns also hold the entries of A above the diagonal blocks, first in
// each column, with their positions in pivot order.
struct vorn_lu {
    int32_t n;
    const vorn_value_info *vinfo;
    int32_t n_blocks;
    int32_t *block_start;  // n_blocks + 1 used, n + 1 room
    int32_t *p;            // p[k]: the row of A pivotal at step k
    int32_t *q;            // q[k]: the column of A factored at step k
    std::size_t *lp, *up;  // column starts, n + 1 each
    int32_t *li, *ui;      // row indices
    char *lx, *ux;         // values
    std::size_t l_cap, u_cap;
};

namespace {

// ---------------------------------------------------------------------------
// Coefficient arithmetic and the pivot rule
// ---------------------------------------------------------------------------

// The caller's record. A candidate's rank is its pivot_score, or 0 for a
// value that is_zero rejects and -1 for a zero when there is no score.
struct record_coefficients {
    const vorn_gaussian_info *g;
    const vorn_value_info *vi;
    int score_slack;
    std::size_t size() const { return vi->sizeof_value; }
    void zero(void *v) const { vi->zero(vi->context, v); }
    void duplicate(const void *src, void *dest) const { value_duplicate(vi, src, dest); }
    void destroy(void *v) const { value_destroy(vi, v); }
    void multiply(const void *a, const void *b, void *out) const { g->multiply(g->context, a, b, out); }
    void subtract(const void *a, const void *b, void *out) const { g->subtract(g->context, a, b, out); }
    void divide(const void *a, const void *b, void *out) const { g->divide(g->context, a, b, out); }
    // x[rows[t]] = x[rows[t]] - l[t] * xj for each entry of an L column,
    // through temp; each product is destroyed once it has been subtracted.
    void subtract_column(char *x, const int32_t *rows, const char *l, std::size_t count, const void *xj,
                         void *temp) const {
        const std::size_t s = size();
        for (std::size_t t = 0; t < count; ++t) {
            char *xr = x + static_cast<std::size_t>(rows[t]) * s;
            multiply(l + t * s, xj, temp);
            subtract(xr, temp, xr);
            destroy(temp);
        }
    }
    int rank(const void *v) const {
        if (g->pivot_score) return g->pivot_score(g->context, v);
        return vi->is_zero(vi->context, v) ? -1 : 0;
    }

    // The diagonal candidate when its rank is at least 0 and within
    // score_slack of the best; otherwise the lowest row of the best rank.
    int32_t choose(const char *x, const int32_t *rows, int32_t count, int32_t diag) const {
        int best = -1, diag_rank = -1;
        int32_t best_row = -1;
        for (int32_t t = 0; t < count; ++t) {
            int32_t i = rows[t];
            int r = rank(x + static_cast<std::size_t>(i) * size());
            if (i == diag) diag_rank = r;
            if (r > best || (r == best && r >= 0 && i < best_row)) best = r, best_row = i;
        }
        if (best < 0) return -1;
        if (diag_rank >= 0 && int64_t{diag_rank} + score_slack >= best) return diag;
        return best_row;
    }
};

// The library's own double records, inlined. Candidates are ranked by
// magnitude relative to the largest in the column, with no absolute cut-off,
// so that badly scaled columns still find their pivot. Each magnitude is
// taken relative to the largest of its row of A, so that the choice does not
// depend on how the equations happen to be scaled; the values themselves are
// never scaled.
struct double_coefficients {
    double threshold;
    const double *row_max;  // largest finite magnitude of each row of A, or 1
    static constexpr std::size_t size() { return sizeof(double); }
    static void zero(void *v) { store_double(v, 0.0); }
    static void duplicate(const void *src, void *dest) { std::memcpy(dest, src, sizeof(double)); }
    static void destroy(void *) {}
    static void multiply(const void *a, const void *b, void *out) { double_multiply{}(a, b, out); }
    static void subtract(const void *a, const void *b, void *out) { double_subtract{}(a, b, out); }
    static void divide(const void *a, const void *b, void *out) { double_divide{}(a, b, out); }
    // The same two roundings in registers (products are never contracted),
    // with x(j) read once.
    static void subtract_column(char *x, const int32_t *rows, const char *l, std::size_t count,
                                const void *xj, void *) {
        const double v = load_double(xj);
        for (std::size_t t = 0; t < count; ++t) {
            char *xr = x + static_cast<std::size_t>(rows[t]) * sizeof(double);
            store_double(xr, load_double(xr) - load_double(l + t * sizeof(double)) * v);
        }
    }

    // The diagonal candidate when |d| >= threshold * max |x| (magnitudes
    // relative to their rows); otherwise the lowest row of the greatest
    // relative magnitude. NaNs are never taken.
    int32_t choose(const char *x, const int32_t *rows, int32_t count, int32_t diag) const {
        double best = 0.0, diag_abs = -1.0;
        int32_t best_row = -1;
        for (int32_t t = 0; t < count; ++t) {
            int32_t i = rows[t];
            double a = std::fabs(load_double(x + static_cast<std::size_t>(i) * sizeof(double))) / row_max[i];
            if (i == diag) diag_abs = a;
            if (a > best || (a == best && best_row >= 0 && i < best_row)) best = a, best_row = i;
        }
        if (!(best > 0.0)) return -1;
        if (diag_abs > 0.0 && diag_abs >= threshold * best) return diag;
        return best_row;
    }
};

// ---------------------------------------------------------------------------
// The factor object
// ---------------------------------------------------------------------------

// Destroys every value the factor holds (the first `l_count` of L and
// `u_count` of U) and releases its storage.
void lu_release(vorn_lu *lu, std::size_t l_count, std::size_t u_count) {
    const std::size_t size = lu->vinfo->sizeof_value;
    if (lu->vinfo->destroy) {
        for (std::size_t t = 0; t < l_count; ++t) value_destroy(lu->vinfo, lu->lx + t * size);
        for (std::size_t t = 0; t < u_count; ++t) value_destroy(lu->vinfo, lu->ux + t * size);
    }
    for (void *a : {static_cast<void *>(lu->lp), static_cast<void *>(lu->li), static_cast<void *>(lu->ui),
                    static_cast<void *>(lu->lx), static_cast<void *>(lu->ux)})
        std::free(a);
    std::free(lu);
}

// A factor with room for `cap` entries in each of L and U (room is made
// once the ordering has predicted the size); null when memory runs out.
vorn_lu *lu_alloc(int32_t n, const vorn_value_info *vinfo, std::size_t cap) {
    auto *lu = static_cast<vorn_lu *>(std::calloc(1, sizeof(vorn_lu)));
    if (!lu) return nullptr;
    const auto count = static_cast<std::size_t>(n);
    lu->n = n;
    lu->vinfo = vinfo;
    lu->l_cap = lu->u_cap = cap;
    // The column starts and the permutations in one block, which lp owns.
    const std::size_t positions = sizeof(std::size_t) * (count + 1), ints = sizeof(int32_t) * (count + 1);
    char *index = static_cast<char *>(std::malloc(2 * positions + 3 * ints));
    if (index) {
        lu->lp = reinterpret_cast<std::size_t *>(index);
        lu->up = lu->lp + count + 1;
        lu->block_start = reinterpret_cast<int32_t *>(index + 2 * positions);
        lu->p = lu->block_start + count + 1;
        lu->q = lu->p + count + 1;
        lu->lp[0] = lu->up[0] = 0;
        lu->lp[count] = lu->up[count] = 0;
        lu->block_start[0] = 0;
    }
    lu->li = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * cap + 1));
    lu->ui = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * cap + 1));
    lu->lx = static_cast<char *>(std::malloc(vinfo->sizeof_value * cap + 1));
    lu->ux = static_cast<char *>(std::malloc(vinfo->sizeof_value * cap + 1));
    if (!lu->block_start || !lu->p || !lu->q || !lu->lp || !lu->up || !lu->li || !lu->ui || !lu->lx ||
        !lu->ux) {
        lu_release(lu, 0, 0);
        return nullptr;
    }
    return lu;
}

// Makes room for `more` entries after the first `used` of one factor
// triangle, doubling its capacity. Values move as bytes, which is all a
// value needs to stay valid.
bool reserve(int32_t *&index, char *&values, std::size_t &cap, std::size_t used, std::size_t more,
             std::size_t size) {
    if (used + more <= cap) return true;
    std::size_t new_cap = cap * 2 > used + more ? cap * 2 : used + more;
    auto *new_index = static_cast<int32_t *>(std::realloc(index, sizeof(int32_t) * new_cap));
    if (!new_index) return false;
    index = new_index;
    auto *new_values = static_cast<char *>(std::realloc(values, size * new_cap + 1));
    if (!new_values) return false;
    values = new_values;
    cap = new_cap;
    return true;
}

// m's columns, read into arrays: row indices (stored zeros included) and
// byte copies of the element values, which stay m's (a value is valid at any
// address; these copies are only read, never destroyed). Every later pass
// walks these instead of the lists. The ints are as SuiteSparse takes them.
// For doubles the same walk finds the largest magnitude of each row.
struct columns {
    int n, nnz;
    std::size_t size;
    int *start, *row;  // start has n + 2 ints: the extra one counts while reading
    char *values;
    double *row_max;  // doubles only: the largest finite magnitude of each row, or 1
    const char *value(int t) const { return values + static_cast<std::size_t>(t) * size; }
};

// Value bytes of a run-time size, or of a double with the size known to the
// compiler, so that the copy of each entry is a move and not a call.
struct runtime_bytes {
    std::size_t size;
    void copy(void *dest, const void *src) const { std::memcpy(dest, src, size); }
};
struct double_bytes {
    static constexpr std::size_t size = sizeof(double);
    static void copy(void *dest, const void *src) { std::memcpy(dest, src, sizeof(double)); }
};

// The rows are walked because a matrix built row by row (one set per entry,
// or in bulk, which makes its elements in reverse) lies in memory in that
// order, so that the walk reads memory in sequence; column lists stride
// across it. This first walk counts the entries of each column into
// start[j + 2], so that every array of the call is made once at its size.
// False when there are too many entries.
bool count_entries(const vorn_matrix *m, columns &a) {
    std::memset(a.start, 0, sizeof(int) * (static_cast<std::size_t>(a.n) + 2));
    std::size_t nnz = 0;
    for (int32_t i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next, ++nnz) ++a.start[e->col + 2];
    if (nnz > INT32_MAX / 4) return false;
    a.nnz = static_cast<int>(nnz);
    return true;
}

// The largest finite magnitude of a row of doubles, or 1 for a row without
// a non-zero finite one.
struct row_maxima {
    double *row_max;
    double largest = 0.0;
    void note(const void *value) {
        const double x = std::fabs(load_double(value));
        if (x > largest && x <= DBL_MAX) largest = x;
    }
    void end_row(int32_t i) {
        row_max[i] = largest > 0.0 ? largest : 1.0;
        largest = 0.0;
    }
};
struct no_maxima {
    static void note(const void *) {}
    static void end_row(int32_t) {}
};

// The second walk puts every entry in its place in its column; rows come in
// ascending order, so each column is sorted.
template <class B, class R>
void place_entries(const vorn_matrix *m, const B &bytes, R maxima, columns &a) {
    for (int32_t j = 0; j < a.n; ++j) a.start[j + 2] += a.start[j + 1];
    int *start = a.start + 1, *row = a.row;
    char *values = a.values;
    for (int32_t i = 0; i < m->n_rows; ++i) {
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) {
            const int dest = start[e->col]++;
            row[dest] = i;
            bytes.copy(values + static_cast<std::size_t>(dest) * bytes.size, element_value(e));
            maxima.note(element_value(e));
        }
        maxima.end_row(i);
    }
}

void read_entries(const vorn_matrix *m, columns &a) {
    if (a.row_max)
        place_entries(m, double_bytes{}, row_maxima{a.row_max}, a);
    else if (a.size == sizeof(double))
        place_entries(m, double_bytes{}, no_maxima{}, a);
    else
        place_entries(m, runtime_bytes{a.size}, no_maxima{}, a);
}

// ---------------------------------------------------------------------------
// Pre-ordering: block triangular form, then a fill-reducing order per block
// ---------------------------------------------------------------------------

// The steps' columns, their preferred (diagonal) rows and the blocks; the
// arrays belong to the factor and the workspace.
struct pre_order {
    int32_t *q, *prefer, *block_start;
    int32_t n_blocks;
    double l_estimate;      // AMD's count of entries below the diagonal, summed over blocks
    std::size_t in_blocks;  // entries of A inside blocks of two or more steps
    bool estimated;         // every block was ordered by AMD (or is dense or a single step)
};

// Workspace of the pre-ordering: the BTF permutations and room for one
// block's pattern. All but the pattern lie in the call's workspace; `btf`
// is room for 5 n ints that the factorization only uses later.
struct order_work {
    int n;
    bool zero_free;      // the BTF found a zero-free diagonal
    const int *ap, *ai;  // A
    int *rows, *cols;    // BTF: row rows[k] and column cols[k] meet on the diagonal
    int *rpos;           // inverse of rows
    int *bp, *bi;        // one block, local indices
    int *perm;
    int *btf;
    scratch_ptr pattern_storage;
};

// The BTF of A; a structurally singular A (no zero-free diagonal exists)
// stays one block as it stands, for the factorization to report.
void order_btf(order_work &o, pre_order &out) {
    double effort;
    int matched = 0;
    out.n_blocks = btf_order(o.n, const_cast<int *>(o.ap), const_cast<int *>(o.ai), 0.0, &effort, o.rows,
                             o.cols, out.block_start, &matched, o.btf);
    o.zero_free = matched == o.n;
    if (!o.zero_free) {
        for (int k = 0; k < o.n; ++k) o.rows[k] = o.cols[k] = k;
        out.n_blocks = 1;
        out.block_start[0] = 0;
        out.block_start[1] = o.n;
    }
    for (int k = 0; k < o.n; ++k) o.rpos[o.rows[k]] = k;
}

// Room for the pattern of the largest block of two or more steps (counted
// through its columns, an upper bound); false when memory runs out.
bool pattern_alloc(order_work &o, const pre_order &out) {
    std::size_t room = 1;
    for (int32_t b = 0; b < out.n_blocks; ++b) {
        const int k1 = out.block_start[b], k2 = out.block_start[b + 1];
        if (k2 - k1 < 2) continue;
        std::size_t count = 0;
        for (int c = k1; c < k2; ++c)
            count += static_cast<std::size_t>(o.ap[o.cols[c] + 1] - o.ap[o.cols[c]]);
        if (count > room) room = count;
    }
    o.pattern_storage = scratch_alloc(sizeof(int) * room);
    o.bi = static_cast<int *>(o.pattern_storage.get());
    return o.bi != nullptr;
}

// The pattern of the diagonal block of steps k1 .. k2 - 1 of the BTF, in
// local indices; its number of entries.
int block_pattern(order_work &o, int k1, int k2) {
    int pos = 0;
    o.bp[0] = 0;
    for (int c = 0; c < k2 - k1; ++c) {
        const int j = o.cols[k1 + c];
        for (int t = o.ap[j]; t < o.ap[j + 1]; ++t) {
            const int r = o.rpos[o.ai[t]];
            if (r >= k1 && r < k2) o.bi[pos++] = r - k1;
        }
        o.bp[c + 1] = pos;
    }
    return pos;
}

// Orders one block of two or more steps into o.perm; false when an
// ordering fails (for lack of memory). A dense block keeps its order: every
// order fills it completely, so AMD has nothing to find.
bool order_block(order_work &o, int ordering, int k1, int k2, pre_order &out) {
    const int size = k2 - k1, nnz = block_pattern(o, k1, k2);
    out.in_blocks += static_cast<std::size_t>(nnz);
    if (ordering == VORN_LU_ORDER_AMD && int64_t{nnz} == int64_t{size} * size) {
        for (int c = 0; c < size; ++c) o.perm[c] = c;
        out.l_estimate += 0.5 * size * (size - 1.0);
        return true;
    }
    if (ordering == VORN_LU_ORDER_AMD) {
        double info[AMD_INFO];
        const int status = amd_order(size, o.bp, o.bi, o.perm, nullptr, info);
        out.l_estimate += info[AMD_LNZ];
        return status == AMD_OK || status == AMD_OK_BUT_JUMBLED;
    }
    // COLAMD works in place and needs more room than the pattern.
    const std::size_t room = colamd_recommended(nnz, size, size);
    if (room == 0 || room > INT32_MAX) return false;
    scratch_ptr storage = scratch_alloc(sizeof(int) * room);
    if (!storage) return false;
    int *rows = static_cast<int *>(storage.get());
    std::memcpy(rows, o.bi, sizeof(int) * static_cast<std::size_t>(nnz));
    int stats[COLAMD_STATS];
    if (!colamd(size, size, static_cast<int>(room), rows, o.bp, nullptr, stats)) return false;
    for (int c = 0; c < size; ++c) o.perm[c] = o.bp[c];
    return true;
}

// The whole pre-ordering: q, the preferred rows and the blocks. The
// natural order is one block of A as it stands. The automatic choice is AMD
// when the BTF found a zero-free diagonal, which the pivot rule then prefers
// and which AMD's symmetric order keeps on the diagonal; without one (A is
// then structurally singular) there is no diagonal to keep, and COLAMD's
// order suits any choice of rows. False when memory runs out.
bool order_steps(const columns &a, int ordering, order_work &o, pre_order &out) {
    const int32_t n = a.n;
    if (ordering == VORN_LU_ORDER_NATURAL || n == 0) {
        for (int32_t k = 0; k < n; ++k) out.q[k] = out.prefer[k] = k;
        out.n_blocks = n ? 1 : 0;
        out.block_start[0] = 0;
        out.block_start[out.n_blocks] = n;
        out.in_blocks = static_cast<std::size_t>(a.nnz);
        return true;
    }
    o.n = a.n;
    o.ap = a.start;
    o.ai = a.row;
    order_btf(o, out);
    if (!pattern_alloc(o, out)) return false;
    if (ordering == VORN_LU_ORDER_AUTO) ordering = o.zero_free ? VORN_LU_ORDER_AMD : VORN_LU_ORDER_COLAMD;
    out.estimated = ordering == VORN_LU_ORDER_AMD;
    for (int32_t b = 0; b < out.n_blocks; ++b) {
        const int k1 = out.block_start[b], k2 = out.block_start[b + 1];
        if (k2 - k1 == 1)
            o.perm[0] = 0;
        else if (!order_block(o, ordering, k1, k2, out))
            return false;
        for (int t = 0; t < k2 - k1; ++t) {
            out.q[k1 + t] = o.cols[k1 + o.perm[t]];
            out.prefer[k1 + t] = o.rows[k1 + o.perm[t]];
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Factorization
// ---------------------------------------------------------------------------

// Per-call workspace, indexed by rows of A or by steps. `visited` and
// `scattered` hold the step that last touched a row, so they need no
// clearing between steps.
struct lu_work {
    char *x;              // the column being computed, one value per row
    char *temp;           // one product at a time
    int32_t *pinv;        // step at which a row became pivotal, or -1
    int32_t *prefer;      // prefer[k]: the diagonal row of step k
    int32_t *pattern;     // rows of the column, in topological order from `top`
    int32_t *stack;       // depth-first search
    std::size_t *pstack;  // resume position in each stacked row's L column
    std::size_t *lend;    // lend[k]: end of the part of L column k the search walks
    int32_t *visited, *scattered;
    unsigned char *pruned;  // pruned[k]: L column k is cut to its pivotal rows
};

// Pushes the rows reachable from row j, through the L columns of pivotal
// rows, onto the pattern below `top`, each after all rows it reaches.
int32_t reach_from(const vorn_lu *lu, lu_work &w, int32_t j, int32_t top, int32_t k) {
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

// Whether row i lies in an earlier diagonal block than the one starting at
// step k1: its entries stay as they are, above the blocks.
inline bool above_block(const lu_work &w, int32_t i, int32_t k1) { return w.pinv[i] >= 0 && w.pinv[i] < k1; }

// The pattern of L \ A(:, col) within the block: returns its start in
// w.pattern (it ends at n); `above` counts the entries above the block.
int32_t reach(const vorn_lu *lu, lu_work &w, const columns &a, int32_t col, int32_t k, int32_t k1,
              std::size_t &above) {
    int32_t top = lu->n;
    above = 0;
    for (int t = a.start[col]; t < a.start[col + 1]; ++t) {
        const int32_t i = a.row[t];
        if (above_block(w, i, k1))
            ++above;
        else if (w.visited[i] != k)
            top = reach_from(lu, w, i, top, k);
    }
    return top;
}

// x = A(:, col) on the pattern: duplicates of A's values, zero elsewhere.
// Entries above the block go straight into U, first in its column.
template <class C>
void scatter(const C &c, vorn_lu *lu, lu_work &w, const columns &a, int32_t col, int32_t top, int32_t k,
             int32_t k1) {
    std::size_t nu = lu->up[k];
    for (int t = a.start[col]; t < a.start[col + 1]; ++t) {
        const int32_t i = a.row[t];
        if (above_block(w, i, k1)) {
            lu->ui[nu] = w.pinv[i];
            c.duplicate(a.value(t), lu->ux + nu++ * c.size());
            continue;
        }
        c.duplicate(a.value(t), w.x + static_cast<std::size_t>(i) * c.size());
        w.scattered[i] = k;
    }
    for (int32_t t = top; t < lu->n; ++t)
        if (w.scattered[w.pattern[t]] != k) c.zero(w.x + static_cast<std::size_t>(w.pattern[t]) * c.size());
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
    for (int32_t t = top; t < n; ++t) {
        const int32_t j = w.pattern[t];
        if (w.pinv[j] >= 0 || j == pivot_row) continue;
        char *xj = w.x + static_cast<std::size_t>(j) * size;
        c.divide(xj, pivot, xj);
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
int32_t candidates(lu_work &w, int32_t top, int32_t n) {
    int32_t count = 0;
    for (int32_t t = top; t < n; ++t)
        if (w.pinv[w.pattern[t]] < 0) w.stack[count++] = w.pattern[t];
    return count;
}

enum class step_result { ok, singular, no_memory };

// One column of the factorization in the block starting at step k1, with
// every value of x destroyed or moved into the factor before it returns.
template <class C>
step_result factor_column(const C &c, const columns &a, vorn_lu *lu, lu_work &w, int32_t k, int32_t k1) {
    const int32_t n = lu->n, col = lu->q[k];
    std::size_t above;
    const int32_t top = reach(lu, w, a, col, k, k1, above);
    const auto count = static_cast<std::size_t>(n - top);
    if (!reserve(lu->ui, lu->ux, lu->u_cap, lu->up[k], above + count + 1, c.size()) ||
        !reserve(lu->li, lu->lx, lu->l_cap, lu->lp[k], count, c.size()))
        return step_result::no_memory;
    scatter(c, lu, w, a, col, top, k, k1);
    eliminate(c, lu, w, top, n);
    const int32_t n_candidates = candidates(w, top, n);
    const int32_t diag = w.pinv[w.prefer[k]] < 0 ? w.prefer[k] : -1;
    const int32_t pivot_row = c.choose(w.x, w.stack, n_candidates, diag);
    if (pivot_row < 0) {
        for (std::size_t t = 0; t < above; ++t) c.destroy(lu->ux + (lu->up[k] + t) * c.size());
        for (int32_t t = top; t < n; ++t) c.destroy(w.x + static_cast<std::size_t>(w.pattern[t]) * c.size());
        return step_result::singular;
    }
    store_column(c, lu, w, top, pivot_row, k, above);
    prune(c, lu, w, k, k1, pivot_row);
    return step_result::ok;
}

// A block of one step needs no search: its one row holds the pivot, when
// the value there is acceptable, and every other entry of the column lies
// above the block.
template <class C>
step_result factor_singleton(const C &c, const columns &a, vorn_lu *lu, lu_work &w, int32_t k) {
    const int32_t col = lu->q[k];
    const auto count = static_cast<std::size_t>(a.start[col + 1] - a.start[col]);
    if (!reserve(lu->ui, lu->ux, lu->u_cap, lu->up[k], count + 1, c.size())) return step_result::no_memory;
    std::size_t nu = lu->up[k];
    int32_t row = -1;
    int32_t *ui = lu->ui;
    char *ux = lu->ux;
    const int32_t *pinv = w.pinv;
    for (int t = a.start[col]; t < a.start[col + 1]; ++t) {
        const int32_t i = a.row[t], step = pinv[i];
        if (step < 0 || step >= k) {  // not pivotal yet: the block's one row
            row = i;
            c.duplicate(a.value(t), w.x + static_cast<std::size_t>(i) * c.size());
            continue;
        }
        ui[nu] = step;
        c.duplicate(a.value(t), ux + nu++ * c.size());
    }
    w.stack[0] = row;
    if (row < 0 || c.choose(w.x, w.stack, 1, row) != row) {
        if (row >= 0) c.destroy(w.x + static_cast<std::size_t>(row) * c.size());
        for (std::size_t t = lu->up[k]; t < nu; ++t) c.destroy(lu->ux + t * c.size());
        return step_result::singular;
    }
    lu->ui[nu] = k;
    std::memcpy(lu->ux + nu++ * c.size(), w.x + static_cast<std::size_t>(row) * c.size(), c.size());
    lu->up[k + 1] = nu;
    lu->lp[k + 1] = lu->lp[k];
    w.lend[k] = lu->lp[k];
    w.pruned[k] = 0;
    w.pinv[row] = k;
    lu->p[k] = row;
    return step_result::ok;
}

// Runs every column, block by block; on failure reports the column of A
// (singular) and leaves the factor holding only what the completed columns
// stored.
template <class C>
int factor_columns(const C &c, const columns &a, vorn_lu *lu, lu_work &w, int *singular_col) {
    for (int32_t b = 0; b < lu->n_blocks; ++b)
        for (int32_t k = lu->block_start[b]; k < lu->block_start[b + 1]; ++k) {
            step_result r = lu->block_start[b + 1] - lu->block_start[b] == 1
                                ? factor_singleton(c, a, lu, w, k)
                                : factor_column(c, a, lu, w, k, lu->block_start[b]);
            if (r == step_result::singular && singular_col) *singular_col = lu->q[k];
            if (r != step_result::ok) {
                lu->lp[lu->n] = lu->lp[k];
                lu->up[lu->n] = lu->up[k];
                return r == step_result::singular ? VORN_LU_SINGULAR : VORN_LU_NO_MEMORY;
            }
        }
    for (std::size_t t = 0; t < lu->lp[lu->n]; ++t) lu->li[t] = w.pinv[lu->li[t]];
    return VORN_LU_OK;
}

// Carves consecutive arrays out of one block, each aligned for any value.
struct carver {
    char *base;
    std::size_t used = 0;
    template <class T>
    T *take(std::size_t count, std::size_t each = sizeof(T)) {
        T *p = reinterpret_cast<T *>(base ? base + used : nullptr);
        used += align_up(count * each);
        return p;
    }
};

// Lays the arrays of one call out in `carve`: A's columns, the row maxima,
// the pre-ordering and the factorization's workspace. The BTF's 5 n ints of
// work are the factorization's first five int arrays, which it fills later.
void lay_out(carver &carve, columns &a, bool doubles, order_work &o, lu_work &w) {
    const auto n = static_cast<std::size_t>(a.n), nnz = static_cast<std::size_t>(a.nnz);
    a.values = carve.take<char>(nnz, a.size);
    a.row = carve.take<int>(nnz);
    a.row_max = doubles ? carve.take<double>(n) : nullptr;
    o.rows = carve.take<int>(n);
    o.cols = carve.take<int>(n);
    o.rpos = carve.take<int>(n);
    o.bp = carve.take<int>(n + 1);
    o.perm = carve.take<int>(n);
    w.x = carve.take<char>(n, a.size);
    w.temp = carve.take<char>(1, a.size);
    w.pstack = carve.take<std::size_t>(n);
    w.lend = carve.take<std::size_t>(n);
    w.pinv = carve.take<int32_t>(5 * n);
    w.pattern = w.pinv + n;
    w.stack = w.pinv + 2 * n;
    w.visited = w.pinv + 3 * n;
    w.scattered = w.pinv + 4 * n;
    o.btf = w.pinv;
    w.prefer = carve.take<int32_t>(n);
    w.pruned = carve.take<unsigned char>(n);
}

// The call's arrays in one block, made once at their size: one allocation
// and nothing that grows. Null when memory runs out.
scratch_ptr workspace_alloc(columns &a, bool doubles, order_work &o, lu_work &w) {
    carver sizing{nullptr};
    lay_out(sizing, a, doubles, o, w);
    scratch_ptr block = scratch_alloc(sizing.used);
    if (!block) return block;
    carver carve{static_cast<char *>(block.get())};
    lay_out(carve, a, doubles, o, w);
    return block;
}

// Rows start out not pivotal and unvisited; done once the ordering no
// longer needs the room.
void work_reset(int32_t n, lu_work &w) {
    for (int32_t i = 0; i < n; ++i) w.pinv[i] = w.visited[i] = w.scattered[i] = -1;
}

// Runs the factorization with the inlined doubles or the caller's record.
int factor_with(const columns &a, const vorn_gaussian_info *ginfo, const vorn_lu_options &options,
                vorn_lu *lu, lu_work &w, int *singular_col) {
    if (ginfo != &vorn_double_gaussian_info)
        return factor_columns(record_coefficients{ginfo, lu->vinfo, options.score_slack}, a, lu, w,
                              singular_col);
    return factor_columns(double_coefficients{options.threshold, a.row_max}, a, lu, w, singular_col);
}

// Room in L and U for what the ordering predicts, so that the triangles
// rarely grow while columns are stored. AMD counts the entries below the
// diagonal of the Cholesky factor of each block plus its transpose; L gets
// that count and a fifth more for pivots off the diagonal, U the same plus
// the diagonal and every entry of A outside the blocks (blocks of one step
// add nothing to L). Without AMD's count, each gets the entries of A.
bool reserve_estimate(vorn_lu *lu, const columns &a, const pre_order &order) {
    const double outside = static_cast<double>(a.nnz) - static_cast<double>(order.in_blocks);
    const double l_cap = order.estimated ? 1.2 * order.l_estimate + 1.0 : a.nnz + 1.0;
    const double u_cap = order.estimated ? 1.2 * order.l_estimate + a.n + outside + 1.0 : a.nnz + 1.0;
    if (!(u_cap < 1e12)) return true;
    const std::size_t size = lu->vinfo->sizeof_value;
    return reserve(lu->li, lu->lx, lu->l_cap, 0, static_cast<std::size_t>(l_cap), size) &&
           reserve(lu->ui, lu->ux, lu->u_cap, 0, static_cast<std::size_t>(u_cap), size);
}

// A's columns and the call's workspace; false when memory runs out.
bool read_matrix(const vorn_matrix *m, bool doubles, columns &a, scratch_ptr &start, scratch_ptr &block,
                 order_work &o, lu_work &w) {
    a.n = m->n_cols;
    a.size = m->vinfo->sizeof_value;
    start = scratch_alloc(sizeof(int) * (static_cast<std::size_t>(a.n) + 2));
    if (!start) return false;
    a.start = static_cast<int *>(start.get());
    if (!count_entries(m, a)) return false;
    block = workspace_alloc(a, doubles, o, w);
    if (!block) return false;
    read_entries(m, a);
    return true;
}

// The whole factorization, after the checks.
int factor(const vorn_matrix *m, const vorn_gaussian_info *ginfo, const vorn_lu_options &options,
           vorn_lu **result, int *singular_col) {
    columns a;
    order_work o{};
    lu_work w{};
    scratch_ptr start, block;
    if (!read_matrix(m, ginfo == &vorn_double_gaussian_info, a, start, block, o, w)) return VORN_LU_NO_MEMORY;
    vorn_lu *lu = lu_alloc(a.n, m->vinfo, 0);
    if (!lu) return VORN_LU_NO_MEMORY;
    pre_order order{lu->q, w.prefer, lu->block_start, 0, 0.0, 0, false};
    if (!order_steps(a, options.ordering, o, order) || !reserve_estimate(lu, a, order)) {
        lu_release(lu, 0, 0);
        return VORN_LU_NO_MEMORY;
    }
    lu->n_blocks = order.n_blocks;
    work_reset(a.n, w);
    const int status = factor_with(a, ginfo, options, lu, w, singular_col);
    if (status != VORN_LU_OK) {
        lu_release(lu, lu->lp[lu->n], lu->up[lu->n]);
        return status;
    }
    *result = lu;
    return VORN_LU_OK;
}

// ---------------------------------------------------------------------------
// Solving
// ---------------------------------------------------------------------------

// The caller's augmentation record; each product is destroyed once it has
// been subtracted.
struct record_augmentation {
    const vorn_gaussianaugmentation_info *ga;
    std::size_t size() const { return ga->vinfo_augmentation->sizeof_value; }
    void multiply(const void *a, const void *b, void *out) const { ga->multiply(ga->context, a, b, out); }
    void subtract(const void *a, const void *b, void *out) const { ga->subtract(ga->context, a, b, out); }
    void divide(const void *a, const void *b, void *out) const { ga->divide(ga->context, a, b, out); }
    // y[rows[t]] = y[rows[t]] - yk * f[t] for the entries of a factor
    // column (f's values `fsize` bytes each), through temp.
    void subtract_column(char *y, const int32_t *rows, const char *f, std::size_t fsize, std::size_t count,
                         const void *yk, void *temp) const {
        const std::size_t s = size();
        for (std::size_t t = 0; t < count; ++t) {
            char *yr = y + static_cast<std::size_t>(rows[t]) * s;
            multiply(yk, f + t * fsize, temp);
            subtract(yr, temp, yr);
            value_destroy(ga->vinfo_augmentation, temp);
        }
    }
};

struct double_augmentation {
    static constexpr std::size_t size() { return sizeof(double); }
    static void multiply(const void *a, const void *b, void *out) { double_multiply{}(a, b, out); }
    static void subtract(const void *a, const void *b, void *out) { double_subtract{}(a, b, out); }
    static void divide(const void *a, const void *b, void *out) { double_divide{}(a, b, out); }
    static void subtract_column(char *y, const int32_t *rows, const char *f, std::size_t, std::size_t count,
                                const void *yk, void *) {
        const double v = load_double(yk);
        for (std::size_t t = 0; t < count; ++t) {
            char *yr = y + static_cast<std::size_t>(rows[t]) * sizeof(double);
            store_double(yr, load_double(yr) - v * load_double(f + t * sizeof(double)));
        }
    }
};

// Block by block from the last: y = L \ y, then y = U \ y on the block's
// steps, in pivot order; U's entries above the block then carry the
// block's solution into the earlier blocks. Augmentation values come first
// in each product, coefficient values second.
template <class A>
void solve_in_place(const A &a, const vorn_lu *lu, char *y, char *temp) {
    const std::size_t size = a.size(), csize = lu->vinfo->sizeof_value;
    for (int32_t b = lu->n_blocks - 1; b >= 0; --b) {
        const int32_t k1 = lu->block_start[b], k2 = lu->block_start[b + 1];
        for (int32_t k = k1; k < k2; ++k) {
            const std::size_t begin = lu->lp[k];
            a.subtract_column(y, lu->li + begin, lu->lx + begin * csize, csize, lu->lp[k + 1] - begin,
                              y + static_cast<std::size_t>(k) * size, temp);
        }
        for (int32_t k = k2 - 1; k >= k1; --k) {
            char *yk = y + static_cast<std::size_t>(k) * size;
            const std::size_t diag = lu->up[k + 1] - 1;
            a.divide(yk, lu->ux + diag * csize, yk);
            const std::size_t begin = lu->up[k];
            a.subtract_column(y, lu->ui + begin, lu->ux + begin * csize, csize, diag - begin, yk, temp);
        }
    }
}

// Each right-hand side in turn is moved, row p[k] to position k, into the
// work vector, solved, and moved back, position k to row q[k]. Values move
// as bytes: each leaves the block once and returns once.
template <class A>
void solve_block(const A &a, const vorn_lu *lu, char *block, int cols, std::size_t stride, char *y,
                 char *temp) {
    const std::size_t size = a.size();
    for (int c = 0; c < cols; ++c) {
        char *base = block + static_cast<std::size_t>(c) * size;
        for (int32_t k = 0; k < lu->n; ++k)
            std::memcpy(y + static_cast<std::size_t>(k) * size,
                        base + static_cast<std::size_t>(lu->p[k]) * stride, size);
        solve_in_place(a, lu, y, temp);
        for (int32_t k = 0; k < lu->n; ++k)
            std::memcpy(base + static_cast<std::size_t>(lu->q[k]) * stride,
                        y + static_cast<std::size_t>(k) * size, size);
    }
}

}  // namespace

extern "C" {

VORN_API void vorn_lu_options_default(vorn_lu_options *options) {
    options->ordering = VORN_LU_ORDER_AUTO;
    options->score_slack = 0;
    options->threshold = 0.001;
}

VORN_API int vorn_lu_factor(const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                            const vorn_lu_options *options, vorn_lu **lu, int *singular_col) {
    vorn_lu_options defaults;
    vorn_lu_options_default(&defaults);
    if (!options) options = &defaults;
    VORN_CHECK_AT(module, "m", m);
    VORN_CHECK_AT(module, "ginfo", ginfo);
    VORN_CHECK_AT(module, "lu", lu);
    VORN_CHECK_AT(module, "m->vinfo == ginfo->vinfo", m->vinfo == ginfo->vinfo);
    VORN_CHECK_AT(module, "m->n_rows == m->n_cols", m->n_rows == m->n_cols);
    VORN_CHECK_AT(module,
                  "options->ordering >= VORN_LU_ORDER_COLAMD && options->ordering <= VORN_LU_ORDER_AUTO",
                  options->ordering >= VORN_LU_ORDER_COLAMD && options->ordering <= VORN_LU_ORDER_AUTO);
    VORN_CHECK_AT(module, "options->score_slack >= 0", options->score_slack >= 0);
    VORN_CHECK_AT(module, "options->threshold >= 0.0 && options->threshold <= 1.0",
                  options->threshold >= 0.0 && options->threshold <= 1.0);
    *lu = nullptr;
    if (singular_col) *singular_col = -1;
    return factor(m, ginfo, *options, lu, singular_col);
}

VORN_API int vorn_lu_solve_densematrix(const vorn_lu *lu, void *augmentation, int cols, size_t stride,
                                       const vorn_gaussianaugmentation_info *gainfo) {
    VORN_CHECK_AT(module, "lu", lu);
    VORN_CHECK_AT(module, "gainfo", gainfo);
    VORN_CHECK_AT(module, "lu->vinfo == gainfo->vinfo_matrix", lu->vinfo == gainfo->vinfo_matrix);
    VORN_CHECK_AT(module, "cols >= 0", cols >= 0);
    VORN_CHECK_AT(module, "stride >= cols * gainfo->vinfo_augmentation->sizeof_value",
                  stride >= cols * gainfo->vinfo_augmentation->sizeof_value);
    const std::size_t size = gainfo->vinfo_augmentation->sizeof_value;
    scratch_ptr work = scratch_alloc(align_up(static_cast<std::size_t>(lu->n) * size) + size);
    if (!work) return VORN_LU_NO_MEMORY;
    char *y = static_cast<char *>(work.get()), *temp = y + align_up(static_cast<std::size_t>(lu->n) * size);
    char *block = static_cast<char *>(augmentation);
    if (gainfo == &vorn_double_gaussianaugmentation_info && lu->vinfo == &vorn_double_value_info)
        solve_block(double_augmentation{}, lu, block, cols, stride, y, temp);
    else
        solve_block(record_augmentation{gainfo}, lu, block, cols, stride, y, temp);
    return VORN_LU_OK;
}

VORN_API int vorn_lu_solve_densevector(const vorn_lu *lu, void *augmentation,
                                       const vorn_gaussianaugmentation_info *gainfo) {
    return vorn_lu_solve_densematrix(lu, augmentation, 1, gainfo->vinfo_augmentation->sizeof_value, gainfo);
}

VORN_API size_t vorn_lu_nnz(const vorn_lu *lu) { return lu->lp[lu->n] + lu->up[lu->n]; }

VORN_API void vorn_lu_free(vorn_lu *lu) {
    if (lu) lu_release(lu, lu->lp[lu->n], lu->up[lu->n]);
}

}  // extern "C"
