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

// vorn_gaussian with the augmentation reached through `aug`: the same checks,
// the same order of operations, the same result. Explicitly instantiated in
// vorn_gaussian.cpp for each policy.
template <class Aug>
int gaussian_run(vorn_matrix *m, const vorn_gaussian_info *ginfo, Aug &aug);

extern template int gaussian_run<ops_augmentation>(vorn_matrix *, const vorn_gaussian_info *,
                                                   ops_augmentation &);

}  // namespace vorn::detail
