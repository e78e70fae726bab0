// Least squares for a tall matrix of full column rank: the entry point;
// the augmented system and its factor live in lu/least_squares.cpp.
#include "lu/lu_internal.hpp"

using namespace vorn::detail;
using namespace vorn::detail::lu;

namespace {
constexpr auto &module = modules::lu;

// The checks of vorn_lu_least_squares, for the call and its validator, on
// the options as read.
bool check_least_squares(const checks &c, const vorn_matrix *a, const vorn_gaussian_info *ginfo,
                         const vorn_gaussianaugmentation_info *gainfo, const vorn_lu_options *options,
                         const void *b, int cols, std::size_t b_stride, const void *x, std::size_t x_stride,
                         const void *r, std::size_t r_stride) {
    // The null checks come first because the comparisons below read through a, ginfo and gainfo. A
    // null r is accepted, so it has no check here.
    VORN_CHECK_IN(c, module, 18, "a", a);
    VORN_CHECK_IN(c, module, 19, "ginfo", ginfo);
    VORN_CHECK_IN(c, module, 20, "gainfo", gainfo);
    VORN_CHECK_IN(c, module, 21, "b", b);
    VORN_CHECK_IN(c, module, 22, "x", x);
    VORN_CHECK_IN(c, module, 23, "a->vinfo == ginfo->vinfo", a->vinfo == ginfo->vinfo);
    VORN_CHECK_IN(c, module, 24, "a->vinfo == gainfo->vinfo_matrix", a->vinfo == gainfo->vinfo_matrix);
    VORN_CHECK_IN(c, module, 25, "a->n_rows >= a->n_cols", a->n_rows >= a->n_cols);
    // Must precede the cast below: a cols of -1 would become a huge size_t and the width would
    // wrap. Zero passes and gives a width of 0, which any stride satisfies.
    VORN_CHECK_IN(c, module, 26, "cols >= 0", cols >= 0);
    // Bytes in one row of right-hand sides, so the strides are byte counts too: 3 columns of
    // 8-byte values need strides of at least 24.
    const std::size_t width = static_cast<size_t>(cols) * gainfo->vinfo_augmentation->sizeof_value;
    VORN_CHECK_IN(c, module, 28, "b_stride >= cols * gainfo->vinfo_augmentation->sizeof_value",
                  b_stride >= width);
    VORN_CHECK_IN(c, module, 29, "x_stride >= cols * gainfo->vinfo_augmentation->sizeof_value",
                  x_stride >= width);
    VORN_CHECK_IN(c, module, 30, "!r || r_stride >= cols * gainfo->vinfo_augmentation->sizeof_value",
                  !r || r_stride >= width);
    if (!check_options(c, options)) return false;
    // This call's own condition on top of the shared option checks: options that ask for a
    // rank-revealing factor are refused.
    VORN_CHECK_IN(c, module, 36, "options->rank_revealing == 0", options->rank_revealing == 0);
    return true;
}

}  // namespace

extern "C" {

VORN_API int vorn_lu_least_squares(const vorn_matrix *a, const vorn_gaussian_info *ginfo,
                                   const vorn_gaussianaugmentation_info *gainfo,
                                   const vorn_lu_options *options, const void *b, int cols, size_t b_stride,
                                   void *x, size_t x_stride, void *r, size_t r_stride) {
    // The caller's first options->size bytes over the defaults, as every
    // LU call reads them.
    vorn_lu_options given;
    read_options(options, given);
    // From here on only the local copy is read, so null options mean the defaults and a shorter
    // caller's record is not read past its size.
    options = &given;
    (void)check_least_squares(ends, a, ginfo, gainfo, options, b, cols, b_stride, x, x_stride, r, r_stride);
    vorn_lu_options resolved = resolve_rule(*options, ginfo);
    // The guard must outlive the solve, since the resolved options carry its record in place of
    // the caller's executor. The stages report a breach of the executor's contract like a failed
    // allocation, and guard.result turns that into VORN_STATUS_BAD_EXECUTOR.
    executor_guard guard(resolved.executor);
    resolved.executor = guard.get();
    return guard.result(least_squares(a, ginfo, gainfo, resolved, static_cast<const char *>(b), cols, b_stride,
                                      static_cast<char *>(x), x_stride, static_cast<char *>(r), r_stride));
}

// Runs the checks of vorn_lu_least_squares and stops there, so x and r can be const: no solution
// or residual is written.
VORN_API vorn_status vorn_lu_least_squares_validate(const vorn_matrix *a, const vorn_gaussian_info *ginfo,
                                                    const vorn_gaussianaugmentation_info *gainfo,
                                                    const vorn_lu_options *options, const void *b, int cols,
                                                    size_t b_stride, const void *x, size_t x_stride,
                                                    const void *r, size_t r_stride, vorn_check_info *failed) {
    vorn_lu_options given;
    read_options(options, given);
    const validation v(failed);
    return v.result(
        check_least_squares(v.policy, a, ginfo, gainfo, &given, b, cols, b_stride, x, x_stride, r, r_stride));
}

}  // extern "C"
