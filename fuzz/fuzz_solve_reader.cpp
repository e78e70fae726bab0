// libFuzzer target for vorn-solve's Matrix Market reader: any bytes either
// parse into a matrix whose entries all lie inside its dimensions, with one
// row, column, value and line per entry and every value in the number
// grammar, or are refused with a line inside the text and a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../tools/mm_reader.hpp"

using namespace vorn_tool;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

int64_t line_count(std::string_view text) {
    int64_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines + (!text.empty() && text.back() != '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    mm_matrix m;
    mm_error err;
    if (!mm_parse(text, m, err)) {
        require(!err.message.empty());
        require(err.line >= 0 && err.line <= line_count(text));
        return 0;
    }
    const std::size_t n = m.rows.size();
    require(m.cols.size() == n && m.values.size() == n && m.lines.size() == n);
    require(m.n_rows >= 0 && m.n_cols >= 0);
    const bool mirrored = m.symmetry != mm_symmetry::general;
    require(!mirrored || m.n_rows == m.n_cols);
    mm_number number;
    std::string why;
    for (std::size_t k = 0; k < n; ++k) {
        require(m.rows[k] >= 0 && m.rows[k] < m.n_rows);
        require(m.cols[k] >= 0 && m.cols[k] < m.n_cols);
        require(m.lines[k] >= 2 && m.lines[k] <= line_count(text));
        require(mm_split_number(m.values[k], number, why));
        require(number.exponent >= -mm_max_exponent && number.exponent <= mm_max_exponent);
        if (m.field == mm_field::integer) require(!number.fraction && number.frac_digits.empty());
        if (m.symmetry == mm_symmetry::skew_symmetric) require(m.rows[k] != m.cols[k]);
    }
    // An array file lists every position it stores exactly once.
    if (m.array && !mirrored)
        require(n == static_cast<std::size_t>(m.n_rows) * static_cast<std::size_t>(m.n_cols));
    std::size_t first = 0, second = 0;
    if (mm_find_duplicate(m, first, second)) {
        require(first < n && second < n && first != second);
        require(m.rows[first] == m.rows[second] && m.cols[first] == m.cols[second]);
        require(!m.array);
    }
    return 0;
}
