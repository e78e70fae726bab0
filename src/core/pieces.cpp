// The loop over an executor's pieces.
#include "pieces.hpp"

#include <atomic>

namespace vorn::detail {

namespace {

// An executor that runs every piece on the calling thread: the null one.
void run_here(void *, std::size_t n, piece_fn body, void *body_context) { body(body_context, 0, n); }
constexpr vorn_executor calling_thread = {run_here, nullptr};

struct piece_loop {
    piece_fn run;
    void *run_context;
    unsigned char *ran;
    std::size_t n;
    std::atomic<std::size_t> done;
    std::atomic<int> broken;  // the first breach seen, as a pieces_run
};

void note(piece_loop &l, pieces_run breach) {
    int none = static_cast<int>(pieces_run::done);
    l.broken.compare_exchange_strong(none, static_cast<int>(breach));
}

void run_checked(void *context, std::size_t begin, std::size_t end) {
    auto &l = *static_cast<piece_loop *>(context);
    if (begin > end || end > l.n) return note(l, pieces_run::past_end);
    for (std::size_t p = begin; p < end; ++p)
        if (std::atomic_ref<unsigned char>(l.ran[p]).exchange(1, std::memory_order_relaxed) != 0)
            return note(l, pieces_run::run_twice);
    if (begin == end) return;
    l.run(l.run_context, begin, end);
    l.done.fetch_add(end - begin, std::memory_order_release);
}

}  // namespace

pieces_run run_pieces(const vorn_executor *executor, std::size_t n, piece_fn run, void *run_context) {
    if (n == 0) return pieces_run::done;
    if (!executor) executor = &calling_thread;
    scratch_ptr ran_storage(std::calloc(n, 1));
    if (!ran_storage) return pieces_run::no_memory;
    piece_loop l{run, run_context, static_cast<unsigned char *>(ran_storage.get()), n, {0}, {0}};
    executor->parallel_for(executor->context, n, run_checked, &l);
    const auto broken = static_cast<pieces_run>(l.broken.load());
    if (broken != pieces_run::done) return broken;
    return l.done.load(std::memory_order_acquire) == n ? pieces_run::done : pieces_run::left_out;
}

}  // namespace vorn::detail
