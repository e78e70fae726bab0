// Dense rational matrices for the exact tests: the reference that every
// answer of libvorn_exact is compared with (elimination over Q), and the
// vorn matrices made from them.
#pragma once

#include <gmp.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "vorn_exact.h"

namespace vorn_exact_test {

// Owned mpq values.
struct mpq_vec {
    std::vector<__mpq_struct> v;
    explicit mpq_vec(std::size_t n) : v(n) {
        for (auto &x : v) mpq_init(&x);
    }
    mpq_vec(const mpq_vec &o) : v(o.v.size()) {
        for (std::size_t i = 0; i < v.size(); ++i) mpq_init(&v[i]), mpq_set(&v[i], &o.v[i]);
    }
    mpq_vec &operator=(const mpq_vec &) = delete;
    ~mpq_vec() {
        for (auto &x : v) mpq_clear(&x);
    }
    mpq_ptr operator[](std::size_t i) { return &v[i]; }
    mpq_srcptr operator[](std::size_t i) const { return &v[i]; }
};

// A dense rational matrix, row-major.
struct dense_q {
    int rows, cols;
    mpq_vec a;
    dense_q(int r, int c) : rows(r), cols(c), a(static_cast<std::size_t>(r) * c) {}
    mpq_ptr at(int i, int j) { return a[static_cast<std::size_t>(i) * cols + j]; }
    mpq_srcptr at(int i, int j) const { return a[static_cast<std::size_t>(i) * cols + j]; }
    // The vorn matrix; with `stored_zeros` every zero is an element too,
    // created and given a zero value in place, which the API allows.
    vorn_matrix *to_vorn(bool stored_zeros = false) const {
        vorn_matrix *m = vorn_matrix_alloc(rows, cols, &vorn_mpq_value_info);
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) {
                if (mpq_sgn(at(i, j)) == 0) {
                    if (!stored_zeros) continue;
                    vorn_element *e = nullptr;
                    EXPECT_EQ(vorn_matrix_find_or_create_element(m, i, j, &e), 0);
                    mpq_init(static_cast<mpq_ptr>(VORN_M_VALUE(e)));
                    continue;
                }
                mpq_t v;
                mpq_init(v);
                mpq_set(v, at(i, j));
                vorn_matrix_set(m, i, j, v);  // taken over
            }
        return m;
    }
};

// Rank and determinant (zero unless square and regular) by dense
// elimination over Q.
inline int dense_rank_det(dense_q m, mpq_ptr det) {
    int rank = 0;
    mpq_set_ui(det, 1, 1);
    mpq_t f, t;
    mpq_init(f);
    mpq_init(t);
    for (int j = 0; j < m.cols && rank < m.rows; ++j) {
        int p = rank;
        while (p < m.rows && mpq_sgn(m.at(p, j)) == 0) ++p;
        if (p == m.rows) continue;
        if (p != rank) {
            for (int c = 0; c < m.cols; ++c) mpq_swap(m.at(p, c), m.at(rank, c));
            mpq_neg(det, det);
        }
        mpq_mul(det, det, m.at(rank, j));
        for (int i = rank + 1; i < m.rows; ++i) {
            mpq_div(f, m.at(i, j), m.at(rank, j));
            for (int c = j; c < m.cols; ++c) {
                mpq_mul(t, f, m.at(rank, c));
                mpq_sub(m.at(i, c), m.at(i, c), t);
            }
        }
        ++rank;
    }
    if (rank < m.rows || m.rows != m.cols) mpq_set_ui(det, 0, 1);
    mpq_clear(f);
    mpq_clear(t);
    return rank;
}

inline int dense_rank(const dense_q &m) {
    mpq_t det;
    mpq_init(det);
    const int rank = dense_rank_det(m, det);
    mpq_clear(det);
    return rank;
}

// b = A x.
inline void product(const dense_q &a, const mpq_vec &x, mpq_vec &b) {
    mpq_t t;
    mpq_init(t);
    for (int i = 0; i < a.rows; ++i) {
        mpq_set_ui(b[static_cast<std::size_t>(i)], 0, 1);
        for (int j = 0; j < a.cols; ++j) {
            mpq_mul(t, a.at(i, j), x[static_cast<std::size_t>(j)]);
            mpq_add(b[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(i)], t);
        }
    }
    mpq_clear(t);
}

}  // namespace vorn_exact_test
