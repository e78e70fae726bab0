// Rational matrices from text for libvorn_exact's tests: a row-major table
// of decimal rationals ("p/q" or "p", any size) made into a matrix over
// vorn_mpq_value_info, and GMP numbers back as text.
#pragma once

#include <gmp.h>
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "vorn_exact.h"

namespace vorn_test {

// Zeros are left out (no stored zero).
inline vorn_matrix *mpq_matrix(int rows, int cols, const std::vector<const char *> &text) {
    vorn_matrix *m = vorn_matrix_alloc(rows, cols, &vorn_mpq_value_info);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            mpq_t q;
            mpq_init(q);
            EXPECT_EQ(mpq_set_str(q, text[static_cast<std::size_t>(i * cols + j)], 10), 0);
            mpq_canonicalize(q);
            if (mpq_sgn(q) != 0) {
                vorn_matrix_set(m, i, j, q);
            } else {
                mpq_clear(q);
            }
        }
    return m;
}

// Decimal text of an mpq_t or mpz_t, its buffer given back to GMP's own
// free function.
template <class T>
std::string gmp_text(const T *v) {
    char *c;
    if constexpr (std::is_same_v<T, __mpq_struct>)
        c = mpq_get_str(nullptr, 10, v);
    else
        c = mpz_get_str(nullptr, 10, v);
    std::string s(c);
    void (*free_fn)(void *, std::size_t);
    mp_get_memory_functions(nullptr, nullptr, &free_fn);
    free_fn(c, s.size() + 1);
    return s;
}

}  // namespace vorn_test
