// Analyze once: the pre-ordering of a pattern kept apart from any values,
// and the factorizations that start from it.
#include <cfloat>

#include "refactor.hpp"

namespace vorn::detail::lu {

namespace {

// The arrays of one block laid out after its header: `take` hands out
// consecutive pieces, each aligned for any value; without a base it only
// adds up the room.
struct layout {
    // Null in the sizing pass, which only moves used; the block's start in the carving pass.
    char *base;
    std::size_t used;
    template <class T>
    T *take(std::size_t count, std::size_t each = sizeof(T)) {
        T *p = reinterpret_cast<T *>(base ? base + used : nullptr);
        // Rounding every piece up keeps used aligned for the next one, whatever its type. Both
        // passes round alike, so the sizing total is exactly what the carving takes.
        used += align_up(count * each);
        return p;
    }
};

// Runs once to size and once to carve. n and nnz must be set in `an` before either pass, as the
// lengths come from them.
void lay_out_analysis(layout &l, vorn_lu_analysis &an) {
    const auto n = static_cast<std::size_t>(an.n);
    an.start = l.take<int>(n + 1);
    an.row = l.take<int>(static_cast<std::size_t>(an.nnz));
    an.q = l.take<int32_t>(n);
    an.prefer = l.take<int32_t>(n);
    // One more than the most blocks there can be, n of a single step each, for the closing bound.
    an.block_start = l.take<int32_t>(n + 1);
}

void lay_out_refill(layout &l, lu_refill &r, std::size_t n, std::size_t nnz, std::size_t size) {
    r.a.start = l.take<int>(n + 1);
    r.a.row = l.take<int>(nnz);
    r.a.values = l.take<char>(nnz, size);
    r.next = l.take<int>(n);
    r.step_of = l.take<int32_t>(n);
    r.entry_step = l.take<int32_t>(nnz);
    r.mark = l.take<int32_t>(n);
    r.cand = l.take<int32_t>(n);
    r.row_max = l.take<double>(n);
    r.row_scale = l.take<double>(n);
    r.x = l.take<char>(n, size);
    r.temp = l.take<char>(1, size);
}

// Whether the matrix read into `a` has the pattern analyzed.
bool same_pattern(const columns &a, const vorn_lu_analysis &an) {
    const auto n = static_cast<std::size_t>(an.n);
    // nnz is compared first because it bounds the last memcmp. The row indices must agree in order
    // too, not just as sets.
    return a.nnz == an.nnz && std::memcmp(a.start, an.start, sizeof(int) * (n + 1)) == 0 &&
           std::memcmp(a.row, an.row, sizeof(int) * static_cast<std::size_t>(an.nnz)) == 0;
}

}  // namespace

int analyze(const vorn_matrix *m, int ordering, vorn_lu_analysis **result) {
    vorn_lu_options plain;
    vorn_lu_options_init(&plain, sizeof plain);
    plain.pivot_rule = VORN_LU_PIVOT_SCORE;  // no row maxima to measure
    factor_input in;
    if (!read_matrix(m, plain, in)) return VORN_LU_NO_MEMORY;
    vorn_lu_analysis shape{};
    shape.n = in.a.n;
    shape.nnz = in.a.nnz;
    // Starts behind the rounded header, which shares the block with its arrays. One malloc serves
    // them all, so one free releases them.
    layout sizing{nullptr, align_up(sizeof(vorn_lu_analysis))};
    lay_out_analysis(sizing, shape);
    auto *an = static_cast<vorn_lu_analysis *>(std::malloc(sizing.used));
    if (!an) return VORN_LU_NO_MEMORY;
    *an = shape;
    layout carve{reinterpret_cast<char *>(an), align_up(sizeof(vorn_lu_analysis))};
    lay_out_analysis(carve, *an);
    // The ordering writes straight into the analysis's arrays through these pointers. Its counts
    // and estimates stay in `order` and are copied over below, once it has succeeded.
    pre_order order{an->q, an->prefer, an->block_start, 0, 0.0, 0, false};
    if (!order_steps(in.a, ordering, in.o, order)) {
        std::free(an);
        return VORN_LU_NO_MEMORY;
    }
    std::memcpy(an->start, in.a.start, sizeof(int) * (static_cast<std::size_t>(an->n) + 1));
    std::memcpy(an->row, in.a.row, sizeof(int) * static_cast<std::size_t>(an->nnz));
    an->n_blocks = order.n_blocks;
    an->l_estimate = order.l_estimate;
    an->in_blocks = order.in_blocks;
    an->estimated = order.estimated;
    *result = an;
    return VORN_LU_OK;
}

// Needs a finished factorization, since it reads the pivot rows in lu->p. The pattern is copied,
// so the refill does not depend on the analysis staying alive; the matrix values are not filled in
// here.
bool refill_alloc(vorn_lu *lu, const vorn_lu_analysis &an) {
    const auto n = static_cast<std::size_t>(an.n), nnz = static_cast<std::size_t>(an.nnz);
    const std::size_t size = lu->vinfo->sizeof_value;
    lu_refill shape{};
    layout sizing{nullptr, align_up(sizeof(lu_refill))};
    lay_out_refill(sizing, shape, n, nnz, size);
    auto *r = static_cast<lu_refill *>(std::malloc(sizing.used));
    if (!r) return false;
    *r = lu_refill{};
    layout carve{reinterpret_cast<char *>(r), align_up(sizeof(lu_refill))};
    lay_out_refill(carve, *r, n, nnz, size);
    r->a.n = r->a.n_rows = an.n;
    r->a.nnz = an.nnz;
    r->a.size = size;
    std::memcpy(r->a.start, an.start, sizeof(int) * (n + 1));
    std::memcpy(r->a.row, an.row, sizeof(int) * nnz);
    // The inverse of p: with p = {2, 0, 1}, step_of becomes {1, 2, 0}. entry_step below then gives
    // the step of each entry's row without going through the row.
    for (int32_t k = 0; k < an.n; ++k) r->step_of[lu->p[k]] = k;
    for (int32_t k = 0; k < an.n; ++k) r->mark[k] = -1;
    std::memset(r->x, 0, n * size);
    r->x_clear = true;
    for (std::size_t t = 0; t < nnz; ++t) r->entry_step[t] = r->step_of[an.row[t]];
    lu->refill = r;
    return true;
}

int factor_analyzed(const vorn_matrix *m, const vorn_lu_analysis &an, const vorn_gaussian_info *ginfo,
                    const vorn_lu_options &options, vorn_lu **result, int *singular_col) {
    factor_input in;
    if (!read_matrix(m, options, in)) return VORN_LU_NO_MEMORY;
    // The stored ordering indexes this exact pattern, so a different one is turned away before
    // anything is allocated for the factor.
    if (!same_pattern(in.a, an)) return VORN_LU_PATTERN_CHANGED;
    vorn_lu *lu = lu_alloc(an.n, an.n, m->vinfo, 0);
    if (!lu) return VORN_LU_NO_MEMORY;
    const auto n = static_cast<std::size_t>(an.n);
    // The factor gets its own copies, so the analysis stays unchanged and can start further
    // factorizations.
    std::memcpy(lu->q, an.q, sizeof(int32_t) * n);
    std::memcpy(in.w.prefer, an.prefer, sizeof(int32_t) * n);
    std::memcpy(lu->block_start, an.block_start,
                sizeof(int32_t) * (static_cast<std::size_t>(an.n_blocks) + 1));
    lu->n_blocks = an.n_blocks;
    const pre_order order{lu->q,         in.w.prefer,  lu->block_start, an.n_blocks,
                          an.l_estimate, an.in_blocks, an.estimated};
    if (!reserve_estimate(lu, in.a, order)) {
        // No values are in L or U yet, hence the zero counts; after factor_columns the counts come
        // from lp and up.
        lu_release(lu, 0, 0);
        return VORN_LU_NO_MEMORY;
    }
    work_reset(an.n, in.w);
    int status = factor_columns(in.a, ginfo, options, lu, in.w, singular_col);
    // The refill data is part of a successful result: if it cannot be allocated, the finished
    // factor is released as well and *result is left untouched.
    if (status == VORN_LU_OK && !refill_alloc(lu, an)) status = VORN_LU_NO_MEMORY;
    if (status != VORN_LU_OK) {
        lu_release(lu, lu->lp[lu->n], lu->up[lu->n]);
        return status;
    }
    *result = lu;
    return VORN_LU_OK;
}

}  // namespace vorn::detail::lu
