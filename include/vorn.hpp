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
 *   Other types are refused at compile time.
 * - vorn::matrix<T> and vorn::vector<T> own a vorn_matrix / vorn_vector:
 *   move-only, released by their destructor, with typed set and get.
 * - vorn::solve(...) consumes its coefficient matrix whatever the result and
 *   returns a vorn::solve_status, so no caller touches a matrix that a failed
 *   elimination has already freed.
 * - Descriptor identity is by address: every value_type object is a type of
 *   its own, and matrices made from two of them do not mix. A value_type must
 *   outlive every matrix and vector made with it; it is neither copied nor
 *   moved.
 *
 * The header throws std::bad_alloc when a matrix or vector cannot be made and
 * std::out_of_range / std::invalid_argument on misuse it detects itself; built
 * without exceptions it aborts instead. The library's own contract checks end
 * the process as vorn.h describes. Functions called back by the library
 * (T's operators, an underspecified callback) must not throw: the library is
 * C and cannot unwind, so an exception there ends the process.
 */
#ifndef VORN_HPP
#define VORN_HPP

#include "vorn.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorn {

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

[[noreturn]] inline void fail_bad_alloc() {
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
    throw std::bad_alloc();
#else
    std::fputs("vorn.hpp: out of memory\n", stderr);
    std::abort();
#endif
}

[[noreturn]] inline void fail_usage(bool range, const char *what) {
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
    if (range) throw std::out_of_range(what);
    throw std::invalid_argument(what);
#else
    (void)range;
    std::fprintf(stderr, "vorn.hpp: %s\n", what);
    std::abort();
#endif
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
};

// The library's own records for doubles: its descriptor, its pivot score and
// its inlined arithmetic.
inline const records<double> &double_records() {
    static const records<double> r{&vorn_double_value_info, &vorn_double_gaussian_info,
                                   &vorn_double_gaussianaugmentation_info, &vorn_double_multiply_info};
    return r;
}

// The descriptor and records of T, built from T's constructors and
// operators; the object itself is their context. For a T that is not
// trivially copyable the descriptor has `copy` (copy construction) and
// `destroy` (the destructor). Arithmetic, when T has it:
// - `multiply` constructs the product into storage it never reads: the
//   library hands it raw memory or a product it has finished with;
// - `divide`, `subtract` and `add` are called in place (out is a) and assign
//   the result after computing it from both operands.
// A pivot score function, when given, ranks pivot candidates (larger is
// better, -1 or less never taken, and a zero must score -1 or less);
// without one the pivot is the first candidate that is not zero.
template <class T>
class value_type : public records<T> {
    static_assert(!std::is_const_v<T> && !std::is_volatile_v<T> && !std::is_reference_v<T>,
                  "vorn::value_type<T>: T must be a plain object type");
    static_assert(is_relocatable_v<T>,
                  "vorn::value_type<T>: the library moves values as bytes, so T must be trivially "
                  "copyable or declared relocatable by specialising vorn::is_relocatable<T>");
    static_assert(alignof(T) <= alignof(std::max_align_t),
                  "vorn::value_type<T>: the library aligns values to alignof(max_align_t) only");
    static_assert(std::is_copy_constructible_v<T>, "vorn::value_type<T>: T must be copy constructible");

  public:
    using pivot_score_fn = int (*)(const T &);

    // Whether the descriptor gets `copy` and `destroy`.
    static constexpr bool owns_resources = !std::is_trivially_copyable_v<T>;

    explicit value_type(pivot_score_fn score = nullptr)
        : zero_(value_traits<T>::zero()), one_(value_traits<T>::one()), score_(score) {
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
            ginfo_ = {&info_, &divide_fn, &multiply_fn, &subtract_fn, score ? &score_fn : nullptr, this};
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

    const vorn_value_info *descriptor() const { return &info_; }
    const T &zero() const { return zero_; }
    const T &one() const { return one_; }
    bool is_zero(const T &v) const { return v == zero_; }

  private:
    static const value_type &self(void *context) { return *static_cast<const value_type *>(context); }

    // zero, one and copy write storage whose previous bytes are not a value.
    static void zero_fn(void *c, void *out) noexcept { ::new (out) T(self(c).zero_); }
    static void one_fn(void *c, void *out) noexcept { ::new (out) T(self(c).one_); }
    static int is_zero_fn(void *c, const void *v) noexcept { return self(c).is_zero(detail::at<T>(v)) ? 1 : 0; }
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
// Owners
// ---------------------------------------------------------------------------

// Owns one vorn_matrix of T values.
template <class T>
class matrix {
  public:
    matrix() noexcept = default;
    // An empty n_rows x n_cols matrix; std::bad_alloc when memory runs out.
    matrix(const records<T> &type, int n_rows, int n_cols) : type_(&type) {
        if (n_rows < 0 || n_cols < 0) detail::fail_usage(false, "vorn::matrix: negative dimension");
        m_ = vorn_matrix_alloc(n_rows, n_cols, type.vinfo);
        if (!m_) detail::fail_bad_alloc();
    }
    // Takes over a matrix made with type.vinfo.
    static matrix adopt(vorn_matrix *m, const records<T> &type) noexcept { return matrix(m, &type); }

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
    const records<T> &type() const noexcept { return *type_; }
    int rows() const noexcept { return m_->n_rows; }
    int cols() const noexcept { return m_->n_cols; }

    // Stores a copy of `value` (or empties the position when it is zero).
    void set(int row, int col, T value) {
        detail::value_slot<T> slot;
        T *p = ::new (slot.raw()) T(std::move(value));
        if constexpr (std::is_trivially_destructible_v<T>) {
            vorn_matrix_set(m_, row, col, p);
        } else {
            // A zero is not taken over by the matrix and stays ours to
            // destroy; a stored value now belongs to its element.
            const vorn_value_info *vi = type_->vinfo;
            const bool stays_ours = vi->is_zero(vi->context, p) != 0;
            vorn_matrix_set(m_, row, col, p);
            if (stays_ours) p->~T();
        }
    }

    // A copy of the value at (row, col); the type's zero where nothing is
    // stored, also for a col outside the matrix.
    T get(int row, int col) const {
        if (row < 0 || row >= m_->n_rows) detail::fail_usage(true, "vorn::matrix::get: row out of range");
        detail::value_slot<T> slot;
        vorn_matrix_get(m_, row, col, slot.raw());
        // The bytes are the matrix's value itself, so copy them and leave
        // them undestroyed.
        return T(slot.value());
    }

    // f(row, col, value) for every stored element, row by row in ascending
    // column; reads row lists only.
    template <class F>
    void for_each(F &&f) const {
        for (int32_t i = 0; i < m_->n_rows; ++i)
            for (const vorn_element *e = m_->rows[i]; e; e = e->row_next)
                f(e->row, e->col, detail::at<T>(static_cast<const void *>(VORN_M_VALUE(e))));
    }
    std::size_t stored() const noexcept {
        std::size_t n = 0;
        for (int32_t i = 0; i < m_->n_rows; ++i)
            for (const vorn_element *e = m_->rows[i]; e; e = e->row_next) ++n;
        return n;
    }

    void clear() noexcept { vorn_matrix_clear(m_); }
    // The unit diagonal; what the matrix held is cleared first.
    void identity() noexcept { vorn_matrix_identity(m_); }
    // Lays src over this matrix (the descriptor's copy duplicates values).
    void copy_from(const matrix &src) { vorn_matrix_copy(m_, src.m_); }
    // An independent duplicate.
    matrix clone() const {
        matrix c(*type_, rows(), cols());
        c.copy_from(*this);
        return c;
    }

  private:
    matrix(vorn_matrix *m, const records<T> *type) noexcept : m_(m), type_(type) {}
    vorn_matrix *m_ = nullptr;
    const records<T> *type_ = nullptr;
};

template <class T>
matrix(const value_type<T> &, int, int) -> matrix<T>;

// Owns one vorn_vector of T values.
template <class T>
class vector {
  public:
    vector() noexcept = default;
    vector(const records<T> &type, int size) : type_(&type) {
        if (size < 0) detail::fail_usage(false, "vorn::vector: negative size");
        v_ = vorn_vector_alloc(size, type.vinfo);
        if (!v_) detail::fail_bad_alloc();
    }
    static vector adopt(vorn_vector *v, const records<T> &type) noexcept { return vector(v, &type); }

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
    const records<T> &type() const noexcept { return *type_; }
    int size() const noexcept { return v_->size; }

    void set(int n, T value) {
        detail::value_slot<T> slot;
        T *p = ::new (slot.raw()) T(std::move(value));
        if constexpr (std::is_trivially_destructible_v<T>) {
            vorn_vector_set(v_, n, p);
        } else {
            const vorn_value_info *vi = type_->vinfo;
            const bool stays_ours = vi->is_zero(vi->context, p) != 0;
            vorn_vector_set(v_, n, p);
            if (stays_ours) p->~T();
        }
    }
    T get(int n) const {
        detail::value_slot<T> slot;
        vorn_vector_get(v_, n, slot.raw());
        return T(slot.value());
    }
    // f(index, value) for every stored position, ascending.
    template <class F>
    void for_each(F &&f) const {
        for (const vorn_vector_element *e = v_->head; e; e = e->next)
            f(e->index, detail::at<T>(static_cast<const void *>(vorn_vector_element_value(e))));
    }

  private:
    vector(vorn_vector *v, const records<T> *type) noexcept : v_(v), type_(type) {}
    vorn_vector *v_ = nullptr;
    const records<T> *type_ = nullptr;
};

template <class T>
vector(const value_type<T> &, int) -> vector<T>;

// ---------------------------------------------------------------------------
// Solving
// ---------------------------------------------------------------------------

// solved: every column had a pivot, the right-hand sides hold the solution.
// no_pivot: a column had none; the right-hand sides hold the operations of
// the columns before it.
enum class [[nodiscard]] solve_status { solved = 0, no_pivot = -1 };

namespace detail {

template <class T>
vorn_matrix *take_coefficients(matrix<T> &m) {
    if (!m) fail_usage(false, "vorn::solve: empty coefficient matrix");
    if (!m.type().ginfo || !m.type().gainfo) fail_usage(false, "vorn::solve: the type has no elimination records");
    return m.release();
}

// The engine leaves the identity behind on success, and has freed the
// matrix itself on failure.
inline solve_status finish(vorn_matrix *m, int rc) {
    if (rc == 0) {
        vorn_matrix_free(m);
        return solve_status::solved;
    }
    return solve_status::no_pivot;
}

template <class T, class F>
int accept_trampoline(void *context, uint32_t column, void *row) noexcept {
    return (*static_cast<F *>(context))(column, static_cast<T *>(row)) ? 1 : 0;
}

template <class T>
void check_rhs(const matrix<T> &m, std::size_t size, int cols) {
    if (cols < 0 || size < static_cast<std::size_t>(m.rows()) * static_cast<std::size_t>(cols))
        fail_usage(false, "vorn::solve: right-hand side smaller than the coefficient rows");
}

}  // namespace detail

// Solves m x = b for a dense block of m.rows() rows, `cols` values per row,
// rows `stride` bytes apart (at least cols * sizeof(T)); the block receives
// x. Consumes m whatever the result.
template <class T>
solve_status solve(matrix<T> &&m, T *block, int cols, std::size_t stride) {
    vorn_matrix *c = detail::take_coefficients(m);
    const records<T> &type = m.type();
    return detail::finish(c, vorn_gaussian_densematrix(c, type.ginfo, block, cols, stride, type.gainfo));
}

// The same for a row-major block of m.rows() x cols values in a std::vector.
template <class T>
solve_status solve(matrix<T> &&m, std::vector<T> &block, int cols) {
    if (m) detail::check_rhs(m, block.size(), cols);
    return solve(std::move(m), block.data(), cols, static_cast<std::size_t>(cols) * sizeof(T));
}

// Solves m x = b for one right-hand side of at least m.rows() values.
template <class T>
solve_status solve(matrix<T> &&m, std::vector<T> &rhs) {
    if (m) detail::check_rhs(m, rhs.size(), 1);
    vorn_matrix *c = detail::take_coefficients(m);
    const records<T> &type = m.type();
    return detail::finish(c, vorn_gaussian_densevector(c, type.ginfo, rhs.data(), type.gainfo));
}

// Solves with sparse right-hand sides (at least m.rows() rows), kept sparse.
template <class T>
solve_status solve(matrix<T> &&m, matrix<T> &augmentation) {
    vorn_matrix *c = detail::take_coefficients(m);
    const records<T> &type = m.type();
    return detail::finish(c, vorn_gaussian_matrix(c, type.ginfo, augmentation.raw(), type.gainfo));
}

// As solve for a dense block, with a column without a pivot offered to
// accept(column, row): `row` points at the cols values of the empty equation
// the engine proposes, which become that column's variable if accept returns
// true (it may overwrite them); false makes the solve fail.
template <class T, class Accept>
solve_status solve_underspecified(matrix<T> &&m, T *block, int cols, std::size_t stride, Accept &&accept) {
    using F = std::remove_reference_t<Accept>;
    vorn_matrix *c = detail::take_coefficients(m);
    const records<T> &type = m.type();
    int rc = vorn_gaussian_densematrix_underspecified(c, type.ginfo, block, cols, stride, type.gainfo,
                                                      &detail::accept_trampoline<T, F>,
                                                      const_cast<void *>(static_cast<const void *>(&accept)));
    return detail::finish(c, rc);
}

template <class T, class Accept>
solve_status solve_underspecified(matrix<T> &&m, std::vector<T> &rhs, Accept &&accept) {
    if (m) detail::check_rhs(m, rhs.size(), 1);
    return solve_underspecified(std::move(m), rhs.data(), 1, sizeof(T), std::forward<Accept>(accept));
}

// Sparse right-hand sides with exactly m.rows() rows; every column without
// a pivot that has an empty equation takes that equation's right-hand side.
template <class T>
solve_status solve_underspecified(matrix<T> &&m, matrix<T> &augmentation) {
    vorn_matrix *c = detail::take_coefficients(m);
    const records<T> &type = m.type();
    return detail::finish(c, vorn_gaussian_matrix_underspecified(c, type.ginfo, augmentation.raw(), type.gainfo));
}

// ---------------------------------------------------------------------------
// Multiplication
// ---------------------------------------------------------------------------

namespace detail {

template <class T>
const vorn_multiply_info *multiply_records(const matrix<T> &a) {
    if (!a.type().minfo) fail_usage(false, "vorn::multiply: the type has no multiplication records");
    return a.type().minfo;
}

// Marks the cells of a x b where at least one pair of elements meets: the
// cells the library replaces.
template <class T>
std::vector<bool> meeting_cells(const matrix<T> &a, const matrix<T> &b) {
    const std::size_t n_cols = static_cast<std::size_t>(b.cols());
    std::vector<bool> meets(static_cast<std::size_t>(a.rows()) * n_cols, false);
    const vorn_matrix *ma = a.raw(), *mb = b.raw();
    for (int32_t i = 0; i < ma->n_rows; ++i)
        for (const vorn_element *p = ma->rows[i]; p; p = p->row_next) {
            if (p->col >= static_cast<uint32_t>(mb->n_rows)) continue;
            for (const vorn_element *q = mb->rows[p->col]; q; q = q->row_next)
                meets[static_cast<std::size_t>(i) * n_cols + q->col] = true;
        }
    return meets;
}

}  // namespace detail

// out = a x b at every position where a pair of elements meets; out's other
// positions stay as they were.
template <class T>
void multiply(const matrix<T> &a, const matrix<T> &b, matrix<T> &out) {
    vorn_multiply_matrices(a.raw(), b.raw(), out.raw(), detail::multiply_records(a));
}

// The product a x b as a new matrix.
template <class T>
matrix<T> multiply(const matrix<T> &a, const matrix<T> &b) {
    matrix<T> out(a.type(), a.rows(), b.cols());
    multiply(a, b, out);
    return out;
}

// The product into a row-major block of a.rows() x b.cols() values: cells
// where a pair meets are replaced by the sum, the others keep their values.
template <class T>
void multiply(const matrix<T> &a, const matrix<T> &b, std::vector<T> &dense) {
    if (a.cols() != b.rows()) detail::fail_usage(false, "vorn::multiply: a.cols() != b.rows()");
    if (dense.size() < static_cast<std::size_t>(a.rows()) * static_cast<std::size_t>(b.cols()))
        detail::fail_usage(false, "vorn::multiply: dense result smaller than a.rows() x b.cols()");
    const vorn_multiply_info *minfo = detail::multiply_records(a);
    if constexpr (!std::is_trivially_destructible_v<T>) {
        // The library writes the first product's bytes over a replaced cell
        // without releasing what the cell held: release it here first.
        std::vector<bool> meets = detail::meeting_cells(a, b);
        for (std::size_t k = 0; k < meets.size(); ++k)
            if (meets[k]) dense[k].~T();
    }
    vorn_multiply_matrices_to_densematrix(a.raw(), b.raw(), dense.data(),
                                          static_cast<std::size_t>(b.cols()) * sizeof(T), minfo);
}

}  // namespace vorn

#endif  // VORN_HPP
