// What the Matrix Market reader and writer share: the error record's
// filling, the quoting of a file's text, the number grammar and the test
// for the library's own double record.
#pragma once

#include <cstdarg>

#include "../vorn_core.hpp"

namespace vorn::detail::mm {

// These calls report their checks under the matrix module.
inline constexpr auto &module = modules::matrix;

// The longest banner line, and the longest of any other line: a file that
// is plainly not Matrix Market text is refused having cost a kilobyte.
inline constexpr std::size_t banner_limit = 1024;
inline constexpr std::size_t line_limit = std::size_t{1} << 24;

// The written exponent's limit: far beyond any double, so that a caller's
// exact conversion of one value stays cheap.
inline constexpr int32_t max_exponent = 9999;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The blanks between words, by table: the scan of every line asks.
struct blank_table {
    bool blank[256] = {};
    constexpr blank_table() {
        for (const char c : {' ', '\t', '\r', '\v', '\f'}) blank[static_cast<unsigned char>(c)] = true;
    }
};
inline constexpr blank_table blanks{};
inline bool is_blank(char c) { return blanks.blank[static_cast<unsigned char>(c)]; }

// A word of a line: a view, not terminated.
struct word {
    const char *text;
    std::size_t size;
};

// Fills *error (when there is one) with `line` and the formatted reason;
// returns `status`.
[[gnu::format(printf, 4, 5)]] int fail(vorn_mm_error *error, int status, int64_t line, const char *format, ...);

// Empties *error (when there is one): the record of a success.
void clear(vorn_mm_error *error);

// A word as the messages quote it: at most 40 characters, then "...", any
// byte outside printable ASCII shown as '?'; always terminated.
struct quoted {
    char text[48];
    explicit quoted(word w);
};

// A decimal count or index of at most `limit`: digits only.
bool parse_count(word w, int64_t limit, int64_t *out);

// The number grammar: null when w follows it, else the reason. On the way
// the scan gathers what a conversion to double needs most of the time: the
// value as mantissa x 10^exponent when its significant digits are at most
// 19 (exact).
struct number_shape {
    bool fraction = false;
    bool integral = false;  // [+-]digits alone
    bool negative = false;
    bool exact = true;      // mantissa holds every significant digit
    uint64_t mantissa = 0;
    int64_t exponent = 0;
};
const char *check_number(word w, number_shape *shape);

// True for the library's own double record, or a copy of it (its
// context aside): the inlined path's test, by contents.
bool is_double_record(const vorn_mm_values *values);

}  // namespace vorn::detail::mm
