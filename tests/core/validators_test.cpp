// The validators against the calls they stand for: for each check of each
// call, the call (in a child) ends with a report, and the validator, given
// the same arguments, returns VORN_STATUS_INVALID with that report's
// module, line and text, byte for byte; with arguments that pass, it
// returns VORN_STATUS_OK and changes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "child.hpp"
#include "value_types.hpp"
#include "vorn.h"

using namespace vorn_test;

namespace {

// Builds the arithmetic on first use and hands back the same object on each later call. The
// matrices, the vector and the engine records in the cases therefore all come from one gfp, and a
// mismatch of types in a case is one the case sets up on purpose.
gfp &field() {
    static gfp f;
    return f;
}

std::string report_of(const vorn_check_info &info) {
    char line[256];
    std::snprintf(line, sizeof line, "%s:%d: failed assertion `%s'\n", info.module, info.line, info.text);
    return line;
}

// The operands every case draws on: 3 x 2 and 2 x 3 matrices over GF(p),
// one of doubles, a non-empty one, a vector of 4.
struct operands {
    vorn_matrix *tall = vorn_matrix_alloc(3, 2, &field().info);
    vorn_matrix *wide = vorn_matrix_alloc(2, 3, &field().info);
    vorn_matrix *square = vorn_matrix_alloc(3, 3, &field().info);
    vorn_matrix *doubles = vorn_matrix_double_alloc(3, 2);
    // Shaped like square, but the constructor gives it one entry at (1, 1). It stands wherever a
    // case needs a destination that is already filled.
    vorn_matrix *held = vorn_matrix_alloc(3, 3, &field().info);
    vorn_vector *v = vorn_vector_alloc(4, &field().info);
    // A 2 x 2 identity of doubles, the matrix that lu is the factor of. Cases that pass lu
    // together with its own matrix use this one.
    vorn_matrix *unit = vorn_matrix_double_alloc(2, 2);
    vorn_lu *lu = nullptr;
    // Default options but for a score_slack of -1, so that a refusal can only come from that
    // field.
    vorn_lu_options bad_slack;
    // The twelve words serve as right-hand sides, solutions, values and factors alike. They are
    // just large enough for the largest dense layout used here, three rows of three 4-byte
    // elements, and start out as zeros.
    uint32_t one = 1, block[12] = {};
    // Used as rows and columns both, rows names the cells (0, 0) and (1, 1). Paired with cols it
    // names (0, 1), which fits a 3 x 3 matrix, and (1, 5), which does not.
    int rows[2] = {0, 1}, cols[2] = {1, 5};
    // The order matters for unit: it must be the identity before it is factored, as a freshly
    // allocated matrix has no entries. Likewise the defaults go into bad_slack before the one
    // field is spoiled, since filling them afterwards would undo it.
    operands() {
        vorn_matrix_set(held, 1, 1, &one);
        vorn_matrix_identity(unit);
        vorn_lu_factor(unit, &vorn_double_gaussian_info, nullptr, &lu, nullptr);
        vorn_lu_options_default(&bad_slack);
        bad_slack.score_slack = -1;
    }
    // Runs in the parent only for the cases that end with a report: abort ends the child without
    // running destructors, so there the operands go with the process.
    ~operands() {
        for (vorn_matrix *m : {tall, wide, square, doubles, held, unit}) vorn_matrix_free(m);
        vorn_vector_free(v);
        vorn_lu_free(lu);
    }
};

// One row of the table: a call that breaks a check, and the validator given the same arguments.
// The two functions must be kept in step by hand, because the test compares the report of one with
// the record of the other.
struct validate_case {
    // Shown in the trace of a failure, to tell which row it belongs to.
    const char *name;
    // The kind the validator must record. The printed report doesn't carry it, so it is stated
    // here: INDEX for a row, column or position out of range, ARGUMENT for the rest.
    vorn_check_kind kind;
    std::function<void(operands &)> call;                          // ends with the report
    // Called twice on the same operands, the second time with a null record, so it must pass the
    // record on as it is and leave the operands unchanged.
    std::function<vorn_status(operands &, vorn_check_info *)> validate;
};

// A measure of the factor against one of the operands' matrices, and its
// validator.
validate_case measure(const char *name, int (*call)(const vorn_lu *, const vorn_matrix *, double *),
                      vorn_status (*check)(const vorn_lu *, const vorn_matrix *, double *, vorn_check_info *),
                      vorn_matrix *operands::*m) {
    // The lambdas capture by value, since the function pointers and the member pointer are
    // parameters that are gone by the time the table is run. The member pointer picks the matrix
    // out of whichever operands the test passes in, which don't exist yet when the table is built.
    return {name, VORN_CHECK_ARGUMENT,
            [=](operands &o) {
                double r;
                call(o.lu, o.*m, &r);
            },
            [=](operands &o, vorn_check_info *f) {
                // Only the address of r is needed; a check that refuses the arguments leaves
                // nothing to read from it.
                double r;
                return check(o.lu, o.*m, &r, f);
            }};
}

// The analysis of the operands' square matrix, released with it.
struct analyzed {
    vorn_lu_analysis *analysis = nullptr;
    // Passes null options, so the analysis is made with the defaults. The matrix is only needed by
    // the constructor's call here; the cases hold it in their operands anyway.
    explicit analyzed(const vorn_matrix *m) { vorn_lu_analyze(m, nullptr, &analysis); }
    ~analyzed() { vorn_lu_analysis_free(analysis); }
};

// Compressed arrays of two entries with nowhere to read their indices.
const int32_t two_entries[] = {0, 1, 2, 2}, bad_pointers[] = {1, 1, 1, 1};

// Each row breaks a check and otherwise passes arguments that fit as far as the shared operands
// allow. The lambdas reach field() and the operands only when they run, so building the table at
// start-up allocates no matrix. A validator may take fewer arguments than its call: buffers,
// executors and places for statistics that no check looks at are left out. Several calls share one
// validator, and then the row proves that they share the check as well.
const validate_case cases[] = {
    {"set: row", VORN_CHECK_INDEX, [](operands &o) { vorn_matrix_set(o.tall, 3, 0, &o.one); },
     [](operands &o, vorn_check_info *f) { return vorn_matrix_set_validate(o.tall, 3, 0, &o.one, f); }},
    {"set: negative col", VORN_CHECK_INDEX, [](operands &o) { vorn_matrix_set(o.tall, 0, -1, &o.one); },
     [](operands &o, vorn_check_info *f) { return vorn_matrix_set_validate(o.tall, 0, -1, &o.one, f); }},
    {"set: null matrix", VORN_CHECK_ARGUMENT, [](operands &o) { vorn_matrix_set(nullptr, 0, 0, &o.one); },
     [](operands &o, vorn_check_info *f) { return vorn_matrix_set_validate(nullptr, 0, 0, &o.one, f); }},
    {"set: no data", VORN_CHECK_ARGUMENT, [](operands &o) { vorn_matrix_set(o.tall, 0, 0, nullptr); },
     [](operands &o, vorn_check_info *f) { return vorn_matrix_set_validate(o.tall, 0, 0, nullptr, f); }},
    {"copy: rows", VORN_CHECK_ARGUMENT, [](operands &o) { vorn_matrix_copy(o.tall, o.wide); },
     [](operands &o, vorn_check_info *f) { return vorn_matrix_copy_validate(o.tall, o.wide, f); }},
    {"copy: types", VORN_CHECK_ARGUMENT, [](operands &o) { vorn_matrix_copy(o.doubles, o.tall); },
     [](operands &o, vorn_check_info *f) { return vorn_matrix_copy_validate(o.doubles, o.tall, f); }},
    {"set_entries: not empty", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_matrix_set_entries(o.held, 2, o.rows, o.rows, o.block); },
     [](operands &o, vorn_check_info *f) {
         // Both cells, (0, 0) and (1, 1), lie inside the matrix, so the refusal comes from the
         // entry that held already has.
         return vorn_matrix_set_entries_validate(o.held, 2, o.rows, o.rows, o.block, f);
     }},
    {"set_entries: no arrays", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_matrix_set_entries(o.square, 2, o.rows, nullptr, o.block); },
     [](operands &o, vorn_check_info *f) {
         // The count of 2 is what makes the missing column array an error. The matrix is empty, so
         // the check on a filled one passes first.
         return vorn_matrix_set_entries_validate(o.square, 2, o.rows, nullptr, o.block, f);
     }},
    {"set_entries: second col", VORN_CHECK_INDEX,
     [](operands &o) { vorn_matrix_set_entries(o.square, 2, o.rows, o.cols, o.block); },
     [](operands &o, vorn_check_info *f) {
         // The first entry (0, 1) is in range and the second (1, 5) is not, so the row shows that
         // the indices are checked past the first one, and that the kind is INDEX although the
         // call takes whole arrays.
         return vorn_matrix_set_entries_validate(o.square, 2, o.rows, o.cols, o.block, f);
     }},
    {"resize: cols", VORN_CHECK_ARGUMENT, [](operands &o) { vorn_matrix_resize(o.tall, 1, -2); },
     [](operands &o, vorn_check_info *f) { return vorn_matrix_resize_validate(o.tall, 1, -2, f); }},
    {"transfer: same", VORN_CHECK_ARGUMENT, [](operands &o) { vorn_matrix_transfer_cols(o.tall, 0, 1, o.tall, 0); },
     [](operands &o, vorn_check_info *f) { return vorn_matrix_transfer_cols_validate(o.tall, 0, 1, o.tall, 0, f); }},
    {"transfer: past the destination", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_matrix_transfer_cols(o.square, 0, 3, o.tall, 0); },
     [](operands &o, vorn_check_info *f) {
         // Three columns placed from column 0 on would need a destination of three, and tall has
         // two. The rows agree at 3.
         return vorn_matrix_transfer_cols_validate(o.square, 0, 3, o.tall, 0, f);
     }},
    {"transfer: filled destination", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_matrix_transfer_cols(o.square, 0, 1, o.held, 0); },
     [](operands &o, vorn_check_info *f) {
         // The column aimed at is 0, while the only entry of held is in column 1. An entry
         // anywhere in the destination is thus enough for a refusal, not just one in the columns
         // to be filled.
         return vorn_matrix_transfer_cols_validate(o.square, 0, 1, o.held, 0, f);
     }},
    {"del_row", VORN_CHECK_INDEX, [](operands &o) { vorn_matrix_del_row(o.tall, 3); },
     [](operands &o, vorn_check_info *f) { return vorn_matrix_del_row_validate(o.tall, 3, f); }},
    {"del_col", VORN_CHECK_INDEX, [](operands &o) { vorn_matrix_del_col(o.tall, -1); },
     [](operands &o, vorn_check_info *f) { return vorn_matrix_del_col_validate(o.tall, -1, f); }},
    {"vector set: position", VORN_CHECK_INDEX, [](operands &o) { vorn_vector_set(o.v, 4, &o.one); },
     [](operands &o, vorn_check_info *f) { return vorn_vector_set_validate(o.v, 4, &o.one, f); }},
    {"vector set: no data", VORN_CHECK_ARGUMENT, [](operands &o) { vorn_vector_set(o.v, 0, nullptr); },
     [](operands &o, vorn_check_info *f) { return vorn_vector_set_validate(o.v, 0, nullptr, f); }},
    {"gaussian: shape", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_gaussian(o.wide, &field().ginfo, nullptr, nullptr); },
     [](operands &o, vorn_check_info *f) { return vorn_gaussian_validate(o.wide, &field().ginfo, f); }},
    {"densematrix: stride", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_gaussian_densematrix(o.tall, &field().ginfo, o.block, 2, 7, &field().gainfo); },
     [](operands &o, vorn_check_info *f) {
         // Strides of the dense matrices are in bytes. Two columns of 4-byte elements take 8, so 7
         // is one short; the passing test below uses exactly 8.
         return vorn_gaussian_densematrix_validate(o.tall, &field().ginfo, 2, 7, &field().gainfo, f);
     }},
    {"densematrix: the engine's type", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         // The matrix is over GF(p) and the elimination record is for doubles. One column with a
         // stride of 4 fits the augmentation record, which leaves the engine's type as the one
         // thing wrong.
         vorn_gaussian_densematrix(o.tall, &vorn_double_gaussian_info, o.block, 1, 4, &field().gainfo);
     },
     [](operands &o, vorn_check_info *f) {
         return vorn_gaussian_densematrix_validate(o.tall, &vorn_double_gaussian_info, 1, 4, &field().gainfo, f);
     }},
    {"densematrix_underspecified: shape", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         vorn_gaussian_densematrix_underspecified(o.wide, &field().ginfo, o.block, 1, 4, &field().gainfo,
                                                  nullptr, nullptr);
     },
     [](operands &o, vorn_check_info *f) {
         // The underspecified call has no validator of its own in this row: it shares that of the
         // plain call. A matrix of 2 rows and 3 columns is refused by both, as each needs at least
         // as many rows as columns.
         return vorn_gaussian_densematrix_validate(o.wide, &field().ginfo, 1, 4, &field().gainfo, f);
     }},
    {"matrix: augmentation rows", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_gaussian_matrix(o.tall, &field().ginfo, o.wide, &field().gainfo); },
     [](operands &o, vorn_check_info *f) {
         // The augmentation has 2 rows against the matrix's 3; both are over GF(p).
         return vorn_gaussian_matrix_validate(o.tall, &field().ginfo, o.wide, &field().gainfo, f);
     }},
    {"matrix: augmentation type", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_gaussian_matrix(o.tall, &field().ginfo, o.doubles, &field().gainfo); },
     [](operands &o, vorn_check_info *f) {
         // Here the rows agree at 3, so that only the element type of the augmentation is wrong.
         return vorn_gaussian_matrix_validate(o.tall, &field().ginfo, o.doubles, &field().gainfo, f);
     }},
    {"matrix_underspecified: rows", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_gaussian_matrix_underspecified(o.tall, &field().ginfo, o.wide, &field().gainfo); },
     [](operands &o, vorn_check_info *f) {
         // Unlike the dense form, this call has a validator of its own, and the same pair of
         // matrices is refused by it.
         return vorn_gaussian_matrix_underspecified_validate(o.tall, &field().ginfo, o.wide, &field().gainfo, f);
     }},
    {"multiply: inner", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_multiply_matrices(o.tall, o.tall, o.square, &field().minfo); },
     [](operands &o, vorn_check_info *f) {
         // A 3 x 2 matrix times a 3 x 2 matrix: the inner dimensions are 2 and 3.
         return vorn_multiply_matrices_validate(o.tall, o.tall, o.square, &field().minfo, f);
     }},
    {"multiply: result type", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_multiply_matrices(o.wide, o.tall, o.doubles, &field().minfo); },
     [](operands &o, vorn_check_info *f) {
         // The product of 2 x 3 and 3 x 2 is 2 x 2, while the result given is a 3 x 2 matrix of
         // doubles, so its shape is off along with its type. Whichever check comes first, call and
         // validator must name the same one.
         return vorn_multiply_matrices_validate(o.wide, o.tall, o.doubles, &field().minfo, f);
     }},
    {"multiply_parallel: result rows", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_multiply_matrices_parallel(o.tall, o.wide, o.tall, &field().minfo, nullptr); },
     [](operands &o, vorn_check_info *f) {
         // The product is 3 x 3 and the result given is 3 x 2. The parallel call is held to the
         // validator of the serial one, which knows nothing of the executor.
         return vorn_multiply_matrices_validate(o.tall, o.wide, o.tall, &field().minfo, f);
     }},
    {"lu factor: square", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         vorn_lu *lu;
         vorn_lu_factor(o.tall, &field().ginfo, nullptr, &lu, nullptr);
     },
     [](operands &o, vorn_check_info *f) {
         // Left without a value on purpose: the validator needs a place for the factor, not a
         // factor, and the check ends the matter before it is filled.
         vorn_lu *lu;
         return vorn_lu_factor_validate(o.tall, &field().ginfo, nullptr, &lu, f);
     }},
    {"lu factor: options", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         vorn_lu *lu;
         // The options are refused with the same module, line and text as by the validator of the
         // options alone, so factoring must go through that shared check and not one of its own.
         vorn_lu_factor(o.square, &field().ginfo, &o.bad_slack, &lu, nullptr);
     },
     [](operands &o, vorn_check_info *f) { return vorn_lu_options_validate(&o.bad_slack, f); }},
    {"lu solve: cols", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         // A negative number of columns; the stride of 8 would hold one double. The transposed
         // solve shares the validator of the plain one.
         vorn_lu_solve_transpose_densematrix(o.lu, o.block, -1, 8, &vorn_double_gaussianaugmentation_info);
     },
     [](operands &o, vorn_check_info *f) {
         return vorn_lu_solve_densematrix_validate(o.lu, -1, 8, &vorn_double_gaussianaugmentation_info, f);
     }},
    {"lu solve: stride", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_lu_solve_densematrix(o.lu, o.block, 2, 8, &vorn_double_gaussianaugmentation_info); },
     [](operands &o, vorn_check_info *f) {
         // Two doubles to a row take 16 bytes, so a stride of 8 is too short. The same stride
         // passes with one column in the test below.
         return vorn_lu_solve_densematrix_validate(o.lu, 2, 8, &vorn_double_gaussianaugmentation_info, f);
     }},
    {"lu determinant: the record's type", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_lu_determinant(o.lu, &field().ginfo, o.block); },
     [](operands &o, vorn_check_info *f) { return vorn_lu_determinant_validate(o.lu, &field().ginfo, o.block, f); }},
    {"lu kernel: no place for it", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_lu_kernel(o.lu, &vorn_double_gaussian_info, nullptr); },
     [](operands &o, vorn_check_info *f) {
         // The null is the place the kernel would be returned in. Factor and record agree, both
         // being for doubles.
         return vorn_lu_kernel_validate(o.lu, &vorn_double_gaussian_info, nullptr, f);
     }},
    {"lu inverse: no record", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         vorn_matrix *x;
         vorn_lu_inverse(o.lu, nullptr, &x);
     },
     [](operands &o, vorn_check_info *f) {
         // Here the place for the result is given and the elimination record is missing.
         vorn_matrix *x;
         return vorn_lu_inverse_validate(o.lu, nullptr, &x, f);
     }},
    measure("lu rcond: another matrix", vorn_lu_rcond_equilibrated, vorn_lu_rcond_validate, &operands::doubles),
    measure("lu pivot growth: another type", vorn_lu_pivot_growth, vorn_lu_pivot_growth_validate, &operands::tall),
    {"lu refine: steps", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         // The one array is both right-hand side and solution, in the call and in the validator.
         // That is accepted, as the passing test uses it the same way with 3 steps, so -1 steps
         // are what fails.
         double x[2] = {1, 1};
         vorn_lu_solve_refine(o.lu, o.unit, x, x, -1, nullptr);
     },
     [](operands &o, vorn_check_info *f) {
         double x[2] = {1, 1};
         return vorn_lu_solve_refine_validate(o.lu, o.unit, x, x, -1, f);
     }},
    {"multiply to dense: stride", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_multiply_matrices_to_densematrix(o.tall, o.wide, o.block, 11, &field().minfo); },
     [](operands &o, vorn_check_info *f) {
         // A row of the 3 x 3 product takes 3 * 4 = 12 bytes, so 11 is one too few; 12 passes
         // below.
         return vorn_multiply_matrices_to_densematrix_validate(o.tall, o.wide, 11, &field().minfo, f);
     }},
    {"modular: composite", VORN_CHECK_ARGUMENT,
     [](operands &) {
         vorn_modular m{};
         // 91 is 7 * 13, a composite with no factor of 2, 3 or 5, so a quick test by the smallest
         // primes would let it through.
         vorn_modular_init(&m, 91);
     },
     [](operands &, vorn_check_info *f) {
         vorn_modular m{};
         return vorn_modular_init_validate(&m, 91, f);
     }},
    {"modular: too large", VORN_CHECK_ARGUMENT,
     [](operands &) {
         vorn_modular m{};
         // The shift is done on a uint64_t because the value, 2 to the 63rd, doesn't fit a signed
         // 64-bit integer.
         vorn_modular_init(&m, uint64_t{1} << 63);
     },
     [](operands &, vorn_check_info *f) {
         vorn_modular m{};
         return vorn_modular_init_validate(&m, uint64_t{1} << 63, f);
     }},
    {"thread executor: threads", VORN_CHECK_ARGUMENT, [](operands &) { vorn_thread_executor_create(0); },
     [](operands &, vorn_check_info *f) { return vorn_thread_executor_create_validate(0, f); }},
    {"nnz: no matrix", VORN_CHECK_ARGUMENT, [](operands &) { vorn_matrix_nnz(nullptr); },
     [](operands &, vorn_check_info *f) { return vorn_matrix_nnz_validate(nullptr, f); }},
    {"transpose: nowhere to put it", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_matrix_transpose(o.tall, nullptr); },
     [](operands &o, vorn_check_info *f) { return vorn_matrix_transpose_validate(o.tall, nullptr, f); }},
    {"transpose_in_place: no matrix", VORN_CHECK_ARGUMENT,
     [](operands &) { vorn_matrix_transpose_in_place(nullptr); },
     [](operands &, vorn_check_info *f) { return vorn_matrix_transpose_in_place_validate(nullptr, f); }},
    {"add: rows", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         vorn_matrix *c;
         vorn_matrix_add(&o.one, o.doubles, &o.one, o.unit, &vorn_double_sum_info, &c);
     },
     [](operands &o, vorn_check_info *f) {
         vorn_matrix *c;
         return vorn_matrix_add_validate(&o.one, o.doubles, &o.one, o.unit, &vorn_double_sum_info, &c, f);
     }},
    {"add: the first operand's type", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         vorn_matrix *c;
         // Both operands are 3 x 2, and the second matches the record for doubles, which leaves
         // the first one's type.
         vorn_matrix_add(&o.one, o.tall, &o.one, o.doubles, &vorn_double_sum_info, &c);
     },
     [](operands &o, vorn_check_info *f) {
         vorn_matrix *c;
         return vorn_matrix_add_validate(&o.one, o.tall, &o.one, o.doubles, &vorn_double_sum_info, &c, f);
     }},
    {"scale: type", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_matrix_scale(o.doubles, &o.one, &field().minfo); },
     [](operands &o, vorn_check_info *f) {
         return vorn_matrix_scale_validate(o.doubles, &o.one, &field().minfo, f);
     }},
    {"scale_rows: no factors", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_matrix_scale_rows(o.tall, nullptr, &field().minfo); },
     [](operands &o, vorn_check_info *f) {
         // The factors are missed only because tall has rows; for a matrix without rows the same
         // null is accepted in the test below.
         return vorn_matrix_scale_rows_validate(o.tall, nullptr, &field().minfo, f);
     }},
    {"scale_cols: type", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_matrix_scale_cols(o.doubles, o.block, &field().minfo); },
     [](operands &o, vorn_check_info *f) {
         return vorn_matrix_scale_cols_validate(o.doubles, o.block, &field().minfo, f);
     }},
    {"densevector: trans", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         vorn_matrix_multiply_densevector(7, &o.one, o.unit, o.block, &o.one, o.block,
                                          &vorn_double_matvec_info);
     },
     [](operands &o, vorn_check_info *f) {
         // The validator takes neither vector, as there is no check on them to repeat; the matrix,
         // the scalars, the record and the transpose flag are all it looks at.
         return vorn_matrix_multiply_densevector_validate(7, &o.one, o.unit, &o.one, &vorn_double_matvec_info,
                                                          f);
     }},
    {"denseblock: ldx of the transpose", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         // Transposed, the 3 x 2 matrix takes x of 3 elements and gives y of 2. The leading
         // dimensions count elements, not bytes, so 2 is too small for x and enough for y. Without
         // the transpose 2 would be right for x, so the row shows that the flag is taken into
         // account.
         vorn_matrix_multiply_denseblock(VORN_TRANSPOSE, &o.one, o.doubles, 1, o.block, 2, &o.one, o.block, 2,
                                         &vorn_double_matvec_info);
     },
     [](operands &o, vorn_check_info *f) {
         return vorn_matrix_multiply_denseblock_validate(VORN_TRANSPOSE, &o.one, o.doubles, 1, 2, &o.one, 2,
                                                         &vorn_double_matvec_info, f);
     }},
    {"denseblock: cols", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         // Not transposed, x has 2 elements and y has 3, which both leading dimensions meet. Only
         // the -1 columns are wrong.
         vorn_matrix_multiply_denseblock(VORN_NO_TRANSPOSE, &o.one, o.doubles, -1, o.block, 2, &o.one,
                                         o.block, 3, &vorn_double_matvec_info);
     },
     [](operands &o, vorn_check_info *f) {
         return vorn_matrix_multiply_denseblock_validate(VORN_NO_TRANSPOSE, &o.one, o.doubles, -1, 2, &o.one,
                                                         3, &vorn_double_matvec_info, f);
     }},
    {"from_compressed: dimensions", VORN_CHECK_ARGUMENT,
     [](operands &) {
         vorn_matrix *m;
         vorn_matrix_from_compressed(VORN_CSC, VORN_INDEX_32, 2, -3, two_entries, nullptr, nullptr,
                                     &field().info, VORN_DUPLICATES_REFUSE, nullptr, nullptr, &m);
     },
     [](operands &, vorn_check_info *f) {
         vorn_matrix *m;
         // The place for the matrix stays unset, as the negative number of columns is refused
         // first.
         return vorn_matrix_from_compressed_validate(VORN_CSC, VORN_INDEX_32, 2, -3, two_entries, nullptr,
                                                     nullptr, &field().info, VORN_DUPLICATES_REFUSE, nullptr,
                                                     &m, f);
     }},
    {"from_compressed: entries without indices", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         vorn_matrix *m;
         // The last pointer of 0, 1, 2, 2 promises two entries, in rows 0 and 1, so the indices
         // can't be left out.
         vorn_matrix_from_compressed(VORN_CSR, VORN_INDEX_32, 3, 3, two_entries, nullptr, o.block,
                                     &field().info, VORN_DUPLICATES_REFUSE, nullptr, nullptr, &m);
     },
     [](operands &o, vorn_check_info *f) {
         vorn_matrix *m;
         return vorn_matrix_from_compressed_validate(VORN_CSR, VORN_INDEX_32, 3, 3, two_entries, nullptr,
                                                     o.block, &field().info, VORN_DUPLICATES_REFUSE, nullptr,
                                                     &m, f);
     }},
    {"from_compressed: summing without addition", VORN_CHECK_ARGUMENT,
     [](operands &) {
         vorn_matrix *m;
         // Adding up duplicates needs a function to add with, and none is given. The other rows
         // ask for duplicates to be refused, where the null is fine.
         vorn_matrix_from_compressed(VORN_CSC, VORN_INDEX_64, 3, 3, two_entries, nullptr, nullptr,
                                     &field().info, VORN_DUPLICATES_SUM, nullptr, nullptr, &m);
     },
     [](operands &, vorn_check_info *f) {
         vorn_matrix *m;
         return vorn_matrix_from_compressed_validate(VORN_CSC, VORN_INDEX_64, 3, 3, two_entries, nullptr,
                                                     nullptr, &field().info, VORN_DUPLICATES_SUM, nullptr, &m,
                                                     f);
     }},
    {"to_compressed: CSC without indices", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         int32_t p[4] = {};
         // Three columns need four pointers. The matrix holds an entry, so there is an index to
         // write and nowhere to put it; an empty matrix may do without, as shown below.
         vorn_matrix_to_compressed(o.held, VORN_CSC, VORN_INDEX_32, p, nullptr, o.block);
     },
     [](operands &o, vorn_check_info *f) {
         int32_t p[4] = {};
         return vorn_matrix_to_compressed_validate(o.held, VORN_CSC, VORN_INDEX_32, p, nullptr, f);
     }},
    {"to_compressed: CSR without indices", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         int64_t p[4] = {};
         // The same check by rows and with 64-bit indices, for which the pointers must be int64_t.
         vorn_matrix_to_compressed(o.held, VORN_CSR, VORN_INDEX_64, p, nullptr, o.block);
     },
     [](operands &o, vorn_check_info *f) {
         int64_t p[4] = {};
         return vorn_matrix_to_compressed_validate(o.held, VORN_CSR, VORN_INDEX_64, p, nullptr, f);
     }},
    {"to_compressed: format", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         int32_t p[4] = {};
         // 5 is no format the call knows. The indices are missing here too, so the row also fixes
         // which of the two checks speaks first in call and validator alike.
         vorn_matrix_to_compressed(o.held, 5, VORN_INDEX_32, p, nullptr, o.block);
     },
     [](operands &o, vorn_check_info *f) {
         int32_t p[4] = {};
         return vorn_matrix_to_compressed_validate(o.held, 5, VORN_INDEX_32, p, nullptr, f);
     }},
    {"lu analyze: square", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         vorn_lu_analysis *a;
         // The matrix is 3 x 2, and an analysis needs as many rows as columns.
         vorn_lu_analyze(o.tall, nullptr, &a);
     },
     [](operands &o, vorn_check_info *f) {
         vorn_lu_analysis *a;
         return vorn_lu_analyze_validate(o.tall, nullptr, &a, f);
     }},
    {"lu analyze: options", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         vorn_lu_analysis *a;
         vorn_lu_analyze(o.square, &o.bad_slack, &a);
     },
     [](operands &o, vorn_check_info *f) {
         // The matrix is square this time, so the negative score_slack is what is refused.
         vorn_lu_analysis *a;
         return vorn_lu_analyze_validate(o.square, &o.bad_slack, &a, f);
     }},
    {"lu factor_analyzed: order", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         const analyzed a(o.square);
         vorn_lu *lu;
         vorn_lu_factor_analyzed(o.unit, a.analysis, &vorn_double_gaussian_info, nullptr, &lu, nullptr);
     },
     [](operands &o, vorn_check_info *f) {
         // The analysis is of a 3 x 3 matrix and the one to factor is 2 x 2. The analysis is
         // released when the lambda returns, after the validator has given its status.
         const analyzed a(o.square);
         vorn_lu *lu;
         return vorn_lu_factor_analyzed_validate(o.unit, a.analysis, &vorn_double_gaussian_info, nullptr, &lu,
                                                 f);
     }},
    {"lu factor_analyzed: rank revealing", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         const analyzed a(o.square);
         vorn_lu_options opt;
         vorn_lu_options_default(&opt);
         // Matrix, analysis and record belong together, and the other options are defaults, so
         // this one setting is the cause: revealing the rank is not available with an analysis
         // made beforehand.
         opt.rank_revealing = 1;
         vorn_lu *lu;
         vorn_lu_factor_analyzed(o.square, a.analysis, &field().ginfo, &opt, &lu, nullptr);
     },
     [](operands &o, vorn_check_info *f) {
         const analyzed a(o.square);
         vorn_lu_options opt;
         vorn_lu_options_default(&opt);
         opt.rank_revealing = 1;
         vorn_lu *lu;
         return vorn_lu_factor_analyzed_validate(o.square, a.analysis, &field().ginfo, &opt, &lu, f);
     }},
    {"lu refactor: not analyzed", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_lu_refactor(o.unit, &vorn_double_gaussian_info, nullptr, o.lu, nullptr); },
     [](operands &o, vorn_check_info *f) {
         // The factor comes from vorn_lu_factor, not from vorn_lu_factor_analyzed, and is refused
         // although it was made from this very matrix. The passing test refactors one that was
         // made with an analysis.
         return vorn_lu_refactor_validate(o.unit, &vorn_double_gaussian_info, nullptr, o.lu, f);
     }},
    {"lu determinant_scaled: no exponent", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         double d;
         // The determinant has two results, the value and its exponent, and both need a place.
         vorn_lu_determinant_scaled(o.lu, &d, nullptr);
     },
     [](operands &o, vorn_check_info *f) {
         double d;
         return vorn_lu_determinant_scaled_validate(o.lu, &d, nullptr, f);
     }},
    {"lu echelon: options", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         vorn_matrix *e;
         // The echelon form takes a matrix that isn't square, as the passing test shows with the
         // same one, so the options alone are at fault.
         vorn_lu_echelon(o.wide, &field().ginfo, &o.bad_slack, &e, nullptr);
     },
     [](operands &o, vorn_check_info *f) {
         vorn_matrix *e;
         return vorn_lu_echelon_validate(o.wide, &field().ginfo, &o.bad_slack, &e, f);
     }},
    {"lu echelon: the record's type", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         vorn_matrix *e;
         // The matrix is over GF(p) and the record for doubles; null options stand for the
         // defaults.
         vorn_lu_echelon(o.wide, &vorn_double_gaussian_info, nullptr, &e, nullptr);
     },
     [](operands &o, vorn_check_info *f) {
         vorn_matrix *e;
         return vorn_lu_echelon_validate(o.wide, &vorn_double_gaussian_info, nullptr, &e, f);
     }},
    {"lu least_squares: shape", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         // Refused for having 2 rows and 3 columns. The residual is left out with a null and a
         // stride of 0, which is allowed.
         vorn_lu_least_squares(o.wide, &field().ginfo, &field().gainfo, nullptr, o.block, 1, 4, o.block, 4,
                               nullptr, 0);
     },
     [](operands &o, vorn_check_info *f) {
         return vorn_lu_least_squares_validate(o.wide, &field().ginfo, &field().gainfo, nullptr, o.block, 1,
                                               4, o.block, 4, nullptr, 0, f);
     }},
    {"lu least_squares: residual stride", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         // Two columns of 4-byte elements need 8 bytes. The right-hand sides and the solution have
         // that, the residual has 4, and it is checked because a place for it is given.
         vorn_lu_least_squares(o.tall, &field().ginfo, &field().gainfo, nullptr, o.block, 2, 8, o.block, 8,
                               o.block, 4);
     },
     [](operands &o, vorn_check_info *f) {
         return vorn_lu_least_squares_validate(o.tall, &field().ginfo, &field().gainfo, nullptr, o.block, 2,
                                               8, o.block, 8, o.block, 4, f);
     }},
    {"lu least_squares: rank revealing", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         vorn_lu_options opt;
         vorn_lu_options_default(&opt);
         // The shape and the strides are those of a call that passes, so this setting is the
         // cause, just as with factoring by an analysis.
         opt.rank_revealing = 1;
         vorn_lu_least_squares(o.tall, &field().ginfo, &field().gainfo, &opt, o.block, 1, 4, o.block, 4,
                               nullptr, 0);
     },
     [](operands &o, vorn_check_info *f) {
         vorn_lu_options opt;
         vorn_lu_options_default(&opt);
         opt.rank_revealing = 1;
         return vorn_lu_least_squares_validate(o.tall, &field().ginfo, &field().gainfo, &opt, o.block, 1, 4,
                                               o.block, 4, nullptr, 0, f);
     }},
};

// Runs each row twice over, the call in a child that it brings down and the validator in this
// process, and compares the two results. The report is compared whole, so moving a check to
// another line is fine as long as both sides still use the same one.
TEST(ValidateDeathTest, ReportsTheCheckTheCallEndsWith) {
    for (const validate_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The operands are made inside the child, so that whatever the call does before it aborts
        // can't reach those of the parent.
        const child_result r = run_in_child([&] {
            operands o;
            c.call(o);
        });
        // Without the abort there is no report to compare, so the test stops here, and the rows
        // after this one are not run. What the child printed is shown to explain it.
        ASSERT_EQ(r.signal, SIGABRT) << r.err;
        // Fresh operands for each row, built exactly as in the child, so that both sides see the
        // same arguments and no row depends on an earlier one.
        operands o;
        vorn_check_info info{nullptr, -1, nullptr, VORN_CHECK_ARGUMENT};
        // Must hold before report_of is called, as the record starts with null strings and only a
        // refusal fills them.
        ASSERT_EQ(c.validate(o, &info), VORN_STATUS_INVALID);
        // The child's output must be this report and nothing else; any other message there would
        // make the row fail.
        EXPECT_EQ(report_of(info), r.err);
        EXPECT_EQ(info.kind, c.kind);
        // Without a record the result alone tells.
        EXPECT_EQ(c.validate(o, nullptr), VORN_STATUS_INVALID);
    }
}

// Most values sit right on the edge of what is allowed, next to the refused ones in the table. The
// operands are used throughout, so a validator that changed one would upset the later lines or the
// counts at the end.
TEST(Validate, PassesWhatTheCallAcceptsAndChangesNothing) {
    operands o;
    vorn_check_info info{nullptr, -1, nullptr, VORN_CHECK_ARGUMENT};
    // What the record looks like when no validator has written to it, kept to compare with and to
    // restore from.
    const vorn_check_info untouched = info;
    // The validator has run by the time its status arrives here, and info is captured by
    // reference, so the record is seen as the validator left it. The modules are compared as
    // pointers: null must still be null.
    auto ok = [&](vorn_status s) {
        EXPECT_EQ(s, VORN_STATUS_OK);
        EXPECT_EQ(info.line, untouched.line);
        EXPECT_EQ(info.module, untouched.module);
    };
    // The last cell of a 3 x 2 matrix; row 3 is refused in the table.
    ok(vorn_matrix_set_validate(o.tall, 2, 1, &o.one, &info));
    ok(vorn_matrix_copy_validate(o.square, o.held, &info));
    ok(vorn_matrix_set_entries_validate(o.square, 2, o.rows, o.rows, o.block, &info));
    // A filled matrix is refused even without entries.
    EXPECT_EQ(vorn_matrix_set_entries_validate(o.held, 0, nullptr, nullptr, nullptr, &info), VORN_STATUS_INVALID);
    // The refusal just above filled the record, and ok would take that for a write by the next
    // validator.
    info = untouched;
    // Shrinking to nothing is allowed. Since nothing is carried out, tall is still 3 x 2 for the
    // lines below.
    ok(vorn_matrix_resize_validate(o.tall, 0, 0, &info));
    // Columns 1 and 2 of square go to columns 0 and 1 of tall, which fills the destination to its
    // edge.
    ok(vorn_matrix_transfer_cols_validate(o.square, 1, 2, o.tall, 0, &info));
    ok(vorn_matrix_del_row_validate(o.tall, 2, &info));
    ok(vorn_matrix_del_col_validate(o.tall, 1, &info));
    ok(vorn_vector_set_validate(o.v, 3, &o.one, &info));
    ok(vorn_gaussian_validate(o.tall, &field().ginfo, &info));
    ok(vorn_gaussian_densematrix_validate(o.tall, &field().ginfo, 2, 8, &field().gainfo, &info));
    ok(vorn_gaussian_matrix_validate(o.tall, &field().ginfo, o.square, &field().gainfo, &info));
    ok(vorn_gaussian_matrix_underspecified_validate(o.square, &field().ginfo, o.held, &field().gainfo, &info));
    ok(vorn_multiply_matrices_validate(o.tall, o.wide, o.square, &field().minfo, &info));
    ok(vorn_multiply_matrices_to_densematrix_validate(o.tall, o.wide, 12, &field().minfo, &info));
    ok(vorn_lu_options_validate(nullptr, &info));
    // A place for a factor that is never made: only its address counts.
    vorn_lu *none = nullptr;
    ok(vorn_lu_factor_validate(o.square, &field().ginfo, nullptr, &none, &info));
    ok(vorn_lu_solve_densematrix_validate(o.lu, 1, 8, &vorn_double_gaussianaugmentation_info, &info));
    double d = 0, x[2] = {1, 1};
    ok(vorn_lu_determinant_validate(o.lu, &vorn_double_gaussian_info, &d, &info));
    vorn_matrix *out = nullptr;
    ok(vorn_lu_kernel_validate(o.lu, &vorn_double_gaussian_info, &out, &info));
    ok(vorn_lu_inverse_validate(o.lu, &vorn_double_gaussian_info, &out, &info));
    ok(vorn_lu_rcond_validate(o.lu, o.unit, &d, &info));
    ok(vorn_lu_pivot_growth_validate(o.lu, o.unit, &d, &info));
    ok(vorn_lu_solve_refine_validate(o.lu, o.unit, x, x, 3, &info));
    vorn_modular modular{};
    // 1000003 is a prime, in contrast to 91.
    ok(vorn_modular_init_validate(&modular, 1000003, &info));
    ok(vorn_thread_executor_create_validate(1, &info));
    ok(vorn_matrix_nnz_validate(o.held, &info));
    ok(vorn_matrix_transpose_validate(o.tall, &out, &info));
    ok(vorn_matrix_transpose_in_place_validate(o.tall, &info));
    ok(vorn_matrix_add_validate(&d, o.unit, &d, o.unit, &vorn_double_sum_info, &out, &info));
    ok(vorn_matrix_scale_validate(o.tall, &o.one, &field().minfo, &info));
    ok(vorn_matrix_scale_rows_validate(o.tall, o.block, &field().minfo, &info));
    ok(vorn_matrix_scale_cols_validate(o.tall, o.block, &field().minfo, &info));
    // No factors for no rows or columns.
    vorn_matrix *empty = vorn_matrix_alloc(0, 0, &field().info);
    // Here the null is accepted where scale_rows in the table refuses it, because there is no row
    // that needs a factor.
    ok(vorn_matrix_scale_rows_validate(empty, nullptr, &field().minfo, &info));
    ok(vorn_matrix_scale_cols_validate(empty, nullptr, &field().minfo, &info));
    ok(vorn_matrix_multiply_densevector_validate(VORN_NO_TRANSPOSE, &d, o.unit, &d, &vorn_double_matvec_info,
                                                 &info));
    // The transpose case of the table with an x that fits: leading dimensions of 3 for x and 2 for
    // y, now with two columns.
    ok(vorn_matrix_multiply_denseblock_validate(VORN_TRANSPOSE, &d, o.doubles, 2, 3, &d, 2,
                                                &vorn_double_matvec_info, &info));
    // The pointers end at 2, and rows supplies the two indices 0 and 1, both within 3.
    ok(vorn_matrix_from_compressed_validate(VORN_CSC, VORN_INDEX_32, 3, 3, two_entries, o.rows, o.block,
                                            &field().info, VORN_DUPLICATES_REFUSE, nullptr, &out, &info));
    // The same pointers as two_entries in 64 bits, as the width of the array must match the index
    // type passed with it.
    const int64_t wide_pointers[] = {0, 1, 2, 2};
    EXPECT_EQ(vorn_matrix_from_compressed_validate(VORN_CSC, VORN_INDEX_64, 3, 3, wide_pointers, nullptr, o.block,
                                                   &field().info, VORN_DUPLICATES_REFUSE, nullptr, &out, &info),
              VORN_STATUS_INVALID);
    // Fixes the source line of the failed check in the library. Adding or removing lines above
    // that check means changing this number too.
    EXPECT_EQ(info.line, 216);
    // Clears the record after an expected refusal, so that ok can be used again.
    info = untouched;
    // Pointers the call refuses (it returns VORN_MATRIX_BAD_POINTERS) are no
    // failed check, whatever the entries.
    ok(vorn_matrix_from_compressed_validate(VORN_CSC, VORN_INDEX_32, 3, 3, bad_pointers, nullptr, nullptr,
                                            &field().info, VORN_DUPLICATES_REFUSE, nullptr, &out, &info));
    // The same arguments as the validator has just passed: the pointers start at 1 instead of 0,
    // which the call answers with a status and not with an abort. A validator's OK thus promises
    // that no check will end the call, not that the call will succeed.
    EXPECT_EQ(vorn_matrix_from_compressed(VORN_CSC, VORN_INDEX_32, 3, 3, bad_pointers, nullptr, nullptr,
                                          &field().info, VORN_DUPLICATES_REFUSE, nullptr, nullptr, &out),
              VORN_MATRIX_BAD_POINTERS);
    // Four pointers for three rows or columns, and room for one index, as held has one entry.
    int32_t pointers[4] = {}, indices[1] = {};
    ok(vorn_matrix_to_compressed_validate(o.held, VORN_CSR, VORN_INDEX_32, pointers, indices, &info));
    // No indices are needed, since square is still empty; for held the same null is refused in the
    // table.
    ok(vorn_matrix_to_compressed_validate(o.square, VORN_CSC, VORN_INDEX_32, pointers, nullptr, &info));
    ok(vorn_matrix_to_compressed_validate(empty, VORN_CSC, VORN_INDEX_64, pointers, nullptr, &info));
    vorn_matrix_free(empty);
    // Stays null to the end, which is checked below: validating an analysis must not make one.
    vorn_lu_analysis *analysis = nullptr;
    ok(vorn_lu_analyze_validate(o.square, nullptr, &analysis, &info));
    {
        // The block bounds the life of the analysis. The factor made with it is freed inside, so
        // it goes before the analysis does.
        const analyzed a(o.unit);
        const vorn_gaussian_info *g = &vorn_double_gaussian_info;
        vorn_lu *f = nullptr;
        ok(vorn_lu_factor_analyzed_validate(o.unit, a.analysis, g, nullptr, &f, &info));
        // The validator of refactoring needs a real factor made with an analysis, so here the call
        // itself is carried out. If it fails there is nothing to go on with, hence the assertion
        // that stops the test.
        ASSERT_EQ(vorn_lu_factor_analyzed(o.unit, a.analysis, g, nullptr, &f, nullptr), VORN_LU_OK);
        ok(vorn_lu_refactor_validate(o.unit, g, nullptr, f, &info));
        vorn_lu_free(f);
    }
    int64_t exponent = 0;
    ok(vorn_lu_determinant_scaled_validate(o.lu, &d, &exponent, &info));
    ok(vorn_lu_echelon_validate(o.wide, &field().ginfo, nullptr, &out, &info));
    // A null residual may have a stride of 0, while the strides of 8 hold exactly two 4-byte
    // elements.
    ok(vorn_lu_least_squares_validate(o.tall, &field().ginfo, &field().gainfo, nullptr, o.block, 2, 8,
                                      o.block, 8, nullptr, 0, &info));
    EXPECT_EQ(analysis, nullptr);
    EXPECT_EQ(vorn_matrix_nnz(o.held), 1u);
    EXPECT_EQ(vorn_matrix_nnz(o.square), 0u);
    // Resizing to nothing, deleting a row and transposing in place were all validated on tall, and
    // any of them carried out would have left it with other than 3 rows. The counts above do the
    // same for setting entries and transferring columns.
    EXPECT_EQ(o.tall->n_rows, 3);
}

}  // namespace
