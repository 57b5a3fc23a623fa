#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json_fwd.hpp>
#include <opencv2/core.hpp>

#include "app/tools/screenshot_window_options.h"
#include "platform/window_system.h"

namespace kv {

class AutoPlot;
class Config;
class Logger;
class ScreenshotApp;
namespace platform {
class Clock;
}

// Carries a capture's image or a failure's text from a worker thread to the GUI thread. Made on
// the GUI thread, so connections to objects living there are queued from workers.
class ScreenshotSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void show_window(QImage image);
    void show_error(QString message);
};

// What the manager acts through; the process's services unless a test gives its own.
struct ToolManagerPorts {
    // Brings the game window to the front; false when there is none or it refused.
    std::function<bool()> switch_to_game;
    // The whole game window of that title as 8-bit RGB (scaled down to 1920 x 1080 when wider);
    // no value when there is no window or the grab failed.
    std::function<std::optional<cv::Mat>(const std::string& title)> capture;
    std::function<platform::Size()> primary_screen_size;
    // The auto-dialogue engine for the game window of that title.
    std::function<std::unique_ptr<AutoPlot>(const std::string& title)> make_plot;
    // Opens the screenshot window on an image with its options (visible, or maximised); null
    // when building it failed. Default: a ScreenshotApp.
    std::function<ScreenshotApp*(const cv::Mat& rgb, const ScreenshotWindowOptions& options)> make_window;
};

// The launcher's entry to its in-process game tools: the screenshot window (on a fresh capture of
// the game, on an image file, or in workflow-capture mode) and the auto-dialogue engine.
// Captures and file loads run on a worker thread, one request at a time (a request while one runs
// is refused and logged); windows and bars are made only on the GUI thread. The engine is made on
// first use and lives on the GUI thread.
class ToolManager : public QObject {
    Q_OBJECT
public:
    // Build on the GUI thread.
    ToolManager(Config& config, Logger& logger, platform::Clock& clock, ToolManagerPorts ports,
                QObject* parent = nullptr);
    ~ToolManager() override;

    // "screenshot": capture on a worker, then open the window or show the error; returns at once
    // (false when refused because a request runs). "plot": start the engine. Anything else: nothing.
    bool start(const std::string& tool);
    // Stops the engine when it exists; never creates it.
    void stop_plot();
    // Hands the option map to the engine, creating it when needed; does not start it.
    void update_plot_options(const nlohmann::ordered_json& options);
    // Loads the file on a worker, then opens the window on it or shows the error.
    bool start_screenshot_from_file(const std::string& file_path);
    // On a worker: sets the window options (kind "template" or "ocr", the workflow's name), captures
    // the game, then opens the window with the save-as-workflow-asset button or shows the error.
    bool start_workflow_capture(const std::string& kind, const std::optional<std::string>& workflow_name);

    // Worker side; true on success (image in screenshot_data, else the error text set).
    bool run_screenshot();
    bool run_screenshot_from_file(const std::string& file_path);
    // Emit the signals; callable from any thread.
    void show_screenshot_window(const cv::Mat& rgb);
    void show_error_dialog(const QString& message);

    AutoPlot& get_autoplot_instance();
    void run_plot();

    // State, for the page and for tests.
    cv::Mat screenshot_data() const;
    std::string screenshot_error_message() const;
    std::optional<ScreenshotWindowOptions> screenshot_window_options() const;
    ScreenshotApp* screenshot_window() const { return screenshot_window_.data(); }
    AutoPlot* autoplot_instance() const { return autoplot_instance_.get(); }
    ScreenshotSignals* signals_object() const { return signals_; }
    // True while a capture or load request runs.
    bool busy() const { return busy_.load(); }

private slots:
    void _show_screenshot_window_slot(QImage image);
    void _show_error_dialog_slot(QString message);

private:
    bool begin_request(const char* what);
    void launch(std::function<void()> work);

    Config& config_;
    Logger& logger_;
    platform::Clock& clock_;
    ToolManagerPorts ports_;
    ScreenshotSignals* signals_;

    mutable std::mutex mutex_;  // guards the three fields the worker writes
    cv::Mat screenshot_data_;
    std::string screenshot_error_message_;
    std::optional<ScreenshotWindowOptions> screenshot_window_options_;

    QPointer<ScreenshotApp> screenshot_window_;
    std::unique_ptr<AutoPlot> autoplot_instance_;
    std::atomic<bool> busy_{false};
    std::thread worker_;
};

// The process's tool manager, made on first use (call it first on the GUI thread) on the process's
// configuration, log, clock, game front end and capture.
namespace tool_manager {
ToolManager& instance();
bool start(const std::string& tool);
void stop_plot();
void update_plot_options(const nlohmann::ordered_json& options);
bool start_screenshot_from_file(const std::string& file_path);
bool start_workflow_capture(const std::string& kind, const std::optional<std::string>& workflow_name);
}  // namespace tool_manager

}  // namespace kv
