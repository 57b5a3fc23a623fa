#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace cv {
class Mat;
}

namespace kv {

class CloudClient;
class Config;
class GameControllerBase;
class GameFacade;
class LauncherClient;
class LauncherEyes;
class LocalClient;
class Logger;
namespace platform {
class Clock;
}

// A time-out of one of the start's waits.
struct GameTimeout : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The client says it is too old for the server; the maker's launcher can update it.
struct ClientTooOld : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Everything the game task acts on. The runner fills it from the process-wide services; tests
// fill it with fakes.
struct GameTaskContext {
    Config& config;
    Logger& logger;
    platform::Clock& clock;
    // The facade the login probes act through.
    GameFacade& eyes;

    // A new local front end for each start attempt (it remembers the settings it replaced).
    std::function<std::unique_ptr<LocalClient>()> make_local;
    std::function<CloudClient&()> cloud;
    // The front end the settings ask for now (stop_game and the after-finish action).
    std::function<GameControllerBase&()> active;
    // The screen graph: true when the capture shows a known screen.
    std::function<bool()> current_screen;
    // The screen graph's confirmation of a connection dialog over the game (empty: none).
    std::function<void()> close_connection_dialog;
    // Stamina on the map screen without a top-up, 0 when unreadable.
    std::function<int()> read_stamina;
    // Saved login of the game's current account, or two absent values.
    std::function<std::pair<std::optional<std::string>, std::optional<std::string>>()> stored_credentials;
    // Executable of the first running process whose name contains `name`; empty name: none.
    std::function<std::optional<std::string>(const std::string& name)> find_game_executable;

    std::function<void(const std::string& extra_content, const std::string& level)> flush_batch;
    std::function<void(const std::string& message, const std::string& level, const cv::Mat& image)> notify_with_image;
    std::function<void()> exit_ocr;
    // Plays the finish sound; throws on failure.
    std::function<void()> play_sound;
    std::function<void()> reload_config;
    std::function<void()> pause_on_success;
    std::function<bool()> gui_started;

    // The maker's launcher.
    std::function<std::unique_ptr<LauncherClient>(const std::string& path, const std::string& process_name,
                                                  const std::string& window_name)>
        make_launcher;
    std::function<std::unique_ptr<LauncherEyes>(const std::string& window_title)> make_launcher_eyes;
    std::function<std::optional<std::string>()> registry_launcher_path;
};

// The game task: brings the game to a known screen (installed client or cloud edition, through
// login and notices), ends a run with the after-finish action or the loop wait, and updates the
// game through the maker's launcher. Keeps no state between calls.
class Game {
public:
    static constexpr int START_ATTEMPTS = 3;
    static constexpr double SCREEN_WAIT = 360;
    static constexpr double WINDOW_WAIT = 360;
    static constexpr double LAUNCH_PAUSE = 10;
    static constexpr int REFERENCE_WIDTH = 1920;
    static constexpr int REFERENCE_HEIGHT = 1080;
    static constexpr int STAMINA_SECONDS = 360;
    static constexpr int STAMINA_CAP = 300;
    static constexpr int REFRESH_MARGIN = 30;
    static constexpr double LONGEST_SLEEP = 60;
    static constexpr double LAUNCHER_SELF_UPDATE_WAIT = 3600;
    static constexpr const char* GAME_ID = "hkrpg_cn";

    explicit Game(GameTaskContext context);

    // Title, start_game, title.
    void start();
    // Up to three attempts; raises the third attempt's error, or a time-out error when no
    // attempt reached a known screen.
    void start_game();
    // Ends the run: throws ExitRequest{0}, or (detect_loop with "Loop") returns after the wait.
    void stop(bool detect_loop = false);
    void after_finish_is_loop();
    void notify_after_finish_not_loop();
    // False when the launcher could not be used (no path, no window, its own update timed out) or
    // the game's update timed out; a game already up to date, or no pre-download offered, is true.
    bool update_via_launcher(const std::string& game = GAME_ID);
    bool pre_download_via_launcher(const std::string& game = GAME_ID);
    void auto_login();
    void auto_login_os();

    // Calls `condition` every `period` seconds until it is true (true) or `timeout` seconds have
    // passed on the monotonic clock (false).
    static bool wait_until(platform::Clock& clock, const std::function<bool()>& condition, double timeout,
                           double period = 1);

    // Login probes, one pass each: true once the enter button was clicked.
    bool local_login_probe();
    bool cloud_login_probe();

private:
    void local_start(LocalClient& client);
    void cloud_start();
    void play_audio();
    void update_game_path();
    // Launcher start and self-update; null when the flow stops there.
    std::pair<std::unique_ptr<LauncherClient>, std::unique_ptr<LauncherEyes>> open_launcher(const std::string& game);
    bool sleep_until(double target);
    std::string template_text(const std::string& name, const std::string& fallback) const;

    GameTaskContext ctx_;
};

}  // namespace kv
