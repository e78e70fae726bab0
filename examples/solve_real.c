/* Solves a real sparse system A x = b over doubles, for the matrix of a
 * Matrix Market file and b = A x for x = ones, twice: with the sparse LU
 * and with Gauss-Jordan elimination into a dense vector. Prints how far
 * each x is from ones.
 *
 *   solve_real data/west0067.mtx
 *
 * The library reads no files: the few lines below read a Matrix Market
 * coordinate file of real or integer values in general storage (what
 * vorn-solve reads is wider), and its entries go to the matrix in one
 * vorn_matrix_set_entries. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vorn.h"

/* The matrix of the file, or null with the reason (file:line) on stderr. */
static vorn_matrix *read_matrix(const char *path) {
    char line[1024], row_text[64], col_text[64];
    int n_rows = 0, n_cols = 0, *rows = NULL, *cols = NULL, line_no = 1;
    long count = 0, k = 0;
    double *values = NULL;
    vorn_matrix *m = NULL;
    FILE *f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "solve_real: %s: cannot open\n", path);
        return NULL;
    }
    if (!fgets(line, sizeof line, f) ||
        (strncmp(line, "%%MatrixMarket matrix coordinate real general", 45) != 0 &&
         strncmp(line, "%%MatrixMarket matrix coordinate integer general", 48) != 0)) {
        fprintf(stderr, "solve_real: %s:1: not a coordinate real general Matrix Market file\n", path);
        goto done;
    }
    do ++line_no; while (fgets(line, sizeof line, f) && line[0] == '%');
    if (sscanf(line, "%d %d %ld", &n_rows, &n_cols, &count) != 3 || n_rows < 0 || n_cols < 0 || count < 0) {
        fprintf(stderr, "solve_real: %s:%d: no size line\n", path, line_no);
        goto done;
    }
    rows = malloc((size_t)count * sizeof *rows + 1);
    cols = malloc((size_t)count * sizeof *cols + 1);
    values = malloc((size_t)count * sizeof *values + 1);
    if (!rows || !cols || !values) {
        fprintf(stderr, "solve_real: out of memory\n");
        goto done;
    }
    for (k = 0; k < count; ++k) {
        char *end;
        long i, j;
        ++line_no;
        if (fscanf(f, "%63s %63s %lf", row_text, col_text, &values[k]) != 3) {
            fprintf(stderr, "solve_real: %s:%d: entry %ld of %ld is missing or malformed\n", path, line_no, k + 1,
                    count);
            goto done;
        }
        i = strtol(row_text, &end, 10);
        if (*end || i < 1 || i > n_rows) {
            fprintf(stderr, "solve_real: %s:%d: row index '%s' is not an integer from 1 to %d\n", path, line_no,
                    row_text, n_rows);
            goto done;
        }
        j = strtol(col_text, &end, 10);
        if (*end || j < 1 || j > n_cols) {
            fprintf(stderr, "solve_real: %s:%d: column index '%s' is not an integer from 1 to %d\n", path,
                    line_no, col_text, n_cols);
            goto done;
        }
        rows[k] = (int)i - 1;
        cols[k] = (int)j - 1;
    }
    m = vorn_matrix_double_alloc(n_rows, n_cols);
    if (m)
        vorn_matrix_set_entries(m, (size_t)count, rows, cols, values);
    else
        fprintf(stderr, "solve_real: out of memory\n");
done:
    free(rows);
    free(cols);
    free(values);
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
