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
// Into an empty m_out, in four phases (each one parallel_for):
//   sum    each piece of rows is summed into a workspace of its own and its
//          non-zero sums kept, ascending in each row, with each row's count;
//   take   (on the calling thread) the elements of all pieces come from
//          m_out's pool in one run, each piece's at its offset in it;
//   link   each piece writes its elements, links its rows, and links its
//          elements of each column into one stretch, noting the stretch's
//          first and last element per column, ascending by column;
//   join   each piece of columns joins its columns' stretches, piece after
//          piece, so a column runs down its rows.
// No lock is taken: a workspace is claimed by an atomic flag when a body
// starts, every other write goes to storage that one piece owns.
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

pieces pieces_of(int32_t total) {
    constexpr uint32_t target = 256, min_size = 16;
    const auto n = static_cast<uint32_t>(total);
    const uint32_t size = std::max(min_size, (n + target - 1) / target);
    return {n, size, (n + size - 1) / size};
}

// An executor that runs every piece on the calling thread: the null one.
void run_here(void *, std::size_t n, void (*body)(void *, std::size_t, std::size_t), void *body_context) {
    body(body_context, 0, n);
}
constexpr vorn_executor calling_thread = {run_here, nullptr};

// Runs f(begin, end) over the pieces [0, n) through the executor, and holds
// the executor to its contract: every piece run once.
template <class F>
void for_each_piece(const vorn_executor *executor, std::size_t n, F &&f) {
    if (n == 0) return;
    if (!executor) executor = &calling_thread;
    scratch_ptr ran_storage = zeroed_alloc(n);
    VORN_CHECK_AT(module, "ran", ran_storage);
    struct loop {
        F &f;
        unsigned char *ran;
        std::size_t n;
        std::atomic<std::size_t> done;
    } l{f, static_cast<unsigned char *>(ran_storage.get()), n, {0}};
    auto body = [](void *context, std::size_t begin, std::size_t end) {
        auto &l = *static_cast<loop *>(context);
        VORN_CHECK_AT(module, "every piece run once", begin <= end && end <= l.n);
        if (begin == end) return;
        for (std::size_t p = begin; p < end; ++p)
            VORN_CHECK_AT(module, "every piece run once",
                          std::atomic_ref<unsigned char>(l.ran[p]).exchange(1, std::memory_order_relaxed) == 0);
        l.f(begin, end);
        l.done.fetch_add(end - begin, std::memory_order_release);
    };
    executor->parallel_for(executor->context, n, body, &l);
    VORN_CHECK_AT(module, "every piece run once", l.done.load(std::memory_order_acquire) == n);
}

// Workspaces for the bodies that run at once: a body claims the first free
// slot and builds the slot's workspace when it is the slot's first use. No
// more are built than bodies ran at once, and each body covers a piece of
// its own, so `count` (the number of pieces) slots always suffice.
template <class W>
struct workspace_slots {
    explicit workspace_slots(std::size_t count) {
        busy_storage = zeroed_alloc(count);
        VORN_CHECK_AT(module, "busy_storage", busy_storage);
        made_storage = zeroed_alloc(count * sizeof(W *));
        VORN_CHECK_AT(module, "made_storage", made_storage);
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
            VORN_CHECK_AT(module, "workspace", memory);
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
        VORN_CHECK_AT(module, "marks", marks);
        product = scratch_alloc(size);
        VORN_CHECK_AT(module, "product", product);
    }
    scratch_ptr marks, product;
};

// ---------------------------------------------------------------------------
// Packing m2's rows of doubles, in two passes over pieces of its rows
// ---------------------------------------------------------------------------

void pack_rows_parallel(const vorn_matrix *m, packed_rows &pk, const vorn_executor *executor) {
    const pieces rows = pieces_of(m->n_rows);
    pk.start_storage = scratch_alloc((static_cast<std::size_t>(rows.total) + 1) * sizeof(std::size_t));
    VORN_CHECK_AT(module, "pk.start_storage", pk.start_storage);
    scratch_ptr offsets_storage = scratch_alloc((rows.count + 1) * sizeof(std::size_t));
    VORN_CHECK_AT(module, "offsets_storage", offsets_storage);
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

// What a piece of rows keeps: its non-zero sums, row after row and
// ascending in each row (staged until the link phase); its offset in the
// run of elements; and the stretch of each column it met.
struct column_stretch {
    uint32_t col;
    vorn_element *first, *last;
};

struct row_piece {
    scratch_ptr cols_storage, values_storage, stretches_storage;
    std::size_t count = 0, capacity = 0, offset = 0, n_stretches = 0;
    uint32_t *cols() const { return static_cast<uint32_t *>(cols_storage.get()); }
    char *values() const { return static_cast<char *>(values_storage.get()); }
    column_stretch *stretches() const { return static_cast<column_stretch *>(stretches_storage.get()); }
};

// Makes room for one more sum, doubling.
void piece_reserve(row_piece &r, std::size_t size) {
    if (r.count < r.capacity) return;
    const std::size_t capacity = std::max<std::size_t>(2 * r.capacity, 256);
    const bool cols_grown = scratch_grow(r.cols_storage, capacity * sizeof(uint32_t));
    VORN_CHECK_AT(module, "cols_grown", cols_grown);
    const bool values_grown = scratch_grow(r.values_storage, capacity * size);
    VORN_CHECK_AT(module, "values_grown", values_grown);
    r.capacity = capacity;
}

// The row pieces of one call, destroyed with it.
struct row_pieces {
    explicit row_pieces(std::size_t count) : count(count) {
        storage = zeroed_alloc(count * sizeof(row_piece));
        VORN_CHECK_AT(module, "pieces", storage);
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
        VORN_CHECK_AT(module, "words", words);
        summary = zeroed_alloc(n_summary * sizeof(uint64_t));
        VORN_CHECK_AT(module, "summary", summary);
        bits = {static_cast<uint64_t *>(words.get()), static_cast<uint64_t *>(summary.get()), UINT32_MAX, 0};
    }
    scratch_ptr words, summary;
    column_bits bits;
};

struct sum_workspace {
    sum_workspace(std::size_t n_cols, std::size_t size) : met(n_cols) {
        sums = scratch_alloc(n_cols * size);
        VORN_CHECK_AT(module, "sums", sums);
        product = scratch_alloc(size);
        VORN_CHECK_AT(module, "product", product);
    }
    scratch_ptr sums, product;
    column_bits_storage met;
};

struct link_workspace {
    explicit link_workspace(std::size_t n_cols) : met(n_cols) {
        first = scratch_alloc(n_cols * sizeof(vorn_element *));
        VORN_CHECK_AT(module, "first", first);
        last = scratch_alloc(n_cols * sizeof(vorn_element *));
        VORN_CHECK_AT(module, "last", last);
    }
    scratch_ptr first, last;
    column_bits_storage met;
};

// The sum phase for one piece of rows: as the serial kernel sums each row,
// with the non-zero sums kept instead of stored.
template <class K, class Rows>
void sum_piece(const K &k, const vorn_matrix *m1, const Rows &rows, const pieces &row_ranges, std::size_t p,
               row_piece &r, uint32_t *row_count, sum_workspace &w) {
    const std::size_t size = k.values.size();
    char *sums = static_cast<char *>(w.sums.get());
    column_bits &met = w.met.bits;
    for (uint32_t i = row_ranges.begin(p); i < row_ranges.end(p); ++i) {
        accumulate_row(k, m1, rows, i, sums, [&](uint32_t j) { return !column_bits_test_set(met, j); },
                       w.product.get());
        const std::size_t before = r.count;
        column_bits_drain(met, [&](uint32_t col) {
            void *sum = sums + col * size;
            if (k.values.is_zero(sum)) {
                k.values.destroy(sum);
                return;
            }
            piece_reserve(r, size);
            r.cols()[r.count] = col;
            std::memcpy(r.values() + r.count * size, sum, size);
            ++r.count;
        });
        row_count[i] = static_cast<uint32_t>(r.count - before);
    }
}

// The link phase for one piece of rows: its elements at its offset in the
// run, its rows linked, its stretch of each column linked and noted.
void link_piece(vorn_matrix *m_out, char *run, const pieces &row_ranges, std::size_t p, row_piece &r,
                const uint32_t *row_count, link_workspace &w) {
    const pool &elements = pool_of(m_out);
    const std::size_t size = m_out->vinfo->sizeof_value, stride = elements.shape.stride;
    auto **first = static_cast<vorn_element **>(w.first.get());
    auto **last = static_cast<vorn_element **>(w.last.get());
    column_bits &met = w.met.bits;
    std::size_t t = 0;
    for (uint32_t i = row_ranges.begin(p); i < row_ranges.end(p); ++i) {
        vorn_element **tail = &m_out->rows[i];
        for (const std::size_t end = t + row_count[i]; t < end; ++t) {
            auto *element = reinterpret_cast<vorn_element *>(run + (r.offset + t) * stride);
            const uint32_t col = r.cols()[t];
            element->row = i;
            element->col = col;
            element->col_next = nullptr;
            std::memcpy(element_value(element), r.values() + t * size, size);
            *tail = element;
            tail = &element->row_next;
            if (column_bits_test_set(met, col))
                last[col]->col_next = element;
            else
                first[col] = element;
            last[col] = element;
        }
        if (tail != &m_out->rows[i]) *tail = nullptr;
    }
    r.cols_storage.reset();
    r.values_storage.reset();
    r.stretches_storage = scratch_alloc(std::min<std::size_t>(r.count, static_cast<std::size_t>(m_out->n_cols)) *
                                        sizeof(column_stretch));
    VORN_CHECK_AT(module, "stretches", r.stretches_storage);
    column_stretch *stretches = r.stretches();
    column_bits_drain(met, [&](uint32_t col) { stretches[r.n_stretches++] = {col, first[col], last[col]}; });
}

// The join phase for the columns [begin, end): each piece's stretches of
// them, piece after piece, after the last element so far of their column.
void join_columns(vorn_matrix *m_out, const row_pieces &rp, uint32_t begin, uint32_t end, vorn_element **last) {
    for (std::size_t p = 0; p < rp.count; ++p) {
        const row_piece &r = rp.at(p);
        const column_stretch *s = r.stretches(), *s_end = s + r.n_stretches;
        s = std::lower_bound(s, s_end, begin, [](const column_stretch &a, uint32_t col) { return a.col < col; });
        for (; s != s_end && s->col < end; ++s) {
            if (m_out->cols[s->col])
                last[s->col]->col_next = s->first;
            else
                m_out->cols[s->col] = s->first;
            last[s->col] = s->last;
        }
    }
}

template <class K>
void multiply_into_empty_parallel(const K &k, const vorn_matrix *m1, const vorn_matrix *m2, vorn_matrix *m_out,
                                  const vorn_executor *executor) {
    const std::size_t size = k.values.size(), n_cols = static_cast<std::size_t>(m_out->n_cols);
    const pieces row_ranges = pieces_of(m1->n_rows), col_ranges = pieces_of(m_out->n_cols);
    row_pieces rp(row_ranges.count);
    scratch_ptr row_count_storage = scratch_alloc(row_ranges.total * sizeof(uint32_t));
    VORN_CHECK_AT(module, "row_count_storage", row_count_storage);
    auto *row_count = static_cast<uint32_t *>(row_count_storage.get());
    {
        workspace_slots<sum_workspace> slots(row_ranges.count);
        auto sum_all = [&](const auto &rows) {
            for_each_piece(executor, row_ranges.count, [&](std::size_t begin, std::size_t end) {
                with_workspace(slots, begin, end, [&](sum_workspace &w, std::size_t p) {
                    sum_piece(k, m1, rows, row_ranges, p, rp.at(p), row_count, w);
                }, n_cols, size);
            });
        };
        if constexpr (is_double_arithmetic<K>) {
            if (meets_rows_scattered(m1)) {
                packed_rows pk;
                pack_rows_parallel(m2, pk, executor);
                sum_all(pk);
            } else {
                sum_all(linked_rows{m2});
            }
        } else {
            sum_all(linked_rows{m2});
        }
    }
    std::size_t total = 0;
    for (std::size_t p = 0; p < rp.count; ++p) {
        rp.at(p).offset = total;
        total += rp.at(p).count;
    }
    if (total == 0) return;
    char *run = pool_take_run(pool_of(m_out), total);
    VORN_CHECK_AT(module, "run", run);
    {
        workspace_slots<link_workspace> slots(row_ranges.count);
        for_each_piece(executor, row_ranges.count, [&](std::size_t begin, std::size_t end) {
            with_workspace(slots, begin, end, [&](link_workspace &w, std::size_t p) {
                link_piece(m_out, run, row_ranges, p, rp.at(p), row_count, w);
            }, n_cols);
        });
    }
    scratch_ptr last_storage = scratch_alloc(n_cols * sizeof(vorn_element *));
    VORN_CHECK_AT(module, "last_storage", last_storage);
    auto **last = static_cast<vorn_element **>(last_storage.get());
    for_each_piece(executor, col_ranges.count, [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c) join_columns(m_out, rp, col_ranges.begin(c), col_ranges.end(c), last);
    });
}

}  // namespace

extern "C" {

VORN_API void vorn_multiply_matrices_parallel(const vorn_matrix *m1, const vorn_matrix *m2, vorn_matrix *m_out,
                                              const vorn_multiply_info *minfo, const vorn_executor *executor) {
    if (!executor || m_out == m2 || !matrix_empty(m_out)) return vorn_multiply_matrices(m1, m2, m_out, minfo);
    const int32_t n_rows = m1->n_rows, n_cols = m2->n_cols;
    VORN_CHECK_AT(module, "n_rows == m_out->n_rows", n_rows == m_out->n_rows);
    VORN_CHECK_AT(module, "n_cols == m_out->n_cols", n_cols == m_out->n_cols);
    VORN_CHECK_AT(module, "m1->n_cols == m2->n_rows", m1->n_cols == m2->n_rows);
    VORN_CHECK_AT(module, "minfo->in1 == m1->vinfo", minfo->in1 == m1->vinfo);
    VORN_CHECK_AT(module, "minfo->in2 == m2->vinfo", minfo->in2 == m2->vinfo);
    VORN_CHECK_AT(module, "minfo->out == m_out->vinfo", minfo->out == m_out->vinfo);
    with_kernel(minfo, [&](const auto &k) { multiply_into_empty_parallel(k, m1, m2, m_out, executor); });
}

VORN_API void vorn_multiply_matrices_to_densematrix_parallel(const vorn_matrix *m1, const vorn_matrix *m2,
                                                             void *dense_out, size_t stride,
                                                             const vorn_multiply_info *minfo,
                                                             const vorn_executor *executor) {
    const int32_t n_cols = m2->n_cols;
    VORN_CHECK_AT(module, "stride >= n_cols * minfo->out->sizeof_value",
                  stride >= n_cols * minfo->out->sizeof_value);
    VORN_CHECK_AT(module, "m1->n_cols == m2->n_rows", m1->n_cols == m2->n_rows);
    VORN_CHECK_AT(module, "minfo->in1 == m1->vinfo", minfo->in1 == m1->vinfo);
    VORN_CHECK_AT(module, "minfo->in2 == m2->vinfo", minfo->in2 == m2->vinfo);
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
