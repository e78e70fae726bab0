// How vorn-solve ends: its exit statuses, and the one way every part of it
// reports a failure (throwing solve_failure, which main turns into a message
// on stderr and the status).
#pragma once

#include <string>
#include <utility>

namespace vorn_tool {

// 0 solved; 1 unreadable or malformed input, output that cannot be written,
// or too little memory; 2 the system has no unique solution (a column
// without a pivot, or an equation the solution does not satisfy); 3 solved
// and written over doubles, but the matrix is singular to working precision
// (the LU's condition estimate is below the rounding unit), so the solution
// may have no correct digit; 64 bad command line.
enum exit_status : int {
    exit_solved = 0,
    exit_input = 1,
    exit_unsolvable = 2,
    exit_ill_conditioned = 3,
    exit_usage = 64
};

// What the tool says, with exit_input, when memory runs out: from an
// exception, or from GMP's allocation functions (exit_out_of_memory).
inline constexpr char out_of_memory_message[] = "out of memory";

struct solve_failure {
    exit_status status;
    std::string message;  // without the "vorn-solve: " that main puts first
};

[[noreturn]] inline void fail(exit_status status, std::string message) {
    throw solve_failure{status, std::move(message)};
}

}  // namespace vorn_tool
