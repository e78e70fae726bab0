/* Built against an installed vorn: stores a tridiagonal matrix of longs
 * through a descriptor of its own, walks its rows and copies it; then solves
 * a system of doubles with the sparse LU, which needs COLAMD, AMD and BTF
 * (so that a static libvorn shows whether its dependencies come along). */
#include <vorn.h>

#include <stdio.h>

static void long_zero(void *context, void *out) { (void)context; *(long *)out = 0; }
static void long_one(void *context, void *out) { (void)context; *(long *)out = 1; }
static int long_is_zero(void *context, const void *value) { (void)context; return *(const long *)value == 0; }

static const vorn_value_info long_info = {sizeof(long), long_zero, long_one, long_is_zero, NULL, NULL, NULL};

/* The same tridiagonal matrix over doubles, x = (1, 2, 3, 4): b = (0, 0, 0, 5). */
static int solve_with_lu(void) {
    double x[4] = {0, 0, 0, 5};
    vorn_lu *lu = NULL;
    vorn_matrix *a = vorn_matrix_double_alloc(4, 4);
    int i, ok;
    if (!a) return 0;
    for (i = 0; i < 4; ++i) {
        vorn_matrix_double_set(a, i, i, 2.0);
        if (i > 0) vorn_matrix_double_set(a, i, i - 1, -1.0);
        if (i < 3) vorn_matrix_double_set(a, i, i + 1, -1.0);
    }
    ok = vorn_lu_factor(a, &vorn_double_gaussian_info, NULL, &lu, NULL) == VORN_LU_OK &&
         vorn_lu_solve_densevector(lu, x, &vorn_double_gaussianaugmentation_info) == VORN_LU_OK;
    vorn_lu_free(lu);
    vorn_matrix_free(a);
    for (i = 0; ok && i < 4; ++i) ok = x[i] > i + 1 - 1e-12 && x[i] < i + 1 + 1e-12;
    if (!ok) fprintf(stderr, "installed vorn from C: the LU solve failed\n");
    return ok;
}

int main(void) {
    vorn_matrix *m = vorn_matrix_alloc(4, 4, &long_info);
    vorn_matrix *c = vorn_matrix_alloc(4, 4, &long_info);
    const vorn_element *e;
    long v, sum = 0;
    int i;
    if (!m || !c) return 1;
    for (i = 0; i < 4; ++i) {
        v = 2;
        vorn_matrix_set(m, i, i, &v);
        v = -1;
        if (i > 0) vorn_matrix_set(m, i, i - 1, &v);
        if (i < 3) vorn_matrix_set(m, i, i + 1, &v);
    }
    vorn_matrix_copy(c, m);
    for (i = 0; i < c->n_rows; ++i)
        for (e = c->rows[i]; e; e = e->row_next) sum += *(const long *)VORN_M_VALUE(e) * (long)(e->col + 1);
    vorn_matrix_get(c, 3, 2, &v);
    vorn_matrix_free(c);
    vorn_matrix_free(m);
    if (sum != 5 || v != -1) {
        fprintf(stderr, "installed vorn from C: sum %ld, value %ld\n", sum, v);
        return 2;
    }
    if (!solve_with_lu()) return 3;
    if (vorn_version() != VORN_VERSION) {
        fprintf(stderr, "installed vorn from C: library %d, header %d\n", vorn_version(), VORN_VERSION);
        return 4;
    }
    puts("installed vorn from C: ok");
    return 0;
}
