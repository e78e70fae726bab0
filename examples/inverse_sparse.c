/* The inverse of a sparse matrix through a sparse augmentation: Gauss-Jordan
 * elimination of A with the identity as right-hand sides leaves A^-1 in the
 * augmentation, which stays a sparse matrix throughout. A is the 6 x 6
 * second-difference matrix tridiag(-1, 2, -1), whose inverse is dense and
 * known: (A^-1)(i, j) = min(i, j) (7 - max(i, j)) / 7, counting from 1.
 * A A^-1 is then formed with the sparse product and compared with I. */
#include <math.h>
#include <stdio.h>

#include "vorn.h"

#define N 6

int main(void) {
    vorn_matrix *a = vorn_matrix_double_alloc(N, N), *work = vorn_matrix_double_alloc(N, N);
    vorn_matrix *inverse = vorn_matrix_double_alloc(N, N), *product = vorn_matrix_double_alloc(N, N);
    double worst_inverse = 0.0, worst_identity = 0.0;
    int i, j;
    if (!a || !work || !inverse || !product) return 1;
    for (i = 0; i < N; ++i) {
        vorn_matrix_double_set(a, i, i, 2.0);
        if (i > 0) vorn_matrix_double_set(a, i, i - 1, -1.0);
        if (i + 1 < N) vorn_matrix_double_set(a, i, i + 1, -1.0);
    }
    /* The engine consumes its coefficient matrix: it gets a copy. */
    vorn_matrix_copy(work, a);
    vorn_matrix_identity(inverse);
    if (vorn_gaussian_matrix(work, &vorn_double_gaussian_info, inverse,
                             &vorn_double_gaussianaugmentation_info) != 0)
        return 1;
    vorn_matrix_free(work);

    printf("A^-1 x 7:\n");
    for (i = 0; i < N; ++i) {
        for (j = 0; j < N; ++j) {
            double v = vorn_matrix_double_get(inverse, i, j);
            int lo = i < j ? i : j, hi = i < j ? j : i;
            double expected = (lo + 1) * (double)(N + 1 - (hi + 1)) / (N + 1);
            if (fabs(v - expected) > worst_inverse) worst_inverse = fabs(v - expected);
            printf(" %5.2f", v * (N + 1));
        }
        printf("\n");
    }
    /* The front-end rebuilt the augmentation's column lists, so it can be
     * the right operand of a product. */
    vorn_multiply_matrices(a, inverse, product, &vorn_double_multiply_info);
    for (i = 0; i < N; ++i)
        for (j = 0; j < N; ++j) {
            double d = fabs(vorn_matrix_double_get(product, i, j) - (i == j ? 1.0 : 0.0));
            if (d > worst_identity) worst_identity = d;
        }
    printf("max |A^-1 - known inverse| = %.1e\n", worst_inverse);
    printf("max |A A^-1 - I| = %.1e\n", worst_identity);
    vorn_matrix_free(a);
    vorn_matrix_free(inverse);
    vorn_matrix_free(product);
    return worst_identity < 1e-12 && worst_inverse < 1e-12 ? 0 : 1;
}
