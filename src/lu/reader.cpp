// Reads the matrix into columns and lays out the call's workspace: every
// array of one factorization, made once at its size in one block.
#include <cfloat>
#include <cmath>

#include "lu_internal.hpp"

namespace vorn::detail::lu {

namespace {

// Value bytes of a run-time size, or of a double with the size known to the
// compiler, so that the copy of each entry is a move and not a call.
struct runtime_bytes {
    std::size_t size;
    void copy(void *dest, const void *src) const { std::memcpy(dest, src, size); }
};
struct double_bytes {
    static constexpr std::size_t size = sizeof(double);
    static void copy(void *dest, const void *src) { std::memcpy(dest, src, sizeof(double)); }
};

// The rows are walked because a matrix built row by row (one set per entry,
// or in bulk, which makes its elements in reverse) lies in memory in that
// order, so that the walk reads memory in sequence; column lists stride
// across it. This first walk counts the entries of each column into
// start[j + 2], so that every array of the call is made once at its size.
// False when there are too many entries. The rows read are a.n_rows from
// `first`, their entries in the columns from `first` on, each row and
// column numbered from there: the whole matrix from 0, or one square of a
// direct sum.
bool count_entries(const vorn_matrix *m, int32_t first, columns &a) {
    std::memset(a.start, 0, sizeof(int) * (static_cast<std::size_t>(a.n) + 2));
    std::size_t nnz = 0;
    const int32_t shift = 2 - first;
    for (int32_t i = first; i < first + a.n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next, ++nnz)
            ++a.start[static_cast<int32_t>(e->col) + shift];
    if (nnz > INT32_MAX / 4) return false;
    a.nnz = static_cast<int>(nnz);
    return true;
}

// The largest finite magnitude of each row, or 1 for a row without a
// non-zero finite one; `Measure` gives a value's magnitude.
template <class Measure>
struct row_maxima {
    Measure measure;
    double *row_max;
    double largest = 0.0;
    void note(const void *value) {
        const double x = measure(value);
        if (x > largest && x <= DBL_MAX) largest = x;
    }
    void end_row(int32_t i) {
        row_max[i] = largest > 0.0 ? largest : 1.0;
        largest = 0.0;
    }
};
struct no_maxima {
    static void note(const void *) {}
    static void end_row(int32_t) {}
};

struct double_measure {
    double operator()(const void *value) const { return std::fabs(load_double(value)); }
};
struct record_measure {
    row_measure m;
    double operator()(const void *value) const { return m.magnitude(m.context, value); }
};

// The second walk puts every entry in its place in its column; rows come in
// ascending order, so each column is sorted.
template <class B, class R>
void place_entries(const vorn_matrix *m, int32_t first, const B &bytes, R maxima, columns &a) {
    for (int32_t j = 0; j < a.n; ++j) a.start[j + 2] += a.start[j + 1];
    int *start = a.start + 1, *row = a.row;
    char *values = a.values;
    for (int32_t i = 0; i < a.n_rows; ++i) {
        for (const vorn_element *e = m->rows[first + i]; e; e = e->row_next) {
            const int dest = start[static_cast<int32_t>(e->col) - first]++;
            row[dest] = i;
            bytes.copy(values + static_cast<std::size_t>(dest) * bytes.size, element_value(e));
            maxima.note(element_value(e));
        }
        maxima.end_row(i);
    }
}

void read_entries(const vorn_matrix *m, int32_t first, row_measure measure, columns &a) {
    if (measure.magnitude == vorn_double_magnitude && a.size == sizeof(double))
        place_entries(m, first, double_bytes{}, row_maxima<double_measure>{{}, a.row_max}, a);
    else if (measure.magnitude)
        place_entries(m, first, runtime_bytes{a.size}, row_maxima<record_measure>{{measure}, a.row_max}, a);
    else if (a.size == sizeof(double))
        place_entries(m, first, double_bytes{}, no_maxima{}, a);
    else
        place_entries(m, first, runtime_bytes{a.size}, no_maxima{}, a);
}

// Carves consecutive arrays out of one block, each aligned for any value.
// Without a block it only adds up the room they need.
struct carver {
    char *base;
    std::size_t used = 0;
    template <class T>
    T *take(std::size_t count, std::size_t each = sizeof(T)) {
        T *p = reinterpret_cast<T *>(base ? base + used : nullptr);
        used += align_up(count * each);
        return p;
    }
};

// Lays the arrays of one call out in `carve`: A's columns, the row maxima,
// the pre-ordering and the factorization's workspace. Row arrays have a
// place per row of A, step arrays one per column (steps never outnumber
// columns).
void lay_out(carver &carve, columns &a, bool maxima, order_work &o, lu_work &w) {
    const auto n = static_cast<std::size_t>(a.n), nnz = static_cast<std::size_t>(a.nnz);
    const auto rows = static_cast<std::size_t>(a.n_rows);
    a.values = carve.take<char>(nnz, a.size);
    a.row = carve.take<int>(nnz);
    a.row_max = maxima ? carve.take<double>(rows) : nullptr;
    o.rows = carve.take<int>(n);
    o.cols = carve.take<int>(n);
    o.rpos = carve.take<int>(n);
    o.bp = carve.take<int>(n + 1);
    o.perm = carve.take<int>(n);
    w.x = carve.take<char>(rows, a.size);
    w.temp = carve.take<char>(1, a.size);
    w.pstack = carve.take<std::size_t>(rows);
    w.lend = carve.take<std::size_t>(n);
    w.prefer = carve.take<int32_t>(n);
    w.pruned = carve.take<unsigned char>(n);
    // The BTF's 5 n ints of work (a square A) are needed only before the
    // factorization starts (work_reset), so they are the room of its five
    // row arrays.
    // The sizing pass has no block: nothing may be added to its null.
    int32_t *shared = carve.take<int32_t>(5 * (rows > n ? rows : n));
    auto part = [&](std::size_t k) { return shared ? shared + k * rows : nullptr; };
    o.btf = shared;
    w.pinv = part(0);
    w.pattern = part(1);
    w.stack = part(2);
    w.visited = part(3);
    w.scattered = part(4);
}

}  // namespace

scratch_ptr workspace_alloc(columns &a, bool maxima, order_work &o, lu_work &w) {
    carver sizing{nullptr};
    lay_out(sizing, a, maxima, o, w);
    scratch_ptr block = scratch_alloc(sizing.used);
    if (!block) return block;
    carver carve{static_cast<char *>(block.get())};
    lay_out(carve, a, maxima, o, w);
    return block;
}

void work_reset(int32_t n, lu_work &w) {
    for (int32_t i = 0; i < n; ++i) w.pinv[i] = w.visited[i] = w.scattered[i] = -1;
}

// Over an executor the columns are read through their own lists, each
// piece of columns on its own (the counts, then the entries at the offsets
// the counts give), and the row maxima through the row lists, each piece of
// rows on its own: the same arrays as the walk of the rows makes, since a
// column list runs down its rows and a maximum does not depend on the order
// it is taken in.
constexpr std::size_t read_pieces = 64, read_min_lines = 512;

struct line_pieces {
    std::size_t lines, size, count;
    int32_t begin(std::size_t p) const { return static_cast<int32_t>(p * size); }
    int32_t end(std::size_t p) const { return static_cast<int32_t>(std::min(lines, (p + 1) * size)); }
};

line_pieces cut_lines(int32_t n) {
    const auto lines = static_cast<std::size_t>(n);
    const std::size_t size = std::max(read_min_lines, (lines + read_pieces - 1) / read_pieces);
    return {lines, size, (lines + size - 1) / size};
}

template <class R>
bool measure_rows(const vorn_matrix *m, R maxima, const vorn_executor *executor) {
    const line_pieces rows = cut_lines(m->n_rows);
    return lu_pieces(executor, rows.count, [&](std::size_t begin, std::size_t end) {
        R own = maxima;
        for (std::size_t p = begin; p < end; ++p)
            for (int32_t i = rows.begin(p); i < rows.end(p); ++i) {
                for (const vorn_element *e = m->rows[i]; e; e = e->row_next) own.note(element_value(e));
                own.end_row(i);
            }
    });
}

bool read_columns(const vorn_matrix *m, row_measure measure, const vorn_executor *executor, factor_input &in) {
    columns &a = in.a;
    const line_pieces cols = cut_lines(a.n);
    if (!lu_pieces(executor, cols.count, [&](std::size_t begin, std::size_t end) {
            for (std::size_t p = begin; p < end; ++p)
                for (int32_t j = cols.begin(p); j < cols.end(p); ++j) {
                    int count = 0;
                    for (const vorn_element *e = m->cols[j]; e; e = e->col_next) ++count;
                    a.start[j + 1] = count;
                }
        }))
        return false;
    std::size_t nnz = 0;
    a.start[0] = 0;
    for (int32_t j = 0; j < a.n; ++j) {
        nnz += static_cast<std::size_t>(a.start[j + 1]);
        if (nnz > INT32_MAX / 4) return false;
        a.start[j + 1] = static_cast<int>(nnz);
    }
    a.start[a.n + 1] = static_cast<int>(nnz);
    a.nnz = static_cast<int>(nnz);
    in.block = workspace_alloc(a, measure.magnitude != nullptr, in.o, in.w);
    if (!in.block) return false;
    if (!lu_pieces(executor, cols.count, [&](std::size_t begin, std::size_t end) {
            for (std::size_t p = begin; p < end; ++p)
                for (int32_t j = cols.begin(p); j < cols.end(p); ++j) {
                    int t = a.start[j];
                    for (const vorn_element *e = m->cols[j]; e; e = e->col_next, ++t) {
                        a.row[t] = static_cast<int>(e->row);
                        std::memcpy(a.values + static_cast<std::size_t>(t) * a.size, element_value(e), a.size);
                    }
                }
        }))
        return false;
    if (measure.magnitude == vorn_double_magnitude && a.size == sizeof(double))
        return measure_rows(m, row_maxima<double_measure>{{}, a.row_max}, executor);
    if (measure.magnitude) return measure_rows(m, row_maxima<record_measure>{{measure}, a.row_max}, executor);
    return true;
}

namespace {

row_measure measure_of(const vorn_lu_options &options) {
    return {options.pivot_rule == VORN_LU_PIVOT_THRESHOLD ? options.magnitude : nullptr, options.magnitude_context};
}

// a.n_rows rows from `first` by the walk of the rows, into a's columns from
// `first` on.
bool read_rows(const vorn_matrix *m, int32_t first, row_measure measure, factor_input &in) {
    columns &a = in.a;
    in.start = scratch_alloc(sizeof(int) * (static_cast<std::size_t>(a.n) + 2));
    if (!in.start) return false;
    a.start = static_cast<int *>(in.start.get());
    if (!count_entries(m, first, a)) return false;
    in.block = workspace_alloc(a, measure.magnitude != nullptr, in.o, in.w);
    if (!in.block) return false;
    read_entries(m, first, measure, a);
    return true;
}

}  // namespace

bool read_matrix(const vorn_matrix *m, const vorn_lu_options &options, factor_input &in) {
    columns &a = in.a;
    a.n = m->n_cols;
    a.n_rows = m->n_rows;
    a.size = m->vinfo->sizeof_value;
    if (options.executor && !options.rank_revealing) {
        in.start = scratch_alloc(sizeof(int) * (static_cast<std::size_t>(a.n) + 2));
        if (!in.start) return false;
        a.start = static_cast<int *>(in.start.get());
        return read_columns(m, measure_of(options), options.executor, in);
    }
    return read_rows(m, 0, measure_of(options), in);
}

bool read_square(const vorn_matrix *m, int32_t first, int32_t last, const vorn_lu_options &options,
                 factor_input &in) {
    columns &a = in.a;
    a.n = a.n_rows = last - first;
    a.size = m->vinfo->sizeof_value;
    return read_rows(m, first, measure_of(options), in);
}

}  // namespace vorn::detail::lu
