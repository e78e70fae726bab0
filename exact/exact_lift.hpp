// p-adic lifting of A X = B over the integers on a factor modulo p, and the
// rational solution it settles to.
#pragma once

#include "exact_modular.hpp"
#include "exact_rational.hpp"

namespace vorn::exact {

// Solves a_int X = b_int exactly for a square integer matrix factored in
// `factor`, `cols` columns. On VORN_EXACT_OK column c of the solution is
// num[j * cols + c] / den[c] (den > 0; not yet in lowest terms), checked by
// an exact residual. Returns VORN_EXACT_OK, VORN_EXACT_NO_MEMORY or
// VORN_EXACT_STOPPED; fills info->steps, bound_steps.
int lift_solution(const int_matrix &a, const mpz_array &b_int, int cols, const modular_factor &factor,
                  const vorn_exact_options &options, random_source &rng, mpz_array &num, mpz_array &den,
                  vorn_exact_info &info);

}  // namespace vorn::exact
