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

// Rows i .. i + 3 of A x over doubles at once: four independent chains of
// loads and of sums instead of one, each row's sum still formed in its own
// ascending order (0 + p0 + p1 + ...), so the bits are those of one row at
// a time.
inline void four_double_rows(const matvec_call &c, const vorn_matrix *a, int32_t i, const double *x, char *y) {
    const vorn_element *e0 = a->rows[i], *e1 = a->rows[i + 1], *e2 = a->rows[i + 2], *e3 = a->rows[i + 3];
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    auto step = [x](const vorn_element *&e, double &s) {
        s = s + load_double(element_value(e)) * x[e->col];
        e = e->row_next;
    };
    while (e0 && e1 && e2 && e3) {
        step(e0, s0);
        step(e1, s1);
        step(e2, s2);
        step(e3, s3);
    }
    while (e0) step(e0, s0);
    while (e1) step(e1, s1);
    while (e2) step(e2, s2);
    while (e3) step(e3, s3);
    const double sums[4] = {s0, s1, s2, s3};
    const matvec_doubles k{};
    for (int t = 0; t < 4; ++t) finish(k, c, &sums[t], y + static_cast<std::size_t>(t) * sizeof(double), nullptr);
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
        if constexpr (inlined_doubles<K>) {
            if (i + 4 <= a->n_rows) {
                four_double_rows(c, a, i, reinterpret_cast<const double *>(x), yi);
                i += 3;
                continue;
            }
        }
        void *s = sum.get();
        k.values.zero(s);
        for (const vorn_element *e = a->rows[i]; e; e = e->row_next)
            add_product(k, s, element_value(e), x + e->col * c.x_size, product.get());
        finish(k, c, s, yi, scaled);
        k.values.destroy(s);
    }
}

// Rows i .. i + 3 of A^T x over doubles: the four row walks advance
// together, their products held back in small buffers, and are then added
// to the sums row by row in order, so that every column's sum still meets
// its rows in ascending order; what a row has beyond the buffer is added
// as its walk goes on.
inline void four_double_rows_scattered(const vorn_matrix *a, int32_t i, const double *x, double *sums) {
    constexpr int held = 32;
    uint32_t cols[4][held];
    double products[4][held];
    const vorn_element *e[4] = {a->rows[i], a->rows[i + 1], a->rows[i + 2], a->rows[i + 3]};
    const double xi[4] = {x[i], x[i + 1], x[i + 2], x[i + 3]};
    int count = 0;
    for (; count < held && e[0] && e[1] && e[2] && e[3]; ++count)
        for (int t = 0; t < 4; ++t) {
            cols[t][count] = e[t]->col;
            products[t][count] = load_double(element_value(e[t])) * xi[t];
            e[t] = e[t]->row_next;
        }
    for (int t = 0; t < 4; ++t) {
        for (int k = 0; k < count; ++k) sums[cols[t][k]] = sums[cols[t][k]] + products[t][k];
        for (const vorn_element *f = e[t]; f; f = f->row_next)
            sums[f->col] = sums[f->col] + load_double(element_value(f)) * xi[t];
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
            if constexpr (inlined_doubles<K>) {
                if (i + 4 <= a->n_rows) {
                    four_double_rows_scattered(a, i, reinterpret_cast<const double *>(x),
                                               reinterpret_cast<double *>(sums));
                    i += 3;
                    continue;
                }
            }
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

void check_matvec(int trans, const void *alpha, const vorn_matrix *a, const void *beta,
                  const vorn_matvec_info *info) {
    VORN_CHECK_AT(module, 170, "a", a);
    VORN_CHECK_AT(module, 171, "info", info);
    VORN_CHECK_AT(module, 172, "alpha && beta", alpha && beta);
    VORN_CHECK_AT(module, 173, "trans == VORN_NO_TRANSPOSE || trans == VORN_TRANSPOSE",
                  trans == VORN_NO_TRANSPOSE || trans == VORN_TRANSPOSE);
    VORN_CHECK_AT(module, 175, "info->matrix == a->vinfo", info->matrix == a->vinfo);
}

// Every column of the blocks, with one scratch allocation for them all:
// three values, and for A^T the sums.
template <class K>
int multiply_block(const K &k, int trans, const vorn_matrix *a, int cols, const char *x, std::size_t ldx, char *y,
                   std::size_t ldy, matvec_call &c) {
    c.alpha_zero = k.values.is_zero(c.alpha);
    c.beta_zero = k.values.is_zero(c.beta);
    const std::size_t size = c.y_size;
    const bool sums = trans == VORN_TRANSPOSE && !c.alpha_zero;
    const std::size_t sums_bytes = sums ? static_cast<std::size_t>(a->n_cols) * size : 0;
    // Doubles need the sums alone.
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
    check_matvec(trans, alpha, a, beta, info);
    return multiply_dispatch(trans, alpha, a, 1, x, 0, beta, y, 0, info);
}

VORN_API int vorn_matrix_multiply_denseblock(int trans, const void *alpha, const vorn_matrix *a, int cols,
                                             const void *x, size_t ldx, const void *beta, void *y, size_t ldy,
                                             const vorn_matvec_info *info) {
    check_matvec(trans, alpha, a, beta, info);
    VORN_CHECK_AT(module, 233, "cols >= 0", cols >= 0);
    const bool t = trans == VORN_TRANSPOSE;
    const auto x_rows = static_cast<std::size_t>(t ? a->n_rows : a->n_cols);
    const auto y_rows = static_cast<std::size_t>(t ? a->n_cols : a->n_rows);
    VORN_CHECK_AT(module, 237, "ldx >= x_rows", ldx >= x_rows);
    VORN_CHECK_AT(module, 238, "ldy >= y_rows", ldy >= y_rows);
    return multiply_dispatch(trans, alpha, a, cols, x, ldx, beta, y, ldy, info);
}

}  // extern "C"
