// GMP rationals as a vorn value type: the descriptor and its records.
#include "exact_core.hpp"

namespace {

mpq_ptr q(void *p) { return static_cast<mpq_ptr>(p); }
mpq_srcptr q(const void *p) { return static_cast<mpq_srcptr>(p); }

// Raw storage is initialised here; everything vorn gives up comes back
// through destroy.
void mpq_zero(void *, void *out) { mpq_init(q(out)); }
void mpq_one(void *, void *out) {
    mpq_init(q(out));
    mpq_set_ui(q(out), 1, 1);
}
int mpq_is_zero(void *, const void *value) { return mpq_sgn(q(value)) == 0; }
void mpq_copy(void *, const void *src, void *dest) {
    mpq_init(q(dest));
    mpq_set(q(dest), q(src));
}
void mpq_destroy(void *, void *value) { mpq_clear(q(value)); }

// divide, subtract and add run in place (out == a), which GMP allows.
void mpq_divide(void *, const void *a, const void *b, void *out) { mpq_div(q(out), q(a), q(b)); }
void mpq_subtract(void *, const void *a, const void *b, void *out) { mpq_sub(q(out), q(a), q(b)); }
void mpq_plus(void *, const void *a, const void *b, void *out) { mpq_add(q(out), q(a), q(b)); }
// The product goes to raw storage.
void mpq_multiply(void *, const void *a, const void *b, void *out) {
    mpq_init(q(out));
    mpq_mul(q(out), q(a), q(b));
}

}  // namespace

extern "C" {

const vorn_value_info vorn_mpq_value_info = {sizeof(mpq_t), mpq_zero,    mpq_one, mpq_is_zero,
                                             mpq_copy,      mpq_destroy, nullptr};

const vorn_gaussian_info vorn_mpq_gaussian_info = {&vorn_mpq_value_info, mpq_divide, mpq_multiply,
                                                   mpq_subtract,         nullptr,    nullptr};

const vorn_gaussianaugmentation_info vorn_mpq_gaussianaugmentation_info = {
    &vorn_mpq_value_info, &vorn_mpq_value_info, mpq_divide, mpq_multiply, mpq_subtract, nullptr};

const vorn_multiply_info vorn_mpq_multiply_info = {
    &vorn_mpq_value_info, &vorn_mpq_value_info, &vorn_mpq_value_info, mpq_multiply, mpq_plus, nullptr};

// The end of the first layout with a size: what vorn_exact_options_default
// fills, now and in every later release.
static constexpr std::size_t first_options_size =
    offsetof(vorn_exact_options, progress_context) + sizeof(void *);
static_assert(offsetof(vorn_exact_options, executor) + sizeof(void *) == sizeof(vorn_exact_options),
              "vorn_exact_options grew: see above");

VORN_EXACT_API void vorn_exact_options_init(vorn_exact_options *options, size_t size) {
    VORN_EXACT_CHECK_AT(vorn::exact::modules::exact_mpq, 57, "options", options);
    VORN_EXACT_CHECK_AT(vorn::exact::modules::exact_mpq, 58, "size >= sizeof(size_t)", size >= sizeof(size_t));
    vorn_exact_options full;
    full.size = sizeof full;
    full.singular = VORN_EXACT_SINGULAR_REPORT;
    full.certify = 0;
    full.seed = 1;
    full.progress = nullptr;
    full.progress_context = nullptr;
    full.executor = nullptr;
    std::memcpy(options, &full, size < sizeof full ? size : sizeof full);
    options->size = size;
}

VORN_EXACT_API void vorn_exact_options_default(vorn_exact_options *options) {
    vorn_exact_options_init(options, first_options_size);
}

}  // extern "C"
