/* Exact rational solving with GMP values: the 8 x 8 Hilbert matrix
 * H(i, j) = 1 / (i + j + 1), whose condition number is about 1.5e10, and
 * b = H x for x = ones. Over the rationals, Gauss-Jordan elimination and
 * libvorn_exact's p-adic lifting both give x = ones exactly; over doubles
 * the LU loses about ten digits.
 *
 * The values are mpq_t through libvorn_exact's descriptor and records
 * (vorn_mpq_value_info and friends): an mpq_t keeps its limbs on the heap
 * and holds no pointer into itself, so its bytes can move anywhere, as the
 * library requires, and every value the library gives up comes back through
 * the descriptor's destroy. */
#include <stdio.h>
/* after stdio.h: gmp.h declares mpq_out_str only where FILE is already known */
#include <gmp.h>
#include <math.h>

#include "vorn_exact.h"

#define N 8

static int print_ones(const char *what, mpq_t *x) {
    int i, ok = 1;
    printf("%s: x =", what);
    for (i = 0; i < N; ++i) {
        printf(" ");
        mpq_out_str(stdout, 10, x[i]);
        ok = ok && mpq_cmp_ui(x[i], 1, 1) == 0;
    }
    return ok;
}

int main(void) {
    vorn_matrix *h = vorn_matrix_alloc(N, N, &vorn_mpq_value_info), *work;
    vorn_matrix *hd = vorn_matrix_double_alloc(N, N);
    vorn_lu *lu = NULL;
    vorn_exact_info info;
    mpq_t b[N], x[N], entry;
    double xd[N], worst = 0.0;
    int i, j, ok;
    if (!h || !hd) return 1;
    for (i = 0; i < N; ++i) {
        mpq_init(b[i]);
        mpq_init(x[i]);
        xd[i] = 0.0;
        for (j = 0; j < N; ++j) {
            mpq_init(entry);
            mpq_set_ui(entry, 1, (unsigned long)(i + j + 1));
            mpq_add(b[i], b[i], entry); /* b = H x for x = ones */
            xd[i] += 1.0 / (i + j + 1);
            vorn_matrix_double_set(hd, i, j, 1.0 / (i + j + 1));
            vorn_matrix_set(h, i, j, entry); /* the matrix now owns the value */
        }
    }
    /* Gauss-Jordan consumes its matrix and solves in place: a copy of each. */
    work = vorn_matrix_alloc(N, N, &vorn_mpq_value_info);
    if (!work) return 1;
    vorn_matrix_copy(work, h);
    for (i = 0; i < N; ++i) mpq_set(x[i], b[i]);
    if (vorn_gaussian_densevector(work, &vorn_mpq_gaussian_info, x, &vorn_mpq_gaussianaugmentation_info) != 0)
        return 1;
    vorn_matrix_free(work);
    ok = print_ones("Gauss-Jordan", x);
    printf("\n");

    /* p-adic lifting: h is only read; b stays as it is. */
    if (vorn_exact_solve(h, b[0], 1, x[0], NULL, &info) != VORN_EXACT_OK) return 1;
    ok = print_ones("p-adic lifting", x) && ok;
    printf(" (%ld digits)\n", info.steps);
    for (i = 0; i < N; ++i) {
        mpq_clear(b[i]);
        mpq_clear(x[i]);
    }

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
