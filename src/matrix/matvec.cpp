// y = alpha op(A) x + beta y over dense vectors and column-major blocks.
// Both forms walk A's row lists only, in the order they are stored: A x
// sums along a row, A^T x scatters each row's products into one running sum
// per column. Since the rows come in ascending order, every sum of A^T x
// meets its products in ascending row, the order a walk of its column
// would give, without the jumps through memory that column lists make.
#include "ops_internal.hpp"

using namespace vorn::detail;
using namespace vorn::detail::ops;

namespace {

// An offset into the call's scratch, which inlined doubles do without
// (null, and no offset is added to it).
inline char *scratch_at(char *base, std::size_t offset) { return base ? base + offset : nullptr; }

// What one call computes with, beyond A: the scalars, whether they are
// zero, and the strides of its value types.
struct matvec_call {
    const void *alpha, *beta;
    bool alpha_zero, beta_zero;
    std::size_t x_size, y_size;
};

// y_i = alpha s + beta y_i; s is null when alpha is zero (no sum formed).
template <class K>
void finish(const K &k, const matvec_call &c, const void *s, void *y, void *scratch) {
    temporary<K> scaled{0.0, scratch};
    void *t = scaled.get();
    if (c.beta_zero) {
        k.values.destroy(y);
        if (s)
            k.scale(c.alpha, s, y);
        else
            k.values.zero(y);
        return;
    }
    k.scale(c.beta, y, t);
    k.values.destroy(y);
    if (!s) {
        std::memcpy(y, t, k.values.size());
        return;
    }
    k.scale(c.alpha, s, y);
    k.add(y, t, y);
    k.values.destroy(t);
}

// sum += a x, the product destroyed once added.
template <class K>
inline void add_product(const K &k, void *sum, const void *a, const void *x, void *product) {
    k.multiply(a, x, product);
    k.add(sum, product, sum);
    k.values.destroy(product);
}

// The scalars of a call over doubles: y_i = alpha s + beta y_i as finish
// forms it (the two products, then their sum), or alpha s when beta is zero.
struct double_scalars {
    double alpha, beta;
    bool beta_zero;
    double apply(double s, double y) const { return beta_zero ? alpha * s : alpha * s + beta * y; }
};

// y = alpha A x + beta y over doubles, alpha not zero. Two rows at once:
// two independent chains of sums instead of one, each row's sum still
// formed in its own ascending order (0 + p0 + p1 + ...), so the bits are
// those of one row at a time. (Four chains are no faster on a matrix in
// the caches, and slower on one that is not: the walks then leave the
// order of memory that the processor's prefetching follows.)
void double_rows(const double_scalars &d, const vorn_matrix *a, const double *x, double *y) {
    const std::size_t stride = element_stride(a);
    auto step = [x, stride](const vorn_element *&e, double &s) {
        s = s + load_double(element_value(e)) * x[e->col];
        e = successor<row_dir>(e, stride);
    };
    int32_t i = 0;
    for (; i + 2 <= a->n_rows; i += 2) {
        const vorn_element *e0 = a->rows[i], *e1 = a->rows[i + 1];
        double s0 = 0.0, s1 = 0.0;
        while (e0 && e1) {
            step(e0, s0);
            step(e1, s1);
        }
        while (e0) step(e0, s0);
        while (e1) step(e1, s1);
        y[i] = d.apply(s0, y[i]);
        y[i + 1] = d.apply(s1, y[i + 1]);
    }
    if (i < a->n_rows) {
        double s = 0.0;
        for (const vorn_element *e = a->rows[i]; e;) step(e, s);
        y[i] = d.apply(s, y[i]);
    }
}

// y = alpha A^T x + beta y over doubles, alpha not zero: each row's
// products scattered into one running sum per column, the rows in
// ascending order, so every sum meets its rows in ascending order. The
// products of one row go to distinct sums and do not wait for each other.
// The sums are formed in y itself when beta is zero (its old values take no
// part), else in `sums`.
void double_cols(const double_scalars &d, const vorn_matrix *a, const double *x, double *y, double *sums) {
    const std::size_t stride = element_stride(a);
    const auto n = static_cast<std::size_t>(a->n_cols);
    double *s = d.beta_zero ? y : sums;
    for (std::size_t j = 0; j < n; ++j) s[j] = 0.0;
    for (int32_t i = 0; i < a->n_rows; ++i) {
        const double xi = x[i];
        // Two elements a step: both loaded before either sum is stored.
        for (const vorn_element *e = a->rows[i]; e;) {
            const vorn_element *f = successor<row_dir>(e, stride);
            const uint32_t j = e->col;
            const double p = load_double(element_value(e)) * xi;
            if (!f) {
                s[j] = s[j] + p;
                break;
            }
            e = successor<row_dir>(f, stride);
            const uint32_t k = f->col;
            const double q = load_double(element_value(f)) * xi;
            s[j] = s[j] + p;
            s[k] = s[k] + q;
        }
    }
    for (std::size_t j = 0; j < n; ++j) y[j] = d.apply(s[j], y[j]);
}

// y = alpha A x + beta y. Scratch holds three values: the sum, the product
// and the scaled y.
template <class K>
void multiply_rows(const K &k, const matvec_call &c, const vorn_matrix *a, const char *x, char *y, char *scratch) {
    const std::size_t size = c.y_size;
    temporary<K> sum{0.0, scratch}, product{0.0, scratch_at(scratch, align_up(size))};
    char *scaled = scratch_at(scratch, 2 * align_up(size));
    for (int32_t i = 0; i < a->n_rows; ++i) {
        char *yi = y + static_cast<std::size_t>(i) * size;
        if (c.alpha_zero) {
            finish(k, c, nullptr, yi, scaled);
            continue;
        }
        void *s = sum.get();
        k.values.zero(s);
        for (const vorn_element *e = a->rows[i]; e; e = e->row_next)
            add_product(k, s, element_value(e), x + e->col * c.x_size, product.get());
        finish(k, c, s, yi, scaled);
        k.values.destroy(s);
    }
}

// y = alpha A^T x + beta y, the sums in `sums` (one per column of A).
template <class K>
void multiply_cols(const K &k, const matvec_call &c, const vorn_matrix *a, const char *x, char *y, char *scratch,
                   char *sums) {
    const std::size_t size = c.y_size;
    temporary<K> product{0.0, scratch_at(scratch, align_up(size))};
    char *scaled = scratch_at(scratch, 2 * align_up(size));
    const auto n = static_cast<std::size_t>(a->n_cols);
    if (!c.alpha_zero) {
        for (std::size_t j = 0; j < n; ++j) k.values.zero(sums + j * size);
        for (int32_t i = 0; i < a->n_rows; ++i) {
            const char *xi = x + static_cast<std::size_t>(i) * c.x_size;
            for (const vorn_element *e = a->rows[i]; e; e = e->row_next)
                add_product(k, sums + e->col * size, element_value(e), xi, product.get());
        }
    }
    for (std::size_t j = 0; j < n; ++j) {
        finish(k, c, c.alpha_zero ? nullptr : sums + j * size, y + j * size, scaled);
        if (!c.alpha_zero) k.values.destroy(sums + j * size);
    }
}

// The checks of the vector product, which the block product makes first;
// for the calls and their validators.
bool matvec_checks(const checks &c, int trans, const void *alpha, const vorn_matrix *a, const void *beta,
                   const vorn_matvec_info *info) {
    VORN_CHECK_IN(c, module, 170, "a", a);
    VORN_CHECK_IN(c, module, 171, "info", info);
    VORN_CHECK_IN(c, module, 172, "alpha && beta", alpha && beta);
    VORN_CHECK_IN(c, module, 173, "trans == VORN_NO_TRANSPOSE || trans == VORN_TRANSPOSE",
                  trans == VORN_NO_TRANSPOSE || trans == VORN_TRANSPOSE);
    VORN_CHECK_IN(c, module, 175, "info->matrix == a->vinfo", info->matrix == a->vinfo);
    return true;
}
bool denseblock_checks(const checks &c, int trans, const void *alpha, const vorn_matrix *a, int cols,
                       std::size_t ldx, const void *beta, std::size_t ldy, const vorn_matvec_info *info) {
    if (!matvec_checks(c, trans, alpha, a, beta, info)) return false;
    VORN_CHECK_IN(c, module, 233, "cols >= 0", cols >= 0);
    const bool t = trans == VORN_TRANSPOSE;
    const auto x_rows = static_cast<std::size_t>(t ? a->n_rows : a->n_cols);
    const auto y_rows = static_cast<std::size_t>(t ? a->n_cols : a->n_rows);
    VORN_CHECK_IN(c, module, 237, "ldx >= x_rows", ldx >= x_rows);
    VORN_CHECK_IN(c, module, 238, "ldy >= y_rows", ldy >= y_rows);
    return true;
}

// Every column of the blocks, with one scratch allocation for them all:
// three values, and for A^T the sums.
template <class K>
int multiply_block(const K &k, int trans, const vorn_matrix *a, int cols, const char *x, std::size_t ldx, char *y,
                   std::size_t ldy, matvec_call &c) {
    c.alpha_zero = k.values.is_zero(c.alpha);
    c.beta_zero = k.values.is_zero(c.beta);
    const std::size_t size = c.y_size;
    // Doubles need the sums alone, and form them in y when beta is zero.
    const bool sums = trans == VORN_TRANSPOSE && !c.alpha_zero && !(inlined_doubles<K> && c.beta_zero);
    const std::size_t sums_bytes = sums ? static_cast<std::size_t>(a->n_cols) * size : 0;
    const std::size_t values_bytes = inlined_doubles<K> ? 0 : 3 * align_up(size);
    scratch_ptr scratch;
    if (values_bytes + sums_bytes) {
        scratch = scratch_alloc(values_bytes + sums_bytes);
        if (!scratch) return VORN_MATRIX_NO_MEMORY;
    }
    char *values = static_cast<char *>(scratch.get());
    for (int col = 0; col < cols; ++col) {
        const char *xc = x + static_cast<std::size_t>(col) * ldx * c.x_size;
        char *yc = y + static_cast<std::size_t>(col) * ldy * size;
        if constexpr (inlined_doubles<K>) {
            if (!c.alpha_zero) {
                const double_scalars d{load_double(c.alpha), load_double(c.beta), c.beta_zero};
                const auto *xd = reinterpret_cast<const double *>(xc);
                auto *yd = reinterpret_cast<double *>(yc);
                if (trans == VORN_TRANSPOSE)
                    double_cols(d, a, xd, yd, reinterpret_cast<double *>(values));
                else
                    double_rows(d, a, xd, yd);
                continue;
            }
        }
        if (trans == VORN_TRANSPOSE)
            multiply_cols(k, c, a, xc, yc, values, scratch_at(values, values_bytes));
        else
            multiply_rows(k, c, a, xc, yc, values);
    }
    return VORN_MATRIX_OK;
}

int multiply_dispatch(int trans, const void *alpha, const vorn_matrix *a, int cols, const void *x, std::size_t ldx,
                      const void *beta, void *y, std::size_t ldy, const vorn_matvec_info *info) {
    matvec_call c{alpha, beta, false, false, info->vector->sizeof_value, info->out->sizeof_value};
    const char *xb = static_cast<const char *>(x);
    char *yb = static_cast<char *>(y);
    if (info == &vorn_double_matvec_info)
        return multiply_block(matvec_doubles{}, trans, a, cols, xb, ldx, yb, ldy, c);
    const matvec_records k{
        {info->out}, {info->multiply, info->context}, {info->scale, info->context}, {info->add, info->context}};
    return multiply_block(k, trans, a, cols, xb, ldx, yb, ldy, c);
}

}  // namespace

extern "C" {

VORN_API int vorn_matrix_multiply_densevector(int trans, const void *alpha, const vorn_matrix *a, const void *x,
                                              const void *beta, void *y, const vorn_matvec_info *info) {
    (void)matvec_checks(ends, trans, alpha, a, beta, info);
    return multiply_dispatch(trans, alpha, a, 1, x, 0, beta, y, 0, info);
}

VORN_API int vorn_matrix_multiply_denseblock(int trans, const void *alpha, const vorn_matrix *a, int cols,
                                             const void *x, size_t ldx, const void *beta, void *y, size_t ldy,
                                             const vorn_matvec_info *info) {
    (void)denseblock_checks(ends, trans, alpha, a, cols, ldx, beta, ldy, info);
    return multiply_dispatch(trans, alpha, a, cols, x, ldx, beta, y, ldy, info);
}

VORN_API vorn_status vorn_matrix_multiply_densevector_validate(int trans, const void *alpha,
                                                               const vorn_matrix *a, const void *beta,
                                                               const vorn_matvec_info *info,
                                                               vorn_check_info *failed) {
    const validation v(failed);
    return v.result(matvec_checks(v.policy, trans, alpha, a, beta, info));
}

VORN_API vorn_status vorn_matrix_multiply_denseblock_validate(int trans, const void *alpha,
                                                              const vorn_matrix *a, int cols, size_t ldx,
                                                              const void *beta, size_t ldy,
                                                              const vorn_matvec_info *info,
                                                              vorn_check_info *failed) {
    const validation v(failed);
    return v.result(denseblock_checks(v.policy, trans, alpha, a, cols, ldx, beta, ldy, info));
}

}  // extern "C"
