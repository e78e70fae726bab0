// The sparse vector: one list of stored positions, ascending by index.
#include "vorn_core.hpp"

using namespace vorn::detail;

namespace {
constexpr auto &module = modules::vector;
// Find-or-create reports under the structural utilities' module, as the
// matrix one does.
constexpr auto &find_or_create_module = modules::utils;
}  // namespace

extern "C" {

// The list walk stops at the first larger position, which is also where a
// new element goes, so the list stays ascending.
static int vector_element_find_or_create(vorn_vector *v, int n, vorn_vector_element **element, on_oom oom) {
    const auto key = static_cast<uint32_t>(n);
    vorn_vector_element **link = &v->head;
    for (; *link && (*link)->index <= key; link = &(*link)->next) {
        if ((*link)->index == key) {
            *element = *link;
            return 1;
        }
    }
    vorn_vector_element *new_element = vector_element_alloc(v);
    if (!VORN_HAD(oom, find_or_create_module, 27, "new_element", new_element)) return -1;
    new_element->index = key;
    new_element->next = *link;
    *link = new_element;
    *element = new_element;
    return 0;
}

// Nothing is left allocated when either allocation fails, and `zero` is
// called only once both exist. The header is the first member of a record
// that also holds the element pool, which takes no storage until the first
// element.
VORN_API vorn_vector *vorn_vector_alloc(int size, const vorn_value_info *vinfo) {
    auto *record = static_cast<vector_record *>(std::malloc(sizeof(vector_record)));
    if (!record) return nullptr;
    vorn_vector *v = &record->header;
    v->size = size;
    v->zero_value = std::malloc(vinfo->sizeof_value ? vinfo->sizeof_value : 1);
    if (!v->zero_value) {
        std::free(record);
        return nullptr;
    }
    pool_init(record->elements, sizeof(vorn_vector_element), vinfo->sizeof_value);
    vinfo->zero(vinfo->context, v->zero_value);
    v->vinfo = vinfo;
    v->head = nullptr;
    return v;
}

// Stored values are given up in ascending position, the zero value last; the elements go with their slabs.
VORN_API void vorn_vector_free(vorn_vector *v) {
    if (!v) return;
    if (const vorn_value_info *vi = v->vinfo; vi->destroy)
        for (vorn_vector_element *e = v->head; e; e = e->next) vi->destroy(vi->context, vector_value(e));
    pool_release(pool_of(v));
    value_destroy(v->vinfo, v->zero_value);
    std::free(v->zero_value);
    std::free(reinterpret_cast<vector_record *>(v));
}

static bool vector_set_nonzero(vorn_vector *v, int n, const void *data, on_oom oom);  // below
static bool vector_set_checks(const checks &c, const vorn_vector *v, int n_index, const void *data) {
    VORN_CHECK_IN(c, module, 69, "v", v);
    const checked_index n{n_index};
    VORN_CHECK_INDEX_IN(c, module, 71, "n < v->size", n < v->size);
    VORN_CHECK_IN(c, module, 72, "data", data);
    return true;
}
static bool vector_set(vorn_vector *v, int n_index, const void *data, on_oom oom) {
    (void)vector_set_checks(ends, v, n_index, data);
    if (!v->vinfo->is_zero(v->vinfo->context, data)) return vector_set_nonzero(v, n_index, data, oom);
    vorn_vector_set_zero(v, n_index);
    return true;
}

VORN_API void vorn_vector_get(const vorn_vector *v, int n, void *data) {
    const auto key = static_cast<uint32_t>(n);
    const vorn_vector_element *e = v->head;
    while (e && e->index < key) e = e->next;
    const void *value = (e && e->index == key) ? vector_value(e) : v->zero_value;
    std::memcpy(data, value, v->vinfo->sizeof_value);
}

// An overwritten position keeps its element; only the value bytes change.
// The element is had before the old value is destroyed, so that a failure
// leaves the position as it was.
static bool vector_set_nonzero(vorn_vector *v, int n, const void *data, on_oom oom) {
    vorn_vector_element *element;
    const int found = vector_element_find_or_create(v, n, &element, oom);
    if (found < 0) return false;
    if (found) value_destroy(v->vinfo, vector_value(element));
    std::memcpy(vector_value(element), data, v->vinfo->sizeof_value);
    return true;
}

// The element leaves the list before its value is destroyed, so `destroy`
// never sees a value that is still reachable from the vector.
VORN_API void vorn_vector_set_zero(vorn_vector *v, int n) {
    const auto key = static_cast<uint32_t>(n);
    vorn_vector_element **link = &v->head;
    while (*link && (*link)->index < key) link = &(*link)->next;
    if (!*link || (*link)->index != key) return;
    vorn_vector_element *element = *link;
    *link = element->next;
    value_destroy(v->vinfo, vector_value(element));
    vector_element_release(v, element);
}

VORN_API void *vorn_vector_element_value(const vorn_vector_element *element) { return vector_value(element); }

// The specified calls end the process where their forms below return
// VORN_STATUS_NO_MEMORY; both run one body.
VORN_API int vorn_vector_find_or_create_element(vorn_vector *v, int n, vorn_vector_element **element) {
    return vector_element_find_or_create(v, n, element, on_oom::end);
}

VORN_API void vorn_vector_set(vorn_vector *v, int n, const void *data) { (void)vector_set(v, n, data, on_oom::end); }

VORN_API void vorn_vector_set_nonzero(vorn_vector *v, int n, const void *data) {
    (void)vector_set_nonzero(v, n, data, on_oom::end);
}

VORN_API vorn_status vorn_vector_find_or_create_element_status(vorn_vector *v, int n,
                                                               vorn_vector_element **element, int *found) {
    const int result = vector_element_find_or_create(v, n, element, on_oom::report);
    if (result < 0) return VORN_STATUS_NO_MEMORY;
    if (found) *found = result;
    return VORN_STATUS_OK;
}

VORN_API vorn_status vorn_vector_set_status(vorn_vector *v, int n, const void *data) {
    return vector_set(v, n, data, on_oom::report) ? VORN_STATUS_OK : VORN_STATUS_NO_MEMORY;
}

VORN_API vorn_status vorn_vector_set_nonzero_status(vorn_vector *v, int n, const void *data) {
    return vector_set_nonzero(v, n, data, on_oom::report) ? VORN_STATUS_OK : VORN_STATUS_NO_MEMORY;
}

VORN_API vorn_status vorn_vector_set_validate(const vorn_vector *v, int n, const void *data,
                                              vorn_check_info *failed) {
    const validation check(failed);
    return check.result(vector_set_checks(check.policy, v, n, data));
}

}  // extern "C"
