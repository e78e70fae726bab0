/* A C99 program using the public header: stores, reads and walks a matrix of
 * ints through a descriptor of its own, and one of doubles through the typed
 * functions. */
#include "vorn.h"

#include <stdio.h>
#include <string.h>

/* Runs one pass over a small int matrix and a double matrix, folding what it reads into a few
   totals. The three callbacks feed the descriptor that tells the library how to make and recognise
   an int zero. Each failing stage returns its own nonzero code, so the exit status shows where it
   stopped. */
static void int_zero(void *context, void *out) { (void)context; *(int *)out = 0; }
static void int_one(void *context, void *out) { (void)context; *(int *)out = 1; }
static int int_is_zero(void *context, const void *value) { (void)context; return *(const int *)value == 0; }

static const vorn_value_info int_info = {sizeof(int), int_zero, int_one, int_is_zero, NULL, NULL, NULL};

int main(void) {
    vorn_matrix *m = vorn_matrix_alloc(3, 3, &int_info);
    vorn_matrix *d = vorn_matrix_double_alloc(2, 2);
    vorn_element *e;
    int v, sum = 0, i;
    double x;
    if (!m || !d) return 1;
    vorn_matrix_double_set(d, 1, 0, 2.5);
    vorn_matrix_double_set(d, 0, 1, -1.0);
    /* Overwrites the -1.0, so the sum below is 2.5 + 0.0. */
    vorn_matrix_double_set(d, 0, 1, 0.0);
    x = vorn_matrix_double_get(d, 1, 0) + vorn_matrix_double_get(d, 0, 1);
    vorn_matrix_free(d);
    for (i = 0; i < 3; ++i) {
        v = i + 1;
        vorn_matrix_set(m, i, 2 - i, &v);
    }
    v = 0;
    /* Storing zero drops the 2 at (1,1), leaving 1 and 3; the 10 added next makes three elements
       summing to 14. */
    vorn_matrix_set(m, 1, 1, &v);
    if (vorn_matrix_find_or_create_element(m, 0, 0, &e) != 0) return 2;
    *(int *)VORN_M_VALUE(e) = 10;
    for (i = 0; i < m->n_rows; ++i)
        for (e = m->rows[i]; e; e = e->row_next) sum += *(int *)VORN_M_VALUE(e);
    vorn_matrix_get(m, 2, 0, &v);
    {
        /* The everyday operations from C: count, walk, transpose, export. */
        vorn_matrix *t = NULL;
        /* Row starts need n_rows + 1 entries; the other arrays need one per element. */
        int32_t p[4], idx[3];
        int vals[3], walked = 0;
        if (vorn_matrix_nnz(m) != 3 || vorn_matrix_transpose(m, &t) != VORN_MATRIX_OK) return 4;
        for (i = 0; i < t->n_cols; ++i) VORN_FOR_COL(f, t, i) walked += *(const int *)VORN_M_VALUE(f);
        if (vorn_matrix_to_compressed(t, VORN_CSR, VORN_INDEX_32, p, idx, vals) != VORN_MATRIX_OK) return 5;
        vorn_matrix_free(t);
        /* The transpose's row 0 holds 10 and 3 at columns 0 and 2, so entry 1 is column 2, value
           3. */
        if (walked != 14 || p[3] != 3 || idx[1] != 2 || vals[1] != 3) return 6;
    }
    vorn_matrix_free(m);
    if (sum != 14 || v != 3 || x != 2.5) {
        fprintf(stderr, "sum %d, value %d, double %f\n", sum, v, x);
        return 3;
    }
    puts("c consumer ok");
    return 0;
}
