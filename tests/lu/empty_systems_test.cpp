// Empty systems: a 0 x 0 factor, plain or rank revealing, over doubles (the
// inlined records and a copy of them) and GF(p), solves with A and with A^T
// any number of right-hand sides in a null block, touching nothing. Under a
// sanitizer that checks pointer arithmetic, a block address advanced by a
// column's offset from null is itself a fault.
#include <gtest/gtest.h>

#include "value_types.hpp"
#include "vorn.h"

using namespace vorn_test;

namespace {

struct empty_case {
    const vorn_value_info *vinfo;
    const vorn_gaussian_info *ginfo;
    const vorn_gaussianaugmentation_info *gainfo;
};

TEST(LuEmpty, SolvesWithANullBlockForEveryRecordAndFactor) {
    gfp f;
    const vorn_gaussian_info double_copy = vorn_double_gaussian_info;
    const vorn_gaussianaugmentation_info double_ga_copy = vorn_double_gaussianaugmentation_info;
    const empty_case cases[] = {
        {&vorn_double_value_info, &vorn_double_gaussian_info, &vorn_double_gaussianaugmentation_info},
        {&vorn_double_value_info, &double_copy, &double_ga_copy},
        {&f.info, &f.ginfo, &f.gainfo},
    };
    for (const empty_case &c : cases)
        for (int rank_revealing : {0, 1}) {
            SCOPED_TRACE(testing::Message()
                         << "record " << (&c - cases) << ", rank revealing " << rank_revealing);
            vorn_matrix *m = vorn_matrix_alloc(0, 0, c.vinfo);
            vorn_lu_options o;
            vorn_lu_options_default(&o);
            o.rank_revealing = rank_revealing;
            vorn_lu *lu = nullptr;
            ASSERT_EQ(vorn_lu_factor(m, c.ginfo, &o, &lu, nullptr), VORN_LU_OK);
            EXPECT_EQ(vorn_lu_rank(lu), 0);
            for (int cols : {0, 1, 3}) {
                const size_t stride = static_cast<size_t>(cols) * c.vinfo->sizeof_value;
                EXPECT_EQ(vorn_lu_solve_densematrix(lu, nullptr, cols, stride, c.gainfo), VORN_LU_OK);
                EXPECT_EQ(vorn_lu_solve_transpose_densematrix(lu, nullptr, cols, stride, c.gainfo),
                          VORN_LU_OK);
            }
            EXPECT_EQ(vorn_lu_solve_densevector(lu, nullptr, c.gainfo), VORN_LU_OK);
            vorn_lu_free(lu);
            vorn_matrix_free(m);
        }
}

}  // namespace
