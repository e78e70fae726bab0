// What the LU tests share: options with an ordering, the real matrices of
// the data directory read as doubles, the checks every dense solve opens
// with, and exact rationals over GMP.
#pragma once

#include <gmp.h>
#include <gtest/gtest.h>

#include <string>

#include "child.hpp"
#include "market.hpp"
#include "vorn.h"
#include "vorn_exact.h"

namespace vorn_test {

// The default options with another ordering.
inline vorn_lu_options options_with(int ordering) {
    vorn_lu_options o;
    vorn_lu_options_default(&o);
    o.ordering = ordering;
    return o;
}

// A real matrix of the data directory as a matrix of doubles; null, with
// a failure added, when it cannot be read.
inline vorn_matrix *read_double_matrix(const std::string &name) {
    std::string error;
    vorn_matrix *m = mm_read_matrix(std::string(VORN_TEST_DATA_DIR) + "/" + name, error);
    if (!m) ADD_FAILURE() << error;
    return m;
}

// The checks a dense solve (`solve`, either direction) makes first, in
// order, of a factor `lu` whose values take four bytes and a block of at
// least two of them: the factor, the records, the records' type (`other`
// is for another type), the number of right-hand sides and the stride.
using dense_solve = int (*)(const vorn_lu *, void *, int, size_t, const vorn_gaussianaugmentation_info *);
inline void expect_solve_checks(dense_solve solve, const vorn_lu *lu, void *block,
                                const vorn_gaussianaugmentation_info *gainfo,
                                const vorn_gaussianaugmentation_info *other) {
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu", solve(nullptr, block, 1, 4, gainfo));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "gainfo", solve(lu, block, 1, 4, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu->vinfo == gainfo->vinfo_matrix",
                            solve(lu, block, 1, 4, other));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "cols >= 0", solve(lu, block, -1, 4, gainfo));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "stride >= cols * gainfo->vinfo_augmentation->sizeof_value",
                            solve(lu, block, 2, 7, gainfo));
}

// Exact rationals: libvorn_exact's mpq_t descriptor and records, and
// `ginfo_scored`, the same record with a pivot score that ranks every
// non-zero value alike, so that any of them may pivot through the score
// path.
struct rational_type {
    const vorn_value_info &info = vorn_mpq_value_info;
    const vorn_gaussian_info &ginfo = vorn_mpq_gaussian_info;
    vorn_gaussian_info ginfo_scored = vorn_mpq_gaussian_info;
    const vorn_gaussianaugmentation_info &gainfo = vorn_mpq_gaussianaugmentation_info;

    static mpq_ptr at(void *v) { return static_cast<mpq_ptr>(v); }
    static mpq_srcptr at(const void *v) { return static_cast<mpq_srcptr>(v); }

    rational_type() {
        ginfo_scored.pivot_score = [](void *, const void *v) { return mpq_sgn(at(v)) == 0 ? -1 : 0; };
    }
    // Held by reference where it is used.
    rational_type(const rational_type &) = delete;
    rational_type &operator=(const rational_type &) = delete;
};

}  // namespace vorn_test
