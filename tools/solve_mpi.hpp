// What vorn-solve-mpi (vorn-solve under mpirun) changes in the tool: every
// process runs the tool's own code on the command line it was given, and
// these hooks (null in vorn-solve) send the exact determinant and rank to
// the processes together, and keep every process but rank 0 quiet.
#pragma once

#include "solve_options.hpp"
#include "vorn_exact.h"

namespace vorn_tool {

// The tool's main after MPI is set up: its status.
int solve_main(int argc, char **argv);

// Called once the command line is parsed.
extern void (*after_parse)(options &opt);

// The exact determinant and rank of every process's copy of the matrix:
// rank 0's calls return the answer (or throw solve_failure), the others'
// end their process once their part is done.
struct exact_runner {
    int (*determinant)(const vorn_matrix *a, mpq_ptr det, const vorn_exact_options *options,
                       vorn_exact_info *info);
    int (*rank)(const vorn_matrix *a, int *rank, const vorn_exact_options *options, vorn_exact_info *info);
};
extern const exact_runner *distributed;

}  // namespace vorn_tool
