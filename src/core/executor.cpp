// The ready executor: a fixed set of threads, started when the caller
// creates it and ended when the caller frees it, that spin briefly and then
// sleep between loops.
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

#include "pieces.hpp"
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
    std::mutex lock;   // the sleeping and the waking, and `stopping`
    std::condition_variable wake, finished;
    std::atomic<std::uint64_t> generation{0};  // loops begun
    bool stopping = false;
    std::atomic<int> running{0};  // workers not yet done with the current loop

    // The current loop, written before its generation is.
    std::size_t n = 0;
    body_fn body = nullptr;
    void *body_context = nullptr;
    std::atomic<std::size_t> next{0};
};

// How long a thread that waits spins before it sleeps: a call's loops
// follow each other within microseconds, and waking a sleeping thread
// costs tens of them; the spin is some 50 microseconds.
constexpr int spins = 4096;

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// True once `done()` holds, after at most `spins` looks.
template <class F>
bool spin_until(F &&done) {
    for (int k = 0; k < spins; ++k) {
        if (done()) return true;
        spin_pause();
    }
    return done();
}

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
    auto begun = [&] { return ex.generation.load(std::memory_order_acquire) != seen; };
    for (;;) {
        if (!spin_until(begun)) {
            std::unique_lock<std::mutex> held(ex.lock);
            ex.wake.wait(held, [&] { return ex.stopping || begun(); });
            if (ex.stopping) return nullptr;
        }
        seen = ex.generation.load(std::memory_order_acquire);
        run_pieces(ex);
        // The last worker out wakes the caller if it sleeps: under the lock,
        // so that the caller cannot be between its test and its sleep.
        if (ex.running.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> held(ex.lock);
            ex.finished.notify_one();
        }
    }
}

void thread_parallel_for(void *context, std::size_t n, body_fn body, void *body_context) {
    auto &ex = *static_cast<thread_executor *>(context);
    std::lock_guard<std::mutex> one_loop(ex.calls);
    if (n == 0) return;
    if (ex.n_workers == 0 || n == 1) return body(body_context, 0, n);
    ex.n = n;
    ex.body = body;
    ex.body_context = body_context;
    ex.next.store(0, std::memory_order_relaxed);
    ex.running.store(ex.n_workers, std::memory_order_relaxed);
    {
        // Under the lock, so that a worker cannot be between its test and
        // its sleep.
        std::lock_guard<std::mutex> held(ex.lock);
        ex.generation.fetch_add(1, std::memory_order_release);
    }
    ex.wake.notify_all();
    run_pieces(ex);
    // Every worker has seen the loop before it ends: none is left to read
    // the next loop's fields while they change.
    auto ended = [&] { return ex.running.load(std::memory_order_acquire) == 0; };
    if (spin_until(ended)) return;
    std::unique_lock<std::mutex> held(ex.lock);
    ex.finished.wait(held, ended);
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

// The check of vorn_thread_executor_create, for the call and its validator.
bool create_checks(const checks &c, int threads) {
    VORN_CHECK_IN(c, module, 112, "threads >= 1", threads >= 1);
    return true;
}

}  // namespace

int vorn::detail::executor_threads(const vorn_executor *executor) {
    if (const executor_guard *guard = guard_of(executor)) executor = guard->caller;
    if (executor->parallel_for != thread_parallel_for) return 0;
    return static_cast<const thread_executor *>(executor->context)->n_workers + 1;
}

extern "C" {

VORN_API vorn_executor *vorn_thread_executor_create(int threads) {
    (void)create_checks(ends, threads);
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

VORN_API vorn_status vorn_thread_executor_create_validate(int threads, vorn_check_info *failed) {
    const validation v(failed);
    return v.result(create_checks(v.policy, threads));
}

}  // extern "C"
