// The lifting's chains of vorn_exact_determinant_with_chains run in this
// process through the chain calls, as other processes run them: every
// request counted, any one of them made to fail or to answer wrongly.
#pragma once

#include <gmp.h>

#include <cstdint>

#include "vorn_exact.h"

namespace vorn_test {

struct local_chains {
    // What a request may be made to do instead of its work.
    enum fault {
        none,
        fail,            // return fail_with
        wrong_det,       // chain 0's determinant off by one
        singular_first,  // chain 0's prime said to be singular
        residue_high,    // the last chain's residue p^k (out of range)
        residue_low,     // the first chain's residue -1
        inverse_high,    // the last chain's inverse p^k
    };
    vorn_exact_images *images;
    vorn_exact_chain *chain[8] = {};
    uint64_t primes[8] = {};
    int chains = 0;
    long digits = 0;
    // Requests so far (factor, start and lift in the order made), and the
    // one (counted from 0) that takes `what`.
    int requests = 0, at = -1;
    fault what = none;
    int fail_with = VORN_EXACT_OK;
    int factored = 0, singular_seen = 0, shares = 0;
    // With `count_now`, its count at the end of the last factor request and
    // at the start of the first and of the last lift request.
    long (*count_now)() = nullptr;
    long factored_at = 0, first_lift_at = 0, last_lift_at = 0;

    explicit local_chains(vorn_exact_images *i, int fault_at = -1, fault f = none, int with = VORN_EXACT_OK)
        : images(i), at(fault_at), what(f), fail_with(with) {}
    ~local_chains() {
        for (vorn_exact_chain *c : chain) vorn_exact_chain_free(c);
    }
    local_chains(const local_chains &) = delete;
    local_chains &operator=(const local_chains &) = delete;

    vorn_exact_chain_fns fns() { return {factor_fn, start_fn, lift_fn, this}; }

    // The further primes' images of the images object `context`, as
    // vorn_exact_determinant_with_chains's batch function.
    static int images_of(void *context, const uint64_t *p, int count, uint64_t *det) {
        return vorn_exact_images_determinants(static_cast<vorn_exact_images *>(context), p, count, det);
    }

    bool faulty(fault f) const { return requests - 1 == at && what == f; }

    static int factor_fn(void *context, const int *which, const uint64_t *p, int count, uint64_t *det,
                         int *singular) {
        auto &l = *static_cast<local_chains *>(context);
        ++l.requests;
        if (l.faulty(fail)) return l.fail_with;
        for (int k = 0; k < count; ++k) {
            vorn_exact_chain *&c = l.chain[which[k]];
            vorn_exact_chain_free(c);
            c = nullptr;
            const int rc = vorn_exact_chain_new(l.images, p[k], &c, &det[k]);
            singular[k] = rc == VORN_EXACT_SINGULAR;
            l.singular_seen += singular[k];
            if (rc != VORN_EXACT_OK && rc != VORN_EXACT_SINGULAR) return rc;
            ++l.factored;
        }
        if (l.count_now) l.factored_at = l.count_now();
        if (l.faulty(wrong_det)) det[0] += 1;
        if (l.faulty(singular_first)) singular[0] = 1;
        return VORN_EXACT_OK;
    }

    static int start_fn(void *context, int chains, const uint64_t *p, const int64_t *rhs,
                        const int64_t *weights, int) {
        auto &l = *static_cast<local_chains *>(context);
        ++l.requests;
        if (l.faulty(fail)) return l.fail_with;
        l.chains = chains;
        for (int i = 0; i < chains; ++i) {
            l.primes[i] = p[i];
            if (const int rc = vorn_exact_chain_start(l.chain[i], rhs, weights)) return rc;
        }
        return VORN_EXACT_OK;
    }

    static int lift_fn(void *context, long digits, mpz_ptr *residue, mpz_ptr *inverse) {
        auto &l = *static_cast<local_chains *>(context);
        if (l.count_now) {
            l.last_lift_at = l.count_now();
            if (!l.first_lift_at) l.first_lift_at = l.last_lift_at;
        }
        ++l.requests;
        if (l.faulty(fail)) return l.fail_with;
        l.digits += digits;
        for (int i = 0; i < l.chains; ++i)
            if (const int rc = vorn_exact_chain_lift(l.chain[i], digits, l.primes, i, residue ? residue[i] : nullptr,
                                                     residue ? inverse[i] : nullptr))
                return rc;
        if (!residue) return VORN_EXACT_OK;
        ++l.shares;
        const int last = l.chains - 1;
        if (l.faulty(residue_high) || l.faulty(inverse_high))
            mpz_ui_pow_ui(l.faulty(residue_high) ? residue[last] : inverse[last], l.primes[last],
                          static_cast<unsigned long>(l.digits));
        if (l.faulty(residue_low)) mpz_set_si(residue[0], -1);
        return VORN_EXACT_OK;
    }
};

}  // namespace vorn_test
