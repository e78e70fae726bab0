// The ready modular type against the same records through their function
// pointers: LU factorization and one solve modulo a prime, on the real
// matrices, one run, side by side. Each double of a matrix is taken for
// the rational it is (a 53-bit integer times a power of two) and reduced
// modulo p, so both paths factor the same matrix over GF(p); their factors
// and solutions must agree word for word, and the solution is checked
// against the matrix.
//
//   vorn_modular_bench [--matrices=DIR] [--p=P]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "market.hpp"
#include "vorn.h"

namespace {

using clock_type = std::chrono::steady_clock;
// Residues stay below 2^63, so a product of two is below 2^126 and still leaves room to add
// another residue before reducing.
__extension__ typedef unsigned __int128 u128;

// c must point to the vorn_modular whose record is wanted. The wrappers below forward to that
// object's own functions, so the arithmetic is unchanged and only the address of the function
// called differs.
const vorn_modular *ctx(void *c) { return static_cast<const vorn_modular *>(c); }
void wrapped_divide(void *c, const void *a, const void *b, void *out) {
    ctx(c)->gaussian_info.divide(c, a, b, out);
}
void wrapped_multiply(void *c, const void *a, const void *b, void *out) {
    ctx(c)->gaussian_info.multiply(c, a, b, out);
}
void wrapped_subtract(void *c, const void *a, const void *b, void *out) {
    ctx(c)->gaussian_info.subtract(c, a, b, out);
}

// Square-and-multiply over the bits of e, lowest first. For pow_mod(2, 5, 7), bit 0 gives r = 2, a
// goes 4 then 2, and bit 2 gives r = 2 * 2 = 4, which is 32 mod 7. An exponent of 0 returns 1.
uint64_t pow_mod(uint64_t a, uint64_t e, uint64_t p) {
    uint64_t r = 1;
    for (; e; e >>= 1, a = static_cast<uint64_t>(u128{a} * a % p))
        if (e & 1) r = static_cast<uint64_t>(u128{r} * a % p);
    return r;
}

// x = mantissa * 2^exponent exactly; its residue modulo the odd prime p.
uint64_t residue_of(double x, uint64_t p) {
    // x must be finite. frexp puts f in [0.5, 1), or at 0 for zero, so f * 2^53 is an integer and
    // the cast loses nothing.
    int e;
    const double f = std::frexp(std::fabs(x), &e);
    const auto mantissa = static_cast<uint64_t>(std::ldexp(f, 53));
    e -= 53;
    uint64_t r = mantissa % p;
    // A negative exponent needs the inverse of 2, which by Fermat is 2^(p-2); this holds only for
    // an odd prime. With x = 0.5 and p = 7 the mantissa 2^52 leaves 2, the inverse is 4, 4^53
    // leaves 2, and the result 4 is indeed 1/2, as 2 * 4 = 8 = 1.
    const uint64_t two = e >= 0 ? 2 : pow_mod(2, p - 2, p);
    r = static_cast<uint64_t>(u128{r} * pow_mod(two, static_cast<uint64_t>(e >= 0 ? e : -e), p) % p);
    // A zero residue is kept as 0, since p - 0 would lie outside [0, p).
    return x < 0 && r ? p - r : r;
}

// x stays empty unless the factorization succeeds, so two runs that fail with the same status
// compare equal.
struct run_result {
    double seconds = 0;
    int status = -1;
    std::size_t nnz = 0;
    std::vector<uint64_t> x;
};

run_result factor_and_solve(const vorn_matrix *a, const vorn_gaussian_info *g,
                            const vorn_gaussianaugmentation_info *ga, const std::vector<uint64_t> &b) {
    run_result r;
    vorn_lu_options o;
    vorn_lu_options_default(&o);
    const auto start = clock_type::now();
    vorn_lu *lu = nullptr;
    r.status = vorn_lu_factor(a, g, &o, &lu, nullptr);
    if (r.status == VORN_LU_OK) {
        // The solve works in place: x enters as the right-hand side and leaves as the solution,
        // while b stays intact for the other run and the check.
        r.x = b;
        vorn_lu_solve_densevector(lu, r.x.data(), ga);
        r.nnz = vorn_lu_nnz(lu);
    }
    // The clock stops before the factors are freed, so the time covers factoring, copying b, the
    // solve and the entry count.
    r.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    vorn_lu_free(lu);
    return r;
}

// Multiplies row by row and compares with b exactly, with no tolerance. Entries of x and b must be
// reduced below p; an empty row sums to 0.
bool satisfies(const vorn_matrix *a, const std::vector<uint64_t> &x, const std::vector<uint64_t> &b,
               uint64_t p) {
    for (int i = 0; i < a->n_rows; ++i) {
        uint64_t sum = 0;
        for (const vorn_element *e = a->rows[i]; e; e = e->row_next) {
            uint64_t v;
            std::memcpy(&v, VORN_M_VALUE(e), sizeof v);
            sum = static_cast<uint64_t>((u128{sum} + u128{v} * x[e->col]) % p);
        }
        if (sum != b[i]) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    std::string dir = VORN_BENCH_DATA_DIR;
    uint64_t p = (uint64_t{1} << 63) - 25;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--matrices=", 11) == 0)
            dir = argv[i] + 11;
        else if (std::strncmp(argv[i], "--p=", 4) == 0)
            p = std::strtoull(argv[i] + 4, nullptr, 10);
        else
            return std::fprintf(stderr, "usage: %s [--matrices=DIR] [--p=P]\n", argv[0]), 2;
    }
    // Text that is not a number parses as 0 and is refused here. 2 is refused too, because
    // residue_of divides by 2.
    if (p < 3 || p >= (uint64_t{1} << 63) || !vorn_modular_is_prime(p))
        return std::fprintf(stderr, "--p needs an odd prime below 2^63\n"), 2;
    vorn_modular m;
    vorn_modular_init(&m, p);
    // Both wrapped records point into m, for the value type and as context, so m must outlive
    // every use of them.
    const vorn_gaussian_info wrapped_g = {&m.value_info,    wrapped_divide, wrapped_multiply,
                                          wrapped_subtract, nullptr,        &m};
    const vorn_gaussianaugmentation_info wrapped_ga = {&m.value_info,    &m.value_info,    wrapped_divide,
                                                       wrapped_multiply, wrapped_subtract, &m};
    const char *names[] = {"west0067", "fs_183_1", "hor_131",  "plat362", "orsirr_1",
                           "sherman5", "olm1000",  "cryg2500", "bcsstk13"};
    std::printf("LU factor + one solve modulo %llu, one run\n", static_cast<unsigned long long>(p));
    std::printf("%-10s %7s %9s %12s %12s %8s  %s\n", "matrix", "n", "nnz(LU)", "records (s)", "ready (s)",
                "ratio", "check");
    int failures = 0;
    for (const char *name : names) {
        vorn_test::mm_real mm;
        std::string error;
        if (!vorn_test::mm_read_real(dir + "/" + name + ".mtx", mm, error)) {
            std::printf("%-10s unreadable: %s\n", name, error.c_str());
            ++failures;
            continue;
        }
        std::vector<uint64_t> values(mm.values.size());
        for (std::size_t t = 0; t < values.size(); ++t) values[t] = residue_of(mm.values[t], p);
        vorn_matrix *a = vorn_matrix_alloc(mm.n_rows, mm.n_cols, &m.value_info);
        vorn_matrix_set_entries(a, values.size(), mm.rows.data(), mm.cols.data(), values.data());
        std::vector<uint64_t> b(static_cast<std::size_t>(mm.n_rows));
        // The right-hand side is fixed by the index alone, so runs are repeatable; b[0] = 1 keeps
        // it from being all zero.
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = (i * 2654435761u + 1) % p;
        const run_result generic = factor_and_solve(a, &wrapped_g, &wrapped_ga, b);
        const run_result ready = factor_and_solve(a, &m.gaussian_info, &m.gaussianaugmentation_info, b);

        const bool same = generic.status == ready.status && generic.nnz == ready.nnz && generic.x == ready.x;
        // The status test must come first: after a failed factorization ready.x is empty and
        // satisfies would index past its end.
        const bool right = ready.status != VORN_LU_OK || satisfies(a, ready.x, b, p);
        // Adds at most 1 per matrix, even when both checks fail.
        failures += !same || !right;
        // The ratio is ready time over record time, so 0.5 s against 2 s prints 0.25 and values
        // below 1 favour the ready type. Disagreement is tested first, so the later verdicts hold
        // for both paths.
        std::printf("%-10s %7d %9zu %12.4f %12.4f %8.2f  %s\n", name, mm.n_rows, ready.nnz, generic.seconds,
                    ready.seconds, ready.seconds / generic.seconds,
                    !same                        ? "PATHS DIFFER"
                    : ready.status != VORN_LU_OK ? "singular on both"
                    : right                      ? "identical, A x = b"
                                                 : "WRONG");
        vorn_matrix_free(a);
    }
    // An unreadable matrix counts as a failure as well; exit code 2 is kept for bad arguments.
    return failures ? 1 : 0;
}
