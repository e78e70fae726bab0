// What vorn-solve shows on stderr while it works: one line that it rewrites
// in place, at most ten times a second, and leaves with its last state.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace vorn_tool {

// Whether a progress line is on stderr without its line feed, so that a
// message written without unwinding (exit_out_of_memory) starts a line.
inline bool progress_line_open = false;

// Whether progress is shown: always with --progress, else when stderr is a
// terminal.
inline bool show_progress(bool asked) { return asked || isatty(STDERR_FILENO); }

class progress_display {
  public:
    explicit progress_display(bool show) : show_(show) {}
    progress_display(const progress_display &) = delete;
    progress_display &operator=(const progress_display &) = delete;
    ~progress_display() { stop(); }

    // Shows `text` unless a line was shown less than 100 ms ago; `force`
    // shows it whatever the time (a last state).
    void update(const std::string &text, bool force = false) {
        if (!show_) return;
        pending_ = text;
        const auto now = std::chrono::steady_clock::now();
        if (!force && shown_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        draw();
    }
    // Work of another kind than the line's: a line that was shown ends with
    // its last state, one never shown is dropped (it was brief), and the new
    // kind's line waits out the same 100 ms.
    void begin(int kind) {
        if (kind == kind_) return;
        kind_ = kind;
        if (!show_) return;
        if (!drawn_.empty()) {
            if (pending_ != drawn_) draw();
            std::fputc('\n', stderr);
            std::fflush(stderr);
            progress_line_open = false;
        }
        pending_.clear(), drawn_.clear();
    }
    // Ends the line with its last state.
    void stop() {
        if (!show_ || pending_.empty()) return;
        if (pending_ != drawn_) draw();
        std::fputc('\n', stderr);
        std::fflush(stderr);
        progress_line_open = false;
        pending_.clear(), drawn_.clear();
        shown_ = false;
    }
    // A line of its own, after ending the one in progress.
    void note(const std::string &text) {
        if (!show_) return;
        stop();
        std::fprintf(stderr, "vorn-solve: %s\n", text.c_str());
        std::fflush(stderr);
    }

  private:
    void draw() {
        std::fprintf(stderr, "\rvorn-solve: %s", pending_.c_str());
        std::fflush(stderr);
        progress_line_open = true;
        drawn_ = pending_;
        shown_ = true;
    }
    bool show_;
    bool shown_ = false;
    int kind_ = -1;
    std::string pending_, drawn_;
    std::chrono::steady_clock::time_point last_{};
};

// "factored column 12 of 67 (17%)" and the like.
inline std::string columns_text(const char *verb, int done, int total) {
    return std::string(verb) + " column " + std::to_string(done) + " of " + std::to_string(total) + " (" +
           std::to_string(total ? static_cast<int>(100.0 * done / total) : 100) + "%)";
}

// The LU's progress callback (vorn_lu_options::progress) on a display.
inline void lu_progress(void *context, int done, int total) {
    static_cast<progress_display *>(context)->update(columns_text("factored", done, total), done == total);
}

}  // namespace vorn_tool
