// From p-adic digits to rationals: integers from their digits, and rational
// reconstruction.
#pragma once

#include "exact_core.hpp"

namespace vorn::exact {

// Finds n / d with n = d u (mod m), |n| <= n_bound and 0 < d <= d_bound, by
// the extended Euclidean algorithm stopped at the first remainder within
// n_bound. When 2 n_bound d_bound < m such a fraction is unique (and then in
// lowest terms). False when there is none. Lehmer's batches for small m, a
// half-gcd for large m (where the bounds allow it).
bool rational_reconstruct(mpz_ptr n, mpz_ptr d, mpz_srcptr u, mpz_srcptr m, mpz_srcptr n_bound,
                          mpz_srcptr d_bound);

// The two ways, each for any size, so that they can be checked against each
// other. Lehmer's: quadratic in m's size; without uniqueness its fraction
// may share a factor with m. The half-gcd's (FLINT's): softly linear, in
// lowest terms, for 2 n_bound d_bound < m only.
bool rational_reconstruct_lehmer(mpz_ptr n, mpz_ptr d, mpz_srcptr u, mpz_srcptr m, mpz_srcptr n_bound,
                                 mpz_srcptr d_bound);
bool rational_reconstruct_half_gcd(mpz_ptr n, mpz_ptr d, mpz_srcptr u, mpz_srcptr m, mpz_srcptr n_bound,
                                   mpz_srcptr d_bound);

// The powers p^(2^t), t = 0, 1, ..., that turn `count` digits base p into
// one integer by halves.
class digit_powers {
  public:
    bool init(uint64_t p, long count);
    mpz_srcptr power(int t) const { return pw_[static_cast<std::size_t>(t)]; }
    // out = sum_s digit[s * stride] p^s for 0 < s < count (signed digits),
    // on scratch of the caller's (scratch_size() integers), so that several
    // threads may convert with one table of powers at once.
    void to_mpz(mpz_ptr out, const int64_t *digit, std::size_t stride, long count, mpz_array &tmp) const;
    std::size_t scratch_size() const { return pw_.size() + 1; }

  private:
    void convert(mpz_ptr out, const int64_t *digit, std::size_t stride, long count, int depth,
                 mpz_array &tmp) const;
    uint64_t p_ = 0;
    mpz_array pw_;
};

}  // namespace vorn::exact
