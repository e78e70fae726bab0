// Systems of any shape and rank, and the rank over Q, on vorn's
// rank-revealing LU modulo p.
//
// The rank r modulo p never exceeds the rank over Q, and the pivot rows R
// and columns C it finds give an r x r block A[R, C] that is non-singular
// modulo p, hence over Q. Solving with that block (free variables zero) and
// checking every row exactly either proves a solution, or leaves a row i
// whose residual is not zero; then u with A[R, C]^T u = A[i, C]^T gives
// w = e_i - u over R with w^T b != 0, and w^T A = 0 exactly proves that
// there is no solution. When w^T A != 0 the rank modulo p was too low, and
// another prime is tried. For the rank, n_cols - r kernel vectors solved the
// same way and checked (A v = 0) prove the rank from above, the block from
// below.
#include "exact_lift.hpp"
#include "exact_parallel.hpp"
#include "exact_solve.hpp"

namespace vorn::exact {

namespace {

struct pivot_set {
    int rank = 0;
    scratch<int> rows, cols;  // permutations: the first `rank` entries pivot
};

// Factors a modulo `prime` with the rank-revealing LU and takes its
// pivots. VORN_EXACT_OK or NO_MEMORY.
int rank_image(const int_matrix &a, uint64_t prime, modular_factor &factor, pivot_set &piv) {
    if (factor.factor(a, prime, true) == VORN_LU_NO_MEMORY) return VORN_EXACT_NO_MEMORY;
    piv.rows = scratch_alloc<int>(static_cast<std::size_t>(a.n_rows));
    piv.cols = scratch_alloc<int>(static_cast<std::size_t>(a.n_cols));
    if (!piv.rows || !piv.cols) return VORN_EXACT_NO_MEMORY;
    piv.rank = factor.rank();
    factor.pivots(piv.rows.get(), piv.cols.get());
    return VORN_EXACT_OK;
}

// The next random prime for a rank: drawn, noted in `used` and info, and
// reported. False when the caller asks to stop.
bool draw_rank_prime(const vorn_exact_options &opt, random_source &rng, uint64_t *used, int &n_used,
                     vorn_exact_info &info, uint64_t &p) {
    p = random_prime(rng, used, n_used);
    if (n_used < 64) used[n_used++] = p;
    info.prime = p;
    ++info.primes;
    return !report_progress(opt, VORN_EXACT_STAGE_FACTOR, p, info.primes - 1, 0.0);
}

// Factors a modulo a new random prime with the rank-revealing LU and takes
// its pivots. VORN_EXACT_OK, NO_MEMORY or STOPPED.
int rank_factor(const int_matrix &a, const vorn_exact_options &opt, random_source &rng, uint64_t *used,
                int &n_used, modular_factor &factor, pivot_set &piv, vorn_exact_info &info) {
    uint64_t p;
    if (!draw_rank_prime(opt, rng, used, n_used, info, p)) return VORN_EXACT_STOPPED;
    const int rc = rank_image(a, p, factor, piv);
    info.lu_nnz = factor.nnz();
    return rc;
}

// Solves A[R, C] Y = rhs (or its transpose) for the pivot block, `m`
// right-hand sides (r x m integers): column c of Y is num[. c] / den[c].
int solve_block(const int_matrix &a, const pivot_set &piv, bool transpose, const mpz_array &rhs, int m,
                const vorn_exact_options &opt, random_source &rng, mpz_array &num, mpz_array &den,
                vorn_exact_info &info) {
    int_matrix block;
    if (!sub_matrix(a, piv.rows.get(), piv.rank, piv.cols.get(), piv.rank, transpose, block))
        return VORN_EXACT_NO_MEMORY;
    // Rank-revealing, it takes the structural elimination that found the
    // pivots; the block has full rank modulo this prime, so it solves as
    // any square factor does.
    modular_factor factor;
    const int rc = factor.factor(block, info.prime, true);
    if (rc == VORN_LU_NO_MEMORY) return VORN_EXACT_NO_MEMORY;
    VORN_EXACT_CHECK_AT(modules::exact_rank, 75, "rc == VORN_LU_OK", rc == VORN_LU_OK);  // the pivots are non-singular modulo this prime
    return lift_solution(block, rhs, m, factor, opt, rng, num, den, info);
}

// acc = A x for a row-major block x of n_cols x m integers (acc n_rows x m).
void multiply(const int_matrix &a, const mpz_array &x, int m, mpz_array &acc) {
    const std::size_t nm = static_cast<std::size_t>(m);
    for (std::size_t i = 0; i < static_cast<std::size_t>(a.n_rows); ++i)
        for (std::size_t c = 0; c < nm; ++c) {
            mpz_ptr s = acc[i * nm + c];
            mpz_set_ui(s, 0);
            for (std::size_t k = a.row_start[i]; k < a.row_start[i + 1]; ++k) {
                mpz_srcptr xj = x[static_cast<std::size_t>(a.col[k]) * nm + c];
                if (a.big_row[i]) {
                    mpz_addmul(s, a.big[k], xj);
                } else if (a.word[k] >= 0) {
                    mpz_addmul_ui(s, xj, static_cast<unsigned long>(a.word[k]));
                } else {
                    mpz_submul_ui(s, xj, static_cast<unsigned long>(-static_cast<u128>(a.word[k])));
                }
            }
        }
}

// Whether w^T A = 0 for w = den e_i - sum_k num[k] e_{R[k]}; false also
// when memory runs out (then rc is VORN_EXACT_NO_MEMORY).
bool left_kernel_holds(const int_matrix &a, const pivot_set &piv, int i, const mpz_array &num,
                       mpz_srcptr den, int &rc) {
    mpz_array acc;
    rc = VORN_EXACT_NO_MEMORY;
    if (!acc.init(static_cast<std::size_t>(a.n_cols))) return false;
    rc = VORN_EXACT_OK;
    auto add_row = [&](int row, mpz_srcptr f, bool minus) {
        mpz_scoped v;
        for (std::size_t k = a.row_start[row]; k < a.row_start[row + 1]; ++k) {
            if (a.big_row[row])
                mpz_set(v, a.big[k]);
            else
                mpz_set_si(v, a.word[k]);
            if (minus)
                mpz_submul(acc[a.col[k]], f, v);
            else
                mpz_addmul(acc[a.col[k]], f, v);
        }
    };
    add_row(i, den, false);
    for (int k = 0; k < piv.rank; ++k) add_row(piv.rows[k], num[static_cast<std::size_t>(k)], true);
    for (std::size_t j = 0; j < acc.size(); ++j)
        if (mpz_sgn(acc[j]) != 0) return false;
    return true;
}

// The solution with free variables zero, from the pivot block: x[C[k]] =
// y[k]. Writes the first column whose residual is not zero to *bad_col and
// its row to *bad_row (-1 when every column holds).
int block_solution(const int_matrix &a, const mpz_array &b_int, int cols, const pivot_set &piv,
                   const vorn_exact_options &opt, random_source &rng, mpz_array &num, mpz_array &den,
                   int &bad_row, int &bad_col, vorn_exact_info &info) {
    const std::size_t nc = static_cast<std::size_t>(cols), r = static_cast<std::size_t>(piv.rank);
    mpz_array rhs, y, acc;
    if (!rhs.init(r * nc) || !num.init(static_cast<std::size_t>(a.n_cols) * nc) ||
        !acc.init(static_cast<std::size_t>(a.n_rows) * nc))
        return VORN_EXACT_NO_MEMORY;
    for (std::size_t k = 0; k < r; ++k)
        for (std::size_t c = 0; c < nc; ++c)
            mpz_set(rhs[k * nc + c], b_int[static_cast<std::size_t>(piv.rows[k]) * nc + c]);
    if (r > 0) {
        int rc = solve_block(a, piv, false, rhs, cols, opt, rng, y, den, info);
        if (rc != VORN_EXACT_OK) return rc;
        for (std::size_t k = 0; k < r; ++k)
            for (std::size_t c = 0; c < nc; ++c)
                mpz_swap(num[static_cast<std::size_t>(piv.cols[k]) * nc + c], y[k * nc + c]);
    } else if (!den.init(nc)) {
        return VORN_EXACT_NO_MEMORY;
    } else {
        for (std::size_t c = 0; c < nc; ++c) mpz_set_ui(den[c], 1);
    }
    multiply(a, num, cols, acc);
    bad_row = bad_col = -1;
    mpz_scoped t;
    for (std::size_t i = 0; i < static_cast<std::size_t>(a.n_rows) && bad_row < 0; ++i)
        for (std::size_t c = 0; c < nc && bad_row < 0; ++c) {
            mpz_mul(t, den[c], b_int[i * nc + c]);
            if (mpz_cmp(t, acc[i * nc + c]) != 0)
                bad_row = static_cast<int>(i), bad_col = static_cast<int>(c);
        }
    return VORN_EXACT_OK;
}

// Whether row i is a combination of the pivot rows, with the proof: w^T A
// = 0. False also when memory runs out (result in *rc).
bool row_dependent(const int_matrix &a, const pivot_set &piv, int i, const vorn_exact_options &opt,
                   random_source &rng, vorn_exact_info &info, int &rc) {
    const std::size_t r = static_cast<std::size_t>(piv.rank);
    mpz_array rhs, u, den;
    rc = VORN_EXACT_NO_MEMORY;
    if (!rhs.init(r)) return false;
    // A[i, C]^T as the right-hand side of the transposed block.
    scratch<int> where = scratch_alloc<int>(static_cast<std::size_t>(a.n_cols));
    if (!where) return false;
    for (int j = 0; j < a.n_cols; ++j) where[j] = -1;
    for (std::size_t k = 0; k < r; ++k) where[piv.cols[k]] = static_cast<int>(k);
    for (std::size_t k = a.row_start[i]; k < a.row_start[i + 1]; ++k) {
        const int at = where[a.col[k]];
        if (at < 0) continue;
        if (a.big_row[i])
            mpz_set(rhs[static_cast<std::size_t>(at)], a.big[k]);
        else
            mpz_set_si(rhs[static_cast<std::size_t>(at)], a.word[k]);
    }
    if (r == 0) {
        if (!den.init(1) || !u.init(1)) return false;
        mpz_set_ui(den[0], 1);
    } else {
        rc = solve_block(a, piv, true, rhs, 1, opt, rng, u, den, info);
        if (rc != VORN_EXACT_OK) return false;
    }
    return left_kernel_holds(a, piv, i, u, den[0], rc);
}

// Kernel vectors for the first `count` free columns: v_f[C] solves
// A[R, C] y = -A[R, f] den, v_f[f] = den; true when every A v_f = 0. With
// `combine`, one vector instead: the combination of all n_cols - r of them
// with random weights below 2^62 (a failing v_f makes it fail but for at
// most one weight in 2^62). Each v_f is zero in the other free columns, so
// the vectors are independent and, holding, prove rank <= r; failing, one
// proves rank > r (were the rows R all of the row space, A v_f would be
// zero). False also when memory runs out or the caller stops (rc says).
bool kernel_holds(const int_matrix &a, const pivot_set &piv, int count, bool combine,
                  const vorn_exact_options &opt, random_source &rng, vorn_exact_info &info, int &rc) {
    const std::size_t r = static_cast<std::size_t>(piv.rank);
    const std::size_t n = static_cast<std::size_t>(a.n_cols);
    const std::size_t n_free = combine ? n - r : static_cast<std::size_t>(count);
    const std::size_t m = combine ? 1 : static_cast<std::size_t>(count);
    mpz_array rhs, y, den, v, acc, weight;
    rc = VORN_EXACT_NO_MEMORY;
    if (!rhs.init(r * m) || !v.init(n * m) || !acc.init(static_cast<std::size_t>(a.n_rows) * m) ||
        !weight.init(n_free))
        return false;
    for (std::size_t f = 0; f < n_free; ++f)
        mpz_set_ui(weight[f], static_cast<unsigned long>(combine ? (rng.next() >> 2) | 1 : 1));
    scratch<int> slot = scratch_alloc<int>(n);
    if (!slot) return false;
    for (std::size_t j = 0; j < n; ++j) slot[j] = -1;
    for (std::size_t f = 0; f < n_free; ++f) slot[piv.cols[r + f]] = static_cast<int>(f);
    mpz_scoped t;
    for (std::size_t k = 0; k < r; ++k) {
        const int row = piv.rows[k];
        for (std::size_t e = a.row_start[row]; e < a.row_start[row + 1]; ++e) {
            const int f = slot[a.col[e]];
            if (f < 0) continue;
            if (a.big_row[row])
                mpz_set(t, a.big[e]);
            else
                mpz_set_si(t, a.word[e]);
            mpz_ptr out = rhs[k * m + (combine ? 0 : static_cast<std::size_t>(f))];
            mpz_submul(out, t, weight[static_cast<std::size_t>(f)]);
        }
    }
    if (r > 0) {
        rc = solve_block(a, piv, false, rhs, static_cast<int>(m), opt, rng, y, den, info);
        if (rc != VORN_EXACT_OK) return false;
        for (std::size_t k = 0; k < r; ++k)
            for (std::size_t c = 0; c < m; ++c)
                mpz_swap(v[static_cast<std::size_t>(piv.cols[k]) * m + c], y[k * m + c]);
    } else if (!den.init(m)) {
        return false;
    } else {
        for (std::size_t c = 0; c < m; ++c) mpz_set_ui(den[c], 1);
    }
    for (std::size_t f = 0; f < n_free; ++f) {
        const std::size_t c = combine ? 0 : f;
        mpz_mul(v[static_cast<std::size_t>(piv.cols[r + f]) * m + c], den[c], weight[f]);
    }
    rc = VORN_EXACT_OK;
    multiply(a, v, static_cast<int>(m), acc);
    for (std::size_t e = 0; e < acc.size(); ++e)
        if (mpz_sgn(acc[e]) != 0) return false;
    return true;
}

// The chance that a rank found deficient by `primes` random primes (and,
// when `weights`, by a kernel vector with random weights) is too low, over
// those choices for the given matrix.
double rank_error_probability(const int_matrix &a, int primes, bool weights) {
    const double p = singular_error_probability(a, primes);
    return weights ? p * 0x1p-61 : p;
}

}  // namespace

int solve_any(const int_matrix &a, const mpz_array &b_int, int cols, const vorn_exact_options &opt,
              random_source &rng, mpz_array &num, mpz_array &den, vorn_exact_info &info) {
    const int full = a.n_rows < a.n_cols ? a.n_rows : a.n_cols;
    uint64_t used[64];
    int n_used = 0, drawn = 0;
    // rank >= low (a non-singular block modulo some prime), rank > above (a
    // failed check); a prime whose rank is below either lost rank and has
    // nothing to say. Each failed check raises the bar, and a rank too low
    // modulo every prime whose product exceeds the minors' bound is the
    // rank, so the loop ends; the progress callback may end it earlier.
    int low = 0, above = -1;
    for (;;) {
        modular_factor factor;
        pivot_set piv;
        int rc = rank_factor(a, opt, rng, used, n_used, factor, piv, info);
        if (rc != VORN_EXACT_OK) return rc;
        ++drawn;
        if (piv.rank > low) low = piv.rank;
        if (low > info.rank) info.rank = low;
        if (piv.rank < low || piv.rank <= above) continue;
        if (piv.rank < a.n_cols && opt.singular == VORN_EXACT_SINGULAR_REPORT) {
            // The rank modulo a second prime as well, then a kernel vector
            // checked exactly proves that the solution is not unique.
            if (drawn < 2) continue;
            if (kernel_holds(a, piv, 1, false, opt, rng, info, rc)) {
                // Every prime drawn lost rank if the rank is too low: a
                // square system came here after one more.
                info.certified = 0;
                info.error_probability = rank_error_probability(a, a.n_rows == a.n_cols ? 3 : 2, false);
                return VORN_EXACT_SINGULAR;
            }
            if (rc != VORN_EXACT_OK) return rc;
            above = piv.rank;
            continue;
        }
        int bad_row = -1, bad_col = -1;
        rc = block_solution(a, b_int, cols, piv, opt, rng, num, den, bad_row, bad_col, info);
        if (rc != VORN_EXACT_OK) return rc;
        if (bad_row < 0) {
            info.certified = piv.rank == full;
            if (!info.certified) info.error_probability = rank_error_probability(a, 1, false);
            return VORN_EXACT_OK;
        }
        if (row_dependent(a, piv, bad_row, opt, rng, info, rc)) {
            info.certified = 1;  // the left kernel vector proves it
            return VORN_EXACT_INCONSISTENT;
        }
        if (rc != VORN_EXACT_OK) return rc;
        above = piv.rank;  // row bad_row is outside the span of the pivot rows
    }
}

int rank_of(const int_matrix &a, int check, const vorn_exact_options &opt, random_source &rng,
            vorn_exact_info &info, bool *kernel_checked) {
    *kernel_checked = false;
    const int full = a.n_rows < a.n_cols ? a.n_rows : a.n_cols;
    uint64_t used[64];
    int n_used = 0, drawn = 0, low = 0, above = -1;  // as in solve_any
    const int min_primes = check == rank_check_combined ? 2 : 1;
    // Over an executor, the second prime that a rank below full calls for
    // is factored beside the first: drawn ahead from a copy of the random
    // source, and taken exactly when the first prime shows a rank below
    // full, as it would be drawn after it; otherwise dropped unseen.
    modular_factor factors[2];
    pivot_set pivots[2];
    int now = 0;
    uint64_t ahead = 0;  // the second prime, factored in the other slot
    for (;;) {
        modular_factor &factor = factors[now];
        pivot_set &piv = pivots[now];
        uint64_t p;
        if (!draw_rank_prime(opt, rng, used, n_used, info, p)) return VORN_EXACT_STOPPED;
        int rc = VORN_EXACT_OK;
        if (ahead) {
            VORN_EXACT_CHECK_AT(modules::exact_rank, 340, "p == ahead", p == ahead);
            ahead = 0;
        } else if (opt.executor && drawn == 0 && min_primes == 2) {
            random_source next = rng;
            const uint64_t q = random_prime(next, used, n_used);
            int rcs[2];
            for_each_piece(opt.executor, 2, [&](std::size_t k) {
                rcs[k] = rank_image(a, k == 0 ? p : q, factors[now ^ k], pivots[now ^ k]);
            });
            rc = rcs[0];
            if (rc == VORN_EXACT_OK && piv.rank < full) {
                if (rcs[1] != VORN_EXACT_OK) return rcs[1];
                ahead = q;
            }
        } else {
            rc = rank_image(a, p, factor, piv);
        }
        info.lu_nnz = factor.nnz();
        if (rc != VORN_EXACT_OK) return rc;
        if (ahead) now ^= 1;
        ++drawn;
        if (piv.rank > low) low = piv.rank;
        info.rank = low;
        if (piv.rank == full) {  // proven by the non-singular block; info.prime shows it
            info.certified = 1;
            info.error_probability = 0;
            return VORN_EXACT_OK;
        }
        if (piv.rank < low || piv.rank <= above || drawn < min_primes) continue;
        const int n_free = a.n_cols - piv.rank;
        const bool holds = check == rank_check_all ? kernel_holds(a, piv, n_free, false, opt, rng, info, rc)
                           : check == rank_check_combined
                               ? kernel_holds(a, piv, n_free, true, opt, rng, info, rc)
                               : kernel_holds(a, piv, 1, false, opt, rng, info, rc);
        if (holds) {
            *kernel_checked = true;
            info.certified = check == rank_check_all;
            info.error_probability =
                check == rank_check_all ? 0.0
                                        : rank_error_probability(a, min_primes, check == rank_check_combined);
            return VORN_EXACT_OK;
        }
        if (rc != VORN_EXACT_OK) return rc;
        above = piv.rank;  // the rank is larger than this prime showed
    }
}

}  // namespace vorn::exact

using namespace vorn::exact;

extern "C" VORN_EXACT_API int vorn_exact_rank(const vorn_matrix *a, int *rank,
                                              const vorn_exact_options *options, vorn_exact_info *info) {
    VORN_EXACT_CHECK_AT(modules::exact_rank, 393, "a", a);
    VORN_EXACT_CHECK_AT(modules::exact_rank, 394, "a->vinfo == &vorn_mpq_value_info", a->vinfo == &vorn_mpq_value_info);
    VORN_EXACT_CHECK_AT(modules::exact_rank, 395, "rank", rank);
    vorn_exact_options opt;
    vorn_exact_info inf;
    start_call(options, info, opt, inf);
    executor_guard guard(opt);
    int_matrix ai;
    int rc = build_int_matrix(a, nullptr, 0, ai, nullptr) ? VORN_EXACT_OK : VORN_EXACT_NO_MEMORY;
    if (rc == VORN_EXACT_OK) {
        random_source rng{opt.seed};
        inf.rank = 0;
        bool kernel_checked = false;
        rc = guard.result(
            rank_of(ai, opt.certify ? rank_check_all : rank_check_combined, opt, rng, inf, &kernel_checked));
        if (rc == VORN_EXACT_OK) *rank = inf.rank;
    }
    if (info) *info = inf;
    return rc;
}
