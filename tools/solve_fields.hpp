// The value types of vorn-solve: doubles, exact rationals (GMP) and integers
// modulo a prime. Each field gives its C++ value type with the library's
// records for it (vorn::records), and what the tool itself needs: reading a
// value from its text, one addition, and writing the solution.
#pragma once

#include <gmp.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vorn.hpp"

namespace vorn_tool {

// A value's text in parts: [+-] digits [. digits] [(e|E) [+-] digits], or
// [+-] digits / digits (numerator in int_digits, denominator in
// frac_digits). The exponent is at most 9999 in magnitude.
struct mm_number {
    bool negative = false;
    std::string_view int_digits, frac_digits;  // a decimal
    int32_t exponent = 0;
    bool fraction = false;
};

// Splits a text that the library's reader has checked against that grammar.
mm_number split_number(std::string_view t);

// An exact rational: one mpq_t, so that its bytes are those of the values
// the rational records work on. Its limbs live on the heap and it holds no
// pointer into itself, so it may move as bytes.
class rational {
  public:
    rational() { mpq_init(q_); }
    rational(const rational &o) {
        mpq_init(q_);
        mpq_set(q_, o.q_);
    }
    rational(rational &&o) noexcept {
        mpq_init(q_);
        mpq_swap(q_, o.q_);
    }
    rational &operator=(const rational &o) {
        mpq_set(q_, o.q_);
        return *this;
    }
    rational &operator=(rational &&o) noexcept {
        mpq_swap(q_, o.q_);
        return *this;
    }
    ~rational() { mpq_clear(q_); }
    mpq_ptr get() { return q_; }
    mpq_srcptr get() const { return q_; }

  private:
    mpq_t q_;
};

// An integer modulo the field's prime, in [0, p).
struct residue {
    uint64_t v = 0;
};

}  // namespace vorn_tool

template <>
struct vorn::is_relocatable<vorn_tool::rational> : std::true_type {};

namespace vorn_tool {

// Doubles: the library's own records, so that its elimination and LU run
// their inlined double arithmetic and pivot on magnitude.
class double_field {
  public:
    using value = double;
    static constexpr bool exact = false;
    const vorn::records<double> &records() const { return vorn::double_records(); }
    void add(double &sum, const double &v) const { sum += v; }
    void write_solution(FILE *out, const std::vector<double> &x, int32_t n, int k, bool show) const;
    void write_value(FILE *out, const double &v) const;
    // mantissa * 2^exponent, as a double where it is one and in decimal
    // (17 significant digits, an exponent of any size) where it is not.
    void write_determinant(FILE *out, const vorn::scaled_determinant &d) const;
    void write_kernel(FILE *out, const vorn::matrix<double> &k) const;
};

// Exact rationals: GMP's mpq_t with the tool's records (no pivot score:
// every non-zero value divides exactly).
class rational_field {
  public:
    using value = rational;
    static constexpr bool exact = true;
    const vorn::records<rational> &records() const;
    bool convert(std::string_view text, const mm_number &n, rational &out, std::string &why) const;
    void add(rational &sum, const rational &v) const { mpq_add(sum.get(), sum.get(), v.get()); }
    void write_solution(FILE *out, const std::vector<rational> &x, int32_t n, int k, bool show) const;
    // p/q in lowest terms, or the integer p.
    void write_value(FILE *out, const rational &v) const;
    // Each column scaled to coprime integers.
    void write_kernel(FILE *out, const vorn::matrix<rational> &k) const;
};

// Integers modulo a prime p < 2^63: the library's ready modular records
// (vorn_modular), which point into the object, so it stays where it is made.
class modular_field {
  public:
    using value = residue;
    static constexpr bool exact = true;
    explicit modular_field(uint64_t p);
    modular_field(const modular_field &) = delete;
    modular_field &operator=(const modular_field &) = delete;
    const vorn::records<residue> &records() const { return records_; }
    bool convert(std::string_view text, const mm_number &n, residue &out, std::string &why) const;
    void add(residue &sum, const residue &v) const;
    void write_solution(FILE *out, const std::vector<residue> &x, int32_t n, int k, bool show) const;
    void write_value(FILE *out, const residue &v) const;
    void write_kernel(FILE *out, const vorn::matrix<residue> &k) const;
    uint64_t modulus() const { return p_; }

  private:
    uint64_t p_;
    vorn_modular mod_;
    vorn::records<residue> records_;
};

// Null when the text of P is not a prime below 2^63, with the reason in `why`.
std::unique_ptr<modular_field> make_modular_field(std::string_view p, std::string &why);

// The exact rational a number's text denotes; `out` must be initialised.
void number_to_mpq(const mm_number &n, mpq_t out);

// Deterministic primality for 64-bit integers.
bool is_prime_u64(uint64_t n);

}  // namespace vorn_tool
