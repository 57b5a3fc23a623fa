#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace cv {
class Mat;
}

namespace kv {

class Config;
class Logger;
class ScreenDriver;
class ScreenMatcher;
namespace platform {
class Clock;
}

// The game's connection dialogs, which stay over whatever the game showed until confirmed.
enum class ConnectionDialog {
    none,
    relogin,  // "登录状态已失效，请重新登录": the session is gone, the game starts over from the login
    retry,    // "网络连接超时，请点击确认重试": the game reconnects and goes on where it was
};

// A navigation failure; its text is what the task and the runner show.
struct ScreenError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The game's screens as a directed graph loaded from screens.json: which screen shows now, and
// the shortest walk to a wanted one, acting on each hop and waiting until the next screen shows.
class Screen {
public:
    static constexpr double SCREEN_MATCH_THRESHOLD = 0.88;

    struct Edge {
        std::string target_screen;
        nlohmann::json actions_list = nlohmann::json::array();
        nlohmann::json actions_list_on_timeout = nlohmann::json::array();
    };
    struct Info {
        std::string name;
        std::vector<std::string> image_path;
        std::vector<Edge> actions;
    };

    // Reads the graph. A missing file logs "配置文件不存在：<path>", any other read or parse
    // problem "配置文件解析失败：<path>: <error>"; both throw. Edges to ids the file does not define are
    // kept and named in a warning. `available_memory` gives free bytes (defaults to the system's).
    Screen(const std::filesystem::path& config_path, Logger& logger, Config& config, ScreenDriver& driver,
           platform::Clock& clock, std::function<std::uint64_t()> available_memory = {});
    ~Screen();
    // Reads a graph file as the constructor does, without logging; throws the same errors.
    static void check_file(const std::filesystem::path& config_path);
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool get_current_screen(bool autotry = true, int max_retries = 10);
    // Breadth-first path, both ends included. An end the file does not define throws
    // std::out_of_range naming it.
    std::optional<std::vector<std::string>> find_shortest_path(const std::string& start,
                                                               const std::string& end) const;
    bool can_change_from(const std::string& start, const std::string& target) const;
    std::vector<std::pair<std::string, std::string>> get_switchable_screens(const std::string& start = "main",
                                                                            bool include_start = true) const;
    // Throws std::out_of_range naming an id the file does not define.
    const std::string& get_name(const std::string& id) const;
    bool check_screen(const std::string& target);
    [[noreturn]] void log_and_raise(const std::string& log_text, const std::string& error_text);
    void ensure_current_screen_is_clean();
    nlohmann::json get_operations(const std::string& current, const std::string& next) const;
    nlohmann::json get_timeout_operations(const std::string& current, const std::string& next) const;
    void perform_operations(const nlohmann::json& operations);
    void wait_for_screen_change(const std::string& next, int max_recursion = 2,
                                const nlohmann::json* timeout_operations = nullptr);
    void change_to(const std::string& target, int max_recursion = 2);

    // Confirms the game's connection dialog when one shows on a capture (a fresh one unless
    // `take_screenshot` is false) and waits 20 s for the game to come back: the recovery of
    // detection and every long wait of the tasks use it. Returns the dialog it closed.
    ConnectionDialog close_connection_dialog(bool take_screenshot = true);

    std::optional<std::string> current_screen() const;
    void set_current_screen(std::optional<std::string> id);
    double current_screen_threshold() const;
    double wait_screen_change_time() const { return wait_screen_change_time_; }
    // Ids in file order, and one screen's entry.
    const std::vector<std::string>& ids() const { return order_; }
    const Info& info(const std::string& id) const;
    bool has(const std::string& id) const;

    // Detection on the stored capture without recovery: the first screen in file order whose
    // images match, with its score. Uses the worker pool when `parallel`.
    std::optional<std::pair<std::string, double>> detect_on_stored_capture(bool parallel);

private:
    struct Pool;
    std::optional<double> match_screen(const std::string& id, bool best_score, bool take_screenshot);
    std::optional<double> detect_screen(const std::string& id, const std::shared_ptr<const cv::Mat>& capture);
    // Looks at the places where the screen's templates were last found, each captured alone:
    // true when one matches there (the template then matches on the page). Nullopt when none of
    // them has a place remembered or the driver cannot capture a part of the window.
    std::optional<bool> look_at_last_places(const std::string& id);
    // A whole-window look for the screen, remembering where its templates matched.
    bool look_at_whole(const std::string& id);
    void recover();
    void store_current(const std::string& id, double score);

    Logger& logger_;
    Config& config_;
    ScreenDriver& driver_;
    platform::Clock& clock_;
    std::function<std::uint64_t()> available_memory_;
    static void read_file(const std::filesystem::path& config_path, std::vector<std::string>& order,
                          std::vector<Info>& screens);
    std::vector<std::string> order_;
    std::vector<Info> screens_;  // same order as order_
    mutable std::mutex lock_;
    std::optional<std::string> current_screen_;
    double current_screen_threshold_ = 0;
    double wait_screen_change_time_ = 0.5;
    std::unique_ptr<ScreenMatcher> matcher_;
    // Declared after the matcher, so it is destroyed first: workers still finishing a round
    // that the caller no longer waits for use the matcher until the pool has joined them.
    std::unique_ptr<Pool> pool_;
};

// The process's screen graph on "./assets/config/screens.json", acting through the process's
// automation facade; built on first use.
Screen& screen();

// Free memory of the machine in bytes (MemAvailable), 0 when unknown.
std::uint64_t available_memory_bytes();

}  // namespace kv
