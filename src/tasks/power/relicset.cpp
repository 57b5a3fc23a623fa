/*
 * Runs the salvage in three steps that run() calls in order: open the salvage page from the relic
 * bag, set the filter to four stars and below, then salvage. Each later step assumes the screen
 * the one before it left, and a false from either of the first two ends the run at once. The class
 * keeps no state of its own beyond the shared context.
 */
#include "tasks/power/relicset.h"

#include <string>

#include "module/automation/game_facade.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "tasks/base/finds.h"
#include "tasks/base/task_context.h"

namespace kv {

namespace {

const std::string kDir = "./assets/images/zh_CN/relicset/";
const std::string kEnterBreak = kDir + "enter_break.png";
const std::string kRelicScreen = kDir + "screen.png";
const std::string kSelect = kDir + "select.png";
const std::string kLevelFour = kDir + "level_four.png";
const std::string kBreak = kDir + "break.png";
const std::string kRelicConfirm = "./assets/images/zh_CN/base/confirm.png";
const std::string kClose = "./assets/images/zh_CN/base/click_close.png";

}  // namespace

bool Relicset::change_to_relicset() {
    ctx_.screen.change_to("bag_relicset");
    // The click alone is not proof of arrival: the page counts as open once its own template is
    // found too.
    if (ctx_.facade.click_element(kEnterBreak, "image", finds::image(0.9, 10)) &&
        ctx_.facade.find_element(kRelicScreen, "image", finds::image(0.9, 10)))
        return true;
    ctx_.logger.error(tr("切换到遗器分解界面失败"));
    return false;
}

bool Relicset::prepare_break_down_relicset() {
    bool ok = ctx_.facade.click_element(kSelect, "image", finds::image(0.9, 10));
    if (ok) {
        ctx_.clock.sleep(1);
        // The chain stops at the first miss, so confirm is not clicked unless the four-star text
        // was; finding the page template again is what ends the filter step.
        ok = ctx_.facade.find_element(kLevelFour, "image", finds::image(0.9, 10)) &&
             ctx_.facade.click_element("4星及以下", "text", finds::text({}, 10)) &&
             ctx_.facade.click_element(kRelicConfirm, "image", finds::image(0.9, 10)) &&
             ctx_.facade.find_element(kRelicScreen, "image", finds::image(0.9, 10));
    }
    if (!ok) {
        ctx_.logger.error(tr("筛选遗器失败"));
        return false;
    }
    ctx_.logger.info(tr("筛选遗器成功"));
    return true;
}

bool Relicset::start_break_down_relicset() {
    // A missing salvage button is taken to mean an empty selection, so it is logged as info; a
    // miss after this click is an error.
    if (!ctx_.facade.click_element(kBreak, "image", finds::image(0.9, 5))) {
        ctx_.logger.info(tr("不存在可分解的遗器"));
        return false;
    }
    ctx_.clock.sleep(1);
    if (ctx_.facade.click_element(kRelicConfirm, "image", finds::image(0.9, 10)) &&
        ctx_.facade.click_element(kClose, "image", finds::image(0.8, 10)) &&
        ctx_.facade.find_element(kRelicScreen, "image", finds::image(0.9, 10))) {
        ctx_.logger.info(tr("分解遗器成功"));
        return true;
    }
    ctx_.logger.error(tr("分解遗器失败"));
    return false;
}

bool Relicset::run() {
    ctx_.logger.hr(tr("准备分解四星及以下遗器"), 2);
    if (!change_to_relicset()) return false;
    if (!prepare_break_down_relicset()) return false;
    const bool salvaged = start_break_down_relicset();
    // Leaves the page whether or not anything was salvaged, and waits for the bag screen before
    // handing back the result.
    ctx_.facade.press_key("esc");
    ctx_.screen.wait_for_screen_change("bag_relicset");
    return salvaged;
}

}  // namespace kv
