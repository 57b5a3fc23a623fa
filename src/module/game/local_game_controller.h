#pragma once

#include <sys/types.h>

#include <string>

#include "module/game/game_controller_base.h"

namespace kv {

class Config;
namespace platform {
struct ProcessSpec;
}

// The locally installed client: found by its window class and title, started from its
// executable, ended by its process name. It keeps no running state; every call asks the desktop.
class LocalGameController : public GameControllerBase {
public:
    static constexpr const char* kWindowClass = "UnityWndClass";

    LocalGameController(Config& cfg, GameDesktop desktop, Logger* logger = nullptr);

    // Takes script_path, game_path, game_process_name and game_title_name from the store.
    void reload_config(Config& cfg);

    // Starts the executable detached, in its own folder; when that fails, once more from the
    // caller's folder. Returns as soon as the process is started.
    bool start_game_process() override;
    // Ends the current user's processes whose name contains `name` (case ignored): a polite end,
    // then a kill after `termination_timeout` seconds. True when at least one of them ended. A
    // blank name matches nothing; this process and its ancestors are never ended.
    static bool terminate_named_process(const std::string& name, double termination_timeout = 10);
    std::unique_ptr<InputBase> get_input_handler() override;
    // Succeeds whether or not a game process was found.
    bool stop_game() override;
    platform::WindowId get_window_handle() override;
    void copy(const std::string& text) override;

    const std::string& game_path() const { return game_path_; }
    const std::string& process_name() const { return process_name_; }
    const std::string& window_name() const { return window_name_; }
    const std::string& window_class() const { return window_class_; }

protected:
    // Starts a detached process and returns its pid; throws when it cannot be started.
    virtual pid_t launch(const platform::ProcessSpec& spec);

private:
    std::string game_path_;
    std::string process_name_;
    std::string window_name_;
    std::string window_class_ = kWindowClass;
};

}  // namespace kv
