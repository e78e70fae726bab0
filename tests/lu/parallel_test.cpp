// The LU over an executor: the factor, its status and singular column, and
// the solves, the serial call's bit for bit at every thread count and under
// executors that cut, order and spread the pieces in every way the contract
// allows; over doubles, GF(p), the ready modular type and owning rationals.
// The factor is compared whole, array by array, through its internal
// layout. The suites' names start with Parallel so that the threaded tests
// run alone under ThreadSanitizer.
#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "child.hpp"
#include "test_executors.hpp"
#include "lu/lu_internal.hpp"
#include "lu_helpers.hpp"
#include "value_types.hpp"
#include "vorn.h"

using namespace vorn_test;

namespace {

// ---------------------------------------------------------------------------
// Value types: how to store a small integer, compare two values and release
// one the caller owns
// ---------------------------------------------------------------------------

struct lu_type {
    std::string name;
    const vorn_value_info *info;
    const vorn_gaussian_info *ginfo;
    const vorn_gaussianaugmentation_info *gainfo;
    std::function<void(void *, int64_t, std::mt19937 &)> put;  // a value near x
    std::function<bool(const void *, const void *)> equal;
    std::function<void(void *)> release;
};

const gfp &field() {
    static const gfp f;
    return f;
}
const vorn_modular &ready() {
    static const vorn_modular r = [] {
        vorn_modular m;
        vorn_modular_init(&m, 1000000007u);
        return m;
    }();
    return r;
}
const rational_type &rationals() {
    static const rational_type r;
    return r;
}

std::vector<lu_type> lu_types() {
    auto bytes = [](std::size_t size) {
        return [size](const void *a, const void *b) { return std::memcmp(a, b, size) == 0; };
    };
    return {
        {"doubles", &vorn_double_value_info, &vorn_double_gaussian_info, &vorn_double_gaussianaugmentation_info,
         // Values that round, so that another order of operations shows.
         [](void *v, int64_t x, std::mt19937 &rng) {
             const double d = static_cast<double>(x) + static_cast<double>(rng() % 1000) / 997.0;
             std::memcpy(v, &d, sizeof d);
         },
         bytes(sizeof(double)), [](void *) {}},
        {"GF(p)", &field().info, &field().ginfo, &field().gainfo,
         [](void *v, int64_t x, std::mt19937 &rng) { gfp::put(v, gfp::of(x * 1000 + rng() % 1000)); },
         bytes(sizeof(uint32_t)), [](void *) {}},
        {"ready modular type", &ready().value_info, &ready().gaussian_info, &ready().gaussianaugmentation_info,
         [](void *v, int64_t x, std::mt19937 &rng) {
             const uint64_t r = vorn_modular_from_int(&ready(), x * 1000 + static_cast<int64_t>(rng() % 1000));
             std::memcpy(v, &r, sizeof r);
         },
         bytes(sizeof(uint64_t)), [](void *) {}},
        {"rationals", &rationals().info, &rationals().ginfo, &rationals().gainfo,
         [](void *v, int64_t x, std::mt19937 &rng) {
             mpq_init(rational_type::at(v));
             mpq_set_si(rational_type::at(v), static_cast<long>(x * 7 + static_cast<int64_t>(rng() % 7)),
                        1 + rng() % 5);
             mpq_canonicalize(rational_type::at(v));
         },
         [](const void *a, const void *b) { return mpq_equal(rational_type::at(a), rational_type::at(b)) != 0; },
         [](void *v) { mpq_clear(rational_type::at(v)); }},
    };
}

// ---------------------------------------------------------------------------
// Matrices in block upper triangular form, rows and columns scrambled
// ---------------------------------------------------------------------------

struct btf_shape {
    int n;
    int max_block;
    double above;  // entries above the blocks per column, on average
    std::vector<int> singular_blocks;  // blocks made singular (two equal columns), by their index
    int first_block = 0;               // the first block's size, when not drawn
};

// The entries, each a small integer, in the scrambled positions.
struct btf_matrix {
    int n;
    std::map<std::pair<int, int>, int64_t> entries;  // (row, column)
};

btf_matrix make_btf(const btf_shape &s, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<int> starts{0};
    if (s.first_block) starts.push_back(s.first_block);
    while (starts.back() < s.n)
        starts.push_back(std::min(s.n, starts.back() + 1 + static_cast<int>(rng() % static_cast<unsigned>(s.max_block))));
    std::map<std::pair<int, int>, int64_t> a;
    std::uniform_real_distribution<double> u(0, 1);
    for (std::size_t b = 0; b + 1 < starts.size(); ++b) {
        const int k1 = starts[b], k2 = starts[b + 1];
        // Irreducible: a cycle through the block, then random entries.
        for (int j = k1; j < k2; ++j) {
            a[{j, j}] = 20 + static_cast<int64_t>(rng() % 9);
            if (k2 - k1 > 1) a[{j == k2 - 1 ? k1 : j + 1, j}] = 1 + static_cast<int64_t>(rng() % 9);
            for (int i = k1; i < k2; ++i)
                if (rng() % 3 == 0 && !a.count({i, j})) a[{i, j}] = 1 + static_cast<int64_t>(rng() % 9);
            if (k1 > 0)
                for (double v = u(rng); v < s.above; v += u(rng))
                    a[{static_cast<int>(rng() % static_cast<unsigned>(k1)), j}] = 1 + static_cast<int64_t>(rng() % 9);
        }
        const bool singular =
            std::find(s.singular_blocks.begin(), s.singular_blocks.end(), static_cast<int>(b)) != s.singular_blocks.end();
        if (singular && k2 - k1 >= 2)  // the block's second column a copy of its first within the block
            for (int i = k1; i < k2; ++i) {
                auto it = a.find({i, k1});
                if (it == a.end())
                    a.erase({i, k1 + 1});
                else
                    a[{i, k1 + 1}] = it->second;
            }
    }
    // Scrambled, so that the block form has to be found.
    std::vector<int> pr(static_cast<std::size_t>(s.n)), pc(static_cast<std::size_t>(s.n));
    std::iota(pr.begin(), pr.end(), 0);
    std::iota(pc.begin(), pc.end(), 0);
    std::shuffle(pr.begin(), pr.end(), rng);
    std::shuffle(pc.begin(), pc.end(), rng);
    btf_matrix out{s.n, {}};
    for (const auto &[pos, x] : a) out.entries[{pr[static_cast<std::size_t>(pos.first)], pc[static_cast<std::size_t>(pos.second)]}] = x;
    return out;
}

// The matrix in type t, its values drawn by t.put from `seed`; equal
// integers in one row are equal values (the same draw), so that a copied
// column stays a copy.
vorn_matrix *typed(const lu_type &t, const btf_matrix &b, unsigned seed) {
    vorn_matrix *m = vorn_matrix_alloc(b.n, b.n, t.info);
    std::vector<unsigned char> v(t.info->sizeof_value);
    for (const auto &[pos, x] : b.entries) {
        std::mt19937 draw(seed ^ static_cast<unsigned>(x * 2654435761u) ^ static_cast<unsigned>(pos.first * 40503u));
        t.put(v.data(), x, draw);
        vorn_matrix_set(m, pos.first, pos.second, v.data());
    }
    return m;
}

// ---------------------------------------------------------------------------
// Comparing factors whole
// ---------------------------------------------------------------------------

template <class T>
std::vector<T> span_of(const T *p, std::size_t n) {
    return std::vector<T>(p, p + n);
}

void expect_same_factor(const lu_type &t, const vorn_lu *x, const vorn_lu *y) {
    ASSERT_EQ(x->n, y->n);
    ASSERT_EQ(x->n_blocks, y->n_blocks);
    const auto n = static_cast<std::size_t>(x->n);
    EXPECT_EQ(x->rank, y->rank);
    EXPECT_EQ(x->blocks_alone, y->blocks_alone);
    EXPECT_EQ(span_of(x->block_start, static_cast<std::size_t>(x->n_blocks) + 1),
              span_of(y->block_start, static_cast<std::size_t>(y->n_blocks) + 1));
    EXPECT_EQ(span_of(x->p, n), span_of(y->p, n));
    EXPECT_EQ(span_of(x->q, n), span_of(y->q, n));
    ASSERT_EQ(span_of(x->lp, n + 1), span_of(y->lp, n + 1));
    ASSERT_EQ(span_of(x->up, n + 1), span_of(y->up, n + 1));
    EXPECT_EQ(span_of(x->li, x->lp[n]), span_of(y->li, y->lp[n]));
    EXPECT_EQ(span_of(x->ui, x->up[n]), span_of(y->ui, y->up[n]));
    const std::size_t size = t.info->sizeof_value;
    std::size_t differ = 0;
    for (std::size_t k = 0; k < x->lp[n]; ++k) differ += !t.equal(x->lx + k * size, y->lx + k * size);
    for (std::size_t k = 0; k < x->up[n]; ++k) differ += !t.equal(x->ux + k * size, y->ux + k * size);
    EXPECT_EQ(differ, 0u) << "values that differ";
}

vorn_lu_options with_executor(const vorn_executor *ex) {
    vorn_lu_options o;
    vorn_lu_options_init(&o, sizeof o);
    o.executor = ex;
    return o;
}

struct outcome {
    int status;
    int singular_col;
    vorn_lu *lu;
};

outcome factor(const vorn_matrix *m, const lu_type &t, const vorn_executor *ex) {
    const vorn_lu_options o = with_executor(ex);
    outcome r{0, -2, nullptr};
    r.status = vorn_lu_factor(m, t.ginfo, &o, &r.lu, &r.singular_col);
    return r;
}

// The shapes: many small blocks with entries above them, a block diagonal
// matrix, blocks of one step mostly, and a few larger blocks.
const btf_shape shapes[] = {
    {3000, 9, 1.5, {}},
    {3000, 6, 0.0, {}},
    {4000, 2, 0.7, {}},
    {2500, 60, 0.3, {}},
};

TEST(ParallelLuFactor, EqualsTheSerialFactorBitForBit) {
    for (const lu_type &t : lu_types())
        for (std::size_t s = 0; s < std::size(shapes); ++s) {
            // Rationals grow in the larger blocks: the small ones suffice.
            if (t.info == &vorn_mpq_value_info && shapes[s].max_block > 10) continue;
            SCOPED_TRACE(t.name + ", shape " + std::to_string(s));
            const btf_matrix b = make_btf(shapes[s], 17 + static_cast<unsigned>(s));
            vorn_matrix *m = typed(t, b, 5);
            const outcome serial = factor(m, t, nullptr);
            ASSERT_EQ(serial.status, VORN_LU_OK);
            ASSERT_GT(serial.lu->n_blocks, 40) << "the shape should have many blocks";
            EXPECT_EQ(serial.lu->blocks_alone, shapes[s].above == 0.0);
            for_each_executor([&](const std::string &name, const vorn_executor *ex) {
                SCOPED_TRACE(name);
                const outcome par = factor(m, t, ex);
                ASSERT_EQ(par.status, VORN_LU_OK);
                EXPECT_EQ(par.singular_col, -1);
                expect_same_factor(t, serial.lu, par.lu);
                vorn_lu_free(par.lu);
            });
            vorn_lu_free(serial.lu);
            vorn_matrix_free(m);
        }
}

// |x| through a function of the caller's: the magnitude rule's general path.
double own_magnitude(void *, const void *v) {
    double x;
    std::memcpy(&x, v, sizeof x);
    return x < 0 ? -x : x;
}

// The other orderings and pivot rules: COLAMD and AMD on the blocks, the
// score rule over GF(p), partial pivoting with a magnitude of the caller's.
TEST(ParallelLuFactor, EveryOrderingAndRuleEqualsTheSerialFactor) {
    const btf_matrix b = make_btf(shapes[0], 31);
    struct rule_case {
        std::size_t type;
        int ordering, pivot_rule;
        double (*magnitude)(void *, const void *);
    };
    const rule_case cases[] = {{0, VORN_LU_ORDER_COLAMD, VORN_LU_PIVOT_AUTO, nullptr},
                               {1, VORN_LU_ORDER_AMD, VORN_LU_PIVOT_SCORE, nullptr},
                               {0, VORN_LU_ORDER_AUTO, VORN_LU_PIVOT_THRESHOLD, own_magnitude},
                               {2, VORN_LU_ORDER_COLAMD, VORN_LU_PIVOT_AUTO, nullptr}};
    const std::vector<lu_type> types = lu_types();
    executor_ptr three = threads(3);
    for (const rule_case &c : cases) {
        const lu_type &t = types[c.type];
        SCOPED_TRACE(t.name + ", ordering " + std::to_string(c.ordering) + ", rule " + std::to_string(c.pivot_rule));
        vorn_matrix *m = typed(t, b, 4);
        vorn_lu_options o = with_executor(nullptr);
        o.ordering = c.ordering;
        o.pivot_rule = c.pivot_rule;
        o.magnitude = c.magnitude;
        o.threshold = 1.0;
        vorn_lu *serial = nullptr;
        ASSERT_EQ(vorn_lu_factor(m, t.ginfo, &o, &serial, nullptr), VORN_LU_OK);
        for (const vorn_executor *ex : {static_cast<const vorn_executor *>(three.get()), &reversed_executor}) {
            o.executor = ex;
            vorn_lu *par = nullptr;
            ASSERT_EQ(vorn_lu_factor(m, t.ginfo, &o, &par, nullptr), VORN_LU_OK);
            expect_same_factor(t, serial, par);
            vorn_lu_free(par);
        }
        vorn_lu_free(serial);
        vorn_matrix_free(m);
    }
}

// The first failing block in block order is the call's failure, whichever
// piece fails first in time: several singular blocks, the first of them
// early, late, or alone.
TEST(ParallelLuFactor, ReportsTheFailureOfTheFirstFailingBlock) {
    const std::vector<std::vector<int>> singular = {{40, 300, 600}, {500}, {5, 6}};
    for (const lu_type &t : lu_types()) {
        if (t.info == &vorn_double_value_info) continue;  // exact singularity needs an exact field
        for (const auto &blocks : singular) {
            SCOPED_TRACE(t.name + ", first singular block " + std::to_string(blocks[0]));
            const btf_matrix b = make_btf({3000, 8, 1.0, blocks}, 99);
            vorn_matrix *m = typed(t, b, 3);
            const outcome serial = factor(m, t, nullptr);
            ASSERT_EQ(serial.status, VORN_LU_SINGULAR);
            ASSERT_GE(serial.singular_col, 0);
            for_each_executor([&](const std::string &name, const vorn_executor *ex) {
                SCOPED_TRACE(name);
                const outcome par = factor(m, t, ex);
                EXPECT_EQ(par.status, VORN_LU_SINGULAR);
                EXPECT_EQ(par.singular_col, serial.singular_col);
                EXPECT_EQ(par.lu, nullptr);
            });
            vorn_matrix_free(m);
        }
    }
}

// The analyzed factorization takes the executor too, and gives the factor
// the serial one gives; a refactorization of it is unchanged.
TEST(ParallelLuFactor, AnalyzedFactorEqualsTheSerialOne) {
    const lu_type t = lu_types()[0];
    const btf_matrix b = make_btf(shapes[0], 3);
    vorn_matrix *m = typed(t, b, 1);
    vorn_lu_analysis *an = nullptr;
    ASSERT_EQ(vorn_lu_analyze(m, nullptr, &an), VORN_LU_OK);
    vorn_lu *serial = nullptr;
    ASSERT_EQ(vorn_lu_factor_analyzed(m, an, t.ginfo, nullptr, &serial, nullptr), VORN_LU_OK);
    for_each_executor([&](const std::string &name, const vorn_executor *ex) {
        SCOPED_TRACE(name);
        const vorn_lu_options o = with_executor(ex);
        vorn_lu *par = nullptr;
        ASSERT_EQ(vorn_lu_factor_analyzed(m, an, t.ginfo, &o, &par, nullptr), VORN_LU_OK);
        expect_same_factor(t, serial, par);
        ASSERT_EQ(vorn_lu_refactor(m, t.ginfo, &o, par, nullptr), VORN_LU_OK);
        expect_same_factor(t, serial, par);
        vorn_lu_free(par);
    });
    vorn_lu_free(serial);
    vorn_lu_analysis_free(an);
    vorn_matrix_free(m);
}

// One block (the natural order), a matrix too small to cut, and a
// rank-revealing factor run on the calling thread: the serial factor.
TEST(ParallelLuFactor, OneBlockOrOnePieceIsTheSerialFactor) {
    const lu_type t = lu_types()[1];
    executor_ptr ex = threads(3);
    // The third: one block of most of the work among blocks of one step.
    for (const btf_shape &s : {btf_shape{3000, 9, 1.0, {}}, btf_shape{60, 4, 1.0, {}}, btf_shape{4000, 1, 0.5, {}, 300}})
        for (int ordering : {VORN_LU_ORDER_NATURAL, VORN_LU_ORDER_AUTO}) {
            if (s.n > 60 && ordering == VORN_LU_ORDER_NATURAL) continue;  // fills in: slow, and one block anyway
            const btf_matrix b = make_btf(s, 11);
            vorn_matrix *m = typed(t, b, 2);
            vorn_lu_options serial_o = with_executor(nullptr), par_o = with_executor(ex.get());
            serial_o.ordering = par_o.ordering = ordering;
            for (int rank_revealing : {0, 1}) {
                serial_o.rank_revealing = par_o.rank_revealing = rank_revealing;
                vorn_lu *x = nullptr, *y = nullptr;
                ASSERT_EQ(vorn_lu_factor(m, t.ginfo, &serial_o, &x, nullptr), VORN_LU_OK);
                ASSERT_EQ(vorn_lu_factor(m, t.ginfo, &par_o, &y, nullptr), VORN_LU_OK);
                if (!rank_revealing) expect_same_factor(t, x, y);
                EXPECT_EQ(vorn_lu_nnz(x), vorn_lu_nnz(y));
                vorn_lu_free(x);
                vorn_lu_free(y);
            }
            vorn_matrix_free(m);
        }
}

// A struct filled by vorn_lu_options_default ends before the executor: a
// pointer left there is not read.
TEST(ParallelLuFactor, TheExecutorIsReadOnlyWithinTheCallersSize) {
    const lu_type t = lu_types()[0];
    const btf_matrix b = make_btf(shapes[0], 4);
    vorn_matrix *m = typed(t, b, 1);
    vorn_lu_options o;
    vorn_lu_options_default(&o);
    EXPECT_EQ(o.size, offsetof(vorn_lu_options, executor));
    o.executor = reinterpret_cast<const vorn_executor *>(1);
    vorn_lu *lu = nullptr;
    ASSERT_EQ(vorn_lu_factor(m, t.ginfo, &o, &lu, nullptr), VORN_LU_OK);
    vorn_lu_free(lu);
    vorn_lu_options_init(&o, sizeof o);
    EXPECT_EQ(o.executor, nullptr);
    vorn_matrix_free(m);
}

// ---------------------------------------------------------------------------
// Progress over threads
// ---------------------------------------------------------------------------

struct progress_log {
    std::mutex lock;
    std::atomic<int> inside{0};
    bool overlapped = false;
    std::vector<int> done;
    static void record(void *c, int done, int total) {
        auto &l = *static_cast<progress_log *>(c);
        if (l.inside.fetch_add(1) != 0) l.overlapped = true;
        {
            std::lock_guard<std::mutex> held(l.lock);
            l.done.push_back(done);
            EXPECT_EQ(total, 4000);
        }
        l.inside.fetch_sub(1);
    }
};

TEST(ParallelLuFactor, ProgressIsToldOneCallAtATimeInIncreasingSteps) {
    const lu_type t = lu_types()[0];
    const btf_matrix b = make_btf({4000, 5, 1.0, {}}, 8);
    vorn_matrix *m = typed(t, b, 1);
    for_each_executor([&](const std::string &name, const vorn_executor *ex) {
        SCOPED_TRACE(name);
        progress_log log;
        vorn_lu_options o = with_executor(ex);
        o.progress = progress_log::record;
        o.progress_context = &log;
        vorn_lu *lu = nullptr;
        ASSERT_EQ(vorn_lu_factor(m, t.ginfo, &o, &lu, nullptr), VORN_LU_OK);
        vorn_lu_free(lu);
        EXPECT_FALSE(log.overlapped);
        ASSERT_FALSE(log.done.empty());
        EXPECT_EQ(log.done.back(), 4000);
        for (std::size_t k = 0; k < log.done.size(); ++k) {
            EXPECT_TRUE(log.done[k] % VORN_LU_PROGRESS_STEP == 0 || log.done[k] == 4000) << log.done[k];
            if (k) {
                EXPECT_GT(log.done[k], log.done[k - 1]);
            }
        }
    });
    vorn_matrix_free(m);
}

// ---------------------------------------------------------------------------
// Solves
// ---------------------------------------------------------------------------

using solve_fn = int (*)(const vorn_lu *, void *, int, size_t, const vorn_gaussianaugmentation_info *,
                         const vorn_executor *);

// Right-hand sides of `cols` columns with a stride past them, solved
// serially and over every executor, in both directions: the same bytes
// (rationals: the same values), the stride's tail untouched.
void expect_same_solves(const lu_type &t, const vorn_lu *lu, int cols) {
    const std::size_t size = t.info->sizeof_value, stride = (static_cast<std::size_t>(cols) + 1) * size;
    const auto n = static_cast<std::size_t>(lu->n);
    auto fresh = [&] {
        std::vector<unsigned char> block(n * stride, 0x5a);
        std::mt19937 rng(7);
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < cols; ++c) t.put(&block[i * stride + c * size], static_cast<int64_t>(i % 13) - 6, rng);
        return block;
    };
    auto release = [&](std::vector<unsigned char> &block) {
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < cols; ++c) t.release(&block[i * stride + c * size]);
    };
    for (bool transposed : {false, true}) {
        SCOPED_TRACE(transposed ? "transposed" : "as it stands");
        std::vector<unsigned char> serial = fresh();
        ASSERT_EQ((transposed ? vorn_lu_solve_transpose_densematrix : vorn_lu_solve_densematrix)(
                      lu, serial.data(), cols, stride, t.gainfo),
                  VORN_LU_OK);
        const solve_fn parallel =
            transposed ? vorn_lu_solve_transpose_densematrix_parallel : vorn_lu_solve_densematrix_parallel;
        auto check = [&](const std::string &name, const vorn_executor *ex) {
            SCOPED_TRACE(name);
            std::vector<unsigned char> block = fresh();
            ASSERT_EQ(parallel(lu, block.data(), cols, stride, t.gainfo, ex), VORN_LU_OK);
            std::size_t differ = 0;
            for (std::size_t i = 0; i < n; ++i) {
                for (int c = 0; c < cols; ++c)
                    differ += !t.equal(&block[i * stride + c * size], &serial[i * stride + c * size]);
                for (std::size_t k = cols * size; k < stride; ++k) differ += block[i * stride + k] != 0x5a;
            }
            EXPECT_EQ(differ, 0u);
            release(block);
        };
        for_each_executor(check);
        check("no executor", nullptr);
        release(serial);
    }
}

TEST(ParallelLuSolve, EqualsTheSerialSolveBitForBit) {
    for (const lu_type &t : lu_types())
        for (std::size_t s : {0u, 1u}) {
            SCOPED_TRACE(t.name + ", shape " + std::to_string(s));
            const btf_matrix b = make_btf(shapes[s], 23);
            vorn_matrix *m = typed(t, b, 9);
            const outcome f = factor(m, t, nullptr);
            ASSERT_EQ(f.status, VORN_LU_OK);
            // Rationals grow through the entries above the blocks.
            const bool rationals = t.info == &vorn_mpq_value_info;
            for (int cols : {1, 3, rationals ? 2 : 37}) {
                if (rationals && !f.lu->blocks_alone) break;
                SCOPED_TRACE(std::to_string(cols) + " right-hand sides");
                expect_same_solves(t, f.lu, cols);
            }
            vorn_lu_free(f.lu);
            vorn_matrix_free(m);
        }
}

// No right-hand side, an empty system, and a rank-revealing factor of rank
// below n: as the serial solve.
TEST(ParallelLuSolve, EdgeCasesAreTheSerialSolves) {
    executor_ptr ex = threads(2);
    vorn_matrix *empty = vorn_matrix_alloc(0, 0, &vorn_double_value_info);
    vorn_lu *lu = nullptr;
    ASSERT_EQ(vorn_lu_factor(empty, &vorn_double_gaussian_info, nullptr, &lu, nullptr), VORN_LU_OK);
    EXPECT_EQ(vorn_lu_solve_densematrix_parallel(lu, nullptr, 4, 32, &vorn_double_gaussianaugmentation_info,
                                                 ex.get()),
              VORN_LU_OK);
    vorn_lu_free(lu);
    vorn_matrix_free(empty);
    // Two blocks of one step: too little work for two pieces.
    vorn_matrix *d = vorn_matrix_alloc(2, 2, &vorn_double_value_info);
    vorn_matrix_double_set(d, 0, 0, 2.0);
    vorn_matrix_double_set(d, 1, 1, 4.0);
    ASSERT_EQ(vorn_lu_factor(d, &vorn_double_gaussian_info, nullptr, &lu, nullptr), VORN_LU_OK);
    double two[2] = {1.0, 1.0};
    EXPECT_EQ(vorn_lu_solve_densematrix_parallel(lu, two, 1, sizeof(double), &vorn_double_gaussianaugmentation_info,
                                                 ex.get()),
              VORN_LU_OK);
    EXPECT_EQ(two[0], 0.5);
    EXPECT_EQ(two[1], 0.25);
    vorn_lu_free(lu);
    vorn_matrix_free(d);
    vorn_matrix *m = vorn_matrix_alloc(3, 3, &vorn_double_value_info);
    vorn_matrix_double_set(m, 0, 0, 1.0);
    vorn_lu_options o = with_executor(ex.get());
    o.rank_revealing = 1;
    ASSERT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, &o, &lu, nullptr), VORN_LU_OK);
    double b[3] = {1, 2, 3};
    EXPECT_EQ(vorn_lu_solve_densematrix_parallel(lu, b, 1, sizeof(double), &vorn_double_gaussianaugmentation_info,
                                                 ex.get()),
              VORN_LU_SINGULAR);
    EXPECT_EQ(vorn_lu_solve_transpose_densematrix_parallel(lu, b, 0, sizeof(double),
                                                           &vorn_double_gaussianaugmentation_info, ex.get()),
              VORN_LU_SINGULAR);
    vorn_lu_free(lu);
    vorn_matrix_free(m);
}

// ---------------------------------------------------------------------------
// Contract checks
// ---------------------------------------------------------------------------

// An executor that breaks its contract ends no process: every call over it
// returns VORN_STATUS_BAD_EXECUTOR, a factorization with no factor made
// (*lu null, as for a failed allocation), a solve with the block solved as
// the serial solve solves it (the calling thread ran what the executor
// left), and least squares with its outputs untouched.
TEST(ParallelLu, BrokenExecutorsAreReported) {
    const lu_type t = lu_types()[1];
    const btf_matrix b = make_btf(shapes[1], 2);
    vorn_matrix *m = typed(t, b, 1);
    vorn_lu *lu = nullptr;
    ASSERT_EQ(vorn_lu_factor(m, t.ginfo, nullptr, &lu, nullptr), VORN_LU_OK);
    vorn_lu_analysis *analysis = nullptr;
    ASSERT_EQ(vorn_lu_analyze(m, nullptr, &analysis), VORN_LU_OK);
    const std::size_t size = t.ginfo->vinfo->sizeof_value;
    std::vector<uint32_t> b0(static_cast<std::size_t>(b.n) * 2, 1);
    for (std::size_t k = 0; k < b0.size(); ++k) b0[k] = static_cast<uint32_t>(k % 97 + 1);
    for (std::size_t k = 0; k < std::size(broken_executors); ++k) {
        SCOPED_TRACE(broken_executor_names[k]);
        const vorn_executor *ex = &broken_executors[k];
        const vorn_lu_options o = with_executor(ex);
        vorn_lu *f = nullptr;
        int col = 5;
        EXPECT_EQ(vorn_lu_factor(m, t.ginfo, &o, &f, &col), VORN_STATUS_BAD_EXECUTOR);
        EXPECT_EQ(f, nullptr);
        EXPECT_EQ(col, -1);
        EXPECT_EQ(vorn_lu_factor_analyzed(m, analysis, t.ginfo, &o, &f, &col), VORN_STATUS_BAD_EXECUTOR);
        EXPECT_EQ(f, nullptr);
        for (int cols : {1, 2}) {
            for (bool transposed : {false, true}) {
                std::vector<uint32_t> serial = b0, x = b0;
                auto solve = transposed ? vorn_lu_solve_transpose_densematrix_parallel : vorn_lu_solve_densematrix_parallel;
                ASSERT_EQ(solve(lu, serial.data(), cols, cols * size, t.gainfo, nullptr), VORN_LU_OK);
                EXPECT_EQ(solve(lu, x.data(), cols, cols * size, t.gainfo, ex), VORN_STATUS_BAD_EXECUTOR);
                EXPECT_EQ(x, serial);
            }
        }
        std::vector<uint32_t> x(static_cast<std::size_t>(b.n), 3), x0 = x;
        EXPECT_EQ(vorn_lu_least_squares(m, t.ginfo, t.gainfo, &o, b0.data(), 1, size, x.data(), size, nullptr, 0),
                  VORN_STATUS_BAD_EXECUTOR);
        EXPECT_EQ(x, x0);
    }
    vorn_lu_analysis_free(analysis);
    vorn_lu_free(lu);
    vorn_matrix_free(m);
}

// The parallel solves check as the serial ones do, in the same order.
TEST(ParallelLuDeathTest, SolvesCheckAsTheSerialOnes) {
    const lu_type t = lu_types()[1];
    vorn_matrix *m = vorn_matrix_alloc(2, 2, t.info);
    uint32_t one = 1;
    vorn_matrix_set(m, 0, 0, &one);
    vorn_matrix_set(m, 1, 1, &one);
    vorn_lu *lu = nullptr;
    ASSERT_EQ(vorn_lu_factor(m, t.ginfo, nullptr, &lu, nullptr), VORN_LU_OK);
    uint32_t block[2] = {1, 1};
    expect_solve_checks(
        [](const vorn_lu *f, void *aug, int cols, size_t stride, const vorn_gaussianaugmentation_info *g) {
            return vorn_lu_solve_densematrix_parallel(f, aug, cols, stride, g, nullptr);
        },
        lu, block, t.gainfo, &vorn_double_gaussianaugmentation_info);
    expect_solve_checks(
        [](const vorn_lu *f, void *aug, int cols, size_t stride, const vorn_gaussianaugmentation_info *g) {
            return vorn_lu_solve_transpose_densematrix_parallel(f, aug, cols, stride, g, nullptr);
        },
        lu, block, t.gainfo, &vorn_double_gaussianaugmentation_info);
    vorn_lu_free(lu);
    vorn_matrix_free(m);
}

}  // namespace
