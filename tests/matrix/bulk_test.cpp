// Bulk construction: the same matrix, the same descriptor calls in the same
// order, as storing every entry with vorn_matrix_set.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include "child.hpp"
#include "dense.hpp"
#include "invariants.hpp"
#include "value_types.hpp"
#include "vorn.h"

using namespace vorn_test;

namespace {

struct entries {
    std::vector<int> rows, cols;
    std::vector<int64_t> values;
    void add(int r, int c, int64_t v) {
        rows.push_back(r);
        cols.push_back(c);
        values.push_back(v);
    }
};

// Entries in random order, with many repeated positions and zeros among
// them, so that overwrites, removals and re-insertions all occur.
entries random_entries(std::mt19937 &rng, int n_rows, int n_cols, int count) {
    entries e;
    std::uniform_int_distribution<int> row(0, n_rows - 1), col(0, n_cols - 1), value(-3, 9);
    for (int k = 0; k < count; ++k) {
        int v = value(rng);
        e.add(row(rng), col(rng), v < 0 ? 0 : v);
    }
    return e;
}

// The same elements at the same positions in both lists of both matrices.
testing::AssertionResult same_elements(const vorn_matrix *a, const vorn_matrix *b) {
    auto walk = [](const vorn_matrix *m) {
        std::vector<std::tuple<char, uint32_t, uint32_t, int64_t>> out;
        for (int i = 0; i < m->n_rows; ++i)
            for (const vorn_element *e = m->rows[i]; e; e = e->row_next)
                out.emplace_back('r', e->row, e->col, *static_cast<const int64_t *>(VORN_M_VALUE(e)));
        for (int j = 0; j < m->n_cols; ++j)
            for (const vorn_element *e = m->cols[j]; e; e = e->col_next)
                out.emplace_back('c', e->row, e->col, *static_cast<const int64_t *>(VORN_M_VALUE(e)));
        return out;
    };
    if (walk(a) != walk(b)) return testing::AssertionFailure() << "element lists differ";
    return testing::AssertionSuccess();
}

// Builds the entries once in bulk and once by one vorn_matrix_set each, with
// a counting type each: the descriptor calls, the lists and the values must
// agree, and so must the calls made when both are freed.
void expect_bulk_equals_sets(int n_rows, int n_cols, const entries &e) {
    counting_type bulk_type, set_type;
    vorn_matrix *bulk = vorn_matrix_alloc(n_rows, n_cols, &bulk_type.info);
    vorn_matrix *one_by_one = vorn_matrix_alloc(n_rows, n_cols, &set_type.info);
    bulk_type.take();
    set_type.take();
    vorn_matrix_set_entries(bulk, e.values.size(), e.rows.data(), e.cols.data(), e.values.data());
    for (size_t k = 0; k < e.values.size(); ++k) vorn_matrix_set(one_by_one, e.rows[k], e.cols[k], &e.values[k]);
    EXPECT_EQ(bulk_type.take(), set_type.take());
    EXPECT_TRUE(lists_consistent(bulk));
    EXPECT_TRUE(same_elements(bulk, one_by_one));
    EXPECT_EQ(dense<int64_t>::of(bulk), dense<int64_t>::of(one_by_one));
    vorn_matrix_free(bulk);
    vorn_matrix_free(one_by_one);
    EXPECT_EQ(bulk_type.take(), set_type.take());
}

TEST(MatrixSetEntries, MatchesOneSetPerEntryCallForCall) {
    std::mt19937 rng(11);
    struct shape {
        int n_rows, n_cols, count;
    } shapes[] = {{1, 1, 12}, {3, 7, 60}, {9, 4, 200}, {40, 40, 300}, {25, 2, 9}};
    for (const auto &s : shapes) {
        SCOPED_TRACE(testing::Message() << s.n_rows << "x" << s.n_cols << " " << s.count);
        expect_bulk_equals_sets(s.n_rows, s.n_cols, random_entries(rng, s.n_rows, s.n_cols, s.count));
    }
}

// The same entries in row-major order, equal positions side by side in
// their input order: entries given already sorted take another path.
entries row_major(const entries &e) {
    std::vector<size_t> order(e.values.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::pair(e.rows[a], e.cols[a]) < std::pair(e.rows[b], e.cols[b]);
    });
    entries sorted;
    for (size_t k : order) sorted.add(e.rows[k], e.cols[k], e.values[k]);
    return sorted;
}

TEST(MatrixSetEntries, RowMajorEntriesMatchOneSetPerEntryCallForCall) {
    std::mt19937 rng(12);
    for (auto [n_rows, n_cols, count] : {std::tuple{1, 1, 12}, {6, 5, 90}, {30, 30, 200}}) {
        SCOPED_TRACE(testing::Message() << n_rows << "x" << n_cols << " " << count);
        expect_bulk_equals_sets(n_rows, n_cols, row_major(random_entries(rng, n_rows, n_cols, count)));
    }
}

// Values of four bytes (GF(p)), in random and in row-major order.
TEST(MatrixSetEntries, OtherValueSizesMatchOneSetPerEntry) {
    gfp f;
    std::mt19937 rng(13);
    for (bool sorted : {false, true}) {
        SCOPED_TRACE(sorted);
        entries e = random_entries(rng, 17, 11, 300);
        if (sorted) e = row_major(e);
        std::vector<uint32_t> values(e.values.begin(), e.values.end());
        vorn_matrix *bulk = vorn_matrix_alloc(17, 11, &f.info);
        vorn_matrix *one_by_one = vorn_matrix_alloc(17, 11, &f.info);
        vorn_matrix_set_entries(bulk, values.size(), e.rows.data(), e.cols.data(), values.data());
        for (size_t k = 0; k < values.size(); ++k) vorn_matrix_set(one_by_one, e.rows[k], e.cols[k], &values[k]);
        EXPECT_TRUE(lists_consistent(bulk));
        EXPECT_EQ(dense<uint32_t>::of(bulk), dense<uint32_t>::of(one_by_one));
        EXPECT_EQ(element_count(bulk), element_count(one_by_one));
        vorn_matrix_free(bulk);
        vorn_matrix_free(one_by_one);
    }
}

TEST(MatrixSetEntries, HandDerivedSequenceOfOverwritesAndRemovals) {
    counting_type type;
    vorn_matrix *m = vorn_matrix_alloc(2, 3, &type.info);
    type.take();
    entries e;
    // (1,2): 5, then 7 (destroys 5), then 0 (destroys 7), then 4; (0,1): 0 at
    // an empty position; (0,0): 3 stays.
    for (auto [r, c, v] : {std::tuple{1, 2, 5}, {0, 1, 0}, {1, 2, 7}, {0, 0, 3}, {1, 2, 0}, {1, 2, 4}})
        e.add(r, c, v);
    vorn_matrix_set_entries(m, e.values.size(), e.rows.data(), e.cols.data(), e.values.data());
    EXPECT_EQ(type.take(),
              "is_zero 5, is_zero 0, is_zero 7, destroy 5, is_zero 3, is_zero 0, destroy 7, is_zero 4");
    EXPECT_EQ(element_count(m), 2u);
    int64_t v;
    vorn_matrix_get(m, 1, 2, &v);
    EXPECT_EQ(v, 4);
    EXPECT_TRUE(lists_consistent(m));
    vorn_matrix_free(m);
}

TEST(MatrixSetEntries, NoEntriesAndEmptyDimensions) {
    counting_type type;
    vorn_matrix *m = vorn_matrix_alloc(3, 3, &type.info);
    vorn_matrix *none = vorn_matrix_alloc(0, 0, &type.info);
    type.take();
    vorn_matrix_set_entries(m, 0, nullptr, nullptr, nullptr);
    vorn_matrix_set_entries(none, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(type.take(), "");
    EXPECT_EQ(element_count(m), 0u);
    vorn_matrix_free(m);
    vorn_matrix_free(none);
}

TEST(MatrixSetEntries, OwnedValuesAreTakenOverOrReleasedExactlyOnce) {
    boxed_type t;
    std::mt19937 rng(5);
    entries e = random_entries(rng, 12, 10, 400);
    std::vector<void *> boxes(e.values.size());
    for (size_t k = 0; k < boxes.size(); ++k) t.put_new(&boxes[k], e.values[k]);
    vorn_matrix *m = vorn_matrix_alloc(12, 10, &t.info);
    vorn_matrix_set_entries(m, boxes.size(), e.rows.data(), e.cols.data(), boxes.data());
    // Values that is_zero accepted stay the caller's; the others' boxes now
    // belong to the matrix or have been destroyed by a later entry.
    for (size_t k = 0; k < boxes.size(); ++k)
        if (e.values[k] == 0) t.info.destroy(&t, &boxes[k]);
    EXPECT_EQ(t.live, static_cast<long>(element_count(m)) + 1);  // + the zero value
    EXPECT_TRUE(lists_consistent(m));
    vorn_matrix_free(m);
    EXPECT_EQ(t.live, 0);
}

// ---------------------------------------------------------------------------
// Contract checks
// ---------------------------------------------------------------------------

TEST(MatrixSetEntriesDeathTest, ChecksInOrderBeforeAnyValueIsLookedAt) {
    counting_type type;
    vorn_matrix *m = vorn_matrix_alloc(2, 3, &type.info);
    vorn_matrix *filled = vorn_matrix_alloc(2, 3, &type.info);
    int64_t one = 1;
    vorn_matrix_set(filled, 1, 1, &one);
    int64_t values[3] = {1, 2, 3};
    struct {
        std::vector<int> rows, cols;
        const char *text;
    } cases[] = {
        {{0, 2, 0}, {0, 0, 0}, "row < m->n_rows"}, {{0, -1, 0}, {0, 0, 0}, "row < m->n_rows"},
        {{0, 1, 1}, {0, 3, 0}, "col < m->n_cols"}, {{0, 1, 1}, {-2, 0, 0}, "col < m->n_cols"},
        {{0, 1, 5}, {4, 0, 0}, "col < m->n_cols"},  // the first bad entry is reported
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", c.text, {
            type.info.is_zero = nullptr;  // a value looked at would crash instead
            vorn_matrix_set_entries(m, 3, c.rows.data(), c.cols.data(), values);
        });
    }
    int rows[1] = {0}, cols[1] = {0};
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "m", vorn_matrix_set_entries(nullptr, 1, rows, cols, values));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "matrix_empty(m)",
                            vorn_matrix_set_entries(filled, 1, rows, cols, values));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "count == 0 || (rows && cols && values)",
                            vorn_matrix_set_entries(m, 1, rows, cols, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "count == 0 || (rows && cols && values)",
                            vorn_matrix_set_entries(m, 1, nullptr, cols, values));
    vorn_matrix_free(m);
    vorn_matrix_free(filled);
}

}  // namespace
