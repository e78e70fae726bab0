/*
 * vorn_exact: exact linear algebra over the rationals on top of vorn, with
 * GMP's mpq_t as the value type.
 *
 * Conventions
 * - Everything of vorn.h holds here too: values are handled by address, a
 *   value type is identified by the address of its descriptor, indices are
 *   0-based, and a violated precondition that the library checks ends the
 *   process after writing one line "file:line: failed assertion `expr'" to
 *   stderr.
 * - Matrices given to this library hold mpq_t values described by
 *   vorn_mpq_value_info (checked by address) and are only read, through
 *   their row lists.
 * - Dense blocks of right-hand sides and solutions are arrays of mpq_t in
 *   row-major order: row i of a block with `cols` columns starts at element
 *   i * cols. Every mpq_t the caller passes is initialised (mpq_init) and
 *   stays the caller's; results are written into it with mpq_set semantics.
 * - Answers are exact. A function that answers with a probability of error
 *   says so in its comment and in vorn_exact_info; every solution it reports
 *   as found has been checked by an exact residual. With certify, an answer
 *   is proven by checks that hold whatever the random choices were (an
 *   exact residual, kernel vectors checked exactly, the Chinese remainder
 *   theorem past twice a Hadamard bound). No call returns an answer that
 *   one of its own checks contradicted: it draws more primes instead.
 * - Random choices (primes, vectors) come from vorn_exact_options.seed: the
 *   same call with the same seed does the same work. A stated probability
 *   of error is one over those choices for the given input; an input made
 *   from the primes a known seed draws (a matrix whose minors they divide)
 *   defeats it. Callers whose inputs may come from anyone should draw the
 *   seed from the system's entropy (getrandom, /dev/urandom) for each run,
 *   and keep it (to repeat a run, pass the same seed).
 * - No global mutable state, no files, no environment; calls on distinct
 *   objects may run on distinct threads.
 * - Memory. The library's own storage (malloc family) that cannot be had
 *   gives VORN_EXACT_NO_MEMORY with the outputs untouched and nothing left
 *   allocated. GMP's storage goes through GMP's allocation functions, which
 *   are the caller's choice (mp_set_memory_functions, before any call) and
 *   which GMP requires never to return on failure: GMP's default writes
 *   "GNU MP: Cannot allocate memory" and aborts the process. To end
 *   otherwise (a message and exit status of the program's own, removing
 *   partial output), install functions that do so; never longjmp out of
 *   them. The library keeps that end rare: before it asks GMP for numbers
 *   whose size follows from a bound (Hadamard bounds, p^k, the solution's
 *   numerators) it checks that a block of that size can be had now, and
 *   refuses with VORN_EXACT_NO_MEMORY a size that cannot, or that no GMP
 *   integer can hold. The check is not a reservation: GMP can still run
 *   out later. The modular matrices are built with libvorn's recoverable
 *   bulk construction (vorn_matrix_set_entries_status), so their storage
 *   running out is VORN_EXACT_NO_MEMORY too; the kernel's result matrix
 *   is still built with vorn_matrix_set_entries, which ends the process
 *   through its check when its storage runs out (see vorn.h).
 */
#ifndef VORN_EXACT_H
#define VORN_EXACT_H

#include <gmp.h>
#include <stddef.h>
#include <stdint.h>

#include "vorn.h"

#if defined(VORN_EXACT_BUILDING) && (defined(__GNUC__) || defined(__clang__))
#define VORN_EXACT_API __attribute__((visibility("default")))
#else
#define VORN_EXACT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* GMP rationals as a vorn value type                                         */
/* ------------------------------------------------------------------------ */

/* The descriptor for mpq_t: sizeof(mpq_t) bytes; zero, one and copy
 * initialise the raw storage they are given (mpq_init), destroy clears
 * (mpq_clear), is_zero is mpq_sgn == 0; null context. An mpq_t keeps its
 * limbs on the heap and holds no pointer into itself, so its bytes may be
 * moved anywhere, as vorn requires. Every value vorn gives up comes back
 * through destroy, so a matrix over this type leaks nothing. */
VORN_EXACT_API extern const vorn_value_info vorn_mpq_value_info;

/* Elimination and LU records over vorn_mpq_value_info: divide and subtract
 * run in place (out == a), multiply initialises its raw result. No pivot
 * score: every non-zero value is an exact pivot. */
VORN_EXACT_API extern const vorn_gaussian_info vorn_mpq_gaussian_info;
VORN_EXACT_API extern const vorn_gaussianaugmentation_info vorn_mpq_gaussianaugmentation_info;

/* Multiplication record over vorn_mpq_value_info (all three types):
 * multiply initialises its raw product, add runs in place. */
VORN_EXACT_API extern const vorn_multiply_info vorn_mpq_multiply_info;

/* ------------------------------------------------------------------------ */
/* Results, options, progress                                                 */
/* ------------------------------------------------------------------------ */

enum {
    VORN_EXACT_OK = 0,            /* done; the answer is exact */
    VORN_EXACT_SINGULAR = -1,     /* the system has no unique solution */
    VORN_EXACT_INCONSISTENT = -2, /* the system has no solution at all */
    VORN_EXACT_NO_MEMORY = -3,    /* storage could not be had, or a size was
                                     refused before GMP was asked for it;
                                     outputs untouched (see Conventions) */
    VORN_EXACT_STOPPED = -4,      /* the progress callback asked to stop */
    VORN_EXACT_BAD_EXECUTOR = -13 /* options->executor did not run every
                                     piece once (docs/threads.md): the
                                     calling thread ran what it left, the
                                     call gives no answer and its outputs
                                     are untouched; the number is
                                     VORN_STATUS_BAD_EXECUTOR's */
};

/* A result of this library as the vorn_status of the same meaning (see
 * vorn.h: these numbers came first and stay; OK and SINGULAR are the same
 * numbers there, the other three are not). A value that is no
 * VORN_EXACT_* result comes back as it is. */
static inline vorn_status vorn_exact_status(int result) {
    switch (result) {
        case VORN_EXACT_INCONSISTENT:
            return VORN_STATUS_INCONSISTENT;
        case VORN_EXACT_NO_MEMORY:
            return VORN_STATUS_NO_MEMORY;
        case VORN_EXACT_STOPPED:
            return VORN_STATUS_STOPPED;
        default:
            return (vorn_status)result;
    }
}

/* What the work is doing when the progress callback is called. */
enum {
    VORN_EXACT_STAGE_FACTOR = 0,      /* factoring modulo `prime` */
    VORN_EXACT_STAGE_LIFT = 1,        /* one more p-adic digit done */
    VORN_EXACT_STAGE_RECONSTRUCT = 2, /* `done` of `total` unknowns reconstructed,
                                         or put in lowest terms */
    VORN_EXACT_STAGE_DETERMINANT = 3, /* one more prime for the determinant */
    VORN_EXACT_STAGE_CHECK = 4        /* `done` of `total` rows of the exact
                                         residual checked */
};

typedef struct vorn_exact_progress {
    int stage;         /* VORN_EXACT_STAGE_* */
    uint64_t prime;    /* the current prime */
    long steps;        /* lifting steps (p-adic digits) or primes done */
    double bits;       /* bits known so far: steps * log2(prime) */
    double bound_bits; /* bits at which the worst-case bound stops the work */
    long done, total;  /* RECONSTRUCT and CHECK: unknowns or rows done of
                          those of the pass (0 and 0 when only its start is
                          reported); 0 and 0 in the other stages */
} vorn_exact_progress;

/* Called between steps (for every prime a call factors modulo, every
 * lifting step, and every few unknowns reconstructed or rows checked in the
 * passes over a whole solution); returning non-zero stops the call, which then returns
 * VORN_EXACT_STOPPED with the outputs untouched. A stop is never turned into
 * an answer. */
typedef int (*vorn_exact_progress_fn)(void *context, const vorn_exact_progress *progress);

/* Values of vorn_exact_options.singular. */
enum {
    VORN_EXACT_SINGULAR_REPORT = 0, /* a system of rank below n_cols is reported */
    VORN_EXACT_SINGULAR_SOLVE = 1   /* a consistent system is solved with its
                                       free variables set to zero */
};

/* vorn_exact_options_default: REPORT, certify 0, seed 1, no progress, no
 * executor.
 *
 * The leading `size` grows the struct safely, as vorn_lu_options' does (see
 * vorn.h): the calls read only the caller's first `size` bytes (at most the
 * library's own sizeof), fields past them taking their defaults, so a
 * program built against an older header is never read past its struct.
 * vorn_exact_options_default fills this header's layout and no more, in
 * every later release; vorn_exact_options_init(&o, sizeof o) fills a
 * struct of any release's header. New fields go at the end, past the
 * previous sizeof. The field came first in 0.1, moving every other once. */
typedef struct vorn_exact_options {
    size_t size;                     /* bytes the caller has: see above */
    int singular;                    /* VORN_EXACT_SINGULAR_* */
    int certify;                     /* rank and determinant: non-zero asks for a
                                        proven answer instead of one with a stated
                                        probability of error */
    uint64_t seed;                   /* random primes and vectors; draw it from
                                        the system's entropy (see Conventions) */
    vorn_exact_progress_fn progress; /* may be null */
    void *progress_context;
    /* Past the first layout: read only when `size` covers it (fill the
     * struct with vorn_exact_options_init(&o, sizeof o), not _default):
     * the executor that the determinant's and the rank's primes, the
     * determinant's lifting (in chains), the columns of a lifting of
     * several right-hand sides and the passes over a whole solution
     * (reconstruction, exact residual) are spread over (see vorn.h and
     * docs/threads.md); null, the default, is the calling thread alone.
     * Every answer and every field of vorn_exact_info is the same, bit for
     * bit, for every executor and without one: the work is cut into pieces
     * by its sizes alone, the primes are drawn on the calling thread in the
     * same sequence, and what the pieces found is combined in their order.
     * The progress callback is called on the calling thread only. GMP's
     * allocation functions are called from the executor's threads, so they
     * must be safe for that (GMP's default, the malloc family, is). */
    const vorn_executor *executor;
} vorn_exact_options;

VORN_EXACT_API void vorn_exact_options_default(vorn_exact_options *options);

/* The defaults in the first `size` bytes, options->size set to `size`.
 * Checks: "options", "size >= sizeof(size_t)". */
VORN_EXACT_API void vorn_exact_options_init(vorn_exact_options *options, size_t size);

/* What a call found out and how much work it took; filled in whatever the
 * result (fields it did not reach keep the values given here). */
typedef struct vorn_exact_info {
    int rank;                 /* the rank over Q found, -1 while unknown */
    int certified;            /* 1: the answer is proven: the determinant
                                 (certify, or a zero one), the rank (certify,
                                 or full), or for a solve the rank (full, or
                                 the left kernel vector of an inconsistent
                                 system); 0: it holds with the chance of
                                 error in error_probability */
    double error_probability; /* when certified is 0: an upper bound on the
                                 chance, over the random primes and vectors
                                 that options->seed chooses, that the answer
                                 is wrong for the given input (not a bound
                                 over inputs: see vorn_exact_options.seed);
                                 0 when proven */
    uint64_t prime;           /* the last prime factored modulo */
    int primes;               /* primes factored modulo, all of the call */
    long steps;               /* lifting steps (p-adic digits), summed over
                                 every lifting of the call */
    long bound_steps;         /* the steps those liftings' worst-case bounds
                                 allow, summed the same way: steps never
                                 exceeds it */
    size_t max_bits;          /* bits of the largest numerator or denominator */
    size_t lu_nnz;            /* entries of the modular factor */
} vorn_exact_info;

/* ------------------------------------------------------------------------ */
/* Exact solving, determinant, rank                                           */
/* ------------------------------------------------------------------------ */

/* Solves A X = B exactly over Q for an n_rows x n_cols matrix `a` over
 * vorn_mpq_value_info and `cols` right-hand sides: `b` is an n_rows x cols
 * block, `x` an n_cols x cols block (see Conventions). Method: each row of A
 * and B is scaled to integers, A is factored once modulo a prime near 2^62
 * with vorn's LU (another prime when A is singular modulo the first), every
 * column of X is lifted p-adically with exact integer residuals, and the
 * rationals are reconstructed as soon as they settle (a Hadamard bound is
 * the hard stop); each reported solution is checked by an exact residual.
 * A system that is not square or not of full rank is solved on the pivot
 * block that vorn's rank-revealing LU finds modulo p.
 * Returns VORN_EXACT_OK with X written: the unique solution, or with
 * options->singular SOLVE and a rank below n_cols a solution whose free
 * variables are zero (either way checked by an exact residual);
 * VORN_EXACT_SINGULAR when the rank is below n_cols and options->singular
 * is REPORT, proven by a kernel vector solved and checked exactly (info->rank
 * tells the rank found, with the chance that it is too low in
 * info->error_probability); VORN_EXACT_INCONSISTENT when some column of B
 * has no solution, proven by a vector w with w^T A = 0 and w^T b != 0;
 * VORN_EXACT_NO_MEMORY; VORN_EXACT_STOPPED. On any result but OK, x is
 * untouched. x may be b when A is square. `options` and `info` may be null.
 * Checks: "a", "a->vinfo == &vorn_mpq_value_info", "cols >= 0",
 * "cols == 0 || (b && x)". */
VORN_EXACT_API int vorn_exact_solve(const vorn_matrix *a, mpq_srcptr b, int cols, mpq_ptr x,
                                    const vorn_exact_options *options, vorn_exact_info *info);

/* vorn_exact_solve with the solution in common-denominator form, which
 * spares the gcd of every entry that lowest terms cost: column c of X is
 * num[j * cols + c] / den[c] for j < n_cols, where den[c] > 0 is the least
 * common denominator of the column's entries. `num` holds n_cols x cols
 * and `den` cols initialised mpz_t; untouched on any result but OK. Checks:
 * "a", "a->vinfo == &vorn_mpq_value_info", "cols >= 0",
 * "cols == 0 || (b && num && den)". */
VORN_EXACT_API int vorn_exact_solve_common(const vorn_matrix *a, mpq_srcptr b, int cols, mpz_ptr num,
                                           mpz_ptr den, const vorn_exact_options *options,
                                           vorn_exact_info *info);

/* The determinant of the square matrix `a` over vorn_mpq_value_info,
 * written to `det`. The rows are scaled to integers; a solution for a
 * random right-hand side gives a large divisor of the determinant, and the
 * rest comes from the determinant modulo further primes, combined by the
 * Chinese remainder theorem. Without options->certify the primes stop once
 * the result has not changed for one more random prime (the probability of
 * error stated in info); with it the solution is checked by an exact
 * residual, so that its denominator divides the determinant, and the primes
 * go on until their product exceeds twice the Hadamard bound over it. A
 * zero determinant is always proven, with or without certify: a matrix
 * singular modulo a prime gets a kernel vector solved exactly and checked;
 * one that fails proves the rank larger, and further primes are drawn until
 * a kernel vector holds or the matrix is non-singular modulo one of them
 * (info->rank is n for every non-zero answer). Returns
 * VORN_EXACT_OK (also for a singular matrix, det = 0), VORN_EXACT_NO_MEMORY,
 * VORN_EXACT_STOPPED; on failure det is untouched. Checks: "a",
 * "a->vinfo == &vorn_mpq_value_info", "a->n_rows == a->n_cols", "det". */
VORN_EXACT_API int vorn_exact_determinant(const vorn_matrix *a, mpq_ptr det,
                                          const vorn_exact_options *options, vorn_exact_info *info);

/* The rank over Q of `a` over vorn_mpq_value_info, written to *rank. The
 * rank modulo a random prime near 2^62 never exceeds the rank over Q, and
 * falls below it only when the prime divides every maximal non-zero minor:
 * a non-singular r x r minor modulo p bounds the rank from below, and a
 * full rank is so proven. A rank r below full is checked by kernel vectors
 * solved exactly: with options->certify all n_cols - r of them (A v = 0
 * proves the rank), without it one random combination of them after the
 * ranks modulo two random primes agree (the chance of error, over the
 * primes and weights, in info). A check that fails proves the rank larger,
 * and further primes are drawn: a rank that a check contradicted is never
 * returned, and the primes that can lose rank are finitely many.
 * Returns VORN_EXACT_OK, VORN_EXACT_NO_MEMORY or VORN_EXACT_STOPPED.
 * Checks: "a", "a->vinfo == &vorn_mpq_value_info", "rank". */
VORN_EXACT_API int vorn_exact_rank(const vorn_matrix *a, int *rank, const vorn_exact_options *options,
                                   vorn_exact_info *info);

/* ------------------------------------------------------------------------ */
/* Exact kernel                                                               */
/* ------------------------------------------------------------------------ */

/* A basis of the kernel { x : A x = 0 } over Q of the n_rows x n_cols
 * matrix `a` over vorn_mpq_value_info (any shape), as a new sparse
 * n_cols x (n_cols - rank) matrix over vorn_mpq_value_info that the caller
 * frees. Column t belongs to the t-th column f of a without a pivot in the
 * rank-revealing LU modulo a random prime near 2^62: it is e_f minus the
 * coordinates of a's column f in the basis of the pivot columns, scaled to
 * coprime integers with a positive entry at f; it is zero at every other
 * column without a pivot, so the columns are independent by their rows at
 * those columns. Every free column is lifted p-adically on one factor of
 * the pivot block, so the work grows with the kernel's dimension; a
 * matrix of full column rank costs one modular factorization.
 * A K = 0 is checked exactly before the basis is returned. A prime that
 * loses rank leaves more columns than the kernel's dimension, which then
 * fail that check, and the work goes on modulo another prime; a basis that
 * passes it is proven (the rank modulo p never exceeds the rank over Q, so
 * it has at least as many columns as the kernel's dimension), with or
 * without options->certify: info->rank is the proven rank, info->certified
 * 1, info->error_probability 0. options->singular is not used.
 * Returns VORN_EXACT_OK with the basis in *kernel (with no columns when
 * the rank is n_cols), VORN_EXACT_NO_MEMORY or VORN_EXACT_STOPPED with
 * *kernel untouched and nothing left allocated. Running out of memory
 * inside GMP, or while the finished basis is linked into its matrix, ends
 * the process as vorn's storage operations do. Checks: "a",
 * "a->vinfo == &vorn_mpq_value_info", "kernel". */
VORN_EXACT_API int vorn_exact_kernel(const vorn_matrix *a, vorn_matrix **kernel,
                                     const vorn_exact_options *options, vorn_exact_info *info);

/* ------------------------------------------------------------------------ */
/* The determinant's primes spread over processes                             */
/* ------------------------------------------------------------------------ */

/* Most of a large determinant's primes are independent factorizations:
 * these calls let a caller compute them elsewhere (other processes, other
 * machines) while one process keeps every exactness argument of
 * vorn_exact_determinant. Each process makes the images of its own copy
 * of the matrix; the fingerprints of the copies tell whether they are the
 * same matrix (a process that read another file); one process calls
 * vorn_exact_determinant_with_images, whose function hands each batch of
 * primes out and returns their images. Images of another matrix than the
 * caller's make a wrong answer that no check of the call can catch:
 * compare the fingerprints first. */

/* The integer matrix a determinant works on (rows scaled to integers,
 * columns divided by their contents), for images modulo primes. */
typedef struct vorn_exact_images vorn_exact_images;

/* Makes the images' matrix from the square matrix `a` over
 * vorn_mpq_value_info (which may be freed afterwards) into *images, to be
 * freed with vorn_exact_images_free. Returns VORN_EXACT_OK or
 * VORN_EXACT_NO_MEMORY (*images untouched). Checks: "a",
 * "a->vinfo == &vorn_mpq_value_info", "a->n_rows == a->n_cols", "images". */
VORN_EXACT_API int vorn_exact_images_new(const vorn_matrix *a, vorn_exact_images **images);

/* Frees the images; null does nothing. */
VORN_EXACT_API void vorn_exact_images_free(vorn_exact_images *images);

/* Two 64-bit words that depend on every entry, scale and content of the
 * images' matrix: equal for the same rational matrix, and different for
 * different ones but by a coincidence of two independent 64-bit mixes. A
 * fingerprint against files that differ by accident (another version, a
 * stale copy), not a proof against matrices made to agree on it. Checks:
 * "images", "fingerprint". */
VORN_EXACT_API void vorn_exact_images_fingerprint(const vorn_exact_images *images, uint64_t fingerprint[2]);

/* det[k] = the determinant of the images' matrix modulo primes[k] (a plain
 * residue in [0, primes[k])) for k < count, one factorization each. The
 * primes are those vorn_exact_determinant_with_images hands out: primes in
 * (2^61.5, 2^62). Returns VORN_EXACT_OK, or VORN_EXACT_NO_MEMORY with det
 * untouched. Not for two threads at once on one images object. Checks:
 * "images", "count >= 0", "count == 0 || (primes && det)", and for each
 * prime "primes[k] >= prime_low && primes[k] < (1ull << 62) &&
 * is_prime_u64(primes[k])". */
VORN_EXACT_API int vorn_exact_images_determinants(vorn_exact_images *images, const uint64_t *primes, int count,
                                                  uint64_t *det);

/* The caller's images of a batch: det[k] = the determinant of the images'
 * matrix of the call's `a` modulo primes[k] for k < count (count <= the
 * call's width), as vorn_exact_images_determinants gives them. Returns
 * VORN_EXACT_OK; VORN_EXACT_NO_MEMORY, or any other non-zero value, fails
 * the call (with VORN_EXACT_NO_MEMORY, or VORN_EXACT_STOPPED for the
 * others): a process that failed must never give residues. */
typedef int (*vorn_exact_images_fn)(void *context, const uint64_t *primes, int count, uint64_t *det);

/* vorn_exact_determinant with its further primes drawn in batches of
 * `width` (instead of 8) and their images asked of `images`: the same
 * method, bounds, stopping rule (with certify, the primes' product past
 * twice the Hadamard bound over the lifted denominator; without, a batch
 * whose last prime leaves the cofactor unchanged), the same statement of
 * the chance of error, and the same answer for every width (the primes
 * drawn past the answer's need may differ). The
 * factorization for the lifting, the lifting and a singular matrix's
 * kernel-vector proof stay in this call. A batch's failure is the call's
 * (see vorn_exact_images_fn), with det untouched. Checks: "a",
 * "a->vinfo == &vorn_mpq_value_info", "a->n_rows == a->n_cols", "det",
 * "images", "width >= 1 && width <= 1 << 20". */
VORN_EXACT_API int vorn_exact_determinant_with_images(const vorn_matrix *a, mpq_ptr det,
                                                      const vorn_exact_options *options, vorn_exact_info *info,
                                                      vorn_exact_images_fn images, void *context, int width);

#ifdef __cplusplus
}
#endif

#endif /* VORN_EXACT_H */
