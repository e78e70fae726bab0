// The exact problems every system of the exact benchmark is given, and the
// peers' entry points (each in its own file, built when its library is found).
#pragma once

#include <gmpxx.h>

#include <string>
#include <vector>

namespace exact_bench {

// A square matrix over Q in row-major order, its right-hand side, and the
// same system with each row scaled to integers (for the integer solvers and
// for the exact check of every answer).
struct problem {
    std::string name;
    int n = 0;
    std::vector<int> rows, cols;
    std::vector<mpq_class> values;
    std::vector<mpq_class> b;
    std::vector<mpz_class> int_values, int_b;  // row i times the lcm of its denominators
    std::vector<mpz_class> row_scale;          // that lcm, by row
};

// A solution in common-denominator form: x_j = num[j] / den.
struct answer {
    std::vector<mpz_class> num;
    mpz_class den;
};

// Each peer times only its own solve (or determinant), from its own input
// form built beforehand, and reports seconds; false when it fails.
bool linbox_dixon_solve(const problem &p, answer &out, double &seconds);
bool linbox_det(const problem &p, mpq_class &det, double &seconds);
bool linbox_rank(const problem &p, long &rank, double &seconds);
bool flint_solve(const problem &p, answer &out, double &seconds);
bool flint_det(const problem &p, mpq_class &det, double &seconds);
bool slip_solve(const problem &p, answer &out, double &seconds);

}  // namespace exact_bench
