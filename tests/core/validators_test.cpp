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
    vorn_matrix *held = vorn_matrix_alloc(3, 3, &field().info);
    vorn_vector *v = vorn_vector_alloc(4, &field().info);
    vorn_matrix *unit = vorn_matrix_double_alloc(2, 2);
    vorn_lu *lu = nullptr;
    vorn_lu_options bad_slack;
    uint32_t one = 1, block[12] = {};
    int rows[2] = {0, 1}, cols[2] = {1, 5};
    operands() {
        vorn_matrix_set(held, 1, 1, &one);
        vorn_matrix_identity(unit);
        vorn_lu_factor(unit, &vorn_double_gaussian_info, nullptr, &lu, nullptr);
        vorn_lu_options_default(&bad_slack);
        bad_slack.score_slack = -1;
    }
    ~operands() {
        for (vorn_matrix *m : {tall, wide, square, doubles, held, unit}) vorn_matrix_free(m);
        vorn_vector_free(v);
        vorn_lu_free(lu);
    }
};

struct validate_case {
    const char *name;
    vorn_check_kind kind;
    std::function<void(operands &)> call;                          // ends with the report
    std::function<vorn_status(operands &, vorn_check_info *)> validate;
};

// A measure of the factor against one of the operands' matrices, and its
// validator.
validate_case measure(const char *name, int (*call)(const vorn_lu *, const vorn_matrix *, double *),
                      vorn_status (*check)(const vorn_lu *, const vorn_matrix *, double *, vorn_check_info *),
                      vorn_matrix *operands::*m) {
    return {name, VORN_CHECK_ARGUMENT,
            [=](operands &o) {
                double r;
                call(o.lu, o.*m, &r);
            },
            [=](operands &o, vorn_check_info *f) {
                double r;
                return check(o.lu, o.*m, &r, f);
            }};
}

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
         return vorn_matrix_set_entries_validate(o.held, 2, o.rows, o.rows, o.block, f);
     }},
    {"set_entries: no arrays", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_matrix_set_entries(o.square, 2, o.rows, nullptr, o.block); },
     [](operands &o, vorn_check_info *f) {
         return vorn_matrix_set_entries_validate(o.square, 2, o.rows, nullptr, o.block, f);
     }},
    {"set_entries: second col", VORN_CHECK_INDEX,
     [](operands &o) { vorn_matrix_set_entries(o.square, 2, o.rows, o.cols, o.block); },
     [](operands &o, vorn_check_info *f) {
         return vorn_matrix_set_entries_validate(o.square, 2, o.rows, o.cols, o.block, f);
     }},
    {"resize: cols", VORN_CHECK_ARGUMENT, [](operands &o) { vorn_matrix_resize(o.tall, 1, -2); },
     [](operands &o, vorn_check_info *f) { return vorn_matrix_resize_validate(o.tall, 1, -2, f); }},
    {"transfer: same", VORN_CHECK_ARGUMENT, [](operands &o) { vorn_matrix_transfer_cols(o.tall, 0, 1, o.tall, 0); },
     [](operands &o, vorn_check_info *f) { return vorn_matrix_transfer_cols_validate(o.tall, 0, 1, o.tall, 0, f); }},
    {"transfer: past the destination", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_matrix_transfer_cols(o.square, 0, 3, o.tall, 0); },
     [](operands &o, vorn_check_info *f) {
         return vorn_matrix_transfer_cols_validate(o.square, 0, 3, o.tall, 0, f);
     }},
    {"transfer: filled destination", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_matrix_transfer_cols(o.square, 0, 1, o.held, 0); },
     [](operands &o, vorn_check_info *f) {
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
         return vorn_gaussian_densematrix_validate(o.tall, &field().ginfo, 2, 7, &field().gainfo, f);
     }},
    {"densematrix: the engine's type", VORN_CHECK_ARGUMENT,
     [](operands &o) {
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
         return vorn_gaussian_densematrix_validate(o.wide, &field().ginfo, 1, 4, &field().gainfo, f);
     }},
    {"matrix: augmentation rows", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_gaussian_matrix(o.tall, &field().ginfo, o.wide, &field().gainfo); },
     [](operands &o, vorn_check_info *f) {
         return vorn_gaussian_matrix_validate(o.tall, &field().ginfo, o.wide, &field().gainfo, f);
     }},
    {"matrix: augmentation type", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_gaussian_matrix(o.tall, &field().ginfo, o.doubles, &field().gainfo); },
     [](operands &o, vorn_check_info *f) {
         return vorn_gaussian_matrix_validate(o.tall, &field().ginfo, o.doubles, &field().gainfo, f);
     }},
    {"matrix_underspecified: rows", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_gaussian_matrix_underspecified(o.tall, &field().ginfo, o.wide, &field().gainfo); },
     [](operands &o, vorn_check_info *f) {
         return vorn_gaussian_matrix_underspecified_validate(o.tall, &field().ginfo, o.wide, &field().gainfo, f);
     }},
    {"multiply: inner", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_multiply_matrices(o.tall, o.tall, o.square, &field().minfo); },
     [](operands &o, vorn_check_info *f) {
         return vorn_multiply_matrices_validate(o.tall, o.tall, o.square, &field().minfo, f);
     }},
    {"multiply: result type", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_multiply_matrices(o.wide, o.tall, o.doubles, &field().minfo); },
     [](operands &o, vorn_check_info *f) {
         return vorn_multiply_matrices_validate(o.wide, o.tall, o.doubles, &field().minfo, f);
     }},
    {"multiply_parallel: result rows", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_multiply_matrices_parallel(o.tall, o.wide, o.tall, &field().minfo, nullptr); },
     [](operands &o, vorn_check_info *f) {
         return vorn_multiply_matrices_validate(o.tall, o.wide, o.tall, &field().minfo, f);
     }},
    {"lu factor: square", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         vorn_lu *lu;
         vorn_lu_factor(o.tall, &field().ginfo, nullptr, &lu, nullptr);
     },
     [](operands &o, vorn_check_info *f) {
         vorn_lu *lu;
         return vorn_lu_factor_validate(o.tall, &field().ginfo, nullptr, &lu, f);
     }},
    {"lu factor: options", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         vorn_lu *lu;
         vorn_lu_factor(o.square, &field().ginfo, &o.bad_slack, &lu, nullptr);
     },
     [](operands &o, vorn_check_info *f) { return vorn_lu_options_validate(&o.bad_slack, f); }},
    {"lu solve: cols", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         vorn_lu_solve_transpose_densematrix(o.lu, o.block, -1, 8, &vorn_double_gaussianaugmentation_info);
     },
     [](operands &o, vorn_check_info *f) {
         return vorn_lu_solve_densematrix_validate(o.lu, -1, 8, &vorn_double_gaussianaugmentation_info, f);
     }},
    {"lu solve: stride", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_lu_solve_densematrix(o.lu, o.block, 2, 8, &vorn_double_gaussianaugmentation_info); },
     [](operands &o, vorn_check_info *f) {
         return vorn_lu_solve_densematrix_validate(o.lu, 2, 8, &vorn_double_gaussianaugmentation_info, f);
     }},
    {"lu determinant: the record's type", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_lu_determinant(o.lu, &field().ginfo, o.block); },
     [](operands &o, vorn_check_info *f) { return vorn_lu_determinant_validate(o.lu, &field().ginfo, o.block, f); }},
    {"lu kernel: no place for it", VORN_CHECK_ARGUMENT,
     [](operands &o) { vorn_lu_kernel(o.lu, &vorn_double_gaussian_info, nullptr); },
     [](operands &o, vorn_check_info *f) {
         return vorn_lu_kernel_validate(o.lu, &vorn_double_gaussian_info, nullptr, f);
     }},
    {"lu inverse: no record", VORN_CHECK_ARGUMENT,
     [](operands &o) {
         vorn_matrix *x;
         vorn_lu_inverse(o.lu, nullptr, &x);
     },
     [](operands &o, vorn_check_info *f) {
         vorn_matrix *x;
         return vorn_lu_inverse_validate(o.lu, nullptr, &x, f);
     }},
    measure("lu rcond: another matrix", vorn_lu_rcond_equilibrated, vorn_lu_rcond_validate, &operands::doubles),
    measure("lu pivot growth: another type", vorn_lu_pivot_growth, vorn_lu_pivot_growth_validate, &operands::tall),
    {"lu refine: steps", VORN_CHECK_ARGUMENT,
     [](operands &o) {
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
         return vorn_multiply_matrices_to_densematrix_validate(o.tall, o.wide, 11, &field().minfo, f);
     }},
};

TEST(ValidateDeathTest, ReportsTheCheckTheCallEndsWith) {
    for (const validate_case &c : cases) {
        SCOPED_TRACE(c.name);
        const child_result r = run_in_child([&] {
            operands o;
            c.call(o);
        });
        ASSERT_EQ(r.signal, SIGABRT) << r.err;
        operands o;
        vorn_check_info info{nullptr, -1, nullptr, VORN_CHECK_ARGUMENT};
        ASSERT_EQ(c.validate(o, &info), VORN_STATUS_INVALID);
        EXPECT_EQ(report_of(info), r.err);
        EXPECT_EQ(info.kind, c.kind);
        // Without a record the result alone tells.
        EXPECT_EQ(c.validate(o, nullptr), VORN_STATUS_INVALID);
    }
}

TEST(Validate, PassesWhatTheCallAcceptsAndChangesNothing) {
    operands o;
    vorn_check_info info{nullptr, -1, nullptr, VORN_CHECK_ARGUMENT};
    const vorn_check_info untouched = info;
    auto ok = [&](vorn_status s) {
        EXPECT_EQ(s, VORN_STATUS_OK);
        EXPECT_EQ(info.line, untouched.line);
        EXPECT_EQ(info.module, untouched.module);
    };
    ok(vorn_matrix_set_validate(o.tall, 2, 1, &o.one, &info));
    ok(vorn_matrix_copy_validate(o.square, o.held, &info));
    ok(vorn_matrix_set_entries_validate(o.square, 2, o.rows, o.rows, o.block, &info));
    // A filled matrix is refused even without entries.
    EXPECT_EQ(vorn_matrix_set_entries_validate(o.held, 0, nullptr, nullptr, nullptr, &info), VORN_STATUS_INVALID);
    info = untouched;
    ok(vorn_matrix_resize_validate(o.tall, 0, 0, &info));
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
    EXPECT_EQ(vorn_matrix_nnz(o.held), 1u);
    EXPECT_EQ(vorn_matrix_nnz(o.square), 0u);
    EXPECT_EQ(o.tall->n_rows, 3);
}

}  // namespace
