// The output target of vorn-solve. The file is opened (created if missing)
// without truncation when the run starts and emptied only when the solution
// is written, so a failed run neither loses the file's old contents nor
// leaves a file it created behind, and an output path naming an input file
// does not destroy that input before it is read.
#include "solve_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "solve_status.hpp"

namespace vorn_tool {

namespace {

[[noreturn]] void cannot_write(const std::string &path, int error) {
    fail(exit_input, "cannot write " + path + ": " + std::strerror(error));
}

}  // namespace

output_target::output_target(const std::optional<std::string> &path) : path_(path) {
    if (!path_) return;
    fd_ = ::open(path_->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
        created_ = true;
        return;
    }
    if (errno == EEXIST) fd_ = ::open(path_->c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) cannot_write(*path_, errno);
}

output_target::~output_target() {
    if (committed_) return;
    if (stream_)
        std::fclose(stream_);
    else if (fd_ >= 0)
        ::close(fd_);
    if (created_) ::unlink(path_->c_str());
}

FILE *output_target::begin() {
    if (!path_) return stream_ = stdout;
    struct stat st;
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd_, 0) != 0)
        cannot_write(*path_, errno);
    stream_ = ::fdopen(fd_, "w");
    if (!stream_) cannot_write(*path_, errno);
    fd_ = -1;  // the stream owns it now
    return stream_;
}

void output_target::commit() {
    const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
    const int error = errno;
    bool closed = true;
    if (path_) {
        closed = std::fclose(stream_) == 0;
        stream_ = nullptr;
    }
    committed_ = true;
    if (!flushed || !closed) {
        if (created_) ::unlink(path_->c_str());
        fail(exit_input, "cannot write " + (path_ ? *path_ : std::string("the solution")) +
                             (flushed ? "" : std::string(": ") + std::strerror(error)));
    }
}

}  // namespace vorn_tool
