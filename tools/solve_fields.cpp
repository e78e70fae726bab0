// The three value types of vorn-solve: their records, their conversions
// from text, and how each writes a solution.
#include "solve_fields.hpp"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "solve_progress.hpp"
#include "vorn_exact.h"

namespace vorn_tool {

__extension__ typedef unsigned __int128 u128;

namespace {

mpq_ptr q(void *p) { return static_cast<mpq_ptr>(p); }
double load(const void *p) {
    double x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

// The banner, the comment lines and the size line of a solution.
void write_array_header(FILE *out, const char *field, const std::string &comment, long rows, long cols) {
    std::fprintf(out, "%%%%MatrixMarket matrix array %s general\n%s\n%ld %ld\n", field, comment.c_str(), rows,
                 cols);
}

// The banner, the comment line and the size line of a kernel basis.
void write_coordinate_header(FILE *out, const char *field, const std::string &comment, const vorn_matrix *k) {
    std::size_t nnz = 0;
    for (int32_t i = 0; i < k->n_rows; ++i)
        for (const vorn_element *e = k->rows[i]; e; e = e->row_next) ++nnz;
    std::fprintf(out, "%%%%MatrixMarket matrix coordinate %s general\n%s\n%d %d %zu\n", field,
                 comment.c_str(), k->n_rows, k->n_cols, nnz);
}

// Every entry of a kernel basis, column by column, each as "row col " and
// then its value by `write` (1-based indices).
template <class Write>
void write_entries(FILE *out, const vorn_matrix *k, const Write &write) {
    for (int32_t j = 0; j < k->n_cols; ++j)
        for (const vorn_element *e = k->cols[j]; e; e = e->col_next) {
            std::fprintf(out, "%u %u ", e->row + 1, e->col + 1);
            write(VORN_M_VALUE(e));
            std::fputc('\n', out);
        }
}

// x is row-major, n x k; array files list their values column by column.
template <class Write>
void write_columns(const Write &write, int32_t n, int k) {
    for (int c = 0; c < k; ++c)
        for (int32_t i = 0; i < n; ++i)
            write(static_cast<std::size_t>(i) * static_cast<std::size_t>(k) + static_cast<std::size_t>(c));
}

// Rationals: libvorn_exact's records for mpq_t, the project's one GMP
// descriptor.
const vorn::records<rational> rational_records{&vorn_mpq_value_info, &vorn_mpq_gaussian_info,
                                               &vorn_mpq_gaussianaugmentation_info, &vorn_mpq_multiply_info};

// ---------------------------------------------------------------------------
// Integers modulo a prime p < 2^63: uint64_t values in [0, p). Sums of two
// stay below 2^64; products go through 128 bits.
// ---------------------------------------------------------------------------

uint64_t mul_mod(uint64_t a, uint64_t b, uint64_t p) { return static_cast<uint64_t>(u128{a} * b % p); }

uint64_t pow_mod(uint64_t a, uint64_t e, uint64_t p) {
    uint64_t r = 1 % p;
    for (a %= p; e; e >>= 1, a = mul_mod(a, a, p))
        if (e & 1) r = mul_mod(r, a, p);
    return r;
}

// The inverse of a (non-zero, below the prime p) by the extended Euclidean
// algorithm; the coefficients stay below p in magnitude.
uint64_t inverse_mod(uint64_t a, uint64_t p) {
    int64_t t = 0, new_t = 1;
    uint64_t r = p, new_r = a;
    while (new_r) {
        uint64_t quotient = r / new_r;
        int64_t next_t = t - static_cast<int64_t>(quotient) * new_t;
        t = new_t, new_t = next_t;
        uint64_t next_r = r - quotient * new_r;
        r = new_r, new_r = next_r;
    }
    return t < 0 ? static_cast<uint64_t>(t + static_cast<int64_t>(p)) : static_cast<uint64_t>(t);
}

uint64_t u(const void *v) {
    uint64_t x;
    std::memcpy(&x, v, sizeof x);
    return x;
}

}  // namespace

void double_field::write_solution(FILE *out, const std::vector<double> &x, int32_t n, int k, bool) const {
    write_array_header(out, "real", "% solution over doubles, written with 17 significant digits", n, k);
    write_columns([&](std::size_t s) { std::fprintf(out, "%.17g\n", x[s]); }, n, k);
}

void double_field::write_value(FILE *out, const double &v) const { std::fprintf(out, "%.17g\n", v); }

// Inside the normal range the value is the double the plain product would
// have been, written as every double is. Outside it GMP takes the exact
// binary value (the mantissa's 53 bits shifted) to its 17 leading decimal
// digits, so that the decimal exponent is exact however large the binary
// one.
void double_field::write_determinant(FILE *out, const vorn::scaled_determinant &d) const {
    const double m = d.mantissa;
    if (!std::isfinite(m) || m == 0.0 || (d.exponent > DBL_MIN_EXP && d.exponent <= DBL_MAX_EXP)) {
        write_value(out, std::ldexp(m, static_cast<int>(d.exponent)));
        return;
    }
    mpf_t f;
    mpf_init2(f, 128);
    mpf_set_d(f, std::fabs(m));
    if (d.exponent > 0)
        mpf_mul_2exp(f, f, static_cast<mp_bitcnt_t>(d.exponent));
    else
        mpf_div_2exp(f, f, static_cast<mp_bitcnt_t>(-d.exponent));
    mp_exp_t exp10;
    char *digits = mpf_get_str(nullptr, &exp10, 10, 17, f);
    mpf_clear(f);
    // digits holds d1 d2 ... without a point: the value is 0.d1d2... * 10^exp10.
    const std::size_t length = std::strlen(digits);
    std::size_t kept = length;
    while (kept > 1 && digits[kept - 1] == '0') --kept;
    std::fprintf(out, "%s%c%s%.*s", m < 0 ? "-" : "", digits[0], kept > 1 ? "." : "", static_cast<int>(kept - 1),
                 digits + 1);
    void (*release)(void *, size_t);
    mp_get_memory_functions(nullptr, nullptr, &release);
    release(digits, length + 1);
    std::fprintf(out, "e%+ld\n", static_cast<long>(exp10 - 1));
}

void double_field::write_kernel(FILE *out, const vorn::matrix<double> &k) const {
    write_coordinate_header(
        out, "real", "% kernel basis over doubles: column t has a one at the t-th column without a pivot",
        k.raw());
    write_entries(out, k.raw(), [&](const void *v) { std::fprintf(out, "%.17g", load(v)); });
}

const vorn::records<rational> &rational_field::records() const { return rational_records; }

void rational_field::write_value(FILE *out, const rational &v) const {
    mpq_out_str(out, 10, v.get());
    std::fputc('\n', out);
}

// Column j times the least common multiple of its denominators, over the
// greatest common divisor of the numerators so scaled: the integers of the
// same direction that have no common factor.
void rational_field::write_kernel(FILE *out, const vorn::matrix<rational> &k) const {
    const vorn_matrix *m = k.raw();
    write_coordinate_header(out, "integer",
                            "% kernel basis over the rationals: each column scaled to coprime integers", m);
    mpz_t scale, divisor, value;
    mpz_inits(scale, divisor, value, nullptr);
    for (int32_t j = 0; j < m->n_cols; ++j) {
        mpz_set_ui(scale, 1);
        mpz_set_ui(divisor, 0);
        for (const vorn_element *e = m->cols[j]; e; e = e->col_next)
            mpz_lcm(scale, scale, mpq_denref(q(VORN_M_VALUE(e))));
        for (const vorn_element *e = m->cols[j]; e; e = e->col_next) {
            mpz_divexact(value, scale, mpq_denref(q(VORN_M_VALUE(e))));
            mpz_mul(value, value, mpq_numref(q(VORN_M_VALUE(e))));
            mpz_gcd(divisor, divisor, value);
        }
        for (const vorn_element *e = m->cols[j]; e; e = e->col_next) {
            mpz_divexact(value, scale, mpq_denref(q(VORN_M_VALUE(e))));
            mpz_mul(value, value, mpq_numref(q(VORN_M_VALUE(e))));
            mpz_divexact(value, value, divisor);
            std::fprintf(out, "%u %u ", e->row + 1, e->col + 1);
            mpz_out_str(out, 10, value);
            std::fputc('\n', out);
        }
    }
    mpz_clears(scale, divisor, value, nullptr);
}

bool rational_field::convert(std::string_view, const mm_number &n, rational &out, std::string &) const {
    number_to_mpq(n, out.get());
    return true;
}

// Integer pairs, so that a standard reader takes every value for what it is:
// the numerators in columns 1 to k, the denominators in k+1 to 2k. Values of
// a few hundred thousand bits take a millisecond each to write: progress is
// shown.
void rational_field::write_solution(FILE *out, const std::vector<rational> &x, int32_t n, int k,
                                    bool show) const {
    progress_display display(show);
    const std::size_t total = 2 * x.size();
    std::size_t written = 0;
    auto wrote = [&] {
        if (!show) return;
        ++written;
        display.update("wrote value " + std::to_string(written) + " of " + std::to_string(total) + " (" +
                           std::to_string(100 * written / total) + "%)",
                       written == total);
    };
    const std::string k_text = std::to_string(k);
    const std::string comment = k == 1
                                    ? "% exact rational solution as integer pairs: x(i) = X(i,1) / X(i,2), "
                                      "the numerators in column 1, "
                                      "the denominators (positive, in lowest terms) in column 2"
                                    : "% exact rational solution as integer pairs: x(i,c) = X(i,c) / X(i," +
                                          k_text + "+c), the numerators in columns 1 to " + k_text +
                                          ", the denominators (positive, in lowest terms) in columns " +
                                          std::to_string(k + 1) + " to " + std::to_string(2 * k);
    write_array_header(out, "integer", comment, n, 2L * k);
    write_columns(
        [&](std::size_t s) {
            mpz_out_str(out, 10, mpq_numref(x[s].get()));
            std::fputc('\n', out);
            wrote();
        },
        n, k);
    write_columns(
        [&](std::size_t s) {
            mpz_out_str(out, 10, mpq_denref(x[s].get()));
            std::fputc('\n', out);
            wrote();
        },
        n, k);
}

// The library's ready modular records, which its kernels run inlined.
modular_field::modular_field(uint64_t p) : p_(p) {
    vorn_modular_init(&mod_, p);
    records_ = {&mod_.value_info, &mod_.gaussian_info, &mod_.gaussianaugmentation_info, &mod_.multiply_info};
}

bool modular_field::convert(std::string_view, const mm_number &n, residue &out, std::string &why) const {
    mpq_t v;
    mpq_init(v);
    number_to_mpq(n, v);
    const uint64_t den = mpz_fdiv_ui(mpq_denref(v), p_);
    const uint64_t num = mpz_fdiv_ui(mpq_numref(v), p_);
    mpq_clear(v);
    if (den == 0)
        return why = "its denominator is a multiple of " + std::to_string(p_) +
                     ", so it has no value modulo " + std::to_string(p_),
               false;
    out.v = mul_mod(num, inverse_mod(den, p_), p_);
    return true;
}

void modular_field::add(residue &sum, const residue &v) const {
    const uint64_t x = sum.v, y = v.v;
    sum.v = x >= p_ - y ? x - (p_ - y) : x + y;
}

void modular_field::write_solution(FILE *out, const std::vector<residue> &x, int32_t n, int k, bool) const {
    write_array_header(out, "integer", "% solution modulo " + std::to_string(p_), n, k);
    write_columns(
        [&](std::size_t s) { std::fprintf(out, "%llu\n", static_cast<unsigned long long>(x[s].v)); }, n, k);
}

void modular_field::write_value(FILE *out, const residue &v) const {
    std::fprintf(out, "%llu\n", static_cast<unsigned long long>(v.v));
}

void modular_field::write_kernel(FILE *out, const vorn::matrix<residue> &k) const {
    write_coordinate_header(out, "integer",
                            "% kernel basis modulo " + std::to_string(p_) +
                                ": column t has a one at the t-th column without a pivot",
                            k.raw());
    write_entries(out, k.raw(),
                  [&](const void *v) { std::fprintf(out, "%llu", static_cast<unsigned long long>(u(v))); });
}

mm_number split_number(std::string_view t) {
    mm_number n;
    std::size_t pos = 0;
    auto digits = [&] {
        const std::size_t start = pos;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
        return t.substr(start, pos - start);
    };
    if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) n.negative = t[pos++] == '-';
    n.int_digits = digits();
    if (pos < t.size() && t[pos] == '/') {
        ++pos;
        n.fraction = true;
        n.frac_digits = digits();
        return n;
    }
    if (pos < t.size() && t[pos] == '.') ++pos, n.frac_digits = digits();
    if (pos < t.size()) {  // the exponent: at most 9999, perhaps after leading zeros
        ++pos;
        const bool negative = pos < t.size() && t[pos] == '-';
        if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) ++pos;
        int32_t e = 0;
        for (const char c : digits()) e = e * 10 + (c - '0');
        n.exponent = negative ? -e : e;
    }
    return n;
}

void number_to_mpq(const mm_number &n, mpq_t out) {
    if (n.fraction) {
        std::string num(n.int_digits), den(n.frac_digits);
        mpz_set_str(mpq_numref(out), num.c_str(), 10);
        mpz_set_str(mpq_denref(out), den.c_str(), 10);
    } else {
        std::string digits = std::string(n.int_digits) + std::string(n.frac_digits);
        mpz_set_str(mpq_numref(out), digits.c_str(), 10);
        const int64_t e = int64_t{n.exponent} - static_cast<int64_t>(n.frac_digits.size());
        mpz_t power;
        mpz_init(power);
        mpz_ui_pow_ui(power, 10, static_cast<unsigned long>(e < 0 ? -e : e));
        if (e >= 0) {
            mpz_mul(mpq_numref(out), mpq_numref(out), power);
            mpz_set_ui(mpq_denref(out), 1);
        } else {
            mpz_swap(mpq_denref(out), power);
        }
        mpz_clear(power);
    }
    mpq_canonicalize(out);
    if (n.negative) mpq_neg(out, out);
}

bool is_prime_u64(uint64_t n) {
    if (n < 2) return false;
    for (uint64_t small : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37}) {
        if (n % small == 0) return n == small;
    }
    uint64_t d = n - 1;
    int s = 0;
    while ((d & 1) == 0) d >>= 1, ++s;
    // These twelve bases decide every n below 2^64.
    for (uint64_t a : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37}) {
        uint64_t x = pow_mod(a, d, n);
        if (x == 1 || x == n - 1) continue;
        bool composite = true;
        for (int r = 1; r < s && composite; ++r) {
            x = mul_mod(x, x, n);
            if (x == n - 1) composite = false;
        }
        if (composite) return false;
    }
    return true;
}

std::unique_ptr<modular_field> make_modular_field(std::string_view text, std::string &why) {
    constexpr uint64_t limit = uint64_t{1} << 63;
    uint64_t p = 0;
    bool ok = !text.empty() && text.size() <= 19;
    for (char c : text) {
        if (c < '0' || c > '9') ok = false;
        if (ok) p = p * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!ok || p >= limit)
        return why = "mod:P needs a prime P below 2^63, written in decimal digits", nullptr;
    if (!is_prime_u64(p))
        return why = "mod:P needs a prime P; " + std::string(text) + " is not prime", nullptr;
    return std::make_unique<modular_field>(p);
}

}  // namespace vorn_tool
