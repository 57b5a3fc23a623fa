/*
 * Works through the game's event page: it reads the listed event names by OCR, then claims
 * check-in rewards or spends the remaining double-reward runs for those it knows. Activity::start
 * builds an ActivityManager, whose constructor turns the table and the config into activity
 * objects; the manager then starts those whose name appears in a line read from the list. Starting
 * one opens its entry first and runs it second, because run() looks only at the page then on
 * screen. The OCR lines live in the shared facade, so they are copied out before anything else
 * uses it. The journey highlights picture is a separate step that goes first.
 */
#include "tasks/activity/activity.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <opencv2/core.hpp>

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
#include "tasks/power/power.h"
#include "utils/code_points.h"
#include "utils/color.h"

namespace kv {

namespace {

const Crop kActivityList = finds::region(53, 109, 190, 846);
const Crop kRemaining = finds::region(960, 125, 940, 846);
const Crop kHighlights = finds::region(375, 300, 1260, 650);
// At most this many screens are joined into the highlights picture; a lost anchor ends it sooner.
constexpr int kHighlightFrames = 3;
// The bottom rows of one frame, looked for in the next to find how far the page moved.
constexpr int kAnchorRows = 80;
constexpr double kAnchorScore = 0.85;

// One known event. Several rows may share an enable_key, so one setting switches them together;
// check_in picks the class built, and check-in rows don't use instance_type.
struct Row {
    const char* name;
    bool check_in;
    const char* enable_key;
    const char* instance_type;  // null: from activity_gardenofplenty_instance_type
};

const Row kTable[] = {
    {"巡星之礼", true, "activity_dailycheckin_enable", ""},
    {"巡光之礼", true, "activity_dailycheckin_enable", ""},
    {"庆典祝礼", true, "activity_dailycheckin_enable", ""},
    {"花藏繁生", false, "activity_gardenofplenty_enable", nullptr},
    {"异器盈界", false, "activity_realmofthestrange_enable", "侵蚀隧洞"},
    {"异器盈界300%", false, "activity_realmofthestrange_enable", "侵蚀隧洞"},
    {"位面分裂", false, "activity_planarfissure_enable", "饰品提取"},
    {"位面分裂300%", false, "activity_planarfissure_enable", "饰品提取"},
};

// Trims spaces and tabs only. An all-blank string returns early, so the second search must
// succeed: "  12 " gives first 2 and last 3, hence "12".
std::string strip_activity_text(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// ---- one activity ----

ActivityTemplate::ActivityTemplate(TaskContext& ctx, std::string name, bool enabled)
    : ctx_(ctx), name_(std::move(name)), enabled_(enabled) {}

// Returns true whether the activity is disabled or has run; the result of run() is not passed on.
// Exceptions are not caught here and end the whole pass in Activity::start.
bool ActivityTemplate::start() {
    if (!enabled_) {
        ctx_.logger.info(trf("{name}未开启", fmt::arg("name", name_)));
        return true;
    }
    prepare();
    run();
    return true;
}

void ActivityTemplate::prepare() {
    ctx_.screen.change_to("activity");
    if (ctx_.facade.click_element(name_, "text", finds::containing(kActivityList))) ctx_.clock.sleep(1);
}

// The first build target of the wanted type wins, so only the name can differ from the defaults. A
// failure while reading the targets is logged and falls back to the defaults instead of stopping
// the activity.
InstanceChoice ActivityTemplate::get_build_target_instance(TaskContext& ctx, const std::string& default_type,
                                                           const std::string& default_name) {
    if (!ctx.config.get_bool("build_target_enable", false)) return {default_type, default_name};
    try {
        for (const auto& [type, name] : BuildTarget::get_target_instances(ctx)) {
            if (type != default_type) continue;
            ctx.logger.info(trf("活动使用培养目标副本: {type} - {name}", fmt::arg("type", type), fmt::arg("name", name)));
            return {type, name};
        }
    } catch (const std::exception& e) {
        ctx.logger.info(tr("获取培养目标副本失败: ") + e.what());
    }
    return {default_type, default_name};
}

bool CheckInActivity::run() {
    const char* receives[] = {RECEIVE_PATH, RECEIVE_FIN_PATH, RECEIVE2_PATH};
    const FindOptions once = finds::image(IMAGE_SIMILARITY_THRESHOLD);
    bool waiting = false;
    // The || stops further searches once one of the images is found.
    for (const char* path : receives) waiting = waiting || ctx_.facade.find_element(path, "image", once).found();
    if (!waiting) return true;
    ctx_.logger.hr(trf("检测到{name}奖励", fmt::arg("name", name_)), 2);
    // One button is clicked per round and the screen is searched afresh in the next. The bound
    // keeps a button that never disappears from looping forever.
    for (int claims = 0; claims < MAX_CLAIMS; ++claims) {
        bool clicked = false;
        for (const char* path : receives)
            if (!clicked && ctx_.facade.click_element(path, "image", once)) clicked = true;
        if (!clicked) break;
        ctx_.facade.click_element(CLOSE_PATH, "image", finds::image(IMAGE_SIMILARITY_THRESHOLD, 10));
        ctx_.clock.sleep(1);
    }
    ctx_.logger.info(trf("领取{name}奖励完成", fmt::arg("name", name_)));
    return true;
}

DoubleActivity::DoubleActivity(TaskContext& ctx, std::string name, bool enabled, std::string instance_type,
                               nlohmann::json instance_names, InstanceProcess process)
    : ActivityTemplate(ctx, std::move(name), enabled),
      instance_type_(std::move(instance_type)),
      instance_names_(std::move(instance_names)),
      process_(std::move(process)) {}

// Takes the number before the first slash of the first line that fits: " 3/12" gives 3, while a
// line with words before the slash is passed over. 0 means that no line fitted or that none are
// left.
int DoubleActivity::remaining_count(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string before = strip_activity_text(line.substr(0, slash));
        // Six digits at most keep std::stoi within int. The unsigned char parameter matters
        // because bytes of Chinese text would be negative as plain char, which std::isdigit does
        // not allow.
        if (before.empty() || before.size() > 6 ||
            !std::all_of(before.begin(), before.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        return std::stoi(before);
    }
    return 0;
}

bool DoubleActivity::run() {
    // The result is ignored: a missing label simply leads to a count of 0 below.
    ctx_.facade.find_element("奖励剩余次数", "text", finds::containing(kRemaining, 10));
    std::vector<std::string> lines;
    for (const auto& line : ctx_.facade.ocr_result()) lines.push_back(line.text);
    const int count = remaining_count(lines);
    if (count == 0) return true;
    ctx_.logger.info(trf("{name}剩余次数：{count}", fmt::arg("name", name_), fmt::arg("count", count)));
    // Stays empty when the config has no string for this type.
    std::string user_name;
    if (instance_names_.is_object()) {
        const auto it = instance_names_.find(instance_type_);
        if (it != instance_names_.end() && it->is_string()) user_name = it->get<std::string>();
    }
    const auto [type, name] = get_build_target_instance(ctx_, instance_type_, user_name);
    // A process given to the constructor stands in for Power and gets the same three arguments.
    const int ran = process_ ? process_(type, name, count) : Power(ctx_).process(type, name, count);
    if (ran == 0) ctx_.logger.info(trf("{name}未执行副本，可能是体力不足，跳过重试", fmt::arg("name", name_)));
    return true;
}

// ---- the table ----

ActivityManager::ActivityManager(TaskContext& ctx, InstanceProcess process) : ctx_(ctx) {
    const nlohmann::json names = ctx.config.get_value("instance_names", nlohmann::json::object());
    for (const Row& row : kTable) {
        // A missing key counts as disabled, unlike the task's own switch, which defaults to on.
        const bool enabled = ctx.config.get_bool(row.enable_key, false);
        if (row.check_in) {
            activities_.push_back(std::make_unique<CheckInActivity>(ctx, row.name, enabled));
        } else {
            const std::string type = row.instance_type
                                         ? row.instance_type
                                         : ctx.config.get_string("activity_gardenofplenty_instance_type", "拟造花萼（金）");
            activities_.push_back(std::make_unique<DoubleActivity>(ctx, row.name, enabled, type, names, process));
        }
    }
}

void ActivityManager::check_and_run_activities() {
    ctx_.logger.hr(tr("开始检测活动"), 0);
    ctx_.screen.change_to("activity");
    if (ctx_.facade.click_element("锋芒斩露", "text", finds::containing(kActivityList))) ctx_.clock.sleep(2);
    // Must follow the click above, so that the list is read as it stands after it.
    ctx_.facade.take_screenshot(kActivityList);
    ctx_.facade.perform_ocr();
    std::vector<std::string> names;
    // The shortest names in the table have four characters, so shorter lines cannot match. Code
    // points are counted because each of these characters takes several bytes.
    for (const auto& line : ctx_.facade.ocr_result())
        if (utf8_code_points(line.text).size() >= 4) names.push_back(line.text);
    if (names.empty()) {
        ctx_.logger.info(tr("未检测到任何活动"));
        ctx_.logger.hr(tr("完成"), 2);
        return;
    }
    // Names match as substrings, so extra text around them does no harm. A line with "位面分裂300%"
    // also contains "位面分裂" and starts both activities, the plain one first as in the table.
    for (const auto& read : names)
        for (const auto& activity : activities_)
            if (read.find(activity->name()) != std::string::npos) activity->start();
    ctx_.logger.hr(tr("完成"), 2);
}

// ---- the task ----

void Activity::start(TaskContext& ctx, InstanceProcess process) {
    if (!ctx.config.get_bool("activity_enable", true)) {
        ctx.logger.info(tr("活动未开启"));
        return;
    }
    try {
        if (ctx.config.get_bool("activity_journey_highlights_notification_enable", false))
            send_journey_highlights_notification(ctx);
        ActivityManager(ctx, std::move(process)).check_and_run_activities();
    } catch (const std::exception& e) {
        ctx.logger.error(tr("活动处理过程中发生错误: ") + red(e.what()));
    }
}

// Joins up to three scrolled frames into one tall picture, adding from each later frame only what
// lies below the previous frame's anchor. An empty matcher means match_list_anchor.
std::optional<cv::Mat> Activity::take_journey_highlights_screenshot(TaskContext& ctx, BuildTarget::AnchorMatcher matcher) {
    if (!matcher) matcher = match_list_anchor;
    ctx.screen.change_to("reward_guide");
    ctx.clock.sleep(1);
    std::vector<cv::Mat> parts;
    cv::Mat anchor;
    for (int frame = 0; frame < kHighlightFrames; ++frame) {
        const cv::Mat image = ctx.facade.take_screenshot(kHighlights)->bgr_frame().clone();
        if (frame == 0) {
            parts.push_back(image);
        } else {
            // Only the top 80% is searched, as scrolling down moves the old bottom rows upwards.
            // In a frame of 650 rows that is the first 520.
            const int top_rows = std::max(1, image.rows * 8 / 10);
            const auto [score, at] = matcher(image.rowRange(0, top_rows), anchor);
            if (score < kAnchorScore) {
                ctx.logger.debug(tr("锚点匹配失败，已到底部或丢失，停止滚动"));
                break;
            }
            // With an 80-row anchor found at y 300 in a 650-row frame, rows 380 to 649 are new and
            // get appended.
            const int from = std::min(image.rows, at.y + anchor.rows);
            if (from < image.rows) parts.push_back(image.rowRange(from, image.rows).clone());
        }
        // Replaced only after matching, since the match needs the previous frame's anchor.
        anchor = image.rowRange(std::max(0, image.rows - kAnchorRows), image.rows).clone();
        ctx.facade.click_element(nlohmann::json::array({0.0, 0.0, 1.0, 1.0}), "crop");
        ctx.facade.mouse_scroll(12, -1);
        ctx.clock.sleep(1);
    }
    if (parts.empty()) return std::nullopt;
    cv::Mat picture;
    // vconcat needs equal widths and types, which holds as long as the same crop yields the same
    // size each time.
    cv::vconcat(parts, picture);
    return picture;
}

// Catches its own exceptions, so a failed picture or message costs only a warning and the
// activities still run.
void Activity::send_journey_highlights_notification(TaskContext& ctx, BuildTarget::AnchorMatcher matcher) {
    try {
        if (const auto picture = take_journey_highlights_screenshot(ctx, std::move(matcher)))
            Base::send_notification_with_screenshot(ctx, tr("活动日历提醒"), "all", *picture);
        else
            ctx.logger.warning(tr("未能成功获取活动热点截图"));
    } catch (const std::exception& e) {
        ctx.logger.warning(tr("获取奖励指南截图 过程中发生错误: ") + e.what());
    }
}

}  // namespace kv
