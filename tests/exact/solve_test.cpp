// Exact rational solving and the determinant over Q, against the rational
// LU (vorn's own, over the library's mpq records) and a dense reference;
// random systems with rows that fit machine words and rows that do not,
// real matrices, singular systems, progress and stopping, and the checks.
#include <gmp.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "child.hpp"
#include "mm_rational.hpp"
#include "vorn_exact.h"

namespace {

// ---------------------------------------------------------------------------
// Helpers: owned mpq arrays, systems, independent checks
// ---------------------------------------------------------------------------

struct mpq_vec {
    std::vector<__mpq_struct> v;
    explicit mpq_vec(std::size_t n) : v(n) {
        for (auto &x : v) mpq_init(&x);
    }
    mpq_vec(const mpq_vec &) = delete;
    ~mpq_vec() {
        for (auto &x : v) mpq_clear(&x);
    }
    mpq_ptr operator[](std::size_t i) { return &v[i]; }
    mpq_srcptr operator[](std::size_t i) const { return &v[i]; }
    mpq_ptr data() { return v.data(); }
};

struct mpz_vec {
    std::vector<__mpz_struct> v;
    explicit mpz_vec(std::size_t n) : v(n) {
        for (auto &x : v) mpz_init(&x);
    }
    mpz_vec(const mpz_vec &) = delete;
    ~mpz_vec() {
        for (auto &x : v) mpz_clear(&x);
    }
    mpz_ptr operator[](std::size_t i) { return &v[i]; }
    mpz_ptr data() { return v.data(); }
};

struct matrix_ptr {
    vorn_matrix *m;
    explicit matrix_ptr(vorn_matrix *p) : m(p) {}
    matrix_ptr(const matrix_ptr &) = delete;
    ~matrix_ptr() { vorn_matrix_free(m); }
};

// Stores num/den at (i, j) of a matrix over vorn_mpq_value_info.
void put(vorn_matrix *m, int i, int j, mpq_srcptr v) {
    mpq_t x;
    mpq_init(x);
    mpq_set(x, v);
    vorn_matrix_set(m, i, j, x);  // taken over, or still ours when zero
    if (mpq_sgn(x) == 0) mpq_clear(x);
}

// A value of the kinds a system meets: small integers, fractions with
// small and with large denominators, and (when `huge`) integers of a few
// hundred bits, which push rows out of machine words.
void random_value(std::mt19937_64 &rng, mpq_ptr out, bool huge) {
    const int kind = static_cast<int>(rng() % 4);
    long num = static_cast<long>(rng() % 19) - 9;
    if (num == 0) num = 1;
    if (kind == 0) {
        mpq_set_si(out, num, 1);
    } else if (kind == 1) {
        mpq_set_si(out, num, static_cast<unsigned long>(rng() % 12 + 1));
    } else if (kind == 2) {
        mpq_set_si(out, num, 1);
        mpz_mul_2exp(mpq_denref(out), mpq_denref(out), static_cast<mp_bitcnt_t>(rng() % 70));
        mpz_add_ui(mpq_denref(out), mpq_denref(out), 2 * (rng() % 1000) + 1);
    } else {
        mpq_set_si(out, num, 1);
        if (huge) mpz_mul_2exp(mpq_numref(out), mpq_numref(out), static_cast<mp_bitcnt_t>(rng() % 300 + 64));
        mpz_add_ui(mpq_numref(out), mpq_numref(out), rng() % 1000);
    }
    mpq_canonicalize(out);
}

// A random n x n system with about `per_row` entries a row and a diagonal
// (non-singular with high probability; the rational LU decides).
vorn_matrix *random_matrix(std::mt19937_64 &rng, int n, int per_row, bool huge) {
    vorn_matrix *m = vorn_matrix_alloc(n, n, &vorn_mpq_value_info);
    mpq_t v;
    mpq_init(v);
    for (int i = 0; i < n; ++i) {
        random_value(rng, v, huge);
        put(m, i, i, v);
        for (int t = 1; t < per_row; ++t) {
            random_value(rng, v, huge && rng() % 3 == 0);
            put(m, i, static_cast<int>(rng() % static_cast<uint64_t>(n)), v);
        }
    }
    mpq_clear(v);
    return m;
}

// x = A^-1 b by vorn's LU over the library's own mpq records: the
// reference. False when that LU finds A singular.
bool rational_lu_solve(const vorn_matrix *a, const mpq_vec &b, int cols, mpq_vec &x) {
    vorn_lu *lu = nullptr;
    if (vorn_lu_factor(a, &vorn_mpq_gaussian_info, nullptr, &lu, nullptr) != VORN_LU_OK) return false;
    for (std::size_t e = 0; e < x.v.size(); ++e) mpq_set(x[e], b[e]);
    const int rc =
        vorn_lu_solve_densematrix(lu, x.data(), cols, static_cast<std::size_t>(cols) * sizeof(mpq_t),
                                  &vorn_mpq_gaussianaugmentation_info);
    vorn_lu_free(lu);
    return rc == VORN_LU_OK;
}

// A x == b exactly, through the row lists (independent of the solver).
bool residual_zero(const vorn_matrix *a, const mpq_vec &x, const mpq_vec &b, int cols) {
    mpq_t sum, t;
    mpq_init(sum);
    mpq_init(t);
    bool ok = true;
    for (int i = 0; i < a->n_rows && ok; ++i)
        for (int c = 0; c < cols && ok; ++c) {
            mpq_set_ui(sum, 0, 1);
            for (const vorn_element *e = a->rows[i]; e; e = e->row_next) {
                mpq_mul(t, static_cast<mpq_srcptr>(VORN_M_VALUE(e)),
                        x[e->col * static_cast<std::size_t>(cols) + c]);
                mpq_add(sum, sum, t);
            }
            ok = mpq_equal(sum, b[static_cast<std::size_t>(i) * cols + c]) != 0;
        }
    mpq_clear(sum);
    mpq_clear(t);
    return ok;
}

// b = A * ones, row by row.
void row_sums(const vorn_matrix *a, mpq_vec &b) {
    for (int i = 0; i < a->n_rows; ++i) {
        mpq_set_ui(b[static_cast<std::size_t>(i)], 0, 1);
        for (const vorn_element *e = a->rows[i]; e; e = e->row_next)
            mpq_add(b[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(i)],
                    static_cast<mpq_srcptr>(VORN_M_VALUE(e)));
    }
}

// The determinant by dense elimination over Q.
void dense_determinant(const vorn_matrix *a, mpq_ptr det) {
    const int n = a->n_rows;
    mpq_vec d(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i)
        for (const vorn_element *e = a->rows[i]; e; e = e->row_next)
            mpq_set(d[static_cast<std::size_t>(i) * n + e->col], static_cast<mpq_srcptr>(VORN_M_VALUE(e)));
    mpq_set_ui(det, 1, 1);
    mpq_t f, t;
    mpq_init(f);
    mpq_init(t);
    for (int k = 0; k < n; ++k) {
        int p = k;
        while (p < n && mpq_sgn(d[static_cast<std::size_t>(p) * n + k]) == 0) ++p;
        if (p == n) {
            mpq_set_ui(det, 0, 1);
            break;
        }
        if (p != k) {
            for (int j = 0; j < n; ++j)
                mpq_swap(d[static_cast<std::size_t>(p) * n + j], d[static_cast<std::size_t>(k) * n + j]);
            mpq_neg(det, det);
        }
        mpq_mul(det, det, d[static_cast<std::size_t>(k) * n + k]);
        for (int i = k + 1; i < n; ++i) {
            mpq_div(f, d[static_cast<std::size_t>(i) * n + k], d[static_cast<std::size_t>(k) * n + k]);
            for (int j = k; j < n; ++j) {
                mpq_mul(t, f, d[static_cast<std::size_t>(k) * n + j]);
                mpq_sub(d[static_cast<std::size_t>(i) * n + j], d[static_cast<std::size_t>(i) * n + j], t);
            }
        }
    }
    mpq_clear(f);
    mpq_clear(t);
}

vorn_matrix *read_matrix(const std::string &name) {
    vorn_test::mm_rational m;
    std::string error;
    if (!vorn_test::mm_read_rational(std::string(VORN_TEST_DATA_DIR) + "/" + name + ".mtx", m, error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    vorn_matrix *a = vorn_matrix_alloc(m.n_rows, m.n_cols, &vorn_mpq_value_info);
    for (std::size_t k = 0; k < m.rows.size(); ++k) put(a, m.rows[k], m.cols[k], &m.values[k]);
    return a;
}

// ---------------------------------------------------------------------------
// The descriptor and its records
// ---------------------------------------------------------------------------

TEST(ExactMpqRecords, CopyMultiplyAndRationalLuOwnTheirValues) {
    // The Hilbert matrix of order 6 and b = H ones: the rational LU over the
    // library's records gives ones; copies and products are independent
    // values (the sanitizers and valgrind see any leak or double clear).
    const int n = 6;
    matrix_ptr h(vorn_matrix_alloc(n, n, &vorn_mpq_value_info));
    mpq_t v;
    mpq_init(v);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            mpq_set_ui(v, 1, static_cast<unsigned long>(i + j + 1));
            put(h.m, i, j, v);
        }
    mpq_clear(v);
    matrix_ptr copy(vorn_matrix_alloc(n, n, &vorn_mpq_value_info));
    vorn_matrix_copy(copy.m, h.m);
    matrix_ptr square(vorn_matrix_alloc(n, n, &vorn_mpq_value_info));
    vorn_multiply_matrices(h.m, copy.m, square.m, &vorn_mpq_multiply_info);
    // (H H)(0, 0) = sum_k 1 / (k + 1)^2.
    mpq_t want, t;
    __mpq_struct got;  // a byte copy of the matrix's value: read, never cleared
    mpq_init(want);
    mpq_init(t);
    for (int k = 0; k < n; ++k) {
        mpq_set_ui(t, 1, static_cast<unsigned long>((k + 1) * (k + 1)));
        mpq_add(want, want, t);
    }
    vorn_matrix_get(square.m, 0, 0, &got);
    EXPECT_TRUE(mpq_equal(want, &got));
    mpq_clear(want);
    mpq_clear(t);
    mpq_vec b(n), x(n);
    row_sums(h.m, b);
    ASSERT_TRUE(rational_lu_solve(h.m, b, 1, x));
    for (int i = 0; i < n; ++i) EXPECT_EQ(mpq_cmp_ui(x[static_cast<std::size_t>(i)], 1, 1), 0);
}

// ---------------------------------------------------------------------------
// Solving
// ---------------------------------------------------------------------------

// Random systems against the rational LU: sizes from 1 up, word rows and
// rows of several hundred bits, one and three right-hand sides, b with
// entries large and small.
TEST(ExactSolve, RandomSystemsMatchTheRationalLu) {
    std::mt19937_64 rng(7);
    int compared = 0;
    for (int trial = 0; trial < 60; ++trial) {
        const int n = 1 + trial % 23, cols = trial % 3 == 0 ? 3 : 1;
        const bool huge = trial % 4 == 3;
        matrix_ptr a(random_matrix(rng, n, 1 + trial % 5, huge));
        mpq_vec b(static_cast<std::size_t>(n) * cols), want(static_cast<std::size_t>(n) * cols),
            x(static_cast<std::size_t>(n) * cols);
        for (auto &v : b.v) random_value(rng, &v, trial % 2 == 1);
        if (!rational_lu_solve(a.m, b, cols, want)) continue;
        vorn_exact_info info;
        ASSERT_EQ(vorn_exact_solve(a.m, b[0], cols, x[0], nullptr, &info), VORN_EXACT_OK)
            << "trial " << trial;
        for (std::size_t e = 0; e < x.v.size(); ++e)
            ASSERT_TRUE(mpq_equal(x[e], want[e])) << "trial " << trial;
        EXPECT_EQ(info.rank, n);
        EXPECT_EQ(info.certified, 1);
        EXPECT_GE(info.steps, 1);
        EXPECT_LE(info.steps, info.bound_steps);
        ++compared;
    }
    EXPECT_GE(compared, 50);
}

// Tiny systems, where the Hadamard bound stops the lifting after a digit or
// two: with every digit lifted, a numerator is taken only within its bound
// (a first digit is always small against p, and no proof). The first is
// [2 1 0; 1 3 1; 0 1 4] x = e_1, x = (11/18, -2/9, 1/18).
TEST(ExactSolve, TinySystemsAtTheHardStop) {
    {
        matrix_ptr a(vorn_matrix_alloc(3, 3, &vorn_mpq_value_info));
        const int entries[][3] = {{0, 0, 2}, {0, 1, 1}, {1, 0, 1}, {1, 1, 3},
                                  {1, 2, 1}, {2, 1, 1}, {2, 2, 4}};
        mpq_t v;
        mpq_init(v);
        for (const auto &e : entries) {
            mpq_set_si(v, e[2], 1);
            put(a.m, e[0], e[1], v);
        }
        mpq_clear(v);
        mpq_vec b(3), x(3);
        mpq_set_ui(b[0], 1, 1);
        ASSERT_EQ(vorn_exact_solve(a.m, b[0], 1, x[0], nullptr, nullptr), VORN_EXACT_OK);
        const long want[3][2] = {{11, 18}, {-2, 9}, {1, 18}};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(mpq_cmp_si(x[static_cast<std::size_t>(i)], want[i][0],
                                 static_cast<unsigned long>(want[i][1])),
                      0);
    }
    std::mt19937_64 rng(3);
    int solved = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const int n = 1 + trial % 4;
        matrix_ptr a(vorn_matrix_alloc(n, n, &vorn_mpq_value_info));
        mpq_t v;
        mpq_init(v);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                mpq_set_si(v, static_cast<long>(rng() % 9) - 4, 1);
                put(a.m, i, j, v);
            }
        mpq_clear(v);
        mpq_vec x0(n), b(n), x(n), want(n);
        for (auto &e : x0.v) {
            mpq_set_si(&e, static_cast<long>(rng() % 25) - 12, static_cast<unsigned long>(rng() % 20 + 1));
            mpq_canonicalize(&e);
        }
        // b = A x0
        mpq_t t;
        mpq_init(t);
        for (int i = 0; i < n; ++i)
            for (const vorn_element *e = a.m->rows[i]; e; e = e->row_next) {
                mpq_mul(t, static_cast<mpq_srcptr>(VORN_M_VALUE(e)), x0[e->col]);
                mpq_add(b[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(i)], t);
            }
        mpq_clear(t);
        if (!rational_lu_solve(a.m, b, 1, want)) continue;
        vorn_exact_info info;
        ASSERT_EQ(vorn_exact_solve(a.m, b[0], 1, x[0], nullptr, &info), VORN_EXACT_OK) << "trial " << trial;
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(mpq_equal(x[static_cast<std::size_t>(i)], x0[static_cast<std::size_t>(i)]))
                << "trial " << trial;
        ++solved;
    }
    EXPECT_GT(solved, 200);
}

// The common-denominator form: den is the least common denominator of each
// column, and num / den is the solution.
TEST(ExactSolve, CommonDenominatorIsTheLeastOne) {
    std::mt19937_64 rng(11);
    const int n = 12, cols = 2;
    matrix_ptr a(random_matrix(rng, n, 3, false));
    mpq_vec b(n * cols), x(n * cols);
    for (auto &v : b.v) random_value(rng, &v, false);
    ASSERT_EQ(vorn_exact_solve(a.m, b[0], cols, x[0], nullptr, nullptr), VORN_EXACT_OK);
    mpz_vec num(n * cols), den(cols);
    ASSERT_EQ(vorn_exact_solve_common(a.m, b[0], cols, num[0], den[0], nullptr, nullptr), VORN_EXACT_OK);
    mpz_t lcm;
    mpz_init(lcm);
    mpq_t q;
    mpq_init(q);
    for (int c = 0; c < cols; ++c) {
        mpz_set_ui(lcm, 1);
        for (int j = 0; j < n; ++j) {
            mpz_lcm(lcm, lcm, mpq_denref(x[static_cast<std::size_t>(j) * cols + c]));
            mpq_set_num(q, num[static_cast<std::size_t>(j) * cols + c]);
            mpq_set_den(q, den[static_cast<std::size_t>(c)]);
            mpq_canonicalize(q);
            EXPECT_TRUE(mpq_equal(q, x[static_cast<std::size_t>(j) * cols + c]));
        }
        EXPECT_EQ(mpz_cmp(lcm, den[static_cast<std::size_t>(c)]), 0);
    }
    mpq_clear(q);
    mpz_clear(lcm);
}

// x may be b: the right-hand side is read before anything is written.
TEST(ExactSolve, SolutionMayOverwriteTheRightHandSide) {
    std::mt19937_64 rng(13);
    matrix_ptr a(random_matrix(rng, 9, 3, false));
    mpq_vec b(9), x(9);
    for (auto &v : b.v) random_value(rng, &v, false);
    ASSERT_EQ(vorn_exact_solve(a.m, b[0], 1, x[0], nullptr, nullptr), VORN_EXACT_OK);
    ASSERT_EQ(vorn_exact_solve(a.m, b[0], 1, b[0], nullptr, nullptr), VORN_EXACT_OK);
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(mpq_equal(x[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(i)]));
}

// The project's real matrices, values the exact rationals of their
// decimals: b = A * ones gives ones, and (on the two smaller ones) a random
// integer b a solution with large denominators that satisfies A x = b.
TEST(ExactSolve, RealMatrices) {
    for (const char *name : {"west0067", "fs_183_1", "plat362", "hor_131", "olm1000"}) {
        matrix_ptr a(read_matrix(name));
        ASSERT_TRUE(a.m);
        const std::size_t n = static_cast<std::size_t>(a.m->n_rows);
        mpq_vec b(n), x(n);
        row_sums(a.m, b);
        ASSERT_EQ(vorn_exact_solve(a.m, b[0], 1, x[0], nullptr, nullptr), VORN_EXACT_OK) << name;
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(mpq_cmp_ui(x[i], 1, 1), 0) << name;
        if (n > 200) continue;  // the exact check in rationals is slow; the benchmark covers the large
        std::mt19937_64 rng(17);
        for (std::size_t i = 0; i < n; ++i) mpq_set_si(b[i], static_cast<long>(rng() % 2001) - 1000, 1);
        vorn_exact_info info;
        ASSERT_EQ(vorn_exact_solve(a.m, b[0], 1, x[0], nullptr, &info), VORN_EXACT_OK) << name;
        EXPECT_TRUE(residual_zero(a.m, x, b, 1)) << name;
        EXPECT_GT(info.max_bits, 100u) << name;
    }
}

// Singular systems (a repeated column, an empty row, the zero matrix) are
// reported and leave x as it was.
TEST(ExactSolve, SingularSystemsAreReported) {
    std::mt19937_64 rng(19);
    for (int kind = 0; kind < 3; ++kind) {
        const int n = 8;
        matrix_ptr a(kind == 2 ? vorn_matrix_alloc(n, n, &vorn_mpq_value_info)
                               : random_matrix(rng, n, 3, false));
        mpq_t zero, w;
        mpq_init(zero);
        mpq_init(w);
        for (int i = 0; i < n; ++i) {
            if (kind == 0) {     // column 5 = 2/3 column 2
                __mpq_struct v;  // a byte copy of the matrix's value
                vorn_matrix_get(a.m, i, 2, &v);
                mpq_set_ui(w, 2, 3);
                mpq_mul(w, w, &v);
                put(a.m, i, 5, w);
            } else if (kind == 1 && i == 4) {  // row 4 emptied
                for (int j = 0; j < n; ++j) vorn_matrix_set(a.m, i, j, zero);
            }
        }
        mpq_clear(zero);
        mpq_clear(w);
        mpq_vec b(n), x(n);
        for (auto &e : b.v) random_value(rng, &e, false);
        for (auto &e : x.v) mpq_set_si(&e, 42, 1);
        vorn_exact_info info;
        EXPECT_EQ(vorn_exact_solve(a.m, b[0], 1, x[0], nullptr, &info), VORN_EXACT_SINGULAR) << kind;
        EXPECT_EQ(info.certified, 0);
        EXPECT_LT(info.error_probability, 1e-40);
        for (auto &e : x.v) EXPECT_EQ(mpq_cmp_si(&e, 42, 1), 0);
    }
}

// Progress reports lifting steps with growing digits, and a non-zero
// answer stops the call without touching x.
TEST(ExactSolve, ProgressAndStop) {
    matrix_ptr a(read_matrix("fs_183_1"));
    ASSERT_TRUE(a.m);
    const std::size_t n = static_cast<std::size_t>(a.m->n_rows);
    mpq_vec b(n), x(n);
    for (std::size_t i = 0; i < n; ++i) mpq_set_si(b[i], static_cast<long>(i % 7) - 3, 1);
    struct log {
        std::vector<vorn_exact_progress> seen;
        long stop_at = -1;
    } lg;
    vorn_exact_options options;
    vorn_exact_options_default(&options);
    options.progress = [](void *c, const vorn_exact_progress *p) {
        log &l = *static_cast<log *>(c);
        l.seen.push_back(*p);
        return l.stop_at >= 0 && p->stage == VORN_EXACT_STAGE_LIFT && p->steps >= l.stop_at ? 1 : 0;
    };
    options.progress_context = &lg;
    ASSERT_EQ(vorn_exact_solve(a.m, b[0], 1, x[0], &options, nullptr), VORN_EXACT_OK);
    ASSERT_GE(lg.seen.size(), 3u);
    EXPECT_EQ(lg.seen.front().stage, VORN_EXACT_STAGE_FACTOR);
    long last = 0;
    for (const auto &p : lg.seen) {
        if (p.stage != VORN_EXACT_STAGE_LIFT) continue;
        EXPECT_EQ(p.steps, last + 1);
        EXPECT_GT(p.bits, 61.0 * static_cast<double>(p.steps));
        EXPECT_GE(p.bound_bits, p.bits);
        last = p.steps;
    }
    lg.seen.clear();
    lg.stop_at = 3;
    for (std::size_t i = 0; i < n; ++i) mpq_set_si(x[i], 5, 1);
    EXPECT_EQ(vorn_exact_solve(a.m, b[0], 1, x[0], &options, nullptr), VORN_EXACT_STOPPED);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(mpq_cmp_si(x[i], 5, 1), 0);
}

// The seed decides the primes, and so the work, and nothing else.
TEST(ExactSolve, SeedChoosesThePrime) {
    std::mt19937_64 rng(23);
    matrix_ptr a(random_matrix(rng, 10, 3, false));
    mpq_vec b(10), x1(10), x2(10);
    for (auto &v : b.v) random_value(rng, &v, false);
    vorn_exact_options o1, o2;
    vorn_exact_options_default(&o1);
    vorn_exact_options_default(&o2);
    o2.seed = 99;
    vorn_exact_info i1, i2, i3;
    ASSERT_EQ(vorn_exact_solve(a.m, b[0], 1, x1[0], &o1, &i1), VORN_EXACT_OK);
    ASSERT_EQ(vorn_exact_solve(a.m, b[0], 1, x2[0], &o2, &i2), VORN_EXACT_OK);
    ASSERT_EQ(vorn_exact_solve(a.m, b[0], 1, x2[0], &o1, &i3), VORN_EXACT_OK);
    EXPECT_NE(i1.prime, i2.prime);
    EXPECT_EQ(i1.prime, i3.prime);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(mpq_equal(x1[static_cast<std::size_t>(i)], x2[static_cast<std::size_t>(i)]));
}

// ---------------------------------------------------------------------------
// Determinant
// ---------------------------------------------------------------------------

TEST(ExactDeterminant, MatchesDenseEliminationAndCertifies) {
    std::mt19937_64 rng(29);
    mpq_t want, got;
    mpq_init(want);
    mpq_init(got);
    for (int trial = 0; trial < 30; ++trial) {
        const int n = 1 + trial % 14;
        matrix_ptr a(random_matrix(rng, n, 1 + trial % 4, trial % 5 == 4));
        if (trial % 7 == 6 && n > 2) {  // singular: row 1 becomes row 0
            mpq_t v;
            mpq_init(v);
            for (int j = 0; j < n; ++j) vorn_matrix_set(a.m, 1, j, v);  // v is zero: empties
            for (const vorn_element *e = a.m->rows[0]; e; e = e->row_next)
                put(a.m, 1, static_cast<int>(e->col), static_cast<mpq_srcptr>(VORN_M_VALUE(e)));
            mpq_clear(v);
        }
        dense_determinant(a.m, want);
        vorn_exact_options options;
        vorn_exact_options_default(&options);
        options.certify = trial % 2;
        vorn_exact_info info;
        ASSERT_EQ(vorn_exact_determinant(a.m, got, &options, &info), VORN_EXACT_OK);
        EXPECT_TRUE(mpq_equal(want, got)) << "trial " << trial;
        if (options.certify && mpq_sgn(want) != 0) {
            EXPECT_EQ(info.certified, 1) << "trial " << trial;
        }
    }
    mpq_clear(want);
    mpq_clear(got);
}

// ---------------------------------------------------------------------------
// Rank
// ---------------------------------------------------------------------------

TEST(ExactRank, NonSingularSquareMatricesHaveFullProvenRank) {
    for (const char *name : {"west0067", "fs_183_1"}) {
        matrix_ptr a(read_matrix(name));
        ASSERT_TRUE(a.m);
        int rank = -1;
        vorn_exact_info info;
        ASSERT_EQ(vorn_exact_rank(a.m, &rank, nullptr, &info), VORN_EXACT_OK);
        EXPECT_EQ(rank, a.m->n_rows) << name;
        EXPECT_EQ(info.certified, 1) << name;
    }
}

// ---------------------------------------------------------------------------
// Contract checks
// ---------------------------------------------------------------------------

TEST(ExactDeathTest, ContractChecks) {
    matrix_ptr a(vorn_matrix_alloc(2, 2, &vorn_mpq_value_info));
    matrix_ptr wide(vorn_matrix_alloc(2, 3, &vorn_mpq_value_info));
    vorn_matrix *doubles = vorn_matrix_double_alloc(2, 2);
    mpq_vec b(2), x(2);
    mpz_vec num(2), den(1);
    EXPECT_CONTRACT_FAILURE("exact_solve.cpp", "a",
                            vorn_exact_solve(nullptr, b[0], 1, x[0], nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("exact_solve.cpp", "a->vinfo == &vorn_mpq_value_info",
                            vorn_exact_solve(doubles, b[0], 1, x[0], nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("exact_solve.cpp", "cols >= 0",
                            vorn_exact_solve(a.m, b[0], -1, x[0], nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("exact_solve.cpp", "cols == 0 || (b && x)",
                            vorn_exact_solve(a.m, nullptr, 1, x[0], nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("exact_solve.cpp", "cols == 0 || (b && num && den)",
                            vorn_exact_solve_common(a.m, b[0], 1, num[0], nullptr, nullptr, nullptr));
    mpq_t det;
    mpq_init(det);
    EXPECT_CONTRACT_FAILURE("exact_det.cpp", "a", vorn_exact_determinant(nullptr, det, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("exact_det.cpp", "a->vinfo == &vorn_mpq_value_info",
                            vorn_exact_determinant(doubles, det, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("exact_det.cpp", "a->n_rows == a->n_cols",
                            vorn_exact_determinant(wide.m, det, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("exact_det.cpp", "det", vorn_exact_determinant(a.m, nullptr, nullptr, nullptr));
    mpq_clear(det);
    int rank = 0;
    EXPECT_CONTRACT_FAILURE("exact_rank.cpp", "a", vorn_exact_rank(nullptr, &rank, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("exact_rank.cpp", "a->vinfo == &vorn_mpq_value_info",
                            vorn_exact_rank(doubles, &rank, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("exact_rank.cpp", "rank", vorn_exact_rank(a.m, nullptr, nullptr, nullptr));
    vorn_matrix_free(doubles);
}

// The line of a report is written at the check, so it is the one
// tests/check_reports.txt lists, whatever moves around it.
TEST(ExactDeathTest, ReportsTheListedModuleAndLine) {
    matrix_ptr wide(vorn_matrix_alloc(2, 3, &vorn_mpq_value_info));
    mpq_t det;
    mpq_init(det);
    const struct {
        std::function<void()> call;
        const char *report;
    } cases[] = {
        {[] { vorn_exact_solve(nullptr, nullptr, 0, nullptr, nullptr, nullptr); },
         "exact_solve.cpp:193: failed assertion `a'\n"},
        {[&] { vorn_exact_determinant(wide.m, det, nullptr, nullptr); },
         "exact_det.cpp:240: failed assertion `a->n_rows == a->n_cols'\n"},
        {[] { vorn_exact_rank(nullptr, nullptr, nullptr, nullptr); }, "exact_rank.cpp:393: failed assertion `a'\n"},
        {[] { vorn_exact_options_init(nullptr, 0); }, "exact_mpq.cpp:57: failed assertion `options'\n"},
    };
    for (const auto &c : cases) {
        const vorn_test::child_result r = vorn_test::run_in_child(c.call);
        EXPECT_EQ(r.signal, SIGABRT);
        EXPECT_EQ(r.err, c.report);
    }
    mpq_clear(det);
}

}  // namespace
