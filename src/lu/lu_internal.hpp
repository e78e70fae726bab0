// The LU's internal shapes: the factor object, the matrix read into
// columns, the pre-ordering and the factorization's workspace, and the
// functions each stage offers the next.
#pragma once

#include "../core/pieces.hpp"
#include "../vorn_core.hpp"

// L is unit lower triangular without its diagonal, U upper triangular with
// its diagonal last in each column. Row indices are in pivot order. Values
// lie contiguously, sizeof_value bytes each, in the order of the indices.
// Diagonal block b holds the steps block_start[b] .. block_start[b + 1] - 1;
// U's columns also hold the entries of A above the diagonal blocks, first in
// each column, with their positions in pivot order.
//
// A rank-revealing factor of an n x n_cols matrix has one block of `rank`
// steps: L is n x rank, U rank x rank, and F holds, for each column of A
// without a pivot, its entries in the rows pivotal before it (by step), so
// that P A Q = L [U F]. Any other factor is square with rank n and no F.
struct vorn_lu {
    int32_t n;       // rows of A: the length of every row-indexed array
    int32_t n_cols;  // columns of A
    int32_t rank;    // steps with a pivot
    const vorn_value_info *vinfo;
    int32_t n_blocks;
    void *index_block;      // owns lp, up, fp, block_start, p and q
    std::size_t *lp, *up;   // column starts of the steps, rank + 1 used
    std::size_t *fp;        // column starts of F, n_cols - rank + 1 used
    int32_t *block_start;   // n_blocks + 1 used
    int32_t *p;             // p[k]: the row of A pivotal at step k, then the rows without a pivot
    int32_t *q;             // q[k]: the column of A factored at step k, then the columns without one
    int32_t *li, *ui, *fi;  // row indices
    char *lx, *ux, *fx;     // values
    std::size_t l_cap, u_cap, f_cap;
    std::size_t f_count;  // values stored in F
    void *refill;         // what vorn_lu_refactor works in (refactor.hpp), or null
    bool stale;           // a refactorization stopped part way: the values mix two matrices
    bool blocks_alone;    // no entry above the diagonal blocks: each block solves on its own
};

namespace vorn::detail::lu {

// ---------------------------------------------------------------------------
// The factor object (storage.cpp)
// ---------------------------------------------------------------------------

// A factor of an n x n_cols matrix with room for `cap` entries in each of
// L and U (rank n, F empty, until the factorization says otherwise); null
// when memory runs out.
vorn_lu *lu_alloc(int32_t n, int32_t n_cols, const vorn_value_info *vinfo, std::size_t cap);

// Destroys every value the factor holds (the first `l_count` of L and
// `u_count` of U, and all of F) and releases its storage.
void lu_release(vorn_lu *lu, std::size_t l_count, std::size_t u_count);

// Makes room for `more` entries after the first `used` of one factor
// triangle, doubling its capacity; false when memory runs out.
bool reserve(int32_t *&index, char *&values, std::size_t &cap, std::size_t used, std::size_t more,
             std::size_t size);

// ---------------------------------------------------------------------------
// The matrix read into columns (reader.cpp)
// ---------------------------------------------------------------------------

// m's columns, read into arrays: row indices (stored zeros included) and
// byte copies of the element values, which stay m's (a value is valid at any
// address; these copies are only read, never destroyed). Every later pass
// walks these instead of the lists. The ints are as SuiteSparse takes them.
// For the magnitude pivot rule the same walk finds the largest magnitude of
// each row.
struct columns {
    int n, nnz;  // columns, entries
    int n_rows;
    std::size_t size;
    int *start, *row;  // start has n + 2 ints: the extra one counts while reading
    char *values;
    double *row_max;  // magnitude rule only: the largest finite magnitude of each row, or 1
    const char *value(int t) const { return values + static_cast<std::size_t>(t) * size; }
};

// Workspace of the pre-ordering: the BTF permutations and room for one
// block's pattern. All but the pattern lie in the call's workspace.
struct order_work {
    int n;
    bool zero_free;      // the BTF found a zero-free diagonal
    const int *ap, *ai;  // A
    int *rows, *cols;    // BTF: row rows[k] and column cols[k] meet on the diagonal
    int *rpos;           // inverse of rows
    int *bp, *bi;        // one block, local indices
    int *perm;
    int *btf;  // the BTF's own 5 n ints of work
    scratch_ptr pattern_storage;
};

// Per-call workspace of the factorization, indexed by rows of A or by
// steps. `visited` and `scattered` hold the step that last touched a row,
// so they need no clearing between steps.
struct lu_work {
    char *x;              // the column being computed, one value per row
    char *temp;           // one product at a time
    int32_t *pinv;        // step at which a row became pivotal, or -1
    int32_t *prefer;      // prefer[k]: the diagonal row of step k
    int32_t *pattern;     // rows of the column, in topological order from `top`
    int32_t *stack;       // depth-first search
    std::size_t *pstack;  // resume position in each stacked row's L column
    std::size_t *lend;    // lend[k]: end of the part of L column k the search walks
    int32_t *visited, *scattered;
    unsigned char *pruned;  // pruned[k]: L column k is cut to its pivotal rows
};

// How the reader measures values for the magnitude rule: null for none.
struct row_measure {
    double (*magnitude)(void *context, const void *value);
    void *context;
};

// What both factorizations read before they order: A's columns and the
// call's workspace, in one block that `block` owns (`start` owns the column
// starts).
struct factor_input {
    columns a;
    order_work o{};
    lu_work w{};
    scratch_ptr start, block;
};

// Reads m into `in`, measuring rows when the options' rule is the magnitude
// threshold; false when memory runs out.
bool read_matrix(const vorn_matrix *m, const vorn_lu_options &options, factor_input &in);

// The call's arrays for a's counted columns (a.start filled, a.nnz set),
// a's values, rows and, with `maxima`, row maxima among them, in one block
// made once at its size: one allocation and nothing that grows. Null when
// memory runs out.
scratch_ptr workspace_alloc(columns &a, bool maxima, order_work &o, lu_work &w);

// The n rows start out not pivotal and unvisited; done once the ordering
// no longer needs the room it shares with the factorization.
void work_reset(int32_t n, lu_work &w);

// ---------------------------------------------------------------------------
// Pre-ordering (ordering.cpp)
// ---------------------------------------------------------------------------

// The steps' columns, their preferred (diagonal) rows and the blocks; the
// arrays belong to the factor and the workspace.
struct pre_order {
    int32_t *q, *prefer, *block_start;
    int32_t n_blocks;
    double l_estimate;      // AMD's count of entries below the diagonal, summed over blocks
    std::size_t in_blocks;  // entries of A inside blocks of two or more steps
    bool estimated;         // every block was ordered by AMD (or is dense or a single step)
};

// q, the preferred rows and the blocks; false when memory runs out. Over an
// executor (null: none) the blocks' orders are found at once, with the same
// results.
bool order_steps(const columns &a, int ordering, order_work &o, pre_order &out,
                 const vorn_executor *executor = nullptr);

// Room in L and U for what the ordering predicts; false when memory runs out.
bool reserve_estimate(vorn_lu *lu, const columns &a, const pre_order &order);

// ---------------------------------------------------------------------------
// Symbolic steps (symbolic.hpp: reach, candidates, prune)
// ---------------------------------------------------------------------------

// Whether row i lies in an earlier diagonal block than the one starting at
// step k1: its entries stay as they are, above the blocks.
inline bool above_block(const lu_work &w, int32_t i, int32_t k1) { return w.pinv[i] >= 0 && w.pinv[i] < k1; }

// ---------------------------------------------------------------------------
// Numeric factorization (numeric.cpp) and solves (solve.cpp)
// ---------------------------------------------------------------------------

// Tells the options' progress callback, if any, how many of `total`
// columns are done: every VORN_LU_PROGRESS_STEP columns and at the end, so
// that the test costs one branch per column.
struct progress_report {
    const vorn_lu_options &options;
    int32_t total;
    void step(int32_t done) const {
        if (options.progress && (done % VORN_LU_PROGRESS_STEP == 0 || done == total))
            options.progress(options.progress_context, done, total);
    }
};

// Runs every column, block by block, with the arithmetic of `ginfo` and
// the pivot rule of `options`; on failure reports the column of A
// (singular) and leaves the factor holding only what completed columns
// stored.
int factor_columns(const columns &a, const vorn_gaussian_info *ginfo, const vorn_lu_options &options,
                   vorn_lu *lu, lu_work &w, int *singular_col);

// Every phase of the LU over an executor runs through lu_pieces: false
// when the loop's one allocation fails (no piece ran), or when the
// executor broke its contract. The executor is always a guard's record
// (every public call over an executor hands one), which notes the breach;
// the call then fails as for a failed allocation and returns
// VORN_STATUS_BAD_EXECUTOR.
template <class F>
bool lu_pieces(const vorn_executor *executor, std::size_t n, F &&f) {
    return for_each_piece(executor, n, f) == pieces_run::done;
}

// Consecutive blocks cut into pieces of at least `min_work` and about
// `target` pieces by work(b), a block's work: piece p holds blocks
// first[p] .. first[p + 1] - 1 (first has n_blocks + 1 ints). Returns the
// number of pieces, which depends on the blocks alone.
template <class Work>
int32_t cut_blocks(int32_t n_blocks, std::size_t target, std::size_t min_work, const Work &work, int32_t *first) {
    std::size_t total = 0;
    for (int32_t b = 0; b < n_blocks; ++b) total += work(b);
    const std::size_t size = total / target > min_work ? (total + target - 1) / target : min_work;
    int32_t count = 0;
    std::size_t so_far = 0;
    first[0] = 0;
    for (int32_t b = 0; b < n_blocks; ++b) {
        so_far += work(b);
        if (so_far >= size || b + 1 == n_blocks) {
            first[++count] = b + 1;
            so_far = 0;
        }
    }
    return count;
}

// factor_columns with the diagonal blocks in pieces over options.executor
// (blocks.cpp): the same factor, status and singular_col, bit for bit.
int factor_blocks(const columns &a, const vorn_gaussian_info *ginfo, const vorn_lu_options &options,
                  vorn_lu *lu, lu_work &w, int *singular_col);

// The rank-revealing factorization of a matrix of any shape (rank.cpp),
// with the options' rule already resolved.
int factor_rank(const vorn_matrix *m, const vorn_gaussian_info *ginfo, const vorn_lu_options &options,
                vorn_lu **result, int *singular_col);

// Solves A X = B, or A^T X = B, in place for a dense block of right-hand
// sides of a square factor of full rank; false when memory runs out.
bool solve_dense(const vorn_lu *lu, char *block, int cols, std::size_t stride,
                 const vorn_gaussianaugmentation_info *gainfo);
bool solve_transpose_dense(const vorn_lu *lu, char *block, int cols, std::size_t stride,
                           const vorn_gaussianaugmentation_info *gainfo);
// Either solve over an executor (null: the calling thread), the block bit
// for bit as the serial solve leaves it; false when memory runs out, with
// the block untouched.
bool solve_dense_parallel(const vorn_lu *lu, bool transposed, char *block, int cols, std::size_t stride,
                          const vorn_gaussianaugmentation_info *gainfo, const vorn_executor *executor);

// ---------------------------------------------------------------------------
// What a factor yields (kernel.cpp, echelon.cpp, inverse.cpp, determinant.cpp, condition.cpp)
// ---------------------------------------------------------------------------

// Each returns VORN_LU_OK or VORN_LU_NO_MEMORY (nothing then left
// allocated); the entry points have checked their arguments.
int kernel(const vorn_lu *lu, const vorn_gaussian_info *ginfo, vorn_matrix **result);
// A factor whose columns were taken in their order.
int echelon(const vorn_lu *lu, const vorn_gaussian_info *ginfo, vorn_matrix **result);
// A square factor of full rank.
int inverse(const vorn_lu *lu, const vorn_gaussian_info *ginfo, vorn_matrix **result);
// A square factor.
int determinant(const vorn_lu *lu, const vorn_gaussian_info *ginfo, void *det);
// A square factor of doubles: the determinant as mantissa * 2^exponent.
int determinant_scaled(const vorn_lu *lu, double *mantissa, int64_t *exponent);
// A square factor of doubles and the matrix it was made from; the
// condition of the matrix equilibrated, or as it stands.
int rcond(const vorn_lu *lu, const vorn_matrix *m, bool equilibrated, double *result);
int pivot_growth(const vorn_lu *lu, const vorn_matrix *m, double *result);
// A square factor of doubles of full rank and its matrix (refine.cpp): x
// solved from b, then refined by at most max_steps corrections.
int solve_refine(const vorn_lu *lu, const vorn_matrix *m, const double *b, double *x, int max_steps,
                 double *backward_error);

// min ||A x - b|| for a tall A through the augmented system's factor
// (least_squares.cpp), after the checks; the options' rule resolved.
int least_squares(const vorn_matrix *a, const vorn_gaussian_info *ginfo,
                  const vorn_gaussianaugmentation_info *gainfo, const vorn_lu_options &options,
                  const char *b, int cols, std::size_t b_stride, char *x, std::size_t x_stride, char *r,
                  std::size_t r_stride);

// ---------------------------------------------------------------------------
// Shared by the entry points (lu.cpp)
// ---------------------------------------------------------------------------

// The factorization of a matrix read into `in` (the stages after the
// read), with the options' rule resolved.
int factor_read(factor_input &in, const vorn_value_info *vinfo, const vorn_gaussian_info *ginfo,
                const vorn_lu_options &options, vorn_lu **result, int *singular_col);

// The rule AUTO stands for, resolved by the record's contents.
vorn_lu_options resolve_rule(const vorn_lu_options &options, const vorn_gaussian_info *ginfo);

// The checks of the options, as vorn_lu_factor states them.
bool check_options(const checks &c, const vorn_lu_options *options);

// The options a call works with: the defaults, overlaid with the first
// options->size bytes of the caller's (null: none), size set to the whole.
void read_options(const vorn_lu_options *options, vorn_lu_options &given);

}  // namespace vorn::detail::lu
