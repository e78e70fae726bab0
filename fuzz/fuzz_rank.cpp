// Differential fuzzing of the rank-revealing LU and what is built on it.
//
// Over GF(p) (p from 2 up to 2^31 - 1, so that singular cases are frequent;
// values plain or owning a heap box) a random matrix of any shape (rank
// deficient by construction, zero and repeated rows and columns, columns
// without entries, stored zeros) is factored with random options (every
// ordering, every pivot rule that is exact over a field, the structural
// elimination of AUTO over a record without a score, bit-packed over GF(2))
// and its rank,
// pivots, determinant, kernel, reduced echelon form, inverse and the
// solves with A and A^T are held against a dense Gauss-Jordan reference:
// over an exact field every answer is determined and must be equal. Boxed
// values are counted: the factor holds exactly its nnz values, every
// product and every result's value is destroyed exactly once.
//
// Over plain GF(p) the same matrix goes through the ready modular type too:
// its records (inlined), a byte copy and records whose functions call them
// must give the same words, and the references' rank, determinant and
// echelon form.
//
// Over doubles the matrices have small integer entries, so an exact
// fraction-free reference gives the rank, determinant and echelon form over
// the rationals. The inlined double records and a copy of them at another
// address (the generic path) must give bit-identical results. Where the
// matrix is well conditioned as measured by its singular values (so that
// rounding cannot pass for rank nor rank for rounding), the numerical rank
// must equal the exact one, and the echelon form, kernel, determinant and
// inverse must be close to the exact answers; solves must have a small
// backward error, bounded with the pivot growth and the pivot rule's bound
// on L; the condition estimates must not fall below the true reciprocal
// condition (they come from a lower bound on the norm of the inverse).
#include <cfloat>
#include <cmath>
#include <numeric>

#include "fuzz_model.hpp"

using namespace vorn_fuzz;

namespace {

// How often each kind of check ran, printed at exit with VORN_FUZZ_STATS
// set: a gate that never opens checks nothing.
struct counters {
    long gf_factors = 0, gf_singular = 0, gf_plain = 0, gf_ready = 0, doubles = 0, doubles_good = 0,
         doubles_good_deficient = 0, rcond_checked = 0, solves_checked = 0;
    ~counters() {
        if (std::getenv("VORN_FUZZ_STATS"))
            std::fprintf(
                stderr,
                "GF(p) factors %ld (rank deficient %ld), plain %ld, ready type %ld; double factors %ld, well "
                "conditioned "
                "%ld (rank deficient %ld), rcond against the truth %ld, solves within the bound %ld\n",
                gf_factors, gf_singular, gf_plain, gf_ready, doubles, doubles_good, doubles_good_deficient,
                rcond_checked, solves_checked);
    }
};
counters stats;

struct rng {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
};

// ---------------------------------------------------------------------------
// GF(p): values plain (uint32) or boxed (a pointer to a heap residue the
// value owns, counted in `live`).
// ---------------------------------------------------------------------------

struct gf_field {
    uint32_t p = 7;
    bool boxed = false;
    long live = 0;
    vorn_value_info info{};
    vorn_gaussian_info plain{}, scored{};
    vorn_gaussianaugmentation_info ga{};

    static gf_field *self(void *c) { return static_cast<gf_field *>(c); }

    uint32_t get(const void *v) const {
        if (!boxed) return *static_cast<const uint32_t *>(v);
        const uint32_t *bx;
        std::memcpy(&bx, v, sizeof bx);
        return *bx;
    }
    // x into raw storage.
    void put(void *out, uint32_t x) {
        if (!boxed) {
            std::memcpy(out, &x, sizeof x);
            return;
        }
        auto *bx = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t)));
        FUZZ_REQUIRE(bx, "out of memory for a box");
        *bx = x;
        std::memcpy(out, &bx, sizeof bx);
        ++live;
    }
    // x to out, over an operand's box when out is one.
    void result(const void *a, const void *b, void *out, uint32_t x) {
        if (boxed && (out == a || out == b)) {
            uint32_t *bx;
            std::memcpy(&bx, out, sizeof bx);
            *bx = x;
        } else {
            put(out, x);
        }
    }
    void drop(void *v) {
        if (info.destroy) info.destroy(info.context, v);
    }
    size_t size() const { return info.sizeof_value; }

    uint32_t add(uint32_t a, uint32_t b) const { return static_cast<uint32_t>((uint64_t{a} + b) % p); }
    uint32_t sub(uint32_t a, uint32_t b) const { return static_cast<uint32_t>((uint64_t{a} + p - b) % p); }
    uint32_t mul(uint32_t a, uint32_t b) const { return static_cast<uint32_t>(uint64_t{a} * b % p); }
    uint32_t inv(uint32_t a) const {
        uint64_t r = 1, x = a;
        for (uint64_t e = p - 2; e; e >>= 1, x = x * x % p)
            if (e & 1) r = r * x % p;
        return static_cast<uint32_t>(r);
    }
    uint32_t div(uint32_t a, uint32_t b) const { return mul(a, inv(b)); }
    uint32_t of(int64_t x) const {
        int64_t r = x % static_cast<int64_t>(p);
        return static_cast<uint32_t>(r < 0 ? r + p : r);
    }

    gf_field(uint32_t prime, bool with_boxes) : p(prime), boxed(with_boxes) {
        info.sizeof_value = boxed ? sizeof(uint32_t *) : sizeof(uint32_t);
        info.zero = [](void *c, void *out) { self(c)->put(out, 0); };
        info.one = [](void *c, void *out) { self(c)->put(out, 1); };
        info.is_zero = [](void *c, const void *v) { return self(c)->get(v) == 0 ? 1 : 0; };
        if (boxed) {
            info.copy = [](void *c, const void *src, void *dest) { self(c)->put(dest, self(c)->get(src)); };
            info.destroy = [](void *c, void *v) {
                uint32_t *bx;
                std::memcpy(&bx, v, sizeof bx);
                std::free(bx);
                --self(c)->live;
            };
        }
        info.context = this;
        auto divide = [](void *c, const void *a, const void *b, void *out) {
            gf_field *f = self(c);
            FUZZ_REQUIRE(f->get(b) != 0, "division by zero");
            f->result(a, b, out, f->div(f->get(a), f->get(b)));
        };
        auto multiply = [](void *c, const void *a, const void *b, void *out) {
            gf_field *f = self(c);
            f->result(a, b, out, f->mul(f->get(a), f->get(b)));
        };
        auto subtract = [](void *c, const void *a, const void *b, void *out) {
            gf_field *f = self(c);
            f->result(a, b, out, f->sub(f->get(a), f->get(b)));
        };
        // Every non-zero value is acceptable: ties and preferences only.
        auto score = [](void *c, const void *v) {
            uint32_t x = self(c)->get(v);
            return x == 0 ? -1 : static_cast<int>(x % 4);
        };
        plain = {&info, divide, multiply, subtract, nullptr, this};
        scored = {&info, divide, multiply, subtract, score, this};
        ga = {&info, &info, divide, multiply, subtract, this};
    }
    gf_field(const gf_field &) = delete;
};

// A residue's magnitude for the THRESHOLD rule: any non-zero one is at
// least 1, and p - 1 at most, so that no tolerance used here refuses it.
double gf_magnitude(void *c, const void *v) {
    return static_cast<double>(static_cast<gf_field *>(c)->get(v));
}

// ---------------------------------------------------------------------------
// Dense references
// ---------------------------------------------------------------------------

template <class T>
struct dense {
    int rows = 0, cols = 0;
    std::vector<T> a;
    dense() = default;
    dense(int r, int c) : rows(r), cols(c), a(static_cast<size_t>(r) * c, T{}) {}
    T &operator()(int i, int j) { return a[static_cast<size_t>(i) * cols + j]; }
    const T &operator()(int i, int j) const { return a[static_cast<size_t>(i) * cols + j]; }
};

// Gauss-Jordan over GF(p): the reduced row echelon form, its pivot columns,
// and the determinant of a square matrix.
struct gf_reference {
    dense<uint32_t> rref;
    std::vector<int> pivot_cols;
    uint32_t det = 0;
};

gf_reference gf_rref(const gf_field &f, dense<uint32_t> d) {
    gf_reference out;
    uint32_t det = 1;
    int r = 0;
    for (int c = 0; c < d.cols && r < d.rows; ++c) {
        int p = r;
        while (p < d.rows && d(p, c) == 0) ++p;
        if (p == d.rows) continue;
        if (p != r) {
            for (int j = 0; j < d.cols; ++j) std::swap(d(p, j), d(r, j));
            det = f.sub(0, det);
        }
        const uint32_t pivot = d(r, c), scale = f.inv(pivot);
        det = f.mul(det, pivot);
        for (int j = 0; j < d.cols; ++j) d(r, j) = f.mul(d(r, j), scale);
        for (int i = 0; i < d.rows; ++i) {
            const uint32_t factor = d(i, c);
            if (i == r || factor == 0) continue;
            for (int j = 0; j < d.cols; ++j) d(i, j) = f.sub(d(i, j), f.mul(factor, d(r, j)));
        }
        out.pivot_cols.push_back(c);
        ++r;
    }
    out.det = d.rows == d.cols && r == d.rows ? det : 0;
    out.rref = std::move(d);
    return out;
}

int gf_rank(const gf_field &f, const dense<uint32_t> &d) {
    return static_cast<int>(gf_rref(f, d).pivot_cols.size());
}

// Fraction-free Gauss-Jordan over the integers: every entry met is a minor
// of the matrix, so with small entries and dimensions __int128 holds them
// (the products are checked anyway). The pivots all equal `last` at the
// end, so the echelon form is m / last.
struct q_reference {
    bool valid = true;
    dense<__int128> m;
    __int128 last = 1;
    std::vector<int> pivot_cols;
    __int128 det = 0;
};

q_reference q_rref(const dense<double> &a) {
    q_reference out;
    out.m = dense<__int128>(a.rows, a.cols);
    for (size_t k = 0; k < a.a.size(); ++k) out.m.a[k] = static_cast<__int128>(a.a[k]);
    dense<__int128> &m = out.m;
    __int128 prev = 1;
    int sign = 1, r = 0;
    for (int c = 0; c < m.cols && r < m.rows; ++c) {
        int p = r;
        while (p < m.rows && m(p, c) == 0) ++p;
        if (p == m.rows) continue;
        if (p != r) {
            for (int j = 0; j < m.cols; ++j) std::swap(m(p, j), m(r, j));
            sign = -sign;
        }
        const __int128 pivot = m(r, c);
        for (int i = 0; i < m.rows; ++i) {
            if (i == r) continue;
            const __int128 factor = m(i, c);
            for (int j = 0; j < m.cols; ++j) {
                __int128 x, y, z;
                if (__builtin_mul_overflow(pivot, m(i, j), &x) ||
                    __builtin_mul_overflow(factor, m(r, j), &y) || __builtin_sub_overflow(x, y, &z)) {
                    out.valid = false;
                    return out;
                }
                FUZZ_REQUIRE(z % prev == 0, "reference: inexact fraction-free division");
                m(i, j) = z / prev;
            }
        }
        prev = pivot;
        out.pivot_cols.push_back(c);
        ++r;
    }
    out.last = prev;
    out.det = m.rows == m.cols && r == m.rows ? sign * prev : 0;
    if (r < m.rows || m.rows != m.cols) out.det = 0;
    // The product of the pivots of the fraction-free form is the last one;
    // with the row exchanges it is the determinant.
    return out;
}

// The singular values of a small dense matrix by one-sided Jacobi in long
// double, largest first.
std::vector<long double> singular_values(const dense<double> &a) {
    const int m = a.rows, n = a.cols;
    std::vector<long double> u(static_cast<size_t>(m) * n);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) u[static_cast<size_t>(j) * m + i] = a(i, j);  // column-major
    auto col = [&](int j) { return &u[static_cast<size_t>(j) * m]; };
    for (int sweep = 0; sweep < 60; ++sweep) {
        bool rotated = false;
        for (int p = 0; p < n; ++p)
            for (int q = p + 1; q < n; ++q) {
                long double alpha = 0, beta = 0, gamma = 0;
                for (int i = 0; i < m; ++i) {
                    alpha += col(p)[i] * col(p)[i];
                    beta += col(q)[i] * col(q)[i];
                    gamma += col(p)[i] * col(q)[i];
                }
                if (gamma == 0 || std::fabs(gamma) <= 1e-18L * std::sqrt(alpha * beta)) continue;
                rotated = true;
                const long double zeta = (beta - alpha) / (2 * gamma);
                const long double t = (zeta >= 0 ? 1 : -1) / (std::fabs(zeta) + std::sqrt(1 + zeta * zeta));
                const long double cs = 1 / std::sqrt(1 + t * t), sn = cs * t;
                for (int i = 0; i < m; ++i) {
                    const long double x = col(p)[i], y = col(q)[i];
                    col(p)[i] = cs * x - sn * y;
                    col(q)[i] = sn * x + cs * y;
                }
            }
        if (!rotated) break;
    }
    std::vector<long double> s(n);
    for (int j = 0; j < n; ++j) {
        long double t = 0;
        for (int i = 0; i < m; ++i) t += col(j)[i] * col(j)[i];
        s[j] = std::sqrt(t);
    }
    std::sort(s.begin(), s.end(), std::greater<>());
    s.resize(std::min(m, n));
    return s;
}

// The inverse of a non-singular small matrix in long double (partial
// pivoting); the caller makes sure it is well conditioned.
dense<long double> inverse_ld(const dense<double> &a) {
    const int n = a.rows;
    dense<long double> m(n, 2 * n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) m(i, j) = a(i, j);
        m(i, n + i) = 1;
    }
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int i = c + 1; i < n; ++i)
            if (std::fabs(m(i, c)) > std::fabs(m(p, c))) p = i;
        for (int j = 0; j < 2 * n; ++j) std::swap(m(p, j), m(c, j));
        const long double pivot = m(c, c);
        for (int j = 0; j < 2 * n; ++j) m(c, j) /= pivot;
        for (int i = 0; i < n; ++i) {
            if (i == c) continue;
            const long double f = m(i, c);
            for (int j = 0; j < 2 * n; ++j) m(i, j) -= f * m(c, j);
        }
    }
    dense<long double> inv(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) inv(i, j) = m(i, n + j);
    return inv;
}

long double norm1(const dense<long double> &a) {
    long double best = 0;
    for (int j = 0; j < a.cols; ++j) {
        long double s = 0;
        for (int i = 0; i < a.rows; ++i) s += std::fabs(a(i, j));
        best = std::max(best, s);
    }
    return best;
}

// ---------------------------------------------------------------------------
// Reading a result matrix
// ---------------------------------------------------------------------------

// The lists of a matrix the library made hold their invariants and no value
// that is_zero accepts; returns its dense form through `value`.
template <class T, class F>
dense<T> read_result(const vorn_matrix *m, const vorn_value_info *vinfo, int rows, int cols, const char *what,
                     F value) {
    FUZZ_REQUIRE(m, "%s: no matrix", what);
    FUZZ_REQUIRE(m->n_rows == rows && m->n_cols == cols, "%s: shape %dx%d, expected %dx%d", what, m->n_rows,
                 m->n_cols, rows, cols);
    FUZZ_REQUIRE(m->vinfo == vinfo, "%s: value type differs", what);
    std::vector<const vorn_element *> elements = check_row_lists(m, what);
    check_col_lists(m, elements, what);
    dense<T> d(rows, cols);
    for (const vorn_element *e : elements) {
        FUZZ_REQUIRE(!vinfo->is_zero(vinfo->context, VORN_M_VALUE(e)), "%s: stored zero at (%u,%u)", what,
                     e->row, e->col);
        d(e->row, e->col) = value(VORN_M_VALUE(e));
    }
    FUZZ_REQUIRE(vinfo->is_zero(vinfo->context, m->zero_value), "%s: zero value is not zero", what);
    return d;
}

// A pointer no call returns, to see that an out-parameter is written.
template <class T>
T *sentinel() {
    static char at;
    return reinterpret_cast<T *>(&at);
}

size_t element_count(const vorn_matrix *m) {
    size_t n = 0;
    for (int i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) ++n;
    return n;
}

// The permutations a factor reports: rows[k] for k below the rank pivotal,
// then the others ascending; cols a permutation.
void check_pivots(const vorn_lu *lu, int rows, int cols, int rank, std::vector<int> &pr,
                  std::vector<int> &pc) {
    pr.assign(rows, -7);
    pc.assign(cols, -7);
    vorn_lu_pivots(lu, pr.data(), pc.data());
    std::vector<char> seen(rows, 0), seen_c(cols, 0);
    for (int k = 0; k < rows; ++k) {
        FUZZ_REQUIRE(pr[k] >= 0 && pr[k] < rows && !seen[pr[k]], "pivot rows: not a permutation at %d", k);
        seen[pr[k]] = 1;
        if (k > rank) FUZZ_REQUIRE(pr[k - 1] < pr[k], "pivot rows: rows without a pivot not ascending");
    }
    for (int k = 0; k < cols; ++k) {
        FUZZ_REQUIRE(pc[k] >= 0 && pc[k] < cols && !seen_c[pc[k]], "pivot cols: not a permutation at %d", k);
        seen_c[pc[k]] = 1;
    }
    // Either pointer may be null.
    std::vector<int> again(rows);
    vorn_lu_pivots(lu, again.data(), nullptr);
    FUZZ_REQUIRE(again == pr, "pivot rows differ when cols is null");
    std::vector<int> again_c(cols);
    vorn_lu_pivots(lu, nullptr, again_c.data());
    FUZZ_REQUIRE(again_c == pc, "pivot cols differ when rows is null");
}

// ---------------------------------------------------------------------------
// Matrices: shapes and patterns that make rank deficiency frequent
// ---------------------------------------------------------------------------

// Fills d with a pattern of integers (reduced by `reduce` for a field),
// and chooses positions for stored zeros.
template <class R>
void draw_matrix(reader &in, dense<int64_t> &d, std::vector<std::pair<int, int>> &zeros, int max_entry, R) {
    const int rows = d.rows, cols = d.cols;
    auto small = [&](uint32_t x) { return static_cast<int64_t>(x % (2 * max_entry + 1)) - max_entry; };
    const uint8_t how = in.byte() % 6;
    rng g{in.u32() | 1};
    const uint32_t density = 1 + in.byte() % 8;  // in eighths
    auto sparse_entry = [&]() -> int64_t { return g.next() % 8 < density ? small(g.next()) : 0; };
    switch (how) {
        case 0:  // position by position from the input
            for (auto &x : d.a) {
                uint8_t b = in.byte();
                x = b < 96 ? 0 : static_cast<int64_t>(b % (2 * max_entry + 1)) - max_entry;
            }
            break;
        case 1:  // random sparse
            for (auto &x : d.a) x = sparse_entry();
            break;
        case 2: {  // a product of rank at most k of two sparse factors of +-1
            const int k = static_cast<int>(g.next() % (std::min(rows, cols) + 1));
            dense<int64_t> x(rows, k), y(k, cols);
            for (auto &v : x.a) v = g.next() % 8 < density ? (g.next() & 1 ? 1 : -1) : 0;
            for (auto &v : y.a) v = g.next() % 8 < density ? (g.next() & 1 ? 1 : -1) : 0;
            for (int i = 0; i < rows; ++i)
                for (int j = 0; j < cols; ++j) {
                    int64_t s = 0;
                    for (int t = 0; t < k; ++t) s += x(i, t) * y(t, j);
                    d(i, j) = std::clamp<int64_t>(s, -max_entry, max_entry);
                }
            break;
        }
        case 3: {  // random, then rows and columns repeated or combined
            for (auto &x : d.a) x = sparse_entry();
            for (int t = static_cast<int>(g.next() % 4); t >= 0 && rows > 1; --t) {
                int a = static_cast<int>(g.next() % rows), b = static_cast<int>(g.next() % rows),
                    c = static_cast<int>(g.next() % rows);
                int64_t s = g.next() & 1 ? 1 : -1;
                for (int j = 0; j < cols; ++j)
                    d(a, j) = std::clamp<int64_t>(d(b, j) + s * d(c, j) * (b != c), -max_entry, max_entry);
            }
            for (int t = static_cast<int>(g.next() % 3); t >= 0 && cols > 1; --t) {
                int a = static_cast<int>(g.next() % cols), b = static_cast<int>(g.next() % cols);
                for (int i = 0; i < rows; ++i) d(i, a) = d(i, b);
            }
            break;
        }
        case 4: {  // entries in a few columns or rows only: structurally singular
            const bool by_row = g.next() & 1;
            const int keep = static_cast<int>(g.next() % ((by_row ? rows : cols) + 1));
            for (int i = 0; i < rows; ++i)
                for (int j = 0; j < cols; ++j) d(i, j) = (by_row ? i : j) < keep ? sparse_entry() : 0;
            break;
        }
        case 5:  // dense, small values
            for (auto &x : d.a) x = small(g.next());
            break;
    }
    // A permutation of rows and columns, so that the patterns are not
    // always at the front.
    if (in.byte() & 1) {
        dense<int64_t> e(rows, cols);
        std::vector<int> pr(rows), pc(cols);
        std::iota(pr.begin(), pr.end(), 0);
        std::iota(pc.begin(), pc.end(), 0);
        for (int k = rows; k > 1; --k) std::swap(pr[k - 1], pr[g.next() % k]);
        for (int k = cols; k > 1; --k) std::swap(pc[k - 1], pc[g.next() % k]);
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) e(i, j) = d(pr[i], pc[j]);
        d = e;
    }
    const int n_zeros = in.byte() % 6;
    for (int t = 0; t < n_zeros && rows && cols; ++t)
        zeros.push_back({static_cast<int>(g.next() % rows), static_cast<int>(g.next() % cols)});
}

// The progress a factorization reported: (done, total) per call.
using progress_log = std::vector<std::pair<int, int>>;
void record_progress(void *context, int done, int total) {
    static_cast<progress_log *>(context)->push_back({done, total});
}

// A completed factorization of `total` columns reported done increasing,
// every VORN_LU_PROGRESS_STEP columns and at the end, with total == total.
void check_progress(const progress_log &log, int total) {
    if (total == 0) return;
    FUZZ_REQUIRE(!log.empty() && log.back() == std::make_pair(total, total),
                 "progress: a completed factorization of %d columns did not end with done == total", total);
    for (size_t k = 0; k < log.size(); ++k) {
        FUZZ_REQUIRE(log[k].second == total, "progress: total %d, the matrix has %d columns", log[k].second,
                     total);
        FUZZ_REQUIRE(k == 0 || log[k - 1].first < log[k].first, "progress: done not increasing");
        FUZZ_REQUIRE(log[k].first == total || log[k].first % VORN_LU_PROGRESS_STEP == 0,
                     "progress: a call at %d columns", log[k].first);
    }
}

// Random options for one factorization; the pivot rules are those that are
// exact over a field.
vorn_lu_options gf_options(reader &in, gf_field &f, const vorn_gaussian_info *&ginfo) {
    vorn_lu_options o;
    vorn_lu_options_default(&o);
    o.ordering = in.byte() % 4;
    o.rank_revealing = 1;
    const uint8_t rule = in.byte();
    ginfo = rule & 8 ? &f.scored : &f.plain;
    switch (rule % 4) {
        case 0:
            o.pivot_rule = VORN_LU_PIVOT_AUTO;
            break;
        case 1:
            o.pivot_rule = VORN_LU_PIVOT_SCORE;
            break;
        default:
            o.pivot_rule = VORN_LU_PIVOT_THRESHOLD;
            o.magnitude = gf_magnitude;
            o.magnitude_context = &f;
            o.threshold = (rule >> 4) / 15.0;
            o.rank_tolerance = rule & 4 ? 0.0 : -1.0;
            break;
    }
    o.score_slack = (rule >> 5) % 3;
    return o;
}

// ---------------------------------------------------------------------------
// The ready modular type: its records (inlined), a byte copy of them
// (inlined too), and records whose functions call them (the function
// pointers), over uint64 residues.
// ---------------------------------------------------------------------------

const vorn_modular *ready_of(void *c) { return static_cast<const vorn_modular *>(c); }
void ready_divide(void *c, const void *a, const void *b, void *out) {
    ready_of(c)->gaussian_info.divide(c, a, b, out);
}
void ready_multiply(void *c, const void *a, const void *b, void *out) {
    ready_of(c)->gaussian_info.multiply(c, a, b, out);
}
void ready_subtract(void *c, const void *a, const void *b, void *out) {
    ready_of(c)->gaussian_info.subtract(c, a, b, out);
}
double word_magnitude(void *, const void *v) {
    uint64_t x;
    std::memcpy(&x, v, sizeof x);
    return static_cast<double>(x);
}

// A matrix's rows as (row, col, value) words.
void append_words(std::vector<uint64_t> &out, const vorn_matrix *x) {
    out.insert(out.end(), {static_cast<uint64_t>(x->n_rows), static_cast<uint64_t>(x->n_cols)});
    for (int i = 0; i < x->n_rows; ++i)
        for (const vorn_element *e = x->rows[i]; e; e = e->row_next) {
            uint64_t v;
            std::memcpy(&v, VORN_M_VALUE(e), sizeof v);
            out.insert(out.end(), {e->row, e->col, v});
        }
}

// Everything the LU gives over one set of records, as words.
std::vector<uint64_t> ready_results(const vorn_matrix *a, const vorn_gaussian_info *g,
                                    const vorn_gaussianaugmentation_info *ga, const vorn_lu_options &o) {
    std::vector<uint64_t> out;
    vorn_lu *lu = nullptr;
    int singular_col = -5;
    const int status = vorn_lu_factor(a, g, &o, &lu, &singular_col);
    out.insert(out.end(), {static_cast<uint64_t>(status), static_cast<uint64_t>(singular_col)});
    FUZZ_REQUIRE(status == VORN_LU_OK, "ready type: rank-revealing factor returned %d", status);
    const int rows = a->n_rows, cols = a->n_cols, r = vorn_lu_rank(lu);
    std::vector<int> pr(rows), pc(cols);
    vorn_lu_pivots(lu, pr.data(), pc.data());
    out.insert(out.end(), {vorn_lu_nnz(lu), static_cast<uint64_t>(r)});
    out.insert(out.end(), pr.begin(), pr.end());
    out.insert(out.end(), pc.begin(), pc.end());
    if (rows == cols) {
        uint64_t det = 77;
        FUZZ_REQUIRE(vorn_lu_determinant(lu, g, &det) == VORN_LU_OK, "ready type: determinant failed");
        out.push_back(det);
    }
    vorn_matrix *k = nullptr;
    FUZZ_REQUIRE(vorn_lu_kernel(lu, g, &k) == VORN_LU_OK, "ready type: kernel failed");
    append_words(out, k);
    vorn_matrix_free(k);
    if (rows == cols && r == rows) {
        vorn_matrix *inverse = nullptr;
        FUZZ_REQUIRE(vorn_lu_inverse(lu, g, &inverse) == VORN_LU_OK, "ready type: inverse failed");
        append_words(out, inverse);
        vorn_matrix_free(inverse);
        std::vector<uint64_t> x(static_cast<size_t>(rows) * 2), y;
        for (size_t t = 0; t < x.size(); ++t) x[t] = (t * 40503u + 1) % ready_of(g->context)->p;
        y = x;
        vorn_lu_solve_densematrix(lu, x.data(), 2, 2 * sizeof(uint64_t), ga);
        vorn_lu_solve_transpose_densematrix(lu, y.data(), 2, 2 * sizeof(uint64_t), ga);
        out.insert(out.end(), x.begin(), x.end());
        out.insert(out.end(), y.begin(), y.end());
    }
    vorn_lu_free(lu);
    vorn_matrix *echelon = nullptr;
    int rank = -1;
    FUZZ_REQUIRE(vorn_lu_echelon(a, g, &o, &echelon, &rank) == VORN_LU_OK, "ready type: echelon failed");
    out.push_back(static_cast<uint64_t>(rank));
    append_words(out, echelon);
    vorn_matrix_free(echelon);
    return out;
}

// ---------------------------------------------------------------------------
// GF(p)
// ---------------------------------------------------------------------------

struct gf_run {
    gf_field f;
    reader &in;
    int rows = 0, cols = 0;
    dense<uint32_t> a;
    gf_reference ref;
    vorn_matrix *m = nullptr;
    long held = 0;  // boxed values that m holds, its zero value included
    progress_log progress;

    gf_run(reader &r, uint32_t p, bool boxed) : f(p, boxed), in(r) {}

    uint32_t val(const void *v) const { return f.get(v); }
    dense<uint32_t> read(const vorn_matrix *x, int r, int c, const char *what) {
        return read_result<uint32_t>(x, &f.info, r, c, what, [&](const void *v) { return f.get(v); });
    }
    void expect_live(long want, const char *what) {
        if (f.boxed) FUZZ_REQUIRE(f.live == want, "%s: %ld values alive, expected %ld", what, f.live, want);
    }

    void build() {
        rows = in.dim(8, 24);
        cols = in.byte() & 1 ? rows : in.dim(8, 24);
        // Up to three times larger, so that the exact factorization (AUTO
        // over a record without a score) runs several structural stages
        // before its dense tail.
        const int scale = 1 + in.byte() % 3;
        rows *= scale;
        cols *= scale;
        dense<int64_t> d(rows, cols);
        std::vector<std::pair<int, int>> zeros;
        draw_matrix(in, d, zeros, f.p > 7 ? 6 : static_cast<int>(f.p), 0);
        a = dense<uint32_t>(rows, cols);
        for (size_t k = 0; k < d.a.size(); ++k) a.a[k] = f.of(d.a[k]);
        m = vorn_matrix_alloc(rows, cols, &f.info);
        FUZZ_REQUIRE(m, "alloc failed");
        std::vector<unsigned char> v(f.size());
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j)
                if (a(i, j)) {
                    f.put(v.data(), a(i, j));
                    vorn_matrix_set(m, i, j, v.data());
                }
        for (auto [i, j] : zeros) {
            vorn_element *e;
            if (!vorn_matrix_find_or_create_element(m, i, j, &e)) f.put(VORN_M_VALUE(e), 0);
        }
        held = static_cast<long>(element_count(m)) + 1;
        expect_live(held, "built matrix");
        ref = gf_rref(f, a);
    }

    // A times the dense x (cols x k): the product's entries.
    dense<uint32_t> times(const dense<uint32_t> &x, bool transposed) const {
        const int n = transposed ? cols : rows, inner = transposed ? rows : cols;
        dense<uint32_t> out(n, x.cols);
        for (int i = 0; i < n; ++i)
            for (int t = 0; t < inner; ++t) {
                const uint32_t aik = transposed ? a(t, i) : a(i, t);
                if (aik)
                    for (int j = 0; j < x.cols; ++j) out(i, j) = f.add(out(i, j), f.mul(aik, x(t, j)));
            }
        return out;
    }

    // Solves A X = B (or A^T X = B) with a block of k columns and a few bytes
    // of padding after each row, which must stay as they were.
    void check_solve(const vorn_lu *lu, int rank, bool transposed) {
        const int n = rows, k = in.byte() % 4;
        const size_t size = f.size(), pad = (in.byte() % 3) * size, stride = k * size + pad;
        dense<uint32_t> b(n, k);
        for (auto &x : b.a) x = in.byte() % 3 ? f.of(in.byte() % 9 - 4) : 0;
        std::vector<unsigned char> block(n * stride + 1, 0xa5);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < k; ++j) f.put(&block[i * stride + j * size], b(i, j));
        const std::vector<unsigned char> before = block;
        const long live = f.live;
        const int status = transposed
                               ? vorn_lu_solve_transpose_densematrix(lu, block.data(), k, stride, &f.ga)
                               : vorn_lu_solve_densematrix(lu, block.data(), k, stride, &f.ga);
        expect_live(live, "solve: products not destroyed, or block values made");
        if (rank < n) {
            FUZZ_REQUIRE(status == VORN_LU_SINGULAR, "solve of a rank-%d factor returned %d", rank, status);
            FUZZ_REQUIRE(block == before, "solve of a singular factor changed the block");
        } else {
            FUZZ_REQUIRE(status == VORN_LU_OK, "solve returned %d", status);
            dense<uint32_t> x(n, k);
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < k; ++j) x(i, j) = f.get(&block[i * stride + j * size]);
                for (size_t t = k * size; t < stride; ++t)
                    FUZZ_REQUIRE(block[i * stride + t] == 0xa5, "solve wrote past a row's values");
            }
            FUZZ_REQUIRE(times(x, transposed).a == b.a, "%s solve: A X != B", transposed ? "transposed" : "");
        }
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < k; ++j) f.drop(&block[i * stride + j * size]);
    }

    // One rank-revealing factorization and everything built on it.
    void check_factor(const vorn_lu_options &o, const vorn_gaussian_info *ginfo) {
        const int r = static_cast<int>(ref.pivot_cols.size());
        ++stats.gf_factors;
        stats.gf_singular += r < std::min(rows, cols);
        vorn_lu *lu = nullptr;
        int singular_col = -5;
        progress.clear();
        const int status = vorn_lu_factor(m, ginfo, &o, &lu, &singular_col);
        FUZZ_REQUIRE(status == VORN_LU_OK && lu, "rank-revealing factor returned %d", status);
        if (o.progress) check_progress(progress, cols);
        const long base = held + static_cast<long>(vorn_lu_nnz(lu));
        expect_live(base, "factor");
        FUZZ_REQUIRE(vorn_lu_rank(lu) == r, "rank %d, reference %d (%dx%d over GF(%u), ordering %d, rule %d)",
                     vorn_lu_rank(lu), r, rows, cols, f.p, o.ordering, o.pivot_rule);
        std::vector<int> pr, pc;
        check_pivots(lu, rows, cols, r, pr, pc);
        FUZZ_REQUIRE(singular_col == (r < cols ? pc[r] : -1), "singular_col %d, first free column %d",
                     singular_col, r < cols ? pc[r] : -1);
        // The pivot block A[pivot rows, pivot columns] is non-singular.
        dense<uint32_t> block(r, r);
        for (int s = 0; s < r; ++s)
            for (int t = 0; t < r; ++t) block(s, t) = a(pr[s], pc[t]);
        FUZZ_REQUIRE(gf_rank(f, block) == r, "the pivot rows and columns do not make a regular block");
        if (o.ordering == VORN_LU_ORDER_NATURAL) {
            FUZZ_REQUIRE(std::equal(ref.pivot_cols.begin(), ref.pivot_cols.end(), pc.begin()),
                         "natural order: pivot columns are not those of the echelon form");
            FUZZ_REQUIRE(std::is_sorted(pc.begin() + r, pc.end()),
                         "natural order: free columns out of order");
        }

        // Kernel: one column per free column, one at its own row and zero at
        // the other free rows, and A K = 0.
        vorn_matrix *kernel = nullptr;
        FUZZ_REQUIRE(vorn_lu_kernel(lu, ginfo, &kernel) == VORN_LU_OK, "kernel failed");
        dense<uint32_t> k = read(kernel, cols, cols - r, "kernel");
        for (int t = 0; t < cols - r; ++t)
            for (int u = 0; u < cols - r; ++u)
                FUZZ_REQUIRE(k(pc[r + u], t) == (t == u ? 1u : 0u), "kernel column %d at free row %d", t,
                             pc[r + u]);
        dense<uint32_t> ak = times(k, false);
        FUZZ_REQUIRE(std::all_of(ak.a.begin(), ak.a.end(), [](uint32_t x) { return x == 0; }), "A K != 0");
        expect_live(base + static_cast<long>(element_count(kernel)) + 1, "kernel");
        vorn_matrix_free(kernel);
        expect_live(base, "kernel freed");

        if (rows == cols) {
            std::vector<unsigned char> det(f.size());
            FUZZ_REQUIRE(vorn_lu_determinant(lu, ginfo, det.data()) == VORN_LU_OK, "determinant failed");
            FUZZ_REQUIRE(f.get(det.data()) == ref.det, "determinant %u, reference %u", f.get(det.data()),
                         ref.det);
            expect_live(base + 1, "determinant");
            f.drop(det.data());

            vorn_matrix *inv = sentinel<vorn_matrix>();  // must be overwritten
            const int is = vorn_lu_inverse(lu, ginfo, &inv);
            if (r < rows) {
                FUZZ_REQUIRE(is == VORN_LU_SINGULAR && !inv, "inverse of a singular matrix returned %d", is);
            } else {
                FUZZ_REQUIRE(is == VORN_LU_OK, "inverse returned %d", is);
                dense<uint32_t> x = read(inv, rows, cols, "inverse"), ax = times(x, false);
                for (int i = 0; i < rows; ++i)
                    for (int j = 0; j < cols; ++j)
                        FUZZ_REQUIRE(ax(i, j) == (i == j ? 1u : 0u), "A inv != I at (%d,%d)", i, j);
                expect_live(base + static_cast<long>(element_count(inv)) + 1, "inverse");
                vorn_matrix_free(inv);
            }
            expect_live(base, "inverse freed");
            check_solve(lu, r, false);
            check_solve(lu, r, true);
        }
        vorn_lu_free(lu);
        expect_live(held, "factor freed");

        // The echelon form with the same options (in column order).
        vorn_matrix *e = nullptr;
        int er = -3;
        FUZZ_REQUIRE(vorn_lu_echelon(m, ginfo, &o, &e, &er) == VORN_LU_OK, "echelon failed");
        FUZZ_REQUIRE(er == r, "echelon rank %d, reference %d", er, r);
        dense<uint32_t> rr = read(e, rows, cols, "echelon");
        FUZZ_REQUIRE(rr.a == ref.rref.a, "echelon form differs from the reference (%dx%d over GF(%u))", rows,
                     cols, f.p);
        expect_live(held + static_cast<long>(element_count(e)) + 1, "echelon");
        vorn_matrix_free(e);
        expect_live(held, "echelon freed");
    }

    // The factorization that is not rank revealing: square only, and over
    // an exact field it fails exactly when the matrix is singular.
    void check_plain_factor(const vorn_lu_options &ro, const vorn_gaussian_info *ginfo) {
        if (rows != cols) return;
        vorn_lu_options o = ro;
        o.rank_revealing = 0;
        const int r = static_cast<int>(ref.pivot_cols.size());
        vorn_lu *lu = sentinel<vorn_lu>();  // must be overwritten
        int singular_col = -5;
        progress.clear();
        const int status = vorn_lu_factor(m, ginfo, &o, &lu, &singular_col);
        if (r < rows) {
            FUZZ_REQUIRE(status == VORN_LU_SINGULAR && !lu, "factor of a singular matrix returned %d",
                         status);
            FUZZ_REQUIRE(singular_col >= 0 && singular_col < cols, "singular_col %d", singular_col);
            expect_live(held, "failed factor");
            return;
        }
        FUZZ_REQUIRE(status == VORN_LU_OK && lu, "factor of a regular matrix returned %d", status);
        if (o.progress) check_progress(progress, cols);
        ++stats.gf_plain;
        expect_live(held + static_cast<long>(vorn_lu_nnz(lu)), "plain factor");
        FUZZ_REQUIRE(vorn_lu_rank(lu) == rows, "plain factor: rank %d", vorn_lu_rank(lu));
        std::vector<unsigned char> det(f.size());
        FUZZ_REQUIRE(vorn_lu_determinant(lu, ginfo, det.data()) == VORN_LU_OK, "determinant failed");
        FUZZ_REQUIRE(f.get(det.data()) == ref.det, "plain factor: determinant %u, reference %u",
                     f.get(det.data()), ref.det);
        f.drop(det.data());
        vorn_matrix *kernel = nullptr;
        FUZZ_REQUIRE(vorn_lu_kernel(lu, ginfo, &kernel) == VORN_LU_OK, "kernel failed");
        read(kernel, cols, 0, "plain factor kernel");
        vorn_matrix_free(kernel);
        check_solve(lu, rows, in.byte() & 1);
        vorn_lu_free(lu);
        expect_live(held, "plain factor freed");
    }

    // The same matrix over the ready modular type with the same options
    // (a pivot score and a magnitude of its own words): the three paths
    // word for word, and the rank, the determinant and the echelon form
    // those of the reference.
    void check_ready(vorn_lu_options o, bool scored) {
        vorn_modular ready, copy;
        vorn_modular_init(&ready, f.p);
        std::memcpy(&copy, &ready, sizeof copy);
        const vorn_gaussian_info wrapped = {&ready.value_info, ready_divide, ready_multiply,
                                            ready_subtract,    nullptr,      &ready};
        const vorn_gaussianaugmentation_info wrapped_ga = {&ready.value_info, &ready.value_info, ready_divide,
                                                           ready_multiply,    ready_subtract,    &ready};
        // A score makes the records another type's to the dispatch; the
        // ready records have none.
        if (scored && o.pivot_rule == VORN_LU_PIVOT_SCORE) o.pivot_rule = VORN_LU_PIVOT_AUTO;
        if (o.pivot_rule == VORN_LU_PIVOT_THRESHOLD)
            o.magnitude = word_magnitude, o.magnitude_context = nullptr;
        o.progress = nullptr;
        vorn_matrix *a64 = vorn_matrix_alloc(rows, cols, &ready.value_info);
        FUZZ_REQUIRE(a64, "alloc failed");
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j)
                if (a(i, j)) {
                    const uint64_t v = a(i, j);
                    vorn_matrix_set(a64, i, j, &v);
                }
        const auto expect = ready_results(a64, &ready.gaussian_info, &ready.gaussianaugmentation_info, o);
        FUZZ_REQUIRE(ready_results(a64, &copy.gaussian_info, &copy.gaussianaugmentation_info, o) == expect,
                     "ready type: its byte copy gives other words (%dx%d over GF(%u))", rows, cols, f.p);
        FUZZ_REQUIRE(ready_results(a64, &wrapped, &wrapped_ga, o) == expect,
                     "ready type: the function-pointer path gives other words (%dx%d over GF(%u))", rows,
                     cols, f.p);
        const int r = static_cast<int>(ref.pivot_cols.size());
        FUZZ_REQUIRE(expect[3] == static_cast<uint64_t>(r), "ready type: rank %d, reference %d",
                     static_cast<int>(expect[3]), r);
        if (rows == cols)
            FUZZ_REQUIRE(expect[4 + rows + cols] == ref.det, "ready type: determinant %llu, reference %u",
                         static_cast<unsigned long long>(expect[4 + rows + cols]), ref.det);
        vorn_matrix *echelon = nullptr;
        int rank = -1;
        vorn_lu_echelon(a64, &ready.gaussian_info, &o, &echelon, &rank);
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) {
                uint64_t v = 0;
                vorn_matrix_get(echelon, i, j, &v);
                FUZZ_REQUIRE(v == ref.rref(i, j), "ready type: echelon (%d, %d)", i, j);
            }
        vorn_matrix_free(echelon);
        vorn_matrix_free(a64);
        ++stats.gf_ready;
    }

    void run() {
        build();
        for (int t = 1 + in.byte() % 3; t > 0 && !in.done(); --t) {
            const vorn_gaussian_info *ginfo;
            vorn_lu_options o = gf_options(in, f, ginfo);
            if (in.byte() & 1) o.progress = record_progress, o.progress_context = &progress;
            check_factor(o, ginfo);
            if (in.byte() & 1) check_plain_factor(o, ginfo);
            if (!f.boxed) check_ready(o, ginfo == &f.scored);
        }
        vorn_matrix_free(m);
        expect_live(0, "everything freed");
    }
};

// ---------------------------------------------------------------------------
// Doubles
// ---------------------------------------------------------------------------

struct double_run {
    reader &in;
    int rows = 0, cols = 0;
    dense<double> a;
    vorn_matrix *m = nullptr;
    q_reference ref;
    int r = 0;  // exact rank over the rationals
    double max_a = 0;
    const vorn_gaussian_info generic_g = vorn_double_gaussian_info;
    const vorn_gaussianaugmentation_info generic_ga = vorn_double_gaussianaugmentation_info;

    explicit double_run(reader &rd) : in(rd) {}

    void build() {
        rows = in.dim(6, 10);
        cols = in.byte() & 1 ? rows : in.dim(6, 10);
        dense<int64_t> d(rows, cols);
        std::vector<std::pair<int, int>> zeros;
        draw_matrix(in, d, zeros, 1 + in.byte() % 4, 0);
        a = dense<double>(rows, cols);
        for (size_t k = 0; k < d.a.size(); ++k) a.a[k] = static_cast<double>(d.a[k]);
        for (double x : a.a) max_a = std::max(max_a, std::fabs(x));
        m = vorn_matrix_double_alloc(rows, cols);
        FUZZ_REQUIRE(m, "alloc failed");
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j)
                if (a(i, j) != 0) vorn_matrix_double_set(m, i, j, a(i, j));
        for (auto [i, j] : zeros) {
            vorn_element *e;
            if (!vorn_matrix_find_or_create_element(m, i, j, &e)) {
                const double z = in.byte() & 1 ? -0.0 : 0.0;
                std::memcpy(VORN_M_VALUE(e), &z, sizeof z);
            }
        }
        ref = q_rref(a);
        r = static_cast<int>(ref.pivot_cols.size());
    }

    dense<double> read(const vorn_matrix *x, int rr, int cc, const char *what) {
        return read_result<double>(x, &vorn_double_value_info, rr, cc, what, [](const void *v) {
            double d;
            std::memcpy(&d, v, sizeof d);
            return d;
        });
    }
    static bool same_bits(const vorn_matrix *x, const vorn_matrix *y) {
        if (x->n_rows != y->n_rows || x->n_cols != y->n_cols) return false;
        for (int i = 0; i < x->n_rows; ++i) {
            const vorn_element *e = x->rows[i], *g = y->rows[i];
            for (; e && g; e = e->row_next, g = g->row_next)
                if (e->col != g->col || std::memcmp(VORN_M_VALUE(e), VORN_M_VALUE(g), sizeof(double)) != 0)
                    return false;
            if (e || g) return false;
        }
        return true;
    }

    // The smallest singular value of the pivot columns of the echelon form
    // against the largest of A: well away from zero, no rounding in the
    // elimination passes for rank, and the echelon coordinates are exact to
    // a few units of that ratio. Also false when the reference overflowed.
    bool well_conditioned() const {
        if (!ref.valid) return false;
        if (r == 0) return true;
        const std::vector<long double> s = singular_values(a);
        dense<double> b(rows, r);
        for (int i = 0; i < rows; ++i)
            for (int t = 0; t < r; ++t) b(i, t) = a(i, ref.pivot_cols[t]);
        const std::vector<long double> sb = singular_values(b);
        // The coordinates of the free columns stay small too, so that the
        // rounding left in a dependent column is far below the tolerance.
        long double coord = 0;
        for (int i = 0; i < r; ++i)
            for (int j = 0; j < cols; ++j)
                coord = std::max(coord, std::fabs(static_cast<long double>(ref.m(i, j)) / ref.last));
        return s[0] > 0 && sb[r - 1] >= 1e-2L * s[0] && s[r - 1] >= 1e-2L * s[0] && coord <= 8;
    }

    // Backward error of the solve of A x = b (or A^T) with the double
    // records, bounded by a multiple of n^2 eps, the growth and the bound on
    // L that the pivot rule gives.
    void check_solve(const vorn_lu *lu, const vorn_lu *generic, double growth, double l_bound,
                     bool transposed) {
        const int n = rows, k = 1 + in.byte() % 3;
        dense<double> b(n, k);
        for (auto &x : b.a) x = static_cast<double>(in.byte() % 9) - 4;
        dense<double> x = b, y = b;
        auto solve = [&](const vorn_lu *f, dense<double> &blk, const vorn_gaussianaugmentation_info *ga) {
            return transposed
                       ? vorn_lu_solve_transpose_densematrix(f, blk.a.data(), k, k * sizeof(double), ga)
                       : vorn_lu_solve_densematrix(f, blk.a.data(), k, k * sizeof(double), ga);
        };
        const int s1 = solve(lu, x, &vorn_double_gaussianaugmentation_info),
                  s2 = solve(generic, y, &generic_ga);
        FUZZ_REQUIRE(s1 == s2, "inlined and generic solves differ in result");
        FUZZ_REQUIRE(x.a.empty() || std::memcmp(x.a.data(), y.a.data(), x.a.size() * sizeof(double)) == 0,
                     "inlined and generic solves differ in bits");
        if (vorn_lu_rank(lu) < n) {
            FUZZ_REQUIRE(s1 == VORN_LU_SINGULAR, "solve of a singular factor returned %d", s1);
            FUZZ_REQUIRE(x.a == b.a, "solve of a singular factor changed the block");
            return;
        }
        FUZZ_REQUIRE(s1 == VORN_LU_OK, "solve returned %d", s1);
        for (int j = 0; j < k; ++j) {
            long double res = 0, xmax = 0, bmax = 0;
            for (int i = 0; i < n; ++i) {
                long double s = -b(i, j);
                for (int t = 0; t < n; ++t)
                    s += static_cast<long double>(transposed ? a(t, i) : a(i, t)) * x(t, j);
                res = std::max(res, std::fabs(s));
                xmax = std::max(xmax, static_cast<long double>(std::fabs(x(i, j))));
                bmax = std::max(bmax, static_cast<long double>(std::fabs(b(i, j))));
            }
            FUZZ_REQUIRE(std::isfinite(static_cast<double>(xmax)), "solve gave a non-finite value");
            const long double bound =
                4.0L * n * n * DBL_EPSILON * l_bound * std::max(1.0, growth) * max_a * n * xmax;
            if (!std::isfinite(static_cast<double>(bound))) continue;
            ++stats.solves_checked;
            FUZZ_REQUIRE(res <= bound + 4 * DBL_EPSILON * bmax, "%s solve: residual %Lg over the bound %Lg",
                         transposed ? "transposed" : "", res, bound);
        }
    }

    void check_factor() {
        vorn_lu_options o;
        vorn_lu_options_default(&o);
        o.ordering = in.byte() % 4;
        const uint8_t rule = in.byte();
        o.rank_revealing = rule & 1 ? 1 : 0;
        if (!o.rank_revealing && rows != cols) o.rank_revealing = 1;
        // AUTO and THRESHOLD both rank by magnitude; SCORE by the record's
        // binary exponents, which refuse small pivots: no bound on L then.
        bool by_magnitude = true;
        if (rule & 2) {
            o.pivot_rule = VORN_LU_PIVOT_THRESHOLD;
            o.magnitude = vorn_double_magnitude;
            o.threshold = (rule >> 4) / 15.0;
        } else if (rule % 16 == 12) {
            o.pivot_rule = VORN_LU_PIVOT_SCORE;
            o.score_slack = (rule >> 5) % 3;
            by_magnitude = false;
        }
        const bool rr = o.rank_revealing;
        // Threshold 0 keeps any non-zero diagonal candidate, a rounding
        // residue of an exact zero too, so nothing bounds L: a regular
        // well-conditioned matrix may then factor badly or not at all.
        // Rank revealing ignores the threshold (partial pivoting).
        const bool bounded = rr || o.pivot_rule != VORN_LU_PIVOT_THRESHOLD || o.threshold > 0;
        const bool good = well_conditioned() && by_magnitude && bounded;
        ++stats.doubles;
        stats.doubles_good += good;
        stats.doubles_good_deficient += good && r < std::min(rows, cols);
        vorn_lu *lu = nullptr, *generic = nullptr;
        int sc1 = -5, sc2 = -5;
        // The generic factor reports its progress now and then, which must
        // not change it.
        const int s1 = vorn_lu_factor(m, &vorn_double_gaussian_info, &o, &lu, &sc1);
        progress_log log;
        vorn_lu_options og = o;
        if (in.byte() & 1) og.progress = record_progress, og.progress_context = &log;
        const int s2 = vorn_lu_factor(m, &generic_g, &og, &generic, &sc2);
        if (og.progress && s2 == VORN_LU_OK) check_progress(log, cols);
        FUZZ_REQUIRE(s1 == s2 && sc1 == sc2, "inlined and generic factors differ: %d/%d, column %d/%d", s1,
                     s2, sc1, sc2);
        if (s1 != VORN_LU_OK) {
            FUZZ_REQUIRE(!rr && s1 == VORN_LU_SINGULAR && !lu && !generic, "factor returned %d", s1);
            // A well-conditioned matrix of full rank has pivots a threshold
            // rule accepts.
            FUZZ_REQUIRE(!(good && r == rows), "factor of a well-conditioned regular matrix failed");
            return;
        }
        FUZZ_REQUIRE(vorn_lu_nnz(lu) == vorn_lu_nnz(generic), "inlined and generic factors differ in size");
        const int rank = vorn_lu_rank(lu);
        FUZZ_REQUIRE(rank == vorn_lu_rank(generic), "inlined and generic ranks differ");
        std::vector<int> pr, pc, gr, gc;
        check_pivots(lu, rows, cols, rank, pr, pc);
        check_pivots(generic, rows, cols, rank, gr, gc);
        FUZZ_REQUIRE(pr == gr && pc == gc, "inlined and generic pivots differ");
        FUZZ_REQUIRE(rank <= std::min(rows, cols), "rank %d above the shape", rank);
        if (rr && good)
            FUZZ_REQUIRE(rank == r,
                         "numerical rank %d, exact rank %d of a well-conditioned %dx%d (ordering %d)", rank,
                         r, rows, cols, o.ordering);
        if (!rr) FUZZ_REQUIRE(rank == rows, "a factor that is not rank revealing has rank %d", rank);

        double growth = -1, g2 = -1;
        FUZZ_REQUIRE(vorn_lu_pivot_growth(lu, m, &growth) == VORN_LU_OK, "pivot growth failed");
        FUZZ_REQUIRE(vorn_lu_pivot_growth(generic, m, &g2) == VORN_LU_OK && growth == g2, "growth differs");
        FUZZ_REQUIRE(growth > 0 && !std::isnan(growth), "pivot growth %g", growth);
        // |l| is at most 1/threshold times the ratio of row magnitudes under
        // the threshold rule, that ratio alone under partial pivoting.
        double min_row = max_a;
        for (int i = 0; i < rows; ++i) {
            double rm = 0;
            for (int j = 0; j < cols; ++j) rm = std::max(rm, std::fabs(a(i, j)));
            if (rm > 0) min_row = std::min(min_row, rm);
        }
        const double ratio = min_row > 0 ? max_a / min_row : 1;
        const double l_bound = !by_magnitude     ? INFINITY
                               : rr              ? ratio
                               : o.threshold > 0 ? ratio / o.threshold
                                                 : INFINITY;

        // Kernel: identical from both records; where the matrix is well
        // conditioned, A K is zero to rounding.
        vorn_matrix *k1 = nullptr, *k2 = nullptr;
        FUZZ_REQUIRE(vorn_lu_kernel(lu, &vorn_double_gaussian_info, &k1) == VORN_LU_OK &&
                         vorn_lu_kernel(generic, &generic_g, &k2) == VORN_LU_OK,
                     "kernel failed");
        FUZZ_REQUIRE(same_bits(k1, k2), "inlined and generic kernels differ");
        dense<double> k = read(k1, cols, cols - rank, "kernel");
        for (int t = 0; t < cols - rank; ++t)
            for (int u = 0; u < cols - rank; ++u)
                FUZZ_REQUIRE(k(pc[rank + u], t) == (t == u ? 1.0 : 0.0), "kernel column %d at free row %d", t,
                             pc[rank + u]);
        if (rr && good && std::isfinite(growth) && growth <= 1e3) {
            long double kmax = 1;
            for (double x : k.a) kmax = std::max(kmax, static_cast<long double>(std::fabs(x)));
            for (int i = 0; i < rows; ++i)
                for (int t = 0; t < cols - rank; ++t) {
                    long double s = 0;
                    for (int j = 0; j < cols; ++j) s += static_cast<long double>(a(i, j)) * k(j, t);
                    FUZZ_REQUIRE(std::fabs(s) <= 1e-9L * max_a * kmax * cols * growth, "A K = %Lg at (%d,%d)",
                                 s, i, t);
                }
        }
        vorn_matrix_free(k1);
        vorn_matrix_free(k2);

        if (rows == cols) check_square(lu, generic, rank, good, growth, l_bound);
        vorn_lu_free(lu);
        vorn_lu_free(generic);

        // The echelon form: identical from both records, and near the exact
        // one where the matrix is well conditioned.
        vorn_matrix *e1 = nullptr, *e2 = nullptr;
        int er1 = -3, er2 = -3;
        FUZZ_REQUIRE(vorn_lu_echelon(m, &vorn_double_gaussian_info, &o, &e1, &er1) == VORN_LU_OK &&
                         vorn_lu_echelon(m, &generic_g, &o, &e2, &er2) == VORN_LU_OK,
                     "echelon failed");
        FUZZ_REQUIRE(er1 == er2 && same_bits(e1, e2), "inlined and generic echelon forms differ");
        dense<double> e = read(e1, rows, cols, "echelon");
        if (good) {
            FUZZ_REQUIRE(er1 == r, "echelon rank %d, exact %d of a well-conditioned matrix", er1, r);
            for (int i = 0; i < rows; ++i)
                for (int j = 0; j < cols; ++j) {
                    const long double want = i < r ? static_cast<long double>(ref.m(i, j)) / ref.last : 0;
                    FUZZ_REQUIRE(std::fabs(e(i, j) - want) <= 1e-9L * std::max(1.0L, std::fabs(want)),
                                 "echelon (%d,%d) = %.17g, exact %.17Lg", i, j, e(i, j), want);
                }
        }
        vorn_matrix_free(e1);
        vorn_matrix_free(e2);
    }

    void check_square(const vorn_lu *lu, const vorn_lu *generic, int rank, bool good, double growth,
                      double l_bound) {
        const int n = rows;
        double d1, d2;
        FUZZ_REQUIRE(vorn_lu_determinant(lu, &vorn_double_gaussian_info, &d1) == VORN_LU_OK &&
                         vorn_lu_determinant(generic, &generic_g, &d2) == VORN_LU_OK,
                     "determinant failed");
        FUZZ_REQUIRE(std::memcmp(&d1, &d2, sizeof d1) == 0, "inlined and generic determinants differ");
        if (rank < n) FUZZ_REQUIRE(d1 == 0.0, "determinant %g of a factor of rank %d", d1, rank);
        if (good && ref.det != 0) {
            const long double want = static_cast<long double>(ref.det);
            FUZZ_REQUIRE(std::fabs(d1 - want) <= 1e-9L * std::fabs(want), "determinant %.17g, exact %.17Lg",
                         d1, want);
        }
        // The scaled determinant: the plain one's bits where that one is a
        // normal double, zero for a singular factor, a normalized mantissa.
        double mantissa = -7.0;
        int64_t exponent = -7;
        FUZZ_REQUIRE(vorn_lu_determinant_scaled(lu, &mantissa, &exponent) == VORN_LU_OK, "scaled determinant failed");
        if (rank < n) {
            FUZZ_REQUIRE(mantissa == 0.0 && exponent == 0, "scaled determinant %g * 2^%lld of rank %d", mantissa,
                         static_cast<long long>(exponent), rank);
        } else if (std::isfinite(mantissa)) {
            FUZZ_REQUIRE(std::fabs(mantissa) >= 0.5 && std::fabs(mantissa) < 1.0, "mantissa %.17g", mantissa);
            if (std::isnormal(d1))
                FUZZ_REQUIRE(std::ldexp(mantissa, static_cast<int>(exponent)) == d1,
                             "scaled determinant %.17g * 2^%lld, plain %.17g", mantissa,
                             static_cast<long long>(exponent), d1);
        } else {
            FUZZ_REQUIRE(exponent == 0 && !std::isnormal(d1) && d1 != 0.0,
                         "non-finite scaled determinant with the plain %.17g", d1);
        }

        // Refinement: no step is the plain solve, bit for bit; steps never
        // leave a larger backward error; a singular factor is refused.
        {
            // One value more than n: the call takes no null vector, even of n = 0.
            std::vector<double> b(static_cast<std::size_t>(n) + 1), plain, x0(b.size()), x1(b.size());
            for (int i = 0; i < n; ++i) b[i] = 1.0 + i % 3;
            plain = b;
            double e0 = -1, e1 = -1;
            const int r0 = vorn_lu_solve_refine(lu, m, b.data(), x0.data(), 0, &e0);
            if (rank < n) {
                FUZZ_REQUIRE(r0 == VORN_LU_SINGULAR, "refined solve of a singular factor returned %d", r0);
            } else {
                FUZZ_REQUIRE(r0 == VORN_LU_OK && vorn_lu_solve_densevector(lu, plain.data(),
                                                                           &vorn_double_gaussianaugmentation_info) ==
                                                     VORN_LU_OK,
                             "refined solve failed");
                FUZZ_REQUIRE(std::memcmp(plain.data(), x0.data(), sizeof(double) * static_cast<std::size_t>(n)) == 0,
                             "refinement without a step differs from the solve");
                FUZZ_REQUIRE(vorn_lu_solve_refine(lu, m, b.data(), x1.data(), 4, &e1) == VORN_LU_OK,
                             "refined solve failed");
                FUZZ_REQUIRE(!(e1 > e0), "refinement raised the backward error from %g to %g", e0, e1);
            }
        }

        vorn_matrix *i1 = nullptr, *i2 = nullptr;
        const int s1 = vorn_lu_inverse(lu, &vorn_double_gaussian_info, &i1),
                  s2 = vorn_lu_inverse(generic, &generic_g, &i2);
        FUZZ_REQUIRE(s1 == s2, "inlined and generic inverses differ in result");
        if (rank < n) {
            FUZZ_REQUIRE(s1 == VORN_LU_SINGULAR && !i1 && !i2, "inverse of a singular factor returned %d",
                         s1);
        } else {
            FUZZ_REQUIRE(s1 == VORN_LU_OK && same_bits(i1, i2), "inlined and generic inverses differ");
            dense<double> x = read(i1, n, n, "inverse");
            // Each column is a solve: the backward error bound of the solves.
            for (int j = 0; j < n; ++j) {
                long double res = 0, xmax = 0;
                for (int i = 0; i < n; ++i) {
                    long double s = i == j ? -1 : 0;
                    for (int t = 0; t < n; ++t) s += static_cast<long double>(a(i, t)) * x(t, j);
                    res = std::max(res, std::fabs(s));
                    xmax = std::max(xmax, static_cast<long double>(std::fabs(x(i, j))));
                }
                const long double bound =
                    4.0L * n * n * DBL_EPSILON * l_bound * std::max(1.0, growth) * max_a * n * xmax;
                if (!std::isfinite(static_cast<double>(bound))) continue;
                FUZZ_REQUIRE(res <= bound + 4 * DBL_EPSILON, "A inv - I = %Lg in column %d over %Lg", res, j,
                             bound);
            }
        }
        vorn_matrix_free(i1);
        vorn_matrix_free(i2);

        check_solve(lu, generic, growth, l_bound, false);
        check_solve(lu, generic, growth, l_bound, true);
        check_rcond(lu, rank, good);
    }

    // The estimates of the reciprocal condition come from a lower bound on
    // ||A^-1||_1: never below the true value beyond rounding, and never above
    // one. Zero for a factor of rank below n.
    void check_rcond(const vorn_lu *lu, int rank, bool good) {
        const int n = rows;
        double rc = -1, rce = -1;
        FUZZ_REQUIRE(vorn_lu_rcond(lu, m, &rc) == VORN_LU_OK, "rcond failed");
        FUZZ_REQUIRE(vorn_lu_rcond_equilibrated(lu, m, &rce) == VORN_LU_OK, "rcond_equilibrated failed");
        if (n == 0) {
            FUZZ_REQUIRE(rc == 1 && rce == 1, "rcond of an empty matrix %g, %g", rc, rce);
            return;
        }
        if (rank < n) {
            FUZZ_REQUIRE(rc == 0 && rce == 0, "rcond of a singular factor %g, %g", rc, rce);
            return;
        }
        FUZZ_REQUIRE(rc >= 0 && rc <= 1 + 1e-12 && rce >= 0 && rce <= 1 + 1e-12, "rcond %g, %g out of [0,1]",
                     rc, rce);
        if (!good || r < n) return;
        // The true values, from an inverse in long double.
        dense<long double> al(n, n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) al(i, j) = a(i, j);
        const long double truth = 1 / (norm1(al) * norm1(inverse_ld(a)));
        ++stats.rcond_checked;
        FUZZ_REQUIRE(rc >= truth * (1 - 1e-9L), "rcond %.17g below the true %.17Lg", rc, truth);
        // The scaled matrix: rows, then columns, to a largest magnitude in
        // [1, 2) by powers of two.
        dense<double> s = a;
        for (int i = 0; i < n; ++i) {
            double big = 0;
            for (int j = 0; j < n; ++j) big = std::max(big, std::fabs(s(i, j)));
            if (big > 0)
                for (int j = 0; j < n; ++j) s(i, j) = std::ldexp(s(i, j), -std::ilogb(big));
        }
        for (int j = 0; j < n; ++j) {
            double big = 0;
            for (int i = 0; i < n; ++i) big = std::max(big, std::fabs(s(i, j)));
            if (big > 0)
                for (int i = 0; i < n; ++i) s(i, j) = std::ldexp(s(i, j), -std::ilogb(big));
        }
        dense<long double> sl(n, n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) sl(i, j) = s(i, j);
        const long double truth_e = 1 / (norm1(sl) * norm1(inverse_ld(s)));
        FUZZ_REQUIRE(rce >= truth_e * (1 - 1e-9L), "equilibrated rcond %.17g below the true %.17Lg", rce,
                     truth_e);
    }

    void run() {
        build();
        for (int t = 1 + in.byte() % 3; t > 0 && !in.done(); --t) check_factor();
        vorn_matrix_free(m);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    reader in{data, size};
    static const uint32_t primes[] = {2, 3, 7, 7, 13, 251, 65521, 2147483647u};
    const uint8_t mode = in.byte();
    if (mode % 4 == 3) {
        double_run run(in);
        run.run();
    } else {
        gf_run run(in, primes[(mode >> 2) % 8], mode % 4 == 1);
        run.run();
    }
    return 0;
}
