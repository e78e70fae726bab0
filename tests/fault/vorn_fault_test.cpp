// Allocation failures. The two creation functions must answer every failed
// allocation with null and leave nothing behind, the sparse LU's functions
// with VORN_LU_NO_MEMORY and the everyday operations (transpose, sums,
// scaling, products, compressed arrays) with VORN_MATRIX_NO_MEMORY, leaving
// nothing allocated, every value they made destroyed and their inputs as
// they were. Every other operation has no failure result: for each
// allocation n that a representative call makes, the call runs in a child with the n-th allocation failing, and the
// child must either end through a contract check on the pointer that came
// back null, or complete with consistent lists (and, when the failure was
// never reached, with the same result as an undisturbed run). A case says
// whether its call allocates, and the harness holds it to that.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <atomic>
#include <thread>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "alloc_fault.hpp"
#include "augmentation_ops.hpp"
#include "child.hpp"
#include "dense.hpp"
#include "invariants.hpp"
#include "value_types.hpp"
#include "vorn.h"
#include "vorn.hpp"

using namespace vorn_test;

namespace {

// The function-local static hands out one object per process, so the addresses of its info, ginfo,
// gainfo and minfo stay the same for as long as a test runs. Matrices point at their descriptor
// through vinfo, and this object outlives them.
gfp &field() {
    static gfp f;
    return f;
}

// Maps a signed integer to its residue as the 32-bit word that a GF(p) element stores. Negative
// input is allowed: parallel_operands passes -1, which becomes p - 1.
uint32_t g(int64_t x) { return gfp::of(x); }

// Storing zero counts as a removal here: the case "set removing" relies on put(m, 2, 1, 0) taking
// the element away, and filled skips zeros so that such positions hold no element at all.
void put(vorn_matrix *m, int r, int c, int64_t x) {
    uint32_t v = g(x);
    vorn_matrix_set(m, r, c, &v);
}

// A matrix over GF(p) filled from a row-major table of small integers.
vorn_matrix *filled(int rows, int cols, std::vector<int> values) {
    // The table needs rows * cols numbers, read at i * cols + j. With 3 columns, {1, 0, 2, 0, 0,
    // 3, 4, 5, 0} gives elements at (0, 0), (0, 2), (1, 2), (2, 0) and (2, 1) and leaves four
    // positions without one.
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
    // The position in this list is a matrix's identity: stale uses the same index, error messages
    // name it, and differ compares m[i] of one run with m[i] of the other. A consumed matrix is
    // therefore set to null and its place kept.
    std::vector<vorn_matrix *> m;
    std::vector<vorn_vector *> v;
    // One flag per matrix index, eight in all, so a state may hold at most eight matrices, because
    // consistent reads stale[i] for each matrix that is not null. A set flag limits the check to
    // the row lists.
    std::vector<char> stale = std::vector<char>(8, 0);
    // Raw bytes, so one member serves words, doubles and slot numbers. Code fills it with memcpy
    // or through a put function and knows the value size from the case, or from dense_values where
    // that is set.
    std::vector<unsigned char> dense;
    // The return value of the call, or the value it read. differ compares it first, so a call that
    // ends differently from the reference run is told apart before any matrix is looked at.
    int result = 0;
    // The descriptor of the dense block's values when they own something
    // (slot values): compared by value and destroyed with the state.
    const vorn_value_info *dense_values = nullptr;
};

// What a call asks of the allocator: memory (each allocation is failed in
// turn, and there must be one), nothing at all, or either: a call served
// from the room of an element pool's slab when there is some, which
// depends on the slab's size and so on the build.
enum class asks { memory, nothing, either };

// One operation under test. In each child run_case calls setup and call twice, on two separate
// states, so setup must build the same arguments each time and put everything the call needs into
// the state. What setup allocates is not counted, since the failure is armed after it.
struct fault_case {
    const char *name;
    std::function<void(state &)> setup;
    std::function<void(state &)> call;
    // Defaults to memory, so a case that says nothing fails the test when its call turns out to
    // allocate nothing.
    asks allocation = asks::memory;
};

// Answers with an empty string when the lists are in order and otherwise with the first fault
// found, which run_case prints for the parent. It allocates strings itself and so belongs after
// disarm.
std::string consistent(const state &s) {
    for (size_t i = 0; i < s.m.size(); ++i) {
        if (!s.m[i]) continue;
        // After an elimination that succeeded, the column lists may point at elements in a way
        // that no longer matches the rows, so such a matrix is judged by its row lists. Checking
        // both lists there would report a state the engine is allowed to leave.
        auto ok = s.stale[i] ? row_lists_consistent(s.m[i]) : lists_consistent(s.m[i]);
        if (!ok) return "matrix " + std::to_string(i) + ": " + ok.message();
    }
    for (const vorn_vector *v : s.v) {
        if (!v) continue;
        // Indices must rise strictly, which also rules out a repeated index. For size 6, the lists
        // 1, 4 and 0, 1, 4 pass, while 1, 1 or 4, 2 or one holding a 6 is reported.
        for (const vorn_vector_element *e = v->head; e; e = e->next)
            if (e->index >= static_cast<uint32_t>(v->size) || (e->next && e->next->index <= e->index))
                return "vector list out of order or out of range";
    }
    return "";
}

// Equal values: bytes, or for values that own a slot (further down) the
// values their slots hold.
bool same_value(const vorn_value_info *vi, const void *a, const void *b);

// Every position of every matrix, the dense block, the result.
std::string differ(const state &a, const state &b) {
    // Both states come from the same setup, which is why their lists of matrices and vectors have
    // equal length and can be walked with one index. An empty string means that no difference was
    // found.
    if (a.result != b.result) return "result differs";
    if (a.dense_values) {
        const size_t size = a.dense_values->sizeof_value;
        if (a.dense.size() != b.dense.size()) return "dense block differs";
        // Steps by whole values and stops when fewer than size bytes remain, so a tail shorter
        // than one value is not read as a value.
        for (size_t at = 0; at + size <= a.dense.size(); at += size)
            if (!same_value(a.dense_values, &a.dense[at], &b.dense[at]))
                return "dense block differs at byte " + std::to_string(at);
    } else if (a.dense != b.dense) {
        // Without a descriptor the bytes themselves must agree. This covers bytes beyond the
        // result as well: a state whose block is three bytes longer than its product has those
        // three compared too.
        return "dense block differs";
    }
    for (size_t i = 0; i < a.m.size(); ++i) {
        const vorn_matrix *x = a.m[i], *y = b.m[i];
        // Two nulls mean that both runs consumed the matrix, which counts as equal. One null means
        // that the operation freed it in one run and kept it in the other, and that is a
        // difference in behaviour even if every remaining value agrees.
        if (!x || !y) {
            if (x != y && (!x || !y)) return "matrix " + std::to_string(i) + " consumed in one run only";
            continue;
        }
        if (x->n_rows != y->n_rows || x->n_cols != y->n_cols) return "shape differs";
        size_t size = x->vinfo->sizeof_value;
        // One value's worth of raw room for each side, sized from the descriptor because the cases
        // mix 4-byte and 8-byte values. Slot values arrive as slot numbers, so the comparison has
        // to go through same_value and not through the bytes.
        std::vector<unsigned char> u(size), v(size);
        for (int r = 0; r < x->n_rows; ++r)
            for (int c = 0; c < x->n_cols; ++c) {
                // Reading by position makes this a comparison of values and not of lists: how the
                // elements are linked or where they lie plays no part. The lists themselves are
                // judged by consistent.
                vorn_matrix_get(x, r, c, u.data());
                vorn_matrix_get(y, r, c, v.data());
                if (!same_value(x->vinfo, u.data(), v.data()))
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
            // Each buffer is one 32-bit word, so a vector compared here must hold 4-byte values.
            // The cases use GF(p) words and slot numbers, which both fit.
            uint32_t u, w;
            vorn_vector_get(x, n, &u);
            vorn_vector_get(y, n, &w);
            if (!same_value(x->vinfo, &u, &w)) return "vector differs at " + std::to_string(n);
        }
    }
    return "";
}

// The exit codes by which a child tells its parent what happened. The two good ones differ in
// whether the failure was reached: completed ends the parent's loop, completed_after_failure makes
// it go on with the next allocation. The other two are reported as test failures.
enum child_exit { completed = 0, completed_after_failure = 10, inconsistent = 2, wrong_result = 3 };

// In the child: an undisturbed run for reference, then the run whose n-th
// allocation fails.
[[noreturn]] void run_case(const fault_case &c, long n) {
    // ref runs first and undisturbed, which also brings function-local objects such as field()
    // into being before anything can fail. Only then is st set up and its call made under the
    // armed failure.
    state ref, st;
    c.setup(ref);
    c.call(ref);
    c.setup(st);
    // Armed after both setups and disarmed right behind the call, so allocation 1 is the first one
    // that the call itself makes. Moving a setup or a check between the two lines would shift the
    // numbering and fail allocations that do not belong to the operation.
    vorn_fault::arm(n);
    c.call(st);
    long made = vorn_fault::disarm();
    // The lists must be sound whether or not the failure was reached, so this comes before the
    // number of allocations is looked at.
    if (std::string err = consistent(st); !err.empty()) {
        std::fprintf(stderr, "inconsistent after the call: %s\n", err.c_str());
        // _exit ends the process without flushing stdio, so the message has to be pushed out by
        // hand or the parent could receive an empty report.
        std::fflush(stderr);
        _exit(inconsistent);
    }
    // When the failure was reached the result may differ from the reference, so only consistency
    // is asked for. If made is 3 and n is 3, the third allocation failed and the run stops here.
    // With n at 4 nothing failed and the comparison below follows.
    if (made >= n) _exit(completed_after_failure);
    if (std::string err = differ(ref, st); !err.empty()) {
        std::fprintf(stderr, "%s\n", err.c_str());
        std::fflush(stderr);
        _exit(wrong_result);
    }
    _exit(completed);
}

// The line of a contract check on pointers, "vorn_<module>.cpp:<line>:
// failed assertion `<text>'", the text a local or a member of one, or a
// condition joining a few of them: the report of an allocation that came
// back null.
bool null_pointer_check(const std::string &line) {
    // strchr also finds the terminating null of its set, so a null character would count as a
    // member of any set without the test on c.
    auto is = [](const char *set, char c) { return c && std::strchr(set, c) != nullptr; };
    const char *lower = "abcdefghijklmnopqrstuvwxyz_", *digit = "0123456789";
    // The cursor shared by the two lambdas below. It moves over characters that have been
    // accepted, so it cannot pass the end of the line, which compare needs of its starting
    // position.
    size_t i = 0;
    auto run = [&](const char *set) {
        // Takes the longest stretch of characters from the set and demands at least one, so a line
        // without a module name or without a line number does not match.
        size_t from = i;
        while (i < line.size() && is(set, line[i])) ++i;
        return i > from;
    };
    // Advances the cursor when the whole text stands at it and leaves it alone otherwise.
    auto lit = [&](const char *text) {
        size_t n = std::strlen(text);
        if (line.compare(i, n, text) != 0) return false;
        i += n;
        return true;
    };
    // Read from left to right, each step starting where the previous one stopped. For
    // "vorn_matrix.cpp:120: failed assertion `e'" and a newline, the steps take "vorn_", "matrix",
    // ".cpp:", "120", the fixed words, "e" and the closing quote. The last test refuses anything
    // after the newline, such as a second message. The quote is missing from the set of the long
    // run, so that run stops in front of it.
    return lit("vorn_") && run(lower) && lit(".cpp:") && run(digit) && lit(": failed assertion `") &&
           i < line.size() && is(lower, static_cast<char>(std::tolower(line[i]))) &&
           run("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789.->&|!() ") && lit("'\n") &&
           i == line.size();
}

// Fails allocation 1, 2, ... of the call in turn until a run completes
// without reaching the failure. A case that allocates must have allocated
// at least once by then; one that does not must complete at once.
void inject_every_allocation(const fault_case &c) {
    SCOPED_TRACE(c.name);
    // An upper bound on the runs, so that a call whose number of allocations grows without end
    // fails the test and does not loop forever.
    constexpr long limit = 100000;
    std::set<std::string> reports;
    long n = 1;
    for (; n < limit; ++n) {
        // Each run gets a process of its own, because a failed check aborts. The parent sees the
        // abort as a signal and can go on with the next allocation.
        child_result r = run_in_child([&] { run_case(c, n); });
        // The way out for a good case: allocation n was not reached and the result matched the
        // reference. The number of allocations is then n - 1, so leaving at n = 5 means four were
        // failed in turn.
        if (r.signal == 0 && r.exit_code == completed) break;
        if (r.signal == 0 && r.exit_code == completed_after_failure) continue;
        // An abort is accepted when standard output stayed empty and standard error is exactly one
        // check on a pointer. An abort for another reason, such as a corrupted heap, brings other
        // text and falls through to the failure below.
        if (r.signal == SIGABRT && r.out.empty() && null_pointer_check(r.err)) {
            // Keeps the text from the backquote on, without the line number, and the set merges
            // repeats. Ten allocations that end at the same condition are therefore printed once.
            reports.insert(r.err.substr(r.err.find('`')));
            continue;
        }
        ADD_FAILURE() << "allocation " << n << ": signal " << r.signal << ", exit " << r.exit_code
                      << ", stderr: " << r.err;
        return;
    }
    if (n == limit) ADD_FAILURE() << "still allocating after " << limit - 1 << " allocations";
    // Leaving at n = 1 means that the first run already completed without a failure. A case meant
    // to test failures would then have tested none, so it is reported instead of passing silently.
    if (c.allocation == asks::memory && n == 1) ADD_FAILURE() << "allocates nothing: no failure was injected";
    if (c.allocation == asks::nothing && n > 1)
        ADD_FAILURE() << "allocates " << n - 1 << " time(s), none expected";
    std::string seen;
    // The last character of each report is the newline that null_pointer_check insisted on. It is
    // dropped so that the summary stays on one line.
    for (const auto &s : reports) seen.append(" ").append(s, 0, s.size() - 1);
    std::printf("[ fault    ] %s: %ld allocation(s);%s\n", c.name, n - 1, seen.c_str());
}

// ---------------------------------------------------------------------------
// Creation: null at every failed allocation, nothing left allocated, and the
// zero value never written.
// ---------------------------------------------------------------------------

int zero_calls;
// A 32-bit value type whose zero function counts its calls. With it the creation tests can see
// when the matrix or vector writes its zero value, which has to wait until the allocations have
// succeeded.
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

// Runs in the test process and not in a child, since creation answers a failure with null and does
// not abort. The loop raises n until a creation needs fewer than n allocations, and that one is
// the run that succeeds.
TEST(FaultInjection, MatrixAllocReturnsNullAndLeavesNothing) {
    // The shapes without rows, without columns and without both are listed because the same four
    // allocations are expected of them. An empty shape that asked for less would show in the count
    // at the end.
    for (auto [rows, cols] : {std::pair{3, 4}, std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
        long n = 1;
        for (;; ++n) {
            // Reset for each attempt, since the counter is a global: one zero call is expected of
            // a creation that succeeds and none of one that fails.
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
            // Reached with a matrix in hand only when the expectation above has already failed.
            // Freeing it keeps that one failure from adding leftover blocks to the following
            // attempts.
            if (m) vorn_matrix_free(m);
        }
        // The loop ends at the first n that is not reached, so n is 5 when four allocations are
        // made.
        EXPECT_EQ(n - 1, 4) << "header, row heads, column heads, zero value";
    }
}

TEST(FaultInjection, VectorAllocReturnsNullAndLeavesNothing) {
    // Size 0 is expected to make the same two allocations as size 5, so an empty vector has its
    // header and its zero value like any other.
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
    // The six triples are (2, 1) = 4, (0, 2) = 5, (1, 0) = 6, (2, 1) = 7, (0, 0) = 0 and (1, 1) =
    // 8. Position (2, 1) comes twice with different values, so a result that keeps the wrong one
    // differs from the reference.
    const int rows[] = {2, 0, 1, 2, 0, 1};
    const int cols[] = {1, 2, 0, 1, 0, 1};
    const uint32_t values[] = {g(4), g(5), g(6), g(7), g(0), g(8)};
    vorn_matrix_set_entries(m, 6, rows, cols, values);
}

// Each entry names its call, its setup, the call itself and what the call may ask of the
// allocator. An overwrite, a removal, a clear, a free and a read are held to no allocation. The
// insertions that may find room in storage already there are marked either.
const fault_case storage_cases[] = {
    {"set creating an element", three_by_three, [](state &s) { put(s.m[0], 1, 1, 6); }, asks::either},
    {"set overwriting", three_by_three, [](state &s) { put(s.m[0], 1, 2, 7); }, asks::nothing},
    {"set removing", three_by_three, [](state &s) { put(s.m[0], 2, 1, 0); }, asks::nothing},
    {"set into an empty matrix", empty_three_by_three, [](state &s) { put(s.m[0], 1, 2, 6); }},
    {"set_entries", empty_three_by_three, [](state &s) { set_entries(s.m[0]); }},
    {"set_entries, doubles", [](state &s) { s.m = {vorn_matrix_double_alloc(3, 3)}; },
     [](state &s) {
         // Position (2, 1) appears as 4.0 and then again as 0.0, so here the repeated position
         // ends in a zero, unlike in the case before.
         const int rows[] = {2, 0, 2, 1};
         const int cols[] = {1, 2, 1, 0};
         const double values[] = {4.0, 5.0, 0.0, 6.5};
         vorn_matrix_set_entries(s.m[0], 4, rows, cols, values);
     }},
    {"set after removing", three_by_three,
     [](state &s) {
         // The removal comes first on purpose of the count: the element it gives back serves the
         // new one at (1, 1), so the pair of calls must get by without an allocation. In the other
         // order the insertion could need one.
         put(s.m[0], 2, 1, 0);
         put(s.m[0], 1, 1, 6);
     },
     asks::nothing},
    {"find_or_create into an empty matrix", empty_three_by_three,
     [](state &s) {
         vorn_element *e;
         // A zero return means that the element was created, and it then has no value yet. The
         // caller has to write one before the matrix is read, as the comparison with the reference
         // run does.
         if (!vorn_matrix_find_or_create_element(s.m[0], 2, 2, &e))
             *static_cast<uint32_t *>(VORN_M_VALUE(e)) = 9;
     }},
    {"find_or_create", three_by_three,
     [](state &s) {
         vorn_element *e;
         if (!vorn_matrix_find_or_create_element(s.m[0], 1, 0, &e))
             *static_cast<uint32_t *>(VORN_M_VALUE(e)) = 9;
     },
     asks::either},
    {"identity", [](state &s) { s.m = {vorn_matrix_alloc(4, 3, &field().info)}; },
     [](state &s) { vorn_matrix_identity(s.m[0]); }},
    {"identity over elements", three_by_three, [](state &s) { vorn_matrix_identity(s.m[0]); }},
    {"copy",
     [](state &s) {
         // The destination holds two elements and the source five, so the copy cannot get by with
         // the elements that the destination already has.
         s.m = {filled(3, 3, {0, 0, 7, 0, 0, 0, 0, 8, 0}), filled(3, 3, {1, 0, 2, 0, 0, 3, 4, 5, 0})};
     },
     [](state &s) { vorn_matrix_copy(s.m[0], s.m[1]); }},
    {"clear", three_by_three, [](state &s) { vorn_matrix_clear(s.m[0]); }, asks::nothing},
    {"free", three_by_three,
     [](state &s) {
         vorn_matrix_free(s.m[0]);
         // The state must forget the freed matrix, because consistent and differ walk through m
         // afterwards and skip a place only when it is null.
         s.m[0] = nullptr;
     },
     asks::nothing},
    {"get", three_by_three,
     [](state &s) {
         uint32_t v;
         vorn_matrix_get(s.m[0], 2, 1, &v);
         s.result = static_cast<int>(v);
     },
     asks::nothing},
    {"fix_col_pointers", three_by_three, [](state &s) { vorn_matrix_fix_col_pointers(s.m[0]); }},
    {"fix_row_pointers", three_by_three, [](state &s) { vorn_matrix_fix_row_pointers(s.m[0]); }},
    {"double_set",
     [](state &s) {
         // One element is stored during setup, so the storage that an element needs exists before
         // the call. Whether the second element fits into it depends on the library's build, hence
         // the mark either.
         s.m = {vorn_matrix_double_alloc(2, 2)};
         vorn_matrix_double_set(s.m[0], 0, 0, 1.5);
     },
     [](state &s) { vorn_matrix_double_set(s.m[0], 1, 0, 2.5); }, asks::either},
    {"double_print",
     [](state &s) {
         s.m = {vorn_matrix_double_alloc(2, 2)};
         vorn_matrix_double_set(s.m[0], 0, 1, 1.5);
     },
     [](state &s) { vorn_matrix_double_print(s.m[0]); }, asks::nothing},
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
         // three_by_three assigns the list of matrices afresh, so the second matrix has to be
         // added after it. Both have three rows, and the call is held to making no allocation.
         three_by_three(s);
         s.m.push_back(vorn_matrix_alloc(3, 4, &field().info));
     },
     [](state &s) { vorn_matrix_transfer_cols(s.m[0], 1, 2, s.m[1], 0); }, asks::nothing},
    {"transfer_cols, then set in both",
     [](state &s) {
         three_by_three(s);
         s.m.push_back(vorn_matrix_alloc(3, 4, &field().info));
     },
     [](state &s) {
         // The transfer alone needs no memory, as the case above demands. The two insertions after
         // it do, one in each matrix, so this case checks that both matrices can still take new
         // elements once elements have passed from one to the other.
         vorn_matrix_transfer_cols(s.m[0], 1, 2, s.m[1], 0);
         put(s.m[1], 1, 3, 8);
         put(s.m[0], 1, 1, 9);
     }},
    {"del_row", three_by_three, [](state &s) { vorn_matrix_del_row(s.m[0], 1); }, asks::nothing},
    {"del_col", three_by_three, [](state &s) { vorn_matrix_del_col(s.m[0], 0); }, asks::nothing},
    {"print_pointers", three_by_three, [](state &s) { vorn_matrix_print_pointers(s.m[0]); }, asks::nothing},
};

TEST(FaultInjectionDeathTest, EditingOperationsEndThroughTheCheckOrComplete) {
    for (const fault_case &c : editing_cases) inject_every_allocation(c);
}

void small_vector(state &s) {
    // Leaves elements at 1 and 4 of a vector of size 6, with the values 2 and 5. The cases below
    // then insert before the first, between the two and after the last.
    s.v = {vorn_vector_alloc(6, &field().info)};
    for (int n : {1, 4}) {
        uint32_t x = g(n + 1);
        vorn_vector_set(s.v[0], n, &x);
    }
}

const fault_case vector_cases[] = {
    {"vector_set into an empty vector", [](state &s) { s.v = {vorn_vector_alloc(6, &field().info)}; },
     [](state &s) {
         // Index 3 in a vector without elements: there is no room from earlier insertions, so the
         // case must allocate.
         uint32_t x = 7;
         vorn_vector_set(s.v[0], 3, &x);
     }},
    {"vector_set creating", small_vector,
     [](state &s) {
         // Index 2 falls between the stored indices 1 and 4, so a new element has to be linked
         // into the middle of the list.
         uint32_t x = 7;
         vorn_vector_set(s.v[0], 2, &x);
     },
     asks::either},
    {"vector_set_nonzero", small_vector,
     [](state &s) {
         // Index 0 lies before the first stored index, 1, so an element made here becomes the new
         // head of the list.
         uint32_t x = 0;
         vorn_vector_set_nonzero(s.v[0], 0, &x);
     },
     asks::either},
    {"vector_find_or_create", small_vector,
     [](state &s) {
         // Index 5 is the last position and lies behind the stored index 4, so the new element
         // goes to the end of the list.
         vorn_vector_element *e;
         if (!vorn_vector_find_or_create_element(s.v[0], 5, &e))
             *static_cast<uint32_t *>(vorn_vector_element_value(e)) = 3;
     },
     asks::either},
    {"vector_set_zero", small_vector, [](state &s) { vorn_vector_set_zero(s.v[0], 4); }, asks::nothing},
    {"vector_free", small_vector,
     [](state &s) {
         vorn_vector_free(s.v[0]);
         s.v[0] = nullptr;
     },
     asks::nothing},
};

TEST(FaultInjectionDeathTest, VectorOperationsEndThroughTheCheckOrComplete) {
    for (const fault_case &c : vector_cases) inject_every_allocation(c);
}

// ---------------------------------------------------------------------------
// Elimination: a system with a row exchange and fill-in, one whose free
// variable is accepted, and one that fails
// ---------------------------------------------------------------------------

void system_4x4(state &s) { s.m = {filled(4, 4, {0, 2, 0, 1, 1, 0, 3, 0, 0, 0, 1, 4, 2, 1, 0, 0})}; }
// Row 1 is twice row 0 and vanishes once column 0 is eliminated, and column 1 has no element.
// Unknown 1 is therefore free, which the underspecified calls accept.
void free_variable_3x3(state &s) { s.m = {filled(3, 3, {1, 0, 0, 2, 0, 0, 0, 0, 1})}; }
// Column 1 has no element, so no row can supply its pivot, and row 1 still holds an entry after
// column 0 is eliminated: (2, 0, 0) minus twice (1, 0, 1) is (0, 0, -2).
void failing_3x3(state &s) { s.m = {filled(3, 3, {1, 0, 1, 2, 0, 0, 0, 0, 1})}; }
// An arrow pointing down: the last row and column full, the diagonal, and
// row 0 reaching every column, so that eliminating column 0 fills every
// row and the fill-in outgrows the room the matrix's elements left.
void arrow_12x12(state &s) {
    // The later assignments win where the patterns cross: the corner (11, 11) is first 2 and then
    // 1, and (0, 0) is set to 3 at the end. Of the 144 positions, 54 are filled: 12 in each of the
    // first and last rows and 3 in each of the ten between.
    std::vector<int> a(144, 0);
    for (int i = 0; i < 12; ++i)
        a[i * 12 + i] = 2, a[i * 12 + 11] = a[11 * 12 + i] = 1, a[i] = 1, a[i * 12] = 1;
    a[0] = 3;
    s.m = {filled(12, 12, a)};
}

// Puts a dense block with K words per row beside the coefficient matrix. The system function runs
// first, because the height of the block is read from the matrix it makes.
template <size_t K>
void with_block(state &s, void (*system)(state &)) {
    system(s);
    s.dense.assign(static_cast<size_t>(s.m[0]->n_rows) * K * sizeof(uint32_t), 0);
    for (size_t i = 0; i < s.dense.size() / sizeof(uint32_t); ++i) {
        // The values run 1, 2, 3, 4, 5 and start again. Four rows with K = 2 get 1 to 5 and then
        // 1, 2, 3, so the two columns differ.
        uint32_t x = g(static_cast<int64_t>(i % 5) + 1);
        std::memcpy(s.dense.data() + i * sizeof x, &x, sizeof x);
    }
}

// The engine consumes the coefficient matrix: freed on -1, stale on 0.
void consumed(state &s, int result) {
    // The result is kept before anything else, since differ compares it. Zero means that the
    // matrix still exists with unreliable column lists, so it is marked stale; any other value
    // means that it is gone, so its pointer is cleared and nobody frees or reads it again.
    s.result = result;
    if (result != 0)
        s.m[0] = nullptr;
    else
        s.stale[0] = 1;
}

// The callback for a free unknown: it writes 5 as the first value of that row of the block and
// accepts by returning 1. With two right-hand sides the second value of the row stays as the
// engine left it.
int accept_writing_five(void *, uint32_t, void *row) {
    uint32_t x = 5;
    std::memcpy(row, &x, sizeof x);
    return 1;
}

// Appends the right-hand sides as matrix 1, after the system function has set matrix 0. They are
// two full columns of 3, from which (0, 1) is then removed so that they have a gap.
void sparse_rhs(state &s, void (*system)(state &)) {
    system(s);
    s.m.push_back(filled(s.m[0]->n_rows, 2, std::vector<int>(static_cast<size_t>(s.m[0]->n_rows) * 2, 3)));
    put(s.m[1], 0, 1, 0);
}

// A system over doubles whose first diagonal position is empty, so column 0 needs a row exchange,
// with the right-hand side 1, 2, 3 in the dense block.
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

// Each call passes its result to consumed, so that the state records whether the matrix survived.
// The cases vary the entry point, the shape of the right-hand sides and the outcome: solved,
// solved with a free unknown accepted, and failing.
const fault_case elimination_cases[] = {
    {"densevector", [](state &s) { with_block<1>(s, system_4x4); },
     [](state &s) {
         consumed(s, vorn_gaussian_densevector(s.m[0], &field().ginfo, s.dense.data(), &field().gainfo));
     }},
    {"densematrix", [](state &s) { with_block<2>(s, system_4x4); },
     [](state &s) {
         // The stride is given in bytes: two words per row are 8 bytes. This case also uses the
         // descriptor ginfo_scored, where the neighbouring ones use ginfo.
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
    {"densevector, much fill-in", [](state &s) { with_block<1>(s, arrow_12x12); },
     [](state &s) {
         consumed(s, vorn_gaussian_densevector(s.m[0], &field().ginfo, s.dense.data(), &field().gainfo));
     }},
    {"matrix, much fill-in",
     [](state &s) {
         // Right-hand sides in row 0 alone: eliminating column 0 fills them
         // into every row.
         arrow_12x12(s);
         std::vector<int> b(24, 0);
         // Row 0 alone has right-hand sides, 1 and 2. Since column 0 of the arrow is full,
         // eliminating it adds a multiple of row 0 to each other row, so the sparse right-hand
         // sides gain elements where they had none.
         b[0] = 1, b[1] = 2;
         s.m.push_back(filled(12, 2, b));
     },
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
    // The product is [0 9 2], [6 0 9], [0 24 5]. The result matrix starts with 9 at (0, 0), which
    // has to disappear, and with 7 at (2, 2), which has to become 5, so removal and overwriting
    // are both met.
    s.m = {filled(3, 3, {1, 0, 2, 0, 3, 0, 4, 0, 5}), filled(3, 3, {0, 1, 0, 2, 0, 3, 0, 4, 1}),
           filled(3, 3, {9, 0, 0, 0, 0, 0, 0, 0, 7})};
}

const fault_case multiplication_cases[] = {
    {"multiply_matrices", operands,
     [](state &s) { vorn_multiply_matrices(s.m[0], s.m[1], s.m[2], &field().minfo); }},
    {"multiply_matrices into an empty result",
     [](state &s) {
         operands(s);
         // Emptied after operands has filled it. The same product is thereby also built into a
         // result that holds no elements.
         vorn_matrix_clear(s.m[2]);
     },
     [](state &s) { vorn_multiply_matrices(s.m[0], s.m[1], s.m[2], &field().minfo); }},
    {"multiply_matrices into the right operand", operands,
     [](state &s) { vorn_multiply_matrices(s.m[0], s.m[1], s.m[1], &field().minfo); }},
    {"multiply_matrices, doubles",
     [](state &s) {
         // The 3 x 3 matrix is multiplied by itself, both operands being the same object, and the
         // result goes into a separate empty matrix. The dense block that double_system leaves
         // behind plays no part in the call.
         double_system(s);
         s.m.push_back(vorn_matrix_double_alloc(3, 3));
     },
     [](state &s) { vorn_multiply_matrices(s.m[0], s.m[0], s.m[1], &vorn_double_multiply_info); }},
    {"multiply_matrices_to_densematrix",
     [](state &s) {
         operands(s);
         // Three rows of four words for a product of three columns, so each row ends in one word
         // that is not part of the product. The fill is the same in both runs, which keeps a byte
         // comparison meaningful.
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

// The products over three threads: the executor is made in the child, on
// the first use, before any failure is armed, and lives until the child
// ends. A failure in any thread ends the child through its check.
const vorn_executor *three_threads() {
    // setup calls this before the failure is armed, so when the product asks for the executor
    // again it gets the existing one and the thread creation does not count among the failed
    // allocations.
    static vorn_executor *ex = vorn_thread_executor_create(3);
    return ex;
}

void parallel_operands(state &s) {
    (void)three_threads();
    s.m = {vorn_matrix_alloc(40, 40, &field().info), vorn_matrix_alloc(40, 40, &field().info),
           vorn_matrix_alloc(40, 40, &field().info)};
    // Sums that cancel, too: (i, i + 1) meets 1 * 1 and 1 * (p - 1).
    for (int i = 0; i < 40; ++i) {
        // Each row of the left operand holds two elements and each row of the right one three. The
        // columns (i + 1), (i - 1) and 7i, taken mod 40, do not collide: 6i mod 40 is even and so
        // is neither 1 nor 39.
        put(s.m[0], i, i, 1);
        put(s.m[0], i, (i + 1) % 40, 1);
        put(s.m[1], i, (i + 1) % 40, i % 2 ? 1 : -1);
        put(s.m[1], (i + 2) % 40, (i + 1) % 40, 3);
        put(s.m[1], i, (i * 7) % 40, 2);
    }
}

const fault_case parallel_multiplication_cases[] = {
    {"multiply_matrices_parallel into an empty result", parallel_operands,
     [](state &s) { vorn_multiply_matrices_parallel(s.m[0], s.m[1], s.m[2], &field().minfo, three_threads()); }},
    {"multiply_matrices_parallel, scattered doubles",
     [](state &s) {
         (void)three_threads();
         // The left operand has elements on the antidiagonal where row and column are more than 64
         // apart: rows 0, 3, ..., 30 and 99, 102, ..., 129, which makes 22. The right one holds
         // 2.0 in column 0 of the even rows. Row 3 meets row 126, giving 4.0 * 2.0 = 8 at (3, 0).
         s.m = {vorn_matrix_double_alloc(130, 130), vorn_matrix_double_alloc(130, 2),
                vorn_matrix_double_alloc(130, 2)};
         for (int i = 0; i < 130; i += 3)
             if (std::abs(129 - 2 * i) > 64) vorn_matrix_double_set(s.m[0], i, 129 - i, i + 1.0);
         for (int i = 0; i < 130; i += 2) vorn_matrix_double_set(s.m[1], i, i % 2, 2.0);
     },
     [](state &s) {
         vorn_multiply_matrices_parallel(s.m[0], s.m[1], s.m[2], &vorn_double_multiply_info, three_threads());
     }},
    // Every other row of the left operand empty, the others full: an
    // estimate from spread rows falls short, and pieces wait for a run of
    // their own.
    {"multiply_matrices_parallel, larger than its estimate",
     [](state &s) {
         (void)three_threads();
         s.m = {vorn_matrix_alloc(512, 512, &field().info), vorn_matrix_alloc(512, 512, &field().info),
                vorn_matrix_alloc(512, 512, &field().info)};
         for (int i = 0; i < 512; ++i)
             for (int k = 0; k < 8; ++k) {
                 // An odd row of the left operand has eight elements, each meeting eight on the
                 // right. Their columns are 37i + 61(k + l) mod 512 with k + l from 0 to 14, so
                 // the 64 terms fall on 15 positions, while an even row gives none.
                 if (i % 2) put(s.m[0], i, (i * 37 + k * 61) % 512, k + 1);
                 put(s.m[1], i, (i + 61 * k) % 512, 2);
             }
     },
     [](state &s) { vorn_multiply_matrices_parallel(s.m[0], s.m[1], s.m[2], &field().minfo, three_threads()); }},
    {"multiply_matrices_to_densematrix_parallel",
     [](state &s) {
         // The dense block is 40 rows of 40 words with no room between the rows, so the stride
         // handed to the call is 40 * sizeof(uint32_t) bytes.
         parallel_operands(s);
         s.dense.assign(40 * 40 * sizeof(uint32_t), 0x11);
     },
     [](state &s) {
         vorn_multiply_matrices_to_densematrix_parallel(s.m[0], s.m[1], s.dense.data(), 40 * sizeof(uint32_t),
                                                        &field().minfo, three_threads());
     }},
};

TEST(FaultInjectionDeathTest, ParallelMultiplicationEndsThroughTheCheckOrCompletes) {
    for (const fault_case &c : parallel_multiplication_cases) inject_every_allocation(c);
}

// Null at every failed allocation of the thread executor's creation, with
// nothing left allocated and no thread left running. The C library keeps
// the stacks (and their thread storage) of ended threads for the next ones:
// one executor made and freed first fills that cache, so that what is left
// afterwards would be the executor's. Only the creating thread's
// allocations are failed: the new threads' own start-up allocates too.
TEST(FaultInjection, ThreadExecutorCreateReturnsNullAndLeavesNothing) {
    vorn_thread_executor_free(vorn_thread_executor_create(4));
    long n = 1;
    for (;; ++n) {
        // The second argument restricts the failures to the calling thread. What a new thread
        // allocates at its start depends on timing and is not the library's request.
        vorn_fault::arm(n, true);
        vorn_executor *ex = vorn_thread_executor_create(4);
        long made = vorn_fault::disarm();
        if (made < n) {
            ASSERT_NE(ex, nullptr);
            vorn_thread_executor_free(ex);
            break;
        }
        EXPECT_EQ(ex, nullptr) << "allocation " << n;
        EXPECT_EQ(vorn_fault::outstanding(), 0) << "allocation " << n;
        // On the expected path ex is null here, so this line also requires that freeing a null
        // executor does nothing. If a creation wrongly succeeds, the executor is released and the
        // next attempt starts without extra threads.
        vorn_thread_executor_free(ex);
    }
    // A lower bound and not an exact count, because what the creation of a thread asks for belongs
    // to the C library.
    EXPECT_GE(n - 1, 2) << "the executor, its threads' handles";
}

// ---------------------------------------------------------------------------
// Values that own a resource without allocating
// ---------------------------------------------------------------------------

// GF(p) values, each one a slot of a fixed table: every value made takes a
// slot and destroy returns it, so a value left undestroyed or destroyed
// twice shows in the count of slots in use (a second destroy stops the
// test), and no allocation of the value type disturbs the count of the
// library's. A result written over one of its operands keeps that slot.
struct slot_gfp {
    // The table holds 16384 values, and the tests have to stay below that with everything alive at
    // once, since put_new aborts when no slot is left. beyond_estimate chooses fewer elements for
    // owning values for this reason.
    static constexpr uint32_t n_slots = 1 << 14;
    // The number that a value stands for, indexed by slot. A matrix element stores the slot number
    // alone, so two equal values in different places have different bytes.
    uint32_t value[n_slots] = {};
    // A stack of the slots not in use, of which the first n_free entries count. put_new pops from
    // its end and destroy pushes there, so the slot given back last is the next one handed out.
    uint32_t free_slots[n_slots];
    uint32_t n_free = n_slots;
    // Tells a slot in use from a free one, which is how destroy notices a value destroyed twice or
    // a number that was not handed out.
    bool used[n_slots] = {};
    // Values made minus values destroyed. The tests take it before and after a call: unchanged
    // after a failed call means that nothing was leaked or destroyed too much.
    long live = 0;
    vorn_value_info info{};
    vorn_gaussian_info ginfo{};
    vorn_gaussianaugmentation_info gainfo{};
    vorn_multiply_info minfo{};

    static slot_gfp *self(void *c) { return static_cast<slot_gfp *>(c); }
    static uint32_t slot(const void *v) { return *static_cast<const uint32_t *>(v); }
    // A value is looked up through its slot number, so v must point at a value that was made and
    // not yet destroyed. Bytes that hold no slot number would index the table at random.
    uint32_t get(const void *v) const { return value[slot(v)]; }
    std::mutex lock;  // the LU over threads makes and destroys values at once
    // Makes a value in raw storage: takes a slot, sets its number and writes the slot's number to
    // v. What v held before is not looked at, so calling this on a live value would lose its slot
    // and leave live one too high.
    void put_new(void *v, uint32_t x) {
        std::lock_guard<std::mutex> held(lock);
        if (n_free == 0) std::abort();
        const uint32_t t = free_slots[--n_free];
        used[t] = true;
        value[t] = x;
        std::memcpy(v, &t, sizeof t);
        ++live;
    }
    // An arithmetic result may be written over one of its operands. The storage then already owns
    // a slot, whose number is replaced, and live stays as it is. Otherwise out is raw and gets a
    // new slot. Taking a new slot in the first case would leave the old one without an owner.
    void put_result(const void *a, const void *b, void *out, uint32_t x) {
        if (out == a || out == b)
            value[slot(out)] = x;
        else
            put_new(out, x);
    }
    void destroy(void *v) {
        std::lock_guard<std::mutex> held(lock);
        const uint32_t t = slot(v);
        // The range is tested first, because used has n_slots entries and garbage bytes may give a
        // far larger number.
        if (t >= n_slots || !used[t]) std::abort();
        used[t] = false;
        free_slots[n_free++] = t;
        --live;
    }

    slot_gfp() {
        // Filled backwards so that the last entry, which is popped first, is 0. The slots are then
        // handed out as 0, 1, 2 and so on, until the first one comes back.
        for (uint32_t t = 0; t < n_slots; ++t) free_slots[t] = n_slots - 1 - t;
        info.sizeof_value = sizeof(uint32_t);
        info.zero = [](void *c, void *out) { self(c)->put_new(out, 0); };
        info.one = [](void *c, void *out) { self(c)->put_new(out, 1); };
        info.is_zero = [](void *c, const void *v) { return self(c)->get(v) == 0 ? 1 : 0; };
        // A copy takes a slot of its own with the same number in it. Source and copy are then
        // destroyed independently.
        info.copy = [](void *c, const void *src, void *dest) { self(c)->put_new(dest, self(c)->get(src)); };
        info.destroy = [](void *c, void *v) { self(c)->destroy(v); };
        // The library hands this pointer back as the first argument of each function above, and
        // self turns it back into the table. The functions capture nothing and so convert to plain
        // function pointers.
        info.context = this;
        // The operands are looked up before put_result is entered, as arguments, so the result is
        // right even when out is one of them: the number is computed before the slot is
        // overwritten.
        auto divide = [](void *c, const void *a, const void *b, void *out) {
            self(c)->put_result(a, b, out, gfp::div(self(c)->get(a), self(c)->get(b)));
        };
        auto multiply = [](void *c, const void *a, const void *b, void *out) {
            self(c)->put_result(a, b, out, gfp::mul(self(c)->get(a), self(c)->get(b)));
        };
        auto subtract = [](void *c, const void *a, const void *b, void *out) {
            self(c)->put_result(a, b, out, gfp::sub(self(c)->get(a), self(c)->get(b)));
        };
        auto add = [](void *c, const void *a, const void *b, void *out) {
            self(c)->put_result(a, b, out, gfp::add(self(c)->get(a), self(c)->get(b)));
        };
        ginfo = {&info, divide, multiply, subtract, nullptr, this};
        gainfo = {&info, &info, divide, multiply, subtract, this};
        minfo = {&info, &info, &info, multiply, add, this};
    }
    // The descriptors hold the address of this object and of its own info, so a copy would carry
    // pointers into the original.
    slot_gfp(const slot_gfp &) = delete;
};

// One table for the whole process. Its address serves as the mark of owning values, as in
// same_value and live_values, which compare a descriptor with &slots().info.
slot_gfp &slots() {
    static slot_gfp t;
    return t;
}

bool same_value(const vorn_value_info *vi, const void *a, const void *b) {
    // Equal slot numbers are not required: the reference run and the injected run take different
    // slots for the same number, so the numbers behind them are compared.
    if (vi == &slots().info) return slots().get(a) == slots().get(b);
    // A comparison of bytes, so for doubles 0.0 and -0.0 count as different. The two runs carry
    // out the same operations and are expected to agree to the bit.
    return std::memcmp(a, b, vi->sizeof_value) == 0;
}

// ---------------------------------------------------------------------------
// Sparse LU: failure is a result. With each allocation failing in turn,
// the factorization and the solves return VORN_LU_NO_MEMORY, leave no
// block allocated and every value they made destroyed, and leave the
// matrix (or the right-hand sides) as they were; once no allocation fails
// they give the undisturbed result.
// ---------------------------------------------------------------------------

// A matrix over `vi` from a row-major table; entries marked 99 are stored
// zeros. `put` writes an integer into raw storage.
vorn_matrix *table_matrix(int n, const std::vector<int> &a, const vorn_value_info *vi,
                          const std::function<void(void *, int)> &put) {
    // Elements are created one by one through find_or_create and not through set, because set with
    // a zero would leave no element and a stored zero could not be made.
    vorn_matrix *m = vorn_matrix_alloc(n, n, vi);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int x = a[static_cast<size_t>(i * n + j)];
            if (x == 0) continue;
            vorn_element *e;
            vorn_matrix_find_or_create_element(m, i, j, &e);
            // The new element's value storage is raw at this point, and put makes the value there.
            // For 99 it writes 0, so the element exists and counts in the structure while its
            // value is zero, as at (6, 3) of blocks_7x7.
            put(VORN_M_VALUE(e), x == 99 ? 0 : x);
        }
    return m;
}

// Block triangular once rows and columns are permuted: singletons, a block
// of three with fill and a stored zero, entries above the blocks.
const std::vector<int> blocks_7x7 = {
    0, 0, 3, 0,  0, 0, 1,  //
    0, 2, 0, 0,  1, 0, 0,  //
    1, 0, 0, 4,  0, 0, 0,  //
    0, 0, 0, 0,  0, 5, 0,  //
    0, 0, 0, 1,  0, 0, 2,  //
    0, 0, 0, 0,  3, 0, 0,  //
    2, 0, 0, 99, 0, 0, 1,  //
};
// An arrow: the first row and column full, so that the natural order fills
// everything and the factor outgrows its first room.
const std::vector<int> arrow_6x6 = {
    4, 1, 1, 1, 1, 1,  //
    1, 2, 0, 0, 0, 0,  //
    1, 0, 3, 0, 0, 0,  //
    1, 0, 0, 5, 0, 0,  //
    1, 0, 0, 0, 7, 0,  //
    1, 0, 0, 0, 0, 6,  //
};
// Singular: the last column is the sum of the first two.
const std::vector<int> singular_4x4 = {
    1, 0, 2, 1,  //
    0, 1, 0, 1,  //
    2, 1, 1, 3,  //
    0, 3, 0, 3,  //
};

// Sparse and singular: rows 2 and 7 lead where rows 0 and 3 do, so the
// exact factorization pivots on a structural stage and then densely.
const std::vector<int> structure_8x8 = {
    1, 0, 0, 1, 0, 0, 0,  0,  //
    0, 2, 0, 0, 1, 0, 0,  0,  //
    1, 0, 1, 0, 0, 0, 0,  0,  //
    0, 0, 0, 1, 0, 3, 0,  0,  //
    0, 1, 0, 0, 1, 0, 99, 0,  //
    0, 0, 0, 0, 0, 2, 0,  1,  //
    0, 0, 1, 0, 0, 0, 1,  0,  //
    0, 0, 0, 1, 0, 0, 0,  1,  //
};
// Dense from the start: the dense tail alone.
const std::vector<int> dense_4x4 = {
    1, 2, 3, 1,  //
    2, 1, 1, 1,  //
    3, 3, 4, 2,  //
    1, 1, 2, 5,  //
};

// A field object shared like field(), so that its ginfo keeps one address for the table of cases
// and the matrices made from it.
gf2k<2> &binary() {
    static gf2k<2> f;
    return f;
}

void put_gfp(void *v, int x) { gfp::put(v, gfp::of(x)); }
// Keeps the lowest bit. An even table entry such as 2 therefore becomes a stored zero and an odd
// one such as 3 becomes 1, which means that the same tables have another pattern of nonzero values
// over this field.
void put_binary(void *v, int x) { gf2k<2>::put(v, static_cast<uint32_t>(x & 1)); }
// The ready modular type over the same prime: it allocates nothing itself,
// and its inlined kernels must fail as the generic ones do.
vorn_modular &ready() {
    static vorn_modular m;
    // The static makes the initialization run on the first call only; the comma expression calls
    // it and then yields true as the value to store. Later calls return the prepared object.
    static const bool made = (vorn_modular_init(&m, gfp::p), true);
    (void)made;
    return m;
}
// The value is a 64-bit word here and not a 32-bit one, so put_gfp cannot be used with this type
// even though the prime is the same.
void put_word(void *v, int x) {
    const uint64_t w = vorn_modular_from_int(&ready(), x);
    std::memcpy(v, &w, sizeof w);
}
// Takes a new slot, so v must be raw storage. To replace a live value, destroy it first, as the
// life-cycle test does with the pivot that it sets to zero.
void put_slot(void *v, int x) { slots().put_new(v, gfp::of(x)); }
void put_double(void *v, int x) {
    const double d = x;
    std::memcpy(v, &d, sizeof d);
}

// One factorization to run under failures: size, table, number type, ordering, and the result
// expected once nothing fails. The put function has to match the value type of ginfo, since it
// writes the elements' bytes.
struct lu_case {
    const char *name;
    int n;
    const std::vector<int> *table;
    const vorn_gaussian_info *ginfo;
    void (*put)(void *, int);
    int ordering;
    int expect;
};

// For types that own nothing this is 0 before and after, so the shared test code can compare
// counts without asking which type it is dealing with.
long live_values(const vorn_value_info *vi) { return vi == &slots().info ? slots().live : 0; }

// Every position of m as bytes, for "the matrix is as it was".
std::vector<unsigned char> snapshot(const vorn_matrix *m) {
    // The value at (i, j) starts at (i * n_cols + j) * size: in a 7 x 7 matrix of doubles, (2, 3)
    // is at byte 17 * 8 = 136. For owning values the bytes are slot numbers, so a stored value
    // that was replaced by an equal one in another slot shows as a change.
    const size_t size = m->vinfo->sizeof_value;
    std::vector<unsigned char> bytes(static_cast<size_t>(m->n_rows) * m->n_cols * size);
    for (int i = 0; i < m->n_rows; ++i)
        for (int j = 0; j < m->n_cols; ++j)
            vorn_matrix_get(m, i, j, bytes.data() + (static_cast<size_t>(i) * m->n_cols + j) * size);
    return bytes;
}

// Runs `call` with allocation 1, 2, ... failing until it completes without
// reaching the failure; `failed` checks each failed run, `done` the
// undisturbed one. Returns the number of allocations of that run.
long each_allocation_failing(const std::function<int()> &call, const std::function<void(int, long)> &failed,
                             const std::function<void(int)> &done) {
    constexpr long limit = 10000;
    // No child is needed, because the calls tested here return a status. State therefore carries
    // over from one attempt to the next, and each caller has to make sure that its arguments are
    // the same at the start of each one.
    for (long n = 1; n < limit; ++n) {
        vorn_fault::arm(n);
        const int result = call();
        // Disarmed before the result is judged, so that neither the callbacks nor the test
        // library's own allocations are counted or failed.
        const long made = vorn_fault::disarm();
        if (made < n) {
            done(result);
            return made;
        }
        // Checked before the callback runs, so that a block released by the callback cannot hide
        // that the failed call left it behind.
        EXPECT_EQ(vorn_fault::outstanding(), 0) << "allocation " << n << ": blocks left allocated";
        failed(result, n);
    }
    ADD_FAILURE() << "still allocating after " << limit - 1 << " allocations";
    return limit;
}

void factor_with_each_allocation_failing(const lu_case &c, bool rank_revealing = false) {
    SCOPED_TRACE(c.name);
    const vorn_value_info *vi = c.ginfo->vinfo;
    vorn_matrix *m = table_matrix(c.n, *c.table, vi, c.put);
    const std::vector<unsigned char> before = snapshot(m);
    // Taken after the matrix was built, so its own values are part of the base. With owning
    // values, a failed factorization must bring the count back to exactly this number.
    const long base = live_values(vi);
    vorn_lu_options o;
    vorn_lu_options_default(&o);
    o.ordering = c.ordering;
    o.rank_revealing = rank_revealing;
    vorn_lu *lu = nullptr;
    const long made = each_allocation_failing(
        [&] {
            // The pointer gets a value that is neither null nor a factor. A failing call that
            // forgets to set it would be noticed, where a null left over from the previous attempt
            // would look right.
            lu = reinterpret_cast<vorn_lu *>(&o);  // must be overwritten
            return vorn_lu_factor(m, c.ginfo, &o, &lu, nullptr);
        },
        [&](int result, long n) {
            EXPECT_EQ(result, VORN_LU_NO_MEMORY) << "allocation " << n;
            EXPECT_EQ(lu, nullptr) << "allocation " << n;
            EXPECT_EQ(live_values(vi), base) << "allocation " << n << ": values made and not destroyed";
            // Only for the unexpected case that the call succeeded although an allocation failed.
            // Freeing the factor keeps the values it holds from being counted against later
            // attempts.
            if (result == VORN_LU_OK) vorn_lu_free(lu);
        },
        [&](int result) {
            EXPECT_EQ(result, c.expect);
            if (result == VORN_LU_OK) vorn_lu_free(lu);
        });
    EXPECT_GT(made, 0) << "allocates nothing";
    EXPECT_EQ(live_values(vi), base);
    // The factorization reads the matrix and must give it back unchanged after all the failed
    // attempts and the good one together. The lists are checked as well, since a snapshot of
    // values by position would not show a broken link.
    EXPECT_EQ(snapshot(m), before);
    EXPECT_TRUE(lists_consistent(m));
    vorn_matrix_free(m);
    std::printf("[ fault    ] factor, %s: %ld allocation(s)\n", c.name, made);
}

TEST(FaultInjection, LuFactorReturnsNoMemoryAndLeavesNothing) {
    // The table pairs each number type with orderings and shapes. singular_4x4 is expected to end
    // as VORN_LU_SINGULAR once memory suffices, so that path is also held to leaving nothing
    // behind.
    const lu_case cases[] = {
        {"GF(p), natural", 7, &blocks_7x7, &field().ginfo, put_gfp, VORN_LU_ORDER_NATURAL, VORN_LU_OK},
        {"GF(p), COLAMD on the blocks", 7, &blocks_7x7, &field().ginfo_scored, put_gfp, VORN_LU_ORDER_COLAMD,
         VORN_LU_OK},
        {"owning values, AMD on the blocks", 7, &blocks_7x7, &slots().ginfo, put_slot, VORN_LU_ORDER_AMD,
         VORN_LU_OK},
        {"owning values, automatic", 7, &blocks_7x7, &slots().ginfo, put_slot, VORN_LU_ORDER_AUTO,
         VORN_LU_OK},
        {"owning values, growing past the first room", 6, &arrow_6x6, &slots().ginfo, put_slot,
         VORN_LU_ORDER_NATURAL, VORN_LU_OK},
        {"owning values, singular", 4, &singular_4x4, &slots().ginfo, put_slot, VORN_LU_ORDER_AUTO,
         VORN_LU_SINGULAR},
        {"doubles, automatic", 7, &blocks_7x7, &vorn_double_gaussian_info, put_double, VORN_LU_ORDER_AUTO,
         VORN_LU_OK},
        {"ready modular type, automatic", 7, &blocks_7x7, &ready().gaussian_info, put_word,
         VORN_LU_ORDER_AUTO, VORN_LU_OK},
        {"ready modular type, growing past the first room", 6, &arrow_6x6, &ready().gaussian_info, put_word,
         VORN_LU_ORDER_NATURAL, VORN_LU_OK},
        {"doubles, growing past the first room", 6, &arrow_6x6, &vorn_double_gaussian_info, put_double,
         VORN_LU_ORDER_NATURAL, VORN_LU_OK},
    };
    for (const lu_case &c : cases) factor_with_each_allocation_failing(c);
    // After the last matrix is freed no slot may be in use, which also covers the values of the
    // matrices and not just those made by the calls.
    EXPECT_EQ(slots().live, 0);
}

// The rank-revealing factorization over exact fields without a pivot
// score: structural stages, the dense tail through the records and
// bit-packed over GF(2).
TEST(FaultInjection, ExactFactorReturnsNoMemoryAndLeavesNothing) {
    const lu_case cases[] = {
        {"GF(p), stages and tail", 8, &structure_8x8, &field().ginfo, put_gfp, VORN_LU_ORDER_AUTO, VORN_LU_OK},
        {"owning values, stages and tail", 8, &structure_8x8, &slots().ginfo, put_slot, VORN_LU_ORDER_AUTO,
         VORN_LU_OK},
        {"owning values, dense", 4, &dense_4x4, &slots().ginfo, put_slot, VORN_LU_ORDER_AUTO, VORN_LU_OK},
        {"GF(2), stages and a packed tail", 8, &structure_8x8, &binary().ginfo, put_binary, VORN_LU_ORDER_AUTO,
         VORN_LU_OK},
        {"GF(2), packed", 4, &dense_4x4, &binary().ginfo, put_binary, VORN_LU_ORDER_AUTO, VORN_LU_OK},
    };
    // The second argument switches on the rank-revealing form. structure_8x8 is singular, and the
    // expected result in this mode is still VORN_LU_OK.
    for (const lu_case &c : cases) factor_with_each_allocation_failing(c, true);
    EXPECT_EQ(slots().live, 0);
}

// 1,000 blocks of two steps, each with an entry above it when `above`:
// pieces enough for the factorization and the solves over threads.
vorn_matrix *two_step_blocks(const vorn_value_info *vi, void (*put)(void *, int), bool above) {
    // Block i is [2 + i % 5, 1; 1, 3] with i even, so its determinant 3(2 + i % 5) - 1 lies
    // between 5 and 17 and no block is singular. With owning values the matrix takes 4000 slots,
    // and 4999 when above is set.
    const int n = 2000;
    vorn_matrix *m = vorn_matrix_alloc(n, n, vi);
    std::vector<unsigned char> v(vi->sizeof_value);
    // put makes the value in the scratch buffer and vorn_matrix_set takes it over, so the buffer
    // counts as raw again and nothing is left in it to destroy.
    auto set = [&](int i, int j, int x) {
        put(v.data(), x);
        vorn_matrix_set(m, i, j, v.data());
    };
    for (int i = 0; i < n; i += 2) {
        set(i, i, 2 + i % 5);
        set(i, i + 1, 1);
        set(i + 1, i, 1);
        set(i + 1, i + 1, 3);
        // Joins a block to the one before it through an element above the diagonal blocks: 999
        // elements in all, since the first block has none before it. Without them the blocks are
        // independent of each other.
        if (above && i > 0) set(i - 1, i, 1);
    }
    return m;
}

// A thread's own start allocates (the sanitizers' runtime does), so every
// thread of `ex` must be running before a failure is armed: the first
// `threads` pieces each wait until that many have begun, which only as
// many threads can make happen.
void wait_for_threads(const vorn_executor *ex, int threads) {
    struct gate {
        std::atomic<int> in{0};
        int threads;
    } g;
    g.threads = threads;
    // Each piece announces itself and then waits in place. A waiting thread cannot take another
    // piece, so the count reaches three only when three different threads are inside. After that
    // the remaining pieces of the 64 pass straight through.
    ex->parallel_for(
        ex->context, 64,
        [](void *c, std::size_t, std::size_t) {
            auto &g = *static_cast<gate *>(c);
            g.in.fetch_add(1);
            // The deadline ends the wait if too few threads turn up, and the assertion after the
            // loop reports it instead of the test hanging.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (g.in.load() < g.threads && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        },
        &g);
    ASSERT_GE(g.in.load(), threads);
}

// The factorization over three threads, each allocation failing in
// whichever thread makes it: VORN_LU_NO_MEMORY with nothing left and every
// value made destroyed (owning values), or the factor. Blocks with entries
// above them, and blocks alone: a direct sum, read and factored in pieces.
TEST(FaultInjection, ParallelLuFactorReturnsNoMemoryAndLeavesNothing) {
    vorn_executor *ex = vorn_thread_executor_create(3);
    ASSERT_NE(ex, nullptr);
    wait_for_threads(ex, 3);
    // The pairs are (above, owning), giving the four combinations of a block-triangular matrix or
    // a direct sum with owning values or doubles.
    const std::pair<bool, bool> cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const auto &[above, owning] : cases) {
        SCOPED_TRACE(std::string(owning ? "owning values" : "doubles") + (above ? ", entries above" : ", a direct sum"));
        const vorn_value_info *vi = owning ? &slots().info : &vorn_double_value_info;
        vorn_matrix *m = two_step_blocks(vi, owning ? put_slot : put_double, above);
        const long base = live_values(vi);
        vorn_lu_options o;
        // This form of the initialization is told the size of the structure. The executor is set
        // afterwards, so that the defaults do not overwrite it.
        vorn_lu_options_init(&o, sizeof o);
        o.executor = ex;
        vorn_lu *lu = nullptr;
        const vorn_gaussian_info *g = owning ? &slots().ginfo : &vorn_double_gaussian_info;
        // A failure may hit any of the three threads while the others are working on pieces of
        // their own. The values those have made must be destroyed as well, which is what the
        // comparison with base checks.
        const long made = each_allocation_failing(
            [&] { return vorn_lu_factor(m, g, &o, &lu, nullptr); },
            [&](int result, long n) {
                EXPECT_EQ(result, VORN_LU_NO_MEMORY) << "allocation " << n;
                EXPECT_EQ(lu, nullptr) << "allocation " << n;
                EXPECT_EQ(live_values(vi), base) << "allocation " << n << ": values made and not destroyed";
                if (result == VORN_LU_OK) vorn_lu_free(lu);
            },
            [&](int result) {
                EXPECT_EQ(result, VORN_LU_OK);
                vorn_lu_free(lu);
            });
        // More than twenty allocations are expected, which guards against the test quietly running
        // a path with little work in it.
        EXPECT_GT(made, 20) << "the pieces allocate";
        EXPECT_EQ(live_values(vi), base);
        vorn_matrix_free(m);
        std::printf("[ fault    ] factor over threads, %s%s: %ld allocation(s)\n", owning ? "owning values" : "doubles",
                    above ? "" : ", a direct sum", made);
    }
    EXPECT_EQ(slots().live, 0);
    vorn_thread_executor_free(ex);
}

// The rank-revealing factorization over the ready modular type (a prime
// above 2^32) over three threads: its sparse stages' rows and its dense
// tail's panels in pieces, each allocation failing in whichever thread
// makes it: VORN_LU_NO_MEMORY with nothing left, or the factor.
TEST(FaultInjection, ParallelExactFactorReturnsNoMemoryAndLeavesNothing) {
    vorn_executor *ex = vorn_thread_executor_create(3);
    ASSERT_NE(ex, nullptr);
    wait_for_threads(ex, 3);
    // A local object that hides the function ready() within this test. The matrix points at its
    // value_info, so the matrix and both factors are released before the function ends.
    vorn_modular ready;
    vorn_modular_init(&ready, 4611686018427387847ull);
    // 160 x 150, eight entries a row at random: stages of several pieces,
    // then a tail of several panels.
    const int rows = 160, cols = 150;
    vorn_matrix *m = vorn_matrix_alloc(rows, cols, &ready.value_info);
    // A small xorshift generator with a fixed start, so each run of the test meets the same matrix
    // and allocation n means the same request in each attempt as far as the threads allow.
    uint64_t x = 88172645463325252ull;
    auto next = [&] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
    for (int i = 0; i < rows; ++i)
        for (int k = 0; k < 8; ++k) {
            // The remainder runs from 0 to p - 2, so adding 1 gives 1 to p - 1 and no zero is
            // stored. A column drawn twice in a row replaces the earlier value, so a row has at
            // most eight elements.
            const uint64_t v = 1 + next() % (ready.p - 1);
            vorn_matrix_set(m, i, static_cast<int>(next() % cols), &v);
        }
    vorn_lu_options o;
    vorn_lu_options_init(&o, sizeof o);
    o.rank_revealing = 1;
    o.executor = ex;
    // An undisturbed factor made before any failure. The run that succeeds at the end, after many
    // failed ones, has to agree with it in rank and in the number of nonzeros.
    vorn_lu *want = nullptr;
    ASSERT_EQ(vorn_lu_factor(m, &ready.gaussian_info, &o, &want, nullptr), VORN_LU_OK);
    vorn_lu *lu = nullptr;
    const long made = each_allocation_failing(
        [&] { return vorn_lu_factor(m, &ready.gaussian_info, &o, &lu, nullptr); },
        [&](int result, long n) {
            EXPECT_EQ(result, VORN_LU_NO_MEMORY) << "allocation " << n;
            EXPECT_EQ(lu, nullptr) << "allocation " << n;
            if (result == VORN_LU_OK) vorn_lu_free(lu);
        },
        [&](int result) {
            EXPECT_EQ(result, VORN_LU_OK);
            EXPECT_EQ(vorn_lu_rank(lu), vorn_lu_rank(want));
            EXPECT_EQ(vorn_lu_nnz(lu), vorn_lu_nnz(want));
            vorn_lu_free(lu);
        });
    EXPECT_GT(made, 40) << "the pieces allocate";
    vorn_lu_free(want);
    vorn_matrix_free(m);
    vorn_thread_executor_free(ex);
}

// The solves over three threads, by pieces of blocks and by pieces of
// right-hand sides: a failed one leaves the block as it was.
TEST(FaultInjection, ParallelLuSolveReturnsNoMemoryAndLeavesTheBlock) {
    vorn_executor *ex = vorn_thread_executor_create(3);
    ASSERT_NE(ex, nullptr);
    wait_for_threads(ex, 3);
    for (bool above : {false, true}) {
        SCOPED_TRACE(above ? "pieces of right-hand sides" : "pieces of blocks");
        vorn_matrix *m = two_step_blocks(&vorn_double_value_info, put_double, above);
        vorn_lu *lu = nullptr;
        ASSERT_EQ(vorn_lu_factor(m, &vorn_double_gaussian_info, nullptr, &lu, nullptr), VORN_LU_OK);
        // Two right-hand sides go with the independent blocks and forty with the linked ones, so
        // the work can be divided by blocks in one round and by right-hand sides in the other.
        const int cols = above ? 40 : 2;
        std::vector<double> block(2000 * static_cast<std::size_t>(cols));
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<double>(i % 11);
        const std::vector<double> before = block;
        for (bool transposed : {false, true}) {
            const long made = each_allocation_failing(
                [&] {
                    // Both solves have the same signature, so the choice is between two functions
                    // and the argument list is shared.
                    return (transposed ? vorn_lu_solve_transpose_densematrix_parallel
                                       : vorn_lu_solve_densematrix_parallel)(
                        lu, block.data(), cols, cols * sizeof(double), &vorn_double_gaussianaugmentation_info, ex);
                },
                [&](int result, long n) {
                    EXPECT_EQ(result, VORN_LU_NO_MEMORY) << "allocation " << n;
                    // The solve overwrites the block with the solutions, so a failure has to be
                    // found before anything is written or be undone. The same block also serves
                    // the next attempt, which would otherwise start from other right-hand sides.
                    EXPECT_EQ(block, before) << "allocation " << n << ": the block changed";
                },
                [&](int result) { EXPECT_EQ(result, VORN_LU_OK); });
            EXPECT_GE(made, 2) << "work vectors and the pieces' loop";
            // The successful solve has replaced the right-hand sides by solutions. They are put
            // back for the transposed round, whose failed attempts are compared with before.
            block = before;
        }
        vorn_lu_free(lu);
        vorn_matrix_free(m);
    }
    vorn_thread_executor_free(ex);
}

// A failed solve leaves the right-hand sides as they were; the next one
// solves them.
// Least squares of a tall matrix (6 x 3, full column rank): every failed
// allocation gives VORN_LU_NO_MEMORY, x and r unwritten, b as it was and
// every value made destroyed; owning values and doubles (whose identity
// block is scaled).
TEST(FaultInjection, LeastSquaresReportsNoMemoryAndWritesNothing) {
    // Six rows of three in row-major order: (2, 1, 0), (0, 3, 1), (1, 0, 4), (1, 1, 0), (0, 2, 1),
    // (3, 0, 1).
    const std::vector<int> tall = {2, 1, 0, 0, 3, 1, 1, 0, 4, 1, 1, 0, 0, 2, 1, 3, 0, 1};
    for (const vorn_gaussianaugmentation_info *ga :
         {static_cast<const vorn_gaussianaugmentation_info *>(&slots().gainfo),
          &vorn_double_gaussianaugmentation_info}) {
        const bool owning = ga == &slots().gainfo;
        SCOPED_TRACE(owning ? "owning values" : "doubles");
        const auto put = owning ? put_slot : put_double;
        vorn_matrix *m = vorn_matrix_alloc(6, 3, ga->vinfo_matrix);
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 3; ++j)
                if (const int x = tall[static_cast<size_t>(i * 3 + j)]) {
                    vorn_element *e;
                    vorn_matrix_find_or_create_element(m, i, j, &e);
                    put(VORN_M_VALUE(e), x);
                }
        // Room for three values per row while two right-hand sides are used. The third cell of
        // each row belongs to no column, so a call that ignored the stride would write into it or
        // read it as a value.
        const size_t size = ga->vinfo_augmentation->sizeof_value, stride = 3 * size;
        // Three different fill bytes mark what the call has not written. x and r hold no values
        // yet, just these patterns, and b gets its twelve values over its pattern in the loop
        // below.
        std::vector<unsigned char> b(6 * stride, 0x3c), x(3 * stride, 0x5a), r(6 * stride, 0x6b);
        for (int i = 0; i < 6; ++i)
            for (int c = 0; c < 2; ++c) put(&b[i * stride + c * size], i - c);
        const std::vector<unsigned char> b0 = b, x0 = x, r0 = r;
        // Taken with the matrix and the twelve values of b alive. A failed call must return to
        // this count, while the good one adds the values of x and r.
        const long base = live_values(ga->vinfo_augmentation);
        const long made = each_allocation_failing(
            [&] {
                return vorn_lu_least_squares(m, owning ? &slots().ginfo : &vorn_double_gaussian_info, ga, nullptr,
                                             b.data(), 2, stride, x.data(), stride, r.data(), stride);
            },
            [&](int result, long n) {
                EXPECT_EQ(result, VORN_LU_NO_MEMORY) << "allocation " << n;
                EXPECT_EQ(b, b0) << "allocation " << n;
                EXPECT_EQ(x, x0) << "allocation " << n;
                EXPECT_EQ(r, r0) << "allocation " << n;
                EXPECT_EQ(live_values(ga->vinfo_augmentation), base) << "allocation " << n;
            },
            [&](int result) { EXPECT_EQ(result, VORN_LU_OK); });
        EXPECT_GT(made, 0) << "allocates nothing";
        // The results are ours: 2 x 3 of x and 6 x 2 of r.
        EXPECT_EQ(live_values(ga->vinfo_augmentation), base + (owning ? 18 : 0));
        if (owning) {
            // Destroys the two used columns and skips the third cell of each row, which still
            // holds its fill pattern. Read as a slot number, 0x5a5a5a5a lies far beyond the table
            // and destroy would abort.
            for (int i = 0; i < 3; ++i)
                for (int c = 0; c < 2; ++c) slots().destroy(&x[i * stride + c * size]);
            for (int i = 0; i < 6; ++i)
                for (int c = 0; c < 2; ++c) {
                    slots().destroy(&r[i * stride + c * size]);
                    slots().destroy(&b[i * stride + c * size]);
                }
        }
        vorn_matrix_free(m);
        std::printf("[ fault    ] least squares, %s: %ld allocation(s)\n", owning ? "owning values" : "doubles",
                    made);
    }
    EXPECT_EQ(slots().live, 0);
}

TEST(FaultInjection, LuSolveReturnsNoMemoryAndLeavesTheBlock) {
    for (const vorn_gaussianaugmentation_info *ga :
         {static_cast<const vorn_gaussianaugmentation_info *>(&slots().gainfo),
          &vorn_double_gaussianaugmentation_info}) {
        const bool owning = ga == &slots().gainfo;
        SCOPED_TRACE(owning ? "owning values" : "doubles");
        // The table contains a stored zero at (6, 3), so the factor is made from a matrix whose
        // structure has more elements than its nonzero values.
        vorn_matrix *m = table_matrix(7, blocks_7x7, ga->vinfo_matrix, owning ? put_slot : put_double);
        vorn_lu *lu;
        ASSERT_EQ(
            vorn_lu_factor(m, owning ? &slots().ginfo : &vorn_double_gaussian_info, nullptr, &lu, nullptr),
            VORN_LU_OK);
        const size_t size = ga->vinfo_augmentation->sizeof_value, stride = 3 * size;
        // Seven rows with room for three values, of which two are right-hand sides. The third cell
        // keeps its 0x3c bytes, which the comparison with before covers after a failed solve.
        std::vector<unsigned char> block(7 * stride, 0x3c);
        for (int i = 0; i < 7; ++i)
            for (int c = 0; c < 2; ++c)
                (owning ? put_slot : put_double)(&block[i * stride + c * size], i + c);
        const std::vector<unsigned char> before = block;
        const long base = live_values(ga->vinfo_augmentation);
        const long made = each_allocation_failing(
            [&] { return vorn_lu_solve_densematrix(lu, block.data(), 2, stride, ga); },
            [&](int result, long n) {
                EXPECT_EQ(result, VORN_LU_NO_MEMORY) << "allocation " << n;
                EXPECT_EQ(block, before) << "allocation " << n << ": the block changed";
                EXPECT_EQ(live_values(ga->vinfo_augmentation), base) << "allocation " << n;
            },
            [&](int result) { EXPECT_EQ(result, VORN_LU_OK); });
        EXPECT_GT(made, 0) << "allocates nothing";
        // The count is the same after a successful solve too: fourteen right-hand sides went in
        // and fourteen solutions stand in their place.
        EXPECT_EQ(live_values(ga->vinfo_augmentation), base);
        // Solved: A x reproduces the right-hand sides. The solutions are
        // ours to destroy.
        if (owning) {
            auto x = [&](int j, int c) { return slots().get(&block[j * stride + c * size]); };
            for (int i = 0; i < 7; ++i)
                for (int c = 0; c < 2; ++c) {
                    uint32_t sum = 0;
                    for (int j = 0; j < 7; ++j) {
                        const int a = blocks_7x7[static_cast<size_t>(i * 7 + j)];
                        // Skips empty positions and also 99, the mark for a stored zero, which
                        // contributes nothing. Taking 99 as a number would give a wrong sum in row
                        // 6.
                        if (a != 0 && a != 99) sum = gfp::add(sum, gfp::mul(gfp::of(a), x(j, c)));
                    }
                    EXPECT_EQ(sum, gfp::of(i + c)) << "row " << i << ", right-hand side " << c;
                }
            // The solutions took over the storage of the right-hand sides, so the fourteen used
            // cells are given back here. The matrix and the factor release their own values below.
            for (int i = 0; i < 7; ++i)
                for (int c = 0; c < 2; ++c) slots().destroy(&block[i * stride + c * size]);
        }
        vorn_lu_free(lu);
        vorn_matrix_free(m);
        std::printf("[ fault    ] solve, %s: %ld allocation(s)\n", owning ? "owning values" : "doubles",
                    made);
    }
    EXPECT_EQ(slots().live, 0);
}

// ---------------------------------------------------------------------------
// Bulk construction over values that own a resource (so that entries learn
// their predecessors): unsorted entries, a repeated position and a zero; a
// large product of scattered doubles (the packed-rows path)
// ---------------------------------------------------------------------------

void bulk_entries(state &s, const vorn_value_info *vi) {
    // The dense block serves as room for the six values handed to the call and is sized during
    // setup, before the failure is armed, so filling it later needs no allocation.
    s.m = {vorn_matrix_alloc(3, 4, vi)};
    s.dense.assign(6 * vi->sizeof_value, 0);
}

// Entry 2 is a zero, which stays the caller's; entry 3 replaces entry 0.
template <class Put>
void bulk_set(state &s, Put put) {
    // The triples are (2, 3) = 5, (0, 1) = 7, (1, 0) = 0, (2, 3) = 6, (0, 2) = 1 and (1, 2) = 2.
    // Four elements should remain, with 6 at (2, 3).
    const int rows[] = {2, 0, 1, 2, 0, 1}, cols[] = {3, 1, 0, 3, 2, 2};
    const int values[] = {5, 7, 0, 6, 1, 2};
    const size_t size = s.m[0]->vinfo->sizeof_value;
    for (int k = 0; k < 6; ++k) put(&s.dense[k * size], values[k]);
    vorn_matrix_set_entries(s.m[0], 6, rows, cols, s.dense.data());
    if (s.m[0]->vinfo == &slots().info) slots().destroy(&s.dense[2 * size]);
    // The nonzero values have passed to the matrix, so the block has nothing left to compare.
    // Kept, its slot numbers would be compared as plain bytes and would differ between the
    // reference run and the injected one.
    s.dense.clear();
}

const fault_case bulk_cases[] = {
    {"set_entries, owning values", [](state &s) { bulk_entries(s, &slots().info); },
     [](state &s) { bulk_set(s, put_slot); }},
    {"multiply_matrices, scattered doubles",
     [](state &s) {
         s.m = {vorn_matrix_double_alloc(130, 130), vorn_matrix_double_alloc(130, 2),
                vorn_matrix_double_alloc(130, 2)};
         // Every element more than 64 columns from the diagonal.
         for (int i = 0; i < 130; i += 3)
             if (std::abs(129 - 2 * i) > 64) vorn_matrix_double_set(s.m[0], i, 129 - i, i + 1.0);
         for (int i = 0; i < 130; i += 2) vorn_matrix_double_set(s.m[1], i, i % 2, 2.0);
     },
     [](state &s) { vorn_multiply_matrices(s.m[0], s.m[1], s.m[2], &vorn_double_multiply_info); }},
};

// The operations here have no failure result, so each attempt runs in a child and may end through
// a check on a null pointer.
TEST(FaultInjectionDeathTest, BulkConstructionEndsThroughTheCheckOrCompletes) {
    for (const fault_case &c : bulk_cases) inject_every_allocation(c);
}

// A bulk construction that ends through the check on an allocation leaves
// the matrix as it was, empty: in the child, the abort first looks at the
// matrix and ends the child otherwise.
const vorn_matrix *watched;
struct sigaction before_watch;

// Runs inside the abort of a failed check, while the matrix is still in memory. It walks both
// arrays of list heads, so an element linked into a row but not yet into a column is noticed, and
// so is the reverse.
void check_watched_matrix(int sig) {
    bool empty = true;
    for (int32_t i = 0; i < watched->n_rows; ++i) empty &= !watched->rows[i];
    for (int32_t j = 0; j < watched->n_cols; ++j) empty &= !watched->cols[j];
    if (!empty) {
        static const char message[] = "\nthe matrix holds elements when the check ends the call\n";
        // write is used because it may be called from a signal handler, which printf may not. The
        // exit code is the one for inconsistent lists, so the parent reports the case with this
        // text.
        if (write(STDERR_FILENO, message, sizeof message - 1) < 0) _exit(inconsistent);
        _exit(inconsistent);
    }
    // With the matrix empty, the abort has to look to the parent as if nobody had watched: the
    // previous action is restored and the signal raised again. It is blocked while this handler
    // runs and is delivered when the handler returns.
    sigaction(SIGABRT, &before_watch, nullptr);
    raise(sig);
}

template <class Put>
void set_entries_watched(state &s, Put put) {
    // Set before the handler is installed, since the handler reads it. The state owns the matrix,
    // and it stays alive for the whole call.
    watched = s.m[0];
    struct sigaction watch {};
    watch.sa_handler = check_watched_matrix;
    sigemptyset(&watch.sa_mask);
    sigaction(SIGABRT, &watch, &before_watch);
    bulk_set(s, put);
    // Taken off again when the call returns, so an abort in the later checks of run_case is not
    // mistaken for one inside the construction.
    sigaction(SIGABRT, &before_watch, nullptr);
}

const fault_case watched_bulk_cases[] = {
    {"set_entries", [](state &s) { bulk_entries(s, &field().info); },
     [](state &s) { set_entries_watched(s, put_gfp); }},
    {"set_entries, doubles", [](state &s) { bulk_entries(s, &vorn_double_value_info); },
     [](state &s) { set_entries_watched(s, put_double); }},
    {"set_entries, owning values", [](state &s) { bulk_entries(s, &slots().info); },
     [](state &s) { set_entries_watched(s, put_slot); }},
};

// Runs the same entries over words, doubles and owning values. A construction that linked elements
// before its last allocation had succeeded would be caught by the watching handler.
TEST(FaultInjectionDeathTest, BulkConstructionEndingThroughTheCheckLeavesTheMatrixAsItWas) {
    for (const fault_case &c : watched_bulk_cases) inject_every_allocation(c);
}

}  // namespace

// ---------------------------------------------------------------------------
// The LU's results: each failed allocation gives VORN_LU_NO_MEMORY with no
// block left behind and no result written
// ---------------------------------------------------------------------------

TEST(FaultInjection, LuResultsReportNoMemoryAndLeaveNothing) {
    // Four factors are prepared first, and their inputs stay alive for the whole test. The calls
    // below run against them again and again, which is possible as long as a failed call leaves
    // them unchanged.
    gfp &f = field();
    // 4 x 5 of rank 3 (row 4 is row 1 plus row 2), and a square one.
    vorn_matrix *wide = filled(4, 5, {1, 2, 0, 1, 3, 0, 1, 1, 0, 2, 2, 0, 1, 1, 1, 1, 3, 1, 1, 5});
    vorn_matrix *square = filled(4, 4, {2, 1, 0, 0, 1, 3, 1, 0, 0, 1, 4, 1, 1, 0, 1, 5});
    vorn_lu_options o;
    vorn_lu_options_default(&o);
    // Needed for the 4 x 5 matrix: its rank is 3, so the factorization must accept missing pivots.
    // Its kernel then has 5 - 3 = 2 columns. The square matrix is factored with the default
    // options.
    o.rank_revealing = 1;
    vorn_lu *rank_lu, *square_lu;
    ASSERT_EQ(vorn_lu_factor(wide, &f.ginfo, &o, &rank_lu, nullptr), VORN_LU_OK);
    ASSERT_EQ(vorn_lu_factor(square, &f.ginfo, nullptr, &square_lu, nullptr), VORN_LU_OK);
    vorn_matrix *doubles = vorn_matrix_double_alloc(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) vorn_matrix_double_set(doubles, i, j, i == j ? 4.0 : 1.0 / (i + j + 1));
    vorn_lu *double_lu;
    ASSERT_EQ(vorn_lu_factor(doubles, &vorn_double_gaussian_info, nullptr, &double_lu, nullptr), VORN_LU_OK);

    // The same wide matrix over the ready modular type.
    const vorn_modular &r = ready();
    vorn_matrix *wide_ready = vorn_matrix_alloc(4, 5, &r.value_info);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 5; ++j) {
            // The values come out as 32-bit words and are widened, because the ready type stores
            // 64-bit ones and vorn_matrix_set reads a whole value from the address it gets.
            uint32_t v32;
            vorn_matrix_get(wide, i, j, &v32);
            const uint64_t v = v32;
            vorn_matrix_set(wide_ready, i, j, &v);
        }
    vorn_lu *ready_lu;
    ASSERT_EQ(vorn_lu_factor(wide_ready, &r.gaussian_info, &o, &ready_lu, nullptr), VORN_LU_OK);

    vorn_matrix *out = nullptr;
    // The start values of the outputs are chosen to be recognizable. A failed call must leave 7 in
    // det and -7 in mantissa and exponent, so a result written too early shows.
    uint32_t det = 7, block[4] = {1, 2, 3, 4};
    double rcond = -1.0, mantissa = -7.0;
    int64_t exponent = -7;
    const double rhs[3] = {1.0, 2.0, 3.0};
    double refined[3] = {7.0, 7.0, 7.0};
    // Each entry wraps one call into a function that returns its status. Outputs are captured by
    // reference, so the loop below can reset them before and look at them after any of the calls.
    const std::vector<std::pair<const char *, std::function<int()>>> calls = {
        {"rank-revealing factor",
         [&] {
             vorn_lu *lu = nullptr;
             const int rc = vorn_lu_factor(wide, &f.ginfo, &o, &lu, nullptr);
             // Freed within the armed section, so that nothing of a successful factor counts as
             // outstanding afterwards. After a failed factorization the pointer is null, and the
             // free has to accept that.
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
        {"ready type: rank-revealing factor",
         [&] {
             vorn_lu *lu = nullptr;
             const int rc = vorn_lu_factor(wide_ready, &r.gaussian_info, &o, &lu, nullptr);
             vorn_lu_free(lu);
             return rc;
         }},
        {"ready type: kernel", [&] { return vorn_lu_kernel(ready_lu, &r.gaussian_info, &out); }},
        {"ready type: echelon",
         [&] { return vorn_lu_echelon(wide_ready, &r.gaussian_info, nullptr, &out, nullptr); }},
        {"scaled determinant", [&] { return vorn_lu_determinant_scaled(double_lu, &mantissa, &exponent); }},
        {"refined solve", [&] { return vorn_lu_solve_refine(double_lu, doubles, rhs, refined, 3, &rcond); }},
    };
    for (const auto &[name, call] : calls) {
        long n = 1;
        for (;; ++n) {
            // The outputs are reset for each attempt. After a solve the block holds a solution,
            // and without the reset the next call would start from it and the check on block[3]
            // would fail.
            out = nullptr;
            det = 7;
            mantissa = -7.0, exponent = -7;
            refined[0] = refined[1] = refined[2] = 7.0;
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
            EXPECT_EQ(mantissa, -7.0) << name << ", allocation " << n;
            EXPECT_EQ(exponent, -7) << name << ", allocation " << n;
            EXPECT_EQ(refined[0], 7.0) << name << ", allocation " << n;
            EXPECT_EQ(block[3], 4u) << name << ", allocation " << n;
            EXPECT_EQ(vorn_fault::outstanding(), 0) << name << ", allocation " << n;
        }
        EXPECT_GT(n, 1) << name << " allocates";
        // Set by those calls that return a matrix, and then by the successful run, since the
        // failed ones must leave it null.
        if (out) vorn_matrix_free(out);
    }
    vorn_lu_free(rank_lu);
    vorn_lu_free(square_lu);
    vorn_lu_free(double_lu);
    vorn_lu_free(ready_lu);
    vorn_matrix_free(wide_ready);
    vorn_matrix_free(wide);
    vorn_matrix_free(square);
    vorn_matrix_free(doubles);
}

// ---------------------------------------------------------------------------
// Recoverable forms: with each allocation failing in turn, the `_status`
// call returns VORN_STATUS_NO_MEMORY and every argument is as it was, to
// the element addresses and the values (no value made, destroyed or taken
// over); once no allocation fails it returns VORN_STATUS_OK with the
// specified call's result.
// ---------------------------------------------------------------------------

// Everything a case's arguments hold: each matrix's shape and, along its
// row lists, each element's position, address and value; each vector's
// elements likewise; the dense block.
std::string picture(const state &s) {
    // The text is compared before and after a failed call, so it has to include whatever must not
    // change. It allocates as it grows and is therefore taken outside the armed section.
    std::string out;
    char text[96];
    auto value = [&](const vorn_value_info *vi, const void *v) {
        if (vi == &slots().info) {
            // A slot value is written as its slot and its content, for example " slot 3=7".
            // Replacing a value by an equal one in another slot changes the text, and so does
            // writing a new number into the same slot.
            std::snprintf(text, sizeof text, " slot %u=%u", static_cast<unsigned>(slots().slot(v)),
                          static_cast<unsigned>(slots().get(v)));
            out.append(text);
            return;
        }
        out.push_back(' ');
        for (size_t k = 0; k < vi->sizeof_value; ++k) {
            std::snprintf(text, sizeof text, "%02x", static_cast<const unsigned char *>(v)[k]);
            out.append(text);
        }
    };
    for (const vorn_matrix *m : s.m) {
        // A consumed matrix leaves no line in the text, so a picture taken after the matrix was
        // lost differs from one taken before.
        if (!m) continue;
        std::snprintf(text, sizeof text, "matrix %dx%d:", m->n_rows, m->n_cols);
        out.append(text);
        for (int i = 0; i < m->n_rows; ++i)
            for (const vorn_element *e = m->rows[i]; e; e = e->row_next) {
                // The address is part of the text. An element that was freed and made again with
                // the same value usually shows at another address, so a failed call cannot simply
                // rebuild its argument.
                std::snprintf(text, sizeof text, " (%u,%u)@%p", e->row, e->col, static_cast<const void *>(e));
                out.append(text);
                value(m->vinfo, VORN_M_VALUE(e));
            }
        out.push_back('\n');
    }
    for (const vorn_vector *v : s.v) {
        if (!v) continue;
        std::snprintf(text, sizeof text, "vector %d:", v->size);
        out.append(text);
        for (const vorn_vector_element *e = v->head; e; e = e->next) {
            std::snprintf(text, sizeof text, " %u@%p", e->index, static_cast<const void *>(e));
            out.append(text);
            value(v->vinfo, vorn_vector_element_value(e));
        }
        out.push_back('\n');
    }
    for (unsigned char b : s.dense) {
        std::snprintf(text, sizeof text, "%02x", b);
        out.append(text);
    }
    return out;
}

// Releases what a state still owns, in contrast to the cases run in children, where the end of the
// process does that. Places of consumed matrices hold null, so the free functions are called with
// null here.
void release(state &s) {
    for (vorn_matrix *m : s.m) vorn_matrix_free(m);
    for (vorn_vector *v : s.v) vorn_vector_free(v);
    // Only a block that has a descriptor holds values with a slot to return. They are destroyed
    // one by one, stepping by the size of a value.
    if (const vorn_value_info *vi = s.dense_values)
        for (size_t at = 0; at + vi->sizeof_value <= s.dense.size(); at += vi->sizeof_value)
            vi->destroy(vi->context, &s.dense[at]);
    // An empty state afterwards, so no pointer to a freed matrix or vector stays reachable through
    // it.
    s = state{};
}

// Like fault_case, but the call reports a status and the test runs in its own process. The setup
// is repeated for each attempt, since a picture can be compared only against arguments that were
// just built.
struct recoverable_case {
    const char *name;
    std::function<void(state &)> setup;
    std::function<vorn_status(state &)> call;
    asks allocation = asks::memory;
};

// A matrix of owning values from a row-major table (0: no element).
vorn_matrix *owning(int rows, int cols, std::vector<int> values) {
    // Each nonzero table entry takes a slot through put_new, and vorn_matrix_set takes the value
    // over, so v may be reused without destroying it. Freeing the matrix returns the slots.
    vorn_matrix *m = vorn_matrix_alloc(rows, cols, &slots().info);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            if (int x = values[static_cast<size_t>(i * cols + j)]) {
                uint32_t v;
                slots().put_new(&v, gfp::of(x));
                vorn_matrix_set(m, i, j, &v);
            }
    return m;
}

// Stores a new owning value through a recoverable call, which takes it over
// on OK only: on failure it is still the caller's to destroy (a second
// destroy would stop the test).
vorn_status put_owned(const std::function<vorn_status(const void *)> &store, int x) {
    uint32_t v;
    slots().put_new(&v, gfp::of(x));
    const vorn_status status = store(&v);
    // On success the container owns the slot. Destroying it here as well would free it twice, and
    // leaving it on failure would keep live one too high.
    if (status != VORN_STATUS_OK) slots().destroy(&v);
    return status;
}

void with_each_allocation_failing(const recoverable_case &c) {
    SCOPED_TRACE(c.name);
    const long start = slots().live;
    // The reference result is made once, before any failure, and stays alive through the loop.
    // With owning values its slots are in use at the same time as those of each attempt, which
    // counts against the size of the table.
    state ref;
    c.setup(ref);
    ASSERT_EQ(c.call(ref), VORN_STATUS_OK);
    long n = 1;
    for (;; ++n) {
        ASSERT_LT(n, 10000) << "still allocating";
        state st;
        c.setup(st);
        const std::string before = picture(st);
        // Taken after setup, so the values of the arguments are included. A failed call has to
        // return to it even if it made and destroyed values on the way.
        const long live = slots().live;
        vorn_fault::arm(n);
        const vorn_status status = c.call(st);
        const long made = vorn_fault::disarm();
        if (made < n) {
            EXPECT_EQ(status, VORN_STATUS_OK);
            EXPECT_EQ(consistent(st), "");
            EXPECT_EQ(differ(ref, st), "");
            release(st);
            break;
        }
        // Judged for a failed call too, ahead of the picture, because a broken list is described
        // better by its own message than by two differing texts.
        EXPECT_EQ(consistent(st), "") << "allocation " << n;
        if (status == VORN_STATUS_OK) {
            // A failure the call can do without (a shrinking realloc).
            EXPECT_EQ(differ(ref, st), "") << "allocation " << n;
            release(st);
            continue;
        }
        EXPECT_EQ(status, VORN_STATUS_NO_MEMORY) << "allocation " << n;
        // The strictest of the checks: shape, positions, element addresses, values and the dense
        // block must be what they were before the call, not merely equal in value.
        EXPECT_EQ(picture(st), before) << "allocation " << n;
        EXPECT_EQ(slots().live, live) << "allocation " << n << ": values made or destroyed";
        release(st);
    }
    release(ref);
    // With both states released the count must be back where the function began, which also covers
    // values that a successful call should have destroyed.
    EXPECT_EQ(slots().live, start) << "values left behind";
    if (c.allocation == asks::memory) {
        EXPECT_GT(n, 1) << "allocates nothing: no failure was injected";
    }
    std::printf("[ fault    ] %s: %ld allocation(s)\n", c.name, n - 1);
}

// Eight positions: (2, 1), (0, 2), (1, 0), (2, 1), (0, 0), (1, 1), (3, 3), (3, 0). The first six
// lie within 3 x 3, so a case with a matrix of that size passes a count of 6, and the 4 x 4 case
// uses all eight.
const int scattered_rows[] = {2, 0, 1, 2, 0, 1, 3, 3};
const int scattered_cols[] = {1, 2, 0, 1, 0, 1, 3, 0};

const recoverable_case recoverable_cases[] = {
    {"set_status into an empty matrix", empty_three_by_three,
     [](state &s) {
         const uint32_t v = g(6);
         return vorn_matrix_set_status(s.m[0], 1, 2, &v);
     }},
    {"set_status, an owning value into an empty matrix",
     [](state &s) { s.m = {vorn_matrix_alloc(3, 3, &slots().info)}; },
     [](state &s) { return put_owned([&](const void *v) { return vorn_matrix_set_status(s.m[0], 2, 0, v); }, 5); }},
    {"set_status removing", three_by_three,
     [](state &s) {
         const uint32_t zero = 0;
         return vorn_matrix_set_status(s.m[0], 2, 1, &zero);
     },
     asks::nothing},
    {"double_set_status into an empty matrix", [](state &s) { s.m = {vorn_matrix_double_alloc(2, 2)}; },
     [](state &s) { return vorn_matrix_double_set_status(s.m[0], 1, 0, 2.5); }},
    {"find_or_create_element_status into an empty matrix", empty_three_by_three,
     [](state &s) {
         vorn_element *e = nullptr;
         // The start value -1 is neither of the answers, so the check in the failing branch can
         // tell that the call did not write to found.
         int found = -1;
         const vorn_status status = vorn_matrix_find_or_create_element_status(s.m[0], 2, 2, &e, &found);
         if (status == VORN_STATUS_OK) {
             EXPECT_EQ(found, 0);
             *static_cast<uint32_t *>(VORN_M_VALUE(e)) = 9;
         } else {
             // On failure both outputs keep what the caller put there. Expectations work here
             // because the call runs in the test process; they allocate only when they fail.
             EXPECT_EQ(e, nullptr);
             EXPECT_EQ(found, -1);
         }
         return status;
     }},
    {"copy_status of owning values, past the room dest has",
     [](state &s) {
         // The destination has two elements and the source thirteen. The copy has to get room for
         // the difference before it touches the destination, which must keep its 7 and 8 if that
         // fails.
         s.m = {owning(4, 4, {0, 0, 7, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0}),
                owning(4, 4, {1, 0, 2, 3, 4, 5, 0, 6, 7, 8, 9, 1, 2, 0, 3, 4})};
     },
     [](state &s) { return vorn_matrix_copy_status(s.m[0], s.m[1]); }},
    {"copy_status into an empty matrix",
     [](state &s) { s.m = {vorn_matrix_alloc(3, 3, &field().info), filled(3, 3, {1, 0, 2, 0, 0, 3, 4, 5, 0})}; },
     [](state &s) { return vorn_matrix_copy_status(s.m[0], s.m[1]); }},
    {"copy_status of a matrix onto itself", [](state &s) { s.m = {owning(2, 3, {1, 0, 2, 0, 3, 4})}; },
     [](state &s) { return vorn_matrix_copy_status(s.m[0], s.m[0]); }},
    {"identity_status over owning values", [](state &s) { s.m = {owning(3, 4, {1, 0, 2, 0, 0, 3, 4, 5, 0, 0, 6, 0})}; },
     [](state &s) { return vorn_matrix_identity_status(s.m[0]); }},
    {"identity_status of an empty shape", [](state &s) { s.m = {vorn_matrix_alloc(0, 3, &field().info)}; },
     [](state &s) { return vorn_matrix_identity_status(s.m[0]); }, asks::nothing},
    {"resize_status growing both ways", three_by_three,
     [](state &s) { return vorn_matrix_resize_status(s.m[0], 70, 90); }},
    {"resize_status growing rows, shrinking columns", [](state &s) { s.m = {owning(3, 3, {1, 0, 2, 0, 0, 3, 4, 5, 0})}; },
     [](state &s) { return vorn_matrix_resize_status(s.m[0], 50, 2); }},
    {"set_entries_status of owning values, unsorted, repeated, zero",
     [](state &s) { s.m = {vorn_matrix_alloc(4, 4, &slots().info)}; },
     [](state &s) {
         // Entry 4 is the zero, at (0, 0), and entry 3 repeats the position of entry 0, (2, 1),
         // with 7 in place of 4. Six elements remain: the replaced 4 is the library's to destroy
         // and the zero is the caller's.
         const int xs[] = {4, 5, 6, 7, 0, 8, 9, 3};
         uint32_t values[8];
         for (int k = 0; k < 8; ++k) slots().put_new(&values[k], gfp::of(xs[k]));
         const vorn_status status =
             vorn_matrix_set_entries_status(s.m[0], 8, scattered_rows, scattered_cols, values);
         // On failure every value is still the caller's.
         if (status != VORN_STATUS_OK)
             for (uint32_t &v : values) slots().destroy(&v);
         else
             slots().destroy(&values[4]);  // the zero stays the caller's
         return status;
     }},
    {"set_entries_status of words, unsorted", empty_three_by_three,
     [](state &s) {
         const uint32_t values[] = {g(4), g(5), g(6), g(7), g(0), g(8)};
         return vorn_matrix_set_entries_status(s.m[0], 6, scattered_rows, scattered_cols, values);
     }},
    {"set_entries_status of doubles, in order", [](state &s) { s.m = {vorn_matrix_double_alloc(3, 3)}; },
     [](state &s) {
         // The rows and columns are already in ascending order, with (1, 0) given twice, 6.5 and
         // then -1.0. Unlike the cases before, no entry has to be moved, only a repeat to be
         // settled.
         const int rows[] = {0, 1, 1, 2};
         const int cols[] = {2, 0, 0, 1};
         const double values[] = {5.0, 6.5, -1.0, 4.0};
         return vorn_matrix_set_entries_status(s.m[0], 4, rows, cols, values);
     }},
    {"vector_set_status into an empty vector", [](state &s) { s.v = {vorn_vector_alloc(5, &field().info)}; },
     [](state &s) {
         const uint32_t v = g(3);
         return vorn_vector_set_status(s.v[0], 4, &v);
     }},
    {"vector_set_nonzero_status, an owning value", [](state &s) { s.v = {vorn_vector_alloc(5, &slots().info)}; },
     [](state &s) { return put_owned([&](const void *v) { return vorn_vector_set_nonzero_status(s.v[0], 1, v); }, 4); }},
    {"vector_find_or_create_element_status", [](state &s) { s.v = {vorn_vector_alloc(5, &field().info)}; },
     [](state &s) {
         vorn_vector_element *e = nullptr;
         int found = -1;
         const vorn_status status = vorn_vector_find_or_create_element_status(s.v[0], 2, &e, &found);
         if (status == VORN_STATUS_OK) {
             EXPECT_EQ(found, 0);
             *static_cast<uint32_t *>(vorn_vector_element_value(e)) = 9;
         } else {
             EXPECT_EQ(e, nullptr);
         }
         return status;
     }},
    {"multiply_matrices_to_densematrix_status",
     [](state &s) {
         s.m = {filled(2, 3, {1, 0, 2, 0, 3, 0}), filled(3, 2, {4, 0, 0, 5, 6, 0})};
         // The product is 2 x 2, [16 0; 0 15], in four words. The three bytes behind them hold
         // 0x5a and belong to nothing, so a write past the block shows in the picture or in the
         // comparison.
         s.dense.assign(4 * sizeof(uint32_t) + 3, 0x5a);
     },
     [](state &s) {
         return vorn_multiply_matrices_to_densematrix_status(s.m[0], s.m[1], s.dense.data(),
                                                             2 * sizeof(uint32_t), &field().minfo);
     }},
};

// The recoverable elimination: OK and SINGULAR are the specified call's
// results (m then holds the identity or is gone); NO_MEMORY leaves it.
vorn_status eliminated(state &s, vorn_status status) {
    // Returned before consumed is called: the matrix still belongs to the state, with both kinds
    // of lists intact, and the driver checks it against the picture.
    if (status == VORN_STATUS_NO_MEMORY) return status;
    // The status itself goes into the state's result, where differ compares it with the reference.
    // Solved and singular both come back to the driver as OK, since each is a complete answer to
    // the call.
    consumed(s, status);
    return VORN_STATUS_OK;
}

// A system of owning values with a block of owning values beside it.
template <size_t K>
void owning_with_block(state &s, int rows, std::vector<int> table) {
    // rows * K values are made, each with a slot. With 4 rows and K = 2 the numbers are 1, 2, 3,
    // 4, 5, 1, 2, 3, the same as with_block writes as plain words.
    s.m = {owning(rows, rows, std::move(table))};
    s.dense.assign(static_cast<size_t>(rows) * K * sizeof(uint32_t), 0);
    for (size_t i = 0; i < s.dense.size() / sizeof(uint32_t); ++i)
        slots().put_new(s.dense.data() + i * sizeof(uint32_t), gfp::of(static_cast<int64_t>(i % 5) + 1));
    // With the descriptor set, differ compares the numbers behind the slots and release gives the
    // slots back. Without it the slot numbers would be compared as bytes and the values would be
    // left over at the end.
    s.dense_values = &slots().info;
}


// Mirrors the elimination cases that end through a check, now for the forms with a status. Each
// call goes through eliminated, so a failed one keeps its matrix and a finished one is recorded as
// consumed.
const recoverable_case recoverable_elimination_cases[] = {
    {"gaussian_densevector_status", [](state &s) { with_block<1>(s, system_4x4); },
     [](state &s) {
         return eliminated(s, vorn_gaussian_densevector_status(s.m[0], &field().ginfo, s.dense.data(),
                                                               &field().gainfo));
     }},
    {"gaussian_densematrix_status, scored", [](state &s) { with_block<2>(s, system_4x4); },
     [](state &s) {
         return eliminated(s, vorn_gaussian_densematrix_status(s.m[0], &field().ginfo_scored, s.dense.data(), 2,
                                                               2 * sizeof(uint32_t), &field().gainfo));
     }},
    {"gaussian_densevector_underspecified_status", [](state &s) { with_block<1>(s, free_variable_3x3); },
     [](state &s) {
         return eliminated(s, vorn_gaussian_densevector_underspecified_status(
                                  s.m[0], &field().ginfo, s.dense.data(), &field().gainfo, accept_writing_five,
                                  nullptr));
     }},
    {"gaussian_densematrix_underspecified_status", [](state &s) { with_block<2>(s, free_variable_3x3); },
     [](state &s) {
         return eliminated(s, vorn_gaussian_densematrix_underspecified_status(
                                  s.m[0], &field().ginfo, s.dense.data(), 2, 2 * sizeof(uint32_t),
                                  &field().gainfo, accept_writing_five, nullptr));
     }},
    {"gaussian_densevector_underspecified_status, the unit pivot past the copy's room",
     [](state &s) {
         // Row and column 0 empty, the rest a diagonal: the working copy's
         // storage holds its elements exactly, and the unit pivot of
         // column 0 needs more.
         with_block<1>(s, [](state &t) {
             std::vector<int> a(40 * 40, 0);
             for (int i = 1; i < 40; ++i) a[static_cast<size_t>(i * 40 + i)] = 2;
             t.m = {filled(40, 40, a)};
         });
     },
     [](state &s) {
         return eliminated(s, vorn_gaussian_densevector_underspecified_status(
                                  s.m[0], &field().ginfo, s.dense.data(), &field().gainfo, accept_writing_five,
                                  nullptr));
     }},
    {"gaussian_densevector_status failing", [](state &s) { with_block<1>(s, failing_3x3); },
     [](state &s) {
         return eliminated(s, vorn_gaussian_densevector_status(s.m[0], &field().ginfo, s.dense.data(),
                                                               &field().gainfo));
     }},
    {"gaussian_densevector_status, doubles", double_system,
     [](state &s) {
         return eliminated(s, vorn_gaussian_densevector_status(s.m[0], &vorn_double_gaussian_info, s.dense.data(),
                                                               &vorn_double_gaussianaugmentation_info));
     }},
    {"gaussian_densevector_status, much fill-in", [](state &s) { with_block<1>(s, arrow_12x12); },
     [](state &s) {
         return eliminated(s, vorn_gaussian_densevector_status(s.m[0], &field().ginfo, s.dense.data(),
                                                               &field().gainfo));
     }},
    {"gaussian_densematrix_status, owning values",
     [](state &s) { owning_with_block<2>(s, 4, {0, 2, 0, 1, 1, 0, 3, 0, 0, 0, 1, 4, 2, 1, 0, 0}); },
     [](state &s) {
         // Both the matrix and the block own their values here. A failure in the middle of the
         // elimination must undo its arithmetic in both, without a slot lost or an original value
         // changed.
         return eliminated(s, vorn_gaussian_densematrix_status(s.m[0], &slots().ginfo, s.dense.data(), 2,
                                                               2 * sizeof(uint32_t), &slots().gainfo));
     }},
    {"gaussian_densevector_status, owning values, failing",
     [](state &s) { owning_with_block<1>(s, 3, {1, 0, 1, 2, 0, 0, 0, 0, 1}); },
     [](state &s) {
         return eliminated(s, vorn_gaussian_densevector_status(s.m[0], &slots().ginfo, s.dense.data(),
                                                               &slots().gainfo));
     }},
    {"gaussian_matrix_status", [](state &s) { sparse_rhs(s, system_4x4); },
     [](state &s) {
         return eliminated(s, vorn_gaussian_matrix_status(s.m[0], &field().ginfo, s.m[1], &field().gainfo));
     }},
    {"gaussian_matrix_underspecified_status", [](state &s) { sparse_rhs(s, free_variable_3x3); },
     [](state &s) {
         return eliminated(s, vorn_gaussian_matrix_underspecified_status(s.m[0], &field().ginfo, s.m[1],
                                                                         &field().gainfo));
     }},
    {"gaussian_matrix_status failing", [](state &s) { sparse_rhs(s, failing_3x3); },
     [](state &s) {
         return eliminated(s, vorn_gaussian_matrix_status(s.m[0], &field().ginfo, s.m[1], &field().gainfo));
     }},
    {"gaussian_matrix_status, much fill-in",
     [](state &s) {
         arrow_12x12(s);
         std::vector<int> b(24, 0);
         b[0] = 1, b[1] = 2;
         s.m.push_back(filled(12, 2, b));
     },
     [](state &s) {
         return eliminated(s, vorn_gaussian_matrix_status(s.m[0], &field().ginfo, s.m[1], &field().gainfo));
     }},
    {"gaussian_matrix_status, owning values",
     [](state &s) {
         s.m = {owning(4, 4, {0, 2, 0, 1, 1, 0, 3, 0, 0, 0, 1, 4, 2, 1, 0, 0}),
                owning(4, 2, {3, 0, 0, 1, 2, 2, 0, 5})};
     },
     [](state &s) {
         return eliminated(s, vorn_gaussian_matrix_status(s.m[0], &slots().ginfo, s.m[1], &slots().gainfo));
     }},
    {"gaussian_status, the coefficient matrix", [](state &s) { arrow_12x12(s); },
     [](state &s) {
         // No right-hand sides: the augmentation is null and ignoring_ops takes its place, so this
         // case runs the elimination of the coefficient matrix by itself.
         return eliminated(s, vorn_gaussian_status(s.m[0], &field().ginfo, nullptr, &ignoring_ops));
     }},
    {"gaussian_status, a free variable", free_variable_3x3,
     [](state &s) {
         return eliminated(s, vorn_gaussian_status(s.m[0], &field().ginfo, nullptr, &ignoring_ops));
     }},
};

// The result matrix may hold elements, be empty, or be one of the operands. In the last case a
// failure must leave the operand whole, so the product cannot be written over it before its memory
// is secured.
const recoverable_case recoverable_product_cases[] = {
    {"multiply_matrices_status over elements", operands,
     [](state &s) { return vorn_multiply_matrices_status(s.m[0], s.m[1], s.m[2], &field().minfo); }},
    {"multiply_matrices_status into an empty result",
     [](state &s) {
         operands(s);
         vorn_matrix_clear(s.m[2]);
     },
     [](state &s) { return vorn_multiply_matrices_status(s.m[0], s.m[1], s.m[2], &field().minfo); }},
    {"multiply_matrices_status into the right operand", operands,
     [](state &s) { return vorn_multiply_matrices_status(s.m[0], s.m[1], s.m[1], &field().minfo); }},
    {"multiply_matrices_status into the left operand", operands,
     [](state &s) { return vorn_multiply_matrices_status(s.m[0], s.m[1], s.m[0], &field().minfo); }},
    {"multiply_matrices_status, doubles",
     [](state &s) {
         double_system(s);
         s.m.push_back(vorn_matrix_double_alloc(3, 3));
     },
     [](state &s) { return vorn_multiply_matrices_status(s.m[0], s.m[0], s.m[1], &vorn_double_multiply_info); }},
    {"multiply_matrices_status, doubles scattered far from the diagonal",
     [](state &s) {
         s.m = {vorn_matrix_double_alloc(200, 200), vorn_matrix_double_alloc(200, 200),
                vorn_matrix_double_alloc(200, 200)};
         for (int i = 0; i < 200; ++i) {
             // Both operands have one element in each column that they use, since 37 and 53 share
             // no factor with 200. Row 0 of the left one has 1.0 at column 101, row 101 of the
             // right one has 2.0 - 101 at column 160, so the product holds -99 at (0, 160).
             vorn_matrix_double_set(s.m[0], i, (i * 37 + 101) % 200, 1.0 + i);
             vorn_matrix_double_set(s.m[1], i, (i * 53 + 7) % 200, 2.0 - i);
         }
     },
     [](state &s) { return vorn_multiply_matrices_status(s.m[0], s.m[1], s.m[2], &vorn_double_multiply_info); }},
    {"multiply_matrices_status, owning values over elements, a sum cancelling",
     [](state &s) {
         s.m = {owning(3, 3, {1, 0, 2, 0, 3, 0, 4, 0, 5}), owning(3, 3, {0, 1, 0, 2, 0, 3, 0, 4, 1}),
                owning(3, 3, {9, 0, 0, 0, 0, 0, 0, 0, 7})};
         // Row 0 of the left operand [4 0 -1]: the sum at (0, 1) is
         // 4 * 1 - 1 * 4 = 0, which removes m_out's element there.
         uint32_t v;
         // Each vorn_matrix_set takes over the slot just made, so v is raw again for the next one.
         // At (0, 0) and (0, 2) the matrix already has values, which it replaces.
         slots().put_new(&v, gfp::of(4));
         vorn_matrix_set(s.m[0], 0, 0, &v);
         slots().put_new(&v, gfp::of(-1));
         vorn_matrix_set(s.m[0], 0, 2, &v);
         slots().put_new(&v, gfp::of(6));
         vorn_matrix_set(s.m[2], 0, 1, &v);
     },
     [](state &s) { return vorn_multiply_matrices_status(s.m[0], s.m[1], s.m[2], &slots().minfo); }},
    {"multiply_matrices_status, owning values into an empty result",
     [](state &s) {
         s.m = {owning(3, 3, {1, 0, 2, 0, 3, 0, 4, 0, 5}), owning(3, 3, {0, 1, 0, 2, 0, 3, 0, 4, 1}),
                vorn_matrix_alloc(3, 3, &slots().info)};
     },
     [](state &s) { return vorn_multiply_matrices_status(s.m[0], s.m[1], s.m[2], &slots().minfo); }},
};

// The products over an executor, of one thread (the serial `_status`
// forms) and of three, each allocation failing in turn in whichever thread
// makes it; the executor is made, its threads running, before any failure.
const vorn_executor *product_executor;

// The operands of the threaded products from row-major tables over GF(p) or
// of owning values: 40 x 40 with sums that cancel ((i, i + 1) meets 1 * 1
// and 1 * (p - 1)), three pieces of rows.
void forty_operands(state &s, bool owned) {
    // Builds plain tables first, so that one description serves both number types. The entry -1
    // for even i passes through the conversion to a residue in filled or owning.
    std::vector<int> a(40 * 40, 0), b(40 * 40, 0);
    for (int i = 0; i < 40; ++i) {
        a[static_cast<size_t>(i * 40 + i)] = 1;
        a[static_cast<size_t>(i * 40 + (i + 1) % 40)] = 1;
        b[static_cast<size_t>(i * 40 + (i + 1) % 40)] = i % 2 ? 1 : -1;
        b[static_cast<size_t>((i + 2) % 40 * 40 + (i + 1) % 40)] = 3;
        b[static_cast<size_t>(i * 40 + (i * 7) % 40)] = 2;
    }
    if (owned) {
        s.m = {owning(40, 40, a), owning(40, 40, b), vorn_matrix_alloc(40, 40, &slots().info)};
    } else {
        s.m = {filled(40, 40, a), filled(40, 40, b), vorn_matrix_alloc(40, 40, &field().info)};
    }
}

// Every other row of the left operand empty, the others full: an estimate
// from spread rows falls short, and pieces wait for a run of their own.
// Owning values fewer, to stay within the table of slots.
void beyond_estimate(state &s, bool owned) {
    // With eight and eight, one state would take 2048 + 4096 slots for its operands and up to 256
    // * 15 for its product, and two states are alive together: 19968 in all, more than the 16384
    // there are. With two and four, two states take 5120 for the operands and up to 2560 for the
    // products.
    const int left = owned ? 2 : 8, right = owned ? 4 : 8;
    const vorn_value_info *vi = owned ? &slots().info : &field().info;
    s.m = {vorn_matrix_alloc(512, 512, vi), vorn_matrix_alloc(512, 512, vi), vorn_matrix_alloc(512, 512, vi)};
    auto store = [&](vorn_matrix *m, int r, int c, int x) {
        // For owning values the residue in v is replaced by the number of a new slot, which the
        // matrix then takes over. For plain values v is the residue itself.
        uint32_t v = g(x);
        if (owned) slots().put_new(&v, gfp::of(x));
        vorn_matrix_set(m, r, c, &v);
    };
    for (int i = 0; i < 512; ++i)
        for (int k = 0; k < 8; ++k) {
            if (i % 2 && k < left) store(s.m[0], i, (i * 37 + k * 61) % 512, k + 1);
            if (k < right) store(s.m[1], i, (i + 61 * k) % 512, 2);
        }
}

vorn_status parallel_product(state &s, const vorn_multiply_info *minfo) {
    // The caller must have set product_executor. With one thread this exercises the serial path,
    // with three the division into pieces.
    return vorn_multiply_matrices_parallel_status(s.m[0], s.m[1], s.m[2], minfo, product_executor);
}

vorn_status parallel_dense_product(state &s, const vorn_multiply_info *minfo) {
    // The stride is fixed to 40 words, so this helper fits the 40-column operands of
    // forty_operands and no other shape.
    return vorn_multiply_matrices_to_densematrix_parallel_status(s.m[0], s.m[1], s.dense.data(),
                                                                 40 * sizeof(uint32_t), minfo, product_executor);
}

const recoverable_case recoverable_parallel_product_cases[] = {
    {"multiply_matrices_parallel_status into an empty result", [](state &s) { forty_operands(s, false); },
     [](state &s) { return parallel_product(s, &field().minfo); }},
    {"multiply_matrices_parallel_status, owning values into an empty result",
     [](state &s) { forty_operands(s, true); }, [](state &s) { return parallel_product(s, &slots().minfo); }},
    {"multiply_matrices_parallel_status, larger than its estimate", [](state &s) { beyond_estimate(s, false); },
     [](state &s) { return parallel_product(s, &field().minfo); }},
    {"multiply_matrices_parallel_status, owning values larger than their estimate",
     [](state &s) { beyond_estimate(s, true); }, [](state &s) { return parallel_product(s, &slots().minfo); }},
    // The first piece's rows meet many more positions than the estimate
    // gives a piece: its staged sums outgrow their room.
    {"multiply_matrices_parallel_status, a piece beyond its share",
     [](state &s) {
         // The first 16 rows of the left operand hold all of its elements, and each meets rows
         // with 16 elements on the right, so one row gathers 128 terms. The remaining 496 rows
         // contribute none.
         s.m = {vorn_matrix_alloc(512, 512, &field().info), vorn_matrix_alloc(512, 512, &field().info),
                vorn_matrix_alloc(512, 512, &field().info)};
         for (int i = 0; i < 16; ++i)
             for (int k = 0; k < 8; ++k) put(s.m[0], i, (i * 37 + k * 61) % 512, k + 1);
         for (int i = 0; i < 512; ++i)
             for (int k = 0; k < 16; ++k) put(s.m[1], i, (i * 5 + 31 * k) % 512, 3);
     },
     [](state &s) { return parallel_product(s, &field().minfo); }},
    {"multiply_matrices_parallel_status, scattered doubles",
     [](state &s) {
         s.m = {vorn_matrix_double_alloc(130, 130), vorn_matrix_double_alloc(130, 2),
                vorn_matrix_double_alloc(130, 2)};
         for (int i = 0; i < 130; i += 3)
             if (std::abs(129 - 2 * i) > 64) vorn_matrix_double_set(s.m[0], i, 129 - i, i + 1.0);
         for (int i = 0; i < 130; i += 2) vorn_matrix_double_set(s.m[1], i, i % 2, 2.0);
     },
     [](state &s) { return parallel_product(s, &vorn_double_multiply_info); }},
    {"multiply_matrices_parallel_status, doubles into an empty result",
     [](state &s) {
         // The left operand has its diagonal and a second line three columns to the right, the
         // right operand one element per row in a scattered column, and the result starts empty.
         s.m = {vorn_matrix_double_alloc(70, 70), vorn_matrix_double_alloc(70, 70), vorn_matrix_double_alloc(70, 70)};
         for (int i = 0; i < 70; ++i) {
             vorn_matrix_double_set(s.m[0], i, i, 1.5);
             vorn_matrix_double_set(s.m[0], i, (i + 3) % 70, -0.25 * i);
             vorn_matrix_double_set(s.m[1], i, (i * 11) % 70, 2.0 + i);
         }
     },
     [](state &s) { return parallel_product(s, &vorn_double_multiply_info); }},
    {"multiply_matrices_parallel_status over elements (the serial form)",
     [](state &s) {
         forty_operands(s, false);
         put(s.m[2], 3, 4, 9);
     },
     [](state &s) { return parallel_product(s, &field().minfo); }},
    {"multiply_matrices_to_densematrix_parallel_status",
     [](state &s) {
         forty_operands(s, false);
         s.dense.assign(40 * 40 * sizeof(uint32_t), 0x11);
     },
     [](state &s) { return parallel_dense_product(s, &field().minfo); }},
    {"multiply_matrices_to_densematrix_parallel_status, owning values",
     [](state &s) {
         forty_operands(s, true);
         // The block is full of live values before the product, 1 to 7 in turn, in 1600 slots.
         // What happens to a replaced one is settled by the call wrapper below.
         s.dense.assign(40 * 40 * sizeof(uint32_t), 0);
         for (size_t i = 0; i < 40 * 40; ++i)
             slots().put_new(s.dense.data() + i * sizeof(uint32_t), gfp::of(static_cast<int64_t>(i % 7) + 1));
         s.dense_values = &slots().info;
     },
     // A cell the product replaces held a value that is the caller's to
     // destroy: that is done here once the call succeeded (the picture
     // holds the block as it was when it failed). The copy is not
     // allocated: the failure is armed.
     [](state &s) {
         unsigned char before[40 * 40 * sizeof(uint32_t)];
         std::memcpy(before, s.dense.data(), sizeof before);
         const vorn_status status = parallel_dense_product(s, &slots().minfo);
         if (status == VORN_STATUS_OK)
             for (size_t at = 0; at < sizeof before; at += sizeof(uint32_t))
                 if (std::memcmp(&before[at], &s.dense[at], sizeof(uint32_t)) != 0) slots().destroy(&before[at]);
         return status;
     }},
};

TEST(FaultInjection, RecoverableParallelProductLeavesItsResultAsItWas) {
    // The same cases run with an executor of one thread and then of three, so a failure reached on
    // the serial path and one reached in a piece are held to the same promise.
    for (int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " thread(s)");
        vorn_executor *ex = vorn_thread_executor_create(threads);
        ASSERT_NE(ex, nullptr);
        // Must come before the first failure is armed: a thread that started later would allocate
        // within the armed section, and its request would be counted as the library's.
        wait_for_threads(ex, threads);
        product_executor = ex;
        for (const recoverable_case &c : recoverable_parallel_product_cases) with_each_allocation_failing(c);
        vorn_thread_executor_free(ex);
    }
    EXPECT_EQ(slots().live, 0);
}

TEST(FaultInjection, RecoverableEliminationLeavesItsArgumentsAsTheyWere) {
    // A matrix that is solved or found singular is gone or stale afterwards, while one whose
    // elimination ran out of memory must look exactly as it did before, down to the addresses of
    // its elements.
    for (const recoverable_case &c : recoverable_elimination_cases) with_each_allocation_failing(c);
    EXPECT_EQ(slots().live, 0);
}

TEST(FaultInjection, RecoverableProductLeavesItsResultAsItWas) {
    for (const recoverable_case &c : recoverable_product_cases) with_each_allocation_failing(c);
    EXPECT_EQ(slots().live, 0);
}

TEST(FaultInjection, RecoverableFormsReportNoMemoryAndLeaveEveryArgumentAsItWas) {
    for (const recoverable_case &c : recoverable_cases) with_each_allocation_failing(c);
    EXPECT_EQ(slots().live, 0);
}

// ---------------------------------------------------------------------------
// vorn.hpp over the recoverable forms: a storage call whose allocation
// fails throws std::bad_alloc and leaves the object as it was, its values
// all destroyed once (none left behind, none twice).
// ---------------------------------------------------------------------------

// An owning value that allocates nothing: its copies and destructions are
// counted, so that a value left undestroyed or destroyed twice shows.
struct tallied {
    // Objects alive: the two constructors add one and the destructor takes one off, while
    // assignment leaves the number alone because both sides already exist.
    static inline long live = 0;
    int64_t x;
    tallied(int64_t v = 0) : x(v) { ++live; }  // NOLINT: implicit from integers
    tallied(const tallied &o) : x(o.x) { ++live; }
    tallied &operator=(const tallied &) = default;
    ~tallied() { --live; }
    // The sum is an integer, and returning it builds one new object through the implicit
    // constructor, so each operation adds exactly one object that has to be destroyed later.
    friend tallied operator+(const tallied &a, const tallied &b) { return a.x + b.x; }
    friend tallied operator*(const tallied &a, const tallied &b) { return a.x * b.x; }
    friend bool operator==(const tallied &a, const tallied &b) { return a.x == b.x; }
};

// The type holds one integer and no pointer to itself, so its bytes mean the same at another
// address. Moving them runs no constructor and no destructor, and the count stays right.
template <>
struct vorn::is_relocatable<tallied> : std::true_type {};

// One member function under failure. Each call gets all four objects and uses those it needs, so
// the loop can check after a failure that the others were not touched either.
struct cpp_case {
    const char *name;
    std::function<void(vorn::matrix<tallied> &, vorn::matrix<tallied> &, vorn::vector<tallied> &,
                       std::vector<tallied> &)>
        call;
    bool m_holds_one = true;  // false: m starts empty, so that storing needs a slab
};

TEST(FaultInjection, CppStorageThrowsBadAllocAndLeavesTheObjectAsItWas) {
    // The matrices refer to this object, so it is static and made before the first count is taken;
    // values that it holds itself are then part of start.
    static const vorn::value_type<tallied> type;
    const cpp_case cases[] = {
        {"matrix::set", [](auto &m, auto &, auto &, auto &) { m.set(0, 3, 6); }, false},
        {"matrix::set_entries",
         [](auto &, auto &src, auto &, auto &) {
             // The new matrix is built aside and moved into src as the last step. If an allocation
             // fails before that, the exception destroys fresh and src keeps its elements, which
             // the picture confirms.
             vorn::matrix<tallied> fresh(type, 4, 4);
             fresh.set_entries(std::vector<int>{3, 0, 3, 1}, std::vector<int>{2, 1, 2, 0},
                               std::vector<tallied>{4, 5, 0, 7});
             src = std::move(fresh);
         }},
        {"matrix::identity", [](auto &m, auto &, auto &, auto &) { m.identity(); }},
        {"matrix::copy_from", [](auto &m, auto &src, auto &, auto &) { m.copy_from(src); }},
        {"matrix::resize", [](auto &m, auto &, auto &, auto &) { m.resize(60, 70); }},
        {"vector::set", [](auto &, auto &, auto &v, auto &) { v.set(3, 8); }},
        {"multiply into a dense block", [](auto &m, auto &src, auto &, auto &dense) { vorn::multiply(m, src, dense); }},
    };
    for (const cpp_case &c : cases) {
        SCOPED_TRACE(c.name);
        const long start = tallied::live;
        long n = 1;
        for (;; ++n) {
            ASSERT_LT(n, 10000) << "still allocating";
            // New objects for each attempt, destroyed at the end of the loop body, so the count at
            // the top of the next attempt is again that of start.
            vorn::matrix<tallied> m(type, 4, 4), src(type, 4, 4);
            if (c.m_holds_one) m.set(1, 1, 2);
            for (int k = 0; k < 4; ++k) src.set(k, (k + 1) % 4, k + 3);
            vorn::vector<tallied> v(type, 5);
            std::vector<tallied> dense(16, 1);
            state st;
            // The state only borrows the raw pointers so that picture can read them. It is not
            // passed to release, because the C++ objects free what they own.
            st.m = {m.raw(), src.raw()};
            st.v = {v.raw()};
            const std::string before = picture(st);
            const long live = tallied::live;
            vorn_fault::arm(n);
            bool threw = false;
            try {
                c.call(m, src, v, dense);
            } catch (const std::bad_alloc &) {
                threw = true;
            }
            const long made = vorn_fault::disarm();
            if (made < n) {
                EXPECT_FALSE(threw);
                break;
            }
            if (!threw) continue;  // a failure the call could do without
            // The pointers are fetched again, since a call might have exchanged the matrix behind
            // the object. The addresses of the elements in the picture would then give it away.
            st.m = {m.raw(), src.raw()};
            st.v = {v.raw()};
            EXPECT_EQ(picture(st), before) << "allocation " << n;
            EXPECT_EQ(tallied::live, live) << "allocation " << n;
            for (const tallied &t : dense) EXPECT_EQ(t.x, 1) << "allocation " << n;
        }
        EXPECT_GT(n, 1) << "allocates nothing";
        // Compared after the loop, when the objects of the last attempt are gone too, so a value
        // left over by the successful call also shows.
        EXPECT_EQ(tallied::live, start);
        std::printf("[ fault    ] vorn.hpp %s: %ld allocation(s)\n", c.name, n - 1);
    }
}

// ---------------------------------------------------------------------------
// vorn.hpp's solves and sparse product over the recoverable forms: each
// allocation failing in turn throws std::bad_alloc with the coefficient
// matrix still owned and as it was, the right-hand sides as they were and
// no value left behind; the first run that fails nothing solves.
// ---------------------------------------------------------------------------

// Residues modulo 7919 whose objects are counted (atomically: the products
// over an executor make and destroy values on several threads at once),
// with the four operations.
struct tallied_mod {
    static constexpr int64_t p = 7919;
    static inline std::atomic<long> live{0};
    int64_t x;
    // Brings any integer into 0 to p - 1, negative ones included: -3 % p is -3, adding p gives
    // 7916, and the second remainder folds values that had become p or more.
    tallied_mod(int64_t v = 0) : x(((v % p) + p) % p) { ++live; }  // NOLINT: implicit from integers
    tallied_mod(const tallied_mod &o) : x(o.x) { ++live; }
    tallied_mod &operator=(const tallied_mod &) = default;
    ~tallied_mod() { --live; }
    friend tallied_mod operator+(const tallied_mod &a, const tallied_mod &b) { return a.x + b.x; }
    friend tallied_mod operator-(const tallied_mod &a, const tallied_mod &b) { return a.x - b.x; }
    // Both factors are below 7919, so the product stays far below the limit of 64 bits before the
    // constructor reduces it.
    friend tallied_mod operator*(const tallied_mod &a, const tallied_mod &b) { return a.x * b.x; }
    friend tallied_mod operator/(const tallied_mod &a, const tallied_mod &b) {
        // The inverse is b to the power p - 2, which holds because p is prime, computed by
        // squaring and multiplying along the bits of the exponent. For b = 2 it is 3960, as 2 *
        // 3960 = 7920 leaves 1. b must not be zero.
        int64_t inverse = 1;
        for (int64_t base = b.x, e = p - 2; e; e >>= 1, base = base * base % p)
            if (e & 1) inverse = inverse * base % p;
        return a.x * inverse;
    }
    friend bool operator==(const tallied_mod &a, const tallied_mod &b) { return a.x == b.x; }
};

template <>
struct vorn::is_relocatable<tallied_mod> : std::true_type {};

struct cpp_solve_case {
    const char *name;
    // Consumes m (or leaves it, throwing); the block has 4 x 2 values, the
    // sparse right-hand sides are `aug`.
    std::function<void(vorn::matrix<tallied_mod> &, std::vector<tallied_mod> &, vorn::matrix<tallied_mod> &)> call;
    // False for the products, which leave m with its owner. After the run without a failure the
    // test uses this to decide whether m must be empty.
    bool consumes = true;
};

TEST(FaultInjection, CppSolvesAndProductThrowBadAllocAndLeaveTheirArgumentsAsTheyWere) {
    static const vorn::value_type<tallied_mod> type;
    using M = vorn::matrix<tallied_mod>;
    using B = std::vector<tallied_mod>;
    // Accepts each free unknown and writes nothing to its row. The cases that use it capture it by
    // reference, and it lives until the end of the test.
    auto accept = [](uint32_t, tallied_mod *) { return true; };
    const cpp_solve_case cases[] = {
        {"solve, a block", [](M &m, B &b, M &) { (void)vorn::solve(std::move(m), b.data(), 2, 2 * sizeof(tallied_mod)); }},
        {"solve, a vector", [](M &m, B &b, M &) { (void)vorn::solve(std::move(m), b); }},
        {"solve, sparse right-hand sides", [](M &m, B &, M &aug) { (void)vorn::solve(std::move(m), aug); }},
        {"solve_with_progress",
         [](M &m, B &b, M &) {
             (void)vorn::solve_with_progress(std::move(m), b.data(), 2, 2 * sizeof(tallied_mod), [](int) {});
         }},
        {"solve_underspecified, a block",
         [&](M &m, B &b, M &) {
             (void)vorn::solve_underspecified(std::move(m), b.data(), 2, 2 * sizeof(tallied_mod), accept);
         }},
        {"solve_underspecified, a vector", [&](M &m, B &b, M &) { (void)vorn::solve_underspecified(std::move(m), b, accept); }},
        {"solve_underspecified, sparse right-hand sides",
         [](M &m, B &, M &aug) { (void)vorn::solve_underspecified(std::move(m), aug); }},
        {"multiply into a matrix with elements", [](M &m, B &, M &aug) { vorn::multiply(m, m, aug); }, false},
        {"multiply a matrix by itself into itself", [](M &m, B &, M &) { vorn::multiply(m, m, m); }, false},
        {"multiply into the right operand", [](M &m, B &, M &aug) { vorn::multiply(aug, m, m); }, false},
    };
    // A solvable 4 x 4 system in row-major order. Position (0, 0) is empty, so the elimination has
    // to pick another row for column 0.
    const int table[16] = {0, 2, 0, 1, 1, 0, 3, 0, 0, 0, 1, 4, 2, 1, 0, 0};
    for (const cpp_solve_case &c : cases) {
        SCOPED_TRACE(c.name);
        const long start = tallied_mod::live;
        long n = 1;
        for (;; ++n) {
            ASSERT_LT(n, 10000) << "still allocating";
            M m(type, 4, 4), aug(type, 4, 4);
            for (int k = 0; k < 16; ++k)
                if (table[k]) m.set(k / 4, k % 4, table[k]);
            // One element per row, shifted by two columns: (0, 2) = 1, (1, 3) = 2, (2, 0) = 3, (3,
            // 1) = 4. It serves as sparse right-hand sides in some cases and as the result or an
            // operand in others.
            for (int k = 0; k < 4; ++k) aug.set(k, (k + 2) % 4, k + 1);
            B b;
            for (int k = 0; k < 8; ++k) b.emplace_back(k + 1);
            state st;
            st.m = {m.raw(), aug.raw()};
            const std::string before = picture(st);
            const B b_before = b;
            // Counts the values of both matrices, of b and of its copy. An attempt that throws has
            // to return to this number with all of them still alive.
            const long live = tallied_mod::live;
            vorn_fault::arm(n);
            bool threw = false;
            try {
                c.call(m, b, aug);
            } catch (const std::bad_alloc &) {
                threw = true;
            }
            const long made = vorn_fault::disarm();
            if (made < n) {
                EXPECT_FALSE(threw);
                // A solve takes the matrix from its object, which is left holding null, while a
                // product must not. Both directions are checked by comparing the two booleans.
                EXPECT_EQ(m.raw() == nullptr, c.consumes);
                break;
            }
            if (!threw) continue;  // a failure the call could do without
            // The solves receive the matrix by std::move, yet a failure must leave it with the
            // caller. This is an assertion because without the matrix there is nothing left to
            // compare with the earlier picture.
            ASSERT_NE(m.raw(), nullptr) << "allocation " << n << ": the matrix left its owner";
            st.m = {m.raw(), aug.raw()};
            EXPECT_EQ(picture(st), before) << "allocation " << n;
            EXPECT_TRUE(b == b_before) << "allocation " << n;
            EXPECT_EQ(tallied_mod::live, live) << "allocation " << n;
        }
        EXPECT_GT(n, 1) << "allocates nothing";
        EXPECT_EQ(tallied_mod::live, start);
        std::printf("[ fault    ] vorn.hpp %s: %ld allocation(s)\n", c.name, n - 1);
    }
}

// vorn::multiply over an executor of one thread and of three, each
// allocation failing in turn in whichever thread makes it: std::bad_alloc
// with both operands, the result and the dense block as they were, and no
// value left behind; the first run that fails nothing gives the product
// without an executor.

TEST(FaultInjection, CppProductsOverAnExecutorThrowBadAllocAndLeaveTheirArgumentsAsTheyWere) {
    static const vorn::value_type<tallied_mod> type;
    using M = vorn::matrix<tallied_mod>;
    using B = std::vector<tallied_mod>;
    struct product_case {
        const char *name;
        std::function<void(const M &, const M &, M &, B &, const vorn_executor *)> call;
        bool out_holds_one = true;  // false: the result starts empty
    };
    const product_case cases[] = {
        {"into a new matrix",
         [](const M &a, const M &b, M &out, B &, const vorn_executor *ex) { out = vorn::multiply(a, b, ex); }},
        {"into an empty matrix",
         [](const M &a, const M &b, M &out, B &, const vorn_executor *ex) { vorn::multiply(a, b, out, ex); },
         false},
        {"into a matrix with elements",
         [](const M &a, const M &b, M &out, B &, const vorn_executor *ex) { vorn::multiply(a, b, out, ex); }},
        {"into a dense block",
         [](const M &a, const M &b, M &, B &dense, const vorn_executor *ex) { vorn::multiply(a, b, dense, ex); }},
    };
    // 40 x 40 operands, three pieces of rows, with sums that cancel.
    auto operands = [](M &a, M &b, M &out, bool out_holds_one) {
        // Two elements per row on the left and three on the right, the same pattern as in
        // forty_operands, now over values whose copies and destructions are counted.
        for (int i = 0; i < 40; ++i) {
            a.set(i, i, 1);
            a.set(i, (i + 1) % 40, 1);
            b.set(i, (i + 1) % 40, i % 2 ? 1 : -1);
            b.set((i + 2) % 40, (i + 1) % 40, 3);
            b.set(i, (i * 7) % 40, 2);
        }
        if (out_holds_one) out.set(5, 6, 9);
    };
    const long start = tallied_mod::live.load();  // the type's records hold some
    for (int threads : {1, 3}) {
        vorn_executor *ex = vorn_thread_executor_create(threads);
        ASSERT_NE(ex, nullptr);
        wait_for_threads(ex, threads);
        for (const product_case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " thread(s)");
            M ref_a(type, 40, 40), ref_b(type, 40, 40), ref_out(type, 40, 40);
            operands(ref_a, ref_b, ref_out, c.out_holds_one);
            B ref_dense(40 * 40, 1);
            // Passing a null executor gives the product without one. It is made once per case, and
            // the results over one and over three threads have to agree with it value by value.
            c.call(ref_a, ref_b, ref_out, ref_dense, nullptr);
            long n = 1;
            for (;; ++n) {
                ASSERT_LT(n, 10000) << "still allocating";
                // The operands are built anew for each attempt, before the failure is armed,
                // because a successful call overwrites the result or the block.
                M a(type, 40, 40), b(type, 40, 40), out(type, 40, 40);
                operands(a, b, out, c.out_holds_one);
                B dense(40 * 40, 1);
                state st;
                st.m = {a.raw(), b.raw(), out.raw()};
                const std::string before = picture(st);
                const long live = tallied_mod::live.load();
                vorn_fault::arm(n);
                bool threw = false;
                try {
                    c.call(a, b, out, dense, ex);
                } catch (const std::bad_alloc &) {
                    threw = true;
                }
                const long made = vorn_fault::disarm();
                if (made < n) {
                    EXPECT_FALSE(threw);
                    // Compared by position and value, not by picture, since elements made by
                    // several threads may lie at other addresses than those of the reference.
                    for (int i = 0; i < 40; ++i)
                        for (int j = 0; j < 40; ++j) EXPECT_TRUE(out.get(i, j) == ref_out.get(i, j)) << i << "," << j;
                    EXPECT_TRUE(dense == ref_dense);
                    break;
                }
                if (!threw) continue;  // a failure the call could do without
                st.m = {a.raw(), b.raw(), out.raw()};
                EXPECT_EQ(picture(st), before) << "allocation " << n;
                for (const tallied_mod &t : dense) EXPECT_EQ(t.x, 1) << "allocation " << n;
                EXPECT_EQ(tallied_mod::live.load(), live) << "allocation " << n;
            }
            EXPECT_GT(n, 1) << "allocates nothing";
            std::printf("[ fault    ] vorn.hpp multiply %s over %d thread(s): %ld allocation(s)\n", c.name, threads,
                        n - 1);
        }
        // Freed after the four cases, when no call can use it any more. The executor for the next
        // thread count is then made and warmed up in the same way.
        vorn_thread_executor_free(ex);
    }
    EXPECT_EQ(tallied_mod::live.load(), start);
}

// ---------------------------------------------------------------------------
// The everyday operations: each failed allocation gives
// VORN_MATRIX_NO_MEMORY with no block left behind, no result written and
// the arguments as they were
// ---------------------------------------------------------------------------

TEST(FaultInjection, EverydayOperationsReportNoMemoryAndLeaveTheArguments) {
    gfp &f = field();
    vorn_matrix *a = filled(3, 4, {1, 0, 2, 0, 0, 3, 0, 4, 5, 0, 0, 6});
    // Written as p - 2, the entry at (0, 2) stands for -2. With the factors 2 and 3 the sum there
    // is 2 * 2 + 3 * (-2) = -2, a case where the result has to be reduced.
    vorn_matrix *b = filled(3, 4, {0, 1, gfp::p - 2, 0, 7, 0, 0, 0, 0, 0, 1, 1});
    vorn_matrix *doubles = vorn_matrix_double_alloc(3, 4);
    // Fills columns 0 and 2 of the three rows: k = 0, 2, 4, ..., 10 gives 0.5, 1.5, 2.5 and so on
    // up to 5.5, and leaves columns 1 and 3 empty.
    for (int k = 0; k < 12; k += 2) vorn_matrix_double_set(doubles, k / 4, k % 4, 0.5 * (k + 1));
    const vorn_sum_info sinfo{&f.info, &f.info, &f.info, f.minfo.multiply, f.minfo.multiply, f.minfo.add, nullptr};
    const vorn_matvec_info vinfo{&f.info, &f.info, &f.info, f.minfo.multiply, f.minfo.multiply, f.minfo.add, nullptr};
    // The second factor in d is zero. Scaling rows therefore clears row 1 and scaling columns
    // clears column 1, so the scales also meet elements that become zero.
    const uint32_t two = 2, three = 3, d[4] = {1, 0, 2, 3};
    const double half = 0.5;
    // Column k covers entries p[k] to p[k + 1] - 1: rows 0 and 2 in column 0, row 1 in column 1,
    // nothing in column 2 and rows 0 and 1 in column 3.
    const int32_t p_sorted[] = {0, 2, 3, 3, 5}, i_sorted[] = {0, 2, 1, 0, 1};
    // The same positions with the rows in falling order within columns 0 and 3, so this input has
    // to be sorted, which the sorted one does not need.
    const int32_t p_unsorted[] = {0, 2, 3, 3, 5}, i_unsorted[] = {2, 0, 1, 1, 0};
    const uint32_t csc_values[] = {4, 5, 6, 7, 8};

    vorn_matrix *out = nullptr;
    // The two pairs exchange their parts: x is the input of the plain product and the output of
    // the transposed one. Both have four entries, enough for either side of a 3 x 4 matrix.
    std::vector<uint32_t> x(4, 1), y(4, 9);
    std::vector<double> dx(4, 1.0), dy(4, 2.0);
    const auto a_before = dense<uint32_t>::of(a);
    // The functions capture a by reference. That matters, since the loop frees the matrix after
    // each operation and builds a new one under the same name.
    const std::vector<std::pair<const char *, std::function<int()>>> calls = {
        {"transpose", [&] { return vorn_matrix_transpose(a, &out); }},
        {"sum", [&] { return vorn_matrix_add(&two, a, &three, b, &sinfo, &out); }},
        {"scale", [&] { return vorn_matrix_scale(a, &two, &f.minfo); }},
        {"row scale", [&] { return vorn_matrix_scale_rows(a, d, &f.minfo); }},
        {"column scale", [&] { return vorn_matrix_scale_cols(a, d, &f.minfo); }},
        {"product", [&] { return vorn_matrix_multiply_densevector(VORN_NO_TRANSPOSE, &two, a, x.data(), &three,
                                                                   y.data(), &vinfo); }},
        {"transposed product", [&] { return vorn_matrix_multiply_denseblock(VORN_TRANSPOSE, &two, a, 1, y.data(), 3,
                                                                             &three, x.data(), 4, &vinfo); }},
        {"transposed double product",
         [&] { return vorn_matrix_multiply_densevector(VORN_TRANSPOSE, &half, doubles, dy.data(), &half, dx.data(),
                                                       &vorn_double_matvec_info); }},
        {"sorted compressed columns",
         [&] { return vorn_matrix_from_compressed(VORN_CSC, VORN_INDEX_32, 3, 4, p_sorted, i_sorted, csc_values,
                                                  &f.info, VORN_DUPLICATES_REFUSE, nullptr, nullptr, &out); }},
        {"unsorted compressed columns",
         [&] { return vorn_matrix_from_compressed(VORN_CSC, VORN_INDEX_32, 3, 4, p_unsorted, i_unsorted, csc_values,
                                                  &f.info, VORN_DUPLICATES_SUM, f.minfo.add, nullptr, &out); }},
    };
    for (const auto &[name, call] : calls) {
        long n = 1;
        for (;; ++n) {
            out = nullptr;
            // A successful product has written into one of these, and an attempt must start from
            // known contents for the checks below to mean anything.
            x.assign(4, 1), y.assign(4, 9), dx.assign(4, 1.0), dy.assign(4, 2.0);
            vorn_fault::arm(n);
            const int rc = call();
            const long made = vorn_fault::disarm();
            if (made < n) {
                EXPECT_EQ(rc, VORN_MATRIX_OK) << name;
                break;
            }
            EXPECT_EQ(rc, VORN_MATRIX_NO_MEMORY) << name << ", allocation " << n;
            EXPECT_EQ(out, nullptr) << name << ", allocation " << n;
            EXPECT_EQ(y, std::vector<uint32_t>(4, 9)) << name << ", allocation " << n;
            EXPECT_EQ(x, std::vector<uint32_t>(4, 1)) << name << ", allocation " << n;
            EXPECT_EQ(dx, std::vector<double>(4, 1.0)) << name << ", allocation " << n;
            // A scale works in place, so it could have changed some elements before it ran out of
            // memory. Comparing the whole matrix with its first contents rules that out.
            EXPECT_EQ(dense<uint32_t>::of(a), a_before) << name << ", allocation " << n;
            EXPECT_TRUE(lists_consistent(a)) << name;
            EXPECT_EQ(vorn_fault::outstanding(), 0) << name << ", allocation " << n;
        }
        EXPECT_GT(n, 1) << name << " allocates";
        if (out) vorn_matrix_free(out);
        // The scales changed a: put it back for the next call.
        vorn_matrix_free(a);
        // Built from the same table, so a_before stays the right thing to compare with for the
        // remaining operations.
        a = filled(3, 4, {1, 0, 2, 0, 0, 3, 0, 4, 5, 0, 0, 6});
    }
    vorn_matrix_free(a);
    vorn_matrix_free(b);
    vorn_matrix_free(doubles);
}

// What needs no memory never asks for any: the in-place transpose, the
// count, the export, and double scaling and products along the rows.
TEST(FaultInjection, EverydayOperationsWithoutStorageAskForNone) {
    vorn_matrix *m = vorn_matrix_double_alloc(3, 3);
    // Puts values at (0, 0), (0, 2), (1, 1), (2, 0) and (2, 2), five elements, which is the length
    // of the arrays i and v. p has one entry more than there are columns.
    for (int k = 0; k < 9; k += 2) vorn_matrix_double_set(m, k / 3, k % 3, k + 1.0);
    std::vector<double> x(3, 1.0), y(3, 0.0);
    int32_t p[4], i[5];
    double v[5];
    const double two = 2.0, d[3] = {1.0, 2.0, 3.0};
    // With the failure set on the first allocation, an operation that asked for memory would both
    // be counted and be refused. The results are stored and judged after disarm, so that the test
    // library's own allocations stay out of the count.
    vorn_fault::arm(1);
    vorn_matrix_transpose_in_place(m);
    const size_t nnz = vorn_matrix_nnz(m);
    const int rc1 = vorn_matrix_to_compressed(m, VORN_CSC, VORN_INDEX_32, p, i, v);
    const int rc2 = vorn_matrix_scale(m, &two, &vorn_double_multiply_info);
    const int rc3 = vorn_matrix_scale_rows(m, d, &vorn_double_multiply_info);
    const int rc4 = vorn_matrix_scale_cols(m, d, &vorn_double_multiply_info);
    const int rc5 = vorn_matrix_multiply_densevector(VORN_NO_TRANSPOSE, &two, m, x.data(), &two, y.data(),
                                                     &vorn_double_matvec_info);
    EXPECT_EQ(vorn_fault::disarm(), 0);
    EXPECT_EQ(nnz, 5u);
    for (int rc : {rc1, rc2, rc3, rc4, rc5}) EXPECT_EQ(rc, VORN_MATRIX_OK);
    vorn_matrix_free(m);
}

// The life cycle: an analysis and a factorization with it answer every
// failed allocation with VORN_LU_NO_MEMORY, a null result and nothing
// left (no value made and not destroyed); a refactorization, failing pivot
// or not, asks for no memory at all.
TEST(FaultInjection, LuLifeCycleReportsNoMemoryAndRefactorsWithoutMemory) {
    // A number type with the function that writes its values. The three types run through the same
    // sequence: analyse, factor with the analysis, then refactor several times.
    struct life_case {
        const char *name;
        const vorn_gaussian_info *ginfo;
        void (*put)(void *, int);
    };
    for (const life_case &c :
         {life_case{"owning values", &slots().ginfo, put_slot}, life_case{"GF(p)", &field().ginfo, put_gfp},
          life_case{"doubles", &vorn_double_gaussian_info, put_double}}) {
        SCOPED_TRACE(c.name);
        const vorn_value_info *vi = c.ginfo->vinfo;
        vorn_matrix *m = table_matrix(7, blocks_7x7, vi, c.put);
        const long base = live_values(vi);
        vorn_lu_analysis *an = nullptr;
        const long analyze_made = each_allocation_failing(
            [&] {
                // Any address that is not null will do, and the variable's own is at hand. A
                // failing analysis has to replace it by null.
                an = reinterpret_cast<vorn_lu_analysis *>(&an);  // must be overwritten
                return vorn_lu_analyze(m, nullptr, &an);
            },
            [&](int result, long n) {
                EXPECT_EQ(result, VORN_LU_NO_MEMORY) << "allocation " << n;
                EXPECT_EQ(an, nullptr) << "allocation " << n;
            },
            [&](int result) { EXPECT_EQ(result, VORN_LU_OK); });
        EXPECT_GT(analyze_made, 0);
        ASSERT_NE(an, nullptr);
        vorn_lu *lu = nullptr;
        const long factor_made = each_allocation_failing(
            [&] {
                lu = reinterpret_cast<vorn_lu *>(&lu);
                // The analysis is reused by each attempt, so a failed factorization must not have
                // changed it; the final one has to succeed with it.
                return vorn_lu_factor_analyzed(m, an, c.ginfo, nullptr, &lu, nullptr);
            },
            [&](int result, long n) {
                EXPECT_EQ(result, VORN_LU_NO_MEMORY) << "allocation " << n;
                EXPECT_EQ(lu, nullptr) << "allocation " << n;
                EXPECT_EQ(live_values(vi), base) << "allocation " << n << ": values made and not destroyed";
            },
            [&](int result) { EXPECT_EQ(result, VORN_LU_OK); });
        EXPECT_GT(factor_made, 0);
        ASSERT_NE(lu, nullptr);
        // Refilled, with a pivot that fails (the first step's, zero) and
        // then with the values again: no allocation either way.
        vorn_matrix *zero = table_matrix(7, blocks_7x7, vi, c.put);
        int cols[7];
        // Rows and columns of the pivots are asked for in two calls, with null for the part not
        // wanted. Entry 0 of each names the element that the first step divides by.
        vorn_lu_pivots(lu, nullptr, cols);
        int rows[7];
        vorn_lu_pivots(lu, rows, nullptr);
        vorn_element *e = nullptr;
        // The element exists, since it was the first pivot and the matrix has the same structure,
        // so this finds it and creates none. The pattern therefore still fits the factor.
        vorn_matrix_find_or_create_element(zero, rows[0], cols[0], &e);
        // The new value below takes a fresh slot, so the old one has to be returned first. Types
        // that own nothing have no destroy function, hence the test.
        if (vi->destroy) vi->destroy(vi->context, VORN_M_VALUE(e));
        c.put(VORN_M_VALUE(e), 0);
        // The order matters: the good values, then those with the zero pivot, then the good ones
        // again. The last round shows that a factor is still usable for refilling after a
        // refactorization that failed.
        for (const vorn_matrix *values : {m, zero, m}) {
            vorn_fault::arm(1);
            const int rc = vorn_lu_refactor(values, c.ginfo, nullptr, lu, nullptr);
            EXPECT_EQ(vorn_fault::disarm(), 0) << "refactor allocates";
            EXPECT_EQ(rc, values == zero ? VORN_LU_SINGULAR : VORN_LU_OK);
        }
        vorn_lu_free(lu);
        vorn_lu_analysis_free(an);
        vorn_matrix_free(zero);
        vorn_matrix_free(m);
        EXPECT_EQ(live_values(vi), 0);
    }
}

// ---------------------------------------------------------------------------
// Matrix Market: each failed allocation of a read gives
// VORN_STATUS_NO_MEMORY with no matrix made and no block left behind; of a
// write, VORN_STATUS_NO_MEMORY and no block left. The streams get buffers
// of the test's own first, so that only the library allocates.
// ---------------------------------------------------------------------------

namespace {

int parse_residue(void *, const char *text, std::size_t n, void *value, char *, std::size_t) {
    // The text comes with a length, so exactly n characters are copied into a string before the
    // conversion, and the conversion cannot run on into the next number. Returning 0 reports that
    // the value was accepted.
    const uint32_t v = g(std::stoll(std::string(text, n)));
    std::memcpy(value, &v, sizeof v);
    return 0;
}

// Returns the length of the text even if it does not fit, and copies only if it does, so the
// caller can come back with more room. A 32-bit number has at most ten digits, which local holds
// with its terminator.
std::size_t print_residue(void *, const void *value, char *text, std::size_t size) {
    uint32_t v;
    std::memcpy(&v, value, sizeof v);
    char local[16];
    const auto n = static_cast<std::size_t>(std::snprintf(local, sizeof local, "%u", v));
    if (n <= size) std::memcpy(text, local, n);
    return n;
}

// A stream over `text` with a buffer that is not the C library's.
struct buffered_text {
    // The file is opened by this initializer, before the constructor's body runs. The buffer is a
    // member, so it exists as long as the stream that uses it; the destructor's body closes the
    // stream before the members go.
    std::FILE *f = std::tmpfile();
    char buffer[4096];
    explicit buffered_text(const std::string &text) {
        // A buffer can be set only before the first operation on a stream, so this stands ahead of
        // fwrite. Otherwise the C library would allocate its own and that request would be counted
        // among the reader's.
        std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
        std::fwrite(text.data(), 1, text.size(), f);
        // Switching from writing to reading on one stream needs a reposition in between, and the
        // reader has to start at the beginning in any case.
        std::rewind(f);
    }
    ~buffered_text() { std::fclose(f); }
};

}  // namespace

TEST(FaultInjection, MatrixMarketReportsNoMemoryAndLeavesNothing) {
    const vorn_mm_values residues{&field().info, parse_residue, print_residue, field().minfo.add, nullptr};
    const std::string coord = "%%MatrixMarket matrix coordinate ";
    // result is what the call returns once no allocation fails. It may be an error, as for a
    // refused duplicate, so the error paths are also held to answering a failed allocation with
    // VORN_STATUS_NO_MEMORY and leaving nothing behind.
    struct read_case {
        const char *name;
        std::string text;
        const vorn_mm_values *values;
        int duplicates, result;
    };
    std::string sorted = coord + "real general\n% made for the test\n40 40 80\n";
    // Column j gets 1.5 on the diagonal and -2 in row 41 - j. As 41 is odd the two rows differ, so
    // the 80 entries are distinct. From column 21 on the second row is the smaller one, so the
    // entries come by column but not by row within it.
    for (int j = 1; j <= 40; ++j) sorted += std::to_string(j) + " " + std::to_string(j) + " 1.5\n" +
                                            std::to_string(41 - j) + " " + std::to_string(j) + " -2\n";
    const std::vector<read_case> cases = {
        {"doubles in column order", coord + "real general\n3 3 3\n1 1 1\n3 1 2\n2 3 -1\n", &vorn_mm_double_values,
         VORN_DUPLICATES_REFUSE, VORN_STATUS_OK},
        {"doubles beyond the fast conversion", coord + "real general\n2 2 2\n1 1 1e-320\n2 2 1e-400\n",
         &vorn_mm_double_values, VORN_DUPLICATES_REFUSE, VORN_STATUS_OK},
        {"many doubles with comments", sorted, &vorn_mm_double_values, VORN_DUPLICATES_SUM, VORN_STATUS_OK},
        {"symmetric doubles", coord + "real symmetric\n3 3 3\n1 1 1\n3 1 2\n3 2 -1\n", &vorn_mm_double_values,
         VORN_DUPLICATES_REFUSE, VORN_STATUS_OK},
        {"skew-symmetric residues", coord + "integer skew-symmetric\n3 3 2\n2 1 5\n3 2 7\n", &residues,
         VORN_DUPLICATES_REFUSE, VORN_STATUS_OK},
        {"array residues", "%%MatrixMarket matrix array integer symmetric\n2 2\n1\n2\n3\n", &residues,
         VORN_DUPLICATES_REFUSE, VORN_STATUS_OK},
        {"pattern", coord + "pattern general\n2 2 2\n2 2\n1 1\n", &residues, VORN_DUPLICATES_REFUSE, VORN_STATUS_OK},
        {"a duplicate refused", coord + "real general\n2 2 3\n1 1 1\n% c\n2 1 1\n1 1 2\n", &vorn_mm_double_values,
         VORN_DUPLICATES_REFUSE, VORN_STATUS_DUPLICATE},
        {"duplicates summed", coord + "integer general\n2 2 3\n2 1 1\n1 1 1\n2 1 2\n", &residues,
         VORN_DUPLICATES_SUM, VORN_STATUS_OK},
        {"a refused value", coord + "real general\n2 2 2\n1 1 1\n1 2 x\n", &vorn_mm_double_values,
         VORN_DUPLICATES_REFUSE, VORN_STATUS_BAD_INPUT},
    };
    for (const read_case &c : cases) {
        buffered_text t(c.text);
        long n = 1;
        for (;; ++n) {
            // The stream is shared by all the attempts of a case. A failed read stops somewhere in
            // the text, so each attempt goes back to the start.
            std::rewind(t.f);
            vorn_matrix *out = nullptr;
            vorn_mm_error e;
            vorn_fault::arm(n);
            const int rc = vorn_mm_read(t.f, c.values, c.duplicates, &out, nullptr, &e);
            const long made = vorn_fault::disarm();
            if (made < n) {
                EXPECT_EQ(rc, c.result) << c.name << ": " << e.message;
                // Null when the expected result is an error, so the check of the lists and the
                // free apply to the cases that make a matrix.
                if (out) {
                    EXPECT_TRUE(lists_consistent(out)) << c.name;
                    vorn_matrix_free(out);
                }
                break;
            }
            EXPECT_EQ(rc, VORN_STATUS_NO_MEMORY) << c.name << ", allocation " << n;
            EXPECT_EQ(out, nullptr) << c.name << ", allocation " << n;
            EXPECT_EQ(vorn_fault::outstanding(), 0) << c.name << ", allocation " << n;
        }
        EXPECT_GT(n, 1) << c.name << " allocates";
    }

    // Writing, for each layout: the output block, a value's text, the
    // array's cursors and zero.
    vorn_matrix *d = vorn_matrix_double_alloc(3, 3);
    vorn_matrix *r = vorn_matrix_alloc(3, 3, &field().info);
    // d gets five elements. r gets each value at a position and at its mirror image, so it is
    // symmetric as the symmetric layouts need: k = 2 writes 3 to (0, 2) and (2, 0), and k = 6
    // later replaces both by 7.
    for (int k = 0; k < 9; k += 2) {
        vorn_matrix_double_set(d, k / 3, k % 3, 0.25 * (k + 1));
        put(r, k / 3, k % 3, k + 1);
        put(r, k % 3, k / 3, k + 1);
    }
    // A matrix with the layout to write it in. The value functions have to match the matrix's
    // number type, since they read the elements' bytes.
    struct write_case {
        const char *name;
        const vorn_matrix *m;
        const vorn_mm_values *values;
        int format, field, symmetry;
    };
    const std::vector<write_case> writes = {
        {"doubles", d, &vorn_mm_double_values, VORN_MM_COORDINATE, VORN_MM_REAL, VORN_MM_GENERAL},
        {"double array", d, &vorn_mm_double_values, VORN_MM_ARRAY, VORN_MM_REAL, VORN_MM_GENERAL},
        {"symmetric residues", r, &residues, VORN_MM_COORDINATE, VORN_MM_INTEGER, VORN_MM_SYMMETRIC},
        {"residue array", r, &residues, VORN_MM_ARRAY, VORN_MM_INTEGER, VORN_MM_SYMMETRIC},
    };
    buffered_text out("");
    for (const write_case &w : writes) {
        long n = 1;
        for (;; ++n) {
            // Each attempt writes over the previous one from the start of the file. What is in the
            // file is not looked at; the test is about the status and the blocks left behind.
            std::rewind(out.f);
            vorn_fault::arm(n);
            const int rc = vorn_mm_write(out.f, w.m, w.values, w.format, w.field, w.symmetry, "c", nullptr);
            const long made = vorn_fault::disarm();
            if (made < n) {
                EXPECT_EQ(rc, VORN_STATUS_OK) << w.name;
                break;
            }
            EXPECT_EQ(rc, VORN_STATUS_NO_MEMORY) << w.name << ", allocation " << n;
            EXPECT_EQ(vorn_fault::outstanding(), 0) << w.name << ", allocation " << n;
        }
        EXPECT_GT(n, 1) << w.name << " allocates";
    }
    vorn_matrix_free(d);
    vorn_matrix_free(r);
}
