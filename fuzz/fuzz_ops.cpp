// Differential fuzzing of the everyday operations: a random matrix (stored
// zeros included) goes through a sequence of transposes (new and in place),
// sums with another random matrix, scaling by a value, per row and per
// column, products y = alpha op(A) x + beta y with vectors and blocks, and
// round trips through compressed arrays (either format and index type,
// lines shuffled, duplicates split off to be summed, stored zeros added).
// The calls that read row lists only run with scrambled column lists now
// and then. A dense-free reference (the model's map, sums in ascending
// index from zero) must match after every call, bit for bit over doubles,
// whose library records run inlined and a byte copy of them generically;
// over boxed values no value may outlive the trial.
#include <algorithm>
#include <cmath>

#include "fuzz_model.hpp"

using namespace vorn_fuzz;

namespace {

// Arithmetic over GF(p) is exact, so the reference and the library must agree on each sum whatever
// order its terms are added in.
struct gfp_ops : gfp_kind {
    const vorn_multiply_info *minfo() const { return &type.minfo; }
    void choose(reader &) {}
    static T mul(T a, T b) { return vorn_test::gfp::mul(a, b); }
    static T add(T a, T b) { return vorn_test::gfp::add(a, b); }
    // Gives the part that adds up with r to v again, which lets round_trip replace one entry by
    // two at the same position.
    static T split(T v, T r) { return vorn_test::gfp::sub(v, r); }
};

// There is no split here because doubles round: (1.0 - 1e20) + 1e20 gives 0.0, not 1.0. round_trip
// takes another branch for this kind.
struct double_ops : double_kind {
    // Equal in content to the library's record but at another address, and the address is what
    // sum_info and matvec_info test.
    vorn_multiply_info copy = vorn_double_multiply_info;
    bool generic = false;
    const vorn_multiply_info *minfo() const { return generic ? &copy : &vorn_double_multiply_info; }
    // Drawn once at the start of a trial, so all of its steps stay on the same path.
    void choose(reader &in) { generic = in.byte() & 1; }
    // Two NaNs count as equal whatever their payload, since the payload can depend on the operand
    // order chosen for a commutative operation. Other values go to the base comparison.
    static bool same(T a, T b) { return (std::isnan(a) && std::isnan(b)) || double_kind::same(a, b); }
    static T mul(T a, T b) { return a * b; }
    static T add(T a, T b) { return a + b; }
};

struct boxed_ops : boxed_kind {
    const vorn_multiply_info *minfo() const { return &type.minfo; }
    void choose(reader &) {}
    static T mul(T a, T b) { return a * b; }
    static T add(T a, T b) { return a + b; }
    static T split(T v, T r) { return v - r; }
};

// Runs one sequence of operations on a matrix and on its model, which must describe the same
// elements whenever a step ends. The steps share one reader, so the order in which bytes are drawn
// is part of what an input means: moving a draw changes what a saved input does.
template <class K>
struct trial {
    using T = typename K::T;
    K kind;
    reader &in;
    explicit trial(reader &r) : in(r) {}

    // The library's own records for its doubles (by address: a copy runs
    // the generic path), else records over the kind's multiplication.
    vorn_sum_info own_sum{};
    // This record and the one above are members because the functions below return their
    // addresses. They are refilled on each call, and a returned pointer must not outlive the
    // trial.
    vorn_matvec_info own_matvec{};
    const vorn_sum_info *sum_info() {
        const vorn_multiply_info *m = kind.minfo();
        // For doubles on the generic path minfo() points to the copy, so this test fails and the
        // record is built from the copy's functions instead.
        if (m == &vorn_double_multiply_info) return &vorn_double_sum_info;
        // One value type and one multiplication serve for both scalar products, as the kinds used
        // here have the same type for operands, factors and result.
        own_sum = {m->in1, m->in1, m->in1, m->multiply, m->multiply, m->add, m->context};
        return &own_sum;
    }
    const vorn_matvec_info *matvec_info() {
        const vorn_multiply_info *m = kind.minfo();
        if (m == &vorn_double_multiply_info) return &vorn_double_matvec_info;
        own_matvec = {m->in1, m->in1, m->in1, m->multiply, m->multiply, m->add, m->context};
        return &own_matvec;
    }

    // Fills m and md together. A position is kept when its byte's remainder modulo 8 is below
    // density: density 0 leaves the matrix empty, 3 keeps remainders 0, 1 and 2, and 8 would keep
    // all positions.
    vorn_matrix *random_matrix(int rows, int cols, model<T> &md) {
        vorn_matrix *m = vorn_matrix_alloc(rows, cols, kind.info());
        md = model<T>{rows, cols, {}};
        const int density = in.range(0, 8);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                if (in.byte() % 8 >= density) continue;
                vorn_element *e;
                // Each position is visited once, so the element is always new and there is no old
                // value to drop before the put.
                vorn_matrix_find_or_create_element(m, r, c, &e);  // stored zeros too
                const T v = kind.draw(in);
                kind.put(v, VORN_M_VALUE(e));
                md.stored[{static_cast<uint32_t>(r), static_cast<uint32_t>(c)}] = v;
            }
        return m;
    }

    // Values in caller storage, released by drop_all.
    std::vector<unsigned char> values(const std::vector<T> &v) {
        const size_t size = kind.info()->sizeof_value;
        std::vector<unsigned char> out(v.size() * size);
        // Each value put here has to be dropped exactly once, or the live count that run_kind
        // checks will be off.
        for (size_t k = 0; k < v.size(); ++k) kind.put(v[k], out.data() + k * size);
        return out;
    }
    T value_at(const std::vector<unsigned char> &b, size_t k) const {
        return kind.read(b.data() + k * kind.info()->sizeof_value);
    }
    void drop_all(std::vector<unsigned char> &b) {
        const size_t size = kind.info()->sizeof_value;
        // The bound is in bytes, so an empty buffer is left alone and no separate element count is
        // needed.
        for (size_t k = 0; k * size < b.size(); ++k) kind.drop(b.data() + k * size);
    }
    std::vector<T> draws(size_t n) {
        std::vector<T> v(n);
        for (T &x : v) x = kind.draw(in);
        return v;
    }

    static model<T> transposed(const model<T> &md) {
        model<T> t{md.n_cols, md.n_rows, {}};
        // The map sorts by its new keys, so walking the result goes by the transpose's rows
        // without further work.
        for (const auto &[pos, v] : md.stored) t.stored[{pos.second, pos.first}] = v;
        return t;
    }

    // The stored values of md scaled through f(row, col, value); zeros dropped.
    template <class F>
    static void map_model(model<T> &md, F &&f) {
        // erase returns the iterator after the removed entry, which keeps the walk valid. With a
        // factor of 3, {(0,1): 2, (0,3): 0} becomes {(0,1): 6}. Called with a function that
        // returns v unchanged, this only removes stored zeros.
        for (auto it = md.stored.begin(); it != md.stored.end();) {
            it->second = f(it->first.first, it->first.second, it->second);
            it = K::is_zero(it->second) ? md.stored.erase(it) : std::next(it);
        }
    }

    void run() {
        // Must come before any step, since minfo() and the records derived from it depend on the
        // choice.
        kind.choose(in);
        model<T> md;
        vorn_matrix *a = random_matrix(in.dim(6, 40), in.dim(6, 40), md);
        check_matrix(kind, a, md, false, "built");
        for (int step = 0; step < 24 && !in.done(); ++step) {
            // Products own two of the seven cases and so come up about twice as often as any other
            // step.
            switch (in.byte() % 7) {
                case 0:
                    step_transpose(a, md);
                    break;
                case 1:
                    vorn_matrix_transpose_in_place(a);
                    md = transposed(md);
                    check_matrix(kind, a, md, false, "transposed in place");
                    break;
                case 2:
                    step_sum(a, md);
                    break;
                case 3:
                    step_scale(a, md);
                    break;
                case 4:
                case 5:
                    step_product(a, md);
                    break;
                case 6:
                    step_compressed(a, md);
                    break;
            }
        }
        // step_sum may have exchanged the matrix, so this frees whichever one a holds at the end.
        vorn_matrix_free(a);
    }

    // Some calls read row lists only: their column lists may be anything.
    bool maybe_scramble(vorn_matrix *a) {
        // One byte value in four leads to scrambling. The result must be handed to unscramble,
        // which otherwise would leave the column lists in disorder for later steps.
        if (in.byte() % 4) return false;
        scramble_cols(a, in);
        return true;
    }
    void unscramble(vorn_matrix *a, bool scrambled, const model<T> &md, const char *what) {
        // The column lists have to be repaired before the check and before any step that relies on
        // them. The check then also shows that the call left its operand's elements as md has
        // them.
        if (scrambled) vorn_matrix_fix_col_pointers(a);
        check_matrix(kind, a, md, false, what);
    }

    void step_transpose(vorn_matrix *a, const model<T> &md) {
        const bool s = maybe_scramble(a);
        vorn_matrix *t = nullptr;
        FUZZ_REQUIRE(vorn_matrix_transpose(a, &t) == VORN_MATRIX_OK, "transpose failed");
        unscramble(a, s, md, "transpose's operand");
        check_matrix(kind, t, transposed(md), false, "transpose");
        vorn_matrix_free(t);
    }

    // Forms c = ab[0] * a + ab[1] * b. The matrix is taken by reference because the sum may take
    // its place in run. Only a may be scrambled; b keeps its lists as built.
    void step_sum(vorn_matrix *&a, model<T> &md) {
        model<T> mb;
        vorn_matrix *b = random_matrix(md.n_rows, md.n_cols, mb);
        std::vector<T> ab = draws(2);
        if (in.byte() % 4 == 0) ab[1] = ab[0];
        std::vector<unsigned char> scalars = values(ab);
        const bool s = maybe_scramble(a);
        const vorn_sum_info *sinfo = sum_info();
        vorn_matrix *c = nullptr;
        const size_t size = kind.info()->sizeof_value;
        FUZZ_REQUIRE(vorn_matrix_add(scalars.data(), a, scalars.data() + size, b, sinfo, &c) == VORN_MATRIX_OK,
                     "sum failed");
        unscramble(a, s, md, "sum's operand");
        // The reference is a union of positions: those of a first, with b's term added where both
        // have one, then those only b has. With factors 2 and 3, a holding 5 at (0,1) and b
        // holding 1 at (0,1) and 4 at (0,2), it expects 13 and 12.
        model<T> mc{md.n_rows, md.n_cols, {}};
        for (const auto &[pos, v] : md.stored) {
            const T *w = mb.find(pos.first, pos.second);
            mc.stored[pos] = w ? K::add(K::mul(ab[0], v), K::mul(ab[1], *w)) : K::mul(ab[0], v);
        }
        for (const auto &[pos, w] : mb.stored)
            if (!md.find(pos.first, pos.second)) mc.stored[pos] = K::mul(ab[1], w);
        // Removes positions whose terms cancel or whose product is zero: the sum is expected to
        // hold no stored zeros, even where an operand had one.
        map_model(mc, [](uint32_t, uint32_t, T v) { return v; });
        check_matrix(kind, c, mc, false, "sum");
        drop_all(scalars);
        vorn_matrix_free(b);
        // The sum replaces a now and then, so that later steps see its layout.
        if (in.byte() % 2) {
            // After the swap c is the old operand, so the free below releases the matrix that is
            // not kept in either case. md has to change along with a.
            std::swap(a, c);
            md = mc;
        }
        vorn_matrix_free(c);
    }

    void step_scale(vorn_matrix *a, model<T> &md) {
        const int how = in.byte() % 3;
        // One factor for the whole matrix, one per row, or one per column. The count may be zero
        // for the last two, in which case the calls get a null pointer.
        const size_t n = how == 0 ? 1 : static_cast<size_t>(how == 1 ? md.n_rows : md.n_cols);
        std::vector<T> d = draws(n);
        std::vector<unsigned char> bytes = values(d);
        int rc;
        if (how == 0) {
            rc = vorn_matrix_scale(a, bytes.data(), kind.minfo());
            map_model(md, [&](uint32_t, uint32_t, T v) { return K::mul(d[0], v); });
        } else if (how == 1) {
            rc = vorn_matrix_scale_rows(a, bytes.empty() ? nullptr : bytes.data(), kind.minfo());
            map_model(md, [&](uint32_t i, uint32_t, T v) { return K::mul(d[i], v); });
        } else {
            rc = vorn_matrix_scale_cols(a, bytes.empty() ? nullptr : bytes.data(), kind.minfo());
            // The factor stands on the right here and on the left in the other two cases, as in A
            // D against D A.
            map_model(md, [&](uint32_t, uint32_t j, T v) { return K::mul(v, d[j]); });
        }
        FUZZ_REQUIRE(rc == VORN_MATRIX_OK, "scale failed");
        check_matrix(kind, a, md, false, "scaled");
        drop_all(bytes);
    }

    void step_product(vorn_matrix *a, const model<T> &md) {
        const bool trans = in.byte() & 1;
        const int cols = in.range(1, 3);
        // The operand's shape swaps with trans: for a 3 by 5 matrix, A x takes 5 values and gives
        // 3, while A^T x takes 3 and gives 5.
        const size_t xn = static_cast<size_t>(trans ? md.n_rows : md.n_cols);
        const size_t yn = static_cast<size_t>(trans ? md.n_cols : md.n_rows);
        // Leading dimensions count values, not bytes. Up to two extra values follow each column,
        // and those of y must come through the call unchanged.
        const size_t ldx = xn + in.range(0, 2), ldy = yn + in.range(0, 2);
        std::vector<T> x = draws(ldx * cols), y = draws(ldy * cols), ab = draws(2);
        std::vector<unsigned char> xb = values(x), yb = values(y), scalars = values(ab);
        const bool s = maybe_scramble(a);
        const vorn_matvec_info *info = matvec_info();
        const size_t size = kind.info()->sizeof_value;
        const int t = trans ? VORN_TRANSPOSE : VORN_NO_TRANSPOSE;
        // The vector call has no leading dimensions, so it fits only a single column without gaps.
        // One column with a gap goes through the block call.
        const int rc = cols == 1 && ldx == xn && ldy == yn
                           ? vorn_matrix_multiply_densevector(t, scalars.data(), a, xb.data(), scalars.data() + size,
                                                              yb.data(), info)
                           : vorn_matrix_multiply_denseblock(t, scalars.data(), a, cols, xb.data(), ldx,
                                                             scalars.data() + size, yb.data(), ldy, info);
        FUZZ_REQUIRE(rc == VORN_MATRIX_OK, "product failed");
        unscramble(a, s, md, "product's operand");
        // Zero factors are cases of their own because over doubles 0 * inf and 0 * NaN are NaN.
        // With beta zero the old y must not enter the result, and with alpha zero the sum must
        // not.
        const bool alpha_zero = K::is_zero(ab[0]), beta_zero = K::is_zero(ab[1]);
        for (int c = 0; c < cols; ++c)
            for (size_t i = 0; i < ldy; ++i) {
                // y still holds the values from before the call, as only the buffer yb was passed
                // to the library. For positions in the gap this is already the expected value.
                T want = y[c * ldy + i];
                if (i < yn) {
                    // Starting from zero matters for the bits: a lone product of -0.0 becomes 0.0
                    // once added to 0.0.
                    T sum{};
                    for (const auto &[pos, v] : md.stored) {
                        const uint32_t row = trans ? pos.second : pos.first, k = trans ? pos.first : pos.second;
                        if (row == i) sum = K::add(sum, K::mul(v, x[c * ldx + k]));
                    }
                    // The model's map walks rows in order: for A^T that is
                    // ascending k too, as the library sums.
                    if (beta_zero)
                        want = alpha_zero ? T{} : K::mul(ab[0], sum);
                    else
                        want = alpha_zero ? K::mul(ab[1], want) : K::add(K::mul(ab[0], sum), K::mul(ab[1], want));
                }
                FUZZ_REQUIRE(K::same(value_at(yb, c * ldy + i), want), "product: y(%zu, %d) differs%s", i, c,
                             i < yn ? "" : " in the gap");
            }
        drop_all(xb);
        drop_all(yb);
        drop_all(scalars);
    }

    template <class I>
    void round_trip(vorn_matrix *a, const model<T> &md, int format) {
        // A line is a row in CSR and a column in CSC; major is the line's number and minor the
        // index stored within it.
        const bool by_rows = format == VORN_CSR;
        const int index_type = sizeof(I) == 4 ? VORN_INDEX_32 : VORN_INDEX_64;
        const size_t nnz = vorn_matrix_nnz(a), size = kind.info()->sizeof_value;
        const int n_major = by_rows ? md.n_rows : md.n_cols;
        std::vector<I> p(static_cast<size_t>(n_major) + 1), idx(nnz);
        std::vector<unsigned char> vals(nnz * size);
        FUZZ_REQUIRE(vorn_matrix_to_compressed(a, format, index_type, p.data(), idx.data(), vals.data()) ==
                         VORN_MATRIX_OK,
                     "export failed");
        // The export against the model, line by line in index order.
        size_t k = 0;
        for (int c = 0; c < n_major; ++c) {
            FUZZ_REQUIRE(p[c] == static_cast<I>(k), "export: pointer %d", c);
            // The map is ordered by row, then column, so picking out one row or one column gives
            // ascending minor indices either way. Elements at (0,1), (1,0) and (1,1) make the CSC
            // pointers 0, 1, 3 and the indices 1, 0, 1. Stored zeros are exported as well.
            for (const auto &[pos, v] : md.stored) {
                const uint32_t major = by_rows ? pos.first : pos.second, minor = by_rows ? pos.second : pos.first;
                if (major != static_cast<uint32_t>(c)) continue;
                FUZZ_REQUIRE(idx[k] == static_cast<I>(minor), "export: index %zu", k);
                FUZZ_REQUIRE(K::same(value_at(vals, k), v), "export: value %zu", k);
                ++k;
            }
        }
        FUZZ_REQUIRE(k == nnz && p[n_major] == static_cast<I>(nnz), "export: count");
        // Back in, each line shuffled, with split duplicates and stored zeros.
        std::vector<I> p2{0}, idx2;
        std::vector<T> v2;
        // Set as soon as a position might occur twice, because such input may only be imported
        // with duplicates summed.
        bool repeats = false;
        for (int c = 0; c < n_major; ++c) {
            const size_t from = idx2.size();
            for (auto e = static_cast<size_t>(p[c]); e < static_cast<size_t>(p[c + 1]); ++e) {
                T v = value_at(vals, e);
                const uint8_t b = in.byte();
                if constexpr (!std::is_same_v<K, double_ops>) {
                    if (b % 5 == 0) {
                        const T r = kind.draw(in);
                        // With v = 9 and r = 4 this pushes 5, and the push after the branches adds
                        // the 4 at the same index.
                        idx2.push_back(idx[e]), v2.push_back(K::split(v, r));
                        v = r;
                        repeats = true;
                    }
                } else if (b % 5 == 0) {
                    idx2.push_back(idx[e]), v2.push_back(v);
                    v = 0.0;  // v + 0.0 is v for every value stored
                    repeats = true;
                }
                idx2.push_back(idx[e]), v2.push_back(v);
            }
            // The size test also guards the modulo below: with no minor index to choose from there
            // would be a division by zero.
            if (in.byte() % 6 == 0 && (by_rows ? md.n_cols : md.n_rows) > 0) {
                idx2.push_back(static_cast<I>(in.byte() % (by_rows ? md.n_cols : md.n_rows)));
                v2.push_back(T{});
                repeats = true;  // it may meet a stored position
            }
            // Shuffles from the end of the line down to its start. The range begins at from, so
            // entries never leave their line, and index and value move together so that pairs stay
            // intact.
            for (size_t e = idx2.size(); e > from + 1; --e) {
                const size_t j = from + in.byte() % (e - from);
                std::swap(idx2[e - 1], idx2[j]);
                std::swap(v2[e - 1], v2[j]);
            }
            p2.push_back(static_cast<I>(idx2.size()));
        }
        // The values were read out into v2 as plain T, so the exported ones can be released before
        // the import.
        drop_all(vals);
        // Shuffling reorders a position's duplicates: their sum is the same
        // over the exact types, and over doubles the added zero comes first
        // or last, 0.0 + v and v + 0.0 being v alike.
        std::vector<unsigned char> in_vals = values(v2);
        vorn_matrix *m = nullptr;
        // The condition groups as (repeats || byte % 2), so a byte is drawn only when no position
        // can repeat. Refusing duplicates is chosen only in that case, since the import is
        // required to succeed.
        const int dup = repeats || in.byte() % 2 ? VORN_DUPLICATES_SUM : VORN_DUPLICATES_REFUSE;
        const int rc = vorn_matrix_from_compressed(format, index_type, md.n_rows, md.n_cols, p2.data(),
                                                   idx2.empty() ? nullptr : idx2.data(),
                                                   in_vals.empty() ? nullptr : in_vals.data(), kind.info(), dup,
                                                   kind.minfo()->add, kind.minfo()->context, &m);
        FUZZ_REQUIRE(rc == VORN_MATRIX_OK, "import failed: %d", rc);
        drop_all(in_vals);
        model<T> want = md;
        // Unlike the export, the import is expected to drop zeros, both those md stores and those
        // added above.
        map_model(want, [](uint32_t, uint32_t, T v) { return v; });
        check_matrix(kind, m, want, false, "imported");
        vorn_matrix_free(m);
    }

    // The export may run on scrambled column lists in either format, CSC included. The matrix is
    // only read, so md stays as it is and the lists are repaired at the end.
    void step_compressed(vorn_matrix *a, const model<T> &md) {
        const bool s = maybe_scramble(a);
        const int format = in.byte() & 1 ? VORN_CSR : VORN_CSC;
        if (in.byte() & 1)
            round_trip<int64_t>(a, md, format);
        else
            round_trip<int32_t>(a, md, format);
        unscramble(a, s, md, "exported");
    }
};

template <class K>
void run_kind(reader &in) {
    trial<K> t(in);
    t.run();
    // Read after run has freed its matrices and each step has dropped its buffers; t itself holds
    // only records, no values, so the count should be back at zero.
    const long live = t.kind.live();  // -1: not counted
    FUZZ_REQUIRE(live == 0 || live == -1, "%ld values alive after the trial", live);
}

}  // namespace

// The first byte picks the value type and the remaining input drives the trial. Failures are
// reported through FUZZ_REQUIRE, not the return value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    reader in{data, size};
    switch (in.byte() % 3) {
        case 0:
            run_kind<gfp_ops>(in);
            break;
        case 1:
            run_kind<double_ops>(in);
            break;
        case 2:
            run_kind<boxed_ops>(in);
            break;
    }
    return 0;
}
