/*
 * Runs the locally installed client: starts its executable, finds its window, ends its process and
 * builds the input back end that acts on it. reload_config copies the settings into members and
 * later calls work from those copies, so a changed setting counts after the next reload. Stopping
 * goes by process name and not by a remembered id, so it also reaches a game this object did not
 * start.
 */
#include "module/game/local_game_controller.h"

#include <filesystem>

#include "module/automation/local_input.h"
#include "module/config/config.h"
#include "module/logger/logger.h"
#include "module/notification/notify_text.h"
#include "platform/clipboard.h"
#include "platform/process.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

// Cleans the path as text, without resolving links: "/games/./x/../Game" becomes "/games/Game".
std::string normalised(const std::string& path) {
    return path.empty() ? path : fs::path(path).lexically_normal().string();
}

}  // namespace

LocalGameController::LocalGameController(Config& cfg, GameDesktop desktop, Logger* logger)
    : GameControllerBase(std::move(desktop), {}, logger) {
    // The base was given an empty script path; this call fills it in together with the other
    // settings, by the same route as a later reload.
    reload_config(cfg);
}

void LocalGameController::reload_config(Config& cfg) {
    set_script_path(cfg.get_string("script_path"));
    game_path_ = normalised(cfg.get_string("game_path"));
    process_name_ = cfg.get_string("game_process_name");
    window_name_ = cfg.get_string("game_title_name");
}

pid_t LocalGameController::launch(const platform::ProcessSpec& spec) { return platform::start_detached(spec); }

bool LocalGameController::start_game_process() {
    std::error_code ec;
    // The error_code overload makes a failed check count as a missing path, so this method answers
    // false instead of throwing.
    if (game_path_.empty() || !fs::exists(game_path_, ec)) {
        log_error(trf("游戏路径不存在：{}", game_path_));
        return false;
    }
    // An absolute program path, so a bare file name is never looked up on PATH.
    fs::path exe = fs::absolute(game_path_, ec);
    platform::ProcessSpec spec;
    spec.program = exe.string();
    spec.cwd = exe.parent_path();
    try {
        launch(spec);
        log_info(trf("游戏启动：{}", game_path_));
        return true;
    } catch (const std::exception&) {
        // Logged without returning, because the second try below may still succeed.
        log_error(tr("启动游戏时发生错误"));
    }
    // Once more from the caller's folder. Still detached: the game must outlive this process.
    spec.cwd.clear();
    try {
        launch(spec);
        log_info(trf("游戏启动：{}", game_path_));
        return true;
    } catch (const std::exception& e) {
        log_error(trf("启动游戏时发生错误：{}", e.what()));
        return false;
    }
}

bool LocalGameController::terminate_named_process(const std::string& name, double termination_timeout) {
    platform::KillByNameOptions options;
    // With case ignored as well, the name "Game" also matches a process called "mygame-bin", so
    // the setting should be specific enough to match nothing else.
    options.match = platform::NameMatch::Contains;
    options.case_insensitive = true;
    options.grace_s = termination_timeout;
    // True only for a process this call ended (kill_by_name counts nothing else).
    return !platform::kill_by_name(name, options).empty();
}

std::unique_ptr<InputBase> LocalGameController::get_input_handler() {
    // LocalInput takes a logger by reference while logger() may be null, hence the fallback to the
    // process-wide log(). Each call builds a new object, which the caller owns.
    return std::make_unique<LocalInput>(logger() ? *logger() : log(), desktop().input(), desktop().clock());
}

bool LocalGameController::stop_game() {
    try {
        // The return value is not used: no matching process is fine, and just an exception leads
        // to false.
        terminate_named_process(process_name_);
        log_info(trf("游戏终止：{}", process_name_));
        return true;
    } catch (const std::exception& e) {
        log_error(trf("终止游戏时发生错误：{}", e.what()));
        return false;
    }
}

platform::WindowId LocalGameController::get_window_handle() {
    // Class and title must both match exactly, so another program's window that merely carries the
    // same title is passed over. The first match in list order wins.
    for (const auto& w : desktop().windows().list_windows())
        if (w.wm_class == window_class_ && w.title == window_name_) return w.id;
    return 0;
}

void LocalGameController::copy(const std::string& text) { desktop().clipboard().set_text(text); }

}  // namespace kv
