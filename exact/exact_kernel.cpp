// The kernel of a rational matrix as a sparse basis of integer columns, at
// a cost that follows its dimension.
//
// The rank-revealing LU modulo a random prime near 2^62 gives r pivot rows
// R and columns C with A[R, C] non-singular modulo p, hence over Q. For
// each of the n - r other columns f, x_f = e_f - y_f with A[R, C] y_f =
// A[R, f] (all of them lifted together on one factor of the block), scaled
// to coprime integers, the entry at f positive.
//
// What can go wrong, and why it cannot reach the caller:
// - The rank modulo p is never above the rank over Q (a minor that vanishes
//   over Q vanishes modulo p), so n - r is never below the nullity.
// - It falls below the rank over Q when p divides every maximal non-zero
//   minor. Then the n - r vectors cannot all lie in the kernel: the
//   identity rows at the free columns make them independent, and there are
//   more of them than the kernel's dimension. So A K = 0, checked exactly
//   over the integers, fails, and the work starts again modulo a new
//   random prime.
// - When A K = 0 holds, the n - r independent columns of K lie in a kernel
//   of dimension n - rank <= n - r: they are a basis, and the dimension is
//   proven. A returned basis is therefore never wrong, with or without
//   certify; randomness costs time only (a repeat with probability at most
//   (log2 |minor| / 61.5 + 1) / 3.1e16 per prime).
// Rows are scaled to integers first, which leaves the kernel as it is.
#include "exact_lift.hpp"
#include "exact_parallel.hpp"
#include "exact_solve.hpp"

namespace vorn::exact {

namespace {

// Primes tried before giving up: each fails with a chance below 1e-12 for
// any matrix vorn can hold, so running out means a fault in the library.
constexpr int kernel_primes = 16;

// The basis in integers: column t is den[t] e_{free[t]} - sum_k num[k m + t]
// e_{cols[k]} (k < r), m = n - r columns.
struct basis {
    int rank = 0, m = 0;
    scratch<int> rows, cols;  // the LU's permutations; cols[r + t] = free column t
    mpz_array num, den;
};

// The pivots modulo a new random prime. VORN_EXACT_OK, NO_MEMORY, STOPPED.
int pivots_mod_p(const int_matrix &a, const vorn_exact_options &opt, random_source &rng, uint64_t *used,
                 int n_used, basis &k, vorn_exact_info &info) {
    const uint64_t p = random_prime(rng, used, n_used);
    used[n_used] = p;
    info.prime = p;
    ++info.primes;
    if (report_progress(opt, VORN_EXACT_STAGE_FACTOR, p, info.primes - 1, 0.0)) return VORN_EXACT_STOPPED;
    modular_factor factor;
    if (factor.factor(a, p, true) == VORN_LU_NO_MEMORY) return VORN_EXACT_NO_MEMORY;
    k.rows = scratch_alloc<int>(static_cast<std::size_t>(a.n_rows));
    k.cols = scratch_alloc<int>(static_cast<std::size_t>(a.n_cols));
    if (!k.rows || !k.cols) return VORN_EXACT_NO_MEMORY;
    factor.pivots(k.rows.get(), k.cols.get());
    k.rank = factor.rank();
    k.m = a.n_cols - k.rank;
    info.lu_nnz = factor.nnz();
    return VORN_EXACT_OK;
}

// num / den for y_f, every free column at once. VORN_EXACT_OK, NO_MEMORY,
// STOPPED, or SINGULAR when the block is singular modulo p after all (then
// another prime).
int solve_free_columns(const int_matrix &a, const vorn_exact_options &opt, random_source &rng, basis &k,
                       vorn_exact_info &info) {
    const std::size_t r = static_cast<std::size_t>(k.rank), m = static_cast<std::size_t>(k.m);
    if (r == 0) {
        if (!k.num.init(0) || !k.den.init(m)) return VORN_EXACT_NO_MEMORY;
        for (std::size_t t = 0; t < m; ++t) mpz_set_ui(k.den[t], 1);
        return VORN_EXACT_OK;
    }
    scratch<int> slot = scratch_alloc<int>(static_cast<std::size_t>(a.n_cols));
    mpz_array rhs;
    if (!slot || !rhs.init(r * m)) return VORN_EXACT_NO_MEMORY;
    for (int j = 0; j < a.n_cols; ++j) slot[j] = -1;
    for (std::size_t t = 0; t < m; ++t) slot[k.cols[r + t]] = static_cast<int>(t);
    for (std::size_t i = 0; i < r; ++i) {
        const int row = k.rows[i];
        for (std::size_t e = a.row_start[row]; e < a.row_start[row + 1]; ++e) {
            const int t = slot[a.col[e]];
            if (t < 0) continue;
            mpz_ptr v = rhs[i * m + static_cast<std::size_t>(t)];
            if (a.big_row[row])
                mpz_set(v, a.big[e]);
            else
                mpz_set_si(v, a.word[e]);
        }
    }
    int_matrix block;
    if (!sub_matrix(a, k.rows.get(), k.rank, k.cols.get(), k.rank, false, block)) return VORN_EXACT_NO_MEMORY;
    // Rank-revealing, as the factor that chose the pivots (see solve_block).
    modular_factor factor;
    const int rc = factor.factor(block, info.prime, true);
    if (rc == VORN_LU_NO_MEMORY) return VORN_EXACT_NO_MEMORY;
    if (rc != VORN_LU_OK) return VORN_EXACT_SINGULAR;
    // The lifting adds its steps and its bound to those of the primes before.
    return lift_solution(block, rhs, k.m, factor, opt, rng, k.num, k.den, info);
}

// Whether A K = 0 exactly, row by row of A: each entry a_ij meets the
// entries of row j of K. False also when memory runs out (*rc NO_MEMORY).
bool kernel_holds(const int_matrix &a, const basis &k, int &rc) {
    const std::size_t r = static_cast<std::size_t>(k.rank), m = static_cast<std::size_t>(k.m);
    rc = VORN_EXACT_NO_MEMORY;
    // Row j of K: pivot column C[k] holds the non-zero num[k m + t], free
    // column f_t den[t] alone.
    scratch<int> slot = scratch_alloc<int>(static_cast<std::size_t>(a.n_cols));
    scratch<std::size_t> start = scratch_alloc<std::size_t>(r + 1);
    std::size_t total = 0;
    for (std::size_t e = 0; e < r * m; ++e) total += mpz_sgn(k.num[e]) != 0;
    scratch<uint32_t> where = scratch_alloc<uint32_t>(total);
    scratch<uint32_t> touched = scratch_alloc<uint32_t>(m);
    scratch<uint8_t> is_touched = scratch_alloc<uint8_t>(m, true);
    mpz_array acc;
    if (!slot || !start || !where || !touched || !is_touched || !acc.init(m)) return false;
    for (int j = 0; j < a.n_cols; ++j) slot[j] = -1;
    for (std::size_t i = 0; i < r; ++i) slot[k.cols[i]] = static_cast<int>(i);
    for (std::size_t t = 0; t < m; ++t) slot[k.cols[r + t]] = static_cast<int>(r + t);
    total = 0;
    for (std::size_t i = 0; i < r; ++i) {
        start[i] = total;
        for (std::size_t t = 0; t < m; ++t)
            if (mpz_sgn(k.num[i * m + t]) != 0) where[total++] = static_cast<uint32_t>(t);
    }
    start[r] = total;
    rc = VORN_EXACT_OK;
    mpz_scoped v;
    for (int row = 0; row < a.n_rows; ++row) {
        std::size_t n_touched = 0;
        auto touch = [&](std::size_t t) {
            if (!is_touched[t]) is_touched[t] = 1, touched[n_touched++] = static_cast<uint32_t>(t);
            return acc[t];
        };
        for (std::size_t e = a.row_start[row]; e < a.row_start[row + 1]; ++e) {
            if (a.big_row[row])
                mpz_set(v, a.big[e]);
            else
                mpz_set_si(v, a.word[e]);
            const std::size_t s = static_cast<std::size_t>(slot[a.col[e]]);
            if (s >= r) {
                mpz_addmul(touch(s - r), v, k.den[s - r]);
                continue;
            }
            for (std::size_t q = start[s]; q < start[s + 1]; ++q)
                mpz_submul(touch(where[q]), v, k.num[s * m + where[q]]);
        }
        bool zero = true;
        for (std::size_t q = 0; q < n_touched; ++q) {
            zero = zero && mpz_sgn(acc[touched[q]]) == 0;
            mpz_set_ui(acc[touched[q]], 0);
            is_touched[touched[q]] = 0;
        }
        if (!zero) return false;
    }
    return true;
}

// The basis as an n_cols x m matrix over vorn_mpq_value_info, its entries
// given in row-major order (no sort). Null when memory runs out.
vorn_matrix *basis_matrix(int n_cols, basis &k, vorn_exact_info &info) {
    const std::size_t r = static_cast<std::size_t>(k.rank), m = static_cast<std::size_t>(k.m);
    std::size_t count = m;
    for (std::size_t e = 0; e < r * m; ++e) count += mpz_sgn(k.num[e]) != 0;
    scratch<int> rows = scratch_alloc<int>(count), cols = scratch_alloc<int>(count);
    scratch<__mpq_struct> values = scratch_alloc<__mpq_struct>(count);
    scratch<int> slot = scratch_alloc<int>(static_cast<std::size_t>(n_cols));
    vorn_matrix *out = rows && cols && values && slot ? vorn_matrix_alloc(n_cols, k.m, &vorn_mpq_value_info)
                                                      : nullptr;
    if (!out) return nullptr;
    for (std::size_t i = 0; i < r; ++i) slot[k.cols[i]] = static_cast<int>(i);
    for (std::size_t t = 0; t < m; ++t) slot[k.cols[r + t]] = static_cast<int>(r + t);
    std::size_t n = 0;
    auto put = [&](int row, std::size_t col, mpz_ptr z) {
        const std::size_t bits = mpz_sizeinbase(z, 2);
        info.max_bits = bits > info.max_bits ? bits : info.max_bits;
        rows[n] = row;
        cols[n] = static_cast<int>(col);
        mpq_init(&values[n]);
        mpz_swap(mpq_numref(&values[n]), z);
        ++n;
    };
    for (int j = 0; j < n_cols; ++j) {
        const std::size_t s = static_cast<std::size_t>(slot[j]);
        if (s >= r) {
            put(j, s - r, k.den[s - r]);
            continue;
        }
        for (std::size_t t = 0; t < m; ++t) {
            mpz_ptr z = k.num[s * m + t];
            if (mpz_sgn(z) == 0) continue;
            mpz_neg(z, z);
            put(j, t, z);
        }
    }
    vorn_matrix_set_entries(out, count, rows.get(), cols.get(), values.get());
    return out;
}

int kernel_of(const int_matrix &a, const vorn_exact_options &opt, vorn_matrix **kernel, vorn_exact_info &info) {
    random_source rng{opt.seed};
    uint64_t used[kernel_primes];
    for (int attempt = 0; attempt < kernel_primes; ++attempt) {
        basis k;
        int rc = pivots_mod_p(a, opt, rng, used, attempt, k, info);
        if (rc != VORN_EXACT_OK) return rc;
        if (k.m > 0) {
            rc = solve_free_columns(a, opt, rng, k, info);
            if (rc == VORN_EXACT_SINGULAR) continue;
            if (rc != VORN_EXACT_OK) return rc;
            if (report_progress(opt, VORN_EXACT_STAGE_RECONSTRUCT, info.prime, info.steps, 0.0))
                return VORN_EXACT_STOPPED;
            // Coprime integers: the gcd of each column's den and numerators
            // divided out (den stays positive, and with it the entry at f).
            lowest_common_terms(k.num, k.den, static_cast<std::size_t>(k.rank), k.m);
            const bool holds = kernel_holds(a, k, rc);
            if (rc != VORN_EXACT_OK) return rc;
            if (!holds) {
                // The rank is above this prime's: a repeat modulo another.
                if (k.rank + 1 > info.rank) info.rank = k.rank + 1;
                continue;
            }
        }
        vorn_matrix *out = basis_matrix(a.n_cols, k, info);
        if (!out) return VORN_EXACT_NO_MEMORY;
        *kernel = out;
        info.rank = k.rank;
        info.certified = 1;
        info.error_probability = 0.0;
        return VORN_EXACT_OK;
    }
    VORN_EXACT_CHECK_AT(modules::exact_kernel, 234, "a kernel basis verified modulo one of 16 random primes", false);
    return VORN_EXACT_NO_MEMORY;
}

}  // namespace

}  // namespace vorn::exact

using namespace vorn::exact;

extern "C" VORN_EXACT_API int vorn_exact_kernel(const vorn_matrix *a, vorn_matrix **kernel,
                                                const vorn_exact_options *options, vorn_exact_info *info) {
    VORN_EXACT_CHECK_AT(modules::exact_kernel, 246, "a", a);
    VORN_EXACT_CHECK_AT(modules::exact_kernel, 247, "a->vinfo == &vorn_mpq_value_info", a->vinfo == &vorn_mpq_value_info);
    VORN_EXACT_CHECK_AT(modules::exact_kernel, 248, "kernel", kernel);
    vorn_exact_options opt;
    vorn_exact_info inf;
    start_call(options, info, opt, inf);
    executor_guard guard(opt);
    int_matrix ai;
    int rc = build_int_matrix(a, nullptr, 0, ai, nullptr) ? VORN_EXACT_OK : VORN_EXACT_NO_MEMORY;
    vorn_matrix *made = nullptr;
    if (rc == VORN_EXACT_OK) rc = guard.result(kernel_of(ai, opt, &made, inf));
    // A basis found over an executor that broke its contract is no answer.
    if (rc == VORN_EXACT_OK)
        *kernel = made;
    else
        vorn_matrix_free(made);
    if (info) *info = inf;
    return rc;
}
