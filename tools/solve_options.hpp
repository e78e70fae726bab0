// The command line of vorn-solve.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn_tool {

// What a run computes: the solution of A x = b, or, from a rank-revealing
// LU of A alone, its rank, its determinant or a basis of its kernel.
enum class task { solve, rank, det, kernel };

struct options {
    std::string field = "double";
    // lu, gauss-jordan or lift; left empty on the command line it becomes
    // lift for --field rational and lu otherwise.
    std::string method;
    enum task task = task::solve;
    bool progress = false;
    bool verbose = false;  // --verbose: the seed and the run's facts on stderr
    bool certify = false;  // --certify: a proven rank or determinant over Q
    // --least-squares: x of least ||A x - b|| for a tall A of full column
    // rank, through the augmented system [[I, A], [A^T, 0]]
    bool least_squares = false;
    // --seed N: the seed of libvorn_exact's random primes and vectors; when
    // absent the run draws one from the system's entropy (uses_seed).
    std::optional<uint64_t> seed;
    bool seed_given = false;  // seed came from the command line
    // --threads N: libvorn_exact's work spread over N threads (1: none
    // started); the same answers for every N.
    int threads = 1;
    std::optional<std::string> output;
    std::vector<std::string> files;  // the matrix, then at most one right-hand side
    bool help = false;               // --help: print the help and stop
    bool version = false;            // --version: print the versions and stop
};

// Whether the run makes random choices: libvorn_exact's modular methods,
// which solve, rank and take determinants over the rationals.
inline bool uses_seed(const options &opt) {
    return opt.field == "rational" && opt.method == "lift" && opt.task != task::kernel;
}

// Parses argv; a bad command line throws solve_failure with exit_usage.
options parse_arguments(int argc, char **argv);

extern const char usage_line[];
extern const char help_text[];

}  // namespace vorn_tool
