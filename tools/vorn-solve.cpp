// vorn-solve: solves A x = b for a matrix read from a Matrix Market file,
// over doubles, exact rationals or the integers modulo a prime, and writes x
// as a Matrix Market array.
//
// Exit statuses (solve_status.hpp): 0 solved; 1 unreadable or malformed
// input, output that cannot be written, no entropy for a seed, or too
// little memory; 2 the system has no unique solution (more columns than
// rows, a column without a pivot, or an equation the solution does not
// satisfy); 3 solved over doubles, but singular to working precision; 64
// bad command line. With --rank, --det or --kernel it
// writes that instead of a solution. Every part of the tool
// reports a failure by throwing solve_failure; main alone turns it, and any
// other exception, into a message and a status.
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "solve_algebra.hpp"
#include "solve_exact.hpp"
#include "solve_fields.hpp"
#include "solve_memory.hpp"
#include "solve_mpi.hpp"
#include "solve_options.hpp"
#include "solve_output.hpp"
#include "solve_status.hpp"
#include "solve_system.hpp"
#include "vorn.hpp"

using namespace vorn_tool;

namespace {

template <class Field>
void run_field(const Field &f, const options &opt, output_target &target) {
    if (opt.task == task::solve) return solve_files(f, opt, target);
    algebra_file(f, opt, target);
}

// With --verbose: what the run is.
void note_run(const options &opt) {
    static const char *const tasks[] = {"solve", "rank", "determinant", "kernel"};
    std::fprintf(stderr, "vorn-solve: field %s, method %s, task %s\n", opt.field.c_str(), opt.method.c_str(),
                 tasks[static_cast<int>(opt.task)]);
    if (!uses_seed(opt)) return;
    std::fprintf(
        stderr, "vorn-solve: seed: %llu (%s)\n", static_cast<unsigned long long>(*opt.seed),
        opt.seed_given ? "given by --seed" : "drawn from the system's entropy; --seed repeats the run");
}

void run(options opt) {
    // Opened first, so that an output that cannot be written fails before
    // any input is read.
    output_target target(opt.output);
    if (uses_seed(opt) && !opt.seed) opt.seed = entropy_seed();
    if (opt.verbose) note_run(opt);
    use_threads(opt.threads);
    if (opt.field == "double") return run_field(double_field(), opt, target);
    if (opt.field == "rational") return run_field(rational_field(), opt, target);
    if (opt.field.rfind("mod:", 0) == 0) {
        std::string why;
        const std::unique_ptr<modular_field> f =
            make_modular_field(std::string_view(opt.field).substr(4), why);
        if (!f) fail(exit_usage, why);
        return run_field(*f, opt, target);
    }
    fail(exit_usage, "unknown field '" + opt.field + "' (double, rational or mod:P)");
}

int report(exit_status status, const std::string &message) {
    std::fprintf(stderr, "vorn-solve: %s\n", message.c_str());
    if (status == exit_usage) std::fputs(usage_line, stderr);
    return status;
}

}  // namespace

int vorn_tool::solve_main(int argc, char **argv) {
    install_cleanup_handlers();
    install_gmp_memory_functions();
    try {
        options opt = parse_arguments(argc, argv);
        if (after_parse) after_parse(opt);
        if (opt.help) {
            std::fputs(usage_line, stdout);
            std::fputs(help_text, stdout);
            return exit_solved;
        }
        if (opt.version) {
            const int v = vorn_version();
            std::printf("vorn-solve %d.%d.%d (libvorn %d.%d.%d)\n", VORN_VERSION_MAJOR, VORN_VERSION_MINOR,
                        VORN_VERSION_PATCH, v / 10000, v / 100 % 100, v % 100);
            return exit_solved;
        }
        run(opt);
        return exit_solved;
    } catch (const solve_failure &e) {
        return report(e.status, e.message);
    } catch (const std::bad_alloc &) {
        return report(exit_input, out_of_memory_message);
    } catch (const std::length_error &) {
        return report(exit_input, out_of_memory_message);
    } catch (const vorn::error &e) {
        return report(exit_input, std::string("internal error: ") + e.what());
    }
}

#ifndef VORN_SOLVE_MPI
int main(int argc, char **argv) { return solve_main(argc, argv); }
#endif
