// Rational matrices from text for libvorn_exact's tests: a row-major table
// of decimal rationals ("p/q" or "p", any size) made into a matrix over
// vorn_mpq_value_info, and GMP numbers back as text.
#pragma once

#include <gmp.h>
#include <gtest/gtest.h>

#include <random>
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

// A random sparse n x n matrix: the diagonal and `extra` entries a row,
// of up to `bits` bits, some negative, seeded.
inline vorn_matrix *random_big(int n, int extra, unsigned bits, unsigned seed) {
    gmp_randstate_t r;
    gmp_randinit_default(r);
    gmp_randseed_ui(r, seed);
    std::mt19937 pick(seed);
    vorn_matrix *m = vorn_matrix_alloc(n, n, &vorn_mpq_value_info);
    for (int i = 0; i < n; ++i)
        for (int t = 0; t <= extra; ++t) {
            const int j = t == 0 ? i : static_cast<int>(pick() % static_cast<unsigned>(n));
            mpq_t v;
            mpq_init(v);
            mpz_urandomb(mpq_numref(v), r, bits);
            mpz_setbit(mpq_numref(v), 0);
            if (pick() % 3 == 0) mpq_neg(v, v);
            vorn_matrix_set(m, i, j, v);  // replaces an earlier entry there
        }
    gmp_randclear(r);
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
