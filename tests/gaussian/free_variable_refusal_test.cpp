// Elimination through the inlined double path: a column without a pivot is
// handed to the caller, and the caller's refusal fails the solve.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "child.hpp"
#include "invariants.hpp"
#include "value_types.hpp"
#include "vorn.h"

using namespace vorn_test;

namespace {

// ---------------------------------------------------------------------------
// Elimination: the inlined double path hands a column without a pivot to
// the caller, who refuses it
// ---------------------------------------------------------------------------

struct question {
    std::vector<uint32_t> columns;
    int answer = 0;
};

int note_and_answer(void *context, uint32_t column, void *) {
    auto *q = static_cast<question *>(context);
    q->columns.push_back(column);
    return q->answer;
}

TEST(DenseDoubles, RefusedFreeVariableFailsTheSolve) {
    for (int answer : {0, 1}) {
        SCOPED_TRACE(answer);
        // Column 1 is empty: no pivot, and row 1 is the empty row offered.
        vorn_matrix *m = vorn_matrix_double_alloc(2, 2);
        vorn_matrix_double_set(m, 0, 0, 2.0);
        double b[2] = {4.0, 0.0};
        question q;
        q.answer = answer;
        const int result = vorn_gaussian_densevector_underspecified(
            m, &vorn_double_gaussian_info, b, &vorn_double_gaussianaugmentation_info, note_and_answer, &q);
        EXPECT_EQ(q.columns, std::vector<uint32_t>{1});
        if (answer) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(b[0], 2.0);
            EXPECT_EQ(b[1], 0.0);  // the free variable keeps what its row held
            vorn_matrix_free(m);
        } else {
            EXPECT_EQ(result, -1);  // m has been freed
        }
    }
}

}  // namespace
