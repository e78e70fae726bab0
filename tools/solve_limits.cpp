// The memory check of vorn-solve: a file that declares 2e9 x 2e9 with one
// entry is refused in a moment with a message, instead of growing until the
// kernel ends the process.
#include "solve_limits.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <limits>

#include "solve_status.hpp"

namespace vorn_tool {

namespace {

// Works out the least memory a solve needs from the declared dimensions alone and refuses the file
// when that exceeds what the process may use. check_workspace compares the two figures and throws
// through fail. This constant marks both an estimate that overflowed and a memory size that could
// not be found out, so an unknown memory size refuses nothing.
constexpr uint64_t saturated = std::numeric_limits<uint64_t>::max();

// Compares a with the room left above b, because a + b itself would already have wrapped.
uint64_t add(uint64_t a, uint64_t b) { return a > saturated - b ? saturated : a + b; }
uint64_t mul(uint64_t a, uint64_t b) { return b != 0 && a > saturated / b ? saturated : a * b; }

std::string gigabytes(uint64_t bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    return text;
}

std::string plural(int64_t n, const char *word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

uint64_t workspace_bytes(const system_shape &s) {
    const uint64_t heads =
        mul(add(static_cast<uint64_t>(s.n_rows), static_cast<uint64_t>(s.n_cols)), sizeof(void *));
    // For 2e9 x 2e9, one right-hand side, 8-byte values and 8-byte pointers, heads is 32 GB and
    // block 16 GB: 80 GB in all with LU, 112 GB with Gauss-Jordan.
    const uint64_t block =
        mul(mul(static_cast<uint64_t>(s.n_rows), static_cast<uint64_t>(s.rhs)), s.value_size);
    return add(mul(heads, s.gauss_jordan ? 2 : 1), mul(block, 3));
}

uint64_t machine_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGESIZE);
    // sysconf returns -1 for a value it cannot tell.
    uint64_t memory = pages > 0 && page_size > 0
                          ? mul(static_cast<uint64_t>(pages), static_cast<uint64_t>(page_size))
                          : saturated;
    struct rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < memory)
        memory = limit.rlim_cur;
    return memory;
}

void check_workspace(const std::string &file, int64_t size_line, const system_shape &shape) {
    const uint64_t needed = workspace_bytes(shape), memory = machine_memory();
    if (needed <= memory) return;
    fail(exit_input,
         file + ":" + std::to_string(size_line) + ": a " + std::to_string(shape.n_rows) + " x " +
             std::to_string(shape.n_cols) + " system with " + plural(shape.rhs, "right-hand side") +
             (needed == saturated ? " needs more than 18 EB" : " needs at least " + gigabytes(needed)) +
             " of workspace, more than the " + gigabytes(memory) + " of memory this machine has");
}

}  // namespace vorn_tool
