// Elimination front-ends whose augmentation is a second sparse matrix. The
// augmentation stays sparse throughout: a value that becomes zero leaves its
// row at once.
#include "vorn_core.hpp"

using namespace vorn::detail;

namespace {
constexpr auto &module = modules::gaussian_matrix;
}

namespace {

// While the engine runs only the augmentation's row lists are kept: new
// elements are linked into their row alone, removed ones are not unlinked
// from their column, exchanged ones keep their column places. The column
// lists are rebuilt once when the engine returns.

// The augmentation's arithmetic and its storage decisions, chosen once per
// call: the caller's records, or inlined doubles.
template <class Divide, class Multiply, class Subtract, class Values>
struct sparse_rows {
    Divide divide;
    Multiply multiply;
    Subtract subtract;
    Values values;

    void divide_row(vorn_matrix *aug, uint32_t row, const void *pivot) const {
        for (vorn_element *e = aug->rows[row]; e; e = e->row_next) {
            void *v = element_value(e);
            divide(v, pivot, v);
        }
    }

    // Row row2 -= row row1 x factor, as one merge walk of the two rows.
    // `product` is the call's one temporary: only multiply writes it.
    void eliminate(vorn_matrix *aug, uint32_t row1, const void *factor, uint32_t row2, void *product) const {
        vorn_element **cursor = &aug->rows[row2];
        for (const vorn_element *e = aug->rows[row1]; e; e = e->row_next) {
            multiply(element_value(e), factor, product);
            cursor = seek<row_dir>(cursor, e->col);
            vorn_element *t = *cursor;
            if (!t || t->col != e->col) t = fill_in(cursor, row2, e->col);
            subtract(element_value(t), product, element_value(t));
            // The product has been consumed; what it owns goes with it.
            values.destroy(product);
            if (values.is_zero(element_value(t))) {
                *cursor = t->row_next;
                values.destroy(element_value(t));
                element_release(t);
            } else {
                cursor = &t->row_next;
            }
        }
    }

    // A zero element at (row, col), linked into its row at the cursor only.
    vorn_element *fill_in(vorn_element **cursor, uint32_t row, uint32_t col) const {
        vorn_element *t = element_alloc(values.size());
        VORN_CHECK_AT(module, "t", t);
        t->row = row;
        t->col = col;
        values.zero(element_value(t));
        link_at<row_dir>(cursor, t);
        return t;
    }
};

void swap_rows(void *, void *augmentation, uint32_t row1, uint32_t row2) {
    auto *aug = static_cast<vorn_matrix *>(augmentation);
    for (vorn_element *e = aug->rows[row1]; e; e = e->row_next) e->row = row2;
    for (vorn_element *e = aug->rows[row2]; e; e = e->row_next) e->row = row1;
    vorn_element *head = aug->rows[row1];
    aug->rows[row1] = aug->rows[row2];
    aug->rows[row2] = head;
}

// Every column without a pivot takes the unit pivot; its variable keeps
// what the augmentation row holds.
int accept(void *, void *, uint32_t, uint32_t) { return 1; }

using generic_rows = sparse_rows<record_op, record_op, record_op, record_values>;
using double_rows = sparse_rows<double_divide, double_multiply, double_subtract, double_values>;

// The context of the slots for one call: the arithmetic, and one product
// temporary for every row elimination of the call.
template <class Rows>
struct sparse_call {
    Rows rows;
    void *product;

    static void divide_row(void *context, void *augmentation, uint32_t row, const void *pivot) {
        static_cast<sparse_call *>(context)->rows.divide_row(static_cast<vorn_matrix *>(augmentation), row,
                                                             pivot);
    }
    static void eliminate(void *context, void *augmentation, uint32_t row1, const void *factor,
                          uint32_t row2) {
        auto *call = static_cast<sparse_call *>(context);
        call->rows.eliminate(static_cast<vorn_matrix *>(augmentation), row1, factor, row2, call->product);
    }
};

template <class Rows>
int run(vorn_matrix *m, const vorn_gaussian_info *ginfo, vorn_matrix *augmentation, Rows rows,
        bool underspecified) {
    scratch_ptr product = scratch_alloc(rows.values.size());
    VORN_CHECK_AT(module, "product", product);
    sparse_call<Rows> call{rows, product.get()};
    const vorn_augmentation_ops ops = {sparse_call<Rows>::divide_row,
                                       sparse_call<Rows>::eliminate,
                                       swap_rows,
                                       underspecified ? accept : nullptr,
                                       nullptr,
                                       &call};
    int result = vorn_gaussian(m, ginfo, augmentation, &ops);
    vorn_matrix_fix_col_pointers(augmentation);
    return result;
}

// Inlined doubles only for the library's own record over double matrices.
int solve(vorn_matrix *m, const vorn_gaussian_info *ginfo, vorn_matrix *augmentation,
          const vorn_gaussianaugmentation_info *gainfo, bool underspecified) {
    if (gainfo == &vorn_double_gaussianaugmentation_info && augmentation->vinfo == &vorn_double_value_info)
        return run(m, ginfo, augmentation, double_rows{}, underspecified);
    const generic_rows rows{{gainfo->divide, gainfo->context},
                            {gainfo->multiply, gainfo->context},
                            {gainfo->subtract, gainfo->context},
                            {augmentation->vinfo}};
    return run(m, ginfo, augmentation, rows, underspecified);
}

}  // namespace

extern "C" {

VORN_API int vorn_gaussian_matrix(vorn_matrix *m, const vorn_gaussian_info *ginfo, vorn_matrix *augmentation,
                                  const vorn_gaussianaugmentation_info *gainfo) {
    VORN_CHECK_AT(module, "m->vinfo == gainfo->vinfo_matrix", m->vinfo == gainfo->vinfo_matrix);
    VORN_CHECK_AT(module, "augmentation->vinfo == gainfo->vinfo_augmentation",
                  augmentation->vinfo == gainfo->vinfo_augmentation);
    // Row operations reach every row below m->n_rows of the augmentation.
    VORN_CHECK_AT(module, "augmentation->n_rows >= m->n_rows", augmentation->n_rows >= m->n_rows);
    return solve(m, ginfo, augmentation, gainfo, false);
}

VORN_API int vorn_gaussian_matrix_underspecified(vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                                 vorn_matrix *augmentation,
                                                 const vorn_gaussianaugmentation_info *gainfo) {
    VORN_CHECK_AT(module, "m->vinfo == gainfo->vinfo_matrix", m->vinfo == gainfo->vinfo_matrix);
    VORN_CHECK_AT(module, "augmentation->vinfo == gainfo->vinfo_augmentation",
                  augmentation->vinfo == gainfo->vinfo_augmentation);
    VORN_CHECK_AT(module, "m->n_rows == augmentation->n_rows", m->n_rows == augmentation->n_rows);
    return solve(m, ginfo, augmentation, gainfo, true);
}

}  // extern "C"
