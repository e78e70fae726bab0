// A dense reference model: a row-major table of values of a plain type.
#pragma once

#include "vorn.h"

#include <cstring>
#include <vector>

namespace vorn_test {

template <class T>
struct dense {
    int n_rows = 0, n_cols = 0;
    std::vector<T> a;

    dense() = default;
    dense(int r, int c, T fill = T{}) : n_rows(r), n_cols(c), a(static_cast<size_t>(r) * c, fill) {}
    T &operator()(int i, int j) { return a[static_cast<size_t>(i) * n_cols + j]; }
    const T &operator()(int i, int j) const { return a[static_cast<size_t>(i) * n_cols + j]; }
    bool operator==(const dense &o) const = default;

    // Reads every position of m through vorn_matrix_get.
    static dense of(const vorn_matrix *m) {
        dense d(m->n_rows, m->n_cols);
        for (int i = 0; i < m->n_rows; ++i)
            for (int j = 0; j < m->n_cols; ++j) {
                T v;
                vorn_matrix_get(m, i, j, &v);
                d(i, j) = v;
            }
        return d;
    }
};

}  // namespace vorn_test
