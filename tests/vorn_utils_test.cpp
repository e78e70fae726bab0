// Structural utilities: link rebuilding.
#include "dense.hpp"
#include "invariants.hpp"
#include "value_types.hpp"
#include "vorn.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

using namespace vorn_test;

namespace {

// A non-null marker that no real element has: a link the rebuild fails to overwrite stays visibly
// wrong, where a null could pass for a proper list end.
vorn_element *const garbage = reinterpret_cast<vorn_element *>(uintptr_t{0xdead0});

// count is the number of set calls, not of elements, because positions are drawn independently and
// may repeat. Values run from 1 to 1000, so zero is never stored.
vorn_matrix *random_matrix(gfp &t, int rows, int cols, int count, unsigned seed) {
    std::mt19937 rng(seed);
    vorn_matrix *m = vorn_matrix_alloc(rows, cols, &t.info);
    for (int k = 0; k < count; ++k) {
        uint32_t v = 1 + rng() % 1000;
        vorn_matrix_set(m, static_cast<int>(rng() % rows), static_cast<int>(rng() % cols), &v);
    }
    return m;
}

// Every link of both families, as (row, col) pairs in list order.
std::vector<std::pair<uint32_t, uint32_t>> all_links(const vorn_matrix *m) {
    // Rows fill the front and columns the back, so comparing two results also catches a changed
    // order within a list. Both families must be walkable when this is called.
    std::vector<std::pair<uint32_t, uint32_t>> links;
    for (int i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) links.emplace_back(e->row, e->col);
    for (int j = 0; j < m->n_cols; ++j)
        for (const vorn_element *e = m->cols[j]; e; e = e->col_next) links.emplace_back(e->row, e->col);
    return links;
}

// Reaches the elements through rows and row_next, which must be intact; afterwards the row lists
// are the sole source for a rebuild.
void scramble_col_links(vorn_matrix *m) {
    for (int j = 0; j < m->n_cols; ++j) m->cols[j] = garbage;
    for (int i = 0; i < m->n_rows; ++i)
        for (vorn_element *e = m->rows[i]; e; e = e->row_next) e->col_next = garbage;
}

// The mirror case: it walks cols and col_next, so the column lists must already be valid.
void scramble_row_links(vorn_matrix *m) {
    std::vector<vorn_element *> all;
    for (int j = 0; j < m->n_cols; ++j)
        for (vorn_element *e = m->cols[j]; e; e = e->col_next) all.push_back(e);
    for (vorn_element *e : all) e->row_next = garbage;
    for (int i = 0; i < m->n_rows; ++i) m->rows[i] = garbage;
}

TEST(LinkRebuild, EmptyMatrixEndsWithNullHeads) {
    gfp t;
    vorn_matrix *m = vorn_matrix_alloc(3, 4, &t.info);
    // With no elements, only the four heads are overwritten, so the rebuild has to write heads
    // even for empty columns.
    scramble_col_links(m);
    vorn_matrix_fix_col_pointers(m);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(m->cols[j], nullptr);
    // The column heads are null again by now, which gives the row rebuild a valid source.
    for (int i = 0; i < 3; ++i) m->rows[i] = garbage;
    vorn_matrix_fix_row_pointers(m);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m->rows[i], nullptr);
    vorn_matrix_free(m);
}

TEST(LinkRebuild, ConsistentMatrixIsLeftAsItWas) {
    gfp t;
    vorn_matrix *m = random_matrix(t, 9, 7, 40, 1);
    auto before = all_links(m);
    vorn_matrix_fix_col_pointers(m);
    EXPECT_EQ(all_links(m), before);
    vorn_matrix_fix_row_pointers(m);
    EXPECT_EQ(all_links(m), before);
    vorn_matrix_free(m);
}

TEST(LinkRebuild, RebuildsEitherFamilyFromTheOther) {
    gfp t;
    // Wide, tall, single-element and square shapes; the count formula gives 6, 6, 1 and 451 set
    // calls.
    for (auto [rows, cols] : {std::pair{2, 5}, std::pair{5, 2}, std::pair{1, 1}, std::pair{30, 30}}) {
        SCOPED_TRACE(testing::Message() << rows << "x" << cols);
        vorn_matrix *m = random_matrix(t, rows, cols, rows * cols / 2 + 1, 2);
        auto before = all_links(m);
        auto values = dense<uint32_t>::of(m);
        scramble_col_links(m);
        vorn_matrix_fix_col_pointers(m);
        EXPECT_TRUE(lists_consistent(m));
        EXPECT_EQ(all_links(m), before);
        // The source is now the column lists just rebuilt, so this round also depends on the first
        // result.
        scramble_row_links(m);
        vorn_matrix_fix_row_pointers(m);
        EXPECT_TRUE(lists_consistent(m));
        EXPECT_EQ(all_links(m), before);
        EXPECT_EQ(dense<uint32_t>::of(m), values);
        vorn_matrix_free(m);
    }
}

TEST(LinkRebuild, ColumnsAscendAgainAfterRowExchanges) {
    gfp t;
    vorn_matrix *m = random_matrix(t, 6, 6, 25, 3);
    auto values = dense<uint32_t>::of(m);
    // Exchange rows the way elimination does: relabel, swap the heads.
    for (auto [a, b] : {std::pair{0, 5}, std::pair{1, 3}, std::pair{2, 4}}) {
        // Both rows are relabelled before the heads are swapped, while a and b still name the old
        // lists. Column lists are untouched: after exchanging 0 and 5, a column holding both meets
        // label 5 before label 0.
        for (vorn_element *e = m->rows[a]; e; e = e->row_next) e->row = static_cast<uint32_t>(b);
        for (vorn_element *e = m->rows[b]; e; e = e->row_next) e->row = static_cast<uint32_t>(a);
        std::swap(m->rows[a], m->rows[b]);
        for (int j = 0; j < 6; ++j) std::swap(values(a, j), values(b, j));
    }
    vorn_matrix_fix_col_pointers(m);
    EXPECT_TRUE(lists_consistent(m));
    EXPECT_EQ(dense<uint32_t>::of(m), values);
    vorn_matrix_free(m);
}

TEST(LinkRebuild, ColumnRebuildDropsReleasedAndAddsRowOnlyElements) {
    gfp t;
    vorn_matrix *m = vorn_matrix_alloc(3, 3, &t.info);
    uint32_t one = 1;
    for (int i = 0; i < 3; ++i) vorn_matrix_set(m, i, 1, &one);
    // Puts (0, 0) ahead of (0, 1), so the column-1 element of row 0 is reached through row_next.
    vorn_matrix_set(m, 0, 0, &one);
    // Release the column-1 elements of rows 0 and 2 from their rows only, so
    // the stale column list still leads through them.
    vorn_element *dead0 = m->rows[0]->row_next, *dead2 = m->rows[2];
    m->rows[0]->row_next = nullptr;
    m->rows[2] = nullptr;
    // Link a new element into row 2 only.
    vorn_element *fresh = nullptr;
    {
        vorn_matrix *donor = vorn_matrix_alloc(3, 3, &t.info);
        vorn_matrix_set(donor, 2, 2, &one);
        fresh = donor->rows[2];
        // Clearing both heads detaches the element, so freeing the donor cannot reach it and m can
        // take it over.
        donor->rows[2] = donor->cols[2] = nullptr;
        vorn_matrix_free(donor);
    }
    fresh->col_next = garbage;
    m->rows[2] = fresh;
    vorn_matrix_fix_col_pointers(m);
    // Freed only after the rebuild, since until then cols[1] still points at dead0.
    std::free(dead0);
    std::free(dead2);
    EXPECT_TRUE(lists_consistent(m));
    EXPECT_EQ(m->cols[1], m->rows[1]);
    EXPECT_EQ(m->cols[1]->col_next, nullptr);
    EXPECT_EQ(m->cols[2], fresh);
    // What remains is (0, 0), (1, 1) and (2, 2).
    EXPECT_EQ(element_count(m), 3u);
    vorn_matrix_free(m);
}

}  // namespace
