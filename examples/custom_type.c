/* A value type of one's own: small fractions of 64-bit integers, with the
 * descriptor and the records that the library calls for them, used to
 * solve a 3 x 3 system exactly with the sparse LU and to take its
 * determinant.
 *
 * The descriptor says how big a value is and how to make zero and one and
 * recognise zero; the elimination record gives divide, multiply and
 * subtract (the augmentation record the same between the solution's values
 * and the matrix's). The values own nothing, so no copy or destroy is
 * needed, and the library moves them as bytes. An overflow would make a
 * wrong answer, so it ends the program instead. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "vorn.h"

typedef struct fraction {
    int64_t num, den; /* den > 0, lowest terms */
} fraction;

static int64_t checked(int64_t a, int64_t b, int multiply) {
    int64_t r;
    if (multiply ? __builtin_mul_overflow(a, b, &r) : __builtin_sub_overflow(a, b, &r)) {
        fprintf(stderr, "custom_type: a fraction overflows 64 bits\n");
        exit(1);
    }
    return r;
}
static int64_t gcd(int64_t a, int64_t b) {
    while (b) {
        int64_t t = a % b;
        a = b, b = t;
    }
    return a < 0 ? -a : a;
}
static fraction make(int64_t num, int64_t den) {
    int64_t g = gcd(num, den);
    fraction f;
    if (den < 0) num = checked(0, num, 0), den = checked(0, den, 0);
    f.num = g ? num / g : 0;
    f.den = g ? den / g : 1;
    return f;
}

/* The descriptor's functions: (context, out) and (context, value). */
static void zero(void *context, void *out) {
    (void)context;
    *(fraction *)out = make(0, 1);
}
static void one(void *context, void *out) {
    (void)context;
    *(fraction *)out = make(1, 1);
}
static int is_zero(void *context, const void *value) {
    (void)context;
    return ((const fraction *)value)->num == 0;
}
/* The arithmetic: (context, a, b, out), both operands read before out is
 * written, since out may be a. */
static void divide(void *context, const void *a, const void *b, void *out) {
    fraction x = *(const fraction *)a, y = *(const fraction *)b;
    (void)context;
    *(fraction *)out = make(checked(x.num, y.den, 1), checked(x.den, y.num, 1));
}
static void multiply(void *context, const void *a, const void *b, void *out) {
    fraction x = *(const fraction *)a, y = *(const fraction *)b;
    (void)context;
    *(fraction *)out = make(checked(x.num, y.num, 1), checked(x.den, y.den, 1));
}
static void subtract(void *context, const void *a, const void *b, void *out) {
    fraction x = *(const fraction *)a, y = *(const fraction *)b;
    (void)context;
    *(fraction *)out = make(checked(checked(x.num, y.den, 1), checked(y.num, x.den, 1), 0), checked(x.den, y.den, 1));
}

static const vorn_value_info fractions = {sizeof(fraction), zero, one, is_zero, NULL, NULL, NULL};
/* No pivot score: every non-zero is an acceptable pivot, as in any exact field. */
static const vorn_gaussian_info fraction_arithmetic = {&fractions, divide, multiply, subtract, NULL, NULL};
static const vorn_gaussianaugmentation_info fraction_solve = {&fractions, &fractions, divide, multiply, subtract,
                                                              NULL};

int main(void) {
    /* A = [1/2 1/3 0; 1 1 1; 0 2 3], b = (1, 2, 3). */
    static const int64_t a[3][3][2] = {{{1, 2}, {1, 3}, {0, 1}}, {{1, 1}, {1, 1}, {1, 1}}, {{0, 1}, {2, 1}, {3, 1}}};
    fraction x[3], det;
    vorn_matrix *m = vorn_matrix_alloc(3, 3, &fractions);
    vorn_lu *lu = NULL;
    int i, j, ok = 1;
    if (!m) return 1;
    for (i = 0; i < 3; ++i) {
        for (j = 0; j < 3; ++j) {
            fraction v = make(a[i][j][0], a[i][j][1]);
            vorn_matrix_set(m, i, j, &v); /* zeros are not stored */
        }
        x[i] = make(i + 1, 1);
    }
    if (vorn_lu_factor(m, &fraction_arithmetic, NULL, &lu, NULL) != VORN_LU_OK ||
        vorn_lu_solve_densevector(lu, x, &fraction_solve) != VORN_LU_OK ||
        vorn_lu_determinant(lu, &fraction_arithmetic, &det) != VORN_LU_OK)
        return 1;
    printf("x =");
    for (i = 0; i < 3; ++i) printf(" %lld/%lld", (long long)x[i].num, (long long)x[i].den);
    printf("\ndet A = %lld/%lld\n", (long long)det.num, (long long)det.den);
    for (i = 0; i < 3; ++i) { /* A x = b, exactly */
        fraction sum = make(0, 1), t;
        for (j = 0; j < 3; ++j) {
            fraction aij = make(a[i][j][0], a[i][j][1]), minus;
            multiply(NULL, &aij, &x[j], &t);
            minus = make(checked(0, t.num, 0), t.den);
            subtract(NULL, &sum, &minus, &sum);
        }
        ok = ok && sum.num == i + 1 && sum.den == 1;
    }
    printf(ok ? "A x = b exactly\n" : "A x != b\n");
    vorn_lu_free(lu);
    vorn_matrix_free(m);
    return ok ? 0 : 1;
}
