/*
 * Wraps the scripted game and translates coordinates both ways, so that callers see a client of
 * any size and position while the game keeps its 1920x1080 frame. Queries run on the inner game
 * first and their boxes then pass through box_out; positions of inputs pass through to_reference
 * before they are forwarded. remember keeps a rescaled description of the inner game's latest
 * capture in shot_, and box_out reads its corner, so remember has to run before boxes of a new
 * capture are converted.
 */
#include "support/scaled_client.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "support/scripted_game.h"

namespace kv::test {

ScaledClient::ScaledClient(ScriptedGame& game, cv::Size size, cv::Point origin)
    : game_(game), size_(size), origin_(origin) {}

// With a 2560x1440 client at (200,100), reference (960,540) becomes (1280+200, 720+100) =
// (1480,820).
cv::Point ScaledClient::to_screen(cv::Point p) const {
    return {origin_.x + static_cast<int>(std::lround(p.x * size_.width / 1920.0)),
            origin_.y + static_cast<int>(std::lround(p.y * size_.height / 1080.0))};
}

// The inverse of to_screen: (1480,820) gives 1280*1920/2560 = 960 and 720*1080/1440 = 540. Both
// directions round to the nearest pixel, so on a smaller client several reference points can share
// one screen point.
cv::Point ScaledClient::to_reference(cv::Point p) const {
    return {static_cast<int>(std::lround((p.x - origin_.x) * 1920.0 / size_.width)),
            static_cast<int>(std::lround((p.y - origin_.y) * 1080.0 / size_.height))};
}

void ScaledClient::remember(const Crop& crop) {
    auto inner = game_.screenshot();
    // Without an inner capture the previous shot_ stays as it was.
    if (!inner) return;
    auto shot = std::make_shared<CaptureSnapshot>();
    // The pixels are the inner game's own and are not resized; only the scale and position
    // describe the other client.
    shot->set_image(inner->image());
    // The axes have separate factors because the client need not be 16:9: 1920x1440 gives 1.0
    // across and 0.75 down.
    shot->scale_factor = 1920.0 / size_.width;
    shot->scale_y = 1080.0 / size_.height;
    // As the capture does: the crop's corner on the screen, its size in reference pixels (truncated).
    shot->position = {origin_.x + static_cast<int>(size_.width * crop.x), origin_.y + static_cast<int>(size_.height * crop.y),
                      static_cast<int>(size_.width * crop.w * shot->scale_factor),
                      static_cast<int>(size_.height * crop.h * shot->scale_y)};
    shot_ = shot;
}

std::shared_ptr<const CaptureSnapshot> ScaledClient::take_screenshot(const Crop& crop, std::optional<bool> background,
                                                                     bool prefer_frame) {
    game_.take_screenshot(crop, background, prefer_frame);
    remember(crop);
    return shot_;
}

// Takes a box in the inner game's coordinates. For a 2560x1440 client at (200,100) with a full
// capture, the absolute corner (960,540) is divided by 0.75 to (1280,720) and moved to (1480,820).
Box ScaledClient::box_out(const Box& b, bool relative, bool screen_pixels_when_relative) const {
    // The facade's own arithmetic: capture pixels divided by the scale and truncated, plus the
    // capture's screen corner for absolute boxes.
    const double sx = 1920.0 / size_.width, sy = 1080.0 / size_.height;
    auto inner = game_.screenshot();
    const cv::Point crop = inner ? cv::Point(inner->position.left, inner->position.top) : cv::Point(0, 0);
    const cv::Point corner = shot_ ? cv::Point(shot_->position.left, shot_->position.top) : origin_;
    auto to_screen_pixels = [&](cv::Point p) {
        return cv::Point(static_cast<int>(p.x / sx), static_cast<int>(p.y / sy));
    };
    // The inner game's absolute boxes include its crop corner, so that is taken off before
    // scaling; the screen corner added afterwards already stands for the crop's place in this
    // client.
    if (!relative) return {to_screen_pixels(b.top_left - crop) + corner, to_screen_pixels(b.bottom_right - crop) + corner};
    if (!screen_pixels_when_relative) return b;
    return {to_screen_pixels(b.top_left), to_screen_pixels(b.bottom_right)};
}

FindResult ScaledClient::find_element(const nlohmann::json& target, const std::string& type, const FindOptions& o) {
    FindResult result = game_.find_element(target, type, o);
    // Comes before the conversions below, since box_out takes its corner from shot_.
    if (o.take_screenshot && o.need_ocr) remember(o.crop);
    // Boxes of "min_distance_text" are converted as absolute even when the caller asked for
    // relative ones.
    const bool relative = o.relative && type != "min_distance_text";
    const bool text = type == "text";
    if (result.box) result.box = box_out(*result.box, relative, text);
    for (Box& b : result.boxes) b = box_out(b, relative, text);
    return result;
}

bool ScaledClient::click_element(const nlohmann::json& target, const std::string& type, const FindOptions& o,
                                 const ClickOptions& click) {
    FindOptions absolute = o;
    // The click needs screen pixels, and a relative box would lack the capture's corner. When
    // nothing is found, no input reaches the game.
    absolute.relative = false;
    const FindResult found = find_element(target, type, absolute);
    if (!found.box) return false;
    return click_element_with_pos(*found.box, click, 1);
}

bool ScaledClient::click_element_with_pos(const Box& box, const ClickOptions& click, int cnt) {
    // Halves towards minus infinity, where plain division would go towards zero: half(3) is 1 and
    // half(-3) is -2. Negative sums occur for boxes left of or above the screen's origin.
    const auto half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    const cv::Point screen(half(box.top_left.x + box.bottom_right.x) + click.offset.x,
                           half(box.top_left.y + box.bottom_right.y) + click.offset.y);
    // The offset is already in the sum at this point, so it counts as screen pixels and is scaled
    // along with the centre.
    const cv::Point p = to_reference(screen);
    ClickOptions inner = click;
    // Cleared so that the inner game doesn't add it a second time. The box with both corners at p
    // has p as its centre, so the click lands exactly there.
    inner.offset = {0, 0};
    return game_.click_element_with_pos(Box{p, p}, inner, cnt);
}

std::vector<Box> ScaledClient::find_image_with_multiple_targets(const std::string& target, double threshold,
                                                                std::optional<double> scale, bool relative) {
    std::vector<Box> boxes = game_.find_image_with_multiple_targets(target, threshold, scale, relative);
    // Relative boxes of image matches stay in capture pixels, hence the false.
    for (Box& b : boxes) b = box_out(b, relative, false);
    return boxes;
}

std::optional<std::string> ScaledClient::get_single_line_text(const Crop& crop,
                                                              const std::optional<std::vector<std::string>>& blacklist,
                                                              int max_retries, double retry_delay) {
    auto line = game_.get_single_line_text(crop, blacklist, max_retries, retry_delay);
    // Runs after the reading, so shot_ describes the capture the game holds at that point.
    remember(crop);
    return line;
}

void ScaledClient::perform_ocr() { game_.perform_ocr(); }
const std::vector<OcrLine>& ScaledClient::ocr_result() const { return game_.ocr_result(); }
const std::optional<std::string>& ScaledClient::matched_text() const { return game_.matched_text(); }

Box ScaledClient::calculate_text_position(const std::array<cv::Point2f, 4>& box, bool relative) const {
    return box_out(game_.calculate_text_position(box, relative), relative, true);
}

// Screen pixels to fractions of the client, unrounded: with a 2560x1440 client at (200,100),
// corner (1480,820) and size 256x144 give 0.5, 0.5, 0.1, 0.1.
Crop ScaledClient::calculate_crop_with_pos(cv::Point left_top, cv::Size size) {
    return {static_cast<double>(left_top.x - origin_.x) / size_.width,
            static_cast<double>(left_top.y - origin_.y) / size_.height,
            static_cast<double>(size.width) / size_.width, static_cast<double>(size.height) / size_.height};
}

bool ScaledClient::is_rgb_ratio_above_threshold(const Crop& crop, const nlohmann::json& rgb,
                                                const nlohmann::json& threshold, const nlohmann::json& tolerance,
                                                bool take_screenshot) {
    // A crop is in fractions of the client, which mean the same at every size, so it passes
    // through unchanged.
    return game_.is_rgb_ratio_above_threshold(crop, rgb, threshold, tolerance, take_screenshot);
}

bool ScaledClient::mouse_click(int x, int y) {
    const cv::Point p = to_reference({x, y});
    return game_.mouse_click(p.x, p.y);
}
bool ScaledClient::mouse_down(int x, int y) {
    const cv::Point p = to_reference({x, y});
    return game_.mouse_down(p.x, p.y);
}
bool ScaledClient::mouse_up() { return game_.mouse_up(); }
bool ScaledClient::mouse_move(int x, int y) {
    const cv::Point p = to_reference({x, y});
    return game_.mouse_move(p.x, p.y);
}
bool ScaledClient::mouse_scroll(int count, int direction, bool pause) {
    // Wheel counts, keys and text carry no position, so these calls are forwarded as they are.
    return game_.mouse_scroll(count, direction, pause);
}
bool ScaledClient::press_key(const std::string& key, double wait_time) { return game_.press_key(key, wait_time); }
bool ScaledClient::press_key_down(const std::string& key) { return game_.press_key_down(key); }
bool ScaledClient::press_key_up(const std::string& key) { return game_.press_key_up(key); }
bool ScaledClient::secretly_press_key(const std::string& key, double wait_time) {
    return game_.secretly_press_key(key, wait_time);
}
// Presses where the inner pointer is, which earlier calls through this class have already set in
// reference coordinates.
bool ScaledClient::press_mouse(double wait_time) { return game_.press_mouse(wait_time); }
bool ScaledClient::secretly_write(const std::string& text, double interval) {
    return game_.secretly_write(text, interval);
}

void ScaledClient::_debug_clear() {
    game_._debug_clear();
}

}  // namespace kv::test
