// The library's Matrix Market record for doubles. The reader and the
// writer run these same conversions inlined for it (and for a copy of it).
#include <charconv>
#include <cmath>
#include <cstdio>

#include "mm_double.hpp"

namespace vorn::detail::mm {

const char *double_from_text(word w, double *out) {
    number_shape shape;
    if (const char *why = check_number(w, &shape)) return why;
    if (shape.fraction) return "a fraction is not a real number";
    return double_from_checked(w, shape, out);
}

const char *double_from_checked(word w, const number_shape &shape, double *out) {
    // Most values of a file have few digits and a small exponent: then the
    // mantissa and the power of ten are both exact doubles, and one
    // multiplication or division rounds their exact product once, which is
    // the correctly rounded value.
    static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (shape.exact && shape.mantissa <= (uint64_t{1} << 53) && shape.exponent >= -22 && shape.exponent <= 22) {
        double x = static_cast<double>(shape.mantissa);
        x = shape.exponent < 0 ? x / powers[-shape.exponent] : x * powers[shape.exponent];
        *out = shape.negative ? -x : x;
        return nullptr;
    }
    const char *begin = w.text + (w.size && w.text[0] == '+'), *end = w.text + w.size;
    double x = 0.0;
    const auto r = std::from_chars(begin, end, x);
    if (r.ec != std::errc() || r.ptr != end) {
        // from_chars refuses what rounds to zero, a subnormal or infinity:
        // strtod, which rounds correctly too, says which, from a terminated
        // copy (the grammar has made the text short enough to matter only
        // here).
        scratch_ptr copy = scratch_alloc(w.size + 1);
        if (!copy) return out_of_memory;
        char *s = static_cast<char *>(copy.get());
        std::memcpy(s, w.text, w.size);
        s[w.size] = '\0';
        x = std::strtod(s, nullptr);
    }
    if (std::isinf(x)) return "out of the range of doubles";
    *out = x;
    return nullptr;
}

std::size_t double_to_text(double x, char *text, std::size_t size) {
    if (!std::isfinite(x)) return 0;
    char local[32];
    const auto r = std::to_chars(local, local + sizeof local, x);
    const auto n = static_cast<std::size_t>(r.ptr - local);
    if (n <= size) std::memcpy(text, local, n);
    return n;
}

namespace {

int parse_double(void *, const char *text, std::size_t length, void *value, char *why, std::size_t why_size) {
    double x = 0.0;
    if (const char *reason = double_from_text({text, length}, &x)) {
        if (why && why_size) std::snprintf(why, why_size, "%s", reason);
        return 1;
    }
    store_double(value, x);
    return 0;
}

std::size_t print_double(void *, const void *value, char *text, std::size_t size) {
    return double_to_text(load_double(value), text, size);
}

void add_double(void *, const void *a, const void *b, void *out) { store_double(out, load_double(a) + load_double(b)); }

}  // namespace

bool is_double_record(const vorn_mm_values *values) {
    return values->vinfo == &vorn_double_value_info && values->parse == parse_double &&
           values->print == print_double && values->add == add_double;
}

}  // namespace vorn::detail::mm

extern "C" {

const vorn_mm_values vorn_mm_double_values = {
    .vinfo = &vorn_double_value_info,
    .parse = vorn::detail::mm::parse_double,
    .print = vorn::detail::mm::print_double,
    .add = vorn::detail::mm::add_double,
    .context = nullptr,
};

}  // extern "C"
