// Matrix Market reading and writing through a caller's FILE: a table of
// good files against the matrices they denote, a table of bad ones with the
// exact line and reason, duplicates, the two-step read, values of a type of
// the caller's own (boxed, so that a leak or a double destroy shows), the
// writer's layouts, round trips on every real matrix, stream errors and the
// contract checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "child.hpp"
#include "value_types.hpp"
#include "market.hpp"
#include "vorn.h"
#include "vorn.hpp"

using namespace vorn_test;

namespace {

// A stream holding `text`, positioned at its start.
struct text_file {
    // The stream is opened for both writing and reading and its file is removed when it is closed,
    // so a test can fill it and hand the same handle to the reader. As a default member
    // initializer it serves both constructors.
    std::FILE *f = std::tmpfile();
    explicit text_file(const std::string &text) {
        // The length comes from the string, not from a terminator, so any byte a case puts in its
        // text reaches the file.
        std::fwrite(text.data(), 1, text.size(), f);
        // C requires a repositioning call between writing and reading on one stream. Without it
        // the reader would start at the end of the text, in an undefined switch of direction.
        std::rewind(f);
    }
    // Starts with an empty stream, for the tests in which the writer produces the text and
    // contents() collects it.
    text_file() = default;
    ~text_file() { std::fclose(f); }
    // Returns the whole stream from its first byte, wherever the last operation left the position,
    // and leaves the position at the end. It can be const because only the stream behind the
    // pointer changes.
    std::string contents() const {
        std::fflush(f);
        std::rewind(f);
        std::string s;
        char block[4096];
        // Blocks are appended by the count actually read, so a short last block adds no stale
        // bytes from the one before. The loop stops at the first read that yields nothing.
        std::size_t n;
        while ((n = std::fread(block, 1, sizeof block, f)) > 0) s.append(block, n);
        return s;
    }
};

using entries = double_entries;


// What one read gave, by value, so it can be examined after the stream is gone. A non-null matrix
// belongs to the test, which must free it; the struct has no destructor to do so.
struct read_result {
    int status;
    vorn_mm_error error;
    // A refused read leaves the caller's pointer as it was, so starting from null means that a
    // failed result holds nothing to free and can simply be overwritten by the next one.
    vorn_matrix *m = nullptr;
    vorn_mm_header header{};
};

// Runs the one-step read on a temporary stream that is closed on return. The matrix keeps the
// address of the value descriptor in `values`, so a test that passes its own record must keep that
// descriptor alive until the matrix is freed.
read_result read_text(const std::string &text, int duplicates = VORN_DUPLICATES_REFUSE,
                      const vorn_mm_values *values = &vorn_mm_double_values) {
    text_file t(text);
    read_result r{};
    r.status = vorn_mm_read(t.f, values, duplicates, &r.m, &r.header, &r.error);
    return r;
}

// ---------------------------------------------------------------------------
// Good files
// ---------------------------------------------------------------------------

struct good_case {
    // Doubles as the test's name in the report, so within a table it must be unique and made of
    // letters, digits and underscores, as GoogleTest requires of parameter names.
    const char *name;
    std::string text;
    int n_rows, n_cols;
    // Lists both halves of a symmetric or skew-symmetric matrix and leaves zeros out, because the
    // test compares the number of stored entries as well as their values.
    entries expected;  // 0-based
};

// Ends in a blank so that a case can append the field and symmetry words directly. The array
// prefix below works the same way.
const std::string coord = "%%MatrixMarket matrix coordinate ";
const std::string array = "%%MatrixMarket matrix array ";

// Array files list values column by column. In "array" the values 1, 0, -2.5, 4 fill (1,1), (2,1),
// (1,2), (2,2), and the zero is not stored. A symmetric array gives the lower triangle with its
// diagonal, so 1, 2, 3 go to (1,1), (2,1), (2,2). A skew-symmetric one gives the triangle below
// the diagonal: 1, 2, 3 go to (2,1), (3,1), (3,2), each with a negated mirror.
std::vector<good_case> good_cases() {
    // Several rows sit on a boundary. 1e-9999 underflows to zero and is dropped like a written
    // zero, so "exponent_limits" keeps one entry, 0.000001E+0300 = 1e294. "correct_rounding" has
    // two values below the smallest normal double, which must survive as subnormals. A coordinate
    // entry above the diagonal of a symmetric file is accepted and mirrored downwards. Blank lines
    // and comments may stand between entries, and the last line needs no line feed.
    return {
        {"general", coord + "real general\n2 3 3\n1 1 1.5\n2 3 -2\n1 2 3e2\n", 2, 3,
         {{{0, 0}, 1.5}, {{1, 2}, -2.0}, {{0, 1}, 300.0}}},
        {"integer", coord + "integer general\n2 2 2\n1 1 -7\n2 2 +12\n", 2, 2, {{{0, 0}, -7.0}, {{1, 1}, 12.0}}},
        {"double_word_and_case", "%%MatrixMarket MATRIX Coordinate DOUBLE General\n1 1 1\n1 1 .5\n", 1, 1,
         {{{0, 0}, 0.5}}},
        {"pattern", coord + "pattern general\n2 2 2\n1 2\n2 1\n", 2, 2, {{{0, 1}, 1.0}, {{1, 0}, 1.0}}},
        {"symmetric", coord + "real symmetric\n3 3 3\n1 1 4\n3 1 2\n3 2 -1\n", 3, 3,
         {{{0, 0}, 4.0}, {{2, 0}, 2.0}, {{0, 2}, 2.0}, {{2, 1}, -1.0}, {{1, 2}, -1.0}}},
        {"symmetric_upper_given", coord + "real symmetric\n2 2 1\n1 2 5\n", 2, 2, {{{0, 1}, 5.0}, {{1, 0}, 5.0}}},
        {"skew", coord + "real skew-symmetric\n3 3 2\n2 1 1.25\n3 2 -4\n", 3, 3,
         {{{1, 0}, 1.25}, {{0, 1}, -1.25}, {{2, 1}, -4.0}, {{1, 2}, 4.0}}},
        {"symmetric_pattern", coord + "pattern symmetric\n2 2 2\n1 1\n2 1\n", 2, 2,
         {{{0, 0}, 1.0}, {{1, 0}, 1.0}, {{0, 1}, 1.0}}},
        {"integer_symmetric", coord + "integer symmetric\n2 2 2\n2 1 3\n2 2 -1\n", 2, 2,
         {{{1, 0}, 3.0}, {{0, 1}, 3.0}, {{1, 1}, -1.0}}},
        {"integer_skew", coord + "integer skew-symmetric\n2 2 1\n2 1 3\n", 2, 2, {{{1, 0}, 3.0}, {{0, 1}, -3.0}}},
        {"array", array + "real general\n2 2\n1\n0\n-2.5\n4\n", 2, 2,
         {{{0, 0}, 1.0}, {{0, 1}, -2.5}, {{1, 1}, 4.0}}},
        {"array_integer", array + "integer general\n1 2\n3\n-4\n", 1, 2, {{{0, 0}, 3.0}, {{0, 1}, -4.0}}},
        {"array_symmetric", array + "real symmetric\n2 2\n1\n2\n3\n", 2, 2,
         {{{0, 0}, 1.0}, {{1, 0}, 2.0}, {{0, 1}, 2.0}, {{1, 1}, 3.0}}},
        {"array_skew", array + "real skew-symmetric\n3 3\n1\n2\n3\n", 3, 3,
         {{{1, 0}, 1.0}, {{0, 1}, -1.0}, {{2, 0}, 2.0}, {{0, 2}, -2.0}, {{2, 1}, 3.0}, {{1, 2}, -3.0}}},
        {"empty_matrix", coord + "real general\n3 4 0\n", 3, 4, {}},
        {"zero_by_n", coord + "real general\n0 5 0\n", 0, 5, {}},
        {"n_by_zero_array", array + "real general\n4 0\n", 4, 0, {}},
        {"zero_array", array + "real general\n0 0\n", 0, 0, {}},
        {"explicit_zero_dropped", coord + "real general\n2 2 2\n1 1 0\n2 2 -0.0\n", 2, 2, {}},
        {"comments_and_blanks",
         coord + "real general\n% one\n%\n\n  \t\n2 2 2\n% between\n1 1 1\n\n2 2 2\n% after\n", 2, 2,
         {{{0, 0}, 1.0}, {{1, 1}, 2.0}}},
        {"crlf", coord + "real general\r\n% c\r\n2 2 1\r\n2 1 7\r\n", 2, 2, {{{1, 0}, 7.0}}},
        {"blanks_around_words", coord + "real general  \t\n 2  2 1 \n\t1\t2   8e-1  \n", 2, 2, {{{0, 1}, 0.8}}},
        {"no_final_line_feed", coord + "real general\n1 1 1\n1 1 2.", 1, 1, {{{0, 0}, 2.0}}},
        {"correct_rounding", coord + "real general\n1 3 3\n1 1 0.1\n1 2 2.2250738585072011e-308\n1 3 1e-320\n",
         1, 3, {{{0, 0}, 0.1}, {{0, 1}, 2.2250738585072011e-308}, {{0, 2}, 1e-320}}},
        {"exponent_limits", coord + "real general\n1 2 2\n1 1 1e-9999\n1 2 0.000001E+0300\n", 1, 2,
         {{{0, 1}, 1e294}}},
        {"many_digits", coord + "real general\n1 2 2\n1 1 12345678901234567890123.5\n1 2 -0.12345678901234567890123\n",
         1, 2, {{{0, 0}, 12345678901234567890123.5}, {{0, 1}, -0.12345678901234567890123}}},
        {"indices_with_leading_zeros", coord + "pattern general\n2 3 2\n0000000000000000002 03\n  01\t1  \n", 2, 3,
         {{{1, 2}, 1.0}, {{0, 0}, 1.0}}},
        {"out_of_order", coord + "real general\n3 3 3\n3 3 3\n1 2 1\n2 1 2\n", 3, 3,
         {{{2, 2}, 3.0}, {{0, 1}, 1.0}, {{1, 0}, 2.0}}},
    };
}

// A case prints as its name (not as its bytes, padding and all).
void PrintTo(const good_case &c, std::ostream *os) { *os << c.name; }

// Holds no state: each row of the table becomes a test of its own, so one bad row does not hide
// the others.
class MatrixMarketGood : public testing::TestWithParam<good_case> {};

TEST_P(MatrixMarketGood, ReadsTheMatrixItDenotes) {
    const good_case &c = GetParam();
    read_result r = read_text(c.text);
    // Must be an ASSERT, since everything after it dereferences the matrix, which is null when the
    // read was refused.
    ASSERT_EQ(r.status, VORN_STATUS_OK) << r.error.message;
    // Success has to set the message to empty too; the caller need not look at the status before
    // printing it.
    EXPECT_STREQ(r.error.message, "");
    EXPECT_EQ(r.m->n_rows, c.n_rows);
    EXPECT_EQ(r.m->n_cols, c.n_cols);
    const entries got = entries_of(r.m);
    // Equal counts, together with finding each expected position below, prove that the two sets of
    // positions are the same, so the loop need not look for surplus entries.
    EXPECT_EQ(got.size(), c.expected.size());
    for (const auto &[at, v] : c.expected) {
        auto it = got.find(at);
        ASSERT_NE(it, got.end()) << at.first << "," << at.second;
        // Compares bits rather than using ==, which would accept -0.0 for 0.0 and would hide a
        // wrong sign of zero.
        EXPECT_EQ(std::memcmp(&it->second, &v, sizeof v), 0) << it->second << " != " << v;
    }
    // The column lists agree with the row lists.
    std::size_t by_cols = 0;
    for (int j = 0; j < r.m->n_cols; ++j) {
        // Starts below the first row index, so that an entry in row 0 passes the strict
        // comparison. Strictly rising rows also rule out the same entry being linked twice into a
        // column.
        int last = -1;
        VORN_FOR_COL(e, r.m, j) {
            EXPECT_EQ(e->col, static_cast<uint32_t>(j));
            EXPECT_GT(static_cast<int>(e->row), last);
            last = static_cast<int>(e->row);
            ++by_cols;
        }
    }
    // Catches an entry that is linked into its row but missing from its column, which the checks
    // inside the loop can't notice.
    EXPECT_EQ(by_cols, got.size());
    vorn_matrix_free(r.m);
}

// The generator names a test after its row instead of its index, so inserting a row does not
// rename the tests that follow.
INSTANTIATE_TEST_SUITE_P(Table, MatrixMarketGood, testing::ValuesIn(good_cases()),
                         [](const testing::TestParamInfo<good_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------
// Bad files: the status, the line and the reason, exactly
// ---------------------------------------------------------------------------

struct bad_case {
    // Not just a label: the test compares it with two fixed names to decide whether the second
    // pass runs, so renaming those rows changes what is checked.
    const char *name;
    std::string text;
    int status;
    // Counted from 1 over all lines, comments and blanks included. 0 means that there is no line
    // to name, as for an empty file. When a file ends too early it is the last line present:
    // "too_few" has five lines and reports 5.
    int64_t line;
    // The text without the "line N: " prefix, which the test adds itself to form the expected
    // message.
    std::string reason;
};

std::vector<bad_case> bad_cases() {
    // The status of all the rows but the duplicate ones, which have a status of their own so that
    // a caller can tell a repeated entry from malformed text.
    const int bad = VORN_STATUS_BAD_INPUT;
    const std::string real = coord + "real general\n";
    // Limits are given in the message as numbers worked out from the size line: 2147483647 x
    // 2147483647 is 4611686014132420609, which still fits 64 bits, and a symmetric 2 x 2 array
    // holds 3 values, so its fourth is one too many. A quoted word is cut when long, and
    // unprintable bytes show as question marks. The expected text for those is split between the
    // two marks because two question marks followed by a quote could be taken for a trigraph.
    return {
        {"empty", "", bad, 0, "the file is empty"},
        {"bad_banner", "%%MatrixMarkt matrix coordinate real general\n1 1 0\n", bad, 1,
         "not a Matrix Market file: the first line must start with %%MatrixMarket"},
        {"banner_words", "%%MatrixMarket matrix coordinate real\n1 1 0\n", bad, 1,
         "the banner needs four words: matrix, format, field, symmetry"},
        {"object", "%%MatrixMarket vector coordinate real general\n", bad, 1, "unsupported object 'vector' (only matrix)"},
        {"format", "%%MatrixMarket matrix sparse real general\n", bad, 1,
         "unsupported format 'sparse' (coordinate or array)"},
        {"complex", coord + "complex general\n1 1 1\n1 1 1 0\n", bad, 1,
         "unsupported field 'complex' (real, integer or pattern)"},
        {"hermitian", coord + "real hermitian\n", bad, 1,
         "unsupported symmetry 'hermitian' (general, symmetric or skew-symmetric)"},
        {"pattern_array", array + "pattern general\n1 1\n", bad, 1,
         "a pattern file must be in coordinate format and not skew-symmetric"},
        {"pattern_skew", coord + "pattern skew-symmetric\n1 1 0\n", bad, 1,
         "a pattern file must be in coordinate format and not skew-symmetric"},
        {"long_word_quoted", coord + "real " + std::string(50, 'x') + "\n", bad, 1,
         "unsupported symmetry 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...' (general, symmetric or skew-symmetric)"},
        {"no_size", real + "% only a comment\n", bad, 2, "the size line is missing"},
        {"size_words", real + "2 2\n", bad, 2, "the size line of a coordinate file is: rows columns entries"},
        {"array_size_words", array + "real general\n2 2 4\n", bad, 2, "the size line of an array file is: rows columns"},
        {"size_not_number", real + "2 x 1\n", bad, 2, "the dimensions must be integers from 0 to 2147483647"},
        {"size_negative", real + "-2 2 1\n", bad, 2, "the dimensions must be integers from 0 to 2147483647"},
        {"huge_dimension", real + "2147483648 1 0\n", bad, 2, "the dimensions must be integers from 0 to 2147483647"},
        {"twenty_digits", real + "00000000000000000001 1 0\n", bad, 2,
         "the dimensions must be integers from 0 to 2147483647"},
        {"count_beyond", real + "2 2 5\n", bad, 2, "the entry count must be an integer from 0 to rows x columns (4)"},
        {"count_huge", real + "2147483647 2147483647 99999999999999999999\n", bad, 2,
         "the entry count must be an integer from 0 to rows x columns (4611686014132420609)"},
        {"symmetric_rectangular", coord + "real symmetric\n2 3 1\n", bad, 2,
         "a symmetric or skew-symmetric matrix must be square"},
        {"too_few", real + "2 2 3\n1 1 1\n% c\n2 2 1\n", bad, 5,
         "the file ends after 2 of the 3 entries the size line announces"},
        {"too_many", real + "2 2 1\n1 1 1\n2 2 1\n", bad, 4, "more entries than the size line announces (1)"},
        {"array_too_few", array + "real general\n2 1\n1\n", bad, 3,
         "the file ends after 1 of the 2 entries the size line announces"},
        {"array_too_many", array + "real symmetric\n2 2\n1\n2\n3\n4\n", bad, 6,
         "more entries than the size line announces (3)"},
        {"row_range", real + "2 2 1\n3 1 1\n", bad, 3, "row index '3' is not an integer from 1 to 2"},
        {"row_zero", real + "2 2 1\n0 1 1\n", bad, 3, "row index '0' is not an integer from 1 to 2"},
        {"col_range", real + "2 2 1\n1 9 1\n", bad, 3, "column index '9' is not an integer from 1 to 2"},
        {"col_not_number", real + "2 2 1\n1 1.0 1\n", bad, 3, "column index '1.0' is not an integer from 1 to 2"},
        {"skew_diagonal", coord + "real skew-symmetric\n2 2 1\n1 1 1\n", bad, 3,
         "a skew-symmetric file stores no diagonal entries"},
        {"skew_diagonal_long_indices",
         coord + "real skew-symmetric\n2 2 1\n0000000000000000002 0000000000000000002 1\n", bad, 3,
         "a skew-symmetric file stores no diagonal entries"},
        {"index_of_twenty_digits", real + "2 2 1\n88888888888888888888 1 1\n", bad, 3,
         "row index '88888888888888888888' is not an integer from 1 to 2"},
        {"three_words", real + "2 2 1\n1 1\n", bad, 3, "expected three words: row column value"},
        {"glued_words", real + "2 2 1\n1 1x 1\n", bad, 3, "column index '1x' is not an integer from 1 to 2"},
        {"pattern_value", coord + "pattern general\n2 2 1\n1 2 \t\n2 2\n", bad, 4,
         "more entries than the size line announces (1)"},
        {"four_words", real + "2 2 1\n1 1 1 0\n", bad, 3, "expected three words: row column value"},
        {"pattern_words", coord + "pattern general\n2 2 1\n1 1 1\n", bad, 3, "expected two words: row column"},
        {"array_words", array + "real general\n1 1\n1 2\n", bad, 3, "expected one value per line"},
        {"not_a_number", real + "1 1 1\n1 1 abc\n", bad, 3, "value 'abc': not a number"},
        {"two_points", real + "1 1 1\n1 1 1.2.3\n", bad, 3, "value '1.2.3': not a number"},
        {"lone_point", real + "1 1 1\n1 1 -.\n", bad, 3, "value '-.': not a number"},
        {"nan", real + "1 1 1\n1 1 nan\n", bad, 3, "value 'nan': not a number"},
        {"inf", real + "1 1 1\n1 1 inf\n", bad, 3, "value 'inf': not a number"},
        {"hex", real + "1 1 1\n1 1 0x10\n", bad, 3, "value '0x10': not a number"},
        {"exponent_empty", real + "1 1 1\n1 1 1e+\n", bad, 3, "value '1e+': the exponent has no digits"},
        {"exponent_beyond", real + "1 1 1\n1 1 1e10000\n", bad, 3, "value '1e10000': the exponent is beyond 9999 in magnitude"},
        {"overflow", real + "1 1 1\n1 1 -1e309\n", bad, 3, "value '-1e309': out of the range of doubles"},
        {"fraction_double", real + "1 1 1\n1 1 1/3\n", bad, 3, "value '1/3': a fraction is not a real number"},
        {"fraction_malformed", real + "1 1 1\n1 1 1/\n", bad, 3,
         "value '1/': a fraction is written p/q with decimal integers p and q"},
        {"fraction_zero", real + "1 1 1\n1 1 1/00\n", bad, 3, "value '1/00': the denominator of a fraction must not be zero"},
        {"integer_decimal", coord + "integer general\n1 1 1\n1 1 1.5\n", bad, 3,
         "value '1.5' is not an integer, as the integer field requires"},
        {"integer_exponent", coord + "integer general\n1 1 1\n1 1 1e3\n", bad, 3,
         "value '1e3' is not an integer, as the integer field requires"},
        {"integer_fraction", array + "integer general\n1 1\n1/2\n", bad, 3,
         "value '1/2' is not an integer, as the integer field requires"},
        {"control_bytes", real + "1 1 1\n1 1 \x01\x7f\n", bad, 3, "value '?" "?': not a number"},
        {"duplicate", real + "2 2 3\n1 1 1\n2 2 1\n1 1 5\n", VORN_STATUS_DUPLICATE, 5,
         "entry (1, 1) is given twice (first on line 3)"},
        {"duplicate_after_comments", real + "2 2 3\n% c\n2 2 1\n\n1 2 1\n% c\n2 2 5\n", VORN_STATUS_DUPLICATE, 8,
         "entry (2, 2) is given twice (first on line 4)"},
        {"duplicate_earliest_second", real + "3 3 4\n3 3 1\n1 1 1\n1 1 2\n3 3 2\n", VORN_STATUS_DUPLICATE, 5,
         "entry (1, 1) is given twice (first on line 4)"},
        {"symmetric_duplicate", coord + "real symmetric\n2 2 3\n1 1 1\n2 1 1\n1 2 1\n", VORN_STATUS_DUPLICATE, 5,
         "entry (1, 2) is given twice (first on line 4)"},
        {"skew_duplicate", coord + "real skew-symmetric\n3 3 3\n3 1 1\n2 1 1\n1 3 1\n", VORN_STATUS_DUPLICATE, 5,
         "entry (1, 3) is given twice (first on line 3)"},
    };
}

void PrintTo(const bad_case &c, std::ostream *os) { *os << c.name; }

class MatrixMarketBad : public testing::TestWithParam<bad_case> {};

TEST_P(MatrixMarketBad, IsRefusedAtItsLineAndMakesNothing) {
    const bad_case &c = GetParam();
    // Its own address is a non-null value that no allocation can return. It is compared but not
    // dereferenced, and it shows that a refusal leaves the output pointer alone instead of setting
    // it to null.
    vorn_matrix *sentinel = reinterpret_cast<vorn_matrix *>(&sentinel);
    text_file t(c.text);
    vorn_matrix *m = sentinel;
    // Left uninitialised on purpose of the checks below: line, reason and message must all be
    // filled in by the call.
    vorn_mm_error error;
    // The header output is optional, and null is passed here so that the refusals are also
    // exercised without one.
    const int status = vorn_mm_read(t.f, &vorn_mm_double_values, VORN_DUPLICATES_REFUSE, &m, nullptr, &error);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(std::string(error.reason), c.reason);
    const std::string message = c.line ? "line " + std::to_string(c.line) + ": " + c.reason : c.reason;
    EXPECT_EQ(std::string(error.message), message);
    EXPECT_EQ(m, sentinel);
    // The same through a type of the caller's own: the same refusal, every
    // value it made destroyed.
    if (c.name != std::string("fraction_double") && c.name != std::string("overflow")) {
        // The two rows left out are refused by the double type itself. The callback below would
        // take "1/3" as 1 and "-1e309" as -1 and the files would be read. Malformed numbers, zero
        // denominators and excessive exponents stay in, because the reader refuses those whatever
        // the value type says.
        boxed_type boxed;
        // Printing and adding are null, since a read that refuses duplicates needs neither of
        // them.
        const vorn_mm_values values{&boxed.info,
                                    [](void *ctx, const char *text, std::size_t n, void *v, char *, std::size_t) {
                                        // The text comes with a length, so it is copied into a
                                        // string to give strtoll a terminator. The callback
                                        // accepts everything, which proves that the refusals
                                        // expected below come from the reader.
                                        static_cast<boxed_type *>(ctx)->put_new(
                                            v, std::strtoll(std::string(text, n).c_str(), nullptr, 10));
                                        return 0;
                                    },
                                    nullptr, nullptr, &boxed};
        // The first read has consumed its stream, so the second pass needs a fresh one with the
        // same text.
        text_file again(c.text);
        vorn_mm_error e2;
        // The pointer still holds the sentinel from the first pass, so the check after this call
        // covers both reads.
        EXPECT_EQ(vorn_mm_read(again.f, &values, VORN_DUPLICATES_REFUSE, &m, nullptr, &e2), c.status);
        EXPECT_EQ(e2.line, c.line);
        EXPECT_EQ(std::string(e2.reason), c.reason);
        EXPECT_EQ(m, sentinel);
        // Files such as "too_many" and "duplicate" fail after values have been made, and this
        // count shows whether the reader destroyed them on its way out.
        EXPECT_EQ(boxed.live, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MatrixMarketBad, testing::ValuesIn(bad_cases()),
                         [](const testing::TestParamInfo<bad_case> &i) { return std::string(i.param.name); });

TEST(MatrixMarket, LongLinesAreRefused) {
    // The banner line is cut at a kilobyte; text that does not even start
    // as a banner says so, a banner too long is a line too long.
    read_result r = read_text(std::string(5000, 'z'));
    EXPECT_EQ(r.status, VORN_STATUS_BAD_INPUT);
    EXPECT_STREQ(r.error.message, "line 1: not a Matrix Market file: the first line must start with %%MatrixMarket");
    // The words are a valid banner and only trailing blanks push the line past 1024 bytes, so
    // blanks count towards the length.
    r = read_text(coord + "real general" + std::string(2000, ' ') + "\n1 1 0\n");
    EXPECT_STREQ(r.error.message, "line 1: the line is longer than 1024 bytes");
    // The percent sign and 2^24 letters make 16777217 bytes, one more than allowed. Comments are
    // under the same limit as data, even though their text is discarded.
    r = read_text(coord + "real general\n%" + std::string(std::size_t{1} << 24, 'c') + "\n1 1 0\n");
    EXPECT_STREQ(r.error.message, "line 2: the line is longer than 16777216 bytes");
    // Here the excess is in a value, so the length must be reported before the digits are judged
    // as a number.
    r = read_text(coord + "real general\n1 1 1\n1 1 " + std::string(std::size_t{1} << 24, '1') + "\n");
    EXPECT_STREQ(r.error.message, "line 3: the line is longer than 16777216 bytes");
    // Long lines below the limit are read whole, across blocks.
    r = read_text(coord + "real general\n1 1 1\n1 1 " + std::string(3 << 20, '0') + "1\n");
    // The value is 3145728 zeros followed by a 1. If the tail were lost where two blocks meet, the
    // number would read as 0 and the entry would be dropped.
    ASSERT_EQ(r.status, VORN_STATUS_OK) << r.error.message;
    EXPECT_EQ(entries_of(r.m), (entries{{{0, 0}, 1.0}}));
    vorn_matrix_free(r.m);
}

TEST(MatrixMarket, DuplicatesSummedInFileOrder) {
    // 0.1 + 0.2 + 0.3 in that order, and a sum that cancels is not stored.
    read_result r = read_text(coord + "real general\n3 3 5\n1 1 0.1\n2 2 1\n1 1 0.2\n2 2 -1\n1 1 0.3\n",
                              VORN_DUPLICATES_SUM);
    ASSERT_EQ(r.status, VORN_STATUS_OK) << r.error.message;
    // Floating-point addition makes the order visible: (0.1 + 0.2) + 0.3 is 0.6000000000000001,
    // whereas 0.1 + (0.2 + 0.3) is 0.6. The entry at (2,2) is 1 - 1 = 0 and must be absent.
    EXPECT_EQ(entries_of(r.m), (entries{{{0, 0}, (0.1 + 0.2) + 0.3}}));
    // The dimensions come from the size line, not from the largest index that is left once
    // cancelled sums are gone.
    EXPECT_EQ(r.m->n_rows, 3);
    vorn_matrix_free(r.m);
    r = read_text(coord + "real symmetric\n2 2 2\n2 1 1\n1 2 2\n", VORN_DUPLICATES_SUM);
    ASSERT_EQ(r.status, VORN_STATUS_OK);
    // The lines (2,1) = 1 and (1,2) = 2 name the same mirrored entry, so both positions hold 1 + 2
    // = 3 and stay symmetric.
    EXPECT_EQ(entries_of(r.m), (entries{{{0, 1}, 3.0}, {{1, 0}, 3.0}}));
    vorn_matrix_free(r.m);
}

// The two-step read splits one file between two calls, and the stream position is what links them:
// nothing may move the stream between the header call and the entries call.
TEST(MatrixMarket, HeaderFirstThenEntriesFromWhereItStopped) {
    text_file t(coord + "integer symmetric\n% c\n3 3 2\n2 1 5\n3 3 1\n");
    vorn_mm_header h;
    vorn_mm_error e;
    ASSERT_EQ(vorn_mm_read_header(t.f, &h, &e), VORN_STATUS_OK);
    EXPECT_EQ(h.format, VORN_MM_COORDINATE);
    EXPECT_EQ(h.field, VORN_MM_INTEGER);
    EXPECT_EQ(h.symmetry, VORN_MM_SYMMETRIC);
    EXPECT_EQ(h.n_rows, 3);
    EXPECT_EQ(h.n_cols, 3);
    EXPECT_EQ(h.entries, 2);
    // The size line is the third one, after the banner and a comment. The second call continues
    // counting from this number, so its error messages give lines of the whole file.
    EXPECT_EQ(h.line, 3);
    // Not a byte of the entries has been read.
    EXPECT_EQ(std::ftell(t.f), static_cast<long>((coord + "integer symmetric\n% c\n3 3 2\n").size()));
    vorn_matrix *m = nullptr;
    // The header is passed back in because the stream is already past the banner and the size
    // line, and the entries alone do not tell the field or the symmetry.
    ASSERT_EQ(vorn_mm_read_entries(t.f, &h, &vorn_mm_double_values, VORN_DUPLICATES_REFUSE, &m, &e), VORN_STATUS_OK);
    EXPECT_EQ(entries_of(m), (entries{{{1, 0}, 5.0}, {{0, 1}, 5.0}, {{2, 2}, 1.0}}));
    vorn_matrix_free(m);
    // An array header announces its stored positions.
    text_file a(array + "real skew-symmetric\n4 4\n");
    // The error output may be null when the status is all the caller wants.
    ASSERT_EQ(vorn_mm_read_header(a.f, &h, nullptr), VORN_STATUS_OK);
    // Below the diagonal of a 4 x 4 matrix there are 4 x 3 / 2 = 6 positions.
    EXPECT_EQ(h.entries, 6);
    text_file s(array + "real symmetric\n4 4\n");
    ASSERT_EQ(vorn_mm_read_header(s.f, &h, nullptr), VORN_STATUS_OK);
    // With the diagonal included there are 4 x 5 / 2 = 10.
    EXPECT_EQ(h.entries, 10);
    // A failed read leaves the caller's header as it was.
    text_file bad(coord + "real general\n1 x 1\n");
    // A recognisable value that neither this file nor the earlier headers contain, so any write to
    // the header would show.
    h.n_rows = 77;
    EXPECT_EQ(vorn_mm_read_header(bad.f, &h, nullptr), VORN_STATUS_BAD_INPUT);
    EXPECT_EQ(h.n_rows, 77);
}

// ---------------------------------------------------------------------------
// Values of the caller's own type
// ---------------------------------------------------------------------------

// Boxed integers read from their text, with fractions refused with a
// reason and printed back in decimal; a parse may be told to fail.
struct boxed_text {
    // Declared before the record below, whose initializer takes the address of its descriptor.
    boxed_type boxed;
    // `parsed` counts the parse calls from 0 and is not reset between reads, so a test sets
    // `fail_at` relative to its current value. The count can't equal -1, which therefore means
    // that no call is told to fail.
    int fail_at = -1, parsed = 0;
    // Points into this very object, both for the descriptor and for the context, so the struct has
    // to stay in place while the record is in use; a copy's record would still refer to the
    // original.
    vorn_mm_values values{&boxed.info, parse, print, add, this};

    // A non-zero result refuses the text. The value slot is filled on success alone, so a refused
    // entry leaves nothing there for the reader to destroy.
    static int parse(void *ctx, const char *text, std::size_t n, void *v, char *why, std::size_t why_size) {
        auto *self = static_cast<boxed_text *>(ctx);
        const std::string t(text, n);
        // The index of this call is compared before it is counted. The forced failure leaves `why`
        // untouched, which makes the reader fall back on its general reason.
        if (self->parsed++ == self->fail_at) return 1;
        // A slash, point or exponent marks a number that is valid in the format but not for this
        // type. The comma expression below writes the reason and then yields 1, the refusal.
        if (t.find_first_of("/.eE") != std::string::npos)
            return std::snprintf(why, why_size, "only integers here"), 1;
        // Takes a leading sign of either kind, which matters because mirrors of skew-symmetric
        // entries arrive with their sign turned.
        self->boxed.put_new(v, std::stoll(t));
        return 0;
    }
    // Returns the length the text needs, and copies it only when it fits, without a terminator. A
    // caller that gets back more than `size` knows that the buffer holds nothing and how much room
    // to provide.
    static std::size_t print(void *, const void *v, char *text, std::size_t size) {
        const std::string s = std::to_string(boxed_type::get(v));
        if (s.size() <= size) std::memcpy(text, s.data(), s.size());
        return s.size();
    }
    // The sum is worked out as an argument, before put_result writes anything, so it is right even
    // when `out` is one of the operands.
    static void add(void *ctx, const void *a, const void *b, void *out) {
        static_cast<boxed_text *>(ctx)->boxed.put_result(a, b, out, boxed_type::get(a) + boxed_type::get(b));
    }
};

// The counterpart of entries_of for boxed values: walks the row lists and keys each integer by its
// zero-based position, so that a whole matrix can be compared with a literal.
std::map<std::pair<int, int>, int64_t> boxed_entries(const vorn_matrix *m) {
    std::map<std::pair<int, int>, int64_t> out;
    for (int i = 0; i < m->n_rows; ++i)
        VORN_FOR_ROW(e, m, i) out[{i, static_cast<int>(e->col)}] = boxed_type::get(VORN_M_VALUE(e));
    return out;
}

TEST(MatrixMarket, ValuesOfTheCallersTypeThroughParse) {
    // One object serves all the reads below, so its live count covers the matrices made here and
    // the failures after them.
    boxed_text t;
    {
        // Skew-symmetric mirrors are parsed from the text with its sign
        // turned; symmetric ones copied; pattern values are the type's one.
        read_result r = read_text(coord + "real skew-symmetric\n3 3 3\n2 1 -4\n3 1 +5\n3 2 6\n",
                                  VORN_DUPLICATES_REFUSE, &t.values);
        ASSERT_EQ(r.status, VORN_STATUS_OK) << r.error.message;
        // The file's "+5" has to become "-5" for the mirror, not "-+5", and "-4" has to become a
        // positive 4.
        EXPECT_EQ(boxed_entries(r.m), (std::map<std::pair<int, int>, int64_t>{
                                          {{1, 0}, -4}, {{0, 1}, 4}, {{2, 0}, 5}, {{0, 2}, -5}, {{2, 1}, 6}, {{1, 2}, -6}}));
        vorn_matrix_free(r.m);
        r = read_text(coord + "integer symmetric\n2 2 2\n2 1 7\n2 2 0\n", VORN_DUPLICATES_REFUSE, &t.values);
        ASSERT_EQ(r.status, VORN_STATUS_OK);
        // The written 0 on the diagonal is dropped here too, so zero is recognised for the
        // caller's type and not just for doubles.
        EXPECT_EQ(boxed_entries(r.m), (std::map<std::pair<int, int>, int64_t>{{{1, 0}, 7}, {{0, 1}, 7}}));
        vorn_matrix_free(r.m);
        r = read_text(coord + "pattern general\n1 2 1\n1 2\n", VORN_DUPLICATES_REFUSE, &t.values);
        ASSERT_EQ(r.status, VORN_STATUS_OK);
        // A pattern line carries no text to parse, so the 1 has to come from the value descriptor.
        EXPECT_EQ(boxed_entries(r.m), (std::map<std::pair<int, int>, int64_t>{{{0, 1}, 1}}));
        vorn_matrix_free(r.m);
        r = read_text(coord + "integer general\n2 2 3\n1 1 2\n1 1 3\n1 1 -5\n", VORN_DUPLICATES_SUM, &t.values);
        ASSERT_EQ(r.status, VORN_STATUS_OK);
        EXPECT_EQ(boxed_entries(r.m).size(), 0u);  // 2 + 3 - 5
        vorn_matrix_free(r.m);
        r = read_text(coord + "integer general\n2 2 2\n1 1 2\n1 1 3\n", VORN_DUPLICATES_SUM, &t.values);
        EXPECT_EQ(boxed_entries(r.m), (std::map<std::pair<int, int>, int64_t>{{{0, 0}, 5}}));
        vorn_matrix_free(r.m);
    }
    // All the matrices have been freed by now, so anything above zero is a temporary that the
    // reader made for a mirror, a sum or a dropped zero and did not destroy.
    EXPECT_EQ(t.boxed.live, 0);
    // The type's reason, or a general one when it gives none; every value
    // already made destroyed.
    read_result r = read_text(coord + "real general\n2 2 2\n1 1 4\n2 2 0.5\n", VORN_DUPLICATES_REFUSE, &t.values);
    EXPECT_EQ(r.status, VORN_STATUS_BAD_INPUT);
    // The reader puts the line and the quoted text in front of whatever reason the type wrote.
    EXPECT_STREQ(r.error.message, "line 4: value '0.5': only integers here");
    EXPECT_EQ(t.boxed.live, 0);
    t.fail_at = t.parsed + 1;
    r = read_text(coord + "real general\n2 2 2\n1 1 4\n2 2 5\n", VORN_DUPLICATES_REFUSE, &t.values);
    EXPECT_STREQ(r.error.message, "line 4: value '5': refused by the value type");
    EXPECT_EQ(t.boxed.live, 0);
    t.fail_at = t.parsed + 1;  // the mirror's parse fails
    r = read_text(coord + "real skew-symmetric\n2 2 1\n2 1 5\n", VORN_DUPLICATES_REFUSE, &t.values);
    // The text quoted is "5" as the file has it, although the parse that failed was given the
    // negated form.
    EXPECT_STREQ(r.error.message, "line 3: value '5': refused by the value type");
    EXPECT_EQ(t.boxed.live, 0);
    // Turned off again, so that the next file gets as far as its duplicate and is not refused
    // while parsing.
    t.fail_at = -1;
    r = read_text(coord + "real general\n2 2 2\n1 1 4\n1 1 5\n", VORN_DUPLICATES_REFUSE, &t.values);
    EXPECT_EQ(r.status, VORN_STATUS_DUPLICATE);
    EXPECT_EQ(t.boxed.live, 0);
}

TEST(MatrixMarket, ACopyOfTheDoubleRecordGivesTheSameBits) {
    // The inlined path is chosen by the record's contents: a copy with
    // another context takes it too, and a record of the same functions over
    // another descriptor of doubles takes the general one; all agree.
    vorn_mm_values copy = vorn_mm_double_values;
    // Nothing but a distinct address: the double functions are called with a null context further
    // down and have no use for one.
    int context = 0;
    copy.context = &context;
    // Equal in contents to the library's descriptor but at another address, which is what makes it
    // another value type to the reader.
    vorn_value_info other_info = vorn_double_value_info;
    vorn_mm_values other = vorn_mm_double_values;
    other.vinfo = &other_info;
    // The values are ones that a less exact parse would get wrong: a subnormal, an integer part
    // and fraction with eighteen digits together, and a large exponent behind a plus sign. The
    // skew symmetry puts the sign-turned mirrors through the same comparison.
    const std::string text = coord + "real skew-symmetric\n4 4 4\n2 1 0.1\n3 1 -1e-310\n4 2 123456789.123456789\n4 3 "
                                     "+7.25e+300\n";
    read_result a = read_text(text), b = read_text(text, VORN_DUPLICATES_REFUSE, &copy),
                c = read_text(text, VORN_DUPLICATES_REFUSE, &other);
    ASSERT_EQ(a.status, VORN_STATUS_OK);
    ASSERT_EQ(b.status, VORN_STATUS_OK);
    ASSERT_EQ(c.status, VORN_STATUS_OK);
    EXPECT_EQ(entries_of(a.m), entries_of(b.m));
    EXPECT_EQ(entries_of(a.m), entries_of(c.m));
    // The matrix carries the caller's descriptor by address, so `other_info` has to outlive it.
    EXPECT_EQ(c.m->vinfo, &other_info);
    // And the record's own functions, called directly.
    double x = 0.0;
    char why[64] = "";
    // Zero means accepted. The length 6 is that of "2.5e-1", as the function does not rely on a
    // terminator.
    EXPECT_EQ(vorn_mm_double_values.parse(nullptr, "2.5e-1", 6, &x, why, sizeof why), 0);
    EXPECT_EQ(x, 0.25);
    EXPECT_NE(vorn_mm_double_values.parse(nullptr, "1/2", 3, &x, why, sizeof why), 0);
    EXPECT_STREQ(why, "a fraction is not a real number");
    EXPECT_NE(vorn_mm_double_values.parse(nullptr, "x", 1, &x, why, sizeof why), 0);
    EXPECT_STREQ(why, "not a number");
    // Just large enough for "0.1" and too small for a third, so one buffer shows both outcomes of
    // a print.
    char text_out[4];
    x = 0.1;
    EXPECT_EQ(vorn_mm_double_values.print(nullptr, &x, text_out, sizeof text_out), 3u);  // "0.1"
    // The length is passed explicitly because the print function reports a size and promises no
    // terminator.
    EXPECT_EQ(std::string(text_out, 3), "0.1");
    x = 1.0 / 3.0;
    // A third prints as 0.3333333333333333: two characters and sixteen digits, 18 in all.
    EXPECT_EQ(vorn_mm_double_values.print(nullptr, &x, text_out, sizeof text_out), 18u);  // no room: the size
    x = NAN;
    // Zero is the sign that a value has no text. The writer turns it into an error instead of
    // writing an empty word.
    EXPECT_EQ(vorn_mm_double_values.print(nullptr, &x, text_out, sizeof text_out), 0u);
    double s = 1.5;
    const double y = 2.25;
    // The output is also the first operand, so adding in place has to work: 1.5 + 2.25 = 3.75.
    vorn_mm_double_values.add(nullptr, &s, &y, &s);
    EXPECT_EQ(s, 3.75);
    for (read_result *r : {&a, &b, &c}) vorn_matrix_free(r->m);
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

vorn_matrix *doubles(int rows, int cols, const entries &e) {
    // The caller owns the matrix and frees it; the positions in `e` count from 0.
    vorn_matrix *m = vorn_matrix_double_alloc(rows, cols);
    for (const auto &[at, v] : e) vorn_matrix_double_set(m, at.first, at.second, v);
    return m;
}

// Writes into a temporary stream and returns what arrived there, also after a failed write, so
// that a test can see how far the writer got. The status is checked inside, which is why some
// callers ignore the result and look at `message`.
std::string written(const vorn_matrix *m, int format, int field, int symmetry, const char *comment = nullptr,
                    int expect = VORN_STATUS_OK, const vorn_mm_values *values = &vorn_mm_double_values,
                    std::string *message = nullptr) {
    text_file t;
    vorn_mm_error e;
    EXPECT_EQ(vorn_mm_write(t.f, m, values, format, field, symmetry, comment, &e), expect) << e.message;
    if (message) *message = e.message;
    return t.contents();
}

TEST(MatrixMarketWrite, Layouts) {
    // Filled out of order, so the output below also shows that entries are written row by row,
    // whatever the order in which they were set.
    vorn_matrix *g = doubles(2, 3, {{{0, 0}, 0.1}, {{1, 2}, -2.0}, {{0, 1}, 1e300}});
    EXPECT_EQ(written(g, VORN_MM_COORDINATE, VORN_MM_REAL, VORN_MM_GENERAL, "made by a test\nsecond line"),
              "%%MatrixMarket matrix coordinate real general\n%made by a test\n%second line\n2 3 3\n1 1 0.1\n"
              "1 2 1e+300\n2 3 -2\n");
    // Asked for symmetry that is not there: general.
    EXPECT_EQ(written(g, VORN_MM_COORDINATE, VORN_MM_PATTERN, VORN_MM_SYMMETRIC),
              "%%MatrixMarket matrix coordinate pattern general\n2 3 3\n1 1\n1 2\n2 3\n");
    // An empty comment adds no line at all. The values go column by column, with zeros written out
    // for absent entries: 0.1 0, then 1e+300 0, then 0 -2.
    EXPECT_EQ(written(g, VORN_MM_ARRAY, VORN_MM_REAL, VORN_MM_GENERAL, ""),
              "%%MatrixMarket matrix array real general\n2 3\n0.1\n0\n1e+300\n0\n0\n-2\n");
    vorn_matrix *s = doubles(3, 3, {{{0, 0}, 4.0}, {{2, 0}, 2.5}, {{0, 2}, 2.5}, {{1, 2}, -1.0}, {{2, 1}, -1.0}});
    // The size line announces 3, the entries in the lower triangle, not the 5 that the matrix
    // stores. A reader that checks the count depends on this.
    EXPECT_EQ(written(s, VORN_MM_COORDINATE, VORN_MM_REAL, VORN_MM_SYMMETRIC),
              "%%MatrixMarket matrix coordinate real symmetric\n3 3 3\n1 1 4\n3 1 2.5\n3 2 -1\n");
    // The first column is 4, 0, 2.5, and 2.5 is no integer. The writer finds this when it reaches
    // the value, so the banner, the size line and two values are already in the stream.
    EXPECT_EQ(written(s, VORN_MM_ARRAY, VORN_MM_INTEGER, VORN_MM_GENERAL, nullptr, VORN_STATUS_BAD_INPUT),
              "%%MatrixMarket matrix array integer general\n3 3\n4\n0\n");
    // The lower triangle by columns: 4 0 2.5, then 0 -1, then 0. Zeros on the diagonal are written
    // because an array has no indices to skip by.
    EXPECT_EQ(written(s, VORN_MM_ARRAY, VORN_MM_REAL, VORN_MM_SYMMETRIC),
              "%%MatrixMarket matrix array real symmetric\n3 3\n4\n0\n2.5\n0\n-1\n0\n");
    // Not skew-symmetric: it has a diagonal, and its mirrors do not negate.
    EXPECT_EQ(written(s, VORN_MM_COORDINATE, VORN_MM_REAL, VORN_MM_SKEW_SYMMETRIC).substr(0, 48),
              "%%MatrixMarket matrix coordinate real general\n3 ");
    // The tiny pair is there because its values differ by almost nothing, yet are negatives of
    // each other and not equal.
    vorn_matrix *k = doubles(3, 3, {{{1, 0}, 1.5}, {{0, 1}, -1.5}, {{2, 1}, 1e-300}, {{1, 2}, -1e-300}});
    EXPECT_EQ(written(k, VORN_MM_COORDINATE, VORN_MM_REAL, VORN_MM_SKEW_SYMMETRIC),
              "%%MatrixMarket matrix coordinate real skew-symmetric\n3 3 2\n2 1 1.5\n3 2 1e-300\n");
    // The diagonal is left out, as it must be zero: (2,1) = 1.5, (3,1) = 0, (3,2) = 1e-300.
    EXPECT_EQ(written(k, VORN_MM_ARRAY, VORN_MM_REAL, VORN_MM_SKEW_SYMMETRIC),
              "%%MatrixMarket matrix array real skew-symmetric\n3 3\n1.5\n0\n1e-300\n");
    // The first 46 characters are the banner with its line feed, which is enough to tell which
    // symmetry the writer settled on.
    EXPECT_EQ(written(k, VORN_MM_COORDINATE, VORN_MM_REAL, VORN_MM_SYMMETRIC).substr(0, 46),
              "%%MatrixMarket matrix coordinate real general\n");
    // Same pattern, a value that differs; a pattern that differs.
    vorn_matrix *near = doubles(2, 2, {{{1, 0}, 1.0}, {{0, 1}, 1.0 + 1e-16 * 3}});
    // Adding 3e-16 to 1.0 rounds to the next double, about 2.2e-16 above it. One step of
    // difference is enough to lose the symmetry: mirrors are compared exactly, without a
    // tolerance.
    EXPECT_EQ(written(near, VORN_MM_COORDINATE, VORN_MM_REAL, VORN_MM_SYMMETRIC).substr(0, 46),
              "%%MatrixMarket matrix coordinate real general\n");
    vorn_matrix *lower = doubles(2, 2, {{{1, 0}, 1.0}});
    EXPECT_EQ(written(lower, VORN_MM_COORDINATE, VORN_MM_REAL, VORN_MM_SYMMETRIC).substr(0, 46),
              "%%MatrixMarket matrix coordinate real general\n");
    // Row 0 and column 0 hold one entry each, but at different positions, 1 and 2. Comparing the
    // lengths of the lists would call this symmetric; the positions have to be compared too.
    vorn_matrix *crossed = doubles(3, 3, {{{0, 1}, 1.0}, {{2, 0}, 1.0}});
    EXPECT_EQ(written(crossed, VORN_MM_COORDINATE, VORN_MM_REAL, VORN_MM_SYMMETRIC).substr(0, 46),
              "%%MatrixMarket matrix coordinate real general\n");
    vorn_matrix_free(crossed);
    vorn_matrix *wide = doubles(1, 2, {{{0, 1}, 1.0}});
    // A matrix that is not square has no mirrors to look up, so the dimensions have to be settled
    // before any comparison.
    EXPECT_EQ(written(wide, VORN_MM_COORDINATE, VORN_MM_REAL, VORN_MM_SYMMETRIC).substr(0, 46),
              "%%MatrixMarket matrix coordinate real general\n");
    vorn_matrix *empty = vorn_matrix_double_alloc(0, 4);
    // Without entries there is nothing to contradict the symmetry, so here the shape alone
    // decides.
    EXPECT_EQ(written(empty, VORN_MM_COORDINATE, VORN_MM_REAL, VORN_MM_SYMMETRIC),
              "%%MatrixMarket matrix coordinate real general\n0 4 0\n");
    for (vorn_matrix *m : {g, s, k, near, lower, wide, empty}) vorn_matrix_free(m);
}

TEST(MatrixMarketWrite, IntegerFieldAndValuesWithoutText) {
    // Both large values are whole numbers beyond 64-bit integers (0x1p70 is 2 to the 70th), so the
    // writer can't go through an integer type, and has to write all the digits instead of an
    // exponent.
    vorn_matrix *m = doubles(1, 3, {{{0, 0}, 1e20}, {{0, 1}, -3.0}, {{0, 2}, 0x1p70}});
    EXPECT_EQ(written(m, VORN_MM_COORDINATE, VORN_MM_INTEGER, VORN_MM_GENERAL),
              "%%MatrixMarket matrix coordinate integer general\n1 3 3\n1 1 100000000000000000000\n1 2 -3\n"
              "1 3 1180591620717411303424\n");
    // Position (0, 1) here is row 1, column 2 in the message, which counts from 1 as the file
    // does.
    vorn_matrix_double_set(m, 0, 1, 2.5);
    std::string message;
    written(m, VORN_MM_COORDINATE, VORN_MM_INTEGER, VORN_MM_GENERAL, nullptr, VORN_STATUS_BAD_INPUT,
            &vorn_mm_double_values, &message);
    EXPECT_EQ(message, "row 1, column 2: 2.5 is not an integer, as the integer field requires");
    vorn_matrix_double_set(m, 0, 1, NAN);
    written(m, VORN_MM_COORDINATE, VORN_MM_REAL, VORN_MM_GENERAL, nullptr, VORN_STATUS_BAD_INPUT,
            &vorn_mm_double_values, &message);
    EXPECT_EQ(message, "row 1, column 2: NaN has no Matrix Market text");
    vorn_matrix_double_set(m, 0, 1, -INFINITY);
    written(m, VORN_MM_COORDINATE, VORN_MM_REAL, VORN_MM_GENERAL, nullptr, VORN_STATUS_BAD_INPUT,
            &vorn_mm_double_values, &message);
    EXPECT_EQ(message, "row 1, column 2: an infinite value has no Matrix Market text");
    // A pattern is written whatever the values.
    EXPECT_EQ(written(m, VORN_MM_COORDINATE, VORN_MM_PATTERN, VORN_MM_GENERAL),
              "%%MatrixMarket matrix coordinate pattern general\n1 3 3\n1 1\n1 2\n1 3\n");
    vorn_matrix_free(m);
}

TEST(MatrixMarketWrite, ValuesOfTheCallersTypeThroughPrint) {
    boxed_text t;
    {
        // Text-wise symmetry: "-7" mirrors "7".
        read_result r = read_text(coord + "integer skew-symmetric\n3 3 2\n2 1 7\n3 2 -123456789012\n",
                                  VORN_DUPLICATES_REFUSE, &t.values);
        ASSERT_EQ(r.status, VORN_STATUS_OK);
        // Symmetry is judged on the printed texts, since the record has no function for negating
        // or comparing values.
        EXPECT_EQ(written(r.m, VORN_MM_COORDINATE, VORN_MM_INTEGER, VORN_MM_SKEW_SYMMETRIC, nullptr, VORN_STATUS_OK,
                          &t.values),
                  "%%MatrixMarket matrix coordinate integer skew-symmetric\n3 3 2\n2 1 7\n3 2 -123456789012\n");
        // The mirrors have opposite signs, so the request for symmetry falls back to general, and
        // all nine positions are written.
        EXPECT_EQ(written(r.m, VORN_MM_ARRAY, VORN_MM_INTEGER, VORN_MM_SYMMETRIC, nullptr, VORN_STATUS_OK, &t.values),
                  "%%MatrixMarket matrix array integer general\n3 3\n0\n7\n0\n-7\n0\n-123456789012\n0\n123456789012\n0\n");
        vorn_matrix_free(r.m);
        r = read_text(coord + "integer symmetric\n2 2 2\n2 1 7\n1 1 1\n", VORN_DUPLICATES_REFUSE, &t.values);
        // The file gave (2,1) before (1,1), and the output has them in row order.
        EXPECT_EQ(written(r.m, VORN_MM_COORDINATE, VORN_MM_INTEGER, VORN_MM_SYMMETRIC, nullptr, VORN_STATUS_OK,
                          &t.values),
                  "%%MatrixMarket matrix coordinate integer symmetric\n2 2 2\n1 1 1\n2 1 7\n");
        // The mirrors are equal instead of opposite and there is a diagonal entry, so this is not
        // skew-symmetric either.
        EXPECT_EQ(written(r.m, VORN_MM_COORDINATE, VORN_MM_INTEGER, VORN_MM_SKEW_SYMMETRIC, nullptr, VORN_STATUS_OK,
                          &t.values)
                      .substr(0, 49),
                  "%%MatrixMarket matrix coordinate integer general\n");
        vorn_matrix_free(r.m);
        // A print that gives no text.
        vorn_mm_values mute = t.values;
        // Only the function is replaced. The descriptor stays that of the matrix, as the writer
        // demands of the record it is given.
        mute.print = [](void *, const void *, char *, std::size_t) -> std::size_t { return 0; };
        r = read_text(coord + "integer general\n2 2 1\n2 1 7\n", VORN_DUPLICATES_REFUSE, &t.values);
        std::string message;
        written(r.m, VORN_MM_COORDINATE, VORN_MM_INTEGER, VORN_MM_GENERAL, nullptr, VORN_STATUS_BAD_INPUT, &mute,
                &message);
        EXPECT_EQ(message, "row 2, column 1: the value type gives no text for it");
        written(r.m, VORN_MM_ARRAY, VORN_MM_INTEGER, VORN_MM_GENERAL, nullptr, VORN_STATUS_BAD_INPUT, &mute,
                &message);
        // Row 0 and column 0 stand for no position, since real ones count from 1: the text that is
        // missing is that of the zero which fills the absent places of an array.
        EXPECT_EQ(message, "row 0, column 0: the value type gives no text for it");
        // Also when it is asked for the comparison of mirrors.
        vorn_matrix_free(r.m);
        r = read_text(coord + "integer symmetric\n2 2 1\n2 1 7\n", VORN_DUPLICATES_REFUSE, &t.values);
        // The output is empty because the mirrors are compared before the banner is written: the
        // banner has to name the symmetry that was found.
        EXPECT_EQ(written(r.m, VORN_MM_COORDINATE, VORN_MM_INTEGER, VORN_MM_SYMMETRIC, nullptr, VORN_STATUS_BAD_INPUT,
                          &mute, &message),
                  "");
        EXPECT_EQ(message, "row 1, column 2: the value type gives no text for it");
        vorn_matrix_free(r.m);
    }
    EXPECT_EQ(t.boxed.live, 0);
}

// Reads each data file, writes it in the layouts that suit it and reads the result back. It relies
// on the writer choosing digits from which the reader recovers the same double.
TEST(MatrixMarketWrite, RoundTripsEveryRealMatrixBitForBit) {
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(VORN_TEST_DATA_DIR)) {
        if (entry.path().extension() != ".mtx") continue;
        ++files;
        std::FILE *f = std::fopen(entry.path().c_str(), "rb");
        ASSERT_NE(f, nullptr);
        vorn_matrix *m = nullptr;
        vorn_mm_header h;
        vorn_mm_error e;
        ASSERT_EQ(vorn_mm_read(f, &vorn_mm_double_values, VORN_DUPLICATES_REFUSE, &m, &h, &e), VORN_STATUS_OK)
            << entry.path() << ": " << e.message;
        std::fclose(f);
        for (int format : {VORN_MM_COORDINATE, VORN_MM_ARRAY}) {
            // An array lists every position, so a large sparse matrix would become an enormous
            // text. The product is taken in 64 bits because two int dimensions can overflow an
            // int.
            if (format == VORN_MM_ARRAY && int64_t{m->n_rows} * m->n_cols > 200000) continue;
            // Tries the general layout and the one the file itself had. For a general file the two
            // are the same and the round trip is simply repeated.
            for (int symmetry : {static_cast<int>(VORN_MM_GENERAL), h.symmetry}) {
                const std::string text = written(m, format, VORN_MM_REAL, symmetry);
                if (symmetry != VORN_MM_GENERAL) {
                    // The writer falls back to general without an error, so the round trip alone
                    // would pass even if it failed to recognise the symmetry. The word "real" is
                    // needed in the first pattern because "skew-symmetric" contains "symmetric".
                    EXPECT_NE(text.find(symmetry == VORN_MM_SYMMETRIC ? "real symmetric" : "skew-symmetric"),
                              std::string::npos);
                }
                read_result back = read_text(text);
                ASSERT_EQ(back.status, VORN_STATUS_OK) << back.error.message;
                const entries a = entries_of(m), b = entries_of(back.m);
                ASSERT_EQ(a.size(), b.size()) << entry.path();
                // Both maps are ordered by position and have the same size, so they can be walked
                // in step, and the end of the first is the end of the second.
                for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
                    ASSERT_EQ(x->first, y->first);
                    ASSERT_EQ(std::memcmp(&x->second, &y->second, sizeof(double)), 0) << entry.path();
                }
                vorn_matrix_free(back.m);
            }
        }
        vorn_matrix_free(m);
    }
    // Guards against a wrong or emptied data directory, with which the loop would check nothing
    // and the test would pass.
    EXPECT_GE(files, 10);
}

// ---------------------------------------------------------------------------
// Streams, the C++ layer, and the contracts
// ---------------------------------------------------------------------------

TEST(MatrixMarket, StreamErrorsAreReported) {
    // A stream open for writing only cannot be read from.
    std::FILE *w = std::fopen("/dev/null", "w");
    vorn_mm_header h;
    vorn_mm_error e;
    EXPECT_EQ(vorn_mm_read_header(w, &h, &e), VORN_STATUS_IO_ERROR);
    // Just the prefix is compared, as the rest is the system's description of the error and
    // differs between platforms.
    EXPECT_EQ(std::string(e.reason).rfind("read error: ", 0), 0u);
    EXPECT_EQ(e.line, 1);
    // Filled in by hand, since the failed call above has left the header without values. The last
    // four numbers are rows, columns, entries and the line of the size line.
    h = {VORN_MM_COORDINATE, VORN_MM_REAL, VORN_MM_GENERAL, 2, 2, 1, 2};
    vorn_matrix *m = nullptr;
    EXPECT_EQ(vorn_mm_read_entries(w, &h, &vorn_mm_double_values, VORN_DUPLICATES_REFUSE, &m, &e),
              VORN_STATUS_IO_ERROR);
    EXPECT_EQ(e.line, 3);
    EXPECT_EQ(m, nullptr);
    std::fclose(w);
    // A device that is always full fails the write.
    std::FILE *full = std::fopen("/dev/full", "w");
    // Not all systems have this device; where it can't be opened, this half of the test is
    // skipped.
    if (full) {
        vorn_matrix *a = doubles(2, 2, {{{0, 0}, 1.0}});
        // So short a text can sit in the stream's buffer without an error, so the writer has to
        // flush before it returns to learn that the device refuses it.
        EXPECT_EQ(vorn_mm_write(full, a, &vorn_mm_double_values, VORN_MM_COORDINATE, VORN_MM_REAL, VORN_MM_GENERAL,
                                nullptr, &e),
                  VORN_STATUS_IO_ERROR);
        EXPECT_EQ(std::string(e.message).rfind("write error: ", 0), 0u);
        // A comment longer than the output block fails while it is written.
        const std::string comment(3 << 20, 'c');
        EXPECT_EQ(vorn_mm_write(full, a, &vorn_mm_double_values, VORN_MM_ARRAY, VORN_MM_REAL, VORN_MM_GENERAL,
                                comment.c_str(), &e),
                  VORN_STATUS_IO_ERROR);
        // 2000 rows with 40 entries each, in columns 0, 50, up to 1950, make 80000 lines with long
        // decimal fractions. That is enough text for the failure to occur in the middle of the
        // entries and not at the final flush.
        vorn_matrix *big = vorn_matrix_double_alloc(2000, 2000);
        for (int i = 0; i < 2000; ++i)
            for (int j = 0; j < 40; ++j) vorn_matrix_double_set(big, i, j * 50, 1.0 / (i + j + 3));
        EXPECT_EQ(vorn_mm_write(full, big, &vorn_mm_double_values, VORN_MM_COORDINATE, VORN_MM_REAL, VORN_MM_GENERAL,
                                nullptr, nullptr),
                  VORN_STATUS_IO_ERROR);
        std::fclose(full);
        vorn_matrix_free(a);
        vorn_matrix_free(big);
    }
}

// The wrappers turn statuses, and argument faults that the C functions treat as contract failures,
// into exceptions of different types. A market_error carries the line and the reason separately as
// well as in its message.
TEST(MatrixMarket, CxxLayerThrowsMarketErrors) {
    text_file good(coord + "real general\n2 2 2\n1 1 1\n2 2 2\n");
    vorn::matrix<double> m = vorn::read_matrix_market(good.f);
    EXPECT_EQ(m.get(1, 1), 2.0);
    text_file out;
    vorn::market_layout layout;
    // The remaining layout members keep their defaults, which the expected text below shows to be
    // coordinate format and the real field.
    layout.symmetry = vorn::market_symmetry::symmetric;
    layout.comment = "diagonal";
    vorn::write_matrix_market(out.f, m, layout);
    // A diagonal matrix is its own mirror, so the requested symmetry holds and both entries are
    // kept.
    EXPECT_EQ(out.contents(), "%%MatrixMarket matrix coordinate real symmetric\n%diagonal\n2 2 2\n1 1 1\n2 2 2\n");
    text_file bad(coord + "real general\n2 2 1\n3 1 1\n");
    try {
        (void)vorn::read_matrix_market(bad.f);
        // Without this the test would pass if nothing were thrown, because the checks are all
        // inside the handler.
        ADD_FAILURE() << "no exception";
    } catch (const vorn::market_error &e) {
        EXPECT_STREQ(e.what(), "line 3: row index '3' is not an integer from 1 to 2");
        EXPECT_EQ(e.line(), 3);
        EXPECT_EQ(e.reason(), "row index '3' is not an integer from 1 to 2");
        EXPECT_EQ(e.status(), VORN_STATUS_BAD_INPUT);
    }
    text_file header_only(array + "integer general\n2 1\n5\n0\n");
    const vorn_mm_header h = vorn::read_matrix_market_header(header_only.f);
    EXPECT_EQ(h.format, VORN_MM_ARRAY);
    // Continues on the same stream from where the header call stopped, as in the C interface.
    const vorn::matrix<double> col = vorn::read_matrix_market_entries(header_only.f, h);
    EXPECT_EQ(col.get(0, 0), 5.0);
    text_file dup(coord + "real general\n2 1 2\n1 1 1\n1 1 2\n");
    EXPECT_EQ(vorn::read_matrix_market(dup.f, vorn::duplicates::sum).get(0, 0), 3.0);
    text_file not_mm("hello\n");
    EXPECT_THROW((void)vorn::read_matrix_market_header(not_mm.f), vorn::market_error);
    EXPECT_THROW((void)vorn::read_matrix_market(nullptr), vorn::argument_error);
    // Default-constructed, it has no matrix to write. That is a fault in the object's state and
    // not in the file, hence the different exception.
    vorn::matrix<double> empty;
    EXPECT_THROW(vorn::write_matrix_market(out.f, empty), vorn::state_error);
    vorn::market_layout pattern_array;
    // A pattern has no values and an array has no positions, so together they would leave nothing
    // to write. The combination is refused as an argument before the data is looked at.
    pattern_array.format = vorn::market_format::array;
    pattern_array.field = vorn::market_field::pattern;
    EXPECT_THROW(vorn::write_matrix_market(out.f, m, pattern_array), vorn::argument_error);
    vorn::matrix<double> nan_matrix(vorn::double_records(), 1, 1);
    nan_matrix.set(0, 0, NAN);
    // The layout is fine here and it is a value that has no text, so this is reported as a market
    // error.
    EXPECT_THROW(vorn::write_matrix_market(out.f, nan_matrix), vorn::market_error);
}

// Breaks one precondition per call and expects the failure to name that condition. The strings
// repeat the conditions of the checks, so rewording a check or renaming a parameter there means
// changing the text here.
TEST(MatrixMarketDeathTest, ContractChecks) {
    text_file t(coord + "real general\n1 1 0\n");
    // Describes the same 1 x 1 matrix without entries as the text above, so apart from the
    // argument under test each call is in order.
    vorn_mm_header h{VORN_MM_COORDINATE, VORN_MM_REAL, VORN_MM_GENERAL, 1, 1, 0, 2};
    // This copy and the next two each lack one member, so that a failure can be traced to that
    // member alone.
    vorn_mm_values no_parse = vorn_mm_double_values;
    no_parse.parse = nullptr;
    vorn_mm_values no_add = vorn_mm_double_values;
    no_add.add = nullptr;
    vorn_mm_values no_vinfo = vorn_mm_double_values;
    no_vinfo.vinfo = nullptr;
    vorn_matrix *m = nullptr;
    const vorn_mm_values *d = &vorn_mm_double_values;
    const char *mod = "vorn_matrix.cpp";
    EXPECT_CONTRACT_FAILURE(mod, "file", vorn_mm_read_header(nullptr, &h, nullptr));
    EXPECT_CONTRACT_FAILURE(mod, "header", vorn_mm_read_header(t.f, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE(mod, "file", vorn_mm_read_entries(nullptr, &h, d, 0, &m, nullptr));
    EXPECT_CONTRACT_FAILURE(mod, "header", vorn_mm_read_entries(t.f, nullptr, d, 0, &m, nullptr));
    // Each copy departs from the good header in a single field. The symmetry 3 is the first value
    // past the permitted range of 0 to 2.
    vorn_mm_header negative = h, unknown = h;
    negative.n_cols = -1;
    unknown.symmetry = 3;
    EXPECT_CONTRACT_FAILURE(mod, "header->n_rows >= 0 && header->n_cols >= 0 && header->entries >= 0",
                            vorn_mm_read_entries(t.f, &negative, d, 0, &m, nullptr));
    EXPECT_CONTRACT_FAILURE(mod,
                            "header->format >= 0 && header->format <= 1 && header->field >= 0 && header->field <= 2 "
                            "&& header->symmetry >= 0 && header->symmetry <= 2",
                            vorn_mm_read_entries(t.f, &unknown, d, 0, &m, nullptr));
    EXPECT_CONTRACT_FAILURE(mod, "values", vorn_mm_read_entries(t.f, &h, nullptr, 0, &m, nullptr));
    EXPECT_CONTRACT_FAILURE(mod, "values->vinfo", vorn_mm_read_entries(t.f, &h, &no_vinfo, 0, &m, nullptr));
    // A parse function may be missing for a pattern file, which has no values, so it takes a
    // header with the real field to make its absence a fault.
    EXPECT_CONTRACT_FAILURE(mod, "values->parse || header->field == VORN_MM_PATTERN",
                            vorn_mm_read_entries(t.f, &h, &no_parse, 0, &m, nullptr));
    EXPECT_CONTRACT_FAILURE(mod, "out", vorn_mm_read_entries(t.f, &h, d, 0, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE(mod, "duplicates == VORN_DUPLICATES_REFUSE || duplicates == VORN_DUPLICATES_SUM",
                            vorn_mm_read_entries(t.f, &h, d, 7, &m, nullptr));
    // The missing add function matters only when duplicates are summed; the calls that refuse them
    // do not ask for it.
    EXPECT_CONTRACT_FAILURE(mod, "duplicates == VORN_DUPLICATES_REFUSE || values->add",
                            vorn_mm_read_entries(t.f, &h, &no_add, VORN_DUPLICATES_SUM, &m, nullptr));
    EXPECT_CONTRACT_FAILURE(mod, "file", vorn_mm_read(nullptr, d, 0, &m, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE(mod, "values", vorn_mm_read(t.f, nullptr, 0, &m, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE(mod, "values->vinfo", vorn_mm_read(t.f, &no_vinfo, 0, &m, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE(mod, "out", vorn_mm_read(t.f, d, 0, nullptr, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE(mod, "duplicates == VORN_DUPLICATES_REFUSE || duplicates == VORN_DUPLICATES_SUM",
                            vorn_mm_read(t.f, d, -1, &m, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE(mod, "duplicates == VORN_DUPLICATES_REFUSE || values->add",
                            vorn_mm_read(t.f, &no_add, VORN_DUPLICATES_SUM, &m, nullptr, nullptr));
    // Whether a parse function is needed depends on the field, so this check can be made only once
    // the banner has been read from the stream.
    EXPECT_CONTRACT_FAILURE(mod, "values->parse || header->field == VORN_MM_PATTERN",
                            vorn_mm_read(t.f, &no_parse, 0, &m, nullptr, nullptr));
    vorn_matrix *a = vorn_matrix_double_alloc(1, 1);
    // Same contents at another address: the writer compares descriptors by address, so even an
    // exact copy is refused.
    vorn_value_info other = vorn_double_value_info;
    vorn_mm_values other_values = vorn_mm_double_values;
    other_values.vinfo = &other;
    vorn_mm_values no_print = vorn_mm_double_values;
    no_print.print = nullptr;
    // The three zeros are permitted values of format, field and symmetry, which leaves the first
    // argument as the only fault. The calls below change one of them at a time.
    EXPECT_CONTRACT_FAILURE(mod, "file", vorn_mm_write(nullptr, a, d, 0, 0, 0, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE(mod, "m", vorn_mm_write(t.f, nullptr, d, 0, 0, 0, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE(mod, "values", vorn_mm_write(t.f, a, nullptr, 0, 0, 0, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE(mod, "values->vinfo == m->vinfo", vorn_mm_write(t.f, a, &other_values, 0, 0, 0, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE(mod, "format == VORN_MM_COORDINATE || format == VORN_MM_ARRAY",
                            vorn_mm_write(t.f, a, d, 2, 0, 0, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE(mod, "field == VORN_MM_REAL || field == VORN_MM_INTEGER || field == VORN_MM_PATTERN",
                            vorn_mm_write(t.f, a, d, 0, 3, 0, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE(
        mod, "symmetry == VORN_MM_GENERAL || symmetry == VORN_MM_SYMMETRIC || symmetry == VORN_MM_SKEW_SYMMETRIC",
        vorn_mm_write(t.f, a, d, 0, 0, 3, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE(mod, "format == VORN_MM_COORDINATE || field != VORN_MM_PATTERN",
                            vorn_mm_write(t.f, a, d, VORN_MM_ARRAY, VORN_MM_PATTERN, 0, nullptr, nullptr));
    // Field 0 is not the pattern field, so the values have to be printed and the missing function
    // counts.
    EXPECT_CONTRACT_FAILURE(mod, "values->print || field == VORN_MM_PATTERN",
                            vorn_mm_write(t.f, a, &no_print, 0, 0, 0, nullptr, nullptr));
    vorn_matrix_free(a);
}

}  // namespace
