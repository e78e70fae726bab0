// The internal core of libvorn_exact: the contract check, scratch storage,
// arithmetic modulo a word-size prime, and the seeded random source.
#pragma once

#include <gmp.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vorn_exact.h"

namespace vorn::exact {

// ---------------------------------------------------------------------------
// Contract check
// ---------------------------------------------------------------------------

// Writes "file:line: failed assertion `expr'", flushes stderr and aborts.
[[noreturn, gnu::cold]] void check_failed(const char *file, unsigned line, const char *expr) noexcept;

}  // namespace vorn::exact

// Always on. As libvorn's VORN_CHECK_AT, a check names its module (one of
// `modules` below: the public call's file when the check was written), the
// line written at the check and its text, "module:line: failed assertion
// `text'", so that no report moves with the code; tests/check_reports.txt
// lists every report and the test of that name compares it with exact/.
#define VORN_EXACT_CHECK_AT(module, line, text, expr)                                      \
    do {                                                                                   \
        if (__builtin_expect(!(expr), 0)) ::vorn::exact::check_failed(module, line, text); \
    } while (0)

namespace vorn::exact::modules {
// The module each check reports.
inline constexpr char exact_det[] = "exact_det.cpp";
inline constexpr char exact_images[] = "exact_images.cpp";
inline constexpr char exact_kernel[] = "exact_kernel.cpp";
inline constexpr char exact_lift[] = "exact_lift.cpp";
inline constexpr char exact_mpq[] = "exact_mpq.cpp";
inline constexpr char exact_parallel[] = "exact_parallel.cpp";
inline constexpr char exact_rank[] = "exact_rank.cpp";
inline constexpr char exact_rational[] = "exact_rational.cpp";
inline constexpr char exact_solve[] = "exact_solve.cpp";
}  // namespace vorn::exact::modules

namespace vorn::exact {

__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;

// ---------------------------------------------------------------------------
// Scratch storage: malloc'd arrays released on every way out
// ---------------------------------------------------------------------------

struct free_deleter {
    void operator()(void *p) const noexcept { std::free(p); }
};
template <class T>
using scratch = std::unique_ptr<T[], free_deleter>;

// n elements, uninitialised (zeroed with `zeroed`); null when memory runs out.
template <class T>
scratch<T> scratch_alloc(std::size_t n, bool zeroed = false) {
    if (n == 0) n = 1;
    if (n > SIZE_MAX / sizeof(T)) return scratch<T>();
    void *p = zeroed ? std::calloc(n, sizeof(T)) : std::malloc(n * sizeof(T));
    return scratch<T>(static_cast<T *>(p));
}

// Whether `count` GMP integers of `bits` bits each can be had. GMP's
// allocation functions are the caller's, and GMP's own end the process when
// storage runs out, so a size that cannot be had is refused before GMP is
// asked for it: beyond what an mpz can hold at all (2^31 limbs), or when
// malloc cannot give a block of that many bytes now (asked and given back
// at once; a check, not a reservation).
inline bool room_for_bits(double bits, double count = 1.0) {
    if (!(bits >= 0.0) || !(count >= 0.0)) return false;
    if (bits > 0x1p36) return false;
    const double bytes = (bits / 8.0 + 16.0) * count;
    if (bytes > static_cast<double>(SIZE_MAX / 4)) return false;
    // Through a volatile pointer: a compiler may otherwise drop a block
    // that is never used, and its failure with it.
    void *(*volatile ask)(std::size_t) = std::malloc;
    void *p = ask(static_cast<std::size_t>(bytes) + 1);
    std::free(p);
    return p != nullptr;
}

// Grows a scratch array to at least `n` elements, keeping its contents.
template <class T>
bool scratch_grow(scratch<T> &s, std::size_t &capacity, std::size_t n) {
    if (n <= capacity) return true;
    std::size_t c = capacity ? capacity : 16;
    while (c < n) c *= 2;
    if (c > SIZE_MAX / sizeof(T)) return false;
    void *p = std::realloc(s.get(), c * sizeof(T));
    if (!p) return false;
    s.release();
    s.reset(static_cast<T *>(p));
    capacity = c;
    return true;
}

// An array of mpz_t, each initialised, cleared on release.
class mpz_array {
  public:
    mpz_array() = default;
    mpz_array(const mpz_array &) = delete;
    mpz_array &operator=(const mpz_array &) = delete;
    ~mpz_array() { reset(); }
    bool init(std::size_t n) {
        reset();
        v_ = scratch_alloc<__mpz_struct>(n);
        if (!v_) return false;
        for (std::size_t i = 0; i < n; ++i) mpz_init(&v_[i]);
        n_ = n;
        return true;
    }
    void reset() {
        for (std::size_t i = 0; i < n_; ++i) mpz_clear(&v_[i]);
        v_.reset();
        n_ = 0;
    }
    mpz_ptr operator[](std::size_t i) { return &v_[i]; }
    mpz_srcptr operator[](std::size_t i) const { return &v_[i]; }
    std::size_t size() const { return n_; }

  private:
    scratch<__mpz_struct> v_;
    std::size_t n_ = 0;
};

// One mpz_t for the length of a scope.
struct mpz_scoped {
    mpz_t v;
    mpz_scoped() { mpz_init(v); }
    ~mpz_scoped() { mpz_clear(v); }
    mpz_scoped(const mpz_scoped &) = delete;
    mpz_scoped &operator=(const mpz_scoped &) = delete;
    operator mpz_ptr() { return v; }
    operator mpz_srcptr() const { return v; }
    // For GMP's macros, which reach the fields through the pointer.
    mpz_ptr operator->() { return v; }
    mpz_srcptr operator->() const { return v; }
};

// ---------------------------------------------------------------------------
// Random source: splitmix64, seeded by the caller
// ---------------------------------------------------------------------------

struct random_source {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
};

// ---------------------------------------------------------------------------
// Arithmetic modulo an odd prime p with 2^61.5 < p < 2^62, in Montgomery
// form (R = 2^64): a residue x is kept as x R mod p. The field operations
// are the same in that form, zero stays 0, and a product costs three word
// multiplications instead of a 128-bit division.
// ---------------------------------------------------------------------------

struct modulus {
    uint64_t p;
    uint64_t neg_pinv;  // -p^-1 mod 2^64
    uint64_t r1;        // R mod p: one
    uint64_t r2;        // R^2 mod p
    uint64_t r3;        // R^3 mod p
    u128 pinv128;       // p^-1 mod 2^128, for exact division

    explicit modulus(uint64_t prime);

    // t R^-1 mod p for t < p R.
    uint64_t redc(u128 t) const {
        uint64_t m = static_cast<uint64_t>(t) * neg_pinv;
        uint64_t u = static_cast<uint64_t>((t + static_cast<u128>(m) * p) >> 64);
        return u >= p ? u - p : u;
    }
    uint64_t mul(uint64_t a, uint64_t b) const { return redc(static_cast<u128>(a) * b); }
    uint64_t add(uint64_t a, uint64_t b) const {
        uint64_t s = a + b;
        return s >= p ? s - p : s;
    }
    uint64_t sub(uint64_t a, uint64_t b) const { return a >= b ? a - b : a + p - b; }
    // Montgomery form of a plain residue in [0, p), and back.
    uint64_t to_form(uint64_t plain) const { return mul(plain, r2); }
    uint64_t from_form(uint64_t x) const { return redc(x); }
    // Montgomery form of any signed 128-bit integer.
    uint64_t form_of(i128 t) const {
        bool neg = t < 0;
        u128 u = neg ? -static_cast<u128>(t) : static_cast<u128>(t);
        uint64_t hi = static_cast<uint64_t>(u >> 64);
        while (hi >= p) hi -= p;  // hi < 2^63 < 3p
        uint64_t x = mul(redc((static_cast<u128>(hi) << 64) | static_cast<uint64_t>(u)), r3);
        return neg && x ? p - x : x;
    }
    // The signed representative in (-p/2, p/2) of a Montgomery form.
    int64_t symmetric(uint64_t x) const {
        uint64_t v = from_form(x);
        return v > p / 2 ? static_cast<int64_t>(v) - static_cast<int64_t>(p) : static_cast<int64_t>(v);
    }
    // Inverse of a non-zero Montgomery form, in Montgomery form.
    uint64_t inverse(uint64_t x) const;
};

// Deterministic primality for 64-bit integers, and a random prime in
// (2^61.5, 2^62) not in `avoid` (count entries). Inline, so that the tests
// can draw the primes a seed gives, as the library does.
namespace detail {

inline uint64_t mulmod(uint64_t a, uint64_t b, uint64_t n) {
    return static_cast<uint64_t>(static_cast<u128>(a) * b % n);
}

inline uint64_t powmod(uint64_t a, uint64_t e, uint64_t n) {
    uint64_t r = 1 % n;
    for (a %= n; e; e >>= 1, a = mulmod(a, a, n))
        if (e & 1) r = mulmod(r, a, n);
    return r;
}

}  // namespace detail

inline bool is_prime_u64(uint64_t n) {
    if (n < 2) return false;
    constexpr uint64_t bases[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
    for (uint64_t b : bases)
        if (n % b == 0) return n == b;
    uint64_t d = n - 1;
    int s = 0;
    while ((d & 1) == 0) d >>= 1, ++s;
    // These twelve bases decide every n below 3.3e24.
    for (uint64_t b : bases) {
        uint64_t x = detail::powmod(b, d, n);
        if (x == 1 || x == n - 1) continue;
        bool composite = true;
        for (int i = 1; i < s && composite; ++i) {
            x = detail::mulmod(x, x, n);
            if (x == n - 1) composite = false;
        }
        if (composite) return false;
    }
    return true;
}

// Above 2^61.5 the high word of a 128-bit value reduces with at most two
// subtractions (see modulus::form_of): the primes are drawn above this.
inline constexpr uint64_t prime_low = 3260954456333195554ull;

inline uint64_t random_prime(random_source &rng, const uint64_t *avoid, int count) {
    constexpr uint64_t lo = prime_low, span = (1ull << 62) - lo;
    for (;;) {
        uint64_t c = (lo + rng.next() % span) | 1;
        while (c < (1ull << 62) && !is_prime_u64(c)) c += 2;
        if (c >= (1ull << 62)) continue;
        bool used = false;
        for (int i = 0; i < count; ++i) used = used || avoid[i] == c;
        if (!used) return c;
    }
}

// The residue of an mpz modulo p (plain, in [0, p)).
inline uint64_t mpz_mod_plain(mpz_srcptr z, uint64_t p) {
    return static_cast<uint64_t>(mpz_fdiv_ui(z, static_cast<unsigned long>(p)));
}

// z = t for a signed 128-bit t.
void mpz_set_i128(mpz_ptr z, i128 t);

// Whether |z| < 2^bits.
inline bool mpz_fits_bits(mpz_srcptr z, unsigned bits) {
    return mpz_sgn(z) == 0 || mpz_sizeinbase(z, 2) <= bits;
}

// log2 |z|; -infinity for zero.
inline double log2_mpz(mpz_srcptr z) {
    if (mpz_sgn(z) == 0) return -HUGE_VAL;
    long e;
    double m = mpz_get_d_2exp(&e, z);
    return static_cast<double>(e) + std::log2(std::fabs(m));
}

// ---------------------------------------------------------------------------
// Progress
// ---------------------------------------------------------------------------

// Calls the caller's progress callback, if any; true when asked to stop.
bool report_progress(const vorn_exact_options &options, int stage, uint64_t prime, long steps,
                     double bound_bits, long done = 0, long total = 0);

}  // namespace vorn::exact
