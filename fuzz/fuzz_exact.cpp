// libFuzzer target for libvorn_exact: one call per input (solve, solve in
// common-denominator form, determinant, rank or kernel; with or without certify;
// sometimes stopped by the progress callback) on a matrix the input builds,
// checked against dense Gauss-Jordan elimination over Q.
//
// The matrices mix structural and stored zeros, small values, edge values
// around 2^31, 2^62, 2^63, 2^64 and 2^k (k up to 300), random integers of up
// to a few hundred bits and fractions with large denominators, rows scaled
// by such fractions, low-rank products, and purpose-made matrices whose
// determinant (or a minor) is a product of the primes that the library
// draws for the call's seed. The seed comes from the input.
//
// What must hold: rank and determinant equal the reference's; a kernel
// basis has the kernel's dimension, full column rank and A K = 0; every
// solution satisfies A X = B exactly (in lowest common terms for the
// common-denominator form) and is the unique one when A has full column
// rank; SINGULAR and INCONSISTENT only when true; outputs untouched on any
// result but OK; a proven answer is never wrong. An unproven answer may be
// wrong only when the matrix was made from the very primes the call draws;
// with primes the input cannot aim at, every answer must be right.
#include <gmp.h>
#include <gmpxx.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "exact_core.hpp"
#include "fuzz_model.hpp"
#include "vorn.h"
#include "vorn_exact.h"

namespace {

using vorn_fuzz::fail;
using vorn_fuzz::reader;

// Bulk bits (the input picks the seed): the library's own splitmix64.
using mixer = vorn::exact::random_source;

// The primes a call with this seed draws first, by the library's own
// generator; `skip` draws are thrown away first (a call may draw a random
// vector before its primes).
std::vector<mpz_class> seed_primes(uint64_t seed, int skip, int count) {
    mixer rng{seed};
    for (int i = 0; i < skip; ++i) rng.next();
    std::vector<uint64_t> drawn;
    std::vector<mpz_class> out;
    for (int k = 0; k < count; ++k) {
        drawn.push_back(vorn::exact::random_prime(rng, drawn.data(), k));
        out.emplace_back(static_cast<unsigned long>(drawn.back()));
    }
    return out;
}

mpz_class pow2(unsigned k) { return mpz_class(1) << k; }

// An integer of about `bits` bits from the mixer.
mpz_class random_int(mixer &rng, unsigned bits) {
    mpz_class z = 0;
    for (unsigned done = 0; done < bits; done += 64) z = (z << 64) + mpz_class(static_cast<unsigned long>(rng.next()));
    if (bits % 64) z >>= 64 - bits % 64;
    return z;
}

const unsigned edge_bits[] = {1, 2, 31, 32, 52, 53, 61, 62, 63, 64, 65, 96, 127, 128, 129, 191, 192, 255, 256, 300};

// 2^k + d for an edge k and d in -1..1, signed.
mpz_class edge_int(reader &in) {
    uint8_t b = in.byte(), c = in.byte();
    mpz_class z = pow2(edge_bits[b % (sizeof edge_bits / sizeof *edge_bits)]) + (c % 3) - 1;
    return (c & 4) ? mpz_class(-z) : z;
}

// A large denominator.
mpz_class big_den(reader &in, mixer &rng) {
    uint8_t b = in.byte();
    switch (b % 6) {
    case 0: return pow2(63);
    case 1: return pow2(64) + ((b >> 3) % 3) - 1;
    case 2: return pow2(edge_bits[(b >> 3) % (sizeof edge_bits / sizeof *edge_bits)]);
    case 3: {
        mpz_class z;
        mpz_ui_pow_ui(z.get_mpz_t(), 3 + 2 * ((b >> 3) % 3), 20 + (b >> 5) * 15);
        return z;
    }
    default: return random_int(rng, 8 + in.byte() % 248) + 1;
    }
}

// One value for the matrix or a right-hand side.
mpq_class draw_value(reader &in, mixer &rng) {
    uint8_t t = in.byte();
    if (t < 110) return mpq_class(static_cast<int>(t % 9) - 4);
    if (t < 150) return mpq_class(edge_int(in));
    if (t < 190) {
        mpz_class z = random_int(rng, 1 + in.byte() % 300);
        return mpq_class((t & 1) ? mpz_class(-z) : z);
    }
    if (t < 220) {
        mpq_class q(mpz_class(static_cast<int>(in.byte() % 15) - 7), mpz_class(static_cast<unsigned long>(in.byte() % 12 + 1)));
        q.canonicalize();
        return q;
    }
    mpz_class num = (t & 1) ? edge_int(in) : mpz_class(random_int(rng, 1 + in.byte() % 200) - 5);
    mpq_class q(num, big_den(in, rng));
    q.canonicalize();
    return q;
}

using qmat = std::vector<mpq_class>;  // row-major

// Rank, determinant (square) and the consistency of each column of B, by
// Gauss-Jordan elimination of [A | B] over the first n columns.
struct reference {
    int rank = 0;
    mpq_class det = 0;
    std::vector<bool> consistent;
};

reference eliminate(const qmat &a, int m, int n, const qmat &b, int cols) {
    const int w = n + cols;
    qmat t(static_cast<size_t>(m) * w);
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) t[static_cast<size_t>(i) * w + j] = a[static_cast<size_t>(i) * n + j];
        for (int c = 0; c < cols; ++c) t[static_cast<size_t>(i) * w + n + c] = b[static_cast<size_t>(i) * cols + c];
    }
    reference r;
    mpq_class det = 1;
    for (int j = 0; j < n && r.rank < m; ++j) {
        int p = r.rank;
        while (p < m && sgn(t[static_cast<size_t>(p) * w + j]) == 0) ++p;
        if (p == m) continue;
        if (p != r.rank) {
            for (int k = 0; k < w; ++k) std::swap(t[static_cast<size_t>(p) * w + k], t[static_cast<size_t>(r.rank) * w + k]);
            det = -det;
        }
        mpq_class piv = t[static_cast<size_t>(r.rank) * w + j];
        det *= piv;
        for (int i = 0; i < m; ++i) {
            if (i == r.rank || sgn(t[static_cast<size_t>(i) * w + j]) == 0) continue;
            mpq_class f = t[static_cast<size_t>(i) * w + j] / piv;
            for (int k = j; k < w; ++k) t[static_cast<size_t>(i) * w + k] -= f * t[static_cast<size_t>(r.rank) * w + k];
        }
        ++r.rank;
    }
    r.det = (m == n && r.rank == n) ? det : mpq_class(0);
    r.consistent.assign(static_cast<size_t>(cols), true);
    for (int c = 0; c < cols; ++c)
        for (int i = r.rank; i < m; ++i)
            if (sgn(t[static_cast<size_t>(i) * w + n + c]) != 0) r.consistent[static_cast<size_t>(c)] = false;
    return r;
}

// Whether A X = B.
bool satisfies(const qmat &a, int m, int n, const qmat &x, const qmat &b, int cols) {
    for (int i = 0; i < m; ++i)
        for (int c = 0; c < cols; ++c) {
            mpq_class s = 0;
            for (int j = 0; j < n; ++j) s += a[static_cast<size_t>(i) * n + j] * x[static_cast<size_t>(j) * cols + c];
            if (s != b[static_cast<size_t>(i) * cols + c]) return false;
        }
    return true;
}

struct stopper {
    int calls = 0, stop_at = -1;
};

int progress(void *context, const vorn_exact_progress *) {
    auto *s = static_cast<stopper *>(context);
    return s->stop_at >= 0 && s->calls++ >= s->stop_at;
}

// The library's matrix: entries set in a scrambled order, zeros either
// left out or stored (a created element holding an mpq 0).
vorn_matrix *to_vorn(const qmat &a, int m, int n, const std::vector<uint8_t> &stored_zero) {
    vorn_matrix *v = vorn_matrix_alloc(m, n, &vorn_mpq_value_info);
    // A stride prime to m n visits every position once.
    int stride = 7;
    while (m * n && std::gcd(stride, m * n) != 1) stride += 2;
    for (int k = 0; k < m * n; ++k) {
        const int e = (k * stride + 3) % (m * n);
        const int i = e / n, j = e % n;
        if (sgn(a[static_cast<size_t>(e)]) != 0) {
            mpq_t q;
            mpq_init(q);
            mpq_set(q, a[static_cast<size_t>(e)].get_mpq_t());
            vorn_matrix_set(v, i, j, q);
        } else if (stored_zero[static_cast<size_t>(e)]) {
            vorn_element *el;
            if (!vorn_matrix_find_or_create_element(v, i, j, &el)) mpq_init(static_cast<mpq_ptr>(VORN_M_VALUE(el)));
        }
    }
    return v;
}

// Blocks of caller mpq_t, initialised to a sentinel so that a write on a
// failed call shows.
struct mpq_block {
    std::vector<__mpq_struct> v;
    explicit mpq_block(size_t n) : v(n ? n : 1) {
        for (auto &q : v) mpq_init(&q), mpq_set_si(&q, 7919, 13);
    }
    ~mpq_block() {
        for (auto &q : v) mpq_clear(&q);
    }
    bool untouched(size_t n) const {
        for (size_t k = 0; k < n; ++k)
            if (mpz_cmp_si(mpq_numref(&v[k]), 7919) || mpz_cmp_si(mpq_denref(&v[k]), 13)) return false;
        return true;
    }
};
struct mpz_block {
    std::vector<__mpz_struct> v;
    explicit mpz_block(size_t n) : v(n ? n : 1) {
        for (auto &z : v) mpz_init_set_si(&z, 7919);
    }
    ~mpz_block() {
        for (auto &z : v) mpz_clear(&z);
    }
    bool untouched(size_t n) const {
        for (size_t k = 0; k < n; ++k)
            if (mpz_cmp_si(&v[k], 7919)) return false;
        return true;
    }
};

const char *op_names[] = {"solve", "solve_common", "determinant", "rank", "kernel"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    reader in{data, size};
    const uint8_t mode = in.byte();
    // op 4, the kernel, shares op 3's inputs: those whose top three bits
    // are 1, 3 or 5.
    const int op = mode % 4 == 3 && (mode >> 5 & 1) && (mode >> 5) != 7 ? 4 : mode % 4;
    const bool certify = mode >> 2 & 1;
    const bool singular_solve = mode >> 3 & 1;
    const bool alias = mode >> 4 & 1;
    const uint8_t shape = in.byte();
    int m = shape % 9, n = (shape >> 4) % 9;
    if (op == 2) n = m;
    const int cols = op < 2 ? in.byte() % 4 : 0;
    const uint64_t seed = in.u64();
    mixer rng{seed ^ 0x5bd1e995u};
    const uint8_t build = in.byte();
    const uint8_t stop = in.byte();

    qmat a(static_cast<size_t>(m) * n);
    std::vector<uint8_t> stored_zero(a.size(), 0);
    bool aimed = false;  // made from the primes the call draws
    switch (build % 4) {
    case 0:
    case 1:  // entry by entry
        for (size_t e = 0; e < a.size(); ++e) {
            uint8_t t = in.byte();
            if (t < 90) {
                stored_zero[e] = t < 30;
                continue;
            }
            a[e] = draw_value(in, rng);
        }
        break;
    case 2: {  // a product of an m x r and an r x n factor: rank at most r
        const int r = in.byte() % (std::min(m, n) + 1);
        qmat f(static_cast<size_t>(m) * r), g(static_cast<size_t>(r) * n);
        for (auto &x : f)
            if (in.byte() & 1) x = draw_value(in, rng);
        for (auto &x : g)
            if (in.byte() & 1) x = draw_value(in, rng);
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j)
                for (int k = 0; k < r; ++k) a[static_cast<size_t>(i) * n + j] += f[static_cast<size_t>(i) * r + k] * g[static_cast<size_t>(k) * n + j];
        for (size_t e = 0; e < a.size(); ++e) stored_zero[e] = sgn(a[e]) == 0 && (in.byte() & 1);
        break;
    }
    default: {  // the identity with a block whose minor is a product of primes
        const uint8_t how = in.byte();
        const uint64_t prime_seed = (how & 1) ? seed : in.u64();
        aimed = (how & 1) != 0;
        auto primes = seed_primes(prime_seed, how >> 1 & 3, 4);
        mpz_class prod = 1;
        const uint8_t mask = in.byte() | 1;
        for (int k = 0; k < 4; ++k)
            if (mask >> k & 1) prod *= primes[static_cast<size_t>(k)];
        for (int i = 0; i < std::min(m, n); ++i) a[static_cast<size_t>(i) * n + i] = 1;
        if (m >= 2 && n >= 2) {
            // [[1, 1], [1, 1 + P]] (determinant P) or diag(P, 1).
            if (how & 8) {
                a[0] = 1, a[1] = 1, a[static_cast<size_t>(n)] = 1;
                a[static_cast<size_t>(n) + 1] = mpq_class(prod + 1);
            } else {
                a[0] = mpq_class(prod);
            }
        } else if (m >= 1 && n >= 1) {
            a[0] = mpq_class(prod);
        }
        // Unimodular row and column operations keep the determinant.
        const int ops = in.byte() % 12;
        for (int k = 0; k < ops && m >= 2 && n >= 2; ++k) {
            uint8_t o = in.byte();
            const int s = static_cast<int>(in.byte() % 5) - 2;
            if (o & 1) {
                const int i = (o >> 1 & 7) % m, i2 = (o >> 4) % m;
                if (i == i2) continue;
                for (int j = 0; j < n; ++j) a[static_cast<size_t>(i2) * n + j] += s * a[static_cast<size_t>(i) * n + j];
            } else {
                const int j = (o >> 1 & 7) % n, j2 = (o >> 4) % n;
                if (j == j2) continue;
                for (int i = 0; i < m; ++i) a[static_cast<size_t>(i) * n + j2] += s * a[static_cast<size_t>(i) * n + j];
            }
        }
        for (size_t e = 0; e < a.size(); ++e) stored_zero[e] = sgn(a[e]) == 0 && (in.byte() & 1);
        break;
    }
    }
    // Rows scaled by fractions with large denominators (the row scaling to
    // integers then leaves large column contents behind).
    const uint8_t scale_rows = in.byte();
    for (int i = 0; i < m && i < 8; ++i) {
        if (!(scale_rows >> i & 1)) continue;
        mpq_class s(mpz_class((in.byte() & 1) ? -1 : 1), big_den(in, rng));
        s.canonicalize();
        for (int j = 0; j < n; ++j) a[static_cast<size_t>(i) * n + j] *= s;
    }

    // Right-hand sides: A y (consistent) or drawn.
    qmat b(static_cast<size_t>(m) * cols);
    for (int c = 0; c < cols; ++c) {
        if (in.byte() & 1) {
            std::vector<mpq_class> y(static_cast<size_t>(n));
            for (auto &v : y) v = draw_value(in, rng);
            for (int i = 0; i < m; ++i)
                for (int j = 0; j < n; ++j) b[static_cast<size_t>(i) * cols + c] += a[static_cast<size_t>(i) * n + j] * y[static_cast<size_t>(j)];
        } else {
            for (int i = 0; i < m; ++i)
                if (in.byte() & 1) b[static_cast<size_t>(i) * cols + c] = draw_value(in, rng);
        }
    }

    const reference ref = eliminate(a, m, n, b, cols);
    // VORN_FUZZ_DUMP=1 prints the call, for a reproducer.
    if (std::getenv("VORN_FUZZ_DUMP")) {
        std::fprintf(stderr, "%s, %dx%d, cols %d, certify %d, singular %s, seed %llu, stop at %d, rank %d\n",
                     op_names[op], m, n, cols, certify, singular_solve ? "SOLVE" : "REPORT",
                     static_cast<unsigned long long>(seed), (stop & 1) ? (stop >> 1 & 15) : -1, ref.rank);
        for (int i = 0; i < m; ++i) {
            std::fprintf(stderr, "  [");
            for (int j = 0; j < n; ++j) {
                const size_t e = static_cast<size_t>(i) * n + j;
                std::fprintf(stderr, " %s%s", a[e].get_str().c_str(), sgn(a[e]) == 0 && stored_zero[e] ? "(stored)" : "");
            }
            std::fprintf(stderr, " ] |");
            for (int c = 0; c < cols; ++c) std::fprintf(stderr, " %s", b[static_cast<size_t>(i) * cols + c].get_str().c_str());
            std::fprintf(stderr, "\n");
        }
    }
    vorn_matrix *va = to_vorn(a, m, n, stored_zero);

    stopper stopper_state;
    if (stop & 1) stopper_state.stop_at = stop >> 1 & 15;
    vorn_exact_options opt;
    vorn_exact_options_default(&opt);
    opt.certify = certify;
    opt.seed = seed;
    opt.singular = singular_solve ? VORN_EXACT_SINGULAR_SOLVE : VORN_EXACT_SINGULAR_REPORT;
    opt.progress = progress;
    opt.progress_context = &stopper_state;
    vorn_exact_info info;

    // An unproven answer that is wrong is a finding unless the matrix was
    // aimed at this call's primes.
    auto wrong = [&](bool proven, const char *what) {
        if (!proven && aimed) return;
        fail("%s (m %d, n %d, cols %d, certify %d, seed %llu): %s%s", op_names[op], m, n, cols, certify,
             static_cast<unsigned long long>(seed), what, proven ? " [reported as proven]" : "");
    };
    auto check_info = [&](int rc) {
        if (info.certified && info.error_probability != 0) fail("%s: certified with error probability %g", op_names[op], info.error_probability);
        if (info.bound_steps > 0 && info.steps > info.bound_steps)
            fail("%s: %ld lifting steps, over the bound's %ld", op_names[op], info.steps, info.bound_steps);
        if (rc == VORN_EXACT_OK && info.rank != -1 && info.certified && info.rank != ref.rank)
            fail("%s: info.rank %d, the rank is %d (certified)", op_names[op], info.rank, ref.rank);
    };

    bool all_consistent = true;
    for (bool c : ref.consistent) all_consistent = all_consistent && c;

    if (op == 0 || op == 1) {
        const bool full = ref.rank == n;
        const bool use_alias = op == 0 && alias && m == n;
        const size_t nx = static_cast<size_t>(n) * cols, nb = static_cast<size_t>(m) * cols;
        mpq_block bb(nb), xb(nx);
        for (size_t k = 0; k < nb; ++k) mpq_set(&bb.v[k], b[k].get_mpq_t());
        mpz_block num(nx), den(static_cast<size_t>(cols));
        int rc;
        if (op == 0)
            rc = vorn_exact_solve(va, bb.v.data(), cols, use_alias ? bb.v.data() : xb.v.data(), &opt, &info);
        else
            rc = vorn_exact_solve_common(va, bb.v.data(), cols, num.v.data(), den.v.data(), &opt, &info);
        check_info(rc);
        const bool proven = info.certified != 0;
        if (rc == VORN_EXACT_OK) {
            if (!all_consistent) wrong(true, "OK for an inconsistent system");
            else if (!full && !singular_solve) wrong(proven, "OK (REPORT) for a system of rank below n_cols");
            qmat x(nx);
            if (op == 0) {
                const __mpq_struct *xs = use_alias ? bb.v.data() : xb.v.data();
                for (size_t k = 0; k < nx; ++k) {
                    x[k] = mpq_class(&xs[k]);
                    if (mpz_sgn(mpq_denref(&xs[k])) <= 0) fail("solve: non-positive denominator");
                    mpz_class g;
                    mpz_gcd(g.get_mpz_t(), mpq_numref(&xs[k]), mpq_denref(&xs[k]));
                    if (g != 1) fail("solve: entry %zu not in lowest terms", k);
                }
            } else {
                for (int c = 0; c < cols; ++c) {
                    if (mpz_sgn(&den.v[static_cast<size_t>(c)]) <= 0) fail("solve_common: den[%d] not positive", c);
                    mpz_class l = 1;
                    for (int j = 0; j < n; ++j) {
                        mpq_class q(mpz_class(&num.v[static_cast<size_t>(j) * cols + c]), mpz_class(&den.v[static_cast<size_t>(c)]));
                        q.canonicalize();
                        x[static_cast<size_t>(j) * cols + c] = q;
                        mpz_lcm(l.get_mpz_t(), l.get_mpz_t(), q.get_den_mpz_t());
                    }
                    if (l != mpz_class(&den.v[static_cast<size_t>(c)])) fail("solve_common: den[%d] is not the least common denominator", c);
                }
            }
            if (!satisfies(a, m, n, x, b, cols)) fail("%s: OK but A X != B", op_names[op]);
        } else {
            const bool untouched = op == 0 ? (use_alias ? true : xb.untouched(nx))
                                           : (num.untouched(nx) && den.untouched(static_cast<size_t>(cols)));
            if (!untouched) fail("%s: result %d but the outputs were written", op_names[op], rc);
            if (use_alias) {
                for (size_t k = 0; k < nb; ++k)
                    if (mpq_class(&bb.v[k]) != b[k]) fail("solve: result %d but b (= x) was written", rc);
            }
            if (rc == VORN_EXACT_SINGULAR) {
                if (full) wrong(proven, "SINGULAR for a matrix of full column rank");
                if (singular_solve && all_consistent) wrong(proven, "SINGULAR (SOLVE) for a consistent system");
            } else if (rc == VORN_EXACT_INCONSISTENT) {
                if (all_consistent) wrong(proven, "INCONSISTENT for a consistent system");
            } else if (rc == VORN_EXACT_STOPPED) {
                if (stopper_state.stop_at < 0) fail("%s: STOPPED without a stop", op_names[op]);
            } else {
                fail("%s: result %d", op_names[op], rc);
            }
        }
    } else if (op == 2) {
        mpq_t det;
        mpq_init(det);
        mpq_set_si(det, 7919, 13);
        int rc = vorn_exact_determinant(va, det, &opt, &info);
        check_info(rc);
        const bool proven = certify || info.certified;
        if (rc == VORN_EXACT_OK) {
            if (mpq_class(det) != ref.det) {
                char *got = mpq_get_str(nullptr, 10, det);
                std::string want = ref.det.get_str();
                std::fprintf(stderr, "determinant %s, exact %s\n", got, want.c_str());
                free(got);
                wrong(proven, "wrong determinant");
            }
            if (info.rank != -1 && ((sgn(ref.det) != 0) != (info.rank == n)))
                wrong(proven, "info.rank disagrees with the determinant");
        } else {
            if (mpz_cmp_si(mpq_numref(det), 7919) || mpz_cmp_si(mpq_denref(det), 13))
                fail("determinant: result %d but det was written", rc);
            if (rc != VORN_EXACT_STOPPED || stopper_state.stop_at < 0) fail("determinant: result %d", rc);
        }
        mpq_clear(det);
    } else if (op == 4) {
        vorn_matrix *sentinel = reinterpret_cast<vorn_matrix *>(&opt), *k = sentinel;
        int rc = vorn_exact_kernel(va, &k, &opt, &info);
        check_info(rc);
        if (rc == VORN_EXACT_OK) {
            if (!k || k == sentinel) fail("kernel: OK without a matrix");
            const int dim = n - ref.rank;
            if (k->n_rows != n || k->n_cols != dim)
                fail("kernel: %d x %d, the kernel of a rank-%d matrix with %d columns has dimension %d", k->n_rows,
                     k->n_cols, ref.rank, n, dim);
            if (k->vinfo != &vorn_mpq_value_info) fail("kernel: not over vorn_mpq_value_info");
            if (!info.certified || info.rank != ref.rank)
                fail("kernel: info.rank %d, certified %d; the rank is %d", info.rank, info.certified, ref.rank);
            qmat kd(static_cast<size_t>(n) * dim);
            for (int i = 0; i < n; ++i)
                for (const vorn_element *e = k->rows[i]; e; e = e->row_next) {
                    if (static_cast<int>(e->col) >= dim) fail("kernel: entry outside its columns");
                    kd[static_cast<size_t>(i) * dim + e->col] = mpq_class(static_cast<mpq_srcptr>(VORN_M_VALUE(e)));
                }
            // A K = 0, and K has full column rank.
            qmat zero(static_cast<size_t>(m) * dim);
            if (!satisfies(a, m, n, kd, zero, dim)) fail("kernel: A K != 0");
            if (eliminate(kd, n, dim, qmat(), 0).rank != dim) fail("kernel: the basis is dependent");
            vorn_matrix_free(k);
        } else {
            if (k != sentinel) fail("kernel: result %d but *kernel was written", rc);
            if (rc != VORN_EXACT_STOPPED || stopper_state.stop_at < 0) fail("kernel: result %d", rc);
        }
    } else {
        int rank = -7;
        int rc = vorn_exact_rank(va, &rank, &opt, &info);
        check_info(rc);
        const bool proven = certify || info.certified;
        if (rc == VORN_EXACT_OK) {
            if (rank != ref.rank) {
                std::fprintf(stderr, "rank %d, exact %d\n", rank, ref.rank);
                wrong(proven, "wrong rank");
            }
            if (info.rank != -1 && info.rank != rank) fail("rank: info.rank %d, *rank %d", info.rank, rank);
        } else {
            if (rank != -7) fail("rank: result %d but *rank was written", rc);
            if (rc != VORN_EXACT_STOPPED || stopper_state.stop_at < 0) fail("rank: result %d", rc);
        }
    }
    vorn_matrix_free(va);
    return 0;
}
