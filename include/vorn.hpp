/*
 * vorn.hpp: a header-only C++17 layer over the C ABI of vorn.h.
 *
 * - vorn::value_type<T> builds, for a C++ type T, the value descriptor and the
 *   elimination and multiplication records from T's operators. The library
 *   moves values as bytes, so T must stay valid at any address:
 *   vorn::is_relocatable<T> says so, by default for trivially copyable types;
 *   specialise it for types that own their resources through pointers and
 *   never point into themselves (GMP's mpz_class and mpq_class, for example):
 *       template <> struct vorn::is_relocatable<mpq_class> : std::true_type {};
 *   Other types are refused at compile time. Floating-point types pivot on
 *   magnitude by default: value_type<double> is the library's own double
 *   records, float and long double rank candidates by binary exponent.
 * - vorn::modular is the library's ready type of integers modulo a prime
 *   below 2^63 (uint64_t residues), run inlined like its doubles.
 * - vorn::records<T> can also name records written in C for the values of a
 *   C++ type T; their zero, one, copy and destroy must then be T's zero, T's
 *   one, T's copy constructor and T's destructor, byte for byte.
 * - vorn::matrix<T> and vorn::vector<T> own a vorn_matrix / vorn_vector:
 *   move-only, released by their destructor, with typed set and get, bulk
 *   construction, structural editing and iteration over a row or a column.
 * - vorn::transpose, add, scale, scale_rows, scale_cols, multiply (y = alpha
 *   op(A) x + beta y) and to_compressed / from_compressed (vorn::compressed
 *   arrays of CSC or CSR) run the everyday operations over the type's
 *   multiplication records (the library's inlined ones for double).
 * - vorn::read_matrix_market (or its two steps, read_matrix_market_header
 *   and read_matrix_market_entries) and vorn::write_matrix_market read and
 *   write Matrix Market text through a FILE the caller opened: doubles by
 *   the library's own record, any other type through a vorn_mm_values.
 * - vorn::solve(...) consumes its coefficient matrix whatever the result and
 *   returns a vorn::solve_status, so no caller touches a matrix that a failed
 *   elimination has already freed. vorn::lu<T> owns a sparse LU factor.
 * - Descriptor identity is by address: every value_type object is a type of
 *   its own (value_type<double> excepted: it is the library's), and matrices
 *   made from two of them do not mix. A value_type must outlive every matrix,
 *   vector and factor made with it; it is neither copied nor moved.
 *
 * Errors. Every precondition the library would check (and end the process
 * over) is checked here first and reported by an exception derived from
 * vorn::error: vorn::index_error (also a std::out_of_range) for an index
 * outside a matrix or vector, vorn::argument_error (also a
 * std::invalid_argument) for sizes, shapes, value types or options that do
 * not fit, vorn::state_error (also a std::logic_error) for an empty owner or
 * factor. Every check the library makes on a call's arguments is made
 * through the call's validator, so it is the library's own, in its order,
 * and what() is the call's name and the report the library would have
 * written ("vorn::matrix::set: vorn_matrix.cpp:169: failed assertion
 * `row < m->n_rows'"); the checks that remain here are this layer's own
 * (owners, containers, records for T), never a copy of the library's.
 * A call that throws one of them has changed nothing; in particular a
 * solve that refuses its arguments has not consumed its matrix. Memory
 * exhaustion is std::bad_alloc: the storage calls (set, set_entries,
 * identity, copy_from, clone, resize, vector::set), the solves and the
 * products (with an executor or without) run on the library's recoverable
 * forms, so they throw it with the objects as they were (a solve's matrix
 * still owned). A
 * caller's executor that does not run every piece once is a
 * vorn::argument_error ("...: the executor did not run every piece once"):
 * a product into a matrix or a factorization has then left its objects as
 * they were, a dense product or a solve holds its result. A
 * Matrix Market text that cannot be read or written is a
 * vorn::market_error (also a std::runtime_error) with the line and the
 * reason. Built without exceptions, the header prints
 * the message and aborts instead. Functions called back by the library
 * (T's operators, an underspecified or progress callback) must not throw:
 * the library is C and cannot unwind, so an exception there ends the process.
 */
#ifndef VORN_HPP
#define VORN_HPP

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vorn.h"

namespace vorn {

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

// The root of every exception the layer throws for a caller's mistake. Each
// one is also a standard exception of the matching kind, so handlers of
// either family catch it.
class error {
  public:
    virtual const char *what() const noexcept = 0;
    virtual ~error() = default;
};

// An index outside a matrix or a vector.
class index_error : public std::out_of_range, public error {
  public:
    explicit index_error(const std::string &what) : std::out_of_range(what) {}
    const char *what() const noexcept override { return std::out_of_range::what(); }
};

// Sizes, shapes, value types or options that do not fit together.
class argument_error : public std::invalid_argument, public error {
  public:
    explicit argument_error(const std::string &what) : std::invalid_argument(what) {}
    const char *what() const noexcept override { return std::invalid_argument::what(); }
};

// An owner or a factor that holds nothing (moved from, released, or a
// factorization that failed).
class state_error : public std::logic_error, public error {
  public:
    explicit state_error(const std::string &what) : std::logic_error(what) {}
    const char *what() const noexcept override { return std::logic_error::what(); }
};

// ---------------------------------------------------------------------------
// Which types can be values
// ---------------------------------------------------------------------------

// True when a value of T stays valid after its bytes are copied to another
// address and the old bytes are dropped without a destructor call.
template <class T>
struct is_relocatable : std::is_trivially_copyable<T> {};

template <class T>
inline constexpr bool is_relocatable_v = is_relocatable<T>::value;

// The zero and the unit of T. Specialise for types not constructible from 0
// and 1.
template <class T>
struct value_traits {
    static T zero() { return T(0); }
    static T one() { return T(1); }
};

namespace detail {

template <class E>
[[noreturn]] inline void fail(const std::string &what) {
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
    throw E(what);
#else
    std::fprintf(stderr, "vorn.hpp: %s\n", what.c_str());
    std::abort();
#endif
}

[[noreturn]] inline void fail_bad_alloc() {
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
    throw std::bad_alloc();
#else
    std::fputs("vorn.hpp: out of memory\n", stderr);
    std::abort();
#endif
}

// "what: name 7 is outside 0..3" (or "outside an empty range").
inline void check_index(const char *what, const char *name, long long index, long long size) {
    if (index >= 0 && index < size) return;
    std::string s = std::string(what) + ": " + name + " " + std::to_string(index) + " is outside ";
    s += size > 0 ? "0.." + std::to_string(size - 1) : std::string("an empty range");
    fail<index_error>(s);
}

inline void check_argument(bool ok, const char *what, const char *why) {
    if (!ok) fail<argument_error>(std::string(what) + ": " + why);
}

// A check of the library's that the arguments fail, as the exception of its
// kind: "what: module:line: failed assertion `text'", the report the library
// would have written before ending the process.
[[noreturn]] inline void fail_check(const char *what, const vorn_check_info &info) {
    const std::string s = std::string(what) + ": " + info.module + ":" + std::to_string(info.line) +
                          ": failed assertion `" + info.text + "'";
    if (info.kind == VORN_CHECK_INDEX) fail<index_error>(s);
    fail<argument_error>(s);
}

// Runs a call's checks through its library validator, which takes the
// call's arguments and then the record of a failed check: the library's
// checks, made once, in its order, so that this layer never copies them.
template <class Validator, class... Args>
void validate(const char *what, Validator validator, const Args &...args) {
    vorn_check_info info{};
    if (validator(args..., &info) != VORN_STATUS_OK) fail_check(what, info);
}

template <class T>
constexpr void check_value_type() {
    static_assert(!std::is_const_v<T> && !std::is_volatile_v<T> && !std::is_reference_v<T>,
                  "vorn: T must be a plain object type");
    static_assert(is_relocatable_v<T>,
                  "vorn: the library moves values as bytes, so T must be trivially "
                  "copyable or declared relocatable by specialising vorn::is_relocatable<T>");
    static_assert(alignof(T) <= alignof(std::max_align_t),
                  "vorn: the library aligns values to alignof(max_align_t) only");
}

template <class T, class = void>
struct has_elimination_ops : std::false_type {};
template <class T>
struct has_elimination_ops<T, std::void_t<decltype(T(std::declval<const T &>() / std::declval<const T &>())),
                                          decltype(T(std::declval<const T &>() * std::declval<const T &>())),
                                          decltype(T(std::declval<const T &>() - std::declval<const T &>()))>>
    : std::true_type {};

template <class T, class = void>
struct has_multiply_ops : std::false_type {};
template <class T>
struct has_multiply_ops<T, std::void_t<decltype(T(std::declval<const T &>() * std::declval<const T &>())),
                                       decltype(T(std::declval<const T &>() + std::declval<const T &>()))>>
    : std::true_type {};

// A value the library handed over by address.
template <class T>
T &at(void *p) {
    return *std::launder(static_cast<T *>(p));
}
template <class T>
const T &at(const void *p) {
    return *std::launder(static_cast<const T *>(p));
}

// Storage for one T on the stack, constructed and destroyed by hand.
template <class T>
struct value_slot {
    alignas(T) unsigned char bytes[sizeof(T)];
    void *raw() { return bytes; }
    T &value() { return at<T>(static_cast<void *>(bytes)); }
};

// Values a call hands to the library, built in raw storage so that the
// library can take their bytes over: it takes every value that is not zero,
// and the zeros stay ours to destroy. Which ones are zeros is asked before
// the handover, since a value taken over may be gone by the time the call
// returns (a later entry at its position replaces it).
template <class T>
class handover {
  public:
    handover(const vorn_value_info *vinfo, std::size_t count)
        : vinfo_(vinfo), data_(count ? std::allocator<T>().allocate(count) : nullptr), capacity_(count) {}
    handover(const handover &) = delete;
    handover &operator=(const handover &) = delete;
    ~handover() {
        if (vinfo_->destroy)
            for (std::size_t k = 0; k < built_; ++k)
                if (!handed_ || zeros_[k]) vinfo_->destroy(vinfo_->context, data_ + k);
        if (data_) std::allocator<T>().deallocate(data_, capacity_);
    }
    template <class... A>
    void emplace(A &&...args) {
        ::new (static_cast<void *>(data_ + built_)) T(std::forward<A>(args)...);
        ++built_;
    }
    T *data() const { return data_; }
    std::size_t size() const { return built_; }
    // Call right before the library call that takes the values over.
    void hand_over() {
        if (vinfo_->destroy) {
            zeros_.resize(built_);
            for (std::size_t k = 0; k < built_; ++k)
                zeros_[k] = vinfo_->is_zero(vinfo_->context, data_ + k) != 0;
        }
        handed_ = true;
    }
    // After a recoverable call that returned NO_MEMORY, which took nothing
    // over: the values are this object's to destroy again.
    void take_back() { handed_ = false; }

  private:
    const vorn_value_info *vinfo_;
    T *data_;
    std::size_t capacity_, built_ = 0;
    std::vector<bool> zeros_;
    bool handed_ = false;
};

// The result of a call over a caller's executor that did not run every
// piece once (VORN_STATUS_BAD_EXECUTOR): the executor is the caller's
// argument that does not fit.
inline void executed(int status, const char *what) {
    if (status == VORN_STATUS_BAD_EXECUTOR)
        fail<argument_error>(std::string(what) + ": the executor did not run every piece once");
}

// The result of a recoverable storage call: NO_MEMORY (the only failure
// one can return once the checks above it have passed) is std::bad_alloc,
// with the values handed over given back to their owner to destroy.
inline void stored(vorn_status status) {
    if (status != VORN_STATUS_OK) fail_bad_alloc();
}
template <class T>
void stored(vorn_status status, handover<T> &values) {
    if (status == VORN_STATUS_OK) return;
    values.take_back();
    fail_bad_alloc();
}

// The binary-exponent rank of a floating-point pivot candidate: every finite
// non-zero value ranks 0 or more (the smallest subnormal 0), larger
// magnitudes higher; zeros, infinities and NaNs are never taken.
template <class T>
int magnitude_score(const T &v) {
    if (v == T(0) || !std::isfinite(v)) return -1;
    return std::ilogb(v) + (std::numeric_limits<T>::digits - std::numeric_limits<T>::min_exponent);
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// What a matrix of T is made with and solved or multiplied with. The three
// operations records are null for a type without that arithmetic.
template <class T>
struct records {
    const vorn_value_info *vinfo = nullptr;
    const vorn_gaussian_info *ginfo = nullptr;
    const vorn_gaussianaugmentation_info *gainfo = nullptr;
    const vorn_multiply_info *minfo = nullptr;

    // The type's zero and one, made by the descriptor.
    T zero() const { return made_by(&vorn_value_info::zero); }
    T one() const { return made_by(&vorn_value_info::one); }

  private:
    T made_by(void (*vorn_value_info::*make)(void *, void *)) const {
        detail::check_argument(vinfo && vinfo->sizeof_value == sizeof(T), "vorn::records",
                               "the records have no descriptor for T");
        detail::value_slot<T> slot;
        (vinfo->*make)(vinfo->context, slot.raw());
        T v(std::move(slot.value()));
        if (vinfo->destroy) vinfo->destroy(vinfo->context, slot.raw());
        return v;
    }
};

// The library's own records for doubles: its descriptor, its pivot score and
// its inlined arithmetic.
inline const records<double> &double_records() {
    static const records<double> r{&vorn_double_value_info, &vorn_double_gaussian_info,
                                   &vorn_double_gaussianaugmentation_info, &vorn_double_multiply_info};
    return r;
}

// Integers modulo a prime p < 2^63 as uint64_t residues in [0, p): the
// library's ready modular records (vorn_modular in vorn.h), which
// elimination, products and the LU run inlined. A p that is not a prime
// below 2^63 is refused with vorn::argument_error. The records point into
// the object, so it is neither copied nor moved; it must outlive every
// matrix, vector and factor made with it. Values handed to the library must
// be canonical residues (from_int gives one for any integer).
class modular : public records<uint64_t> {
  public:
    explicit modular(uint64_t p) {
        detail::validate("vorn::modular", vorn_modular_init_validate, &m_, p);
        vorn_modular_init(&m_, p);
        vinfo = &m_.value_info;
        ginfo = &m_.gaussian_info;
        gainfo = &m_.gaussianaugmentation_info;
        minfo = &m_.multiply_info;
    }
    modular(const modular &) = delete;
    modular &operator=(const modular &) = delete;

    uint64_t modulus() const { return m_.p; }
    // The residue of x, in [0, p).
    uint64_t from_int(int64_t x) const { return vorn_modular_from_int(&m_, x); }
    const vorn_modular &raw() const { return m_; }

  private:
    vorn_modular m_{};  // zeroed before its validator is handed its address
};

// The descriptor and records of T, built from T's constructors and
// operators; the object itself is their context. For a T that is not
// trivially copyable the descriptor has `copy` (copy construction) and
// `destroy` (the destructor). Arithmetic, when T has it:
// - `multiply` constructs the product into storage it never reads: the
//   library hands it raw memory or a product it has finished with;
// - `divide`, `subtract` and `add` are called in place (out is a) and assign
//   the result after computing it from both operands.
// A pivot score function, when given, ranks pivot candidates (larger is
// better, -1 or less never taken, and a zero must score -1 or less).
// Without one, floating-point types pivot on magnitude: double takes the
// library's own records (its descriptor, its exponent score that refuses
// magnitudes below 2^-29, its inlined arithmetic), float and long double
// rank by binary exponent with every finite non-zero value acceptable.
// Other types take the first candidate that is not zero.
template <class T>
class value_type : public records<T> {
    static_assert((detail::check_value_type<T>(), true));
    static_assert(std::is_copy_constructible_v<T>, "vorn::value_type<T>: T must be copy constructible");

  public:
    using pivot_score_fn = int (*)(const T &);

    // Whether the descriptor gets `copy` and `destroy`.
    static constexpr bool owns_resources = !std::is_trivially_copyable_v<T>;

    explicit value_type(pivot_score_fn score = nullptr)
        : zero_(value_traits<T>::zero()), one_(value_traits<T>::one()), score_(score) {
        if constexpr (std::is_floating_point_v<T>) {
            if (!score_) {
                if constexpr (std::is_same_v<T, double>) {
                    static_cast<records<T> &>(*this) = double_records();
                    return;
                } else {
                    score_ = &detail::magnitude_score<T>;
                }
            }
        }
        info_.sizeof_value = sizeof(T);
        info_.zero = &zero_fn;
        info_.one = &one_fn;
        info_.is_zero = &is_zero_fn;
        if constexpr (owns_resources) {
            info_.copy = &copy_fn;
            info_.destroy = &destroy_fn;
        }
        info_.context = this;
        this->vinfo = &info_;
        if constexpr (detail::has_elimination_ops<T>::value) {
            ginfo_ = {&info_, &divide_fn, &multiply_fn, &subtract_fn, score_ ? &score_fn : nullptr, this};
            gainfo_ = {&info_, &info_, &divide_fn, &multiply_fn, &subtract_fn, this};
            this->ginfo = &ginfo_;
            this->gainfo = &gainfo_;
        }
        if constexpr (detail::has_multiply_ops<T>::value) {
            minfo_ = {&info_, &info_, &info_, &multiply_fn, &add_fn, this};
            this->minfo = &minfo_;
        }
    }
    value_type(const value_type &) = delete;
    value_type &operator=(const value_type &) = delete;

    const vorn_value_info *descriptor() const { return this->vinfo; }
    const T &zero() const { return zero_; }
    const T &one() const { return one_; }
    bool is_zero(const T &v) const { return v == zero_; }

  private:
    static const value_type &self(void *context) { return *static_cast<const value_type *>(context); }

    // zero, one and copy write storage whose previous bytes are not a value.
    static void zero_fn(void *c, void *out) noexcept { ::new (out) T(self(c).zero_); }
    static void one_fn(void *c, void *out) noexcept { ::new (out) T(self(c).one_); }
    static int is_zero_fn(void *c, const void *v) noexcept {
        return self(c).is_zero(detail::at<T>(v)) ? 1 : 0;
    }
    static void copy_fn(void *, const void *src, void *dest) noexcept { ::new (dest) T(detail::at<T>(src)); }
    static void destroy_fn(void *, void *v) noexcept { detail::at<T>(v).~T(); }

    // In place when out is a (as the library calls them); into raw storage
    // otherwise.
    template <class Result>
    static void store(const void *a, void *out, Result &&r) {
        if (out == a)
            detail::at<T>(out) = std::forward<Result>(r);
        else
            ::new (out) T(std::forward<Result>(r));
    }
    static void divide_fn(void *, const void *a, const void *b, void *out) noexcept {
        store(a, out, T(detail::at<T>(a) / detail::at<T>(b)));
    }
    static void subtract_fn(void *, const void *a, const void *b, void *out) noexcept {
        store(a, out, T(detail::at<T>(a) - detail::at<T>(b)));
    }
    static void add_fn(void *, const void *a, const void *b, void *out) noexcept {
        store(a, out, T(detail::at<T>(a) + detail::at<T>(b)));
    }
    static void multiply_fn(void *, const void *a, const void *b, void *out) noexcept {
        ::new (out) T(detail::at<T>(a) * detail::at<T>(b));
    }
    static int score_fn(void *c, const void *v) noexcept { return self(c).score_(detail::at<T>(v)); }

    T zero_;
    T one_;
    pivot_score_fn score_;
    vorn_value_info info_{};
    vorn_gaussian_info ginfo_{};
    vorn_gaussianaugmentation_info gainfo_{};
    vorn_multiply_info minfo_{};
};

// ---------------------------------------------------------------------------
// Iteration
// ---------------------------------------------------------------------------

// One stored position of a row (index: its column) or of a column (index:
// its row).
template <class T>
struct entry {
    int index;
    const T &value;
};

// The stored positions of one row or one column, in ascending index:
//     for (auto [col, value] : m.row(i)) ...
// Valid until the matrix is next changed.
template <class T, bool along_row>
class line_range {
  public:
    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = entry<T>;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = entry<T>;

        iterator() = default;
        explicit iterator(const vorn_element *e) : e_(e) {}
        entry<T> operator*() const {
            return {static_cast<int>(along_row ? e_->col : e_->row),
                    detail::at<T>(static_cast<const void *>(VORN_M_VALUE(e_)))};
        }
        iterator &operator++() {
            e_ = along_row ? e_->row_next : e_->col_next;
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(iterator a, iterator b) { return a.e_ == b.e_; }
        friend bool operator!=(iterator a, iterator b) { return a.e_ != b.e_; }

      private:
        const vorn_element *e_ = nullptr;
    };

    explicit line_range(const vorn_element *first) : first_(first) {}
    iterator begin() const { return iterator(first_); }
    iterator end() const { return iterator(); }
    bool empty() const { return first_ == nullptr; }

  private:
    const vorn_element *first_;
};

// One triplet of bulk construction.
template <class T>
struct triplet {
    int row;
    int col;
    T value;
};

// ---------------------------------------------------------------------------
// Owners
// ---------------------------------------------------------------------------

// Owns one vorn_matrix of T values.
template <class T>
class matrix {
    static_assert((detail::check_value_type<T>(), true));

  public:
    using value_type = T;
    using row_range = line_range<T, true>;
    using col_range = line_range<T, false>;

    matrix() noexcept = default;
    // An empty n_rows x n_cols matrix; std::bad_alloc when memory runs out.
    matrix(const records<T> &type, int n_rows, int n_cols) : type_(&type) {
        check_type(type, "vorn::matrix");
        detail::check_argument(n_rows >= 0 && n_cols >= 0, "vorn::matrix", "negative dimension");
        m_ = vorn_matrix_alloc(n_rows, n_cols, type.vinfo);
        if (!m_) detail::fail_bad_alloc();
    }
    // Takes over a matrix made with type.vinfo, with consistent column
    // lists; null gives an empty owner.
    static matrix adopt(vorn_matrix *m, const records<T> &type) {
        check_type(type, "vorn::matrix::adopt");
        detail::check_argument(!m || m->vinfo == type.vinfo, "vorn::matrix::adopt",
                               "the matrix was made with another descriptor");
        return matrix(m, &type);
    }

    matrix(matrix &&o) noexcept : m_(std::exchange(o.m_, nullptr)), type_(o.type_) {}
    matrix &operator=(matrix &&o) noexcept {
        if (this != &o) {
            reset();
            m_ = std::exchange(o.m_, nullptr);
            type_ = o.type_;
        }
        return *this;
    }
    matrix(const matrix &) = delete;
    matrix &operator=(const matrix &) = delete;
    ~matrix() { reset(); }

    vorn_matrix *raw() const noexcept { return m_; }
    // Gives the matrix up to the caller, who frees it.
    vorn_matrix *release() noexcept { return std::exchange(m_, nullptr); }
    void reset() noexcept {
        if (m_) vorn_matrix_free(std::exchange(m_, nullptr));
    }
    explicit operator bool() const noexcept { return m_ != nullptr; }
    const records<T> &type() const {
        if (!type_) detail::fail<state_error>("vorn::matrix: an empty owner has no value type");
        return *type_;
    }
    int rows() const { return live("vorn::matrix::rows")->n_rows; }
    int cols() const { return live("vorn::matrix::cols")->n_cols; }

    // Stores `value` (or empties the position when it is zero).
    void set(int row, int col, T value) {
        detail::validate("vorn::matrix::set", vorn_matrix_set_validate, live("vorn::matrix::set"), row, col,
                         static_cast<const void *>(&value));
        detail::handover<T> v(m_->vinfo, 1);
        v.emplace(std::move(value));
        v.hand_over();
        detail::stored(vorn_matrix_set_status(m_, row, col, v.data()), v);
    }

    // A copy of the value at (row, col); the type's zero where nothing is
    // stored, also for a col outside the matrix (as vorn_matrix_get reads).
    T get(int row, int col) const {
        const vorn_matrix *m = live("vorn::matrix::get");
        detail::check_index("vorn::matrix::get", "row", row, m->n_rows);
        detail::value_slot<T> slot;
        vorn_matrix_get(m_, row, col, slot.raw());
        // The bytes are the matrix's value itself, so copy them and leave
        // them undestroyed.
        return T(slot.value());
    }

    // Fills this empty matrix from parallel arrays: entry k stores values[k]
    // at (rows[k], cols[k]) with the effect of set() entry by entry, in
    // order (a later entry at a position replaces an earlier one; a zero
    // empties it), in time linear in the entries and the dimensions. Every
    // index is checked before any value is stored. The values are copied, or
    // moved from when `values` is an rvalue.
    template <class Rows, class Cols, class Values>
    void set_entries(const Rows &rows, const Cols &cols, Values &&values) {
        const std::size_t count = std::size(values);
        detail::check_argument(std::size(rows) == count && std::size(cols) == count,
                               "vorn::matrix::set_entries", "rows, cols and values differ in length");
        check_bulk(std::data(rows), std::data(cols), count);
        detail::handover<T> v(m_->vinfo, count);
        for (auto &&x : values) {
            if constexpr (std::is_rvalue_reference_v<Values &&>)
                v.emplace(std::move(x));
            else
                v.emplace(x);
        }
        store_bulk(std::data(rows), std::data(cols), v);
    }
    // The same from a contiguous range of triplets (a std::vector, an array).
    template <class Triplets>
    void set_entries(const Triplets &entries) {
        const std::size_t count = std::size(entries);
        std::vector<int> rows(count), cols(count);
        std::size_t k = 0;
        for (const triplet<T> &e : entries) rows[k] = e.row, cols[k] = e.col, ++k;
        check_bulk(rows.data(), cols.data(), count);
        detail::handover<T> v(m_->vinfo, count);
        for (const triplet<T> &e : entries) v.emplace(e.value);
        store_bulk(rows.data(), cols.data(), v);
    }

    // The stored positions of row i (ascending column) or column j
    // (ascending row).
    row_range row(int i) const {
        const vorn_matrix *m = live("vorn::matrix::row");
        detail::check_index("vorn::matrix::row", "row", i, m->n_rows);
        return row_range(m->rows[i]);
    }
    col_range col(int j) const {
        const vorn_matrix *m = live("vorn::matrix::col");
        detail::check_index("vorn::matrix::col", "col", j, m->n_cols);
        return col_range(m->cols[j]);
    }

    // f(row, col, value) for every stored element, row by row in ascending
    // column.
    template <class F>
    void for_each(F &&f) const {
        const vorn_matrix *m = live("vorn::matrix::for_each");
        for (int32_t i = 0; i < m->n_rows; ++i)
            for (auto [j, v] : row_range(m->rows[i])) f(uint32_t(i), uint32_t(j), v);
    }
    std::size_t stored() const {
        const vorn_matrix *m = live("vorn::matrix::stored");
        std::size_t n = 0;
        for (int32_t i = 0; i < m->n_rows; ++i)
            for (const vorn_element *e = m->rows[i]; e; e = e->row_next) ++n;
        return n;
    }
    bool empty() const {
        const vorn_matrix *m = live("vorn::matrix::empty");
        for (int32_t i = 0; i < m->n_rows; ++i)
            if (m->rows[i]) return false;
        return true;
    }

    void clear() { vorn_matrix_clear(live("vorn::matrix::clear")); }
    // The unit diagonal; what the matrix held is cleared first.
    void identity() { detail::stored(vorn_matrix_identity_status(live("vorn::matrix::identity"))); }
    // Lays src over this matrix (the descriptor's copy duplicates values).
    void copy_from(const matrix &src) {
        const char *what = "vorn::matrix::copy_from";
        detail::validate(what, vorn_matrix_copy_validate, live(what), src.live(what));
        detail::stored(vorn_matrix_copy_status(m_, src.m_));
    }
    // An independent duplicate.
    matrix clone() const {
        matrix c(type(), rows(), cols());
        c.copy_from(*this);
        return c;
    }

    // Grows or shrinks the matrix in place; elements outside the new bounds
    // are destroyed, the others keep their addresses.
    void resize(int new_rows, int new_cols) {
        detail::validate("vorn::matrix::resize", vorn_matrix_resize_validate, live("vorn::matrix::resize"),
                         new_rows, new_cols);
        detail::stored(vorn_matrix_resize_status(m_, new_rows, new_cols));
    }
    // Deletes one row (column), destroying its elements; later rows
    // (columns) move up by one.
    void delete_row(int row) {
        detail::validate("vorn::matrix::delete_row", vorn_matrix_del_row_validate, live("vorn::matrix::delete_row"),
                         row);
        vorn_matrix_del_row(m_, row);
    }
    void delete_col(int col) {
        detail::validate("vorn::matrix::delete_col", vorn_matrix_del_col_validate, live("vorn::matrix::delete_col"),
                         col);
        vorn_matrix_del_col(m_, col);
    }
    // Moves columns start .. start+count-1, elements and all, into the
    // empty matrix dest (same rows, same type) as columns dstart ...
    void transfer_cols(int start, int count, matrix &dest, int dstart) {
        const char *what = "vorn::matrix::transfer_cols";
        detail::validate(what, vorn_matrix_transfer_cols_validate, live(what), start, count, dest.live(what),
                         dstart);
        vorn_matrix_transfer_cols(m_, start, count, dest.m_, dstart);
    }

  private:
    matrix(vorn_matrix *m, const records<T> *type) noexcept : m_(m), type_(type) {}

    static void check_type(const records<T> &type, const char *what) {
        detail::check_argument(type.vinfo != nullptr, what, "the records have no descriptor");
        detail::check_argument(type.vinfo->sizeof_value == sizeof(T), what,
                               "the descriptor's value size is not sizeof(T)");
    }
    vorn_matrix *live(const char *what) const {
        if (!m_) detail::fail<state_error>(std::string(what) + ": the owner holds no matrix");
        return m_;
    }
    // The values are built after the checks; a validator asks only that
    // they be there.
    void check_bulk(const int *rows, const int *cols, std::size_t count) const {
        static const char values_to_come = 0;
        detail::validate("vorn::matrix::set_entries", vorn_matrix_set_entries_validate,
                         live("vorn::matrix::set_entries"), count, rows, cols,
                         static_cast<const void *>(&values_to_come));
    }
    void store_bulk(const int *rows, const int *cols, detail::handover<T> &values) {
        values.hand_over();
        detail::stored(vorn_matrix_set_entries_status(m_, values.size(), rows, cols, values.data()), values);
    }

    vorn_matrix *m_ = nullptr;
    const records<T> *type_ = nullptr;
};

template <class T>
matrix(const value_type<T> &, int, int) -> matrix<T>;

// Owns one vorn_vector of T values.
template <class T>
class vector {
    static_assert((detail::check_value_type<T>(), true));

  public:
    vector() noexcept = default;
    vector(const records<T> &type, int size) : type_(&type) {
        detail::check_argument(type.vinfo && type.vinfo->sizeof_value == sizeof(T), "vorn::vector",
                               "the records' descriptor does not describe T");
        detail::check_argument(size >= 0, "vorn::vector", "negative size");
        v_ = vorn_vector_alloc(size, type.vinfo);
        if (!v_) detail::fail_bad_alloc();
    }
    static vector adopt(vorn_vector *v, const records<T> &type) {
        detail::check_argument(!v || v->vinfo == type.vinfo, "vorn::vector::adopt",
                               "the vector was made with another descriptor");
        return vector(v, &type);
    }

    vector(vector &&o) noexcept : v_(std::exchange(o.v_, nullptr)), type_(o.type_) {}
    vector &operator=(vector &&o) noexcept {
        if (this != &o) {
            reset();
            v_ = std::exchange(o.v_, nullptr);
            type_ = o.type_;
        }
        return *this;
    }
    vector(const vector &) = delete;
    vector &operator=(const vector &) = delete;
    ~vector() { reset(); }

    vorn_vector *raw() const noexcept { return v_; }
    vorn_vector *release() noexcept { return std::exchange(v_, nullptr); }
    void reset() noexcept {
        if (v_) vorn_vector_free(std::exchange(v_, nullptr));
    }
    explicit operator bool() const noexcept { return v_ != nullptr; }
    const records<T> &type() const {
        if (!type_) detail::fail<state_error>("vorn::vector: an empty owner has no value type");
        return *type_;
    }
    int size() const { return live("vorn::vector::size")->size; }

    void set(int n, T value) {
        detail::validate("vorn::vector::set", vorn_vector_set_validate, live("vorn::vector::set"), n,
                         static_cast<const void *>(&value));
        detail::handover<T> v(v_->vinfo, 1);
        v.emplace(std::move(value));
        v.hand_over();
        detail::stored(vorn_vector_set_status(v_, n, v.data()), v);
    }
    // The value at n; the zero outside the vector, as vorn_vector_get reads.
    T get(int n) const {
        detail::value_slot<T> slot;
        vorn_vector_get(live("vorn::vector::get"), n, slot.raw());
        return T(slot.value());
    }
    // f(index, value) for every stored position, ascending.
    template <class F>
    void for_each(F &&f) const {
        for (const vorn_vector_element *e = live("vorn::vector::for_each")->head; e; e = e->next)
            f(e->index, detail::at<T>(static_cast<const void *>(vorn_vector_element_value(e))));
    }

  private:
    vector(vorn_vector *v, const records<T> *type) noexcept : v_(v), type_(type) {}
    vorn_vector *live(const char *what) const {
        if (!v_) detail::fail<state_error>(std::string(what) + ": the owner holds no vector");
        return v_;
    }
    vorn_vector *v_ = nullptr;
    const records<T> *type_ = nullptr;
};

template <class T>
vector(const value_type<T> &, int) -> vector<T>;

// ---------------------------------------------------------------------------
// Solving by Gauss-Jordan elimination
// ---------------------------------------------------------------------------

// solved: every column had a pivot, the right-hand sides hold the solution.
// no_pivot: a column had none; the right-hand sides hold the operations of
// the columns before it.
enum class [[nodiscard]] solve_status{solved = 0, no_pivot = -1};

namespace detail {

// What every elimination needs of its owner and its type beyond the
// library's checks (which the solves make through its validators): a
// matrix, elimination records, and augmentation records for T.
template <class T>
void check_solvable(const matrix<T> &m, const char *what) {
    if (!m) fail<state_error>(std::string(what) + ": the owner holds no matrix");
    const records<T> &type = m.type();
    check_argument(type.ginfo && type.gainfo, what, "the type has no elimination records");
    check_argument(type.gainfo->vinfo_augmentation->sizeof_value == sizeof(T), what,
                   "the augmentation records are not for T");
}

// The library's checks of the block form (a negative count fails them
// too, through the stride), then this layer's own, so that a call the
// library refuses reports the library's first check.
template <class T>
void validate_block(const matrix<T> &m, int cols, std::size_t stride, const char *what) {
    check_solvable(m, what);
    validate(what, vorn_gaussian_densematrix_validate, m.raw(), m.type().ginfo, cols, stride, m.type().gainfo);
    check_argument(cols >= 0, what, "negative number of right-hand sides");
}

// A dense block of right-hand sides: the library's checks of the block
// form, then a block that is there.
template <class T>
void check_block(const matrix<T> &m, const T *block, int cols, std::size_t stride, const char *what) {
    validate_block(m, cols, stride, what);
    check_argument(block || cols == 0 || m.rows() == 0, what, "no block");
}

inline void check_block_size(int rows, std::size_t size, int cols, const char *what) {
    check_argument(cols >= 0, what, "negative number of right-hand sides");
    check_argument(size >= static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), what,
                   "the right-hand side has fewer values than rows x right-hand sides");
}

template <class T>
void check_augmentation(const matrix<T> &m, const matrix<T> &augmentation, bool same_rows, const char *what) {
    if (!augmentation) fail<state_error>(std::string(what) + ": the augmentation owner holds no matrix");
    check_argument(&augmentation != &m, what, "the augmentation is the coefficient matrix");
    validate(what, same_rows ? vorn_gaussian_matrix_underspecified_validate : vorn_gaussian_matrix_validate,
             m.raw(), m.type().ginfo, augmentation.raw(), m.type().gainfo);
}

// Runs a recoverable elimination of the owner's matrix. When memory runs
// out the owner keeps its matrix as it was (and the right-hand sides are
// as they were): std::bad_alloc. Otherwise the engine has left the identity
// behind (freed here) or has freed the matrix itself.
template <class T, class Eliminate>
solve_status consume(matrix<T> &m, Eliminate &&eliminate) {
    vorn_matrix *c = m.raw();
    const vorn_status status = eliminate(c);
    if (status == VORN_STATUS_NO_MEMORY) fail_bad_alloc();
    (void)m.release();
    if (status == VORN_STATUS_OK) {
        vorn_matrix_free(c);
        return solve_status::solved;
    }
    return solve_status::no_pivot;
}

template <class T, class F>
int accept_trampoline(void *context, uint32_t column, void *row) noexcept {
    return (*static_cast<F *>(context))(column, static_cast<T *>(row)) ? 1 : 0;
}

// A dense row-major block driven through the augmentation's records, with
// the caller told after every finished column.
template <class T, class Progress>
struct progress_block {
    const vorn_gaussianaugmentation_info *g;
    int cols;
    std::size_t stride;
    Progress *progress;
    int done = 0;
    std::vector<unsigned char> row_buffer;

    char *value(void *block, uint32_t row, int i) const {
        return static_cast<char *>(block) + static_cast<std::size_t>(row) * stride +
               static_cast<std::size_t>(i) * sizeof(T);
    }
    static progress_block &of(void *context) { return *static_cast<progress_block *>(context); }

    static void divide_row(void *context, void *block, uint32_t row, const void *pivot) noexcept {
        progress_block &d = of(context);
        for (int i = 0; i < d.cols; ++i) {
            char *v = d.value(block, row, i);
            d.g->divide(d.g->context, v, pivot, v);
        }
    }
    // Row row2 -= row row1 x factor; each product is destroyed once used.
    static void eliminate(void *context, void *block, uint32_t row1, const void *factor,
                          uint32_t row2) noexcept {
        progress_block &d = of(context);
        const vorn_value_info *vi = d.g->vinfo_augmentation;
        value_slot<T> product;
        for (int i = 0; i < d.cols; ++i) {
            char *target = d.value(block, row2, i);
            d.g->multiply(d.g->context, d.value(block, row1, i), factor, product.raw());
            d.g->subtract(d.g->context, target, product.raw(), target);
            if (vi->destroy) vi->destroy(vi->context, product.raw());
        }
    }
    // Values move as bytes; the bytes past a row's values stay.
    static void swap_rows(void *context, void *block, uint32_t row1, uint32_t row2) noexcept {
        progress_block &d = of(context);
        const std::size_t bytes = d.row_buffer.size();
        if (bytes == 0) return;
        std::memcpy(d.row_buffer.data(), d.value(block, row1, 0), bytes);
        std::memcpy(d.value(block, row1, 0), d.value(block, row2, 0), bytes);
        std::memcpy(d.value(block, row2, 0), d.row_buffer.data(), bytes);
    }
    static void column_done(void *context, void *) noexcept {
        progress_block &d = of(context);
        (*d.progress)(++d.done);
    }
};

}  // namespace detail

// Solves m x = b for a dense block of m.rows() rows, `cols` values per row,
// rows `stride` bytes apart (at least cols * sizeof(T)); the block receives
// x in its first m.cols() rows. Consumes m whatever the result (unless the
// arguments are refused by an exception).
template <class T>
solve_status solve(matrix<T> &&m, T *block, int cols, std::size_t stride) {
    detail::check_block(m, block, cols, stride, "vorn::solve");
    const records<T> &type = m.type();
    return detail::consume(m, [&](vorn_matrix *c) {
        return vorn_gaussian_densematrix_status(c, type.ginfo, block, cols, stride, type.gainfo);
    });
}

// The same for a row-major block of m.rows() x cols values in a std::vector.
template <class T>
solve_status solve(matrix<T> &&m, std::vector<T> &block, int cols) {
    detail::validate_block(m, cols, static_cast<std::size_t>(cols) * sizeof(T), "vorn::solve");
    detail::check_block_size(m.rows(), block.size(), cols, "vorn::solve");
    return solve(std::move(m), block.data(), cols, static_cast<std::size_t>(cols) * sizeof(T));
}

// Solves m x = b for one right-hand side of at least m.rows() values.
template <class T>
solve_status solve(matrix<T> &&m, std::vector<T> &rhs) {
    detail::validate_block(m, 1, sizeof(T), "vorn::solve");
    detail::check_block_size(m.rows(), rhs.size(), 1, "vorn::solve");
    detail::check_block(m, rhs.data(), 1, sizeof(T), "vorn::solve");
    const records<T> &type = m.type();
    return detail::consume(m, [&](vorn_matrix *c) {
        return vorn_gaussian_densevector_status(c, type.ginfo, rhs.data(), type.gainfo);
    });
}

// Solves with sparse right-hand sides (at least m.rows() rows), kept sparse.
template <class T>
solve_status solve(matrix<T> &&m, matrix<T> &augmentation) {
    detail::check_solvable(m, "vorn::solve");
    detail::check_augmentation(m, augmentation, false, "vorn::solve");
    const records<T> &type = m.type();
    return detail::consume(m, [&](vorn_matrix *c) {
        return vorn_gaussian_matrix_status(c, type.ginfo, augmentation.raw(), type.gainfo);
    });
}

// As solve for a dense block, calling progress(done) after each column is
// eliminated, done counting the finished columns from 1 to m.cols(). After
// no_pivot the last count (0 when none was finished) is the index of the
// column without a pivot.
template <class T, class Progress>
solve_status solve_with_progress(matrix<T> &&m, T *block, int cols, std::size_t stride, Progress &&progress) {
    using P = std::remove_reference_t<Progress>;
    const char *what = "vorn::solve_with_progress";
    // The elimination's checks first: the block is this layer's, which the
    // library reaches only through the row operations.
    detail::check_solvable(m, what);
    detail::validate(what, vorn_gaussian_validate, m.raw(), m.type().ginfo);
    detail::check_block(m, block, cols, stride, what);
    const records<T> &type = m.type();
    // The library cannot copy a block it reaches only through these row
    // operations, so they run on a copy, which replaces the block's values
    // once the elimination has run: when memory runs out the block is as it
    // was.
    const std::size_t n_cols = cols > 0 ? static_cast<std::size_t>(cols) : 0;
    const std::size_t n_rows = static_cast<std::size_t>(m.rows());
    auto row_of = [&](std::size_t r) { return reinterpret_cast<T *>(reinterpret_cast<char *>(block) + r * stride); };
    std::vector<T> work;
    work.reserve(n_rows * n_cols);
    for (std::size_t r = 0; r < n_rows; ++r)
        for (std::size_t i = 0; i < n_cols; ++i) work.push_back(row_of(r)[i]);
    detail::progress_block<T, P> state{type.gainfo, cols, n_cols * sizeof(T), &progress, 0, {}};
    state.row_buffer.resize(n_cols * sizeof(T));
    using ops_of = detail::progress_block<T, P>;
    const vorn_augmentation_ops ops{
        ops_of::divide_row, ops_of::eliminate, ops_of::swap_rows, nullptr, ops_of::column_done, &state};
    const solve_status result =
        detail::consume(m, [&](vorn_matrix *c) { return vorn_gaussian_status(c, type.ginfo, work.data(), &ops); });
    for (std::size_t r = 0; r < n_rows; ++r)
        for (std::size_t i = 0; i < n_cols; ++i) row_of(r)[i] = std::move(work[r * n_cols + i]);
    return result;
}

// As solve for a dense block, with a column without a pivot offered to
// accept(column, row): `row` points at the cols values of the empty equation
// the engine proposes, which become that column's variable if accept returns
// true (it may overwrite them); false makes the solve fail.
template <class T, class Accept>
solve_status solve_underspecified(matrix<T> &&m, T *block, int cols, std::size_t stride, Accept &&accept) {
    using F = std::remove_reference_t<Accept>;
    detail::check_block(m, block, cols, stride, "vorn::solve_underspecified");
    const records<T> &type = m.type();
    return detail::consume(m, [&](vorn_matrix *c) {
        return vorn_gaussian_densematrix_underspecified_status(
            c, type.ginfo, block, cols, stride, type.gainfo, &detail::accept_trampoline<T, F>,
            const_cast<void *>(static_cast<const void *>(&accept)));
    });
}

template <class T, class Accept>
solve_status solve_underspecified(matrix<T> &&m, std::vector<T> &rhs, Accept &&accept) {
    detail::validate_block(m, 1, sizeof(T), "vorn::solve_underspecified");
    detail::check_block_size(m.rows(), rhs.size(), 1, "vorn::solve_underspecified");
    return solve_underspecified(std::move(m), rhs.data(), 1, sizeof(T), std::forward<Accept>(accept));
}

// Sparse right-hand sides with exactly m.rows() rows; every column without
// a pivot that has an empty equation takes that equation's right-hand side.
template <class T>
solve_status solve_underspecified(matrix<T> &&m, matrix<T> &augmentation) {
    detail::check_solvable(m, "vorn::solve_underspecified");
    detail::check_augmentation(m, augmentation, true, "vorn::solve_underspecified");
    const records<T> &type = m.type();
    return detail::consume(m, [&](vorn_matrix *c) {
        return vorn_gaussian_matrix_underspecified_status(c, type.ginfo, augmentation.raw(), type.gainfo);
    });
}

// ---------------------------------------------------------------------------
// Sparse LU
// ---------------------------------------------------------------------------

enum class lu_ordering {
    colamd = VORN_LU_ORDER_COLAMD,
    natural = VORN_LU_ORDER_NATURAL,
    amd = VORN_LU_ORDER_AMD,
    automatic = VORN_LU_ORDER_AUTO
};

enum class lu_pivot {
    automatic = VORN_LU_PIVOT_AUTO,
    score = VORN_LU_PIVOT_SCORE,
    threshold = VORN_LU_PIVOT_THRESHOLD
};

// How vorn::lu<T>::factor orders and pivots (vorn.h, vorn_lu_options);
// starts from the library's defaults.
struct lu_options {
    lu_ordering ordering;
    int score_slack;
    double threshold;
    lu_pivot pivot_rule;
    // The magnitude of a value, for lu_pivot::threshold.
    double (*magnitude)(void *context, const void *value);
    void *magnitude_context;
    // Any shape and rank: a column without a pivot is passed over (see
    // vorn_lu_options in vorn.h), with this tolerance for the magnitude rule.
    bool rank_revealing;
    double rank_tolerance;
    // Told the columns done as the factorization goes (vorn_lu_options in
    // vorn.h); must not throw.
    void (*progress)(void *context, int done, int total);
    void *progress_context;
    // The diagonal blocks factored on its threads at once, with the same
    // factor (vorn_lu_options in vorn.h; a thread_executor's get()); null
    // for the calling thread alone.
    const vorn_executor *executor;

    lu_options() {
        vorn_lu_options o;
        vorn_lu_options_init(&o, sizeof o);
        ordering = static_cast<lu_ordering>(o.ordering);
        score_slack = o.score_slack;
        threshold = o.threshold;
        pivot_rule = static_cast<lu_pivot>(o.pivot_rule);
        magnitude = o.magnitude;
        magnitude_context = o.magnitude_context;
        rank_revealing = o.rank_revealing != 0;
        rank_tolerance = o.rank_tolerance;
        progress = o.progress;
        progress_context = o.progress_context;
        executor = o.executor;
    }
};

// The ordering and symbolic analysis of a square matrix's pattern
// (vorn_lu_analyze), for vorn::lu<T>::factor with an analysis and
// refactor: made once for a pattern, it serves every matrix of that
// pattern, of any value type. It keeps no reference to the matrix.
class lu_analysis {
  public:
    lu_analysis() noexcept = default;
    // Analyzes m's pattern with options.ordering. std::bad_alloc when
    // memory runs out.
    template <class T>
    explicit lu_analysis(const matrix<T> &m, const lu_options &options = lu_options()) {
        const char *what = "vorn::lu_analysis";
        if (!m) detail::fail<state_error>(std::string(what) + ": the owner holds no matrix");
        vorn_lu_options o;
        vorn_lu_options_default(&o);
        o.ordering = static_cast<int>(options.ordering);
        detail::validate(what, vorn_lu_analyze_validate, m.raw(), &o, &analysis_);
        if (vorn_lu_analyze(m.raw(), &o, &analysis_) != VORN_LU_OK) detail::fail_bad_alloc();
        n_ = m.rows();
    }
    lu_analysis(lu_analysis &&o) noexcept : analysis_(std::exchange(o.analysis_, nullptr)), n_(o.n_) {}
    lu_analysis &operator=(lu_analysis &&o) noexcept {
        if (this != &o) {
            vorn_lu_analysis_free(analysis_);
            analysis_ = std::exchange(o.analysis_, nullptr);
            n_ = o.n_;
        }
        return *this;
    }
    lu_analysis(const lu_analysis &) = delete;
    lu_analysis &operator=(const lu_analysis &) = delete;
    ~lu_analysis() { vorn_lu_analysis_free(analysis_); }

    explicit operator bool() const noexcept { return analysis_ != nullptr; }
    // The order of the matrix analyzed.
    int size() const noexcept { return n_; }
    const vorn_lu_analysis *raw() const noexcept { return analysis_; }

  private:
    vorn_lu_analysis *analysis_ = nullptr;
    int n_ = 0;
};

enum class [[nodiscard]] lu_status{factored = VORN_LU_OK, singular = VORN_LU_SINGULAR};

// A determinant of doubles as mantissa * 2^exponent, 0.5 <= |mantissa| < 1
// (both zero for a singular factor): see vorn_lu_determinant_scaled.
struct scaled_determinant {
    double mantissa = 0.0;
    int64_t exponent = 0;
};

template <class T>
lu_status least_squares(const matrix<T> &m, const std::vector<T> &b, int cols, std::vector<T> &x,
                        std::vector<T> *residual = nullptr, const lu_options &options = lu_options());

// Owns one LU factor P A Q = L U of a square matrix of T values, or with
// lu_options::rank_revealing one of a matrix of any shape and rank. The
// factor holds its own values: the matrix may change or go once it is made.
template <class T>
class lu {
    static_assert((detail::check_value_type<T>(), true));

  public:
    lu() noexcept = default;
    lu(lu &&o) noexcept
        : lu_(std::exchange(o.lu_, nullptr)),
          type_(o.type_),
          n_(o.n_),
          n_cols_(o.n_cols_),
          singular_col_(o.singular_col_),
          analyzed_(o.analyzed_),
          stale_(o.stale_) {}
    lu &operator=(lu &&o) noexcept {
        if (this != &o) {
            reset();
            lu_ = std::exchange(o.lu_, nullptr);
            type_ = o.type_, n_ = o.n_, n_cols_ = o.n_cols_, singular_col_ = o.singular_col_;
            analyzed_ = o.analyzed_, stale_ = o.stale_;
        }
        return *this;
    }
    lu(const lu &) = delete;
    lu &operator=(const lu &) = delete;
    ~lu() { reset(); }

    // Factors m, replacing what the object held: factored, or singular with
    // singular_column() naming the column of m without an acceptable pivot
    // (the object then holds no factor). std::bad_alloc when memory runs out.
    lu_status factor(const matrix<T> &m, const lu_options &options = lu_options()) {
        const char *what = "vorn::lu::factor";
        const records<T> &type = factorable(m, what);
        const vorn_lu_options o = c_options(options);
        vorn_lu *made = nullptr;
        int col = -1;
        detail::validate(what, vorn_lu_factor_validate, m.raw(), type.ginfo, &o, &made);
        const int rc = vorn_lu_factor(m.raw(), type.ginfo, &o, &made, &col);
        detail::executed(rc, what);
        return adopt(rc, made, col, m, options.rank_revealing, false);
    }
    // Factors the square matrix m with the order of `analysis` (see
    // vorn_lu_factor_analyzed): the factor factor(m) gives with the
    // ordering analyzed, which refactor() can then refill. argument_error
    // when m is not of the order analyzed or its pattern not the one
    // analyzed; state_error when `analysis` holds none.
    lu_status factor(const matrix<T> &m, const lu_analysis &analysis,
                     const lu_options &options = lu_options()) {
        const char *what = "vorn::lu::factor";
        const records<T> &type = factorable(m, what);
        if (!analysis) detail::fail<state_error>(std::string(what) + ": the analysis holds nothing");
        const vorn_lu_options o = c_options(options);
        vorn_lu *made = nullptr;
        int col = -1;
        detail::validate(what, vorn_lu_factor_analyzed_validate, m.raw(), analysis.raw(), type.ginfo, &o, &made);
        const int rc = vorn_lu_factor_analyzed(m.raw(), analysis.raw(), type.ginfo, &o, &made, &col);
        detail::executed(rc, what);
        if (rc == VORN_LU_PATTERN_CHANGED) changed_pattern(what);
        return adopt(rc, made, col, m, false, true);
    }
    // Refills a factor made with an analysis with the values of m, whose
    // pattern must be the one factored, through the same pivots (see
    // vorn_lu_refactor): factored, or singular with singular_column()
    // naming the column whose pivot failed; the object then keeps its
    // factor, which only refactor() and factor() may use until a
    // refactorization succeeds (state_error otherwise). argument_error when
    // m's pattern is not the one factored.
    lu_status refactor(const matrix<T> &m, const lu_options &options = lu_options()) {
        const char *what = "vorn::lu::refactor";
        if (!lu_ || !analyzed_)
            detail::fail<state_error>(std::string(what) + ": no factor made with an analysis");
        const records<T> &type = factorable(m, what);
        const vorn_lu_options o = c_options(options);
        detail::validate(what, vorn_lu_refactor_validate, m.raw(), type.ginfo, &o, lu_);
        int col = -1;
        const int rc = vorn_lu_refactor(m.raw(), type.ginfo, &o, lu_, &col);
        if (rc == VORN_LU_PATTERN_CHANGED) changed_pattern(what);
        stale_ = rc == VORN_LU_SINGULAR;
        singular_col_ = col;
        return stale_ ? lu_status::singular : lu_status::factored;
    }

    bool factored() const noexcept { return lu_ != nullptr; }
    explicit operator bool() const noexcept { return factored(); }
    // The column of the last factor() that had no acceptable pivot (for a
    // rank-revealing factor, the first one met); -1 for none or no call.
    int singular_column() const noexcept { return singular_col_; }
    int size() const {
        live("vorn::lu::size");
        return n_;
    }
    // Entries stored in L and U.
    std::size_t nnz() const { return vorn_lu_nnz(live("vorn::lu::nnz")); }
    const vorn_lu *raw() const noexcept { return lu_; }
    void reset() noexcept {
        if (lu_) vorn_lu_free(std::exchange(lu_, nullptr));
        singular_col_ = -1;
        analyzed_ = stale_ = false;
    }

    // Solves A X = B in place for a dense row-major block of size() rows,
    // `cols` values per row, rows `stride` bytes apart; over `executor`'s
    // threads when given, with the same solution
    // (vorn_lu_solve_densematrix_parallel).
    void solve(T *block, int cols, std::size_t stride, const vorn_executor *executor = nullptr) const {
        const char *what = "vorn::lu::solve";
        const vorn_gaussianaugmentation_info *g = type_ ? type_->gainfo : nullptr;
        detail::validate(what, vorn_lu_solve_densematrix_validate, live(what), cols, stride, g);
        detail::check_argument(block || cols == 0 || n_ == 0, what, "no block");
        solved(vorn_lu_solve_densematrix_parallel(lu_, block, cols, stride, g, executor), what);
    }
    // The same for a row-major block of size() x cols values.
    void solve(std::vector<T> &block, int cols, const vorn_executor *executor = nullptr) const {
        const char *what = "vorn::lu::solve";
        const std::size_t stride = static_cast<std::size_t>(cols) * sizeof(T);
        detail::validate(what, vorn_lu_solve_densematrix_validate, live(what), cols, stride,
                         type_ ? type_->gainfo : nullptr);
        detail::check_block_size(size(), block.size(), cols, what);
        solve(block.data(), cols, stride, executor);
    }
    // One right-hand side of at least size() values.
    void solve(std::vector<T> &rhs) const { solve(rhs, 1); }
    // A^T X = B for a row-major block of size() x cols values.
    void solve_transpose(std::vector<T> &block, int cols, const vorn_executor *executor = nullptr) const {
        const char *what = "vorn::lu::solve_transpose";
        const vorn_gaussianaugmentation_info *g = type_ ? type_->gainfo : nullptr;
        detail::validate(what, vorn_lu_solve_densematrix_validate, live(what), cols,
                         static_cast<std::size_t>(cols) * sizeof(T), g);
        detail::check_block_size(size(), block.size(), cols, what);
        solved(vorn_lu_solve_transpose_densematrix_parallel(lu_, block.data(), cols,
                                                            static_cast<std::size_t>(cols) * sizeof(T), g, executor),
               what);
    }

    // The number of pivots: the rank for a rank-revealing factor.
    int rank() const { return vorn_lu_rank(live("vorn::lu::rank")); }
    // The rows (then those without a pivot) and the columns (then those
    // without one) of the steps, as vorn_lu_pivots gives them.
    std::vector<int> pivot_rows() const {
        std::vector<int> rows(static_cast<std::size_t>(size()));
        vorn_lu_pivots(live("vorn::lu::pivot_rows"), rows.data(), nullptr);
        return rows;
    }
    std::vector<int> pivot_cols() const {
        const vorn_lu *f = live("vorn::lu::pivot_cols");
        std::vector<int> cols(static_cast<std::size_t>(n_cols_));
        vorn_lu_pivots(f, nullptr, cols.data());
        return cols;
    }
    // The determinant of the square matrix factored (zero when singular).
    T determinant() const {
        const char *what = "vorn::lu::determinant";
        detail::value_slot<T> slot;
        detail::validate(what, vorn_lu_determinant_validate, live(what), type_->ginfo, slot.raw());
        if (vorn_lu_determinant(lu_, type_->ginfo, slot.raw()) != VORN_LU_OK) detail::fail_bad_alloc();
        T v(std::move(slot.value()));
        const vorn_value_info *vi = type_->vinfo;
        if (vi->destroy) vi->destroy(vi->context, slot.raw());
        return v;
    }
    // Over doubles: the determinant in a form that neither overflows nor
    // underflows.
    scaled_determinant determinant_scaled() const {
        static_assert(std::is_same_v<T, double>, "determinant_scaled is for factors of doubles");
        const char *what = "vorn::lu::determinant_scaled";
        scaled_determinant d;
        detail::validate(what, vorn_lu_determinant_scaled_validate, live(what), &d.mantissa, &d.exponent);
        if (vorn_lu_determinant_scaled(lu_, &d.mantissa, &d.exponent) != VORN_LU_OK) detail::fail_bad_alloc();
        return d;
    }
    // A kernel basis, one column per column without a pivot (see
    // vorn_lu_kernel).
    matrix<T> kernel() const {
        vorn_matrix *k = nullptr;
        detail::validate("vorn::lu::kernel", vorn_lu_kernel_validate, live("vorn::lu::kernel"), type_->ginfo, &k);
        if (vorn_lu_kernel(lu_, type_->ginfo, &k) != VORN_LU_OK)
            detail::fail_bad_alloc();
        return matrix<T>::adopt(k, *type_);
    }
    // The inverse of the non-singular square matrix factored; an empty
    // owner when it is singular.
    matrix<T> inverse() const {
        const char *what = "vorn::lu::inverse";
        vorn_matrix *x = nullptr;
        detail::validate(what, vorn_lu_inverse_validate, live(what), type_->ginfo, &x);
        if (vorn_lu_inverse(lu_, type_->ginfo, &x) == VORN_LU_NO_MEMORY) detail::fail_bad_alloc();
        return matrix<T>::adopt(x, *type_);
    }
    // Over doubles: the estimate of the reciprocal 1-norm condition number
    // and the pivot growth of the factor of m (see vorn_lu_rcond).
    double rcond(const matrix<double> &m) const {
        static_assert(std::is_same_v<T, double>, "rcond is for factors of doubles");
        return measure(vorn_lu_rcond, vorn_lu_rcond_validate, m, "vorn::lu::rcond");
    }
    // The same for the matrix with its rows and columns scaled by powers of
    // two (see vorn_lu_rcond_equilibrated).
    double rcond_equilibrated(const matrix<double> &m) const {
        static_assert(std::is_same_v<T, double>, "rcond is for factors of doubles");
        return measure(vorn_lu_rcond_equilibrated, vorn_lu_rcond_validate, m, "vorn::lu::rcond_equilibrated");
    }
    // Over doubles: A x = b solved in place in rhs (at least size() values)
    // and refined with the residuals of m, the matrix factored, by at most
    // max_steps corrections (see vorn_lu_solve_refine); the backward error
    // of the result.
    double solve_refine(const matrix<double> &m, std::vector<double> &rhs, int max_steps = 5) const {
        static_assert(std::is_same_v<T, double>, "solve_refine is for factors of doubles");
        const char *what = "vorn::lu::solve_refine";
        const vorn_lu *f = live(what);
        double error = 0.0, none = 0.0;  // the C call wants a vector even of no values
        double *x = rhs.empty() ? &none : rhs.data();
        detail::validate(what, vorn_lu_solve_refine_validate, f, m.raw(), static_cast<const double *>(x), x,
                         max_steps);
        detail::check_argument(rhs.size() >= static_cast<std::size_t>(n_), what, "the right-hand side is too short");
        const int rc = vorn_lu_solve_refine(f, m.raw(), x, x, max_steps, &error);
        if (rc == VORN_LU_NO_MEMORY) detail::fail_bad_alloc();
        if (rc == VORN_LU_SINGULAR) detail::fail<state_error>(std::string(what) + ": the matrix is singular");
        return error;
    }
    double pivot_growth(const matrix<double> &m) const {
        static_assert(std::is_same_v<T, double>, "pivot_growth is for factors of doubles");
        return measure(vorn_lu_pivot_growth, vorn_lu_pivot_growth_validate, m, "vorn::lu::pivot_growth");
    }

  private:
    // Least squares shares the factorization's checks of a matrix and its
    // options.
    template <class U>
    friend lu_status least_squares(const matrix<U> &, const std::vector<U> &, int, std::vector<U> &,
                                   std::vector<U> *, const lu_options &);

    // A solve's result: a rank-revealing factor of rank below n has no
    // unique solution to give, which is a state of the factor, not a lack
    // of memory.
    static void solved(int rc, const char *what) {
        detail::executed(rc, what);
        if (rc == VORN_LU_NO_MEMORY) detail::fail_bad_alloc();
        if (rc == VORN_LU_SINGULAR) detail::fail<state_error>(std::string(what) + ": the matrix is singular");
    }
    // What `fn` measures of the factor of doubles and its matrix m, after
    // its validator.
    double measure(int (*fn)(const vorn_lu *, const vorn_matrix *, double *),
                   vorn_status (*validator)(const vorn_lu *, const vorn_matrix *, double *, vorn_check_info *),
                   const matrix<double> &m, const char *what) const {
        double r = 0.0;
        detail::validate(what, validator, live(what), m.raw(), &r);
        if (fn(lu_, m.raw(), &r) != VORN_LU_OK) detail::fail_bad_alloc();
        return r;
    }
    const vorn_lu *live(const char *what) const {
        if (!lu_) detail::fail<state_error>(std::string(what) + ": no factor (not factored, or singular)");
        if (stale_)
            detail::fail<state_error>(std::string(what) + ": the last refactorization failed part way");
        return lu_;
    }
    // The checks every factorization of m opens with; m's records.
    // The owner's records; whether they fit the matrix the call's
    // validator says, in the library's order.
    static const records<T> &factorable(const matrix<T> &m, const char *what) {
        if (!m) detail::fail<state_error>(std::string(what) + ": the owner holds no matrix");
        return m.type();
    }
    // The options as vorn.h takes them, checked by the library's validator
    // as every call taking them checks them.
    // The options as the library reads them; the call's validator checks
    // them where the library does (after the matrix and its records).
    static vorn_lu_options c_options(const lu_options &options) {
        const int ordering = static_cast<int>(options.ordering);
        const int pivot_rule = static_cast<int>(options.pivot_rule);
        vorn_lu_options o;
        vorn_lu_options_init(&o, sizeof o);
        o.ordering = ordering;
        o.score_slack = options.score_slack;
        o.threshold = options.threshold;
        o.pivot_rule = pivot_rule;
        o.magnitude = options.magnitude;
        o.magnitude_context = options.magnitude_context;
        o.rank_revealing = options.rank_revealing ? 1 : 0;
        o.rank_tolerance = options.rank_tolerance;
        o.progress = options.progress;
        o.progress_context = options.progress_context;
        o.executor = options.executor;
        return o;
    }
    // Takes the result of a factorization of m.
    lu_status adopt(int rc, vorn_lu *made, int col, const matrix<T> &m, bool rank_revealing, bool analyzed) {
        if (rc == VORN_LU_NO_MEMORY) detail::fail_bad_alloc();
        reset();
        if (rc == VORN_LU_SINGULAR) {
            singular_col_ = col;
            return lu_status::singular;
        }
        lu_ = made, type_ = &m.type(), n_ = m.rows(), n_cols_ = m.cols();
        singular_col_ = rank_revealing ? col : -1;
        analyzed_ = analyzed;
        return lu_status::factored;
    }
    [[noreturn]] static void changed_pattern(const char *what) {
        detail::fail<argument_error>(std::string(what) + ": the matrix's pattern is not the one analyzed");
    }
    vorn_lu *lu_ = nullptr;
    const records<T> *type_ = nullptr;
    int n_ = 0, n_cols_ = 0;
    int singular_col_ = -1;
    bool analyzed_ = false, stale_ = false;
};

// The reduced row echelon form of m and its rank (see vorn_lu_echelon).
template <class T>
matrix<T> echelon(const matrix<T> &m, int *rank = nullptr, const lu_options &options = lu_options()) {
    const char *what = "vorn::echelon";
    if (!m) detail::fail<state_error>(std::string(what) + ": the owner holds no matrix");
    const records<T> &type = m.type();
    vorn_lu_options o;
    vorn_lu_options_default(&o);
    o.score_slack = options.score_slack;
    o.threshold = options.threshold;
    o.pivot_rule = static_cast<int>(options.pivot_rule);
    o.magnitude = options.magnitude;
    o.magnitude_context = options.magnitude_context;
    o.rank_tolerance = options.rank_tolerance;
    vorn_matrix *r = nullptr;
    detail::validate(what, vorn_lu_echelon_validate, m.raw(), type.ginfo, &o, &r);
    if (vorn_lu_echelon(m.raw(), type.ginfo, &o, &r, rank) != VORN_LU_OK) detail::fail_bad_alloc();
    return matrix<T>::adopt(r, type);
}

// x = argmin ||m x - b|| for each of `cols` right-hand sides, for a tall
// m (rows() >= cols()) of full column rank, through the sparse LU of the
// augmented system (see vorn_lu_least_squares): exact over an exact field.
// b is a row-major block of m.rows() x cols values, only read; x becomes
// the m.cols() x cols solutions, and `residual`, when not null, the
// m.rows() x cols residuals b - m x. lu_status::singular, with x and
// residual unchanged, when the augmented system is singular: m without
// full column rank, or modulo p also A^T A singular there. std::bad_alloc
// when memory runs out.
template <class T>
lu_status least_squares(const matrix<T> &m, const std::vector<T> &b, int cols, std::vector<T> &x,
                        std::vector<T> *residual, const lu_options &options) {
    const char *what = "vorn::least_squares";
    const records<T> &type = lu<T>::factorable(m, what);
    const vorn_gaussianaugmentation_info *g = type.gainfo;
    const vorn_lu_options o = lu<T>::c_options(options);
    // The library's checks first; x and r are had once the sizes are known
    // good, so their places here only say that the call will have them.
    const std::size_t width = static_cast<std::size_t>(cols) * sizeof(T);
    detail::validate(what, vorn_lu_least_squares_validate, m.raw(), type.ginfo, g, &o,
                     static_cast<const void *>(&b), cols, width, static_cast<const void *>(&x), width,
                     residual ? static_cast<const void *>(residual) : nullptr, width);
    detail::check_argument(g->vinfo_augmentation == type.vinfo, what,
                           "the type has no augmentation records for its own values");
    detail::check_block_size(m.rows(), b.size(), cols, what);
    const std::size_t nx = static_cast<std::size_t>(m.cols()) * static_cast<std::size_t>(cols),
                      nr = residual ? static_cast<std::size_t>(m.rows()) * static_cast<std::size_t>(cols) : 0;
    std::allocator<T> alloc;
    T *raw_x = alloc.allocate(nx + 1), *raw_r = alloc.allocate(nr + 1);
    // An empty b has no data; any address will do, it is not read.
    const void *b_data = b.empty() ? static_cast<const void *>(raw_x) : b.data();
    const int rc = vorn_lu_least_squares(m.raw(), type.ginfo, g, &o, b_data, cols, width,
                                         raw_x, width, residual ? raw_r : nullptr, width);
    if (rc == VORN_LU_OK) {
        // The values the library made move into the vectors.
        const vorn_value_info *vi = type.vinfo;
        auto take = [&](T *raw, std::size_t count, std::vector<T> &out) {
            std::vector<T> made;
            made.reserve(count);
            for (std::size_t k = 0; k < count; ++k) {
                made.push_back(std::move(raw[k]));
                if (vi->destroy) vi->destroy(vi->context, raw + k);
            }
            out = std::move(made);
        };
        take(raw_x, nx, x);
        if (residual) take(raw_r, nr, *residual);
    }
    alloc.deallocate(raw_x, nx + 1);
    alloc.deallocate(raw_r, nr + 1);
    detail::executed(rc, what);
    if (rc == VORN_LU_NO_MEMORY) detail::fail_bad_alloc();
    return rc == VORN_LU_OK ? lu_status::factored : lu_status::singular;
}

// ---------------------------------------------------------------------------
// Multiplication
// ---------------------------------------------------------------------------

namespace detail {

// The operands and the records of a product: the library's checks of the
// product itself come from its validators.
template <class T>
const vorn_multiply_info *check_multiply(const matrix<T> &a, const matrix<T> &b, const char *what) {
    if (!a || !b) fail<state_error>(std::string(what) + ": an operand's owner holds no matrix");
    const vorn_multiply_info *minfo = a.type().minfo;
    check_argument(minfo != nullptr, what, "the type has no multiplication records");
    return minfo;
}

// Marks the cells of a x b where at least one pair of elements meets: the
// cells the library replaces.
template <class T>
std::vector<bool> meeting_cells(const matrix<T> &a, const matrix<T> &b) {
    const std::size_t n_cols = static_cast<std::size_t>(b.cols());
    std::vector<bool> meets(static_cast<std::size_t>(a.rows()) * n_cols, false);
    for (int i = 0; i < a.rows(); ++i)
        for (auto [k, a_ik] : a.row(i)) {
            (void)a_ik;
            for (auto [j, b_kj] : b.row(k)) {
                (void)b_kj;
                meets[static_cast<std::size_t>(i) * n_cols + static_cast<std::size_t>(j)] = true;
            }
        }
    return meets;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

// The library's thread executor, owned: `threads` threads (the caller's of
// each call among them) from construction to destruction. get() is what the
// calls that take an executor take; it may serve many calls, also from
// several threads (they then run one after the other). std::invalid_argument
// (vorn::argument_error) for fewer than one thread, std::bad_alloc when
// memory or a thread cannot be had.
class thread_executor {
  public:
    explicit thread_executor(int threads) {
        detail::validate("vorn::thread_executor", vorn_thread_executor_create_validate, threads);
        ex_ = vorn_thread_executor_create(threads);
        if (!ex_) detail::fail_bad_alloc();
    }
    thread_executor(thread_executor &&other) noexcept : ex_(other.ex_) { other.ex_ = nullptr; }
    thread_executor &operator=(thread_executor &&other) noexcept {
        if (this != &other) {
            vorn_thread_executor_free(ex_);
            ex_ = other.ex_;
            other.ex_ = nullptr;
        }
        return *this;
    }
    thread_executor(const thread_executor &) = delete;
    thread_executor &operator=(const thread_executor &) = delete;
    ~thread_executor() { vorn_thread_executor_free(ex_); }
    const vorn_executor *get() const noexcept { return ex_; }

  private:
    vorn_executor *ex_ = nullptr;
};

// out = a x b at every position where a pair of elements meets; out's other
// positions stay as they were. out may be a or b. With an executor the work
// is spread over its threads (T's operations then run on several threads at
// once), with the same result bit for bit.
template <class T>
void multiply(const matrix<T> &a, const matrix<T> &b, matrix<T> &out, const vorn_executor *executor) {
    const char *what = "vorn::multiply";
    const vorn_multiply_info *minfo = detail::check_multiply(a, b, what);
    if (!out) detail::fail<state_error>(std::string(what) + ": the result's owner holds no matrix");
    detail::validate(what, vorn_multiply_matrices_validate, a.raw(), b.raw(), out.raw(), minfo);
    const vorn_status status = vorn_multiply_matrices_parallel_status(a.raw(), b.raw(), out.raw(), minfo, executor);
    detail::executed(status, what);
    detail::stored(status);
}

template <class T>
void multiply(const matrix<T> &a, const matrix<T> &b, matrix<T> &out) {
    multiply(a, b, out, nullptr);
}

// The product a x b as a new matrix.
template <class T>
matrix<T> multiply(const matrix<T> &a, const matrix<T> &b, const vorn_executor *executor = nullptr) {
    detail::check_multiply(a, b, "vorn::multiply");
    matrix<T> out(a.type(), a.rows(), b.cols());
    multiply(a, b, out, executor);
    return out;
}

// The product into a row-major block of a.rows() x b.cols() values: cells
// where a pair meets are replaced by the sum, the others keep their values;
// rows spread over the executor's threads when there is one.
template <class T>
void multiply(const matrix<T> &a, const matrix<T> &b, std::vector<T> &dense,
              const vorn_executor *executor = nullptr) {
    const char *what = "vorn::multiply";
    const vorn_multiply_info *minfo = detail::check_multiply(a, b, what);
    detail::validate(what, vorn_multiply_matrices_to_densematrix_validate, a.raw(), b.raw(),
                     static_cast<std::size_t>(b.cols()) * sizeof(T), minfo);
    detail::check_argument(minfo->out->sizeof_value == sizeof(T), what, "the result records are not for T");
    detail::check_argument(
        dense.size() >= static_cast<std::size_t>(a.rows()) * static_cast<std::size_t>(b.cols()), what,
        "dense result smaller than a.rows() x b.cols()");
    const vorn_value_info *out = minfo->out;
    std::vector<std::size_t> replaced;
    std::vector<T> kept;
    if (out->destroy) {
        // The library writes the first product's bytes over a replaced cell
        // without releasing what the cell held: release it here first, kept
        // aside so that a call that runs out of memory can put it back.
        std::vector<bool> meets = detail::meeting_cells(a, b);
        for (std::size_t k = 0; k < meets.size(); ++k)
            if (meets[k]) replaced.push_back(k);
        kept.reserve(replaced.size());
        for (std::size_t k : replaced) kept.push_back(std::move(dense[k]));
        for (std::size_t k : replaced) out->destroy(out->context, &dense[k]);
    }
    const vorn_status status = vorn_multiply_matrices_to_densematrix_parallel_status(
        a.raw(), b.raw(), dense.data(), static_cast<std::size_t>(b.cols()) * sizeof(T), minfo, executor);
    // Out of memory no cell was written; over a broken executor every cell
    // holds its product, as on success.
    if (status == VORN_STATUS_NO_MEMORY)
        for (std::size_t i = 0; i < replaced.size(); ++i) ::new (&dense[replaced[i]]) T(std::move(kept[i]));
    detail::executed(status, what);
    detail::stored(status);
}

// ---------------------------------------------------------------------------
// Everyday operations: transpose, sums, scaling, matrix-vector products and
// compressed arrays, over the type's multiplication records (one type; the
// C calls take three)
// ---------------------------------------------------------------------------

// Compressed arrays: pointers per column (CSC) or per row (CSR), then an
// index and a value per stored element, indices ascending in each line.
enum class compressed_format { csc = VORN_CSC, csr = VORN_CSR };
enum class duplicates { refuse = VORN_DUPLICATES_REFUSE, sum = VORN_DUPLICATES_SUM };

template <class T, class Index = int32_t>
struct compressed {
    compressed_format format = compressed_format::csc;
    int n_rows = 0, n_cols = 0;
    std::vector<Index> pointers, indices;
    std::vector<T> values;
};

namespace detail {

template <class T>
const vorn_value_info *live_type(const matrix<T> &m, const char *what) {
    if (!m) fail<state_error>(std::string(what) + ": the owner holds no matrix");
    return m.raw()->vinfo;
}

template <class T>
const vorn_multiply_info *multiply_records(const matrix<T> &m, const char *what) {
    const vorn_value_info *vi = live_type(m, what);
    const vorn_multiply_info *minfo = m.type().minfo;
    check_argument(minfo != nullptr, what, "the type has no multiplication records");
    check_argument(minfo->in1 == vi && minfo->in2 == vi && minfo->out == vi, what,
                   "the multiplication records are for other value types");
    return minfo;
}

// The sum and product records of one type, from its multiplication record:
// the library's own for its doubles, so that they run inlined.
inline vorn_sum_info sum_records(const vorn_multiply_info *m) {
    if (m == &vorn_double_multiply_info) return vorn_double_sum_info;
    return {m->in1, m->in1, m->in1, m->multiply, m->multiply, m->add, m->context};
}
inline vorn_matvec_info matvec_records(const vorn_multiply_info *m) {
    if (m == &vorn_double_multiply_info) return vorn_double_matvec_info;
    return {m->in1, m->in1, m->in1, m->multiply, m->multiply, m->add, m->context};
}

inline void check_matrix_result(int rc, const char *what) {
    switch (rc) {
        case VORN_MATRIX_OK:
            return;
        case VORN_MATRIX_NO_MEMORY:
            fail_bad_alloc();
        case VORN_MATRIX_BAD_POINTERS:
            fail<argument_error>(std::string(what) + ": the pointers do not start at 0 or decrease");
        case VORN_MATRIX_BAD_INDEX:
            fail<argument_error>(std::string(what) + ": an index lies outside the matrix");
        case VORN_MATRIX_DUPLICATE:
            fail<argument_error>(std::string(what) + ": a position is given twice");
        default:
            fail<argument_error>(std::string(what) + ": too many elements for the index type");
    }
}

template <class Index>
constexpr int index_type_of() {
    static_assert(std::is_same_v<Index, int32_t> || std::is_same_v<Index, int64_t>,
                  "vorn: compressed indices are int32_t or int64_t");
    return std::is_same_v<Index, int32_t> ? VORN_INDEX_32 : VORN_INDEX_64;
}

}  // namespace detail

// The transpose as a new matrix (values copied), and in place.
template <class T>
matrix<T> transpose(const matrix<T> &m) {
    detail::live_type(m, "vorn::transpose");
    vorn_matrix *t = nullptr;
    detail::validate("vorn::transpose", vorn_matrix_transpose_validate, m.raw(), &t);
    detail::check_matrix_result(vorn_matrix_transpose(m.raw(), &t), "vorn::transpose");
    return matrix<T>::adopt(t, m.type());
}
template <class T>
void transpose_in_place(matrix<T> &m) {
    detail::live_type(m, "vorn::transpose_in_place");
    detail::validate("vorn::transpose_in_place", vorn_matrix_transpose_in_place_validate, m.raw());
    vorn_matrix_transpose_in_place(m.raw());
}

// alpha a + beta b as a new matrix.
template <class T>
matrix<T> add(const T &alpha, const matrix<T> &a, const T &beta, const matrix<T> &b) {
    const char *what = "vorn::add";
    const vorn_multiply_info *minfo = detail::multiply_records(a, what);
    detail::live_type(b, what);
    const vorn_sum_info sinfo = detail::sum_records(minfo);
    vorn_matrix *c = nullptr;
    detail::validate(what, vorn_matrix_add_validate, static_cast<const void *>(&alpha), a.raw(),
                     static_cast<const void *>(&beta), b.raw(), &sinfo, &c);
    detail::check_matrix_result(vorn_matrix_add(&alpha, a.raw(), &beta, b.raw(), &sinfo, &c), what);
    return matrix<T>::adopt(c, a.type());
}

// m = alpha m, m = diag(d) m, m = m diag(d); products that are zero empty
// their positions.
template <class T>
void scale(matrix<T> &m, const T &alpha) {
    const vorn_multiply_info *minfo = detail::multiply_records(m, "vorn::scale");
    detail::validate("vorn::scale", vorn_matrix_scale_validate, m.raw(), static_cast<const void *>(&alpha), minfo);
    detail::check_matrix_result(vorn_matrix_scale(m.raw(), &alpha, minfo), "vorn::scale");
}
template <class T>
void scale_rows(matrix<T> &m, const std::vector<T> &d) {
    const char *what = "vorn::scale_rows";
    const vorn_multiply_info *minfo = detail::multiply_records(m, what);
    detail::validate(what, vorn_matrix_scale_rows_validate, m.raw(), static_cast<const void *>(d.data()), minfo);
    detail::check_argument(d.size() == static_cast<std::size_t>(m.rows()), what, "d has not one value per row");
    detail::check_matrix_result(vorn_matrix_scale_rows(m.raw(), d.data(), minfo), what);
}
template <class T>
void scale_cols(matrix<T> &m, const std::vector<T> &d) {
    const char *what = "vorn::scale_cols";
    const vorn_multiply_info *minfo = detail::multiply_records(m, what);
    detail::validate(what, vorn_matrix_scale_cols_validate, m.raw(), static_cast<const void *>(d.data()), minfo);
    detail::check_argument(d.size() == static_cast<std::size_t>(m.cols()), what, "d has not one value per column");
    detail::check_matrix_result(vorn_matrix_scale_cols(m.raw(), d.data(), minfo), what);
}

// y = alpha op(a) x + beta y, op(a) = a or (transposed) a^T; for `cols`
// columns when x and y hold a column-major block of that many (leading
// dimensions the lengths of op(a)'s x and y).
template <class T>
void multiply(const T &alpha, const matrix<T> &a, const std::vector<T> &x, const T &beta, std::vector<T> &y,
              bool transposed = false, int cols = 1) {
    const char *what = "vorn::multiply";
    const vorn_multiply_info *minfo = detail::multiply_records(a, what);
    const int trans = transposed ? VORN_TRANSPOSE : VORN_NO_TRANSPOSE;
    const auto x_rows = static_cast<std::size_t>(transposed ? a.rows() : a.cols());
    const auto y_rows = static_cast<std::size_t>(transposed ? a.cols() : a.rows());
    const vorn_matvec_info info = detail::matvec_records(minfo);
    detail::validate(what, vorn_matrix_multiply_denseblock_validate, trans, static_cast<const void *>(&alpha),
                     a.raw(), cols, x_rows, static_cast<const void *>(&beta), y_rows, &info);
    detail::check_argument(x.size() == x_rows * static_cast<std::size_t>(cols), what, "x does not fit op(a)");
    detail::check_argument(y.size() == y_rows * static_cast<std::size_t>(cols), what, "y does not fit op(a)");
    detail::check_argument(static_cast<const void *>(&x) != static_cast<const void *>(&y), what,
                           "x and y are the same vector");
    detail::check_matrix_result(
        vorn_matrix_multiply_denseblock(trans, &alpha, a.raw(), cols,
                                        x.data(), x_rows, &beta, y.data(), y_rows, &info),
        what);
}

// A matrix from compressed arrays (values copied); positions given twice
// are summed or refused.
template <class T, class Index>
matrix<T> from_compressed(const records<T> &type, const compressed<T, Index> &c,
                          duplicates policy = duplicates::refuse) {
    const char *what = "vorn::from_compressed";
    detail::check_argument(type.vinfo && type.vinfo->sizeof_value == sizeof(T), what,
                           "the records have no descriptor for T");
    // The vectors hold what the library will read (checked before it reads
    // the pointers); the library's checks of the arrays follow.
    if (c.n_rows >= 0 && c.n_cols >= 0) {
        const auto n_major = static_cast<std::size_t>(c.format == compressed_format::csr ? c.n_rows : c.n_cols);
        detail::check_argument(c.pointers.size() == n_major + 1, what, "not one pointer per line and one more");
        detail::check_argument(c.indices.size() == c.values.size(), what, "indices and values differ in length");
        detail::check_argument(
            c.pointers[n_major] >= 0 && static_cast<std::size_t>(c.pointers[n_major]) <= c.indices.size(), what,
            "the pointers run past the entries");
    }
    detail::check_argument(policy == duplicates::refuse || !type.minfo || type.minfo->out == type.vinfo, what,
                           "the type's addition is not for T");
    const auto add = type.minfo ? type.minfo->add : nullptr;
    vorn_matrix *m = nullptr;
    detail::validate(what, vorn_matrix_from_compressed_validate, static_cast<int>(c.format),
                     detail::index_type_of<Index>(), c.n_rows, c.n_cols, static_cast<const void *>(c.pointers.data()),
                     static_cast<const void *>(c.indices.data()), static_cast<const void *>(c.values.data()),
                     type.vinfo, static_cast<int>(policy), add, &m);
    detail::check_matrix_result(
        vorn_matrix_from_compressed(static_cast<int>(c.format), detail::index_type_of<Index>(), c.n_rows, c.n_cols,
                                    c.pointers.data(), c.indices.data(), c.values.data(), type.vinfo,
                                    static_cast<int>(policy), add, type.minfo ? type.minfo->context : nullptr, &m),
        what);
    return matrix<T>::adopt(m, type);
}

// The matrix as compressed arrays (values copied).
template <class T, class Index = int32_t>
compressed<T, Index> to_compressed(const matrix<T> &m, compressed_format format = compressed_format::csc) {
    const char *what = "vorn::to_compressed";
    const vorn_value_info *vi = detail::live_type(m, what);
    compressed<T, Index> c;
    c.format = format, c.n_rows = m.rows(), c.n_cols = m.cols();
    const std::size_t nnz = vorn_matrix_nnz(m.raw());
    c.pointers.resize(static_cast<std::size_t>(format == compressed_format::csr ? m.rows() : m.cols()) + 1);
    c.indices.resize(nnz);
    // The library duplicates into raw storage; the values then move into
    // the vector.
    struct raw_block {
        T *p;
        std::size_t n;
        ~raw_block() {
            if (p) std::allocator<T>().deallocate(p, n);
        }
    } raw{nnz ? std::allocator<T>().allocate(nnz) : nullptr, nnz};
    detail::validate(what, vorn_matrix_to_compressed_validate, m.raw(), static_cast<int>(format),
                     detail::index_type_of<Index>(), static_cast<const void *>(c.pointers.data()),
                     static_cast<const void *>(c.indices.data()));
    detail::check_matrix_result(vorn_matrix_to_compressed(m.raw(), static_cast<int>(format),
                                                          detail::index_type_of<Index>(), c.pointers.data(),
                                                          c.indices.data(), raw.p),
                                what);
    c.values.reserve(nnz);
    for (std::size_t k = 0; k < nnz; ++k) {
        c.values.push_back(std::move(raw.p[k]));
        if (vi->destroy) vi->destroy(vi->context, raw.p + k);
    }
    return c;
}

// ---------------------------------------------------------------------------
// Matrix Market
// ---------------------------------------------------------------------------

// A Matrix Market text that could not be read or written (VORN_STATUS_BAD_INPUT,
// VORN_STATUS_DUPLICATE or VORN_STATUS_IO_ERROR): what() is the library's
// message ("line 17: ..."); line() (0: the file as a whole) and reason()
// let a caller put its file's name in front.
class market_error : public std::runtime_error, public error {
  public:
    market_error(int status, const vorn_mm_error &e)
        : std::runtime_error(e.message), status_(status), line_(e.line), reason_(e.reason) {}
    const char *what() const noexcept override { return std::runtime_error::what(); }
    int status() const noexcept { return status_; }
    int64_t line() const noexcept { return line_; }
    const std::string &reason() const noexcept { return reason_; }

  private:
    int status_;
    int64_t line_;
    std::string reason_;
};

enum class market_format { coordinate = VORN_MM_COORDINATE, array = VORN_MM_ARRAY };
enum class market_field { real = VORN_MM_REAL, integer = VORN_MM_INTEGER, pattern = VORN_MM_PATTERN };
enum class market_symmetry {
    general = VORN_MM_GENERAL,
    symmetric = VORN_MM_SYMMETRIC,
    skew_symmetric = VORN_MM_SKEW_SYMMETRIC
};

// How a matrix is written: symmetric storage only when asked for and the
// matrix is so; `comment` lines after the banner (each gets its '%').
struct market_layout {
    market_format format = market_format::coordinate;
    market_field field = market_field::real;
    market_symmetry symmetry = market_symmetry::general;
    std::string comment;
};

namespace detail {

[[noreturn]] inline void fail_market(int status, const vorn_mm_error &e) {
    if (status == VORN_STATUS_NO_MEMORY) fail_bad_alloc();
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
    throw market_error(status, e);
#else
    std::fprintf(stderr, "vorn.hpp: %s\n", e.message);
    std::abort();
#endif
}

// The records' tie to T and to the values: this layer's own check, made
// after the library's (which the values' descriptor passes first).
template <class T>
void check_market_values(const records<T> &type, const vorn_mm_values &values, const char *what) {
    check_argument(type.vinfo && type.vinfo->sizeof_value == sizeof(T), what, "the records have no descriptor for T");
    check_argument(values.vinfo == type.vinfo, what, "the values' descriptor is not the records'");
}

// The entries after `header`, checked as vorn_mm_read_entries checks them.
template <class T>
matrix<T> read_market_entries(const char *what, std::FILE *file, const vorn_mm_header &header,
                              const records<T> &type, const vorn_mm_values &values, duplicates policy) {
    vorn_matrix *m = nullptr;
    validate(what, vorn_mm_read_entries_validate, file, &header, &values, static_cast<int>(policy), &m);
    check_market_values(type, values, what);
    vorn_mm_error e{};
    const int rc = vorn_mm_read_entries(file, &header, &values, static_cast<int>(policy), &m, &e);
    if (rc != VORN_STATUS_OK) fail_market(rc, e);
    return matrix<T>::adopt(m, type);
}

inline vorn_mm_header read_market_header(const char *what, std::FILE *file) {
    vorn_mm_header h{};
    validate(what, vorn_mm_read_header_validate, file, &h);
    vorn_mm_error e{};
    const int rc = vorn_mm_read_header(file, &h, &e);
    if (rc != VORN_STATUS_OK) fail_market(rc, e);
    return h;
}

}  // namespace detail

// The banner and size line of the Matrix Market text at `file`, which is
// left just past the size line (read_matrix_market_entries goes on).
inline vorn_mm_header read_matrix_market_header(std::FILE *file) {
    return detail::read_market_header("vorn::read_matrix_market_header", file);
}

// The entries after `header`, to the end of `file`, over `type` with
// `values` (whose descriptor is the type's) for the text of each value.
template <class T>
matrix<T> read_matrix_market_entries(std::FILE *file, const vorn_mm_header &header, const records<T> &type,
                                     const vorn_mm_values &values, duplicates policy = duplicates::refuse) {
    return detail::read_market_entries("vorn::read_matrix_market_entries", file, header, type, values, policy);
}

inline matrix<double> read_matrix_market_entries(std::FILE *file, const vorn_mm_header &header,
                                                 duplicates policy = duplicates::refuse) {
    return read_matrix_market_entries(file, header, double_records(), vorn_mm_double_values, policy);
}

// A whole Matrix Market text: the header, then the entries, checked as
// vorn_mm_read checks them (the header's check once the header is read).
template <class T>
matrix<T> read_matrix_market(std::FILE *file, const records<T> &type, const vorn_mm_values &values,
                             duplicates policy = duplicates::refuse) {
    const char *what = "vorn::read_matrix_market";
    vorn_matrix *unused = nullptr;
    const int dup = static_cast<int>(policy);
    detail::validate(what, vorn_mm_read_validate, file, &values, dup, &unused, nullptr);
    detail::check_market_values(type, values, what);
    const vorn_mm_header header = detail::read_market_header(what, file);
    detail::validate(what, vorn_mm_read_validate, file, &values, dup, &unused, &header);
    return detail::read_market_entries(what, file, header, type, values, policy);
}

inline matrix<double> read_matrix_market(std::FILE *file, duplicates policy = duplicates::refuse) {
    return read_matrix_market(file, double_records(), vorn_mm_double_values, policy);
}

// Writes m as Matrix Market text to `file` (the caller closes it).
template <class T>
void write_matrix_market(std::FILE *file, const matrix<T> &m, const vorn_mm_values &values,
                         const market_layout &layout = {}) {
    const char *what = "vorn::write_matrix_market";
    detail::live_type(m, what);
    detail::validate(what, vorn_mm_write_validate, file, m.raw(), &values, static_cast<int>(layout.format),
                     static_cast<int>(layout.field), static_cast<int>(layout.symmetry));
    vorn_mm_error e{};
    const int rc = vorn_mm_write(file, m.raw(), &values, static_cast<int>(layout.format),
                                 static_cast<int>(layout.field), static_cast<int>(layout.symmetry),
                                 layout.comment.empty() ? nullptr : layout.comment.c_str(), &e);
    if (rc != VORN_STATUS_OK) detail::fail_market(rc, e);
}

inline void write_matrix_market(std::FILE *file, const matrix<double> &m, const market_layout &layout = {}) {
    write_matrix_market(file, m, vorn_mm_double_values, layout);
}

}  // namespace vorn

#endif  // VORN_HPP
