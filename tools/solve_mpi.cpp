// vorn-solve-mpi: vorn-solve under mpirun. Every process reads the matrix
// itself; rank 0 runs the exact determinant as vorn-solve does, with the
// lifting's chains (when it lifts in two or more) and the images modulo its
// further primes spread over all processes (its own share too), and the
// Chinese remaindering, every decision and every check on rank 0. The rank
// over Q is rank 0's alone: a full rank is one factorization, a lower one a
// kernel-vector proof lifted on one prime.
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

// The commands rank 0 sends while it works: a batch of primes, the
// lifting's chains (their factors, their start, a round of digits), or the
// end.
enum command_kind : int32_t { cmd_end = 0, cmd_images = 1, cmd_factor = 2, cmd_start = 3, cmd_lift = 4 };
struct command {
    int32_t kind;
    int32_t count;   // primes in the batch or chains to factor; the lift's share (0 or 1); unknowns to start
    int64_t digits;  // the lift's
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

// The lifting's chains: chain i on rank i % ranks, each rank's in chain
// order; a rank may hold several, or none.
constexpr int max_chains = 8;
int owner_of(int chain) { return chain % ranks; }

// A rank's chains and the first failure among them (after which it gives
// no residue again).
struct chain_holder {
    vorn_exact_images *images;
    const vorn_executor *executor;
    vorn_exact_chain *chain[max_chains] = {};
    int chains = 0;  // started
    uint64_t primes[max_chains] = {};  // every chain's, for the join's inverses
    int failed = VORN_EXACT_OK;
    ~chain_holder() {
        for (vorn_exact_chain *c : chain) vorn_exact_chain_free(c);
    }
};

// Each process's answer to chains being factored: for entry k of the
// request, the owner's rc, determinant and whether its prime was singular.
struct factor_share {
    int32_t rc;
    int32_t singular[max_chains];
    int32_t pad;
    uint64_t det[max_chains];
};

factor_share factor_mine(chain_holder &h, const int32_t *chain, const uint64_t *primes, int count) {
    factor_share out{};
    out.rc = h.failed;
    if (count > max_chains) out.rc = -2;
    for (int k = 0; k < count && out.rc == VORN_EXACT_OK; ++k) {
        if (chain[k] < 0 || chain[k] >= max_chains) out.rc = -2;
        if (out.rc != VORN_EXACT_OK || owner_of(chain[k]) != my_rank) continue;
        vorn_exact_chain *&c = h.chain[chain[k]];
        vorn_exact_chain_free(c);
        c = nullptr;
        const int rc = vorn_exact_chain_new(h.images, primes[k], &c, &out.det[k]);
        if (rc == VORN_EXACT_SINGULAR)
            out.singular[k] = 1;
        else
            out.rc = rc;
    }
    h.failed = out.rc;
    return out;
}

void start_mine(chain_holder &h, int chains, const uint64_t *primes, const int64_t *rhs, const int64_t *weights) {
    if (chains > max_chains) h.failed = -2;
    if (h.failed != VORN_EXACT_OK) return;
    h.chains = chains;
    std::memcpy(h.primes, primes, static_cast<std::size_t>(chains) * sizeof *primes);
    for (int i = my_rank; i < chains && h.failed == VORN_EXACT_OK; i += ranks)
        h.failed = h.chain[i] ? vorn_exact_chain_start(h.chain[i], rhs, weights) : VORN_EXACT_NO_MEMORY;
}

// Lifts this rank's chains `digits` further, over the run's executor when
// it has one (its chains are independent), and with `share` appends their
// shares to `out`: the rc, then each chain's residue and inverse, each as
// its word count and words.
void lift_mine(chain_holder &h, long digits, bool share, std::vector<uint64_t> &out) {
    std::vector<int> mine;
    for (int i = my_rank; i < h.chains; i += ranks) mine.push_back(i);
    std::vector<__mpz_struct> residue(2 * mine.size());  // chain k's residue at 2 k, its inverse next
    for (auto &z : residue) mpz_init(&z);
    std::vector<int> rc(mine.size(), VORN_EXACT_OK);
    struct job {
        chain_holder *h;
        const std::vector<int> *mine;
        std::vector<__mpz_struct> *residue;
        std::vector<int> *rc;
        long digits;
        bool share;
    } j{&h, &mine, &residue, &rc, digits, share};
    auto body = [](void *context, size_t begin, size_t end) {
        auto &jb = *static_cast<job *>(context);
        for (size_t k = begin; k < end; ++k)
        {
            const int i = (*jb.mine)[k];
            (*jb.rc)[k] = vorn_exact_chain_lift(jb.h->chain[i], jb.digits, jb.h->primes, i,
                                                jb.share ? &(*jb.residue)[2 * k] : nullptr,
                                                jb.share ? &(*jb.residue)[2 * k + 1] : nullptr);
        }
    };
    if (h.failed == VORN_EXACT_OK) {
        if (h.executor && mine.size() > 1)
            h.executor->parallel_for(h.executor->context, mine.size(), body, &j);
        else
            body(&j, 0, mine.size());
        for (int r : rc)
            if (h.failed == VORN_EXACT_OK) h.failed = r;
    }
    out.assign(1, static_cast<uint64_t>(static_cast<int64_t>(h.failed)));
    if (share && h.failed == VORN_EXACT_OK)
        for (auto &z : residue) {
            const size_t words = (mpz_sizeinbase(&z, 2) + 63) / 64;
            const size_t at = out.size();
            out.resize(at + 1 + words);
            size_t written = 0;
            mpz_export(out.data() + at + 1, &written, -1, 8, 0, 0, &z);
            out[at] = written;
            out.resize(at + 1 + written);
        }
    for (auto &z : residue) mpz_clear(&z);
}

struct batch_context {
    vorn_exact_images *images;
    chain_holder *chains;
    int failed_rank = -1;
    int failed_rc = VORN_EXACT_OK;
    const char *failed_while = "";
};

int failed_at(batch_context &ctx, int r, int rc, const char *what) {
    ctx.failed_rank = r;
    ctx.failed_rc = rc;
    ctx.failed_while = what;
    return rc;
}

const char took_images[] = " while it took determinants modulo primes";
const char lifted[] = " while it lifted the determinant's chains";

// The images function of rank 0's determinant: the batch to everyone, each
// process's share back. A failed share fails the batch (never a residue
// made up in its place).
int spread_batch(void *context, const uint64_t *primes, int count, uint64_t *det) {
    auto &ctx = *static_cast<batch_context *>(context);
    command c{cmd_images, count, 0};
    broadcast(&c, sizeof c);
    std::vector<uint64_t> batch(primes, primes + count);
    broadcast(batch.data(), static_cast<int>(count * sizeof(uint64_t)));
    share mine{};
    compute_share(ctx.images, batch.data(), count, mine);
    std::vector<share> all(static_cast<std::size_t>(ranks));
    gather(&mine, all.data(), sizeof(share));
    for (int r = 0; r < ranks; ++r) {
        const share &s = all[static_cast<std::size_t>(r)];
        if (s.rc != VORN_EXACT_OK) return failed_at(ctx, r, s.rc, took_images);
        if (share_of(count, r)) det[r] = s.det[0];
    }
    return VORN_EXACT_OK;
}

// The chain functions of rank 0's determinant: each request to everyone,
// rank 0 doing its own chains' part too.
int spread_factor(void *context, const int *chain, const uint64_t *primes, int count, uint64_t *det,
                  int *singular) {
    auto &ctx = *static_cast<batch_context *>(context);
    command c{cmd_factor, count, 0};
    broadcast(&c, sizeof c);
    std::vector<int32_t> which(chain, chain + count);
    std::vector<uint64_t> p(primes, primes + count);
    broadcast(which.data(), static_cast<int>(count * sizeof(int32_t)));
    broadcast(p.data(), static_cast<int>(count * sizeof(uint64_t)));
    const factor_share mine = factor_mine(*ctx.chains, which.data(), p.data(), count);
    std::vector<factor_share> all(static_cast<std::size_t>(ranks));
    gather(&mine, all.data(), sizeof(factor_share));
    for (int r = 0; r < ranks; ++r)
        if (all[static_cast<std::size_t>(r)].rc != VORN_EXACT_OK)
            return failed_at(ctx, r, all[static_cast<std::size_t>(r)].rc, lifted);
    for (int k = 0; k < count; ++k) {
        const factor_share &s = all[static_cast<std::size_t>(owner_of(which[static_cast<std::size_t>(k)]))];
        det[k] = s.det[k];
        singular[k] = s.singular[k];
    }
    return VORN_EXACT_OK;
}

int spread_start(void *context, int chains, const uint64_t *primes, const int64_t *rhs, const int64_t *weights,
                 int n) {
    auto &ctx = *static_cast<batch_context *>(context);
    command c{cmd_start, n, chains};
    broadcast(&c, sizeof c);
    // The chains' primes, then the right-hand side and the weights.
    std::vector<int64_t> both(primes, primes + chains);
    both.insert(both.end(), rhs, rhs + n);
    both.insert(both.end(), weights, weights + n);
    broadcast(both.data(), static_cast<int>(both.size() * sizeof(int64_t)));
    // A failure here is told with the first shares.
    start_mine(*ctx.chains, chains, primes, both.data() + chains, both.data() + chains + n);
    return VORN_EXACT_OK;
}

int spread_lift(void *context, long digits, mpz_ptr *residue, mpz_ptr *inverse) {
    auto &ctx = *static_cast<batch_context *>(context);
    const bool share = residue != nullptr;
    command c{cmd_lift, share ? 1 : 0, digits};
    broadcast(&c, sizeof c);
    std::vector<uint64_t> mine;
    lift_mine(*ctx.chains, digits, share, mine);
    if (!share) return ctx.chains->failed;
    int32_t size = static_cast<int32_t>(mine.size());
    std::vector<int32_t> sizes(static_cast<std::size_t>(ranks)), at(static_cast<std::size_t>(ranks));
    gather(&size, sizes.data(), sizeof size);
    int total = 0;
    for (int r = 0; r < ranks; ++r) {
        at[static_cast<std::size_t>(r)] = total;
        total += sizes[static_cast<std::size_t>(r)];
    }
    std::vector<uint64_t> all(static_cast<std::size_t>(total));
    MPI_Request req;
    MPI_Igatherv(mine.data(), size, MPI_UINT64_T, all.data(), sizes.data(), at.data(), MPI_UINT64_T, 0,
                 MPI_COMM_WORLD, &req);
    wait_for(req);
    const int chains = ctx.chains->chains;
    for (int r = 0; r < ranks; ++r) {
        const uint64_t *w = all.data() + at[static_cast<std::size_t>(r)];
        const uint64_t *end = w + sizes[static_cast<std::size_t>(r)];
        const int rc = static_cast<int>(static_cast<int64_t>(*w++));
        if (rc != VORN_EXACT_OK) return failed_at(ctx, r, rc, lifted);
        for (int i = r; i < chains; i += ranks)
            for (mpz_ptr z : {residue[i], inverse[i]}) {
                // A share of another length than its chains' is no residue.
                if (w >= end || static_cast<uint64_t>(end - w - 1) < *w) return failed_at(ctx, r, -2, lifted);
                mpz_import(z, *w, -1, 8, 0, 0, w + 1);
                w += 1 + *w;
            }
    }
    return VORN_EXACT_OK;
}

// Rank 1 up: its part of a lift, and its residues to rank 0 with a share.
void serve_lift(chain_holder &h, const command &c) {
    std::vector<uint64_t> mine;
    lift_mine(h, static_cast<long>(c.digits), c.count != 0, mine);
    if (!c.count) return;
    int32_t size = static_cast<int32_t>(mine.size());
    gather(&size, nullptr, sizeof size);
    MPI_Request req;
    MPI_Igatherv(mine.data(), size, MPI_UINT64_T, nullptr, nullptr, nullptr, MPI_UINT64_T, 0, MPI_COMM_WORLD,
                 &req);
    wait_for(req);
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
    chain_holder holder{images, options ? options->executor : nullptr};
    batch_context ctx{images, &holder};
    const vorn_exact_chain_fns chains{spread_factor, spread_start, spread_lift, &ctx};
    // One process lifts its chains as vorn-solve does, over its executor.
    const int rc = vorn_exact_determinant_with_chains(a, det, options, info, spread_batch, &ctx, ranks,
                                                      ranks > 1 ? &chains : nullptr);
    command end{cmd_end, 0, 0};
    broadcast(&end, sizeof end);
    for (vorn_exact_chain *&c : holder.chain) {
        vorn_exact_chain_free(c);
        c = nullptr;
    }
    vorn_exact_images_free(images);
    if (ctx.failed_rank > 0)
        fail(exit_input, "rank " + std::to_string(ctx.failed_rank) + " of " + std::to_string(ranks) +
                             (ctx.failed_rc == VORN_EXACT_NO_MEMORY ? " ran out of memory" : " failed") +
                             ctx.failed_while + ": no answer");
    // The tool never asks to stop; a result it has no message for is no answer either.
    if (rc != VORN_EXACT_OK && rc != VORN_EXACT_NO_MEMORY)
        fail(exit_input, "the determinant failed: no answer");
    return rc;
}

// The other ranks: the meeting, then their part of each request (their
// chains' factors, start and rounds, their share of a batch) until the end.
int serve_determinant(const vorn_matrix *a, mpq_ptr, const vorn_exact_options *options, vorn_exact_info *) {
    vorn_exact_images *images = nullptr;
    const hello mine = determinant_hello(a, images);
    if (!meet(mine).empty() || mine.why != why_ok) {
        vorn_exact_images_free(images);
        if (mine.why == why_memory)
            std::fprintf(stderr, "vorn-solve: rank %d: %s\n", my_rank, out_of_memory_message);
        finish(exit_input);
    }
    chain_holder holder{images, options ? options->executor : nullptr};
    int failed = 0;
    for (;;) {
        command c{};
        broadcast(&c, sizeof c);
        if (c.kind == cmd_end) break;
        if (c.kind == cmd_factor) {
            std::vector<int32_t> which(static_cast<std::size_t>(c.count));
            std::vector<uint64_t> primes(static_cast<std::size_t>(c.count));
            broadcast(which.data(), static_cast<int>(c.count * sizeof(int32_t)));
            broadcast(primes.data(), static_cast<int>(c.count * sizeof(uint64_t)));
            if (failed) holder.failed = failed;
            const factor_share mine_share = factor_mine(holder, which.data(), primes.data(), c.count);
            gather(&mine_share, nullptr, sizeof(factor_share));
            failed = holder.failed;
            continue;
        }
        if (c.kind == cmd_start) {
            const int chains = static_cast<int>(c.digits);
            std::vector<int64_t> both(static_cast<std::size_t>(chains) + 2 * static_cast<std::size_t>(c.count));
            broadcast(both.data(), static_cast<int>(both.size() * sizeof(int64_t)));
            std::vector<uint64_t> primes(both.begin(), both.begin() + chains);
            start_mine(holder, chains, primes.data(), both.data() + chains, both.data() + chains + c.count);
            failed = holder.failed;
            continue;
        }
        if (c.kind == cmd_lift) {
            serve_lift(holder, c);
            failed = holder.failed;
            continue;
        }
        std::vector<uint64_t> batch(static_cast<std::size_t>(c.count));
        broadcast(batch.data(), static_cast<int>(c.count * sizeof(uint64_t)));
        share mine_share{};
        // After a failure every later batch fails too: rank 0 stops at the first.
        if (failed)
            mine_share.rc = failed;
        else
            failed = compute_share(images, batch.data(), c.count, mine_share);
        holder.failed = failed;
        gather(&mine_share, nullptr, sizeof(share));
    }
    for (vorn_exact_chain *&ch : holder.chain) {
        vorn_exact_chain_free(ch);
        ch = nullptr;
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
