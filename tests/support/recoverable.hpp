// Random matrices over three value types for the tests of the recoverable
// forms against the specified calls: doubles, GF(p) and owning (boxed)
// integers, each with its records, and a picture of a matrix (its elements
// in list order with their values) to compare two results by.
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "value_types.hpp"
#include "vorn.h"

namespace vorn_test::recoverable {

inline gfp &field() {
    static gfp f;
    return f;
}
inline boxed_type &boxed() {
    static boxed_type b;
    return b;
}

// One of the three value types: its records and how to write an integer
// (or a double, for the doubles) into raw storage and read it back.
struct kind {
    const char *name;
    const vorn_value_info *vi;
    const vorn_gaussian_info *ginfo;
    const vorn_gaussianaugmentation_info *gainfo;
    const vorn_multiply_info *minfo;
    std::function<void(void *, double)> put;
    std::function<std::string(const void *)> text;
};

inline std::string hex_of(const void *v, size_t size) {
    std::string s;
    char b[4];
    for (size_t k = 0; k < size; ++k) {
        std::snprintf(b, sizeof b, "%02x", static_cast<const unsigned char *>(v)[k]);
        s += b;
    }
    return s;
}

inline const std::vector<kind> &kinds() {
    static const std::vector<kind> all = {
        {"doubles", &vorn_double_value_info, &vorn_double_gaussian_info, &vorn_double_gaussianaugmentation_info,
         &vorn_double_multiply_info, [](void *v, double x) { std::memcpy(v, &x, sizeof x); },
         [](const void *v) { return hex_of(v, sizeof(double)); }},
        {"GF(p)", &field().info, &field().ginfo, &field().gainfo, &field().minfo,
         [](void *v, double x) { gfp::put(v, gfp::of(static_cast<int64_t>(x))); },
         [](const void *v) { return std::to_string(gfp::get(v)); }},
        {"boxed", &boxed().info, &boxed().ginfo, &boxed().gainfo, &boxed().minfo,
         [](void *v, double x) { boxed().put_new(v, static_cast<int64_t>(x)); },
         [](const void *v) { return std::to_string(boxed_type::get(v)); }},
    };
    return all;
}

// A seeded random n_rows x n_cols matrix; integers in [-3, 3] (unit
// diagonal for the boxed integers, whose division truncates), with
// `stored_zeros` of its elements holding zero.
inline vorn_matrix *random_matrix(const kind &k, int n_rows, int n_cols, double density, unsigned seed,
                           int stored_zeros = 0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::uniform_int_distribution<int> x(-3, 3);
    vorn_matrix *m = vorn_matrix_alloc(n_rows, n_cols, k.vi);
    for (int i = 0; i < n_rows; ++i)
        for (int j = 0; j < n_cols; ++j) {
            const bool unit = k.vi == &boxed().info;
            double v = i == j ? (unit ? 1 : 2 + x(rng)) : (u(rng) < density ? x(rng) : 0);
            if (unit && i < j) v = 0;  // lower triangular: pivots stay 1
            if (v == 0 && !(stored_zeros > 0 && u(rng) < 0.3)) continue;
            if (v == 0) --stored_zeros;
            vorn_element *e;
            vorn_matrix_find_or_create_element(m, i, j, &e);
            k.put(VORN_M_VALUE(e), v);
        }
    return m;
}

// Every element along the row lists and, when the columns are consistent,
// along the column lists, in list order, with its value.
inline std::string picture(const kind &k, const vorn_matrix *m, bool columns) {
    if (!m) return "freed";
    char text[64];
    std::snprintf(text, sizeof text, "%dx%d:", m->n_rows, m->n_cols);
    std::string s = text;
    for (int i = 0; i < m->n_rows; ++i)
        for (const vorn_element *e = m->rows[i]; e; e = e->row_next) {
            std::snprintf(text, sizeof text, " (%u,%u)=", e->row, e->col);
            s += text;
            s += k.text(VORN_M_VALUE(e));
        }
    if (columns)
        for (int j = 0; j < m->n_cols; ++j) {
            s += " |";
            for (const vorn_element *e = m->cols[j]; e; e = e->col_next) {
                std::snprintf(text, sizeof text, " %u", e->row);
                s += text;
            }
        }
    return s;
}

// A dense block of values (owned, for the boxed integers) and its picture.
struct block {
    const kind *k;
    std::vector<unsigned char> bytes;
    size_t size;
    block(const kind &kk, int rows, int cols, unsigned seed) : k(&kk), size(kk.vi->sizeof_value) {
        bytes.resize(static_cast<size_t>(rows) * cols * size);
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> x(-4, 4);
        for (size_t at = 0; at < bytes.size(); at += size) k->put(&bytes[at], x(rng));
    }
    ~block() {
        if (k->vi->destroy)
            for (size_t at = 0; at < bytes.size(); at += size) k->vi->destroy(k->vi->context, &bytes[at]);
    }
    std::string picture() const {
        std::string s;
        for (size_t at = 0; at < bytes.size(); at += size) {
            s += ' ';
            s += k->text(&bytes[at]);
        }
        return s;
    }
};

}  // namespace vorn_test::recoverable
