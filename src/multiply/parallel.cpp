// Multiplication spread over a caller's executor.
//
// The work is cut into pieces whose bounds depend on the operands' sizes
// alone, and each piece writes only what is its own: its rows' sums, its
// rows' elements, its stretch of each column. Every sum is formed within one
// row by one thread, by the same kernel and in the same order as on one
// thread, and the lists are sorted whatever the order in which their
// pieces were made; so the result is the serial call's, bit for bit, for
// every executor.
//
// Into an empty m_out, in three parallel_for phases and two short steps on
// the calling thread:
//   reach    each piece of rows counts the positions its pairs reach;
//   take     the slots of all pieces come from m_out's pool in one run,
//            each piece's at its offset (the sum of the counts before it);
//   rows     each piece of rows is summed into a workspace of its own, and
//            its non-zero sums stored in its slots, one after the other; it
//            links its rows, and its elements of each column into one
//            stretch, noting each stretch's first and last element;
//   give     slots that zero sums left unused go back to m_out's pool;
//   columns  each piece of columns joins its columns' stretches, piece
//            after piece, so that a column runs down its rows.
// One run rather than a pool per piece: the run is one slab, backed by huge
// pages when it is large, as the serial call's slabs are, and the first
// touch of 4 KiB pages by many threads at once costs more than the sums.
// No lock is taken: a workspace is claimed by an atomic flag when a body
// starts, and every write goes to storage that one piece owns.
#include <atomic>
#include <new>

#include "multiply_internal.hpp"

using namespace vorn::detail;
using namespace vorn::detail::mult;

namespace {

// Pieces of [0, total): about `target` of at least `min_size` items each.
struct pieces {
    uint32_t total, size, count;
    uint32_t begin(std::size_t p) const { return static_cast<uint32_t>(p) * size; }
    uint32_t end(std::size_t p) const { return std::min<uint32_t>(total, (static_cast<uint32_t>(p) + 1) * size); }
};

// Fewer pieces mean fewer stretches of columns to join (a scattered
// product's pieces meet most columns each), more mean a finer share among
// threads: 64 keeps eight threads busy with eight pieces each.
pieces pieces_of(int32_t total) {
    constexpr uint32_t target = 64, min_size = 16;
    const auto n = static_cast<uint32_t>(total);
    const uint32_t size = std::max(min_size, (n + target - 1) / target);
    return {n, size, (n + size - 1) / size};
}

// An executor that runs every piece on the calling thread: the null one.
void run_here(void *, std::size_t n, void (*body)(void *, std::size_t, std::size_t), void *body_context) {
    body(body_context, 0, n);
}
constexpr vorn_executor calling_thread = {run_here, nullptr};

// Runs run(run_context, begin, end) over the pieces [0, n) through the
// executor, and holds the executor to its contract: every piece run once.
// Not a template, so that its checks are one piece of code for every caller.
using piece_fn = void (*)(void *, std::size_t, std::size_t);

struct piece_loop {
    piece_fn run;
    void *run_context;
    unsigned char *ran;
    std::size_t n;
    std::atomic<std::size_t> done;
};

void run_checked(void *context, std::size_t begin, std::size_t end) {
    auto &l = *static_cast<piece_loop *>(context);
    VORN_CHECK_AT(module, 76, "every piece run once", begin <= end && end <= l.n);
    if (begin == end) return;
    for (std::size_t p = begin; p < end; ++p)
        VORN_CHECK_AT(module, 79, "every piece run once",
                      std::atomic_ref<unsigned char>(l.ran[p]).exchange(1, std::memory_order_relaxed) == 0);
    l.run(l.run_context, begin, end);
    l.done.fetch_add(end - begin, std::memory_order_release);
}

void run_pieces(const vorn_executor *executor, std::size_t n, piece_fn run, void *run_context) {
    if (n == 0) return;
    if (!executor) executor = &calling_thread;
    scratch_ptr ran_storage = zeroed_alloc(n);
    VORN_CHECK_AT(module, 89, "ran", ran_storage);
    piece_loop l{run, run_context, static_cast<unsigned char *>(ran_storage.get()), n, {0}};
    executor->parallel_for(executor->context, n, run_checked, &l);
    VORN_CHECK_AT(module, 92, "every piece run once", l.done.load(std::memory_order_acquire) == n);
}

template <class F>
void for_each_piece(const vorn_executor *executor, std::size_t n, F &&f) {
    using G = std::remove_reference_t<F>;
    run_pieces(executor, n, [](void *c, std::size_t begin, std::size_t end) { (*static_cast<G *>(c))(begin, end); },
               &f);
}

// Workspaces for the bodies that run at once: a body claims the first free
// slot and builds the slot's workspace when it is the slot's first use. No
// more are built than bodies ran at once, and each body covers a piece of
// its own, so `count` (the number of pieces) slots always suffice.
template <class W>
struct workspace_slots {
    explicit workspace_slots(std::size_t count) {
        busy_storage = zeroed_alloc(count);
        VORN_CHECK_AT(module, 110, "busy_storage", busy_storage);
        made_storage = zeroed_alloc(count * sizeof(W *));
        VORN_CHECK_AT(module, 112, "made_storage", made_storage);
        this->count = count;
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
    // acquire makes the workspace as its last user left it visible.
    template <class... Args>
    W &claim(std::size_t &slot, const Args &...args) {
        auto *busy = static_cast<unsigned char *>(busy_storage.get());
        for (slot = 0; std::atomic_ref<unsigned char>(busy[slot]).exchange(1, std::memory_order_acquire); ++slot) {
        }
        W *&w = static_cast<W **>(made_storage.get())[slot];
        if (!w) {
            void *memory = std::malloc(sizeof(W));
            VORN_CHECK_AT(module, 133, "workspace", memory);
            w = new (memory) W(args...);
        }
        return *w;
    }
    void give(std::size_t slot) {
        std::atomic_ref<unsigned char>(static_cast<unsigned char *>(busy_storage.get())[slot])
            .store(0, std::memory_order_release);
    }
    scratch_ptr busy_storage, made_storage;
    std::size_t count = 0;
};

// Runs f(workspace, piece) for each piece of [begin, end) on one claimed
// workspace.
template <class W, class F, class... Args>
void with_workspace(workspace_slots<W> &slots, std::size_t begin, std::size_t end, F &&f, const Args &...args) {
    std::size_t slot;
    W &w = slots.claim(slot, args...);
    for (std::size_t p = begin; p < end; ++p) f(w, p);
    slots.give(slot);
}

// ---------------------------------------------------------------------------
// A dense result
// ---------------------------------------------------------------------------

struct cells_workspace {
    cells_workspace(std::size_t n_cols, std::size_t size) {
        marks = zeroed_alloc(n_cols * sizeof(uint32_t));
        VORN_CHECK_AT(module, 163, "marks", marks);
        product = scratch_alloc(size);
        VORN_CHECK_AT(module, 165, "product", product);
    }
    scratch_ptr marks, product;
};

// ---------------------------------------------------------------------------
// Packing m2's rows of doubles, in two passes over pieces of its rows
// ---------------------------------------------------------------------------

void pack_rows_parallel(const vorn_matrix *m, packed_rows &pk, const vorn_executor *executor) {
    const pieces rows = pieces_of(m->n_rows);
    pk.start_storage = scratch_alloc((static_cast<std::size_t>(rows.total) + 1) * sizeof(std::size_t));
    VORN_CHECK_AT(module, 177, "pk.start_storage", pk.start_storage);
    scratch_ptr offsets_storage = scratch_alloc((rows.count + 1) * sizeof(std::size_t));
    VORN_CHECK_AT(module, 179, "offsets_storage", offsets_storage);
    auto *offsets = static_cast<std::size_t *>(offsets_storage.get());
    for_each_piece(executor, rows.count, [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p) {
            std::size_t count = 0;
            for (uint32_t k = rows.begin(p); k < rows.end(p); ++k)
                for (const vorn_element *q = m->rows[k]; q; q = q->row_next) ++count;
            offsets[p + 1] = count;
        }
    });
    offsets[0] = 0;
    for (uint32_t p = 0; p < rows.count; ++p) offsets[p + 1] += offsets[p];
    packed_reserve(pk, offsets[rows.count]);
    for_each_piece(executor, rows.count, [&](std::size_t begin, std::size_t end) {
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
    });
    pk.start()[rows.total] = offsets[rows.count];
}

// ---------------------------------------------------------------------------
// A sparse result that starts empty
// ---------------------------------------------------------------------------

// What a piece of rows keeps: where its slots start in the run of the call's
// elements, how many its positions need at most (the positions that some
// pair reaches) and how many its non-zero sums used, and the stretch of each
// column it met, ascending by column.
struct column_stretch {
    uint32_t col;
    vorn_element *first, *last;
};

struct row_piece {
    std::size_t offset = 0, reached = 0, used = 0, n_stretches = 0;
    scratch_ptr stretches_storage, bounds_storage;
    column_stretch *stretches() const { return static_cast<column_stretch *>(stretches_storage.get()); }
    // bounds()[c]: the first stretch of a column of column piece c or later.
    uint32_t *bounds() const { return static_cast<uint32_t *>(bounds_storage.get()); }
};

// The row pieces of one call.
struct row_pieces {
    explicit row_pieces(std::size_t count) : count(count) {
        storage = zeroed_alloc(count * sizeof(row_piece));
        VORN_CHECK_AT(module, 233, "pieces", storage);
        for (std::size_t p = 0; p < count; ++p) new (&at(p)) row_piece;
    }
    ~row_pieces() {
        for (std::size_t p = 0; p < count; ++p) at(p).~row_piece();
    }
    row_piece &at(std::size_t p) const { return static_cast<row_piece *>(storage.get())[p]; }
    scratch_ptr storage;
    std::size_t count;
};

// Column bits over all of m_out's columns, zeroed.
struct column_bits_storage {
    explicit column_bits_storage(std::size_t n_cols) {
        const std::size_t n_words = (n_cols + 63) / 64, n_summary = (n_words + 63) / 64;
        words = zeroed_alloc(n_words * sizeof(uint64_t));
        VORN_CHECK_AT(module, 249, "words", words);
        summary = zeroed_alloc(n_summary * sizeof(uint64_t));
        VORN_CHECK_AT(module, 251, "summary", summary);
        bits = {static_cast<uint64_t *>(words.get()), static_cast<uint64_t *>(summary.get()), UINT32_MAX, 0};
    }
    scratch_ptr words, summary;
    column_bits bits;
};

// A body's workspace: the sums and columns of the current row, and the
// columns the current piece has met with the first and last element of
// each one's stretch.
struct piece_workspace {
    piece_workspace(std::size_t n_cols, std::size_t size) : row_cols(n_cols), piece_cols(n_cols) {
        sums = scratch_alloc(n_cols * size);
        VORN_CHECK_AT(module, 264, "sums", sums);
        product = scratch_alloc(size);
        VORN_CHECK_AT(module, 266, "product", product);
        first = scratch_alloc(n_cols * sizeof(vorn_element *));
        VORN_CHECK_AT(module, 268, "first", first);
        last = scratch_alloc(n_cols * sizeof(vorn_element *));
        VORN_CHECK_AT(module, 270, "last", last);
    }
    scratch_ptr sums, product, first, last;
    column_bits_storage row_cols, piece_cols;
};

// The positions that the piece's pairs reach, counted without arithmetic.
template <class Rows>
std::size_t reached_positions(const vorn_matrix *m1, const Rows &rows, const pieces &row_ranges, std::size_t p,
                              column_bits &met) {
    std::size_t reached = 0;
    for (uint32_t i = row_ranges.begin(p); i < row_ranges.end(p); ++i) {
        for (const vorn_element *q = m1->rows[i]; q; q = q->row_next) {
            if (q->row_next) rows.prefetch(q->row_next->col);
            rows.each(q->col, [&](uint32_t j, const void *) { reached += !column_bits_test_set(met, j); });
        }
        column_bits_drain(met, [](uint32_t) {});
    }
    return reached;
}

// One piece of rows: each row summed as the serial kernel sums it, its
// non-zero sums stored in ascending column, one slot after the other from
// the piece's offset in the run, at the row's tail and at the tail of their
// column's stretch; then the piece's stretches, ascending.
template <class K, class Rows>
void multiply_piece(const K &k, const vorn_matrix *m1, const Rows &rows, vorn_matrix *m_out, char *run,
                    const pieces &row_ranges, const pieces &col_ranges, std::size_t p, row_piece &r,
                    piece_workspace &w) {
    const std::size_t size = k.values.size(), stride = pool_of(m_out).shape.stride;
    char *sums = static_cast<char *>(w.sums.get());
    auto **first = static_cast<vorn_element **>(w.first.get());
    auto **last = static_cast<vorn_element **>(w.last.get());
    column_bits &met = w.row_cols.bits, &piece_met = w.piece_cols.bits;
    char *slot = run + r.offset * stride;
    for (uint32_t i = row_ranges.begin(p); i < row_ranges.end(p); ++i) {
        accumulate_row(k, m1, rows, i, sums, [&](uint32_t j) { return !column_bits_test_set(met, j); },
                       w.product.get());
        vorn_element **tail = &m_out->rows[i];
        column_bits_drain(met, [&](uint32_t col) {
            void *sum = sums + col * size;
            if (k.values.is_zero(sum)) {
                k.values.destroy(sum);
                return;
            }
            auto *element = reinterpret_cast<vorn_element *>(slot);
            slot += stride;
            element->row = i;
            element->col = col;
            element->col_next = nullptr;
            std::memcpy(element_value(element), sum, size);
            *tail = element;
            tail = &element->row_next;
            if (column_bits_test_set(piece_met, col))
                last[col]->col_next = element;
            else
                first[col] = element;
            last[col] = element;
        });
        *tail = nullptr;
    }
    r.used = static_cast<std::size_t>(slot - run) / stride - r.offset;
    r.stretches_storage = scratch_alloc(std::min<std::size_t>(r.used, static_cast<std::size_t>(m_out->n_cols)) *
                                        sizeof(column_stretch));
    VORN_CHECK_AT(module, 334, "stretches", r.stretches_storage);
    column_stretch *stretches = r.stretches();
    column_bits_drain(piece_met, [&](uint32_t col) { stretches[r.n_stretches++] = {col, first[col], last[col]}; });
    // Where each piece of columns starts among the stretches, so that its
    // join goes straight there.
    r.bounds_storage = scratch_alloc((static_cast<std::size_t>(col_ranges.count) + 1) * sizeof(uint32_t));
    VORN_CHECK_AT(module, 340, "bounds", r.bounds_storage);
    uint32_t t = 0;
    for (uint32_t c = 0; c <= col_ranges.count; ++c) {
        while (t < r.n_stretches && stretches[t].col < col_ranges.begin(c)) ++t;
        r.bounds()[c] = t;
    }
}

// The columns [begin, end): each piece's stretches of them, piece after
// piece, after the last element so far of their column.
// The previous stretch's last element was written long ago: it is asked
// for a few stretches ahead.
void join_columns(vorn_matrix *m_out, const row_pieces &rp, std::size_t c, vorn_element **last) {
    constexpr std::size_t ahead = 8;
    for (std::size_t p = 0; p < rp.count; ++p) {
        const row_piece &r = rp.at(p);
        const column_stretch *s = r.stretches() + r.bounds()[c], *s_end = r.stretches() + r.bounds()[c + 1];
        for (; s != s_end; ++s) {
            if (s + ahead < s_end && m_out->cols[s[ahead].col]) __builtin_prefetch(last[s[ahead].col], 1);
            if (m_out->cols[s->col])
                last[s->col]->col_next = s->first;
            else
                m_out->cols[s->col] = s->first;
            last[s->col] = s->last;
        }
    }
}

// The slots of the run that zero sums left unused go to m_out's pool, which
// hands them out first.
void give_back_unused(vorn_matrix *m_out, char *run, const row_pieces &rp) {
    pool &elements = pool_of(m_out);
    for (std::size_t p = 0; p < rp.count; ++p) {
        const row_piece &r = rp.at(p);
        for (std::size_t t = r.offset + r.used; t < r.offset + r.reached; ++t)
            pool_give(elements, run + t * elements.shape.stride);
    }
}

// m_out is empty and not m2: the positions each piece of rows reaches, the
// run of slots they need from m_out's pool, the pieces of rows, the
// pieces of columns.
template <class K, class Rows>
void multiply_into_empty_parallel(const K &k, const vorn_matrix *m1, const Rows &rows, vorn_matrix *m_out,
                                  const vorn_executor *executor) {
    const std::size_t size = k.values.size(), n_cols = static_cast<std::size_t>(m_out->n_cols);
    const pieces row_ranges = pieces_of(m1->n_rows), col_ranges = pieces_of(m_out->n_cols);
    row_pieces rp(row_ranges.count);
    workspace_slots<piece_workspace> slots(row_ranges.count);
    for_each_piece(executor, row_ranges.count, [&](std::size_t begin, std::size_t end) {
        with_workspace(
            slots, begin, end,
            [&](piece_workspace &w, std::size_t p) {
                rp.at(p).reached = reached_positions(m1, rows, row_ranges, p, w.row_cols.bits);
            },
            n_cols, size);
    });
    std::size_t total = 0;
    for (std::size_t p = 0; p < rp.count; ++p) {
        rp.at(p).offset = total;
        total += rp.at(p).reached;
    }
    if (total == 0) return;
    char *run = pool_take_run(pool_of(m_out), total);
    VORN_CHECK_AT(module, 404, "run", run);
    for_each_piece(executor, row_ranges.count, [&](std::size_t begin, std::size_t end) {
        with_workspace(
            slots, begin, end,
            [&](piece_workspace &w, std::size_t p) {
                multiply_piece(k, m1, rows, m_out, run, row_ranges, col_ranges, p, rp.at(p), w);
            },
            n_cols, size);
    });
    give_back_unused(m_out, run, rp);
    scratch_ptr last_storage = scratch_alloc(n_cols * sizeof(vorn_element *));
    VORN_CHECK_AT(module, 415, "last_storage", last_storage);
    auto **last = static_cast<vorn_element **>(last_storage.get());
    for_each_piece(executor, col_ranges.count, [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c)
            join_columns(m_out, rp, c, last);
    });
}

// Inlined doubles read a packed copy of m2's rows when m1 meets them
// scattered, as the serial call does.
template <class K>
void multiply_into_empty_parallel(const K &k, const vorn_matrix *m1, const vorn_matrix *m2, vorn_matrix *m_out,
                                  const vorn_executor *executor) {
    if constexpr (is_double_arithmetic<K>) {
        if (meets_rows_scattered(m1)) {
            packed_rows pk;
            pack_rows_parallel(m2, pk, executor);
            return multiply_into_empty_parallel(k, m1, pk, m_out, executor);
        }
    }
    multiply_into_empty_parallel(k, m1, linked_rows{m2}, m_out, executor);
}

}  // namespace

extern "C" {

VORN_API void vorn_multiply_matrices_parallel(const vorn_matrix *m1, const vorn_matrix *m2, vorn_matrix *m_out,
                                              const vorn_multiply_info *minfo, const vorn_executor *executor) {
    if (!executor || m_out == m2 || !matrix_empty(m_out)) return vorn_multiply_matrices(m1, m2, m_out, minfo);
    (void)check_product(ends, m1, m2, m_out, minfo);
    with_kernel(minfo, [&](const auto &k) { multiply_into_empty_parallel(k, m1, m2, m_out, executor); });
}

VORN_API void vorn_multiply_matrices_to_densematrix_parallel(const vorn_matrix *m1, const vorn_matrix *m2,
                                                             void *dense_out, size_t stride,
                                                             const vorn_multiply_info *minfo,
                                                             const vorn_executor *executor) {
    (void)check_dense_product(ends, m1, m2, stride, minfo);
    const int32_t n_cols = m2->n_cols;
    const std::size_t size = minfo->out->sizeof_value;
    const pieces row_ranges = pieces_of(m1->n_rows);
    workspace_slots<cells_workspace> slots(row_ranges.count);
    with_kernel(minfo, [&](const auto &k) {
        for_each_piece(executor, row_ranges.count, [&](std::size_t begin, std::size_t end) {
            with_workspace(slots, begin, end, [&](cells_workspace &w, std::size_t p) {
                multiply_rows_into_cells(k, m1, m2, static_cast<char *>(dense_out), stride,
                                         static_cast<uint32_t *>(w.marks.get()), w.product.get(),
                                         row_ranges.begin(p), row_ranges.end(p));
            }, static_cast<std::size_t>(n_cols), size);
        });
    });
}

}  // extern "C"
