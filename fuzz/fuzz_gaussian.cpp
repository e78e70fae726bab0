// Differential fuzzing of elimination: a random coefficient matrix (stored
// zeros, ties, tall, rank-deficient, column lists in any order) and a dense
// vector, dense block or sparse augmentation go through one of the six
// front-ends; a dense reference elimination that follows the same pivot
// rule, column-list order included, must give the same result, the same
// augmentation bit for bit, the same questions about columns without a
// pivot, and a coefficient matrix that reads as the identity. Over GF(p)
// every consistent solution must also satisfy the original system.
#include "fuzz_model.hpp"

#include <climits>
#include <cmath>

using namespace vorn_fuzz;

namespace {

// ---------------------------------------------------------------------------
// Fields: the library's records and, for the reference, the same arithmetic
// and pivot rule written again.
// ---------------------------------------------------------------------------

vorn_test::gfp &gf() {
    static vorn_test::gfp f;
    return f;
}

struct gfp_field {
    using T = uint32_t;
    static constexpr bool exact = true;
    // 0: first non-zero candidate; 1: a score with ties and refused values.
    int rule = 0;
    vorn_gaussian_info scored{};

    // Non-zero values score by their residue mod 5; residue 4 is refused.
    static int score_of(uint32_t v) { return v == 0 || v % 5 == 4 ? -1 : static_cast<int>(v % 5); }

    explicit gfp_field(reader &in) : rule(in.byte() % 2) {
        scored = gf().ginfo;
        scored.pivot_score = [](void *, const void *v) { return score_of(vorn_test::gfp::get(v)); };
    }
    const vorn_value_info *info() const { return &gf().info; }
    const vorn_gaussian_info *ginfo() const { return rule ? &scored : &gf().ginfo; }
    const vorn_gaussianaugmentation_info *gainfo() const { return &gf().gainfo; }
    bool has_score() const { return rule == 1; }
    int score(T v) const { return score_of(v); }

    static T zero() { return 0; }
    static T one() { return 1; }
    static bool is_zero(T v) { return v == 0; }
    static bool same(T a, T b) { return a == b; }
    static T div(T a, T b) { return vorn_test::gfp::div(a, b); }
    static T mul(T a, T b) { return vorn_test::gfp::mul(a, b); }
    static T sub(T a, T b) { return vorn_test::gfp::sub(a, b); }
    static T add(T a, T b) { return vorn_test::gfp::add(a, b); }
    static T draw(reader &in) {
        uint8_t b = in.byte();
        if (b < 160) return vorn_test::gfp::of(static_cast<int>(b % 7) - 3);
        if (b < 200) return vorn_test::gfp::of(b % 5 + 4);
        return in.u32() % vorn_test::gfp::p;
    }
};

// The library's double records: the inlined path, or the generic one
// through a copy of the records at another address.
struct double_field {
    using T = double;
    static constexpr bool exact = false;
    bool generic;
    vorn_gaussian_info ginfo_copy = vorn_double_gaussian_info;
    vorn_gaussianaugmentation_info gainfo_copy = vorn_double_gaussianaugmentation_info;

    explicit double_field(reader &in) : generic(in.byte() & 1) {}
    const vorn_value_info *info() const { return &vorn_double_value_info; }
    const vorn_gaussian_info *ginfo() const { return generic ? &ginfo_copy : &vorn_double_gaussian_info; }
    const vorn_gaussianaugmentation_info *gainfo() const {
        return generic ? &gainfo_copy : &vorn_double_gaussianaugmentation_info;
    }
    bool has_score() const { return true; }
    // e + 30 for the binary exponent e of |x|; -1 from 2^-30 down (zero,
    // subnormals, NaN); the lowest int for infinities.
    int score(T x) const {
        int e = std::ilogb(x);
        if (e <= -30) return -1;
        if (e > INT_MAX - 30) return INT_MIN;
        return e + 30;
    }

    static T zero() { return 0.0; }
    static T one() { return 1.0; }
    static bool is_zero(T v) { return v == 0.0; }
    // Bit for bit, except that any NaN matches any NaN: which operand's
    // payload a NaN result carries depends on the operand order the
    // compiler picks for a commutative operation.
    static bool same(T a, T b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }
    static T div(T a, T b) { return a / b; }
    static T mul(T a, T b) { return a * b; }
    static T sub(T a, T b) { return a - b; }
    static T add(T a, T b) { return a + b; }
    static T draw(reader &in) {
        static const double specials[] = {1.0, -1.0, 2.0, 0.5, -3.0, 1e-10, 3e-9, 1e10, 0.1, 7.0};
        uint8_t b = in.byte();
        if (b < 120) return static_cast<double>(static_cast<int>(b % 7) - 3);
        if (b < 240) return specials[b % (sizeof specials / sizeof *specials)];
        uint64_t bits = in.u64();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        return x;
    }
};

// ---------------------------------------------------------------------------
// The reference: dense values with a stored mask, the order of every column
// list as row labels, and the augmentation as dense values with a mask (all
// set for a dense augmentation).
// ---------------------------------------------------------------------------

// One call of an augmentation slot, as the engine makes it: 'd' divide_row
// (row, pivot value), 's' swap_rows (row1, row2), 'e' eliminate (pivot row,
// target row, factor value), 'u' underspecified (column, row), 'c'
// column_done.
template <class T>
struct slot_call {
    char what;
    uint32_t a = 0, b = 0;
    T value{};
};

template <class F>
struct reference {
    using T = typename F::T;
    const F &f;
    int rows, cols, aug_rows, k;
    bool sparse_aug;
    std::vector<T> a;
    std::vector<char> st;
    std::vector<std::vector<uint32_t>> order;
    std::vector<T> b;
    std::vector<char> bst;
    // Questions about columns without a pivot: (column, row), and answers.
    std::vector<std::pair<uint32_t, uint32_t>> asked;
    std::function<bool(uint32_t col, uint32_t row, T *aug_row)> underspecified;
    // The slot calls the engine makes, when wanted; column_done: whether
    // that slot is present.
    std::vector<slot_call<T>> *calls = nullptr;
    bool column_done = false;
    void note(char what, uint32_t a = 0, uint32_t b = 0, T value = T{}) {
        if (calls) calls->push_back({what, a, b, value});
    }

    T &at(int r, int c) { return a[static_cast<size_t>(r) * cols + c]; }
    char &stored(int r, int c) { return st[static_cast<size_t>(r) * cols + c]; }
    T &bat(int r, int c) { return b[static_cast<size_t>(r) * k + c]; }
    char &bstored(int r, int c) { return bst[static_cast<size_t>(r) * k + c]; }

    std::vector<uint32_t>::iterator find_label(uint32_t col, uint32_t r) {
        return std::find(order[col].begin(), order[col].end(), r);
    }

    int find_pivot(uint32_t col) {
        int best = -1, pivot = -1;
        for (uint32_t r : order[col]) {
            if (r < col) continue;
            if (f.has_score()) {
                int s = f.score(at(r, col));
                if (s > best) {
                    best = s;
                    pivot = static_cast<int>(r);
                }
            } else if (!F::is_zero(at(r, col))) {
                return static_cast<int>(r);
            }
        }
        return pivot;
    }

    bool row_empty(int r) {
        for (int c = 0; c < cols; ++c)
            if (stored(r, c)) return false;
        return true;
    }

    // The unit pivot goes in as storing does: before the first element of
    // the column list with a larger row.
    int no_pivot(uint32_t col) {
        int r = static_cast<int>(col);
        while (r < rows && !row_empty(r)) ++r;
        if (r == rows || !underspecified) return -1;
        asked.push_back({col, static_cast<uint32_t>(r)});
        note('u', col, static_cast<uint32_t>(r));
        if (!underspecified(col, static_cast<uint32_t>(r), k ? &bat(r, 0) : nullptr)) return -1;
        auto &o = order[col];
        auto it = o.begin();
        while (it != o.end() && *it < static_cast<uint32_t>(r)) ++it;
        o.insert(it, static_cast<uint32_t>(r));
        stored(r, static_cast<int>(col)) = 1;
        at(r, static_cast<int>(col)) = F::one();
        return r;
    }

    void exchange(uint32_t p, uint32_t col) {
        if (p == col) return;
        note('s', p, col);
        for (int c = 0; c < cols; ++c) {
            std::swap(at(p, c), at(col, c));
            std::swap(stored(p, c), stored(col, c));
        }
        for (auto &o : order)
            for (uint32_t &r : o) r = r == p ? col : r == col ? p : r;
        for (int c = 0; c < k; ++c) {
            std::swap(bat(p, c), bat(col, c));
            std::swap(bstored(p, c), bstored(col, c));
        }
    }

    void normalise(uint32_t col) {
        T pv = at(col, col);
        for (int c = 0; c < cols; ++c)
            if (stored(col, c) && c != static_cast<int>(col)) at(col, c) = F::div(at(col, c), pv);
        note('d', col, 0, pv);
        for (int c = 0; c < k; ++c)
            if (bstored(col, c)) bat(col, c) = F::div(bat(col, c), pv);
        at(col, col) = F::one();
    }

    void eliminate_row(uint32_t col, uint32_t r2) {
        T factor = at(r2, col);
        for (int c = static_cast<int>(col) + 1; c < cols; ++c) {
            if (!stored(col, c)) continue;
            T t = F::mul(factor, at(col, c));
            if (!stored(r2, c)) {
                stored(r2, c) = 1;
                at(r2, c) = F::zero();
                order[c].insert(order[c].begin(), r2);
            }
            at(r2, c) = F::sub(at(r2, c), t);
        }
        note('e', col, r2, factor);
        for (int c = 0; c < k; ++c) {
            if (!bstored(col, c)) continue;
            T t = F::mul(bat(col, c), factor);
            if (!bstored(r2, c)) {
                bstored(r2, c) = 1;
                bat(r2, c) = F::zero();
            }
            bat(r2, c) = F::sub(bat(r2, c), t);
            if (sparse_aug && F::is_zero(bat(r2, c))) {
                bstored(r2, c) = 0;
                bat(r2, c) = F::zero();
            }
        }
        stored(r2, static_cast<int>(col)) = 0;
        at(r2, static_cast<int>(col)) = F::zero();
    }

    int run() {
        for (uint32_t col = 0; col < static_cast<uint32_t>(cols); ++col) {
            int p = find_pivot(col);
            if (p < 0) p = no_pivot(col);
            if (p < 0) return -1;
            exchange(static_cast<uint32_t>(p), col);
            normalise(col);
            std::vector<uint32_t> targets = order[col];
            for (uint32_t r2 : targets)
                if (r2 != col) eliminate_row(col, r2);
            order[col].assign(1, col);
            if (column_done) note('c');
        }
        return 0;
    }
};

// ---------------------------------------------------------------------------
// One elimination call
// ---------------------------------------------------------------------------

// The six front-ends, and the engine itself driven by slots of our own.
enum form { dense_vector, dense_block, dense_vector_under, dense_block_under, sparse, sparse_under, engine_ops, n_forms };

template <class F>
struct trial {
    using T = typename F::T;
    reader &in;
    F f;
    int rows = 0, cols = 0, k = 0, aug_rows = 0;
    form how = dense_vector;
    std::vector<T> m0;  // the original system, for the solution check
    std::vector<char> m0st;
    std::vector<T> b0;
    std::vector<char> b0st;
    // The caller's answers for columns without a pivot: accept, and the
    // values it leaves in the row (a mask of which ones it writes).
    struct answer {
        bool accept;
        unsigned write_mask;
        std::vector<T> values;
    };
    std::vector<answer> answers;
    // Per right-hand side: whether a row offered for a free variable held a
    // residual that was not zero.
    std::vector<char> offered_residual;

    explicit trial(reader &r) : in(r), f(r) {}

    vorn_matrix *build_coefficients() {
        cols = in.byte() < 230 ? in.range(0, 6) : in.range(7, 14);
        rows = cols + (in.byte() < 160 ? 0 : in.range(1, 3));
        vorn_matrix *m = vorn_matrix_alloc(rows, cols, f.info());
        m0.assign(static_cast<size_t>(rows) * cols, F::zero());
        m0st.assign(m0.size(), 0);
        int density = in.range(1, 8);  // out of 8
        for (int r = 0; r < rows; ++r) {
            uint8_t kind = in.byte();
            if (r > 0 && kind < 40) {  // a copy of an earlier row: dependent, ties
                int src = in.range(0, r - 1);
                for (int c = 0; c < cols; ++c) {
                    m0[static_cast<size_t>(r) * cols + c] = m0[static_cast<size_t>(src) * cols + c];
                    m0st[static_cast<size_t>(r) * cols + c] = m0st[static_cast<size_t>(src) * cols + c];
                }
                continue;
            }
            for (int c = 0; c < cols; ++c) {
                uint8_t b = in.byte();
                if (b % 8 >= density) continue;
                size_t i = static_cast<size_t>(r) * cols + c;
                m0st[i] = 1;
                m0[i] = b < 16 ? F::zero() : F::draw(in);  // some stored zeros
            }
        }
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                size_t i = static_cast<size_t>(r) * cols + c;
                if (!m0st[i]) continue;
                vorn_element *e;
                vorn_matrix_find_or_create_element(m, r, c, &e);
                std::memcpy(VORN_M_VALUE(e), &m0[i], sizeof(T));
            }
        if (in.byte() < 64) {  // column lists in an order of the caller's
            for (int c = 0; c < cols; ++c) {
                std::vector<vorn_element *> list;
                for (vorn_element *e = m->cols[c]; e; e = e->col_next) list.push_back(e);
                for (size_t n = list.size(); n > 1; --n) std::swap(list[n - 1], list[in.byte() % n]);
                vorn_element **link = &m->cols[c];
                for (vorn_element *e : list) {
                    *link = e;
                    link = &e->col_next;
                }
                *link = nullptr;
            }
        }
        return m;
    }

    void draw_augmentation() {
        bool block = how != dense_vector && how != dense_vector_under;
        k = block ? in.range(0, 3) : 1;
        aug_rows = how == sparse && in.byte() < 64 ? rows + in.range(1, 2) : rows;
        b0.assign(static_cast<size_t>(aug_rows) * k, F::zero());
        b0st.assign(b0.size(), 0);
        bool is_sparse = how == sparse || how == sparse_under;
        for (size_t i = 0; i < b0.size(); ++i) {
            uint8_t b = in.byte();
            if (is_sparse && b < 100) continue;
            T v = b < 120 ? F::zero() : F::draw(in);
            b0[i] = v;
            b0st[i] = is_sparse ? !F::is_zero(v) : 1;
            if (is_sparse && !b0st[i]) b0[i] = F::zero();
        }
        for (int i = 0; i < cols; ++i) {
            answer a{in.byte() >= 48, in.byte(), {}};
            for (int c = 0; c < k; ++c) a.values.push_back(F::draw(in));
            answers.push_back(std::move(a));
        }
    }

    // The caller's answer to the n-th question, applied to a dense row.
    bool answer_into(size_t n, T *row) {
        const answer &a = answers.at(n);
        if (!a.accept) return false;
        for (int c = 0; c < k; ++c)
            if (a.write_mask >> c & 1) row[c] = a.values[static_cast<size_t>(c)];
        return true;
    }

    struct dense_call {
        trial *t;
        unsigned char *base;
        size_t stride;
        std::vector<std::pair<uint32_t, uint32_t>> asked;
    };

    // Slots of our own over a packed dense block, recording every call and
    // what it was given.
    struct own_call {
        trial *t;
        std::vector<slot_call<T>> calls;
        std::vector<std::pair<uint32_t, uint32_t>> asked;
        T *row(void *augmentation, uint32_t r) { return static_cast<T *>(augmentation) + static_cast<size_t>(r) * t->k; }
    };
    static own_call *own(void *context) { return static_cast<own_call *>(context); }

    static void own_divide_row(void *context, void *augmentation, uint32_t row, const void *pivot) {
        T pv;
        std::memcpy(&pv, pivot, sizeof pv);
        own(context)->calls.push_back({'d', row, 0, pv});
        T *v = own(context)->row(augmentation, row);
        for (int c = 0; c < own(context)->t->k; ++c) v[c] = F::div(v[c], pv);
    }
    static void own_eliminate(void *context, void *augmentation, uint32_t row1, const void *factor, uint32_t row2) {
        T fv;
        std::memcpy(&fv, factor, sizeof fv);
        own(context)->calls.push_back({'e', row1, row2, fv});
        T *src = own(context)->row(augmentation, row1), *dst = own(context)->row(augmentation, row2);
        for (int c = 0; c < own(context)->t->k; ++c) dst[c] = F::sub(dst[c], F::mul(src[c], fv));
    }
    static void own_swap_rows(void *context, void *augmentation, uint32_t row1, uint32_t row2) {
        own(context)->calls.push_back({'s', row1, row2, T{}});
        T *x = own(context)->row(augmentation, row1), *y = own(context)->row(augmentation, row2);
        for (int c = 0; c < own(context)->t->k; ++c) std::swap(x[c], y[c]);
    }
    static int own_underspecified(void *context, void *augmentation, uint32_t column, uint32_t row) {
        own_call *call = own(context);
        call->calls.push_back({'u', column, row, T{}});
        call->asked.push_back({column, row});
        return call->t->answer_into(call->asked.size() - 1, call->row(augmentation, row)) ? 1 : 0;
    }
    static void own_column_done(void *context, void *) { own(context)->calls.push_back({'c', 0, 0, T{}}); }

    static int dense_underspecified(void *context, uint32_t column, void *row) {
        auto *call = static_cast<dense_call *>(context);
        auto offset = static_cast<size_t>(static_cast<unsigned char *>(row) - call->base);
        // With no values and no room every row starts at the base.
        FUZZ_REQUIRE(call->stride ? offset % call->stride == 0 : offset == 0, "underspecified: row address inside a row");
        auto r = call->stride ? static_cast<uint32_t>(offset / call->stride) : UINT32_MAX;
        call->asked.push_back({column, r});
        std::vector<T> values(static_cast<size_t>(call->t->k));
        if (call->t->k) std::memcpy(values.data(), row, values.size() * sizeof(T));
        bool ok = call->t->answer_into(call->asked.size() - 1, values.data());
        if (call->t->k) std::memcpy(row, values.data(), values.size() * sizeof(T));
        return ok ? 1 : 0;
    }

    void run() {
        how = static_cast<form>(in.byte() % n_forms);
        vorn_matrix *m = build_coefficients();
        draw_augmentation();
        bool is_sparse = how == sparse || how == sparse_under;
        bool under = how == dense_vector_under || how == dense_block_under || how == sparse_under;
        bool own_slots = how == engine_ops, with_column_done = false;
        if (own_slots) {
            under = in.byte() & 1;
            with_column_done = in.byte() & 1;
        }

        // The reference first.
        reference<F> ref{f, rows, cols, aug_rows, k, is_sparse, m0, m0st, {}, b0, b0st, {}, {}};
        ref.order.resize(static_cast<size_t>(cols));
        for (int c = 0; c < cols; ++c)
            for (vorn_element *e = m->cols[c]; e; e = e->col_next) ref.order[c].push_back(e->row);
        std::vector<slot_call<T>> want_calls;
        if (own_slots) {
            ref.calls = &want_calls;
            ref.column_done = with_column_done;
        }
        size_t questions = 0;
        offered_residual.assign(static_cast<size_t>(k), 0);
        if (under) {
            ref.underspecified = [&](uint32_t, uint32_t, T *row) {
                for (int c = 0; c < k; ++c) offered_residual[static_cast<size_t>(c)] |= !F::is_zero(row[c]);
                if (is_sparse) return true;  // the sparse front-end accepts, writing nothing
                return answer_into(questions++, row);
            };
        }
        int want = ref.run();

        // Then the library.
        int got;
        std::vector<std::pair<uint32_t, uint32_t>> asked;
        vorn_matrix *aug = nullptr;
        std::vector<unsigned char> block;
        size_t stride = 0;
        if (is_sparse) {
            aug = vorn_matrix_alloc(aug_rows, k, f.info());
            for (int r = 0; r < aug_rows; ++r)
                for (int c = 0; c < k; ++c)
                    if (b0st[static_cast<size_t>(r) * k + c])
                        vorn_matrix_set(aug, r, c, &b0[static_cast<size_t>(r) * k + c]);
            got = how == sparse ? vorn_gaussian_matrix(m, f.ginfo(), aug, f.gainfo())
                                : vorn_gaussian_matrix_underspecified(m, f.ginfo(), aug, f.gainfo());
        } else {
            // Rows with room after their values, filled with a pattern that
            // must survive.
            stride = (static_cast<size_t>(k) + static_cast<size_t>(in.range(0, 2))) * sizeof(T);
            if (how == dense_vector || how == dense_vector_under) stride = sizeof(T);
            if (how == engine_ops) stride = static_cast<size_t>(k) * sizeof(T);
            block.assign(std::max<size_t>(static_cast<size_t>(rows) * stride, 1), 0xa5);
            for (int r = 0; r < rows; ++r)
                if (k) std::memcpy(block.data() + r * stride, b0.data() + static_cast<size_t>(r) * k, static_cast<size_t>(k) * sizeof(T));
            dense_call call{this, block.data(), stride, {}};
            own_call slots{this, {}, {}};
            switch (how) {
                case engine_ops: {
                    vorn_augmentation_ops ops{own_divide_row, own_eliminate, own_swap_rows,
                                              under ? own_underspecified : nullptr,
                                              with_column_done ? own_column_done : nullptr, &slots};
                    got = vorn_gaussian(m, f.ginfo(), block.data(), &ops);
                    FUZZ_REQUIRE(slots.calls.size() == want_calls.size(), "engine: %zu slot calls, reference %zu",
                                 slots.calls.size(), want_calls.size());
                    for (size_t i = 0; i < want_calls.size(); ++i) {
                        const auto &x = slots.calls[i], &y = want_calls[i];
                        FUZZ_REQUIRE(x.what == y.what && x.a == y.a && x.b == y.b && F::same(x.value, y.value),
                                     "engine: slot call %zu is %c(%u,%u), reference %c(%u,%u)", i, x.what, x.a, x.b,
                                     y.what, y.a, y.b);
                    }
                    break;
                }
                case dense_vector: got = vorn_gaussian_densevector(m, f.ginfo(), block.data(), f.gainfo()); break;
                case dense_block:
                    got = vorn_gaussian_densematrix(m, f.ginfo(), block.data(), k, stride, f.gainfo());
                    break;
                case dense_vector_under:
                    got = vorn_gaussian_densevector_underspecified(m, f.ginfo(), block.data(), f.gainfo(),
                                                                   dense_underspecified, &call);
                    break;
                default:
                    got = vorn_gaussian_densematrix_underspecified(m, f.ginfo(), block.data(), k, stride,
                                                                   f.gainfo(), dense_underspecified, &call);
                    break;
            }
            asked = own_slots ? slots.asked : call.asked;
        }

        FUZZ_REQUIRE(got == want, "form %d: result %d, reference %d (%dx%d)", how, got, want, rows, cols);
        if (!is_sparse && under && stride == 0 && !own_slots)
            for (auto &q : ref.asked) q.second = UINT32_MAX;
        if (!is_sparse && under)
            FUZZ_REQUIRE(asked == ref.asked, "form %d: asked about %zu columns, reference %zu", how, asked.size(),
                         ref.asked.size());
        if (got == 0) check_identity(m);
        if (is_sparse) {
            check_sparse_augmentation(aug, ref);
        } else {
            check_dense_augmentation(block, stride, ref);
        }
        if (got == 0) check_solution(ref);
        if (aug) vorn_matrix_free(aug);
    }

    // Row lists hold exactly the unit diagonal; once the column lists are
    // rebuilt the matrix is consistent.
    void check_identity(vorn_matrix *m) {
        check_row_lists(m, "coefficients");
        for (int r = 0; r < rows; ++r) {
            const vorn_element *e = m->rows[r];
            if (r >= cols) {
                FUZZ_REQUIRE(!e, "coefficient row %d below the columns holds an element", r);
                continue;
            }
            FUZZ_REQUIRE(e && e->col == static_cast<uint32_t>(r) && !e->row_next, "coefficient row %d is not unit", r);
            T v;
            std::memcpy(&v, VORN_M_VALUE(e), sizeof v);
            FUZZ_REQUIRE(F::same(v, F::one()), "coefficient pivot %d is not one", r);
        }
        vorn_matrix_fix_col_pointers(m);
        check_col_lists(m, check_row_lists(m, "coefficients"), "coefficients");
        vorn_matrix_free(m);
    }

    void check_dense_augmentation(const std::vector<unsigned char> &block, size_t stride, reference<F> &ref) {
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < k; ++c) {
                T v;
                std::memcpy(&v, block.data() + r * stride + static_cast<size_t>(c) * sizeof(T), sizeof v);
                FUZZ_REQUIRE(F::same(v, ref.bat(r, c)), "form %d: dense value (%d,%d) differs", how, r, c);
            }
            for (size_t i = static_cast<size_t>(k) * sizeof(T); i < stride; ++i)
                FUZZ_REQUIRE(block[r * stride + i] == 0xa5, "form %d: byte past row %d's values written", how, r);
        }
    }

    void print(T v) {
        if constexpr (F::exact) std::fprintf(stderr, " %10u", v); else std::fprintf(stderr, " %10g", v);
    }
    // What the trial was, for reading a finding.
    void dump(vorn_matrix *aug, reference<F> &ref) {
        std::fprintf(stderr, "form %d rule/generic %d, %dx%d, k=%d, aug rows %d\n", how, static_cast<int>(f.has_score()), rows, cols, k, aug_rows);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                size_t i = static_cast<size_t>(r) * cols + c;
                if (m0st[i]) print(m0[i]); else std::fprintf(stderr, " %10s", ".");
            }
            std::fprintf(stderr, " |");
            for (int c = 0; c < k; ++c) print(b0[static_cast<size_t>(r) * k + c]);
            std::fprintf(stderr, "   ->");
            for (int c = 0; c < k; ++c) print(ref.bat(r, c));
            if (aug) {
                std::fprintf(stderr, "   lib");
                for (int c = 0; c < k; ++c) { T v; vorn_matrix_get(aug, r, c, &v); print(v); }
            }
            std::fprintf(stderr, "\n");
        }
        for (auto [c, r] : ref.asked) std::fprintf(stderr, "asked col %u row %u\n", c, r);
    }

    void check_sparse_augmentation(vorn_matrix *aug, reference<F> &ref) {
        std::vector<const vorn_element *> elements = check_row_lists(aug, "augmentation");
        check_col_lists(aug, elements, "augmentation");
        size_t want = 0;
        for (int r = 0; r < aug_rows; ++r)
            for (int c = 0; c < k; ++c) {
                bool stored = r < rows ? ref.bstored(r, c) : b0st[static_cast<size_t>(r) * k + c];
                T value = r < rows ? ref.bat(r, c) : b0[static_cast<size_t>(r) * k + c];
                want += stored;
                T v;
                vorn_matrix_get(aug, r, c, &v);
                if (!F::same(v, stored ? value : F::zero())) dump(aug, ref);
                FUZZ_REQUIRE(F::same(v, stored ? value : F::zero()), "form %d: augmentation (%d,%d) differs", how, r, c);
            }
        FUZZ_REQUIRE(elements.size() == want, "form %d: augmentation holds %zu elements, reference %zu", how,
                     elements.size(), want);
    }

    // Over GF(p): for each right-hand side whose residuals are all zero
    // (the surplus rows at the end, and every row offered for a free
    // variable at the moment it was offered), the solution satisfies the
    // original system, whatever values the free variables took.
    void check_solution(reference<F> &ref) {
        if constexpr (F::exact) {
            for (int c = 0; c < k; ++c) {
                bool consistent = true;
                for (int r = cols; r < rows; ++r) consistent &= F::is_zero(ref.bat(r, c));
                if (!consistent || offered_residual[static_cast<size_t>(c)]) continue;
                for (int r = 0; r < rows; ++r) {
                    T sum = F::zero();
                    for (int j = 0; j < cols; ++j)
                        if (m0st[static_cast<size_t>(r) * cols + j])
                            sum = F::add(sum, F::mul(m0[static_cast<size_t>(r) * cols + j], ref.bat(j, c)));
                    FUZZ_REQUIRE(F::same(sum, b0[static_cast<size_t>(r) * k + c]),
                                 "form %d: solution misses equation %d of right-hand side %d", how, r, c);
                }
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    reader in{data, size};
    if (in.byte() & 1) {
        trial<gfp_field> t(in);
        t.run();
    } else {
        trial<double_field> t(in);
        t.run();
    }
    return 0;
}
