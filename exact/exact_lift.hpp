// p-adic lifting of A X = B over the integers on a factor modulo p, and the
// rational solution it settles to.
#pragma once

#include "exact_modular.hpp"
#include "exact_rational.hpp"

namespace vorn::exact {

// Solves a_int X = b_int exactly for a square integer matrix factored in
// `factor`, `cols` columns. On VORN_EXACT_OK column c of the solution is
// num[j * cols + c] / den[c] (den > 0; not yet in lowest terms), checked by
// an exact residual. With confirm_digits > 0 only den is wanted: each is the
// denominator of a random combination of its column's unknowns, taken once
// its reconstruction has held for that many further digits (a divisor of
// every denominator's lcm, wrong with a chance of about p^-confirm_digits);
// num is then left as zeros. Returns VORN_EXACT_OK, VORN_EXACT_NO_MEMORY or
// VORN_EXACT_STOPPED; fills info->steps, bound_steps.
int lift_solution(const int_matrix &a, const mpz_array &b_int, int cols, const modular_factor &factor,
                  const vorn_exact_options &options, random_source &rng, mpz_array &num, mpz_array &den,
                  vorn_exact_info &info, int confirm_digits = 0);

// The denominator of a random combination of the unknowns of a_int x =
// b_int (one column, square a_int) for the determinant, lifted in `chains`
// chains at once: chain i lifts modulo primes[i] (distinct primes, each
// a_int non-singular modulo it; factors[i] its factor), every chain as many
// digits, and the chains' p-adic values are joined by the Chinese remainder
// theorem into one modulus as large as one chain's would be after all their
// digits. The chains run over options.executor, or with `remote` wherever
// its functions run them (then only factors[0] is read, for the cost of a
// step); attempts at reconstruction, the confirmation by `confirm_digits`
// further digits (as lift_solution's), the hard stop and the progress
// reports are on the calling thread, at the same points for every executor
// and wherever the chains run. Fills info->steps (all chains' digits) and
// bound_steps. VORN_EXACT_OK with den, NO_MEMORY or STOPPED (a remote
// failure but for memory, or a residue out of its range).
inline constexpr int max_chains = 8;
int lift_denominator(const int_matrix &a, const mpz_array &b_int, const modular_factor *const *factors,
                     const uint64_t *primes, int chains, const vorn_exact_options &options, random_source &rng,
                     mpz_ptr den, vorn_exact_info &info, int confirm_digits,
                     const vorn_exact_chain_fns *remote = nullptr);

// The chains lift_denominator takes for this system: one for every 512 of
// the digits its bound calls for, at most max_chains (at least one). Fixed
// by the system alone, so that every executor does the same work.
int lifting_chains(const int_matrix &a, const mpz_array &b_int);

// One chain of lift_denominator, run for a caller (vorn_exact_chain_*):
// a factor modulo its prime, then digits of its probe lifted on request.
struct lift_chain;
// VORN_EXACT_OK with out and det (plain), SINGULAR or NO_MEMORY.
int lift_chain_new(const int_matrix &a, uint64_t prime, lift_chain *&out, uint64_t &det);
// The determinant's right-hand side and the probe's weights, n each.
int lift_chain_start(lift_chain &c, const int64_t *rhs, const int64_t *weights);
// `digits` digits more; with residue not null, residue <- the probe modulo
// p^steps and inverse <- (before[0] ... before[count - 1])^-steps there.
int lift_chain_lift(lift_chain &c, long digits, const uint64_t *before, int count, mpz_ptr residue,
                    mpz_ptr inverse);
void lift_chain_free(lift_chain *c);

}  // namespace vorn::exact
