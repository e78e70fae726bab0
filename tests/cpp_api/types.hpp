// C++ value types for the tests of vorn.hpp: exact arithmetic modulo
// 2^31 - 1 (trivially copyable), an integer in a heap box (owns memory, so
// leaks and double destroys show), a type without arithmetic, and GMP
// rationals when gmpxx is there.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "value_types.hpp"
#include "vorn.hpp"

#if VORN_TEST_HAVE_GMPXX
#include <gmpxx.h>
// GMP keeps a rational's limbs on the heap and never points into the value.
template <>
struct vorn::is_relocatable<mpq_class> : std::true_type {};
#endif

namespace vorn_cpp_test {

using vorn_test::gfp;

struct modp {
    uint32_t v = 0;
    modp() = default;
    modp(int64_t x) : v(gfp::of(x)) {}  // NOLINT: implicit from integers, like a number
    friend modp operator+(modp a, modp b) { return raw(gfp::add(a.v, b.v)); }
    friend modp operator-(modp a, modp b) { return raw(gfp::sub(a.v, b.v)); }
    friend modp operator*(modp a, modp b) { return raw(gfp::mul(a.v, b.v)); }
    friend modp operator/(modp a, modp b) { return raw(gfp::div(a.v, b.v)); }
    friend bool operator==(modp a, modp b) { return a.v == b.v; }
    friend bool operator!=(modp a, modp b) { return a.v != b.v; }
    static modp raw(uint32_t x) {
        modp r;
        r.v = x;
        return r;
    }
};

// Not trivially copyable, but valid at any address. `live` counts the boxes
// in existence.
struct boxed {
    static inline long live = 0;
    int64_t *box;
    boxed(int64_t x = 0) : box(new int64_t(x)) { ++live; }  // NOLINT: implicit from integers
    boxed(const boxed &o) : boxed(*o.box) {}
    boxed &operator=(const boxed &o) {
        *box = *o.box;
        return *this;
    }
    boxed &operator=(boxed &&o) noexcept {
        std::swap(box, o.box);
        return *this;
    }
    ~boxed() {
        delete box;
        --live;
    }
    int64_t get() const { return *box; }
    friend boxed operator+(const boxed &a, const boxed &b) { return boxed(*a.box + *b.box); }
    friend boxed operator-(const boxed &a, const boxed &b) { return boxed(*a.box - *b.box); }
    friend boxed operator*(const boxed &a, const boxed &b) { return boxed(*a.box * *b.box); }
    friend boxed operator/(const boxed &a, const boxed &b) { return boxed(*a.box / *b.box); }
    friend bool operator==(const boxed &a, const boxed &b) { return *a.box == *b.box; }
};

// Storable, without arithmetic.
struct label {
    char text[8];
    friend bool operator==(const label &a, const label &b) { return std::string(a.text) == b.text; }
};

}  // namespace vorn_cpp_test

template <>
struct vorn::is_relocatable<vorn_cpp_test::boxed> : std::true_type {};
template <>
struct vorn::value_traits<vorn_cpp_test::label> {
    static vorn_cpp_test::label zero() { return vorn_cpp_test::label{""}; }
    static vorn_cpp_test::label one() { return vorn_cpp_test::label{"one"}; }
};

namespace vorn_cpp_test {

// Leak accounting for boxed: every test ends with as many boxes as it began.
struct CppBoxed : testing::Test {
    vorn::value_type<boxed> type;  // holds its own zero and one
    long base = boxed::live;
    void TearDown() override { EXPECT_EQ(boxed::live, base) << "boxes leaked or destroyed twice"; }
};

}  // namespace vorn_cpp_test
