/* Exact linear algebra over Q with libvorn_exact: the solution of a
 * system with fractions, the determinant, and the rank and a kernel basis
 * of a matrix whose third row is the sum of the first two.
 *
 * The values are GMP rationals (mpq_t) through vorn_mpq_value_info: a
 * matrix entry is given with vorn_matrix_set, which takes the value over,
 * and every stored mpq_t is cleared when its matrix is freed. Results are
 * exact: the solution is checked by an exact residual, the kernel by
 * A K = 0, and with options.certify the rank and the determinant are
 * proven too. */
#include <stdio.h>
/* after stdio.h: gmp.h declares mpq_out_str only where FILE is already known */
#include <gmp.h>

#include "vorn_exact.h"

/* A new matrix over mpq_t from a table of fractions num/den (row-major). */
static vorn_matrix *rational_matrix(int rows, int cols, const long (*entries)[2]) {
    vorn_matrix *m = vorn_matrix_alloc(rows, cols, &vorn_mpq_value_info);
    int i, j;
    mpq_t v;
    for (i = 0; m && i < rows; ++i)
        for (j = 0; j < cols; ++j) {
            const long *e = entries[i * cols + j];
            mpq_init(v);
            mpq_set_si(v, e[0], (unsigned long)e[1]);
            mpq_canonicalize(v);
            if (mpq_sgn(v) == 0) {
                mpq_clear(v); /* zeros are not stored */
                continue;
            }
            vorn_matrix_set(m, i, j, v); /* the matrix owns v now */
        }
    return m;
}

int main(void) {
    /* A = [1/2 1/3 0; 1 1 1; 0 2 3], b = (1, 2, 3). */
    static const long a_entries[9][2] = {{1, 2}, {1, 3}, {0, 1}, {1, 1}, {1, 1}, {1, 1}, {0, 1}, {2, 1}, {3, 1}};
    /* Row 3 = row 1 + row 2: rank 2, a kernel of dimension 2. */
    static const long c_entries[12][2] = {{1, 1}, {2, 1}, {0, 1}, {1, 1}, {0, 1}, {1, 1}, {1, 1}, {1, 1},
                                          {1, 1}, {3, 1}, {1, 1}, {2, 1}};
    vorn_matrix *a = rational_matrix(3, 3, a_entries), *c = rational_matrix(3, 4, c_entries), *kernel = NULL;
    vorn_exact_options options;
    vorn_exact_info info;
    mpq_t b[3], x[3], det;
    int i, t, rank = -1, status = 1;
    if (!a || !c) return 1;
    vorn_exact_options_default(&options);
    options.certify = 1;
    mpq_init(det);
    for (i = 0; i < 3; ++i) {
        mpq_init(b[i]);
        mpq_init(x[i]);
        mpq_set_ui(b[i], (unsigned long)i + 1, 1);
    }

    /* A x = b: A is only read, x written in lowest terms. */
    if (vorn_exact_solve(a, b[0], 1, x[0], &options, &info) != VORN_EXACT_OK) goto done;
    printf("x =");
    for (i = 0; i < 3; ++i) {
        printf(" ");
        mpq_out_str(stdout, 10, x[i]);
    }
    if (vorn_exact_determinant(a, det, &options, &info) != VORN_EXACT_OK) goto done;
    printf("\ndet A = ");
    mpq_out_str(stdout, 10, det);
    printf(" (%s)\n", info.certified ? "proven" : "probable");

    if (vorn_exact_rank(c, &rank, &options, &info) != VORN_EXACT_OK) goto done;
    printf("rank C = %d (%s)\n", rank, info.certified ? "proven" : "probable");
    /* The kernel's columns are coprime integers, A K = 0 checked exactly. */
    if (vorn_exact_kernel(c, &kernel, &options, &info) != VORN_EXACT_OK) goto done;
    for (t = 0; t < kernel->n_cols; ++t) {
        printf("kernel column %d: (", t + 1);
        for (i = 0; i < kernel->n_rows; ++i) {
            mpq_t v;
            vorn_matrix_get(kernel, i, t, v); /* a byte copy: the value stays the matrix's */
            printf("%s", i ? ", " : "");
            mpq_out_str(stdout, 10, v);
        }
        printf(")\n");
    }
    status = rank == 2 && kernel->n_cols == 2 ? 0 : 1;
done:
    vorn_matrix_free(kernel);
    vorn_matrix_free(a);
    vorn_matrix_free(c);
    for (i = 0; i < 3; ++i) {
        mpq_clear(b[i]);
        mpq_clear(x[i]);
    }
    mpq_clear(det);
    return status;
}
