// Fault injection in libvorn_exact's kernel: every allocation of a call
// fails in turn, in a child each. GMP's own storage comes from an arena
// outside malloc (GMP ends the process when its allocator fails, so only
// the library's own requests are failed). Each run must give a verified
// basis, or VORN_EXACT_NO_MEMORY with the output untouched and no block
// left behind, or end through vorn's check where the finished basis is
// linked into its matrix (an operation without a failure result).
#include <gmp.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <set>
#include <string>

#include "alloc_fault.hpp"
#include "child.hpp"
#include "vorn_exact.h"

namespace {

// A bump arena for GMP: freeing is a no-op, except for blocks that came
// from malloc before the arena was installed.
unsigned char *arena;
std::size_t arena_used, arena_size = std::size_t{1} << 30;

bool in_arena(const void *p) {
    auto *b = static_cast<const unsigned char *>(p);
    return b >= arena && b < arena + arena_size;
}
void *arena_alloc(std::size_t n) {
    const std::size_t at = (arena_used + 15) & ~std::size_t{15};
    if (at + n > arena_size) std::abort();
    arena_used = at + n;
    return arena + at;
}
void *arena_realloc(void *p, std::size_t old_size, std::size_t new_size) {
    void *q = arena_alloc(new_size);
    std::memcpy(q, p, old_size < new_size ? old_size : new_size);
    if (!in_arena(p)) std::free(p);
    return q;
}
void arena_free(void *p, std::size_t) {
    if (!in_arena(p)) std::free(p);
}

void install_arena() {
    void *m = mmap(nullptr, arena_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) std::abort();
    arena = static_cast<unsigned char *>(m);
    mp_set_memory_functions(arena_alloc, arena_realloc, arena_free);
}

void put_si(vorn_matrix *m, int i, int j, long v) {
    mpq_t q;
    mpq_init(q);
    mpq_set_si(q, v, 1);
    vorn_matrix_set(m, i, j, q);
}

// 5 x 7 of rank 3: rows 3 and 4 combinations of rows 0..2, with a fraction.
vorn_matrix *deficient() {
    vorn_matrix *m = vorn_matrix_alloc(5, 7, &vorn_mpq_value_info);
    const long rows[3][7] = {{2, 0, 1, 0, 3, -1, 0}, {0, 1, 0, 4, 0, 2, 1}, {1, 1, 0, 0, 5, 0, -2}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 7; ++j)
            if (rows[i][j]) put_si(m, i, j, rows[i][j]);
    for (int j = 0; j < 7; ++j) {
        if (rows[0][j] + rows[1][j]) put_si(m, 3, j, rows[0][j] + rows[1][j]);
        mpq_t q;
        mpq_init(q);
        mpq_set_si(q, 3 * rows[2][j] - rows[1][j], 2);
        mpq_canonicalize(q);
        if (mpq_sgn(q)) vorn_matrix_set(m, 4, j, q);
        else mpq_clear(q);
    }
    return m;
}

enum { verified = 10, no_memory_clean = 11, wrong = 12 };

// In the child: the call with allocation n failing.
void run(long n) {
    install_arena();
    vorn_matrix *a = deficient();
    vorn_matrix *untouched = reinterpret_cast<vorn_matrix *>(&arena_used), *k = untouched;
    vorn_exact_info info;
    vorn_fault::arm(n);
    const int rc = vorn_exact_kernel(a, &k, nullptr, &info);
    const long made = vorn_fault::disarm();
    if (rc == VORN_EXACT_NO_MEMORY) _exit(k == untouched && vorn_fault::outstanding() == 0 && made >= n
                                              ? no_memory_clean
                                              : wrong);
    if (rc != VORN_EXACT_OK || made >= n || k == untouched || k->n_cols != 4 || k->n_rows != 7) _exit(wrong);
    // A K = 0 in rationals.
    mpq_t s, p;
    mpq_inits(s, p, nullptr);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 5; ++i) {
            mpq_set_ui(s, 0, 1);
            for (const vorn_element *e = a->rows[i]; e; e = e->row_next) {
                mpq_t v;
                vorn_matrix_get(k, static_cast<int>(e->col), t, v);
                mpq_mul(p, static_cast<mpq_srcptr>(VORN_M_VALUE(e)), v);
                mpq_add(s, s, p);
            }
            if (mpq_sgn(s)) _exit(wrong);
        }
    _exit(verified);
}

TEST(FaultInjectionExact, KernelReportsNoMemoryOrEndsThroughTheCheck) {
    long n = 1, clean = 0;
    std::set<std::string> checks;
    for (; n < 20000; ++n) {
        const vorn_test::child_result r = vorn_test::run_in_child([&] { run(n); });
        if (r.signal == 0 && r.exit_code == verified) break;
        if (r.signal == 0 && r.exit_code == no_memory_clean) {
            ++clean;
            continue;
        }
        if (r.signal == SIGABRT && r.out.empty() && r.err.find("failed assertion `") != std::string::npos &&
            r.err.rfind("vorn_matrix.cpp:", 0) == 0) {
            checks.insert(r.err.substr(r.err.find('`')));
            continue;
        }
        ADD_FAILURE() << "allocation " << n << ": signal " << r.signal << ", exit " << r.exit_code
                      << ", stderr: " << r.err;
        return;
    }
    EXPECT_LT(n, 20000);
    EXPECT_GT(clean, 10);  // the work's own requests, each reported
    EXPECT_LE(checks.size(), 4u);
    std::string seen;
    for (const auto &c : checks) seen.append(" ").append(c, 0, c.size() - 1);
    std::printf("[ fault    ] vorn_exact_kernel: %ld allocation(s), %ld reported;%s\n", n - 1, clean, seen.c_str());
}

}  // namespace
