// What the LU tests share: options with an ordering, the real matrices of
// the data directory read as doubles, the checks every dense solve opens
// with, and exact rationals over GMP.
#pragma once

#include <gmp.h>
#include <gtest/gtest.h>

#include <string>

#include "child.hpp"
#include "mm_file.hpp"
#include "vorn.h"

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
    vorn_tool::mm_real mm;
    std::string error;
    if (!vorn_tool::mm_read_real(std::string(VORN_TEST_DATA_DIR) + "/" + name, mm, error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    vorn_matrix *m = vorn_matrix_double_alloc(mm.n_rows, mm.n_cols);
    vorn_matrix_set_entries(m, mm.values.size(), mm.rows.data(), mm.cols.data(), mm.values.data());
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

// Exact rationals: a value is an mpq_t that owns its limbs. multiply writes
// into raw storage; divide and subtract work in place. `ginfo_scored` ranks
// every non-zero value alike, so that any of them may pivot.
struct rational_type {
    vorn_value_info info{};
    vorn_gaussian_info ginfo{}, ginfo_scored{};
    vorn_gaussianaugmentation_info gainfo{};

    static mpq_ptr at(void *v) { return static_cast<mpq_ptr>(v); }
    static mpq_srcptr at(const void *v) { return static_cast<mpq_srcptr>(v); }
    // Raw storage gets a fresh value; an operand is reused in place.
    static mpq_ptr prepare(const void *a, const void *b, void *out) {
        if (out != a && out != b) mpq_init(at(out));
        return at(out);
    }

    rational_type() {
        info.sizeof_value = sizeof(__mpq_struct);
        info.zero = [](void *, void *out) { mpq_init(at(out)); };
        info.one = [](void *, void *out) {
            mpq_init(at(out));
            mpq_set_ui(at(out), 1, 1);
        };
        info.is_zero = [](void *, const void *v) { return mpq_sgn(at(v)) == 0 ? 1 : 0; };
        info.copy = [](void *, const void *src, void *dest) {
            mpq_init(at(dest));
            mpq_set(at(dest), at(src));
        };
        info.destroy = [](void *, void *v) { mpq_clear(at(v)); };
        auto divide = [](void *, const void *a, const void *b, void *out) {
            mpq_div(prepare(a, b, out), at(a), at(b));
        };
        auto multiply = [](void *, const void *a, const void *b, void *out) {
            mpq_mul(prepare(a, b, out), at(a), at(b));
        };
        auto subtract = [](void *, const void *a, const void *b, void *out) {
            mpq_sub(prepare(a, b, out), at(a), at(b));
        };
        auto score = [](void *, const void *v) { return mpq_sgn(at(v)) == 0 ? -1 : 0; };
        ginfo = {&info, divide, multiply, subtract, nullptr, nullptr};
        ginfo_scored = {&info, divide, multiply, subtract, score, nullptr};
        gainfo = {&info, &info, divide, multiply, subtract, nullptr};
    }
    // The records point into the object.
    rational_type(const rational_type &) = delete;
    rational_type &operator=(const rational_type &) = delete;
};

}  // namespace vorn_test
