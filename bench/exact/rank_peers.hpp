// The peers of the rank benchmark (each in its own file, built when its
// library is found): rank, and for a square matrix the determinant, modulo
// a word-size prime, timed from the peer's own input form built beforehand.
#pragma once

#include <cstdint>

#include "chessboard.hpp"

namespace exact_bench {

// LinBox's sparse elimination over Givaro::Modular<double>.
bool linbox_sparse_rank(const triplets &t, uint64_t p, long &rank, double &seconds);
// FLINT's dense nmod_mat_rank and nmod_mat_det (det < 0 when not square).
bool flint_dense_rank(const triplets &t, uint64_t p, long &rank, double &seconds);
bool flint_dense_det(const triplets &t, uint64_t p, uint64_t &det, double &seconds);

}  // namespace exact_bench
