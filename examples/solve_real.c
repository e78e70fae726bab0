/* Solves a real sparse system A x = b over doubles, for the matrix of a
 * Matrix Market file and b = A x for x = ones, twice: with the sparse LU
 * and with Gauss-Jordan elimination into a dense vector. Prints how far
 * each x is from ones.
 *
 *   solve_real data/west0067.mtx
 *
 * The library opens no file by name: the program opens it, and
 * vorn_mm_read reads the Matrix Market text from the FILE. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "vorn.h"

/* The matrix of the file, or null with the reason (file:line) on stderr. */
static vorn_matrix *read_matrix(const char *path) {
    vorn_matrix *m = NULL;
    vorn_mm_error error;
    FILE *f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "solve_real: %s: cannot open\n", path);
        return NULL;
    }
    if (vorn_mm_read(f, &vorn_mm_double_values, VORN_DUPLICATES_REFUSE, &m, NULL, &error) != VORN_STATUS_OK) {
        if (error.line > 0)
            fprintf(stderr, "solve_real: %s:%lld: %s\n", path, (long long)error.line, error.reason);
        else
            fprintf(stderr, "solve_real: %s: %s\n", path, error.reason);
    }
    fclose(f);
    return m;
}

/* b = A x for x = ones: each row's sum, walked through its row list. */
static void row_sums(const vorn_matrix *a, double *b) {
    int i;
    const vorn_element *e;
    for (i = 0; i < a->n_rows; ++i) {
        b[i] = 0.0;
        for (e = a->rows[i]; e; e = e->row_next) b[i] += *(const double *)VORN_M_VALUE(e);
    }
}

static double distance_from_ones(const double *x, int n) {
    double d = 0.0;
    int i;
    for (i = 0; i < n; ++i)
        if (fabs(x[i] - 1.0) > d) d = fabs(x[i] - 1.0);
    return d;
}

int main(int argc, char **argv) {
    vorn_matrix *a, *work;
    vorn_lu *lu = NULL;
    double *x;
    int n, singular_col = -1, status = 1;
    if (argc != 2) {
        fprintf(stderr, "usage: solve_real FILE.mtx\n");
        return 64;
    }
    a = read_matrix(argv[1]);
    if (!a) return 1;
    if (a->n_rows != a->n_cols) {
        fprintf(stderr, "solve_real: %s: not a square matrix\n", argv[1]);
        vorn_matrix_free(a);
        return 1;
    }
    n = a->n_rows;
    x = malloc((size_t)n * sizeof *x + 1);
    if (!x) return 1;
    printf("%s: %d x %d\n", argv[1], n, n);

    /* LU: the factor only reads A; the solve works in place on x. */
    row_sums(a, x);
    if (vorn_lu_factor(a, &vorn_double_gaussian_info, NULL, &lu, &singular_col) != VORN_LU_OK ||
        vorn_lu_solve_densevector(lu, x, &vorn_double_gaussianaugmentation_info) != VORN_LU_OK) {
        fprintf(stderr, "solve_real: LU failed (column %d)\n", singular_col);
        goto done;
    }
    printf("LU (%zu entries in L and U): max |x_i - 1| = %.1e\n", vorn_lu_nnz(lu), distance_from_ones(x, n));

    /* Gauss-Jordan consumes its matrix, so it gets a copy. */
    row_sums(a, x);
    work = vorn_matrix_double_alloc(n, n);
    if (!work) goto done;
    vorn_matrix_copy(work, a);
    if (vorn_gaussian_densevector(work, &vorn_double_gaussian_info, x,
                                  &vorn_double_gaussianaugmentation_info) != 0) {
        fprintf(stderr, "solve_real: Gauss-Jordan found a column without a pivot\n");
        goto done; /* work has been freed by the engine */
    }
    vorn_matrix_free(work);
    printf("Gauss-Jordan: max |x_i - 1| = %.1e\n", distance_from_ones(x, n));
    status = 0;
done:
    vorn_lu_free(lu);
    vorn_matrix_free(a);
    free(x);
    return status;
}
