/*
 * Turns the command line into one action, runs it and maps the outcome to an exit status.
 * parse_args() either settles the matter itself, by setting exit_status, or leaves a CommandLine
 * for Runner::main(). From there dispatch() passes the configuration check, the first-run gate and
 * the run lock, in that order, before it looks the action up in the RunnerActions table that the
 * task modules filled. Tasks end a run by returning or by throwing: ExitRequest carries a status,
 * a failure goes through the error path, and a cancellation takes its own way out. The Runner
 * keeps references to the configuration, logger, table and streams, so these must outlive it.
 */
#include "main/runner.h"

#include "module/config/config.h"
#include "module/game/game_gone.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "platform/cancellation.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "utils/command_line_help.h"
#include "utils/console.h"
#include "utils/project_info.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace kv {

namespace {

constexpr const char* kProgram = "Korvell Rurodavir";

// The search resumes after the inserted text, so a replacement that contains the placeholder is
// not expanded again: "{a}{a}" with "{a}" replaced by "x{a}" gives "x{a}x{a}" and ends. The
// placeholder must not be empty, because an empty one matches at every position.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

std::string usage_line() {
    return std::string("usage: ") + kProgram +
           " [--no-run-immediately] [-h] [-l] [--workflow-name NAME] [--workflow-step-path PATH] [TASK]";
}

void print_help(std::ostream& out) {
    auto row = [&](const std::string& name, const std::string& help) { cli::help_row(out, name, help); };
    out << usage_line() << "\n\n" << tr("珂薇vud - 崩坏：星穹铁道自动化工具 (CLI)") << "\n\n";
    out << tr("位置参数") << ":\n";
    row("TASK", tr("要执行的任务名称（可选，不指定则执行完整运行）"));
    out << "\n" << tr("可选参数") << ":\n";
    row("--no-run-immediately", tr("禁用立即运行"));
    row("-h, --help", tr("显示此帮助信息并退出"));
    row("-l, --list", tr("列出所有可用的任务"));
    row("--workflow-name NAME", tr("按名称运行流程"));
    row("--workflow-step-path PATH", tr("仅执行指定步骤路径，例如 0/1/2"));
    out << "\n" << tr("更多信息请访问: ") << WEBSITE_URL << "\n";
}

// The program name as typed in a console: quoted when it holds a blank.
std::string console_command(const std::string& name) {
    return name.find_first_of(" \t") == std::string::npos ? name : "\"" + name + "\"";
}

void print_list(std::ostream& out, const TaskCatalogue& catalogue) {
    const std::string rule(40, '-');
    const std::string exe = console_command(platform::exe_name(kProgram));
    out << "\n" << tr("可用的任务列表:") << "\n" << rule << "\n";
    // The id is padded to 20 columns, so names line up at column 23: "daily" gets 15 blanks and
    // then the separator. The width holds for one field only and is set anew for each id; a longer
    // id would not be cut, only push its name to the right.
    for (const auto& [id, name] : catalogue) out << "  " << std::left << std::setw(20) << id << " " << name << "\n";
    out << rule << "\n\n" << tr("使用示例:") << "\n";
    out << "  " << tr("启动并执行完整运行:") << "     " << exe << " main\n";
    out << "  " << tr("执行每日实训:") << "           " << exe << " daily\n";
}

int usage_error(std::ostream& err, const std::string& message) {
    return cli::usage_error(err, usage_line(), kProgram, message);
}

}  // namespace

// Walks the arguments once, left to right, and checks combinations of them only after the walk.
// The caller may run the action only when exit_status is still empty on return.
ParseOutcome parse_args(const std::vector<std::string>& argv, const TaskCatalogue& catalogue, std::ostream& out,
                        std::ostream& err) {
    ParseOutcome result;
    CommandLine& args = result.args;
    bool options_done = false;
    std::vector<std::string> extra;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        // Only the first "--" is a separator. After it an argument with a leading dash is taken as
        // a TASK, so "-- -h" is checked against the catalogue instead of printing the help.
        if (!options_done && a == "--") {
            options_done = true;
            continue;
        }
        // A lone "-" is too short to be an option and is treated as a positional argument.
        if (!options_done && a.size() > 1 && a[0] == '-') {
            if (a == "-h" || a == "--help") {
                // The help ends parsing on the spot: "--foo -h" prints it although --foo is
                // unknown, while a bad TASK standing before -h has already returned its error.
                print_help(out);
                result.exit_status = 0;
                return result;
            }
            if (a == "-l" || a == "--list") {
                // The listing is only noted here and printed after the loop, so that errors in
                // later arguments still win over it.
                args.list = true;
                continue;
            }
            if (a == "--no-run-immediately") {
                args.no_run_immediately = true;
                continue;
            }
            bool matched = false;
            // Each option is paired with the field it fills, so both spellings share one loop. For
            // "--workflow-name=a=b" the option is 15 characters long and the value starts at index
            // 16, giving "a=b". "--workflow-name=" stores an empty string, which still counts as
            // given. A repeated option overwrites the earlier value.
            for (auto [option, target] : {std::pair{"--workflow-name", &args.workflow_name},
                                          std::pair{"--workflow-step-path", &args.workflow_step_path}}) {
                std::string opt(option);
                if (a == opt) {
                    // A following argument that looks like an option is not taken as the value:
                    // "--workflow-name -x" is a usage error, while "--workflow-name=-x" passes
                    // "-x" through. A lone "-" is accepted as a value.
                    if (i + 1 >= argv.size() || (argv[i + 1].size() > 1 && argv[i + 1][0] == '-')) {
                        result.exit_status = usage_error(err, "argument " + opt + ": expected one argument");
                        return result;
                    }
                    *target = argv[++i];
                    matched = true;
                } else if (a.rfind(opt + "=", 0) == 0) {
                    *target = a.substr(opt.size() + 1);
                    matched = true;
                }
            }
            if (matched) continue;
            extra.push_back(a);
            continue;
        }
        // One TASK at most: in "daily power" the second word joins the unrecognized arguments
        // without being looked up in the catalogue.
        if (args.task) {
            extra.push_back(a);
            continue;
        }
        // The first positional argument is checked at once, so for "--foo nope" the invalid choice
        // "nope" is reported and --foo is not.
        bool known = false;
        for (const auto& entry : catalogue) known = known || entry.first == a;
        if (!known) {
            std::vector<std::string> choices;
            for (const auto& entry : catalogue) choices.push_back(entry.first);
            result.exit_status = usage_error(err, cli::invalid_choice("TASK", a, choices));
            return result;
        }
        args.task = a;
    }
    // Unknown arguments are gathered so that one message names them all. The check stands before
    // the listing, so "-l --foo" is an error and prints no list.
    if (!extra.empty()) {
        result.exit_status = usage_error(err, cli::unrecognized_arguments(extra));
        return result;
    }
    if (args.list) {
        print_list(out, catalogue);
        result.exit_status = 0;
        return result;
    }
    if (args.task && args.workflow_name) {
        result.exit_status = usage_error(err, tr("不能同时指定 TASK 和 --workflow-name"));
        return result;
    }
    if (args.workflow_step_path && !args.workflow_name) {
        result.exit_status = usage_error(err, tr("--workflow-step-path 需要配合 --workflow-name 使用"));
        return result;
    }
    return result;
}

// This list steers both dispatch() and drives_game(). A task added to the sub_tasks table but not
// here is never reached, and its id ends as an unknown task.
const std::vector<std::string>& sub_task_ids() {
    static const std::vector<std::string> ids = {
        "routine",       "daily",     "power",        "currencywars", "currencywarsloop",
        "currencywarstemp", "divergent", "divergentloop", "divergenttemp", "fight",
        "universe",      "forgottenhall", "purefiction", "apocalyptic",  "redemption",
    };
    return ids;
}
const std::vector<std::string>& gui_task_ids() {
    static const std::vector<std::string> ids = {"universe_gui", "fight_gui"};
    return ids;
}
const std::vector<std::string>& update_task_ids() {
    static const std::vector<std::string> ids = {"universe_update", "fight_update", "mobileui_update"};
    return ids;
}

RunnerActions& runner_actions() {
    static RunnerActions actions;
    return actions;
}

Runner::Runner(Config& config, Logger& logger, RunnerActions& actions, std::istream& in, std::ostream& out)
    : config_(config), log_(logger), actions_(actions), in_(in), out_(out) {}

// Defined here and not in the header, where FileLock is only declared: destroying the unique_ptr
// that holds the lock needs the complete type.
Runner::~Runner() = default;

// A command line without a TASK counts as "main" and so drives the game, the same default that
// dispatch() uses; the two must stay in step. Ids such as "notify", "game_update" or the tool
// windows give false and run without the lock.
bool drives_game(const CommandLine& args) {
    if (args.workflow_name) return true;
    const std::string action = args.task.value_or("main");
    if (action == "main" || action == "game") return true;
    for (const auto& id : sub_task_ids())
        if (id == action) return true;
    return false;
}

namespace {

// Fractions of a second are dropped by the cast, and the result is in the machine's local time
// zone. The text takes 19 characters for a four-digit year, which fits the buffer with its
// terminator.
std::string local_time_text(double seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

}  // namespace

// One run plays the game of an installation at a time: the lock is held until the process ends,
// and the system frees it when the holder is killed. A second run says who holds it and ends.
bool Runner::take_run_lock(const CommandLine& args) {
    const std::string task = args.workflow_name ? "--workflow-name " + *args.workflow_name : args.task.value_or("main");
    try {
        // Three outcomes are told apart: a lock means the run may go on, null means another run
        // holds it, and an exception means the state is unknown. The lock goes into a member so
        // that it outlives this call.
        run_lock_ = platform::FileLock::try_lock(run_lock_path_);
        if (run_lock_) {
            nlohmann::json note = {{"pid", static_cast<long long>(::getpid())},
                                   {"task", task},
                                   {"started", platform::clock().now()}};
            try {
                // The task text may hold a workflow name typed by the user in any bytes. With the
                // default handler dump() throws on invalid UTF-8; here such bytes become
                // replacement characters and the note is still written.
                run_lock_->write_note(note.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
            } catch (const std::exception& e) {
                // Another user's lock file (left by a start under sudo) is locked read-only: the
                // run is this one's all the same, only a second run cannot name it.
                log_.warning(e.what());
            }
            return true;
        }
    } catch (const std::exception& e) {
        // When the state of the lock cannot be determined the run is refused, since going on might
        // put two runs on the same game.
        log_.error(replace_all(tr("无法确认是否已有任务在运行: {error}"), "{error}", e.what()));
        return false;
    }
    // The holder writes its note right after taking the lock: a note not there yet is unknown.
    std::string holder_task = tr("未知"), pid = tr("未知"), started = tr("未知");
    if (auto text = platform::try_read_file(run_lock_path_)) {
        // With exceptions turned off, a half-written or damaged note parses to a discarded value,
        // which is not an object. Each field is then checked by itself, so one bad field leaves
        // only its own placeholder at "unknown".
        const nlohmann::json note = nlohmann::json::parse(*text, nullptr, false);
        if (note.is_object()) {
            if (note.contains("task") && note["task"].is_string()) holder_task = note["task"].get<std::string>();
            if (note.contains("pid") && note["pid"].is_number_integer()) pid = std::to_string(note["pid"].get<long long>());
            if (note.contains("started") && note["started"].is_number()) started = local_time_text(note["started"].get<double>());
        }
    }
    std::string text = tr("已有任务正在运行: {task}（进程 {pid}，开始于 {time}），本次运行 {this} 未启动");
    text = replace_all(text, "{task}", holder_task);
    text = replace_all(text, "{pid}", pid);
    text = replace_all(text, "{time}", started);
    log_.error(replace_all(text, "{this}", task));
    return false;
}

// An empty entry becomes an exception naming the task. Callers also pass nullptr on purpose: it
// converts to an empty action, so that call always throws and the code after it may rely on the
// entry being there.
void Runner::call(const RunnerActions::Action& action, const std::string& task) {
    if (!action) throw TaskNotBuilt(replace_all(tr("任务 {task} 尚未实现"), "{task}", task));
    action();
}

// The same check for actions that report success; dispatch() turns a false result into status 1.
bool Runner::call_checked(const std::function<bool()>& action, const std::string& task) {
    if (!action) throw TaskNotBuilt(replace_all(tr("任务 {task} 尚未实现"), "{task}", task));
    return action();
}

int Runner::main(const CommandLine& args) {
    // An interrupt may land in the action or in the error path of the action's failure: either
    // way it ends in the interrupt's own exit, which sends no notification.
    try {
        try {
            return dispatch(args);
        } catch (const ExitRequest& exit) {
            // A requested exit is a regular end of a run, often thrown from deep inside a task, so
            // it skips the error path and its status is returned as it is.
            return exit.status;
        } catch (const platform::Cancelled&) {
            // Caught by name so that the catch-all below cannot turn an interrupt into an unknown
            // error. Rethrown from a handler, it passes the sibling handlers and reaches the outer
            // try, as does a cancellation thrown inside error_path().
            throw;
        } catch (const GameGone& gone) {
            error_path(gone.message);
            return 1;
        } catch (const std::exception& e) {
            error_path(e.what());
            return 1;
        } catch (...) {
            error_path(tr("未知错误"));
            return 1;
        }
    } catch (const platform::Cancelled&) {
        interrupted();
        return 1;
    }
}

// Logs first, then tries the screenshot, then notifies, and pauses last, so the message is out
// before the console waits for a key. A failed screenshot leaves the image empty and the
// notification is sent without one.
void Runner::error_path(const std::string& error) {
    std::string tmpl;
    nlohmann::json templates = config_.get_value("notify_template");
    if (templates.is_object() && templates.contains("ErrorOccurred") && templates["ErrorOccurred"].is_string())
        tmpl = templates["ErrorOccurred"].get<std::string>();
    else
        tmpl = tr("发生错误: {error}");
    const std::string text = replace_all(tmpl, "{error}", error);
    log_.error(text);
    std::optional<std::string> screenshot;
    try {
        if (actions_.save_error_screenshot) screenshot = actions_.save_error_screenshot();
    } catch (const std::exception& e) {
        log_.debug(replace_all(tr("保存错误截图失败: {error}"), "{error}", e.what()));
    } catch (const GameGone& gone) {
        log_.debug(replace_all(tr("保存错误截图失败: {error}"), "{error}", gone.message));
    }
    // A batch that the full run started goes out before the error itself.
    try {
        if (actions_.flush_batch) actions_.flush_batch();
        if (actions_.notify_error) actions_.notify_error(text, screenshot);
    } catch (const std::exception& e) {
        log_.error(e.what());
    }
    pause_on_error(config_, in_, out_);
}

void Runner::interrupted() {
    log_.error(tr("发生错误: 手动强制停止"));
    // The work has stopped; the clean-up that follows may wait again.
    platform::cancellation().reset();
    if (!stopped_from_outside_) pause_on_error(config_, in_, out_);
}

void Runner::exit_handler() {
    if (exit_steps_done_) return;
    // Set before the steps run, so a call made from within a step, or after a pass that was cut
    // short, does not start them again.
    exit_steps_done_ = true;
    for (auto& step : actions_.exit_steps) {
        try {
            if (step) step();
        } catch (const std::exception& e) {
            log_.debug(e.what());
        } catch (const platform::Cancelled&) {
            log_.debug(tr("发生错误: 手动强制停止"));
        }
    }
}

bool Runner::first_run_refused() {
    // Either condition opens the gate: a start in a container or auto_update switched on. A
    // setting that is absent counts as off.
    if (is_docker_started() || config_.get_bool("auto_update", false)) return false;
    log_.error(tr("首次使用请先打开图形界面 Korvell Launcher"));
    // Without a display the launcher cannot open: say how the gate is passed from a console.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display, the same as one that is not set.
    if ((!x11 || !*x11) && (!wayland || !*wayland)) {
        // The error-code overload does not throw when the working directory cannot be read; the
        // message then shows just "config.yaml".
        std::error_code ec;
        const std::string config = (std::filesystem::current_path(ec) / "config.yaml").string();
        log_.error(replace_all(tr("此机器没有图形界面：同意首次使用声明后，在 {path} 中设置 auto_update: true 再运行"),
                               "{path}", config));
        log_.error(tr("在容器中运行时，也可以设置环境变量 KORVELL_DOCKER_STARTED=true"));
    }
    pause_always(in_, out_);
    return true;
}

int Runner::dispatch(const CommandLine& args) {
    // A configuration that cannot be read leaves only defaults: no task runs on them.
    if (!config_.problem().empty()) {
        log_.error(config_.problem());
        pause_on_error(config_, in_, out_);
        return 1;
    }
    // The gate reads auto_update, so it must follow the configuration check above. A refusal has
    // already been explained to the user and ends with status 0.
    if (first_run_refused()) return 0;
    // Refused at once, before anything starts: the running task keeps the game to itself.
    if (!run_lock_path_.empty() && drives_game(args) && !take_run_lock(args)) return 1;

    // A workflow comes before any TASK here; parse_args() has already refused a command line that
    // gives both.
    if (args.workflow_name) {
        if (!actions_.run_workflow)
            throw TaskNotBuilt(replace_all(tr("任务 {task} 尚未实现"), "{task}", "--workflow-name"));
        return actions_.run_workflow(*args.workflow_name, args.workflow_step_path) ? 0 : 1;
    }
    const std::string action = args.task.value_or("main");
    auto in = [&](const std::vector<std::string>& ids) {
        for (const auto& id : ids)
            if (id == action) return true;
        return false;
    };
    if (action == "main") return run_main_actions(args.no_run_immediately);
    if (in(sub_task_ids())) return run_sub_task(action);
    if (in(gui_task_ids())) return run_sub_task_gui(action);
    if (in(update_task_ids())) return run_sub_task_update(action);
    // Starts the game and leaves it running: unlike the sub-tasks, no stop follows.
    if (action == "game") {
        call(actions_.game_start, action);
        return 0;
    }
    // The action returns nothing, so the comma expression supplies status 0; a failure has to
    // arrive as an exception.
    if (action == "app_update") return call(actions_.app_update, action), 0;
    if (action == "game_update") return call_checked(actions_.game_update, action) ? 0 : 1;
    if (action == "game_pre_download") return call_checked(actions_.game_pre_download, action) ? 0 : 1;
    if (action == "notify") return run_notify_action();

    // parse_args() checks a TASK only against the catalogue. An id listed there that none of the
    // branches above handles ends here with status 1.
    log_.error(replace_all(tr("未知任务: {action}"), "{action}", action));
    pause_on_error(config_, in_, out_);
    return 1;
}

int Runner::run_main_actions(bool no_run_immediately) {
    // Every step must exist before the game is touched: a half-built full run helps nobody.
    for (const auto* step : {&actions_.version_notice, &actions_.game_start, &actions_.daily_start,
                             &actions_.reward_start, &actions_.game_stop_loop})
        if (!*step) call(*step, "main");
    // Checked only when the flag asks for it, which is why loop_wait is not among the steps tested
    // above. The wait happens once, ahead of the first round.
    if (no_run_immediately) call(actions_.loop_wait, "main");
    // No statement leaves this loop: a run ends by an exception such as ExitRequest out of a step,
    // or by the process ending within one.
    while (true) {
        // Read again each round, so a changed setting takes effect in the next one. The batch is
        // optional, and a table without it just sends messages singly.
        if (config_.get_bool("notify_merge", false) && actions_.start_batch) actions_.start_batch();
        actions_.version_notice();
        actions_.game_start();
        actions_.daily_start();
        actions_.reward_start();
        // Returns only after the loop wait of the "Loop" finish mode; other modes end the process.
        actions_.game_stop_loop();
    }
}

// Order matters: the entry is looked up, then the refusal is asked, and only then is the game
// started or attached to. An exception from the task skips the stop below and goes straight to
// main().
int Runner::run_sub_task(const std::string& action) {
    auto it = actions_.sub_tasks.find(action);
    if (it == actions_.sub_tasks.end() || !it->second) call(nullptr, action);
    // A refusal that does not depend on the game comes before the game is started: the action
    // did not run, and the status says so.
    if (auto check = actions_.refusals.find(action); check != actions_.refusals.end() && check->second) {
        // An empty result means the task may run. Few tasks register such a check, and one without
        // an entry goes straight on.
        if (auto why = check->second()) {
            log_.error(*why);
            log_.error(replace_all(tr("任务 {task} 未执行"), "{task}", action));
            pause_on_error(config_, in_, out_);
            return 1;
        }
    }
    // The take-over tasks join a match or run already in progress, so they attach to the open game
    // instead of starting it.
    if (action == "currencywarstemp" || action == "divergenttemp") call(actions_.attach_game, action);
    else call(actions_.game_start, action);
    it->second();
    // The stop normally throws ExitRequest, whose status main() returns; the return below serves
    // only a stop that comes back.
    call(actions_.game_stop, action);
    return 0;
}

int Runner::run_sub_task_gui(const std::string& action) {
    auto it = actions_.gui_tasks.find(action);
    if (it == actions_.gui_tasks.end() || !it->second) call(nullptr, action);
    // Pauses only when the window did not open, so that the reason stays readable in the console.
    // The status is 0 either way.
    if (!it->second()) pause_always(in_, out_);
    return 0;
}

int Runner::run_sub_task_update(const std::string& action) {
    auto it = actions_.update_tasks.find(action);
    if (it == actions_.update_tasks.end() || !it->second) call(nullptr, action);
    it->second();
    // Reached only when the update returns; an exception leaves through main(), where error_path()
    // decides about the pause.
    pause_always(in_, out_);
    return 0;
}

int Runner::run_notify_action() {
    call(actions_.notify_test, "notify");
    pause_always(in_, out_);
    return 0;
}

}  // namespace kv
