// The shared steps of the public calls.
#pragma once

#include "exact_modular.hpp"

namespace vorn::exact {

// Primes tried before a matrix is taken for singular.
inline constexpr int max_primes = 3;

// The caller's options (or the defaults) and a fresh info record.
void start_call(const vorn_exact_options *options, vorn_exact_info *info, vorn_exact_options &opt,
                vorn_exact_info &inf);

// Factors the square integer matrix modulo random primes until one leaves
// it non-singular: VORN_EXACT_OK with the factor, VORN_EXACT_SINGULAR after
// `tries` primes (at most max_primes), VORN_EXACT_NO_MEMORY or STOPPED.
int factor_nonsingular(const int_matrix &a, const vorn_exact_options &opt, random_source &rng,
                       modular_factor &factor, vorn_exact_info &info, int tries = max_primes);

// The chance that a non-singular matrix is singular modulo `primes`
// independent random primes.
double singular_error_probability(const int_matrix &a, int primes);

// Makes den[c] the least common denominator of column c of num / den.
void lowest_common_terms(mpz_array &num, mpz_array &den, std::size_t n, int cols);

// Any shape and rank, on the rank-revealing LU: num / den as solve_system
// gives them (free variables zero), or VORN_EXACT_SINGULAR (REPORT and rank
// below n_cols), VORN_EXACT_INCONSISTENT, NO_MEMORY, STOPPED. Sets
// info.rank, certified and error_probability.
int solve_any(const int_matrix &a, const mpz_array &b_int, int cols, const vorn_exact_options &opt,
              random_source &rng, mpz_array &num, mpz_array &den, vorn_exact_info &info);

// How rank_of checks a rank r found below full modulo p: every one of the
// n_cols - r kernel vectors (proves the rank), one random combination of
// them (a chance of error stated over the primes and weights), or the
// first alone (proves a square matrix singular).
enum { rank_check_all, rank_check_combined, rank_check_one };

// The rank over Q into info.rank, checked as `check` says; a check that
// fails proves the rank larger, and more primes are drawn: never is a rank
// returned that a check contradicted. *kernel_checked tells that the rank
// is below full and the check held; otherwise the rank is full, proven
// modulo info.prime. Sets info.certified and error_probability.
// VORN_EXACT_OK, NO_MEMORY or STOPPED.
int rank_of(const int_matrix &a, int check, const vorn_exact_options &opt, random_source &rng,
            vorn_exact_info &info, bool *kernel_checked);

// The solve after its checks: column c of X is num[j * cols + c] / den[c],
// den[c] the least common denominator of the column.
int solve_system(const vorn_matrix *a, mpq_srcptr b, int cols, mpz_array &num, mpz_array &den,
                 const vorn_exact_options &opt, vorn_exact_info &info);

}  // namespace vorn::exact
