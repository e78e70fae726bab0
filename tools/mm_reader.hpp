// The project's Matrix Market reader: coordinate and array files with real,
// integer or pattern values in general, symmetric or skew-symmetric storage.
// vorn-solve, the tests and the benchmarks use it directly; the C examples
// through mm_reader.h; the fuzzer parses text with it.
//
// Header-only so that every user compiles the very same code. The reader
// reads a line source (a text in memory here, a stream in mm_file.hpp) line
// by line: first the header (banner, comments, size line), which a caller
// may inspect before it asks for the entries. It keeps every value as the
// text the file gives, checked against
// the number grammar below: whether "0.1" becomes a double, the rational
// 1/10 or an integer modulo a prime is the caller's choice, and an exact
// field must see the exact decimal, not a rounded double.
//
// Nothing here trusts the file: sizes are checked before they are used,
// storage grows with the text actually read (never with a count the file
// claims), and every refusal names the line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn_tool {

enum class mm_field { real, integer, pattern };
enum class mm_symmetry { general, symmetric, skew_symmetric };

// A matrix as the file describes it, with symmetric storage expanded: the
// mirror of an off-diagonal entry follows it (negated for skew-symmetric).
// Entries of an array file are listed column by column, zeros included.
struct mm_matrix {
    int32_t n_rows = 0, n_cols = 0;
    bool array = false;
    mm_field field = mm_field::real;
    mm_symmetry symmetry = mm_symmetry::general;
    int64_t announced = 0;            // entries the file stores, as its size line says
    int64_t size_line = 0;            // the line of the size line
    std::vector<int32_t> rows, cols;  // 0-based
    std::vector<std::string> values;  // "1" for pattern entries
    std::vector<int64_t> lines;       // the line each entry comes from
};

struct mm_error {
    int64_t line = 0;  // 0: the file as a whole
    std::string message;
};

// The number grammar: [+-] digits [. digits] [(e|E) [+-] digits], with at
// least one digit before or after the point, or [+-] digits / digits. The
// written exponent is limited to 9999 in magnitude, far beyond any double,
// so that an exact conversion of one value stays cheap.
struct mm_number {
    bool negative = false;
    std::string_view int_digits, frac_digits;  // a decimal
    int32_t exponent = 0;
    bool fraction = false;  // numerator in int_digits, denominator in frac_digits
};

constexpr int32_t mm_max_exponent = 9999;

namespace mm_detail {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

inline std::string_view digit_run(std::string_view s, std::size_t &pos) {
    std::size_t start = pos;
    while (pos < s.size() && is_digit(s[pos])) ++pos;
    return s.substr(start, pos - start);
}

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (lower(a[k]) != lower(b[k])) return false;
    return true;
}

// Splits a line into whitespace-separated tokens.
inline std::vector<std::string_view> tokens(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && is_space(line[pos])) ++pos;
        std::size_t start = pos;
        while (pos < line.size() && !is_space(line[pos])) ++pos;
        if (pos > start) out.push_back(line.substr(start, pos - start));
    }
    return out;
}

inline bool blank(std::string_view line) { return std::all_of(line.begin(), line.end(), is_space); }

// A size or an index: decimal digits only, at most `limit`.
inline bool parse_count(std::string_view t, int64_t limit, int64_t &out) {
    if (t.empty() || t.size() > 19) return false;
    int64_t v = 0;
    for (char c : t) {
        if (!is_digit(c)) return false;
        // Refused before it is formed, so that 19 digits never overflow.
        if (v > (limit - (c - '0')) / 10) return false;
        v = v * 10 + (c - '0');
        if (v > limit) return false;
    }
    out = v;
    return true;
}

}  // namespace mm_detail

// What a line source's next() found.
enum class mm_line { got, end, failed };

// Lines of a text in memory, numbered from 1, with the final line feed
// optional. Every line source has this interface: next() gives the next
// line (valid until the following call), or the end, or a failure with the
// reason in err; number() is the line last given.
class mm_text_lines {
  public:
    explicit mm_text_lines(std::string_view text) : text_(text) {}
    mm_line next(std::string_view &line, mm_error &) {
        if (pos_ >= text_.size()) return mm_line::end;
        std::size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        line = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        ++number_;
        return mm_line::got;
    }
    int64_t number() const { return number_; }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    int64_t number_ = 0;
};

namespace mm_detail {

inline bool fail(mm_error &err, int64_t line, std::string message) {
    err.line = line;
    err.message = std::move(message);
    return false;
}

inline std::string quoted(std::string_view t) {
    constexpr std::size_t shown = 40;
    std::string s(t.substr(0, shown));
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
    return "'" + s + (t.size() > shown ? "...'" : "'");
}

inline std::string negated(std::string_view v) {
    if (!v.empty() && v[0] == '-') return std::string(v.substr(1));
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    std::string s(1, '-');
    s.append(v);
    return s;
}

// The banner: %%MatrixMarket matrix (coordinate|array) field symmetry.
inline bool parse_banner(std::string_view line, mm_matrix &out, mm_error &err) {
    auto t = tokens(line);
    if (t.empty() || t[0] != "%%MatrixMarket")
        return fail(err, 1, "not a Matrix Market file: the first line must start with %%MatrixMarket");
    if (t.size() != 5) return fail(err, 1, "the banner needs four words: matrix, format, field, symmetry");
    if (!iequals(t[1], "matrix"))
        return fail(err, 1, "unsupported object " + quoted(t[1]) + " (only matrix)");
    if (iequals(t[2], "coordinate"))
        out.array = false;
    else if (iequals(t[2], "array"))
        out.array = true;
    else
        return fail(err, 1, "unsupported format " + quoted(t[2]) + " (coordinate or array)");
    if (iequals(t[3], "real") || iequals(t[3], "double"))
        out.field = mm_field::real;
    else if (iequals(t[3], "integer"))
        out.field = mm_field::integer;
    else if (iequals(t[3], "pattern"))
        out.field = mm_field::pattern;
    else
        return fail(err, 1, "unsupported field " + quoted(t[3]) + " (real, integer or pattern)");
    if (iequals(t[4], "general"))
        out.symmetry = mm_symmetry::general;
    else if (iequals(t[4], "symmetric"))
        out.symmetry = mm_symmetry::symmetric;
    else if (iequals(t[4], "skew-symmetric"))
        out.symmetry = mm_symmetry::skew_symmetric;
    else
        return fail(err, 1,
                    "unsupported symmetry " + quoted(t[4]) + " (general, symmetric or skew-symmetric)");
    if (out.field == mm_field::pattern && (out.array || out.symmetry == mm_symmetry::skew_symmetric))
        return fail(err, 1, "a pattern file must be in coordinate format and not skew-symmetric");
    return true;
}

}  // namespace mm_detail

// Checks `t` against the number grammar; on success `out` views into `t`.
// On failure `why` says what is wrong.
inline bool mm_split_number(std::string_view t, mm_number &out, std::string &why) {
    using namespace mm_detail;
    out = mm_number{};
    std::size_t pos = 0;
    if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) out.negative = t[pos++] == '-';
    out.int_digits = digit_run(t, pos);
    if (pos < t.size() && t[pos] == '/') {
        ++pos;
        out.fraction = true;
        out.frac_digits = digit_run(t, pos);
        if (out.int_digits.empty() || out.frac_digits.empty() || pos != t.size())
            return why = "a fraction is written p/q with decimal integers p and q", false;
        if (out.frac_digits.find_first_not_of('0') == std::string_view::npos)
            return why = "the denominator of a fraction must not be zero", false;
        return true;
    }
    if (pos < t.size() && t[pos] == '.') {
        ++pos;
        out.frac_digits = digit_run(t, pos);
    }
    if (out.int_digits.empty() && out.frac_digits.empty()) return why = "not a number", false;
    if (pos < t.size() && (t[pos] == 'e' || t[pos] == 'E')) {
        ++pos;
        bool negative_exponent = false;
        if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) negative_exponent = t[pos++] == '-';
        std::string_view e = digit_run(t, pos);
        if (e.empty()) return why = "the exponent has no digits", false;
        int64_t value = 0;
        if (!parse_count(e, mm_max_exponent, value))
            return why = "the exponent is beyond " + std::to_string(mm_max_exponent) + " in magnitude", false;
        out.exponent = static_cast<int32_t>(negative_exponent ? -value : value);
    }
    if (pos != t.size()) return why = "not a number", false;
    return true;
}

namespace mm_detail {

// The next line that is neither blank nor a comment; false at the end of
// the input (err.message empty) or on a failure of the source.
template <class Lines>
bool next_data_line(Lines &src, std::string_view &line, mm_error &err) {
    for (;;) {
        const mm_line got = src.next(line, err);
        if (got != mm_line::got) return false;
        if (!blank(line) && line[0] != '%') return true;
    }
}

}  // namespace mm_detail

// Reads the banner, the comments and the size line into `out` (dimensions,
// format, field, symmetry, announced entries), with no entry yet. On
// failure `err` holds the line (0 when the fault is the file as a whole)
// and the reason.
template <class Lines>
bool mm_read_header(Lines &src, mm_matrix &out, mm_error &err) {
    using namespace mm_detail;
    out = mm_matrix{};
    std::string_view line;
    const mm_line first = src.next(line, err);
    if (first == mm_line::failed) return false;
    if (first == mm_line::end) return fail(err, 0, "the file is empty");
    if (!parse_banner(line, out, err)) return false;

    if (!next_data_line(src, line, err)) {
        if (!err.message.empty()) return false;
        return fail(err, src.number(), "the size line is missing");
    }
    const int64_t size_line = out.size_line = src.number();
    auto size = tokens(line);
    const std::size_t size_words = out.array ? 2 : 3;
    if (size.size() != size_words)
        return fail(err, size_line,
                    out.array ? "the size line of an array file is: rows columns"
                              : "the size line of a coordinate file is: rows columns entries");
    int64_t n_rows = 0, n_cols = 0;
    if (!parse_count(size[0], INT32_MAX, n_rows) || !parse_count(size[1], INT32_MAX, n_cols))
        return fail(err, size_line, "the dimensions must be integers from 0 to 2147483647");
    out.n_rows = static_cast<int32_t>(n_rows);
    out.n_cols = static_cast<int32_t>(n_cols);
    const bool mirrored = out.symmetry != mm_symmetry::general;
    if (mirrored && n_rows != n_cols)
        return fail(err, size_line, "a symmetric or skew-symmetric matrix must be square");
    if (out.array) {
        // Column by column; symmetric storage keeps the lower triangle,
        // skew-symmetric the strictly lower one.
        const int64_t n = n_rows;
        const bool skew = out.symmetry == mm_symmetry::skew_symmetric;
        out.announced = !mirrored ? n_rows * n_cols : skew ? n * (n - 1) / 2 : n * (n + 1) / 2;
    } else {
        const int64_t most = n_rows * n_cols;
        if (!parse_count(size[2], INT64_MAX / 4, out.announced) || out.announced > most)
            return fail(
                err, size_line,
                "the entry count must be an integer from 0 to rows x columns (" + std::to_string(most) + ")");
    }
    return true;
}

// Reads the entries that the header in `out` announces, to the end of the
// input. Storage follows what is actually read, never the count the size
// line claims.
template <class Lines>
bool mm_read_entries(Lines &src, mm_matrix &out, mm_error &err) {
    using namespace mm_detail;
    const bool mirrored = out.symmetry != mm_symmetry::general;
    const bool skew = out.symmetry == mm_symmetry::skew_symmetric;
    const bool pattern = out.field == mm_field::pattern;
    const std::size_t words = out.array ? 1 : pattern ? 2 : 3;
    const int64_t n_rows = out.n_rows, n_cols = out.n_cols, announced = out.announced;
    int64_t read = 0;
    int64_t array_row = 0, array_col = 0;  // next position of an array file
    mm_number number;
    std::string why;
    std::string_view line;
    while (next_data_line(src, line, err)) {
        const int64_t at = src.number();
        if (read == announced)
            return fail(err, at,
                        "more entries than the size line announces (" + std::to_string(announced) + ")");
        auto t = tokens(line);
        if (t.size() != words)
            return fail(err, at,
                        out.array ? "expected one value per line"
                        : pattern ? "expected two words: row column"
                                  : "expected three words: row column value");
        int64_t i = 0, j = 0;
        std::string_view value = pattern ? std::string_view("1") : t[words - 1];
        if (out.array) {
            if (mirrored && array_row < array_col + (skew ? 1 : 0)) array_row = array_col + (skew ? 1 : 0);
            i = array_row + 1, j = array_col + 1;
            if (++array_row == n_rows) array_row = 0, ++array_col;
        } else {
            if (!parse_count(t[0], n_rows, i) || i < 1)
                return fail(
                    err, at,
                    "row index " + quoted(t[0]) + " is not an integer from 1 to " + std::to_string(n_rows));
            if (!parse_count(t[1], n_cols, j) || j < 1)
                return fail(err, at,
                            "column index " + quoted(t[1]) + " is not an integer from 1 to " +
                                std::to_string(n_cols));
            if (skew && i == j) return fail(err, at, "a skew-symmetric file stores no diagonal entries");
        }
        if (!pattern) {
            if (!mm_split_number(value, number, why))
                return fail(err, at, "value " + quoted(value) + ": " + why);
            if (out.field == mm_field::integer &&
                (number.fraction || !number.frac_digits.empty() || number.exponent != 0 ||
                 value.find_first_of("eE.") != value.npos))
                return fail(err, at,
                            "value " + quoted(value) + " is not an integer, as the integer field requires");
        }
        out.rows.push_back(static_cast<int32_t>(i - 1));
        out.cols.push_back(static_cast<int32_t>(j - 1));
        out.values.emplace_back(value);
        out.lines.push_back(at);
        if (mirrored && i != j) {
            out.rows.push_back(static_cast<int32_t>(j - 1));
            out.cols.push_back(static_cast<int32_t>(i - 1));
            out.values.push_back(skew ? negated(value) : std::string(value));
            out.lines.push_back(at);
        }
        ++read;
    }
    if (!err.message.empty()) return false;
    if (read < announced)
        return fail(err, src.number(),
                    "the file ends after " + std::to_string(read) + " of the " + std::to_string(announced) +
                        " entries the size line announces");
    return true;
}

// Parses the whole text of one file, as mm_read_header and mm_read_entries
// do; `out` is left in an unspecified but valid state on failure.
inline bool mm_parse(std::string_view text, mm_matrix &out, mm_error &err) {
    mm_text_lines src(text);
    return mm_read_header(src, out, err) && mm_read_entries(src, out, err);
}

// The first position given twice (in a coordinate file, or through the
// mirror of symmetric storage): true with the two entries' indices in
// file order. Sorting an index array keeps the entries themselves in order.
inline bool mm_find_duplicate(const mm_matrix &m, std::size_t &first, std::size_t &second) {
    std::vector<std::size_t> order(m.rows.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return m.rows[a] != m.rows[b] ? m.rows[a] < m.rows[b] : m.cols[a] < m.cols[b];
    });
    bool found = false;
    for (std::size_t k = 1; k < order.size(); ++k) {
        std::size_t a = order[k - 1], b = order[k];
        if (m.rows[a] != m.rows[b] || m.cols[a] != m.cols[b]) continue;
        if (!found || b < second) first = a, second = b, found = true;
    }
    return found;
}

// Refuses a position given twice, at the later of the two lines.
inline bool mm_check_duplicates(const mm_matrix &m, mm_error &err) {
    std::size_t first = 0, second = 0;
    if (!mm_find_duplicate(m, first, second)) return true;
    const bool mirror = m.lines[first] == m.lines[second];
    std::string message = "entry (" + std::to_string(m.rows[second] + 1) + ", " +
                          std::to_string(m.cols[second] + 1) + ") is given twice";
    message +=
        mirror ? " (through symmetric storage)" : " (first on line " + std::to_string(m.lines[first]) + ")";
    return mm_detail::fail(err, std::max(m.lines[first], m.lines[second]), message);
}

}  // namespace vorn_tool
