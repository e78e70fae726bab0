// Work spread over the caller's executor (vorn_exact_options.executor).
//
// Every loop here is cut into pieces whose number and bounds follow from
// the sizes of the work alone, never from the number of threads; each piece
// writes only storage of its own, and whatever the pieces found is combined
// afterwards on the calling thread in piece order. A result is therefore the
// same, bit for bit, for every executor and without one. The progress
// callback is called between loops, on the calling thread.
#pragma once

#include "exact_core.hpp"

namespace vorn::exact {

// At most this many pieces a loop: their flags live on the stack.
inline constexpr std::size_t max_pieces = 256;

using piece_fn = void (*)(void *context, std::size_t piece);

// Runs run(context, p) for every p < n (n <= max_pieces) through the
// executor (a call's guard's record, below), and holds it to its contract
// (every piece run once); without an executor in order on the calling
// thread.
void run_pieces(const vorn_executor *executor, std::size_t n, piece_fn run, void *context);

// Every call's hold on the caller's executor, made once its options are
// read: the pieces go to the caller's executor as before. When it breaks
// its contract (a piece left out, run twice, a range past n), the calling
// thread runs every piece it did not, so that the work goes on over sound
// values, and the breach is noted here: the call then returns
// VORN_EXACT_BAD_EXECUTOR with its outputs untouched, as for
// VORN_EXACT_NO_MEMORY, and never an answer.
class executor_guard {
  public:
    // opt.executor becomes the guard's record (null stays null).
    explicit executor_guard(vorn_exact_options &opt);
    executor_guard(const executor_guard &) = delete;
    executor_guard &operator=(const executor_guard &) = delete;
    int result(int rc) const { return broken_ ? VORN_EXACT_BAD_EXECUTOR : rc; }
    const vorn_executor *caller() const { return caller_; }

  private:
    friend void run_pieces(const vorn_executor *, std::size_t, piece_fn, void *);
    vorn_executor record_;
    const vorn_executor *caller_;
    bool broken_ = false;
};

template <class F>
void for_each_piece(const vorn_executor *executor, std::size_t n, F &&f) {
    using G = std::remove_reference_t<F>;
    run_pieces(executor, n, [](void *c, std::size_t p) { (*static_cast<G *>(c))(p); }, &f);
}

// [0, total) cut into `count` pieces of `size` items (the last shorter), at
// least `min_size` items each and at most max_pieces of them.
struct piece_split {
    std::size_t total, size, count;
    std::size_t begin(std::size_t p) const { return p * size; }
    std::size_t end(std::size_t p) const { return (p + 1) * size < total ? (p + 1) * size : total; }
};

inline piece_split split_into_pieces(std::size_t total, std::size_t min_size) {
    std::size_t size = (total + max_pieces - 1) / max_pieces;
    if (size < min_size) size = min_size;
    return {total, size, (total + size - 1) / size};
}

}  // namespace vorn::exact
