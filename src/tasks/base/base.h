#pragma once

#include <string>

namespace cv {
class Mat;
}

namespace kv {

class Config;
struct TaskContext;

// The text of `notify_template`'s entry `name`, or `fallback` when the setting lacks it.
std::string notify_template(const Config& config, const std::string& name, const std::string& fallback);

// Services every task uses.
class Base {
public:
    // Logs each non-blank line of `message` (stripped) and sends it through the hub with a
    // picture: `screenshot` (BGR) when given, else a fresh capture of the game window, which
    // raises when there is no window. `level` is "all" or "error".
    static void send_notification_with_screenshot(TaskContext& ctx, const std::string& message,
                                                  const std::string& level = "error");
    static void send_notification_with_screenshot(TaskContext& ctx, const std::string& message,
                                                  const std::string& level, const cv::Mat& screenshot);
};

}  // namespace kv
