// The contract-check report: one line on stderr, then abort.
#include <cstdio>

#include "vorn_core.hpp"

namespace vorn::detail {

void check_failed(const char *file, unsigned line, const char *expr) noexcept {
    std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", file, line, expr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace vorn::detail
