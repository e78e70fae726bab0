// Integers modulo a word-size prime: the ready records' functions, the
// record's initialisation and the primality test that guards it. The
// functions are the generic path of these records; the inlined path
// (modular_arithmetic in the core) computes with the same modulus_word
// operations, so the two give the same residues.
#include "vorn_core.hpp"

using vorn::detail::load_word;
using vorn::detail::modulus_of;
using vorn::detail::modulus_word;
using vorn::detail::store_word;
using vorn::detail::u128;

namespace {
constexpr auto &module = vorn::detail::modules::value_modular;

modulus_word mod_of(void *context) { return modulus_of(static_cast<const vorn_modular *>(context)); }

// a^e mod n by squaring, for the primality test (any odd n below 2^64).
uint64_t power_mod(uint64_t a, uint64_t e, uint64_t n) {
    uint64_t r = 1;
    for (a %= n; e; e >>= 1, a = static_cast<uint64_t>(u128{a} * a % n))
        if (e & 1) r = static_cast<uint64_t>(u128{r} * a % n);
    return r;
}

// Whether odd n > 37 passes the strong probable-prime test to base a.
bool strong_probable_prime(uint64_t n, uint64_t a) {
    uint64_t d = n - 1;
    int s = 0;
    while ((d & 1) == 0) d >>= 1, ++s;
    uint64_t x = power_mod(a, d, n);
    if (x == 1 || x == n - 1) return true;
    for (int r = 1; r < s; ++r) {
        x = static_cast<uint64_t>(u128{x} * x % n);
        if (x == n - 1) return true;
    }
    return false;
}

constexpr uint64_t small_primes[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};

}  // namespace

namespace vorn::detail {

// The descriptor reads no context: a residue's zero and one do not depend
// on p.
void modular_zero(void *, void *out) { store_word(out, 0); }
void modular_one(void *, void *out) { store_word(out, 1); }
int modular_is_zero(void *, const void *value) { return load_word(value) == 0 ? 1 : 0; }

void modular_add(void *context, const void *a, const void *b, void *out) {
    store_word(out, mod_of(context).add(load_word(a), load_word(b)));
}
void modular_subtract(void *context, const void *a, const void *b, void *out) {
    store_word(out, mod_of(context).sub(load_word(a), load_word(b)));
}
void modular_multiply(void *context, const void *a, const void *b, void *out) {
    store_word(out, mod_of(context).mul(load_word(a), load_word(b)));
}
void modular_divide(void *context, const void *a, const void *b, void *out) {
    store_word(out, mod_of(context).div(load_word(a), load_word(b)));
}

}  // namespace vorn::detail

namespace {

// The checks of vorn_modular_init, for the call and its validator.
bool init_checks(const vorn::detail::checks &c, const vorn_modular *m, uint64_t p) {
    VORN_CHECK_IN(c, module, 83, "m", m);
    VORN_CHECK_IN(c, module, 84, "p < ((uint64_t)1 << 63)", p < (uint64_t{1} << 63));
    VORN_CHECK_IN(c, module, 85, "vorn_modular_is_prime(p)", vorn_modular_is_prime(p));
    return true;
}

}  // namespace

extern "C" {

VORN_API int vorn_modular_is_prime(uint64_t n) {
    if (n < 2) return 0;
    for (uint64_t q : small_primes)
        if (n % q == 0) return n == q ? 1 : 0;
    if (n < 41 * 41) return 1;
    for (uint64_t a : small_primes)
        if (!strong_probable_prime(n, a)) return 0;
    return 1;
}

// The reciprocal is the one 128-bit division of the record's life: every
// later reduction multiplies by it instead.
VORN_API void vorn_modular_init(vorn_modular *m, uint64_t p) {
    (void)init_checks(vorn::detail::ends, m, p);
    using namespace vorn::detail;
    m->p = p;
    m->shift = static_cast<unsigned>(__builtin_clzll(p));
    m->normalized = p << m->shift;
    m->reciprocal = static_cast<uint64_t>(((u128{~m->normalized} << 64) | ~uint64_t{0}) / m->normalized);
    m->value_info = {sizeof(uint64_t), modular_zero, modular_one, modular_is_zero, nullptr, nullptr, m};
    m->gaussian_info = {&m->value_info, modular_divide, modular_multiply, modular_subtract, nullptr, m};
    m->gaussianaugmentation_info = {&m->value_info,   &m->value_info,   modular_divide,
                                    modular_multiply, modular_subtract, m};
    m->multiply_info = {&m->value_info, &m->value_info, &m->value_info, modular_multiply, modular_add, m};
}

VORN_API uint64_t vorn_modular_from_int(const vorn_modular *m, int64_t x) {
    VORN_CHECK_AT(module, 99, "m", m);
    if (x >= 0) return static_cast<uint64_t>(x) % m->p;
    // -x as an unsigned magnitude, safe for INT64_MIN.
    const uint64_t r = (uint64_t{0} - static_cast<uint64_t>(x)) % m->p;
    return r ? m->p - r : 0;
}

VORN_API vorn_status vorn_modular_init_validate(const vorn_modular *m, uint64_t p, vorn_check_info *failed) {
    const vorn::detail::validation v(failed);
    return v.result(init_checks(v.policy, m, p));
}

}  // extern "C"
