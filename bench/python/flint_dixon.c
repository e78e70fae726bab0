/* FLINT's dense Dixon solver (what python-flint's fmpq_mat.solve runs) on an
 * integer system from standard input, for bench_vorn.py: "n nnz", then nnz
 * lines "i j a_ij" (0-based, integers), then n lines b_i. Prints the seconds
 * of the solve alone (the dense matrix built before the clock starts) and
 * checks A x = b exactly. */
#include <flint/fmpq_mat.h>
#include <flint/fmpz_mat.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}

int main(void) {
    long n, nnz;
    if (scanf("%ld %ld", &n, &nnz) != 2) return 2;
    fmpz_mat_t a, b;
    fmpz_mat_init(a, n, n);
    fmpz_mat_init(b, n, 1);
    for (long k = 0; k < nnz; ++k) {
        long i, j;
        if (scanf("%ld %ld", &i, &j) != 2 || fmpz_fread(stdin, fmpz_mat_entry(a, i, j)) <= 0) return 2;
    }
    for (long i = 0; i < n; ++i)
        if (fmpz_fread(stdin, fmpz_mat_entry(b, i, 0)) <= 0) return 2;
    fmpq_mat_t x;
    fmpq_mat_init(x, n, 1);
    const double t0 = now();
    const int ok = fmpq_mat_solve_fmpz_mat_dixon(x, a, b);
    const double t1 = now();
    /* A x = b, exactly. */
    fmpq_mat_t aq, bq, ax;
    fmpq_mat_init(aq, n, n), fmpq_mat_init(bq, n, 1), fmpq_mat_init(ax, n, 1);
    fmpq_mat_set_fmpz_mat(aq, a);
    fmpq_mat_set_fmpz_mat(bq, b);
    fmpq_mat_mul(ax, aq, x);
    const int right = ok && fmpq_mat_equal(ax, bq);
    printf("%.6f %s\n", t1 - t0, right ? "ok" : "WRONG");
    fmpq_mat_clear(aq), fmpq_mat_clear(bq), fmpq_mat_clear(ax), fmpq_mat_clear(x);
    fmpz_mat_clear(a), fmpz_mat_clear(b);
    flint_cleanup();
    return right ? 0 : 1;
}
