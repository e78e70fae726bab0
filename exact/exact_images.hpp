// The determinant with its further primes' images computed by the caller
// (vorn_exact_determinant_with_images), and the images themselves.
#pragma once

#include "exact_modular.hpp"

namespace vorn::exact {

// Where the determinant's further primes go: batches of `width` primes to
// the caller's function; null: the library's own lanes. With `chains`, the
// lifting's chains (two or more) go to the caller's functions too.
struct image_source {
    vorn_exact_images_fn determinants;
    void *context;
    int width;
    const vorn_exact_chain_fns *chains = nullptr;
};

// vorn_exact_determinant after its checks (source may be null).
int determinant_call(const vorn_matrix *a, mpq_ptr det, const vorn_exact_options *options,
                     vorn_exact_info *info, const image_source *source);

}  // namespace vorn::exact
