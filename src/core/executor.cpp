// The ready executor: a fixed set of threads, started when the caller
// creates it and ended when the caller frees it, that sleep between loops.
// A loop's pieces are handed out one at a time from an atomic counter, so a
// thread that finishes early takes the next piece instead of waiting: the
// library's pieces are many and of uneven cost. Which thread runs which
// piece changes from run to run; the library's results do not depend on it.
//
// Threads are started through pthread_create rather than std::thread, whose
// failure is an exception: the library is built without them, and a thread
// that cannot be had must come back as a null executor.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

#include "vorn_core.hpp"

using namespace vorn::detail;

namespace {

constexpr auto &module = modules::executor;

using body_fn = void (*)(void *, std::size_t, std::size_t);

struct thread_executor {
    vorn_executor record;  // first: the caller's pointer is this record's
    int n_workers = 0;     // threads of its own, the caller's not counted
    pthread_t *workers = nullptr;

    std::mutex calls;  // one loop at a time
    std::mutex lock;   // what follows, but `next`
    std::condition_variable wake, finished;
    std::uint64_t generation = 0;  // loops begun
    bool stopping = false;
    int running = 0;  // workers not yet done with the current loop

    // The current loop, written under `lock` before its generation is.
    std::size_t n = 0;
    body_fn body = nullptr;
    void *body_context = nullptr;
    std::atomic<std::size_t> next{0};
};

// Takes pieces of the current loop until none is left.
void run_pieces(thread_executor &ex) {
    for (;;) {
        const std::size_t piece = ex.next.fetch_add(1, std::memory_order_relaxed);
        if (piece >= ex.n) return;
        ex.body(ex.body_context, piece, piece + 1);
    }
}

void *worker_main(void *arg) {
    auto &ex = *static_cast<thread_executor *>(arg);
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> held(ex.lock);
    for (;;) {
        ex.wake.wait(held, [&] { return ex.stopping || ex.generation != seen; });
        if (ex.stopping) return nullptr;
        seen = ex.generation;
        held.unlock();
        run_pieces(ex);
        held.lock();
        if (--ex.running == 0) ex.finished.notify_one();
    }
}

void thread_parallel_for(void *context, std::size_t n, body_fn body, void *body_context) {
    auto &ex = *static_cast<thread_executor *>(context);
    std::lock_guard<std::mutex> one_loop(ex.calls);
    if (n == 0) return;
    if (ex.n_workers == 0 || n == 1) return body(body_context, 0, n);
    {
        std::lock_guard<std::mutex> held(ex.lock);
        ex.n = n;
        ex.body = body;
        ex.body_context = body_context;
        ex.next.store(0, std::memory_order_relaxed);
        ex.running = ex.n_workers;
        ++ex.generation;
    }
    ex.wake.notify_all();
    run_pieces(ex);
    // Every worker has seen the loop before it ends: none is left to read
    // the next loop's fields while they change.
    std::unique_lock<std::mutex> held(ex.lock);
    ex.finished.wait(held, [&] { return ex.running == 0; });
}

// Ends the first `started` workers and frees everything.
void executor_destroy(thread_executor *ex, int started) {
    {
        std::lock_guard<std::mutex> held(ex->lock);
        ex->stopping = true;
    }
    ex->wake.notify_all();
    for (int t = 0; t < started; ++t) (void)pthread_join(ex->workers[t], nullptr);
    std::free(ex->workers);
    ex->~thread_executor();
    std::free(ex);
}

}  // namespace

extern "C" {

VORN_API vorn_executor *vorn_thread_executor_create(int threads) {
    VORN_CHECK_AT(module, 112, "threads >= 1", threads >= 1);
    void *memory = std::malloc(sizeof(thread_executor));
    if (!memory) return nullptr;
    auto *ex = new (memory) thread_executor;
    ex->record = {thread_parallel_for, ex};
    ex->workers = static_cast<pthread_t *>(std::malloc(static_cast<std::size_t>(threads) * sizeof(pthread_t)));
    if (!ex->workers) {
        executor_destroy(ex, 0);
        return nullptr;
    }
    for (int t = 0; t + 1 < threads; ++t) {
        if (pthread_create(&ex->workers[t], nullptr, worker_main, ex) != 0) {
            executor_destroy(ex, t);
            return nullptr;
        }
        ex->n_workers = t + 1;
    }
    return &ex->record;
}

VORN_API void vorn_thread_executor_free(vorn_executor *executor) {
    if (!executor) return;
    auto *ex = reinterpret_cast<thread_executor *>(executor);
    executor_destroy(ex, ex->n_workers);
}

}  // extern "C"
