// The exact factorization's dense tail: the active rows laid out densely
// over their columns (ascending) and eliminated column by column, the pivot
// the first row not yet pivotal with a non-zero there. Over GF(2) values
// (a field of characteristic two whose active values are all one, so that
// every value the elimination makes is zero or one) the rows are bit sets,
// 64 entries a word, and a row operation is an exclusive or.
#include <algorithm>

#include "exact.hpp"

namespace vorn::detail::lu {

namespace {

// The columns the active rows hold, ascending, and each one's place
// (`place`, indexed by columns of A); their count.
int32_t dense_columns(const active_rows &s, int32_t n_cols, int32_t *place, int32_t *cols) {
    std::fill(place, place + n_cols, -1);
    for (std::size_t t = 0; t < s.start[s.n]; ++t) place[s.col[t]] = 0;
    int32_t nc = 0;
    for (int32_t j = 0; j < n_cols; ++j)
        if (place[j] == 0) cols[nc] = j, place[j] = nc++;
    return nc;
}

// Whether the values are those of GF(2): zero minus one minus one is zero
// (the records subtract in place), and so is every active value minus one.
template <class C>
bool binary_values(const C &c, const active_rows &s, char *v, char *w) {
    const auto &values = c.a.values;
    values.one(v);
    values.zero(w);
    c.a.subtract(w, v, w);
    c.a.subtract(w, v, w);
    bool binary = values.is_zero(w);
    c.destroy(w);
    for (std::size_t t = 0; binary && t < s.start[s.n]; ++t) {
        c.duplicate(s.values + t * c.size(), w);
        c.a.subtract(w, v, w);
        binary = values.is_zero(w);
        c.destroy(w);
    }
    return binary;  // v still holds one
}

// A step at dense row i and dense column j.
void dense_step(exact_state &st, int32_t row, int32_t col) {
    const int32_t k = st.steps;
    st.pivot_row[k] = row;
    st.pivot_col[k] = col;
    st.col_step[col] = k;
    st.advance();
}

template <class C>
bool dense_binary(const C &c, const active_rows &s, const int32_t *place, const int32_t *cols,
                  int32_t nc, exact_state &st, const char *one) {
    const std::size_t size = c.size(), words = (static_cast<std::size_t>(nc) + 63) / 64;
    const auto r = static_cast<std::size_t>(s.n);
    scratch_ptr storage = scratch_alloc(sizeof(uint64_t) * r * words + r);
    if (!storage) return false;
    auto *bits = static_cast<uint64_t *>(storage.get());
    auto *pivotal = reinterpret_cast<unsigned char *>(bits + r * words);
    std::fill(bits, bits + r * words, 0);
    std::fill(pivotal, pivotal + r, 0);
    for (std::size_t i = 0; i < r; ++i)
        for (std::size_t t = s.start[i]; t < s.start[i + 1]; ++t) {
            const auto j = static_cast<std::size_t>(place[s.col[t]]);
            bits[i * words + j / 64] |= uint64_t{1} << (j % 64);
        }
    for (int32_t j = 0; j < nc; ++j) {
        const std::size_t wj = static_cast<std::size_t>(j) / 64;
        const uint64_t bj = uint64_t{1} << (j % 64);
        std::size_t i = 0;
        while (i < r && (pivotal[i] || !(bits[i * words + wj] & bj))) ++i;
        if (i == r) continue;
        const int32_t k = st.steps;
        const uint64_t *pivot = bits + i * words;
        std::size_t length = 0;
        for (std::size_t w = wj; w < words; ++w) length += static_cast<std::size_t>(__builtin_popcountll(pivot[w]));
        if (!entries_reserve(st.u, length, size)) return false;
        for (std::size_t w = wj; w < words; ++w)
            for (uint64_t b = pivot[w]; b; b &= b - 1) {
                const std::size_t e = st.u.count++;
                st.u.step[e] = k;
                st.u.index[e] = cols[w * 64 + static_cast<std::size_t>(__builtin_ctzll(b))];
                c.duplicate(one, st.u.values + e * size);
            }
        pivotal[i] = 1;
        dense_step(st, s.id[i], cols[j]);
        for (std::size_t i2 = 0; i2 < r; ++i2) {
            uint64_t *row = bits + i2 * words;
            if (pivotal[i2] || !(row[wj] & bj)) continue;
            if (!entries_reserve(st.l, 1, size)) return false;
            const std::size_t e = st.l.count++;
            st.l.step[e] = k;
            st.l.index[e] = s.id[i2];
            c.duplicate(one, st.l.values + e * size);
            for (std::size_t w = wj; w < words; ++w) row[w] ^= pivot[w];
        }
    }
    return true;
}

// Through the records: the values of the rows at d[i * nc + j].
template <class C>
bool dense_records(const C &c, const active_rows &s, const int32_t *place, const int32_t *cols,
                   int32_t nc, exact_state &st, char *d, char *temp, int32_t *nonzero) {
    const std::size_t size = c.size(), r = static_cast<std::size_t>(s.n);
    const auto width = static_cast<std::size_t>(nc);
    auto at = [&](std::size_t i, std::size_t j) { return d + (i * width + j) * size; };
    scratch_ptr pivotal_storage = scratch_alloc(r);
    if (!pivotal_storage) return false;
    auto *pivotal = static_cast<unsigned char *>(pivotal_storage.get());
    std::fill(pivotal, pivotal + r, 0);
    for (std::size_t j = 0; j < width; ++j) {
        std::size_t i = 0;
        while (i < r && (pivotal[i] || c.a.values.is_zero(at(i, j)))) ++i;
        if (i == r) continue;
        const int32_t k = st.steps;
        int32_t n_nonzero = 0;
        if (!entries_reserve(st.u, width - j, size)) return false;
        for (std::size_t j2 = j; j2 < width; ++j2) {
            if (c.a.values.is_zero(at(i, j2))) continue;
            if (j2 > j) nonzero[n_nonzero++] = static_cast<int32_t>(j2);
            const std::size_t e = st.u.count++;
            st.u.step[e] = k;
            st.u.index[e] = cols[j2];
            c.duplicate(at(i, j2), st.u.values + e * size);
        }
        pivotal[i] = 1;
        dense_step(st, s.id[i], cols[j]);
        // One divider for the column: the inlined types prepare the pivot's
        // inverse once instead of once per row.
        const auto by_pivot = divider_of(c.a, at(i, j));
        for (std::size_t i2 = 0; i2 < r; ++i2) {
            if (pivotal[i2] || c.a.values.is_zero(at(i2, j))) continue;
            if (!entries_reserve(st.l, 1, size)) return false;
            const std::size_t e = st.l.count++;
            char *l = st.l.values + e * size;
            st.l.step[e] = k;
            st.l.index[e] = s.id[i2];
            c.duplicate(at(i2, j), l);
            by_pivot(l, l);
            for (int32_t t = 0; t < n_nonzero; ++t) {
                char *x = at(i2, static_cast<std::size_t>(nonzero[t]));
                c.a.multiply(l, at(i, static_cast<std::size_t>(nonzero[t])), temp);
                c.a.subtract(x, temp, x);
                c.destroy(temp);
            }
        }
    }
    (void)place;
    return true;
}

// The ready modular records with p of 32 bits or more: residues in words,
// each multiplier with its quotient constant found once, so that an update
// costs one high and two low multiplications. The columns go in panels of
// `dense_panel`: within a panel, the pivot search and the updates of the
// panel's own columns run column by column as the unblocked elimination
// does, so the pivots are its pivots and each multiplier is kept where it
// was found; then past the panel the pivot rows take the panel's earlier
// pivots, in step order, and every other row takes all of them at once.
// Residues are exact, so the factor is the one the column-by-column loop
// gives, entry for entry, and its entries are listed in the same order.
// The rows not yet pivotal are kept in a list (ascending, as the search
// scans them). Over st.executor the columns past the panel are cut into
// pieces of consecutive columns, fixed by their count alone, each piece
// writing its own columns only.
constexpr std::size_t dense_panel = 16, dense_piece_cols = 16, dense_max_pieces = 64,
                      dense_serial_work = 1u << 15;

template <class C>
bool dense_modular(const C &c, const active_rows &s, const int32_t *cols, int32_t nc, exact_state &st,
                   uint64_t *d) {
    const modulus_word &mod = c.a.mod;
    const std::size_t r = static_cast<std::size_t>(s.n), width = static_cast<std::size_t>(nc);
    scratch_ptr storage = scratch_alloc(sizeof(std::size_t) * (2 * r + 2 * dense_panel) + sizeof(int32_t) * r);
    if (!storage) return false;
    auto *live = static_cast<std::size_t *>(storage.get());  // the rows not yet pivotal
    std::size_t *before = live + r;                            // the list as the panel began
    std::size_t *pivot_row = before + r, *pivot_col = pivot_row + dense_panel;
    auto *panel_step = reinterpret_cast<int32_t *>(pivot_col + dense_panel);  // by row: its step in the panel
    std::size_t n_live = r;
    for (std::size_t i = 0; i < r; ++i) live[i] = i, panel_step[i] = -1;
    auto subtract_row = [&](uint64_t *row, const uint64_t *u, uint64_t l, std::size_t from, std::size_t to) {
        const uint64_t lp = mod.precon(l);
        for (std::size_t j2 = from; j2 < to; ++j2) row[j2] = mod.sub(row[j2], mod.mul_precon(u[j2], l, lp));
    };
    for (std::size_t j0 = 0; j0 < width; j0 += dense_panel) {
        const std::size_t j1 = std::min(width, j0 + dense_panel), n_before = n_live;
        std::copy(live, live + n_live, before);
        const int32_t first_step = st.steps;
        std::size_t found = 0;
        for (std::size_t j = j0; j < j1; ++j) {
            std::size_t at = 0;
            while (at < n_live && d[live[at] * width + j] == 0) ++at;
            if (at == n_live) continue;
            const std::size_t i = live[at];
            const uint64_t *u = d + i * width;
            pivot_row[found] = i;
            pivot_col[found] = j;
            panel_step[i] = static_cast<int32_t>(found++);
            dense_step(st, s.id[i], cols[j]);
            for (std::size_t t = at + 1; t < n_live; ++t) live[t - 1] = live[t];
            --n_live;
            const uint64_t inverse = mod.inverse(u[j]), inverse_precon = mod.precon(inverse);
            for (std::size_t t = at; t < n_live; ++t) {
                uint64_t *row = d + live[t] * width;
                if (row[j] == 0) continue;
                row[j] = mod.mul_precon(row[j], inverse, inverse_precon);  // its multiplier, kept here
                subtract_row(row, u, row[j], j + 1, j1);
            }
        }
        // Past the panel: each pivot row by the panel's pivots before its
        // own (their rows final by then), every other row by all of them.
        // Columns never meet, so over an executor the pieces are ranges of
        // columns, each taking every row in that order.
        auto update = [&](std::size_t from, std::size_t to) {
            for (std::size_t k = 0; k < found; ++k) {
                uint64_t *row = d + pivot_row[k] * width;
                for (std::size_t k2 = 0; k2 < k; ++k2)
                    if (const uint64_t l = row[pivot_col[k2]]; l != 0)
                        subtract_row(row, d + pivot_row[k2] * width, l, from, to);
            }
            for (std::size_t t = 0; t < n_live; ++t) {
                uint64_t *row = d + live[t] * width;
                for (std::size_t k = 0; k < found; ++k)
                    if (const uint64_t l = row[pivot_col[k]]; l != 0)
                        subtract_row(row, d + pivot_row[k] * width, l, from, to);
            }
        };
        const std::size_t past = width - j1;
        if (found > 0 && past > 0) {
            if (!st.executor || (n_live + found) * past * found < dense_serial_work) {
                update(j1, width);
            } else {
                const std::size_t size = std::max(dense_piece_cols, (past + dense_max_pieces - 1) / dense_max_pieces);
                if (!lu_pieces(st.executor, (past + size - 1) / size, [&](std::size_t begin, std::size_t end) {
                        for (std::size_t p = begin; p < end; ++p)
                            update(j1 + p * size, std::min(width, j1 + (p + 1) * size));
                    }))
                    return false;
            }
        }
        for (std::size_t k = 0; k < found; ++k) {
            const uint64_t *row = d + pivot_row[k] * width;
            if (!entries_reserve(st.u, width - pivot_col[k], sizeof(uint64_t))) return false;
            for (std::size_t j2 = pivot_col[k]; j2 < width; ++j2) {
                if (row[j2] == 0) continue;
                const std::size_t e = st.u.count++;
                st.u.step[e] = first_step + static_cast<int32_t>(k);
                st.u.index[e] = cols[j2];
                store_word(st.u.values + e * sizeof(uint64_t), row[j2]);
            }
        }
        // L by steps, each over the rows that were live then, ascending.
        for (std::size_t k = 0; k < found; ++k)
            for (std::size_t t = 0; t < n_before; ++t) {
                const std::size_t i = before[t];
                if (panel_step[i] >= 0 && static_cast<std::size_t>(panel_step[i]) <= k) continue;
                const uint64_t l = d[i * width + pivot_col[k]];
                if (l == 0) continue;
                if (!entries_reserve(st.l, 1, sizeof(uint64_t))) return false;
                const std::size_t e = st.l.count++;
                st.l.step[e] = first_step + static_cast<int32_t>(k);
                st.l.index[e] = s.id[i];
                store_word(st.l.values + e * sizeof(uint64_t), l);
            }
    }
    return true;
}

// The ready modular records with p < 2^32: the rows are residues in
// words, and a row operation adds (p - l) u_j, at most (p - 1)^2, without
// reducing, so long as the word has room for another such term; a value
// is reduced when it is read (the pivot search, a multiplier) and a row
// when it pivots or its room runs out. The residues are those of the
// records' arithmetic: every result is reduced to [0, p) before it leaves.
template <class C>
bool dense_words(const C &c, const active_rows &s, const int32_t *cols, int32_t nc, exact_state &st,
                 uint64_t *d) {
    const modulus_word &mod = c.a.mod;
    const uint64_t p = mod.p, top = p - 1, room = (UINT64_MAX - top) / (top * top);
    const std::size_t r = static_cast<std::size_t>(s.n), width = static_cast<std::size_t>(nc);
    scratch_ptr storage = scratch_alloc((sizeof(uint64_t) + 1) * r);
    if (!storage) return false;
    auto *pending = static_cast<uint64_t *>(storage.get());
    auto *pivotal = reinterpret_cast<unsigned char *>(pending + r);
    std::fill(pending, pending + r, 0);
    std::fill(pivotal, pivotal + r, 0);
    auto reduce = [&](std::size_t i, std::size_t from) {
        for (std::size_t j = from; j < width; ++j) d[i * width + j] %= p;
        pending[i] = 0;
    };
    for (std::size_t j = 0; j < width; ++j) {
        std::size_t i = 0;
        for (; i < r; ++i) {
            if (pivotal[i]) continue;
            uint64_t &x = d[i * width + j];
            if ((x %= p) != 0) break;
        }
        if (i == r) continue;
        reduce(i, j);
        const uint64_t *u = d + i * width;
        const int32_t k = st.steps;
        if (!entries_reserve(st.u, width - j, sizeof(uint64_t))) return false;
        for (std::size_t j2 = j; j2 < width; ++j2) {
            if (u[j2] == 0) continue;
            const std::size_t e = st.u.count++;
            st.u.step[e] = k;
            st.u.index[e] = cols[j2];
            store_word(st.u.values + e * sizeof(uint64_t), u[j2]);
        }
        const uint64_t inverse = mod.inverse(u[j]);
        pivotal[i] = 1;
        dense_step(st, s.id[i], cols[j]);
        for (std::size_t i2 = 0; i2 < r; ++i2) {
            uint64_t *row = d + i2 * width;
            if (pivotal[i2] || (row[j] %= p) == 0) continue;
            if (!entries_reserve(st.l, 1, sizeof(uint64_t))) return false;
            const std::size_t e = st.l.count++;
            const uint64_t l = mod.mul(row[j], inverse), minus = p - l;
            st.l.step[e] = k;
            st.l.index[e] = s.id[i2];
            store_word(st.l.values + e * sizeof(uint64_t), l);
            if (pending[i2] == room) reduce(i2, j + 1);
            for (std::size_t j2 = j + 1; j2 < width; ++j2) row[j2] += minus * u[j2];
            ++pending[i2];
            row[j] = 0;
        }
    }
    return true;
}

}  // namespace

template <class C>
bool dense_tail(const C &c, active_rows &s, exact_state &st) {
    const std::size_t size = c.size(), slot = align_up(size);
    scratch_ptr index_storage = scratch_alloc(sizeof(int32_t) * (2 * static_cast<std::size_t>(st.n_cols) + 1));
    scratch_ptr value_storage = scratch_alloc(2 * slot);
    if (!index_storage || !value_storage) {
        active_release(c, s);
        return false;
    }
    auto *place = static_cast<int32_t *>(index_storage.get());
    int32_t *cols = place + st.n_cols;
    const int32_t nc = dense_columns(s, st.n_cols, place, cols);
    char *one = static_cast<char *>(value_storage.get()), *temp = one + slot;
    if (binary_values(c, s, one, temp)) {
        const bool ok = dense_binary(c, s, place, cols, nc, st, one);
        c.destroy(one);
        active_release(c, s);
        return ok;
    }
    c.destroy(one);
    const std::size_t count = static_cast<std::size_t>(s.n) * static_cast<std::size_t>(nc);
    scratch_ptr dense_storage = scratch_alloc(count * size);
    if (!dense_storage) {
        active_release(c, s);
        return false;
    }
    char *d = static_cast<char *>(dense_storage.get());
    for (std::size_t t = 0; t < count; ++t) c.zero(d + t * size);
    // Each active value moves to its place, over the zero written there.
    for (int32_t i = 0; i < s.n; ++i)
        for (std::size_t t = s.start[i]; t < s.start[i + 1]; ++t) {
            char *x = d + (static_cast<std::size_t>(i) * nc + static_cast<std::size_t>(place[s.col[t]])) * size;
            c.destroy(x);
            std::memcpy(x, s.values + t * size, size);
        }
    // The nonzero columns of a pivot row use place's room, no longer needed.
    bool ok;
    if constexpr (is_modular_arithmetic<std::decay_t<decltype(c.a)>>) {
        auto *words = reinterpret_cast<uint64_t *>(d);
        ok = c.a.mod.p >> 32 == 0 ? dense_words(c, s, cols, nc, st, words)
                                  : dense_modular(c, s, cols, nc, st, words);
    } else {
        ok = dense_records(c, s, place, cols, nc, st, d, temp, place);
    }
    for (std::size_t t = 0; t < count; ++t) c.destroy(d + t * size);
    active_release(c, s, false);
    return ok;
}

template bool dense_tail(const coefficients<record_arithmetic> &, active_rows &, exact_state &);
template bool dense_tail(const coefficients<modular_arithmetic> &, active_rows &, exact_state &);

}  // namespace vorn::detail::lu
