// Sparse LU factorization P A Q = L U over the caller's value type, and
// solves with dense right-hand sides.
//
// Left-looking: column k of L and U is the solution of a sparse triangular
// system with the first k columns of L, whose pattern is found beforehand by
// a depth-first reach through the graph of L from the column's entries. The
// columns are taken in COLAMD's fill-reducing order (or in natural order);
// the rows are chosen by threshold partial pivoting as the columns come.
#include <amd.h>
#include <colamd.h>

#include <cmath>

#include "vorn_core.hpp"

using namespace vorn::detail;

// L is unit lower triangular without its diagonal, U upper triangular with
// its diagonal last in each column. Row indices are in pivot order. Values
// lie contiguously, sizeof_value bytes each, in the order of the indices.
struct vorn_lu {
    int32_t n;
    const vorn_value_info *vinfo;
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
// so that badly scaled columns still find their pivot.
struct double_coefficients {
    double threshold;
    static constexpr std::size_t size() { return sizeof(double); }
    static void zero(void *v) { store_double(v, 0.0); }
    static void duplicate(const void *src, void *dest) { std::memcpy(dest, src, sizeof(double)); }
    static void destroy(void *) {}
    static void multiply(const void *a, const void *b, void *out) { double_multiply{}(a, b, out); }
    static void subtract(const void *a, const void *b, void *out) { double_subtract{}(a, b, out); }
    static void divide(const void *a, const void *b, void *out) { double_divide{}(a, b, out); }

    // The diagonal candidate when |d| >= threshold * max |x|; otherwise the
    // lowest row of the greatest magnitude. NaNs are never taken.
    int32_t choose(const char *x, const int32_t *rows, int32_t count, int32_t diag) const {
        double best = 0.0, diag_abs = -1.0;
        int32_t best_row = -1;
        for (int32_t t = 0; t < count; ++t) {
            int32_t i = rows[t];
            double a = std::fabs(load_double(x + static_cast<std::size_t>(i) * sizeof(double)));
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
    for (void *a : {static_cast<void *>(lu->p), static_cast<void *>(lu->q), static_cast<void *>(lu->lp),
                    static_cast<void *>(lu->up), static_cast<void *>(lu->li), static_cast<void *>(lu->ui),
                    static_cast<void *>(lu->lx), static_cast<void *>(lu->ux)})
        std::free(a);
    std::free(lu);
}

// A factor with room for `cap` entries in each of L and U; null when memory
// runs out.
vorn_lu *lu_alloc(int32_t n, const vorn_value_info *vinfo, std::size_t cap) {
    auto *lu = static_cast<vorn_lu *>(std::calloc(1, sizeof(vorn_lu)));
    if (!lu) return nullptr;
    const auto count = static_cast<std::size_t>(n);
    lu->n = n;
    lu->vinfo = vinfo;
    lu->l_cap = lu->u_cap = cap;
    lu->p = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * (count + 1)));
    lu->q = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * (count + 1)));
    lu->lp = static_cast<std::size_t *>(std::calloc(count + 1, sizeof(std::size_t)));
    lu->up = static_cast<std::size_t *>(std::calloc(count + 1, sizeof(std::size_t)));
    lu->li = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * cap));
    lu->ui = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * cap));
    lu->lx = static_cast<char *>(std::malloc(vinfo->sizeof_value * cap + 1));
    lu->ux = static_cast<char *>(std::malloc(vinfo->sizeof_value * cap + 1));
    if (!lu->p || !lu->q || !lu->lp || !lu->up || !lu->li || !lu->ui || !lu->lx || !lu->ux) {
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

// ---------------------------------------------------------------------------
// Column pre-ordering
// ---------------------------------------------------------------------------

// m's pattern (stored zeros included) in compressed columns, for the
// orderings; `extra` more ints of room after the row indices.
int *pattern_columns(const vorn_matrix *m, std::size_t extra, int *starts, scratch_ptr &storage) {
    std::size_t nnz = 0;
    for (int32_t j = 0; j < m->n_cols; ++j)
        for (const vorn_element *e = m->cols[j]; e; e = e->col_next) ++nnz;
    if (nnz > INT32_MAX) return nullptr;
    storage = scratch_alloc(sizeof(int) * (nnz + extra));
    if (!storage) return nullptr;
    int *rows = static_cast<int *>(storage.get());
    int pos = 0;
    starts[0] = 0;
    for (int32_t j = 0; j < m->n_cols; ++j) {
        for (const vorn_element *e = m->cols[j]; e; e = e->col_next) rows[pos++] = static_cast<int>(e->row);
        starts[j + 1] = pos;
    }
    return rows;
}

// COLAMD orders the columns for sparse factors of A whatever the row order.
bool order_colamd(const vorn_matrix *m, int32_t *q) {
    std::size_t nnz = 0;
    for (int32_t j = 0; j < m->n_cols; ++j)
        for (const vorn_element *e = m->cols[j]; e; e = e->col_next) ++nnz;
    if (nnz > INT32_MAX) return false;
    std::size_t alen = colamd_recommended(static_cast<int>(nnz), m->n_rows, m->n_cols);
    if (alen == 0 || alen > INT32_MAX) return false;
    scratch_ptr storage;
    int *a = pattern_columns(m, alen - nnz, q, storage);
    if (!a) return false;
    int stats[COLAMD_STATS];
    return colamd(m->n_rows, m->n_cols, static_cast<int>(alen), a, q, nullptr, stats) != 0;
}

// AMD orders A + A^T symmetrically, which suits the diagonal preference of
// the pivot rule on matrices of (nearly) symmetric pattern.
bool order_amd(const vorn_matrix *m, int32_t *q) {
    const int32_t n = m->n_cols;
    scratch_ptr starts_storage = scratch_alloc(sizeof(int) * (static_cast<std::size_t>(n) + 1));
    if (!starts_storage) return false;
    int *starts = static_cast<int *>(starts_storage.get());
    scratch_ptr storage;
    int *rows = pattern_columns(m, 0, starts, storage);
    if (!rows) return false;
    int status = amd_order(n, starts, rows, q, nullptr, nullptr);
    return status == AMD_OK || status == AMD_OK_BUT_JUMBLED;
}

// q[k] = k, or the order of the chosen method. False when the ordering's
// workspace cannot be had.
bool order_columns(const vorn_matrix *m, int ordering, int32_t *q) {
    if (ordering == VORN_LU_ORDER_NATURAL || m->n_cols == 0) {
        for (int32_t k = 0; k < m->n_cols; ++k) q[k] = k;
        return true;
    }
    return ordering == VORN_LU_ORDER_AMD ? order_amd(m, q) : order_colamd(m, q);
}

// ---------------------------------------------------------------------------
// Factorization
// ---------------------------------------------------------------------------

// Per-call workspace, indexed by rows of A. `visited` and `scattered` hold
// the step that last touched a row, so they need no clearing between steps.
struct lu_work {
    char *x;              // the column being computed, one value per row
    char *temp;           // one product at a time
    int32_t *pinv;        // step at which a row became pivotal, or -1
    int32_t *pattern;     // rows of the column, in topological order from `top`
    int32_t *stack;       // depth-first search
    std::size_t *pstack;  // resume position in each stacked row's L column
    int32_t *visited, *scattered;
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
        const std::size_t end = col < 0 ? 0 : lu->lp[col + 1];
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

// The pattern of L \ A(:, col): returns its start in w.pattern (it ends at n).
int32_t reach(const vorn_lu *lu, lu_work &w, const vorn_element *column, int32_t k) {
    int32_t top = lu->n;
    for (const vorn_element *e = column; e; e = e->col_next) {
        const auto i = static_cast<int32_t>(e->row);
        if (w.visited[i] != k) top = reach_from(lu, w, i, top, k);
    }
    return top;
}

// x = A(:, col) on the pattern: duplicates of A's values, zero elsewhere.
template <class C>
void scatter(const C &c, lu_work &w, const vorn_element *column, int32_t top, int32_t n, int32_t k) {
    for (const vorn_element *e = column; e; e = e->col_next) {
        c.duplicate(element_value(e), w.x + e->row * c.size());
        w.scattered[e->row] = k;
    }
    for (int32_t t = top; t < n; ++t)
        if (w.scattered[w.pattern[t]] != k) c.zero(w.x + static_cast<std::size_t>(w.pattern[t]) * c.size());
}

// The sparse triangular solve: in topological order, each pivotal row's
// final value is subtracted, times its L column, from the rows it reaches.
// Each product is destroyed once it has been subtracted.
template <class C>
void eliminate(const C &c, const vorn_lu *lu, lu_work &w, int32_t top, int32_t n) {
    const std::size_t size = c.size();
    for (int32_t t = top; t < n; ++t) {
        const int32_t j = w.pattern[t], col = w.pinv[j];
        if (col < 0) continue;
        const char *xj = w.x + static_cast<std::size_t>(j) * size;
        for (std::size_t s = lu->lp[col]; s < lu->lp[col + 1]; ++s) {
            char *xr = w.x + static_cast<std::size_t>(lu->li[s]) * size;
            c.multiply(lu->lx + s * size, xj, w.temp);
            c.subtract(xr, w.temp, xr);
            c.destroy(w.temp);
        }
    }
}

// Moves the column into the factor: the entries of pivotal rows and then
// the pivot into U, the others divided by the pivot into L.
template <class C>
void store_column(const C &c, vorn_lu *lu, lu_work &w, int32_t top, int32_t pivot_row, int32_t k) {
    const std::size_t size = c.size();
    const int32_t n = lu->n;
    std::size_t nu = lu->up[k], nl = lu->lp[k];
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
    w.pinv[pivot_row] = k;
    lu->p[k] = pivot_row;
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

// One column of the factorization, with every value of x destroyed or
// moved into the factor before it returns.
template <class C>
step_result factor_column(const C &c, const vorn_matrix *m, vorn_lu *lu, lu_work &w, int32_t k) {
    const int32_t n = lu->n, col = lu->q[k];
    const vorn_element *column = m->cols[col];
    const int32_t top = reach(lu, w, column, k);
    const auto count = static_cast<std::size_t>(n - top);
    if (!reserve(lu->ui, lu->ux, lu->u_cap, lu->up[k], count + 1, c.size()) ||
        !reserve(lu->li, lu->lx, lu->l_cap, lu->lp[k], count, c.size()))
        return step_result::no_memory;
    scatter(c, w, column, top, n, k);
    eliminate(c, lu, w, top, n);
    const int32_t n_candidates = candidates(w, top, n);
    const int32_t diag = w.pinv[col] < 0 ? col : -1;
    const int32_t pivot_row = c.choose(w.x, w.stack, n_candidates, diag);
    if (pivot_row < 0) {
        for (int32_t t = top; t < n; ++t) c.destroy(w.x + static_cast<std::size_t>(w.pattern[t]) * c.size());
        return step_result::singular;
    }
    store_column(c, lu, w, top, pivot_row, k);
    return step_result::ok;
}

// Runs every column; on failure reports the column of A (singular) and
// leaves the factor holding only what the completed columns stored.
template <class C>
int factor_columns(const C &c, const vorn_matrix *m, vorn_lu *lu, lu_work &w, int *singular_col) {
    for (int32_t k = 0; k < lu->n; ++k) {
        step_result r = factor_column(c, m, lu, w, k);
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

// The workspace of one factorization, in one block; null when memory runs
// out.
scratch_ptr work_alloc(int32_t n, std::size_t size, lu_work &w) {
    const auto count = static_cast<std::size_t>(n);
    const std::size_t ints = 5 * count * sizeof(int32_t), positions = count * sizeof(std::size_t);
    const std::size_t values = align_up(count * size) + align_up(size);
    scratch_ptr block = scratch_alloc(align_up(values) + align_up(positions) + ints);
    if (!block) return block;
    char *base = static_cast<char *>(block.get());
    w.x = base;
    w.temp = base + align_up(count * size);
    w.pstack = reinterpret_cast<std::size_t *>(base + align_up(values));
    auto *ints_base = reinterpret_cast<int32_t *>(base + align_up(values) + align_up(positions));
    w.pinv = ints_base;
    w.pattern = ints_base + count;
    w.stack = ints_base + 2 * count;
    w.visited = ints_base + 3 * count;
    w.scattered = ints_base + 4 * count;
    for (std::size_t i = 0; i < count; ++i) w.pinv[i] = w.visited[i] = w.scattered[i] = -1;
    return block;
}

std::size_t stored_count(const vorn_matrix *m) {
    std::size_t nnz = 0;
    for (int32_t j = 0; j < m->n_cols; ++j)
        for (const vorn_element *e = m->cols[j]; e; e = e->col_next) ++nnz;
    return nnz;
}

// The whole factorization, after the checks.
int factor(const vorn_matrix *m, const vorn_gaussian_info *ginfo, const vorn_lu_options &options,
           vorn_lu **result, int *singular_col) {
    const std::size_t size = m->vinfo->sizeof_value;
    vorn_lu *lu = lu_alloc(m->n_rows, m->vinfo, stored_count(m) + static_cast<std::size_t>(m->n_rows) + 1);
    if (!lu) return VORN_LU_NO_MEMORY;
    lu_work w;
    scratch_ptr work = work_alloc(m->n_rows, size, w);
    if (!work || !order_columns(m, options.ordering, lu->q)) {
        lu_release(lu, 0, 0);
        return VORN_LU_NO_MEMORY;
    }
    int status;
    if (ginfo == &vorn_double_gaussian_info)
        status = factor_columns(double_coefficients{options.threshold}, m, lu, w, singular_col);
    else
        status =
            factor_columns(record_coefficients{ginfo, m->vinfo, options.score_slack}, m, lu, w, singular_col);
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
    void destroy(void *v) const { value_destroy(ga->vinfo_augmentation, v); }
};

struct double_augmentation {
    static constexpr std::size_t size() { return sizeof(double); }
    static void multiply(const void *a, const void *b, void *out) { double_multiply{}(a, b, out); }
    static void subtract(const void *a, const void *b, void *out) { double_subtract{}(a, b, out); }
    static void divide(const void *a, const void *b, void *out) { double_divide{}(a, b, out); }
    static void destroy(void *) {}
};

// y = L \ y, then y = U \ y, in pivot order. Augmentation values come
// first in each product, coefficient values second.
template <class A>
void solve_in_place(const A &a, const vorn_lu *lu, char *y, char *temp) {
    const std::size_t size = a.size(), csize = lu->vinfo->sizeof_value;
    for (int32_t k = 0; k < lu->n; ++k) {
        const char *yk = y + static_cast<std::size_t>(k) * size;
        for (std::size_t t = lu->lp[k]; t < lu->lp[k + 1]; ++t) {
            char *yr = y + static_cast<std::size_t>(lu->li[t]) * size;
            a.multiply(yk, lu->lx + t * csize, temp);
            a.subtract(yr, temp, yr);
            a.destroy(temp);
        }
    }
    for (int32_t k = lu->n - 1; k >= 0; --k) {
        char *yk = y + static_cast<std::size_t>(k) * size;
        const std::size_t diag = lu->up[k + 1] - 1;
        a.divide(yk, lu->ux + diag * csize, yk);
        for (std::size_t t = lu->up[k]; t < diag; ++t) {
            char *yr = y + static_cast<std::size_t>(lu->ui[t]) * size;
            a.multiply(yk, lu->ux + t * csize, temp);
            a.subtract(yr, temp, yr);
            a.destroy(temp);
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
    options->ordering = VORN_LU_ORDER_COLAMD;
    options->score_slack = 0;
    options->threshold = 0.1;
}

VORN_API int vorn_lu_factor(const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                            const vorn_lu_options *options, vorn_lu **lu, int *singular_col) {
    vorn_lu_options defaults;
    vorn_lu_options_default(&defaults);
    if (!options) options = &defaults;
    VORN_CHECK(m);
    VORN_CHECK(ginfo);
    VORN_CHECK(lu);
    VORN_CHECK(m->vinfo == ginfo->vinfo);
    VORN_CHECK(m->n_rows == m->n_cols);
    VORN_CHECK(options->ordering >= VORN_LU_ORDER_COLAMD && options->ordering <= VORN_LU_ORDER_AMD);
    VORN_CHECK(options->score_slack >= 0);
    VORN_CHECK(options->threshold >= 0.0 && options->threshold <= 1.0);
    *lu = nullptr;
    if (singular_col) *singular_col = -1;
    return factor(m, ginfo, *options, lu, singular_col);
}

VORN_API int vorn_lu_solve_densematrix(const vorn_lu *lu, void *augmentation, int cols, size_t stride,
                                       const vorn_gaussianaugmentation_info *gainfo) {
    VORN_CHECK(lu);
    VORN_CHECK(gainfo);
    VORN_CHECK(lu->vinfo == gainfo->vinfo_matrix);
    VORN_CHECK(cols >= 0);
    VORN_CHECK(stride >= cols * gainfo->vinfo_augmentation->sizeof_value);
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
