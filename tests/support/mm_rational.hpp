// Matrix Market files for exact work: the project's reader, with each value
// the exact rational its text denotes ("1.25e-3" is 1/800, "2/3" is 2/3).
// Explicit zeros are dropped; symmetric storage comes mirrored.
#pragma once

#include <gmp.h>

#include <cctype>
#include <string>
#include <vector>

#include "mm_file.hpp"

namespace vorn_test {

// Owns its mpq_t values.
struct mm_rational {
    int n_rows = 0, n_cols = 0;
    std::vector<int> rows, cols;  // 0-based, file order
    std::vector<__mpq_struct> values;

    mm_rational() = default;
    mm_rational(const mm_rational &) = delete;
    mm_rational &operator=(const mm_rational &) = delete;
    ~mm_rational() {
        for (auto &v : values) mpq_clear(&v);
    }
    void push(int i, int j, mpq_srcptr v) {
        rows.push_back(i);
        cols.push_back(j);
        values.emplace_back();
        mpq_init(&values.back());
        mpq_set(&values.back(), v);
    }
};

// The exact value of a decimal "[+-]digits[.digits][(e|E)[+-]digits]".
inline bool decimal_to_mpq(const std::string &text, mpq_ptr out) {
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    std::string digits;
    long exponent = 0;
    bool any = false;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])))
        digits += text[pos++], any = true;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])))
            digits += text[pos++], --exponent, any = true;
    }
    if (!any) return false;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        try {
            std::size_t used = 0;
            exponent += std::stol(text.substr(pos), &used);
            pos += used;
        } catch (...) {
            return false;
        }
    }
    if (pos != text.size()) return false;
    mpz_t num, ten;
    mpz_init_set_str(num, digits.c_str(), 10);
    mpz_init(ten);
    mpz_ui_pow_ui(ten, 10, static_cast<unsigned long>(exponent < 0 ? -exponent : exponent));
    if (exponent >= 0) {
        mpz_mul(num, num, ten);
        mpz_set_ui(ten, 1);
    }
    if (negative) mpz_neg(num, num);
    mpq_set_num(out, num);
    mpq_set_den(out, ten);
    mpq_canonicalize(out);
    mpz_clear(num);
    mpz_clear(ten);
    return true;
}

// Reads `path` with the project's reader; false (with `error` set) when it
// cannot be read.
inline bool mm_read_rational(const std::string &path, mm_rational &out, std::string &error) {
    vorn_tool::mm_matrix mm;
    if (!vorn_tool::mm_read_file(path, mm, error)) return false;
    out.n_rows = mm.n_rows;
    out.n_cols = mm.n_cols;
    mpq_t v;
    mpq_init(v);
    bool ok = true;
    for (std::size_t k = 0; k < mm.values.size() && ok; ++k) {
        // The reader has checked the grammar: a decimal, or num/den.
        const std::string &text = mm.values[k];
        ok = text.find('/') != std::string::npos ? mpq_set_str(v, text.c_str(), 10) == 0 : decimal_to_mpq(text, v);
        if (!ok) {
            error = path + ":" + std::to_string(mm.lines[k]) + ": value '" + text + "'";
        } else if (mpq_sgn(v) != 0) {
            mpq_canonicalize(v);
            out.push(mm.rows[k], mm.cols[k], v);
        }
    }
    mpq_clear(v);
    return ok;
}

}  // namespace vorn_test
