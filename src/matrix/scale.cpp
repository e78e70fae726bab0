// Scaling in place, by one value, by a value per row or per column. A
// product that is zero empties its position: it is taken out of its row
// list at once and marked (its row link pointing at itself), and one pass
// over the column lists, made only when there was such a product, takes the
// marked elements out of theirs and releases them.
#include "ops_internal.hpp"

using namespace vorn::detail;
using namespace vorn::detail::ops;

namespace {

// factor(i, j): the value that multiplies a_ij; value_first: multiply(a_ij,
// factor) rather than multiply(factor, a_ij).
template <bool value_first, class K, class Factor>
void scale_elements(const K &k, vorn_matrix *m, Factor &&factor, void *scratch) {
    temporary<K> product{0.0, scratch};
    const std::size_t size = k.values.size();
    bool emptied = false;
    for (int32_t i = 0; i < m->n_rows; ++i) {
        vorn_element **link = &m->rows[i];
        while (vorn_element *e = *link) {
            void *v = element_value(e), *p = product.get();
            if constexpr (value_first)
                k.multiply(v, factor(static_cast<uint32_t>(i), e->col), p);
            else
                k.multiply(factor(static_cast<uint32_t>(i), e->col), v, p);
            k.values.destroy(v);
            if (k.values.is_zero(p)) {
                k.values.destroy(p);
                *link = e->row_next;
                e->row_next = e;
                emptied = true;
            } else {
                std::memcpy(v, p, size);
                link = &e->row_next;
            }
        }
    }
    if (!emptied) return;
    for (int32_t j = 0; j < m->n_cols; ++j) {
        vorn_element **link = &m->cols[j];
        while (vorn_element *e = *link) {
            if (e->row_next == e) {
                *link = e->col_next;
                element_release(m, e);
            } else {
                link = &e->col_next;
            }
        }
    }
}

// The one dispatch of the three calls; a scratch product for the records.
template <bool value_first, class Factor>
int scale_with(vorn_matrix *m, const vorn_multiply_info *minfo, Factor &&factor) {
    if (minfo == &vorn_double_multiply_info) {
        scale_elements<value_first>(double_arithmetic{}, m, factor, nullptr);
        return VORN_MATRIX_OK;
    }
    scratch_ptr scratch = scratch_alloc(minfo->out->sizeof_value);
    if (!scratch) return VORN_MATRIX_NO_MEMORY;
    scale_elements<value_first>(arithmetic_of(minfo), m, factor, scratch.get());
    return VORN_MATRIX_OK;
}

// The checks of the three calls, for the calls and their validators.
bool scale_checks(const checks &c, const vorn_matrix *m, const void *alpha, const vorn_multiply_info *minfo) {
    VORN_CHECK_IN(c, module, 72, "m", m);
    VORN_CHECK_IN(c, module, 73, "alpha", alpha);
    VORN_CHECK_IN(c, module, 74, "minfo", minfo);
    VORN_CHECK_IN(c, module, 75, "minfo->in2 == m->vinfo", minfo->in2 == m->vinfo);
    VORN_CHECK_IN(c, module, 76, "minfo->out == m->vinfo", minfo->out == m->vinfo);
    return true;
}
bool scale_rows_checks(const checks &c, const vorn_matrix *m, const void *d,
                       const vorn_multiply_info *minfo) {
    VORN_CHECK_IN(c, module, 81, "m", m);
    VORN_CHECK_IN(c, module, 82, "d || m->n_rows == 0", d || m->n_rows == 0);
    VORN_CHECK_IN(c, module, 83, "minfo", minfo);
    VORN_CHECK_IN(c, module, 84, "minfo->in2 == m->vinfo", minfo->in2 == m->vinfo);
    VORN_CHECK_IN(c, module, 85, "minfo->out == m->vinfo", minfo->out == m->vinfo);
    return true;
}
bool scale_cols_checks(const checks &c, const vorn_matrix *m, const void *d,
                       const vorn_multiply_info *minfo) {
    VORN_CHECK_IN(c, module, 92, "m", m);
    VORN_CHECK_IN(c, module, 93, "d || m->n_cols == 0", d || m->n_cols == 0);
    VORN_CHECK_IN(c, module, 94, "minfo", minfo);
    VORN_CHECK_IN(c, module, 95, "minfo->in1 == m->vinfo", minfo->in1 == m->vinfo);
    VORN_CHECK_IN(c, module, 96, "minfo->out == m->vinfo", minfo->out == m->vinfo);
    return true;
}

}  // namespace

extern "C" {

VORN_API int vorn_matrix_scale(vorn_matrix *m, const void *alpha, const vorn_multiply_info *minfo) {
    (void)scale_checks(ends, m, alpha, minfo);
    return scale_with<false>(m, minfo, [alpha](uint32_t, uint32_t) { return alpha; });
}

VORN_API int vorn_matrix_scale_rows(vorn_matrix *m, const void *d, const vorn_multiply_info *minfo) {
    (void)scale_rows_checks(ends, m, d, minfo);
    const char *base = static_cast<const char *>(d);
    const std::size_t size = minfo->in1->sizeof_value;
    return scale_with<false>(m, minfo, [base, size](uint32_t i, uint32_t) { return base + i * size; });
}

VORN_API int vorn_matrix_scale_cols(vorn_matrix *m, const void *d, const vorn_multiply_info *minfo) {
    (void)scale_cols_checks(ends, m, d, minfo);
    const char *base = static_cast<const char *>(d);
    const std::size_t size = minfo->in2->sizeof_value;
    return scale_with<true>(m, minfo, [base, size](uint32_t, uint32_t j) { return base + j * size; });
}

VORN_API vorn_status vorn_matrix_scale_validate(const vorn_matrix *m, const void *alpha,
                                                const vorn_multiply_info *minfo, vorn_check_info *failed) {
    const validation v(failed);
    return v.result(scale_checks(v.policy, m, alpha, minfo));
}

VORN_API vorn_status vorn_matrix_scale_rows_validate(const vorn_matrix *m, const void *d,
                                                     const vorn_multiply_info *minfo,
                                                     vorn_check_info *failed) {
    const validation v(failed);
    return v.result(scale_rows_checks(v.policy, m, d, minfo));
}

VORN_API vorn_status vorn_matrix_scale_cols_validate(const vorn_matrix *m, const void *d,
                                                     const vorn_multiply_info *minfo,
                                                     vorn_check_info *failed) {
    const validation v(failed);
    return v.result(scale_cols_checks(v.policy, m, d, minfo));
}

}  // extern "C"
