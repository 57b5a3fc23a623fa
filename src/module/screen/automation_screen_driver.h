#pragma once

#include <mutex>

#include "module/screen/screen_driver.h"

namespace kv {

class GameFacade;

// The screen graph's needs met by the automation facade (or any GameFacade); screens.json actions are the facade's
// operations called by name with their positional and named arguments.
class AutomationScreenDriver final : public ScreenDriver {
public:
    explicit AutomationScreenDriver(GameFacade& automation) : auto_(automation) {}

    void take_screenshot() override;
    std::optional<double> find_image(const std::string& path, double threshold, bool take_screenshot) override;
    bool click_image(const std::string& path, double threshold, bool take_screenshot) override;
    void press_key(const std::string& key) override;
    std::vector<std::string> read_texts() override;
    void perform(const std::string& op, const nlohmann::json& args, const nlohmann::json& named) override;
    std::shared_ptr<const cv::Mat> stored_capture_bgr() override;
    bool look_at_area(const cv::Rect& area, cv::Mat& out, cv::Point& origin) override;

private:
    GameFacade& auto_;
    std::mutex mutex_;
    std::shared_ptr<const void> converted_from_;  // the facade capture that converted_ was made of
    std::shared_ptr<const cv::Mat> converted_;
};

}  // namespace kv
