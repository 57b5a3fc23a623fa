/*
 * Reads the build target's instances from the game's guide, keeps them for the process and chooses
 * from them what to farm. init_build_targets() opens the page, lets the handler of the configured
 * scheme collect (type, name) pairs, groups them by type in the shared State and sends a
 * notification. The getters first call ensure(), so the first query triggers the read and later
 * ones reuse its result, even an empty one. State also holds the drops file and the anchor
 * matcher, which must be set before a read to affect it. The two matching functions at namespace
 * level serve the handlers.
 */
#include "tasks/power/build_target.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "module/automation/game_facade.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/notify_text.h"
#include "module/ocr/ocr.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "tasks/base/base.h"
#include "tasks/base/finds.h"
#include "tasks/power/build_target_handler.h"
#include "utils/code_points.h"

namespace kv {

namespace {

// The process-wide result: one reader at a time, on the runner's main thread.
struct State {
    // Says that a read was begun, not that it found anything.
    bool initialized = false;
    std::optional<std::string> name;
    // A vector of pairs instead of a map, because the getters pick the first suitable type and so
    // depend on the order of the page.
    std::vector<std::pair<std::string, std::vector<std::string>>> instances;  // page order
    std::string drops_file = BuildTarget::DEFAULT_DROPS_FILE;
    BuildTarget::AnchorMatcher matcher = match_list_anchor;
};

State& state() {
    static State s;
    return s;
}

const Crop kTargetList = finds::region(688, 286, 969, 676);

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Enters the list: the entry on "guide3" (the target's name as its second line), then the
// first row's stamina icon.
bool enter_page(TaskContext& ctx) {
    ctx.screen.change_to("guide3");
    if (!ctx.facade.click_element("培养目标", "text", finds::text(finds::region(300, 291, 147, 104), 5))) {
        ctx.logger.error(tr("未能识别培养目标入口"));
        return false;
    }
    // The name is taken only when exactly two lines were recognised. With one line or three, no
    // line can be told to be the name, so it stays empty and the read goes on.
    const auto& lines = ctx.facade.ocr_result();
    if (lines.size() == 2) state().name = lines[1].text;
    if (!ctx.facade.click_element(BuildTarget::POWER_ICON, "image", finds::image(0.8, 5, kTargetList))) {
        ctx.logger.warning(tr("未检测到任何可进入的培养目标副本"));
        return false;
    }
    return true;
}

void ensure(TaskContext& ctx) {
    if (!state().initialized) BuildTarget::init_build_targets(ctx);
}

// Weekday of the local calendar, Monday 0 to Sunday 6.
int local_weekday(const platform::Clock& clock) {
    const std::time_t t = static_cast<std::time_t>(clock.now());
    std::tm local{};
    localtime_r(&t, &local);
    // tm_wday counts from Sunday as 0, so Sunday gives (0 + 6) % 7 = 6 and Monday gives (1 + 6) %
    // 7 = 0.
    return (local.tm_wday + 6) % 7;
}

}  // namespace

// Computes both measures in one pass over a table of which a single row is kept. For "ab" and
// "abc" the edit distance is 1 and the common subsequence 2, so the parts are 1 - 1/3 = 0.667 and
// 4/5 = 0.8, and the result is 0.733. Works on code points, since a Chinese character takes
// several bytes and would otherwise weigh more than a Latin one.
double build_target_similarity(const std::string& a_text, const std::string& b_text) {
    const std::u32string a = utf8_code_points(a_text), b = utf8_code_points(b_text);
    const std::size_t m = a.size(), n = b.size();
    if (m == 0 && n == 0) return 1.0;
    if (m == 0 || n == 0) return 0.0;
    std::vector<std::size_t> dist(n + 1), lcs(n + 1);
    for (std::size_t j = 0; j <= n; ++j) dist[j] = j;
    for (std::size_t i = 1; i <= m; ++i) {
        std::size_t diag_d = dist[0], diag_l = 0;
        dist[0] = i;
        lcs[0] = 0;
        for (std::size_t j = 1; j <= n; ++j) {
            // Saved before being overwritten: these are the previous row's values at j, which the
            // next column needs as its diagonal.
            const std::size_t up_d = dist[j], up_l = lcs[j];
            const bool same = a[i - 1] == b[j - 1];
            dist[j] = std::min({dist[j] + 1, dist[j - 1] + 1, diag_d + (same ? 0 : 1)});
            lcs[j] = same ? diag_l + 1 : std::max(up_l, lcs[j - 1]);
            diag_d = up_d;
            diag_l = up_l;
        }
    }
    const double lev = 1.0 - static_cast<double>(dist[n]) / static_cast<double>(std::max(m, n));
    const double common = 2.0 * static_cast<double>(lcs[n]) / static_cast<double>(m + n);
    return (lev + common) / 2.0;
}

std::pair<double, cv::Point> match_list_anchor(const cv::Mat& page, const cv::Mat& anchor) {
    // matchTemplate needs a template no larger than the image and of the same type. Anything else
    // counts as score 0, which the scroll walk treats as a miss.
    if (page.empty() || anchor.empty() || anchor.rows > page.rows || anchor.cols > page.cols ||
        page.type() != anchor.type())
        return {0.0, {0, 0}};
    cv::Mat result;
    cv::matchTemplate(page, anchor, result, cv::TM_CCOEFF_NORMED);
    double best = 0;
    cv::Point at;
    cv::minMaxLoc(result, nullptr, &best, nullptr, &at);
    // The normalised score can come out non-finite where there is no contrast to normalise by;
    // that is turned into a plain miss.
    if (!std::isfinite(best)) best = 0;
    return {best, at};
}

void BuildTarget::init_build_targets(TaskContext& ctx) {
    State& s = state();
    // Set before the page is touched, so a read that throws is not repeated by ensure() on each
    // later query. The earlier result is cleared here too, so it cannot survive a failed read.
    s.initialized = true;
    s.name.reset();
    s.instances.clear();
    std::unique_ptr<BuildTargetHandler> handler;
    if (ctx.config.get_string("build_target_scheme", "instance") == "instance")
        handler = std::make_unique<DefaultHandler>(ctx, s.matcher);
    else
        handler = std::make_unique<DropHandler>(ctx, s.matcher, s.drops_file);
    ctx.logger.hr(tr("开始获取培养目标"), 0);

    cv::Mat kept;
    if (enter_page(ctx)) {
        // Copied before collect() starts, because collecting clicks through other pages and takes
        // new captures, while the notification should show the list.
        kept = ctx.facade.take_screenshot()->bgr_frame().clone();
        for (const auto& [type, name] : handler->collect()) {
            // Groups by first appearance: (A, x), (B, y), (A, z) becomes A: x, z and then B: y.
            auto it = std::find_if(s.instances.begin(), s.instances.end(), [&type = type](const auto& e) { return e.first == type; });
            if (it == s.instances.end()) {
                s.instances.emplace_back(type, std::vector<std::string>{});
                it = std::prev(s.instances.end());
            }
            it->second.push_back(name);
        }
    }
    if (!s.instances.empty()) {
        std::string message = trf("培养目标{name}的待刷副本:", fmt::arg("name", s.name.value_or("")));
        for (const auto& [type, names] : s.instances) {
            std::string joined;
            for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
            message += "\n" + type + " - " + joined;
        }
        Base::send_notification_with_screenshot(ctx, message, "all", kept);
    } else {
        Base::send_notification_with_screenshot(ctx, tr("未能获取到任何培养目标副本信息，回退至默认的设置"), "error");
    }
}

// Takes the first name of the first type that passes the filters. Echo of war entries are skipped,
// as get_target_echo_instance() serves them; an empty result leaves the choice to the caller.
std::optional<InstanceChoice> BuildTarget::get_target_instance(TaskContext& ctx) {
    ensure(ctx);
    const auto& instances = state().instances;
    // The emptiness test is needed because all_of is true for an empty list.
    const bool only_erosion_and_ornament =
        !instances.empty() && std::all_of(instances.begin(), instances.end(), [](const auto& e) {
            return has(e.first, "侵蚀隧洞") || has(e.first, "饰品提取");
        });
    bool ornament_day = false;
    if (only_erosion_and_ornament) {
        if (ctx.config.get_bool("build_target_use_user_instance_when_only_erosion_and_ornament", false)) {
            ctx.logger.info(tr("培养目标仅识别到侵蚀隧洞/饰品提取，按配置回退至自定义副本"));
            return std::nullopt;
        }
        long long count = 0;
        const auto value = ctx.config.get_value("build_target_ornament_weekly_count", 0);
        if (value.is_number())
            count = value.get<long long>();
        else
            ctx.logger.warning(tr("build_target_ornament_weekly_count 不是数字，按 0 计算"));
        // The count claims the last days of the week. With 2, the weekday must be at least 5, so
        // Saturday and Sunday qualify; with 0 the limit is 7, which no day reaches; with 7 every
        // day qualifies.
        ornament_day = local_weekday(ctx.clock) >= 7 - count;
    }
    for (const auto& [type, names] : instances) {
        if (has(type, "历战余响") || names.empty()) continue;
        if (ornament_day && !has(type, "饰品提取")) continue;
        return InstanceChoice{type, names.front()};
    }
    return std::nullopt;
}

std::optional<InstanceChoice> BuildTarget::get_target_echo_instance(TaskContext& ctx) {
    ensure(ctx);
    for (const auto& [type, names] : state().instances)
        if (type == "历战余响" && !names.empty()) return InstanceChoice{type, names.front()};
    return std::nullopt;
}

std::vector<InstanceChoice> BuildTarget::get_target_instances(TaskContext& ctx) {
    ensure(ctx);
    std::vector<InstanceChoice> out;
    for (const auto& [type, names] : state().instances)
        for (const auto& n : names) out.emplace_back(type, n);
    return out;
}

bool BuildTarget::initialized() { return state().initialized; }
const std::optional<std::string>& BuildTarget::build_target_name() { return state().name; }

void BuildTarget::reset() { state() = State{}; }
void BuildTarget::set_drops_file(std::string path) { state().drops_file = std::move(path); }
void BuildTarget::set_anchor_matcher(AnchorMatcher matcher) {
    // An empty function selects the default, so the handlers can call their matcher without
    // testing it. A handler gets its copy when it is made, so a change takes effect at the next
    // read.
    state().matcher = matcher ? std::move(matcher) : AnchorMatcher(match_list_anchor);
}

// The slots hold a reference to this context, so it must outlive them. A copy of the context would
// carry slots that still act on the original.
void wire_build_target(TaskContext& ctx) {
    ctx.build_target_instance = [&ctx] { return BuildTarget::get_target_instance(ctx); };
    ctx.build_target_echo_instance = [&ctx] { return BuildTarget::get_target_echo_instance(ctx); };
}

}  // namespace kv
