// Calls that are wrong in two ways at once (bad options and a bad shape, a
// bad count and a bad matrix, ...): the C++ layer reports the first check
// the C call makes, in the C call's order, and no check of its own ahead of
// it. Each case is the C++ call beside the C call's validator on the same
// arguments; the exception's what() is the C++ call's name and the
// validator's report, and the report's line is the one the library states.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "vorn.h"
#include "vorn.hpp"

namespace {

struct doubly_bad {
    const char *name;    // the C++ call, as what() names it
    const char *module;  // the report the C call makes first
    int line;
    std::function<void()> cxx;
    std::function<vorn_status(vorn_check_info *)> c;
};

std::string report(const vorn_check_info &info) {
    return std::string(info.module) + ":" + std::to_string(info.line) + ": failed assertion `" + info.text +
           "'";
}

// The operands: a wide 2 x 3 and a tall 3 x 2 matrix of doubles, a square
// one and its rank-revealing factor's non-square sibling.
struct operands {
    const vorn::records<double> &d = vorn::double_records();
    vorn::matrix<double> wide{d, 2, 3}, tall{d, 3, 2}, square{d, 3, 3};
    vorn::lu<double> revealing;
    std::vector<double> block = std::vector<double>(12, 1.0);
    vorn::lu_options bad_options;
    operands() {
        wide.set(0, 0, 1.0);
        wide.set(1, 1, 2.0);
        tall.set(0, 0, 1.0);
        tall.set(1, 1, 2.0);
        square.identity();
        vorn::lu_options o;
        o.rank_revealing = true;
        (void)revealing.factor(wide, o);
        bad_options.score_slack = -1;
        bad_options.threshold = 2.0;
    }
    // The C options the C++ ones stand for.
    static vorn_lu_options c_options(const vorn::lu_options &o) {
        vorn_lu_options c;
        vorn_lu_options_init(&c, sizeof c);
        c.score_slack = o.score_slack;
        c.threshold = o.threshold;
        c.rank_revealing = o.rank_revealing ? 1 : 0;
        return c;
    }
};

std::vector<doubly_bad> cases(operands &o) {
    const vorn_gaussian_info *g = &vorn_double_gaussian_info;
    const vorn_gaussianaugmentation_info *ga = &vorn_double_gaussianaugmentation_info;
    const vorn_lu_options bad = operands::c_options(o.bad_options);
    return {
        // Options and shape: the square check comes before the options.
        {"vorn::lu::factor", "vorn_lu.cpp", 178,
         [&] {
             vorn::lu<double> f;
             (void)f.factor(o.wide, o.bad_options);
         },
         [=, &o](vorn_check_info *info) {
             vorn_lu *f = nullptr;
             return vorn_lu_factor_validate(o.wide.raw(), g, &bad, &f, info);
         }},
        // Least squares: the shape, then the count, then the options.
        {"vorn::least_squares", "vorn_lu.cpp", 25,
         [&] {
             std::vector<double> x;
             (void)vorn::least_squares<double>(o.wide, o.block, -1, x, nullptr, o.bad_options);
         },
         [=, &o](vorn_check_info *info) {
             const std::size_t width = static_cast<std::size_t>(-1) * sizeof(double);
             return vorn_lu_least_squares_validate(o.wide.raw(), g, ga, &bad, &o.block, -1, width, &o.block,
                                                   width, nullptr, width, info);
         }},
        // A count and a factor that is not square: the count comes first.
        {"vorn::lu::solve", "vorn_lu.cpp", 148, [&] { o.revealing.solve(o.block, -1); },
         [=, &o](vorn_check_info *info) {
             return vorn_lu_solve_densematrix_validate(o.revealing.raw(), -1,
                                                       static_cast<std::size_t>(-1) * 8, ga, info);
         }},
        {"vorn::lu::solve_transpose", "vorn_lu.cpp", 148, [&] { o.revealing.solve_transpose(o.block, -1); },
         [=, &o](vorn_check_info *info) {
             return vorn_lu_solve_densematrix_validate(o.revealing.raw(), -1,
                                                       static_cast<std::size_t>(-1) * 8, ga, info);
         }},
        // A short block and a factor that is not square: the factor.
        {"vorn::lu::solve", "vorn_lu.cpp", 151,
         [&] {
             std::vector<double> one(1);
             o.revealing.solve(one, 2);
         },
         [=, &o](vorn_check_info *info) {
             return vorn_lu_solve_densematrix_validate(o.revealing.raw(), 2, 16, ga, info);
         }},
        // Elimination of a wide matrix with a negative count: the shape.
        {"vorn::solve", "vorn_gaussian.cpp", 220,
         [&] {
             vorn::matrix<double> m = o.wide.clone();
             (void)vorn::solve(std::move(m), o.block, -1);
         },
         [=, &o](vorn_check_info *info) {
             return vorn_gaussian_densematrix_validate(o.wide.raw(), g, -1, static_cast<std::size_t>(-1) * 8,
                                                       ga, info);
         }},
        // With progress the block is the layer's: the elimination's checks
        // come first, as vorn_gaussian makes them.
        {"vorn::solve_with_progress", "vorn_gaussian.cpp", 220,
         [&] {
             vorn::matrix<double> m = o.wide.clone();
             (void)vorn::solve_with_progress(std::move(m), o.block.data(), 2, 1, [](int) {});
         },
         [=, &o](vorn_check_info *info) { return vorn_gaussian_validate(o.wide.raw(), g, info); }},
        // No scale factors and too few of them: the library's check of d.
        {"vorn::scale_rows", "vorn_matrix.cpp", 82, [&] { vorn::scale_rows(o.tall, std::vector<double>{}); },
         [=, &o](vorn_check_info *info) {
             return vorn_matrix_scale_rows_validate(o.tall.raw(), nullptr, &vorn_double_multiply_info, info);
         }},
        // Matrix Market: no file and a bad layout; no file and a bad header.
        {"vorn::write_matrix_market", "vorn_matrix.cpp", 277,
         [&] {
             vorn::market_layout l;
             l.format = static_cast<vorn::market_format>(5);
             vorn::write_matrix_market(nullptr, o.tall, l);
         },
         [=, &o](vorn_check_info *info) {
             return vorn_mm_write_validate(nullptr, o.tall.raw(), &vorn_mm_double_values, 5, 0, 0, info);
         }},
        {"vorn::read_matrix_market_entries", "vorn_matrix.cpp", 636,
         [&] {
             vorn_mm_header h{};
             h.n_rows = -1;
             (void)vorn::read_matrix_market_entries(nullptr, h);
         },
         [](vorn_check_info *info) {
             vorn_mm_header h{};
             h.n_rows = -1;
             vorn_matrix *m = nullptr;
             return vorn_mm_read_entries_validate(nullptr, &h, &vorn_mm_double_values, 0, &m, info);
         }},
    };
}

TEST(CheckOrder, DoublyBadCallsReportTheCCallsFirstCheck) {
    operands o;
    for (const doubly_bad &k : cases(o)) {
        SCOPED_TRACE(std::string(k.name) + " at " + std::to_string(k.line));
        vorn_check_info info{nullptr, -1, nullptr, VORN_CHECK_ARGUMENT};
        ASSERT_EQ(k.c(&info), VORN_STATUS_INVALID);
        EXPECT_STREQ(info.module, k.module);
        EXPECT_EQ(info.line, k.line);
        try {
            k.cxx();
            ADD_FAILURE() << "no exception";
        } catch (const vorn::error &e) {
            EXPECT_EQ(std::string(e.what()), std::string(k.name) + ": " + report(info));
        }
    }
}

}  // namespace
