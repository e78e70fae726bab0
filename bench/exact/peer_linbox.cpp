// LinBox: Dixon's p-adic solver on its sparse integer matrix (sparse
// elimination modulo word-size primes), and its determinant over Q.
#include <givaro/givrational.h>
#include <givaro/zring.h>
#include <linbox/linbox-config.h>
#include <linbox/matrix/sparse-matrix.h>
#include <linbox/solutions/det.h>
#include <linbox/solutions/methods.h>
#include <linbox/solutions/rank.h>
#include <linbox/solutions/solve.h>

#include <chrono>

#include "linbox_quiet.hpp"
#include "peers.hpp"

namespace exact_bench {

namespace {

using Ints = Givaro::ZRing<Givaro::Integer>;
using clock_type = std::chrono::steady_clock;

Givaro::Integer to_integer(const mpz_class &z) { return Givaro::Integer(z); }
// Times f (LinBox's call), false when it throws.
template <class F>
bool timed(double &seconds, F &&f) {
    // The clock starts before the try block, and seconds is written only after f returns. When f
    // throws, the caller's seconds keeps its old value.
    auto t0 = clock_type::now();
    try {
        f();
    } catch (...) {
        return false;
    }
    seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
    return true;
}

// mpz_set copies the digits, so the result owns its own storage and outlives the LinBox vector or
// element it was read from.
mpz_class from_integer(const Givaro::Integer &z) {
    mpz_class r;
    mpz_set(r.get_mpz_t(), z.get_mpz());
    return r;
}

}  // namespace

// Solves the row-scaled system, which has the same solution as the rational one because a row and
// its right-hand side are multiplied by the same factor. For instance 1/2 x + 1/3 y = 1/4 has the
// lcm 12 and becomes 6 x + 4 y = 3.
bool linbox_dixon_solve(const problem &p, answer &out, double &seconds) {
    linbox_quiet();
    Ints ZZ;
    LinBox::SparseMatrix<Ints> A(ZZ, static_cast<size_t>(p.n), static_cast<size_t>(p.n));
    for (size_t k = 0; k < p.rows.size(); ++k)
        A.setEntry(static_cast<size_t>(p.rows[k]), static_cast<size_t>(p.cols[k]),
                   to_integer(p.int_values[k]));
    LinBox::DenseVector<Ints> B(ZZ, A.rowdim()), X(ZZ, A.coldim());
    for (int i = 0; i < p.n; ++i) B[static_cast<size_t>(i)] = to_integer(p.int_b[static_cast<size_t>(i)]);
    Givaro::Integer d;
    // The matrix and right-hand side are already converted here, so the time covers LinBox's solve
    // alone.
    auto t0 = clock_type::now();
    try {
        // The solution comes back as numerators in X over the one denominator d, which is the form
        // that answer holds.
        LinBox::solve(X, d, A, B, LinBox::Method::Dixon());
    } catch (...) {
        return false;
    }
    seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
    out.num.resize(static_cast<size_t>(p.n));
    for (int j = 0; j < p.n; ++j) out.num[static_cast<size_t>(j)] = from_integer(X[static_cast<size_t>(j)]);
    out.den = from_integer(d);
    return true;
}

// Takes the rational values, not int_values: scaling the rows would multiply the determinant by
// the product of the row scales, by 6 for two rows scaled by 2 and 3.
bool linbox_det(const problem &p, mpq_class &det, double &seconds) {
    linbox_quiet();
    using Rats = Givaro::QField<Givaro::Rational>;
    Rats QQ;
    LinBox::SparseMatrix<Rats, LinBox::SparseMatrixFormat::SparseSeq> A(QQ, static_cast<size_t>(p.n),
                                                                        static_cast<size_t>(p.n));
    for (size_t k = 0; k < p.rows.size(); ++k) {
        Givaro::Rational v(to_integer(p.values[k].get_num()), to_integer(p.values[k].get_den()));
        A.setEntry(static_cast<size_t>(p.rows[k]), static_cast<size_t>(p.cols[k]), v);
    }
    Rats::Element d;
    if (!timed(seconds, [&] { LinBox::det(d, A); })) return false;
    det = mpq_class(from_integer(d.nume()), from_integer(d.deno()));
    // The constructor from two integers does not reduce the fraction. The benchmark compares
    // determinants by a hash of their text, so 2/4 and 1/2 would count as different values without
    // this step.
    det.canonicalize();
    return true;
}

// The rank over Z of the rows scaled to integers (the rank over Q): LinBox
// takes it modulo a random prime, by sparse elimination.
bool linbox_rank(const problem &p, long &rank, double &seconds) {
    linbox_quiet();
    Ints ZZ;
    LinBox::SparseMatrix<Ints, LinBox::SparseMatrixFormat::SparseSeq> A(ZZ, static_cast<size_t>(p.n),
                                                                        static_cast<size_t>(p.n));
    // The integer rows serve here because multiplying a row by its nonzero lcm leaves the rank
    // unchanged.
    for (size_t k = 0; k < p.rows.size(); ++k)
        A.setEntry(static_cast<size_t>(p.rows[k]), static_cast<size_t>(p.cols[k]), to_integer(p.int_values[k]));
    size_t r = 0;
    if (!timed(seconds, [&] { LinBox::rank(r, A); })) return false;
    rank = static_cast<long>(r);
    return true;
}

}  // namespace exact_bench
