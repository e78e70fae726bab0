// Dixon's p-adic lifting. With A = LU modulo p, each step solves
// A x_k = r_k (mod p) and updates the residual exactly, r_{k+1} =
// (r_k - A x_k) / p, so that A (x_0 + x_1 p + ... + x_{k-1} p^{k-1}) = b
// (mod p^k). The residual stays about as large as A's rows, so word rows
// update it in 128-bit integers, and rows of larger entries sum their
// products limb by limb in words before one GMP operation a row. A random
// combination of each column's unknowns is followed digit by digit; once
// its rational reconstruction is found and confirmed by a further digit,
// the column's rationals are reconstructed with that denominator and
// checked by an exact residual. A Hadamard bound on numerators and
// denominators is the hard stop.
#include "exact_lift.hpp"

#include <atomic>
#include <climits>
#include <new>

#include "exact_parallel.hpp"

static_assert(GMP_NUMB_BITS == 64, "limbs of 64 bits");

namespace vorn::exact {

namespace {

// |z| < 2^126 as a signed 128-bit integer.
i128 mpz_get_i128(mpz_srcptr z) {
    u128 u = static_cast<u128>(mpz_getlimbn(z, 0));
    if (mpz_size(z) > 1) u |= static_cast<u128>(mpz_getlimbn(z, 1)) << 64;
    return mpz_sgn(z) < 0 ? -static_cast<i128>(u) : static_cast<i128>(u);
}

// The levels of halves that turn `count` digits into one integer.
double levels_of(long count) {
    int levels = 1;
    while ((1L << levels) < count) ++levels;
    return levels;
}

// A residual entry moves to 128 bits once it is this small.
constexpr unsigned small_residual_bits = 100;

// A step's modelled cost: about 2.5 ns per entry of the factor and of A
// and column, and 0.5 ns per word of a big row's entries (their products on
// the residual, summed by limb), as measured on cryg2500 and bcsstk13.
double lifting_step_ns(const int_matrix &a, std::size_t factor_nnz, int cols) {
    const double nc = static_cast<double>(cols);
    double units = 2.5 * (static_cast<double>(factor_nnz) * nc + static_cast<double>(a.nnz()) * nc);
    for (std::size_t i = 0; i < static_cast<std::size_t>(a.n_rows); ++i)
        if (a.big_row[i])
            for (std::size_t k = a.row_start[i]; k < a.row_start[i + 1]; ++k)
                units += 0.5 * static_cast<double>(mpz_size(a.big[k]) + 2) * nc;
    return units + 50.0;
}

struct column_pass;

// A signed 192-bit sum of 128-bit products, in two's complement.
struct sum192 {
    u128 lo;
    uint64_t hi;
    void add(i128 v) {
        const u128 u = static_cast<u128>(v), s = lo + u;
        hi += static_cast<uint64_t>(static_cast<int64_t>(v >> 127)) + static_cast<uint64_t>(s < u);
        lo = s;
    }
};

struct lifting {
    const int_matrix &a;
    const mpz_array &b_int;
    const int cols;
    const modular_factor &factor;
    const modulus &md;
    const std::size_t n, width;  // unknowns per column; n * cols
    const vorn_exact_options *options = nullptr;
    // The executor of the passes over a whole solution and of a block's
    // columns: the caller's, but for a chain, which runs as a piece itself.
    const vorn_executor *executor = nullptr;

    // The residual, entry (i, c) at i * cols + c: 128-bit or mpz.
    scratch<i128> r_small;
    scratch<uint8_t> r_is_big;
    mpz_array r_big;
    scratch<uint64_t> y;  // the block solved modulo p
    scratch<i128> acc;    // a row's products, by column
    // The entries of big rows as sign masks and magnitudes' limbs (entry k's
    // at limb_start[k], up to limb_start[k + 1]), so that a row's products
    // with the digits are summed limb by limb in words, with one GMP
    // operation a row instead of one an entry.
    scratch<std::size_t> limb_start;
    scratch<uint64_t> limbs, limb_sign;
    scratch<sum192> serial_level;  // a row's sums, by limb (a piece of rows has its own)
    scratch<uint64_t> serial_words;
    std::size_t max_limbs = 0;
    scratch<int64_t> digit;  // step s, entry e at s * width + e
    std::size_t digit_capacity = 0;
    long steps = 0;
    mpz_scoped pk, tmp;  // p^steps

    // Per column: the random combination of its unknowns, its candidate.
    // The probe's expansion is kept as a stack of segments of 2^t digits
    // each (the lowest at the bottom), two of a length merged into one as
    // soon as they meet: adding a digit costs a few words, not a product
    // with p^steps, and assembling the whole probe is a product tree's
    // work, done only when a candidate needs it.
    static constexpr std::size_t max_segments = 64;
    scratch<int64_t> weight;
    mpz_array probe, cand_num, cand_den;
    mpz_array segment, power;  // per column max_segments; p^(2^t)
    scratch<long> segment_len, probe_at;
    scratch<int> segments;
    int powers_known = 0;
    double step_ns = 0.0;  // a step's modelled cost, for the schedule of attempts
    scratch<uint8_t> done, has_cand;
    scratch<long> next_check, max_steps, confirmed;

    lifting(const int_matrix &a_, const mpz_array &b_, int cols_, const modular_factor &f)
        : a(a_),
          b_int(b_),
          cols(cols_),
          factor(f),
          md(f.mod()),
          n(static_cast<std::size_t>(a_.n_cols)),
          width(n * static_cast<std::size_t>(cols_)) {}

    bool init(random_source &rng, const int64_t *shared_weights = nullptr);
    bool init_limbs();
    mpz_srcptr power_of_two_digits(long len);
    mpz_srcptr probe_value(std::size_t c);
    bool step();
    bool step_in_pieces(int64_t *x);
    void update_word_row(std::size_t i, const int64_t *x, i128 *acc, mpz_ptr tmp);
    void update_big_row(std::size_t i, const int64_t *x, sum192 *level, uint64_t *row_words, mpz_ptr tmp);
    void update_probes(const int64_t *x);
    int try_column(int c, mpz_srcptr hint, mpz_srcptr n_bound, mpz_srcptr d_bound, long low, mpz_array &num,
                   mpz_ptr den);
    void gather(const column_pass &cp, std::size_t j0, std::size_t count, int64_t *buf) const;
    bool widen(const column_pass &cp, std::size_t j, mpz_srcptr x, mpz_srcptr d_bound, mpz_array &num,
               mpz_ptr den);
    int settle_in_pieces(const column_pass &cp, mpz_srcptr d_bound, mpz_array &num, mpz_ptr den);
    bool verify_rows(std::size_t c, std::size_t begin, std::size_t end, const mpz_array &num, mpz_srcptr den,
                     mpz_ptr t) const;
    long digits_for(std::size_t bits) const;
    int settle_column(int c, mpz_srcptr hint, mpz_srcptr cand_num, mpz_srcptr n_bound, mpz_srcptr d_bound,
                      mpz_array &num, mpz_ptr den);
    int verify_column(int c, const mpz_array &num, mpz_srcptr den);
    long digits_to_next_attempt() const;
    bool report(int stage, std::size_t done, std::size_t total) const {
        return report_progress(*options, stage, md.p, steps, 0.0, static_cast<long>(done),
                               static_cast<long>(total));
    }
};

// With `shared_weights` the probes combine the unknowns with those weights
// (another chain's) instead of new ones drawn from rng.
bool lifting::init(random_source &rng, const int64_t *shared_weights) {
    const std::size_t nc = static_cast<std::size_t>(cols);
    r_small = scratch_alloc<i128>(width);
    r_is_big = scratch_alloc<uint8_t>(width);
    y = scratch_alloc<uint64_t>(width);
    acc = scratch_alloc<i128>(nc);
    weight = scratch_alloc<int64_t>(n);
    done = scratch_alloc<uint8_t>(nc, true);
    has_cand = scratch_alloc<uint8_t>(nc, true);
    next_check = scratch_alloc<long>(nc);
    max_steps = scratch_alloc<long>(nc);
    confirmed = scratch_alloc<long>(nc, true);
    if (!confirmed || !r_small || !r_is_big || !y || !acc || !weight || !done || !has_cand || !next_check ||
        !max_steps || !r_big.init(width) || !probe.init(nc) || !cand_num.init(nc) || !cand_den.init(nc))
        return false;
    segment_len = scratch_alloc<long>(nc * max_segments);
    probe_at = scratch_alloc<long>(nc);
    segments = scratch_alloc<int>(nc, true);
    if (!segment_len || !probe_at || !segments || !segment.init(nc * max_segments) ||
        !power.init(max_segments))
        return false;
    for (std::size_t c = 0; c < nc; ++c) probe_at[c] = 0;
    if (!init_limbs()) return false;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t c = 0; c < nc; ++c) {
            std::size_t e = i * nc + c;
            r_is_big[e] = a.big_row[i] || !mpz_fits_bits(b_int[e], small_residual_bits);
            if (r_is_big[e])
                mpz_set(r_big[e], b_int[e]);
            else
                r_small[e] = mpz_get_i128(b_int[e]);
        }
    }
    for (std::size_t j = 0; j < n; ++j)
        weight[j] = shared_weights ? shared_weights[j] : static_cast<int64_t>(rng.next() >> 44) + 1;
    mpz_set_ui(pk, 1);
    step_ns = lifting_step_ns(a, factor.nnz(), cols);
    return true;
}

bool lifting::init_limbs() {
    const std::size_t rows = static_cast<std::size_t>(a.n_rows), nnz = a.nnz();
    limb_start = scratch_alloc<std::size_t>(nnz + 1);
    limb_sign = scratch_alloc<uint64_t>(nnz);
    if (!limb_start || !limb_sign) return false;
    std::size_t total = 0;
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t k = a.row_start[i]; k < a.row_start[i + 1]; ++k) {
            limb_start[k] = total;
            const std::size_t size = a.big_row[i] ? mpz_size(a.big[k]) : 0;
            total += size;
            max_limbs = size > max_limbs ? size : max_limbs;
        }
    limb_start[nnz] = total;
    limbs = scratch_alloc<uint64_t>(total);
    serial_level = scratch_alloc<sum192>(max_limbs);
    serial_words = scratch_alloc<uint64_t>(max_limbs + 2);
    if (!limbs || !serial_level || !serial_words) return false;
    for (std::size_t k = 0; k < nnz; ++k) {
        limb_sign[k] = uint64_t{0} - static_cast<uint64_t>(mpz_sgn(a.big[k]) < 0);
        for (std::size_t l = limb_start[k]; l < limb_start[k + 1]; ++l)
            limbs[l] = mpz_getlimbn(a.big[k], static_cast<mp_size_t>(l - limb_start[k]));
    }
    return true;
}

// The digits from an attempt at reconstruction to the next. An attempt (the
// probe assembled, a half-gcd on p^steps) costs about 0.15 b log2(b)^2 ns at
// b bits (measured); attempts every g digits lift about g / 2 digits past
// the first that settles the answer and cost steps / g attempts, least in
// total at g = sqrt(2 steps attempt / step). Never fewer than steps / 20 (a
// few hundred attempts at most when attempts are cheap against steps), nor
// more than steps (a ratio of at most 2).
long attempt_gap(long steps, double log2_p, double step_ns) {
    const double b = static_cast<double>(steps) * log2_p + 64.0;
    const double attempt_ns = 0.15 * b * std::log2(b) * std::log2(b);
    const double g = std::sqrt(2.0 * static_cast<double>(steps) * attempt_ns / step_ns);
    const double low = static_cast<double>(steps) / 20.0, high = static_cast<double>(steps);
    return 1 + static_cast<long>(g < low ? low : g > high ? high : g);
}

long lifting::digits_to_next_attempt() const {
    return attempt_gap(steps, std::log2(static_cast<double>(md.p)), step_ns);
}

// One p-adic digit for every column.
bool lifting::step() {
    const uint64_t p = md.p;
    for (std::size_t e = 0; e < width; ++e)
        y[e] = r_is_big[e] ? md.to_form(mpz_mod_plain(r_big[e], p)) : md.form_of(r_small[e]);
    if (!scratch_grow(digit, digit_capacity, (static_cast<std::size_t>(steps) + 1) * width)) return false;
    int64_t *x = digit.get() + static_cast<std::size_t>(steps) * width;
    if (executor && cols > 1) {
        if (!step_in_pieces(x)) return false;
    } else {
        if (factor.solve(y.get(), cols) != VORN_LU_OK) return false;
        for (std::size_t e = 0; e < width; ++e) x[e] = md.symmetric(y[e]);
        for (std::size_t i = 0; i < n; ++i) {
            if (a.big_row[i])
                update_big_row(i, x, serial_level.get(), serial_words.get(), tmp);
            else
                update_word_row(i, x, acc.get(), tmp);
        }
    }
    update_probes(x);
    ++steps;
    return true;
}

// A step of several right-hand sides over the executor: the block's
// columns solved in pieces of columns (each a solve of its own on the one
// factor), then the residual's rows in pieces of rows, each piece with
// scratch of its own. The same digits and residuals as one after the other.
bool lifting::step_in_pieces(int64_t *x) {
    const std::size_t nc = static_cast<std::size_t>(cols);
    const piece_split by_cols = split_into_pieces(nc, 1), by_rows = split_into_pieces(n, 64);
    uint8_t failed[max_pieces];
    for_each_piece(executor, by_cols.count, [&](std::size_t q) {
        const std::size_t c0 = by_cols.begin(q), c1 = by_cols.end(q);
        failed[q] = factor.solve(y.get() + c0, static_cast<int>(c1 - c0), cols) != VORN_LU_OK;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t c = c0; c < c1; ++c) x[i * nc + c] = md.symmetric(y[i * nc + c]);
    });
    for (std::size_t q = 0; q < by_cols.count; ++q)
        if (failed[q]) return false;
    for_each_piece(executor, by_rows.count, [&](std::size_t q) {
        scratch<i128> sums = scratch_alloc<i128>(nc);
        scratch<sum192> level = scratch_alloc<sum192>(max_limbs);
        scratch<uint64_t> words = scratch_alloc<uint64_t>(max_limbs + 2);
        failed[q] = !sums || !level || !words;
        if (failed[q]) return;
        mpz_scoped t;
        for (std::size_t i = by_rows.begin(q); i < by_rows.end(q); ++i) {
            if (a.big_row[i])
                update_big_row(i, x, level.get(), words.get(), t);
            else
                update_word_row(i, x, sums.get(), t);
        }
    });
    for (std::size_t q = 0; q < by_rows.count; ++q)
        if (failed[q]) return false;
    return true;
}

// r <- (r - A x) / p for one row of machine words: the products and their
// sum fit in 128 bits, and the division is exact, so it is a product with
// p's inverse modulo 2^128.
void lifting::update_word_row(std::size_t i, const int64_t *x, i128 *acc, mpz_ptr tmp) {
    const std::size_t nc = static_cast<std::size_t>(cols);
    for (std::size_t c = 0; c < nc; ++c) acc[c] = 0;
    for (std::size_t k = a.row_start[i]; k < a.row_start[i + 1]; ++k) {
        const i128 v = a.word[k];
        const int64_t *xj = x + static_cast<std::size_t>(a.col[k]) * nc;
        for (std::size_t c = 0; c < nc; ++c) acc[c] += v * xj[c];
    }
    for (std::size_t c = 0; c < nc; ++c) {
        const std::size_t e = i * nc + c;
        if (!r_is_big[e]) {
            r_small[e] = static_cast<i128>(static_cast<u128>(r_small[e] - acc[c]) * md.pinv128);
            continue;
        }
        mpz_set_i128(tmp, acc[c]);
        mpz_sub(r_big[e], r_big[e], tmp);
        mpz_divexact_ui(r_big[e], r_big[e], static_cast<unsigned long>(md.p));
        if (mpz_fits_bits(r_big[e], small_residual_bits)) {
            r_small[e] = mpz_get_i128(r_big[e]);
            r_is_big[e] = 0;
        }
    }
}

// The same for a row of mpz entries: for each column, the products of the
// entries' limbs with the digit (below 2^125 in magnitude) are summed by
// limb in 192 bits, which a row of fewer than 2^60 entries cannot
// overflow; the carries then run once up the limbs into words, which hold
// A x's entry in two's complement (it is below 2^(64 L + 61 + 60) for
// entries of L limbs).
void lifting::update_big_row(std::size_t i, const int64_t *x, sum192 *level, uint64_t *row_words,
                             mpz_ptr tmp) {
    const std::size_t nc = static_cast<std::size_t>(cols);
    const std::size_t begin = a.row_start[i], end = a.row_start[i + 1];
    std::size_t width_l = 0;
    for (std::size_t k = begin; k < end; ++k)
        if (limb_start[k + 1] - limb_start[k] > width_l) width_l = limb_start[k + 1] - limb_start[k];
    const std::size_t words = width_l + 2;
    for (std::size_t c = 0; c < nc; ++c) {
        for (std::size_t l = 0; l < width_l; ++l) level[l] = sum192{0, 0};
        for (std::size_t k = begin; k < end; ++k) {
            const int64_t d = x[static_cast<std::size_t>(a.col[k]) * nc + c];
            const uint64_t d_sign = static_cast<uint64_t>(d >> 63);
            const uint64_t magnitude = (static_cast<uint64_t>(d) ^ d_sign) - d_sign;
            const i128 neg = static_cast<int64_t>(d_sign ^ limb_sign[k]);
            const uint64_t *limb = limbs.get() + limb_start[k];
            for (std::size_t l = 0; l < limb_start[k + 1] - limb_start[k]; ++l) {
                const i128 v = static_cast<i128>(static_cast<u128>(limb[l]) * magnitude);
                level[l].add((v ^ neg) - neg);
            }
        }
        sum192 carry{0, 0};
        for (std::size_t l = 0; l < words; ++l) {
            const sum192 v = l < width_l ? level[l] : sum192{0, 0};
            const u128 lo = carry.lo + v.lo;
            const uint64_t hi = carry.hi + v.hi + static_cast<uint64_t>(lo < v.lo);
            row_words[l] = static_cast<uint64_t>(lo);
            carry.lo = (lo >> 64) | (static_cast<u128>(hi) << 64);
            carry.hi = static_cast<uint64_t>(static_cast<int64_t>(hi) >> 63);
        }
        const bool negative = static_cast<int64_t>(row_words[words - 1]) < 0;
        if (negative) {  // the magnitude: complement and add one
            uint64_t one = 1;
            for (std::size_t l = 0; l < words; ++l) {
                row_words[l] = ~row_words[l] + one;
                one &= static_cast<uint64_t>(row_words[l] == 0);
            }
        }
        mp_limb_t *w = mpz_limbs_write(tmp, static_cast<mp_size_t>(words));
        for (std::size_t l = 0; l < words; ++l) w[l] = row_words[l];
        mpz_limbs_finish(tmp, negative ? -static_cast<mp_size_t>(words) : static_cast<mp_size_t>(words));
        mpz_ptr r = r_big[i * nc + c];
        mpz_sub(r, r, tmp);
        mpz_divexact_ui(r, r, static_cast<unsigned long>(md.p));
    }
}

// probe_c += (w . x_c) p^steps, then p^steps grows by one digit.
void lifting::update_probes(const int64_t *x) {
    const std::size_t nc = static_cast<std::size_t>(cols);
    for (std::size_t c = 0; c < nc; ++c) acc[c] = 0;
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t c = 0; c < nc; ++c) acc[c] += static_cast<i128>(weight[j]) * x[j * nc + c];
    for (std::size_t c = 0; c < nc; ++c) {
        if (done[c]) continue;
        mpz_ptr seg = segment[c * max_segments];
        long *len = segment_len.get() + c * max_segments;
        int &top = segments[c];
        mpz_set_i128(seg + top, acc[c]);
        len[top++] = 1;
        while (top >= 2 && len[top - 1] == len[top - 2]) {
            mpz_addmul(seg + (top - 2), seg + (top - 1), power_of_two_digits(len[top - 2]));
            len[top - 2] *= 2;
            --top;
        }
    }
    mpz_mul_ui(pk, pk, static_cast<unsigned long>(md.p));
}

// p^len for a power of two len (at most 2^(max_segments - 1)).
mpz_srcptr lifting::power_of_two_digits(long len) {
    int t = 0;
    while ((1L << t) < len) ++t;
    for (; powers_known <= t; ++powers_known) {
        if (powers_known == 0)
            mpz_set_ui(power[0], static_cast<unsigned long>(md.p));
        else
            mpz_mul(power[static_cast<std::size_t>(powers_known)],
                    power[static_cast<std::size_t>(powers_known - 1)],
                    power[static_cast<std::size_t>(powers_known - 1)]);
    }
    return power[static_cast<std::size_t>(t)];
}

// The probe of column c over every digit so far, assembled from its
// segments (most significant first) once per step at most.
mpz_srcptr lifting::probe_value(std::size_t c) {
    if (probe_at[c] == steps) return probe[c];
    mpz_srcptr seg = segment[c * max_segments];
    const long *len = segment_len.get() + c * max_segments;
    const int top = segments[c];
    mpz_ptr out = probe[c];
    mpz_set_ui(out, 0);
    for (int k = top - 1; k >= 0; --k) {
        mpz_mul(out, out, power_of_two_digits(len[k]));
        mpz_add(out, out, seg + k);
    }
    probe_at[c] = steps;
    return out;
}

// What one column's reconstruction from its low `low` digits reads: the
// same for every unknown, and only read while a pass runs.
struct column_pass {
    std::size_t c, k;  // the column; its digits per unknown
    bool all;          // every digit lifted
    mpz_srcptr pl, half, n_bound;
    std::size_t pl_bits;
    const digit_powers *powers;
};

// Copies the digits of unknowns j0 .. j0 + count - 1 of column c into buf,
// each unknown's run contiguous.
void lifting::gather(const column_pass &cp, std::size_t j0, std::size_t count, int64_t *buf) const {
    const std::size_t nc = static_cast<std::size_t>(cols);
    for (std::size_t s = 0; s < cp.k; ++s) {
        const int64_t *row = digit.get() + s * width + j0 * nc + cp.c;
        for (std::size_t jj = 0; jj < count; ++jj) buf[jj * cp.k + s] = row[jj * nc];
    }
}

// x <- the symmetric residue modulo p^low of den times the unknown whose
// digits are `run`; whether it is small. Small against p^low: taken as the
// numerator (sizes suffice: the exact residual decides). With every digit,
// small means within the numerators' bound: with den within its own, p^k
// exceeds twice their product, so x is then the numerator (being small
// against p^k alone is no proof: one digit is always smaller than p).
bool small_residue(const column_pass &cp, const int64_t *run, mpz_srcptr den, mpz_ptr x, mpz_array &tmp) {
    cp.powers->to_mpz(x, run, 1, static_cast<long>(cp.k), tmp);
    mpz_mul(x, x, den);
    mpz_mod(x, x, cp.pl);
    if (mpz_cmp(x, cp.half) > 0) mpz_sub(x, x, cp.pl);
    return cp.all ? mpz_cmpabs(x, cp.n_bound) <= 0 : mpz_sizeinbase(x, 2) + 32 < cp.pl_bits;
}

// Unknown j's residue x was not small: its own reconstruction widens the
// denominator, the unknowns before it and den taking the new factor, and
// j's numerator goes to num. False when it has none (the column fails).
bool lifting::widen(const column_pass &cp, std::size_t j, mpz_srcptr x, mpz_srcptr d_bound, mpz_array &num,
                    mpz_ptr den) {
    const std::size_t nc = static_cast<std::size_t>(cols);
    mpz_scoped n1, d1, nb, db;
    bool found = false;
    if (cp.all) {
        found = rational_reconstruct(n1, d1, x, pk, cp.n_bound, d_bound);
    } else if (cp.pl_bits > 120) {
        // The hint is the denominator of a random combination, which drops
        // a prime factor q of theirs with a chance near 1/q: what it misses
        // is most often a few small primes, found by a reconstruction that
        // stops after a few quotients (the bounds make it unique; the
        // residual check decides).
        mpz_set_ui(nb, 0);
        mpz_setbit(nb, static_cast<mp_bitcnt_t>(cp.pl_bits - 41));
        mpz_set_ui(db, 0);
        mpz_setbit(db, 38);
        found = rational_reconstruct(n1, d1, x, cp.pl, nb, db);
    }
    if (!found) return false;
    mpz_mul(den, den, d1);
    for (std::size_t e = 0; e < j; ++e) mpz_mul(num[e * nc + cp.c], num[e * nc + cp.c], d1);
    mpz_set(num[j * nc + cp.c], n1);
    return true;
}

// Reconstructs column c with the denominator `hint` from the low `low`
// digits of each unknown: the numerator hint * x_j is then the symmetric
// residue of hint * X_j modulo p^low as soon as p^low exceeds twice it, so
// that the work on each unknown is on numbers of half the size. An unknown
// whose residue is not small (hint does not clear its denominator, or low
// is too few) widens the denominator by its own reconstruction: with the
// low digits only by a small factor (more fails the column), with every
// digit within the bounds. The result is checked by an exact residual.
// 1: settled; 0: not (yet); -1: memory ran out; -2: the caller asked to
// stop.
int lifting::try_column(int c, mpz_srcptr hint, mpz_srcptr n_bound, mpz_srcptr d_bound, long low,
                        mpz_array &num, mpz_ptr den) {
    const std::size_t nc = static_cast<std::size_t>(cols), k = static_cast<std::size_t>(low);
    digit_powers powers;
    mpz_array tmp;
    if (!room_for_bits(static_cast<double>(low) * 62.0, static_cast<double>(n) + 2.0 * levels_of(low) + 8) ||
        !powers.init(md.p, low) || !tmp.init(powers.scratch_size()))
        return -1;
    mpz_scoped x, half, pl;
    const bool all = low >= steps;
    if (all)
        mpz_set(pl, pk);
    else
        mpz_ui_pow_ui(pl, static_cast<unsigned long>(md.p), static_cast<unsigned long>(low));
    mpz_set(den, hint);
    mpz_fdiv_q_2exp(half, pl, 1);
    const column_pass cp{static_cast<std::size_t>(c), k,      all, pl, half, n_bound,
                         mpz_sizeinbase(pl, 2),       &powers};
    if (executor) {
        const int rc = settle_in_pieces(cp, d_bound, num, den);
        return rc == 1 ? verify_column(c, num, den) : rc;
    }
    constexpr std::size_t block = 32;
    scratch<int64_t> buf = scratch_alloc<int64_t>(block * k);
    if (!buf) return -1;
    for (std::size_t j0 = 0; j0 < n; j0 += block) {
        // A block is a few milliseconds' work at 300,000 bits.
        if (report(VORN_EXACT_STAGE_RECONSTRUCT, j0, n)) return -2;
        const std::size_t jn = n - j0 < block ? n - j0 : block;
        gather(cp, j0, jn, buf.get());
        for (std::size_t jj = 0; jj < jn; ++jj) {
            if (small_residue(cp, buf.get() + jj * k, den, x, tmp)) {
                mpz_set(num[(j0 + jj) * nc + cp.c], x);
            } else if (!widen(cp, j0 + jj, x, d_bound, num, den)) {
                return 0;
            }
        }
    }
    return verify_column(c, num, den);
}

// try_column's unknowns over the executor, with the same result: a pass
// from unknown j on writes, piece by piece, every unknown whose residue
// under the current den is small, each piece stopping at its first that is
// not; the first such of all is then widened here, as one after the other
// would, and the next pass starts after it (den has changed, and whatever
// the pass wrote past it is written again). Widening is rare: most passes
// are the only one. 1: every unknown written; 0, -1, -2 as try_column.
int lifting::settle_in_pieces(const column_pass &cp, mpz_srcptr d_bound, mpz_array &num, mpz_ptr den) {
    const std::size_t nc = static_cast<std::size_t>(cols);
    scratch<std::size_t> first = scratch_alloc<std::size_t>(max_pieces);
    scratch<uint8_t> failed = scratch_alloc<uint8_t>(max_pieces);
    scratch<int64_t> run = scratch_alloc<int64_t>(cp.k);
    mpz_array tmp;
    if (!first || !failed || !run || !tmp.init(cp.powers->scratch_size())) return -1;
    mpz_scoped x;
    for (std::size_t j = 0; j < n;) {
        if (report(VORN_EXACT_STAGE_RECONSTRUCT, j, n)) return -2;
        const piece_split parts = split_into_pieces(n - j, 32);
        for_each_piece(executor, parts.count, [&](std::size_t q) {
            const std::size_t begin = j + parts.begin(q), end = j + parts.end(q);
            first[q] = end;
            failed[q] = 1;
            scratch<int64_t> buf = scratch_alloc<int64_t>((end - begin) * cp.k);
            mpz_array own;
            if (!buf || !own.init(cp.powers->scratch_size())) return;
            gather(cp, begin, end - begin, buf.get());
            mpz_scoped y;
            for (std::size_t e = begin; e < end; ++e) {
                if (!small_residue(cp, buf.get() + (e - begin) * cp.k, den, y, own)) {
                    first[q] = e;
                    break;
                }
                mpz_set(num[e * nc + cp.c], y);
            }
            failed[q] = 0;
        });
        std::size_t wide = n;
        for (std::size_t q = 0; q < parts.count && wide == n; ++q) {
            if (failed[q]) return -1;
            if (first[q] < j + parts.end(q)) wide = first[q];
        }
        if (wide == n) return 1;
        gather(cp, wide, 1, run.get());
        (void)small_residue(cp, run.get(), den, x, tmp);
        if (!widen(cp, wide, x, d_bound, num, den)) return 0;
        j = wide + 1;
    }
    return 1;
}

// Digits enough for numerators up to `bits` bits with 64 to spare, at most
// every digit there is.
long lifting::digits_for(std::size_t bits) const {
    const long d = static_cast<long>(
        std::ceil((static_cast<double>(bits) + 64.0) / std::log2(static_cast<double>(md.p))));
    return d < steps ? d : steps;
}

// try_column from the low digits the candidate's sizes call for, then (if
// that fails and there are more) from every digit.
int lifting::settle_column(int c, mpz_srcptr hint, mpz_srcptr cand_num, mpz_srcptr n_bound,
                           mpz_srcptr d_bound, mpz_array &num, mpz_ptr den) {
    std::size_t bits = mpz_sizeinbase(cand_num, 2), dbits = mpz_sizeinbase(hint, 2);
    const long low = digits_for(bits > dbits ? bits : dbits);
    if (low < steps) {
        const int got = try_column(c, hint, n_bound, d_bound, low, num, den);
        if (got != 0) return got;
    }
    return try_column(c, hint, n_bound, d_bound, steps, num, den);
}

// A num_c = den b_c, row by row, exactly. 1: it holds; 0: not; -2: the
// caller asked to stop.
int lifting::verify_column(int c, const mpz_array &num, mpz_srcptr den) {
    const std::size_t rows = static_cast<std::size_t>(a.n_rows), cc = static_cast<std::size_t>(c);
    if (executor) {
        // The rows in pieces, each on its own temporary; a piece that meets
        // a row that fails tells the others to stop.
        if (report(VORN_EXACT_STAGE_CHECK, 0, rows)) return -2;
        const piece_split parts = split_into_pieces(rows, 64);
        std::atomic<bool> failed{false};
        for_each_piece(executor, parts.count, [&](std::size_t q) {
            mpz_scoped t;
            if (!failed.load(std::memory_order_relaxed) &&
                !verify_rows(cc, parts.begin(q), parts.end(q), num, den, t))
                failed.store(true, std::memory_order_relaxed);
        });
        return failed.load() ? 0 : 1;
    }
    constexpr std::size_t rows_per_report = 64;
    for (std::size_t i = 0; i < rows; i += rows_per_report) {
        if (report(VORN_EXACT_STAGE_CHECK, i, rows)) return -2;
        if (!verify_rows(cc, i, i + rows_per_report < rows ? i + rows_per_report : rows, num, den, tmp))
            return 0;
    }
    return 1;
}

// Whether A num_c = den b_c holds on rows [begin, end); t is scratch.
bool lifting::verify_rows(std::size_t c, std::size_t begin, std::size_t end, const mpz_array &num,
                          mpz_srcptr den, mpz_ptr t) const {
    const std::size_t nc = static_cast<std::size_t>(cols);
    for (std::size_t i = begin; i < end; ++i) {
        mpz_set_ui(t, 0);
        for (std::size_t k = a.row_start[i]; k < a.row_start[i + 1]; ++k) {
            mpz_srcptr xj = num[static_cast<std::size_t>(a.col[k]) * nc + c];
            if (a.big_row[i]) {
                mpz_addmul(t, a.big[k], xj);
            } else {
                const int64_t v = a.word[k];
                if (v >= 0)
                    mpz_addmul_ui(t, xj, static_cast<unsigned long>(v));
                else
                    mpz_submul_ui(t, xj, static_cast<unsigned long>(-static_cast<u128>(v)));
            }
        }
        mpz_submul(t, den, b_int[i * nc + c]);
        if (mpz_sgn(t) != 0) return false;
    }
    return true;
}

// log2 of the Hadamard bounds: of A's determinant (every denominator) and,
// per column, of the determinants with one column replaced by b (every
// numerator, by Cramer's rule).
double log2_sum(double x, double y) {
    if (x < y) std::swap(x, y);
    return y == -HUGE_VAL ? x : x + std::log2(1.0 + std::exp2(y - x));
}

// The Hadamard bound of A's determinant (every denominator) into d_bound
// as a power of two; its log2, or -1 when GMP could not hold it. Rounded up
// with a margin for the doubles' rounding, as every bound here. The bounds,
// p^k and the solution's numerators are GMP's: sizes that cannot be had are
// refused before GMP is asked for them.
double det_bound(const int_matrix &a, mpz_ptr d_bound) {
    double log2_det = 0.0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(a.n_cols); ++i) log2_det += a.log2_norm[i];
    if (!room_for_bits(log2_det * (1 + 1e-9) + 4)) return -1;
    mpz_ui_pow_ui(d_bound, 2, static_cast<unsigned long>(std::ceil(log2_det * (1 + 1e-9)) + 2));
    return log2_det;
}

// Column c's bound on its numerators (Cramer's rule) into n_bound and on
// its probe's (weights below 2^20) into probe_bound; returns the bits p^k
// must exceed for the probe's reconstruction within those bounds to be
// unique, or -1 when GMP could not hold them.
double column_bounds(const int_matrix &a, const mpz_array &b_int, std::size_t nc, std::size_t c,
                     double log2_det, mpz_ptr n_bound, mpz_ptr probe_bound) {
    const std::size_t n = static_cast<std::size_t>(a.n_cols);
    const double log2_n = std::log2(static_cast<double>(n) + 1.0);
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        s += 0.5 * log2_sum(2.0 * a.log2_norm[i], 2.0 * log2_mpz(b_int[i * nc + c]));
    const double nb = std::ceil(s * (1 + 1e-9)) + 2;
    if (!room_for_bits(nb + 64 + std::ceil(log2_n), 3)) return -1;
    mpz_ui_pow_ui(n_bound, 2, static_cast<unsigned long>(nb));
    mpz_ui_pow_ui(probe_bound, 2, static_cast<unsigned long>(nb + 20 + std::ceil(log2_n)));
    return nb + 20 + std::ceil(log2_n) + std::ceil(log2_det * (1 + 1e-9)) + 2 + 2;
}

}  // namespace

int lift_solution(const int_matrix &a, const mpz_array &b_int, int cols, const modular_factor &factor,
                  const vorn_exact_options &options, random_source &rng, mpz_array &num, mpz_array &den,
                  vorn_exact_info &info, int confirm_digits) {
    lifting L(a, b_int, cols, factor);
    L.options = &options;
    L.executor = options.executor;
    const std::size_t nc = static_cast<std::size_t>(cols);
    if (!L.init(rng) || !num.init(L.width) || !den.init(nc)) return VORN_EXACT_NO_MEMORY;
    const double log2_p = std::log2(static_cast<double>(factor.mod().p));
    mpz_array n_bound, d_bound, probe_bound;
    if (!n_bound.init(nc) || !d_bound.init(1) || !probe_bound.init(nc)) return VORN_EXACT_NO_MEMORY;
    const double log2_det = det_bound(a, d_bound[0]);
    if (log2_det < 0) return VORN_EXACT_NO_MEMORY;
    double bound_bits = 0.0;
    for (std::size_t c = 0; c < nc; ++c) {
        const double need = column_bounds(a, b_int, nc, c, log2_det, n_bound[c], probe_bound[c]);
        if (need < 0) return VORN_EXACT_NO_MEMORY;
        L.max_steps[c] = static_cast<long>(std::ceil(need / log2_p));
        L.next_check[c] = 1;
        if (need > bound_bits) bound_bits = need;
    }
    // steps and bound_steps add up over the liftings of one call, so that
    // steps <= bound_steps holds for the call as for each lifting.
    long lift_bound = 0;
    for (std::size_t c = 0; c < nc; ++c)
        lift_bound = L.max_steps[c] > lift_bound ? L.max_steps[c] : lift_bound;
    const long steps_before = info.steps;
    info.bound_steps += lift_bound;
    if (!room_for_bits(bound_bits, static_cast<double>(L.width + 4 * nc + 8))) return VORN_EXACT_NO_MEMORY;
    mpz_scoped half;  // floor(sqrt(p^k / 2)): balanced bounds for early termination
    std::size_t remaining = nc;
    while (remaining > 0) {
        if (!L.step()) return VORN_EXACT_NO_MEMORY;
        info.steps = steps_before + L.steps;
        bool half_known = false;
        for (std::size_t c = 0; c < nc; ++c) {
            if (L.done[c]) continue;
            if ((L.has_cand[c] || L.steps >= L.next_check[c]) && !half_known) {
                mpz_fdiv_q_2exp(half, L.pk, 1);
                mpz_sqrt(half, half);
                half_known = true;
            }
            if (L.has_cand[c]) {  // does the candidate hold for one more digit?
                mpz_mul(L.tmp, L.cand_den[c], L.probe_value(c));
                mpz_sub(L.tmp, L.tmp, L.cand_num[c]);
                const bool holds = mpz_divisible_p(L.tmp, L.pk);
                if (holds && confirm_digits > 0) {
                    // The denominator alone, once it has held for that many
                    // digits; at the hard stop the bound decides instead.
                    if (++L.confirmed[c] >= confirm_digits) {
                        mpz_set(den[c], L.cand_den[c]);
                        L.done[c] = 1;
                        --remaining;
                        continue;
                    }
                    if (L.steps < L.max_steps[c]) continue;
                } else {
                    const int settled = holds ? L.settle_column(static_cast<int>(c), L.cand_den[c],
                                                                L.cand_num[c], half, half, num, den[c])
                                              : 0;
                    if (settled < 0) return settled == -2 ? VORN_EXACT_STOPPED : VORN_EXACT_NO_MEMORY;
                    if (settled > 0) {
                        L.done[c] = 1;
                        --remaining;
                        continue;
                    }
                }
                L.has_cand[c] = 0;
            }
            if (L.steps >= L.max_steps[c]) {
                // p^k now exceeds twice the product of the bounds: the
                // reconstructions are unique and must succeed.
                mpz_scoped hint, pn;
                const bool unique =
                    rational_reconstruct(pn, hint, L.probe_value(c), L.pk, probe_bound[c], d_bound[0]);
                if (unique && confirm_digits > 0) {
                    mpz_set(den[c], hint);
                    L.done[c] = 1;
                    --remaining;
                    continue;
                }
                if (!unique) mpz_set_ui(hint, 1);
                const int settled =
                    L.settle_column(static_cast<int>(c), hint, pn, n_bound[c], d_bound[0], num, den[c]);
                if (settled < 0) return settled == -2 ? VORN_EXACT_STOPPED : VORN_EXACT_NO_MEMORY;
                VORN_EXACT_CHECK_AT(modules::exact_lift, 781, "settled > 0", settled > 0);
                L.done[c] = 1;
                --remaining;
                continue;
            }
            if (L.steps >= L.next_check[c]) {
                if (rational_reconstruct(L.cand_num[c], L.cand_den[c], L.probe_value(c), L.pk, half, half)) {
                    L.has_cand[c] = 1;
                    L.confirmed[c] = 0;
                }
                L.next_check[c] = L.steps + L.digits_to_next_attempt();
            }
        }
        if (report_progress(options, VORN_EXACT_STAGE_LIFT, factor.mod().p, L.steps, bound_bits))
            return VORN_EXACT_STOPPED;
    }
    return VORN_EXACT_OK;
}

// ---------------------------------------------------------------------------
// The denominator alone, lifted in chains
// ---------------------------------------------------------------------------

namespace {

// Digits a chain lifts at least: below that a chain's factorization is
// not worth its share of the lifting.
constexpr double digits_per_chain = 512;
// Digits a chain lifts between two looks at the caller's thread (progress,
// a stop, the join of the chains): at most max_round, and but to confirm a
// candidate at least min_round, since on one thread every round passes
// from chain to chain, each with its factor to bring back into the cache.
constexpr long min_round = 16, max_round = 64;
// Bits below the balanced bounds that an attempt's candidate must keep.
constexpr unsigned long candidate_slack = 32;

// Independent liftings of the same system modulo distinct primes, made and
// ended together; each is one chain's alone while the chains run.
class chain_set {
  public:
    chain_set() = default;
    chain_set(const chain_set &) = delete;
    chain_set &operator=(const chain_set &) = delete;
    ~chain_set() {
        for (int i = 0; i < count_; ++i) chain_[i].~lifting();
        std::free(chain_);
    }
    bool make(const int_matrix &a, const mpz_array &b_int, const modular_factor *const *factors, int chains) {
        chain_ = static_cast<lifting *>(std::malloc(sizeof(lifting) * static_cast<std::size_t>(chains)));
        if (!chain_) return false;
        for (; count_ < chains; ++count_) new (chain_ + count_) lifting(a, b_int, 1, *factors[count_]);
        return true;
    }
    lifting &operator[](int i) { return chain_[i]; }

  private:
    lifting *chain_ = nullptr;
    int count_ = 0;
};

// x <- the residue modulo m M of x (mod m) and r (mod M), m <- m M, for
// coprime m and M, with inv = m^-1 mod M (Garner's step); t is scratch.
void crt_join(mpz_ptr x, mpz_ptr m, mpz_srcptr r, mpz_srcptr big_m, mpz_srcptr inv, mpz_ptr t) {
    mpz_mod(t, x, big_m);
    mpz_sub(t, r, t);
    mpz_mul(t, t, inv);
    mpz_mod(t, t, big_m);
    mpz_addmul(x, m, t);
    mpz_mul(m, m, big_m);
}

// inv <- base^-digits modulo pk, for a base of other chains' primes.
void invert_power(mpz_ptr inv, mpz_srcptr base, long digits, mpz_srcptr pk) {
    mpz_powm_ui(inv, base, static_cast<unsigned long>(digits), pk);
    VORN_EXACT_CHECK_AT(modules::exact_lift, 860, "mpz_invert(inv, inv, pk) != 0",
                        mpz_invert(inv, inv, pk) != 0);
}

// The inverse modulo pk = p_i^digits of the moduli of the chains before
// chain i, (p_0 ... p_{i-1})^digits: chain i's share of the join, with its
// probe modulo pk.
void chain_join_inverse(const uint64_t *primes, int i, long digits, mpz_srcptr pk, mpz_ptr inv) {
    if (i == 0) return;
    mpz_set_ui(inv, 1);
    for (int j = 0; j < i; ++j) mpz_mul_ui(inv, inv, static_cast<unsigned long>(primes[j]));
    invert_power(inv, inv, digits, pk);
}

// Chain i's term of the join over an executor, into term: with P_i the
// product of the other chains' moduli, (p_0 ... p_{i-1} p_{i+1} ...)^digits,
// its probe times P_i^-1 modulo its own p_i^digits, times P_i. The terms of
// all chains add up to the probe modulo the product m of the moduli plus a
// multiple of m below chains m, so that the chains' work of the join is
// their own but for a sum. Chain 0 also gives m. inv is scratch.
void chain_join_term(lifting &c, int i, const uint64_t *primes, int chains, long digits, mpz_ptr term,
                     mpz_ptr inv, mpz_ptr m) {
    mpz_scoped pi;
    mpz_set_ui(pi, 1);
    for (int j = 0; j < chains; ++j)
        if (j != i) mpz_mul_ui(pi, pi, static_cast<unsigned long>(primes[j]));
    invert_power(inv, pi, digits, c.pk);
    mpz_pow_ui(pi, pi, static_cast<unsigned long>(digits));
    mpz_mod(term, c.probe_value(0), c.pk);
    mpz_mul(term, term, inv);
    mpz_mod(term, term, c.pk);
    mpz_mul(term, term, pi);
    if (i == 0) mpz_mul(m, pi, c.pk);
}

}  // namespace

int lifting_chains(const int_matrix &a, const mpz_array &b_int) {
    mpz_scoped n_bound, d_bound, probe_bound;
    const double log2_det = det_bound(a, d_bound);
    const double need = log2_det < 0 ? -1 : column_bounds(a, b_int, 1, 0, log2_det, n_bound, probe_bound);
    const double chains = std::floor(need / 61.5 / digits_per_chain);
    return chains < 1 ? 1 : chains > max_chains ? max_chains : static_cast<int>(chains);
}

int lift_denominator(const int_matrix &a, const mpz_array &b_int, const modular_factor *const *factors,
                     const uint64_t *primes, int chains, const vorn_exact_options &options,
                     random_source &rng, mpz_ptr den, vorn_exact_info &info, int confirm_digits,
                     const vorn_exact_chain_fns *remote) {
    VORN_EXACT_CHECK_AT(modules::exact_lift, 876, "chains >= 1 && chains <= max_chains && confirm_digits > 0",
                        chains >= 1 && chains <= max_chains && confirm_digits > 0);
    const std::size_t n = static_cast<std::size_t>(a.n_cols);
    chain_set L;
    mpz_array residue, inverse, pk;
    scratch<int64_t> weights = scratch_alloc<int64_t>(n), rhs;
    if (!weights || !residue.init(static_cast<std::size_t>(chains)) ||
        !inverse.init(static_cast<std::size_t>(chains)) || !pk.init(static_cast<std::size_t>(chains)))
        return VORN_EXACT_NO_MEMORY;
    // One probe for every chain, the same wherever the chains run.
    for (std::size_t j = 0; j < n; ++j) weights[j] = static_cast<int64_t>(rng.next() >> 44) + 1;
    if (!remote) {
        if (!L.make(a, b_int, factors, chains)) return VORN_EXACT_NO_MEMORY;
        for (int i = 0; i < chains; ++i)
            if (!L[i].init(rng, weights.get())) return VORN_EXACT_NO_MEMORY;
    }
    mpz_scoped n_bound, d_bound, probe_bound;
    const double log2_det = det_bound(a, d_bound);
    const double need = log2_det < 0 ? -1 : column_bounds(a, b_int, 1, 0, log2_det, n_bound, probe_bound);
    if (need < 0 || !room_for_bits(need, static_cast<double>(n) + 16)) return VORN_EXACT_NO_MEMORY;
    if (remote) {
        // The right-hand side is the determinant's, of words.
        if (!(rhs = scratch_alloc<int64_t>(n))) return VORN_EXACT_NO_MEMORY;
        for (std::size_t j = 0; j < n; ++j) rhs[j] = mpz_get_si(b_int[j]);
        if (const int rc = remote->start(remote->context, chains, primes, rhs.get(), weights.get(), a.n_cols))
            return rc == VORN_EXACT_NO_MEMORY ? rc : VORN_EXACT_STOPPED;
    }
    scratch<mpz_ptr> shares = scratch_alloc<mpz_ptr>(static_cast<std::size_t>(chains)),
                     inverses = scratch_alloc<mpz_ptr>(static_cast<std::size_t>(chains));
    if (!shares || !inverses) return VORN_EXACT_NO_MEMORY;
    for (int i = 0; i < chains; ++i) {
        shares[i] = residue[static_cast<std::size_t>(i)];
        inverses[i] = inverse[static_cast<std::size_t>(i)];
    }
    // Every chain lifts as many digits; past `last` the joined modulus
    // exceeds twice the product of the probe's bounds.
    double log2_m = 0.0;
    for (int i = 0; i < chains; ++i) log2_m += std::log2(static_cast<double>(primes[i]));
    const long last = static_cast<long>(std::ceil(need / log2_m));
    const long steps_before = info.steps;
    info.bound_steps += last * chains;
    const double log2_p = std::log2(static_cast<double>(primes[0]));
    const double step_ns = lifting_step_ns(a, factors[0]->nnz(), 1);
    uint8_t failed[max_chains];
    mpz_scoped x, m, half, cand_num, cand_den, t;
    long digits = 0, next_check = 1;
    bool has_cand = false;
    for (;;) {
        // Digits each chain lifts before the next look: as far as the next
        // attempt (or the candidate's confirmation) calls for, in one share
        // for every chain.
        const long want = has_cand ? confirm_digits : next_check - digits * chains;
        long round = (want + chains - 1) / chains;
        const long least = has_cand ? 1 : min_round;
        round = round < least ? least : round > max_round ? max_round : round;
        if (round > last - digits) round = last - digits;
        digits += round;
        const long total = digits * chains;
        const bool look = has_cand || total >= next_check || digits >= last;
        if (remote) {
            // The shares come back only to look; a chain that failed says
            // so at the latest with them, and the last round is a look. A
            // share out of its range is no share.
            const int rc = remote->lift(remote->context, round, look ? shares.get() : nullptr,
                                        look ? inverses.get() : nullptr);
            if (rc != VORN_EXACT_OK) return rc == VORN_EXACT_NO_MEMORY ? rc : VORN_EXACT_STOPPED;
            if (look)
                for (int i = 0; i < chains; ++i) {
                    const std::size_t k = static_cast<std::size_t>(i);
                    mpz_ui_pow_ui(pk[k], primes[i], static_cast<unsigned long>(digits));
                    if (mpz_sgn(residue[k]) < 0 || mpz_cmp(residue[k], pk[k]) >= 0) return VORN_EXACT_STOPPED;
                    if (mpz_sgn(inverse[k]) < 0 || mpz_cmp(inverse[k], pk[k]) >= 0) return VORN_EXACT_STOPPED;
                }
        } else {
            for_each_piece(options.executor, static_cast<std::size_t>(chains), [&](std::size_t i) {
                lifting &c = L[static_cast<int>(i)];
                bool ok = true;
                for (long r = 0; r < round && ok; ++r) ok = c.step();
                if (ok && look) {
                    if (options.executor) {
                        chain_join_term(c, static_cast<int>(i), primes, chains, digits, residue[i],
                                        inverse[i], m);
                    } else {
                        mpz_mod(residue[i], c.probe_value(0), c.pk);
                        mpz_set(pk[i], c.pk);
                        chain_join_inverse(primes, static_cast<int>(i), digits, c.pk, inverse[i]);
                    }
                }
                failed[i] = !ok;
            });
            for (int i = 0; i < chains; ++i)
                if (failed[i]) return VORN_EXACT_NO_MEMORY;
        }
        info.steps = steps_before + total;
        if (report_progress(options, VORN_EXACT_STAGE_LIFT, primes[0], total, need))
            return VORN_EXACT_STOPPED;
        if (!look) continue;
        // The probe modulo the product of the chains' moduli, in chain order.
        // Over an executor the chains' terms, brought into [0, m): the same
        // x, as the residue there is unique.
        if (options.executor && !remote) {
            mpz_set(x, residue[0]);
            for (int i = 1; i < chains; ++i) mpz_add(x, x, residue[static_cast<std::size_t>(i)]);
            while (mpz_cmp(x, m) >= 0) mpz_sub(x, x, m);
        } else {
            mpz_set(x, residue[0]);
            mpz_set(m, pk[0]);
            for (int i = 1; i < chains; ++i) {
                const std::size_t k = static_cast<std::size_t>(i);
                crt_join(x, m, residue[k], pk[k], inverse[k], t);
            }
        }
        if (has_cand) {  // does the candidate hold for the further digits?
            mpz_mul(t, cand_den, x);
            mpz_sub(t, t, cand_num);
            // Fewer than confirm_digits only in the last round, which the
            // bound decides.
            if (mpz_divisible_p(t, m) && round * chains >= confirm_digits) break;
        }
        has_cand = false;
        if (digits >= last) {
            // Unique now, and there to be found: the probe is a rational
            // within those bounds.
            VORN_EXACT_CHECK_AT(modules::exact_lift, 943,
                                "rational_reconstruct(cand_num, cand_den, x, m, probe_bound, d_bound)",
                                rational_reconstruct(cand_num, cand_den, x, m, probe_bound, d_bound));
            break;
        }
        if (total >= next_check) {
            // Balanced bounds of sqrt(m / 2) / 2^candidate_slack each: a
            // residue that is no such rational passes them with a chance near
            // 2^-(2 candidate_slack) instead of about one half, so that a
            // candidate's confirmation is seldom a round lost; the answer
            // passes them at most one attempt later than sqrt(m / 2).
            mpz_fdiv_q_2exp(half, m, 1 + 2 * candidate_slack);
            mpz_sqrt(half, half);
            has_cand = rational_reconstruct(cand_num, cand_den, x, m, half, half);
            next_check = total + attempt_gap(total, log2_p, step_ns);
        }
    }
    mpz_set(den, cand_den);
    return VORN_EXACT_OK;
}

// ---------------------------------------------------------------------------
// One chain, lifted for a caller (vorn_exact_chain)
// ---------------------------------------------------------------------------

struct lift_chain {
    const int_matrix &a;
    modular_factor factor;
    mpz_array b_int;
    lifting *lift = nullptr;  // once started
    explicit lift_chain(const int_matrix &a_) : a(a_) {}
    ~lift_chain() {
        if (!lift) return;
        lift->~lifting();
        std::free(lift);
    }
};

int lift_chain_new(const int_matrix &a, uint64_t prime, lift_chain *&out, uint64_t &det) {
    void *room = std::malloc(sizeof(lift_chain));
    if (!room) return VORN_EXACT_NO_MEMORY;
    lift_chain *c = new (room) lift_chain(a);
    const int rc = c->factor.factor(a, prime);
    uint64_t d = 0;
    if (rc != VORN_LU_OK || !c->factor.determinant(d)) {
        lift_chain_free(c);
        return rc == VORN_LU_SINGULAR ? VORN_EXACT_SINGULAR : VORN_EXACT_NO_MEMORY;
    }
    out = c;
    det = d;
    return VORN_EXACT_OK;
}

int lift_chain_start(lift_chain &c, const int64_t *rhs, const int64_t *weights) {
    VORN_EXACT_CHECK_AT(modules::exact_lift, 1035, "the chain is not started", !c.lift);
    const std::size_t n = static_cast<std::size_t>(c.a.n_cols);
    if (!c.b_int.init(n)) return VORN_EXACT_NO_MEMORY;
    for (std::size_t j = 0; j < n; ++j) mpz_set_si(c.b_int[j], static_cast<long>(rhs[j]));
    void *room = std::malloc(sizeof(lifting));
    if (!room) return VORN_EXACT_NO_MEMORY;
    c.lift = new (room) lifting(c.a, c.b_int, 1, c.factor);
    random_source unused{0};
    return c.lift->init(unused, weights) ? VORN_EXACT_OK : VORN_EXACT_NO_MEMORY;
}

int lift_chain_lift(lift_chain &c, long digits, const uint64_t *before, int count, mpz_ptr residue,
                    mpz_ptr inverse) {
    VORN_EXACT_CHECK_AT(modules::exact_lift, 1048, "the chain is started", c.lift);
    for (long r = 0; r < digits; ++r)
        if (!c.lift->step()) return VORN_EXACT_NO_MEMORY;
    if (!residue) return VORN_EXACT_OK;
    mpz_mod(residue, c.lift->probe_value(0), c.lift->pk);
    mpz_set_ui(inverse, 1);
    chain_join_inverse(before, count, c.lift->steps, c.lift->pk, inverse);
    return VORN_EXACT_OK;
}

void lift_chain_free(lift_chain *c) {
    if (!c) return;
    c->~lift_chain();
    std::free(c);
}

}  // namespace vorn::exact
