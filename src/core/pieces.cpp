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

std::atomic_ref<unsigned char> ran(const piece_loop &l, std::size_t p) { return std::atomic_ref(l.ran[p]); }

// A range runs only when it claims every piece of it; one that meets a
// piece claimed before gives its own claims back, so that afterwards a
// piece is marked exactly when it ran (and the calling thread may run the
// others, see run_pieces).
void run_checked(void *context, std::size_t begin, std::size_t end) {
    auto &l = *static_cast<piece_loop *>(context);
    if (begin > end || end > l.n) return note(l, pieces_run::past_end);
    for (std::size_t p = begin; p < end; ++p)
        if (ran(l, p).exchange(1, std::memory_order_relaxed) != 0) {
            for (std::size_t q = begin; q < p; ++q) ran(l, q).store(0, std::memory_order_relaxed);
            return note(l, pieces_run::run_twice);
        }
    if (begin == end) return;
    l.run(l.run_context, begin, end);
    l.done.fetch_add(end - begin, std::memory_order_release);
}

// A guard's record runs its pieces on the caller's executor.
void guarded(void *context, std::size_t n, piece_fn body, void *body_context) {
    const vorn_executor *caller = static_cast<executor_guard *>(context)->caller;
    caller->parallel_for(caller->context, n, body, body_context);
}

}  // namespace

executor_guard::executor_guard(const vorn_executor *caller, bool completes)
    : record{guarded, this}, caller(caller), completes(completes) {}

executor_guard *guard_of(const vorn_executor *executor) {
    if (!executor || executor->parallel_for != guarded) return nullptr;
    return static_cast<executor_guard *>(executor->context);
}

pieces_run run_pieces(const vorn_executor *executor, std::size_t n, piece_fn run, void *run_context) {
    if (n == 0) return pieces_run::done;
    executor_guard *guard = guard_of(executor);
    if (!executor) executor = &calling_thread;
    scratch_ptr ran_storage(std::calloc(n, 1));
    if (!ran_storage) return pieces_run::no_memory;
    piece_loop l{run, run_context, static_cast<unsigned char *>(ran_storage.get()), n, {0}, {0}};
    executor->parallel_for(executor->context, n, run_checked, &l);
    auto outcome = static_cast<pieces_run>(l.broken.load());
    if (outcome == pieces_run::done && l.done.load(std::memory_order_acquire) != n)
        outcome = pieces_run::left_out;
    if (!guard || outcome == pieces_run::done) return outcome;
    guard->broken = true;
    if (!guard->completes) return outcome;
    for (std::size_t p = 0; p < n; ++p)
        if (!ran(l, p).load(std::memory_order_acquire)) run(run_context, p, p + 1);
    return pieces_run::done;
}

}  // namespace vorn::detail
