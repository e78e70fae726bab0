// Dense front-ends: exact solutions over GF(p) against a dense reference,
// the block layout (strides, padding, cols = 0, vector = block), the
// underspecified relay, values that own memory, and the contract checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "child.hpp"
#include "dense.hpp"
#include "value_types.hpp"
#include "vorn.h"

using namespace vorn_test;

namespace {

using gf_dense = dense<uint32_t>;

// Rank of a dense matrix over GF(p), by row reduction of a copy.
int gf_rank(gf_dense a) {
    int rank = 0;
    for (int c = 0; c < a.n_cols && rank < a.n_rows; ++c) {
        int p = rank;
        while (p < a.n_rows && a(p, c) == 0) ++p;
        if (p == a.n_rows) continue;
        for (int j = 0; j < a.n_cols; ++j) std::swap(a(p, j), a(rank, j));
        for (int r = 0; r < a.n_rows; ++r) {
            if (r == rank || a(r, c) == 0) continue;
            uint32_t f = gfp::div(a(r, c), a(rank, c));
            for (int j = 0; j < a.n_cols; ++j) a(r, j) = gfp::sub(a(r, j), gfp::mul(f, a(rank, j)));
        }
        ++rank;
    }
    return rank;
}

// [a | b] side by side.
gf_dense beside(const gf_dense &a, const gf_dense &b) {
    gf_dense ab(a.n_rows, a.n_cols + b.n_cols);
    for (int r = 0; r < a.n_rows; ++r) {
        for (int j = 0; j < a.n_cols; ++j) ab(r, j) = a(r, j);
        for (int j = 0; j < b.n_cols; ++j) ab(r, a.n_cols + j) = b(r, j);
    }
    return ab;
}

gf_dense gf_product(const gf_dense &a, const gf_dense &x) {
    gf_dense b(a.n_rows, x.n_cols);
    for (int r = 0; r < a.n_rows; ++r)
        for (int j = 0; j < x.n_cols; ++j)
            for (int k = 0; k < a.n_cols; ++k) b(r, j) = gfp::add(b(r, j), gfp::mul(a(r, k), x(k, j)));
    return b;
}

// A random sparse matrix: about `percent` of the positions hold a random
// non-zero value, some of them small.
gf_dense gf_random(std::mt19937 &rng, int rows, int cols, unsigned percent) {
    gf_dense a(rows, cols);
    for (auto &v : a.a) {
        if (rng() % 100 >= percent) continue;
        v = rng() % 3 == 0 ? 1 + static_cast<uint32_t>(rng() % 5)
                           : 1 + static_cast<uint32_t>(rng() % (gfp::p - 1));
    }
    return a;
}

vorn_matrix *to_matrix(gfp &f, const gf_dense &a) {
    vorn_matrix *m = vorn_matrix_alloc(a.n_rows, a.n_cols, &f.info);
    for (int r = 0; r < a.n_rows; ++r)
        for (int c = 0; c < a.n_cols; ++c)
            if (a(r, c)) vorn_matrix_set(m, r, c, &a(r, c));
    return m;
}

// A dense block of uint32 values in rows `stride` bytes apart; the bytes
// past each row's values hold a canary of that row, so that moving them
// from row to row shows too.
struct block {
    int rows, cols;
    size_t stride;
    std::vector<unsigned char> bytes;
    static constexpr unsigned char canary = 0xA5;

    block(const gf_dense &b, size_t padding)
        : rows(b.n_rows),
          cols(b.n_cols),
          stride(b.n_cols * sizeof(uint32_t) + padding),
          bytes(stride * b.n_rows + 1, canary) {
        for (int r = 0; r < rows; ++r) {
            std::memset(bytes.data() + r * stride, row_canary(r), stride);
            for (int i = 0; i < cols; ++i) std::memcpy(at(r, i), &b(r, i), sizeof(uint32_t));
        }
    }
    static unsigned char row_canary(int r) { return static_cast<unsigned char>(canary + 1 + r); }
    unsigned char *at(int r, int i) { return bytes.data() + r * stride + i * sizeof(uint32_t); }
    void *data() { return bytes.data(); }
    gf_dense values() {
        gf_dense d(rows, cols);
        for (int r = 0; r < rows; ++r)
            for (int i = 0; i < cols; ++i) std::memcpy(&d(r, i), at(r, i), sizeof(uint32_t));
        return d;
    }
    bool padding_intact() const {
        for (int r = 0; r < rows; ++r)
            for (size_t k = cols * sizeof(uint32_t); k < stride; ++k)
                if (bytes[r * stride + k] != row_canary(r)) return false;
        return bytes.back() == canary;
    }
};

// ---------------------------------------------------------------------------
// Exact solutions over GF(p)
// ---------------------------------------------------------------------------

struct DenseExact : testing::TestWithParam<bool> {
    gfp f;
    const vorn_gaussian_info *ginfo() const { return GetParam() ? &f.ginfo_scored : &f.ginfo; }
};

// Square systems of full rank: the unique solution, in every block column
// and in the vector form, with the row padding untouched by exchanges.
TEST_P(DenseExact, SquareSystemsGiveTheUniqueSolution) {
    std::mt19937 rng(11);
    int solved = 0;
    for (int iter = 0; iter < 150; ++iter) {
        int n = 1 + static_cast<int>(rng() % 10);
        gf_dense a = gf_random(rng, n, n, 20 + static_cast<unsigned>(rng() % 40));
        if (gf_rank(a) < n) continue;
        gf_dense x = gf_random(rng, n, 3, 80), b = gf_product(a, x);
        block blk(b, 4 * (iter % 3));
        vorn_matrix *reduced = to_matrix(f, a);
        ASSERT_EQ(vorn_gaussian_densematrix(reduced, ginfo(), blk.data(), 3, blk.stride, &f.gainfo), 0);
        vorn_matrix_free(reduced);
        EXPECT_EQ(blk.values(), x) << iter;
        EXPECT_TRUE(blk.padding_intact()) << iter;

        std::vector<uint32_t> v(n);
        for (int r = 0; r < n; ++r) v[r] = b(r, 1);
        vorn_matrix *m = to_matrix(f, a);
        ASSERT_EQ(vorn_gaussian_densevector(m, ginfo(), v.data(), &f.gainfo), 0);
        for (int r = 0; r < n; ++r) EXPECT_EQ(v[r], x(r, 1));
        vorn_matrix_free(m);
        ++solved;
    }
    EXPECT_GT(solved, 60);
}

// Tall systems of full column rank: the solution in the first n_cols rows;
// the surplus rows are zero exactly for the right-hand sides that lie in
// the column space.
TEST_P(DenseExact, TallSystemsLeaveResidualsInTheSurplusRows) {
    std::mt19937 rng(12);
    int solved = 0;
    for (int iter = 0; iter < 150; ++iter) {
        int cols = 1 + static_cast<int>(rng() % 8), rows = cols + 1 + static_cast<int>(rng() % 3);
        gf_dense a = gf_random(rng, rows, cols, 40);
        if (gf_rank(a) < cols) continue;
        gf_dense x = gf_random(rng, cols, 1, 90), consistent = gf_product(a, x);
        gf_dense b(rows, 2);
        for (int r = 0; r < rows; ++r) b(r, 0) = consistent(r, 0);
        for (int r = 0; r < rows; ++r) b(r, 1) = static_cast<uint32_t>(rng() % 4);
        gf_dense b1(rows, 1);
        for (int r = 0; r < rows; ++r) b1(r, 0) = b(r, 1);
        const bool second_consistent = gf_rank(beside(a, b1)) == cols;

        vorn_matrix *m = to_matrix(f, a);
        block blk(b, 8);
        ASSERT_EQ(vorn_gaussian_densematrix(m, ginfo(), blk.data(), 2, blk.stride, &f.gainfo), 0);
        gf_dense out = blk.values();
        bool residual0 = false, residual1 = false;
        for (int r = 0; r < cols; ++r) EXPECT_EQ(out(r, 0), x(r, 0)) << iter;
        for (int r = cols; r < rows; ++r) {
            residual0 |= out(r, 0) != 0;
            residual1 |= out(r, 1) != 0;
            EXPECT_EQ(m->rows[r], nullptr);
        }
        EXPECT_FALSE(residual0) << iter;
        EXPECT_EQ(residual1, !second_consistent) << iter;
        if (second_consistent) {
            // Then the first rows are a solution of the second system too.
            gf_dense x1(cols, 1);
            for (int r = 0; r < cols; ++r) x1(r, 0) = out(r, 1);
            EXPECT_EQ(gf_product(a, x1), b1) << iter;
        }
        EXPECT_TRUE(blk.padding_intact());
        vorn_matrix_free(m);
        ++solved;
    }
    EXPECT_GT(solved, 60);
}

// Without underspecified, a matrix of lower column rank always fails, and the
// engine has freed it (the sanitizer build sees any leak).
TEST_P(DenseExact, RankDeficientSystemsFail) {
    std::mt19937 rng(13);
    for (int iter = 0; iter < 100; ++iter) {
        int cols = 2 + static_cast<int>(rng() % 7), rows = cols + static_cast<int>(rng() % 2);
        gf_dense a = gf_random(rng, rows, cols, 50);
        // One column a combination of two others, or a zero column.
        int c = static_cast<int>(rng() % cols), d = (c + 1) % cols;
        uint32_t k = 1 + static_cast<uint32_t>(rng() % 3);
        for (int r = 0; r < rows; ++r) a(r, c) = iter % 4 == 0 ? 0 : gfp::mul(k, a(r, d));
        ASSERT_LT(gf_rank(a), cols);
        gf_dense b = gf_random(rng, rows, 2, 70);
        block blk(b, 0);
        EXPECT_EQ(vorn_gaussian_densematrix(to_matrix(f, a), ginfo(), blk.data(), 2, blk.stride, &f.gainfo),
                  -1)
            << iter;
    }
}

INSTANTIATE_TEST_SUITE_P(PivotRules, DenseExact, testing::Bool(),
                         [](const auto &info) { return info.param ? "Scored" : "FirstNonZero"; });

// ---------------------------------------------------------------------------
// Underspecified forms
// ---------------------------------------------------------------------------

struct relay_log {
    int calls = 0;
    uint32_t column = 0;
    void *row = nullptr;
    std::vector<uint32_t> seen;   // the row's values as the function found them
    std::vector<uint32_t> write;  // what it writes there
    int answer = 1;
};

int relay_fn(void *context, uint32_t column, void *row) {
    auto *log = static_cast<relay_log *>(context);
    ++log->calls;
    log->column = column;
    log->row = row;
    const size_t n = log->write.size();
    log->seen.assign(n, 0);
    if (n == 0) return log->answer;
    std::memcpy(log->seen.data(), row, n * sizeof(uint32_t));
    std::memcpy(row, log->write.data(), n * sizeof(uint32_t));
    return log->answer;
}

// Column 1 has no element; row 1 is not empty, so the proposed row is row 2,
// handed over by its address before it is exchanged into row 1.
TEST(DenseUnderspecified, RelayGetsTheEmptyRowBeforeTheExchange) {
    gfp f;
    gf_dense a(3, 3), b(3, 2);
    a(0, 0) = 1;
    a(1, 2) = 1;
    for (int r = 0; r < 3; ++r) b(r, 0) = 5 + r, b(r, 1) = 50 + r;
    block blk(b, 12);
    relay_log log;
    log.write = {9, 90};
    vorn_matrix *m = to_matrix(f, a);
    ASSERT_EQ(vorn_gaussian_densematrix_underspecified(m, &f.ginfo, blk.data(), 2, blk.stride, &f.gainfo,
                                                       relay_fn, &log),
              0);
    vorn_matrix_free(m);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.column, 1u);
    EXPECT_EQ(log.row, blk.at(2, 0));
    EXPECT_EQ(log.seen, (std::vector<uint32_t>{7, 52}));
    gf_dense x(3, 2);
    x(0, 0) = 5, x(0, 1) = 50, x(1, 0) = 9, x(1, 1) = 90, x(2, 0) = 6, x(2, 1) = 51;
    EXPECT_EQ(blk.values(), x);
    EXPECT_TRUE(blk.padding_intact());
}

TEST(DenseUnderspecified, VectorFormAndRefusal) {
    gfp f;
    gf_dense a(2, 2);
    a(0, 0) = a(1, 0) = 1;
    for (int answer : {1, 0}) {
        uint32_t v[2] = {5, 7};
        relay_log log;
        log.write = {9};
        log.answer = answer;
        vorn_matrix *m = to_matrix(f, a);
        int result = vorn_gaussian_densevector_underspecified(m, &f.ginfo, v, &f.gainfo, relay_fn, &log);
        EXPECT_EQ(log.calls, 1);
        EXPECT_EQ(log.row, &v[1]);
        EXPECT_EQ(log.seen, std::vector<uint32_t>{2});  // the residual 7 - 5
        if (answer) {
            ASSERT_EQ(result, 0);
            EXPECT_EQ(v[0], 5u);
            EXPECT_EQ(v[1], 9u);
            vorn_matrix_free(m);
        } else {
            EXPECT_EQ(result, -1);  // m has been freed
        }
    }
}

// Full-rank systems with one empty row r0 and one empty column c0: the
// function is asked once, about c0, with the row that still holds b[r0]
// (a row that no elimination targets); what it writes becomes x[c0], and
// every other equation holds.
TEST(DenseUnderspecified, FreeValueOfAnEmptyColumnOnRandomSystems) {
    gfp f;
    std::mt19937 rng(14);
    int solved = 0;
    for (int iter = 0; iter < 120; ++iter) {
        int n = 2 + static_cast<int>(rng() % 8);
        int r0 = static_cast<int>(rng() % n), c0 = static_cast<int>(rng() % n);
        gf_dense a = gf_random(rng, n, n, 45);
        for (int k = 0; k < n; ++k) a(r0, k) = a(k, c0) = 0;
        if (gf_rank(a) < n - 1) continue;
        gf_dense x = gf_random(rng, n, 1, 90);
        x(c0, 0) = 0;
        gf_dense b = gf_product(a, x);
        b(r0, 0) = 777;
        block blk(b, 4);
        relay_log log;
        log.write = {4242};
        vorn_matrix *m = to_matrix(f, a);
        ASSERT_EQ(
            vorn_gaussian_densematrix_underspecified(m, iter % 2 ? &f.ginfo_scored : &f.ginfo, blk.data(), 1,
                                                     blk.stride, &f.gainfo, relay_fn, &log),
            0)
            << iter;
        vorn_matrix_free(m);
        EXPECT_EQ(log.calls, 1);
        EXPECT_EQ(log.column, static_cast<uint32_t>(c0));
        EXPECT_EQ(log.seen, std::vector<uint32_t>{777});
        gf_dense out = blk.values();
        EXPECT_EQ(out(c0, 0), 4242u);
        out(c0, 0) = 0;
        EXPECT_EQ(out, x) << iter;
        ++solved;
    }
    EXPECT_GT(solved, 40);
}

// ---------------------------------------------------------------------------
// Block layout
// ---------------------------------------------------------------------------

TEST(DenseLayout, NoColumnsPassesAnyStrideAndReducesTheMatrixAlone) {
    gfp f;
    gf_dense a(2, 2);
    a(0, 1) = 3, a(1, 0) = 2, a(1, 1) = 1;
    unsigned char untouched[8];
    std::memset(untouched, block::canary, sizeof untouched);
    vorn_matrix *m = to_matrix(f, a);
    ASSERT_EQ(vorn_gaussian_densematrix(m, &f.ginfo, untouched, 0, 0, &f.gainfo), 0);
    for (unsigned char c : untouched) EXPECT_EQ(c, block::canary);
    EXPECT_EQ(m->rows[0]->col, 0u);
    EXPECT_EQ(m->rows[1]->col, 1u);
    vorn_matrix_free(m);
}

// The vector forms are the block forms with one value per row, bit for bit.
TEST(DenseLayout, VectorFormIsTheOneColumnBlockForm) {
    std::mt19937 rng(15);
    std::uniform_real_distribution<double> value(-3.0, 3.0);
    for (int iter = 0; iter < 50; ++iter) {
        int n = 1 + static_cast<int>(rng() % 8);
        vorn_matrix *m1 = vorn_matrix_double_alloc(n, n), *m2 = vorn_matrix_double_alloc(n, n);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                if (rng() % 2 || r == c) {
                    double v = value(rng);
                    vorn_matrix_double_set(m1, r, c, v);
                    vorn_matrix_double_set(m2, r, c, v);
                }
        std::vector<double> v1(n), v2;
        for (double &x : v1) x = value(rng);
        v2 = v1;
        int r1 = vorn_gaussian_densevector(m1, &vorn_double_gaussian_info, v1.data(),
                                           &vorn_double_gaussianaugmentation_info);
        int r2 = vorn_gaussian_densematrix(m2, &vorn_double_gaussian_info, v2.data(), 1, sizeof(double),
                                           &vorn_double_gaussianaugmentation_info);
        ASSERT_EQ(r1, r2);
        EXPECT_EQ(std::memcmp(v1.data(), v2.data(), n * sizeof(double)), 0);
        if (r1 == 0) {
            vorn_matrix_free(m1);
            vorn_matrix_free(m2);
        }
    }
}

// ---------------------------------------------------------------------------
// Values that own memory
// ---------------------------------------------------------------------------

// Block values of boxes: products are destroyed once consumed, exchanges
// move boxes without duplicating them, and the block ends owning exactly
// its own boxes.
TEST(DenseBoxed, FullSolveLeavesOnlyTheBlocksBoxes) {
    boxed_type t;
    std::mt19937 rng(16);
    for (int iter = 0; iter < 60; ++iter) {
        int n = 1 + static_cast<int>(rng() % 5), cols = 2;
        vorn_matrix *m = vorn_matrix_alloc(n, n, &t.info);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                if (rng() % 2) {
                    void *v;
                    t.put_new(&v, static_cast<int64_t>(rng() % 5) - 2);
                    if (boxed_type::get(&v) == 0)
                        t.info.destroy(&t, &v);
                    else
                        vorn_matrix_set(m, r, c, &v);
                }
        std::vector<void *> blk(static_cast<size_t>(n) * cols);
        for (void *&v : blk) t.put_new(&v, static_cast<int64_t>(rng() % 7) - 3);
        const long block_boxes = static_cast<long>(blk.size());
        relay_log log;  // accepts, writes nothing
        int result = vorn_gaussian_densematrix_underspecified(
            m, &t.ginfo, blk.data(), cols, cols * sizeof(void *), &t.gainfo, relay_fn, &log);
        if (result == 0) vorn_matrix_free(m);
        EXPECT_EQ(t.live, block_boxes) << iter;
        for (void *&v : blk) t.info.destroy(&t, &v);
        EXPECT_EQ(t.live, 0);
    }
}

// ---------------------------------------------------------------------------
// Contract checks
// ---------------------------------------------------------------------------

TEST(DenseDeathTest, FrontEndChecksThenTheEnginesInOrder) {
    gfp f;
    vorn_value_info look_alike = f.info;
    vorn_gaussianaugmentation_info other_matrix = f.gainfo;
    other_matrix.vinfo_matrix = &look_alike;
    vorn_gaussian_info other_ginfo = f.ginfo;
    other_ginfo.vinfo = &look_alike;
    vorn_matrix *m = vorn_matrix_alloc(2, 2, &f.info);
    vorn_matrix *wide = vorn_matrix_alloc(1, 2, &f.info);
    uint32_t buf[16] = {};
    const char *file = "vorn_gaussian_dense.cpp";
    EXPECT_CONTRACT_FAILURE(file, "m->vinfo == gainfo->vinfo_matrix",
                            vorn_gaussian_densematrix(m, &f.ginfo, buf, 2, 1, &other_matrix));
    EXPECT_CONTRACT_FAILURE(file, "stride >= cols * gainfo->vinfo_augmentation->sizeof_value",
                            vorn_gaussian_densematrix(m, &other_ginfo, buf, 2, 7, &f.gainfo));
    // A negative count of values per row is a huge unsigned product.
    EXPECT_CONTRACT_FAILURE(file, "stride >= cols * gainfo->vinfo_augmentation->sizeof_value",
                            vorn_gaussian_densematrix(m, &f.ginfo, buf, -1, 64, &f.gainfo));
    EXPECT_CONTRACT_FAILURE(
        file, "m->vinfo == gainfo->vinfo_matrix",
        vorn_gaussian_densevector_underspecified(m, &f.ginfo, buf, &other_matrix, relay_fn, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_gaussian.cpp", "m->vinfo == ginfo->vinfo",
                            vorn_gaussian_densevector(m, &other_ginfo, buf, &f.gainfo));
    EXPECT_CONTRACT_FAILURE(
        "vorn_gaussian.cpp", "m->n_rows >= m->n_cols",
        vorn_gaussian_densematrix_underspecified(wide, &f.ginfo, buf, 1, 4, &f.gainfo, relay_fn, nullptr));
    vorn_matrix_free(m);
    vorn_matrix_free(wide);
}

// ---------------------------------------------------------------------------
// Doubles: the library's own augmentation record runs inlined row
// operations; a copy of it at another address runs the record's functions.
// ---------------------------------------------------------------------------

// An underspecified relay for doubles: writes 0.5 + column into every value
// of the proposed row.
int double_relay(void *context, uint32_t column, void *row) {
    const int cols = *static_cast<const int *>(context);
    for (int i = 0; i < cols; ++i) {
        const double v = 0.5 + column;
        std::memcpy(static_cast<char *>(row) + i * sizeof(double), &v, sizeof v);
    }
    return 1;
}

// Random square, tall and column-deficient double systems with several
// right-hand sides, an unaligned padded stride and a canary in the padding:
// the block's bytes after the inlined solve are those of the generic one,
// whichever coefficient record runs, and the results agree.
TEST(DenseDoubles, InlinedAugmentationMatchesTheRecordBitForBit) {
    const vorn_gaussianaugmentation_info generic_gainfo = vorn_double_gaussianaugmentation_info;
    const vorn_gaussian_info generic_ginfo = vorn_double_gaussian_info;
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> value(-4.0, 4.0);
    int solved = 0;
    for (int iter = 0; iter < 60; ++iter) {
        const int n_cols = 1 + static_cast<int>(rng() % 12);
        const int n_rows = n_cols + static_cast<int>(rng() % 3);
        const int cols = static_cast<int>(rng() % 4);
        const std::size_t stride = cols * sizeof(double) + 3;
        const bool underspecified = iter % 3 == 2;
        const int empty_col = static_cast<int>(rng() % n_cols);
        std::vector<unsigned char> b(stride * n_rows + 1);
        for (auto &byte : b) byte = static_cast<unsigned char>(rng());
        for (int r = 0; r < n_rows; ++r)
            for (int i = 0; i < cols; ++i) {
                const double v = value(rng);
                std::memcpy(b.data() + r * stride + i * sizeof(double), &v, sizeof v);
            }
        auto make = [&](std::mt19937 gen) {
            vorn_matrix *m = vorn_matrix_double_alloc(n_rows, n_cols);
            for (int r = 0; r < n_rows; ++r)
                for (int c = 0; c < n_cols; ++c)
                    if (gen() % 100 < 40 && !(underspecified && c == empty_col)) {
                        vorn_matrix_double_set(m, r, c, std::uniform_real_distribution<double>(-4, 4)(gen));
                    }
            return m;
        };
        const std::mt19937 pattern(rng());
        std::vector<std::vector<unsigned char>> results;
        std::vector<int> codes;
        int cols_arg = cols;
        for (const vorn_gaussian_info *ginfo : {&vorn_double_gaussian_info, &generic_ginfo})
            for (const vorn_gaussianaugmentation_info *gainfo :
                 {&vorn_double_gaussianaugmentation_info, &generic_gainfo}) {
                std::vector<unsigned char> block = b;
                vorn_matrix *m = make(pattern);
                int rc = underspecified
                             ? vorn_gaussian_densematrix_underspecified(m, ginfo, block.data(), cols, stride,
                                                                        gainfo, double_relay, &cols_arg)
                             : vorn_gaussian_densematrix(m, ginfo, block.data(), cols, stride, gainfo);
                if (rc == 0) vorn_matrix_free(m);
                results.push_back(block);
                codes.push_back(rc);
            }
        for (std::size_t k = 1; k < results.size(); ++k) {
            EXPECT_EQ(codes[k], codes[0]) << iter;
            EXPECT_TRUE(results[k] == results[0]) << iter << " variant " << k;
        }
        for (int r = 0; r < n_rows; ++r)
            for (std::size_t k = cols * sizeof(double); k < stride; ++k)
                ASSERT_EQ(results[0][r * stride + k], b[r * stride + k]) << iter;
        ASSERT_EQ(results[0].back(), b.back());
        solved += codes[0] == 0;
    }
    EXPECT_GT(solved, 20);
}

// The vector form with the library's records: x solves m x = b to rounding.
TEST(DenseDoubles, VectorSolveOfADominantSystem) {
    const int n = 50;
    std::mt19937 rng(22);
    std::vector<double> a(n * n, 0.0), b(n), x;
    vorn_matrix *m = vorn_matrix_double_alloc(n, n);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c)
            if (r == c || rng() % 10 == 0) {
                a[r * n + c] = r == c ? 20.0 : static_cast<double>(static_cast<int>(rng() % 7) - 3);
                vorn_matrix_double_set(m, r, c, a[r * n + c]);
            }
        b[r] = 1.0 + r % 5;
    }
    x = b;
    ASSERT_EQ(vorn_gaussian_densevector(m, &vorn_double_gaussian_info, x.data(),
                                        &vorn_double_gaussianaugmentation_info),
              0);
    vorn_matrix_free(m);
    for (int r = 0; r < n; ++r) {
        double s = 0;
        for (int c = 0; c < n; ++c) s += a[r * n + c] * x[c];
        EXPECT_NEAR(s, b[r], 1e-12);
    }
}

}  // namespace
