// Work over a caller's executor, cut into pieces: the one loop that every
// parallel call runs its phases through, and that holds the executor to
// its contract (every piece run once, and only once).
#pragma once

#include <cstddef>

#include "../vorn_core.hpp"

namespace vorn::detail {

using piece_fn = void (*)(void *, std::size_t, std::size_t);

// Runs run(run_context, begin, end) over the pieces [0, n) through the
// executor (null: the calling thread), and ends the process with
// "every piece run once", in `module`, when the executor leaves a piece
// out, runs one twice or runs past n. Its one allocation failing ends the
// process with "ran" (oom end) or returns false before any piece runs.
bool run_pieces(const char *module, on_oom oom, const vorn_executor *executor, std::size_t n, piece_fn run,
                void *run_context);

// run_pieces with a callable f(begin, end).
template <class F>
bool for_each_piece(const char *module, on_oom oom, const vorn_executor *executor, std::size_t n, F &&f) {
    using G = std::remove_reference_t<F>;
    return run_pieces(
        module, oom, executor, n, [](void *c, std::size_t begin, std::size_t end) { (*static_cast<G *>(c))(begin, end); },
        &f);
}

}  // namespace vorn::detail
