// Work over a caller's executor, cut into pieces: the one loop every
// parallel call runs its phases through. It holds the executor to its
// contract (every piece run once, and only once) and says how the executor
// broke it; each module then reports that through checks of its own.
#pragma once

#include <cstddef>

#include "../vorn_core.hpp"

namespace vorn::detail {

using piece_fn = void (*)(void *, std::size_t, std::size_t);

// How a loop over the pieces ended. A range that breaks the contract is not
// run: a range past n, or one with a piece run before; a piece left out
// shows once the executor returns.
enum class pieces_run {
    done,
    no_memory,   // the loop's one allocation failed: no piece ran
    past_end,    // a range ended past n or before its start
    run_twice,   // a piece was handed out again
    left_out     // a piece was never handed out
};

// Runs run(run_context, begin, end) over the pieces [0, n) through the
// executor (null: the calling thread; a guard's record: its caller's).
pieces_run run_pieces(const vorn_executor *executor, std::size_t n, piece_fn run, void *run_context);

// A recoverable call's hold on the caller's executor. The call's phases are
// handed get(), through which run_pieces reaches the caller's executor as
// before; a phase that the executor breaks (a piece left out, run twice, a
// range past n) is noted here, the module's check of it then fails the
// phase instead of ending the process (refused_breach), and the call,
// having undone what it did as for a failed allocation, returns
// VORN_STATUS_BAD_EXECUTOR. The specified calls hand the caller's record
// itself, and a breach ends the process as it always has.
//
// A guard that `completes` has the calling thread run, once the executor
// has returned, every piece that it left out or refused to run twice: the
// phase then ends done, as over a sound executor, and only the guard tells
// (for a call that cannot undo its phases' writes, and so documents them).
struct executor_guard {
    vorn_executor record;  // first: a phase's pointer is the guard's
    const vorn_executor *caller;
    bool completes;
    bool broken = false;  // written on the calling thread, between phases
    explicit executor_guard(const vorn_executor *caller, bool completes = false);
    const vorn_executor *get() const { return caller ? &record : nullptr; }
    // The call's result, or VORN_STATUS_BAD_EXECUTOR once a phase broke.
    int result(int status) const { return broken ? VORN_STATUS_BAD_EXECUTOR : status; }
};

// The guard that `executor` is the record of, or null.
executor_guard *guard_of(const vorn_executor *executor);

// True when r is a breach of the contract over a guard's record: the
// guard has noted it, and the phase fails. A breach over any other
// executor is the module's check to report.
inline bool refused_breach(const vorn_executor *executor, pieces_run r) {
    return r != pieces_run::done && r != pieces_run::no_memory && guard_of(executor) != nullptr;
}

// run_pieces with a callable f(begin, end).
template <class F>
pieces_run for_each_piece(const vorn_executor *executor, std::size_t n, F &&f) {
    using G = std::remove_reference_t<F>;
    return run_pieces(
        executor, n, [](void *c, std::size_t begin, std::size_t end) { (*static_cast<G *>(c))(begin, end); }, &f);
}

}  // namespace vorn::detail
