// The rank-revealing LU and what is built on it: rank, pivots, determinant,
// kernel, reduced row echelon form, inverse and the transposed solve, over
// GF(p) and the rationals against a dense reference, on every shape (wide,
// tall, zero, empty, 1 x 1, rank-deficient, structurally singular); values
// that own memory; numerical rank over doubles; the contract checks.
#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "child.hpp"
#include "dense.hpp"
#include "invariants.hpp"
#include "lu_helpers.hpp"
#include "value_types.hpp"
#include "vorn.h"

using namespace vorn_test;

namespace {

// ---------------------------------------------------------------------------
// Two exact fields, seen the same way by the tests
// ---------------------------------------------------------------------------

// An exact rational owning its limbs, for the dense reference.
struct rat {
    // Owned by the object: the constructors initialize it and the destructor clears it, so it is a
    // valid GMP rational for the whole lifetime of a rat. Operations may therefore write to it
    // without an mpq_init first.
    mpq_t v;
    rat() { mpq_init(v); }
    explicit rat(mpq_srcptr x) {
        mpq_init(v);
        mpq_set(v, x);
    }
    // Delegates to the constructor above, so a copy gets its own limbs. A member-wise copy would
    // share the limb pointers and clear them twice. As no move operations are declared, std::swap
    // in rref and determinant also works through deep copies.
    rat(const rat &o) : rat(o.v) {}
    rat &operator=(const rat &o) {
        // The target is already initialized, so it is only set; another mpq_init here would leak
        // its limbs. Self-assignment does no harm, which matters because rref swaps a row with
        // itself when the pivot is already in place.
        mpq_set(v, o.v);
        return *this;
    }
    ~rat() { mpq_clear(v); }
    // mpq_equal compares numerator and denominator as they stand, which is correct only for
    // canonical fractions. The values here come from GMP arithmetic or from integers over 1, so
    // they are in lowest terms.
    bool operator==(const rat &o) const { return mpq_equal(v, o.v) != 0; }
};

// GoogleTest finds this function by argument-dependent lookup when it prints a rat in a failed
// comparison, so the message shows a fraction in base 10 instead of the raw bytes of the struct.
void PrintTo(const rat &x, std::ostream *os) {
    char *s = mpq_get_str(nullptr, 10, x.v);
    *os << s;
    // mpq_get_str allocates the string with GMP's current allocator, so it has to go back through
    // the matching release function. That function also takes the block size, which is the string
    // length plus one for the terminator.
    void (*release)(void *, size_t);
    mp_get_memory_functions(nullptr, nullptr, &release);
    release(s, std::strlen(s) + 1);
}

// GF(p), p = 2^31 - 1, with the records of the test support.
struct gfp_field {
    using T = uint32_t;
    // The accessors below hand out addresses of records inside this member, so the field object
    // must outlive whatever still uses those records.
    gfp f;
    const vorn_value_info *info() const { return &f.info; }
    // The pivot is the first non-zero, or (scored) any non-zero of rank 0.
    const vorn_gaussian_info *ginfo(bool scored) const { return scored ? &f.ginfo_scored : &f.ginfo; }
    const vorn_gaussianaugmentation_info *gainfo() const { return &f.gainfo; }
    // Together with the functions below, this forms the interface that the dense reference and the
    // tests use, so one template body runs over each of the fields. A new field must supply the
    // same names with the same meaning.
    static T of(long k) { return gfp::of(k); }
    static bool is_zero(const T &a) { return a == 0; }
    static T add(const T &a, const T &b) { return gfp::add(a, b); }
    static T sub(const T &a, const T &b) { return gfp::sub(a, b); }
    static T mul(const T &a, const T &b) { return gfp::mul(a, b); }
    static T div(const T &a, const T &b) { return gfp::div(a, b); }
    // Writes a new value into raw storage; reads one.
    static void put(void *raw, const T &x) { gfp::put(raw, x); }
    static T get(const void *v) { return gfp::get(v); }
    // The values are plain integers that own nothing, so there is nothing to release. The function
    // exists because the tests destroy raw values the same way for the rationals, where it is
    // needed.
    static void destroy(void *) {}
};

// GF(2) and GF(4) (characteristic two): integers map to GF(2), the one
// ring map there is, and GF(4)'s other elements come from draws of the field.
template <uint32_t Q>
struct gf2k_field {
    using T = uint32_t;
    gf2k<Q> f;
    const vorn_value_info *info() const { return &f.info; }
    const vorn_gaussian_info *ginfo(bool scored) const { return scored ? &f.ginfo_scored : &f.ginfo; }
    const vorn_gaussianaugmentation_info *gainfo() const { return &f.gainfo; }
    // Keeps the parity of k, for negative numbers too: -3 and 1 both become 1, and 2 becomes 0. A
    // matrix can therefore lose non-zeros and rank on its way into the field.
    static T of(long k) { return static_cast<T>(k & 1); }
    static bool is_zero(const T &a) { return a == 0; }
    static T add(const T &a, const T &b) { return gf2k<Q>::add(a, b); }
    // Addition serves as subtraction because in characteristic two each element is its own
    // negative.
    static T sub(const T &a, const T &b) { return gf2k<Q>::add(a, b); }
    static T mul(const T &a, const T &b) { return gf2k<Q>::mul(a, b); }
    static T div(const T &a, const T &b) { return gf2k<Q>::div(a, b); }
    static void put(void *raw, const T &x) { gf2k<Q>::put(raw, x); }
    static T get(const void *v) { return gf2k<Q>::get(v); }
    static void destroy(void *) {}
};
using gf2_field = gf2k_field<2>;
using gf4_field = gf2k_field<4>;

// Exact rationals over the records of the test support.
struct rational_field {
    using T = rat;
    rational_type records;
    static mpq_ptr at(void *v) { return rational_type::at(v); }
    static mpq_srcptr at(const void *v) { return rational_type::at(v); }

    const vorn_value_info *info() const { return &records.info; }
    // The pivot is the first non-zero, or (scored) any non-zero.
    const vorn_gaussian_info *ginfo(bool scored) const {
        return scored ? &records.ginfo_scored : &records.ginfo;
    }
    const vorn_gaussianaugmentation_info *gainfo() const { return &records.gainfo; }
    static T of(long k) {
        T r;
        // A denominator of 1 is already canonical, so no mpq_canonicalize is needed.
        mpq_set_si(r.v, k, 1);
        return r;
    }
    static bool is_zero(const T &a) { return mpq_sgn(a.v) == 0; }
    // A fresh result of one of GMP's binary operations.
    template <void (*op)(mpq_ptr, mpq_srcptr, mpq_srcptr)>
    static T apply(const T &a, const T &b) {
        // GMP writes only into initialized variables, and the default constructor provides one.
        // The operands stay untouched, so the result may be assigned back over either of them, as
        // the elimination loops do.
        T r;
        op(r.v, a.v, b.v);
        return r;
    }
    static T add(const T &a, const T &b) { return apply<mpq_add>(a, b); }
    static T sub(const T &a, const T &b) { return apply<mpq_sub>(a, b); }
    static T mul(const T &a, const T &b) { return apply<mpq_mul>(a, b); }
    // GMP aborts on a division by zero. The reference code divides only by pivots that it has just
    // found to be non-zero.
    static T div(const T &a, const T &b) { return apply<mpq_div>(a, b); }
    static void put(void *raw, const T &x) {
        // Raw storage holds no rational yet, so it is initialized before it is set. Calling this
        // on a slot that already holds a value would leak the old limbs; destroy is the
        // counterpart that ends the value's life.
        mpq_init(at(raw));
        mpq_set(at(raw), x.v);
    }
    // The result is a deep copy, so the raw value can be destroyed right after it is read, as the
    // checks of the determinant and of the solves do.
    static T get(const void *v) { return T(at(v)); }
    static void destroy(void *v) { mpq_clear(at(v)); }
};

// ---------------------------------------------------------------------------
// The dense reference
// ---------------------------------------------------------------------------

template <class F>
using table = dense<typename F::T>;

// Reduces a to its reduced row echelon form; the pivot columns, ascending.
template <class F>
std::vector<int> rref(table<F> &a) {
    std::vector<int> pivots;
    // Counts the pivots found so far and is also the row that receives the next one. Rows above it
    // hold finished pivot rows, and in the columns already passed the rows from here down are
    // zero.
    int rank = 0;
    for (int c = 0; c < a.n_cols && rank < a.n_rows; ++c) {
        int piv = rank;
        while (piv < a.n_rows && F::is_zero(a(piv, c))) ++piv;
        // Nothing non-zero is left at or below the current row, so the column is free: rank stays,
        // and the same row is tried against the next column.
        if (piv == a.n_rows) continue;
        for (int k = 0; k < a.n_cols; ++k) std::swap(a(piv, k), a(rank, k));
        // Holds the pivot itself, by value. A reference would turn into 1 as soon as the loop
        // reaches column c, and later entries would stay unscaled: the row [0 2 4] with its pivot
        // in column 1 must become [0 1 2], not [0 1 4].
        const typename F::T inv = a(rank, c);
        for (int k = 0; k < a.n_cols; ++k) a(rank, k) = F::div(a(rank, k), inv);
        // Clears the column above the pivot as well as below it, which makes the form reduced and
        // hence unique. The comparison with the library's echelon form relies on that uniqueness.
        for (int r = 0; r < a.n_rows; ++r) {
            if (r == rank || F::is_zero(a(r, c))) continue;
            // Copied before the row changes, because the entry itself becomes zero when k reaches
            // c and the columns after it still need the old value.
            const typename F::T factor = a(r, c);
            for (int k = 0; k < a.n_cols; ++k) a(r, k) = F::sub(a(r, k), F::mul(factor, a(rank, k)));
        }
        pivots.push_back(c);
        ++rank;
    }
    // Each pivot adds one entry, so the size of this list is the rank. The columns are the
    // leftmost independent ones, since a column is skipped only when it depends on those before
    // it.
    return pivots;
}

// Takes the table by value because rref overwrites its argument; the caller's table stays as it
// was.
template <class F>
int rank_of(table<F> a) {
    return static_cast<int>(rref<F>(a).size());
}

// The determinant by elimination with row exchanges.
template <class F>
typename F::T determinant(table<F> a) {
    // Starting from one gives a 0 x 0 matrix the determinant 1, the empty product, which is what
    // the factor of the empty shape is compared with.
    typename F::T det = F::of(1);
    const int n = a.n_rows;
    for (int c = 0; c < n; ++c) {
        int piv = c;
        while (piv < n && F::is_zero(a(piv, c))) ++piv;
        // Without a pivot in this column the matrix is singular, so the remaining steps are not
        // needed.
        if (piv == n) return F::of(0);
        if (piv != c) {
            for (int k = 0; k < n; ++k) std::swap(a(piv, k), a(c, k));
            // Each row exchange flips the sign. For [0 2; 3 4] the exchange gives -1, the first
            // pivot makes it -3 and the second pivot 2 makes it -6, which equals 0*4 - 2*3. In
            // characteristic two the negation changes nothing.
            det = F::sub(F::of(0), det);
        }
        det = F::mul(det, a(c, c));
        for (int r = c + 1; r < n; ++r) {
            if (F::is_zero(a(r, c))) continue;
            // The pivot row is not scaled, unlike in rref: subtracting a multiple of it keeps the
            // determinant, while dividing it by the pivot would not. Columns before c are already
            // zero in both rows, so the update may start at c.
            const typename F::T factor = F::div(a(r, c), a(c, c));
            for (int k = c; k < n; ++k) a(r, k) = F::sub(a(r, k), F::mul(factor, a(c, k)));
        }
    }
    return det;
}

// Needs as many columns in a as rows in b. An inner size of zero gives an all-zero table, and a b
// without columns gives a table without columns, as happens with the kernel of a matrix of full
// column rank.
template <class F>
table<F> product(const table<F> &a, const table<F> &b) {
    table<F> c(a.n_rows, b.n_cols, F::of(0));
    for (int i = 0; i < a.n_rows; ++i)
        for (int k = 0; k < a.n_cols; ++k) {
            if (F::is_zero(a(i, k))) continue;
            for (int j = 0; j < b.n_cols; ++j) c(i, j) = F::add(c(i, j), F::mul(a(i, k), b(k, j)));
        }
    return c;
}

template <class F>
table<F> transpose(const table<F> &a) {
    table<F> t(a.n_cols, a.n_rows, F::of(0));
    for (int i = 0; i < a.n_rows; ++i)
        for (int j = 0; j < a.n_cols; ++j) t(j, i) = a(i, j);
    return t;
}

// The inverse of a non-singular square matrix: the right half of the
// reduced form of [a | I].
template <class F>
table<F> inverse(const table<F> &a) {
    const int n = a.n_rows;
    // The left half reduces to the identity only if a is non-singular; otherwise pivots would fall
    // into the right half and the result would mean nothing. Callers compare the rank with the
    // size first. For the 1 x 1 matrix [2], [2 | 1] reduces to [1 | 1/2].
    table<F> w(n, 2 * n, F::of(0));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) w(i, j) = a(i, j);
        w(i, n + i) = F::of(1);
    }
    rref<F>(w);
    table<F> x(n, n, F::of(0));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) x(i, j) = w(i, n + j);
    return x;
}

// The kernel basis that belongs to a choice of pivot columns: column t has
// a one in free column free[t], zeros in the other free columns, and at
// pivot column pivots[k] minus the k-th coordinate of A(:, free[t]) in the
// basis A(:, pivots).
template <class F>
table<F> kernel_for(const table<F> &a, const std::vector<int> &pivots, const std::vector<int> &free) {
    // The working table is [A(:, pivots) | A(:, free)], with the columns in the order of the two
    // lists rather than ascending. Row s of its reduced form thus belongs to pivots[s], whatever
    // order the factorization chose.
    const int r = static_cast<int>(pivots.size()), f = static_cast<int>(free.size());
    table<F> w(a.n_rows, r + f, F::of(0));
    for (int i = 0; i < a.n_rows; ++i) {
        for (int k = 0; k < r; ++k) w(i, k) = a(i, pivots[k]);
        for (int t = 0; t < f; ++t) w(i, r + t) = a(i, free[t]);
    }
    rref<F>(w);  // A(:, pivots) has full column rank: its columns all pivot
    table<F> k(a.n_cols, f, F::of(0));
    // For A = [1 2] with pivot column 0 and free column 1, the reduced row is [1 2]. The basis
    // vector gets 1 at position 1 and -2 at position 0, and A times it is -2 + 2 = 0.
    for (int t = 0; t < f; ++t) {
        k(free[t], t) = F::of(1);
        for (int s = 0; s < r; ++s) k(pivots[s], t) = F::sub(F::of(0), w(s, r + t));
    }
    return k;
}

// ---------------------------------------------------------------------------
// Cases
// ---------------------------------------------------------------------------

using int_table = dense<long>;

// Entries in -3 .. 3 (never 0) at about `percent` percent of the positions.
int_table random_ints(std::mt19937 &rng, int rows, int cols, int percent) {
    int_table a(rows, cols, 0);
    // hit covers 0 to 99, so 0 percent fills no position and 100 percent fills them all. Magnitude
    // and sign are drawn only for positions that are hit, so a change of density also shifts the
    // later draws from the same generator.
    std::uniform_int_distribution<int> hit(0, 99), value(1, 3), sign(0, 1);
    for (long &v : a.a)
        if (hit(rng) < percent) v = sign(rng) ? value(rng) : -value(rng);
    return a;
}

// A product of a rows x r and an r x cols factor: rank at most r.
int_table low_rank(std::mt19937 &rng, int rows, int cols, int r, int percent) {
    // The declarators are initialized from left to right, so b is drawn before c and a fixed seed
    // gives a fixed pair. The two factors have the given density; their product is usually denser.
    int_table b = random_ints(rng, rows, r, percent), c = random_ints(rng, r, cols, percent),
              a(rows, cols, 0);
    for (int i = 0; i < rows; ++i)
        for (int k = 0; k < r; ++k)
            for (int j = 0; j < cols; ++j) a(i, j) += b(i, k) * c(k, j);
    return a;
}

// Changes that make_case applies after the random fill, to force a structure that a random draw
// would rarely show.
enum edit { none, empty_col, empty_row, equal_rows, narrow_columns, unit_diagonal };

struct shape_case {
    const char *name;
    int rows, cols;
    int rank;  // < 0: random entries, otherwise a product of this inner size
    // Density of the entries, or of both factors when an inner size is given.
    int percent;
    edit change;
};

// The tests walk this table with one generator for all cases, so inserting, removing or resizing a
// case also changes the random matrices of the cases after it.
const shape_case shapes[] = {
    {"0x0", 0, 0, -1, 50, none},
    {"0x4", 0, 4, -1, 50, none},
    {"3x0", 3, 0, -1, 50, none},
    {"1x1 zero", 1, 1, -1, 0, none},
    {"1x1", 1, 1, -1, 100, none},
    {"zero 5x7", 5, 7, -1, 0, none},
    {"square", 12, 12, -1, 25, unit_diagonal},
    {"square sparse", 14, 14, -1, 12, none},
    {"square rank 7", 12, 12, 7, 40, none},
    {"wide", 6, 15, -1, 40, none},
    {"wide rank 3", 6, 15, 3, 50, none},
    {"tall", 15, 6, -1, 40, none},
    {"tall rank 4", 15, 6, 4, 50, none},
    {"empty column", 10, 10, -1, 30, empty_col},
    {"empty row", 10, 10, -1, 30, empty_row},
    {"two equal rows", 9, 9, -1, 35, equal_rows},
    {"three columns on two rows", 8, 8, -1, 40, narrow_columns},
    {"dense rank 14 of 20", 20, 20, 14, 100, none},
    {"40x60 rank 25", 40, 60, 25, 8, none},
    {"60x40", 60, 40, -1, 6, none},
};

int_table make_case(const shape_case &s, std::mt19937 &rng) {
    int_table a = s.rank < 0 ? random_ints(rng, s.rows, s.cols, s.percent)
                             : low_rank(rng, s.rows, s.cols, s.rank, s.percent);
    const int n = std::min(s.rows, s.cols);
    switch (s.change) {
        case none:
            break;
        case unit_diagonal:
            // One stays one in each of the fields, so the diagonal gives a full set of structural
            // pivots. It does not by itself make the matrix non-singular.
            for (int i = 0; i < n; ++i) a(i, i) = 1;
            break;
        case empty_col:
            for (int i = 0; i < s.rows; ++i) a(i, s.cols / 2) = 0;
            break;
        case empty_row:
            for (int j = 0; j < s.cols; ++j) a(s.rows / 3, j) = 0;
            break;
        case equal_rows:
            // Row 1 is copied over the last row, so the rank is at most rows - 1. With fewer than
            // three rows this would not pair two different rows.
            for (int j = 0; j < s.cols; ++j) a(s.rows - 1, j) = a(1, j);
            break;
        case narrow_columns:  // columns 0 .. 2 meet rows 0 and 1 only
            // Three columns whose non-zeros lie in two rows have rank at most 2 whatever the
            // values are, so the 8 x 8 case has rank at most 7 from its pattern alone.
            for (int j = 0; j < 3; ++j)
                for (int i = 2; i < s.rows; ++i) a(i, j) = 0;
            break;
    }
    return a;
}

template <class F>
table<F> to_field(const int_table &a) {
    table<F> t(a.n_rows, a.n_cols, F::of(0));
    // The image can have a lower rank than the integers, since an even entry vanishes over GF(2).
    // The references are for that reason computed from the converted table and never from the
    // integer one.
    for (size_t k = 0; k < a.a.size(); ++k) t.a[k] = F::of(a.a[k]);
    return t;
}

// The matrix of a table, with about a fifth of its zeros stored.
template <class F>
vorn_matrix *to_matrix(const F &field, const table<F> &a, std::mt19937 &rng) {
    vorn_matrix *m = vorn_matrix_alloc(a.n_rows, a.n_cols, field.info());
    std::uniform_int_distribution<int> coin(0, 4);
    for (int i = 0; i < a.n_rows; ++i)
        for (int j = 0; j < a.n_cols; ++j) {
            // The coin is tossed only for zeros and keeps one in five as a stored element. The
            // factorization thus meets elements that are present but zero, and must not take them
            // for pivots or structure.
            if (F::is_zero(a(i, j)) && coin(rng) != 0) continue;
            vorn_element *e;
            // Each position is visited once, so the element is new and its value slot is raw
            // storage. It has to be filled by put at once, and from then on the value belongs to
            // the matrix.
            vorn_matrix_find_or_create_element(m, i, j, &e);
            F::put(VORN_M_VALUE(e), a(i, j));
        }
    return m;
}

// Every position of m, read along its row lists.
template <class F>
table<F> of_matrix(const vorn_matrix *m) {
    // Positions without an element read as zero, so a stored zero and a missing one compare equal.
    // Results that must not store zeros are checked for that separately by no_stored_zeros.
    table<F> t(m->n_rows, m->n_cols, F::of(0));
    for (int i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) t(i, e->col) = F::get(VORN_M_VALUE(e));
    return t;
}

// No stored zeros: results hold only values that is_zero rejects.
template <class F>
bool no_stored_zeros(const vorn_matrix *m) {
    for (int i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next)
            if (F::is_zero(F::get(VORN_M_VALUE(e)))) return false;
    return true;
}

bool is_permutation(std::vector<int> v) {
    // Sorts its own copy and expects exactly 0, 1, 2 and so on. Duplicates, gaps and entries left
    // at a -1 fill all fail, while an empty list passes.
    std::sort(v.begin(), v.end());
    for (size_t k = 0; k < v.size(); ++k)
        if (v[k] != static_cast<int>(k)) return false;
    return true;
}

vorn_lu_options rank_options(int ordering) {
    vorn_lu_options o = options_with(ordering);
    o.rank_revealing = 1;
    return o;
}

// ---------------------------------------------------------------------------
// The checks of one factor against the reference
// ---------------------------------------------------------------------------

template <class F>
struct LuRank : testing::Test {
    F field;

    // Solves A X = B and A^T X = B with the factor for two right-hand sides,
    // a padded row-major block, and compares A X (A^T X) with B.
    void expect_solves(const vorn_lu *lu, const table<F> &a, std::mt19937 &rng) {
        // A row of the block has room for three values, of which two are right-hand sides and the
        // third is padding. A solver that ignored the stride would read or overwrite the padding
        // and be caught below.
        const int n = a.n_rows, cols = 2;
        const size_t size = field.info()->sizeof_value, stride = (cols + 1) * size;
        std::uniform_int_distribution<int> value(-5, 5);
        for (bool transposed : {false, true}) {
            table<F> b(n, cols, F::of(0));
            for (auto &v : b.a) v = F::of(value(rng));
            // The extra byte keeps the vector non-empty for a 0 x 0 system, so that data() still
            // gives a usable pointer.
            std::vector<char> block(n * stride + 1);
            for (int i = 0; i < n; ++i) {
                for (int c = 0; c < cols; ++c) F::put(&block[i * stride + c * size], b(i, c));
                std::memset(&block[i * stride + cols * size], 0x5a, size);  // padding stays
            }
            const int status =
                transposed
                    ? vorn_lu_solve_transpose_densematrix(lu, block.data(), cols, stride, field.gainfo())
                    : vorn_lu_solve_densematrix(lu, block.data(), cols, stride, field.gainfo());
            ASSERT_EQ(status, VORN_LU_OK);
            table<F> x(n, cols, F::of(0));
            for (int i = 0; i < n; ++i) {
                for (int c = 0; c < cols; ++c) {
                    // The solver has replaced the right-hand sides in place, and the solution
                    // values belong to the caller. Each one is copied out and then destroyed,
                    // which for rationals frees the limbs.
                    x(i, c) = F::get(&block[i * stride + c * size]);
                    F::destroy(&block[i * stride + c * size]);
                }
                for (size_t t = 0; t < size; ++t)
                    EXPECT_EQ(block[i * stride + cols * size + t], 0x5a) << "padding of row " << i;
            }
            // The arithmetic is exact, so the product is compared for equality and not within a
            // tolerance. Multiplying back also avoids relying on the reference inverse.
            EXPECT_EQ(product<F>(transposed ? transpose<F>(a) : a, x), b)
                << (transposed ? "transposed solve" : "solve");
        }
    }

    // Rank, pivots, kernel, determinant, inverse and solves of one factor
    // of `a` (from `m`), made with `o` and `g`.
    void expect_factor_matches(const table<F> &a, const vorn_matrix *m, const vorn_lu_options &o,
                               const vorn_gaussian_info *g, std::mt19937 &rng) {
        table<F> reduced = a;
        const std::vector<int> ref_pivots = rref<F>(reduced);
        const int ref_rank = static_cast<int>(ref_pivots.size());
        vorn_lu *lu = nullptr;
        // Neither a column index nor the -1 that stands for no such column, so the check further
        // down notices if the factorization leaves it unwritten.
        int bad = -7;
        ASSERT_EQ(vorn_lu_factor(m, g, &o, &lu, &bad), VORN_LU_OK);
        ASSERT_NE(lu, nullptr);

        // Rank and pivots: two permutations whose leading r x r block is
        // a non-singular submatrix of A.
        const int r = vorn_lu_rank(lu);
        EXPECT_EQ(r, ref_rank);
        // The fill of -1 makes an entry that vorn_lu_pivots does not write fail the permutation
        // check.
        std::vector<int> rows(a.n_rows, -1), cols(a.n_cols, -1);
        vorn_lu_pivots(lu, rows.data(), cols.data());
        EXPECT_TRUE(is_permutation(rows));
        EXPECT_TRUE(is_permutation(cols));
        EXPECT_TRUE(std::is_sorted(rows.begin() + r, rows.end())) << "rows without a pivot ascend";
        // With a pivot in each column there is no cols[r] to read, and -1 is expected instead. The
        // condition also keeps the index inside the vector.
        EXPECT_EQ(bad, r < a.n_cols ? cols[r] : -1) << "the first column without a pivot";
        table<F> sub(r, r, F::of(0));
        for (int i = 0; i < r; ++i)
            for (int j = 0; j < r; ++j) sub(i, j) = a(rows[i], cols[j]);
        EXPECT_EQ(rank_of<F>(sub), r) << "the pivots form a non-singular submatrix";
        // Taken from left to right, a column gets a pivot exactly when it does not depend on the
        // columns before it, which is also how rref chooses. Other orderings may settle on a
        // different, equally valid set, so only the natural one is compared.
        if (o.ordering == VORN_LU_ORDER_NATURAL) {
            EXPECT_EQ(std::vector<int>(cols.begin(), cols.begin() + r), ref_pivots)
                << "columns taken in their order pivot where the echelon form does";
        }
        vorn_lu_pivots(lu, nullptr, nullptr);  // either may be null

        // The kernel that belongs to these pivot columns, exactly.
        vorn_matrix *k = nullptr;
        ASSERT_EQ(vorn_lu_kernel(lu, g, &k), VORN_LU_OK);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->n_rows, a.n_cols);
        EXPECT_EQ(k->n_cols, a.n_cols - r);
        EXPECT_TRUE(lists_consistent(k));
        EXPECT_TRUE(no_stored_zeros<F>(k));
        // The pivot columns keep the factor's order, and the free columns follow the order of the
        // remaining entries. Column t of the kernel is expected to belong to cols[r + t], so
        // sorting either list would break the comparison.
        const std::vector<int> piv(cols.begin(), cols.begin() + r), free(cols.begin() + r, cols.end());
        EXPECT_EQ(of_matrix<F>(k), kernel_for<F>(a, piv, free));
        // Checks A K = 0 directly, which does not depend on kernel_for being right.
        EXPECT_EQ(product<F>(a, of_matrix<F>(k)), table<F>(a.n_rows, a.n_cols - r, F::of(0)));
        vorn_matrix_free(k);

        if (a.n_rows == a.n_cols) {
            // The determinant into raw storage, which the caller then owns.
            std::vector<char> det(field.info()->sizeof_value);
            ASSERT_EQ(vorn_lu_determinant(lu, g, det.data()), VORN_LU_OK);
            EXPECT_EQ(F::get(det.data()), determinant<F>(a));
            F::destroy(det.data());

            // An arbitrary non-null address, so that the check for null in the singular case
            // proves that the call wrote the pointer. The test never reads through it.
            vorn_matrix *x = reinterpret_cast<vorn_matrix *>(&bad);
            const int status = vorn_lu_inverse(lu, g, &x);
            // The determinant is compared for singular matrices too, where both sides are zero;
            // the inverse and the solves need full rank, so the two outcomes part here. A 0 x 0
            // matrix counts as non-singular.
            if (ref_rank == a.n_rows) {
                ASSERT_EQ(status, VORN_LU_OK);
                EXPECT_TRUE(lists_consistent(x));
                EXPECT_TRUE(no_stored_zeros<F>(x));
                EXPECT_EQ(of_matrix<F>(x), inverse<F>(a));
                vorn_matrix_free(x);
                expect_solves(lu, a, rng);
            } else {
                EXPECT_EQ(status, VORN_LU_SINGULAR);
                EXPECT_EQ(x, nullptr);
                // A singular factor solves nothing and leaves the block as it is.
                std::vector<typename F::T> b(a.n_rows, F::of(3));
                std::vector<char> block(a.n_rows * field.info()->sizeof_value);
                const size_t size = field.info()->sizeof_value;
                for (int i = 0; i < a.n_rows; ++i) F::put(&block[i * size], b[i]);
                // A snapshot of the bytes, not of the values. For rationals it includes the limb
                // pointers, so even replacing a value by an equal one in new storage would show.
                const std::vector<char> before = block;
                EXPECT_EQ(vorn_lu_solve_densevector(lu, block.data(), field.gainfo()), VORN_LU_SINGULAR);
                EXPECT_EQ(vorn_lu_solve_transpose_densematrix(lu, block.data(), 1, size, field.gainfo()),
                          VORN_LU_SINGULAR);
                EXPECT_EQ(block, before);
                // The refused solves took nothing over, so the values put into the block are still
                // the caller's to destroy.
                for (int i = 0; i < a.n_rows; ++i) F::destroy(&block[i * size]);
            }
        }
        vorn_lu_free(lu);
    }
};

using fields = testing::Types<gfp_field, rational_field, gf2_field, gf4_field>;
// Instantiates each typed test below once per field in the list; the fixture's field member then
// supplies the records for that run.
TYPED_TEST_SUITE(LuRank, fields);

TYPED_TEST(LuRank, EveryShapeMatchesTheDenseReference) {
    using F = TypeParam;
    std::mt19937 rng(1601);
    // Rationals grow: one draw of the larger shapes is enough for them.
    constexpr bool rational = std::is_same_v<F, rational_field>;
    // Rationals get a single draw when the table has more than 200 positions: 14 x 14 has 196 and
    // is drawn three times, 20 x 20 has 400 and is drawn once. Each draw is factored eight times,
    // by four orderings and two pivot rules.
    for (const shape_case &s : shapes)
        for (int seed = 0; seed < (rational && s.rows * s.cols > 200 ? 1 : 3); ++seed) {
            const table<F> a = to_field<F>(make_case(s, rng));
            vorn_matrix *m = to_matrix(this->field, a, rng);
            for (int ordering :
                 {VORN_LU_ORDER_NATURAL, VORN_LU_ORDER_COLAMD, VORN_LU_ORDER_AMD, VORN_LU_ORDER_AUTO})
                for (bool scored : {false, true}) {
                    SCOPED_TRACE(testing::Message() << s.name << " seed " << seed << " ordering " << ordering
                                                    << (scored ? " scored" : ""));
                    this->expect_factor_matches(a, m, rank_options(ordering), this->field.ginfo(scored), rng);
                }
            // The matrix is only read.
            EXPECT_EQ(of_matrix<F>(m), a);
            EXPECT_TRUE(lists_consistent(m));
            vorn_matrix_free(m);
        }
}

// The factor of the default options (square, non-singular, block
// triangular form) offers the same.
TYPED_TEST(LuRank, DefaultFactorOffersTheSame) {
    using F = TypeParam;
    std::mt19937 rng(1602);
    // Counts the factorizations that were really checked. Singular draws are skipped below, and
    // without this count the test could pass after skipping nearly all of them.
    int factored = 0;
    const int trials = std::is_same_v<F, rational_field> ? 16 : 24;
    // Over GF(2) and GF(4) a random matrix is singular far more often.
    constexpr bool char_two = std::is_same_v<F, gf2_field> || std::is_same_v<F, gf4_field>;
    for (int trial = 0; trial < trials; ++trial) {
        const int n = 1 + trial;
        int_table ints = random_ints(rng, n, n, trial % 2 ? 15 : 40);
        // Overwrites the diagonal with 1, 2 or 3. In characteristic two a 2 would become zero, so
        // there it is all ones. The triangular trials are thereby non-singular in each field.
        for (int i = 0; i < n; ++i) ints(i, i) = char_two ? 1 : 1 + i % 3;
        if (trial % 3 == 0)  // upper triangular: one block per step
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < i; ++j) ints(i, j) = 0;
        const table<F> a = to_field<F>(ints);
        vorn_matrix *m = to_matrix(this->field, a, rng);
        for (int ordering :
             {VORN_LU_ORDER_NATURAL, VORN_LU_ORDER_COLAMD, VORN_LU_ORDER_AMD, VORN_LU_ORDER_AUTO}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " ordering " << ordering);
            vorn_lu_options o = rank_options(ordering);
            // Turns the rank-revealing mode off again, so a singular matrix is refused instead of
            // being factored with a lower rank.
            o.rank_revealing = 0;
            vorn_lu *lu;
            // A trial run that filters out singular matrices, since expect_factor_matches asserts
            // success. Its factor is freed at once, because the helper makes its own.
            if (vorn_lu_factor(m, this->field.ginfo(false), &o, &lu, nullptr) != VORN_LU_OK) continue;
            vorn_lu_free(lu);
            this->expect_factor_matches(a, m, o, this->field.ginfo(false), rng);
            ++factored;
        }
        vorn_matrix_free(m);
    }
    // In characteristic two the eight triangular trials of 24 already give 32 factorizations over
    // the four orderings, above the bound of 24. The other fields must reach more than 60 of 96
    // for GF(p) and more than 40 of 64 for the rationals.
    EXPECT_GT(factored, char_two ? trials : trials * 5 / 2);
}

TYPED_TEST(LuRank, EchelonFormIsTheReducedRowEchelonForm) {
    using F = TypeParam;
    std::mt19937 rng(1603);
    for (const shape_case &s : shapes)
        for (int seed = 0; seed < 3; ++seed) {
            SCOPED_TRACE(testing::Message() << s.name << " seed " << seed);
            const table<F> a = to_field<F>(make_case(s, rng));
            table<F> reduced = a;
            const int ref_rank = static_cast<int>(rref<F>(reduced).size());
            vorn_matrix *m = to_matrix(this->field, a, rng);
            // The ordering is ignored: the form needs the columns as they stand.
            vorn_lu_options o = rank_options(seed == 0 ? VORN_LU_ORDER_COLAMD : VORN_LU_ORDER_AUTO);
            // The three seeds cover different calls: seed 0 has the flag off, seed 1 has it on
            // with the scored pivot rule, and seed 2 passes null for both the options and the
            // rank. Rectangular and singular shapes must succeed in each of them.
            o.rank_revealing = seed % 2;
            vorn_matrix *r = nullptr;
            int rank = -1;
            ASSERT_EQ(vorn_lu_echelon(m, this->field.ginfo(seed == 1), seed == 2 ? nullptr : &o, &r,
                                      seed == 2 ? nullptr : &rank),
                      VORN_LU_OK);
            ASSERT_NE(r, nullptr);
            EXPECT_TRUE(lists_consistent(r));
            EXPECT_TRUE(no_stored_zeros<F>(r));
            // The reduced form is unique, so the whole table must agree, including the zero rows
            // at the bottom.
            EXPECT_EQ(of_matrix<F>(r), reduced);
            if (seed != 2) {
                EXPECT_EQ(rank, ref_rank);
            }
            vorn_matrix_free(r);
            EXPECT_EQ(of_matrix<F>(m), a);
            vorn_matrix_free(m);
        }
}

// A unit upper triangular matrix of ones is its own factor; the inverse has
// -1 on the first superdiagonal and nothing else, so it is returned sparse.
TYPED_TEST(LuRank, InverseKeepsWhatCancels) {
    using F = TypeParam;
    const int n = 9;
    int_table ints(n, n, 0);
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) ints(i, j) = 1;
    std::mt19937 rng(4);
    const table<F> a = to_field<F>(ints);
    vorn_matrix *m = to_matrix(this->field, a, rng);
    for (int rank_revealing : {0, 1}) {
        vorn_lu_options o = rank_options(VORN_LU_ORDER_AUTO);
        o.rank_revealing = rank_revealing;
        vorn_lu *lu;
        ASSERT_EQ(vorn_lu_factor(m, this->field.ginfo(false), &o, &lu, nullptr), VORN_LU_OK);
        vorn_matrix *x;
        ASSERT_EQ(vorn_lu_inverse(lu, this->field.ginfo(false), &x), VORN_LU_OK);
        // Nine ones on the diagonal and eight entries beside them make 17. The element count would
        // exceed that if entries that cancel to zero were kept, which the comparison of values
        // below cannot see.
        EXPECT_EQ(element_count(x), static_cast<size_t>(2 * n - 1));
        EXPECT_EQ(of_matrix<F>(x), inverse<F>(a));
        vorn_matrix_free(x);
        vorn_lu_free(lu);
    }
    vorn_matrix_free(m);
}

// ---------------------------------------------------------------------------
// Elimination that follows the structure: over an exact field without a
// pivot score, AUTO pivots from the pattern, stage by stage, then densely
// ---------------------------------------------------------------------------

// The boundary matrix of the m x n chessboard complex from its k-faces
// (k + 1 non-attacking rooks) to its (k-1)-faces, a row per k-face.
int_table chessboard(int m, int n, int k) {
    auto faces = [&](int size) {
        std::vector<std::vector<int>> out;
        std::vector<int> face;
        // Marks the columns that already hold a rook. Rows need no such mark, because the
        // recursion places at most one rook per row.
        std::vector<bool> used(static_cast<size_t>(n), false);
        // A lambda cannot name itself, so it receives itself as a parameter and passes it on.
        auto place = [&](auto &&self, int row) -> void {
            if (static_cast<int>(face.size()) == size) return out.push_back(face);
            // Stops when fewer rows are left than rooks still to place. This also ends the
            // recursion at row m, because a complete face has already returned on the line before;
            // the two tests must stay in this order.
            if (m - row < size - static_cast<int>(face.size())) return;
            for (int c = 0; c < n; ++c)
                if (!used[static_cast<size_t>(c)]) {
                    used[static_cast<size_t>(c)] = true;
                    // Squares are numbered row by row, and rows are visited in ascending order, so
                    // each face is a sorted list. On a 2 x 2 board the faces of one rook are 0, 1,
                    // 2, 3 and those of two rooks are {0, 3} and {1, 2}.
                    face.push_back(row * n + c);
                    self(self, row + 1);
                    face.pop_back();
                    used[static_cast<size_t>(c)] = false;
                }
            // The choice of leaving this row empty, tried after all of its columns.
            self(self, row + 1);
        };
        place(place, 0);
        return out;
    };
    const auto upper = faces(k + 1), lower = faces(k);
    int_table a(static_cast<int>(upper.size()), static_cast<int>(lower.size()), 0);
    for (size_t i = 0; i < upper.size(); ++i)
        for (int t = 0; t <= k; ++t) {
            std::vector<int> sub = upper[i];
            // Dropping one rook leaves a sorted, non-attacking placement, so the search below
            // always finds it in lower. On the 2 x 2 board with k = 1, the face {0, 3} gives +1 in
            // the column of {3} and -1 in the column of {0}.
            sub.erase(sub.begin() + t);
            const auto j = std::find(lower.begin(), lower.end(), sub) - lower.begin();
            a(static_cast<int>(i), static_cast<int>(j)) = t % 2 ? -1 : 1;
        }
    return a;
}

// A non-zero of the field: a small integer, or for GF(4) any of its three.
template <class F>
typename F::T draw(std::mt19937 &rng) {
    // GF(4) is drawn directly, because F::of reaches only its elements 0 and 1.
    if constexpr (std::is_same_v<F, gf4_field>) return std::uniform_int_distribution<uint32_t>(1, 3)(rng);
    std::uniform_int_distribution<int> value(1, 3), sign(0, 1);
    const int v = value(rng);
    return F::of(sign(rng) ? v : -v);
}

// A product of sparse rows x r and r x cols factors drawn in the field:
// rank at most r, values of the whole field.
template <class F>
table<F> field_low_rank(std::mt19937 &rng, int rows, int cols, int r, int percent) {
    // Drawing in the field and not among the integers lets GF(4) matrices contain its other
    // elements, which to_field could never produce.
    std::uniform_int_distribution<int> hit(0, 99);
    table<F> b(rows, r, F::of(0)), c(r, cols, F::of(0));
    for (auto &v : b.a)
        if (hit(rng) < percent) v = draw<F>(rng);
    for (auto &v : c.a)
        if (hit(rng) < percent) v = draw<F>(rng);
    return product<F>(b, c);
}

struct structure_case {
    const char *name;
    int rows, cols, rank, percent;  // rank < 0: a chessboard's (m, n, k) in rows, cols, percent
    bool small;                     // small enough for the rationals' reference
};

// The chessboard entries give the board and k, not the matrix size: ch4-4.b2 has 96 rows for the
// placements of three rooks and 72 columns for those of two. ch5-4.b3 is wide, 120 by 240.
const structure_case structure_cases[] = {
    {"ch3-3.b1", 3, 3, -1, 1, true},
    {"ch4-4.b2", 4, 4, -1, 2, true},
    {"ch4-5.b2", 4, 5, -1, 2, false},
    {"ch5-4.b3", 5, 4, -1, 3, false},
    {"sparse 120x90 rank 40", 120, 90, 40, 4, false},
    {"sparse 200x160 rank 150", 200, 160, 150, 1, false},
    {"sparse 40x30 rank 12", 40, 30, 12, 8, true},
    {"dense 50x70 rank 30", 50, 70, 30, 60, false},
    {"dense 20x20 rank 20", 20, 20, 20, 100, true},
    {"dense 9x9 rank 5", 9, 9, 5, 100, true},
    {"one row", 1, 80, 1, 30, true},
    {"one column", 80, 1, 1, 30, true},
};

TYPED_TEST(LuRank, StructuralEliminationMatchesTheReference) {
    using F = TypeParam;
    std::mt19937 rng(1605);
    constexpr bool rational = std::is_same_v<F, rational_field>;
    for (const structure_case &s : structure_cases) {
        if (rational && !s.small) continue;
        // A chessboard matrix is fully determined by its parameters, so one pass is enough; only
        // its stored zeros are random. The drawn products get three.
        for (int seed = 0; seed < (s.rank < 0 ? 1 : 3); ++seed) {
            const table<F> a = s.rank < 0 ? to_field<F>(chessboard(s.rows, s.cols, s.percent))
                                          : field_low_rank<F>(rng, s.rows, s.cols, s.rank, s.percent);
            vorn_matrix *m = to_matrix(this->field, a, rng);
            SCOPED_TRACE(testing::Message() << s.name << " seed " << seed);
            // Automatic ordering together with the unscored pivot record selects the structural
            // path that these cases are meant for; a scored record would not take it.
            this->expect_factor_matches(a, m, rank_options(VORN_LU_ORDER_AUTO), this->field.ginfo(false), rng);
            EXPECT_EQ(of_matrix<F>(m), a);
            vorn_matrix_free(m);
        }
    }
}

// Rows that repeat, a permuted identity, and a matrix of stored zeros only.
TYPED_TEST(LuRank, StructuralEliminationEdgeCases) {
    using F = TypeParam;
    std::mt19937 rng(1606);
    std::vector<table<F>> cases;
    table<F> repeated(12, 9, F::of(0));
    // Even rows have ones in columns 0, 3 and 6, odd rows in columns 2, 5 and 8. Twelve rows thus
    // hold only two different patterns, and the rank is 2.
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 9; ++j) repeated(i, j) = (j + i % 2) % 3 == 0 ? F::of(1) : F::of(0);
    cases.push_back(repeated);
    table<F> permuted(10, 10, F::of(0));
    // Since 3 and 10 have no common factor, the columns 1, 4, 7, 0, 3, 6, 9, 2, 5, 8 are all
    // different. Each row and column has a single entry, and elimination causes no fill.
    for (int i = 0; i < 10; ++i) permuted(i, (3 * i + 1) % 10) = F::of(1);
    cases.push_back(permuted);
    table<F> zeros(6, 5, F::of(0));
    cases.push_back(zeros);
    for (const table<F> &a : cases) {
        vorn_matrix *m = vorn_matrix_alloc(a.n_rows, a.n_cols, this->field.info());
        for (int i = 0; i < a.n_rows; ++i)
            for (int j = 0; j < a.n_cols; ++j) {
                if (F::is_zero(a(i, j)) && (i + j) % 2) continue;  // every other zero stored
                vorn_element *e;
                vorn_matrix_find_or_create_element(m, i, j, &e);
                F::put(VORN_M_VALUE(e), a(i, j));
            }
        this->expect_factor_matches(a, m, rank_options(VORN_LU_ORDER_AUTO), this->field.ginfo(false), rng);
        vorn_matrix_free(m);
    }
}

// The progress of the exact path: increasing, past every step, ending at
// the column count.
TEST(LuRankStructure, ProgressReachesEveryStepAndTheEnd) {
    gfp f;
    std::mt19937 rng(1607);
    // With 700 columns and 600 rows at least 100 columns have no pivot, so the last reported count
    // must be the number of columns and not the rank.
    for (int cols : {256, 700}) {
        vorn_matrix *m = vorn_matrix_alloc(600, cols, &f.info);
        std::uniform_int_distribution<int> row(0, 599);
        for (int j = 0; j < cols; ++j)
            for (int t = 0; t < 3; ++t) {
                vorn_element *e;
                // The random row may repeat within a column. The call then returns the existing
                // element and put overwrites it, which is harmless for integers but would leak a
                // value that owns memory.
                vorn_matrix_find_or_create_element(m, row(rng), j, &e);
                gfp::put(VORN_M_VALUE(e), 1 + static_cast<uint32_t>(t));
            }
        std::vector<int> seen;
        vorn_lu_options o = rank_options(VORN_LU_ORDER_AUTO);
        // A lambda without captures converts to the plain function pointer that the option takes,
        // so the list is reached through the context pointer. It has to stay alive until the
        // factorization returns.
        o.progress = [](void *context, int done, int total) {
            static_cast<std::vector<int> *>(context)->push_back(done);
            EXPECT_GT(total, 0);
        };
        o.progress_context = &seen;
        vorn_lu *lu;
        ASSERT_EQ(vorn_lu_factor(m, &f.ginfo, &o, &lu, nullptr), VORN_LU_OK);
        ASSERT_FALSE(seen.empty());
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        // Sorted order alone would allow repeats; together with this check the counts are strictly
        // increasing.
        EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "no count twice";
        EXPECT_EQ(seen.back(), cols);
        // Runs only up to the rank, because multiples of the step are required only while pivots
        // are being found. Past it, the check above on the last count covers the rest.
        for (int k = VORN_LU_PROGRESS_STEP; k <= vorn_lu_rank(lu); k += VORN_LU_PROGRESS_STEP)
            EXPECT_NE(std::find(seen.begin(), seen.end(), k), seen.end()) << k;
        vorn_lu_free(lu);
        vorn_matrix_free(m);
    }
}

// A rows x cols matrix of boxed values in -1 .. 1 (stored zeros too) at the
// positions `keep` takes.
template <class Keep>
vorn_matrix *boxed_matrix(boxed_type &t, int rows, int cols, std::mt19937 &rng, Keep keep) {
    vorn_matrix *m = vorn_matrix_alloc(rows, cols, &t.info);
    std::uniform_int_distribution<int> value(-1, 1);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            // Called once per position, row by row, so the predicate may draw from the same
            // generator and the result stays reproducible.
            if (!keep()) continue;
            void *v;
            t.put_new(&v, value(rng));
            vorn_element *e;
            vorn_matrix_find_or_create_element(m, i, j, &e);
            // The matrix stores the pointer to the boxed value, and copying its bytes into the
            // slot hands over ownership. The local pointer must not be destroyed afterwards.
            std::memcpy(VORN_M_VALUE(e), &v, sizeof v);
        }
    return m;
}

// Values that own memory through the stages and the dense tail: every
// value made is destroyed once, and the factor holds what it counts.
TEST(LuRankBoxed, StructuralEliminationReleasesEveryValue) {
    boxed_type t;
    std::mt19937 rng(1608);
    for (int trial = 0; trial < 12; ++trial) {
        // Sizes grow from 10 x 8 to 87 x 63, all tall. Every third trial, from the first on, is 60
        // percent dense, and the others stay at 6 percent.
        const int rows = 10 + 7 * trial, cols = 8 + 5 * trial, percent = trial % 3 == 0 ? 60 : 6;
        std::uniform_int_distribution<int> hit(0, 99);
        vorn_matrix *m = boxed_matrix(t, rows, cols, rng, [&] { return hit(rng) < percent; });
        // The baseline is taken after the matrix is filled, so the differences below count only
        // what the factor and the results hold.
        const long before = t.live;
        vorn_lu_options o = rank_options(VORN_LU_ORDER_AUTO);
        vorn_lu *lu;
        ASSERT_EQ(vorn_lu_factor(m, &t.ginfo, &o, &lu, nullptr), VORN_LU_OK);
        // Equality shows both that no temporary of the elimination is still alive and that the
        // reported count agrees with the values the factor owns.
        EXPECT_EQ(t.live, before + static_cast<long>(vorn_lu_nnz(lu)));
        vorn_matrix *k;
        ASSERT_EQ(vorn_lu_kernel(lu, &t.ginfo, &k), VORN_LU_OK);
        EXPECT_EQ(t.live, before + static_cast<long>(vorn_lu_nnz(lu) + element_count(k)) + 1);
        vorn_matrix_free(k);
        vorn_lu_free(lu);
        EXPECT_EQ(t.live, before);
        vorn_matrix_free(m);
    }
    EXPECT_EQ(t.live, 0);
}

// ---------------------------------------------------------------------------
// Values that own memory: every value made is destroyed once
// ---------------------------------------------------------------------------

TEST(LuRankBoxed, EveryValueIsReleasedOnce) {
    // Integer arithmetic with truncating division: pivots of +1 and -1 keep
    // it exact, and the counts hold whatever the values.
    boxed_type t;
    std::mt19937 rng(8);
    for (int trial = 0; trial < 30; ++trial) {
        // The two cycles differ in length, so most trials are rectangular; square ones occur at
        // trials 0, 19, 24 and 29, with sizes 1, 6, 4 and 2. Only those reach the determinant and
        // the inverse below.
        const int rows = 1 + trial % 7, cols = 1 + (trial * 5) % 9;
        std::uniform_int_distribution<int> value(-1, 1);
        vorn_matrix *m = boxed_matrix(t, rows, cols, rng, [&] { return value(rng) != 0; });
        const long before = t.live;
        vorn_lu_options o = rank_options(trial % 2 ? VORN_LU_ORDER_NATURAL : VORN_LU_ORDER_COLAMD);
        vorn_lu *lu;
        ASSERT_EQ(vorn_lu_factor(m, &t.ginfo, &o, &lu, nullptr), VORN_LU_OK);
        EXPECT_EQ(t.live, before + static_cast<long>(vorn_lu_nnz(lu)));
        vorn_matrix *k, *r, *x = nullptr;
        ASSERT_EQ(vorn_lu_kernel(lu, &t.ginfo, &k), VORN_LU_OK);
        ASSERT_EQ(vorn_lu_echelon(m, &t.ginfo, &o, &r, nullptr), VORN_LU_OK);
        // Each result also holds its zero value.
        long held = static_cast<long>(vorn_lu_nnz(lu) + element_count(k) + element_count(r)) + 2;
        if (rows == cols) {
            // Raw storage for one boxed value, which is a pointer. The call creates the value and
            // the test owns it, so the live count rises by one until the destroy call below.
            void *det;
            ASSERT_EQ(vorn_lu_determinant(lu, &t.ginfo, &det), VORN_LU_OK);
            EXPECT_EQ(t.live, before + held + 1);
            t.info.destroy(&t, &det);
            const int status = vorn_lu_inverse(lu, &t.ginfo, &x);
            // The inverse must succeed exactly when the factor has full rank. With the truncating
            // arithmetic only this agreement is checked, not the values.
            EXPECT_EQ(status == VORN_LU_OK, vorn_lu_rank(lu) == rows);
            if (x) held += static_cast<long>(element_count(x)) + 1;
        }
        EXPECT_EQ(t.live, before + held);
        vorn_matrix_free(k);
        vorn_matrix_free(r);
        if (x) vorn_matrix_free(x);
        vorn_lu_free(lu);
        EXPECT_EQ(t.live, before);
        vorn_matrix_free(m);
    }
    EXPECT_EQ(t.live, 0);
}

// ---------------------------------------------------------------------------
// Doubles: numerical rank
// ---------------------------------------------------------------------------

vorn_matrix *double_matrix(int rows, int cols, const std::vector<double> &v) {
    vorn_matrix *m = vorn_matrix_double_alloc(rows, cols);
    // The list holds the values row by row, so entry (i, j) is at i * cols + j.
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) vorn_matrix_double_set(m, i, j, v[i * cols + j]);
    return m;
}

TEST(LuRankDouble, SingularToWorkingPrecisionHasRankTwo) {
    // The first and the last row add up to twice the middle one, so the exact rank would be 2. The
    // decimal fractions are rounded in binary, and the last pivot may come out as a tiny number
    // that the default tolerance has to treat as zero.
    vorn_matrix *m = double_matrix(3, 3, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9});
    for (int ordering : {VORN_LU_ORDER_NATURAL, VORN_LU_ORDER_AUTO}) {
        vorn_lu_options o = rank_options(ordering);
        vorn_lu *lu;
        ASSERT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, &o, &lu, nullptr), VORN_LU_OK);
        EXPECT_EQ(vorn_lu_rank(lu), 2);
        vorn_matrix *k;
        ASSERT_EQ(vorn_lu_kernel(lu, &vorn_double_gaussian_info, &k), VORN_LU_OK);
        ASSERT_EQ(k->n_cols, 1);
        // (1, -2, 1) up to rounding, scaled to a one in its free column.
        double v[3];
        for (int i = 0; i < 3; ++i) v[i] = vorn_matrix_double_get(k, i, 0);
        // The ordering decides which column is free and so which entry is one; dividing by the
        // first entry makes the vectors comparable. If that entry is zero, the scale of 1 avoids a
        // division by zero and the next check fails plainly.
        const double scale = v[0] != 0.0 ? v[0] : 1.0;
        EXPECT_NEAR(v[0] / scale, 1.0, 1e-14);
        EXPECT_NEAR(v[1] / scale, -2.0, 1e-14);
        EXPECT_NEAR(v[2] / scale, 1.0, 1e-14);
        vorn_matrix_free(k);
        vorn_lu_free(lu);
    }
    vorn_matrix *r;
    int rank;
    ASSERT_EQ(vorn_lu_echelon(m, &vorn_double_gaussian_info, nullptr, &r, &rank), VORN_LU_OK);
    EXPECT_EQ(rank, 2);
    EXPECT_EQ(element_count(r), 4u);  // [1 0 -1; 0 1 2; 0 0 0]
    // Pivot entries must be exactly one, while the entries of the free column carry rounding and
    // are compared within a tolerance.
    EXPECT_EQ(vorn_matrix_double_get(r, 0, 0), 1.0);
    EXPECT_NEAR(vorn_matrix_double_get(r, 0, 2), -1.0, 1e-14);
    EXPECT_EQ(vorn_matrix_double_get(r, 1, 1), 1.0);
    EXPECT_NEAR(vorn_matrix_double_get(r, 1, 2), 2.0, 1e-14);
    vorn_matrix_free(r);
    vorn_matrix_free(m);
}

TEST(LuRankDouble, ProductsOfThinFactorsHaveTheirInnerRank) {
    std::mt19937 rng(12);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    // The inner sizes 24 of 25 and 299 of 300 are the hard ones: a single missing pivot has to be
    // told from rounding error after many elimination steps.
    for (auto [rows, cols, inner] :
         {std::tuple{30, 20, 5}, {20, 30, 7}, {25, 25, 24}, {40, 40, 1}, {200, 150, 60}, {300, 300, 299}}) {
        std::vector<double> b(rows * inner), c(inner * cols), a(rows * cols, 0.0);
        for (double &v : b) v = value(rng);
        for (double &v : c) v = value(rng);
        for (int i = 0; i < rows; ++i)
            for (int k = 0; k < inner; ++k)
                for (int j = 0; j < cols; ++j) a[i * cols + j] += b[i * inner + k] * c[k * cols + j];
        vorn_matrix *m = double_matrix(rows, cols, a);
        for (int ordering : {VORN_LU_ORDER_NATURAL, VORN_LU_ORDER_COLAMD}) {
            SCOPED_TRACE(testing::Message() << rows << "x" << cols << " inner " << inner);
            vorn_lu_options o = rank_options(ordering);
            vorn_lu *lu;
            ASSERT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, &o, &lu, nullptr), VORN_LU_OK);
            EXPECT_EQ(vorn_lu_rank(lu), inner);
            vorn_lu_free(lu);
            // Without a tolerance every rounding error is a pivot.
            o.rank_tolerance = 0.0;
            ASSERT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, &o, &lu, nullptr), VORN_LU_OK);
            // How many rounding errors survive as pivots depends on the arithmetic, so only a
            // lower bound can be required.
            EXPECT_GE(vorn_lu_rank(lu), inner);
            vorn_lu_free(lu);
        }
        vorn_matrix_free(m);
    }
}

// ---------------------------------------------------------------------------
// Contract checks
// ---------------------------------------------------------------------------

TEST(LuRankDeathTest, FactorChecksTheNewOptions) {
    gfp f;
    vorn_matrix *wide = vorn_matrix_alloc(2, 3, &f.info);
    vorn_lu *lu;
    vorn_lu_options bad_flag = rank_options(VORN_LU_ORDER_AUTO),
                    bad_tolerance = rank_options(VORN_LU_ORDER_AUTO);
    bad_flag.rank_revealing = 2;
    // Comparisons with NaN are false, so it fails the condition in its positive form; a check
    // written as rank_tolerance >= 1.0 would let it through.
    bad_tolerance.rank_tolerance = NAN;
    vorn_lu_options square_only = rank_options(VORN_LU_ORDER_AUTO);
    // With the flag off, the 2 x 3 matrix itself breaks the contract. The two other option sets
    // keep it on, so that their own bad field is what fails.
    square_only.rank_revealing = 0;
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m->n_rows == m->n_cols",
                            vorn_lu_factor(wide, &f.ginfo, &square_only, &lu, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "options->rank_revealing == 0 || options->rank_revealing == 1",
                            vorn_lu_factor(wide, &f.ginfo, &bad_flag, &lu, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "options->rank_tolerance < 1.0",
                            vorn_lu_factor(wide, &f.ginfo, &bad_tolerance, &lu, nullptr));
    vorn_matrix_free(wide);
}

TEST(LuRankDeathTest, ResultsCheckInOrder) {
    // Two field objects with the same arithmetic but records at different addresses. The contract
    // compares the record pointers, so a factor made with one must be refused with the other.
    gfp f, other;
    // The matrix is left without elements; its factor has rank 0, and its 2 x 3 shape is what the
    // checks for a square factor need.
    vorn_matrix *wide = vorn_matrix_alloc(2, 3, &f.info);
    vorn_lu_options o = rank_options(VORN_LU_ORDER_AUTO);
    vorn_lu *lu;
    ASSERT_EQ(vorn_lu_factor(wide, &f.ginfo, &o, &lu, nullptr), VORN_LU_OK);
    vorn_matrix *out;
    uint32_t det, block[4] = {};
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu", vorn_lu_rank(nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu", vorn_lu_pivots(nullptr, nullptr, nullptr));

    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu", vorn_lu_determinant(nullptr, &f.ginfo, &det));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "ginfo", vorn_lu_determinant(lu, nullptr, &det));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "det", vorn_lu_determinant(lu, &f.ginfo, nullptr));
    // This call breaks two rules, since the factor is not square either. Expecting the message
    // about the records fixes the order: they are compared before the shape. The same holds for
    // the inverse below.
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu->vinfo == ginfo->vinfo",
                            vorn_lu_determinant(lu, &other.ginfo, &det));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu->n_rows == lu->n_cols",
                            vorn_lu_determinant(lu, &f.ginfo, &det));

    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu", vorn_lu_kernel(nullptr, &f.ginfo, &out));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "ginfo", vorn_lu_kernel(lu, nullptr, &out));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "kernel", vorn_lu_kernel(lu, &f.ginfo, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu->vinfo == ginfo->vinfo",
                            vorn_lu_kernel(lu, &other.ginfo, &out));

    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu", vorn_lu_inverse(nullptr, &f.ginfo, &out));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "ginfo", vorn_lu_inverse(lu, nullptr, &out));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "inverse", vorn_lu_inverse(lu, &f.ginfo, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu->vinfo == ginfo->vinfo",
                            vorn_lu_inverse(lu, &other.ginfo, &out));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu->n_rows == lu->n_cols", vorn_lu_inverse(lu, &f.ginfo, &out));

    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m", vorn_lu_echelon(nullptr, &f.ginfo, nullptr, &out, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "ginfo", vorn_lu_echelon(wide, nullptr, nullptr, &out, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "echelon",
                            vorn_lu_echelon(wide, &f.ginfo, nullptr, nullptr, nullptr));
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "m->vinfo == ginfo->vinfo",
                            vorn_lu_echelon(wide, &other.ginfo, nullptr, &out, nullptr));
    vorn_lu_options bad_slack = o;
    // Starts from valid options and changes one field, which shows that the echelon form validates
    // its options although it ignores the ordering.
    bad_slack.score_slack = -1;
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "options->score_slack >= 0",
                            vorn_lu_echelon(wide, &f.ginfo, &bad_slack, &out, nullptr));

    // A solve needs a square factor.
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu->n_rows == lu->n_cols",
                            vorn_lu_solve_densematrix(lu, block, 1, 4, &f.gainfo));
    // Shared argument checks, run here with the transposed solve as the function under test; the
    // requirement of a square factor is checked separately after it.
    expect_solve_checks(vorn_lu_solve_transpose_densematrix, lu, block, &f.gainfo, &other.gainfo);
    EXPECT_CONTRACT_FAILURE("vorn_lu.cpp", "lu->n_rows == lu->n_cols",
                            vorn_lu_solve_transpose_densematrix(lu, block, 1, 4, &f.gainfo));
    vorn_lu_free(lu);
    vorn_matrix_free(wide);
}

}  // namespace
