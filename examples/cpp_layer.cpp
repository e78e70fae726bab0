// The same tasks from C++ through vorn.hpp: a sparse system over doubles
// solved with the LU (with its determinant and a matrix-vector product to
// check the residual), and the rank and a kernel basis modulo a prime.
//
// vorn::matrix<T> and vorn::lu<T> own their C objects and free them; a
// mistake (an index outside the matrix, a shape that does not fit) is an
// exception derived from vorn::error, thrown before the library is called.
#include <vorn.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

int main() {
    // A tridiagonal 5 x 5 system [-1 4 -1] with b = A x for x = (1, 2, 3, 4, 5).
    const int n = 5;
    const vorn::value_type<double> reals;
    vorn::matrix<double> a(reals, n, n);
    for (int i = 0; i < n; ++i) {
        a.set(i, i, 4.0);
        if (i > 0) a.set(i, i - 1, -1.0);
        if (i + 1 < n) a.set(i, i + 1, -1.0);
    }
    std::vector<double> x_known{1, 2, 3, 4, 5}, b(n, 0.0);
    vorn::multiply(1.0, a, x_known, 0.0, b);  // b = A x_known
    vorn::lu<double> lu;
    if (lu.factor(a) != vorn::lu_status::factored) return 1;
    std::vector<double> x = b;
    lu.solve(x);  // in place
    double worst = 0.0;
    for (int i = 0; i < n; ++i) worst = std::fmax(worst, std::fabs(x[i] - x_known[i]));
    std::printf("doubles: det A = %.17g, max |x_i - known| = %.1e\n", lu.determinant(), worst);

    // Modulo 101: the second row is twice the first, so the rank is 2.
    const vorn::modular field(101);
    const std::int64_t rows[3][5] = {{1, 2, 3, 4, 5}, {2, 4, 6, 8, 10}, {0, 1, 1, 1, 1}};
    vorn::matrix<std::uint64_t> m(field, 3, 5);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 5; ++j) m.set(i, j, field.from_int(rows[i][j]));
    vorn::lu_options options;
    options.rank_revealing = true;
    vorn::lu<std::uint64_t> factor;
    if (factor.factor(m, options) != vorn::lu_status::factored) return 1;
    const vorn::matrix<std::uint64_t> kernel = factor.kernel();
    std::printf("modulo 101: rank %d, kernel of dimension %d\n", factor.rank(), kernel.cols());
    bool ok = worst < 1e-12 && factor.rank() == 2 && kernel.cols() == 3;
    for (int t = 0; t < kernel.cols(); ++t) {
        std::printf("  v%d = (", t + 1);
        for (int j = 0; j < 5; ++j) std::printf("%s%llu", j ? ", " : "", (unsigned long long)kernel.get(j, t));
        std::printf(")\n");
        for (int i = 0; i < 3; ++i) {  // A v = 0 modulo 101, from the column's stored entries
            std::uint64_t sum = 0;
            for (auto [j, v] : kernel.col(t)) sum = (sum + field.from_int(rows[i][j]) * v) % 101;
            ok = ok && sum == 0;
        }
    }
    std::puts(ok ? "A v = 0 for every basis vector" : "A v != 0");
    return ok ? 0 : 1;
}
