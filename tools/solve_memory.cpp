// GMP's allocation functions for vorn-solve: the malloc family, and on
// failure the tool's out-of-memory exit.
#include "solve_memory.hpp"

#include <gmp.h>

#include <cstdlib>

#include "solve_output.hpp"

namespace vorn_tool {

namespace {

// malloc(0) may return null without failing; GMP never needs the bytes.
void *gmp_allocate(std::size_t size) {
    void *p = std::malloc(size ? size : 1);
    if (!p) exit_out_of_memory();
    return p;
}

void *gmp_reallocate(void *old, std::size_t, std::size_t size) {
    void *p = std::realloc(old, size ? size : 1);
    if (!p) exit_out_of_memory();
    return p;
}

void gmp_free(void *p, std::size_t) { std::free(p); }

}  // namespace

void install_gmp_memory_functions() { mp_set_memory_functions(gmp_allocate, gmp_reallocate, gmp_free); }

}  // namespace vorn_tool
