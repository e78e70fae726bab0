// Augmentation records of the engine's tests.
#pragma once

#include "vorn.h"

namespace vorn_test {

// An augmentation that ignores every row operation and accepts every
// column without a pivot: what the engine does to the coefficient matrix
// alone.
inline const vorn_augmentation_ops ignoring_ops = {
    [](void *, void *, uint32_t, const void *) {},
    [](void *, void *, uint32_t, const void *, uint32_t) {},
    [](void *, void *, uint32_t, uint32_t) {},
    [](void *, void *, uint32_t, uint32_t) { return 1; },
    nullptr,
    nullptr,
};

}  // namespace vorn_test
