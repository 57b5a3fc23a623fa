#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace kv {

// Template finds for screen detection: many templates on one capture, many times over. The
// capture is reduced once per capture rather than once per template, each template's last place
// is tried first, and only the few strongest places of the reduced search are scored at full
// size. Meant for high thresholds (0.88): a match that strong is found at the same place as by
// the plain full-size search. Safe on several threads at once.
class ScreenMatcher {
public:
    // Score of `path` on `capture` (BGR) when it reaches `threshold`; nullopt otherwise, and
    // also when the template has transparent pixels or cannot be read (`usable` false then).
    std::optional<double> match(const std::shared_ptr<const cv::Mat>& capture, const std::string& path,
                                double threshold, bool* usable = nullptr);

private:
    struct Template {
        cv::Mat full;
        cv::Mat small;
        bool usable = false;
    };
    std::shared_ptr<const Template> load(const std::string& path);
    std::shared_ptr<const cv::Mat> reduced(const std::shared_ptr<const cv::Mat>& capture);

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const Template>> templates_;
    std::map<std::string, cv::Point> last_place_;
    std::weak_ptr<const cv::Mat> reduced_for_;
    std::shared_ptr<const cv::Mat> reduced_;
};

}  // namespace kv
