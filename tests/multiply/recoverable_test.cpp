// The recoverable sparse product against the specified call: over doubles,
// GF(p) and owning values, into an empty result, one holding elements and
// either operand, the same values bit for bit and the same lists. (What it
// leaves when storage runs out is the fault-injection program's part.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "child.hpp"
#include "recoverable.hpp"
#include "vorn.h"

using namespace vorn_test;
using namespace vorn_test::recoverable;

namespace {

TEST(RecoverableProduct, GivesTheSpecifiedResultInEveryKindOfResult) {
    for (const kind &k : kinds())
        for (unsigned seed = 1; seed <= 4; ++seed)
            for (int target = 0; target < 4; ++target) {
                SCOPED_TRACE(std::string(k.name) + ", seed " + std::to_string(seed) + ", target " +
                             std::to_string(target));
                // target 0: an empty result; 1: one holding elements; 2: the
                // left operand; 3: the right one (square operands for 2, 3).
                const int n = 12, inner = target >= 2 ? n : 9;
                vorn_matrix *x[2][3];
                for (auto &set : x) {
                    set[0] = random_matrix(k, n, inner, 0.3, seed);
                    set[1] = random_matrix(k, inner, n, 0.3, seed + 1);
                    set[2] = target == 0 ? vorn_matrix_alloc(n, n, k.vi) : random_matrix(k, n, n, 0.2, seed + 2);
                }
                vorn_matrix *out_a = target == 2 ? x[0][0] : target == 3 ? x[0][1] : x[0][2];
                vorn_matrix *out_b = target == 2 ? x[1][0] : target == 3 ? x[1][1] : x[1][2];
                vorn_multiply_matrices(x[0][0], x[0][1], out_a, k.minfo);
                EXPECT_EQ(vorn_multiply_matrices_status(x[1][0], x[1][1], out_b, k.minfo), VORN_STATUS_OK);
                for (int t = 0; t < 3; ++t) EXPECT_EQ(picture(k, x[1][t], true), picture(k, x[0][t], true));
                for (auto &set : x)
                    for (vorn_matrix *m : set) vorn_matrix_free(m);
            }
    EXPECT_EQ(boxed().live, 0);
}

TEST(RecoverableProductDeathTest, KeepsTheSpecifiedChecks) {
    vorn_matrix *m = vorn_matrix_alloc(3, 2, &field().info);
    vorn_matrix *wide = vorn_matrix_alloc(2, 3, &field().info);
    vorn_matrix *d = vorn_matrix_double_alloc(3, 3);
    EXPECT_CONTRACT_FAILURE("vorn_multiply.cpp", "n_rows == m_out->n_rows",
                            vorn_multiply_matrices_status(wide, m, m, &field().minfo));
    EXPECT_CONTRACT_FAILURE("vorn_multiply.cpp", "minfo->out == m_out->vinfo",
                            vorn_multiply_matrices_status(m, wide, d, &field().minfo));
    vorn_matrix_free(m);
    vorn_matrix_free(wide);
    vorn_matrix_free(d);
}

}  // namespace
