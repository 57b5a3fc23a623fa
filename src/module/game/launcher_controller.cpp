/*
 * Starts, finds and ends a launcher program through the shared front-end interface, and picks the
 * path of the launcher to use. A start checks the path, turns the argument text into a list with
 * split_arguments and hands a ProcessSpec to the virtual launch, at most twice. Window lookup and
 * termination go by the names given to the constructor, so no process id is kept from a start.
 */
#include "module/game/launcher_controller.h"

#include <filesystem>

#include "module/config/config.h"
#include "module/game/local_game_controller.h"
#include "module/localization/localization.h"
#include "module/notification/notify_text.h"
#include "platform/process.h"
#include "platform/window_system.h"
#include "utils/registry/game_path_detector.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

std::string trimmed(const std::string& s) {
    const char* space = " \t\r\n\v\f";
    const auto first = s.find_first_not_of(space);
    // Blank text must leave here, since substr throws std::out_of_range when its start is npos.
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace

LauncherController::LauncherController(const std::string& path, const std::string& process_name,
                                       const std::string& window_name, Logger* logger, GameDesktop desktop)
    : GameControllerBase(std::move(desktop), {}, logger),
      game_path_(path.empty() ? path : fs::path(path).lexically_normal().string()),
      process_name_(process_name),
      window_name_(window_name) {}

// Walks the text once; in_word records that an argument has begun even while it is still empty.
// For example, --mode=x "a b" "" gives three arguments: --mode=x, then a b, then an empty one.
std::vector<std::string> LauncherController::split_arguments(const std::string& text) {
    std::vector<std::string> args;
    std::string current;
    bool in_word = false, quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Tested before the plain quote, so an escaped quote is kept as a character and does not
        // switch grouping. A backslash before anything else is ordinary text.
        if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
            current += '"';
            in_word = true;
            ++i;
        } else if (c == '"') {
            // Quotes may open and close inside a word: a"b c"d becomes the single argument ab cd.
            quoted = !quoted;
            in_word = true;  // "" is an empty argument
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            if (in_word) args.push_back(std::move(current));
            // A moved-from string has unspecified content, so it is cleared before the next
            // argument is collected.
            current.clear();
            in_word = false;
        } else {
            current += c;
            in_word = true;
        }
    }
    // The last argument has no white space after it to close it. An unclosed quote is accepted and
    // its text ends here too.
    if (in_word) args.push_back(std::move(current));
    return args;
}

pid_t LauncherController::launch(const platform::ProcessSpec& spec) { return platform::start_detached(spec); }

bool LauncherController::start_game_process(const std::string& args) {
    std::error_code ec;
    if (game_path_.empty() || !fs::exists(game_path_, ec)) {
        log_error(trf("启动器路径不存在：{}", game_path_));
        return false;
    }
    const std::string text = trimmed(args);
    const std::string started = text.empty() ? trf("启动器启动：{}", game_path_)
                                             : trf("启动器启动：{}", game_path_) + " " + text;
    // An absolute program path, so a bare file name is never looked up on PATH.
    const fs::path exe = fs::absolute(game_path_, ec);
    platform::ProcessSpec spec;
    spec.program = exe.string();
    spec.args = split_arguments(text);
    spec.cwd = exe.parent_path();
    try {
        launch(spec);
        log_info(started);
        return true;
    } catch (const std::exception&) {
        log_error(tr("启动启动器时发生错误"));
    }
    // Once more from the caller's folder; still detached, the launcher outlives this process.
    spec.cwd.clear();
    // Program and arguments are unchanged from the first try, which was logged without returning.
    // A failure now ends the start with false.
    try {
        launch(spec);
        log_info(started);
        return true;
    } catch (const std::exception& e) {
        log_error(trf("启动启动器时发生错误：{}", e.what()));
        return false;
    }
}

bool LauncherController::terminate_named_process(const std::string& name, double termination_timeout) {
    return LocalGameController::terminate_named_process(name, termination_timeout);
}

bool LauncherController::stop_game() {
    try {
        // The result is dropped, so finding no matching process still counts as success; an
        // exception gives false.
        terminate_named_process(process_name_);
        log_info(trf("启动器终止：{}", process_name_));
        return true;
    } catch (const std::exception& e) {
        log_error(trf("终止启动器时发生错误：{}", e.what()));
        return false;
    }
}

platform::WindowId LauncherController::get_window_handle() {
    for (const auto& w : desktop().windows().list_windows())
        if (w.visible && w.title == window_name_) return w.id;
    return 0;
}

std::optional<std::string> find_launcher_path(const Config& cfg, const GamePathDetector& detector) {
    const std::string configured = cfg.get_string("launcher_path");
    std::error_code ec;
    // Asks for a regular file, so a setting that names a folder falls through to the detector.
    if (!configured.empty() && fs::is_regular_file(configured, ec)) return configured;
    return detector.get_launcher_path();
}

}  // namespace kv
