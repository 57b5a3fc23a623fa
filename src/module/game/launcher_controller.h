#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "module/game/game_controller_base.h"

namespace kv {

class Config;
class GamePathDetector;
namespace platform {
struct ProcessSpec;
}

// The game maker's launcher as a front end, used to update the client and pre-download a coming
// version: started with a game argument, its window found by exact title, ended by process name.
// It has no input back end, clipboard or user's script of its own.
class LauncherController : public GameControllerBase {
public:
    LauncherController(const std::string& path, const std::string& process_name, const std::string& window_name,
                       Logger* logger = nullptr, GameDesktop desktop = GameDesktop::system());

    // Starts the launcher detached in its own folder with `args` (command-line text: white space
    // separates, double quotes group); when that fails, once more from the caller's folder.
    bool start_game_process(const std::string& args);
    bool start_game_process() override { return start_game_process(std::string()); }
    // The local front end's: ends the user's processes whose name contains `name`.
    static bool terminate_named_process(const std::string& name, double termination_timeout = 10);
    bool stop_game() override;
    // The first visible top-level window whose title equals window_name exactly; 0 when none.
    platform::WindowId get_window_handle() override;

    // Splits command-line text into arguments.
    static std::vector<std::string> split_arguments(const std::string& text);

    const std::string& game_path() const { return game_path_; }
    const std::string& process_name() const { return process_name_; }
    const std::string& window_name() const { return window_name_; }

protected:
    // Starts a detached process and returns its pid; throws when it cannot be started.
    virtual pid_t launch(const platform::ProcessSpec& spec);

private:
    std::string game_path_;
    std::string process_name_;
    std::string window_name_;
};

// The launcher to use: the setting `launcher_path` when that file exists, else the one the
// launcher's install keys name; no value when neither.
std::optional<std::string> find_launcher_path(const Config& cfg, const GamePathDetector& detector);

}  // namespace kv
