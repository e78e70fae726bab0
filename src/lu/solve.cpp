// Solves with a factor: block by block from the last, forward with L and
// back with U, for each right-hand side of a dense block in turn; and with
// its transpose, block by block from the first, forward with U^T and back
// with L^T.
#include "lu_internal.hpp"

namespace vorn::detail::lu {

namespace {

// The augmentation's operations over the core's arithmetic (the caller's
// augmentation record or inlined doubles).
template <class A>
struct augmentation_ops {
    A a;
    // Over the ready modular records: the inverses of U's diagonal, by
    // position (see pivot_inverses).
    const uint64_t *inverse = nullptr;
    std::size_t size() const { return a.values.size(); }
    // yk = yk / d for the diagonal d of step k.
    void divide_pivot(void *yk, const void *d, int32_t k) const {
        if constexpr (is_modular_arithmetic<A>)
            store_word(yk, a.mod.mul(load_word(yk), inverse[k]));
        else
            a.divide(yk, d, yk);
    }
    void multiply(const void *x, const void *y, void *out) const { a.multiply(x, y, out); }
    void subtract(const void *x, const void *y, void *out) const { a.subtract(x, y, out); }
    void divide(const void *x, const void *y, void *out) const { a.divide(x, y, out); }
    // y[rows[t]] = y[rows[t]] - yk * f[t] for the entries of a factor
    // column (f's values `fsize` bytes each), through temp; each product is destroyed once it has been
    // subtracted.
    void subtract_column(char *y, const int32_t *rows, const char *f, std::size_t fsize, std::size_t count,
                         const void *yk, void *temp) const {
        const std::size_t s = size();
        if constexpr (is_double_arithmetic<A>) {
            const double v = load_double(yk);
            for (std::size_t t = 0; t < count; ++t) {
                char *yr = y + static_cast<std::size_t>(rows[t]) * sizeof(double);
                store_double(yr, load_double(yr) - v * load_double(f + t * sizeof(double)));
            }
            return;
        } else if constexpr (is_modular_arithmetic<A>) {
            modular_subtract_column(a.mod, y, rows, f, fsize, count, yk);
            return;
        }
        void *product = temp;
        for (std::size_t t = 0; t < count; ++t) {
            char *yr = y + static_cast<std::size_t>(rows[t]) * s;
            a.multiply(yk, f + t * fsize, product);
            a.subtract(yr, product, yr);
            a.values.destroy(product);
        }
    }
    // yk = yk - y[rows[t]] * f[t] for the entries of a factor column, in
    // their order, through temp.
    void subtract_dot(void *yk, const int32_t *rows, const char *f, std::size_t fsize, std::size_t count,
                      const char *y, void *temp) const {
        const std::size_t s = size();
        if constexpr (is_double_arithmetic<A>) {
            double v = load_double(yk);
            for (std::size_t t = 0; t < count; ++t)
                v = v - load_double(y + static_cast<std::size_t>(rows[t]) * sizeof(double)) *
                            load_double(f + t * sizeof(double));
            store_double(yk, v);
            return;
        } else if constexpr (is_modular_arithmetic<A>) {
            uint64_t v = load_word(yk);
            for (std::size_t t = 0; t < count; ++t)
                v = a.mod.sub(v,
                              a.mod.mul(load_word(y + static_cast<std::size_t>(rows[t]) * sizeof(uint64_t)),
                                        load_word(f + t * fsize)));
            store_word(yk, v);
            return;
        }
        for (std::size_t t = 0; t < count; ++t) {
            a.multiply(y + static_cast<std::size_t>(rows[t]) * s, f + t * fsize, temp);
            a.subtract(yk, temp, yk);
            a.values.destroy(temp);
        }
    }
};

// Block by block from the last: y = L \ y, then y = U \ y on the block's
// steps, in pivot order; U's entries above the block then carry the
// block's solution into the earlier blocks. Augmentation values come first
// in each product, coefficient values second.
// Blocks b0 .. b1 - 1 alone (all of them: the whole solve).
template <class A>
void solve_in_place(const A &a, const vorn_lu *lu, char *y, char *temp, int32_t b0, int32_t b1) {
    const std::size_t size = a.size(), csize = lu->vinfo->sizeof_value;
    for (int32_t b = b1 - 1; b >= b0; --b) {
        const int32_t k1 = lu->block_start[b], k2 = lu->block_start[b + 1];
        for (int32_t k = k1; k < k2; ++k) {
            const std::size_t begin = lu->lp[k];
            a.subtract_column(y, lu->li + begin, lu->lx + begin * csize, csize, lu->lp[k + 1] - begin,
                              y + static_cast<std::size_t>(k) * size, temp);
        }
        for (int32_t k = k2 - 1; k >= k1; --k) {
            char *yk = y + static_cast<std::size_t>(k) * size;
            const std::size_t diag = lu->up[k + 1] - 1;
            a.divide_pivot(yk, lu->ux + diag * csize, k);
            const std::size_t begin = lu->up[k];
            a.subtract_column(y, lu->ui + begin, lu->ux + begin * csize, csize, diag - begin, yk, temp);
        }
    }
}

// With (P A Q)^T = U^T L^T: block by block from the first, y = U^T \ y
// on the block's steps (U's entries above the block bring in the solution
// of the earlier blocks), then y = L^T \ y. Each value is reduced by its
// column's entries in their order, then divided by the diagonal.
template <class A>
void solve_transpose_in_place(const A &a, const vorn_lu *lu, char *y, char *temp, int32_t b0, int32_t b1) {
    const std::size_t size = a.size(), csize = lu->vinfo->sizeof_value;
    for (int32_t b = b0; b < b1; ++b) {
        const int32_t k1 = lu->block_start[b], k2 = lu->block_start[b + 1];
        for (int32_t k = k1; k < k2; ++k) {
            char *yk = y + static_cast<std::size_t>(k) * size;
            const std::size_t begin = lu->up[k], diag = lu->up[k + 1] - 1;
            a.subtract_dot(yk, lu->ui + begin, lu->ux + begin * csize, csize, diag - begin, y, temp);
            a.divide_pivot(yk, lu->ux + diag * csize, k);
        }
        for (int32_t k = k2 - 1; k >= k1; --k) {
            const std::size_t begin = lu->lp[k];
            a.subtract_dot(y + static_cast<std::size_t>(k) * size, lu->li + begin, lu->lx + begin * csize,
                           csize, lu->lp[k + 1] - begin, y, temp);
        }
    }
}

// Each right-hand side in turn is moved, row in[k] to position k, into the
// work vector, solved, and moved back, position k to row out[k]: p and q
// for A, q and p for A^T. Values move as bytes: each leaves the block once
// and returns once.
template <class A>
void solve_block(const A &a, const vorn_lu *lu, bool transposed, char *block, int cols, std::size_t stride,
                 char *y, char *temp) {
    // An empty system moves nothing, and its block may well be null.
    if (lu->n == 0) return;
    const std::size_t size = a.size();
    const int32_t *in = transposed ? lu->q : lu->p, *out = transposed ? lu->p : lu->q;
    for (int c = 0; c < cols; ++c) {
        char *base = block + static_cast<std::size_t>(c) * size;
        for (int32_t k = 0; k < lu->n; ++k)
            std::memcpy(y + static_cast<std::size_t>(k) * size,
                        base + static_cast<std::size_t>(in[k]) * stride, size);
        if (transposed)
            solve_transpose_in_place(a, lu, y, temp, 0, lu->n_blocks);
        else
            solve_in_place(a, lu, y, temp, 0, lu->n_blocks);
        for (int32_t k = 0; k < lu->n; ++k)
            std::memcpy(base + static_cast<std::size_t>(out[k]) * stride,
                        y + static_cast<std::size_t>(k) * size, size);
    }
}

// The inverses of U's diagonal modulo p, as the divide of the modular
// records finds them one by one (the unique inverse, 0 for 0), from a
// single inversion: the running product of the pivots, its inverse, and
// back, three products a pivot instead of a Euclidean algorithm for every
// pivot of every solve. A zero pivot (none in a factor that solves)
// would enter the product as 1 and take 0.
void pivot_inverses(const modulus_word &mod, const vorn_lu *lu, uint64_t *inverse) {
    const std::size_t csize = lu->vinfo->sizeof_value;
    const auto residue = [&](int32_t k) { return load_word(lu->ux + (lu->up[k + 1] - 1) * csize); };
    uint64_t run = 1;
    for (int32_t k = 0; k < lu->n; ++k) {
        const uint64_t d = residue(k);
        inverse[k] = run;
        run = mod.mul(run, d + static_cast<uint64_t>(d == 0));
    }
    uint64_t t = mod.inverse(run);
    for (int32_t k = lu->n - 1; k >= 0; --k) {
        const uint64_t d = residue(k), keep = uint64_t{0} - static_cast<uint64_t>(d != 0);
        inverse[k] = mod.mul(t, inverse[k]) & keep;
        t = mod.mul(t, d + static_cast<uint64_t>(d == 0));
    }
}

// The pivots' inverses for a solve over the ready modular records, held
// by `inverses`; false when memory runs out.
template <class A>
bool modular_inverses(const modulus_word &mod, const vorn_lu *lu, augmentation_ops<A> &ops, scratch_ptr &inverses) {
    inverses = scratch_alloc(static_cast<std::size_t>(lu->n) * sizeof(uint64_t));
    if (!inverses) return false;
    ops.inverse = static_cast<uint64_t *>(inverses.get());
    pivot_inverses(mod, lu, static_cast<uint64_t *>(inverses.get()));
    return true;
}

// The solve's arithmetic, chosen once for the call (over the ready modular
// records with the pivots' inverses), for run(ops); false when memory runs
// out.
template <class Run>
bool with_solve_arithmetic(const vorn_lu *lu, const vorn_gaussianaugmentation_info *gainfo, Run &&run) {
    const bool doubles =
        gainfo == &vorn_double_gaussianaugmentation_info && lu->vinfo == &vorn_double_value_info;
    return with_arithmetic(doubles, arithmetic_of(gainfo), [&](const auto &arith) {
        using A = std::decay_t<decltype(arith)>;
        augmentation_ops<A> ops{arith};
        scratch_ptr inverses;
        if constexpr (is_modular_arithmetic<A>) {
            if (!modular_inverses(arith.mod, lu, ops, inverses)) return false;
        }
        return run(static_cast<const augmentation_ops<A> &>(ops));
    });
}

// The work vector and one product, then the solve with the arithmetic of
// the call; false when memory runs out.
bool solve_with(const vorn_lu *lu, bool transposed, char *block, int cols, std::size_t stride,
                const vorn_gaussianaugmentation_info *gainfo) {
    const std::size_t size = gainfo->vinfo_augmentation->sizeof_value;
    scratch_ptr work = scratch_alloc(align_up(static_cast<std::size_t>(lu->n) * size) + size);
    if (!work) return false;
    char *y = static_cast<char *>(work.get()), *temp = y + align_up(static_cast<std::size_t>(lu->n) * size);
    return with_solve_arithmetic(lu, gainfo, [&](const auto &ops) {
        solve_block(ops, lu, transposed, block, cols, stride, y, temp);
        return true;
    });
}

// Over an executor: the right-hand sides of a factor whose blocks stand
// alone are solved in pieces of consecutive blocks (of at least
// block_min_work entries and steps, about 64 of them), each on its steps
// of work vectors shared by all pieces. Otherwise at most `column_pieces`
// pieces of right-hand sides, each with a work vector of its own; 16 share
// well among eight threads, and their work vectors stay few. Every work
// vector is made beforehand, so that running out of memory leaves the
// block untouched.
constexpr int column_pieces = 16;
constexpr std::size_t column_min_work = 1 << 17;
constexpr std::size_t block_target = 64, block_min_work = 4096;


bool solve_columns_parallel(const vorn_lu *lu, bool transposed, char *block, int cols, std::size_t stride,
                            const vorn_gaussianaugmentation_info *gainfo, const vorn_executor *executor) {
    const std::size_t size = gainfo->vinfo_augmentation->sizeof_value;
    const int per = (cols + column_pieces - 1) / column_pieces, count = (cols + per - 1) / per;
    const std::size_t vector = align_up(static_cast<std::size_t>(lu->n) * size), each = vector + align_up(size);
    scratch_ptr work = scratch_alloc(each * static_cast<std::size_t>(count));
    if (!work) return false;
    return with_solve_arithmetic(lu, gainfo, [&](const auto &ops) {
        return lu_pieces(executor, static_cast<std::size_t>(count),
                              [&](std::size_t begin, std::size_t end) {
                                  for (std::size_t p = begin; p < end; ++p) {
                                      char *y = static_cast<char *>(work.get()) + p * each;
                                      const int c0 = static_cast<int>(p) * per, c1 = std::min(cols, c0 + per);
                                      solve_block(ops, lu, transposed, block + static_cast<std::size_t>(c0) * size,
                                                  c1 - c0, stride, y, y + vector);
                                  }
                              });
    });
}

// The rows of piece p's steps between the block and the work vectors:
// into step k from row rows[k] (`in`), or back to it. Locals only, so that
// the copies, which may alias anything, do not make the loop reload them.
struct piece_rows {
    const vorn_lu *lu;
    const int32_t *first;
    char *ys;
    std::size_t vector;
    char *block;
    std::size_t stride;
    int cols;
    template <class A>
    void move(const A &a, std::size_t p, const int32_t *rows, bool in) const {
        const std::size_t size = a.size(), step = stride;
        const int32_t k1 = lu->block_start[first[p]], k2 = lu->block_start[first[p + 1]];
        for (int c = 0; c < cols; ++c) {
            char *y = ys + static_cast<std::size_t>(c) * vector;
            char *b = block + static_cast<std::size_t>(c) * size;
            for (int32_t k = k1; k < k2; ++k) {
                char *yk = y + static_cast<std::size_t>(k) * size, *bk = b + static_cast<std::size_t>(rows[k]) * step;
                if (in)
                    std::memcpy(yk, bk, size);
                else
                    std::memcpy(bk, yk, size);
            }
        }
    }
};

bool solve_blocks_parallel(const vorn_lu *lu, bool transposed, char *block, int cols, std::size_t stride,
                           const vorn_gaussianaugmentation_info *gainfo, const vorn_executor *executor) {
    const std::size_t size = gainfo->vinfo_augmentation->sizeof_value;
    const std::size_t first_room = align_up(sizeof(int32_t) * (static_cast<std::size_t>(lu->n_blocks) + 1));
    const std::size_t vector = align_up(static_cast<std::size_t>(lu->n) * size);
    scratch_ptr storage = scratch_alloc(first_room + vector * static_cast<std::size_t>(cols) +
                                        align_up(size) * static_cast<std::size_t>(lu->n_blocks));
    if (!storage) return false;
    auto *first = static_cast<int32_t *>(storage.get());
    char *ys = static_cast<char *>(storage.get()) + first_room, *temps = ys + vector * static_cast<std::size_t>(cols);
    const auto count = static_cast<std::size_t>(cut_blocks(lu->n_blocks, block_target, block_min_work, [&](int32_t b) {
        const int32_t k1 = lu->block_start[b], k2 = lu->block_start[b + 1];
        return static_cast<std::size_t>(k2 - k1) + (lu->lp[k2] - lu->lp[k1]) + (lu->up[k2] - lu->up[k1]);
    }, first));
    if (count == 1) return solve_with(lu, transposed, block, cols, stride, gainfo);
    const int32_t *in = transposed ? lu->q : lu->p, *out = transposed ? lu->p : lu->q;
    // Each right-hand side's values by step in ys, one vector after the
    // other; a piece reads its rows of the block, solves its blocks for
    // every right-hand side while its part of the factor is in cache, and
    // once every piece has read the block, writes its rows back.
    return with_solve_arithmetic(lu, gainfo, [&](const auto &ops) {
        const piece_rows rows{lu, first, ys, vector, block, stride, cols};
        return lu_pieces(executor, count,
                         [&](std::size_t begin, std::size_t end) {
                             for (std::size_t p = begin; p < end; ++p) {
                                 rows.move(ops, p, in, true);
                                 char *temp = temps + p * align_up(size);
                                 for (int c = 0; c < cols; ++c) {
                                     char *y = ys + static_cast<std::size_t>(c) * vector;
                                     if (transposed)
                                         solve_transpose_in_place(ops, lu, y, temp, first[p], first[p + 1]);
                                     else
                                         solve_in_place(ops, lu, y, temp, first[p], first[p + 1]);
                                 }
                             }
                         }) &&
               lu_pieces(executor, count, [&](std::size_t begin, std::size_t end) {
                   for (std::size_t p = begin; p < end; ++p) rows.move(ops, p, out, false);
               });
    });
}

}  // namespace

bool solve_dense_parallel(const vorn_lu *lu, bool transposed, char *block, int cols, std::size_t stride,
                          const vorn_gaussianaugmentation_info *gainfo, const vorn_executor *executor) {
    if (!executor || lu->n == 0 || cols == 0) return solve_with(lu, transposed, block, cols, stride, gainfo);
    if (lu->blocks_alone && lu->n_blocks > 1)
        return solve_blocks_parallel(lu, transposed, block, cols, stride, gainfo, executor);
    // Right-hand sides cheaper than waking threads stay on this one.
    const std::size_t work = (lu->lp[lu->n] + lu->up[lu->n] + static_cast<std::size_t>(lu->n)) * static_cast<std::size_t>(cols);
    if (cols > 1 && work >= column_min_work)
        return solve_columns_parallel(lu, transposed, block, cols, stride, gainfo, executor);
    return solve_with(lu, transposed, block, cols, stride, gainfo);
}

bool solve_dense(const vorn_lu *lu, char *block, int cols, std::size_t stride,
                 const vorn_gaussianaugmentation_info *gainfo) {
    return solve_with(lu, false, block, cols, stride, gainfo);
}

bool solve_transpose_dense(const vorn_lu *lu, char *block, int cols, std::size_t stride,
                           const vorn_gaussianaugmentation_info *gainfo) {
    return solve_with(lu, true, block, cols, stride, gainfo);
}

}  // namespace vorn::detail::lu
