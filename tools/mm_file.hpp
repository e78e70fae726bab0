// Matrix Market files read from a stream: the line source over a FILE,
// reading a whole file by name, the conversion of a value's text to a
// double, and a file read as doubles (the form the tests, benchmarks and
// examples want).
//
// A stream is read in blocks and cut into lines as it goes, so that nothing
// is read ahead of the line being parsed: a file that is plainly not a
// Matrix Market file is refused at its first line, having cost at most that
// line's first kilobyte, and a caller may refuse a file by its size line
// before a single entry is read.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "mm_reader.hpp"

namespace vorn_tool {

// Lines of a stream, numbered from 1. The banner line may be at most
// `banner_limit` bytes, every other line at most `line_limit`.
class mm_file_lines {
  public:
    static constexpr std::size_t banner_limit = 1024;
    static constexpr std::size_t line_limit = std::size_t{1} << 24;

    explicit mm_file_lines(FILE *f) : f_(f) {}
    mm_file_lines(const mm_file_lines &) = delete;
    mm_file_lines &operator=(const mm_file_lines &) = delete;

    mm_line next(std::string_view &line, mm_error &err) {
        line_.clear();
        const std::size_t limit = number_ == 0 ? banner_limit : line_limit;
        bool got_any = false;
        for (;;) {
            if (pos_ == len_ && !refill(err)) {
                if (!err.message.empty()) return mm_line::failed;
                if (!got_any) return mm_line::end;
                break;  // a last line without a line feed
            }
            got_any = true;
            const char *start = block_ + pos_;
            const void *nl = std::memchr(start, '\n', len_ - pos_);
            const std::size_t take =
                nl ? static_cast<std::size_t>(static_cast<const char *>(nl) - start) : len_ - pos_;
            if (line_.size() + take > limit) return too_long(limit, err);
            line_.append(start, take);
            pos_ += take + (nl ? 1 : 0);
            if (nl) break;
        }
        ++number_;
        line = line_;
        return mm_line::got;
    }
    int64_t number() const { return number_; }

  private:
    bool refill(mm_error &err) {
        if (eof_) return false;
        pos_ = 0;
        len_ = std::fread(block_, 1, sizeof block_, f_);
        if (len_ == 0) {
            eof_ = true;
            if (std::ferror(f_)) {
                err.line = number_ + 1;
                err.message = std::string("read error: ") + std::strerror(errno);
            }
            return false;
        }
        return true;
    }
    mm_line too_long(std::size_t limit, mm_error &err) {
        err.line = number_ + 1;
        if (number_ == 0 && line_.compare(0, 14, "%%MatrixMarket") != 0)
            err.message = "not a Matrix Market file: the first line must start with %%MatrixMarket";
        else
            err.message = "the line is longer than " + std::to_string(limit) + " bytes";
        return mm_line::failed;
    }

    FILE *f_;
    char block_[65536];
    std::size_t pos_ = 0, len_ = 0;
    bool eof_ = false;
    std::string line_;
    int64_t number_ = 0;
};

// "file:line: message", or "file: message" for a fault of the whole file.
inline std::string mm_where(const std::string &file, const mm_error &err) {
    if (err.line > 0) return file + ":" + std::to_string(err.line) + ": " + err.message;
    return file + ": " + err.message;
}

// An input file by name, "-" being standard input (named "<stdin>").
class mm_input {
  public:
    explicit mm_input(const std::string &path)
        : name_(path == "-" ? "<stdin>" : path), f_(path == "-" ? stdin : std::fopen(path.c_str(), "rb")) {
        if (!f_) error_ = "cannot read " + name_ + ": " + std::strerror(errno);
    }
    mm_input(const mm_input &) = delete;
    mm_input &operator=(const mm_input &) = delete;
    ~mm_input() {
        if (f_ && f_ != stdin) std::fclose(f_);
    }
    const std::string &name() const { return name_; }
    // Empty when the file is open; else "cannot read FILE: reason".
    const std::string &open_error() const { return error_; }
    mm_file_lines &lines() { return lines_; }

  private:
    std::string name_;
    FILE *f_;
    std::string error_;
    mm_file_lines lines_{f_};
};

// Reads the whole file: header, entries, and no position given twice.
// False with the full message ("file:line: reason") in `message`.
inline bool mm_read_file(const std::string &path, mm_matrix &out, std::string &message) {
    mm_input in(path);
    if (!in.open_error().empty()) return message = in.open_error(), false;
    mm_error err;
    if (mm_read_header(in.lines(), out, err) && mm_read_entries(in.lines(), out, err) &&
        mm_check_duplicates(out, err))
        return true;
    message = mm_where(in.name(), err);
    return false;
}

// The double nearest to a value's text, which mm_split_number has checked.
// False for a fraction or a value beyond the range of doubles.
inline bool mm_to_double(std::string_view text, const mm_number &n, double &out, std::string &why) {
    if (n.fraction) return why = "a fraction is not a real number", false;
    // The grammar is a subset of strtod's, which rounds correctly; it needs a
    // terminated copy.
    const std::string s(text);
    const double x = std::strtod(s.c_str(), nullptr);
    if (std::isinf(x)) return why = "out of the range of doubles", false;
    out = x;
    return true;
}

// A file as doubles: symmetric storage mirrored, explicit zeros kept (as
// 0.0), entries in file order.
struct mm_real {
    int n_rows = 0, n_cols = 0;
    std::vector<int> rows, cols;
    std::vector<double> values;
};

inline bool mm_read_real(const std::string &path, mm_real &out, std::string &message) {
    mm_matrix mm;
    if (!mm_read_file(path, mm, message)) return false;
    out = mm_real{};
    out.n_rows = mm.n_rows, out.n_cols = mm.n_cols;
    out.rows.assign(mm.rows.begin(), mm.rows.end());
    out.cols.assign(mm.cols.begin(), mm.cols.end());
    out.values.resize(mm.values.size());
    mm_number number;
    std::string why;
    for (std::size_t k = 0; k < mm.values.size(); ++k) {
        if (!mm_split_number(mm.values[k], number, why) ||
            !mm_to_double(mm.values[k], number, out.values[k], why)) {
            message = mm_where(path == "-" ? "<stdin>" : path,
                               {mm.lines[k], "value '" + mm.values[k] + "': " + why});
            return false;
        }
    }
    return true;
}

}  // namespace vorn_tool
