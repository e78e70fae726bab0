// One run of vorn-solve over the values of one field: read the system, solve
// it in place, check every equation against the solution, write it. Every
// failure is a solve_failure; every object is owned by its C++ owner.
#pragma once

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "solve_exact.hpp"
#include "solve_limits.hpp"
#include "solve_options.hpp"
#include "solve_output.hpp"
#include "solve_progress.hpp"
#include "solve_read.hpp"
#include "solve_status.hpp"
#include "vorn.hpp"

namespace vorn_tool {

// Over doubles an equation holds when its residual is at most this fraction
// of sum_j |a_ij x_j| + |b_i|.
constexpr double equation_tolerance = 1e-8;

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

// With --verbose, what was read: the file's name, size and stored entries.
template <class T>
void note_read(const options &opt, const read_matrix<T> &r) {
    if (!opt.verbose) return;
    std::fprintf(stderr, "vorn-solve: %s: %d x %d, %zu entries\n", r.name.c_str(), r.m.rows(), r.m.cols(),
                 vorn_matrix_nnz(r.m.raw()));
}

// Dense right-hand sides, row-major, n_rows x k, zero where the file has no
// entry.
template <class Field>
std::vector<typename Field::value> dense_rhs(const Field &f, const vorn::matrix<typename Field::value> &m) {
    const auto k = static_cast<std::size_t>(m.cols());
    std::vector<typename Field::value> b(static_cast<std::size_t>(m.rows()) * k, f.records().zero());
    for (int i = 0; i < m.rows(); ++i)
        for (auto [j, v] : m.row(i)) b[static_cast<std::size_t>(i) * k + static_cast<std::size_t>(j)] = v;
    return b;
}

// b = A x for x = ones: the sums of the rows.
template <class Field>
std::vector<typename Field::value> row_sums(const Field &f, const vorn::matrix<typename Field::value> &a) {
    std::vector<typename Field::value> b(static_cast<std::size_t>(a.rows()), f.records().zero());
    for (int i = 0; i < a.rows(); ++i)
        for (auto [j, a_ij] : a.row(i)) (void)j, f.add(b[static_cast<std::size_t>(i)], a_ij);
    return b;
}

// ---------------------------------------------------------------------------
// Solving
// ---------------------------------------------------------------------------

[[noreturn]] inline void no_pivot(const std::string &file, int col, bool gauss_jordan, bool exact) {
    if (gauss_jordan && !exact)
        std::fputs(
            "vorn-solve: note: gauss-jordan over doubles refuses pivots below 2^-29 in magnitude; "
            "--method lu has no such cut-off\n",
            stderr);
    fail(exit_unsolvable,
         file + ": no pivot in column " + std::to_string(col + 1) + ": the system has no unique solution");
}

// What the LU says of the condition of a matrix of doubles: its estimate of
// the reciprocal 1-norm condition number of the matrix with its rows and
// columns equilibrated (1 when nothing was estimated). That one bounds the
// error of the solve, which pivots on magnitudes relative to their rows; a
// matrix of badly scaled rows may be ill-conditioned as it stands and well
// conditioned once scaled, so the estimate of A as it stands is shown but
// does not decide.
struct condition_note {
    double rcond = 1.0;
    bool singular_to_working_precision() const { return rcond < DBL_EPSILON; }
};

inline condition_note note_condition(const vorn::lu<double> &lu, const vorn::matrix<double> &a) {
    const condition_note note{lu.rcond_equilibrated(a)};
    std::fprintf(
        stderr,
        "vorn-solve: reciprocal condition estimate (1-norm) %.3e, equilibrated %.3e, pivot growth %.3g\n",
        lu.rcond(a), note.rcond, lu.pivot_growth(a));
    if (note.singular_to_working_precision())
        std::fprintf(stderr,
                     "vorn-solve: warning: the matrix is singular to working precision (the equilibrated "
                     "estimate is below "
                     "machine epsilon, %.3e): the solution may have no correct digit\n",
                     DBL_EPSILON);
    return note;
}

// After the result is written: status 3 when the matrix is singular to
// working precision, naming what was written.
inline void fail_if_singular_to_working_precision(const condition_note &note, const std::string &file,
                                                  const char *written) {
    if (!note.singular_to_working_precision()) return;
    char text[64];
    std::snprintf(text, sizeof text, "%.3e", note.rcond);
    fail(exit_ill_conditioned, file + ": singular to working precision (reciprocal condition estimate " + text +
                                   "): the " + written + " written may be inaccurate");
}

// Solves in place: x holds b on entry (a.rows() x k) and the solution in
// its first a.cols() rows on return.
template <class Field>
condition_note solve_in_place(const options &opt, const std::string &file,
                              const vorn::matrix<typename Field::value> &a,
                              std::vector<typename Field::value> &x, int k) {
    using T = typename Field::value;
    condition_note note;
    const bool show = show_progress(opt.progress);
    if constexpr (std::is_same_v<T, rational>) {
        if (opt.method == "lift") {
            const std::vector<T> b = x;
            lift_solve(file, a, b, x, k, *opt.seed, show);
            return note;
        }
    }
    if (opt.method == "lu") {
        vorn::lu<T> lu;
        vorn::lu_status status;
        {
            progress_display display(show);
            vorn::lu_options o;
            o.progress = lu_progress;
            o.progress_context = &display;
            status = lu.factor(a, o);
        }
        if (status == vorn::lu_status::singular) no_pivot(file, lu.singular_column(), false, Field::exact);
        if constexpr (std::is_same_v<T, double>) note = note_condition(lu, a);
        lu.solve(x, k);
        return note;
    }
    int done = 0;
    vorn::solve_status status;
    {
        progress_display display(show);
        // The engine consumes its matrix: it gets a copy.
        status = vorn::solve_with_progress(
            a.clone(), x.data(), k, static_cast<std::size_t>(k) * sizeof(T), [&](int d) {
                done = d;
                display.update(columns_text("eliminated", d, a.cols()), d == a.cols());
            });
    }
    if (status != vorn::solve_status::solved) no_pivot(file, done, true, Field::exact);
    return note;
}

// ---------------------------------------------------------------------------
// Checking
// ---------------------------------------------------------------------------

// r -= x a with the records' arithmetic (the augmentation value first).
template <class T>
void subtract_product(const vorn_gaussianaugmentation_info *g, T &r, const T &x, const T &a) {
    alignas(T) unsigned char product[sizeof(T)];
    g->multiply(g->context, &x, &a, product);
    g->subtract(g->context, &r, product, &r);
    if (g->vinfo_augmentation->destroy)
        g->vinfo_augmentation->destroy(g->vinfo_augmentation->context, product);
}

// How far equation i, right-hand side c, is from holding for x: its
// residual, and the sum of magnitudes it is measured against.
template <class T>
struct equation_residual {
    T r;
    double scale = 0.0;  // sum_j |a_ij x_j| + |b_i|, over doubles
};

template <class Field>
equation_residual<typename Field::value> residual_of(const Field &f,
                                                     const vorn::matrix<typename Field::value> &a,
                                                     const std::vector<typename Field::value> &b,
                                                     const std::vector<typename Field::value> &x, int i,
                                                     std::size_t c, std::size_t k) {
    using T = typename Field::value;
    const std::size_t s = static_cast<std::size_t>(i) * k + c;
    equation_residual<T> e{b[s]};
    for (auto [j, a_ij] : a.row(i)) {
        const T &x_j = x[static_cast<std::size_t>(j) * k + c];
        subtract_product(f.records().gainfo, e.r, x_j, a_ij);
        if constexpr (std::is_same_v<T, double>) e.scale += std::fabs(a_ij * x_j);
    }
    if constexpr (std::is_same_v<T, double>) e.scale += std::fabs(b[s]);
    return e;
}

[[noreturn]] inline void inconsistent_equation(const std::string &file, int i, const std::string &detail) {
    fail(exit_unsolvable, file + ": equation " + std::to_string(i + 1) +
                              " does not hold for the solution of the others" + detail +
                              ": the system is inconsistent (--least-squares finds the x of least ||A x - b||)");
}

// Every equation must hold for x: exactly over an exact field, to
// equation_tolerance over doubles; the first that does not makes the system
// inconsistent. A square system over doubles has a solution once every
// column had a pivot, so there an equation beyond the tolerance says that
// x may be inaccurate, not that there is none: a warning.
template <class Field>
void check_equations(const Field &f, const std::string &file, const vorn::matrix<typename Field::value> &a,
                     const std::vector<typename Field::value> &b, const std::vector<typename Field::value> &x,
                     int k, bool ones) {
    using T = typename Field::value;
    if constexpr (std::is_same_v<T, rational>) {
        const int i = first_false_equation(a, b, x, k);
        if (i >= 0) inconsistent_equation(file, i, "");
        std::fputs("vorn-solve: residual b - A x is exactly zero\n", stderr);
        return;
    }
    const vorn_value_info *vi = f.records().vinfo;
    const auto kk = static_cast<std::size_t>(k);
    const bool square = a.rows() == a.cols();
    double r_max = 0.0, worst = 0.0;  // largest |r|, largest |r| / scale
    int worst_equation = -1;
    for (int i = 0; i < a.rows(); ++i) {
        for (std::size_t c = 0; c < kk; ++c) {
            const equation_residual<T> e = residual_of(f, a, b, x, i, c, kk);
            if (vi->is_zero(vi->context, &e.r)) continue;
            std::string detail;
            if constexpr (std::is_same_v<T, double>) {
                const double relative = e.scale > 0.0 ? std::fabs(e.r) / e.scale : 0.0;
                r_max = std::max(r_max, std::fabs(e.r));
                if (!(relative <= worst)) worst = relative, worst_equation = i;
                if (std::fabs(e.r) <= equation_tolerance * e.scale || square) continue;
                char text[160];
                std::snprintf(text, sizeof text,
                              " (|b_i - (A x)_i| is %.3e of sum_j |a_ij x_j| + |b_i|, more than %g)",
                              relative, equation_tolerance);
                detail = text;
            }
            inconsistent_equation(file, i, detail);
        }
    }
    if constexpr (!std::is_same_v<T, double>) {
        std::fputs("vorn-solve: residual b - A x is exactly zero\n", stderr);
    } else {
        // The norm-wise relative residual, ||r|| / (||A|| ||x|| + ||b||).
        double a_norm = 0.0, x_norm = 0.0, b_norm = 0.0, ones_error = 0.0;
        for (int i = 0; i < a.rows(); ++i) {
            double sum = 0.0;
            for (auto [j, a_ij] : a.row(i)) (void)j, sum += std::fabs(a_ij);
            a_norm = std::max(a_norm, sum);
        }
        for (std::size_t s = 0; s < static_cast<std::size_t>(a.cols()) * kk; ++s) {
            x_norm = std::max(x_norm, std::fabs(x[s]));
            ones_error = std::max(ones_error, std::fabs(x[s] - 1.0));
        }
        for (const double v : b) b_norm = std::max(b_norm, std::fabs(v));
        const double scale = a_norm * x_norm + b_norm;
        std::fprintf(stderr, "vorn-solve: residual ||b - A x||_inf = %.3e, relative %.3e\n", r_max,
                     scale > 0.0 ? r_max / scale : 0.0);
        if (!(worst <= equation_tolerance))
            std::fprintf(
                stderr,
                "vorn-solve: warning: equation %d holds only to %.1e of sum_j |a_ij x_j| + |b_i| (more than "
                "%g): the solution may be inaccurate\n",
                worst_equation + 1, worst, equation_tolerance);
        else
            std::fprintf(
                stderr,
                "vorn-solve: every equation holds to %.1e of sum_j |a_ij x_j| + |b_i| (tolerance %g)\n",
                worst, equation_tolerance);
        if (ones) std::fprintf(stderr, "vorn-solve: max |x_i - 1| = %.3e\n", ones_error);
    }
}

// ---------------------------------------------------------------------------
// The run
// ---------------------------------------------------------------------------

template <class Field>
void solve_files(const Field &f, const options &opt, output_target &target) {
    using T = typename Field::value;
    const bool gauss_jordan = opt.method == "gauss-jordan";
    auto a_in = read_matrix_file(f, opt.files[0], [&](const read_file &r) {
        const file_header &m = r.mm;
        if (opt.method == "lu" && m.n_rows != m.n_cols && !opt.least_squares)
            fail(exit_input, r.name + ": --method lu needs a square matrix, this one is " +
                                 std::to_string(m.n_rows) + " x " + std::to_string(m.n_cols) +
                                 " (--method gauss-jordan takes more rows than columns, and so does --method "
                                 "lift over the "
                                 "rationals; --least-squares finds the x of least ||A x - b||)");
        if (m.n_rows < m.n_cols)
            fail(exit_unsolvable,
                 r.name + ": more columns than rows: the system cannot have a unique solution");
        check_workspace(r.name, m.size_line, {m.n_rows, m.n_cols, 1, sizeof(T), gauss_jordan});
    });
    const std::string file = a_in.name;
    note_read(opt, a_in);
    vorn::matrix<T> a = std::move(a_in.m);

    int k = 1;
    std::vector<T> b;
    if (opt.files.size() == 2) {
        auto b_in = read_matrix_file(f, opt.files[1], [&](const read_file &r) {
            if (r.mm.n_rows != a.rows())
                fail(exit_input, r.name + ": the right-hand side has " + std::to_string(r.mm.n_rows) +
                                     " rows, the matrix " + std::to_string(a.rows()));
            check_workspace(r.name, r.mm.size_line,
                            {a.rows(), a.cols(), r.mm.n_cols, sizeof(T), gauss_jordan});
        });
        note_read(opt, b_in);
        k = b_in.m.cols();
        b = dense_rhs(f, b_in.m);
    } else {
        std::fputs("vorn-solve: no right-hand side given: solving for b = A x with x = ones\n", stderr);
        b = row_sums(f, a);
    }

    if (opt.least_squares) {
        least_squares_run(f, opt, file, a, b, k, target);
        return;
    }
    std::vector<T> x = b;
    const condition_note note = solve_in_place<Field>(opt, file, a, x, k);
    check_equations(f, file, a, b, x, k, opt.files.size() == 1);
    f.write_solution(target.begin(), x, a.cols(), k, show_progress(opt.progress));
    target.commit();
    // Written, and said at once; the status says it once more.
    fail_if_singular_to_working_precision(note, file, "solution");
}

}  // namespace vorn_tool

#include "solve_least_squares.hpp"
