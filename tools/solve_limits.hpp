// Whether a system of the size a file declares can be solved on this
// machine at all: refused at the size line, before anything is allocated,
// when the workspaces alone could not fit in its memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn_tool {

struct system_shape {
    int64_t n_rows, n_cols;
    int64_t rhs;             // right-hand sides (1 until the right-hand side file says)
    std::size_t value_size;  // bytes of one value
    bool gauss_jordan;       // elimination works on a copy of the matrix
};

// A lower bound of the bytes a solve of this shape allocates and writes,
// whatever the entries: the matrix's row and column heads (twice for
// Gauss-Jordan), the right-hand sides, the solution and the residual.
// Saturates instead of wrapping.
uint64_t workspace_bytes(const system_shape &shape);

// The memory a process may use here: the physical memory, or less when an
// address-space limit says so.
uint64_t machine_memory();

// Throws solve_failure (exit_input) naming the file, the size line and the
// size when the workspaces exceed machine_memory().
void check_workspace(const std::string &file, int64_t size_line, const system_shape &shape);

}  // namespace vorn_tool
