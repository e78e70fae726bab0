// The internal core shared by every module: the contract check, the one
// place that knows the element layout, the list walk, and value handling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "core/pool.hpp"
#include "vorn.h"

namespace vorn::detail {

// ---------------------------------------------------------------------------
// Contract check
// ---------------------------------------------------------------------------

// Writes "file:line: failed assertion `expr'", flushes stderr and aborts.
[[noreturn, gnu::cold]] void check_failed(const char *file, unsigned line, const char *expr) noexcept;

}  // namespace vorn::detail

// Always on. A check names the module of the public function it guards and
// its text as the contract states it, so the report reads the same wherever
// the code behind that function lives and whatever its locals are called.
#define VORN_CHECK_AT(module, text, expr)                                                       \
    do {                                                                                        \
        if (__builtin_expect(!(expr), 0)) ::vorn::detail::check_failed(module, __LINE__, text); \
    } while (0)

namespace vorn::detail::modules {
// The module each public entry point reports its checks under.
inline constexpr char matrix[] = "vorn_matrix.cpp";
inline constexpr char utils[] = "vorn_utils.cpp";
inline constexpr char vector[] = "vorn_vector.cpp";
inline constexpr char value_double[] = "vorn_value_double.cpp";
inline constexpr char gaussian[] = "vorn_gaussian.cpp";
inline constexpr char gaussian_dense[] = "vorn_gaussian_dense.cpp";
inline constexpr char gaussian_matrix[] = "vorn_gaussian_matrix.cpp";
inline constexpr char multiply[] = "vorn_multiply.cpp";
inline constexpr char lu[] = "vorn_lu.cpp";
}  // namespace vorn::detail::modules

namespace vorn::detail {

// An index argument checked against a signed dimension: `row < m->n_rows`
// reads as in the contract and also refuses a negative index.
struct checked_index {
    int value;
    constexpr bool operator<(int32_t bound) const { return value >= 0 && value < bound; }
};

// ---------------------------------------------------------------------------
// Element layout: the fields, then the value bytes at a fixed distance. Every
// element comes from the pool of the matrix (or vector) that holds it.
// ---------------------------------------------------------------------------

// Scratch values of one call packed in one block start at multiples of this.
inline constexpr std::size_t value_alignment = alignof(std::max_align_t);

constexpr std::size_t align_up(std::size_t n) { return (n + value_alignment - 1) & ~(value_alignment - 1); }

// The value follows the fields directly; the pool places slots so that it
// is aligned to the largest power of two dividing its size (at most 16).
inline constexpr std::size_t element_value_offset = sizeof(vorn_element);
inline constexpr std::size_t vector_value_offset = sizeof(vorn_vector_element);

// What the library allocates behind the public headers: the header first,
// so that the caller's pointer is the record's, then the element pool.
struct matrix_record {
    vorn_matrix header;
    pool elements;
};
struct vector_record {
    vorn_vector header;
    pool elements;
};

inline pool &pool_of(vorn_matrix *m) { return reinterpret_cast<matrix_record *>(m)->elements; }
inline pool &pool_of(vorn_vector *v) { return reinterpret_cast<vector_record *>(v)->elements; }

inline void *element_value(const vorn_element *e) {
    return const_cast<char *>(reinterpret_cast<const char *>(e)) + element_value_offset;
}

// An element of m, its fields and value unset: a released one of m first.
// Null when no storage can be had; callers check it in their module, before
// anything is linked.
inline vorn_element *element_alloc(vorn_matrix *m) {
    return static_cast<vorn_element *>(pool_take(pool_of(m)));
}

// Gives an element back to m's pool; it is the next one m allocates.
inline void element_release(vorn_matrix *m, vorn_element *e) { pool_give(pool_of(m), e); }

inline void *vector_value(const vorn_vector_element *e) {
    return const_cast<char *>(reinterpret_cast<const char *>(e)) + vector_value_offset;
}

inline vorn_vector_element *vector_element_alloc(vorn_vector *v) {
    return static_cast<vorn_vector_element *>(pool_take(pool_of(v)));
}

inline void vector_element_release(vorn_vector *v, vorn_vector_element *e) { pool_give(pool_of(v), e); }

// An array of n list heads, all null. Never asks malloc for zero bytes, so
// an empty dimension is not mistaken for a failed allocation.
inline vorn_element **heads_alloc(int32_t n) {
    std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    return static_cast<vorn_element **>(std::calloc(count ? count : 1, sizeof(vorn_element *)));
}

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

inline void value_destroy(const vorn_value_info *vi, void *value) {
    if (vi->destroy) vi->destroy(vi->context, value);
}

// A duplicate: the descriptor's copy, or the bytes.
inline void value_duplicate(const vorn_value_info *vi, const void *src, void *dest) {
    if (vi->copy)
        vi->copy(vi->context, src, dest);
    else
        std::memcpy(dest, src, vi->sizeof_value);
}

// Releases the element's value (destroy) and its storage.
inline void element_destroy(vorn_matrix *m, vorn_element *e) {
    value_destroy(m->vinfo, element_value(e));
    element_release(m, e);
}

struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
// Scratch storage of one call, released without destroy.
using scratch_ptr = std::unique_ptr<void, free_deleter>;

inline scratch_ptr scratch_alloc(std::size_t bytes) { return scratch_ptr(std::malloc(bytes ? bytes : 1)); }

// Moves p's block to one of `bytes` bytes, its contents kept. On failure p
// keeps its old block and the caller reports it.
inline bool scratch_grow(scratch_ptr &p, std::size_t bytes) {
    void *block = std::realloc(p.get(), bytes ? bytes : 1);
    if (!block) return false;
    (void)p.release();  // realloc has already freed or kept the old block
    p.reset(block);
    return true;
}

// True when none of the n lists holds an element: the one emptiness test.
inline bool lists_empty(vorn_element *const *heads, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (heads[i]) return false;
    return true;
}

// True when no row or column list holds an element.
inline bool matrix_empty(const vorn_matrix *m) {
    return lists_empty(m->rows, m->n_rows) && lists_empty(m->cols, m->n_cols);
}

// Takes the element that *row_link and *col_link both point at out of its
// row and its column list, and returns it; the caller has checked that the
// two links agree, and releases the element.
inline vorn_element *unlink_from_both(vorn_element **row_link, vorn_element **col_link) {
    vorn_element *e = *row_link;
    *row_link = e->row_next;
    *col_link = e->col_next;
    return e;
}

// ---------------------------------------------------------------------------
// Arithmetic policies. A call compares the record it was given with the
// library's own double records by address, once, and runs a template
// instantiated with either the caller's function pointers or inlined
// doubles (record_arithmetic or double_arithmetic below). Both compute the
// same operations in the same order, so their results are bit-identical.
// ---------------------------------------------------------------------------

using binary_fn = void (*)(void *context, const void *a, const void *b, void *out);

inline double load_double(const void *p) {
    double x;
    std::memcpy(&x, p, sizeof x);
    return x;
}
inline void store_double(void *p, double x) { std::memcpy(p, &x, sizeof x); }

// A binary operation of a record: its function pointer and its context.
struct record_op {
    binary_fn fn;
    void *context;
    void operator()(const void *a, const void *b, void *out) const { fn(context, a, b, out); }
};

// The same operations on doubles, inlined. Each reads both operands before
// it writes, so out may be a or b.
struct double_add {
    void operator()(const void *a, const void *b, void *out) const {
        store_double(out, load_double(a) + load_double(b));
    }
};
struct double_subtract {
    void operator()(const void *a, const void *b, void *out) const {
        store_double(out, load_double(a) - load_double(b));
    }
};
struct double_multiply {
    void operator()(const void *a, const void *b, void *out) const {
        store_double(out, load_double(a) * load_double(b));
    }
};
struct double_divide {
    void operator()(const void *a, const void *b, void *out) const {
        store_double(out, load_double(a) / load_double(b));
    }
};

// The descriptor's operations through its function pointers.
struct record_values {
    const vorn_value_info *vi;
    std::size_t size() const { return vi->sizeof_value; }
    void zero(void *v) const { vi->zero(vi->context, v); }
    void one(void *v) const { vi->one(vi->context, v); }
    bool is_zero(const void *v) const { return vi->is_zero(vi->context, v) != 0; }
    bool has_destroy() const { return vi->destroy != nullptr; }
    void destroy(void *v) const {
        if (vi->destroy) vi->destroy(vi->context, v);
    }
    void duplicate(const void *src, void *dest) const { value_duplicate(vi, src, dest); }
};

// The double descriptor's operations, inlined: doubles own nothing.
struct double_values {
    static constexpr std::size_t size() { return sizeof(double); }
    static void zero(void *v) { store_double(v, 0.0); }
    static void one(void *v) { store_double(v, 1.0); }
    static bool is_zero(const void *v) { return load_double(v) == 0.0; }
    static constexpr bool has_destroy() { return false; }
    static void destroy(void *) {}
    static void duplicate(const void *src, void *dest) { std::memcpy(dest, src, sizeof(double)); }
};

// The arithmetic of one call: the one policy family every kernel is written
// over. A kernel is one template instantiated with either member; a call
// chooses once, at its entry (with_arithmetic), and both compute the same
// operations in the same order, so their results are bit-identical.
//
// The caller's records: the value descriptor's operations, and the binary
// operations of the record the call was given (those it lacks stay null and
// are never called).
struct record_arithmetic {
    record_values values;
    record_op add, subtract, multiply, divide;
};

// The library's double records, inlined.
struct double_arithmetic {
    double_values values;
    double_add add;
    double_subtract subtract;
    double_multiply multiply;
    double_divide divide;
};

template <class A>
inline constexpr bool is_double_arithmetic = std::is_same_v<A, double_arithmetic>;

inline record_arithmetic arithmetic_of(const vorn_gaussian_info *g, const vorn_value_info *vi) {
    return {{vi},
            {nullptr, nullptr},
            {g->subtract, g->context},
            {g->multiply, g->context},
            {g->divide, g->context}};
}
inline record_arithmetic arithmetic_of(const vorn_gaussianaugmentation_info *g) {
    return {{g->vinfo_augmentation},
            {nullptr, nullptr},
            {g->subtract, g->context},
            {g->multiply, g->context},
            {g->divide, g->context}};
}
inline record_arithmetic arithmetic_of(const vorn_multiply_info *m) {
    return {
        {m->out}, {m->add, m->context}, {nullptr, nullptr}, {m->multiply, m->context}, {nullptr, nullptr}};
}

// The one dispatch point of a call: run(double_arithmetic{}) when the call
// was given the library's double records, run(generic) otherwise.
template <class F>
decltype(auto) with_arithmetic(bool doubles, const record_arithmetic &generic, F &&run) {
    if (doubles) return run(double_arithmetic{});
    return run(generic);
}

// Storage for one product of a kernel: a local for doubles, which the
// compiler keeps in a register, or else the call's scratch value.
template <class A>
struct product_storage {
    double local;
    void *shared;
    void *get() { return is_double_arithmetic<A> ? static_cast<void *>(&local) : shared; }
};

// The rank of a double as a pivot candidate: e + 30 for the binary
// exponent e of |x|, -1 below 2^-29, the lowest int where the sum leaves
// the int range. Shared by the exported record and the inlined engine.
int double_pivot_score(double x);

// ---------------------------------------------------------------------------
// Lists: walked through the link that points at the current element
// ---------------------------------------------------------------------------

// A row list is ordered by column, a column list by row.
struct row_dir {
    static vorn_element *&next(vorn_element *e) { return e->row_next; }
    static uint32_t key(const vorn_element *e) { return e->col; }
};
struct col_dir {
    static vorn_element *&next(vorn_element *e) { return e->col_next; }
    static uint32_t key(const vorn_element *e) { return e->row; }
};

// The link that points at the first element whose key is not below `key`
// (or the null link at the end of the list).
template <class Dir>
inline vorn_element **seek(vorn_element **link, uint32_t key) {
    while (*link && Dir::key(*link) < key) link = &Dir::next(*link);
    return link;
}

// Inserts e at the link: it takes what the link pointed at.
template <class Dir>
inline void link_at(vorn_element **link, vorn_element *e) {
    Dir::next(e) = *link;
    *link = e;
}

// Calls f(e) for every element of the list, reading the successor first so
// that f may release e.
template <class Dir, class F>
inline void for_each_release(vorn_element *e, F &&f) {
    while (e) {
        vorn_element *next = Dir::next(e);
        f(e);
        e = next;
    }
}

}  // namespace vorn::detail
