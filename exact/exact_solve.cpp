// Exact rational solving: rows scaled to integers, one factor modulo a
// prime near 2^62, p-adic lifting, rational reconstruction.
#include "exact_solve.hpp"

#include "exact_lift.hpp"
#include "exact_parallel.hpp"

namespace vorn::exact {

void start_call(const vorn_exact_options *options, vorn_exact_info *info, vorn_exact_options &opt,
                vorn_exact_info &inf) {
    // The caller's first options->size bytes over the defaults (see vorn_exact.h).
    vorn_exact_options_init(&opt, sizeof opt);
    if (options) std::memcpy(&opt, options, options->size < sizeof opt ? options->size : sizeof opt);
    opt.size = sizeof opt;
    if (info) {
        inf = *info;
    } else {
        inf = vorn_exact_info{};
    }
    inf.rank = -1;
    inf.certified = 0;
    inf.error_probability = 0.0;
    inf.prime = 0;
    inf.primes = 0;
    inf.steps = 0;
    inf.bound_steps = 0;
    inf.max_bits = 0;
    inf.lu_nnz = 0;
}

int factor_nonsingular(const int_matrix &a, const vorn_exact_options &opt, random_source &rng,
                       modular_factor &factor, vorn_exact_info &info, int tries) {
    uint64_t used[max_primes];
    for (int attempt = 0; attempt < tries && attempt < max_primes; ++attempt) {
        used[attempt] = random_prime(rng, used, attempt);
        info.prime = used[attempt];
        ++info.primes;
        if (report_progress(opt, VORN_EXACT_STAGE_FACTOR, used[attempt], info.primes - 1, 0.0))
            return VORN_EXACT_STOPPED;
        int rc = factor.factor(a, used[attempt]);
        if (rc == VORN_LU_OK) {
            info.lu_nnz = factor.nnz();
            return VORN_EXACT_OK;
        }
        if (rc == VORN_LU_NO_MEMORY) return VORN_EXACT_NO_MEMORY;
    }
    return VORN_EXACT_SINGULAR;
}

double singular_error_probability(const int_matrix &a, int primes) {
    // A prime above 2^61.5 divides a non-zero determinant at most
    // log2|det| / 61.5 times over, and about 3.1e16 primes lie in that
    // range: the chance that all `primes` independent choices divide it.
    double log2_det = 0.0;
    for (int i = 0; i < a.n_rows; ++i)
        if (a.log2_norm[i] > 0) log2_det += a.log2_norm[i];
    // For example, a log2 sum of 615 gives (10 + 1) / 3.1e16, about 3.5e-16 for one prime and
    // 1.3e-31 for two.
    double one = (log2_det / 61.5 + 1.0) / 3.1e16;
    return one >= 1.0 ? 1.0 : std::pow(one, primes);
}

// Divides each column by the gcd of its denominator and numerators, so that
// the denominator is the least common one. The gcd falls to 1 after one or
// two numerators in practice, and the rest are then never looked at.
void lowest_common_terms(mpz_array &num, mpz_array &den, std::size_t n, int cols) {
    const std::size_t nc = static_cast<std::size_t>(cols);
    mpz_scoped g;
    for (std::size_t c = 0; c < nc; ++c) {
        mpz_set(g, den[c]);
        // With denominator 12 and numerators 8 and 6, g goes 12, 4, 2, and the column becomes 4
        // and 3 over 6. A zero numerator leaves g as it is.
        for (std::size_t j = 0; j < n && mpz_cmp_ui(g, 1) != 0; ++j) mpz_gcd(g, g, num[j * nc + c]);
        if (mpz_cmp_ui(g, 1) == 0) continue;
        mpz_divexact(den[c], den[c], g);
        // mpz_divexact is valid only without a remainder; g is not 1 here, so the scan above
        // covered all n numerators and g divides each.
        for (std::size_t j = 0; j < n; ++j) mpz_divexact(num[j * nc + c], num[j * nc + c], g);
    }
}

namespace {

void note_bits(mpz_srcptr z, vorn_exact_info &info) {
    // mpz_sizeinbase ignores the sign and gives 1 for zero.
    const std::size_t bits = mpz_sizeinbase(z, 2);
    info.max_bits = bits > info.max_bits ? bits : info.max_bits;
}

// gcd(num_j, den) for every j of column c into g[j], by one batch: any
// factor a numerator shares with den divides G = gcd(prod num_j, den), so
// gcd(num_j, den) = gcd(num_j, G), and G is 1 (or small) in the common case.
// The product is taken modulo den: a product and a division for each
// numerator, a fifth of a gcd's cost at 150,000 bits. Zero numerators stay
// out of it (their gcd is den). These are most of the work of putting a
// solution in lowest terms, so progress is reported along them (`done`
// counts both passes, two for each entry of `total`); false when the caller
// asks to stop.
bool column_gcds(const mpz_array &num, mpz_srcptr den, int cols, int c, mpz_array &g,
                 const vorn_exact_options &opt, const vorn_exact_info &info, std::size_t &done, std::size_t total) {
    const std::size_t nc = static_cast<std::size_t>(cols), n = num.size() / nc;
    constexpr std::size_t per_report = 64;
    auto stop = [&] {
        return ++done % per_report == 0 &&
               report_progress(opt, VORN_EXACT_STAGE_RECONSTRUCT, info.prime, info.steps, 0.0,
                               static_cast<long>(done / 2), static_cast<long>(total));
    };
    mpz_scoped all, t;
    mpz_set_ui(all, 1);
    for (std::size_t j = 0; j < n; ++j) {
        mpz_srcptr x = num[j * nc + static_cast<std::size_t>(c)];
        if (mpz_sgn(x) == 0) continue;
        mpz_mul(t, all, x);
        mpz_mod(all, t, den);
        if (stop()) return false;
    }
    mpz_gcd(all, all, den);
    for (std::size_t j = 0; j < n; ++j) {
        mpz_srcptr x = num[j * nc + static_cast<std::size_t>(c)];
        if (mpz_sgn(x) == 0)
            mpz_set(g[j], den);
        else if (mpz_cmp_ui(all, 1) == 0)
            mpz_set_ui(g[j], 1);
        else
            mpz_gcd(g[j], x, all);
        if (stop()) return false;
    }
    return true;
}

// x_e = num_e / den_c in lowest terms, written into x only once every
// entry is done: a stop leaves it untouched.
int write_lowest_terms(mpz_array &num, const mpz_array &den, int cols, mpq_ptr x, const vorn_exact_options &opt,
                       vorn_exact_info &info) {
    const std::size_t nc = static_cast<std::size_t>(cols), count = num.size(), n = count / (nc ? nc : 1);
    mpz_array own_den, g;
    if (!own_den.init(count) || !g.init(n)) return VORN_EXACT_NO_MEMORY;
    std::size_t done = 0;
    for (std::size_t c = 0; c < nc; ++c) {
        if (!column_gcds(num, den[c], cols, static_cast<int>(c), g, opt, info, done, count))
            return VORN_EXACT_STOPPED;
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t e = j * nc + c;
            mpz_divexact(num[e], num[e], g[j]);
            mpz_divexact(own_den[e], den[c], g[j]);
        }
    }
    for (std::size_t e = 0; e < count; ++e) {
        mpz_swap(mpq_numref(&x[e]), num[e]);
        mpz_swap(mpq_denref(&x[e]), own_den[e]);
        note_bits(mpq_numref(&x[e]), info);
        note_bits(mpq_denref(&x[e]), info);
    }
    return VORN_EXACT_OK;
}

}  // namespace

int solve_system(const vorn_matrix *a, mpq_srcptr b, int cols, mpz_array &num, mpz_array &den,
                 const vorn_exact_options &opt, vorn_exact_info &info) {
    int_matrix ai;
    mpz_array b_int;
    if (!build_int_matrix(a, b, cols, ai, &b_int)) return VORN_EXACT_NO_MEMORY;
    random_source rng{opt.seed};
    const std::size_t n_cols = static_cast<std::size_t>(a->n_cols);
    if (a->n_rows != a->n_cols) {
        info.rank = 0;
        int rc = solve_any(ai, b_int, cols, opt, rng, num, den, info);
        if (rc == VORN_EXACT_OK) lowest_common_terms(num, den, n_cols, cols);
        return rc;
    }
    // One prime: a matrix singular modulo it goes on to the rank-revealing
    // factor modulo others.
    modular_factor factor;
    int rc = factor_nonsingular(ai, opt, rng, factor, info, 1);
    if (rc == VORN_EXACT_SINGULAR) {
        info.rank = 0;
        rc = solve_any(ai, b_int, cols, opt, rng, num, den, info);
        if (rc == VORN_EXACT_OK) lowest_common_terms(num, den, n_cols, cols);
        return rc;
    }
    if (rc != VORN_EXACT_OK) return rc;
    // A determinant that is non-zero modulo one prime is non-zero over the integers, so full rank
    // is proven and error_probability stays 0.
    info.rank = a->n_cols;
    info.certified = 1;
    // Without right-hand sides the call still reports the rank, and num and den are left
    // untouched.
    if (cols == 0) return VORN_EXACT_OK;
    // The lifting works modulo the prime of `factor`, so it needs the factor that just succeeded.
    rc = lift_solution(ai, b_int, cols, factor, opt, rng, num, den, info);
    if (rc != VORN_EXACT_OK) return rc;
    lowest_common_terms(num, den, n_cols, cols);
    return VORN_EXACT_OK;
}

}  // namespace vorn::exact

using namespace vorn::exact;

extern "C" {

VORN_EXACT_API int vorn_exact_solve(const vorn_matrix *a, mpq_srcptr b, int cols, mpq_ptr x,
                                    const vorn_exact_options *options, vorn_exact_info *info) {
    VORN_EXACT_CHECK_AT(modules::exact_solve, 193, "a", a);
    VORN_EXACT_CHECK_AT(modules::exact_solve, 194, "a->vinfo == &vorn_mpq_value_info", a->vinfo == &vorn_mpq_value_info);
    VORN_EXACT_CHECK_AT(modules::exact_solve, 195, "cols >= 0", cols >= 0);
    VORN_EXACT_CHECK_AT(modules::exact_solve, 196, "cols == 0 || (b && x)", cols == 0 || (b && x));
    vorn_exact_options opt;
    vorn_exact_info inf;
    start_call(options, info, opt, inf);
    executor_guard guard(opt);
    mpz_array num, den;
    int rc = guard.result(solve_system(a, b, cols, num, den, opt, inf));
    if (rc == VORN_EXACT_OK) rc = write_lowest_terms(num, den, cols, x, opt, inf);
    if (info) *info = inf;
    return rc;
}

VORN_EXACT_API int vorn_exact_solve_common(const vorn_matrix *a, mpq_srcptr b, int cols, mpz_ptr num,
                                           mpz_ptr den, const vorn_exact_options *options,
                                           vorn_exact_info *info) {
    VORN_EXACT_CHECK_AT(modules::exact_solve, 210, "a", a);
    VORN_EXACT_CHECK_AT(modules::exact_solve, 211, "a->vinfo == &vorn_mpq_value_info", a->vinfo == &vorn_mpq_value_info);
    VORN_EXACT_CHECK_AT(modules::exact_solve, 212, "cols >= 0", cols >= 0);
    VORN_EXACT_CHECK_AT(modules::exact_solve, 213, "cols == 0 || (b && num && den)", cols == 0 || (b && num && den));
    vorn_exact_options opt;
    vorn_exact_info inf;
    start_call(options, info, opt, inf);
    executor_guard guard(opt);
    mpz_array nums, dens;
    const int rc = guard.result(solve_system(a, b, cols, nums, dens, opt, inf));
    if (rc == VORN_EXACT_OK) {
        for (std::size_t e = 0; e < nums.size(); ++e) {
            mpz_swap(&num[e], nums[e]);
            note_bits(&num[e], inf);
        }
        for (std::size_t c = 0; c < dens.size(); ++c) {
            mpz_swap(&den[c], dens[c]);
            note_bits(&den[c], inf);
        }
    }
    if (info) *info = inf;
    return rc;
}

}  // extern "C"
