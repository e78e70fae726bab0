// vorn-solve over the rationals with libvorn_exact.
#include "solve_exact.hpp"

#include <cstdio>
#include <new>

#include "solve_progress.hpp"
#include "solve_status.hpp"
#include "vorn_exact.h"

namespace vorn_tool {

// A vector of rationals is an array of mpq_t, as libvorn_exact takes them.
static_assert(sizeof(rational) == sizeof(__mpq_struct));

namespace {

// What libvorn_exact reports between its steps, on the display: the prime
// of each factorization, the p-adic digits lifted so far, the primes of a
// determinant.
int exact_progress(void *context, const vorn_exact_progress *p) {
    // The context is the display whose address exact_options stored beside this callback.
    auto &display = *static_cast<progress_display *>(context);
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
        // A stage without a case of its own leaves the display as it is.
        default:
            break;
    }
    return 0;
}

// Starts from the library's defaults, so the fields not set here keep them. The result holds a
// pointer to the display, which must therefore outlive every call that is given these options.
vorn_exact_options exact_options(progress_display &display, bool certify) {
    vorn_exact_options o;
    vorn_exact_options_default(&o);
    o.certify = certify ? 1 : 0;
    o.progress = exact_progress;
    o.progress_context = &display;
    return o;
}

// Turns only the out-of-memory code into an exception; any other code is left to the caller.
void check_memory(int rc) {
    if (rc == VORN_EXACT_NO_MEMORY) throw std::bad_alloc();
}

// How sure an unproven rank or determinant is.
std::string certainty(const vorn_exact_info &info) {
    if (info.certified) return "proven";
    char text[96];
    // A bound of 2.5e-19, for instance, reads "chance of error at most 2.5e-19; --certify proves
    // it".
    std::snprintf(text, sizeof text, "chance of error at most %.1e; --certify proves it",
                  info.error_probability);
    return text;
}

}  // namespace

void lift_solve(const std::string &file, const vorn::matrix<rational> &a, const std::vector<rational> &b,
                std::vector<rational> &x, int k, bool show) {
    vorn_exact_info info;
    int rc;
    {
        // The inner block destroys the display before any result or failure is reported; rc and
        // info are declared outside it to survive.
        progress_display display(show);
        const vorn_exact_options o = exact_options(display, false);
        // The pointer to the first rational stands for the whole array, which works because a
        // rational has exactly the size of one mpq_t.
        rc = vorn_exact_solve(a.raw(), b.data()->get(), k, x.data()->get(), &o, &info);
    }
    check_memory(rc);
    // Built before the status is examined, for use in the singular case: rank 3 and 4 columns
    // without a certificate give "rank 3 with 4 columns (found modulo a prime)".
    const std::string rank = "rank " + std::to_string(info.rank) + " with " + std::to_string(a.cols()) +
                             " columns" + (info.certified ? "" : " (found modulo a prime)");
    if (rc == VORN_EXACT_SINGULAR)
        fail(exit_unsolvable, file + ": the matrix has " + rank + ": the system has no unique solution");
    if (rc == VORN_EXACT_INCONSISTENT)
        fail(exit_unsolvable, file +
                                  ": the system is inconsistent: the right-hand side is not in the span of "
                                  "the matrix's columns");
    // Memory, singular and inconsistent codes have been handled above, so whatever else is not OK
    // ends here, as an input failure instead of an unsolvable system.
    if (rc != VORN_EXACT_OK) fail(exit_input, file + ": the lifting stopped");
    std::fprintf(stderr, "vorn-solve: solved by p-adic lifting modulo %llu: %ld digits, %d prime%s\n",
                 static_cast<unsigned long long>(info.prime), info.steps, info.primes,
                 info.primes == 1 ? "" : "s");
}

// The library writes the rank through a pointer, and info tells whether it was proven, which
// decides the wording on stderr.
int exact_rank(const vorn::matrix<rational> &a, bool certify, bool show) {
    vorn_exact_info info;
    int rank = -1, rc;
    {
        progress_display display(show);
        const vorn_exact_options o = exact_options(display, certify);
        rc = vorn_exact_rank(a.raw(), &rank, &o, &info);
    }
    check_memory(rc);
    std::fprintf(stderr, "vorn-solve: rank %d of a %d x %d matrix (over Q, %s)\n", rank, a.rows(), a.cols(),
                 certainty(info).c_str());
    return rank;
}

rational exact_determinant(const vorn::matrix<rational> &a, bool certify, bool show) {
    vorn_exact_info info;
    // The constructor has already initialised this to zero, so the library receives a valid mpq_t
    // to write the determinant into.
    rational det;
    int rc;
    {
        progress_display display(show);
        const vorn_exact_options o = exact_options(display, certify);
        rc = vorn_exact_determinant(a.raw(), det.get(), &o, &info);
    }
    check_memory(rc);
    std::fprintf(stderr, "vorn-solve: determinant over Q from %d prime%s (%s)\n", info.primes,
                 info.primes == 1 ? "" : "s", certainty(info).c_str());
    return det;
}

}  // namespace vorn_tool
