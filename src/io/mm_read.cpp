// Reading Matrix Market text. The header is read a character at a time,
// so that the stream stands just past the size line when the caller gets
// it; the entries are read in large blocks to the end. Each entry is parsed
// where it lies in the block and appended to growing triplet arrays (the
// mirror of symmetric storage right after it); the triplets are then put
// in column order by a stable counting sort (not needed for a file in
// column order, the common case, whose triplets already are) and handed
// to the compressed-column build. Nothing is made before the whole file
// has been read and found sound, so a refusal leaves nothing behind.
#include "mm_double.hpp"
#include "mm_internal.hpp"

using namespace vorn::detail;
using namespace vorn::detail::mm;

namespace {

constexpr char not_a_banner[] = "not a Matrix Market file: the first line must start with %%MatrixMarket";

// ---------------------------------------------------------------------------
// Lines
// ---------------------------------------------------------------------------

// The first block of the entries: big enough that the stream is read in
// few calls, small enough not to weigh on a small file.
constexpr std::size_t block_size = std::size_t{1} << 18;

// What a line source's next() found.
enum class got { line, end, failed };

// A line buffer that grows to the limit of its line.
struct line_buffer {
    scratch_ptr storage;
    std::size_t capacity = 0, size = 0;
    bool push(char c) {
        if (size == capacity) {
            const std::size_t grown = capacity ? 2 * capacity : 256;
            if (!scratch_grow(storage, grown)) return false;
            capacity = grown;
        }
        static_cast<char *>(storage.get())[size++] = c;
        return true;
    }
    word view() const { return {static_cast<const char *>(storage.get()), size}; }
};

int read_error(vorn_mm_error *error, int64_t line) {
    return fail(error, VORN_STATUS_IO_ERROR, line, "read error: %s", std::strerror(errno));
}

// The next line of the header, a character at a time; *status set on a
// failure.
got next_header_line(FILE *file, line_buffer &buffer, int64_t &number, vorn_mm_error *error, int *status) {
    const std::size_t limit = number == 0 ? banner_limit : line_limit;
    buffer.size = 0;
    int c = 0;
    bool any = false;
    while ((c = std::getc(file)) != EOF && c != '\n') {
        any = true;
        if (buffer.size == limit) {
            const word w = buffer.view();
            if (number == 0 && (w.size < 14 || std::memcmp(w.text, "%%MatrixMarket", 14) != 0))
                *status = fail(error, VORN_STATUS_BAD_INPUT, 1,
                               "%s", not_a_banner);
            else
                *status = fail(error, VORN_STATUS_BAD_INPUT, number + 1, "the line is longer than %zu bytes", limit);
            return got::failed;
        }
        if (!buffer.push(static_cast<char>(c))) return *status = VORN_STATUS_NO_MEMORY, got::failed;
    }
    if (c == EOF && std::ferror(file)) return *status = read_error(error, number + 1), got::failed;
    if (c == EOF && !any) return got::end;
    ++number;
    return got::line;
}

// The lines of the entries, out of blocks of the stream. A line is a view
// into the block, valid until the next call.
struct block_lines {
    FILE *file;
    int64_t number;
    scratch_ptr storage;
    std::size_t capacity = 0, begin = 0, end = 0;
    bool eof = false;

    got next(word *line, vorn_mm_error *error, int *status) {
        for (;;) {
            char *block = static_cast<char *>(storage.get());
            if (begin < end) {
                const void *lf = std::memchr(block + begin, '\n', end - begin);
                if (lf) {
                    const auto at = static_cast<std::size_t>(static_cast<const char *>(lf) - block);
                    *line = {block + begin, at - begin};
                    begin = at + 1;
                    ++number;
                    return got::line;
                }
            }
            if (eof) {
                if (begin == end) return got::end;
                *line = {block + begin, end - begin};  // a last line without its line feed
                begin = end;
                ++number;
                return got::line;
            }
            if (!refill(error, status)) return got::failed;
        }
    }

  private:
    // Moves the partial line to the front and reads after it; the block
    // grows when the partial line fills it.
    bool refill(vorn_mm_error *error, int *status) {
        char *block = static_cast<char *>(storage.get());
        const std::size_t kept = end - begin;
        if (kept && begin) std::memmove(block, block + begin, kept);
        begin = 0, end = kept;
        if (kept == capacity) {
            if (kept >= line_limit) {
                *status = fail(error, VORN_STATUS_BAD_INPUT, number + 1, "the line is longer than %zu bytes",
                               line_limit);
                return false;
            }
            if (!scratch_grow(storage, 2 * capacity)) return *status = VORN_STATUS_NO_MEMORY, false;
            capacity *= 2;
            block = static_cast<char *>(storage.get());
        }
        const std::size_t n = std::fread(block + end, 1, capacity - end, file);
        end += n;
        if (n == 0) {
            if (std::ferror(file)) return *status = read_error(error, number + 1), false;
            eof = true;
        }
        return true;
    }
};

// Splits a line into at most `most` words (a count beyond means more);
// their count.
std::size_t split(word line, word *words, std::size_t most) {
    std::size_t count = 0, pos = 0;
    while (pos < line.size) {
        while (pos < line.size && is_blank(line.text[pos])) ++pos;
        const std::size_t start = pos;
        while (pos < line.size && !is_blank(line.text[pos])) ++pos;
        if (pos > start) {
            if (count == most) return most + 1;
            words[count++] = {line.text + start, pos - start};
        }
    }
    return count;
}

bool same_word(word w, const char *text) {
    const std::size_t n = std::strlen(text);
    if (w.size != n) return false;
    for (std::size_t k = 0; k < n; ++k) {
        char c = w.text[k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != text[k]) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Header
// ---------------------------------------------------------------------------

// The index of w among `names` (null-terminated), or -1.
int which(word w, const char *const *names) {
    for (int k = 0; names[k]; ++k)
        if (same_word(w, names[k])) return k;
    return -1;
}

int parse_banner(word line, vorn_mm_header *h, vorn_mm_error *error) {
    word t[5];
    const std::size_t n = split(line, t, 5);
    if (n == 0 || t[0].size != 14 || std::memcmp(t[0].text, "%%MatrixMarket", 14) != 0)
        return fail(error, VORN_STATUS_BAD_INPUT, 1,
                    "%s", not_a_banner);
    if (n != 5)
        return fail(error, VORN_STATUS_BAD_INPUT, 1, "the banner needs four words: matrix, format, field, symmetry");
    static const char *const objects[] = {"matrix", nullptr};
    static const char *const formats[] = {"coordinate", "array", nullptr};
    static const char *const fields[] = {"real", "integer", "pattern", "double", nullptr};
    static const char *const symmetries[] = {"general", "symmetric", "skew-symmetric", nullptr};
    if (which(t[1], objects) < 0)
        return fail(error, VORN_STATUS_BAD_INPUT, 1, "unsupported object '%s' (only matrix)", quoted(t[1]).text);
    h->format = which(t[2], formats);
    if (h->format < 0)
        return fail(error, VORN_STATUS_BAD_INPUT, 1, "unsupported format '%s' (coordinate or array)",
                    quoted(t[2]).text);
    h->field = which(t[3], fields);
    if (h->field < 0)
        return fail(error, VORN_STATUS_BAD_INPUT, 1, "unsupported field '%s' (real, integer or pattern)",
                    quoted(t[3]).text);
    if (h->field == 3) h->field = VORN_MM_REAL;
    h->symmetry = which(t[4], symmetries);
    if (h->symmetry < 0)
        return fail(error, VORN_STATUS_BAD_INPUT, 1,
                    "unsupported symmetry '%s' (general, symmetric or skew-symmetric)", quoted(t[4]).text);
    if (h->field == VORN_MM_PATTERN && (h->format == VORN_MM_ARRAY || h->symmetry == VORN_MM_SKEW_SYMMETRIC))
        return fail(error, VORN_STATUS_BAD_INPUT, 1,
                    "a pattern file must be in coordinate format and not skew-symmetric");
    return VORN_STATUS_OK;
}

int parse_size(word line, int64_t at, vorn_mm_header *h, vorn_mm_error *error) {
    const bool array = h->format == VORN_MM_ARRAY;
    word t[3];
    const std::size_t want = array ? 2 : 3;
    if (split(line, t, 3) != want)
        return fail(error, VORN_STATUS_BAD_INPUT, at,
                    array ? "the size line of an array file is: rows columns"
                          : "the size line of a coordinate file is: rows columns entries");
    int64_t n_rows = 0, n_cols = 0;
    if (!parse_count(t[0], INT32_MAX, &n_rows) || !parse_count(t[1], INT32_MAX, &n_cols))
        return fail(error, VORN_STATUS_BAD_INPUT, at, "the dimensions must be integers from 0 to 2147483647");
    const bool mirrored = h->symmetry != VORN_MM_GENERAL, skew = h->symmetry == VORN_MM_SKEW_SYMMETRIC;
    if (mirrored && n_rows != n_cols)
        return fail(error, VORN_STATUS_BAD_INPUT, at, "a symmetric or skew-symmetric matrix must be square");
    h->n_rows = static_cast<int>(n_rows), h->n_cols = static_cast<int>(n_cols);
    // Below 2^62: every product and sum of counts below stays in range.
    const int64_t most = n_rows * n_cols;
    if (array) {
        h->entries = !mirrored ? most : skew ? n_rows * (n_rows - 1) / 2 : n_rows * (n_rows + 1) / 2;
    } else if (!parse_count(t[2], most, &h->entries)) {
        return fail(error, VORN_STATUS_BAD_INPUT, at,
                    "the entry count must be an integer from 0 to rows x columns (%lld)",
                    static_cast<long long>(most));
    }
    h->line = at;
    return VORN_STATUS_OK;
}

int read_header(FILE *file, vorn_mm_header *header, vorn_mm_error *error) {
    vorn_mm_header h{};
    line_buffer buffer;
    int64_t number = 0;
    int status = VORN_STATUS_OK;
    got g = next_header_line(file, buffer, number, error, &status);
    if (g == got::failed) return status;
    if (g == got::end) return fail(error, VORN_STATUS_BAD_INPUT, 0, "the file is empty");
    if ((status = parse_banner(buffer.view(), &h, error)) != VORN_STATUS_OK) return status;
    for (;;) {
        g = next_header_line(file, buffer, number, error, &status);
        if (g == got::failed) return status;
        if (g == got::end) return fail(error, VORN_STATUS_BAD_INPUT, number, "the size line is missing");
        const word w = buffer.view();
        word first;
        if (split(w, &first, 1) != 0 && w.text[0] != '%') break;
    }
    if ((status = parse_size(buffer.view(), number, &h, error)) != VORN_STATUS_OK) return status;
    *header = h;
    return VORN_STATUS_OK;
}

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

// The entries read so far, in file order with each mirror after its entry,
// and where the skipped lines (comments, blanks) fell among them.
struct triplets {
    const vorn_value_info *vi;
    std::size_t value_size;
    scratch_ptr rows, cols, values, skips;
    std::size_t count = 0, capacity = 0, skip_count = 0, skip_capacity = 0;
    bool column_order = true;  // columns never decrease

    int32_t *row() const { return static_cast<int32_t *>(rows.get()); }
    int32_t *col() const { return static_cast<int32_t *>(cols.get()); }
    char *value(std::size_t t) const { return static_cast<char *>(values.get()) + t * value_size; }

    ~triplets() {
        if (vi->destroy)
            for (std::size_t t = 0; t < count; ++t) vi->destroy(vi->context, value(t));
    }
    // Room for one more; false when storage could not be had.
    bool reserve_one(std::size_t hint) {
        if (count < capacity) return true;
        std::size_t grown = capacity ? capacity + capacity / 2 : hint;
        if (grown < 16) grown = 16;
        if (grown > SIZE_MAX / (value_size + 8)) return false;
        if (!scratch_grow(rows, grown * 4) || !scratch_grow(cols, grown * 4) ||
            !scratch_grow(values, grown * value_size))
            return false;
        capacity = grown;
        return true;
    }
    void place(int32_t i, int32_t j) {
        row()[count] = i, col()[count] = j;
        column_order &= count == 0 || col()[count - 1] <= j;
    }
    // A skipped line before entry `entries`.
    bool skip(int64_t entries) {
        if (skip_count == skip_capacity) {
            const std::size_t grown = skip_capacity ? 2 * skip_capacity : 16;
            if (!scratch_grow(skips, grown * sizeof(int64_t))) return false;
            skip_capacity = grown;
        }
        static_cast<int64_t *>(skips.get())[skip_count++] = entries;
        return true;
    }
};

// One read of a file's entries.
struct entry_reader {
    const vorn_mm_header &h;
    const vorn_mm_values &io;
    vorn_mm_error *error;
    bool doubles;
    triplets &store;
    scratch_ptr negated;  // the text of a skew-symmetric mirror
    std::size_t negated_capacity = 0;

    int value_fault(int64_t at, word w, const char *why) {
        if (why == out_of_memory) return VORN_STATUS_NO_MEMORY;
        return fail(error, VORN_STATUS_BAD_INPUT, at, "value '%s': %s", quoted(w).text, why);
    }

    // The value of a mirror's text (w with its sign turned) into `slot`.
    int make_negated(int64_t at, word w, void *slot) {
        if (w.size + 1 > negated_capacity) {
            if (!scratch_grow(negated, w.size + 1)) return VORN_STATUS_NO_MEMORY;
            negated_capacity = w.size + 1;
        }
        char *s = static_cast<char *>(negated.get());
        word text{s, 0};
        if (w.text[0] == '-') {
            std::memcpy(s, w.text + 1, w.size - 1), text.size = w.size - 1;
        } else {
            const std::size_t sign = w.text[0] == '+';
            s[0] = '-';
            std::memcpy(s + 1, w.text + sign, w.size - sign);
            text.size = w.size + 1 - sign;
        }
        return parse_into(at, w, text, slot);
    }

    int parse_into(int64_t at, word shown, word text, void *slot) {
        char why[200] = "";
        if (io.parse(io.context, text.text, text.size, slot, why, sizeof why) != 0)
            return value_fault(at, shown, why[0] ? why : "refused by the value type");
        return VORN_STATUS_OK;
    }

    // The value of w into `slot`, its text checked against the field's
    // grammar first.
    int make_value(int64_t at, word w, void *slot) {
        number_shape shape;
        if (const char *why = check_number(w, &shape)) return value_fault(at, w, why);
        if (h.field == VORN_MM_INTEGER && !shape.integral)
            return fail(error, VORN_STATUS_BAD_INPUT, at, "value '%s' is not an integer, as the integer field requires",
                        quoted(w).text);
        if (!doubles) return parse_into(at, w, w, slot);
        if (shape.fraction) return value_fault(at, w, "a fraction is not a real number");
        double x = 0.0;
        if (const char *why = double_from_checked(w, shape, &x)) return value_fault(at, w, why);
        store_double(slot, x);
        return VORN_STATUS_OK;
    }

    // The mirror of the value just stored into `slot`.
    int make_mirror(int64_t at, word w, const void *value, void *slot) {
        const bool skew = h.symmetry == VORN_MM_SKEW_SYMMETRIC;
        if (doubles) {
            store_double(slot, skew ? -load_double(value) : load_double(value));
            return VORN_STATUS_OK;
        }
        if (!skew) {
            value_duplicate(io.vinfo, value, slot);
            return VORN_STATUS_OK;
        }
        return make_negated(at, w, slot);
    }

    // Appends entry (i, j) of value text w (unused for pattern), and its
    // mirror.
    int append(int64_t at, int32_t i, int32_t j, word w) {
        const bool mirrored = h.symmetry != VORN_MM_GENERAL && i != j;
        for (int copy = 0; copy <= static_cast<int>(mirrored); ++copy) {
            if (!store.reserve_one(hint())) return VORN_STATUS_NO_MEMORY;
            void *slot = store.value(store.count);
            int rc = VORN_STATUS_OK;
            if (h.field == VORN_MM_PATTERN)
                io.vinfo->one(io.vinfo->context, slot);
            else if (copy == 0)
                rc = make_value(at, w, slot);
            else
                rc = make_mirror(at, w, store.value(store.count - 1), slot);
            if (rc != VORN_STATUS_OK) return rc;
            store.place(copy ? j : i, copy ? i : j);
            ++store.count;
        }
        return VORN_STATUS_OK;
    }

    // A first capacity from the count announced, but never much beyond what
    // has been read: a size line cannot make the reader allocate.
    std::size_t hint() const {
        const int64_t expanded = h.symmetry == VORN_MM_GENERAL ? h.entries : 2 * h.entries;
        return expanded < (int64_t{1} << 16) ? static_cast<std::size_t>(expanded) : std::size_t{1} << 16;
    }
};

// The common coordinate line, "i j value" (or "i j"), read in one pass:
// false for any other form, which the general path then reads and, where
// it is wrong, reports. The indices have at most 18 digits here, so they
// cannot overflow.
bool quick_coordinate(word line, bool pattern, int64_t n_rows, int64_t n_cols, int64_t *i, int64_t *j,
                      word *value) {
    const char *p = line.text, *const end = p + line.size;
    auto skip = [&] {
        while (p < end && is_blank(*p)) ++p;
    };
    auto index = [&](int64_t limit, int64_t *out) {
        const char *start = p;
        int64_t v = 0;
        for (; p < end && is_digit(*p); ++p)
            if (p - start < 18) v = v * 10 + (*p - '0');
        *out = v;
        return p != start && p - start <= 18 && v >= 1 && v <= limit && (p == end || is_blank(*p));
    };
    skip();
    if (!index(n_rows, i)) return false;
    skip();
    if (!index(n_cols, j)) return false;
    skip();
    if (pattern) return p == end;
    const char *start = p;
    while (p < end && !is_blank(*p)) ++p;
    *value = {start, static_cast<std::size_t>(p - start)};
    skip();
    return p != start && p == end;
}

const char *const words_wanted[] = {"expected three words: row column value", "expected two words: row column",
                                    "expected one value per line"};

// Reads the entries to the end of the file into `store`.
int read_triplets(block_lines &src, entry_reader &r) {
    const vorn_mm_header &h = r.h;
    const bool array = h.format == VORN_MM_ARRAY, pattern = h.field == VORN_MM_PATTERN;
    const bool skew = h.symmetry == VORN_MM_SKEW_SYMMETRIC, mirrored = h.symmetry != VORN_MM_GENERAL;
    const std::size_t want = array ? 1 : pattern ? 2 : 3;
    const char *wrong_words = words_wanted[array ? 2 : pattern ? 1 : 0];
    int64_t read = 0, array_row = 0, array_col = 0;
    int status = VORN_STATUS_OK;
    word line, t[3];
    for (;;) {
        const got g = src.next(&line, r.error, &status);
        if (g == got::failed) return status;
        if (g == got::end) break;
        const int64_t at = src.number;
        int64_t i = 0, j = 0;
        if (!array && read < h.entries && quick_coordinate(line, pattern, h.n_rows, h.n_cols, &i, &j, &t[2])) {
            if (skew && i == j)
                return fail(r.error, VORN_STATUS_BAD_INPUT, at, "a skew-symmetric file stores no diagonal entries");
            const int rc = r.append(at, static_cast<int32_t>(i - 1), static_cast<int32_t>(j - 1), t[2]);
            if (rc != VORN_STATUS_OK) return rc;
            ++read;
            continue;
        }
        const std::size_t n = split(line, t, 3);
        if (n == 0 || line.text[0] == '%') {
            if (!r.store.skip(read)) return VORN_STATUS_NO_MEMORY;
            continue;
        }
        if (read == h.entries)
            return fail(r.error, VORN_STATUS_BAD_INPUT, at, "more entries than the size line announces (%lld)",
                        static_cast<long long>(h.entries));
        if (n != want) return fail(r.error, VORN_STATUS_BAD_INPUT, at, "%s", wrong_words);
        if (array) {
            if (mirrored && array_row < array_col + skew) array_row = array_col + skew;
            i = array_row + 1, j = array_col + 1;
            if (++array_row == h.n_rows) array_row = 0, ++array_col;
        } else {
            if (!parse_count(t[0], h.n_rows, &i) || i < 1)
                return fail(r.error, VORN_STATUS_BAD_INPUT, at, "row index '%s' is not an integer from 1 to %d",
                            quoted(t[0]).text, h.n_rows);
            if (!parse_count(t[1], h.n_cols, &j) || j < 1)
                return fail(r.error, VORN_STATUS_BAD_INPUT, at, "column index '%s' is not an integer from 1 to %d",
                            quoted(t[1]).text, h.n_cols);
            if (skew && i == j)
                return fail(r.error, VORN_STATUS_BAD_INPUT, at, "a skew-symmetric file stores no diagonal entries");
        }
        const int rc = r.append(at, static_cast<int32_t>(i - 1), static_cast<int32_t>(j - 1), t[want - 1]);
        if (rc != VORN_STATUS_OK) return rc;
        ++read;
    }
    if (read < h.entries)
        return fail(r.error, VORN_STATUS_BAD_INPUT, src.number,
                    "the file ends after %lld of the %lld entries the size line announces", static_cast<long long>(read),
                    static_cast<long long>(h.entries));
    return VORN_STATUS_OK;
}

// ---------------------------------------------------------------------------
// The build
// ---------------------------------------------------------------------------

// The line of entry `e` (0-based, in file order): the entries follow the
// size line, one a line, but for the skipped lines before them.
int64_t line_of_entry(const triplets &s, int64_t first_line, int64_t e) {
    const auto *skips = static_cast<const int64_t *>(s.skips.get());
    std::size_t lo = 0, hi = s.skip_count;  // skips before entry e: those at most e
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (skips[mid] <= e) lo = mid + 1;
        else hi = mid;
    }
    return first_line + e + static_cast<int64_t>(lo);
}

// The entry that triplet `t` comes from: an off-diagonal entry of
// symmetric storage has two triplets.
int64_t entry_of_triplet(const triplets &s, bool mirrored, std::size_t t) {
    if (!mirrored) return static_cast<int64_t>(t);
    int64_t e = 0;
    for (std::size_t u = 0;; ++e) {
        u += s.row()[u] != s.col()[u] ? 2 : 1;
        if (t < u) return e;
    }
}

// The first position given twice (its second occurrence the earliest in
// file order), reported at the line of that occurrence.
int report_duplicate(const triplets &s, const vorn_mm_header &h, vorn_mm_error *error) {
    const std::size_t n = s.count, n_rows = static_cast<std::size_t>(h.n_rows);
    scratch_ptr mark_storage = scratch_alloc(n_rows * sizeof(int64_t)), first_storage = scratch_alloc(n_rows * sizeof(std::size_t));
    scratch_ptr order_storage = scratch_alloc(n * sizeof(std::size_t)), start_storage = scratch_alloc((static_cast<std::size_t>(h.n_cols) + 1) * sizeof(std::size_t));
    if (!mark_storage || !first_storage || !order_storage || !start_storage) return VORN_STATUS_NO_MEMORY;
    auto *mark = static_cast<int64_t *>(mark_storage.get());
    auto *first = static_cast<std::size_t *>(first_storage.get());
    auto *order = static_cast<std::size_t *>(order_storage.get());
    auto *start = static_cast<std::size_t *>(start_storage.get());
    // The triplets by column, in file order within each.
    std::memset(start, 0, (static_cast<std::size_t>(h.n_cols) + 1) * sizeof(std::size_t));
    for (std::size_t t = 0; t < n; ++t) ++start[s.col()[t] + 1];
    for (int32_t j = 0; j < h.n_cols; ++j) start[j + 1] += start[j];
    for (std::size_t t = 0; t < n; ++t) order[start[s.col()[t]]++] = t;
    for (std::size_t r = 0; r < n_rows; ++r) mark[r] = -1;
    std::size_t best_first = 0, best_second = SIZE_MAX;
    for (std::size_t u = 0; u < n; ++u) {
        const std::size_t t = order[u];
        const auto j = static_cast<std::size_t>(s.col()[t]);
        const auto r = static_cast<std::size_t>(s.row()[t]);
        if (mark[r] != static_cast<int64_t>(j)) {
            mark[r] = static_cast<int64_t>(j), first[r] = t;
        } else if (t < best_second) {
            best_second = t, best_first = first[r];
        }
    }
    const bool mirrored = h.symmetry != VORN_MM_GENERAL;
    const int64_t line1 = line_of_entry(s, h.line + 1, entry_of_triplet(s, mirrored, best_first));
    const int64_t line2 = line_of_entry(s, h.line + 1, entry_of_triplet(s, mirrored, best_second));
    return fail(error, VORN_STATUS_DUPLICATE, line2, "entry (%d, %d) is given twice (first on line %lld)",
                s.row()[best_second] + 1, s.col()[best_second] + 1, static_cast<long long>(line1));
}

// The triplets as compressed columns of index type I: counted pointers,
// and the rows and values as they stand when the file was in column order,
// else scattered by a stable counting sort.
template <class I>
int build_as(triplets &s, const vorn_mm_header &h, const vorn_mm_values &io, int duplicates, vorn_matrix **out) {
    const auto n_cols = static_cast<std::size_t>(h.n_cols), n = s.count;
    scratch_ptr pointer_storage = scratch_alloc((n_cols + 1) * sizeof(I));
    if (!pointer_storage) return VORN_STATUS_NO_MEMORY;
    I *pointers = static_cast<I *>(pointer_storage.get());
    std::memset(pointers, 0, (n_cols + 1) * sizeof(I));
    for (std::size_t t = 0; t < n; ++t) ++pointers[s.col()[t] + 1];
    for (std::size_t j = 0; j < n_cols; ++j) pointers[j + 1] += pointers[j];
    scratch_ptr index_storage, value_storage;
    const void *indices = s.rows.get(), *values = s.values.get();
    if (!s.column_order || sizeof(I) != sizeof(int32_t)) {
        scratch_ptr next_storage = scratch_alloc(n_cols * sizeof(I));
        index_storage = scratch_alloc(n * sizeof(I));
        value_storage = scratch_alloc(n * s.value_size);
        if (!next_storage || !index_storage || !value_storage) return VORN_STATUS_NO_MEMORY;
        I *next = static_cast<I *>(next_storage.get());
        std::memcpy(next, pointers, n_cols * sizeof(I));
        I *rows = static_cast<I *>(index_storage.get());
        char *vals = static_cast<char *>(value_storage.get());
        // Values move as bytes: once scattered they are owned (and at the
        // end destroyed) from the new array, and the old one goes at once.
        for (std::size_t t = 0; t < n; ++t) {
            const auto k = static_cast<std::size_t>(next[s.col()[t]]++);
            rows[k] = static_cast<I>(s.row()[t]);
            std::memcpy(vals + k * s.value_size, s.value(t), s.value_size);
        }
        s.values = std::move(value_storage);
        indices = rows, values = vals;
    }
    const int rc = vorn_matrix_from_compressed(VORN_CSC, sizeof(I) == sizeof(int32_t) ? VORN_INDEX_32 : VORN_INDEX_64,
                                               h.n_rows, h.n_cols, pointers, indices, values, io.vinfo, duplicates,
                                               io.add, io.context, out);
    return rc;
}

int build(triplets &s, const vorn_mm_header &h, const vorn_mm_values &io, int duplicates, vorn_matrix **out,
          vorn_mm_error *error) {
    const int rc = s.count <= static_cast<std::size_t>(INT32_MAX) ? build_as<int32_t>(s, h, io, duplicates, out)
                                                                 : build_as<int64_t>(s, h, io, duplicates, out);
    if (rc == VORN_STATUS_DUPLICATE) return report_duplicate(s, h, error);
    return rc;
}

int read_entries(FILE *file, const vorn_mm_header &h, const vorn_mm_values &io, int duplicates, vorn_matrix **out,
                 vorn_mm_error *error) {
    const vorn_value_info *vi = io.vinfo;
    triplets store{vi, vi->sizeof_value, {}, {}, {}, {}};
    block_lines src{file, h.line, scratch_alloc(block_size), block_size};
    if (!src.storage) return VORN_STATUS_NO_MEMORY;
    entry_reader reader{h, io, error, is_double_record(&io), store, {}};
    int rc = read_triplets(src, reader);
    src.storage.reset();
    if (rc != VORN_STATUS_OK) return rc;
    return build(store, h, io, duplicates, out, error);
}

// The checks of each reading call, written once for the call and its
// validator (see "checks" in vorn_core.hpp).
bool read_header_checks(const checks &c, const FILE *file, const vorn_mm_header *header) {
    VORN_CHECK_IN(c, module, 628, "file", file);
    VORN_CHECK_IN(c, module, 629, "header", header);
    return true;
}

bool read_entries_checks(const checks &c, const FILE *file, const vorn_mm_header *header,
                         const vorn_mm_values *values, int duplicates, vorn_matrix *const *out) {
    VORN_CHECK_IN(c, module, 636, "file", file);
    VORN_CHECK_IN(c, module, 637, "header", header);
    VORN_CHECK_IN(c, module, 638, "header->n_rows >= 0 && header->n_cols >= 0 && header->entries >= 0",
                  header->n_rows >= 0 && header->n_cols >= 0 && header->entries >= 0);
    VORN_CHECK_IN(c, module, 640, "header->format >= 0 && header->format <= 1 && header->field >= 0 && header->field <= 2 && header->symmetry >= 0 && header->symmetry <= 2",
                  header->format >= 0 && header->format <= 1 && header->field >= 0 && header->field <= 2 &&
                      header->symmetry >= 0 && header->symmetry <= 2);
    VORN_CHECK_IN(c, module, 643, "values", values);
    VORN_CHECK_IN(c, module, 644, "values->vinfo", values->vinfo);
    VORN_CHECK_IN(c, module, 645, "values->parse || header->field == VORN_MM_PATTERN",
                  values->parse || header->field == VORN_MM_PATTERN);
    VORN_CHECK_IN(c, module, 647, "out", out);
    VORN_CHECK_IN(c, module, 648, "duplicates == VORN_DUPLICATES_REFUSE || duplicates == VORN_DUPLICATES_SUM",
                  duplicates == VORN_DUPLICATES_REFUSE || duplicates == VORN_DUPLICATES_SUM);
    VORN_CHECK_IN(c, module, 650, "duplicates == VORN_DUPLICATES_REFUSE || values->add",
                  duplicates == VORN_DUPLICATES_REFUSE || values->add);
    return true;
}

// vorn_mm_read's checks before the header is read, and (read, when `read`
// is not null) the one it makes on the header the file announced.
bool read_checks(const checks &c, const FILE *file, const vorn_mm_values *values, int duplicates,
                 vorn_matrix *const *out, const vorn_mm_header *read) {
    VORN_CHECK_IN(c, module, 658, "file", file);
    VORN_CHECK_IN(c, module, 659, "values", values);
    VORN_CHECK_IN(c, module, 660, "values->vinfo", values->vinfo);
    VORN_CHECK_IN(c, module, 661, "out", out);
    VORN_CHECK_IN(c, module, 662, "duplicates == VORN_DUPLICATES_REFUSE || duplicates == VORN_DUPLICATES_SUM",
                  duplicates == VORN_DUPLICATES_REFUSE || duplicates == VORN_DUPLICATES_SUM);
    VORN_CHECK_IN(c, module, 664, "duplicates == VORN_DUPLICATES_REFUSE || values->add",
                  duplicates == VORN_DUPLICATES_REFUSE || values->add);
    if (read) VORN_CHECK_IN(c, module, 671, "values->parse || header->field == VORN_MM_PATTERN",
                            values->parse || read->field == VORN_MM_PATTERN);
    return true;
}

}  // namespace

extern "C" {

VORN_API int vorn_mm_read_header(FILE *file, vorn_mm_header *header, vorn_mm_error *error) {
    (void)read_header_checks(ends, file, header);
    clear(error);
    return read_header(file, header, error);
}

VORN_API int vorn_mm_read_entries(FILE *file, const vorn_mm_header *header, const vorn_mm_values *values,
                                  int duplicates, vorn_matrix **out, vorn_mm_error *error) {
    (void)read_entries_checks(ends, file, header, values, duplicates, out);
    clear(error);
    return read_entries(file, *header, *values, duplicates, out, error);
}

VORN_API int vorn_mm_read(FILE *file, const vorn_mm_values *values, int duplicates, vorn_matrix **out,
                          vorn_mm_header *header, vorn_mm_error *error) {
    (void)read_checks(ends, file, values, duplicates, out, nullptr);
    vorn_mm_header h{};
    clear(error);
    const int rc = read_header(file, &h, error);
    if (rc != VORN_STATUS_OK) return rc;
    if (header) *header = h;
    (void)read_checks(ends, file, values, duplicates, out, &h);
    return read_entries(file, h, *values, duplicates, out, error);
}

VORN_API vorn_status vorn_mm_read_header_validate(const FILE *file, const vorn_mm_header *header,
                                                  vorn_check_info *failed) {
    validation v(failed);
    return v.result(read_header_checks(v.policy, file, header));
}

VORN_API vorn_status vorn_mm_read_entries_validate(const FILE *file, const vorn_mm_header *header,
                                                   const vorn_mm_values *values, int duplicates, vorn_matrix **out,
                                                   vorn_check_info *failed) {
    validation v(failed);
    return v.result(read_entries_checks(v.policy, file, header, values, duplicates, out));
}

VORN_API vorn_status vorn_mm_read_validate(const FILE *file, const vorn_mm_values *values, int duplicates,
                                           vorn_matrix **out, const vorn_mm_header *read,
                                           vorn_check_info *failed) {
    validation v(failed);
    return v.result(read_checks(v.policy, file, values, duplicates, out, read));
}

}  // extern "C"
