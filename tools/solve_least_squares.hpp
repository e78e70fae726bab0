// vorn-solve --least-squares: x of least ||A x - b||_2 for a tall A of full
// column rank, from the augmented system [[I, A], [A^T, 0]] [r; x] = [b; 0]:
// the library's LU of it over every field, or over the rationals
// libvorn_exact's lifting of it. The tool then checks the normal equations
// A^T (b - A x) = 0 itself: exactly over an exact field, and over doubles
// it reports how nearly they hold.
#pragma once

#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "solve_exact.hpp"
#include "solve_fields.hpp"
#include "solve_options.hpp"
#include "solve_output.hpp"
#include "solve_status.hpp"
#include "vorn.hpp"

namespace vorn_tool {

// Ends the run with exit_unsolvable; both solvers' singular outcomes lead here. A field such as
// "mod:5" gets its own message, as substr(4) leaves "5", because full column rank is not enough
// there: the column (1, 2) is non-zero, yet 1 + 4 = 0 modulo 5, so A^T A is singular.
[[noreturn]] inline void no_full_column_rank(const std::string &file, const options &opt) {
    if (opt.field.rfind("mod:", 0) == 0)
        fail(exit_unsolvable, file + ": A^T A is singular modulo " + opt.field.substr(4) +
                                  " (A lacks full column rank there, or its columns are orthogonal to "
                                  "themselves modulo the prime): no unique least-squares solution");
    fail(exit_unsolvable, file + ": A lacks full column rank: no unique least-squares solution");
}

// The augmented system over the rationals and its right-hand side [b; 0].
inline vorn::matrix<rational> augmented_system(const vorn::matrix<rational> &a, const vorn::records<rational> &rec) {
    const int m = a.rows(), n = a.cols();
    std::vector<int> rows, cols;
    std::vector<rational> values;
    for (int i = 0; i < m; ++i) {
        // The identity block: row i of the first m rows has its 1 on the diagonal.
        rows.push_back(i), cols.push_back(i), values.push_back(rec.one());
        for (auto [j, a_ij] : a.row(i)) {
            // Each entry of A goes in twice, mirrored, which keeps the system symmetric. With m =
            // 3, the entry at (1, 0) lands at (1, 3) and (3, 1). The lower right n by n block gets
            // no entry and so stays zero.
            rows.push_back(i), cols.push_back(m + j), values.push_back(a_ij);
            rows.push_back(m + j), cols.push_back(i), values.push_back(a_ij);
        }
    }
    vorn::matrix<rational> k(rec, m + n, m + n);
    k.set_entries(rows, cols, std::move(values));
    return k;
}

// Solves, checks the normal equations, then writes, in that order: a failed solve or exact check
// leaves before the output is begun.
template <class Field>
void least_squares_run(const Field &f, const options &opt, const std::string &file,
                       const vorn::matrix<typename Field::value> &a, const std::vector<typename Field::value> &b,
                       int k, output_target &target) {
    using T = typename Field::value;
    const auto kk = static_cast<std::size_t>(k);
    const auto m = static_cast<std::size_t>(a.rows()), n = static_cast<std::size_t>(a.cols());
    std::vector<T> x;
    bool lifted = false;
    if constexpr (std::is_same_v<T, rational>) {
        if (opt.method == "lift") {
            const vorn::matrix<rational> aug = augmented_system(a, f.records());
            std::vector<rational> rhs(b);
            // Values lie row by row, k to a row, so appending n * k zeros adds the n zero rows
            // under b. For m = 3, n = 2, k = 2 the size goes from 6 to 10.
            rhs.resize((m + n) * kk, f.records().zero());
            std::vector<rational> y = rhs;
            try {
                lift_solve(file, aug, rhs, y, k, *opt.seed, show_progress(opt.progress));
            } catch (const solve_failure &e) {
                // The augmented matrix is singular exactly when A^T A is, so this failure is
                // reported in terms of A; others pass on unchanged.
                if (e.status == exit_unsolvable) no_full_column_rank(file, opt);
                throw;
            }
            // The first m rows of y are the residual r; x is the n rows after them, y[6] to y[9]
            // in the example above.
            x.assign(y.begin() + static_cast<std::ptrdiff_t>(m * kk), y.begin() + static_cast<std::ptrdiff_t>((m + n) * kk));
            lifted = true;
        }
    }
    // Every field comes here unless the lifting has already filled x.
    if (!lifted && vorn::least_squares(a, b, k, x) == vorn::lu_status::singular) no_full_column_rank(file, opt);
    // The tool's own check: g = A^T (b - A x), column by column.
    const vorn_value_info *vi = f.records().vinfo;
    const vorn_gaussianaugmentation_info *g = f.records().gainfo;
    // Sums of squares over all k right-hand sides until the roots are taken below; only doubles
    // use them.
    double r_norm = 0.0, g_norm = 0.0, a_norm = 0.0, x_norm = 0.0, b_norm = 0.0;
    for (std::size_t c = 0; c < kk; ++c) {
        std::vector<T> grad(n, f.records().zero());
        for (int i = 0; i < a.rows(); ++i) {
            const equation_residual<T> e = residual_of(f, a, b, x, i, c, kk);
            if constexpr (std::is_same_v<T, double>) r_norm += e.r * e.r;
            T minus_r = f.records().zero();
            // The records offer a subtracting product, so adding r * a_ij takes two negations: r =
            // 2 gives minus_r = -2, and with a_ij = 3 grad goes from 0 to 6.
            subtract_product(g, minus_r, e.r, f.records().one());
            for (auto [j, a_ij] : a.row(i)) subtract_product(g, grad[static_cast<std::size_t>(j)], minus_r, a_ij);
        }
        for (std::size_t j = 0; j < n; ++j) {
            if constexpr (std::is_same_v<T, double>) {
                // Rounding leaves a double gradient slightly off zero, so it is measured here,
                // whereas an exact field must give zero itself.
                g_norm += grad[j] * grad[j];
            } else if (!vi->is_zero(vi->context, &grad[j])) {
                fail(exit_input, file + ": the normal equation of column " + std::to_string(j + 1) +
                                     " does not hold exactly for the solution found (a fault of the solver)");
            }
        }
    }
    if constexpr (std::is_same_v<T, double>) {
        for (int i = 0; i < a.rows(); ++i)
            for (auto [j, a_ij] : a.row(i)) (void)j, a_norm += a_ij * a_ij;
        for (const double v : x) x_norm += v * v;
        for (const double v : b) b_norm += v * v;
        a_norm = std::sqrt(a_norm), x_norm = std::sqrt(x_norm), b_norm = std::sqrt(b_norm);
        r_norm = std::sqrt(r_norm), g_norm = std::sqrt(g_norm);
        // This product bounds ||A^T (b - A x)||_2 and grows with A and b as the gradient does, so
        // the ratio does not depend on their units. Norms 5, 0.6 and 5 for A, x and b give 5 * (3
        // + 5) = 40.
        const double scale = a_norm * (a_norm * x_norm + b_norm);
        // A zero A, or zero x and b, makes the scale 0; the ratio is then taken as 0 rather than 0
        // / 0.
        const double relative = scale > 0.0 ? g_norm / scale : 0.0;
        std::fprintf(stderr,
                     "vorn-solve: least squares: ||b - A x||_2 = %.3e, ||A^T (b - A x)||_2 = %.3e, relative "
                     "%.3e (of ||A||_F (||A||_F ||x||_2 + ||b||_2))\n",
                     r_norm, g_norm, relative);
        // Negated so that a NaN ratio, such as infinity over infinity, warns too. It is only a
        // warning: x is still written.
        if (!(relative <= equation_tolerance))
            std::fprintf(stderr,
                         "vorn-solve: warning: the normal equations hold only to %.1e (more than %g): A may be "
                         "rank-deficient to working precision, and x inaccurate\n",
                         relative, equation_tolerance);
    } else {
        std::fputs("vorn-solve: the normal equations A^T (b - A x) = 0 hold exactly\n", stderr);
    }
    f.write_solution(target.begin(), x, a.cols(), k, show_progress(opt.progress));
    target.commit();
}

}  // namespace vorn_tool
