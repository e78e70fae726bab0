// GMP's allocation functions for vorn-solve. GMP has no way to report a
// failed allocation to its caller, and its default ends the process by
// abort, which leaves a core and no message; the tool's own end it with the
// out-of-memory message and exit status, its temporary output removed.
#pragma once

namespace vorn_tool {

// Installs them (mp_set_memory_functions); call before any GMP value is
// made. Memory GMP had before stays valid: they use malloc, as GMP does.
void install_gmp_memory_functions();

}  // namespace vorn_tool
