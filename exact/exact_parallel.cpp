// The checked loop over the caller's executor.
#include "exact_parallel.hpp"

#include <atomic>

namespace vorn::exact {

namespace {

struct piece_loop {
    piece_fn run;
    void *context;
    std::size_t n;
    // 0: not yet claimed, 1: claimed (the piece is running), 2: run.
    std::atomic<unsigned char> ran[max_pieces];
    std::atomic<bool> broken;
};

// One range of the executor's: each of its pieces must be new. A range
// past n is not run, and one that meets a piece run before stops there;
// run_pieces runs what they left.
void run_range(void *context, std::size_t begin, std::size_t end) {
    auto &l = *static_cast<piece_loop *>(context);
    if (begin > end || end > l.n) {
        l.broken.store(true, std::memory_order_relaxed);
        return;
    }
    for (std::size_t p = begin; p < end; ++p) {
        if (l.ran[p].exchange(1, std::memory_order_relaxed) != 0) {
            l.broken.store(true, std::memory_order_relaxed);
            break;
        }
        l.run(l.context, p);
        // Release: what the piece wrote is the caller's once it sees it run.
        l.ran[p].store(2, std::memory_order_release);
    }
}

// A guard's record runs its pieces on the caller's executor.
void guarded(void *context, std::size_t n, void (*body)(void *, std::size_t, std::size_t),
             void *body_context) {
    const vorn_executor *caller = static_cast<executor_guard *>(context)->caller();
    caller->parallel_for(caller->context, n, body, body_context);
}

}  // namespace

executor_guard::executor_guard(vorn_exact_options &opt) : record_{guarded, this}, caller_(opt.executor) {
    if (caller_) opt.executor = &record_;
}

void run_pieces(const vorn_executor *executor, std::size_t n, piece_fn run, void *context) {
    VORN_EXACT_CHECK_AT(modules::exact_parallel, 34, "n <= max_pieces", n <= max_pieces);
    if (!executor) {
        for (std::size_t p = 0; p < n; ++p) run(context, p);
        return;
    }
    if (n == 0) return;
    auto *guard = static_cast<executor_guard *>(executor->context);
    piece_loop l;
    l.run = run;
    l.context = context;
    l.n = n;
    for (std::size_t p = 0; p < n; ++p) l.ran[p].store(0, std::memory_order_relaxed);
    l.broken.store(false, std::memory_order_relaxed);
    executor->parallel_for(executor->context, n, run_range, &l);
    for (std::size_t p = 0; p < n; ++p)
        if (l.ran[p].load(std::memory_order_acquire) != 2) {
            // Left out, or claimed by a range that stopped before it.
            l.broken.store(true, std::memory_order_relaxed);
            if (l.ran[p].load(std::memory_order_relaxed) == 0) run(context, p);
        }
    if (l.broken.load(std::memory_order_relaxed)) guard->broken_ = true;
}

}  // namespace vorn::exact
