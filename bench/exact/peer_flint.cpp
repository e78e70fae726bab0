// FLINT: dense rational solving (fmpq_mat_solve picks its method, Dixon's
// lifting for systems of this size) and the dense rational determinant.
#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>

#include <chrono>

#include "peers.hpp"

namespace exact_bench {

namespace {

using clock_type = std::chrono::steady_clock;

// Makes a dense n by n copy of the sparse entries. Initialisation sets all cells to zero, so just
// the listed positions are written, and a position listed twice would keep its last value. The
// matrix is initialised here but cleared by the caller.
void load(const problem &p, fmpq_mat_t a) {
    fmpq_mat_init(a, p.n, p.n);
    for (size_t k = 0; k < p.rows.size(); ++k)
        fmpq_set_mpq(fmpq_mat_entry(a, p.rows[k], p.cols[k]), p.values[k].get_mpq_t());
}

}  // namespace

bool flint_solve(const problem &p, answer &out, double &seconds) {
    fmpq_mat_t a, b, x;
    load(p, a);
    fmpq_mat_init(b, p.n, 1);
    fmpq_mat_init(x, p.n, 1);
    for (int i = 0; i < p.n; ++i)
        fmpq_set_mpq(fmpq_mat_entry(b, i, 0), p.b[static_cast<size_t>(i)].get_mpq_t());
    auto t0 = clock_type::now();
    // Gives 0 for a singular matrix. In that case out stays as it was, but the three matrices are
    // still cleared below.
    int ok = fmpq_mat_solve(x, a, b);
    seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
    if (ok) {
        // Common-denominator form for the check (untimed).
        out.den = 1;
        mpq_class v;
        std::vector<mpq_class> xs(static_cast<size_t>(p.n));
        for (int j = 0; j < p.n; ++j) {
            fmpq_get_mpq(xs[static_cast<size_t>(j)].get_mpq_t(), fmpq_mat_entry(x, j, 0));
            // den is final once the last entry has been seen, so the numerators need a second
            // loop. For x = (1/2, 2/3) den goes 1, 2, 6 and the numerators become 3 and 4.
            mpz_lcm(out.den.get_mpz_t(), out.den.get_mpz_t(), xs[static_cast<size_t>(j)].get_den_mpz_t());
        }
        out.num.resize(static_cast<size_t>(p.n));
        for (int j = 0; j < p.n; ++j) {
            const mpq_class &q = xs[static_cast<size_t>(j)];
            out.num[static_cast<size_t>(j)] = q.get_num() * (out.den / q.get_den());
        }
    }
    fmpq_mat_clear(a);
    fmpq_mat_clear(b);
    fmpq_mat_clear(x);
    return ok != 0;
}

bool flint_det(const problem &p, mpq_class &det, double &seconds) {
    fmpq_mat_t a;
    fmpq_t d;
    load(p, a);
    fmpq_init(d);
    auto t0 = clock_type::now();
    fmpq_mat_det(d, a);
    seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
    fmpq_get_mpq(det.get_mpq_t(), d);
    fmpq_clear(d);
    fmpq_mat_clear(a);
    return true;
}

}  // namespace exact_bench
