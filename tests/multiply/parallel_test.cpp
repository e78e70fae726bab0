// Multiplication over an executor: the thread executor's contract, and
// products that match the serial call bit for bit (values, elements, list
// order, the descriptor's calls) at every thread count and under executors
// that cut, order and spread the pieces in every way the contract allows.
// The suites' names start with Parallel so that the threaded tests run
// alone under ThreadSanitizer (ctest -R Parallel).
#include "child.hpp"
#include "invariants.hpp"
#include "test_executors.hpp"
#include "value_types.hpp"
#include "vorn.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace vorn_test;

namespace {

// ---------------------------------------------------------------------------
// The thread executor
// ---------------------------------------------------------------------------

struct counted_loop {
    std::vector<std::atomic<int>> runs;
    explicit counted_loop(std::size_t n) : runs(n) {}
    static void body(void *c, std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p) static_cast<counted_loop *>(c)->runs[p].fetch_add(1);
    }
    bool each_once() const {
        for (const auto &r : runs)
            if (r.load() != 1) return false;
        return true;
    }
};

TEST(ParallelExecutor, RunsEveryPieceOnceAtEveryCount) {
    for (int n : {1, 2, 3, 8, 15}) {
        executor_ptr ex = threads(n);
        ASSERT_NE(ex, nullptr);
        for (std::size_t pieces : {0, 1, 2, 7, 1000}) {
            SCOPED_TRACE(std::to_string(n) + " threads, " + std::to_string(pieces) + " pieces");
            for (int again = 0; again < 3; ++again) {
                counted_loop loop(pieces);
                ex->parallel_for(ex->context, pieces, counted_loop::body, &loop);
                EXPECT_TRUE(loop.each_once());
            }
        }
    }
}

// Pieces of many threads' time each show that more than one thread runs
// them; calls from two threads at once are each complete.
TEST(ParallelExecutor, SpreadsPiecesAndServesCallsFromSeveralThreads) {
    executor_ptr ex = threads(4);
    ASSERT_NE(ex, nullptr);
    struct seen_threads {
        std::atomic<int> count{0};
        std::atomic<std::thread::id> first{};
        std::atomic<bool> other{false};
        static void body(void *c, std::size_t, std::size_t) {
            auto &s = *static_cast<seen_threads *>(c);
            std::thread::id none{}, me = std::this_thread::get_id();
            if (!s.first.compare_exchange_strong(none, me) && none != me) s.other = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            s.count.fetch_add(1);
        }
    } s;
    ex->parallel_for(ex->context, 64, seen_threads::body, &s);
    EXPECT_EQ(s.count.load(), 64);
    EXPECT_TRUE(s.other.load());

    std::vector<std::thread> callers;
    std::vector<std::unique_ptr<counted_loop>> loops;
    for (int t = 0; t < 3; ++t) loops.push_back(std::make_unique<counted_loop>(500));
    for (int t = 0; t < 3; ++t)
        callers.emplace_back([&, t] {
            for (int again = 0; again < 20; ++again) {
                counted_loop loop(500);
                ex->parallel_for(ex->context, 500, counted_loop::body, &loop);
                if (!loop.each_once()) loops[static_cast<std::size_t>(t)]->runs[0] = 7;
            }
        });
    for (auto &c : callers) c.join();
    for (const auto &l : loops) EXPECT_EQ(l->runs[0].load(), 0);
}

TEST(ParallelExecutor, FreeOfNullDoesNothing) { vorn_thread_executor_free(nullptr); }

// A thread that cannot be started (no address space left for its stack):
// null, with the threads already started ended. The sanitizers' and
// valgrind's own mappings do not survive so small a limit.
TEST(ParallelExecutor, ReturnsNullWhenAThreadCannotStart) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime maps memory of its own";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "a sanitizer's runtime maps memory of its own";
#endif
#endif
#ifdef VORN_HAVE_MEMCHECK_H
    if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "valgrind manages the address space itself";
#endif
    auto r = run_in_child([] {
        // The first thread's stack fits, the others' do not: more threads
        // than the C library keeps stacks of ended threads for (40 MiB).
        executor_ptr warm = threads(2);
        long pages = 0;
        FILE *statm = std::fopen("/proc/self/statm", "r");
        if (!statm || std::fscanf(statm, "%ld", &pages) != 1) std::_Exit(3);
        std::fclose(statm);
        struct rlimit stack {};
        getrlimit(RLIMIT_STACK, &stack);
        const rlim_t room = stack.rlim_cur == RLIM_INFINITY ? rlim_t{8} << 20 : stack.rlim_cur;
        struct rlimit as {};
        getrlimit(RLIMIT_AS, &as);
        const struct rlimit tight = {static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + room / 2,
                                     as.rlim_max};
        if (setrlimit(RLIMIT_AS, &tight) != 0) std::_Exit(4);
        vorn_executor *ex = vorn_thread_executor_create(16);
        std::_Exit(ex == nullptr ? 0 : 5);
    });
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(ParallelExecutorDeathTest, RefusesFewerThanOneThread) {
    for (int n : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(n);
        EXPECT_CONTRACT_FAILURE("vorn_executor.cpp", "threads >= 1", (void)vorn_thread_executor_create(n));
    }
}

// ---------------------------------------------------------------------------
// Operands
// ---------------------------------------------------------------------------

// Non-zeros placed by `shape`, valued by `value(rng)`. light_tenths is
// scattered with every tenth row holding one non-zero: a product whose size
// an estimate from those rows falls short of.
enum class shape { scattered, banded, empty_rows, light_tenths };

template <class T, class Value>
vorn_matrix *random_matrix(const vorn_value_info *vi, int rows, int cols, shape s, unsigned seed, Value &&value) {
    vorn_matrix *m = vorn_matrix_alloc(rows, cols, vi);
    std::mt19937 rng(seed);
    for (int i = 0; i < rows; ++i) {
        if (s == shape::empty_rows && rng() % 3 == 0) continue;
        for (int t = 0; t < (s == shape::light_tenths && i % 10 == 0 ? 1 : 6); ++t) {
            const int j = s == shape::banded ? std::clamp(i * cols / std::max(rows, 1) + static_cast<int>(rng() % 7) - 3, 0,
                                                          cols - 1)
                                             : static_cast<int>(rng() % static_cast<unsigned>(cols));
            if (cols == 0) break;
            T v = value(rng);
            vorn_matrix_set(m, i, j, &v);
        }
    }
    return m;
}

// Both matrices hold the same positions in the same list order, the values
// equal by `equal` (the bytes, unless told), and both are consistent.
using value_equal = std::function<bool(const void *, const void *)>;

value_equal same_bytes(std::size_t size) {
    return [size](const void *a, const void *b) { return std::memcmp(a, b, size) == 0; };
}

testing::AssertionResult same_result(const vorn_matrix *a, const vorn_matrix *b, const value_equal &equal) {
    if (auto ok = lists_consistent(a); !ok) return ok << " (serial)";
    if (auto ok = lists_consistent(b); !ok) return ok << " (parallel)";
    for (int32_t i = 0; i < a->n_rows; ++i) {
        const vorn_element *p = a->rows[i], *q = b->rows[i];
        for (; p && q; p = p->row_next, q = q->row_next)
            if (p->col != q->col || !equal(VORN_M_VALUE(p), VORN_M_VALUE(q)))
                return testing::AssertionFailure() << "row " << i << " differs at column " << p->col;
        if (p || q) return testing::AssertionFailure() << "row " << i << " has another length";
    }
    return testing::AssertionSuccess();
}

// A product against the serial call's, under every executor and into a
// fresh m_out each time, by the specified call and by its recoverable form.
void expect_serial_product(const vorn_matrix *m1, const vorn_matrix *m2, const vorn_multiply_info *minfo,
                           const value_equal &equal) {
    vorn_matrix *serial = vorn_matrix_alloc(m1->n_rows, m2->n_cols, minfo->out);
    vorn_multiply_matrices(m1, m2, serial, minfo);
    for_each_executor([&](const std::string &name, const vorn_executor *ex) {
        SCOPED_TRACE(name);
        vorn_matrix *out = vorn_matrix_alloc(m1->n_rows, m2->n_cols, minfo->out);
        vorn_multiply_matrices_parallel(m1, m2, out, minfo, ex);
        EXPECT_TRUE(same_result(serial, out, equal));
        vorn_matrix_clear(out);
        EXPECT_EQ(vorn_multiply_matrices_parallel_status(m1, m2, out, minfo, ex), VORN_STATUS_OK);
        EXPECT_TRUE(same_result(serial, out, equal)) << "the recoverable form";
        vorn_matrix_free(out);
    });
    vorn_matrix_free(serial);
}

// ---------------------------------------------------------------------------
// Value types safe to call from several threads at once
// ---------------------------------------------------------------------------

// Doubles whose sums round, so that another order of addition shows.
double rounding_double(std::mt19937 &rng) {
    return (static_cast<double>(rng() % 2000001) - 1000000.0) / 7.0 * std::ldexp(1.0, static_cast<int>(rng() % 40) - 20);
}

// A boxed integer type as in value_types.hpp, counting its live boxes
// atomically: leaks and double destroys show under AddressSanitizer, and a
// count that is not back to zero shows a missed destroy.
struct atomic_boxed_type {
    std::atomic<long> live{0};
    vorn_value_info info{};
    vorn_multiply_info minfo{};
    static int64_t get(const void *v) { return **static_cast<int64_t *const *>(v); }
    void put_new(void *v, int64_t x) {
        auto *box = static_cast<int64_t *>(std::malloc(sizeof(int64_t)));
        *box = x;
        *static_cast<int64_t **>(v) = box;
        live.fetch_add(1);
    }
    atomic_boxed_type() {
        info.sizeof_value = sizeof(int64_t *);
        info.zero = [](void *c, void *out) { self(c)->put_new(out, 0); };
        info.one = [](void *c, void *out) { self(c)->put_new(out, 1); };
        info.is_zero = [](void *, const void *v) { return get(v) == 0 ? 1 : 0; };
        info.copy = [](void *c, const void *src, void *dest) { self(c)->put_new(dest, get(src)); };
        info.destroy = [](void *c, void *v) {
            std::free(*static_cast<int64_t **>(v));
            self(c)->live.fetch_sub(1);
        };
        info.context = this;
        auto multiply = [](void *c, const void *a, const void *b, void *out) {
            self(c)->put_new(out, get(a) * get(b));
        };
        auto add = [](void *, const void *a, const void *b, void *out) {
            **static_cast<int64_t **>(out) = get(a) + get(b);
        };
        minfo = {&info, &info, &info, multiply, add, this};
    }
    static value_equal equal() {
        return [](const void *a, const void *b) { return get(a) == get(b); };
    }

  private:
    static atomic_boxed_type *self(void *c) { return static_cast<atomic_boxed_type *>(c); }
};

// ---------------------------------------------------------------------------
// Sparse products
// ---------------------------------------------------------------------------

struct product_case {
    const char *name;
    int rows, inner, cols;
    shape s1, s2;
};

// Large enough for many pieces of rows and of columns, and for the double
// kernel's packed rows (scattered operands) as well as its linked ones.
const product_case product_cases[] = {
    {"scattered square", 1500, 1500, 1500, shape::scattered, shape::scattered},
    {"banded square", 3000, 3000, 3000, shape::banded, shape::banded},
    {"wide, empty rows", 700, 900, 4000, shape::empty_rows, shape::scattered},
    {"tall, banded times scattered", 4000, 300, 50, shape::banded, shape::scattered},
    {"a few rows", 5, 40, 7, shape::scattered, shape::empty_rows},
    {"one column", 300, 300, 1, shape::scattered, shape::scattered},
    {"larger than its estimate", 2560, 2560, 2560, shape::light_tenths, shape::scattered},
    // A block of stretches and column heads of more than 2 MiB, which goes
    // on huge pages.
    {"very wide", 200, 200, 300000, shape::scattered, shape::scattered},
};

TEST(ParallelMultiply, DoublesMatchTheSerialCallBitForBit) {
    const vorn_multiply_info generic = vorn_double_multiply_info;
    for (const vorn_multiply_info *minfo : {&vorn_double_multiply_info, &generic})
        for (const auto &c : product_cases) {
            SCOPED_TRACE(c.name);
            vorn_matrix *m1 = random_matrix<double>(&vorn_double_value_info, c.rows, c.inner, c.s1, 11, rounding_double);
            vorn_matrix *m2 = random_matrix<double>(&vorn_double_value_info, c.inner, c.cols, c.s2, 12, rounding_double);
            expect_serial_product(m1, m2, minfo, same_bytes(sizeof(double)));
            vorn_matrix_free(m1);
            vorn_matrix_free(m2);
        }
}

// Small residues cancel often: zero sums are dropped in every piece.
TEST(ParallelMultiply, ResiduesWithCancellationsMatchTheSerialCall) {
    gfp t;
    auto small = [](std::mt19937 &rng) { return gfp::of(static_cast<int64_t>(rng() % 5) - 2); };
    for (const auto &c : product_cases) {
        SCOPED_TRACE(c.name);
        vorn_matrix *m1 = random_matrix<uint32_t>(&t.info, c.rows, c.inner, c.s1, 21, small);
        vorn_matrix *m2 = random_matrix<uint32_t>(&t.info, c.inner, c.cols, c.s2, 22, small);
        expect_serial_product(m1, m2, &t.minfo, same_bytes(sizeof(uint32_t)));
        vorn_matrix_free(m1);
        vorn_matrix_free(m2);
    }
}

// The inlined kernels meet zero sums too: small integers as doubles (exact
// sums, which cancel), and the ready modular records modulo 7.
TEST(ParallelMultiply, InlinedKernelsDropZeroSumsAsTheSerialCall) {
    auto small_double = [](std::mt19937 &rng) { return static_cast<double>(static_cast<int>(rng() % 5) - 2); };
    vorn_modular mod7;
    vorn_modular_init(&mod7, 7);
    auto small_residue = [](std::mt19937 &rng) { return static_cast<uint64_t>(rng() % 7); };
    for (const auto &c : product_cases) {
        SCOPED_TRACE(c.name);
        vorn_matrix *d1 = random_matrix<double>(&vorn_double_value_info, c.rows, c.inner, c.s1, 71, small_double);
        vorn_matrix *d2 = random_matrix<double>(&vorn_double_value_info, c.inner, c.cols, c.s2, 72, small_double);
        expect_serial_product(d1, d2, &vorn_double_multiply_info, same_bytes(sizeof(double)));
        vorn_matrix *r1 = random_matrix<uint64_t>(&mod7.value_info, c.rows, c.inner, c.s1, 73, small_residue);
        vorn_matrix *r2 = random_matrix<uint64_t>(&mod7.value_info, c.inner, c.cols, c.s2, 74, small_residue);
        expect_serial_product(r1, r2, &mod7.multiply_info, same_bytes(sizeof(uint64_t)));
        for (vorn_matrix *m : {d1, d2, r1, r2}) vorn_matrix_free(m);
    }
}

TEST(ParallelMultiply, OwningValuesAreDestroyedOnceAndMatch) {
    atomic_boxed_type t;
    for (const auto &c : product_cases) {
        SCOPED_TRACE(c.name);
        auto small = [&](std::mt19937 &rng) {
            // Never zero, which vorn_matrix_set would leave with the caller.
            const int64_t x[] = {-2, -1, 1, 2};
            int64_t *v;
            t.put_new(&v, x[rng() % 4]);
            return v;
        };
        vorn_matrix *m1 = random_matrix<int64_t *>(&t.info, c.rows, c.inner, c.s1, 31, small);
        vorn_matrix *m2 = random_matrix<int64_t *>(&t.info, c.inner, c.cols, c.s2, 32, small);
        expect_serial_product(m1, m2, &t.minfo, atomic_boxed_type::equal());
        vorn_matrix_free(m1);
        vorn_matrix_free(m2);
    }
    EXPECT_EQ(t.live.load(), 0);
}

// No rows, no columns, no pair that meets, a product that cancels
// everywhere: the serial call's (empty or not) result, and an m_out that
// takes new elements afterwards into the slots the zero sums left.
TEST(ParallelMultiply, DegenerateShapesAndProductsThatCancel) {
    gfp t;
    const uint32_t one = 1, minus_one = gfp::p - 1;
    struct shape_case {
        int rows, inner, cols;
        bool fill;
    } cases[] = {{0, 5, 3, true}, {4, 0, 3, false}, {4, 5, 0, true}, {40, 50, 30, false}, {0, 0, 0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.inner) + "x" + std::to_string(c.cols));
        vorn_matrix *m1 = vorn_matrix_alloc(c.rows, c.inner, &t.info), *m2 = vorn_matrix_alloc(c.inner, c.cols, &t.info);
        if (c.fill)
            for (int i = 0; i < c.rows; ++i)
                for (int k = 0; k < c.inner; ++k) vorn_matrix_set(m1, i, k, &one);
        expect_serial_product(m1, m2, &t.minfo, same_bytes(sizeof(uint32_t)));
        const std::size_t cells = static_cast<std::size_t>(c.rows) * static_cast<std::size_t>(c.cols);
        std::vector<uint32_t> serial(cells + 1, 7), parallel(cells + 1, 7);
        vorn_multiply_matrices_to_densematrix(m1, m2, serial.data(), c.cols * sizeof(uint32_t), &t.minfo);
        executor_ptr two = threads(2);
        vorn_multiply_matrices_to_densematrix_parallel(m1, m2, parallel.data(), c.cols * sizeof(uint32_t), &t.minfo,
                                                       two.get());
        EXPECT_EQ(serial, parallel);
        vorn_matrix_free(m1);
        vorn_matrix_free(m2);
    }
    // Row i of m1 is (1, 1) at columns 2i, 2i + 1; m2's rows 2i and 2i + 1
    // are 1 and -1 at every column: every sum is zero.
    vorn_matrix *m1 = vorn_matrix_alloc(300, 600, &t.info), *m2 = vorn_matrix_alloc(600, 40, &t.info);
    for (int i = 0; i < 300; ++i) {
        vorn_matrix_set(m1, i, 2 * i, &one);
        vorn_matrix_set(m1, i, 2 * i + 1, &one);
    }
    for (int k = 0; k < 600; ++k)
        for (int j = 0; j < 40; ++j) vorn_matrix_set(m2, k, j, k % 2 ? &minus_one : &one);
    expect_serial_product(m1, m2, &t.minfo, same_bytes(sizeof(uint32_t)));
    executor_ptr ex = threads(3);
    vorn_matrix *out = vorn_matrix_alloc(300, 40, &t.info);
    const uint32_t zero = 0;
    vorn_matrix_set(out, 0, 0, &one);  // an empty m_out with storage and a released slot
    vorn_matrix_set(out, 0, 0, &zero);
    vorn_multiply_matrices_parallel(m1, m2, out, &t.minfo, ex.get());
    EXPECT_EQ(element_count(out), 0u);
    for (int i = 0; i < 300; ++i) vorn_matrix_set(out, i, i % 40, &one);
    EXPECT_TRUE(lists_consistent(out));
    EXPECT_EQ(element_count(out), 300u);
    for (vorn_matrix *m : {m1, m2, out}) vorn_matrix_free(m);
}

// On one thread the pieces run in order, and the descriptor sees exactly
// the serial call's sequence of calls.
TEST(ParallelMultiply, OneThreadMakesTheSerialCallsInOrder) {
    counting_type t;
    vorn_multiply_info minfo = {&t.info, &t.info, &t.info,
                                [](void *, const void *a, const void *b, void *out) {
                                    *static_cast<int64_t *>(out) =
                                        *static_cast<const int64_t *>(a) * *static_cast<const int64_t *>(b);
                                },
                                [](void *, const void *a, const void *b, void *out) {
                                    *static_cast<int64_t *>(out) =
                                        *static_cast<const int64_t *>(a) + *static_cast<const int64_t *>(b);
                                },
                                nullptr};
    auto small = [](std::mt19937 &rng) { return static_cast<int64_t>(rng() % 5) - 2; };
    vorn_matrix *m1 = random_matrix<int64_t>(&t.info, 200, 150, shape::scattered, 41, small);
    vorn_matrix *m2 = random_matrix<int64_t>(&t.info, 150, 120, shape::scattered, 42, small);
    vorn_matrix *serial = vorn_matrix_alloc(200, 120, &t.info);
    (void)t.take();
    vorn_multiply_matrices(m1, m2, serial, &minfo);
    const std::string serial_calls = t.take();
    EXPECT_NE(serial_calls.find("destroy 0"), std::string::npos);  // a zero sum was met
    // The thread executor at one thread, and the pieces run in order on the
    // calling thread by an executor the library does not know.
    executor_ptr one = threads(1);
    const vorn_executor in_order = {[](void *, std::size_t n, body_fn body, void *bc) { body(bc, 0, n); }, nullptr};
    for (const vorn_executor *ex : {static_cast<const vorn_executor *>(one.get()), &in_order}) {
        vorn_matrix *out = vorn_matrix_alloc(200, 120, &t.info);
        (void)t.take();
        vorn_multiply_matrices_parallel(m1, m2, out, &minfo, ex);
        EXPECT_EQ(t.take(), serial_calls);
        EXPECT_TRUE(same_result(serial, out, same_bytes(sizeof(int64_t))));
        vorn_matrix_free(out);
    }
    for (vorn_matrix *m : {m1, m2, serial}) vorn_matrix_free(m);
}

// An m_out that holds elements, m_out as m2 or as m1, and no executor: the
// serial call's result, stored as it stores it.
TEST(ParallelMultiply, OtherOutputsAreTheSerialCalls) {
    gfp t;
    auto small = [](std::mt19937 &rng) { return gfp::of(static_cast<int64_t>(rng() % 5) - 2); };
    executor_ptr ex = threads(3);
    auto operand = [&](unsigned seed) { return random_matrix<uint32_t>(&t.info, 120, 120, shape::scattered, seed, small); };
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        vorn_matrix *a[2], *b[2], *out[2];
        for (int k = 0; k < 2; ++k) {
            a[k] = operand(51);
            b[k] = operand(52);
            out[k] = kind == 0 ? operand(53) : vorn_matrix_alloc(120, 120, &t.info);
        }
        for (int k = 0; k < 2; ++k) {
            const vorn_executor *e = k ? ex.get() : nullptr;
            switch (kind) {
                case 0: vorn_multiply_matrices_parallel(a[k], b[k], out[k], &t.minfo, e); break;
                case 1: vorn_multiply_matrices_parallel(a[k], b[k], b[k], &t.minfo, e); break;
                case 2: vorn_multiply_matrices_parallel(a[k], b[k], a[k], &t.minfo, e); break;
                default: vorn_multiply_matrices_parallel(a[k], b[k], out[k], &t.minfo, nullptr); break;
            }
        }
        vorn_matrix *expected[3] = {nullptr, nullptr, nullptr};
        {
            vorn_matrix *sa = operand(51), *sb = operand(52);
            vorn_matrix *so = kind == 0 ? operand(53) : vorn_matrix_alloc(120, 120, &t.info);
            vorn_matrix *target = kind == 1 ? sb : kind == 2 ? sa : so;
            vorn_multiply_matrices(sa, sb, target, &t.minfo);
            expected[0] = sa, expected[1] = sb, expected[2] = so;
        }
        for (int k = 0; k < 2; ++k) {
            EXPECT_TRUE(same_result(expected[0], a[k], same_bytes(4)));
            EXPECT_TRUE(same_result(expected[1], b[k], same_bytes(4)));
            EXPECT_TRUE(same_result(expected[2], out[k], same_bytes(4)));
        }
        for (int k = 0; k < 2; ++k)
            for (vorn_matrix *m : {a[k], b[k], out[k]}) vorn_matrix_free(m);
        for (vorn_matrix *m : expected) vorn_matrix_free(m);
    }
}

// ---------------------------------------------------------------------------
// Dense results
// ---------------------------------------------------------------------------

TEST(ParallelMultiply, DenseCellsMatchTheSerialCallBitForBit) {
    const vorn_multiply_info generic = vorn_double_multiply_info;
    for (const vorn_multiply_info *minfo : {&vorn_double_multiply_info, &generic})
        for (const auto &c : product_cases) {
            if (static_cast<long>(c.rows) * c.cols > 4000000) continue;
            SCOPED_TRACE(c.name);
            vorn_matrix *m1 = random_matrix<double>(&vorn_double_value_info, c.rows, c.inner, c.s1, 61, rounding_double);
            vorn_matrix *m2 = random_matrix<double>(&vorn_double_value_info, c.inner, c.cols, c.s2, 62, rounding_double);
            // One spare cell per row, and cells no pair reaches: neither is touched.
            const std::size_t stride = (static_cast<std::size_t>(c.cols) + 1) * sizeof(double);
            std::vector<double> serial(static_cast<std::size_t>(c.rows) * (c.cols + 1), -0.5);
            vorn_multiply_matrices_to_densematrix(m1, m2, serial.data(), stride, minfo);
            auto check = [&](const std::string &name, const vorn_executor *ex) {
                SCOPED_TRACE(name);
                std::vector<double> cells(serial.size(), -0.5);
                vorn_multiply_matrices_to_densematrix_parallel(m1, m2, cells.data(), stride, minfo, ex);
                EXPECT_EQ(std::memcmp(cells.data(), serial.data(), serial.size() * sizeof(double)), 0);
                std::fill(cells.begin(), cells.end(), -0.5);
                EXPECT_EQ(vorn_multiply_matrices_to_densematrix_parallel_status(m1, m2, cells.data(), stride, minfo, ex),
                          VORN_STATUS_OK);
                EXPECT_EQ(std::memcmp(cells.data(), serial.data(), serial.size() * sizeof(double)), 0)
                    << "the recoverable form";
            };
            for_each_executor(check);
            check("no executor", nullptr);
            vorn_matrix_free(m1);
            vorn_matrix_free(m2);
        }
}

// ---------------------------------------------------------------------------
// Contract checks
// ---------------------------------------------------------------------------

void loud(void *, const void *, const void *, void *out) {
    std::fputs("arithmetic ran\n", stderr);
    *static_cast<uint32_t *>(out) = 1;
}

struct ParallelMultiplyDeathTest : testing::Test {
    gfp t, look_alike;
    vorn_multiply_info minfo{};
    void SetUp() override { minfo = {&t.info, &t.info, &t.info, loud, loud, nullptr}; }
};

// The serial call's checks, in its order, under its module's name, before
// any arithmetic; the executor is made in the child.
TEST_F(ParallelMultiplyDeathTest, ChecksInOrderBeforeAnything) {
    vorn_value_info twin = t.info;
    auto m = [&](const vorn_value_info *vi, int r, int c, bool filled) {
        vorn_matrix *x = vorn_matrix_alloc(r, c, vi);
        if (filled)
            for (int i = 0; i < r; ++i) {
                uint32_t one = 1;
                vorn_matrix_set(x, i, 0, &one);
            }
        return x;
    };
    vorn_matrix *a23 = m(&t.info, 2, 3, true), *b34 = m(&t.info, 3, 4, true), *b24 = m(&t.info, 2, 4, true);
    vorn_matrix *other23 = m(&look_alike.info, 2, 3, true), *other34 = m(&twin, 3, 4, false);
    vorn_matrix *out24 = m(&t.info, 2, 4, false), *out34 = m(&t.info, 3, 4, false);
    vorn_matrix *out23 = m(&t.info, 2, 3, false), *other_out24 = m(&twin, 2, 4, false);
    struct {
        const vorn_matrix *m1, *m2;
        vorn_matrix *out;
        const char *text;
    } cases[] = {
        {other23, b24, out34, "n_rows == m_out->n_rows"},
        {other23, b24, out23, "n_cols == m_out->n_cols"},
        {other23, b24, other_out24, "m1->n_cols == m2->n_rows"},
        {other23, other34, other_out24, "minfo->in1 == m1->vinfo"},
        {a23, other34, other_out24, "minfo->in2 == m2->vinfo"},
        {a23, b34, other_out24, "minfo->out == m_out->vinfo"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_CONTRACT_FAILURE("vorn_multiply.cpp", c.text, {
            executor_ptr ex = threads(2);
            vorn_multiply_matrices_parallel(c.m1, c.m2, c.out, &minfo, ex.get());
        });
    }
    auto r = run_in_child([&] {
        executor_ptr ex = threads(2);
        vorn_multiply_matrices_parallel(a23, b34, out24, &minfo, ex.get());
    });
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "arithmetic ran\narithmetic ran\n");  // one product per row

    std::vector<uint32_t> block(2 * 4 + 1);
    const std::size_t exact = 4 * sizeof(uint32_t);
    struct {
        const vorn_matrix *m1, *m2;
        std::size_t stride;
        const char *text;
    } dense_cases[] = {
        {other23, b24, exact - 1, "stride >= n_cols * minfo->out->sizeof_value"},
        {other23, b24, exact, "m1->n_cols == m2->n_rows"},
        {other23, other34, exact, "minfo->in1 == m1->vinfo"},
        {a23, other34, exact + 1, "minfo->in2 == m2->vinfo"},
    };
    for (const auto &c : dense_cases) {
        SCOPED_TRACE(c.text);
        EXPECT_CONTRACT_FAILURE("vorn_multiply.cpp", c.text, {
            executor_ptr ex = threads(2);
            vorn_multiply_matrices_to_densematrix_parallel(c.m1, c.m2, block.data(), c.stride, &minfo, ex.get());
        });
    }
    for (vorn_matrix *x : {a23, b34, b24, other23, other34, out24, out34, out23, other_out24}) vorn_matrix_free(x);
}

// The recoverable forms over an executor that breaks its contract end no
// process: VORN_STATUS_BAD_EXECUTOR, with m_out empty again and every value
// the product made destroyed (owning values show a leak or a double
// destroy), and a dense block holding the serial call's cells (the calling
// thread ran what the executor left out or refused).
TEST(ParallelMultiply, BrokenExecutorsAreReportedByTheRecoverableForms) {
    atomic_boxed_type boxed;
    auto nonzero = [&](std::mt19937 &rng) {
        const int64_t x[] = {-2, -1, 1, 2};
        int64_t *v;
        boxed.put_new(&v, x[rng() % 4]);
        return v;
    };
    vorn_matrix *owning = random_matrix<int64_t *>(&boxed.info, 300, 300, shape::scattered, 41, nonzero);
    const long live = boxed.live.load();
    gfp t;
    auto residue = [](std::mt19937 &rng) { return gfp::of(static_cast<int64_t>(rng() % 1000) + 1); };
    vorn_matrix *m1 = random_matrix<uint32_t>(&t.info, 300, 200, shape::scattered, 42, residue);
    vorn_matrix *m2 = random_matrix<uint32_t>(&t.info, 200, 250, shape::banded, 43, residue);
    std::vector<uint32_t> serial(300 * 250, 7);
    vorn_multiply_matrices_to_densematrix(m1, m2, serial.data(), 250 * sizeof(uint32_t), &t.minfo);
    for (std::size_t k = 0; k < std::size(broken_executors); ++k) {
        SCOPED_TRACE(broken_executor_names[k]);
        const vorn_executor *ex = &broken_executors[k];
        vorn_matrix *out = vorn_matrix_alloc(300, 300, &boxed.info);
        const long with_out = boxed.live.load();
        EXPECT_EQ(vorn_multiply_matrices_parallel_status(owning, owning, out, &boxed.minfo, ex),
                  VORN_STATUS_BAD_EXECUTOR);
        EXPECT_EQ(vorn_matrix_nnz(out), 0u);
        EXPECT_TRUE(lists_consistent(out));
        EXPECT_EQ(boxed.live.load(), with_out);
        // The matrix takes a product afterwards, as a fresh one does.
        EXPECT_EQ(vorn_multiply_matrices_parallel_status(owning, owning, out, &boxed.minfo, &reversed_executor),
                  VORN_STATUS_OK);
        EXPECT_GT(vorn_matrix_nnz(out), 0u);
        vorn_matrix_free(out);
        EXPECT_EQ(boxed.live.load(), live);
        std::vector<uint32_t> dense(300 * 250, 7);
        EXPECT_EQ(vorn_multiply_matrices_to_densematrix_parallel_status(m1, m2, dense.data(), 250 * sizeof(uint32_t),
                                                                        &t.minfo, ex),
                  VORN_STATUS_BAD_EXECUTOR);
        EXPECT_EQ(dense, serial);
    }
    for (vorn_matrix *m : {owning, m1, m2}) vorn_matrix_free(m);
    EXPECT_EQ(boxed.live.load(), 0);
}

TEST_F(ParallelMultiplyDeathTest, ExecutorsThatBreakTheirContractAreCaught) {
    vorn_matrix *a = vorn_matrix_alloc(100, 100, &t.info);
    for (int i = 0; i < 100; ++i) {
        uint32_t one = 1;
        vorn_matrix_set(a, i, (i * 7) % 100, &one);
    }
    std::vector<uint32_t> block(100 * 100);
    for (const vorn_executor &ex : broken_executors) {
        EXPECT_CONTRACT_FAILURE("vorn_multiply.cpp", "every piece run once", {
            vorn_matrix *out = vorn_matrix_alloc(100, 100, &t.info);
            vorn_multiply_matrices_parallel(a, a, out, &t.minfo, &ex);
        });
        EXPECT_CONTRACT_FAILURE("vorn_multiply.cpp", "every piece run once",
                                vorn_multiply_matrices_to_densematrix_parallel(a, a, block.data(), 100 * 4, &t.minfo, &ex));
    }
    vorn_matrix_free(a);
}

}  // namespace
