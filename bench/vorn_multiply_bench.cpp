// Sparse multiplication of doubles: the time to build the operands and the
// time to multiply them, with the number of products (pairs of elements that
// meet) per second. The scaling cases show that the cost follows the number
// of products and not the number of result positions.
#include "vorn.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// The library's own record runs inlined doubles; a copy of it at another
// address goes through the function pointers.
const vorn_multiply_info generic_record = vorn_double_multiply_info;

const vorn_multiply_info *record(const benchmark::State &state) {
    return state.range(0) ? &generic_record : &vorn_double_multiply_info;
}

// Positions of a square operand, row by row, each row's columns ascending.
struct pattern {
    int n = 0;
    std::vector<std::vector<int>> cols;
};

pattern random_pattern(int n, int per_row, unsigned seed) {
    std::mt19937 rng(seed);
    pattern p{n, std::vector<std::vector<int>>(static_cast<std::size_t>(n))};
    for (auto &row : p.cols) {
        while (static_cast<int>(row.size()) < per_row) {
            int c = static_cast<int>(rng() % static_cast<unsigned>(n));
            if (std::find(row.begin(), row.end(), c) == row.end()) row.push_back(c);
        }
        std::sort(row.begin(), row.end());
    }
    return p;
}

pattern banded_pattern(int n, int half_bandwidth) {
    pattern p{n, std::vector<std::vector<int>>(static_cast<std::size_t>(n))};
    for (int i = 0; i < n; ++i)
        for (int j = std::max(0, i - half_bandwidth); j <= std::min(n - 1, i + half_bandwidth); ++j)
            p.cols[i].push_back(j);
    return p;
}

// `count` elements spread over an n x n matrix, one in every (n / count)-th
// row, each in the column of another such row: its square has exactly
// `count` products, whatever n.
pattern sparse_pattern(int n, int count) {
    pattern p{n, std::vector<std::vector<int>>(static_cast<std::size_t>(n))};
    const int step = n / count;
    for (int t = 0; t < count; ++t)
        p.cols[static_cast<std::size_t>(t) * step].push_back(static_cast<int>((t * 7919L + 13) % count) * step);
    return p;
}

vorn_matrix *build(const pattern &p) {
    vorn_matrix *m = vorn_matrix_double_alloc(p.n, p.n);
    double v = 0.5;
    for (int i = 0; i < p.n; ++i)
        for (int j : p.cols[i]) {
            vorn_matrix_double_set(m, i, j, v);
            v = v * 1.0009765625 + 0.25;
            if (v > 8) v -= 7.5;
        }
    return m;
}

// Pairs that meet in a x a: for each element (i, k), the length of row k.
int64_t products_of_square(const pattern &p) {
    int64_t n = 0;
    for (const auto &row : p.cols)
        for (int k : row) n += static_cast<int64_t>(p.cols[k].size());
    return n;
}

int64_t elements(const vorn_matrix *m) {
    int64_t n = 0;
    for (int i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) ++n;
    return n;
}

struct operand {
    pattern p;
    vorn_matrix *m;
    int64_t products;
};

const operand &random_operand() {
    static const operand op = [] {
        pattern p = random_pattern(20000, 8, 1);
        return operand{p, build(p), products_of_square(p)};
    }();
    return op;
}

const operand &banded_operand() {
    static const operand op = [] {
        pattern p = banded_pattern(200000, 3);
        return operand{p, build(p), products_of_square(p)};
    }();
    return op;
}

// a x a into a fresh result per iteration; allocating and freeing the
// result are not timed.
void multiply_square(benchmark::State &state, const operand &a) {
    int64_t result_elements = 0;
    for (auto _ : state) {
        state.PauseTiming();
        vorn_matrix *out = vorn_matrix_double_alloc(a.p.n, a.p.n);
        state.ResumeTiming();
        vorn_multiply_matrices(a.m, a.m, out, record(state));
        state.PauseTiming();
        result_elements = elements(out);
        vorn_matrix_free(out);
        state.ResumeTiming();
    }
    state.counters["products"] = static_cast<double>(a.products);
    state.counters["result_nnz"] = static_cast<double>(result_elements);
    state.counters["products/s"] =
        benchmark::Counter(static_cast<double>(a.products), benchmark::Counter::kIsIterationInvariantRate);
}

void build_square(benchmark::State &state, const pattern &p) {
    for (auto _ : state) {
        vorn_matrix *m = build(p);
        state.PauseTiming();
        vorn_matrix_free(m);
        state.ResumeTiming();
    }
    int64_t count = 0;
    for (const auto &row : p.cols) count += static_cast<int64_t>(row.size());
    state.counters["nnz"] = static_cast<double>(count);
}

void BM_build_random_20000(benchmark::State &state) { build_square(state, random_operand().p); }
void BM_build_banded_200000(benchmark::State &state) { build_square(state, banded_operand().p); }
void BM_multiply_random_20000(benchmark::State &state) { multiply_square(state, random_operand()); }
void BM_multiply_banded_200000(benchmark::State &state) { multiply_square(state, banded_operand()); }

// Scaling in n with the products fixed: 20000 products in matrices of
// 2e4 x 2e4 up to 2e7 x 2e7 (4e8 up to 4e14 result positions). What grows
// is only the per-call work linear in n (the rows and the column workspace).
void BM_multiply_fixed_products(benchmark::State &state) {
    const int n = static_cast<int>(state.range(1));
    const pattern p = sparse_pattern(n, 20000);
    const operand a{p, build(p), products_of_square(p)};
    multiply_square(state, a);
    state.counters["positions"] = static_cast<double>(n) * n;
    vorn_matrix_free(a.m);
}

// Scaling in the products with n fixed: 100000 x 100000, 1 to 16 elements
// per row, so the products grow from 1e5 to 2.56e7.
void BM_multiply_fixed_n(benchmark::State &state) {
    const pattern p = random_pattern(100000, static_cast<int>(state.range(1)), 3);
    const operand a{p, build(p), products_of_square(p)};
    multiply_square(state, a);
    vorn_matrix_free(a.m);
}

}  // namespace

// range(0): 0 for the inlined double record, 1 for a copy of it (function pointers).
BENCHMARK(BM_build_random_20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_multiply_random_20000)->ArgName("generic")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_build_banded_200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_multiply_banded_200000)->ArgName("generic")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_multiply_fixed_products)
    ->ArgNames({"generic", "n"})
    ->ArgsProduct({{0}, {20000, 200000, 2000000, 20000000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_multiply_fixed_n)
    ->ArgNames({"generic", "per_row"})
    ->ArgsProduct({{0}, {1, 2, 4, 8, 16}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
