// Iterative refinement of a solve over doubles: the residual of the
// solution from the matrix itself, its correction solved with the factor,
// for as long as the backward error keeps falling.
#include <cfloat>
#include <cmath>

#include "lu_internal.hpp"

namespace vorn::detail::lu {

namespace {

// r = b - A x in the order of m's row lists, and the componentwise
// backward error max_i |r_i| / (|A| |x| + |b|)_i (a row whose denominator
// is zero counts only when its residual is not: then infinity).
double residual(const vorn_matrix *m, const double *b, const double *x, double *r) {
    double worst = 0.0;
    for (int32_t i = 0; i < m->n_rows; ++i) {
        double ri = b[i], scale = std::fabs(b[i]);
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) {
            const double a = load_double(element_value(e));
            ri -= a * x[e->col];
            scale += std::fabs(a) * std::fabs(x[e->col]);
        }
        r[i] = ri;
        const double err = ri == 0.0 ? 0.0 : std::fabs(ri) / scale;
        if (err > worst || std::isnan(err)) worst = err;
    }
    return worst;
}

bool solve_in_place(const vorn_lu *lu, double *x) {
    return solve_dense(lu, reinterpret_cast<char *>(x), 1, sizeof(double), &vorn_double_gaussianaugmentation_info);
}

}  // namespace

// As LAPACK's refinement stops: at the rounding unit, or once a step no
// longer halves the backward error; the best solution met is the result,
// so that a step that makes things worse is never kept.
int solve_refine(const vorn_lu *lu, const vorn_matrix *m, const double *b, double *x, int max_steps,
                 double *backward_error) {
    const auto n = static_cast<std::size_t>(lu->n);
    scratch_ptr storage = scratch_alloc(sizeof(double) * 3 * n);
    if (!storage) return VORN_LU_NO_MEMORY;
    double *y = static_cast<double *>(storage.get()), *r = y + n, *best = r + n;
    std::memcpy(y, b, sizeof(double) * n);
    if (!solve_in_place(lu, y)) return VORN_LU_NO_MEMORY;
    std::memcpy(best, y, sizeof(double) * n);
    double best_error = residual(m, b, y, r);
    double last = best_error;
    for (int step = 0; step < max_steps && best_error > DBL_EPSILON; ++step) {
        if (!solve_in_place(lu, r)) return VORN_LU_NO_MEMORY;
        for (std::size_t i = 0; i < n; ++i) y[i] += r[i];
        const double error = residual(m, b, y, r);
        if (error < best_error) {
            best_error = error;
            std::memcpy(best, y, sizeof(double) * n);
        }
        if (!(error <= 0.5 * last)) break;
        last = error;
    }
    std::memcpy(x, best, sizeof(double) * n);
    if (backward_error) *backward_error = best_error;
    return VORN_LU_OK;
}

}  // namespace vorn::detail::lu
