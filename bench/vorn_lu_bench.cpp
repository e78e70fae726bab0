// Factor + solve timings of the sparse LU beside KLU (libklu defaults), on
// Matrix Market files and on four synthetic systems, one dense right-hand
// side each. Prints one row per case: milliseconds (best of several runs),
// entries of L + U (and of the off-diagonal blocks), backward errors, ratio.
// --repeat r runs both r times, side by side, and prints the medians (of
// each time and of the ratios).
//
// --bulk times the bulk constructor beside Eigen's setFromTriplets on a
// random 20000 x 20000 matrix with 8 entries per row, given in row-major and
// in random order; with --trim the heap is trimmed between runs, so that
// every run faults its pages in afresh (as the peer benchmark does).
//
//   vorn_lu_bench [--ordering auto|colamd|amd|natural] [--threshold t] [--repeat r] [--files-only] [--vorn-only] [s1|s2|s3|s4] [file.mtx ...]
//   vorn_lu_bench --bulk [--trim] [--repeat r]
//
// --threads times vorn's factorization and solves (one right-hand side and
// 16) over the thread executor at 1, 2, 4 and 8 threads against the serial
// calls, side by side in each of r rounds, with a loop of pure arithmetic
// over the same executors first (what the machine's cores give at that
// moment): the block diagonal case s1 (12,500 blocks), the files given, and
// their direct sum eight times over. Medians and speedups over the serial
// call; a line says so should any solution differ from the serial one.
//   vorn_lu_bench --threads [--repeat r] [--files-only] [file.mtx ...]
#include <klu.h>
#include <malloc.h>

#include <Eigen/SparseCore>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpu_loop.hpp"
#include "market.hpp"
#include "vorn.h"

namespace {

struct triplets {
    std::string name;
    int n = 0;
    std::vector<int> rows, cols;
    std::vector<double> values;
    void add(int i, int j, double v) { rows.push_back(i), cols.push_back(j), values.push_back(v); }
};

// Compressed columns with summed duplicates and without stored zeros, for KLU.
struct csc {
    std::vector<int> p, i;
    std::vector<double> x;
};

csc compress(const triplets &t) {
    std::vector<std::vector<std::pair<int, double>>> cols(t.n);
    for (size_t k = 0; k < t.values.size(); ++k) cols[t.cols[k]].push_back({t.rows[k], t.values[k]});
    csc c;
    c.p.push_back(0);
    for (auto &col : cols) {
        // Later duplicates replace earlier ones, as the bulk constructor does.
        std::stable_sort(col.begin(), col.end(), [](auto &a, auto &b) { return a.first < b.first; });
        for (size_t k = 0; k < col.size(); ++k) {
            if (k + 1 < col.size() && col[k + 1].first == col[k].first) continue;
            if (col[k].second == 0.0) continue;
            c.i.push_back(col[k].first), c.x.push_back(col[k].second);
        }
        c.p.push_back(static_cast<int>(c.i.size()));
    }
    return c;
}

double backward_error(const csc &a, int n, const std::vector<double> &x, const std::vector<double> &b) {
    std::vector<long double> r(b.begin(), b.end()), row_abs(n, 0);
    long double norm_x = 0, norm_b = 0, norm_a = 0, worst = 0;
    for (int j = 0; j < n; ++j)
        for (int t = a.p[j]; t < a.p[j + 1]; ++t) {
            r[a.i[t]] -= static_cast<long double>(a.x[t]) * x[j];
            row_abs[a.i[t]] += std::fabs(a.x[t]);
        }
    for (int i = 0; i < n; ++i) {
        worst = std::max(worst, std::fabs(r[i]));
        norm_a = std::max(norm_a, row_abs[i]);
        norm_b = std::max(norm_b, static_cast<long double>(std::fabs(b[i])));
        norm_x = std::max(norm_x, static_cast<long double>(std::fabs(x[i])));
    }
    return static_cast<double>(worst / (norm_a * norm_x + norm_b));
}

bool trim = false;  // return the heap's free pages between runs

// Best wall time of f over runs that together last at least `budget_ms`.
// `after` runs untimed after each run.
template <class F, class G>
double best_ms(F &&f, G &&after, double budget_ms = 1000) {
    double best = 1e300, total = 0;
    for (int run = 0; run < 3 || (total < budget_ms && run < 200); ++run) {
        auto start = std::chrono::steady_clock::now();
        f();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, ms), total += ms;
        after();
        if (trim) malloc_trim(0);
    }
    return best;
}
template <class F>
double best_ms(F &&f) {
    return best_ms(f, [] {});
}

triplets synthetic(int which) {
    std::mt19937 rng(1234 + which);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    triplets t;
    if (which == 1) {  // block diagonal, dense 8 x 8 blocks
        t.name = "s1 blockdiag 8x8 n=100000", t.n = 100000;
        for (int b = 0; b < t.n; b += 8)
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 8; ++i) t.add(b + i, b + j, u(rng) + (i == j ? 8.0 : 0.0));
    } else if (which == 2) {  // lower triangular band
        t.name = "s2 lower band 4 n=200000", t.n = 200000;
        for (int j = 0; j < t.n; ++j)
            for (int i = j; i < std::min(t.n, j + 5); ++i) t.add(i, j, i == j ? 10.0 + u(rng) : u(rng));
    } else if (which == 3) {
        t.name = "s3 tridiagonal n=3000", t.n = 3000;
        for (int i = 0; i < t.n; ++i) {
            if (i > 0) t.add(i, i - 1, u(rng));
            t.add(i, i, 4.0 + u(rng));
            if (i + 1 < t.n) t.add(i, i + 1, u(rng));
        }
    } else {
        t.name = "s4 random 5/row n=2000", t.n = 2000;
        std::uniform_int_distribution<int> col(0, t.n - 1);
        for (int i = 0; i < t.n; ++i) {
            t.add(i, i, 10.0 + u(rng));
            for (int k = 0; k < 5; ++k) {
                int j = col(rng);
                if (j != i) t.add(i, j, u(rng));
            }
        }
    }
    return t;
}

struct result {
    double ms, err;
    size_t fill, off;
};

result run_vorn(const triplets &t, const csc &a, const std::vector<double> &b, const vorn_lu_options &o) {
    vorn_matrix *m = vorn_matrix_double_alloc(t.n, t.n);
    vorn_matrix_set_entries(m, t.values.size(), t.rows.data(), t.cols.data(), t.values.data());
    std::vector<double> x;
    result r{};
    r.ms = best_ms([&] {
        vorn_lu *lu = nullptr;
        x = b;
        if (vorn_lu_factor(m, &vorn_double_gaussian_info, &o, &lu, nullptr) != VORN_LU_OK) {
            std::fprintf(stderr, "%s: vorn LU failed\n", t.name.c_str());
            std::exit(1);
        }
        vorn_lu_solve_densevector(lu, x.data(), &vorn_double_gaussianaugmentation_info);
        r.fill = vorn_lu_nnz(lu);
        vorn_lu_free(lu);
    });
    r.err = backward_error(a, t.n, x, b);
    vorn_matrix_free(m);
    return r;
}

result run_klu(const triplets &t, csc &a, const std::vector<double> &b) {
    std::vector<double> x;
    result r{};
    r.ms = best_ms([&] {
        klu_common common;
        klu_defaults(&common);
        klu_symbolic *sym = klu_analyze(t.n, a.p.data(), a.i.data(), &common);
        klu_numeric *num = sym ? klu_factor(a.p.data(), a.i.data(), a.x.data(), sym, &common) : nullptr;
        if (!num) {
            std::fprintf(stderr, "%s: KLU failed\n", t.name.c_str());
            std::exit(1);
        }
        x = b;
        klu_solve(sym, num, t.n, 1, x.data(), &common);
        r.fill = static_cast<size_t>(num->lnz + num->unz);  // both count the diagonal
        r.fill -= static_cast<size_t>(t.n);                 // L's unit diagonal is implicit
        r.off = static_cast<size_t>(num->nzoff);
        klu_free_numeric(&num, &common);
        klu_free_symbolic(&sym, &common);
    });
    r.err = backward_error(a, t.n, x, b);
    return r;
}

// p1's operand: 8 distinct columns per row, drawn uniformly; row-major, or
// shuffled.
triplets random_square(int n, int per_row, bool shuffled) {
    std::mt19937 rng(1);
    triplets t;
    t.name = shuffled ? "bulk p1 random order" : "bulk p1 row-major";
    t.n = n;
    std::vector<int> cols;
    for (int i = 0; i < n; ++i) {
        cols.clear();
        while (static_cast<int>(cols.size()) < per_row) {
            int c = static_cast<int>(rng() % static_cast<unsigned>(n));
            if (std::find(cols.begin(), cols.end(), c) == cols.end()) cols.push_back(c);
        }
        std::sort(cols.begin(), cols.end());
        for (int j : cols) t.add(i, j, 0.5 + static_cast<double>(rng() % 1024) / 128.0);
    }
    if (shuffled) {
        std::vector<size_t> order(t.values.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::shuffle(order.begin(), order.end(), rng);
        triplets u;
        u.name = t.name, u.n = t.n;
        for (size_t k : order) u.add(t.rows[k], t.cols[k], t.values[k]);
        return u;
    }
    return t;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Matrix allocation and bulk construction against SparseMatrix construction
// and setFromTriplets, side by side in each of `rounds` repetitions (medians
// printed); freeing is not timed.
void bulk_table(int rounds) {
    std::printf("%-28s %10s %10s %7s\n", "case", "vorn ms", "Eigen ms", "ratio");
    for (bool shuffled : {false, true}) {
        const triplets t = random_square(20000, 8, shuffled);
        std::vector<Eigen::Triplet<double>> entries;
        for (size_t k = 0; k < t.values.size(); ++k) entries.emplace_back(t.rows[k], t.cols[k], t.values[k]);
        std::vector<double> vs, ks, ratios;
        for (int r = 0; r < rounds; ++r) {
            vorn_matrix *m = nullptr;
            const double v = best_ms(
                [&] {
                    m = vorn_matrix_double_alloc(t.n, t.n);
                    vorn_matrix_set_entries(m, t.values.size(), t.rows.data(), t.cols.data(), t.values.data());
                },
                [&] { vorn_matrix_free(m); }, 500);
            Eigen::SparseMatrix<double> *e = nullptr;
            const double k = best_ms(
                [&] {
                    e = new Eigen::SparseMatrix<double>(t.n, t.n);
                    e->setFromTriplets(entries.begin(), entries.end());
                },
                [&] { delete e; }, 500);
            vs.push_back(v), ks.push_back(k), ratios.push_back(v / k);
        }
        std::printf("%-28s %10.3f %10.3f %6.2fx\n", t.name.c_str(), median(vs), median(ks), median(ratios));
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// --threads: the LU over the thread executor against the serial call
// ---------------------------------------------------------------------------

// The direct sum of the cases given: each a diagonal block of the result,
// `copies` times over.
triplets direct_sum(const std::vector<triplets> &parts, int copies, const std::string &name) {
    triplets t;
    t.name = name;
    for (int c = 0; c < copies; ++c)
        for (const triplets &p : parts) {
            for (std::size_t k = 0; k < p.values.size(); ++k) t.add(t.n + p.rows[k], t.n + p.cols[k], p.values[k]);
            t.n += p.n;
        }
    return t;
}

// A loop of pure arithmetic in 64 pieces over the executor: how many cores
// the machine gives the run at each count, free of memory traffic.
double cpu_loop_ms(const vorn_executor *ex) {
    constexpr auto body = vorn_bench::cpu_loop_pieces<2000000>;
    std::atomic<uint64_t> sink{0};
    auto start = std::chrono::steady_clock::now();
    if (ex)
        ex->parallel_for(ex->context, 64, body, &sink);
    else
        body(&sink, 0, 64);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Times of one case: the factorization, a solve of one right-hand side and
// of 16, by the serial calls (executor null) and over `ex`.
struct lu_times {
    double factor, solve1, solve16;
};

lu_times time_lu(vorn_matrix *m, const vorn_lu_options &base, const vorn_executor *ex, uint64_t &check) {
    vorn_lu_options o = base;
    o.executor = ex;
    lu_times t{};
    auto start = std::chrono::steady_clock::now();
    auto lap = [&] {
        const auto now = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(now - start).count();
        start = now;
        return ms;
    };
    vorn_lu *lu = nullptr;
    if (vorn_lu_factor(m, &vorn_double_gaussian_info, &o, &lu, nullptr) != VORN_LU_OK) std::exit(1);
    t.factor = lap();
    const auto n = static_cast<std::size_t>(m->n_rows);
    std::vector<double> b(n * 16);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = 1.0 + static_cast<double>(i % 7) * 0.25;
    lap();
    auto solve = [&](int cols) {
        return ex ? vorn_lu_solve_densematrix_parallel(lu, b.data(), cols, 16 * sizeof(double),
                                                       &vorn_double_gaussianaugmentation_info, ex)
                  : vorn_lu_solve_densematrix(lu, b.data(), cols, 16 * sizeof(double),
                                              &vorn_double_gaussianaugmentation_info);
    };
    solve(1);
    t.solve1 = lap();
    solve(16);
    t.solve16 = lap();
    // Every run must give the same bits: a checksum of the solutions.
    uint64_t sum = 0;
    for (double x : b) {
        uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        sum = sum * 31 + bits;
    }
    check = sum;
    vorn_lu_free(lu);
    return t;
}

int threads_table(const std::vector<triplets> &cases, int rounds) {
    const int counts[] = {1, 2, 4, 8};
    std::vector<vorn_executor *> executors;
    for (int c : counts) executors.push_back(vorn_thread_executor_create(c));
    {
        // The machine's load and the pure arithmetic first.
        std::vector<std::vector<double>> loop(5);
        for (int r = 0; r < std::max(3, rounds); ++r) {
            loop[0].push_back(cpu_loop_ms(nullptr));
            for (int c = 0; c < 4; ++c) loop[c + 1].push_back(cpu_loop_ms(executors[c]));
        }
        std::printf("%-34s %9s", "case (medians of ms)", "serial");
        for (int c : counts) std::printf(" %8dT %6s", c, "x");
        std::printf("\n%-34s %9.2f", "cpu loop, 64 pieces", median(loop[0]));
        for (int c = 0; c < 4; ++c) std::printf(" %9.2f %5.2fx", median(loop[c + 1]), median(loop[0]) / median(loop[c + 1]));
        std::printf("\n");
    }
    vorn_lu_options o;
    vorn_lu_options_init(&o, sizeof o);
    for (const triplets &t : cases) {
        vorn_matrix *m = vorn_matrix_double_alloc(t.n, t.n);
        vorn_matrix_set_entries(m, t.values.size(), t.rows.data(), t.cols.data(), t.values.data());
        // The serial call and each count stand side by side in every round,
        // so that a change of the load falls on all of them.
        std::vector<std::vector<lu_times>> runs(5);
        uint64_t expected = 0, got = 0;
        bool same = true;
        for (int r = 0; r < rounds; ++r) {
            runs[0].push_back(time_lu(m, o, nullptr, expected));
            for (int c = 0; c < 4; ++c) {
                runs[c + 1].push_back(time_lu(m, o, executors[c], got));
                same = same && got == expected;
            }
        }
        auto column = [&](int which, double lu_times::*field) {
            std::vector<double> v;
            for (const lu_times &x : runs[which]) v.push_back(x.*field);
            return median(v);
        };
        const std::pair<const char *, double lu_times::*> rows[] = {
            {"factor", &lu_times::factor}, {"solve 1 rhs", &lu_times::solve1}, {"solve 16 rhs", &lu_times::solve16}};
        for (const auto &[what, field] : rows) {
            std::printf("%-34s %9.2f", (t.name.substr(0, 20) + ", " + what).c_str(), column(0, field));
            for (int c = 0; c < 4; ++c)
                std::printf(" %9.2f %5.2fx", column(c + 1, field), column(0, field) / column(c + 1, field));
            std::printf("\n");
        }
        if (!same) std::printf("%s: SOLUTIONS DIFFER FROM THE SERIAL CALL'S\n", t.name.c_str());
        vorn_matrix_free(m);
    }
    for (vorn_executor *ex : executors) vorn_thread_executor_free(ex);
    return 0;
}

int main(int argc, char **argv) {
    int rounds = 1;  // LU: repetitions of the vorn and KLU timings
    vorn_lu_options o;
    vorn_lu_options_default(&o);
    std::vector<triplets> cases;
    bool synthetic_cases = true, klu = true, threads = false;
    for (int k = 1; k < argc; ++k) {
        std::string arg = argv[k];
        if (arg == "--ordering" && k + 1 < argc) {
            std::string v = argv[++k];
            o.ordering = v == "auto"     ? VORN_LU_ORDER_AUTO
                         : v == "colamd" ? VORN_LU_ORDER_COLAMD
                         : v == "amd"  ? VORN_LU_ORDER_AMD
                         : v == "natural" ? VORN_LU_ORDER_NATURAL
                                          : o.ordering;
            continue;
        }
        if (arg == "--bulk") {
            for (int r = k + 1; r < argc; ++r) {
                if (std::string(argv[r]) == "--trim") trim = true;
                if (std::string(argv[r]) == "--repeat" && r + 1 < argc) rounds = std::max(1, std::atoi(argv[r + 1]));
            }
            bulk_table(rounds);
            return 0;
        }
        if (arg == "--repeat" && k + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++k]));
            continue;
        }
        if (arg == "--threads") {
            threads = true;
            continue;
        }
        if (arg == "--vorn-only") {  // for profiling
            klu = false;
            continue;
        }
        if (arg == "--files-only") {
            synthetic_cases = false;
            continue;
        }
        if (arg.size() == 2 && arg[0] == 's' && arg[1] >= '1' && arg[1] <= '4') {  // one synthetic case
            cases.push_back(synthetic(arg[1] - '0'));
            synthetic_cases = false;
            continue;
        }
        if (arg == "--threshold" && k + 1 < argc) {
            o.threshold = std::atof(argv[++k]);
            continue;
        }
        vorn_test::mm_real mm;
        std::string error;
        if (!vorn_test::mm_read_real(arg, mm, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        if (mm.n_rows != mm.n_cols) continue;  // square systems only
        triplets t;
        t.name = arg.substr(arg.find_last_of('/') + 1);
        t.n = mm.n_rows, t.rows = mm.rows, t.cols = mm.cols, t.values = mm.values;
        cases.push_back(std::move(t));
    }
    if (threads) {
        // The block diagonal case, the files given one by one and, when
        // there are several, their direct sum eight times over.
        std::vector<triplets> all;
        if (synthetic_cases) all.push_back(synthetic(1));
        for (const triplets &t : cases) all.push_back(t);
        if (cases.size() > 1) all.push_back(direct_sum(cases, 8, "files, direct sum x8"));
        return threads_table(all, rounds);
    }
    for (int s = 1; s <= 4 && synthetic_cases; ++s) cases.push_back(synthetic(s));
    std::printf("%-28s %10s %10s %7s %10s %10s %9s %9s %9s\n", "case", "vorn ms", "KLU ms", "ratio",
                "vorn fill", "KLU fill", "KLU off", "vorn err", "KLU err");
    for (const triplets &t : cases) {
        csc a = compress(t);
        std::vector<double> b(t.n);
        for (int i = 0; i < t.n; ++i) b[i] = 1.0 + (i % 7) * 0.25;
        // The two stand side by side in each repetition, so that a change in
        // the machine's load falls on both; medians of each and of the ratios.
        std::vector<double> vs, ks, ratios;
        result v{}, k{1, 0, 0, 0};
        for (int r = 0; r < rounds; ++r) {
            v = run_vorn(t, a, b, o);
            if (klu) k = run_klu(t, a, b);
            vs.push_back(v.ms), ks.push_back(k.ms), ratios.push_back(v.ms / k.ms);
        }
        std::printf("%-28s %10.3f %10.3f %6.2fx %10zu %10zu %9zu %9.1e %9.1e\n", t.name.c_str(), median(vs),
                    median(ks), median(ratios), v.fill, k.fill, k.off, v.err, k.err);
    }
    return 0;
}
