// The exact kernel: every basis is checked here independently of the
// library (A K = 0 in rationals, as many columns as a dense elimination's
// nullity, one identity row per column, coprime integer columns), on random
// matrices of every shape and rank, the empty and the full kernel, stored
// zeros, edge values, rank-deficient matrices built from data/, progress
// and a stop at every one of its calls, and the checks.
#include <gmp.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "child.hpp"
#include "mm_rational.hpp"
#include "vorn_exact.h"

namespace {

struct matrix_ptr {
    vorn_matrix *m;
    explicit matrix_ptr(vorn_matrix *p = nullptr) : m(p) {}
    ~matrix_ptr() { vorn_matrix_free(m); }
    matrix_ptr(const matrix_ptr &) = delete;
    matrix_ptr &operator=(const matrix_ptr &) = delete;
};

mpq_srcptr value(const vorn_element *e) { return static_cast<mpq_srcptr>(VORN_M_VALUE(e)); }

// Stores a copy of v at (i, j) (a zero empties the position).
void put(vorn_matrix *m, int i, int j, mpq_srcptr v) {
    mpq_t c;
    mpq_init(c);
    mpq_set(c, v);
    vorn_matrix_set(m, i, j, c);
    if (mpq_sgn(v) == 0) mpq_clear(c);
}

void put_si(vorn_matrix *m, int i, int j, long num, unsigned long den = 1) {
    mpq_t v;
    mpq_init(v);
    mpq_set_si(v, num, den);
    mpq_canonicalize(v);
    put(m, i, j, v);
    mpq_clear(v);
}

// The rank by dense elimination over Q.
int dense_rank(const vorn_matrix *m) {
    const int rows = m->n_rows, cols = m->n_cols;
    std::vector<__mpq_struct> d(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    for (auto &x : d) mpq_init(&x);
    auto at = [&](int i, int j) { return &d[static_cast<std::size_t>(i) * static_cast<std::size_t>(cols) + j]; };
    for (int i = 0; i < rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) mpq_set(at(i, static_cast<int>(e->col)), value(e));
    int rank = 0;
    mpq_t f, t;
    mpq_init(f);
    mpq_init(t);
    for (int j = 0; j < cols && rank < rows; ++j) {
        int p = rank;
        while (p < rows && mpq_sgn(at(p, j)) == 0) ++p;
        if (p == rows) continue;
        for (int c = 0; c < cols; ++c) mpq_swap(at(p, c), at(rank, c));
        for (int i = rank + 1; i < rows; ++i) {
            if (mpq_sgn(at(i, j)) == 0) continue;
            mpq_div(f, at(i, j), at(rank, j));
            for (int c = j; c < cols; ++c) {
                mpq_mul(t, f, at(rank, c));
                mpq_sub(at(i, c), at(i, c), t);
            }
        }
        ++rank;
    }
    mpq_clear(f);
    mpq_clear(t);
    for (auto &x : d) mpq_clear(&x);
    return rank;
}

// Everything a returned basis must be, for a matrix of the given nullity:
// n_cols x nullity over mpq, integer columns without a common factor, a row
// per column that is positive there and zero in every other column (so the
// columns are independent), and A K = 0 in rationals. Empty when all holds.
std::string basis_fault(const vorn_matrix *a, const vorn_matrix *k, int nullity) {
    if (k->vinfo != &vorn_mpq_value_info) return "not over mpq";
    if (k->n_rows != a->n_cols || k->n_cols != nullity)
        return "shape " + std::to_string(k->n_rows) + " x " + std::to_string(k->n_cols);
    std::vector<int> row_count(static_cast<std::size_t>(k->n_rows), 0);
    for (int i = 0; i < k->n_rows; ++i)
        for (const vorn_element *e = k->rows[i]; e; e = e->row_next) ++row_count[static_cast<std::size_t>(i)];
    std::vector<char> used(static_cast<std::size_t>(k->n_rows), 0);
    mpz_t g;
    mpz_init(g);
    std::string fault;
    for (int t = 0; t < k->n_cols && fault.empty(); ++t) {
        mpz_set_ui(g, 0);
        int identity_row = -1;
        for (const vorn_element *e = k->cols[t]; e; e = e->col_next) {
            if (mpz_cmp_ui(mpq_denref(value(e)), 1) != 0) fault = "a fraction in column " + std::to_string(t);
            if (mpq_sgn(value(e)) == 0) fault = "a stored zero in column " + std::to_string(t);
            mpz_gcd(g, g, mpq_numref(value(e)));
            if (identity_row < 0 && row_count[e->row] == 1 && !used[e->row] && mpq_sgn(value(e)) > 0)
                identity_row = static_cast<int>(e->row);
        }
        if (mpz_cmp_ui(g, 1) != 0) fault = "column " + std::to_string(t) + " not coprime";
        if (identity_row < 0) fault = "column " + std::to_string(t) + " without its own row";
        else used[static_cast<std::size_t>(identity_row)] = 1;
    }
    mpz_clear(g);
    if (!fault.empty()) return fault;
    // A K column by column: a dense accumulator over the rows of A, reached
    // through A's column lists.
    std::vector<__mpq_struct> acc(static_cast<std::size_t>(a->n_rows));
    for (auto &x : acc) mpq_init(&x);
    mpq_t p;
    mpq_init(p);
    for (int t = 0; t < k->n_cols && fault.empty(); ++t) {
        for (const vorn_element *e = k->cols[t]; e; e = e->col_next)
            for (const vorn_element *f = a->cols[e->row]; f; f = f->col_next) {
                mpq_mul(p, value(f), value(e));
                mpq_add(&acc[f->row], &acc[f->row], p);
            }
        for (auto &x : acc) {
            if (mpq_sgn(&x) != 0) fault = "A K is not zero in column " + std::to_string(t);
            mpq_set_ui(&x, 0, 1);
        }
    }
    mpq_clear(p);
    for (auto &x : acc) mpq_clear(&x);
    return fault;
}

// The kernel with the given options, checked against the dense nullity (or
// `nullity` when given, for matrices too large for the dense reference).
void expect_kernel(const vorn_matrix *a, const std::string &what, int nullity = -1,
                   const vorn_exact_options *options = nullptr) {
    if (nullity < 0) nullity = a->n_cols - dense_rank(a);
    vorn_matrix *k = nullptr;
    vorn_exact_info info;
    ASSERT_EQ(vorn_exact_kernel(a, &k, options, &info), VORN_EXACT_OK) << what;
    ASSERT_TRUE(k) << what;
    EXPECT_EQ(basis_fault(a, k, nullity), "") << what;
    EXPECT_EQ(info.rank, a->n_cols - nullity) << what;
    EXPECT_EQ(info.certified, 1) << what;
    EXPECT_EQ(info.error_probability, 0.0) << what;
    EXPECT_GE(info.primes, 1) << what;
    vorn_matrix_free(k);
}

// rows x cols of rank at most r: (rows x r)(r x cols), small sparse
// rational factors.
vorn_matrix *low_rank(std::mt19937_64 &rng, int rows, int cols, int r) {
    std::vector<long> f(static_cast<std::size_t>(rows * r)), g(static_cast<std::size_t>(r * cols));
    std::vector<unsigned long> fd(f.size());
    for (std::size_t e = 0; e < f.size(); ++e) {
        f[e] = rng() % 3 ? static_cast<long>(rng() % 11) - 5 : 0;
        fd[e] = rng() % 4 + 1;
    }
    for (auto &x : g) x = rng() % 2 ? static_cast<long>(rng() % 9) - 4 : 0;
    vorn_matrix *m = vorn_matrix_alloc(rows, cols, &vorn_mpq_value_info);
    mpq_t s, t;
    mpq_init(s);
    mpq_init(t);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            mpq_set_ui(s, 0, 1);
            for (int q = 0; q < r; ++q) {
                mpq_set_si(t, f[static_cast<std::size_t>(i * r + q)] * g[static_cast<std::size_t>(q * cols + j)],
                           fd[static_cast<std::size_t>(i * r + q)]);
                mpq_canonicalize(t);
                mpq_add(s, s, t);
            }
            if (mpq_sgn(s) != 0) put(m, i, j, s);
        }
    mpq_clear(s);
    mpq_clear(t);
    return m;
}

TEST(ExactKernel, EveryShapeAndRankAgainstDenseElimination) {
    std::mt19937_64 rng(41);
    for (int trial = 0; trial < 60; ++trial) {
        const int rows = 1 + static_cast<int>(rng() % 14), cols = 1 + static_cast<int>(rng() % 14);
        const int r = static_cast<int>(rng() % static_cast<uint64_t>(std::min(rows, cols) + 1));
        matrix_ptr a(low_rank(rng, rows, cols, r));
        vorn_exact_options options;
        vorn_exact_options_default(&options);
        options.seed = static_cast<uint64_t>(trial);
        options.certify = trial % 2;  // proven either way
        expect_kernel(a.m, "trial " + std::to_string(trial), -1, &options);
    }
}

// No column, no row, full column rank (no kernel vector), the zero matrix
// (the identity), a zero column among non-zero ones.
TEST(ExactKernel, EmptyAndFullKernels) {
    struct shape {
        int rows, cols;
        bool identity;
    };
    for (const shape s : {shape{0, 0, false}, shape{3, 0, false}, shape{0, 4, false}, shape{5, 5, false},
                          shape{5, 3, true}, shape{6, 4, true}, shape{3, 7, true}}) {
        matrix_ptr a(vorn_matrix_alloc(s.rows, s.cols, &vorn_mpq_value_info));
        if (s.identity)
            for (int i = 0; i < std::min(s.rows, s.cols); ++i) put_si(a.m, i, i, 2 * i + 1, 3);
        expect_kernel(a.m, std::to_string(s.rows) + " x " + std::to_string(s.cols));
    }
    // The zero matrix's kernel is the whole space: the identity, in order.
    matrix_ptr z(vorn_matrix_alloc(4, 6, &vorn_mpq_value_info));
    vorn_matrix *k = nullptr;
    ASSERT_EQ(vorn_exact_kernel(z.m, &k, nullptr, nullptr), VORN_EXACT_OK);
    ASSERT_EQ(k->n_cols, 6);
    for (int j = 0; j < 6; ++j) {
        ASSERT_TRUE(k->cols[j] && !k->cols[j]->col_next);
        EXPECT_EQ(static_cast<int>(k->cols[j]->row), j);
        EXPECT_EQ(mpq_cmp_ui(value(k->cols[j]), 1, 1), 0);
    }
    vorn_matrix_free(k);
    // A zero column between two equal ones: both directions found.
    matrix_ptr a(vorn_matrix_alloc(2, 3, &vorn_mpq_value_info));
    put_si(a.m, 0, 0, 1), put_si(a.m, 1, 0, 2), put_si(a.m, 0, 2, 1), put_si(a.m, 1, 2, 2);
    expect_kernel(a.m, "zero column", 2);
}

// The same basis as vorn's rank-revealing LU over the rationals gives, each
// column scaled to coprime integers: the pivots are chosen by structure,
// not by value, so modulo a large prime they are the same. vorn-solve's
// kernel output stays as it was with the rational LU because of this.
TEST(ExactKernel, SameBasisAsTheRationalLu) {
    std::mt19937_64 rng(53);
    mpz_t scale, g, z;
    mpz_inits(scale, g, z, nullptr);
    for (int trial = 0; trial < 30; ++trial) {
        const int rows = 2 + static_cast<int>(rng() % 10), cols = 2 + static_cast<int>(rng() % 10);
        const int r = static_cast<int>(rng() % static_cast<uint64_t>(std::min(rows, cols)));
        matrix_ptr a(low_rank(rng, rows, cols, r));
        vorn_lu_options o;
        vorn_lu_options_default(&o);
        o.rank_revealing = 1;
        vorn_lu *lu = nullptr;
        ASSERT_EQ(vorn_lu_factor(a.m, &vorn_mpq_gaussian_info, &o, &lu, nullptr), VORN_LU_OK);
        vorn_matrix *want = nullptr, *got = nullptr;
        ASSERT_EQ(vorn_lu_kernel(lu, &vorn_mpq_gaussian_info, &want), VORN_LU_OK);
        vorn_lu_free(lu);
        ASSERT_EQ(vorn_exact_kernel(a.m, &got, nullptr, nullptr), VORN_EXACT_OK);
        ASSERT_EQ(got->n_cols, want->n_cols) << "trial " << trial;
        for (int t = 0; t < got->n_cols; ++t) {
            mpz_set_ui(scale, 1);
            mpz_set_ui(g, 0);
            for (const vorn_element *e = want->cols[t]; e; e = e->col_next)
                mpz_lcm(scale, scale, mpq_denref(value(e)));
            for (const vorn_element *e = want->cols[t]; e; e = e->col_next) {
                mpz_divexact(z, scale, mpq_denref(value(e)));
                mpz_mul(z, z, mpq_numref(value(e)));
                mpz_gcd(g, g, z);
            }
            const vorn_element *e = want->cols[t], *f = got->cols[t];
            for (; e && f; e = e->col_next, f = f->col_next) {
                mpz_divexact(z, scale, mpq_denref(value(e)));
                mpz_mul(z, z, mpq_numref(value(e)));
                mpz_divexact(z, z, g);
                EXPECT_EQ(e->row, f->row) << "trial " << trial;
                EXPECT_EQ(mpz_cmp(z, mpq_numref(value(f))), 0) << "trial " << trial;
            }
            EXPECT_TRUE(!e && !f) << "trial " << trial;
        }
        vorn_matrix_free(want);
        vorn_matrix_free(got);
    }
    mpz_clears(scale, g, z, nullptr);
}

// Stored zeros in the input (elements whose value is zero) are no entries.
TEST(ExactKernel, StoredZerosAreIgnored) {
    matrix_ptr a(vorn_matrix_alloc(3, 4, &vorn_mpq_value_info));
    put_si(a.m, 0, 0, 1), put_si(a.m, 0, 1, 1), put_si(a.m, 1, 2, 3), put_si(a.m, 2, 3, -7, 2);
    for (int j = 0; j < 4; ++j) {  // zeros written straight into new elements of row 1
        if (j == 2) continue;
        vorn_element *e = nullptr;
        ASSERT_EQ(vorn_matrix_find_or_create_element(a.m, 1, j, &e), 0);
        mpq_init(static_cast<mpq_ptr>(VORN_M_VALUE(e)));
    }
    vorn_matrix *k = nullptr;
    ASSERT_EQ(vorn_exact_kernel(a.m, &k, nullptr, nullptr), VORN_EXACT_OK);
    EXPECT_EQ(basis_fault(a.m, k, 1), "");
    vorn_matrix_free(k);
}

// Entries at the edges of the word paths: +-2^63, +-2^64, 2^k +- 1 and
// huge denominators, with a dependent column of each kind.
TEST(ExactKernel, EdgeValues) {
    std::vector<std::string> texts = {"9223372036854775808",  "-9223372036854775808", "18446744073709551616",
                                      "-18446744073709551616", "9223372036854775807", "9223372036854775809",
                                      "18446744073709551615",  "18446744073709551617", "4611686018427387903",
                                      "1/340282366920938463463374607431768211457",
                                      "-170141183460469231731687303715884105727/3"};
    for (int k = 100; k <= 400; k += 150) {
        mpz_t z;
        mpz_init(z);
        mpz_ui_pow_ui(z, 2, static_cast<unsigned long>(k));
        mpz_add_ui(z, z, 1);
        for (int side = 0; side < 2; ++side) {
            char *s = mpz_get_str(nullptr, 10, z);
            texts.push_back(side ? std::string(s) : std::string("1/") + s);
            free(s);
            mpz_sub_ui(z, z, 2);
        }
        mpz_clear(z);
    }
    std::mt19937_64 rng(43);
    mpq_t v, w;
    mpq_init(v);
    mpq_init(w);
    for (int trial = 0; trial < 24; ++trial) {
        const int n = 3 + trial % 5;
        // n x (n + 2): an edge value per row, column n a sum of two columns
        // times edge values, column n + 1 a repeat of column 0.
        matrix_ptr a(vorn_matrix_alloc(n, n + 2, &vorn_mpq_value_info));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                if (i != j && rng() % 2) continue;
                if (i == j || rng() % 3 == 0)
                    ASSERT_EQ(mpq_set_str(v, texts[rng() % texts.size()].c_str(), 10), 0);
                else
                    mpq_set_si(v, static_cast<long>(rng() % 7) - 3, 1);
                mpq_canonicalize(v);
                put(a.m, i, j, v);
            }
        ASSERT_EQ(mpq_set_str(v, texts[rng() % texts.size()].c_str(), 10), 0);
        mpq_canonicalize(v);
        const int c1 = static_cast<int>(rng() % static_cast<uint64_t>(n)), c2 = (c1 + 1) % n;
        for (int i = 0; i < n; ++i) {
            mpq_t x, y;  // byte copies of the matrix's values: never cleared
            vorn_matrix_get(a.m, i, c1, x);
            vorn_matrix_get(a.m, i, c2, y);
            mpq_mul(w, x, v);
            mpq_add(w, w, y);
            if (mpq_sgn(w)) put(a.m, i, n, w);
            vorn_matrix_get(a.m, i, 0, x);
            if (mpq_sgn(x)) put(a.m, i, n + 1, x);
        }
        expect_kernel(a.m, "trial " + std::to_string(trial));
    }
    mpq_clear(v);
    mpq_clear(w);
}

vorn_matrix *read_data(const std::string &name) {
    vorn_test::mm_rational mm;
    std::string error;
    if (!vorn_test::mm_read_rational(std::string(VORN_TEST_DATA_DIR) + "/" + name + ".mtx", mm, error))
        return nullptr;
    vorn_matrix *m = vorn_matrix_alloc(mm.n_rows, mm.n_cols, &vorn_mpq_value_info);
    for (std::size_t e = 0; e < mm.values.size(); ++e) put(m, mm.rows[e], mm.cols[e], &mm.values[e]);
    return m;
}

// Real matrices of full rank (no kernel), and the same with three columns
// appended: a repeat of column 1, a combination of three columns with
// fractions, and a copy of the last column: kernel dimension 3.
TEST(ExactKernel, RankDeficientMatricesFromData) {
    for (const char *name : {"west0067", "fs_183_1", "plat362", "hor_131"}) {
        matrix_ptr a(read_data(name));
        ASSERT_TRUE(a.m) << name;
        const int n = a.m->n_cols;
        expect_kernel(a.m, name, 0);
        matrix_ptr b(vorn_matrix_alloc(a.m->n_rows, n + 3, &vorn_mpq_value_info));
        mpq_t s, t;
        mpq_inits(s, t, nullptr);
        const int picks[3] = {0, n / 2, n - 1};
        const long nums[3] = {3, -2, 5};
        for (int i = 0; i < a.m->n_rows; ++i) {
            mpq_set_ui(s, 0, 1);
            for (const vorn_element *e = a.m->rows[i]; e; e = e->row_next) {
                put(b.m, i, static_cast<int>(e->col), value(e));
                for (int q = 0; q < 3; ++q)
                    if (static_cast<int>(e->col) == picks[q]) {
                        mpq_set_si(t, nums[q], 7);
                        mpq_canonicalize(t);
                        mpq_mul(t, t, value(e));
                        mpq_add(s, s, t);
                    }
                if (e->col == 1) put(b.m, i, n, value(e));
                if (static_cast<int>(e->col) == n - 1) put(b.m, i, n + 2, value(e));
            }
            if (mpq_sgn(s)) put(b.m, i, n + 1, s);
        }
        mpq_clears(s, t, nullptr);
        expect_kernel(b.m, std::string(name) + " with three columns", 3);
    }
}

// Progress: a factorization first; a stop at each call in turn returns
// STOPPED and leaves the output as it was.
TEST(ExactKernel, StopAtEveryProgressCall) {
    matrix_ptr a(read_data("west0067"));
    ASSERT_TRUE(a.m);
    matrix_ptr b(vorn_matrix_alloc(a.m->n_rows, a.m->n_cols + 2, &vorn_mpq_value_info));
    for (int i = 0; i < a.m->n_rows; ++i)
        for (const vorn_element *e = a.m->rows[i]; e; e = e->row_next) {
            put(b.m, i, static_cast<int>(e->col), value(e));
            if (e->col == 3) put(b.m, i, a.m->n_cols, value(e));
            if (e->col == 5) put(b.m, i, a.m->n_cols + 1, value(e));
        }
    struct log {
        std::vector<int> stages;
        long stop_at = -1;
    } lg;
    vorn_exact_options options;
    vorn_exact_options_default(&options);
    options.progress = [](void *c, const vorn_exact_progress *p) {
        log &l = *static_cast<log *>(c);
        l.stages.push_back(p->stage);
        return static_cast<long>(l.stages.size()) == l.stop_at ? 1 : 0;
    };
    options.progress_context = &lg;
    vorn_matrix *k = nullptr;
    ASSERT_EQ(vorn_exact_kernel(b.m, &k, &options, nullptr), VORN_EXACT_OK);
    EXPECT_EQ(basis_fault(b.m, k, 2), "");
    vorn_matrix_free(k);
    const std::vector<int> seen = lg.stages;
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), VORN_EXACT_STAGE_FACTOR);
    EXPECT_EQ(seen.back(), VORN_EXACT_STAGE_RECONSTRUCT);
    for (std::size_t at = 1; at <= seen.size(); ++at) {
        lg.stages.clear();
        lg.stop_at = static_cast<long>(at);
        vorn_matrix *untouched = reinterpret_cast<vorn_matrix *>(&lg);
        vorn_matrix *out = untouched;
        vorn_exact_info info;
        EXPECT_EQ(vorn_exact_kernel(b.m, &out, &options, &info), VORN_EXACT_STOPPED) << "call " << at;
        EXPECT_EQ(out, untouched) << "call " << at;
        EXPECT_EQ(lg.stages.size(), at);
    }
}

// The seed picks the primes, never the basis: the pivots do not depend on
// which large prime they were found modulo.
TEST(ExactKernel, SeedChoosesThePrimeOnly) {
    std::mt19937_64 rng(47);
    matrix_ptr a(low_rank(rng, 9, 12, 5));
    vorn_exact_options o1, o2;
    vorn_exact_options_default(&o1);
    vorn_exact_options_default(&o2);
    o2.seed = 1234;
    vorn_matrix *k1 = nullptr, *k2 = nullptr;
    vorn_exact_info i1, i2;
    ASSERT_EQ(vorn_exact_kernel(a.m, &k1, &o1, &i1), VORN_EXACT_OK);
    ASSERT_EQ(vorn_exact_kernel(a.m, &k2, &o2, &i2), VORN_EXACT_OK);
    EXPECT_NE(i1.prime, i2.prime);
    ASSERT_EQ(k1->n_cols, k2->n_cols);
    for (int t = 0; t < k1->n_cols; ++t) {
        const vorn_element *e = k1->cols[t], *f = k2->cols[t];
        for (; e && f; e = e->col_next, f = f->col_next) {
            EXPECT_EQ(e->row, f->row);
            EXPECT_TRUE(mpq_equal(value(e), value(f)));
        }
        EXPECT_TRUE(!e && !f);
    }
    vorn_matrix_free(k1);
    vorn_matrix_free(k2);
}

// A matrix made against seed 1: [[1, 1], [1, 1 + P]] with P the product of
// the first two primes that seed draws, of rank 1 modulo both. The kernel
// draws the first of them first; the kernel vector found modulo it fails
// A K = 0, and a later prime gives the empty kernel: never the wrong one.
TEST(ExactKernel, PrimesThatLoseRankAreCaughtByTheCheck) {
    matrix_ptr a(vorn_matrix_alloc(2, 2, &vorn_mpq_value_info));
    put_si(a.m, 0, 0, 1), put_si(a.m, 0, 1, 1), put_si(a.m, 1, 0, 1);
    mpq_t v;
    mpq_init(v);
    ASSERT_EQ(mpq_set_str(v, "14946008581955220123697589536225115700", 10), 0);
    put(a.m, 1, 1, v);
    mpq_clear(v);
    vorn_exact_options options;
    vorn_exact_options_default(&options);
    options.seed = 1;
    vorn_exact_info info;
    vorn_matrix *k = nullptr;
    ASSERT_EQ(vorn_exact_kernel(a.m, &k, &options, &info), VORN_EXACT_OK);
    EXPECT_EQ(k->n_cols, 0);
    EXPECT_GE(info.primes, 2);  // the first is the one made against
    EXPECT_EQ(info.rank, 2);
    EXPECT_EQ(info.certified, 1);
    vorn_matrix_free(k);
}

TEST(ExactKernelDeathTest, ContractChecks) {
    matrix_ptr a(vorn_matrix_alloc(2, 2, &vorn_mpq_value_info));
    vorn_matrix *doubles = vorn_matrix_double_alloc(2, 2);
    vorn_matrix *k = nullptr;
    EXPECT_CONTRACT_FAILURE("exact_kernel.cpp", "a", vorn_exact_kernel(nullptr, &k, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("exact_kernel.cpp", "a->vinfo == &vorn_mpq_value_info",
                            vorn_exact_kernel(doubles, &k, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("exact_kernel.cpp", "kernel", vorn_exact_kernel(a.m, nullptr, nullptr, nullptr));
    vorn_matrix_free(doubles);
}

}  // namespace
