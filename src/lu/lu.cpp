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
//
// Asked to reveal the rank, it takes a matrix of any shape as one block and
// goes on past a column without a pivot; rank, kernel, echelon form,
// inverse, determinant and the condition of doubles are read off a factor.
#include "lu/lu_internal.hpp"

using namespace vorn::detail;
using namespace vorn::detail::lu;

namespace {
constexpr auto &module = modules::lu;

}  // namespace

namespace vorn::detail::lu {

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

}  // namespace vorn::detail::lu

namespace {

// The whole factorization, after the checks.
int factor(const vorn_matrix *m, const vorn_gaussian_info *ginfo, const vorn_lu_options &options,
           vorn_lu **result, int *singular_col) {
    factor_input in;
    if (!read_matrix(m, options, in)) return VORN_LU_NO_MEMORY;
    return factor_read(in, m->vinfo, ginfo, options, result, singular_col);
}

}  // namespace

namespace vorn::detail::lu {

int factor_read(factor_input &in, const vorn_value_info *vinfo, const vorn_gaussian_info *ginfo,
                const vorn_lu_options &options, vorn_lu **result, int *singular_col) {
    columns &a = in.a;
    order_work &o = in.o;
    lu_work &w = in.w;
    vorn_lu *lu = lu_alloc(a.n, a.n, vinfo, 0);
    if (!lu) return VORN_LU_NO_MEMORY;
    pre_order order{lu->q, w.prefer, lu->block_start, 0, 0.0, 0, false};
    if (!order_steps(a, options.ordering, o, order, options.rank_revealing ? nullptr : options.executor) ||
        !reserve_estimate(lu, a, order)) {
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

// The checks of the options, as vorn_lu_factor and vorn_lu_echelon state
// them.
bool check_options(const checks &c, const vorn_lu_options *options) {
    VORN_CHECK_IN(c, module, 89,
                  "options->ordering >= VORN_LU_ORDER_COLAMD && options->ordering <= VORN_LU_ORDER_AUTO",
                  options->ordering >= VORN_LU_ORDER_COLAMD && options->ordering <= VORN_LU_ORDER_AUTO);
    VORN_CHECK_IN(c, module, 92, "options->score_slack >= 0", options->score_slack >= 0);
    VORN_CHECK_IN(c, module, 93, "options->threshold >= 0.0 && options->threshold <= 1.0",
                  options->threshold >= 0.0 && options->threshold <= 1.0);
    VORN_CHECK_IN(
        c, module, 95,
        "options->pivot_rule >= VORN_LU_PIVOT_AUTO && options->pivot_rule <= VORN_LU_PIVOT_THRESHOLD",
        options->pivot_rule >= VORN_LU_PIVOT_AUTO && options->pivot_rule <= VORN_LU_PIVOT_THRESHOLD);
    VORN_CHECK_IN(c, module, 98, "options->pivot_rule != VORN_LU_PIVOT_THRESHOLD || options->magnitude",
                  options->pivot_rule != VORN_LU_PIVOT_THRESHOLD || options->magnitude);
    VORN_CHECK_IN(c, module, 100, "options->rank_revealing == 0 || options->rank_revealing == 1",
                  options->rank_revealing == 0 || options->rank_revealing == 1);
    VORN_CHECK_IN(c, module, 102, "options->rank_tolerance < 1.0", options->rank_tolerance < 1.0);
    return true;
}

}  // namespace vorn::detail::lu

namespace {

// The checks that open the functions factoring a matrix with a record.
bool check_matrix_record(const checks &c, const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                         const void *out, const char *out_text) {
    VORN_CHECK_IN(c, module, 112, "m", m);
    VORN_CHECK_IN(c, module, 113, "ginfo", ginfo);
    VORN_CHECK_IN(c, module, 114, out_text, out);
    VORN_CHECK_IN(c, module, 115, "m->vinfo == ginfo->vinfo", m->vinfo == ginfo->vinfo);
    return true;
}

// Those of every function reading a factor with a record.
bool check_factor_record(const checks &c, const vorn_lu *lu, const vorn_gaussian_info *ginfo, const void *out,
                         const char *out_text) {
    VORN_CHECK_IN(c, module, 121, "lu", lu);
    VORN_CHECK_IN(c, module, 122, "ginfo", ginfo);
    VORN_CHECK_IN(c, module, 123, out_text, out);
    VORN_CHECK_IN(c, module, 124, "lu->vinfo == ginfo->vinfo", lu->vinfo == ginfo->vinfo);
    VORN_CHECK_IN(c, module, 125, "lu->usable", !lu->stale);
    return true;
}

// Those of the functions over a factor of doubles and the matrix it was
// made from; the condition estimates also need a square factor.
bool check_factor_doubles(const checks &c, const vorn_lu *lu, const vorn_matrix *m, const void *out,
                          const char *out_text, bool square) {
    VORN_CHECK_IN(c, module, 132, "lu", lu);
    VORN_CHECK_IN(c, module, 133, "m", m);
    VORN_CHECK_IN(c, module, 134, out_text, out);
    VORN_CHECK_IN(c, module, 135, "lu->vinfo == &vorn_double_value_info", lu->vinfo == &vorn_double_value_info);
    VORN_CHECK_IN(c, module, 136, "m->vinfo == &vorn_double_value_info", m->vinfo == &vorn_double_value_info);
    if (square) VORN_CHECK_IN(c, module, 137, "lu->n_rows == lu->n_cols", lu->n == lu->n_cols);
    VORN_CHECK_IN(c, module, 138, "m->n_rows == lu->n_rows", m->n_rows == lu->n);
    VORN_CHECK_IN(c, module, 139, "m->n_cols == lu->n_cols", m->n_cols == lu->n_cols);
    VORN_CHECK_IN(c, module, 140, "lu->usable", !lu->stale);
    return true;
}

// Those of vorn_lu_determinant and vorn_lu_inverse: a factor with a record,
// square (each call reports that check at a line of its own).
bool check_determinant(const checks &c, const vorn_lu *lu, const vorn_gaussian_info *ginfo, const void *det) {
    if (!check_factor_record(c, lu, ginfo, det, "det")) return false;
    VORN_CHECK_IN(c, module, 229, "lu->n_rows == lu->n_cols", lu->n == lu->n_cols);
    return true;
}
bool check_inverse(const checks &c, const vorn_lu *lu, const vorn_gaussian_info *ginfo, const void *inverse) {
    if (!check_factor_record(c, lu, ginfo, inverse, "inverse")) return false;
    VORN_CHECK_IN(c, module, 250, "lu->n_rows == lu->n_cols", lu->n == lu->n_cols);
    return true;
}

// Those of vorn_lu_determinant_scaled.
bool check_determinant_scaled(const checks &c, const vorn_lu *lu, const double *mantissa,
                              const int64_t *exponent) {
    VORN_CHECK_IN(c, module, 234, "lu", lu);
    VORN_CHECK_IN(c, module, 235, "mantissa", mantissa);
    VORN_CHECK_IN(c, module, 236, "exponent", exponent);
    VORN_CHECK_IN(c, module, 237, "lu->vinfo == &vorn_double_value_info",
                  lu->vinfo == &vorn_double_value_info);
    VORN_CHECK_IN(c, module, 238, "lu->n_rows == lu->n_cols", lu->n == lu->n_cols);
    VORN_CHECK_IN(c, module, 239, "lu->usable", !lu->stale);
    return true;
}

// Those of vorn_lu_echelon, on the options as read.
bool check_echelon(const checks &c, const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                   const vorn_lu_options *options, vorn_matrix *const *echelon) {
    return check_matrix_record(c, m, ginfo, echelon, "echelon") && check_options(c, options);
}

// Those of vorn_lu_solve_refine.
bool check_refine(const checks &c, const vorn_lu *lu, const vorn_matrix *m, const double *b, const double *x,
                  int max_steps) {
    if (!check_factor_doubles(c, lu, m, x, "x", true)) return false;
    VORN_CHECK_IN(c, module, 288, "b", b);
    VORN_CHECK_IN(c, module, 289, "max_steps >= 0", max_steps >= 0);
    return true;
}

// Those of the dense solves.
bool check_solve(const checks &c, const vorn_lu *lu, int cols, size_t stride,
                 const vorn_gaussianaugmentation_info *gainfo) {
    VORN_CHECK_IN(c, module, 145, "lu", lu);
    VORN_CHECK_IN(c, module, 146, "gainfo", gainfo);
    VORN_CHECK_IN(c, module, 147, "lu->vinfo == gainfo->vinfo_matrix", lu->vinfo == gainfo->vinfo_matrix);
    VORN_CHECK_IN(c, module, 148, "cols >= 0", cols >= 0);
    VORN_CHECK_IN(c, module, 149, "stride >= cols * gainfo->vinfo_augmentation->sizeof_value",
                  stride >= cols * gainfo->vinfo_augmentation->sizeof_value);
    VORN_CHECK_IN(c, module, 151, "lu->n_rows == lu->n_cols", lu->n == lu->n_cols);
    VORN_CHECK_IN(c, module, 152, "lu->usable", !lu->stale);
    return true;
}

// Those of vorn_lu_factor, on the options as read (the defaults for null).
bool check_factor(const checks &c, const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                  const vorn_lu_options *options, vorn_lu *const *lu) {
    if (!check_matrix_record(c, m, ginfo, lu, "lu")) return false;
    if (!options->rank_revealing) VORN_CHECK_IN(c, module, 178, "m->n_rows == m->n_cols", m->n_rows == m->n_cols);
    return check_options(c, options);
}

}  // namespace

extern "C" {

static void fill_defaults(vorn_lu_options *options) {
    options->ordering = VORN_LU_ORDER_AUTO;
    options->score_slack = 0;
    options->threshold = 0.001;
    options->pivot_rule = VORN_LU_PIVOT_AUTO;
    options->magnitude = nullptr;
    options->magnitude_context = nullptr;
    options->rank_revealing = 0;
    options->rank_tolerance = -1.0;
    options->progress = nullptr;
    options->progress_context = nullptr;
    options->executor = nullptr;
}

VORN_API int vorn_lu_factor(const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                            const vorn_lu_options *options, vorn_lu **lu, int *singular_col) {
    vorn_lu_options given;
    read_options(options, given);
    options = &given;
    (void)check_factor(ends, m, ginfo, options, lu);
    *lu = nullptr;
    if (singular_col) *singular_col = -1;
    vorn_lu_options resolved = resolve_rule(*options, ginfo);
    if (options->rank_revealing) return factor_rank(m, ginfo, resolved, lu, singular_col);
    executor_guard guard(resolved.executor);
    resolved.executor = guard.get();
    return guard.result(factor(m, ginfo, resolved, lu, singular_col));
}

VORN_API int vorn_lu_solve_densematrix(const vorn_lu *lu, void *augmentation, int cols, size_t stride,
                                       const vorn_gaussianaugmentation_info *gainfo) {
    (void)check_solve(ends, lu, cols, stride, gainfo);
    if (lu->rank < lu->n) return VORN_LU_SINGULAR;
    if (!solve_dense(lu, static_cast<char *>(augmentation), cols, stride, gainfo)) return VORN_LU_NO_MEMORY;
    return VORN_LU_OK;
}

VORN_API int vorn_lu_solve_densevector(const vorn_lu *lu, void *augmentation,
                                       const vorn_gaussianaugmentation_info *gainfo) {
    return vorn_lu_solve_densematrix(lu, augmentation, 1, gainfo->vinfo_augmentation->sizeof_value, gainfo);
}

VORN_API int vorn_lu_solve_transpose_densematrix(const vorn_lu *lu, void *augmentation, int cols,
                                                 size_t stride,
                                                 const vorn_gaussianaugmentation_info *gainfo) {
    (void)check_solve(ends, lu, cols, stride, gainfo);
    if (lu->rank < lu->n) return VORN_LU_SINGULAR;
    if (!solve_transpose_dense(lu, static_cast<char *>(augmentation), cols, stride, gainfo))
        return VORN_LU_NO_MEMORY;
    return VORN_LU_OK;
}

// Both solves over an executor, checked as the solves without one.
static int solve_over(const vorn_lu *lu, bool transposed, void *augmentation, int cols, size_t stride,
                      const vorn_gaussianaugmentation_info *gainfo, const vorn_executor *executor) {
    (void)check_solve(ends, lu, cols, stride, gainfo);
    if (lu->rank < lu->n) return VORN_LU_SINGULAR;
    // A solve cannot take back what its pieces wrote into the block: over an
    // executor that breaks its contract the calling thread solves what it
    // left, and the block holds the solution as on success.
    executor_guard guard(executor, true);
    if (!solve_dense_parallel(lu, transposed, static_cast<char *>(augmentation), cols, stride, gainfo, guard.get()))
        return VORN_LU_NO_MEMORY;
    return guard.result(VORN_LU_OK);
}

VORN_API int vorn_lu_solve_densematrix_parallel(const vorn_lu *lu, void *augmentation, int cols, size_t stride,
                                                const vorn_gaussianaugmentation_info *gainfo,
                                                const vorn_executor *executor) {
    return solve_over(lu, false, augmentation, cols, stride, gainfo, executor);
}

VORN_API int vorn_lu_solve_transpose_densematrix_parallel(const vorn_lu *lu, void *augmentation, int cols,
                                                          size_t stride,
                                                          const vorn_gaussianaugmentation_info *gainfo,
                                                          const vorn_executor *executor) {
    return solve_over(lu, true, augmentation, cols, stride, gainfo, executor);
}

VORN_API size_t vorn_lu_nnz(const vorn_lu *lu) { return lu->lp[lu->rank] + lu->up[lu->rank] + lu->f_count; }

VORN_API void vorn_lu_free(vorn_lu *lu) {
    if (lu) lu_release(lu, lu->lp[lu->rank], lu->up[lu->rank]);
}

VORN_API int vorn_lu_rank(const vorn_lu *lu) {
    VORN_CHECK_AT(module, 217, "lu", lu);
    return lu->rank;
}

VORN_API void vorn_lu_pivots(const vorn_lu *lu, int *rows, int *cols) {
    VORN_CHECK_AT(module, 222, "lu", lu);
    if (rows) std::memcpy(rows, lu->p, sizeof(int) * static_cast<std::size_t>(lu->n));
    if (cols) std::memcpy(cols, lu->q, sizeof(int) * static_cast<std::size_t>(lu->n_cols));
}

VORN_API int vorn_lu_determinant(const vorn_lu *lu, const vorn_gaussian_info *ginfo, void *det) {
    (void)check_determinant(ends, lu, ginfo, det);
    return determinant(lu, ginfo, det);
}

VORN_API int vorn_lu_determinant_scaled(const vorn_lu *lu, double *mantissa, int64_t *exponent) {
    (void)check_determinant_scaled(ends, lu, mantissa, exponent);
    return determinant_scaled(lu, mantissa, exponent);
}

VORN_API int vorn_lu_kernel(const vorn_lu *lu, const vorn_gaussian_info *ginfo, vorn_matrix **kernel_out) {
    (void)check_factor_record(ends, lu, ginfo, kernel_out, "kernel");
    return kernel(lu, ginfo, kernel_out);
}

VORN_API int vorn_lu_inverse(const vorn_lu *lu, const vorn_gaussian_info *ginfo, vorn_matrix **inverse_out) {
    (void)check_inverse(ends, lu, ginfo, inverse_out);
    *inverse_out = nullptr;
    if (lu->rank < lu->n) return VORN_LU_SINGULAR;
    return inverse(lu, ginfo, inverse_out);
}

VORN_API int vorn_lu_echelon(const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                             const vorn_lu_options *options, vorn_matrix **echelon_out, int *rank) {
    vorn_lu_options given;
    read_options(options, given);
    options = &given;
    (void)check_echelon(ends, m, ginfo, options, echelon_out);
    // The reduced form needs the columns in their own order.
    vorn_lu_options natural = resolve_rule(*options, ginfo);
    natural.ordering = VORN_LU_ORDER_NATURAL;
    natural.rank_revealing = 1;
    vorn_lu *lu = nullptr;
    int status = factor_rank(m, ginfo, natural, &lu, nullptr);
    if (status == VORN_LU_OK) status = echelon(lu, ginfo, echelon_out);
    if (status == VORN_LU_OK && rank) *rank = lu->rank;
    vorn_lu_free(lu);
    return status;
}

VORN_API int vorn_lu_rcond(const vorn_lu *lu, const vorn_matrix *m, double *rcond_out) {
    (void)check_factor_doubles(ends, lu, m, rcond_out, "rcond", true);
    return rcond(lu, m, false, rcond_out);
}

VORN_API int vorn_lu_rcond_equilibrated(const vorn_lu *lu, const vorn_matrix *m, double *rcond_out) {
    (void)check_factor_doubles(ends, lu, m, rcond_out, "rcond", true);
    return rcond(lu, m, true, rcond_out);
}

VORN_API int vorn_lu_solve_refine(const vorn_lu *lu, const vorn_matrix *m, const double *b, double *x,
                                  int max_steps, double *backward_error) {
    (void)check_refine(ends, lu, m, b, x, max_steps);
    if (lu->rank < lu->n) return VORN_LU_SINGULAR;
    return solve_refine(lu, m, b, x, max_steps, backward_error);
}

VORN_API int vorn_lu_pivot_growth(const vorn_lu *lu, const vorn_matrix *m, double *growth) {
    (void)check_factor_doubles(ends, lu, m, growth, "growth", false);
    return pivot_growth(lu, m, growth);
}

// The end of the first layout with a size: what vorn_lu_options_default
// fills, now and in every later release (fields added after it are set by
// vorn_lu_options_init, and read as their defaults from a smaller struct).
static constexpr std::size_t first_options_size = offsetof(vorn_lu_options, progress_context) + sizeof(void *);
static_assert(offsetof(vorn_lu_options, executor) >= first_options_size,
              "a field of vorn_lu_options lies in its first layout's tail");

VORN_API void vorn_lu_options_init(vorn_lu_options *options, size_t size) {
    VORN_CHECK_AT(module, 306, "options", options);
    VORN_CHECK_AT(module, 307, "size >= sizeof(size_t)", size >= sizeof(size_t));
    vorn_lu_options full;
    fill_defaults(&full);
    std::memcpy(options, &full, size < sizeof full ? size : sizeof full);
    options->size = size;
}

VORN_API void vorn_lu_options_default(vorn_lu_options *options) { vorn_lu_options_init(options, first_options_size); }

VORN_API vorn_status vorn_lu_options_validate(const vorn_lu_options *options, vorn_check_info *failed) {
    vorn_lu_options given;
    read_options(options, given);
    const validation v(failed);
    return v.result(check_options(v.policy, &given));
}

VORN_API vorn_status vorn_lu_factor_validate(const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                             const vorn_lu_options *options, vorn_lu **lu,
                                             vorn_check_info *failed) {
    vorn_lu_options given;
    read_options(options, given);
    const validation v(failed);
    return v.result(check_factor(v.policy, m, ginfo, &given, lu));
}

VORN_API vorn_status vorn_lu_determinant_validate(const vorn_lu *lu, const vorn_gaussian_info *ginfo, void *det,
                                                 vorn_check_info *failed) {
    const validation v(failed);
    return v.result(check_determinant(v.policy, lu, ginfo, det));
}

VORN_API vorn_status vorn_lu_kernel_validate(const vorn_lu *lu, const vorn_gaussian_info *ginfo,
                                            vorn_matrix **kernel, vorn_check_info *failed) {
    const validation v(failed);
    return v.result(check_factor_record(v.policy, lu, ginfo, kernel, "kernel"));
}

VORN_API vorn_status vorn_lu_inverse_validate(const vorn_lu *lu, const vorn_gaussian_info *ginfo,
                                             vorn_matrix **inverse, vorn_check_info *failed) {
    const validation v(failed);
    return v.result(check_inverse(v.policy, lu, ginfo, inverse));
}

VORN_API vorn_status vorn_lu_rcond_validate(const vorn_lu *lu, const vorn_matrix *m, double *rcond,
                                           vorn_check_info *failed) {
    const validation v(failed);
    return v.result(check_factor_doubles(v.policy, lu, m, rcond, "rcond", true));
}

VORN_API vorn_status vorn_lu_pivot_growth_validate(const vorn_lu *lu, const vorn_matrix *m, double *growth,
                                                  vorn_check_info *failed) {
    const validation v(failed);
    return v.result(check_factor_doubles(v.policy, lu, m, growth, "growth", false));
}

VORN_API vorn_status vorn_lu_solve_refine_validate(const vorn_lu *lu, const vorn_matrix *m, const double *b,
                                                  double *x, int max_steps, vorn_check_info *failed) {
    const validation v(failed);
    return v.result(check_refine(v.policy, lu, m, b, x, max_steps));
}

VORN_API vorn_status vorn_lu_solve_densematrix_validate(const vorn_lu *lu, int cols, size_t stride,
                                                        const vorn_gaussianaugmentation_info *gainfo,
                                                        vorn_check_info *failed) {
    const validation v(failed);
    return v.result(check_solve(v.policy, lu, cols, stride, gainfo));
}

VORN_API vorn_status vorn_lu_determinant_scaled_validate(const vorn_lu *lu, double *mantissa,
                                                         int64_t *exponent, vorn_check_info *failed) {
    const validation v(failed);
    return v.result(check_determinant_scaled(v.policy, lu, mantissa, exponent));
}

VORN_API vorn_status vorn_lu_echelon_validate(const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                              const vorn_lu_options *options, vorn_matrix **echelon,
                                              vorn_check_info *failed) {
    vorn_lu_options given;
    read_options(options, given);
    const validation v(failed);
    return v.result(check_echelon(v.policy, m, ginfo, &given, echelon));
}

}  // extern "C"

namespace vorn::detail::lu {

// The caller's first options->size bytes over the defaults: fields past
// them (an older caller's struct ends there) keep their defaults, and those
// past this library's struct (a newer caller's) are not read.
void read_options(const vorn_lu_options *options, vorn_lu_options &given) {
    fill_defaults(&given);
    if (options) std::memcpy(&given, options, options->size < sizeof given ? options->size : sizeof given);
    given.size = sizeof given;
}

}  // namespace vorn::detail::lu
