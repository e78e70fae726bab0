// Doubles to and from Matrix Market text: the conversions of the library's
// record, which the reader and writer inline.
#pragma once

#include "mm_internal.hpp"

namespace vorn::detail::mm {

// The reason that stands for storage that could not be had.
inline constexpr char out_of_memory[] = "out of memory";

// The double nearest to w (correctly rounded), or the reason it has none:
// outside the grammar, a fraction, or beyond the range of doubles.
const char *double_from_text(word w, double *out);

// The same for a text that follows the grammar and is no fraction, with
// the shape check_number found.
const char *double_from_checked(word w, const number_shape &shape, double *out);

// The shortest text that reads back to x's bits, into text when it fits in
// `size` bytes; its length, or 0 for an infinity or a NaN.
std::size_t double_to_text(double x, char *text, std::size_t size);

}  // namespace vorn::detail::mm
