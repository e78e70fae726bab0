// A Matrix Market reader for exact work: coordinate format, real, integer or
// pattern values, general or symmetric storage (the stored triangle is
// mirrored), each value the exact rational its decimal text denotes
// ("1.25e-3" is 1/800). Explicit zeros are dropped.
#pragma once

#include <gmp.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// Reads `path`; false (with `error` set) when it cannot be read.
inline bool mm_read_rational(const std::string &path, mm_rational &out, std::string &error) {
    std::ifstream in(path);
    if (!in) return error = "cannot open " + path, false;
    std::string line, banner, object, format, field, symmetry;
    std::getline(in, line);
    std::istringstream head(line);
    head >> banner >> object >> format >> field >> symmetry;
    for (std::string *s : {&object, &format, &field, &symmetry})
        for (char &c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (banner != "%%MatrixMarket" || object != "matrix" || format != "coordinate")
        return error = "not a coordinate Matrix Market file: " + path, false;
    const bool pattern = field == "pattern", symmetric = symmetry == "symmetric";
    if (!pattern && field != "real" && field != "integer") return error = "unsupported field " + field, false;
    if (!symmetric && symmetry != "general") return error = "unsupported symmetry " + symmetry, false;
    while (std::getline(in, line) && (line.empty() || line[0] == '%')) {
    }
    std::istringstream size_line(line);
    long nnz = 0;
    if (!(size_line >> out.n_rows >> out.n_cols >> nnz)) return error = "bad size line", false;
    mpq_t v;
    mpq_init(v);
    bool ok = true;
    for (long k = 0; k < nnz && ok; ++k) {
        int i, j;
        std::string text = "1";
        if (!(in >> i >> j) || (!pattern && !(in >> text)) || !decimal_to_mpq(text, v)) {
            error = "bad entry " + std::to_string(k + 1), ok = false;
        } else if (i < 1 || i > out.n_rows || j < 1 || j > out.n_cols) {
            error = "index out of range", ok = false;
        } else if (mpq_sgn(v) != 0) {
            out.push(i - 1, j - 1, v);
            if (symmetric && i != j) out.push(j - 1, i - 1, v);
        }
    }
    mpq_clear(v);
    return ok;
}

}  // namespace vorn_test
