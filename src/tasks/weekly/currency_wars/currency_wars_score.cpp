// The mode's weekly score, its score rewards and the quick ornament extraction that spends
// them, on the mode's home page and the game's guide, outside any match.

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "tasks/base/base.h"
#include "tasks/base/finds.h"
#include "tasks/base/task_context.h"
#include "tasks/game/game_text.h"
#include "tasks/power/build_target.h"
#include "tasks/weekly/currency_wars/currency_wars.h"
#include "tasks/weekly/currency_wars/currency_wars_choice_rules.h"

namespace kv {

using namespace currency_wars;

namespace {

const std::string kScoreRedMark = "./assets/images/share/base/RedExclamationMark.png";
const std::string kClaimAll = "./assets/images/zh_CN/universe/one_key_receive.png";
const std::string kScoreClickClose = "./assets/images/zh_CN/base/click_close.png";
const std::string kSliderHandle = "./assets/images/share/power/trailblaze_power/button.png";
const std::string kSliderPlus = "./assets/images/share/power/trailblaze_power/plus.png";
const std::string kScoreConfirm = "./assets/images/zh_CN/base/confirm.png";

// Regions in this group are x, y, width, height, in the reference pixels that finds::region takes;
// kInstanceList, for example, covers x 616 to 1505 and y 418 to 834.
const cv::Rect kScore{217, 977, 196, 40};
const cv::Rect kRewardMark{28, 880, 435, 175};
const cv::Rect kGuideTypes{262, 289, 422, 624};
const cv::Rect kGuideEntry{691, 285, 970, 139};
const cv::Rect kInstanceList{616, 418, 889, 416};
// Bounds the search of the instance list: each miss scrolls 12 notches, so five misses move the
// list by 60 notches before the search gives up.
constexpr int kListLooks = 5;
constexpr int kListNotches = 12;

// Serves three lookups at once: the key in the instance_names setting, the type compared with the
// build targets, and the label clicked in the guide. All three must keep the same text.
const char* const kScoreOrnament = "饰品提取";

Crop score_crop_of(const cv::Rect& r) {
    return finds::region(r.x, r.y, r.width, r.height);
}

}  // namespace

// Returns true only for a full score. An unread line, an unparsable one and a lower score all give
// false, and none of them touches the saved timestamp.
bool CurrencyWars::check_currency_wars_score() {
    ctx_.screen.wait_for_screen_change("currency_wars_homepage");
    const auto text = read_line(kScore);
    if (!text || text->empty()) {
        ctx_.logger.warning(tr("未识别到货币战争积分"));
        return false;
    }
    const auto got = parse_weekly_score(*text);
    if (!got) {
        ctx_.logger.warning(fill(tr("无法解析货币战争积分: {text}"), {{"text", *text}}));
        return false;
    }
    ctx_.logger.info(fill(tr("货币战争积分：{got} / {total}"), {{"got", *got}, {"total", FULL_WEEKLY_SCORE}}));
    // The timestamp is written only past this line, so a week with points still to earn is not
    // recorded as finished.
    if (*got != FULL_WEEKLY_SCORE) return false;
    ctx_.config.save_timestamp("currencywars_timestamp");
    ctx_.logger.info(tr("已达到最高积分 18000，记录时间"));
    return true;
}

// False means either that no red mark was seen or that a later step failed; the caller cannot tell
// these apart. The mark and the label are both looked for in the same region.
bool CurrencyWars::get_reward() {
    ctx_.logger.info(tr("开始领取奖励"));
    const Crop mark = score_crop_of(kRewardMark);
    if (!ctx_.facade.find_element(kScoreRedMark, "image", finds::image(0.9, 1, mark))) return false;
    if (!ctx_.facade.click_element("积分", "text", finds::containing(mark))) return false;
    if (!ctx_.facade.click_element(kClaimAll, "image", finds::image(0.9, 10))) return false;
    if (!ctx_.facade.find_element(kScoreClickClose, "image", finds::image(0.8, 10))) return false;
    // The screenshot is taken before the closing click below, while the reward popup is still up.
    sleep(2);
    Base::send_notification_with_screenshot(ctx_, tr("货币战争奖励已领取"), "all");
    // The result is not checked: the claim has already gone through, so the method still leaves
    // with esc and returns true.
    ctx_.facade.click_element(kScoreClickClose, "image", finds::image(0.8, 10));
    sleep(1);
    ctx_.facade.press_key("esc");
    return true;
}

// Picks the instance by precedence: a build target of the ornament type when that setting is on,
// otherwise the trimmed name from the configuration. The result is empty when neither gives one,
// which process_ornament relies on to stop.
std::string CurrencyWars::ornament_instance() {
    std::string name;
    const auto names = ctx_.config.get_value("instance_names", nlohmann::json::object());
    if (names.is_object())
        if (const auto it = names.find(kScoreOrnament); it != names.end() && it->is_string())
            name = trim(it->get<std::string>());
    if (!ctx_.config.get_bool("build_target_enable", false)) return name;
    try {
        // A set build_target_instances callback takes the place of the BuildTarget lookup.
        const auto instances =
            build_target_instances ? build_target_instances() : BuildTarget::get_target_instances(ctx_);
        for (const auto& [type, target] : instances) {
            if (type != kScoreOrnament) continue;
            ctx_.logger.info(fill(tr("使用培养目标副本: {name}"), {{"name", target}}));
            return target;
        }
    } catch (const std::exception& e) {
        // An error here is not fatal: control falls through to the configured name.
        ctx_.logger.error(fill(tr("获取培养目标副本失败: {error}"), {{"error", e.what()}}));
    }
    return name;
}

// Goes from the guide page to the instance's extraction dialog, drags the slider, confirms, and
// returns true only if guide3 is showing again after the two esc presses.
bool CurrencyWars::process_ornament() {
    const std::string name = ornament_instance();
    if (name.empty()) {
        // An empty name would match every line of the list: nothing is extracted blindly.
        ctx_.logger.error(tr("未设置饰品提取副本，结束任务"));
        return false;
    }
    ctx_.logger.hr(fill(tr("开始位面饰品快速提取 - {name}"), {{"name", name}}), 2);
    ctx_.screen.change_to("guide3");
    if (!ctx_.facade.click_element(kScoreOrnament, "text", finds::text(score_crop_of(kGuideTypes)))) {
        ctx_.logger.info(tr("前往饰品提取失败，结束任务"));
        return false;
    }
    sleep(1);
    if (!ctx_.facade.click_element("前往提取", "text", finds::text(score_crop_of(kGuideEntry)))) {
        ctx_.logger.info(tr("前往饰品提取失败，结束任务"));
        return false;
    }
    sleep(1);

    const Crop list = score_crop_of(kInstanceList);
    ClickOptions hover;
    hover.action = "move";
    // Puts the pointer over the list so that the wheel scrolls act on it. The result is ignored
    // because the loop below decides whether the instance is there.
    ctx_.facade.click_element("提取", "text", finds::text(list), hover);
    bool found = false;
    for (int look = 0; look < kListLooks && !found; ++look) {
        // Several rows can carry the same button text, so the click is tied to the row: the line
        // containing the instance name is the source, and the button is chosen by its distance to
        // the right of it.
        FindOptions o = finds::containing(list);
        o.source = name;
        o.source_type = "text";
        o.position = "right";
        if (ctx_.facade.click_element("提取", "min_distance_text", o)) {
            found = true;
            break;
        }
        ctx_.facade.mouse_scroll(kListNotches, -1);
        sleep(1);
    }
    if (!found) {
        ctx_.logger.info(tr("未找到指定副本，结束任务"));
        ctx_.facade.press_key("esc");
        return false;
    }

    // The drag is built from separate actions: press on the handle, move to the plus button,
    // release there. Without a handle nothing is pressed and control goes to the failure exit at
    // the end.
    if (const auto handle = ctx_.facade.find_element(kSliderHandle, "image", finds::image(0.9, 10)).box) {
        ClickOptions press;
        press.action = "down";
        ctx_.facade.click_element_with_pos(*handle, press);
        // Stays false when the plus button is not found, which keeps the confirm button below from
        // being clicked with the slider not dragged.
        bool moved = false;
        // The button is released on every path, errors included.
        try {
            sleep(0.5);
            if (const auto plus = ctx_.facade.find_element(kSliderPlus, "image", finds::image(0.9)).box) {
                ClickOptions move;
                move.action = "move";
                ctx_.facade.click_element_with_pos(*plus, move);
                sleep(0.5);
                ClickOptions release;
                release.action = "up";
                ctx_.facade.click_element_with_pos(*plus, release);
                moved = true;
            } else {
                ctx_.facade.mouse_up();
            }
        } catch (...) {
            // Releases the button before rethrowing, since a held button would turn later pointer
            // moves into drags.
            ctx_.facade.mouse_up();
            throw;
        }
        if (moved && ctx_.facade.click_element(kScoreConfirm, "image", finds::image(0.9, 10))) {
            ctx_.logger.info(tr("饰品提取完成，返回主界面"));
            sleep(1);
            ctx_.facade.press_key("esc");
            sleep(1);
            ctx_.facade.press_key("esc");
            if (ctx_.screen.check_screen("guide3")) return true;
        }
    }
    // Shared exit for a missing handle, plus or confirm button; it backs out with two esc presses.
    ctx_.logger.info(tr("饰品提取失败，返回主界面"));
    sleep(1);
    ctx_.facade.press_key("esc");
    sleep(1);
    ctx_.facade.press_key("esc");
    return false;
}

}  // namespace kv
