// Structural utilities: link rebuilding, resizing, column transfer, row and
// column deletion, the pointer dump.
#include "child.hpp"
#include "dense.hpp"
#include "invariants.hpp"
#include "value_types.hpp"
#include "vorn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace vorn_test;

namespace {

// A non-null address that no element has. The scramble helpers store it in heads and links, so a
// rebuild has to overwrite every such slot: one left behind no longer matches the recorded lists,
// and a null test cannot mistake it for the end of a list.
vorn_element *const garbage = reinterpret_cast<vorn_element *>(uintptr_t{0xdead0});

// Makes `count` draws, and positions may coincide, so `count` is an upper bound on the elements
// and not their number. `rows` and `cols` must be at least 1 because both are used as divisors.
// The two draws are arguments of one call, whose order of evaluation C++ leaves open, so callers
// take their expectations from the finished matrix and not from the seed.
vorn_matrix *random_matrix(gfp &t, int rows, int cols, int count, unsigned seed) {
    std::mt19937 rng(seed);
    vorn_matrix *m = vorn_matrix_alloc(rows, cols, &t.info);
    for (int k = 0; k < count; ++k) {
        // The value lies in 1..1000, so it is never zero and an occupied position can be told from
        // an empty one in a dense copy.
        uint32_t v = 1 + rng() % 1000;
        vorn_matrix_set(m, static_cast<int>(rng() % rows), static_cast<int>(rng() % cols), &v);
    }
    return m;
}

// Every link of both families, as (row, col) pairs in list order.
std::vector<std::pair<uint32_t, uint32_t>> all_links(const vorn_matrix *m) {
    std::vector<std::pair<uint32_t, uint32_t>> links;
    // Row lists come first, then column lists, so each element of a consistent matrix appears
    // twice. Equal results before and after a call mean that neither family changed its order or
    // its labels. Both families must be intact here, since the loops follow every link.
    for (int i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) links.emplace_back(e->row, e->col);
    for (int j = 0; j < m->n_cols; ++j)
        for (const vorn_element *e = m->cols[j]; e; e = e->col_next) links.emplace_back(e->row, e->col);
    return links;
}

// Reaches the elements through the row lists, which therefore have to be valid. Row links, labels
// and values stay as they are, and these are all that a column rebuild has to work from.
void scramble_col_links(vorn_matrix *m) {
    for (int j = 0; j < m->n_cols; ++j) m->cols[j] = garbage;
    for (int i = 0; i < m->n_rows; ++i)
        for (vorn_element *e = m->rows[i]; e; e = e->row_next) e->col_next = garbage;
}

// The mirror case: the elements are collected through the column lists, so those must be valid. A
// test that scrambles both families has to rebuild the columns before it calls this.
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
    // With no elements, only the four heads are spoiled. The nulls expected below must therefore
    // come from the rebuild and cannot be left over from the allocation.
    scramble_col_links(m);
    vorn_matrix_fix_col_pointers(m);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(m->cols[j], nullptr);
    for (int i = 0; i < 3; ++i) m->rows[i] = garbage;
    vorn_matrix_fix_row_pointers(m);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m->rows[i], nullptr);
    vorn_matrix_free(m);
}

TEST(LinkRebuild, ConsistentMatrixIsLeftAsItWas) {
    gfp t;
    vorn_matrix *m = random_matrix(t, 9, 7, 40, 1);
    // Recorded once and compared after each rebuild, so the row rebuild also has to leave the
    // result of the column rebuild untouched.
    auto before = all_links(m);
    vorn_matrix_fix_col_pointers(m);
    EXPECT_EQ(all_links(m), before);
    vorn_matrix_fix_row_pointers(m);
    EXPECT_EQ(all_links(m), before);
    vorn_matrix_free(m);
}

TEST(LinkRebuild, RebuildsEitherFamilyFromTheOther) {
    gfp t;
    for (auto [rows, cols] : {std::pair{2, 5}, std::pair{5, 2}, std::pair{1, 1}, std::pair{30, 30}}) {
        SCOPED_TRACE(testing::Message() << rows << "x" << cols);
        // The draw count grows with the size: 2x5 gets 10 / 2 + 1 = 6 draws, and 1x1 gets 0 + 1 =
        // 1, so even the smallest matrix holds an element.
        vorn_matrix *m = random_matrix(t, rows, cols, rows * cols / 2 + 1, 2);
        auto before = all_links(m);
        auto values = dense<uint32_t>::of(m);
        scramble_col_links(m);
        vorn_matrix_fix_col_pointers(m);
        EXPECT_TRUE(lists_consistent(m));
        EXPECT_EQ(all_links(m), before);
        // This walks the column lists that were rebuilt a few lines above. The second half thus
        // starts from the output of the first, and a wrong column list would show up again as a
        // wrong row list.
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
        // Only the labels and the row heads change, while column links keep their old order. After
        // the three exchanges a full column that read 0, 1, 2, 3, 4, 5 reads 5, 3, 4, 1, 2, 0, so
        // the rebuild has to sort the column by the new row numbers.
        for (vorn_element *e = m->rows[a]; e; e = e->row_next) e->row = static_cast<uint32_t>(b);
        for (vorn_element *e = m->rows[b]; e; e = e->row_next) e->row = static_cast<uint32_t>(a);
        // The heads must follow the labels: the elements now labelled `b` still hang from
        // `rows[a]` until this swap.
        std::swap(m->rows[a], m->rows[b]);
        // The dense reference gets the same exchange, so it describes the matrix expected after
        // the rebuild.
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
    vorn_matrix_set(m, 0, 0, &one);
    vorn_matrix_set(m, 2, 2, &one);
    // Drop the column-1 elements of rows 0 and 2 from their rows only, so
    // the stale column list still leads through them, and spoil them as a
    // release would: a rebuild that read them would follow garbage.
    vorn_element *dead0 = m->rows[0]->row_next, *dead2 = m->rows[2];
    m->rows[0]->row_next = nullptr;
    m->rows[2] = dead2->row_next;
    for (vorn_element *dead : {dead0, dead2}) {
        dead->row = dead->col = 0xdeadu;
        dead->row_next = dead->col_next = garbage;
    }
    // Leave the element at (2, 2) linked into its row only.
    vorn_element *fresh = m->rows[2];
    // `fresh` is (2, 2), which became the head of row 2 when (2, 1) was unlinked. With the column
    // head null and its own link spoiled, the rebuild can find it through the row list only.
    m->cols[2] = nullptr;
    fresh->col_next = garbage;
    vorn_matrix_fix_col_pointers(m);
    EXPECT_TRUE(lists_consistent(m));
    // Of the three elements set in column 1 only the one in row 1 is still in a row list, so it
    // must be both the head and the end of the column.
    EXPECT_EQ(m->cols[1], m->rows[1]);
    EXPECT_EQ(m->cols[1]->col_next, nullptr);
    EXPECT_EQ(m->cols[2], fresh);
    // Five elements were set and two unlinked, which leaves (0, 0), (1, 1) and (2, 2).
    EXPECT_EQ(element_count(m), 3u);
    vorn_matrix_free(m);
}

}  // namespace

// ---------------------------------------------------------------------------
// Structural editing
// ---------------------------------------------------------------------------

namespace {

// A value that names its position, so a destroy log names the element.
int64_t tag(int row, int col) { return 1000 * row + col + 1; }

// A counting-type matrix holding tag(i, j) at about `percent` % of its
// positions, chosen by `seed`; the log is cleared.
vorn_matrix *tagged_matrix(counting_type &t, int rows, int cols, int percent, unsigned seed) {
    // One draw is spent on each position in row-major order, whether or not it is filled, so a
    // seed gives the same pattern on every platform. The draw is reduced to 0..99, so 100 percent
    // fills every position.
    std::mt19937 rng(seed);
    vorn_matrix *m = vorn_matrix_alloc(rows, cols, &t.info);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            if (static_cast<int>(rng() % 100) < percent) {
                // Position (2, 3) gets 2004 and (0, 0) gets 1. The added 1 keeps every tag
                // nonzero, which lets the dense helpers read zero as empty, and tags stay unique
                // for up to 1000 columns.
                int64_t v = tag(i, j);
                vorn_matrix_set(m, i, j, &v);
            }
    // Drops whatever was logged while building, so the next `take()` shows only the calls the test
    // itself makes.
    t.take();
    return m;
}

// For tests that need exact positions. The list may be in any order, such as (3, 1) before (2, 2),
// because each entry is set on its own.
vorn_matrix *tagged_matrix_at(counting_type &t, int rows, int cols,
                              std::initializer_list<std::pair<int, int>> at) {
    vorn_matrix *m = vorn_matrix_alloc(rows, cols, &t.info);
    for (auto [i, j] : at) {
        int64_t v = tag(i, j);
        vorn_matrix_set(m, i, j, &v);
    }
    t.take();
    return m;
}

// Element address per value; values are tags, so unique.
std::map<int64_t, const vorn_element *> addresses(const vorn_matrix *m) {
    // Walks the row lists only, so it can be used whenever those are valid. Comparing two of these
    // maps shows an element that moved, appeared or vanished.
    std::map<int64_t, const vorn_element *> a;
    for (int i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next)
            a[*static_cast<const int64_t *>(VORN_M_VALUE(e))] = e;
    return a;
}

// The destroy log for the values of `d` at the listed positions, in order.
std::string destroys(const dense<int64_t> &d, const std::vector<std::pair<int, int>> &at) {
    // Zero cells are skipped, so a caller can list a whole row or column without knowing which
    // cells are filled. Tags 1 and 3 in a row give "destroy 1, destroy 3", and a row without
    // elements gives the empty string, as does a log with no calls.
    std::string s;
    for (auto [i, j] : at)
        if (d(i, j)) s += (s.empty() ? "destroy " : ", destroy ") + std::to_string(d(i, j));
    return s;
}

// `d` cut or padded with zeros to rows x cols.
dense<int64_t> reshaped(const dense<int64_t> &d, int rows, int cols) {
    // The cells outside `d` stay at the zero that a new dense starts with. The smaller of the two
    // sizes bounds each loop, so neither array is indexed past its end.
    dense<int64_t> r(rows, cols);
    for (int i = 0; i < std::min(rows, d.n_rows); ++i)
        for (int j = 0; j < std::min(cols, d.n_cols); ++j) r(i, j) = d(i, j);
    return r;
}

// The element addresses of m still match what `before` recorded for every
// value m holds.
testing::AssertionResult kept_addresses(const vorn_matrix *m,
                                        const std::map<int64_t, const vorn_element *> &before) {
    // The check goes one way: a value in `before` that m has lost is not reported. That suits
    // shrinking and deletion, where the dense comparison next to it covers what must be gone.
    for (auto [value, e] : addresses(m)) {
        auto it = before.find(value);
        if (it == before.end()) return testing::AssertionFailure() << "new value " << value;
        if (it->second != e) return testing::AssertionFailure() << "value " << value << " moved";
    }
    return testing::AssertionSuccess();
}

// Set once when the test program starts. A forked child inherits this stored number while its own
// `getpid()` differs, and that is how the destroy callback below tells the two processes apart.
const pid_t test_process = getpid();

// A descriptor like t's whose destroy writes to stdout in a child, so a
// contract check that fails only after something was destroyed is caught.
vorn_value_info loud_info(const counting_type &t) {
    // A copy, so the result has an address of its own and its destroy calls no longer reach t's
    // log.
    vorn_value_info loud = t.info;
    // The lambda captures nothing, which is what allows it to become a plain function pointer;
    // `test_process` is reachable because it is a namespace-scope variable. In the parent it does
    // nothing, so freeing a matrix in a fixture prints nothing.
    loud.destroy = [](void *, void *) {
        if (getpid() != test_process) std::printf("destroyed\n");
    };
    return loud;
}

// ---------------------------------------------------------------------------
// Resizing
// ---------------------------------------------------------------------------

TEST(MatrixResize, SameDimensionsChangeNothing) {
    counting_type t;
    vorn_matrix *m = tagged_matrix(t, 5, 4, 50, 11);
    auto links = all_links(m);
    auto before = addresses(m);
    vorn_matrix_resize(m, 5, 4);
    EXPECT_EQ(t.take(), "");
    EXPECT_EQ(all_links(m), links);
    EXPECT_EQ(addresses(m), before);
    EXPECT_TRUE(lists_consistent(m));
    vorn_matrix_free(m);
}

TEST(MatrixResize, GrowingAddsEmptyHeadsAndMovesNoElement) {
    counting_type t;
    // The three shapes grow the rows alone, the columns alone and both at once from 5x4.
    for (auto [rows, cols] : {std::pair{7, 4}, std::pair{5, 9}, std::pair{8, 8}}) {
        SCOPED_TRACE(testing::Message() << rows << "x" << cols);
        vorn_matrix *m = tagged_matrix(t, 5, 4, 60, 12);
        auto links = all_links(m);
        auto before = addresses(m);
        auto values = dense<int64_t>::of(m);
        vorn_matrix_resize(m, rows, cols);
        EXPECT_EQ(t.take(), "");
        EXPECT_EQ(m->n_rows, rows);
        EXPECT_EQ(m->n_cols, cols);
        // Rows from 5 and columns from 4 are the new ones. Their heads must be null, or any walk
        // over the grown matrix would run into whatever the enlarged array held.
        for (int i = 5; i < rows; ++i) EXPECT_EQ(m->rows[i], nullptr);
        for (int j = 4; j < cols; ++j) EXPECT_EQ(m->cols[j], nullptr);
        EXPECT_EQ(all_links(m), links);
        EXPECT_EQ(addresses(m), before);
        EXPECT_EQ(dense<int64_t>::of(m), reshaped(values, rows, cols));
        EXPECT_TRUE(lists_consistent(m));
        // The new positions are usable.
        int64_t v = 77;
        // Sets the last corner, which lies in a new row, a new column or both, so a new head has
        // to accept an element.
        vorn_matrix_set(m, rows - 1, cols - 1, &v);
        EXPECT_TRUE(lists_consistent(m));
        vorn_matrix_free(m);
    }
}

TEST(MatrixResize, ShrinkingBothReleasesRemovedRowsFirstThenRemovedColumns) {
    counting_type t;
    // At 100 percent the pattern does not depend on the seed, so the destroy log can be written
    // out in full below.
    vorn_matrix *m = tagged_matrix(t, 4, 4, 100, 0);
    vorn_matrix_resize(m, 2, 3);
    // Rows 2 and 3 row by row, then column 3 of the kept rows.
    EXPECT_EQ(t.take(),
              "destroy 2001, destroy 2002, destroy 2003, destroy 2004, destroy 3001, destroy 3002, "
              "destroy 3003, destroy 3004, destroy 4, destroy 1004");
    EXPECT_TRUE(lists_consistent(m));
    // Ten of the sixteen elements are gone. Those at (2, 3) and (3, 3) lie in both a removed row
    // and the removed column, and they go with their rows, once each.
    EXPECT_EQ(element_count(m), 6u);
    vorn_matrix_free(m);
}

TEST(MatrixResize, ShrinkingRowsEmptiesAColumnWhoseFirstElementIsRemoved) {
    counting_type t;
    // Column 1 has its single element in row 3, and column 2 has elements in rows 2 and 3 only.
    // Both columns lose their head along with everything behind it, while column 0 keeps rows 0
    // and 1.
    vorn_matrix *m = tagged_matrix_at(t, 4, 3, {{0, 0}, {3, 1}, {2, 2}, {3, 2}, {1, 0}});
    auto values = dense<int64_t>::of(m);
    vorn_matrix_resize(m, 2, 3);
    EXPECT_EQ(t.take(), "destroy 2003, destroy 3002, destroy 3003");
    EXPECT_EQ(m->cols[1], nullptr);
    EXPECT_EQ(m->cols[2], nullptr);
    EXPECT_EQ(dense<int64_t>::of(m), reshaped(values, 2, 3));
    EXPECT_TRUE(lists_consistent(m));
    vorn_matrix_free(m);
}

TEST(MatrixResize, ShrinkingToNothingDestroysEveryElementOnce) {
    counting_type t;
    for (auto [rows, cols] : {std::pair{0, 4}, std::pair{3, 0}, std::pair{0, 0}}) {
        SCOPED_TRACE(testing::Message() << rows << "x" << cols);
        vorn_matrix *m = tagged_matrix(t, 3, 4, 70, 13);
        auto values = dense<int64_t>::of(m);
        std::vector<std::pair<int, int>> order;  // rows 0.. row-major, or columns 0.. column-major
        // When the rows go to 0, all elements leave with their rows, and that includes 0x0, since
        // rows are handled before columns. With 3x0 no row is removed, so the same elements leave
        // column by column.
        if (rows == 0) {
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 4; ++j) order.emplace_back(i, j);
        } else {
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 3; ++i) order.emplace_back(i, j);
        }
        vorn_matrix_resize(m, rows, cols);
        EXPECT_EQ(t.take(), destroys(values, order));
        EXPECT_EQ(m->n_rows, rows);
        EXPECT_EQ(m->n_cols, cols);
        EXPECT_EQ(element_count(m), 0u);
        EXPECT_TRUE(lists_consistent(m));
        vorn_matrix_resize(m, 2, 2);  // an empty dimension grows again
        EXPECT_TRUE(lists_consistent(m));
        vorn_matrix_free(m);
        // The resize to 2x2 added no elements, so the one destroy left for the free is that of the
        // matrix's zero value.
        EXPECT_EQ(t.take(), "destroy 0");
    }
}

// Against a dense reference, with the exact order of destroy calls: removed
// rows row-major, then the removed columns of the kept rows column-major.
TEST(MatrixResize, MatchesTheDenseReferenceOnRandomMatrices) {
    counting_type t;
    unsigned seed = 100;
    // Covers shrinking both sizes, shrinking one while the other grows, single rows and columns,
    // and removing just the last row or column. The seed advances with each case, so every case
    // has its own pattern.
    for (auto [rows, cols, new_rows, new_cols] :
         {std::tuple{9, 7, 4, 3}, {9, 7, 12, 3}, {9, 7, 4, 10}, {1, 9, 1, 2}, {9, 1, 2, 1},
          {6, 6, 6, 5}, {6, 6, 5, 6}, {20, 20, 3, 17}}) {
        SCOPED_TRACE(testing::Message() << rows << "x" << cols << " -> " << new_rows << "x" << new_cols);
        vorn_matrix *m = tagged_matrix(t, rows, cols, 45, ++seed);
        auto values = dense<int64_t>::of(m);
        auto before = addresses(m);
        std::vector<std::pair<int, int>> order;
        for (int i = new_rows; i < rows; ++i)
            for (int j = 0; j < cols; ++j) order.emplace_back(i, j);
        // The kept rows are counted by the smaller of the old and new sizes: for 9x7 -> 12x3 the
        // loop stops at row 9, where the reference ends. For 9x7 -> 4x3 rows 4 to 8 come first,
        // then columns 3 to 6 of rows 0 to 3.
        for (int j = new_cols; j < cols; ++j)
            for (int i = 0; i < std::min(rows, new_rows); ++i) order.emplace_back(i, j);
        vorn_matrix_resize(m, new_rows, new_cols);
        EXPECT_EQ(t.take(), destroys(values, order));
        EXPECT_TRUE(lists_consistent(m));
        EXPECT_EQ(dense<int64_t>::of(m), reshaped(values, new_rows, new_cols));
        EXPECT_TRUE(kept_addresses(m, before));
        vorn_matrix_free(m);
        t.take();
    }
}

TEST(MatrixResize, OwnedValuesOfRemovedElementsAreReleased) {
    boxed_type t;
    vorn_matrix *m = vorn_matrix_alloc(6, 6, &t.info);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            if ((i + 2 * j) % 3) {
                void *v;
                // The box made here is handed over with the set and the test never releases it
                // itself. The live count at the end is therefore what shows that the matrix
                // released it.
                t.put_new(&v, i * 6 + j);
                vorn_matrix_set(m, i, j, &v);
            }
    // Each of these two calls grows one dimension and shrinks the other: columns 3 to 5 go while
    // rows are added, then rows 2 to 7 go while columns are added.
    vorn_matrix_resize(m, 8, 3);
    vorn_matrix_resize(m, 2, 7);
    EXPECT_TRUE(lists_consistent(m));
    vorn_matrix_resize(m, 0, 0);
    EXPECT_EQ(t.live, 1);  // the zero value
    vorn_matrix_free(m);
    EXPECT_EQ(t.live, 0);
}

// ---------------------------------------------------------------------------
// Column transfer
// ---------------------------------------------------------------------------

struct MatrixTransfer : testing::Test {
    counting_type t;
    // A test has to assign both, because TearDown checks and frees both whatever the test did.
    // They share the descriptor in `t`, which is declared in the same fixture and so outlives
    // them.
    vorn_matrix *src = nullptr, *dest = nullptr;
    void TearDown() override {
        EXPECT_TRUE(lists_consistent(src));
        EXPECT_TRUE(lists_consistent(dest));
        vorn_matrix_free(src);
        vorn_matrix_free(dest);
    }
};

TEST_F(MatrixTransfer, MovesColumnsTwoAndThreeToTheFrontOfDest) {
    // Row 2 has nothing in the range but an element after it.
    src = tagged_matrix_at(t, 4, 5, {{0, 0}, {0, 2}, {0, 3}, {0, 4}, {1, 3}, {2, 1}, {2, 4}, {3, 2}});
    dest = vorn_matrix_alloc(4, 2, &t.info);
    t.take();
    auto values = dense<int64_t>::of(src);
    auto before = addresses(src);
    vorn_matrix_transfer_cols(src, 2, 2, dest, 0);
    // Elements are relinked and not copied and destroyed, so the log stays empty.
    EXPECT_EQ(t.take(), "");
    // Starts as the full source and has the moved cells zeroed below, while the new dest reference
    // starts at zero and receives them.
    dense<int64_t> expect_src = values, expect_dest(4, 2);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 2; ++k) {
            expect_dest(i, k) = values(i, 2 + k);
            expect_src(i, 2 + k) = 0;
        }
    EXPECT_EQ(dense<int64_t>::of(src), expect_src);
    EXPECT_EQ(dense<int64_t>::of(dest), expect_dest);
    EXPECT_EQ(src->cols[2], nullptr);
    EXPECT_EQ(src->cols[3], nullptr);
    EXPECT_EQ(dest->rows[2], nullptr);
    EXPECT_EQ(src->n_cols, 5);
    EXPECT_EQ(dest->n_cols, 2);
    // Tags keep naming the source position after the move, so one address map taken from `src`
    // serves for both halves.
    EXPECT_TRUE(kept_addresses(src, before));
    EXPECT_TRUE(kept_addresses(dest, before));
}

TEST_F(MatrixTransfer, CountZeroChangesNothing) {
    src = tagged_matrix(t, 5, 6, 60, 21);
    dest = vorn_matrix_alloc(5, 3, &t.info);
    auto links = all_links(src);
    vorn_matrix_transfer_cols(src, 2, 0, dest, 1);
    // Both starts equal the column count, one past the last column. With a count of 0 this is a
    // legal call, since 6 + 0 <= 6 and 3 + 0 <= 3.
    vorn_matrix_transfer_cols(src, 6, 0, dest, 3);
    EXPECT_EQ(all_links(src), links);
    EXPECT_EQ(element_count(dest), 0u);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(dest->cols[j], nullptr);
}

TEST_F(MatrixTransfer, EqualStartAndDstartKeepTheColumnNumbers) {
    src = tagged_matrix(t, 5, 6, 70, 22);
    dest = vorn_matrix_alloc(5, 8, &t.info);
    t.take();
    auto values = dense<int64_t>::of(src);
    vorn_matrix_transfer_cols(src, 1, 4, dest, 1);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 8; ++j)
            EXPECT_EQ(dense<int64_t>::of(dest)(i, j), (j >= 1 && j < 5) ? values(i, j) : 0);
    // With no shift the column in the tag is also the column in `dest`, so each element's `col`
    // can be checked against its own value.
    for (int i = 0; i < 5; ++i)
        for (const vorn_element *e = dest->rows[i]; e; e = e->row_next)
            EXPECT_EQ(*static_cast<const int64_t *>(VORN_M_VALUE(e)), tag(i, static_cast<int>(e->col)));
}

// Against a dense reference on random matrices, then on into a third matrix.
TEST_F(MatrixTransfer, MatchesTheDenseReferenceOnRandomMatrices) {
    // Placeholders, so that the loop can begin by freeing the previous pair. The pair of the last
    // case is left for TearDown.
    src = vorn_matrix_alloc(1, 1, &t.info);
    dest = vorn_matrix_alloc(1, 1, &t.info);
    unsigned seed = 200;
    // The cases include a whole source, the last column going to the last column, a range that
    // ends exactly at the end of `dest`, and matrices with no rows.
    for (auto [rows, src_cols, dest_cols, start, count, dstart] :
         {std::tuple{8, 10, 6, 3, 4, 2}, {8, 10, 6, 0, 6, 0}, {8, 10, 10, 0, 10, 0},
          {8, 10, 12, 9, 1, 11}, {1, 7, 7, 2, 5, 0}, {15, 3, 9, 0, 3, 6}, {0, 4, 4, 1, 2, 1}}) {
        SCOPED_TRACE(testing::Message() << "start " << start << " count " << count << " dstart " << dstart);
        vorn_matrix_free(src);
        vorn_matrix_free(dest);
        src = tagged_matrix(t, rows, src_cols, 50, ++seed);
        dest = vorn_matrix_alloc(rows, dest_cols, &t.info);
        t.take();
        auto values = dense<int64_t>::of(src);
        auto before = addresses(src);
        vorn_matrix_transfer_cols(src, start, count, dest, dstart);
        EXPECT_EQ(t.take(), "");
        dense<int64_t> expect_src = values, expect_dest(rows, dest_cols);
        for (int i = 0; i < rows; ++i)
            for (int k = 0; k < count; ++k) {
                expect_dest(i, dstart + k) = values(i, start + k);
                expect_src(i, start + k) = 0;
            }
        EXPECT_EQ(dense<int64_t>::of(src), expect_src);
        EXPECT_EQ(dense<int64_t>::of(dest), expect_dest);
        EXPECT_TRUE(lists_consistent(src));
        EXPECT_TRUE(lists_consistent(dest));
        EXPECT_TRUE(kept_addresses(src, before));
        EXPECT_TRUE(kept_addresses(dest, before));
        // Moved on again into a fresh matrix, numbered from 0.
        vorn_matrix *third = vorn_matrix_alloc(rows, count, &t.info);
        // Everything `dest` holds lies in the moved range, so this second move must leave it empty
        // and still consistent. The addresses are checked against the map of the first source, so
        // they have to survive both moves.
        vorn_matrix_transfer_cols(dest, dstart, count, third, 0);
        dense<int64_t> expect_third(rows, count);
        for (int i = 0; i < rows; ++i)
            for (int k = 0; k < count; ++k) expect_third(i, k) = values(i, start + k);
        EXPECT_EQ(dense<int64_t>::of(third), expect_third);
        EXPECT_TRUE(lists_consistent(third));
        EXPECT_TRUE(kept_addresses(third, before));
        EXPECT_EQ(element_count(dest), 0u);
        vorn_matrix_free(third);
    }
}

// ---------------------------------------------------------------------------
// Row and column deletion
// ---------------------------------------------------------------------------

dense<int64_t> without_row(const dense<int64_t> &d, int r) {
    dense<int64_t> x(d.n_rows - 1, d.n_cols);
    // Rows from `r` on are read one further down: with four rows and `r` = 1, the result takes
    // rows 0, 2 and 3. `d` must have at least one row.
    for (int i = 0; i < x.n_rows; ++i)
        for (int j = 0; j < d.n_cols; ++j) x(i, j) = d(i < r ? i : i + 1, j);
    return x;
}

dense<int64_t> without_col(const dense<int64_t> &d, int c) {
    // The same shift for columns: those from `c` on come from one place further right, and `d`
    // needs at least one column.
    dense<int64_t> x(d.n_rows, d.n_cols - 1);
    for (int i = 0; i < d.n_rows; ++i)
        for (int j = 0; j < x.n_cols; ++j) x(i, j) = d(i, j < c ? j : j + 1);
    return x;
}

// Every row of a random matrix deleted in turn from a fresh matrix, against
// the dense reference; the deleted row's values are destroyed by column.
TEST(MatrixDelete, RowMatchesTheDenseReference) {
    counting_type t;
    for (auto [rows, cols] : {std::pair{7, 6}, std::pair{1, 5}, std::pair{6, 1}}) {
        for (int r = 0; r < rows; ++r) {
            SCOPED_TRACE(testing::Message() << rows << "x" << cols << " row " << r);
            vorn_matrix *m = tagged_matrix(t, rows, cols, 55, 300 + static_cast<unsigned>(r));
            auto values = dense<int64_t>::of(m);
            auto before = addresses(m);
            // Kept to show that deletion lowers the row count and shifts the heads within the same
            // array.
            vorn_element **heads = m->rows;
            std::vector<std::pair<int, int>> order;
            // Names the whole row; `destroys` leaves out the empty cells, so the expected log has
            // the filled ones by ascending column.
            for (int j = 0; j < cols; ++j) order.emplace_back(r, j);
            vorn_matrix_del_row(m, r);
            EXPECT_EQ(t.take(), destroys(values, order));
            EXPECT_EQ(m->n_rows, rows - 1);
            EXPECT_EQ(m->rows, heads);  // the allocation stays
            EXPECT_TRUE(lists_consistent(m));
            EXPECT_EQ(dense<int64_t>::of(m), without_row(values, r));
            EXPECT_TRUE(kept_addresses(m, before));
            vorn_matrix_free(m);
            t.take();
        }
    }
}

TEST(MatrixDelete, ColumnMatchesTheDenseReference) {
    counting_type t;
    for (auto [rows, cols] : {std::pair{6, 7}, std::pair{5, 1}, std::pair{1, 6}}) {
        for (int c = 0; c < cols; ++c) {
            SCOPED_TRACE(testing::Message() << rows << "x" << cols << " col " << c);
            vorn_matrix *m = tagged_matrix(t, rows, cols, 55, 400 + static_cast<unsigned>(c));
            auto values = dense<int64_t>::of(m);
            auto before = addresses(m);
            // As for rows, the head array must be the same one afterwards, with only the count
            // lowered.
            vorn_element **heads = m->cols;
            std::vector<std::pair<int, int>> order;
            // A deleted column is destroyed from the top row down.
            for (int i = 0; i < rows; ++i) order.emplace_back(i, c);
            vorn_matrix_del_col(m, c);
            EXPECT_EQ(t.take(), destroys(values, order));
            EXPECT_EQ(m->n_cols, cols - 1);
            EXPECT_EQ(m->cols, heads);
            EXPECT_TRUE(lists_consistent(m));
            EXPECT_EQ(dense<int64_t>::of(m), without_col(values, c));
            EXPECT_TRUE(kept_addresses(m, before));
            vorn_matrix_free(m);
            t.take();
        }
    }
}

TEST(MatrixDelete, RowWithoutElementsOnlyRenumbers) {
    counting_type t;
    vorn_matrix *m = tagged_matrix_at(t, 4, 3, {{0, 1}, {2, 0}, {3, 2}, {3, 0}});
    // This is the element at (2, 0). Deleting the empty row 1 must move its head up to row 1 and
    // relabel it in place.
    const vorn_element *below = m->rows[2];
    vorn_matrix_del_row(m, 1);
    EXPECT_EQ(t.take(), "");
    EXPECT_EQ(m->rows[1], below);
    EXPECT_EQ(below->row, 1u);
    EXPECT_EQ(m->rows[2]->row, 2u);
    EXPECT_TRUE(lists_consistent(m));
    // The last row: nothing below to renumber.
    vorn_matrix_del_row(m, 2);
    // The row deleted here was row 3 at first. Tags are not renumbered, so the log still shows
    // 3001 and 3003.
    EXPECT_EQ(t.take(), "destroy 3001, destroy 3003");
    EXPECT_EQ(below->row, 1u);
    EXPECT_TRUE(lists_consistent(m));
    vorn_matrix_free(m);
}

TEST(MatrixDelete, TheOnlyRowOrColumnLeavesEmptyLists) {
    counting_type t;
    vorn_matrix *m = tagged_matrix_at(t, 1, 3, {{0, 0}, {0, 2}});
    vorn_matrix_del_row(m, 0);
    EXPECT_EQ(t.take(), "destroy 1, destroy 3");
    EXPECT_EQ(m->n_rows, 0);
    // The column count is unaffected, so all three column heads still exist and must be null once
    // the single row is gone.
    for (int j = 0; j < 3; ++j) EXPECT_EQ(m->cols[j], nullptr);
    EXPECT_TRUE(lists_consistent(m));
    vorn_matrix_free(m);
    m = tagged_matrix_at(t, 3, 1, {{1, 0}, {2, 0}});
    vorn_matrix_del_col(m, 0);
    EXPECT_EQ(t.take(), "destroy 1001, destroy 2001");
    EXPECT_EQ(m->n_cols, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m->rows[i], nullptr);
    EXPECT_TRUE(lists_consistent(m));
    vorn_matrix_free(m);
}

// Deleting a column reads row lists only, so it works before the column
// lists of an eliminated matrix are rebuilt.
TEST(MatrixDelete, ColumnWithStaleColumnLists) {
    counting_type t;
    vorn_matrix *m = tagged_matrix(t, 6, 6, 60, 500);
    auto values = dense<int64_t>::of(m);
    scramble_col_links(m);
    vorn_matrix_del_col(m, 2);
    // Only the row lists can be checked yet, because the column links still hold garbage. The
    // rebuild that follows relies on the column labels that the deletion has already lowered.
    EXPECT_TRUE(row_lists_consistent(m));
    vorn_matrix_fix_col_pointers(m);
    EXPECT_TRUE(lists_consistent(m));
    EXPECT_EQ(dense<int64_t>::of(m), without_col(values, 2));
    vorn_matrix_free(m);
}

TEST(MatrixDelete, WithoutDestroyNothingIsCalled) {
    counting_type t(true, false);
    vorn_matrix *m = tagged_matrix(t, 5, 5, 80, 501);
    // All three calls remove elements: the deletions bring 5x5 down to 4x4, and the resize cuts
    // that to 2x2. The log must stay empty through all of it.
    vorn_matrix_del_row(m, 2);
    vorn_matrix_del_col(m, 0);
    vorn_matrix_resize(m, 2, 2);
    EXPECT_EQ(t.take(), "");
    EXPECT_TRUE(lists_consistent(m));
    vorn_matrix_free(m);
}

TEST(MatrixDelete, OwnedValuesAreReleased) {
    boxed_type t;
    vorn_matrix *m = vorn_matrix_alloc(5, 5, &t.info);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            if ((i * j) % 4 != 1) {
                void *v;
                t.put_new(&v, i * 5 + j + 1);
                vorn_matrix_set(m, i, j, &v);
            }
    // Each index refers to the matrix as it stands at that call. The last call finds four columns,
    // so its 3 is the last one, which was column 4 at the start.
    vorn_matrix_del_row(m, 4);
    vorn_matrix_del_col(m, 1);
    vorn_matrix_del_row(m, 0);
    vorn_matrix_del_col(m, 3);
    EXPECT_TRUE(lists_consistent(m));
    vorn_matrix_free(m);
    EXPECT_EQ(t.live, 0);
}

// ---------------------------------------------------------------------------
// Pointer dump
// ---------------------------------------------------------------------------

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The separate declaration above carries the format attribute, which lets the compiler check the
// arguments as it does for printf. The buffer takes up to 255 characters and longer text is cut,
// which is ample for a line with two pointers.
std::string format(const char *fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Runs the dump in a child process to collect what it prints. The addresses in that output must be
// those of the parent, since callers build the expected text from their own pointers.
std::string dump_of(const vorn_matrix *m) {
    auto r = run_in_child([&] { vorn_matrix_print_pointers(m); });
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    return r.out;
}

TEST(MatrixPrintPointers, ListsEachRowInColumnOrder) {
    counting_type t;
    // Position (1, 2) is set before (1, 0), so the expected line for row 1 shows that the dump
    // follows column order and not the order of insertion.
    vorn_matrix *m = tagged_matrix_at(t, 2, 3, {{1, 2}, {0, 1}, {1, 0}});
    const vorn_element *e01 = m->rows[0], *e10 = m->rows[1], *e12 = m->rows[1]->row_next;
    std::string expect = format("Matrix %p - %d rows, %d columns:\n", static_cast<void *>(m), 2, 3) +
                         "Printing element pointers.\n" +
                         format("Row %d:\t[%d]%p\n", 0, 1, static_cast<const void *>(e01)) +
                         format("Row %d:\t[%d]%p\t[%d]%p\n", 1, 0, static_cast<const void *>(e10), 2,
                                static_cast<const void *>(e12)) +
                         "End matrix.\n";
    EXPECT_EQ(dump_of(m), expect);
    EXPECT_EQ(t.take(), "");
    vorn_matrix_free(m);
}

TEST(MatrixPrintPointers, EmptyRowsAndNoRows) {
    counting_type t;
    vorn_matrix *m = vorn_matrix_alloc(3, 2, &t.info);
    // A row without elements still gets its label, with no tab after it, and a matrix with no rows
    // prints just the heading and the closing line.
    EXPECT_EQ(dump_of(m), format("Matrix %p - 3 rows, 2 columns:\n", static_cast<void *>(m)) +
                              "Printing element pointers.\nRow 0:\nRow 1:\nRow 2:\nEnd matrix.\n");
    vorn_matrix *none = vorn_matrix_alloc(0, 4, &t.info);
    EXPECT_EQ(dump_of(none), format("Matrix %p - 0 rows, 4 columns:\n", static_cast<void *>(none)) +
                                 "Printing element pointers.\nEnd matrix.\n");
    vorn_matrix_free(m);
    vorn_matrix_free(none);
}

// ---------------------------------------------------------------------------
// Contract checks
// ---------------------------------------------------------------------------

struct EditingDeathTest : testing::Test {
    counting_type t;
    // Built from `t`, so it has to be declared after it: members are initialised in the order of
    // declaration.
    vorn_value_info loud = loud_info(t);
    vorn_matrix *m = nullptr;
    void SetUp() override {
        // Every position is filled, so a call that released anything before its check failed would
        // have something to destroy and would print.
        m = vorn_matrix_alloc(3, 4, &loud);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) {
                int64_t v = tag(i, j);
                vorn_matrix_set(m, i, j, &v);
            }
    }
    void TearDown() override { vorn_matrix_free(m); }
};

// Refused before anything is released: a loud destroy would write stdout.
TEST_F(EditingDeathTest, ResizeRefusesNegativeSizes) {
    EXPECT_CONTRACT_FAILURE("vorn_utils.cpp", "new_rows >= 0", vorn_matrix_resize(m, -1, 2));
    // Both sizes are negative here, and the row check is the one that must be reported.
    EXPECT_CONTRACT_FAILURE("vorn_utils.cpp", "new_rows >= 0", vorn_matrix_resize(m, INT_MIN, -1));
    EXPECT_CONTRACT_FAILURE("vorn_utils.cpp", "new_cols >= 0", vorn_matrix_resize(m, 1, -1));
}

TEST_F(EditingDeathTest, TransferChecksInOrder) {
    // Descriptors are compared by address, so a copy with equal contents must still be refused.
    vorn_value_info twin = loud;  // same contents, another type
    vorn_matrix *src = vorn_matrix_alloc(3, 5, &loud);
    vorn_matrix *taller = vorn_matrix_alloc(4, 5, &loud);
    vorn_matrix *alien = vorn_matrix_alloc(3, 5, &twin);
    vorn_matrix *dest = vorn_matrix_alloc(3, 3, &loud);
    // Many cases break several rules at once, and `text` names the one to be reported first. For
    // instance start -5 with count 100 ends at 95, past column 5, so the upper bound is reported
    // before the negative start. Start -1 with count 2 ends at 1 and passes both upper bounds, so
    // `start >= 0` is what fails. The INT_MAX cases need the sum to be judged correctly although
    // it does not fit an int.
    struct {
        vorn_matrix *from;
        int start, count;
        vorn_matrix *to;
        int dstart;
        const char *text;
    } cases[] = {
        {src, 0, 1, src, 4, "src!=dest"},
        {src, 9, 9, src, 9, "src!=dest"},
        {src, 9, 9, taller, 9, "src->n_rows == dest->n_rows"},
        {taller, 0, 1, src, 0, "src->n_rows == dest->n_rows"},
        {src, 9, 9, alien, 9, "src->vinfo == dest->vinfo"},
        {src, 3, 3, dest, 9, "start+count <= src->n_cols"},
        {src, INT_MAX, 1, dest, 0, "start+count <= src->n_cols"},
        {src, 1, INT_MAX, dest, 0, "start+count <= src->n_cols"},
        {src, -5, 100, dest, -5, "start+count <= src->n_cols"},
        {src, 0, 2, dest, 2, "dstart+count <= dest->n_cols"},
        {src, 0, 1, dest, INT_MAX, "dstart+count <= dest->n_cols"},
        {src, -1, 2, dest, -1, "start >= 0"},
        {src, 2, -1, dest, -1, "count >= 0"},
        {src, 0, 1, dest, -1, "dstart >= 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_CONTRACT_FAILURE("vorn_utils.cpp", c.text,
                                vorn_matrix_transfer_cols(c.from, c.start, c.count, c.to, c.dstart));
    }
    for (vorn_matrix *x : {src, taller, alien, dest}) vorn_matrix_free(x);
}

// A dest that holds elements would lose them from their lists.
TEST_F(EditingDeathTest, TransferRefusesADestThatHoldsElements) {
    // Has the same row count and descriptor as `m`, so the checks on those pass and the full `m`
    // as destination is the only thing wrong.
    vorn_matrix *src = vorn_matrix_alloc(3, 4, &loud);
    EXPECT_CONTRACT_FAILURE("vorn_utils.cpp", "no_elements(dest)", vorn_matrix_transfer_cols(src, 0, 1, m, 0));
    // A count of 0 would move nothing, yet the destination is still required to be empty.
    EXPECT_CONTRACT_FAILURE("vorn_utils.cpp", "no_elements(dest)", vorn_matrix_transfer_cols(src, 1, 0, m, 0));
    vorn_matrix_free(src);
}

TEST_F(EditingDeathTest, DeletionRefusesIndicesOutsideTheMatrix) {
    // Negative indices are expected to fail with the same text as those past the end.
    for (int row : {3, -1, INT_MIN, INT_MAX})
        EXPECT_CONTRACT_FAILURE("vorn_utils.cpp", "row < m->n_rows", vorn_matrix_del_row(m, row));
    for (int col : {4, -1, INT_MIN})
        EXPECT_CONTRACT_FAILURE("vorn_utils.cpp", "col < m->n_cols", vorn_matrix_del_col(m, col));
    // A 0x0 matrix has no valid index, so even 0 is refused.
    vorn_matrix *empty = vorn_matrix_alloc(0, 0, &loud);
    EXPECT_CONTRACT_FAILURE("vorn_utils.cpp", "row < m->n_rows", vorn_matrix_del_row(empty, 0));
    EXPECT_CONTRACT_FAILURE("vorn_utils.cpp", "col < m->n_cols", vorn_matrix_del_col(empty, 0));
    vorn_matrix_free(empty);
}

}  // namespace
