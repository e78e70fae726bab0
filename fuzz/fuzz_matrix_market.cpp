// libFuzzer target for the Matrix Market reader and writer. Any bytes are
// read three ways (doubles inlined, doubles through the same functions over
// another descriptor, and with duplicates summed) and held against a
// reference reader written the plain way (whole lines, string streams,
// strtod): the same status, the same line, and for a matrix the same
// entries bit for bit. A matrix read is written back (with the file's
// symmetry asked for) and must read back the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "market.hpp"
#include "vorn.h"

using vorn_test::double_entries;
using vorn_test::entries_of;

namespace {

// Aborts in each build, also where NDEBUG turns assert off; libFuzzer takes the abort as a finding
// and keeps the input.
void require(bool condition) {
    if (!condition) std::abort();
}

using entries = double_entries;

// What one reading came to, from either reader. A refusal fills only status and line; the shape
// and the values mean something only under VORN_STATUS_OK.
struct outcome {
    int status = VORN_STATUS_OK;
    int64_t line = 0;
    int n_rows = 0, n_cols = 0;
    entries values;
};

// ---------------------------------------------------------------------------
// The reference reader
// ---------------------------------------------------------------------------

std::vector<std::string> words_of(const std::string &line) {
    // Extraction with >> splits on any whitespace, so the '\r' of a CRLF line vanishes, and a
    // blank line gives no words at all.
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

// Maps ASCII letters by hand, so the locale has no say and other bytes stay as they are.
std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// An empty string is refused, which is what turns away a missing denominator ("3/") or a missing
// exponent ("1e").
bool all_digits(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Digits only, at most 19 of them, at most `limit`.
bool count_of(const std::string &s, long double limit, int64_t &out) {
    // Leading zeros count towards the 19. Nineteen nines exceed int64_t, but the limit is tested
    // in long double before strtoll runs, and the limits passed here all fit int64_t.
    if (!all_digits(s) || s.size() > 19) return false;
    const long double v = std::strtold(s.c_str(), nullptr);
    if (v > limit) return false;
    out = std::strtoll(s.c_str(), nullptr, 10);
    return true;
}

// 0: a decimal, 1: a fraction, -1: neither. integral: no point, no exponent.
int shape_of(const std::string &s, bool &integral) {
    // Walks sign, digits, then either a fraction or a point and an exponent. "+5" is an integral
    // decimal, "5." and ".5" are decimals that aren't integral, "-3/4" is a fraction, and "." or
    // "1e" is neither.
    std::size_t p = 0;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    const std::size_t a = p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    const bool int_digits = p > a;
    if (p < s.size() && s[p] == '/') {
        const std::string den = s.substr(p + 1);
        // A denominator of zeros only, such as "3/00", is no number.
        if (!int_digits || !all_digits(den) || den.find_first_not_of('0') == std::string::npos) return -1;
        integral = false;
        return 1;
    }
    bool frac_digits = false, point = false, exponent = false;
    if (p < s.size() && s[p] == '.') {
        point = true;
        const std::size_t b = ++p;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
        frac_digits = p > b;
    }
    if (!int_digits && !frac_digits) return -1;
    if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
        exponent = true;
        ++p;
        if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
        int64_t e = 0;
        // The rest of the word must be the exponent's digits, so "1e5x" and "1e+-5" fail here. The
        // value in e is not used further; strtod reads the word again.
        if (!count_of(s.substr(p), 9999, e)) return -1;
        p = s.size();
    }
    if (p != s.size()) return -1;
    integral = !point && !exponent;
    return 0;
}

outcome refused(int64_t line, int status = VORN_STATUS_BAD_INPUT) {
    outcome o;
    o.status = status, o.line = line;
    return o;
}

outcome reference(const std::string &text, bool sum) {
    if (text.empty()) return refused(0);
    std::vector<std::string> lines;
    // A final newline opens no further line: "a\n" is one line, "a\n\n" is two. The number of
    // lines matters because a file that ends early is refused at its last line.
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    if (lines[0].size() > 1024) return refused(1);
    const auto banner = words_of(lines[0]);
    // The first word must match case for case; the other four are compared in lower case.
    if (banner.empty() || banner[0] != "%%MatrixMarket" || banner.size() != 5 || lower(banner[1]) != "matrix")
        return refused(1);
    const std::string format = lower(banner[2]), field = lower(banner[3]), symmetry = lower(banner[4]);
    if (format != "coordinate" && format != "array") return refused(1);
    if (field != "real" && field != "double" && field != "integer" && field != "pattern") return refused(1);
    if (symmetry != "general" && symmetry != "symmetric" && symmetry != "skew-symmetric") return refused(1);
    const bool array = format == "array", pattern = field == "pattern", integer = field == "integer";
    const bool skew = symmetry == "skew-symmetric", mirrored = symmetry != "general";
    if (pattern && (array || skew)) return refused(1);
    // k counts from zero while reported lines count from one, hence the + 1 below. A '%' starts a
    // comment only in the first column; after a space it makes the line a size line, which then
    // fails.
    std::size_t k = 1;
    while (k < lines.size() && (words_of(lines[k]).empty() || lines[k][0] == '%')) ++k;
    if (k == lines.size()) return refused(static_cast<int64_t>(lines.size()));
    const int64_t size_line = static_cast<int64_t>(k) + 1;
    const auto size = words_of(lines[k]);
    int64_t rows = 0, cols = 0, count = 0;
    if (size.size() != (array ? 2u : 3u)) return refused(size_line);
    if (!count_of(size[0], 2147483647.0L, rows) || !count_of(size[1], 2147483647.0L, cols)) return refused(size_line);
    if (mirrored && rows != cols) return refused(size_line);
    // Entries an array file must list: for 3 x 3, 9 if general, 6 if symmetric (with the
    // diagonal), 3 if skew (without it). Both dimensions are at most 2147483647, so the products
    // fit int64_t.
    if (array)
        count = !mirrored ? rows * cols : skew ? rows * (rows - 1) / 2 : rows * (rows + 1) / 2;
    else if (!count_of(size[2], static_cast<long double>(rows * cols), count))
        return refused(size_line);

    outcome o;
    o.n_rows = static_cast<int>(rows), o.n_cols = static_cast<int>(cols);
    std::map<std::pair<int, int>, std::size_t> seen;
    int64_t read = 0, ar = 0, ac = 0;
    // A duplicate is only noted here and reported after the loop, so a malformed line further down
    // takes precedence over it.
    bool duplicate = false;
    int64_t duplicate_line = 0;
    auto put = [&](int i, int j, double v, int64_t at) {
        auto [it, fresh] = seen.emplace(std::make_pair(i, j), 0);
        // Only the first repeat keeps its line. In a symmetric file (1,2) after (2,1) is a repeat
        // too, since the mirror of the first entry already took that position.
        if (!fresh && !duplicate) duplicate = true, duplicate_line = at;
        if (fresh)
            o.values[{i, j}] = v;
        else
            o.values[{i, j}] += v;
    };
    for (++k; k < lines.size(); ++k) {
        const int64_t at = static_cast<int64_t>(k) + 1;
        const auto w = words_of(lines[k]);
        if (w.empty() || lines[k][0] == '%') continue;
        // Blank lines and comments may follow the last entry, as they are skipped above; one more
        // entry is refused at its own line.
        if (read == count) return refused(at);
        if (w.size() != (array ? 1u : pattern ? 2u : 3u)) return refused(at);
        int64_t i = 0, j = 0;
        if (array) {
            // Array entries run down the columns, and mirrored ones start each column at the
            // diagonal, or one below it if skew. A skew 3 x 3 file gives (2,1), (3,1), (3,2).
            if (mirrored && ar < ac + skew) ar = ac + skew;
            i = ar + 1, j = ac + 1;
            if (++ar == rows) ar = 0, ++ac;
        } else {
            if (!count_of(w[0], static_cast<long double>(rows), i) || i < 1) return refused(at);
            if (!count_of(w[1], static_cast<long double>(cols), j) || j < 1) return refused(at);
            // Even an explicit zero on the diagonal is refused in a skew file.
            if (skew && i == j) return refused(at);
        }
        double v = 1.0;
        if (!pattern) {
            bool integral = false;
            const int shape = shape_of(w.back(), integral);
            // An integer file takes "7" but not "7.0" or "7e0"; a fraction is refused whatever the
            // field.
            if (shape < 0 || (integer && !integral) || shape == 1) return refused(at);
            v = std::strtod(w.back().c_str(), nullptr);
            // "1e999" overflows to infinity and is refused; "1e-999" underflows to zero, passes,
            // and is dropped at the end.
            if (std::isinf(v)) return refused(at);
        }
        put(static_cast<int>(i - 1), static_cast<int>(j - 1), v, at);
        // A diagonal entry is put once, or it would count as a duplicate of itself.
        if (mirrored && i != j) put(static_cast<int>(j - 1), static_cast<int>(i - 1), skew ? -v : v, at);
        ++read;
    }
    if (read < count) return refused(static_cast<int64_t>(lines.size()));
    if (duplicate && !sum) return refused(duplicate_line, VORN_STATUS_DUPLICATE);
    // Zeros go only after all the summing, so 1 and -1 at one position cancel and leave nothing
    // stored. -0.0 compares equal to 0.0 and goes too.
    for (auto it = o.values.begin(); it != o.values.end();) it = it->second == 0.0 ? o.values.erase(it) : ++it;
    return o;
}

// ---------------------------------------------------------------------------
// The library
// ---------------------------------------------------------------------------

std::FILE *stream_of(const std::string &text) {
    // The caller closes the stream, which also removes the temporary file. The rewind is needed
    // between writing and reading.
    std::FILE *f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    return f;
}


// Comparing bytes tells 0.0 from -0.0 and lets a NaN match itself, neither of which == would do.
bool same_bits(const entries &a, const entries &b) {
    if (a.size() != b.size()) return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
        if (x->first != y->first || std::memcmp(&x->second, &y->second, sizeof(double)) != 0) return false;
    return true;
}

// Reads once through the library and checks how it reports: a refusal leaves no matrix and gives a
// reason, with a message starting "line " if a line is known; a success leaves the message empty.
outcome library(const std::string &text, const vorn_mm_values *values, int duplicates, vorn_mm_header *header) {
    std::FILE *f = stream_of(text);
    vorn_matrix *m = nullptr;
    vorn_mm_error e;
    outcome o;
    o.status = vorn_mm_read(f, values, duplicates, &m, header, &e);
    std::fclose(f);
    o.line = e.line;
    if (o.status != VORN_STATUS_OK) {
        require(m == nullptr && e.reason[0] != '\0');
        if (e.line > 0) require(std::strncmp(e.message, "line ", 5) == 0);
        return o;
    }
    require(e.message[0] == '\0');
    o.n_rows = m->n_rows, o.n_cols = m->n_cols, o.values = entries_of(m);
    vorn_matrix_free(m);
    return o;
}

void require_same(const outcome &a, const outcome &b) {
    require(a.status == b.status);
    // Compared on success as well, where the reference leaves 0.
    require(a.line == b.line);
    if (a.status != VORN_STATUS_OK) return;
    require(a.n_rows == b.n_rows && a.n_cols == b.n_cols);
    require(same_bits(a.values, b.values));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    // Dimensions the matrix's head arrays could not hold here are the
    // size line's business, tested apart; the header alone is read first.
    {
        std::FILE *f = stream_of(text);
        vorn_mm_header h;
        const int rc = vorn_mm_read_header(f, &h, nullptr);
        std::fclose(f);
        // Added in 64 bits, as two large dimensions together may not fit 32. A header that is
        // refused goes on, so that its status and line are compared too.
        if (rc == VORN_STATUS_OK && int64_t{h.n_rows} + h.n_cols > 100000) return 0;
    }
    // Filled by the first read only; its format and symmetry steer the writing below.
    vorn_mm_header header{};
    const outcome inlined = library(text, &vorn_mm_double_values, VORN_DUPLICATES_REFUSE, &header);
    require_same(inlined, reference(text, false));
    vorn_value_info other_info = vorn_double_value_info;
    vorn_mm_values other = vorn_mm_double_values;
    other.vinfo = &other_info;
    require_same(library(text, &other, VORN_DUPLICATES_REFUSE, nullptr), inlined);
    // A file refused above for duplicates can succeed here, and then goes through the round trip
    // as well.
    const outcome summed = library(text, &vorn_mm_double_values, VORN_DUPLICATES_SUM, nullptr);
    require_same(summed, reference(text, true));
    if (summed.status != VORN_STATUS_OK) return 0;

    // Written back, and read again: the same matrix.
    vorn_matrix *m = vorn_matrix_double_alloc(summed.n_rows, summed.n_cols);
    for (const auto &[at, v] : summed.values) vorn_matrix_double_set(m, at.first, at.second, v);
    // An array file spells out every position, so it is kept to 4096 of them: 64 x 64 may be
    // written as an array, 65 x 64 becomes coordinate.
    const int format = header.format == VORN_MM_ARRAY && int64_t{m->n_rows} * m->n_cols <= 4096 ? VORN_MM_ARRAY
                                                                                                 : VORN_MM_COORDINATE;
    std::FILE *out = std::tmpfile();
    const int rc = vorn_mm_write(out, m, &vorn_mm_double_values, format, VORN_MM_REAL, header.symmetry, "fuzz",
                                 nullptr);
    require(rc == VORN_STATUS_OK);
    std::rewind(out);
    vorn_matrix *back = nullptr;
    // Refusing duplicates here also proves that the writer names no position twice.
    require(vorn_mm_read(out, &vorn_mm_double_values, VORN_DUPLICATES_REFUSE, &back, nullptr, nullptr) ==
            VORN_STATUS_OK);
    std::fclose(out);
    require(back->n_rows == m->n_rows && back->n_cols == m->n_cols);
    // Holds only if the written decimals restore each double exactly.
    require(same_bits(entries_of(back), summed.values));
    vorn_matrix_free(back);
    vorn_matrix_free(m);
    return 0;
}
