// Least squares for a tall matrix of full column rank: the entry point;
// the augmented system and its factor live in lu/least_squares.cpp.
#include "lu/lu_internal.hpp"

using namespace vorn::detail;
using namespace vorn::detail::lu;

namespace {
constexpr auto &module = modules::lu;
}  // namespace

extern "C" {

VORN_API int vorn_lu_least_squares(const vorn_matrix *a, const vorn_gaussian_info *ginfo,
                                   const vorn_gaussianaugmentation_info *gainfo,
                                   const vorn_lu_options *options, const void *b, int cols, size_t b_stride,
                                   void *x, size_t x_stride, void *r, size_t r_stride) {
    VORN_CHECK_AT(module, 18, "a", a);
    VORN_CHECK_AT(module, 19, "ginfo", ginfo);
    VORN_CHECK_AT(module, 20, "gainfo", gainfo);
    VORN_CHECK_AT(module, 21, "b", b);
    VORN_CHECK_AT(module, 22, "x", x);
    VORN_CHECK_AT(module, 23, "a->vinfo == ginfo->vinfo", a->vinfo == ginfo->vinfo);
    VORN_CHECK_AT(module, 24, "a->vinfo == gainfo->vinfo_matrix", a->vinfo == gainfo->vinfo_matrix);
    VORN_CHECK_AT(module, 25, "a->n_rows >= a->n_cols", a->n_rows >= a->n_cols);
    VORN_CHECK_AT(module, 26, "cols >= 0", cols >= 0);
    const size_t width = static_cast<size_t>(cols) * gainfo->vinfo_augmentation->sizeof_value;
    VORN_CHECK_AT(module, 28, "b_stride >= cols * gainfo->vinfo_augmentation->sizeof_value",
                  b_stride >= width);
    VORN_CHECK_AT(module, 29, "x_stride >= cols * gainfo->vinfo_augmentation->sizeof_value",
                  x_stride >= width);
    VORN_CHECK_AT(module, 30, "!r || r_stride >= cols * gainfo->vinfo_augmentation->sizeof_value",
                  !r || r_stride >= width);
    vorn_lu_options defaults;
    vorn_lu_options_default(&defaults);
    if (!options) options = &defaults;
    (void)check_options(ends, options);
    VORN_CHECK_AT(module, 36, "options->rank_revealing == 0", options->rank_revealing == 0);
    return least_squares(a, ginfo, gainfo, resolve_rule(*options, ginfo), static_cast<const char *>(b), cols,
                         b_stride, static_cast<char *>(x), x_stride, static_cast<char *>(r), r_stride);
}

}  // extern "C"
