// Matrix Market reading and writing: vorn (vorn_mm_read / vorn_mm_write
// through a FILE) beside Eigen's loadMarket / saveMarket and scipy.io's
// mmread / mmwrite (run by python3 from this program, so that the three
// come from one run), on the largest real matrix of data/ (bcsstk13,
// symmetric) and the largest general one (sherman5), or the files named.
// Each time is the median of --reps=N runs (default 7); each memory figure
// the growth of the peak resident set over one run, the high-water mark
// reset first (through /proc/self/clear_refs) and the heap trimmed.
//
// What each does differs where the file is symmetric: vorn and scipy store
// both triangles, Eigen's loadMarket reads the stored triangle as it stands
// (half the entries). All three write the same matrix, as general storage,
// to a file in the temporary directory.
//
//   vorn_market_bench [--reps=N] [--python=PATH] [FILE.mtx ...]
#include <malloc.h>
#include <unistd.h>

#include <Eigen/SparseCore>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unsupported/Eigen/SparseExtra>
#include <vector>

#include "vorn.h"

namespace {

int repetitions = 7;
std::string python = "python3";

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median_ms(const std::function<void()> &run) {
    std::vector<double> times;
    for (int r = 0; r < repetitions; ++r) {
        malloc_trim(0);
        const double start = now_ms();
        run();
        times.push_back(now_ms() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

long status_kb(const char *key) {
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    const std::size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0) kb = std::atol(line + n);
    std::fclose(f);
    return kb;
}

// The growth of the peak resident set over one run, in MB.
double peak_growth_mb(const std::function<void()> &run) {
    malloc_trim(0);
    std::FILE *clear = std::fopen("/proc/self/clear_refs", "w");
    if (!clear) return -1.0;
    std::fputs("5", clear);
    std::fclose(clear);
    const long before = status_kb("VmRSS:");
    run();
    return static_cast<double>(status_kb("VmHWM:") - before) / 1024.0;
}

vorn_matrix *vorn_read(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    vorn_matrix *m = nullptr;
    vorn_mm_error e;
    if (!f || vorn_mm_read(f, &vorn_mm_double_values, VORN_DUPLICATES_REFUSE, &m, nullptr, &e) != VORN_STATUS_OK) {
        std::fprintf(stderr, "vorn_market_bench: %s: %s\n", path.c_str(), f ? e.message : "cannot open");
        std::exit(2);
    }
    std::fclose(f);
    return m;
}

void vorn_write(const vorn_matrix *m, const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || vorn_mm_write(f, m, &vorn_mm_double_values, VORN_MM_COORDINATE, VORN_MM_REAL, VORN_MM_GENERAL,
                            nullptr, nullptr) != VORN_STATUS_OK) {
        std::fprintf(stderr, "vorn_market_bench: cannot write %s\n", path.c_str());
        std::exit(2);
    }
    std::fclose(f);
}

struct peer_row {
    double read_ms = -1, write_ms = -1, read_mb = -1, write_mb = -1;
    long nnz = 0;
};

peer_row scipy_row(const std::string &path, const std::string &out) {
    peer_row r;
    const std::string command = python + " " + VORN_BENCH_SOURCE_DIR + "/python/market_scipy.py '" + path + "' " +
                                std::to_string(repetitions) + " '" + out + "'";
    std::FILE *p = popen(command.c_str(), "r");
    if (!p) return r;
    if (std::fscanf(p, "%lf %lf %lf %lf %ld", &r.read_ms, &r.write_ms, &r.read_mb, &r.write_mb, &r.nnz) != 5)
        r = peer_row{};
    pclose(p);
    return r;
}

void print_cell(double v) {
    if (v < 0)
        std::printf(" %9s", "-");
    else
        std::printf(" %9.2f", v);
}

void print_ratio(double a, double b) {
    if (a < 0 || b <= 0)
        std::printf(" %7s", "-");
    else
        std::printf(" %7.3f", a / b);
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> files;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg.rfind("--reps=", 0) == 0)
            repetitions = std::max(1, std::atoi(arg.c_str() + 7));
        else if (arg.rfind("--python=", 0) == 0)
            python = arg.substr(9);
        else
            files.push_back(arg);
    }
    if (files.empty()) files = {std::string(VORN_BENCH_DATA_DIR) + "/bcsstk13.mtx", std::string(VORN_BENCH_DATA_DIR) + "/sherman5.mtx"};
    const char *tmp = std::getenv("TMPDIR");
    const std::string out = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorn_market_bench." + std::to_string(getpid()) + ".mtx";

    std::printf("Matrix Market read and write, median of %d runs, one run; memory: peak resident growth over one run\n",
                repetitions);
    std::printf("%-10s %-5s %8s %9s %9s %9s %7s %7s %9s %9s %9s\n", "matrix", "op", "entries", "vorn ms", "Eigen ms",
                "scipy ms", "v/Eigen", "v/scipy", "vorn MB", "Eigen MB", "scipy MB");
    for (const std::string &path : files) {
        const std::string name = path.substr(path.find_last_of('/') + 1);
        vorn_matrix *m = vorn_read(path);
        Eigen::SparseMatrix<double> e;
        if (!Eigen::loadMarket(e, path)) return 2;

        peer_row v, g;
        v.read_ms = median_ms([&] { vorn_matrix_free(vorn_read(path)); });
        v.read_mb = peak_growth_mb([&] { vorn_matrix_free(vorn_read(path)); });
        g.read_ms = median_ms([&] {
            Eigen::SparseMatrix<double> x;
            Eigen::loadMarket(x, path);
        });
        g.read_mb = peak_growth_mb([&] {
            Eigen::SparseMatrix<double> x;
            Eigen::loadMarket(x, path);
        });
        // The same matrix written by both: vorn's, both triangles.
        Eigen::SparseMatrix<double> full(m->n_rows, m->n_cols);
        {
            std::vector<Eigen::Triplet<double>> t;
            for (int i = 0; i < m->n_rows; ++i)
                VORN_FOR_ROW(el, m, i) t.emplace_back(i, static_cast<int>(el->col), *static_cast<const double *>(VORN_M_VALUE(el)));
            full.setFromTriplets(t.begin(), t.end());
        }
        v.write_ms = median_ms([&] { vorn_write(m, out); });
        v.write_mb = peak_growth_mb([&] { vorn_write(m, out); });
        g.write_ms = median_ms([&] { Eigen::saveMarket(full, out); });
        g.write_mb = peak_growth_mb([&] { Eigen::saveMarket(full, out); });
        const peer_row s = scipy_row(path, out);

        const long nnz = static_cast<long>(vorn_matrix_nnz(m));
        std::printf("%-10s %-5s %8ld", name.c_str(), "read", nnz);
        print_cell(v.read_ms), print_cell(g.read_ms), print_cell(s.read_ms);
        print_ratio(v.read_ms, g.read_ms), print_ratio(v.read_ms, s.read_ms);
        print_cell(v.read_mb), print_cell(g.read_mb), print_cell(s.read_mb);
        std::printf("\n%-10s %-5s %8ld", name.c_str(), "write", nnz);
        print_cell(v.write_ms), print_cell(g.write_ms), print_cell(s.write_ms);
        print_ratio(v.write_ms, g.write_ms), print_ratio(v.write_ms, s.write_ms);
        print_cell(v.write_mb), print_cell(g.write_mb), print_cell(s.write_mb);
        std::printf("\n");
        if (e.nonZeros() != nnz)
            std::printf("%-10s Eigen's loadMarket stores %ld entries (the file's triangle)\n", name.c_str(),
                        static_cast<long>(e.nonZeros()));
        if (s.nnz == 0) std::printf("%-10s scipy: not run (python3 with scipy needed)\n", name.c_str());
        vorn_matrix_free(m);
    }
    std::remove(out.c_str());
    return 0;
}
