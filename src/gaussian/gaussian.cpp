// Gauss-Jordan elimination with the augmentation behind the caller's record
// of row operations.
#include "engine.hpp"

using namespace vorn::detail;

namespace {

// The slots of the caller's record.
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

}  // namespace

extern "C" {

VORN_API int vorn_gaussian(vorn_matrix *m, const vorn_gaussian_info *ginfo, void *augmentation,
                           const vorn_augmentation_ops *aug_ops) {
    ops_augmentation aug{aug_ops, augmentation};
    return gaussian_run(m, ginfo, aug);
}

}  // extern "C"
