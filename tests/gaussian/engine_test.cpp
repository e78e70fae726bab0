// The elimination engine: call traces on hand-derived cases, the double
// records' pivot rule, bit-identical inlined and generic double paths,
// values that own memory, and the contract checks.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "augmentation_ops.hpp"
#include "child.hpp"
#include "invariants.hpp"
#include "value_types.hpp"
#include "vorn.h"

using namespace vorn_test;

namespace {

int64_t i64(const void *v) { return *static_cast<const int64_t *>(v); }

// An augmentation that does nothing but log every slot call, with its
// arguments, values through `show`, into `log`.
struct recorder {
    std::vector<std::string> *log;
    std::string (*show)(const void *value);
    int accept = 1;                  // what underspecified answers
    std::function<void()> on_event;  // runs after each logged call (misbehaving slots)
    vorn_augmentation_ops ops{};

    recorder(std::vector<std::string> *log_, std::string (*show_)(const void *),
             bool with_underspecified = true)
        : log(log_), show(show_) {
        ops.divide_row = [](void *c, void *, uint32_t row, const void *pivot) {
            self(c)->put("divide_row " + std::to_string(row) + " " + self(c)->show(pivot));
        };
        ops.eliminate = [](void *c, void *, uint32_t pivot_row, const void *factor, uint32_t target_row) {
            self(c)->put("eliminate " + std::to_string(pivot_row) + " " + self(c)->show(factor) + " " +
                         std::to_string(target_row));
        };
        ops.swap_rows = [](void *c, void *, uint32_t row1, uint32_t row2) {
            self(c)->put("swap_rows " + std::to_string(row1) + " " + std::to_string(row2));
        };
        if (with_underspecified)
            ops.underspecified = [](void *c, void *, uint32_t column, uint32_t row) {
                self(c)->put("underspecified " + std::to_string(column) + " " + std::to_string(row));
                return self(c)->accept;
            };
        ops.column_done = [](void *c, void *) { self(c)->put("column_done"); };
        ops.context = this;
    }
    recorder(const recorder &) = delete;
    recorder &operator=(const recorder &) = delete;

    void put(std::string s) {
        log->push_back(std::move(s));
        if (on_event) on_event();
    }
    static recorder *self(void *c) { return static_cast<recorder *>(c); }
};

std::string show_i64(const void *v) { return std::to_string(i64(v)); }

// int64 coefficients whose descriptor calls (the counting type), arithmetic
// ("div a b", "mul a b", "sub a b", "score v") and augmentation slots all
// go to one log, so a trace shows their interleaving.
struct traced {
    counting_type type;
    vorn_gaussian_info ginfo{};
    recorder aug;

    explicit traced(bool scored = false, bool with_underspecified = true)
        : aug(&type.log, show_i64, with_underspecified) {
        ginfo.vinfo = &type.info;
        ginfo.divide = [](void *c, const void *a, const void *b, void *out) {
            log_op(c, "div", a, b);
            *static_cast<int64_t *>(out) = i64(a) / i64(b);
        };
        ginfo.multiply = [](void *c, const void *a, const void *b, void *out) {
            log_op(c, "mul", a, b);
            *static_cast<int64_t *>(out) = i64(a) * i64(b);
        };
        ginfo.subtract = [](void *c, const void *a, const void *b, void *out) {
            log_op(c, "sub", a, b);
            *static_cast<int64_t *>(out) = i64(a) - i64(b);
        };
        if (scored)
            ginfo.pivot_score = [](void *c, const void *v) {
                static_cast<traced *>(c)->type.log.push_back("score " + std::to_string(i64(v)));
                return i64(v) == 0 ? -1 : 0;
            };
        ginfo.context = this;
    }
    static void log_op(void *c, const char *name, const void *a, const void *b) {
        static_cast<traced *>(c)->type.log.push_back(std::string(name) + " " + std::to_string(i64(a)) + " " +
                                                     std::to_string(i64(b)));
    }

    // A matrix of the given entries; the log starts empty after it.
    vorn_matrix *matrix(int rows, int cols, std::initializer_list<std::tuple<int, int, int64_t>> entries) {
        vorn_matrix *m = vorn_matrix_alloc(rows, cols, &type.info);
        for (auto [r, c, v] : entries) vorn_matrix_set(m, r, c, &v);
        type.take();
        return m;
    }
    int solve(vorn_matrix *m) { return vorn_gaussian(m, &ginfo, nullptr, &aug.ops); }
    std::string take() { return type.take(); }
};

// Row r holds exactly the unit at (r, r) for r below n_cols; later rows are empty.
testing::AssertionResult is_identity(const vorn_matrix *m) {
    auto rows_ok = row_lists_consistent(m);
    if (!rows_ok) return rows_ok;
    for (int32_t r = 0; r < m->n_rows; ++r) {
        const vorn_element *e = m->rows[r];
        if (r >= m->n_cols) {
            if (e) return testing::AssertionFailure() << "surplus row " << r << " not empty";
            continue;
        }
        if (!e || e->col != static_cast<uint32_t>(r) || e->row_next)
            return testing::AssertionFailure() << "row " << r << " is not the unit row";
    }
    return testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Traces
// ---------------------------------------------------------------------------

TEST(GaussianTrace, NoColumnsReturnsAtOnceWithoutAnyCall) {
    traced t;
    vorn_matrix *m = t.matrix(3, 0, {});
    EXPECT_EQ(t.solve(m), 0);
    EXPECT_EQ(t.take(), "");
    EXPECT_EQ(m->n_rows, 3);
    vorn_matrix_free(m);
}

TEST(GaussianTrace, RowExchangeThenNoExchangeForAPivotAlreadyInPlace) {
    traced t;
    vorn_matrix *m = t.matrix(2, 2, {{0, 1, 1}, {1, 0, 1}, {1, 1, 1}});
    ASSERT_EQ(t.solve(m), 0);
    EXPECT_EQ(t.take(),
              "is_zero 1, swap_rows 1 0, div 1 1, divide_row 0 1, destroy 1, one, column_done, "
              "is_zero 1, divide_row 1 1, destroy 1, one, eliminate 1 1 0, destroy 1, column_done");
    EXPECT_TRUE(is_identity(m));
    vorn_matrix_free(m);
}

// Column 1's fill-in (2,1) goes to the head of its list, so it is met before
// (1,1) and wins the tie although its row is larger.
TEST(GaussianTrace, TieGoesToTheFillInLinkedAtTheHead) {
    traced t(/*scored=*/true);
    vorn_matrix *m = t.matrix(3, 3, {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 2, 1}, {2, 0, 1}});
    ASSERT_EQ(t.solve(m), 0);
    EXPECT_EQ(t.take(),
              "score 1, score 1, div 1 1, divide_row 0 1, destroy 1, one, "
              "mul 1 1, zero, sub 0 1, destroy 1, eliminate 0 1 2, destroy 1, column_done, "
              "score -1, score 1, swap_rows 2 1, divide_row 1 -1, destroy -1, one, "
              "eliminate 1 1 0, destroy 1, eliminate 1 1 2, destroy 1, column_done, "
              "score 1, divide_row 2 1, destroy 1, one, column_done");
    EXPECT_TRUE(is_identity(m));
    vorn_matrix_free(m);
}

// Column 0 leaves a stored zero at (1,1): row 1 is not empty, so column 1
// fails without asking, and the matrix is freed (row-major, zero value last).
TEST(GaussianTrace, EqualRowsFailEvenWithAnAcceptingUnderspecified) {
    traced t;
    vorn_matrix *m = t.matrix(2, 2, {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}});
    EXPECT_EQ(t.solve(m), -1);
    EXPECT_EQ(t.take(),
              "is_zero 1, div 1 1, divide_row 0 1, destroy 1, one, "
              "mul 1 1, sub 1 1, destroy 1, eliminate 0 1 1, destroy 1, column_done, "
              "is_zero 0, destroy 1, destroy 1, destroy 0, destroy 0");
}

TEST(GaussianTrace, EmptyRowReceivesAUnitPivotWithoutExchange) {
    traced t;
    vorn_matrix *m = t.matrix(2, 2, {{0, 0, 1}, {1, 0, 1}});
    ASSERT_EQ(t.solve(m), 0);
    EXPECT_EQ(t.take(),
              "is_zero 1, divide_row 0 1, destroy 1, one, eliminate 0 1 1, destroy 1, column_done, "
              "underspecified 1 1, one, is_zero 1, divide_row 1 1, destroy 1, one, column_done");
    EXPECT_TRUE(is_identity(m));
    vorn_matrix_free(m);
}

TEST(GaussianTrace, NoPivotFailsWhenUnderspecifiedRefusesOrIsAbsent) {
    for (bool present : {true, false}) {
        traced t(false, present);
        t.aug.accept = 0;
        vorn_matrix *m = t.matrix(2, 2, {{0, 0, 1}, {1, 0, 1}});
        EXPECT_EQ(t.solve(m), -1);
        EXPECT_EQ(t.take(),
                  std::string("is_zero 1, divide_row 0 1, destroy 1, one, eliminate 0 1 1, destroy 1, "
                              "column_done, ") +
                      (present ? "underspecified 1 1, " : "") + "destroy 1, destroy 0");
    }
}

// The stored zero at (1,0) is eliminated like any factor and creates the
// fill-in (1,1), itself a stored zero that is skipped as a pivot and then
// eliminated in column-list order: the fill-in first, from the head.
TEST(GaussianTrace, StoredZeroIsEliminatedAndCreatesFillIn) {
    traced t;
    vorn_matrix *m = t.matrix(3, 2, {{0, 0, 1}, {0, 1, 2}, {2, 1, 1}});
    vorn_element *stored_zero;
    ASSERT_EQ(vorn_matrix_find_or_create_element(m, 1, 0, &stored_zero), 0);
    *static_cast<int64_t *>(VORN_M_VALUE(stored_zero)) = 0;
    ASSERT_EQ(t.solve(m), 0);
    EXPECT_EQ(t.take(),
              "is_zero 1, div 2 1, divide_row 0 1, destroy 1, one, "
              "mul 0 2, zero, sub 0 0, destroy 0, eliminate 0 0 1, destroy 0, column_done, "
              "is_zero 0, is_zero 1, swap_rows 2 1, divide_row 1 1, destroy 1, one, "
              "eliminate 1 0 2, destroy 0, eliminate 1 2 0, destroy 2, column_done");
    EXPECT_TRUE(is_identity(m));
    vorn_matrix_free(m);
}

// Without pivot_score the search stops at the first non-zero candidate;
// rows above the column are skipped without a call.
TEST(GaussianTrace, PivotSearchSkipsEarlierRowsAndStopsAtFirstNonZero) {
    traced t;
    // Column 1 after column 0: (0,1) above, then (1,1) = 0, (2,1) = 3, (3,1) = 5.
    vorn_matrix *m = t.matrix(4, 2, {{0, 0, 1}, {0, 1, 1}, {2, 1, 3}, {3, 1, 5}});
    vorn_element *z;
    vorn_matrix_find_or_create_element(m, 1, 1, &z);
    *static_cast<int64_t *>(VORN_M_VALUE(z)) = 0;
    t.aug.on_event = [&] {
        if (t.type.log.back() == "column_done") t.type.log.push_back("|");
    };
    ASSERT_EQ(t.solve(m), 0);
    std::string trace = t.take();
    std::string column1 = trace.substr(trace.find("|, ") + 3);
    EXPECT_EQ(column1.substr(0, column1.find(", swap")), "is_zero 0, is_zero 3");
    EXPECT_NE(column1.find("swap_rows 2 1"), std::string::npos);
    vorn_matrix_free(m);
}

// ---------------------------------------------------------------------------
// Doubles
// ---------------------------------------------------------------------------

std::string show_double(const void *v) {
    double x;
    std::memcpy(&x, v, sizeof x);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", x);
    return buf;
}

TEST(GaussianDouble, ScoreTakesTheLargerCandidateMetSecond) {
    std::vector<std::string> log;
    recorder aug(&log, show_double);
    vorn_matrix *m = vorn_matrix_double_alloc(2, 2);
    vorn_matrix_double_set(m, 0, 0, 1e-10);
    vorn_matrix_double_set(m, 0, 1, 1.0);
    vorn_matrix_double_set(m, 1, 0, 0.5);
    ASSERT_EQ(vorn_gaussian(m, &vorn_double_gaussian_info, nullptr, &aug.ops), 0);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "swap_rows 1 0");
    const double half = 0.5;
    EXPECT_EQ(log[1], "divide_row 0 " + show_double(&half));
    vorn_matrix_free(m);
}

TEST(GaussianDouble, ALoneCandidateBelowTheCutOffHasNoPivot) {
    std::vector<std::string> log;
    recorder aug(&log, show_double);
    vorn_matrix *m = vorn_matrix_double_alloc(1, 1);
    vorn_matrix_double_set(m, 0, 0, 1e-10);
    // Row 0 holds the candidate, so no row is empty and nothing is asked.
    EXPECT_EQ(vorn_gaussian(m, &vorn_double_gaussian_info, nullptr, &aug.ops), -1);
    EXPECT_TRUE(log.empty());
}

// A random system of doubles over several magnitudes, with some exact
// cancellations and stored zeros, the same in two matrices.
void random_double_system(std::mt19937 &rng, int rows, int cols, vorn_matrix *a, vorn_matrix *b) {
    std::uniform_real_distribution<double> mantissa(-2.0, 2.0);
    std::uniform_int_distribution<int> exponent(-40, 20), pick(0, 9);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            int k = pick(rng);
            if (k < 5) continue;
            double v = k == 9 ? 1.0 : std::ldexp(mantissa(rng), k == 8 ? exponent(rng) : 0);
            vorn_matrix_double_set(a, r, c, v);
            vorn_matrix_double_set(b, r, c, v);
        }
}

// The inlined double path (the library's own record) and the generic path
// (a copy of it at another address) give the same trace, bit for bit, and
// the same dense results.
TEST(GaussianDouble, InlinedAndGenericPathsAreBitIdentical) {
    const vorn_gaussian_info generic = vorn_double_gaussian_info;
    ASSERT_EQ(generic.vinfo, &vorn_double_value_info);
    std::mt19937 rng(20240611);
    int failures = 0, successes = 0;
    for (int iter = 0; iter < 300; ++iter) {
        int cols = 1 + static_cast<int>(rng() % 9), rows = cols + static_cast<int>(rng() % 3);
        vorn_matrix *a = vorn_matrix_double_alloc(rows, cols), *b = vorn_matrix_double_alloc(rows, cols);
        random_double_system(rng, rows, cols, a, b);
        vorn_matrix *a2 = vorn_matrix_double_alloc(rows, cols), *b2 = vorn_matrix_double_alloc(rows, cols);
        vorn_matrix_copy(a2, a);
        vorn_matrix_copy(b2, b);

        std::vector<std::string> log_a, log_b;
        recorder rec_a(&log_a, show_double), rec_b(&log_b, show_double);
        rec_a.accept = rec_b.accept = static_cast<int>(iter % 2);
        int ra = vorn_gaussian(a, &vorn_double_gaussian_info, nullptr, &rec_a.ops);
        int rb = vorn_gaussian(b, &generic, nullptr, &rec_b.ops);
        ASSERT_EQ(ra, rb) << iter;
        ASSERT_EQ(log_a, log_b) << iter;
        (ra == 0 ? successes : failures)++;
        if (ra == 0) {
            EXPECT_TRUE(is_identity(a));
            vorn_matrix_free(a);
            vorn_matrix_free(b);
        }

        std::vector<double> block_a(static_cast<size_t>(rows) * 3), block_b;
        std::uniform_real_distribution<double> rhs(-4.0, 4.0);
        for (double &x : block_a) x = rhs(rng);
        block_b = block_a;
        ra = vorn_gaussian_densematrix(a2, &vorn_double_gaussian_info, block_a.data(), 3, 3 * sizeof(double),
                                       &vorn_double_gaussianaugmentation_info);
        rb = vorn_gaussian_densematrix(b2, &generic, block_b.data(), 3, 3 * sizeof(double),
                                       &vorn_double_gaussianaugmentation_info);
        ASSERT_EQ(ra, rb);
        EXPECT_EQ(std::memcmp(block_a.data(), block_b.data(), block_a.size() * sizeof(double)), 0) << iter;
        if (ra == 0) {
            vorn_matrix_free(a2);
            vorn_matrix_free(b2);
        }
    }
    EXPECT_GT(successes, 50);
    EXPECT_GT(failures, 10);
}

// ---------------------------------------------------------------------------
// Values that own memory
// ---------------------------------------------------------------------------


void set_boxed(boxed_type &t, vorn_matrix *m, int r, int c, int64_t x) {
    void *v;
    t.put_new(&v, x);
    vorn_matrix_set(m, r, c, &v);
    if (boxed_type::get(&v) == 0) t.info.destroy(&t, &v);  // not stored: still ours
}

// Pivots, products, factors, fill-in and unit pivots of boxes: whatever the
// engine supersedes or releases is destroyed exactly once.
TEST(GaussianBoxed, NothingLeaksAndNothingIsDestroyedTwice) {
    boxed_type t;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(-2, 2);
    for (int iter = 0; iter < 60; ++iter) {
        int cols = 1 + static_cast<int>(rng() % 5), rows = cols + static_cast<int>(rng() % 2);
        vorn_matrix *m = vorn_matrix_alloc(rows, cols, &t.info);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                if (rng() % 2) set_boxed(t, m, r, c, value(rng));
        int result = vorn_gaussian(m, &t.ginfo, nullptr, &ignoring_ops);
        if (result == 0) {
            EXPECT_TRUE(is_identity(m));
            EXPECT_EQ(t.live, static_cast<long>(element_count(m)) + 1);
            vorn_matrix_free(m);
        }
        EXPECT_EQ(t.live, 0) << iter;
    }
}

// ---------------------------------------------------------------------------
// Contract checks
// ---------------------------------------------------------------------------

TEST(GaussianDeathTest, PreconditionsInOrder) {
    traced t;
    vorn_value_info look_alike = t.type.info;
    vorn_matrix *other = vorn_matrix_alloc(2, 2, &look_alike);
    vorn_matrix *wide = vorn_matrix_alloc(1, 2, &t.type.info);
    vorn_matrix *wide_other = vorn_matrix_alloc(1, 2, &look_alike);
    EXPECT_CONTRACT_FAILURE("vorn_gaussian.cpp", "m->vinfo == ginfo->vinfo", t.solve(other));
    EXPECT_CONTRACT_FAILURE("vorn_gaussian.cpp", "m->vinfo == ginfo->vinfo", t.solve(wide_other));
    EXPECT_CONTRACT_FAILURE("vorn_gaussian.cpp", "m->n_rows >= m->n_cols", t.solve(wide));
    // The double record against a matrix of another descriptor.
    EXPECT_CONTRACT_FAILURE("vorn_gaussian.cpp", "m->vinfo == ginfo->vinfo",
                            vorn_gaussian(other, &vorn_double_gaussian_info, nullptr, &ignoring_ops));
    for (vorn_matrix *x : {other, wide, wide_other}) vorn_matrix_free(x);
}

// Slots that change the coefficient matrix break the engine's invariants;
// its internal checks report them instead of corrupting the lists.
TEST(GaussianDeathTest, InternalChecksCatchSlotsThatEditTheMatrix) {
    const int64_t one = 1;
    {
        // underspecified stores (1,0) ahead of the unit pivot in row 1.
        traced t;
        vorn_matrix *m = t.matrix(2, 2, {{0, 0, 1}});
        t.aug.on_event = [&] {
            if (t.type.log.back() == "underspecified 1 1") vorn_matrix_set(m, 1, 0, &one);
        };
        EXPECT_CONTRACT_FAILURE("vorn_gaussian.cpp", "pivot->col==pivot_col", t.solve(m));
        vorn_matrix_free(m);
    }
    {
        // divide_row for column 1 puts (1,0) before the pivot (1,1).
        traced t;
        vorn_matrix *m = t.matrix(2, 2, {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}});
        t.aug.on_event = [&] {
            if (t.type.log.back() == "divide_row 1 1") vorn_matrix_set(m, 1, 0, &one);
        };
        EXPECT_CONTRACT_FAILURE("vorn_gaussian.cpp", "m->rows[row1] == pivot", t.solve(m));
        vorn_matrix_free(m);
    }
    {
        // eliminate for row 2 puts (2,0) before the factor (2,1).
        traced t;
        vorn_matrix *m = t.matrix(3, 2, {{0, 0, 1}, {1, 1, 1}, {2, 1, 1}});
        t.aug.on_event = [&] {
            if (t.type.log.back() == "eliminate 1 1 2") vorn_matrix_set(m, 2, 0, &one);
        };
        EXPECT_CONTRACT_FAILURE("vorn_gaussian.cpp", "*mul_element_slot == mul_element", t.solve(m));
        vorn_matrix_free(m);
    }
}

// A type whose one is its zero cannot give a column a unit pivot: the unit
// is not stored, and the engine reports the missing pivot instead of
// reading through a null row.
TEST(GaussianDeathTest, UnitPivotThatIsZeroIsReported) {
    traced t;
    t.type.info.one = [](void *, void *out) { *static_cast<int64_t *>(out) = 0; };
    vorn_matrix *m = t.matrix(1, 1, {});
    EXPECT_CONTRACT_FAILURE("vorn_gaussian.cpp", "pivot", t.solve(m));
    vorn_matrix_free(m);
}

}  // namespace
