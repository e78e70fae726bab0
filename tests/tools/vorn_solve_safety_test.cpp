// vorn-solve as a process: what a signal, a lack of memory or a failed run
// leaves behind in the folder of its output file (the target as it was, and
// no temporary), and which seed each run draws. Each test runs the tool in a
// fresh folder of its own and lists that folder afterwards.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child.hpp"

namespace {

const std::string tool = VORN_SOLVE_PATH;
const std::string data = VORN_SOLVE_DATA_DIR;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

struct run_options {
    rlim_t address_space = RLIM_INFINITY;  // bytes
    int signal = 0;                        // sent once stderr shows `marker`
    std::string marker;
};

struct run_result : vorn_test::child_result {
    bool signalled_by_us = false;
};

// Runs the tool with `args`, reading its output as it comes.
run_result run_tool(const std::vector<std::string> &args, const run_options &o = {}) {
    run_result r;
    auto exec_tool = [&] {
        // No core file from SIGABRT or SIGQUIT in the test's folder.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (o.address_space != RLIM_INFINITY) {
            const rlimit as{o.address_space, o.address_space};
            setrlimit(RLIMIT_AS, &as);
        }
        std::vector<char *> argv{const_cast<char *>(tool.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
    };
    auto signal_on_marker = [&](pid_t pid, const vorn_test::child_result &so_far) {
        if (!o.signal || r.signalled_by_us || so_far.err.find(o.marker) == std::string::npos) return;
        kill(pid, o.signal);
        r.signalled_by_us = true;
    };
    static_cast<vorn_test::child_result &>(r) = vorn_test::run_in_child(exec_tool, signal_on_marker);
    return r;
}

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A folder of the test's own under the build folder, removed with all it
// holds when the test ends.
class scratch {
  public:
    scratch() {
        std::string name = std::string(VORN_SOLVE_SCRATCH_DIR) + "/safety_XXXXXX";
        if (!mkdtemp(name.data())) std::abort();
        path_ = name;
    }
    ~scratch() {
        for (const std::string &f : files()) std::remove((path_ + "/" + f).c_str());
        rmdir(path_.c_str());
    }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    // Every name in the folder, hidden ones too.
    std::set<std::string> files() const {
        std::set<std::string> names;
        if (DIR *d = opendir(path_.c_str())) {
            while (const dirent *e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.insert(e->d_name);
            closedir(d);
        }
        return names;
    }

  private:
    std::string path_;
};

// A right-hand side of ones for an n x n matrix.
void write_ones(const std::string &path, int n) {
    std::string text = "%%MatrixMarket matrix array integer general\n" + std::to_string(n) + " 1\n";
    for (int i = 0; i < n; ++i) text += "1\n";
    write_text(path, text);
}

// An n x cols array of random integers of `digits` decimal digits.
void write_big_integers(const std::string &path, int n, int cols, int digits, unsigned seed) {
    std::mt19937 rng(seed);
    std::string text = "%%MatrixMarket matrix array integer general\n" + std::to_string(n) + " " +
                       std::to_string(cols) + "\n";
    for (int k = 0; k < n * cols; ++k) {
        if (rng() & 1) text += '-';
        text += static_cast<char>('1' + rng() % 9);
        for (int d = 1; d < digits; ++d) text += static_cast<char>('0' + rng() % 10);
        text += '\n';
    }
    write_text(path, text);
}

const char old_contents[] = "old contents, which a run without a result must leave as they are\n";

// ---------------------------------------------------------------------------
// Signals: a long exact solve (cryg2500 for ones, well over a minute) is
// signalled once its p-adic lifting shows progress. The signal ends it as
// it would have, and the temporary output goes with it.
// ---------------------------------------------------------------------------

struct signal_case {
    int signal;
    bool existing_target;
};

void PrintTo(const signal_case &c, std::ostream *os) {
    *os << sigabbrev_np(c.signal) << (c.existing_target ? ", existing target" : ", new target");
}

class SignalTest : public testing::TestWithParam<signal_case> {};

TEST_P(SignalTest, RemovesTheTemporaryAndLeavesTheTarget) {
    const signal_case c = GetParam();
    scratch dir;
    write_ones(dir / "ones.mtx", 2500);
    if (c.existing_target) write_text(dir / "x.mtx", old_contents);
    run_options o;
    o.signal = c.signal;
    o.marker = "lifted";
    const run_result r = run_tool(
        {"--progress", "--field", "rational", "-o", dir / "x.mtx", data + "/cryg2500.mtx", dir / "ones.mtx"},
        o);
    ASSERT_TRUE(r.signalled_by_us) << "stderr: " << r.err;
    EXPECT_EQ(r.signal, c.signal) << "exit code " << r.exit_code << ", stderr: " << r.err;
    EXPECT_EQ(r.out, "");
    std::set<std::string> expected{"ones.mtx"};
    if (c.existing_target) expected.insert("x.mtx");
    EXPECT_EQ(dir.files(), expected);
    if (c.existing_target) {
        EXPECT_EQ(read_text(dir / "x.mtx"), old_contents);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest,
                         testing::Values(signal_case{SIGTERM, false}, signal_case{SIGTERM, true},
                                         signal_case{SIGINT, false}, signal_case{SIGINT, true},
                                         signal_case{SIGHUP, false}, signal_case{SIGABRT, true}),
                         [](const testing::TestParamInfo<signal_case> &info) {
                             return std::string(sigabbrev_np(info.param.signal)) +
                                    (info.param.existing_target ? "_existing" : "_new");
                         });

// ---------------------------------------------------------------------------
// Runs that end without a result, and one that ends with it: the folder
// holds the target as it was (or as written), and nothing else.
// ---------------------------------------------------------------------------

struct ending_case {
    const char *name;
    std::vector<std::string> args;   // before the output option and files
    std::vector<std::string> files;  // under data/
    int exit_code;
    const char *message;
};

void PrintTo(const ending_case &c, std::ostream *os) { *os << c.name; }

class EndingTest : public testing::TestWithParam<ending_case> {};

TEST_P(EndingTest, LeavesTheTargetAndNoTemporary) {
    const ending_case &c = GetParam();
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing target" : "new target");
        scratch dir;
        if (existing) write_text(dir / "x.mtx", old_contents);
        std::vector<std::string> args = c.args;
        args.push_back("-o");
        args.push_back(dir / "x.mtx");
        for (const std::string &f : c.files) args.push_back(data + "/" + f);
        const run_result r = run_tool(args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.files(), existing ? std::set<std::string>{"x.mtx"} : std::set<std::string>{});
        if (existing) {
            EXPECT_EQ(read_text(dir / "x.mtx"), old_contents);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, EndingTest,
    testing::Values(
        ending_case{"inconsistent_lift",
                    {"--field", "rational"},
                    {"solve/over3x2.mtx", "solve/over3x2_bad_b.mtx"},
                    2,
                    "the system is inconsistent"},
        ending_case{"inconsistent_gauss_jordan",
                    {"--method", "gauss-jordan"},
                    {"solve/over3x2.mtx", "solve/over3x2_bad_b.mtx"},
                    2,
                    "equation 3 does not hold"},
        ending_case{"singular", {}, {"solve/singular_col2.mtx"}, 2, "no pivot in column 2"},
        ending_case{
            "more_columns", {"--field", "rational"}, {"solve/rank2_3x4.mtx"}, 2, "more columns than rows"},
        ending_case{"malformed", {"--rank"}, {"solve/truncated.mtx"}, 1, "the file ends"},
        ending_case{"missing_input", {"--kernel"}, {"solve/no_such_file.mtx"}, 1, "cannot read"}),
    [](const testing::TestParamInfo<ending_case> &info) { return std::string(info.param.name); });

// A written result replaces the target whole, keeps its permissions, and
// goes to the file a symbolic link names, the link staying a link.
TEST(OutputTest, ReplacesTheTargetWholeKeepingItsMode) {
    scratch dir;
    write_text(dir / "x.mtx", std::string(10000, 'z'));
    ASSERT_EQ(chmod((dir / "x.mtx").c_str(), 0640), 0);
    const run_result r = run_tool({"--rank", "-o", dir / "x.mtx", data + "/solve/rank2_3x4.mtx"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_text(dir / "x.mtx"), "2\n");
    struct stat st;
    ASSERT_EQ(stat((dir / "x.mtx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.files(), std::set<std::string>{"x.mtx"});
}

TEST(OutputTest, NewFileHasTheModeOfOpen) {
    scratch dir;
    const mode_t mask = umask(022);
    const run_result r = run_tool({"--rank", "-o", dir / "x.mtx", data + "/solve/rank2_3x4.mtx"});
    umask(mask);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat((dir / "x.mtx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(OutputTest, SymbolicLinkStaysALink) {
    scratch dir;
    write_text(dir / "real.mtx", old_contents);
    ASSERT_EQ(symlink("real.mtx", (dir / "link.mtx").c_str()), 0);
    const run_result r = run_tool({"--rank", "-o", dir / "link.mtx", data + "/solve/rank2_3x4.mtx"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    struct stat st;
    ASSERT_EQ(lstat((dir / "link.mtx").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_text(dir / "real.mtx"), "2\n");
    EXPECT_EQ(dir.files(), (std::set<std::string>{"link.mtx", "real.mtx"}));
}

// A device is written in place (it cannot be replaced), and a read-only
// target is refused before anything is read, as writing in place would be.
TEST(OutputTest, DeviceWrittenInPlace) {
    const run_result r = run_tool({"--rank", "-o", "/dev/null", data + "/solve/rank2_3x4.mtx"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(OutputTest, ReadOnlyTargetRefusedFirst) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
    scratch dir;
    write_text(dir / "x.mtx", old_contents);
    ASSERT_EQ(chmod((dir / "x.mtx").c_str(), 0444), 0);
    const run_result r = run_tool({"--rank", "-o", dir / "x.mtx", data + "/solve/no_such_file.mtx"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "vorn-solve: cannot write " + (dir / "x.mtx") + ": Permission denied\n");
    EXPECT_EQ(read_text(dir / "x.mtx"), old_contents);
}

// ---------------------------------------------------------------------------
// Out of memory: a 60 x 60 system of 200-digit integers with 60 right-hand
// sides in 40 MB of address space. Memory runs out in the lifting (GMP's
// allocation, through the tool's own functions) or before it (libvorn_exact
// refusing a size it cannot have): either way the run ends with the tool's
// message (on a line of its own after the progress line) and status, and
// the temporary output is removed.
// ---------------------------------------------------------------------------

TEST(OutOfMemoryTest, EndsWithTheMessageAndLeavesNoFile) {
    if (sanitized) GTEST_SKIP() << "a sanitizer's shadow memory does not fit in a small address space";
    scratch dir;
    write_big_integers(dir / "a.mtx", 60, 60, 200, 1);
    write_big_integers(dir / "b.mtx", 60, 60, 200, 2);
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing target" : "new target");
        if (existing) write_text(dir / "x.mtx", old_contents);
        run_options o;
        o.address_space = rlim_t{40000} * 1024;
        const run_result r = run_tool(
            {"--progress", "--field", "rational", "-o", dir / "x.mtx", dir / "a.mtx", dir / "b.mtx"}, o);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        // Wherever memory runs out (libvorn_exact refusing a size it cannot
        // have, or GMP's allocation in the tool's functions), the message
        // stands on a line of its own after the progress lines.
        EXPECT_NE(r.err.find("vorn-solve: factoring modulo"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\nvorn-solve: out of memory\n"), std::string::npos) << r.err;
        std::set<std::string> expected{"a.mtx", "b.mtx"};
        if (existing) expected.insert("x.mtx");
        EXPECT_EQ(dir.files(), expected);
        if (existing) {
            EXPECT_EQ(read_text(dir / "x.mtx"), old_contents);
        }
    }
}

// ---------------------------------------------------------------------------
// Seeds: drawn anew by every run without --seed, and a given one repeats
// the run (the same primes, the same output).
// ---------------------------------------------------------------------------

// The digits that follow `label` in the run's stderr, empty without them.
std::string number_after(const run_result &r, const std::string &label) {
    const std::size_t at = r.err.find(label);
    if (at == std::string::npos) return "";
    const std::size_t from = at + label.size();
    return r.err.substr(from, r.err.find_first_not_of("0123456789", from) - from);
}

std::string seed_of(const run_result &r) { return number_after(r, "vorn-solve: seed: "); }
std::string prime_of(const run_result &r) { return number_after(r, "lifting modulo "); }

TEST(SeedTest, EachRunDrawsItsOwn) {
    const std::vector<std::string> args{"--verbose", "--field", "rational", data + "/west0067.mtx"};
    const run_result first = run_tool(args), second = run_tool(args);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_NE(seed_of(first), "");
    EXPECT_NE(seed_of(first), seed_of(second));
    EXPECT_NE(prime_of(first), prime_of(second));
    EXPECT_EQ(first.out, second.out);
}

TEST(SeedTest, GivenSeedRepeatsTheRun) {
    for (const char *seed : {"0", "7", "18446744073709551615"}) {
        SCOPED_TRACE(seed);
        const std::vector<std::string> args{"--verbose", "--seed",   seed,
                                            "--field",   "rational", data + "/west0067.mtx"};
        const run_result first = run_tool(args), second = run_tool(args);
        ASSERT_EQ(first.exit_code, 0) << first.err;
        EXPECT_EQ(seed_of(first), seed);
        EXPECT_NE(prime_of(first), "");
        EXPECT_EQ(prime_of(first), prime_of(second));
        EXPECT_EQ(first.err, second.err);
        EXPECT_EQ(first.out, second.out);
    }
    const run_result other =
        run_tool({"--verbose", "--seed", "8", "--field", "rational", data + "/west0067.mtx"});
    const run_result seven =
        run_tool({"--verbose", "--seed", "7", "--field", "rational", data + "/west0067.mtx"});
    EXPECT_NE(prime_of(other), prime_of(seven));
}

}  // namespace
