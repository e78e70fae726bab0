// The determinant's images modulo primes that a caller spreads over
// processes or machines: the same integer matrix as the determinant's own
// (rows scaled to integers, column contents removed), a fingerprint of it
// that tells whether two processes hold the same one, and the determinant
// whose further primes go to the caller.
#include "exact_images.hpp"

#include <new>

namespace vorn::exact {

namespace {

// Two independent 64-bit mixes of every word of the matrix: a fingerprint,
// not a proof (it tells apart the matrices that files which differ give).
struct fingerprint_state {
    uint64_t h[2] = {0x243f6a8885a308d3ull, 0x13198a2e03707344ull};
    // Each step depends on the state left by the one before, so the order of the words counts as
    // well as their values. A multiplication carries changes only towards the high bits; the shift
    // and xor after it bring them back down.
    void add(uint64_t x) {
        h[0] = (h[0] ^ x) * 0x100000001b3ull;
        h[0] ^= h[0] >> 29;
        h[1] = (h[1] + x + 0x9e3779b97f4a7c15ull) * 0xbf58476d1ce4e5b9ull;
        h[1] ^= h[1] >> 31;
    }
    // The sign and the limb count go in ahead of the limbs, so that neighbouring numbers cannot
    // run together: -5 adds 2^64 - 1, 1, 5, and zero adds 0, 0 and no limb.
    void add(mpz_srcptr z) {
        add(static_cast<uint64_t>(static_cast<int64_t>(mpz_sgn(z))));
        add(static_cast<uint64_t>(mpz_size(z)));
        for (std::size_t k = 0; k < mpz_size(z); ++k)
            add(static_cast<uint64_t>(mpz_getlimbn(z, static_cast<mp_size_t>(k))));
    }
};

}  // namespace

}  // namespace vorn::exact

using namespace vorn::exact;

// Built by placement new in malloc'd storage, so it is released through free_images and not by
// delete.
struct vorn_exact_images {
    int_matrix a;
    mpz_array col_content;
    lane_determinants *lanes = nullptr;  // on a, which stays in place
    uint64_t fingerprint[2] = {0, 0};
};

namespace {

// Also takes a half-built object, whose lanes are still null. The lanes go first, since they were
// built on the matrix that the destructor then releases.
void free_images(vorn_exact_images *images) {
    if (!images) return;
    if (images->lanes) {
        images->lanes->~lane_determinants();
        std::free(images->lanes);
    }
    images->~vorn_exact_images();
    std::free(images);
}

void take_fingerprint(vorn_exact_images &images) {
    const int_matrix &a = images.a;
    fingerprint_state f;
    f.add(static_cast<uint64_t>(a.n_rows));
    f.add(static_cast<uint64_t>(a.n_cols));
    for (std::size_t i = 0; i < static_cast<std::size_t>(a.n_rows); ++i) {
        // The row's length goes in before its entries, so that the same entries split differently
        // between rows give another sequence of words.
        f.add(a.row_start[i + 1] - a.row_start[i]);
        f.add(a.scale_num[i]);
        f.add(a.scale_den[i]);
        for (std::size_t k = a.row_start[i]; k < a.row_start[i + 1]; ++k) {
            f.add(static_cast<uint64_t>(a.col[k]));
            // The storage shows in the fingerprint: a 5 adds the one word 5 in a word row, but 1,
            // 1, 5 in a big row.
            if (a.big_row[i])
                f.add(a.big[k]);
            else
                f.add(static_cast<uint64_t>(a.word[k]));
        }
    }
    // The contents are already divided out of the entries, which alone would not tell matrices
    // apart: a column left as (1, 2) stands for (2, 4) with content 2 and for (3, 6) with content
    // 3.
    for (std::size_t j = 0; j < images.col_content.size(); ++j) f.add(images.col_content[j]);
    images.fingerprint[0] = f.h[0];
    images.fingerprint[1] = f.h[1];
}

}  // namespace

extern "C" {

// On success the caller owns *images and gives it back to vorn_exact_images_free; on failure
// *images is not written.
VORN_EXACT_API int vorn_exact_images_new(const vorn_matrix *a, vorn_exact_images **images) {
    VORN_EXACT_CHECK_AT(modules::exact_images, 84, "a", a);
    VORN_EXACT_CHECK_AT(modules::exact_images, 85, "a->vinfo == &vorn_mpq_value_info", a->vinfo == &vorn_mpq_value_info);
    VORN_EXACT_CHECK_AT(modules::exact_images, 86, "a->n_rows == a->n_cols", a->n_rows == a->n_cols);
    VORN_EXACT_CHECK_AT(modules::exact_images, 87, "images", images);
    void *room = std::malloc(sizeof(vorn_exact_images));
    if (!room) return VORN_EXACT_NO_MEMORY;
    vorn_exact_images *out = new (room) vorn_exact_images();
    void *lanes = nullptr;
    // The order matters: contents are taken from the finished integer matrix, and the room for the
    // lanes is asked for last, so a failure here never leaves that block to be freed.
    if (!build_int_matrix(a, nullptr, 0, out->a, nullptr) ||
        !remove_column_content(out->a, out->col_content) ||
        !(lanes = std::malloc(sizeof(lane_determinants)))) {
        free_images(out);
        return VORN_EXACT_NO_MEMORY;
    }
    // Only now is the matrix in its final form, with the column contents out, which is what the
    // lanes must be built on.
    out->lanes = new (lanes) lane_determinants(out->a);
    take_fingerprint(*out);
    *images = out;
    return VORN_EXACT_OK;
}

VORN_EXACT_API void vorn_exact_images_free(vorn_exact_images *images) { free_images(images); }

VORN_EXACT_API void vorn_exact_images_fingerprint(const vorn_exact_images *images, uint64_t fingerprint[2]) {
    VORN_EXACT_CHECK_AT(modules::exact_images, 107, "images", images);
    VORN_EXACT_CHECK_AT(modules::exact_images, 108, "fingerprint", fingerprint);
    fingerprint[0] = images->fingerprint[0];
    fingerprint[1] = images->fingerprint[1];
}

// The determinants are those of the scaled integer matrix without its column contents, not of the
// caller's rational one; assemble puts the scales and contents back at the end.
VORN_EXACT_API int vorn_exact_images_determinants(vorn_exact_images *images, const uint64_t *primes,
                                                  int count, uint64_t *det) {
    VORN_EXACT_CHECK_AT(modules::exact_images, 115, "images", images);
    VORN_EXACT_CHECK_AT(modules::exact_images, 116, "count >= 0", count >= 0);
    VORN_EXACT_CHECK_AT(modules::exact_images, 117, "count == 0 || (primes && det)", count == 0 || (primes && det));
    for (int k = 0; k < count; ++k)
        VORN_EXACT_CHECK_AT(modules::exact_images, 119, "primes[k] >= prime_low && primes[k] < (1ull << 62) && is_prime_u64(primes[k])", primes[k] >= prime_low && primes[k] < (1ull << 62) && is_prime_u64(primes[k]));
    // Both pointers may be null for an empty request, so it ends before either is used.
    if (count == 0) return VORN_EXACT_OK;
    // Into a copy: det stays untouched when memory runs out.
    scratch<uint64_t> out = scratch_alloc<uint64_t>(static_cast<std::size_t>(count));
    if (!out || !images->lanes->compute(primes, count, out.get())) return VORN_EXACT_NO_MEMORY;
    std::memcpy(det, out.get(), static_cast<std::size_t>(count) * sizeof *det);
    return VORN_EXACT_OK;
}

// The callback is handed exactly `width` primes a round and must put the determinant for primes[k]
// at place k. Its VORN_EXACT_NO_MEMORY is passed on; any other failure ends the call as
// VORN_EXACT_STOPPED.
VORN_EXACT_API int vorn_exact_determinant_with_images(const vorn_matrix *a, mpq_ptr det,
                                                      const vorn_exact_options *options,
                                                      vorn_exact_info *info, vorn_exact_images_fn images,
                                                      void *context, int width) {
    VORN_EXACT_CHECK_AT(modules::exact_images, 132, "a", a);
    VORN_EXACT_CHECK_AT(modules::exact_images, 133, "a->vinfo == &vorn_mpq_value_info", a->vinfo == &vorn_mpq_value_info);
    VORN_EXACT_CHECK_AT(modules::exact_images, 134, "a->n_rows == a->n_cols", a->n_rows == a->n_cols);
    VORN_EXACT_CHECK_AT(modules::exact_images, 135, "det", det);
    VORN_EXACT_CHECK_AT(modules::exact_images, 136, "images", images);
    // At least one, because determinant reads the last prime of each batch it fills.
    VORN_EXACT_CHECK_AT(modules::exact_images, 137, "width >= 1 && width <= 1 << 20", width >= 1 && width <= 1 << 20);
    const image_source source{images, context, width};
    return determinant_call(a, det, options, info, &source);
}

}  // extern "C"
