// The checked loop over the caller's executor.
#include "exact_parallel.hpp"

#include <atomic>

namespace vorn::exact {

namespace {

struct piece_loop {
    piece_fn run;
    void *context;
    std::size_t n;
    std::atomic<unsigned char> ran[max_pieces];
    std::atomic<std::size_t> done;
};

// One range of the executor's: each of its pieces must be new.
void run_range(void *context, std::size_t begin, std::size_t end) {
    auto &l = *static_cast<piece_loop *>(context);
    VORN_EXACT_CHECK_AT(modules::exact_parallel, 21, "every piece run once", begin <= end && end <= l.n);
    for (std::size_t p = begin; p < end; ++p) {
        VORN_EXACT_CHECK_AT(modules::exact_parallel, 24, "every piece run once",
                            l.ran[p].exchange(1, std::memory_order_relaxed) == 0);
        l.run(l.context, p);
    }
    // Release: what the pieces wrote is the caller's once it sees the count.
    l.done.fetch_add(end - begin, std::memory_order_release);
}

}  // namespace

void run_pieces(const vorn_executor *executor, std::size_t n, piece_fn run, void *context) {
    VORN_EXACT_CHECK_AT(modules::exact_parallel, 34, "n <= max_pieces", n <= max_pieces);
    if (!executor) {
        for (std::size_t p = 0; p < n; ++p) run(context, p);
        return;
    }
    if (n == 0) return;
    piece_loop l;
    l.run = run;
    l.context = context;
    l.n = n;
    for (std::size_t p = 0; p < n; ++p) l.ran[p].store(0, std::memory_order_relaxed);
    l.done.store(0, std::memory_order_relaxed);
    executor->parallel_for(executor->context, n, run_range, &l);
    VORN_EXACT_CHECK_AT(modules::exact_parallel, 47, "every piece run once",
                        l.done.load(std::memory_order_acquire) == n);
}

}  // namespace vorn::exact
