// Integer matrices and vorn's LU over GF(p): the two things every exact
// method here is built from.
#pragma once

#include "exact_core.hpp"

namespace vorn::exact {

// ---------------------------------------------------------------------------
// A rational matrix with its rows scaled to integers, kept once in CSR.
// Row i of the integer matrix is s_i times row i of the rational one (the
// least common multiple of the row's denominators divided by the gcd of the
// scaled numerators). A row whose entries all fit in 63 bits and whose
// absolute sum stays below 2^65 is a word row: its residual updates run in
// 128-bit integers. Other rows keep their entries as mpz as well.
// ---------------------------------------------------------------------------

struct int_matrix {
    int n_rows = 0, n_cols = 0;
    scratch<std::size_t> row_start;  // n_rows + 1
    scratch<uint32_t> col;           // by entry
    scratch<int64_t> word;           // by entry (word rows only)
    scratch<uint8_t> big_row;        // by row
    mpz_array big;                   // by entry: the values of big rows, 0 elsewhere
    mpz_array scale_num, scale_den;  // s_i = scale_num[i] / scale_den[i]
    scratch<double> log2_norm;       // by row: log2 of the row's Euclidean norm

    std::size_t nnz() const { return row_start[static_cast<std::size_t>(n_rows)]; }
};

// Builds `out` from a matrix over vorn_mpq_value_info. With `b` (n_rows x
// cols, row-major mpq), each row's scale also clears b's row, and b_int
// receives the scaled right-hand sides (n_rows x cols integers). The rows
// are scaled in pieces over `executor` (null: here), the same matrix. False
// when memory runs out.
bool build_int_matrix(const vorn_matrix *a, mpq_srcptr b, int cols, int_matrix &out, mpz_array *b_int,
                      const vorn_executor *executor = nullptr);

// The rows `rows` and columns `cols` of a, renumbered in the order given,
// or their transpose; scales 1. False when memory runs out.
bool sub_matrix(const int_matrix &a, const int *rows, int n_rows, const int *cols, int n_cols, bool transpose,
                int_matrix &out);

// Divides each column by the gcd of its entries, which goes to g[j] (so
// that det before = det after * prod g), and updates the row norms. Row
// scaling to integers leaves such factors behind (decimal data gives
// columns of multiples of powers of ten), and every one of them would
// otherwise have to be found by the Chinese remainder theorem.
bool remove_column_content(int_matrix &a, mpz_array &g);

// ---------------------------------------------------------------------------
// vorn's LU over GF(p) on libvorn's ready modular records (canonical
// residues, the arithmetic inlined in the factor and the solve); the
// lifting keeps its blocks in Montgomery form (see modulus), converted at
// solve's edges.
// ---------------------------------------------------------------------------

class modular_factor {
  public:
    modular_factor();
    ~modular_factor();
    modular_factor(const modular_factor &) = delete;
    modular_factor &operator=(const modular_factor &) = delete;

    // Factors the integer matrix modulo `prime`, releasing any earlier
    // factor: square only, or with `rank_revealing` any shape and rank,
    // then with the elimination spread over `executor` (the same factor,
    // bit for bit; never from inside a piece of it). VORN_LU_OK,
    // VORN_LU_SINGULAR or VORN_LU_NO_MEMORY.
    int factor(const int_matrix &a, uint64_t prime, bool rank_revealing = false,
               const vorn_executor *executor = nullptr);
    // Solves in place for a row-major block of `cols` residues per row, in
    // Montgomery form modulo mod() (square non-singular factors); with
    // `row_width`, the block is `cols` columns of rows `row_width` long.
    // Several threads may solve with one factor at once, each its block.
    int solve(uint64_t *block, int cols, int row_width = 0) const;
    // The rank r modulo p, and the row and column permutations (n_rows and
    // n_cols entries, either may be null) whose first r entries are the
    // pivot rows and columns: A[rows[0..r), cols[0..r)] is non-singular.
    int rank() const;
    void pivots(int *rows, int *cols) const;
    // The determinant modulo p (plain residue) of a square factor; false
    // when memory runs out (never a residue made up in its place).
    bool determinant(uint64_t &det) const;

    const modulus &mod() const { return mod_; }
    std::size_t nnz() const;

  private:
    vorn_matrix *to_matrix(const int_matrix &a) const;
    modulus mod_{3};
    // The records of the factor: at this address, and unchanged, for as
    // long as lu_ lives.
    vorn_modular ready_{};
    vorn_lu *lu_ = nullptr;
    int rank_ = 0, n_rows_ = 0;
};

// Determinants modulo any number of primes: compute(primes, count, det)
// gives det[k] = det A mod primes[k], plain, each from a factor over the
// ready modular records (0 when some column has no non-zero pivot),
// det_lanes primes at a time spread over `executor` (null: one after the
// other here); false when memory runs out. What the Chinese remaindering of
// the determinant combines, whichever process or thread factors which
// prime. Every batch's factors share one analysis of a's pattern, made from
// the first prime's residues; a prime whose residues drop an entry of it
// (one that vanishes modulo that prime) is factored on an analysis of its
// own.
inline constexpr int det_lanes = 8;
class lane_determinants {
  public:
    explicit lane_determinants(const int_matrix &a);
    ~lane_determinants();
    lane_determinants(const lane_determinants &) = delete;
    lane_determinants &operator=(const lane_determinants &) = delete;
    bool compute(const uint64_t *primes, int count, uint64_t *det, const vorn_executor *executor = nullptr);

  private:
    struct state;
    void delete_state();
    const int_matrix &a_;
    state *s_ = nullptr;
};

}  // namespace vorn::exact
