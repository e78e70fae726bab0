// The three value types of vorn-solve.
#include "solve_fields.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vorn_tool {

__extension__ typedef unsigned __int128 u128;

namespace {

double load(const void *p) {
    double x;
    std::memcpy(&x, p, sizeof x);
    return x;
}
void store(void *p, double x) { std::memcpy(p, &x, sizeof x); }

mpq_ptr q(void *p) { return static_cast<mpq_ptr>(p); }
mpq_srcptr q(const void *p) { return static_cast<mpq_srcptr>(p); }

// ---------------------------------------------------------------------------
// Doubles: the library's own records, so that its elimination and LU run
// their inlined double arithmetic.
// ---------------------------------------------------------------------------

class double_field final : public field {
  public:
    const vorn_value_info *vinfo() const override { return &vorn_double_value_info; }
    const vorn_gaussian_info *ginfo() const override { return &vorn_double_gaussian_info; }
    const vorn_gaussianaugmentation_info *gainfo() const override {
        return &vorn_double_gaussianaugmentation_info;
    }
    bool convert(std::string_view text, const mm_number &n, void *out, std::string &why) const override {
        if (n.fraction) return why = "a fraction needs --field rational or --field mod:P", false;
        // The grammar already checked is a subset of strtod's, which rounds
        // correctly; it needs a terminated copy.
        std::string s(text);
        errno = 0;
        double x = std::strtod(s.c_str(), nullptr);
        if (std::isinf(x)) return why = "out of the range of doubles", false;
        store(out, x);
        return true;
    }
    void write(FILE *f, const void *value) const override { std::fprintf(f, "%.17g\n", load(value)); }
    void add(const void *a, const void *b, void *out) const override { store(out, load(a) + load(b)); }
    double magnitude(const void *value) const override { return std::fabs(load(value)); }
    bool exact() const override { return false; }
    const char *banner_field() const override { return "real"; }
    std::string comment() const override {
        return "% solution over doubles, written with 17 significant digits";
    }
};

// ---------------------------------------------------------------------------
// Rationals: an mpq_t per value. Its limbs live on the heap and it holds no
// pointer into itself, so its bytes can be moved anywhere, as the library
// requires. Storage that the library hands over raw (zero, one, copy, the
// product of multiply) is initialised here; every value the library gives
// up comes back through destroy.
// ---------------------------------------------------------------------------

void rational_zero(void *, void *out) { mpq_init(q(out)); }
void rational_one(void *, void *out) {
    mpq_init(q(out));
    mpq_set_ui(q(out), 1, 1);
}
int rational_is_zero(void *, const void *value) { return mpq_sgn(q(value)) == 0; }
void rational_copy(void *, const void *src, void *dest) {
    mpq_init(q(dest));
    mpq_set(q(dest), q(src));
}
void rational_destroy(void *, void *value) { mpq_clear(q(value)); }

// In place (out == a) for divide and subtract; GMP allows aliasing.
void rational_divide(void *, const void *a, const void *b, void *out) { mpq_div(q(out), q(a), q(b)); }
void rational_subtract(void *, const void *a, const void *b, void *out) { mpq_sub(q(out), q(a), q(b)); }
// The product goes to raw storage.
void rational_multiply(void *, const void *a, const void *b, void *out) {
    mpq_init(q(out));
    mpq_mul(q(out), q(a), q(b));
}

const vorn_value_info rational_info = {sizeof(mpq_t), rational_zero,    rational_one, rational_is_zero,
                                       rational_copy, rational_destroy, nullptr};
// No pivot score: every non-zero value divides exactly.
const vorn_gaussian_info rational_ginfo = {&rational_info,    rational_divide, rational_multiply,
                                           rational_subtract, nullptr,         nullptr};
const vorn_gaussianaugmentation_info rational_gainfo = {&rational_info,    &rational_info,    rational_divide,
                                                        rational_multiply, rational_subtract, nullptr};

class rational_field final : public field {
  public:
    const vorn_value_info *vinfo() const override { return &rational_info; }
    const vorn_gaussian_info *ginfo() const override { return &rational_ginfo; }
    const vorn_gaussianaugmentation_info *gainfo() const override { return &rational_gainfo; }
    bool convert(std::string_view, const mm_number &n, void *out, std::string &) const override {
        mpq_init(q(out));
        number_to_mpq(n, q(out));
        return true;
    }
    void write(FILE *f, const void *value) const override {
        mpq_out_str(f, 10, q(value));
        std::fputc('\n', f);
    }
    void add(const void *a, const void *b, void *out) const override { mpq_add(q(out), q(a), q(b)); }
    double magnitude(const void *value) const override { return mpq_sgn(q(value)) == 0 ? 0.0 : 1.0; }
    bool exact() const override { return true; }
    const char *banner_field() const override { return "real"; }
    std::string comment() const override {
        return "% exact rational solution; each value is written as an integer or numerator/denominator";
    }
};

// ---------------------------------------------------------------------------
// Integers modulo a prime p < 2^63: uint64_t values in [0, p). Sums of two
// stay below 2^64; products go through 128 bits.
// ---------------------------------------------------------------------------

uint64_t mul_mod(uint64_t a, uint64_t b, uint64_t p) { return static_cast<uint64_t>(u128{a} * b % p); }

uint64_t pow_mod(uint64_t a, uint64_t e, uint64_t p) {
    uint64_t r = 1 % p;
    for (a %= p; e; e >>= 1, a = mul_mod(a, a, p))
        if (e & 1) r = mul_mod(r, a, p);
    return r;
}

// The inverse of a (non-zero, below the prime p) by the extended Euclidean
// algorithm; the coefficients stay below p in magnitude.
uint64_t inverse_mod(uint64_t a, uint64_t p) {
    int64_t t = 0, new_t = 1;
    uint64_t r = p, new_r = a;
    while (new_r) {
        uint64_t quotient = r / new_r;
        int64_t next_t = t - static_cast<int64_t>(quotient) * new_t;
        t = new_t, new_t = next_t;
        uint64_t next_r = r - quotient * new_r;
        r = new_r, new_r = next_r;
    }
    return t < 0 ? static_cast<uint64_t>(t + static_cast<int64_t>(p)) : static_cast<uint64_t>(t);
}

struct modulus {
    uint64_t p;
};
uint64_t p_of(void *context) { return static_cast<const modulus *>(context)->p; }
uint64_t u(const void *v) {
    uint64_t x;
    std::memcpy(&x, v, sizeof x);
    return x;
}
void set_u(void *v, uint64_t x) { std::memcpy(v, &x, sizeof x); }

void mod_zero(void *, void *out) { set_u(out, 0); }
void mod_one(void *, void *out) { set_u(out, 1); }
int mod_is_zero(void *, const void *value) { return u(value) == 0; }
void mod_divide(void *c, const void *a, const void *b, void *out) {
    const uint64_t p = p_of(c), x = u(a), y = u(b);
    set_u(out, mul_mod(x, inverse_mod(y, p), p));
}
void mod_multiply(void *c, const void *a, const void *b, void *out) {
    const uint64_t x = u(a), y = u(b);
    set_u(out, mul_mod(x, y, p_of(c)));
}
void mod_subtract(void *c, const void *a, const void *b, void *out) {
    const uint64_t p = p_of(c), x = u(a), y = u(b);
    set_u(out, x >= y ? x - y : x + (p - y));
}

class modular_field final : public field {
  public:
    explicit modular_field(uint64_t p)
        : mod_{p},
          info_{sizeof(uint64_t), mod_zero, mod_one, mod_is_zero, nullptr, nullptr, nullptr},
          ginfo_{&info_, mod_divide, mod_multiply, mod_subtract, nullptr, &mod_},
          gainfo_{&info_, &info_, mod_divide, mod_multiply, mod_subtract, &mod_} {}
    const vorn_value_info *vinfo() const override { return &info_; }
    const vorn_gaussian_info *ginfo() const override { return &ginfo_; }
    const vorn_gaussianaugmentation_info *gainfo() const override { return &gainfo_; }
    bool convert(std::string_view, const mm_number &n, void *out, std::string &why) const override {
        mpq_t v;
        mpq_init(v);
        number_to_mpq(n, v);
        const uint64_t p = mod_.p;
        const uint64_t den = mpz_fdiv_ui(mpq_denref(v), p);
        const uint64_t num = mpz_fdiv_ui(mpq_numref(v), p);
        mpq_clear(v);
        if (den == 0)
            return why = "its denominator is a multiple of " + std::to_string(p) +
                         ", so it has no value modulo " + std::to_string(p),
                   false;
        set_u(out, mul_mod(num, inverse_mod(den, p), p));
        return true;
    }
    void write(FILE *f, const void *value) const override {
        std::fprintf(f, "%llu\n", static_cast<unsigned long long>(u(value)));
    }
    void add(const void *a, const void *b, void *out) const override {
        const uint64_t p = mod_.p, x = u(a), y = u(b);
        set_u(out, x >= p - y ? x - (p - y) : x + y);
    }
    double magnitude(const void *value) const override { return u(value) == 0 ? 0.0 : 1.0; }
    bool exact() const override { return true; }
    const char *banner_field() const override { return "integer"; }
    std::string comment() const override { return "% solution modulo " + std::to_string(mod_.p); }

  private:
    modulus mod_;
    vorn_value_info info_;
    vorn_gaussian_info ginfo_;
    vorn_gaussianaugmentation_info gainfo_;
};

}  // namespace

void number_to_mpq(const mm_number &n, mpq_t out) {
    if (n.fraction) {
        std::string num(n.int_digits), den(n.frac_digits);
        mpz_set_str(mpq_numref(out), num.c_str(), 10);
        mpz_set_str(mpq_denref(out), den.c_str(), 10);
    } else {
        std::string digits = std::string(n.int_digits) + std::string(n.frac_digits);
        mpz_set_str(mpq_numref(out), digits.c_str(), 10);
        const int64_t e = int64_t{n.exponent} - static_cast<int64_t>(n.frac_digits.size());
        mpz_t power;
        mpz_init(power);
        mpz_ui_pow_ui(power, 10, static_cast<unsigned long>(e < 0 ? -e : e));
        if (e >= 0) {
            mpz_mul(mpq_numref(out), mpq_numref(out), power);
            mpz_set_ui(mpq_denref(out), 1);
        } else {
            mpz_swap(mpq_denref(out), power);
        }
        mpz_clear(power);
    }
    mpq_canonicalize(out);
    if (n.negative) mpq_neg(out, out);
}

bool is_prime_u64(uint64_t n) {
    if (n < 2) return false;
    for (uint64_t small : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37}) {
        if (n % small == 0) return n == small;
    }
    uint64_t d = n - 1;
    int s = 0;
    while ((d & 1) == 0) d >>= 1, ++s;
    // These twelve bases decide every n below 2^64.
    for (uint64_t a : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37}) {
        uint64_t x = pow_mod(a, d, n);
        if (x == 1 || x == n - 1) continue;
        bool composite = true;
        for (int r = 1; r < s && composite; ++r) {
            x = mul_mod(x, x, n);
            if (x == n - 1) composite = false;
        }
        if (composite) return false;
    }
    return true;
}

std::unique_ptr<field> make_double_field() { return std::make_unique<double_field>(); }
std::unique_ptr<field> make_rational_field() { return std::make_unique<rational_field>(); }

std::unique_ptr<field> make_modular_field(std::string_view text, std::string &why) {
    constexpr uint64_t limit = uint64_t{1} << 63;
    uint64_t p = 0;
    bool ok = !text.empty() && text.size() <= 19;
    for (char c : text) {
        if (c < '0' || c > '9') ok = false;
        if (ok) p = p * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!ok || p >= limit)
        return why = "mod:P needs a prime P below 2^63, written in decimal digits", nullptr;
    if (!is_prime_u64(p))
        return why = "mod:P needs a prime P; " + std::string(text) + " is not prime", nullptr;
    return std::make_unique<modular_field>(p);
}

}  // namespace vorn_tool
