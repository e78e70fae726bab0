// Elimination front-ends whose augmentation is a second sparse matrix. The
// augmentation stays sparse throughout: a value that becomes zero leaves its
// row at once.
#include "engine.hpp"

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
template <class A>
struct sparse_rows : A {
    using A::divide, A::multiply, A::subtract, A::values;

    void divide_row(vorn_matrix *aug, uint32_t row, const void *pivot) const {
        const auto by_pivot = divider_of(static_cast<const A &>(*this), pivot);
        for (vorn_element *e = aug->rows[row]; e; e = e->row_next) {
            void *v = element_value(e);
            by_pivot(v, v);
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
            if (!t || t->col != e->col) t = fill_in(aug, cursor, row2, e->col);
            subtract(element_value(t), product, element_value(t));
            // The product has been consumed; what it owns goes with it.
            values.destroy(product);
            if (values.is_zero(element_value(t))) {
                *cursor = t->row_next;
                values.destroy(element_value(t));
                element_release(aug, t);
            } else {
                cursor = &t->row_next;
            }
        }
    }

    // A zero element at (row, col), linked into its row at the cursor only;
    // an entry that cancelled earlier in the call gives its storage first.
    vorn_element *fill_in(vorn_matrix *aug, vorn_element **cursor, uint32_t row, uint32_t col) const {
        vorn_element *t = element_alloc(aug);
        VORN_CHECK_AT(module, 59, "t", t);
        t->row = row;
        t->col = col;
        values.zero(element_value(t));
        link_at<row_dir>(cursor, t);
        return t;
    }
};

// The engine's augmentation policy for one call: the arithmetic, the
// augmentation matrix, and one product temporary for every row elimination
// of the call. In the underspecified forms every column without a pivot
// takes the unit pivot, its variable keeping what the augmentation row holds.
template <class Rows>
struct matrix_augmentation {
    Rows rows;
    vorn_matrix *aug;
    void *product;
    bool accept_underspecified;

    void divide_row(uint32_t row, const void *pivot) { rows.divide_row(aug, row, pivot); }
    void eliminate(uint32_t row1, const void *factor, uint32_t row2) {
        rows.eliminate(aug, row1, factor, row2, product);
    }
    void swap_rows(uint32_t row1, uint32_t row2) {
        for (vorn_element *e = aug->rows[row1]; e; e = e->row_next) e->row = row2;
        for (vorn_element *e = aug->rows[row2]; e; e = e->row_next) e->row = row1;
        vorn_element *head = aug->rows[row1];
        aug->rows[row1] = aug->rows[row2];
        aug->rows[row2] = head;
    }
    bool underspecified(uint32_t, uint32_t) const { return accept_underspecified; }
    void column_done() {}
};

template <class Rows>
int run(vorn_matrix *m, const vorn_gaussian_info *ginfo, vorn_matrix *augmentation, Rows rows,
        bool underspecified) {
    scratch_ptr product = scratch_alloc(rows.values.size());
    VORN_CHECK_AT(module, 98, "product", product);
    matrix_augmentation<Rows> aug{rows, augmentation, product.get(), underspecified};
    int result = gaussian_run(m, ginfo, aug);
    vorn_matrix_fix_col_pointers(augmentation);
    return result;
}

// Inlined doubles only for the library's own record over double matrices.
int solve(vorn_matrix *m, const vorn_gaussian_info *ginfo, vorn_matrix *augmentation,
          const vorn_gaussianaugmentation_info *gainfo, bool underspecified) {
    const bool doubles =
        gainfo == &vorn_double_gaussianaugmentation_info && augmentation->vinfo == &vorn_double_value_info;
    return with_arithmetic(doubles, arithmetic_of(gainfo), [&](const auto &a) {
        return run(m, ginfo, augmentation, sparse_rows<std::decay_t<decltype(a)>>{a}, underspecified);
    });
}

}  // namespace

extern "C" {

VORN_API int vorn_gaussian_matrix(vorn_matrix *m, const vorn_gaussian_info *ginfo, vorn_matrix *augmentation,
                                  const vorn_gaussianaugmentation_info *gainfo) {
    VORN_CHECK_AT(module, 121, "m->vinfo == gainfo->vinfo_matrix", m->vinfo == gainfo->vinfo_matrix);
    VORN_CHECK_AT(module, 122, "augmentation->vinfo == gainfo->vinfo_augmentation",
                  augmentation->vinfo == gainfo->vinfo_augmentation);
    // Row operations reach every row below m->n_rows of the augmentation.
    VORN_CHECK_AT(module, 125, "augmentation->n_rows >= m->n_rows", augmentation->n_rows >= m->n_rows);
    return solve(m, ginfo, augmentation, gainfo, false);
}

VORN_API int vorn_gaussian_matrix_underspecified(vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                                 vorn_matrix *augmentation,
                                                 const vorn_gaussianaugmentation_info *gainfo) {
    VORN_CHECK_AT(module, 132, "m->vinfo == gainfo->vinfo_matrix", m->vinfo == gainfo->vinfo_matrix);
    VORN_CHECK_AT(module, 133, "augmentation->vinfo == gainfo->vinfo_augmentation",
                  augmentation->vinfo == gainfo->vinfo_augmentation);
    VORN_CHECK_AT(module, 135, "m->n_rows == augmentation->n_rows", m->n_rows == augmentation->n_rows);
    return solve(m, ginfo, augmentation, gainfo, true);
}

}  // extern "C"
