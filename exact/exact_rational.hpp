// From p-adic digits to rationals: integers from their digits, and rational
// reconstruction.
#pragma once

#include "exact_core.hpp"

namespace vorn::exact {

// Finds n / d with n = d u (mod m), |n| <= n_bound and 0 < d <= d_bound, in
// lowest terms, by the extended Euclidean algorithm stopped at the first
// remainder within n_bound. When 2 n_bound d_bound < m such a fraction is
// unique. False when there is none.
bool rational_reconstruct(mpz_ptr n, mpz_ptr d, mpz_srcptr u, mpz_srcptr m, mpz_srcptr n_bound,
                          mpz_srcptr d_bound);

// The powers p^(2^t), t = 0, 1, ..., that turn `count` digits base p into
// one integer by halves.
class digit_powers {
  public:
    bool init(uint64_t p, long count);
    mpz_srcptr power(int t) const { return pw_[static_cast<std::size_t>(t)]; }
    // out = sum_s digit[s * stride] p^s for s < count (signed digits).
    void to_mpz(mpz_ptr out, const int64_t *digit, std::size_t stride, long count);

  private:
    void convert(mpz_ptr out, const int64_t *digit, std::size_t stride, long count, int depth);
    uint64_t p_ = 0;
    mpz_array pw_, tmp_;
};

}  // namespace vorn::exact
