// C = alpha A + beta B: the two rows merged by column, each result written
// straight into its element, which is linked only once it is known not to
// be zero.
#include "ops_internal.hpp"

using namespace vorn::detail;
using namespace vorn::detail::ops;

namespace {

// Where c's lists grow: the row being built and every column's tail link.
struct sum_target {
    vorn_matrix *c;
    vorn_element ***col_tail;
    vorn_element **row_tail;
};

// Links e at the ends of its row and column when its value is not zero;
// otherwise destroys the value and gives the element back.
template <class K>
void keep_or_drop(const K &k, sum_target &t, vorn_element *e) {
    void *v = element_value(e);
    if (k.values.is_zero(v)) {
        k.values.destroy(v);
        element_release(t.c, e);
        return;
    }
    *t.row_tail = e;
    t.row_tail = &e->row_next;
    *t.col_tail[e->col] = e;
    t.col_tail[e->col] = &e->col_next;
}

// Row i of the sum; false when an element could not be had (c's row lists
// are then whole up to the last element linked).
template <class K>
bool sum_row(const K &k, const void *alpha, const vorn_matrix *a, const void *beta, const vorn_matrix *b,
             sum_target &t, int32_t i, void *scratch) {
    temporary<K> other{0.0, scratch};
    const vorn_element *p = a->rows[i], *q = b->rows[i];
    t.row_tail = &t.c->rows[i];
    while (p || q) {
        vorn_element *e = element_alloc(t.c);
        if (!e) return false;
        e->row = static_cast<uint32_t>(i);
        void *v = element_value(e);
        if (p && (!q || p->col < q->col)) {
            e->col = p->col;
            k.multiply1(alpha, element_value(p), v);
            p = p->row_next;
        } else if (!p || q->col < p->col) {
            e->col = q->col;
            k.multiply2(beta, element_value(q), v);
            q = q->row_next;
        } else {
            e->col = p->col;
            k.multiply1(alpha, element_value(p), v);
            k.multiply2(beta, element_value(q), other.get());
            k.add(v, other.get(), v);
            k.values.destroy(other.get());
            p = p->row_next;
            q = q->row_next;
        }
        keep_or_drop(k, t, e);
    }
    return true;
}

template <class K>
bool sum_rows(const K &k, const void *alpha, const vorn_matrix *a, const void *beta, const vorn_matrix *b,
              sum_target &t, void *scratch) {
    for (int32_t i = 0; i < a->n_rows; ++i) {
        const bool whole = sum_row(k, alpha, a, beta, b, t, i, scratch);
        *t.row_tail = nullptr;
        if (!whole) return false;
    }
    for (int32_t j = 0; j < a->n_cols; ++j) *t.col_tail[j] = nullptr;
    return true;
}

// The checks of vorn_matrix_add, for the call and its validator.
bool add_checks(const checks &k, const void *alpha, const vorn_matrix *a, const void *beta,
                const vorn_matrix *b, const vorn_sum_info *sinfo, vorn_matrix *const *c) {
    VORN_CHECK_IN(k, module, 87, "a", a);
    VORN_CHECK_IN(k, module, 88, "b", b);
    VORN_CHECK_IN(k, module, 89, "sinfo", sinfo);
    VORN_CHECK_IN(k, module, 90, "c", c);
    VORN_CHECK_IN(k, module, 91, "alpha && beta", alpha && beta);
    VORN_CHECK_IN(k, module, 92, "a->n_rows == b->n_rows", a->n_rows == b->n_rows);
    VORN_CHECK_IN(k, module, 93, "a->n_cols == b->n_cols", a->n_cols == b->n_cols);
    VORN_CHECK_IN(k, module, 94, "sinfo->in1 == a->vinfo", sinfo->in1 == a->vinfo);
    VORN_CHECK_IN(k, module, 95, "sinfo->in2 == b->vinfo", sinfo->in2 == b->vinfo);
    return true;
}

}  // namespace

extern "C" {

VORN_API int vorn_matrix_add(const void *alpha, const vorn_matrix *a, const void *beta, const vorn_matrix *b,
                             const vorn_sum_info *sinfo, vorn_matrix **c) {
    (void)add_checks(ends, alpha, a, beta, b, sinfo, c);
    scratch_ptr tails = scratch_alloc(static_cast<std::size_t>(a->n_cols) * sizeof(vorn_element **));
    scratch_ptr scratch = scratch_alloc(sinfo->out->sizeof_value);
    if (!tails || !scratch) return VORN_MATRIX_NO_MEMORY;
    vorn_matrix *sum = vorn_matrix_alloc(a->n_rows, a->n_cols, sinfo->out);
    if (!sum) return VORN_MATRIX_NO_MEMORY;
    sum_target t{sum, static_cast<vorn_element ***>(tails.get()), nullptr};
    for (int32_t j = 0; j < a->n_cols; ++j) t.col_tail[j] = &sum->cols[j];
    bool whole;
    if (sinfo == &vorn_double_sum_info) {
        whole = sum_rows(sum_doubles{}, alpha, a, beta, b, t, scratch.get());
    } else {
        const sum_records k{{sinfo->out},
                            {sinfo->multiply1, sinfo->context},
                            {sinfo->multiply2, sinfo->context},
                            {sinfo->add, sinfo->context}};
        whole = sum_rows(k, alpha, a, beta, b, t, scratch.get());
    }
    if (!whole) {
        vorn_matrix_free(sum);
        return VORN_MATRIX_NO_MEMORY;
    }
    *c = sum;
    return VORN_MATRIX_OK;
}

VORN_API vorn_status vorn_matrix_add_validate(const void *alpha, const vorn_matrix *a, const void *beta,
                                              const vorn_matrix *b, const vorn_sum_info *sinfo,
                                              vorn_matrix **c, vorn_check_info *failed) {
    const validation v(failed);
    return v.result(add_checks(v.policy, alpha, a, beta, b, sinfo, c));
}

}  // extern "C"
