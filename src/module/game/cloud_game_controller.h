#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "module/automation/cdp_command_sender.h"
#include "module/automation/cloud_capture_source.h"
#include "module/game/game_controller_base.h"

namespace cv {
class Mat;
}

namespace kv {

class Config;
class Logger;
class Notification;
class HttpClient;
class InputBase;
class WebDriver;
class ChromeDriverService;
struct ChromeOptions;
namespace platform {
class Clock;
}

// Where the controller keeps its files and how it marks its browsers. The defaults are the
// program's; tests give a folder and a marker of their own so parallel runs never meet.
struct CloudGameOptions {
    std::filesystem::path program_dir = std::filesystem::current_path();
    // The installation's marker; empty: the one of `program_dir` (installation_tag).
    std::string browser_tag;
    // Container mode: headless browsers get --no-sandbox and left-over profile locks are cleared.
    std::optional<bool> container;
    // Running as root (Chromium then needs --no-sandbox); unset: the process's effective user.
    std::optional<bool> as_root;
};

// A browser process that one of our starts launched (its command line carries the marker).
struct KvlBrowser {
    pid_t pid = 0;
    std::string name;
    bool headless = false;
};

// The cloud edition's front end: a Chromium-family browser on the cloud page, driven over
// WebDriver and DevTools through chromedriver. It prepares the browser and its driver, launches
// the browser (or attaches to one of ours still running), captures the page, passes DevTools
// commands for the input back end, logs in (QR code in headless mode), waits in the queue and
// closes its browsers again.
class CloudGameController : public GameControllerBase, public CloudCaptureSource, public CdpCommandSender {
public:
    static constexpr const char* COOKIE_PATH = "settings/cookies.enc";
    static constexpr const char* BROWSER_TAG = "--korvell-assistant-sr-cloud-game";
    // Every browser and driver also carries the run that started it: "<RUN_TAG>=<pid>.<start>".
    static constexpr const char* RUN_TAG = "--korvell-run";
    static constexpr const char* INTEGRATED_BROWSER_VERSION = "140.0.7339.207";
    static constexpr int MAX_RETRIES = 3;
    static constexpr const char* DEFAULT_GAME_URL = "https://sr.mihoyo.com/cloud";

    CloudGameController(Config& config, Logger& logger, Notification& notifier, HttpClient& http,
                        platform::Clock& clock, CloudGameOptions options = {});
    ~CloudGameController() override;
    CloudGameController(const CloudGameController&) = delete;
    CloudGameController& operator=(const CloudGameController&) = delete;

    // ---- browser lifecycle ----
    bool is_integrated_browser_downloaded() const;
    std::vector<KvlBrowser> get_kvl_browsers(std::optional<bool> headless = std::nullopt);
    // Whether a browser of this program runs in the mode the settings choose (windowed or
    // headless): the one another process of the system attaches to for the game's capture.
    bool is_game_browser_running();
    std::vector<pid_t> close_all_kvl_browser(std::optional<bool> headless = std::nullopt);
    void try_dump_page(const std::filesystem::path& folder = "logs/webdump");
    // Headless by the setting `browser_headless_enable`.
    bool start_game_process() override;
    bool start_game_process(std::optional<bool> headless);
    // Why the last start failed (empty after a start that succeeded).
    const std::string& last_start_error() const { return last_start_error_; }
    bool is_in_game();
    bool enter_cloud_game();
    std::optional<std::string> take_screenshot(const Crop& crop, bool prefer_frame) override;
    // The browser's capture clipped to the area: the browser encodes, sends and the runner decodes
    // only the part a find looks at.
    std::optional<std::string> take_area(const platform::Rect& area) override;
    nlohmann::json execute_cdp_cmd(const std::string& method, const nlohmann::json& params) override;
    // No window handle off Windows: 0, with a warning.
    platform::WindowId get_window_handle() override;
    bool switch_to_game() override;
    std::unique_ptr<InputBase> get_input_handler() override;
    void copy(const std::string& text) override;
    void change_auto_battle(bool status);
    bool stop_game() override;
    // Run once at process exit: close this run's headless browsers and its drivers (also when the
    // browser is gone already); windowed ones stay for the user.
    void exit_cleanup();
    // For a stop that cannot wait for the main thread: ends this run's headless browsers and
    // drivers at once. Safe from any thread; touches no state of the controller.
    void end_run_processes_now() const;
    // The marker of the installation in `program_dir`: BROWSER_TAG, "=", and a digest of the
    // folder and the user, so two installations on one machine never end each other's browsers.
    static std::string installation_tag(const std::filesystem::path& program_dir);
    const std::string& browser_tag() const { return install_tag_; }

    // ---- pieces the flows are made of (public for tests and the game start task) ----
    std::string game_url() const;
    std::filesystem::path browser_install_path() const;
    std::filesystem::path user_profile_path() const;
    std::string browser_type() const;  // "chrome", "edge" or "chromium"
    // Browser arguments for a launch in the given mode.
    std::vector<std::string> browser_arguments(bool headless) const;
    nlohmann::json preferences() const;
    // Browser and driver executables (env variables, the integrated build, or installed ones).
    void prepare_browser_and_driver();
    const std::filesystem::path& browser_path() const { return browser_path_; }
    const std::filesystem::path& driver_path() const { return driver_path_; }
    void connect_or_launch(bool headless);
    void restart(bool headless);
    void set_viewport();
    bool load_initial_local_storage();
    void save_cookies();
    bool load_cookies();
    void wait_for_page_loaded(double timeout_s = 5);
    WebDriver* driver() { return driver_.get(); }
    // Drives the flows through a session opened elsewhere (tests script the driver's answers).
    void use_driver(std::unique_ptr<WebDriver> driver);

    std::optional<bool> check_login(double timeout_s = 5);
    std::optional<int> get_remaining_time();
    void click_enter_game(double timeout_s = 5);
    bool wait_in_queue(double timeout_s = 600);
    void qr_login();
    // Sends the QR image through the hub unless the per-flow limit or the repeat window says no.
    void send_qr_notification(const std::string& image, const std::string& link);
    void reset_qr_throttle();
    int qr_notify_count() const { return qr_notify_count_; }
    std::filesystem::path qr_code_path() const;
    // The text of the QR code in a greyscale picture (a white border is added first), or empty.
    static std::string decode_qr_image(const cv::Mat& gray);

    static constexpr int QR_NOTIFY_LIMIT = 3;
    static constexpr double QR_REPEAT_INTERVAL = 60;
    // Waits without a person to answer end after this many seconds.
    static constexpr double UNATTENDED_LOGIN_TIMEOUT = 600;

private:
    // A process of this installation: a browser or a driver, with the run it belongs to.
    struct TaggedProcess {
        pid_t pid = 0;
        std::string name;
        bool driver = false;
        bool headless = false;
        bool own = false;     // started by this run
        bool orphan = false;  // its run has ended
    };
    std::vector<TaggedProcess> tagged_processes() const;
    // Ends the processes (SIGTERM, SIGKILL after 5 s) and returns those that were running.
    std::vector<pid_t> end_processes(const std::vector<pid_t>& pids);
    // Headless browsers and drivers that an ended run of this installation left behind.
    std::vector<pid_t> end_leftovers();
    // After a failed command: when the browser or the driver has died, ends the connection and
    // throws GameGone, so the run ends at once instead of retrying against nothing.
    void check_browser_alive();
    // Before a launch: throws naming the address when nothing answers at the cloud page.
    void check_page_answers();
    bool headless_setting() const;
    bool container_mode() const;
    bool unattended() const;
    std::vector<pid_t> end_driver_processes();
    void clean_profile_links(bool remove_all);
    void open_connection(const ChromeOptions& options);
    void disconnect();
    // Polls `probe` every `interval` seconds until it returns true or `timeout_s` passes.
    bool wait_until(double timeout_s, double interval, const std::function<bool()>& probe);

    // QR flow parts
    void save_qr_image(const std::string& element);
    std::string qr_image_bytes(const std::string& element);
    void decode_and_notify(const std::string& element);
    void wait_for_scan();
    bool logged_in_meanwhile();
    bool refresh_qr();
    std::string queue_status();
    std::string queue_wait_text();

    Config& config_;
    Logger& logger_;
    Notification& notifier_;
    HttpClient& http_;
    std::string last_start_error_;
    platform::Clock& clock_;
    CloudGameOptions options_;
    std::string install_tag_;
    std::string run_value_;

    std::unique_ptr<ChromeDriverService> service_;
    std::unique_ptr<WebDriver> driver_;
    std::filesystem::path browser_path_;
    std::filesystem::path driver_path_;
    std::optional<pid_t> driver_pid_;
    bool connected_headless_ = false;
    // The integrated browser has no pinned download here, so the installed Chromium stands in.
    bool integrated_uses_installed_ = false;

    int qr_notify_count_ = 0;
    std::string qr_last_link_;
    double qr_last_time_ = 0;
};

// The process's one cloud front end, built on first use from cfg(), log() and notif(); its exit
// clean-up is registered then.
CloudGameController& cloud_game();
// The process-wide cloud front end when something built it, else null (for the exit steps).
CloudGameController* built_cloud_game();
// Makes cloud_game() the front end that get_game_controller() gives in the cloud edition.
void register_cloud_game();

}  // namespace kv
