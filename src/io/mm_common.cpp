// The Matrix Market error record, the quoting of text and the number
// grammar.
#include <cstdio>

#include "mm_internal.hpp"

namespace vorn::detail::mm {

// Hands status back unchanged, with or without a record, so a caller can report and return in one
// expression. A line of zero or less leaves the "line N:" prefix out of the message.
int fail(vorn_mm_error *error, int status, int64_t line, const char *format, ...) {
    if (!error) return status;
    error->line = line;
    va_list args;
    va_start(args, format);
    std::vsnprintf(error->reason, sizeof error->reason, format, args);
    va_end(args);
    if (line > 0)
        std::snprintf(error->message, sizeof error->message, "line %lld: %s", static_cast<long long>(line),
                      error->reason);
    else
        std::snprintf(error->message, sizeof error->message, "%s", error->reason);
    return status;
}

void clear(vorn_mm_error *error) {
    if (!error) return;
    error->line = 0;
    error->reason[0] = error->message[0] = '\0';
}

quoted::quoted(word w) {
    constexpr std::size_t shown = 40;
    const std::size_t n = w.size < shown ? w.size : shown;
    for (std::size_t k = 0; k < n; ++k) {
        const auto c = static_cast<unsigned char>(w.text[k]);
        text[k] = c < 0x20 || c >= 0x7f ? '?' : static_cast<char>(c);
    }
    std::size_t end = n;
    if (w.size > shown) text[end++] = '.', text[end++] = '.', text[end++] = '.';
    text[end] = '\0';
}

// Takes bare digits, no sign, and leaves *out untouched on failure. Leading zeros count towards
// the nineteen digits. The limit must not be negative, since the cast below would turn it into a
// huge bound.
bool parse_count(word w, int64_t limit, int64_t *out) {
    if (w.size == 0 || w.size > 19) return false;
    // Nineteen digits stay below 2^64: no test per digit but its kind.
    uint64_t v = 0;
    for (std::size_t k = 0; k < w.size; ++k) {
        // A character below '0' wraps to a large unsigned value, so the one comparison rejects
        // both sides of the digit range.
        const auto d = static_cast<unsigned>(w.text[k] - '0');
        if (d > 9) return false;
        v = v * 10 + d;
    }
    if (v > static_cast<uint64_t>(limit)) return false;
    *out = static_cast<int64_t>(v);
    return true;
}

namespace {

// A run of digits from *pos, gathered into the shape's mantissa while it
// has room; a digit after the point lowers the exponent.
std::size_t digit_run(word w, std::size_t *pos, number_shape *shape, bool after_point) {
    const std::size_t start = *pos;
    for (; *pos < w.size && is_digit(w.text[*pos]); ++*pos) {
        const auto d = static_cast<uint64_t>(w.text[*pos] - '0');
        // For "12.34" the two calls leave mantissa 1234 and exponent -2. Leading zeros keep the
        // mantissa at 0 and so use up no room.
        if (shape->mantissa < 1000000000000000000u) {  // below 10^18: one more digit fits
            shape->mantissa = shape->mantissa * 10 + d;
            shape->exponent -= after_point;
        } else {
            shape->exact = false;
            // A dropped digit before the point still scales the value by ten; one after the point
            // changes only exactness.
            shape->exponent += !after_point;
        }
    }
    return *pos - start;
}

}  // namespace

// Returns null for a well-formed number, otherwise the reason; the shape may then be partly
// filled.
const char *check_number(word w, number_shape *shape) {
    *shape = number_shape{};
    std::size_t pos = 0;
    if (pos < w.size && (w.text[pos] == '+' || w.text[pos] == '-')) shape->negative = w.text[pos++] == '-';
    const std::size_t int_digits = digit_run(w, &pos, shape, false);
    if (pos < w.size && w.text[pos] == '/') {
        ++pos;
        const std::size_t den_start = pos;
        while (pos < w.size && is_digit(w.text[pos])) ++pos;
        const std::size_t den_digits = pos - den_start;
        if (!int_digits || !den_digits || pos != w.size)
            return "a fraction is written p/q with decimal integers p and q";
        bool zero = true;
        for (std::size_t k = den_start; k < pos; ++k) zero &= w.text[k] == '0';
        if (zero) return "the denominator of a fraction must not be zero";
        // The mantissa holds only p here; q has been checked but not stored.
        shape->fraction = true;
        return nullptr;
    }
    std::size_t frac_digits = 0;
    const bool point = pos < w.size && w.text[pos] == '.';
    if (point) ++pos, frac_digits = digit_run(w, &pos, shape, true);
    // One side of the point may be empty: "5." and ".5" pass, "." does not.
    if (!int_digits && !frac_digits) return "not a number";
    const bool exponent = pos < w.size && (w.text[pos] == 'e' || w.text[pos] == 'E');
    if (exponent) {
        ++pos;
        const bool negative = pos < w.size && w.text[pos] == '-';
        if (pos < w.size && (w.text[pos] == '+' || w.text[pos] == '-')) ++pos;
        const std::size_t start = pos;
        while (pos < w.size && is_digit(w.text[pos])) ++pos;
        if (pos == start) return "the exponent has no digits";
        int64_t value = 0;
        if (!parse_count({w.text + start, pos - start}, max_exponent, &value))
            return "the exponent is beyond 9999 in magnitude";
        // Adds to the shift left by the digits: "1.5e3" has mantissa 15 and exponent -1 + 3 = 2.
        shape->exponent += negative ? -value : value;
    }
    if (pos != w.size) return "not a number";
    // Decided by notation, not value: "1.0" and "1e3" are not integral.
    shape->integral = !point && !exponent;
    return nullptr;
}

}  // namespace vorn::detail::mm
