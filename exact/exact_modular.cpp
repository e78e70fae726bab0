// Rows scaled to integers, and vorn's LU over GF(p) with this library's
// own records.
#include "exact_modular.hpp"

#include "exact_parallel.hpp"

#include <new>
#include <utility>

namespace vorn::exact {

namespace {

// Reads an element's value as a GMP rational, so the matrix passed in must carry mpq values.
mpq_srcptr q_at(const vorn_element *e) { return static_cast<mpq_srcptr>(VORN_M_VALUE(e)); }

// Scales one row (its matrix entries, then its right-hand sides) to
// coprime integers: multiplies by the lcm of the denominators and divides
// by the gcd of the results. Writes the scale lcm / gcd in lowest terms.
// Stored zeros (a caller may write a zero into an element's value) are
// passed over here as everywhere: tmp holds the row's non-zeros only.
void scale_row(const vorn_element *e, mpq_srcptr b_row, int cols, mpz_array &tmp, std::size_t count,
               mpz_ptr scale_num, mpz_ptr scale_den) {
    mpz_scoped lcm, g, t;
    mpz_set_ui(lcm, 1);
    for (const vorn_element *f = e; f; f = f->row_next) mpz_lcm(lcm, lcm, mpq_denref(q_at(f)));
    for (int c = 0; c < cols; ++c) mpz_lcm(lcm, lcm, mpq_denref(&b_row[c]));
    std::size_t k = 0;
    for (const vorn_element *f = e; f; f = f->row_next) {
        if (mpq_sgn(q_at(f)) == 0) continue;
        mpz_divexact(t, lcm, mpq_denref(q_at(f)));
        mpz_mul(tmp[k++], t, mpq_numref(q_at(f)));
    }
    for (int c = 0; c < cols; ++c, ++k) {
        mpz_divexact(t, lcm, mpq_denref(&b_row[c]));
        mpz_mul(tmp[k], t, mpq_numref(&b_row[c]));
    }
    mpz_set_ui(g, 0);
    for (k = 0; k < count; ++k) mpz_gcd(g, g, tmp[k]);
    if (mpz_sgn(g) == 0) mpz_set_ui(g, 1);
    for (k = 0; k < count; ++k) mpz_divexact(tmp[k], tmp[k], g);
    mpz_gcd(t, lcm, g);
    mpz_divexact(scale_num, lcm, t);
    mpz_divexact(scale_den, g, t);
}

// Whether the scaled row qualifies for 128-bit residual updates: every
// entry below 2^63 in magnitude and their absolute sum below 2^65.
bool is_word_row(const mpz_array &tmp, std::size_t count) {
    u128 sum = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (!mpz_fits_slong_p(tmp[k])) return false;
        long v = mpz_get_si(tmp[k]);
        // The negation is done unsigned because -2^63 has no positive counterpart in 64 bits. For
        // v = -5 the cast gives 2^128 - 5, and negating that gives 5.
        sum += static_cast<u128>(v < 0 ? -static_cast<u128>(v) : static_cast<u128>(v));
    }
    // The absolute sum matters because a row's product with a vector of lifting digits is at most
    // this sum times the largest digit in magnitude.
    return sum < (static_cast<u128>(1) << 65);
}

}  // namespace

bool build_int_matrix(const vorn_matrix *a, mpq_srcptr b, int cols, int_matrix &out, mpz_array *b_int,
                      const vorn_executor *executor) {
    const std::size_t n_rows = static_cast<std::size_t>(a->n_rows);
    if (!b) cols = 0;
    out.n_rows = a->n_rows;
    out.n_cols = a->n_cols;
    out.row_start = scratch_alloc<std::size_t>(n_rows + 1);
    out.big_row = scratch_alloc<uint8_t>(n_rows, true);
    out.log2_norm = scratch_alloc<double>(n_rows);
    if (!out.row_start || !out.big_row || !out.log2_norm || !out.scale_num.init(n_rows) ||
        !out.scale_den.init(n_rows))
        return false;
    std::size_t nnz = 0, longest = 0;
    for (std::size_t i = 0; i < n_rows; ++i) {
        out.row_start[i] = nnz;
        std::size_t len = 0;
        for (const vorn_element *e = a->rows[i]; e; e = e->row_next) len += mpq_sgn(q_at(e)) != 0;
        nnz += len;
        longest = len > longest ? len : longest;
    }
    out.row_start[n_rows] = nnz;
    out.col = scratch_alloc<uint32_t>(nnz);
    out.word = scratch_alloc<int64_t>(nnz);
    if (!out.col || !out.word || !out.big.init(nnz)) return false;
    if (b_int && !b_int->init(n_rows * static_cast<std::size_t>(cols))) return false;
    // Each row on its own (its scale, its entries, its norm), in pieces of
    // rows fixed by the row count: what the rows' loop gives, in any order.
    const piece_split rows = split_into_pieces(n_rows, 64);
    const std::size_t pieces = executor ? rows.count : 1;
    bool ok[max_pieces];
    for_each_piece(executor, pieces, [&](std::size_t q) {
        mpz_array tmp;
        mpz_scoped norm2;
        ok[q] = tmp.init(longest + static_cast<std::size_t>(cols));
        if (!ok[q]) return;
        const std::size_t first = executor ? rows.begin(q) : 0, last = executor ? rows.end(q) : n_rows;
        for (std::size_t i = first; i < last; ++i) {
            const std::size_t start = out.row_start[i], len = out.row_start[i + 1] - start;
            mpq_srcptr b_row = cols ? b + i * static_cast<std::size_t>(cols) : nullptr;
            scale_row(a->rows[i], b_row, cols, tmp, len + static_cast<std::size_t>(cols), out.scale_num[i],
                      out.scale_den[i]);
            const bool word = is_word_row(tmp, len);
            out.big_row[i] = !word;
            std::size_t k = 0;
            mpz_set_ui(norm2, 0);
            for (const vorn_element *e = a->rows[i]; e; e = e->row_next) {
                if (mpq_sgn(q_at(e)) == 0) continue;
                out.col[start + k] = e->col;
                out.word[start + k] = word ? mpz_get_si(tmp[k]) : 0;
                if (!word) mpz_set(out.big[start + k], tmp[k]);
                mpz_addmul(norm2, tmp[k], tmp[k]);
                ++k;
            }
            for (int c = 0; c < cols; ++c)
                mpz_swap((*b_int)[i * static_cast<std::size_t>(cols) + static_cast<std::size_t>(c)],
                         tmp[len + static_cast<std::size_t>(c)]);
            out.log2_norm[i] = 0.5 * log2_mpz(norm2);
        }
    });
    for (std::size_t q = 0; q < pieces; ++q)
        if (!ok[q]) return false;
    return true;
}

bool sub_matrix(const int_matrix &a, const int *rows, int n_rows, const int *cols, int n_cols, bool transpose,
                int_matrix &out) {
    // Where each column of a goes (or -1), and each chosen entry's source.
    scratch<int> col_to = scratch_alloc<int>(static_cast<std::size_t>(a.n_cols) + 1);
    if (!col_to) return false;
    for (int j = 0; j < a.n_cols; ++j) col_to[j] = -1;
    for (int j = 0; j < n_cols; ++j) col_to[cols[j]] = j;
    const int out_rows = transpose ? n_cols : n_rows;
    out.n_rows = out_rows;
    out.n_cols = transpose ? n_rows : n_cols;
    std::size_t nnz = 0;
    for (int i = 0; i < n_rows; ++i)
        for (std::size_t k = a.row_start[rows[i]]; k < a.row_start[rows[i] + 1]; ++k)
            nnz += col_to[a.col[k]] >= 0;
    const std::size_t nr = static_cast<std::size_t>(out_rows);
    out.row_start = scratch_alloc<std::size_t>(nr + 1, true);
    out.big_row = scratch_alloc<uint8_t>(nr, true);
    out.log2_norm = scratch_alloc<double>(nr);
    out.col = scratch_alloc<uint32_t>(nnz);
    out.word = scratch_alloc<int64_t>(nnz);
    scratch<std::size_t> source = scratch_alloc<std::size_t>(nnz), fill = scratch_alloc<std::size_t>(nr);
    scratch<uint8_t> source_big = scratch_alloc<uint8_t>(nnz);
    if (!out.row_start || !out.big_row || !out.log2_norm || !out.col || !out.word || !source || !fill ||
        !source_big ||
        !out.big.init(nnz) || !out.scale_num.init(nr) || !out.scale_den.init(nr))
        return false;
    // Count, then place: rows of a in the order given, so that a transposed
    // row lists its columns ascending when `rows` ascends.
    for (int i = 0; i < n_rows; ++i)
        for (std::size_t k = a.row_start[rows[i]]; k < a.row_start[rows[i] + 1]; ++k)
            if (col_to[a.col[k]] >= 0) ++out.row_start[transpose ? col_to[a.col[k]] + 1 : i + 1];
    for (std::size_t i = 0; i < nr; ++i) out.row_start[i + 1] += out.row_start[i];
    for (std::size_t i = 0; i < nr; ++i) fill[i] = out.row_start[i];
    for (int i = 0; i < n_rows; ++i)
        for (std::size_t k = a.row_start[rows[i]]; k < a.row_start[rows[i] + 1]; ++k) {
            const int j = col_to[a.col[k]];
            if (j < 0) continue;
            const std::size_t r = static_cast<std::size_t>(transpose ? j : i), at = fill[r]++;
            out.col[at] = static_cast<uint32_t>(transpose ? i : j);
            source[at] = k;
            source_big[at] = a.big_row[rows[i]];
        }
    // Values, and which rows stay within machine words. Where a value is
    // kept is told by its source row's kind, never by the value: a big
    // row's entry may be small, and its word is not a value.
    mpz_scoped norm2, v;
    for (std::size_t r = 0; r < nr; ++r) {
        mpz_set_ui(norm2, 0);
        u128 sum = 0;
        for (std::size_t at = out.row_start[r]; at < out.row_start[r + 1]; ++at) {
            const std::size_t k = source[at];
            const bool big_source = source_big[at] != 0;
            if (big_source)
                mpz_set(v, a.big[k]);
            else
                mpz_set_si(v, a.word[k]);
            mpz_addmul(norm2, v, v);
            if (mpz_fits_slong_p(v)) {
                const long w = mpz_get_si(v);
                sum += w < 0 ? -static_cast<u128>(w) : static_cast<u128>(w);
                out.word[at] = w;
            } else {
                out.big_row[r] = 1;
                out.word[at] = 0;
            }
            mpz_set(out.big[at], v);
        }
        if (sum >= (static_cast<u128>(1) << 65)) out.big_row[r] = 1;
        if (!out.big_row[r])  // big[] holds values for big rows only
            for (std::size_t at = out.row_start[r]; at < out.row_start[r + 1]; ++at)
                mpz_set_ui(out.big[at], 0);
        out.log2_norm[r] = 0.5 * log2_mpz(norm2);
        mpz_set_ui(out.scale_num[r], 1);
        mpz_set_ui(out.scale_den[r], 1);
    }
    return true;
}

bool remove_column_content(int_matrix &a, mpz_array &g) {
    const std::size_t nc = static_cast<std::size_t>(a.n_cols);
    if (!g.init(nc)) return false;
    mpz_scoped v, norm2;
    for (std::size_t i = 0; i < static_cast<std::size_t>(a.n_rows); ++i)
        for (std::size_t k = a.row_start[i]; k < a.row_start[i + 1]; ++k) {
            if (a.big_row[i])
                mpz_gcd(g[a.col[k]], g[a.col[k]], a.big[k]);
            else
                mpz_gcd_ui(g[a.col[k]], g[a.col[k]],
                           static_cast<unsigned long>(a.word[k] < 0 ? -static_cast<u128>(a.word[k])
                                                                    : static_cast<u128>(a.word[k])));
        }
    for (std::size_t j = 0; j < nc; ++j)
        if (mpz_sgn(g[j]) == 0) mpz_set_ui(g[j], 1);
    for (std::size_t i = 0; i < static_cast<std::size_t>(a.n_rows); ++i) {
        mpz_set_ui(norm2, 0);
        for (std::size_t k = a.row_start[i]; k < a.row_start[i + 1]; ++k) {
            mpz_srcptr f = g[a.col[k]];
            if (a.big_row[i]) {
                mpz_divexact(a.big[k], a.big[k], f);
                mpz_addmul(norm2, a.big[k], a.big[k]);
            } else {
                // f divides a word, so f <= 2^63, which is no int64_t: the
                // quotient is taken in 128 bits (-2^63 / 2^63 is -1).
                a.word[k] = static_cast<int64_t>(static_cast<i128>(a.word[k]) /
                                                 static_cast<i128>(mpz_get_ui(f)));
                mpz_set_si(v, a.word[k]);
                mpz_addmul(norm2, v, v);
            }
        }
        a.log2_norm[i] = 0.5 * log2_mpz(norm2);
    }
    return true;
}

// ---------------------------------------------------------------------------
// The integer matrix modulo p
// ---------------------------------------------------------------------------

namespace {

// a's residues as canonical words in [0, p), over mod's descriptor; null
// when memory runs out.
vorn_matrix *residue_matrix(const int_matrix &a, const vorn_modular &mod) {
    const std::size_t nnz = a.nnz();
    scratch<int> rows = scratch_alloc<int>(nnz), cols = scratch_alloc<int>(nnz);
    scratch<uint64_t> values = scratch_alloc<uint64_t>(nnz);
    vorn_matrix *m = vorn_matrix_alloc(a.n_rows, a.n_cols, &mod.value_info);
    if (!rows || !cols || !values || !m) {
        vorn_matrix_free(m);
        return nullptr;
    }
    for (int i = 0; i < a.n_rows; ++i) {
        const bool big = a.big_row[i];
        for (std::size_t k = a.row_start[i]; k < a.row_start[i + 1]; ++k) {
            rows[k] = i;
            cols[k] = static_cast<int>(a.col[k]);
            values[k] = big ? mpz_mod_plain(a.big[k], mod.p) : vorn_modular_from_int(&mod, a.word[k]);
        }
    }
    if (vorn_matrix_set_entries_status(m, nnz, rows.get(), cols.get(), values.get()) == VORN_STATUS_OK) return m;
    vorn_matrix_free(m);
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// The factor on the ready modular records
// ---------------------------------------------------------------------------

modular_factor::modular_factor() = default;

modular_factor::~modular_factor() { vorn_lu_free(lu_); }

std::size_t modular_factor::nnz() const { return lu_ ? vorn_lu_nnz(lu_) : 0; }

vorn_matrix *modular_factor::to_matrix(const int_matrix &a) const { return residue_matrix(a, ready_); }

int modular_factor::factor(const int_matrix &a, uint64_t prime, bool rank_revealing, const vorn_executor *executor) {
    vorn_lu_free(lu_);
    lu_ = nullptr;
    rank_ = 0;
    n_rows_ = a.n_rows;
    mod_ = modulus(prime);
    vorn_modular_init(&ready_, prime);
    // Default options: the records have no pivot score, so over this exact
    // field the rank-revealing factor takes the structural elimination.
    vorn_lu_options options;
    vorn_lu_options_init(&options, sizeof options);
    options.rank_revealing = rank_revealing ? 1 : 0;
    options.executor = rank_revealing ? executor : nullptr;
    vorn_matrix *m = to_matrix(a);
    if (!m) return VORN_LU_NO_MEMORY;
    int rc = vorn_lu_factor(m, &ready_.gaussian_info, &options, &lu_, nullptr);
    if (lu_) rank_ = vorn_lu_rank(lu_);
    if (rc == VORN_LU_OK && rank_revealing && rank_ < (a.n_rows < a.n_cols ? a.n_rows : a.n_cols))
        rc = VORN_LU_SINGULAR;
    vorn_matrix_free(m);
    return rc;
}

int modular_factor::solve(uint64_t *block, int cols, int row_width) const {
    // The factor holds canonical residues; the block comes and goes in
    // Montgomery form.
    const std::size_t w = static_cast<std::size_t>(row_width ? row_width : cols), nc = static_cast<std::size_t>(cols);
    auto convert = [&](bool to) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(n_rows_); ++i)
            for (std::size_t c = 0; c < nc; ++c) {
                uint64_t &v = block[i * w + c];
                v = to ? mod_.to_form(v) : mod_.from_form(v);
            }
    };
    convert(false);
    const int rc =
        vorn_lu_solve_densematrix(lu_, block, cols, w * sizeof(uint64_t), &ready_.gaussianaugmentation_info);
    convert(true);
    return rc;
}

int modular_factor::rank() const { return rank_; }

void modular_factor::pivots(int *rows, int *cols) const { vorn_lu_pivots(lu_, rows, cols); }

bool modular_factor::determinant(uint64_t &det) const {
    uint64_t d = 0;
    if (!lu_ || vorn_lu_determinant(lu_, &ready_.gaussian_info, &d) != VORN_LU_OK) return false;
    det = d;
    return true;
}

// ---------------------------------------------------------------------------
// Determinants modulo many primes with one analysis
// ---------------------------------------------------------------------------

// The analysis of a's pattern, shared by the primes of every batch: a
// factor only reads it, so the primes of a batch may use it at once.
struct lane_determinants::state {
    vorn_lu_analysis *analysis = nullptr;
    ~state() { vorn_lu_analysis_free(analysis); }
};

namespace {

// det A mod `prime` (plain) on `shared`, or on an analysis of its own when
// the residues drop an entry of the analyzed pattern (one that vanishes
// modulo this prime): 0 when some column has no non-zero pivot, which over
// a field is a singular matrix. The records and the factor are this
// prime's alone. False when memory runs out.
bool lane_determinant(const int_matrix &a, const vorn_lu_analysis *shared, uint64_t prime, uint64_t &det) {
    vorn_modular ready;
    vorn_modular_init(&ready, prime);
    vorn_matrix *m = residue_matrix(a, ready);
    if (!m) return false;
    vorn_lu_options options;
    vorn_lu_options_default(&options);
    vorn_lu *lu = nullptr;
    vorn_lu_analysis *own = nullptr;
    int rc = vorn_lu_factor_analyzed(m, shared, &ready.gaussian_info, &options, &lu, nullptr);
    if (rc == VORN_LU_PATTERN_CHANGED) {
        rc = vorn_lu_analyze(m, &options, &own);
        if (rc == VORN_LU_OK) rc = vorn_lu_factor_analyzed(m, own, &ready.gaussian_info, &options, &lu, nullptr);
    }
    bool ok = rc == VORN_LU_OK || rc == VORN_LU_SINGULAR;
    det = 0;
    if (rc == VORN_LU_OK) ok = vorn_lu_determinant(lu, &ready.gaussian_info, &det) == VORN_LU_OK;
    vorn_lu_free(lu);
    vorn_lu_analysis_free(own);
    vorn_matrix_free(m);
    return ok;
}

}  // namespace

lane_determinants::lane_determinants(const int_matrix &a) : a_(a) {}
lane_determinants::~lane_determinants() { delete_state(); }

void lane_determinants::delete_state() {
    if (!s_) return;
    s_->~state();
    std::free(s_);
    s_ = nullptr;
}

bool lane_determinants::compute(const uint64_t *primes, int count, uint64_t *det, const vorn_executor *executor) {
    if (!s_) {
        void *room = std::malloc(sizeof(state));
        if (!room) return false;
        s_ = new (room) state();
    }
    if (count <= 0) return true;
    if (!s_->analysis) {
        // The pattern of the first prime's residues: every entry of a's
        // but for one that happens to vanish modulo that prime.
        vorn_modular ready;
        vorn_modular_init(&ready, primes[0]);
        vorn_matrix *m = residue_matrix(a_, ready);
        if (!m) return false;
        vorn_lu_options options;
        vorn_lu_options_default(&options);
        const int rc = vorn_lu_analyze(m, &options, &s_->analysis);
        vorn_matrix_free(m);
        if (rc != VORN_LU_OK) return false;
    }
    // Any number of primes, a batch of det_lanes (one factor each in
    // memory) at a time.
    const vorn_lu_analysis *shared = s_->analysis;
    for (int k0 = 0; k0 < count; k0 += det_lanes) {
        const int lanes = count - k0 < det_lanes ? count - k0 : det_lanes;
        bool ok[det_lanes];
        for_each_piece(executor, static_cast<std::size_t>(lanes), [&](std::size_t k) {
            ok[k] = lane_determinant(a_, shared, primes[k0 + static_cast<int>(k)], det[k0 + static_cast<int>(k)]);
        });
        for (int k = 0; k < lanes; ++k)
            if (!ok[k]) return false;
    }
    return true;
}

}  // namespace vorn::exact
