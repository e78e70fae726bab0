// The pre-ordering: block triangular form, then a fill-reducing order of
// each diagonal block (AMD on the block plus its transpose, or COLAMD).
#include <amd.h>
#include <btf.h>
#include <colamd.h>

#include <algorithm>
#include <atomic>

#include "lu_internal.hpp"

namespace vorn::detail::lu {

namespace {

// The BTF of A; a structurally singular A (no zero-free diagonal exists)
// stays one block as it stands, for the factorization to report.
void order_btf(order_work &o, pre_order &out) {
    double effort;
    int matched = 0;
    out.n_blocks = btf_order(o.n, const_cast<int *>(o.ap), const_cast<int *>(o.ai), 0.0, &effort, o.rows,
                             o.cols, out.block_start, &matched, o.btf);
    o.zero_free = matched == o.n;
    if (!o.zero_free) {
        for (int k = 0; k < o.n; ++k) o.rows[k] = o.cols[k] = k;
        out.n_blocks = 1;
        out.block_start[0] = 0;
        out.block_start[1] = o.n;
    }
    for (int k = 0; k < o.n; ++k) o.rpos[o.rows[k]] = k;
}

// Room for the pattern of the largest block of two or more steps (counted
// through its columns, an upper bound); false when memory runs out.
bool pattern_alloc(order_work &o, const pre_order &out) {
    std::size_t room = 1;
    for (int32_t b = 0; b < out.n_blocks; ++b) {
        const int k1 = out.block_start[b], k2 = out.block_start[b + 1];
        if (k2 - k1 < 2) continue;
        std::size_t count = 0;
        for (int c = k1; c < k2; ++c)
            count += static_cast<std::size_t>(o.ap[o.cols[c] + 1] - o.ap[o.cols[c]]);
        if (count > room) room = count;
    }
    o.pattern_storage = scratch_alloc(sizeof(int) * room);
    o.bi = static_cast<int *>(o.pattern_storage.get());
    return o.bi != nullptr;
}

// The pattern of the diagonal block of steps k1 .. k2 - 1 of the BTF, in
// local indices; its number of entries.
int block_pattern(order_work &o, int k1, int k2) {
    int pos = 0;
    o.bp[0] = 0;
    for (int c = 0; c < k2 - k1; ++c) {
        const int j = o.cols[k1 + c];
        for (int t = o.ap[j]; t < o.ap[j + 1]; ++t) {
            // Block upper triangular: no entry lies below the block.
            const int r = o.rpos[o.ai[t]];
            if (r >= k1) o.bi[pos++] = r - k1;
        }
        o.bp[c + 1] = pos;
    }
    return pos;
}

// Orders one block of two or more steps into o.perm; false when an
// ordering fails (for lack of memory). A dense block keeps its order: every
// order fills it completely, so AMD has nothing to find.
bool order_block(order_work &o, int ordering, int k1, int k2, pre_order &out) {
    const int size = k2 - k1, nnz = block_pattern(o, k1, k2);
    out.in_blocks += static_cast<std::size_t>(nnz);
    if (ordering == VORN_LU_ORDER_AMD && int64_t{nnz} == int64_t{size} * size) {
        for (int c = 0; c < size; ++c) o.perm[c] = c;
        out.l_estimate += 0.5 * size * (size - 1.0);
        return true;
    }
    if (ordering == VORN_LU_ORDER_AMD) {
        double info[AMD_INFO];
        const int status = amd_order(size, o.bp, o.bi, o.perm, nullptr, info);
        out.l_estimate += info[AMD_LNZ];
        return status == AMD_OK || status == AMD_OK_BUT_JUMBLED;
    }
    // COLAMD works in place and needs more room than the pattern.
    const std::size_t room = colamd_recommended(nnz, size, size);
    if (room == 0 || room > INT32_MAX) return false;
    scratch_ptr storage = scratch_alloc(sizeof(int) * room);
    if (!storage) return false;
    int *rows = static_cast<int *>(storage.get());
    std::memcpy(rows, o.bi, sizeof(int) * static_cast<std::size_t>(nnz));
    int stats[COLAMD_STATS];
    if (!colamd(size, size, static_cast<int>(room), rows, o.bp, nullptr, stats)) return false;
    for (int c = 0; c < size; ++c) o.perm[c] = o.bp[c];
    return true;
}

// The whole pre-ordering: q, the preferred rows and the blocks. The
// natural order is one block of A as it stands. The automatic choice is AMD
// when the BTF found a zero-free diagonal, which the pivot rule then prefers
// and which AMD's symmetric order keeps on the diagonal; without one (A is
// then structurally singular) there is no diagonal to keep, and COLAMD's
// order suits any choice of rows. False when memory runs out.
}  // namespace

// One block's order into q and the preferred rows; false when its ordering
// fails.
bool order_one(order_work &o, int ordering, int32_t b, pre_order &out) {
    const int k1 = out.block_start[b], k2 = out.block_start[b + 1];
    if (k2 - k1 == 1)
        o.perm[0] = 0;
    else if (!order_block(o, ordering, k1, k2, out))
        return false;
    for (int t = 0; t < k2 - k1; ++t) {
        out.q[k1 + t] = o.cols[k1 + o.perm[t]];
        out.prefer[k1 + t] = o.rows[k1 + o.perm[t]];
    }
    return true;
}

// Over an executor the blocks are ordered in pieces of consecutive blocks
// at once, each piece with its own room for a block's pattern and order,
// and each block's counts kept apart, to be summed in block order as one
// thread sums them.
constexpr std::size_t order_target = 64, order_min_work = 4096;

struct block_counts {
    double l_estimate;
    std::size_t in_blocks;
};

bool order_piece(const order_work &shared, int ordering, int32_t b0, int32_t b1, pre_order &out,
                 block_counts *counts) {
    std::size_t room = 1, steps = 1;
    for (int32_t b = b0; b < b1; ++b) {
        const int k1 = out.block_start[b], k2 = out.block_start[b + 1];
        std::size_t count = 0;
        for (int c = k1; c < k2; ++c) count += static_cast<std::size_t>(shared.ap[shared.cols[c] + 1] - shared.ap[shared.cols[c]]);
        room = std::max(room, count);
        steps = std::max(steps, static_cast<std::size_t>(k2 - k1));
    }
    scratch_ptr storage = scratch_alloc(sizeof(int) * (room + 2 * steps + 1));
    if (!storage) return false;
    order_work o{};
    o.n = shared.n;
    o.zero_free = shared.zero_free;
    o.ap = shared.ap;
    o.ai = shared.ai;
    o.rows = shared.rows;
    o.cols = shared.cols;
    o.rpos = shared.rpos;
    o.bi = static_cast<int *>(storage.get());
    o.bp = o.bi + room;
    o.perm = o.bp + steps + 1;
    for (int32_t b = b0; b < b1; ++b) {
        pre_order own = out;
        own.l_estimate = 0.0;
        own.in_blocks = 0;
        if (!order_one(o, ordering, b, own)) return false;
        counts[b] = {own.l_estimate, own.in_blocks};
    }
    return true;
}

bool order_blocks_parallel(const columns &a, int ordering, order_work &o, pre_order &out,
                           const vorn_executor *executor) {
    const auto blocks = static_cast<std::size_t>(out.n_blocks);
    scratch_ptr storage = scratch_alloc(align_up(sizeof(block_counts) * blocks) + sizeof(int32_t) * (blocks + 1));
    if (!storage) return false;
    auto *counts = static_cast<block_counts *>(storage.get());
    auto *first = reinterpret_cast<int32_t *>(static_cast<char *>(storage.get()) + align_up(sizeof(block_counts) * blocks));
    const auto count = static_cast<std::size_t>(cut_blocks(out.n_blocks, order_target, order_min_work, [&](int32_t b) {
        std::size_t work = 0;
        for (int c = out.block_start[b]; c < out.block_start[b + 1]; ++c)
            work += 1 + static_cast<std::size_t>(a.start[o.cols[c] + 1] - a.start[o.cols[c]]);
        return work;
    }, first));
    std::atomic<bool> failed{false};
    if (!lu_pieces(executor, count, [&](std::size_t begin, std::size_t end) {
            for (std::size_t p = begin; p < end; ++p)
                if (!order_piece(o, ordering, first[p], first[p + 1], out, counts)) failed.store(true);
        }) ||
        failed.load())
        return false;
    for (int32_t b = 0; b < out.n_blocks; ++b) {
        out.in_blocks += counts[b].in_blocks;
        if (out.block_start[b + 1] - out.block_start[b] > 1) out.l_estimate += counts[b].l_estimate;
    }
    return true;
}

bool order_steps(const columns &a, int ordering, order_work &o, pre_order &out, const vorn_executor *executor,
                 bool zero_free_only) {
    const int32_t n = a.n;
    if (ordering == VORN_LU_ORDER_NATURAL || n == 0) {
        for (int32_t k = 0; k < n; ++k) out.q[k] = out.prefer[k] = k;
        out.n_blocks = n ? 1 : 0;
        out.block_start[0] = 0;
        out.block_start[out.n_blocks] = n;
        out.in_blocks = static_cast<std::size_t>(a.nnz);
        return true;
    }
    o.n = a.n;
    o.ap = a.start;
    o.ai = a.row;
    order_btf(o, out);
    if (zero_free_only && !o.zero_free) return true;
    if (ordering == VORN_LU_ORDER_AUTO) ordering = o.zero_free ? VORN_LU_ORDER_AMD : VORN_LU_ORDER_COLAMD;
    out.estimated = ordering == VORN_LU_ORDER_AMD;
    if (executor && out.n_blocks > 1) return order_blocks_parallel(a, ordering, o, out, executor);
    if (!pattern_alloc(o, out)) return false;
    for (int32_t b = 0; b < out.n_blocks; ++b)
        if (!order_one(o, ordering, b, out)) return false;
    return true;
}

}  // namespace vorn::detail::lu
