#pragma once

// The build target (培养目标): the instances that the game's guide lists for the player's
// current build target, read once per process and shared by the farming tasks.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tasks/base/task_context.h"

namespace cv {
class Mat;
template <typename T>
class Point_;
}  // namespace cv

namespace kv {

class BuildTarget {
public:
    // The regular instance to farm, or none (see the ornament days and the fall-back setting).
    static std::optional<InstanceChoice> get_target_instance(TaskContext& ctx);
    // ("历战余响", first echo of war) when the list holds that type.
    static std::optional<InstanceChoice> get_target_echo_instance(TaskContext& ctx);
    // Every (type, name): types in page order, names in list order.
    static std::vector<InstanceChoice> get_target_instances(TaskContext& ctx);
    // Reads the page now, replacing an earlier result, and sends the result notification.
    // Errors of the screen walk and the facade reach the caller (the read counts as done).
    static void init_build_targets(TaskContext& ctx);

    // The process-wide result as read last.
    static bool initialized();
    static const std::optional<std::string>& build_target_name();

    // Forgets the result (tests) and restores the defaults of the hooks below.
    static void reset();
    // Where the drop scheme reads its index.
    static void set_drops_file(std::string path);
    // Finds the kept anchor strip in a capture of the list: (best score, top-left of the match).
    using AnchorMatcher = std::function<std::pair<double, cv::Point_<int>>(const cv::Mat& page, const cv::Mat& anchor)>;
    static void set_anchor_matcher(AnchorMatcher matcher);

    static constexpr const char* POWER_ICON = "./assets/images/share/build_target/power.png";
    static constexpr const char* DROP_MODAL_CLOSE = "./assets/images/share/build_target/drop_modal_close.png";
    static constexpr const char* DEFAULT_DROPS_FILE = "./assets/config/instance_drops.json";
};

// Drop-name similarity: the mean of the normalised edit distance (1 - D / max length) and the
// longest-common-subsequence ratio (2 L / (m + n)), over characters. Both empty: 1; one empty: 0.
double build_target_similarity(const std::string& a, const std::string& b);

// The anchor strip's best match in a page by normalised correlation, without rescaling.
std::pair<double, cv::Point_<int>> match_list_anchor(const cv::Mat& page, const cv::Mat& anchor);

// Wires the build target into the context's slots (the stamina task and the echo of war).
void wire_build_target(TaskContext& ctx);

}  // namespace kv
