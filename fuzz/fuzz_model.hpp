// Shared pieces of the fuzz targets: a byte reader that turns the input into
// choices, the value kinds the interpreters run over, a reference model of a
// sparse matrix (the positions it stores and their values), and the checker
// that compares a matrix with its model and its list invariants.
#pragma once

#include "value_types.hpp"
#include "vorn.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace vorn_fuzz {

// A finding: one line on stderr, then abort, which libFuzzer records with
// the input that led here.
[[noreturn]] inline void fail(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::fprintf(stderr, "fuzz finding: ");
    std::vfprintf(stderr, fmt, ap);
    std::fprintf(stderr, "\n");
    va_end(ap);
    std::abort();
}

#define FUZZ_REQUIRE(cond, ...) \
    do {                        \
        if (!(cond)) ::vorn_fuzz::fail(__VA_ARGS__); \
    } while (0)

// Reads the input front to back; an exhausted input reads as zeros, and
// `done` tells the interpreter to stop.
struct reader {
    const uint8_t *p;
    size_t n;
    bool done() const { return n == 0; }
    uint8_t byte() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    uint32_t u32() {
        uint32_t x = 0;
        for (int i = 0; i < 4; ++i) x = x << 8 | byte();
        return x;
    }
    uint64_t u64() { return uint64_t{u32()} << 32 | u32(); }
    // A number in lo..hi (inclusive).
    int range(int lo, int hi) { return hi <= lo ? lo : lo + byte() % (hi - lo + 1); }
    // A dimension: mostly small so positions collide, now and then larger.
    int dim(int small_max, int large_max) {
        uint8_t b = byte();
        return b < 224 ? b % (small_max + 1) : b % (large_max + 1);
    }
};

// ---------------------------------------------------------------------------
// Value kinds. Each gives the library's descriptor and, for the model, a
// plain value type T, a zero test written independently of the library's,
// and the conversions between T and the library's value bytes.
// ---------------------------------------------------------------------------

struct double_kind {
    using T = double;
    static constexpr const char *name = "double";
    const vorn_value_info *info() const { return &vorn_double_value_info; }
    static bool is_zero(T x) { return x == 0.0; }
    static bool same(T a, T b) { return std::memcmp(&a, &b, sizeof a) == 0; }
    T draw(reader &in) const {
        static const double specials[] = {0.0, -0.0, 1.0, -1.0, 2.5, -3.0, 1e300, 4.9e-324,
                                          __builtin_nan(""), __builtin_inf(), -__builtin_inf()};
        uint8_t b = in.byte();
        if (b < 96) return specials[b % (sizeof specials / sizeof *specials)];
        if (b < 200) return static_cast<double>(static_cast<int>(b % 9) - 4);
        uint64_t bits = in.u64();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        return x;
    }
    // The bytes of x in caller storage; `drop` releases them when the library
    // did not take them over.
    void put(T x, void *buf) { std::memcpy(buf, &x, sizeof x); }
    T read(const void *buf) const {
        double x;
        std::memcpy(&x, buf, sizeof x);
        return x;
    }
    void drop(void *) {}
    // Values that the kind's memory accounting says are alive; -1: not tracked.
    long live() const { return -1; }
    void print(T x) const { std::fprintf(stderr, "%a", x); }
};

struct gfp_kind {
    using T = uint32_t;
    static constexpr const char *name = "gfp";
    vorn_test::gfp type;
    const vorn_value_info *info() const { return &type.info; }
    static bool is_zero(T x) { return x == 0; }
    static bool same(T a, T b) { return a == b; }
    T draw(reader &in) const {
        uint8_t b = in.byte();
        if (b < 64) return 0;
        if (b < 200) return vorn_test::gfp::of(static_cast<int>(b % 7) - 3);
        return in.u32() % vorn_test::gfp::p;
    }
    void put(T x, void *buf) { std::memcpy(buf, &x, sizeof x); }
    T read(const void *buf) const { return vorn_test::gfp::get(buf); }
    void drop(void *) {}
    long live() const { return -1; }
    void print(T x) const { std::fprintf(stderr, "%u", x); }
};

// Values own a heap box each; the type counts live boxes, so a leak or a
// double destroy shows as a count that disagrees with the model (and as an
// AddressSanitizer report).
struct boxed_kind {
    using T = int64_t;
    static constexpr const char *name = "boxed";
    vorn_test::boxed_type type;
    const vorn_value_info *info() const { return &type.info; }
    static bool is_zero(T x) { return x == 0; }
    static bool same(T a, T b) { return a == b; }
    T draw(reader &in) const {
        uint8_t b = in.byte();
        if (b < 64) return 0;
        return static_cast<int64_t>(b % 11) - 5;
    }
    void put(T x, void *buf) { type.put_new(buf, x); }
    T read(const void *buf) const { return vorn_test::boxed_type::get(buf); }
    void drop(void *buf) { type.info.destroy(type.info.context, buf); }
    long live() const { return type.live; }
    void print(T x) const { std::fprintf(stderr, "%lld", static_cast<long long>(x)); }
};

// ---------------------------------------------------------------------------
// Reference model of a matrix: its shape and the elements it stores, with
// their values, in row-major order.
// ---------------------------------------------------------------------------

template <class T>
struct model {
    int n_rows = 0, n_cols = 0;
    std::map<std::pair<uint32_t, uint32_t>, T> stored;

    const T *find(uint32_t r, uint32_t c) const {
        auto it = stored.find({r, c});
        return it == stored.end() ? nullptr : &it->second;
    }
};

// Every element lies in exactly one row list (its own), ascending by
// column, with indices in range; returns the elements in row-major order.
// An element in a list not its own has the wrong row; one met twice breaks
// the strict ascent; so no set of seen elements is needed.
inline std::vector<const vorn_element *> check_row_lists(const vorn_matrix *m, const char *what) {
    std::vector<const vorn_element *> out;
    for (int32_t i = 0; i < m->n_rows; ++i) {
        const vorn_element *prev = nullptr;
        for (const vorn_element *e = m->rows[i]; e; prev = e, e = e->row_next) {
            FUZZ_REQUIRE(e->row == static_cast<uint32_t>(i), "%s: row list %d holds row %u", what, i, e->row);
            FUZZ_REQUIRE(e->col < static_cast<uint32_t>(m->n_cols), "%s: col %u out of range %d", what,
                         e->col, m->n_cols);
            FUZZ_REQUIRE(!prev || prev->col < e->col, "%s: row list %d not ascending at col %u", what, i,
                         e->col);
            out.push_back(e);
        }
    }
    return out;
}

// Column lists hold exactly the elements of the row lists, each in the list
// of its own column, ascending by row.
inline void check_col_lists(const vorn_matrix *m, const std::vector<const vorn_element *> &in_rows,
                            const char *what) {
    std::vector<const vorn_element *> all(in_rows);
    std::sort(all.begin(), all.end());
    size_t seen = 0;
    for (int32_t j = 0; j < m->n_cols; ++j) {
        const vorn_element *prev = nullptr;
        for (const vorn_element *e = m->cols[j]; e; prev = e, e = e->col_next) {
            FUZZ_REQUIRE(std::binary_search(all.begin(), all.end(), e),
                         "%s: column list %d holds an element no row list holds", what, j);
            FUZZ_REQUIRE(e->col == static_cast<uint32_t>(j), "%s: column list %d holds col %u", what, j,
                         e->col);
            FUZZ_REQUIRE(!prev || prev->row < e->row, "%s: column list %d not ascending at row %u", what, j,
                         e->row);
            FUZZ_REQUIRE(++seen <= all.size(), "%s: column lists hold more elements than row lists", what);
        }
    }
    FUZZ_REQUIRE(seen == all.size(), "%s: %zu elements in row lists, %zu in column lists", what,
                 all.size(), seen);
}

// The matrix against its model: shape, descriptor, the stored elements and
// their values, the list invariants (row lists only when the column lists
// are known to be stale), and what every position reads.
template <class K>
void check_matrix(K &kind, const vorn_matrix *m, const model<typename K::T> &md, bool cols_stale,
                  const char *what, const vorn_value_info *vinfo = nullptr, int only_row = -1) {
    using T = typename K::T;
    FUZZ_REQUIRE(m->n_rows == md.n_rows && m->n_cols == md.n_cols, "%s: shape %dx%d, model %dx%d", what,
                 m->n_rows, m->n_cols, md.n_rows, md.n_cols);
    FUZZ_REQUIRE(m->vinfo == (vinfo ? vinfo : kind.info()), "%s: descriptor changed", what);
    std::vector<const vorn_element *> elements = check_row_lists(m, what);
    if (!cols_stale) check_col_lists(m, elements, what);
    FUZZ_REQUIRE(elements.size() == md.stored.size(), "%s: %zu elements stored, model %zu", what,
                 elements.size(), md.stored.size());
    auto it = md.stored.begin();
    for (const vorn_element *e : elements) {
        FUZZ_REQUIRE(it->first.first == e->row && it->first.second == e->col,
                     "%s: element at (%u,%u), model has (%u,%u)", what, e->row, e->col, it->first.first,
                     it->first.second);
        T v = kind.read(VORN_M_VALUE(e));
        if (!K::same(v, it->second)) {
            std::fprintf(stderr, "value ");
            kind.print(v);
            std::fprintf(stderr, " model ");
            kind.print(it->second);
            std::fprintf(stderr, "\n");
            fail("%s: wrong value at (%u,%u)", what, e->row, e->col);
        }
        ++it;
    }
    FUZZ_REQUIRE(K::is_zero(kind.read(m->zero_value)), "%s: zero value is not zero", what);
    // Every position reads its element's value or the zero value; so does a
    // column beyond the last. With only_row, the positions of that row only.
    std::vector<unsigned char> buf(kind.info()->sizeof_value);
    for (int i = only_row < 0 ? 0 : only_row; i < (only_row < 0 ? m->n_rows : std::min(only_row + 1, m->n_rows)); ++i)
        for (int j = 0; j <= m->n_cols; ++j) {
            vorn_matrix_get(m, i, j, buf.data());
            const T *want = j < m->n_cols ? md.find(i, j) : nullptr;
            T v = kind.read(buf.data());
            FUZZ_REQUIRE(want ? K::same(v, *want) : K::is_zero(v), "%s: get(%d,%d) disagrees with the model",
                         what, i, j);
        }
}

// Links every column list (or row list) in an order chosen by the input
// and ends some of them with a poisoned link: a state no operation that
// reads only the other family may notice.
inline vorn_element *poison() { return reinterpret_cast<vorn_element *>(uintptr_t{0xdead0008}); }

inline void scramble_cols(vorn_matrix *m, reader &in) {
    std::vector<std::vector<vorn_element *>> cols(m->n_cols > 0 ? m->n_cols : 0);
    for (int32_t i = 0; i < m->n_rows; ++i)
        for (vorn_element *e = m->rows[i]; e; e = e->row_next) cols[e->col].push_back(e);
    for (int32_t j = 0; j < m->n_cols; ++j) {
        auto &c = cols[j];
        for (size_t k = c.size(); k > 1; --k) std::swap(c[k - 1], c[in.byte() % k]);
        uint8_t how = in.byte() % 4;
        if (how == 0 && !c.empty()) c.pop_back();  // a missing element
        vorn_element **link = &m->cols[j];
        for (vorn_element *e : c) {
            *link = e;
            link = &e->col_next;
        }
        *link = how == 1 ? poison() : nullptr;
        if (how == 2) m->cols[j] = poison();
    }
}

inline void scramble_rows(vorn_matrix *m, reader &in) {
    std::vector<std::vector<vorn_element *>> rows(m->n_rows > 0 ? m->n_rows : 0);
    for (int32_t j = 0; j < m->n_cols; ++j)
        for (vorn_element *e = m->cols[j]; e; e = e->col_next) rows[e->row].push_back(e);
    for (int32_t i = 0; i < m->n_rows; ++i) {
        auto &r = rows[i];
        for (size_t k = r.size(); k > 1; --k) std::swap(r[k - 1], r[in.byte() % k]);
        uint8_t how = in.byte() % 3;
        vorn_element **link = &m->rows[i];
        for (vorn_element *e : r) {
            *link = e;
            link = &e->row_next;
        }
        *link = how == 1 ? poison() : nullptr;
        if (how == 2) m->rows[i] = poison();
    }
}

}  // namespace vorn_fuzz
