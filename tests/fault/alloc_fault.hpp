// Allocation fault injection for the program that links this in: it
// replaces malloc, calloc, realloc, aligned_alloc, posix_memalign and free,
// forwards them to the next definition (the C library's, or the sanitizer
// runtime's), and while armed makes the n-th allocation fail.
#pragma once

#include <cstddef>

namespace vorn_fault {

// From now on the n-th allocation (malloc, calloc, realloc, aligned_alloc or
// posix_memalign; counted from 1) fails; the others succeed. With
// `this_thread_only` only this thread's allocations are counted (and
// failed): a thread that starts meanwhile allocates for itself in the C
// library and the sanitizers' runtimes, at moments that vary from run to run.
void arm(long n, bool this_thread_only = false);

// Stops injecting; returns how many allocations were asked for while armed.
long disarm();
// How many allocations have been asked for since the last arm.
long requested();

// Blocks allocated while armed and not freed since (at most 256 tracked).
long outstanding();

// The real allocator, never failed, counted or tracked: for storage that a
// test keeps out of the injection (GMP's, through mp_set_memory_functions,
// when only a library's own allocations are to fail). free() takes them.
void *unfailing_malloc(std::size_t n);
void *unfailing_realloc(void *old, std::size_t n);

}  // namespace vorn_fault
