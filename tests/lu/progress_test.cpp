// The LU's progress callback: called in increasing steps of columns, ending
// at the total when the factorization completes, and without effect on the
// factor.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lu_helpers.hpp"
#include "vorn.h"

namespace {

using vorn_test::options_with;
using vorn_test::read_double_matrix;

struct progress_calls {
    std::vector<int> done;
    int total = -1;
    bool total_changed = false;
    static void record(void *context, int done, int total) {
        auto *self = static_cast<progress_calls *>(context);
        if (self->total >= 0 && self->total != total) self->total_changed = true;
        self->total = total;
        self->done.push_back(done);
    }
};

// Every call a multiple of the step or the total, strictly increasing, the
// last one at the total.
void expect_complete(const progress_calls &calls, int total) {
    EXPECT_FALSE(calls.total_changed);
    EXPECT_EQ(calls.total, total);
    ASSERT_EQ(calls.done.size(),
              static_cast<std::size_t>((total + VORN_LU_PROGRESS_STEP - 1) / VORN_LU_PROGRESS_STEP));
    for (std::size_t t = 0; t < calls.done.size(); ++t) {
        const int d = calls.done[t];
        EXPECT_TRUE(d % VORN_LU_PROGRESS_STEP == 0 || d == total) << d;
        if (t) {
            EXPECT_GT(d, calls.done[t - 1]);
        }
    }
    EXPECT_EQ(calls.done.back(), total);
}

std::vector<double> solve(const vorn_matrix *m, const vorn_lu_options &o) {
    vorn_lu *lu = nullptr;
    EXPECT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, &o, &lu, nullptr), VORN_LU_OK);
    std::vector<double> x(static_cast<std::size_t>(m->n_rows));
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 1.0 + static_cast<double>(i % 5);
    if (lu) {
        EXPECT_EQ(vorn_lu_solve_densevector(lu, x.data(), &vorn_double_gaussianaugmentation_info),
                  VORN_LU_OK);
    }
    vorn_lu_free(lu);
    return x;
}

TEST(LuProgress, DefaultsAreNull) {
    vorn_lu_options o;
    std::memset(&o, 0xff, sizeof o);
    vorn_lu_options_default(&o);
    EXPECT_EQ(o.progress, nullptr);
    EXPECT_EQ(o.progress_context, nullptr);
}

// Square factorization (in blocks) and the rank-revealing one: the calls
// are complete and the solution has the bits of a run without a callback.
TEST(LuProgress, MonotoneToTheTotalAndTheFactorUnchanged) {
    for (const char *name : {"olm1000.mtx", "plat362.mtx", "west0067.mtx"}) {
        SCOPED_TRACE(name);
        vorn_matrix *m = read_double_matrix(name);
        ASSERT_NE(m, nullptr);
        for (int rank_revealing : {0, 1}) {
            SCOPED_TRACE(rank_revealing);
            vorn_lu_options plain = options_with(VORN_LU_ORDER_AUTO);
            plain.rank_revealing = rank_revealing;
            vorn_lu_options watched = plain;
            progress_calls calls;
            watched.progress = progress_calls::record;
            watched.progress_context = &calls;
            const std::vector<double> x = solve(m, plain), y = solve(m, watched);
            expect_complete(calls, m->n_cols);
            EXPECT_EQ(std::memcmp(x.data(), y.data(), sizeof(double) * x.size()), 0);
        }
        vorn_matrix_free(m);
    }
}

// A factorization that stops at a column without a pivot never reports the
// total; the rank-revealing one of the same matrix goes on to it.
TEST(LuProgress, StopsShortOnASingularColumn) {
    const int n = 600;
    vorn_matrix *m = vorn_matrix_alloc(n, n, &vorn_double_value_info);
    for (int i = 0; i < n; ++i) {
        if (i == 300) continue;  // column 300 is empty
        const double v = 2.0;
        vorn_matrix_set(m, i, i, &v);
    }
    for (int rank_revealing : {0, 1}) {
        vorn_lu_options o = options_with(VORN_LU_ORDER_NATURAL);
        o.rank_revealing = rank_revealing;
        progress_calls calls;
        o.progress = progress_calls::record;
        o.progress_context = &calls;
        vorn_lu *lu = nullptr;
        const int rc = vorn_lu_factor(m, &vorn_double_gaussian_info, &o, &lu, nullptr);
        if (rank_revealing) {
            EXPECT_EQ(rc, VORN_LU_OK);
            expect_complete(calls, n);
        } else {
            EXPECT_EQ(rc, VORN_LU_SINGULAR);
            for (int d : calls.done) EXPECT_LT(d, n);
        }
        vorn_lu_free(lu);
    }
    vorn_matrix_free(m);
}

}  // namespace
