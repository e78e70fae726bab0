// Value types for tests: a counting type that logs every descriptor call, a
// boxed type whose values own heap memory, and exact arithmetic modulo a
// prime. Each owns its descriptor and records; their context is the object,
// so the objects are neither copied nor moved.
#pragma once

#include "vorn.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace vorn_test {

// ---------------------------------------------------------------------------
// Counting type: int64 values; every descriptor call is logged in order as
// "zero", "one", "is_zero 5", "copy 5", "destroy 5".
// ---------------------------------------------------------------------------
struct counting_type {
    std::vector<std::string> log;
    vorn_value_info info{};

    explicit counting_type(bool with_copy = true, bool with_destroy = true) {
        info.sizeof_value = sizeof(int64_t);
        info.zero = [](void *c, void *out) {
            self(c)->log.push_back("zero");
            *static_cast<int64_t *>(out) = 0;
        };
        info.one = [](void *c, void *out) {
            self(c)->log.push_back("one");
            *static_cast<int64_t *>(out) = 1;
        };
        info.is_zero = [](void *c, const void *v) {
            int64_t x = *static_cast<const int64_t *>(v);
            self(c)->log.push_back("is_zero " + std::to_string(x));
            return x == 0 ? 1 : 0;
        };
        if (with_copy)
            info.copy = [](void *c, const void *src, void *dest) {
                int64_t x = *static_cast<const int64_t *>(src);
                self(c)->log.push_back("copy " + std::to_string(x));
                *static_cast<int64_t *>(dest) = x;
            };
        if (with_destroy)
            info.destroy = [](void *c, void *v) {
                self(c)->log.push_back("destroy " + std::to_string(*static_cast<int64_t *>(v)));
            };
        info.context = this;
    }
    counting_type(const counting_type &) = delete;
    counting_type &operator=(const counting_type &) = delete;

    // The log joined by ", ", then cleared.
    std::string take() {
        std::string s;
        for (const auto &e : log) s += (s.empty() ? "" : ", ") + e;
        log.clear();
        return s;
    }

  private:
    static counting_type *self(void *c) { return static_cast<counting_type *>(c); }
};

// ---------------------------------------------------------------------------
// Boxed type: a value is a pointer to a heap int64 that the value owns. An
// arithmetic result written over one of its operands reuses that box; one
// written to raw storage gets a new box. Leaks and double destroys show
// under AddressSanitizer; `live` counts boxes not yet destroyed.
// ---------------------------------------------------------------------------
struct boxed_type {
    long live = 0;
    vorn_value_info info{};
    vorn_gaussian_info ginfo{};
    vorn_gaussianaugmentation_info gainfo{};
    vorn_multiply_info minfo{};

    static int64_t get(const void *v) { return **static_cast<int64_t *const *>(v); }

    // Writes a new box holding x into raw storage.
    void put_new(void *v, int64_t x) {
        auto *box = static_cast<int64_t *>(std::malloc(sizeof(int64_t)));
        *box = x;
        *static_cast<int64_t **>(v) = box;
        ++live;
    }

    // Writes x to out: into the operand's box when out is one, else a new box.
    void put_result(const void *a, const void *b, void *out, int64_t x) {
        if (out == a || out == b)
            **static_cast<int64_t **>(out) = x;
        else
            put_new(out, x);
    }

    boxed_type() {
        info.sizeof_value = sizeof(int64_t *);
        info.zero = [](void *c, void *out) { self(c)->put_new(out, 0); };
        info.one = [](void *c, void *out) { self(c)->put_new(out, 1); };
        info.is_zero = [](void *, const void *v) { return get(v) == 0 ? 1 : 0; };
        info.copy = [](void *c, const void *src, void *dest) { self(c)->put_new(dest, get(src)); };
        info.destroy = [](void *c, void *v) {
            std::free(*static_cast<int64_t **>(v));
            --self(c)->live;
        };
        info.context = this;

        // Integer arithmetic; divide truncates, so tests that eliminate keep
        // their pivots at +1 or -1.
        auto divide = [](void *c, const void *a, const void *b, void *out) {
            self(c)->put_result(a, b, out, get(a) / get(b));
        };
        auto multiply = [](void *c, const void *a, const void *b, void *out) {
            self(c)->put_result(a, b, out, get(a) * get(b));
        };
        auto subtract = [](void *c, const void *a, const void *b, void *out) {
            self(c)->put_result(a, b, out, get(a) - get(b));
        };
        auto add = [](void *c, const void *a, const void *b, void *out) {
            self(c)->put_result(a, b, out, get(a) + get(b));
        };
        ginfo = {&info, divide, multiply, subtract, nullptr, this};
        gainfo = {&info, &info, divide, multiply, subtract, this};
        minfo = {&info, &info, &info, multiply, add, this};
    }
    boxed_type(const boxed_type &) = delete;
    boxed_type &operator=(const boxed_type &) = delete;

  private:
    static boxed_type *self(void *c) { return static_cast<boxed_type *>(c); }
};

// ---------------------------------------------------------------------------
// GF(p), p = 2^31 - 1: uint32 values (4 bytes), exact arithmetic.
// ---------------------------------------------------------------------------
struct gfp {
    static constexpr uint32_t p = 2147483647u;

    static uint32_t add(uint32_t a, uint32_t b) { return static_cast<uint32_t>((uint64_t{a} + b) % p); }
    static uint32_t sub(uint32_t a, uint32_t b) { return static_cast<uint32_t>((uint64_t{a} + p - b) % p); }
    static uint32_t mul(uint32_t a, uint32_t b) { return static_cast<uint32_t>(uint64_t{a} * b % p); }
    static uint32_t pow(uint32_t a, uint64_t e) {
        uint64_t r = 1, x = a;
        for (; e; e >>= 1, x = x * x % p)
            if (e & 1) r = r * x % p;
        return static_cast<uint32_t>(r);
    }
    static uint32_t inv(uint32_t a) { return pow(a, p - 2); }
    static uint32_t div(uint32_t a, uint32_t b) { return mul(a, inv(b)); }
    // x mod p for any integer, for writing small signed constants.
    static uint32_t of(int64_t x) {
        int64_t r = x % static_cast<int64_t>(p);
        return static_cast<uint32_t>(r < 0 ? r + p : r);
    }

    static uint32_t get(const void *v) { return *static_cast<const uint32_t *>(v); }
    static void put(void *v, uint32_t x) { *static_cast<uint32_t *>(v) = x; }

    vorn_value_info info{};
    vorn_gaussian_info ginfo{};         // pivot: first non-zero (no score)
    vorn_gaussian_info ginfo_scored{};  // pivot: every non-zero scores 0
    vorn_gaussianaugmentation_info gainfo{};
    vorn_multiply_info minfo{};

    gfp() {
        info.sizeof_value = sizeof(uint32_t);
        info.zero = [](void *, void *out) { put(out, 0); };
        info.one = [](void *, void *out) { put(out, 1); };
        info.is_zero = [](void *, const void *v) { return get(v) == 0 ? 1 : 0; };
        info.context = nullptr;
        auto divide = [](void *, const void *a, const void *b, void *out) { put(out, div(get(a), get(b))); };
        auto multiply = [](void *, const void *a, const void *b, void *out) { put(out, mul(get(a), get(b))); };
        auto subtract = [](void *, const void *a, const void *b, void *out) { put(out, sub(get(a), get(b))); };
        auto plus = [](void *, const void *a, const void *b, void *out) { put(out, add(get(a), get(b))); };
        auto score = [](void *, const void *v) { return get(v) == 0 ? -1 : 0; };
        ginfo = {&info, divide, multiply, subtract, nullptr, nullptr};
        ginfo_scored = {&info, divide, multiply, subtract, score, nullptr};
        gainfo = {&info, &info, divide, multiply, subtract, nullptr};
        minfo = {&info, &info, &info, multiply, plus, nullptr};
    }
    gfp(const gfp &) = delete;
    gfp &operator=(const gfp &) = delete;
};

// ---------------------------------------------------------------------------
// GF(2) and GF(4) = GF(2)[a] / (a^2 + a + 1): uint32 values 0 .. q - 1, the
// bits of an element's coefficients (a is 2, a + 1 is 3); characteristic
// two, so subtraction is exclusive or.
// ---------------------------------------------------------------------------
template <uint32_t Q>
struct gf2k {
    static_assert(Q == 2 || Q == 4);
    static constexpr uint32_t q = Q;
    static uint32_t add(uint32_t a, uint32_t b) { return a ^ b; }
    static uint32_t mul(uint32_t a, uint32_t b) {
        // Carry-less product of two 2-bit polynomials, reduced by a^2 = a + 1.
        uint32_t r = 0;
        for (int t = 0; t < 2; ++t)
            if (b >> t & 1) r ^= a << t;
        if (r & 4) r ^= 7;
        return r;
    }
    static uint32_t inv(uint32_t a) { return a == 1 ? 1 : a ^ 1; }  // a^-1 = a + 1
    static uint32_t div(uint32_t a, uint32_t b) { return mul(a, inv(b)); }
    static uint32_t get(const void *v) { return *static_cast<const uint32_t *>(v); }
    static void put(void *v, uint32_t x) { *static_cast<uint32_t *>(v) = x; }

    vorn_value_info info{};
    vorn_gaussian_info ginfo{};
    vorn_gaussian_info ginfo_scored{};
    vorn_gaussianaugmentation_info gainfo{};

    gf2k() {
        info.sizeof_value = sizeof(uint32_t);
        info.zero = [](void *, void *out) { put(out, 0); };
        info.one = [](void *, void *out) { put(out, 1); };
        info.is_zero = [](void *, const void *v) { return get(v) == 0 ? 1 : 0; };
        auto divide = [](void *, const void *a, const void *b, void *out) { put(out, div(get(a), get(b))); };
        auto multiply = [](void *, const void *a, const void *b, void *out) { put(out, mul(get(a), get(b))); };
        auto subtract = [](void *, const void *a, const void *b, void *out) { put(out, add(get(a), get(b))); };
        auto score = [](void *, const void *v) { return get(v) == 0 ? -1 : 0; };
        ginfo = {&info, divide, multiply, subtract, nullptr, nullptr};
        ginfo_scored = {&info, divide, multiply, subtract, score, nullptr};
        gainfo = {&info, &info, divide, multiply, subtract, nullptr};
    }
    gf2k(const gf2k &) = delete;
    gf2k &operator=(const gf2k &) = delete;
};

}  // namespace vorn_test
