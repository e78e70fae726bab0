/* A basis of the nullspace of a 3 x 5 matrix over the integers modulo 101,
 * through the underspecified dense front-end.
 *
 * Solving A x = 0 by elimination leaves the columns without a pivot: those
 * are the free variables. The engine offers each one to the caller together
 * with an empty coefficient row, and the values the caller leaves in that
 * row of the augmentation become the values of the free variable. With one
 * augmentation column per variable, setting free variable c to 1 in column c
 * (and to 0 everywhere else) makes column c of the result the basis vector
 * of the nullspace that belongs to c.
 *
 * The engine needs an empty row for every free column, and rows whose
 * entries cancel keep their elements as stored zeros (they are not empty),
 * so the coefficient matrix gets one spare empty row per variable below the
 * three equations.
 *
 * The field is the library's ready modular type: vorn_modular_init fills
 * the descriptor and the records for residues modulo P (uint64_t values),
 * and elimination runs their arithmetic inlined. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "vorn.h"

#define P 101u
#define M 3 /* equations */
#define N 5 /* variables */
#define ROWS (M + N)

struct free_columns {
    int count;
    int col[N];
};

/* Column `column` has no pivot: its variable is free. `row` is the proposed
 * augmentation row; it holds zeros (the system is homogeneous). */
static int set_free(void *context, uint32_t column, void *row) {
    struct free_columns *free_cols = context;
    ((uint64_t *)row)[column] = 1;
    free_cols->col[free_cols->count++] = (int)column;
    return 1;
}

int main(void) {
    /* The second equation is twice the first, so the rank is 2 and the
     * nullspace has dimension 3. */
    static const uint64_t a[M][N] = {{1, 2, 3, 4, 5}, {2, 4, 6, 8, 10}, {0, 1, 1, 1, 1}};
    uint64_t block[ROWS][N];
    struct free_columns free_cols = {0, {0}};
    vorn_modular f;
    vorn_matrix *m;
    int i, j, k, ok = 1;
    vorn_modular_init(&f, P);
    m = vorn_matrix_alloc(ROWS, N, &f.value_info);
    if (!m) return 1;
    for (i = 0; i < M; ++i)
        for (j = 0; j < N; ++j) vorn_matrix_set(m, i, j, &a[i][j]);
    memset(block, 0, sizeof block);
    if (vorn_gaussian_densematrix_underspecified(m, &f.gaussian_info, block, N, sizeof block[0],
                                                 &f.gaussianaugmentation_info, set_free, &free_cols) != 0)
        return 1;
    vorn_matrix_free(m);

    printf("nullspace modulo %u of dimension %d:\n", P, free_cols.count);
    for (k = 0; k < free_cols.count; ++k) {
        int c = free_cols.col[k];
        printf("  v%d = (", k + 1);
        for (j = 0; j < N; ++j) printf("%s%llu", j ? ", " : "", (unsigned long long)block[j][c]);
        printf(")\n");
        /* A v = 0 modulo P. */
        for (i = 0; i < M; ++i) {
            uint64_t sum = 0;
            for (j = 0; j < N; ++j) sum += a[i][j] * block[j][c];
            if (sum % P) ok = 0;
        }
    }
    printf(ok ? "A v = 0 for every basis vector\n" : "A v != 0\n");
    return ok && free_cols.count == N - 2 ? 0 : 1;
}
