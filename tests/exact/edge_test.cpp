// Inputs made to defeat libvorn_exact: values at the edges of machine
// words (column contents of 2^63 and 2^64, -2^63 in a word row), zeros
// stored in elements, matrices whose minors are products of the very primes
// the library's own generator draws for a seed, a stop at every progress
// report, and the fields of vorn_exact_info. Every answer is compared with
// dense elimination over Q or with the known truth.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dense_q.hpp"
#include "exact_core.hpp"  // the library's own prime generator
#include "vorn_exact.h"

namespace {

using namespace vorn_exact_test;

// From a row-major table of decimal rationals ("-1", "1/9223372036854775808").
dense_q from_text(int rows, int cols, const std::vector<const char *> &text) {
    dense_q d(rows, cols);
    for (std::size_t k = 0; k < text.size(); ++k) {
        EXPECT_EQ(mpq_set_str(d.a[k], text[k], 10), 0) << text[k];
        mpq_canonicalize(d.a[k]);
    }
    return d;
}

struct matrix_ptr {
    vorn_matrix *m;
    explicit matrix_ptr(vorn_matrix *p) : m(p) {}
    matrix_ptr(const matrix_ptr &) = delete;
    ~matrix_ptr() { vorn_matrix_free(m); }
};

// Leaves freed heap blocks of many sizes full of non-zero bytes, so that
// storage read before it is written holds garbage, as in a long-running
// program.
void dirty_heap() {
    std::vector<void *> blocks;
    for (std::size_t size = 8; size <= 8192; size += size / 4 + 8)
        for (int k = 0; k < 16; ++k) {
            void *p = std::malloc(size);
            if (!p) continue;
            std::memset(p, 0xa5, size);
            blocks.push_back(p);
        }
    for (void *p : blocks) std::free(p);
}

vorn_exact_options options_with(int certify, uint64_t seed = 1) {
    vorn_exact_options o;
    vorn_exact_options_default(&o);
    o.certify = certify;
    o.seed = seed;
    return o;
}

// The first `count` primes that a call with this seed factors modulo: the
// library's own generator, as each call starts it.
std::vector<uint64_t> primes_of_seed(uint64_t seed, int count) {
    vorn::exact::random_source rng{seed};
    std::vector<uint64_t> p;
    for (int k = 0; k < count; ++k) p.push_back(vorn::exact::random_prime(rng, p.data(), k));
    return p;
}

// The product of the first `count` primes of a seed, and 0 and 1, for
// the diagonals of conjugated().
struct prime_product {
    mpz_t p, one, zero;
    prime_product(uint64_t seed, int count) {
        mpz_init_set_ui(p, 1);
        mpz_init_set_ui(one, 1);
        mpz_init_set_ui(zero, 0);
        for (uint64_t q : primes_of_seed(seed, count)) mpz_mul_ui(p, p, static_cast<unsigned long>(q));
    }
    prime_product(const prime_product &) = delete;
    ~prime_product() {
        mpz_clear(p);
        mpz_clear(one);
        mpz_clear(zero);
    }
};

// Every call's answer against the truth, with and without certify, with
// and without stored zeros; info's fields as documented.
void check_all_calls(const dense_q &d, const std::string &what, uint64_t seed = 1) {
    mpq_t want_det, det;
    mpq_init(want_det);
    mpq_init(det);
    const int want_rank = dense_rank_det(d, want_det);
    std::mt19937_64 rng(seed ^ 0x51u);
    mpq_vec x0(static_cast<std::size_t>(d.cols)), b(static_cast<std::size_t>(d.rows)),
        x(static_cast<std::size_t>(d.cols)), ax(static_cast<std::size_t>(d.rows));
    for (auto &v : x0.v) {
        mpq_set_si(&v, static_cast<long>(rng() % 41) - 20, static_cast<unsigned long>(rng() % 9 + 1));
        mpq_canonicalize(&v);
    }
    product(d, x0, b);
    for (bool stored : {false, true}) {
        matrix_ptr a(d.to_vorn(stored));
        for (int certify : {0, 1}) {
            const std::string where =
                what + (stored ? " stored zeros" : "") + (certify ? " certify" : "") + " seed " +
                std::to_string(seed);
            vorn_exact_options o = options_with(certify, seed);
            vorn_exact_info info;
            int rank = -1;
            dirty_heap();
            ASSERT_EQ(vorn_exact_rank(a.m, &rank, &o, &info), VORN_EXACT_OK) << where;
            EXPECT_EQ(rank, want_rank) << where;
            EXPECT_EQ(info.rank, rank) << where;
            EXPECT_LE(info.steps, info.bound_steps) << where;
            if (certify) {
                EXPECT_EQ(info.certified, 1) << where;
                EXPECT_EQ(info.error_probability, 0.0) << where;
            }
            if (d.rows == d.cols) {
                dirty_heap();
                ASSERT_EQ(vorn_exact_determinant(a.m, det, &o, &info), VORN_EXACT_OK) << where;
                EXPECT_TRUE(mpq_equal(det, want_det))
                    << where << ": det " << mpq_get_str(nullptr, 10, det) << ", not "
                    << mpq_get_str(nullptr, 10, want_det);
                if (mpq_sgn(det) == 0) {
                    EXPECT_LT(info.rank, d.rows) << where;
                }
                EXPECT_LE(info.steps, info.bound_steps) << where;
                if (certify || mpq_sgn(det) == 0) {
                    EXPECT_EQ(info.certified, 1) << where;
                    EXPECT_EQ(info.error_probability, 0.0) << where;
                } else {
                    EXPECT_EQ(info.certified, 0) << where << ": not proven without certify";
                    EXPECT_GT(info.error_probability, 0.0) << where;
                }
            }
            // Solving: the unique solution, or (rank below n_cols) reported
            // and, asked for, one with the free variables zero.
            for (int singular : {VORN_EXACT_SINGULAR_REPORT, VORN_EXACT_SINGULAR_SOLVE}) {
                o.singular = singular;
                dirty_heap();
                const int rc = vorn_exact_solve(a.m, b[0], 1, x[0], &o, &info);
                EXPECT_LE(info.steps, info.bound_steps) << where;
                if (want_rank == d.cols) {
                    ASSERT_EQ(rc, VORN_EXACT_OK) << where;
                    for (std::size_t j = 0; j < x.v.size(); ++j) EXPECT_TRUE(mpq_equal(x[j], x0[j])) << where;
                } else if (singular == VORN_EXACT_SINGULAR_REPORT) {
                    EXPECT_EQ(rc, VORN_EXACT_SINGULAR) << where;
                } else {
                    ASSERT_EQ(rc, VORN_EXACT_OK) << where;
                    product(d, x, ax);
                    for (std::size_t i = 0; i < ax.v.size(); ++i) EXPECT_TRUE(mpq_equal(ax[i], b[i])) << where;
                }
            }
        }
    }
    mpq_clear(want_det);
    mpq_clear(det);
}

// ---------------------------------------------------------------------------
// Column contents and word rows at the edges of 64 bits
// ---------------------------------------------------------------------------

// A column whose content is 2^63 (or 2^64, 2^64 - 1) with -2^63 in a row of
// machine words: -2^63 / 2^63 is -1, and the sign of the determinant hangs
// on it. Rows of fractions get there through their scaling.
TEST(ExactEdge, ColumnContentAtTheEdgesOfMachineWords) {
    struct case_t {
        int n;
        std::vector<const char *> entries;
        const char *det;  // the truth, by hand
    };
    const case_t cases[] = {
        {2, {"-1", "1/9223372036854775808", "0", "1"}, "-1"},
        {2, {"-9223372036854775808", "1", "0", "1"}, "-9223372036854775808"},
        {2, {"-9223372036854775808", "1", "27670116110564327424", "1"}, "-36893488147419103232"},
        {2, {"9223372036854775808", "1", "-9223372036854775808", "1"}, "18446744073709551616"},
        {2, {"18446744073709551616", "1", "-18446744073709551616", "3"}, "73786976294838206464"},
        {2, {"18446744073709551615", "1", "-18446744073709551615", "2"}, "55340232221128654845"},
        {2, {"-9223372036854775808", "1/3", "9223372036854775807", "1/3"}, "-6148914691236517205"},
        {2, {"1180591620717411303424", "1", "0", "1"}, "1180591620717411303424"},
        {3,
         {"-9223372036854775808", "0", "1", "0", "-1/9223372036854775808", "2", "4611686018427387904", "1",
          "1"},
         nullptr},
    };
    for (const case_t &c : cases) {
        dense_q d = from_text(c.n, c.n, c.entries);
        mpq_t want, ref;
        mpq_init(want);
        mpq_init(ref);
        dense_rank_det(d, ref);
        if (c.det) {
            ASSERT_EQ(mpq_set_str(want, c.det, 10), 0);
            ASSERT_TRUE(mpq_equal(want, ref)) << c.entries[0];
        }
        mpq_clear(want);
        mpq_clear(ref);
        check_all_calls(d, std::string("case ") + c.entries[0] + " " + c.entries[1]);
    }
}

// ---------------------------------------------------------------------------
// Stored zeros
// ---------------------------------------------------------------------------

// Zeros stored in elements, in rows whose other entries exceed 64 bits,
// with garbage in the freed heap: a consistent 5 x 4 system of full column
// rank, a 3 x 7 matrix of rank 2, [2^70 1; 0 1] with its zero stored, and
// a row of stored zeros alone.
TEST(ExactEdge, StoredZerosAreAbsent) {
    check_all_calls(from_text(5, 4,
                              {"1180591620717411303424", "0", "3", "0",               //
                               "0", "1", "0", "73786976294838206469",                 //
                               "7", "0", "0", "1",                                    //
                               "0", "36893488147419103232", "1", "0",                 //
                               "1", "1", "1", "1"}),
                    "5 x 4");
    check_all_calls(from_text(3, 7,
                              {"1180591620717411303424", "0", "3", "0", "1", "0", "18446744073709551617",  //
                               "0", "1", "0", "36893488147419103232", "0", "5", "1",                      //
                               "1180591620717411303424", "1", "3", "36893488147419103232", "1", "5",
                               "18446744073709551618"}),
                    "3 x 7 rank 2");
    check_all_calls(from_text(2, 2, {"1180591620717411303424", "1", "0", "1"}), "[2^70 1; 0 1]");
    check_all_calls(from_text(3, 3,
                              {"1180591620717411303424", "0", "1",  //
                               "0", "0", "0",                       //
                               "5", "36893488147419103232", "0"}),
                    "a row of zeros");
    check_all_calls(from_text(3, 3,
                              {"1180591620717411303424", "0", "1/3",  //
                               "0", "-73786976294838206464", "0",     //
                               "0", "0", "18446744073709551616"}),
                    "diagonal with stored zeros");
}

// ---------------------------------------------------------------------------
// Primes the seed would draw
// ---------------------------------------------------------------------------

// L D U with L and U unit triangular of small integers: rank and
// determinant those of D.
dense_q conjugated(const std::vector<mpz_srcptr> &diag, uint64_t seed) {
    const int n = static_cast<int>(diag.size());
    std::mt19937_64 rng(seed);
    dense_q l(n, n), u(n, n), lu(n, n), out(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            if (i == j) {
                mpq_set_ui(l.at(i, j), 1, 1);
                mpq_set_ui(u.at(i, j), 1, 1);
            } else if (i > j) {
                mpq_set_si(l.at(i, j), static_cast<long>(rng() % 5) - 2, 1);
            } else {
                mpq_set_si(u.at(i, j), static_cast<long>(rng() % 5) - 2, 1);
            }
        }
    mpq_t t;
    mpq_init(t);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            mpq_set_z(t, diag[static_cast<std::size_t>(j)]);
            mpq_mul(lu.at(i, j), l.at(i, j), t);
        }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) {
                mpq_mul(t, lu.at(i, k), u.at(k, j));
                mpq_add(out.at(i, j), out.at(i, j), t);
            }
    mpq_clear(t);
    return out;
}

// P the product of the first two, or three, primes that the seed draws:
// [1 1; 1 1+P] has rank 2 and det P but rank 1 modulo each of them, and 8 x
// 8 matrices made the same way lose rank modulo them, one or two ranks at
// once. Every call must still answer right: a rank that a kernel check
// disproved is never returned, nor a zero determinant of a matrix whose
// rank was found full.
TEST(ExactEdge, MatricesMadeFromThePrimesTheSeedDraws) {
    for (uint64_t seed : {uint64_t{1}, uint64_t{0x243f6a8885a308d3}}) {
        for (int count : {2, 3}) {
            const prime_product pp(seed, count);
            mpz_srcptr p = pp.p, one = pp.one, zero = pp.zero;
            mpz_t p2;
            mpz_init(p2);
            mpz_mul(p2, p, p);
            const std::string tag = std::to_string(count) + " primes";
            {
                dense_q d(2, 2);
                mpq_set_ui(d.at(0, 0), 1, 1);
                mpq_set_ui(d.at(0, 1), 1, 1);
                mpq_set_ui(d.at(1, 0), 1, 1);
                mpq_set_z(d.at(1, 1), p);
                mpq_add(d.at(1, 1), d.at(1, 1), d.at(0, 0));
                check_all_calls(d, "[1 1; 1 1+P] " + tag, seed);
            }
            std::vector<mpz_srcptr> diag(8, one);
            diag[7] = p;
            check_all_calls(conjugated(diag, 5), "8 x 8 det P " + tag, seed);
            diag[6] = p;
            check_all_calls(conjugated(diag, 6), "8 x 8 det P^2 " + tag, seed);
            diag[5] = p2;
            check_all_calls(conjugated(diag, 7), "8 x 8 det P^4 " + tag, seed);
            diag[7] = zero;
            check_all_calls(conjugated(diag, 8), "8 x 8 rank 7 " + tag, seed);
            mpz_clear(p2);
        }
    }
}

// Rows of entries past machine words, mixed with word rows: the residual
// of such a row is updated limb by limb in words, where the products'
// signs, the carries between limbs and a sum that changes sign are what
// can go wrong. Entries at 2^63, 2^64 +- 1, 2^128 - 1, -(2^127 + 1), and
// products of the primes the seed draws (and one more), in dense rows up
// to 40 long and in sparse ones, each row with a small entry so that no
// content divides it away.
TEST(ExactEdge, RowsOfManyLimbsAgainstDenseElimination) {
    const prime_product pp(1, 3);
    mpz_t pool[12];
    const char *text[] = {"9223372036854775808", "-9223372036854775808", "9223372036854775807",
                          "18446744073709551615", "18446744073709551617", "-18446744073709551616",
                          "340282366920938463463374607431768211455", "-170141183460469231731687303715884105729"};
    for (int k = 0; k < 8; ++k) mpz_init_set_str(pool[k], text[k], 10);
    mpz_init_set(pool[8], pp.p);
    mpz_init(pool[9]);
    mpz_neg(pool[9], pp.p);
    mpz_init(pool[10]);
    mpz_mul(pool[10], pp.p, pp.p);
    mpz_add_ui(pool[10], pool[10], 1);
    mpz_init(pool[11]);
    mpz_mul_ui(pool[11], pp.p, 3);
    mpz_neg(pool[11], pool[11]);
    std::mt19937_64 rng(99);
    struct shape_t {
        int n, percent_filled, percent_big_rows;
    };
    for (const shape_t sh : {shape_t{3, 100, 100}, shape_t{12, 50, 60}, shape_t{40, 100, 100}, shape_t{40, 10, 50}}) {
        dense_q d(sh.n, sh.n);
        for (int i = 0; i < sh.n; ++i) {
            const bool big = static_cast<int>(rng() % 100) < sh.percent_big_rows;
            for (int j = 0; j < sh.n; ++j) {
                if (i != j && static_cast<int>(rng() % 100) >= sh.percent_filled) continue;
                if (big && j != (i + 1) % sh.n) {
                    mpz_srcptr v = pool[rng() % 12];
                    mpq_set_z(d.at(i, j), v);
                    if (rng() % 3 == 0) {  // sums of limbs that carry
                        mpq_t t;
                        mpq_init(t);
                        mpq_set_z(t, pool[rng() % 12]);
                        mpq_mul(d.at(i, j), d.at(i, j), t);
                        mpq_clear(t);
                    }
                } else {
                    mpq_set_si(d.at(i, j), static_cast<long>(rng() % 7) - 3, 1);
                }
            }
            if (mpq_sgn(d.at(i, i)) == 0) mpq_set_si(d.at(i, i), 1, 1);
        }
        check_all_calls(d, "many limbs, n " + std::to_string(sh.n) + " filled " +
                               std::to_string(sh.percent_filled));
    }
    for (mpz_t &z : pool) mpz_clear(z);
}

// ---------------------------------------------------------------------------
// A stop at every progress report
// ---------------------------------------------------------------------------

// The progress callback stops at its k-th call, for k = 1, 2, ... until the
// call completes: every result is STOPPED with the outputs untouched, or
// the right answer; a stop never becomes one (a zero determinant, a rank,
// singular).
TEST(ExactEdge, AStopIsNeverAnAnswer) {
    const prime_product pp(1, 3);
    std::vector<dense_q> problems;
    std::vector<mpz_srcptr> diag(6, pp.one);
    diag[5] = pp.p;
    problems.push_back(conjugated(diag, 9));  // rank 6, det P: singular modulo three primes
    diag[4] = pp.zero;
    problems.push_back(conjugated(diag, 10));  // rank 5
    diag[4] = pp.one;
    diag[5] = pp.one;
    problems.push_back(conjugated(diag, 11));  // det 1
    struct stopper {
        long calls = 0, stop_at = 0;
    };
    for (std::size_t t = 0; t < problems.size(); ++t) {
        const dense_q &d = problems[t];
        mpq_t want_det, det;
        mpq_init(want_det);
        mpq_init(det);
        const int want_rank = dense_rank_det(d, want_det);
        matrix_ptr a(d.to_vorn(false));
        mpq_vec x0(static_cast<std::size_t>(d.cols)), b(static_cast<std::size_t>(d.rows)),
            x(static_cast<std::size_t>(d.cols));
        for (std::size_t j = 0; j < x0.v.size(); ++j) mpq_set_si(x0[j], static_cast<long>(j) - 2, 3);
        for (auto &v : x0.v) mpq_canonicalize(&v);
        product(d, x0, b);
        for (int kind = 0; kind < 6; ++kind) {
            const int certify = kind % 2;
            int rc = VORN_EXACT_STOPPED;
            long k = 1;
            for (; rc == VORN_EXACT_STOPPED && k < 100000; ++k) {
                stopper s;
                s.stop_at = k;
                vorn_exact_options o = options_with(certify);
                o.progress = [](void *c, const vorn_exact_progress *) {
                    stopper &st = *static_cast<stopper *>(c);
                    return ++st.calls == st.stop_at ? 1 : 0;
                };
                o.progress_context = &s;
                vorn_exact_info info;
                const std::string where =
                    "problem " + std::to_string(t) + " kind " + std::to_string(kind) + " stop at " + std::to_string(k);
                if (kind < 2) {
                    mpq_set_si(det, 77, 1);
                    rc = vorn_exact_determinant(a.m, det, &o, &info);
                    if (rc == VORN_EXACT_STOPPED)
                        EXPECT_EQ(mpq_cmp_si(det, 77, 1), 0) << where;
                    else
                        EXPECT_TRUE(rc == VORN_EXACT_OK && mpq_equal(det, want_det)) << where << " rc " << rc;
                } else if (kind < 4) {
                    int rank = -7;
                    rc = vorn_exact_rank(a.m, &rank, &o, &info);
                    if (rc == VORN_EXACT_STOPPED)
                        EXPECT_EQ(rank, -7) << where;
                    else
                        EXPECT_TRUE(rc == VORN_EXACT_OK && rank == want_rank) << where << " rc " << rc;
                } else {
                    o.singular = certify ? VORN_EXACT_SINGULAR_SOLVE : VORN_EXACT_SINGULAR_REPORT;
                    for (auto &v : x.v) mpq_set_si(&v, 5, 1);
                    rc = vorn_exact_solve(a.m, b[0], 1, x[0], &o, &info);
                    if (rc == VORN_EXACT_STOPPED) {
                        for (auto &v : x.v) EXPECT_EQ(mpq_cmp_si(&v, 5, 1), 0) << where;
                    } else if (want_rank == d.cols) {
                        EXPECT_EQ(rc, VORN_EXACT_OK) << where;
                        for (std::size_t j = 0; j < x.v.size(); ++j) EXPECT_TRUE(mpq_equal(x[j], x0[j])) << where;
                    } else {
                        EXPECT_EQ(rc, certify ? VORN_EXACT_OK : VORN_EXACT_SINGULAR) << where;
                    }
                }
                if (rc == VORN_EXACT_STOPPED) {
                    EXPECT_EQ(s.calls, k) << where;
                }
            }
            EXPECT_NE(rc, VORN_EXACT_STOPPED) << "problem " << t << " kind " << kind << " never completed";
            EXPECT_GT(k, 2) << "problem " << t << " kind " << kind << ": stopped at least once";
        }
        mpq_clear(want_det);
        mpq_clear(det);
    }
}

// ---------------------------------------------------------------------------
// The fields of vorn_exact_info
// ---------------------------------------------------------------------------

// certified is 1 only for a proven answer: a non-zero determinant without
// certify is not one, even where the primes reached the Hadamard bound (a
// small matrix: the first prime alone does); steps never exceed
// bound_steps, also when a call lifts more than once (the certified rank
// of a matrix whose rank the first primes understate lifts kernel vectors
// that fail before the ones that hold).
TEST(ExactEdge, InfoFieldsMeanWhatTheySay) {
    dense_q small = from_text(2, 2, {"3", "1", "1", "2"});
    matrix_ptr a(small.to_vorn(false));
    mpq_t det;
    mpq_init(det);
    vorn_exact_info info;
    vorn_exact_options o = options_with(0);
    ASSERT_EQ(vorn_exact_determinant(a.m, det, &o, &info), VORN_EXACT_OK);
    EXPECT_EQ(mpq_cmp_si(det, 5, 1), 0);
    EXPECT_EQ(info.certified, 0);
    EXPECT_GT(info.error_probability, 0.0);
    EXPECT_LT(info.error_probability, 1e-30);
    o.certify = 1;
    ASSERT_EQ(vorn_exact_determinant(a.m, det, &o, &info), VORN_EXACT_OK);
    EXPECT_EQ(info.certified, 1);
    EXPECT_EQ(info.error_probability, 0.0);
    mpq_clear(det);

    const prime_product pp(1, 3);
    std::vector<mpz_srcptr> diag(10, pp.one);
    diag[9] = pp.zero;
    diag[8] = pp.p;
    diag[7] = pp.p;
    matrix_ptr b(conjugated(diag, 12).to_vorn());
    for (int certify : {0, 1}) {
        int rank = 0;
        o = options_with(certify);
        ASSERT_EQ(vorn_exact_rank(b.m, &rank, &o, &info), VORN_EXACT_OK);
        EXPECT_EQ(rank, 9);
        EXPECT_GE(info.primes, 2);  // a kernel check failed first
        EXPECT_GT(info.steps, 0);
        EXPECT_LE(info.steps, info.bound_steps) << "certify " << certify;
        EXPECT_EQ(info.certified, certify);
    }
}

}  // namespace
