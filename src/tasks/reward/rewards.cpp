/*
 * Holds the page routines of six menu rewards, each entered from RewardTemplate::start() once its
 * page has been requested. They share one pattern: click a button if it is found, give the game
 * time, then close what opened; a button that is not found is a normal outcome and not an error.
 * Dispatch and Quest also keep the daily_tasks setting in step with what they see on the screen.
 * Dispatch is the one whose result can be true.
 */
#include "tasks/reward/rewards.h"

#include <string>

#include <nlohmann/json.hpp>

#include "module/automation/game_facade.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "tasks/base/base.h"
#include "tasks/base/finds.h"
#include "tasks/base/task_context.h"
#include "tasks/game/game_text.h"

namespace kv {

namespace {

using finds::region;

const std::string kRewardsClose = "./assets/images/zh_CN/base/click_close.png";
const std::string kReceiveAll = "./assets/images/zh_CN/reward/mail/receive_all.png";
const std::string kAssistGift = "./assets/images/share/reward/assist/gift.png";
const std::string kQuestReceive = "./assets/images/zh_CN/reward/quest/receive.png";
const std::string kQuestGift = "./assets/images/share/reward/quest/gift.png";
const std::string kGuide2 = "./assets/images/screen/guide/guide2.png";
const std::string kMarker500 = "./assets/images/share/reward/quest/500.png";
const std::string kOneKey = "./assets/images/zh_CN/reward/pass/one_key_receive.png";
const std::string kLock = "./assets/images/share/reward/pass/lock.png";
const std::string kRewardsRedMark = "./assets/images/share/base/RedExclamationMark.png";

const Crop kDispatchTitle = region(163, 99, 1115, 118);
const Crop kDispatchButton = region(1194, 866, 610, 156);
const Crop kQuestRow = region(265, 394, 1400, 504);
const Crop kActivityBar = region(415, 270, 1252, 114);
const Crop kCategoryBar = region(602, 22, 726, 78);
const Crop kAchievementReceive = region(1672, 256, 172, 96);
const Crop kAchievementClose = region(554, 654, 818, 220);
constexpr int kQuestReceiveBound = 20;  // receive buttons on one page, with room to spare

// Turns a region into the array form that a "crop" click takes: {0, 0, 1, 1} becomes [0, 0, 1, 1].
nlohmann::json rewards_crop_target(const Crop& c) {
    return nlohmann::json::array({c.x, c.y, c.w, c.h});
}

}  // namespace

bool Mail::run() {
    if (ctx_.facade.click_element(kReceiveAll, "image", finds::image(0.8))) {
        ctx_.clock.sleep(2);
        // Sent before the close click, so the screenshot is taken while the result of the claim is
        // still open.
        Base::send_notification_with_screenshot(ctx_, tr("邮件奖励已领取"), "all");
        ctx_.facade.click_element(kRewardsClose, "image", finds::image(0.8, 10));
    }
    return false;
}

bool Assist::run() {
    if (ctx_.facade.click_element(kAssistGift, "image", finds::image(0.9))) {
        ctx_.clock.sleep(1);
        ctx_.facade.press_key("esc");
    }
    return false;
}

bool Dispatch::run() {
    // The result is not used: a title that never shows does not stop the attempt on the button
    // below.
    ctx_.facade.find_element("专属材料", "text", finds::text(kDispatchTitle, 10));
    const char* busy = "委托派遣中，每小时可持续获得奖励帕！";
    bool collected = false;
    // Either text satisfies the click, so a running dispatch is recognised right away instead of
    // being searched for as a missing button. matched_text() then tells which of the two it was.
    if (ctx_.facade.click_element(nlohmann::json::array({"领取奖励", busy}), "text",
                                  finds::containing(kDispatchButton, 10))) {
        if (ctx_.facade.matched_text() == "领取奖励") {
            ctx_.clock.sleep(2);
            ctx_.facade.click_element(kRewardsClose, "image", finds::image(0.8, 10));
            ctx_.clock.sleep(2);
            collected = true;
        } else {
            ctx_.logger.info(tr("委托派遣中，目前没有可领取的奖励帕！"));
        }
    } else {
        ctx_.logger.info(tr("未检测到可领取的委托奖励"));
    }
    // Collecting also fulfils a daily task. The entry is changed from true to false if it is
    // present and true, in a local copy that has to be written back whole; a missing entry is not
    // added.
    if (collected) {
        nlohmann::json daily = ctx_.config.get_value("daily_tasks", nlohmann::json::object());
        if (daily.is_object() && daily.contains(DAILY_TASK) && daily[DAILY_TASK] == true) {
            daily[DAILY_TASK] = false;
            ctx_.config.set_value("daily_tasks", daily);
        }
    }
    return collected;
}

bool Quest::run() {
    bool rewarded = false;
    // The bound is tested before the click, so at most 20 buttons are pressed even if the template
    // keeps matching.
    for (int i = 0;
         i < kQuestReceiveBound && ctx_.facade.click_element(kQuestReceive, "image", finds::image(0.8, 1, kQuestRow));
         ++i) {
        rewarded = true;
        ctx_.clock.sleep(0.5);
    }
    if (ctx_.facade.click_element(kQuestGift, "image", finds::image(0.9, 10, kActivityBar))) {
        ctx_.facade.click_element(kRewardsClose, "image", finds::image(0.8, 10));
        rewarded = true;
    }
    ctx_.facade.find_element(kGuide2, "image", finds::image(0.9, 10));
    // The 500 marker in the activity bar decides whether the day counts as complete, independently
    // of what was claimed above.
    if (ctx_.facade.find_element(kMarker500, "image", finds::image(0.9, 1, kActivityBar))) {
        // Clears the whole daily task list, since a completed day leaves nothing to do.
        ctx_.config.set_value("daily_tasks", nlohmann::json::object());
        // Without a claim in this run the completion stays silent, so running again on a finished
        // day does not repeat the message.
        if (rewarded)
            Base::send_notification_with_screenshot(
                ctx_, notify_template(ctx_.config, "DailyPracticeCompleted", tr("每日实训已完成")), "all");
    } else {
        Base::send_notification_with_screenshot(
            ctx_, notify_template(ctx_.config, "DailyPracticeNotCompleted", tr("每日实训未完成")), "error");
    }
    return false;
}

bool SRPass::run() {
    if (ctx_.facade.click_element(kOneKey, "image", finds::image(0.8))) ctx_.clock.sleep(3);
    // The reward starts on pass2, so what is claimable there is taken first and the pass1 page is
    // visited afterwards.
    ctx_.screen.change_to("pass1");
    // On this page the claim button is pressed if the lock image is found as well; without it the
    // method ends with nothing more clicked.
    if (ctx_.facade.find_element(kLock, "image", finds::image(0.9)) &&
        ctx_.facade.click_element(kOneKey, "image", finds::image(0.8)))
        ctx_.facade.click_element(kRewardsClose, "image", finds::image(0.8, 10));
    return false;
}

bool Achievement::run() {
    ctx_.facade.click_element(rewards_crop_target({0, 0, 1, 1}), "crop");
    int collected = 0;
    // The category bar is scrolled one way and then the other, so marks at both ends come into
    // view.
    for (int direction : {1, -1}) {
        ctx_.clock.sleep(1);
        ctx_.facade.click_element(rewards_crop_target(kCategoryBar), "crop");
        ctx_.facade.mouse_scroll(12, direction);
        // Both inner loops are capped: at most 9 categories of 50 claims per direction, 900 in
        // all, even if a mark or button never disappears.
        for (int category = 0; category < 9; ++category) {
            // No mark left in the visible part of the bar ends this direction, not the method.
            if (!ctx_.facade.click_element(kRewardsRedMark, "image", finds::image(0.8, 2, kCategoryBar))) break;
            for (int i = 0; i < 50; ++i) {
                if (!ctx_.facade.click_element("领取", "text", finds::containing(kAchievementReceive, 4, 0.5))) break;
                // The result is ignored, so a claim is counted even when no closing text appears.
                ctx_.facade.click_element("关闭", "text", finds::containing(kAchievementClose, 4, 0.5));
                ++collected;
                ctx_.clock.sleep(1);
            }
        }
    }
    ctx_.logger.info(fill(tr("领取了 {n}个 成就奖励"), {{"n", std::to_string(collected)}}));
    return false;
}

}  // namespace kv
