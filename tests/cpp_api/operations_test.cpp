// The C++ layer's everyday operations over doubles (the library's inlined
// records) and GMP rationals (values that own memory, so leaks and double
// destroys show under the sanitizers), and the refusals it raises as
// exceptions before the library would end the process.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpp_api/types.hpp"
#include "invariants.hpp"
#include "vorn.hpp"

namespace {

using vorn_test::lists_consistent;

// Rows are (0, 2, 0, -1), (5, 0, 0, 0) and (0, 0, 3, 4). The numbers expected in check_everyday
// derive from these five entries, so a change here changes them too.
template <class T>
vorn::matrix<T> sample(const vorn::records<T> &type) {
    vorn::matrix<T> m(type, 3, 4);
    m.set(0, 1, T(2));
    m.set(0, 3, T(-1));
    m.set(1, 0, T(5));
    m.set(2, 2, T(3));
    m.set(2, 3, T(4));
    return m;
}

template <class T>
void check_everyday(const vorn::records<T> &type) {
    vorn::matrix<T> m = sample(type);
    vorn::matrix<T> t = vorn::transpose(m);
    ASSERT_EQ(t.rows(), 4);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(t.get(j, i), m.get(i, j));
    // Turns t back into m, which the two sums below rely on.
    vorn::transpose_in_place(t);
    EXPECT_TRUE(lists_consistent(t.raw()));
    // Every sum cancels, and the stored count of 0 shows that cancelled cells are dropped rather
    // than kept as zeros.
    vorn::matrix<T> s = vorn::add(T(2), m, T(-2), t);  // m - m
    EXPECT_EQ(s.stored(), 0u);
    vorn::matrix<T> d = vorn::add(T(1), m, T(1), t);
    EXPECT_EQ(d.get(2, 3), T(8));
    // d was 2 m, so halving gives m again. The outer T turns GMP's unevaluated quotient into a
    // value.
    vorn::scale(d, T(T(1) / T(2)));
    EXPECT_EQ(d.get(2, 3), T(4));
    // The zero factor removes the 5 of row 1, leaving four entries; row 2 becomes 9 and 12.
    vorn::scale_rows(d, std::vector<T>{T(1), T(0), T(3)});
    EXPECT_EQ(d.stored(), 4u);
    EXPECT_EQ(d.get(2, 2), T(9));
    vorn::scale_cols(d, std::vector<T>{T(1), T(1), T(1), T(-1)});
    EXPECT_EQ(d.get(2, 3), T(-12));
    EXPECT_TRUE(lists_consistent(d.raw()));

    std::vector<T> x{T(1), T(2), T(3), T(4)}, y{T(1), T(1), T(1)};
    // Each row sum gains 10 * 1 from the old y: 0 + 10, 5 + 10, 25 + 10.
    vorn::multiply(T(1), m, x, T(10), y);  // rows: 2*2 - 4, 5, 9 + 16
    EXPECT_EQ(y, (std::vector<T>{T(10), T(15), T(35)}));
    std::vector<T> yt(4, T(7));
    // With the transpose, column 3 gives 2 * (-1 * 10 + 4 * 35) = 260; the factor 0 discards the
    // old sevens.
    vorn::multiply(T(2), m, y, T(0), yt, true);
    EXPECT_EQ(yt, (std::vector<T>{T(150), T(40), T(210), T(260)}));
    std::vector<T> xx{T(1), T(2), T(3), T(4), T(0), T(0), T(0), T(1)}, yy(6, T(0));
    // The two vectors lie one after the other, (1, 2, 3, 4) then (0, 0, 0, 1), and so do the
    // results.
    vorn::multiply(T(1), m, xx, T(0), yy, false, 2);
    EXPECT_EQ(yy, (std::vector<T>{T(0), T(5), T(25), T(-1), T(0), T(4)}));

    for (auto format : {vorn::compressed_format::csc, vorn::compressed_format::csr}) {
        const vorn::compressed<T> c = vorn::to_compressed(m, format);
        const vorn::matrix<T> back = vorn::from_compressed(type, c);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) EXPECT_EQ(back.get(i, j), m.get(i, j));
        const vorn::compressed<T, int64_t> wide = vorn::to_compressed<T, int64_t>(back, format);
        EXPECT_EQ(wide.values, c.values);
        EXPECT_EQ(wide.pointers.back(), 5);
    }
    // One column of two rows that names row 1 twice: refused by default, summed to 1 + 3 = 4 on
    // request.
    vorn::compressed<T> twice{vorn::compressed_format::csc, 2, 1, {0, 3}, {1, 0, 1}, {T(1), T(2), T(3)}};
    EXPECT_THROW(vorn::from_compressed(type, twice), vorn::argument_error);
    EXPECT_EQ(vorn::from_compressed(type, twice, vorn::duplicates::sum).get(1, 0), T(4));
    // Row 2 does not exist in a matrix of two rows, and this also removes the duplicate, so only
    // the range is at fault.
    twice.indices[0] = 2;
    EXPECT_THROW(vorn::from_compressed(type, twice), vorn::argument_error);
    // The range 1 to 3 covers the valid indices 0 and 1, which leaves the non-zero start as the
    // only error.
    twice.pointers = {1, 3};
    EXPECT_THROW(vorn::from_compressed(type, twice), vorn::argument_error);
    // The end, 4, lies past the three stored entries.
    twice.pointers = {0, 4};
    EXPECT_THROW(vorn::from_compressed(type, twice), vorn::argument_error);
    EXPECT_THROW(vorn::multiply(T(1), m, y, T(0), y), vorn::argument_error);
    EXPECT_THROW(vorn::scale_rows(m, std::vector<T>(4, T(1))), vorn::argument_error);
    EXPECT_THROW(vorn::add(T(1), m, T(1), vorn::matrix<T>(type, 4, 3)), vorn::argument_error);
    vorn::matrix<T> empty;
    EXPECT_THROW(vorn::transpose(empty), vorn::state_error);
}

TEST(CppApiOps, Doubles) {
    vorn::value_type<double> d;
    check_everyday<double>(d);
}

TEST(CppApiOps, Rationals) {
    vorn::value_type<mpq_class> q;
    check_everyday<mpq_class>(q);
}

TEST(CppApiOps, ModularIntegers) {
    vorn::value_type<vorn_cpp_test::modp> p;
    vorn::matrix<vorn_cpp_test::modp> m(p, 2, 2);
    m.set(0, 1, vorn_cpp_test::modp(3));
    const auto c = vorn::to_compressed(m, vorn::compressed_format::csr);
    EXPECT_EQ(c.indices, std::vector<int32_t>{1});
    EXPECT_EQ(vorn::transpose(m).get(1, 0), vorn_cpp_test::modp(3));
}

}  // namespace
