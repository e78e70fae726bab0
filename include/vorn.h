/*
 * vorn: sparse-matrix arithmetic over a value type chosen at run time.
 *
 * Conventions
 * - A value is always handled by address: `sizeof_value` bytes holding one
 *   value of the type its descriptor describes. The library moves values as
 *   plain byte copies, so a value must stay valid at any address.
 * - A value type is identified by the address of its descriptor, never by its
 *   contents: two descriptors with equal fields are two different types.
 * - Every operations record ends with a `context` that the library passes,
 *   unchanged, as the first argument of each of the record's functions.
 * - Two-operand arithmetic functions take (context, a, b, out) and must read
 *   both operands before writing: the library passes `out` == `a` (in-place
 *   division and subtraction, running sums).
 * - Matrices store only their non-zero elements. Each element sits in the
 *   sorted list of its row (ascending `col` along `row_next`) and of its
 *   column (ascending `row` along `col_next`); absent positions read as zero.
 * - Indices are 0-based. Dimensions are signed; element indices unsigned.
 * - A violated precondition that the library checks ends the process after
 *   writing one line "file:line: failed assertion `expr'" to stderr. This
 *   includes running out of memory in an operation without a failure result;
 *   most such operations have a recoverable form beside them (see
 *   "Recoverable forms") that returns VORN_STATUS_NO_MEMORY instead, and
 *   many have a validator (see "Validators") that makes their checks
 *   alone and returns VORN_STATUS_INVALID with the report instead.
 * - No global mutable state; no locks (but in the thread executor, which the
 *   caller creates). Calls on distinct objects may run on
 *   distinct threads, also on two matrices between which vorn_matrix_transfer_cols
 *   has moved elements (their shared storage is counted atomically); calls on
 *   one object are serialised by the caller.
 * - Elements live in storage that their matrix (or vector) owns, not in heap
 *   blocks of their own: never free one, and never use one after its
 *   position is emptied or its matrix is cleared or freed.
 */
#ifndef VORN_H
#define VORN_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#if defined(VORN_BUILDING) && (defined(__GNUC__) || defined(__clang__))
#define VORN_API __attribute__((visibility("default")))
#else
#define VORN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Version                                                                    */
/* ------------------------------------------------------------------------ */

/* The version of this header: MAJOR.MINOR.PATCH, the major version being
 * the SONAME's (libvorn.so.0 for 0.x). VORN_VERSION is the three as one
 * number, MAJOR * 10000 + MINOR * 100 + PATCH (0.1.0 is 100). */
#define VORN_VERSION_MAJOR 0
#define VORN_VERSION_MINOR 1
#define VORN_VERSION_PATCH 0
#define VORN_VERSION (VORN_VERSION_MAJOR * 10000 + VORN_VERSION_MINOR * 100 + VORN_VERSION_PATCH)

/* The version of the library the program runs with, in the form of
 * VORN_VERSION; it differs from VORN_VERSION when the program was built
 * against another header than the installed library's. */
VORN_API int vorn_version(void);

/* ------------------------------------------------------------------------ */
/* Results                                                                    */
/* ------------------------------------------------------------------------ */

/* The one result vocabulary of the calls that can fail. It grew out of the
 * results that were already there, whose numbers callers have stored, and
 * keeps every one of them: elimination's 0 and -1, VORN_LU_* (which are
 * now its aliases: VORN_LU_OK, VORN_LU_SINGULAR and VORN_LU_NO_MEMORY are
 * VORN_STATUS_OK, _SINGULAR and _NO_MEMORY, values unchanged) and the
 * results of the compressed import and other everyday calls
 * (VORN_MATRIX_*: 0, -2 to -6, the same numbers under the same names).
 * One value changed: VORN_LU_PATTERN_CHANGED, new in this release, was
 * first numbered -3, which VORN_MATRIX_BAD_POINTERS (also new) has too; as
 * an alias of VORN_STATUS_PATTERN_CHANGED it is -10, so that no number has
 * two meanings. No value that an earlier release returned changed.
 *
 * libvorn_exact's VORN_EXACT_* keep their own numbers: they were published
 * as OK 0, SINGULAR -1, INCONSISTENT -2, NO_MEMORY -3, STOPPED -4 before
 * this type existed, and -2 and -3 already meant NO_MEMORY and
 * BAD_POINTERS here, so one of the two numberings had to stay apart; the
 * one of the core library, which more callers store, won. VORN_EXACT_OK and
 * VORN_EXACT_SINGULAR equal their vorn_status names; the other three map
 * as INCONSISTENT -2 -> VORN_STATUS_INCONSISTENT (-7), NO_MEMORY -3 ->
 * VORN_STATUS_NO_MEMORY (-2), STOPPED -4 -> VORN_STATUS_STOPPED (-8), which
 * vorn_exact_status in vorn_exact.h does.
 *
 * Misuse is a contract check that ends the process (see Conventions);
 * the validators (see "Validators") run a call's checks alone and return
 * VORN_STATUS_INVALID, with the check's report, instead. */
typedef enum vorn_status {
    VORN_STATUS_OK = 0,            /* done */
    VORN_STATUS_SINGULAR = -1,     /* a column has no acceptable pivot, or a
                                      system no unique solution */
    VORN_STATUS_NO_MEMORY = -2,    /* storage could not be had; what the
                                      arguments then hold each call says */
    VORN_STATUS_BAD_POINTERS = -3, /* compressed pointers do not start at 0
                                      or decrease */
    VORN_STATUS_BAD_INDEX = -4,    /* an index outside the matrix */
    VORN_STATUS_DUPLICATE = -5,    /* a position given twice, refused */
    VORN_STATUS_TOO_LARGE = -6,    /* a count the index type cannot hold */
    VORN_STATUS_INCONSISTENT = -7, /* a system without any solution */
    VORN_STATUS_STOPPED = -8,      /* a progress callback asked to stop */
    VORN_STATUS_INVALID = -9,      /* a failed check, reported by a validator */
    VORN_STATUS_PATTERN_CHANGED = -10, /* a matrix's pattern is not the one
                                          its analysis was made for */
    VORN_STATUS_BAD_INPUT = -11, /* a text that does not follow its format
                                    (a Matrix Market file read, or a value
                                    that cannot be written); the error
                                    record says where */
    VORN_STATUS_IO_ERROR = -12,  /* the stream reported an error */
    VORN_STATUS_BAD_EXECUTOR = -13 /* a caller's executor did not run every
                                      piece once (see docs/threads.md): no
                                      failed check of an argument, but of
                                      what the executor did; the arguments
                                      are as each call says */
} vorn_status;

/* What a failed check is about: an index outside its bound (row, col, a
 * vector position), or any other argument (a size, a shape, a value type,
 * a null pointer, an option). */
typedef enum vorn_check_kind { VORN_CHECK_ARGUMENT = 0, VORN_CHECK_INDEX = 1 } vorn_check_kind;

/* A failed check as a validator reports it: the module and line and the
 * text of the line "module:line: failed assertion `text'" that the call
 * itself would write before ending the process, byte for byte. The strings
 * are the library's, static, never freed. */
typedef struct vorn_check_info {
    const char *module;
    int line;
    const char *text;
    vorn_check_kind kind;
} vorn_check_info;

/* ------------------------------------------------------------------------ */
/* Value descriptor                                                           */
/* ------------------------------------------------------------------------ */

/* Describes one value type. Owned by the application; it must outlive every
 * matrix and vector made with it. `zero`, `one` and `is_zero` are required.
 * `copy` (null: byte copy) is used only by vorn_matrix_copy and the
 * recoverable elimination (its working copies). `destroy`
 * (null: values own nothing) releases what a value owns, never its bytes. */
typedef struct vorn_value_info {
    size_t sizeof_value;
    void (*zero)(void *context, void *out);
    void (*one)(void *context, void *out);
    int (*is_zero)(void *context, const void *value);
    void (*copy)(void *context, const void *src, void *dest);
    void (*destroy)(void *context, void *value);
    void *context;
} vorn_value_info;

/* ------------------------------------------------------------------------ */
/* Matrix records                                                             */
/* ------------------------------------------------------------------------ */

/* One stored position: these four fields and then the value bytes, directly
 * after them (24 bytes from the element's start on LP64 targets; a double
 * element is 32 bytes), in a slot of the matrix's own element storage. The
 * slots are placed so that the value bytes are aligned to the largest power
 * of two that divides sizeof_value, at most 16, which suits every type of at
 * most 16-byte alignment. Reach them through VORN_M_VALUE. */
typedef struct vorn_element {
    uint32_t row;
    uint32_t col;
    struct vorn_element *row_next;
    struct vorn_element *col_next;
} vorn_element;

/* The matrix header. `rows[i]` heads row list i, `cols[j]` column list j;
 * both are null for an empty list. `zero_value` holds the type's zero. */
typedef struct vorn_matrix {
    int32_t n_rows;
    int32_t n_cols;
    void *zero_value;
    vorn_element **rows;
    vorn_element **cols;
    const vorn_value_info *vinfo;
} vorn_matrix;

/* ------------------------------------------------------------------------ */
/* Storage                                                                    */
/* ------------------------------------------------------------------------ */

/* A new empty n_rows x n_cols matrix over `vinfo` (which it borrows), with
 * its zero value written by `zero`. Null when memory runs out or a
 * dimension is negative; nothing is then left allocated and `zero` is not
 * called. The list heads come zero-filled from the allocator and an empty
 * matrix never writes them, so a huge empty matrix costs address space,
 * not resident memory. */
VORN_API vorn_matrix *vorn_matrix_alloc(int n_rows, int n_cols, const vorn_value_info *vinfo);

/* Destroys every element value (row-major), the zero value last, and
 * releases all storage; the elements go with their storage at once, and are
 * walked only when the descriptor has `destroy`. Reads row lists only: works
 * with stale column lists. Does nothing for NULL. */
VORN_API void vorn_matrix_free(vorn_matrix *m);

/* Destroys and releases every element (row-major, and only when the
 * descriptor has `destroy` are they walked; their storage goes at once);
 * dimensions, descriptor and zero value stay. Reads row lists only. */
VORN_API void vorn_matrix_clear(vorn_matrix *m);

/* Makes m the unit diagonal of its min(n_rows, n_cols) leading positions,
 * each value written by `one`. Elements m already holds are cleared first,
 * as by vorn_matrix_clear. */
VORN_API void vorn_matrix_identity(vorn_matrix *m);

/* Lays src over dest: every element of src is duplicated (`copy`, or a byte
 * copy without it) and stored in dest as by vorn_matrix_set; positions that
 * src does not hold keep dest's values. A duplicate that `is_zero` accepts
 * empties that position of dest and, when made by `copy`, is destroyed.
 * Checks: "src->n_rows == dest->n_rows", "src->n_cols == dest->n_cols",
 * "src->vinfo == dest->vinfo". src may have stale column lists. */
VORN_API void vorn_matrix_copy(vorn_matrix *dest, const vorn_matrix *src);

/* Stores the value at `data` at (row, col). When `is_zero` accepts it the
 * position is emptied (its old value destroyed) and the value stays the
 * caller's; otherwise the element takes over the value (an existing element
 * keeps its address; its old value is destroyed first). Checks: "m",
 * "row < m->n_rows", "col < m->n_cols" (negative indices fail them too),
 * "data". Needs consistent column lists. */
VORN_API void vorn_matrix_set(vorn_matrix *m, int row, int col, const void *data);

/* Copies the bytes of the value at (row, col) to `data`: a byte copy of a
 * value the matrix still holds, or of the zero value. `row` must be in range;
 * a `col` outside the matrix reads as zero. No check, no descriptor call. */
VORN_API void vorn_matrix_get(const vorn_matrix *m, int row, int col, void *data);

/* The address of an element's value bytes. */
VORN_API void *VORN_M_VALUE(const vorn_element *element);

/* Finds the element at (row, col) and returns 1, or creates and links one
 * and returns 0; either way its address goes to *element. A created
 * element's value bytes are unwritten: the caller writes them before the
 * matrix is read, copied, cleared or freed. No index check. */
VORN_API int vorn_matrix_find_or_create_element(vorn_matrix *m, int row, int col,
                                                vorn_element **element);

/* ------------------------------------------------------------------------ */
/* Link rebuilding                                                            */
/* ------------------------------------------------------------------------ */

/* Rebuilds every column list from the row lists (ascending row), without
 * reading the old column links. Makes a matrix with stale column lists
 * consistent again. */
VORN_API void vorn_matrix_fix_col_pointers(vorn_matrix *m);

/* Rebuilds every row list from the column lists (ascending column). */
VORN_API void vorn_matrix_fix_row_pointers(vorn_matrix *m);

/* ------------------------------------------------------------------------ */
/* Doubles                                                                    */
/* ------------------------------------------------------------------------ */

/* The descriptor for IEEE 754 doubles: 8 bytes, zero +0.0, one 1.0, is_zero
 * true for +0.0 and -0.0 only, no copy, no destroy, null context. */
VORN_API extern const vorn_value_info vorn_double_value_info;

/* vorn_matrix_alloc(n_rows, n_cols, &vorn_double_value_info). */
VORN_API vorn_matrix *vorn_matrix_double_alloc(int n_rows, int n_cols);

/* Stores `value` through vorn_matrix_set (so +0.0 and -0.0 empty the
 * position). Check: "m->vinfo == &vorn_double_value_info", then those of
 * vorn_matrix_set. */
VORN_API void vorn_matrix_double_set(vorn_matrix *m, int row, int col, double value);

/* The double at (row, col), +0.0 for an absent position. Check:
 * "m->vinfo == &vorn_double_value_info". `row` must be in range. */
VORN_API double vorn_matrix_double_get(const vorn_matrix *m, int row, int col);

/* vorn_matrix_double_write(m, stdout). */
VORN_API void vorn_matrix_double_print(const vorn_matrix *m);

/* Writes "Matrix %p: %d x %d\n", then per row "Row %d:" with "\t%d=%lf" per
 * element and "\n", then "End matrix.\n". Not flushed. Reads row lists
 * only. Checks: "m", "m->vinfo == &vorn_double_value_info", "f". */
VORN_API void vorn_matrix_double_write(const vorn_matrix *m, FILE *f);

/* ------------------------------------------------------------------------ */
/* Elimination                                                                */
/* ------------------------------------------------------------------------ */

/* Arithmetic on coefficient values. `divide` and `subtract` are called in
 * place (out == a); `multiply` writes into raw storage. `pivot_score` (may be
 * null) ranks pivot candidates: larger is better, -1 or less is never taken;
 * without it the pivot is the first candidate that `is_zero` rejects. */
typedef struct vorn_gaussian_info {
    const vorn_value_info *vinfo;
    void (*divide)(void *context, const void *a, const void *b, void *out);
    void (*multiply)(void *context, const void *a, const void *b, void *out);
    void (*subtract)(void *context, const void *a, const void *b, void *out);
    int (*pivot_score)(void *context, const void *value);
    void *context;
} vorn_gaussian_info;

/* Arithmetic between augmentation values and coefficient values, for the
 * front-ends. divide(aug, coef, aug) in place; multiply(aug, coef, raw aug);
 * subtract(aug, aug, aug) in place. Note the operand order of `multiply`:
 * augmentation value first, coefficient factor second. */
typedef struct vorn_gaussianaugmentation_info {
    const vorn_value_info *vinfo_matrix;
    const vorn_value_info *vinfo_augmentation;
    void (*divide)(void *context, const void *a, const void *b, void *out);
    void (*multiply)(void *context, const void *a, const void *b, void *out);
    void (*subtract)(void *context, const void *a, const void *b, void *out);
    void *context;
} vorn_gaussianaugmentation_info;

/* The engine's only view of the augmentation. `underspecified` and
 * `column_done` may be null. No slot may change the coefficient matrix. */
typedef struct vorn_augmentation_ops {
    /* Divide augmentation row `row` by the coefficient value at `pivot`. */
    void (*divide_row)(void *context, void *augmentation, uint32_t row, const void *pivot);
    /* Row target_row -= row pivot_row x coefficient value `factor`. */
    void (*eliminate)(void *context, void *augmentation, uint32_t pivot_row, const void *factor,
                      uint32_t target_row);
    /* Exchange rows row1 and row2 (never equal). */
    void (*swap_rows)(void *context, void *augmentation, uint32_t row1, uint32_t row2);
    /* Column `column` has no pivot and `row` is the first empty coefficient
     * row at or below it: non-zero lets the engine store a unit pivot there;
     * it may write augmentation row `row`. */
    int (*underspecified)(void *context, void *augmentation, uint32_t column, uint32_t row);
    /* Called after each column is completely eliminated. */
    void (*column_done)(void *context, void *augmentation);
    void *context;
} vorn_augmentation_ops;

/* Gauss-Jordan elimination of m (n_rows >= n_cols) to the identity, applying
 * every row operation to `augmentation` through `aug_ops`. Consumes m: on 0
 * it holds the identity in its row lists with stale column lists (rebuild
 * with vorn_matrix_fix_col_pointers before column use); on -1 (a column
 * without an acceptable pivot) m has been freed. Checks:
 * "m->vinfo == ginfo->vinfo", "m->n_rows >= m->n_cols". */
VORN_API int vorn_gaussian(vorn_matrix *m, const vorn_gaussian_info *ginfo, void *augmentation,
                           const vorn_augmentation_ops *aug_ops);

/* The context record of the dense front-ends, live for one call. */
typedef int (*vorn_dense_underspecified_fn)(void *context, uint32_t column, void *row);
typedef struct vorn_dense_augmentation {
    int cols;
    size_t stride;
    const vorn_gaussianaugmentation_info *gainfo;
    vorn_dense_underspecified_fn underspecified;
    void *underspecified_context;
} vorn_dense_augmentation;

/* Solves with a dense row-major block of m->n_rows rows, `cols` values per
 * row, rows `stride` bytes apart; bytes past a row's values are never
 * touched. Returns the engine's result (on -1, m has been freed). Checks:
 * "m->vinfo == gainfo->vinfo_matrix",
 * "stride >= cols * gainfo->vinfo_augmentation->sizeof_value", then the
 * engine's. */
VORN_API int vorn_gaussian_densematrix(vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                       void *augmentation, int cols, size_t stride,
                                       const vorn_gaussianaugmentation_info *gainfo);

/* The block form with cols = 1 and stride = sizeof_value. */
VORN_API int vorn_gaussian_densevector(vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                       void *augmentation,
                                       const vorn_gaussianaugmentation_info *gainfo);

/* As vorn_gaussian_densematrix; a column without a pivot is offered to
 * `underspecified` with the address of the empty row the engine proposes
 * (before it is exchanged into place). Non-zero accepts: whatever that row
 * holds then becomes the column's variable. Zero makes the call return -1. */
VORN_API int vorn_gaussian_densematrix_underspecified(
    vorn_matrix *m, const vorn_gaussian_info *ginfo, void *augmentation, int cols, size_t stride,
    const vorn_gaussianaugmentation_info *gainfo, vorn_dense_underspecified_fn underspecified,
    void *underspecified_context);

/* The underspecified block form with cols = 1 and stride = sizeof_value. */
VORN_API int vorn_gaussian_densevector_underspecified(
    vorn_matrix *m, const vorn_gaussian_info *ginfo, void *augmentation,
    const vorn_gaussianaugmentation_info *gainfo, vorn_dense_underspecified_fn underspecified,
    void *underspecified_context);

/* Solves with a sparse augmentation matrix over gainfo->vinfo_augmentation,
 * with at least m->n_rows rows, kept sparse throughout; its column lists are
 * rebuilt before return, whatever the result. Checks:
 * "m->vinfo == gainfo->vinfo_matrix",
 * "augmentation->vinfo == gainfo->vinfo_augmentation", then the engine's. */
VORN_API int vorn_gaussian_matrix(vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                  vorn_matrix *augmentation,
                                  const vorn_gaussianaugmentation_info *gainfo);

/* As vorn_gaussian_matrix, accepting every column without a pivot for which
 * an empty coefficient row exists. Adds the check
 * "m->n_rows == augmentation->n_rows". */
VORN_API int vorn_gaussian_matrix_underspecified(vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                                 vorn_matrix *augmentation,
                                                 const vorn_gaussianaugmentation_info *gainfo);

/* The records for doubles; `pivot_score` ranks by binary exponent and
 * refuses magnitudes below 2^-29. */
VORN_API extern const vorn_gaussian_info vorn_double_gaussian_info;
VORN_API extern const vorn_gaussianaugmentation_info vorn_double_gaussianaugmentation_info;

/* ------------------------------------------------------------------------ */
/* Multiplication                                                             */
/* ------------------------------------------------------------------------ */

/* multiply(a of in1, b of in2, raw out); add(sum, product, sum) in place. */
typedef struct vorn_multiply_info {
    const vorn_value_info *in1;
    const vorn_value_info *in2;
    const vorn_value_info *out;
    void (*multiply)(void *context, const void *a, const void *b, void *out);
    void (*add)(void *context, const void *a, const void *b, void *out);
    void *context;
} vorn_multiply_info;

VORN_API extern const vorn_multiply_info vorn_double_multiply_info;

/* m_out = m1 x m2 at every position where at least one pair of elements
 * meets; each sum is formed in ascending shared index and stored as by
 * vorn_matrix_set. Other positions of m_out are not touched. m_out may be m1
 * or m2. Checks: "n_rows == m_out->n_rows", "n_cols == m_out->n_cols",
 * "m1->n_cols == m2->n_rows", "minfo->in1 == m1->vinfo",
 * "minfo->in2 == m2->vinfo", "minfo->out == m_out->vinfo". */
VORN_API void vorn_multiply_matrices(const vorn_matrix *m1, const vorn_matrix *m2,
                                     vorn_matrix *m_out, const vorn_multiply_info *minfo);

/* The same into a dense row-major block of m1->n_rows rows, `stride` bytes
 * apart: a cell where a pair meets is replaced by the sum; other cells and
 * the bytes past each row's cells are not touched. Checks:
 * "stride >= n_cols * minfo->out->sizeof_value", "m1->n_cols == m2->n_rows",
 * "minfo->in1 == m1->vinfo", "minfo->in2 == m2->vinfo". */
VORN_API void vorn_multiply_matrices_to_densematrix(const vorn_matrix *m1, const vorn_matrix *m2,
                                                    void *dense_out, size_t stride,
                                                    const vorn_multiply_info *minfo);

/* ------------------------------------------------------------------------ */
/* Parallelism                                                                */
/* ------------------------------------------------------------------------ */

/* How a call that takes one runs work on several threads; null everywhere
 * means the calling thread alone. The library cuts its work into a number
 * of pieces `n` fixed by the operands alone (never by the thread count) and
 * calls parallel_for(context, n, body, body_context) once per phase, from
 * the thread that made the library call. parallel_for must call
 * body(body_context, begin, end) for ranges that cover [0, n) exactly once
 * between them, from any threads, in any order, at once or one after the
 * other, and return when every body call has returned (its writes then
 * visible to the caller); the library checks that every piece was run
 * exactly once. A body never calls parallel_for. An executor that breaks
 * this ends the process in the two specified products below (their check
 * "every piece run once"); every other call over an executor (their
 * `_status` forms, the LU's, libvorn_exact's) returns
 * VORN_STATUS_BAD_EXECUTOR instead, its arguments as that call says.
 *
 * Each piece writes only storage of its own, and pieces are combined in
 * piece order afterwards, so a result is the same bit for bit whatever the
 * ranges, their order or the number of threads: the same as the call
 * without an executor. While the call runs, the caller's value and
 * arithmetic functions it uses (and their contexts) are called from the
 * executor's threads at once, so they must be safe for that; the library's
 * own records are. The operands are read, and only the result is written.
 * An executor may serve any number of calls, one after the other or, when
 * its parallel_for allows, at once. */
typedef struct vorn_executor {
    void (*parallel_for)(void *context, size_t n,
                         void (*body)(void *body_context, size_t begin, size_t end),
                         void *body_context);
    void *context;
} vorn_executor;

/* A new executor on `threads` threads: the calling thread of each
 * parallel_for and threads - 1 threads of its own, started here and ended
 * by vorn_thread_executor_free, idle in between. Its parallel_for hands the
 * pieces out one at a time to whichever thread is free; calls from several
 * threads are run one after the other. Owned by the caller. Null when
 * memory or a thread cannot be had; nothing is then left running or
 * allocated. Checks: "threads >= 1". */
VORN_API vorn_executor *vorn_thread_executor_create(int threads);

/* Ends the executor's threads and frees it; no parallel_for of it may be
 * running. Does nothing for NULL. */
VORN_API void vorn_thread_executor_free(vorn_executor *executor);

/* vorn_multiply_matrices with its work spread over `executor` (null: the
 * calling thread alone), with the same result bit for bit: the same values,
 * the same elements, the same list order, the same calls of minfo's and the
 * descriptors' functions (from several threads and interleaved otherwise).
 * When m_out holds no element and is not m2, the rows are cut into pieces:
 * each counts the positions its pairs reach, the slots of all of them are
 * taken from m_out's storage in one run, each sums its rows into a
 * workspace of its own and stores them in its slots, linking its rows and
 * its stretch of every column, and pieces of columns then join those
 * stretches in row order (docs/threads.md). Otherwise it runs as
 * vorn_multiply_matrices on the calling thread. Checks those of
 * vorn_multiply_matrices, in the same order, then "every piece run once". */
VORN_API void vorn_multiply_matrices_parallel(const vorn_matrix *m1, const vorn_matrix *m2,
                                              vorn_matrix *m_out, const vorn_multiply_info *minfo,
                                              const vorn_executor *executor);

/* vorn_multiply_matrices_to_densematrix with its rows spread over
 * `executor` (null: the calling thread alone), each row's cells written by
 * one thread; the same cells, bit for bit. Checks those of
 * vorn_multiply_matrices_to_densematrix, in the same order, then
 * "every piece run once". */
VORN_API void vorn_multiply_matrices_to_densematrix_parallel(const vorn_matrix *m1, const vorn_matrix *m2,
                                                             void *dense_out, size_t stride,
                                                             const vorn_multiply_info *minfo,
                                                             const vorn_executor *executor);


/* ------------------------------------------------------------------------ */
/* Integers modulo a prime                                                    */
/* ------------------------------------------------------------------------ */

/* A field of integers modulo a prime p < 2^63, ready made: values are
 * uint64_t words holding the canonical residue in [0, p), zero 0, one 1,
 * is_zero true for 0 only, no copy, no destroy. Every operation is exact
 * for every p up to 2^63 (products go through 128 bits); divide(a, b) is a
 * times the inverse of b, and gives 0 for b == 0 (which elimination never
 * asks for). Results are defined for canonical operands only: a value of p
 * or more is the caller's fault, and neither path checks for it.
 *
 * vorn_modular_init fills the whole record: `p`, the reduction's constants
 * and the four operations records, whose descriptor fields point at
 * `value_info` and whose contexts are the record itself. The record is
 * caller's storage (a local, a member, a heap block): it must neither move
 * nor change after vorn_modular_init, and it must outlive every matrix,
 * vector and factor made with its descriptor. Two records are two value
 * types (descriptor identity is by address), even for the same p.
 *
 * Elimination, multiplication and the LU recognise these records by their
 * contents (the library's modular functions in every slot, the same
 * context in each) and then run the arithmetic inlined; a byte copy of a
 * record runs inlined too, and records whose functions merely call these
 * run through the function pointers. Both paths give the same residues,
 * bit for bit. The elimination record has no pivot score, so the LU's AUTO
 * rule is SCORE: every non-zero is an acceptable pivot and ranks are
 * exact. */
typedef struct vorn_modular {
    uint64_t p;
    /* The reduction's constants, set by vorn_modular_init: p shifted left
     * until its top bit is set, and the reciprocal 2^128 / that, less 2^64. */
    uint64_t normalized;
    uint64_t reciprocal;
    unsigned shift;
    vorn_value_info value_info;
    vorn_gaussian_info gaussian_info;
    vorn_gaussianaugmentation_info gaussianaugmentation_info;
    vorn_multiply_info multiply_info;
} vorn_modular;

/* Fills *m for the prime p. Checks: "m", "p < ((uint64_t)1 << 63)",
 * "vorn_modular_is_prime(p)": a composite modulus would turn elimination's
 * divisions into wrong answers (a non-zero without an inverse), so it is
 * refused rather than trusted. */
VORN_API void vorn_modular_init(vorn_modular *m, uint64_t p);

/* 1 when n is prime, 0 otherwise (0 and 1 are not). Deterministic for
 * every 64-bit n: trial division by the primes below 40, then strong
 * probable-prime tests to the bases 2, 3, 5, ..., 37, which together have
 * no 64-bit pseudoprime. */
VORN_API int vorn_modular_is_prime(uint64_t n);

/* The residue of the signed integer x modulo m->p, in [0, p). Check: "m". */
VORN_API uint64_t vorn_modular_from_int(const vorn_modular *m, int64_t x);
/* ------------------------------------------------------------------------ */
/* Structural editing                                                         */
/* ------------------------------------------------------------------------ */

/* Grows or shrinks m in place, rows first; elements outside the new bounds
 * are destroyed and released (removed rows in ascending row, then column
 * order; then the rest of the removed columns in ascending column, then row
 * order). Elements that stay keep their addresses. Checks: "new_rows >= 0",
 * "new_cols >= 0". Shrinking needs consistent column lists. */
VORN_API void vorn_matrix_resize(vorn_matrix *m, int new_rows, int new_cols);

/* Moves columns start .. start+count-1 of src, elements and all, into the
 * empty matrix dest as columns dstart ...; both keep their dimensions and no
 * value is touched. The moved elements keep their addresses and stay in
 * src's storage, which dest then shares (giving up its own): either matrix
 * may be freed first, the storage going when both have let go of it, and
 * the two may then be used from two threads at once. Checks: "src!=dest", "src->n_rows == dest->n_rows",
 * "src->vinfo == dest->vinfo", "start+count <= src->n_cols",
 * "dstart+count <= dest->n_cols", then "start >= 0", "count >= 0",
 * "dstart >= 0" and "no_elements(dest)". src needs consistent column lists. */
VORN_API void vorn_matrix_transfer_cols(vorn_matrix *src, int start, int count, vorn_matrix *dest,
                                        int dstart);

/* Deletes one row (or column), destroying its elements in ascending order;
 * later rows (or columns) move up by one. Elements that stay keep their
 * addresses; the head array keeps its allocation. Check: "row < m->n_rows"
 * (or "col < m->n_cols"), negative indices failing it too. Deleting a row
 * needs consistent column lists; deleting a column reads row lists only. */
VORN_API void vorn_matrix_del_row(vorn_matrix *m, int row);
VORN_API void vorn_matrix_del_col(vorn_matrix *m, int col);

/* Writes the row lists as element addresses to stdout:
 * "Matrix %p - %d rows, %d columns:\n", "Printing element pointers.\n", per
 * row "Row %d:" with "\t[%d]%p" (column, address) per element and "\n",
 * then "End matrix.\n". Not flushed. Reads row lists only. */
VORN_API void vorn_matrix_print_pointers(const vorn_matrix *m);

/* ------------------------------------------------------------------------ */
/* Sparse vector                                                              */
/* ------------------------------------------------------------------------ */

/* One stored position: these two fields, then the value bytes directly
 * after them, aligned as a matrix element's are; reach them with
 * vorn_vector_element_value. */
typedef struct vorn_vector_element {
    uint32_t index;
    struct vorn_vector_element *next;
} vorn_vector_element;

typedef struct vorn_vector {
    int32_t size;
    void *zero_value;
    vorn_vector_element *head;
    const vorn_value_info *vinfo;
} vorn_vector;

/* A new empty vector of `size` positions over `vinfo` (which it borrows),
 * its zero value written by `zero`. Null when memory runs out; nothing is
 * then left allocated. */
VORN_API vorn_vector *vorn_vector_alloc(int size, const vorn_value_info *vinfo);

/* Destroys every stored value (ascending position), then the zero value,
 * and releases all storage. Does nothing for NULL. */
VORN_API void vorn_vector_free(vorn_vector *v);

/* Stores the value at `data` at position n: when `is_zero` accepts it the
 * position is emptied as by vorn_vector_set_zero (the value stays the
 * caller's), otherwise stored as by vorn_vector_set_nonzero. Checks: "v",
 * "n < v->size" (a negative n fails it too), "data". */
VORN_API void vorn_vector_set(vorn_vector *v, int n, const void *data);

/* Copies the bytes of the value at n (or of the zero value) to `data`. */
VORN_API void vorn_vector_get(const vorn_vector *v, int n, void *data);

/* Stores the value without asking `is_zero`: the element takes it over; an
 * existing element keeps its address and its old value is destroyed first.
 * No check. */
VORN_API void vorn_vector_set_nonzero(vorn_vector *v, int n, const void *data);

/* Empties position n, destroying its value; nothing happens when n holds
 * none. No check. */
VORN_API void vorn_vector_set_zero(vorn_vector *v, int n);

/* Finds the element at n and returns 1, or creates and links one and
 * returns 0; either way its address goes to *element. A created element's
 * value bytes are unwritten: the caller writes them, through
 * vorn_vector_element_value, before the vector is read or freed. No check. */
VORN_API int vorn_vector_find_or_create_element(vorn_vector *v, int n,
                                                vorn_vector_element **element);

/* The address of a vector element's value bytes, the vector's counterpart
 * of VORN_M_VALUE: the same fixed distance from the start of every element,
 * directly after its two fields (16 bytes on LP64 targets). */
VORN_API void *vorn_vector_element_value(const vorn_vector_element *element);

/* ------------------------------------------------------------------------ */
/* Recoverable forms                                                          */
/* ------------------------------------------------------------------------ */

/* Each call below is the call of the same name without `_status`: the same
 * checks in the same order with the same reports, the same effect, but
 * where the specified call ends the process because storage cannot be had,
 * this one returns VORN_STATUS_NO_MEMORY and every argument is as it was
 * before the call: the same elements at the same addresses with the same
 * values, no value created, destroyed or taken over, nothing written
 * through an out-parameter. (Only the room a matrix or vector keeps for
 * its elements may have grown: it is released with the object.) Otherwise
 * they return VORN_STATUS_OK. The specified calls are these calls ending
 * the process on NO_MEMORY, so the two cannot disagree. */

/* vorn_matrix_set; ownership of `data` passes to m only on OK. */
VORN_API vorn_status vorn_matrix_set_status(vorn_matrix *m, int row, int col, const void *data);

/* vorn_matrix_copy. The room for every element of src that dest lacks is
 * had before dest changes, so a copy never stops half laid. */
VORN_API vorn_status vorn_matrix_copy_status(vorn_matrix *dest, const vorn_matrix *src);

/* vorn_matrix_identity. The diagonal's storage is had before m's elements
 * are cleared: on NO_MEMORY m keeps them. */
VORN_API vorn_status vorn_matrix_identity_status(vorn_matrix *m);

/* vorn_matrix_resize; on NO_MEMORY m keeps its dimensions and elements. */
VORN_API vorn_status vorn_matrix_resize_status(vorn_matrix *m, int new_rows, int new_cols);

/* vorn_matrix_set_entries (declared below); on NO_MEMORY m is still empty
 * and no value has been asked about by `destroy` or taken over. */
VORN_API vorn_status vorn_matrix_set_entries_status(vorn_matrix *m, size_t count, const int *rows,
                                                    const int *cols, const void *values);

/* vorn_matrix_find_or_create_element: on OK *element is the element and
 * *found (when found is not null) 1 or 0 as that call returns. */
VORN_API vorn_status vorn_matrix_find_or_create_element_status(vorn_matrix *m, int row, int col,
                                                               vorn_element **element, int *found);

/* vorn_matrix_double_set. */
VORN_API vorn_status vorn_matrix_double_set_status(vorn_matrix *m, int row, int col, double value);

/* vorn_vector_set, vorn_vector_set_nonzero and
 * vorn_vector_find_or_create_element (with *found as above). */
VORN_API vorn_status vorn_vector_set_status(vorn_vector *v, int n, const void *data);
VORN_API vorn_status vorn_vector_set_nonzero_status(vorn_vector *v, int n, const void *data);
VORN_API vorn_status vorn_vector_find_or_create_element_status(vorn_vector *v, int n,
                                                               vorn_vector_element **element, int *found);

/* The elimination front-ends. Elimination changes its arguments beyond
 * recall, and its fill-in is not known before its pivots are, so each of
 * these eliminates working copies: of m (every element duplicated, stored
 * zeros too, its lists in their order) and of the augmentation (a block's
 * `cols` values per row packed, rows cols * sizeof_value bytes apart, or a
 * sparse augmentation's row lists), each value duplicated by its
 * descriptor's `copy` (or its bytes). On VORN_STATUS_OK (0) and
 * VORN_STATUS_SINGULAR (-1), the results of the call without `_status`, the
 * arguments take the copies' contents: m holds the identity (on OK) or has
 * been freed (on SINGULAR), a block's old values are destroyed and the
 * copies' bytes take their places, a sparse augmentation's elements are
 * replaced by the copy's (its column lists rebuilt). On NO_MEMORY m and the
 * augmentation are as they were and the copies are gone. The values are
 * the specified call's, bit for bit; the element addresses are new, and
 * the underspecified forms' callback is handed the address of the working
 * copy's row (what it writes there is committed with the rest). The
 * callbacks may have been called before a NO_MEMORY. */
VORN_API vorn_status vorn_gaussian_densematrix_status(vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                                      void *augmentation, int cols, size_t stride,
                                                      const vorn_gaussianaugmentation_info *gainfo);
VORN_API vorn_status vorn_gaussian_densevector_status(vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                                      void *augmentation,
                                                      const vorn_gaussianaugmentation_info *gainfo);
VORN_API vorn_status vorn_gaussian_densematrix_underspecified_status(
    vorn_matrix *m, const vorn_gaussian_info *ginfo, void *augmentation, int cols, size_t stride,
    const vorn_gaussianaugmentation_info *gainfo, vorn_dense_underspecified_fn underspecified,
    void *underspecified_context);
VORN_API vorn_status vorn_gaussian_densevector_underspecified_status(
    vorn_matrix *m, const vorn_gaussian_info *ginfo, void *augmentation,
    const vorn_gaussianaugmentation_info *gainfo, vorn_dense_underspecified_fn underspecified,
    void *underspecified_context);
VORN_API vorn_status vorn_gaussian_matrix_status(vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                                 vorn_matrix *augmentation,
                                                 const vorn_gaussianaugmentation_info *gainfo);
VORN_API vorn_status vorn_gaussian_matrix_underspecified_status(vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                                                vorn_matrix *augmentation,
                                                                const vorn_gaussianaugmentation_info *gainfo);

/* vorn_gaussian on a working copy of m, as above. The augmentation behind
 * the caller's record is not the library's to copy: on NO_MEMORY m is as
 * it was, and the augmentation has been given the row operations of the
 * columns begun before storage ran out, the last of them perhaps in part;
 * a caller who needs it back keeps a copy of its own. */
VORN_API vorn_status vorn_gaussian_status(vorn_matrix *m, const vorn_gaussian_info *ginfo, void *augmentation,
                                          const vorn_augmentation_ops *aug_ops);

/* vorn_multiply_matrices. Into an m_out without elements (and not m2) the
 * product is stored row by row as the specified call stores it, and on
 * NO_MEMORY the rows stored are destroyed again. Into an m_out that holds
 * elements the whole product is formed first, then the room for every
 * position it may add is had, and only then is it laid over m_out, in the
 * specified call's order of stores: on NO_MEMORY m_out is as it was. The
 * values and the lists are the specified call's (the addresses of the
 * elements it adds may differ). */
VORN_API vorn_status vorn_multiply_matrices_status(const vorn_matrix *m1, const vorn_matrix *m2,
                                                   vorn_matrix *m_out, const vorn_multiply_info *minfo);

/* vorn_multiply_matrices_to_densematrix; on NO_MEMORY no cell has been
 * written (its storage is had before the first product). */
VORN_API vorn_status vorn_multiply_matrices_to_densematrix_status(const vorn_matrix *m1,
                                                                  const vorn_matrix *m2, void *dense_out,
                                                                  size_t stride,
                                                                  const vorn_multiply_info *minfo);

/* vorn_multiply_matrices_parallel; where that runs as vorn_multiply_matrices
 * this is vorn_multiply_matrices_status. Otherwise (m_out without elements
 * and not m2) a piece that finds no storage stops, and so does every piece
 * after it; once the executor has returned, the elements stored are
 * destroyed on the calling thread: on NO_MEMORY m_out is empty again and no
 * value made is left. On OK the result is the specified call's, bit for
 * bit, for every executor. An executor that does not run every piece once
 * gives VORN_STATUS_BAD_EXECUTOR, m_out empty again as on NO_MEMORY. */
VORN_API vorn_status vorn_multiply_matrices_parallel_status(const vorn_matrix *m1, const vorn_matrix *m2,
                                                            vorn_matrix *m_out, const vorn_multiply_info *minfo,
                                                            const vorn_executor *executor);

/* vorn_multiply_matrices_to_densematrix_parallel; where that runs as
 * vorn_multiply_matrices_to_densematrix this is its `_status` form.
 * Otherwise the workspaces of as many bodies as may run at once (the
 * executor's threads; the processors for an executor of the caller's) are
 * had before the first product, and the bodies share them: on NO_MEMORY no
 * cell has been written. An executor that does not run every piece once
 * gives VORN_STATUS_BAD_EXECUTOR with every cell written as on OK: the
 * calling thread runs the pieces it left out or refused to run twice. */
VORN_API vorn_status vorn_multiply_matrices_to_densematrix_parallel_status(const vorn_matrix *m1,
                                                                           const vorn_matrix *m2, void *dense_out,
                                                                           size_t stride,
                                                                           const vorn_multiply_info *minfo,
                                                                           const vorn_executor *executor);

/* ------------------------------------------------------------------------ */
/* Validators                                                                 */
/* ------------------------------------------------------------------------ */

/* Each call below runs the checks of the call its name starts with, in
 * that call's order, on the same arguments (a validator that takes fewer
 * leaves out those that no check reads), and does nothing else: no value is
 * read through a descriptor, nothing is allocated or changed. It returns
 * VORN_STATUS_OK when every check passes; otherwise VORN_STATUS_INVALID
 * with the first failed check in *failed (when failed is not null): the
 * module, line and text of the report that call would write before ending
 * the process, and whether the check bounds an index. A call whose
 * validator returned OK, made at once with the same arguments, fails none
 * of those checks; so a binding that must not end the process (C++, an
 * interpreter) validates and then calls, and turns *failed into its own
 * error, without a copy of the checks. The checks a call makes on the
 * outcome of its own work (that an executor ran every piece once, say) are
 * not argument checks and no validator makes them. */

VORN_API vorn_status vorn_matrix_set_validate(const vorn_matrix *m, int row, int col, const void *data,
                                              vorn_check_info *failed);
VORN_API vorn_status vorn_matrix_copy_validate(const vorn_matrix *dest, const vorn_matrix *src,
                                               vorn_check_info *failed);
VORN_API vorn_status vorn_matrix_set_entries_validate(const vorn_matrix *m, size_t count, const int *rows,
                                                      const int *cols, const void *values,
                                                      vorn_check_info *failed);
VORN_API vorn_status vorn_matrix_resize_validate(const vorn_matrix *m, int new_rows, int new_cols,
                                                 vorn_check_info *failed);
VORN_API vorn_status vorn_matrix_transfer_cols_validate(const vorn_matrix *src, int start, int count,
                                                        const vorn_matrix *dest, int dstart,
                                                        vorn_check_info *failed);
VORN_API vorn_status vorn_matrix_del_row_validate(const vorn_matrix *m, int row, vorn_check_info *failed);
VORN_API vorn_status vorn_matrix_del_col_validate(const vorn_matrix *m, int col, vorn_check_info *failed);
VORN_API vorn_status vorn_vector_set_validate(const vorn_vector *v, int n, const void *data,
                                              vorn_check_info *failed);

/* The checks of the modular records' and of the thread executor's
 * constructions. */
VORN_API vorn_status vorn_modular_init_validate(const vorn_modular *m, uint64_t p, vorn_check_info *failed);
VORN_API vorn_status vorn_thread_executor_create_validate(int threads, vorn_check_info *failed);

/* vorn_gaussian's checks; vorn_gaussian_densematrix's, which its
 * underspecified form makes too (the vector forms are the block forms with
 * cols = 1 and stride = sizeof_value); and those of the two sparse forms. */
VORN_API vorn_status vorn_gaussian_validate(const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                            vorn_check_info *failed);
VORN_API vorn_status vorn_gaussian_densematrix_validate(const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                                        int cols, size_t stride,
                                                        const vorn_gaussianaugmentation_info *gainfo,
                                                        vorn_check_info *failed);
VORN_API vorn_status vorn_gaussian_matrix_validate(const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                                   const vorn_matrix *augmentation,
                                                   const vorn_gaussianaugmentation_info *gainfo,
                                                   vorn_check_info *failed);
VORN_API vorn_status vorn_gaussian_matrix_underspecified_validate(const vorn_matrix *m,
                                                                  const vorn_gaussian_info *ginfo,
                                                                  const vorn_matrix *augmentation,
                                                                  const vorn_gaussianaugmentation_info *gainfo,
                                                                  vorn_check_info *failed);

/* The products' checks, which their forms over an executor make first too. */
VORN_API vorn_status vorn_multiply_matrices_validate(const vorn_matrix *m1, const vorn_matrix *m2,
                                                     const vorn_matrix *m_out, const vorn_multiply_info *minfo,
                                                     vorn_check_info *failed);
VORN_API vorn_status vorn_multiply_matrices_to_densematrix_validate(const vorn_matrix *m1, const vorn_matrix *m2,
                                                                    size_t stride, const vorn_multiply_info *minfo,
                                                                    vorn_check_info *failed);

/* ------------------------------------------------------------------------ */
/* Bulk construction                                                          */
/* ------------------------------------------------------------------------ */

/* Fills the empty matrix m from `count` entries: entry k stores the value at
 * `values` + k * sizeof_value at (rows[k], cols[k]). The effect is that of
 * calling vorn_matrix_set for each entry in the given order: `is_zero` is
 * asked of every value in that order, a later entry at the same position
 * replaces the earlier one (whose value, if stored, is destroyed right after
 * the later entry's test), and a zero empties its position. Stored values are
 * taken over by the matrix; values that `is_zero` accepts stay the caller's.
 * Time O(count + n_rows + n_cols); the array is not sorted in place.
 * Checks: "m", "matrix_empty(m)" (no element in any row or column list),
 * "count == 0 || (rows && cols && values)", then for each entry in order
 * "row < m->n_rows" and "col < m->n_cols" (negative indices fail them too);
 * all before any value is looked at. */
VORN_API void vorn_matrix_set_entries(vorn_matrix *m, size_t count, const int *rows, const int *cols,
                                      const void *values);

/* ------------------------------------------------------------------------ */
/* Everyday operations                                                        */
/* ------------------------------------------------------------------------ */

/* Results of the calls below that can fail: aliases of vorn_status, of
 * the same names and numbers (VORN_MATRIX_NO_MEMORY is VORN_LU_NO_MEMORY's
 * -2). On any result but VORN_MATRIX_OK the call has changed no argument,
 * left nothing allocated and destroyed every value it made. */
enum {
    VORN_MATRIX_OK = VORN_STATUS_OK,                     /* 0: done */
    VORN_MATRIX_NO_MEMORY = VORN_STATUS_NO_MEMORY,       /* -2: storage could not be had */
    VORN_MATRIX_BAD_POINTERS = VORN_STATUS_BAD_POINTERS, /* -3: compressed pointers do not start
                                                            at 0 or decrease */
    VORN_MATRIX_BAD_INDEX = VORN_STATUS_BAD_INDEX,       /* -4: a compressed index outside the
                                                            matrix */
    VORN_MATRIX_DUPLICATE = VORN_STATUS_DUPLICATE,       /* -5: a position given twice, refused */
    VORN_MATRIX_TOO_LARGE = VORN_STATUS_TOO_LARGE        /* -6: a count the index type cannot hold */
};

/* Walks the stored elements of row i (ascending column) or column j
 * (ascending row) of m as `const vorn_element *e`; the value is at
 * VORN_M_VALUE(e). The body must not empty the position it stands on. */
#define VORN_FOR_ROW(e, m, i) for (const vorn_element *e = (m)->rows[(i)]; e; e = e->row_next)
#define VORN_FOR_COL(e, m, j) for (const vorn_element *e = (m)->cols[(j)]; e; e = e->col_next)

/* The number of stored elements, counted along the row lists (which work
 * with stale column lists). Check: "m". */
VORN_API size_t vorn_matrix_nnz(const vorn_matrix *m);

/* A new n_cols x n_rows matrix over m's descriptor holding m's transpose,
 * which the caller frees; each value duplicated (`copy`, or its bytes).
 * Reads m's row lists only. Returns VORN_MATRIX_OK with it in *out, or
 * VORN_MATRIX_NO_MEMORY with *out untouched. Checks: "m", "out". */
VORN_API int vorn_matrix_transpose(const vorn_matrix *m, vorn_matrix **out);

/* Transposes m where it stands, in time O(nnz + n_rows + n_cols) and
 * without allocating: every element exchanges its row and column (and its
 * two links) and keeps its address and value; no descriptor call. Needs
 * consistent column lists. Check: "m". */
VORN_API void vorn_matrix_transpose_in_place(vorn_matrix *m);

/* The arithmetic of C = alpha A + beta B: multiply1(alpha of out, a of in1,
 * raw out), multiply2(beta of out, b of in2, raw out), add(sum, other, sum)
 * in place on two out values. For one type the two multiplies are one
 * function. */
typedef struct vorn_sum_info {
    const vorn_value_info *in1;
    const vorn_value_info *in2;
    const vorn_value_info *out;
    void (*multiply1)(void *context, const void *alpha, const void *a, void *out);
    void (*multiply2)(void *context, const void *beta, const void *b, void *out);
    void (*add)(void *context, const void *a, const void *b, void *out);
    void *context;
} vorn_sum_info;

VORN_API extern const vorn_sum_info vorn_double_sum_info;

/* C = alpha A + beta B as a new matrix over sinfo->out, which the caller
 * frees. Row by row in ascending column: a position only A holds gets
 * alpha a, one only B holds beta b, one both hold alpha a + beta b (the
 * second product added to the first, then destroyed). A result that
 * `is_zero` accepts is destroyed and not stored. alpha and beta (out
 * values) are only read. Reads row lists only. With vorn_double_sum_info
 * the arithmetic is inlined, with the same results. Returns VORN_MATRIX_OK
 * with the sum in *c, or VORN_MATRIX_NO_MEMORY with *c untouched. Checks:
 * "a", "b", "sinfo", "c", "alpha && beta", "a->n_rows == b->n_rows",
 * "a->n_cols == b->n_cols", "sinfo->in1 == a->vinfo",
 * "sinfo->in2 == b->vinfo". */
VORN_API int vorn_matrix_add(const void *alpha, const vorn_matrix *a, const void *beta,
                             const vorn_matrix *b, const vorn_sum_info *sinfo, vorn_matrix **c);

/* m = alpha m in place: each value a becomes multiply(alpha of in1, a of
 * in2, raw out), the old value destroyed; a product that `is_zero` accepts
 * is destroyed and its position emptied. Elements that stay keep their
 * addresses. minfo->add is not used. alpha must not be a value m holds
 * (nor d, below, hold one). Needs consistent column lists.
 * Returns VORN_MATRIX_OK, or VORN_MATRIX_NO_MEMORY with m unchanged.
 * Checks: "m", "alpha", "minfo", "minfo->in2 == m->vinfo",
 * "minfo->out == m->vinfo". */
VORN_API int vorn_matrix_scale(vorn_matrix *m, const void *alpha, const vorn_multiply_info *minfo);

/* diag(d) m in place: a_ij becomes multiply(d[i], a_ij) for the dense array
 * d of n_rows in1 values (null when there is no row); otherwise as
 * vorn_matrix_scale. Checks: "m", "d || m->n_rows == 0", "minfo",
 * "minfo->in2 == m->vinfo", "minfo->out == m->vinfo". */
VORN_API int vorn_matrix_scale_rows(vorn_matrix *m, const void *d, const vorn_multiply_info *minfo);

/* m diag(d) in place: a_ij becomes multiply(a_ij, d[j]) for the dense array
 * d of n_cols in2 values (null when there is no column); otherwise as
 * vorn_matrix_scale. Checks: "m", "d || m->n_cols == 0", "minfo",
 * "minfo->in1 == m->vinfo", "minfo->out == m->vinfo". */
VORN_API int vorn_matrix_scale_cols(vorn_matrix *m, const void *d, const vorn_multiply_info *minfo);

/* The arithmetic of y = alpha A x + beta y: multiply(a of matrix, x of
 * vector, raw out), scale(alpha or beta of out, v of out, raw out),
 * add(sum, other, sum) in place on two out values. */
typedef struct vorn_matvec_info {
    const vorn_value_info *matrix;
    const vorn_value_info *vector;
    const vorn_value_info *out;
    void (*multiply)(void *context, const void *a, const void *x, void *out);
    void (*scale)(void *context, const void *alpha, const void *v, void *out);
    void (*add)(void *context, const void *a, const void *b, void *out);
    void *context;
} vorn_matvec_info;

VORN_API extern const vorn_matvec_info vorn_double_matvec_info;

/* Whether a product takes A or its transpose. */
enum { VORN_NO_TRANSPOSE = 0, VORN_TRANSPOSE = 1 };

/* y = alpha op(A) x + beta y for dense arrays x and y (op(A) = A, or A^T
 * with trans == VORN_TRANSPOSE): with s_i the sum over the stored a_ik of
 * op(A)'s row i (ascending k) of multiply(a_ik, x_k), started from `zero`
 * and each product added, y_i becomes alpha s_i + beta y_i (each product by
 * scale, then added). Where `is_zero` accepts alpha no sum is formed
 * (y_i = beta y_i); where it accepts beta, y_i takes no part (a NaN there
 * does not spread): it is destroyed, so it must be a value of the type, and
 * replaced by alpha s_i (or the zero). x, alpha and beta are only read;
 * y's values are replaced, the old ones destroyed. x and y must not
 * overlap. Reads row lists only (for A^T too: walked in ascending row, they
 * bring each sum its products in ascending k). With vorn_double_matvec_info
 * the arithmetic is inlined, with the same results. Returns VORN_MATRIX_OK, or
 * VORN_MATRIX_NO_MEMORY with y untouched. Checks: "a", "info",
 * "alpha && beta", "trans == VORN_NO_TRANSPOSE || trans == VORN_TRANSPOSE",
 * "info->matrix == a->vinfo". */
VORN_API int vorn_matrix_multiply_densevector(int trans, const void *alpha, const vorn_matrix *a,
                                              const void *x, const void *beta, void *y,
                                              const vorn_matvec_info *info);

/* The same for `cols` columns at once: column c of the column-major blocks
 * X and Y starts at value c * ldx (c * ldy), the leading dimensions counted
 * in values; each column is the vector form. Checks: those of the vector
 * form, then "cols >= 0", "ldx >= x_rows", "ldy >= y_rows" (x_rows and
 * y_rows the lengths of op(A)'s x and y). */
VORN_API int vorn_matrix_multiply_denseblock(int trans, const void *alpha, const vorn_matrix *a, int cols,
                                             const void *x, size_t ldx, const void *beta, void *y,
                                             size_t ldy, const vorn_matvec_info *info);

/* ---- Compressed arrays ------------------------------------------------- */

/* Compressed sparse column (pointers per column, row indices) or row. */
enum { VORN_CSC = 0, VORN_CSR = 1 };
/* The index arrays' element type: int32_t or int64_t. */
enum { VORN_INDEX_32 = 0, VORN_INDEX_64 = 1 };
/* What a position given twice does. */
enum { VORN_DUPLICATES_REFUSE = 0, VORN_DUPLICATES_SUM = 1 };

/* A new n_rows x n_cols matrix over vinfo from compressed arrays, which the
 * caller frees. For CSC, column j holds the entries pointers[j] ..
 * pointers[j + 1] - 1 (n_cols + 1 pointers), entry k the value at values +
 * k * sizeof_value in row indices[k]; CSR likewise by rows. Within a
 * column (row) the indices may come in any order. A position given more
 * than once gives VORN_MATRIX_DUPLICATE under VORN_DUPLICATES_REFUSE; under
 * VORN_DUPLICATES_SUM its values are summed in array order, the first
 * duplicated (`copy`, or its bytes) and each later one added in place,
 * add(add_context, sum, value, sum). The caller's values are only read:
 * each stored one is duplicated once, straight into its element. A value
 * (or sum) that `is_zero` accepts is not stored, so the matrix holds
 * exactly the non-zeros. Results: VORN_MATRIX_OK with the matrix in *out;
 * VORN_MATRIX_BAD_POINTERS (pointers[0] is not 0, or the pointers
 * decrease), VORN_MATRIX_BAD_INDEX (an index negative or at least the
 * other dimension), VORN_MATRIX_DUPLICATE or VORN_MATRIX_NO_MEMORY, all
 * found before any value is looked at but the last, with *out untouched.
 * Checks: "out", "vinfo", "format == VORN_CSC || format == VORN_CSR",
 * "index_type == VORN_INDEX_32 || index_type == VORN_INDEX_64",
 * "duplicates == VORN_DUPLICATES_REFUSE || duplicates == VORN_DUPLICATES_SUM",
 * "duplicates == VORN_DUPLICATES_REFUSE || add", "n_rows >= 0 && n_cols >= 0",
 * "pointers", then (the pointers being sound) "nnz == 0 || (indices && values)". */
VORN_API int vorn_matrix_from_compressed(int format, int index_type, int n_rows, int n_cols,
                                         const void *pointers, const void *indices, const void *values,
                                         const vorn_value_info *vinfo, int duplicates,
                                         void (*add)(void *context, const void *a, const void *b,
                                                     void *out),
                                         void *add_context, vorn_matrix **out);

/* Writes m in compressed form to the caller's arrays: pointers (n_cols + 1
 * for CSC, n_rows + 1 for CSR), indices and values (vorn_matrix_nnz(m)
 * each), indices ascending within each column (row); each value duplicated
 * (`copy`, or its bytes), the caller then owning it. values may be null for
 * the pattern alone. Reads row lists only (also for CSC, through a counting
 * sort in the caller's pointer array). Returns VORN_MATRIX_OK, or
 * VORN_MATRIX_TOO_LARGE when the count of elements exceeds INT32_MAX under
 * VORN_INDEX_32: no index or value is then written (for CSC the pointers
 * may hold counts), so nothing is duplicated. Checks: "m",
 * "format == VORN_CSC || format == VORN_CSR",
 * "index_type == VORN_INDEX_32 || index_type == VORN_INDEX_64", "pointers",
 * then "nnz == 0 || indices". */
VORN_API int vorn_matrix_to_compressed(const vorn_matrix *m, int format, int index_type, void *pointers,
                                       void *indices, void *values);

/* Validators (see "Validators") of the everyday operations: the count's,
 * the transposes', the sum's, the three scalings', the products with a
 * dense vector and a dense block (the vector's checks, which the block's
 * opens with; neither reads x or y) and the compressed arrays' both ways.
 * The compressed forms check the entries after the pointers, as the calls
 * do: pointers from_compressed refuses (VORN_MATRIX_BAD_POINTERS), or more
 * elements than to_compressed's index type counts (VORN_MATRIX_TOO_LARGE),
 * leave the entries unchecked, and the validator returns VORN_STATUS_OK:
 * the call then fails with that result, not a check. */
VORN_API vorn_status vorn_matrix_nnz_validate(const vorn_matrix *m, vorn_check_info *failed);
VORN_API vorn_status vorn_matrix_transpose_validate(const vorn_matrix *m, vorn_matrix **out,
                                                    vorn_check_info *failed);
VORN_API vorn_status vorn_matrix_transpose_in_place_validate(const vorn_matrix *m, vorn_check_info *failed);
VORN_API vorn_status vorn_matrix_add_validate(const void *alpha, const vorn_matrix *a, const void *beta,
                                              const vorn_matrix *b, const vorn_sum_info *sinfo, vorn_matrix **c,
                                              vorn_check_info *failed);
VORN_API vorn_status vorn_matrix_scale_validate(const vorn_matrix *m, const void *alpha,
                                                const vorn_multiply_info *minfo, vorn_check_info *failed);
VORN_API vorn_status vorn_matrix_scale_rows_validate(const vorn_matrix *m, const void *d,
                                                     const vorn_multiply_info *minfo, vorn_check_info *failed);
VORN_API vorn_status vorn_matrix_scale_cols_validate(const vorn_matrix *m, const void *d,
                                                     const vorn_multiply_info *minfo, vorn_check_info *failed);
VORN_API vorn_status vorn_matrix_multiply_densevector_validate(int trans, const void *alpha, const vorn_matrix *a,
                                                               const void *beta, const vorn_matvec_info *info,
                                                               vorn_check_info *failed);
VORN_API vorn_status vorn_matrix_multiply_denseblock_validate(int trans, const void *alpha, const vorn_matrix *a,
                                                              int cols, size_t ldx, const void *beta, size_t ldy,
                                                              const vorn_matvec_info *info, vorn_check_info *failed);
VORN_API vorn_status vorn_matrix_from_compressed_validate(int format, int index_type, int n_rows, int n_cols,
                                                          const void *pointers, const void *indices,
                                                          const void *values, const vorn_value_info *vinfo,
                                                          int duplicates,
                                                          void (*add)(void *, const void *, const void *, void *),
                                                          vorn_matrix **out, vorn_check_info *failed);
VORN_API vorn_status vorn_matrix_to_compressed_validate(const vorn_matrix *m, int format, int index_type,
                                                        const void *pointers, const void *indices,
                                                        vorn_check_info *failed);

/* ------------------------------------------------------------------------ */
/* Matrix Market                                                              */
/* ------------------------------------------------------------------------ */

/* Matrix Market text through a FILE the caller opened (the library opens no
 * file by name): coordinate and array files of real, integer or pattern
 * values in general, symmetric or skew-symmetric storage. The banner
 * "%%MatrixMarket matrix FORMAT FIELD SYMMETRY" (its words after the first
 * in any case, "double" read as real) is followed by comment lines (their
 * first character '%') and blank lines, the size line ("rows cols entries",
 * an array file's "rows cols") and one entry per line ("row col value",
 * "row col" for pattern, the value alone in an array file, column by
 * column). Symmetric storage holds the lower triangle (skew-symmetric: the
 * strictly lower one) and is expanded on reading, the mirror of a_ij
 * being a_ij (-a_ij). Words are separated by blanks or tabs; a line may end
 * in CR LF. A value must read
 * [+-]digits[.digits][(e|E)[+-]digits] (a digit before or after the point,
 * an exponent of at most 9999 written) or, for a caller's type, the
 * fraction [+-]digits/digits (denominator not zero); an integer field's
 * values [+-]digits. Complex and hermitian files are refused. */
enum { VORN_MM_COORDINATE = 0, VORN_MM_ARRAY = 1 };
enum { VORN_MM_REAL = 0, VORN_MM_INTEGER = 1, VORN_MM_PATTERN = 2 };
enum { VORN_MM_GENERAL = 0, VORN_MM_SYMMETRIC = 1, VORN_MM_SKEW_SYMMETRIC = 2 };

/* What a file's banner and size line say. `entries` is the count of stored
 * entries (an array file's: its positions, n(n+1)/2 or n(n-1)/2 for
 * symmetric or skew-symmetric storage); `line` the number of the size line,
 * the lines read so far. */
typedef struct vorn_mm_header {
    int format;   /* VORN_MM_COORDINATE or VORN_MM_ARRAY */
    int field;    /* VORN_MM_REAL, VORN_MM_INTEGER or VORN_MM_PATTERN */
    int symmetry; /* VORN_MM_GENERAL, VORN_MM_SYMMETRIC or VORN_MM_SKEW_SYMMETRIC */
    int n_rows;
    int n_cols;
    int64_t entries;
    int64_t line;
} vorn_mm_header;

/* Why a read or a write failed. `line` is the line at fault (0: the file as
 * a whole, or none); `reason` says what is wrong ("row index '3' is not an
 * integer from 1 to 2"), `message` is "line 17: " and the reason, or the
 * reason alone when line is 0. Both are cut to fit, always terminated, and
 * empty on success. Values are quoted with at most 40 characters, any
 * control or non-ASCII byte shown as '?'. */
typedef struct vorn_mm_error {
    int64_t line;
    char reason[256];
    char message[288];
} vorn_mm_error;

/* How values are read and written: the descriptor of the matrices made,
 * and
 * - parse(context, text, length, value, why, why_size): the value the text
 *   denotes into raw storage at `value`; returns 0, or non-zero having made
 *   nothing, optionally with the reason (terminated, at most why_size
 *   bytes; why arrives as an empty string). The text is not terminated and
 *   already follows the grammar above for the file's field. Not called for
 *   pattern files, whose values are the descriptor's `one`.
 * - print(context, value, text, size): the value's text into `text`, at
 *   most `size` bytes, no terminator; returns the length it needs (more
 *   than size: called again with that much room), or 0 when it cannot.
 *   Only needed for writing values.
 * - add(context, a, b, out): sums duplicates under VORN_DUPLICATES_SUM, in
 *   place (out == a), as vorn_matrix_from_compressed does.
 * vorn_mm_double_values is the library's record for doubles (shortest
 * text that reads back to the same bits, correctly rounded reading); a
 * record whose descriptor and functions are its own (a copy, whatever its
 * context) runs an inlined path with the same results. */
typedef struct vorn_mm_values {
    const vorn_value_info *vinfo;
    int (*parse)(void *context, const char *text, size_t length, void *value, char *why, size_t why_size);
    size_t (*print)(void *context, const void *value, char *text, size_t size);
    void (*add)(void *context, const void *a, const void *b, void *out);
    void *context;
} vorn_mm_values;

VORN_API extern const vorn_mm_values vorn_mm_double_values;

/* Reads a file's banner, comments and size line into *header and leaves
 * `file` just past the size line, so that a caller may refuse a file by its
 * size before a single entry is read. The banner line may be at most 1024
 * bytes, every other line 16 MiB. Returns VORN_STATUS_OK;
 * VORN_STATUS_BAD_INPUT with the line and the reason in *error (a banner
 * that is not one, an unsupported format, field or symmetry, a pattern
 * file in array format or skew-symmetric, a missing or malformed size line,
 * dimensions beyond INT32_MAX, a symmetric file that is not square, more
 * entries than rows x columns); VORN_STATUS_IO_ERROR when the stream
 * reports an error (errno's text in the reason); VORN_STATUS_NO_MEMORY.
 * Checks: "file", "header". error may be null. */
VORN_API int vorn_mm_read_header(FILE *file, vorn_mm_header *header, vorn_mm_error *error);

/* Reads the entries that *header (from vorn_mm_read_header on this file)
 * announces, to the end of the file, into a new matrix over values->vinfo
 * in *out, which the caller frees. Values that `is_zero` accepts are not
 * stored; a position given twice (also through symmetric storage) is
 * refused or its values summed in file order, as `duplicates` says
 * (VORN_DUPLICATES_REFUSE or VORN_DUPLICATES_SUM). The file is read in one
 * pass straight into the compressed-column build of
 * vorn_matrix_from_compressed; storage grows with the entries read, never
 * with the count the size line claims. Returns VORN_STATUS_OK;
 * VORN_STATUS_BAD_INPUT with the line and the reason (a line of other than
 * the field's words, an index outside the matrix, a diagonal entry of a
 * skew-symmetric file, a value outside the grammar or that parse refuses,
 * a double outside the range of doubles, fewer or more entries than
 * announced); VORN_STATUS_DUPLICATE with the line of the second of the
 * first pair ("entry (1, 2) is given twice (first on line 3)");
 * VORN_STATUS_IO_ERROR; VORN_STATUS_NO_MEMORY. On any failure *out is
 * untouched, nothing is left allocated and every value made has been
 * destroyed. Checks: "file", "header",
 * "header->n_rows >= 0 && header->n_cols >= 0 && header->entries >= 0",
 * "header->format >= 0 && header->format <= 1 && header->field >= 0 && header->field <= 2 && header->symmetry >= 0 && header->symmetry <= 2",
 * "values", "values->vinfo",
 * "values->parse || header->field == VORN_MM_PATTERN", "out",
 * "duplicates == VORN_DUPLICATES_REFUSE || duplicates == VORN_DUPLICATES_SUM",
 * "duplicates == VORN_DUPLICATES_REFUSE || values->add". error may be
 * null. */
VORN_API int vorn_mm_read_entries(FILE *file, const vorn_mm_header *header, const vorn_mm_values *values,
                                  int duplicates, vorn_matrix **out, vorn_mm_error *error);

/* vorn_mm_read_header, then vorn_mm_read_entries: a whole file. header may
 * be null; otherwise it receives what the file announces (also when the
 * entries fail). Checks: "file", "values", "values->vinfo", "out",
 * "duplicates == VORN_DUPLICATES_REFUSE || duplicates == VORN_DUPLICATES_SUM",
 * "duplicates == VORN_DUPLICATES_REFUSE || values->add", then, the header
 * read, "values->parse || header->field == VORN_MM_PATTERN". */
VORN_API int vorn_mm_read(FILE *file, const vorn_mm_values *values, int duplicates, vorn_matrix **out,
                          vorn_mm_header *header, vorn_mm_error *error);

/* Writes m to `file`: the banner, each line of `comment` (null: none)
 * after a '%', the size line and the entries, each line ending in LF.
 * Coordinate entries go row by row in ascending column (symmetric storage:
 * the lower triangle), array entries column by column, zeros included
 * (the descriptor's zero printed). Symmetric or skew-symmetric storage is
 * written only when asked for and m is so (a_ij and a_ji print the same
 * text, or one's text is the other's with a '-' put in front or taken off,
 * and no diagonal entry for skew-symmetric; doubles compared by their
 * bits); otherwise the file says general. A pattern file writes no value
 * (print is then not needed). Over vorn_mm_double_values the integer field
 * takes only integral values, written in full. Reads row lists, and for
 * symmetry the column lists too, which must then be consistent. The
 * stream is flushed at the end, so that a write error shows in the result;
 * the caller closes it. What was written before a failure stays there.
 * Returns VORN_STATUS_OK; VORN_STATUS_BAD_INPUT with the reason ("row 3,
 * column 2: ...") for a value that cannot be written so (a
 * double that is infinite, NaN, or not an integer under the integer
 * field, or one print refuses); VORN_STATUS_IO_ERROR (the stream's
 * error); VORN_STATUS_NO_MEMORY. Checks: "file", "m", "values",
 * "values->vinfo == m->vinfo",
 * "format == VORN_MM_COORDINATE || format == VORN_MM_ARRAY",
 * "field == VORN_MM_REAL || field == VORN_MM_INTEGER || field == VORN_MM_PATTERN",
 * "symmetry == VORN_MM_GENERAL || symmetry == VORN_MM_SYMMETRIC || symmetry == VORN_MM_SKEW_SYMMETRIC",
 * "format == VORN_MM_COORDINATE || field != VORN_MM_PATTERN",
 * "values->print || field == VORN_MM_PATTERN". error may be null. */
VORN_API int vorn_mm_write(FILE *file, const vorn_matrix *m, const vorn_mm_values *values, int format, int field,
                           int symmetry, const char *comment, vorn_mm_error *error);

/* Validators (see "Validators") of the four calls above: nothing is read
 * from the file or written to it. vorn_mm_read makes its last check on the
 * header it has read: its validator makes that check too when `read` (the
 * header the file announced, from vorn_mm_read_header) is not null, so a
 * binding validates with null, reads the header, and validates again with
 * it before reading the entries. */
VORN_API vorn_status vorn_mm_read_header_validate(const FILE *file, const vorn_mm_header *header,
                                                  vorn_check_info *failed);
VORN_API vorn_status vorn_mm_read_entries_validate(const FILE *file, const vorn_mm_header *header,
                                                   const vorn_mm_values *values, int duplicates, vorn_matrix **out,
                                                   vorn_check_info *failed);
VORN_API vorn_status vorn_mm_read_validate(const FILE *file, const vorn_mm_values *values, int duplicates,
                                           vorn_matrix **out, const vorn_mm_header *read,
                                           vorn_check_info *failed);
VORN_API vorn_status vorn_mm_write_validate(const FILE *file, const vorn_matrix *m, const vorn_mm_values *values,
                                            int format, int field, int symmetry, vorn_check_info *failed);

/* ------------------------------------------------------------------------ */
/* Sparse LU                                                                  */
/* ------------------------------------------------------------------------ */

/* A factorization P A Q = L U of a square matrix, over the matrix's value
 * type; or, asked to reveal the rank, P A Q = L [U F] of a matrix of any
 * shape and rank r, with L n_rows x r unit lower trapezoidal, U r x r upper
 * triangular and F the r rows of the columns without a pivot. Opaque; made
 * by vorn_lu_factor, released by vorn_lu_free. It holds its own values
 * (contiguously, not one allocation per entry) and borrows the descriptor,
 * which must outlive it. */
typedef struct vorn_lu vorn_lu;

/* Results of the LU functions. */
enum {
    VORN_LU_OK = VORN_STATUS_OK,                          /* 0: done */
    VORN_LU_SINGULAR = VORN_STATUS_SINGULAR,              /* -1: some column has no acceptable pivot */
    VORN_LU_NO_MEMORY = VORN_STATUS_NO_MEMORY,            /* -2: storage could not be had; nothing is
                                                             left allocated */
    VORN_LU_PATTERN_CHANGED = VORN_STATUS_PATTERN_CHANGED /* -10: the matrix's pattern is not the one
                                                             analyzed */
};

/* Pre-orderings. Except for NATURAL, the matrix is first permuted to block
 * upper triangular form with a zero-free diagonal (SuiteSparse's BTF): only
 * the diagonal blocks are factored, the entries above them are kept as they
 * are, and each block's columns are then ordered by the method below. A
 * structurally singular matrix (no zero-free diagonal exists) stays one
 * block as it stands. */
enum {
    VORN_LU_ORDER_COLAMD = 0,  /* SuiteSparse's COLAMD on each block */
    VORN_LU_ORDER_NATURAL = 1, /* columns as they stand, one block */
    VORN_LU_ORDER_AMD = 2,     /* SuiteSparse's AMD on each block plus its
                                  transpose, rows and columns alike */
    VORN_LU_ORDER_AUTO = 3     /* AMD when the block form has a zero-free
                                  diagonal, COLAMD when the matrix is
                                  structurally singular */
};

/* Pivot rules of vorn_lu_factor. */
enum {
    VORN_LU_PIVOT_AUTO = 0,     /* THRESHOLD with vorn_double_magnitude for a
                                   record whose pivot_score is that of
                                   vorn_double_gaussian_info (the library's
                                   record or a copy of it), SCORE otherwise */
    VORN_LU_PIVOT_SCORE = 1,    /* the record's pivot_score with score_slack */
    VORN_LU_PIVOT_THRESHOLD = 2 /* relative magnitude with threshold */
};

/* How vorn_lu_factor orders and pivots; vorn_lu_options_default fills in
 * the defaults (AUTO, score_slack 0, threshold 0.001, pivot_rule AUTO, no
 * magnitude, rank_revealing 0, rank_tolerance -1, no progress). Fill a
 * vorn_lu_options with vorn_lu_options_default before changing fields.
 *
 * Growing safely. The leading `size` says how many bytes of the struct the
 * caller has: vorn_lu_options_default sets it to this header's sizeof,
 * vorn_lu_options_init to the size it is given. The library reads only the
 * first `size` bytes (at most its own sizeof): every field past them takes
 * its default. So a program built against an
 * older header, whose smaller struct lives on its stack, is never read or
 * written past its end, and a program built against a newer one has the
 * fields this library does not know ignored. New fields are only ever
 * added at the end, at offsets past the previous sizeof (never in its tail
 * padding). This field came first in 0.1: the layout changed once, for
 * every field.
 * Orderings are the enumerators above.
 *
 * Pivot rule. At step k the pre-ordering gives column c = Q[k] and its
 * diagonal row: the row it meets on the zero-free diagonal of the block form
 * (with NATURAL, or a structurally singular matrix, row c itself). The
 * candidates are the rows of the computed column within its diagonal block
 * not yet pivotal; the diagonal candidate is the diagonal row when it is
 * one. `pivot_rule` says how they are ranked:
 * - SCORE: a candidate's rank is the record's `pivot_score` (or, when that
 *   is null, 0 for a value that `is_zero` rejects and -1 for a zero); ranks
 *   below 0 are never taken. The diagonal candidate is taken when its rank
 *   is at least 0 and at least the best rank minus `score_slack`; otherwise
 *   the candidate of the best rank with the lowest row index.
 * - THRESHOLD: a candidate's rank is `magnitude(magnitude_context, value)`
 *   divided by the largest finite magnitude in its row of m (1 for a row
 *   without one): the diagonal candidate is taken when its rank is at least
 *   threshold times the best rank, otherwise the lowest row of the best
 *   rank; any non-zero magnitude qualifies, however small, and NaNs never
 *   do. The default threshold 0.001 keeps the diagonal (and with it the
 *   ordering's sparsity) unless it is a thousand times smaller than the
 *   best candidate; 1 is plain partial pivoting.
 * - AUTO: as described at the enumerator.
 * The rule depends on the options and the record's contents only, never on
 * the record's address: the library's double records run inlined, with
 * results identical to those of their functions. The same matrix and
 * options always give the same factor, bit for bit.
 *
 * Rank revealing. With `rank_revealing` 1 the matrix may have any shape and
 * rank. It is factored as one block (no block triangular form), its columns
 * in the order of `ordering` over the whole matrix: NATURAL as they stand,
 * the diagonal row of column c being row c; AMD, on a square matrix, on A
 * plus its transpose with the same diagonal rows; otherwise (COLAMD, AMD on
 * another shape, AUTO with a pivot score or another rule than SCORE)
 * COLAMD's column order, with no diagonal row (the candidate of the best
 * rank with the lowest row index is taken). AUTO with the rule SCORE and a
 * record without `pivot_score` (an exact field, where any non-zero pivots
 * as well as any other) chooses rows and columns together for sparsity
 * instead: in stages, rows whose leading entry (the columns ranked by their
 * counts, sparsest first) lies in a column no other chosen row leads pivot
 * there without arithmetic, the other rows are reduced by them into the
 * next Schur complement, and once that is dense enough it is eliminated
 * densely, the first row with a non-zero in each column pivoting (as bit
 * sets when the field has characteristic two and every value left is one,
 * that is over GF(2)); the factor has the same form, its pivots those
 * stages met. A
 * column without an acceptable pivot does not end the factorization: it
 * becomes a free column, keeping its entries in the rows already pivotal,
 * and the next column goes on. Over an exact field (SCORE with is_zero or
 * an exact score) the rank is exact, and with NATURAL the pivot columns are
 * those of the reduced row echelon form. With THRESHOLD the candidate of
 * the best rank is taken (partial pivoting: neither the diagonal row nor
 * `threshold` applies, since a small pivot kept for sparsity lets the
 * rounding errors of later columns pass for rank), and one whose rank is
 * at most `rank_tolerance` counts as zero: the rank is then the numerical
 * rank as this rule sees it, and the factor is that of a matrix differing
 * from m in the entries dropped below the pivots of free columns. A
 * negative rank_tolerance stands for 20 (n_rows + n_cols) DBL_EPSILON; 0
 * takes any non-zero magnitude.
 *
 * Progress. When `progress` is not null, vorn_lu_factor calls
 * progress(progress_context, done, total) as it factors: `done` columns of
 * `total` (the columns of m) are through the numeric factorization, calls
 * come every VORN_LU_PROGRESS_STEP columns with `done` increasing, and a
 * factorization that completes ends with done == total. The callback only
 * observes: it cannot stop the work and does not change the factor.
 *
 * Threads. `executor` (null: the calling thread alone; a field past the
 * first layout, so set by vorn_lu_options_init and not by
 * vorn_lu_options_default) spreads the numeric factorization of
 * vorn_lu_factor and vorn_lu_factor_analyzed over its threads: the
 * diagonal blocks of the block triangular form are independent, and pieces
 * of consecutive blocks, fixed by the matrix alone, are factored at once,
 * each in storage of its own, and then joined in block order. The factor,
 * the status and *singular_col are those of the call without an executor,
 * bit for bit (a failure is that of the first failing block in block
 * order). An executor that does not run every piece once gives
 * VORN_STATUS_BAD_EXECUTOR, no factor made, as on NO_MEMORY (so does
 * vorn_lu_least_squares, its outputs untouched). The record's functions, `magnitude` and `copy`/`destroy` are then
 * called from several threads at once; `progress` is called one call at a
 * time, from any of them, with `done` increasing, in steps of a multiple of
 * VORN_LU_PROGRESS_STEP. One block (NATURAL, a structurally singular
 * matrix, rank_revealing) runs on the calling thread. */
#define VORN_LU_PROGRESS_STEP 256
typedef struct vorn_lu_options {
    size_t size; /* sizeof(vorn_lu_options) of the caller's header: see above */
    int ordering;
    int score_slack;
    double threshold;
    int pivot_rule;
    double (*magnitude)(void *context, const void *value);
    void *magnitude_context;
    int rank_revealing;
    double rank_tolerance;
    void (*progress)(void *context, int done, int total);
    void *progress_context;
    const vorn_executor *executor; /* threads: see above; null for none */
} vorn_lu_options;

/* |x| of a double at `value`: the magnitude of vorn_double_value_info's
 * values for the THRESHOLD pivot rule; the context is not read. */
VORN_API double vorn_double_magnitude(void *context, const void *value);

/* Fills the struct as laid out in this header (size included) with the
 * defaults; it writes these bytes and no more in every later release, so a
 * program built now is never written past its struct. */
VORN_API void vorn_lu_options_default(vorn_lu_options *options);

/* Fills the first `size` bytes with the defaults and sets options->size to
 * `size`: vorn_lu_options_init(&o, sizeof o) suits a struct of any
 * release's header, and is how a later header's fields get their defaults
 * (vorn_lu_options_default stays with the fields of this one). Checks:
 * "options", "size >= sizeof(size_t)". */
VORN_API void vorn_lu_options_init(vorn_lu_options *options, size_t size);

/* Factors the square matrix m (of any shape with rank_revealing), which is
 * only read (through its column lists, which must be consistent):
 * left-looking, block by block, each
 * column a sparse triangular solve whose pattern comes from a depth-first
 * reach (pruned symmetrically as columns complete), with the
 * arithmetic of `ginfo` (multiply, subtract, divide) and the pivot rule
 * above. `options` may be null for the defaults. Stored zeros of m are part
 * of its pattern and never pivots. Returns VORN_LU_OK with the factor in
 * *lu; VORN_LU_SINGULAR with *singular_col (when not null) set to the column
 * of m without an acceptable pivot; VORN_LU_NO_MEMORY. With rank_revealing
 * the result is VORN_LU_OK or VORN_LU_NO_MEMORY, and *singular_col the
 * first column met without a pivot (-1 for none). On failure *lu is null
 * and every value made on the way has been destroyed. Values of m are
 * duplicated with `copy` (or as bytes without it); every product is
 * destroyed after use. Checks: "m", "ginfo", "lu",
 * "m->vinfo == ginfo->vinfo", "m->n_rows == m->n_cols" (unless
 * options->rank_revealing), then
 * "options->ordering >= VORN_LU_ORDER_COLAMD && options->ordering <= VORN_LU_ORDER_AUTO",
 * "options->score_slack >= 0", "options->threshold >= 0.0 && options->threshold <= 1.0",
 * "options->pivot_rule >= VORN_LU_PIVOT_AUTO && options->pivot_rule <= VORN_LU_PIVOT_THRESHOLD",
 * "options->pivot_rule != VORN_LU_PIVOT_THRESHOLD || options->magnitude",
 * "options->rank_revealing == 0 || options->rank_revealing == 1",
 * "options->rank_tolerance < 1.0". */
VORN_API int vorn_lu_factor(const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                            const vorn_lu_options *options, vorn_lu **lu, int *singular_col);

/* Solves A X = B in place for a dense row-major block B of n rows, `cols`
 * values per row, rows `stride` bytes apart (bytes past a row's values are
 * never touched), with `gainfo`'s arithmetic: divide(aug, coef, aug),
 * multiply(aug, coef, raw aug), subtract(aug, aug, aug). The block's values
 * are moved as bytes and never created or destroyed; each product is
 * destroyed (vinfo_augmentation's destroy) after use. With
 * vorn_double_gaussianaugmentation_info over a double factor the arithmetic
 * is inlined. Returns VORN_LU_OK, or VORN_LU_SINGULAR (a rank-revealing
 * factor of rank below n) or VORN_LU_NO_MEMORY with the block untouched.
 * Checks: "lu", "gainfo", "lu->vinfo == gainfo->vinfo_matrix", "cols >= 0",
 * "stride >= cols * gainfo->vinfo_augmentation->sizeof_value",
 * "lu->n_rows == lu->n_cols". */
VORN_API int vorn_lu_solve_densematrix(const vorn_lu *lu, void *augmentation, int cols, size_t stride,
                                       const vorn_gaussianaugmentation_info *gainfo);

/* The block form with cols = 1 and stride = sizeof_value. */
VORN_API int vorn_lu_solve_densevector(const vorn_lu *lu, void *augmentation,
                                       const vorn_gaussianaugmentation_info *gainfo);

/* vorn_lu_solve_densematrix and its transpose with the work spread over
 * `executor` (null: the calling thread alone), with the same block bit for
 * bit: pieces of the right-hand sides, fixed by `cols`, are solved at once,
 * each with a work vector of its own; a single right-hand side of a factor
 * whose diagonal blocks are all there is (no entry of m above them) is
 * solved in pieces of consecutive blocks at once. The augmentation record's
 * functions are then called from several threads at once. Returns and
 * checks as vorn_lu_solve_densematrix; an executor that does not run every
 * piece once gives VORN_STATUS_BAD_EXECUTOR with the block solved as on OK
 * (the calling thread runs what it left). */
VORN_API int vorn_lu_solve_densematrix_parallel(const vorn_lu *lu, void *augmentation, int cols, size_t stride,
                                                const vorn_gaussianaugmentation_info *gainfo,
                                                const vorn_executor *executor);
VORN_API int vorn_lu_solve_transpose_densematrix_parallel(const vorn_lu *lu, void *augmentation, int cols,
                                                          size_t stride,
                                                          const vorn_gaussianaugmentation_info *gainfo,
                                                          const vorn_executor *executor);

/* Entries stored in L (below its unit diagonal), U (with its diagonal,
 * including the entries of m kept above the diagonal blocks) and F: every
 * value the factor holds. */
VORN_API size_t vorn_lu_nnz(const vorn_lu *lu);

/* Destroys every value of the factor and releases it. Null is allowed. */
VORN_API void vorn_lu_free(vorn_lu *lu);

/* Solves A^T X = B in place, as vorn_lu_solve_densematrix solves A X = B:
 * the same block layout, arithmetic, results and checks. */
VORN_API int vorn_lu_solve_transpose_densematrix(const vorn_lu *lu, void *augmentation, int cols,
                                                 size_t stride,
                                                 const vorn_gaussianaugmentation_info *gainfo);

/* Validators (see "Validators" above): the checks of vorn_lu_factor's
 * options (null: the defaults), which every call that takes options makes
 * as "those of vorn_lu_factor on options", and those of vorn_lu_factor. */
VORN_API vorn_status vorn_lu_options_validate(const vorn_lu_options *options, vorn_check_info *failed);
VORN_API vorn_status vorn_lu_factor_validate(const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                             const vorn_lu_options *options, vorn_lu **lu,
                                             vorn_check_info *failed);

/* ---- Analyze once, refactor many times --------------------------------- */

/* The ordering and symbolic analysis of a square matrix's pattern: its
 * block triangular form, the fill-reducing order of each block and the
 * room the factor will need. Opaque; made by vorn_lu_analyze, released by
 * vorn_lu_analysis_free. It keeps a copy of the pattern (positions only, no
 * value and no reference to the matrix), so the matrix may change or go. */
typedef struct vorn_lu_analysis vorn_lu_analysis;

/* Analyzes the pattern of the square matrix m (read through its row
 * lists; stored zeros are part of the pattern) as vorn_lu_factor would with
 * `options` (null for the defaults; only `ordering` is read). Returns
 * VORN_LU_OK with the analysis in *analysis, or VORN_LU_NO_MEMORY with
 * *analysis null. Checks: "m", "analysis", "m->n_rows == m->n_cols", then
 * those of vorn_lu_factor on options, then "options->rank_revealing == 0". */
VORN_API int vorn_lu_analyze(const vorn_matrix *m, const vorn_lu_options *options,
                             vorn_lu_analysis **analysis);

/* Releases an analysis. Null is allowed. */
VORN_API void vorn_lu_analysis_free(vorn_lu_analysis *analysis);

/* Factors m as vorn_lu_factor does, with the order of `analysis` instead of
 * one of its own (options->ordering is not read): the same results, the
 * same factor bit for bit as vorn_lu_factor with the ordering analyzed, and
 * VORN_LU_PATTERN_CHANGED (*lu null) when m's pattern differs from the one
 * analyzed. The factor also keeps what vorn_lu_refactor needs, so that a
 * refactorization allocates nothing. Checks: "m", "analysis", "ginfo", "lu",
 * "m->vinfo == ginfo->vinfo", "m->n_rows == analysis->n",
 * "m->n_cols == analysis->n", then those of vorn_lu_factor on options, then
 * "options->rank_revealing == 0". */
VORN_API int vorn_lu_factor_analyzed(const vorn_matrix *m, const vorn_lu_analysis *analysis,
                                     const vorn_gaussian_info *ginfo, const vorn_lu_options *options,
                                     vorn_lu **lu, int *singular_col);

/* Refills a factor made by vorn_lu_factor_analyzed with the values of m,
 * whose pattern must be the one factored, keeping the factor's pivot
 * sequence: no ordering, no search, no allocation. Over the same values it
 * gives the factor a fresh factorization gives, bit for bit. A pivot is
 * judged by the rule of `options` (null for the defaults, resolved as
 * vorn_lu_factor resolves them; only the pivot rule, score_slack,
 * threshold, magnitude and progress are read): under SCORE it must have a
 * rank of at least 0 (non-zero); under THRESHOLD its magnitude relative to
 * its row of m must be non-zero and at least `threshold` times the best of
 * the candidates a fresh factorization would weigh at that step. Returns
 * VORN_LU_OK; VORN_LU_PATTERN_CHANGED with the factor untouched when m's
 * pattern is not the one factored; VORN_LU_SINGULAR with *singular_col
 * (when not null) set to the column of m whose pivot failed. After
 * VORN_LU_SINGULAR the factor holds a mix of old and new columns: every
 * value is valid (vorn_lu_free releases it, vorn_lu_refactor may refill it
 * again), but every function reading its values refuses it (check
 * "lu->usable") until a refactorization succeeds; a full factorization
 * with the analysis then finds other pivots. Values of m are duplicated
 * with `copy`, the factor's old values destroyed as they are replaced.
 * Checks: "m", "ginfo", "lu", "m->vinfo == ginfo->vinfo",
 * "lu->vinfo == ginfo->vinfo", "lu->analyzed", "m->n_rows == lu->n_rows",
 * "m->n_cols == lu->n_cols", then those of vorn_lu_factor on options. */
VORN_API int vorn_lu_refactor(const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                              const vorn_lu_options *options, vorn_lu *lu, int *singular_col);

/* ---- Rank, determinant, kernel, echelon form, inverse ------------------ */

/* The number of pivots: the rank of m for a rank-revealing factor (exact
 * over an exact field; over floating point the numerical rank that the
 * pivot rule and rank_tolerance see), n for any other. Check: "lu". */
VORN_API int vorn_lu_rank(const vorn_lu *lu);

/* The permutations of the factor: rows[k] (n_rows ints) is the row of m
 * pivotal at step k for k below the rank, then the rows without a pivot in
 * ascending order; cols[k] (n_cols ints) is the column of m factored at
 * step k, then the columns without a pivot in the order the factorization
 * met them. Either may be null. Check: "lu". */
VORN_API void vorn_lu_pivots(const vorn_lu *lu, int *rows, int *cols);

/* Writes the determinant of the square matrix factored into the raw
 * storage `det`, which the caller then owns: the product of the pivots in
 * step order (starting from `one`, each product by ginfo's multiply), then
 * negated (zero minus it, by subtract) when the two permutations differ in
 * parity. Zero (by `zero`) when the rank is below n. Returns VORN_LU_OK, or
 * VORN_LU_NO_MEMORY with det unwritten. Checks: "lu", "ginfo", "det",
 * "lu->vinfo == ginfo->vinfo", "lu->n_rows == lu->n_cols". */
VORN_API int vorn_lu_determinant(const vorn_lu *lu, const vorn_gaussian_info *ginfo, void *det);

/* The determinant of the square matrix of doubles factored, in a form that
 * neither overflows nor underflows: det = *mantissa * 2^*exponent, with
 * 0.5 <= |*mantissa| < 1 and the sign of the determinant on the mantissa.
 * Each pivot in step order is split into its mantissa and exponent (frexp,
 * exactly), the mantissas multiplied (one rounding each, as in
 * vorn_lu_determinant) and renormalized, the exponents summed; so wherever
 * vorn_lu_determinant's partial products stay normal doubles, ldexp of the
 * result gives its bits. Zero mantissa and exponent when the rank is below
 * n; a NaN or infinite mantissa (exponent 0) when a pivot is one. Only for
 * the library's doubles: a value type of one's own, wider or narrower,
 * takes vorn_lu_determinant in its own range (a magnitude as a double could
 * carry neither its sign nor an exponent beyond the double's). Returns
 * VORN_LU_OK, or VORN_LU_NO_MEMORY with nothing written. Checks: "lu",
 * "mantissa", "exponent", "lu->vinfo == &vorn_double_value_info",
 * "lu->n_rows == lu->n_cols". */
VORN_API int vorn_lu_determinant_scaled(const vorn_lu *lu, double *mantissa, int64_t *exponent);

/* A basis of the kernel { x : m x = 0 } as a new n_cols x (n_cols - rank)
 * matrix over the factor's type, which the caller frees: column t belongs
 * to the t-th column of m without a pivot, f = cols[rank + t] of
 * vorn_lu_pivots: it holds one at row f, zero at every other column without
 * a pivot, and at the pivot columns minus the coordinates of m's column f
 * in the basis of m's pivot columns (solved with U by ginfo's arithmetic).
 * Values that is_zero accepts are not stored. Returns VORN_LU_OK with the
 * basis in *kernel (with n_cols - rank == 0 columns for a non-singular
 * factor), or VORN_LU_NO_MEMORY with *kernel untouched and nothing left
 * allocated. Checks: "lu", "ginfo", "kernel", "lu->vinfo == ginfo->vinfo". */
VORN_API int vorn_lu_kernel(const vorn_lu *lu, const vorn_gaussian_info *ginfo, vorn_matrix **kernel);

/* The inverse of the non-singular square matrix factored, as a new sparse
 * matrix the caller frees: column j is the solution of A x = e_j, computed
 * on the steps that e_j reaches only, in the order of
 * vorn_lu_solve_densematrix (so over doubles it equals that solve's column
 * bit for bit); values that is_zero accepts are not stored. Returns
 * VORN_LU_OK with it in *inverse, VORN_LU_SINGULAR (rank below n) or
 * VORN_LU_NO_MEMORY with *inverse null. Checks: "lu", "ginfo", "inverse",
 * "lu->vinfo == ginfo->vinfo", "lu->n_rows == lu->n_cols". */
VORN_API int vorn_lu_inverse(const vorn_lu *lu, const vorn_gaussian_info *ginfo, vorn_matrix **inverse);

/* The reduced row echelon form of m (any shape; only read) as a new matrix
 * of m's shape the caller frees, and its rank in *rank when rank is not
 * null. It comes from a rank-revealing factorization with the columns in
 * their own order (whatever options->ordering and options->rank_revealing
 * say; the other options apply, null for the defaults): row k holds one at
 * the k-th pivot column, zero at the others, and at each later column
 * without a pivot its coordinates in the basis of the pivot columns. Over
 * an exact field it is the unique reduced form. Returns VORN_LU_OK or
 * VORN_LU_NO_MEMORY (*echelon untouched). Checks: "m", "ginfo", "echelon",
 * "m->vinfo == ginfo->vinfo", then those of vorn_lu_factor on options. */
VORN_API int vorn_lu_echelon(const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                             const vorn_lu_options *options, vorn_matrix **echelon, int *rank);

/* ---- Condition of a factor of doubles ---------------------------------- */

/* An estimate of the reciprocal condition number in the 1-norm,
 * 1 / (||A||_1 ||A^-1||_1), of the square matrix m that the factor was made
 * from, in *rcond: ||A||_1 exactly from m (row lists only), ||A^-1||_1 by
 * Hager's method as Higham refined it (at most five solves with A and four
 * with A^T, then one more on a vector of alternating signs). The norm
 * estimate is a lower bound, so the result is at least the true
 * reciprocal (up to rounding in the solves) and rarely more than a few
 * times it. 0 for a factor of rank below n, or when the product overflows
 * or is NaN; 1 for n = 0. A value below DBL_EPSILON means singular to
 * working precision: solutions may have no correct digit. Returns
 * VORN_LU_OK, or VORN_LU_NO_MEMORY with *rcond untouched. Checks: "lu", "m",
 * "rcond", "lu->vinfo == &vorn_double_value_info",
 * "m->vinfo == &vorn_double_value_info", "lu->n_rows == lu->n_cols",
 * "m->n_rows == lu->n_rows", "m->n_cols == lu->n_cols". */
VORN_API int vorn_lu_rcond(const vorn_lu *lu, const vorn_matrix *m, double *rcond);

/* The same estimate for diag(r) A diag(c), A with its rows and then its
 * columns scaled by powers of two (exactly) to a largest magnitude in
 * [1, 2): r_i = 2^-e for e the binary exponent (ilogb) of the largest
 * finite magnitude in row i of m (e at least 1 - DBL_MAX_EXP, so that r_i
 * is a double: a subnormal row keeps the rest of its scale for its
 * columns), c_j likewise for column j of diag(r) m, 1 for a row or column
 * without one. The factor of A serves: it solves
 * for the scaled matrix through the scales. A matrix whose rows or columns
 * differ greatly in size can be ill-conditioned as it stands and well
 * conditioned once equilibrated: the error of a solve, measured in the
 * scaled unknowns, is bounded by about the rounding unit over this
 * estimate (times the pivot growth), so this is the measure to judge
 * whether the matrix is singular to working precision by, as equilibrating
 * solvers do. Results and checks those of vorn_lu_rcond. */
VORN_API int vorn_lu_rcond_equilibrated(const vorn_lu *lu, const vorn_matrix *m, double *rcond);

/* Solves A x = b over doubles and refines the solution in the matrix's
 * own precision: x from the factor, then up to max_steps times the
 * residual r = b - A x from m (its row lists, in their order), the
 * correction A d = r solved with the factor and x + d taken, until the
 * componentwise backward error max_i |r_i| / (|A| |x| + |b|)_i reaches the
 * rounding unit or a step no longer halves it. The solution with the
 * smallest backward error met goes to x (n doubles, written once at the
 * end, so x may be b; neither may be null, even for n = 0), and that
 * error to *backward_error when it is not null; with max_steps = 0 x is the plain solve's, bit for bit.
 * Deterministic: the same bits on every run. Returns VORN_LU_OK,
 * VORN_LU_SINGULAR (a rank-revealing factor of rank below n) or
 * VORN_LU_NO_MEMORY, with x untouched but for OK. Checks: "lu", "m", "x",
 * "lu->vinfo == &vorn_double_value_info",
 * "m->vinfo == &vorn_double_value_info", "lu->n_rows == lu->n_cols",
 * "m->n_rows == lu->n_rows", "m->n_cols == lu->n_cols", "b",
 * "max_steps >= 0". */
VORN_API int vorn_lu_solve_refine(const vorn_lu *lu, const vorn_matrix *m, const double *b, double *x,
                                  int max_steps, double *backward_error);

/* ---- Least squares ----------------------------------------------------- */

/* x = argmin ||A x - b||_2 for each of `cols` right-hand sides, for an
 * n_rows x n_cols matrix A (n_rows >= n_cols, only read, through its row
 * lists) of full column rank: the solution of the normal equations
 * A^T A x = A^T b, found through the sparse LU of the augmented system
 * [[alpha I, A], [A^T, 0]] [r / alpha; x] = [b; 0] of order n_rows + n_cols
 * (never through A^T A, whose condition is that of A squared), factored by
 * vorn_lu_factor's rule with `options` (null for the defaults; the
 * threshold rule over doubles). alpha is, for A and the augmentation over
 * vorn_double_value_info, the power of two at the binary exponent of A's
 * largest finite magnitude (exact scaling, an identity block of A's size),
 * and the record's one for any other type. Over those doubles each column
 * of the solution is then refined with the factor, in double precision:
 * up to three corrections from the residual of the augmented system,
 * computed from A's row lists, kept while they halve its largest
 * magnitude (the best met is the result), which brings ||A^T r|| and x
 * to a dense QR's accuracy or better; the bits of a column do not depend
 * on the others of its block. Over an exact field (the mpq
 * records of libvorn_exact) x is exact. B is a dense row-major block of
 * n_rows rows, `cols` values of the augmentation's type per row, rows
 * b_stride bytes apart; it is only read, its values duplicated (`copy`, or
 * their bytes). X (n_cols rows, x_stride apart) and, when r is not null,
 * the residual R = B - A X (n_rows rows, r_stride apart) are raw storage
 * written with new values that the caller then owns; bytes past a row's
 * values are never touched. Returns VORN_LU_OK; VORN_LU_SINGULAR when the
 * augmented system is singular, which it is exactly when A^T A is: a
 * matrix without full column rank, and modulo p also some of full column
 * rank (A = [1; 1] modulo 2); VORN_LU_NO_MEMORY. On any result but
 * VORN_LU_OK nothing is written and every value made has been destroyed.
 * Over doubles a numerically rank-deficient A gives a solution, not
 * VORN_LU_SINGULAR: judge it by its residual. Checks: "a", "ginfo",
 * "gainfo", "b", "x", "a->vinfo == ginfo->vinfo",
 * "a->vinfo == gainfo->vinfo_matrix", "a->n_rows >= a->n_cols",
 * "cols >= 0", "b_stride >= cols * gainfo->vinfo_augmentation->sizeof_value",
 * "x_stride >= cols * gainfo->vinfo_augmentation->sizeof_value",
 * "!r || r_stride >= cols * gainfo->vinfo_augmentation->sizeof_value", then
 * those of vorn_lu_factor on options, then "options->rank_revealing == 0". */
VORN_API int vorn_lu_least_squares(const vorn_matrix *a, const vorn_gaussian_info *ginfo,
                                   const vorn_gaussianaugmentation_info *gainfo,
                                   const vorn_lu_options *options, const void *b, int cols, size_t b_stride,
                                   void *x, size_t x_stride, void *r, size_t r_stride);

/* The pivot growth of the factorization of m, in *growth: the largest,
 * over the pivot columns, of the largest magnitude in U's column divided by
 * the largest in m's column (the reciprocal of KLU's rgrowth). Near 1 the
 * elimination lost nothing to growth; a large value means about that
 * factor more rounding in the solution. 1 when there is no pivot. Returns
 * VORN_LU_OK, or VORN_LU_NO_MEMORY with *growth untouched. Checks: "lu",
 * "m", "growth", "lu->vinfo == &vorn_double_value_info",
 * "m->vinfo == &vorn_double_value_info", "m->n_rows == lu->n_rows",
 * "m->n_cols == lu->n_cols". */
VORN_API int vorn_lu_pivot_growth(const vorn_lu *lu, const vorn_matrix *m, double *growth);

/* Validators (see "Validators") of the calls on a factor: the dense
 * solves' (those of vorn_lu_solve_densematrix, which the transposed solve
 * and the vector forms make too), the determinant's, the kernel's, the
 * inverse's, the condition estimates' (vorn_lu_rcond's, which the
 * equilibrated estimate makes too), the pivot growth's and the refined
 * solve's. */
VORN_API vorn_status vorn_lu_solve_densematrix_validate(const vorn_lu *lu, int cols, size_t stride,
                                                        const vorn_gaussianaugmentation_info *gainfo,
                                                        vorn_check_info *failed);
VORN_API vorn_status vorn_lu_determinant_validate(const vorn_lu *lu, const vorn_gaussian_info *ginfo, void *det,
                                                 vorn_check_info *failed);
VORN_API vorn_status vorn_lu_kernel_validate(const vorn_lu *lu, const vorn_gaussian_info *ginfo,
                                            vorn_matrix **kernel, vorn_check_info *failed);
VORN_API vorn_status vorn_lu_inverse_validate(const vorn_lu *lu, const vorn_gaussian_info *ginfo,
                                             vorn_matrix **inverse, vorn_check_info *failed);
VORN_API vorn_status vorn_lu_rcond_validate(const vorn_lu *lu, const vorn_matrix *m, double *rcond,
                                           vorn_check_info *failed);
VORN_API vorn_status vorn_lu_pivot_growth_validate(const vorn_lu *lu, const vorn_matrix *m, double *growth,
                                                  vorn_check_info *failed);
VORN_API vorn_status vorn_lu_solve_refine_validate(const vorn_lu *lu, const vorn_matrix *m, const double *b,
                                                  double *x, int max_steps, vorn_check_info *failed);

/* Validators (see "Validators") of the analysis, the factorization with an
 * analysis, the refactorization, the scaled determinant, the echelon form
 * and least squares; those taking options check them as the call reads
 * them (null: the defaults). */
VORN_API vorn_status vorn_lu_analyze_validate(const vorn_matrix *m, const vorn_lu_options *options,
                                              vorn_lu_analysis **analysis, vorn_check_info *failed);
VORN_API vorn_status vorn_lu_factor_analyzed_validate(const vorn_matrix *m, const vorn_lu_analysis *analysis,
                                                      const vorn_gaussian_info *ginfo,
                                                      const vorn_lu_options *options, vorn_lu **lu,
                                                      vorn_check_info *failed);
VORN_API vorn_status vorn_lu_refactor_validate(const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                               const vorn_lu_options *options, const vorn_lu *lu,
                                               vorn_check_info *failed);
VORN_API vorn_status vorn_lu_determinant_scaled_validate(const vorn_lu *lu, double *mantissa, int64_t *exponent,
                                                        vorn_check_info *failed);
VORN_API vorn_status vorn_lu_echelon_validate(const vorn_matrix *m, const vorn_gaussian_info *ginfo,
                                              const vorn_lu_options *options, vorn_matrix **echelon,
                                              vorn_check_info *failed);
VORN_API vorn_status vorn_lu_least_squares_validate(const vorn_matrix *a, const vorn_gaussian_info *ginfo,
                                                    const vorn_gaussianaugmentation_info *gainfo,
                                                    const vorn_lu_options *options, const void *b, int cols,
                                                    size_t b_stride, const void *x, size_t x_stride, const void *r,
                                                    size_t r_stride, vorn_check_info *failed);

#ifdef __cplusplus
}
#endif

#endif /* VORN_H */
