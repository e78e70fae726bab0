// The determinant's images for other processes: vorn_exact_images_* and
// vorn_exact_determinant_with_images give the same determinant as
// vorn_exact_determinant for every batch width, certified or not; a batch
// that fails fails the call with the determinant untouched; fingerprints
// tell matrices apart.
#include <gmp.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "child.hpp"
#include "exact_core.hpp"
#include "local_chains.hpp"
#include "mm_rational.hpp"
#include "mpq_table.hpp"
#include "vorn_exact.h"

namespace {

using vorn_test::gmp_text;
using vorn_test::local_chains;
using vorn_test::mpq_matrix;

// Owns the matrix and frees it at scope end, so a test that leaves early through an ASSERT still
// releases it. Copying is deleted because two owners would free the same matrix twice.
struct matrix_ptr {
    vorn_matrix *m;
    explicit matrix_ptr(vorn_matrix *p) : m(p) {}
    ~matrix_ptr() { vorn_matrix_free(m); }
    matrix_ptr(const matrix_ptr &) = delete;
    matrix_ptr &operator=(const matrix_ptr &) = delete;
};

// Starts null so that &i can serve as the out-parameter of vorn_exact_images_new; the destructor
// then frees whatever that call stored. Declare it after the matrix it is made from, as the tests
// do, and it is released first.
struct images_ptr {
    vorn_exact_images *i = nullptr;
    ~images_ptr() { vorn_exact_images_free(i); }
};

// Builds a new rational matrix from a file in the test data directory, entry by entry; the caller
// owns the result and hands it to a matrix_ptr.
vorn_matrix *read_data(const std::string &name) {
    vorn_test::mm_rational mm;
    std::string error;
    // EXPECT and not ASSERT, since the ASSERT macros return nothing and cannot stand in a function
    // that returns a pointer. A failed read is therefore recorded and the function goes on.
    EXPECT_TRUE(vorn_test::mm_read_rational(std::string(VORN_TEST_DATA_DIR) + "/" + name + ".mtx", mm, error))
        << error;
    vorn_matrix *m = vorn_matrix_alloc(mm.n_rows, mm.n_cols, &vorn_mpq_value_info);
    for (std::size_t e = 0; e < mm.values.size(); ++e) {
        mpq_t c;
        mpq_init(c);
        mpq_set(c, &mm.values[e]);
        vorn_matrix_set(m, mm.rows[e], mm.cols[e], c);
    }
    return m;
}

// What the caller's function is given and gives back: the images of another
// process's copy of the matrix, each batch recorded; a batch may be made to
// fail with a chosen result.
struct remote {
    // Borrowed: the struct frees nothing, so the images must outlive every call that uses it.
    vorn_exact_images *images = nullptr;
    // The largest batch the caller agreed to take; remote_images checks each count against it.
    int width = 0;
    // Batches count from 0, so the default -1 matches none and no batch is made to fail.
    int fail_at = -1, fail_with = VORN_EXACT_OK;
    // Counts every batch asked for, including the one made to fail.
    int batches = 0;
    // The primes of the batches passed on for an answer, in order of arrival; a batch made to fail
    // adds nothing here.
    std::vector<uint64_t> primes;
    remote(vorn_exact_images *i, int w, int at = -1, int with = VORN_EXACT_OK)
        : images(i), width(w), fail_at(at), fail_with(with) {}
};

// The callback given to the determinant calls: context is the remote, and the result code goes
// back to the library as it is. The checks on count are EXPECTs because the function must still
// return a code.
int remote_images(void *context, const uint64_t *primes, int count, uint64_t *det) {
    auto &r = *static_cast<remote *>(context);
    EXPECT_GE(count, 1);
    EXPECT_LE(count, r.width);
    // The index is compared before the increment takes effect: with fail_at 0 the first batch
    // fails and batches is already 1 afterwards. The return comes before det is touched, so a
    // failed batch leaves the images unwritten.
    if (r.batches++ == r.fail_at) return r.fail_with;
    r.primes.insert(r.primes.end(), primes, primes + count);
    return vorn_exact_images_determinants(r.images, primes, count, det);
}

// Holds a maker and not a matrix, so each matrix is built only when its case runs and its
// matrix_ptr is the sole owner.
struct det_case {
    const char *name;
    vorn_matrix *(*make)();
};

vorn_matrix *words_and_big() {
    // Rows in machine words and beyond them, fractions, a column content.
    return mpq_matrix(4, 4,
                      {"2", "1/3", "0", "1180591620717411303424",  //
                       "0", "-9223372036854775808", "1", "0",      //
                       "10", "0", "7/2", "1",                      //
                       "6", "1", "1", "1"});
}
// Row 1 is twice row 0 while row 2 is independent of them, so the determinant is 0 and the rank 2.
vorn_matrix *singular() { return mpq_matrix(3, 3, {"1", "2", "3", "2", "4", "6", "1", "0", "1/2"}); }
vorn_matrix *big_cofactor() {
    // Blocks [[1, 1], [-1, q - 1]] of determinant q = 2^89 - 1, twice, and
    // 3: the lifted denominator is 3 q at most, so the other q comes from
    // the Chinese remaindering.
    const char *q1 = "618970019642690137449562110";
    // The whole determinant is q * q * 3 = 3 q^2. A solution's denominator is a common multiple of
    // the blocks' q, q and 3, in which q appears once, which is why one q stays hidden from the
    // lifting.
    return mpq_matrix(5, 5, {"1",  "1", "0",  "0", "0",  //
                             "-1", q1,  "0",  "0", "0",  //
                             "0",  "0", "1",  "1", "0",  //
                             "0",  "0", "-1", q1,  "0",  //
                             "0",  "0", "0",  "0", "3"});
}
// The 0 by 0 matrix, the smallest square one. The tests fix no value for its determinant, only
// that both calls agree on it.
vorn_matrix *empty() { return vorn_matrix_alloc(0, 0, &vorn_mpq_value_info); }
vorn_matrix *west0067() { return read_data("west0067"); }
vorn_matrix *plat362() { return read_data("plat362"); }

// The plain call's result is the reference for each matrix and certify setting; the call with
// images must then reproduce it at every width, with the same options and seed.
TEST(ExactImages, DeterminantAlikeForEveryWidth) {
    const det_case cases[] = {{"words and big", words_and_big}, {"singular", singular},
                              {"big cofactor", big_cofactor},   {"empty", empty},
                              {"west0067", west0067},           {"plat362", plat362}};
    for (const det_case &c : cases) {
        matrix_ptr a(c.make());
        for (int certify : {0, 1}) {
            vorn_exact_options o;
            vorn_exact_options_default(&o);
            o.certify = certify;
            o.seed = 11;
            mpq_t want, got;
            mpq_inits(want, got, nullptr);
            vorn_exact_info want_info, info;
            ASSERT_EQ(vorn_exact_determinant(a.m, want, &o, &want_info), VORN_EXACT_OK);
            // From one prime a batch up to 40, so that both many small batches and batches that
            // may be only partly filled are covered.
            for (int width : {1, 3, 8, 40}) {
                SCOPED_TRACE(std::string(c.name) + (certify ? ", certify" : "") + ", width " +
                             std::to_string(width));
                // New images and a new remote for each width, so the recorded primes belong to one
                // call only.
                images_ptr images;
                ASSERT_EQ(vorn_exact_images_new(a.m, &images.i), VORN_EXACT_OK);
                remote r(images.i, width);
                // A value put there beforehand: if the call returned OK without writing the
                // determinant, the comparison below would meet 99 and not the wanted value.
                mpq_set_si(got, 99, 1);
                ASSERT_EQ(vorn_exact_determinant_with_images(a.m, got, &o, &info, remote_images, &r, width),
                          VORN_EXACT_OK);
                EXPECT_EQ(gmp_text(got), gmp_text(want));
                EXPECT_EQ(info.certified, want_info.certified);
                EXPECT_EQ(info.rank, want_info.rank);
                EXPECT_LE(info.error_probability, 1e-12);
                // Every prime handed out is one of the call's, and none twice.
                EXPECT_EQ(std::set<uint64_t>(r.primes.begin(), r.primes.end()).size(), r.primes.size());
                // An upper bound and not an equality: the call may count primes that it never sent
                // out in a batch.
                EXPECT_LE(static_cast<int>(r.primes.size()), info.primes);
                // This matrix is built to need images from outside. Without the check, a call that
                // never used the callback would pass every other comparison here.
                if (std::string(c.name) == "big cofactor") {
                    EXPECT_GE(r.primes.size(), 1u);
                }
                // Exactly zero is meant: when certifying, no chance of error may be reported,
                // while the uncertified runs only have to stay within the bound above.
                if (certify) {
                    EXPECT_EQ(info.error_probability, 0.0);
                }
            }
            mpq_clears(want, got, nullptr);
        }
    }
}

// A batch that fails is the call's failure: NO_MEMORY as it is, anything
// else as STOPPED, and the determinant is never written.
TEST(ExactImages, FailedBatchFailsTheCall) {
    // This matrix needs at least one batch, so the failure planned for batch 0 is sure to be
    // reached.
    matrix_ptr a(big_cofactor());
    images_ptr images;
    ASSERT_EQ(vorn_exact_images_new(a.m, &images.i), VORN_EXACT_OK);
    // with is what the callback returns, want what the whole call must then return.
    struct failing {
        int with, want;
    };
    // SINGULAR is a result the library itself uses, yet from a callback it must come out as
    // STOPPED: a failing batch must not pass for a statement about the matrix.
    for (const failing f : {failing{VORN_EXACT_NO_MEMORY, VORN_EXACT_NO_MEMORY},
                            failing{VORN_EXACT_STOPPED, VORN_EXACT_STOPPED}, failing{7, VORN_EXACT_STOPPED},
                            failing{VORN_EXACT_SINGULAR, VORN_EXACT_STOPPED}}) {
        for (int certify : {0, 1}) {
            SCOPED_TRACE("fails with " + std::to_string(f.with) + (certify ? ", certify" : ""));
            vorn_exact_options o;
            vorn_exact_options_default(&o);
            o.certify = certify;
            // A fresh remote for each run, so its count starts at 0 and the first batch is the one
            // that fails. The images can be shared, since the callback returns before using them.
            remote r(images.i, 1, 0, f.with);
            mpq_t det;
            mpq_init(det);
            mpq_set_si(det, 99, 1);
            vorn_exact_info info;
            EXPECT_EQ(vorn_exact_determinant_with_images(a.m, det, &o, &info, remote_images, &r, 1), f.want);
            // The 99 set before the call must still be there, which shows that the failure path
            // wrote nothing.
            EXPECT_EQ(mpq_cmp_si(det, 99, 1), 0);
            // One batch and no more: the call neither repeats the failed batch nor asks for
            // another.
            EXPECT_EQ(r.batches, 1);
            mpq_clear(det);
        }
    }
}

// The lifting's chains elsewhere: a request that fails fails the call
// (NO_MEMORY as it is, anything else as STOPPED), and so does an answer that
// cannot be a chain's (chain 0 other than the call's own factor, a residue
// or an inverse outside [0, p^k)); the determinant is never written. The
// requests of a run: the factors, the start, then the rounds.
TEST(ExactChains, AFailedOrWrongChainFailsTheCall) {
    matrix_ptr a(vorn_test::random_big(40, 3, 850, 2));  // two chains
    images_ptr images;
    ASSERT_EQ(vorn_exact_images_new(a.m, &images.i), VORN_EXACT_OK);
    vorn_exact_options o;
    vorn_exact_options_default(&o);
    o.seed = 3;
    // Measured by the run without faults below, then used to aim faults at the last round.
    int rounds = 0;
    // Shared by all the runs of this test; it never fails, so each failure seen comes from the
    // chains.
    remote r(images.i, 8);
    {
        // A run without faults, to learn how many requests this matrix takes. The later runs use
        // the same matrix, options and seed, so the number holds for them too.
        local_chains clean(images.i);
        const vorn_exact_chain_fns fns = clean.fns();
        mpq_t det;
        mpq_init(det);
        ASSERT_EQ(vorn_exact_determinant_with_chains(a.m, det, &o, nullptr, remote_images, &r, 8, &fns),
                  VORN_EXACT_OK);
        mpq_clear(det);
        ASSERT_EQ(clean.chains, 2);
        // Requests 0 and 1 are the factors and the start; the rest are rounds. With 7 requests
        // there are 5 rounds, numbered 2 to 6, and the last is 6 = rounds + 1.
        rounds = clean.requests - 2;
        // With at least three rounds, the first round (request 2) and the last are different
        // requests, so the cases below do not fall together.
        ASSERT_GE(rounds, 3);
    }
    using F = local_chains::fault;
    // at is the number of the request that goes wrong, counted from 0, and what is the kind of
    // fault. with is the result code for F::fail; the other faults pass 0 there.
    struct failing {
        const char *name;
        int at;
        F what;
        int with, want;
    };
    const int last = rounds + 1;  // the last round, a share
    // Determinant faults go to request 0, where the factors are made; residue and inverse faults
    // go to the last round, because that is where a share comes back to be checked.
    const failing cases[] = {
        {"factor, no memory", 0, F::fail, VORN_EXACT_NO_MEMORY, VORN_EXACT_NO_MEMORY},
        {"factor, other", 0, F::fail, 7, VORN_EXACT_STOPPED},
        {"start, no memory", 1, F::fail, VORN_EXACT_NO_MEMORY, VORN_EXACT_NO_MEMORY},
        {"start, singular", 1, F::fail, VORN_EXACT_SINGULAR, VORN_EXACT_STOPPED},
        {"first round, no memory", 2, F::fail, VORN_EXACT_NO_MEMORY, VORN_EXACT_NO_MEMORY},
        {"last round, stopped", last, F::fail, VORN_EXACT_STOPPED, VORN_EXACT_STOPPED},
        {"chain 0's determinant", 0, F::wrong_det, 0, VORN_EXACT_STOPPED},
        {"chain 0 singular", 0, F::singular_first, 0, VORN_EXACT_STOPPED},
        {"residue too large", last, F::residue_high, 0, VORN_EXACT_STOPPED},
        {"residue negative", last, F::residue_low, 0, VORN_EXACT_STOPPED},
        {"inverse too large", last, F::inverse_high, 0, VORN_EXACT_STOPPED},
    };
    for (const failing &f : cases) {
        SCOPED_TRACE(f.name);
        // Built anew for each case so that its requests count from 0 again and at means the same
        // request as in the run without faults.
        local_chains chains(images.i, f.at, f.what, f.with);
        const vorn_exact_chain_fns fns = chains.fns();
        mpq_t det;
        mpq_init(det);
        mpq_set_si(det, 99, 1);
        vorn_exact_info info;
        EXPECT_EQ(vorn_exact_determinant_with_chains(a.m, det, &o, &info, remote_images, &r, 8, &fns), f.want);
        EXPECT_EQ(mpq_cmp_si(det, 99, 1), 0);
        // The faulty request is the last one made: a fault at request 2 leaves the count at 3. A
        // larger count would mean the call went on after a bad answer.
        EXPECT_EQ(chains.requests, f.at + 1);
        mpq_clear(det);
    }
}

// A chain is the call's own lifting modulo its prime: its determinant
// there, and its shares those of the digits so far (one round of k digits
// or k rounds of one, the same); a prime the matrix is singular modulo
// makes no chain.
TEST(ExactChains, AChainIsTheLiftingModuloItsPrime) {
    // [[1, 2], [3, 5]] (no row or column content): determinant -1,
    // solution of [1, 1]: (-3, 2).
    matrix_ptr a(vorn_test::mpq_matrix(2, 2, {"1", "2", "3", "5"}));
    images_ptr images;
    ASSERT_EQ(vorn_exact_images_new(a.m, &images.i), VORN_EXACT_OK);
    vorn::exact::random_source rng{3};
    // p is initialized before q, so it can be passed to the second draw. The two must differ: q
    // has an inverse modulo p^3 only if p does not divide it.
    const uint64_t p = vorn::exact::random_prime(rng, nullptr, 0), q = vorn::exact::random_prime(rng, &p, 1);
    vorn_exact_chain *one = nullptr, *other = nullptr;
    uint64_t det = 0;
    ASSERT_EQ(vorn_exact_chain_new(images.i, p, &one, &det), VORN_EXACT_OK);
    // The determinant -1 appears as its residue in [0, p), which is p - 1.
    EXPECT_EQ(det, p - 1);
    // A second chain with the same images and prime, to be lifted in other steps and compared with
    // the first.
    ASSERT_EQ(vorn_exact_chain_new(images.i, p, &other, &det), VORN_EXACT_OK);
    // With the solution (-3, 2) both equations hold, -3 + 4 = 1 and -9 + 10 = 1, and the probe is
    // 3 * (-3) + 5 * 2 = 1.
    const int64_t rhs[] = {1, 1}, weights[] = {3, 5};  // the probe 3 x_0 + 5 x_1 = 1
    ASSERT_EQ(vorn_exact_chain_start(one, rhs, weights), VORN_EXACT_OK);
    ASSERT_EQ(vorn_exact_chain_start(other, rhs, weights), VORN_EXACT_OK);
    mpz_t r1, i1, r2, i2, want;
    mpz_inits(r1, i1, r2, i2, want, nullptr);
    // Three digits in one round, then the share: the probe's residue modulo p^3, and the inverse
    // there of q^3, q being the one prime before this chain.
    ASSERT_EQ(vorn_exact_chain_lift(one, 3, &q, 1, r1, i1), VORN_EXACT_OK);
    // The same three digits one at a time. The null residue and inverse in the first two rounds
    // ask for no share, so only the last round, k = 2, gives one.
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(vorn_exact_chain_lift(other, 1, &q, 1, k == 2 ? r2 : nullptr, k == 2 ? i2 : nullptr),
                  VORN_EXACT_OK);
    // The probe is the integer 1, so its residue modulo p^3 is 1 as well.
    EXPECT_EQ(mpz_cmp_ui(r1, 1), 0);
    EXPECT_EQ(gmp_text(r1), gmp_text(r2));
    EXPECT_EQ(gmp_text(i1), gmp_text(i2));
    // The inverse of q^3 modulo p^3.
    mpz_ui_pow_ui(want, p, 3);
    // want holds p^3 by now. Multiplying q^3 by the returned inverse and reducing must leave 1,
    // which checks the inverse without computing it a second way.
    mpz_t qk;
    mpz_init(qk);
    mpz_ui_pow_ui(qk, q, 3);
    mpz_mul(qk, qk, i1);
    mpz_mod(qk, qk, want);
    EXPECT_EQ(mpz_cmp_ui(qk, 1), 0);
    mpz_clear(qk);
    // Chain 0 of a join: no primes before it, inverse 1.
    ASSERT_EQ(vorn_exact_chain_lift(one, 0, nullptr, 0, r1, i1), VORN_EXACT_OK);
    // Zero further digits are allowed and still give a share. The product of no primes is 1, and
    // so is its inverse.
    EXPECT_EQ(mpz_cmp_ui(i1, 1), 0);
    mpz_clears(r1, i1, r2, i2, want, nullptr);
    vorn_exact_chain_free(one);
    vorn_exact_chain_free(other);
    vorn_exact_chain_free(nullptr);
    // [[1, 1], [1, p + 1]] is singular modulo p only.
    const std::string big = std::to_string(p + 1);
    // The determinant is (p + 1) - 1 = p: not zero over the rationals, but zero modulo p.
    matrix_ptr s(vorn_test::mpq_matrix(2, 2, {"1", "1", "1", big.c_str()}));
    images_ptr si;
    ASSERT_EQ(vorn_exact_images_new(s.m, &si.i), VORN_EXACT_OK);
    vorn_exact_chain *none = nullptr;
    // A marker: together with the null chain it shows that the SINGULAR return writes neither
    // output.
    det = 77;
    EXPECT_EQ(vorn_exact_chain_new(si.i, p, &none, &det), VORN_EXACT_SINGULAR);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(det, 77u);
}

// Each check breaks one condition and keeps the other arguments valid, so that the named condition
// is the one that fails. The strings quote conditions of the named source file, so rewording one
// there means changing it here.
TEST(ExactChainsDeathTest, ContractChecks) {
    matrix_ptr a(vorn_test::mpq_matrix(2, 2, {"1", "2", "3", "4"}));
    images_ptr images;
    ASSERT_EQ(vorn_exact_images_new(a.m, &images.i), VORN_EXACT_OK);
    const uint64_t good = 4611686018427387847ull;  // the largest prime below 2^62
    // c is started further down, while fresh never is, so that lifting before the start can be
    // tried on it.
    vorn_exact_chain *c = nullptr, *fresh = nullptr;
    uint64_t det = 0;
    ASSERT_EQ(vorn_exact_chain_new(images.i, good, &c, &det), VORN_EXACT_OK);
    ASSERT_EQ(vorn_exact_chain_new(images.i, good, &fresh, &det), VORN_EXACT_OK);
    const char *prime_check = "prime >= prime_low && prime < (1ull << 62) && is_prime_u64(prime)";
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "images", vorn_exact_chain_new(nullptr, good, &c, &det));
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "chain", vorn_exact_chain_new(images.i, good, nullptr, &det));
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "det", vorn_exact_chain_new(images.i, good, &c, nullptr));
    // One value for each part of the condition: 2^62 - 55 is in range but divisible by 3, 2^61 - 1
    // is prime but too small, and 2^62 + 1 is too large.
    for (uint64_t bad : {4611686018427387849ull, 2305843009213693951ull, (1ull << 62) + 1})
        EXPECT_CONTRACT_FAILURE("exact_images.cpp", prime_check, vorn_exact_chain_new(images.i, bad, &c, &det));
    const int64_t v[] = {1, 1};
    mpz_t r, i;
    mpz_inits(r, i, nullptr);
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "chain", vorn_exact_chain_start(nullptr, v, v));
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "rhs && weights", vorn_exact_chain_start(c, nullptr, v));
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "rhs && weights", vorn_exact_chain_start(c, v, nullptr));
    // The only argument at fault is the chain's state, and the condition on that sits in
    // exact_lift.cpp, as does the one against starting twice.
    EXPECT_CONTRACT_FAILURE("exact_lift.cpp", "the chain is started", vorn_exact_chain_lift(fresh, 1, nullptr, 0, r, i));
    ASSERT_EQ(vorn_exact_chain_start(c, v, v), VORN_EXACT_OK);
    EXPECT_CONTRACT_FAILURE("exact_lift.cpp", "the chain is not started", vorn_exact_chain_start(c, v, v));
    // A null residue means that no share is wanted. Otherwise the inverse must be given, the count
    // must not be negative, and before may be null only when the count is 0; the three calls below
    // break these one by one.
    const char *share_check = "!residue || (inverse && (count == 0 || before) && count >= 0)";
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "chain", vorn_exact_chain_lift(nullptr, 1, nullptr, 0, r, i));
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "digits >= 0", vorn_exact_chain_lift(c, -1, nullptr, 0, r, i));
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", share_check, vorn_exact_chain_lift(c, 1, nullptr, 0, r, nullptr));
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", share_check, vorn_exact_chain_lift(c, 1, nullptr, 1, r, i));
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", share_check, vorn_exact_chain_lift(c, 1, &good, -1, r, i));
    mpz_clears(r, i, nullptr);
    vorn_exact_chain_free(c);
    vorn_exact_chain_free(fresh);
    // The chain functions, each required.
    local_chains l(images.i);
    // Only here to make the batch arguments valid, so that the missing chain function is the sole
    // reason to fail.
    remote batches(images.i, 1);
    mpq_t d;
    mpq_init(d);
    // Each pass takes a new set of functions and removes one, so that all three parts of the
    // condition are tried separately.
    for (int missing = 0; missing < 3; ++missing) {
        vorn_exact_chain_fns fns = l.fns();
        if (missing == 0) fns.factor = nullptr;
        if (missing == 1) fns.start = nullptr;
        if (missing == 2) fns.lift = nullptr;
        EXPECT_CONTRACT_FAILURE("exact_images.cpp", "chains->factor && chains->start && chains->lift",
                                vorn_exact_determinant_with_chains(a.m, d, nullptr, nullptr, remote_images, &batches,
                                                                   1, &fns));
    }
    mpq_clear(d);
}

// The images are determinants modulo each prime of the integer matrix: the
// rows scaled to integers and the columns' contents removed.
TEST(ExactImages, ImagesAreTheIntegerMatrixsDeterminants) {
    // [[1/3, 1], [1, 5]] and [[2, 6], [10, 50]] -> rows [[1, 3], [1, 5]] ->
    // determinant 2; [[2, 3], [4, 5]] -> column 1 / 2 -> [[1, 3], [2, 5]]: -1.
    matrix_ptr a(mpq_matrix(2, 2, {"1/3", "1", "1", "5"}));
    matrix_ptr b(mpq_matrix(2, 2, {"2", "6", "10", "50"}));
    matrix_ptr c(mpq_matrix(2, 2, {"2", "3", "4", "5"}));
    images_ptr ia, ib, ic;
    ASSERT_EQ(vorn_exact_images_new(a.m, &ia.i), VORN_EXACT_OK);
    ASSERT_EQ(vorn_exact_images_new(b.m, &ib.i), VORN_EXACT_OK);
    ASSERT_EQ(vorn_exact_images_new(c.m, &ic.i), VORN_EXACT_OK);
    vorn::exact::random_source rng{3};
    // Starts at 1, which is none of the values expected below, so an image left unwritten is
    // noticed.
    uint64_t primes[3], det[3] = {1, 1, 1};
    // Nothing keeps these primes apart, and nothing here needs it: each image is checked by
    // itself.
    for (uint64_t &p : primes) p = vorn::exact::random_prime(rng, nullptr, 0);
    // The rational determinants differ, 5/3 - 1 = 2/3 and 100 - 60 = 40, yet both images are 2.
    // The factors taken out of rows and columns are not part of an image.
    for (vorn_exact_images *i : {ia.i, ib.i}) {
        ASSERT_EQ(vorn_exact_images_determinants(i, primes, 3, det), VORN_EXACT_OK);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(det[k], 2u);
    }
    ASSERT_EQ(vorn_exact_images_determinants(ic.i, primes, 3, det), VORN_EXACT_OK);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(det[k], primes[k] - 1);
    // An empty batch is valid, and then both arrays may be null.
    EXPECT_EQ(vorn_exact_images_determinants(ib.i, nullptr, 0, nullptr), VORN_EXACT_OK);
    // Singular modulo nothing but over Q: zero everywhere.
    matrix_ptr s(singular());
    images_ptr is;
    ASSERT_EQ(vorn_exact_images_new(s.m, &is.i), VORN_EXACT_OK);
    // A zero determinant is an ordinary image with result OK here, whereas vorn_exact_chain_new
    // answers SINGULAR when its prime gives zero.
    ASSERT_EQ(vorn_exact_images_determinants(is.i, primes, 3, det), VORN_EXACT_OK);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(det[k], 0u);
    vorn_exact_images_free(nullptr);
}

TEST(ExactImages, FingerprintsTellMatricesApart) {
    // Takes over the matrix and frees it before returning. The two words come back as a pair
    // because a pair, unlike an array, can be compared and kept in a set.
    auto print = [](vorn_matrix *m) {
        matrix_ptr a(m);
        images_ptr i;
        EXPECT_EQ(vorn_exact_images_new(a.m, &i.i), VORN_EXACT_OK);
        uint64_t f[2];
        vorn_exact_images_fingerprint(i.i, f);
        return std::pair<uint64_t, uint64_t>(f[0], f[1]);
    };
    const auto base = print(words_and_big());
    // Two matrices built separately with equal entries must agree, so the fingerprint may not
    // depend on addresses or on anything random.
    EXPECT_EQ(print(words_and_big()), base);
    // One entry changed; a row scaled (the same integer row, another scale);
    // a big entry changed in its high limb; a matrix of other shape.
    std::set<std::pair<uint64_t, uint64_t>> seen{base};
    seen.insert(print(mpq_matrix(4, 4,
                                 {"2", "1/3", "0", "1180591620717411303424", "0", "-9223372036854775808", "1",
                                  "0", "10", "0", "7/2", "1", "6", "1", "1", "2"})));
    // Row 0 is doubled, so both versions reduce to the integer row 6, 1, 0, 3 * 2^70. The
    // determinant doubles all the same, so the scale has to enter the fingerprint.
    seen.insert(print(mpq_matrix(4, 4,
                                 {"4", "2/3", "0", "2361183241434822606848", "0", "-9223372036854775808", "1",
                                  "0", "10", "0", "7/2", "1", "6", "1", "1", "1"})));
    // The big entry goes from 2^70 to 2^70 + 1. A fingerprint taken from the entry rounded to a
    // double would not see the difference.
    seen.insert(print(mpq_matrix(4, 4,
                                 {"2", "1/3", "0", "1180591620717411303425", "0", "-9223372036854775808", "1",
                                  "0", "10", "0", "7/2", "1", "6", "1", "1", "1"})));
    seen.insert(print(empty()));
    seen.insert(print(singular()));
    // The base and five others; two equal fingerprints would leave the set smaller.
    EXPECT_EQ(seen.size(), 6u);
}

TEST(ExactImagesDeathTest, ContractChecks) {
    matrix_ptr a(mpq_matrix(2, 2, {"1", "2", "3", "4"}));
    matrix_ptr tall(mpq_matrix(3, 2, {"1", "2", "3", "4", "5", "6"}));
    // Square like a, so only its value type can fail the check; tall is rational, so only its
    // shape can. This one has no matrix_ptr and is freed by hand at the end.
    vorn_matrix *doubles = vorn_matrix_double_alloc(2, 2);
    images_ptr i;
    ASSERT_EQ(vorn_exact_images_new(a.m, &i.i), VORN_EXACT_OK);
    vorn_exact_images *out = nullptr;
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "a", vorn_exact_images_new(nullptr, &out));
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "a->vinfo == &vorn_mpq_value_info",
                            vorn_exact_images_new(doubles, &out));
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "a->n_rows == a->n_cols",
                            vorn_exact_images_new(tall.m, &out));
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "images", vorn_exact_images_new(a.m, nullptr));
    uint64_t f[2];
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "images", vorn_exact_images_fingerprint(nullptr, f));
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "fingerprint", vorn_exact_images_fingerprint(i.i, nullptr));
    const uint64_t good = 4611686018427387847ull;  // the largest prime below 2^62
    const uint64_t bad[] = {4611686018427387849ull, 2305843009213693951ull,
                            (1ull << 62) + 1};  // 3 x ..., 2^61 - 1, above
    uint64_t det[1];
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "images",
                            vorn_exact_images_determinants(nullptr, &good, 1, det));
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "count >= 0",
                            vorn_exact_images_determinants(i.i, &good, -1, det));
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "count == 0 || (primes && det)",
                            vorn_exact_images_determinants(i.i, nullptr, 1, det));
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "count == 0 || (primes && det)",
                            vorn_exact_images_determinants(i.i, &good, 1, nullptr));
    for (uint64_t p : bad)
        EXPECT_CONTRACT_FAILURE(
            "exact_images.cpp",
            "primes[k] >= prime_low && primes[k] < (1ull << 62) && is_prime_u64(primes[k])",
            vorn_exact_images_determinants(i.i, &p, 1, det));
    mpq_t d;
    mpq_init(d);
    remote r(i.i, 1);
    // Passes null for the options and the info, which both may be left out, so the failures below
    // come from the arguments that are varied.
    auto call = [&](const vorn_matrix *m, mpq_ptr det_out, vorn_exact_images_fn fn, int width) {
        return vorn_exact_determinant_with_images(m, det_out, nullptr, nullptr, fn, &r, width);
    };
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "a", call(nullptr, d, remote_images, 1));
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "a->vinfo == &vorn_mpq_value_info",
                            call(doubles, d, remote_images, 1));
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "a->n_rows == a->n_cols", call(tall.m, d, remote_images, 1));
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "det", call(a.m, nullptr, remote_images, 1));
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "images", call(a.m, d, nullptr, 1));
    // 0 and 2^20 + 1 = 1048577 lie just outside the two ends of the allowed range.
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "width >= 1 && width <= 1 << 20",
                            call(a.m, d, remote_images, 0));
    EXPECT_CONTRACT_FAILURE("exact_images.cpp", "width >= 1 && width <= 1 << 20",
                            call(a.m, d, remote_images, (1 << 20) + 1));
    mpq_clear(d);
    vorn_matrix_free(doubles);
}

}  // namespace
