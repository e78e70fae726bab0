// The condition of a factor of doubles: an estimate of the reciprocal
// 1-norm condition number, 1 / (||A||_1 ||A^-1||_1), with ||A^-1||_1 from
// Hager's method as Higham refined it (solves with A and with A^T, at most
// five, then an alternating vector that catches what the gradient misses),
// of A or of A with its rows and columns scaled by powers of two (as an
// equilibrating solver sees it), and the pivot growth of the factorization.
#include <cfloat>
#include <cmath>

#include "lu_internal.hpp"

namespace vorn::detail::lu {

namespace {

// The matrix whose condition is estimated: diag(r) A diag(c), or A itself
// without scales. Its inverse is diag(1/c) A^-1 diag(1/r).
struct scaled {
    const vorn_lu *lu;
    const double *r, *c;  // null, or one power of two per row and per column
};

// x = B^-1 x, or B^-T x, for B = diag(r) A diag(c).
bool solve(const scaled &b, double *x, bool transposed) {
    const int32_t n = b.lu->n;
    const double *first = transposed ? b.c : b.r, *last = transposed ? b.r : b.c;
    if (first)
        for (int32_t i = 0; i < n; ++i) x[i] /= first[i];
    char *block = reinterpret_cast<char *>(x);
    const auto *gainfo = &vorn_double_gaussianaugmentation_info;
    const bool ok = transposed ? solve_transpose_dense(b.lu, block, 1, sizeof(double), gainfo)
                               : solve_dense(b.lu, block, 1, sizeof(double), gainfo);
    if (last)
        for (int32_t i = 0; i < n; ++i) x[i] /= last[i];
    return ok;
}

double norm1(const double *x, int32_t n) {
    double s = 0.0;
    for (int32_t i = 0; i < n; ++i) s += std::fabs(x[i]);
    return s;
}

// The first position of the largest magnitude.
int32_t largest(const double *x, int32_t n) {
    int32_t j = 0;
    for (int32_t i = 1; i < n; ++i)
        if (std::fabs(x[i]) > std::fabs(x[j])) j = i;
    return j;
}

// Writes the signs of x (+1 for zero) to sign; whether they were already
// those of sign.
bool signs(const double *x, double *sign, int32_t n) {
    bool same = true;
    for (int32_t i = 0; i < n; ++i) {
        const double s = x[i] >= 0.0 ? 1.0 : -1.0;
        same = same && s == sign[i];
        sign[i] = s;
    }
    return same;
}

// A lower bound of ||A^-1||_1 (exact for most matrices), in *estimate;
// x and sign hold n doubles each. False when memory runs out.
bool inverse_norm(const scaled &lu, double *x, double *sign, double *estimate) {
    const int32_t n = lu.lu->n;
    for (int32_t i = 0; i < n; ++i) x[i] = 1.0 / n;
    if (!solve(lu, x, false)) return false;
    double est = norm1(x, n);
    if (n > 1) {
        for (int32_t i = 0; i < n; ++i) sign[i] = 0.0;
        signs(x, sign, n);
        std::memcpy(x, sign, sizeof(double) * static_cast<std::size_t>(n));
        if (!solve(lu, x, true)) return false;
        int32_t j = largest(x, n);
        for (int iter = 2; iter <= 5; ++iter) {
            // The column of A^-1 the gradient points at.
            for (int32_t i = 0; i < n; ++i) x[i] = i == j ? 1.0 : 0.0;
            if (!solve(lu, x, false)) return false;
            // Each norm is a lower bound: keep the largest.
            const double previous = est, current = norm1(x, n);
            if (current > est) est = current;
            if (signs(x, sign, n) || current <= previous) break;
            std::memcpy(x, sign, sizeof(double) * static_cast<std::size_t>(n));
            if (!solve(lu, x, true)) return false;
            const int32_t last = j;
            j = largest(x, n);
            if (x[last] == std::fabs(x[j])) break;
        }
        // Alternating signs of growing size: a second, independent try.
        for (int32_t i = 0; i < n; ++i)
            x[i] = (i % 2 ? -1.0 : 1.0) * (1.0 + static_cast<double>(i) / (n - 1));
        if (!solve(lu, x, false)) return false;
        const double alternative = 2.0 * norm1(x, n) / (3.0 * n);
        if (alternative > est) est = alternative;
    }
    *estimate = est;
    return true;
}

// The largest magnitude and the sum of magnitudes of each column of
// diag(r) m diag(c) (of m without scales); the largest sum, the 1-norm, as
// the result (NaN when a value is NaN).
double column_norms(const vorn_matrix *m, const double *r, const double *c, double *col_max,
                    double *col_sum) {
    for (int32_t j = 0; j < m->n_cols; ++j) col_max[j] = col_sum[j] = 0.0;
    for (int32_t i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) {
            double a = std::fabs(load_double(element_value(e)));
            // Scaled in two steps: r[i] * c[j] alone can overflow where
            // a subnormal's scale was split between its row and column.
            if (r) a = a * r[i] * c[e->col];
            col_sum[e->col] += a;
            if (a > col_max[e->col]) col_max[e->col] = a;
        }
    double norm = 0.0;
    for (int32_t j = 0; j < m->n_cols; ++j)
        if (col_sum[j] > norm || std::isnan(col_sum[j])) norm = col_sum[j];
    return norm;
}

// The power of two nearest below 1 / x (1 for a zero or not finite x), so
// that scaling by it is exact. Below the normal range 1 / x has no power
// of two: the scale stops at the largest, 2^(DBL_MAX_EXP - 1), and the
// column scale, taken after it, makes up the rest.
double reciprocal_power(double x) {
    if (!(x > 0.0 && x <= DBL_MAX)) return 1.0;
    const int e = -std::ilogb(x);
    return std::ldexp(1.0, e < DBL_MAX_EXP - 1 ? e : DBL_MAX_EXP - 1);
}

// Rows first, then columns, brought to a largest magnitude in [1, 2): r
// from the rows of m, c from the columns of diag(r) m. `col_max` has n
// doubles of room.
void equilibrate(const vorn_matrix *m, double *r, double *c, double *col_max) {
    for (int32_t i = 0; i < m->n_rows; ++i) {
        double largest = 0.0;
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) {
            const double a = std::fabs(load_double(element_value(e)));
            if (a > largest && a <= DBL_MAX) largest = a;
        }
        r[i] = reciprocal_power(largest);
    }
    for (int32_t j = 0; j < m->n_cols; ++j) col_max[j] = 0.0;
    for (int32_t i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) {
            const double a = std::fabs(load_double(element_value(e))) * r[i];
            if (a > col_max[e->col] && a <= DBL_MAX) col_max[e->col] = a;
        }
    for (int32_t j = 0; j < m->n_cols; ++j) c[j] = reciprocal_power(col_max[j]);
}

}  // namespace

int rcond(const vorn_lu *lu, const vorn_matrix *m, bool equilibrated, double *result) {
    const int32_t n = lu->n;
    if (n == 0) return *result = 1.0, VORN_LU_OK;
    if (lu->rank < n) return *result = 0.0, VORN_LU_OK;
    scratch_ptr storage = scratch_alloc(sizeof(double) * 4 * static_cast<std::size_t>(n));
    if (!storage) return VORN_LU_NO_MEMORY;
    auto *x = static_cast<double *>(storage.get()), *sign = x + n, *r = sign + n, *c = r + n;
    scaled b{lu, nullptr, nullptr};
    if (equilibrated) {
        equilibrate(m, r, c, x);
        b.r = r, b.c = c;
    }
    const double norm_a = column_norms(m, b.r, b.c, x, sign);
    double norm_inv;
    if (!inverse_norm(b, x, sign, &norm_inv)) return VORN_LU_NO_MEMORY;
    // Overflow, a NaN or an infinity: singular to working precision. The
    // estimate may fall short of the true norm, never the product below 1.
    const double product = norm_a * norm_inv;
    *result = product > 0.0 && product <= DBL_MAX ? (product > 1.0 ? 1.0 / product : 1.0) : 0.0;
    return VORN_LU_OK;
}

int pivot_growth(const vorn_lu *lu, const vorn_matrix *m, double *result) {
    scratch_ptr storage = scratch_alloc(sizeof(double) * 2 * static_cast<std::size_t>(m->n_cols));
    if (!storage) return VORN_LU_NO_MEMORY;
    auto *col_max = static_cast<double *>(storage.get()), *col_sum = col_max + m->n_cols;
    column_norms(m, nullptr, nullptr, col_max, col_sum);
    double growth = lu->rank > 0 ? 0.0 : 1.0;
    for (int32_t k = 0; k < lu->rank; ++k) {
        double u = 0.0;
        for (std::size_t t = lu->up[k]; t < lu->up[k + 1]; ++t) {
            const double a = std::fabs(load_double(lu->ux + t * sizeof(double)));
            if (a > u || std::isnan(a)) u = a;
        }
        const double g = u / col_max[lu->q[k]];
        if (g > growth || std::isnan(g)) growth = g;
    }
    *result = growth;
    return VORN_LU_OK;
}

}  // namespace vorn::detail::lu
