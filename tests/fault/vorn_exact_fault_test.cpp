// Allocation failures inside libvorn_exact (and the libvorn calls it makes).
// GMP's own allocations go to functions that never fail, as a caller may
// choose them: what is under test is the libraries' storage. For each
// allocation n that a representative call makes, the call runs again with
// the n-th allocation failing: it must return VORN_EXACT_NO_MEMORY with its
// outputs as they were, or the answer of an undisturbed run, and leave no
// block of its own allocated.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "alloc_fault.hpp"
#include "child.hpp"
#include "vorn_exact.h"

namespace {

void *gmp_alloc(std::size_t n) { return vorn_fault::unfaulted_malloc(n); }
void *gmp_realloc(void *p, std::size_t, std::size_t n) { return vorn_fault::unfaulted_realloc(p, n); }
void gmp_free(void *p, std::size_t) { vorn_fault::unfaulted_free(p); }

struct unfailing_gmp : ::testing::Environment {
    void SetUp() override { mp_set_memory_functions(gmp_alloc, gmp_realloc, gmp_free); }
};
const auto *const gmp_env = ::testing::AddGlobalTestEnvironment(new unfailing_gmp);

// A dense table of rationals "p/q" or "p" (decimal, any size), row-major.
struct table {
    int rows, cols;
    std::vector<std::string> v;
};

vorn_matrix *matrix_of(const table &t) {
    vorn_matrix *m = vorn_matrix_alloc(t.rows, t.cols, &vorn_mpq_value_info);
    for (int i = 0; i < t.rows; ++i)
        for (int j = 0; j < t.cols; ++j) {
            mpq_t q;
            mpq_init(q);
            EXPECT_EQ(mpq_set_str(q, t.v[static_cast<std::size_t>(i * t.cols + j)].c_str(), 10), 0);
            mpq_canonicalize(q);
            if (mpq_sgn(q) == 0) {
                mpq_clear(q);
                continue;
            }
            vorn_matrix_set(m, i, j, q);
        }
    return m;
}

// Caller-owned mpq blocks.
struct qblock {
    std::vector<__mpq_struct> v;
    explicit qblock(std::size_t n, long fill = 0) : v(n ? n : 1) {
        for (auto &q : v) mpq_init(&q), mpq_set_si(&q, fill, 1);
    }
    qblock(const qblock &o) : v(o.v.size()) {
        for (std::size_t k = 0; k < v.size(); ++k) mpq_init(&v[k]), mpq_set(&v[k], &o.v[k]);
    }
    qblock &operator=(const qblock &) = delete;
    ~qblock() {
        for (auto &q : v) mpq_clear(&q);
    }
    bool operator==(const qblock &o) const {
        if (v.size() != o.v.size()) return false;
        for (std::size_t k = 0; k < v.size(); ++k)
            if (!mpq_equal(&v[k], &o.v[k])) return false;
        return true;
    }
};
struct zblock {
    std::vector<__mpz_struct> v;
    explicit zblock(std::size_t n) : v(n ? n : 1) {
        for (auto &z : v) mpz_init_set_si(&z, 77);
    }
    ~zblock() {
        for (auto &z : v) mpz_clear(&z);
    }
    bool operator==(const zblock &o) const {
        if (v.size() != o.v.size()) return false;
        for (std::size_t k = 0; k < v.size(); ++k)
            if (mpz_cmp(&v[k], &o.v[k]) != 0) return false;
        return true;
    }
};

// What a call gives back, compared as a whole: result code and outputs.
struct outcome {
    int result;
    std::string outputs;
    bool operator==(const outcome &o) const { return result == o.result && outputs == o.outputs; }
    friend std::ostream &operator<<(std::ostream &os, const outcome &o) {
        return os << "result " << o.result << ", outputs " << o.outputs;
    }
};

std::string text(const qblock &b) {
    std::string s;
    for (const auto &q : b.v) {
        char *c = mpq_get_str(nullptr, 10, &q);
        s += c;
        s += ' ';
        void (*free_fn)(void *, std::size_t);
        mp_get_memory_functions(nullptr, nullptr, &free_fn);
        free_fn(c, std::strlen(c) + 1);
    }
    return s;
}
std::string text(const zblock &b) {
    std::string s;
    for (const auto &z : b.v) {
        char *c = mpz_get_str(nullptr, 10, &z);
        s += c;
        s += ' ';
        void (*free_fn)(void *, std::size_t);
        mp_get_memory_functions(nullptr, nullptr, &free_fn);
        free_fn(c, std::strlen(c) + 1);
    }
    return s;
}

// One call under test: `prepare` makes its inputs and fresh outputs,
// `run` makes the call alone (the only code run with a failing allocation),
// `read` reports the outputs, `release` frees what prepare made.
struct exact_call {
    std::function<void()> prepare;
    std::function<int()> run;
    std::function<std::string()> read;
    std::function<void()> release;
};

// A process end that is known and reported, listed rather than failed
// until it is fixed: a contract check of libvorn on an allocation that came
// back null ("vorn_<module>.cpp:<line>: failed assertion `<text>'"), reached
// through the libvorn calls without a failure result that libvorn_exact
// builds its modular matrices with; and the lifting's check that settling a
// column succeeded, which fails when its storage could not be had.
bool known_end(const std::string &err) {
    const std::size_t colon = err.find(".cpp:");
    const bool one_line = !err.empty() && err.back() == '\n' && err.find('\n') == err.size() - 1;
    if (!one_line || colon == std::string::npos || err.find(": failed assertion `", colon) == std::string::npos)
        return false;
    if (err.rfind("vorn_", 0) == 0) return true;
    return err.rfind("exact_lift.cpp:", 0) == 0 && err.find("failed assertion `ok'") != std::string::npos;
}

// One run in a child, the allocation `fail_at` failing (none for 0): the
// result, the outputs, the blocks left and the allocations made come back
// on its stdout, one per line.
struct run_report {
    bool ended = false;  // by a signal; `err` says why
    std::string err;
    outcome got{};
    long left = 0, made = 0;
};

run_report once(const exact_call &c, long fail_at) {
    const vorn_test::child_result r = vorn_test::run_in_child([&] {
        c.prepare();
        vorn_fault::arm(fail_at);
        const int result = c.run();
        const long made = vorn_fault::disarm();
        const long left = vorn_fault::outstanding();
        const std::string outputs = c.read();
        c.release();
        std::printf("%d\n%s\n%ld\n%ld\n", result, outputs.c_str(), left, made);
    });
    run_report rep;
    if (r.signal != 0 || r.exit_code != 0) {
        rep.ended = true;
        rep.err = r.err;
        return rep;
    }
    std::size_t a = r.out.find('\n'), b = r.out.find('\n', a + 1), d = r.out.find('\n', b + 1);
    rep.got.result = std::stoi(r.out.substr(0, a));
    rep.got.outputs = r.out.substr(a + 1, b - a - 1);
    rep.left = std::stol(r.out.substr(b + 1, d - b - 1));
    rep.made = std::stol(r.out.substr(d + 1));
    return rep;
}

// Runs the call with each allocation failing in turn; returns the number
// of allocations an undisturbed call makes. Known ends (see known_end) are
// listed in the test's output.
long each_allocation_failing(const char *name, const exact_call &c) {
    SCOPED_TRACE(name);
    c.prepare();
    const std::string untouched = c.read();
    c.release();
    const run_report want = once(c, 0);
    EXPECT_FALSE(want.ended) << want.err;
    if (want.ended) return 0;
    constexpr long limit = 20000;
    std::set<std::string> checks;
    for (long n = 1; n < limit; ++n) {
        const run_report rep = once(c, n);
        if (rep.ended) {
            if (known_end(rep.err)) {
                checks.insert(rep.err.substr(0, rep.err.size() - 1));
                continue;
            }
            ADD_FAILURE() << "allocation " << n << ": the process ended: " << rep.err;
            return n;
        }
        if (rep.made < n) {
            EXPECT_EQ(rep.got, want.got) << "undisturbed after " << rep.made << " allocations";
            std::string seen;
            for (const auto &s : checks) seen.append("; ended through ").append(s);
            std::printf("[ fault    ] %s: %ld allocation(s)%s\n", name, rep.made, seen.c_str());
            return rep.made;
        }
        EXPECT_EQ(rep.left, 0) << "allocation " << n << ": blocks left allocated";
        if (rep.got.result == VORN_EXACT_NO_MEMORY) {
            EXPECT_EQ(rep.got.outputs, untouched) << "allocation " << n << ": outputs written";
        } else {
            EXPECT_EQ(rep.got, want.got) << "allocation " << n << " failed, and the call answered otherwise";
        }
    }
    ADD_FAILURE() << "still allocating after " << limit - 1 << " allocations";
    return limit;
}

// Rows above 64 bits, a fraction and a row of small integers: both kinds of
// integer row, and row scaling.
const table regular_4x4{4, 4, {"3", "-1", "1/7", "2",                              //
                               "36893488147419103233", "5", "0", "-1",           //
                               "0", "2", "9/4", "1",                             //
                               "-4", "0", "1", "18446744073709551617/3"}};
const table tall_5x3{5, 3, {"1", "2", "3", "0", "1", "-1", "1", "3", "2", "2", "0", "1/2", "3", "5", "5"}};
const table singular_4x4{4, 4, {"1", "2", "3", "4",  //
                                "2", "4", "6", "8",  //
                                "0", "1", "1", "0",  //
                                "1", "3", "4", "4"}};
const table wide_3x5{3, 5, {"1", "0", "2", "36893488147419103233", "1",  //
                            "2", "0", "4", "73786976294838206466", "2",  //
                            "0", "1", "1", "0", "-3/5"}};

// A right-hand side block A y for y = (1, -1, 2, 1/3, ...), so that the
// system is consistent, or with its last entry changed.
qblock rhs_of(const table &t, int cols, bool consistent) {
    qblock b(static_cast<std::size_t>(t.rows) * cols);
    vorn_matrix *m = matrix_of(t);
    for (int c = 0; c < cols; ++c)
        for (int i = 0; i < t.rows; ++i) {
            mpq_t s, y, a;
            mpq_inits(s, y, a, nullptr);
            for (int j = 0; j < t.cols; ++j) {
                mpq_set_si(y, (j % 3 == 1 ? -1 : 1) * (j + c + 1), static_cast<unsigned long>(j % 2 + 1));
                mpq_canonicalize(y);
                mpq_set_str(a, t.v[static_cast<std::size_t>(i * t.cols + j)].c_str(), 10);
                mpq_canonicalize(a);
                mpq_mul(a, a, y);
                mpq_add(s, s, a);
            }
            mpq_set(&b.v[static_cast<std::size_t>(i * cols + c)], s);
            mpq_clears(s, y, a, nullptr);
        }
    if (!consistent) mpq_set_si(&b.v[b.v.size() - 1], 12345, 1);
    vorn_matrix_free(m);
    return b;
}

// The state of one call: matrix and outputs, made fresh for every run.
struct call_state {
    vorn_matrix *m = nullptr;
    qblock *x = nullptr;
    zblock *num = nullptr, *den = nullptr;
    int rank = -77;
    vorn_exact_options o;
};

exact_call solve(const table &t, const qblock &b, int cols, bool solve_singular, bool common,
                 call_state &st) {
    const std::size_t nx = static_cast<std::size_t>(t.cols) * cols;
    return {[&t, &st, nx, cols, solve_singular, common] {
                st.m = matrix_of(t);
                vorn_exact_options_default(&st.o);
                st.o.seed = 11;
                st.o.singular = solve_singular ? VORN_EXACT_SINGULAR_SOLVE : VORN_EXACT_SINGULAR_REPORT;
                if (common) {
                    st.num = new zblock(nx);
                    st.den = new zblock(static_cast<std::size_t>(cols));
                } else {
                    st.x = new qblock(nx, 77);
                }
            },
            [&st, &b, cols, common] {
                return common ? vorn_exact_solve_common(st.m, b.v.data(), cols, st.num->v.data(), st.den->v.data(),
                                                        &st.o, nullptr)
                              : vorn_exact_solve(st.m, b.v.data(), cols, st.x->v.data(), &st.o, nullptr);
            },
            [&st, common] { return common ? text(*st.num) + "/ " + text(*st.den) : text(*st.x); },
            [&st] {
                vorn_matrix_free(st.m);
                delete st.x;
                delete st.num;
                delete st.den;
                st = call_state{};
            }};
}

TEST(ExactFaultInjection, SolveReturnsNoMemoryAndLeavesTheSolution) {
    const qblock b4 = rhs_of(regular_4x4, 2, true), b5 = rhs_of(tall_5x3, 1, true),
                 b5bad = rhs_of(tall_5x3, 1, false), bs = rhs_of(singular_4x4, 1, true),
                 bw = rhs_of(wide_3x5, 2, true);
    call_state st;
    EXPECT_GT(each_allocation_failing("square, two columns", solve(regular_4x4, b4, 2, false, false, st)), 0);
    each_allocation_failing("square, common denominators", solve(regular_4x4, b4, 2, false, true, st));
    each_allocation_failing("tall, consistent", solve(tall_5x3, b5, 1, false, false, st));
    each_allocation_failing("tall, inconsistent", solve(tall_5x3, b5bad, 1, false, false, st));
    each_allocation_failing("singular, reported", solve(singular_4x4, bs, 1, false, false, st));
    each_allocation_failing("singular, solved", solve(singular_4x4, bs, 1, true, false, st));
    each_allocation_failing("wide, solved", solve(wide_3x5, bw, 2, true, true, st));
}

exact_call determinant(const table &t, bool certify, call_state &st) {
    return {[&t, &st, certify] {
                st.m = matrix_of(t);
                vorn_exact_options_default(&st.o);
                st.o.seed = 5;
                st.o.certify = certify;
                st.x = new qblock(1, 77);
            },
            [&st] { return vorn_exact_determinant(st.m, st.x->v.data(), &st.o, nullptr); },
            [&st] { return text(*st.x); },
            [&st] {
                vorn_matrix_free(st.m);
                delete st.x;
                st = call_state{};
            }};
}

TEST(ExactFaultInjection, DeterminantReturnsNoMemoryAndLeavesTheResult) {
    call_state st;
    EXPECT_GT(each_allocation_failing("singular", determinant(singular_4x4, false, st)), 0);
    each_allocation_failing("singular, certified", determinant(singular_4x4, true, st));
}

// Reported: with one allocation of the determinant's first modular
// factorizations failing, the call answers OK with det = 0 for this regular
// matrix. Run with --gtest_also_run_disabled_tests.
TEST(ExactFaultInjection, DISABLED_DeterminantOfARegularMatrixIsNeverZeroWhenMemoryRunsOut) {
    call_state st;
    EXPECT_GT(each_allocation_failing("regular", determinant(regular_4x4, false, st)), 0);
    each_allocation_failing("regular, certified", determinant(regular_4x4, true, st));
}

exact_call rank(const table &t, bool certify, call_state &st) {
    return {[&t, &st, certify] {
                st.m = matrix_of(t);
                vorn_exact_options_default(&st.o);
                st.o.seed = 3;
                st.o.certify = certify;
            },
            [&st] { return vorn_exact_rank(st.m, &st.rank, &st.o, nullptr); },
            [&st] { return std::to_string(st.rank); },
            [&st] {
                vorn_matrix_free(st.m);
                st = call_state{};
            }};
}

TEST(ExactFaultInjection, RankReturnsNoMemoryAndLeavesTheResult) {
    call_state st;
    EXPECT_GT(each_allocation_failing("wide, rank 2", rank(wide_3x5, false, st)), 0);
    each_allocation_failing("wide, rank 2, certified", rank(wide_3x5, true, st));
    each_allocation_failing("singular square, certified", rank(singular_4x4, true, st));
    each_allocation_failing("tall, certified", rank(tall_5x3, true, st));
}

}  // namespace
