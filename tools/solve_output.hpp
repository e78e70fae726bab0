// Where vorn-solve writes its solution: standard output, or a file. A file
// is written as a temporary in the target's folder, created before any
// input is read (so an output that cannot be written fails at once instead
// of after a long solve), and renamed onto the target only once the whole
// result is on disk: no failure, signal, abort or lack of memory leaves a
// partial or empty target, and an existing target keeps its contents.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace vorn_tool {

class output_target {
  public:
    // Without a path, standard output. A path naming an existing file that
    // is not a regular file (a device, a pipe) is written in place, as such
    // a file cannot be replaced. Otherwise the temporary is created now and
    // the signals that end the process remove it (install_cleanup_handlers).
    // Throws solve_failure (exit_input) when the target cannot be written.
    explicit output_target(const std::optional<std::string> &path);
    output_target(const output_target &) = delete;
    output_target &operator=(const output_target &) = delete;
    // Not committed: the temporary is removed, the target left as it was.
    ~output_target();

    // The stream to write the solution to.
    FILE *begin();
    // Flushes, syncs and closes the temporary and renames it onto the
    // target; throws solve_failure (exit_input) when the written text did
    // not all reach the target, which then stays as it was.
    void commit();

  private:
    std::optional<std::string> path_;  // the target as given, for messages
    std::string target_;               // the file the temporary replaces
    int fd_ = -1;
    bool in_place_ = false;  // a device or pipe, written directly
    FILE *stream_ = nullptr;
    bool committed_ = false;
};

// Makes SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGXCPU and SIGXFSZ
// remove the temporary output before they end the process as they would
// have; a signal the parent left ignored stays ignored.
void install_cleanup_handlers();

// Ends the process at once with the out-of-memory message and its status,
// removing the temporary output first: for callers that cannot unwind, such
// as GMP's allocation functions, from any thread (the first call ends the
// process; one made meanwhile waits for that). Async-signal-safe.
[[noreturn]] void exit_out_of_memory();

}  // namespace vorn_tool
