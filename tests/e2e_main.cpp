// The end-to-end tests' entry. Each run of this binary gets a process-ID space and a /proc of its
// own when the system allows it (tests run as root): the programs it starts then see only the
// processes of this run. The program ends every browser that carries its cloud marker when it
// starts and when it leaves, so without this two cloud-edition runs side by side would close each
// other's browsers and have to take turns (support/cloud_run_lock.h). Whatever a run leaves behind
// ends with it, as leaving the space's first process ends every process in it.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "support/cloud_run_lock.h"

namespace {

volatile pid_t forward_to = 0;

void forward(int sig) {
    if (forward_to > 0) ::kill(forward_to, sig);
}

void forward_signals_to(pid_t pid) {
    forward_to = pid;
    struct sigaction action {};
    action.sa_handler = forward;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &action, nullptr);
}

// Waits for `pid` (reaping every other child that ends meanwhile) and returns its wait status.
int wait_for(pid_t pid) {
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(-1, &status, 0);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) return -1;
    }
}

// Ends this process as the waited one ended: same exit code, or the same signal.
[[noreturn]] void end_as(int status) {
    std::fflush(nullptr);
    if (status >= 0 && WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        ::_exit(128 + sig);
    }
    ::_exit(status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// Returns in the process that runs the tests: this one when no private space can be made, else
// the second process of the new space, under a first one that reaps what the tests leave orphaned.
void enter_private_process_space() {
    // A test that starts this binary again (a helper run as a child) keeps the child in its own
    // space, where it sees what it shares with the test.
    if (kv::test::own_process_space()) return;
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return;  // not allowed: the cloud runs take turns
    std::fflush(nullptr);
    const pid_t first = ::fork();
    if (first < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (first > 0) {
        forward_signals_to(first);
        end_as(wait_for(first));
    }
    // The space's first process: it dies with the process outside that waits for it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A /proc of the new space, mounted in this mount space only. Without it the space is not
    // private to the programs (they read /proc); support/cloud_run_lock.cpp checks which /proc
    // they see.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        std::perror("private /proc");
    const pid_t tests = ::fork();
    if (tests < 0) {
        std::perror("fork");
        ::_exit(1);
    }
    if (tests == 0) return;
    forward_signals_to(tests);
    end_as(wait_for(tests));
}

}  // namespace

int main(int argc, char** argv) {
    enter_private_process_space();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
