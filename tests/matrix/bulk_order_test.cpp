// Bulk construction beyond the ordered case: rows in order whose columns
// are not, entries that are all zeros, and the checks of an empty or
// incomplete call.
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

}  // namespace
