// Differential fuzzing of matrix storage, bulk construction, structural
// editing and sparse vectors: the input is a value kind and a sequence of
// operations on a few matrices and vectors, run against the library and the
// reference model; after every operation each object must read exactly as
// its model, its lists must hold their invariants, and (for the boxed kind)
// exactly the values the objects hold may be alive.
#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>

#include "fuzz_model.hpp"

using namespace vorn_fuzz;

namespace {

constexpr int n_slots = 4;
constexpr int n_vectors = 2;

template <class K>
struct interpreter {
    using T = typename K::T;
    struct slot {
        vorn_matrix *m = nullptr;
        model<T> md;
        bool stale = false;  // column lists left stale on purpose
    };

    struct vslot {
        vorn_vector *v = nullptr;
        int size = 0;
        std::map<uint32_t, T> stored;
    };

    K kind;
    reader in;
    slot slots[n_slots];
    vslot vectors[n_vectors];
    // The objects the current operation picked: the only ones it may change.
    bool touched[n_slots] = {}, vtouched[n_vectors] = {};
    int step = 0;
    std::vector<unsigned char> buf;

    explicit interpreter(reader r) : in(r), buf(kind.info()->sizeof_value) {}

    ~interpreter() {
        for (slot &s : slots)
            if (s.m) vorn_matrix_free(s.m);
        for (vslot &v : vectors)
            if (v.v) vorn_vector_free(v.v);
        if (kind.live() >= 0)
            FUZZ_REQUIRE(kind.live() == 0, "%ld values alive after freeing all", kind.live());
    }

    slot &pick() {
        int i = in.byte() % n_slots;
        touched[i] = true;
        return slots[i];
    }
    vslot &pick_vector() {
        int i = in.byte() % n_vectors;
        vtouched[i] = true;
        return vectors[i];
    }
    // A slot holding a matrix with at least one position, or null.
    slot *pick_positions(bool allow_stale) {
        slot &s = pick();
        if (!s.m || s.m->n_rows == 0 || s.m->n_cols == 0 || (s.stale && !allow_stale)) return nullptr;
        return &s;
    }

    void release(slot &s) {
        if (s.m) vorn_matrix_free(s.m);
        s = slot{};
    }

    void alloc(slot &s, int rows, int cols) {
        release(s);
        s.m = vorn_matrix_alloc(rows, cols, kind.info());
        FUZZ_REQUIRE(s.m, "alloc(%d, %d) failed", rows, cols);
        s.md.n_rows = rows;
        s.md.n_cols = cols;
    }

    // Stores v through vorn_matrix_set; the model follows the contract:
    // a zero empties the position and stays ours, any other is taken over.
    void set(slot &s, int r, int c, T v) {
        kind.put(v, buf.data());
        vorn_matrix_set(s.m, r, c, buf.data());
        if (K::is_zero(v)) {
            s.md.stored.erase({r, c});
            kind.drop(buf.data());
        } else {
            s.md.stored[{r, c}] = v;
        }
    }

    void op_set() {
        if (slot *s = pick_positions(false))
            set(*s, in.range(0, s->m->n_rows - 1), in.range(0, s->m->n_cols - 1), kind.draw(in));
    }

    // Find or create, then write the value bytes as the caller must; a value
    // written this way may be zero and stays stored.
    void op_find_or_create() {
        slot *s = pick_positions(false);
        if (!s) return;
        int r = in.range(0, s->m->n_rows - 1), c = in.range(0, s->m->n_cols - 1);
        vorn_element *e = nullptr;
        int found = vorn_matrix_find_or_create_element(s->m, r, c, &e);
        const T *old = s->md.find(r, c);
        FUZZ_REQUIRE(found == (old ? 1 : 0), "find_or_create(%d,%d) returned %d", r, c, found);
        FUZZ_REQUIRE(e && e->row == static_cast<uint32_t>(r) && e->col == static_cast<uint32_t>(c),
                     "find_or_create(%d,%d) gave the wrong element", r, c);
        if (found) {
            FUZZ_REQUIRE(K::same(kind.read(VORN_M_VALUE(e)), *old), "find_or_create: found value differs");
            if (in.byte() & 1) return;
            kind.drop(VORN_M_VALUE(e));
        }
        T v = kind.draw(in);
        kind.put(v, VORN_M_VALUE(e));
        s->md.stored[{r, c}] = v;
    }

    // src over dest; src may have stale column lists, and may be dest.
    void op_copy() {
        slot &dest = pick(), &src = pick();
        if (!dest.m || !src.m || dest.stale || dest.md.n_rows != src.md.n_rows ||
            dest.md.n_cols != src.md.n_cols)
            return;
        auto from = src.md.stored;
        vorn_matrix_copy(dest.m, src.m);
        for (auto &[pos, v] : from) {
            if (K::is_zero(v))
                dest.md.stored.erase(pos);
            else
                dest.md.stored[pos] = v;
        }
    }

    // A fresh matrix of another one's shape, so that copies find partners.
    void op_alloc_like() {
        slot &dest = pick(), &src = pick();
        if (&dest == &src || !src.m) return;
        alloc(dest, src.md.n_rows, src.md.n_cols);
    }

    void op_clear() {
        slot &s = pick();
        if (!s.m) return;
        vorn_matrix_clear(s.m);
        s.md.stored.clear();
        s.stale = false;  // every head is null again
    }

    // On a matrix with elements the library clears it first.
    void op_identity() {
        slot &s = pick();
        if (!s.m || s.stale) return;
        vorn_matrix_identity(s.m);
        s.md.stored.clear();
        T one = kind.read([&] {
            kind.info()->one(kind.info()->context, buf.data());
            return buf.data();
        }());
        kind.drop(buf.data());
        for (int i = 0; i < s.md.n_rows && i < s.md.n_cols; ++i) s.md.stored[{i, i}] = one;
    }

    void op_fix_cols() {
        slot &s = pick();
        if (!s.m) return;
        vorn_matrix_fix_col_pointers(s.m);
        s.stale = false;
    }

    void op_scramble_cols() {
        slot &s = pick();
        if (!s.m) return;
        scramble_cols(s.m, in);
        s.stale = true;
    }

    void op_scramble_rows_and_fix() {
        slot &s = pick();
        if (!s.m || s.stale) return;
        scramble_rows(s.m, in);
        vorn_matrix_fix_row_pointers(s.m);
    }

    // The typed double functions and the text dump, for the double kind.
    void op_double() {
        if constexpr (std::is_same_v<K, double_kind>) {
            slot &s = pick();
            if (!s.m) return;
            if (s.m->n_rows > 0 && s.m->n_cols > 0 && !s.stale && (in.byte() & 1)) {
                int r = in.range(0, s.m->n_rows - 1), c = in.range(0, s.m->n_cols - 1);
                double v = kind.draw(in);
                vorn_matrix_double_set(s.m, r, c, v);
                if (v == 0.0)
                    s.md.stored.erase({r, c});
                else
                    s.md.stored[{r, c}] = v;
                double got = vorn_matrix_double_get(s.m, r, c);
                FUZZ_REQUIRE(v == 0.0 ? (got == 0.0 && !std::signbit(got)) : double_kind::same(got, v),
                             "double_get after double_set");
            } else {
                check_dump(s);
            }
        }
    }

    void check_dump(slot &s) {
        char *text = nullptr;
        size_t size = 0;
        FILE *f = open_memstream(&text, &size);
        vorn_matrix_double_write(s.m, f);
        std::fclose(f);
        std::string want;
        char line[128];
        std::snprintf(line, sizeof line, "Matrix %p: %d x %d\n", static_cast<void *>(s.m), s.md.n_rows,
                      s.md.n_cols);
        want += line;
        auto it = s.md.stored.begin();
        for (int r = 0; r < s.md.n_rows; ++r) {
            std::snprintf(line, sizeof line, "Row %d:", r);
            want += line;
            for (; it != s.md.stored.end() && it->first.first == static_cast<uint32_t>(r); ++it) {
                std::string cell = "\t" + std::to_string(it->first.second) + "=";
                int n = std::snprintf(nullptr, 0, "%lf", it->second);
                std::string num(static_cast<size_t>(n) + 1, '\0');
                std::snprintf(num.data(), num.size(), "%lf", it->second);
                num.pop_back();
                want += cell + num;
            }
            want += "\n";
        }
        want += "End matrix.\n";
        FUZZ_REQUIRE(want == std::string(text, size), "double dump differs");
        std::free(text);
    }

    // Bulk construction into an empty matrix (emptied first when it holds
    // elements): entries in the order drawn, sorted row-major or sorted by
    // column, positions repeating, some values zero. The oracle is a twin
    // filled by one vorn_matrix_set per entry, in the same order, with
    // values equal to the entries'.
    void op_set_entries() {
        slot &s = pick();
        if (!s.m) return;
        if (!s.md.stored.empty() || s.stale) {
            vorn_matrix_clear(s.m);
            s.md.stored.clear();
            s.stale = false;
        }
        const int rows = s.md.n_rows, cols = s.md.n_cols;
        const size_t positions = static_cast<size_t>(rows) * static_cast<size_t>(cols);
        const size_t count =
            positions
                ? static_cast<size_t>(in.range(0, static_cast<int>(std::min<size_t>(48, 2 * positions + 2))))
                : 0;
        struct entry {
            int row, col;
            T value;
        };
        std::vector<entry> entries(count);
        for (entry &e : entries) e = {in.range(0, rows - 1), in.range(0, cols - 1), kind.draw(in)};
        switch (in.byte() % 3) {
            case 1:
                std::stable_sort(entries.begin(), entries.end(), [](const entry &a, const entry &b) {
                    return a.row != b.row ? a.row < b.row : a.col < b.col;
                });
                break;
            case 2:
                std::stable_sort(entries.begin(), entries.end(), [](const entry &a, const entry &b) {
                    return a.col != b.col ? a.col < b.col : a.row < b.row;
                });
                break;
        }
        const size_t size = kind.info()->sizeof_value;
        std::vector<int> row_index(count), col_index(count);
        std::vector<unsigned char> values(std::max<size_t>(count * size, 1));
        vorn_matrix *twin = vorn_matrix_alloc(rows, cols, kind.info());
        FUZZ_REQUIRE(twin, "alloc(%d, %d) failed", rows, cols);
        for (size_t k = 0; k < count; ++k) {
            const entry &e = entries[k];
            row_index[k] = e.row;
            col_index[k] = e.col;
            kind.put(e.value, values.data() + k * size);
            set_twin(twin, e.row, e.col, e.value);
            if (K::is_zero(e.value))
                s.md.stored.erase({e.row, e.col});
            else
                s.md.stored[{e.row, e.col}] = e.value;
        }
        const bool null_arrays = count == 0 && (in.byte() & 1);
        vorn_matrix_set_entries(s.m, count, null_arrays ? nullptr : row_index.data(),
                                null_arrays ? nullptr : col_index.data(),
                                null_arrays ? nullptr : values.data());
        // Values that is_zero accepted stay the caller's.
        for (size_t k = 0; k < count; ++k)
            if (K::is_zero(entries[k].value)) kind.drop(values.data() + k * size);
        check_matrix(kind, twin, s.md, false, "twin of the bulk construction");
        vorn_matrix_free(twin);
    }

    void set_twin(vorn_matrix *twin, int r, int c, T v) {
        kind.put(v, buf.data());
        vorn_matrix_set(twin, r, c, buf.data());
        if (K::is_zero(v)) kind.drop(buf.data());
    }

    // ---------------------------------------------------------------------
    // Structural editing
    // ---------------------------------------------------------------------

    // Growing reads no list, so a matrix with stale column lists may grow;
    // shrinking walks column lists and needs them consistent.
    void op_resize() {
        slot &s = pick();
        if (!s.m) return;
        int rows = in.dim(6, 24), cols = in.dim(6, 24);
        if (s.stale && (rows < s.md.n_rows || cols < s.md.n_cols)) return;
        vorn_matrix_resize(s.m, rows, cols);
        std::erase_if(s.md.stored, [&](const auto &kv) {
            return kv.first.first >= static_cast<uint32_t>(rows) ||
                   kv.first.second >= static_cast<uint32_t>(cols);
        });
        s.md.n_rows = rows;
        s.md.n_cols = cols;
    }

    // Into an empty matrix of the same height: an existing one when it is
    // empty and consistent, else a fresh one of a chosen width.
    void op_transfer_cols() {
        slot &src = pick(), &dest = pick();
        if (&src == &dest || !src.m || src.stale) return;
        if (!dest.m || dest.stale || !dest.md.stored.empty() || dest.md.n_rows != src.md.n_rows ||
            (in.byte() & 1))
            alloc(dest, src.md.n_rows, in.dim(6, 24));
        int count = in.range(0, std::min(src.md.n_cols, dest.md.n_cols));
        int start = in.range(0, src.md.n_cols - count), dstart = in.range(0, dest.md.n_cols - count);
        vorn_matrix_transfer_cols(src.m, start, count, dest.m, dstart);
        for (auto it = src.md.stored.begin(); it != src.md.stored.end();) {
            auto [r, c] = it->first;
            if (c >= static_cast<uint32_t>(start) && c < static_cast<uint32_t>(start + count)) {
                dest.md.stored[{r, c - start + dstart}] = it->second;
                it = src.md.stored.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Removes index `gone` of one coordinate and moves the later ones up.
    static void delete_index(model<T> &md, bool row, uint32_t gone) {
        std::map<std::pair<uint32_t, uint32_t>, T> kept;
        for (auto &[pos, v] : md.stored) {
            uint32_t key = row ? pos.first : pos.second;
            if (key == gone) continue;
            auto p = pos;
            if (key > gone) (row ? p.first : p.second) -= 1;
            kept[p] = v;
        }
        md.stored = std::move(kept);
        (row ? md.n_rows : md.n_cols) -= 1;
    }

    // Deleting a row walks column lists; deleting a column reads row lists
    // only and so works on a matrix whose column lists are stale.
    void op_delete() {
        slot &s = pick();
        if (!s.m) return;
        if (in.byte() & 1) {
            if (s.stale || s.md.n_rows == 0) return;
            int r = in.range(0, s.md.n_rows - 1);
            vorn_matrix_del_row(s.m, r);
            delete_index(s.md, true, static_cast<uint32_t>(r));
        } else {
            if (s.md.n_cols == 0) return;
            int c = in.range(0, s.md.n_cols - 1);
            vorn_matrix_del_col(s.m, c);
            delete_index(s.md, false, static_cast<uint32_t>(c));
        }
    }

    // ---------------------------------------------------------------------
    // Sparse vectors
    // ---------------------------------------------------------------------

    vslot *pick_vector_positions() {
        vslot &v = pick_vector();
        return v.v && v.size > 0 ? &v : nullptr;
    }

    void op_vector() {
        switch (in.byte() % 6) {
            case 0: {
                vslot &v = pick_vector();
                if (v.v) vorn_vector_free(v.v);
                v = vslot{};
                if (in.byte() & 1) return;  // freed only
                v.size = in.dim(8, 40);
                v.v = vorn_vector_alloc(v.size, kind.info());
                FUZZ_REQUIRE(v.v, "vector_alloc(%d) failed", v.size);
                return;
            }
            case 1:
            case 2:
                if (vslot *v = pick_vector_positions()) {
                    int n = in.range(0, v->size - 1);
                    T x = kind.draw(in);
                    kind.put(x, buf.data());
                    vorn_vector_set(v->v, n, buf.data());
                    if (K::is_zero(x)) {
                        v->stored.erase(n);
                        kind.drop(buf.data());
                    } else {
                        v->stored[n] = x;
                    }
                }
                return;
            case 3:  // stored as it is, zero or not
                if (vslot *v = pick_vector_positions()) {
                    int n = in.range(0, v->size - 1);
                    T x = kind.draw(in);
                    kind.put(x, buf.data());
                    vorn_vector_set_nonzero(v->v, n, buf.data());
                    v->stored[n] = x;
                }
                return;
            case 4:
                if (vslot *v = pick_vector_positions()) {
                    int n = in.range(0, v->size - 1);
                    vorn_vector_set_zero(v->v, n);
                    v->stored.erase(n);
                }
                return;
            case 5:
                if (vslot *v = pick_vector_positions()) {
                    int n = in.range(0, v->size - 1);
                    vorn_vector_element *e = nullptr;
                    int found = vorn_vector_find_or_create_element(v->v, n, &e);
                    auto it = v->stored.find(n);
                    FUZZ_REQUIRE(found == (it != v->stored.end() ? 1 : 0),
                                 "vector find_or_create(%d) returned %d", n, found);
                    FUZZ_REQUIRE(e && e->index == static_cast<uint32_t>(n),
                                 "vector find_or_create gave the wrong element");
                    void *value = vorn_vector_element_value(e);
                    if (found) {
                        FUZZ_REQUIRE(K::same(kind.read(value), it->second),
                                     "vector find_or_create: value differs");
                        if (in.byte() & 1) return;
                        kind.drop(value);
                    }
                    T x = kind.draw(in);
                    kind.put(x, value);
                    v->stored[n] = x;
                }
                return;
        }
    }

    void check_vector(const vslot &v, int i) {
        FUZZ_REQUIRE(v.v->size == v.size && v.v->vinfo == kind.info(), "vector %d: header changed", i);
        auto it = v.stored.begin();
        const vorn_vector_element *prev = nullptr;
        for (const vorn_vector_element *e = v.v->head; e; prev = e, e = e->next, ++it) {
            FUZZ_REQUIRE(it != v.stored.end(), "vector %d: more elements than the model", i);
            FUZZ_REQUIRE(!prev || prev->index < e->index, "vector %d: list not ascending at %u", i, e->index);
            FUZZ_REQUIRE(e->index == it->first, "vector %d: element %u, model %u", i, e->index, it->first);
            FUZZ_REQUIRE(K::same(kind.read(vorn_vector_element_value(e)), it->second),
                         "vector %d: value at %u", i, e->index);
        }
        FUZZ_REQUIRE(it == v.stored.end(), "vector %d: fewer elements than the model", i);
        FUZZ_REQUIRE(K::is_zero(kind.read(v.v->zero_value)), "vector %d: zero value is not zero", i);
        for (int n = 0; n < v.size; ++n) {
            vorn_vector_get(v.v, n, buf.data());
            auto at = v.stored.find(n);
            T x = kind.read(buf.data());
            FUZZ_REQUIRE(at != v.stored.end() ? K::same(x, at->second) : K::is_zero(x),
                         "vector %d: get(%d) disagrees with the model", i, n);
        }
    }

    // The objects the operation picked (or all of them) against their
    // models, and the live values of the boxed kind against what all of
    // them hold.
    void check(bool all) {
        long live = 0;
        for (int i = 0; i < n_slots; ++i) {
            slot &s = slots[i];
            if (!s.m) continue;
            char what[32];
            std::snprintf(what, sizeof what, "matrix %d", i);
            // Reading every position of every matrix after each step would
            // dominate the run: a step reads one row, in turn; the end reads
            // all of them.
            if (all || touched[i])
                check_matrix(kind, s.m, s.md, s.stale, what, nullptr,
                             all || s.md.n_rows == 0 ? -1 : step % s.md.n_rows);
            touched[i] = false;
            live += static_cast<long>(s.md.stored.size()) + 1;  // elements and the zero value
        }
        for (int i = 0; i < n_vectors; ++i) {
            if (!vectors[i].v) continue;
            if (all || vtouched[i]) check_vector(vectors[i], i);
            vtouched[i] = false;
            live += static_cast<long>(vectors[i].stored.size()) + 1;
        }
        if (kind.live() >= 0)
            FUZZ_REQUIRE(kind.live() == live, "%ld values alive, the matrices hold %ld", kind.live(), live);
    }

    void run() {
        for (; !in.done() && step < 200; ++step) {
            switch (in.byte() % 18) {
                case 0: {
                    slot &s = pick();
                    int rows = in.dim(6, 24);
                    alloc(s, rows, in.dim(6, 24));
                    break;
                }
                case 1:
                    release(pick());
                    break;
                case 2:
                case 3:
                    op_set();
                    break;
                case 4:
                    op_find_or_create();
                    break;
                case 5:
                    op_copy();
                    break;
                case 6:
                    op_alloc_like();
                    break;
                case 7:
                    op_clear();
                    break;
                case 8:
                    op_identity();
                    break;
                case 9:
                    in.byte() & 1 ? op_fix_cols() : op_scramble_cols();
                    break;
                case 10:
                    op_scramble_rows_and_fix();
                    break;
                case 11:
                    op_double();
                    break;
                case 12:
                    op_resize();
                    break;
                case 13:
                    op_transfer_cols();
                    break;
                case 14:
                    op_delete();
                    break;
                case 15:
                case 16:
                    op_vector();
                    break;
                case 17:
                    op_set_entries();
                    break;
            }
            check(false);
        }
        check(true);
    }
};

template <class K>
void run(reader in) {
    interpreter<K> it(in);
    it.run();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    reader in{data, size};
    switch (in.byte() % 3) {
        case 0:
            run<double_kind>(in);
            break;
        case 1:
            run<gfp_kind>(in);
            break;
        case 2:
            run<boxed_kind>(in);
            break;
    }
    return 0;
}
