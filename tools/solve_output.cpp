// The output target of vorn-solve. A file target is written to a temporary
// beside it, whose name lives in a static buffer so that a signal handler
// and the out-of-memory exit, which cannot unwind, can still remove it. The
// rename is the one step that changes the target, and it either happens
// whole or not at all; an output path naming an input file does not destroy
// that input before it is read.
#include "solve_output.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "solve_progress.hpp"
#include "solve_status.hpp"

namespace vorn_tool {

namespace {

// The temporary of the one output target a run has, and whether it exists
// (set before mkstemp writes the name, cleared once it is renamed or
// removed). A handler that runs in between unlinks a name that is no longer
// there, which is harmless.
char temporary_path[PATH_MAX];
volatile sig_atomic_t temporary_armed = 0;

void remove_temporary() {
    if (temporary_armed) ::unlink(temporary_path);
    temporary_armed = 0;
}

extern "C" void remove_temporary_and_reraise(int sig) {
    if (temporary_armed) ::unlink(temporary_path);
    // SA_RESETHAND has restored the default action; the signal is blocked
    // while this handler runs and ends the process as soon as it returns.
    ::raise(sig);
}

[[noreturn]] void cannot_write(const std::string &path, int error) {
    fail(exit_input, "cannot write " + path + ": " + std::strerror(error));
}

// The mode a new file gets from open(..., 0666).
mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// "<folder>/.<name>.XXXXXX" beside `target`, the name shortened so that the
// temporary's name stays within NAME_MAX when the target's does.
std::string temporary_template(const std::string &target) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.size() > 200) name.resize(200);
    return folder + "." + name + ".XXXXXX";
}

// Makes the rename last through a crash; a folder that cannot be synced
// loses nothing the rename has not already done.
void sync_folder_of(const std::string &target) {
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

}  // namespace

output_target::output_target(const std::optional<std::string> &path) : path_(path) {
    if (!path_) return;
    target_ = *path_;
    // Replacing a symbolic link would cut it: the file it names is replaced.
    struct stat st;
    if (::lstat(target_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char *real = ::realpath(target_.c_str(), nullptr)) {
            target_ = real;
            ::free(real);
        }
    }
    mode_t mode = new_file_mode();
    if (::stat(target_.c_str(), &st) == 0) {
        // Opening it checks the permission to write it, as writing in place
        // would; a device or a pipe is written in place.
        fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) cannot_write(*path_, errno);
        if (!S_ISREG(st.st_mode)) {
            in_place_ = true;
            return;
        }
        ::close(fd_);
        fd_ = -1;
        mode = st.st_mode & 07777;
    }
    const std::string name = temporary_template(target_);
    if (name.size() >= sizeof temporary_path) cannot_write(*path_, ENAMETOOLONG);
    std::memcpy(temporary_path, name.c_str(), name.size() + 1);
    temporary_armed = 1;
    fd_ = ::mkostemp(temporary_path, O_CLOEXEC);
    if (fd_ < 0) {
        const int error = errno;
        temporary_armed = 0;
        cannot_write(*path_, error);
    }
    (void)::fchmod(fd_, mode);
}

output_target::~output_target() {
    if (committed_) return;
    if (stream_ && stream_ != stdout)
        std::fclose(stream_);
    else if (fd_ >= 0)
        ::close(fd_);
    if (!in_place_) remove_temporary();
}

FILE *output_target::begin() {
    if (!path_) return stream_ = stdout;
    if (stream_) return stream_;
    stream_ = ::fdopen(fd_, "w");
    if (!stream_) cannot_write(*path_, errno);
    fd_ = -1;  // the stream owns it now
    return stream_;
}

void output_target::commit() {
    bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
    int error = written ? 0 : errno;
    if (path_) {
        if (written && !in_place_ && ::fsync(::fileno(stream_)) != 0) written = false, error = errno;
        if (std::fclose(stream_) != 0 && written) written = false, error = errno;
        stream_ = nullptr;
        if (written && !in_place_ && ::rename(temporary_path, target_.c_str()) != 0)
            written = false, error = errno;
        if (!in_place_) {
            if (written) {
                temporary_armed = 0;
                sync_folder_of(target_);
            } else {
                remove_temporary();
            }
        }
    }
    committed_ = true;
    if (!written)
        fail(exit_input, "cannot write " + (path_ ? *path_ : std::string("the solution")) +
                             (error ? std::string(": ") + std::strerror(error) : std::string()));
}

void install_cleanup_handlers() {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGXCPU, SIGXFSZ}) {
        struct sigaction old;
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = remove_temporary_and_reraise;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(sig, &action, nullptr);
    }
}

void exit_out_of_memory() {
    // GMP's allocations run on every thread of --threads: the first to run
    // out ends the process, the others wait for that end (once, one message).
    static std::atomic<bool> ending{false};
    if (ending.exchange(true))
        for (;;) ::pause();
    if (temporary_armed) ::unlink(temporary_path);
    if (progress_line_open) (void)!::write(STDERR_FILENO, "\n", 1);
    static const char prefix[] = "vorn-solve: ";
    (void)!::write(STDERR_FILENO, prefix, sizeof prefix - 1);
    (void)!::write(STDERR_FILENO, out_of_memory_message, sizeof out_of_memory_message - 1);
    (void)!::write(STDERR_FILENO, "\n", 1);
    ::_exit(exit_input);
}

}  // namespace vorn_tool
