// Checks the list invariants of a matrix: every element in exactly one row
// list and one column list (its own), both strictly ascending, indices in
// range. Run it after every mutating test.
#pragma once

#include "vorn.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <unordered_set>

namespace vorn_test {

// Number of stored elements, counted along the row lists.
inline std::size_t element_count(const vorn_matrix *m) {
    std::size_t n = 0;
    for (int32_t i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) ++n;
    return n;
}

// Row lists only: what a matrix with stale column lists still promises.
inline testing::AssertionResult row_lists_consistent(const vorn_matrix *m) {
    std::unordered_set<const vorn_element *> seen;
    for (int32_t i = 0; i < m->n_rows; ++i) {
        const vorn_element *prev = nullptr;
        for (const vorn_element *e = m->rows[i]; e; prev = e, e = e->row_next) {
            if (!seen.insert(e).second)
                return testing::AssertionFailure() << "element " << e << " twice in row lists";
            if (e->row != static_cast<uint32_t>(i))
                return testing::AssertionFailure() << "row list " << i << " holds row " << e->row;
            if (e->col >= static_cast<uint32_t>(m->n_cols))
                return testing::AssertionFailure() << "column " << e->col << " out of range";
            if (prev && prev->col >= e->col)
                return testing::AssertionFailure() << "row list " << i << " not ascending at col " << e->col;
        }
    }
    return testing::AssertionSuccess();
}

inline testing::AssertionResult lists_consistent(const vorn_matrix *m) {
    auto rows_ok = row_lists_consistent(m);
    if (!rows_ok) return rows_ok;
    std::unordered_set<const vorn_element *> in_rows;
    for (int32_t i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) in_rows.insert(e);
    std::size_t in_cols = 0;
    for (int32_t j = 0; j < m->n_cols; ++j) {
        const vorn_element *prev = nullptr;
        for (const vorn_element *e = m->cols[j]; e; prev = e, e = e->col_next) {
            if (++in_cols > in_rows.size())
                return testing::AssertionFailure() << "column lists hold more elements than row lists";
            if (!in_rows.count(e))
                return testing::AssertionFailure() << "column list " << j << " holds " << e
                                                   << ", which no row list holds";
            if (e->col != static_cast<uint32_t>(j))
                return testing::AssertionFailure() << "column list " << j << " holds col " << e->col;
            if (prev && prev->row >= e->row)
                return testing::AssertionFailure() << "column list " << j << " not ascending at row " << e->row;
        }
    }
    if (in_cols != in_rows.size())
        return testing::AssertionFailure() << in_rows.size() << " elements in row lists but " << in_cols
                                           << " in column lists";
    return testing::AssertionSuccess();
}

}  // namespace vorn_test
