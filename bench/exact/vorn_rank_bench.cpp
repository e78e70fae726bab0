// The exact rank benchmark: vorn's rank-revealing LU modulo a word-size
// prime (the ready modular type; a record of the caller's own beside it)
// beside LinBox's sparse elimination and FLINT's dense nmod_mat, on
// boundary matrices of chessboard complexes (singular, rectangular, entries
// +-1), perturbed 3-D Laplacians (non-singular, large fill) and dense
// matrices. Every run is a child process with a time limit; its time is
// that of the rank alone (input forms are built before the clock starts),
// its memory the growth of its peak resident size over what it started
// with. Every rank is checked against vorn's rank modulo a second prime
// (for integer matrices; the dense ones are drawn modulo p) and against the
// peers' and vorn's through the caller's records; a determinant against
// FLINT's.
//   vorn_rank_bench [--limit=S] [--only=NAME,...] [--flint-max=ENTRIES] [--large]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "chessboard.hpp"
#include "rank_peers.hpp"
#include "vorn.h"

namespace {

using exact_bench::triplets;

// Integers modulo a prime below 2^32 through the records: uint64 values.
struct mod_field {
    uint64_t p;
    vorn_value_info info{};
    vorn_gaussian_info ginfo{};
    static uint64_t get(const void *v) {
        uint64_t x;
        std::memcpy(&x, v, sizeof x);
        return x;
    }
    static void put(void *v, uint64_t x) { std::memcpy(v, &x, sizeof x); }
    static mod_field *self(void *c) { return static_cast<mod_field *>(c); }
    uint64_t inverse(uint64_t a) const {
        int64_t t = 0, nt = 1, r = static_cast<int64_t>(p), nr = static_cast<int64_t>(a);
        while (nr) {
            const int64_t q = r / nr;
            t -= q * nt, std::swap(t, nt);
            r -= q * nr, std::swap(r, nr);
        }
        return static_cast<uint64_t>(t < 0 ? t + static_cast<int64_t>(p) : t);
    }
    explicit mod_field(uint64_t prime) : p(prime) {
        info.sizeof_value = sizeof(uint64_t);
        info.zero = [](void *, void *v) { put(v, 0); };
        info.one = [](void *, void *v) { put(v, 1); };
        info.is_zero = [](void *, const void *v) { return get(v) == 0 ? 1 : 0; };
        info.context = this;
        ginfo.vinfo = &info;
        ginfo.context = this;
        ginfo.divide = [](void *c, const void *a, const void *b, void *out) {
            put(out, get(a) * self(c)->inverse(get(b)) % self(c)->p);
        };
        ginfo.multiply = [](void *c, const void *a, const void *b, void *out) {
            put(out, get(a) * get(b) % self(c)->p);
        };
        ginfo.subtract = [](void *c, const void *a, const void *b, void *out) {
            const uint64_t x = get(a), y = get(b);
            put(out, x >= y ? x - y : x + self(c)->p - y);
        };
    }
    uint64_t of(int64_t x) const {
        const auto q = static_cast<int64_t>(p);
        return static_cast<uint64_t>(((x % q) + q) % q);
    }
};

struct outcome {
    int ok = 0;  // 1 done, 0 failed or not run, -1 over the time limit
    long rank = -1;
    uint64_t det = 0;
    double seconds = 0;
    long kbytes = 0;
};

long resident_kbytes() {
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Runs `work` in a child with a limit of `limit` seconds.
outcome in_child(const std::function<bool(outcome &)> &work, int limit) {
    int fd[2];
    if (pipe(fd) != 0) return {};
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        alarm(static_cast<unsigned>(limit));
        const long start = resident_kbytes();
        outcome o;
        o.ok = work(o) ? 1 : 0;
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        o.kbytes = u.ru_maxrss - start;
        if (write(fd[1], &o, sizeof o) != static_cast<ssize_t>(sizeof o)) _exit(3);
        _exit(0);
    }
    close(fd[1]);
    outcome o;
    const bool got = read(fd[0], &o, sizeof o) == static_cast<ssize_t>(sizeof o);
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!got) o = outcome{}, o.ok = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? -1 : 0;
    return o;
}

// vorn's rank-revealing factorization modulo p with the given ordering
// (AUTO: the exact path), and the determinant of a square matrix: over the
// ready modular type, or (`records`) a record of the caller's own.
bool vorn_rank(const triplets &t, uint64_t p, int ordering, bool records, outcome &o) {
    mod_field f(p);
    vorn_modular ready;
    vorn_modular_init(&ready, p);
    const vorn_value_info *vi = records ? &f.info : &ready.value_info;
    const vorn_gaussian_info *g = records ? &f.ginfo : &ready.gaussian_info;
    vorn_matrix *m = vorn_matrix_alloc(t.rows, t.cols, vi);
    std::vector<uint64_t> values(t.value.size());
    for (size_t e = 0; e < values.size(); ++e) values[e] = f.of(t.value[e]);
    vorn_matrix_set_entries(m, t.row.size(), t.row.data(), t.col.data(), values.data());
    vorn_lu_options opt;
    vorn_lu_options_default(&opt);
    opt.rank_revealing = 1;
    opt.ordering = ordering;
    vorn_lu *lu = nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    if (vorn_lu_factor(m, g, &opt, &lu, nullptr) != VORN_LU_OK) return false;
    o.rank = vorn_lu_rank(lu);
    if (t.rows == t.cols) {
        uint64_t det;
        if (vorn_lu_determinant(lu, g, &det) != VORN_LU_OK) return false;
        o.det = det;
    }
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    vorn_lu_free(lu);
    vorn_matrix_free(m);
    return true;
}

// A perturbed 7-point Laplacian on an n^3 grid: diagonal 6 .. 10, the
// neighbours -1 or -2, from the positions (non-singular: diagonally
// dominant).
triplets laplacian(int n) {
    triplets t;
    t.rows = t.cols = n * n * n;
    auto at = [&](int x, int y, int z) { return (z * n + y) * n + x; };
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const int i = at(x, y, z);
                auto add = [&](int j, int64_t v) {
                    t.row.push_back(i);
                    t.col.push_back(j);
                    t.value.push_back(v);
                };
                if (z > 0) add(at(x, y, z - 1), -1 - (i + 1) % 2);
                if (y > 0) add(at(x, y - 1, z), -1 - i % 2);
                if (x > 0) add(at(x - 1, y, z), -1);
                add(i, 13 + (i * 7919) % 5);
                if (x + 1 < n) add(at(x + 1, y, z), -1 - (i / 3) % 2);
                if (y + 1 < n) add(at(x, y + 1, z), -1);
                if (z + 1 < n) add(at(x, y, z + 1), -1 - (i / 7) % 2);
            }
    return t;
}

// A dense n x n matrix modulo p of rank r (r = n: random entries), from a
// fixed generator.
triplets dense(int n, int r, uint64_t p) {
    uint64_t state = 88172645463325252ull;
    auto next = [&] {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return state % p;
    };
    triplets t;
    t.rows = t.cols = n;
    std::vector<uint64_t> a(static_cast<size_t>(n) * n);
    if (r == n) {
        for (auto &v : a) v = next();
    } else {
        std::vector<uint64_t> b(static_cast<size_t>(n) * r), c(static_cast<size_t>(r) * n);
        for (auto &v : b) v = next();
        for (auto &v : c) v = next();
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < r; ++k)
                for (int j = 0; j < n; ++j)
                    a[static_cast<size_t>(i) * n + j] =
                        (a[static_cast<size_t>(i) * n + j] + b[static_cast<size_t>(i) * r + k] * c[static_cast<size_t>(k) * n + j]) % p;
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (a[static_cast<size_t>(i) * n + j]) {
                t.row.push_back(i);
                t.col.push_back(j);
                t.value.push_back(static_cast<int64_t>(a[static_cast<size_t>(i) * n + j]));
            }
    return t;
}

struct bench_case {
    std::string name;
    std::function<triplets()> make;
    bool gf2;        // also over GF(2) (entries +-1)
    bool column_lu;  // the column-by-column factorization too (it is slow on the large ones)
    bool residues = false;  // entries are residues modulo p: no second prime to check against
};

std::string cell(const outcome &o) {
    char b[64];
    if (o.ok == -1) return "limit";
    if (o.ok != 1) return "-";
    std::snprintf(b, sizeof b, "%.3f", o.seconds);
    return b;
}
std::string mem(const outcome &o) {
    char b[64];
    if (o.ok != 1) return "-";
    std::snprintf(b, sizeof b, "%.0f", o.kbytes / 1024.0);
    return b;
}
std::string ratio(const outcome &a, const outcome &b) {
    char s[64];
    if (a.ok != 1 || b.ok != 1 || b.seconds <= 0) return "-";
    std::snprintf(s, sizeof s, "%.2fx", a.seconds / b.seconds);
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    int limit = 120;
    long flint_max = 30000000;
    bool large = false;
    std::string only;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg.rfind("--limit=", 0) == 0) limit = std::atoi(arg.c_str() + 8);
        else if (arg.rfind("--only=", 0) == 0) only = "," + arg.substr(7) + ",";
        else if (arg.rfind("--flint-max=", 0) == 0) flint_max = std::atol(arg.c_str() + 12);
        else if (arg == "--large") large = true;
        else {
            std::fprintf(stderr, "usage: vorn_rank_bench [--limit=S] [--only=NAME,...] [--flint-max=ENTRIES] [--large]\n");
            return 2;
        }
    }
    const uint64_t p = 1000003, p2 = 1000033;
    std::vector<bench_case> cases = {
        {"ch5-5.b3", [] { return exact_bench::chessboard(5, 5, 3); }, true, true},
        {"ch6-6.b4", [] { return exact_bench::chessboard(6, 6, 4); }, true, true},
        {"ch7-6.b4", [] { return exact_bench::chessboard(7, 6, 4); }, true, false},
        {"lap3d-20", [] { return laplacian(20); }, false, true},
        {"lap3d-30", [] { return laplacian(30); }, false, false},
        {"lap3d-40", [] { return laplacian(40); }, false, false},
        {"dense-600", [&] { return dense(600, 600, p); }, false, true, true},
        {"dense-600-r400", [&] { return dense(600, 400, p); }, false, true, true},
    };
    if (large) cases.push_back({"ch7-8.b5", [] { return exact_bench::chessboard(7, 8, 5); }, true, false});
#ifdef VORN_BENCH_HAVE_LINBOX
    const bool have_linbox = true;
#else
    const bool have_linbox = false;
#endif
#ifdef VORN_BENCH_HAVE_FLINT
    const bool have_flint = true;
#else
    const bool have_flint = false;
#endif
    std::printf("rank modulo p = %llu (check: p2 = %llu and the peers); seconds of the rank alone, MB of peak growth; "
                "limit %d s\n\n",
                static_cast<unsigned long long>(p), static_cast<unsigned long long>(p2), limit);
    std::printf("| matrix | size | nnz | rank | vorn s | MB | LinBox s | MB | FLINT s | MB | vorn/LinBox | vorn/FLINT "
                "| vorn records s | vorn col. LU s | vorn GF(2) s | rank GF(2) | LinBox GF(2) s | check |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    bool all_ok = true;
    for (const bench_case &c : cases) {
        if (!only.empty() && only.find("," + c.name + ",") == std::string::npos) continue;
        const triplets t = c.make();
        const outcome v = in_child([&](outcome &o) { return vorn_rank(t, p, VORN_LU_ORDER_AUTO, false, o); }, limit);
        outcome v2;
        if (!c.residues)
            v2 = in_child([&](outcome &o) { return vorn_rank(t, p2, VORN_LU_ORDER_AUTO, false, o); }, limit);
        const outcome rec = in_child([&](outcome &o) { return vorn_rank(t, p, VORN_LU_ORDER_AUTO, true, o); }, limit);
        outcome col, lb, fl, fd, g2, lb2;
        if (c.column_lu)
            col = in_child([&](outcome &o) { return vorn_rank(t, p, VORN_LU_ORDER_COLAMD, false, o); }, limit);
        if (c.gf2) g2 = in_child([&](outcome &o) { return vorn_rank(t, 2, VORN_LU_ORDER_AUTO, false, o); }, limit);
#ifdef VORN_BENCH_HAVE_LINBOX
        lb = in_child([&](outcome &o) { return exact_bench::linbox_sparse_rank(t, p, o.rank, o.seconds); }, limit);
        if (c.gf2)
            lb2 = in_child([&](outcome &o) { return exact_bench::linbox_sparse_rank(t, 2, o.rank, o.seconds); },
                           limit);
#endif
#ifdef VORN_BENCH_HAVE_FLINT
        if (static_cast<double>(t.rows) * t.cols <= static_cast<double>(flint_max)) {
            fl = in_child([&](outcome &o) { return exact_bench::flint_dense_rank(t, p, o.rank, o.seconds); }, limit);
            if (t.rows == t.cols)
                fd = in_child([&](outcome &o) { return exact_bench::flint_dense_det(t, p, o.det, o.seconds); },
                              limit);
        }
#endif
        // Every rank that came out must agree; the determinant with FLINT's.
        bool ok = v.ok == 1;
        std::string why;
        auto agree = [&](const outcome &o, long want, const char *what) {
            if (o.ok == 1 && o.rank != want) ok = false, why += std::string(" ") + what;
        };
        agree(v2, v.rank, "p2");
        agree(rec, v.rank, "records");
        if (rec.ok == 1 && t.rows == t.cols && rec.det != v.det) ok = false, why += " det-records";
        agree(col, v.rank, "column-LU");
        agree(lb, v.rank, "LinBox");
        agree(fl, v.rank, "FLINT");
        agree(lb2, g2.rank, "GF(2)-LinBox");
        if (fd.ok == 1 && v.ok == 1 && fd.det != v.det) ok = false, why += " det";
        if (col.ok == 1 && t.rows == t.cols && col.det != v.det) ok = false, why += " det-column-LU";
        const bool checked = v2.ok == 1 || lb.ok == 1 || fl.ok == 1;
        all_ok = all_ok && ok && checked;
        std::printf("| %s | %d x %d | %zu | %ld | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s%s |\n",
                    c.name.c_str(), t.rows, t.cols, t.row.size(), v.rank, cell(v).c_str(), mem(v).c_str(),
                    cell(lb).c_str(), mem(lb).c_str(), cell(fl).c_str(), mem(fl).c_str(), ratio(v, lb).c_str(),
                    ratio(v, fl).c_str(), cell(rec).c_str(), c.column_lu ? cell(col).c_str() : "not run",
                    c.gf2 ? cell(g2).c_str() : "", c.gf2 && g2.ok == 1 ? std::to_string(g2.rank).c_str() : "",
                    c.gf2 ? cell(lb2).c_str() : "", !checked ? "unchecked" : ok ? "ok" : "MISMATCH:",
                    why.c_str());
        if (fd.ok == 1)
            std::printf("|   det | | | | %s | | | | %s | | | %s | | | | | | |\n", cell(v).c_str(), cell(fd).c_str(),
                        ratio(v, fd).c_str());
    }
    std::printf("\npeers: LinBox %s, FLINT %s\n", have_linbox ? "built in" : "not found",
                have_flint ? "built in" : "not found");
    return all_ok ? 0 : 1;
}
