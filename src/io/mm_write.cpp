// Writing Matrix Market text: through an output block of the call's own,
// handed to the stream when full, so that a double costs one shortest
// conversion and a copy. Coordinate entries follow the row lists; array
// entries go column by column, through a cursor in each row list.
#include <cmath>
#include <cstdio>

#include "mm_double.hpp"
#include "mm_internal.hpp"

using namespace vorn::detail;
using namespace vorn::detail::mm;

namespace {

// 262,144 bytes; this also bounds what room may be asked for, since a flush can free no more than
// one whole block.
constexpr std::size_t block_size = std::size_t{1} << 18;

// The output block and the stream behind it.
struct output {
    // The stream belongs to the caller: it is written and flushed here, but not closed.
    FILE *file;
    vorn_mm_error *error;
    // Allocated as the struct is built, which cannot report failure itself, so write_matrix tests
    // storage before the first put.
    scratch_ptr storage = scratch_alloc(block_size);
    std::size_t used = 0;
    // Stays VORN_STATUS_OK until an fwrite falls short. The members that write return only a bool,
    // so a caller that gets false (or null from room) returns this status.
    int status = VORN_STATUS_OK;

    char *block() const { return static_cast<char *>(storage.get()); }
    bool flush() {
        // An empty block makes no call to fwrite and succeeds. After a short write, used keeps its
        // value and the failure is left in status.
        if (used && std::fwrite(block(), 1, used, file) != used) {
            status = fail(error, VORN_STATUS_IO_ERROR, 0, "write error: %s", std::strerror(errno));
            return false;
        }
        used = 0;
        return true;
    }
    // Room for n more bytes (n at most block_size).
    char *room(std::size_t n) {
        // Flushes only when the n bytes would not fit behind what is held. The pointer returned
        // does not reserve anything: the caller must move used past what it wrote, as put_index
        // does.
        if (used + n > block_size && !flush()) return nullptr;
        return block() + used;
    }
    // Copies text of any length, longer than the block too, by filling the block, flushing and
    // going on. With used at 262140 and n = 10, the first turn takes 4 bytes, the second flushes
    // and takes the other 6.
    bool put(const char *text, std::size_t n) {
        while (n) {
            if (used == block_size && !flush()) return false;
            const std::size_t take = n < block_size - used ? n : block_size - used;
            std::memcpy(block() + used, text, take);
            used += take, text += take, n -= take;
        }
        return true;
    }
    // Writes v in decimal and then the character after. v must not be negative, as the digits come
    // from v % 10. The largest int64_t has 19 digits, so digits[20] holds them and 24 bytes of
    // room cover them with the separator.
    bool put_index(int64_t v, char after) {
        char *p = room(24);
        if (!p) return false;
        char digits[20];
        int n = 0;
        // Digits come out lowest first and are copied back in reverse: 120 is gathered as 0, 2, 1.
        // The do loop runs once even for v = 0, which so gives "0" and not an empty text.
        do digits[n++] = static_cast<char>('0' + v % 10), v /= 10;
        while (v);
        while (n) *p++ = digits[--n];
        *p++ = after;
        // Takes up the bytes written, which room left uncounted.
        used = static_cast<std::size_t>(p - block());
        return true;
    }
};

// The text of values: inlined for doubles, through print otherwise, into
// a buffer that grows to the longest.
struct value_text {
    const vorn_mm_values &io;
    bool doubles;
    int field;
    vorn_mm_error *error;
    scratch_ptr storage;
    // capacity is the room in storage, size the length of the last text made. The text need not
    // end in a zero byte, so readers go by size, and the next make overwrites it.
    std::size_t capacity = 0, size = 0;

    const char *text() const { return static_cast<const char *>(storage.get()); }

    // The text of v at (i, j) (0-based, for the message); a status.
    int make(const void *v, int64_t i, int64_t j) {
        if (doubles) return make_double(load_double(v), i, j);
        for (;;) {
            // print returns the length the text needs, and a result above capacity means it did
            // not fit. A fresh buffer has capacity 0, so its first value takes two turns: one to
            // learn the length, one to write. Later values no longer than the longest so far take
            // one.
            const std::size_t n = io.print(io.context, v, static_cast<char *>(storage.get()), capacity);
            if (n == 0)
                return fail(error, VORN_STATUS_BAD_INPUT, 0, "row %lld, column %lld: the value type gives no text for it",
                            static_cast<long long>(i + 1), static_cast<long long>(j + 1));
            if (n <= capacity) return size = n, VORN_STATUS_OK;
            if (!scratch_grow(storage, n)) return VORN_STATUS_NO_MEMORY;
            capacity = n;
        }
    }

    int make_double(double x, int64_t i, int64_t j) {
        // 400 bytes hold the longest text "%.0f" gives: the largest double has 309 digits, and a
        // sign and the closing zero byte make 311.
        if (capacity < 400) {
            if (!scratch_grow(storage, 400)) return VORN_STATUS_NO_MEMORY;
            capacity = 400;
        }
        char *s = static_cast<char *>(storage.get());
        // Must come before the integer test: trunc of an infinity equals the infinity and would
        // pass it, and a NaN, unequal to itself, would be refused there with the wrong message.
        if (!std::isfinite(x))
            return fail(error, VORN_STATUS_BAD_INPUT, 0, "row %lld, column %lld: %s has no Matrix Market text",
                        static_cast<long long>(i + 1), static_cast<long long>(j + 1),
                        std::isnan(x) ? "NaN" : "an infinite value");
        if (field == VORN_MM_INTEGER) {
            // Truncation changes exactly the values with a fraction: 2.5 becomes 2 and is refused,
            // -3 stays -3 and is written.
            if (std::trunc(x) != x) {
                size = double_to_text(x, s, capacity);
                // The message prints s with %s, which needs the closing zero byte; the text's
                // length alone is not enough there.
                s[size] = '\0';
                return fail(error, VORN_STATUS_BAD_INPUT, 0,
                            "row %lld, column %lld: %s is not an integer, as the integer field requires",
                            static_cast<long long>(i + 1), static_cast<long long>(j + 1), s);
            }
            // Every digit of an integral double: %.0f writes it exactly.
            size = static_cast<std::size_t>(std::snprintf(s, capacity, "%.0f", x));
            return VORN_STATUS_OK;
        }
        size = double_to_text(x, s, capacity);
        return VORN_STATUS_OK;
    }
};

// Whether the text of a is that of b with a '-' in front.
bool negated_text(const char *a, std::size_t na, const char *b, std::size_t nb) {
    // The length is compared first, so a[0] is read only when a has at least one character, and
    // memcmp stays within both texts. "-2.5" against "2.5" is 4 == 3 + 1 and matches.
    return na == nb + 1 && a[0] == '-' && std::memcmp(a + 1, b, nb) == 0;
}

// Whether values a (at (i, j)) and b (at (j, i)) mirror each other as
// `symmetry` asks: *same set; a status.
int mirrors(value_text &first, value_text &second, const void *a, const void *b, int symmetry, int64_t i, int64_t j,
            bool *same) {
    const bool skew = symmetry == VORN_MM_SKEW_SYMMETRIC;
    // Doubles are compared by their bits, without making text. For skew-symmetric storage the sign
    // bit of y is flipped first: 3.5 and -3.5 mirror each other, while 0.0 and 0.0 do not, because
    // the flipped one is -0.0.
    if (first.doubles) {
        uint64_t x, y;
        std::memcpy(&x, a, 8), std::memcpy(&y, b, 8);
        *same = x == (skew ? y ^ (uint64_t{1} << 63) : y);
        return VORN_STATUS_OK;
    }
    // Both texts must exist at once for the comparison, hence two value_text buffers. A value
    // without text ends the check with its error, not with *same = false.
    if (int rc = first.make(a, i, j); rc != VORN_STATUS_OK) return rc;
    if (int rc = second.make(b, j, i); rc != VORN_STATUS_OK) return rc;
    if (!skew)
        *same = first.size == second.size && std::memcmp(first.text(), second.text(), first.size) == 0;
    else
        *same = negated_text(first.text(), first.size, second.text(), second.size) ||
                negated_text(second.text(), second.size, first.text(), first.size);
    return VORN_STATUS_OK;
}

// Whether m is symmetric (skew-symmetric) as `symmetry` asks: row i and
// column i must hold the same indices, their values mirroring each other,
// and skew-symmetric no diagonal entry.
int has_symmetry(const vorn_matrix *m, int symmetry, value_text &first, value_text &second, bool *is) {
    *is = false;
    // A matrix without the symmetry is an answer, not a failure: such returns give VORN_STATUS_OK
    // with *is still false.
    if (m->n_rows != m->n_cols) return VORN_STATUS_OK;
    for (int32_t i = 0; i < m->n_rows; ++i) {
        // Row i and column i are walked in step, which relies on both lists being in ascending
        // order. The n-th entry of the row, (i, j), must then meet (j, i) as the n-th of the
        // column.
        const vorn_element *r = m->rows[i], *c = m->cols[i];
        for (; r && c; r = r->row_next, c = c->col_next) {
            if (r->col != c->row) return VORN_STATUS_OK;
            // Any stored diagonal entry rules skew symmetry out, even one holding zero, as the
            // strict lower triangle has no place for it.
            if (symmetry == VORN_MM_SKEW_SYMMETRIC && r->col == static_cast<uint32_t>(i)) return VORN_STATUS_OK;
            bool same = false;
            if (int rc = mirrors(first, second, element_value(r), element_value(c), symmetry, i, r->col, &same);
                rc != VORN_STATUS_OK)
                return rc;
            if (!same) return VORN_STATUS_OK;
        }
        // One list outlasting the other means an entry without a counterpart across the diagonal.
        if (r || c) return VORN_STATUS_OK;
    }
    *is = true;
    return VORN_STATUS_OK;
}

// The entries a coordinate file stores: all, or the lower triangle
// (strictly, for skew-symmetric storage).
int64_t stored_count(const vorn_matrix *m, int symmetry) {
    // The size line precedes the entries, so they are counted in a pass of their own. The test
    // must select just what write_coordinate writes. It lets the diagonal through, but for
    // skew-symmetric storage has_symmetry has already ruled out diagonal entries.
    int64_t count = 0;
    for (int32_t i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next)
            count += symmetry == VORN_MM_GENERAL || e->col <= static_cast<uint32_t>(i);
    return count;
}

// These three tables are indexed by the VORN_MM_ constants themselves, so their order must follow
// the constants' values.
const char *const format_names[] = {"coordinate", "array"};
const char *const field_names[] = {"real", "integer", "pattern"};
const char *const symmetry_names[] = {"general", "symmetric", "skew-symmetric"};

int write_head(output &out, const vorn_matrix *m, int format, int field, int symmetry, const char *comment) {
    char line[128];
    // The longest line, coordinate with a seven-letter field and skew-symmetric, is 56 characters,
    // so line[128] does not cut it and n is the length really written.
    const int n = std::snprintf(line, sizeof line, "%%%%MatrixMarket matrix %s %s %s\n", format_names[format],
                                field_names[field], symmetry_names[symmetry]);
    if (!out.put(line, static_cast<std::size_t>(n))) return out.status;
    // Each line of the comment gets its own '%', so a line break inside it cannot start a line of
    // data. "a\n\nb" gives "%a", "%" and "%b"; a final line break adds no further line, and a null
    // or empty comment writes nothing.
    while (comment && *comment) {
        const char *end = std::strchr(comment, '\n');
        const std::size_t len = end ? static_cast<std::size_t>(end - comment) : std::strlen(comment);
        if (!out.put("%", 1) || !out.put(comment, len) || !out.put("\n", 1)) return out.status;
        comment += len + (end ? 1 : 0);
    }
    if (!out.put_index(m->n_rows, ' ')) return out.status;
    // The array form gives only rows and columns, because its number of values follows from them
    // and the symmetry.
    if (format == VORN_MM_ARRAY) return out.put_index(m->n_cols, '\n') ? VORN_STATUS_OK : out.status;
    if (!out.put_index(m->n_cols, ' ') || !out.put_index(stored_count(m, symmetry), '\n')) return out.status;
    return VORN_STATUS_OK;
}

int put_value(output &out, value_text &text, const void *v, int64_t i, int64_t j) {
    if (int rc = text.make(v, i, j); rc != VORN_STATUS_OK) return rc;
    if (!out.put(text.text(), text.size) || !out.put("\n", 1)) return out.status;
    return VORN_STATUS_OK;
}

int write_coordinate(output &out, const vorn_matrix *m, int field, int symmetry, value_text &text) {
    for (int32_t i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) {
            // Columns ascend within a row, so the first one past the diagonal ends the stored part
            // of the row.
            if (symmetry != VORN_MM_GENERAL && e->col > static_cast<uint32_t>(i)) break;
            // Indices are 0-based in the matrix and 1-based in the file. A pattern entry is
            // complete after its column, so the line ends there.
            if (!out.put_index(i + 1, ' ') || !out.put_index(e->col + 1, field == VORN_MM_PATTERN ? '\n' : ' '))
                return out.status;
            if (field == VORN_MM_PATTERN) continue;
            if (int rc = put_value(out, text, element_value(e), i, e->col); rc != VORN_STATUS_OK) return rc;
        }
    return VORN_STATUS_OK;
}

// Column by column, every stored position: a cursor in each row list
// meets the columns in ascending order.
int write_array(output &out, const vorn_matrix *m, int symmetry, value_text &text) {
    const auto n_rows = static_cast<std::size_t>(m->n_rows);
    scratch_ptr cursor_storage = scratch_alloc(n_rows * sizeof(vorn_element *));
    if (!cursor_storage) return VORN_STATUS_NO_MEMORY;
    auto *cursor = static_cast<const vorn_element **>(cursor_storage.get());
    for (std::size_t i = 0; i < n_rows; ++i) cursor[i] = m->rows[i];
    // The zero's text, made once.
    const vorn_value_info *vi = m->vinfo;
    scratch_ptr zero_storage = scratch_alloc(vi->sizeof_value), zero_text;
    if (!zero_storage) return VORN_STATUS_NO_MEMORY;
    // The zero is made by the value type itself, since its bytes and its text are the type's own
    // affair. It is destroyed before rc is looked at, so the failing path releases it too.
    vi->zero(vi->context, zero_storage.get());
    int rc = text.make(zero_storage.get(), -1, -1);
    value_destroy(vi, zero_storage.get());
    if (rc != VORN_STATUS_OK) return rc;
    const std::size_t zero_size = text.size;
    // The zero's text needs a copy of its own: put_value makes each stored value's text in the
    // same buffer and would overwrite it.
    zero_text = scratch_alloc(zero_size);
    if (!zero_text) return VORN_STATUS_NO_MEMORY;
    std::memcpy(zero_text.get(), text.text(), zero_size);
    for (int32_t j = 0; j < m->n_cols; ++j) {
        // The first row stored in column j. For a 3 by 3 matrix, general writes 9 values,
        // symmetric 6 (from the diagonal down) and skew-symmetric 3 (below the diagonal).
        const int32_t first = symmetry == VORN_MM_GENERAL ? 0 : symmetry == VORN_MM_SYMMETRIC ? j : j + 1;
        for (int32_t i = first; i < m->n_rows; ++i) {
            // A reference, so that the cursor's moves last into the next column. With entries in
            // columns 1 and 4, it rests on 1 for j = 0 and 1, moves to 4 at j = 2, and gives zeros
            // until j = 4. Each list is thus walked once in all.
            const vorn_element *&e = cursor[i];
            while (e && e->col < static_cast<uint32_t>(j)) e = e->row_next;
            if (e && e->col == static_cast<uint32_t>(j)) {
                if ((rc = put_value(out, text, element_value(e), i, j)) != VORN_STATUS_OK) return rc;
            } else if (!out.put(static_cast<const char *>(zero_text.get()), zero_size) || !out.put("\n", 1)) {
                return out.status;
            }
        }
    }
    return VORN_STATUS_OK;
}

int write_matrix(FILE *file, const vorn_matrix *m, const vorn_mm_values &io, int format, int field, int symmetry,
                 const char *comment, vorn_mm_error *error) {
    output out{file, error};
    const bool doubles = is_double_record(&io);
    value_text text{io, doubles, field, error, {}}, other{io, doubles, field, error, {}};
    if (!out.storage) return VORN_STATUS_NO_MEMORY;
    if (symmetry != VORN_MM_GENERAL) {
        bool is = false;
        // Checked before the head is written, as the head names the symmetry. A matrix that lacks
        // the one asked for is not refused: it is written whole, as general.
        if (int rc = has_symmetry(m, symmetry, text, other, &is); rc != VORN_STATUS_OK) return rc;
        if (!is) symmetry = VORN_MM_GENERAL;
    }
    if (int rc = write_head(out, m, format, field, symmetry, comment); rc != VORN_STATUS_OK) return rc;
    const int rc = format == VORN_MM_ARRAY ? write_array(out, m, symmetry, text)
                                           : write_coordinate(out, m, field, symmetry, text);
    // What was written before a refusal goes to the stream too: the file
    // then ends where the refusal was.
    if (!out.flush()) return out.status;
    if (rc != VORN_STATUS_OK) return rc;
    // fwrite may leave bytes in the stream's own buffer, so an error such as a full disk may show
    // only here.
    if (std::fflush(file) != 0) return fail(error, VORN_STATUS_IO_ERROR, 0, "write error: %s", std::strerror(errno));
    return VORN_STATUS_OK;
}

// vorn_mm_write's checks, written once for the call and its validator.
bool write_checks(const checks &c, const FILE *file, const vorn_matrix *m, const vorn_mm_values *values, int format,
                  int field, int symmetry) {
    VORN_CHECK_IN(c, module, 277, "file", file);
    VORN_CHECK_IN(c, module, 278, "m", m);
    VORN_CHECK_IN(c, module, 279, "values", values);
    VORN_CHECK_IN(c, module, 280, "values->vinfo == m->vinfo", values->vinfo == m->vinfo);
    VORN_CHECK_IN(c, module, 281, "format == VORN_MM_COORDINATE || format == VORN_MM_ARRAY",
                  format == VORN_MM_COORDINATE || format == VORN_MM_ARRAY);
    VORN_CHECK_IN(c, module, 283, "field == VORN_MM_REAL || field == VORN_MM_INTEGER || field == VORN_MM_PATTERN",
                  field == VORN_MM_REAL || field == VORN_MM_INTEGER || field == VORN_MM_PATTERN);
    VORN_CHECK_IN(c, module, 285,
                  "symmetry == VORN_MM_GENERAL || symmetry == VORN_MM_SYMMETRIC || symmetry == VORN_MM_SKEW_SYMMETRIC",
                  symmetry == VORN_MM_GENERAL || symmetry == VORN_MM_SYMMETRIC || symmetry == VORN_MM_SKEW_SYMMETRIC);
    VORN_CHECK_IN(c, module, 288, "format == VORN_MM_COORDINATE || field != VORN_MM_PATTERN",
                  format == VORN_MM_COORDINATE || field != VORN_MM_PATTERN);
    VORN_CHECK_IN(c, module, 290, "values->print || field == VORN_MM_PATTERN", values->print || field == VORN_MM_PATTERN);
    return true;
}

}  // namespace

extern "C" {

VORN_API int vorn_mm_write(FILE *file, const vorn_matrix *m, const vorn_mm_values *values, int format, int field,
                           int symmetry, const char *comment, vorn_mm_error *error) {
    (void)write_checks(ends, file, m, values, format, field, symmetry);
    // Running out of memory returns a status without filling in error, so after such a return it
    // holds what clear left, not an earlier call's message.
    clear(error);
    return write_matrix(file, m, *values, format, field, symmetry, comment, error);
}

VORN_API vorn_status vorn_mm_write_validate(const FILE *file, const vorn_matrix *m, const vorn_mm_values *values,
                                            int format, int field, int symmetry, vorn_check_info *failed) {
    validation v(failed);
    return v.result(write_checks(v.policy, file, m, values, format, field, symmetry));
}

}  // extern "C"
