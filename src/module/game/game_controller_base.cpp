/*
 * Holds what the front ends share: raising the game window, reading its size and acting after a
 * run. Window work goes through the virtual get_window_handle, where 0 stands for no window, so a
 * derived class supplies just the lookup. shutdown calls the virtual stop_game first, then waits
 * and performs a power action or run_script. set_foreground_window_with_retry reports failure by
 * throwing, and switch_to_game turns that into a log line and false.
 */
#include "module/game/game_controller_base.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "module/automation/input_base.h"
#include "module/logger/logger.h"
#include "module/notification/notify_text.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/power_actions.h"
#include "platform/process.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

// X11 activation is asynchronous: the window manager answers a moment later.
constexpr int kActivationChecks = 10;
// Ten checks 0.05 s apart limit the wait to about half a second for each activation attempt.
constexpr double kActivationCheckInterval = 0.05;

// Checks before each sleep, so a window that is already active costs no wait. The extra check
// after the loop makes the tenth sleep count.
bool became_active(platform::WindowSystem& windows, platform::Clock& clock, platform::WindowId window) {
    for (int i = 0; i < kActivationChecks; ++i) {
        if (windows.active_window() == window) return true;
        clock.sleep(kActivationCheckInterval);
    }
    return windows.active_window() == window;
}

// Compares the text with power_action_name of each listed value, so the spelling must match
// exactly, letter case included. No value tells shutdown that the text is no power action.
std::optional<platform::PowerAction> power_action(const std::string& action) {
    using platform::PowerAction;
    for (PowerAction a : {PowerAction::Shutdown, PowerAction::Sleep, PowerAction::Hibernate, PowerAction::Restart,
                          PowerAction::Logoff, PowerAction::TurnOffDisplay})
        if (platform::power_action_name(a) == action) return a;
    return std::nullopt;
}

// One execute bit is enough, whether for owner, group or others. stat follows symbolic links, so a
// link to a program counts, while a folder with execute bits fails S_ISREG.
bool is_executable_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH));
}

std::string lower_controller_text(std::string s) {
    // Taking unsigned char keeps bytes above 127 from reaching std::tolower as negative values,
    // for which its behaviour is undefined.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

GameControllerBase::GameControllerBase(GameDesktop desktop, const std::string& script_path, Logger* logger)
    : desktop_(std::move(desktop)), logger_(logger) {
    set_script_path(script_path);
}

GameControllerBase::~GameControllerBase() = default;

// The clean-up is textual and does not touch the disk: "/opt/a/../run.sh" becomes "/opt/run.sh".
// An empty path clears the value, which run_script treats as an invalid path.
void GameControllerBase::set_script_path(const std::string& path) {
    if (path.empty())
        script_path_.reset();
    else
        script_path_ = fs::path(path).lexically_normal().string();
}

void GameControllerBase::log_debug(const std::string& message) const {
    if (logger_) logger_->debug(message);
}
void GameControllerBase::log_info(const std::string& message) const {
    if (logger_) logger_->info(message);
}
void GameControllerBase::log_error(const std::string& message) const {
    if (logger_) logger_->error(message);
}
void GameControllerBase::log_warning(const std::string& message) const {
    if (logger_) logger_->warning(message);
}

std::unique_ptr<InputBase> GameControllerBase::get_input_handler() { return nullptr; }

void GameControllerBase::copy(const std::string&) {}

bool GameControllerBase::switch_to_game() {
    try {
        // The lookup sits inside the try, so an error of the window system is logged as well.
        // GameGone is no std::exception and would still pass through to the caller.
        platform::WindowId window = get_window_handle();
        if (window == 0) {
            log_debug(tr("窗口未找到"));
            return false;
        }
        set_foreground_window_with_retry(desktop_.windows(), desktop_.clock(), window);
        log_info(tr("窗口已切换到前台"));
        return true;
    } catch (const std::exception& e) {
        log_error(trf("激活窗口时发生错误：{}", e.what()));
        return false;
    }
}

bool GameControllerBase::is_game_running() {
    try {
        return get_window_handle() != 0;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<GameControllerBase::Size> GameControllerBase::get_resolution() {
    platform::WindowId window = get_window_handle();
    std::optional<platform::WindowInfo> info;
    // An empty window_info is handled like a zero handle, which covers a window that closes
    // between the two calls.
    if (window != 0) info = desktop_.windows().window_info(window);
    if (!info) {
        log_debug(tr("游戏窗口未找到"));
        return std::nullopt;
    }
    return Size{info->client.width, info->client.height};
}

void GameControllerBase::set_foreground_window_with_retry(platform::WindowSystem& windows, platform::Clock& clock,
                                                          platform::WindowId window) {
    const std::string invalid = "Invalid window handle: " + std::to_string(window);
    if (window == 0) throw std::runtime_error(invalid);
    auto info = windows.window_info(window);
    if (!info) throw std::runtime_error(invalid);

    // Restoring comes before the first activation, with 0.1 s for the window manager to act on it.
    if (info->minimized) {
        windows.restore(window);
        clock.sleep(0.1);
    }
    // Both must hold: the request was accepted and the window was then seen as active. Otherwise
    // control falls through to the second attempt.
    if (windows.activate(window) && became_active(windows, clock, window)) return;

    // Second attempt: restore first, as a window the manager keeps iconified ignores activation.
    try {
        windows.restore(window);
        clock.sleep(0.05);
        if (windows.activate(window) && became_active(windows, clock, window)) return;
    } catch (const std::exception& e) {
        // Rethrown with the cause appended. An exception from the first attempt is outside this
        // try and reaches the caller with its own text.
        throw std::runtime_error(std::string("Failed to set window foreground after multiple attempts: ") + e.what());
    }
    throw std::runtime_error("Failed to set window foreground after multiple attempts");
}

bool GameControllerBase::shutdown(const std::string& action, int delay) {
    // The game is stopped before the action is looked up, so this happens for "Loop" and unknown
    // text too. The result does not influence what follows.
    stop_game();
    auto power = power_action(action);
    if (!power && action != "RunScript") return true;

    log_warning(trf("将在{}秒后开始执行系统操作：{}", delay, action));
    // Blocks the calling thread for the delay, in seconds; the warning above is logged first so
    // that it can be read during the wait.
    desktop_.clock().sleep(delay);
    try {
        if (power)
            desktop_.power().perform(*power);
        else if (!run_script())
            return false;  // run_script has said why
        log_info(trf("执行系统操作：{}", action));
        return true;
    } catch (const std::exception& e) {
        log_error(trf("执行系统操作时发生错误：{}, 错误：{}", action, e.what()));
        return false;
    }
}

bool GameControllerBase::run_script() {
    std::string shown = script_path_.value_or("");
    std::error_code ec;
    // The error_code overload reports a failed check as false instead of throwing, and the test on
    // the left keeps an empty optional from being dereferenced.
    if (!script_path_ || !fs::exists(*script_path_, ec)) {
        log_warning(trf("指定的路径无效或不存在：{}", shown));
        return false;
    }
    try {
        // Made absolute so that the program's path does not depend on the working folder, which is
        // set to the script's own folder.
        fs::path path = fs::absolute(*script_path_);
        platform::ProcessSpec spec;
        spec.cwd = path.parent_path();
        std::string extension = lower_controller_text(path.extension().string());
        std::string started;
        // The execute bit is tested before the extension: a .sh file that has it is started
        // directly, and one without it goes to /bin/sh. The extension was lowered, so "RUN.SH"
        // counts too.
        if (is_executable_file(path)) {
            spec.program = path.string();
            started = trf("已启动可执行文件：{}", shown);
        } else if (extension == ".sh" && fs::is_regular_file(path, ec)) {
            // The path is one argument of the interpreter, never part of a command text.
            spec.program = "/bin/sh";
            spec.args = {path.string()};
            started = trf("已启动Shell脚本：{}", shown);
        } else {
            log_warning(trf("不支持的文件类型：{}", extension));
            return false;
        }
        platform::start_detached(spec);
        log_info(started);
        return true;
    } catch (const std::exception& e) {
        log_error(trf("启动脚本时发生错误：{}", e.what()));
        return false;
    }
}

}  // namespace kv
