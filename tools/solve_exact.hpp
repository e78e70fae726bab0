// vorn-solve over the rationals with libvorn_exact: the solve by p-adic
// lifting, the exact rank and the exact determinant, each showing its
// progress. Every failure is a solve_failure.
#pragma once

#include <string>
#include <vector>

#include "solve_fields.hpp"

namespace vorn_tool {

// Solves A X = B: b is a.rows() x k, x receives the a.cols() x k solution
// in its first rows (x may be b's copy, at least that long).
void lift_solve(const std::string &file, const vorn::matrix<rational> &a, const std::vector<rational> &b,
                std::vector<rational> &x, int k, bool show);

// The rank over Q; with `certify` proven, else with its chance of error
// said on stderr.
int exact_rank(const vorn::matrix<rational> &a, bool certify, bool show);

// The determinant of the square matrix a over Q, likewise.
rational exact_determinant(const vorn::matrix<rational> &a, bool certify, bool show);

}  // namespace vorn_tool
