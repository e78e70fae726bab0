// The determinant and the rank over Q.
//
// Determinant: with the rows scaled to integers, det A = det A_int / prod s_i.
// The least common denominator d of the solution of A_int x = b for a
// random b divides det A_int and is most of it, so det A_int = d c with c
// small; c is found modulo further primes and put together by the Chinese
// remainder theorem, until it stops changing (or, certified, until the
// modulus exceeds twice the Hadamard bound over d).
#include "exact_images.hpp"
#include "exact_lift.hpp"
#include "exact_parallel.hpp"
#include "exact_solve.hpp"

namespace vorn::exact {

namespace {

// c <- the symmetric residue modulo m p with c (mod m) and t (mod p); m <- m p.
void crt_step(mpz_ptr c, mpz_ptr m, uint64_t t, uint64_t p, mpz_ptr half) {
    const modulus md(p);
    const uint64_t cm = md.to_form(mpz_mod_plain(c, p)), mm = md.to_form(mpz_mod_plain(m, p));
    const uint64_t k = md.from_form(md.mul(md.sub(md.to_form(t), cm), md.inverse(mm)));
    mpz_addmul_ui(c, m, static_cast<unsigned long>(k));
    mpz_mul_ui(m, m, static_cast<unsigned long>(p));
    mpz_fdiv_q_2exp(half, m, 1);
    if (mpz_cmp(c, half) > 0) mpz_sub(c, c, m);
}

// out <- v[begin] ... v[end - 1], by halves: the small factors meet each
// other first, and the determinant's few words only once.
void product(mpz_ptr out, const mpz_array &v, std::size_t begin, std::size_t end) {
    if (end - begin <= 16) {
        mpz_set_ui(out, 1);
        for (std::size_t k = begin; k < end; ++k) mpz_mul(out, out, v[k]);
        return;
    }
    const std::size_t mid = begin + (end - begin) / 2;
    mpz_scoped right;
    product(out, v, begin, mid);
    product(right, v, mid, end);
    mpz_mul(out, out, right);
}

// det = d c prod(g) prod(scale_den) / prod(scale_num).
void assemble(const int_matrix &a, const mpz_array &g, mpz_srcptr d, mpz_srcptr c, mpq_ptr det) {
    const std::size_t n = static_cast<std::size_t>(a.n_rows);
    mpz_scoped t;
    mpz_mul(mpq_numref(det), d, c);
    product(t, g, 0, g.size());
    mpz_mul(mpq_numref(det), mpq_numref(det), t);
    product(t, a.scale_den, 0, n);
    mpz_mul(mpq_numref(det), mpq_numref(det), t);
    product(mpq_denref(det), a.scale_num, 0, n);
    mpq_canonicalize(det);
}

// Factors a modulo chains - 1 primes more for the chains of the lifting
// (factors[0] is factored already): drawn here one after the other, then
// factored at once over the executor, or by the caller's chains (all of
// them, chain 0 on its prime too); a prime that leaves a singular is
// replaced, in chain order, by the next one drawn. Their primes and
// determinants (plain) go to primes[i] and dets[i]. VORN_EXACT_OK,
// NO_MEMORY or STOPPED.
int chain_factors(const int_matrix &a, const vorn_exact_options &opt, random_source &rng,
                  modular_factor *const *factors, int chains, uint64_t *used, int &n_used, uint64_t *primes,
                  uint64_t *dets, vorn_exact_info &info, const vorn_exact_chain_fns *remote) {
    auto draw = [&](int i) {
        primes[i] = random_prime(rng, used, n_used < 64 ? n_used : 64);
        if (n_used < 64) used[n_used++] = primes[i];
        info.prime = primes[i];
        ++info.primes;
        return report_progress(opt, VORN_EXACT_STAGE_FACTOR, primes[i], info.primes - 1, 0.0);
    };
    for (int i = 1; i < chains; ++i)
        if (draw(i)) return VORN_EXACT_STOPPED;
    int rc[max_chains];
    if (remote) {
        // The caller's failure is the call's; its chain 0 must agree with
        // the factor here, or it holds another matrix.
        int index[max_chains], singular[max_chains];
        uint64_t got[max_chains];
        for (int i = 0; i < chains; ++i) index[i] = i;
        auto ask = [&](int from, int count) {
            const int r = remote->factor(remote->context, index + from, primes + from, count, got + from,
                                         singular + from);
            return r == VORN_EXACT_OK ? r : r == VORN_EXACT_NO_MEMORY ? r : VORN_EXACT_STOPPED;
        };
        if (const int r = ask(0, chains)) return r;
        if (singular[0] || got[0] != dets[0]) return VORN_EXACT_STOPPED;
        for (int i = 1; i < chains; ++i) {
            while (singular[i]) {
                if (draw(i)) return VORN_EXACT_STOPPED;
                if (const int r = ask(i, 1)) return r;
            }
            dets[i] = got[i];
        }
        return VORN_EXACT_OK;
    }
    for_each_piece(opt.executor, static_cast<std::size_t>(chains - 1),
                   [&](std::size_t k) { rc[k + 1] = factors[k + 1]->factor(a, primes[k + 1]); });
    for (int i = 1; i < chains; ++i) {
        while (rc[i] == VORN_LU_SINGULAR) {
            if (draw(i)) return VORN_EXACT_STOPPED;
            rc[i] = factors[i]->factor(a, primes[i]);
        }
        if (rc[i] == VORN_LU_NO_MEMORY || !factors[i]->determinant(dets[i])) return VORN_EXACT_NO_MEMORY;
    }
    return VORN_EXACT_OK;
}

int determinant(const vorn_matrix *a, mpq_ptr det, const vorn_exact_options &opt, vorn_exact_info &info,
                const image_source *source) {
    int_matrix ai;
    mpz_array col_content;
    if (!build_int_matrix(a, nullptr, 0, ai, nullptr) || !remove_column_content(ai, col_content))
        return VORN_EXACT_NO_MEMORY;
    const int n = a->n_rows;
    if (n == 0) {
        mpq_set_ui(det, 1, 1);
        info.rank = 0;
        info.certified = 1;
        return VORN_EXACT_OK;
    }
    random_source rng{opt.seed};
    modular_factor factor;
    int rc = factor_nonsingular(ai, opt, rng, factor, info, 1);
    if (rc == VORN_EXACT_SINGULAR) {
        // A kernel vector solved exactly and checked proves det = 0; one
        // that fails proves the rank larger, and rank_of goes on until a
        // kernel vector holds or a prime shows the rank full. Nothing less
        // is an answer, with or without certify.
        bool kernel_checked = false;
        rc = rank_of(ai, rank_check_one, opt, rng, info, &kernel_checked);
        if (rc != VORN_EXACT_OK) return rc;
        if (kernel_checked) {
            mpq_set_ui(det, 0, 1);
            info.certified = 1;
            info.error_probability = 0;
            return VORN_EXACT_OK;
        }
        // Non-singular modulo info.prime: the factor for the lifting.
        const int frc = factor.factor(ai, info.prime);
        if (frc == VORN_LU_NO_MEMORY) return VORN_EXACT_NO_MEMORY;
        VORN_EXACT_CHECK_AT(modules::exact_det, 105, "frc == VORN_LU_OK", frc == VORN_LU_OK);
        info.lu_nnz = factor.nnz();
    } else if (rc != VORN_EXACT_OK) {
        return rc;
    }
    info.rank = n;
    info.certified = 0;
    info.error_probability = 0;
    uint64_t first_det = 0;
    if (!factor.determinant(first_det)) return VORN_EXACT_NO_MEMORY;
    const uint64_t first_prime = info.prime;
    // A large divisor of the determinant.
    mpz_array b_int, num, den;
    if (!b_int.init(static_cast<std::size_t>(n))) return VORN_EXACT_NO_MEMORY;
    for (int i = 0; i < n; ++i)
        mpz_set_si(b_int[static_cast<std::size_t>(i)], static_cast<long>(rng.next() >> 43) - (1L << 20));
    uint64_t used[64];
    int n_used = 0;
    used[n_used++] = first_prime;
    // Unproven, the denominator of a random combination of x, held for two
    // more digits, will do: the cofactor's primes absorb any shortfall. A
    // long lifting goes in chains modulo primes of their own, whose
    // determinants then join the cofactor's. To prove, the whole solution,
    // checked.
    const int chains = opt.certify ? 1 : lifting_chains(ai, b_int);
    // With the caller's chains, only chain 0's factor is held here.
    const vorn_exact_chain_fns *remote = source && chains > 1 ? source->chains : nullptr;
    modular_factor more[max_chains - 1];
    modular_factor *factors[max_chains] = {&factor};
    uint64_t chain_prime[max_chains] = {first_prime}, chain_det[max_chains] = {first_det};
    for (int i = 1; i < chains; ++i) factors[i] = &more[i - 1];
    rc = chain_factors(ai, opt, rng, factors, chains, used, n_used, chain_prime, chain_det, info, remote);
    if (rc != VORN_EXACT_OK) return rc;
    if (chains > 1) {
        if (!den.init(1)) return VORN_EXACT_NO_MEMORY;
        rc = lift_denominator(ai, b_int, factors, chain_prime, chains, opt, rng, den[0], info, 2, remote);
    } else {
        rc = lift_solution(ai, b_int, 1, factor, opt, rng, num, den, info, opt.certify ? 0 : 2);
    }
    if (rc != VORN_EXACT_OK) return rc;
    if (opt.certify) lowest_common_terms(num, den, static_cast<std::size_t>(n), 1);
    mpz_srcptr d = den[0];
    // |c| <= Hadamard / d: twice that bounds the modulus needed.
    double log2_h = 0.0;
    for (int i = 0; i < n; ++i) log2_h += ai.log2_norm[i];
    const double bound_bits = log2_h * (1 + 1e-9) - log2_mpz(d) + 2;
    if (!room_for_bits(bound_bits + 64, 4)) return VORN_EXACT_NO_MEMORY;
    mpz_scoped c, m, half;
    mpz_set_ui(c, 0);
    mpz_set_ui(m, 1);
    int stable = 0, in_crt = 0;
    auto add_prime = [&](uint64_t p, uint64_t det_p) {
        const modulus md(p);
        const uint64_t dp = md.to_form(mpz_mod_plain(d, p));
        const uint64_t t = md.from_form(md.mul(md.to_form(det_p), md.inverse(dp)));
        // A prime already in the modulus would add nothing but its factor
        // (and break the bound's count); only a prime drawn twice past the
        // 64 remembered ones can be, and it is left out.
        if (mpz_mod_plain(m, p) == 0) return;
        mpz_scoped before;
        mpz_set(before, c);
        crt_step(c, m, t, p, half);
        // Unchanged by a further prime: the first one only starts the count.
        stable = in_crt > 0 && mpz_cmp(before, c) == 0 ? stable + 1 : 0;
        ++in_crt;
    };
    for (int i = 0; i < chains; ++i)
        if (mpz_mod_plain(d, chain_prime[i]) != 0) add_prime(chain_prime[i], chain_det[i]);
    // Further primes in batches, all of a batch from one factorization, and
    // every batch from one analysis; or, from a caller's source, batches of
    // its width.
    lane_determinants lanes(ai);
    const int width = source ? source->width : det_lanes;
    scratch<uint64_t> batch = scratch_alloc<uint64_t>(static_cast<std::size_t>(width)),
                      dets = scratch_alloc<uint64_t>(static_cast<std::size_t>(width));
    if (!batch || !dets) return VORN_EXACT_NO_MEMORY;
    while (static_cast<double>(mpz_sizeinbase(m, 2)) <= bound_bits && (opt.certify || stable < 1)) {
        int count = 0;
        while (count < width) {
            const uint64_t p = random_prime(rng, used, n_used < 64 ? n_used : 64);
            if (n_used < 64) used[n_used++] = p;
            if (mpz_mod_plain(d, p) != 0) batch[count++] = p;
        }
        info.primes += count;
        info.prime = batch[count - 1];
        if (report_progress(opt, VORN_EXACT_STAGE_DETERMINANT, info.prime, info.primes, bound_bits))
            return VORN_EXACT_STOPPED;
        const int got = source ? source->determinants(source->context, batch.get(), count, dets.get())
                        : lanes.compute(batch.get(), count, dets.get(), opt.executor) ? VORN_EXACT_OK
                                                                        : VORN_EXACT_NO_MEMORY;
        if (got != VORN_EXACT_OK) return got == VORN_EXACT_NO_MEMORY ? got : VORN_EXACT_STOPPED;
        for (int k = 0; k < count; ++k) add_prime(batch[k], dets[k]);
    }
    // Proven only with certify: d then comes from a solution checked by an
    // exact residual, so it divides det A_int, and the modulus exceeds
    // twice the bound on |c|. Without it d is a denominator that held for
    // two more digits (wrong with a chance below p^-2), and where the
    // modulus falls short of the bound the last prime left c unchanged: c
    // is wrong only if that random prime divides the non-zero c_true - c, of
    // at most bound_bits + bits(m) bits: at most that over 61.5 of the
    // 3.1e16 primes drawn from.
    info.certified = opt.certify != 0;
    if (!info.certified) {
        const bool reached = static_cast<double>(mpz_sizeinbase(m, 2)) > bound_bits;
        const double bits = bound_bits + static_cast<double>(mpz_sizeinbase(m, 2));
        info.error_probability = (reached ? 0.0 : (bits / 61.5 + 1) / 3.1e16) + 0x1p-120;
    }
    assemble(ai, col_content, d, c, det);
    return VORN_EXACT_OK;
}

}  // namespace

int determinant_call(const vorn_matrix *a, mpq_ptr det, const vorn_exact_options *options, vorn_exact_info *info,
                     const image_source *source) {
    vorn_exact_options opt;
    vorn_exact_info inf;
    start_call(options, info, opt, inf);
    executor_guard guard(opt);
    mpq_t value;
    mpq_init(value);
    const int rc = guard.result(determinant(a, value, opt, inf, source));
    if (rc == VORN_EXACT_OK) mpq_swap(det, value);
    mpq_clear(value);
    if (info) *info = inf;
    return rc;
}

}  // namespace vorn::exact

using namespace vorn::exact;

extern "C" {

VORN_EXACT_API int vorn_exact_determinant(const vorn_matrix *a, mpq_ptr det,
                                          const vorn_exact_options *options, vorn_exact_info *info) {
    VORN_EXACT_CHECK_AT(modules::exact_det, 238, "a", a);
    VORN_EXACT_CHECK_AT(modules::exact_det, 239, "a->vinfo == &vorn_mpq_value_info", a->vinfo == &vorn_mpq_value_info);
    VORN_EXACT_CHECK_AT(modules::exact_det, 240, "a->n_rows == a->n_cols", a->n_rows == a->n_cols);
    VORN_EXACT_CHECK_AT(modules::exact_det, 241, "det", det);
    return determinant_call(a, det, options, info, nullptr);
}

}  // extern "C"
