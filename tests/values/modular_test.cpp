// The ready modular type: its arithmetic against 128-bit remainders for
// primes from 2 to just below 2^63, the primality test that guards it, its
// checks, and every kernel that runs it inlined (storage, elimination,
// products, the LU with its rank, pivots, determinant, kernel, inverse and
// echelon form) against the same records through their function pointers,
// bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "child.hpp"
#include "vorn.h"
#include "vorn_core.hpp"

namespace {

using vorn::detail::u128;

constexpr uint64_t big_prime = (uint64_t{1} << 63) - 25;  // the largest prime below 2^63
// At the top of the range a sum of two residues reaches 2 * (2^63 - 26) = 2^64 - 52, which still
// fits an unsigned 64-bit word. At the bottom, p = 2 makes 0 and 1 the only residues.
const uint64_t primes[] = {2, 3, 5, 101, 65537, 2147483647u, 1000000007, (uint64_t{1} << 61) - 1, big_prime};

// Widening a before the multiplication keeps the whole product. With plain 64-bit operands it
// would wrap at 2^64 before the remainder is taken.
uint64_t ref_mul(uint64_t a, uint64_t b, uint64_t p) { return static_cast<uint64_t>(u128{a} * b % p); }

// Operands that reach the reduction's edges, then random residues.
std::vector<uint64_t> operands(uint64_t p, std::mt19937_64 &rng, int random_count) {
    // For p = 101 these are 0, 1, 100, 50 and 67. For p = 2 the last three all come out as 1, and
    // the repeats do no harm.
    std::vector<uint64_t> v = {0, 1, p - 1, p / 2, p - 1 - p / 3};
    // For p = 2 this would be 0, which the list already holds.
    if (p > 2) v.push_back(p - 2);
    for (int i = 0; i < random_count; ++i) v.push_back(rng() % p);
    return v;
}

// Copies the first eight bytes, so the pointer needs no particular alignment or type. For a
// 16-byte value this gives the residue and leaves the padding out.
uint64_t word(const void *v) {
    uint64_t x;
    std::memcpy(&x, v, sizeof x);
    return x;
}

TEST(Modular, RecordFunctionsAgreeWithTheRemainderFor128BitProducts) {
    // The fixed seed draws the same operands on every run, so a failure can be repeated.
    std::mt19937_64 rng(7);
    for (uint64_t p : primes) {
        SCOPED_TRACE(p);
        vorn_modular m;
        vorn_modular_init(&m, p);
        const auto ops = operands(p, rng, 40);
        // Runs over ordered pairs, so that subtraction and division meet both orders and zero
        // turns up as a divisor.
        for (uint64_t a : ops)
            for (uint64_t b : ops) {
                uint64_t out;
                m.multiply_info.multiply(&m, &a, &b, &out);
                ASSERT_EQ(out, ref_mul(a, b, p)) << a << " * " << b;
                m.multiply_info.add(&m, &a, &b, &out);
                ASSERT_EQ(out, static_cast<uint64_t>((u128{a} + b) % p));
                m.gaussian_info.subtract(&m, &a, &b, &out);
                // Adding p before taking b away keeps the unsigned value from going below zero,
                // since b < p. For p = 5, 1 - 3 becomes (1 + 5 - 3) % 5 = 3.
                ASSERT_EQ(out, static_cast<uint64_t>((u128{a} + p - b) % p));
                m.gaussian_info.divide(&m, &a, &b, &out);
                // Division by zero is expected to give 0 rather than fail. Any other quotient is
                // checked by multiplying back, which settles it because inverses modulo a prime
                // are unique: for p = 5, 1 / 3 gives 2, and 2 * 3 % 5 = 1.
                if (b == 0)
                    ASSERT_EQ(out, 0u);
                else
                    ASSERT_EQ(ref_mul(out, b, p), a) << a << " / " << b;
                // In place, as elimination calls it.
                uint64_t x = a;
                // The output is also the first operand here, so the function must have finished
                // reading x before it writes the result.
                m.gaussian_info.multiply(&m, &x, &b, &x);
                ASSERT_EQ(x, ref_mul(a, b, p));
            }
    }
}

// The inlined forms the kernels use: a factor's quotient constant, the
// division by a held divisor, and the column update.
TEST(Modular, InlinedFormsGiveTheRecordsResidues) {
    std::mt19937_64 rng(11);
    for (uint64_t p : primes) {
        SCOPED_TRACE(p);
        vorn_modular m;
        vorn_modular_init(&m, p);
        const vorn::detail::modulus_word mod = vorn::detail::modulus_of(&m);
        const vorn::detail::modular_arithmetic arith(mod);
        const auto ops = operands(p, rng, 30);
        for (uint64_t w : ops) {
            const uint64_t wp = mod.precon(w);
            // The constant is the floor of w * 2^64 / p, and it fits one word because w < p. For p
            // = 5 and w = 1 it is 3689348814741910323.
            ASSERT_EQ(wp, static_cast<uint64_t>((u128{w} << 64) / p));
            // Built once for each w and then applied to every a. The operands include w = 0, so
            // the inlined division must also match the record's result for a zero divisor, which
            // is why it is compared with the record and not with a multiplied-back product.
            const auto by_w = vorn::detail::divider_of(arith, &w);
            for (uint64_t a : ops) {
                ASSERT_EQ(mod.mul_precon(a, w, wp), ref_mul(a, w, p));
                uint64_t generic, inlined;
                m.gaussian_info.divide(&m, &a, &w, &generic);
                by_w(&a, &inlined);
                ASSERT_EQ(inlined, generic);
            }
            // Both columns start as copies of the operands, so ops itself stays unchanged as the
            // source of the update while y and expect are written.
            std::vector<uint64_t> y(ops), expect(ops);
            std::vector<int32_t> rows(ops.size());
            // The reversed order sends each source entry to a different place than its own index,
            // so an update that ignored the row indices would show. With 36 operands, entry 0 goes
            // to row 35, and each row is hit exactly once.
            for (std::size_t t = 0; t < rows.size(); ++t) rows[t] = static_cast<int32_t>(rows.size() - 1 - t);
            for (std::size_t t = 0; t < rows.size(); ++t) {
                uint64_t product;
                m.gaussian_info.multiply(&m, &ops[t], &w, &product);
                // Together with the multiplication above this is expect[row] -= ops[t] * w through
                // the function pointers, one entry at a time, as the reference for the single
                // column call below.
                m.gaussian_info.subtract(&m, &expect[rows[t]], &product, &expect[rows[t]]);
            }
            // Target and source are passed as raw bytes with the size of a value, and the factor w
            // by address. Entry t of the source is multiplied by w and taken from entry rows[t] of
            // y.
            vorn::detail::modular_subtract_column(mod, reinterpret_cast<char *>(y.data()), rows.data(),
                                                  reinterpret_cast<const char *>(ops.data()),
                                                  sizeof(uint64_t), ops.size(), &w);
            ASSERT_EQ(y, expect);
        }
    }
}

TEST(Modular, PrimalityIsExactFor64BitIntegers) {
    struct prime_case {
        uint64_t n;
        int prime;
    };
    // The products and differences here all fit 64 bits: 4294967291 is 2^32 - 5, so its square
    // stays below 2^64. Several cases lie above 2^63, since the primality test covers the full
    // word even though the init function takes only smaller moduli.
    const prime_case cases[] = {
        {0, 0},
        {1, 0},
        {2, 1},
        {3, 1},
        {4, 0},
        {37, 1},
        {41, 1},
        {561, 0},   // a Carmichael number
        {1681, 0},  // 41^2, the first square past the trial divisors
        {1000003, 1},
        {3215031751u, 0},                    // strong pseudoprime to the bases 2, 3, 5, 7
        {3825123056546413051ull, 0},         // strong pseudoprime to every base up to 23
        {4294967291ull * 4294967291ull, 0},  // the square of the largest 32-bit prime
        {(uint64_t{1} << 61) - 1, 1},
        {big_prime, 1},
        {(uint64_t{1} << 63) - 1, 0},
        {UINT64_MAX - 58, 1},  // the largest 64-bit prime
        {UINT64_MAX, 0},
    };
    for (const prime_case &c : cases) EXPECT_EQ(vorn_modular_is_prime(c.n), c.prime) << c.n;
    // Every n below 20000 against trial division.
    for (uint64_t n = 0; n < 20000; ++n) {
        // Numbers 0 and 1 start as not prime, and the loop then never runs for them. For n = 9 the
        // divisor 3 still satisfies d * d <= n and clears the flag, so squares of primes are
        // caught.
        bool prime = n >= 2;
        for (uint64_t d = 2; d * d <= n && prime; ++d) prime = n % d != 0;
        ASSERT_EQ(vorn_modular_is_prime(n), prime ? 1 : 0) << n;
    }
}

TEST(Modular, InitFillsRecordsThatPointAtItsDescriptor) {
    vorn_modular m;
    vorn_modular_init(&m, 1000003);
    EXPECT_EQ(m.p, 1000003u);
    EXPECT_EQ(m.value_info.sizeof_value, sizeof(uint64_t));
    EXPECT_EQ(m.value_info.copy, nullptr);
    EXPECT_EQ(m.value_info.destroy, nullptr);
    // The records hold addresses inside m itself. A descriptor that is copied or moved therefore
    // keeps pointing at the old one, which the path tests below use on purpose with their byte
    // copy.
    EXPECT_EQ(m.gaussian_info.vinfo, &m.value_info);
    EXPECT_EQ(m.gaussian_info.pivot_score, nullptr);
    EXPECT_EQ(m.gaussian_info.context, &m);
    EXPECT_EQ(m.gaussianaugmentation_info.vinfo_matrix, &m.value_info);
    EXPECT_EQ(m.gaussianaugmentation_info.vinfo_augmentation, &m.value_info);
    EXPECT_EQ(m.multiply_info.in1, &m.value_info);
    EXPECT_EQ(m.multiply_info.in2, &m.value_info);
    EXPECT_EQ(m.multiply_info.out, &m.value_info);
    EXPECT_EQ(m.multiply_info.context, &m);
    // Starting from 7 shows that zero really writes its output. The context is null in these calls
    // because 0 and 1 are the same residues for every p.
    uint64_t v = 7;
    m.value_info.zero(nullptr, &v);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(m.value_info.is_zero(nullptr, &v), 1);
    m.value_info.one(nullptr, &v);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(m.value_info.is_zero(nullptr, &v), 0);
}

TEST(Modular, FromIntReducesSignedIntegers) {
    vorn_modular m;
    vorn_modular_init(&m, 101);
    EXPECT_EQ(vorn_modular_from_int(&m, 0), 0u);
    // 205 = 2 * 101 + 3. The negative cases below must land in 0 to p - 1: -1 becomes 100, and
    // -202, an exact multiple, must give 0 and not 101.
    EXPECT_EQ(vorn_modular_from_int(&m, 205), 3u);
    EXPECT_EQ(vorn_modular_from_int(&m, -1), 100u);
    EXPECT_EQ(vorn_modular_from_int(&m, -202), 0u);
    // The magnitude 2^63 has no signed 64-bit form, so negating the argument as a signed integer
    // would overflow. 2^63 % 101 is 90, so the expected residue is 11.
    EXPECT_EQ(vorn_modular_from_int(&m, INT64_MIN),
              101 - static_cast<uint64_t>(u128{uint64_t{1} << 63} % 101));
    vorn_modular big;
    vorn_modular_init(&big, big_prime);
    // INT64_MAX is p + 24 for this prime, and INT64_MIN is -(p + 25), which gives p - 25.
    EXPECT_EQ(vorn_modular_from_int(&big, INT64_MAX), 24u);
    EXPECT_EQ(vorn_modular_from_int(&big, INT64_MIN), big_prime - 25);
}

TEST(ModularDeathTest, InitChecksRecordThenBoundThenPrimality) {
    vorn_modular m;
    // The modulus 3 is valid, so only the null record can trigger the failure. Each call names the
    // source file and the condition that is expected to stop the program.
    EXPECT_CONTRACT_FAILURE("vorn_value_modular.cpp", "m", vorn_modular_init(nullptr, 3));
    EXPECT_CONTRACT_FAILURE("vorn_value_modular.cpp", "p < ((uint64_t)1 << 63)",
                            vorn_modular_init(&m, uint64_t{1} << 63));
    // The bound comes first, even for a prime above it.
    EXPECT_CONTRACT_FAILURE("vorn_value_modular.cpp", "p < ((uint64_t)1 << 63)",
                            vorn_modular_init(&m, UINT64_MAX - 58));
    // All four lie below 2^63 and so pass the bound, which leaves the primality condition to fail.
    // The last one is a strong pseudoprime, which a test with too few bases would let through.
    for (uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{15}, uint64_t{3825123056546413051ull}})
        EXPECT_CONTRACT_FAILURE("vorn_value_modular.cpp", "vorn_modular_is_prime(p)",
                                vorn_modular_init(&m, n));
    EXPECT_CONTRACT_FAILURE("vorn_value_modular.cpp", "m", vorn_modular_from_int(nullptr, 1));
}

// ---------------------------------------------------------------------------
// The kernels: the ready records (inlined), a byte copy of them (inlined
// too: the choice reads contents), and records whose functions call the
// ready ones (the function-pointer path), on the same random input.
// ---------------------------------------------------------------------------

const vorn_modular *ctx(void *c) { return static_cast<const vorn_modular *>(c); }
// Forwards to the function held by the descriptor in c, so results cannot differ from the ready
// ones; only the function's address does. These wrappers must not be stored in that descriptor
// itself, or they would call themselves without end.
void wrapped_divide(void *c, const void *a, const void *b, void *out) {
    ctx(c)->gaussian_info.divide(c, a, b, out);
}
void wrapped_multiply(void *c, const void *a, const void *b, void *out) {
    ctx(c)->gaussian_info.multiply(c, a, b, out);
}
void wrapped_subtract(void *c, const void *a, const void *b, void *out) {
    ctx(c)->gaussian_info.subtract(c, a, b, out);
}
// Addition is taken from the multiply record, as the gaussian record carries only divide, multiply
// and subtract.
void wrapped_add(void *c, const void *a, const void *b, void *out) {
    ctx(c)->multiply_info.add(c, a, b, out);
}

// The three record sets over one descriptor (the ready one's).
struct record_sets {
    // The other members hold addresses inside this one, so a record_sets has to stay where it was
    // built. The helpers take it by reference for that reason.
    vorn_modular ready;
    vorn_modular copy;  // byte copy: its records still name ready's descriptor
    vorn_gaussian_info wrapped_g;
    vorn_gaussianaugmentation_info wrapped_ga;
    vorn_multiply_info wrapped_m;

    explicit record_sets(uint64_t p) {
        // Must come first: the byte copy needs the finished records, and the wrapped sets need the
        // descriptor's functions in place before a kernel calls them.
        vorn_modular_init(&ready, p);
        std::memcpy(&copy, &ready, sizeof copy);
        // The fields are filled by position, and the three operations share one signature, so
        // swapping two of them would still compile. The null stands for the pivot score, as in the
        // ready record.
        wrapped_g = {&ready.value_info, wrapped_divide, wrapped_multiply, wrapped_subtract, nullptr, &ready};
        wrapped_ga = {&ready.value_info, &ready.value_info, wrapped_divide,
                      wrapped_multiply,  wrapped_subtract,  &ready};
        wrapped_m = {&ready.value_info, &ready.value_info, &ready.value_info,
                     wrapped_multiply,  wrapped_add,       &ready};
    }
    // Path 0 is the ready record, 1 the byte copy and 2 the wrapped functions. The ga and mi
    // functions number them the same way, so one path index picks a matching set.
    const vorn_gaussian_info *g(int path) const {
        return path == 0 ? &ready.gaussian_info : path == 1 ? &copy.gaussian_info : &wrapped_g;
    }
    const vorn_gaussianaugmentation_info *ga(int path) const {
        return path == 0   ? &ready.gaussianaugmentation_info
               : path == 1 ? &copy.gaussianaugmentation_info
                           : &wrapped_ga;
    }
    const vorn_multiply_info *mi(int path) const {
        return path == 0 ? &ready.multiply_info : path == 1 ? &copy.multiply_info : &wrapped_m;
    }
};
constexpr int paths = 3;

// A random rows x cols matrix with about `fill` of its positions set and
// `dependent` rows that are combinations of earlier ones (rank deficiency
// for every p).
vorn_matrix *random_matrix(const vorn_modular &m, int rows, int cols, double fill, int dependent,
                           uint32_t seed) {
    // Equal arguments give equal matrices, so a test can rebuild its input for each path instead
    // of copying it.
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> d(static_cast<std::size_t>(rows) * cols, 0);
    const vorn::detail::modulus_word mod = vorn::detail::modulus_of(&m);
    for (int i = 0; i < rows; ++i) {
        // Rows 2 to 1 + dependent become a * row 0 + b * row 1 with fresh random factors, so the
        // rank is at most rows - dependent. With dependent = 3 these are rows 2, 3 and 4.
        if (i >= 2 && i < 2 + dependent) {
            const uint64_t a = rng() % m.p, b = rng() % m.p;
            for (int j = 0; j < cols; ++j)
                d[i * cols + j] = mod.add(mod.mul(a, d[j]), mod.mul(b, d[cols + j]));
            continue;
        }
        // Diagonal positions are drawn whatever the fill, which makes full rank more likely. A
        // drawn residue can still be 0, about half the time for p = 2, so the real density is
        // below the fill and a diagonal entry may be missing.
        for (int j = 0; j < cols; ++j)
            if (std::uniform_real_distribution<double>(0, 1)(rng) < fill || i == j)
                d[i * cols + j] = rng() % m.p;
    }
    std::vector<int> r, c;
    std::vector<uint64_t> v;
    // Every position is handed over, zeros included, so the storage has to drop the zeros itself.
    // StorageKeepsNonZeroResiduesOnly relies on this.
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) r.push_back(i), c.push_back(j), v.push_back(d[i * cols + j]);
    // The caller owns the returned matrix and frees it.
    vorn_matrix *a = vorn_matrix_alloc(rows, cols, &m.value_info);
    vorn_matrix_set_entries(a, v.size(), r.data(), c.data(), v.data());
    return a;
}

// Every row list as (col, value) pairs, and the column lists' rows.
std::vector<uint64_t> contents(const vorn_matrix *a) {
    // The shape comes first, then three words for each element (its row, column and value), read
    // from the element itself so that a wrong index shows. An empty row leaves only its end
    // marker.
    std::vector<uint64_t> out = {static_cast<uint64_t>(a->n_rows), static_cast<uint64_t>(a->n_cols)};
    for (int i = 0; i < a->n_rows; ++i) {
        for (const vorn_element *e = a->rows[i]; e; e = e->row_next)
            out.insert(out.end(), {e->row, e->col, word(VORN_M_VALUE(e))});
        // Residues lie below 2^63, so no stored value can be mistaken for this marker, and
        // elements that moved to another row change the result.
        out.push_back(UINT64_MAX);
    }
    return out;
}

// One input for every kernel test: the modulus, the shape, the chance that a position is drawn,
// and the number of rows built from rows 0 and 1.
struct kernel_case {
    uint64_t p;
    int rows, cols;
    double fill;
    int dependent;
};
const kernel_case kernel_cases[] = {
    {
        2,
        24,
        24,
        0.2,
        0,
    },
    {3, 30, 30, 0.15, 3},
    {1000003, 40, 40, 0.1, 0},
    {1000003, 35, 28, 0.2, 4},
    {big_prime, 40, 40, 0.12, 0},
    {big_prime, 20, 33, 0.2, 2},
    {2147483647u, 45, 45, 0.08, 5},
    // Large enough for the rank-revealing factorization's structural stages
    // and dense tail: words with delayed reduction (p below 2^32, room for
    // about four terms at 2^31 - 1), the records' arithmetic inlined above.
    {1000003, 120, 90, 0.04, 10},
    {2147483647u, 90, 90, 0.5, 20},
    {big_prime, 80, 100, 0.3, 8},
    {2, 100, 130, 0.05, 6},
    // A tail of several panels of the inlined records, against the
    // functions' column-by-column elimination.
    {big_prime, 300, 280, 0.02, 12},
    {big_prime, 200, 200, 0.06, 0},
};

struct ModularKernels : testing::TestWithParam<kernel_case> {};

TEST_P(ModularKernels, StorageKeepsNonZeroResiduesOnly) {
    const kernel_case k = GetParam();
    vorn_modular m;
    vorn_modular_init(&m, k.p);
    vorn_matrix *a = random_matrix(m, k.rows, k.cols, k.fill, k.dependent, 1);
    for (int i = 0; i < a->n_rows; ++i)
        for (const vorn_element *e = a->rows[i]; e; e = e->row_next) ASSERT_NE(word(VORN_M_VALUE(e)), 0u);
    vorn_matrix *b = vorn_matrix_alloc(k.rows, k.cols, &m.value_info);
    vorn_matrix_copy(b, a);
    EXPECT_EQ(contents(a), contents(b));
    // A zero residue empties its position; any other is stored as given.
    const uint64_t zero = 0, last = k.p - 1;
    vorn_matrix_set(b, 0, 0, &zero);
    EXPECT_EQ(b->rows[0] == nullptr || b->rows[0]->col != 0, true);
    // The residue p - 1 is the largest one and is nonzero even for p = 2, where it is 1.
    vorn_matrix_set(b, 1, 0, &last);
    // Starts at 0, which differs from the expected value, so a read that wrote nothing would fail
    // the check.
    uint64_t got = 0;
    vorn_matrix_get(b, 1, 0, &got);
    EXPECT_EQ(got, last);
    vorn_matrix_free(a);
    vorn_matrix_free(b);
}

TEST_P(ModularKernels, EliminationIsBitIdenticalOnEveryPath) {
    const kernel_case k = GetParam();
    record_sets s(k.p);
    // A wide case grows to a square one here: 20 x 33 becomes 33 x 33, its further rows drawn with
    // the same fill.
    const int n = k.cols, rhs = 3;
    std::vector<uint64_t> results[paths], sparse[paths];
    int status[paths], sparse_status[paths];
    // Each path gets its own matrices from the same seeds, so whatever one elimination does to its
    // input cannot reach the next.
    for (int path = 0; path < paths; ++path) {
        // Dense block: rows >= cols, so pad with empty rows when needed.
        vorn_matrix *a = random_matrix(s.ready, std::max(k.rows, n), n, k.fill, k.dependent, 2);
        std::vector<uint64_t> block(static_cast<std::size_t>(a->n_rows) * rhs);
        // The right-hand sides depend only on the position and p, so all paths start from the same
        // block.
        for (std::size_t t = 0; t < block.size(); ++t) block[t] = (t * 2654435761u) % k.p;
        status[path] =
            vorn_gaussian_densematrix(a, s.g(path), block.data(), rhs, rhs * sizeof(uint64_t), s.ga(path));
        if (status[path] == 0) vorn_matrix_free(a);
        // Kept whatever the status, so for a singular matrix the paths must also agree on the
        // state in which the block was left.
        results[path] = block;
        // Sparse augmentation.
        vorn_matrix *b = random_matrix(s.ready, std::max(k.rows, n), n, k.fill, k.dependent, 2);
        vorn_matrix *aug = random_matrix(s.ready, b->n_rows, 5, 0.3, 0, 3);
        sparse_status[path] = vorn_gaussian_matrix(b, s.g(path), aug, s.ga(path));
        if (sparse_status[path] == 0) vorn_matrix_free(b);
        sparse[path] = contents(aug);
        vorn_matrix_free(aug);
    }
    for (int path = 1; path < paths; ++path) {
        EXPECT_EQ(status[path], status[0]);
        EXPECT_EQ(results[path], results[0]) << "path " << path;
        EXPECT_EQ(sparse_status[path], sparse_status[0]);
        EXPECT_EQ(sparse[path], sparse[0]) << "path " << path;
    }
}

TEST_P(ModularKernels, ProductsAreBitIdenticalOnEveryPath) {
    const kernel_case k = GetParam();
    record_sets s(k.p);
    // The shapes are rows x cols and cols x rows, so the product is always defined and is rows x
    // rows, for tall and wide cases alike.
    vorn_matrix *a = random_matrix(s.ready, k.rows, k.cols, k.fill, k.dependent, 4);
    vorn_matrix *b = random_matrix(s.ready, k.cols, k.rows, k.fill, 0, 5);
    std::vector<uint64_t> sparse[paths], dense[paths];
    for (int path = 0; path < paths; ++path) {
        vorn_matrix *out = vorn_matrix_alloc(k.rows, k.rows, &s.ready.value_info);
        vorn_multiply_matrices(a, b, out, s.mi(path));
        sparse[path] = contents(out);
        vorn_matrix_free(out);
        dense[path].assign(static_cast<std::size_t>(k.rows) * k.rows, 0);
        vorn_multiply_matrices_to_densematrix(a, b, dense[path].data(), k.rows * sizeof(uint64_t),
                                              s.mi(path));
    }
    // The dense product against a plain reference.
    const vorn::detail::modulus_word mod = vorn::detail::modulus_of(&s.ready);
    // Sums a(i, t) * b(t, j) one term at a time, with each product reduced through 128 bits, so
    // the reference uses neither the multiply record nor the sparse row lists directly.
    for (int i = 0; i < k.rows; ++i)
        for (int j = 0; j < k.rows; ++j) {
            uint64_t sum = 0;
            for (int t = 0; t < k.cols; ++t) {
                uint64_t x = 0, y = 0;
                vorn_matrix_get(a, i, t, &x);
                vorn_matrix_get(b, t, j, &y);
                sum = mod.add(sum, ref_mul(x, y, k.p));
            }
            ASSERT_EQ(dense[0][i * k.rows + j], sum);
        }
    // Path 0 has just been checked against the reference, so equality carries that check over to
    // the other dense results.
    for (int path = 1; path < paths; ++path) {
        EXPECT_EQ(sparse[path], sparse[0]) << "path " << path;
        EXPECT_EQ(dense[path], dense[0]) << "path " << path;
    }
    vorn_matrix_free(a);
    vorn_matrix_free(b);
}

// Everything the LU gives over one path, as words.
std::vector<uint64_t> lu_results(const record_sets &s, const vorn_matrix *a, int path, int rank_revealing) {
    std::vector<uint64_t> out;
    vorn_lu_options o;
    vorn_lu_options_default(&o);
    o.rank_revealing = rank_revealing;
    vorn_lu *lu = nullptr;
    // A value no kernel should report, like the 12345 and the rank of -1 further down: an output
    // that one path writes and another leaves alone then shows as a difference.
    int singular = -1;
    const int status = vorn_lu_factor(a, s.g(path), &o, &lu, &singular);
    out.insert(out.end(), {static_cast<uint64_t>(status), static_cast<uint64_t>(singular)});
    // A failed factorization gives just two words, the status and the singular index, which are
    // still compared between paths.
    if (status != VORN_LU_OK) return out;
    const int rows = a->n_rows, cols = a->n_cols;
    out.push_back(vorn_lu_nnz(lu));
    out.push_back(static_cast<uint64_t>(vorn_lu_rank(lu)));
    std::vector<int> pr(rows), pc(cols);
    vorn_lu_pivots(lu, pr.data(), pc.data());
    out.insert(out.end(), pr.begin(), pr.end());
    out.insert(out.end(), pc.begin(), pc.end());
    // A determinant exists only for a square matrix. The kernel below is asked for with every
    // shape and rank.
    if (rows == cols) {
        uint64_t det = 12345;
        out.push_back(static_cast<uint64_t>(vorn_lu_determinant(lu, s.g(path), &det)));
        out.push_back(det);
    }
    vorn_matrix *kernel = nullptr;
    out.push_back(static_cast<uint64_t>(vorn_lu_kernel(lu, s.g(path), &kernel)));
    if (kernel) {
        const auto k = contents(kernel);
        out.insert(out.end(), k.begin(), k.end());
        vorn_matrix_free(kernel);
    }
    // The inverse and the two solves need a square matrix of full rank, so a rank-deficient case
    // goes straight on to the echelon form.
    if (rows == cols && vorn_lu_rank(lu) == rows) {
        vorn_matrix *inverse = nullptr;
        out.push_back(static_cast<uint64_t>(vorn_lu_inverse(lu, s.g(path), &inverse)));
        if (inverse) {
            const auto k = contents(inverse);
            out.insert(out.end(), k.begin(), k.end());
            vorn_matrix_free(inverse);
        }
        // Two right-hand sides stored row by row. x goes through the solve with the matrix and y,
        // an equal copy, through the solve with its transpose; both work in place.
        std::vector<uint64_t> x(static_cast<std::size_t>(rows) * 2);
        for (std::size_t t = 0; t < x.size(); ++t) x[t] = (t * 40503u + 1) % s.ready.p;
        std::vector<uint64_t> y = x;
        out.push_back(static_cast<uint64_t>(
            vorn_lu_solve_densematrix(lu, x.data(), 2, 2 * sizeof(uint64_t), s.ga(path))));
        out.push_back(static_cast<uint64_t>(
            vorn_lu_solve_transpose_densematrix(lu, y.data(), 2, 2 * sizeof(uint64_t), s.ga(path))));
        out.insert(out.end(), x.begin(), x.end());
        out.insert(out.end(), y.begin(), y.end());
    }
    vorn_lu_free(lu);
    vorn_matrix *echelon = nullptr;
    int rank = -1;
    // Starts again from the matrix and the options rather than from the factors, which is why
    // those can already be freed.
    out.push_back(static_cast<uint64_t>(vorn_lu_echelon(a, s.g(path), &o, &echelon, &rank)));
    out.push_back(static_cast<uint64_t>(rank));
    if (echelon) {
        const auto k = contents(echelon);
        out.insert(out.end(), k.begin(), k.end());
        vorn_matrix_free(echelon);
    }
    return out;
}

TEST_P(ModularKernels, LuIsBitIdenticalOnEveryPath) {
    const kernel_case k = GetParam();
    record_sets s(k.p);
    vorn_matrix *a = random_matrix(s.ready, k.rows, k.cols, k.fill, k.dependent, 6);
    for (int rank_revealing : {0, 1}) {
        // The plain factorization is run on square cases only, while the rank-revealing one takes
        // every shape.
        if (!rank_revealing && k.rows != k.cols) continue;
        SCOPED_TRACE(rank_revealing);
        const auto expect = lu_results(s, a, 0, rank_revealing);
        // The plain mode may stop at a singular matrix and return two words. The rank-revealing
        // mode must succeed, and then the status, singular index, nonzero count, rank and pivots
        // alone already exceed six words.
        if (rank_revealing) {
            EXPECT_GT(expect.size(), 6u);
        }
        for (int path = 1; path < paths; ++path)
            EXPECT_EQ(lu_results(s, a, path, rank_revealing), expect) << path;
    }
    vorn_matrix_free(a);
}

// Look-alikes of the ready records (one descriptor field or one operation
// replaced by another function) are not recognised and run through their
// function pointers: with functions that compute the same, the same rank,
// pivots and determinant; values of 16 bytes (the residue, then padding)
// are never read as packed words.
int other_is_zero(void *, const void *v) { return word(v) == 0; }
// Writes only the first eight bytes, like the ready function it stands in for.
void other_one(void *, void *out) {
    const uint64_t one = 1;
    std::memcpy(out, &one, sizeof one);
}
void byte_copy(void *, const void *src, void *dest) { std::memcpy(dest, src, sizeof(uint64_t)); }
void no_destroy(void *, void *) {}

TEST(ModularLookAlike, RunsThroughTheFunctionsWithTheSameResults) {
    record_sets s(1000003);
    const int n = 30;
    vorn_matrix *base = random_matrix(s.ready, n, n, 0.15, 3, 12);
    struct look_alike {
        vorn_value_info vi;
        vorn_gaussian_info g;
    };
    std::vector<look_alike> cases;
    // Each variant changes exactly one field: the first five alter the value record, the last one
    // the subtraction. The context stays the ready descriptor, which the wrapped subtraction
    // needs.
    for (int variant = 0; variant < 6; ++variant) {
        look_alike c{s.ready.value_info, s.ready.gaussian_info};
        if (variant == 0) c.vi.one = other_one;
        if (variant == 1) c.vi.is_zero = other_is_zero;
        if (variant == 2) c.vi.copy = byte_copy;
        if (variant == 3) c.vi.destroy = no_destroy;
        if (variant == 4) c.vi.sizeof_value = 2 * sizeof(uint64_t);
        if (variant == 5) c.g.subtract = wrapped_subtract;
        cases.push_back(c);
    }
    vorn_lu_options o;
    vorn_lu_options_default(&o);
    o.rank_revealing = 1;
    auto summary = [&](const vorn_matrix *a, const vorn_gaussian_info *g) {
        vorn_lu *lu = nullptr;
        EXPECT_EQ(vorn_lu_factor(a, g, &o, &lu, nullptr), VORN_LU_OK);
        // Slot 0 is the rank and slot 1 the determinant. Slot 2 gives a 16-byte determinant room
        // for its second half, which would otherwise overwrite the first pivot.
        std::vector<uint64_t> out = {static_cast<uint64_t>(vorn_lu_rank(lu)), 0, 0};
        std::vector<int> pr(n), pc(n);
        vorn_lu_pivots(lu, pr.data(), pc.data());
        out.insert(out.end(), pr.begin(), pr.end());
        out.insert(out.end(), pc.begin(), pc.end());
        vorn_lu_determinant(lu, g, &out[1]);
        out[2] = 0;  // the padding of a 16-byte value: whatever scratch held
        vorn_lu_free(lu);
        return out;
    };
    const auto expect = summary(base, &s.ready.gaussian_info);
    // Three of the 30 rows are combinations of others, so the rank is at most 27. This confirms
    // that the comparison covers a deficient matrix.
    EXPECT_LT(expect[0], static_cast<uint64_t>(n));
    for (look_alike &c : cases) {
        // Set only now, when the vector no longer grows: growth moves the elements, and an address
        // taken earlier would dangle. Until this line the copied record still names the ready
        // value record, and the variant would not take effect.
        c.g.vinfo = &c.vi;
        vorn_matrix *a = vorn_matrix_alloc(n, n, &c.vi);
        for (int i = 0; i < n; ++i)
            for (const vorn_element *e = base->rows[i]; e; e = e->row_next) {
                // Two words, so that the 16-byte variant has a whole value to read. The others use
                // just the first word.
                uint64_t v[2] = {word(VORN_M_VALUE(e)), 0};
                vorn_matrix_set(a, e->row, e->col, v);
            }
        EXPECT_EQ(summary(a, &c.g), expect) << &c - cases.data();
        vorn_matrix_free(a);
    }
    vorn_matrix_free(base);
}

// A solve over the ready type is right, not just alike: A x = b checked by
// the product, on a system whose every pivot lies near 2^63.
TEST(ModularLu, SolutionSatisfiesTheSystemNearTwoToThe63) {
    record_sets s(big_prime);
    const int n = 60;
    vorn_matrix *a = random_matrix(s.ready, n, n, 0.1, 0, 9);
    vorn_lu_options o;
    vorn_lu_options_default(&o);
    vorn_lu *lu = nullptr;
    ASSERT_EQ(vorn_lu_factor(a, &s.ready.gaussian_info, &o, &lu, nullptr), VORN_LU_OK);
    std::vector<uint64_t> b(n), x;
    // The right-hand side runs from p - 1 down to p - 60, so its values lie near 2^63 as well.
    for (int i = 0; i < n; ++i) b[i] = big_prime - 1 - static_cast<uint64_t>(i);
    // The solve overwrites its argument with the solution, so b is kept apart for the check below.
    x = b;
    ASSERT_EQ(vorn_lu_solve_densevector(lu, x.data(), &s.ready.gaussianaugmentation_info), VORN_LU_OK);
    const vorn::detail::modulus_word mod = vorn::detail::modulus_of(&s.ready);
    // Multiplies each row of the original matrix by x, reducing every product through 128 bits,
    // and compares with b. This does not depend on the factors that produced x.
    for (int i = 0; i < n; ++i) {
        uint64_t sum = 0;
        for (const vorn_element *e = a->rows[i]; e; e = e->row_next)
            sum = mod.add(sum, ref_mul(word(VORN_M_VALUE(e)), x[e->col], big_prime));
        EXPECT_EQ(sum, b[i]) << i;
    }
    vorn_lu_free(lu);
    vorn_matrix_free(a);
}

// Named by index: the cases table says which prime and shape each is.
INSTANTIATE_TEST_SUITE_P(Cases, ModularKernels, testing::ValuesIn(kernel_cases));

}  // namespace
