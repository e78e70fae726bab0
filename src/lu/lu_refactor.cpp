// Analyze once, refactor many times: the entry points of the LU's life
// cycle, whose stages live in lu/analysis.cpp and lu/refactor.cpp.
#include "lu/refactor.hpp"

using namespace vorn::detail;
using namespace vorn::detail::lu;

namespace {
constexpr auto &module = modules::lu;

// The checks of the life cycle's calls, for the calls and their
// validators: each call's own, then the options (read, the defaults for
// null) as vorn_lu_factor checks them, with the one the analysis and the
// factorization add.
bool check_life_options(const checks &c, const vorn_lu_options *options, bool square_only) {
    // A null options is fine here: the local record then holds the defaults, and the checks see a
    // complete record either way.
    vorn_lu_options given;
    read_options(options, given);
    if (!check_options(c, &given)) return false;
    // Asked for by check_analyze and check_factor_analyzed; check_refactor passes false, so
    // rank-revealing options get through there.
    if (square_only) VORN_CHECK_IN(c, module, 18, "options->rank_revealing == 0", given.rank_revealing == 0);
    return true;
}

bool check_analyze(const checks &c, const vorn_matrix *m, const vorn_lu_options *options,
                   vorn_lu_analysis *const *analysis) {
    // The pointers come first because the shape check reads through m. For `analysis` only the
    // address is tested, not what it points at.
    VORN_CHECK_IN(c, module, 28, "m", m);
    VORN_CHECK_IN(c, module, 29, "analysis", analysis);
    VORN_CHECK_IN(c, module, 30, "m->n_rows == m->n_cols", m->n_rows == m->n_cols);
    return check_life_options(c, options, true);
}

bool check_factor_analyzed(const checks &c, const vorn_matrix *m, const vorn_lu_analysis *analysis,
                           const vorn_gaussian_info *ginfo, const vorn_lu_options *options,
                           vorn_lu *const *lu) {
    VORN_CHECK_IN(c, module, 41, "m", m);
    VORN_CHECK_IN(c, module, 42, "analysis", analysis);
    VORN_CHECK_IN(c, module, 43, "ginfo", ginfo);
    VORN_CHECK_IN(c, module, 44, "lu", lu);
    VORN_CHECK_IN(c, module, 45, "m->vinfo == ginfo->vinfo", m->vinfo == ginfo->vinfo);
    // Both dimensions are held to the analysis's one n, which also forces m to be square: with n =
    // 4, a 4 x 5 matrix passes here and fails the next check. Only sizes are compared, not
    // patterns.
    VORN_CHECK_IN(c, module, 46, "m->n_rows == analysis->n", m->n_rows == analysis->n);
    VORN_CHECK_IN(c, module, 47, "m->n_cols == analysis->n", m->n_cols == analysis->n);
    return check_life_options(c, options, true);
}

bool check_refactor(const checks &c, const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                    const vorn_lu_options *options, const vorn_lu *lu) {
    VORN_CHECK_IN(c, module, 56, "m", m);
    VORN_CHECK_IN(c, module, 57, "ginfo", ginfo);
    VORN_CHECK_IN(c, module, 58, "lu", lu);
    // This check and the next tie matrix, factor and arithmetic to one value type. They compare
    // addresses, so two separate records with equal contents fail.
    VORN_CHECK_IN(c, module, 59, "m->vinfo == ginfo->vinfo", m->vinfo == ginfo->vinfo);
    VORN_CHECK_IN(c, module, 60, "lu->vinfo == ginfo->vinfo", lu->vinfo == ginfo->vinfo);
    VORN_CHECK_IN(c, module, 61, "lu->analyzed", lu->refill != nullptr);
    // Rows and columns are compared separately, with no demand that they be equal, since a
    // factor's n and n_cols may differ.
    VORN_CHECK_IN(c, module, 62, "m->n_rows == lu->n_rows", m->n_rows == lu->n);
    VORN_CHECK_IN(c, module, 63, "m->n_cols == lu->n_cols", m->n_cols == lu->n_cols);
    return check_life_options(c, options, false);
}

// The options as the call reads them.
vorn_lu_options given_options(const vorn_lu_options *options) {
    vorn_lu_options given;
    read_options(options, given);
    return given;
}

}  // namespace

extern "C" {

VORN_API int vorn_lu_analyze(const vorn_matrix *m, const vorn_lu_options *options,
                             vorn_lu_analysis **analysis) {
    (void)check_analyze(ends, m, options, analysis);
    const vorn_lu_options o = given_options(options);
    *analysis = nullptr;
    // Only the ordering is taken from the options: there is no ginfo to resolve a pivot rule with,
    // and the executor is not passed on.
    return analyze(m, o.ordering, analysis);
}

// A single free releases everything, so an analysis must stay one malloc block that owns no
// further memory. Null is accepted.
VORN_API void vorn_lu_analysis_free(vorn_lu_analysis *analysis) { std::free(analysis); }

VORN_API int vorn_lu_factor_analyzed(const vorn_matrix *m, const vorn_lu_analysis *analysis,
                                     const vorn_gaussian_info *ginfo, const vorn_lu_options *options,
                                     vorn_lu **lu, int *singular_col) {
    (void)check_factor_analyzed(ends, m, analysis, ginfo, options, lu);
    vorn_lu_options o = resolve_rule(given_options(options), ginfo);
    *lu = nullptr;
    // Column 0 is a real column, so -1 stands for none. The pointer is optional, which is why no
    // check covers it.
    if (singular_col) *singular_col = -1;
    // The stages expect a guard's record, so it replaces the caller's executor before they run;
    // the guard must stay in scope until it has seen the status.
    executor_guard guard(o.executor);
    o.executor = guard.get();
    return guard.result(factor_analyzed(m, *analysis, ginfo, o, lu, singular_col));
}

VORN_API int vorn_lu_refactor(const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                              const vorn_lu_options *options, vorn_lu *lu, int *singular_col) {
    (void)check_refactor(ends, m, ginfo, options, lu);
    const vorn_lu_options o = given_options(options);
    if (singular_col) *singular_col = -1;
    // lu is refilled in place, so the caller's handle stays the same. A run that stops part way
    // can leave values of two matrices in it, which lu->stale records.
    return refactor(m, ginfo, resolve_rule(o, ginfo), lu, singular_col);
}

// Unlike vorn_lu_analyze, this leaves *analysis untouched: the checks run and their outcome is
// returned, but no analysis is made.
VORN_API vorn_status vorn_lu_analyze_validate(const vorn_matrix *m, const vorn_lu_options *options,
                                              vorn_lu_analysis **analysis, vorn_check_info *failed) {
    const validation v(failed);
    return v.result(check_analyze(v.policy, m, options, analysis));
}

VORN_API vorn_status vorn_lu_factor_analyzed_validate(const vorn_matrix *m, const vorn_lu_analysis *analysis,
                                                      const vorn_gaussian_info *ginfo,
                                                      const vorn_lu_options *options, vorn_lu **lu,
                                                      vorn_check_info *failed) {
    const validation v(failed);
    return v.result(check_factor_analyzed(v.policy, m, analysis, ginfo, options, lu));
}

VORN_API vorn_status vorn_lu_refactor_validate(const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                               const vorn_lu_options *options, const vorn_lu *lu,
                                               vorn_check_info *failed) {
    // The policy taken from v is what sets this apart from vorn_lu_refactor's use of the same
    // checks; lu is only read, hence const.
    const validation v(failed);
    return v.result(check_refactor(v.policy, m, ginfo, options, lu));
}

}  // extern "C"
