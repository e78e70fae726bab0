// vorn-solve: solves A x = b for a matrix read from a Matrix Market file,
// over doubles, exact rationals or the integers modulo a prime, and writes x
// as a Matrix Market array.
//
// Exit codes: 0 solved; 1 unreadable or malformed input, output that cannot
// be written, or too little memory; 2 the system has no unique solution (a
// column without a pivot, or, over an exact field, an equation that the
// solution of the others does not satisfy); 64 bad command line.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mm_reader.hpp"
#include "solve_fields.hpp"
#include "vorn.h"

using namespace vorn_tool;

namespace {

constexpr int exit_ok = 0, exit_input = 1, exit_unsolvable = 2, exit_usage = 64;

const char usage_line[] =
    "usage: vorn-solve [--field double|rational|mod:P] [--method lu|gauss-jordan] [--progress] [-o FILE] "
    "MATRIX.mtx [RHS.mtx]\n";

const char help_text[] =
    "Solves A x = b for the matrix A in MATRIX.mtx and writes x to standard output\n"
    "as a Matrix Market array.\n"
    "\n"
    "  --field double     IEEE doubles (default); the residual is printed on stderr\n"
    "  --field rational   exact rationals; values in the files are read as exact\n"
    "                     decimals (0.25 is 1/4) or fractions p/q\n"
    "  --field mod:P      integers modulo the prime P (below 2^63); a value's\n"
    "                     denominator must be invertible modulo P\n"
    "  --method lu        sparse LU with a fill-reducing column order (default)\n"
    "  --method gauss-jordan\n"
    "                     Gauss-Jordan elimination; also takes more rows than\n"
    "                     columns; shows progress on stderr when it is a terminal\n"
    "  --progress         show that progress even when stderr is not a terminal\n"
    "  -o, --output FILE  write the solution to FILE instead of standard output\n"
    "  -h, --help         this text\n"
    "  --version          the versions of vorn-solve and of the library it runs with\n"
    "\n"
    "Files are Matrix Market coordinate or array files with real, integer or\n"
    "pattern values, general, symmetric or skew-symmetric; '-' is standard input.\n"
    "RHS.mtx has as many rows as A and one column per right-hand side. Without it\n"
    "b = A x for x = ones, so the exact solution is all ones.\n"
    "Rows and columns in messages are counted from 1, as in the files.\n"
    "Exit status: 0 solved; 1 bad input or output, or too little memory; 2 no\n"
    "unique solution (a column without a pivot, or an inconsistent equation over\n"
    "an exact field); 64 usage.\n";

struct options {
    std::string field = "double";
    std::string method = "lu";
    bool progress = false;
    std::optional<std::string> output;
    std::vector<std::string> files;
};

int usage_error(const std::string &message) {
    std::fprintf(stderr, "vorn-solve: %s\n%s", message.c_str(), usage_line);
    return exit_usage;
}

// Fills `opt`; returns -1 to go on, or the exit code.
int parse_arguments(int argc, char **argv, options &opt) {
    bool only_files = false;
    for (int k = 1; k < argc; ++k) {
        std::string a = argv[k];
        auto value_of = [&](const std::string &name, std::string &out) {
            if (a.size() > name.size() && a.compare(0, name.size() + 1, name + "=") == 0) {
                out = a.substr(name.size() + 1);
                return true;
            }
            if (a != name) return false;
            if (k + 1 >= argc) return false;
            out = argv[++k];
            return true;
        };
        if (only_files || a == "-" || a.empty() || a[0] != '-') {
            opt.files.push_back(a);
        } else if (a == "--") {
            only_files = true;
        } else if (a == "-h" || a == "--help") {
            std::fputs(usage_line, stdout);
            std::fputs(help_text, stdout);
            return exit_ok;
        } else if (a == "--version") {
            const int v = vorn_version();
            std::printf("vorn-solve %d.%d.%d (libvorn %d.%d.%d)\n", VORN_VERSION_MAJOR, VORN_VERSION_MINOR,
                        VORN_VERSION_PATCH, v / 10000, v / 100 % 100, v % 100);
            return exit_ok;
        } else if (a == "--progress") {
            opt.progress = true;
        } else if (a == "--field" || a.rfind("--field=", 0) == 0) {
            if (!value_of("--field", opt.field)) return usage_error("--field needs a value");
        } else if (a == "--method" || a.rfind("--method=", 0) == 0) {
            if (!value_of("--method", opt.method)) return usage_error("--method needs a value");
            if (opt.method != "lu" && opt.method != "gauss-jordan")
                return usage_error("unknown method '" + opt.method + "' (lu or gauss-jordan)");
        } else if (a == "-o" || a == "--output" || a.rfind("--output=", 0) == 0) {
            std::string out;
            if (!value_of(a == "-o" ? "-o" : "--output", out)) return usage_error(a + " needs a file name");
            opt.output = out;
        } else {
            return usage_error("unknown option '" + a + "'");
        }
    }
    if (opt.files.empty()) return usage_error("no matrix file given");
    if (opt.files.size() > 2) return usage_error("too many files: a matrix and at most one right-hand side");
    return -1;
}

std::unique_ptr<field> make_field(const std::string &name, std::string &why) {
    if (name == "double") return make_double_field();
    if (name == "rational") return make_rational_field();
    if (name.rfind("mod:", 0) == 0) return make_modular_field(std::string_view(name).substr(4), why);
    why = "unknown field '" + name + "' (double, rational or mod:P)";
    return nullptr;
}

// ---------------------------------------------------------------------------
// Values owned by the tool: a row-major block, each slot written by the
// field once; every written slot is destroyed with the block unless handed
// over.
// ---------------------------------------------------------------------------

class value_block {
  public:
    value_block(const field &f, std::size_t count)
        : vi_(f.vinfo()), size_(vi_->sizeof_value), bytes_(checked_bytes(count, size_)) {}
    value_block(const value_block &) = delete;
    value_block &operator=(const value_block &) = delete;
    ~value_block() { destroy_written(); }

    void *at(std::size_t k) { return bytes_.data() + k * size_; }
    const void *at(std::size_t k) const { return bytes_.data() + k * size_; }
    void *data() { return bytes_.data(); }
    std::size_t size() const { return bytes_.size() / size_; }
    // Slots 0 .. written-1 hold values.
    void mark_written(std::size_t written) { written_ = written; }
    void fill_zero() {
        for (std::size_t k = 0; k < size(); ++k) vi_->zero(vi_->context, at(k));
        written_ = size();
    }
    void copy_from(const value_block &src) {
        for (std::size_t k = 0; k < size(); ++k) duplicate(src.at(k), at(k));
        written_ = size();
    }
    void duplicate(const void *src, void *dest) const {
        if (vi_->copy)
            vi_->copy(vi_->context, src, dest);
        else
            std::memcpy(dest, src, size_);
    }
    // The caller now owns (or has given away) every value.
    void release() { written_ = 0; }

  private:
    // A count from a file's size line (rows x right-hand sides) must not
    // wrap around into a small block.
    static std::size_t checked_bytes(std::size_t count, std::size_t size) {
        if (size != 0 && count > SIZE_MAX / size) throw std::bad_alloc();
        return count * size;
    }
    void destroy_written() {
        if (vi_->destroy)
            for (std::size_t k = 0; k < written_; ++k) vi_->destroy(vi_->context, at(k));
        written_ = 0;
    }
    const vorn_value_info *vi_;
    std::size_t size_;
    std::vector<unsigned char> bytes_;  // operator new's alignment suits every field
    std::size_t written_ = 0;
};

struct matrix_deleter {
    void operator()(vorn_matrix *m) const { vorn_matrix_free(m); }
};
using matrix_ptr = std::unique_ptr<vorn_matrix, matrix_deleter>;
struct lu_deleter {
    void operator()(vorn_lu *lu) const { vorn_lu_free(lu); }
};
using lu_ptr = std::unique_ptr<vorn_lu, lu_deleter>;

// ---------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------

struct input_file {
    std::string name;
    mm_matrix mm;
};

bool read_text(const std::string &path, std::string &text) {
    FILE *f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
    bool ok = !std::ferror(f);
    if (f != stdin) std::fclose(f);
    return ok;
}

void report_at(const std::string &file, int64_t line, const std::string &message) {
    if (line > 0)
        std::fprintf(stderr, "vorn-solve: %s:%lld: %s\n", file.c_str(), static_cast<long long>(line),
                     message.c_str());
    else
        std::fprintf(stderr, "vorn-solve: %s: %s\n", file.c_str(), message.c_str());
}

bool load(const std::string &path, input_file &in) {
    in.name = path == "-" ? "<stdin>" : path;
    std::string text;
    if (!read_text(path, text)) {
        std::fprintf(stderr, "vorn-solve: cannot read %s: %s\n", in.name.c_str(), std::strerror(errno));
        return false;
    }
    mm_error err;
    if (!mm_parse(text, in.mm, err)) return report_at(in.name, err.line, err.message), false;
    std::size_t first = 0, second = 0;
    if (mm_find_duplicate(in.mm, first, second)) {
        const bool mirror = in.mm.lines[first] == in.mm.lines[second];
        std::string message = "entry (" + std::to_string(in.mm.rows[second] + 1) + ", " +
                              std::to_string(in.mm.cols[second] + 1) + ") is given twice";
        message += mirror ? " (through symmetric storage)"
                          : " (first on line " + std::to_string(in.mm.lines[first]) + ")";
        return report_at(in.name, std::max(in.mm.lines[first], in.mm.lines[second]), message), false;
    }
    return true;
}

// Converts every value of `in` into `values`, in entry order.
bool convert_values(const field &f, const input_file &in, value_block &values) {
    mm_number number;
    std::string why;
    for (std::size_t k = 0; k < in.mm.values.size(); ++k) {
        const std::string &text = in.mm.values[k];
        bool ok = mm_split_number(text, number, why) && f.convert(text, number, values.at(k), why);
        if (!ok) {
            values.mark_written(k);
            report_at(in.name, in.mm.lines[k], "value '" + text + "': " + why);
            return false;
        }
    }
    values.mark_written(in.mm.values.size());
    return true;
}

// The coefficient matrix; its non-zero values move into it.
matrix_ptr build_matrix(const field &f, const input_file &in, value_block &values) {
    matrix_ptr a(vorn_matrix_alloc(in.mm.n_rows, in.mm.n_cols, f.vinfo()));
    if (!a) return a;
    vorn_matrix_set_entries(a.get(), values.size(), in.mm.rows.data(), in.mm.cols.data(), values.data());
    // Stored values belong to the matrix now; zeros (which it refused)
    // are still ours.
    const vorn_value_info *vi = f.vinfo();
    for (std::size_t k = 0; k < values.size(); ++k)
        if (vi->is_zero(vi->context, values.at(k)) && vi->destroy) vi->destroy(vi->context, values.at(k));
    values.release();
    return a;
}

// Dense right-hand sides, row-major, n_rows x k, zero where the file has no
// entry.
bool dense_rhs(const field &f, const input_file &in, value_block &b) {
    value_block values(f, in.mm.values.size());
    if (!convert_values(f, in, values)) return false;
    b.fill_zero();
    const vorn_value_info *vi = f.vinfo();
    const auto k_cols = static_cast<std::size_t>(in.mm.n_cols);
    for (std::size_t e = 0; e < values.size(); ++e) {
        void *slot =
            b.at(static_cast<std::size_t>(in.mm.rows[e]) * k_cols + static_cast<std::size_t>(in.mm.cols[e]));
        if (vi->destroy) vi->destroy(vi->context, slot);
        std::memcpy(slot, values.at(e), vi->sizeof_value);
    }
    values.release();
    return true;
}

// ---------------------------------------------------------------------------
// Arithmetic of the tool itself, through the field's records
// ---------------------------------------------------------------------------

// out = b - A x (or, with b null, A x), row by row through A's row lists.
void residual(const field &f, const vorn_matrix *a, const value_block *b, const value_block &x, int k,
              value_block &out) {
    const vorn_gaussianaugmentation_info *g = f.gainfo();
    const vorn_value_info *vi = f.vinfo();
    value_block product(f, 1);
    for (int32_t i = 0; i < a->n_rows; ++i) {
        for (int c = 0; c < k; ++c) {
            const std::size_t slot =
                static_cast<std::size_t>(i) * static_cast<std::size_t>(k) + static_cast<std::size_t>(c);
            void *r = out.at(slot);
            for (const vorn_element *e = a->rows[i]; e; e = e->row_next) {
                g->multiply(g->context,
                            x.at(static_cast<std::size_t>(e->col) * static_cast<std::size_t>(k) +
                                 static_cast<std::size_t>(c)),
                            VORN_M_VALUE(e), product.at(0));
                if (b)
                    g->subtract(g->context, r, product.at(0), r);
                else
                    f.add(r, product.at(0), r);
                if (vi->destroy) vi->destroy(vi->context, product.at(0));
            }
        }
    }
}

double inf_norm_rows(const field &f, const vorn_matrix *a) {
    double norm = 0.0;
    for (int32_t i = 0; i < a->n_rows; ++i) {
        double sum = 0.0;
        for (const vorn_element *e = a->rows[i]; e; e = e->row_next) sum += f.magnitude(VORN_M_VALUE(e));
        norm = std::max(norm, sum);
    }
    return norm;
}

double max_magnitude(const field &f, const value_block &v, std::size_t count) {
    double m = 0.0;
    for (std::size_t k = 0; k < count; ++k) m = std::max(m, f.magnitude(v.at(k)));
    return m;
}

// ---------------------------------------------------------------------------
// Gauss-Jordan over the dense block, with the tool's own augmentation ops so
// that the engine reports every finished column: that count names the
// column that failed, and drives the progress line.
// ---------------------------------------------------------------------------

struct gauss_jordan_block {
    const vorn_gaussianaugmentation_info *g;
    int cols;
    std::size_t size;
    std::vector<unsigned char> product, row_buffer;
    int32_t done = 0, total = 0;
    bool show = false;
    std::chrono::steady_clock::time_point last{};

    char *value(void *block, uint32_t row, int i) const {
        return static_cast<char *>(block) + (static_cast<std::size_t>(row) * static_cast<std::size_t>(cols) +
                                             static_cast<std::size_t>(i)) *
                                                size;
    }
    static gauss_jordan_block *of(void *context) { return static_cast<gauss_jordan_block *>(context); }

    static void divide_row(void *context, void *block, uint32_t row, const void *pivot) {
        gauss_jordan_block *d = of(context);
        for (int i = 0; i < d->cols; ++i) {
            char *v = d->value(block, row, i);
            d->g->divide(d->g->context, v, pivot, v);
        }
    }
    // Row row2 -= row row1 x factor; each product is destroyed once used.
    static void eliminate(void *context, void *block, uint32_t row1, const void *factor, uint32_t row2) {
        gauss_jordan_block *d = of(context);
        const vorn_value_info *vi = d->g->vinfo_augmentation;
        void *temporary = d->product.data();
        for (int i = 0; i < d->cols; ++i) {
            char *target = d->value(block, row2, i);
            d->g->multiply(d->g->context, d->value(block, row1, i), factor, temporary);
            d->g->subtract(d->g->context, target, temporary, target);
            if (vi->destroy) vi->destroy(vi->context, temporary);
        }
    }
    // Values move as bytes.
    static void swap_rows(void *context, void *block, uint32_t row1, uint32_t row2) {
        gauss_jordan_block *d = of(context);
        const std::size_t bytes = d->row_buffer.size();
        if (bytes == 0) return;
        std::memcpy(d->row_buffer.data(), d->value(block, row1, 0), bytes);
        std::memcpy(d->value(block, row1, 0), d->value(block, row2, 0), bytes);
        std::memcpy(d->value(block, row2, 0), d->row_buffer.data(), bytes);
    }
    // At most ten updates a second, and the last column always.
    static void column_done(void *context, void *) {
        gauss_jordan_block *d = of(context);
        ++d->done;
        if (!d->show) return;
        auto now = std::chrono::steady_clock::now();
        if (d->done != d->total && now - d->last < std::chrono::milliseconds(100)) return;
        d->last = now;
        std::fprintf(stderr, "\rvorn-solve: eliminated column %d of %d (%d%%)", d->done, d->total,
                     static_cast<int>(100.0 * d->done / d->total));
        if (d->done == d->total) std::fputc('\n', stderr);
        std::fflush(stderr);
    }
};

// ---------------------------------------------------------------------------
// The run
// ---------------------------------------------------------------------------

struct run {
    options opt;
    std::unique_ptr<field> f;
    input_file a_in;
};

int report_no_pivot(const run &r, int32_t col, bool gauss_jordan) {
    std::fprintf(stderr, "vorn-solve: %s: no pivot in column %d: the system has no unique solution\n",
                 r.a_in.name.c_str(), col + 1);
    if (gauss_jordan && !r.f->exact())
        std::fputs(
            "vorn-solve: note: gauss-jordan over doubles refuses pivots below 2^-29 in magnitude; "
            "--method lu has no such cut-off\n",
            stderr);
    return exit_unsolvable;
}

// Solves in place: x holds b on entry (n_rows x k) and the solution in its
// first n_cols rows on success. Returns -1 on success, or the exit code.
int solve(const run &r, const vorn_matrix *a, value_block &x, int k) {
    const field &f = *r.f;
    if (r.opt.method == "lu") {
        vorn_lu *raw = nullptr;
        int singular_col = -1;
        int rc = vorn_lu_factor(a, f.ginfo(), nullptr, &raw, &singular_col);
        lu_ptr lu(raw);
        if (rc == VORN_LU_SINGULAR) return report_no_pivot(r, singular_col, false);
        if (rc == VORN_LU_OK)
            rc = vorn_lu_solve_densematrix(lu.get(), x.data(), k,
                                           static_cast<std::size_t>(k) * f.vinfo()->sizeof_value, f.gainfo());
        if (rc != VORN_LU_OK) return std::fputs("vorn-solve: out of memory\n", stderr), exit_input;
        return -1;
    }
    // The engine consumes its matrix: it gets a copy.
    vorn_matrix *work = vorn_matrix_alloc(a->n_rows, a->n_cols, f.vinfo());
    if (!work) return std::fputs("vorn-solve: out of memory\n", stderr), exit_input;
    vorn_matrix_copy(work, a);
    gauss_jordan_block block{f.gainfo(), k, f.vinfo()->sizeof_value, {}, {}};
    block.product.resize(block.size);
    block.row_buffer.resize(static_cast<std::size_t>(k) * block.size);
    block.total = a->n_cols;
    block.show = r.opt.progress || isatty(STDERR_FILENO);
    const vorn_augmentation_ops ops{gauss_jordan_block::divide_row,  gauss_jordan_block::eliminate,
                                    gauss_jordan_block::swap_rows,   nullptr,
                                    gauss_jordan_block::column_done, &block};
    if (vorn_gaussian(work, f.ginfo(), x.data(), &ops) != 0) {
        if (block.show && block.done > 0) std::fputc('\n', stderr);
        return report_no_pivot(r, block.done, true);
    }
    vorn_matrix_free(work);
    return -1;
}

bool write_solution(const field &f, const value_block &x, int32_t n, int k, FILE *out) {
    std::fprintf(out, "%%%%MatrixMarket matrix array %s general\n%s\n%d %d\n", f.banner_field(),
                 f.comment().c_str(), n, k);
    // Array files list their values column by column.
    for (int c = 0; c < k; ++c)
        for (int32_t i = 0; i < n; ++i)
            f.write(out, x.at(static_cast<std::size_t>(i) * static_cast<std::size_t>(k) +
                              static_cast<std::size_t>(c)));
    return std::fflush(out) == 0 && !std::ferror(out);
}

// How well x solves the system: norms over doubles; over an exact field the
// residual must vanish, or some surplus equation does not hold.
int check_residual(const run &r, const vorn_matrix *a, const value_block &b, const value_block &x, int k,
                   bool ones) {
    const field &f = *r.f;
    const std::size_t count = static_cast<std::size_t>(a->n_rows) * static_cast<std::size_t>(k);
    value_block res(f, count);
    res.copy_from(b);
    residual(f, a, &b, x, k, res);
    if (f.exact()) {
        for (std::size_t s = 0; s < count; ++s) {
            if (f.magnitude(res.at(s)) != 0.0) {
                std::fprintf(stderr,
                             "vorn-solve: %s: equation %zu does not hold for the solution of the others: "
                             "the system is inconsistent\n",
                             r.a_in.name.c_str(), s / static_cast<std::size_t>(k) + 1);
                return exit_unsolvable;
            }
        }
        std::fputs("vorn-solve: residual b - A x is exactly zero\n", stderr);
        return exit_ok;
    }
    const std::size_t x_count = static_cast<std::size_t>(a->n_cols) * static_cast<std::size_t>(k);
    const double rn = max_magnitude(f, res, count);
    const double scale = inf_norm_rows(f, a) * max_magnitude(f, x, x_count) + max_magnitude(f, b, count);
    std::fprintf(stderr, "vorn-solve: residual ||b - A x||_inf = %.3e, relative %.3e\n", rn,
                 scale > 0.0 ? rn / scale : 0.0);
    if (ones) {
        double err = 0.0;
        for (std::size_t s = 0; s < x_count; ++s) {
            double v = 0.0;
            std::memcpy(&v, x.at(s), sizeof v);
            err = std::max(err, std::fabs(v - 1.0));
        }
        std::fprintf(stderr, "vorn-solve: max |x_i - 1| = %.3e\n", err);
    }
    return exit_ok;
}

int run_tool(run &r) {
    const field &f = *r.f;
    if (!load(r.opt.files[0], r.a_in)) return exit_input;
    const mm_matrix &am = r.a_in.mm;
    if (r.opt.method == "lu" && am.n_rows != am.n_cols)
        return report_at(r.a_in.name, 0,
                         "--method lu needs a square matrix, this one is " + std::to_string(am.n_rows) +
                             " x " + std::to_string(am.n_cols) +
                             " (--method gauss-jordan takes more rows than columns)"),
               exit_input;
    if (am.n_rows < am.n_cols)
        return report_at(r.a_in.name, 0, "more columns than rows: the system cannot have a unique solution"),
               exit_input;
    value_block a_values(f, am.values.size());
    if (!convert_values(f, r.a_in, a_values)) return exit_input;
    matrix_ptr a = build_matrix(f, r.a_in, a_values);
    if (!a) return std::fputs("vorn-solve: out of memory\n", stderr), exit_input;

    int k = 1;
    const std::size_t n_rows = static_cast<std::size_t>(am.n_rows);
    std::unique_ptr<value_block> b;
    if (r.opt.files.size() == 2) {
        input_file b_in;
        if (!load(r.opt.files[1], b_in)) return exit_input;
        if (b_in.mm.n_rows != am.n_rows)
            return report_at(b_in.name, 0,
                             "the right-hand side has " + std::to_string(b_in.mm.n_rows) +
                                 " rows, the matrix " + std::to_string(am.n_rows)),
                   exit_input;
        k = b_in.mm.n_cols;
        b = std::make_unique<value_block>(f, n_rows * static_cast<std::size_t>(k));
        if (!dense_rhs(f, b_in, *b)) return exit_input;
    } else {
        std::fputs("vorn-solve: no right-hand side given: solving for b = A x with x = ones\n", stderr);
        value_block ones(f, static_cast<std::size_t>(am.n_cols));
        for (std::size_t s = 0; s < ones.size(); ++s) f.vinfo()->one(f.vinfo()->context, ones.at(s));
        ones.mark_written(ones.size());
        b = std::make_unique<value_block>(f, n_rows);
        b->fill_zero();
        residual(f, a.get(), nullptr, ones, 1, *b);
    }

    value_block x(f, n_rows * static_cast<std::size_t>(k));
    x.copy_from(*b);
    if (int rc = solve(r, a.get(), x, k); rc >= 0) return rc;

    if (int rc = check_residual(r, a.get(), *b, x, k, r.opt.files.size() == 1); rc != exit_ok) return rc;
    FILE *out = stdout;
    if (r.opt.output) {
        out = std::fopen(r.opt.output->c_str(), "w");
        if (!out) {
            std::fprintf(stderr, "vorn-solve: cannot write %s: %s\n", r.opt.output->c_str(),
                         std::strerror(errno));
            return exit_input;
        }
    }
    bool written = write_solution(f, x, am.n_cols, k, out);
    if (out != stdout) written = std::fclose(out) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "vorn-solve: cannot write %s\n",
                     r.opt.output ? r.opt.output->c_str() : "the solution");
        return exit_input;
    }
    return exit_ok;
}

}  // namespace

int main(int argc, char **argv) {
    run r;
    if (int rc = parse_arguments(argc, argv, r.opt); rc >= 0) return rc;
    std::string why;
    r.f = make_field(r.opt.field, why);
    if (!r.f) return usage_error(why);
    // The sizes a file announces can ask for more memory than there is;
    // every value made so far is released on the way out.
    try {
        return run_tool(r);
    } catch (const std::bad_alloc &) {
        std::fputs("vorn-solve: out of memory\n", stderr);
        return exit_input;
    } catch (const std::length_error &) {
        std::fputs("vorn-solve: out of memory\n", stderr);
        return exit_input;
    }
}
