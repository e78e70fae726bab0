// The value types of vorn-solve: doubles, exact rationals (GMP) and integers
// modulo a prime, each as the library's three records plus what the tool
// itself needs (reading a value from its text, writing it, one addition and
// a magnitude for the residual).
#pragma once

#include <gmp.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "mm_reader.hpp"
#include "vorn.h"

namespace vorn_tool {

class field {
  public:
    virtual ~field() = default;
    virtual const vorn_value_info *vinfo() const = 0;
    virtual const vorn_gaussian_info *ginfo() const = 0;
    virtual const vorn_gaussianaugmentation_info *gainfo() const = 0;
    // Writes at `out` a value of this field that the caller then owns.
    // False (nothing written) with the reason in `why`.
    virtual bool convert(std::string_view text, const mm_number &n, void *out, std::string &why) const = 0;
    virtual void write(FILE *f, const void *value) const = 0;
    // out = a + b, in place allowed.
    virtual void add(const void *a, const void *b, void *out) const = 0;
    // |value| for doubles; 0 or 1 (zero or not) for the exact fields.
    virtual double magnitude(const void *value) const = 0;
    virtual bool exact() const = 0;
    // The field word of the Matrix Market banner, and a comment line.
    virtual const char *banner_field() const = 0;
    virtual std::string comment() const = 0;
};

std::unique_ptr<field> make_double_field();
std::unique_ptr<field> make_rational_field();
// Null when p is not a prime below 2^63, with the reason in `why`.
std::unique_ptr<field> make_modular_field(std::string_view p, std::string &why);

// The exact rational a number's text denotes; `out` must be initialised.
void number_to_mpq(const mm_number &n, mpq_t out);

// Deterministic primality for 64-bit integers.
bool is_prime_u64(uint64_t n);

}  // namespace vorn_tool
