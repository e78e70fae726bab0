// Sparse LU factorization P A Q = L U over the caller's value type, and
// solves with dense right-hand sides: the entry points and the order of the
// stages, which live in lu/.
//
// The matrix is first permuted to block upper triangular form (BTF), so
// that only its diagonal blocks are factored; entries above them stay as
// they are and join the back substitution. Each block's columns are taken
// in a fill-reducing order (AMD on the block plus its transpose, or COLAMD).
// Left-looking: column k of L and U is the solution of a sparse triangular
// system with the first k columns of L, whose pattern is found beforehand by
// a depth-first reach through the graph of L from the column's entries, the
// graph pruned as columns complete. The rows are chosen by the pivot rule
// of the options as the columns come.
#include "lu/lu_internal.hpp"

using namespace vorn::detail;
using namespace vorn::detail::lu;

namespace {
constexpr auto &module = modules::lu;

// The rule AUTO stands for: the relative magnitude threshold for a record
// that ranks values by the library's double score (the library's record or
// a copy of it), the record's own score otherwise.
vorn_lu_options resolve_rule(const vorn_lu_options &options, const vorn_gaussian_info *ginfo) {
    vorn_lu_options resolved = options;
    if (resolved.pivot_rule != VORN_LU_PIVOT_AUTO) return resolved;
    if (ginfo->pivot_score && ginfo->pivot_score == vorn_double_gaussian_info.pivot_score &&
        ginfo->vinfo->sizeof_value == sizeof(double)) {
        resolved.pivot_rule = VORN_LU_PIVOT_THRESHOLD;
        resolved.magnitude = vorn_double_magnitude;
        resolved.magnitude_context = nullptr;
    } else {
        resolved.pivot_rule = VORN_LU_PIVOT_SCORE;
    }
    return resolved;
}

// The whole factorization, after the checks.
int factor(const vorn_matrix *m, const vorn_gaussian_info *ginfo, const vorn_lu_options &options,
           vorn_lu **result, int *singular_col) {
    columns a;
    order_work o{};
    lu_work w{};
    scratch_ptr start, block;
    const row_measure measure{options.pivot_rule == VORN_LU_PIVOT_THRESHOLD ? options.magnitude : nullptr,
                              options.magnitude_context};
    if (!read_matrix(m, measure, a, start, block, o, w)) return VORN_LU_NO_MEMORY;
    vorn_lu *lu = lu_alloc(a.n, m->vinfo, 0);
    if (!lu) return VORN_LU_NO_MEMORY;
    pre_order order{lu->q, w.prefer, lu->block_start, 0, 0.0, 0, false};
    if (!order_steps(a, options.ordering, o, order) || !reserve_estimate(lu, a, order)) {
        lu_release(lu, 0, 0);
        return VORN_LU_NO_MEMORY;
    }
    lu->n_blocks = order.n_blocks;
    work_reset(a.n, w);
    const int status = factor_columns(a, ginfo, options, lu, w, singular_col);
    if (status != VORN_LU_OK) {
        lu_release(lu, lu->lp[lu->n], lu->up[lu->n]);
        return status;
    }
    *result = lu;
    return VORN_LU_OK;
}

}  // namespace

extern "C" {

VORN_API void vorn_lu_options_default(vorn_lu_options *options) {
    options->ordering = VORN_LU_ORDER_AUTO;
    options->score_slack = 0;
    options->threshold = 0.001;
    options->pivot_rule = VORN_LU_PIVOT_AUTO;
    options->magnitude = nullptr;
    options->magnitude_context = nullptr;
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
    VORN_CHECK_AT(
        module, "options->pivot_rule >= VORN_LU_PIVOT_AUTO && options->pivot_rule <= VORN_LU_PIVOT_THRESHOLD",
        options->pivot_rule >= VORN_LU_PIVOT_AUTO && options->pivot_rule <= VORN_LU_PIVOT_THRESHOLD);
    VORN_CHECK_AT(module, "options->pivot_rule != VORN_LU_PIVOT_THRESHOLD || options->magnitude",
                  options->pivot_rule != VORN_LU_PIVOT_THRESHOLD || options->magnitude);
    *lu = nullptr;
    if (singular_col) *singular_col = -1;
    return factor(m, ginfo, resolve_rule(*options, ginfo), lu, singular_col);
}

VORN_API int vorn_lu_solve_densematrix(const vorn_lu *lu, void *augmentation, int cols, size_t stride,
                                       const vorn_gaussianaugmentation_info *gainfo) {
    VORN_CHECK_AT(module, "lu", lu);
    VORN_CHECK_AT(module, "gainfo", gainfo);
    VORN_CHECK_AT(module, "lu->vinfo == gainfo->vinfo_matrix", lu->vinfo == gainfo->vinfo_matrix);
    VORN_CHECK_AT(module, "cols >= 0", cols >= 0);
    VORN_CHECK_AT(module, "stride >= cols * gainfo->vinfo_augmentation->sizeof_value",
                  stride >= cols * gainfo->vinfo_augmentation->sizeof_value);
    if (!solve_dense(lu, static_cast<char *>(augmentation), cols, stride, gainfo)) return VORN_LU_NO_MEMORY;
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
