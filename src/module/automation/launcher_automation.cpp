/*
 * Wraps an Automation facade configured for one launcher window. Captures, searches and clicks are
 * forwarded to that facade, with the search options adjusted on the way. The capture layer and
 * input back end are either supplied by the caller or created and kept here, and the facade works
 * on references to them, so they have to exist before it and outlive it.
 */
#include "module/automation/launcher_automation.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "module/automation/game_backends.h"
#include "module/automation/input_base.h"
#include "module/automation/screenshot.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "platform/clock.h"
#include "platform/screen_capture.h"
#include "platform/window_system.h"

namespace kv {

// Defined here so that the header needs only forward declarations of the two classes.
struct LauncherAutomation::Owned {
    std::unique_ptr<Screenshot> capture;
    std::unique_ptr<InputBase> input;
};

const std::vector<std::string>& LauncherAutomation::find_types() {
    // Built once on the first call, so the returned reference stays valid for later callers.
    static const std::vector<std::string> types = {"image", "image_threshold", "text", "min_distance_text",
                                                   "crop",  "image_count",     "image_with_multiple_targets"};
    return types;
}

AutomationOptions LauncherAutomation::options(const std::string& window_title) {
    AutomationOptions o;
    o.overlay_drawing = false;
    o.window_title = window_title;
    o.find_types = find_types();
    o.text_lines_first = true;
    o.diagonal_positions_only = true;
    o.unscaled_crop = true;
    o.log_image_count = false;
    o.up_action = false;
    return o;
}

// owned_ stays null in this form: capture and input belong to the caller.
LauncherAutomation::LauncherAutomation(const std::string& window_title, const Config& config, Logger& logger,
                                       platform::Clock& clock, Screenshot& capture, InputBase& input, OCR& ocr)
    : facade_(std::make_unique<Automation>(config, logger, clock, capture, input, ocr, options(window_title))) {}

LauncherAutomation::LauncherAutomation(const std::string& window_title, Logger* logger)
    : owned_(std::make_unique<Owned>()) {
    Logger& out = logger ? *logger : log();
    // The null argument is the cloud source, so this capture layer has no cloud page to read.
    owned_->capture =
        std::make_unique<Screenshot>(cfg(), platform::window_system(), platform::screen_capture(), nullptr, out);
    owned_->input = game_backends().make_input();
    // Checked before the facade is built, because the next statement dereferences the pointer. On
    // a throw the members built so far are released and no object exists.
    if (!owned_->input) throw std::runtime_error(tr("当前游戏前端没有输入方式"));
    facade_ = std::make_unique<Automation>(cfg(), out, platform::clock(), *owned_->capture, *owned_->input, ocr(),
                                           options(window_title));
}

// Defaulted here, where Owned is a complete type, as unique_ptr needs that to delete it.
LauncherAutomation::~LauncherAutomation() = default;

std::shared_ptr<const CaptureSnapshot> LauncherAutomation::take_screenshot(const Crop& crop) {
    return facade_->take_screenshot(crop);
}

FindResult LauncherAutomation::find_element(const nlohmann::json& target, const std::string& find_type,
                                            const FindOptions& options) {
    // Works on a copy because the caller's options are const; both fields are overwritten whatever
    // the caller set.
    FindOptions o = options;
    o.use_background_screenshot.reset();
    o.prefer_frame_screenshot = true;
    return facade_->find_element(target, find_type, o);
}

bool LauncherAutomation::click_element_with_pos(const Box& coordinates, cv::Point offset, const std::string& action,
                                                int cnt) {
    ClickOptions click;
    click.offset = offset;
    click.action = action;
    return facade_->click_element_with_pos(coordinates, click, cnt);
}

bool LauncherAutomation::click_element(const nlohmann::json& target, const std::string& find_type,
                                       const FindOptions& options, cv::Point offset, const std::string& action) {
    FindResult found = find_element(target, find_type, options);
    // Nothing found means no click and a false result, the same value a click that failed gives.
    if (!found.box) return false;
    return click_element_with_pos(*found.box, offset, action, 1);
}

std::optional<std::string> LauncherAutomation::get_single_line_text(
    const Crop& crop, const std::optional<std::vector<std::string>>& blacklist, int max_retries, double retry_delay) {
    return facade_->get_single_line_text(crop, blacklist, max_retries, retry_delay);
}

}  // namespace kv
