// Built against an installed vorn as C++17: a matrix of a value type made
// from plain ints through vorn.hpp, moved between owners, copied and read.
#include <vorn.hpp>

#include <cstdint>
#include <cstdio>
#include <utility>

int main() {
    static const vorn::value_type<std::int64_t> integers;
    vorn::matrix<std::int64_t> m(integers, 3, 3);
    for (int i = 0; i < 3; ++i) m.set(i, 2 - i, i + 1);
    m.set(1, 1, 0);  // empties (1, 1)
    vorn::matrix<std::int64_t> moved = std::move(m);
    vorn::matrix<std::int64_t> copy = moved.clone();
    std::int64_t sum = 0;
    copy.for_each([&](std::uint32_t, std::uint32_t col, const std::int64_t &v) { sum += v * (col + 1); });
    if (m || copy.stored() != 2 || copy.get(2, 0) != 3 || copy.get(1, 1) != 0 || sum != 1 * 3 + 3 * 1) {
        std::fprintf(stderr, "installed vorn from C++: stored %zu, sum %lld\n", copy.stored(),
                     static_cast<long long>(sum));
        return 2;
    }
    std::puts("installed vorn from C++: ok");
    return 0;
}
