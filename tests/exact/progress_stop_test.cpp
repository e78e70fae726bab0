// The progress callback: every stage it reports, and a stop at any one of
// its calls, in every function and on every path (square and rectangular
// solves, singular and regular determinants, certified and not, ranks).
// A stopped call returns VORN_EXACT_STOPPED with its outputs untouched; a
// call stopped at no point answers as one without a callback.
#include <gmp.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mpq_table.hpp"
#include "vorn_exact.h"

namespace {

// Row-major text of a rational matrix: entry (i, j) is v[i * cols + j], written as mpq_set_str
// reads it, so entries beyond 64 bits need no special form. matrix_of turns it into a library
// matrix and rhs_of reads the same text to build a matching right-hand side.
struct table {
    int rows, cols;
    std::vector<const char *> v;
};

// Makes a new matrix on each call; the caller frees it with vorn_matrix_free.
vorn_matrix *matrix_of(const table &t) { return vorn_test::mpq_matrix(t.rows, t.cols, t.v); }
std::string str(mpq_srcptr q) { return vorn_test::gmp_text(q); }
std::string str(mpz_srcptr z) { return vorn_test::gmp_text(z); }

// Counts the callback's calls, checks what each one says, and asks to stop
// at call `stop_at` (counted from 0; never for -1).
struct watcher {
    // The number of calls so far, which is also the index of the next one. A stop_at of -1 equals
    // no index, so such a watcher only counts.
    int calls = 0, stop_at = -1;
    std::vector<int> stages;
    // Static, so that it fits the C callback; the watcher itself arrives through progress_context.
    static int call(void *context, const vorn_exact_progress *p) {
        auto *w = static_cast<watcher *>(context);
        EXPECT_GE(p->stage, VORN_EXACT_STAGE_FACTOR);
        EXPECT_LE(p->stage, VORN_EXACT_STAGE_CHECK);
        // Holds for every report, so a prime above 2^61 must be set before the first one is made.
        EXPECT_GT(p->prime, uint64_t{1} << 61) << "stage " << p->stage;
        EXPECT_GE(p->steps, 0);
        // A pass over a whole solution says how far it is.
        const bool pass = p->stage == VORN_EXACT_STAGE_RECONSTRUCT || p->stage == VORN_EXACT_STAGE_CHECK;
        // Reconstruction and check must give 0 <= done <= total; the other stages must leave both
        // at zero.
        EXPECT_TRUE(pass ? p->done >= 0 && p->done <= p->total : p->done == 0 && p->total == 0)
            << "stage " << p->stage << ": " << p->done << " of " << p->total;
        w->stages.push_back(p->stage);
        // Compares this call's index and then counts it. With stop_at = 2, the calls numbered 0
        // and 1 return 0, and the next returns 1 and leaves calls at 3.
        return w->calls++ == w->stop_at;
    }
};

// One call: returns its result and writes its outputs as text.
using call_fn = std::function<int(const vorn_exact_options &, std::string &)>;

// Runs the call once to count the callback's calls, then stopped at each
// of them; returns the stages seen.
std::vector<int> stop_everywhere(const char *name, const call_fn &call, int want_result) {
    SCOPED_TRACE(name);
    vorn_exact_options o;
    vorn_exact_options_default(&o);
    // One fixed seed for every run: call k of a stopped run must be the same point as call k of
    // the counting run.
    o.seed = 21;
    std::string plain, untouched;
    // The run without a callback gives the reference answer.
    EXPECT_EQ(call(o, plain), want_result);
    watcher w;
    o.progress = watcher::call;
    o.progress_context = &w;
    std::string seen;
    EXPECT_EQ(call(o, seen), want_result);
    EXPECT_EQ(seen, plain) << "the callback changed the answer";
    // With no calls the loop below would run nothing and the test would pass without testing a
    // stop.
    EXPECT_GT(w.calls, 0) << "no progress reported";
    // Each k repeats the whole call with a fresh watcher, so the cost grows with the square of the
    // number of reports; the tables are small for that to stay cheap.
    for (int k = 0; k < w.calls; ++k) {
        watcher s;
        s.stop_at = k;
        o.progress_context = &s;
        std::string out;
        EXPECT_EQ(call(o, out), VORN_EXACT_STOPPED) << "stopped at call " << k << " of " << w.calls;
        // The text after the first stop stands for the prefilled outputs, so this helper need not
        // know what each kind of call fills in. Every later stop must leave the same text.
        if (k == 0) untouched = out;
        EXPECT_EQ(out, untouched) << "stopped at call " << k << ": outputs written";
        // A non-zero answer must be the last call: stopped at k = 2, the callback has been called
        // exactly 3 times.
        EXPECT_EQ(s.calls, k + 1) << "went on after the stop";
    }
    return w.stages;
}

// Non-singular, with 2^65 + 1 and (2^64 + 1)/3 among its entries, which do not fit a 64-bit word.
const table regular_4x4{4, 4, {"3", "-1", "1/7", "2",                     //
                               "36893488147419103233", "5", "0", "-1",  //
                               "0", "2", "9/4", "1",                    //
                               "-4", "0", "1", "18446744073709551617/3"}};
// Full column rank 3 with two dependent rows: row 2 is row 0 plus row 1, and row 4 is also a
// combination of the others. A right-hand side can therefore be made inconsistent by changing its
// last entry alone.
const table tall_5x3{5, 3, {"1", "2", "3", "0", "1", "-1", "1", "3", "2", "2", "0", "1/2", "3", "5", "5"}};
// Rank 2: row 1 is twice row 0, and row 3 is row 0 plus row 2.
const table singular_4x4{4, 4, {"1", "2", "3", "4", "2", "4", "6", "8", "0", "1", "1", "0", "1", "3", "4", "4"}};
// Determinant 1 under a Hadamard bound of 2^201: the primes go on past the
// first.
const table unimodular_big{2, 2, {"1267650600228229401496703205376", "1267650600228229401496703205377",
                                  "1267650600228229401496703205375", "1267650600228229401496703205376"}};
// Rank 2: row 1 is twice row 0, the large entry included, so three of the five unknowns are free.
const table wide_3x5{3, 5, {"1", "0", "2", "36893488147419103233", "1",  //
                            "2", "0", "4", "73786976294838206466", "2",  //
                            "0", "1", "1", "0", "-3/5"}};

// b = A y for a fixed y, with its last entry changed when `consistent` is
// false.
std::vector<__mpq_struct> rhs_of(const table &t, int cols, bool consistent) {
    // Bare GMP structs: each is initialised in the loop before use, and the caller must clear
    // them, which rhs does.
    std::vector<__mpq_struct> b(static_cast<std::size_t>(t.rows) * cols);
    mpq_t a, y;
    mpq_inits(a, y, nullptr);
    for (int i = 0; i < t.rows; ++i)
        for (int c = 0; c < cols; ++c) {
            mpq_ptr s = &b[static_cast<std::size_t>(i * cols + c)];
            mpq_init(s);
            for (int j = 0; j < t.cols; ++j) {
                // Entry j of column c of y is (j + c + 2) / (j % 3 + 1), negative for odd j:
                // column 0 starts 2, -3/2, 4/3. The fraction is stored as given, -4/2 for j = c =
                // 1, and GMP's arithmetic needs it reduced first.
                mpq_set_si(y, (j % 2 ? -1 : 1) * (j + c + 2), static_cast<unsigned long>(j % 3 + 1));
                mpq_canonicalize(y);
                mpq_set_str(a, t.v[static_cast<std::size_t>(i * t.cols + j)], 10);
                mpq_canonicalize(a);
                mpq_mul(a, a, y);
                mpq_add(s, s, a);
            }
        }
    // For tall_5x3 the true last entry is 3 * 2 - 5 * 3/2 + 5 * 4/3 = 31/6, so 999 breaks the
    // dependency of row 4.
    if (!consistent) mpq_set_si(&b.back(), 999, 1);
    mpq_clears(a, y, nullptr);
    return b;
}

// Owns the numbers rhs_of made. It is passed by reference only, since a copy would share the same
// limbs and clear them twice.
struct rhs {
    std::vector<__mpq_struct> v;
    rhs(const table &t, int cols, bool consistent) : v(rhs_of(t, cols, consistent)) {}
    ~rhs() {
        for (auto &q : v) mpq_clear(&q);
    }
};

// The returned function keeps t and b by reference, so both must outlive it. Each run builds and
// frees its own matrix and outputs, so that no run sees what an earlier one left.
call_fn solve_call(const table &t, const rhs &b, int cols, int singular, bool common) {
    return [&t, &b, cols, singular, common](const vorn_exact_options &opt, std::string &out) {
        vorn_exact_options o = opt;
        o.singular = singular;
        vorn_matrix *m = matrix_of(t);
        const std::size_t nx = static_cast<std::size_t>(t.cols) * cols;
        int rc;
        if (common) {
            std::vector<__mpz_struct> num(nx), den(static_cast<std::size_t>(cols));
            // Filled with 5 so that anything written before a stop shows in the text.
            for (auto &z : num) mpz_init_set_si(&z, 5);
            for (auto &z : den) mpz_init_set_si(&z, 5);
            rc = vorn_exact_solve_common(m, b.v.data(), cols, num.data(), den.data(), &o, nullptr);
            // The comma keeps the order: the text is taken before the number is cleared.
            for (auto &z : num) out += str(&z) + " ", mpz_clear(&z);
            out += "/ ";
            for (auto &z : den) out += str(&z) + " ", mpz_clear(&z);
        } else {
            std::vector<__mpq_struct> x(nx);
            for (auto &q : x) mpq_init(&q), mpq_set_si(&q, 5, 3);
            rc = vorn_exact_solve(m, b.v.data(), cols, x.data(), &o, nullptr);
            for (auto &q : x) out += str(&q) + " ", mpq_clear(&q);
        }
        vorn_matrix_free(m);
        return rc;
    };
}

bool has(const std::vector<int> &stages, int stage) {
    for (int s : stages)
        if (s == stage) return true;
    return false;
}

TEST(ExactProgressStop, SolvesStopAtEveryCallWithTheSolutionUntouched) {
    const rhs b4(regular_4x4, 2, true), b5(tall_5x3, 1, true), b5bad(tall_5x3, 1, false),
        bs(singular_4x4, 1, true), bw(wide_3x5, 2, true);
    const std::vector<int> square =
        stop_everywhere("square", solve_call(regular_4x4, b4, 2, VORN_EXACT_SINGULAR_REPORT, false), VORN_EXACT_OK);
    EXPECT_TRUE(has(square, VORN_EXACT_STAGE_FACTOR));
    EXPECT_TRUE(has(square, VORN_EXACT_STAGE_LIFT));
    EXPECT_TRUE(has(square, VORN_EXACT_STAGE_RECONSTRUCT));
    EXPECT_TRUE(has(square, VORN_EXACT_STAGE_CHECK));
    stop_everywhere("square, common denominators", solve_call(regular_4x4, b4, 2, VORN_EXACT_SINGULAR_REPORT, true),
                    VORN_EXACT_OK);
    stop_everywhere("tall", solve_call(tall_5x3, b5, 1, VORN_EXACT_SINGULAR_REPORT, false), VORN_EXACT_OK);
    stop_everywhere("tall, inconsistent", solve_call(tall_5x3, b5bad, 1, VORN_EXACT_SINGULAR_REPORT, false),
                    VORN_EXACT_INCONSISTENT);
    // The right-hand side is consistent, yet with SINGULAR_REPORT the answer is SINGULAR; the same
    // system is solved under SINGULAR_SOLVE below.
    stop_everywhere("singular, reported", solve_call(singular_4x4, bs, 1, VORN_EXACT_SINGULAR_REPORT, false),
                    VORN_EXACT_SINGULAR);
    stop_everywhere("singular, solved", solve_call(singular_4x4, bs, 1, VORN_EXACT_SINGULAR_SOLVE, false),
                    VORN_EXACT_OK);
    stop_everywhere("wide, solved", solve_call(wide_3x5, bw, 2, VORN_EXACT_SINGULAR_SOLVE, true), VORN_EXACT_OK);
}

// Keeps t by reference, as solve_call does. The result starts at 5/3, which none of the stopped
// runs may change, not even to the zero of a singular matrix.
call_fn determinant_call(const table &t, bool certify) {
    return [&t, certify](const vorn_exact_options &opt, std::string &out) {
        vorn_exact_options o = opt;
        o.certify = certify;
        vorn_matrix *m = matrix_of(t);
        mpq_t det;
        mpq_init(det);
        mpq_set_si(det, 5, 3);
        const int rc = vorn_exact_determinant(m, det, &o, nullptr);
        out = str(det);
        mpq_clear(det);
        vorn_matrix_free(m);
        return rc;
    };
}

TEST(ExactProgressStop, DeterminantsStopAtEveryCallWithTheResultUntouched) {
    stop_everywhere("regular", determinant_call(regular_4x4, false), VORN_EXACT_OK);
    stop_everywhere("regular, certified", determinant_call(regular_4x4, true), VORN_EXACT_OK);
    // With a = 2^100 the matrix is [a, a + 1; a - 1, a], so the determinant is a^2 - (a^2 - 1) = 1
    // although the entries are large.
    const std::vector<int> big = stop_everywhere("unimodular, large entries", determinant_call(unimodular_big, false),
                                                 VORN_EXACT_OK);
    EXPECT_TRUE(has(big, VORN_EXACT_STAGE_DETERMINANT));
    stop_everywhere("unimodular, large entries, certified", determinant_call(unimodular_big, true), VORN_EXACT_OK);
    // A zero determinant is an answer like any other, so the call returns OK and not SINGULAR.
    stop_everywhere("singular", determinant_call(singular_4x4, false), VORN_EXACT_OK);
    stop_everywhere("singular, certified", determinant_call(singular_4x4, true), VORN_EXACT_OK);
}

call_fn rank_call(const table &t, bool certify) {
    return [&t, certify](const vorn_exact_options &opt, std::string &out) {
        vorn_exact_options o = opt;
        o.certify = certify;
        vorn_matrix *m = matrix_of(t);
        // No matrix has rank -5, so a rank written before a stop cannot pass for the fill.
        int r = -5;
        const int rc = vorn_exact_rank(m, &r, &o, nullptr);
        out = std::to_string(r);
        vorn_matrix_free(m);
        return rc;
    };
}

TEST(ExactProgressStop, RanksStopAtEveryCallWithTheRankUntouched) {
    stop_everywhere("wide", rank_call(wide_3x5, false), VORN_EXACT_OK);
    stop_everywhere("wide, certified", rank_call(wide_3x5, true), VORN_EXACT_OK);
    stop_everywhere("singular square, certified", rank_call(singular_4x4, true), VORN_EXACT_OK);
    stop_everywhere("tall, certified", rank_call(tall_5x3, true), VORN_EXACT_OK);
}

}  // namespace
