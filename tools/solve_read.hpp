// vorn-solve's input files: opened by name ("-" is standard input), read
// by the library's Matrix Market reader into a matrix of the field's values
// (doubles through the library's own record, exact values through parse
// callbacks over the field's conversion), with the library's refusals
// turned into the tool's "file:line: reason".
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "solve_fields.hpp"
#include "solve_status.hpp"
#include "vorn.hpp"

namespace vorn_tool {

// An input file by name, "-" being standard input (named "<stdin>").
class input_file {
  public:
    explicit input_file(const std::string &path)
        : name_(path == "-" ? "<stdin>" : path), f_(path == "-" ? stdin : std::fopen(path.c_str(), "rb")) {
        if (!f_) fail(exit_input, "cannot read " + name_ + ": " + std::strerror(errno));
    }
    input_file(const input_file &) = delete;
    input_file &operator=(const input_file &) = delete;
    ~input_file() {
        if (f_ != stdin) std::fclose(f_);
    }
    const std::string &name() const { return name_; }
    std::FILE *get() const { return f_; }

  private:
    std::string name_;
    std::FILE *f_;
};

// What a file's size line says, for the checks made before any entry is read.
struct file_header {
    int32_t n_rows = 0, n_cols = 0;
    int64_t size_line = 0;
};

struct read_file {
    std::string name;
    file_header mm;
};

// "file:line: reason", or "file: reason" for a fault of the whole file.
inline std::string where(const std::string &file, int64_t line, const std::string &reason) {
    return line > 0 ? file + ":" + std::to_string(line) + ": " + reason : file + ": " + reason;
}

// The library's parse callback over a field's conversion: the text has the
// grammar's form, so it splits without a fault. Nothing may be thrown into
// the library.
template <class Field>
int parse_value(void *context, const char *text, std::size_t length, void *value, char *why, std::size_t why_size) {
    using T = typename Field::value;
    const Field &f = *static_cast<const Field *>(context);
    const std::string_view t(text, length);
    std::string reason;
    try {
        T *v = new (value) T();
        if (f.convert(t, split_number(t), *v, reason)) return 0;
        v->~T();
    } catch (const std::bad_alloc &) {
        reason = out_of_memory_message;
    }
    std::snprintf(why, why_size, "%s", reason.c_str());
    return 1;
}

template <class Field>
vorn_mm_values market_values(const Field &f) {
    if constexpr (std::is_same_v<typename Field::value, double>) {
        return vorn_mm_double_values;
    } else {
        return {f.records().vinfo, parse_value<Field>, nullptr, nullptr, const_cast<Field *>(&f)};
    }
}

// The reason a read failed, in the tool's words: the library's, but that a
// fraction over doubles says which fields take it.
inline std::string reason_of(const vorn::market_error &e) {
    static const std::string fraction = "a fraction is not a real number";
    std::string r = e.reason();
    if (r.size() > fraction.size() && r.compare(r.size() - fraction.size(), fraction.size(), fraction) == 0)
        r.replace(r.size() - fraction.size(), fraction.size(), "a fraction needs --field rational or --field mod:P");
    return r;
}

template <class T>
struct read_matrix {
    std::string name;
    vorn::matrix<T> m;
};

// Reads a file's header, lets `check_header` refuse it by its size (before a
// single entry is read), then reads the entries; a position given twice is
// refused.
template <class Field, class Check>
read_matrix<typename Field::value> read_matrix_file(const Field &f, const std::string &path,
                                                    const Check &check_header) {
    input_file in(path);
    try {
        const vorn_mm_header h = vorn::read_matrix_market_header(in.get());
        check_header(read_file{in.name(), {h.n_rows, h.n_cols, h.line}});
        const vorn_mm_values values = market_values(f);
        return {in.name(), vorn::read_matrix_market_entries(in.get(), h, f.records(), values)};
    } catch (const vorn::market_error &e) {
        fail(exit_input, where(in.name(), e.line(), reason_of(e)));
    }
}

}  // namespace vorn_tool
