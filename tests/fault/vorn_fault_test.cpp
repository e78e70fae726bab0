// Allocation failures. The two creation functions must answer every failed
// allocation with null and leave nothing behind. Every other operation has
// no failure result: for each allocation n that a representative call makes,
// the call runs in a child with the n-th allocation failing, and the child
// must either end through a contract check on the pointer that came back
// null, or complete with consistent lists (and, when the failure was never
// reached, with the same result as an undisturbed run).
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "alloc_fault.hpp"
#include "child.hpp"
#include "invariants.hpp"
#include "value_types.hpp"
#include "vorn.h"

using namespace vorn_test;

namespace {

gfp &field() {
    static gfp f;
    return f;
}

uint32_t g(int64_t x) { return gfp::of(x); }

void put(vorn_matrix *m, int r, int c, int64_t x) {
    uint32_t v = g(x);
    vorn_matrix_set(m, r, c, &v);
}

// A matrix over GF(p) filled from a row-major table of small integers.
vorn_matrix *filled(int rows, int cols, std::vector<int> values) {
    vorn_matrix *m = vorn_matrix_alloc(rows, cols, &field().info);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            if (values[static_cast<size_t>(i * cols + j)])
                put(m, i, j, values[static_cast<size_t>(i * cols + j)]);
    return m;
}

// What one call works on. `call` may consume a matrix (null it) or leave
// its column lists stale (mark it).
struct state {
    std::vector<vorn_matrix *> m;
    std::vector<vorn_vector *> v;
    std::vector<char> stale = std::vector<char>(8, 0);
    std::vector<unsigned char> dense;
    int result = 0;
};

struct fault_case {
    const char *name;
    std::function<void(state &)> setup;
    std::function<void(state &)> call;
};

std::string consistent(const state &s) {
    for (size_t i = 0; i < s.m.size(); ++i) {
        if (!s.m[i]) continue;
        auto ok = s.stale[i] ? row_lists_consistent(s.m[i]) : lists_consistent(s.m[i]);
        if (!ok) return "matrix " + std::to_string(i) + ": " + ok.message();
    }
    for (const vorn_vector *v : s.v) {
        if (!v) continue;
        for (const vorn_vector_element *e = v->head; e; e = e->next)
            if (e->index >= static_cast<uint32_t>(v->size) || (e->next && e->next->index <= e->index))
                return "vector list out of order or out of range";
    }
    return "";
}

// Every position of every matrix byte for byte, the dense block, the result.
std::string differ(const state &a, const state &b) {
    if (a.result != b.result) return "result differs";
    if (a.dense != b.dense) return "dense block differs";
    for (size_t i = 0; i < a.m.size(); ++i) {
        const vorn_matrix *x = a.m[i], *y = b.m[i];
        if (!x || !y) {
            if (x != y && (!x || !y)) return "matrix " + std::to_string(i) + " consumed in one run only";
            continue;
        }
        if (x->n_rows != y->n_rows || x->n_cols != y->n_cols) return "shape differs";
        size_t size = x->vinfo->sizeof_value;
        std::vector<unsigned char> u(size), v(size);
        for (int r = 0; r < x->n_rows; ++r)
            for (int c = 0; c < x->n_cols; ++c) {
                vorn_matrix_get(x, r, c, u.data());
                vorn_matrix_get(y, r, c, v.data());
                if (u != v)
                    return "matrix " + std::to_string(i) + " differs at " + std::to_string(r) + "," +
                           std::to_string(c);
            }
    }
    for (size_t i = 0; i < a.v.size(); ++i) {
        const vorn_vector *x = a.v[i], *y = b.v[i];
        if (!x || !y) {
            if (x != y && (!x || !y)) return "vector consumed in one run only";
            continue;
        }
        for (int n = 0; n < x->size; ++n) {
            uint32_t u, w;
            vorn_vector_get(x, n, &u);
            vorn_vector_get(y, n, &w);
            if (u != w) return "vector differs at " + std::to_string(n);
        }
    }
    return "";
}

enum child_exit { completed = 0, completed_after_failure = 10, inconsistent = 2, wrong_result = 3 };

// In the child: an undisturbed run for reference, then the run whose n-th
// allocation fails.
[[noreturn]] void run_case(const fault_case &c, long n) {
    state ref, st;
    c.setup(ref);
    c.call(ref);
    c.setup(st);
    vorn_fault::arm(n);
    c.call(st);
    long made = vorn_fault::disarm();
    if (std::string err = consistent(st); !err.empty()) {
        std::fprintf(stderr, "inconsistent after the call: %s\n", err.c_str());
        std::fflush(stderr);
        _exit(inconsistent);
    }
    if (made >= n) _exit(completed_after_failure);
    if (std::string err = differ(ref, st); !err.empty()) {
        std::fprintf(stderr, "%s\n", err.c_str());
        std::fflush(stderr);
        _exit(wrong_result);
    }
    _exit(completed);
}

// The line of a contract check on a pointer, "vorn_<module>.cpp:<line>:
// failed assertion `<name>'" (a local or a member of one): the report of an
// allocation that came back null.
bool null_pointer_check(const std::string &line) {
    auto is = [](const char *set, char c) { return c && std::strchr(set, c) != nullptr; };
    const char *lower = "abcdefghijklmnopqrstuvwxyz_", *digit = "0123456789";
    size_t i = 0;
    auto run = [&](const char *set) {
        size_t from = i;
        while (i < line.size() && is(set, line[i])) ++i;
        return i > from;
    };
    auto lit = [&](const char *text) {
        size_t n = std::strlen(text);
        if (line.compare(i, n, text) != 0) return false;
        i += n;
        return true;
    };
    return lit("vorn_") && run(lower) && lit(".cpp:") && run(digit) && lit(": failed assertion `") &&
           i < line.size() && is(lower, static_cast<char>(std::tolower(line[i]))) &&
           run("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789.") && lit("'\n") &&
           i == line.size();
}

void inject_every_allocation(const fault_case &c) {
    SCOPED_TRACE(c.name);
    std::set<std::string> reports;
    long n = 1;
    for (; n < 100000; ++n) {
        child_result r = run_in_child([&] { run_case(c, n); });
        if (r.signal == 0 && r.exit_code == completed) break;
        if (r.signal == 0 && r.exit_code == completed_after_failure) continue;
        if (r.signal == SIGABRT && r.out.empty() && null_pointer_check(r.err)) {
            reports.insert(r.err.substr(r.err.find('`')));
            continue;
        }
        ADD_FAILURE() << "allocation " << n << ": signal " << r.signal << ", exit " << r.exit_code
                      << ", stderr: " << r.err;
        return;
    }
    std::string seen;
    for (const auto &s : reports) seen.append(" ").append(s, 0, s.size() - 1);
    std::printf("[ fault    ] %s: %ld allocation(s);%s\n", c.name, n - 1, seen.c_str());
}

// ---------------------------------------------------------------------------
// Creation: null at every failed allocation, nothing left allocated, and the
// zero value never written.
// ---------------------------------------------------------------------------

int zero_calls;
vorn_value_info counted_info = {
    sizeof(uint32_t),
    [](void *, void *out) {
        ++zero_calls;
        *static_cast<uint32_t *>(out) = 0;
    },
    [](void *, void *out) { *static_cast<uint32_t *>(out) = 1; },
    [](void *, const void *v) { return *static_cast<const uint32_t *>(v) == 0 ? 1 : 0; },
    nullptr,
    nullptr,
    nullptr,
};

TEST(FaultInjection, MatrixAllocReturnsNullAndLeavesNothing) {
    for (auto [rows, cols] : {std::pair{3, 4}, std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
        long n = 1;
        for (;; ++n) {
            zero_calls = 0;
            vorn_fault::arm(n);
            vorn_matrix *m = vorn_matrix_alloc(rows, cols, &counted_info);
            long made = vorn_fault::disarm();
            if (made < n) {
                ASSERT_NE(m, nullptr);
                EXPECT_EQ(zero_calls, 1);
                vorn_matrix_free(m);
                break;
            }
            EXPECT_EQ(m, nullptr) << rows << "x" << cols << ", allocation " << n;
            EXPECT_EQ(vorn_fault::outstanding(), 0) << rows << "x" << cols << ", allocation " << n;
            EXPECT_EQ(zero_calls, 0);
            if (m) vorn_matrix_free(m);
        }
        EXPECT_EQ(n - 1, 4) << "header, row heads, column heads, zero value";
    }
}

TEST(FaultInjection, VectorAllocReturnsNullAndLeavesNothing) {
    for (int size : {5, 0}) {
        long n = 1;
        for (;; ++n) {
            zero_calls = 0;
            vorn_fault::arm(n);
            vorn_vector *v = vorn_vector_alloc(size, &counted_info);
            long made = vorn_fault::disarm();
            if (made < n) {
                ASSERT_NE(v, nullptr);
                EXPECT_EQ(zero_calls, 1);
                vorn_vector_free(v);
                break;
            }
            EXPECT_EQ(v, nullptr) << "size " << size << ", allocation " << n;
            EXPECT_EQ(vorn_fault::outstanding(), 0) << "size " << size << ", allocation " << n;
            EXPECT_EQ(zero_calls, 0);
            if (v) vorn_vector_free(v);
        }
        EXPECT_EQ(n - 1, 2) << "header, zero value";
    }
}

// ---------------------------------------------------------------------------
// Every other operation
// ---------------------------------------------------------------------------

// A 3 x 3 matrix with elements in every row and column but gaps between.
void three_by_three(state &s) { s.m = {filled(3, 3, {1, 0, 2, 0, 0, 3, 4, 5, 0})}; }

// A matrix without elements: the first element it stores needs new storage.
void empty_three_by_three(state &s) { s.m = {vorn_matrix_alloc(3, 3, &field().info)}; }

// Entries in no order, with a repeated position and a zero.
void set_entries(vorn_matrix *m) {
    const int rows[] = {2, 0, 1, 2, 0, 1};
    const int cols[] = {1, 2, 0, 1, 0, 1};
    const uint32_t values[] = {g(4), g(5), g(6), g(7), g(0), g(8)};
    vorn_matrix_set_entries(m, 6, rows, cols, values);
}

const fault_case storage_cases[] = {
    {"set creating an element", three_by_three, [](state &s) { put(s.m[0], 1, 1, 6); }},
    {"set overwriting", three_by_three, [](state &s) { put(s.m[0], 1, 2, 7); }},
    {"set removing", three_by_three, [](state &s) { put(s.m[0], 2, 1, 0); }},
    {"set into an empty matrix", empty_three_by_three, [](state &s) { put(s.m[0], 1, 2, 6); }},
    {"set_entries", empty_three_by_three, [](state &s) { set_entries(s.m[0]); }},
    {"set_entries, doubles", [](state &s) { s.m = {vorn_matrix_double_alloc(3, 3)}; },
     [](state &s) {
         const int rows[] = {2, 0, 2, 1};
         const int cols[] = {1, 2, 1, 0};
         const double values[] = {4.0, 5.0, 0.0, 6.5};
         vorn_matrix_set_entries(s.m[0], 4, rows, cols, values);
     }},
    {"set after removing", three_by_three,
     [](state &s) {
         put(s.m[0], 2, 1, 0);
         put(s.m[0], 1, 1, 6);
     }},
    {"find_or_create into an empty matrix", empty_three_by_three,
     [](state &s) {
         vorn_element *e;
         if (!vorn_matrix_find_or_create_element(s.m[0], 2, 2, &e)) *static_cast<uint32_t *>(VORN_M_VALUE(e)) = 9;
     }},
    {"find_or_create", three_by_three,
     [](state &s) {
         vorn_element *e;
         if (!vorn_matrix_find_or_create_element(s.m[0], 1, 0, &e))
             *static_cast<uint32_t *>(VORN_M_VALUE(e)) = 9;
     }},
    {"identity", [](state &s) { s.m = {vorn_matrix_alloc(4, 3, &field().info)}; },
     [](state &s) { vorn_matrix_identity(s.m[0]); }},
    {"identity over elements", three_by_three, [](state &s) { vorn_matrix_identity(s.m[0]); }},
    {"copy",
     [](state &s) {
         s.m = {filled(3, 3, {0, 0, 7, 0, 0, 0, 0, 8, 0}), filled(3, 3, {1, 0, 2, 0, 0, 3, 4, 5, 0})};
     },
     [](state &s) { vorn_matrix_copy(s.m[0], s.m[1]); }},
    {"clear", three_by_three, [](state &s) { vorn_matrix_clear(s.m[0]); }},
    {"free", three_by_three,
     [](state &s) {
         vorn_matrix_free(s.m[0]);
         s.m[0] = nullptr;
     }},
    {"get", three_by_three,
     [](state &s) {
         uint32_t v;
         vorn_matrix_get(s.m[0], 2, 1, &v);
         s.result = static_cast<int>(v);
     }},
    {"fix_col_pointers", three_by_three, [](state &s) { vorn_matrix_fix_col_pointers(s.m[0]); }},
    {"fix_row_pointers", three_by_three, [](state &s) { vorn_matrix_fix_row_pointers(s.m[0]); }},
    {"double_set",
     [](state &s) {
         s.m = {vorn_matrix_double_alloc(2, 2)};
         vorn_matrix_double_set(s.m[0], 0, 0, 1.5);
     },
     [](state &s) { vorn_matrix_double_set(s.m[0], 1, 0, 2.5); }},
    {"double_print",
     [](state &s) {
         s.m = {vorn_matrix_double_alloc(2, 2)};
         vorn_matrix_double_set(s.m[0], 0, 1, 1.5);
     },
     [](state &s) { vorn_matrix_double_print(s.m[0]); }},
};

TEST(FaultInjectionDeathTest, StorageOperationsEndThroughTheCheckOrComplete) {
    for (const fault_case &c : storage_cases) inject_every_allocation(c);
}

// ---------------------------------------------------------------------------
// Editing and vectors
// ---------------------------------------------------------------------------

const fault_case editing_cases[] = {
    {"resize growing", three_by_three, [](state &s) { vorn_matrix_resize(s.m[0], 5, 6); }},
    {"resize shrinking", three_by_three, [](state &s) { vorn_matrix_resize(s.m[0], 2, 2); }},
    {"resize growing rows, shrinking columns", three_by_three,
     [](state &s) { vorn_matrix_resize(s.m[0], 6, 1); }},
    {"resize to nothing", three_by_three, [](state &s) { vorn_matrix_resize(s.m[0], 0, 0); }},
    {"transfer_cols",
     [](state &s) {
         three_by_three(s);
         s.m.push_back(vorn_matrix_alloc(3, 4, &field().info));
     },
     [](state &s) { vorn_matrix_transfer_cols(s.m[0], 1, 2, s.m[1], 0); }},
    {"transfer_cols, then set in both",
     [](state &s) {
         three_by_three(s);
         s.m.push_back(vorn_matrix_alloc(3, 4, &field().info));
     },
     [](state &s) {
         vorn_matrix_transfer_cols(s.m[0], 1, 2, s.m[1], 0);
         put(s.m[1], 1, 3, 8);
         put(s.m[0], 1, 1, 9);
     }},
    {"del_row", three_by_three, [](state &s) { vorn_matrix_del_row(s.m[0], 1); }},
    {"del_col", three_by_three, [](state &s) { vorn_matrix_del_col(s.m[0], 0); }},
    {"print_pointers", three_by_three, [](state &s) { vorn_matrix_print_pointers(s.m[0]); }},
};

TEST(FaultInjectionDeathTest, EditingOperationsEndThroughTheCheckOrComplete) {
    for (const fault_case &c : editing_cases) inject_every_allocation(c);
}

void small_vector(state &s) {
    s.v = {vorn_vector_alloc(6, &field().info)};
    for (int n : {1, 4}) {
        uint32_t x = g(n + 1);
        vorn_vector_set(s.v[0], n, &x);
    }
}

const fault_case vector_cases[] = {
    {"vector_set into an empty vector", [](state &s) { s.v = {vorn_vector_alloc(6, &field().info)}; },
     [](state &s) {
         uint32_t x = 7;
         vorn_vector_set(s.v[0], 3, &x);
     }},
    {"vector_set creating", small_vector,
     [](state &s) {
         uint32_t x = 7;
         vorn_vector_set(s.v[0], 2, &x);
     }},
    {"vector_set_nonzero", small_vector,
     [](state &s) {
         uint32_t x = 0;
         vorn_vector_set_nonzero(s.v[0], 0, &x);
     }},
    {"vector_find_or_create", small_vector,
     [](state &s) {
         vorn_vector_element *e;
         if (!vorn_vector_find_or_create_element(s.v[0], 5, &e))
             *static_cast<uint32_t *>(vorn_vector_element_value(e)) = 3;
     }},
    {"vector_set_zero", small_vector, [](state &s) { vorn_vector_set_zero(s.v[0], 4); }},
    {"vector_free", small_vector,
     [](state &s) {
         vorn_vector_free(s.v[0]);
         s.v[0] = nullptr;
     }},
};

TEST(FaultInjectionDeathTest, VectorOperationsEndThroughTheCheckOrComplete) {
    for (const fault_case &c : vector_cases) inject_every_allocation(c);
}

// ---------------------------------------------------------------------------
// Elimination: a system with a row exchange and fill-in, one whose free
// variable is accepted, and one that fails
// ---------------------------------------------------------------------------

void system_4x4(state &s) { s.m = {filled(4, 4, {0, 2, 0, 1, 1, 0, 3, 0, 0, 0, 1, 4, 2, 1, 0, 0})}; }
void free_variable_3x3(state &s) { s.m = {filled(3, 3, {1, 0, 0, 2, 0, 0, 0, 0, 1})}; }
void failing_3x3(state &s) { s.m = {filled(3, 3, {1, 0, 1, 2, 0, 0, 0, 0, 1})}; }

template <size_t K>
void with_block(state &s, void (*system)(state &)) {
    system(s);
    s.dense.assign(static_cast<size_t>(s.m[0]->n_rows) * K * sizeof(uint32_t), 0);
    for (size_t i = 0; i < s.dense.size() / sizeof(uint32_t); ++i) {
        uint32_t x = g(static_cast<int64_t>(i % 5) + 1);
        std::memcpy(s.dense.data() + i * sizeof x, &x, sizeof x);
    }
}

// The engine consumes the coefficient matrix: freed on -1, stale on 0.
void consumed(state &s, int result) {
    s.result = result;
    if (result != 0)
        s.m[0] = nullptr;
    else
        s.stale[0] = 1;
}

int accept_writing_five(void *, uint32_t, void *row) {
    uint32_t x = 5;
    std::memcpy(row, &x, sizeof x);
    return 1;
}

void sparse_rhs(state &s, void (*system)(state &)) {
    system(s);
    s.m.push_back(filled(s.m[0]->n_rows, 2, std::vector<int>(static_cast<size_t>(s.m[0]->n_rows) * 2, 3)));
    put(s.m[1], 0, 1, 0);
}

void double_system(state &s) {
    s.m = {vorn_matrix_double_alloc(3, 3)};
    const double a[3][3] = {{0, 2, 1}, {1, 0, 3}, {4, 1, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (a[i][j] != 0) vorn_matrix_double_set(s.m[0], i, j, a[i][j]);
    s.dense.assign(3 * sizeof(double), 0);
    for (int i = 0; i < 3; ++i) {
        double x = i + 1.0;
        std::memcpy(s.dense.data() + i * sizeof x, &x, sizeof x);
    }
}

const fault_case elimination_cases[] = {
    {"densevector", [](state &s) { with_block<1>(s, system_4x4); },
     [](state &s) {
         consumed(s, vorn_gaussian_densevector(s.m[0], &field().ginfo, s.dense.data(), &field().gainfo));
     }},
    {"densematrix", [](state &s) { with_block<2>(s, system_4x4); },
     [](state &s) {
         consumed(s, vorn_gaussian_densematrix(s.m[0], &field().ginfo_scored, s.dense.data(), 2,
                                               2 * sizeof(uint32_t), &field().gainfo));
     }},
    {"densevector_underspecified", [](state &s) { with_block<1>(s, free_variable_3x3); },
     [](state &s) {
         consumed(s, vorn_gaussian_densevector_underspecified(s.m[0], &field().ginfo, s.dense.data(),
                                                              &field().gainfo, accept_writing_five, nullptr));
     }},
    {"densematrix_underspecified", [](state &s) { with_block<2>(s, free_variable_3x3); },
     [](state &s) {
         consumed(s, vorn_gaussian_densematrix_underspecified(s.m[0], &field().ginfo, s.dense.data(), 2,
                                                              2 * sizeof(uint32_t), &field().gainfo,
                                                              accept_writing_five, nullptr));
     }},
    {"densevector failing", [](state &s) { with_block<1>(s, failing_3x3); },
     [](state &s) {
         consumed(s, vorn_gaussian_densevector(s.m[0], &field().ginfo, s.dense.data(), &field().gainfo));
     }},
    {"densevector, doubles", double_system,
     [](state &s) {
         consumed(s, vorn_gaussian_densevector(s.m[0], &vorn_double_gaussian_info, s.dense.data(),
                                               &vorn_double_gaussianaugmentation_info));
     }},
    {"matrix", [](state &s) { sparse_rhs(s, system_4x4); },
     [](state &s) { consumed(s, vorn_gaussian_matrix(s.m[0], &field().ginfo, s.m[1], &field().gainfo)); }},
    {"matrix_underspecified", [](state &s) { sparse_rhs(s, free_variable_3x3); },
     [](state &s) {
         consumed(s, vorn_gaussian_matrix_underspecified(s.m[0], &field().ginfo, s.m[1], &field().gainfo));
     }},
    {"matrix failing", [](state &s) { sparse_rhs(s, failing_3x3); },
     [](state &s) { consumed(s, vorn_gaussian_matrix(s.m[0], &field().ginfo, s.m[1], &field().gainfo)); }},
};

TEST(FaultInjectionDeathTest, EliminationEndsThroughTheCheckOrCompletes) {
    for (const fault_case &c : elimination_cases) inject_every_allocation(c);
}

// ---------------------------------------------------------------------------
// Multiplication: into a result that already holds elements, into itself,
// and into a dense block
// ---------------------------------------------------------------------------

void operands(state &s) {
    s.m = {filled(3, 3, {1, 0, 2, 0, 3, 0, 4, 0, 5}), filled(3, 3, {0, 1, 0, 2, 0, 3, 0, 4, 1}),
           filled(3, 3, {9, 0, 0, 0, 0, 0, 0, 0, 7})};
}

const fault_case multiplication_cases[] = {
    {"multiply_matrices", operands,
     [](state &s) { vorn_multiply_matrices(s.m[0], s.m[1], s.m[2], &field().minfo); }},
    {"multiply_matrices into the right operand", operands,
     [](state &s) { vorn_multiply_matrices(s.m[0], s.m[1], s.m[1], &field().minfo); }},
    {"multiply_matrices, doubles",
     [](state &s) {
         double_system(s);
         s.m.push_back(vorn_matrix_double_alloc(3, 3));
     },
     [](state &s) { vorn_multiply_matrices(s.m[0], s.m[0], s.m[1], &vorn_double_multiply_info); }},
    {"multiply_matrices_to_densematrix",
     [](state &s) {
         operands(s);
         s.dense.assign(3 * 4 * sizeof(uint32_t), 0x11);
     },
     [](state &s) {
         vorn_multiply_matrices_to_densematrix(s.m[0], s.m[1], s.dense.data(), 4 * sizeof(uint32_t),
                                               &field().minfo);
     }},
};

TEST(FaultInjectionDeathTest, MultiplicationEndsThroughTheCheckOrCompletes) {
    for (const fault_case &c : multiplication_cases) inject_every_allocation(c);
}

}  // namespace

// ---------------------------------------------------------------------------
// The LU's results: each failed allocation gives VORN_LU_NO_MEMORY with no
// block left behind and no result written
// ---------------------------------------------------------------------------

TEST(FaultInjection, LuResultsReportNoMemoryAndLeaveNothing) {
    gfp &f = field();
    // 4 x 5 of rank 3 (row 4 is row 1 plus row 2), and a square one.
    vorn_matrix *wide = filled(4, 5, {1, 2, 0, 1, 3, 0, 1, 1, 0, 2, 2, 0, 1, 1, 1, 1, 3, 1, 1, 5});
    vorn_matrix *square = filled(4, 4, {2, 1, 0, 0, 1, 3, 1, 0, 0, 1, 4, 1, 1, 0, 1, 5});
    vorn_lu_options o;
    vorn_lu_options_default(&o);
    o.rank_revealing = 1;
    vorn_lu *rank_lu, *square_lu;
    ASSERT_EQ(vorn_lu_factor(wide, &f.ginfo, &o, &rank_lu, nullptr), VORN_LU_OK);
    ASSERT_EQ(vorn_lu_factor(square, &f.ginfo, nullptr, &square_lu, nullptr), VORN_LU_OK);
    vorn_matrix *doubles = vorn_matrix_double_alloc(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) vorn_matrix_double_set(doubles, i, j, i == j ? 4.0 : 1.0 / (i + j + 1));
    vorn_lu *double_lu;
    ASSERT_EQ(vorn_lu_factor(doubles, &vorn_double_gaussian_info, nullptr, &double_lu, nullptr), VORN_LU_OK);

    vorn_matrix *out = nullptr;
    uint32_t det = 7, block[4] = {1, 2, 3, 4};
    double rcond = -1.0;
    const std::vector<std::pair<const char *, std::function<int()>>> calls = {
        {"rank-revealing factor",
         [&] {
             vorn_lu *lu = nullptr;
             const int rc = vorn_lu_factor(wide, &f.ginfo, &o, &lu, nullptr);
             vorn_lu_free(lu);
             return rc;
         }},
        {"kernel", [&] { return vorn_lu_kernel(rank_lu, &f.ginfo, &out); }},
        {"echelon", [&] { return vorn_lu_echelon(wide, &f.ginfo, nullptr, &out, nullptr); }},
        {"inverse", [&] { return vorn_lu_inverse(square_lu, &f.ginfo, &out); }},
        {"determinant", [&] { return vorn_lu_determinant(square_lu, &f.ginfo, &det); }},
        {"transposed solve",
         [&] { return vorn_lu_solve_transpose_densematrix(square_lu, block, 1, 4, &f.gainfo); }},
        {"rcond", [&] { return vorn_lu_rcond(double_lu, doubles, &rcond); }},
        {"equilibrated rcond", [&] { return vorn_lu_rcond_equilibrated(double_lu, doubles, &rcond); }},
        {"pivot growth", [&] { return vorn_lu_pivot_growth(double_lu, doubles, &rcond); }},
    };
    for (const auto &[name, call] : calls) {
        long n = 1;
        for (;; ++n) {
            out = nullptr;
            det = 7;
            for (uint32_t k = 0; k < 4; ++k) block[k] = k + 1;
            vorn_fault::arm(n);
            const int rc = call();
            const long made = vorn_fault::disarm();
            if (made < n) {
                EXPECT_EQ(rc, VORN_LU_OK) << name;
                break;
            }
            EXPECT_EQ(rc, VORN_LU_NO_MEMORY) << name << ", allocation " << n;
            EXPECT_EQ(out, nullptr) << name << ", allocation " << n;
            EXPECT_EQ(det, 7u) << name << ", allocation " << n;
            EXPECT_EQ(block[3], 4u) << name << ", allocation " << n;
            EXPECT_EQ(vorn_fault::outstanding(), 0) << name << ", allocation " << n;
        }
        EXPECT_GT(n, 1) << name << " allocates";
        if (out) vorn_matrix_free(out);
    }
    vorn_lu_free(rank_lu);
    vorn_lu_free(square_lu);
    vorn_lu_free(double_lu);
    vorn_matrix_free(wide);
    vorn_matrix_free(square);
    vorn_matrix_free(doubles);
}
