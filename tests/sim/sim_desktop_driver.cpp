/*
 * Drives a real desktop window for the screen graph: it captures the window, matches template
 * images on the capture and sends mouse and key input. Each finder works on the last stored
 * capture, taking a new one first if asked, and turns the match into screen pixels for the click.
 * The capture and its counter share one mutex, and the template cache has its own. perform() maps
 * operation names with JSON arguments onto the same methods.
 */
#include "sim/sim_desktop_driver.h"

#include <stdexcept>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "module/automation/local_input.h"
#include "module/automation/screenshot.h"
#include "utils/image_utils.h"

namespace kv::test {

using nlohmann::json;

SimDesktopDriver::SimDesktopDriver(const std::string& title, const Config& config, Logger& logger,
                                   platform::WindowSystem& windows, platform::ScreenCapture& capture,
                                   platform::DesktopInput& input, platform::Clock& clock)
    : title_(title), screenshot_(std::make_unique<Screenshot>(config, windows, capture, nullptr, logger)),
      input_(std::make_unique<LocalInput>(logger, input, clock)) {}

// Defined here because the unique_ptr members need the complete Screenshot and LocalInput types,
// which the header only declares.
SimDesktopDriver::~SimDesktopDriver() = default;

int SimDesktopDriver::captures() const {
    std::lock_guard lock(mutex_);
    return captures_;
}

void SimDesktopDriver::take_screenshot() {
    auto result = screenshot_->take_screenshot(title_, Crop{}, false);
    if (!result) throw std::runtime_error("截图失败：没有找到游戏窗口");
    // Every capture is a new object that is not changed once stored, so a caller still holding the
    // previous one can go on reading it.
    auto capture = std::make_shared<Capture>();
    cv::cvtColor(result->image, capture->bgr, cv::COLOR_RGB2BGR);
    capture->position = result->position;
    capture->scale = result->scale_factor;
    // Locked just for the swap, so the slow capture and conversion do not hold up stored() or
    // captures().
    std::lock_guard lock(mutex_);
    capture_ = std::move(capture);
    ++captures_;
}

std::shared_ptr<const SimDesktopDriver::Capture> SimDesktopDriver::stored() const {
    std::lock_guard lock(mutex_);
    return capture_;
}

// Loads each template once and keeps it. The lock covers the file read too, so two threads cannot
// load the same path twice. A failed read throws before anything is cached, and the next call
// tries again.
const cv::Mat& SimDesktopDriver::template_for(const std::string& path) {
    std::lock_guard lock(cache_mutex_);
    auto it = cache_.find(path);
    if (it == cache_.end()) {
        auto image = ImageUtils::read_image(path);
        if (!image) throw std::runtime_error("读取图片失败：" + path);
        it = cache_.emplace(path, std::move(*image)).first;
    }
    return it->second;  // entries of a std::map never move
}

// Without take_screenshot it searches the last capture, and misses if there is none yet.
std::optional<SimDesktopDriver::Hit> SimDesktopDriver::locate(const std::string& path, double threshold,
                                                             bool take_screenshot) {
    try {
        if (take_screenshot) this->take_screenshot();
        const auto capture = stored();
        if (!capture) return std::nullopt;
        const cv::Mat& tmpl = template_for(path);
        const auto [score, at] = ImageUtils::scale_and_match_template(capture->bgr, tmpl, threshold);
        // Written as a negation so that a NaN score counts as a miss.
        if (!(score >= threshold)) return std::nullopt;
        // Matches are in capture pixels; dividing by the scale and adding the window's corner
        // gives screen pixels. With scale 1.5 and left 100, a match at x 300 becomes 300 / 1.5 +
        // 100 = 300, and a template 90 wide becomes 60. A scale of 0 or less counts as 1.
        const double s = capture->scale > 0 ? capture->scale : 1;
        return Hit{score,
                   {static_cast<int>(at.x / s) + capture->position.left, static_cast<int>(at.y / s) + capture->position.top},
                   {static_cast<int>(tmpl.cols / s), static_cast<int>(tmpl.rows / s)}};
    } catch (const std::exception&) {
        return std::nullopt;  // finders turn errors into misses
    }
}

std::optional<double> SimDesktopDriver::find_image(const std::string& path, double threshold, bool take_screenshot) {
    const auto hit = locate(path, threshold, take_screenshot);
    if (!hit) return std::nullopt;
    return hit->score;
}

void SimDesktopDriver::click_center(cv::Point top_left, cv::Size size) {
    input_->mouse_click((2 * top_left.x + size.width) / 2, (2 * top_left.y + size.height) / 2);
}

// False stands for a miss and for an error while looking, as locate() merges the two. An exception
// from the click itself still reaches the caller.
bool SimDesktopDriver::click_image(const std::string& path, double threshold, bool take_screenshot) {
    const auto hit = locate(path, threshold, take_screenshot);
    if (!hit) return false;
    click_center(hit->top_left, hit->size);
    return true;
}

void SimDesktopDriver::press_key(const std::string& key) { input_->press_key(key); }

// Missing arguments make at() throw, and unlike in the finders that error goes on to the caller.
void SimDesktopDriver::perform(const std::string& op, const json& args, const json& named) {
    if (op == "press_key") {
        input_->press_key(args.at(0).get<std::string>(), args.size() > 1 ? args[1].get<double>() : 0.2);
    } else if (op == "mouse_click") {
        input_->mouse_click(args.at(0).get<int>(), args.at(1).get<int>());
    } else if (op == "mouse_scroll") {
        input_->mouse_scroll(args.at(0).get<int>(), args.size() > 1 ? args[1].get<int>() : -1);
    } else if (op == "take_screenshot") {
        take_screenshot();
    } else if (op == "click_element") {
        const auto type = args.at(1).get<std::string>();
        const bool capture = named.value("take_screenshot", true);
        if (type == "crop") {
            if (capture) take_screenshot();
            const auto shot = stored();
            if (!shot) throw std::runtime_error("no capture");
            const auto c = args.at(0).get<std::vector<double>>();
            const double s = shot->scale > 0 ? shot->scale : 1;
            const int w = shot->bgr.cols, h = shot->bgr.rows;
            // The crop is x, y, width and height as fractions of the capture, and both corners are
            // converted before the size is taken. With a capture 1920 wide, scale 2 and left 100,
            // x 0.5 and width 0.25 give corners at 580 and 820, so the click lands at x 700.
            const cv::Point tl(static_cast<int>(c.at(0) * w / s) + shot->position.left,
                               static_cast<int>(c.at(1) * h / s) + shot->position.top);
            const cv::Point br(static_cast<int>((c.at(0) + c.at(2)) * w / s) + shot->position.left,
                               static_cast<int>((c.at(1) + c.at(3)) * h / s) + shot->position.top);
            click_center(tl, cv::Size(br.x - tl.x, br.y - tl.y));
        } else if (type == "image") {
            // A missing or non-numeric threshold becomes 0, which accepts any score from 0 up. The
            // result of click_image() is dropped, so a miss raises no error here.
            const double threshold = args.size() > 2 && args[2].is_number() ? args[2].get<double>() : 0.0;
            click_image(args.at(0).get<std::string>(), threshold, capture);
        } else {
            throw std::invalid_argument("find type " + type + " is not offered here");
        }
    } else {
        throw std::invalid_argument("'Automation' object has no attribute '" + op + "'");
    }
}

}  // namespace kv::test
