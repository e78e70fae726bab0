// vorn.hpp as a C++17 program sees it: every template of the header
// instantiated for a trivially copyable and for an owning value type.
// Compiled only (an object library), so it needs no library function.
#include "vorn.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// The owning value type: each object holds its own heap integer, and p is never null. Declaring
// the copy operations suppresses the implicit moves, so std::move on a counted still makes a deep
// copy.
struct counted {
    std::int64_t *p;
    counted(std::int64_t x = 0) : p(new std::int64_t(x)) {}  // NOLINT
    counted(const counted &o) : p(new std::int64_t(*o.p)) {}
    // Writes through the existing allocation instead of taking over the pointer, so no two objects
    // share one and self-assignment is harmless.
    counted &operator=(const counted &o) {
        *p = *o.p;
        return *this;
    }
    ~counted() { delete p; }
    // The operators compute a plain integer, which the implicit constructor turns into a new
    // counted on return.
    [[maybe_unused]] friend counted operator+(const counted &a, const counted &b) { return *a.p + *b.p; }
    [[maybe_unused]] friend counted operator-(const counted &a, const counted &b) { return *a.p - *b.p; }
    [[maybe_unused]] friend counted operator*(const counted &a, const counted &b) { return *a.p * *b.p; }
    [[maybe_unused]] friend counted operator/(const counted &a, const counted &b) { return *a.p / *b.p; }
    [[maybe_unused]] friend bool operator==(const counted &a, const counted &b) { return *a.p == *b.p; }
};

}  // namespace

// A destructor keeps counted from being trivially copyable, so it opts in here. Its only member
// points to the heap, never into the object itself, so the bytes stay valid at a new address.
template <>
struct vorn::is_relocatable<counted> : std::true_type {};

// Nothing here is run, so the calls need only compile and the results carry no meaning.
template <class T>
void use_everything(const vorn::value_type<T> &type) {
    vorn::matrix<T> m(type, 2, 2), aug(type, 2, 2);
    m.set(0, 0, T(1));
    T got = m.get(0, 0);
    m.for_each([](std::uint32_t, std::uint32_t, const T &) {});
    // The first solve consumes c; later ones take fresh clones, because m is still read further
    // down.
    vorn::matrix<T> c = m.clone();
    c.copy_from(m);
    // Sized for two rows: rhs has one column, block two, giving 2 * 2 = 4 values.
    std::vector<T> rhs(2), block(4);
    (void)vorn::solve(std::move(c), rhs);
    (void)vorn::solve(m.clone(), block, 2);
    (void)vorn::solve(m.clone(), aug);
    (void)vorn::solve_underspecified(m.clone(), rhs, [](std::uint32_t, T *) { return true; });
    (void)vorn::solve_underspecified(m.clone(), aug);
    vorn::matrix<T> p = vorn::multiply(m, m);
    vorn::multiply(m, m, block);
    for (auto [j, x] : m.row(0)) (void)j, (void)x;
    for (auto [i, x] : m.col(0)) (void)i, (void)x;
    vorn::matrix<T> bulk(type, 2, 2), other(type, 2, 2);
    bulk.set_entries(std::vector<vorn::triplet<T>>{{0, 1, T(1)}});
    other.set_entries(std::vector<int>{1}, std::vector<int>{0}, std::vector<T>{T(2)});
    vorn::matrix<T> dest(type, 2, 2);
    bulk.transfer_cols(1, 1, dest, 0);
    bulk.resize(3, 3);
    bulk.delete_row(0);
    bulk.delete_col(0);
    (void)vorn::solve_with_progress(m.clone(), block.data(), 2, 2 * sizeof(T), [](int) {});
    vorn::lu<T> f;
    if (f.factor(m, vorn::lu_options()) == vorn::lu_status::factored) {
        f.solve(rhs);
        f.solve(block, 2);
    }
    vorn::vector<T> v(type, 3);
    v.set(1, got);
    (void)v.get(1);
    v.for_each([](std::uint32_t, const T &) {});
}

// Explicit instantiation compiles the whole body for each type even though nothing calls it.
template void use_everything<std::int64_t>(const vorn::value_type<std::int64_t> &);
template void use_everything<counted>(const vorn::value_type<counted> &);
template void use_everything<double>(const vorn::value_type<double> &);

// Equality also rejects newer standards, under which the header could use later features
// unnoticed.
static_assert(__cplusplus == 201703L, "this check compiles as C++17");
