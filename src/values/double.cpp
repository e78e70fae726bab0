// The double value type: its descriptor, typed matrix functions, text dump
// and arithmetic records. The operations behind the records are private;
// callers reach them only through the exported records.
#include <climits>
#include <cmath>
#include <cstdio>

#include "vorn_core.hpp"

using vorn::detail::element_value;
using vorn::detail::load_double;
using vorn::detail::store_double;

namespace {
constexpr auto &module = vorn::detail::modules::value_double;
}

namespace {

// Descriptor operations. Doubles own nothing, so there is no copy and no
// destroy; no operation reads its context.

void double_zero(void *, void *out) { store_double(out, 0.0); }

void double_one(void *, void *out) { store_double(out, 1.0); }

// -0.0 compares equal to 0.0 and so is zero too; NaN compares unequal to
// everything and is stored like any other value.
int double_is_zero(void *, const void *value) { return load_double(value) == 0.0 ? 1 : 0; }

// Arithmetic. Both operands are loaded before out is written: the engine
// divides and subtracts in place and multiplication adds into its running
// sum, so out may be a or b.

void double_add(void *, const void *a, const void *b, void *out) {
    const double x = load_double(a), y = load_double(b);
    store_double(out, x + y);
}

void double_subtract(void *, const void *a, const void *b, void *out) {
    const double x = load_double(a), y = load_double(b);
    store_double(out, x - y);
}

void double_multiply(void *, const void *a, const void *b, void *out) {
    const double x = load_double(a), y = load_double(b);
    store_double(out, x * y);
}

void double_divide(void *, const void *a, const void *b, void *out) {
    const double x = load_double(a), y = load_double(b);
    store_double(out, x / y);
}

int double_pivot_score(void *, const void *value) {
    return vorn::detail::double_pivot_score(load_double(value));
}

// One row of the text dump: "Row r:", then "\tcol=value" in row-list order.
void write_row(const vorn_matrix *m, int32_t r, FILE *f) {
    std::fprintf(f, "Row %d:", r);
    for (const vorn_element *e = m->rows[r]; e; e = e->row_next)
        std::fprintf(f, "\t%d=%lf", static_cast<int>(e->col), load_double(element_value(e)));
    std::fprintf(f, "\n");
}

}  // namespace

namespace vorn::detail {

// Written step by step as the rule reads, so that its edges fall where the
// rule puts them: the cut-off compares in double precision with equality
// included, and the sum is truncated toward zero. ilogb gives the largest
// int for an infinity (and may for NaN); the sum then leaves the int range,
// where a plain conversion is undefined, so that case is answered
// explicitly with the lowest int.
int double_pivot_score(double x) {
    const int e = std::ilogb(x);
    const double l = std::logb(10.0);
    if (-10.0 * l >= e) return -1;
    const double sum = 10.0 * l + e;
    if (sum > static_cast<double>(INT_MAX)) return INT_MIN;
    return static_cast<int>(sum);
}

}  // namespace vorn::detail

// The records take their default visibility from their declarations in the
// header.
extern "C" {

const vorn_value_info vorn_double_value_info = {
    .sizeof_value = sizeof(double),
    .zero = double_zero,
    .one = double_one,
    .is_zero = double_is_zero,
    .copy = nullptr,
    .destroy = nullptr,
    .context = nullptr,
};

// Every descriptor field holds the address of the one descriptor above, so
// matrices made by vorn_matrix_double_alloc pass the descriptor checks.
const vorn_multiply_info vorn_double_multiply_info = {
    .in1 = &vorn_double_value_info,
    .in2 = &vorn_double_value_info,
    .out = &vorn_double_value_info,
    .multiply = double_multiply,
    .add = double_add,
    .context = nullptr,
};

const vorn_gaussian_info vorn_double_gaussian_info = {
    .vinfo = &vorn_double_value_info,
    .divide = double_divide,
    .multiply = double_multiply,
    .subtract = double_subtract,
    .pivot_score = double_pivot_score,
    .context = nullptr,
};

const vorn_gaussianaugmentation_info vorn_double_gaussianaugmentation_info = {
    .vinfo_matrix = &vorn_double_value_info,
    .vinfo_augmentation = &vorn_double_value_info,
    .divide = double_divide,
    .multiply = double_multiply,
    .subtract = double_subtract,
    .context = nullptr,
};

VORN_API double vorn_double_magnitude(void *, const void *value) { return std::fabs(load_double(value)); }

VORN_API vorn_matrix *vorn_matrix_double_alloc(int n_rows, int n_cols) {
    return vorn_matrix_alloc(n_rows, n_cols, &vorn_double_value_info);
}

// The value goes through vorn_matrix_set, so +0.0 and -0.0 empty the
// position and that function's index checks apply.
static bool double_set(vorn_matrix *m, int row, int col, double value, vorn::detail::on_oom oom) {
    VORN_CHECK_AT(module, 140, "m->vinfo == &vorn_double_value_info", m->vinfo == &vorn_double_value_info);
    if (oom == vorn::detail::on_oom::end) return vorn_matrix_set(m, row, col, &value), true;
    return vorn_matrix_set_status(m, row, col, &value) == VORN_STATUS_OK;
}

VORN_API double vorn_matrix_double_get(const vorn_matrix *m, int row, int col) {
    VORN_CHECK_AT(module, 146, "m->vinfo == &vorn_double_value_info", m->vinfo == &vorn_double_value_info);
    double value;
    vorn_matrix_get(m, row, col, &value);
    return value;
}

VORN_API void vorn_matrix_double_print(const vorn_matrix *m) { vorn_matrix_double_write(m, stdout); }

// Walks row lists only, so a matrix whose column lists are stale (as
// elimination leaves it) can still be dumped. The stream is not flushed:
// that stays the caller's choice.
VORN_API void vorn_matrix_double_write(const vorn_matrix *m, FILE *f) {
    VORN_CHECK_AT(module, 158, "m", m);
    VORN_CHECK_AT(module, 159, "m->vinfo == &vorn_double_value_info", m->vinfo == &vorn_double_value_info);
    VORN_CHECK_AT(module, 160, "f", f);
    std::fprintf(f, "Matrix %p: %d x %d\n", static_cast<const void *>(m), m->n_rows, m->n_cols);
    for (int32_t r = 0; r < m->n_rows; ++r) write_row(m, r, f);
    std::fprintf(f, "End matrix.\n");
}

VORN_API void vorn_matrix_double_set(vorn_matrix *m, int row, int col, double value) {
    (void)double_set(m, row, col, value, vorn::detail::on_oom::end);
}

VORN_API vorn_status vorn_matrix_double_set_status(vorn_matrix *m, int row, int col, double value) {
    return double_set(m, row, col, value, vorn::detail::on_oom::report) ? VORN_STATUS_OK : VORN_STATUS_NO_MEMORY;
}

}  // extern "C"
