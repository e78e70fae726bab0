// The command line of vorn-solve.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vorn_tool {

// What a run computes: the solution of A x = b, or, from a rank-revealing
// LU of A alone, its rank, its determinant or a basis of its kernel.
enum class task { solve, rank, det, kernel };

struct options {
    std::string field = "double";
    std::string method = "lu";
    enum task task = task::solve;
    bool progress = false;
    std::optional<std::string> output;
    std::vector<std::string> files;  // the matrix, then at most one right-hand side
    bool help = false;               // --help: print the help and stop
    bool version = false;            // --version: print the versions and stop
};

// Parses argv; a bad command line throws solve_failure with exit_usage.
options parse_arguments(int argc, char **argv);

extern const char usage_line[];
extern const char help_text[];

}  // namespace vorn_tool
