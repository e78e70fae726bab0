// Matrix storage: creation, storing, reading, find-or-create, identity,
// overlay, clearing and destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The value is passed as the address of a by-value parameter that is gone once the call returns,
// so the reads in these tests work only if the matrix keeps the bytes and not the pointer.
void set_i64(vorn_matrix *m, int row, int col, int64_t v) { vorn_matrix_set(m, row, col, &v); }

int64_t get_i64(const vorn_matrix *m, int row, int col) {
    // Starts at -1 so that a get which writes nothing cannot pass for a position that reads zero.
    int64_t v = -1;
    vorn_matrix_get(m, row, col, &v);
    return v;
}

// Walks the row links directly instead of calling get, which reads 0 for an absent element and a
// stored zero alike. The returned pointer also lets tests check that an element kept its identity.
// Gives nullptr when the row has no such column.
const vorn_element *element_at(const vorn_matrix *m, int row, int col) {
    for (const vorn_element *e = m->rows[row]; e; e = e->row_next)
        if (e->col == static_cast<uint32_t>(col)) return e;
    return nullptr;
}

// Columns are returned in link order, unsorted, so comparing with an expected vector checks the
// order of the list as well as its contents.
std::vector<uint32_t> row_cols(const vorn_matrix *m, int row) {
    std::vector<uint32_t> cols;
    for (const vorn_element *e = m->rows[row]; e; e = e->row_next) cols.push_back(e->col);
    return cols;
}

// Every element is linked into a row list and a column list, so an insert or removal can be right
// in one and wrong in the other. Tests check this direction separately.
std::vector<uint32_t> col_rows(const vorn_matrix *m, int col) {
    std::vector<uint32_t> rows;
    for (const vorn_element *e = m->cols[col]; e; e = e->col_next) rows.push_back(e->row);
    return rows;
}

// Tests that use m get a consistency check of both list directions after their last step. Those
// that build their own matrices leave m null, and TearDown skips it. The descriptor in type has to
// outlive m, because freeing the matrix still calls through it.
struct MatrixStorage : testing::Test {
    counting_type type;
    vorn_matrix *m = nullptr;
    void make(int rows, int cols) {
        m = vorn_matrix_alloc(rows, cols, &type.info);
        ASSERT_NE(m, nullptr);
        // Drops the "zero" call logged by the allocation, so a test's first take() shows just its
        // own operations.
        type.take();
    }
    void TearDown() override {
        if (m) {
            EXPECT_TRUE(lists_consistent(m));
            vorn_matrix_free(m);
        }
    }
};

TEST_F(MatrixStorage, NewMatrixCallsZeroOnceAndReadsZeroEverywhere) {
    m = vorn_matrix_alloc(3, 4, &type.info);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(type.take(), "zero");
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(get_i64(m, i, j), 0);
    EXPECT_EQ(element_count(m), 0u);
    // The twelve reads above logged nothing: absent positions are served from the zero value made
    // once at allocation.
    EXPECT_EQ(type.take(), "");
}

TEST_F(MatrixStorage, ZeroDimensionsAreValidMatrices) {
    for (auto [rows, cols] : {std::pair{0, 0}, std::pair{0, 5}, std::pair{5, 0}}) {
        vorn_matrix *z = vorn_matrix_alloc(rows, cols, &type.info);
        ASSERT_NE(z, nullptr) << rows << "x" << cols;
        EXPECT_EQ(z->n_rows, rows);
        EXPECT_EQ(z->n_cols, cols);
        // The diagonal length is the smaller dimension, 0 for all three shapes, so identity has
        // nothing to create and must not touch a row or column head.
        vorn_matrix_identity(z);
        EXPECT_EQ(element_count(z), 0u);
        vorn_matrix_free(z);
    }
}

// Pages of this process that are resident, from /proc/self/statm.
long resident_pages() {
    // The second field is the resident count. It stays or becomes -1 when the file cannot be
    // opened or parsed, which the caller rejects by requiring a positive baseline.
    long size = 0, resident = -1;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = -1;
        std::fclose(f);
    }
    return resident;
}

TEST_F(MatrixStorage, NegativeDimensionsAndNullAreRefused) {
    EXPECT_EQ(vorn_matrix_alloc(-1, 2, &type.info), nullptr);
    EXPECT_EQ(vorn_matrix_alloc(2, -1, &type.info), nullptr);
    // There is no result to compare for a null free; the check is that both calls return.
    vorn_matrix_free(nullptr);
    vorn_vector_free(nullptr);
}

// Two hundred million rows and columns of empty lists (3.2 GB of heads):
// they are address space the allocator hands out zero-filled, and neither
// alloc, a clear nor free writes them, so resident memory hardly grows.
TEST_F(MatrixStorage, HugeEmptyMatrixStaysOutOfResidentMemory) {
    // Valgrind's allocator writes the zeros calloc would get from the kernel.
    const char *preload = std::getenv("LD_PRELOAD");
    if (preload && std::strstr(preload, "vgpreload")) GTEST_SKIP() << "the allocator is replaced";
    const long before = resident_pages();
    ASSERT_GT(before, 0);
    // This local hides the fixture's m, which stays null, so TearDown does not walk hundreds of
    // millions of lists.
    vorn_matrix *m = vorn_matrix_alloc(200000000, 200000000, &vorn_double_value_info);
    if (!m) GTEST_SKIP() << "no address space for 3.2 GB of heads";
    // One element in the last row proves that the far end of the heads is usable, while touching
    // very few pages.
    vorn_matrix_double_set(m, 199999999, 7, 1.5);
    EXPECT_EQ(vorn_matrix_double_get(m, 199999999, 7), 1.5);
    vorn_matrix_clear(m);
    // Sampled before the free, since releasing the heads could give pages back and hide any that
    // alloc or clear had written.
    const long during = resident_pages();
    vorn_matrix_free(m);
    // 64 MiB in 4096-byte pages is 16384 pages, whereas writing all 3.2 GB of heads would add
    // about 781250. The margin absorbs unrelated growth of the process.
    EXPECT_LT(during - before, 64L * 1024 * 1024 / 4096) << "resident pages grew by " << during - before;
}

TEST_F(MatrixStorage, StoringZeroAtAnEmptyPositionOnlyAsksIsZero) {
    make(2, 2);
    set_i64(m, 1, 1, 0);
    EXPECT_EQ(type.take(), "is_zero 0");
    EXPECT_EQ(element_count(m), 0u);
}

TEST_F(MatrixStorage, OverwriteKeepsTheElementAndDestroysTheOldValueFirst) {
    make(3, 3);
    set_i64(m, 1, 2, 5);
    const vorn_element *before = element_at(m, 1, 2);
    ASSERT_NE(before, nullptr);
    type.take();
    set_i64(m, 1, 2, 7);
    // The new value is tested before the old one is touched. "destroy 5" also proves the order:
    // had the bytes been overwritten first, the log would show 7. No copy call appears, so set
    // takes the caller's bytes as they are.
    EXPECT_EQ(type.take(), "is_zero 7, destroy 5");
    EXPECT_EQ(element_at(m, 1, 2), before);
    EXPECT_EQ(get_i64(m, 1, 2), 7);
    EXPECT_EQ(*static_cast<int64_t *>(VORN_M_VALUE(before)), 7);
}

TEST_F(MatrixStorage, RemovingAPositionLinksItsNeighboursInBothLists) {
    // Row 0 holds columns 0, 1, 2 and column 1 holds rows 0, 1, 2. Position (0, 1) is therefore in
    // the middle of its row list but at the head of its column list, and removing it exercises
    // both kinds of unlinking.
    make(3, 3);
    for (auto [r, c, v] : {std::tuple{0, 0, 1}, {0, 1, 2}, {0, 2, 3}, {1, 1, 4}, {2, 1, 5}})
        set_i64(m, r, c, v);
    type.take();
    set_i64(m, 0, 1, 0);
    EXPECT_EQ(type.take(), "is_zero 0, destroy 2");
    EXPECT_EQ(get_i64(m, 0, 1), 0);
    EXPECT_EQ(row_cols(m, 0), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(col_rows(m, 1), (std::vector<uint32_t>{1, 2}));
    // Removing a head, then the last element of a column.
    set_i64(m, 1, 1, 0);
    set_i64(m, 2, 1, 0);
    EXPECT_EQ(m->cols[1], nullptr);
    EXPECT_EQ(m->rows[1], nullptr);
    EXPECT_EQ(type.take(), "is_zero 0, destroy 4, is_zero 0, destroy 5");
}

TEST_F(MatrixStorage, RemovingAnAbsentPositionChangesNothing) {
    make(2, 3);
    set_i64(m, 0, 0, 1);
    set_i64(m, 0, 2, 3);
    type.take();
    // Column 1 lies between the stored columns 0 and 2, so the search meets a neighbour that must
    // not be mistaken for the position and removed.
    set_i64(m, 0, 1, 0);
    EXPECT_EQ(type.take(), "is_zero 0");
    EXPECT_EQ(row_cols(m, 0), (std::vector<uint32_t>{0, 2}));
}

// Get accepts a column past the end and reads zero, while set treats the same column as a contract
// failure. The 9 in the last column makes sure the row list is not empty.
TEST_F(MatrixStorage, GetBeyondTheLastColumnReadsZero) {
    make(2, 2);
    set_i64(m, 0, 1, 9);
    EXPECT_EQ(get_i64(m, 0, 2), 0);
    EXPECT_EQ(get_i64(m, 0, 1000), 0);
}

TEST_F(MatrixStorage, FindOrCreateFindsTheSameElementAndLinksNewOnesInOrder) {
    make(3, 3);
    set_i64(m, 0, 0, 1);
    set_i64(m, 0, 2, 2);
    set_i64(m, 2, 1, 3);
    type.take();
    vorn_element *e = nullptr, *again = nullptr;
    // Returns 1 when the element was already there and 0 when it had to be created; the caller
    // needs this to know whether the value bytes are already set.
    EXPECT_EQ(vorn_matrix_find_or_create_element(m, 0, 2, &e), 1);
    EXPECT_EQ(vorn_matrix_find_or_create_element(m, 0, 2, &again), 1);
    EXPECT_EQ(e, again);
    EXPECT_EQ(e, element_at(m, 0, 2));
    vorn_element *created = nullptr;
    // The new element must go between columns 0 and 2 of row 0, and ahead of row 2 in column 1, so
    // it lands mid-list in one direction and at the head in the other.
    EXPECT_EQ(vorn_matrix_find_or_create_element(m, 0, 1, &created), 0);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(type.take(), "");  // no descriptor call, value bytes left to us
    *static_cast<int64_t *>(VORN_M_VALUE(created)) = 42;
    EXPECT_EQ(created->row, 0u);
    EXPECT_EQ(created->col, 1u);
    EXPECT_EQ(row_cols(m, 0), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(col_rows(m, 1), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(get_i64(m, 0, 1), 42);
}

TEST(MatrixStorageOrder, ValuesStoredInAnyOrderLieAscendingInBothLists) {
    gfp t;
    // The fixed seed makes every run draw the same sequence, so a failure can be repeated.
    std::mt19937 rng(7);
    // A single row and a single column stress one list direction each. The other shapes mix both,
    // and 150 draws over 221 cells make repeated positions likely.
    for (auto [rows, cols, count] : {std::tuple{1, 40, 30}, {40, 1, 30}, {13, 17, 150}, {50, 50, 900}}) {
        vorn_matrix *m = vorn_matrix_alloc(rows, cols, &t.info);
        dense<uint32_t> ref(rows, cols);
        for (int k = 0; k < count; ++k) {
            int i = static_cast<int>(rng() % rows), j = static_cast<int>(rng() % cols);
            // About a quarter of the draws are forced to zero, so the sequence also removes
            // elements and stores zeros at empty positions, not just inserts and overwrites.
            uint32_t v = rng() % 4 == 0 ? 0 : static_cast<uint32_t>(rng() % gfp::p);
            vorn_matrix_set(m, i, j, &v);
            ref(i, j) = v;
        }
        EXPECT_TRUE(lists_consistent(m));
        EXPECT_EQ(dense<uint32_t>::of(m), ref);
        size_t nonzero =
            static_cast<size_t>(std::count_if(ref.a.begin(), ref.a.end(), [](uint32_t v) { return v; }));
        // Comparing values alone would miss a zero left in the lists, since it reads the same as
        // an absent element. The count exposes it.
        EXPECT_EQ(element_count(m), nonzero);
        vorn_matrix_free(m);
    }
}

TEST_F(MatrixStorage, NewSmallestColumnBecomesTheRowHead) {
    make(2, 5);
    set_i64(m, 1, 3, 1);
    set_i64(m, 1, 4, 2);
    // Column 0 arrives after 3 and 4, so the head pointer in rows[1] itself must change, not just
    // a link between elements.
    set_i64(m, 1, 0, 3);
    EXPECT_EQ(m->rows[1]->col, 0u);
    EXPECT_EQ(row_cols(m, 1), (std::vector<uint32_t>{0, 3, 4}));
}

TEST_F(MatrixStorage, IdentityFillsTheLeadingDiagonalOnly) {
    for (auto [rows, cols] : {std::pair{3, 5}, std::pair{5, 3}, std::pair{4, 4}}) {
        vorn_matrix *id = vorn_matrix_alloc(rows, cols, &type.info);
        type.take();
        vorn_matrix_identity(id);
        int diag = std::min(rows, cols);
        std::string ones;
        for (int i = 0; i < diag; ++i) ones += (i ? ", " : "") + std::string("one");
        // A 3x5 matrix expects "one, one, one". The absence of is_zero calls shows that the ones
        // are written straight into new elements instead of going through set.
        EXPECT_EQ(type.take(), ones);
        EXPECT_EQ(element_count(id), static_cast<size_t>(diag));
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) EXPECT_EQ(get_i64(id, i, j), i == j ? 1 : 0);
        EXPECT_TRUE(lists_consistent(id));
        vorn_matrix_free(id);
    }
}

TEST_F(MatrixStorage, IdentityOnAFilledMatrixClearsItFirst) {
    make(2, 2);
    set_i64(m, 0, 1, 5);
    set_i64(m, 1, 1, 6);
    type.take();
    vorn_matrix_identity(m);
    // The 6 already sits on the diagonal, yet it is destroyed and made anew: nothing from the old
    // contents is reused, and all of it goes before the first "one".
    EXPECT_EQ(type.take(), "destroy 5, destroy 6, one, one");
    EXPECT_EQ(get_i64(m, 0, 1), 0);
    EXPECT_EQ(get_i64(m, 1, 1), 1);
    EXPECT_EQ(element_count(m), 2u);
}

TEST_F(MatrixStorage, ClearDestroysRowMajorWithoutReadingColumnLists) {
    make(3, 3);
    // Inserted in scrambled order, so the ascending destroy log below can only come from walking
    // the rows in order.
    for (auto [r, c, v] : {std::tuple{2, 0, 7}, {0, 2, 3}, {1, 1, 5}, {0, 0, 1}, {2, 2, 9}})
        set_i64(m, r, c, v);
    type.take();
    // Stale column lists: the heads point at nothing valid.
    auto *bogus = reinterpret_cast<vorn_element *>(alignof(vorn_element));
    for (int j = 0; j < 3; ++j) m->cols[j] = bogus;
    vorn_matrix_clear(m);
    // No "destroy 0" here: clear keeps the matrix's own zero value, which the read of (1, 1) below
    // still needs. Only free gives it up.
    EXPECT_EQ(type.take(), "destroy 1, destroy 3, destroy 5, destroy 7, destroy 9");
    for (int j = 0; j < 3; ++j) EXPECT_EQ(m->cols[j], nullptr);
    EXPECT_EQ(element_count(m), 0u);
    EXPECT_EQ(m->n_rows, 3);
    EXPECT_EQ(get_i64(m, 1, 1), 0);
}

TEST(MatrixFree, DestroysElementsRowMajorThenTheZeroValue) {
    counting_type type;
    vorn_matrix *m = vorn_matrix_alloc(2, 2, &type.info);
    set_i64(m, 1, 0, 4);
    set_i64(m, 0, 1, 2);
    m->cols[0] = m->cols[1] = nullptr;  // stale column lists are not read
    type.take();
    vorn_matrix_free(m);
    // The final "destroy 0" is the zero value made at allocation, released after the elements.
    EXPECT_EQ(type.take(), "destroy 2, destroy 4, destroy 0");
}

TEST(MatrixWithoutOptionalOperations, WorksAndNeverDestroys) {
    counting_type type(false, false);
    vorn_matrix *m = vorn_matrix_alloc(2, 2, &type.info);
    vorn_matrix *dest = vorn_matrix_alloc(2, 2, &type.info);
    set_i64(m, 0, 0, 3);
    set_i64(m, 0, 0, 4);
    set_i64(m, 1, 1, 5);
    set_i64(m, 1, 1, 0);
    vorn_matrix_copy(dest, m);
    vorn_matrix_clear(m);
    vorn_matrix_free(m);
    EXPECT_EQ(get_i64(dest, 0, 0), 4);
    vorn_matrix_free(dest);
    // rfind with position 0 matches only at the start of the string, so this is a prefix test.
    // Overwriting, removing, copying, clearing and freeing above are all covered by the one log.
    for (const auto &call : type.log) EXPECT_EQ(call.rfind("destroy", 0), std::string::npos) << call;
}

// Each position of the setup stands for one overlay case. Besides those noted below, (1, 0) exists
// only in src and must be created in dest.
struct MatrixCopy : testing::Test {
    counting_type type;
    vorn_matrix *src = nullptr, *dest = nullptr;
    void SetUp() override {
        src = vorn_matrix_alloc(2, 3, &type.info);
        dest = vorn_matrix_alloc(2, 3, &type.info);
        set_i64(dest, 0, 0, 10);  // src has nothing here: kept
        set_i64(dest, 0, 1, 11);  // src overwrites
        set_i64(dest, 1, 2, 12);  // src holds a stored zero: emptied
        set_i64(src, 0, 1, 21);
        set_i64(src, 1, 0, 22);
        vorn_element *e;
        // Storing a zero with set would leave no element, so the stored zero has to be made by
        // creating the element and writing its bytes directly.
        vorn_matrix_find_or_create_element(src, 1, 2, &e);
        *static_cast<int64_t *>(VORN_M_VALUE(e)) = 0;
        type.take();
    }
    void TearDown() override {
        EXPECT_TRUE(lists_consistent(dest));
        vorn_matrix_free(src);
        vorn_matrix_free(dest);
    }
};

TEST_F(MatrixCopy, LaysSourceOverDestination) {
    vorn_matrix_copy(dest, src);
    // The source is walked row by row. Each value is duplicated, the duplicate tested, and the old
    // destination value destroyed. The 22 lands on an empty position, so it has no destroy. The
    // zero is not stored, so both the old 12 and the duplicate 0 are destroyed.
    EXPECT_EQ(
        type.take(),
        "copy 21, is_zero 21, destroy 11, copy 22, is_zero 22, copy 0, is_zero 0, destroy 12, destroy 0");
    EXPECT_EQ(get_i64(dest, 0, 0), 10);
    EXPECT_EQ(get_i64(dest, 0, 1), 21);
    EXPECT_EQ(get_i64(dest, 1, 0), 22);
    EXPECT_EQ(get_i64(dest, 1, 2), 0);
    EXPECT_EQ(element_at(dest, 1, 2), nullptr);
    EXPECT_EQ(element_count(dest), 3u);
    EXPECT_EQ(get_i64(src, 0, 1), 21);  // src is only read
}

TEST_F(MatrixCopy, WithoutCopyStoresByteCopiesAndDestroysNoDuplicate) {
    // Both matrices hold a pointer to this descriptor, so changing it after SetUp affects them and
    // they still count as the same type.
    type.info.copy = nullptr;
    vorn_matrix_copy(dest, src);
    // There is no closing "destroy 0": without a copy operation the tested bytes still belong to
    // the source, and destroying them would release its value.
    EXPECT_EQ(type.take(), "is_zero 21, destroy 11, is_zero 22, is_zero 0, destroy 12");
    EXPECT_EQ(get_i64(dest, 0, 1), 21);
}

TEST_F(MatrixCopy, OntoItselfLeavesTheValuesAndDropsStoredZeros) {
    // The lists being read are also the ones being changed: the stored zero at (1, 2) is unlinked
    // during the walk, which must not follow the removed element.
    vorn_matrix_copy(src, src);
    EXPECT_EQ(get_i64(src, 0, 1), 21);
    EXPECT_EQ(get_i64(src, 1, 0), 22);
    EXPECT_EQ(element_at(src, 1, 2), nullptr);
    // Checked here because TearDown examines only dest.
    EXPECT_TRUE(lists_consistent(src));
}

TEST(MatrixBoxed, OwnedValuesAreReleasedExactlyOnce) {
    boxed_type t;
    {
        vorn_matrix *a = vorn_matrix_alloc(4, 4, &t.info);
        vorn_matrix *b = vorn_matrix_alloc(4, 4, &t.info);
        // A nonzero value passes into the matrix's ownership through set, so it must not be
        // destroyed here. A zero is never stored, and without the destroy it would leak.
        auto put = [&](vorn_matrix *m, int r, int c, int64_t x) {
            void *v;
            t.put_new(&v, x);
            vorn_matrix_set(m, r, c, &v);
            if (boxed_type::get(&v) == 0) t.info.destroy(&t, &v);  // a zero stays the caller's
        };
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) put(a, i, j, (i + j) % 3);
        put(a, 1, 1, 8);  // overwrite
        put(a, 2, 1, 0);  // remove
        put(b, 3, 3, 5);
        put(b, 0, 0, 1);
        vorn_matrix_copy(b, a);
        vorn_matrix_copy(b, b);
        vorn_matrix_identity(a);
        vorn_matrix_clear(b);
        put(b, 1, 2, 6);
        vorn_matrix_free(a);
        vorn_matrix_free(b);
    }
    // Covers the matrices' own zero values too, as both have been freed by now. A leaked value
    // would leave the count above 0.
    EXPECT_EQ(t.live, 0);
}

// ---------------------------------------------------------------------------
// Contract checks
// ---------------------------------------------------------------------------

struct MatrixDeathTest : testing::Test {
    counting_type type;
    vorn_matrix *m = nullptr;
    int64_t value = 3;
    void SetUp() override { m = vorn_matrix_alloc(2, 3, &type.info); }
    void TearDown() override { vorn_matrix_free(m); }
};

TEST_F(MatrixDeathTest, SetChecksInOrder) {
    // Several cases break more than one rule, and the expected text names the check that must fire
    // first: (2, 5) with null data reports the row. A negative index fails with the same text as
    // one that is too large.
    struct {
        int row, col;
        bool null_m, null_data;
        const char *text;
    } cases[] = {
        {0, 0, true, true, "m"},
        {2, 0, false, false, "row < m->n_rows"},
        {-1, 0, false, false, "row < m->n_rows"},
        {2, 5, false, true, "row < m->n_rows"},
        {0, 3, false, false, "col < m->n_cols"},
        {1, -1, false, false, "col < m->n_cols"},
        {0, 3, false, true, "col < m->n_cols"},
        {1, 2, false, true, "data"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_CONTRACT_FAILURE(
            "vorn_matrix.cpp", c.text,
            vorn_matrix_set(c.null_m ? nullptr : m, c.row, c.col, c.null_data ? nullptr : &value));
    }
}

TEST_F(MatrixDeathTest, CopyChecksShapeThenDescriptorIdentity) {
    counting_type look_alike;
    // Each of these differs from the 2x3 m in one respect only: taller in rows, wider in columns,
    // other in its descriptor. That way each failure can be tied to a single check.
    vorn_matrix *taller = vorn_matrix_alloc(3, 3, &type.info);
    vorn_matrix *wider = vorn_matrix_alloc(2, 4, &type.info);
    vorn_matrix *other = vorn_matrix_alloc(2, 3, &look_alike.info);
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "src->n_rows == dest->n_rows", vorn_matrix_copy(m, taller));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "src->n_cols == dest->n_cols", vorn_matrix_copy(m, wider));
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "src->vinfo == dest->vinfo", vorn_matrix_copy(m, other));
    // Same contents at another address is another type.
    vorn_value_info same_contents = type.info;
    vorn_matrix *twin = vorn_matrix_alloc(2, 3, &same_contents);
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "src->vinfo == dest->vinfo", vorn_matrix_copy(twin, m));
    // Freed before the function ends because other and twin use descriptors that are locals here.
    for (vorn_matrix *x : {taller, wider, other, twin}) vorn_matrix_free(x);
}

TEST_F(MatrixDeathTest, RemovalReportsColumnListsThatDisagree) {
    set_i64(m, 1, 1, 4);
    // The element is missing from its column list.
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "*col_slot", {
        m->cols[1] = nullptr;
        set_i64(m, 1, 1, 0);
    });
    // The column walk reaches another element with the same row.
    EXPECT_CONTRACT_FAILURE("vorn_matrix.cpp", "*row_slot == *col_slot", {
        vorn_matrix *other = vorn_matrix_alloc(2, 3, &type.info);
        set_i64(other, 1, 1, 4);
        m->cols[1] = other->rows[1];
        set_i64(m, 1, 1, 0);
    });
}

}  // namespace
