// The factorization of a direct sum over an executor, every stage in
// pieces.
//
// When the rows and columns split, in their own order, into consecutive
// ranges such that no entry lies outside the squares the ranges make on
// the diagonal, the matrix is the direct sum of those squares, and every
// stage of the serial call keeps to one square at a time, as if it were a
// matrix of its own with its indices less its first:
//
// - The transversal takes the columns in order, each search from a column
//   meets only its square's rows and columns, and a mark is only compared
//   for equality with the column searching: each square's matching is the
//   one the square alone gets.
// - The strong components are searched from the nodes in order; a search
//   stays in the square of its root, and every node of a square is reached
//   before the first node of the next is tried. A square's timestamps are
//   those it gets alone plus the number of nodes before it, and only their
//   order and their equality are used, so its blocks come out as they do
//   alone, numbered after the blocks of the squares before it, each holding
//   its nodes in ascending order: the block form is the squares' forms one
//   after the other.
// - A block's fill-reducing order sees only the block's pattern, and the
//   column loop of a block reads only its rows, the steps before it and
//   its own row maxima.
//
// So consecutive squares are cut into pieces, each piece read, ordered and
// factored by the serial stages on its own (in storage of its own, from
// the walk of its rows), and the pieces' factors joined at their offsets:
// the serial call's factor, bit for bit. A square without a zero-free
// diagonal leaves the whole matrix without one, which the serial call
// factors as one block as it stands: then the pieces are dropped and the
// matrix goes the general way. The first failure in block order is the
// call's, as in blocks.cpp.
//
// The split is found from the heads of the lists alone: an entry (i, j)
// with i < s <= j puts a row below s at the head of column j, and one with
// j < s <= i a column below s at the head of row i, so s splits the matrix
// exactly when no row or column from s on has its head below s.
#include <algorithm>
#include <climits>

#include "lu_internal.hpp"

namespace vorn::detail::lu {

namespace {

// About 128 pieces, of at least 256 rows each: enough to share among eight
// threads unevenly fast, few enough that a piece's own arrays and its
// joining cost little beside its columns.
constexpr int32_t sum_target = 128, sum_min_rows = 256;

// Heads are read in pieces of this many indices.
constexpr int32_t head_lines = 2048;

struct square_piece {
    int32_t first, last;  // its rows and columns
    int status;
    int32_t singular;  // the column of A without a pivot, on VORN_LU_SINGULAR
    int nnz;           // its entries
    int32_t blocks_before;
    vorn_lu *own;  // its factor, in its own indices
};

// The smallest row or column at the head of any column or row from s on
// (INT32_MAX for none), in two parts that the heads' pieces fill at once:
// within[t], the smallest from t to the end of t's piece of head_lines
// indices, and after[c], the smallest past piece c.
struct lowest_heads {
    int32_t n;
    int32_t *within, *after;
    int32_t from(int32_t s) const { return std::min(within[s], after[s / head_lines]); }
};

bool find_heads(const vorn_matrix *m, const vorn_executor *executor, lowest_heads &h) {
    const int32_t n = h.n, count = (n + head_lines - 1) / head_lines;
    if (!lu_pieces(executor, static_cast<std::size_t>(count), [&](std::size_t begin, std::size_t end) {
            for (auto p = static_cast<int32_t>(begin); p < static_cast<int32_t>(end); ++p) {
                const int32_t first = p * head_lines, last = std::min(n, first + head_lines);
                for (int32_t t = first; t < last; ++t) {
                    int32_t low = INT32_MAX;
                    if (const vorn_element *e = m->cols[t]) low = static_cast<int32_t>(e->row);
                    if (const vorn_element *e = m->rows[t]) low = std::min(low, static_cast<int32_t>(e->col));
                    h.within[t] = low;
                }
                for (int32_t t = last - 1; t > first; --t)
                    h.within[t - 1] = std::min(h.within[t - 1], h.within[t]);
            }
        }))
        return false;
    h.after[count - 1] = INT32_MAX;
    for (int32_t c = count - 1; c > 0; --c) h.after[c - 1] = std::min(h.after[c], h.within[c * head_lines]);
    return true;
}

// The pieces: consecutive squares of at least `size` rows together, cut
// where the matrix splits; their number (at most n / size + 1).
int32_t cut_squares(const lowest_heads &h, int32_t size, square_piece *pieces) {
    int32_t count = 0;
    for (int32_t first = 0, s; first < h.n; first = s) {
        s = std::min(h.n, first + size);
        while (s < h.n && h.from(s) < s) ++s;
        pieces[count++] = square_piece{first, s, VORN_LU_OK, -1, 0, 0, nullptr};
    }
    return count;
}

// One piece from its rows to its factor of its own.
void factor_square(const vorn_matrix *m, const vorn_gaussian_info *ginfo, const vorn_lu_options &alone,
                   square_piece &p) {
    factor_input in;
    if (!read_square(m, p.first, p.last, alone, in)) {
        p.status = VORN_LU_NO_MEMORY;
        return;
    }
    p.nnz = in.a.nnz;
    int singular = -1;
    p.status = factor_read(in, m->vinfo, ginfo, alone, &p.own, &singular, true);
    if (p.status == VORN_LU_SINGULAR) p.singular = p.first + singular;
}

// Puts the piece's factor at its offsets in steps, L, U and blocks, and
// releases its own (the values moved).
void join_square(vorn_lu *lu, square_piece &p, std::size_t l_at, std::size_t u_at) {
    const vorn_lu *f = p.own;
    const int32_t at = p.first, steps = p.last - p.first;
    const std::size_t size = lu->vinfo->sizeof_value;
    for (int32_t k = 0; k < steps; ++k) {
        lu->p[at + k] = f->p[k] + at;
        lu->q[at + k] = f->q[k] + at;
        lu->lp[at + k] = l_at + f->lp[k];
        lu->up[at + k] = u_at + f->up[k];
    }
    for (int32_t b = 0; b < f->n_blocks; ++b) lu->block_start[p.blocks_before + b] = f->block_start[b] + at;
    for (std::size_t t = 0; t < f->lp[steps]; ++t) lu->li[l_at + t] = f->li[t] + at;
    for (std::size_t t = 0; t < f->up[steps]; ++t) lu->ui[u_at + t] = f->ui[t] + at;
    std::memcpy(lu->lx + l_at * size, f->lx, f->lp[steps] * size);
    std::memcpy(lu->ux + u_at * size, f->ux, f->up[steps] * size);
    lu_release(p.own, 0, 0);
    p.own = nullptr;
}

// The pieces, each factor released with its values unless it was joined.
struct square_table {
    scratch_ptr storage;
    square_piece *pieces = nullptr;
    int32_t count = 0;
    ~square_table() {
        for (int32_t p = 0; p < count; ++p)
            if (vorn_lu *f = pieces[p].own) lu_release(f, f->lp[f->n], f->up[f->n]);
    }
};

// The pieces' factors joined into one, into *result; false when memory
// runs out (nothing then made).
bool join_squares(const vorn_matrix *m, const vorn_executor *executor, square_table &t, vorn_lu **result) {
    const int32_t n = m->n_rows;
    std::size_t l_total = 0, u_total = 0;
    int32_t blocks = 0;
    bool alone = true;
    // Where each piece goes: a prefix sum over the pieces.
    scratch_ptr offsets_storage = scratch_alloc(sizeof(std::size_t) * 2 * static_cast<std::size_t>(t.count));
    if (!offsets_storage) return false;
    auto *offsets = static_cast<std::size_t *>(offsets_storage.get());
    for (int32_t p = 0; p < t.count; ++p) {
        const vorn_lu *f = t.pieces[p].own;
        offsets[2 * p] = l_total;
        offsets[2 * p + 1] = u_total;
        t.pieces[p].blocks_before = blocks;
        l_total += f->lp[f->n];
        u_total += f->up[f->n];
        blocks += f->n_blocks;
        // No entry of a direct sum lies above its squares.
        alone = alone && f->blocks_alone;
    }
    vorn_lu *lu = lu_alloc(n, n, m->vinfo, 0);
    if (!lu) return false;
    const std::size_t size = m->vinfo->sizeof_value;
    if (!reserve(lu->li, lu->lx, lu->l_cap, 0, l_total, size) ||
        !reserve(lu->ui, lu->ux, lu->u_cap, 0, u_total, size) ||
        !lu_pieces(executor, static_cast<std::size_t>(t.count), [&](std::size_t begin, std::size_t end) {
            for (std::size_t p = begin; p < end; ++p)
                join_square(lu, t.pieces[p], offsets[2 * p], offsets[2 * p + 1]);
        })) {
        lu_release(lu, 0, 0);
        return false;
    }
    lu->n_blocks = blocks;
    lu->block_start[blocks] = n;
    lu->lp[n] = l_total;
    lu->up[n] = u_total;
    lu->blocks_alone = alone;
    *result = lu;
    return true;
}

}  // namespace

int factor_direct_sum(const vorn_matrix *m, const vorn_gaussian_info *ginfo, const vorn_lu_options &options,
                      vorn_lu **result, int *singular_col) {
    const int32_t n = m->n_rows, size = std::max(sum_min_rows, (n + sum_target - 1) / sum_target);
    if (n <= size) return not_a_direct_sum;  // one piece at most
    square_table t;
    {
        const auto chunks = static_cast<std::size_t>((n + head_lines - 1) / head_lines);
        const auto bound = static_cast<std::size_t>(n / size + 1);
        scratch_ptr heads_storage = scratch_alloc(sizeof(int32_t) * (static_cast<std::size_t>(n) + chunks));
        t.storage = scratch_alloc(sizeof(square_piece) * bound);
        if (!heads_storage || !t.storage) return VORN_LU_NO_MEMORY;
        auto *within = static_cast<int32_t *>(heads_storage.get());
        lowest_heads h{n, within, within + n};
        if (!find_heads(m, options.executor, h)) return VORN_LU_NO_MEMORY;
        t.pieces = static_cast<square_piece *>(t.storage.get());
        t.count = cut_squares(h, size, t.pieces);
        if (t.count < 2) return not_a_direct_sum;
    }
    vorn_lu_options alone = options;
    alone.executor = nullptr;
    alone.progress = nullptr;
    progress_share progress{options, n};
    if (!lu_pieces(options.executor, static_cast<std::size_t>(t.count),
                   [&](std::size_t begin, std::size_t end) {
                       for (std::size_t p = begin; p < end; ++p) {
                           square_piece &pc = t.pieces[p];
                           factor_square(m, ginfo, alone, pc);
                           if (pc.status == VORN_LU_OK) progress.add(pc.last - pc.first);
                       }
                   }))
        return VORN_LU_NO_MEMORY;
    std::size_t nnz = 0;
    for (int32_t p = 0; p < t.count; ++p) {
        if (t.pieces[p].status == no_zero_free_diagonal) return not_a_direct_sum;
        nnz += static_cast<std::size_t>(t.pieces[p].nnz);
    }
    // The serial read's limit on the whole matrix's entries, before anything.
    if (nnz > INT32_MAX / 4) return VORN_LU_NO_MEMORY;
    for (int32_t p = 0; p < t.count; ++p) {
        const square_piece &pc = t.pieces[p];
        if (pc.status == VORN_LU_OK) continue;
        if (pc.status == VORN_LU_SINGULAR && singular_col) *singular_col = pc.singular;
        return pc.status;
    }
    if (!join_squares(m, options.executor, t, result)) return VORN_LU_NO_MEMORY;
    progress.finish();
    return VORN_LU_OK;
}

}  // namespace vorn::detail::lu
