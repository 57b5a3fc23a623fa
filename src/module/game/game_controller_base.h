#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "module/game/game_desktop.h"
#include "platform/window_system.h"

namespace kv {

class InputBase;
class Logger;

// The one interface through which the system starts and stops the game, finds and raises its
// window, gets the input back end that acts on it and performs the after-finish actions. Each
// front end (local client, the maker's launcher, the cloud edition) derives from it.
class GameControllerBase {
public:
    using Size = std::pair<int, int>;

    // `script_path`: the user's program for "RunScript"; empty means none.
    GameControllerBase(GameDesktop desktop, const std::string& script_path = {}, Logger* logger = nullptr);
    virtual ~GameControllerBase();
    GameControllerBase(const GameControllerBase&) = delete;
    GameControllerBase& operator=(const GameControllerBase&) = delete;

    void log_debug(const std::string& message) const;
    void log_info(const std::string& message) const;
    void log_error(const std::string& message) const;
    void log_warning(const std::string& message) const;

    // Provided by each front end; the base does nothing.
    virtual bool start_game_process() { return false; }
    virtual bool stop_game() { return false; }
    virtual platform::WindowId get_window_handle() { return 0; }
    virtual std::unique_ptr<InputBase> get_input_handler();
    // Puts the text where the game's paste reads it; throws when it cannot.
    virtual void copy(const std::string& text);

    // Brings the window to the front; false (with a log line) when it is missing or refuses.
    virtual bool switch_to_game();
    // False when there is no window or looking for it fails.
    bool is_game_running();
    // Client-area size of the window; no value without a window. Errors of the window system
    // other than a missing window reach the caller.
    virtual std::optional<Size> get_resolution();
    // "Loop" and unknown actions return true at once; false when the action or the script failed.
    // "Loop" and unknown actions return true at once.
    bool shutdown(const std::string& action, int delay = 60);
    // Starts the user's program or script without waiting for it.
    bool run_script();

    // Raises std::runtime_error when the window is invalid or cannot be brought to the front.
    static void set_foreground_window_with_retry(platform::WindowSystem& windows, platform::Clock& clock,
                                                 platform::WindowId window);

    const std::optional<std::string>& script_path() const { return script_path_; }
    Logger* logger() const { return logger_; }

protected:
    void set_script_path(const std::string& path);
    const GameDesktop& desktop() const { return desktop_; }

private:
    GameDesktop desktop_;
    std::optional<std::string> script_path_;
    Logger* logger_;
};

}  // namespace kv
