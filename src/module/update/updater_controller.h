#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "module/update/update_engine.h"
#include "module/update/updater_command_line.h"

namespace kv {

class Logger;
namespace platform {
class Clock;
}

enum class ResultKind { SUCCESS, NO_UPDATE, CANCELLED, BLOCKED, FAILED };
// "success", "no-update", "cancelled", "blocked", "failed".
const char* to_string(ResultKind kind);

// The outcome of one attempt.
struct ResultState {
    ResultKind kind = ResultKind::FAILED;
    std::string message;
    std::vector<std::string> details;  // locked paths (blocked); the warning of a success
};

// Where an attempt blocked by locked files resumes.
struct RetryContext {
    UpdateStage stage = UpdateStage::COVER;  // COVER or CLEANUP
    std::string file_name;
    std::optional<std::filesystem::path> extract_folder_path;
    std::optional<std::filesystem::path> self_backup_path;
};

// What the window shows, copied under the lock on every refresh.
struct UpdaterViewState {
    std::string title;
    std::string status;
    std::string detail;
    int progress = 0;  // 0 to 1000
    bool indeterminate = true;
    bool running = false;
    UpdateStage stage = UpdateStage::PREPARE;
    // Closing is refused while files are being replaced.
    bool close_enabled() const { return !(running && stage == UpdateStage::COVER); }
};

enum class CloseAction { IGNORE, CANCEL, CLOSE };

// The Retry/Cancel question after a blocked or failed attempt (a modal box in the window).
class RetryPrompt {
public:
    virtual ~RetryPrompt() = default;
    // True for Retry.
    virtual bool ask_retry(const std::string& caption, const std::string& text, bool error) = 0;
};

// The release settings a full update checks with.
struct ReleaseCheckSettings {
    std::string source = "GitHub";
    std::string cdk;
    bool prerelease = false;
    bool full = true;
};

struct UpdaterServices {
    Logger* logger = nullptr;          // default: the process logger
    platform::Clock* clock = nullptr;  // default: the process clock
    // Base options of every attempt's engine. Its callbacks, when set, are called after the
    // controller's own (tests watch and pause the engine through them).
    UpdateEngineOptions engine_options;
    // Default: the configuration, with the defaults above when it cannot be read.
    std::function<ReleaseCheckSettings()> release_settings;
    // Default: check_for_update with the configured endpoints (mirror fallback on).
    std::function<std::optional<UpdateInfo>(const ReleaseCheckSettings&)> check_for_update;
};

// How long the window stays after these results.
inline constexpr double SUCCESS_CLOSE_DELAY = 1.5;
inline constexpr double NO_UPDATE_CLOSE_DELAY = 10.0;
inline constexpr std::size_t RETRY_BOX_MAX_PATHS = 5;

// The updater's state between its window and one worker thread per attempt: every shared field
// lives under one lock, which is held only to copy values. The window polls view() and
// process_result_state() on a timer; the worker drives the update engine.
class UpdaterController {
public:
    explicit UpdaterController(HelperOptions options, UpdaterServices services = {});
    ~UpdaterController();
    UpdaterController(const UpdaterController&) = delete;
    UpdaterController& operator=(const UpdaterController&) = delete;

    UpdaterViewState view() const;
    // Starts one attempt unless one is running.
    void start_worker();
    // The window's close button or Alt+F4: what closing means now (a cancel request is made here).
    CloseAction close_requested();
    void request_cancel_from_ui();
    // Acts on the current result; true when the window should close now.
    bool process_result_state(RetryPrompt& prompt);
    // 0 after success or no update, 1 otherwise (also before any result).
    int exit_status() const;
    // Waits for the current attempt's thread to end.
    void join_worker();

    const HelperOptions& options() const { return options_; }
    std::optional<ResultState> last_result() const;

private:
    void attempt();
    void run_retry_from_stage(UpdateEngine& engine, const RetryContext& context);
    std::optional<RetryContext> build_retry_context(const UpdateEngine& engine, UpdateStage stage) const;
    void on_progress(const UpdateProgress& progress);
    void on_engine_log(const std::string& level, const std::string& message);
    void log_line(const std::string& level, const std::string& message);
    void set_result(ResultKind kind, const std::string& message, std::vector<std::string> details = {});

    const HelperOptions options_;
    UpdaterServices services_;
    Logger& logger_;
    platform::Clock& clock_;

    mutable std::mutex mutex_;
    bool running_ = false;
    std::string title_, status_, detail_;
    int progress_ = 0;
    bool indeterminate_ = true;
    std::optional<ResultState> result_;
    std::optional<ResultState> last_result_;
    std::optional<double> success_deadline_;
    std::optional<double> no_update_deadline_;
    bool cancel_requested_ = false;
    UpdateStage stage_ = UpdateStage::PREPARE;
    std::optional<RetryContext> retry_context_;
    std::shared_ptr<UpdateEngine> engine_;

    std::mutex thread_mutex_;  // guards worker_ (start and join)
    std::thread worker_;
};

}  // namespace kv
