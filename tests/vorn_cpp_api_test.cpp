// The C++ layer: which types are accepted, the descriptors and records built
// from a type's operators, the owners, typed set/get, solving and
// multiplication through it. Values that own heap memory (a boxed integer,
// GMP rationals) run through all of it, so leaks and double destroys show
// under the sanitizers.
#include "child.hpp"
#include "invariants.hpp"
#include "value_types.hpp"
#include "vorn.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <tuple>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#if VORN_TEST_HAVE_GMPXX
#include <gmpxx.h>
// GMP keeps a rational's limbs on the heap and never points into the value.
template <>
struct vorn::is_relocatable<mpq_class> : std::true_type {};
#endif

namespace {

using vorn_test::gfp;
using vorn_test::lists_consistent;

// Exact arithmetic modulo 2^31 - 1 as a trivially copyable C++ type.
struct modp {
    uint32_t v = 0;
    modp() = default;
    // Reduces x on entry, so v holds a residue and comparing v is enough for equality. Being
    // implicit, it lets tests write set(1, 2, 5) or compare with a plain 5.
    modp(int64_t x) : v(gfp::of(x)) {}  // NOLINT: implicit from integers, like a number
    friend modp operator+(modp a, modp b) { return raw(gfp::add(a.v, b.v)); }
    friend modp operator-(modp a, modp b) { return raw(gfp::sub(a.v, b.v)); }
    friend modp operator*(modp a, modp b) { return raw(gfp::mul(a.v, b.v)); }
    friend modp operator/(modp a, modp b) { return raw(gfp::div(a.v, b.v)); }
    friend bool operator==(modp a, modp b) { return a.v == b.v; }
    // Takes x as it is, for results of gfp that are already reduced; x must be a residue.
    static modp raw(uint32_t x) {
        modp r;
        r.v = x;
        return r;
    }
};

// An integer in a heap box: not trivially copyable, but valid at any
// address. `live` counts the boxes in existence.
struct boxed {
    // Raised in the one constructor that allocates and lowered in the destructor. Since each
    // object owns exactly one box, the count also equals the number of living boxed objects.
    static inline long live = 0;
    int64_t *box;
    boxed(int64_t x = 0) : box(new int64_t(x)) { ++live; }  // NOLINT: implicit from integers
    // Delegates to the allocating constructor, so a copy is counted once. There is no move
    // constructor: constructing from an rvalue also copies and leaves the source with its own box.
    boxed(const boxed &o) : boxed(*o.box) {}
    // Writes into the box already owned, so neither the count nor the box's address changes, and
    // self-assignment does no harm.
    boxed &operator=(const boxed &o) {
        *box = *o.box;
        return *this;
    }
    // Swapping leaves both sides with a box. The old one is deleted together with o, so no object
    // ever has a null pointer.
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
    // Integer division truncates, and b must not be 0. Solves with this type are exact only if
    // every division comes out even.
    friend boxed operator/(const boxed &a, const boxed &b) { return boxed(*a.box / *b.box); }
    friend bool operator==(const boxed &a, const boxed &b) { return *a.box == *b.box; }
};

// A type that can be stored but has no arithmetic.
struct label {
    // The comparison builds strings from this array, so it needs a terminating null: at most seven
    // characters fit.
    char text[8];
    friend bool operator==(const label &a, const label &b) { return std::string(a.text) == b.text; }
};

}  // namespace

// A boxed holds just a pointer to the heap and nothing points back into it, so its bytes may move
// to another address. The specialization has to precede the first use of the trait for boxed, and
// it cannot stand inside the unnamed namespace, which is therefore closed and reopened around it.
template <>
struct vorn::is_relocatable<boxed> : std::true_type {};
// label has no constructor from a number, so its zero and one are supplied here. The empty text is
// the value that counts as zero and is not stored.
template <>
struct vorn::value_traits<label> {
    static label zero() { return label{""}; }
    static label one() { return label{"one"}; }
};

namespace {

// ---------------------------------------------------------------------------
// Which types are accepted (the refusal itself is a compile test in CTest)
// ---------------------------------------------------------------------------

static_assert(vorn::is_relocatable_v<double>);
static_assert(vorn::is_relocatable_v<modp>);
static_assert(vorn::is_relocatable_v<label>);
// Types that are not trivially copyable are refused unless someone vouches for them by a
// specialization. boxed below passes only because of the one above.
static_assert(!vorn::is_relocatable_v<std::string>);
static_assert(!vorn::is_relocatable_v<std::vector<int>>);
static_assert(!vorn::is_relocatable_v<std::unique_ptr<int>>);
static_assert(vorn::is_relocatable_v<boxed>);
// Decides whether the descriptor carries copy and destroy: absent for plain bytes, present for
// boxed.
static_assert(!vorn::value_type<modp>::owns_resources);
static_assert(vorn::value_type<boxed>::owns_resources);
// Copies of a matrix have to be asked for with clone(), while moves cannot throw.
static_assert(!std::is_copy_constructible_v<vorn::matrix<modp>>);
static_assert(std::is_nothrow_move_constructible_v<vorn::matrix<modp>>);
static_assert(std::is_nothrow_move_assignable_v<vorn::matrix<modp>>);
static_assert(!std::is_copy_constructible_v<vorn::vector<modp>>);
// A value_type stays where it was built: its descriptor's context is its own address, and matrices
// refer to that descriptor by pointer.
static_assert(!std::is_copy_constructible_v<vorn::value_type<modp>>);
static_assert(!std::is_move_constructible_v<vorn::value_type<modp>>);

// Leak accounting for boxed: every test ends with as many boxes as it began.
struct CppBoxed : testing::Test {
    vorn::value_type<boxed> type;  // holds its own zero and one
    // Declared after type, so the count already includes the zero and one that type holds.
    // TearDown compares before type is destroyed, but after the owners local to the test body are
    // gone.
    long base = boxed::live;
    void TearDown() override { EXPECT_EQ(boxed::live, base) << "boxes leaked or destroyed twice"; }
};

// ---------------------------------------------------------------------------
// Descriptors and records
// ---------------------------------------------------------------------------

TEST(CppValueType, TriviallyCopyableTypeGetsPlainDescriptorAndAllRecords) {
    vorn::value_type<int64_t> t;
    const vorn_value_info *d = t.descriptor();
    EXPECT_EQ(d->sizeof_value, sizeof(int64_t));
    // Null for both copy and destroy marks a type whose values are nothing but their bytes.
    EXPECT_EQ(d->copy, nullptr);
    EXPECT_EQ(d->destroy, nullptr);
    EXPECT_EQ(d->context, &t);
    int64_t v = 7;
    d->zero(d->context, &v);
    EXPECT_EQ(v, 0);
    // is_zero answers with any non-zero int for yes, so the checks compare with 0 and not with 1.
    EXPECT_NE(d->is_zero(d->context, &v), 0);
    d->one(d->context, &v);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(d->is_zero(d->context, &v), 0);

    // Every record refers to this one descriptor, by address.
    ASSERT_NE(t.ginfo, nullptr);
    ASSERT_NE(t.gainfo, nullptr);
    ASSERT_NE(t.minfo, nullptr);
    EXPECT_EQ(t.vinfo, d);
    EXPECT_EQ(t.ginfo->vinfo, d);
    EXPECT_EQ(t.gainfo->vinfo_matrix, d);
    EXPECT_EQ(t.gainfo->vinfo_augmentation, d);
    EXPECT_EQ(t.minfo->in1, d);
    EXPECT_EQ(t.minfo->in2, d);
    EXPECT_EQ(t.minfo->out, d);
    // No scoring function was given to the constructor, and the record says so with a null
    // pointer.
    EXPECT_EQ(t.ginfo->pivot_score, nullptr);
}

TEST(CppValueType, ArithmeticFollowsTheLibrarysCallingForms) {
    vorn::value_type<int64_t> t;
    // The outputs are reused as inputs below: 12 * 5 = 60, 60 + 5 = 65, 12 - 5 = 7 and 65 / 5 =
    // 13. Each operation must therefore read its operands before it writes the result.
    int64_t a = 12, b = 5, out = -99;
    t.minfo->multiply(t.minfo->context, &a, &b, &out);
    EXPECT_EQ(out, 60);
    t.minfo->add(t.minfo->context, &out, &b, &out);  // running sum, out == a
    EXPECT_EQ(out, 65);
    t.ginfo->subtract(t.ginfo->context, &a, &b, &a);  // in place
    EXPECT_EQ(a, 7);
    t.ginfo->divide(t.ginfo->context, &out, &b, &out);
    EXPECT_EQ(out, 13);
    t.gainfo->subtract(t.gainfo->context, &b, &b, &b);  // every operand the same storage
    EXPECT_EQ(b, 0);
}

TEST(CppValueType, PivotScoreIsPassedThroughWhenGiven) {
    // The score comes from a callable kept with the type: 0 gives -1, and 9 gives 9 % 7 = 2.
    vorn::value_type<modp> t([](const modp &x) { return x.v == 0 ? -1 : static_cast<int>(x.v % 7); });
    ASSERT_NE(t.ginfo->pivot_score, nullptr);
    modp z(0), nine(9);
    EXPECT_EQ(t.ginfo->pivot_score(t.ginfo->context, &z), -1);
    EXPECT_EQ(t.ginfo->pivot_score(t.ginfo->context, &nine), 2);
}

// Without operators the three arithmetic records stay null, but the descriptor alone is enough for
// a matrix to store, read and compare with zero.
TEST(CppValueType, TypeWithoutArithmeticHasStorageOnly) {
    vorn::value_type<label> t;
    EXPECT_EQ(t.ginfo, nullptr);
    EXPECT_EQ(t.gainfo, nullptr);
    EXPECT_EQ(t.minfo, nullptr);
    vorn::matrix m(t, 2, 2);
    m.set(0, 1, label{"ab"});
    m.set(1, 0, label{""});  // the zero of label
    EXPECT_STREQ(m.get(0, 1).text, "ab");
    EXPECT_STREQ(m.get(1, 1).text, "");
    EXPECT_EQ(m.stored(), 1u);
}

TEST_F(CppBoxed, OwningTypeGetsCopyAndDestroy) {
    const vorn_value_info *d = type.descriptor();
    ASSERT_NE(d->copy, nullptr);
    ASSERT_NE(d->destroy, nullptr);
    EXPECT_EQ(d->sizeof_value, sizeof(boxed));
    // A value_slot is raw storage: one() and copy() construct the values in it, and the test has
    // to destroy them itself.
    vorn::detail::value_slot<boxed> a, b;
    d->one(d->context, a.raw());
    d->copy(d->context, a.raw(), b.raw());
    EXPECT_EQ(boxed::live, base + 2);
    // The two boxes must differ, or the destroy calls below would delete the same one twice.
    EXPECT_NE(a.value().box, b.value().box) << "copy must be independent";
    *b.value().box = 5;
    EXPECT_EQ(a.value().get(), 1);
    d->destroy(d->context, a.raw());
    d->destroy(d->context, b.raw());
}

TEST_F(CppBoxed, ProductsAreConstructedAndInPlaceResultsReuseTheirValue) {
    vorn::detail::value_slot<boxed> a, b, p;
    ::new (a.raw()) boxed(6);
    ::new (b.raw()) boxed(3);
    // The filled bytes are not a valid boxed. multiply has to construct a new value in them, since
    // assigning would follow a garbage pointer.
    std::memset(p.raw(), 0xa5, sizeof(boxed));  // raw storage, as the library hands it over
    type.ginfo->multiply(type.ginfo->context, a.raw(), b.raw(), p.raw());
    EXPECT_EQ(p.value().get(), 18);
    EXPECT_EQ(boxed::live, base + 3);
    // Here p already holds a value, and the results replace it in place: 18 - 6 = 12, 12 / 3 = 4,
    // 4 + 4 = 8. Constructing over it would lose its box and raise the live count.
    type.ginfo->subtract(type.ginfo->context, p.raw(), a.raw(), p.raw());
    type.ginfo->divide(type.ginfo->context, p.raw(), b.raw(), p.raw());
    type.minfo->add(type.minfo->context, p.raw(), p.raw(), p.raw());
    EXPECT_EQ(p.value().get(), 8);
    EXPECT_EQ(boxed::live, base + 3) << "in-place operations keep one value in out";
    // The slots do not end the lifetimes of their values, so without these calls three boxes would
    // remain and TearDown would fail.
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
    // Remembered to show that moving, releasing and adopting pass on the same vorn_matrix and
    // never copy it.
    vorn_matrix *raw = a.raw();
    a.set(1, 2, 5);
    vorn::matrix<modp> b = std::move(a);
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
    // After release() the caller owns the raw matrix and c is empty, so adopt() must take it over
    // or it would leak. The type is passed again because the raw pointer does not carry its C++
    // type.
    vorn_matrix *given = c.release();
    EXPECT_FALSE(c);
    auto d = vorn::matrix<modp>::adopt(given, t);
    EXPECT_EQ(d.raw(), raw);
    EXPECT_TRUE(lists_consistent(d.raw()));
    d.reset();
    EXPECT_FALSE(d);
}

TEST_F(CppBoxed, OwnersReleaseEveryValue) {
    {
        vorn::matrix m(type, 4, 4);
        // The columns come out as 0, 3, 2, 1, one element per row and column, and none of the
        // values 1 .. 4 is zero, so all four are stored.
        for (int i = 0; i < 4; ++i) m.set(i, (i * 3) % 4, boxed(i + 1));
        // Moves only the matrix pointer: no box is created, so the count after it is that of one
        // matrix.
        vorn::matrix<boxed> moved = std::move(m);
        EXPECT_EQ(boxed::live, base + 4 + 1) << "four elements and the matrix's zero";
    }
    EXPECT_EQ(boxed::live, base);
}

TEST_F(CppBoxed, SetTakesOverNonZeroValuesAndKeepsZerosOut) {
    vorn::matrix m(type, 3, 3);
    // Taken after the matrix exists, so its own zero value is included and the differences below
    // count only elements and local values.
    const long with_zero = boxed::live;
    m.set(0, 0, 0);  // zero at an empty position: nothing stored, nothing kept
    EXPECT_EQ(boxed::live, with_zero);
    EXPECT_EQ(m.stored(), 0u);
    boxed seven(7);
    m.set(2, 1, seven);
    // Two more boxes: the local seven and the matrix's copy of it.
    EXPECT_EQ(boxed::live, with_zero + 2);
    *seven.box = 8;  // the matrix holds its own copy
    EXPECT_EQ(m.get(2, 1).get(), 7);
    vorn_element *e = m.raw()->rows[2];
    m.set(2, 1, 9);  // overwrite: the old value is destroyed, the element stays
    // An overwrite replaces the value inside the element, so a pointer to the element taken before
    // stays valid.
    EXPECT_EQ(m.raw()->rows[2], e);
    EXPECT_EQ(m.get(2, 1).get(), 9);
    EXPECT_EQ(boxed::live, with_zero + 2);
    m.set(2, 1, 0);  // removal destroys the stored value
    // Only the local seven is left above the starting count.
    EXPECT_EQ(boxed::live, with_zero + 1);
    EXPECT_EQ(m.stored(), 0u);
    EXPECT_TRUE(lists_consistent(m.raw()));
}

TEST_F(CppBoxed, GetReturnsAnIndependentCopyAndCloneDuplicates) {
    vorn::matrix m(type, 2, 3);
    m.set(0, 2, 4);
    m.set(1, 0, -2);
    {
        // The inner scope ends the life of this copy; changing it to 100 must not reach the value
        // in the matrix.
        boxed got = m.get(0, 2);
        *got.box = 100;
        EXPECT_EQ(m.get(0, 2).get(), 4);
        EXPECT_EQ(m.get(1, 2).get(), 0);
        // Only the row is checked by get(). A column without an element is answered with zero,
        // even when it lies outside the matrix.
        EXPECT_EQ(m.get(1, 7).get(), 0) << "a column beyond the matrix reads as zero";
    }
    vorn::matrix<boxed> c = m.clone();
    c.set(0, 2, 5);
    EXPECT_EQ(m.get(0, 2).get(), 4);
    EXPECT_EQ(c.get(1, 0).get(), -2);
    // The clone has elements of its own, so the change at (0, 2) and the later clear() leave m as
    // it was.
    EXPECT_NE(c.raw()->rows[1], m.raw()->rows[1]);
    std::vector<std::tuple<uint32_t, uint32_t, int64_t>> seen;
    c.for_each([&](uint32_t i, uint32_t j, const boxed &v) { seen.emplace_back(i, j, v.get()); });
    // The visit goes row by row and passes the changed 5 and the cloned -2.
    EXPECT_EQ(seen, (std::vector<std::tuple<uint32_t, uint32_t, int64_t>>{{0, 2, 5}, {1, 0, -2}}));
    c.identity();
    // c is 2 x 3, so the identity has two ones, at (0, 0) and (1, 1); the former elements at (0,
    // 2) and (1, 0) are gone.
    EXPECT_EQ(c.stored(), 2u);
    EXPECT_EQ(c.get(1, 1).get(), 1);
    c.clear();
    EXPECT_EQ(c.stored(), 0u);
    EXPECT_TRUE(lists_consistent(c.raw()));
    EXPECT_TRUE(lists_consistent(m.raw()));
}

TEST(CppMatrix, MisuseTheLayerDetectsIsReported) {
    vorn::value_type<modp> t;
    EXPECT_THROW((void)vorn::matrix(t, -1, 2), std::invalid_argument);
    vorn::matrix m(t, 2, 2);
    // The layer itself checks the row of a read and throws, for the first row past the end as well
    // as for a negative one.
    EXPECT_THROW((void)m.get(2, 0), std::out_of_range);
    EXPECT_THROW((void)m.get(-1, 0), std::out_of_range);
}

TEST(CppMatrixDeathTest, EqualDescriptorsAtTwoAddressesAreTwoTypes) {
    // Both descriptors describe the same type, but the library compares their addresses. Matrices
    // that are to work together must be built from one value_type object.
    vorn::value_type<modp> t1, t2;
    vorn::matrix a(t1, 2, 2), b(t2, 2, 2);
    b.set(0, 0, 3);
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "src->vinfo == dest->vinfo", a.copy_from(b));
}

TEST(CppMatrixDeathTest, LibraryIndexChecksStillApply) {
    vorn::value_type<modp> t;
    vorn::matrix m(t, 2, 3);
    // set() leaves its index checks to the library, so a bad index ends in a contract failure and
    // not in an exception as with get(). A negative row fails the same check as one that is too
    // large.
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "col < m->n_cols", m.set(0, 3, 1));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "row < m->n_rows", m.set(-1, 0, 1));
}

TEST(CppMatrix, LibraryDoubleRecordsStoreThroughTheLibrarysDescriptor) {
    vorn::matrix m(vorn::double_records(), 2, 3);
    // The matrix uses the library's own descriptor object, so it also works with the library's
    // double functions, as the read through vorn_matrix_double_get shows.
    EXPECT_EQ(m.raw()->vinfo, &vorn_double_value_info);
    m.set(1, 2, -0.5);
    m.set(0, 0, -0.0);  // the double zero test takes -0.0 as zero
    EXPECT_EQ(m.get(1, 2), -0.5);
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
    m.set(1, 2, big * big);  // overwrite releases the old rational
    EXPECT_EQ(m.get(0, 0), big);
    EXPECT_EQ(m.get(1, 2), big * big);
    EXPECT_EQ(m.get(2, 2), 0);
    // Two elements, (0, 0) and (1, 2): the zero set at (2, 1) was never stored, and the second set
    // at (1, 2) reused the element.
    EXPECT_EQ(m.stored(), 2u);
    vorn::matrix<mpq_class> c = m.clone();
    // Removes the clone's rational only; m must still own an intact big with limbs of its own.
    c.set(0, 0, 0);
    EXPECT_EQ(m.get(0, 0), big);
    EXPECT_EQ(c.stored(), 1u);
    vorn::matrix<mpq_class> moved = std::move(c);
    EXPECT_TRUE(lists_consistent(moved.raw()));
}
#endif

// ---------------------------------------------------------------------------
// Solving
// ---------------------------------------------------------------------------


// A random sparse n x n system with a non-zero diagonal, its dense copy and
// a right-hand side.
struct modp_system {
    std::vector<std::vector<int64_t>> a;
    std::vector<modp> b;
};

modp_system random_system(std::mt19937 &rng, int n) {
    modp_system s;
    s.a.assign(n, std::vector<int64_t>(n, 0));
    std::uniform_int_distribution<int64_t> value(-50, 50);
    std::uniform_int_distribution<int> pick(0, n - 1);
    for (int i = 0; i < n; ++i) {
        // Setting the lowest bit makes the value odd and so never 0, for example 6 becomes 7. The
        // column wraps round: with n = 3, row 2 gets column 0. The random entries that follow may
        // hit the same cell and replace it, even by 0, so a draw can be singular.
        s.a[i][(i + 1) % n] = value(rng) | 1;
        for (int k = 0; k < 2; ++k) s.a[i][pick(rng)] = value(rng);
        s.b.emplace_back(value(rng));
    }
    return s;
}

TEST(CppSolve, DenseVectorSolutionSatisfiesTheSystem) {
    vorn::value_type<modp> t;
    std::mt19937 rng(10);
    for (int trial = 0; trial < 20; ++trial) {
        // Sizes run from 2 to 8 and repeat over the 20 trials.
        const int n = 2 + trial % 7;
        modp_system s = random_system(rng, n);
        vorn::matrix m(t, n, n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) m.set(i, j, s.a[i][j]);
        // solve() overwrites the right-hand side with the solution, so it works on a copy and s.b
        // stays available for the check.
        std::vector<modp> x = s.b;
        // A singular draw proves nothing about the solution and is skipped. The solver's working
        // matrix is gone either way, so the check below uses the dense copy s.a.
        if (vorn::solve(std::move(m), x) != vorn::solve_status::solved) continue;  // singular draw
        EXPECT_FALSE(m);  // NOLINT(bugprone-use-after-move): consumed
        for (int i = 0; i < n; ++i) {
            modp sum = 0;
            // The arithmetic is exact modulo the prime, so the row sums must match without a
            // tolerance.
            for (int j = 0; j < n; ++j) sum = sum + modp(s.a[i][j]) * x[j];
            EXPECT_TRUE(sum == s.b[i]) << "trial " << trial << " row " << i;
        }
    }
}

TEST(CppSolve, SingularSystemReportsNoPivotAndLeavesNothingBehind) {
    vorn::value_type<modp> t;
    vorn::matrix m(t, 2, 2);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) m.set(i, j, 1);
    std::vector<modp> b{1, 2};
    // Both rows are (1, 1), so eliminating the first column empties the second row and column 1
    // has no pivot. The matrix is consumed on failure too, which is why m must test as empty.
    EXPECT_EQ(vorn::solve(std::move(m), b), vorn::solve_status::no_pivot);
    EXPECT_FALSE(m);  // NOLINT(bugprone-use-after-move): the owner never frees it again
}

TEST(CppSolve, DenseBlockWithAStrideLeavesTheGapUntouched) {
    vorn::value_type<modp> t;
    vorn::matrix m(t, 2, 2);
    m.set(0, 1, 2);  // 2 y = b0, 3 x = b1: needs a row exchange
    m.set(1, 0, 3);
    // A row of the block holds two right-hand sides followed by a field that is not part of them.
    // The stride passed to solve() is the size of this struct in bytes, so the gap must be stepped
    // over.
    struct row {
        modp v[2];
        uint32_t gap;
    };
    row block[2] = {{{4, 6}, 0xdeadbeef}, {{9, 3}, 0xfeedface}};
    ASSERT_EQ(vorn::solve(std::move(m), &block[0].v[0], 2, sizeof(row)), vorn::solve_status::solved);
    // The first column gives 2 y = 4 and 3 x = 9, so x = 3 and y = 2; the second gives 2 y = 6 and
    // 3 x = 3, so x = 1 and y = 3. Row 0 of the block ends up with x although it began with the
    // equation for y.
    EXPECT_TRUE(block[0].v[0] == 3 && block[0].v[1] == 1);
    EXPECT_TRUE(block[1].v[0] == 2 && block[1].v[1] == 3);
    EXPECT_EQ(block[0].gap, 0xdeadbeefu);
    EXPECT_EQ(block[1].gap, 0xfeedfaceu);
}

TEST(CppSolve, UnderspecifiedCallbackChoosesTheFreeVariable) {
    vorn::value_type<modp> t;
    vorn::matrix m(t, 2, 2);
    m.set(0, 0, 1);  // x = 5, y free
    m.set(1, 0, 1);
    std::vector<modp> b{5, 5};
    std::vector<std::pair<uint32_t, uint32_t>> offered;
    // The callback is asked for each column without a pivot. It receives the right-hand side left
    // in that row, may write the value of the free variable there, and returns true to go on.
    auto status = vorn::solve_underspecified(std::move(m), b, [&](uint32_t column, modp *row) {
        offered.emplace_back(column, row->v);
        *row = 42;
        return true;
    });
    ASSERT_EQ(status, vorn::solve_status::solved);
    // Asked once, for column 1. The value offered is 0, because subtracting the first equation
    // from the second leaves 5 - 5.
    EXPECT_EQ(offered, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}}));
    EXPECT_TRUE(b[0] == 5);
    EXPECT_TRUE(b[1] == 42);

    vorn::matrix refused(t, 2, 2);
    refused.set(0, 0, 1);
    refused.set(1, 0, 1);
    // A callback that returns false declines to choose, and the solve ends as if there were no
    // callback.
    EXPECT_EQ(vorn::solve_underspecified(std::move(refused), b, [](uint32_t, modp *) { return false; }),
              vorn::solve_status::no_pivot);
}

TEST_F(CppBoxed, FullSolvesOfOwningValuesLeakNothing) {
    // Unit pivots keep boxed's truncating division exact.
    const int64_t a[3][3] = {{0, 1, 2}, {1, 0, 0}, {3, 1, 1}};
    const int64_t x_expected[3] = {2, -1, 3};
    // The three variants use a vector as right-hand side, a sparse matrix, and a singular system,
    // so values must be released on the failing path as well.
    for (int variant = 0; variant < 3; ++variant) {
        vorn::matrix m(type, 3, 3);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m.set(i, j, a[i][j]);
        if (variant == 0) {
            std::vector<boxed> b;
            for (int i = 0; i < 3; ++i) {
                int64_t sum = 0;
                // Builds the right-hand side from the known solution (2, -1, 3), which gives 5, 2
                // and 8.
                for (int j = 0; j < 3; ++j) sum += a[i][j] * x_expected[j];
                b.emplace_back(sum);
            }
            ASSERT_EQ(vorn::solve(std::move(m), b), vorn::solve_status::solved);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(b[i].get(), x_expected[i]);
        } else if (variant == 1) {
            vorn::matrix inv(type, 3, 3);
            // Solving with the identity on the right leaves the inverse in inv.
            inv.identity();
            ASSERT_EQ(vorn::solve(std::move(m), inv), vorn::solve_status::solved);
            EXPECT_TRUE(lists_consistent(inv.raw()));
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    int64_t sum = 0;
                    // Multiplies the inverse from the left, in plain integers and not with the
                    // library's own product, so an error there cannot hide one in the solve.
                    for (int k = 0; k < 3; ++k) sum += inv.get(i, k).get() * a[k][j];
                    EXPECT_EQ(sum, i == j ? 1 : 0) << i << "," << j;
                }
        } else {
            m.set(2, 0, 0);  // row 2 becomes row 0: singular
            m.set(2, 1, 1);
            m.set(2, 2, 2);
            // The failed solve has already worked on these three values; the vector must still own
            // exactly one box for each.
            std::vector<boxed> b(3, boxed(1));
            EXPECT_EQ(vorn::solve(std::move(m), b), vorn::solve_status::no_pivot);
        }
    }
}

#if VORN_TEST_HAVE_GMPXX
TEST(CppRational, HilbertSystemSolvedExactly) {
    vorn::value_type<mpq_class> q;
    const int n = 6;
    vorn::matrix m(q, n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) m.set(i, j, mpq_class(1, i + j + 1));
    // solve() consumes m, so the clone is what the solution is checked against.
    vorn::matrix<mpq_class> keep = m.clone();
    std::vector<mpq_class> b(n, mpq_class(1));
    ASSERT_EQ(vorn::solve(std::move(m), b), vorn::solve_status::solved);
    for (int i = 0; i < n; ++i) {
        mpq_class sum = 0;
        for (int j = 0; j < n; ++j) sum += keep.get(i, j) * b[j];
        EXPECT_EQ(sum, 1) << "row " << i;
    }
    // H_6^-1 * ones, whose entries add up to n^2.
    const long expected[n] = {-6, 210, -1680, 5040, -6300, 2772};
    for (int i = 0; i < n; ++i) EXPECT_EQ(b[i], expected[i]) << "x" << i;
}

TEST(CppRational, SparseInverseTimesTheMatrixIsTheIdentity) {
    vorn::value_type<mpq_class> q;
    const int n = 5;
    vorn::matrix m(q, n, n);
    // GMP wants canonical operands: (i + 2) / 3 is not one for i = 1.
    auto q_of = [](long num, long den) {
        mpq_class x(num, den);
        // Reduces to lowest terms, for example 3/3 to 1 on the diagonal of row 1. Comparing
        // rationals also relies on this form.
        x.canonicalize();
        return x;
    };
    for (int i = 0; i < n; ++i) {
        m.set(i, i, q_of(i + 2, 3));
        // One entry above the diagonal and, from row 2 on, one two places below it. The
        // elimination therefore has to work on both sides of the diagonal.
        if (i + 1 < n) m.set(i, i + 1, q_of(-1, i + 1));
        if (i > 1) m.set(i, i - 2, q_of(5, 7));
    }
    vorn::matrix<mpq_class> keep = m.clone();
    vorn::matrix inv(q, n, n);
    inv.identity();
    ASSERT_EQ(vorn::solve(std::move(m), inv), vorn::solve_status::solved);
    vorn::matrix<mpq_class> product = vorn::multiply(keep, inv);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) EXPECT_EQ(product.get(i, j), i == j ? 1 : 0) << i << "," << j;
    // Exactly n elements: off-diagonal sums that cancel to zero must not stay behind as stored
    // zeros, which get() alone could not reveal.
    EXPECT_EQ(product.stored(), static_cast<size_t>(n));
}
#endif  // VORN_TEST_HAVE_GMPXX

TEST(CppSolve, LibraryDoubleRecordsSolveThroughTheSameHelpers) {
    vorn::matrix m(vorn::double_records(), 2, 2);
    m.set(0, 0, 2.0);
    m.set(0, 1, 1.0);
    m.set(1, 0, 1.0);
    m.set(1, 1, 3.0);
    std::vector<double> b{5.0, 10.0};  // x = 1, y = 3
    ASSERT_EQ(vorn::solve(std::move(m), b), vorn::solve_status::solved);
    // Checked with GoogleTest's tolerance of four units in the last place, since division in
    // double may round.
    EXPECT_DOUBLE_EQ(b[0], 1.0);
    EXPECT_DOUBLE_EQ(b[1], 3.0);
}


// ---------------------------------------------------------------------------
// Multiplication
// ---------------------------------------------------------------------------


TEST(CppMultiply, SparseAndDenseProductsMatchADenseReference) {
    vorn::value_type<modp> t;
    std::mt19937 rng(20);
    std::uniform_int_distribution<int64_t> value(-9, 9);
    for (int trial = 0; trial < 10; ++trial) {
        // r runs over 1 .. 4, k over 2 .. 4 and c over 1 .. 5, so most products are not square and
        // mixed-up dimensions would show.
        const int r = 1 + trial % 4, k = 2 + trial % 3, c = 1 + trial % 5;
        vorn::matrix a(t, r, k), b(t, k, c);
        std::vector<modp> da(r * k), db(k * c);
        // One index covers the cells row by row: with k = 3, i = 5 is row 1, column 2. Cells
        // skipped by the draw keep the 0 that modp starts with, so da agrees with the sparse
        // matrix.
        for (int i = 0; i < r * k; ++i)
            if (rng() % 2) a.set(i / k, i % k, da[i] = value(rng));
        for (int i = 0; i < k * c; ++i)
            if (rng() % 2) b.set(i / c, i % c, db[i] = value(rng));
        vorn::matrix<modp> p = vorn::multiply(a, b);
        // Filled with 77 to make visible which cells the dense product writes.
        std::vector<modp> dense(r * c, modp(77));
        vorn::multiply(a, b, dense);
        for (int i = 0; i < r; ++i)
            for (int j = 0; j < c; ++j) {
                modp sum = 0;
                // Tells a sum without any terms from one whose terms cancel. 1 * 1 + 1 * (-1) must
                // write 0 to the dense cell, while a cell where no stored pair meets keeps its 77.
                bool meets = false;
                for (int x = 0; x < k; ++x) {
                    sum = sum + da[i * k + x] * db[x * c + j];
                    meets = meets || (a.get(i, x).v && b.get(x, j).v);
                }
                // The sparse result was created empty, so it reads as 0 in both cases and needs no
                // such distinction.
                EXPECT_TRUE(p.get(i, j) == sum);
                EXPECT_TRUE(dense[i * c + j] == (meets ? sum : modp(77))) << "untouched cells keep their value";
            }
        EXPECT_TRUE(lists_consistent(p.raw()));
    }
}

TEST_F(CppBoxed, ProductsOfOwningValuesLeakNothing) {
    vorn::matrix a(type, 2, 3), b(type, 3, 2);
    a.set(0, 0, 1);
    a.set(0, 1, 1);
    a.set(1, 2, 4);
    b.set(0, 0, 1);
    b.set(1, 0, -1);  // row 0 times column 0 cancels to zero
    b.set(2, 1, 5);
    vorn::matrix out(type, 2, 2);
    out.set(0, 0, 9);  // removed by the cancelling sum
    out.set(1, 0, 8);  // no pair meets here: kept
    vorn::multiply(a, b, out);
    // Row 0 meets column 0 twice, 1 * 1 + 1 * (-1) = 0, so the 9 stored before is removed and its
    // box released.
    EXPECT_EQ(out.get(0, 0).get(), 0);
    EXPECT_EQ(out.get(1, 0).get(), 8);
    // The single meeting pair for this cell is 4 * 5, through inner index 2.
    EXPECT_EQ(out.get(1, 1).get(), 20);
    // What remains is the kept 8 at (1, 0) and the new 20 at (1, 1).
    EXPECT_EQ(out.stored(), 2u);
    std::vector<boxed> dense(4, boxed(3));
    vorn::multiply(a, b, dense);
    // The same rules apply to a dense target: the cancelled sum is written as 0, the two cells
    // without a meeting pair keep their 3, and the last becomes 20.
    EXPECT_EQ(dense[0].get(), 0);
    EXPECT_EQ(dense[1].get(), 3);
    EXPECT_EQ(dense[2].get(), 3);
    EXPECT_EQ(dense[3].get(), 20);
}


// ---------------------------------------------------------------------------
// Vector
// ---------------------------------------------------------------------------

TEST_F(CppBoxed, VectorOwnsItsValues) {
    vorn::vector v(type, 5);
    v.set(3, 7);
    v.set(1, 2);
    // A zero at an empty position leaves no element, so position 4 is missing from the visit
    // below.
    v.set(4, 0);
    v.set(3, 6);
    EXPECT_EQ(v.get(3).get(), 6);
    EXPECT_EQ(v.get(0).get(), 0);
    std::vector<std::pair<uint32_t, int64_t>> seen;
    v.for_each([&](uint32_t n, const boxed &x) { seen.emplace_back(n, x.get()); });
    // Visited by ascending position, not in the order of the calls, and with the 6 that replaced
    // the 7.
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, int64_t>>{{1, 2}, {3, 6}}));
    vorn::vector<boxed> moved = std::move(v);
    EXPECT_FALSE(v);  // NOLINT(bugprone-use-after-move)
    // The new owner has full use of the vector: this removes the element at 1 and destroys its
    // value, and the rest goes when moved leaves the scope.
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
    // release() empties w and adopt() takes the vector over in the same expression, so it has one
    // owner again and is freed once, by x.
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
    // big / 3 is finished before the call, and the element at 0 then trades its old limbs for
    // those of the result.
    v.set(0, big / 3);  // overwrite releases the old value
    v.set(2, 0);
    EXPECT_EQ(v.get(0), big / 3);
    EXPECT_EQ(v.get(2), 0);
}
#endif

}  // namespace
