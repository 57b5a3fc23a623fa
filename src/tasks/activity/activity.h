#pragma once

// The activity page's time-limited events: check-in rewards and double-drop instances, and the
// journey-highlights picture of the event calendar.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tasks/base/task_context.h"
#include "tasks/power/build_target.h"

namespace cv {
class Mat;
}

namespace kv {

// Spends stamina on one instance: (type, name, planned attempts) -> attempts run.
using InstanceProcess = std::function<int(const std::string& type, const std::string& name, int planned)>;

class ActivityTemplate {
public:
    ActivityTemplate(TaskContext& ctx, std::string name, bool enabled);
    virtual ~ActivityTemplate() = default;

    // True in every case: off logs "<name>未开启"; otherwise prepare, then run.
    bool start();
    // Opens the activity's entry in the list (when it shows).
    void prepare();
    virtual bool run() = 0;

    // The build target's first instance of `default_type` when the build target is on and
    // lists one, else the defaults.
    static InstanceChoice get_build_target_instance(TaskContext& ctx, const std::string& default_type,
                                                    const std::string& default_name);

    const std::string& name() const { return name_; }
    bool enabled() const { return enabled_; }

protected:
    TaskContext& ctx_;
    std::string name_;
    bool enabled_;
};

class CheckInActivity final : public ActivityTemplate {
public:
    static constexpr double IMAGE_SIMILARITY_THRESHOLD = 0.8;
    static constexpr const char* RECEIVE_PATH = "./assets/images/zh_CN/activity/double/receive.png";
    static constexpr const char* RECEIVE_FIN_PATH = "./assets/images/zh_CN/activity/double/receive_fin.png";
    static constexpr const char* RECEIVE2_PATH = "./assets/images/zh_CN/activity/double/receive2.png";
    static constexpr const char* CLOSE_PATH = "./assets/images/zh_CN/base/click_close.png";
    // Rewards claimed in one run at most, so a button that never goes away cannot hold the run.
    static constexpr int MAX_CLAIMS = 30;

    using ActivityTemplate::ActivityTemplate;
    bool run() override;
};

class DoubleActivity final : public ActivityTemplate {
public:
    DoubleActivity(TaskContext& ctx, std::string name, bool enabled, std::string instance_type,
                   nlohmann::json instance_names, InstanceProcess process);
    bool run() override;

    const std::string& instance_type() const { return instance_type_; }
    // The remaining count: the first OCR line holding "/" whose part before it is a number.
    static int remaining_count(const std::vector<std::string>& lines);

private:
    std::string instance_type_;
    nlohmann::json instance_names_;
    InstanceProcess process_;
};

class ActivityManager {
public:
    // Builds the table from the settings now; `process` runs double-drop instances (by default
    // Power.process on the same context).
    explicit ActivityManager(TaskContext& ctx, InstanceProcess process = {});
    void check_and_run_activities();
    const std::vector<std::unique_ptr<ActivityTemplate>>& activities() const { return activities_; }

private:
    TaskContext& ctx_;
    std::vector<std::unique_ptr<ActivityTemplate>> activities_;
};

class Activity {
public:
    // Journey highlights (when on), then every running activity; errors are logged here.
    static void start(TaskContext& ctx, InstanceProcess process = {});
    // Up to three frames of the journey highlights stacked (BGR), or no picture.
    static std::optional<cv::Mat> take_journey_highlights_screenshot(TaskContext& ctx,
                                                                     BuildTarget::AnchorMatcher matcher = {});
    static void send_journey_highlights_notification(TaskContext& ctx, BuildTarget::AnchorMatcher matcher = {});
};

}  // namespace kv
