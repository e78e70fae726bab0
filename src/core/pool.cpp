// The slow paths of the element pools: adding a slab, giving a store up,
// joining another pool's store.
#include "pool.hpp"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#ifdef VORN_HAVE_MEMCHECK_H
#include <valgrind/memcheck.h>
#endif

namespace vorn::detail {

namespace {

// Slabs grow from first_span bytes, doubling, so that a matrix of a few
// elements costs a few hundred bytes and the number of slabs of a large one
// grows with the logarithm of its size until they reach max_span. Below
// huge_page each request is a power of two less the heap's bookkeeping, so
// that a slab and its chunk header fill whole size classes and pages.
//
// From huge_page on a slab is a whole number of huge pages aligned to one,
// and the kernel is asked to back it with huge pages where it offers them
// on request: a first touch then maps 2 MiB at once instead of 4 KiB, which
// is most of the time of building a large matrix, and releasing it is as
// quick. A store so holds at most one partly used huge page (the newest
// slab's last) beyond what its elements fill.
constexpr std::size_t first_span = 256, huge_page = std::size_t{2} << 20, max_span = std::size_t{32} << 20,
                      heap_overhead = 32;

// The first address at or after `at` whose remainder modulo shape.align is
// shape.phase. `at` is a multiple of a pointer's alignment, and so is every
// phase, so the step is too.
char *first_slot(char *at, const slot_geometry &shape) {
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    const std::size_t step = (shape.phase - address % shape.align + shape.align) % shape.align;
    return at + step;
}

// A block for a slab of at least `bytes` (rounded up to whole huge pages
// from a huge page on); its size goes back to `bytes`.
void *slab_block(std::size_t &bytes) {
    if (bytes < huge_page) return std::malloc(bytes);
    if (bytes > SIZE_MAX - huge_page) return nullptr;
    bytes = (bytes + huge_page - 1) & ~(huge_page - 1);
    void *block = std::aligned_alloc(huge_page, bytes);
#if defined(MADV_HUGEPAGE)
    if (block) (void)madvise(block, bytes, MADV_HUGEPAGE);
#endif
    return block;
}

// Gives a slab's block back. A huge slab's range first loses its request for
// huge pages, which would otherwise stay with that part of the heap for
// whatever is allocated there next.
// Its slots' poisoning goes first too: an allocator that AddressSanitizer
// does not manage (one a program interposes) hands the block out again as
// it is, and the next owner would find it poisoned.
void slab_block_free(slab *s) {
#if defined(MADV_NOHUGEPAGE)
    if (s->bytes >= huge_page) (void)madvise(s, s->bytes, MADV_NOHUGEPAGE);
#endif
#ifdef VORN_POOL_ASAN
    ASAN_UNPOISON_MEMORY_REGION(s, s->bytes);
#endif
    std::free(s);
}

// Memcheck's view of a range, changed through its client requests.
enum class memcheck_view { inaccessible, undefined, defined };
void memcheck_mark(void *at, std::size_t bytes, memcheck_view view) {
#ifdef VORN_HAVE_MEMCHECK_H
    switch (view) {
        case memcheck_view::inaccessible:
            (void)VALGRIND_MAKE_MEM_NOACCESS(at, bytes);
            break;
        case memcheck_view::undefined:
            (void)VALGRIND_MAKE_MEM_UNDEFINED(at, bytes);
            break;
        case memcheck_view::defined:
            (void)VALGRIND_MAKE_MEM_DEFINED(at, bytes);
            break;
    }
#else
    (void)at;
    (void)bytes;
    (void)view;
#endif
}

// A slot's bytes for the checking tools: usable and undefined once handed
// out; inaccessible while released or not yet handed out.
void slot_open(const pool &p, void *slot) {
#ifdef VORN_POOL_ASAN
    ASAN_UNPOISON_MEMORY_REGION(slot, p.shape.live);
#endif
    if (p.announce) memcheck_mark(slot, p.shape.live, memcheck_view::undefined);
}

void slots_close(const pool &p, void *first, std::size_t bytes) {
#ifdef VORN_POOL_ASAN
    ASAN_POISON_MEMORY_REGION(first, bytes);
#endif
    if (p.announce) memcheck_mark(first, bytes, memcheck_view::inaccessible);
}

}  // namespace

// The link is made readable for the pool alone, then the whole element
// usable and undefined.
void *pool_take_slow(pool &p) noexcept {
    if (!p.announce) {
        if (!pool_add_slab(p, 1)) return nullptr;
        void *slot = p.bump;
        p.bump += p.shape.stride;
        slot_open(p, slot);
        return slot;
    }
    if (void *slot = p.checked_free) {
        memcheck_mark(slot, sizeof(void *), memcheck_view::defined);
        p.checked_free = *static_cast<void **>(slot);
        slot_open(p, slot);
        return slot;
    }
    if (p.checked_bump == p.checked_end && !pool_add_slab(p, 1)) return nullptr;
    void *slot = p.checked_bump;
    p.checked_bump += p.shape.stride;
    slot_open(p, slot);
    return slot;
}

char *pool_take_run_announced(pool &p, std::size_t slots) noexcept {
    if (static_cast<std::size_t>(p.checked_end - p.checked_bump) / p.shape.stride < slots &&
        !pool_add_slab(p, slots))
        return nullptr;
    char *run = p.checked_bump;
    p.checked_bump += slots * p.shape.stride;
    for (std::size_t k = 0; k < slots; ++k) slot_open(p, run + k * p.shape.stride);
    return run;
}

void pool_untake_announced(pool &p, char *tail) noexcept {
    slots_close(p, tail, static_cast<std::size_t>(p.checked_bump - tail));
    p.checked_bump = tail;
}

void pool_give_announced(pool &p, void *slot) noexcept {
    *static_cast<void **>(slot) = p.checked_free;
    p.checked_free = slot;
    slots_close(p, slot, p.shape.stride);
}

void pool_init(pool &p, std::size_t fields, std::size_t sizeof_value) noexcept {
    p.bump = p.bump_end = nullptr;
    p.free_list = nullptr;
    p.checked_bump = p.checked_end = nullptr;
    p.checked_free = nullptr;
    p.store = nullptr;
    p.shape = geometry_for(fields, sizeof_value);
    p.next_span = 0;
#ifdef VORN_HAVE_MEMCHECK_H
    p.announce = RUNNING_ON_VALGRIND != 0;
#else
    p.announce = false;
#endif
}

// The newest slab becomes the bump region; what was left of the previous
// one stays unused (and closed) until the store goes.
bool pool_add_slab(pool &p, std::size_t slots) noexcept {
    const slot_geometry &shape = p.shape;
    // The header, the worst placement of the first slot, the slots.
    const std::size_t front = sizeof(slab) + shape.align - alignof(void *);
    if (slots > (SIZE_MAX - front) / shape.stride) return false;
    std::size_t bytes = front + slots * shape.stride;
    const std::size_t span = p.next_span ? p.next_span : first_span;
    const std::size_t geometric = span < huge_page ? span - heap_overhead : span;
    if (bytes < geometric) bytes = geometric;
    void *memory = slab_block(bytes);
    if (!memory) return false;
    auto *s = new (memory) slab{nullptr, bytes, {nullptr}, {1}};
    if (!p.store) {
        p.store = s;
    } else {
        // Another pool of the store may push at the same time.
        s->next = p.store->chain.load(std::memory_order_relaxed);
        while (!p.store->chain.compare_exchange_weak(s->next, s, std::memory_order_release,
                                                     std::memory_order_relaxed)) {
        }
    }
    char *first = first_slot(reinterpret_cast<char *>(s + 1), shape);
    const std::size_t count =
        (static_cast<std::size_t>(static_cast<char *>(memory) + bytes - first)) / shape.stride;
    (p.announce ? p.checked_bump : p.bump) = first;
    (p.announce ? p.checked_end : p.bump_end) = first + count * shape.stride;
    slots_close(p, first, count * shape.stride);
    p.next_span = span < max_span ? 2 * span : max_span;
    return true;
}

void pool_release(pool &p) noexcept {
    if (slab *root = p.store) {
        // The last holder sees every push and every use of the others.
        if (root->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            for (slab *s = root->chain.load(std::memory_order_acquire); s;) {
                slab *next = s->next;
                slab_block_free(s);
                s = next;
            }
            slab_block_free(root);
        }
    }
    p.bump = p.bump_end = nullptr;
    p.free_list = nullptr;
    p.checked_bump = p.checked_end = nullptr;
    p.checked_free = nullptr;
    p.store = nullptr;
    p.next_span = 0;
}

void pool_share(pool &dest, pool &src) noexcept {
    if (dest.store == src.store) return;
    pool_release(dest);
    if (!src.store) return;
    src.store->holders.fetch_add(1, std::memory_order_relaxed);
    dest.store = src.store;
}

}  // namespace vorn::detail
