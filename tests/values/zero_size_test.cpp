// Value types of no bytes: matrices, products and vectors of a pattern
// type store positions only.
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
