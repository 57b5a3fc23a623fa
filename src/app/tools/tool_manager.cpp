/*
 * Runs screenshot requests on a worker thread and opens their windows, and holds the single
 * AutoPlot instance. A request claims busy_, the worker stores the image or an error text under
 * mutex_, and a signal then carries the result to a slot in the manager's own thread, where the
 * window or error bar is made. Workflow options travel beside the image in a member that the
 * window slot empties. Plot calls skip the worker and run directly on the caller's thread.
 */
#include "app/tools/tool_manager.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <fmt/format.h>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "app/tools/auto_plot.h"
#include "app/tools/screenshot_app.h"
#include "fluent/info_bar.h"
#include "module/automation/automation.h"
#include "module/automation/game_backends.h"
#include "module/automation/screenshot.h"
#include "module/config/config.h"
#include "module/game/game_controller.h"
#include "module/game/game_controller_base.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "platform/clock.h"
#include "platform/screen_capture.h"
#include "utils/image_codec.h"

namespace kv {

namespace {

QImage to_qimage(const cv::Mat& rgb) {
    // The row step is passed because QImage otherwise expects rows aligned to 4 bytes; a packed
    // row of 1366 RGB pixels is 4098 bytes, which is not.
    QImage image(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step), QImage::Format_RGB888);
    return image.copy();  // owns its pixels across the thread hop
}

cv::Mat to_mat(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // The Mat only borrows the pixels of the local QImage, so the clone is needed before that
    // image goes out of scope.
    cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                 static_cast<size_t>(rgb.bytesPerLine()));
    return view.clone();
}

// The widget that receives the error bar: the active launcher window, else the main window, else
// any visible top-level window.
QWidget* bar_parent() {
    if (QWidget* active = QApplication::activeWindow()) return active;
    // Remembers the first visible window as the fallback while the loop goes on looking for the
    // main window.
    QWidget* visible = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        if (w->inherits("kv::MainWindow")) return w;
        if (!visible) visible = w;
    }
    return visible;
}

// make_window is left empty here; the ToolManager constructor fills it in.
ToolManagerPorts process_ports() {
    ToolManagerPorts ports;
    ports.switch_to_game = [] { return get_game_controller().switch_to_game(); };
    ports.capture = [](const std::string& title) -> std::optional<cv::Mat> {
        // The backends and the Screenshot object are built anew for each capture, so a change of
        // backend takes effect on the next one. Without a page_capture function the cloud source
        // is null.
        const GameBackends backends = game_backends();
        CloudCaptureSource* cloud = backends.page_capture ? backends.page_capture() : nullptr;
        Screenshot capture(cfg(), platform::window_system(), platform::screen_capture(), cloud, log());
        auto result = capture.take_screenshot(title);
        if (!result) return std::nullopt;
        return result->image();
    };
    ports.primary_screen_size = [] {
        try {
            return platform::window_system().primary_screen_size();
        } catch (const std::exception&) {
            // Qt reports the size in device-independent pixels, so it is scaled back to physical
            // ones: 1280x720 at a ratio of 1.5 gives 1920x1080. With no screen the size is zero,
            // and the window slot then uses a normal window.
            const QScreen* screen = QGuiApplication::primaryScreen();
            if (!screen) return platform::Size{};
            const QSize size = screen->size() * screen->devicePixelRatio();
            return platform::Size{size.width(), size.height()};
        }
    };
    ports.make_plot = [](const std::string& title) {
        return std::make_unique<AutoPlot>(title, AutoPlot::process_ports());
    };
    return ports;
}

}  // namespace

ToolManager::ToolManager(Config& config, Logger& logger, platform::Clock& clock, ToolManagerPorts ports,
                         QObject* parent)
    : QObject(parent),
      config_(config),
      logger_(logger),
      clock_(clock),
      ports_(std::move(ports)),
      signals_(new ScreenshotSignals(this)) {
    // The signals are emitted on the worker thread, so Qt's automatic connection queues them to
    // the thread this object lives in. The slots create widgets, hence the manager has to be
    // constructed on the GUI thread.
    connect(signals_, &ScreenshotSignals::show_window, this, &ToolManager::_show_screenshot_window_slot);
    connect(signals_, &ScreenshotSignals::show_error, this, &ToolManager::_show_error_dialog_slot);
    if (!ports_.make_window) {
        ports_.make_window = [](const cv::Mat& rgb, const ScreenshotWindowOptions& options) -> ScreenshotApp* {
            return new ScreenshotApp(rgb, options);
        };
    }
}

// The worker uses this object's members, so destruction blocks until it has finished. Destroying a
// std::thread that is still joinable would also terminate the process.
ToolManager::~ToolManager() {
    if (worker_.joinable()) worker_.join();
}

// Claims the single worker slot atomically; of two simultaneous callers one gets true. A caller
// that gets true must go on to launch(), since the worker started there is what clears busy_
// again.
bool ToolManager::begin_request(const char* what) {
    bool expected = false;
    if (!busy_.compare_exchange_strong(expected, true)) {
        logger_.warning(fmt::format("上一次截图请求尚未完成，已忽略本次请求：{}", what));
        return false;
    }
    if (worker_.joinable()) worker_.join();  // the previous worker has finished its work
    return true;
}

void ToolManager::launch(std::function<void()> work) {
    // begin_request() has already joined the previous thread; assigning over a joinable
    // std::thread would terminate the process.
    worker_ = std::thread([this, work = std::move(work)] {
        work();
        // Cleared after the work has emitted its signal, so a new request can be accepted before
        // the previous window has appeared.
        busy_.store(false);
    });
}

// For "screenshot", true means the request was accepted, not that the capture worked; a failure
// shows up later through the error signal. "plot" neither checks nor sets busy_, and an unknown
// tool name returns false.
bool ToolManager::start(const std::string& tool) {
    if (tool == "screenshot") {
        if (!begin_request("screenshot")) return false;
        launch([this] {
            if (run_screenshot()) {
                show_screenshot_window(screenshot_data());
            } else {
                const std::string error = screenshot_error_message();
                show_error_dialog(QString::fromUtf8(error.empty() ? "截图失败，请稍后重试。" : error));
            }
        });
        return true;
    }
    if (tool == "plot") {
        run_plot();
        return true;
    }
    return false;
}

// The existence check and decoding happen on the worker, so a bad path still returns true here and
// is reported through the error bar.
bool ToolManager::start_screenshot_from_file(const std::string& file_path) {
    if (!begin_request("file")) return false;
    launch([this, file_path] {
        if (run_screenshot_from_file(file_path)) {
            show_screenshot_window(screenshot_data());
        } else {
            const std::string error = screenshot_error_message();
            show_error_dialog(QString::fromUtf8(error.empty() ? "读取图片失败，请稍后重试。" : error));
        }
    });
    return true;
}

// The signal carries just the image, so the options wait in screenshot_window_options_ until the
// window slot takes them. On failure that slot does not run, and options left behind would put the
// next ordinary screenshot's window into capture mode.
bool ToolManager::start_workflow_capture(const std::string& kind, const std::optional<std::string>& workflow_name) {
    if (!begin_request("workflow")) return false;
    launch([this, kind, workflow_name] {
        {
            std::lock_guard lock(mutex_);
            screenshot_window_options_ = ScreenshotWindowOptions{kind, workflow_name};
        }
        if (run_screenshot()) {
            show_screenshot_window(screenshot_data());
        } else {
            {
                // The options belong to this capture's window only.
                std::lock_guard lock(mutex_);
                screenshot_window_options_.reset();
            }
            const std::string error = screenshot_error_message();
            show_error_dialog(QString::fromUtf8(error.empty() ? "截图失败，请稍后重试。" : error));
        }
    });
    return true;
}

// Captures the game window into screenshot_data_, or records an error text and returns false. A
// failed run leaves the previous image in place, so callers must test the result before reading
// screenshot_data().
bool ToolManager::run_screenshot() {
    auto fail = [this](const std::string& message) {
        std::lock_guard lock(mutex_);
        screenshot_error_message_ = message;
        return false;
    };
    try {
        {
            // The lock is confined to this block because fail() locks mutex_ itself.
            std::lock_guard lock(mutex_);
            screenshot_error_message_.clear();
        }
        logger_.info("开始捕获图像...");
        // Cloud play or background capture, when enabled, needs no switch to the game window, so
        // both the switch and the pause after it are skipped.
        if (!config_.get_bool("cloud_game_enable", false) && !config_.get_bool("use_background_screenshot", false)) {
            if (!ports_.switch_to_game()) {
                logger_.error("游戏尚未启动");
                return fail(kv::tr("无法获取游戏窗口截图，请确认游戏窗口已打开"));
            }
            clock_.sleep(0.5);
        }
        logger_.debug("开始截图...");
        // monotonic() is in seconds; a difference of 0.125 is logged as 125.00 milliseconds.
        const double started = clock_.monotonic();
        auto image = ports_.capture(config_.get_string("game_title_name"));
        logger_.info(fmt::format("截图完成，耗时 {:.2f} 毫秒", (clock_.monotonic() - started) * 1000.0));
        if (!image || image->empty()) {
            logger_.error("截图失败");
            return fail(kv::tr("无法获取游戏窗口截图，请确认游戏窗口已打开"));
        }
        logger_.debug(fmt::format("截图尺寸: {}x{}", image->cols, image->rows));
        std::lock_guard lock(mutex_);
        // Assigning a cv::Mat shares the pixel buffer by reference count, so the lock is held
        // briefly whatever the image size.
        screenshot_data_ = *image;
        return true;
    } catch (const std::exception& e) {
        logger_.error(fmt::format("run_screenshot 发生异常: {}", e.what()));
        return fail(std::string("截图时发生异常：") + e.what());
    }
}

// File counterpart of run_screenshot() with the same contract: the result is 8-bit RGB in
// screenshot_data_, or an error text and false.
bool ToolManager::run_screenshot_from_file(const std::string& file_path) {
    auto fail = [this](const std::string& message) {
        std::lock_guard lock(mutex_);
        screenshot_error_message_ = message;
        return false;
    };
    try {
        {
            std::lock_guard lock(mutex_);
            screenshot_error_message_.clear();
        }
        std::error_code ec;
        // The error_code overload makes a failed lookup count as a missing file instead of
        // throwing. u8path reads the string as UTF-8, whatever the system's narrow encoding is.
        if (file_path.empty() || !std::filesystem::exists(std::filesystem::u8path(file_path), ec))
            return fail(kv::tr("图片文件不存在，请重新选择"));
        // Colour read drops an alpha channel and expands a palette; the codec gives BGR.
        const cv::Mat bgr = ImageCodec::read(std::filesystem::u8path(file_path), ImageCodec::kColor);
        // Caught below, so a decoding failure is logged and reported like other exceptions.
        if (bgr.empty()) throw std::runtime_error("无法解码图片文件：" + file_path);
        cv::Mat rgb;
        if (bgr.depth() != CV_8U) {
            cv::Mat eight;
            // Maps the 16-bit range onto 8 bits: 65535 / 257 is 255 and 32896 / 257 is 128.
            bgr.convertTo(eight, CV_8U, 1.0 / 257.0);
            cv::cvtColor(eight, rgb, cv::COLOR_BGR2RGB);
        } else {
            cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        }
        logger_.debug(fmt::format("加载本地图片成功，图像尺寸: {}x{}", rgb.cols, rgb.rows));
        std::lock_guard lock(mutex_);
        screenshot_data_ = rgb;
        return true;
    } catch (const std::exception& e) {
        logger_.error(fmt::format("run_screenshot_from_file 发生异常: {}", e.what()));
        return fail(std::string("读取图片时发生异常：") + e.what());
    }
}

void ToolManager::show_screenshot_window(const cv::Mat& rgb) {
    emit signals_->show_window(to_qimage(rgb));
}

void ToolManager::show_error_dialog(const QString& message) {
    emit signals_->show_error(message);
}

void ToolManager::_show_screenshot_window_slot(QImage image) {
    std::optional<ScreenshotWindowOptions> pending;
    {
        std::lock_guard lock(mutex_);
        // Swapping with an empty optional takes and clears the options in one locked step, so they
        // apply to one window. The lock is released before the window is built.
        pending.swap(screenshot_window_options_);
    }
    // Exceptions stop here because Qt does not support them passing through its event loop.
    try {
        ScreenshotApp* window = ports_.make_window(to_mat(image), pending.value_or(ScreenshotWindowOptions{}));
        if (!window) return;  // the window logged why
        screenshot_window_ = window;
        const platform::Size screen = ports_.primary_screen_size();
        // Both sides must fit: 1920x1080 is maximized, while 1920x1200 and an unknown size of zero
        // get a normal window.
        if (screen.width > 0 && screen.height > 0 && screen.width <= 1920 && screen.height <= 1080) {
            logger_.debug("最大化显示窗口");
            window->showMaximized();
        } else {
            logger_.debug("正常显示窗口");
            window->show();
        }
        logger_.debug("截图窗口已显示");
    } catch (const std::exception& e) {
        logger_.error(fmt::format("_show_screenshot_window_slot 发生异常: {}", e.what()));
    }
}

// Without a visible window to hold the bar, the message goes to the log instead.
void ToolManager::_show_error_dialog_slot(QString message) {
    try {
        QWidget* parent = bar_parent();
        if (!parent) {
            logger_.error(fmt::format("截图失败：{}（没有可显示提示的窗口）", message.toStdString()));
            return;
        }
        fluent::InfoBar::error(QString::fromStdString(kv::tr("截图失败(╥╯﹏╰╥)")), message, parent, 5000, true);
    } catch (const std::exception& e) {
        logger_.error(fmt::format("_show_error_dialog_slot 发生异常: {}", e.what()));
    }
}

// Created on first use with the title configured at that moment; a later change of the title does
// not reach the existing instance.
AutoPlot& ToolManager::get_autoplot_instance() {
    if (!autoplot_instance_) autoplot_instance_ = ports_.make_plot(config_.get_string("game_title_name"));
    return *autoplot_instance_;
}

void ToolManager::run_plot() {
    get_autoplot_instance().start();
}

// Does not create an instance just to stop it.
void ToolManager::stop_plot() {
    if (autoplot_instance_) autoplot_instance_->stop();
}

// Creates the instance if needed, so options given before the first run_plot() go to the same
// object that it starts.
void ToolManager::update_plot_options(const nlohmann::ordered_json& options) {
    get_autoplot_instance().update_options(options);
}

// The returned Mat shares its pixels with the stored one; writing into it would change the stored
// image too, so clone it first.
cv::Mat ToolManager::screenshot_data() const {
    std::lock_guard lock(mutex_);
    return screenshot_data_;
}

std::string ToolManager::screenshot_error_message() const {
    std::lock_guard lock(mutex_);
    return screenshot_error_message_;
}

// Empty again once the window slot has taken the options.
std::optional<ScreenshotWindowOptions> ToolManager::screenshot_window_options() const {
    std::lock_guard lock(mutex_);
    return screenshot_window_options_;
}

namespace tool_manager {

// The first call constructs the manager, and the calling thread becomes the one its slots run in,
// so that call belongs on the GUI thread.
ToolManager& instance() {
    // Lives for the whole process; its worker is never joined at exit.
    static ToolManager* manager = new ToolManager(cfg(), log(), platform::clock(), process_ports());
    return *manager;
}

// These free functions share the one manager, so a screenshot, file or workflow request is refused
// while another of them is still running.
bool start(const std::string& tool) {
    return instance().start(tool);
}
void stop_plot() {
    instance().stop_plot();
}
void update_plot_options(const nlohmann::ordered_json& options) {
    instance().update_plot_options(options);
}
bool start_screenshot_from_file(const std::string& file_path) {
    return instance().start_screenshot_from_file(file_path);
}
bool start_workflow_capture(const std::string& kind, const std::optional<std::string>& workflow_name) {
    return instance().start_workflow_capture(kind, workflow_name);
}

}  // namespace tool_manager

}  // namespace kv
