/*
 * Works through the unread entries of the message list: find a mark, open the conversation, click
 * fixed positions until the unread icon is gone, then claim the reward notice. A pass handles one
 * conversation or one scroll, and separate budgets for scrolls and failures end the loop early.
 * The region kept from the mark serves both to tell when the dialogue is over and to get back to
 * the list on the next pass. The counts go into a single notification at the end.
 */
#include <string>

#include <nlohmann/json.hpp>

#include "module/automation/game_facade.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "platform/clock.h"
#include "tasks/base/base.h"
#include "tasks/base/finds.h"
#include "tasks/base/on_screen.h"
#include "tasks/base/task_context.h"
#include "tasks/game/game_text.h"
#include "tasks/reward/rewards.h"

namespace kv {

namespace {

const std::string kRedMark = "./assets/images/share/base/RedExclamationMark.png";
const std::string kUnread = "./assets/images/share/reward/message/unread_incoming_message_icon.png";
const Crop kMessageList = finds::region(328, 262, 90, 600);
const Crop kRewardNotice = finds::region(704, 284, 512, 512);
// Clicked in this order in each dialogue step, after finds::on_screen has converted the point.
const cv::Point kOptions[] = {{980, 720}, {1080, 720}, {1190, 720}};

nlohmann::json message_crop_target(const Crop& c) {
    return nlohmann::json::array({c.x, c.y, c.w, c.h});
}

}  // namespace

bool Message::run() {
    int conversations = 0, rewards = 0;
    int scroll_retries = SCROLL_RETRIES, error_retries = ERROR_RETRIES;
    bool has_back = false;  // a conversation was entered: the list is left through its region
    Crop back{};
    for (int pass = 0; pass < PASSES; ++pass) {
        if (scroll_retries <= 0) {
            ctx_.logger.info(tr("消息列表已滚动至底部，未发现更多未读消息，流程结束"));
            break;
        }
        if (error_retries <= 0) {
            ctx_.logger.info(fill(tr("异常重试次数已耗尽（{pass} 次），终止流程"), {{"pass", std::to_string(pass)}}));
            break;
        }
        // Runs before the search because the last pass may have ended inside a conversation, by
        // success, timeout or a missing reward alike.
        if (has_back) {
            if (!ctx_.facade.click_element(message_crop_target(back), "crop")) {
                ctx_.logger.error(tr("点击返回消息列表失败"));
                // Leaves the loop, not the method, so conversations already handled are still
                // reported below.
                break;
            }
            has_back = false;
        }
        FindResult mark = ctx_.facade.find_element(kRedMark, "image", finds::image(0.8, 2, kMessageList));
        if (!mark.box) mark = ctx_.facade.find_element(kUnread, "image", finds::image(0.8, 2, kMessageList));
        if (!mark.box) {
            // This budget is not refilled by a later find: four empty looks over the whole run end
            // it, even with conversations in between.
            --scroll_retries;
            ctx_.logger.info(
                fill(tr("未检测到未读消息，滚动列表继续查找（剩余 {n} 次）"), {{"n", std::to_string(scroll_retries)}}));
            ctx_.facade.mouse_scroll(16, -1);
            continue;
        }
        if (!ctx_.facade.click_element_with_pos(*mark.box)) {
            ctx_.logger.error(tr("点击进入对话界面失败"));
            break;
        }
        const int w = mark.box->bottom_right.x - mark.box->top_left.x;
        const int h = mark.box->bottom_right.y - mark.box->top_left.y;
        has_back = true;
        // The region is twice the mark's width and 1.6 times its height, shifted up and left to
        // surround it. A mark from (340, 300) to (360, 330) has w 20 and h 30, which gives the
        // corner (330, 291) and the size 40 by 48.
        back = ctx_.facade.calculate_crop_with_pos(
            {mark.box->top_left.x - w / 2, mark.box->top_left.y - static_cast<int>(0.3 * h)},
            {2 * w, static_cast<int>(1.6 * h)});

        bool finished = false;
        for (int step = 0; step < DIALOGUE_STEPS && !finished; ++step) {
            ctx_.clock.sleep(2);
            ctx_.logger.debug(fill(tr("正在进行对话，等待对话完成...（剩余 {n} 轮）"),
                                   {{"n", std::to_string(DIALOGUE_STEPS - step)}}));
            for (const cv::Point& option : kOptions) {
                // Looked up before each click, not once per step, so clicking stops as soon as the
                // icon has gone from the entry's region.
                if (!ctx_.facade.find_element(kUnread, "image", finds::image(0.8, 1, back))) {
                    ++conversations;
                    ctx_.logger.info(tr("对话完成"));
                    finished = true;
                    break;
                }
                const cv::Point at = finds::on_screen(ctx_.facade, option);
                ctx_.facade.mouse_click(at.x, at.y);
            }
        }
        if (!finished) {
            ctx_.logger.warning(tr("对话超时，准备重试"));
            --error_retries;
            // has_back stays true here, so the next pass first clicks back to the list and then
            // searches again.
            continue;
        }
        if (ctx_.facade.click_element(nlohmann::json::array({"空白", "关闭"}), "text",
                                      finds::containing(kRewardNotice, 5))) {
            ++rewards;
            // A claimed reward restores the full failure budget, so what counts is the timeouts
            // and missing rewards since the last success.
            error_retries = ERROR_RETRIES;
            ctx_.logger.info(tr("成功领取一次对话奖励"));
            ctx_.clock.sleep(2);
        } else {
            ctx_.logger.warning(tr("未检测到奖励，可能对话未完成或无奖励，继续处理"));
            --error_retries;
        }
    }
    if (conversations > 0 || rewards > 0)
        Base::send_notification_with_screenshot(
            ctx_,
            fill(tr("完成短信奖励领取，共处理 {conversations} 个短信，成功领取了 {rewards} 次奖励"),
                 {{"conversations", std::to_string(conversations)}, {"rewards", std::to_string(rewards)}}),
            "all");
    return false;
}

}  // namespace kv
