// vorn.hpp over the library's validators: every entry point that reaches a
// validated call, driven through each of that call's checks that a C++
// caller can fail, throws the vorn::error of the check's kind (an index
// check an index_error, any other an argument_error) whose what() is the
// entry point's name and the very report the library would have written
// before ending the process; and nothing has changed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "child.hpp"
#include "types.hpp"

using namespace vorn_cpp_test;

namespace {

// Each case names the class that EachThrowsTheLibrarysReportAndChangesNothing looks for with
// dynamic_cast: index for vorn::index_error, argument for vorn::argument_error.
enum class kind { index, argument };

// The objects every case may use: a 2 x 3 matrix m holding two elements, a
// square one, a vector of 4, and matrices whose records disagree with
// their values (a descriptor of one type beside the arithmetic of another).
struct objects {
    // Both describe modp, yet the checks compare descriptors by address, so a matrix of `other`
    // counts as another type beside one of t. They stand first because members are initialised in
    // declaration order and everything below is built from them.
    vorn::value_type<modp> t, other;
    // The descriptor of t, the elimination and product records of `other`;
    // and t's descriptor and product records with other's elimination.
    vorn::records<modp> mixed{t.vinfo, other.ginfo, other.gainfo, other.minfo};
    // Here the product and elimination-with-augmentation records agree with the matrix's
    // descriptor and the plain elimination record does not. A solve therefore passes `m->vinfo ==
    // gainfo->vinfo_matrix`, which `mixed` fails, and goes on to fail `m->vinfo == ginfo->vinfo`.
    vorn::records<modp> mixed_engine{t.vinfo, other.ginfo, t.gainfo, t.minfo};
    // The shapes are picked so that a case can break one condition at a time: foreign has m's 2 x
    // 3 shape and differs from it in descriptor alone, while square shares m's column count but
    // not its row count.
    vorn::matrix<modp> m{t, 2, 3}, square{t, 3, 3}, tall{t, 3, 2}, foreign{other, 2, 3};
    vorn::vector<modp> v{t, 4};
    // The parentheses matter: modp converts from an int, so braces around 12 and 1 would make a
    // vector of two elements instead of twelve ones.
    std::vector<modp> block = std::vector<modp>(12, 1);
    // foreign and v stay empty. square becomes the unit matrix so that cases which need a finished
    // factor can get one, and tall gets two independent columns.
    objects() {
        m.set(0, 0, 1);
        m.set(1, 2, 2);
        square.identity();
        tall.set(0, 0, 1);
        tall.set(1, 1, 1);
    }
    // A rank-revealing factor of x, of x's shape.
    static vorn::lu<modp> revealing(const vorn::matrix<modp> &x) {
        // Without this option a rectangular matrix is refused by factor itself, with `m->n_rows ==
        // m->n_cols`. With it, the 2 x 3 m yields a factor, and the square-only calls (solve,
        // determinant, inverse, solve_transpose) can then be refused for `lu->n_rows ==
        // lu->n_cols`.
        vorn::lu_options opt;
        opt.rank_revealing = true;
        vorn::lu<modp> f;
        (void)f.factor(x, opt);
        return f;
    }
    // A matrix of `records`' type, its diagonal filled.
    vorn::matrix<modp> of(const vorn::records<modp> &records, int rows, int cols) {
        vorn::matrix<modp> x(records, rows, cols);
        // The loop stops at the shorter side, so a 3 x 2 request sets (0,0)=1 and (1,1)=2 and
        // never steps outside the matrix. No stored value is zero, so the pattern really holds the
        // diagonal.
        for (int k = 0; k < rows && k < cols; ++k) x.set(k, k, k + 1);
        return x;
    }
};

// A factor of the 2 x 2 unit matrix of doubles, beside it a 3 x 2 matrix.
struct doubles {
    vorn::value_type<double> t;
    // tall is left without elements, since the measures are to be refused for its 3 rows against
    // the factor's 2 before its contents could matter.
    vorn::matrix<double> unit{t, 2, 2}, tall{t, 3, 2};
    vorn::lu<double> f;
    doubles() {
        // The unit matrix must be filled before it is factored in the next statement; an empty one
        // would give no usable factor for the measures and solve_refine.
        unit.identity();
        (void)f.factor(unit);
    }
};

// One row of the table. entry, module and text are the fixed parts of the expected message, and
// the test leaves the line number between them open. act makes the call on objects built for that
// case alone, so it may move from them.
struct library_check {
    const char *entry;   // the C++ call, as what() names it
    const char *module;  // the library's report
    const char *text;
    kind expected;
    std::function<void(objects &)> act;
};

using vorn_matrix_t = vorn::matrix<modp>;

// A measure of the unit factor against the 3 x 2 matrix of doubles.
library_check against_tall(const char *entry, void (*measure)(doubles &)) {
    // The lambda runs long after this function has returned, so it captures by copy. The pair of
    // matrices and the factor are made when the case runs, not when the table is built.
    return {entry, "vorn_lu.cpp", "m->n_rows == lu->n_rows", kind::argument, [=](objects &) {
                doubles d;
                measure(d);
            }};
}

// The square matrix factored with options that `spoil` makes refused.
library_check bad_option(const char *text, void (*spoil)(vorn::lu_options &)) {
    return {"vorn::lu::factor", "vorn_lu.cpp", text, kind::argument, [=](objects &o) {
                vorn::lu_options opt;
                // The options start from their defaults and spoil changes one of them, so the
                // refusal can be traced to that field. The matrix is the square unit matrix, which
                // by itself factors without complaint.
                spoil(opt);
                vorn::lu<modp> f;
                (void)f.factor(o.square, opt);
            }};
}

// m's columns first .. first + count - 1 moved into a fresh rows x cols
// matrix (of the other type when `foreign`) at column `at`.
library_check transfer(const char *text, int rows, int cols, int first, int count, int at, bool foreign = false) {
    return {"vorn::matrix::transfer_cols", "vorn_utils.cpp", text, kind::argument, [=](objects &o) {
                // The destination is new and empty, so `no_elements(dest)` holds and the arguments
                // decide which check fails. With cols 5, first 2, count 2, at 0, the source range
                // ends at 2 + 2 = 4, past m's 3 columns, though the destination has room. With
                // cols 2, first 0, count 2, at 1, the source range fits and the destination's ends
                // at 1 + 2 = 3, past its 2 columns.
                vorn_matrix_t d(foreign ? o.other : o.t, rows, cols);
                o.m.transfer_cols(first, count, d, at);
            }};
}

// A factor of the square matrix made with its analysis, then refilled
// with x.
library_check refill(const char *text, std::function<vorn_matrix_t(objects &)> x) {
    return {"vorn::lu::refactor", "vorn_lu.cpp", text, kind::argument, [=](objects &o) {
                // refactor needs a factor made with an analysis; a factor made without one throws
                // a state_error instead, so the analysis has to come first for the argument checks
                // to be reached.
                const vorn::lu_analysis a(o.square);
                vorn::lu<modp> f;
                (void)f.factor(o.square, a);
                (void)f.refactor(x(o));
            }};
}

// x factored with the analysis of the square matrix, under `options`.
library_check with_analysis(const char *text, std::function<vorn_matrix_t(objects &)> x,
                            vorn::lu_options options = vorn::lu_options()) {
    return {"vorn::lu::factor", "vorn_lu.cpp", text, kind::argument, [=](objects &o) {
                // The analysis is for size 3, so a 2 x 2 x fails on rows, and a 3 x 2 one passes
                // rows and fails on columns. A 3 x 3 x fits, which leaves the options as the cause
                // of the refusal.
                const vorn::lu_analysis a(o.square);
                vorn::lu<modp> f;
                (void)f.factor(x(o), a, options);
            }};
}

// The echelon form of m under options that `spoil` makes refused.
library_check echelon_option(const char *text, void (*spoil)(vorn::lu_options &)) {
    return {"vorn::echelon", "vorn_lu.cpp", text, kind::argument, [=](objects &o) {
                // m is 2 x 3, a shape echelon accepts, so the spoiled option is what gets refused.
                // The null pointer declines the rank.
                vorn::lu_options opt;
                spoil(opt);
                (void)vorn::echelon(o.m, nullptr, opt);
            }};
}

// Least squares for x with `cols` right-hand sides under `options`.
library_check least_squares(const char *text, vorn_matrix_t objects::*x, int cols,
                            vorn::lu_options options = vorn::lu_options()) {
    return {"vorn::least_squares", "vorn_lu.cpp", text, kind::argument, [=](objects &o) {
                // x is a pointer to member because the objects do not exist yet when the table is
                // built; `o.*x` picks the matrix when the case runs. m, with 2 rows and 3 columns,
                // fails the shape check, while tall, 3 x 2, passes it and lets cols or the options
                // fail.
                std::vector<modp> solution;
                (void)vorn::least_squares<modp>(o.*x, o.block, cols, solution, nullptr, options);
            }};
}

// The sum of m and x.
library_check sum(const char *text, std::function<vorn_matrix_t(objects &)> x) {
    return {"vorn::add", "vorn_matrix.cpp", text, kind::argument,
            [=](objects &o) { (void)vorn::add(modp(1), o.m, modp(2), x(o)); }};
}

vorn::lu_options revealing_options() {
    vorn::lu_options opt;
    opt.rank_revealing = true;
    return opt;
}

// The table is built on the first call and lives until the program ends, so references into it
// stay valid. Several cases sit just past a limit: row 2 of 2, column 3 of 3, a modulus of exactly
// 2^63. The modulus 91 is 7 x 13, within the range but not prime.
const std::vector<library_check> &cases() {
    static const std::vector<library_check> all = {
        {"vorn::matrix::set", "vorn_matrix.cpp", "row < m->n_rows", kind::index, [](objects &o) { o.m.set(2, 0, 1); }},
        {"vorn::matrix::set", "vorn_matrix.cpp", "row < m->n_rows", kind::index, [](objects &o) { o.m.set(-1, 0, 1); }},
        {"vorn::matrix::set", "vorn_matrix.cpp", "col < m->n_cols", kind::index, [](objects &o) { o.m.set(0, 3, 1); }},
        {"vorn::matrix::set_entries", "vorn_matrix.cpp", "matrix_empty(m)", kind::argument,
         [](objects &o) { o.m.set_entries(std::vector<vorn::triplet<modp>>{{0, 1, 3}}); }},
        {"vorn::matrix::set_entries", "vorn_matrix.cpp", "row < m->n_rows", kind::index,
         [](objects &o) {
             // set_entries demands an empty matrix, which m is not, so the index cases start from
             // a new one. The first entry, (0,0), is valid and the second names row 2 of a two-row
             // matrix, so an index is refused even when it is not the first.
             vorn_matrix_t fresh(o.t, 2, 3);
             fresh.set_entries(std::vector<int>{0, 2}, std::vector<int>{0, 0}, std::vector<modp>{1, 2});
         }},
        {"vorn::matrix::set_entries", "vorn_matrix.cpp", "col < m->n_cols", kind::index,
         [](objects &o) {
             vorn_matrix_t fresh(o.t, 2, 3);
             // A negative column is reported by the same `col < m->n_cols` check as one that is
             // too large.
             fresh.set_entries(std::vector<vorn::triplet<modp>>{{0, 1, 3}, {1, -3, 4}});
         }},
        {"vorn::matrix::copy_from", "vorn_matrix.cpp", "src->n_rows == dest->n_rows", kind::argument,
         [](objects &o) { o.m.copy_from(o.square); }},
        {"vorn::matrix::copy_from", "vorn_matrix.cpp", "src->n_cols == dest->n_cols", kind::argument,
         [](objects &o) {
             // Two rows, like m, so the row check holds and the 4 columns against 3 are what
             // fails.
             vorn_matrix_t wider(o.t, 2, 4);
             o.m.copy_from(wider);
         }},
        {"vorn::matrix::copy_from", "vorn_matrix.cpp", "src->vinfo == dest->vinfo", kind::argument,
         [](objects &o) { o.m.copy_from(o.foreign); }},
        {"vorn::matrix::resize", "vorn_utils.cpp", "new_rows >= 0", kind::argument, [](objects &o) { o.m.resize(-1, 3); }},
        {"vorn::matrix::resize", "vorn_utils.cpp", "new_cols >= 0", kind::argument, [](objects &o) { o.m.resize(2, -3); }},
        {"vorn::matrix::delete_row", "vorn_utils.cpp", "row < m->n_rows", kind::index, [](objects &o) { o.m.delete_row(2); }},
        {"vorn::matrix::delete_col", "vorn_utils.cpp", "col < m->n_cols", kind::index, [](objects &o) { o.m.delete_col(-1); }},
        {"vorn::matrix::transfer_cols", "vorn_utils.cpp", "src!=dest", kind::argument,
         [](objects &o) { o.m.transfer_cols(0, 1, o.m, 1); }},
        transfer("src->n_rows == dest->n_rows", 3, 3, 0, 1, 0),
        transfer("src->vinfo == dest->vinfo", 2, 3, 0, 1, 0, true),
        transfer("start+count <= src->n_cols", 2, 5, 2, 2, 0),
        transfer("dstart+count <= dest->n_cols", 2, 2, 0, 2, 1),
        transfer("start >= 0", 2, 3, -1, 1, 0),
        transfer("count >= 0", 2, 3, 1, -1, 0),
        transfer("dstart >= 0", 2, 3, 0, 1, -1),
        {"vorn::matrix::transfer_cols", "vorn_utils.cpp", "no_elements(dest)", kind::argument,
         [](objects &o) {
             vorn_matrix_t d(o.t, 2, 3);
             // The shape, the type and the column ranges all agree with m; this single element is
             // what makes the destination unacceptable.
             d.set(0, 0, 1);
             o.m.transfer_cols(0, 1, d, 0);
         }},
        {"vorn::vector::set", "vorn_vector.cpp", "n < v->size", kind::index, [](objects &o) { o.v.set(4, 1); }},
        {"vorn::solve", "vorn_gaussian_dense.cpp", "m->vinfo == gainfo->vinfo_matrix", kind::argument,
         [](objects &o) { (void)vorn::solve(o.of(o.mixed, 3, 3), o.block.data(), 1, sizeof(modp)); }},
        {"vorn::solve", "vorn_gaussian_dense.cpp", "stride >= cols * gainfo->vinfo_augmentation->sizeof_value",
         kind::argument, [](objects &o) { (void)vorn::solve(std::move(o.square), o.block.data(), 2, sizeof(modp)); }},
        {"vorn::solve", "vorn_gaussian.cpp", "m->vinfo == ginfo->vinfo", kind::argument,
         [](objects &o) { (void)vorn::solve(o.of(o.mixed_engine, 3, 3), o.block); }},
        {"vorn::solve", "vorn_gaussian.cpp", "m->n_rows >= m->n_cols", kind::argument,
         [](objects &o) { (void)vorn::solve(std::move(o.m), o.block, 1); }},
        {"vorn::solve", "vorn_gaussian_matrix.cpp", "augmentation->vinfo == gainfo->vinfo_augmentation",
         kind::argument, [](objects &o) { (void)vorn::solve(std::move(o.square), o.foreign); }},
        {"vorn::solve", "vorn_gaussian_matrix.cpp", "augmentation->n_rows >= m->n_rows", kind::argument,
         [](objects &o) { (void)vorn::solve(std::move(o.square), o.m); }},
        {"vorn::solve", "vorn_gaussian.cpp", "m->n_rows >= m->n_cols", kind::argument,
         [](objects &o) {
             // The augmentation has m's 2 rows and m's type, so its own checks hold, and the
             // refusal comes from m having fewer rows than columns.
             vorn_matrix_t aug(o.t, 2, 1);
             (void)vorn::solve(std::move(o.m), aug);
         }},
        {"vorn::solve_underspecified", "vorn_gaussian_matrix.cpp", "m->n_rows == augmentation->n_rows",
         kind::argument, [](objects &o) { (void)vorn::solve_underspecified(std::move(o.tall), o.m); }},
        {"vorn::solve_underspecified", "vorn_gaussian.cpp", "m->n_rows >= m->n_cols", kind::argument,
         [](objects &o) {
             (void)vorn::solve_underspecified(std::move(o.m), o.block, [](uint32_t, modp *) { return true; });
         }},
        {"vorn::solve_with_progress", "vorn_gaussian_dense.cpp",
         "stride >= cols * gainfo->vinfo_augmentation->sizeof_value", kind::argument,
         [](objects &o) {
             (void)vorn::solve_with_progress(std::move(o.square), o.block.data(), 3, sizeof(modp), [](int) {});
         }},
        {"vorn::solve_with_progress", "vorn_gaussian.cpp", "m->n_rows >= m->n_cols", kind::argument,
         [](objects &o) {
             (void)vorn::solve_with_progress(std::move(o.m), o.block.data(), 1, sizeof(modp), [](int) {});
         }},
        {"vorn::multiply", "vorn_multiply.cpp", "n_rows == m_out->n_rows", kind::argument,
         [](objects &o) { vorn::multiply(o.m, o.square, o.square); }},
        {"vorn::multiply", "vorn_multiply.cpp", "n_cols == m_out->n_cols", kind::argument,
         [](objects &o) {
             // The product of the 2 x 3 m and the 3 x 3 square is 2 x 3. This output has the right
             // 2 rows but 2 columns, which gets past the row check that the 3 x 3 output of the
             // case above fails.
             vorn_matrix_t out(o.t, 2, 2);
             vorn::multiply(o.m, o.square, out);
         }},
        {"vorn::multiply", "vorn_multiply.cpp", "m1->n_cols == m2->n_rows", kind::argument,
         [](objects &o) { (void)vorn::multiply(o.m, o.m); }},
        {"vorn::multiply", "vorn_multiply.cpp", "minfo->in1 == m1->vinfo", kind::argument,
         [](objects &o) {
             // All three matrices carry t's descriptor beside the product record of `other`. They
             // agree with one another, and it is the record that fits none of them; the first
             // operand's check reports it.
             vorn_matrix_t a = o.of(o.mixed, 2, 2), b = o.of(o.mixed, 2, 2), out = o.of(o.mixed, 2, 2);
             vorn::multiply(a, b, out);
         }},
        {"vorn::multiply", "vorn_multiply.cpp", "minfo->in2 == m2->vinfo", kind::argument,
         [](objects &o) { (void)vorn::multiply(o.square, o.of(o.other, 3, 3)); }},
        {"vorn::multiply", "vorn_multiply.cpp", "minfo->out == m_out->vinfo", kind::argument,
         [](objects &o) {
             // The shape is right for a 3 x 3 product and both operands match the record, leaving
             // the output's descriptor as the one mismatch.
             vorn_matrix_t out(o.other, 3, 3);
             vorn::multiply(o.square, o.square, out);
         }},
        {"vorn::multiply", "vorn_multiply.cpp", "m1->n_cols == m2->n_rows", kind::argument,
         [](objects &o) {
             // Nine entries more than cover a 2 x 3 result, so what fails is the inner dimension:
             // 3 columns against 2 rows.
             std::vector<modp> dense(9);
             vorn::multiply(o.m, o.m, dense);
         }},
        {"vorn::multiply", "vorn_multiply.cpp", "minfo->in2 == m2->vinfo", kind::argument,
         [](objects &o) {
             std::vector<modp> dense(9);
             vorn::multiply(o.square, o.of(o.other, 3, 3), dense);
         }},
        {"vorn::lu::factor", "vorn_lu.cpp", "m->n_rows == m->n_cols", kind::argument,
         [](objects &o) {
             vorn::lu<modp> f;
             (void)f.factor(o.m);
         }},
        bad_option("options->score_slack >= 0", [](vorn::lu_options &opt) { opt.score_slack = -1; }),
        bad_option("options->threshold >= 0.0 && options->threshold <= 1.0",
                   [](vorn::lu_options &opt) { opt.threshold = 2.0; }),
        bad_option("options->rank_tolerance < 1.0", [](vorn::lu_options &opt) { opt.rank_tolerance = 1.5; }),
        {"vorn::lu::solve", "vorn_lu.cpp", "lu->n_rows == lu->n_cols", kind::argument,
         [](objects &o) { o.revealing(o.m).solve(o.block, 1); }},
        {"vorn::lu::solve", "vorn_lu.cpp", "stride >= cols * gainfo->vinfo_augmentation->sizeof_value",
         kind::argument,
         [](objects &o) {
             vorn::lu<modp> f;
             (void)f.factor(o.square);
             // Two columns need a stride of at least 2 * sizeof(modp), and half of that is passed.
             // The factor itself is square and complete.
             f.solve(o.block.data(), 2, sizeof(modp));
         }},
        {"vorn::lu::determinant", "vorn_lu.cpp", "lu->n_rows == lu->n_cols", kind::argument,
         [](objects &o) { (void)o.revealing(o.m).determinant(); }},
        {"vorn::lu::inverse", "vorn_lu.cpp", "lu->n_rows == lu->n_cols", kind::argument,
         [](objects &o) { (void)o.revealing(o.m).inverse(); }},
        against_tall("vorn::lu::rcond", [](doubles &d) { (void)d.f.rcond(d.tall); }),
        against_tall("vorn::lu::rcond_equilibrated", [](doubles &d) { (void)d.f.rcond_equilibrated(d.tall); }),
        against_tall("vorn::lu::pivot_growth", [](doubles &d) { (void)d.f.pivot_growth(d.tall); }),
        {"vorn::lu::solve_refine", "vorn_lu.cpp", "max_steps >= 0", kind::argument,
         [](objects &) {
             doubles d;
             // The right-hand side has the length the 2 x 2 factor expects, so the negative step
             // count is the one bad argument.
             std::vector<double> b(2, 1.0);
             (void)d.f.solve_refine(d.unit, b, -1);
         }},
        {"vorn::lu::solve_transpose", "vorn_lu.cpp", "lu->n_rows == lu->n_cols", kind::argument,
         [](objects &o) { o.revealing(o.tall).solve_transpose(o.block, 1); }},
        {"vorn::modular", "vorn_value_modular.cpp", "p < ((uint64_t)1 << 63)", kind::argument,
         [](objects &) { const vorn::modular f(uint64_t{1} << 63); }},
        {"vorn::modular", "vorn_value_modular.cpp", "vorn_modular_is_prime(p)", kind::argument,
         [](objects &) { const vorn::modular f(91); }},
        {"vorn::thread_executor", "vorn_executor.cpp", "threads >= 1", kind::argument,
         [](objects &) { const vorn::thread_executor ex(0); }},
        {"vorn::lu_analysis", "vorn_lu.cpp", "m->n_rows == m->n_cols", kind::argument,
         [](objects &o) { const vorn::lu_analysis a(o.m); }},
        {"vorn::lu_analysis", "vorn_lu.cpp",
         "options->ordering >= VORN_LU_ORDER_COLAMD && options->ordering <= VORN_LU_ORDER_AUTO", kind::argument,
         [](objects &o) {
             vorn::lu_options opt;
             // The cast carries a number outside the accepted range of orderings through the typed
             // option. The matrix is square, so the shape check before or after it cannot be the
             // one that fails.
             opt.ordering = static_cast<vorn::lu_ordering>(17);
             const vorn::lu_analysis a(o.square, opt);
         }},
        with_analysis("m->n_rows == analysis->n", [](objects &o) { return o.of(o.t, 2, 2); }),
        with_analysis("m->n_cols == analysis->n", [](objects &o) { return o.of(o.t, 3, 2); }),
        with_analysis("options->rank_revealing == 0", [](objects &o) { return o.of(o.t, 3, 3); },
                      revealing_options()),
        refill("lu->vinfo == ginfo->vinfo", [](objects &o) { return o.of(o.other, 3, 3); }),
        refill("m->n_rows == lu->n_rows", [](objects &o) { return o.of(o.t, 2, 3); }),
        refill("m->n_cols == lu->n_cols", [](objects &o) { return o.of(o.t, 3, 4); }),
        {"vorn::lu::determinant_scaled", "vorn_lu.cpp", "lu->n_rows == lu->n_cols", kind::argument,
         [](objects &) {
             doubles d;
             // A factor separate from d.f, which is square. This one takes the 3 x 2 matrix,
             // allowed by the rank-revealing option, and so has no determinant to give.
             vorn::lu<double> f;
             (void)f.factor(d.tall, revealing_options());
             (void)f.determinant_scaled();
         }},
        {"vorn::lu::determinant_scaled", "vorn_lu.cpp", "lu->vinfo == &vorn_double_value_info", kind::argument,
         [](objects &) {
             // Doubles under a descriptor of the caller's own.
             const vorn_value_info own = vorn_double_value_info;
             // The copy of the descriptor behaves like the library's own but has another address,
             // and determinant_scaled compares addresses.
             vorn_gaussian_info elimination = vorn_double_gaussian_info;
             // The elimination record must point to the same copy as the matrix does. Otherwise
             // the mismatch between the two would be refused earlier and determinant_scaled would
             // not be reached.
             elimination.vinfo = &own;
             // The records hold pointers to the two locals above, which are declared before x and
             // f and therefore outlive them. No augmentation or product record is needed to
             // factor.
             const vorn::records<double> type{&own, &elimination, nullptr, nullptr};
             vorn::matrix<double> x(type, 2, 2);
             x.identity();
             vorn::lu<double> f;
             (void)f.factor(x);
             (void)f.determinant_scaled();
         }},
        echelon_option("options->score_slack >= 0", [](vorn::lu_options &opt) { opt.score_slack = -2; }),
        echelon_option("options->pivot_rule != VORN_LU_PIVOT_THRESHOLD || options->magnitude",
                       [](vorn::lu_options &opt) { opt.pivot_rule = vorn::lu_pivot::threshold; }),
        least_squares("a->n_rows >= a->n_cols", &objects::m, 1),
        least_squares("cols >= 0", &objects::tall, -1),
        least_squares("options->rank_revealing == 0", &objects::tall, 1, revealing_options()),
        sum("a->n_rows == b->n_rows", [](objects &o) { return o.of(o.t, 3, 3); }),
        sum("a->n_cols == b->n_cols", [](objects &o) { return o.of(o.t, 2, 2); }),
        sum("sinfo->in2 == b->vinfo", [](objects &o) { return o.of(o.other, 2, 3); }),
        {"vorn::multiply", "vorn_matrix.cpp", "cols >= 0", kind::argument,
         [](objects &o) {
             // y has one entry for each of m's 2 rows; the column count of -1 is what is refused.
             std::vector<modp> y(2);
             vorn::multiply(modp(1), o.m, o.block, modp(0), y, false, -1);
         }},
        {"vorn::from_compressed", "vorn_matrix.cpp", "n_rows >= 0 && n_cols >= 0", kind::argument,
         [](objects &o) {
             vorn::compressed<modp, int32_t> c;
             // The check joins both dimensions, so one negative count is enough to fail it.
             c.n_rows = -1;
             (void)vorn::from_compressed(o.t, c);
         }},
        {"vorn::from_compressed", "vorn_matrix.cpp", "duplicates == VORN_DUPLICATES_REFUSE || add", kind::argument,
         [](objects &o) {
             // The descriptor alone: nothing to sum with.
             const vorn::records<modp> bare{o.t.vinfo, nullptr, nullptr, nullptr};
             vorn::compressed<modp, int32_t> c;
             c.n_rows = c.n_cols = 2;
             // A well-formed 2 x 2 diagonal with 1 and 2 and no repeated position. The refusal
             // thus comes from asking for sums without a record that can add, not from the data.
             c.pointers = {0, 1, 2};
             c.indices = {0, 1};
             c.values = {1, 2};
             (void)vorn::from_compressed(bare, c, vorn::duplicates::sum);
         }},
    };
    return all;
}

// Everything the objects hold that a refused call must leave as it was.
std::string picture(const objects &o) {
    std::string s;
    // The longest note is a space, three numbers of up to 10 digits and two separators, 33
    // characters and the terminator, so 64 is enough.
    char text[64];
    auto note = [&](uint32_t i, uint32_t j, uint32_t v) {
        std::snprintf(text, sizeof text, " %u,%u=%u", i, j, v);
        s += text;
    };
    for (const vorn_matrix_t *x : {&o.m, &o.square, &o.tall, &o.foreign}) {
        // A matrix moved into a call has no raw pointer afterwards and is written as "released".
        // This is how the comparison proves that a refused solve given `std::move(o.square)` left
        // the caller its matrix.
        s += x->raw() ? "matrix" : "released";
        if (x->raw()) x->for_each([&](uint32_t i, uint32_t j, const modp &v) { note(i, j, v.v); });
        s += ';';
    }
    o.v.for_each([&](uint32_t n, const modp &v) { note(n, 0, v.v); });
    // The entries are written in order under a constant index; their place in the text tells them
    // apart.
    for (const modp &b : o.block) note(0, 0, b.v);
    return s;
}

TEST(CppLibraryChecks, EachThrowsTheLibrarysReportAndChangesNothing) {
    for (const library_check &c : cases()) {
        SCOPED_TRACE(std::string(c.entry) + ": " + c.text);
        // New objects for each case keep one case's moves and factors from reaching the next, and
        // the picture has to be taken before the call.
        objects o;
        const std::string before = picture(o);
        std::string what;
        // Stays false when nothing is thrown, so a call that is wrongly accepted fails the test
        // too. An exception that is not a vorn::error is not caught here and ends the test as a
        // failure.
        bool right_kind = false;
        try {
            c.act(o);
        } catch (const vorn::error &e) {
            what = e.what();
            right_kind = c.expected == kind::index ? dynamic_cast<const vorn::index_error *>(&e) != nullptr
                                                   : dynamic_cast<const vorn::argument_error *>(&e) != nullptr;
        }
        EXPECT_TRUE(right_kind) << what;
        // "entry: module:line: failed assertion `text'"
        const std::string head = std::string(c.entry) + ": " + c.module + ":";
        const std::string tail = std::string(": failed assertion `") + c.text + "'";
        // The strict comparison leaves at least one character for the line number and keeps the
        // unsigned subtractions below from wrapping. Being an ASSERT, it ends the whole loop, so
        // later cases do not run after it fails.
        ASSERT_GT(what.size(), head.size() + tail.size()) << what;
        EXPECT_EQ(what.substr(0, head.size()), head) << what;
        EXPECT_EQ(what.substr(what.size() - tail.size()), tail) << what;
        // What remains between head and tail must be digits alone. The number's value is left
        // open, so moving a check within the library does not break the table.
        const std::string line = what.substr(head.size(), what.size() - head.size() - tail.size());
        EXPECT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << what;
        EXPECT_EQ(picture(o), before);
    }
}

// The report in what() is the one the library writes: the same call made
// on the C matrix ends the process with that line.
TEST(CppLibraryChecksDeathTest, TheReportIsTheLibrarysOwn) {
    objects o;
    std::string what;
    try {
        // Row 0 is valid and column 7 lies outside the 3 columns. If nothing were thrown, what
        // would stay empty and the final comparison would fail.
        o.m.set(0, 7, 1);
    } catch (const vorn::index_error &e) {
        what = e.what();
    }
    // The C call ends its process, so it is made in a child, and the parent goes on to compare
    // what the child wrote.
    const vorn_test::child_result r = vorn_test::run_in_child([&] {
        const modp one = 1;
        vorn_matrix_set(o.m.raw(), 0, 7, &one);
    });
    // The C report knows nothing of the C++ entry point, so that prefix is put before it.
    std::string expected = "vorn::matrix::set: ";
    expected += r.err;
    // The report as written ends with a newline that what() leaves out. With it added, the whole
    // text is compared, including the line number that the table test leaves open.
    what += '\n';
    EXPECT_EQ(expected, what);
}

}  // namespace
