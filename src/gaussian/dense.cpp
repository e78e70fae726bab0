// Elimination front-ends for dense augmentations: a row-major block of values
// in the caller's memory, or a vector (a block with one value per row).
#include "engine.hpp"

using namespace vorn::detail;

namespace {
constexpr auto &module = modules::gaussian_dense;
}

namespace {

// A block of values in the caller's memory: row r at base + r * stride,
// never reached past its `cols` values, value i of it `size` bytes further
// on. The arithmetic is the caller's augmentation record or, for the
// library's own double record, inlined doubles, value by value in the same
// order (x / pivot; target - x * factor), so the results are bit-identical.
// The generic form takes one product temporary and one exchange buffer when
// first needed and uses them for every row operation of the call; both are
// raw storage to whatever writes them, so reusing them is indistinguishable
// from fresh ones.
template <class A>
struct dense_augmentation {
    A a;
    char *base;
    int cols;
    std::size_t stride;
    vorn_dense_underspecified_fn underspecified_fn;  // null in the plain forms
    void *underspecified_context;
    scratch_ptr product, row_buffer;

    char *row_at(uint32_t row) const { return base + static_cast<std::size_t>(row) * stride; }
    char *value_at(uint32_t row, int i) const {
        return row_at(row) + static_cast<std::size_t>(i) * a.values.size();
    }
    void divide_row(uint32_t row, const void *pivot) {
        const auto by_pivot = divider_of(a, pivot);
        for (int i = 0; i < cols; ++i) {
            char *v = value_at(row, i);
            by_pivot(v, v);
        }
    }
    // Row row2 -= row row1 x factor. Each product is destroyed once subtract
    // has consumed it, so values that own resources do not leak.
    void eliminate(uint32_t row1, const void *factor, uint32_t row2) {
        if (cols <= 0) return;
        product_storage<A> storage{0.0, nullptr};
        if constexpr (!is_word_arithmetic<A>) {
            if (!product) product = scratch_alloc(a.values.size());
            storage.shared = product.get();
            VORN_CHECK_AT(module, 51, "temporary", storage.shared);
        }
        void *temporary = storage.get();
        for (int i = 0; i < cols; ++i) {
            char *target = value_at(row2, i);
            a.multiply(value_at(row1, i), factor, temporary);
            a.subtract(target, temporary, target);
            a.values.destroy(temporary);
        }
    }
    // Moves the raw bytes of the rows' values; what lies beyond them up to
    // the stride is the caller's and stays where it is. Doubles move one
    // value at a time, without a buffer: the same bytes end up in place.
    void swap_rows(uint32_t row1, uint32_t row2) {
        if (cols <= 0) return;
        char *x = value_at(row1, 0);
        char *y = value_at(row2, 0);
        if constexpr (is_word_arithmetic<A>) {
            for (int i = 0; i < cols; ++i, x += sizeof(double), y += sizeof(double)) {
                unsigned char t[sizeof(double)];
                std::memcpy(t, x, sizeof t);
                std::memcpy(x, y, sizeof t);
                std::memcpy(y, t, sizeof t);
            }
        } else {
            const std::size_t bytes = static_cast<std::size_t>(cols) * a.values.size();
            if (!row_buffer) row_buffer = scratch_alloc(bytes);
            void *buffer = row_buffer.get();
            VORN_CHECK_AT(module, 79, "buffer", buffer);
            std::memcpy(buffer, x, bytes);
            std::memcpy(x, y, bytes);
            std::memcpy(y, buffer, bytes);
        }
    }
    // Hands the caller the proposed row by address, before the engine moves
    // it into place. Without a callback the column fails the call.
    bool underspecified(uint32_t column, uint32_t row) {
        return underspecified_fn && underspecified_fn(underspecified_context, column, row_at(row)) != 0;
    }
    void column_done() {}
};

// The block forms' checks: their own, then the engine's.
bool dense_checks(const checks &c, const vorn_matrix *m, const vorn_gaussian_info *ginfo, int cols,
                  std::size_t stride, const vorn_gaussianaugmentation_info *gainfo) {
    VORN_CHECK_IN(c, module, 98, "m->vinfo == gainfo->vinfo_matrix", m->vinfo == gainfo->vinfo_matrix);
    VORN_CHECK_IN(c, module, 99, "stride >= cols * gainfo->vinfo_augmentation->sizeof_value",
                  stride >= cols * gainfo->vinfo_augmentation->sizeof_value);
    return gaussian_checks(c, m, ginfo);
}

// The engine over the block, once every check has passed. A recoverable run
// has its two scratch values before the first row operation, so that none
// of them can fail.
template <on_oom Oom>
int dense_eliminate(vorn_matrix *m, const vorn_gaussian_info *ginfo, void *augmentation, int cols,
                    std::size_t stride, const vorn_gaussianaugmentation_info *gainfo,
                    vorn_dense_underspecified_fn underspecified, void *underspecified_context) {
    return with_arithmetic(gainfo == &vorn_double_gaussianaugmentation_info, arithmetic_of(gainfo),
                           [&](const auto &arith) {
                               using A = std::decay_t<decltype(arith)>;
                               dense_augmentation<A> aug{
                                   arith,          static_cast<char *>(augmentation),
                                   cols,           stride,
                                   underspecified, underspecified_context,
                                   nullptr,        nullptr};
                               if constexpr (Oom == on_oom::report && !is_word_arithmetic<A>) {
                                   const std::size_t size = aug.a.values.size();
                                   aug.product = scratch_alloc(size);
                                   aug.row_buffer = scratch_alloc(static_cast<std::size_t>(cols) * size);
                                   if (!aug.product || !aug.row_buffer) return int{VORN_STATUS_NO_MEMORY};
                               }
                               return gaussian_checked_run<Oom>(m, ginfo, aug);
                           });
}

// The block forms: their checks, then the engine over the block. A null
// `underspecified` is the plain form.
int dense_solve(vorn_matrix *m, const vorn_gaussian_info *ginfo, void *augmentation, int cols,
                std::size_t stride, const vorn_gaussianaugmentation_info *gainfo,
                vorn_dense_underspecified_fn underspecified, void *underspecified_context) {
    (void)dense_checks(ends, m, ginfo, cols, stride, gainfo);
    return dense_eliminate<on_oom::end>(m, ginfo, augmentation, cols, stride, gainfo, underspecified,
                                        underspecified_context);
}

// The recoverable block forms: the same checks, then the engine over working
// copies of m and of the block (its `cols` values per row packed, each a
// duplicate), which replace the arguments' contents once the engine returns
// 0 or -1: the block's old values are destroyed and the copies' bytes take
// their places.
vorn_status dense_solve_status(vorn_matrix *m, const vorn_gaussian_info *ginfo, void *augmentation, int cols,
                               std::size_t stride, const vorn_gaussianaugmentation_info *gainfo,
                               vorn_dense_underspecified_fn underspecified, void *underspecified_context) {
    (void)dense_checks(ends, m, ginfo, cols, stride, gainfo);
    const vorn_value_info *vi = gainfo->vinfo_augmentation;
    const std::size_t size = vi->sizeof_value;
    const std::size_t row_bytes = cols > 0 ? static_cast<std::size_t>(cols) * size : 0;
    const auto n_rows = static_cast<std::size_t>(m->n_rows);
    scratch_ptr block = scratch_alloc(n_rows * row_bytes);
    if (!block) return VORN_STATUS_NO_MEMORY;
    vorn_matrix *work = working_copy(m, true);
    if (!work) return VORN_STATUS_NO_MEMORY;
    char *copy = static_cast<char *>(block.get());
    char *base = static_cast<char *>(augmentation);
    for (std::size_t r = 0; r < n_rows; ++r)
        for (std::size_t at = 0; at < row_bytes; at += size)
            value_duplicate(vi, base + r * stride + at, copy + r * row_bytes + at);
    const int result =
        dense_eliminate<on_oom::report>(work, ginfo, copy, cols, row_bytes, gainfo, underspecified,
                                        underspecified_context);
    for (std::size_t r = 0; r < n_rows; ++r)
        for (std::size_t at = 0; at < row_bytes; at += size) {
            char *mine = copy + r * row_bytes + at;
            if (result == VORN_STATUS_NO_MEMORY) {
                value_destroy(vi, mine);
                continue;
            }
            char *theirs = base + r * stride + at;
            value_destroy(vi, theirs);
            std::memcpy(theirs, mine, size);
        }
    return commit_elimination(m, work, result);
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

VORN_API vorn_status vorn_gaussian_densematrix_status(vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                                      void *augmentation, int cols, size_t stride,
                                                      const vorn_gaussianaugmentation_info *gainfo) {
    return dense_solve_status(m, ginfo, augmentation, cols, stride, gainfo, nullptr, nullptr);
}

VORN_API vorn_status vorn_gaussian_densevector_status(vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                                      void *augmentation,
                                                      const vorn_gaussianaugmentation_info *gainfo) {
    return vorn_gaussian_densematrix_status(m, ginfo, augmentation, 1, gainfo->vinfo_augmentation->sizeof_value,
                                            gainfo);
}

VORN_API vorn_status vorn_gaussian_densematrix_underspecified_status(
    vorn_matrix *m, const vorn_gaussian_info *ginfo, void *augmentation, int cols, size_t stride,
    const vorn_gaussianaugmentation_info *gainfo, vorn_dense_underspecified_fn underspecified,
    void *underspecified_context) {
    return dense_solve_status(m, ginfo, augmentation, cols, stride, gainfo, underspecified,
                              underspecified_context);
}

VORN_API vorn_status vorn_gaussian_densevector_underspecified_status(
    vorn_matrix *m, const vorn_gaussian_info *ginfo, void *augmentation,
    const vorn_gaussianaugmentation_info *gainfo, vorn_dense_underspecified_fn underspecified,
    void *underspecified_context) {
    return vorn_gaussian_densematrix_underspecified_status(m, ginfo, augmentation, 1,
                                                           gainfo->vinfo_augmentation->sizeof_value, gainfo,
                                                           underspecified, underspecified_context);
}

VORN_API vorn_status vorn_gaussian_densematrix_validate(const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                                        int cols, size_t stride,
                                                        const vorn_gaussianaugmentation_info *gainfo,
                                                        vorn_check_info *failed) {
    const validation v(failed);
    return v.result(dense_checks(v.policy, m, ginfo, cols, stride, gainfo));
}

}  // extern "C"
