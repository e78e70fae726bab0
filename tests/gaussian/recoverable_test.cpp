// The recoverable elimination against the specified calls: over doubles
// (stored zeros and infinities too), GF(p) and owning values, each
// front-end gives the same result, the same values bit for bit and the same
// lists, calls the caller's record alike, and keeps the specified call's
// checks. (What it leaves when storage runs out is the fault-injection
// program's part.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "child.hpp"
#include "recoverable.hpp"
#include "vorn.h"

using namespace vorn_test;
using namespace vorn_test::recoverable;

namespace {

// Runs a specified elimination and its status form on twin systems built from the same seed, and
// compares the two in result, coefficient matrix, right-hand side and lists. The systems come in
// three shapes, so that the solves cover more rows than columns, a column with no pivot, and an
// empty column beside an empty row, which the underspecified forms may accept through accept_all's
// answer of 1. A further test records the hook calls of both forms as text, and the last one
// passes bad arguments. On failure both forms have consumed the coefficient matrix, so it is freed
// only after a result of 0.
int accept_all(void *, uint32_t, void *) { return 1; }

// Empties position (i, j) through the store of a zero.
void empty_at(const kind &k, vorn_matrix *m, int i, int j) {
    // The matrix keeps nothing of a stored zero, so the buffer's value stays with this function,
    // and a kind whose values own storage has it destroyed below.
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
    // Shape 0 has 9 + 2 = 11 rows for 9 columns; the other shapes are 9 by 9, so an empty column
    // leaves at most 8 pivots.
    vorn_matrix *m = random_matrix(k, n + (shape == 0 ? 2 : 0), n, 0.3, seed, 3);
    if (shape > 0)
        for (int i = 0; i < n; ++i) empty_at(k, m, i, 4);
    // The head of the row is read anew in each round because empty_at has just removed the element
    // it pointed to; the loop ends when the list is empty.
    if (shape == 2)
        while (m->rows[6]) empty_at(k, m, 6, static_cast<int>(m->rows[6]->col));
    return m;
}

TEST(RecoverableElimination, GivesTheSpecifiedResultsBitForBit) {
    for (const kind &k : kinds())
        for (int shape = 0; shape < 3; ++shape)
            for (unsigned seed = 1; seed <= 4; ++seed)
                for (int form = 0; form < 6; ++form) {
                    SCOPED_TRACE(std::string(k.name) + ", shape " + std::to_string(shape) + ", seed " +
                                 std::to_string(seed) + ", form " + std::to_string(form));
                    vorn_matrix *a = system(k, shape, seed), *b = system(k, shape, seed);
                    const int rows = a->n_rows, cols = 2;
                    const size_t size = k.vi->sizeof_value;
                    // The vector forms use this two-column block as well, as a single right-hand
                    // side. The whole block is compared later, so entries beyond the vector must
                    // also come out alike.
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
                            specified = vorn_gaussian_matrix(a, k.ginfo, sa, k.gainfo);
                            status = vorn_gaussian_matrix_status(b, k.ginfo, sb, k.gainfo);
                            break;
                        case 5:
                            specified = vorn_gaussian_matrix_underspecified(a, k.ginfo, sa, k.gainfo);
                            status = vorn_gaussian_matrix_underspecified_status(b, k.ginfo, sb, k.gainfo);
                            break;
                    }
                    // The status must equal the int of the specified call, so 0 means success in
                    // both and a refusal must carry the same value as the specified failure.
                    EXPECT_EQ(static_cast<int>(status), specified);
                    if (specified == 0) {
                        EXPECT_EQ(picture(k, b, false), picture(k, a, false));
                        vorn_matrix_free(a);
                        vorn_matrix_free(b);
                    }
                    // Compared after a failure too: the right-hand sides stay with the test, and
                    // what a refused solve has done to them must be the same in both forms.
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
        vorn_matrix_find_or_create_element(m, 0, 1, &e);
        *static_cast<double *>(VORN_M_VALUE(e)) = 0.0;
        // With row 0 as the pivot row, (1, 1) becomes 1 - infinity * 0, which is NaN; without the
        // stored zero it would stay 1.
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
    // Bytes are compared because a NaN is unequal to itself under ==, and because 0.0 and -0.0
    // must not pass as the same.
    EXPECT_EQ(std::memcmp(xa, xb, sizeof xa), 0);
    if (specified == 0) {
        // kinds()[0] has to be the kind of doubles, as kinds()[1] has to be the GF(p) kind in the
        // next test.
        EXPECT_EQ(picture(kinds()[0], b, false), picture(kinds()[0], a, false));
        vorn_matrix_free(a);
        vorn_matrix_free(b);
    }
}

// The opaque form: the same calls of the caller's record, in order.
TEST(RecoverableElimination, CallsTheCallersRecordAsTheSpecifiedCallDoes) {
    struct journal {
        std::string text;
        void note(const char *format, unsigned a, unsigned b = 0, unsigned c = 0) {
            // The longest line, an e with three 10-digit numbers, is 34 characters, so 64 bytes
            // hold it.
            char line[64];
            std::snprintf(line, sizeof line, format, a, b, c);
            text += line;
        }
    };
    // A hook writes one letter and its operands, reading a value while its pointer is valid, so
    // the texts agree only for the same calls in the same order with the same values. The hooks
    // capture nothing and reach their journal through the context, which is null here and set for
    // each run.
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
        vorn_augmentation_ops oa = ops, ob = ops;
        oa.context = &ja;
        ob.context = &jb;
        vorn_matrix *a = system(kinds()[1], shape, 11), *b = system(kinds()[1], shape, 11);
        const int specified = vorn_gaussian(a, &field().ginfo, nullptr, &oa);
        EXPECT_EQ(static_cast<int>(vorn_gaussian_status(b, &field().ginfo, nullptr, &ob)), specified);
        EXPECT_EQ(jb.text, ja.text);
        if (specified == 0) {
            EXPECT_EQ(picture(kinds()[1], b, false), picture(kinds()[1], a, false));
            vorn_matrix_free(a);
            vorn_matrix_free(b);
        }
    }
}

// The checks of the specified calls, in their order, with their reports.
TEST(RecoverableFormsDeathTest, KeepTheSpecifiedChecks) {
    vorn_matrix *m = vorn_matrix_alloc(3, 2, &field().info);
    vorn_matrix *wide = vorn_matrix_alloc(2, 3, &field().info);
    vorn_matrix *d = vorn_matrix_double_alloc(3, 2);
    uint32_t rhs[6] = {};
    // d holds doubles while both records are for the field, so the front-end's check is the first
    // to fail.
    EXPECT_CONTRACT_FAILURE("vorn_gaussian_dense.cpp", "m->vinfo == gainfo->vinfo_matrix",
                            vorn_gaussian_densevector_status(d, &field().ginfo, rhs, &field().gainfo));
    // Two columns of 4 bytes need a stride of 8; 7 is one byte short.
    EXPECT_CONTRACT_FAILURE("vorn_gaussian_dense.cpp", "stride >= cols * gainfo->vinfo_augmentation->sizeof_value",
                            vorn_gaussian_densematrix_status(m, &field().ginfo, rhs, 2, 7, &field().gainfo));
    // Here m agrees with gainfo and the dense front-end lets it through, so the wrong ginfo is
    // found by the engine.
    EXPECT_CONTRACT_FAILURE("vorn_gaussian.cpp", "m->vinfo == ginfo->vinfo",
                            vorn_gaussian_densevector_status(m, &vorn_double_gaussian_info, rhs, &field().gainfo));
    EXPECT_CONTRACT_FAILURE("vorn_gaussian.cpp", "m->n_rows >= m->n_cols",
                            vorn_gaussian_densematrix_underspecified_status(wide, &field().ginfo, rhs, 1, 4,
                                                                            &field().gainfo, accept_all, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_gaussian.cpp", "m->n_rows >= m->n_cols",
                            vorn_gaussian_status(wide, &field().ginfo, nullptr, nullptr));
    // d has as many rows as m, so its value type is the one thing wrong.
    EXPECT_CONTRACT_FAILURE("vorn_gaussian_matrix.cpp", "augmentation->vinfo == gainfo->vinfo_augmentation",
                            vorn_gaussian_matrix_status(m, &field().ginfo, d, &field().gainfo));
    // wide has 2 rows against m's 3. The next call gets the same matrices but reports equality as
    // the broken rule, since the underspecified form takes no taller augmentation either.
    EXPECT_CONTRACT_FAILURE("vorn_gaussian_matrix.cpp", "augmentation->n_rows >= m->n_rows",
                            vorn_gaussian_matrix_status(m, &field().ginfo, wide, &field().gainfo));
    EXPECT_CONTRACT_FAILURE("vorn_gaussian_matrix.cpp", "m->n_rows == augmentation->n_rows",
                            vorn_gaussian_matrix_underspecified_status(m, &field().ginfo, wide, &field().gainfo));
    vorn_matrix_free(m);
    vorn_matrix_free(wide);
    vorn_matrix_free(d);
}

}  // namespace
