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
    // `product` is the call's one temporary: only multiply writes it. False
    // when a recoverable call's fill-in cannot be had (the row half done).
    template <on_oom Oom>
    bool eliminate(vorn_matrix *aug, uint32_t row1, const void *factor, uint32_t row2, void *product) const {
        vorn_element **cursor = &aug->rows[row2];
        for (const vorn_element *e = aug->rows[row1]; e; e = e->row_next) {
            multiply(element_value(e), factor, product);
            cursor = seek<row_dir>(cursor, e->col);
            vorn_element *t = *cursor;
            if (!t || t->col != e->col) t = fill_in<Oom>(aug, cursor, row2, e->col);
            if (!t) {
                values.destroy(product);
                return false;
            }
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
        return true;
    }

    // A zero element at (row, col), linked into its row at the cursor only;
    // an entry that cancelled earlier in the call gives its storage first.
    template <on_oom Oom>
    vorn_element *fill_in(vorn_matrix *aug, vorn_element **cursor, uint32_t row, uint32_t col) const {
        vorn_element *t = element_alloc(aug);
        if (!VORN_HAD(Oom, module, 59, "t", t)) return nullptr;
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
// A recoverable call's fill-in that cannot be had sets `out_of_memory`:
// the row operations after it are skipped and the engine stops at the end
// of the column, on copies that are then dropped.
template <class Rows, on_oom Oom>
struct matrix_augmentation {
    Rows rows;
    vorn_matrix *aug;
    void *product;
    bool accept_underspecified;
    bool out_of_memory = false;

    void divide_row(uint32_t row, const void *pivot) {
        if (!out_of_memory) rows.divide_row(aug, row, pivot);
    }
    void eliminate(uint32_t row1, const void *factor, uint32_t row2) {
        if (!out_of_memory && !rows.template eliminate<Oom>(aug, row1, factor, row2, product))
            out_of_memory = true;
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

template <on_oom Oom, class Rows>
int run(vorn_matrix *m, const vorn_gaussian_info *ginfo, vorn_matrix *augmentation, Rows rows,
        bool underspecified) {
    scratch_ptr product = scratch_alloc(rows.values.size());
    if (!VORN_HAD(Oom, module, 98, "product", product)) return VORN_STATUS_NO_MEMORY;
    // A recoverable run has the scratch of the final rebuild first: after
    // -1 the copy of m is gone, and nothing may fail any more.
    scratch_ptr tails;
    if (Oom == on_oom::report) {
        tails = scratch_alloc(static_cast<std::size_t>(augmentation->n_cols) * sizeof(vorn_element **));
        if (!tails) return VORN_STATUS_NO_MEMORY;
    }
    matrix_augmentation<Rows, Oom> aug{rows, augmentation, product.get(), underspecified};
    const int result = gaussian_checked_run<Oom>(m, ginfo, aug);
    // A recoverable run that stopped drops its copies, lists and all.
    if (result != VORN_STATUS_NO_MEMORY) (void)fix_col_pointers(augmentation, on_oom::end, tails.get());
    return result;
}

// Inlined doubles only for the library's own record over double matrices.
template <on_oom Oom>
int solve(vorn_matrix *m, const vorn_gaussian_info *ginfo, vorn_matrix *augmentation,
          const vorn_gaussianaugmentation_info *gainfo, bool underspecified) {
    const bool doubles =
        gainfo == &vorn_double_gaussianaugmentation_info && augmentation->vinfo == &vorn_double_value_info;
    return with_arithmetic(doubles, arithmetic_of(gainfo), [&](const auto &a) {
        return run<Oom>(m, ginfo, augmentation, sparse_rows<std::decay_t<decltype(a)>>{a}, underspecified);
    });
}

// The checks of both forms, in their order; then the engine's.
bool matrix_checks(const checks &c, const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                   const vorn_matrix *augmentation, const vorn_gaussianaugmentation_info *gainfo,
                   bool underspecified) {
    // The two forms make the same type checks, each reporting them at
    // lines of its own.
    const bool types = m->vinfo == gainfo->vinfo_matrix, aug_type = augmentation->vinfo == gainfo->vinfo_augmentation;
    if (underspecified) {
        VORN_CHECK_IN(c, module, 132, "m->vinfo == gainfo->vinfo_matrix", types);
        VORN_CHECK_IN(c, module, 133, "augmentation->vinfo == gainfo->vinfo_augmentation", aug_type);
        VORN_CHECK_IN(c, module, 135, "m->n_rows == augmentation->n_rows", m->n_rows == augmentation->n_rows);
    } else {
        VORN_CHECK_IN(c, module, 121, "m->vinfo == gainfo->vinfo_matrix", types);
        VORN_CHECK_IN(c, module, 122, "augmentation->vinfo == gainfo->vinfo_augmentation", aug_type);
        // Row operations reach every row below m->n_rows of the augmentation.
        VORN_CHECK_IN(c, module, 125, "augmentation->n_rows >= m->n_rows", augmentation->n_rows >= m->n_rows);
    }
    return gaussian_checks(c, m, ginfo);
}

// The recoverable forms: the engine over working copies of m and of the
// augmentation's row lists, whose contents the arguments take over once the
// engine has returned 0 or -1 (the augmentation's column lists rebuilt).
vorn_status solve_status(vorn_matrix *m, const vorn_gaussian_info *ginfo, vorn_matrix *augmentation,
                         const vorn_gaussianaugmentation_info *gainfo, bool underspecified) {
    (void)matrix_checks(ends, m, ginfo, augmentation, gainfo, underspecified);
    vorn_matrix *work = working_copy(m, true);
    if (!work) return VORN_STATUS_NO_MEMORY;
    vorn_matrix *aug_work = working_copy(augmentation, false);
    if (!aug_work) {
        vorn_matrix_free(work);
        return VORN_STATUS_NO_MEMORY;
    }
    const int result = solve<on_oom::report>(work, ginfo, aug_work, gainfo, underspecified);
    if (result == VORN_STATUS_NO_MEMORY)
        vorn_matrix_free(aug_work);
    else
        commit_working_copy(augmentation, aug_work);
    return commit_elimination(m, work, result);
}

}  // namespace

extern "C" {

VORN_API int vorn_gaussian_matrix(vorn_matrix *m, const vorn_gaussian_info *ginfo, vorn_matrix *augmentation,
                                  const vorn_gaussianaugmentation_info *gainfo) {
    (void)matrix_checks(ends, m, ginfo, augmentation, gainfo, false);
    return solve<on_oom::end>(m, ginfo, augmentation, gainfo, false);
}

VORN_API int vorn_gaussian_matrix_underspecified(vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                                 vorn_matrix *augmentation,
                                                 const vorn_gaussianaugmentation_info *gainfo) {
    (void)matrix_checks(ends, m, ginfo, augmentation, gainfo, true);
    return solve<on_oom::end>(m, ginfo, augmentation, gainfo, true);
}

VORN_API vorn_status vorn_gaussian_matrix_status(vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                                 vorn_matrix *augmentation,
                                                 const vorn_gaussianaugmentation_info *gainfo) {
    return solve_status(m, ginfo, augmentation, gainfo, false);
}

VORN_API vorn_status vorn_gaussian_matrix_underspecified_status(vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                                                vorn_matrix *augmentation,
                                                                const vorn_gaussianaugmentation_info *gainfo) {
    return solve_status(m, ginfo, augmentation, gainfo, true);
}

VORN_API vorn_status vorn_gaussian_matrix_validate(const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                                   const vorn_matrix *augmentation,
                                                   const vorn_gaussianaugmentation_info *gainfo,
                                                   vorn_check_info *failed) {
    const validation v(failed);
    return v.result(matrix_checks(v.policy, m, ginfo, augmentation, gainfo, false));
}

VORN_API vorn_status vorn_gaussian_matrix_underspecified_validate(const vorn_matrix *m,
                                                                  const vorn_gaussian_info *ginfo,
                                                                  const vorn_matrix *augmentation,
                                                                  const vorn_gaussianaugmentation_info *gainfo,
                                                                  vorn_check_info *failed) {
    const validation v(failed);
    return v.result(matrix_checks(v.policy, m, ginfo, augmentation, gainfo, true));
}

}  // extern "C"
