// Corners that the module tests pass by: a refused free variable on the
// inlined double path, bulk construction whose rows come in order but whose
// columns do not, its emptiness and argument checks, and value types of no
// bytes at all.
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

// ---------------------------------------------------------------------------
// Bulk construction
// ---------------------------------------------------------------------------

// Rows in order, columns within a row not: the entries must be sorted, and
// the result is that of one set per entry, the later of two entries at one
// position winning.
TEST(MatrixSetEntries, RowsInOrderWithColumnsOutOfOrder) {
    gfp f;
    const int rows[] = {0, 0, 0, 1, 1, 2};
    const int cols[] = {2, 0, 2, 1, 0, 2};
    const uint32_t values[] = {5, 7, 9, 3, 4, 6};
    vorn_matrix *bulk = vorn_matrix_alloc(3, 3, &f.info), *one_by_one = vorn_matrix_alloc(3, 3, &f.info);
    vorn_matrix_set_entries(bulk, 6, rows, cols, values);
    for (int k = 0; k < 6; ++k) vorn_matrix_set(one_by_one, rows[k], cols[k], &values[k]);
    EXPECT_TRUE(lists_consistent(bulk));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            uint32_t x, y;
            vorn_matrix_get(bulk, i, j, &x);
            vorn_matrix_get(one_by_one, i, j, &y);
            EXPECT_EQ(x, y) << i << "," << j;
        }
    uint32_t v;
    vorn_matrix_get(bulk, 0, 2, &v);
    EXPECT_EQ(v, 9u);
    vorn_matrix_free(bulk);
    vorn_matrix_free(one_by_one);
}

// Entries that are all zero (or replaced by zeros) store nothing; values
// that own memory stay the caller's, and the superseded stored one is
// destroyed.
TEST(MatrixSetEntries, OnlyZerosStoreNothing) {
    boxed_type t;
    vorn_matrix *m = vorn_matrix_alloc(2, 2, &t.info);
    const int rows[] = {0, 1, 0}, cols[] = {1, 1, 1};
    void *values[3];
    for (int k = 0; k < 3; ++k) t.put_new(&values[k], k == 0 ? 5 : 0);
    vorn_matrix_set_entries(m, 3, rows, cols, values);
    EXPECT_EQ(m->rows[0], nullptr);
    EXPECT_EQ(m->rows[1], nullptr);
    EXPECT_EQ(m->cols[1], nullptr);
    EXPECT_EQ(t.live, 3) << "the two zeros and the zero value";
    t.info.destroy(&t, &values[1]);
    t.info.destroy(&t, &values[2]);
    vorn_matrix_free(m);
    EXPECT_EQ(t.live, 0);
}

// The emptiness check reads the column lists too: a matrix whose row lists
// are empty but whose column list holds an element is not empty. Null
// columns are refused like null rows and values.
TEST(MatrixSetEntriesDeathTest, EmptinessAndArguments) {
    gfp f;
    vorn_matrix *m = vorn_matrix_alloc(2, 2, &f.info);
    const uint32_t one = 1;
    vorn_matrix_set(m, 1, 0, &one);
    vorn_element *only = m->rows[1];
    const int rows[1] = {0}, cols[1] = {0};
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "matrix_empty(m)", {
        m->rows[1] = nullptr;  // the column list still holds it
        vorn_matrix_set_entries(m, 1, rows, cols, &one);
    });
    EXPECT_EQ(m->rows[1], only);
    vorn_matrix_clear(m);
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "count == 0 || (rows && cols && values)",
                            vorn_matrix_set_entries(m, 1, rows, nullptr, &one));
    vorn_matrix_free(m);
}

// ---------------------------------------------------------------------------
// Values of no bytes: a pattern type whose every stored value is its one
// non-zero value (is_zero says no to all); matrices store positions only
// ---------------------------------------------------------------------------

struct pattern_type {
    vorn_value_info info{};
    vorn_multiply_info minfo{};
    int is_zero_calls = 0;
    pattern_type() {
        info.sizeof_value = 0;
        info.zero = [](void *, void *) {};
        info.one = [](void *, void *) {};
        info.is_zero = [](void *c, const void *) {
            ++static_cast<pattern_type *>(c)->is_zero_calls;
            return 0;
        };
        info.context = this;
        auto nothing = [](void *, const void *, const void *, void *) {};
        minfo = {&info, &info, &info, nothing, nothing, this};
    }
};

std::set<std::pair<uint32_t, uint32_t>> positions(const vorn_matrix *m) {
    std::set<std::pair<uint32_t, uint32_t>> s;
    for (int32_t i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) s.insert({e->row, e->col});
    return s;
}

TEST(ZeroSizeValues, MatricesStorePositionsAndMultiplyAsPatterns) {
    pattern_type t;
    vorn_matrix *a = vorn_matrix_alloc(3, 3, &t.info);
    ASSERT_NE(a, nullptr);
    vorn_matrix_set(a, 0, 1, &t);  // any address: no bytes are read
    vorn_matrix_set(a, 2, 0, &t);
    vorn_matrix_set(a, 0, 1, &t);  // already there
    EXPECT_EQ(positions(a), (std::set<std::pair<uint32_t, uint32_t>>{{0, 1}, {2, 0}}));
    EXPECT_TRUE(lists_consistent(a));

    // In bulk, from a value array of no bytes.
    vorn_matrix *b = vorn_matrix_alloc(3, 3, &t.info);
    const int rows[] = {1, 0, 1, 2}, cols[] = {2, 0, 2, 1};
    vorn_matrix_set_entries(b, 4, rows, cols, &t);
    EXPECT_EQ(positions(b), (std::set<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 2}, {2, 1}}));
    EXPECT_TRUE(lists_consistent(b));

    // The product a x b into b itself: the pattern of the boolean product
    // laid over b.
    vorn_multiply_matrices(a, b, b, &t.minfo);
    EXPECT_EQ(positions(b),
              (std::set<std::pair<uint32_t, uint32_t>>{{0, 0}, {0, 2}, {1, 2}, {2, 0}, {2, 1}}));
    EXPECT_TRUE(lists_consistent(b));
    vorn_matrix_free(a);
    vorn_matrix_free(b);
}

TEST(ZeroSizeValues, VectorsStorePositions) {
    pattern_type t;
    vorn_vector *v = vorn_vector_alloc(5, &t.info);
    ASSERT_NE(v, nullptr);
    vorn_vector_set(v, 3, &t);
    vorn_vector_set(v, 1, &t);
    std::vector<uint32_t> at;
    for (const vorn_vector_element *e = v->head; e; e = e->next) at.push_back(e->index);
    EXPECT_EQ(at, (std::vector<uint32_t>{1, 3}));
    vorn_vector_free(v);
}

}  // namespace
