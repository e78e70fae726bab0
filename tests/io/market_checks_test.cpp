// The Matrix Market calls' checks made once, in C: every check a caller can
// fail through the C++ layer, each C++ call against the C call it wraps.
// The C call (in a child) ends with "module:line: failed assertion `text'",
// its validator reports that module, line and text, and the C++ call throws
// vorn::argument_error whose what() is its name and that report, having
// read nothing of the file (but the header, for vorn_mm_read's check on it).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "child.hpp"
#include "vorn.h"
#include "vorn.hpp"

using namespace vorn_test;

namespace {

// Feeds the Matrix Market calls one bad argument set at a time and compares three answers: the
// exception of the C++ call, the report of the validator, and the message with which the C call
// aborts in a child process. The table named checks holds these as callables, built mostly by
// entries_case, read_case and write_case. Its line field says where vorn_matrix.cpp makes the
// assertion, so the table has to follow when code in that module moves. Two further tests call the
// validators directly, on single header fields and on accepted arguments.
const std::string coordinate_real = "%%MatrixMarket matrix coordinate real general\n1 1 1\n1 1 5\n";

// A fresh stream over one small file, so that each run reads it anew.
struct market_file {
    std::FILE *f = std::tmpfile();
    // Rewinding after the write puts the stream at 0, so position() stays 0 until a call reads
    // something; the tests use that to show that a refused call left the file alone.
    market_file() {
        std::fputs(coordinate_real.c_str(), f);
        std::rewind(f);
    }
    ~market_file() { std::fclose(f); }
    long position() const { return std::ftell(f); }
};

// The values records a case changes one thing of.
vorn_mm_values without(void (*change)(vorn_mm_values &)) {
    // The change is made to a copy, so vorn_mm_double_values stays whole for the cases that need a
    // valid record.
    vorn_mm_values v = vorn_mm_double_values;
    change(v);
    return v;
}
const vorn_mm_values no_vinfo = without([](vorn_mm_values &v) { v.vinfo = nullptr; });
const vorn_mm_values no_parse = without([](vorn_mm_values &v) { v.parse = nullptr; });
const vorn_mm_values no_add = without([](vorn_mm_values &v) { v.add = nullptr; });
const vorn_mm_values no_print = without([](vorn_mm_values &v) { v.print = nullptr; });
// Same contents as vorn_double_value_info but another address, and the write check compares the
// pointers.
const vorn_value_info other_type = vorn_double_value_info;
const vorn_mm_values other_values = without([](vorn_mm_values &v) { v.vinfo = &other_type; });

// Agrees with the header lines of coordinate_real: 1 row, 1 column, 1 entry, coordinate, real and
// general. The bad headers below are copies of it with one field changed.
const vorn_mm_header one_by_one{VORN_MM_COORDINATE, VORN_MM_REAL, VORN_MM_GENERAL, 1, 1, 1, 2};
vorn_mm_header header_with(void (*change)(vorn_mm_header &)) {
    vorn_mm_header h = one_by_one;
    change(h);
    return h;
}
const vorn_mm_header negative = header_with([](vorn_mm_header &h) { h.n_rows = -1; });
const vorn_mm_header unknown = header_with([](vorn_mm_header &h) { h.symmetry = 3; });

// Passes through the cast unchecked, since a scoped enum can hold any value of its underlying
// type.
const auto bad_policy = static_cast<vorn::duplicates>(7);
const vorn::records<double> &doubles = vorn::double_records();

vorn::market_layout layout_of(int format, int field, int symmetry) {
    // The ints are cast without a check, so that values such as format 2, field 3 or symmetry -1
    // reach the call under test.
    vorn::market_layout l;
    l.format = static_cast<vorn::market_format>(format);
    l.field = static_cast<vorn::market_field>(field);
    l.symmetry = static_cast<vorn::market_symmetry>(symmetry);
    return l;
}

// One check: the C++ call's name, the C report's line and text, the C++
// call, the C call and the validator (both with the C++ call's arguments).
struct market_check {
    const char *what;
    int line;
    const char *text;
    std::function<void(std::FILE *, const vorn::matrix<double> &)> cxx;
    std::function<void(std::FILE *, const vorn_matrix *)> c;
    std::function<vorn_status(std::FILE *, const vorn_matrix *, vorn_check_info *)> validate;
};

using matrix_d = vorn::matrix<double>;
const char *const header_call = "vorn::read_matrix_market_header";
const char *const entries_call = "vorn::read_matrix_market_entries";
const char *const read_call = "vorn::read_matrix_market";
const char *const write_call = "vorn::write_matrix_market";

// The reading calls' cases: the C++ call, vorn_mm_read_entries and its
// validator over the same header, values and policy.
market_check entries_case(int line, const char *text, bool null_file, const vorn_mm_header &h,
                          const vorn_mm_values &values, vorn::duplicates policy) {
    // Only the cases with null_file set lose the stream; the others get the file of the running
    // test, which is not known when the table is built.
    auto file = [null_file](std::FILE *f) { return null_file ? nullptr : f; };
    // The lambdas capture by value, and capturing a reference this way copies the record behind
    // it. So &h and &values point into the closure and stay valid for as long as the table does.
    return {entries_call,
            line,
            text,
            [=](std::FILE *f, const matrix_d &) {
                (void)vorn::read_matrix_market_entries(file(f), h, doubles, values, policy);
            },
            [=](std::FILE *f, const vorn_matrix *) {
                vorn_matrix *m = nullptr;
                vorn_mm_read_entries(file(f), &h, &values, static_cast<int>(policy), &m, nullptr);
            },
            [=](std::FILE *f, const vorn_matrix *, vorn_check_info *info) {
                vorn_matrix *m = nullptr;
                return vorn_mm_read_entries_validate(file(f), &h, &values, static_cast<int>(policy), &m,
                                                     info);
            }};
}

// vorn::read_matrix_market against vorn_mm_read; its validator is given the
// header the file announces once the others pass, as the C++ call does.
market_check read_case(int line, const char *text, bool null_file, const vorn_mm_values &values,
                       vorn::duplicates policy) {
    auto file = [null_file](std::FILE *f) { return null_file ? nullptr : f; };
    return {read_call,
            line,
            text,
            [=](std::FILE *f, const matrix_d &) {
                (void)vorn::read_matrix_market(file(f), doubles, values, policy);
            },
            [=](std::FILE *f, const vorn_matrix *) {
                vorn_matrix *m = nullptr;
                vorn_mm_read(file(f), &values, static_cast<int>(policy), &m, nullptr, nullptr);
            },
            [=](std::FILE *f, const vorn_matrix *, vorn_check_info *info) {
                vorn_matrix *m = nullptr;
                const int dup = static_cast<int>(policy);
                // The first pass has no header and covers the checks that come before reading.
                // Only when it passes is the header added, which is how the last read case gets
                // its report: a real field with no parse function.
                if (vorn_mm_read_validate(file(f), &values, dup, &m, nullptr, info) != VORN_STATUS_OK)
                    return VORN_STATUS_INVALID;
                return vorn_mm_read_validate(file(f), &values, dup, &m, &one_by_one, info);
            }};
}

market_check write_case(int line, const char *text, bool null_file, const vorn_mm_values &values, int format,
                        int field, int symmetry) {
    auto file = [null_file](std::FILE *f) { return null_file ? nullptr : f; };
    return {write_call,
            line,
            text,
            [=](std::FILE *f, const matrix_d &m) {
                vorn::write_matrix_market(file(f), m, values, layout_of(format, field, symmetry));
            },
            [=](std::FILE *f, const vorn_matrix *m) {
                vorn_mm_write(file(f), m, &values, format, field, symmetry, nullptr, nullptr);
            },
            [=](std::FILE *f, const vorn_matrix *m, vorn_check_info *info) {
                return vorn_mm_write_validate(file(f), m, &values, format, field, symmetry, info);
            }};
}

const vorn_mm_values &d = vorn_mm_double_values;
constexpr auto refuse = vorn::duplicates::refuse, sum = vorn::duplicates::sum;
constexpr int coord = VORN_MM_COORDINATE, array = VORN_MM_ARRAY, real = VORN_MM_REAL,
              pattern = VORN_MM_PATTERN;

// A row breaks one rule and keeps the ones checked before it, so that the expected assertion is
// the first to fail. Some values are wrong only in combination: no_add fails with sum but passes
// with refuse, no_parse and no_print fail for real but pass for pattern, and array and pattern are
// refused together though each is allowed alone. The constants used here must stay above the
// table, because namespace-scope objects of one file are initialised from top to bottom.
const market_check checks[] = {
    {header_call, 628, "file",
     [](std::FILE *, const matrix_d &) { (void)vorn::read_matrix_market_header(nullptr); },
     [](std::FILE *, const vorn_matrix *) {
         vorn_mm_header h{};
         vorn_mm_read_header(nullptr, &h, nullptr);
     },
     [](std::FILE *, const vorn_matrix *, vorn_check_info *info) {
         vorn_mm_header h{};
         return vorn_mm_read_header_validate(nullptr, &h, info);
     }},
    entries_case(636, "file", true, one_by_one, d, refuse),
    entries_case(638, "header->n_rows >= 0 && header->n_cols >= 0 && header->entries >= 0", false, negative,
                 d, refuse),
    entries_case(640,
                 "header->format >= 0 && header->format <= 1 && header->field >= 0 && header->field <= 2 && "
                 "header->symmetry >= 0 && header->symmetry <= 2",
                 false, unknown, d, refuse),
    entries_case(644, "values->vinfo", false, one_by_one, no_vinfo, refuse),
    entries_case(645, "values->parse || header->field == VORN_MM_PATTERN", false, one_by_one, no_parse,
                 refuse),
    entries_case(648, "duplicates == VORN_DUPLICATES_REFUSE || duplicates == VORN_DUPLICATES_SUM", false,
                 one_by_one, d, bad_policy),
    entries_case(650, "duplicates == VORN_DUPLICATES_REFUSE || values->add", false, one_by_one, no_add, sum),
    read_case(658, "file", true, d, refuse),
    read_case(660, "values->vinfo", false, no_vinfo, refuse),
    read_case(662, "duplicates == VORN_DUPLICATES_REFUSE || duplicates == VORN_DUPLICATES_SUM", false, d,
              bad_policy),
    read_case(664, "duplicates == VORN_DUPLICATES_REFUSE || values->add", false, no_add, sum),
    read_case(671, "values->parse || header->field == VORN_MM_PATTERN", false, no_parse, refuse),
    write_case(277, "file", true, d, coord, real, VORN_MM_GENERAL),
    write_case(280, "values->vinfo == m->vinfo", false, other_values, coord, real, VORN_MM_GENERAL),
    write_case(281, "format == VORN_MM_COORDINATE || format == VORN_MM_ARRAY", false, d, 2, real,
               VORN_MM_GENERAL),
    write_case(283, "field == VORN_MM_REAL || field == VORN_MM_INTEGER || field == VORN_MM_PATTERN", false, d,
               coord, 3, VORN_MM_GENERAL),
    write_case(
        285,
        "symmetry == VORN_MM_GENERAL || symmetry == VORN_MM_SYMMETRIC || symmetry == VORN_MM_SKEW_SYMMETRIC",
        false, d, coord, real, -1),
    write_case(288, "format == VORN_MM_COORDINATE || field != VORN_MM_PATTERN", false, d, array, pattern,
               VORN_MM_GENERAL),
    write_case(290, "values->print || field == VORN_MM_PATTERN", false, no_print, coord, real,
               VORN_MM_GENERAL),
};

std::string report(const char *module, int line, const char *text) {
    // The text stands between a backquote and an apostrophe, as the C call prints it; a change
    // here must match that output byte for byte.
    return std::string(module) + ":" + std::to_string(line) + ": failed assertion `" + text + "'";
}

TEST(MatrixMarketChecksDeathTest, CxxThrowsTheReportTheCallEndsWith) {
    for (const market_check &k : checks) {
        const std::string expected = report("vorn_matrix.cpp", k.line, k.text);
        SCOPED_TRACE(std::string(k.what) + ": " + expected);
        matrix_d m(doubles, 2, 2);
        {
            market_file file;
            try {
                k.cxx(file.f, m);
                ADD_FAILURE() << "no exception";
            } catch (const vorn::argument_error &e) {
                EXPECT_EQ(std::string(e.what()), std::string(k.what) + ": " + expected);
            }
            // vorn_mm_read's last check is on the header it has read.
            if (k.line != 671) {
                EXPECT_EQ(file.position(), 0) << "the C++ call read the file";
            }
        }
        {
            market_file file;
            // Filled with a line of -1 and the wrong kind, so the comparisons below pass only if
            // the validator has written the fields.
            vorn_check_info info{nullptr, -1, nullptr, VORN_CHECK_INDEX};
            // Must stop the test on failure: report builds a std::string from info.module, which
            // could still be null.
            ASSERT_EQ(k.validate(file.f, m.raw(), &info), VORN_STATUS_INVALID);
            EXPECT_EQ(report(info.module, info.line, info.text), expected);
            EXPECT_EQ(info.kind, VORN_CHECK_ARGUMENT);
            EXPECT_EQ(file.position(), 0) << "the validator read the file";
        }
        // The C call ends the process with abort, so it runs in a child that opens its own stream.
        const child_result r = run_in_child([&] {
            market_file file;
            k.c(file.f, m.raw());
        });
        EXPECT_EQ(r.signal, SIGABRT);
        EXPECT_EQ(r.err, expected + "\n");
    }
}

// Each part of the header's two checks refuses on its own.
TEST(MatrixMarketChecks, EveryFieldOfAHeaderIsChecked) {
    // The two header checks each join several conditions, and the table above trips only one part
    // of each. Here three rows cover the counts and six cover both ends of format, field and
    // symmetry.
    const struct {
        void (*bad)(vorn_mm_header &);
        int line;
    } fields[] = {
        {[](vorn_mm_header &h) { h.n_rows = -1; }, 638},  {[](vorn_mm_header &h) { h.n_cols = -1; }, 638},
        {[](vorn_mm_header &h) { h.entries = -1; }, 638}, {[](vorn_mm_header &h) { h.format = -1; }, 640},
        {[](vorn_mm_header &h) { h.format = 2; }, 640},   {[](vorn_mm_header &h) { h.field = -1; }, 640},
        {[](vorn_mm_header &h) { h.field = 3; }, 640},    {[](vorn_mm_header &h) { h.symmetry = -1; }, 640},
        {[](vorn_mm_header &h) { h.symmetry = 3; }, 640},
    };
    market_file file;
    for (const auto &f : fields) {
        vorn_mm_header h = one_by_one;
        f.bad(h);
        vorn_matrix *out = nullptr;
        vorn_check_info info{};
        EXPECT_EQ(vorn_mm_read_entries_validate(file.f, &h, &vorn_mm_double_values, VORN_DUPLICATES_REFUSE,
                                                &out, &info),
                  VORN_STATUS_INVALID);
        EXPECT_EQ(info.line, f.line);
    }
}

// What the checks pass: the validators say OK, and the C++ calls read and
// write as before.
TEST(MatrixMarketChecks, ValidatorsPassWhatTheCallsAccept) {
    market_file file;
    // The line of -1 is a mark: it is still there at the end if no accepted call wrote to the
    // report.
    vorn_check_info info{nullptr, -1, nullptr, VORN_CHECK_ARGUMENT};
    vorn_mm_header h{};
    vorn_matrix *out = nullptr;
    EXPECT_EQ(vorn_mm_read_header_validate(file.f, &h, &info), VORN_STATUS_OK);
    EXPECT_EQ(
        vorn_mm_read_entries_validate(file.f, &one_by_one, &no_add, VORN_DUPLICATES_REFUSE, &out, &info),
        VORN_STATUS_OK);
    vorn_mm_header patterned = one_by_one;
    patterned.field = VORN_MM_PATTERN;
    EXPECT_EQ(vorn_mm_read_entries_validate(file.f, &patterned, &no_parse, VORN_DUPLICATES_SUM, &out, &info),
              VORN_STATUS_OK);
    // Without a header the question whether parse is needed stays open, so the call passes; with
    // patterned it passes too, and with one_by_one it fails.
    EXPECT_EQ(vorn_mm_read_validate(file.f, &no_parse, VORN_DUPLICATES_REFUSE, &out, nullptr, &info),
              VORN_STATUS_OK);
    EXPECT_EQ(vorn_mm_read_validate(file.f, &no_parse, VORN_DUPLICATES_REFUSE, &out, &patterned, &info),
              VORN_STATUS_OK);
    // A null report is accepted: the status alone carries the answer, and info keeps its -1.
    EXPECT_EQ(vorn_mm_read_validate(file.f, &no_parse, VORN_DUPLICATES_REFUSE, &out, &one_by_one, nullptr),
              VORN_STATUS_INVALID);
    matrix_d m(doubles, 1, 1);
    EXPECT_EQ(vorn_mm_write_validate(file.f, m.raw(), &no_print, VORN_MM_COORDINATE, VORN_MM_PATTERN,
                                     VORN_MM_SKEW_SYMMETRIC, &info),
              VORN_STATUS_OK);
    EXPECT_EQ(info.line, -1);
    EXPECT_EQ(out, nullptr);
    // The read below depends on this, as it starts from the current position and needs the header
    // line first.
    EXPECT_EQ(file.position(), 0);
    const matrix_d read = vorn::read_matrix_market(file.f, doubles, vorn_mm_double_values);
    // The file's entry 1 1 5 counts from 1, so it is at (0, 0) here.
    EXPECT_EQ(read.get(0, 0), 5.0);
}

}  // namespace
