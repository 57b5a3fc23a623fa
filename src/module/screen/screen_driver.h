#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <opencv2/core.hpp>

namespace kv {

// What the screen graph needs of the automation facade: one capture of the whole game window,
// template finds on that stored capture, a few inputs, OCR, and the facade's operations by name
// for the actions of screens.json.
class ScreenDriver {
public:
    virtual ~ScreenDriver() = default;

    // Captures the whole game window and stores it for the finds below. Throws when no capture
    // comes (the facade gives up after 60 s).
    virtual void take_screenshot() = 0;
    // Match score of the template when it reaches `threshold`, else nullopt. Without
    // `take_screenshot` it reads the stored capture, and then it must be safe on several threads
    // at once, each working on the capture that was stored when it started. Never throws on a miss.
    virtual std::optional<double> find_image(const std::string& path, double threshold,
                                             bool take_screenshot) = 0;
    // The stored capture in BGR order, for detection's own matching; null when not offered (the
    // graph then uses find_image). Safe on several threads at once.
    virtual std::shared_ptr<const cv::Mat> stored_capture_bgr() { return nullptr; }
    // The pixels (BGR) of `area` of the game window as a capture of the whole window would show
    // them, taken by a capture of that part alone, cut to the window: `origin` is the top-left
    // corner of what `out` holds. False when the game cannot be captured that way (the graph then
    // captures the whole window). Leaves the stored capture as it was.
    virtual bool look_at_area(const cv::Rect& area, cv::Mat& out, cv::Point& origin) {
        (void)area, (void)out, (void)origin;
        return false;
    }
    // Finds the template as above and clicks its centre; false when it is not there.
    virtual bool click_image(const std::string& path, double threshold, bool take_screenshot) = 0;
    // A key by the facade's key name ("esc", "f4", "m").
    virtual void press_key(const std::string& key) = 0;
    // Captures, runs OCR and returns the recognised lines' texts.
    virtual std::vector<std::string> read_texts() = 0;
    // Runs the facade operation `op` with positional and named arguments (JSON array and object).
    // Throws when there is no such operation, when the arguments do not fit, or when it fails.
    virtual void perform(const std::string& op, const nlohmann::json& args, const nlohmann::json& named) = 0;
};

}  // namespace kv
