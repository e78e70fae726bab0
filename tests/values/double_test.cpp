// The double value type: descriptor, typed accessors, text dump, and the
// arithmetic records with their pivot score.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "child.hpp"
#include "invariants.hpp"
#include "vorn.h"

using namespace vorn_test;

namespace {

// Comparing bit patterns tells apart what == does not: 0.0 == -0.0 holds, yet bits(0.0) is 0 and
// bits(-0.0) has the sign bit set. It also lets a NaN match itself.
uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

// Everything vorn_matrix_double_write puts on a stream, as one string.
std::string written(const vorn_matrix *m) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    if (!f) std::abort();
    vorn_matrix_double_write(m, f);
    // The close comes before buf and len are used, since a memory stream settles both only on a
    // flush or close. The buffer stays allocated after the close and belongs to the caller, hence
    // the free once the string holds its copy.
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

// The header line as the dump prints it, with the same %p of the same pointer.
std::string header(const vorn_matrix *m) {
    char buf[128];
    // The text depends on the matrix's address, so the result is good only for the same live
    // matrix in the same address space. Seven letters, a 64-bit pointer and two ints of at most 11
    // characters stay well within 128.
    std::snprintf(buf, sizeof buf, "Matrix %p: %d x %d\n", static_cast<const void *>(m), m->n_rows,
                  m->n_cols);
    return buf;
}

// ---------------------------------------------------------------------------
// Descriptor
// ---------------------------------------------------------------------------

TEST(DoubleDescriptor, WritesPositiveZeroAndOneOverWhateverWasThere) {
    const vorn_value_info &vi = vorn_double_value_info;
    EXPECT_EQ(vi.sizeof_value, 8u);
    EXPECT_EQ(vi.copy, nullptr);
    EXPECT_EQ(vi.destroy, nullptr);
    EXPECT_EQ(vi.context, nullptr);
    // All bits set is a NaN with the sign bit on, so a zero() that wrote nothing, or only some of
    // the eight bytes, leaves bits that the next check sees.
    double out = std::bit_cast<double>(~uint64_t{0});
    vi.zero(nullptr, &out);
    EXPECT_EQ(bits(out), 0u);
    out = std::bit_cast<double>(~uint64_t{0});
    vi.one(nullptr, &out);
    EXPECT_EQ(out, 1.0);
}

// The test is for exact equality with zero, without a tolerance: even denorm_min, the smallest
// positive double, counts as non-zero. A NaN compares unequal to everything and so is not zero
// either, which is why the matrix tests below expect it to be stored.
TEST(DoubleDescriptor, IsZeroAcceptsBothZerosOnly) {
    const struct {
        double value;
        int expected;
    } cases[] = {
        {0.0, 1},
        {-0.0, 1},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {-std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::denorm_min(), 0},
        {-std::numeric_limits<double>::denorm_min(), 0},
        {DBL_MIN, 0},
        {1.0, 0},
        {-1e300, 0},
        {std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(vorn_double_value_info.is_zero(nullptr, &c.value), c.expected);
    }
}

// ---------------------------------------------------------------------------
// Typed accessors
// ---------------------------------------------------------------------------

struct DoubleMatrix : testing::Test {
    // Stays null if the allocation fails. Googletest then skips the test body but still calls
    // TearDown, which therefore checks the pointer first.
    vorn_matrix *m = nullptr;
    void SetUp() override {
        m = vorn_matrix_double_alloc(3, 4);
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override {
        if (m) {
            // Runs after every test of this fixture, so each sequence of sets is also checked for
            // damaged row and column lists, even where the test itself looks only at values.
            EXPECT_TRUE(lists_consistent(m));
            vorn_matrix_free(m);
        }
    }
};

TEST_F(DoubleMatrix, AllocUsesTheOneDoubleDescriptor) {
    // Compares addresses, not contents: the typed functions accept a matrix only if it points to
    // this very object, as DoubleDeathTest shows.
    EXPECT_EQ(m->vinfo, &vorn_double_value_info);
    EXPECT_EQ(m->n_rows, 3);
    EXPECT_EQ(m->n_cols, 4);
    EXPECT_EQ(element_count(m), 0u);
}

TEST_F(DoubleMatrix, AbsentPositionsReadAsPositiveZero) {
    // One stored element makes the reads cover more than empty lists: (1,0) and (1,1) lie before
    // it in its row, (1,3) after it, and (0,2) and (2,2) share its column.
    vorn_matrix_double_set(m, 1, 2, 5.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) {
            if (i == 1 && j == 2) continue;
            // Checked by bits, since an absent position that read as -0.0 would pass a plain
            // comparison with 0.0.
            EXPECT_EQ(bits(vorn_matrix_double_get(m, i, j)), 0u) << i << "," << j;
        }
    EXPECT_EQ(vorn_matrix_double_get(m, 1, 2), 5.0);
}

TEST_F(DoubleMatrix, EitherZeroRemovesAStoredPosition) {
    for (double zero : {0.0, -0.0}) {
        SCOPED_TRACE(zero);
        vorn_matrix_double_set(m, 0, 1, 2.0);
        vorn_matrix_double_set(m, 0, 3, 4.0);
        // Removes the first of two elements in the row, so the row's head must move on to column
        // 3; the count and the dump below show that the neighbour survives.
        vorn_matrix_double_set(m, 0, 1, zero);
        EXPECT_EQ(bits(vorn_matrix_double_get(m, 0, 1)), 0u);
        EXPECT_EQ(element_count(m), 1u);
        EXPECT_TRUE(lists_consistent(m));
        EXPECT_EQ(written(m), header(m) + "Row 0:\t3=4.000000\nRow 1:\nRow 2:\nEnd matrix.\n");
        // Empties the matrix again, so the pass with -0.0 starts from the same state as the pass
        // with 0.0.
        vorn_matrix_double_set(m, 0, 3, 0.0);
    }
}

TEST_F(DoubleMatrix, ZeroAtAnEmptyPositionChangesNothing) {
    // A zero must not create an element that holds zero: the count stays at 0 for either sign.
    vorn_matrix_double_set(m, 2, 2, 0.0);
    vorn_matrix_double_set(m, 2, 2, -0.0);
    EXPECT_EQ(element_count(m), 0u);
}

TEST_F(DoubleMatrix, NaNAndInfinitiesAreStored) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    vorn_matrix_double_set(m, 1, 0, nan);
    vorn_matrix_double_set(m, 1, 1, -inf);
    vorn_matrix_double_set(m, 1, 2, std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(element_count(m), 3u);
    // A NaN is unequal to itself, so EXPECT_EQ could not confirm it.
    EXPECT_TRUE(std::isnan(vorn_matrix_double_get(m, 1, 0)));
    EXPECT_EQ(vorn_matrix_double_get(m, 1, 1), -inf);
    EXPECT_EQ(vorn_matrix_double_get(m, 1, 2), std::numeric_limits<double>::denorm_min());
}

TEST_F(DoubleMatrix, OverwriteKeepsTheElement) {
    vorn_matrix_double_set(m, 2, 3, 1.5);
    // The row holds a single element, so its head is that element. An equal pointer after the
    // second set shows that the value was replaced inside the element already linked there.
    const vorn_element *first = m->rows[2];
    vorn_matrix_double_set(m, 2, 3, -7.25);
    EXPECT_EQ(m->rows[2], first);
    EXPECT_EQ(vorn_matrix_double_get(m, 2, 3), -7.25);
}

// ---------------------------------------------------------------------------
// Text format
// ---------------------------------------------------------------------------

TEST(DoubleText, TwoByThreeExample) {
    vorn_matrix *m = vorn_matrix_double_alloc(2, 3);
    vorn_matrix_double_set(m, 0, 1, 2.5);
    vorn_matrix_double_set(m, 1, 0, -1.0);
    // Each element is a tab, its column, an equals sign and the value with six decimals; rows and
    // columns count from 0.
    EXPECT_EQ(written(m), header(m) + "Row 0:\t1=2.500000\nRow 1:\t0=-1.000000\nEnd matrix.\n");
    vorn_matrix_free(m);
}

TEST(DoubleText, ShapesWithoutElements) {
    // Rows are listed even when empty, columns are not: 3 x 0 gives three bare labels without a
    // trailing tab, while 0 x 3 shows its columns in the header alone.
    const struct {
        int rows, cols;
        const char *body;
    } cases[] = {
        {0, 0, ""},
        {0, 3, ""},
        {3, 0, "Row 0:\nRow 1:\nRow 2:\n"},
        {2, 2, "Row 0:\nRow 1:\n"},
    };
    for (const auto &c : cases) {
        vorn_matrix *m = vorn_matrix_double_alloc(c.rows, c.cols);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(written(m), header(m) + c.body + "End matrix.\n") << c.rows << "x" << c.cols;
        vorn_matrix_free(m);
    }
}

TEST(DoubleText, ColumnsAscendWhateverTheOrderOfSetting) {
    vorn_matrix *m = vorn_matrix_double_alloc(2, 12);
    // Adding 0.125 is exact in binary, so the six printed decimals carry no rounding. Column 10
    // must follow 7, which sorting the columns as text would get wrong.
    for (int col : {11, 3, 7, 0, 10}) vorn_matrix_double_set(m, 1, col, col + 0.125);
    // Stored because it is not zero, yet printed as 0.000000: six decimals cannot show it, so a
    // zero in the dump does not mean the position is absent.
    vorn_matrix_double_set(m, 0, 5, 1e-7);
    vorn_matrix_double_set(m, 0, 2, -123456.789);
    EXPECT_EQ(written(m), header(m) +
                              "Row 0:\t2=-123456.789000\t5=0.000000\n"
                              "Row 1:\t0=0.125000\t3=3.125000\t7=7.125000\t10=10.125000\t11=11.125000\n"
                              "End matrix.\n");
    vorn_matrix_free(m);
}

// Column heads that point nowhere stand in for the stale column lists that
// elimination leaves; the dump must not touch them.
TEST(DoubleText, ReadsRowListsOnly) {
    vorn_matrix *m = vorn_matrix_double_alloc(2, 2);
    vorn_matrix_double_set(m, 0, 0, 1.0);
    vorn_matrix_double_set(m, 1, 1, 2.0);
    vorn_element *saved[2] = {m->cols[0], m->cols[1]};
    // Address 16 lies in the first page, which is normally unmapped, so following a column head
    // would crash the test instead of passing unnoticed.
    auto *bogus = reinterpret_cast<vorn_element *>(uintptr_t{16});
    m->cols[0] = m->cols[1] = bogus;
    EXPECT_EQ(written(m), header(m) + "Row 0:\t0=1.000000\nRow 1:\t1=2.000000\nEnd matrix.\n");
    // The true heads go back before the free, so that the matrix is whole again when it is
    // released.
    m->cols[0] = saved[0];
    m->cols[1] = saved[1];
    vorn_matrix_free(m);
}

TEST(DoubleText, WriteLeavesTheStreamUnflushed) {
    vorn_matrix *m = vorn_matrix_double_alloc(1, 1);
    vorn_matrix_double_set(m, 0, 0, 3.0);
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    ASSERT_NE(f, nullptr);
    vorn_matrix_double_write(m, f);
    // A memory stream publishes its size only when flushed.
    EXPECT_EQ(len, 0u);
    // Closing flushes the stream, and only then do buf and len describe the whole text.
    std::fclose(f);
    EXPECT_EQ(std::string(buf, len), header(m) + "Row 0:\t0=3.000000\nEnd matrix.\n");
    std::free(buf);
    vorn_matrix_free(m);
}

TEST(DoubleText, PrintWritesTheSameTextToStandardOutput) {
    vorn_matrix *m = vorn_matrix_double_alloc(2, 3);
    vorn_matrix_double_set(m, 0, 2, -0.5);
    vorn_matrix_double_set(m, 1, 1, 1e6);
    // Made in the parent, though the header contains the matrix's address: the child works on a
    // copy of the parent's memory, where m has the same value.
    const std::string expected = written(m);
    child_result r = run_in_child([&] { vorn_matrix_double_print(m); });
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    vorn_matrix_free(m);
}

// ---------------------------------------------------------------------------
// Arithmetic records
// ---------------------------------------------------------------------------

TEST(DoubleRecords, AllNameTheOneDescriptorAndShareTheirOperations) {
    const vorn_value_info *vi = &vorn_double_value_info;
    EXPECT_EQ(vorn_double_multiply_info.in1, vi);
    EXPECT_EQ(vorn_double_multiply_info.in2, vi);
    EXPECT_EQ(vorn_double_multiply_info.out, vi);
    EXPECT_EQ(vorn_double_multiply_info.context, nullptr);
    EXPECT_EQ(vorn_double_gaussian_info.vinfo, vi);
    EXPECT_NE(vorn_double_gaussian_info.pivot_score, nullptr);
    EXPECT_EQ(vorn_double_gaussian_info.context, nullptr);
    EXPECT_EQ(vorn_double_gaussianaugmentation_info.vinfo_matrix, vi);
    EXPECT_EQ(vorn_double_gaussianaugmentation_info.vinfo_augmentation, vi);
    EXPECT_EQ(vorn_double_gaussianaugmentation_info.context, nullptr);
    // These equalities let the arithmetic test below try each operation through one record only;
    // the results then hold for the other records with the same function.
    EXPECT_EQ(vorn_double_gaussian_info.multiply, vorn_double_multiply_info.multiply);
    EXPECT_EQ(vorn_double_gaussianaugmentation_info.multiply, vorn_double_multiply_info.multiply);
    EXPECT_EQ(vorn_double_gaussianaugmentation_info.divide, vorn_double_gaussian_info.divide);
    EXPECT_EQ(vorn_double_gaussianaugmentation_info.subtract, vorn_double_gaussian_info.subtract);
}

// Operands that give different results in either order, so that an
// operation that writes out before reading its second operand is caught
// when out is that operand.
TEST(DoubleRecords, ArithmeticAllowsOutToBeEitherOperand) {
    using fn = void (*)(void *, const void *, const void *, void *);
    const struct {
        const char *name;
        fn op;
        double a, b, expected;
    } cases[] = {
        {"add", vorn_double_multiply_info.add, 7.0, 0.5, 7.5},
        {"subtract", vorn_double_gaussian_info.subtract, 7.0, 2.0, 5.0},
        {"multiply", vorn_double_multiply_info.multiply, 7.0, 3.0, 21.0},
        {"divide", vorn_double_gaussian_info.divide, 7.0, 2.0, 3.5},
        {"subtract to -0", vorn_double_gaussian_info.subtract, -0.0, 0.0, -0.0},
        {"divide by zero", vorn_double_gaussian_info.divide, -1.0, 0.0,
         -std::numeric_limits<double>::infinity()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting out as NaN exposes an operation that never writes its result.
        double a = c.a, b = c.b, out = std::nan("");
        c.op(nullptr, &a, &b, &out);
        // Compared by bits for the sign of zero: -0.0 minus 0.0 must stay -0.0, which a plain
        // comparison could not tell from 0.0.
        EXPECT_EQ(bits(out), bits(c.expected));
        EXPECT_EQ(bits(a), bits(c.a));
        EXPECT_EQ(bits(b), bits(c.b));
        c.op(nullptr, &a, &b, &a);
        EXPECT_EQ(bits(a), bits(c.expected)) << "out is a";
        EXPECT_EQ(bits(b), bits(c.b));
        // The call before left its result in a. Without this reset the divide case would compute
        // 3.5 / 2 = 1.75 next, not 7 / 2 = 3.5.
        a = c.a;
        c.op(nullptr, &a, &b, &b);
        EXPECT_EQ(bits(b), bits(c.expected)) << "out is b";
        EXPECT_EQ(bits(a), bits(c.a));
    }
    // Both operands and the result are one object here, as when a value is squared in place.
    double x = 3.0;
    vorn_double_multiply_info.multiply(nullptr, &x, &x, &x);
    EXPECT_EQ(x, 9.0);
}

TEST(DoubleRecords, PivotScoreTable) {
    const double inf = std::numeric_limits<double>::infinity();
    // The smallest magnitude with a positive score. From here up the table expects the binary
    // exponent plus 30, whatever the sign or fraction: 10.0 lies in [8, 16), exponent 3, score 33,
    // and cut itself gives -29 + 30 = 1. The next double below has exponent -30 but scores -1, not
    // 0, as do zeros and subnormals. Infinities get the lowest int, below even those.
    const double cut = std::ldexp(1.0, -29);
    // glibc reports NaN as the lowest int (then -1) or the largest (then the
    // sum overflows to the lowest int).
    const int nan_score = FP_ILOGBNAN == INT_MIN ? -1 : INT_MIN;
    const struct {
        double value;
        int score;
    } cases[] = {
        {1.0, 30},
        {1.5, 30},
        {-1.0, 30},
        {std::nextafter(2.0, 0.0), 30},
        {0.75, 29},
        {2.0, 31},
        {10.0, 33},
        {8.0, 33},
        {-8.0, 33},
        {0.1, 26},
        {1e-8, 3},
        {cut, 1},
        {-cut, 1},
        {std::nextafter(cut, 0.0), -1},
        {std::ldexp(1.0, -28), 2},
        {1e-9, -1},
        {DBL_MAX, 1053},
        {-DBL_MAX, 1053},
        {DBL_MIN, -1},
        {0.0, -1},
        {-0.0, -1},
        {std::numeric_limits<double>::denorm_min(), -1},
        {DBL_MIN / 2, -1},
        {inf, INT_MIN},
        {-inf, INT_MIN},
        {std::numeric_limits<double>::quiet_NaN(), nan_score},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(vorn_double_gaussian_info.pivot_score(nullptr, &c.value), c.score);
    }
}

// ---------------------------------------------------------------------------
// Contract checks
// ---------------------------------------------------------------------------

// A descriptor with the double descriptor's contents at another address is
// another type: every typed function refuses a matrix made with it.
struct DoubleDeathTest : testing::Test {
    // Lives in the fixture because twin is made with its address; TearDown frees twin while this
    // member still exists.
    vorn_value_info look_alike = vorn_double_value_info;
    vorn_matrix *twin = nullptr;
    vorn_matrix *m = nullptr;
    void SetUp() override {
        twin = vorn_matrix_alloc(2, 2, &look_alike);
        m = vorn_matrix_double_alloc(2, 2);
    }
    void TearDown() override {
        vorn_matrix_free(twin);
        vorn_matrix_free(m);
    }
};

TEST_F(DoubleDeathTest, TypedFunctionsRefuseALookAlikeDescriptor) {
    // The source text of the failed condition, so rewording that check in the library means
    // changing it here too.
    const char *text = "m->vinfo == &vorn_double_value_info";
    EXPECT_CONTRACT_FAILURE("vorn_value_double.cpp", text, vorn_matrix_double_set(twin, 0, 0, 1.0));
    // The descriptor is checked before the position.
    EXPECT_CONTRACT_FAILURE("vorn_value_double.cpp", text, vorn_matrix_double_set(twin, 5, 5, 1.0));
    EXPECT_CONTRACT_FAILURE("vorn_value_double.cpp", text, vorn_matrix_double_get(twin, 0, 0));
    EXPECT_CONTRACT_FAILURE("vorn_value_double.cpp", text, vorn_matrix_double_write(twin, stdout));
    EXPECT_CONTRACT_FAILURE("vorn_value_double.cpp", text, vorn_matrix_double_print(twin));
}

TEST_F(DoubleDeathTest, WriteChecksMatrixThenDescriptorThenStream) {
    // Each call breaks the condition it names and leaves the earlier ones intact, so the one
    // reported reveals the order: two nulls report m, twin with a null stream reports the
    // descriptor, and only a good matrix gets as far as f.
    EXPECT_CONTRACT_FAILURE("vorn_value_double.cpp", "m", vorn_matrix_double_write(nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_value_double.cpp", "m->vinfo == &vorn_double_value_info",
                            vorn_matrix_double_write(twin, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_value_double.cpp", "f", vorn_matrix_double_write(m, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_value_double.cpp", "m", vorn_matrix_double_print(nullptr));
}

TEST_F(DoubleDeathTest, SetLeavesThePositionChecksToMatrixSet) {
    // The expected file name shows which layer reports. Row 2 is the first past the end of a 2 x 2
    // matrix.
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "row < m->n_rows", vorn_matrix_double_set(m, 2, 0, 1.0));
    // A negative row is reported by the same condition, and writing a zero does not skip the check
    // even though it would store nothing.
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "row < m->n_rows", vorn_matrix_double_set(m, -1, 0, 0.0));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "col < m->n_cols", vorn_matrix_double_set(m, 1, 2, 1.0));
}

}  // namespace
