// Compressed column or row arrays in and out. A format's lines (columns of
// CSC, rows of CSR) are its major lists, the other lists its minor ones.
//
// In: the arrays are checked whole before anything is made, so a refusal
// leaves nothing behind and calls no descriptor function. Entries sorted
// within their lines without repeats are linked as they stand; others are
// first ordered by (minor, major) with a stable counting sort, which brings
// the repeats of a position together in array order. Either way the
// entries are then linked from the last to the first, each as the new head
// of both its lists, which keeps both ascending and writes nothing but the
// new element and the two head arrays. Each position's element is one slot
// of a run taken at once, in the order of the entries.
//
// Out: a walk of the row lists: in order for CSR, through a counting sort
// for CSC.
#include <limits>

#include "ops_internal.hpp"

using namespace vorn::detail;
using namespace vorn::detail::ops;

namespace {

// The major and minor roles of an element's fields.
struct roles {
    bool by_rows;
    uint32_t &major(vorn_element *e) const { return by_rows ? e->row : e->col; }
    uint32_t &minor(vorn_element *e) const { return by_rows ? e->col : e->row; }
};

// The arrays as one call reads them.
template <class I>
struct compressed_in {
    const I *pointers, *indices;
    const char *values;
    std::size_t n_major, n_minor, nnz;
};

// Pointers from 0, never decreasing: the count of entries, or -1.
template <class I>
int64_t entry_count(const I *pointers, std::size_t n_major) {
    if (pointers[0] != 0) return -1;
    for (std::size_t c = 0; c < n_major; ++c)
        if (pointers[c + 1] < pointers[c]) return -1;
    return static_cast<int64_t>(pointers[n_major]);
}

// VORN_MATRIX_OK, or VORN_MATRIX_BAD_INDEX; *sorted: every line strictly
// ascending (so without repeats).
template <class I>
int check_indices(const compressed_in<I> &in, bool *sorted) {
    bool descending = false;
    // One branch per entry: a negative index converts to at least 2^63, so
    // one unsigned comparison refuses it too; and -1 comes before any index
    // a line may start with.
    for (std::size_t c = 0; c < in.n_major; ++c) {
        const auto begin = static_cast<std::size_t>(in.pointers[c]), end = static_cast<std::size_t>(in.pointers[c + 1]);
        I last = -1;
        for (std::size_t k = begin; k < end; ++k) {
            const I index = in.indices[k];
            if (static_cast<uint64_t>(index) >= in.n_minor) return VORN_MATRIX_BAD_INDEX;
            descending |= index <= last;
            last = index;
        }
    }
    *sorted = !descending;
    return VORN_MATRIX_OK;
}

// One entry in (minor, major) order.
struct ordered_entry {
    uint32_t major, minor;
    std::size_t k;
};

// The entries ordered by (minor, major), stable; null when memory runs out.
template <class I>
scratch_ptr order_entries(const compressed_in<I> &in) {
    scratch_ptr starts_storage = scratch_alloc((in.n_minor + 1) * sizeof(std::size_t));
    scratch_ptr order = scratch_alloc(in.nnz * sizeof(ordered_entry));
    if (!starts_storage || !order) return nullptr;
    auto *next = static_cast<std::size_t *>(starts_storage.get());
    std::memset(next, 0, (in.n_minor + 1) * sizeof(std::size_t));
    for (std::size_t k = 0; k < in.nnz; ++k) ++next[in.indices[k] + 1];
    for (std::size_t r = 0; r < in.n_minor; ++r) next[r + 1] += next[r];
    auto *out = static_cast<ordered_entry *>(order.get());
    for (std::size_t c = 0; c < in.n_major; ++c)
        for (auto k = static_cast<std::size_t>(in.pointers[c]); k < static_cast<std::size_t>(in.pointers[c + 1]); ++k)
            out[next[in.indices[k]]++] = {static_cast<uint32_t>(c), static_cast<uint32_t>(in.indices[k]), k};
    return order;
}

// Positions given more than once (adjacent in the order); their count.
std::size_t count_positions(const ordered_entry *order, std::size_t nnz, bool *repeats) {
    std::size_t positions = 0;
    *repeats = false;
    for (std::size_t u = 0; u < nnz; ++u) {
        const bool same = u && order[u].major == order[u - 1].major && order[u].minor == order[u - 1].minor;
        positions += !same;
        *repeats |= same;
    }
    return positions;
}

// The value of one position into e, from the entries k of `group` (in array
// order): false when it is zero (nothing then left in e).
template <std::size_t Size, class Group>
bool position_value(const vorn_value_info *vi, const char *values, const Group &group, std::size_t count,
                    vorn_element *e, binary_fn add, void *add_context) {
    const std::size_t size = Size ? Size : vi->sizeof_value;
    void *v = element_value(e);
    const char *first = values + group(0) * size;
    // The double descriptor's zero test, inlined: it calls nothing whose
    // order could be seen.
    auto is_zero = [vi](const void *x) {
        return vi == &vorn_double_value_info ? load_double(x) == 0.0 : vi->is_zero(vi->context, x) != 0;
    };
    if (count == 1) {
        if (is_zero(first)) return false;
        duplicate_as<Size>(vi, first, v);
        return true;
    }
    duplicate_as<Size>(vi, first, v);
    for (std::size_t t = 1; t < count; ++t) add(add_context, v, values + group(t) * size, v);
    if (!is_zero(v)) return true;
    value_destroy(vi, v);
    return false;
}

// Links the positions last to first. at(u) gives entry u's major, minor
// and k; a position's entries are adjacent. Slot s of the run is the s-th
// position; a position that sums to zero gives its slot back.
template <std::size_t Size, class At>
void link_positions(vorn_matrix *m, roles r, std::size_t nnz, std::size_t positions, At &&at, const char *values,
                    binary_fn add, void *add_context, char *run) {
    const vorn_value_info *vi = m->vinfo;
    const std::size_t stride = pool_of(m).shape.stride;
    vorn_element **major_heads = r.by_rows ? m->rows : m->cols, **minor_heads = r.by_rows ? m->cols : m->rows;
    std::size_t slot = positions;
    for (std::size_t u = nnz; u-- > 0;) {
        const ordered_entry last = at(u);
        std::size_t first = u;
        while (first > 0 && at(first - 1).major == last.major && at(first - 1).minor == last.minor) --first;
        auto *e = reinterpret_cast<vorn_element *>(run + --slot * stride);
        auto group = [&](std::size_t t) { return at(first + t).k; };
        const bool kept = position_value<Size>(vi, values, group, u - first + 1, e, add, add_context);
        u = first;
        if (!kept) {
            element_release(m, e);
            continue;
        }
        r.major(e) = last.major;
        r.minor(e) = last.minor;
        vorn_element *&major_next = r.by_rows ? e->row_next : e->col_next;
        vorn_element *&minor_next = r.by_rows ? e->col_next : e->row_next;
        major_next = major_heads[last.major];
        minor_next = minor_heads[last.minor];
        major_heads[last.major] = minor_heads[last.minor] = e;
    }
}

// Sorted lines without repeats, linked straight from the arrays, lines and
// entries last to first; entry k takes slot k, and a zero gives it back.
// A line's head is held here while its entries are linked and stored once:
// stored and loaded again for every entry, it would make each entry wait
// for the last one's store.
// Doubles have their zero test inlined (it calls nothing whose order could
// be seen), so that the loop calls nothing.
template <std::size_t Size, bool ByRows, bool Doubles, class I>
void link_sorted(vorn_matrix *m, const compressed_in<I> &in, char *run) {
    const vorn_value_info *vi = m->vinfo;
    const std::size_t size = Size ? Size : vi->sizeof_value, stride = element_stride_as<Size>(m);
    vorn_element **major_heads = ByRows ? m->rows : m->cols, **minor_heads = ByRows ? m->cols : m->rows;
    // Held here: the elements' stores could otherwise be taken to change them.
    const I *pointers = in.pointers, *indices = in.indices;
    const char *values = in.values;
    for (std::size_t c = in.n_major; c-- > 0;) {
        const auto begin = static_cast<std::size_t>(pointers[c]);
        vorn_element *head = nullptr;
        for (auto k = static_cast<std::size_t>(pointers[c + 1]); k-- > begin;) {
            const char *value = values + k * size;
            auto *e = reinterpret_cast<vorn_element *>(run + k * stride);
            if (Doubles ? load_double(value) == 0.0 : vi->is_zero(vi->context, value) != 0) {
                element_release(m, e);
                continue;
            }
            duplicate_as<Size>(vi, value, element_value(e));
            const auto minor = static_cast<uint32_t>(indices[k]);
            e->row = ByRows ? static_cast<uint32_t>(c) : minor;
            e->col = ByRows ? minor : static_cast<uint32_t>(c);
            (ByRows ? e->row_next : e->col_next) = head;
            (ByRows ? e->col_next : e->row_next) = minor_heads[minor];
            minor_heads[minor] = head = e;
        }
        major_heads[c] = head;
    }
}

// The entries in the order they are linked in: as they stand when sorted
// (order null), else ordered by (minor, major); `positions` of them.
template <class I>
int build(const compressed_in<I> &in, const ordered_entry *order, std::size_t positions, roles r, vorn_matrix *m,
          binary_fn add, void *add_context) {
    char *run = positions ? pool_take_run(pool_of(m), positions) : nullptr;
    if (positions && !run) return VORN_MATRIX_NO_MEMORY;
    auto ordered = [order](std::size_t u) { return order[u]; };
    with_value_size(m->vinfo, [&]<std::size_t Size>() {
        if (order) {
            link_positions<Size>(m, r, in.nnz, positions, ordered, in.values, add, add_context, run);
            return;
        }
        if constexpr (Size == sizeof(double)) {
            if (m->vinfo == &vorn_double_value_info) {
                r.by_rows ? link_sorted<Size, true, true>(m, in, run) : link_sorted<Size, false, true>(m, in, run);
                return;
            }
        }
        r.by_rows ? link_sorted<Size, true, false>(m, in, run) : link_sorted<Size, false, false>(m, in, run);
    });
    return VORN_MATRIX_OK;
}

// The checks of the two calls, written once for the calls and their
// validators: those that open each call, and those on the entries, which
// come after the pointers are read (a call refusing its pointers makes
// none of them).
bool from_compressed_checks(const checks &c, int format, int index_type, int n_rows, int n_cols,
                            const void *pointers, const vorn_value_info *vinfo, int duplicates, binary_fn add,
                            vorn_matrix *const *out) {
    VORN_CHECK_IN(c, module, 319, "out", out);
    VORN_CHECK_IN(c, module, 320, "vinfo", vinfo);
    VORN_CHECK_IN(c, module, 321, "format == VORN_CSC || format == VORN_CSR",
                  format == VORN_CSC || format == VORN_CSR);
    VORN_CHECK_IN(c, module, 322, "index_type == VORN_INDEX_32 || index_type == VORN_INDEX_64",
                  index_type == VORN_INDEX_32 || index_type == VORN_INDEX_64);
    VORN_CHECK_IN(c, module, 324, "duplicates == VORN_DUPLICATES_REFUSE || duplicates == VORN_DUPLICATES_SUM",
                  duplicates == VORN_DUPLICATES_REFUSE || duplicates == VORN_DUPLICATES_SUM);
    VORN_CHECK_IN(c, module, 326, "duplicates == VORN_DUPLICATES_REFUSE || add",
                  duplicates == VORN_DUPLICATES_REFUSE || add);
    VORN_CHECK_IN(c, module, 327, "n_rows >= 0 && n_cols >= 0", n_rows >= 0 && n_cols >= 0);
    VORN_CHECK_IN(c, module, 328, "pointers", pointers);
    return true;
}
bool entries_check(const checks &c, std::size_t nnz, const void *indices, const void *values) {
    VORN_CHECK_IN(c, module, 216, "nnz == 0 || (indices && values)", nnz == 0 || (indices && values));
    return true;
}
bool to_compressed_checks(const checks &c, const vorn_matrix *m, int format, int index_type,
                          const void *pointers) {
    VORN_CHECK_IN(c, module, 338, "m", m);
    VORN_CHECK_IN(c, module, 339, "format == VORN_CSC || format == VORN_CSR",
                  format == VORN_CSC || format == VORN_CSR);
    VORN_CHECK_IN(c, module, 340, "index_type == VORN_INDEX_32 || index_type == VORN_INDEX_64",
                  index_type == VORN_INDEX_32 || index_type == VORN_INDEX_64);
    VORN_CHECK_IN(c, module, 342, "pointers", pointers);
    return true;
}
// `passed`: no entries, or somewhere to write their indices.
bool indices_check(const checks &c, bool by_cols, bool passed) {
    if (by_cols)
        VORN_CHECK_IN(c, module, 294, "nnz == 0 || indices", passed);
    else
        VORN_CHECK_IN(c, module, 306, "nnz == 0 || indices", passed);
    return true;
}

template <class I>
int from_compressed(int format, int n_rows, int n_cols, const I *pointers, const void *indices, const void *values,
                    const vorn_value_info *vinfo, int duplicates, binary_fn add, void *add_context,
                    vorn_matrix **out) {
    const roles r{format == VORN_CSR};
    compressed_in<I> in{pointers, static_cast<const I *>(indices), static_cast<const char *>(values),
                        static_cast<std::size_t>(r.by_rows ? n_rows : n_cols),
                        static_cast<std::size_t>(r.by_rows ? n_cols : n_rows), 0};
    const int64_t nnz = entry_count(pointers, in.n_major);
    if (nnz < 0) return VORN_MATRIX_BAD_POINTERS;
    in.nnz = static_cast<std::size_t>(nnz);
    (void)entries_check(ends, in.nnz, indices, values);
    // A count whose scratch or elements no size_t can measure (the caller's
    // arrays could not hold it either) is storage that cannot be had.
    if (in.nnz > SIZE_MAX / (sizeof(ordered_entry) + 64)) return VORN_MATRIX_NO_MEMORY;
    bool sorted;
    if (int rc = check_indices(in, &sorted); rc != VORN_MATRIX_OK) return rc;
    scratch_ptr order;
    std::size_t positions = in.nnz;
    if (!sorted) {
        order = order_entries(in);
        if (!order) return VORN_MATRIX_NO_MEMORY;
        bool repeats;
        positions = count_positions(static_cast<const ordered_entry *>(order.get()), in.nnz, &repeats);
        if (repeats && duplicates == VORN_DUPLICATES_REFUSE) return VORN_MATRIX_DUPLICATE;
    }
    vorn_matrix *m = vorn_matrix_alloc(n_rows, n_cols, vinfo);
    if (!m) return VORN_MATRIX_NO_MEMORY;
    const int rc = build(in, static_cast<const ordered_entry *>(order.get()), positions, r, m, add, add_context);
    if (rc != VORN_MATRIX_OK) {
        vorn_matrix_free(m);
        return rc;
    }
    *out = m;
    return VORN_MATRIX_OK;
}

// CSR: the row lists, in order.
template <class I, std::size_t Size>
void write_rows(const vorn_matrix *m, I *pointers, I *indices, char *values) {
    const vorn_value_info *vi = m->vinfo;
    const std::size_t size = Size ? Size : vi->sizeof_value;
    const std::size_t stride = element_stride_as<Size>(m);
    std::size_t k = 0;
    pointers[0] = 0;
    for (int32_t i = 0; i < m->n_rows; ++i) {
        for (const vorn_element *e = m->rows[i]; e; e = successor<row_dir>(e, stride), ++k) {
            indices[k] = static_cast<I>(e->col);
            if (values) duplicate_as<Size>(vi, element_value(e), values + k * size);
        }
        pointers[i + 1] = static_cast<I>(k);
    }
}

// CSC from the row lists too, by a counting sort whose cursors are the
// caller's pointer array: the rows walked in ascending order reach every
// column in ascending row, and a walk of the row lists follows the order
// the elements usually lie in memory (column lists jump through it). At the
// end pointers[j] holds the end of column j; shifted by one they are the
// starts. pointers[j + 1] holds column j's count on entry.
template <class I, std::size_t Size>
void write_cols(const vorn_matrix *m, I *pointers, I *indices, char *values) {
    const vorn_value_info *vi = m->vinfo;
    const std::size_t size = Size ? Size : vi->sizeof_value;
    const auto n = static_cast<std::size_t>(m->n_cols);
    const std::size_t stride = element_stride_as<Size>(m);
    for (std::size_t j = 0; j < n; ++j) pointers[j + 1] += pointers[j];
    for (int32_t i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = successor<row_dir>(e, stride)) {
            const auto k = static_cast<std::size_t>(pointers[e->col]++);
            indices[k] = static_cast<I>(i);
            if (values) duplicate_as<Size>(vi, element_value(e), values + k * size);
        }
    for (std::size_t j = n; j > 0; --j) pointers[j] = pointers[j - 1];
    pointers[0] = 0;
}

template <class I>
int to_compressed(const vorn_matrix *m, int format, void *pointers, void *indices, void *values) {
    auto *p = static_cast<I *>(pointers), *x = static_cast<I *>(indices);
    char *v = static_cast<char *>(values);
    const auto limit = static_cast<uint64_t>(std::numeric_limits<I>::max());
    const bool may_overflow = static_cast<uint64_t>(m->n_rows) * static_cast<uint64_t>(m->n_cols) > limit;
    if (format == VORN_CSC) {
        // The column counts, and with them the total, in the pointers.
        const auto n = static_cast<std::size_t>(m->n_cols);
        std::memset(p, 0, (n + 1) * sizeof(I));
        const std::size_t stride = element_stride(m);
        uint64_t nnz = 0;
        for (int32_t i = 0; i < m->n_rows; ++i)
            for (const vorn_element *e = m->rows[i]; e; e = successor<row_dir>(e, stride)) ++p[e->col + 1], ++nnz;
        if (may_overflow && nnz > limit) return VORN_MATRIX_TOO_LARGE;
        (void)indices_check(ends, true, nnz == 0 || indices);
        with_value_size(m->vinfo, [&]<std::size_t Size>() { write_cols<I, Size>(m, p, x, v); });
        return VORN_MATRIX_OK;
    }
    // Rows are written in one walk; only when the positions could
    // outnumber the index type are the elements counted first.
    if (may_overflow) {
        uint64_t nnz = 0;
        for (int32_t i = 0; i < m->n_rows; ++i)
            for (const vorn_element *e = m->rows[i]; e; e = e->row_next) ++nnz;
        if (nnz > limit) return VORN_MATRIX_TOO_LARGE;
    }
    (void)indices_check(ends, false, indices || lists_empty(m->rows, m->n_rows));
    with_value_size(m->vinfo, [&]<std::size_t Size>() { write_rows<I, Size>(m, p, x, v); });
    return VORN_MATRIX_OK;
}

}  // namespace

extern "C" {

VORN_API int vorn_matrix_from_compressed(int format, int index_type, int n_rows, int n_cols, const void *pointers,
                                         const void *indices, const void *values, const vorn_value_info *vinfo,
                                         int duplicates, void (*add)(void *, const void *, const void *, void *),
                                         void *add_context, vorn_matrix **out) {
    (void)from_compressed_checks(ends, format, index_type, n_rows, n_cols, pointers, vinfo, duplicates, add,
                                 out);
    if (index_type == VORN_INDEX_32)
        return from_compressed(format, n_rows, n_cols, static_cast<const int32_t *>(pointers), indices, values, vinfo,
                               duplicates, add, add_context, out);
    return from_compressed(format, n_rows, n_cols, static_cast<const int64_t *>(pointers), indices, values, vinfo,
                           duplicates, add, add_context, out);
}

VORN_API int vorn_matrix_to_compressed(const vorn_matrix *m, int format, int index_type, void *pointers,
                                       void *indices, void *values) {
    (void)to_compressed_checks(ends, m, format, index_type, pointers);
    if (index_type == VORN_INDEX_32) return to_compressed<int32_t>(m, format, pointers, indices, values);
    return to_compressed<int64_t>(m, format, pointers, indices, values);
}

VORN_API vorn_status vorn_matrix_from_compressed_validate(
    int format, int index_type, int n_rows, int n_cols, const void *pointers, const void *indices,
    const void *values, const vorn_value_info *vinfo, int duplicates,
    void (*add)(void *, const void *, const void *, void *), vorn_matrix **out, vorn_check_info *failed) {
    const validation v(failed);
    if (!from_compressed_checks(v.policy, format, index_type, n_rows, n_cols, pointers, vinfo, duplicates,
                                add, out))
        return VORN_STATUS_INVALID;
    const auto n_major = static_cast<std::size_t>(format == VORN_CSR ? n_rows : n_cols);
    const int64_t nnz = index_type == VORN_INDEX_32
                            ? entry_count(static_cast<const int32_t *>(pointers), n_major)
                            : entry_count(static_cast<const int64_t *>(pointers), n_major);
    // Pointers the call refuses leave the entries unchecked.
    return v.result(nnz < 0 || entries_check(v.policy, static_cast<std::size_t>(nnz), indices, values));
}

VORN_API vorn_status vorn_matrix_to_compressed_validate(const vorn_matrix *m, int format, int index_type,
                                                        const void *pointers, const void *indices,
                                                        vorn_check_info *failed) {
    const validation v(failed);
    if (!to_compressed_checks(v.policy, m, format, index_type, pointers)) return VORN_STATUS_INVALID;
    if (indices || lists_empty(m->rows, m->n_rows)) return VORN_STATUS_OK;
    // More positions than the index type counts: the call returns
    // VORN_MATRIX_TOO_LARGE before it looks at the indices.
    uint64_t nnz = 0;
    for (int32_t i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) ++nnz;
    const auto limit = index_type == VORN_INDEX_32
                           ? static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                           : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (nnz > limit) return VORN_STATUS_OK;
    return v.result(indices_check(v.policy, format == VORN_CSC, false));
}

}  // extern "C"
