// The sparse vector: creation, storing, removing, reading, find-or-create,
// destruction, and the checks of vorn_vector_set.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "child.hpp"
#include "value_types.hpp"
#include "vorn.h"

using namespace vorn_test;

namespace {

// Stores through vorn_vector_set, which asks is_zero first, so x = 0 stores nothing and removes
// what was there. Tests that need a stored zero call vorn_vector_set_nonzero instead.
void set_i64(vorn_vector *v, int n, int64_t x) { vorn_vector_set(v, n, &x); }

// The -1 start value makes a read that wrote nothing show up as -1 instead of passing for a stored
// or default 0.
int64_t get_i64(const vorn_vector *v, int n) {
    int64_t x = -1;
    vorn_vector_get(v, n, &x);
    return x;
}

// Reads the bytes in the element itself, past vorn_vector_get, so a test can tell what is stored
// from what a read reports.
int64_t value_of(const vorn_vector_element *e) {
    return *static_cast<const int64_t *>(vorn_vector_element_value(e));
}

// Collects in link order and does not sort, so comparing the result checks the order of the list
// as well as its content.
std::vector<uint32_t> indices(const vorn_vector *v) {
    std::vector<uint32_t> at;
    for (const vorn_vector_element *e = v->head; e; e = e->next) at.push_back(e->index);
    return at;
}

// Returns the element's address, or null when n is not stored, so that tests can check whether an
// operation kept the same element.
const vorn_vector_element *element_at(const vorn_vector *v, int n) {
    for (const vorn_vector_element *e = v->head; e; e = e->next)
        if (e->index == static_cast<uint32_t>(n)) return e;
    return nullptr;
}

// The list ascends strictly from head.
testing::AssertionResult list_ascending(const vorn_vector *v) {
    // The >= rejects a duplicate index as well as a descending one. An empty list and a list of
    // one element pass without a comparison.
    for (const vorn_vector_element *e = v->head; e && e->next; e = e->next)
        if (e->index >= e->next->index)
            return testing::AssertionFailure() << "index " << e->next->index << " after " << e->index;
    return testing::AssertionSuccess();
}

// The vector keeps a pointer to type.info, so the type has to outlive it: TearDown frees v before
// the fixture's members are destroyed. take() hands out the calls logged so far and empties the
// log, and make() uses it to drop the call made by the allocation.
struct Vector : testing::Test {
    counting_type type;
    vorn_vector *v = nullptr;
    void make(int size) {
        v = vorn_vector_alloc(size, &type.info);
        ASSERT_NE(v, nullptr);
        type.take();
    }
    void TearDown() override {
        // v is still null when a test never allocated or the allocation failed; otherwise every
        // test ends with a check of the list order.
        if (v) {
            EXPECT_TRUE(list_ascending(v));
            vorn_vector_free(v);
        }
    }
};

TEST_F(Vector, NewVectorCallsZeroOnceAndReadsZeroEverywhere) {
    // Allocates directly, because make() would discard the very "zero" call that is checked here.
    v = vorn_vector_alloc(5, &type.info);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(type.take(), "zero");
    EXPECT_EQ(v->size, 5);
    EXPECT_EQ(v->head, nullptr);
    EXPECT_EQ(v->vinfo, &type.info);
    for (int n = 0; n < 5; ++n) EXPECT_EQ(get_i64(v, n), 0);
    // The five reads above were answered from the vector's zero value, without a further call to
    // zero.
    EXPECT_EQ(type.take(), "");
}

TEST_F(Vector, StoringZeroAtAnEmptyPositionOnlyAsksIsZero) {
    make(4);
    set_i64(v, 2, 0);
    EXPECT_EQ(type.take(), "is_zero 0");
    EXPECT_EQ(v->head, nullptr);
}

// The new value is tested before the old one is destroyed, and its bytes then go into the same
// element, so pointers to that element stay valid across an overwrite.
TEST_F(Vector, OverwriteKeepsTheElementAndDestroysTheOldValueFirst) {
    make(4);
    set_i64(v, 2, 5);
    EXPECT_EQ(type.take(), "is_zero 5");
    const vorn_vector_element *before = element_at(v, 2);
    ASSERT_NE(before, nullptr);
    set_i64(v, 2, 7);
    EXPECT_EQ(type.take(), "is_zero 7, destroy 5");
    EXPECT_EQ(element_at(v, 2), before);
    EXPECT_EQ(value_of(before), 7);
    EXPECT_EQ(get_i64(v, 2), 7);
}

TEST_F(Vector, StoringZeroAtAStoredPositionRemovesIt) {
    make(6);
    // Positions 1, 3 and 5 hold 11, 13 and 15. Removing 3, then 1, then 5 unlinks a middle
    // element, the head and finally the only one left.
    for (int n : {1, 3, 5}) set_i64(v, n, 10 + n);
    type.take();
    set_i64(v, 3, 0);
    EXPECT_EQ(type.take(), "is_zero 0, destroy 13");
    EXPECT_EQ(indices(v), (std::vector<uint32_t>{1, 5}));
    set_i64(v, 1, 0);  // the head
    set_i64(v, 5, 0);  // the last
    EXPECT_EQ(type.take(), "is_zero 0, destroy 11, is_zero 0, destroy 15");
    EXPECT_EQ(v->head, nullptr);
}

TEST_F(Vector, SetZeroAtAnEmptyPositionCallsNothing) {
    make(6);
    set_i64(v, 2, 4);
    type.take();
    // Tries positions before the stored one, right after it and at the end of the vector; none may
    // disturb the element at 2.
    for (int n : {0, 1, 3, 5}) vorn_vector_set_zero(v, n);
    EXPECT_EQ(type.take(), "");
    EXPECT_EQ(indices(v), (std::vector<uint32_t>{2}));
    vorn_vector_set_zero(v, 2);
    EXPECT_EQ(type.take(), "destroy 4");
}

// The caller vouches for the value here, so even a 0 becomes an element, and a later overwrite has
// to destroy that 0 like any other value.
TEST_F(Vector, SetNonzeroStoresWithoutAskingIsZero) {
    make(3);
    int64_t zero = 0, nine = 9;
    vorn_vector_set_nonzero(v, 1, &zero);
    EXPECT_EQ(type.take(), "");
    ASSERT_NE(element_at(v, 1), nullptr);
    EXPECT_EQ(value_of(element_at(v, 1)), 0);
    vorn_vector_set_nonzero(v, 1, &nine);
    EXPECT_EQ(type.take(), "destroy 0");
    EXPECT_EQ(get_i64(v, 1), 9);
}

// The value comes from the element, not the zero buffer: a stored "zero"
// whose bytes differ from the zero value reads back as stored.
TEST_F(Vector, GetReturnsTheStoredBytes) {
    make(3);
    *static_cast<int64_t *>(v->zero_value) = -77;  // tells the zero buffer apart
    int64_t zero = 0;
    vorn_vector_set_nonzero(v, 1, &zero);
    EXPECT_EQ(get_i64(v, 1), 0);
    // Positions 0 and 2 have no element, so they read the altered zero buffer, while position 1
    // above read its own 0.
    EXPECT_EQ(get_i64(v, 0), -77);
    EXPECT_EQ(get_i64(v, 2), -77);
    *static_cast<int64_t *>(v->zero_value) = 0;
}

TEST_F(Vector, PositionsStoredInAnyOrderLieAscending) {
    make(40);
    // 25 of the positions 5 .. 34 in shuffled order, so that positions
    // below and above all of them remain.
    std::vector<int> order(30);
    std::iota(order.begin(), order.end(), 5);
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    // Drops five of the thirty shuffled positions, leaving gaps inside the range as well as
    // outside it. The fixed seed makes every run insert in the same order.
    order.resize(25);
    for (int n : order) {
        set_i64(v, n, n + 100);
        EXPECT_TRUE(list_ascending(v));
    }
    std::vector<uint32_t> expect(order.begin(), order.end());
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(indices(v), expect);
    // Smaller than every stored position: the new head; larger: appended.
    const int low = static_cast<int>(expect.front()) - 1, high = static_cast<int>(expect.back()) + 1;
    // Five of the 30 positions are missing, so the smallest stored one is at most 10 and the
    // largest at least 29. That puts low in 4 .. 9 and high in 30 .. 35, both inside the vector
    // and both empty.
    ASSERT_GE(low, 0);
    ASSERT_LT(high, 40);
    set_i64(v, low, 1);
    EXPECT_EQ(v->head->index, static_cast<uint32_t>(low));
    set_i64(v, high, 1);
    EXPECT_EQ(indices(v).back(), static_cast<uint32_t>(high));
    EXPECT_EQ(indices(v).size(), 27u);
    EXPECT_TRUE(list_ascending(v));
}

// The return value tells the two cases apart: 1 for an element that already holds a value, 0 for a
// new one that is linked in but whose value the caller still has to write.
TEST_F(Vector, FindOrCreateFindsTheSameElementAndLinksNewOnesBetweenNeighbours) {
    make(10);
    set_i64(v, 2, 20);
    set_i64(v, 7, 70);
    type.take();
    vorn_vector_element *e = nullptr, *again = nullptr;
    EXPECT_EQ(vorn_vector_find_or_create_element(v, 7, &e), 1);
    EXPECT_EQ(vorn_vector_find_or_create_element(v, 7, &again), 1);
    EXPECT_EQ(e, again);
    EXPECT_EQ(e, element_at(v, 7));
    vorn_vector_element *created = nullptr;
    EXPECT_EQ(vorn_vector_find_or_create_element(v, 4, &created), 0);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(type.take(), "");  // the value bytes are left to the caller
    *static_cast<int64_t *>(vorn_vector_element_value(created)) = 40;
    EXPECT_EQ(created->index, 4u);
    // Position 4 has to be linked between 2 and 7, so both the link into the new element and the
    // link out of it are checked.
    EXPECT_EQ(element_at(v, 2)->next, created);
    EXPECT_EQ(created->next, element_at(v, 7));
    EXPECT_EQ(get_i64(v, 4), 40);
    vorn_vector_element *first = nullptr;
    // Position 0 lies before every stored one, so this creation has to move v->head as well.
    EXPECT_EQ(vorn_vector_find_or_create_element(v, 0, &first), 0);
    *static_cast<int64_t *>(vorn_vector_element_value(first)) = 1;
    EXPECT_EQ(v->head, first);
    EXPECT_EQ(indices(v), (std::vector<uint32_t>{0, 2, 4, 7}));
}

// Every element's value bytes lie at one fixed, suitably aligned distance:
// right after the fields, aligned as the 8-byte value needs.
TEST_F(Vector, ValueBytesLieAtOneAlignedDistance) {
    make(5);
    for (int n : {0, 3, 4}) set_i64(v, n, n + 1);
    std::ptrdiff_t distance = -1;
    for (const vorn_vector_element *e = v->head; e; e = e->next) {
        const char *value = static_cast<const char *>(vorn_vector_element_value(e));
        std::ptrdiff_t d = value - reinterpret_cast<const char *>(e);
        // The value starts exactly at the end of the struct, so the alignment checked next also
        // depends on sizeof(vorn_vector_element) being a multiple of what int64_t needs.
        EXPECT_EQ(d, static_cast<std::ptrdiff_t>(sizeof(vorn_vector_element)));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(value) % alignof(int64_t), 0u);
        // A distance of -1 means no element has been seen yet; from the second one on, each is
        // compared with its predecessor.
        if (distance >= 0) {
            EXPECT_EQ(d, distance);
        }
        distance = d;
        EXPECT_EQ(value_of(e), static_cast<int64_t>(e->index) + 1);
    }
}

TEST(VectorFree, DestroysInAscendingPositionThenTheZeroValue) {
    counting_type type;
    vorn_vector *v = vorn_vector_alloc(8, &type.info);
    // Inserted as 60, 10, 40 but destroyed as 10, 40, 60: the free follows the list, not the order
    // of insertion. The last "destroy 0" is the vector's own zero value.
    for (int n : {6, 1, 4}) set_i64(v, n, n * 10);
    type.take();
    vorn_vector_free(v);
    EXPECT_EQ(type.take(), "destroy 10, destroy 40, destroy 60, destroy 0");
}

TEST(VectorWithoutDestroy, OnlyReleasesMemory) {
    // With false as the second argument the descriptor has no destroy, so overwriting, removing
    // and freeing have to work without that call.
    counting_type type(true, false);
    vorn_vector *v = vorn_vector_alloc(4, &type.info);
    set_i64(v, 1, 3);
    set_i64(v, 1, 5);
    set_i64(v, 2, 6);
    set_i64(v, 1, 0);
    vorn_vector_set_zero(v, 2);
    set_i64(v, 3, 8);
    vorn_vector_free(v);
    // The five vorn_vector_set calls leave one is_zero each; vorn_vector_set_zero and the free
    // leave no trace.
    EXPECT_EQ(type.take(), "zero, is_zero 3, is_zero 5, is_zero 6, is_zero 0, is_zero 8");
}

// Random operations against a reference map, with the exact calls each one
// makes on the descriptor.
TEST(VectorRandom, MatchesAReferenceWithExactDescriptorCalls) {
    counting_type type;
    // Size 1 hits the same position at every step, 7 mixes hits and misses, and 60 gives a longer
    // list.
    for (int size : {1, 7, 60}) {
        SCOPED_TRACE(size);
        vorn_vector *v = vorn_vector_alloc(size, &type.info);
        type.take();
        std::map<int, int64_t> ref;
        std::mt19937 rng(static_cast<unsigned>(size));
        for (int k = 0; k < 400; ++k) {
            int n = static_cast<int>(rng() % static_cast<unsigned>(size));
            // About a third of the values are 0, so that vorn_vector_set often takes its removing
            // path; the others lie in 1 .. 1000.
            int64_t x = rng() % 3 == 0 ? 0 : 1 + static_cast<int64_t>(rng() % 1000);
            std::string expect;
            // Looked up before the reference changes, because the expected "destroy" names the
            // value that was stored until now.
            auto it = ref.find(n);
            switch (rng() % 3) {
                case 0:
                    expect = "is_zero " + std::to_string(x);
                    if (it != ref.end()) expect += ", destroy " + std::to_string(it->second);
                    set_i64(v, n, x);
                    if (x)
                        ref[n] = x;
                    else
                        ref.erase(n);
                    break;
                case 1:
                    if (it != ref.end()) expect = "destroy " + std::to_string(it->second);
                    vorn_vector_set_nonzero(v, n, &x);
                    // A 0 is recorded as well, since this call stores it as an element. The
                    // reference therefore tells a stored zero from an empty position.
                    ref[n] = x;
                    break;
                default:
                    if (it != ref.end()) expect = "destroy " + std::to_string(it->second);
                    vorn_vector_set_zero(v, n);
                    ref.erase(n);
            }
            ASSERT_EQ(type.take(), expect) << "step " << k;
            ASSERT_TRUE(list_ascending(v));
        }
        std::vector<uint32_t> stored;
        for (auto [n, x] : ref) stored.push_back(static_cast<uint32_t>(n));
        EXPECT_EQ(indices(v), stored);
        for (int n = 0; n < size; ++n) EXPECT_EQ(get_i64(v, n), ref.count(n) ? ref[n] : 0);
        std::string expect;
        // The map iterates by ascending position, which is the order in which the free must
        // destroy the elements.
        for (auto [n, x] : ref) expect += "destroy " + std::to_string(x) + ", ";
        vorn_vector_free(v);
        EXPECT_EQ(type.take(), expect + "destroy 0");
    }
}

// Each round creates one owned value in x, and each branch must either hand it to the vector or
// destroy it. One missed or repeated release would leave t.live off zero at the end.
TEST(VectorBoxed, OwnedValuesAreReleasedExactlyOnce) {
    boxed_type t;
    vorn_vector *v = vorn_vector_alloc(20, &t.info);
    std::mt19937 rng(9);
    for (int k = 0; k < 300; ++k) {
        int n = static_cast<int>(rng() % 20);
        void *x;
        t.put_new(&x, rng() % 3 == 0 ? 0 : 1 + static_cast<int64_t>(rng() % 50));
        switch (rng() % 4) {
            case 0:
                vorn_vector_set(v, n, &x);
                // Reading x after the call is valid in both cases: a zero was not taken over, and
                // the box of a non-zero value is still alive inside the vector.
                if (boxed_type::get(&x) == 0) t.info.destroy(&t, &x);  // a zero stays the caller's
                break;
            case 1:
                vorn_vector_set_nonzero(v, n, &x);
                break;
            case 2: {
                vorn_vector_element *e;
                // A found element still owns its old value, which must be destroyed before its
                // bytes are overwritten. In a new element there is nothing to destroy yet.
                if (vorn_vector_find_or_create_element(v, n, &e))
                    t.info.destroy(&t, vorn_vector_element_value(e));
                // Copying the bytes hands the box over to the element, so x must not be destroyed
                // afterwards.
                std::memcpy(vorn_vector_element_value(e), &x, sizeof x);
                break;
            }
            default:
                // Nothing is stored in this branch, so the fresh value is released at once.
                t.info.destroy(&t, &x);
                vorn_vector_set_zero(v, n);
        }
    }
    vorn_vector_free(v);
    EXPECT_EQ(t.live, 0);
}

// ---------------------------------------------------------------------------
// Contract checks
// ---------------------------------------------------------------------------

struct VectorDeathTest : testing::Test {
    counting_type type;
    vorn_vector *v = nullptr;
    int64_t value = 3;
    void SetUp() override { v = vorn_vector_alloc(4, &type.info); }
    void TearDown() override { vorn_vector_free(v); }
};

// Several cases break more than one rule, and the expected text shows which check comes first: v,
// then n, then data. For example {9, true, false} reports "v", and {4, false, true} reports the
// index. Negative positions fail the same index check as too large ones.
TEST_F(VectorDeathTest, SetChecksInOrder) {
    struct {
        int n;
        bool null_v, null_data;
        const char *text;
    } cases[] = {
        {0, true, true, "v"},
        {9, true, false, "v"},
        {4, false, false, "n < v->size"},
        {4, false, true, "n < v->size"},
        {-1, false, false, "n < v->size"},
        {INT_MIN, false, true, "n < v->size"},
        {INT_MAX, false, false, "n < v->size"},
        {3, false, true, "data"},
        {0, false, true, "data"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_CONTRACT_FAILURE("vorn_vector.cpp", c.text,
                                vorn_vector_set(c.null_v ? nullptr : v, c.n, c.null_data ? nullptr : &value));
    }
}

// Size 0 can be allocated and freed, but not even position 0 is below it.
TEST_F(VectorDeathTest, EveryPositionFailsOnAnEmptyVector) {
    vorn_vector *none = vorn_vector_alloc(0, &type.info);
    for (int n : {0, 1, 100})
        EXPECT_CONTRACT_FAILURE("vorn_vector.cpp", "n < v->size", vorn_vector_set(none, n, &value));
    vorn_vector_free(none);
}

}  // namespace
