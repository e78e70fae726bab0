// Least squares through the augmented system
//
//     [ alpha I   A ] [ r / alpha ]   [ b ]
//     [ A^T       0 ] [ x         ] = [ 0 ],
//
// whose second block row says A^T r = 0 for r = b - A x: x solves the
// normal equations without A^T A ever being formed, and the sparse LU with
// its pivot rule keeps the elimination stable where the normal equations
// would square the condition number. The system is read straight into the
// factorization's columns (A's value bytes and one alpha, never
// duplicated on the way), so it costs no matrix of its own.
//
// alpha: over the library's doubles the power of two at the binary
// exponent of A's largest entry, so that scaling by it is exact and the
// identity block is of A's size. Measured on well1033 and illc1033 against
// alpha down to 2^-24 of that (before refinement): this one gave the
// smallest normal-equation residual ||A^T r||; a smaller alpha, nearer the
// smallest singular value as the classical analysis prefers, gave x nearer
// the solution on illc1033 but a residual up to 400x a QR's. Refinement of
// the augmented system (below) then takes both the residual and x past a
// dense QR's. Over any other type alpha is the record's one: exact fields
// need no scale, and no refinement.
#include <cfloat>
#include <cmath>

#include "lu_internal.hpp"

namespace vorn::detail::lu {

namespace {

// The power of two at the binary exponent of the largest finite magnitude
// of A (1 for a matrix without one).
double identity_scale(const vorn_matrix *a) {
    double largest = 0.0;
    for (int32_t i = 0; i < a->n_rows; ++i)
        for (const vorn_element *e = a->rows[i]; e; e = e->row_next) {
            const double v = std::fabs(load_double(element_value(e)));
            if (v > largest && v <= DBL_MAX) largest = v;
        }
    return largest > 0.0 ? std::ldexp(1.0, std::ilogb(largest)) : 1.0;
}

// The magnitude of a value for the row maxima of the threshold rule.
struct measure {
    double (*magnitude)(void *context, const void *value);
    void *context;
    double operator()(const void *value) const {
        const double v = magnitude(context, value);
        return v <= DBL_MAX ? v : 0.0;
    }
};

// Reads the augmented system of the m x n matrix A into `in`'s columns:
// column i < m holds alpha at row i and row i of A at rows m + j; column
// m + j holds column j of A. One walk over A's rows, which ascend, puts
// every column in order. False when memory runs out or the system has too
// many entries for the factorization's ints.
bool read_augmented(const vorn_matrix *a, const void *alpha, const vorn_lu_options &options,
                    factor_input &in) {
    const int32_t m = a->n_rows;
    // m + 2 nnz(A) entries, of which m at least: within the bound, the
    // order m + n <= 2 m fits the ints too.
    std::size_t nnz = static_cast<std::size_t>(m);
    for (int32_t i = 0; i < m; ++i)
        for (const vorn_element *e = a->rows[i]; e; e = e->row_next) nnz += 2;
    if (nnz > INT32_MAX / 4) return false;
    const std::size_t n_total = static_cast<std::size_t>(m) + static_cast<std::size_t>(a->n_cols);
    columns &k = in.a;
    k.n = k.n_rows = static_cast<int>(n_total);
    k.nnz = static_cast<int>(nnz);
    k.size = a->vinfo->sizeof_value;
    in.start = scratch_alloc(sizeof(int) * (n_total + 2));
    if (!in.start) return false;
    k.start = static_cast<int *>(in.start.get());
    std::memset(k.start, 0, sizeof(int) * (n_total + 2));
    for (int32_t i = 0; i < m; ++i) {
        ++k.start[i + 2];
        for (const vorn_element *e = a->rows[i]; e; e = e->row_next) {
            ++k.start[i + 2];
            ++k.start[m + static_cast<int32_t>(e->col) + 2];
        }
    }
    const bool maxima = options.pivot_rule == VORN_LU_PIVOT_THRESHOLD;
    in.block = workspace_alloc(k, maxima, in.o, in.w);
    if (!in.block) return false;
    for (int j = 0; j < k.n; ++j) k.start[j + 2] += k.start[j + 1];
    int *cursor = k.start + 1;
    const measure size_of{options.magnitude, options.magnitude_context};
    if (maxima)
        for (int j = 0; j < k.n; ++j) k.row_max[j] = 0.0;
    auto place = [&](int col, int row, const void *value) {
        const int dest = cursor[col]++;
        k.row[dest] = row;
        std::memcpy(k.values + static_cast<std::size_t>(dest) * k.size, value, k.size);
        if (maxima) {
            const double v = size_of(value);
            if (v > k.row_max[row]) k.row_max[row] = v;
        }
    };
    for (int32_t i = 0; i < m; ++i) {
        place(i, i, alpha);
        for (const vorn_element *e = a->rows[i]; e; e = e->row_next) {
            const int j = m + static_cast<int>(e->col);
            place(i, j, element_value(e));
            place(j, i, element_value(e));
        }
    }
    if (maxima)
        for (int j = 0; j < k.n; ++j)
            if (k.row_max[j] == 0.0) k.row_max[j] = 1.0;
    return true;
}

// The factor of the augmented system, alpha made and destroyed around it.
int factor_augmented(const vorn_matrix *a, const vorn_gaussian_info *ginfo, const vorn_lu_options &options,
                     bool scaled, double scale, vorn_lu **lu) {
    const vorn_value_info *vinfo = a->vinfo;
    scratch_ptr alpha_storage = scratch_alloc(vinfo->sizeof_value);
    if (!alpha_storage) return VORN_LU_NO_MEMORY;
    void *alpha = alpha_storage.get();
    if (scaled)
        store_double(alpha, scale);
    else
        vinfo->one(vinfo->context, alpha);
    factor_input in;
    int status = VORN_LU_NO_MEMORY;
    if (read_augmented(a, alpha, options, in)) status = factor_read(in, vinfo, ginfo, options, lu, nullptr);
    value_destroy(vinfo, alpha);
    return status;
}

// The residual of the augmented system over doubles for one column y of
// the solution block (n_rows + n_cols values, `stride` doubles apart):
// b - alpha s - A x in the first block, -A^T s in the second, into res
// (contiguous); its largest magnitude.
double augmented_residual(const vorn_matrix *a, double alpha, const char *b, std::size_t b_stride,
                          const double *y, std::size_t stride, double *res) {
    const auto m = static_cast<std::size_t>(a->n_rows), n_total = m + static_cast<std::size_t>(a->n_cols);
    for (std::size_t t = m; t < n_total; ++t) res[t] = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        const double yi = y[i * stride];
        double ri = load_double(b + i * b_stride) - alpha * yi;
        for (const vorn_element *e = a->rows[i]; e; e = e->row_next) {
            const double v = load_double(element_value(e));
            const std::size_t row = m + e->col;
            ri -= v * y[row * stride];
            res[row] -= v * yi;
        }
        res[i] = ri;
    }
    double largest = 0.0;
    for (std::size_t t = 0; t < n_total; ++t)
        if (!(std::fabs(res[t]) <= largest)) largest = std::fabs(res[t]);
    return largest;
}

// Over doubles each column of the solution is refined with the factor in
// the matrix's own precision, which makes the augmented system as accurate
// as a QR (one step suffices in the classical analysis): corrections from
// the residual of the whole system, at most a few, kept while they halve
// it, the best solution met the result. Column by column, so that each
// right-hand side of a block gets the bits it gets alone.
bool refine(const vorn_matrix *a, const vorn_lu *lu, const vorn_gaussianaugmentation_info *gainfo, double alpha,
            const char *b, std::size_t b_stride, double *y, int cols) {
    constexpr int max_steps = 3;
    const std::size_t n_total = static_cast<std::size_t>(a->n_rows) + static_cast<std::size_t>(a->n_cols);
    const auto k = static_cast<std::size_t>(cols);
    scratch_ptr storage = scratch_alloc(sizeof(double) * 2 * n_total);
    if (!storage) return false;
    double *res = static_cast<double *>(storage.get()), *best = res + n_total;
    for (std::size_t c = 0; c < k; ++c) {
        double *yc = y + c;
        const char *bc = b + c * sizeof(double);
        for (std::size_t t = 0; t < n_total; ++t) best[t] = yc[t * k];
        double best_norm = augmented_residual(a, alpha, bc, b_stride, yc, k, res), last = best_norm;
        for (int step = 0; step < max_steps && best_norm > 0.0; ++step) {
            if (!solve_dense(lu, reinterpret_cast<char *>(res), 1, sizeof(double), gainfo)) return false;
            for (std::size_t t = 0; t < n_total; ++t) yc[t * k] += res[t];
            const double norm = augmented_residual(a, alpha, bc, b_stride, yc, k, res);
            if (norm < best_norm) {
                best_norm = norm;
                for (std::size_t t = 0; t < n_total; ++t) best[t] = yc[t * k];
            }
            if (!(norm <= 0.5 * last)) break;
            last = norm;
        }
        for (std::size_t t = 0; t < n_total; ++t) yc[t * k] = best[t];
    }
    return true;
}

}  // namespace

int least_squares(const vorn_matrix *a, const vorn_gaussian_info *ginfo,
                  const vorn_gaussianaugmentation_info *gainfo, const vorn_lu_options &options,
                  const char *b, int cols, std::size_t b_stride, char *x, std::size_t x_stride, char *r,
                  std::size_t r_stride) {
    const vorn_value_info *aug = gainfo->vinfo_augmentation;
    const bool scaled = a->vinfo == &vorn_double_value_info && aug == &vorn_double_value_info;
    const double scale = scaled ? identity_scale(a) : 1.0;
    vorn_lu *lu = nullptr;
    const int status = factor_augmented(a, ginfo, options, scaled, scale, &lu);
    if (status != VORN_LU_OK) return status;
    const auto m = static_cast<std::size_t>(a->n_rows), n_total = m + static_cast<std::size_t>(a->n_cols);
    const std::size_t size = aug->sizeof_value, width = size * static_cast<std::size_t>(cols);
    scratch_ptr storage = scratch_alloc(n_total * width);
    if (!storage) {
        vorn_lu_free(lu);
        return VORN_LU_NO_MEMORY;
    }
    char *block = static_cast<char *>(storage.get());
    for (std::size_t i = 0; i < n_total; ++i)
        for (std::size_t c = 0; c < static_cast<std::size_t>(cols); ++c) {
            char *dest = block + i * width + c * size;
            if (i < m)
                value_duplicate(aug, b + i * b_stride + c * size, dest);
            else
                aug->zero(aug->context, dest);
        }
    bool solved = solve_dense(lu, block, cols, width, gainfo);
    if (solved && scaled) solved = refine(a, lu, gainfo, scale, b, b_stride, reinterpret_cast<double *>(block), cols);
    vorn_lu_free(lu);
    if (!solved) {
        for (std::size_t t = 0; t < n_total * static_cast<std::size_t>(cols); ++t)
            value_destroy(aug, block + t * size);
        return VORN_LU_NO_MEMORY;
    }
    // The first block is r / alpha; the values move to the caller as bytes.
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t c = 0; c < static_cast<std::size_t>(cols); ++c) {
            char *value = block + i * width + c * size;
            if (!r) {
                value_destroy(aug, value);
                continue;
            }
            if (scaled) store_double(value, load_double(value) * scale);
            std::memcpy(r + i * r_stride + c * size, value, size);
        }
    for (std::size_t i = m; i < n_total; ++i)
        std::memcpy(x + (i - m) * x_stride, block + i * width, width);
    return VORN_LU_OK;
}

}  // namespace vorn::detail::lu
