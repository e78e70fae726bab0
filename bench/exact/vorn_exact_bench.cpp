// libvorn_exact beside the exact solvers its users would otherwise pick:
// LinBox (Dixon's p-adic solver on its sparse elimination modulo p, and its
// determinant over Q), FLINT (dense fmpq_mat solve and determinant, for
// n <= --flint-max) and SLIP LU (SuiteSparse's exact LU). Each real matrix of
// data/ is read with every value the exact rational of its decimal
// text, with b = A * ones and with a random integer b (whose solution is of
// full size, near the Hadamard bound). The growth family is one generated
// sparse matrix (n = 120, five entries a row) whose entries are random
// integers of 64, 128, ..., 2048 bits, with a random integer b: a closing
// table shows the time against the p-adic digits the answer takes, and the
// time's ratio from one size to the next (twice the digits).
//
// Every run happens in a child process with a time limit (--limit=SECONDS,
// default 120), so that a peer that takes too long is reported as such
// instead of stopping the benchmark. The child builds the system's own input
// form, times only the solve (or determinant), then checks the answer
// exactly: a solution by A_int num = den b_int over the integers (A_int the
// rows scaled to integers), a determinant by agreement with every other
// system's. The median of up to --reps=N runs (default 3, fewer once a
// case's runs have taken 20 s) goes into a closing table of ratios
// vorn / peer.
//
// Extra options: --matrices=DIR (default data/), --only=NAME,NAME,...,
// --flint-max=N, --no-fork (every run in this process, without the limit);
// --only=grow picks the growth family; --threads=1,2,4,8 times vorn's
// determinants (and with --rank its ranks over Q, LinBox's beside) at each
// count over a thread executor, and closes with a loop of integer
// arithmetic at the same counts, the machine's own scaling at that moment,
// and the load average.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mm_rational.hpp"
#include "peers.hpp"
#include "vorn_exact.h"

namespace exact_bench {

namespace {

std::string matrices_dir = VORN_BENCH_DATA_DIR;
int repetitions = 3;
int limit_seconds = 120;
int flint_max = 1100;
bool no_fork = false;  // --no-fork: run in this process (for perf and debuggers)
std::vector<std::string> only;
std::vector<int> thread_counts = {1};  // --threads=1,2,4,8: vorn's det and rank at each
bool with_rank = false;                // --rank: ranks over Q too

// ---------------------------------------------------------------------------
// Problems
// ---------------------------------------------------------------------------

void scale_rows(problem &p) {
    p.int_values.resize(p.values.size());
    p.int_b.resize(static_cast<size_t>(p.n));
    // The scales start at 1, the neutral value for the lcm, so a row of integers keeps its values.
    p.row_scale.assign(static_cast<size_t>(p.n), 1);
    for (size_t k = 0; k < p.values.size(); ++k) {
        mpz_class &s = p.row_scale[static_cast<size_t>(p.rows[k])];
        mpz_lcm(s.get_mpz_t(), s.get_mpz_t(), p.values[k].get_den_mpz_t());
    }
    // The right-hand side joins the same lcm, so that one factor clears a whole equation. A row
    // with entries 1/2 and 1/3 and b = 5/6 gets scale 6 and becomes 3, 2 and 5.
    for (int i = 0; i < p.n; ++i) {
        mpz_class &s = p.row_scale[static_cast<size_t>(i)];
        mpz_lcm(s.get_mpz_t(), s.get_mpz_t(), p.b[static_cast<size_t>(i)].get_den_mpz_t());
    }
    for (size_t k = 0; k < p.values.size(); ++k) {
        const mpq_class &v = p.values[k];
        // The scale is a multiple of this denominator, so the division is exact. It must wait
        // until both lcm loops are done, as a later entry can still raise the scale of the row.
        p.int_values[k] = v.get_num() * (p.row_scale[static_cast<size_t>(p.rows[k])] / v.get_den());
    }
    for (int i = 0; i < p.n; ++i) {
        const mpq_class &v = p.b[static_cast<size_t>(i)];
        p.int_b[static_cast<size_t>(i)] = v.get_num() * (p.row_scale[static_cast<size_t>(i)] / v.get_den());
    }
}

// The growth family's matrix "grow<BITS>": the same pattern and signs for
// every size, entries of exactly BITS bits.
constexpr int grow_n = 120, grow_per_row = 5;
constexpr int grow_bits[] = {64, 128, 256, 512, 1024, 2048};

problem generated(const std::string &name) {
    problem p;
    p.name = name;
    p.n = grow_n;
    const unsigned long bits = std::stoul(name.substr(4));
    std::mt19937_64 pattern(20270102);
    gmp_randclass values(gmp_randinit_default);
    values.seed(20270102);
    for (int i = 0; i < p.n; ++i) {
        std::vector<int> cols{i};
        while (static_cast<int>(cols.size()) < grow_per_row) {
            const int j = static_cast<int>(pattern() % static_cast<unsigned>(p.n));
            if (std::find(cols.begin(), cols.end(), j) == cols.end()) cols.push_back(j);
        }
        std::sort(cols.begin(), cols.end());
        for (int j : cols) {
            mpz_class v = values.get_z_bits(bits - 1);
            mpz_setbit(v.get_mpz_t(), bits - 1);
            if (pattern() & 1) v = -v;
            p.rows.push_back(i);
            p.cols.push_back(j);
            p.values.emplace_back(v);
        }
    }
    std::mt19937_64 rng(20240601);
    p.b.assign(static_cast<size_t>(p.n), 0);
    for (auto &v : p.b) v = static_cast<long>(rng() % 2001) - 1000;
    scale_rows(p);
    return p;
}

// kind 0: b = A * ones; kind 1: b random integers in [-1000, 1000].
problem load(const std::string &name, int kind) {
    if (name.rfind("grow", 0) == 0) return generated(name);
    problem p;
    vorn_test::mm_rational m;
    std::string error;
    if (!vorn_test::mm_read_rational(matrices_dir + "/" + name + ".mtx", m, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    p.name = name;
    p.n = m.n_rows;
    // Row-major order, as every system builds fastest from it.
    std::vector<size_t> order(m.rows.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return m.rows[a] != m.rows[b] ? m.rows[a] < m.rows[b] : m.cols[a] < m.cols[b];
    });
    p.b.assign(static_cast<size_t>(p.n), 0);
    for (size_t k : order) {
        p.rows.push_back(m.rows[k]);
        p.cols.push_back(m.cols[k]);
        p.values.emplace_back(mpq_class(&m.values[k]));
        if (kind == 0) p.b[static_cast<size_t>(m.rows[k])] += p.values.back();
    }
    if (kind == 1) {
        std::mt19937_64 rng(20240601);
        for (auto &v : p.b) v = static_cast<long>(rng() % 2001) - 1000;
    }
    scale_rows(p);
    return p;
}

// Problems loaded so far, by name and kind. References into a std::map stay valid when others are
// added, so get() can hand them out.
std::map<std::string, problem> problems;
const problem &get(const std::string &name, int kind) {
    const std::string key = name + "/" + std::to_string(kind);
    auto it = problems.find(key);
    // Loaded at first use, in the parent: forked children inherit the finished problem, and
    // reading the file counts neither as solve time nor against the limit.
    if (it == problems.end()) it = problems.emplace(key, load(name, kind)).first;
    return it->second;
}

// A_int num = den b_int, row by row.
bool check(const problem &p, const answer &a) {
    // A zero denominator must be refused first. With num all zero and den = 0 both sides below
    // would be 0 for any b, and a meaningless answer would pass.
    if (a.num.size() != static_cast<size_t>(p.n) || a.den == 0) return false;
    // Accumulates A_int * num in one pass over the entries, in whatever order they come. The row
    // scale sits on both sides of the equation and cancels, so this proves A x = b without
    // rounding.
    std::vector<mpz_class> sum(static_cast<size_t>(p.n), 0);
    for (size_t k = 0; k < p.rows.size(); ++k)
        mpz_addmul(sum[static_cast<size_t>(p.rows[k])].get_mpz_t(), p.int_values[k].get_mpz_t(),
                   a.num[static_cast<size_t>(p.cols[k])].get_mpz_t());
    for (int i = 0; i < p.n; ++i)
        if (sum[static_cast<size_t>(i)] != a.den * p.int_b[static_cast<size_t>(i)]) return false;
    return true;
}

// ---------------------------------------------------------------------------
// vorn
// ---------------------------------------------------------------------------

vorn_matrix *vorn_build(const problem &p) {
    // Turns the problem's triplets into the library's matrix, from the rational values and not the
    // scaled integers. Both vorn_solve and vorn_det call this before they start their clock, and
    // both free the matrix themselves.
    vorn_matrix *a = vorn_matrix_alloc(p.n, p.n, &vorn_mpq_value_info);
    std::vector<__mpq_struct> values(p.values.size());
    for (size_t k = 0; k < values.size(); ++k) {
        mpq_init(&values[k]);
        mpq_set(&values[k], p.values[k].get_mpq_t());
    }
    vorn_matrix_set_entries(a, values.size(), p.rows.data(), p.cols.data(), values.data());
    return a;
}

bool vorn_solve(const problem &p, answer &out, double &seconds, std::string &note) {
    vorn_matrix *a = vorn_build(p);
    // The solver takes plain arrays of GMP structs, which have no constructors: each element is
    // initialised by hand before the call and cleared by hand after it.
    std::vector<__mpq_struct> b(static_cast<size_t>(p.n));
    std::vector<__mpz_struct> num(static_cast<size_t>(p.n));
    mpz_t den;
    mpz_init(den);
    for (int i = 0; i < p.n; ++i) {
        mpq_init(&b[static_cast<size_t>(i)]);
        mpq_set(&b[static_cast<size_t>(i)], p.b[static_cast<size_t>(i)].get_mpq_t());
        mpz_init(&num[static_cast<size_t>(i)]);
    }
    vorn_exact_info info;
    auto t0 = std::chrono::steady_clock::now();
    int rc = vorn_exact_solve_common(a, b.data(), 1, num.data(), den, nullptr, &info);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    char buf[160];
    // The solver's own statistics become the note, which print_table puts at the end of the case's
    // row.
    std::snprintf(buf, sizeof buf, "%ld digits of %ld, %zu bits, LU %zu", info.steps, info.bound_steps,
                  info.max_bits, info.lu_nnz);
    note = buf;
    out.num.resize(static_cast<size_t>(p.n));
    for (int i = 0; i < p.n; ++i) {
        // mpz_class copies the number, so the raw one can be cleared right after. This runs
        // whatever rc says, so that the cleanup is shared; out counts as an answer only if the
        // function returns true.
        out.num[static_cast<size_t>(i)] = mpz_class(&num[static_cast<size_t>(i)]);
        mpq_clear(&b[static_cast<size_t>(i)]);
        mpz_clear(&num[static_cast<size_t>(i)]);
    }
    out.den = mpz_class(den);
    mpz_clear(den);
    vorn_matrix_free(a);
    return rc == VORN_EXACT_OK;
}

// The options of a run on `threads` threads: a thread executor made in this
// process (a child of the fork, which has none of its parent's threads),
// none for one thread.
struct threads_for_run {
    vorn_executor *executor = nullptr;
    vorn_exact_options options;
    explicit threads_for_run(int threads) {
        if (threads > 1) executor = vorn_thread_executor_create(threads);
        vorn_exact_options_init(&options, sizeof options);
        options.executor = executor;
    }
    ~threads_for_run() { vorn_thread_executor_free(executor); }
};

bool vorn_det(const problem &p, mpq_class &det, double &seconds, int threads, std::string &note) {
    vorn_matrix *a = vorn_build(p);
    vorn_exact_info info;
    threads_for_run run(threads);
    auto t0 = std::chrono::steady_clock::now();
    int rc = vorn_exact_determinant(a, det.get_mpq_t(), &run.options, &info);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    note = std::to_string(info.primes) + " primes, " + std::to_string(info.steps) + " digits";
    vorn_matrix_free(a);
    return rc == VORN_EXACT_OK;
}

bool vorn_rank(const problem &p, long &rank, double &seconds, int threads) {
    vorn_matrix *a = vorn_build(p);
    vorn_exact_info info;
    threads_for_run run(threads);
    int r = -1;
    auto t0 = std::chrono::steady_clock::now();
    int rc = vorn_exact_rank(a, &r, &run.options, &info);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rank = r;
    vorn_matrix_free(a);
    return rc == VORN_EXACT_OK;
}

// A loop of integer arithmetic alone on `threads` threads at once, each the
// same work: how many cores the machine gives this run just now.
double cpu_loop_seconds(int threads) {
    auto work = [] {
        uint64_t x = 88172645463325252ull;
        for (long k = 0; k < 150000000; ++k) x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        benchmark::DoNotOptimize(x);
    };
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> team;
    for (int t = 0; t < threads; ++t) team.emplace_back(work);
    for (auto &th : team) th.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// ---------------------------------------------------------------------------
// Runs in a child with a time limit
// ---------------------------------------------------------------------------

using solver = std::function<bool(const problem &, answer &, double &, std::string &)>;

// The result of one run as the parent sees it. With ok false and timed_out false the run failed,
// and note may say why.
struct outcome {
    bool ok = false, timed_out = false;
    double seconds = 0;
    std::string note;  // what the child reports besides the time
};

// Forks; the child runs `body`, which writes its report line into `report`.
outcome in_child(const std::function<bool(double &, std::string &)> &body) {
    int fd[2];
    outcome o;
    // Calls body directly, so nothing bounds its time and a crash takes the benchmark down with
    // it.
    if (no_fork) {
        o.ok = body(o.seconds, o.note);
        return o;
    }
    if (pipe(fd) != 0) return o;
    // Output still in the buffer would be copied into the child by fork and could then appear
    // twice.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        // Nothing here handles SIGALRM, so it ends the child. The limit is elapsed time for the
        // whole body, which includes building the input and checking the answer, not just the
        // timed solve.
        alarm(static_cast<unsigned>(limit_seconds));
        double seconds = 0;
        std::string report;
        bool ok = body(seconds, report);
        // The report is a single line: a word, the seconds with six decimals, then free text, such
        // as "ok 0.012346 value ...". The parent reads up to the first newline, so a note must not
        // contain one.
        std::string line = (ok ? "ok " : "bad ") + std::to_string(seconds) + " " + report + "\n";
        if (write(fd[1], line.data(), line.size()) < 0) _exit(2);
        // _exit skips the exit handlers and stream buffers inherited from the parent, which should
        // run once, in the parent.
        _exit(0);
    }
    // The parent has to give up its own write end, or the read loop below would never see the end
    // of the data and would hang after the child is gone.
    close(fd[1]);
    std::string text;
    char buf[4096];
    ssize_t got;
    while ((got = read(fd[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(got));
    close(fd[0]);
    int status = 0;
    // Waits after the pipe is drained, not before: a child blocked on a full pipe would never
    // exit. The wait also collects the child, so no zombie is left.
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
        o.timed_out = true;
        return o;
    }
    if (WIFSIGNALED(status)) {
        o.note = "ended by signal " + std::to_string(WTERMSIG(status));
        return o;
    }
    std::istringstream in(text);
    std::string word;
    in >> word >> o.seconds;
    // A child that exits without a report leaves text empty; word is then empty too, and the run
    // counts as failed.
    o.ok = word == "ok";
    std::getline(in, o.note);
    if (!o.note.empty() && o.note[0] == ' ') o.note.erase(0, 1);
    return o;
}

// All runs of one system on one case. If a run fails or times out the whole entry is marked so,
// even when earlier runs left times in seconds.
struct result {
    std::vector<double> seconds;
    bool failed = false, timed_out = false;
    std::string note;
    double median() const {
        std::vector<double> s = seconds;
        std::sort(s.begin(), s.end());
        // Takes the middle of three runs; of two it takes the slower, as index 2 / 2 = 1 is the
        // larger value.
        return s.empty() ? 0 : s[s.size() / 2];
    }
};
std::map<std::string, result> results;  // by "case/system"
// Case names in order of registration, which is the order of the table's rows; the maps alone
// would give them alphabetically.
std::vector<std::string> case_order;
std::map<std::string, std::vector<std::string>> case_systems;

void record(const std::string &case_name, const std::string &system) {
    if (std::find(case_order.begin(), case_order.end(), case_name) == case_order.end())
        case_order.push_back(case_name);
    case_systems[case_name].push_back(system);
}

// Repeats `once` up to the repetition count (fewer for long runs) and
// reports the median as the iteration time.
void run_repeated(benchmark::State &state, const std::string &key, const std::function<outcome()> &once) {
    for (auto _ : state) {
        result &r = results[key];
        r = result{};
        double total = 0;
        // The first run is unconditional, later ones need less than 20 s of solve time so far. At
        // 12 s each, a second run starts at 12 s and a third does not, as the total is then 24 s.
        for (int rep = 0; rep < repetitions && (rep == 0 || total < 20.0); ++rep) {
            outcome o = once();
            if (o.timed_out) {
                r.timed_out = true;
                break;
            }
            if (!o.ok) {
                r.failed = true;
                r.note = o.note;
                break;
            }
            r.seconds.push_back(o.seconds);
            r.note = o.note;
            total += o.seconds;
        }
        if (r.timed_out) {
            state.SkipWithError(("over the time limit of " + std::to_string(limit_seconds) + " s").c_str());
            return;
        }
        if (r.failed) {
            state.SkipWithError(("failed or wrong: " + r.note).c_str());
            return;
        }
        // The benchmarks are registered with manual time and one iteration, so this median, in
        // seconds, is what the library reports. Forking, building and checking are left out of it.
        state.SetIterationTime(r.median());
        state.counters["runs"] = static_cast<double>(r.seconds.size());
    }
}

// Registers one timed case: `body` runs in a child with the time limit,
// timing its own work and writing its report line.
using child_body = std::function<bool(const problem &, double &, std::string &)>;

void add_case(const std::string &group, const std::string &name, int kind, const std::string &case_name,
              const std::string &system, child_body body) {
    record(case_name, system);
    const std::string key = case_name + "/" + system;
    benchmark::RegisterBenchmark((group + "/" + key).c_str(),
                                 [=](benchmark::State &s) {
                                     const problem &p = get(name, kind);
                                     run_repeated(s, key, [&] {
                                         return in_child(
                                             [&](double &sec, std::string &note) { return body(p, sec, note); });
                                     });
                                 })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

void add_solve(const std::string &name, int kind, const std::string &system, solver solve) {
    add_case("solve", name, kind, name + (kind == 0 ? "/ones" : "/random"), system,
             [solve](const problem &p, double &sec, std::string &note) {
                 answer a;
                 if (!solve(p, a, sec, note)) return false;
                 if (check(p, a)) return true;
                 note = "answer fails the exact check";
                 return false;
             });
}

// Determinants: the child reports the value's hash and size; the table
// marks a system whose value differs from vorn's.
using det_solver = std::function<bool(const problem &, mpq_class &, double &, std::string &)>;

// vorn on `threads` threads is the system "vorn" at one thread, "vorn_tN"
// at N; its ratio in the table, vorn / vorn_tN, is the speed-up.
std::string vorn_at(int threads) { return threads == 1 ? "vorn" : "vorn_t" + std::to_string(threads); }

// Ranks over Q: the child reports the rank; the table marks a system whose
// rank differs from vorn's.
using rank_solver = std::function<bool(const problem &, long &, double &)>;

void add_rank(const std::string &name, const std::string &system, rank_solver rank) {
    add_case("rank", name, 0, name + "/rank", system, [rank](const problem &p, double &sec, std::string &note) {
        long r = -1;
        if (!rank(p, r, sec)) return false;
        note = "rank " + std::to_string(r);
        return true;
    });
}

void add_det(const std::string &name, const std::string &system, det_solver det) {
    add_case("det", name, 0, name + "/det", system, [det](const problem &p, double &sec, std::string &note) {
        mpq_class d;
        std::string said;
        if (!det(p, d, sec, said)) return (note = said), false;
        // A digest of the exact value, for the comparison.
        std::string text = d.get_str(16);
        std::hash<std::string> h;
        note = "value " + std::to_string(h(text)) + " of " + std::to_string(text.size()) + " hex digits";
        if (!said.empty()) note += "; " + said;
        return true;
    });
}

bool wanted(const std::string &name) {
    return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
}

void register_all() {
    const char *files[] = {"west0067", "fs_183_1", "plat362",  "hor_131", "olm1000",
                           "orsirr_1", "cryg2500", "sherman5", "bcsstk13"};
    for (const char *file : files) {
        if (!wanted(file)) continue;
        for (int kind = 0; kind < 2; ++kind) {
            add_solve(file, kind, "vorn", vorn_solve);
#ifdef VORN_BENCH_HAVE_LINBOX
            add_solve(file, kind, "linbox_dixon", [](const problem &p, answer &a, double &s, std::string &) {
                return linbox_dixon_solve(p, a, s);
            });
#endif
#ifdef VORN_BENCH_HAVE_FLINT
            add_solve(file, kind, "flint", [](const problem &p, answer &a, double &s, std::string &note) {
                if (p.n > flint_max) return note = "not run (n above --flint-max)", false;
                return flint_solve(p, a, s);
            });
#endif
#ifdef VORN_BENCH_HAVE_SLIP
            add_solve(file, kind, "slip", [](const problem &p, answer &a, double &s, std::string &) {
                return slip_solve(p, a, s);
            });
#endif
        }
        for (int threads : thread_counts)
            add_det(file, vorn_at(threads), [threads](const problem &p, mpq_class &d, double &s, std::string &note) {
                return vorn_det(p, d, s, threads, note);
            });
#ifdef VORN_BENCH_HAVE_LINBOX
        add_det(file, "linbox",
                [](const problem &p, mpq_class &d, double &s, std::string &) { return linbox_det(p, d, s); });
#endif
#ifdef VORN_BENCH_HAVE_FLINT
        add_det(file, "flint", [](const problem &p, mpq_class &d, double &s, std::string &note) {
            if (p.n > flint_max) return note = "not run (n above --flint-max)", false;
            return flint_det(p, d, s);
        });
#endif
        if (!with_rank) continue;
        for (int threads : thread_counts)
            add_rank(file, vorn_at(threads),
                     [threads](const problem &p, long &r, double &s) { return vorn_rank(p, r, s, threads); });
#ifdef VORN_BENCH_HAVE_LINBOX
        add_rank(file, "linbox", [](const problem &p, long &r, double &s) { return linbox_rank(p, r, s); });
#endif
    }
    if (!wanted("grow")) return;
    for (int bits : grow_bits) {
        const std::string name = "grow" + std::to_string(bits);
        add_solve(name, 1, "vorn", vorn_solve);
#ifdef VORN_BENCH_HAVE_LINBOX
        add_solve(name, 1, "linbox_dixon", [](const problem &p, answer &a, double &s, std::string &) {
            return linbox_dixon_solve(p, a, s);
        });
#endif
    }
}

// ---------------------------------------------------------------------------
// The closing table
// ---------------------------------------------------------------------------

bool ends_with(const std::string &s, const char *tail) {
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The value a note reports ("value H of N hex digits", "rank R"), without
// what the run said of its work.
std::string value_of(const std::string &note) { return note.substr(0, note.find(';')); }

std::string cell(const result *r) {
    char buf[64];
    // No entry at all means the system did not run for this case, for instance when a filter left
    // it out.
    if (!r) return "-";
    if (r->timed_out) return "> " + std::to_string(limit_seconds) + " s";
    if (r->failed) return r->note.rfind("not run", 0) == 0 ? "not run" : "FAILED";
    std::snprintf(buf, sizeof buf, "%.1f ms", r->median() * 1e3);
    return buf;
}

void print_table() {
    std::printf(
        "\nMedian wall times (each peer single-threaded, every answer checked exactly); "
        "ratio = vorn / peer; for vorn_tN (vorn on N threads) the ratio is the speed-up over one\n");
    for (const std::string &name : case_order) {
        bool any = false;  // cases left out by --benchmark_filter have no results
        for (const std::string &sys : case_systems[name]) any = any || results.count(name + "/" + sys);
        if (!any) continue;
        const result *mine = nullptr;
        auto it = results.find(name + "/vorn");
        if (it != results.end()) mine = &it->second;
        std::printf("%-20s vorn %-12s", name.c_str(), cell(mine).c_str());
        for (const std::string &sys : case_systems[name]) {
            if (sys == "vorn") continue;
            auto pit = results.find(name + "/" + sys);
            const result *peer = pit == results.end() ? nullptr : &pit->second;
            std::printf(" | %s %s", sys.c_str(), cell(peer).c_str());
            const bool both = mine && peer && !mine->failed && !mine->timed_out && !peer->failed;
            if (both && peer->timed_out)
                std::printf(" (< %.3fx)", mine->median() / limit_seconds);
            else if (both && peer->median() > 0)
                std::printf(" (%.3fx)", mine->median() / peer->median());
            if (both && !peer->timed_out && (ends_with(name, "/det") || ends_with(name, "/rank")) &&
                value_of(peer->note) != value_of(mine->note))
                std::printf(" VALUES DIFFER");
        }
        if (mine && !mine->note.empty()) std::printf(" | %s", mine->note.c_str());
        std::printf("\n");
    }
}

// The growth family: per size, vorn's time, its p-adic digits, and the
// ratios of digits and of time to the size before (twice the entry bits).
void print_growth() {
    const result *before = nullptr;
    long digits_before = 0;
    bool header = false;
    for (int bits : grow_bits) {
        const std::string name = "grow" + std::to_string(bits) + "/random";
        auto it = results.find(name + "/vorn");
        if (it == results.end() || it->second.failed || it->second.timed_out) {
            before = nullptr;
            continue;
        }
        const result &r = it->second;
        long digits = 0;
        std::sscanf(r.note.c_str(), "%ld digits", &digits);
        if (!header) {
            std::printf("\nGrowth: one matrix (n = %d), entries of growing size, random b; "
                        "(x) = ratio to the size before\n",
                        grow_n);
            header = true;
        }
        std::printf("entries %5d bits | %6ld p-adic digits", bits, digits);
        if (before && digits_before > 0)
            std::printf(" (%.2fx) | vorn %10.1f ms (%.2fx)", static_cast<double>(digits) / digits_before,
                        r.median() * 1e3, r.median() / before->median());
        else
            std::printf("         | vorn %10.1f ms        ", r.median() * 1e3);
        auto peer = results.find(name + "/linbox_dixon");
        if (peer != results.end()) {
            std::printf(" | linbox_dixon %s", cell(&peer->second).c_str());
            if (!peer->second.failed && !peer->second.timed_out && peer->second.median() > 0)
                std::printf(" (%.3fx)", r.median() / peer->second.median());
        }
        std::printf("\n");
        before = &r;
        digits_before = digits;
    }
}

std::string load_average() {
    std::FILE *f = std::fopen("/proc/loadavg", "r");
    char buf[128] = "unknown";
    if (f) {
        if (!std::fgets(buf, sizeof buf, f)) std::strcpy(buf, "unknown\n");
        std::fclose(f);
    }
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// With more than one thread count: what the machine gives at each, by the
// loop of integer arithmetic alone (the same work on every thread), so
// that the speed-ups above can be read against it.
void print_scaling_baseline() {
    if (thread_counts.size() < 2 && thread_counts[0] == 1) return;
    std::printf("\nCPU loop, the same work on every thread (the machine's own scaling now); load %s\n",
                load_average().c_str());
    const double one = cpu_loop_seconds(1);
    for (int threads : thread_counts) {
        const double t = threads == 1 ? one : cpu_loop_seconds(threads);
        std::printf("threads %2d | %8.1f ms | %.2f of %d cores\n", threads, t * 1e3, threads * one / t, threads);
    }
}

class table_reporter : public benchmark::ConsoleReporter {
  public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        print_table();
        print_growth();
        print_scaling_baseline();
    }
};

}  // namespace

}  // namespace exact_bench

int main(int argc, char **argv) {
    using namespace exact_bench;
    std::vector<char *> args;
    for (int k = 0; k < argc; ++k) {
        const std::string a = argv[k];
        if (a.rfind("--matrices=", 0) == 0) {
            matrices_dir = a.substr(11);
        } else if (a.rfind("--reps=", 0) == 0) {
            repetitions = std::max(1, std::atoi(a.c_str() + 7));
        } else if (a.rfind("--limit=", 0) == 0) {
            limit_seconds = std::max(1, std::atoi(a.c_str() + 8));
        } else if (a == "--no-fork") {
            no_fork = true;
        } else if (a.rfind("--flint-max=", 0) == 0) {
            flint_max = std::atoi(a.c_str() + 12);
        } else if (a.rfind("--threads=", 0) == 0) {
            std::stringstream list(a.substr(10));
            std::string item;
            thread_counts.clear();
            while (std::getline(list, item, ',')) thread_counts.push_back(std::max(1, std::atoi(item.c_str())));
            if (thread_counts.empty()) thread_counts.push_back(1);
        } else if (a == "--rank") {
            with_rank = true;
        } else if (a.rfind("--only=", 0) == 0) {
            std::stringstream list(a.substr(7));
            std::string item;
            while (std::getline(list, item, ',')) only.push_back(item);
        } else {
            args.push_back(argv[k]);
        }
    }
    int n = static_cast<int>(args.size());
    std::printf("load average at the start: %s\n", load_average().c_str());
    register_all();
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    table_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
