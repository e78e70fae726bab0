// The checked loop over an executor's pieces.
#include "pieces.hpp"

#include <atomic>

namespace vorn::detail {

namespace {

// An executor that runs every piece on the calling thread: the null one.
void run_here(void *, std::size_t n, piece_fn body, void *body_context) { body(body_context, 0, n); }
constexpr vorn_executor calling_thread = {run_here, nullptr};

struct piece_loop {
    const char *module;
    piece_fn run;
    void *run_context;
    unsigned char *ran;
    std::size_t n;
    std::atomic<std::size_t> done;
};

void run_checked(void *context, std::size_t begin, std::size_t end) {
    auto &l = *static_cast<piece_loop *>(context);
    VORN_CHECK_AT(l.module, "every piece run once", begin <= end && end <= l.n);
    if (begin == end) return;
    for (std::size_t p = begin; p < end; ++p)
        VORN_CHECK_AT(l.module, "every piece run once",
                      std::atomic_ref<unsigned char>(l.ran[p]).exchange(1, std::memory_order_relaxed) == 0);
    l.run(l.run_context, begin, end);
    l.done.fetch_add(end - begin, std::memory_order_release);
}

}  // namespace

bool run_pieces(const char *module, on_oom oom, const vorn_executor *executor, std::size_t n, piece_fn run,
                void *run_context) {
    if (n == 0) return true;
    if (!executor) executor = &calling_thread;
    scratch_ptr ran_storage(std::calloc(n, 1));
    if (!VORN_HAD(oom, module, "ran", ran_storage)) return false;
    piece_loop l{module, run, run_context, static_cast<unsigned char *>(ran_storage.get()), n, {0}};
    executor->parallel_for(executor->context, n, run_checked, &l);
    VORN_CHECK_AT(module, "every piece run once", l.done.load(std::memory_order_acquire) == n);
    return true;
}

}  // namespace vorn::detail
