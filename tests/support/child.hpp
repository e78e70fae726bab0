// Runs a piece of code in a forked child and reports how it ended and what it
// wrote, so a contract check can be matched against its whole line.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace vorn_test {

struct child_result {
    int signal = 0;      // the signal that ended the child, 0 if it exited
    int exit_code = -1;  // its exit status when it exited
    std::string out;     // what it wrote to stdout
    std::string err;     // what it wrote to stderr
};

// `on_read`, when given, sees the child's output so far after every read,
// with its pid, and may signal it.
inline child_result run_in_child(const std::function<void()> &body,
                                 const std::function<void(pid_t, const child_result &)> &on_read = {}) {
    std::fflush(nullptr);
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) std::abort();
    pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        body();
        std::fflush(nullptr);
        _exit(0);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    child_result result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
                if (on_read) on_read(pid, result);
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

// The child must end by abort after writing exactly the one line
// "<file>:<line>: failed assertion `<text>'\n" to stderr and nothing to stdout.
inline testing::AssertionResult contract_failure(const child_result &r, const std::string &file,
                                                 const std::string &text) {
    if (r.signal != SIGABRT)
        return testing::AssertionFailure()
               << "expected abort, got signal " << r.signal << " exit " << r.exit_code
               << ", stderr: " << r.err;
    if (!r.out.empty()) return testing::AssertionFailure() << "stdout not empty: " << r.out;
    const std::string prefix = file + ":";
    const std::string suffix = ": failed assertion `" + text + "'\n";
    const std::string &e = r.err;
    if (e.size() <= prefix.size() + suffix.size() || e.compare(0, prefix.size(), prefix) != 0 ||
        e.compare(e.size() - suffix.size(), suffix.size(), suffix) != 0)
        return testing::AssertionFailure() << "stderr was: " << e;
    const std::string line = e.substr(prefix.size(), e.size() - prefix.size() - suffix.size());
    if (line.find_first_not_of("0123456789") != std::string::npos)
        return testing::AssertionFailure() << "bad line number in: " << e;
    return testing::AssertionSuccess();
}

}  // namespace vorn_test

// Runs `body` in a child and expects the contract check `text` of `file`.
#define EXPECT_CONTRACT_FAILURE(file, text, body) \
    EXPECT_TRUE(::vorn_test::contract_failure(::vorn_test::run_in_child([&] { body; }), file, text))
