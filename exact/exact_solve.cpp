// Exact rational solving: rows scaled to integers, one factor modulo a
// prime near 2^62, p-adic lifting, rational reconstruction.
#include "exact_solve.hpp"

#include "exact_lift.hpp"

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
        for (std::size_t j = 0; j < n && mpz_cmp_ui(g, 1) != 0; ++j) mpz_gcd(g, g, num[j * nc + c]);
        if (mpz_cmp_ui(g, 1) == 0) continue;
        mpz_divexact(den[c], den[c], g);
        for (std::size_t j = 0; j < n; ++j) mpz_divexact(num[j * nc + c], num[j * nc + c], g);
    }
}

namespace {

void note_bits(mpz_srcptr z, vorn_exact_info &info) {
    const std::size_t bits = mpz_sizeinbase(z, 2);
    info.max_bits = bits > info.max_bits ? bits : info.max_bits;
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
    info.rank = a->n_cols;
    info.certified = 1;
    if (cols == 0) return VORN_EXACT_OK;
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
    VORN_EXACT_CHECK(a);
    VORN_EXACT_CHECK(a->vinfo == &vorn_mpq_value_info);
    VORN_EXACT_CHECK(cols >= 0);
    VORN_EXACT_CHECK(cols == 0 || (b && x));
    vorn_exact_options opt;
    vorn_exact_info inf;
    start_call(options, info, opt, inf);
    mpz_array num, den;
    int rc = solve_system(a, b, cols, num, den, opt, inf);
    if (rc == VORN_EXACT_OK) {
        const std::size_t nc = static_cast<std::size_t>(cols), n = num.size() / (nc ? nc : 1);
        for (std::size_t e = 0; e < n * nc; ++e) {
            mpq_ptr v = &x[e];
            mpq_set_num(v, num[e]);
            mpq_set_den(v, den[e % nc]);
            mpq_canonicalize(v);
            note_bits(mpq_numref(v), inf);
            note_bits(mpq_denref(v), inf);
        }
    }
    if (info) *info = inf;
    return rc;
}

VORN_EXACT_API int vorn_exact_solve_common(const vorn_matrix *a, mpq_srcptr b, int cols, mpz_ptr num,
                                           mpz_ptr den, const vorn_exact_options *options,
                                           vorn_exact_info *info) {
    VORN_EXACT_CHECK(a);
    VORN_EXACT_CHECK(a->vinfo == &vorn_mpq_value_info);
    VORN_EXACT_CHECK(cols >= 0);
    VORN_EXACT_CHECK(cols == 0 || (b && num && den));
    vorn_exact_options opt;
    vorn_exact_info inf;
    start_call(options, info, opt, inf);
    mpz_array nums, dens;
    int rc = solve_system(a, b, cols, nums, dens, opt, inf);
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
