// Gauss-Jordan elimination with the augmentation behind the caller's record
// of row operations.
#include "engine.hpp"

using namespace vorn::detail;

namespace {

// The slots of the caller's record.
struct ops_augmentation {
    const vorn_augmentation_ops *ops;
    void *augmentation;

    void divide_row(uint32_t row, const void *pivot) {
        ops->divide_row(ops->context, augmentation, row, pivot);
    }
    void eliminate(uint32_t pivot_row, const void *factor, uint32_t target_row) {
        ops->eliminate(ops->context, augmentation, pivot_row, factor, target_row);
    }
    void swap_rows(uint32_t row1, uint32_t row2) { ops->swap_rows(ops->context, augmentation, row1, row2); }
    // An absent slot refuses, so the call fails as with a refusal.
    bool underspecified(uint32_t column, uint32_t row) {
        return ops->underspecified && ops->underspecified(ops->context, augmentation, column, row) != 0;
    }
    void column_done() {
        if (ops->column_done) ops->column_done(ops->context, augmentation);
    }
};

}  // namespace

extern "C" {

VORN_API int vorn_gaussian(vorn_matrix *m, const vorn_gaussian_info *ginfo, void *augmentation,
                           const vorn_augmentation_ops *aug_ops) {
    ops_augmentation aug{aug_ops, augmentation};
    return gaussian_run(m, ginfo, aug);
}

}  // extern "C"

namespace vorn::detail {

vorn_matrix *working_copy(const vorn_matrix *m, bool by_columns) {
    vorn_matrix *work = vorn_matrix_alloc(m->n_rows, m->n_cols, m->vinfo);
    if (!work) return nullptr;
    const int32_t n_lists = by_columns ? m->n_cols : m->n_rows;
    vorn_element *const *heads = by_columns ? m->cols : m->rows;
    auto next = [by_columns](const vorn_element *e) { return by_columns ? e->col_next : e->row_next; };
    std::size_t count = 0;
    for (int32_t t = 0; t < n_lists; ++t)
        for (const vorn_element *e = heads[t]; e; e = next(e)) ++count;
    // The row tails of a copy made column by column: each row list then
    // receives its elements in ascending column, as every row list holds them.
    const std::size_t n_tails = by_columns ? static_cast<std::size_t>(m->n_rows) : 0;
    scratch_ptr tails_storage = scratch_alloc(n_tails * sizeof(vorn_element **));
    char *run = count ? pool_take_run(pool_of(work), count) : nullptr;
    if (!tails_storage || (count && !run)) {
        vorn_matrix_free(work);
        return nullptr;
    }
    auto **row_tails = static_cast<vorn_element ***>(tails_storage.get());
    for (std::size_t i = 0; i < n_tails; ++i) row_tails[i] = &work->rows[i];
    const std::size_t stride = pool_of(work).shape.stride;
    vorn_element **own_heads = by_columns ? work->cols : work->rows;
    for (int32_t t = 0; t < n_lists; ++t) {
        vorn_element **tail = &own_heads[t];
        for (const vorn_element *e = heads[t]; e; e = next(e)) {
            auto *c = reinterpret_cast<vorn_element *>(run);
            run += stride;
            c->row = e->row;
            c->col = e->col;
            c->row_next = c->col_next = nullptr;
            value_duplicate(m->vinfo, element_value(e), element_value(c));
            *tail = c;
            if (by_columns) {
                tail = &c->col_next;
                *row_tails[e->row] = c;
                row_tails[e->row] = &c->row_next;
            } else {
                tail = &c->row_next;
            }
        }
    }
    return work;
}

void commit_working_copy(vorn_matrix *m, vorn_matrix *work) {
    std::swap(m->rows, work->rows);
    std::swap(m->cols, work->cols);
    std::swap(pool_of(m), pool_of(work));
    vorn_matrix_free(work);
}

}  // namespace vorn::detail

extern "C" {

// The engine on a working copy of m: the augmentation behind the caller's
// record cannot be copied, so it is the one argument that a failure leaves
// changed (the header says how).
VORN_API vorn_status vorn_gaussian_status(vorn_matrix *m, const vorn_gaussian_info *ginfo, void *augmentation,
                                          const vorn_augmentation_ops *aug_ops) {
    (void)gaussian_checks(ends, m, ginfo);
    vorn_matrix *work = working_copy(m, true);
    if (!work) return VORN_STATUS_NO_MEMORY;
    ops_augmentation aug{aug_ops, augmentation};
    const int result = gaussian_checked_run<on_oom::report>(work, ginfo, aug);
    return commit_elimination(m, work, result);
}

VORN_API vorn_status vorn_gaussian_validate(const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                            vorn_check_info *failed) {
    const validation v(failed);
    return v.result(gaussian_checks(v.policy, m, ginfo));
}

}  // extern "C"
