// Analyze once, refactor many times: the entry points of the LU's life
// cycle, whose stages live in lu/analysis.cpp and lu/refactor.cpp.
#include "lu/refactor.hpp"

using namespace vorn::detail;
using namespace vorn::detail::lu;

namespace {
constexpr auto &module = modules::lu;

// The options or the defaults, checked as vorn_lu_factor checks them, with
// the one the life cycle adds for the analysis and the factorization.
vorn_lu_options checked_options(const vorn_lu_options *options, bool square_only) {
    vorn_lu_options given;
    read_options(options, given);
    options = &given;
    (void)check_options(ends, options);
    if (square_only) VORN_CHECK_AT(module, 18, "options->rank_revealing == 0", options->rank_revealing == 0);
    return *options;
}

}  // namespace

extern "C" {

VORN_API int vorn_lu_analyze(const vorn_matrix *m, const vorn_lu_options *options,
                             vorn_lu_analysis **analysis) {
    VORN_CHECK_AT(module, 28, "m", m);
    VORN_CHECK_AT(module, 29, "analysis", analysis);
    VORN_CHECK_AT(module, 30, "m->n_rows == m->n_cols", m->n_rows == m->n_cols);
    const vorn_lu_options o = checked_options(options, true);
    *analysis = nullptr;
    return analyze(m, o.ordering, analysis);
}

VORN_API void vorn_lu_analysis_free(vorn_lu_analysis *analysis) { std::free(analysis); }

VORN_API int vorn_lu_factor_analyzed(const vorn_matrix *m, const vorn_lu_analysis *analysis,
                                     const vorn_gaussian_info *ginfo, const vorn_lu_options *options,
                                     vorn_lu **lu, int *singular_col) {
    VORN_CHECK_AT(module, 41, "m", m);
    VORN_CHECK_AT(module, 42, "analysis", analysis);
    VORN_CHECK_AT(module, 43, "ginfo", ginfo);
    VORN_CHECK_AT(module, 44, "lu", lu);
    VORN_CHECK_AT(module, 45, "m->vinfo == ginfo->vinfo", m->vinfo == ginfo->vinfo);
    VORN_CHECK_AT(module, 46, "m->n_rows == analysis->n", m->n_rows == analysis->n);
    VORN_CHECK_AT(module, 47, "m->n_cols == analysis->n", m->n_cols == analysis->n);
    const vorn_lu_options o = checked_options(options, true);
    *lu = nullptr;
    if (singular_col) *singular_col = -1;
    return factor_analyzed(m, *analysis, ginfo, resolve_rule(o, ginfo), lu, singular_col);
}

VORN_API int vorn_lu_refactor(const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                              const vorn_lu_options *options, vorn_lu *lu, int *singular_col) {
    VORN_CHECK_AT(module, 56, "m", m);
    VORN_CHECK_AT(module, 57, "ginfo", ginfo);
    VORN_CHECK_AT(module, 58, "lu", lu);
    VORN_CHECK_AT(module, 59, "m->vinfo == ginfo->vinfo", m->vinfo == ginfo->vinfo);
    VORN_CHECK_AT(module, 60, "lu->vinfo == ginfo->vinfo", lu->vinfo == ginfo->vinfo);
    VORN_CHECK_AT(module, 61, "lu->analyzed", lu->refill != nullptr);
    VORN_CHECK_AT(module, 62, "m->n_rows == lu->n_rows", m->n_rows == lu->n);
    VORN_CHECK_AT(module, 63, "m->n_cols == lu->n_cols", m->n_cols == lu->n_cols);
    const vorn_lu_options o = checked_options(options, false);
    if (singular_col) *singular_col = -1;
    return refactor(m, ginfo, resolve_rule(o, ginfo), lu, singular_col);
}

}  // extern "C"
