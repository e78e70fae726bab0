// The elimination engine's internal entry, for front-ends that drive it with
// an augmentation policy of their own instead of a vorn_augmentation_ops
// record. The engine template lives in vorn_gaussian.cpp (its contract checks
// must name that module), so every policy used with it is instantiated there.
#pragma once

#include "vorn_core.hpp"

namespace vorn::detail {

// An augmentation policy offers the engine's five row operations:
//   void divide_row(uint32_t row, const void *pivot);
//   void eliminate(uint32_t pivot_row, const void *factor, uint32_t target_row);
//   void swap_rows(uint32_t row1, uint32_t row2);
//   bool underspecified(uint32_t column, uint32_t row);  // false: fail the call
//   void column_done();
// This one calls the slots of the caller's record.
struct ops_augmentation {
    const vorn_augmentation_ops *ops;
    void *augmentation;

    void divide_row(uint32_t row, const void *pivot) {
        ops->divide_row(ops->context, augmentation, row, pivot);
    }
    void eliminate(uint32_t pivot_row, const void *factor, uint32_t target_row) {
        ops->eliminate(ops->context, augmentation, pivot_row, factor, target_row);
    }
    void swap_rows(uint32_t row1, uint32_t row2) { ops->swap_rows(ops->context, augmentation, row1, row2); }
    // An absent slot refuses, so the call fails as with a refusal.
    bool underspecified(uint32_t column, uint32_t row) {
        return ops->underspecified && ops->underspecified(ops->context, augmentation, column, row) != 0;
    }
    void column_done() {
        if (ops->column_done) ops->column_done(ops->context, augmentation);
    }
};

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

// vorn_gaussian with the augmentation reached through `aug`: the same checks,
// the same order of operations, the same result. Explicitly instantiated in
// vorn_gaussian.cpp for each policy.
template <class Aug>
int gaussian_run(vorn_matrix *m, const vorn_gaussian_info *ginfo, Aug &aug);

extern template int gaussian_run<ops_augmentation>(vorn_matrix *, const vorn_gaussian_info *,
                                                   ops_augmentation &);
extern template int gaussian_run<double_dense_augmentation>(vorn_matrix *, const vorn_gaussian_info *,
                                                            double_dense_augmentation &);

}  // namespace vorn::detail
