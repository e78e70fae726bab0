// vorn::modular: the ready modular records through the C++ layer, its
// refusals, and an LU over it checked against the system.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vorn.hpp"

namespace {

// Holds the product of two residues below 2^63, which can need 126 bits.
__extension__ typedef unsigned __int128 u128;

TEST(CppModular, RefusesAModulusThatIsNotAPrimeBelowTwoToThe63) {
    // 91 is 7 * 13, 2^63 is the first value past the bound, and UINT64_MAX - 58 is the prime 2^64
    // - 59, refused for its size alone.
    for (uint64_t p : {uint64_t{0}, uint64_t{1}, uint64_t{91}, uint64_t{1} << 63, UINT64_MAX - 58})
        EXPECT_THROW(vorn::modular{p}, vorn::argument_error) << p;
    vorn::modular f(2);
    EXPECT_EQ(f.modulus(), 2u);
    EXPECT_EQ(f.from_int(-3), 1u);
    EXPECT_EQ(f.vinfo, &f.raw().value_info);
    EXPECT_EQ(f.zero(), 0u);
    EXPECT_EQ(f.one(), 1u);
}

TEST(CppModular, LuSolvesAndRanksModuloALargePrime) {
    const uint64_t p = (uint64_t{1} << 62) + 135;  // prime
    ASSERT_TRUE(vorn_modular_is_prime(p));
    vorn::modular f(p);
    const int n = 4;
    vorn::matrix<uint64_t> m(f, n, n);
    const int64_t a[n][n] = {{2, -1, 0, 0}, {-1, 2, -1, 0}, {0, -1, 2, -1}, {0, 0, -1, 2}};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) m.set(i, j, f.from_int(a[i][j]));
    vorn::lu<uint64_t> lu;
    ASSERT_EQ(lu.factor(m), vorn::lu_status::factored);
    // The tridiagonal matrix of order n with 2 on the diagonal and -1 beside it has determinant n
    // + 1, here 5.
    EXPECT_EQ(lu.determinant(), 5u);
    std::vector<uint64_t> x = {1, p - 1, 7, p - 2};
    const std::vector<uint64_t> b = x;
    lu.solve(x, 1);
    for (int i = 0; i < n; ++i) {
        u128 sum = 0;
        // Reducing after every term keeps sum below p, so adding a product below p^2 stays within
        // 128 bits.
        for (int j = 0; j < n; ++j) sum = (sum + u128{f.from_int(a[i][j])} * x[j]) % p;
        EXPECT_EQ(static_cast<uint64_t>(sum), b[i]) << i;
    }
}

}  // namespace
