// LinBox: rank modulo p by its sparse elimination.
#include <givaro/modular.h>
#include <linbox/linbox-config.h>
#include <linbox/matrix/sparse-matrix.h>
#include <linbox/solutions/methods.h>
#include <linbox/solutions/rank.h>

#include <chrono>

#include "linbox_quiet.hpp"
#include "rank_peers.hpp"

namespace exact_bench {

// The field keeps its residues in doubles, so p must be small enough for products of two residues
// to stay exact in 53 bits.
bool linbox_sparse_rank(const triplets &t, uint64_t p, long &rank, double &seconds) {
    linbox_quiet();
    using Field = Givaro::Modular<double>;
    Field F(static_cast<double>(p));
    LinBox::SparseMatrix<Field, LinBox::SparseMatrixFormat::SparseSeq> A(F, static_cast<size_t>(t.rows),
                                                                         static_cast<size_t>(t.cols));
    for (size_t e = 0; e < t.row.size(); ++e) {
        Field::Element v;
        // The value is brought into 0 to p - 1 in integer arithmetic before it becomes a double:
        // for p = 7, -1 enters as 6.
        F.init(v, static_cast<double>(((t.value[e] % static_cast<int64_t>(p)) + static_cast<int64_t>(p)) %
                                      static_cast<int64_t>(p)));
        A.setEntry(static_cast<size_t>(t.row[e]), static_cast<size_t>(t.col[e]), v);
    }
    size_t r = 0;
    const auto t0 = std::chrono::steady_clock::now();
    try {
        // The elimination works in A itself and destroys its entries, so a further run needs a
        // freshly filled matrix, as each call builds here.
        LinBox::rankInPlace(r, A, LinBox::Method::SparseElimination());
    } catch (...) {
        return false;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rank = static_cast<long>(r);
    return true;
}

}  // namespace exact_bench
