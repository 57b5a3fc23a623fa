/*
 * Supplies the pure fiction steps behind the weekly frame, from the guide page to the end of a
 * fight. The first preparation of a level places both teams and then picks two buffs; the later
 * one only swaps the teams. Unlike memory of chaos, it watches the fight in its own loop, because
 * its result page has its own back and fail images.
 */
#include "tasks/challenge/pure_fiction.h"

#include <nlohmann/json.hpp>

#include "module/automation/game_facade.h"
#include "module/logger/logger.h"
#include "module/screen/screen.h"
#include "platform/clock.h"

namespace kv::challenge {
namespace {

constexpr Region kFictionModeEntry{231, 420, 450, 536};
constexpr Region kFictionModePane{689, 285, 970, 474};
constexpr Region kFictionTitle{0, 1, 552, 212};
constexpr Region kFictionTeamFrames{592, 556, 256, 424};
constexpr Region kFictionTeamButtons{617, 432, 1294, 510};
constexpr Region kFictionStart{1546, 962, 343, 62};
constexpr Region kFirstBuff{1661, 522, 218, 274};
constexpr Region kSecondBuff{1659, 808, 238, 140};

}  // namespace

WeeklyLayout PureFiction::layout() {
    return {"purefiction_timestamp", "purefiction", {331, 97, 1562, 798}, false, "purefiction/star.png",
            0.6, {95, 198, 255}, 120, 120, {1775, 902, 116, 110}};
}

PureFiction::PureFiction(TaskContext& ctx, ChallengeTeam team1, ChallengeTeam team2, LevelRange level_range)
    : WeeklyChallenge(ctx, "虚构叙事", 12, layout(), std::move(team1), std::move(team2), level_range) {}

bool PureFiction::prepare() {
    ctx_.screen.change_to("guide4");
    if (!click_text("虚构叙事", kFictionModeEntry, 10, false)) return false;
    sleep(1);
    if (!find_text("虚构叙事", kFictionModePane, 10, true)) return false;
    // A full star count ends here with false after saving the timestamp, as there is nothing left
    // to play. Both this check and the click on the last reading depend on the OCR lines of the
    // find_text above.
    if (check_star_in_ocr_results(ctx_.facade.ocr_result())) {
        save_timestamp_into_config();
        return false;
    }
    if (!click_text_on_last_reading("传送", false)) return false;
    if (!move_to_text("虚构叙事", kFictionTitle, 20, true)) return false;  // the mode page's title
    sleep(2);
    // The story page is optional: if its button is absent, the run simply goes on. If it was
    // clicked, the title is sought again, but that result does not decide the outcome.
    if (click_image("purefiction/start_story.png", 0.7, std::nullopt))
        move_to_text("虚构叙事", kFictionTitle, 10, true);
    sleep(2);
    if (find_text("选择最高解锁关卡", std::nullopt, 1, true)) {
        // The top-left corner of the label, not its centre; the range stays as configured.
        if (FindResult three = ctx_.facade.find_element("03", "text", options(std::nullopt, 1)); three.box) {
            // With both corners equal the box has no extent, so its centre is the corner itself:
            // (100, 200) twice gives (100, 200).
            ctx_.facade.click_element_with_pos(Box{three.box->top_left, three.box->top_left});
        }
    }
    return true;
}

void PureFiction::after_cleared(int) {
    sleep(2);
    ctx_.screen.wait_for_screen_change("purefiction");
}

bool PureFiction::prepare_level(bool status) {
    if (!find_image("forgottenhall/team1.png", 0.8, kFictionTeamFrames, 10)) return false;
    if (status) {
        click_image("forgottenhall/reset.png", 0.8, kFictionTeamButtons, 10);
        sleep(0.5);
        // Evaluation stops at the first failure, so buffs are chosen only after both teams are in
        // place.
        return select_characters(team1_, image("forgottenhall/team1.png")) &&
               select_characters(team2_, image("forgottenhall/team2.png")) && select_buff();
    }
    click_image("forgottenhall/switch.png", 0.8, kFictionTeamButtons, 10);
    sleep(0.5);
    return true;
}

bool PureFiction::select_buff() {
    // Each buff takes the same three clicks in order: plus opens the choice, choose picks, confirm
    // accepts. The first buff must be confirmed before the second slot is opened.
    if (!click_image("purefiction/plus.png", 0.8, kFirstBuff, 10)) return false;
    if (!click_image("purefiction/choose.png", 0.8, std::nullopt, 10)) return false;
    if (!click_image("purefiction/confirm.png", 0.8, std::nullopt, 10)) return false;
    if (!click_image("purefiction/plus.png", 0.8, kSecondBuff, 10)) return false;
    if (!click_image("purefiction/choose.png", 0.8, std::nullopt, 10)) return false;
    click_image("purefiction/confirm.png", 0.8, std::nullopt, 10);
    return true;
}

bool PureFiction::start_level() {
    if (!click_image("purefiction/start.png", 0.8, kFictionStart, 10)) return false;
    click_message_box();
    return true;
}

bool PureFiction::check_fight(double timeout) {
    ctx_.logger.info("进入战斗");
    sleep(5);
    // Taken after the 5 s pause, which therefore does not count towards the timeout.
    const double start = ctx_.clock.monotonic();
    while (ctx_.clock.monotonic() - start < timeout) {
        // The preparation view means this room is cleared, so the fight counts as won without a
        // result page.
        if (prepare_fight_shown()) return true;
        if (find_image("purefiction/back.png", 0.9, std::nullopt)) {
            // The fail mark has to be read before back is clicked, because the click leaves the
            // page that shows it.
            const bool lost = find_image("purefiction/fail.png", 0.9, std::nullopt);
            click_image("purefiction/back.png", 0.9, std::nullopt);
            return !lost;
        }
        // No value means no dialog, and the loop carries on below. True looks at the screen again
        // at once, with the timeout still running; false gives the fight up.
        if (const auto goes_on = fight_after_connection_dialog()) {
            if (!*goes_on) return false;
            continue;
        }
        detect_auto_battle(0.9);
        sleep(2);
    }
    // Running out of time returns the same false as a defeat.
    ctx_.logger.error("战斗超时");
    return false;
}

}  // namespace kv::challenge
