// Matrix life and element access: creation, destruction, clearing, the unit
// diagonal, overlay, storing and reading one position, bulk construction,
// the pointer dump.
#include <cstdio>

#include "vorn_core.hpp"

using namespace vorn::detail;

namespace {
constexpr auto &module = modules::matrix;
}

namespace {

// Stores a value that is not zero: the element takes over the value; an
// existing element keeps its address and its old value is destroyed first.
bool set_nonzero(vorn_matrix *m, int row, int col, const void *data, on_oom oom) {
    vorn_element *element;
    const int found = element_find_or_create(m, row, col, &element, oom);
    if (found > 0) value_destroy(m->vinfo, element_value(element));
    return found >= 0 && std::memcpy(element_value(element), data, m->vinfo->sizeof_value);
}

// Empties a position. The column walk needs the element in its column list,
// not the list in order; a disagreement of the two lists is reported before
// anything is unlinked.
void vorn_matrix_set_zero(vorn_matrix *m, int row, int col) {
    vorn_element **row_slot = seek<row_dir>(&m->rows[row], static_cast<uint32_t>(col));
    if (!*row_slot || (*row_slot)->col != static_cast<uint32_t>(col)) return;
    vorn_element **col_slot = &m->cols[col];
    for (;;) {
        VORN_CHECK_AT(module, 33, "*col_slot", *col_slot);
        if ((*col_slot)->row == static_cast<uint32_t>(row)) break;
        col_slot = &(*col_slot)->col_next;
    }
    VORN_CHECK_AT(module, 37, "*row_slot == *col_slot", *row_slot == *col_slot);
    element_destroy(m, unlink_from_both(row_slot, col_slot));
}

}  // namespace

extern "C" {

// The header is the first member of a larger record that also holds the
// element pool; the pool takes no storage until the first element.
VORN_API vorn_matrix *vorn_matrix_alloc(int n_rows, int n_cols, const vorn_value_info *vinfo) {
    if (n_rows < 0 || n_cols < 0) return nullptr;
    auto *record = static_cast<matrix_record *>(std::malloc(sizeof(matrix_record)));
    if (!record) return nullptr;
    vorn_matrix *m = &record->header;
    m->n_rows = n_rows;
    m->n_cols = n_cols;
    m->vinfo = vinfo;
    m->rows = heads_alloc(n_rows);
    if (!m->rows) {
        std::free(record);
        return nullptr;
    }
    m->cols = heads_alloc(n_cols);
    if (!m->cols) {
        std::free(m->rows);
        std::free(record);
        return nullptr;
    }
    m->zero_value = std::malloc(vinfo->sizeof_value ? vinfo->sizeof_value : 1);
    if (!m->zero_value) {
        std::free(m->rows);
        std::free(m->cols);
        std::free(record);
        return nullptr;
    }
    pool_init(record->elements, sizeof(vorn_element), vinfo->sizeof_value);
    vinfo->zero(vinfo->context, m->zero_value);
    return m;
}

}  // extern "C"

// Outside the extern "C" block: a helper of an unnamed namespace there would
// still get C linkage, and a static libvorn.a would define it globally.
namespace {

// Gives every element of m up: each value is destroyed once, through its row
// list, in row-major order, when the descriptor has destroy; the elements
// then go with their slabs, all at once. Column lists are never read, so a
// matrix whose column lists are stale is released safely.
void release_elements(vorn_matrix *m) {
    if (const vorn_value_info *vi = m->vinfo; vi->destroy)
        for (int32_t i = 0; i < m->n_rows; ++i)
            for (vorn_element *e = m->rows[i]; e; e = e->row_next) vi->destroy(vi->context, element_value(e));
    pool_release(pool_of(m));
}

}  // namespace

extern "C" {

// The heads are released, not cleared: a huge empty matrix is never
// written to.
VORN_API void vorn_matrix_free(vorn_matrix *m) {
    if (!m) return;
    release_elements(m);
    std::free(m->rows);
    std::free(m->cols);
    value_destroy(m->vinfo, m->zero_value);
    std::free(m->zero_value);
    std::free(reinterpret_cast<matrix_record *>(m));
}

VORN_API void vorn_matrix_clear(vorn_matrix *m) {
    release_elements(m);
    // Only heads that hold something are written, so that the untouched
    // pages of a large empty matrix stay unwritten.
    for (int32_t i = 0; i < m->n_rows; ++i)
        if (m->rows[i]) m->rows[i] = nullptr;
    for (int32_t j = 0; j < m->n_cols; ++j)
        if (m->cols[j]) m->cols[j] = nullptr;
}

// Each diagonal element is the sole element of its row and column, so it is
// linked as both heads without a walk. The diagonal takes one run of slots
// of a pool of its own, had before m changes; what m held is then cleared
// and the new pool takes the place of m's.
static bool identity(vorn_matrix *m, on_oom oom) {
    const int32_t n = m->n_rows < m->n_cols ? m->n_rows : m->n_cols;
    pool diagonal;
    pool_init(diagonal, sizeof(vorn_element), m->vinfo->sizeof_value);
    char *element = pool_take_run(diagonal, static_cast<std::size_t>(n));
    // An empty diagonal takes no slot: its null run is no failure.
    if (!VORN_HAD(oom, module, 131, "element", element || n == 0)) return false;
    vorn_matrix_clear(m);
    pool_of(m) = diagonal;
    for (int32_t i = 0; i < n; ++i, element += diagonal.shape.stride) {
        auto *e = reinterpret_cast<vorn_element *>(element);
        *e = {static_cast<uint32_t>(i), static_cast<uint32_t>(i), nullptr, nullptr};
        m->vinfo->one(m->vinfo->context, element_value(e));
        m->rows[i] = m->cols[i] = e;
    }
    return true;
}
static bool room_for_copy(vorn_matrix *dest, const vorn_matrix *src, on_oom oom);  // below
static bool copy_checks(const checks &c, const vorn_matrix *dest, const vorn_matrix *src) {
    VORN_CHECK_IN(c, module, 144, "src->n_rows == dest->n_rows", src->n_rows == dest->n_rows);
    VORN_CHECK_IN(c, module, 145, "src->n_cols == dest->n_cols", src->n_cols == dest->n_cols);
    VORN_CHECK_IN(c, module, 146, "src->vinfo == dest->vinfo", src->vinfo == dest->vinfo);
    return true;
}
static bool copy(vorn_matrix *dest, const vorn_matrix *src, on_oom oom) {
    (void)copy_checks(ends, dest, src);
    const vorn_value_info *vi = src->vinfo;
    scratch_ptr scratch = scratch_alloc(vi->sizeof_value);
    if (!VORN_HAD(oom, module, 149, "scratch", scratch) || !room_for_copy(dest, src, oom)) return false;
    for (int32_t i = 0; i < src->n_rows; ++i) {
        for_each_release<row_dir>(src->rows[i], [&](vorn_element *e) {
            value_duplicate(vi, element_value(e), scratch.get());
            int row = static_cast<int>(e->row), col = static_cast<int>(e->col);
            if (!vi->is_zero(vi->context, scratch.get()))
                return (void)set_nonzero(dest, row, col, scratch.get(), oom);
            vorn_matrix_set_zero(dest, row, col);
            // A duplicate that copy made owns what it owns; one that is
            // not stored would leak it. A byte copy shares the source's.
            if (vi->copy) value_destroy(vi, scratch.get());
        });
    }
    return true;
}

}  // extern "C"

namespace vorn::detail {

bool set_checks(const checks &c, const vorn_matrix *m, int row_index, int col_index, const void *data) {
    VORN_CHECK_IN(c, module, 167, "m", m);
    const checked_index row{row_index}, col{col_index};
    VORN_CHECK_INDEX_IN(c, module, 169, "row < m->n_rows", row < m->n_rows);
    VORN_CHECK_INDEX_IN(c, module, 170, "col < m->n_cols", col < m->n_cols);
    VORN_CHECK_IN(c, module, 171, "data", data);
    return true;
}

}  // namespace vorn::detail

extern "C" {

// The checks and the store of vorn_matrix_set and its recoverable form.
static bool set(vorn_matrix *m, int row_index, int col_index, const void *data, on_oom oom) {
    (void)set_checks(ends, m, row_index, col_index, data);
    if (!m->vinfo->is_zero(m->vinfo->context, data)) return set_nonzero(m, row_index, col_index, data, oom);
    vorn_matrix_set_zero(m, row_index, col_index);
    return true;
}

VORN_API void vorn_matrix_get(const vorn_matrix *m, int row, int col, void *data) {
    const auto key = static_cast<uint32_t>(col);
    const vorn_element *e = m->rows[row];
    while (e && e->col < key) e = e->row_next;
    const void *value = (e && e->col == key) ? element_value(e) : m->zero_value;
    std::memcpy(data, value, m->vinfo->sizeof_value);
}

VORN_API void *VORN_M_VALUE(const vorn_element *element) { return element_value(element); }

}  // extern "C"

// ---------------------------------------------------------------------------
// Bulk construction
// ---------------------------------------------------------------------------

namespace {

// One entry in sorted order: its position and its number in the input.
struct sorted_entry {
    uint32_t row, col;
    std::size_t entry;
};

// Entry positions of one call in row-major order, equal positions in input
// order: the input itself when it comes so, else a sorted copy. The
// positions travel with the entry numbers, so that the passes after the
// sort read them in sequence instead of looking each one up.
struct entry_order {
    const int *rows, *cols;  // the input, read when it is in order
    sorted_entry *sorted;    // the sorted copy, or null
    std::size_t *prev;       // the previous entry at the same position, or `none`; null without destroy
    unsigned char *zero;     // is_zero's answer for each entry; null for doubles
    static constexpr std::size_t none = SIZE_MAX;

    sorted_entry at(std::size_t k) const {
        if (sorted) return sorted[k];
        return {static_cast<uint32_t>(rows[k]), static_cast<uint32_t>(cols[k]), k};
    }
};

inline bool same_position(const sorted_entry &a, const sorted_entry &b) {
    return a.row == b.row && a.col == b.col;
}

// Entries that already come in row-major order (positions non-decreasing)
// need no sort: the order is the input's, equal positions side by side.
bool in_row_major_order(std::size_t count, const int *rows, const int *cols) {
    for (std::size_t k = 1; k < count; ++k)
        if (rows[k] < rows[k - 1] || (rows[k] == rows[k - 1] && cols[k] < cols[k - 1])) return false;
    return true;
}

// One stable counting sort pass of `in` into `out` by key(entry).
template <class Key>
void counting_pass(const sorted_entry *in, sorted_entry *out, std::size_t count, int32_t n_keys,
                   std::size_t *starts, Key key) {
    std::memset(starts, 0, sizeof(std::size_t) * (static_cast<std::size_t>(n_keys) + 1));
    for (std::size_t k = 0; k < count; ++k) ++starts[key(in[k]) + 1];
    for (int32_t i = 0; i < n_keys; ++i) starts[i + 1] += starts[i];
    for (std::size_t k = 0; k < count; ++k) out[starts[key(in[k])]++] = in[k];
}

// Sorts by column, then stably by row: the result is row-major and keeps
// the input order of entries at one position. False when its scratch cannot
// be had (in a recoverable call).
bool sort_by_position(const vorn_matrix *m, std::size_t count, const int *rows, const int *cols,
                      sorted_entry *sorted, on_oom oom) {
    scratch_ptr in_storage = scratch_alloc(sizeof(sorted_entry) * count);
    if (!VORN_HAD(oom, module, 246, "in_storage", in_storage)) return false;
    int32_t n_keys = m->n_rows > m->n_cols ? m->n_rows : m->n_cols;
    scratch_ptr starts_storage = scratch_alloc(sizeof(std::size_t) * (static_cast<std::size_t>(n_keys) + 1));
    if (!VORN_HAD(oom, module, 249, "starts_storage", starts_storage)) return false;
    auto *in = static_cast<sorted_entry *>(in_storage.get());
    auto *starts = static_cast<std::size_t *>(starts_storage.get());
    for (std::size_t k = 0; k < count; ++k)
        sorted[k] = {static_cast<uint32_t>(rows[k]), static_cast<uint32_t>(cols[k]), k};
    counting_pass(sorted, in, count, m->n_cols, starts, [](const sorted_entry &s) { return s.col; });
    counting_pass(in, sorted, count, m->n_rows, starts, [](const sorted_entry &s) { return s.row; });
    return true;
}

// For values that own resources, each entry linked to the entry before it at the same position.
void link_predecessors(std::size_t count, entry_order &order) {
    for (std::size_t k = 0; k < count; ++k) {
        const bool same = k && same_position(order.at(k - 1), order.at(k));
        order.prev[order.at(k).entry] = same ? order.at(k - 1).entry : entry_order::none;
    }
}

// Asks is_zero of every entry in input order. A value stored at a position
// that a later entry names is destroyed right after that entry's test, as
// the overwrite or removal by vorn_matrix_set would. It is destroyed from a
// scratch copy, so that the caller's array is never handed to destroy.
bool test_entries(const vorn_value_info *vi, std::size_t count, const char *values, entry_order &order,
                  on_oom oom) {
    scratch_ptr scratch = scratch_alloc(vi->sizeof_value);
    if (!VORN_HAD(oom, module, 274, "scratch", scratch)) return false;
    for (std::size_t k = 0; k < count; ++k) {
        order.zero[k] = vi->is_zero(vi->context, values + k * vi->sizeof_value) ? 1 : 0;
        if (!vi->destroy) continue;
        std::size_t before = order.prev[k];
        if (before != entry_order::none && !order.zero[before]) {
            std::memcpy(scratch.get(), values + before * vi->sizeof_value, vi->sizeof_value);
            vi->destroy(vi->context, scratch.get());
        }
    }
    return true;
}

// Creates one element for the last entry of each position when its value is
// not zero, in reverse row-major order, each linked as the new head of its
// row and of its column: it precedes everything already in both, so both
// lists stay ascending and whole at every step. Nothing older is written to,
// so the writes go to the new element and the two head arrays only, never
// back into elements made long before (which, for a column, lie anywhere).
// The elements take one run of slots, had before anything is linked, and
// lie in it in row-major order. zero(entry) is the entry's zero test.
template <std::size_t Size, class Zero>
bool link_entries(vorn_matrix *m, std::size_t count, const char *values, const entry_order &order,
                  std::size_t size, Zero zero, on_oom oom) {
    if constexpr (Size != 0) size = Size;
    auto kept = [&](std::size_t k, const sorted_entry &s) {
        return !(k + 1 < count && same_position(order.at(k + 1), s)) && !zero(s.entry);
    };
    std::size_t made = 0;
    for (std::size_t k = 0; k < count; ++k) made += kept(k, order.at(k));
    if (made == 0) return true;
    pool &elements = pool_of(m);
    char *element = pool_take_run(elements, made);
    if (!VORN_HAD(oom, module, 307, "element", element)) return false;
    const std::size_t stride = elements.shape.stride;
    vorn_element **row_heads = m->rows, **col_heads = m->cols;
    for (std::size_t k = count; k-- > 0;) {
        const sorted_entry s = order.at(k);
        if (!kept(k, s)) continue;
        auto *e = reinterpret_cast<vorn_element *>(element + --made * stride);
        e->row = s.row;
        e->col = s.col;
        std::memcpy(element_value(e), values + s.entry * size, size);
        e->row_next = row_heads[s.row];
        e->col_next = col_heads[s.col];
        row_heads[s.row] = col_heads[s.col] = e;
    }
    return true;
}

}  // namespace

extern "C" {
static bool set_entries_checks(const checks &c, const vorn_matrix *m, size_t count, const int *rows,
                               const int *cols, const void *values) {
    VORN_CHECK_IN(c, module, 329, "m", m);
    VORN_CHECK_IN(c, module, 330, "matrix_empty(m)", matrix_empty(m));
    VORN_CHECK_IN(c, module, 331, "count == 0 || (rows && cols && values)", count == 0 || (rows && cols && values));
    for (std::size_t k = 0; k < count; ++k) {
        const checked_index row{rows[k]}, col{cols[k]};
        VORN_CHECK_INDEX_IN(c, module, 334, "row < m->n_rows", row < m->n_rows);
        VORN_CHECK_INDEX_IN(c, module, 335, "col < m->n_cols", col < m->n_cols);
    }
    return true;
}
static bool set_entries(vorn_matrix *m, size_t count, const int *rows, const int *cols, const void *values,
                        on_oom oom) {
    (void)set_entries_checks(ends, m, count, rows, cols, values);
    if (count == 0) return true;
    const vorn_value_info *vi = m->vinfo;
    const char *bytes = static_cast<const char *>(values);
    entry_order order{rows, cols, nullptr, nullptr, nullptr};
    scratch_ptr sorted;
    if (!in_row_major_order(count, rows, cols)) {
        sorted = scratch_alloc(count * sizeof(sorted_entry));
        if (!VORN_HAD(oom, module, 344, "sorted", sorted)) return false;
        order.sorted = static_cast<sorted_entry *>(sorted.get());
        if (!sort_by_position(m, count, rows, cols, order.sorted, oom)) return false;
    }
    // The double descriptor's zero test calls nothing whose order could be
    // seen, so it is made as each entry is linked; nothing has changed before
    // the run of slots is had.
    if (vi == &vorn_double_value_info) {
        auto is_zero = [bytes](std::size_t entry) { return load_double(bytes + entry * sizeof(double)) == 0.0; };
        return link_entries<sizeof(double)>(m, count, bytes, order, sizeof(double), is_zero, oom);
    }
    // is_zero's answers, asked once per entry in input order.
    scratch_ptr zero = scratch_alloc(count);
    if (!VORN_HAD(oom, module, 357, "zero", zero)) return false;
    order.zero = static_cast<unsigned char *>(zero.get());
    // Without destroy no entry needs to know its predecessor.
    scratch_ptr prev;
    if (vi->destroy) {
        prev = scratch_alloc(count * sizeof(std::size_t));
        if (!VORN_HAD(oom, module, 363, "prev", prev)) return false;
        order.prev = static_cast<std::size_t *>(prev.get());
        link_predecessors(count, order);
    }
    // The tests destroy replaced values, so a recoverable call has its
    // slots first (as many as entries: the tests tell how many it keeps).
    if (oom == on_oom::report && vi->destroy && !pool_reserve(pool_of(m), count)) return false;
    if (!test_entries(vi, count, bytes, order, oom)) return false;
    const unsigned char *zeros = order.zero;
    auto zero_at = [zeros](std::size_t entry) { return zeros[entry] != 0; };
    if (vi->sizeof_value == sizeof(double))  // the copy is then a move
        return link_entries<sizeof(double)>(m, count, bytes, order, sizeof(double), zero_at, oom);
    return link_entries<0>(m, count, bytes, order, vi->sizeof_value, zero_at, oom);
}

// A debugging aid: every element's column and address, row by row.
VORN_API void vorn_matrix_print_pointers(const vorn_matrix *m) {
    std::printf("Matrix %p - %d rows, %d columns:\n", static_cast<const void *>(m), m->n_rows, m->n_cols);
    std::printf("Printing element pointers.\n");
    for (int32_t i = 0; i < m->n_rows; ++i) {
        std::printf("Row %d:", i);
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next)
            std::printf("\t[%d]%p", static_cast<int>(e->col), static_cast<const void *>(e));
        std::printf("\n");
    }
    std::printf("End matrix.\n");
}

// The elements a copy of src onto dest may create: src's positions that
// dest does not hold, found by walking each pair of rows together. A
// recoverable copy has that many slots before it lays anything over dest.
static bool room_for_copy(vorn_matrix *dest, const vorn_matrix *src, on_oom oom) {
    if (oom == on_oom::end || src == dest) return true;
    std::size_t missing = 0;
    for (int32_t i = 0; i < src->n_rows; ++i) {
        const vorn_element *d = dest->rows[i];
        for (const vorn_element *e = src->rows[i]; e; e = e->row_next) {
            while (d && d->col < e->col) d = d->row_next;
            missing += !(d && d->col == e->col);
        }
    }
    return pool_reserve(pool_of(dest), missing);
}

// The specified calls end the process where their recoverable forms return
// VORN_STATUS_NO_MEMORY; both run one body, with the same checks.
VORN_API void vorn_matrix_identity(vorn_matrix *m) { (void)identity(m, on_oom::end); }

// src is laid over dest through one scratch value. src is read through its
// row lists only; the successor is read before storing, so src may be dest.
VORN_API void vorn_matrix_copy(vorn_matrix *dest, const vorn_matrix *src) { (void)copy(dest, src, on_oom::end); }

VORN_API void vorn_matrix_set(vorn_matrix *m, int row, int col, const void *data) {
    (void)set(m, row, col, data, on_oom::end);
}

VORN_API void vorn_matrix_set_entries(vorn_matrix *m, size_t count, const int *rows, const int *cols,
                                      const void *values) {
    (void)set_entries(m, count, rows, cols, values, on_oom::end);
}

static vorn_status status_of(bool done) { return done ? VORN_STATUS_OK : VORN_STATUS_NO_MEMORY; }

VORN_API vorn_status vorn_matrix_identity_status(vorn_matrix *m) { return status_of(identity(m, on_oom::report)); }

VORN_API vorn_status vorn_matrix_copy_status(vorn_matrix *dest, const vorn_matrix *src) {
    return status_of(copy(dest, src, on_oom::report));
}

VORN_API vorn_status vorn_matrix_set_status(vorn_matrix *m, int row, int col, const void *data) {
    return status_of(set(m, row, col, data, on_oom::report));
}

VORN_API vorn_status vorn_matrix_set_entries_status(vorn_matrix *m, size_t count, const int *rows,
                                                    const int *cols, const void *values) {
    return status_of(set_entries(m, count, rows, cols, values, on_oom::report));
}

// The validators: the checks alone, reported.
VORN_API vorn_status vorn_matrix_set_validate(const vorn_matrix *m, int row, int col, const void *data,
                                              vorn_check_info *failed) {
    const validation v(failed);
    return v.result(set_checks(v.policy, m, row, col, data));
}

VORN_API vorn_status vorn_matrix_copy_validate(const vorn_matrix *dest, const vorn_matrix *src,
                                               vorn_check_info *failed) {
    const validation v(failed);
    return v.result(copy_checks(v.policy, dest, src));
}

VORN_API vorn_status vorn_matrix_set_entries_validate(const vorn_matrix *m, size_t count, const int *rows,
                                                      const int *cols, const void *values,
                                                      vorn_check_info *failed) {
    const validation v(failed);
    return v.result(set_entries_checks(v.policy, m, count, rows, cols, values));
}

}  // extern "C"
