/* Built against an installed vorn: stores a tridiagonal matrix of longs
 * through a descriptor of its own, walks its rows and copies it. */
#include <vorn.h>

#include <stdio.h>

static void long_zero(void *context, void *out) { (void)context; *(long *)out = 0; }
static void long_one(void *context, void *out) { (void)context; *(long *)out = 1; }
static int long_is_zero(void *context, const void *value) { (void)context; return *(const long *)value == 0; }

static const vorn_value_info long_info = {sizeof(long), long_zero, long_one, long_is_zero, NULL, NULL, NULL};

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
    puts("installed vorn from C: ok");
    return 0;
}
