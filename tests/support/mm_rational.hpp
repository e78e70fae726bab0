// Matrix Market files for exact work: the library's reader with a parse
// callback that makes each value the exact rational its text denotes
// ("1.25e-3" is 1/800, "2/3" is 2/3), into libvorn_exact's mpq_t values.
// Explicit zeros are dropped; symmetric storage comes mirrored; the
// entries come row by row.
#pragma once

#include <gmp.h>

#include <cctype>
#include <string>
#include <vector>

#include "market.hpp"
#include "vorn_exact.h"

namespace vorn_test {

// Owns its mpq_t values.
struct mm_rational {
    int n_rows = 0, n_cols = 0;
    std::vector<int> rows, cols;  // 0-based, row by row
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

// The library's parse callback: the text follows the grammar, a decimal or
// num/den.
inline int parse_mpq(void *, const char *text, std::size_t length, void *value, char *, std::size_t) {
    const std::string t(text, length);
    auto *q = static_cast<mpq_ptr>(value);
    mpq_init(q);
    const bool ok = t.find('/') != std::string::npos ? mpq_set_str(q, t.c_str(), 10) == 0 : decimal_to_mpq(t, q);
    if (!ok) {
        mpq_clear(q);
        return 1;
    }
    mpq_canonicalize(q);
    return 0;
}

inline const vorn_mm_values &mpq_market_values() {
    static const vorn_mm_values values{&vorn_mpq_value_info, parse_mpq, nullptr, nullptr, nullptr};
    return values;
}

// Reads `path` with the library's reader; false (with `error` set) when it
// cannot be read.
inline bool mm_read_rational(const std::string &path, mm_rational &out, std::string &error) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return error = "cannot read " + path, false;
    vorn_matrix *m = nullptr;
    vorn_mm_error e;
    const int rc = vorn_mm_read(f, &mpq_market_values(), VORN_DUPLICATES_REFUSE, &m, nullptr, &e);
    std::fclose(f);
    if (rc != VORN_STATUS_OK) return error = path + ": " + e.message, false;
    out.n_rows = m->n_rows;
    out.n_cols = m->n_cols;
    for (int i = 0; i < m->n_rows; ++i)
        VORN_FOR_ROW(el, m, i) out.push(i, static_cast<int>(el->col), static_cast<mpq_srcptr>(VORN_M_VALUE(el)));
    vorn_matrix_free(m);
    return true;
}

}  // namespace vorn_test
