// vorn-solve over the rationals with libvorn_exact.
#include "solve_exact.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "solve_mpi.hpp"
#include "solve_progress.hpp"
#include "solve_status.hpp"
#include "vorn_exact.h"

namespace vorn_tool {

void (*after_parse)(options &opt) = nullptr;
// When this is set, exact_rank and exact_determinant go through it instead of calling
// libvorn_exact directly; lift_solve and exact_kernel never look at it.
const exact_runner *distributed = nullptr;

// A vector of rationals is an array of mpq_t, as libvorn_exact takes them.
static_assert(sizeof(rational) == sizeof(__mpq_struct));

namespace {

// What libvorn_exact reports between its steps, on the display: the prime
// of each factorization, the p-adic digits lifted so far, the rationals
// reconstructed and the residual rows checked, the primes of a determinant.
int exact_progress(void *context, const vorn_exact_progress *p) {
    // The context is the display whose address exact_options stored, so the two functions must
    // agree on its type.
    auto &display = *static_cast<progress_display *>(context);
    display.begin(p->stage);
    switch (p->stage) {
        case VORN_EXACT_STAGE_FACTOR:
            display.note("factoring modulo " + std::to_string(p->prime));
            break;
        case VORN_EXACT_STAGE_LIFT: {
            char text[160];
            std::snprintf(text, sizeof text, "lifted %ld p-adic digits, %.0f bits (at most %.0f)", p->steps,
                          p->bits, p->bound_bits);
            display.update(text);
            break;
        }
        case VORN_EXACT_STAGE_DETERMINANT:
            display.update("determinant modulo " + std::to_string(p->steps) + " primes");
            break;
        case VORN_EXACT_STAGE_RECONSTRUCT:
        case VORN_EXACT_STAGE_CHECK: {
            const bool check = p->stage == VORN_EXACT_STAGE_CHECK;
            // Without a total there is nothing to count towards, so the text carries no numbers
            // and the division below is not reached.
            if (p->total == 0) {
                display.update(check ? "checking the residual" : "reconstructing rationals");
                break;
            }
            // The product is taken in double, so a large count cannot overflow it, and the cast
            // rounds down: 199 of 200 shows 99%.
            const int percent = p->total ? static_cast<int>(100.0 * static_cast<double>(p->done) / p->total) : 100;
            display.update(std::string(check ? "checked residual row " : "rational ") + std::to_string(p->done) +
                           " of " + std::to_string(p->total) + " (" + std::to_string(percent) + "%)" +
                           (check ? "" : " reconstructed"));
            break;
        }
        default:
            break;
    }
    return 0;
}

// The executor of --threads, for the tool's whole run.
struct executor_holder {
    // Stays null until use_threads starts more than one thread; exact_options passes it on either
    // way.
    vorn_executor *executor = nullptr;
    ~executor_holder() { vorn_thread_executor_free(executor); }
};
// Static storage keeps the executor alive across all calls of the library and frees it when the
// program exits normally.
executor_holder threads_of_the_run;

// The options keep the address of `display`, so it must outlive the library call that uses them;
// each caller declares both in the same block. The init call comes first because the assignments
// after it replace what it set.
vorn_exact_options exact_options(progress_display &display, bool certify, uint64_t seed) {
    vorn_exact_options o;
    vorn_exact_options_init(&o, sizeof o);
    o.executor = threads_of_the_run.executor;
    o.certify = certify ? 1 : 0;
    o.seed = seed;
    o.progress = exact_progress;
    o.progress_context = &display;
    return o;
}

// Turns the C library's return code for exhausted memory into the C++ exception. Callers run it
// before they read the results or the info of the call.
void check_memory(int rc) {
    if (rc == VORN_EXACT_NO_MEMORY) throw std::bad_alloc();
}

// How sure an unproven rank or determinant is. The bound is over the random
// choices for this one matrix: it says nothing of a matrix made by someone
// who knew the seed.
std::string certainty(const vorn_exact_info &info) {
    if (info.certified) return "proven";
    char text[128];
    std::snprintf(text, sizeof text,
                  "chance of error at most %.1e over the random primes and vectors for this matrix; "
                  "--certify proves it",
                  info.error_probability);
    return text;
}

// The chance that a rank found modulo random primes is too low, when the
// library states one.
std::string too_low(const vorn_exact_info &info) {
    // Written as a negated comparison so that a NaN, like zero or a negative number, also gives
    // the empty text.
    if (!(info.error_probability > 0.0)) return "";
    char text[128];
    std::snprintf(text, sizeof text,
                  "; the chance that it is too low is at most %.1e over the random primes for this matrix",
                  info.error_probability);
    return text;
}

// Reads all of `size` bytes of /dev/urandom; errno tells why not.
bool read_urandom(void *out, std::size_t size) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < size) {
        // A read may deliver fewer bytes than asked, so each one continues at `done` until the
        // buffer is full.
        const ssize_t n = ::read(fd, static_cast<char *>(out) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // End of file sets no errno; EIO gives the caller's message a reason to print.
            if (n == 0) errno = EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // close may overwrite errno, so the value left by the reads is saved across it.
    const int error = errno;
    ::close(fd);
    errno = error;
    return done == size;
}

// An mpz_t that clears itself; made in place, never copied.
struct integer {
    mpz_t v;
    // With copying deleted and no move, a vector of these must be built at its final size;
    // push_back or resize would not compile.
    integer() { mpz_init(v); }
    ~integer() { mpz_clear(v); }
    integer(const integer &) = delete;
    integer &operator=(const integer &) = delete;
};

}  // namespace

// Both blocks are row-major: entry (j, c) of x is at j * k + c, and b likewise. Example: the row
// (1/2, 1/3) with x = (2/3, 1) and b = 2/3 has L = 6 and scaled entries 3 and 2, D = 3 and N = (2,
// 3). The sum is 3*2 + 2*3 = 12, and 12*3 equals 6*3*2, so the equation holds. With b = 1/2 it
// would compare 24 with 18 and return the row.
int first_false_equation(const vorn::matrix<rational> &a, const std::vector<rational> &b,
                         const std::vector<rational> &x, int k) {
    // Only the first n rows of x are read, so a longer x does no harm.
    const auto kk = static_cast<std::size_t>(k), n = static_cast<std::size_t>(a.cols());
    // X = N diag(1 / D): N integer, D[c] the least common denominator of
    // column c.
    std::vector<integer> num(n * kk), den(kk);
    // Scratch numbers shared by all the loops below, so that their storage is reused instead of
    // allocated for each product.
    integer factor, sum, lhs, rhs, row_den;
    for (std::size_t c = 0; c < kk; ++c) {
        mpz_set_ui(den[c].v, 1);
        for (std::size_t j = 0; j < n; ++j) mpz_lcm(den[c].v, den[c].v, mpq_denref(x[j * kk + c].get()));
        for (std::size_t j = 0; j < n; ++j) {
            mpq_srcptr x_jc = x[j * kk + c].get();
            // mpz_divexact is correct only when the division leaves no remainder; den[c] is a
            // multiple of each denominator in its column, so it does.
            mpz_divexact(factor.v, den[c].v, mpq_denref(x_jc));
            mpz_mul(num[j * kk + c].v, mpq_numref(x_jc), factor.v);
        }
    }
    std::vector<integer> row;  // row i of A over its least common denominator
    std::vector<std::size_t> cols;
    for (int i = 0; i < a.rows(); ++i) {
        std::size_t count = 0;
        // A row without entries keeps 1 here and a sum of 0, so it holds only where the right-hand
        // side is 0.
        mpz_set_ui(row_den.v, 1);
        for (auto [j, a_ij] : a.row(i))
            (void)j, ++count, mpz_lcm(row_den.v, row_den.v, mpq_denref(a_ij.get()));
        // The first pass over the row counted its entries because this vector cannot grow
        // afterwards.
        std::vector<integer> scaled(count);
        cols.clear();
        // The count starts again as the write position, which keeps scaled[t] and cols[t] on the
        // same entry.
        count = 0;
        for (auto [j, a_ij] : a.row(i)) {
            mpz_divexact(factor.v, row_den.v, mpq_denref(a_ij.get()));
            mpz_mul(scaled[count++].v, mpq_numref(a_ij.get()), factor.v);
            cols.push_back(static_cast<std::size_t>(j));
        }
        // sum_j a_ij x_jc = b_ic  <=>  sum_j (L a_ij) N_jc den(b_ic) = L D_c num(b_ic).
        for (std::size_t c = 0; c < kk; ++c) {
            mpz_set_ui(sum.v, 0);
            for (std::size_t t = 0; t < cols.size(); ++t)
                mpz_addmul(sum.v, scaled[t].v, num[cols[t] * kk + c].v);
            mpq_srcptr b_ic = b[static_cast<std::size_t>(i) * kk + c].get();
            mpz_mul(lhs.v, sum.v, mpq_denref(b_ic));
            mpz_mul(rhs.v, row_den.v, den[c].v);
            mpz_mul(rhs.v, rhs.v, mpq_numref(b_ic));
            // Both sides were multiplied by the same positive number, L times D_c times den(b_ic),
            // so they differ exactly when the equation is false. Rows are visited in order, which
            // makes the returned i the smallest one.
            if (mpz_cmp(lhs.v, rhs.v) != 0) return i;
        }
    }
    return -1;
}

uint64_t entropy_seed() {
    uint64_t seed = 0;
    ssize_t n;
    do {
        // A signal can interrupt the call before it delivers anything; only that case is tried
        // again.
        n = ::getrandom(&seed, sizeof seed, 0);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof seed)) return seed;
    // A kernel without getrandom (or a short read) still has the device.
    if (read_urandom(&seed, sizeof seed)) return seed;
    // errno still holds the reason read_urandom left. No return follows, so this relies on fail
    // throwing.
    fail(exit_input, std::string("cannot draw a random seed from the system's entropy (") +
                         std::strerror(errno) + "); --seed N gives one");
}

void lift_solve(const std::string &file, const vorn::matrix<rational> &a, const std::vector<rational> &b,
                std::vector<rational> &x, int k, uint64_t seed, bool show) {
    vorn_exact_info info;
    int rc;
    {
        // The block ends the display's life before anything below throws or writes its own line to
        // stderr.
        progress_display display(show);
        // Certification is not asked for here, so the rank in the messages below may be one found
        // modulo a prime and is then worded that way.
        const vorn_exact_options o = exact_options(display, false, seed);
        rc = vorn_exact_solve(a.raw(), b.data()->get(), k, x.data()->get(), &o, &info);
    }
    check_memory(rc);
    const std::string rank = "rank " + std::to_string(info.rank) + " with " + std::to_string(a.cols()) +
                             " columns" +
                             (info.certified ? "" : " (found modulo a prime" + too_low(info) + ")");
    if (rc == VORN_EXACT_SINGULAR)
        fail(exit_unsolvable, file + ": the matrix has " + rank + ": the system has no unique solution");
    if (rc == VORN_EXACT_INCONSISTENT)
        fail(exit_unsolvable, file +
                                  ": the system is inconsistent: the right-hand side is not in the span of "
                                  "the matrix's columns");
    // Any code other than the ones handled above ends here, so x is taken as a solution only after
    // VORN_EXACT_OK.
    if (rc != VORN_EXACT_OK) fail(exit_input, file + ": the lifting stopped");
    std::fprintf(stderr, "vorn-solve: solved by p-adic lifting modulo %llu: %ld digits, %d prime%s\n",
                 static_cast<unsigned long long>(info.prime), info.steps, info.primes,
                 info.primes == 1 ? "" : "s");
}

int exact_rank(const vorn::matrix<rational> &a, bool certify, uint64_t seed, bool show) {
    vorn_exact_info info;
    int rank = -1, rc;
    {
        progress_display display(show);
        const vorn_exact_options o = exact_options(display, certify, seed);
        // Both routes take the same arguments and fill the same rank and info, so the code after
        // them need not know which one ran.
        rc = distributed ? distributed->rank(a.raw(), &rank, &o, &info) : vorn_exact_rank(a.raw(), &rank, &o, &info);
    }
    check_memory(rc);
    std::fprintf(stderr, "vorn-solve: rank %d of a %d x %d matrix (over Q, %s)\n", rank, a.rows(), a.cols(),
                 certainty(info).c_str());
    return rank;
}

vorn::matrix<rational> exact_kernel(const vorn::matrix<rational> &a, const vorn::records<rational> &records,
                                    uint64_t seed, bool show) {
    vorn_exact_info info;
    vorn_matrix *k = nullptr;
    int rc;
    {
        progress_display display(show);
        const vorn_exact_options o = exact_options(display, false, seed);
        rc = vorn_exact_kernel(a.raw(), &k, &o, &info);
    }
    check_memory(rc);
    // Only the rank is said here; algebra_file prints the dimension from the column count of the
    // result. The two add up to the columns of a: rank 3 with 5 columns leaves dimension 2.
    std::fprintf(stderr, "vorn-solve: rank %d of a %d x %d matrix\n", info.rank, a.rows(), a.cols());
    return vorn::matrix<rational>::adopt(k, records);
}

rational exact_determinant(const vorn::matrix<rational> &a, bool certify, uint64_t seed, bool show) {
    vorn_exact_info info;
    rational det;
    int rc;
    {
        progress_display display(show);
        const vorn_exact_options o = exact_options(display, certify, seed);
        // The result is written straight into the mpq_t inside det, so no conversion follows.
        rc = distributed ? distributed->determinant(a.raw(), det.get(), &o, &info)
                         : vorn_exact_determinant(a.raw(), det.get(), &o, &info);
    }
    check_memory(rc);
    std::fprintf(stderr, "vorn-solve: determinant over Q from %d prime%s (%s)\n", info.primes,
                 info.primes == 1 ? "" : "s", certainty(info).c_str());
    return det;
}

void use_threads(int threads) {
    // One thread or fewer needs no executor, and a second call keeps the first executor even if it
    // asks for another number of threads. Call this before the solves: exact_options reads the
    // pointer anew for each one.
    if (threads <= 1 || threads_of_the_run.executor) return;
    threads_of_the_run.executor = vorn_thread_executor_create(threads);
    if (!threads_of_the_run.executor)
        fail(exit_input, "cannot start " + std::to_string(threads) + " threads (--threads)");
}

}  // namespace vorn_tool
