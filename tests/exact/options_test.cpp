// vorn_exact_options grows safely: a struct of an older (smaller) size is
// read as far as it goes, the fields past it taking their defaults, and the
// fill functions write the bytes they are given and no more.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "child.hpp"
#include "mpq_table.hpp"
#include "options_size.hpp"
#include "vorn_exact.h"

namespace {

// The rank-2 matrix [[1, 2, 3], [2, 4, 6], [1, 0, 1]] over Q.
vorn_matrix *rank_two() {
    const int a[3][3] = {{1, 2, 3}, {2, 4, 6}, {1, 0, 1}};
    vorn_matrix *m = vorn_matrix_alloc(3, 3, &vorn_mpq_value_info);
    mpq_t v;
    mpq_init(v);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            mpq_set_si(v, a[i][j], 1);
            mpq_t stored;
            mpq_init(stored);
            mpq_set(stored, v);
            vorn_matrix_set(m, i, j, stored);
            if (a[i][j] == 0) mpq_clear(stored);
        }
    mpq_clear(v);
    return m;
}

int never_called(void *, const vorn_exact_progress *) {
    ADD_FAILURE() << "a progress callback past the struct's size was called";
    return 1;
}

TEST(ExactOptionsSizeDeathTest, InitChecksItsArguments) {
    vorn_test::expect_init_checks<vorn_exact_options>("exact_mpq.cpp", vorn_exact_options_init);
}

TEST(ExactOptionsSize, AnOlderSmallerStructIsReadAsFarAsItGoes) {
    vorn_matrix *m = rank_two();
    vorn_exact_options o;
    vorn_exact_options_default(&o);
    o.certify = 1;
    // An older release's struct ends before `progress`: what lies past it
    // (here a callback that stops everything) is not the library's to read.
    o.size = offsetof(vorn_exact_options, progress);
    o.progress = never_called;
    int rank = -1;
    vorn_exact_info info;
    EXPECT_EQ(vorn_exact_rank(m, &rank, &o, &info), VORN_EXACT_OK);
    EXPECT_EQ(rank, 2);
    EXPECT_EQ(info.certified, 1) << "certify, within the size, was read";
    // With the whole struct the callback is read, and stops the call. The
    // default filled the first layout only: the fields past it are set here,
    // as a caller claiming the whole struct must.
    o.size = sizeof o;
    o.executor = nullptr;
    int untouched = -1;
    o.progress = [](void *, const vorn_exact_progress *) { return 1; };
    EXPECT_EQ(vorn_exact_rank(m, &untouched, &o, nullptr), VORN_EXACT_STOPPED);
    EXPECT_EQ(untouched, -1);
    vorn_matrix_free(m);
}

// An older struct's defaults: the fields before `seed`. The default fills
// the first layout, which ends before `executor`, in every release.
TEST(ExactOptionsSize, FillingWritesTheGivenBytesOnly) {
    const size_t older = offsetof(vorn_exact_options, seed);
    auto o = vorn_test::expect_fills_the_given_bytes_only<vorn_exact_options>(
        vorn_exact_options_default, vorn_exact_options_init, older, offsetof(vorn_exact_options, executor));
    EXPECT_TRUE(o.singular == VORN_EXACT_SINGULAR_REPORT && o.certify == 0);
    vorn_exact_options whole;
    std::memset(&whole, 0xa5, sizeof whole);
    vorn_exact_options_init(&whole, sizeof whole);
    EXPECT_EQ(whole.size, sizeof whole);
    EXPECT_EQ(whole.executor, nullptr);
}

// An executor that counts its loops and runs them here.
struct counting_executor {
    int loops = 0;
    vorn_executor record{run, this};
    static void run(void *context, size_t n, void (*body)(void *, size_t, size_t), void *body_context) {
        ++static_cast<counting_executor *>(context)->loops;
        body(body_context, 0, n);
    }
};

// The executor is read only when the size covers it: a struct of the first
// layout (as vorn_exact_options_default fills it) runs on the calling
// thread whatever lies past it; the whole struct hands the determinant's
// primes to it, with the same answer.
TEST(ExactOptionsSize, TheExecutorIsReadOnlyWithinTheSize) {
    // Determinant 1 under a Hadamard bound of 2^201: primes past the first.
    vorn_matrix *m = vorn_test::mpq_matrix(
        2, 2, {"1267650600228229401496703205376", "1267650600228229401496703205377",
               "1267650600228229401496703205375", "1267650600228229401496703205376"});
    counting_executor ex;
    vorn_exact_options o;
    vorn_exact_options_default(&o);
    o.executor = &ex.record;
    mpq_t det;
    mpq_init(det);
    EXPECT_EQ(vorn_exact_determinant(m, det, &o, nullptr), VORN_EXACT_OK);
    EXPECT_EQ(mpq_cmp_si(det, 1, 1), 0);
    EXPECT_EQ(ex.loops, 0) << "an executor past the struct's size was used";
    o.size = sizeof o;
    mpq_set_ui(det, 0, 1);
    EXPECT_EQ(vorn_exact_determinant(m, det, &o, nullptr), VORN_EXACT_OK);
    EXPECT_EQ(mpq_cmp_si(det, 1, 1), 0);
    EXPECT_GT(ex.loops, 0);
    mpq_clear(det);
    vorn_matrix_free(m);
}

}  // namespace
