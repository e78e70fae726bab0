// Elimination front-ends for dense augmentations: a row-major block of values
// in the caller's memory, or a vector (a block with one value per row).
#include "vorn_gaussian_engine.hpp"

using namespace vorn::detail;

namespace {
constexpr auto &module = modules::gaussian_dense;
}

namespace {

// The context of one front-end call: the public context record first (its
// address is the one the ops record carries), then the call's scratch
// storage. One product temporary and one exchange buffer serve every row
// operation of the call; both are raw storage to whatever writes them, so
// reusing them is indistinguishable from fresh ones.
struct dense_call {
    vorn_dense_augmentation record;
    scratch_ptr product;
    scratch_ptr row_buffer;
};

dense_call *call_of(void *context) { return reinterpret_cast<dense_call *>(context); }

std::size_t value_size(const vorn_dense_augmentation *d) {
    return d->gainfo->vinfo_augmentation->sizeof_value;
}

// v(r, i): value i of row r.
char *dense_value(const vorn_dense_augmentation *d, void *augmentation, uint32_t r, int i) {
    return static_cast<char *>(augmentation) + static_cast<std::size_t>(r) * d->stride +
           static_cast<std::size_t>(i) * value_size(d);
}

void dense_divide_row(void *context, void *augmentation, uint32_t row, const void *pivot) {
    const vorn_dense_augmentation *d = &call_of(context)->record;
    const vorn_gaussianaugmentation_info *g = d->gainfo;
    for (int i = 0; i < d->cols; ++i) {
        char *v = dense_value(d, augmentation, row, i);
        g->divide(g->context, v, pivot, v);
    }
}

// Row row2 -= row row1 x factor. Each product is destroyed once subtract has
// consumed it, so values that own resources do not leak.
void dense_eliminate(void *context, void *augmentation, uint32_t row1, const void *factor, uint32_t row2) {
    dense_call *call = call_of(context);
    const vorn_dense_augmentation *d = &call->record;
    const vorn_gaussianaugmentation_info *g = d->gainfo;
    if (d->cols <= 0) return;
    if (!call->product) call->product = scratch_alloc(value_size(d));
    void *temporary = call->product.get();
    VORN_CHECK_AT(module, "temporary", temporary);
    for (int i = 0; i < d->cols; ++i) {
        char *target = dense_value(d, augmentation, row2, i);
        g->multiply(g->context, dense_value(d, augmentation, row1, i), factor, temporary);
        g->subtract(g->context, target, temporary, target);
        value_destroy(g->vinfo_augmentation, temporary);
    }
}

// Moves the raw bytes of the rows' values; what lies beyond them up to the
// stride is the caller's and stays where it is.
void dense_swap_rows(void *context, void *augmentation, uint32_t row1, uint32_t row2) {
    dense_call *call = call_of(context);
    const vorn_dense_augmentation *d = &call->record;
    if (d->cols <= 0) return;
    const std::size_t bytes = static_cast<std::size_t>(d->cols) * value_size(d);
    if (!call->row_buffer) call->row_buffer = scratch_alloc(bytes);
    void *buffer = call->row_buffer.get();
    VORN_CHECK_AT(module, "buffer", buffer);
    char *a = dense_value(d, augmentation, row1, 0);
    char *b = dense_value(d, augmentation, row2, 0);
    std::memcpy(buffer, a, bytes);
    std::memcpy(a, b, bytes);
    std::memcpy(b, buffer, bytes);
}

// Hands the caller the proposed row by address, before the engine moves it
// into place.
int dense_underspecified(void *context, void *augmentation, uint32_t column, uint32_t row) {
    const vorn_dense_augmentation *d = &call_of(context)->record;
    char *first = static_cast<char *>(augmentation) + static_cast<std::size_t>(row) * d->stride;
    return d->underspecified(d->underspecified_context, column, first);
}

// The block forms: their checks, then the engine over the block. A null
// `underspecified` is the plain form.
int dense_solve(vorn_matrix *m, const vorn_gaussian_info *ginfo, void *augmentation, int cols,
                std::size_t stride, const vorn_gaussianaugmentation_info *gainfo,
                vorn_dense_underspecified_fn underspecified, void *underspecified_context) {
    VORN_CHECK_AT(module, "m->vinfo == gainfo->vinfo_matrix", m->vinfo == gainfo->vinfo_matrix);
    VORN_CHECK_AT(module, "stride >= cols * gainfo->vinfo_augmentation->sizeof_value",
                  stride >= cols * gainfo->vinfo_augmentation->sizeof_value);
    if (gainfo == &vorn_double_gaussianaugmentation_info) {
        double_dense_augmentation aug{static_cast<char *>(augmentation), cols, stride, underspecified,
                                      underspecified_context};
        return gaussian_run(m, ginfo, aug);
    }
    dense_call call{{cols, stride, gainfo, underspecified, underspecified_context}, nullptr, nullptr};
    const vorn_augmentation_ops ops{dense_divide_row, dense_eliminate,
                                    dense_swap_rows,  underspecified ? dense_underspecified : nullptr,
                                    nullptr,          &call.record};
    return vorn_gaussian(m, ginfo, augmentation, &ops);
}

}  // namespace

extern "C" {

VORN_API int vorn_gaussian_densematrix(vorn_matrix *m, const vorn_gaussian_info *ginfo, void *augmentation,
                                       int cols, size_t stride,
                                       const vorn_gaussianaugmentation_info *gainfo) {
    return dense_solve(m, ginfo, augmentation, cols, stride, gainfo, nullptr, nullptr);
}

VORN_API int vorn_gaussian_densevector(vorn_matrix *m, const vorn_gaussian_info *ginfo, void *augmentation,
                                       const vorn_gaussianaugmentation_info *gainfo) {
    return vorn_gaussian_densematrix(m, ginfo, augmentation, 1, gainfo->vinfo_augmentation->sizeof_value,
                                     gainfo);
}

VORN_API int vorn_gaussian_densematrix_underspecified(vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                                      void *augmentation, int cols, size_t stride,
                                                      const vorn_gaussianaugmentation_info *gainfo,
                                                      vorn_dense_underspecified_fn underspecified,
                                                      void *underspecified_context) {
    return dense_solve(m, ginfo, augmentation, cols, stride, gainfo, underspecified, underspecified_context);
}

VORN_API int vorn_gaussian_densevector_underspecified(vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                                      void *augmentation,
                                                      const vorn_gaussianaugmentation_info *gainfo,
                                                      vorn_dense_underspecified_fn underspecified,
                                                      void *underspecified_context) {
    return vorn_gaussian_densematrix_underspecified(m, ginfo, augmentation, 1,
                                                    gainfo->vinfo_augmentation->sizeof_value, gainfo,
                                                    underspecified, underspecified_context);
}

}  // extern "C"
