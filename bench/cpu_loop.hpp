// A loop of pure arithmetic, free of memory traffic, that the benchmarks
// run in pieces over an executor beside their threaded cases: its speedup
// at a count is how many cores the machine gave the run then.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vorn_bench {

// A parallel_for body over pieces [begin, end) of `rounds` steps each; the
// context is a std::atomic<uint64_t> that keeps the results alive.
template <int rounds>
void cpu_loop_pieces(void *context, std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) {
        uint64_t x = p + 1;
        for (int k = 0; k < rounds; ++k) x = x * 6364136223846793005u + 1442695040888963407u;
        static_cast<std::atomic<uint64_t> *>(context)->fetch_xor(x);
    }
}

}  // namespace vorn_bench
