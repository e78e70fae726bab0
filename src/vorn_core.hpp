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

// Always on. A check names the module of the public function it guards,
// its line and its text as the contract states it: "module:line: failed
// assertion `text'". All three are part of the contract, so none may follow
// from where the code sits: the module is the public function's (from
// `modules` below), not the file's, and the line is written at the check,
// not taken from __LINE__, so moving code between files or lines leaves
// every report as it was. A new check states the line it is written on
// (one that no other check of its module reports) and keeps that number
// wherever the code goes later; tests/check_reports.txt lists every report,
// and the test of that name fails when one changes or goes away.
#define VORN_CHECK_AT(module, line, text, expr)                                             \
    do {                                                                                    \
        if (__builtin_expect(!(expr), 0)) ::vorn::detail::check_failed(module, line, text); \
    } while (0)

namespace vorn::detail {

// What a null allocation does. A specified call ends the process through
// the check that names the allocation, as it always has; its recoverable
// form (the `_status` call) returns VORN_STATUS_NO_MEMORY instead, with its
// arguments as that call documents. One body serves both, so the two
// cannot drift, and the check keeps its stated line.
enum class on_oom : bool { end, report };

inline bool oom_failed(on_oom oom, const char *module, unsigned line, const char *text) noexcept {
    if (oom == on_oom::end) check_failed(module, line, text);
    return false;
}

}  // namespace vorn::detail

// True when `ptr` holds storage; otherwise false in a recoverable form and
// the check "module:line: failed assertion `text'" in a specified call (the
// line stated as in VORN_CHECK_AT).
#define VORN_HAD(oom, module, line, text, ptr) \
    (__builtin_expect(static_cast<bool>(ptr), 1) || (::vorn::detail::oom_failed(oom, module, line, text), false))

namespace vorn::detail {

// What a failed check of a caller's arguments does, chosen once per call as
// on_oom is: a specified call (and its recoverable form) ends the process
// with the check's report; a validator (the `_validate` calls) writes the
// same module, line and text to the caller's record instead and returns
// VORN_STATUS_INVALID. Each entry point's checks are written once, in a
// function of their own over this policy that returns false when one
// failed, so the call and its validator cannot disagree.
struct checks {
    vorn_check_info *report;  // null: end the process
};

// The policy of the specified calls.
inline constexpr checks ends{nullptr};

inline void check_refused(const checks &c, const char *module, unsigned line, const char *text,
                          vorn_check_kind kind) noexcept {
    if (!c.report) check_failed(module, line, text);
    *c.report = {module, static_cast<int>(line), text, kind};
}

// A validator's policy: the caller's record, or one of the validator's own
// when the caller passed none (the result alone then tells).
struct validation {
    vorn_check_info own{};
    checks policy;
    explicit validation(vorn_check_info *failed) : policy{failed ? failed : &own} {}
    vorn_status result(bool passed) const { return passed ? VORN_STATUS_OK : VORN_STATUS_INVALID; }
};

}  // namespace vorn::detail

namespace vorn::detail {
// The checks of vorn_matrix_set, which vorn_matrix_double_set makes too.
bool set_checks(const checks &c, const vorn_matrix *m, int row, int col, const void *data);
}  // namespace vorn::detail

// A check of the caller's arguments under the policy `c`, in a function that
// returns bool: the report "module:line: failed assertion `text'" (the line
// stated as in VORN_CHECK_AT), or false returned to the caller.
// VORN_CHECK_INDEX_IN is the same for an index checked against a bound, so
// that a binding can tell the two apart.
#define VORN_CHECK_KIND_IN(c, kind, module, line, text, expr)                \
    do {                                                                     \
        if (__builtin_expect(!(expr), 0)) {                                  \
            ::vorn::detail::check_refused(c, module, line, text, kind);      \
            return false;                                                    \
        }                                                                    \
    } while (0)
#define VORN_CHECK_IN(c, module, line, text, expr) VORN_CHECK_KIND_IN(c, VORN_CHECK_ARGUMENT, module, line, text, expr)
#define VORN_CHECK_INDEX_IN(c, module, line, text, expr) \
    VORN_CHECK_KIND_IN(c, VORN_CHECK_INDEX, module, line, text, expr)

namespace vorn::detail::modules {
// The module each public entry point reports its checks under.
inline constexpr char matrix[] = "vorn_matrix.cpp";
inline constexpr char utils[] = "vorn_utils.cpp";
inline constexpr char vector[] = "vorn_vector.cpp";
inline constexpr char value_double[] = "vorn_value_double.cpp";
inline constexpr char value_modular[] = "vorn_value_modular.cpp";
inline constexpr char gaussian[] = "vorn_gaussian.cpp";
inline constexpr char gaussian_dense[] = "vorn_gaussian_dense.cpp";
inline constexpr char gaussian_matrix[] = "vorn_gaussian_matrix.cpp";
inline constexpr char multiply[] = "vorn_multiply.cpp";
inline constexpr char lu[] = "vorn_lu.cpp";
inline constexpr char executor[] = "vorn_executor.cpp";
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
// Bytes from one of m's element slots to the next.
inline std::size_t element_stride(const vorn_matrix *m) {
    return reinterpret_cast<const matrix_record *>(m)->elements.shape.stride;
}

// The same, known at compile time for values of Size bytes (Size != 0), so
// that a kernel instantiated for them addresses slots by shifts: every
// matrix's pool places its elements by geometry_for alone.
template <std::size_t Size>
inline std::size_t element_stride_as(const vorn_matrix *m) {
    if constexpr (Size != 0)
        return geometry_for(sizeof(vorn_element), Size).stride;
    else
        return element_stride(m);
}

inline void *element_value(const vorn_element *e) {
    return const_cast<char *>(reinterpret_cast<const char *>(e)) + element_value_offset;
}

// An element of m, its fields and value unset: a released one of m first.
// Null when no storage can be had; callers check it in their module, before
// anything is linked.
inline vorn_element *element_alloc(vorn_matrix *m) {
    return static_cast<vorn_element *>(pool_take(pool_of(m)));
}

// vorn_matrix_find_or_create_element's 1 (found) or 0 (created), or -1
// when no element could be had in a recoverable form (nothing changed).
int element_find_or_create(vorn_matrix *m, int row, int col, vorn_element **element, on_oom oom);

// The column lists rebuilt from the row lists, as vorn_matrix_fix_col_pointers
// rebuilds them; false, with nothing changed, when a recoverable call cannot
// have the scratch. `tails`, when not null, is that scratch, had before:
// room for m->n_cols pointers.
bool fix_col_pointers(vorn_matrix *m, on_oom oom, void *tails = nullptr);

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
// library's own double records by address, and the others with the ready
// modular records by contents, once, and runs a template instantiated with
// the caller's function pointers, inlined doubles or inlined residues
// (record_arithmetic, double_arithmetic or modular_arithmetic below). All
// compute the same operations in the same order, so their results are
// bit-identical.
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

// A divisor applied to many values (a pivot row, an L column): the record's
// divide with the divisor held, so that the inlined forms may prepare it
// once.
struct record_divider {
    record_op divide;
    const void *y;
    void operator()(const void *x, void *out) const { divide(x, y, out); }
};
struct double_divider {
    double y;
    void operator()(const void *x, void *out) const { store_double(out, load_double(x) / y); }
};
inline record_divider divider_of(const record_arithmetic &a, const void *y) { return {a.divide, y}; }
inline double_divider divider_of(const double_arithmetic &, const void *y) { return {load_double(y)}; }

// ---------------------------------------------------------------------------
// Residues modulo a word-size prime p < 2^63, canonical in [0, p): the
// arithmetic of the ready modular records (values/modular.cpp), whose
// exported functions and the inlined policy are both written over
// modulus_word, so the two paths compute the same residues.
// ---------------------------------------------------------------------------

__extension__ typedef unsigned __int128 u128;

inline uint64_t load_word(const void *p) {
    uint64_t x;
    std::memcpy(&x, p, sizeof x);
    return x;
}
inline void store_word(void *p, uint64_t x) { std::memcpy(p, &x, sizeof x); }

// One prime with the constants of its reduction, copied out of the record
// so that a kernel keeps them in registers. Products are reduced by
// division with a precomputed reciprocal of the normalised prime (two
// multiplications and two corrections instead of a hardware division);
// a factor used many times gets its own quotient constant (precon), after
// which its products take one high and two low multiplications.
struct modulus_word {
    uint64_t p, d, v;  // the prime, d = p << s with the top bit set, v = floor((2^128 - 1) / d) - 2^64
    unsigned s;

    // (u1, u0) = q d + r with u1 < d: the quotient and remainder (q < 2^64).
    void divide_normalised(uint64_t u1, uint64_t u0, uint64_t &q, uint64_t &r) const {
        const u128 t = u128{v} * u1 + ((u128{u1 + 1} << 64) | u0);
        q = static_cast<uint64_t>(t >> 64);
        r = u0 - q * d;
        // The first correction is as likely as not, so it is taken without
        // a branch; the second is rare.
        const uint64_t over = uint64_t{0} - static_cast<uint64_t>(r > static_cast<uint64_t>(t));
        q += over;
        r += over & d;
        if (__builtin_expect(r >= d, 0)) ++q, r -= d;
    }
    // x mod p for x < p 2^64 (every product of two residues).
    uint64_t reduce(u128 x) const {
        x <<= s;
        uint64_t q, r;
        divide_normalised(static_cast<uint64_t>(x >> 64), static_cast<uint64_t>(x), q, r);
        return r >> s;
    }
    uint64_t mul(uint64_t a, uint64_t b) const { return reduce(u128{a} * b); }
    // r in [0, 2p) to [0, p). Whether p is subtracted depends on the data
    // alone, so it is decided by the sign of r - p (below 2^63 for r >= p,
    // at least 2^64 - p > 2^63 once wrapped), without a branch to mispredict.
    uint64_t fold(uint64_t r) const {
        const uint64_t t = r - p;
        return t + (p & static_cast<uint64_t>(static_cast<int64_t>(t) >> 63));
    }
    // a + b < 2^64 since both are below p < 2^63.
    uint64_t add(uint64_t a, uint64_t b) const { return fold(a + b); }
    // a - b wraps to at least 2^64 - p > 2^63 when a < b.
    uint64_t sub(uint64_t a, uint64_t b) const {
        const uint64_t t = a - b;
        return t + (p & static_cast<uint64_t>(static_cast<int64_t>(t) >> 63));
    }
    // floor(w 2^64 / p) for a residue w, the constant of mul_precon.
    uint64_t precon(uint64_t w) const {
        uint64_t q, r;
        divide_normalised(w << s, 0, q, r);
        return q;
    }
    // a w mod p with wp = precon(w): the estimate q is at most one short,
    // so a w - q p lies in [0, 2p), below 2^64 because p < 2^63.
    uint64_t mul_precon(uint64_t a, uint64_t w, uint64_t wp) const {
        const auto q = static_cast<uint64_t>((u128{a} * wp) >> 64);
        return fold(a * w - q * p);
    }
    // The inverse of a residue by the extended Euclidean algorithm (its
    // cofactors stay below p in magnitude); 0 for 0.
    uint64_t inverse(uint64_t a) const {
        int64_t t = 0, next_t = 1;
        uint64_t r = p, next_r = a;
        while (next_r) {
            const uint64_t quotient = r / next_r;
            const int64_t t2 = t - static_cast<int64_t>(quotient) * next_t;
            t = next_t, next_t = t2;
            const uint64_t r2 = r - quotient * next_r;
            r = next_r, next_r = r2;
        }
        return t < 0 ? static_cast<uint64_t>(t + static_cast<int64_t>(p)) : static_cast<uint64_t>(t);
    }
    uint64_t div(uint64_t a, uint64_t b) const { return mul(a, inverse(b)); }
};

inline modulus_word modulus_of(const vorn_modular *m) {
    return {m->p, m->normalized, m->reciprocal, m->shift};
}

// The ready records' functions, by which a call recognises them.
void modular_zero(void *context, void *out);
void modular_one(void *context, void *out);
int modular_is_zero(void *context, const void *value);
void modular_add(void *context, const void *a, const void *b, void *out);
void modular_subtract(void *context, const void *a, const void *b, void *out);
void modular_multiply(void *context, const void *a, const void *b, void *out);
void modular_divide(void *context, const void *a, const void *b, void *out);

// The descriptor's operations, inlined: residues own nothing.
struct modular_values {
    static constexpr std::size_t size() { return sizeof(uint64_t); }
    static void zero(void *v) { store_word(v, 0); }
    static void one(void *v) { store_word(v, 1); }
    static bool is_zero(const void *v) { return load_word(v) == 0; }
    static constexpr bool has_destroy() { return false; }
    static void destroy(void *) {}
    static void duplicate(const void *src, void *dest) { std::memcpy(dest, src, sizeof(uint64_t)); }
};

// Each reads both operands before it writes, so out may be a or b.
struct modular_op_base {
    modulus_word mod;
};
struct modular_add_op : modular_op_base {
    void operator()(const void *a, const void *b, void *out) const {
        store_word(out, mod.add(load_word(a), load_word(b)));
    }
};
struct modular_subtract_op : modular_op_base {
    void operator()(const void *a, const void *b, void *out) const {
        store_word(out, mod.sub(load_word(a), load_word(b)));
    }
};
struct modular_multiply_op : modular_op_base {
    void operator()(const void *a, const void *b, void *out) const {
        store_word(out, mod.mul(load_word(a), load_word(b)));
    }
};
struct modular_divide_op : modular_op_base {
    void operator()(const void *a, const void *b, void *out) const {
        store_word(out, mod.div(load_word(a), load_word(b)));
    }
};

// The ready modular records, inlined.
struct modular_arithmetic {
    modulus_word mod;
    modular_values values;
    modular_add_op add;
    modular_subtract_op subtract;
    modular_multiply_op multiply;
    modular_divide_op divide;
    explicit modular_arithmetic(const modulus_word &m)
        : mod(m), values{}, add{{m}}, subtract{{m}}, multiply{{m}}, divide{{m}} {}
};

template <class A>
inline constexpr bool is_modular_arithmetic = std::is_same_v<A, modular_arithmetic>;

// Arithmetic whose values are plain 8-byte words: no scratch value, no
// destroy.
template <class A>
inline constexpr bool is_word_arithmetic = is_double_arithmetic<A> || is_modular_arithmetic<A>;

// x times the inverse of y, the inverse and its quotient constant found
// once: the same residue as divide(x, y).
struct modular_divider {
    modulus_word mod;
    uint64_t inverse, precon;
    void operator()(const void *x, void *out) const {
        store_word(out, mod.mul_precon(load_word(x), inverse, precon));
    }
};
inline modular_divider divider_of(const modular_arithmetic &a, const void *y) {
    const uint64_t inverse = a.mod.inverse(load_word(y));
    return {a.mod, inverse, a.mod.precon(inverse)};
}

// y[rows[t]] -= f[t] * w for the entries of a factor column (values
// `fsize` bytes apart), w's quotient constant found once: the residues
// that multiply and subtract give one by one.
inline void modular_subtract_column(const modulus_word &mod, char *y, const int32_t *rows, const char *f,
                                    std::size_t fsize, std::size_t count, const void *w) {
    const uint64_t v = load_word(w);
    if (v == 0) return;
    const uint64_t vp = mod.precon(v);
    for (std::size_t t = 0; t < count; ++t) {
        char *yr = y + static_cast<std::size_t>(rows[t]) * sizeof(uint64_t);
        store_word(yr, mod.sub(load_word(yr), mod.mul_precon(load_word(f + t * fsize), v, vp)));
    }
}

// The ready modular records behind a record arithmetic, recognised by their
// contents: the library's modular functions in the descriptor and in every
// operation the record has, and no copy or destroy; the context, one for
// the whole record, is then the vorn_modular. Null for anything else.
inline const vorn_modular *modular_of(const record_arithmetic &g) {
    const vorn_value_info *vi = g.values.vi;
    if (vi->zero != modular_zero || vi->one != modular_one || vi->is_zero != modular_is_zero || vi->copy ||
        vi->destroy || vi->sizeof_value != sizeof(uint64_t))
        return nullptr;
    const record_op *ops[] = {&g.add, &g.subtract, &g.multiply, &g.divide};
    const binary_fn fns[] = {modular_add, modular_subtract, modular_multiply, modular_divide};
    void *context = nullptr;
    for (int i = 0; i < 4; ++i) {
        if (!ops[i]->fn) continue;
        if (ops[i]->fn != fns[i]) return nullptr;
        context = ops[i]->context;
    }
    return static_cast<const vorn_modular *>(context);
}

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
// was given the library's double records, run(modular_arithmetic) when its
// records are the ready modular ones, run(generic) otherwise.
template <class F>
decltype(auto) with_arithmetic(bool doubles, const record_arithmetic &generic, F &&run) {
    if (doubles) return run(double_arithmetic{});
    if (const vorn_modular *mod = modular_of(generic)) return run(modular_arithmetic(modulus_of(mod)));
    return run(generic);
}

// Storage for one product of a kernel: a local for words, which the
// compiler keeps in a register, or else the call's scratch value.
template <class A>
struct product_storage {
    double local;
    void *shared;
    void *get() { return is_word_arithmetic<A> ? static_cast<void *>(&local) : shared; }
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

// The successor of e in its list (Dir::next), for a walk that only reads.
// Elements placed one after another (a matrix built row by row, a
// transpose, an import) sit one slot apart, so the successor is most often
// the next slot: that address is returned when the link confirms it, and
// since it is e's address plus the stride, the processor can start on the
// next element before the link is loaded instead of waiting for that load
// at every step. `stride` is the pool's (element_stride); any other
// successor is the link's.
//
// The compiler knows the two addresses equal where the link confirms it and
// would return the loaded link there, and the wait with it; an empty asm
// hides what it returns. GCC is kept from that by hiding the address it
// compared (as pointers: an integer equality is propagated before the
// barrier); clang only by forming the address again from a hidden copy of
// e. Each form measured slower under the other compiler.
template <class Dir>
inline const vorn_element *successor(const vorn_element *e, std::size_t stride) {
    const vorn_element *next = Dir::next(const_cast<vorn_element *>(e));
    const auto *adjacent = reinterpret_cast<const vorn_element *>(reinterpret_cast<const char *>(e) + stride);
    if (__builtin_expect(next == adjacent, 1)) {
#if defined(__clang__)
        const char *base = reinterpret_cast<const char *>(e);
        __asm__("" : "+r"(base));
        return reinterpret_cast<const vorn_element *>(base + stride);
#else
        __asm__("" : "+r"(adjacent));
        return adjacent;
#endif
    }
    return next;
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

// The threads of an executor the library made (vorn_thread_executor_create);
// 0 for any other, whose threads it cannot know.
int executor_threads(const vorn_executor *executor);

}  // namespace vorn::detail
