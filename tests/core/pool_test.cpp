// Element storage. Through the pools' internal interface: where slots go,
// which slot comes next, whole-store release, and stores shared between
// pools (also from two threads at once). Through the library: the layout of
// every element, elements that move between matrices, and the checking
// tools' view of released elements.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "child.hpp"
#include "core/pool.hpp"
#include "value_types.hpp"
#include "vorn.h"

#ifdef VORN_HAVE_MEMCHECK_H
#include <valgrind/memcheck.h>
#endif

using namespace vorn::detail;
using vorn_test::boxed_type;

namespace {

constexpr std::size_t matrix_fields = 24, vector_fields = 16;

std::uintptr_t address(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

// A pool that is released when the test ends, whatever it holds.
struct test_pool {
    pool p;
    test_pool(std::size_t fields, std::size_t size) { pool_init(p, fields, size); }
    ~test_pool() { pool_release(p); }
    test_pool(const test_pool &) = delete;
    test_pool &operator=(const test_pool &) = delete;
};

// Every byte of the element is written and read back, so that a slot that
// overlaps another, or one the checking tools think closed, is reported.
void fill(void *slot, std::size_t live, unsigned char tag) { std::memset(slot, tag, live); }
bool holds(const void *slot, std::size_t live, unsigned char tag) {
    const auto *b = static_cast<const unsigned char *>(slot);
    return std::all_of(b, b + live, [tag](unsigned char x) { return x == tag; });
}

TEST(PoolGeometry, ValuesFollowTheFieldsAlignedToTheirSize) {
    struct expected {
        std::size_t fields, size, stride, value_align;
    };
    // The value starts right after the fields; its alignment is the largest
    // power of two dividing its size, at most 16; a slot is at least
    // pointer-aligned.
    const expected table[] = {
        {matrix_fields, 8, 32, 8},  // double: a 32-byte element
        {matrix_fields, 1, 32, 1},   {matrix_fields, 2, 32, 2},   {matrix_fields, 3, 32, 1},
        {matrix_fields, 4, 32, 4},   {matrix_fields, 12, 40, 4},  {matrix_fields, 16, 48, 16},
        {matrix_fields, 24, 48, 8},  {matrix_fields, 32, 64, 16}, {matrix_fields, 48, 80, 16},
        {matrix_fields, 40, 64, 8},  {matrix_fields, 0, 24, 1},   {vector_fields, 8, 24, 8},
        {vector_fields, 16, 32, 16}, {vector_fields, 4, 24, 4},   {vector_fields, 32, 48, 16},
    };
    for (const expected &x : table) {
        SCOPED_TRACE(testing::Message() << "fields " << x.fields << ", value " << x.size);
        const slot_geometry g = geometry_for(x.fields, x.size);
        EXPECT_EQ(g.live, x.fields + x.size);
        EXPECT_EQ(g.stride, x.stride);
        EXPECT_EQ(g.value_align, x.value_align);
        EXPECT_EQ(g.stride % g.align, 0u);
        EXPECT_EQ((g.phase + x.fields) % g.value_align, 0u);
        EXPECT_EQ(g.phase % alignof(void *), 0u);
    }
}

// Many slots of each geometry, over several slabs: each one's value bytes
// are aligned, no two overlap, and every byte of each is usable.
TEST(Pool, SlotsAreAlignedAndDisjoint) {
    for (std::size_t fields : {matrix_fields, vector_fields}) {
        for (std::size_t size : {1, 3, 8, 12, 16, 32, 40, 100}) {
            SCOPED_TRACE(testing::Message() << "fields " << fields << ", value " << size);
            test_pool t(fields, size);
            const slot_geometry &g = t.p.shape;
            std::vector<char *> slots;
            for (int k = 0; k < 3000; ++k) {
                auto *slot = static_cast<char *>(pool_take(t.p));
                ASSERT_NE(slot, nullptr);
                EXPECT_EQ(address(slot + fields) % g.value_align, 0u);
                // A power-of-two slot of at most a line never straddles two.
                if ((g.stride & (g.stride - 1)) == 0 && g.stride <= 64 && g.phase + g.live <= g.stride) {
                    EXPECT_LE(address(slot) % 64 + g.live, 64u);
                }
                fill(slot, g.live, static_cast<unsigned char>(k));
                slots.push_back(slot);
            }
            for (std::size_t k = 0; k < slots.size(); ++k)
                EXPECT_TRUE(holds(slots[k], g.live, static_cast<unsigned char>(k)));
            std::sort(slots.begin(), slots.end());
            for (std::size_t k = 1; k < slots.size(); ++k)
                EXPECT_GE(static_cast<std::size_t>(slots[k] - slots[k - 1]), g.stride);
        }
    }
}

// Within a slab slots come in address order, so that a matrix built row by
// row is laid out in that order; a run is one unbroken stretch of slots,
// each usable, and the slots after it follow it.
TEST(Pool, FreshSlotsFollowOneAnotherAndARunIsUnbroken) {
    test_pool t(matrix_fields, 8);
    char *first = static_cast<char *>(pool_take(t.p));
    char *second = static_cast<char *>(pool_take(t.p));
    EXPECT_EQ(second - first, 32);
    char *run = pool_take_run(t.p, 100000);
    ASSERT_NE(run, nullptr);
    for (int k = 0; k < 100000; ++k) fill(run + 32 * k, t.p.shape.live, static_cast<unsigned char>(k));
    for (int k = 0; k < 100000; ++k)
        ASSERT_TRUE(holds(run + 32 * k, t.p.shape.live, static_cast<unsigned char>(k)));
    EXPECT_EQ(static_cast<char *>(pool_take(t.p)), run + 32 * 100000);
    EXPECT_EQ(pool_take_run(t.p, 0), run + 32 * 100001);
}

// The tail of a run given back is handed out next, from its first slot on.
TEST(Pool, AnUntakenTailIsHandedOutNext) {
    test_pool t(matrix_fields, 8);
    char *run = pool_take_run(t.p, 1000);
    ASSERT_NE(run, nullptr);
    pool_untake(t.p, run + 32 * 400);
    EXPECT_EQ(static_cast<char *>(pool_take(t.p)), run + 32 * 400);
    EXPECT_EQ(pool_take_run(t.p, 598), run + 32 * 401);
    EXPECT_EQ(static_cast<char *>(pool_take(t.p)), run + 32 * 999);
}

// Released slots are handed out again before any fresh one, the last
// released first.
TEST(Pool, ReleasedSlotsComeBackLastFirst) {
    test_pool t(matrix_fields, 8);
    void *a = pool_take(t.p), *b = pool_take(t.p), *c = pool_take(t.p);
    pool_give(t.p, a);
    pool_give(t.p, c);
    EXPECT_EQ(pool_take(t.p), c);
    EXPECT_EQ(pool_take(t.p), a);
    void *fresh = pool_take(t.p);
    EXPECT_NE(fresh, a);
    EXPECT_NE(fresh, b);
    EXPECT_NE(fresh, c);
}

// A request too large to size is refused before the heap is asked, and the
// pool goes on as before.
TEST(Pool, AnUnsizableReservationIsRefusedAndChangesNothing) {
    test_pool t(matrix_fields, 8);
    char *a = static_cast<char *>(pool_take(t.p));
    EXPECT_EQ(pool_take_run(t.p, SIZE_MAX / 16), nullptr);
    EXPECT_EQ(static_cast<char *>(pool_take(t.p)), a + 32);
}

// Released, a pool is empty and usable again; the checking tools see every
// slab returned (no leak) and nothing touched after release.
TEST(Pool, ReleaseReturnsEverySlabAndLeavesAnEmptyPool) {
    test_pool t(vector_fields, 16);
    for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < 5000; ++k) fill(pool_take(t.p), t.p.shape.live, 1);
        pool_release(t.p);
        EXPECT_EQ(t.p.store, nullptr);
        EXPECT_EQ(t.p.free_list, nullptr);
        EXPECT_EQ(t.p.bump, t.p.bump_end);
    }
}

// Slots handed over to another pool stay valid whichever pool lets go
// first; the store goes when both have.
TEST(Pool, ASharedStoreLivesUntilItsLastHolderLetsGo) {
    for (bool giver_first : {true, false}) {
        SCOPED_TRACE(giver_first ? "giver released first" : "receiver released first");
        test_pool giver(matrix_fields, 16), receiver(matrix_fields, 16);
        (void)pool_take(receiver.p);  // the receiver's own store, given up when it joins
        std::vector<void *> moved;
        for (int k = 0; k < 2000; ++k) {
            void *slot = pool_take(giver.p);
            fill(slot, giver.p.shape.live, 7);
            if (k % 2) moved.push_back(slot);
        }
        pool_share(receiver.p, giver.p);
        EXPECT_EQ(receiver.p.store, giver.p.store);
        // Both go on allocating into the one store.
        for (int k = 0; k < 2000; ++k) {
            fill(pool_take(giver.p), giver.p.shape.live, 8);
            fill(pool_take(receiver.p), receiver.p.shape.live, 9);
        }
        // The receiver releases what it was given into its own free list.
        pool_give(receiver.p, moved.back());
        EXPECT_EQ(pool_take(receiver.p), moved.back());
        fill(moved.back(), receiver.p.shape.live, 7);
        pool_release(giver_first ? giver.p : receiver.p);
        for (void *slot : moved) EXPECT_TRUE(holds(slot, giver.p.shape.live, 7));
        pool_release(giver_first ? receiver.p : giver.p);
        // Joining the store one holds already changes nothing.
        pool_share(receiver.p, giver.p);
        EXPECT_EQ(receiver.p.store, nullptr);
    }
}

// Two pools of one store, each used by its own thread: slabs are added,
// slots taken and given, and the pools released, all at once.
TEST(Pool, TwoThreadsUseTwoPoolsOfOneStore) {
    for (int round = 0; round < 20; ++round) {
        test_pool a(matrix_fields, 8), b(matrix_fields, 8);
        (void)pool_take(a.p);
        pool_share(b.p, a.p);
        auto work = [](pool &p, unsigned seed) {
            std::mt19937 rng(seed);
            std::vector<void *> held;
            for (int k = 0; k < 20000; ++k) {
                if (held.empty() || rng() % 3) {
                    void *slot = pool_take(p);
                    fill(slot, p.shape.live, static_cast<unsigned char>(seed));
                    held.push_back(slot);
                } else {
                    std::swap(held[rng() % held.size()], held.back());
                    EXPECT_TRUE(holds(held.back(), p.shape.live, static_cast<unsigned char>(seed)));
                    pool_give(p, held.back());
                    held.pop_back();
                }
            }
            pool_release(p);
        };
        std::thread ta(work, std::ref(a.p), 1u), tb(work, std::ref(b.p), 2u);
        ta.join();
        tb.join();
    }
}

#ifdef VORN_HAVE_MEMCHECK_H
// Under valgrind a slot that is not handed out is inaccessible to memcheck
// (GET_VBITS answers 3 for an inaccessible byte, without reporting it).
TEST(PoolValgrind, SlotsNotHandedOutAreInaccessible) {
    if (!RUNNING_ON_VALGRIND) GTEST_SKIP() << "not running under valgrind";
    test_pool t(matrix_fields, 8);
    char *slot = static_cast<char *>(pool_take(t.p));
    unsigned char bits[32];
    EXPECT_EQ(VALGRIND_GET_VBITS(slot, bits, t.p.shape.live), 1u);
    EXPECT_EQ(VALGRIND_GET_VBITS(slot + t.p.shape.stride, bits, 1), 3u);
    pool_give(t.p, slot);
    EXPECT_EQ(VALGRIND_GET_VBITS(slot + 24, bits, 8), 3u);
    EXPECT_EQ(pool_take(t.p), slot);
    EXPECT_EQ(VALGRIND_GET_VBITS(slot, bits, t.p.shape.live), 1u);
    char *run = pool_take_run(t.p, 10);
    pool_untake(t.p, run + 4 * t.p.shape.stride);
    EXPECT_EQ(VALGRIND_GET_VBITS(run + 3 * t.p.shape.stride, bits, t.p.shape.live), 1u);
    EXPECT_EQ(VALGRIND_GET_VBITS(run + 4 * t.p.shape.stride, bits, 1), 3u);
    EXPECT_EQ(VALGRIND_GET_VBITS(run + 9 * t.p.shape.stride, bits, 1), 3u);
    EXPECT_EQ(pool_take(t.p), run + 4 * t.p.shape.stride);
}
#endif

#ifdef VORN_POOL_ASAN
// Under AddressSanitizer a slot that is not handed out is poisoned: both a
// released one and the rest of the newest slab.
TEST(PoolSanitizer, SlotsNotHandedOutArePoisoned) {
    test_pool t(matrix_fields, 8);
    char *slot = static_cast<char *>(pool_take(t.p));
    EXPECT_FALSE(__asan_region_is_poisoned(slot, t.p.shape.live));
    EXPECT_TRUE(__asan_address_is_poisoned(slot + t.p.shape.stride));
    pool_give(t.p, slot);
    EXPECT_TRUE(__asan_address_is_poisoned(slot));
    EXPECT_TRUE(__asan_address_is_poisoned(slot + 24));
    char *run = pool_take_run(t.p, 10);
    pool_untake(t.p, run + 4 * t.p.shape.stride);
    EXPECT_FALSE(__asan_region_is_poisoned(run + 3 * t.p.shape.stride, t.p.shape.live));
    EXPECT_TRUE(__asan_address_is_poisoned(run + 4 * t.p.shape.stride));
    EXPECT_TRUE(__asan_address_is_poisoned(run + 9 * t.p.shape.stride + 24));
}

TEST(PoolSanitizerDeathTest, AUseOfAReleasedSlotIsReported) {
    const vorn_test::child_result r = vorn_test::run_in_child([] {
        pool p;
        pool_init(p, matrix_fields, 8);
        char *slot = static_cast<char *>(pool_take(p));
        auto *value = reinterpret_cast<volatile double *>(slot + matrix_fields);
        *value = 1.5;
        pool_give(p, slot);
        std::printf("%g\n", *value);
    });
    EXPECT_NE(r.err.find("use-after-poison"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
}
#endif

// ---------------------------------------------------------------------------
// Through the library
// ---------------------------------------------------------------------------

// Values of a size chosen at run time: the context is the size, zero is all
// zero bytes.
struct sized_type {
    vorn_value_info info{};
    explicit sized_type(std::size_t size) {
        info.sizeof_value = size;
        info.zero = [](void *c, void *out) { std::memset(out, 0, reinterpret_cast<std::size_t>(c)); };
        info.one = [](void *c, void *out) {
            std::memset(out, 0, reinterpret_cast<std::size_t>(c));
            *static_cast<unsigned char *>(out) = 1;
        };
        info.is_zero = [](void *c, const void *v) {
            const auto *b = static_cast<const unsigned char *>(v);
            return std::all_of(b, b + reinterpret_cast<std::size_t>(c),
                               [](unsigned char x) { return x == 0; })
                       ? 1
                       : 0;
        };
        info.context = reinterpret_cast<void *>(size);
    }
};

std::size_t largest_power_of_two_dividing(std::size_t n) {
    std::size_t a = 1;
    while (a < 16 && n % (2 * a) == 0) a *= 2;
    return a;
}

// The value bytes of every matrix and vector element follow its fields
// directly, at one distance, aligned to the largest power of two dividing
// their size (at most 16), and hold what was stored.
TEST(ElementStorage, ValuesFollowTheFieldsAlignedToTheirSize) {
    for (std::size_t size : {1, 2, 3, 4, 8, 12, 16, 24, 32, 40}) {
        SCOPED_TRACE(testing::Message() << "value of " << size << " bytes");
        sized_type type(size);
        const std::size_t align = largest_power_of_two_dividing(size);
        vorn_matrix *m = vorn_matrix_alloc(40, 40, &type.info);
        vorn_vector *v = vorn_vector_alloc(1600, &type.info);
        std::vector<unsigned char> value(size);
        for (int k = 0; k < 1600; k += 7) {
            std::fill(value.begin(), value.end(), static_cast<unsigned char>(k % 200 + 1));
            vorn_matrix_set(m, k % 40, k / 40, value.data());
            vorn_vector_set(v, k, value.data());
        }
        for (int i = 0; i < 40; ++i)
            for (const vorn_element *e = m->rows[i]; e; e = e->row_next) {
                const auto *bytes = static_cast<const unsigned char *>(VORN_M_VALUE(e));
                EXPECT_EQ(bytes, reinterpret_cast<const unsigned char *>(e) + 24);
                EXPECT_EQ(address(bytes) % align, 0u);
                EXPECT_EQ(bytes[size - 1], (e->col * 40 + e->row) % 200 + 1);
            }
        for (const vorn_vector_element *e = v->head; e; e = e->next) {
            const auto *bytes = static_cast<const unsigned char *>(vorn_vector_element_value(e));
            EXPECT_EQ(bytes, reinterpret_cast<const unsigned char *>(e) + 16);
            EXPECT_EQ(address(bytes) % align, 0u);
            EXPECT_EQ(bytes[0], e->index % 200 + 1);
        }
        vorn_vector_free(v);
        vorn_matrix_free(m);
    }
}

// A position emptied and another filled: the released element is the one
// reused, so a matrix whose values come and go does not grow.
TEST(ElementStorage, AReleasedElementIsReusedFirst) {
    vorn_matrix *m = vorn_matrix_double_alloc(4, 4);
    vorn_matrix_double_set(m, 0, 0, 1.0);
    vorn_matrix_double_set(m, 1, 1, 2.0);
    const vorn_element *first = m->rows[0];
    vorn_matrix_double_set(m, 0, 0, 0.0);
    vorn_matrix_double_set(m, 3, 2, 3.0);
    EXPECT_EQ(m->rows[3], first);
    EXPECT_EQ(vorn_matrix_double_get(m, 3, 2), 3.0);
    vorn_matrix_free(m);
}

void put_boxed(boxed_type &t, vorn_matrix *m, int row, int col, int64_t x) {
    void *value;
    t.put_new(&value, x);
    vorn_matrix_set(m, row, col, &value);
}

int64_t get_boxed(const vorn_matrix *m, int row, int col) {
    int64_t *box = nullptr;
    vorn_matrix_get(m, row, col, &box);
    return *box;
}

// Elements that a column transfer moved stay valid whichever matrix is freed
// first, also when both went on storing afterwards; every value is
// destroyed once (the boxes count them).
TEST(ElementStorage, MovedElementsOutliveTheMatrixTheyCameFrom) {
    for (bool src_first : {true, false}) {
        SCOPED_TRACE(src_first ? "src freed first" : "dest freed first");
        boxed_type t;
        vorn_matrix *src = vorn_matrix_alloc(6, 5, &t.info), *dest = vorn_matrix_alloc(6, 3, &t.info);
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 5; ++j) put_boxed(t, src, i, j, 10 * i + j + 1);
        put_boxed(t, dest, 2, 2, 99);
        vorn_matrix_clear(dest);  // dest's own storage, given up for src's
        vorn_matrix_transfer_cols(src, 1, 3, dest, 0);
        for (int i = 0; i < 6; ++i) {
            put_boxed(t, src, i, 2, 500 + i);
            put_boxed(t, dest, i, 1, 700 + i);
        }
        vorn_matrix *first = src_first ? src : dest, *second = src_first ? dest : src;
        vorn_matrix_free(first);
        for (int i = 0; i < 6; ++i) {
            if (second == dest) {
                EXPECT_EQ(get_boxed(dest, i, 0), 10 * i + 2);
                EXPECT_EQ(get_boxed(dest, i, 1), 700 + i);
                EXPECT_EQ(get_boxed(dest, i, 2), 10 * i + 4);
            } else {
                EXPECT_EQ(get_boxed(src, i, 0), 10 * i + 1);
                EXPECT_EQ(get_boxed(src, i, 2), 500 + i);
                EXPECT_EQ(get_boxed(src, i, 4), 10 * i + 5);
            }
        }
        vorn_matrix_free(second);
        EXPECT_EQ(t.live, 0);
    }
}

// Two matrices that share storage after a transfer, each used by its own
// thread: stores that need new storage, removals that release elements,
// and each freed in its thread.
TEST(ElementStorage, TwoThreadsUseTwoMatricesThatShareStorage) {
    for (int round = 0; round < 10; ++round) {
        vorn_matrix *src = vorn_matrix_double_alloc(300, 40), *dest = vorn_matrix_double_alloc(300, 20);
        for (int i = 0; i < 300; ++i)
            for (int j = 0; j < 40; j += 3) vorn_matrix_double_set(src, i, j, i * 100.0 + j % 20);
        vorn_matrix_transfer_cols(src, 20, 20, dest, 0);
        auto work = [](vorn_matrix *m, unsigned seed) {
            std::mt19937 rng(seed);
            for (int k = 0; k < 30000; ++k) {
                const int i = static_cast<int>(rng() % 300), j = static_cast<int>(rng() % 20);
                vorn_matrix_double_set(m, i, j, rng() % 4 ? i * 100.0 + j : 0.0);
            }
            for (int i = 0; i < 300; ++i)
                for (const vorn_element *e = m->rows[i]; e; e = e->row_next)
                    EXPECT_EQ(vorn_matrix_double_get(m, i, static_cast<int>(e->col)), i * 100.0 + e->col);
            vorn_matrix_free(m);
        };
        std::thread a(work, src, 1u), b(work, dest, 2u);
        a.join();
        b.join();
    }
}

#ifdef VORN_HAVE_MEMCHECK_H
// Under valgrind a released element and a cleared matrix's elements are
// inaccessible to memcheck.
TEST(ElementStorageValgrind, ReleasedElementsAreInaccessible) {
    if (!RUNNING_ON_VALGRIND) GTEST_SKIP() << "not running under valgrind";
    vorn_matrix *m = vorn_matrix_double_alloc(2, 2);
    vorn_matrix_double_set(m, 0, 0, 1.5);
    vorn_matrix_double_set(m, 1, 1, 2.5);
    const vorn_element *released = m->rows[0], *cleared = m->rows[1];
    unsigned char bits[8];
    EXPECT_EQ(VALGRIND_GET_VBITS(VORN_M_VALUE(released), bits, 8), 1u);
    vorn_matrix_double_set(m, 0, 0, 0.0);
    EXPECT_EQ(VALGRIND_GET_VBITS(VORN_M_VALUE(released), bits, 8), 3u);
    vorn_matrix_clear(m);
    EXPECT_EQ(VALGRIND_GET_VBITS(VORN_M_VALUE(cleared), bits, 8), 3u);
    vorn_matrix_free(m);
}
#endif

#ifdef VORN_POOL_ASAN
// Under AddressSanitizer a read through an element that the matrix has
// released is reported: one emptied by a zero store (its slot poisoned),
// one of a cleared matrix (its slab returned to the heap).
TEST(ElementStorageSanitizerDeathTest, AUseOfAReleasedElementIsReported) {
    struct way {
        const char *name, *report;
        void (*release)(vorn_matrix *);
    };
    const way ways[] = {
        {"zero stored", "use-after-poison", [](vorn_matrix *m) { vorn_matrix_double_set(m, 0, 0, 0.0); }},
        {"matrix cleared", "heap-use-after-free", [](vorn_matrix *m) { vorn_matrix_clear(m); }},
    };
    for (const way &w : ways) {
        SCOPED_TRACE(w.name);
        const vorn_test::child_result r = vorn_test::run_in_child([&] {
            vorn_matrix *m = vorn_matrix_double_alloc(2, 2);
            vorn_matrix_double_set(m, 0, 0, 1.5);
            vorn_matrix_double_set(m, 1, 1, 2.5);
            const vorn_element *e = m->rows[0];
            w.release(m);
            std::printf("%g\n", *static_cast<volatile const double *>(VORN_M_VALUE(e)));
        });
        EXPECT_NE(r.err.find(w.report), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
}
#endif

}  // namespace
