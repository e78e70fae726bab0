// The solution's entries in lowest terms, each on its own, whatever they
// share with the common denominator: integers, zeros, negative values,
// denominators that are divisors, multiples and coprimes of the others, in
// several columns; and the progress of the passes over a whole solution
// (reconstruction, the exact residual check, lowest terms), each of which a
// stop ends with x untouched.
#include <gmp.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dense_q.hpp"
#include "vorn_exact.h"

namespace {

using namespace vorn_exact_test;

struct matrix_ptr {
    vorn_matrix *m;
    explicit matrix_ptr(vorn_matrix *p) : m(p) {}
    matrix_ptr(const matrix_ptr &) = delete;
    matrix_ptr &operator=(const matrix_ptr &) = delete;
    ~matrix_ptr() { vorn_matrix_free(m); }
};

constexpr int n = 48;

// Diagonally dominant, so regular; a few entries a row.
dense_q regular_matrix(std::mt19937_64 &rng) {
    dense_q a(n, n);
    for (int i = 0; i < n; ++i) {
        long sum = 0;
        for (int k = 0; k < 4; ++k) {
            const int j = static_cast<int>(rng() % n);
            if (j == i) continue;
            const long v = static_cast<long>(rng() % 199) - 99;
            mpq_set_si(a.at(i, j), v, 1);
        }
        for (int j = 0; j < n; ++j) sum += std::labs(mpz_get_si(mpq_numref(a.at(i, j))));
        mpq_set_si(a.at(i, i), sum + 1 + static_cast<long>(rng() % 50), 1);
    }
    return a;
}

// Column c's chosen solution: numerators and denominators that share
// factors with each other's (2^40, 6, 35, 1000003 * 6, ...), zeros and
// integers among them, in lowest terms.
mpq_vec chosen_solution(int c) {
    const char *dens[] = {"1", "2", "3", "6", "35", "1099511627776", "6000018", "1000003", "7", "12"};
    mpq_vec x(n);
    for (int j = 0; j < n; ++j) {
        if ((j + c) % 11 == 0) continue;  // zero
        mpz_set_si(mpq_numref(x[j]), (j % 2 ? -1 : 1) * (static_cast<long>(j) * 7919 + 13 * c + 5));
        mpz_set_str(mpq_denref(x[j]), dens[(j + 3 * c) % 10], 10);
        mpq_canonicalize(x[j]);
    }
    return x;
}

struct system_q {
    matrix_ptr a;
    int cols;
    mpq_vec b, want;  // n x cols, row-major
    system_q(std::mt19937_64 &rng, int k) : a(nullptr), cols(k), b(n * k), want(n * k) {
        const dense_q d = regular_matrix(rng);
        a.m = d.to_vorn();
        for (int c = 0; c < k; ++c) {
            mpq_vec x = chosen_solution(c), bc(n);
            product(d, x, bc);
            for (int i = 0; i < n; ++i) {
                mpq_set(b[static_cast<std::size_t>(i * k + c)], bc[i]);
                mpq_set(want[static_cast<std::size_t>(i * k + c)], x[i]);
            }
        }
    }
};

// Numerator and denominator each as chosen (mpq_equal alone would take a
// fraction not in lowest terms for another).
TEST(ExactLowestTerms, EveryEntryOnItsOwn) {
    std::mt19937_64 rng(4242);
    for (int k : {1, 3}) {
        system_q s(rng, k);
        mpq_vec x(n * k);
        ASSERT_EQ(vorn_exact_solve(s.a.m, s.b[0], k, x[0], nullptr, nullptr), VORN_EXACT_OK);
        for (std::size_t e = 0; e < x.v.size(); ++e) {
            EXPECT_EQ(mpz_cmp(mpq_numref(x[e]), mpq_numref(s.want[e])), 0) << "entry " << e << " of " << k;
            EXPECT_EQ(mpz_cmp(mpq_denref(x[e]), mpq_denref(s.want[e])), 0) << "entry " << e << " of " << k;
        }
    }
}

// b = 0: every entry 0/1.
TEST(ExactLowestTerms, ZeroRightHandSide) {
    std::mt19937_64 rng(7);
    system_q s(rng, 1);
    mpq_vec zero(n), x(n);
    for (int j = 0; j < n; ++j) mpq_set_si(x[j], 3, 7);
    ASSERT_EQ(vorn_exact_solve(s.a.m, zero[0], 1, x[0], nullptr, nullptr), VORN_EXACT_OK);
    for (int j = 0; j < n; ++j) {
        EXPECT_EQ(mpz_sgn(mpq_numref(x[j])), 0);
        EXPECT_EQ(mpz_cmp_ui(mpq_denref(x[j]), 1), 0);
    }
}

struct progress_log {
    std::vector<vorn_exact_progress> seen;
    int stop_stage = -1;
    long stop_total = -1;  // with stop_stage: stop at its first report of this total (any when -1)
};

int record(void *context, const vorn_exact_progress *p) {
    progress_log &l = *static_cast<progress_log *>(context);
    l.seen.push_back(*p);
    return p->stage == l.stop_stage && (l.stop_total < 0 || p->total == l.stop_total) ? 1 : 0;
}

// Reconstruction, the check and lowest terms report done of total, the
// other stages 0 of 0; a stop in each pass leaves x as it was.
TEST(ExactLowestTerms, ProgressOfEveryPassAndAStopInEach) {
    std::mt19937_64 rng(99);
    system_q s(rng, 2);
    progress_log lg;
    vorn_exact_options o;
    vorn_exact_options_default(&o);
    o.progress = record;
    o.progress_context = &lg;
    mpq_vec x(2 * n);
    ASSERT_EQ(vorn_exact_solve(s.a.m, s.b[0], 2, x[0], &o, nullptr), VORN_EXACT_OK);
    bool reconstruct = false, check = false, lowest = false;
    for (const auto &p : lg.seen) {
        if (p.stage == VORN_EXACT_STAGE_RECONSTRUCT || p.stage == VORN_EXACT_STAGE_CHECK) {
            EXPECT_GE(p.done, 0);
            EXPECT_LT(p.done, p.total);
            EXPECT_GT(p.steps, 0);
            if (p.stage == VORN_EXACT_STAGE_CHECK) {
                check = true;
                EXPECT_EQ(p.total, n);
            } else if (p.total == n) {
                reconstruct = true;
            } else {
                lowest = true;
                EXPECT_EQ(p.total, 2 * n);  // every entry of both columns
            }
        } else {
            EXPECT_EQ(p.done, 0);
            EXPECT_EQ(p.total, 0);
        }
    }
    EXPECT_TRUE(reconstruct && check && lowest);
    const struct {
        int stage;
        long total;
    } stops[] = {{VORN_EXACT_STAGE_RECONSTRUCT, n}, {VORN_EXACT_STAGE_CHECK, n}, {VORN_EXACT_STAGE_RECONSTRUCT, 2 * n}};
    for (const auto &stop : stops) {
        progress_log st;
        st.stop_stage = stop.stage;
        st.stop_total = stop.total;
        o.progress_context = &st;
        mpq_vec y(2 * n);
        for (auto &v : y.v) mpq_set_si(&v, 5, 3);
        EXPECT_EQ(vorn_exact_solve(s.a.m, s.b[0], 2, y[0], &o, nullptr), VORN_EXACT_STOPPED)
            << "stage " << stop.stage << " total " << stop.total;
        for (auto &v : y.v) EXPECT_EQ(mpq_cmp_si(&v, 5, 3), 0);
    }
}

}  // namespace
