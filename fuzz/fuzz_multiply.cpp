// Differential fuzzing of multiplication: random operands (stored zeros
// included, the left one with its column lists in any state) multiplied into
// a sparse result that already holds elements, or into a dense block whose
// cells and padding hold other bytes, possibly with the result being one of
// the operands; and large sparse operands into an empty result, scattered
// (doubles then run on a packed copy of the right operand's rows) or banded.
// A reference product, each sum formed in ascending shared index, laid over
// the old result, must match bit for bit; over boxed values exactly the
// values the matrices hold may be alive afterwards. A byte drawn just
// before each call runs it as the serial call or over a thread executor of
// one to four threads (boxed values, whose count of live boxes is not
// atomic, over one: the parallel algorithm on the calling thread).
#include <cmath>

#include "fuzz_model.hpp"

using namespace vorn_fuzz;

namespace {

// The thread executors of the run, made on first use and kept.
const vorn_executor *executor_of(int threads) {
    static vorn_executor *made[4];
    if (!made[threads - 1]) made[threads - 1] = vorn_thread_executor_create(threads);
    FUZZ_REQUIRE(made[threads - 1], "no executor of %d threads", threads);
    return made[threads - 1];
}

template <class K>
constexpr bool only_one_thread() {
    if constexpr (requires { K::one_thread; })
        return K::one_thread;
    else
        return false;
}

// GF(p) with three descriptors at three addresses: three types that share a
// representation, so m1, m2 and the result can all differ in type.
struct gfp_mul : gfp_kind {
    vorn_value_info in1 = type.info, in2 = type.info;
    vorn_multiply_info three{};
    bool distinct = false;
    gfp_mul() {
        three = type.minfo;
        three.in1 = &in1;
        three.in2 = &in2;
    }
    const vorn_value_info *left() const { return distinct ? &in1 : info(); }
    const vorn_value_info *right() const { return distinct ? &in2 : info(); }
    const vorn_multiply_info *minfo() const { return distinct ? &three : &type.minfo; }
    void choose(reader &in, bool aliased) { distinct = !aliased && (in.byte() & 1); }
    static T mul(T a, T b) { return vorn_test::gfp::mul(a, b); }
    static T add(T a, T b) { return vorn_test::gfp::add(a, b); }
};

// The library's double record (inlined path) or a copy of it (generic path).
struct double_mul : double_kind {
    vorn_multiply_info copy = vorn_double_multiply_info;
    bool generic = false;
    const vorn_value_info *left() const { return info(); }
    const vorn_value_info *right() const { return info(); }
    const vorn_multiply_info *minfo() const { return generic ? &copy : &vorn_double_multiply_info; }
    void choose(reader &in, bool) { generic = in.byte() & 1; }
    // A NaN result's payload depends on the operand order the compiler
    // picks for a commutative operation, so any NaN matches any NaN.
    static bool same(T a, T b) { return (std::isnan(a) && std::isnan(b)) || double_kind::same(a, b); }
    static T mul(T a, T b) { return a * b; }
    static T add(T a, T b) { return a + b; }
};

struct boxed_mul : boxed_kind {
    static constexpr bool one_thread = true;
    const vorn_value_info *left() const { return info(); }
    const vorn_value_info *right() const { return info(); }
    const vorn_multiply_info *minfo() const { return &type.minfo; }
    void choose(reader &, bool) {}
    static T mul(T a, T b) { return a * b; }
    static T add(T a, T b) { return a + b; }
};

enum alias { none, out_is_left, out_is_right, left_is_right, all_three, n_alias };

template <class K>
struct trial {
    using T = typename K::T;
    K kind;
    reader &in;
    explicit trial(reader &r) : in(r) {}

    // A matrix with random elements, some of them stored zeros.
    vorn_matrix *random_matrix(int rows, int cols, const vorn_value_info *info, model<T> &md) {
        vorn_matrix *m = vorn_matrix_alloc(rows, cols, info);
        md.n_rows = rows;
        md.n_cols = cols;
        int density = in.range(0, 8);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                uint8_t b = in.byte();
                if (b % 8 >= density) continue;
                vorn_element *e;
                vorn_matrix_find_or_create_element(m, r, c, &e);
                T v = b < 20 ? T{} : kind.draw(in);
                kind.put(v, VORN_M_VALUE(e));
                md.stored[{static_cast<uint32_t>(r), static_cast<uint32_t>(c)}] = v;
            }
        return m;
    }

    // Position (i, j): the pairs in ascending shared index; false when none
    // meets.
    bool product_at(const model<T> &a, const model<T> &b, int i, int j, T &sum) {
        bool met = false;
        for (int s = 0; s < a.n_cols; ++s) {
            const T *x = a.find(i, s), *y = b.find(s, j);
            if (!x || !y) continue;
            T p = K::mul(*x, *y);
            sum = met ? K::add(sum, p) : p;
            met = true;
        }
        return met;
    }

    // Null (the serial call) or an executor, from one byte.
    const vorn_executor *draw_executor() {
        const uint8_t b = in.byte();
        if (b < 128) return nullptr;
        return executor_of(only_one_thread<K>() ? 1 : 1 + b % 4);
    }

    void multiply(vorn_matrix *m1, vorn_matrix *m2, vorn_matrix *m_out) {
        if (const vorn_executor *ex = draw_executor())
            vorn_multiply_matrices_parallel(m1, m2, m_out, kind.minfo(), ex);
        else
            vorn_multiply_matrices(m1, m2, m_out, kind.minfo());
    }

    void run() {
        auto how = static_cast<alias>(in.byte() % n_alias);
        bool dense = in.byte() & 1;
        if (dense && (how == out_is_left || how == out_is_right || how == all_three)) how = none;
        kind.choose(in, how != none);
        int r = in.dim(6, 16), s = in.dim(6, 16), c = in.dim(6, 16);
        if (how == out_is_left) s = c;
        if (how == out_is_right) r = s;
        if (how == left_is_right || how == all_three) r = s = c;

        model<T> ma, mb, mo;
        vorn_matrix *m1 = random_matrix(r, s, kind.left(), ma);
        vorn_matrix *m2 =
            how == left_is_right || how == all_three ? m1 : random_matrix(s, c, kind.right(), mb);
        if (m2 == m1) mb = ma;
        vorn_matrix *m_out = nullptr;
        if (!dense) {
            if (how == out_is_left || how == all_three) {
                m_out = m1;
                mo = ma;
            } else if (how == out_is_right) {
                m_out = m2;
                mo = mb;
            } else {
                m_out = random_matrix(r, c, kind.info(), mo);
            }
        }
        // The left operand is read through its row lists only.
        bool left_stale = m1 != m2 && m1 != m_out && in.byte() < 64;
        if (left_stale) scramble_cols(m1, in);

        // The expected result: the old one with every position where a pair
        // meets replaced (or, for a zero sparse sum, emptied).
        model<T> want = mo;
        std::vector<std::pair<bool, T>> cells(static_cast<size_t>(r) * c, {false, T{}});
        for (int i = 0; i < r; ++i)
            for (int j = 0; j < c; ++j) {
                T sum{};
                if (!product_at(ma, mb, i, j, sum)) continue;
                cells[static_cast<size_t>(i) * c + j] = {true, sum};
                if (K::is_zero(sum))
                    want.stored.erase({i, j});
                else
                    want.stored[{i, j}] = sum;
            }

        if (dense)
            run_dense(m1, m2, r, c, cells);
        else
            multiply(m1, m2, m_out);

        if (left_stale) vorn_matrix_fix_col_pointers(m1);
        if (m_out) check_matrix(kind, m_out, want, false, "result");
        if (m1 != m_out) check_matrix(kind, m1, ma, false, "left operand", kind.left());
        if (m2 != m_out && m2 != m1) check_matrix(kind, m2, mb, false, "right operand", kind.right());
        vorn_matrix_free(m1);
        if (m2 != m1) vorn_matrix_free(m2);
        if (m_out && m_out != m1 && m_out != m2) vorn_matrix_free(m_out);
        if (kind.live() >= 0)
            FUZZ_REQUIRE(kind.live() == 0, "%ld values alive after freeing everything", kind.live());
    }

    // Stores a drawn value (some of them zero) at (r, c) of m and its model,
    // replacing what is there.
    void store(vorn_matrix *m, model<T> &md, int r, int c) {
        vorn_element *e;
        if (vorn_matrix_find_or_create_element(m, r, c, &e)) kind.drop(VORN_M_VALUE(e));
        uint8_t b = in.byte();
        T v = b < 20 ? T{} : kind.draw(in);
        kind.put(v, VORN_M_VALUE(e));
        md.stored[{static_cast<uint32_t>(r), static_cast<uint32_t>(c)}] = v;
    }

    // Large and sparse operands into an empty result: m1 (more than 64 rows
    // and columns) with its elements mostly far from the diagonal, which
    // for doubles runs on a packed copy of m2's rows, or in a band, which
    // does not. The expected sums come from the models' elements, each
    // formed in ascending shared index.
    void run_scattered() {
        kind.choose(in, false);
        const int r = in.range(65, 200), s = in.range(65, 200), c = in.range(1, 12);
        const bool banded = in.byte() < 64;
        model<T> ma, mb, want;
        ma.n_rows = r, ma.n_cols = s, mb.n_rows = s, mb.n_cols = c, want.n_rows = r, want.n_cols = c;
        vorn_matrix *m1 = vorn_matrix_alloc(r, s, kind.left()), *m2 = vorn_matrix_alloc(s, c, kind.right());
        vorn_matrix *m_out = vorn_matrix_alloc(r, c, kind.info());
        for (int t = in.range(0, 64); t > 0; --t) {
            // Now and then one of a few rows, so that products meet.
            const int i = in.byte() < 96 ? in.range(0, 3) : in.range(0, r - 1);
            store(m1, ma, i, banded ? std::clamp(i + in.range(0, 16) - 8, 0, s - 1) : in.range(0, s - 1));
        }
        for (int t = in.range(0, 96); t > 0; --t) store(m2, mb, in.range(0, s - 1), in.range(0, c - 1));
        const bool left_stale = in.byte() < 64;
        if (left_stale) scramble_cols(m1, in);

        std::map<std::pair<uint32_t, uint32_t>, std::map<uint32_t, T>> products;
        for (auto &[pa, x] : ma.stored)
            for (auto it = mb.stored.lower_bound({pa.second, 0});
                 it != mb.stored.end() && it->first.first == pa.second; ++it)
                products[{pa.first, it->first.second}][pa.second] = K::mul(x, it->second);
        for (auto &[pos, terms] : products) {
            T sum{};
            bool first = true;
            for (auto &[shared, p] : terms) {
                sum = first ? p : K::add(sum, p);
                first = false;
            }
            if (!K::is_zero(sum)) want.stored[pos] = sum;
        }
        multiply(m1, m2, m_out);
        if (left_stale) vorn_matrix_fix_col_pointers(m1);
        check_matrix(kind, m_out, want, false, "result");
        // The left operand's elements and lists in full, its reads in one
        // row: every position of a large operand would dominate the run.
        check_matrix(kind, m1, ma, false, "left operand", kind.left(), in.range(0, r - 1));
        check_matrix(kind, m2, mb, false, "right operand", kind.right());
        vorn_matrix_free(m1);
        vorn_matrix_free(m2);
        vorn_matrix_free(m_out);
        if (kind.live() >= 0)
            FUZZ_REQUIRE(kind.live() == 0, "%ld values alive after freeing everything", kind.live());
    }

    // Cells that a pair reaches are replaced by the sum; the others, and the
    // bytes between a row's cells and the next row, keep what they held.
    void run_dense(vorn_matrix *m1, vorn_matrix *m2, int r, int c,
                   const std::vector<std::pair<bool, T>> &cells) {
        const size_t size = sizeof(T);
        const size_t stride = (static_cast<size_t>(c) + static_cast<size_t>(in.range(0, 2))) * size;
        std::vector<unsigned char> block(std::max<size_t>(static_cast<size_t>(r) * stride, 1), 0x5a);
        std::vector<T> before(static_cast<size_t>(r) * c);
        for (int i = 0; i < r; ++i)
            for (int j = 0; j < c; ++j) {
                T v = kind.draw(in);
                before[static_cast<size_t>(i) * c + j] = v;
                kind.put(v, block.data() + i * stride + j * size);
            }
        std::vector<unsigned char> old = block;
        if (const vorn_executor *ex = draw_executor())
            vorn_multiply_matrices_to_densematrix_parallel(m1, m2, block.data(), stride, kind.minfo(), ex);
        else
            vorn_multiply_matrices_to_densematrix(m1, m2, block.data(), stride, kind.minfo());
        for (int i = 0; i < r; ++i) {
            for (int j = 0; j < c; ++j) {
                auto [met, sum] = cells[static_cast<size_t>(i) * c + j];
                unsigned char *cell = block.data() + i * stride + j * size;
                T got = kind.read(cell);
                FUZZ_REQUIRE(K::same(got, met ? sum : before[static_cast<size_t>(i) * c + j]),
                             "dense cell (%d,%d) differs", i, j);
                // The old value of a replaced cell and every value now in a
                // cell are the caller's to release.
                if (met) kind.drop(old.data() + i * stride + j * size);
                kind.drop(cell);
            }
            for (size_t b = static_cast<size_t>(c) * size; b < stride; ++b)
                FUZZ_REQUIRE(block[i * stride + b] == 0x5a, "byte past row %d's cells written", i);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    reader in{data, size};
    switch (in.byte() % 6) {
        case 0:
            trial<gfp_mul>(in).run();
            break;
        case 1:
            trial<double_mul>(in).run();
            break;
        case 2:
            trial<boxed_mul>(in).run();
            break;
        case 3:
            trial<gfp_mul>(in).run_scattered();
            break;
        case 4:
            trial<double_mul>(in).run_scattered();
            break;
        case 5:
            trial<boxed_mul>(in).run_scattered();
            break;
    }
    return 0;
}
