/*
 * Recognises and presses things in the game window by handing the facade a target, a region and a
 * match threshold. Targets are an image path, a JSON array of four fractions for a fixed region,
 * or a JSON object describing the detection model. Methods that test several icons in one region
 * capture it once and search that stored capture; the others capture for each search. Nothing is
 * remembered between calls, so the caller sets their order and pace.
 */
#include "app/tools/scene_detector.h"

#include <nlohmann/json.hpp>

#include "app/tools/auto_plot_tables.h"
#include "module/automation/game_facade.h"
#include "module/logger/logger.h"
#include "platform/clock.h"

namespace kv {

namespace {

using nlohmann::json;

// With `capture` false the search relies on the stored capture, so a take_screenshot of the same
// region must come just before it.
FindOptions in(const kv::Crop& crop, double threshold, bool capture = true) {
    FindOptions o;
    o.crop = crop;
    o.threshold = threshold;
    o.take_screenshot = capture;
    return o;
}

// The order is x, y, w, h, as fractions of the window: PHONE_MSG starts at 1146 / 1920 = 0.597.
json crop_target(const kv::Crop& c) {
    return json::array({c.x, c.y, c.w, c.h});
}

json skip_model() {
    return json{{"model_path", plot::Img::SKIP_MODEL_PATH},
                {"names", json::array({plot::Img::SKIP_MODEL_CLASS})},
                {"target_class", plot::Img::SKIP_MODEL_CLASS}};
}

json phone_rgb() {
    const auto& c = plot::Threshold::PHONE_RGB;
    return json::array({c[0], c[1], c[2]});
}

}  // namespace

SceneDetector::SceneDetector(GameFacade& facade, platform::Clock& clock, Logger& logger)
    : facade_(facade), clock_(clock), logger_(logger) {}

bool SceneDetector::is_dialog_scene() {
    using namespace plot;
    facade_.take_screenshot(Crop::DIALOG_START);
    for (const char* icon : Img::START)
        if (facade_.find_element(icon, "image", in(Crop::DIALOG_START, Threshold::START_MATCH, false))) return true;
    // The arrow and the hide button lie outside the region captured above, so each search takes
    // its own capture. They run only when the start icons fail.
    if (facade_.find_element(Img::CONTINUE, "image", in(Crop::DIALOG_CONTINUE, Threshold::CONTINUE_MATCH))) return true;
    return static_cast<bool>(facade_.find_element(Img::HIDE, "image", in(Crop::DIALOG_HIDE, Threshold::HIDE_MATCH)));
}

bool SceneDetector::detect_skip_button() {
    using namespace plot;
    const auto first = facade_.find_element(skip_model(), "yolo", in(Crop::SKIP_BUTTON, Threshold::SKIP_YOLO));
    if (!first.box) return false;
    facade_.click_element_with_pos(*first.box);
    // The deadline is read before each 0.05 s sleep, so there are about 20 looks at most, fewer
    // when the model is slow, and the last may end a little after 1 s. False means either that no
    // button was found or that it outlived the click.
    const double deadline = clock_.monotonic() + Threshold::SKIP_WAIT_TIMEOUT;
    while (clock_.monotonic() < deadline) {
        clock_.sleep(Threshold::SKIP_POLL_INTERVAL);
        if (!facade_.find_element(skip_model(), "yolo", in(Crop::SKIP_BUTTON, Threshold::SKIP_YOLO)).box) return true;
    }
    logger_.debug("跳过按钮点击后仍然存在");
    return false;
}

bool SceneDetector::click_confirm(int max_retries, double retry_delay) {
    // An empty Crop stands for the whole window. The engine's 30 retries at 0.1 s can hold the
    // calling thread for about 3 s.
    FindOptions o = in(kv::Crop{}, plot::Threshold::CONFIRM_MATCH);
    o.max_retries = max_retries;
    o.retry_delay = retry_delay;
    return facade_.click_element(plot::Img::CONFIRM, "image", o);
}

bool SceneDetector::has_dialog_options() {
    using namespace plot;
    facade_.take_screenshot(Crop::DIALOG_OPTIONS);
    // The 0.8 threshold is looser than the 0.9 used for clicking: an icon scoring 0.85 counts as
    // an option here but is not pressed by click_dialog_option.
    for (const char* icon : Img::DIALOG_OPTIONS)
        if (facade_.find_element(icon, "image", in(Crop::DIALOG_OPTIONS, Threshold::DIALOG_OPTION_MATCH, false)))
            return true;
    return false;
}

bool SceneDetector::click_dialog_option() {
    using namespace plot;
    // The exit icon is tried only after no select icon was clicked, so leaving a conversation is
    // the last choice.
    if (facade_.click_element(Img::SELECT, "image", in(Crop::DIALOG_OPTIONS, Threshold::SELECT_MATCH))) return true;
    return facade_.click_element(Img::EXIT, "image", in(Crop::DIALOG_OPTIONS, Threshold::SELECT_MATCH));
}

bool SceneDetector::is_auto_battle_off() {
    using namespace plot;
    return static_cast<bool>(
        facade_.find_element(Img::NOT_AUTO, "image", in(Crop::NOT_AUTO, Threshold::NOT_AUTO_MATCH)));
}

void SceneDetector::handle_phone_dialogs() {
    using namespace plot;
    ClickOptions move;
    move.action = "move";
    // The three steps are independent, so one call may press the first band, the close button and
    // the second band in turn. After a band is clicked the mouse moves to the top-left corner,
    // outside the regions tested next.
    if (facade_.is_rgb_ratio_above_threshold(Crop::PHONE_MSG, phone_rgb(), Threshold::PHONE_RGB_RATIO,
                                             Threshold::RGB_TOLERANCE)) {
        facade_.click_element(crop_target(Crop::PHONE_MSG), "crop");
        facade_.click_element(crop_target(Crop::WHITE_CORNER), "crop", {}, move);
    }
    facade_.click_element(Img::CLOSE_PHONE, "image", in(Crop::CLOSE_PHONE, Threshold::CLOSE_PHONE_MATCH));
    if (facade_.is_rgb_ratio_above_threshold(Crop::PHONE_MSG2, phone_rgb(), Threshold::PHONE2_RGB_RATIO,
                                             Threshold::RGB_TOLERANCE)) {
        facade_.click_element(crop_target(Crop::PHONE_MSG2), "crop");
        facade_.click_element(crop_target(Crop::WHITE_CORNER), "crop", {}, move);
    }
}

void SceneDetector::click_close() {
    // The result is dropped because a missing prompt is the normal case.
    facade_.click_element(plot::Img::CLICK_CLOSE, "image", in(kv::Crop{}, plot::Threshold::CLICK_CLOSE_MATCH));
}

bool SceneDetector::click_continue() {
    using namespace plot;
    return facade_.click_element(Img::CONTINUE, "image", in(Crop::DIALOG_CONTINUE, Threshold::CONTINUE_MATCH));
}

void SceneDetector::move_mouse_to_click_pos() {
    ClickOptions move;
    // The "move" action places the pointer without pressing.
    move.action = "move";
    facade_.click_element(crop_target(plot::Crop::CLICK_POS), "crop", {}, move);
}

}  // namespace kv
