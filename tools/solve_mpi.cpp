// vorn-solve-mpi: vorn-solve under mpirun. Every process reads the matrix
// itself; rank 0 runs the exact determinant as vorn-solve does, with the
// images modulo its further primes spread over all processes (its own
// share too), and the Chinese remaindering, the lifting and every check on
// rank 0. The rank over Q is rank 0's alone: a full rank is one
// factorization, a lower one a kernel-vector proof lifted on one prime.
//
// Every process joins one meeting: it tells rank 0 whether it read the
// matrix, which task it runs and the fingerprint of its copy; rank 0 goes
// on only when all agree, so that no process that failed, or read another
// matrix, ever gives residues. A process that fails later (out of memory
// in its images) says so with its residues, and the run then fails; one
// that dies makes mpirun end them all. Only rank 0 writes: the others'
// standard output goes to /dev/null, their -o, --progress and --verbose
// are dropped, and only their failures are said on stderr.
#include "solve_mpi.hpp"

#include <mpi.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "solve_status.hpp"

using namespace vorn_tool;

namespace {

int my_rank = 0, ranks = 1;
bool joined = false;  // this process has been to the meeting

// What a process says at the meeting.
enum task_code : int32_t { task_none = 0, task_det = 1, task_rank = 2 };
enum why_code : int32_t { why_ok = 0, why_failed = 1, why_memory = 2 };
struct hello {
    int32_t why;     // why_code
    int32_t status;  // its exit status when it failed
    int32_t task;    // task_code
    int32_t pad;
    uint64_t fingerprint[2];
};

// Waits for a request, sleeping between tests, so that a process that waits
// (all but rank 0 while it lifts) leaves its core to the others.
void wait_for(MPI_Request &request) {
    int done = 0;
    for (;;) {
        MPI_Test(&request, &done, MPI_STATUS_IGNORE);
        if (done) return;
        const timespec nap{0, 200000};
        nanosleep(&nap, nullptr);
    }
}

void broadcast(void *data, int bytes) {
    MPI_Request r;
    MPI_Ibcast(data, bytes, MPI_BYTE, 0, MPI_COMM_WORLD, &r);
    wait_for(r);
}

void gather(const void *mine, void *all, int bytes) {
    MPI_Request r;
    MPI_Igather(mine, bytes, MPI_BYTE, all, bytes, MPI_BYTE, 0, MPI_COMM_WORLD, &r);
    wait_for(r);
}

[[noreturn]] void finish(int status) {
    MPI_Finalize();
    std::exit(status);
}

// The meeting. On rank 0: the empty string when everyone agrees with it,
// else what went wrong (and the others are told to stop); elsewhere: whether
// to go on.
std::string meet(const hello &mine) {
    joined = true;
    std::vector<hello> all(static_cast<std::size_t>(my_rank == 0 ? ranks : 1));
    gather(&mine, all.data(), sizeof(hello));
    std::string why;
    if (my_rank == 0) {
        for (int k = 1; k < ranks && why.empty() && mine.why == why_ok; ++k) {
            const hello &h = all[static_cast<std::size_t>(k)];
            const std::string who = "rank " + std::to_string(k) + " of " + std::to_string(ranks);
            if (h.why == why_memory)
                why = who + " ran out of memory";
            else if (h.why != why_ok)
                why = who + " failed (exit status " + std::to_string(h.status) + ", its message above)";
            else if (h.task != mine.task)
                why = who + " was given another task (each process must get the same command line)";
            else if (h.fingerprint[0] != mine.fingerprint[0] || h.fingerprint[1] != mine.fingerprint[1])
                why = who + " read another matrix than rank 0 (each process must read the same file)";
        }
        if (mine.why != why_ok) why = "rank 0 failed";
    }
    int32_t go = why.empty() ? 1 : 0;
    broadcast(&go, sizeof go);
    if (my_rank != 0 && !go) return "stop";
    return why;
}

// The commands rank 0 sends while it works: a batch of primes, or the end.
struct command {
    int32_t count;  // primes in the batch; -1: the end
    int32_t pad;
};
// What each process sends back for its share of a batch (at most
// `share_capacity` primes: a batch is at most one prime per process).
constexpr int share_capacity = 1;
struct share {
    int32_t rc;
    int32_t pad;
    uint64_t det[share_capacity];
};

// Rank r's primes of a batch of `count`: the r-th, when there is one.
int share_of(int count, int r) { return r < count ? 1 : 0; }

int compute_share(vorn_exact_images *images, const uint64_t *primes, int count, share &out) {
    const int mine = share_of(count, my_rank);
    out.rc = mine ? vorn_exact_images_determinants(images, primes + my_rank, mine, out.det) : VORN_EXACT_OK;
    return out.rc;
}

struct batch_context {
    vorn_exact_images *images;
    int failed_rank = -1;
    int failed_rc = VORN_EXACT_OK;
};

// The images function of rank 0's determinant: the batch to everyone, each
// process's share back. A failed share fails the batch (never a residue
// made up in its place).
int spread_batch(void *context, const uint64_t *primes, int count, uint64_t *det) {
    auto &ctx = *static_cast<batch_context *>(context);
    command c{count, 0};
    broadcast(&c, sizeof c);
    std::vector<uint64_t> batch(primes, primes + count);
    broadcast(batch.data(), static_cast<int>(count * sizeof(uint64_t)));
    share mine{};
    compute_share(ctx.images, batch.data(), count, mine);
    std::vector<share> all(static_cast<std::size_t>(ranks));
    gather(&mine, all.data(), sizeof(share));
    for (int r = 0; r < ranks; ++r) {
        const share &s = all[static_cast<std::size_t>(r)];
        if (s.rc != VORN_EXACT_OK) {
            ctx.failed_rank = r;
            ctx.failed_rc = s.rc;
            return s.rc;
        }
        if (share_of(count, r)) det[r] = s.det[0];
    }
    return VORN_EXACT_OK;
}

// This process's images of the matrix, and what it says of them at the meeting.
hello determinant_hello(const vorn_matrix *a, vorn_exact_images *&images) {
    hello mine{why_ok, 0, task_det, 0, {0, 0}};
    if (vorn_exact_images_new(a, &images) != VORN_EXACT_OK)
        mine.why = why_memory;
    else
        vorn_exact_images_fingerprint(images, mine.fingerprint);
    return mine;
}

// Rank 0: the meeting, then the determinant with its batches spread.
int root_determinant(const vorn_matrix *a, mpq_ptr det, const vorn_exact_options *options,
                     vorn_exact_info *info) {
    vorn_exact_images *images = nullptr;
    const hello mine = determinant_hello(a, images);
    const std::string why = meet(mine);
    if (mine.why == why_memory) return VORN_EXACT_NO_MEMORY;
    if (!why.empty()) {
        vorn_exact_images_free(images);
        fail(exit_input, why + ": no answer");
    }
    batch_context ctx{images};
    const int rc = vorn_exact_determinant_with_images(a, det, options, info, spread_batch, &ctx, ranks);
    command end{-1, 0};
    broadcast(&end, sizeof end);
    vorn_exact_images_free(images);
    if (ctx.failed_rank > 0)
        fail(exit_input, "rank " + std::to_string(ctx.failed_rank) + " of " + std::to_string(ranks) +
                             (ctx.failed_rc == VORN_EXACT_NO_MEMORY ? " ran out of memory" : " failed") +
                             " while it took determinants modulo primes: no answer");
    // The tool never asks to stop; a result it has no message for is no answer either.
    if (rc != VORN_EXACT_OK && rc != VORN_EXACT_NO_MEMORY)
        fail(exit_input, "the determinant failed: no answer");
    return rc;
}

// The other ranks: the meeting, then shares of batches until the end.
int serve_determinant(const vorn_matrix *a, mpq_ptr, const vorn_exact_options *, vorn_exact_info *) {
    vorn_exact_images *images = nullptr;
    const hello mine = determinant_hello(a, images);
    if (!meet(mine).empty() || mine.why != why_ok) {
        vorn_exact_images_free(images);
        if (mine.why == why_memory)
            std::fprintf(stderr, "vorn-solve: rank %d: %s\n", my_rank, out_of_memory_message);
        finish(exit_input);
    }
    int failed = 0;
    for (;;) {
        command c{};
        broadcast(&c, sizeof c);
        if (c.count < 0) break;
        std::vector<uint64_t> batch(static_cast<std::size_t>(c.count));
        broadcast(batch.data(), static_cast<int>(c.count * sizeof(uint64_t)));
        share mine_share{};
        // After a failure every later batch fails too: rank 0 stops at the first.
        if (failed)
            mine_share.rc = failed;
        else
            failed = compute_share(images, batch.data(), c.count, mine_share);
        gather(&mine_share, nullptr, sizeof(share));
    }
    vorn_exact_images_free(images);
    if (failed == VORN_EXACT_NO_MEMORY)
        std::fprintf(stderr, "vorn-solve: rank %d: %s\n", my_rank, out_of_memory_message);
    finish(failed ? exit_input : exit_solved);
}

// The rank over Q: rank 0's, once everyone has read the matrix.
int root_rank(const vorn_matrix *a, int *rank, const vorn_exact_options *options, vorn_exact_info *info) {
    const std::string why = meet(hello{why_ok, 0, task_rank, 0, {0, 0}});
    if (!why.empty()) fail(exit_input, why + ": no answer");
    return vorn_exact_rank(a, rank, options, info);
}

int serve_rank(const vorn_matrix *, int *, const vorn_exact_options *, vorn_exact_info *) {
    finish(meet(hello{why_ok, 0, task_rank, 0, {0, 0}}).empty() ? exit_solved : exit_input);
}

const exact_runner root_runner{root_determinant, root_rank};
const exact_runner serving_runner{serve_determinant, serve_rank};

bool spreads(const options &opt) {
    return uses_seed(opt) && (opt.task == task::det || opt.task == task::rank) && !opt.help && !opt.version;
}

// The ranks but 0 write nothing, and leave a run that is not spread at once.
void quiet_unless_root(options &opt) {
    if (my_rank == 0) return;
    opt.output.reset();
    opt.progress = false;
    opt.verbose = false;
    if (!spreads(opt))
        finish(meet(hello{why_ok, 0, task_none, 0, {0, 0}}).empty() ? exit_solved : exit_input);
}

}  // namespace

int main(int argc, char **argv) {
    int provided = 0;
    if (MPI_Init_thread(&argc, &argv, MPI_THREAD_SINGLE, &provided) != MPI_SUCCESS) {
        std::fputs("vorn-solve: MPI could not be started\n", stderr);
        return exit_input;
    }
    MPI_Comm_rank(MPI_COMM_WORLD, &my_rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    if (my_rank != 0 && !std::freopen("/dev/null", "w", stdout)) finish(exit_input);
    after_parse = quiet_unless_root;
    distributed = my_rank == 0 ? &root_runner : &serving_runner;
    const int status = solve_main(argc, argv);
    // A process that ended before the meeting (a usage error, a file it
    // could not read, rank 0's run that was not spread) still goes, so that
    // no one waits for it.
    if (!joined) {
        const hello failed{status == exit_solved ? why_ok : why_failed, status, task_none, 0, {0, 0}};
        const std::string why = meet(failed);
        if (my_rank == 0 && status == exit_solved && !why.empty())
            std::fprintf(stderr, "vorn-solve: %s\n", why.c_str());
    }
    MPI_Finalize();
    return status;
}
