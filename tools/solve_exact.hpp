// vorn-solve over the rationals with libvorn_exact: the solve by p-adic
// lifting, the exact rank and the exact determinant, each showing its
// progress. Every failure is a solve_failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "solve_fields.hpp"

namespace vorn_tool {

// A seed for libvorn_exact from the system's entropy (getrandom, else
// /dev/urandom), so that no input can be made against the primes and
// vectors it picks. Throws solve_failure (exit_input) when there is none:
// a constant in its place would make every run predictable again.
uint64_t entropy_seed();

// Spreads every later call of libvorn_exact over `threads` threads (more
// than one: a thread executor of the tool's own, ended at exit). Throws
// solve_failure (exit_input) when the threads cannot be started.
void use_threads(int threads);

// Solves A X = B: b is a.rows() x k, x receives the a.cols() x k solution
// in its first rows (x may be b's copy, at least that long).
void lift_solve(const std::string &file, const vorn::matrix<rational> &a, const std::vector<rational> &b,
                std::vector<rational> &x, int k, uint64_t seed, bool show);

// The rank over Q; with `certify` proven, else with its chance of error
// (over the random primes, for this matrix) said on stderr.
int exact_rank(const vorn::matrix<rational> &a, bool certify, uint64_t seed, bool show);

// The first equation i (0-based) with (A X)_ic != B_ic for some column c of
// the n x k block x, or -1 when all hold: the tool's own exact check of a
// solution. It works in integers, column c of X over its least common
// denominator and row i of A over its own, so that its cost grows with the
// sizes of the numbers, not with the gcds that rationals in lowest terms
// would take at every product.
int first_false_equation(const vorn::matrix<rational> &a, const std::vector<rational> &b,
                         const std::vector<rational> &x, int k);

// A basis of the kernel over Q from libvorn_exact (modular pivots, the free
// columns lifted, A K = 0 checked exactly), its columns coprime integers;
// `records` are the matrix's. The rank and the dimension go to stderr as
// the LU's path says them.
vorn::matrix<rational> exact_kernel(const vorn::matrix<rational> &a, const vorn::records<rational> &records,
                                    uint64_t seed, bool show);

// The determinant of the square matrix a over Q, likewise.
rational exact_determinant(const vorn::matrix<rational> &a, bool certify, uint64_t seed, bool show);

}  // namespace vorn_tool
