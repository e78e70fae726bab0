// Allocation failures inside libvorn_exact. GMP's storage goes through
// allocation functions of the program's choosing (here ones that never
// fail), so what fails is the library's own: its scratch arrays and the
// factorizations it asks of libvorn. For every allocation n that a call
// makes, the call runs in a child with the n-th failing, and must return
// VORN_EXACT_NO_MEMORY with its outputs untouched and nothing left
// allocated, or the right answer (a failure the call could absorb); the
// one other way out is libvorn's own end for an operation without a
// failure result (building the modular matrix), through its check.
#include <gmp.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "alloc_fault.hpp"
#include "child.hpp"
#include "local_chains.hpp"
#include "mpq_table.hpp"
#include "vorn_exact.h"

namespace {

void *gmp_alloc(std::size_t n) {
    void *p = vorn_fault::unfailing_malloc(n);
    if (!p) std::abort();
    return p;
}
void *gmp_realloc(void *old, std::size_t, std::size_t n) {
    void *p = vorn_fault::unfailing_realloc(old, n);
    if (!p) std::abort();
    return p;
}
void gmp_free(void *p, std::size_t) { std::free(p); }

struct gmp_out_of_the_injection : testing::Environment {
    void SetUp() override { mp_set_memory_functions(gmp_alloc, gmp_realloc, gmp_free); }
};
const testing::Environment *const installed = testing::AddGlobalTestEnvironment(new gmp_out_of_the_injection);

// A matrix over mpq from a row-major table of decimal rationals.
vorn_matrix *from_text(int rows, int cols, const std::vector<const char *> &text) {
    vorn_matrix *m = vorn_matrix_alloc(rows, cols, &vorn_mpq_value_info);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            mpq_t v;
            mpq_init(v);
            mpq_set_str(v, text[static_cast<std::size_t>(i * cols + j)], 10);
            mpq_canonicalize(v);
            vorn_matrix_set(m, i, j, v);  // taken over, or still ours when zero
            if (mpq_sgn(v) == 0) mpq_clear(v);
        }
    return m;
}

// One call: its result and whether it is the right one (outputs untouched
// when it is NO_MEMORY).
struct outcome {
    int rc;
    bool right;
};

// Each case allocates its outputs, then runs the library's call alone with
// the n-th allocation failing (LONG_MAX: none), then checks.
long fail_at = LONG_MAX, requests = 0;
template <class F>
int armed(F call) {
    vorn_fault::arm(fail_at);
    const int rc = call();
    requests = vorn_fault::disarm();
    return rc;
}

struct exact_case {
    std::string name;
    std::function<outcome()> call;
};

// b = (1, 2, ..., rows).
std::vector<__mpq_struct> counting(int rows) {
    std::vector<__mpq_struct> b(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) mpq_init(&b[static_cast<std::size_t>(i)]), mpq_set_si(&b[static_cast<std::size_t>(i)], i + 1, 1);
    return b;
}

// The executor the cases' options take (none but in the executor test).
const vorn_executor *executor_for_cases = nullptr;

// A determinant call's outcome (det cleared): 9 still with NO_MEMORY, else
// the undisturbed call's answer.
outcome determinant_outcome(int rc, mpq_ptr det, const vorn_matrix *a, const vorn_exact_options &o) {
    mpq_t want;
    mpq_init(want);
    bool right = mpq_cmp_si(det, 9, 1) == 0;
    if (rc != VORN_EXACT_NO_MEMORY)
        right = rc == VORN_EXACT_OK && vorn_exact_determinant(a, want, &o, nullptr) == VORN_EXACT_OK &&
                mpq_equal(det, want);
    mpq_clear(det);
    mpq_clear(want);
    return outcome{rc, right};
}

// Where the caller's chains were when: the allocations counted at the end
// of their last factors, at their first and at their last round.
struct chain_marks {
    long factored = 0, first_lift = 0, last_lift = 0;
};

// The determinant with its primes' images from a caller: the images made,
// the call, each batch's images taken; any failure is the call's NO_MEMORY.
// With `with_chains`, its lifting's chains run by the caller as well
// (through the chain calls, in this process), their marks into `marks`.
outcome determinant_with_images(const vorn_matrix *a, const vorn_exact_options &o, bool with_chains,
                                chain_marks *marks = nullptr) {
    mpq_t det;
    mpq_init(det);
    mpq_set_si(det, 9, 1);
    vorn_exact_images *images = nullptr;
    const int rc = armed([&] {
        const int made = vorn_exact_images_new(a, &images);
        if (made != VORN_EXACT_OK) return made;
        vorn_test::local_chains chains(images);
        chains.count_now = vorn_fault::requested;
        const vorn_exact_chain_fns fns = chains.fns();
        const vorn_exact_images_fn batch = vorn_test::local_chains::images_of;
        const int got = with_chains ? vorn_exact_determinant_with_chains(a, det, &o, nullptr, batch, images, 3, &fns)
                                    : vorn_exact_determinant_with_images(a, det, &o, nullptr, batch, images, 3);
        if (marks) *marks = {chains.factored_at, chains.first_lift_at, chains.last_lift_at};
        return got;
    });
    vorn_exact_images_free(images);
    return determinant_outcome(rc, det, a, o);
}

// The calls on one matrix, certified and not: solve (the expected status
// `solve_rc`, a solution checked against the one an undisturbed call
// gives), solve_common, rank, the kernel (the same basis as an undisturbed
// call) and, square, the determinant (with `chains_too` also with its
// lifting's chains run by the caller).
void add_cases(std::vector<exact_case> &cases, const std::string &name, vorn_matrix *a, int solve_rc,
               bool chains_too = false) {
    for (int certify : {0, 1}) {
        const std::string tag = name + (certify ? ", certify" : "");
        vorn_exact_options o;
        vorn_exact_options_init(&o, sizeof o);
        o.certify = certify;
        o.executor = executor_for_cases;
        o.singular = certify ? VORN_EXACT_SINGULAR_SOLVE : VORN_EXACT_SINGULAR_REPORT;
        cases.push_back({"solve " + tag, [a, o, solve_rc]() {
                             std::vector<__mpq_struct> b = counting(a->n_rows), x = counting(a->n_cols),
                                                       want = counting(a->n_cols);
                             for (auto &v : x) mpq_set_si(&v, 9, 1);
                             const int rc = armed([&] { return vorn_exact_solve(a, b.data(), 1, x.data(), &o, nullptr); });
                             bool right = true;
                             if (rc == VORN_EXACT_NO_MEMORY) {
                                 for (auto &v : x) right &= mpq_cmp_si(&v, 9, 1) == 0;
                             } else {
                                 right = rc == (o.singular == VORN_EXACT_SINGULAR_SOLVE &&
                                                        solve_rc == VORN_EXACT_SINGULAR
                                                    ? VORN_EXACT_OK
                                                    : solve_rc);
                                 if (rc == VORN_EXACT_OK) {
                                     right &= vorn_exact_solve(a, b.data(), 1, want.data(), &o, nullptr) ==
                                              VORN_EXACT_OK;
                                     for (std::size_t j = 0; j < x.size(); ++j) right &= mpq_equal(&x[j], &want[j]) != 0;
                                 }
                             }
                             for (auto *v : {&b, &x, &want})
                                 for (auto &e : *v) mpq_clear(&e);
                             return outcome{rc, right};
                         }});
        cases.push_back({"solve_common " + tag, [a, o, solve_rc]() {
                             std::vector<__mpq_struct> b = counting(a->n_rows);
                             std::vector<__mpz_struct> num(static_cast<std::size_t>(a->n_cols)), den(1);
                             for (auto &v : num) mpz_init_set_si(&v, 9);
                             mpz_init_set_si(&den[0], 9);
                             const int rc = armed([&] {
                                 return vorn_exact_solve_common(a, b.data(), 1, num.data(), den.data(), &o, nullptr);
                             });
                             bool right = mpz_sgn(&den[0]) > 0;
                             if (rc == VORN_EXACT_NO_MEMORY) {
                                 for (auto &v : num) right &= mpz_cmp_si(&v, 9) == 0;
                                 right &= mpz_cmp_si(&den[0], 9) == 0;
                             } else {
                                 right &= rc == (o.singular == VORN_EXACT_SINGULAR_SOLVE &&
                                                         solve_rc == VORN_EXACT_SINGULAR
                                                     ? VORN_EXACT_OK
                                                     : solve_rc);
                             }
                             for (auto &e : b) mpq_clear(&e);
                             for (auto &e : num) mpz_clear(&e);
                             mpz_clear(&den[0]);
                             return outcome{rc, right};
                         }});
        cases.push_back({"rank " + tag, [a, o]() {
                             int rank = -5;
                             const int rc = armed([&] { return vorn_exact_rank(a, &rank, &o, nullptr); });
                             int want = -1;
                             const bool again = vorn_exact_rank(a, &want, &o, nullptr) == VORN_EXACT_OK;
                             return outcome{rc, rc == VORN_EXACT_NO_MEMORY ? rank == -5 : again && rank == want};
                         }});
        cases.push_back({"kernel " + tag, [a, o]() {
                             vorn_matrix *const untouched = a;  // any address but the result's
                             vorn_matrix *k = untouched, *want = nullptr;
                             const int rc = armed([&] { return vorn_exact_kernel(a, &k, &o, nullptr); });
                             if (rc == VORN_EXACT_NO_MEMORY) return outcome{rc, k == untouched};
                             bool right = rc == VORN_EXACT_OK && k != untouched &&
                                          vorn_exact_kernel(a, &want, &o, nullptr) == VORN_EXACT_OK &&
                                          k->n_rows == want->n_rows && k->n_cols == want->n_cols;
                             for (int j = 0; right && j < k->n_cols; ++j) {
                                 const vorn_element *e = k->cols[j], *f = want->cols[j];
                                 for (; e && f && right; e = e->col_next, f = f->col_next)
                                     right = e->row == f->row &&
                                             mpq_equal(static_cast<mpq_srcptr>(VORN_M_VALUE(e)),
                                                       static_cast<mpq_srcptr>(VORN_M_VALUE(f)));
                                 right = right && !e && !f;
                             }
                             if (k != untouched) vorn_matrix_free(k);
                             vorn_matrix_free(want);
                             return outcome{rc, right};
                         }});
        if (a->n_rows != a->n_cols) continue;
        cases.push_back({"determinant " + tag, [a, o]() {
                             mpq_t det;
                             mpq_init(det);
                             mpq_set_si(det, 9, 1);
                             const int rc = armed([&] { return vorn_exact_determinant(a, det, &o, nullptr); });
                             return determinant_outcome(rc, det, a, o);
                         }});
        // The determinant with its primes' images from a caller: the images
        // made, the call, each batch's images taken; any failure is the
        // call's NO_MEMORY. With `chains_too`, its lifting's chains run by
        // the caller as well (through the chain calls, in this process).
        for (bool with_chains : {false, true}) {
            if (with_chains && !chains_too) continue;
            cases.push_back({(with_chains ? "determinant with chains " : "determinant with images ") + tag,
                             [a, o, with_chains]() { return determinant_with_images(a, o, with_chains); }});
        }
    }
}

// Two threads of this process's own, through a record that forwards to
// them: a child forked for a case has none of its parent's threads, so
// each process starts its own before the injection is armed, and runs one
// loop on them, which every thread joins: their start (which allocates in
// the C library and the sanitizers' runtimes) is then over.
vorn_executor *two_threads = nullptr;
vorn_executor *started_two_threads() {
    vorn_executor *ex = vorn_thread_executor_create(2);
    if (ex) ex->parallel_for(ex->context, 2, [](void *, std::size_t, std::size_t) {}, nullptr);
    return ex;
}
void on_two_threads(void *, std::size_t n, void (*body)(void *, std::size_t, std::size_t), void *bc) {
    two_threads->parallel_for(two_threads->context, n, body, bc);
}
const vorn_executor forward_to_two_threads = {on_two_threads, nullptr};

// How the child ended, written to its stdout as "rc right outstanding".
void run_failing(const exact_case &c, long n) {
    if (executor_for_cases == &forward_to_two_threads) two_threads = started_two_threads();
    fail_at = n;
    const outcome o = c.call();
    std::printf("%d %d %ld\n", o.rc, o.right ? 1 : 0, vorn_fault::outstanding());
}

// Runs case c in a child with allocation n failing for n = from, from +
// step, ... up to count: each must end with NO_MEMORY or the right answer
// and nothing outstanding, or through libvorn's own check (counted in
// `ended`, which also asks for its message). The NO_MEMORY count.
long run_failing_by_turns(const exact_case &c, long count, long step, long *ended = nullptr, long from = 1) {
    long failures = 0;
    for (long n = from; n <= count; n += step) {
        const vorn_test::child_result r = vorn_test::run_in_child([&] { run_failing(c, n); });
        if (r.signal == SIGABRT) {
            // libvorn's end for an operation without a failure result (or,
            // not counted, FLINT's, whose allocations end the process when
            // they fail: the reconstruction of large candidates).
            if (ended) {
                EXPECT_NE(r.err.find(": failed assertion `"), std::string::npos) << "n " << n << ": " << r.err;
                ++*ended;
            }
            EXPECT_EQ(r.err.find("exact_"), std::string::npos) << "n " << n << ": " << r.err;
            continue;
        }
        EXPECT_EQ(r.signal, 0) << "n " << n << ": " << r.err;
        int rc = 0, right = 0;
        long outstanding = -1;
        EXPECT_EQ(std::sscanf(r.out.c_str(), "%d %d %ld", &rc, &right, &outstanding), 3) << r.out << r.err;
        EXPECT_TRUE(right) << "n " << n << " of " << count << ": rc " << rc;
        EXPECT_EQ(outstanding, 0) << "n " << n << " of " << count;
        failures += rc == VORN_EXACT_NO_MEMORY;
    }
    return failures;
}

TEST(ExactFaultInjection, EveryAllocationFailingGivesNoMemoryOrTheAnswer) {
    // Rows in machine words and above them; singular (rank 3, and the
    // determinant proven zero by a kernel vector); tall of full column rank
    // and inconsistent.
    vorn_matrix *regular = from_text(4, 4,
                                     {"2", "1/3", "0", "1180591620717411303424",  //
                                      "0", "-9223372036854775808", "1", "0",     //
                                      "5", "0", "7/2", "1",                      //
                                      "1", "1", "1", "1"});
    vorn_matrix *singular = from_text(4, 4,
                                      {"1", "2", "3", "4",      //
                                       "2", "1/2", "0", "1",    //
                                       "3", "5/2", "3", "5",    //
                                       "0", "1", "-1", "1/7"});
    vorn_matrix *tall = from_text(4, 3,
                                  {"1", "0", "2",   //
                                   "0", "1", "1",   //
                                   "1", "1", "4",   //
                                   "2", "-1", "3"});
    std::vector<exact_case> cases;
    add_cases(cases, "regular", regular, VORN_EXACT_OK);
    add_cases(cases, "singular", singular, VORN_EXACT_SINGULAR);
    add_cases(cases, "tall", tall, VORN_EXACT_INCONSISTENT);
    long failures = 0, ended_by_libvorn = 0;
    for (const exact_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Undisturbed: the count of allocations, all given back.
        fail_at = LONG_MAX;
        const outcome clean = c.call();
        const long count = requests;
        ASSERT_TRUE(clean.right && clean.rc != VORN_EXACT_NO_MEMORY) << "rc " << clean.rc;
        ASSERT_GT(count, 0);
        ASSERT_EQ(vorn_fault::outstanding(), 0);
        failures += run_failing_by_turns(c, count, 1, &ended_by_libvorn);
    }
    EXPECT_GT(failures, 100);
    std::printf("%ld failed allocations reported as NO_MEMORY, %ld ended through libvorn's check\n", failures,
                ended_by_libvorn);
    vorn_matrix_free(regular);
    vorn_matrix_free(singular);
    vorn_matrix_free(tall);
}

// Sixteen rows of entries near 2^2100: a lifting of two chains.
vorn_matrix *two_chains() {
    std::vector<std::string> big;
    std::vector<const char *> entries;
    mpz_t v;
    mpz_init(v);
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) {
            const bool on = i == j || (i * 7 + j * 3) % 16 == 0;
            mpz_set_ui(v, 0);
            if (on) {
                mpz_setbit(v, 2100);
                mpz_add_ui(v, v, static_cast<unsigned long>(i * 31 + j * 17 + 1));
            }
            char digits[700];
            big.push_back(on ? std::string(mpz_get_str(digits, 10, v)) : "0");
        }
    mpz_clear(v);
    for (const std::string &t : big) entries.push_back(t.c_str());
    return from_text(16, 16, entries);
}

// The calls over an executor: the determinant's lifting in two chains and
// its cofactor's batch of primes, the rank's elimination in pieces, the
// reconstruction and the residual of a solve in pieces. Under an executor
// that runs the pieces on the calling thread (last first), so that the n-th
// allocation is the same in every run; then under two threads, the
// allocations of both failing by turns (the worker's count may vary from
// run to run, the result may not).
TEST(ExactFaultInjection, AllocationsFailingInsidePiecesGiveNoMemoryOrTheAnswer) {
    vorn_matrix *chains = two_chains();
    vorn_matrix *singular = from_text(4, 4,
                                      {"1", "2", "3", "4",      //
                                       "2", "1/2", "0", "1",    //
                                       "3", "5/2", "3", "5",    //
                                       "0", "1", "-1", "1/7"});
    auto reversed = [](void *, std::size_t n, void (*body)(void *, std::size_t, std::size_t), void *bc) {
        for (std::size_t p = n; p-- > 0;) body(bc, p, p + 1);
    };
    const vorn_executor here_reversed = {reversed, nullptr};
    two_threads = started_two_threads();
    ASSERT_NE(two_threads, nullptr);
    vorn_executor *const parents = two_threads;
    const vorn_executor *const two = &forward_to_two_threads;
    long failures = 0;
    for (const vorn_executor *ex : {&here_reversed, two}) {
        for (auto [a, name] : {std::pair{chains, "chains"}, std::pair{singular, "singular"}}) {
            // The same calls, their options over the executor.
            std::vector<exact_case> cases;
            executor_for_cases = ex;
            // The caller's chains once, on the calling thread.
            add_cases(cases, name, a, a == chains ? VORN_EXACT_OK : VORN_EXACT_SINGULAR,
                      a == chains && ex == &here_reversed);
            for (exact_case &c : cases) {
                SCOPED_TRACE(c.name + (ex == two ? ", two threads" : ", reversed"));
                fail_at = LONG_MAX;
                const outcome clean = c.call();
                const long count = requests;
                ASSERT_TRUE(clean.right && clean.rc != VORN_EXACT_NO_MEMORY) << "rc " << clean.rc;
                // Every 200th of the allocations on the calling thread, every
                // 80th of the two threads' (whose order varies).
                failures += run_failing_by_turns(c, count, 1 + count / (ex == two ? 80 : 200));
            }
        }
    }
    executor_for_cases = nullptr;
    EXPECT_GT(failures, 100);
    vorn_thread_executor_free(parents);
    two_threads = nullptr;
    vorn_matrix_free(chains);
    vorn_matrix_free(singular);
}

// A chain for another process, every allocation failing by turns: made,
// started and lifted (a round with its share, one without), each step
// NO_MEMORY with nothing left allocated, or the share an undisturbed chain
// gives.
TEST(ExactFaultInjection, ChainCallsFailingGiveNoMemoryOrTheShare) {
    vorn_matrix *a = two_chains();
    vorn_exact_images *images = nullptr;
    ASSERT_EQ(vorn_exact_images_new(a, &images), VORN_EXACT_OK);
    const uint64_t p = 4611686018427387847ull, before = 4611686018427387817ull;
    std::vector<int64_t> rhs(16), weights(16);
    for (std::size_t j = 0; j < 16; ++j) rhs[j] = static_cast<int64_t>(j) - 5, weights[j] = 3 * static_cast<int64_t>(j) + 1;
    // The share as text: the determinant, the residue and the inverse.
    auto share = [&](std::string &out) {
        vorn_exact_chain *c = nullptr;
        uint64_t det = 0;
        mpz_t r, inv;
        mpz_inits(r, inv, nullptr);
        const int rc = armed([&] {
            int got = vorn_exact_chain_new(images, p, &c, &det);
            if (got == VORN_EXACT_OK) got = vorn_exact_chain_start(c, rhs.data(), weights.data());
            if (got == VORN_EXACT_OK) got = vorn_exact_chain_lift(c, 3, &before, 1, r, inv);
            if (got == VORN_EXACT_OK) got = vorn_exact_chain_lift(c, 2, &before, 1, nullptr, nullptr);
            vorn_exact_chain_free(c);
            return got;
        });
        char *rt = mpz_get_str(nullptr, 16, r), *it = mpz_get_str(nullptr, 16, inv);
        out = std::to_string(det) + " " + rt + " " + it;
        std::free(rt);
        std::free(it);
        mpz_clears(r, inv, nullptr);
        return rc;
    };
    fail_at = LONG_MAX;
    std::string want;
    ASSERT_EQ(share(want), VORN_EXACT_OK);
    const long count = requests;
    ASSERT_GT(count, 0);
    const exact_case c{"chain calls", [&]() {
                           std::string got;
                           const int rc = share(got);
                           return outcome{rc, rc == VORN_EXACT_NO_MEMORY || got == want};
                       }};
    const long failures = run_failing_by_turns(c, count, 1);
    EXPECT_GT(failures, 10);
    std::printf("%ld of %ld allocations failing reported as NO_MEMORY\n", failures, count);
    vorn_exact_images_free(images);
    vorn_matrix_free(a);
}

// The determinant with the caller's chains on a lifting of two (forty rows
// of entries up to 2^850), every
// allocation failing by turns from the chains' factors to their first
// round and over the last round and the end: the call's own storage for
// the chains (the probe, the right-hand side, the shares, the moduli), which
// the sampled runs above may miss.
TEST(ExactFaultInjection, TheCallersChainsFailingAllocationsGiveNoMemoryOrTheAnswer) {
    vorn_matrix *a = vorn_test::random_big(40, 3, 850, 2);
    vorn_exact_options o;
    vorn_exact_options_init(&o, sizeof o);
    chain_marks at;
    const exact_case c{"determinant with chains", [a, o, &at]() { return determinant_with_images(a, o, true, &at); }};
    fail_at = LONG_MAX;
    const outcome clean = c.call();
    ASSERT_TRUE(clean.right && clean.rc == VORN_EXACT_OK);
    const long count = requests;
    ASSERT_GT(at.first_lift, at.factored);
    ASSERT_GT(count, at.last_lift);
    long failures = 0;
    for (const auto &[from, to] : {std::pair{at.factored + 1, at.first_lift + 1}, std::pair{at.last_lift, count}})
        failures += run_failing_by_turns(c, to, 1, nullptr, from);
    EXPECT_GT(failures, 5);
    vorn_matrix_free(a);
}

// ---------------------------------------------------------------------------
// Sizes refused before GMP is asked
// ---------------------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
#define VORN_EXACT_FAULT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_EXACT_FAULT_ASAN 1
#endif
#endif

}  // namespace

#include <sys/resource.h>

namespace {

// [2^K 1; 1 2^K] with K = 2^20 and 4000 right-hand sides: the numerators
// alone would take gigabytes. With the address space limited, the solve
// must refuse at once with NO_MEMORY, where GMP's allocator would end the
// process (or the lifting run for hours first).
TEST(ExactMemory, SizesThatCannotBeHadAreRefusedBeforeGmpIsAsked) {
#ifdef VORN_EXACT_FAULT_ASAN
    GTEST_SKIP() << "the sanitizer's allocator does not return null";
#else
    const vorn_test::child_result r = vorn_test::run_in_child([] {
        vorn_matrix *a = vorn_matrix_alloc(2, 2, &vorn_mpq_value_info);
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                mpq_t v;
                mpq_init(v);
                if (i == j)
                    mpz_setbit(mpq_numref(v), 1u << 20);
                else
                    mpq_set_ui(v, 1, 1);
                vorn_matrix_set(a, i, j, v);
            }
        const int cols = 4000;
        std::vector<__mpq_struct> b(2 * cols), x(2 * cols);
        for (std::size_t e = 0; e < b.size(); ++e) {
            mpq_init(&b[e]);
            mpq_init(&x[e]);
            mpq_set_si(&b[e], static_cast<long>(e % 7) - 3, 1);
        }
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        // About 1 GiB beyond what the program maps now.
        FILE *f = std::fopen("/proc/self/statm", "r");
        unsigned long pages = 0;
        if (!f || std::fscanf(f, "%lu", &pages) != 1) std::abort();
        std::fclose(f);
        limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1ul << 30);
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::abort();
        const int rc = vorn_exact_solve(a, b.data(), cols, x.data(), nullptr, nullptr);
        std::printf("%d\n", rc);
        std::fflush(stdout);
        std::_Exit(0);  // the storage goes with the child
    });
    ASSERT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(VORN_EXACT_NO_MEMORY) + "\n") << r.err;
#endif
}

}  // namespace
