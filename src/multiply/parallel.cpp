// Multiplication spread over a caller's executor.
//
// The work is cut into pieces whose bounds depend on the operands alone
// (their sizes, and whether m1's rows meet m2's scattered), and each piece
// writes only what is its own: its rows' sums, its rows' elements, its
// stretch of each column. Every sum is formed within one
// row by one thread, by the same kernel and in the same order as on one
// thread, and the lists are sorted whatever the order in which their
// pieces were made; so the result is the serial call's, bit for bit, for
// every executor.
//
// Into an empty m_out, in two parallel_for phases (three when an estimate
// falls short) and short steps on the calling thread:
//   take     one run of slots from m_out's pool for an estimate of the
//            product's size (from rows spread over m1, with room to spare);
//   rows     each piece of rows is summed into a workspace of its own and
//            its non-zero sums staged there; the piece then takes its slots
//            from the run (at whatever place the run has reached: the
//            pieces take theirs in the order they finish) and stores the
//            sums while they are still in the cache, linking its rows, and
//            its elements of each column into one stretch, noting each
//            stretch's first and last element; a piece that finds the run
//            full keeps its staged sums;
//   untake   the slots the run has left go back to m_out's pool untouched;
//   wait     the pieces that found the run full take a run of exactly
//            their size and store their sums;
//   columns  each piece of columns joins its columns' stretches, piece
//            after piece, so that a column runs down its rows.
// A run rather than a pool per piece: the run is one slab, backed by huge
// pages when it is large, as the serial call's slabs are, and the first
// touch of 4 KiB pages by many threads at once costs more than the sums.
// The sums are staged rather than counted first: counting reaches every
// pair once more, which costs about as much as summing them.
// No lock is taken: a workspace is claimed by an atomic flag when a body
// starts, slots by a compare-and-swap on the run's count, and every write
// goes to storage that one piece owns.
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <utility>

#include "../core/pieces.hpp"
#include "multiply_internal.hpp"

using namespace vorn::detail;
using namespace vorn::detail::mult;

namespace {

// Pieces of [0, total): about `target` of at least `min_size` items each.
struct pieces {
    uint32_t total, size, count;
    uint32_t begin(std::size_t p) const { return static_cast<uint32_t>(p) * size; }
    uint32_t end(std::size_t p) const {
        return std::min<uint32_t>(total, (static_cast<uint32_t>(p) + 1) * size);
    }
};

// Fewer pieces mean fewer stretches of columns to join (a scattered
// product's pieces meet most columns each), more mean a finer share among
// threads: 64 keeps eight threads busy with eight pieces each.
pieces pieces_of(int32_t total, uint32_t target = 64) {
    constexpr uint32_t min_size = 16;
    const auto n = static_cast<uint32_t>(total);
    const uint32_t size = std::max(min_size, (n + target - 1) / target);
    return {n, size, (n + size - 1) / size};
}

// The rows of a scattered product in fewer pieces: each piece of its rows
// meets most columns, once or twice each, so that nearly every element
// starts a stretch of its column, and the join, which writes into a
// stretch's last element long after it was stored, costs as much as
// storing. Sixteen pieces hold a few elements of each column apiece and
// still give eight threads two pieces each.
constexpr uint32_t scattered_row_pieces = 16;

// Every phase through the one loop over pieces, its breaches of the
// executor's contract reported as this module's. False when the loop's own
// storage could not be had under on_oom::report (no piece then ran), or
// when a recoverable call's executor (a guard's record) broke the contract.
template <class F>
bool checked_pieces(const vorn_executor *executor, std::size_t n, F &&f, on_oom oom = on_oom::end) {
    const pieces_run r = for_each_piece(executor, n, f);
    if (refused_breach(executor, r)) return false;
    VORN_CHECK_AT(module, 76, "every piece run once", r != pieces_run::past_end);
    VORN_CHECK_AT(module, 79, "every piece run once", r != pieces_run::run_twice);
    if (!VORN_HAD(oom, module, 89, "ran", r != pieces_run::no_memory)) return false;
    VORN_CHECK_AT(module, 92, "every piece run once", r != pieces_run::left_out);
    return true;
}

// A recoverable call's pieces run on the executor's threads, where nothing
// can be undone: a piece whose storage cannot be had raises the flag and
// stops, the pieces that see it stop before their next piece, and the
// calling thread undoes what was done once the executor has returned.
struct piece_failure {
    on_oom oom;
    std::atomic<bool> raised{false};
    explicit piece_failure(on_oom oom) : oom(oom) {}
    bool seen() const { return raised.load(std::memory_order_relaxed); }
    void raise() { raised.store(true, std::memory_order_relaxed); }
};

// Workspaces for the bodies that run at once: a body claims the first free
// slot and builds the slot's workspace when it is the slot's first use. No
// more are built than bodies ran at once, and each body covers a piece of
// its own, so `count` (the number of pieces) slots always suffice.
template <class W>
struct workspace_slots {
    bool init(std::size_t count, on_oom oom) {
        busy_storage = zeroed_alloc(count);
        if (!VORN_HAD(oom, module, 110, "busy_storage", busy_storage)) return false;
        made_storage = zeroed_alloc(count * sizeof(W *));
        if (!VORN_HAD(oom, module, 112, "made_storage", made_storage)) return false;
        this->count = count;
        return true;
    }
    ~workspace_slots() {
        W **made = static_cast<W **>(made_storage.get());
        for (std::size_t s = 0; s < count; ++s)
            if (made[s]) {
                made[s]->~W();
                std::free(made[s]);
            }
    }
    // The workspace of a free slot, which `slot` receives; the flag's
    // acquire makes the workspace as its last user left it visible. Null,
    // with the slot given back, when a new one cannot be had under
    // on_oom::report. Once `built` workspaces were made beforehand, only
    // those are handed out: a body waits until one is free.
    template <class... Args>
    W *claim(std::size_t &slot, on_oom oom, const Args &...args) {
        auto *busy = static_cast<unsigned char *>(busy_storage.get());
        auto taken = [&] { return std::atomic_ref<unsigned char>(busy[slot]).exchange(1, std::memory_order_acquire); };
        if (built) {
            for (;; sched_yield())
                for (slot = 0; slot < built; ++slot)
                    if (!taken()) return static_cast<W **>(made_storage.get())[slot];
        }
        for (slot = 0; taken(); ++slot) {
        }
        W *&w = static_cast<W **>(made_storage.get())[slot];
        if (!w) w = made(oom, args...);
        if (!w) give(slot);
        return w;
    }
    // `n` workspaces made now, on the calling thread, and from then on the
    // only ones handed out.
    template <class... Args>
    bool build(std::size_t n, on_oom oom, const Args &...args) {
        W **all = static_cast<W **>(made_storage.get());
        for (; built < n; ++built)
            if (!(all[built] = made(oom, args...))) return false;
        return true;
    }
    template <class... Args>
    static W *made(on_oom oom, const Args &...args) {
        void *memory = std::malloc(sizeof(W));
        if (!VORN_HAD(oom, module, 133, "workspace", memory)) return nullptr;
        W *w = new (memory) W;
        if (w->init(oom, args...)) return w;
        w->~W();
        std::free(memory);
        return nullptr;
    }
    void give(std::size_t slot) {
        std::atomic_ref<unsigned char>(static_cast<unsigned char *>(busy_storage.get())[slot])
            .store(0, std::memory_order_release);
    }
    scratch_ptr busy_storage, made_storage;
    std::size_t count = 0, built = 0;
};

// Runs f(workspace, piece) for each piece of [begin, end) on one claimed
// workspace, until f returns false (its storage could not be had) or
// another piece failed.
template <class W, class F, class... Args>
void with_workspace(workspace_slots<W> &slots, piece_failure &failure, std::size_t begin, std::size_t end,
                    F &&f, const Args &...args) {
    if (failure.seen()) return;
    std::size_t slot;
    W *w = slots.claim(slot, failure.oom, args...);
    if (!w) return failure.raise();
    for (std::size_t p = begin; p < end && !failure.seen(); ++p)
        if (!f(*w, p)) failure.raise();
    slots.give(slot);
}

// Scratch that many threads fill densely at once (never of zero bytes): from
// 2 MiB on, whole huge pages (where the kernel offers them on request), so
// that a first touch faults once per 2 MiB and not under the same page
// table's lock once per 4 KiB; the request is withdrawn before the block
// goes back to the heap, as the pools' slabs do. Not for what a body
// touches in windows (a banded product's workspace), where a huge page
// zeroes 2 MiB for a few lines.
struct large_scratch {
    static constexpr std::size_t huge_page = std::size_t{2} << 20;
    large_scratch() = default;
    void allocate(std::size_t bytes) {
        if (bytes < huge_page) {
            block = std::malloc(bytes);
            return;
        }
        this->bytes = (bytes + huge_page - 1) & ~(huge_page - 1);
        block = this->bytes >= bytes ? std::aligned_alloc(huge_page, this->bytes) : nullptr;
#if defined(MADV_HUGEPAGE)
        if (block) (void)madvise(block, this->bytes, MADV_HUGEPAGE);
#endif
    }
    ~large_scratch() {
#if defined(MADV_NOHUGEPAGE)
        if (block && bytes) (void)madvise(block, bytes, MADV_NOHUGEPAGE);
#endif
        std::free(block);
    }
    large_scratch(const large_scratch &) = delete;
    large_scratch &operator=(const large_scratch &) = delete;
    void *get() const { return block; }
    void *block = nullptr;
    std::size_t bytes = 0;  // of a block on huge pages
};

// ---------------------------------------------------------------------------
// A dense result
// ---------------------------------------------------------------------------

struct cells_workspace {
    bool init(on_oom oom, std::size_t n_cols, std::size_t size) {
        marks = zeroed_alloc(n_cols * sizeof(uint32_t));
        if (!VORN_HAD(oom, module, 163, "marks", marks)) return false;
        product = scratch_alloc(size);
        return VORN_HAD(oom, module, 165, "product", product);
    }
    scratch_ptr marks, product;
};

// ---------------------------------------------------------------------------
// Packing m2's rows of doubles, in two passes over pieces of its rows
// ---------------------------------------------------------------------------

bool pack_rows_parallel(const vorn_matrix *m, packed_rows &pk, const vorn_executor *executor, on_oom oom) {
    const pieces rows = pieces_of(m->n_rows);
    pk.start_storage = scratch_alloc((static_cast<std::size_t>(rows.total) + 1) * sizeof(std::size_t));
    if (!VORN_HAD(oom, module, 177, "pk.start_storage", pk.start_storage)) return false;
    scratch_ptr offsets_storage = scratch_alloc((rows.count + 1) * sizeof(std::size_t));
    if (!VORN_HAD(oom, module, 179, "offsets_storage", offsets_storage)) return false;
    auto *offsets = static_cast<std::size_t *>(offsets_storage.get());
    const bool counted = checked_pieces(executor, rows.count, [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p) {
            std::size_t count = 0;
            for (uint32_t k = rows.begin(p); k < rows.end(p); ++k)
                for (const vorn_element *q = m->rows[k]; q; q = q->row_next) ++count;
            offsets[p + 1] = count;
        }
    }, oom);
    if (!counted) return false;
    offsets[0] = 0;
    for (uint32_t p = 0; p < rows.count; ++p) offsets[p + 1] += offsets[p];
    if (!packed_reserve(pk, offsets[rows.count], oom)) return false;
    const bool packed = checked_pieces(executor, rows.count, [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p) {
            std::size_t used = offsets[p];
            for (uint32_t k = rows.begin(p); k < rows.end(p); ++k) {
                pk.start()[k] = used;
                for (const vorn_element *q = m->rows[k]; q; q = q->row_next) {
                    pk.cols()[used] = q->col;
                    pk.values()[used] = load_double(element_value(q));
                    ++used;
                }
            }
        }
    }, oom);
    if (!packed) return false;
    pk.start()[rows.total] = offsets[rows.count];
    return true;
}

// ---------------------------------------------------------------------------
// A sparse result that starts empty
// ---------------------------------------------------------------------------

// What a piece of rows keeps: its first slot and how many it used, and its
// stretches of columns (bounds(p)[c] the first of them in a column of
// column piece c or later); while it waits for slots, its sums.
struct column_stretch;
struct staged_sums;
struct row_piece {
    char *base = nullptr;
    std::size_t used = 0, n_stretches = 0;
    column_stretch *stretches = nullptr;
    staged_sums *waiting = nullptr;
};

// The stretch of one column in one piece of rows: its first and last
// element, by their places among the piece's slots (12 bytes rather than
// 24 with pointers: the stretches are written and read once each).
struct column_stretch {
    uint32_t col, first, last;
};

// A piece's non-zero sums in the order they are stored, row after row: the
// columns, the values' bytes, where each row ends.
struct staged_sums {
    // Room for `capacity` sums from the start: growing a large block moves
    // its pages, which every thread of the process must then be told of.
    bool init(on_oom oom, std::size_t size, std::size_t n_rows, std::size_t capacity) {
        this->size = size;
        row_ends = scratch_alloc(n_rows * sizeof(std::size_t));
        if (!VORN_HAD(oom, module, 284, "row_ends", row_ends)) return false;
        return grow(capacity, oom);
    }
    // Room for one more sum: the room doubles, and never past what a
    // stretch's 32-bit places can name.
    bool reserve_one(on_oom oom) { return count < capacity || grow(2 * capacity, oom); }
    bool grow(std::size_t more, on_oom oom) {
        more = std::max<std::size_t>(more, 1024);
        const bool grown = more <= UINT32_MAX && scratch_grow(cols, more * sizeof(uint32_t)) &&
                           scratch_grow(values, more * size);
        if (!VORN_HAD(oom, module, 296, "staged", grown)) return false;
        capacity = more;
        return true;
    }
    uint32_t *col() const { return static_cast<uint32_t *>(cols.get()); }
    char *value() const { return static_cast<char *>(values.get()); }
    std::size_t *row_end() const { return static_cast<std::size_t *>(row_ends.get()); }
    scratch_ptr cols, values, row_ends;
    std::size_t size = 0, count = 0, capacity = 0;
};

void drop_staged(staged_sums *s);

// Null when the storage cannot be had under on_oom::report.
staged_sums *new_staged(std::size_t size, std::size_t n_rows, std::size_t capacity, on_oom oom) {
    void *memory = std::malloc(sizeof(staged_sums));
    if (!VORN_HAD(oom, module, 308, "staged", memory)) return nullptr;
    auto *s = new (memory) staged_sums;
    if (s->init(oom, size, n_rows, capacity)) return s;
    drop_staged(s);
    return nullptr;
}

void drop_staged(staged_sums *s) {
    s->~staged_sums();
    std::free(s);
}

// Slots and stretches for the pieces, handed out in the order the pieces
// finish (which does not matter: a list links what its pieces made
// wherever their slots lie). A piece takes slots only when all of its
// sums fit; its stretches, never more than its elements, then always fit.
struct slot_run {
    char *run;
    std::size_t capacity, stride;
    std::atomic<std::size_t> taken{0}, stretches_taken{0};
    column_stretch *stretches;
    char *take(std::size_t n) {
        std::size_t at = taken.load(std::memory_order_relaxed);
        do {
            if (n > capacity - at) return nullptr;
        } while (!taken.compare_exchange_weak(at, at + n, std::memory_order_relaxed));
        return run + at * stride;
    }
    column_stretch *take_stretches(std::size_t n) {
        return stretches + stretches_taken.fetch_add(n, std::memory_order_relaxed);
    }
};

// The row pieces of one call and their bounds among their stretches.
struct row_pieces {
    bool init(std::size_t count, std::size_t n_col_pieces, on_oom oom) {
        n_bounds = n_col_pieces + 1;
        storage = zeroed_alloc(count * sizeof(row_piece));
        if (!VORN_HAD(oom, module, 233, "pieces", storage)) return false;
        this->count = count;
        bounds_storage = scratch_alloc(count * n_bounds * sizeof(uint32_t));
        return VORN_HAD(oom, module, 340, "bounds", bounds_storage);
    }
    ~row_pieces() {
        for (std::size_t p = 0; p < count; ++p)
            if (at(p).waiting) drop_staged(at(p).waiting);
    }
    row_piece &at(std::size_t p) const { return static_cast<row_piece *>(storage.get())[p]; }
    uint32_t *bounds(std::size_t p) const {
        return static_cast<uint32_t *>(bounds_storage.get()) + p * n_bounds;
    }
    scratch_ptr storage, bounds_storage;
    std::size_t count = 0, n_bounds = 0;
};

// Column bits over all of m_out's columns, zeroed.
struct column_bits_storage {
    bool init(std::size_t n_cols, on_oom oom) {
        const std::size_t n_words = (n_cols + 63) / 64, n_summary = (n_words + 63) / 64;
        words = zeroed_alloc(n_words * sizeof(uint64_t));
        if (!VORN_HAD(oom, module, 249, "words", words)) return false;
        summary = zeroed_alloc(n_summary * sizeof(uint64_t));
        if (!VORN_HAD(oom, module, 251, "summary", summary)) return false;
        bits = {static_cast<uint64_t *>(words.get()), static_cast<uint64_t *>(summary.get()), UINT32_MAX, 0};
        return true;
    }
    scratch_ptr words, summary;
    column_bits bits{};
};

// A body's workspace: the sums and columns of the current row, the staged
// sums of the current piece, and the columns the piece has met with the
// places of the first and last element of each one's stretch.
struct piece_workspace {
    // One block: the sums, then (from the next multiple of 16 bytes)
    // `first` and `last`. On small pages: a banded product touches each
    // piece's window of it alone.
    bool init(on_oom oom, std::size_t n_cols, std::size_t size, std::size_t piece_rows,
              std::size_t staged_capacity) {
        columns = scratch_alloc(sums_bytes(n_cols, size) + 2 * n_cols * sizeof(uint32_t));
        if (!row_cols.init(n_cols, oom) || !piece_cols.init(n_cols, oom)) return false;
        if (!VORN_HAD(oom, module, 383, "columns", columns)) return false;
        sums = static_cast<char *>(columns.get());
        first = reinterpret_cast<uint32_t *>(sums + sums_bytes(n_cols, size));
        last = first + n_cols;
        product = scratch_alloc(size);
        if (!VORN_HAD(oom, module, 266, "product", product)) return false;
        staged = new_staged(size, piece_rows, staged_capacity, oom);
        return staged != nullptr;
    }
    // A piece that failed handed its staged sums to its row_piece.
    ~piece_workspace() {
        if (staged) drop_staged(staged);
    }
    static std::size_t sums_bytes(std::size_t n_cols, std::size_t size) {
        return (n_cols * size + 15) & ~std::size_t{15};
    }
    scratch_ptr columns;
    char *sums = nullptr;
    uint32_t *first = nullptr, *last = nullptr;  // places among the piece's slots
    scratch_ptr product;
    column_bits_storage row_cols, piece_cols;
    staged_sums *staged = nullptr;
};

// The positions that the rows' pairs reach, counted without arithmetic.
template <class Rows>
std::size_t reached_positions(const vorn_matrix *m1, const Rows &rows, uint32_t begin, uint32_t end,
                              column_bits &met) {
    std::size_t reached = 0;
    for (uint32_t i = begin; i < end; ++i) {
        for (const vorn_element *q = m1->rows[i]; q; q = q->row_next) {
            if (q->row_next) rows.prefetch(q->row_next->col);
            rows.each(q->col, [&](uint32_t j, const void *) { reached += !column_bits_test_set(met, j); });
        }
        column_bits_drain(met, [](uint32_t) {});
    }
    return reached;
}

// The slots a product needs, estimated from rows spread over m1 with some
// room to spare; a piece that finds no room waits for a run of its own.
// Zero when the bits for it cannot be had under on_oom::report.
template <class Rows>
std::size_t estimated_slots(const vorn_matrix *m1, const Rows &rows, std::size_t n_cols, on_oom oom) {
    constexpr uint32_t samples = 256;
    const auto n_rows = static_cast<uint32_t>(m1->n_rows);
    const uint32_t step = std::max<uint32_t>(1, n_rows / samples);
    column_bits_storage met;
    if (!met.init(n_cols, oom)) return 0;
    std::size_t reached = 0, sampled = 0;
    for (uint32_t i = 0; i < n_rows; i += step, ++sampled)
        reached += reached_positions(m1, rows, i, i + 1, met.bits);
    const double per_row =
        static_cast<double>(reached) / static_cast<double>(std::max<std::size_t>(sampled, 1));
    return static_cast<std::size_t>(per_row * 1.125 * n_rows) + 1024;
}

// One piece of rows summed as the serial kernel sums each row, and its
// non-zero sums staged in ascending column; zero sums destroyed. False when
// the staging room cannot grow under on_oom::report: the sums of that row
// not yet staged are then destroyed, and those staged are the caller's.
template <class K, class Rows>
bool stage_piece(const K &k, const vorn_matrix *m1, const Rows &rows, uint32_t begin, uint32_t end,
                 piece_workspace &w, on_oom oom) {
    const std::size_t size = k.values.size();
    char *sums = w.sums;
    column_bits &met = w.row_cols.bits;
    staged_sums &st = *w.staged;
    st.count = 0;
    bool room = true;
    for (uint32_t i = begin; i < end && room; ++i) {
        accumulate_row(
            k, m1, rows, i, sums, [&](uint32_t j) { return !column_bits_test_set(met, j); }, w.product.get());
        column_bits_drain(met, [&](uint32_t col) {
            void *sum = sums + col * size;
            if (k.values.is_zero(sum) || !(room = room && st.reserve_one(oom))) {
                k.values.destroy(sum);
                return;
            }
            st.col()[st.count] = col;
            std::memcpy(st.value() + st.count * size, sum, size);
            ++st.count;
        });
        st.row_end()[i - begin] = st.count;
    }
    return room;
}

// A piece's staged sums stored one slot after the other from `base`, each at
// its row's tail and at the tail of its column's stretch; then the piece's
// stretches, ascending, and where each piece of columns starts among them.
template <class Values>
void store_piece(const Values &values, vorn_matrix *m_out, const staged_sums &st, uint32_t begin,
                 uint32_t end, char *base, slot_run &slots, const pieces &col_ranges, row_piece &r,
                 uint32_t *bounds, piece_workspace &w) {
    // The column's previous element lies anywhere among the piece's slots:
    // it is asked for some sums ahead.
    constexpr std::size_t ahead = 8;
    const std::size_t size = values.size(), stride = slots.stride;
    uint32_t *first = w.first, *last = w.last;
    column_bits &piece_met = w.piece_cols.bits;
    auto element = [&](std::size_t place) {
        return reinterpret_cast<vorn_element *>(base + place * stride);
    };
    std::size_t n_stretches = 0, t = 0;
    for (uint32_t i = begin; i < end; ++i) {
        vorn_element **tail = &m_out->rows[i];
        for (const std::size_t row_end = st.row_end()[i - begin]; t < row_end; ++t) {
            if (t + ahead < st.count) {
                const uint32_t coming = st.col()[t + ahead];
                if (piece_met.words[coming >> 6] >> (coming & 63) & 1)
                    __builtin_prefetch(element(last[coming]), 1);
            }
            const uint32_t col = st.col()[t];
            vorn_element *e = element(t);
            e->row = i;
            e->col = col;
            e->col_next = nullptr;
            std::memcpy(element_value(e), st.value() + t * size, size);
            *tail = e;
            tail = &e->row_next;
            if (column_bits_test_set(piece_met, col)) {
                element(last[col])->col_next = e;
            } else {
                first[col] = static_cast<uint32_t>(t);
                ++n_stretches;
            }
            last[col] = static_cast<uint32_t>(t);
        }
        *tail = nullptr;
    }
    r.base = base;
    r.used = st.count;
    r.n_stretches = n_stretches;
    r.stretches = slots.take_stretches(n_stretches);
    std::size_t s = 0;
    column_bits_drain(piece_met, [&](uint32_t col) { r.stretches[s++] = {col, first[col], last[col]}; });
    uint32_t b = 0;
    for (uint32_t c = 0; c <= col_ranges.count; ++c) {
        while (b < n_stretches && r.stretches[b].col < col_ranges.begin(c)) ++b;
        bounds[c] = b;
    }
}

// The columns of column piece c: each row piece's stretches of them, piece
// after piece, after the last element so far of their column.
// The previous stretch's last element was written long ago, by another
// piece: it is asked for a couple of dozen stretches ahead, so that many
// of those writes are under way at once.
void join_columns(vorn_matrix *m_out, std::size_t stride, const row_pieces &rp, std::size_t c,
                  vorn_element **last) {
    constexpr std::size_t ahead = 24;
    for (std::size_t p = 0; p < rp.count; ++p) {
        const row_piece &r = rp.at(p);
        auto element = [&](uint32_t place) {
            return reinterpret_cast<vorn_element *>(r.base + place * stride);
        };
        const column_stretch *s = r.stretches + rp.bounds(p)[c], *s_end = r.stretches + rp.bounds(p)[c + 1];
        for (; s != s_end; ++s) {
            if (s + ahead < s_end && last[s[ahead].col]) __builtin_prefetch(last[s[ahead].col], 1);
            *(last[s->col] ? &last[s->col]->col_next : &m_out->cols[s->col]) = element(s->first);
            last[s->col] = element(s->last);
        }
    }
}

// Every column's stretches joined, by pieces of columns; `last` has room for
// a pointer per column.
bool join_all(vorn_matrix *m_out, const row_pieces &rp, const pieces &col_ranges, vorn_element **last,
              const vorn_executor *executor, on_oom oom) {
    const std::size_t stride = pool_of(m_out).shape.stride;
    return checked_pieces(executor, col_ranges.count, [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c) {
            // The piece's own columns, so that no other thread writes the
            // pages of `last` that it starts.
            std::fill(last + col_ranges.begin(c), last + col_ranges.end(c), nullptr);
            join_columns(m_out, stride, rp, c, last);
        }
    }, oom);
}

// A run of `capacity` slots from m_out's pool, and room for as many
// stretches after `heads` pointers (the join's last element of each
// column, on the same huge pages).
struct run_storage {
    bool take(vorn_matrix *m_out, std::size_t capacity, std::size_t heads, on_oom oom) {
        stretches.allocate(heads * sizeof(vorn_element *) + capacity * sizeof(column_stretch));
        if (!VORN_HAD(oom, module, 334, "stretches", stretches.get())) return false;
        last = static_cast<vorn_element **>(stretches.get());
        char *run = pool_take_run(pool_of(m_out), capacity);
        if (!VORN_HAD(oom, module, 404, "run", run)) return false;
        slots.run = run;
        slots.capacity = capacity;
        slots.stride = pool_of(m_out).shape.stride;
        slots.stretches = reinterpret_cast<column_stretch *>(last + heads);
        return true;
    }
    // The slots not taken, back to m_out's pool untouched.
    void untake(vorn_matrix *m_out) {
        if (slots.run) pool_untake(pool_of(m_out), slots.run + slots.taken.load() * slots.stride);
    }
    large_scratch stretches;
    vorn_element **last = nullptr;
    slot_run slots{};
};

// The pieces that found the first run full: their staged sums stored in
// `second`, a run of exactly their size. The sums of a piece stored are
// its elements' from then on: its staged count goes to zero.
template <class Values>
bool store_waiting(const Values &values, vorn_matrix *m_out, const row_pieces &rp, const pieces &row_ranges,
                   const pieces &col_ranges, std::size_t n_waiting, std::size_t waiting_slots,
                   workspace_slots<piece_workspace> &slots, run_storage &second, const vorn_executor *executor,
                   std::size_t staged_capacity, piece_failure &failure) {
    if (!second.take(m_out, waiting_slots, 0, failure.oom)) return false;
    scratch_ptr waiting_storage = scratch_alloc(n_waiting * sizeof(uint32_t));
    if (!VORN_HAD(failure.oom, module, 615, "waiting", waiting_storage)) return false;
    auto *waiting = static_cast<uint32_t *>(waiting_storage.get());
    std::size_t n = 0;
    for (std::size_t p = 0; p < rp.count; ++p)
        if (rp.at(p).waiting) waiting[n++] = static_cast<uint32_t>(p);
    return checked_pieces(executor, n, [&](std::size_t begin, std::size_t end) {
        with_workspace(
            slots, failure, begin, end,
            [&](piece_workspace &w, std::size_t q) {
                const uint32_t p = waiting[q];
                staged_sums *st = rp.at(p).waiting;
                char *base = second.slots.take(st->count);
                store_piece(values, m_out, *st, row_ranges.begin(p), row_ranges.end(p), base, second.slots,
                            col_ranges, rp.at(p), rp.bounds(p), w);
                st->count = 0;
                return true;
            },
            static_cast<std::size_t>(m_out->n_cols), values.size(), static_cast<std::size_t>(row_ranges.size),
            staged_capacity);
    }, failure.oom) && !failure.seen();
}

// What a failed product leaves undone, on the calling thread once every
// piece has returned: the sums still staged destroyed (a waiting piece's,
// and those of a piece that ran out of room), the slots of m_out's runs
// that no piece took given back, and every element stored destroyed, so
// that m_out is empty again.
template <class Values>
void undo_product(const Values &values, vorn_matrix *m_out, const row_pieces &rp, run_storage &second) {
    for (std::size_t p = 0; p < rp.count; ++p)
        if (const staged_sums *st = rp.at(p).waiting)
            for (std::size_t t = 0; t < st->count; ++t) values.destroy(st->value() + t * st->size);
    second.untake(m_out);
    discard_elements(m_out);
}

// m_out is empty and not m2. Each piece of rows is summed into a workspace
// of its own and stored while its sums are still in the cache, in slots of
// one run taken for an estimate of the whole product; the pieces that find
// it full are stored after all others in a run of exactly their size. Then
// each piece of columns joins its columns' stretches.
//
// False when storage cannot be had under on_oom::report: m_out is then
// empty again and every value the call made destroyed.
template <class K, class Rows>
bool multiply_into_empty_parallel(const K &k, const vorn_matrix *m1, const Rows &rows, vorn_matrix *m_out,
                                  const vorn_executor *executor, on_oom oom) {
    const std::size_t size = k.values.size(), n_cols = static_cast<std::size_t>(m_out->n_cols);
    const pieces row_ranges = pieces_of(m1->n_rows, meets_rows_scattered(m1) ? scattered_row_pieces : 64);
    const pieces col_ranges = pieces_of(m_out->n_cols);
    if (row_ranges.count == 0 || n_cols == 0) return true;
    row_pieces rp;
    workspace_slots<piece_workspace> slots;
    if (!rp.init(row_ranges.count, col_ranges.count, oom) || !slots.init(row_ranges.count, oom)) return false;
    const std::size_t piece_rows = row_ranges.size;
    run_storage first_run, second_run;  // the waiting pieces' stretches live until the join
    const std::size_t estimate = estimated_slots(m1, rows, n_cols, oom);
    if (estimate == 0 || !first_run.take(m_out, estimate, n_cols, oom)) return false;
    // A piece's share of the estimate, which has room to spare already.
    const std::size_t staged_capacity = first_run.slots.capacity / row_ranges.count;
    std::atomic<std::size_t> waiting_slots{0}, n_waiting{0};
    piece_failure failure(oom);
    const bool ran = checked_pieces(executor, row_ranges.count, [&](std::size_t begin, std::size_t end) {
        with_workspace(
            slots, failure, begin, end,
            [&](piece_workspace &w, std::size_t p) {
                const uint32_t b = row_ranges.begin(p), e = row_ranges.end(p);
                if (!stage_piece(k, m1, rows, b, e, w, oom)) {
                    rp.at(p).waiting = std::exchange(w.staged, nullptr);
                    return false;
                }
                if (char *base = first_run.slots.take(w.staged->count)) {
                    store_piece(k.values, m_out, *w.staged, b, e, base, first_run.slots, col_ranges, rp.at(p),
                                rp.bounds(p), w);
                    return true;
                }
                // No room: the sums wait, and the workspace stages anew.
                waiting_slots.fetch_add(w.staged->count, std::memory_order_relaxed);
                n_waiting.fetch_add(1, std::memory_order_relaxed);
                rp.at(p).waiting = w.staged;
                w.staged = new_staged(size, piece_rows, staged_capacity, oom);
                return w.staged != nullptr;
            },
            n_cols, size, piece_rows, staged_capacity);
    }, oom);
    first_run.untake(m_out);
    const bool done =
        ran && !failure.seen() &&
        (n_waiting.load() == 0 || store_waiting(k.values, m_out, rp, row_ranges, col_ranges, n_waiting.load(),
                                                waiting_slots.load(), slots, second_run, executor,
                                                staged_capacity, failure)) &&
        join_all(m_out, rp, col_ranges, first_run.last, executor, oom);
    if (!done) undo_product(k.values, m_out, rp, second_run);
    return done;
}

// Inlined doubles read a packed copy of m2's rows when m1 meets them
// scattered, as the serial call does.
template <class K>
bool multiply_into_empty_parallel(const K &k, const vorn_matrix *m1, const vorn_matrix *m2,
                                  vorn_matrix *m_out, const vorn_executor *executor, on_oom oom) {
    if constexpr (is_double_arithmetic<K>) {
        if (meets_rows_scattered(m1)) {
            packed_rows pk;
            return pack_rows_parallel(m2, pk, executor, oom) &&
                   multiply_into_empty_parallel(k, m1, pk, m_out, executor, oom);
        }
    }
    return multiply_into_empty_parallel(k, m1, linked_rows{m2}, m_out, executor, oom);
}

// An m_out whose pool never had a slab never held an element, and its lists
// are not read: reading them would map the zero page under every page of
// its heads, and the pieces' first writes would then copy it, all threads
// at once under the same page table's lock.
bool never_held_or_empty(vorn_matrix *m_out) {
    return pool_of(m_out).store == nullptr || matrix_empty(m_out);
}

// The calls that run as their serial forms on the calling thread.
bool sparse_serially(const vorn_matrix *m2, vorn_matrix *m_out, const vorn_executor *executor) {
    return !executor || executor_threads(executor) == 1 || m_out == m2 || !never_held_or_empty(m_out);
}

bool dense_serially(const vorn_executor *executor) { return !executor || executor_threads(executor) == 1; }

bool multiply_parallel(const vorn_matrix *m1, const vorn_matrix *m2, vorn_matrix *m_out,
                       const vorn_multiply_info *minfo, const vorn_executor *executor, on_oom oom) {
    (void)check_product(ends, m1, m2, m_out, minfo);
    bool done = true;
    with_kernel(minfo, [&](const auto &k) { done = multiply_into_empty_parallel(k, m1, m2, m_out, executor, oom); });
    return done;
}

// Under on_oom::report every workspace is made before the first cell is
// written, as many as bodies may run at once (the executor's threads, or
// the processors for an executor of the caller's), and the bodies share
// them: a failure then leaves every cell as it was.
bool multiply_to_dense_parallel(const vorn_matrix *m1, const vorn_matrix *m2, void *dense_out, size_t stride,
                                const vorn_multiply_info *minfo, const vorn_executor *executor, on_oom oom) {
    (void)check_dense_product(ends, m1, m2, stride, minfo);
    const auto n_cols = static_cast<std::size_t>(m2->n_cols);
    const std::size_t size = minfo->out->sizeof_value;
    const pieces row_ranges = pieces_of(m1->n_rows);
    workspace_slots<cells_workspace> slots;
    if (!slots.init(row_ranges.count, oom)) return false;
    if (oom == on_oom::report) {
        const int threads = executor_threads(executor);
        const long processors = threads > 0 ? threads : sysconf(_SC_NPROCESSORS_ONLN);
        const std::size_t at_once = std::min<std::size_t>(row_ranges.count, static_cast<std::size_t>(std::max(1L, processors)));
        if (!slots.build(at_once, oom, n_cols, size)) return false;
    }
    piece_failure failure(oom);
    bool ran = true;
    with_kernel(minfo, [&](const auto &k) {
        ran = checked_pieces(executor, row_ranges.count, [&](std::size_t begin, std::size_t end) {
            with_workspace(
                slots, failure, begin, end,
                [&](cells_workspace &w, std::size_t p) {
                    multiply_rows_into_cells(k, m1, m2, static_cast<char *>(dense_out), stride,
                                             static_cast<uint32_t *>(w.marks.get()), w.product.get(),
                                             row_ranges.begin(p), row_ranges.end(p));
                    return true;
                },
                n_cols, size);
        }, oom);
    });
    // No piece raises the flag: under on_oom::report no claim allocates.
    return ran;
}

}  // namespace

extern "C" {

VORN_API void vorn_multiply_matrices_parallel(const vorn_matrix *m1, const vorn_matrix *m2,
                                              vorn_matrix *m_out, const vorn_multiply_info *minfo,
                                              const vorn_executor *executor) {
    if (sparse_serially(m2, m_out, executor)) return vorn_multiply_matrices(m1, m2, m_out, minfo);
    (void)multiply_parallel(m1, m2, m_out, minfo, executor, on_oom::end);
}

VORN_API vorn_status vorn_multiply_matrices_parallel_status(const vorn_matrix *m1, const vorn_matrix *m2,
                                                            vorn_matrix *m_out, const vorn_multiply_info *minfo,
                                                            const vorn_executor *executor) {
    if (sparse_serially(m2, m_out, executor)) return vorn_multiply_matrices_status(m1, m2, m_out, minfo);
    executor_guard guard(executor);
    return static_cast<vorn_status>(guard.result(
        multiply_parallel(m1, m2, m_out, minfo, guard.get(), on_oom::report) ? VORN_STATUS_OK
                                                                              : VORN_STATUS_NO_MEMORY));
}

VORN_API void vorn_multiply_matrices_to_densematrix_parallel(const vorn_matrix *m1, const vorn_matrix *m2,
                                                             void *dense_out, size_t stride,
                                                             const vorn_multiply_info *minfo,
                                                             const vorn_executor *executor) {
    if (dense_serially(executor)) return vorn_multiply_matrices_to_densematrix(m1, m2, dense_out, stride, minfo);
    (void)multiply_to_dense_parallel(m1, m2, dense_out, stride, minfo, executor, on_oom::end);
}

VORN_API vorn_status vorn_multiply_matrices_to_densematrix_parallel_status(const vorn_matrix *m1,
                                                                           const vorn_matrix *m2, void *dense_out,
                                                                           size_t stride,
                                                                           const vorn_multiply_info *minfo,
                                                                           const vorn_executor *executor) {
    if (dense_serially(executor))
        return vorn_multiply_matrices_to_densematrix_status(m1, m2, dense_out, stride, minfo);
    executor_guard guard(executor, true);
    return static_cast<vorn_status>(
        guard.result(multiply_to_dense_parallel(m1, m2, dense_out, stride, minfo, guard.get(), on_oom::report)
                         ? VORN_STATUS_OK
                         : VORN_STATUS_NO_MEMORY));
}

}  // extern "C"
