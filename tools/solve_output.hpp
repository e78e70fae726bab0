// Where vorn-solve writes its solution: standard output, or a file opened
// before the solve starts, so that an output that cannot be written fails
// at once instead of after a long solve.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace vorn_tool {

class output_target {
  public:
    // Opens `path` for writing without changing it yet (a missing file is
    // created); without a path, standard output. Throws solve_failure
    // (exit_input) when the file cannot be opened.
    explicit output_target(const std::optional<std::string> &path);
    output_target(const output_target &) = delete;
    output_target &operator=(const output_target &) = delete;
    // Not committed: a file this target created is removed again, a file
    // that was there is left as it was.
    ~output_target();

    // The stream to write the solution to, emptied first.
    FILE *begin();
    // Flushes and closes; throws solve_failure (exit_input) when the
    // written text did not all reach the target.
    void commit();

  private:
    std::optional<std::string> path_;
    int fd_ = -1;
    bool created_ = false;
    FILE *stream_ = nullptr;
    bool committed_ = false;
};

}  // namespace vorn_tool
