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
// executor (null: the calling thread).
pieces_run run_pieces(const vorn_executor *executor, std::size_t n, piece_fn run, void *run_context);

// run_pieces with a callable f(begin, end).
template <class F>
pieces_run for_each_piece(const vorn_executor *executor, std::size_t n, F &&f) {
    using G = std::remove_reference_t<F>;
    return run_pieces(
        executor, n, [](void *c, std::size_t begin, std::size_t end) { (*static_cast<G *>(c))(begin, end); }, &f);
}

}  // namespace vorn::detail
