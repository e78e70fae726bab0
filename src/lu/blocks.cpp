// The numeric factorization of the diagonal blocks spread over an executor.
//
// The blocks of the block triangular form are independent until the solve:
// a block's columns reach only its own rows, its pivots are its own rows,
// and the entries of A above it are stored as they are. So consecutive
// blocks are cut into pieces of about equal work (fixed by the matrix
// alone), and each piece is factored on its own, as a matrix of its own:
// its columns restricted to their blocks' rows, its rows renumbered in
// ascending order (every comparison of rows, and so every tie among pivot
// candidates, comes out as before), by the same column loop as one thread
// runs. Each piece then holds exactly the values the whole factorization
// computes for its steps, in the same order. The joining puts each piece's
// L and U at its offset in the factor (the sum of the pieces before it),
// its steps and rows turned back into the whole matrix's, with the entries
// above the blocks first in each column of U as the serial loop puts them.
//
// A piece works in storage of its own, made when it starts and released
// when it is joined: no lock, and no write to what another piece reads.
// The first failure in block order is the call's, as on one thread: a
// piece stops at its first failing column, the pieces are in block order,
// and every piece before a failing one succeeded.
#include <algorithm>
#include <atomic>
#include <new>

#include "lu_internal.hpp"

namespace vorn::detail::lu {

namespace {

// Pieces of at least this much work (steps plus entries), about 128 of
// them: enough to share among eight threads unevenly fast, few enough that
// a piece's own arrays and its joining cost little beside its columns.
constexpr std::size_t piece_target = 128, piece_min_work = 2048;

struct piece {
    int32_t b0, b1, k0, k1;  // its blocks and steps
    int status;
    int32_t singular;      // the column of A without a pivot, on VORN_LU_SINGULAR
    std::size_t above;     // entries of A above the blocks in its columns
    vorn_lu *own;          // its factor, in its own steps and rows
};

// Tells `progress` of the pieces done, one call at a time from whichever
// thread finishes a piece: a thread that finds another reporting leaves
// the report to it, and the reporter looks again once it is through, so no
// piece goes untold. Sequentially consistent, so that the look again sees
// every count added before a thread found the reporter busy.
struct progress_share {
    const vorn_lu_options &options;
    int32_t total;
    std::atomic<int32_t> done{0};
    std::atomic<bool> busy{false};
    std::atomic<int32_t> told{0};  // written by the reporter only, read by all
    int32_t due() const { return done.load() / VORN_LU_PROGRESS_STEP * VORN_LU_PROGRESS_STEP; }
    void add(int32_t steps) {
        done.fetch_add(steps);
        if (!options.progress) return;
        while (due() > told.load() && !busy.exchange(true)) {
            const int32_t now = due();
            if (now > told.load()) {
                told.store(now);
                options.progress(options.progress_context, now, total);
            }
            busy.store(false);
        }
    }
    // On the calling thread once every piece is done: the closing call.
    void finish() {
        if (options.progress && told.load() != total) options.progress(options.progress_context, total, total);
    }
};

// What every piece reads, and the arrays by row of A that the pieces share,
// each row written by the piece whose blocks hold it: block_of (the block
// of each row), own_row (its row in its piece) and pinv (its step).
struct shared {
    const columns &a;
    const vorn_gaussian_info *ginfo;
    vorn_lu_options options;  // the pieces': no executor, no progress
    vorn_lu *lu;
    const int32_t *prefer;
    int32_t *block_of, *own_row, *pinv;
    piece *pieces;
    progress_share &progress;
};

// The piece's columns restricted to their blocks' rows, in its own rows;
// its count of entries above the blocks into `p.above`.
void count_piece(const shared &s, piece &p, columns &own) {
    const columns &a = s.a;
    const vorn_lu *lu = s.lu;
    own.start[0] = 0;
    int nnz = 0;
    p.above = 0;
    for (int32_t b = p.b0; b < p.b1; ++b)
        for (int32_t k = lu->block_start[b]; k < lu->block_start[b + 1]; ++k) {
            const int32_t col = lu->q[k];
            for (int t = a.start[col]; t < a.start[col + 1]; ++t)
                if (s.block_of[a.row[t]] == b)
                    ++nnz;
                else
                    ++p.above;
            own.start[k - p.k0 + 1] = nnz;
        }
    own.nnz = nnz;
}

void fill_piece(const shared &s, const piece &p, const int32_t *rows, columns &own) {
    const columns &a = s.a;
    const vorn_lu *lu = s.lu;
    int used = 0;
    for (int32_t b = p.b0; b < p.b1; ++b)
        for (int32_t k = lu->block_start[b]; k < lu->block_start[b + 1]; ++k) {
            const int32_t col = lu->q[k];
            for (int t = a.start[col]; t < a.start[col + 1]; ++t) {
                const int32_t i = a.row[t];
                if (s.block_of[i] != b) continue;
                own.row[used] = s.own_row[i];
                std::memcpy(own.values + static_cast<std::size_t>(used) * a.size, a.value(t), a.size);
                ++used;
            }
        }
    if (own.row_max)
        for (int32_t r = 0; r < p.k1 - p.k0; ++r) own.row_max[r] = a.row_max[rows[r]];
}

// The piece's factor of its own, in its own steps; its rows of A, and their
// steps, into the factor's p and the shared pinv.
int factor_own(const shared &s, piece &p, const int32_t *rows, columns &own, lu_work &w) {
    const vorn_lu *lu = s.lu;
    const int32_t m = p.k1 - p.k0;
    // The room the ordering predicted for the whole factor, the piece's
    // share by its entries, so that its triangles rarely grow.
    const double share = static_cast<double>(own.nnz) / static_cast<double>(s.a.nnz > 0 ? s.a.nnz : 1);
    const auto room = static_cast<std::size_t>(share * static_cast<double>(std::max(lu->l_cap, lu->u_cap)));
    vorn_lu *f = lu_alloc(m, m, lu->vinfo, std::max(room, static_cast<std::size_t>(own.nnz)) + 1);
    if (!f) return VORN_LU_NO_MEMORY;
    for (int32_t c = 0; c < m; ++c) {
        f->q[c] = c;
        w.prefer[c] = s.own_row[s.prefer[p.k0 + c]];
    }
    f->n_blocks = p.b1 - p.b0;
    for (int32_t b = p.b0; b <= p.b1; ++b) f->block_start[b - p.b0] = lu->block_start[b] - p.k0;
    work_reset(m, w);
    int own_singular = -1;
    const int status = factor_columns(own, s.ginfo, s.options, f, w, &own_singular);
    if (status != VORN_LU_OK) {
        if (status == VORN_LU_SINGULAR) p.singular = lu->q[p.k0 + own_singular];
        lu_release(f, f->lp[m], f->up[m]);
        return status;
    }
    for (int32_t c = 0; c < m; ++c) {
        const int32_t i = rows[f->p[c]];
        s.lu->p[p.k0 + c] = i;
        s.pinv[i] = p.k0 + c;
    }
    p.own = f;
    return VORN_LU_OK;
}

// One piece from its rows to its factor of its own.
int factor_piece(const shared &s, piece &p) {
    const int32_t m = p.k1 - p.k0;
    scratch_ptr rows_storage = scratch_alloc(sizeof(int32_t) * static_cast<std::size_t>(m));
    scratch_ptr start = scratch_alloc(sizeof(int) * (static_cast<std::size_t>(m) + 2));
    if (!rows_storage || !start) return VORN_LU_NO_MEMORY;
    auto *rows = static_cast<int32_t *>(rows_storage.get());
    for (int32_t c = 0; c < m; ++c) rows[c] = s.prefer[p.k0 + c];
    std::sort(rows, rows + m);
    for (int32_t r = 0; r < m; ++r) s.own_row[rows[r]] = r;
    columns own{};
    own.n = own.n_rows = m;
    own.size = s.a.size;
    own.start = static_cast<int *>(start.get());
    count_piece(s, p, own);
    order_work o{};
    lu_work w{};
    scratch_ptr block = workspace_alloc(own, s.a.row_max != nullptr, o, w);
    if (!block) return VORN_LU_NO_MEMORY;
    fill_piece(s, p, rows, own);
    return factor_own(s, p, rows, own, w);
}

// Puts the piece's L and U at their offsets, with the entries of A above
// its blocks first in each column of U, and releases its own factor (the
// values moved).
void join_piece(const shared &s, piece &p, std::size_t l_at, std::size_t u_at) {
    const columns &a = s.a;
    vorn_lu *lu = s.lu;
    const vorn_lu *f = p.own;
    const std::size_t size = a.size;
    const int32_t m = p.k1 - p.k0;
    for (std::size_t t = 0; t < f->lp[m]; ++t) lu->li[l_at + t] = f->li[t] + p.k0;
    std::memcpy(lu->lx + l_at * size, f->lx, f->lp[m] * size);
    std::size_t u = u_at;
    for (int32_t b = p.b0; b < p.b1; ++b)
        for (int32_t k = lu->block_start[b]; k < lu->block_start[b + 1]; ++k) {
            const int32_t c = k - p.k0, col = lu->q[k];
            lu->lp[k] = l_at + f->lp[c];
            lu->up[k] = u;
            for (int t = a.start[col]; t < a.start[col + 1]; ++t) {
                const int32_t i = a.row[t];
                if (s.block_of[i] == b) continue;
                lu->ui[u] = s.pinv[i];
                value_duplicate(lu->vinfo, a.value(t), lu->ux + u++ * size);
            }
            const std::size_t begin = f->up[c], count = f->up[c + 1] - begin;
            for (std::size_t t = 0; t < count; ++t) lu->ui[u + t] = f->ui[begin + t] + p.k0;
            std::memcpy(lu->ux + u * size, f->ux + begin * size, count * size);
            u += count;
        }
    lu_release(p.own, 0, 0);
    p.own = nullptr;
}

// The pieces' arrays, in one block, each piece's factor released with its
// values unless it was joined.
struct piece_table {
    scratch_ptr storage;
    piece *pieces = nullptr;
    int32_t *first = nullptr;
    int32_t count = 0;
    ~piece_table() {
        for (int32_t p = 0; p < count; ++p)
            if (vorn_lu *f = pieces[p].own) lu_release(f, f->lp[f->n], f->up[f->n]);
    }
};

bool pieces_alloc(const columns &a, const vorn_lu *lu, piece_table &t) {
    const auto blocks = static_cast<std::size_t>(lu->n_blocks);
    t.storage = scratch_alloc(align_up(sizeof(int32_t) * (blocks + 1)) + sizeof(piece) * blocks);
    if (!t.storage) return false;
    t.first = static_cast<int32_t *>(t.storage.get());
    t.pieces = reinterpret_cast<piece *>(static_cast<char *>(t.storage.get()) + align_up(sizeof(int32_t) * (blocks + 1)));
    const int32_t count = cut_blocks(lu->n_blocks, piece_target, piece_min_work, [&](int32_t b) {
        std::size_t work = 0;
        for (int32_t k = lu->block_start[b]; k < lu->block_start[b + 1]; ++k)
            work += 1 + static_cast<std::size_t>(a.start[lu->q[k] + 1] - a.start[lu->q[k]]);
        return work;
    }, t.first);
    for (int32_t p = 0; p < count; ++p) {
        const int32_t b0 = t.first[p], b1 = t.first[p + 1];
        t.pieces[p] = piece{b0, b1, lu->block_start[b0], lu->block_start[b1], VORN_LU_OK, -1, 0, nullptr};
    }
    t.count = count;
    return true;
}

// Whether one piece holds more than half of the steps and entries.
bool dominant_piece(const columns &a, const vorn_lu *lu, const piece_table &t) {
    std::size_t total = 0, largest = 0;
    for (int32_t p = 0; p < t.count; ++p) {
        std::size_t piece_work = 0;
        for (int32_t k = t.pieces[p].k0; k < t.pieces[p].k1; ++k)
            piece_work += 1 + static_cast<std::size_t>(a.start[lu->q[k] + 1] - a.start[lu->q[k]]);
        total += piece_work;
        largest = std::max(largest, piece_work);
    }
    return 2 * largest > total;
}

// Every piece joined at its offsets; false when the factor's room cannot
// grow to hold them.
bool join_pieces(const shared &s, piece_table &t) {
    vorn_lu *lu = s.lu;
    std::size_t l_total = 0, u_total = 0;
    for (int32_t p = 0; p < t.count; ++p) {
        const vorn_lu *f = t.pieces[p].own;
        l_total += f->lp[f->n];
        u_total += f->up[f->n] + t.pieces[p].above;
    }
    const std::size_t size = lu->vinfo->sizeof_value;
    if (!reserve(lu->li, lu->lx, lu->l_cap, 0, l_total, size) ||
        !reserve(lu->ui, lu->ux, lu->u_cap, 0, u_total, size))
        return false;
    // The offsets in place of the counts, on the calling thread: a prefix
    // sum over the pieces.
    scratch_ptr offsets_storage = scratch_alloc(sizeof(std::size_t) * 2 * static_cast<std::size_t>(t.count));
    if (!offsets_storage) return false;
    auto *offsets = static_cast<std::size_t *>(offsets_storage.get());
    std::size_t l_at = 0, u_at = 0;
    for (int32_t p = 0; p < t.count; ++p) {
        const vorn_lu *f = t.pieces[p].own;
        offsets[2 * p] = l_at;
        offsets[2 * p + 1] = u_at;
        l_at += f->lp[f->n];
        u_at += f->up[f->n] + t.pieces[p].above;
    }
    if (!lu_pieces(s.options.executor, static_cast<std::size_t>(t.count),
                        [&](std::size_t begin, std::size_t end) {
                            for (std::size_t p = begin; p < end; ++p)
                                join_piece(s, t.pieces[p], offsets[2 * p], offsets[2 * p + 1]);
                        }))
        return false;
    lu->lp[lu->n] = l_total;
    lu->up[lu->n] = u_total;
    return true;
}

}  // namespace

int factor_blocks(const columns &a, const vorn_gaussian_info *ginfo, const vorn_lu_options &options,
                  vorn_lu *lu, lu_work &w, int *singular_col) {
    lu->lp[lu->n] = lu->up[lu->n] = 0;  // nothing stored until the join
    piece_table t;
    if (!pieces_alloc(a, lu, t)) return VORN_LU_NO_MEMORY;
    vorn_lu_options alone = options;
    alone.executor = nullptr;
    // One piece, or one that holds most of the work (a large block), gains
    // nothing from the others running beside it: the serial loop.
    if (t.count == 1 || dominant_piece(a, lu, t)) return factor_columns(a, ginfo, alone, lu, w, singular_col);
    alone.progress = nullptr;
    progress_share progress{options, lu->n};
    // The work's arrays by row that the column loop no longer needs here:
    // visited and scattered hold each row's block and its row in its piece.
    const shared s{a, ginfo, alone, lu, w.prefer, w.visited, w.scattered, w.pinv, t.pieces, progress};
    for (int32_t b = 0; b < lu->n_blocks; ++b)
        for (int32_t k = lu->block_start[b]; k < lu->block_start[b + 1]; ++k) s.block_of[w.prefer[k]] = b;
    if (!lu_pieces(options.executor, static_cast<std::size_t>(t.count),
                        [&](std::size_t begin, std::size_t end) {
                            for (std::size_t p = begin; p < end; ++p) {
                                piece &pc = t.pieces[p];
                                pc.status = factor_piece(s, pc);
                                if (pc.status == VORN_LU_OK) progress.add(pc.k1 - pc.k0);
                            }
                        }))
        return VORN_LU_NO_MEMORY;
    for (int32_t p = 0; p < t.count; ++p) {
        const piece &pc = t.pieces[p];
        if (pc.status == VORN_LU_OK) continue;
        if (pc.status == VORN_LU_SINGULAR && singular_col) *singular_col = pc.singular;
        return pc.status;
    }
    if (!join_pieces(s, t)) return VORN_LU_NO_MEMORY;
    progress.finish();
    return VORN_LU_OK;
}

}  // namespace vorn::detail::lu
