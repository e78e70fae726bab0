// SLIP LU (SuiteSparse): exact left-looking integer-preserving LU.
#include <gmp.h>
#include <mpfr.h>
// A C header without its own extern "C".
extern "C" {
#include <SLIP_LU.h>
}

#include <chrono>
#include <string>

#include "peers.hpp"

namespace exact_bench {

bool slip_solve(const problem &p, answer &out, double &seconds) {
    using clock_type = std::chrono::steady_clock;
    // SLIP installs GMP memory functions of its own and leaves them behind
    // unusable after SLIP_finalize: the caller's come back afterwards.
    void *(*alloc_fn)(size_t);
    void *(*realloc_fn)(void *, size_t, size_t);
    void (*free_fn)(void *, size_t);
    mp_get_memory_functions(&alloc_fn, &realloc_fn, &free_fn);
    if (SLIP_initialize() != SLIP_OK) return false;
    SLIP_options *opt = SLIP_create_default_options();
    SLIP_matrix *t = nullptr, *a = nullptr, *bq = nullptr, *b = nullptr, *x = nullptr;
    const int64_t nnz = static_cast<int64_t>(p.rows.size());
    bool ok = SLIP_matrix_allocate(&t, SLIP_TRIPLET, SLIP_MPQ, p.n, p.n, nnz, false, true, opt) == SLIP_OK &&
              SLIP_matrix_allocate(&bq, SLIP_DENSE, SLIP_MPQ, p.n, 1, p.n, false, true, opt) == SLIP_OK;
    if (ok) {
        for (int64_t k = 0; k < nnz; ++k) {
            t->i[k] = p.rows[static_cast<size_t>(k)];
            t->j[k] = p.cols[static_cast<size_t>(k)];
            mpq_set(t->x.mpq[k], p.values[static_cast<size_t>(k)].get_mpq_t());
        }
        t->nz = nnz;
        for (int i = 0; i < p.n; ++i) mpq_set(bq->x.mpq[i], p.b[static_cast<size_t>(i)].get_mpq_t());
        // Its own input form, integers with a scale, built before the clock.
        ok = SLIP_matrix_copy(&a, SLIP_CSC, SLIP_MPZ, t, opt) == SLIP_OK &&
             SLIP_matrix_copy(&b, SLIP_DENSE, SLIP_MPZ, bq, opt) == SLIP_OK;
    }
    if (ok) {
        auto t0 = clock_type::now();
        ok = SLIP_backslash(&x, SLIP_MPQ, a, b, opt) == SLIP_OK;
        seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
    }
    // SLIP replaces GMP's memory functions until SLIP_finalize, so the
    // solution leaves as text and becomes integers after it.
    std::vector<std::string> text;
    if (ok)
        for (int j = 0; j < p.n; ++j) {
            char *s = mpq_get_str(nullptr, 16, x->x.mpq[j]);
            text.emplace_back(s);
            SLIP_free(s);
        }
    SLIP_matrix_free(&t, opt);
    SLIP_matrix_free(&a, opt);
    SLIP_matrix_free(&bq, opt);
    SLIP_matrix_free(&b, opt);
    SLIP_matrix_free(&x, opt);
    SLIP_FREE(opt);
    SLIP_finalize();
    mp_set_memory_functions(alloc_fn, realloc_fn, free_fn);
    if (!ok) return false;
    std::vector<mpq_class> xs(static_cast<size_t>(p.n));
    out.den = 1;
    for (int j = 0; j < p.n; ++j) {
        xs[static_cast<size_t>(j)].set_str(text[static_cast<size_t>(j)], 16);
        mpz_lcm(out.den.get_mpz_t(), out.den.get_mpz_t(), xs[static_cast<size_t>(j)].get_den_mpz_t());
    }
    out.num.resize(static_cast<size_t>(p.n));
    for (int j = 0; j < p.n; ++j) {
        const mpq_class &q = xs[static_cast<size_t>(j)];
        out.num[static_cast<size_t>(j)] = q.get_num() * (out.den / q.get_den());
    }
    return true;
}

}  // namespace exact_bench
