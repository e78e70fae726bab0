// The C++ layer's values and owners: which types are accepted, the
// descriptors and records built from a type's operators, typed set/get,
// iteration over rows and columns, bulk construction, structural editing,
// and misuse reported as exceptions. Values that own heap memory (a boxed
// integer, GMP rationals) run through all of it, so leaks and double
// destroys show under the sanitizers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cpp_api/types.hpp"
#include "invariants.hpp"
#include "vorn.hpp"

namespace {

using vorn_cpp_test::boxed;
using vorn_cpp_test::CppBoxed;
using vorn_cpp_test::label;
using vorn_cpp_test::modp;
using vorn_test::lists_consistent;

// ---------------------------------------------------------------------------
// Which types are accepted (the refusal itself is a compile test in CTest)
// ---------------------------------------------------------------------------

static_assert(vorn::is_relocatable_v<double>);
// modp passes without a specialization: its copy operations and destructor are implicit, so it is
// trivially copyable. A user-written copy constructor or destructor there would end that.
static_assert(vorn::is_relocatable_v<modp>);
static_assert(vorn::is_relocatable_v<label>);
// The next three types manage heap memory and have no specialization of the trait, so they are
// turned down. Even unique_ptr, which is just a pointer, has to be opted in explicitly.
static_assert(!vorn::is_relocatable_v<std::string>);
static_assert(!vorn::is_relocatable_v<std::vector<int>>);
static_assert(!vorn::is_relocatable_v<std::unique_ptr<int>>);
// boxed has its own copy constructor and destructor, so this holds only through the specialization
// in types.hpp.
static_assert(vorn::is_relocatable_v<boxed>);
// owns_resources goes with the copy and destroy callbacks: a type that reports false has both null
// in its descriptor, as the int64_t test below shows for another trivially copyable type.
static_assert(!vorn::value_type<modp>::owns_resources);
static_assert(vorn::value_type<boxed>::owns_resources);
// A matrix has one owner at a time. Duplicating it takes an explicit clone(), and the moves must
// be noexcept.
static_assert(!std::is_copy_constructible_v<vorn::matrix<modp>>);
static_assert(std::is_nothrow_move_constructible_v<vorn::matrix<modp>>);
static_assert(std::is_nothrow_move_assignable_v<vorn::matrix<modp>>);
static_assert(!std::is_copy_constructible_v<vorn::vector<modp>>);
// A value_type can be neither copied nor moved, because the descriptor's context is the object's
// own address and the records point at the descriptor. Relocating the object would leave those
// pointers behind.
static_assert(!std::is_copy_constructible_v<vorn::value_type<modp>>);
static_assert(!std::is_move_constructible_v<vorn::value_type<modp>>);

// ---------------------------------------------------------------------------
// Descriptors and records
// ---------------------------------------------------------------------------

TEST(CppValueType, TriviallyCopyableTypeGetsPlainDescriptorAndAllRecords) {
    vorn::value_type<int64_t> t;
    const vorn_value_info *d = t.descriptor();
    EXPECT_EQ(d->sizeof_value, sizeof(int64_t));
    // Null copy and destroy mean that plain bytes are enough for int64_t: nothing has to be
    // duplicated or released.
    EXPECT_EQ(d->copy, nullptr);
    EXPECT_EQ(d->destroy, nullptr);
    // The callbacks get the value_type itself as context, so t has to outlive whatever uses its
    // descriptor.
    EXPECT_EQ(d->context, &t);
    // Start from a value that is neither zero nor one, so that both callbacks must really write.
    int64_t v = 7;
    d->zero(d->context, &v);
    EXPECT_EQ(v, 0);
    EXPECT_NE(d->is_zero(d->context, &v), 0);
    d->one(d->context, &v);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(d->is_zero(d->context, &v), 0);

    // Every record refers to this one descriptor, by address.
    ASSERT_NE(t.ginfo, nullptr);
    // int64_t has all the operators, so all three records exist. The type without arithmetic
    // further down gets null for each of them.
    ASSERT_NE(t.gainfo, nullptr);
    ASSERT_NE(t.minfo, nullptr);
    EXPECT_EQ(t.vinfo, d);
    EXPECT_EQ(t.ginfo->vinfo, d);
    EXPECT_EQ(t.gainfo->vinfo_matrix, d);
    EXPECT_EQ(t.gainfo->vinfo_augmentation, d);
    EXPECT_EQ(t.minfo->in1, d);
    EXPECT_EQ(t.minfo->in2, d);
    EXPECT_EQ(t.minfo->out, d);
    // No scoring function was passed to the constructor, so the record leaves the slot null.
    EXPECT_EQ(t.ginfo->pivot_score, nullptr);
}

TEST(CppValueType, ArithmeticFollowsTheLibrarysCallingForms) {
    vorn::value_type<int64_t> t;
    // out starts at a value that no step below produces, so a callback that failed to write would
    // show.
    int64_t a = 12, b = 5, out = -99;
    t.minfo->multiply(t.minfo->context, &a, &b, &out);
    EXPECT_EQ(out, 60);
    t.minfo->add(t.minfo->context, &out, &b, &out);  // running sum, out == a
    EXPECT_EQ(out, 65);
    // The result goes into the first operand: 12 - 5 = 7. The callback must read both operands
    // before it writes.
    t.ginfo->subtract(t.ginfo->context, &a, &b, &a);  // in place
    EXPECT_EQ(a, 7);
    // out still holds the running sum, so this is 65 / 5 = 13, again over the left operand.
    t.ginfo->divide(t.ginfo->context, &out, &b, &out);
    EXPECT_EQ(out, 13);
    // With one address for both operands and the result, 5 - 5 must still give 0. Clearing or
    // destroying out before the operands are read would break this form.
    t.gainfo->subtract(t.gainfo->context, &b, &b, &b);  // every operand the same storage
    EXPECT_EQ(b, 0);
}

TEST(CppValueType, PivotScoreIsPassedThroughWhenGiven) {
    // The score goes through the C callback as an int: 0 gives -1, and 9 gives 9 % 7 = 2.
    vorn::value_type<modp> t([](const modp &x) { return x.v == 0 ? -1 : static_cast<int>(x.v % 7); });
    ASSERT_NE(t.ginfo->pivot_score, nullptr);
    modp z(0), nine(9);
    EXPECT_EQ(t.ginfo->pivot_score(t.ginfo->context, &z), -1);
    EXPECT_EQ(t.ginfo->pivot_score(t.ginfo->context, &nine), 2);
}

TEST(CppValueType, TypeWithoutArithmeticHasStorageOnly) {
    // label has operator== and a value_traits specialization for its zero and one, which is enough
    // for storage. Without + - * / the three arithmetic records stay null.
    vorn::value_type<label> t;
    EXPECT_EQ(t.ginfo, nullptr);
    EXPECT_EQ(t.gainfo, nullptr);
    EXPECT_EQ(t.minfo, nullptr);
    vorn::matrix m(t, 2, 2);
    m.set(0, 1, label{"ab"});
    m.set(1, 0, label{""});  // the zero of label
    EXPECT_STREQ(m.get(0, 1).text, "ab");
    EXPECT_STREQ(m.get(1, 1).text, "");
    // Only (0, 1) counts: setting a zero at (1, 0) creates no element.
    EXPECT_EQ(m.stored(), 1u);
}

TEST_F(CppBoxed, OwningTypeGetsCopyAndDestroy) {
    const vorn_value_info *d = type.descriptor();
    ASSERT_NE(d->copy, nullptr);
    ASSERT_NE(d->destroy, nullptr);
    EXPECT_EQ(d->sizeof_value, sizeof(boxed));
    // A slot is bare storage: raw() gives the address and value() views it as a boxed. The test
    // itself has to construct and destroy what it puts there.
    vorn::detail::value_slot<boxed> a, b;
    d->one(d->context, a.raw());
    d->copy(d->context, a.raw(), b.raw());
    // base was taken after the fixture's type was built, so its zero and one are already counted.
    // The two extra boxes are the values in a and b.
    EXPECT_EQ(boxed::live, base + 2);
    EXPECT_NE(a.value().box, b.value().box) << "copy must be independent";
    *b.value().box = 5;
    EXPECT_EQ(a.value().get(), 1);
    // The slots do not do this on their own here: without both calls the count in TearDown would
    // be two too high.
    d->destroy(d->context, a.raw());
    d->destroy(d->context, b.raw());
}

TEST_F(CppBoxed, ProductsAreConstructedAndInPlaceResultsReuseTheirValue) {
    vorn::detail::value_slot<boxed> a, b, p;
    ::new (a.raw()) boxed(6);
    ::new (b.raw()) boxed(3);
    // The pattern also leaves a garbage pointer in box. If multiply assigned to out instead of
    // constructing there, it would work on that pointer rather than quietly succeed.
    std::memset(p.raw(), 0xa5, sizeof(boxed));  // raw storage, as the library hands it over
    type.ginfo->multiply(type.ginfo->context, a.raw(), b.raw(), p.raw());
    EXPECT_EQ(p.value().get(), 18);
    // The three are a, b and the product. The temporary made by operator* must be gone by now.
    EXPECT_EQ(boxed::live, base + 3);
    // From here out already holds a live value: 18 - 6 = 12, then 12 / 3 = 4, then 4 + 4 = 8 with
    // all three pointers equal. Constructing over it would lose the old box and raise the count.
    type.ginfo->subtract(type.ginfo->context, p.raw(), a.raw(), p.raw());
    type.ginfo->divide(type.ginfo->context, p.raw(), b.raw(), p.raw());
    type.minfo->add(type.minfo->context, p.raw(), p.raw(), p.raw());
    EXPECT_EQ(p.value().get(), 8);
    EXPECT_EQ(boxed::live, base + 3) << "in-place operations keep one value in out";
    // Values made with placement new need explicit destructor calls, or TearDown would find three
    // boxes too many.
    a.value().~boxed();
    b.value().~boxed();
    p.value().~boxed();
}

// ---------------------------------------------------------------------------
// Owners
// ---------------------------------------------------------------------------

TEST(CppMatrix, MoveTransfersOwnershipAndLeavesAnEmptyOwner) {
    vorn::value_type<modp> t;
    vorn::matrix a(t, 3, 4);
    // Keep the library's pointer to prove that the moves below hand over the same matrix rather
    // than build a new one.
    vorn_matrix *raw = a.raw();
    a.set(1, 2, 5);
    vorn::matrix<modp> b = std::move(a);
    // An owner converts to false once it holds no matrix.
    EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): the moved-from state is specified
    EXPECT_EQ(b.raw(), raw);
    EXPECT_EQ(b.rows(), 3);
    EXPECT_EQ(b.cols(), 4);
    vorn::matrix c(t, 1, 1);
    c = std::move(b);  // c's old matrix is freed
    EXPECT_EQ(c.raw(), raw);
    EXPECT_TRUE(c.get(1, 2) == 5);
    vorn::matrix<modp> &same = c;  // an alias, so that the compiler lets the self-move through
    c = std::move(same);           // NOLINT: self-move keeps the matrix
    EXPECT_EQ(c.raw(), raw);
    // After release() the caller owns the matrix. adopt() below takes it back, so it is still
    // freed exactly once.
    vorn_matrix *given = c.release();
    EXPECT_FALSE(c);
    // The bare pointer does not tell C++ the value type, so adopt() is given t again. It must be
    // the type the matrix was built with, or adopt() throws.
    auto d = vorn::matrix<modp>::adopt(given, t);
    EXPECT_EQ(d.raw(), raw);
    EXPECT_TRUE(lists_consistent(d.raw()));
    d.reset();
    EXPECT_FALSE(d);
}

TEST_F(CppBoxed, OwnersReleaseEveryValue) {
    {
        vorn::matrix m(type, 4, 4);
        // The columns are 0, 3, 2, 1 for rows 0 to 3, so each row and column gets one element. The
        // values 1 to 4 are nonzero and therefore all stored.
        for (int i = 0; i < 4; ++i) m.set(i, (i * 3) % 4, boxed(i + 1));
        vorn::matrix<boxed> moved = std::move(m);
        // The move adds no boxes, and the temporaries passed to set() are already destroyed.
        EXPECT_EQ(boxed::live, base + 4 + 1) << "four elements and the matrix's zero";
    }
    EXPECT_EQ(boxed::live, base);
}

TEST_F(CppBoxed, SetTakesOverNonZeroValuesAndKeepsZerosOut) {
    vorn::matrix m(type, 3, 3);
    // Taken after the matrix is built, so the zero it keeps for itself is part of the count.
    const long with_zero = boxed::live;
    m.set(0, 0, 0);  // zero at an empty position: nothing stored, nothing kept
    EXPECT_EQ(boxed::live, with_zero);
    EXPECT_EQ(m.stored(), 0u);
    boxed seven(7);
    m.set(2, 1, seven);
    // Two more boxes: seven and the copy inside the matrix. Passing an lvalue must leave seven
    // intact.
    EXPECT_EQ(boxed::live, with_zero + 2);
    *seven.box = 8;  // the matrix holds its own copy
    EXPECT_EQ(m.get(2, 1).get(), 7);
    // Row 2 has a single element, so the head of its list is the element at (2, 1).
    vorn_element *e = m.raw()->rows[2];
    m.set(2, 1, 9);  // overwrite: the old value is destroyed, the element stays
    EXPECT_EQ(m.raw()->rows[2], e);
    EXPECT_EQ(m.get(2, 1).get(), 9);
    // Still seven and one stored value: overwriting must not leave the 7 behind next to the 9.
    EXPECT_EQ(boxed::live, with_zero + 2);
    m.set(2, 1, 0);  // removal destroys the stored value
    // What remains above the starting count is the local variable seven.
    EXPECT_EQ(boxed::live, with_zero + 1);
    EXPECT_EQ(m.stored(), 0u);
    EXPECT_TRUE(lists_consistent(m.raw()));
}

TEST_F(CppBoxed, GetReturnsAnIndependentCopyAndCloneDuplicates) {
    vorn::matrix m(type, 2, 3);
    m.set(0, 2, 4);
    m.set(1, 0, -2);
    {
        boxed got = m.get(0, 2);
        *got.box = 100;
        EXPECT_EQ(m.get(0, 2).get(), 4);
        EXPECT_EQ(m.get(1, 2).get(), 0);
        // Only the column is lenient when reading: a row out of range throws, and so does set()
        // with a column out of range.
        EXPECT_EQ(m.get(1, 7).get(), 0) << "a column beyond the matrix reads as zero";
    }
    vorn::matrix<boxed> c = m.clone();
    c.set(0, 2, 5);
    EXPECT_EQ(m.get(0, 2).get(), 4);
    EXPECT_EQ(c.get(1, 0).get(), -2);
    // The clone has its own elements, not just its own values, so editing one matrix cannot relink
    // the other.
    EXPECT_NE(c.raw()->rows[1], m.raw()->rows[1]);
    std::vector<std::tuple<uint32_t, uint32_t, int64_t>> seen;
    c.for_each([&](uint32_t i, uint32_t j, const boxed &v) { seen.emplace_back(i, j, v.get()); });
    // Visited row by row, so (0, 2) comes before (1, 0). The 5 shows that the change went to the
    // clone.
    EXPECT_EQ(seen, (std::vector<std::tuple<uint32_t, uint32_t, int64_t>>{{0, 2, 5}, {1, 0, -2}}));
    c.identity();
    // On a 2 x 3 matrix the diagonal has min(2, 3) = 2 places, (0, 0) and (1, 1). The earlier
    // elements at (0, 2) and (1, 0) are gone.
    EXPECT_EQ(c.stored(), 2u);
    EXPECT_EQ(c.get(1, 1).get(), 1);
    c.clear();
    EXPECT_EQ(c.stored(), 0u);
    EXPECT_TRUE(lists_consistent(c.raw()));
    EXPECT_TRUE(lists_consistent(m.raw()));
}

TEST(CppMatrix, MisuseTheLayerDetectsIsReported) {
    vorn::value_type<modp> t;
    // The check comes before a matrix exists, so there is nothing to free when the constructor
    // throws.
    EXPECT_THROW((void)vorn::matrix(t, -1, 2), std::invalid_argument);
    vorn::matrix m(t, 2, 2);
    EXPECT_THROW((void)m.get(2, 0), std::out_of_range);
    EXPECT_THROW((void)m.get(-1, 0), std::out_of_range);
}

TEST(CppMatrix, LibraryDoubleRecordsStoreThroughTheLibrarysDescriptor) {
    vorn::matrix m(vorn::double_records(), 2, 3);
    // The matrix refers to the library's own descriptor by address, with no value_type object that
    // would have to be kept alive.
    EXPECT_EQ(m.raw()->vinfo, &vorn_double_value_info);
    m.set(1, 2, -0.5);
    m.set(0, 0, -0.0);  // the double zero test takes -0.0 as zero
    EXPECT_EQ(m.get(1, 2), -0.5);
    // The C function for doubles must read the same element as the typed get(), which shows that
    // both agree on the storage.
    EXPECT_EQ(vorn_matrix_double_get(m.raw(), 1, 2), -0.5);
    EXPECT_EQ(m.stored(), 1u);
}

#if VORN_TEST_HAVE_GMPXX
TEST(CppRational, StorageOfRationalsOwnsAndReleasesTheirLimbs) {
    vorn::value_type<mpq_class> q;
    ASSERT_NE(q.descriptor()->copy, nullptr);
    ASSERT_NE(q.descriptor()->destroy, nullptr);
    vorn::matrix m(q, 3, 3);
    // Large enough to live in heap limbs, so a leak or double free shows.
    mpq_class big("123456789012345678901234567890/987654321098765432109876543210");
    m.set(0, 0, big);
    m.set(1, 2, mpq_class(-3, 7));
    m.set(2, 1, mpq_class(0));
    // In gmpxx a product is an unevaluated expression, so it has to become an mpq_class before it
    // can be stored.
    m.set(1, 2, big * big);  // overwrite releases the old rational
    EXPECT_EQ(m.get(0, 0), big);
    EXPECT_EQ(m.get(1, 2), big * big);
    EXPECT_EQ(m.get(2, 2), 0);
    // (0, 0) and (1, 2) are stored. The zero at (2, 1) left no element, and the overwrite of (1,
    // 2) added none.
    EXPECT_EQ(m.stored(), 2u);
    vorn::matrix<mpq_class> c = m.clone();
    // Removing the element from the clone releases the clone's limbs only. The next check would
    // read freed memory if they were shared.
    c.set(0, 0, 0);
    EXPECT_EQ(m.get(0, 0), big);
    EXPECT_EQ(c.stored(), 1u);
    vorn::matrix<mpq_class> moved = std::move(c);
    EXPECT_TRUE(lists_consistent(moved.raw()));
}
#endif

// ---------------------------------------------------------------------------
// Vector
// ---------------------------------------------------------------------------

TEST_F(CppBoxed, VectorOwnsItsValues) {
    vorn::vector v(type, 5);
    // Positions are set out of order, with a zero at 4 and a second value at 3, so one sequence
    // covers insertion, a skipped zero and overwriting.
    v.set(3, 7);
    v.set(1, 2);
    v.set(4, 0);
    v.set(3, 6);
    EXPECT_EQ(v.get(3).get(), 6);
    EXPECT_EQ(v.get(0).get(), 0);
    std::vector<std::pair<uint32_t, int64_t>> seen;
    v.for_each([&](uint32_t n, const boxed &x) { seen.emplace_back(n, x.get()); });
    // Stored positions come in ascending order whatever the order of the calls, and the zero at 4
    // is not visited.
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, int64_t>>{{1, 2}, {3, 6}}));
    vorn::vector<boxed> moved = std::move(v);
    EXPECT_FALSE(v);  // NOLINT(bugprone-use-after-move)
    // The new owner is fully usable: setting zero removes the stored 2 and must release its box.
    moved.set(1, 0);
    EXPECT_EQ(moved.get(1).get(), 0);
}

TEST(CppVector, MoveAndReleaseHandTheVectorOver) {
    vorn::value_type<modp> t;
    vorn::vector v(t, 4);
    vorn_vector *raw = v.raw();
    v.set(2, 9);
    vorn::vector<modp> w = std::move(v);
    EXPECT_FALSE(v);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(w.raw(), raw);
    EXPECT_EQ(w.size(), 4);
    // release() leaves w empty and adopt() makes x the owner, so the vector is freed once, by x.
    auto x = vorn::vector<modp>::adopt(w.release(), t);
    EXPECT_TRUE(x.get(2) == 9);
    EXPECT_TRUE(x.get(3) == 0);
}

#if VORN_TEST_HAVE_GMPXX
TEST(CppRational, VectorOfRationals) {
    vorn::value_type<mpq_class> q;
    vorn::vector v(q, 3);
    mpq_class big("-31415926535897932384626433832795/2718281828459045235360287");
    v.set(0, big);
    v.set(0, big / 3);  // overwrite releases the old value
    v.set(2, 0);
    EXPECT_EQ(v.get(0), big / 3);
    EXPECT_EQ(v.get(2), 0);
}
#endif

// ---------------------------------------------------------------------------
// Iteration over rows and columns
// ---------------------------------------------------------------------------

TEST(CppIteration, RowsAndColumnsListTheirStoredPositionsInOrder) {
    vorn::value_type<modp> t;
    // The fixed seed gives the same positions and values on each run, so a failure can be
    // repeated.
    std::mt19937 rng(30);
    const int r = 7, c = 5;
    vorn::matrix m(t, r, c);
    std::map<std::pair<int, int>, uint32_t> dense;
    // Twenty draws over 35 positions with values 0 to 3: repeats are likely, so overwriting and
    // removal occur along with insertion. The map follows the same rule by erasing on zero.
    for (int k = 0; k < 20; ++k) {
        const int i = static_cast<int>(rng() % r), j = static_cast<int>(rng() % c);
        const uint32_t v = rng() % 4;  // zeros remove
        m.set(i, j, modp(v));
        if (v)
            dense[{i, j}] = v;
        else
            dense.erase({i, j});
    }
    std::map<std::pair<int, int>, uint32_t> by_rows, by_cols;
    for (int i = 0; i < r; ++i) {
        // -1 lies below any column, so the first element passes the check, and an empty row leaves
        // last negative for the check on empty().
        int last = -1;
        for (auto [j, v] : m.row(i)) {
            EXPECT_GT(j, last) << "row " << i << " ascending";
            last = j;
            by_rows[{i, j}] = v.v;
        }
        EXPECT_EQ(m.row(i).empty(), last < 0);
    }
    for (int j = 0; j < c; ++j) {
        int last = -1;
        for (const vorn::entry<modp> &e : m.col(j)) {
            EXPECT_GT(e.index, last) << "column " << j << " ascending";
            last = e.index;
            by_cols[{e.index, j}] = e.value.v;
        }
    }
    // Both walks must give the same contents. An element linked into its row list but not its
    // column list, or the reverse, would make one of them differ.
    EXPECT_EQ(by_rows, dense);
    EXPECT_EQ(by_cols, dense);
    // The range is a forward range: standard algorithms walk it.
    EXPECT_EQ(static_cast<std::size_t>(std::distance(m.row(0).begin(), m.row(0).end())),
              static_cast<std::size_t>(std::count_if(dense.begin(), dense.end(),
                                                     [](const auto &p) { return p.first.first == 0; })));
}

TEST_F(CppBoxed, IterationHandsOutTheStoredValuesThemselves) {
    vorn::matrix m(type, 3, 3);
    m.set(1, 0, 4);
    m.set(1, 2, 6);
    // Counted after the matrix is filled, so a copy kept by the iteration would show.
    const long before = boxed::live;
    int64_t sum = 0;
    // v refers to the stored value although the entry is taken by auto. The weights are column +
    // 1: 4 * 1 + 6 * 3 = 22.
    for (auto [j, v] : m.row(1)) sum += v.get() * (j + 1);
    for (auto [i, v] : m.col(2))
        EXPECT_EQ(&v, static_cast<const void *>(VORN_M_VALUE(m.raw()->cols[2]))) << i;
    EXPECT_EQ(sum, 4 + 18);
    EXPECT_EQ(boxed::live, before) << "no value is copied";
}

// ---------------------------------------------------------------------------
// Bulk construction
// ---------------------------------------------------------------------------

// Entries with repeated positions and zeros: the result must be that of
// set() entry by entry.
const std::vector<vorn::triplet<int64_t>> bulk_entries = {
    {0, 0, 5}, {2, 3, 7}, {1, 1, 0}, {0, 0, 9}, {2, 1, -4}, {2, 3, 0}, {1, 2, 8}, {0, 3, 1}, {1, 2, 3}};

TEST_F(CppBoxed, BulkConstructionMatchesSetEntryByEntry) {
    vorn::matrix<boxed> expected(type, 3, 4);
    std::vector<vorn::triplet<boxed>> triplets;
    std::vector<int> rows, cols;
    std::vector<boxed> values;
    // Later entries win: (0, 0) ends as 9 and (1, 2) as 3, while the 7 at (2, 3) is removed by a
    // later zero. With -4 at (2, 1) and 1 at (0, 3), four elements remain.
    for (const auto &e : bulk_entries) {
        expected.set(e.row, e.col, e.value);
        triplets.push_back({e.row, e.col, e.value});
        rows.push_back(e.row), cols.push_back(e.col), values.emplace_back(e.value);
    }
    // Comparing with get() alone would miss a stored zero or a broken column list, hence the
    // checks of the count and the lists first.
    auto same = [&](const vorn::matrix<boxed> &m) {
        EXPECT_TRUE(lists_consistent(m.raw()));
        EXPECT_EQ(m.stored(), expected.stored());
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ(m.get(i, j).get(), expected.get(i, j).get()) << i << "," << j;
    };
    vorn::matrix<boxed> from_triplets(type, 3, 4), copied(type, 3, 4), moved(type, 3, 4);
    from_triplets.set_entries(triplets);
    same(from_triplets);
    copied.set_entries(rows, cols, values);
    same(copied);
    EXPECT_EQ(values[1].get(), 7) << "copied from, the values stay";
    // The rvalue overload may take the values over, so values is not read afterwards. The count in
    // TearDown shows whether each box is still released once.
    moved.set_entries(rows, cols, std::move(values));
    same(moved);
    vorn::matrix<boxed> none(type, 2, 2);
    // An empty list is valid input and leaves the matrix without elements.
    none.set_entries(std::vector<vorn::triplet<boxed>>{});
    EXPECT_EQ(none.stored(), 0u);
}

TEST(CppBulk, DoublesFromParallelArraysKeepTheirBitsAndDropZeros) {
    vorn::matrix m(vorn::double_records(), 2, 3);
    const int rows[] = {1, 0, 1, 0};
    const int cols[] = {2, 1, 0, 1};
    const double values[] = {0.1, -0.0, 1e-300, 3.5};
    m.set_entries(rows, cols, values);
    // Of the four entries the -0.0 is dropped. 1e-300 stays, so the zero test is exact and has no
    // tolerance.
    EXPECT_EQ(m.stored(), 3u);
    EXPECT_EQ(m.get(1, 2), 0.1);
    EXPECT_EQ(m.get(1, 0), 1e-300);
    EXPECT_EQ(m.get(0, 1), 3.5) << "the later entry at (0, 1) replaces the zero";
}

// ---------------------------------------------------------------------------
// Structural editing, against a dense model
// ---------------------------------------------------------------------------

using dense_model = std::vector<std::vector<int64_t>>;

// Each case pairs an edit of the matrix with the same edit on a plain table. Both must be kept in
// step when a case is added.
struct edit_case {
    const char *name;
    std::function<void(vorn::matrix<boxed> &)> edit;
    std::function<void(dense_model &)> model;
};

void delete_model_col(dense_model &d, int j) {
    for (auto &row : d) row.erase(row.begin() + j);
}

TEST_F(CppBoxed, EditsMatchADenseModelAndReleaseWhatTheyRemove) {
    const std::vector<edit_case> cases = {
        {"grow", [](auto &m) { m.resize(6, 7); },
         [](dense_model &d) {
             for (auto &row : d) row.resize(7, 0);
             d.resize(6, std::vector<int64_t>(7, 0));
         }},
        {"shrink", [](auto &m) { m.resize(3, 2); },
         [](dense_model &d) {
             d.resize(3);
             for (auto &row : d) row.resize(2);
         }},
        {"delete first row", [](auto &m) { m.delete_row(0); }, [](dense_model &d) { d.erase(d.begin()); }},
        {"delete middle row", [](auto &m) { m.delete_row(2); },
         [](dense_model &d) { d.erase(d.begin() + 2); }},
        {"delete last col", [](auto &m) { m.delete_col(4); }, [](dense_model &d) { delete_model_col(d, 4); }},
        {"delete first col", [](auto &m) { m.delete_col(0); },
         [](dense_model &d) { delete_model_col(d, 0); }},
        {"to empty", [](auto &m) { m.resize(0, 0); }, [](dense_model &d) { d.clear(); }},
    };
    for (const edit_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh objects for each case, as every edit assumes the 5 x 5 start.
        dense_model d(5, std::vector<int64_t>(5, 0));
        vorn::matrix m(type, 5, 5);
        // Positions with (3i + j) % 4 == 0 stay empty, such as (0, 0), (0, 4) and (1, 1), leaving
        // 18 elements. The values are at least 1, so a zero in the model means an empty position.
        // The assignment inside the call fills the model too.
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j)
                if ((i * 3 + j) % 4 != 0) m.set(i, j, d[i][j] = 10 * i + j + 1);
        c.edit(m);
        c.model(d);
        // This has to stop the test on failure, because the loops below index the model with the
        // matrix's dimensions.
        ASSERT_EQ(m.rows(), static_cast<int>(d.size()));
        EXPECT_TRUE(lists_consistent(m.raw()));
        std::size_t stored = 0;
        for (int i = 0; i < m.rows(); ++i)
            for (int j = 0; j < m.cols(); ++j) {
                stored += d[i][j] != 0;
                EXPECT_EQ(m.get(i, j).get(), d[i][j]) << i << "," << j;
            }
        EXPECT_EQ(m.stored(), stored);
        // The 1 is the matrix's own zero. Elements cut off by an edit must have given up their
        // boxes by now, not only when the matrix is freed.
        EXPECT_EQ(boxed::live, base + 1 + static_cast<long>(stored)) << "removed values were released";
    }
}

TEST_F(CppBoxed, TransferMovesColumnsWithTheirElements) {
    vorn::matrix src(type, 3, 5), dest(type, 3, 4);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 5; ++j) src.set(i, j, 10 * i + j + 1);
    // The first element of column 2 is the one in row 0, with value 3. Its address is compared
    // after the transfer.
    const void *moved_value = VORN_M_VALUE(src.raw()->cols[2]);
    // Source columns 1 to 3 go to destination columns 1 to 3. They just fit, since 1 + 3 = 4 is
    // the destination's width.
    src.transfer_cols(1, 3, dest, 1);
    EXPECT_TRUE(lists_consistent(src.raw()));
    EXPECT_TRUE(lists_consistent(dest.raw()));
    EXPECT_EQ(src.cols(), 5) << "both keep their dimensions";
    // In the source, columns 0 and 4 keep their values and the moved ones read as zero. In the
    // destination only column 0 is empty, and the formula is unchanged because first and at are
    // equal.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 5; ++j)
            EXPECT_EQ(src.get(i, j).get(), (j == 0 || j == 4) ? 10 * i + j + 1 : 0) << i << "," << j;
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(dest.get(i, j).get(), j == 0 ? 0 : 10 * i + j + 1) << i << "," << j;
    }
    EXPECT_EQ(VORN_M_VALUE(dest.raw()->cols[2]), moved_value) << "elements move, values are not copied";
}

// ---------------------------------------------------------------------------
// Misuse: every mistake the layer can see is an exception derived from
// vorn::error, thrown before the library is called, and changes nothing.
// ---------------------------------------------------------------------------

enum class kind { index, argument, state };

// The objects a misuse acts on: m holds (0,0) = 1 and (1,2) = 2.
struct misuse_objects {
    // t and other describe the same C++ type but are separate objects with separate descriptors,
    // which is what makes foreign a matrix of another type. They are declared before the matrices
    // so that they are destroyed after them.
    vorn::value_type<modp> t, other;
    vorn::value_type<label> storage_only;
    vorn::matrix<modp> m{t, 2, 3}, square{t, 3, 3}, foreign{other, 2, 3}, empty_owner;
    vorn::vector<modp> v{t, 4};
    misuse_objects() {
        m.set(0, 0, 1);
        m.set(1, 2, 2);
        square.identity();
    }
};

struct misuse_case {
    const char *name;
    kind expected;
    std::function<void(misuse_objects &)> act;
};

// Moves `count` columns of m from `first` into a fresh rows x cols matrix
// of m's type, at column `at`.
std::function<void(misuse_objects &)> transfer_into(int rows, int cols, int first, int count, int at) {
    // The numbers are captured by value, since the returned function runs long after this call has
    // ended.
    return [=](misuse_objects &o) {
        // The destination lives only for this call and is freed while the exception passes
        // through.
        vorn::matrix<modp> d(o.t, rows, cols);
        o.m.transfer_cols(first, count, d, at);
    };
}

TEST(CppMisuse, EveryMistakeThrowsBeforeTheLibraryIsCalledAndChangesNothing) {
    // The transfer cases each break one rule. From the 3 columns of m, first 2 and count 2 need 4,
    // though the destination has 5. At column 1 of a destination 2 wide, count 2 would need 3.
    const std::vector<misuse_case> cases = {
        {"negative dimension", kind::argument, [](auto &o) { vorn::matrix<modp>(o.t, -1, 2); }},
        {"set row past the end", kind::index, [](auto &o) { o.m.set(2, 0, 5); }},
        {"set negative row", kind::index, [](auto &o) { o.m.set(-1, 0, 5); }},
        {"set col past the end", kind::index, [](auto &o) { o.m.set(0, 3, 5); }},
        {"get row past the end", kind::index, [](auto &o) { (void)o.m.get(2, 0); }},
        {"row past the end", kind::index, [](auto &o) { (void)o.m.row(2); }},
        {"col past the end", kind::index, [](auto &o) { (void)o.m.col(-1); }},
        {"copy from another type", kind::argument, [](auto &o) { o.m.copy_from(o.foreign); }},
        {"copy from other dimensions", kind::argument, [](auto &o) { o.m.copy_from(o.square); }},
        {"bulk into a filled matrix", kind::argument,
         [](auto &o) {
             // m already holds two elements, and bulk construction demands an empty matrix, even
             // though (0, 1) itself is free.
             o.m.set_entries(std::vector<vorn::triplet<modp>>{{0, 1, 3}});
         }},
        {"bulk index out of range", kind::index,
         [](auto &o) {
             vorn::matrix<modp> fresh(o.t, 2, 3);
             // The first entry is valid and the second names column 3 of 3, so a bad index is
             // caught wherever it stands in the list.
             fresh.set_entries(std::vector<vorn::triplet<modp>>{{0, 1, 3}, {1, 3, 4}});
         }},
        {"bulk arrays of different lengths", kind::argument,
         [](auto &o) {
             vorn::matrix<modp> fresh(o.t, 2, 3);
             // The lengths are 2, 1 and 2: there is no column for the second entry.
             fresh.set_entries(std::vector<int>{0, 1}, std::vector<int>{0}, std::vector<modp>{1, 2});
         }},
        {"resize negative", kind::argument, [](auto &o) { o.m.resize(2, -1); }},
        {"delete row past the end", kind::index, [](auto &o) { o.m.delete_row(2); }},
        {"delete col past the end", kind::index, [](auto &o) { o.m.delete_col(3); }},
        {"transfer into itself", kind::argument, [](auto &o) { o.m.transfer_cols(0, 1, o.m, 1); }},
        {"transfer between row counts", kind::argument, transfer_into(3, 3, 0, 1, 0)},
        {"transfer between types", kind::argument,
         [](auto &o) {
             // The dimensions match those of m, so the differing descriptor is the only reason to
             // refuse.
             vorn::matrix<modp> d(o.other, 2, 3);
             o.m.transfer_cols(0, 1, d, 0);
         }},
        {"transfer past the source", kind::argument, transfer_into(2, 5, 2, 2, 0)},
        {"transfer past the destination", kind::argument, transfer_into(2, 2, 0, 2, 1)},
        {"transfer a negative count", kind::argument, transfer_into(2, 3, 1, -1, 0)},
        {"transfer into a filled matrix", kind::argument,
         [](auto &o) {
             vorn::matrix<modp> d(o.t, 2, 3);
             // One element is enough to make the destination unsuitable, even though it lies
             // outside the target column 0.
             d.set(1, 1, 1);
             o.m.transfer_cols(0, 1, d, 0);
         }},
        {"vector position past the end", kind::index, [](auto &o) { o.v.set(4, 1); }},
        {"an empty owner", kind::state, [](auto &o) { (void)o.empty_owner.rows(); }},
        {"adopt another type's matrix", kind::argument,
         [](auto &o) { (void)vorn::matrix<modp>::adopt(o.foreign.raw(), o.t); }},
        {"records of another size", kind::argument,
         [](auto &) {
             vorn::value_type<int64_t> wide;
             // The descriptor says 8 bytes per value while the C++ type has 4. Accepting it would
             // let the library read and write past an int32_t.
             vorn::records<int32_t> narrow{wide.vinfo, nullptr, nullptr, nullptr};
             vorn::matrix<int32_t>(narrow, 1, 1);
         }},
    };
    for (const misuse_case &c : cases) {
        SCOPED_TRACE(c.name);
        // New objects for each case, so that one case cannot hide or cause a failure in the next.
        misuse_objects o;
        // Without this flag a case that throws nothing would pass unnoticed.
        bool caught = false;
        try {
            c.act(o);
        } catch (const vorn::error &e) {
            caught = true;
            EXPECT_NE(std::string(e.what()), "");
            // The static type is vorn::error, so the standard base is found at run time. A state
            // error is accepted as any logic_error, which would also admit the other two kinds, as
            // both derive from it.
            const bool right_kind = c.expected == kind::index ? dynamic_cast<const std::out_of_range *>(&e)
                                    : c.expected == kind::argument
                                        ? dynamic_cast<const std::invalid_argument *>(&e)
                                        : dynamic_cast<const std::logic_error *>(&e);
            EXPECT_TRUE(right_kind) << e.what();
        }
        EXPECT_TRUE(caught);
        // m must look as it did before the call: same dimensions, same two elements, intact lists.
        // This also holds for cases that act on other objects.
        EXPECT_TRUE(lists_consistent(o.m.raw()));
        EXPECT_EQ(o.m.rows(), 2);
        EXPECT_EQ(o.m.cols(), 3);
        EXPECT_EQ(o.m.stored(), 2u);
        EXPECT_TRUE(o.m.get(1, 2) == 2);
    }
}

TEST(CppMisuse, TheStandardFamilyCatchesTheLayersErrorsToo) {
    vorn::value_type<modp> t;
    vorn::matrix m(t, 2, 2);
    EXPECT_THROW(m.set(2, 0, 1), std::out_of_range);
    EXPECT_THROW(m.resize(-1, 0), std::invalid_argument);
    // A default-constructed matrix owns nothing, so even clear() is refused instead of being
    // passed on with a null pointer.
    EXPECT_THROW(vorn::matrix<modp>().clear(), std::logic_error);
    // The message names the call and carries the library's own report of
    // the check, whose line the library's validator gives.
    vorn_check_info info{};
    const int any = 0;
    // Ask the library directly about the same mistake, column 5 of 2, to learn the line of its
    // check. A fixed number here would fail whenever that source shifts.
    ASSERT_EQ(vorn_matrix_set_validate(m.raw(), 0, 5, &any, &info), VORN_STATUS_INVALID);
    try {
        m.set(0, 5, 1);
        FAIL() << "no exception";
    } catch (const std::exception &e) {
        // The text is compared in full: the C++ call first, then file, line and the failed
        // condition as the library words them.
        EXPECT_EQ(std::string(e.what()), "vorn::matrix::set: vorn_matrix.cpp:" + std::to_string(info.line) +
                                             ": failed assertion `col < m->n_cols'");
    }
}

}  // namespace
