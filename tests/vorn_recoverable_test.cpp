// The recoverable elimination and sparse product against the specified
// calls: over doubles (stored zeros and infinities too), GF(p) and owning
// values, each front-end and each kind of result matrix gives the same
// result, the same values bit for bit and the same lists, and keeps the
// specified call's checks. (What they leave when storage runs out is the
// fault-injection program's part.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "child.hpp"
#include "value_types.hpp"
#include "vorn.h"

using namespace vorn_test;

namespace {

// Gives two equal inputs, built from the same seed, to the specified call and to its status
// counterpart, then compares the return codes and a text picture of what each left behind. The
// value types are reached through kinds(), whose records point into the objects held by field()
// and boxed(), so those objects must outlive the table. The boxed object counts live values, and
// two tests expect that count to be zero at their end, so matrices and blocks must be released
// before then. Separate tests cover stored zeros, the order of callbacks and the contract checks.
gfp &field() {
    static gfp f;
    return f;
}
// The tests share this one object and its live count, so values left over by one test would also
// fail the count in a later one.
boxed_type &boxed() {
    static boxed_type b;
    return b;
}

// One of the three value types: its records and how to write an integer
// (or a double, for the doubles) into raw storage and read it back.
struct kind {
    const char *name;
    const vorn_value_info *vi;
    const vorn_gaussian_info *ginfo;
    const vorn_gaussianaugmentation_info *gainfo;
    const vorn_multiply_info *minfo;
    // Writes into raw storage without destroying what was there. For the boxed integers it makes a
    // new owned value, so the target must not already hold one, and the value needs the record's
    // destroy later.
    std::function<void(void *, double)> put;
    // For doubles this is the hex of the bytes, so 0.0 and -0.0 differ and equal NaN patterns
    // match, neither of which holds under ==.
    std::function<std::string(const void *)> text;
};

// Bytes are written in memory order, two digits each; b has room for the digits and the
// terminator. On a little-endian machine 1.0 reads 000000000000f03f.
std::string hex_of(const void *v, size_t size) {
    std::string s;
    char b[4];
    for (size_t k = 0; k < size; ++k) {
        std::snprintf(b, sizeof b, "%02x", static_cast<const unsigned char *>(v)[k]);
        s += b;
    }
    return s;
}

const std::vector<kind> &kinds() {
    // Built once, on first use. Its initializer calls field() and boxed(), so those statics are
    // complete before the table and destroyed after it. The order counts: other tests take the
    // doubles as kinds()[0] and GF(p) as kinds()[1].
    static const std::vector<kind> all = {
        {"doubles", &vorn_double_value_info, &vorn_double_gaussian_info, &vorn_double_gaussianaugmentation_info,
         &vorn_double_multiply_info, [](void *v, double x) { std::memcpy(v, &x, sizeof x); },
         [](const void *v) { return hex_of(v, sizeof(double)); }},
        {"GF(p)", &field().info, &field().ginfo, &field().gainfo, &field().minfo,
         [](void *v, double x) { gfp::put(v, gfp::of(static_cast<int64_t>(x))); },
         [](const void *v) { return std::to_string(gfp::get(v)); }},
        {"boxed", &boxed().info, &boxed().ginfo, &boxed().gainfo, &boxed().minfo,
         [](void *v, double x) { boxed().put_new(v, static_cast<int64_t>(x)); },
         [](const void *v) { return std::to_string(boxed_type::get(v)); }},
    };
    return all;
}

// A seeded random n_rows x n_cols matrix; integers in [-3, 3] (unit
// diagonal for the boxed integers, whose division truncates), with
// `stored_zeros` of its elements holding zero.
vorn_matrix *random_matrix(const kind &k, int n_rows, int n_cols, double density, unsigned seed,
                           int stored_zeros = 0) {
    // The same arguments give the same sequence of draws and so an equal matrix, on which the
    // comparisons rest. Adding or reordering a draw changes every matrix built here.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::uniform_int_distribution<int> x(-3, 3);
    vorn_matrix *m = vorn_matrix_alloc(n_rows, n_cols, k.vi);
    for (int i = 0; i < n_rows; ++i)
        for (int j = 0; j < n_cols; ++j) {
            const bool unit = k.vi == &boxed().info;
            // Outside the boxed kind the diagonal lies in [-1, 5], so a draw of -2 leaves a zero
            // there and the elimination has to find its pivot elsewhere.
            double v = i == j ? (unit ? 1 : 2 + x(rng)) : (u(rng) < density ? x(rng) : 0);
            if (unit && i < j) v = 0;  // lower triangular: pivots stay 1
            // A zero position is normally left out; while the budget lasts it is stored with a
            // chance of 0.3. With stored_zeros at 0 the short circuit skips the extra draw.
            if (v == 0 && !(stored_zeros > 0 && u(rng) < 0.3)) continue;
            if (v == 0) --stored_zeros;
            vorn_element *e;
            // The element is created first and then filled, because storing a zero through
            // vorn_matrix_set would empty the position. Each position is visited once, so put
            // finds no earlier value to leak.
            vorn_matrix_find_or_create_element(m, i, j, &e);
            k.put(VORN_M_VALUE(e), v);
        }
    return m;
}

// Every element along the row lists and, when the columns are consistent,
// along the column lists, in list order, with its value.
std::string picture(const kind &k, const vorn_matrix *m, bool columns) {
    // Two matrices match only if their sizes, list orders and value texts all match. A 2x2
    // identity over GF(p) with its columns reads "2x2: (0,0)=1 (1,1)=1 | 0 | 1".
    if (!m) return "freed";
    char text[64];
    std::snprintf(text, sizeof text, "%dx%d:", m->n_rows, m->n_cols);
    std::string s = text;
    for (int i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) {
            std::snprintf(text, sizeof text, " (%u,%u)=", e->row, e->col);
            s += text;
            s += k.text(VORN_M_VALUE(e));
        }
    // The column part gives row numbers only, as the values are already in the row part. An empty
    // column still writes its bar, so the elements after it cannot pass for those of another
    // column.
    if (columns)
        for (int j = 0; j < m->n_cols; ++j) {
            s += " |";
            for (const vorn_element *e = m->cols[j]; e; e = e->col_next) {
                std::snprintf(text, sizeof text, " %u", e->row);
                s += text;
            }
        }
    return s;
}

// A dense block of values (owned, for the boxed integers) and its picture.
struct block {
    const kind *k;
    std::vector<unsigned char> bytes;
    size_t size;
    // The values lie row after row without padding, so the stride to pass is cols * size. Equal
    // seeds fill two blocks with equal values.
    block(const kind &kk, int rows, int cols, unsigned seed) : k(&kk), size(kk.vi->sizeof_value) {
        bytes.resize(static_cast<size_t>(rows) * cols * size);
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> x(-4, 4);
        for (size_t at = 0; at < bytes.size(); at += size) k->put(&bytes[at], x(rng));
    }
    // Value types without a destroy need nothing here. For the boxed integers this must run before
    // the live count is read, which holds because the blocks are local to the innermost loop.
    ~block() {
        if (k->vi->destroy)
            for (size_t at = 0; at < bytes.size(); at += size) k->vi->destroy(k->vi->context, &bytes[at]);
    }
    std::string picture() const {
        std::string s;
        for (size_t at = 0; at < bytes.size(); at += size) {
            s += ' ';
            s += k->text(&bytes[at]);
        }
        return s;
    }
};

int accept_all(void *, uint32_t, void *) { return 1; }

// Empties position (i, j) through the store of a zero.
void empty_at(const kind &k, vorn_matrix *m, int i, int j) {
    // z stays this function's own value: it is built by put and destroyed here once the store is
    // done.
    std::vector<unsigned char> z(k.vi->sizeof_value);
    k.put(z.data(), 0);
    vorn_matrix_set(m, i, j, z.data());
    if (k.vi->destroy) k.vi->destroy(k.vi->context, z.data());
}

// The systems of a kind: a tall regular one (shape 0), a square one whose
// column 4 is empty (1), and that one with row 6 empty too, so that the
// underspecified forms take column 4's unit pivot there (2).
vorn_matrix *system(const kind &k, int shape, unsigned seed) {
    const int n = 9;
    // Shape 0 is 11x9, the others 9x9. Each asks for up to three stored zeros, so the two calls
    // must also agree on elements that are present but zero.
    vorn_matrix *m = random_matrix(k, n + (shape == 0 ? 2 : 0), n, 0.3, seed, 3);
    if (shape > 0)
        for (int i = 0; i < n; ++i) empty_at(k, m, i, 4);
    // Each store removes the head of the row list, so the loop ends when the row is empty; it
    // depends on a zero store unlinking the element.
    if (shape == 2)
        while (m->rows[6]) empty_at(k, m, 6, static_cast<int>(m->rows[6]->col));
    return m;
}

// Runs 3 kinds, 3 shapes, 4 seeds and 6 forms, 216 rounds in all. In each, a, ba and sa belong to
// the specified call and b, bb and sb to the status call.
TEST(RecoverableElimination, GivesTheSpecifiedResultsBitForBit) {
    for (const kind &k : kinds())
        for (int shape = 0; shape < 3; ++shape)
            for (unsigned seed = 1; seed <= 4; ++seed)
                for (int form = 0; form < 6; ++form) {
                    SCOPED_TRACE(std::string(k.name) + ", shape " + std::to_string(shape) + ", seed " +
                                 std::to_string(seed) + ", form " + std::to_string(form));
                    vorn_matrix *a = system(k, shape, seed), *b = system(k, shape, seed);
                    // The row count is read now because a may no longer exist after the
                    // elimination. The vector forms take no column count, yet the whole two-column
                    // block is compared, so a write beyond the vector shows up too.
                    const int rows = a->n_rows, cols = 2;
                    const size_t size = k.vi->sizeof_value;
                    block ba(k, rows, cols, seed), bb(k, rows, cols, seed);
                    vorn_matrix *sa = random_matrix(k, rows, 3, 0.4, seed + 7);
                    vorn_matrix *sb = random_matrix(k, rows, 3, 0.4, seed + 7);
                    int specified = 0;
                    vorn_status status = VORN_STATUS_OK;
                    switch (form) {
                        case 0:
                            specified = vorn_gaussian_densematrix(a, k.ginfo, ba.bytes.data(), cols, cols * size,
                                                                  k.gainfo);
                            status = vorn_gaussian_densematrix_status(b, k.ginfo, bb.bytes.data(), cols,
                                                                      cols * size, k.gainfo);
                            break;
                        case 1:
                            specified = vorn_gaussian_densevector(a, k.ginfo, ba.bytes.data(), k.gainfo);
                            status = vorn_gaussian_densevector_status(b, k.ginfo, bb.bytes.data(), k.gainfo);
                            break;
                        case 2:
                            specified = vorn_gaussian_densematrix_underspecified(
                                a, k.ginfo, ba.bytes.data(), cols, cols * size, k.gainfo, accept_all, nullptr);
                            status = vorn_gaussian_densematrix_underspecified_status(
                                b, k.ginfo, bb.bytes.data(), cols, cols * size, k.gainfo, accept_all, nullptr);
                            break;
                        case 3:
                            specified = vorn_gaussian_densevector_underspecified(a, k.ginfo, ba.bytes.data(),
                                                                                 k.gainfo, accept_all, nullptr);
                            status = vorn_gaussian_densevector_underspecified_status(
                                b, k.ginfo, bb.bytes.data(), k.gainfo, accept_all, nullptr);
                            break;
                        case 4:
                            // The right-hand side is now the sparse sa or sb; the dense blocks go
                            // unused but are still compared below.
                            specified = vorn_gaussian_matrix(a, k.ginfo, sa, k.gainfo);
                            status = vorn_gaussian_matrix_status(b, k.ginfo, sb, k.gainfo);
                            break;
                        case 5:
                            // Unlike forms 2 and 3, this one takes no acceptance callback.
                            specified = vorn_gaussian_matrix_underspecified(a, k.ginfo, sa, k.gainfo);
                            status = vorn_gaussian_matrix_underspecified_status(b, k.ginfo, sb, k.gainfo);
                            break;
                    }
                    // The codes are compared as numbers, so a failure must also give the same
                    // code, not merely some nonzero one.
                    EXPECT_EQ(static_cast<int>(status), specified);
                    // Only a zero result leaves a and b for the test to read and free. After a
                    // nonzero one they are not touched again, so the live count reaches zero only
                    // if the calls released their values.
                    if (specified == 0) {
                        EXPECT_EQ(picture(k, b, false), picture(k, a, false));
                        vorn_matrix_free(a);
                        vorn_matrix_free(b);
                    }
                    // Right-hand sides are compared after failures too, so both calls must have
                    // stopped at the same state. The sparse ones are compared with their column
                    // lists, which the eliminated systems are not.
                    EXPECT_EQ(bb.picture(), ba.picture());
                    EXPECT_EQ(picture(k, sb, true), picture(k, sa, true));
                    vorn_matrix_free(sa);
                    vorn_matrix_free(sb);
                }
    EXPECT_EQ(boxed().live, 0);
}

// A stored zero beside an infinite factor: dropping it from the working
// copy would change a value (infinity times zero is NaN).
TEST(RecoverableElimination, KeepsStoredZerosOfTheCoefficientMatrix) {
    auto make = [] {
        vorn_matrix *m = vorn_matrix_double_alloc(2, 2);
        vorn_matrix_double_set(m, 0, 0, 1.0);
        vorn_element *e;
        // Setting 0.0 would leave the position empty, so the element is created and written
        // directly. With row 0 as pivot row, (1,1) becomes 1 - inf * 0 = NaN; were the zero
        // dropped, it would stay 1.
        vorn_matrix_find_or_create_element(m, 0, 1, &e);
        *static_cast<double *>(VORN_M_VALUE(e)) = 0.0;
        vorn_matrix_double_set(m, 1, 0, INFINITY);
        vorn_matrix_double_set(m, 1, 1, 1.0);
        return m;
    };
    vorn_matrix *a = make(), *b = make();
    double xa[2] = {1, 2}, xb[2] = {1, 2};
    const int specified = vorn_gaussian_densevector(a, &vorn_double_gaussian_info, xa,
                                                    &vorn_double_gaussianaugmentation_info);
    const vorn_status status = vorn_gaussian_densevector_status(b, &vorn_double_gaussian_info, xb,
                                                                &vorn_double_gaussianaugmentation_info);
    EXPECT_EQ(static_cast<int>(status), specified);
    // Compares bytes because a NaN is unequal to itself, and == would reject two results that
    // agree.
    EXPECT_EQ(std::memcmp(xa, xb, sizeof xa), 0);
    if (specified == 0) {
        EXPECT_EQ(picture(kinds()[0], b, false), picture(kinds()[0], a, false));
        vorn_matrix_free(a);
        vorn_matrix_free(b);
    }
}

// The opaque form: the same calls of the caller's record, in order.
TEST(RecoverableElimination, CallsTheCallersRecordAsTheSpecifiedCallDoes) {
    struct journal {
        std::string text;
        // Formats may use fewer than three numbers, as snprintf ignores surplus arguments. The
        // longest line, " e" with three ten-digit numbers, fits easily.
        void note(const char *format, unsigned a, unsigned b = 0, unsigned c = 0) {
            char line[64];
            std::snprintf(line, sizeof line, format, a, b, c);
            text += line;
        }
    };
    // The entries are positional and must follow the member order of vorn_augmentation_ops. Each
    // callback writes its own letter and arguments: the first, for row 4 and value 7, adds "
    // d4/7". The last entry is the context, filled in per run below.
    const vorn_augmentation_ops ops = {
        [](void *c, void *, uint32_t row, const void *p) {
            static_cast<journal *>(c)->note(" d%u/%u", row, gfp::get(p));
        },
        [](void *c, void *, uint32_t r1, const void *f, uint32_t r2) {
            static_cast<journal *>(c)->note(" e%u,%u,%u", r1, gfp::get(f), r2);
        },
        [](void *c, void *, uint32_t r1, uint32_t r2) { static_cast<journal *>(c)->note(" s%u,%u", r1, r2); },
        [](void *c, void *, uint32_t col, uint32_t row) {
            static_cast<journal *>(c)->note(" u%u,%u", col, row);
            return 1;
        },
        [](void *c, void *) { static_cast<journal *>(c)->text += " ;"; },
        nullptr,
    };
    for (int shape = 0; shape < 3; ++shape) {
        journal ja, jb;
        // Each run gets its own copy of the record, so that the two calls write to separate
        // journals.
        vorn_augmentation_ops oa = ops, ob = ops;
        oa.context = &ja;
        ob.context = &jb;
        vorn_matrix *a = system(kinds()[1], shape, 11), *b = system(kinds()[1], shape, 11);
        const int specified = vorn_gaussian(a, &field().ginfo, nullptr, &oa);
        EXPECT_EQ(static_cast<int>(vorn_gaussian_status(b, &field().ginfo, nullptr, &ob)), specified);
        // Checked whatever the result, so a failing elimination must have made the same callbacks
        // up to its end.
        EXPECT_EQ(jb.text, ja.text);
        if (specified == 0) {
            EXPECT_EQ(picture(kinds()[1], b, false), picture(kinds()[1], a, false));
            vorn_matrix_free(a);
            vorn_matrix_free(b);
        }
    }
}

TEST(RecoverableProduct, GivesTheSpecifiedResultInEveryKindOfResult) {
    for (const kind &k : kinds())
        for (unsigned seed = 1; seed <= 4; ++seed)
            for (int target = 0; target < 4; ++target) {
                SCOPED_TRACE(std::string(k.name) + ", seed " + std::to_string(seed) + ", target " +
                             std::to_string(target));
                // target 0: an empty result; 1: one holding elements; 2: the
                // left operand; 3: the right one (square operands for 2, 3).
                const int n = 12, inner = target >= 2 ? n : 9;
                // x[0] is the set for the specified call and x[1] its equal for the status call;
                // each holds left operand, right operand and separate result.
                vorn_matrix *x[2][3];
                for (auto &set : x) {
                    set[0] = random_matrix(k, n, inner, 0.3, seed);
                    set[1] = random_matrix(k, inner, n, 0.3, seed + 1);
                    set[2] = target == 0 ? vorn_matrix_alloc(n, n, k.vi) : random_matrix(k, n, n, 0.2, seed + 2);
                }
                vorn_matrix *out_a = target == 2 ? x[0][0] : target == 3 ? x[0][1] : x[0][2];
                vorn_matrix *out_b = target == 2 ? x[1][0] : target == 3 ? x[1][1] : x[1][2];
                vorn_multiply_matrices(x[0][0], x[0][1], out_a, k.minfo);
                EXPECT_EQ(vorn_multiply_matrices_status(x[1][0], x[1][1], out_b, k.minfo), VORN_STATUS_OK);
                // All three matrices are compared, not just the result: operands must come out
                // alike, and for targets 2 and 3 so must the unused third matrix.
                for (int t = 0; t < 3; ++t) EXPECT_EQ(picture(k, x[1][t], true), picture(k, x[0][t], true));
                // out_a and out_b only point into x, so freeing the sets frees the results exactly
                // once.
                for (auto &set : x)
                    for (vorn_matrix *m : set) vorn_matrix_free(m);
            }
    EXPECT_EQ(boxed().live, 0);
}

// The checks of the specified calls, in their order, with their reports.
TEST(RecoverableFormsDeathTest, KeepTheSpecifiedChecks) {
    vorn_matrix *m = vorn_matrix_alloc(3, 2, &field().info);
    vorn_matrix *wide = vorn_matrix_alloc(2, 3, &field().info);
    vorn_matrix *d = vorn_matrix_double_alloc(3, 2);
    uint32_t rhs[6] = {};
    // d disagrees with both gainfo and ginfo, so the reported expression shows which of the two
    // checks comes first.
    EXPECT_CONTRACT_FAILURE("vorn_gaussian_dense.cpp", "m->vinfo == gainfo->vinfo_matrix",
                            vorn_gaussian_densevector_status(d, &field().ginfo, rhs, &field().gainfo));
    // Two columns of four-byte values need a stride of 8, and 7 is one short.
    EXPECT_CONTRACT_FAILURE("vorn_gaussian_dense.cpp", "stride >= cols * gainfo->vinfo_augmentation->sizeof_value",
                            vorn_gaussian_densematrix_status(m, &field().ginfo, rhs, 2, 7, &field().gainfo));
    // The matrix suits gainfo here, so the dense check passes and the mismatch with ginfo is
    // reported from the elimination.
    EXPECT_CONTRACT_FAILURE("vorn_gaussian.cpp", "m->vinfo == ginfo->vinfo",
                            vorn_gaussian_densevector_status(m, &vorn_double_gaussian_info, rhs, &field().gainfo));
    // The stride of 4 is enough for one column, which leaves the shape, 2 rows against 3 columns,
    // as the failing check.
    EXPECT_CONTRACT_FAILURE("vorn_gaussian.cpp", "m->n_rows >= m->n_cols",
                            vorn_gaussian_densematrix_underspecified_status(wide, &field().ginfo, rhs, 1, 4,
                                                                            &field().gainfo, accept_all, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_gaussian.cpp", "m->n_rows >= m->n_cols",
                            vorn_gaussian_status(wide, &field().ginfo, nullptr, nullptr));
    // d has the 3 rows that m needs, so only its value type is wrong.
    EXPECT_CONTRACT_FAILURE("vorn_gaussian_matrix.cpp", "augmentation->vinfo == gainfo->vinfo_augmentation",
                            vorn_gaussian_matrix_status(m, &field().ginfo, d, &field().gainfo));
    EXPECT_CONTRACT_FAILURE("vorn_gaussian_matrix.cpp", "augmentation->n_rows >= m->n_rows",
                            vorn_gaussian_matrix_status(m, &field().ginfo, wide, &field().gainfo));
    // The underspecified form asks for equal row counts, where the plain one above accepts an
    // augmentation with more rows.
    EXPECT_CONTRACT_FAILURE("vorn_gaussian_matrix.cpp", "m->n_rows == augmentation->n_rows",
                            vorn_gaussian_matrix_underspecified_status(m, &field().ginfo, wide, &field().gainfo));
    // The inner sizes agree and the product would be 2x2, but the result matrix m has 3 rows.
    EXPECT_CONTRACT_FAILURE("vorn_multiply.cpp", "n_rows == m_out->n_rows",
                            vorn_multiply_matrices_status(wide, m, m, &field().minfo));
    // A 3x2 by 2x3 product fits the 3x3 result, so only the result's value type can fail.
    EXPECT_CONTRACT_FAILURE("vorn_multiply.cpp", "minfo->out == m_out->vinfo",
                            vorn_multiply_matrices_status(m, wide, vorn_matrix_double_alloc(3, 3), &field().minfo));
    vorn_matrix_free(m);
    vorn_matrix_free(wide);
    vorn_matrix_free(d);
}

}  // namespace
