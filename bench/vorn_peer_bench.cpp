// vorn beside the libraries its users would otherwise pick: Eigen's sparse
// module (product, SparseLU with its default COLAMD ordering, setFromTriplets)
// and SuiteSparse (CXSparse's cs_multiply, cs_lusol and cs_compress; KLU;
// UMFPACK). Every system gets the same double-valued matrices, built
// deterministically; each case is timed in this one process, and the median
// of several repetitions goes into a closing table of times and of the
// ratios vorn/peer.
//
// Names are case/system. Systems starting with "vorn" are this library's,
// so --benchmark_filter=/vorn runs vorn alone (for perf or callgrind).
// Extra options: --matrices=DIR (the real matrices, default data/),
// --reps=N (repetitions per case, default 5).
#include <benchmark/benchmark.h>
#include <cs.h>
#include <klu.h>
#include <malloc.h>
#include <umfpack.h>
#include <sys/resource.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>
#include <Eigen/SparseQR>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cpu_loop.hpp"
#include "market.hpp"
#include "vorn.h"
#ifdef VORN_BENCH_HAVE_GRAPHBLAS
extern "C" {  // the header declares C functions without saying so to C++
#include <GraphBLAS.h>
}
#endif

namespace {

// The default directory comes from the build through a macro, and main replaces it when
// --matrices= is given. from_file reads it only when a file case is first built, long after the
// options are parsed.
std::string matrices_dir = VORN_BENCH_DATA_DIR;
// add() copies this into each benchmark as it is registered, so main must parse --reps= before it
// calls register_all; a later change would have no effect.
int repetitions = 5;

// ---------------------------------------------------------------------------
// Inputs: a square matrix as triplets in row-major order, and a right side
// ---------------------------------------------------------------------------

struct triplets {
    // Element k is (rows[k], cols[k], values[k]): the three arrays have equal length and grow
    // together through add(). Nothing here checks ranges, order or duplicates, so each generator
    // has to emit rows in order with ascending columns.
    int n = 0;
    std::vector<int> rows, cols;
    std::vector<double> values;
    void add(int r, int c, double v) { rows.push_back(r), cols.push_back(c), values.push_back(v); }
    std::size_t size() const { return values.size(); }
};

// Values of a product operand: deterministic, away from zero and cancellation.
double operand_value(std::mt19937 &rng) { return 0.5 + static_cast<double>(rng() % 1024) / 128.0; }
// The remainder is 0 to 2000, so the result runs from -1.0 to 1.0 in steps of 0.001, and 0 is a
// possible draw. The cast to int must come before the subtraction, which would wrap around in the
// unsigned type of rng().
double signed_unit(std::mt19937 &rng) {
    return static_cast<double>(static_cast<int>(rng() % 2001) - 1000) / 1000.0;
}

// `per_row` distinct columns per row, ascending, drawn uniformly.
void random_row(std::mt19937 &rng, int n, int per_row, std::vector<int> &cols) {
    cols.clear();
    // A column drawn twice is thrown away and drawn again, so the loop ends only if per_row is at
    // most n. The linear search is cheap because rows are short (8 columns in the cases here).
    while (static_cast<int>(cols.size()) < per_row) {
        int c = static_cast<int>(rng() % static_cast<unsigned>(n));
        if (std::find(cols.begin(), cols.end(), c) == cols.end()) cols.push_back(c);
    }
    std::sort(cols.begin(), cols.end());
}

// The same seed gives the same matrix on each run: the mt19937 sequence is fixed by the standard,
// and plain remainders avoid the library distributions, whose results differ between
// implementations. The columns of a row are drawn before its values, so reordering the draws
// changes the matrix.
triplets random_square(int n, int per_row, unsigned seed) {
    std::mt19937 rng(seed);
    triplets t{n, {}, {}, {}};
    std::vector<int> cols;
    for (int i = 0; i < n; ++i) {
        random_row(rng, n, per_row, cols);
        for (int j : cols) t.add(i, j, operand_value(rng));
    }
    return t;
}

// Rows near either end are cut off at the matrix edge. With n = 200000 and half_bandwidth = 3, an
// inner row has 7 elements and rows 0, 1 and 2 have 4, 5 and 6, which makes 7 * 200000 - 12 =
// 1399988 in all.
triplets banded(int n, int half_bandwidth, unsigned seed) {
    std::mt19937 rng(seed);
    triplets t{n, {}, {}, {}};
    for (int i = 0; i < n; ++i)
        for (int j = std::max(0, i - half_bandwidth); j <= std::min(n - 1, i + half_bandwidth); ++j)
            t.add(i, j, operand_value(rng));
    return t;
}

// Dense b x b blocks on the diagonal, each diagonally dominant.
triplets block_diagonal(int n, int b, unsigned seed) {
    std::mt19937 rng(seed);
    triplets t{n, {}, {}, {}};
    for (int i = 0; i < n; ++i) {
        // Rounds the row down to the start of its block: with b = 8, row 13 gives first = 8 and
        // columns 8 to 15. The diagonal lies between b - 1 and b + 1, and the other b - 1 elements
        // are at most 1 each. The last block is cut short when n is not a multiple of b.
        const int first = i - i % b;
        for (int j = first; j < std::min(n, first + b); ++j) t.add(i, j, signed_unit(rng) + (i == j ? b : 0));
    }
    return t;
}

// Lower triangle of half-bandwidth hb, dominant diagonal.
triplets lower_banded(int n, int hb, unsigned seed) {
    // With hb = 4 the diagonal is 9 while the at most four elements beside it add up to no more
    // than 4 in magnitude. The diagonal takes no random draw.
    std::mt19937 rng(seed);
    triplets t{n, {}, {}, {}};
    for (int i = 0; i < n; ++i)
        for (int j = std::max(0, i - hb); j <= i; ++j)
            t.add(i, j, i == j ? 2.0 * hb + 1.0 : signed_unit(rng));
    return t;
}

// Each diagonal element is 4 against at most 2 from its neighbours, so the matrix is diagonally
// dominant. No random numbers are involved and hence there is no seed.
triplets tridiagonal(int n) {
    triplets t{n, {}, {}, {}};
    for (int i = 0; i < n; ++i) {
        if (i > 0) t.add(i, i - 1, -1.0);
        t.add(i, i, 4.0);
        if (i + 1 < n) t.add(i, i + 1, -1.0);
    }
    return t;
}

// `off` off-diagonal elements per row at random columns, dominant diagonal.
triplets random_dominant(int n, int off, unsigned seed) {
    std::mt19937 rng(seed);
    triplets t{n, {}, {}, {}};
    std::vector<int> cols;
    for (int i = 0; i < n; ++i) {
        // Starting the list with the row's own index guarantees a diagonal element and makes the
        // search below reject a second one. The loop then needs off + 1 distinct columns, so off
        // must be less than n. With off = 5 the diagonal is 11 against at most 5 from the rest of
        // the row.
        cols.assign(1, i);
        while (static_cast<int>(cols.size()) < off + 1) {
            int c = static_cast<int>(rng() % static_cast<unsigned>(n));
            if (std::find(cols.begin(), cols.end(), c) == cols.end()) cols.push_back(c);
        }
        std::sort(cols.begin(), cols.end());
        for (int j : cols) t.add(i, j, i == j ? 2.0 * off + 1.0 : signed_unit(rng));
    }
    return t;
}

// A Matrix Market file, mirrored where symmetric, explicit zeros dropped,
// then put in row-major order.
triplets from_file(const std::string &name) {
    vorn_test::mm_real mm;
    std::string error;
    if (!vorn_test::mm_read_real(matrices_dir + "/" + name + ".mtx", mm, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(2);
    }
    std::vector<std::size_t> order(mm.values.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return mm.rows[a] != mm.rows[b] ? mm.rows[a] < mm.rows[b] : mm.cols[a] < mm.cols[b];
    });
    triplets t{mm.n_rows, {}, {}, {}};
    for (std::size_t k : order)
        if (mm.values[k] != 0.0) t.add(mm.rows[k], mm.cols[k], mm.values[k]);
    return t;
}

// The entries cycle through 1.0, 1.25 and so on up to 2.5, so none is zero and the denominator in
// residual() is positive for any n above 0.
std::vector<double> right_side(int n) {
    std::vector<double> b(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) b[i] = 1.0 + static_cast<double>(i % 7) * 0.25;
    return b;
}

// max |A x - b| / (|A| |x| + |b|), infinity norms: rounding level for a
// backward-stable solve.
double residual(const triplets &t, const double *x, const std::vector<double> &b) {
    // r starts as b and has A x subtracted element by element, while row_sum gathers the absolute
    // values of each row. The largest row sum is the infinity norm of A. For A = [4], x = [0.5]
    // and b = [2.5], r is 0.5 and the result is 0.5 / (4 * 0.5 + 2.5), about 0.11.
    std::vector<double> r(b), row_sum(b.size(), 0.0);
    double xmax = 0, bmax = 0, rmax = 0, amax = 0;
    for (std::size_t k = 0; k < t.size(); ++k) {
        r[t.rows[k]] -= t.values[k] * x[t.cols[k]];
        row_sum[t.rows[k]] += std::fabs(t.values[k]);
    }
    for (std::size_t i = 0; i < b.size(); ++i) {
        xmax = std::max(xmax, std::fabs(x[i]));
        bmax = std::max(bmax, std::fabs(b[i]));
        rmax = std::max(rmax, std::fabs(r[i]));
        amax = std::max(amax, row_sum[i]);
    }
    return rmax / (amax * xmax + bmax);
}

// max_i |b - A x|_i / (|A| |x| + |b|)_i: the componentwise backward error,
// which refinement drives to the rounding unit.
double backward_error(const triplets &t, const double *x, const std::vector<double> &b) {
    std::vector<double> r(b), scale(b.size());
    for (std::size_t i = 0; i < b.size(); ++i) scale[i] = std::fabs(b[i]);
    for (std::size_t k = 0; k < t.size(); ++k) {
        r[t.rows[k]] -= t.values[k] * x[t.cols[k]];
        scale[t.rows[k]] += std::fabs(t.values[k] * x[t.cols[k]]);
    }
    double worst = 0;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (r[i] != 0) worst = std::max(worst, std::fabs(r[i]) / scale[i]);
    return worst;
}

// ---------------------------------------------------------------------------
// The same matrix in every system's form
// ---------------------------------------------------------------------------

using eigen_matrix = Eigen::SparseMatrix<double>;  // column-major, int indices

// Inserts one element at a time in the order of the triplets. build_vorn_set times this same
// function, so extra work added here shows up in its result. The caller owns the matrix.
vorn_matrix *vorn_build(const triplets &t) {
    vorn_matrix *m = vorn_matrix_double_alloc(t.n, t.n);
    for (std::size_t k = 0; k < t.size(); ++k) vorn_matrix_double_set(m, t.rows[k], t.cols[k], t.values[k]);
    return m;
}

// setFromTriplets accepts the entries in any order and adds up those that share a position.
eigen_matrix eigen_build(const std::vector<Eigen::Triplet<double>> &entries, int n) {
    eigen_matrix a(n, n);
    a.setFromTriplets(entries.begin(), entries.end());
    return a;
}

std::vector<Eigen::Triplet<double>> eigen_entries(const triplets &t) {
    std::vector<Eigen::Triplet<double>> e;
    e.reserve(t.size());
    for (std::size_t k = 0; k < t.size(); ++k) e.emplace_back(t.rows[k], t.cols[k], t.values[k]);
    return e;
}

// A CXSparse view of Eigen's compressed columns (the same CSC arrays feed
// KLU and UMFPACK).
cs_di cs_view(eigen_matrix &a) {
    // The view borrows Eigen's arrays: it must not go to cs_di_spfree, and it is valid only while
    // the matrix keeps its storage. The matrix has to be compressed, since p is read as n + 1
    // column starts into gapless arrays. An nz of -1 is how CXSparse marks compressed columns as
    // opposed to triplets.
    cs_di c{};
    c.nzmax = static_cast<int>(a.nonZeros());
    c.m = static_cast<int>(a.rows());
    c.n = static_cast<int>(a.cols());
    c.p = a.outerIndexPtr();
    c.i = a.innerIndexPtr();
    c.x = a.valuePtr();
    c.nz = -1;
    return c;
}

struct case_data {
    // The members vm and em hold the same elements as t. All benchmarks of a case share them, so a
    // benchmark must leave them unchanged; a routine that overwrites its input has to work on a
    // copy.
    triplets t;
    vorn_matrix *vm = nullptr;
    eigen_matrix em;
    std::vector<double> b;
};

// Each case's matrices are built when a benchmark first needs them, so a
// filtered run builds only what it times.
case_data &get_case(const std::string &name, const std::function<triplets()> &make) {
    // The name alone is the key, and make is ignored once the slot is filled, so one name must
    // always go with the same generator. The map lives until the program ends, so references
    // handed out stay valid. Callers fetch the case before their timing loop, which keeps the
    // construction out of the measured time.
    static std::map<std::string, std::unique_ptr<case_data>> cases;
    auto &slot = cases[name];
    if (!slot) {
        slot = std::make_unique<case_data>();
        slot->t = make();
        slot->vm = vorn_build(slot->t);
        slot->em = eigen_build(eigen_entries(slot->t), slot->t.n);
        // Closes any gaps between columns, which cs_view, KLU and UMFPACK depend on when they read
        // the raw arrays.
        slot->em.makeCompressed();
        slot->b = right_side(slot->t.n);
    }
    return *slot;
}

// ---------------------------------------------------------------------------
// Products
// ---------------------------------------------------------------------------

// After an untimed free: hands the freed memory back, so that every timed
// run starts from the same heap and pays for the memory it touches, instead
// of inheriting (or tripping over the consolidation of) the last run's.
void heap_reset() { malloc_trim(0); }

// The time of the untimed release of a run's result, reported beside the
// run's own time as the counter free_ms (the mean over the iterations).
class free_timer {
  public:
    template <class F>
    void time(F &&release) {
        // Keeps its own clock because the callers run this while the benchmark's timer is paused.
        // With 12 ms gathered over 4 iterations, kAvgIterations makes free_ms 3.
        const auto begin = std::chrono::steady_clock::now();
        release();
        total_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    }
    void report(benchmark::State &state) const {
        state.counters["free_ms"] = benchmark::Counter(total_, benchmark::Counter::kAvgIterations);
    }

  private:
    double total_ = 0;
};

// The operand is passed apart from the case so that the generic benchmark can hand in a matrix
// with its own descriptor. The values of a must be of the type that minfo works on.
void multiply_vorn(benchmark::State &state, case_data &c, const vorn_multiply_info *minfo, vorn_matrix *a) {
    free_timer release;
    for (auto _ : state) {
        // Allocating the result counts as part of the run, as it does for the peers, whose
        // products allocate their own results. The descriptor comes from the record, so result and
        // arithmetic agree on the value type.
        vorn_matrix *out = vorn_matrix_alloc(c.t.n, c.t.n, minfo->out);
        vorn_multiply_matrices(a, a, out, minfo);
        state.PauseTiming();
        release.time([&] { vorn_matrix_free(out); });
        heap_reset();
        state.ResumeTiming();
    }
    release.report(state);
}

// The same product over a thread executor of `threads` threads, made
// before the timing starts.
void multiply_vorn_threads(benchmark::State &state, case_data &c, int threads) {
    vorn_executor *ex = vorn_thread_executor_create(threads);
    if (!ex) return state.SkipWithError("no executor");
    free_timer release;
    for (auto _ : state) {
        vorn_matrix *out = vorn_matrix_alloc(c.t.n, c.t.n, &vorn_double_value_info);
        vorn_multiply_matrices_parallel(c.vm, c.vm, out, &vorn_double_multiply_info, ex);
        state.PauseTiming();
        release.time([&] { vorn_matrix_free(out); });
        heap_reset();
        state.ResumeTiming();
    }
    release.report(state);
    vorn_thread_executor_free(ex);
}

// A loop of pure arithmetic in 64 pieces over a thread executor of
// `threads` threads, free of memory traffic: how many cores the machine
// gives the run at each count, measured in the same minutes as the
// products over threads.
void cpu_loop_threads(benchmark::State &state, int threads) {
    vorn_executor *ex = vorn_thread_executor_create(threads);
    if (!ex) return state.SkipWithError("no executor");
    std::atomic<uint64_t> sink{0};
    for (auto _ : state) ex->parallel_for(ex->context, 64, vorn_bench::cpu_loop_pieces<200000>, &sink);
    benchmark::DoNotOptimize(sink.load());
    vorn_thread_executor_free(ex);
}

#ifdef VORN_BENCH_HAVE_GRAPHBLAS
// GraphBLAS's A * A over the plus-times semiring at `threads` threads, its
// result finished (no pending work) inside the timing.
void multiply_graphblas(benchmark::State &state, case_data &c, int threads) {
    static const bool ready = GrB_init(GrB_NONBLOCKING) == GrB_SUCCESS;
    if (!ready) return state.SkipWithError("GrB_init failed");
    GxB_Global_Option_set(GxB_GLOBAL_NTHREADS, threads);
    const auto n = static_cast<GrB_Index>(c.t.n);
    std::vector<GrB_Index> rows(c.t.rows.begin(), c.t.rows.end()), cols(c.t.cols.begin(), c.t.cols.end());
    GrB_Matrix a = nullptr;
    if (GrB_Matrix_new(&a, GrB_FP64, n, n) != GrB_SUCCESS ||
        GrB_Matrix_build_FP64(a, rows.data(), cols.data(), c.t.values.data(), c.t.size(), GrB_PLUS_FP64) !=
            GrB_SUCCESS ||
        GrB_Matrix_wait(a, GrB_MATERIALIZE) != GrB_SUCCESS)
        return state.SkipWithError("GraphBLAS build failed");
    free_timer release;
    for (auto _ : state) {
        GrB_Matrix out = nullptr;
        if (GrB_Matrix_new(&out, GrB_FP64, n, n) != GrB_SUCCESS ||
            GrB_mxm(out, nullptr, nullptr, GrB_PLUS_TIMES_SEMIRING_FP64, a, a, nullptr) != GrB_SUCCESS ||
            GrB_Matrix_wait(out, GrB_MATERIALIZE) != GrB_SUCCESS)
            state.SkipWithError("GrB_mxm failed");
        state.PauseTiming();
        release.time([&] { GrB_Matrix_free(&out); });
        heap_reset();
        state.ResumeTiming();
    }
    release.report(state);
    GrB_Matrix_free(&a);
}
#endif

void multiply_eigen(benchmark::State &state, case_data &c) {
    free_timer release;
    for (auto _ : state) {
        // The product lives on the heap so that its release can be timed by itself with delete.
        // Constructing the matrix is what evaluates the product, and DoNotOptimize keeps the
        // compiler from dropping a result that nobody reads.
        auto *out = new eigen_matrix(c.em * c.em);
        benchmark::DoNotOptimize(out->valuePtr());
        state.PauseTiming();
        release.time([&] { delete out; });
        heap_reset();
        state.ResumeTiming();
    }
    release.report(state);
}

void multiply_cxsparse(benchmark::State &state, case_data &c) {
    cs_di a = cs_view(c.em);
    free_timer release;
    for (auto _ : state) {
        cs_di *out = cs_di_multiply(&a, &a);
        // SkipWithError does not leave the loop body, so the lines below still run with a null
        // result; cs_di_spfree accepts null.
        if (!out) state.SkipWithError("cs_multiply failed");
        state.PauseTiming();
        release.time([&] { cs_di_spfree(out); });
        heap_reset();
        state.ResumeTiming();
    }
    release.report(state);
}

// The floor of a product that stores one allocation per element: as many
// element-sized mallocs as the product has elements, each written once.
void multiply_malloc_floor(benchmark::State &state, case_data &c) {
    // Eigen's product is computed once, outside the timing, only for its element count. The
    // operands of the cases that use this are all positive, so no sum cancels to zero and the
    // count is that of the positions reached.
    const eigen_matrix product = c.em * c.em;
    const auto count = static_cast<std::size_t>(product.nonZeros());
    std::vector<vorn_element *> elements(count);
    const std::size_t bytes = 32 + sizeof(double);  // the fields, aligned, then the value
    for (auto _ : state) {
        for (std::size_t k = 0; k < count; ++k) {
            auto *e = static_cast<vorn_element *>(std::malloc(bytes));
            // Writing to each block makes the run pay for the memory pages it touches, as a real
            // product would. The pointer array is allocated and filled before the loop, so its
            // first use is not charged to the run.
            e->row = e->col = static_cast<uint32_t>(k);
            e->row_next = e->col_next = nullptr;
            elements[k] = e;
        }
        state.PauseTiming();
        for (vorn_element *e : elements) std::free(e);
        heap_reset();
        state.ResumeTiming();
    }
    state.counters["elements"] = static_cast<double>(count);
}

// The generic path: a descriptor and a record of the caller's own, whose
// functions wrap the same double arithmetic.
void own_zero(void *, void *out) { *static_cast<double *>(out) = 0.0; }
void own_one(void *, void *out) { *static_cast<double *>(out) = 1.0; }
// Compares as a double, so -0.0 counts as zero and NaN does not.
int own_is_zero(void *, const void *v) { return *static_cast<const double *>(v) == 0.0; }
void own_multiply(void *, const void *a, const void *b, void *out) {
    *static_cast<double *>(out) = *static_cast<const double *>(a) * *static_cast<const double *>(b);
}
void own_add(void *, const void *a, const void *b, void *out) {
    *static_cast<double *>(out) = *static_cast<const double *>(a) + *static_cast<const double *>(b);
}
const vorn_value_info own_values = {sizeof(double), own_zero, own_one, own_is_zero,
                                    nullptr,        nullptr,  nullptr};
// The library's inlined double path belongs to its own record at its own address, so this record
// goes through the function pointers although the arithmetic is the same. The difference between
// g1 and p1/vorn is therefore the cost of the indirection.
const vorn_multiply_info own_multiply_info = {&own_values,  &own_values, &own_values,
                                              own_multiply, own_add,     nullptr};

// Same order of insertion as vorn_build, but each value is passed by address and must have the
// size given in own_values.
vorn_matrix *own_build(const triplets &t) {
    vorn_matrix *m = vorn_matrix_alloc(t.n, t.n, &own_values);
    for (std::size_t k = 0; k < t.size(); ++k) vorn_matrix_set(m, t.rows[k], t.cols[k], &t.values[k]);
    return m;
}

// ---------------------------------------------------------------------------
// Solves: factor (or eliminate) plus solve with one dense vector
// ---------------------------------------------------------------------------

// Gauss-Jordan consumes its matrix, so each run gets a copy, untimed.
void solve_vorn_gauss_jordan(benchmark::State &state, case_data &c) {
    std::vector<double> x;
    for (auto _ : state) {
        state.PauseTiming();
        vorn_matrix *m = vorn_matrix_double_alloc(c.t.n, c.t.n);
        vorn_matrix_copy(m, c.vm);
        x = c.b;
        state.ResumeTiming();
        // x holds the right side on entry and the solution on return, which is why it is filled
        // from c.b before each run. The residual after the loop is that of the last run and is
        // measured against the untouched triplets.
        int rc = vorn_gaussian_densevector(m, &vorn_double_gaussian_info, x.data(),
                                           &vorn_double_gaussianaugmentation_info);
        state.PauseTiming();
        if (rc == 0)
            vorn_matrix_free(m);
        else
            state.SkipWithError("singular");
        heap_reset();
        state.ResumeTiming();
    }
    state.counters["residual"] = residual(c.t, x.data(), c.b);
}

// Minor page faults of this process so far: memory touched for the first
// time since the kernel gave it, which costs about as much to clear as to
// use. A factorization that takes fresh memory every time shows here.
long minor_faults() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// Between timed runs: nothing, or (cold) the heap handed back to the kernel,
// so that every run touches fresh pages, as in a process whose allocator
// returns large blocks at once. The cold rows show the cost of the memory
// a factorization touches, whatever state the heap happens to be in.
void between_runs(bool cold) {
    if (cold) malloc_trim(0);
}

void solve_vorn_lu(benchmark::State &state, case_data &c, bool cold = false) {
    std::vector<double> x;
    long faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        x = c.b;
        between_runs(cold);
        const long before = minor_faults();
        state.ResumeTiming();
        vorn_lu *lu = nullptr;
        int rc = vorn_lu_factor(c.vm, &vorn_double_gaussian_info, nullptr, &lu, nullptr);
        if (rc == VORN_LU_OK)
            rc = vorn_lu_solve_densevector(lu, x.data(), &vorn_double_gaussianaugmentation_info);
        vorn_lu_free(lu);
        state.PauseTiming();
        faults += minor_faults() - before;
        if (rc != VORN_LU_OK) state.SkipWithError("vorn_lu failed");
        state.ResumeTiming();
    }
    state.counters["residual"] = residual(c.t, x.data(), c.b);
    state.counters["backward_error"] = backward_error(c.t, x.data(), c.b);
    state.counters["faults"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
}

// The factor and a solve refined by at most five corrections.
void solve_vorn_lu_refine(benchmark::State &state, case_data &c) {
    std::vector<double> x(c.b.size());
    double error = -1.0;
    for (auto _ : state) {
        vorn_lu *lu = nullptr;
        int rc = vorn_lu_factor(c.vm, &vorn_double_gaussian_info, nullptr, &lu, nullptr);
        if (rc == VORN_LU_OK) rc = vorn_lu_solve_refine(lu, c.vm, c.b.data(), x.data(), 5, &error);
        vorn_lu_free(lu);
        if (rc != VORN_LU_OK) state.SkipWithError("vorn_lu_solve_refine failed");
    }
    state.counters["residual"] = residual(c.t, x.data(), c.b);
    state.counters["backward_error"] = backward_error(c.t, x.data(), c.b);
}

void solve_eigen(benchmark::State &state, case_data &c) {
    Eigen::VectorXd x;
    // Lets Eigen read the shared right side in place, without a copy.
    const Eigen::Map<const Eigen::VectorXd> b(c.b.data(), c.t.n);
    for (auto _ : state) {
        // The solver object is created anew in each iteration, so ordering, symbolic analysis and
        // numeric factoring are all repeated and timed, and so is its destruction at the end of
        // the body.
        Eigen::SparseLU<eigen_matrix> lu;
        lu.compute(c.em);
        if (lu.info() != Eigen::Success) state.SkipWithError("SparseLU failed");
        x = lu.solve(b);
    }
    state.counters["residual"] = residual(c.t, x.data(), c.b);
}

// cs_lusol with AMD on A + A' and partial pivoting (tol 1).
void solve_cxsparse(benchmark::State &state, case_data &c) {
    cs_di a = cs_view(c.em);
    std::vector<double> x;
    for (auto _ : state) {
        state.PauseTiming();
        x = c.b;
        state.ResumeTiming();
        // Overwrites x with the solution and returns 0 on failure, so the right side has to be
        // restored before each call.
        if (!cs_di_lusol(1, &a, x.data(), 1.0)) state.SkipWithError("cs_lusol failed");
    }
    state.counters["residual"] = residual(c.t, x.data(), c.b);
}

void solve_klu(benchmark::State &state, case_data &c, bool cold = false) {
    std::vector<double> x;
    int *p = c.em.outerIndexPtr(), *i = c.em.innerIndexPtr();
    long faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        x = c.b;
        between_runs(cold);
        const long before = minor_faults();
        state.ResumeTiming();
        klu_common common;
        klu_defaults(&common);
        klu_symbolic *symbolic = klu_analyze(c.t.n, p, i, &common);
        klu_numeric *numeric = symbolic ? klu_factor(p, i, c.em.valuePtr(), symbolic, &common) : nullptr;
        if (!numeric || !klu_solve(symbolic, numeric, c.t.n, 1, x.data(), &common))
            state.SkipWithError("klu failed");
        klu_free_numeric(&numeric, &common);
        klu_free_symbolic(&symbolic, &common);
        state.PauseTiming();
        faults += minor_faults() - before;
        state.ResumeTiming();
    }
    state.counters["residual"] = residual(c.t, x.data(), c.b);
    state.counters["faults"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
}

// Refactorization: the factor made once from an analysis, untimed, then
// refilled with the matrix's values (the same pattern and pivots); beside
// it KLU's klu_refactor and vorn's own full factorization of the matrix.
void refactor_vorn(benchmark::State &state, case_data &c) {
    vorn_lu_analysis *analysis = nullptr;
    vorn_lu *lu = nullptr;
    if (vorn_lu_analyze(c.vm, nullptr, &analysis) != VORN_LU_OK ||
        vorn_lu_factor_analyzed(c.vm, analysis, &vorn_double_gaussian_info, nullptr, &lu, nullptr) != VORN_LU_OK)
        state.SkipWithError("vorn_lu_factor_analyzed failed");
    for (auto _ : state)
        if (lu && vorn_lu_refactor(c.vm, &vorn_double_gaussian_info, nullptr, lu, nullptr) != VORN_LU_OK)
            state.SkipWithError("vorn_lu_refactor failed");
    vorn_lu_free(lu);
    vorn_lu_analysis_free(analysis);
}

void factor_vorn_full(benchmark::State &state, case_data &c) {
    for (auto _ : state) {
        vorn_lu *lu = nullptr;
        if (vorn_lu_factor(c.vm, &vorn_double_gaussian_info, nullptr, &lu, nullptr) != VORN_LU_OK)
            state.SkipWithError("vorn_lu_factor failed");
        state.PauseTiming();
        vorn_lu_free(lu);
        state.ResumeTiming();
    }
}

void refactor_klu(benchmark::State &state, case_data &c) {
    int *p = c.em.outerIndexPtr(), *i = c.em.innerIndexPtr();
    double *v = c.em.valuePtr();
    klu_common common;
    klu_defaults(&common);
    klu_symbolic *symbolic = klu_analyze(c.t.n, p, i, &common);
    klu_numeric *numeric = symbolic ? klu_factor(p, i, v, symbolic, &common) : nullptr;
    if (!numeric) state.SkipWithError("klu failed");
    for (auto _ : state)
        if (numeric && !klu_refactor(p, i, v, symbolic, numeric, &common)) state.SkipWithError("klu_refactor failed");
    klu_free_numeric(&numeric, &common);
    klu_free_symbolic(&symbolic, &common);
}

void solve_umfpack(benchmark::State &state, case_data &c) {
    std::vector<double> x(c.b.size());
    const int *p = c.em.outerIndexPtr(), *i = c.em.innerIndexPtr();
    const double *v = c.em.valuePtr();
    for (auto _ : state) {
        void *symbolic = nullptr, *numeric = nullptr;
        // Each step runs only if the one before returned UMFPACK_OK, and rc ends up with the first
        // other status. A warning, such as the one for a singular matrix, is not UMFPACK_OK either
        // and counts as a failure.
        int rc = umfpack_di_symbolic(c.t.n, c.t.n, p, i, v, &symbolic, nullptr, nullptr);
        if (rc == UMFPACK_OK) rc = umfpack_di_numeric(p, i, v, symbolic, &numeric, nullptr, nullptr);
        // The solve takes the matrix as well as the factors because UMFPACK refines the solution
        // iteratively by default. Unlike the in-place solvers it reads b and writes x separately,
        // so nothing needs restoring between runs.
        if (rc == UMFPACK_OK)
            rc = umfpack_di_solve(UMFPACK_A, p, i, v, x.data(), c.b.data(), numeric, nullptr, nullptr);
        if (rc != UMFPACK_OK) state.SkipWithError("umfpack failed");
        umfpack_di_free_numeric(&numeric);
        umfpack_di_free_symbolic(&symbolic);
    }
    state.counters["residual"] = residual(c.t, x.data(), c.b);
}

// ---------------------------------------------------------------------------
// Building an operand from its entries
// ---------------------------------------------------------------------------

// Storing row by row, each insert walks its column list from the head past
// every element already there: the steps that walk costs, per element.
double column_walk_steps(const triplets &t) {
    std::vector<int> in_column(static_cast<std::size_t>(t.n), 0);
    double steps = 0;
    // The post-increment adds the number of elements already in the column before counting the new
    // one. A column of 7 elements costs 0 + 1 + ... + 6 = 21 steps, or 3 per element, so the
    // banded matrix p2 comes out just under 3. The triplets must be in row-major order for the
    // model to hold, and there must be at least one.
    for (std::size_t k = 0; k < t.size(); ++k) steps += in_column[t.cols[k]]++;
    return steps / static_cast<double>(t.size());
}

void build_vorn_set(benchmark::State &state, case_data &c) {
    // Computed before the loop, so the count does not affect the measured time.
    state.counters["col_walk_steps"] = column_walk_steps(c.t);
    free_timer release;
    for (auto _ : state) {
        vorn_matrix *m = vorn_build(c.t);
        state.PauseTiming();
        release.time([&] { vorn_matrix_free(m); });
        heap_reset();
        state.ResumeTiming();
    }
    release.report(state);
}

void build_vorn_set_entries(benchmark::State &state, case_data &c) {
    free_timer release;
    for (auto _ : state) {
        vorn_matrix *m = vorn_matrix_double_alloc(c.t.n, c.t.n);
        // Hands over the same three parallel arrays in one call, so it can be compared directly
        // with the insert per element in build_vorn_set. Allocating the empty matrix is timed in
        // both.
        vorn_matrix_set_entries(m, c.t.size(), c.t.rows.data(), c.t.cols.data(), c.t.values.data());
        state.PauseTiming();
        release.time([&] { vorn_matrix_free(m); });
        heap_reset();
        state.ResumeTiming();
    }
    release.report(state);
}

void build_eigen(benchmark::State &state, case_data &c) {
    // Eigen needs its own triplet type; converting to it happens once and is not charged to the
    // build.
    const auto entries = eigen_entries(c.t);
    free_timer release;
    for (auto _ : state) {
        auto *m = new eigen_matrix(c.t.n, c.t.n);
        m->setFromTriplets(entries.begin(), entries.end());
        state.PauseTiming();
        release.time([&] { delete m; });
        heap_reset();
        state.ResumeTiming();
    }
    release.report(state);
}

void build_cxsparse(benchmark::State &state, case_data &c) {
    // The last two arguments ask for a value array and for triplet form. The capacity is the exact
    // element count, so cs_di_entry never has to enlarge the arrays. Only the compression in the
    // loop is timed, and it leaves this input intact for the next iteration.
    cs_di *entries = cs_di_spalloc(c.t.n, c.t.n, static_cast<int>(c.t.size()), 1, 1);
    for (std::size_t k = 0; k < c.t.size(); ++k)
        cs_di_entry(entries, c.t.rows[k], c.t.cols[k], c.t.values[k]);
    free_timer release;
    for (auto _ : state) {
        cs_di *m = cs_di_compress(entries);
        state.PauseTiming();
        release.time([&] { cs_di_spfree(m); });
        heap_reset();
        state.ResumeTiming();
    }
    release.report(state);
    cs_di_spfree(entries);
}

// ---------------------------------------------------------------------------
// Resident memory per stored element, measured in a fresh process of this
// program so that nothing freed earlier is reused
// ---------------------------------------------------------------------------

constexpr int memory_n = 1250000, memory_per_row = 8;  // 10 million elements, p1's density

// The second field of statm is the resident size in pages, hence the multiplication by the page
// size. Returns -1 if the file can't be read.
long resident_bytes() {
    long pages_total = 0, pages_resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f || std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2) return -1;
    std::fclose(f);
    return pages_resident * sysconf(_SC_PAGESIZE);
}

// VmHWM is the highest resident size the process has ever had, so it also catches temporary memory
// that was released before this call. A missing line leaves kb at -1 and the result negative.
long peak_resident_bytes() {
    FILE *f = std::fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    while (f && std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    if (f) std::fclose(f);
    return kb * 1024;
}

// Values of `Size` bytes for the memory cases of wider types: a double and
// then filler bytes, zero when every byte is.
template <std::size_t Size>
struct wide_value {
    static void zero(void *, void *out) { std::memset(out, 0, Size); }
    static void one(void *, void *out) {
        std::memset(out, 0, Size);
        const double x = 1.0;
        std::memcpy(out, &x, sizeof x);
    }
    // Tests the bytes and not the number, so a value whose double is -0.0 counts as nonzero here,
    // unlike in own_is_zero.
    static int is_zero(void *, const void *v) {
        const auto *b = static_cast<const unsigned char *>(v);
        for (std::size_t k = 0; k < Size; ++k)
            if (b[k]) return 0;
        return 1;
    }
    static constexpr vorn_value_info info = {Size, zero, one, is_zero, nullptr, nullptr, nullptr};
};

// The child: builds the matrix row by row through vorn_matrix_double_set
// (vorn16 and vorn32: vorn_matrix_set with values of 16 and 32 bytes; eigen:
// Eigen's setFromTriplets, for comparison) and prints the peak RSS growth
// per element.
int memory_child(const std::string &system) {
    // The seed is the same for every system, so each child stores the same 10 million positions.
    // The values run from 1.0 to 8.0 and are never zero.
    std::mt19937 rng(7);
    std::vector<int> cols;
    const long elements = static_cast<long>(memory_n) * memory_per_row;
    if (system == "vorn") {
        // Taken before the matrix exists, so that the program's own footprint is subtracted from
        // the peak. The matrix is deliberately still alive when the peak is read, and the process
        // ends right after.
        const long before = resident_bytes();
        vorn_matrix *m = vorn_matrix_double_alloc(memory_n, memory_n);
        for (int i = 0; i < memory_n; ++i) {
            random_row(rng, memory_n, memory_per_row, cols);
            for (int j : cols) vorn_matrix_double_set(m, i, j, 1.0 + (j & 7));
        }
        std::printf("%.3f\n",
                    static_cast<double>(peak_resident_bytes() - before) / static_cast<double>(elements));
        return 0;
    }
    if (system == "vorn16" || system == "vorn32") {
        const vorn_value_info *info = system == "vorn16" ? &wide_value<16>::info : &wide_value<32>::info;
        unsigned char value[32];
        // Fills the bytes after the double with something nonzero; the loop rewrites only the
        // first 8. The buffer fits the larger type, and with vorn16 only its first 16 bytes belong
        // to the value.
        std::memset(value, 0x5a, sizeof value);
        const long before = resident_bytes();
        vorn_matrix *m = vorn_matrix_alloc(memory_n, memory_n, info);
        for (int i = 0; i < memory_n; ++i) {
            random_row(rng, memory_n, memory_per_row, cols);
            for (int j : cols) {
                const double x = 1.0 + (j & 7);
                std::memcpy(value, &x, sizeof x);
                vorn_matrix_set(m, i, j, value);
            }
        }
        std::printf("%.3f\n",
                    static_cast<double>(peak_resident_bytes() - before) / static_cast<double>(elements));
        return 0;
    }
    std::vector<Eigen::Triplet<double>> entries;
    // Reserving up front matters for the measurement: a growing vector holds its old and new
    // storage at once and would push the process's peak above the baseline taken below.
    entries.reserve(static_cast<std::size_t>(elements));
    for (int i = 0; i < memory_n; ++i) {
        random_row(rng, memory_n, memory_per_row, cols);
        for (int j : cols) entries.emplace_back(i, j, 1.0 + (j & 7));
    }
    // Read after the triplet list is filled, so that list is not charged to Eigen. What is
    // measured is the growth during setFromTriplets, including its temporary storage.
    const long before = resident_bytes();
    eigen_matrix a(memory_n, memory_n);
    a.setFromTriplets(entries.begin(), entries.end());
    std::printf("%.3f\n",
                static_cast<double>(peak_resident_bytes() - before) / static_cast<double>(elements));
    return 0;
}

void memory_per_element(benchmark::State &state, const std::string &system) {
    char self[4096];
    // readlink does not terminate the string, so one byte of the buffer is kept back for the zero
    // written below.
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return state.SkipWithError("no /proc/self/exe");
    self[len] = 0;
    double bytes = -1;
    for (auto _ : state) {
        // The quotes keep a path with spaces in one piece for the shell that popen starts. main
        // sees the option and runs memory_child instead of the benchmarks; the single number it
        // prints is read back here.
        const std::string command = std::string("'") + self + "' --vorn-memory-child=" + system;
        FILE *child = popen(command.c_str(), "r");
        if (!child || std::fscanf(child, "%lf", &bytes) != 1) state.SkipWithError("memory child failed");
        if (child) pclose(child);
    }
    state.counters["bytes_per_element"] = bytes;
}

// ---------------------------------------------------------------------------
// Everyday operations: y = A x and y = A^T x, the transpose, and compressed
// columns in and out. Each timed iteration repeats the operation `batch`
// times (about four million stored elements' worth), releasing what it made
// each time, so that the small real matrices give times well above the
// clock's resolution; every system does the same number.
// ---------------------------------------------------------------------------

int batch_of(const case_data &c) {
    return std::max<int>(1, static_cast<int>(4000000 / std::max<std::size_t>(1, c.t.size())));
}

std::vector<double> operand_x(int n) {
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) x[i] = 0.5 + static_cast<double>(i % 11) * 0.125;
    return x;
}

void matvec_vorn(benchmark::State &state, case_data &c, int trans) {
    const std::vector<double> x = operand_x(c.t.n);
    std::vector<double> y(static_cast<std::size_t>(c.t.n));
    const double one = 1.0, zero = 0.0;
    const int batch = batch_of(c);
    for (auto _ : state)
        for (int r = 0; r < batch; ++r) {
            if (vorn_matrix_multiply_densevector(trans, &one, c.vm, x.data(), &zero, y.data(),
                                                 &vorn_double_matvec_info) != VORN_MATRIX_OK)
                state.SkipWithError("no memory");
            benchmark::DoNotOptimize(y.data());
        }
    state.counters["batch"] = batch;
}

void matvec_eigen(benchmark::State &state, case_data &c, bool trans) {
    const std::vector<double> xs = operand_x(c.t.n);
    const Eigen::Map<const Eigen::VectorXd> x(xs.data(), c.t.n);
    Eigen::VectorXd y(c.t.n);
    const int batch = batch_of(c);
    for (auto _ : state)
        for (int r = 0; r < batch; ++r) {
            if (trans)
                y.noalias() = c.em.transpose() * x;
            else
                y.noalias() = c.em * x;
            benchmark::DoNotOptimize(y.data());
        }
}

// cs_gaxpy adds A x to y: y is cleared first, as vorn's beta = 0 does.
void matvec_cxsparse(benchmark::State &state, case_data &c) {
    cs_di a = cs_view(c.em);
    const std::vector<double> x = operand_x(c.t.n);
    std::vector<double> y(static_cast<std::size_t>(c.t.n));
    const int batch = batch_of(c);
    for (auto _ : state)
        for (int r = 0; r < batch; ++r) {
            std::fill(y.begin(), y.end(), 0.0);
            cs_di_gaxpy(&a, x.data(), y.data());
            benchmark::DoNotOptimize(y.data());
        }
}

void transpose_vorn(benchmark::State &state, case_data &c) {
    const int batch = batch_of(c);
    for (auto _ : state)
        for (int r = 0; r < batch; ++r) {
            vorn_matrix *t = nullptr;
            if (vorn_matrix_transpose(c.vm, &t) != VORN_MATRIX_OK) state.SkipWithError("no memory");
            vorn_matrix_free(t);
        }
}

// The matrix is left as it was: the cases after this one read it in its
// own orientation and memory order (an odd count of transposes would leave
// them its transpose, its rows the old columns).
void transpose_vorn_in_place(benchmark::State &state, case_data &c) {
    const int batch = batch_of(c);
    long long done = 0;
    for (auto _ : state)
        for (int r = 0; r < batch; ++r) vorn_matrix_transpose_in_place(c.vm), ++done;
    if (done % 2) vorn_matrix_transpose_in_place(c.vm);
}

void transpose_eigen(benchmark::State &state, case_data &c) {
    const int batch = batch_of(c);
    for (auto _ : state)
        for (int r = 0; r < batch; ++r) {
            eigen_matrix t = c.em.transpose();
            benchmark::DoNotOptimize(t.valuePtr());
        }
}

// Eigen's change of storage order: compressed columns to compressed rows.
void convert_eigen(benchmark::State &state, case_data &c) {
    const int batch = batch_of(c);
    for (auto _ : state)
        for (int r = 0; r < batch; ++r) {
            Eigen::SparseMatrix<double, Eigen::RowMajor> t = c.em;
            benchmark::DoNotOptimize(t.valuePtr());
        }
}

void transpose_cxsparse(benchmark::State &state, case_data &c) {
    cs_di a = cs_view(c.em);
    const int batch = batch_of(c);
    for (auto _ : state)
        for (int r = 0; r < batch; ++r) {
            cs_di *t = cs_di_transpose(&a, 1);
            if (!t) state.SkipWithError("cs_transpose failed");
            cs_di_spfree(t);
        }
}

// Compressed columns out into arrays allocated for the purpose, as a caller
// handing the matrix to another library would.
void to_csc_vorn(benchmark::State &state, case_data &c) {
    const int batch = batch_of(c);
    const std::size_t nnz = vorn_matrix_nnz(c.vm);
    for (auto _ : state)
        for (int r = 0; r < batch; ++r) {
            auto *p = static_cast<int32_t *>(std::malloc((static_cast<std::size_t>(c.t.n) + 1) * sizeof(int32_t)));
            auto *i = static_cast<int32_t *>(std::malloc(nnz * sizeof(int32_t)));
            auto *x = static_cast<double *>(std::malloc(nnz * sizeof(double)));
            if (vorn_matrix_to_compressed(c.vm, VORN_CSC, VORN_INDEX_32, p, i, x) != VORN_MATRIX_OK)
                state.SkipWithError("too large");
            benchmark::DoNotOptimize(x);
            std::free(p), std::free(i), std::free(x);
        }
}

void from_csc_vorn(benchmark::State &state, case_data &c) {
    const int batch = batch_of(c);
    for (auto _ : state)
        for (int r = 0; r < batch; ++r) {
            vorn_matrix *m = nullptr;
            if (vorn_matrix_from_compressed(VORN_CSC, VORN_INDEX_32, c.t.n, c.t.n, c.em.outerIndexPtr(),
                                            c.em.innerIndexPtr(), c.em.valuePtr(), &vorn_double_value_info,
                                            VORN_DUPLICATES_REFUSE, nullptr, nullptr, &m) != VORN_MATRIX_OK)
                state.SkipWithError("refused");
            vorn_matrix_free(m);
        }
}

// ---------------------------------------------------------------------------
// Least squares of a tall matrix: vorn's augmented-system LU beside sparse
// QR (Eigen's SparseQR with COLAMD, CXSparse's cs_qrsol) and Eigen's dense
// Householder QR; each reports ||A^T (b - A x)||_2, which is zero at the
// exact solution.
// ---------------------------------------------------------------------------

struct lsq_data {
    vorn_test::mm_real mm;
    vorn_matrix *vm = nullptr;
    eigen_matrix em;
    std::vector<double> b;
};

lsq_data &get_lsq(const std::string &name) {
    static std::map<std::string, std::unique_ptr<lsq_data>> cases;
    auto &slot = cases[name];
    if (!slot) {
        slot = std::make_unique<lsq_data>();
        std::string error;
        if (!vorn_test::mm_read_real(matrices_dir + "/" + name + ".mtx", slot->mm, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(2);
        }
        const vorn_test::mm_real &mm = slot->mm;
        slot->vm = vorn_matrix_double_alloc(mm.n_rows, mm.n_cols);
        vorn_matrix_set_entries(slot->vm, mm.values.size(), mm.rows.data(), mm.cols.data(), mm.values.data());
        std::vector<Eigen::Triplet<double>> e;
        for (std::size_t k = 0; k < mm.values.size(); ++k)
            if (mm.values[k] != 0.0) e.emplace_back(mm.rows[k], mm.cols[k], mm.values[k]);
        slot->em.resize(mm.n_rows, mm.n_cols);
        slot->em.setFromTriplets(e.begin(), e.end());
        slot->em.makeCompressed();
        slot->b = right_side(mm.n_rows);
    }
    return *slot;
}

// ||A^T (b - A x)||_2 in long double.
double normal_residual(const lsq_data &d, const double *x) {
    const vorn_test::mm_real &mm = d.mm;
    std::vector<long double> r(d.b.begin(), d.b.end()), g(static_cast<std::size_t>(mm.n_cols), 0.0L);
    for (std::size_t k = 0; k < mm.values.size(); ++k)
        r[mm.rows[k]] -= static_cast<long double>(mm.values[k]) * x[mm.cols[k]];
    for (std::size_t k = 0; k < mm.values.size(); ++k)
        g[mm.cols[k]] += static_cast<long double>(mm.values[k]) * r[mm.rows[k]];
    long double sum = 0;
    for (long double v : g) sum += v * v;
    return static_cast<double>(std::sqrt(sum));
}

void lsq_vorn(benchmark::State &state, lsq_data &d) {
    std::vector<double> x(static_cast<std::size_t>(d.mm.n_cols));
    for (auto _ : state)
        if (vorn_lu_least_squares(d.vm, &vorn_double_gaussian_info, &vorn_double_gaussianaugmentation_info,
                                  nullptr, d.b.data(), 1, sizeof(double), x.data(), sizeof(double), nullptr,
                                  0) != VORN_LU_OK)
            state.SkipWithError("vorn_lu_least_squares failed");
    state.counters["normal_residual"] = normal_residual(d, x.data());
}

void lsq_eigen_sparse_qr(benchmark::State &state, lsq_data &d) {
    Eigen::VectorXd x;
    const Eigen::Map<const Eigen::VectorXd> b(d.b.data(), d.mm.n_rows);
    for (auto _ : state) {
        Eigen::SparseQR<eigen_matrix, Eigen::COLAMDOrdering<int>> qr;
        qr.compute(d.em);
        if (qr.info() != Eigen::Success) state.SkipWithError("SparseQR failed");
        x = qr.solve(b);
    }
    state.counters["normal_residual"] = normal_residual(d, x.data());
}

// cs_qrsol with the AMD ordering of A^T A (order 3).
void lsq_cs_qrsol(benchmark::State &state, lsq_data &d) {
    cs_di a = cs_view(d.em);
    std::vector<double> x;
    for (auto _ : state) {
        state.PauseTiming();
        x = d.b;
        state.ResumeTiming();
        if (!cs_di_qrsol(3, &a, x.data())) state.SkipWithError("cs_qrsol failed");
    }
    state.counters["normal_residual"] = normal_residual(d, x.data());
}

void lsq_eigen_dense_qr(benchmark::State &state, lsq_data &d) {
    const Eigen::MatrixXd dense(d.em);
    const Eigen::Map<const Eigen::VectorXd> b(d.b.data(), d.mm.n_rows);
    Eigen::VectorXd x;
    for (auto _ : state) x = Eigen::HouseholderQR<Eigen::MatrixXd>(dense).solve(b);
    state.counters["normal_residual"] = normal_residual(d, x.data());
}

// ---------------------------------------------------------------------------
// Registration and the closing table
// ---------------------------------------------------------------------------

struct result {
    double ms = 0;
    std::map<std::string, double> counters;
    bool failed = false;
};
// Filled by ratio_reporter and read when the table is printed. A missing key means that the system
// was not run, for example because of a filter.
std::map<std::string, result> results;  // by "case/system"
std::vector<std::string> case_order;    // cases in registration order
std::map<std::string, std::vector<std::string>> case_systems;

// The first mention of a case fixes its place in the table, and its systems keep the order in
// which they are added. A reps of 0 stands for the global setting.
void add(const std::string &case_name, const std::string &system, std::function<void(benchmark::State &)> run,
         int reps = 0) {
    if (std::find(case_order.begin(), case_order.end(), case_name) == case_order.end())
        case_order.push_back(case_name);
    case_systems[case_name].push_back(system);
    // The lambda holds its own copy of run, because the benchmark is called long after this
    // function has returned.
    auto *b = benchmark::RegisterBenchmark((case_name + "/" + system).c_str(),
                                           [run](benchmark::State &s) { run(s); });
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(reps ? reps : repetitions);
    b->ReportAggregatesOnly(true);
    // An explicit reps of 1 marks a case too costly to repeat and also pins it to one iteration.
    // Running with --reps=1 does not: reps is then still 0, and the library picks the iteration
    // count to reach 0.05 s.
    if (reps == 1)
        b->Iterations(1);
    else
        b->MinTime(0.05);
}

// Returns a function that makes the matrix, not the matrix, so registration costs nothing. A name
// not listed here is taken for a Matrix Market file; that lambda copies the name because it
// outlives the parameter.
std::function<triplets()> maker(const std::string &name) {
    if (name == "p1") return [] { return random_square(20000, 8, 1); };
    if (name == "p2") return [] { return banded(200000, 3, 2); };
    if (name == "s1") return [] { return block_diagonal(100000, 8, 3); };
    if (name == "s2") return [] { return lower_banded(200000, 4, 4); };
    if (name == "s3") return [] { return tridiagonal(3000); };
    if (name == "s4") return [] { return random_dominant(2000, 5, 5); };
    return [name] { return from_file(name); };
}

void register_everyday(const std::string &name) {
    auto make = maker(name);
    const std::string mv = name + "-matvec", tr = name + "-transpose", csc = name + "-csc";
    add(mv, "vorn_Ax", [=](auto &s) { matvec_vorn(s, get_case(name, make), VORN_NO_TRANSPOSE); });
    add(mv, "vorn_ATx", [=](auto &s) { matvec_vorn(s, get_case(name, make), VORN_TRANSPOSE); });
    add(mv, "eigen_Ax", [=](auto &s) { matvec_eigen(s, get_case(name, make), false); });
    add(mv, "eigen_ATx", [=](auto &s) { matvec_eigen(s, get_case(name, make), true); });
    add(mv, "cs_gaxpy", [=](auto &s) { matvec_cxsparse(s, get_case(name, make)); });
    add(tr, "vorn", [=](auto &s) { transpose_vorn(s, get_case(name, make)); });
    add(tr, "vorn_in_place", [=](auto &s) { transpose_vorn_in_place(s, get_case(name, make)); });
    add(tr, "eigen", [=](auto &s) { transpose_eigen(s, get_case(name, make)); });
    add(tr, "cs_transpose", [=](auto &s) { transpose_cxsparse(s, get_case(name, make)); });
    add(csc, "vorn_to_csc", [=](auto &s) { to_csc_vorn(s, get_case(name, make)); });
    add(csc, "vorn_from_csc", [=](auto &s) { from_csc_vorn(s, get_case(name, make)); });
    add(csc, "eigen_to_rowmajor", [=](auto &s) { convert_eigen(s, get_case(name, make)); });
    add(csc, "cs_transpose", [=](auto &s) { transpose_cxsparse(s, get_case(name, make)); });
}

void register_all() {
    for (const char *name : {"p1", "p2"}) {
        auto make = maker(name);
        add(name, "vorn", [=](auto &s) {
            case_data &c = get_case(name, make);
            multiply_vorn(s, c, &vorn_double_multiply_info, c.vm);
        });
        add(name, "eigen", [=](auto &s) { multiply_eigen(s, get_case(name, make)); });
        add(name, "cxsparse", [=](auto &s) { multiply_cxsparse(s, get_case(name, make)); });
        add(name, "floor_malloc", [=](auto &s) { multiply_malloc_floor(s, get_case(name, make)); });
    }
    // The machine's cores first, then the products over threads, GraphBLAS
    // beside at the same counts; the table gives each vorn row its speedup
    // over vorn_1t and its ratio to GraphBLAS at the same count.
    for (int threads : {1, 2, 4, 8})
        add("cpu-loop-threads", "vorn_" + std::to_string(threads) + "t",
            [=](auto &s) { cpu_loop_threads(s, threads); });
    for (const char *name : {"p1", "p2"}) {
        auto make = maker(name);
        const std::string threaded = std::string(name) + "-threads";
        for (int threads : {1, 2, 4, 8}) {
            const std::string count = std::to_string(threads) + "t";
            add(threaded, "vorn_" + count,
                [=](auto &s) { multiply_vorn_threads(s, get_case(name, make), threads); });
#ifdef VORN_BENCH_HAVE_GRAPHBLAS
            add(threaded, "graphblas_" + count,
                [=](auto &s) { multiply_graphblas(s, get_case(name, make), threads); });
#endif
        }
    }
    {
        auto make = maker("p1");
        add("g1", "vorn_generic", [=](auto &s) {
            case_data &c = get_case("p1", make);
            static vorn_matrix *own = own_build(c.t);
            multiply_vorn(s, c, &own_multiply_info, own);
        });
    }
    const char *solve_peers[] = {"eigen", "cxsparse", "klu", "umfpack"};
    auto add_solves = [&](const std::string &name, bool gauss_jordan, int gauss_jordan_reps) {
        auto make = maker(name);
        if (gauss_jordan)
            add(
                name, "vorn_gauss_jordan", [=](auto &s) { solve_vorn_gauss_jordan(s, get_case(name, make)); },
                gauss_jordan_reps);
        add(name, "vorn_lu", [=](auto &s) { solve_vorn_lu(s, get_case(name, make)); });
        if (!gauss_jordan)  // the real matrices
            add(name, "vorn_lu_refine", [=](auto &s) { solve_vorn_lu_refine(s, get_case(name, make)); });
        for (const char *peer : solve_peers) {
            const std::string p = peer;
            add(name, p, [=](auto &s) {
                case_data &c = get_case(name, make);
                if (p == "eigen")
                    solve_eigen(s, c);
                else if (p == "cxsparse")
                    solve_cxsparse(s, c);
                else if (p == "klu")
                    solve_klu(s, c);
                else
                    solve_umfpack(s, c);
            });
        }
    };
    add_solves("s1", true, 0);
    add_solves("s2", true, 0);
    // The large cases once more with fresh memory for every run, vorn and
    // KLU alike: a factorization that touches more memory than it needs
    // shows here even when the warm rows above reuse the heap.
    for (const char *name : {"s1", "s2"}) {
        auto make = maker(name);
        const std::string cold = std::string(name) + "-cold";
        add(cold, "vorn_lu", [=](auto &s) { solve_vorn_lu(s, get_case(name, make), true); });
        add(cold, "klu", [=](auto &s) { solve_klu(s, get_case(name, make), true); });
    }
    add_solves("s3", true, 3);
    add_solves("s4", true, 1);  // Gauss-Jordan fills the whole matrix here: one run
    for (const char *file : {"west0067", "fs_183_1", "plat362", "hor_131", "olm1000", "orsirr_1", "bcsstk13",
                             "cryg2500", "sherman5"})
        add_solves(file, false, 0);
    // Refactorization of every real matrix: "own_full_factor" is vorn's
    // own vorn_lu_factor, a peer here so that the table gives the ratio.
    for (const char *file : {"west0067", "fs_183_1", "plat362", "hor_131", "olm1000", "orsirr_1", "bcsstk13",
                             "cryg2500", "sherman5"}) {
        auto make = maker(file);
        const std::string name = std::string(file) + "-refactor";
        add(name, "vorn_refactor", [=](auto &s) { refactor_vorn(s, get_case(file, make)); });
        add(name, "klu_refactor", [=](auto &s) { refactor_klu(s, get_case(file, make)); });
        add(name, "own_full_factor", [=](auto &s) { factor_vorn_full(s, get_case(file, make)); });
    }
    for (const char *file : {"well1033", "illc1033"}) {
        const std::string f = file, name = f + "-lsq";
        add(name, "vorn_lu_least_squares", [=](auto &s) { lsq_vorn(s, get_lsq(f)); });
        add(name, "eigen_sparse_qr", [=](auto &s) { lsq_eigen_sparse_qr(s, get_lsq(f)); });
        add(name, "cs_qrsol", [=](auto &s) { lsq_cs_qrsol(s, get_lsq(f)); });
        add(name, "eigen_dense_qr", [=](auto &s) { lsq_eigen_dense_qr(s, get_lsq(f)); });
    }
    for (const char *name : {"p1", "p2"}) {
        auto make = maker(name);
        const std::string build = std::string(name) + "-build";
        add(build, "vorn_set", [=](auto &s) { build_vorn_set(s, get_case(name, make)); });
        add(build, "vorn_set_entries", [=](auto &s) { build_vorn_set_entries(s, get_case(name, make)); });
        add(build, "eigen", [=](auto &s) { build_eigen(s, get_case(name, make)); });
        add(build, "cxsparse", [=](auto &s) { build_cxsparse(s, get_case(name, make)); });
    }
    for (const char *name : {"p1", "p2", "fs_183_1", "plat362", "hor_131", "olm1000", "orsirr_1", "bcsstk13",
                             "cryg2500", "sherman5"})
        register_everyday(name);
    add(
        "memory-10M", "vorn", [](auto &s) { memory_per_element(s, "vorn"); }, 1);
    add(
        "memory-10M", "eigen", [](auto &s) { memory_per_element(s, "eigen"); }, 1);
    add(
        "memory-10M", "vorn16", [](auto &s) { memory_per_element(s, "vorn16"); }, 1);
    add(
        "memory-10M", "vorn32", [](auto &s) { memory_per_element(s, "vorn32"); }, 1);
}

// Brings times in any unit to the milliseconds of the table: 2500000 ns become 2.5. The default
// branch is the unit that is already milliseconds.
double to_ms(double t, benchmark::TimeUnit unit) {
    switch (unit) {
        case benchmark::kNanosecond:
            return t / 1e6;
        case benchmark::kMicrosecond:
            return t / 1e3;
        case benchmark::kSecond:
            return t * 1e3;
        default:
            return t;
    }
}

// The console output as usual, and the medians kept for the table.
class ratio_reporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // With several repetitions the library reports aggregates, of which only the median is
            // kept. With one repetition there are none, and the single run stands in for it.
            // Failed runs are kept in either case, so that the table can say so.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!median && !single && !run.error_occurred) continue;
            // function_name is the registered "case/system" without the suffixes the library adds
            // for repetitions or real time, so it matches the keys built in print_table.
            result &r = results[run.run_name.function_name];
            r.failed = run.error_occurred;
            r.ms = to_ms(run.GetAdjustedRealTime(), run.time_unit);
            for (const auto &[key, counter] : run.counters) r.counters[key] = counter.value;
        }
    }
    // Called once all benchmarks have finished; the ratios can't be printed earlier because they
    // need the times of every system in a case.
    void Finalize() override {
        ConsoleReporter::Finalize();
        print_table();
    }

  private:
    static std::string cell(const result *r) {
        char buf[64];
        if (!r) return "-";
        if (r->failed) return "failed";
        std::snprintf(buf, sizeof buf, "%.3f", r->ms);
        return buf;
    }
    static double counter(const result *r, const char *key) {
        auto it = r->counters.find(key);
        return it == r->counters.end() ? -1.0 : it->second;
    }
    static const result *find(const std::string &key) {
        auto it = results.find(key);
        return it == results.end() ? nullptr : &it->second;
    }
    // vorn at a thread count: its speedup over one thread, and its ratio to
    // GraphBLAS at the same count.
    static void threaded_row(const std::string &name, const std::string &v, const result *mine) {
        const std::string count = v.substr(5);
        std::printf("%-10s %-18s %10s ms", name.c_str(), v.c_str(), cell(mine).c_str());
        const result *one = find(name + "/vorn_1t");
        if (one && !one->failed && !mine->failed && mine->ms > 0)
            std::printf(" | speedup %.2fx", one->ms / mine->ms);
        if (name == "cpu-loop-threads") return (void)std::printf("\n");  // no peer: the machine's reference
        const result *peer = find(name + "/graphblas_" + count);
        std::printf(" | graphblas_%s %s", count.c_str(), cell(peer).c_str());
        if (peer && !peer->failed && !mine->failed && peer->ms > 0) std::printf(" (%.2fx)", mine->ms / peer->ms);
        std::printf("\n");
    }
    static void print_table() {
        std::printf(
            "\nMedian wall times in ms, %u hardware threads (every system single-threaded but in the -threads "
            "cases); ratio = vorn / "
            "peer\n",
            std::thread::hardware_concurrency());
        for (const std::string &name : case_order) {
            std::vector<std::string> vorns, peers;
            for (const std::string &s : case_systems[name])
                (s.rfind("vorn", 0) == 0 ? vorns : peers).push_back(s);
            if (name == "g1") peers.push_back("p1/vorn");
            for (const std::string &v : vorns) {
                const result *mine = find(name + "/" + v);
                if (!mine) continue;
                if (name == "memory-10M") {
                    std::printf("%-10s %-18s %8.2f bytes/element", name.c_str(), v.c_str(),
                                counter(mine, "bytes_per_element"));
                    const result *e = find(name + "/eigen");
                    if (e && v == "vorn")
                        std::printf(" | eigen setFromTriplets peak %.2f bytes/element",
                                    counter(e, "bytes_per_element"));
                    std::printf("\n");
                    continue;
                }
                if (name.size() > 8 && name.compare(name.size() - 8, 8, "-threads") == 0) {
                    threaded_row(name, v, mine);
                    continue;
                }
                std::printf("%-10s %-18s %10s ms", name.c_str(), v.c_str(), cell(mine).c_str());
                for (const std::string &p : peers) {
                    const result *peer = find(p.find('/') == std::string::npos ? name + "/" + p : p);
                    std::printf(" | %s %s", p.c_str(), cell(peer).c_str());
                    if (peer && !peer->failed && !mine->failed && peer->ms > 0)
                        std::printf(" (%.2fx)", mine->ms / peer->ms);
                }
                if (counter(mine, "free_ms") >= 0 && mine->ms > 0)
                    std::printf(" | free %.3f ms (%.1f %%)", counter(mine, "free_ms"),
                                100.0 * counter(mine, "free_ms") / mine->ms);
                for (const std::string &p : peers) {
                    const result *peer = find(p.find('/') == std::string::npos ? name + "/" + p : p);
                    if (peer && !peer->failed && counter(peer, "free_ms") >= 0 && peer->ms > 0)
                        std::printf(" | %s free %.3f ms (%.1f %%)", p.c_str(), counter(peer, "free_ms"),
                                    100.0 * counter(peer, "free_ms") / peer->ms);
                }
                if (counter(mine, "residual") >= 0)
                    std::printf(" | residual %.1e", counter(mine, "residual"));
                if (counter(mine, "normal_residual") >= 0) {
                    std::printf(" | ||A^T r|| %.2e", counter(mine, "normal_residual"));
                    for (const std::string &p : peers) {
                        const result *peer = find(name + "/" + p);
                        if (peer && !peer->failed && counter(peer, "normal_residual") >= 0)
                            std::printf(", %s %.2e", p.c_str(), counter(peer, "normal_residual"));
                    }
                }
                if (counter(mine, "backward_error") >= 0)
                    std::printf(" | backward error %.1e", counter(mine, "backward_error"));
                if (counter(mine, "faults") >= 0) {
                    std::printf(" | page faults/run %.0f", counter(mine, "faults"));
                    const result *k = find(name + "/klu");
                    if (k && !k->failed && counter(k, "faults") >= 0) std::printf(", klu %.0f", counter(k, "faults"));
                }
                if (counter(mine, "col_walk_steps") >= 0)
                    std::printf(" | column-walk steps/insert %.2f", counter(mine, "col_walk_steps"));
                std::printf("\n");
            }
        }
    }
};

}  // namespace

int main(int argc, char **argv) {
    std::vector<char *> args;
    // Takes out the options of this program and passes on the rest, including argv[0], because the
    // library would otherwise reject them as unrecognized.
    for (int k = 0; k < argc; ++k) {
        const std::string a = argv[k];
        // Leaves before anything is registered or built, so that the child's memory baseline stays
        // small.
        if (a.rfind("--vorn-memory-child=", 0) == 0) return memory_child(a.substr(20));
        if (a.rfind("--matrices=", 0) == 0)
            matrices_dir = a.substr(11);
        else if (a.rfind("--reps=", 0) == 0)
            repetitions = std::max(1, std::atoi(a.c_str() + 7));
        else
            args.push_back(argv[k]);
    }
    int n = static_cast<int>(args.size());
    register_all();
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
