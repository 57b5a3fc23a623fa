#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "module/screen/screen_driver.h"
#include "platform/window_system.h"

namespace kv {
class Config;
class LocalInput;
class Logger;
class Screenshot;
namespace platform {
class Clock;
class DesktopInput;
class ScreenCapture;
}  // namespace platform
}  // namespace kv

namespace kv::test {

// The screen graph's needs met by the pieces the automation facade is made of: the window
// capture by title, ImageUtils matching on a stored capture, and the local desktop input. Lets
// the end-to-end walks run over real X11 capture and XTest input.
class SimDesktopDriver final : public ScreenDriver {
public:
    SimDesktopDriver(const std::string& title, const Config& config, Logger& logger,
                     platform::WindowSystem& windows, platform::ScreenCapture& capture,
                     platform::DesktopInput& input, platform::Clock& clock);
    ~SimDesktopDriver() override;

    void take_screenshot() override;
    std::optional<double> find_image(const std::string& path, double threshold, bool take_screenshot) override;
    bool click_image(const std::string& path, double threshold, bool take_screenshot) override;
    void press_key(const std::string& key) override;
    std::vector<std::string> read_texts() override { return {}; }
    void perform(const std::string& op, const nlohmann::json& args, const nlohmann::json& named) override;

    int captures() const;

private:
    struct Capture {
        cv::Mat bgr;
        platform::Rect position;
        double scale = 1;
    };
    struct Hit {
        double score = 0;
        cv::Point top_left;  // screen pixels
        cv::Size size;       // screen pixels
    };
    std::shared_ptr<const Capture> stored() const;
    std::optional<Hit> locate(const std::string& path, double threshold, bool take_screenshot);
    const cv::Mat& template_for(const std::string& path);
    void click_center(cv::Point top_left, cv::Size size);

    std::string title_;
    std::unique_ptr<Screenshot> screenshot_;
    std::unique_ptr<LocalInput> input_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Capture> capture_;
    int captures_ = 0;
    std::mutex cache_mutex_;
    std::map<std::string, cv::Mat> cache_;
};

}  // namespace kv::test
