// Differential fuzzing of the sparse LU. A random square matrix (a random
// pattern, or a block triangular form with blocks of every size under
// random permutations; structurally singular, numerically singular, with
// stored zeros) over GF(p), over GF(p) with values that own memory, or over
// doubles, is factored with every ordering and pivot rule and solved with
// one and several right-hand sides.
//
// Over GF(p) the verdict and the solutions must be those of a dense
// reference and of Gauss-Jordan elimination on a copy, and a reported
// singular column must depend on the others. Over doubles the backward
// error must be small, a singular verdict on a small integer matrix must
// agree with an exact run of the same values mod p, a matrix with an empty
// row or column must be singular, and each factorization is repeated with
// the records at another address (and the magnitude through a function of
// the caller's own) and solved through the copies, which must give the
// same bits. Values that own memory must all be released; the matrix must
// read as it did.
//
// The life cycle: a matrix factored through an analysis must give
// vorn_lu_factor's factor; refilled with other values of its pattern it
// must give the fresh factor of those values bit for bit whenever that
// factor takes the same pivots, and refilled with its own values again it
// must give its first factor bit for bit; a changed pattern is refused and
// changes nothing.
//
// Each trial runs steps on its factor in an order the input chooses (its
// `factor_steps`); a new operation on a factor joins as one more step
// there, and a new factorization as one more trial at the end.
#include <climits>
#include <cmath>
#include <numeric>

#include "fuzz_model.hpp"

using namespace vorn_fuzz;
using vorn_test::gfp;

namespace {

// ---------------------------------------------------------------------------
// Patterns
// ---------------------------------------------------------------------------

// Which positions of an n x n matrix are stored.
struct pattern {
    int n = 0;
    std::vector<char> st;
    char &at(int i, int j) { return st[static_cast<size_t>(i) * n + j]; }
    char at(int i, int j) const { return st[static_cast<size_t>(i) * n + j]; }
};

std::vector<int> permutation(reader &in, int n) {
    std::vector<int> p(static_cast<size_t>(n));
    std::iota(p.begin(), p.end(), 0);
    for (int k = n; k > 1; --k) std::swap(p[k - 1], p[in.byte() % k]);
    return p;
}

// About `per_col` entries in each column, anywhere, and now and then the
// diagonal.
void random_pattern(reader &in, pattern &p) {
    const int per_col = in.range(0, 4);
    const bool diagonal = in.byte() & 1;
    for (int j = 0; j < p.n; ++j) {
        if (diagonal) p.at(j, j) = 1;
        for (int t = in.range(0, per_col); t > 0; --t) p.at(in.range(0, p.n - 1), j) = 1;
    }
}

// Block upper triangular: diagonal blocks of sizes drawn from the input
// (many of one and of a few steps, some as large as what is left), each
// with its diagonal and, often, a cycle through its steps so that it cannot
// fall apart into smaller ones; entries above the blocks; then rows and
// columns permuted, so that only the block search finds the form again.
void block_pattern(reader &in, pattern &p) {
    const int per_col = in.range(0, 3), above = in.range(0, 2);
    std::vector<int> start{0};
    while (start.back() < p.n) {
        const int left = p.n - start.back();
        start.push_back(start.back() +
                        (in.byte() < 170 ? in.range(1, std::min(left, 3)) : in.range(1, left)));
    }
    for (size_t b = 0; b + 1 < start.size(); ++b) {
        const int k1 = start[b], size = start[b + 1] - k1;
        const bool cycle = in.byte() < 192;
        for (int t = 0; t < size; ++t) {
            const int j = k1 + t;
            p.at(j, j) = 1;
            if (cycle && size > 1) p.at(k1 + (t + 1) % size, j) = 1;
            for (int e = in.range(0, per_col); e > 0; --e) p.at(k1 + in.range(0, size - 1), j) = 1;
            for (int e = k1 > 0 ? in.range(0, above) : 0; e > 0; --e) p.at(in.range(0, k1 - 1), j) = 1;
        }
    }
    const std::vector<int> rows = permutation(in, p.n), cols = permutation(in, p.n);
    pattern q{p.n, std::vector<char>(p.st.size(), 0)};
    for (int i = 0; i < p.n; ++i)
        for (int j = 0; j < p.n; ++j)
            if (p.at(i, j)) q.at(rows[i], cols[j]) = 1;
    p = std::move(q);
}

// No zero-free diagonal: k columns whose entries lie in k - 1 rows (k = 1:
// an empty column), or k rows whose entries lie in k - 1 columns.
void structurally_singular(reader &in, pattern &p) {
    if (p.n == 0) return;
    const int k = in.byte() < 128 ? in.range(1, std::min(p.n, 3)) : in.range(1, p.n);
    const bool by_rows = in.byte() & 1;
    const std::vector<int> lines = permutation(in, p.n), keep = permutation(in, p.n);
    std::vector<char> kept(static_cast<size_t>(p.n), 0);
    for (int t = 0; t < k - 1; ++t) kept[static_cast<size_t>(keep[t])] = 1;
    for (int t = 0; t < k; ++t)
        for (int other = 0; other < p.n; ++other) {
            if (kept[static_cast<size_t>(other)]) continue;
            if (by_rows)
                p.at(lines[t], other) = 0;
            else
                p.at(other, lines[t]) = 0;
        }
}

pattern draw_pattern(reader &in, int max_n) {
    pattern p;
    p.n = std::min(max_n, in.byte() < 200 ? in.range(0, 10) : in.range(11, 40));
    p.st.assign(static_cast<size_t>(p.n) * p.n, 0);
    if (in.byte() & 1)
        block_pattern(in, p);
    else
        random_pattern(in, p);
    if (in.byte() < 48) structurally_singular(in, p);
    return p;
}

bool has_empty_line(const pattern &p, const std::function<bool(int, int)> &nonzero) {
    for (int i = 0; i < p.n; ++i) {
        bool row = false, col = false;
        for (int j = 0; j < p.n; ++j) {
            row |= p.at(i, j) != 0;
            col |= p.at(j, i) && nonzero(j, i);
        }
        if (!row || !col) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// A dense system: pattern, values and right-hand sides
// ---------------------------------------------------------------------------

template <class T>
struct dense_system {
    pattern p;
    std::vector<T> a;  // row-major, zero where not stored
    int k = 0;         // right-hand sides
    std::vector<T> b;  // n x k, row-major
    T &at(int i, int j) { return a[static_cast<size_t>(i) * p.n + j]; }
    T at(int i, int j) const { return a[static_cast<size_t>(i) * p.n + j]; }
    int n() const { return p.n; }
};

// Values for the pattern from `draw`; some stored entries are zero, and a
// row may be a multiple of another (pattern and all), which makes the
// matrix singular without changing its structure much.
template <class T, class Draw, class Scale>
void fill_values(reader &in, dense_system<T> &s, Draw draw, Scale scale) {
    const int n = s.n();
    s.a.assign(static_cast<size_t>(n) * n, T{});
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (s.p.at(i, j) && in.byte() >= 20) s.at(i, j) = draw(in);
    if (n >= 2 && in.byte() < 40) {
        const int from = in.range(0, n - 1), to = (from + in.range(1, n - 1)) % n;
        const uint8_t factor = in.byte();
        for (int j = 0; j < n; ++j) {
            s.p.at(to, j) = s.p.at(from, j);
            s.at(to, j) = scale(s.at(from, j), factor);
        }
    }
    s.k = in.byte() < 64 ? in.range(0, 4) : 1;
    s.b.resize(static_cast<size_t>(n) * s.k);
    for (T &v : s.b) v = draw(in);
}

// The matrix for a system: every stored position, zero or not, made
// element by element, row by row or column by column.
vorn_matrix *build_matrix(reader &in, const pattern &p, const vorn_value_info *vi,
                          const std::function<void(int, int, void *)> &put) {
    vorn_matrix *m = vorn_matrix_alloc(p.n, p.n, vi);
    FUZZ_REQUIRE(m, "matrix_alloc failed");
    const bool by_cols = in.byte() & 1;
    for (int x = 0; x < p.n; ++x)
        for (int y = 0; y < p.n; ++y) {
            const int i = by_cols ? y : x, j = by_cols ? x : y;
            if (!p.at(i, j)) continue;
            vorn_element *e;
            vorn_matrix_find_or_create_element(m, i, j, &e);
            put(i, j, VORN_M_VALUE(e));
        }
    return m;
}

// Options from the input, with the pivot rule the trial asks for; null
// (the defaults) now and then when that rule is the automatic one.
struct drawn_options {
    vorn_lu_options o{};
    bool null = false;
    const vorn_lu_options *get() const { return null ? nullptr : &o; }
    int slack() const { return o.score_slack; }
    double threshold() const { return o.threshold; }
};

drawn_options draw_options(reader &in, int pivot_rule, double (*magnitude)(void *, const void *) = nullptr,
                           void *magnitude_context = nullptr) {
    static const int slacks[] = {0, 0, 1, 2, 3, INT_MAX};
    static const double thresholds[] = {0.001, 0.001, 0.0, 0.1, 0.5, 1.0};
    drawn_options d;
    vorn_lu_options_default(&d.o);
    d.null = pivot_rule == VORN_LU_PIVOT_AUTO && in.byte() < 16;
    if (!d.null) {
        d.o.ordering = in.byte() % 4;
        d.o.score_slack = slacks[in.byte() % 6];
        d.o.threshold = thresholds[in.byte() % 6];
        d.o.pivot_rule = pivot_rule;
        d.o.magnitude = magnitude;
        d.o.magnitude_context = magnitude_context;
    }
    return d;
}

// The factor and its verdict; the pointer and the column start out as
// garbage, which a failure must overwrite.
struct factored {
    int status = 99;
    vorn_lu *lu = nullptr;
    int bad = -7;
    bool bad_wanted = true;
};

factored factor(const vorn_matrix *m, const vorn_gaussian_info *g, const drawn_options &o, bool bad_wanted) {
    factored f;
    f.bad_wanted = bad_wanted;
    f.lu = reinterpret_cast<vorn_lu *>(&f);
    f.status = vorn_lu_factor(m, g, o.get(), &f.lu, f.bad_wanted ? &f.bad : nullptr);
    FUZZ_REQUIRE(f.status == VORN_LU_OK || f.status == VORN_LU_SINGULAR, "factor returned %d", f.status);
    if (f.status == VORN_LU_OK)
        FUZZ_REQUIRE(f.lu && (!f.bad_wanted || f.bad == -1), "success without a factor or with a column");
    else
        FUZZ_REQUIRE(!f.lu && (!f.bad_wanted || (f.bad >= 0 && f.bad < m->n_rows)),
                     "singular: factor %p, column %d", static_cast<void *>(f.lu), f.bad);
    return f;
}

// A block of the right-hand sides with room after each row's values, the
// room filled with a pattern that must survive.
struct rhs_block {
    size_t size, stride;
    int n, k;
    std::vector<unsigned char> bytes;
    rhs_block(int n_, int k_, size_t size_, int pad) : size(size_), stride((k_ + pad) * size_), n(n_), k(k_) {
        bytes.assign(std::max<size_t>(static_cast<size_t>(n) * stride, 1), 0x5a);
    }
    void *cell(int i, int c) { return bytes.data() + i * stride + c * size; }
    void check_padding() const {
        for (int i = 0; i < n; ++i)
            for (size_t t = static_cast<size_t>(k) * size; t < stride; ++t)
                FUZZ_REQUIRE(bytes[i * stride + t] == 0x5a, "byte past row %d's values written", i);
    }
};

// Solves in place, through the vector form when the block is one packed
// column and the input says so.
void solve(reader &in, const vorn_lu *lu, rhs_block &block, const vorn_gaussianaugmentation_info *ga) {
    int status;
    if (block.k == 1 && block.stride == block.size && (in.byte() & 1))
        status = vorn_lu_solve_densevector(lu, block.bytes.data(), ga);
    else
        status = vorn_lu_solve_densematrix(lu, block.bytes.data(), block.k, block.stride, ga);
    FUZZ_REQUIRE(status == VORN_LU_OK, "solve returned %d", status);
    block.check_padding();
}

// The matrix reads as the system says, with consistent lists.
template <class T, class Get, class Same>
void check_unchanged(const vorn_matrix *m, const dense_system<T> &s, Get get, Same same) {
    check_col_lists(m, check_row_lists(m, "matrix after factoring"), "matrix after factoring");
    size_t stored = 0;
    for (int i = 0; i < s.n(); ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next, ++stored)
            FUZZ_REQUIRE(s.p.at(i, static_cast<int>(e->col)) &&
                             same(get(VORN_M_VALUE(e)), s.at(i, static_cast<int>(e->col))),
                         "matrix changed at (%d,%u)", i, e->col);
    FUZZ_REQUIRE(stored == static_cast<size_t>(std::count(s.p.st.begin(), s.p.st.end(), 1)),
                 "matrix holds %zu elements after factoring", stored);
}

// ---------------------------------------------------------------------------
// GF(p): plain values, and boxed values that own memory
// ---------------------------------------------------------------------------

// Pivot rules: the caller's record without a score (any non-zero), with a
// score that has ties and takes every non-zero, and with one that refuses
// some non-zero values (residue 4 mod 5); then relative magnitudes with a
// threshold, from a magnitude that every non-zero value has (with ties),
// and from one that some non-zero values lack (residue 0 mod 5).
enum rule {
    first_nonzero,
    scored,
    refusing,
    by_record = refusing,
    magnitude_all,
    magnitude_refusing,
    n_rules
};

int score_all(uint32_t v) { return v == 0 ? -1 : static_cast<int>(v % 5); }
int score_refusing(uint32_t v) { return v == 0 || v % 5 == 4 ? -1 : static_cast<int>(v % 5); }
template <class V>
double every_nonzero_magnitude(void *, const void *v) {
    const uint32_t x = V::get(v);
    return x == 0 ? 0.0 : 1.0 + x % 7;
}
template <class V>
double partial_magnitude(void *, const void *v) {
    return static_cast<double>(V::get(v) % 5);
}

struct plain_gfp {
    static constexpr size_t size = sizeof(uint32_t);
    gfp f;
    vorn_gaussian_info rules[by_record + 1];
    plain_gfp() {
        rules[first_nonzero] = f.ginfo;
        rules[scored] = rules[refusing] = f.ginfo;
        rules[scored].pivot_score = [](void *, const void *v) { return score_all(gfp::get(v)); };
        rules[refusing].pivot_score = [](void *, const void *v) { return score_refusing(gfp::get(v)); };
    }
    const vorn_value_info *info() const { return &f.info; }
    const vorn_gaussianaugmentation_info *gainfo() const { return &f.gainfo; }
    static uint32_t get(const void *v) { return gfp::get(v); }
    void put(void *v, uint32_t x) { gfp::put(v, x); }
    void release(void *) {}
    long live() const { return -1; }
};

// Each value a heap box holding a residue. A result written over one of its
// operands reuses that box, one written to raw storage gets a new one;
// `live` counts the boxes.
struct boxed_gfp {
    static constexpr size_t size = sizeof(uint32_t *);
    long live_boxes = 0;
    vorn_value_info vinfo{};
    vorn_gaussian_info rules[by_record + 1];
    vorn_gaussianaugmentation_info ga{};

    static boxed_gfp *self(void *c) { return static_cast<boxed_gfp *>(c); }
    static uint32_t get(const void *v) { return **static_cast<uint32_t *const *>(v); }
    void put(void *v, uint32_t x) {
        auto *box = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t)));
        *box = x;
        std::memcpy(v, &box, sizeof box);
        ++live_boxes;
    }
    void put_result(const void *a, const void *b, void *out, uint32_t x) {
        if (out == a || out == b)
            **static_cast<uint32_t **>(out) = x;
        else
            put(out, x);
    }
    void release(void *v) {
        std::free(*static_cast<uint32_t **>(v));
        --live_boxes;
    }
    long live() const { return live_boxes; }

    boxed_gfp() {
        vinfo.sizeof_value = size;
        vinfo.zero = [](void *c, void *out) { self(c)->put(out, 0); };
        vinfo.one = [](void *c, void *out) { self(c)->put(out, 1); };
        vinfo.is_zero = [](void *, const void *v) { return get(v) == 0 ? 1 : 0; };
        vinfo.copy = [](void *c, const void *src, void *dest) { self(c)->put(dest, get(src)); };
        vinfo.destroy = [](void *c, void *v) { self(c)->release(v); };
        vinfo.context = this;
        auto divide = [](void *c, const void *a, const void *b, void *out) {
            self(c)->put_result(a, b, out, gfp::div(get(a), get(b)));
        };
        auto multiply = [](void *c, const void *a, const void *b, void *out) {
            self(c)->put_result(a, b, out, gfp::mul(get(a), get(b)));
        };
        auto subtract = [](void *c, const void *a, const void *b, void *out) {
            self(c)->put_result(a, b, out, gfp::sub(get(a), get(b)));
        };
        rules[first_nonzero] = {&vinfo, divide, multiply, subtract, nullptr, this};
        rules[scored] = rules[refusing] = rules[first_nonzero];
        rules[scored].pivot_score = [](void *, const void *v) { return score_all(get(v)); };
        rules[refusing].pivot_score = [](void *, const void *v) { return score_refusing(get(v)); };
        ga = {&vinfo, &vinfo, divide, multiply, subtract, this};
    }
    boxed_gfp(const boxed_gfp &) = delete;
    const vorn_value_info *info() const { return &vinfo; }
    const vorn_gaussianaugmentation_info *gainfo() const { return &ga; }
};

uint32_t draw_gfp(reader &in) {
    uint8_t b = in.byte();
    if (b < 40) return 0;
    if (b < 200) return gfp::of(static_cast<int>(b % 9) - 4);
    return in.u32() % gfp::p;
}

// The rank of an r x c row-major matrix over GF(p); `skip` leaves out one
// column.
int gfp_rank(std::vector<uint32_t> a, int r, int c, int skip = -1) {
    auto at = [&](int i, int j) -> uint32_t & { return a[static_cast<size_t>(i) * c + j]; };
    int rank = 0;
    for (int j = 0; j < c && rank < r; ++j) {
        if (j == skip) continue;
        int piv = rank;
        while (piv < r && !at(piv, j)) ++piv;
        if (piv == r) continue;
        for (int t = 0; t < c; ++t) std::swap(at(piv, t), at(rank, t));
        const uint32_t inv = gfp::inv(at(rank, j));
        for (int i = rank + 1; i < r; ++i) {
            if (!at(i, j)) continue;
            const uint32_t f = gfp::mul(at(i, j), inv);
            for (int t = j; t < c; ++t) at(i, t) = gfp::sub(at(i, t), gfp::mul(f, at(rank, t)));
        }
        ++rank;
    }
    return rank;
}

// One GF(p) trial: the dense reference and Gauss-Jordan on a copy, then
// the factorization, its verdict, and the steps on its factor.
template <class V>
struct gfp_trial {
    reader &in;
    V values;
    dense_system<uint32_t> s;
    rule pivot_rule = first_nonzero;
    drawn_options options;
    vorn_matrix *m = nullptr;
    int rank = 0;
    bool gj_solved = false;
    std::vector<uint32_t> gj_x;  // Gauss-Jordan's solutions, n x k

    explicit gfp_trial(reader &r) : in(r) {}
    int n() const { return s.n(); }
    // The record: with a magnitude rule, the one without a score (for
    // Gauss-Jordan, and unread by the factorization's pivot rule).
    const vorn_gaussian_info *ginfo() const {
        return &values.rules[pivot_rule <= by_record ? pivot_rule : first_nonzero];
    }
    static bool equal(uint32_t a, uint32_t b) { return a == b; }

    void put_block(rhs_block &block, const std::vector<uint32_t> &b) {
        for (int i = 0; i < block.n; ++i)
            for (int c = 0; c < block.k; ++c)
                values.put(block.cell(i, c), b[static_cast<size_t>(i) * block.k + c]);
    }
    // The block's values, which are then released.
    std::vector<uint32_t> take_block(rhs_block &block) {
        std::vector<uint32_t> x(static_cast<size_t>(block.n) * block.k);
        for (int i = 0; i < block.n; ++i)
            for (int c = 0; c < block.k; ++c) {
                x[static_cast<size_t>(i) * block.k + c] = V::get(block.cell(i, c));
                values.release(block.cell(i, c));
            }
        return x;
    }

    void gauss_jordan() {
        vorn_matrix *copy = vorn_matrix_alloc(n(), n(), values.info());
        vorn_matrix_copy(copy, m);
        rhs_block block(n(), s.k, V::size, in.range(0, 2));
        put_block(block, s.b);
        const int r =
            vorn_gaussian_densematrix(copy, ginfo(), block.bytes.data(), s.k, block.stride, values.gainfo());
        if (r == 0) vorn_matrix_free(copy);  // consumed on -1
        gj_solved = r == 0;
        block.check_padding();
        gj_x = take_block(block);
    }

    // A x = b for each of the k columns of x.
    void check_solves(const std::vector<uint32_t> &x, const std::vector<uint32_t> &b, int k,
                      const char *what) {
        for (int c = 0; c < k; ++c)
            for (int i = 0; i < n(); ++i) {
                uint32_t sum = 0;
                for (int j = 0; j < n(); ++j)
                    sum = gfp::add(sum, gfp::mul(s.at(i, j), x[static_cast<size_t>(j) * k + c]));
                FUZZ_REQUIRE(sum == b[static_cast<size_t>(i) * k + c],
                             "%s: equation %d of right-hand side %d fails", what, i, c);
            }
    }

    // The drawn right-hand sides: exact, and Gauss-Jordan's when it solved.
    void step_solve(const vorn_lu *lu) {
        rhs_block block(n(), s.k, V::size, in.range(0, 2));
        put_block(block, s.b);
        solve(in, lu, block, values.gainfo());
        std::vector<uint32_t> x = take_block(block);
        check_solves(x, s.b, s.k, "solve");
        if (gj_solved) FUZZ_REQUIRE(x == gj_x, "solution differs from Gauss-Jordan's");
    }

    // The inverse: the identity as n right-hand sides.
    void step_inverse(const vorn_lu *lu) {
        if (n() > 16) return;
        std::vector<uint32_t> id(static_cast<size_t>(n()) * n(), 0);
        for (int i = 0; i < n(); ++i) id[static_cast<size_t>(i) * n() + i] = 1;
        rhs_block block(n(), n(), V::size, in.range(0, 1));
        put_block(block, id);
        solve(in, lu, block, values.gainfo());
        check_solves(take_block(block), id, n(), "inverse");
    }

    // The steps on a factor, in an order the input chooses; a new operation
    // on a factor is one more case.
    void factor_steps(const vorn_lu *lu) {
        FUZZ_REQUIRE(vorn_lu_nnz(lu) >= static_cast<size_t>(n()), "nnz %zu below n", vorn_lu_nnz(lu));
        for (int t = in.range(1, 3); t > 0; --t) {
            switch (in.byte() % 3) {
                case 0:
                case 1:
                    step_solve(lu);
                    break;
                case 2:
                    step_inverse(lu);
                    break;
            }
        }
    }

    void run() {
        pivot_rule = static_cast<rule>(in.byte() % n_rules);
        if (pivot_rule <= by_record)
            options = draw_options(in, in.byte() & 1 ? VORN_LU_PIVOT_AUTO : VORN_LU_PIVOT_SCORE);
        else
            options =
                draw_options(in, VORN_LU_PIVOT_THRESHOLD,
                             pivot_rule == magnitude_all ? every_nonzero_magnitude<V> : partial_magnitude<V>);
        s.p = draw_pattern(in, 40);
        fill_values(in, s, draw_gfp, [](uint32_t v, uint8_t f) { return gfp::mul(v, gfp::of(f % 7 + 1)); });
        m = build_matrix(in, s.p, values.info(), [&](int i, int j, void *v) { values.put(v, s.at(i, j)); });
        rank = gfp_rank(s.a, n(), n());
        gauss_jordan();

        const long base = values.live();
        const bool bad_wanted = in.byte() >= 32;
        factored f = factor(m, ginfo(), options, bad_wanted);
        check_unchanged(m, s, V::get, equal);
        // A rule that takes every non-zero fails exactly when the matrix is
        // singular; one that refuses some may fail on a non-singular one.
        const bool exact_verdict = pivot_rule != refusing && pivot_rule != magnitude_refusing;
        if (exact_verdict) {
            FUZZ_REQUIRE((f.status == VORN_LU_OK) == (rank == n()), "rule %d: factor %d, rank %d of %d",
                         pivot_rule, f.status, rank, n());
            FUZZ_REQUIRE(gj_solved == (rank == n()), "Gauss-Jordan %d, rank %d of %d", gj_solved, rank, n());
        } else {
            FUZZ_REQUIRE(f.status != VORN_LU_OK || rank == n(), "factor of a matrix of rank %d of %d", rank,
                         n());
        }
        if (f.status == VORN_LU_OK) {
            if (values.live() >= 0)
                FUZZ_REQUIRE(values.live() == base + static_cast<long>(vorn_lu_nnz(f.lu)),
                             "%ld values alive, the factor holds %zu", values.live() - base,
                             vorn_lu_nnz(f.lu));
            factor_steps(f.lu);
            vorn_lu_free(f.lu);
        } else if (exact_verdict && bad_wanted) {
            // The column lies in the span of the columns before it.
            FUZZ_REQUIRE(gfp_rank(s.a, n(), n(), f.bad) == rank, "column %d reported, but it is independent",
                         f.bad);
        }
        if (values.live() >= 0)
            FUZZ_REQUIRE(values.live() == base, "%ld values alive after freeing the factor",
                         values.live() - base);
        vorn_matrix_free(m);
        if (values.live() >= 0)
            FUZZ_REQUIRE(values.live() == 0, "%ld values alive at the end", values.live());
    }
};

// ---------------------------------------------------------------------------
// Doubles
// ---------------------------------------------------------------------------

double load(const void *v) {
    double x;
    std::memcpy(&x, v, sizeof x);
    return x;
}
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
// Bit for bit, except that any NaN matches any NaN.
bool same_result(double a, double b) { return (std::isnan(a) && std::isnan(b)) || same_bits(a, b); }

// Small integers (n <= 8, |a| <= 4: every determinant stays below p, and
// every exact non-zero that elimination meets is at least 1 / 2.7e8, far
// above rounding); moderate values (integers, scaled powers of two, a few
// inexact fractions); and anything (infinities, NaNs, extremes, raw bits).
enum double_mode { integers, moderate, anything, n_double_modes };

// Pivot rules for doubles: the automatic one (relative magnitudes), the
// same by name, the record's exponent score with score_slack, and relative
// magnitudes from a magnitude function of the caller's own.
enum double_rule { automatic, threshold_named, exponent_score, own_magnitude, n_double_rules };

double own_fabs(void *, const void *v) { return std::fabs(load(v)); }

struct double_trial {
    reader &in;
    double_mode how = integers;
    double_rule rule = automatic;
    bool library_record = true;  // the first factor's record: the library's, or the copy
    drawn_options options, twin_options;
    dense_system<double> s;
    vorn_matrix *m = nullptr;
    // The same records at other addresses, which run their functions.
    vorn_gaussian_info record = vorn_double_gaussian_info;
    vorn_gaussianaugmentation_info solve_record = vorn_double_gaussianaugmentation_info;

    explicit double_trial(reader &r) : in(r) {}
    int n() const { return s.n(); }

    double draw(reader &r) const {
        const uint8_t b = r.byte();
        switch (how) {
            case integers:
                return static_cast<double>(static_cast<int>(b % 9) - 4);
            case moderate: {
                static const double fractions[] = {0.1, 1.0 / 3.0, 1e-3, 1e3, -0.7, 2.5};
                if (b < 120) return static_cast<double>(static_cast<int>(b % 9) - 4);
                if (b < 220)
                    return std::ldexp(static_cast<double>(b % 4 + 1) * (b & 1 ? -1 : 1), r.range(-10, 10));
                return fractions[b % 6];
            }
            default:
                return double_kind{}.draw(r);
        }
    }

    // The bound on the backward error where the pivot rule bounds growth:
    // the diagonal must be within a factor of the best candidate. Without
    // any such bound (threshold 0, or a slack that always keeps the
    // diagonal) only the other checks apply.
    double tolerance() const {
        if (how == anything) return -1.0;
        if (rule == exponent_score) return options.slack() <= 3 ? 1e-9 : -1.0;
        const double t = options.threshold();
        return t == 0.0 ? -1.0 : t < 0.1 ? 1e-6 : 1e-9;
    }

    // ||b - A x|| / (||A|| ||x|| + ||b||) in the max norm, column by
    // column, summed in long double; infinite when x is not finite.
    double backward_error(const rhs_block &block) const {
        long double norm_a = 0, worst = 0;
        for (int i = 0; i < n(); ++i) {
            long double row = 0;
            for (int j = 0; j < n(); ++j) row += std::fabs(static_cast<long double>(s.at(i, j)));
            norm_a = std::max(norm_a, row);
        }
        for (int c = 0; c < s.k; ++c) {
            long double norm_x = 0, norm_b = 0, res = 0;
            for (int i = 0; i < n(); ++i) {
                const double x = load(const_cast<rhs_block &>(block).cell(i, c));
                if (!std::isfinite(x)) return INFINITY;
                norm_x = std::max(norm_x, std::fabs(static_cast<long double>(x)));
                norm_b = std::max(norm_b,
                                  std::fabs(static_cast<long double>(s.b[static_cast<size_t>(i) * s.k + c])));
            }
            for (int i = 0; i < n(); ++i) {
                long double sum = s.b[static_cast<size_t>(i) * s.k + c];
                for (int j = 0; j < n(); ++j)
                    sum -= static_cast<long double>(s.at(i, j)) *
                           load(const_cast<rhs_block &>(block).cell(j, c));
                res = std::max(res, std::fabs(sum));
            }
            const long double scale = norm_a * norm_x + norm_b;
            if (res > 0)
                worst = std::max(worst, scale > 0 ? res / scale : static_cast<long double>(INFINITY));
        }
        return static_cast<double>(worst);
    }

    rhs_block block_of_b(int pad) {
        rhs_block block(n(), s.k, sizeof(double), pad);
        for (int i = 0; i < n(); ++i)
            for (int c = 0; c < s.k; ++c)
                std::memcpy(block.cell(i, c), &s.b[static_cast<size_t>(i) * s.k + c], sizeof(double));
        return block;
    }

    // The exact verdict on the same integers mod p.
    int exact_status() {
        plain_gfp field;
        vorn_matrix *mg = vorn_matrix_alloc(n(), n(), field.info());
        std::vector<uint32_t> a(s.a.size());
        for (size_t t = 0; t < a.size(); ++t) a[t] = gfp::of(static_cast<int64_t>(s.a[t]));
        for (int i = 0; i < n(); ++i)
            for (int j = 0; j < n(); ++j)
                if (s.p.at(i, j)) vorn_matrix_set(mg, i, j, &a[static_cast<size_t>(i) * n() + j]);
        drawn_options defaults;
        defaults.null = true;
        factored e = factor(mg, &field.rules[first_nonzero], defaults, false);
        FUZZ_REQUIRE((e.status == VORN_LU_OK) == (gfp_rank(a, n(), n()) == n()),
                     "exact run disagrees with the rank");
        vorn_lu_free(e.lu);
        vorn_matrix_free(mg);
        return e.status;
    }

    // Solves through the library's records with one factor and through the
    // copies with its twin: the same bits; then the backward error.
    void step_solve(const vorn_lu *lu, const vorn_lu *twin, bool exact_nonsingular) {
        const int pad = in.range(0, 2);
        rhs_block x = block_of_b(pad), y = block_of_b(pad);
        solve(in, lu, x, &vorn_double_gaussianaugmentation_info);
        solve(in, twin, y, &solve_record);
        for (int i = 0; i < n(); ++i)
            for (int c = 0; c < s.k; ++c)
                FUZZ_REQUIRE(same_result(load(x.cell(i, c)), load(y.cell(i, c))),
                             "inlined and generic solves differ at (%d,%d)", i, c);
        const double tol = tolerance();
        if (tol < 0) return;
        const double err = backward_error(x);
        // A singular matrix factored through a tiny pivot may overflow.
        if (!std::isfinite(err) && how == integers && !exact_nonsingular) return;
        FUZZ_REQUIRE(err <= tol, "backward error %g above %g (n %d, rule %d, threshold %g, slack %d)", err,
                     tol, n(), rule, options.threshold(), options.slack());
    }

    // The steps on a factor and its twin; a new operation is one more case.
    void factor_steps(const vorn_lu *lu, const vorn_lu *twin, bool exact_nonsingular) {
        for (int t = in.range(1, 2); t > 0; --t) {
            switch (in.byte() % 1) {
                case 0:
                    step_solve(lu, twin, exact_nonsingular);
                    break;
            }
        }
    }

    void run() {
        how = static_cast<double_mode>(in.byte() % n_double_modes);
        rule = static_cast<double_rule>(in.byte() % n_double_rules);
        library_record = in.byte() & 1;
        switch (rule) {
            case automatic:
                options = draw_options(in, VORN_LU_PIVOT_AUTO);
                break;
            case threshold_named:
                options = draw_options(in, VORN_LU_PIVOT_THRESHOLD, vorn_double_magnitude);
                break;
            case exponent_score:
                options = draw_options(in, VORN_LU_PIVOT_SCORE);
                break;
            default:
                options = draw_options(in, VORN_LU_PIVOT_THRESHOLD, own_fabs);
                break;
        }
        // The twin runs with the other record and, for relative magnitudes,
        // now and then the other magnitude function: the same rule, so the
        // same factor, bit for bit.
        twin_options = options;
        if (rule != exponent_score && (in.byte() & 1)) {
            twin_options.null = false;
            twin_options.o.pivot_rule = VORN_LU_PIVOT_THRESHOLD;
            twin_options.o.magnitude = rule == own_magnitude ? vorn_double_magnitude : own_fabs;
        }
        s.p = draw_pattern(in, how == integers ? 8 : 40);
        fill_values(
            in, s, [&](reader &r) { return draw(r); },
            [&](double v, uint8_t f) { return how == integers ? (f & 1 ? -v : v) : v * (f % 3 + 1); });
        m = build_matrix(in, s.p, &vorn_double_value_info,
                         [&](int i, int j, void *v) { std::memcpy(v, &s.at(i, j), sizeof(double)); });
        const vorn_gaussian_info *g = library_record ? &vorn_double_gaussian_info : &record;
        const vorn_gaussian_info *g_twin = library_record ? &record : &vorn_double_gaussian_info;
        const bool bad_wanted = in.byte() >= 32;
        factored f = factor(m, g, options, bad_wanted), twin = factor(m, g_twin, twin_options, bad_wanted);
        check_unchanged(m, s, load, same_bits);
        FUZZ_REQUIRE(f.status == twin.status && f.bad == twin.bad,
                     "twin: %d (column %d), first %d (column %d)", twin.status, twin.bad, f.status, f.bad);
        if (f.status == VORN_LU_OK)
            FUZZ_REQUIRE(vorn_lu_nnz(f.lu) == vorn_lu_nnz(twin.lu), "twin holds %zu entries, first %zu",
                         vorn_lu_nnz(twin.lu), vorn_lu_nnz(f.lu));
        // A line without a non-zero value leaves some step without any.
        if (has_empty_line(s.p, [&](int i, int j) { return s.at(i, j) != 0.0; }))
            FUZZ_REQUIRE(f.status == VORN_LU_SINGULAR, "a matrix with an empty line factored");
        bool exact_nonsingular = false;
        if (how == integers) {
            exact_nonsingular = exact_status() == VORN_LU_OK;
            FUZZ_REQUIRE(f.status == VORN_LU_OK || !exact_nonsingular,
                         "singular over doubles, not mod p (column %d)", f.bad);
        }
        if (f.status == VORN_LU_OK) {
            factor_steps(f.lu, twin.lu, exact_nonsingular);
            vorn_lu_free(f.lu);
            vorn_lu_free(twin.lu);
        }
        vorn_matrix_free(m);
    }
};

// ---------------------------------------------------------------------------
// Analyze once, refactor many times
// ---------------------------------------------------------------------------

// Doubles as a value policy like the GF(p) ones.
struct double_values {
    static constexpr size_t size = sizeof(double);
    const vorn_value_info *info() const { return &vorn_double_value_info; }
    const vorn_gaussianaugmentation_info *gainfo() const { return &vorn_double_gaussianaugmentation_info; }
    static double get(const void *v) { return load(v); }
    void put(void *v, double x) { std::memcpy(v, &x, sizeof x); }
    void release(void *) {}
    long live() const { return -1; }
};

// A matrix factored through an analysis, then refilled with other values
// of its pattern and with its own again. The analyzed factor must be
// vorn_lu_factor's; a refilled one must be the fresh factor of its values,
// bit for bit, whenever that factor takes the same pivots (always, for the
// first values); a failed pivot names a column; a changed pattern is
// refused and changes nothing. T is the value, V its policy.
template <class T, class V>
struct refactor_trial {
    reader &in;
    V values;
    const vorn_gaussian_info *g = nullptr;
    drawn_options options;
    pattern p;
    std::vector<T> a, b;  // row-major, the first and the second values
    std::function<T(reader &)> draw;

    explicit refactor_trial(reader &r) : in(r) {}
    int n() const { return p.n; }

    vorn_matrix *build(const std::vector<T> &v) {
        return build_matrix(in, p, values.info(), [&](int i, int j, void *x) {
            values.put(x, v[static_cast<size_t>(i) * n() + j]);
        });
    }

    // Pivots, size, and the solution of one system and its transpose, by
    // value, as bytes.
    std::vector<unsigned char> signature(const vorn_lu *lu) {
        std::vector<int> rows(static_cast<size_t>(n())), cols(static_cast<size_t>(n()));
        vorn_lu_pivots(lu, rows.data(), cols.data());
        std::vector<unsigned char> out(sizeof(size_t));
        const size_t nnz = vorn_lu_nnz(lu);
        std::memcpy(out.data(), &nnz, sizeof nnz);
        auto add = [&](const void *q, size_t bytes) {
            const auto *c = static_cast<const unsigned char *>(q);
            out.insert(out.end(), c, c + bytes);
        };
        add(rows.data(), rows.size() * sizeof(int));
        add(cols.data(), cols.size() * sizeof(int));
        for (int transpose = 0; transpose < 2; ++transpose) {
            rhs_block block(n(), 1, V::size, 0);
            for (int i = 0; i < n(); ++i) values.put(block.cell(i, 0), static_cast<T>(i % 5 + 1));
            const int rc = transpose ? vorn_lu_solve_transpose_densematrix(lu, block.bytes.data(), 1,
                                                                           block.stride, values.gainfo())
                                     : vorn_lu_solve_densevector(lu, block.bytes.data(), values.gainfo());
            FUZZ_REQUIRE(rc == VORN_LU_OK, "solve of an analyzed factor returned %d", rc);
            for (int i = 0; i < n(); ++i) {
                const T x = V::get(block.cell(i, 0));
                add(&x, sizeof x);
                values.release(block.cell(i, 0));
            }
        }
        return out;
    }

    // Refuses m's pattern without a change to the factor.
    void expect_refused(vorn_matrix *m, const vorn_lu_analysis *an, vorn_lu *lu,
                        const std::vector<unsigned char> &before) {
        vorn_lu *made = reinterpret_cast<vorn_lu *>(&made);
        int rc = vorn_lu_factor_analyzed(m, an, g, options.get(), &made, nullptr);
        FUZZ_REQUIRE(rc == VORN_LU_PATTERN_CHANGED && !made, "changed pattern factored: %d", rc);
        rc = vorn_lu_refactor(m, g, options.get(), lu, nullptr);
        FUZZ_REQUIRE(rc == VORN_LU_PATTERN_CHANGED, "changed pattern refactored: %d", rc);
        FUZZ_REQUIRE(signature(lu) == before, "a refused refactorization changed the factor");
    }

    // The same matrix with one position added or emptied.
    vorn_matrix *changed() {
        const int i = in.range(0, n() - 1), j = in.range(0, n() - 1);
        pattern q = p;
        q.at(i, j) = !q.at(i, j);
        std::swap(p, q);
        vorn_matrix *m = build(a);
        std::swap(p, q);
        return m;
    }

    void run() {
        p = draw_pattern(in, 40);
        if (n() == 0) return;
        const size_t cells = static_cast<size_t>(n()) * n();
        a.assign(cells, T{});
        b.assign(cells, T{});
        for (size_t t = 0; t < cells; ++t)
            if (p.st[t]) a[t] = draw(in), b[t] = in.byte() < 200 ? draw(in) : a[t];
        vorn_matrix *ma = build(a), *mb = build(b);
        vorn_lu_analysis *an = nullptr;
        FUZZ_REQUIRE(vorn_lu_analyze(ma, options.get(), &an) == VORN_LU_OK && an, "analysis failed");
        factored plain = factor(ma, g, options, true);
        vorn_lu *lu = reinterpret_cast<vorn_lu *>(&lu);
        int bad = -7;
        int rc = vorn_lu_factor_analyzed(ma, an, g, options.get(), &lu, &bad);
        FUZZ_REQUIRE(rc == plain.status && bad == plain.bad, "analyzed %d (column %d), plain %d (column %d)",
                     rc, bad, plain.status, plain.bad);
        if (rc == VORN_LU_OK) {
            const std::vector<unsigned char> first = signature(plain.lu);
            FUZZ_REQUIRE(signature(lu) == first, "the analyzed factor differs from vorn_lu_factor's");
            for (int round = in.range(1, 3); round > 0; --round) {
                rc = vorn_lu_refactor(mb, g, options.get(), lu, &bad);
                FUZZ_REQUIRE(rc == VORN_LU_OK || rc == VORN_LU_SINGULAR, "refactor returned %d", rc);
                FUZZ_REQUIRE(rc == VORN_LU_OK ? bad == -1 : bad >= 0 && bad < n(), "refactor %d, column %d",
                             rc, bad);
                vorn_lu *fresh = nullptr;
                if (rc == VORN_LU_OK &&
                    vorn_lu_factor_analyzed(mb, an, g, options.get(), &fresh, nullptr) == VORN_LU_OK) {
                    std::vector<int> p1(static_cast<size_t>(n())), p2 = p1, q1 = p1, q2 = p1;
                    vorn_lu_pivots(lu, p1.data(), q1.data());
                    vorn_lu_pivots(fresh, p2.data(), q2.data());
                    if (p1 == p2 && q1 == q2)
                        FUZZ_REQUIRE(signature(lu) == signature(fresh),
                                     "refactor differs from a fresh factor");
                }
                vorn_lu_free(fresh);
                rc = vorn_lu_refactor(ma, g, options.get(), lu, &bad);
                FUZZ_REQUIRE(rc == VORN_LU_OK && bad == -1, "refactor with the first values: %d (column %d)",
                             rc, bad);
                FUZZ_REQUIRE(signature(lu) == first,
                             "refactor with the first values differs from a fresh factor");
            }
            if (in.byte() & 1) {
                vorn_matrix *mc = changed();
                expect_refused(mc, an, lu, first);
                vorn_matrix_free(mc);
            }
            vorn_lu_free(lu);
            vorn_lu_free(plain.lu);
        }
        vorn_lu_analysis_free(an);
        vorn_matrix_free(ma);
        vorn_matrix_free(mb);
        if (values.live() >= 0)
            FUZZ_REQUIRE(values.live() == 0, "%ld values alive at the end", values.live());
    }
};

void refactor_doubles(reader &in) {
    refactor_trial<double, double_values> t(in);
    double_trial d(in);
    d.how = static_cast<double_mode>(in.byte() % n_double_modes);
    t.draw = [&](reader &r) { return d.draw(r); };
    static vorn_gaussian_info record = vorn_double_gaussian_info;
    t.g = in.byte() & 1 ? &vorn_double_gaussian_info : &record;
    switch (in.byte() % 4) {
        case 0:
            t.options = draw_options(in, VORN_LU_PIVOT_AUTO);
            break;
        case 1:
            t.options = draw_options(in, VORN_LU_PIVOT_THRESHOLD, vorn_double_magnitude);
            break;
        case 2:
            t.options = draw_options(in, VORN_LU_PIVOT_SCORE);
            break;
        default:
            t.options = draw_options(in, VORN_LU_PIVOT_THRESHOLD, own_fabs);
            break;
    }
    t.run();
}

template <class V>
void refactor_gfp(reader &in) {
    refactor_trial<uint32_t, V> t(in);
    t.draw = draw_gfp;
    const int r = in.byte() % 4;
    if (r < 3) {
        t.g = &t.values.rules[r];
        t.options = draw_options(in, in.byte() & 1 ? VORN_LU_PIVOT_AUTO : VORN_LU_PIVOT_SCORE);
    } else {
        t.g = &t.values.rules[first_nonzero];
        t.options = draw_options(in, VORN_LU_PIVOT_THRESHOLD, every_nonzero_magnitude<V>);
    }
    t.run();
}

// Least squares over GF(p): for a tall A, x with A^T (b - A x) = 0 exactly
// when A^T A is invertible (the augmented system's LU succeeds exactly
// then), the residual written when asked for; SINGULAR, with x and r left
// as they were, exactly when A^T A is singular modulo p (which a full
// column rank does not exclude).
void least_squares_gfp(reader &in) {
    gfp f;
    const int m = in.range(0, 12), n = in.range(0, m), cols = in.range(0, 3);
    std::vector<uint32_t> a(static_cast<size_t>(m) * n), b(static_cast<size_t>(m) * cols + 1);
    vorn_matrix *am = vorn_matrix_alloc(m, n, &f.info);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) {
            const uint32_t v = draw_gfp(in);
            a[static_cast<size_t>(i) * n + j] = v;
            if (v) vorn_matrix_set(am, i, j, &v);
        }
    for (auto &v : b) v = draw_gfp(in);
    const uint32_t sentinel = 0xfeedu;
    std::vector<uint32_t> x(static_cast<size_t>(n) * cols + 1, sentinel), r(static_cast<size_t>(m) * cols + 1, sentinel);
    const bool want_r = in.byte() % 2;
    const size_t stride = sizeof(uint32_t) * static_cast<size_t>(cols);
    const int rc = vorn_lu_least_squares(am, &f.ginfo, &f.gainfo, nullptr, b.data(), cols, stride, x.data(), stride,
                                         want_r ? r.data() : nullptr, stride);
    // A^T A and its rank.
    std::vector<uint32_t> g(static_cast<size_t>(n) * n, 0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < m; ++k)
                g[static_cast<size_t>(i) * n + j] = gfp::add(g[static_cast<size_t>(i) * n + j],
                    gfp::mul(a[static_cast<size_t>(k) * n + i], a[static_cast<size_t>(k) * n + j]));
    const bool invertible = gfp_rank(g, n, n) == n;
    if (rc == VORN_LU_SINGULAR) {
        FUZZ_REQUIRE(!invertible, "least squares: SINGULAR for an invertible A^T A (%d x %d)", m, n);
        for (uint32_t v : x) FUZZ_REQUIRE(v == sentinel, "least squares: a refused call wrote x");
        for (uint32_t v : r) FUZZ_REQUIRE(v == sentinel, "least squares: a refused call wrote r");
    } else {
        FUZZ_REQUIRE(rc == VORN_LU_OK, "least squares returned %d", rc);
        FUZZ_REQUIRE(invertible, "least squares: an answer for a singular A^T A (%d x %d)", m, n);
        for (int c = 0; c < cols; ++c) {
            std::vector<uint32_t> res(static_cast<size_t>(m));
            for (int i = 0; i < m; ++i) {
                uint32_t ax = 0;
                for (int j = 0; j < n; ++j)
                    ax = gfp::add(ax, gfp::mul(a[static_cast<size_t>(i) * n + j], x[static_cast<size_t>(j) * cols + c]));
                res[i] = gfp::sub(b[static_cast<size_t>(i) * cols + c], ax);
                if (want_r) FUZZ_REQUIRE(r[static_cast<size_t>(i) * cols + c] == res[i], "least squares: r is not b - A x");
            }
            for (int j = 0; j < n; ++j) {
                uint32_t t = 0;
                for (int i = 0; i < m; ++i) t = gfp::add(t, gfp::mul(a[static_cast<size_t>(i) * n + j], res[i]));
                FUZZ_REQUIRE(t == 0, "least squares: A^T (b - A x) is not zero (column %d)", c);
            }
        }
    }
    vorn_matrix_free(am);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    reader in{data, size};
    switch (in.byte() % 7) {
        case 0:
            gfp_trial<plain_gfp>(in).run();
            break;
        case 1:
            gfp_trial<boxed_gfp>(in).run();
            break;
        case 2:
            double_trial(in).run();
            break;
        case 3:
            refactor_gfp<plain_gfp>(in);
            break;
        case 4:
            refactor_gfp<boxed_gfp>(in);
            break;
        case 5:
            refactor_doubles(in);
            break;
        case 6:
            least_squares_gfp(in);
            break;
    }
    return 0;
}
