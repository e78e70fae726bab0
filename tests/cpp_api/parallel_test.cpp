// The C++ layer's thread executor and its products over threads: the same
// results as without one, and the layer's own refusals.
#include "invariants.hpp"
#include "vorn.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

using vorn_test::lists_consistent;

namespace {

vorn::matrix<double> scattered(int rows, int cols, unsigned seed) {
    vorn::matrix<double> m(vorn::double_records(), rows, cols);
    std::mt19937 rng(seed);
    for (int i = 0; i < rows; ++i)
        for (int t = 0; t < 5; ++t)
            m.set(i, static_cast<int>(rng() % static_cast<unsigned>(cols)), (static_cast<int>(rng() % 2001) - 1000) / 7.0);
    return m;
}

bool same_bits(const vorn::matrix<double> &a, const vorn::matrix<double> &b) {
    if (a.rows() != b.rows() || a.cols() != b.cols() || a.stored() != b.stored()) return false;
    for (int i = 0; i < a.rows(); ++i) {
        const vorn_element *p = a.raw()->rows[i], *q = b.raw()->rows[i];
        for (; p && q; p = p->row_next, q = q->row_next)
            if (p->col != q->col || std::memcmp(VORN_M_VALUE(p), VORN_M_VALUE(q), sizeof(double)) != 0) return false;
        if (p || q) return false;
    }
    return true;
}

TEST(ParallelCpp, ProductsOverAnExecutorAreTheSerialOnes) {
    const vorn::matrix<double> a = scattered(900, 700, 1), b = scattered(700, 800, 2);
    const vorn::matrix<double> serial = vorn::multiply(a, b);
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

TEST(ParallelCpp, ExecutorMovesAndRefusesFewerThanOneThread) {
    EXPECT_THROW(vorn::thread_executor(0), vorn::argument_error);
    EXPECT_THROW(vorn::thread_executor(-3), std::invalid_argument);
    vorn::thread_executor first(2);
    const vorn_executor *raw = first.get();
    ASSERT_NE(raw, nullptr);
    vorn::thread_executor second(std::move(first));
    EXPECT_EQ(second.get(), raw);
    EXPECT_EQ(first.get(), nullptr);  // NOLINT(bugprone-use-after-move): a moved-from executor holds nothing
    vorn::thread_executor third(3);
    third = std::move(second);
    EXPECT_EQ(third.get(), raw);
    const vorn::matrix<double> a = scattered(50, 50, 3);
    EXPECT_TRUE(same_bits(vorn::multiply(a, a, third.get()), vorn::multiply(a, a)));
}

}  // namespace
