/*
 * Preloaded into every test process of a coverage run, so that processes
 * which never return from main still write their counters: a forked child
 * that ends with _exit (or _Exit) and one that ends by abort, as a contract
 * check does. A forked child starts from zero, so that what the parent had
 * counted before the fork is written once, by the parent.
 *
 * Built without instrumentation and linked with libgcov for __gcov_dump and
 * __gcov_reset, which act on the counters of every instrumented object of
 * the process.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

extern void __gcov_dump(void);
extern void __gcov_reset(void);

static struct sigaction previous_abort;

static void on_abort(int sig) {
    __gcov_dump();
    sigaction(SIGABRT, &previous_abort, NULL);
    raise(sig);
}

__attribute__((constructor)) static void install(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_abort;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGABRT, &action, &previous_abort);
}

pid_t fork(void) {
    static pid_t (*real_fork)(void);
    if (!real_fork) real_fork = (pid_t(*)(void))dlsym(RTLD_NEXT, "fork");
    pid_t pid = real_fork();
    if (pid == 0) __gcov_reset();
    return pid;
}

void _exit(int status) {
    static void (*real_exit)(int);
    if (!real_exit) real_exit = (void (*)(int))dlsym(RTLD_NEXT, "_exit");
    __gcov_dump();
    real_exit(status);
    for (;;) {
    }
}

void _Exit(int status) { _exit(status); }
