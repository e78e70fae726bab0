// libvorn_exact over an executor: every call (solves of every shape, the
// determinant with its lifting in chains and without, ranks, kernels) gives
// the same outputs and the same vorn_exact_info, field for field, at 1, 2,
// 3 and 8 threads and under executors that reverse, split and spread the
// pieces, as without an executor; the progress callback is called on the
// calling thread only, and a stop at any of its calls is STOPPED with the
// outputs untouched; an executor that breaks its contract is caught. The
// suites' names start with Parallel so that they run under ThreadSanitizer.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child.hpp"
#include "exact_core.hpp"
#include "local_chains.hpp"
#include "mm_rational.hpp"
#include "mpq_table.hpp"
#include "test_executors.hpp"
#include "vorn_exact.h"

using namespace vorn_test;

namespace {

std::string text(mpq_srcptr q) { return gmp_text(q); }
std::string text(mpz_srcptr z) { return gmp_text(z); }

// Every field of the record, for the comparison.
std::string info_text(const vorn_exact_info &i) {
    char buf[320];
    std::snprintf(buf, sizeof buf, "rank %d certified %d error %a prime %llu primes %d steps %ld bound %ld bits %zu lu %zu",
                  i.rank, i.certified, i.error_probability, static_cast<unsigned long long>(i.prime), i.primes,
                  i.steps, i.bound_steps, i.max_bits, i.lu_nnz);
    return buf;
}

struct matrix_ptr {
    vorn_matrix *m;
    explicit matrix_ptr(vorn_matrix *x) : m(x) {}
    ~matrix_ptr() { vorn_matrix_free(m); }
    matrix_ptr(const matrix_ptr &) = delete;
    matrix_ptr &operator=(const matrix_ptr &) = delete;
};

// mpq blocks that clear themselves.
struct mpq_block {
    std::vector<__mpq_struct> v;
    explicit mpq_block(std::size_t n, long fill = 0) : v(n) {
        for (auto &q : v) mpq_init(&q), mpq_set_si(&q, fill, 1);
    }
    ~mpq_block() {
        for (auto &q : v) mpq_clear(&q);
    }
    std::string str() const {
        std::string s;
        for (const auto &q : v) s += text(&q) + " ";
        return s;
    }
};

// b (rows x cols) with small random rationals, seeded.
void random_rhs(mpq_block &b, unsigned seed) {
    std::mt19937 g(seed);
    for (auto &q : b.v) {
        mpq_set_si(&q, static_cast<long>(g() % 2001) - 1000, g() % 7 + 1);
        mpq_canonicalize(&q);
    }
}

// One call: its result, outputs and info as text.
using call_fn = std::function<std::string(const vorn_exact_options &)>;

call_fn det_call(const vorn_matrix *a, bool certify) {
    return [a, certify](const vorn_exact_options &opt) {
        vorn_exact_options o = opt;
        o.certify = certify;
        mpq_t det;
        mpq_init(det);
        mpq_set_si(det, 7, 3);
        vorn_exact_info info;
        const int rc = vorn_exact_determinant(a, det, &o, &info);
        std::string out = std::to_string(rc) + " " + text(det) + " " + info_text(info);
        mpq_clear(det);
        return out;
    };
}

// What the caller's chains were asked: the chains started (-1: none were
// asked for), the primes factored for them and those singular.
struct chains_seen {
    int chains = -1, factored = 0, singular = 0;
};

// The determinant with its further primes' images and its lifting's chains
// run by the caller (in this process, through the chain calls), in batches
// of the library's own width: the same text as det_call's.
call_fn det_with_chains_call(const vorn_matrix *a, bool certify, chains_seen *seen = nullptr) {
    return [a, certify, seen](const vorn_exact_options &opt) {
        vorn_exact_options o = opt;
        o.certify = certify;
        vorn_exact_images *images = nullptr;
        EXPECT_EQ(vorn_exact_images_new(a, &images), VORN_EXACT_OK);
        local_chains chains(images);
        const vorn_exact_chain_fns fns = chains.fns();
        mpq_t det;
        mpq_init(det);
        mpq_set_si(det, 7, 3);
        vorn_exact_info info;
        const int rc =
            vorn_exact_determinant_with_chains(a, det, &o, &info, local_chains::images_of, images, 8, &fns);
        std::string out = std::to_string(rc) + " " + text(det) + " " + info_text(info);
        mpq_clear(det);
        if (seen) *seen = {chains.requests ? chains.chains : -1, chains.factored, chains.singular_seen};
        // Only a run of two chains or more, never certified, hands them out.
        EXPECT_TRUE(chains.requests == 0 || (!certify && chains.chains >= 2 && chains.shares > 0));
        vorn_exact_images_free(images);
        return out;
    };
}

call_fn rank_call(const vorn_matrix *a, bool certify) {
    return [a, certify](const vorn_exact_options &opt) {
        vorn_exact_options o = opt;
        o.certify = certify;
        int rank = -7;
        vorn_exact_info info;
        const int rc = vorn_exact_rank(a, &rank, &o, &info);
        return std::to_string(rc) + " " + std::to_string(rank) + " " + info_text(info);
    };
}

call_fn solve_call(const vorn_matrix *a, const mpq_block &b, int cols, int singular) {
    return [a, &b, cols, singular](const vorn_exact_options &opt) {
        vorn_exact_options o = opt;
        o.singular = singular;
        mpq_block x(static_cast<std::size_t>(a->n_cols) * static_cast<std::size_t>(cols), 5);
        vorn_exact_info info;
        const int rc = vorn_exact_solve(a, b.v.data(), cols, x.v.data(), &o, &info);
        return std::to_string(rc) + " " + x.str() + info_text(info);
    };
}

call_fn kernel_call(const vorn_matrix *a) {
    return [a](const vorn_exact_options &opt) {
        vorn_matrix *k = nullptr;
        vorn_exact_info info;
        const int rc = vorn_exact_kernel(a, &k, &opt, &info);
        std::string out = std::to_string(rc) + " ";
        if (k) {
            for (int i = 0; i < k->n_rows; ++i)
                for (const vorn_element *e = k->rows[i]; e; e = e->row_next)
                    out += std::to_string(i) + "," + std::to_string(e->col) + ":" +
                           text(static_cast<mpq_srcptr>(VORN_M_VALUE(e))) + " ";
            vorn_matrix_free(k);
        }
        return out + info_text(info);
    };
}

// The options of every run: the whole struct, seeded, over `executor`.
vorn_exact_options options_over(const vorn_executor *executor, uint64_t seed = 5) {
    vorn_exact_options o;
    vorn_exact_options_init(&o, sizeof o);
    o.seed = seed;
    o.executor = executor;
    return o;
}

struct named_call {
    std::string name;
    call_fn call;
};

// Each call under every executor against the call without one.
void expect_same_everywhere(const std::vector<named_call> &calls) {
    for (const named_call &c : calls) {
        SCOPED_TRACE(c.name);
        const std::string want = c.call(options_over(nullptr));
        for_each_executor([&](const std::string &name, const vorn_executor *ex) {
            EXPECT_EQ(c.call(options_over(ex)), want) << name;
        });
    }
}

// ---------------------------------------------------------------------------
// The same answers and records everywhere
// ---------------------------------------------------------------------------

// The chains lift rounds of at least 16 digits each, but to confirm a
// candidate (one digit each) and to reach the bound: an attempt's candidate
// that is not the answer, which balanced bounds without a margin leave about
// every other attempt, would show as a further short round.
TEST(ParallelExact, ChainsConfirmOnlyTheAnswer) {
    matrix_ptr chains8(random_big(60, 2, 2200, 1));
    for_each_executor([&](const std::string &name, const vorn_executor *ex) {
        SCOPED_TRACE(name);
        std::vector<long> steps;
        vorn_exact_options o = options_over(ex);
        o.progress = [](void *c, const vorn_exact_progress *p) {
            if (p->stage == VORN_EXACT_STAGE_LIFT) static_cast<std::vector<long> *>(c)->push_back(p->steps);
            return 0;
        };
        o.progress_context = &steps;
        mpq_t det;
        mpq_init(det);
        ASSERT_EQ(vorn_exact_determinant(chains8.m, det, &o, nullptr), VORN_EXACT_OK);
        mpq_clear(det);
        ASSERT_GE(steps.size(), 4u);
        int short_rounds = 0;
        for (std::size_t k = 1; k < steps.size(); ++k) short_rounds += steps[k] - steps[k - 1] < 16 * 8;
        EXPECT_LE(short_rounds, 2);
    });
}

TEST(ParallelExact, DeterminantsAndRanksMatchTheCallWithoutAnExecutor) {
    // Long liftings (eight chains, two) and short ones; the cofactor's
    // batches; singular (the rank's second prime) and not.
    matrix_ptr chains8(random_big(60, 2, 2200, 1)), chains2(random_big(40, 3, 850, 2)),
        short_one(random_big(12, 3, 90, 3));
    matrix_ptr singular(mpq_matrix(4, 4, {"1", "2", "3", "4", "2", "4", "6", "8", "0", "1", "1", "0", "1", "3", "4", "4"}));
    matrix_ptr wide(mpq_matrix(3, 5, {"1", "0", "2", "36893488147419103233", "1",  //
                                      "2", "0", "4", "73786976294838206466", "2",  //
                                      "0", "1", "1", "0", "-3/5"}));
    expect_same_everywhere({
        {"det, eight chains", det_call(chains8.m, false)},
        {"det, two chains", det_call(chains2.m, false)},
        {"det, two chains, certified", det_call(chains2.m, true)},
        {"det, one chain", det_call(short_one.m, false)},
        {"det, singular", det_call(singular.m, false)},
        {"rank, singular", rank_call(singular.m, false)},
        {"rank, singular, certified", rank_call(singular.m, true)},
        {"rank, wide", rank_call(wide.m, false)},
        {"rank, full", rank_call(chains2.m, false)},
        {"kernel, wide", kernel_call(wide.m)},
    });
}

TEST(ParallelExact, SolvesMatchTheCallWithoutAnExecutor) {
    matrix_ptr square(random_big(150, 3, 40, 4)), tall(random_big(20, 2, 70, 5));
    matrix_ptr singular(mpq_matrix(4, 4, {"1", "2", "3", "4", "2", "4", "6", "8", "0", "1", "1", "0", "1", "3", "4", "4"}));
    mpq_block b1(150), b3(450), bs(4), bad(4);
    random_rhs(b1, 6);
    random_rhs(b3, 7);
    // b = A (1, -1, 2, 0) for the singular system, and one off it.
    const long y[4] = {1, -1, 2, 0};
    const long rows[4][4] = {{1, 2, 3, 4}, {2, 4, 6, 8}, {0, 1, 1, 0}, {1, 3, 4, 4}};
    for (int i = 0; i < 4; ++i) {
        long s = 0;
        for (int j = 0; j < 4; ++j) s += rows[i][j] * y[j];
        mpq_set_si(&bs.v[static_cast<std::size_t>(i)], s, 1);
        mpq_set_si(&bad.v[static_cast<std::size_t>(i)], s + (i == 1), 1);
    }
    mpq_block bt(20), big3(120);
    random_rhs(bt, 8);
    random_rhs(big3, 11);
    matrix_ptr big_rows(random_big(40, 3, 850, 2));
    expect_same_everywhere({
        {"square, one column", solve_call(square.m, b1, 1, VORN_EXACT_SINGULAR_REPORT)},
        {"square, three columns", solve_call(square.m, b3, 3, VORN_EXACT_SINGULAR_REPORT)},
        {"singular, reported", solve_call(singular.m, bs, 1, VORN_EXACT_SINGULAR_REPORT)},
        {"singular, solved", solve_call(singular.m, bs, 1, VORN_EXACT_SINGULAR_SOLVE)},
        {"inconsistent", solve_call(singular.m, bad, 1, VORN_EXACT_SINGULAR_SOLVE)},
        {"square, random", solve_call(tall.m, bt, 1, VORN_EXACT_SINGULAR_REPORT)},
        {"rows above machine words, three columns", solve_call(big_rows.m, big3, 3, VORN_EXACT_SINGULAR_REPORT)},
    });
}

// The lifting's chains run by the caller give the same determinant and
// the same record, field for field (the primes drawn, the digits lifted,
// the bounds, the chance of error), as the call that runs them itself:
// eight chains, two, one (which the call keeps), certified (one chain,
// kept), singular (no lifting), at two seeds; over every executor too
// (at one), whose threads then run the rest of the call.
TEST(ParallelExact, ChainsRunByTheCallerMatchTheCallThatRunsThem) {
    matrix_ptr chains8(random_big(60, 2, 2200, 1)), chains2(random_big(40, 3, 850, 2)),
        short_one(random_big(12, 3, 90, 3));
    matrix_ptr singular(mpq_matrix(4, 4, {"1", "2", "3", "4", "2", "4", "6", "8", "0", "1", "1", "0", "1", "3", "4", "4"}));
    struct chain_case {
        const char *name;
        const vorn_matrix *a;
        bool certify;
        int chains;  // handed out; -1: none
    };
    for (const chain_case &c : {chain_case{"eight chains", chains8.m, false, 8},
                                chain_case{"two chains", chains2.m, false, 2},
                                chain_case{"two chains, certified", chains2.m, true, -1},
                                chain_case{"one chain", short_one.m, false, -1},
                                chain_case{"singular", singular.m, false, -1}}) {
        SCOPED_TRACE(c.name);
        for (uint64_t seed : {5, 17}) {
            const std::string want = det_call(c.a, c.certify)(options_over(nullptr, seed));
            chains_seen seen;
            EXPECT_EQ(det_with_chains_call(c.a, c.certify, &seen)(options_over(nullptr, seed)), want);
            EXPECT_EQ(seen.chains, c.chains);
            EXPECT_EQ(seen.singular, 0);
            if (seed != 5) continue;
            for_each_executor([&](const std::string &name, const vorn_executor *ex) {
                EXPECT_EQ(det_with_chains_call(c.a, c.certify)(options_over(ex, seed)), want) << name;
            });
        }
    }
}

// Denominators that a random combination of the unknowns can miss (a
// factor 2 or 3 of a few unknowns alone), over seeds: the reconstruction
// widens its denominator, in pieces, as one after the other would.
TEST(ParallelExact, WideningTheDenominatorMatchesTheCallWithoutAnExecutor) {
    const int n = 200;
    matrix_ptr a(random_big(n, 2, 30, 9));
    // b = A x for x of integers but for x_17 = 1/2, x_120 = 2/3, x_199 = 5/4.
    mpq_block x(n), b(n);
    for (int j = 0; j < n; ++j) mpq_set_si(&x.v[static_cast<std::size_t>(j)], j % 7 - 3, 1);
    mpq_set_si(&x.v[17], 1, 2);
    mpq_set_si(&x.v[120], 2, 3);
    mpq_set_si(&x.v[199], 5, 4);
    mpq_t t;
    mpq_init(t);
    for (int i = 0; i < n; ++i)
        for (const vorn_element *e = a.m->rows[i]; e; e = e->row_next) {
            mpq_mul(t, static_cast<mpq_srcptr>(VORN_M_VALUE(e)), &x.v[static_cast<std::size_t>(e->col)]);
            mpq_add(&b.v[static_cast<std::size_t>(i)], &b.v[static_cast<std::size_t>(i)], t);
        }
    mpq_clear(t);
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        const call_fn call = solve_call(a.m, b, 1, VORN_EXACT_SINGULAR_REPORT);
        const std::string want = call(options_over(nullptr, seed));
        EXPECT_EQ(want.substr(0, 2), "0 ");
        for_each_executor([&](const std::string &name, const vorn_executor *ex) {
            EXPECT_EQ(call(options_over(ex, seed)), want) << name;
        });
    }
}

// The incidence matrix of a random connected graph on `vertices` (a path
// through them all, then random edges): an edge's row has -1 and 1 at its
// ends, so the rank over Q is vertices - 1, a 0/±1 boundary matrix of rank
// below both its sizes. Transposed, wide.
vorn_matrix *incidence(int vertices, int edges, unsigned seed, bool transposed) {
    std::mt19937 pick(seed);
    vorn_matrix *m = transposed ? vorn_matrix_alloc(vertices, edges, &vorn_mpq_value_info)
                                : vorn_matrix_alloc(edges, vertices, &vorn_mpq_value_info);
    for (int e = 0; e < edges; ++e) {
        const int a = e < vertices - 1 ? e : static_cast<int>(pick() % static_cast<unsigned>(vertices));
        int b = e < vertices - 1 ? e + 1 : static_cast<int>(pick() % static_cast<unsigned>(vertices - 1));
        if (e >= vertices - 1 && b >= a) ++b;
        for (auto [end, sign] : {std::pair{a, -1}, std::pair{b, 1}}) {
            mpq_t v;  // the matrix takes it over
            mpq_init(v);
            mpq_set_si(v, sign, 1);
            vorn_matrix_set(m, transposed ? end : e, transposed ? e : end, v);
        }
    }
    return m;
}

// Ranks whose factor reaches the elimination's pieces (the sparse stages'
// rows, the dense tail's panels): full, lost to dependent rows, boundary
// matrices tall and wide, and a real matrix.
TEST(ParallelExact, RanksOverTheEliminationsPiecesMatchTheCallWithoutAnExecutor) {
    matrix_ptr full(random_big(240, 7, 20, 7)), tall(incidence(200, 600, 3, false)),
        wide(incidence(160, 400, 4, true));
    // 220 x 220 of small integers, rows 180.. the sums of two earlier
    // rows: rank 180 over Q.
    const int n = 220;
    std::vector<long> d(static_cast<std::size_t>(n) * n, 0);
    std::mt19937 pick(9);
    for (int i = 0; i < 180; ++i)
        for (int t = 0; t < 8; ++t) d[static_cast<std::size_t>(i) * n + pick() % n] = static_cast<long>(pick() % 41) - 20;
    for (int i = 0; i < 180; ++i) d[static_cast<std::size_t>(i) * n + i] = 21 + i;  // full rank above
    for (int i = 180; i < n; ++i)
        for (int j = 0; j < n; ++j)
            d[static_cast<std::size_t>(i) * n + j] = d[static_cast<std::size_t>(i - 180) * n + j] + d[static_cast<std::size_t>(i - 100) * n + j];
    matrix_ptr dependent(vorn_matrix_alloc(n, n, &vorn_mpq_value_info));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (const long x = d[static_cast<std::size_t>(i) * n + j]; x != 0) {
                mpq_t v;
                mpq_init(v);
                mpq_set_si(v, x, 1);
                vorn_matrix_set(dependent.m, i, j, v);
            }
    mm_rational mm;
    std::string error;
    ASSERT_TRUE(mm_read_rational(std::string(VORN_TEST_DATA_DIR) + "/cryg2500.mtx", mm, error)) << error;
    matrix_ptr real(vorn_matrix_alloc(mm.n_rows, mm.n_cols, &vorn_mpq_value_info));
    for (std::size_t k = 0; k < mm.values.size(); ++k) {
        mpq_t v;
        mpq_init(v);
        mpq_set(v, &mm.values[k]);
        vorn_matrix_set(real.m, mm.rows[k], mm.cols[k], v);
    }
    int r = -1;
    ASSERT_EQ(vorn_exact_rank(tall.m, &r, nullptr, nullptr), VORN_EXACT_OK);
    EXPECT_EQ(r, 199);
    ASSERT_EQ(vorn_exact_rank(wide.m, &r, nullptr, nullptr), VORN_EXACT_OK);
    EXPECT_EQ(r, 159);
    ASSERT_EQ(vorn_exact_rank(dependent.m, &r, nullptr, nullptr), VORN_EXACT_OK);
    EXPECT_EQ(r, 180);
    expect_same_everywhere({
        {"rank, full", rank_call(full.m, false)},
        {"rank, full, certified", rank_call(full.m, true)},
        {"rank, dependent rows", rank_call(dependent.m, false)},
        {"rank, dependent rows, certified", rank_call(dependent.m, true)},
        {"rank, boundary, tall", rank_call(tall.m, false)},
        {"rank, boundary, tall, certified", rank_call(tall.m, true)},
        {"rank, boundary, wide", rank_call(wide.m, false)},
        {"rank, cryg2500", rank_call(real.m, false)},
    });
}

// The real matrices' determinants (chains on plat362) and a solve.
TEST(ParallelExact, RealMatricesMatchTheCallWithoutAnExecutor) {
    std::vector<std::unique_ptr<matrix_ptr>> held;
    std::vector<named_call> calls;
    for (const char *name : {"west0067", "fs_183_1", "plat362"}) {
        mm_rational mm;
        std::string error;
        ASSERT_TRUE(mm_read_rational(std::string(VORN_TEST_DATA_DIR) + "/" + name + ".mtx", mm, error)) << error;
        vorn_matrix *m = vorn_matrix_alloc(mm.n_rows, mm.n_cols, &vorn_mpq_value_info);
        for (std::size_t k = 0; k < mm.values.size(); ++k) {
            mpq_t v;
            mpq_init(v);
            mpq_set(v, &mm.values[k]);
            vorn_matrix_set(m, mm.rows[k], mm.cols[k], v);
        }
        held.push_back(std::make_unique<matrix_ptr>(m));
        calls.push_back({std::string(name) + " det", det_call(m, false)});
    }
    mpq_block b(67);
    random_rhs(b, 10);
    calls.push_back({"west0067 solve", solve_call(held[0]->m, b, 1, VORN_EXACT_SINGULAR_REPORT)});
    expect_same_everywhere(calls);
}

// A lifting chain whose prime leaves the matrix singular is replaced by the
// next prime drawn: the lower bidiagonal matrix with diagonal d_0 ... d_59,
// d_1 a multiple of the first chain's prime (the primes a seed draws are the
// library's inline generator's), ones below the diagonal (so that neither
// row 1's scale nor column 1's content takes the prime out).
TEST(ParallelExact, AChainPrimeThatLeavesTheMatrixSingularIsReplaced) {
    const int n = 60;
    const uint64_t seed = 11;
    vorn::exact::random_source rng{seed};
    uint64_t used[2] = {0, 0};
    used[0] = vorn::exact::random_prime(rng, used, 0);  // the first factor's
    for (int i = 0; i < n; ++i) (void)rng.next();         // the random right-hand side
    const uint64_t chain_prime = vorn::exact::random_prime(rng, used, 1);
    gmp_randstate_t r;
    gmp_randinit_default(r);
    gmp_randseed_ui(r, 12);
    vorn_matrix *m = vorn_matrix_alloc(n, n, &vorn_mpq_value_info);
    mpz_t want;
    mpz_init_set_ui(want, 1);
    for (int i = 0; i < n; ++i) {
        mpq_t d;
        mpq_init(d);
        mpz_urandomb(mpq_numref(d), r, 2100);
        mpz_setbit(mpq_numref(d), 0);
        if (i == 1) mpz_mul_ui(mpq_numref(d), mpq_numref(d), static_cast<unsigned long>(chain_prime));
        mpz_mul(want, want, mpq_numref(d));
        vorn_matrix_set(m, i, i, d);
        if (i > 0) {
            mpq_t one;
            mpq_init(one);
            mpq_set_ui(one, 1, 1);
            vorn_matrix_set(m, i, i - 1, one);
        }
    }
    gmp_randclear(r);
    matrix_ptr a(m);
    const call_fn call = det_call(a.m, false);
    vorn_exact_options o = options_over(nullptr, seed);
    mpq_t det;
    mpq_init(det);
    vorn_exact_info info;
    ASSERT_EQ(vorn_exact_determinant(a.m, det, &o, &info), VORN_EXACT_OK);
    EXPECT_EQ(mpz_cmp(mpq_numref(det), want), 0);
    EXPECT_EQ(mpz_cmp_ui(mpq_denref(det), 1), 0);
    mpq_clear(det);
    mpz_clear(want);
    const std::string plain = call(options_over(nullptr, seed));
    for_each_executor([&](const std::string &name, const vorn_executor *ex) {
        EXPECT_EQ(call(options_over(ex, seed)), plain) << name;
    });
    // The caller's chains are asked again for the chain whose prime was
    // singular, with the same next prime.
    chains_seen seen;
    EXPECT_EQ(det_with_chains_call(a.m, false, &seen)(options_over(nullptr, seed)), plain);
    EXPECT_EQ(seen.singular, 1);
    EXPECT_EQ(seen.factored, seen.chains + 1);
}

// A prime of the cofactor's first batch that an entry is a multiple of:
// that prime's residues drop the entry, so the batch's shared analysis
// (made from them) misses it, and every other prime of the batch factors
// on an analysis of its own. [[a, 1], [a d - 1, d]] with a = q k has
// determinant 1 under a Hadamard bound of some 400 bits: the primes go on
// past the first.
TEST(ParallelExact, APrimeThatDropsAnEntryFactorsOnAnAnalysisOfItsOwn) {
    const uint64_t seed = 17;
    vorn::exact::random_source rng{seed};
    uint64_t used[2] = {0, 0};
    used[0] = vorn::exact::random_prime(rng, used, 0);   // the first factor's
    for (int k = 0; k < 4; ++k) (void)rng.next();        // b, then the probe's weights
    const uint64_t q = vorn::exact::random_prime(rng, used, 1);  // the batch's first
    mpz_t a, d, c;
    mpz_inits(a, d, c, nullptr);
    mpz_set_ui(a, static_cast<unsigned long>(q));
    mpz_mul_2exp(a, a, 60);
    mpz_mul_ui(a, a, 1000003);
    mpz_set_ui(d, 1);
    mpz_mul_2exp(d, d, 130);
    mpz_add_ui(d, d, 12345);
    mpz_mul(c, a, d);
    mpz_sub_ui(c, c, 1);
    const std::string ta = text(a), tc = text(c), td = text(d);
    mpz_clears(a, d, c, nullptr);
    matrix_ptr m(mpq_matrix(2, 2, {ta.c_str(), "1", tc.c_str(), td.c_str()}));
    const call_fn call = det_call(m.m, false);
    const std::string want = call(options_over(nullptr, seed));
    EXPECT_EQ(want.substr(0, 4), "0 1 ");
    for_each_executor([&](const std::string &name, const vorn_executor *ex) {
        EXPECT_EQ(call(options_over(ex, seed)), want) << name;
    });
}

// ---------------------------------------------------------------------------
// Progress, stops, and executors that break their contract
// ---------------------------------------------------------------------------

struct watcher {
    std::thread::id caller = std::this_thread::get_id();
    int calls = 0, stop_at = -1;
    bool elsewhere = false;
    static int call(void *context, const vorn_exact_progress *) {
        auto *w = static_cast<watcher *>(context);
        w->elsewhere = w->elsewhere || std::this_thread::get_id() != w->caller;
        return w->calls++ == w->stop_at;
    }
};

// Under three threads: every report on the calling thread, and a stop at
// each report is STOPPED with the outputs untouched (the output's text
// then is that of the untouched output).
TEST(ParallelExact, ProgressOnTheCallingThreadAndAStopAtEveryReport) {
    matrix_ptr chains2(random_big(40, 3, 850, 2)), square(random_big(150, 3, 40, 4));
    matrix_ptr singular(mpq_matrix(4, 4, {"1", "2", "3", "4", "2", "4", "6", "8", "0", "1", "1", "0", "1", "3", "4", "4"}));
    mpq_block b(150);
    random_rhs(b, 6);
    executor_ptr ex = threads(3);
    ASSERT_NE(ex, nullptr);
    const std::vector<named_call> calls = {
        {"det, two chains", det_call(chains2.m, false)},
        {"det, certified", det_call(chains2.m, true)},
        {"rank, singular", rank_call(singular.m, false)},
        {"solve", solve_call(square.m, b, 1, VORN_EXACT_SINGULAR_REPORT)},
    };
    for (const named_call &c : calls) {
        SCOPED_TRACE(c.name);
        watcher w;
        vorn_exact_options o = options_over(ex.get());
        o.progress = watcher::call;
        o.progress_context = &w;
        EXPECT_EQ(c.call(o), c.call(options_over(nullptr))) << "the callback changed the answer";
        EXPECT_FALSE(w.elsewhere) << "progress reported from another thread";
        ASSERT_GT(w.calls, 0);
        std::string untouched;
        for (int k = 0; k < w.calls; k += 1 + w.calls / 40) {
            watcher s;
            s.stop_at = k;
            o.progress_context = &s;
            const std::string out = c.call(o);
            EXPECT_EQ(out.substr(0, 3), "-4 ") << "stopped at " << k << " of " << w.calls;
            const std::string outputs = out.substr(0, out.find("rank "));
            if (untouched.empty()) untouched = outputs;
            EXPECT_EQ(outputs, untouched) << "stopped at " << k << ": outputs written";
            EXPECT_EQ(s.calls, k + 1) << "went on after the stop";
        }
    }
}

// An executor that breaks its contract ends no process and gives no
// answer: the calling thread runs what it left, the call returns
// VORN_EXACT_BAD_EXECUTOR (the number of VORN_STATUS_BAD_EXECUTOR) and its
// outputs are untouched. Over a sound executor the same calls answer.
TEST(ParallelExact, BrokenExecutorsAreReportedWithoutAnAnswer) {
    // Primes past the first: the cofactor's batch goes to the executor.
    matrix_ptr a(mpq_matrix(2, 2, {"1267650600228229401496703205376", "1267650600228229401496703205377",
                                   "1267650600228229401496703205375", "1267650600228229401496703205376"}));
    EXPECT_EQ(vorn_exact_status(VORN_EXACT_BAD_EXECUTOR), VORN_STATUS_BAD_EXECUTOR);
    for (std::size_t k = 0; k < std::size(broken_executors); ++k) {
        SCOPED_TRACE(broken_executor_names[k]);
        vorn_exact_options o = options_over(&broken_executors[k]);
        mpq_t det;
        mpq_init(det);
        mpq_set_si(det, 17, 1);
        EXPECT_EQ(vorn_exact_determinant(a.m, det, &o, nullptr), VORN_EXACT_BAD_EXECUTOR);
        EXPECT_EQ(mpq_cmp_si(det, 17, 1), 0);
        o = options_over(&reversed_executor);
        EXPECT_EQ(vorn_exact_determinant(a.m, det, &o, nullptr), VORN_EXACT_OK);
        EXPECT_EQ(mpq_cmp_si(det, 1, 1), 0);
        mpq_clear(det);
    }
}

}  // namespace
