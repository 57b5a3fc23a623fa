#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <opencv2/core.hpp>

#include "module/automation/automation.h"

namespace kv {

class Config;
class InputBase;
class Logger;
class OCR;
class Screenshot;
namespace platform {
class Clock;
}

// The facade narrowed to the game maker's launcher window, one per launcher flow: it captures
// that window, finds texts and images in it and clicks them. It shares the facade's finders,
// template cache and stored capture; what differs is set through AutomationOptions: no debug
// overlay, no colour or model finders ("错误的类型"), text targets searched in OCR-line order,
// only the four diagonals for the nearest-text search, unscaled "crop" boxes, no "up" action and
// no press duration. Captures use the capture layer's defaults (no background or frame choice).
class LauncherAutomation {
public:
    // The find types it accepts.
    static const std::vector<std::string>& find_types();
    // The facade's settings for the launcher window `window_title`.
    static AutomationOptions options(const std::string& window_title);

    LauncherAutomation(const std::string& window_title, const Config& config, Logger& logger, platform::Clock& clock,
                       Screenshot& capture, InputBase& input, OCR& ocr);
    // On the process's store, clock, capture layer and OCR service, with the input back end of
    // the game front end active now (the desktop, for the local client). `logger` null: log().
    explicit LauncherAutomation(const std::string& window_title, Logger* logger = nullptr);
    ~LauncherAutomation();
    LauncherAutomation(const LauncherAutomation&) = delete;
    LauncherAutomation& operator=(const LauncherAutomation&) = delete;

    const std::string& window_title() const { return facade_->window_title(); }

    // Captures until a capture is had (every 1 s); throws "截图超时" after 60 s.
    std::shared_ptr<const CaptureSnapshot> take_screenshot(const Crop& crop = {});
    // The last capture (null before the first).
    std::shared_ptr<const CaptureSnapshot> screenshot() const { return facade_->screenshot(); }

    // As the facade's; the background-capture and frame-preference fields of `options` are not
    // used. Throws "错误的类型" for a type outside find_types().
    FindResult find_element(const nlohmann::json& target, const std::string& find_type,
                            const FindOptions& options = {});
    // Performs "click", "down" or "move" cnt times at the box's centre plus offset; anything else
    // throws "未知的动作类型: {action}".
    bool click_element_with_pos(const Box& coordinates, cv::Point offset = {0, 0}, const std::string& action = "click",
                                int cnt = 1);
    bool click_element(const nlohmann::json& target, const std::string& find_type, const FindOptions& options = {},
                       cv::Point offset = {0, 0}, const std::string& action = "click");
    std::optional<std::string> get_single_line_text(const Crop& crop = {},
                                                    const std::optional<std::vector<std::string>>& blacklist = std::nullopt,
                                                    int max_retries = 3, double retry_delay = 0.0);
    void perform_ocr() { facade_->perform_ocr(); }

    const std::vector<OcrLine>& ocr_result() const { return facade_->ocr_result(); }
    const std::optional<std::string>& matched_text() const { return facade_->matched_text(); }

    // The input back end's operations, bound at construction: false when the input was not sent.
    bool mouse_click(int x, int y) { return facade_->mouse_click(x, y); }
    bool mouse_down(int x, int y) { return facade_->mouse_down(x, y); }
    bool mouse_up() { return facade_->mouse_up(); }
    bool mouse_move(int x, int y) { return facade_->mouse_move(x, y); }
    bool mouse_scroll(int count, int direction = -1, bool pause = true) {
        return facade_->mouse_scroll(count, direction, pause);
    }
    bool press_key(const std::string& key, double wait_time = 0.2) { return facade_->press_key(key, wait_time); }
    bool press_key_down(const std::string& key) { return facade_->press_key_down(key); }
    bool press_key_up(const std::string& key) { return facade_->press_key_up(key); }
    bool secretly_press_key(const std::string& key, double wait_time = 0.2) {
        return facade_->secretly_press_key(key, wait_time);
    }
    bool press_mouse(double wait_time = 0.2) { return facade_->press_mouse(wait_time); }
    bool secretly_write(const std::string& text, double interval = 0.1) {
        return facade_->secretly_write(text, interval);
    }

private:
    struct Owned;                    // capture layer and input back end of the process-wide form
    std::unique_ptr<Owned> owned_;   // declared first: outlives the facade that uses it
    std::unique_ptr<Automation> facade_;
};

}  // namespace kv
