// What the everyday operations on a whole matrix share: the module they
// report under, value copies sized at compile time for doubles, and the
// arithmetic policies of sums and matrix-vector products (the caller's
// records, or doubles inlined, computing the same operations in the same
// order).
#pragma once

#include "../vorn_core.hpp"

namespace vorn::detail::ops {

// These calls belong to the matrix module and report their checks under it.
inline constexpr auto &module = modules::matrix;

// A duplicate of a value of `vi` into raw storage: a fixed-size move for a
// descriptor without copy of Size bytes (doubles), else value_duplicate.
template <std::size_t Size>
inline void duplicate_as(const vorn_value_info *vi, const void *src, void *dest) {
    if constexpr (Size != 0)
        std::memcpy(dest, src, Size);
    else
        value_duplicate(vi, src, dest);
}

// Runs run.template operator()<8>() for a descriptor whose duplicate is a
// byte copy of 8 bytes, run<0>() otherwise: one dispatch, no branch per value.
template <class F>
decltype(auto) with_value_size(const vorn_value_info *vi, F &&run) {
    if (!vi->copy && vi->sizeof_value == sizeof(double)) return run.template operator()<sizeof(double)>();
    return run.template operator()<0>();
}

// The arithmetic of C = alpha A + beta B.
struct sum_records {
    record_values values;
    record_op multiply1, multiply2, add;
};
struct sum_doubles {
    double_values values;
    double_multiply multiply1, multiply2;
    double_add add;
};

// The arithmetic of y = alpha A x + beta y.
struct matvec_records {
    record_values values;
    record_op multiply, scale, add;
};
struct matvec_doubles {
    double_values values;
    double_multiply multiply, scale;
    double_add add;
};

template <class K>
inline constexpr bool inlined_doubles =
    std::is_same_v<K, sum_doubles> || std::is_same_v<K, matvec_doubles> || is_double_arithmetic<K>;

// Storage for one temporary value: a local double, or the call's scratch.
template <class K>
struct temporary {
    double local = 0.0;
    void *shared;
    void *get() { return inlined_doubles<K> ? static_cast<void *>(&local) : shared; }
};

}  // namespace vorn::detail::ops
