/* Exact rational solving with GMP values: the 8 x 8 Hilbert matrix
 * H(i, j) = 1 / (i + j + 1), whose condition number is about 1.5e10, and
 * b = H x for x = ones. Over rationals Gauss-Jordan gives x = ones exactly;
 * over doubles the LU loses about ten digits.
 *
 * An mpq_t keeps its limbs on the heap and holds no pointer into itself, so
 * its bytes can move anywhere, as the library requires. Storage the library
 * hands over raw (zero, one, copy, the product of multiply) is initialised
 * here; every value the library gives up comes back through destroy. */
#include <stdio.h>
/* after stdio.h: gmp.h declares mpq_out_str only where FILE is already known */
#include <gmp.h>
#include <math.h>

#include "vorn.h"

#define N 8

static void q_zero(void *context, void *out) {
    (void)context;
    mpq_init(out);
}
static void q_one(void *context, void *out) {
    (void)context;
    mpq_init(out);
    mpq_set_ui(out, 1, 1);
}
static int q_is_zero(void *context, const void *value) {
    (void)context;
    return mpq_sgn((mpq_srcptr)value) == 0;
}
/* Used by vorn_matrix_copy: an independent duplicate. */
static void q_copy(void *context, const void *src, void *dest) {
    (void)context;
    mpq_init(dest);
    mpq_set(dest, src);
}
static void q_destroy(void *context, void *value) {
    (void)context;
    mpq_clear(value);
}
/* divide and subtract run in place (out == a); GMP allows that. */
static void q_divide(void *context, const void *a, const void *b, void *out) {
    (void)context;
    mpq_div(out, a, b);
}
static void q_subtract(void *context, const void *a, const void *b, void *out) {
    (void)context;
    mpq_sub(out, a, b);
}
/* The product goes to raw storage. */
static void q_multiply(void *context, const void *a, const void *b, void *out) {
    (void)context;
    mpq_init(out);
    mpq_mul(out, a, b);
}

static const vorn_value_info q_info = {sizeof(mpq_t), q_zero, q_one, q_is_zero, q_copy, q_destroy, NULL};
/* No pivot score: any non-zero value divides exactly. */
static const vorn_gaussian_info q_ginfo = {&q_info, q_divide, q_multiply, q_subtract, NULL, NULL};
static const vorn_gaussianaugmentation_info q_gainfo = {&q_info,    &q_info,    q_divide,
                                                        q_multiply, q_subtract, NULL};

int main(void) {
    vorn_matrix *h = vorn_matrix_alloc(N, N, &q_info), *work;
    vorn_matrix *hd = vorn_matrix_double_alloc(N, N);
    vorn_lu *lu = NULL;
    mpq_t x[N], entry;
    double xd[N], worst = 0.0;
    int i, j, ok = 1;
    if (!h || !hd) return 1;
    for (i = 0; i < N; ++i) {
        mpq_init(x[i]);
        xd[i] = 0.0;
        for (j = 0; j < N; ++j) {
            mpq_init(entry);
            mpq_set_ui(entry, 1, (unsigned long)(i + j + 1));
            mpq_add(x[i], x[i], entry); /* b = H x for x = ones */
            xd[i] += 1.0 / (i + j + 1);
            vorn_matrix_double_set(hd, i, j, 1.0 / (i + j + 1));
            vorn_matrix_set(h, i, j, entry); /* the matrix now owns the value */
        }
    }
    /* The engine consumes its matrix; the copy is made with q_copy. */
    work = vorn_matrix_alloc(N, N, &q_info);
    if (!work) return 1;
    vorn_matrix_copy(work, h);
    if (vorn_gaussian_densevector(work, &q_ginfo, x, &q_gainfo) != 0) return 1;
    vorn_matrix_free(work);
    printf("exact: x =");
    for (i = 0; i < N; ++i) {
        printf(" ");
        mpq_out_str(stdout, 10, x[i]);
        ok = ok && mpq_cmp_ui(x[i], 1, 1) == 0;
        mpq_clear(x[i]);
    }
    printf("\n");

    /* Over doubles, with the LU: Gauss-Jordan's double pivot rule would
     * refuse the tiny pivots this matrix comes to (below 2^-29). */
    if (vorn_lu_factor(hd, &vorn_double_gaussian_info, NULL, &lu, NULL) != VORN_LU_OK ||
        vorn_lu_solve_densevector(lu, xd, &vorn_double_gaussianaugmentation_info) != VORN_LU_OK)
        return 1;
    vorn_lu_free(lu);
    vorn_matrix_free(hd);
    for (i = 0; i < N; ++i)
        if (fabs(xd[i] - 1.0) > worst) worst = fabs(xd[i] - 1.0);
    printf("doubles (LU): max |x_i - 1| = %.1e\n", worst);
    vorn_matrix_free(h); /* destroys every stored mpq_t */
    return ok ? 0 : 1;
}
