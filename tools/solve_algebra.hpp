// The runs of vorn-solve that read a matrix alone and write what its
// rank-revealing LU says of it: the rank, the determinant, or a basis of the
// kernel. Every failure is a solve_failure.
#pragma once

#include <string>
#include <type_traits>

#include "solve_system.hpp"

namespace vorn_tool {

// Over doubles the determinant is written from its mantissa and binary
// exponent, so that no non-singular matrix shows 0 or inf; a factor without a
// pivot in some column is singular (0, status 2), and one singular to
// working precision gets its determinant with status 3, as a solve would.
template <class Field>
void double_determinant(const Field &f, const vorn::lu<double> &lu, const vorn::matrix<double> &a,
                        bool singular, const std::string &file, output_target &target) {
    if (singular) {
        f.write_value(target.begin(), 0.0);
        target.commit();
        fail(exit_unsolvable, file + ": singular (no pivot in column " + std::to_string(lu.singular_column() + 1) +
                                  "): the determinant is 0");
    }
    const condition_note note = note_condition(lu, a);
    f.write_determinant(target.begin(), lu.determinant_scaled());
    target.commit();
    fail_if_singular_to_working_precision(note, file, "determinant");
}

template <class Field>
void algebra_file(const Field &f, const options &opt, output_target &target) {
    using T = typename Field::value;
    auto a_in = read_matrix_file(f, opt.files[0], [&](const read_file &r) {
        const file_header &m = r.mm;
        if (opt.task == task::det && m.n_rows != m.n_cols)
            fail(exit_input, r.name + ": --det needs a square matrix, this one is " +
                                 std::to_string(m.n_rows) + " x " + std::to_string(m.n_cols));
        check_workspace(r.name, m.size_line, {m.n_rows, m.n_cols, 1, sizeof(T), false});
    });
    note_read(opt, a_in);
    vorn::matrix<T> a = std::move(a_in.m);

    const bool show = show_progress(opt.progress);
    // Over the rationals, rank and determinant come from libvorn_exact's
    // modular methods unless the LU is asked for.
    if constexpr (std::is_same_v<T, rational>) {
        if (opt.method == "lift" && opt.task != task::kernel) {
            if (opt.task == task::det) {
                const rational det = exact_determinant(a, opt.certify, *opt.seed, show);
                f.write_value(target.begin(), det);
            } else {
                const int rank = exact_rank(a, opt.certify, *opt.seed, show);
                std::fprintf(target.begin(), "%d\n", rank);
            }
            target.commit();
            return;
        }
        // The kernel from modular pivots and lifting, checked exactly; the
        // seed only picks the primes (the basis depends on the pivots).
        if (opt.method == "lift") {
            const vorn::matrix<T> k = exact_kernel(a, f.records(), entropy_seed(), show);
            std::fprintf(stderr, "vorn-solve: kernel of dimension %d\n", k.cols());
            f.write_kernel(target.begin(), k);
            target.commit();
            return;
        }
    }
    // The determinant is the product of the pivots of the LU as it solves
    // (zero when a column has no pivot at all); rank and kernel need the
    // rank-revealing one, which goes on past such columns.
    vorn::lu<T> lu;
    vorn::lu_options o;
    progress_display display(show);
    o.progress = lu_progress;
    o.progress_context = &display;
    if (opt.task == task::det) {
        const bool singular = lu.factor(a, o) == vorn::lu_status::singular;
        display.stop();
        if constexpr (std::is_same_v<T, double>) {
            double_determinant(f, lu, a, singular, opt.files[0], target);
        } else {
            f.write_value(target.begin(), singular ? f.records().zero() : lu.determinant());
            target.commit();
        }
        return;
    }
    o.rank_revealing = true;
    (void)lu.factor(a, o);  // a rank-revealing factorization always completes
    display.stop();
    const int rank = lu.rank();
    std::fprintf(stderr, "vorn-solve: rank %d of a %d x %d matrix%s\n", rank, a.rows(), a.cols(),
                 std::is_same_v<T, double> ? " (numerical rank: a pivot at or below 20 (rows + columns) eps "
                                             "of its row's largest entry counts as zero)"
                                           : "");
    FILE *out = target.begin();
    if (opt.task == task::rank) {
        std::fprintf(out, "%d\n", rank);
    } else {
        const vorn::matrix<T> k = lu.kernel();
        std::fprintf(stderr, "vorn-solve: kernel of dimension %d\n", k.cols());
        f.write_kernel(out, k);
    }
    target.commit();
}

}  // namespace vorn_tool
