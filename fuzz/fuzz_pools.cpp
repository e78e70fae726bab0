// Element storage under stress: many matrices and vectors over one value
// type of a chosen size (0 to 72 bytes; values that own a heap box, or plain
// bytes), driven through the public calls that take and release elements:
// stores, zero stores, bulk construction, deletion of rows and columns,
// shrinking and growing, clearing, identity, copies, products into a
// matrix (also into an operand), elimination with a sparse augmentation,
// and column transfers between matrices, also in chains and back, with the
// matrices freed in any order. After every step each matrix touched must
// read as its dense model and keep its list invariants; elements that stay
// keep their addresses (moved ones too); values lie aligned; no two live
// elements overlap; and exactly the values the objects hold are alive.
#include <numeric>

#include "fuzz_model.hpp"

using namespace vorn_fuzz;

namespace {

constexpr int n_matrices = 8;
constexpr int n_vectors = 4;
constexpr int max_steps = 300;

// ---------------------------------------------------------------------------
// The value type. A value is a residue modulo p. Boxed values keep it in a
// heap box that the value owns (so a leak, a double destroy or a lost value
// shows in the count of live boxes); plain values keep it in their first
// bytes. Every byte after that is a pattern derived from the residue, so a
// value moved in part or overwritten reads as a finding.
// ---------------------------------------------------------------------------

struct box {
    uint32_t v;
    uint32_t magic;
};
constexpr uint32_t box_magic = 0x5eed0b0e;

struct value_kind {
    size_t size = 8;
    bool boxed = true;
    uint32_t p = 7;
    long live = 0;  // boxes made and not yet destroyed
    vorn_value_info info{};
    vorn_gaussian_info ginfo{};
    vorn_gaussianaugmentation_info gainfo{};
    vorn_multiply_info minfo{};

    // Where the residue ends and the pattern begins.
    size_t head() const { return boxed ? sizeof(box *) : std::min<size_t>(size, 4); }
    static uint8_t pattern(uint32_t v, size_t k) { return static_cast<uint8_t>(v * 167u + k * 13u + 91u); }

    // Writes x into raw storage (a new box when boxed).
    void put(void *out, uint32_t x) {
        auto *b = static_cast<unsigned char *>(out);
        if (boxed) {
            auto *bx = static_cast<box *>(std::malloc(sizeof(box)));
            FUZZ_REQUIRE(bx, "out of memory for a box");
            *bx = {x, box_magic};
            std::memcpy(b, &bx, sizeof bx);
            ++live;
        } else {
            for (size_t k = 0; k < head(); ++k) b[k] = static_cast<unsigned char>(x >> (8 * k));
        }
        for (size_t k = head(); k < size; ++k) b[k] = pattern(x, k);
    }
    // Writes x over a value that already holds one: its box is reused.
    void overwrite(void *out, uint32_t x) {
        if (!boxed) return put(out, x);
        auto *b = static_cast<unsigned char *>(out);
        box *bx;
        std::memcpy(&bx, b, sizeof bx);
        bx->v = x;
        for (size_t k = head(); k < size; ++k) b[k] = pattern(x, k);
    }
    // A result written to `out`: over an operand's box when out is one,
    // else into raw storage.
    void result(const void *a, const void *b, void *out, uint32_t x) {
        if (out == a || out == b)
            overwrite(out, x);
        else
            put(out, x);
    }

    uint32_t get(const void *in) const {
        auto *b = static_cast<const unsigned char *>(in);
        uint32_t x = 0;
        if (size == 0) return 0;
        if (boxed) {
            const box *bx;
            std::memcpy(&bx, b, sizeof bx);
            FUZZ_REQUIRE(bx->magic == box_magic, "a value's box is not alive");
            x = bx->v;
        } else {
            for (size_t k = 0; k < head(); ++k) x |= uint32_t{b[k]} << (8 * k);
        }
        for (size_t k = head(); k < size; ++k)
            FUZZ_REQUIRE(b[k] == pattern(x, k), "value byte %zu of %zu changed (residue %u)", k, size, x);
        return x;
    }
    void drop(void *v) {
        if (info.destroy) info.destroy(info.context, v);
    }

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

    static value_kind *self(void *c) { return static_cast<value_kind *>(c); }

    // Sizes 0..7 are plain only; multiples of 8 may be boxed. A residue
    // must fit in the plain bytes: one byte holds p = 7.
    explicit value_kind(reader &in) {
        static const size_t sizes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 40, 48, 64, 72};
        size = sizes[in.byte() % (sizeof sizes / sizeof *sizes)];
        uint8_t b = in.byte();
        boxed = size % 8 == 0 && size > 0 && (b & 1);
        p = (b & 2) && (boxed || size >= 4) ? 2147483647u : 7u;
        info.sizeof_value = size;
        info.zero = [](void *c, void *out) { self(c)->put(out, 0); };
        info.one = [](void *c, void *out) { self(c)->put(out, self(c)->size ? 1 : 0); };
        info.is_zero = [](void *c, const void *v) { return self(c)->get(v) == 0 ? 1 : 0; };
        // A boxed value needs a copy of its own; a plain one is copied as bytes
        // by the library or by this copy, as the input says.
        if (boxed || (b & 4))
            info.copy = [](void *c, const void *src, void *dest) { self(c)->put(dest, self(c)->get(src)); };
        if (boxed)
            info.destroy = [](void *c, void *v) {
                box *bx;
                std::memcpy(&bx, v, sizeof bx);
                FUZZ_REQUIRE(bx->magic == box_magic, "destroy of a value not alive");
                bx->magic = 0;
                std::free(bx);
                --self(c)->live;
            };
        info.context = this;
        auto divide = [](void *c, const void *a, const void *b, void *out) {
            value_kind *k = self(c);
            k->result(a, b, out, k->div(k->get(a), k->get(b)));
        };
        auto multiply = [](void *c, const void *a, const void *b, void *out) {
            value_kind *k = self(c);
            k->result(a, b, out, k->mul(k->get(a), k->get(b)));
        };
        auto subtract = [](void *c, const void *a, const void *b, void *out) {
            value_kind *k = self(c);
            k->result(a, b, out, k->sub(k->get(a), k->get(b)));
        };
        auto plus = [](void *c, const void *a, const void *b, void *out) {
            value_kind *k = self(c);
            k->result(a, b, out, k->add(k->get(a), k->get(b)));
        };
        ginfo = {&info, divide, multiply, subtract, nullptr, this};
        gainfo = {&info, &info, divide, multiply, subtract, this};
        minfo = {&info, &info, &info, multiply, plus, this};
    }
    value_kind(const value_kind &) = delete;

    // Zero often, small residues mostly, any residue now and then.
    uint32_t draw(reader &in) const {
        if (size == 0) return 0;
        uint8_t b = in.byte();
        if (b < 64) return 0;
        if (b < 224) return (b % 5 + 1) % p;
        return in.u32() % p;
    }
    // The value alignment the pool promises: the largest power of two that
    // divides the size, at most 16.
    size_t value_align() const {
        size_t a = size & (~size + 1);
        return a == 0 ? 1 : std::min<size_t>(a, 16);
    }
};

// A small generator for the bulk steps, so that a few input bytes make many
// entries.
struct rng {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
};

// ---------------------------------------------------------------------------
// The interpreter
// ---------------------------------------------------------------------------

using pos = std::pair<uint32_t, uint32_t>;

struct entry {
    uint32_t v;
    const vorn_element *at;  // null until the next check records it
};

struct mslot {
    vorn_matrix *m = nullptr;
    int rows = 0, cols = 0;
    std::map<pos, entry> stored;
};

struct vslot {
    vorn_vector *v = nullptr;
    int size = 0;
    std::map<uint32_t, std::pair<uint32_t, const vorn_vector_element *>> stored;
};

struct interpreter {
    value_kind kind;
    reader &in;
    mslot ms[n_matrices];
    vslot vs[n_vectors];
    bool touched[n_matrices] = {}, vtouched[n_vectors] = {};
    std::vector<unsigned char> buf;
    int step = 0;
    bool big_done = false;

    explicit interpreter(reader &r) : kind(r), in(r), buf(kind.size + 1) {}

    // Frees what is left, in an order the input chooses, and then no value
    // may be alive.
    void finish() {
        int order[n_matrices];
        std::iota(order, order + n_matrices, 0);
        for (int k = n_matrices; k > 1; --k) std::swap(order[k - 1], order[in.byte() % k]);
        for (int i : order) release(ms[i]);
        for (vslot &v : vs) vorn_vector_free(v.v), v = vslot{};
        FUZZ_REQUIRE(kind.live == 0, "%ld values alive after freeing everything", kind.live);
    }

    mslot &pick() {
        int i = in.byte() % n_matrices;
        touched[i] = true;
        return ms[i];
    }
    mslot *pick_positions() {
        mslot &s = pick();
        return s.m && s.rows > 0 && s.cols > 0 ? &s : nullptr;
    }

    void release(mslot &s) {
        vorn_matrix_free(s.m);
        s = mslot{};
    }
    void alloc(mslot &s, int rows, int cols) {
        release(s);
        s.m = vorn_matrix_alloc(rows, cols, &kind.info);
        FUZZ_REQUIRE(s.m, "alloc(%d, %d) failed", rows, cols);
        s.rows = rows;
        s.cols = cols;
    }

    // The model's side of vorn_matrix_set: a zero empties the position and
    // stays the caller's; an existing element keeps its address.
    void model_set(mslot &s, pos at, uint32_t v) {
        if (v == 0) {
            s.stored.erase(at);
            return;
        }
        auto it = s.stored.find(at);
        if (it != s.stored.end())
            it->second.v = v;
        else
            s.stored[at] = {v, nullptr};
    }

    void set(mslot &s, int r, int c, uint32_t v) {
        kind.put(buf.data(), v);
        vorn_matrix_set(s.m, r, c, buf.data());
        if (v == 0) kind.drop(buf.data());
        model_set(s, {r, c}, v);
    }

    // The k-th stored position of s, for steps that act on stored elements.
    pos stored_at(const mslot &s, size_t k) const {
        auto it = s.stored.begin();
        std::advance(it, k % s.stored.size());
        return it->first;
    }

    // ---------------------------------------------------------------------
    // Steps
    // ---------------------------------------------------------------------

    void op_alloc() {
        mslot &s = pick();
        int rows = in.dim(6, 40);
        alloc(s, rows, in.dim(6, 40));
    }

    void op_set() {
        if (mslot *s = pick_positions())
            set(*s, in.range(0, s->rows - 1), in.range(0, s->cols - 1), kind.draw(in));
    }

    // A zero over a stored element (its slot goes to the free list), then
    // perhaps a new value elsewhere, which should take that slot.
    void op_zero_store() {
        mslot &s = pick();
        if (!s.m || s.stored.empty()) return;
        pos at = stored_at(s, in.byte());
        set(s, at.first, at.second, 0);
        if (in.byte() & 1) {
            int r = in.range(0, s.rows - 1), c = in.range(0, s.cols - 1);
            uint32_t v = kind.draw(in);
            set(s, r, c, kind.size == 0 ? 0 : v == 0 ? 1 : v);
        }
    }

    // Find or create, the value written as the caller must: it may be a
    // stored zero.
    void op_find_or_create() {
        mslot *s = pick_positions();
        if (!s) return;
        int r = in.range(0, s->rows - 1), c = in.range(0, s->cols - 1);
        vorn_element *e = nullptr;
        int found = vorn_matrix_find_or_create_element(s->m, r, c, &e);
        auto it = s->stored.find({r, c});
        FUZZ_REQUIRE(found == (it != s->stored.end()), "find_or_create(%d,%d) returned %d", r, c, found);
        FUZZ_REQUIRE(e && e->row == uint32_t(r) && e->col == uint32_t(c),
                     "find_or_create gave the wrong element");
        if (found) {
            FUZZ_REQUIRE(e == it->second.at || !it->second.at, "find_or_create found an element elsewhere");
            if (in.byte() & 1) return;
            kind.drop(VORN_M_VALUE(e));
        }
        uint32_t v = kind.draw(in);
        kind.put(VORN_M_VALUE(e), v);
        s->stored[{r, c}] = {v, e};
    }

    // Every stored element zeroed one at a time: the matrix is then empty
    // but keeps its storage and a full free list.
    void op_zero_all() {
        mslot &s = pick();
        if (s.m) zero_all(s);
    }
    void zero_all(mslot &s) {
        if (s.stored.size() > 5000) {  // one store at a time would take too long
            vorn_matrix_clear(s.m);
            s.stored.clear();
            return;
        }
        std::vector<pos> all;
        for (auto &kv : s.stored) all.push_back(kv.first);
        for (size_t k = all.size(); k > 1; --k) std::swap(all[k - 1], all[in.byte() % k]);
        for (pos at : all) set(s, at.first, at.second, 0);
    }

    // Bulk construction into an empty matrix (cleared first, or grown):
    // random order, duplicates and zeros; the values set_entries does not
    // take stay ours.
    void op_set_entries() {
        mslot &s = pick();
        if (!s.m) return;
        if (!s.stored.empty()) {
            if (in.byte() & 1) {
                vorn_matrix_clear(s.m);
            } else {
                zero_all(s);
            }
            s.stored.clear();
        }
        // Once per input perhaps a run of slots so long that its slab is
        // made of huge pages.
        const bool big = !big_done && in.byte() == 0xb7;
        if (big) {
            big_done = true;
            resize(s, 400, 400);
        }
        if (s.rows == 0 || s.cols == 0) return;
        rng g{in.u32()};
        const size_t count =
            big ? 70000 + g.next() % 30000 : g.next() % (2 * static_cast<size_t>(s.rows) * s.cols + 8);
        const int rr = 1 + static_cast<int>(g.next() % s.rows), cc = 1 + static_cast<int>(g.next() % s.cols);
        std::vector<int> rows(count), cols(count);
        std::vector<unsigned char> values(count * kind.size + 1);
        std::vector<uint32_t> v(count);
        for (size_t k = 0; k < count; ++k) {
            // Now and then a narrow band, so that duplicates are frequent.
            rows[k] = static_cast<int>(g.next() % (k % 3 ? s.rows : rr));
            cols[k] = static_cast<int>(g.next() % (k % 3 ? s.cols : cc));
            uint32_t x = g.next();
            v[k] = kind.size == 0 || x % 5 == 0 ? 0 : (x % 4 == 0 ? g.next() % kind.p : (x % 6 + 1) % kind.p);
            kind.put(values.data() + k * kind.size, v[k]);
        }
        vorn_matrix_set_entries(s.m, count, rows.data(), cols.data(), values.data());
        for (size_t k = 0; k < count; ++k) {
            if (v[k] == 0) kind.drop(values.data() + k * kind.size);
            model_set(s, {rows[k], cols[k]}, v[k]);
        }
    }

    // Many elements at once, one store at a time in a pseudo-random order,
    // so that slabs grow through several sizes.
    void op_fill() {
        mslot &s = pick();
        if (!s.m) return;
        if (s.rows < 8 || s.cols < 8) {
            int rows = 8 + in.byte() % 57;
            resize(s, rows, 8 + in.byte() % 57);
        }
        rng g{in.u32()};
        const int count = static_cast<int>(g.next() % 1500);
        for (int k = 0; k < count; ++k) {
            int r = static_cast<int>(g.next() % s.rows), c = static_cast<int>(g.next() % s.cols);
            uint32_t x = g.next();
            set(s, r, c, kind.size == 0 || x % 7 == 0 ? 0 : x % 3 + 1);
        }
    }

    void op_clear() {
        mslot &s = pick();
        if (!s.m) return;
        vorn_matrix_clear(s.m);
        s.stored.clear();
    }

    void op_identity() {
        mslot &s = pick();
        if (!s.m) return;
        vorn_matrix_identity(s.m);
        s.stored.clear();
        // The identity's values are stored as `one` made them, zero or not.
        for (int i = 0; i < s.rows && i < s.cols; ++i) s.stored[{i, i}] = {kind.size ? 1u : 0u, nullptr};
    }

    void op_resize() {
        mslot &s = pick();
        if (!s.m) return;
        int rows = in.dim(6, 40);
        resize(s, rows, in.dim(6, 40));
    }
    void resize(mslot &s, int rows, int cols) {
        vorn_matrix_resize(s.m, rows, cols);
        std::erase_if(s.stored, [&](const auto &kv) {
            return kv.first.first >= uint32_t(rows) || kv.first.second >= uint32_t(cols);
        });
        s.rows = rows;
        s.cols = cols;
    }

    static void delete_index(mslot &s, bool row, uint32_t gone) {
        std::map<pos, entry> kept;
        for (auto &[at, e] : s.stored) {
            uint32_t key = row ? at.first : at.second;
            if (key == gone) continue;
            pos p = at;
            if (key > gone) (row ? p.first : p.second) -= 1;
            kept[p] = e;
        }
        s.stored = std::move(kept);
        (row ? s.rows : s.cols) -= 1;
    }

    void op_delete() {
        mslot &s = pick();
        if (!s.m) return;
        const bool row = in.byte() & 1;
        if ((row ? s.rows : s.cols) == 0) return;
        int k = in.range(0, (row ? s.rows : s.cols) - 1);
        if (row)
            vorn_matrix_del_row(s.m, k);
        else
            vorn_matrix_del_col(s.m, k);
        delete_index(s, row, static_cast<uint32_t>(k));
    }

    // Moves columns of src into dest, which must be empty and as tall:
    // dest is emptied first (cleared, zeroed one by one, or made anew) when
    // it is not. The moved elements keep their addresses.
    void transfer(mslot &src, mslot &dest, int count, int start, int dstart) {
        vorn_matrix_transfer_cols(src.m, start, count, dest.m, dstart);
        for (auto it = src.stored.begin(); it != src.stored.end();) {
            auto [r, c] = it->first;
            if (c >= uint32_t(start) && c < uint32_t(start + count)) {
                dest.stored[{r, c - start + dstart}] = it->second;
                it = src.stored.erase(it);
            } else {
                ++it;
            }
        }
    }

    void make_empty_like(mslot &dest, int rows) {
        uint8_t how = in.byte() % 4;
        if (!dest.m || dest.rows != rows || how == 0) {
            alloc(dest, rows, in.dim(6, 40));
        } else if (how == 1) {
            vorn_matrix_clear(dest.m);
            dest.stored.clear();
        } else {
            zero_all(dest);
        }
    }

    void op_transfer() {
        mslot &src = pick(), &dest = pick();
        if (&src == &dest || !src.m) return;
        if (!dest.m || !dest.stored.empty() || dest.rows != src.rows || (in.byte() % 4 == 0))
            make_empty_like(dest, src.rows);
        int count = in.range(0, std::min(src.cols, dest.cols));
        int start = in.range(0, src.cols - count), dstart = in.range(0, dest.cols - count);
        transfer(src, dest, count, start, dstart);
    }

    // A chain: columns go from one matrix to the next of several, every
    // matrix of the chain emptied first, and perhaps back to the first.
    void op_chain() {
        const int length = 2 + in.byte() % 4;
        int chain[6];
        bool used[n_matrices] = {};
        for (int k = 0; k < length; ++k) {
            int i = in.byte() % n_matrices;
            while (used[i]) i = (i + 1) % n_matrices;
            used[i] = touched[i] = true;
            chain[k] = i;
        }
        mslot &first = ms[chain[0]];
        if (!first.m) alloc(first, in.dim(6, 24), in.dim(6, 24));
        if (first.stored.empty() && first.rows && first.cols) {
            rng g{in.u32()};
            for (int k = 0; k < 3 * first.cols; ++k)
                set(first, static_cast<int>(g.next() % first.rows), static_cast<int>(g.next() % first.cols),
                    kind.size ? g.next() % 3 + 1 : 0);
        }
        const bool back = in.byte() & 1;
        for (int k = 0; k + 1 < length + (back ? 1 : 0); ++k) {
            mslot &src = ms[chain[k]], &dest = ms[chain[(k + 1) % length]];
            if (!dest.stored.empty() || !dest.m || dest.rows != src.rows) make_empty_like(dest, src.rows);
            int count = std::min(src.cols, dest.cols);
            if (in.byte() & 1) count = in.range(0, count);
            transfer(src, dest, count, 0, dest.cols - count);
            if (in.byte() % 3 == 0) release(src);  // the giver goes first
        }
    }

    // src laid over dest, which may be src itself.
    void op_copy() {
        mslot &dest = pick(), &src = pick();
        if (!dest.m || !src.m || dest.rows != src.rows || dest.cols != src.cols) return;
        std::map<pos, entry> from = src.stored;
        vorn_matrix_copy(dest.m, src.m);
        for (auto &[at, e] : from) model_set(dest, at, e.v);
    }

    // m_out = m1 x m2 where pairs meet; m_out may be an operand.
    void op_multiply() {
        mslot &a = pick(), &b = pick();
        if (!a.m || !b.m || a.cols != b.rows || a.stored.size() + b.stored.size() > 4000) return;
        const std::map<pos, entry> ma = a.stored, mb = b.stored;
        mslot *out;
        uint8_t where = in.byte() % 3;
        if (where == 0 && a.cols == b.cols) {
            out = &a;
        } else if (where == 1 && a.rows == b.rows) {
            out = &b;
        } else {
            out = &pick();
            if (out == &a || out == &b) return;
            if (!out->m || out->rows != a.rows || out->cols != b.cols) alloc(*out, a.rows, b.cols);
        }
        vorn_multiply_matrices(a.m, b.m, out->m, &kind.minfo);
        std::map<pos, std::pair<bool, uint32_t>> sums;
        for (auto &[pa, ea] : ma)
            for (auto it = mb.lower_bound({pa.second, 0}); it != mb.end() && it->first.first == pa.second;
                 ++it) {
                auto &s = sums[{pa.first, it->first.second}];
                uint32_t prod = kind.mul(ea.v, it->second.v);
                s.second = s.first ? kind.add(s.second, prod) : prod;
                s.first = true;
            }
        for (auto &[at, s] : sums) model_set(*out, at, s.second);
    }

    // Gauss-Jordan of a square coefficient matrix with a sparse
    // augmentation (another matrix at least as tall): cancelled entries go
    // back to the augmentation's pool and fill-in comes from it. Over the
    // exact field the result is A^-1 B in the first n rows; the coefficient
    // matrix holds the identity after success and is freed after failure.
    void op_gaussian() {
        mslot &a = pick(), &b = pick();
        if (&a == &b || !a.m || !b.m || a.rows != a.cols || b.rows < a.rows || kind.size == 0 ||
            a.rows > 64 || b.cols > 64)
            return;
        const int n = a.rows;
        std::vector<uint32_t> d(static_cast<size_t>(n) * n, 0);
        for (auto &[at, e] : a.stored) d[at.first * n + at.second] = e.v;
        std::vector<uint32_t> x(static_cast<size_t>(n) * b.cols, 0);
        for (auto &[at, e] : b.stored)
            if (at.first < uint32_t(n)) x[at.first * b.cols + at.second] = e.v;
        // The reference: any pivot will do over a field.
        bool regular = true;
        for (int c = 0; c < n && regular; ++c) {
            int p = c;
            while (p < n && d[p * n + c] == 0) ++p;
            if (p == n) {
                regular = false;
                break;
            }
            for (int j = 0; j < n; ++j) std::swap(d[c * n + j], d[p * n + j]);
            for (int j = 0; j < b.cols; ++j) std::swap(x[c * b.cols + j], x[p * b.cols + j]);
            uint32_t piv = kind.inv(d[c * n + c]);
            for (int j = 0; j < n; ++j) d[c * n + j] = kind.mul(d[c * n + j], piv);
            for (int j = 0; j < b.cols; ++j) x[c * b.cols + j] = kind.mul(x[c * b.cols + j], piv);
            for (int i = 0; i < n; ++i) {
                uint32_t f = d[i * n + c];
                if (i == c || f == 0) continue;
                for (int j = 0; j < n; ++j) d[i * n + j] = kind.sub(d[i * n + j], kind.mul(f, d[c * n + j]));
                for (int j = 0; j < b.cols; ++j)
                    x[i * b.cols + j] = kind.sub(x[i * b.cols + j], kind.mul(f, x[c * b.cols + j]));
            }
        }
        int status = vorn_gaussian_matrix(a.m, &kind.ginfo, b.m, &kind.gainfo);
        FUZZ_REQUIRE(status == (regular ? 0 : -1), "gaussian_matrix returned %d, reference %s", status,
                     regular ? "regular" : "singular");
        if (!regular) {
            // The coefficient matrix is gone and the augmentation holds what
            // the elimination had reached: the model takes it as it is, and
            // the checks of lists, addresses and live values go on from there.
            a = mslot{};
            b.stored.clear();
            for (int i = 0; i < b.m->n_rows; ++i)
                for (const vorn_element *e = b.m->rows[i]; e; e = e->row_next)
                    b.stored[{e->row, e->col}] = {kind.get(VORN_M_VALUE(e)), e};
            return;
        }
        vorn_matrix_fix_col_pointers(a.m);
        a.stored.clear();
        for (int i = 0; i < n; ++i) a.stored[{i, i}] = {1, nullptr};
        // Rows of the augmentation below n are left as they were. Above,
        // the values are those of the reference. A stored zero that a row
        // held is divided and moved, not removed, so zeros may stay where
        // B had some; every other entry that cancels goes.
        const bool had_zeros = std::any_of(b.stored.begin(), b.stored.end(), [&](const auto &kv) {
            return kv.first.first < uint32_t(n) && kv.second.v == 0;
        });
        std::erase_if(b.stored, [&](const auto &kv) { return kv.first.first < uint32_t(n); });
        size_t nonzero = 0;
        for (int i = 0; i < n; ++i)
            for (const vorn_element *e = b.m->rows[i]; e; e = e->row_next) {
                const uint32_t v = kind.get(VORN_M_VALUE(e));
                FUZZ_REQUIRE(e->col < uint32_t(b.cols) && v == x[i * b.cols + e->col],
                             "gaussian_matrix: (%d,%u) holds %u, reference %u", i, e->col, v,
                             x[i * b.cols + e->col]);
                FUZZ_REQUIRE(v != 0 || had_zeros, "gaussian_matrix left a zero at (%d,%u)", i, e->col);
                nonzero += v != 0;
                b.stored[{i, e->col}] = {v, nullptr};
            }
        FUZZ_REQUIRE(
            nonzero == static_cast<size_t>(std::count_if(x.begin(), x.end(), [](uint32_t v) { return v; })),
            "gaussian_matrix: entries of the solution missing");
        // Which elements stay across elimination is not promised.
        for (auto &kv : b.stored) kv.second.at = nullptr;
    }

    // ---------------------------------------------------------------------
    // Vectors
    // ---------------------------------------------------------------------

    void op_vector() {
        int i = in.byte() % n_vectors;
        vtouched[i] = true;
        vslot &v = vs[i];
        uint8_t what = in.byte() % 8;
        if (what == 0 || !v.v) {
            vorn_vector_free(v.v);
            v = vslot{};
            if (in.byte() % 4 == 0) return;
            v.size = in.dim(10, 200);
            v.v = vorn_vector_alloc(v.size, &kind.info);
            FUZZ_REQUIRE(v.v, "vector_alloc(%d) failed", v.size);
            return;
        }
        if (v.size == 0) return;
        int n = in.range(0, v.size - 1);
        switch (what) {
            case 1:
            case 2: {
                uint32_t x = kind.draw(in);
                kind.put(buf.data(), x);
                vorn_vector_set(v.v, n, buf.data());
                if (x == 0) {
                    kind.drop(buf.data());
                    v.stored.erase(n);
                } else {
                    vset(v, n, x);
                }
                return;
            }
            case 3: {
                uint32_t x = kind.draw(in);
                kind.put(buf.data(), x);
                vorn_vector_set_nonzero(v.v, n, buf.data());
                vset(v, n, x);
                return;
            }
            case 4:
                vorn_vector_set_zero(v.v, n);
                v.stored.erase(n);
                return;
            case 5: {  // many stores and zero stores at once
                rng g{in.u32()};
                for (int k = static_cast<int>(g.next() % 600); k > 0; --k) {
                    int at = static_cast<int>(g.next() % v.size);
                    if (g.next() % 3 == 0) {
                        vorn_vector_set_zero(v.v, at);
                        v.stored.erase(at);
                    } else {
                        uint32_t x = kind.size ? g.next() % 3 + 1 : 0;
                        kind.put(buf.data(), x);
                        vorn_vector_set_nonzero(v.v, at, buf.data());
                        vset(v, at, x);
                    }
                }
                return;
            }
            default: {
                vorn_vector_element *e = nullptr;
                int found = vorn_vector_find_or_create_element(v.v, n, &e);
                auto it = v.stored.find(n);
                FUZZ_REQUIRE(found == (it != v.stored.end()), "vector find_or_create(%d) returned %d", n,
                             found);
                FUZZ_REQUIRE(e && e->index == uint32_t(n), "vector find_or_create gave the wrong element");
                if (found) {
                    if (in.byte() & 1) return;
                    kind.drop(vorn_vector_element_value(e));
                }
                uint32_t x = kind.draw(in);
                kind.put(vorn_vector_element_value(e), x);
                v.stored[n] = {x, e};
                return;
            }
        }
    }
    static void vset(vslot &v, int n, uint32_t x) {
        auto it = v.stored.find(n);
        if (it != v.stored.end())
            it->second.first = x;
        else
            v.stored[n] = {x, nullptr};
    }

    // ---------------------------------------------------------------------
    // Checks
    // ---------------------------------------------------------------------

    void check_matrix(int i) {
        mslot &s = ms[i];
        char what[32];
        std::snprintf(what, sizeof what, "matrix %d (step %d)", i, step);
        vorn_matrix *m = s.m;
        FUZZ_REQUIRE(m->n_rows == s.rows && m->n_cols == s.cols, "%s: shape %dx%d, model %dx%d", what,
                     m->n_rows, m->n_cols, s.rows, s.cols);
        FUZZ_REQUIRE(m->vinfo == &kind.info, "%s: descriptor changed", what);
        std::vector<const vorn_element *> elements = check_row_lists(m, what);
        check_col_lists(m, elements, what);
        FUZZ_REQUIRE(elements.size() == s.stored.size(), "%s: %zu elements, model %zu", what, elements.size(),
                     s.stored.size());
        auto it = s.stored.begin();
        for (const vorn_element *e : elements) {
            FUZZ_REQUIRE(it->first == pos(e->row, e->col), "%s: element at (%u,%u), model (%u,%u)", what,
                         e->row, e->col, it->first.first, it->first.second);
            const char *value = static_cast<const char *>(VORN_M_VALUE(e));
            FUZZ_REQUIRE(value == reinterpret_cast<const char *>(e) + sizeof(vorn_element),
                         "%s: value not right after the fields", what);
            FUZZ_REQUIRE(reinterpret_cast<uintptr_t>(value) % kind.value_align() == 0,
                         "%s: value of size %zu at %p not aligned to %zu", what, kind.size,
                         static_cast<const void *>(value), kind.value_align());
            uint32_t v = kind.get(value);
            FUZZ_REQUIRE(v == it->second.v, "%s: (%u,%u) holds %u, model %u", what, e->row, e->col, v,
                         it->second.v);
            if (it->second.at)
                FUZZ_REQUIRE(it->second.at == e, "%s: the element at (%u,%u) moved", what, e->row, e->col);
            else
                it->second.at = e;
            ++it;
        }
        FUZZ_REQUIRE(kind.get(m->zero_value) == 0, "%s: zero value is not zero", what);
        // What a few positions read, a row in turn.
        if (s.rows > 0) {
            int r = step % s.rows;
            for (int j = 0; j <= s.cols; ++j) {
                vorn_matrix_get(m, r, j, buf.data());
                auto at = j < s.cols ? s.stored.find({r, j}) : s.stored.end();
                uint32_t v = kind.get(buf.data());
                FUZZ_REQUIRE(v == (at != s.stored.end() ? at->second.v : 0), "%s: get(%d,%d) reads %u", what,
                             r, j, v);
            }
        }
    }

    void check_vector(int i) {
        vslot &v = vs[i];
        FUZZ_REQUIRE(v.v->size == v.size && v.v->vinfo == &kind.info, "vector %d: header changed", i);
        auto it = v.stored.begin();
        const vorn_vector_element *prev = nullptr;
        for (const vorn_vector_element *e = v.v->head; e; prev = e, e = e->next, ++it) {
            FUZZ_REQUIRE(it != v.stored.end(), "vector %d: more elements than the model", i);
            FUZZ_REQUIRE(!prev || prev->index < e->index, "vector %d: not ascending at %u", i, e->index);
            FUZZ_REQUIRE(e->index == it->first, "vector %d: element %u, model %u", i, e->index, it->first);
            const char *value = static_cast<const char *>(vorn_vector_element_value(e));
            FUZZ_REQUIRE(value == reinterpret_cast<const char *>(e) + sizeof(vorn_vector_element),
                         "vector %d: value not right after the fields", i);
            FUZZ_REQUIRE(reinterpret_cast<uintptr_t>(value) % kind.value_align() == 0,
                         "vector %d: value misaligned", i);
            FUZZ_REQUIRE(kind.get(value) == it->second.first, "vector %d: value at %u", i, e->index);
            if (it->second.second)
                FUZZ_REQUIRE(it->second.second == e, "vector %d: the element at %u moved", i, e->index);
            else
                it->second.second = e;
        }
        FUZZ_REQUIRE(it == v.stored.end(), "vector %d: fewer elements than the model", i);
        for (int n = step % 7; n < v.size; n += 7) {
            vorn_vector_get(v.v, n, buf.data());
            auto at = v.stored.find(n);
            FUZZ_REQUIRE(kind.get(buf.data()) == (at != v.stored.end() ? at->second.first : 0),
                         "vector %d: get(%d) disagrees with the model", i, n);
        }
        FUZZ_REQUIRE(kind.get(v.v->zero_value) == 0, "vector %d: zero value is not zero", i);
    }

    // No two live elements of any matrix or vector share a byte.
    void check_disjoint() {
        std::vector<std::pair<uintptr_t, uintptr_t>> spans;
        for (mslot &s : ms)
            if (s.m)
                for (int i = 0; i < s.m->n_rows; ++i)
                    for (const vorn_element *e = s.m->rows[i]; e; e = e->row_next) {
                        auto a = reinterpret_cast<uintptr_t>(e);
                        spans.push_back({a, a + sizeof(vorn_element) + kind.size});
                    }
        for (vslot &v : vs)
            if (v.v)
                for (const vorn_vector_element *e = v.v->head; e; e = e->next) {
                    auto a = reinterpret_cast<uintptr_t>(e);
                    spans.push_back({a, a + sizeof(vorn_vector_element) + kind.size});
                }
        std::sort(spans.begin(), spans.end());
        for (size_t k = 1; k < spans.size(); ++k)
            FUZZ_REQUIRE(spans[k - 1].second <= spans[k].first, "two live elements overlap (step %d)", step);
    }

    void check(bool all) {
        long held = 0;
        size_t elements = 0;
        for (int i = 0; i < n_matrices; ++i) {
            if (ms[i].m && (all || touched[i])) check_matrix(i);
            touched[i] = false;
            if (ms[i].m) held += static_cast<long>(ms[i].stored.size()) + 1, elements += ms[i].stored.size();
        }
        for (int i = 0; i < n_vectors; ++i) {
            if (vs[i].v && (all || vtouched[i])) check_vector(i);
            vtouched[i] = false;
            if (vs[i].v) held += static_cast<long>(vs[i].stored.size()) + 1, elements += vs[i].stored.size();
        }
        if (kind.boxed)
            FUZZ_REQUIRE(kind.live == held, "%ld values alive, the objects hold %ld", kind.live, held);
        if (all || elements < 400 || step % 16 == 0) check_disjoint();
    }

    // Every matrix as its model has it, for tracing a finding.
    void dump() const {
        for (int i = 0; i < n_matrices; ++i) {
            if (!ms[i].m) continue;
            std::fprintf(stderr, "  matrix %d: %dx%d:", i, ms[i].rows, ms[i].cols);
            for (auto &[at, e] : ms[i].stored) std::fprintf(stderr, " (%u,%u)=%u", at.first, at.second, e.v);
            std::fprintf(stderr, "\n");
        }
    }

    void run() {
        const bool trace = std::getenv("VORN_FUZZ_TRACE") != nullptr;
        if (trace)
            std::fprintf(stderr, "value size %zu, %s, p %u, copy %s\n", kind.size,
                         kind.boxed ? "boxed" : "plain", kind.p, kind.info.copy ? "yes" : "no");
        for (; !in.done() && step < max_steps; ++step) {
            const int op = in.byte() % 24;
            if (trace) std::fprintf(stderr, "step %d: op %d\n", step, op);
            if (trace) dump();
            switch (op) {
                case 0:
                case 1:
                    op_alloc();
                    break;
                case 2:
                    release(pick());
                    break;
                case 3:
                case 4:
                case 5:
                    op_set();
                    break;
                case 6:
                    op_zero_store();
                    break;
                case 7:
                    op_find_or_create();
                    break;
                case 8:
                    op_zero_all();
                    break;
                case 9:
                    op_set_entries();
                    break;
                case 10:
                    op_fill();
                    break;
                case 11:
                    op_clear();
                    break;
                case 12:
                    op_identity();
                    break;
                case 13:
                    op_resize();
                    break;
                case 14:
                    op_delete();
                    break;
                case 15:
                case 16:
                    op_transfer();
                    break;
                case 17:
                    op_chain();
                    break;
                case 18:
                    op_copy();
                    break;
                case 19:
                    op_multiply();
                    break;
                case 20:
                    op_gaussian();
                    break;
                default:
                    op_vector();
                    break;
            }
            check(false);
        }
        check(true);
        finish();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    reader in{data, size};
    interpreter it(in);
    it.run();
    return 0;
}
