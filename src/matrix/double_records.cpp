// The library's records for sums and matrix-vector products of doubles.
// The operations only matter to a caller that copies a record: the library
// runs its inlined arithmetic for these two, with the same results.
#include "ops_internal.hpp"

using namespace vorn::detail;

namespace {
void multiply_fn(void *, const void *a, const void *b, void *out) {
    store_double(out, load_double(a) * load_double(b));
}
void add_fn(void *, const void *a, const void *b, void *out) { store_double(out, load_double(a) + load_double(b)); }
}  // namespace

extern "C" {

const vorn_sum_info vorn_double_sum_info = {
    .in1 = &vorn_double_value_info,
    .in2 = &vorn_double_value_info,
    .out = &vorn_double_value_info,
    .multiply1 = multiply_fn,
    .multiply2 = multiply_fn,
    .add = add_fn,
    .context = nullptr,
};

const vorn_matvec_info vorn_double_matvec_info = {
    .matrix = &vorn_double_value_info,
    .vector = &vorn_double_value_info,
    .out = &vorn_double_value_info,
    .multiply = multiply_fn,
    .scale = multiply_fn,
    .add = add_fn,
    .context = nullptr,
};

}  // extern "C"
