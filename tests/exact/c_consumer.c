/* libvorn_exact's header as a C99 consumer sees it: solve a 3 x 3 system
 * over the rationals and compare with the known solution. */
#include <stdio.h>

#include "vorn_exact.h"

/* Builds A entry by entry while accumulating b = A want, solves A x = b, and turns exact agreement
   with want plus full rank into the exit code. */
int main(void) {
    /* A = [2 1 0; 1/2 3 1; 0 1 4], b = A (1, -1/3, 2/7). */
    static const long num[3][3] = {{2, 1, 0}, {1, 3, 1}, {0, 1, 4}};
    static const unsigned long den[3][3] = {{1, 1, 1}, {2, 1, 1}, {1, 1, 1}};
    mpq_t b[3], x[3], want[3], t;
    vorn_exact_options options;
    vorn_exact_info info;
    vorn_matrix *a = vorn_matrix_alloc(3, 3, &vorn_mpq_value_info);
    int i, j, rc, ok = 1;
    if (!a) return 1;
    mpq_init(t);
    for (i = 0; i < 3; ++i) {
        mpq_init(b[i]);
        mpq_init(x[i]);
        mpq_init(want[i]);
    }
    mpq_set_si(want[0], 1, 1);
    mpq_set_si(want[1], -1, 3);
    mpq_set_si(want[2], 2, 7);
    for (i = 0; i < 3; ++i) {
        for (j = 0; j < 3; ++j) {
            mpq_t v;
            /* Skipped before mpq_init, so a zero leaves no value to clear. */
            if (num[i][j] == 0) continue;
            mpq_init(v);
            mpq_set_si(v, num[i][j], den[i][j]);
            /* Adds to b[i], which mpq_init left at zero, before v is handed over; row 1 gives 1/2
               - 1 + 2/7 = -3/14. */
            mpq_mul(t, v, want[j]);
            mpq_add(b[i], b[i], t);
            vorn_matrix_set(a, i, j, v); /* the matrix owns v now */
        }
    }
    vorn_exact_options_default(&options);
    rc = vorn_exact_solve(a, b[0], 1, x[0], &options, &info);
    /* det A is 20, not zero, so want is the only solution. */
    for (i = 0; i < 3; ++i) ok = ok && mpq_equal(x[i], want[i]);
    printf("rc %d, rank %d, %s\n", rc, info.rank, ok ? "x as expected" : "x WRONG");
    for (i = 0; i < 3; ++i) {
        mpq_clear(b[i]);
        mpq_clear(x[i]);
        mpq_clear(want[i]);
    }
    mpq_clear(t);
    vorn_matrix_free(a);
    return rc == VORN_EXACT_OK && ok && info.rank == 3 ? 0 : 1;
}
