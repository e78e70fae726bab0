// Executors for the tests of the calls that take one: the thread executor
// at several counts, and executors that cut, order and spread the pieces
// in other ways the contract allows.
#pragma once

#include <gtest/gtest.h>

#ifdef VORN_HAVE_MEMCHECK_H
#include <valgrind/valgrind.h>
#endif

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vorn.h"

namespace vorn_test {

inline const int thread_counts[] = {1, 2, 3, 8};

using executor_ptr = std::unique_ptr<vorn_executor, void (*)(vorn_executor *)>;
inline executor_ptr threads(int n) { return {vorn_thread_executor_create(n), vorn_thread_executor_free}; }

using body_fn = void (*)(void *, std::size_t, std::size_t);

// One range per piece, the last piece first.
inline void reversed(void *, std::size_t n, body_fn body, void *bc) {
    for (std::size_t p = n; p-- > 0;) body(bc, p, p + 1);
}

// Ranges of 1, 2, 3, ... pieces, from four threads at once, each taking the
// ranges i, i + 4, ...; an empty range first on each.
inline void uneven(void *, std::size_t n, body_fn body, void *bc) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (std::size_t begin = 0, len = 1; begin < n; begin += len, ++len)
        ranges.emplace_back(begin, std::min(n, begin + len));
    std::vector<std::thread> team;
    for (std::size_t t = 0; t < 4; ++t)
        team.emplace_back([&, t] {
            body(bc, 0, 0);
            for (std::size_t r = t; r < ranges.size(); r += 4) body(bc, ranges[r].first, ranges[r].second);
        });
    for (auto &th : team) th.join();
}

// A thread per piece, all at once.
inline void every_piece_a_thread(void *, std::size_t n, body_fn body, void *bc) {
    std::vector<std::thread> team;
    for (std::size_t p = 0; p < n; ++p) team.emplace_back([=] { body(bc, p, p + 1); });
    for (auto &th : team) th.join();
}

inline const vorn_executor reversed_executor = {reversed, nullptr};
inline const vorn_executor uneven_executor = {uneven, nullptr};
inline const vorn_executor thread_per_piece_executor = {every_piece_a_thread, nullptr};

// Executors that break their contract: a piece left out, a piece run
// twice, a range past the end, a range that ends before it begins, no
// piece at all.
inline void skips_last(void *, std::size_t n, body_fn body, void *bc) { body(bc, 0, n - 1); }
inline void runs_first_twice(void *, std::size_t n, body_fn body, void *bc) {
    body(bc, 0, n);
    body(bc, 0, 1);
}
inline void runs_past_end(void *, std::size_t n, body_fn body, void *bc) { body(bc, 0, n + 1); }
inline void runs_backwards(void *, std::size_t n, body_fn body, void *bc) {
    body(bc, 1, 0);
    body(bc, 0, n);
}
inline void runs_none(void *, std::size_t, body_fn, void *) {}
// The second half, then a range from the start into it: that range meets a
// piece run before after pieces of its own.
inline void runs_overlapping(void *, std::size_t n, body_fn body, void *bc) {
    body(bc, n / 2, n);
    body(bc, 0, n / 2 + 1);
}
inline const vorn_executor broken_executors[] = {{skips_last, nullptr},    {runs_first_twice, nullptr},
                                                 {runs_past_end, nullptr}, {runs_backwards, nullptr},
                                                 {runs_none, nullptr},     {runs_overlapping, nullptr}};
inline const char *const broken_executor_names[] = {"skips the last piece",   "runs the first twice",
                                                    "runs past the end",      "runs a range backwards",
                                                    "runs none",              "runs overlapping ranges"};

// Every executor of these tests: the thread executor at each count, then
// the three above. `each(name, executor)`.
inline void for_each_executor(const std::function<void(const std::string &, const vorn_executor *)> &each) {
    for (int n : thread_counts) {
        executor_ptr ex = threads(n);
        ASSERT_NE(ex, nullptr);
        each(std::to_string(n) + " threads", ex.get());
    }
    each("reversed", &reversed_executor);
    each("uneven", &uneven_executor);
    // Hundreds of threads a call: valgrind runs one thread at a time and
    // starts each slowly, and the other executors cover its schedules.
#ifdef VORN_HAVE_MEMCHECK_H
    if (RUNNING_ON_VALGRIND) return;
#endif
    each("a thread per piece", &thread_per_piece_executor);
}

}  // namespace vorn_test
