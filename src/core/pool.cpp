// The slow paths of the element pools: adding a slab, giving a store up,
// joining another pool's store.
#include "core/pool.hpp"

#include <cstdlib>
#include <new>

namespace vorn::detail {

namespace {

// Slabs grow from first_span to max_span bytes, doubling, so that a matrix
// of a few elements costs a few hundred bytes and a large one a slab per
// megabyte. Each request is a power of two less the heap's bookkeeping, so
// that a slab and its chunk header fill whole pages and size classes.
constexpr std::size_t first_span = 256, max_span = std::size_t{1} << 20, heap_overhead = 32;

// The first address at or after `at` whose remainder modulo shape.align is
// shape.phase. `at` is a multiple of a pointer's alignment, and so is every
// phase, so the step is too.
char *first_slot(char *at, const slot_geometry &shape) {
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    const std::size_t step = (shape.phase - address % shape.align + shape.align) % shape.align;
    return at + step;
}

}  // namespace

void pool_init(pool &p, std::size_t fields, std::size_t sizeof_value) noexcept {
    p.bump = p.bump_end = nullptr;
    p.free_list = nullptr;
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
    if (bytes < span - heap_overhead) bytes = span - heap_overhead;
    void *memory = std::malloc(bytes);
    if (!memory) return false;
    auto *s = new (memory) slab{nullptr, {nullptr}, {1}};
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
    p.bump = first;
    p.bump_end = first + count * shape.stride;
    slot_close(p, first, count * shape.stride);
    p.next_span = span < max_span ? 2 * span : max_span;
    return true;
}

void pool_release(pool &p) noexcept {
    if (slab *root = p.store) {
        // The last holder sees every push and every use of the others.
        if (root->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            for (slab *s = root->chain.load(std::memory_order_acquire); s;) {
                slab *next = s->next;
                std::free(s);
                s = next;
            }
            std::free(root);
        }
    }
    p.bump = p.bump_end = nullptr;
    p.free_list = nullptr;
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
