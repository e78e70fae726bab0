// The replacement allocator. The real functions are found with
// dlsym(RTLD_NEXT, ...) on first use; dlsym may itself allocate, and those
// few requests are served from a static buffer that free ignores. The
// sanitizer runtime calls in here before its shadow memory exists, so this
// file is built without instrumentation.
#include "alloc_fault.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

using malloc_fn = void *(*)(std::size_t);
using calloc_fn = void *(*)(std::size_t, std::size_t);
using realloc_fn = void *(*)(void *, std::size_t);
using free_fn = void (*)(void *);
using aligned_alloc_fn = void *(*)(std::size_t, std::size_t);
using posix_memalign_fn = int (*)(void **, std::size_t, std::size_t);

malloc_fn real_malloc;
calloc_fn real_calloc;
realloc_fn real_realloc;
free_fn real_free;
aligned_alloc_fn real_aligned_alloc;
posix_memalign_fn real_posix_memalign;
bool resolving;

alignas(alignof(std::max_align_t)) unsigned char bootstrap[8192];
std::size_t bootstrap_used;

// Atomic, for calls that allocate on several threads: one request is the
// n-th, and each block is tracked in one slot.
std::atomic<bool> armed, armer_only;
thread_local bool is_armer;
std::atomic<long> fail_at, requests;
constexpr int n_tracked = 256;
std::atomic<void *> tracked[n_tracked];

bool from_bootstrap(const void *p) {
    auto *b = static_cast<const unsigned char *>(p);
    return b >= bootstrap && b < bootstrap + sizeof bootstrap;
}

void *bootstrap_alloc(std::size_t n) {
    std::size_t at = (bootstrap_used + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    if (at + n > sizeof bootstrap) return nullptr;
    bootstrap_used = at + n;
    return bootstrap + at;  // static storage: already zero
}

// A block of the static buffer grown into p (null when p is): as much of it
// copied as the buffer holds.
void *moved_from_bootstrap(void *old, void *p, std::size_t n) {
    std::size_t left = static_cast<std::size_t>(bootstrap + sizeof bootstrap - static_cast<unsigned char *>(old));
    if (p) std::memcpy(p, old, n < left ? n : left);
    return p;
}

void resolve() {
    resolving = true;
    real_malloc = reinterpret_cast<malloc_fn>(dlsym(RTLD_NEXT, "malloc"));
    real_calloc = reinterpret_cast<calloc_fn>(dlsym(RTLD_NEXT, "calloc"));
    real_realloc = reinterpret_cast<realloc_fn>(dlsym(RTLD_NEXT, "realloc"));
    real_free = reinterpret_cast<free_fn>(dlsym(RTLD_NEXT, "free"));
    real_aligned_alloc = reinterpret_cast<aligned_alloc_fn>(dlsym(RTLD_NEXT, "aligned_alloc"));
    real_posix_memalign = reinterpret_cast<posix_memalign_fn>(dlsym(RTLD_NEXT, "posix_memalign"));
    resolving = false;
}

// Counts the request and tells whether it is the one to fail; a failed
// request reports ENOMEM, as the C library's would (its own callers, the
// thread start among them, rely on that).
bool inject() {
    if (!armed.load() || (armer_only.load() && !is_armer)) return false;
    if (requests.fetch_add(1) + 1 != fail_at.load()) return false;
    errno = ENOMEM;
    return true;
}

void track(void *p) {
    if (!armed.load() || !p) return;
    for (auto &t : tracked) {
        void *none = nullptr;
        if (t.compare_exchange_strong(none, p)) return;
    }
}

// Every free comes here, GMP's among them: a slot is read before it is
// exchanged, as a locked exchange per slot made each free cost hundreds of
// them.
void untrack(void *p) {
    for (auto &t : tracked) {
        if (t.load(std::memory_order_relaxed) != p) continue;
        void *was = p;
        (void)t.compare_exchange_strong(was, nullptr);
    }
}

}  // namespace

namespace vorn_fault {

void arm(long n, bool this_thread_only) {
    for (auto &t : tracked) t.store(nullptr);
    requests = 0;
    fail_at = n;
    is_armer = true;
    armer_only = this_thread_only;
    armed = true;
}

long disarm() {
    armed = false;
    return requests.load();
}

long requested() { return requests.load(); }

long outstanding() {
    long n = 0;
    for (const auto &t : tracked) n += t.load() != nullptr;
    return n;
}

void *unfailing_malloc(std::size_t n) {
    if (!real_malloc) resolve();
    return real_malloc(n);
}

void *unfailing_realloc(void *old, std::size_t n) {
    if (!real_realloc) resolve();
    if (from_bootstrap(old)) return moved_from_bootstrap(old, real_malloc(n), n);
    untrack(old);
    return real_realloc(old, n);
}

}  // namespace vorn_fault

extern "C" {

void *malloc(std::size_t n) {
    if (!real_malloc) {
        if (resolving) return bootstrap_alloc(n);
        resolve();
    }
    if (inject()) return nullptr;
    void *p = real_malloc(n);
    track(p);
    return p;
}

void *calloc(std::size_t count, std::size_t size) {
    if (!real_calloc) {
        if (resolving) return bootstrap_alloc(count * size);
        resolve();
    }
    if (inject()) return nullptr;
    void *p = real_calloc(count, size);
    track(p);
    return p;
}

// A failed realloc leaves the old block as it was.
void *realloc(void *old, std::size_t n) {
    if (!real_realloc) {
        if (resolving) return bootstrap_alloc(n);
        resolve();
    }
    if (from_bootstrap(old)) return moved_from_bootstrap(old, malloc(n), n);
    if (inject()) return nullptr;
    void *p = real_realloc(old, n);
    if (p) {
        untrack(old);
        track(p);
    }
    return p;
}

// Aligned blocks, for storage that asks for more than malloc's alignment;
// never needed while the real functions are looked up.
void *aligned_alloc(std::size_t alignment, std::size_t n) {
    if (!real_aligned_alloc) resolve();
    if (inject()) return nullptr;
    void *p = real_aligned_alloc(alignment, n);
    track(p);
    return p;
}

int posix_memalign(void **out, std::size_t alignment, std::size_t n) {
    if (!real_posix_memalign) resolve();
    if (inject()) return ENOMEM;
    int rc = real_posix_memalign(out, alignment, n);
    if (rc == 0) track(*out);
    return rc;
}

void free(void *p) {
    if (!p || from_bootstrap(p)) return;
    if (!real_free) {
        if (resolving) return;  // a block from before the lookup: kept
        resolve();
    }
    untrack(p);
    real_free(p);
}

}  // extern "C"
