#include "main/runner.h"
#include "main/startup_checks.h"
#include "module/config/config.h"
#include "module/localization/task_catalogue.h"
#include "module/logger/logger.h"
#include "module/update/cover_journal.h"
#include "platform/cancellation.h"
#include "platform/files.h"
#include "platform/wait_ledger.h"
#include "utils/program_folders.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <thread>

namespace {

std::atomic<kv::Runner*> g_runner{nullptr};

void exit_handler() {
    if (kv::Runner* runner = g_runner.load()) runner->exit_handler();
}

// Seconds a stop from outside leaves the main thread to end the work and clean up.
constexpr long kStopGrace = 3;

// Ends what the run started (its browsers and drivers) without the main thread, then the process.
[[noreturn]] void end_now() {
    const auto& stop_now = kv::runner_actions().stop_now;
    if (stop_now) stop_now();
    ::_exit(1);
}

// Ctrl+C, SIGTERM (the launcher's stop) and SIGHUP (the console closed) are taken by a thread of
// their own, which only sets the process's cancellation flag: the main thread's next sleep, wait
// or input raises, and the runner ends the work there, runs its error path for the interrupt and
// the exit steps, which close what the run started. Nobody answers a pause after a stop from
// outside, and a command in flight may hold the main thread: after kStopGrace seconds, or at a
// second signal, this thread ends the run's browsers and drivers itself and the process.
void watch_stop_signals(sigset_t set) {
    std::thread([set] {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) return;
        if (kv::Runner* runner = g_runner.load(); runner && sig != SIGINT) runner->stopped_from_outside();
        kv::platform::cancellation().cancel();
        if (sig == SIGINT) {
            if (sigwait(&set, &sig) != 0) return;
        } else {
            const timespec grace{kStopGrace, 0};
            sigtimedwait(&set, nullptr, &grace);
        }
        end_now();
    }).detach();
}

// Where the main thread's time went: a debug line, and one line of JSON appended to the file that
// "KORVELL_WAIT_LEDGER" names (benchmarks read it).
void record_wait_ledger(kv::Logger& logger) {
    const std::string line = kv::platform::wait_ledger().summary_json();
    logger.debug("耗时统计：" + line);
    if (const char* path = std::getenv("KORVELL_WAIT_LEDGER"); path && *path) {
        std::ofstream out(path, std::ios::app);
        out << line << '\n';
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Blocked before any thread starts, so only the watcher receives them.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigaddset(&interrupt, SIGTERM);
    sigaddset(&interrupt, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);

    // A folder that cannot be written ends the start before anything tries to write into it.
    kv::platform::chdir_to_exe_dir();
    if (auto unwritable = kv::check_program_folders()) {
        std::cerr << *unwritable << std::endl;
        return 1;
    }
    // An update that ended half way is completed or undone before anything reads the installation.
    const kv::Recovery recovery = kv::recover_unfinished_update(std::filesystem::current_path());
    if (!recovery.message.empty()) std::cerr << recovery.message << std::endl;
    if (!recovery.detail.empty()) std::cerr << recovery.detail << std::endl;
    // Never a run on an installation in an unknown or mixed state: the message says what mends it.
    if (recovery.outcome == kv::RecoveryOutcome::FAILED) return 1;
    // A missing version or defaults file ends the start here, before anything else.
    const kv::TaskCatalogue* catalogue = kv::open_task_catalogue(std::cerr);
    if (!catalogue) return 1;
    if (!recovery.message.empty())
        kv::log().warning(recovery.message + (recovery.detail.empty() ? "" : ": " + recovery.detail));

    std::vector<std::string> args(argv + 1, argv + argc);
    kv::ParseOutcome parsed = kv::parse_args(args, *catalogue, std::cout, std::cerr);
    if (parsed.exit_status) return *parsed.exit_status;
    // A configuration file that is there but cannot be read: nothing runs on the defaults, and
    // nothing writes over the user's file. One that cannot be saved (its lock cannot be had) ends
    // the start too: the run's timestamps would be lost.
    if (kv::cfg().unreadable() || kv::cfg().save_blocked()) {
        std::cerr << kv::cfg().problem() << std::endl;
        return 1;
    }

    kv::Logger& logger = kv::log();
    kv::RunnerActions& actions = kv::runner_actions();
    kv::register_tasks(actions);
    for (auto& service : actions.services)
        if (service) service();
    if (!kv::check_startup_files(logger, parsed.args)) return 1;

    static kv::Runner runner(kv::cfg(), logger, actions, std::cin, std::cout);
    runner.set_run_lock("run.lock");
    g_runner = &runner;
    // The process normally ends below; a helper that ends it with std::exit (a refused retry in a
    // container) still gets the exit steps, once.
    std::atexit(exit_handler);
    watch_stop_signals(interrupt);

    // The action's status, then the exit steps, in order.
    kv::platform::wait_ledger().attach_this_thread();
    int status = runner.main(parsed.args);
    record_wait_ledger(logger);
    runner.exit_handler();
    std::cout.flush();
    return status;
}
