#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <iosfwd>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "module/localization/task_catalogue.h"
#include "tasks/exit_request.h"
#include "tasks/task_not_built.h"

namespace kv {

class Config;
class Logger;

// The parsed command line of the runner.
struct CommandLine {
    std::optional<std::string> task;
    bool no_run_immediately = false;
    bool list = false;
    std::optional<std::string> workflow_name;
    std::optional<std::string> workflow_step_path;
};

struct ParseOutcome {
    std::optional<int> exit_status;  // set when the program ends here (-h, -l, usage error)
    CommandLine args;
};

// Parses the arguments after the program name. Prints the help or the listing on `out` (exit
// 0) and usage errors on `err` (exit 2).
ParseOutcome parse_args(const std::vector<std::string>& argv, const TaskCatalogue& catalogue, std::ostream& out,
                        std::ostream& err);

// What each action does. Task modules fill these in register_tasks(); an empty entry means the
// task is not built and the action ends through the error path with an error naming it.
struct RunnerActions {
    using Action = std::function<void()>;

    // The fifteen game actions: the part between game start and game stop.
    std::map<std::string, Action> sub_tasks;
    // Checks of game actions that cannot run here whatever the game shows (the platform, the
    // browser mode): the reason, or nullopt. Asked before the game is started for the action.
    std::map<std::string, std::function<std::optional<std::string>()>> refusals;
    // Outside tools' own windows: false when the window could not be opened.
    std::map<std::string, std::function<bool()>> gui_tasks;
    std::map<std::string, Action> update_tasks;

    Action game_start;
    Action game_stop;        // stop without loop detection; normally throws ExitRequest{0}
    Action game_stop_loop;   // stop with loop detection; returns after the loop wait of "Loop"
    Action loop_wait;        // the single wait that --no-run-immediately puts first
    Action attach_game;      // take-over actions: attach to the running game instead of starting it
    Action version_notice;
    Action daily_start;
    Action reward_start;
    // The maker's launcher tasks: false when the launcher could not be used or the update timed out.
    std::function<bool()> game_update;
    std::function<bool()> game_pre_download;
    Action app_update;
    Action notify_test;
    std::function<bool(const std::string& name, const std::optional<std::string>& step_path)> run_workflow;

    // Error path and notification batch.
    std::function<std::optional<std::string>()> save_error_screenshot;
    Action start_batch;
    Action flush_batch;
    std::function<void(const std::string& text, const std::optional<std::string>& image)> notify_error;

    // Process-wide services built after the logger, in order; steps of the exit handler.
    std::vector<Action> services;
    std::vector<Action> exit_steps;
    // Ends what the run started (browsers, drivers) from any thread, when the main thread cannot.
    Action stop_now;
};

// The process-wide table, filled by register_tasks().
RunnerActions& runner_actions();
// Plugs every built task module into the table. One line per module.
void register_tasks(RunnerActions& actions);

// Ids dispatched by each table, in catalogue order.
const std::vector<std::string>& sub_task_ids();
const std::vector<std::string>& gui_task_ids();
const std::vector<std::string>& update_task_ids();

namespace platform {
class FileLock;
}

// Whether the command line's action plays the game (the full run, a game action, the game start,
// a workflow): only one such run per installation at a time.
bool drives_game(const CommandLine& args);

// Gate, dispatch and top-level error path of one runner process.
class Runner {
public:
    Runner(Config& config, Logger& logger, RunnerActions& actions, std::istream& in, std::ostream& out);
    ~Runner();

    // The lock file that a run driving the game holds for its whole life (its holder, task and
    // start time written in it). Without one, runs are not kept apart.
    void set_run_lock(std::filesystem::path path) { run_lock_path_ = std::move(path); }

    // Runs the action of the command line and returns the exit status. An interrupt (the process's
    // cancellation, platform::Cancelled out of a sleep, wait or input) ends it with status 1
    // through interrupted(), without the error path's screenshot and notification.
    int main(const CommandLine& args);
    // Ctrl+C: logs the interrupt, clears the cancellation for the clean-up and pauses.
    void interrupted();
    // The coming cancellation is a stop from outside (SIGTERM, SIGHUP): nobody answers a pause.
    // Safe from any thread.
    void stopped_from_outside() { stopped_from_outside_ = true; }
    // Runs the exit steps once (later calls do nothing); a step's failure is logged at debug
    // level and the next step runs.
    void exit_handler();

private:
    int dispatch(const CommandLine& args);
    bool first_run_refused();
    int run_main_actions(bool no_run_immediately);
    int run_sub_task(const std::string& action);
    int run_sub_task_gui(const std::string& action);
    int run_sub_task_update(const std::string& action);
    int run_notify_action();
    void call(const RunnerActions::Action& action, const std::string& task);
    bool call_checked(const std::function<bool()>& action, const std::string& task);
    void error_path(const std::string& error);
    bool take_run_lock(const CommandLine& args);

    Config& config_;
    Logger& log_;
    RunnerActions& actions_;
    std::istream& in_;
    std::ostream& out_;
    bool exit_steps_done_ = false;
    std::atomic<bool> stopped_from_outside_{false};
    std::filesystem::path run_lock_path_;
    std::unique_ptr<platform::FileLock> run_lock_;
};

}  // namespace kv
