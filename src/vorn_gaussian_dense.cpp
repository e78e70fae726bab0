// Elimination front-ends for dense augmentations: a row-major block of values
// in the caller's memory, or a vector (a block with one value per row).
#include "vorn_gaussian_engine.hpp"

using namespace vorn::detail;

namespace {
constexpr auto &module = modules::gaussian_dense;
}

namespace {

// A block of doubles driven with the library's own double augmentation
// record: the row operations of the dense front-ends with the arithmetic
// inlined, value by value in the same order (x / pivot; target - x * factor),
// so the results are bit-identical to the record's. Rows are reached at
// base + row * stride, never past their `cols` values; loads and stores go
// through memcpy, as a caller's stride need not keep doubles aligned.
struct double_dense_augmentation {
    char *base;
    int cols;
    std::size_t stride;
    vorn_dense_underspecified_fn underspecified_fn;  // null in the plain forms
    void *underspecified_context;

    char *row_at(uint32_t row) const { return base + static_cast<std::size_t>(row) * stride; }
    void divide_row(uint32_t row, const void *pivot) {
        const double p = load_double(pivot);
        char *v = row_at(row);
        for (int i = 0; i < cols; ++i, v += sizeof(double)) store_double(v, load_double(v) / p);
    }
    void eliminate(uint32_t pivot_row, const void *factor, uint32_t target_row) {
        const double f = load_double(factor);
        const char *a = row_at(pivot_row);
        char *t = row_at(target_row);
        for (int i = 0; i < cols; ++i, a += sizeof(double), t += sizeof(double))
            store_double(t, load_double(t) - load_double(a) * f);
    }
    // Bytes move as bytes, one value at a time: the same bytes end up where
    // a copy through a row buffer puts them.
    void swap_rows(uint32_t row1, uint32_t row2) {
        char *a = row_at(row1), *b = row_at(row2);
        for (int i = 0; i < cols; ++i, a += sizeof(double), b += sizeof(double)) {
            unsigned char x[sizeof(double)];
            std::memcpy(x, a, sizeof x);
            std::memcpy(a, b, sizeof x);
            std::memcpy(b, x, sizeof x);
        }
    }
    bool underspecified(uint32_t column, uint32_t row) {
        return underspecified_fn && underspecified_fn(underspecified_context, column, row_at(row)) != 0;
    }
    void column_done() {}
};

// A block of any value type, driven through the caller's augmentation
// record. One product temporary and one exchange buffer serve every row
// operation of the call, each taken when first needed; both are raw storage
// to whatever writes them, so reusing them is indistinguishable from fresh
// ones.
struct record_dense_augmentation {
    vorn_dense_augmentation record;
    char *base;
    scratch_ptr product;
    scratch_ptr row_buffer;

    std::size_t value_size() const { return record.gainfo->vinfo_augmentation->sizeof_value; }
    // v(r, i): value i of row r.
    char *value_at(uint32_t r, int i) const {
        return base + static_cast<std::size_t>(r) * record.stride +
               static_cast<std::size_t>(i) * value_size();
    }
    void divide_row(uint32_t row, const void *pivot) {
        const vorn_gaussianaugmentation_info *g = record.gainfo;
        for (int i = 0; i < record.cols; ++i) {
            char *v = value_at(row, i);
            g->divide(g->context, v, pivot, v);
        }
    }
    // Row row2 -= row row1 x factor. Each product is destroyed once subtract
    // has consumed it, so values that own resources do not leak.
    void eliminate(uint32_t row1, const void *factor, uint32_t row2) {
        const vorn_gaussianaugmentation_info *g = record.gainfo;
        if (record.cols <= 0) return;
        if (!product) product = scratch_alloc(value_size());
        void *temporary = product.get();
        VORN_CHECK_AT(module, "temporary", temporary);
        for (int i = 0; i < record.cols; ++i) {
            char *target = value_at(row2, i);
            g->multiply(g->context, value_at(row1, i), factor, temporary);
            g->subtract(g->context, target, temporary, target);
            value_destroy(g->vinfo_augmentation, temporary);
        }
    }
    // Moves the raw bytes of the rows' values; what lies beyond them up to
    // the stride is the caller's and stays where it is.
    void swap_rows(uint32_t row1, uint32_t row2) {
        if (record.cols <= 0) return;
        const std::size_t bytes = static_cast<std::size_t>(record.cols) * value_size();
        if (!row_buffer) row_buffer = scratch_alloc(bytes);
        void *buffer = row_buffer.get();
        VORN_CHECK_AT(module, "buffer", buffer);
        char *a = value_at(row1, 0);
        char *b = value_at(row2, 0);
        std::memcpy(buffer, a, bytes);
        std::memcpy(a, b, bytes);
        std::memcpy(b, buffer, bytes);
    }
    // Hands the caller the proposed row by address, before the engine moves
    // it into place. Without a callback the column fails the call.
    bool underspecified(uint32_t column, uint32_t row) {
        return record.underspecified &&
               record.underspecified(record.underspecified_context, column, value_at(row, 0)) != 0;
    }
    void column_done() {}
};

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
    record_dense_augmentation aug{{cols, stride, gainfo, underspecified, underspecified_context},
                                  static_cast<char *>(augmentation),
                                  nullptr,
                                  nullptr};
    return gaussian_run(m, ginfo, aug);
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
