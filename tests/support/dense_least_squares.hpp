// A dense reference for least squares: Householder QR of a tall matrix in
// the floating type T (double for a peer's accuracy, long double for a
// nearly exact solution), and the normal-equation residual A^T (b - A x)
// measured in long double.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "vorn.h"

namespace vorn_test {

// A matrix of doubles as a dense column-major array (m rows).
inline std::vector<double> dense_columns(const vorn_matrix *a) {
    std::vector<double> d(static_cast<size_t>(a->n_rows) * a->n_cols, 0.0);
    for (int i = 0; i < a->n_rows; ++i)
        for (const vorn_element *e = a->rows[i]; e; e = e->row_next)
            std::memcpy(&d[static_cast<size_t>(e->col) * a->n_rows + i], VORN_M_VALUE(e), sizeof(double));
    return d;
}

// x = argmin ||A x - b|| by Householder QR in T, A dense column-major
// m x n of full column rank.
template <class T>
std::vector<double> qr_least_squares(const std::vector<double> &a_cols, int m, int n,
                                     const std::vector<double> &b) {
    std::vector<T> a(a_cols.begin(), a_cols.end()), y(b.begin(), b.end()), v(static_cast<size_t>(m));
    auto at = [&](int i, int j) -> T & { return a[static_cast<size_t>(j) * m + i]; };
    for (int k = 0; k < n; ++k) {
        T norm = 0;
        for (int i = k; i < m; ++i) norm += at(i, k) * at(i, k);
        norm = std::sqrt(norm);
        const T alpha = at(k, k) > 0 ? -norm : norm;
        for (int i = k; i < m; ++i) v[i] = at(i, k);
        v[k] -= alpha;
        T vv = 0;
        for (int i = k; i < m; ++i) vv += v[i] * v[i];
        if (vv == 0) continue;
        for (int j = k; j < n; ++j) {
            T dot = 0;
            for (int i = k; i < m; ++i) dot += v[i] * at(i, j);
            const T f = 2 * dot / vv;
            for (int i = k; i < m; ++i) at(i, j) -= f * v[i];
        }
        T dot = 0;
        for (int i = k; i < m; ++i) dot += v[i] * y[i];
        const T f = 2 * dot / vv;
        for (int i = k; i < m; ++i) y[i] -= f * v[i];
    }
    std::vector<double> x(static_cast<size_t>(n));
    std::vector<T> xt(static_cast<size_t>(n));
    for (int k = n - 1; k >= 0; --k) {
        T s = y[k];
        for (int j = k + 1; j < n; ++j) s -= at(k, j) * xt[j];
        xt[k] = s / at(k, k);
        x[k] = static_cast<double>(xt[k]);
    }
    return x;
}

// ||A^T (b - A x)||_2 in long double, A given by its matrix of doubles.
inline double normal_residual(const vorn_matrix *a, const std::vector<double> &b, const std::vector<double> &x) {
    std::vector<long double> r(b.begin(), b.end()), g(static_cast<size_t>(a->n_cols), 0.0L);
    for (int i = 0; i < a->n_rows; ++i)
        for (const vorn_element *e = a->rows[i]; e; e = e->row_next) {
            double v;
            std::memcpy(&v, VORN_M_VALUE(e), sizeof v);
            r[i] -= static_cast<long double>(v) * x[e->col];
        }
    for (int i = 0; i < a->n_rows; ++i)
        for (const vorn_element *e = a->rows[i]; e; e = e->row_next) {
            double v;
            std::memcpy(&v, VORN_M_VALUE(e), sizeof v);
            g[e->col] += static_cast<long double>(v) * r[i];
        }
    long double s = 0;
    for (long double t : g) s += t * t;
    return static_cast<double>(std::sqrt(s));
}

}  // namespace vorn_test
