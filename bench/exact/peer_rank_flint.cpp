// FLINT: dense rank and determinant modulo p (nmod_mat).
#include <flint/nmod_mat.h>

#include <chrono>

#include "rank_peers.hpp"

namespace exact_bench {

namespace {

// Initialises a itself, with all entries zero, so only the triplets need storing. The caller must
// release it with nmod_mat_clear.
void load(const triplets &t, uint64_t p, nmod_mat_t a) {
    nmod_mat_init(a, t.rows, t.cols, p);
    for (size_t e = 0; e < t.row.size(); ++e) {
        // The % operator keeps the sign of the dividend, so q is added and the remainder taken
        // again: for p = 7, -1 becomes 6 and 1 stays 1.
        const int64_t q = static_cast<int64_t>(p), v = ((t.value[e] % q) + q) % q;
        nmod_mat_entry(a, t.row[e], t.col[e]) = static_cast<mp_limb_t>(v);
    }
}

}  // namespace

bool flint_dense_rank(const triplets &t, uint64_t p, long &rank, double &seconds) {
    nmod_mat_t a;
    load(t, p, a);
    const auto t0 = std::chrono::steady_clock::now();
    rank = nmod_mat_rank(a);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    nmod_mat_clear(a);
    return true;
}

bool flint_dense_det(const triplets &t, uint64_t p, uint64_t &det, double &seconds) {
    // Returns before the matrix is initialised, so there is nothing to clear.
    if (t.rows != t.cols) return false;
    nmod_mat_t a;
    load(t, p, a);
    const auto t0 = std::chrono::steady_clock::now();
    det = nmod_mat_det(a);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    nmod_mat_clear(a);
    return true;
}

}  // namespace exact_bench
