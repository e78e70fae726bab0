// The C++ layer's thread executor and its products over threads: the same
// results as without one, and the layer's own refusals.
#include "invariants.hpp"
#include "test_executors.hpp"
#include "vorn.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <random>
#include <utility>
#include <vector>

using vorn_test::lists_consistent;

namespace {

// Draws at most five entries a row from a fixed seed. Dividing by 7 makes most values inexact, so
// a product that adds its terms in another order is likely to differ in the last bits, which
// same_bits would notice.
vorn::matrix<double> scattered(int rows, int cols, unsigned seed) {
    vorn::matrix<double> m(vorn::double_records(), rows, cols);
    std::mt19937 rng(seed);
    for (int i = 0; i < rows; ++i)
        for (int t = 0; t < 5; ++t)
            m.set(i, static_cast<int>(rng() % static_cast<unsigned>(cols)), (static_cast<int>(rng() % 2001) - 1000) / 7.0);
    return m;
}

// Compares shape and entry count, then walks both row lists in step. Comparing bytes instead of
// values tells 0.0 from -0.0 and lets equal NaN patterns match.
bool same_bits(const vorn::matrix<double> &a, const vorn::matrix<double> &b) {
    if (a.rows() != b.rows() || a.cols() != b.cols() || a.stored() != b.stored()) return false;
    for (int i = 0; i < a.rows(); ++i) {
        const vorn_element *p = a.raw()->rows[i], *q = b.raw()->rows[i];
        for (; p && q; p = p->row_next, q = q->row_next)
            if (p->col != q->col || std::memcmp(VORN_M_VALUE(p), VORN_M_VALUE(q), sizeof(double)) != 0) return false;
        // The walk stops at the end of the shorter list, so a leftover entry means the rows differ
        // in length.
        if (p || q) return false;
    }
    return true;
}

TEST(ParallelCpp, ProductsOverAnExecutorAreTheSerialOnes) {
    const vorn::matrix<double> a = scattered(900, 700, 1), b = scattered(700, 800, 2);
    const vorn::matrix<double> serial = vorn::multiply(a, b);
    // The dense product leaves cells that no pair of entries reaches, so both blocks must start
    // from the same 0.25 for the byte comparison to hold.
    std::vector<double> serial_dense(900 * 800, 0.25);
    vorn::multiply(a, b, serial_dense);
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        vorn::thread_executor ex(threads);
        vorn::matrix<double> made = vorn::multiply(a, b, ex.get());
        EXPECT_TRUE(same_bits(serial, made));
        EXPECT_TRUE(lists_consistent(made.raw()));
        vorn::matrix<double> into(vorn::double_records(), 900, 800);
        vorn::multiply(a, b, into, ex.get());
        EXPECT_TRUE(same_bits(serial, into));
        std::vector<double> dense(900 * 800, 0.25);
        vorn::multiply(a, b, dense, ex.get());
        EXPECT_EQ(std::memcmp(dense.data(), serial_dense.data(), dense.size() * sizeof(double)), 0);
    }
}

// The LU over an executor: 1,500 blocks of two steps with an entry above
// each; the factor's pivots and size, and the solutions bit for bit.
TEST(ParallelCpp, LuOverAnExecutorIsTheSerialOne) {
    const int n = 3000;
    vorn::matrix<double> m(vorn::double_records(), n, n);
    // Rows i and i + 1 form one 2 x 2 block; the entry at (i - 1, i) ties it to the block before.
    // Nothing lies below the blocks, so the matrix is block upper triangular.
    for (int i = 0; i < n; i += 2) {
        // The remainder is taken first, so the diagonal runs from 2 to 2 + 4/3. Each block's
        // determinant is at least 2 * 3 - 3/77, so none is singular.
        m.set(i, i, 2.0 + i % 5 / 3.0);
        m.set(i, i + 1, 1.0 / 7.0);
        m.set(i + 1, i, 3.0 / 11.0);
        m.set(i + 1, i + 1, 3.0);
        if (i) m.set(i - 1, i, 1.0 / 3.0);
    }
    vorn::lu<double> serial;
    ASSERT_EQ(serial.factor(m), vorn::lu_status::factored);
    std::vector<double> b0(static_cast<std::size_t>(n) * 20);
    for (std::size_t k = 0; k < b0.size(); ++k) b0[k] = static_cast<double>(k % 13) / 3.0;
    std::vector<double> x0 = b0, t0 = b0;
    serial.solve(x0, 20);
    serial.solve_transpose(t0, 20);
    vorn::thread_executor ex(3);
    vorn::lu_options o;
    // The default is no executor, so options left alone give a serial factorization.
    EXPECT_EQ(o.executor, nullptr);
    o.executor = ex.get();
    vorn::lu<double> par;
    ASSERT_EQ(par.factor(m, o), vorn::lu_status::factored);
    EXPECT_EQ(par.nnz(), serial.nnz());
    // Equal pivot rows show that threads did not change the pivot choice; the solutions below
    // could agree without that only by chance.
    EXPECT_EQ(par.pivot_rows(), serial.pivot_rows());
    std::vector<double> x = b0, t = b0;
    par.solve(x, 20, ex.get());
    par.solve_transpose(t, 20, ex.get());
    EXPECT_EQ(std::memcmp(x.data(), x0.data(), x.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(t.data(), t0.data(), t.size() * sizeof(double)), 0);
}

// An executor that breaks its contract is the caller's argument that does
// not fit: vorn::argument_error from every call over it, a product into a
// matrix and a factorization leaving their objects as they were, a dense
// product and a solve holding the result the serial call gives.
TEST(ParallelCpp, BrokenExecutorsThrowArgumentErrors) {
    const vorn::matrix<double> a = scattered(400, 300, 3), b = scattered(300, 350, 4);
    std::vector<double> serial_dense(400 * 350, 0.5);
    vorn::multiply(a, b, serial_dense);
    // Blocks enough for the solve to spread them.
    const int n = 20000;
    vorn::matrix<double> m(vorn::double_records(), n, n);
    // A diagonal matrix falls apart into n blocks of one step each, with pivots 2, 3 and 4 in
    // turn.
    for (int i = 0; i < n; ++i) m.set(i, i, 2.0 + i % 3);
    vorn::lu<double> serial;
    ASSERT_EQ(serial.factor(m), vorn::lu_status::factored);
    std::vector<double> b0(static_cast<std::size_t>(n) * 4);
    for (std::size_t k = 0; k < b0.size(); ++k) b0[k] = static_cast<double>(k % 7);
    std::vector<double> x0 = b0;
    serial.solve(x0, 4);
    // Runs a call that must throw. The label is also the start of the expected message, so it has
    // to be the function's qualified name. A call that returns is recorded as a failure and the
    // test goes on; any other exception leaves the lambda.
    auto expect_refused = [](const std::function<void()> &call, const char *what) {
        try {
            call();
            ADD_FAILURE() << what << ": no exception";
        } catch (const vorn::argument_error &e) {
            EXPECT_EQ(std::string(e.what()), std::string(what) + ": the executor did not run every piece once");
        }
    };
    // The executors and their names are two arrays matched by index.
    for (std::size_t k = 0; k < std::size(vorn_test::broken_executors); ++k) {
        SCOPED_TRACE(vorn_test::broken_executor_names[k]);
        const vorn_executor *ex = &vorn_test::broken_executors[k];
        vorn::matrix<double> out(vorn::double_records(), 400, 350);
        expect_refused([&] { vorn::multiply(a, b, out, ex); }, "vorn::multiply");
        EXPECT_EQ(out.stored(), 0u);
        std::vector<double> dense(400 * 350, 0.5);
        // The call throws and still leaves the complete result, so the block is compared with the
        // serial one after the refusal.
        expect_refused([&] { vorn::multiply(a, b, dense, ex); }, "vorn::multiply");
        EXPECT_EQ(std::memcmp(dense.data(), serial_dense.data(), dense.size() * sizeof(double)), 0);
        vorn::lu_options o;
        o.executor = ex;
        vorn::lu<double> f;
        expect_refused([&] { (void)f.factor(m, o); }, "vorn::lu::factor");
        EXPECT_FALSE(f);
        std::vector<double> x = b0;
        // Uses the factor made without an executor, so only the solve itself can meet the broken
        // one.
        expect_refused([&] { serial.solve(x, 4, ex); }, "vorn::lu::solve");
        EXPECT_EQ(std::memcmp(x.data(), x0.data(), x.size() * sizeof(double)), 0);
    }
}

TEST(ParallelCpp, ExecutorMovesAndRefusesFewerThanOneThread) {
    EXPECT_THROW(vorn::thread_executor(0), vorn::argument_error);
    // Catching by the standard type checks that argument_error can be handled as
    // std::invalid_argument.
    EXPECT_THROW(vorn::thread_executor(-3), std::invalid_argument);
    vorn::thread_executor first(2);
    // The address is kept to show that moves hand over the same executor: a pointer taken from
    // get() stays the current one when ownership passes on.
    const vorn_executor *raw = first.get();
    ASSERT_NE(raw, nullptr);
    vorn::thread_executor second(std::move(first));
    EXPECT_EQ(second.get(), raw);
    EXPECT_EQ(first.get(), nullptr);  // NOLINT(bugprone-use-after-move): a moved-from executor holds nothing
    vorn::thread_executor third(3);
    // third already owns an executor of three threads, so this covers assignment over a live one.
    third = std::move(second);
    EXPECT_EQ(third.get(), raw);
    const vorn::matrix<double> a = scattered(50, 50, 3);
    // The executor still has to work after two moves, not just keep its address.
    EXPECT_TRUE(same_bits(vorn::multiply(a, a, third.get()), vorn::multiply(a, a)));
}

}  // namespace
