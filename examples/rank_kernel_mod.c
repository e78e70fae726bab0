/* The rank and a kernel basis of a 3 x 5 matrix over the integers modulo
 * 101, from the rank-revealing sparse LU.
 *
 * The field is the library's ready modular type: vorn_modular_init fills
 * the descriptor and the records for residues modulo P (uint64_t values),
 * which the LU runs inlined. With options.rank_revealing the matrix may
 * have any shape and rank: a column without a pivot is passed over, and
 * vorn_lu_kernel gives one basis vector per such column (a one there, zero
 * at the other columns without a pivot). */
#include <stdint.h>
#include <stdio.h>

#include "vorn.h"

#define P 101u
#define M 3 /* equations */
#define N 5 /* variables */

int main(void) {
    /* The second row is twice the first, so the rank is 2. */
    static const int64_t a[M][N] = {{1, 2, 3, 4, 5}, {2, 4, 6, 8, 10}, {0, 1, 1, 1, 1}};
    vorn_modular f;
    vorn_lu_options options;
    vorn_lu *lu = NULL;
    vorn_matrix *m, *kernel = NULL;
    int i, j, t, ok = 1;
    vorn_modular_init(&f, P);
    m = vorn_matrix_alloc(M, N, &f.value_info);
    if (!m) return 1;
    for (i = 0; i < M; ++i)
        for (j = 0; j < N; ++j) {
            uint64_t v = vorn_modular_from_int(&f, a[i][j]);
            vorn_matrix_set(m, i, j, &v);
        }
    vorn_lu_options_default(&options);
    options.rank_revealing = 1;
    if (vorn_lu_factor(m, &f.gaussian_info, &options, &lu, NULL) != VORN_LU_OK ||
        vorn_lu_kernel(lu, &f.gaussian_info, &kernel) != VORN_LU_OK)
        return 1;
    printf("rank modulo %u: %d, kernel of dimension %d:\n", P, vorn_lu_rank(lu), kernel->n_cols);
    for (t = 0; t < kernel->n_cols; ++t) {
        uint64_t v[N];
        printf("  v%d = (", t + 1);
        for (j = 0; j < N; ++j) {
            vorn_matrix_get(kernel, j, t, &v[j]);
            printf("%s%llu", j ? ", " : "", (unsigned long long)v[j]);
        }
        printf(")\n");
        for (i = 0; i < M; ++i) { /* A v = 0 modulo P */
            uint64_t sum = 0;
            for (j = 0; j < N; ++j) sum += vorn_modular_from_int(&f, a[i][j]) * v[j] % P;
            if (sum % P) ok = 0;
        }
    }
    printf(ok ? "A v = 0 for every basis vector\n" : "A v != 0\n");
    ok = ok && vorn_lu_rank(lu) == 2 && kernel->n_cols == N - 2;
    vorn_matrix_free(kernel);
    vorn_lu_free(lu);
    vorn_matrix_free(m);
    return ok ? 0 : 1;
}
