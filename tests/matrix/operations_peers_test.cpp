// The everyday operations on the real matrices of data/ against CXSparse
// and Eigen: compressed columns and rows in and out, the transpose, and
// the products, whose sums both peers form in the same order as vorn (each
// y_i from zero, products in ascending index), so that every array and
// every bit must agree.
#include <gtest/gtest.h>

#include <cs.h>

#include <Eigen/SparseCore>
#include <cstring>
#include <string>
#include <vector>

#include "invariants.hpp"
#include "market.hpp"
#include "vorn.h"

using namespace vorn_test;

namespace {

// SetUp turns each entry into data directory + "/" + name + ".mtx", so a name added here needs a
// readable file of that name; every TEST_P below then runs on it as well.
const char *const real_matrices[] = {"bcsstk13", "cryg2500", "fs_183_1", "hor_131", "olm1000",
                                     "orsirr_1", "plat362",  "sherman5", "west0067"};

// The arrays also carry compressed rows: p then runs over the rows and i holds column indices.
// Only the caller knows which of the two forms it has.
struct csc {
    std::vector<int32_t> p, i;
    std::vector<double> x;
    // Values are compared as bytes, so 0.0 and -0.0 differ. The size test comes before memcmp,
    // which would otherwise read past the shorter array.
    bool operator==(const csc &o) const {
        return p == o.p && i == o.i && x.size() == o.x.size() &&
               std::memcmp(x.data(), o.x.data(), x.size() * sizeof(double)) == 0;
    }
};

// Needs a compressed matrix, since in a CXSparse triplet p holds column indices instead of
// offsets. The lengths come from p[n] because the allocated arrays may be longer than the entries
// in use.
csc arrays_of(const cs_di *a) {
    const int n = a->n, nnz = a->p[n];
    return {std::vector<int32_t>(a->p, a->p + n + 1), std::vector<int32_t>(a->i, a->i + nnz),
            std::vector<double>(a->x, a->x + nnz)};
}

// Works for either storage order, the outer dimension being the columns or the rows. The matrix
// must be in compressed mode; otherwise there may be gaps between the lines and the first nnz
// slots are not the entries.
template <class E>
csc eigen_arrays(const E &m) {
    const auto n = static_cast<std::size_t>(m.outerSize()), nnz = static_cast<std::size_t>(m.nonZeros());
    return {std::vector<int32_t>(m.outerIndexPtr(), m.outerIndexPtr() + n + 1),
            std::vector<int32_t>(m.innerIndexPtr(), m.innerIndexPtr() + nnz),
            std::vector<double>(m.valuePtr(), m.valuePtr() + nnz)};
}

csc exported(const vorn_matrix *m, int format) {
    const size_t nnz = vorn_matrix_nnz(m);
    csc out{std::vector<int32_t>(static_cast<size_t>(format == VORN_CSC ? m->n_cols : m->n_rows) + 1),
            std::vector<int32_t>(nnz), std::vector<double>(nnz)};
    // EXPECT and not ASSERT, because a fatal assertion cannot return from a function that has a
    // result. After a failure the caller still gets arrays of the right length to compare.
    EXPECT_EQ(vorn_matrix_to_compressed(m, format, VORN_INDEX_32, out.p.data(), out.i.data(), out.x.data()),
              VORN_MATRIX_OK);
    return out;
}

// CXSparse's compressed columns as a vorn matrix; null when refused.
vorn_matrix *from_cs(const cs_di *a) {
    vorn_matrix *m = nullptr;
    // Refusing duplicates needs no add function, hence the nulls. SetUp has already summed
    // repeats, so a refusal here would be an error. The entries of a column may come in any order.
    const int rc = vorn_matrix_from_compressed(VORN_CSC, VORN_INDEX_32, a->m, a->n, a->p, a->i, a->x,
                                               &vorn_double_value_info, VORN_DUPLICATES_REFUSE, nullptr, nullptr, &m);
    EXPECT_EQ(rc, VORN_MATRIX_OK);
    return m;
}

// A file as CXSparse sees it: triplets compressed (entries in file order
// within each column), duplicates summed and zeros dropped; and its sorted
// form, by transposing twice.
struct peer_forms {
    // All three start null so that the destructor also works when SetUp stops at a failed
    // assertion; cs_di_spfree accepts null. The struct owns them, so it must not be copied.
    cs_di *compressed = nullptr, *sorted = nullptr, *transposed = nullptr;
    ~peer_forms() {
        cs_di_spfree(compressed);
        cs_di_spfree(sorted);
        cs_di_spfree(transposed);
    }
};

class RealMatrixPeers : public testing::TestWithParam<const char *> {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(vorn_test::mm_read_real(std::string(VORN_TEST_DATA_DIR) + "/" + GetParam() + ".mtx", mm, error))
            << error;
        // The last two arguments ask for room for values and for triplet form, the only form
        // cs_di_entry can append to.
        cs_di *t = cs_di_spalloc(mm.n_rows, mm.n_cols, static_cast<int>(mm.values.size()), 1, 1);
        for (size_t k = 0; k < mm.values.size(); ++k) cs_di_entry(t, mm.rows[k], mm.cols[k], mm.values[k]);
        peers.compressed = cs_di_compress(t);
        cs_di_spfree(t);
        // Repeats are summed before zeros are dropped: 2 and -2 at one position leave a stored 0
        // that only the later step removes. cs_di_dupl returns 1 on success, cs_di_dropzeros the
        // number of entries left or -1.
        ASSERT_GE(cs_di_dupl(peers.compressed), 1);
        ASSERT_GE(cs_di_dropzeros(peers.compressed), 0);
        // The transpose walks the columns in ascending order, so each of its lines receives its
        // indices sorted. Transposing once more gives the original matrix with sorted columns.
        peers.transposed = cs_di_transpose(peers.compressed, 1);
        peers.sorted = cs_di_transpose(peers.transposed, 1);
    }
    vorn_test::mm_real mm;
    peer_forms peers;
};

TEST_P(RealMatrixPeers, CompressedColumnsInAndOutAgreeWithCxsparseAndEigen) {
    vorn_matrix *m = from_cs(peers.compressed);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(lists_consistent(m));
    // The matrix was built from the columns in file order, yet the export has to equal the sorted
    // form.
    EXPECT_EQ(exported(m, VORN_CSC), arrays_of(peers.sorted));
    // The compressed columns of the transpose are, array for array, the compressed rows of the
    // matrix itself.
    EXPECT_EQ(exported(m, VORN_CSR), arrays_of(peers.transposed));

    // The file's own entries, stored zeros and all, summed by vorn: the
    // same matrix.
    std::vector<Eigen::Triplet<double>> entries;
    for (size_t k = 0; k < mm.values.size(); ++k) entries.emplace_back(mm.rows[k], mm.cols[k], mm.values[k]);
    Eigen::SparseMatrix<double> e(mm.n_rows, mm.n_cols);
    e.setFromTriplets(entries.begin(), entries.end());
    // setFromTriplets sums repeats but keeps explicit zeros. With a reference of 0.0 prune removes
    // only entries equal to zero, which matches what dropzeros did for CXSparse.
    e.prune(0.0);
    e.makeCompressed();
    Eigen::SparseMatrix<double, Eigen::RowMajor> r = e;
    EXPECT_EQ(exported(m, VORN_CSC), eigen_arrays(e));
    EXPECT_EQ(exported(m, VORN_CSR), eigen_arrays(r));

    // From the rows, with 64-bit indices.
    std::vector<int64_t> p64(r.outerIndexPtr(), r.outerIndexPtr() + r.rows() + 1),
        i64(r.innerIndexPtr(), r.innerIndexPtr() + r.nonZeros());
    vorn_matrix *from_rows = nullptr;
    ASSERT_EQ(vorn_matrix_from_compressed(VORN_CSR, VORN_INDEX_64, mm.n_rows, mm.n_cols, p64.data(), i64.data(),
                                          r.valuePtr(), &vorn_double_value_info, VORN_DUPLICATES_REFUSE, nullptr,
                                          nullptr, &from_rows),
              VORN_MATRIX_OK);
    // Rows in and columns out, so agreement here also covers the change of orientation.
    EXPECT_EQ(exported(from_rows, VORN_CSC), eigen_arrays(e));
    vorn_matrix_free(from_rows);
    vorn_matrix_free(m);
}

TEST_P(RealMatrixPeers, TransposeAgreesWithCsTranspose) {
    vorn_matrix *m = from_cs(peers.sorted), *t = nullptr;
    ASSERT_NE(m, nullptr);
    // The separate transpose has to be made first, because the in-place call further down turns m
    // itself into the transpose.
    ASSERT_EQ(vorn_matrix_transpose(m, &t), VORN_MATRIX_OK);
    EXPECT_TRUE(lists_consistent(t));
    EXPECT_EQ(exported(t, VORN_CSC), arrays_of(peers.transposed));
    vorn_matrix_transpose_in_place(m);
    EXPECT_TRUE(lists_consistent(m));
    EXPECT_EQ(exported(m, VORN_CSC), arrays_of(peers.transposed));
    vorn_matrix_free(t);
    vorn_matrix_free(m);
}

TEST_P(RealMatrixPeers, ProductsAgreeWithCsGaxpyAndEigenBitForBit) {
    const cs_di *a = peers.sorted;
    vorn_matrix *m = from_cs(a);
    ASSERT_NE(m, nullptr);
    std::vector<double> x(static_cast<size_t>(a->n)), xt(static_cast<size_t>(a->m));
    // The values are 1/3, 1/4, 1/5 and so on, most of them inexact in binary, so a different order
    // of summation can show in the last bits.
    for (size_t k = 0; k < x.size(); ++k) x[k] = 1.0 / static_cast<double>(k + 3);
    // Starts at -0.25, reaches exactly 0 at k = 2 and is positive from there on, so the sums mix
    // signs and meet a zero factor.
    for (size_t k = 0; k < xt.size(); ++k) xt[k] = 0.25 - 1.0 / static_cast<double>(k + 2);
    // y starts at -7 to show that a zero beta replaces the old contents. cs_di_gaxpy adds A x to
    // its last argument, so that vector has to start at zero.
    std::vector<double> y(static_cast<size_t>(a->m), -7.0), gaxpy(static_cast<size_t>(a->m), 0.0);
    const double one = 1.0, zero = 0.0;
    ASSERT_EQ(vorn_matrix_multiply_densevector(VORN_NO_TRANSPOSE, &one, m, x.data(), &zero, y.data(),
                                               &vorn_double_matvec_info),
              VORN_MATRIX_OK);
    ASSERT_EQ(cs_di_gaxpy(a, x.data(), gaxpy.data()), 1);
    EXPECT_EQ(0, std::memcmp(y.data(), gaxpy.data(), y.size() * sizeof(double)));

    // The map reads CXSparse's arrays in place without copying them, so they must outlive it.
    Eigen::Map<const Eigen::SparseMatrix<double>> e(a->m, a->n, a->p[a->n], a->p, a->i, a->x);
    const Eigen::VectorXd ey = e * Eigen::Map<const Eigen::VectorXd>(x.data(), a->n);
    EXPECT_EQ(0, std::memcmp(y.data(), ey.data(), y.size() * sizeof(double)));
    std::vector<double> yt(static_cast<size_t>(a->n), 3.0);
    ASSERT_EQ(vorn_matrix_multiply_densevector(VORN_TRANSPOSE, &one, m, xt.data(), &zero, yt.data(),
                                               &vorn_double_matvec_info),
              VORN_MATRIX_OK);
    const Eigen::VectorXd eyt = e.transpose() * Eigen::Map<const Eigen::VectorXd>(xt.data(), a->m);
    EXPECT_EQ(0, std::memcmp(yt.data(), eyt.data(), yt.size() * sizeof(double)));
    vorn_matrix_free(m);
}

INSTANTIATE_TEST_SUITE_P(Data, RealMatrixPeers, testing::ValuesIn(real_matrices));

}  // namespace
