// Element storage of one matrix or one vector: fixed-size slots carved from
// slabs that grow geometrically, handed out from a free list of released
// slots first and then by a bump pointer through the newest slab. Whole
// slabs go back to the heap at once.
//
// A slot holds the element's fields and then its value bytes, at a fixed
// distance from the slot's start. Slots are placed so that the value bytes
// are aligned to the largest power of two that divides the value's size (at
// most 16): any C type's alignment divides its size, so every value type is
// naturally aligned without a larger fixed distance.
//
// Slabs belong to a store: a group of slabs with one atomic count of the
// pools that hold it. A pool allocates into exactly one store. When elements
// move from one matrix to another (column transfer), the receiving pool
// joins the giving pool's store, so that each of them keeps the store, and
// with it every slab that holds one of its elements, until it lets go; the
// last to let go returns the slabs. Everything else a pool has (its bump
// region and its free list) is its own, and a slot is used by one pool at a
// time, so two pools that share a store may be used from two threads at
// once: the only shared writes are the count and the push of a new slab onto
// the store's chain, both atomic.
//
// Under AddressSanitizer every slot that is not handed out is poisoned, and
// under valgrind (when its memcheck header was found at build time) the same
// slots are marked inaccessible through memcheck's client requests, so a use
// of a released element is reported by both.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define VORN_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_POOL_ASAN 1
#endif
#endif
#ifdef VORN_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace vorn::detail {

// One slab's header; the root slab of a store also carries the store's
// chain and count. Defined here so that the size of the header is known to
// the placement of slots.
struct slab {
    slab *next;                        // the next slab of the store's chain
    std::size_t bytes;                 // the size of the slab's block, header included
    std::atomic<slab *> chain;         // root only: the store's other slabs
    std::atomic<std::size_t> holders;  // root only: pools holding the store
};

// Where slots go for one element layout: `fields` bytes of fields, then the
// value.
struct slot_geometry {
    std::size_t live;         // bytes of one element: fields and value
    std::size_t stride;       // bytes from one slot to the next
    std::size_t align;        // alignment of a slot's start (at least that of a pointer)
    std::size_t phase;        // a slot's start modulo `align`
    std::size_t value_align;  // the alignment of the value bytes
};

// The value follows the fields directly and is aligned to the largest power
// of two that divides its size, at most 16; a slot is pointer-aligned and
// its stride a multiple of its alignment.
//
// When the stride is a power of two of at most a cache line and the element
// fits at its phase within one stride, slots are aligned to the stride: no
// element then straddles two cache lines (a double's 32-byte element takes
// half a line), which a walk along a list would pay for twice.
constexpr slot_geometry geometry_for(std::size_t fields, std::size_t sizeof_value) {
    std::size_t value_align = sizeof_value & (~sizeof_value + 1);  // lowest set bit
    if (value_align == 0) value_align = 1;                         // no value bytes
    if (value_align > 16) value_align = 16;
    std::size_t align = value_align > alignof(void *) ? value_align : alignof(void *);
    const std::size_t live = fields + sizeof_value;
    const std::size_t stride = (live + align - 1) & ~(align - 1);
    const std::size_t phase = (align - fields % align) % align;
    constexpr std::size_t cache_line = 64;
    if ((stride & (stride - 1)) == 0 && stride <= cache_line && phase + live <= stride) align = stride;
    return {live, stride, align, phase, value_align};
}

// The pool of one matrix or vector; pool_init makes an empty one.
//
// Under valgrind the fast paths' fields stay empty, and every slot passes
// through the out-of-line paths, which keep the same things in the checked_
// fields and announce each slot to memcheck: so the fast paths never ask
// whether they run under valgrind, except where a slot is given back.
struct pool {
    // What the fast paths read, together.
    bool announce;    // running under valgrind: slots are announced to memcheck
    void *free_list;  // released slots, last released first, linked through their first word
    char *bump;       // the next fresh slot of the newest slab
    char *bump_end;   // the end of the newest slab's slots
    slot_geometry shape;
    slab *store;            // the root slab of the store this pool allocates into; null before the first slab
    std::size_t next_span;  // bytes of the next geometric slab; 0 before the first
    char *checked_bump, *checked_end;
    void *checked_free;
};

void pool_init(pool &p, std::size_t fields, std::size_t sizeof_value) noexcept;

// Adds a slab to p's store that holds at least `slots` fresh slots (more
// when the geometric size is larger) and makes it the bump region (the
// checked one under valgrind). False when the heap refuses it; then nothing
// has changed.
bool pool_add_slab(pool &p, std::size_t slots) noexcept;

// Makes sure that the next `slots` slots p hands out, one at a time or as
// one run, need no new slab: so that a call can have all its storage before
// it changes anything. False when the heap refuses the slab; then nothing
// has changed.
inline bool pool_reserve(pool &p, std::size_t slots) noexcept {
    const char *bump = p.announce ? p.checked_bump : p.bump;
    const char *end = p.announce ? p.checked_end : p.bump_end;
    return static_cast<std::size_t>(end - bump) / p.shape.stride >= slots || pool_add_slab(p, slots);
}

// Gives up p's store: when p was its last holder, every slab goes back to
// the heap. Every slot p had handed out is gone with it (callers destroy
// values first), and p is an empty pool of the same geometry again.
void pool_release(pool &p) noexcept;

// dest, which holds no element, lets go of its own store and joins src's,
// so that the elements src hands over stay where they are for as long as
// either pool lives. Nothing is allocated.
void pool_share(pool &dest, pool &src) noexcept;

// ---------------------------------------------------------------------------
// The slow paths, in pool.cpp
// ---------------------------------------------------------------------------

// The out-of-line paths: a slot when the fast fields hold none (a new slab,
// or anything under valgrind), a run under valgrind, a slot given back under
// valgrind. Each behaves as its fast path's description says.
void *pool_take_slow(pool &p) noexcept;
char *pool_take_run_announced(pool &p, std::size_t slots) noexcept;
void pool_untake_announced(pool &p, char *tail) noexcept;
void pool_give_announced(pool &p, void *slot) noexcept;

// ---------------------------------------------------------------------------
// The fast paths
// ---------------------------------------------------------------------------

// `slots` fresh slots at consecutive addresses from the result on, their
// bytes undefined. Null when a slab was needed and the heap refused it; then
// nothing has changed.
inline char *pool_take_run(pool &p, std::size_t slots) noexcept {
    if (__builtin_expect(p.announce, 0)) return pool_take_run_announced(p, slots);
    if (static_cast<std::size_t>(p.bump_end - p.bump) / p.shape.stride < slots && !pool_add_slab(p, slots))
        return nullptr;
    char *run = p.bump;
    p.bump += slots * p.shape.stride;
#ifdef VORN_POOL_ASAN
    for (std::size_t k = 0; k < slots; ++k)
        ASAN_UNPOISON_MEMORY_REGION(run + k * p.shape.stride, p.shape.live);
#endif
    return run;
}

// Takes back the slots from `tail` to the end of the run that the last
// pool_take_run of p handed out, when p has handed out nothing since: they
// are the first of its bump region again, untouched if they were.
inline void pool_untake(pool &p, char *tail) noexcept {
    if (__builtin_expect(p.announce, 0)) return pool_untake_announced(p, tail);
#ifdef VORN_POOL_ASAN
    ASAN_POISON_MEMORY_REGION(tail, static_cast<std::size_t>(p.bump - tail));
#endif
    p.bump = tail;
}

// One slot, its bytes undefined: the last released one, else a fresh one.
// Null when a slab was needed and the heap refused it; then nothing has
// changed.
inline void *pool_take(pool &p) noexcept {
    void *slot = p.free_list;
    if (slot) {
#ifdef VORN_POOL_ASAN
        ASAN_UNPOISON_MEMORY_REGION(slot, p.shape.live);
#endif
        p.free_list = *static_cast<void **>(slot);
        return slot;
    }
    if (p.bump == p.bump_end) return pool_take_slow(p);
    slot = p.bump;
    p.bump += p.shape.stride;
#ifdef VORN_POOL_ASAN
    ASAN_UNPOISON_MEMORY_REGION(slot, p.shape.live);
#endif
    return slot;
}

// Takes back a slot handed out by p (or by a pool whose elements p now
// holds); it is the next one handed out. Nothing may touch it then.
inline void pool_give(pool &p, void *slot) noexcept {
    if (__builtin_expect(p.announce, 0)) return pool_give_announced(p, slot);
    *static_cast<void **>(slot) = p.free_list;
    p.free_list = slot;
#ifdef VORN_POOL_ASAN
    ASAN_POISON_MEMORY_REGION(slot, p.shape.stride);
#endif
}

}  // namespace vorn::detail
