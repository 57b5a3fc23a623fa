/*
 * Supplies the memory of chaos steps behind the weekly frame: opening the mode page from the
 * guide, finding a level by its label, setting up the teams and starting the fight. The two teams
 * are placed once and then swapped, depending on the status passed to prepare_level. Watching the
 * fight is left to the shared watch_fight.
 */
#include "tasks/challenge/memory_of_chaos.h"

#include "module/automation/game_facade.h"
#include "module/screen/screen.h"

namespace kv::challenge {
namespace {

constexpr Region kChaosModeEntry{231, 420, 450, 536};
constexpr Region kChaosModePane{689, 285, 970, 474};
constexpr Region kChaosTeamFrames{592, 556, 256, 424};
constexpr Region kChaosTeamButtons{617, 432, 1294, 510};
constexpr Region kChaosStart{1546, 962, 343, 62};

}  // namespace

WeeklyLayout MemoryOfChaos::layout() {
    return {"forgottenhall_timestamp", "memory_of_chaos", {540, 406, 1156, 516}, false, "forgottenhall/star.png",
            0.6, {112, 200, 255}, 120, 120, {1775, 902, 116, 110}};
}

MemoryOfChaos::MemoryOfChaos(TaskContext& ctx, ChallengeTeam team1, ChallengeTeam team2, LevelRange level_range)
    : WeeklyChallenge(ctx, "混沌回忆", 36, layout(), std::move(team1), std::move(team2), level_range) {}

bool MemoryOfChaos::prepare() {
    ctx_.screen.change_to("guide4");
    if (!click_text("忘却之庭", kChaosModeEntry, 10, false)) return false;
    sleep(1);
    if (!find_text("混沌回忆", kChaosModePane, 10, true)) return false;
    // Works on the OCR lines left by the find_text just above, so no other text search may come
    // between them. With all stars earned it saves the timestamp and returns false, so false does
    // not always mean a failure.
    if (check_star_in_ocr_results(ctx_.facade.ocr_result())) {
        save_timestamp_into_config();
        return false;
    }
    if (!click_text_on_last_reading("传送", false)) return false;
    sleep(4);
    ctx_.screen.change_to("memory_of_chaos");
    sleep(2);
    ctx_.screen.change_to("memory_of_chaos");
    return true;
}

void MemoryOfChaos::before_levels() {
    scroll(20, 1);
    sleep(2);
}

void MemoryOfChaos::after_cleared(int) {
    sleep(6);
    ctx_.screen.wait_for_screen_change("memory_of_chaos");
}

std::optional<ClientPoint> MemoryOfChaos::find_level(int level, int max_retries) {
    const std::string label = level_label(level);
    for (int pass = 0; pass < max_retries; ++pass) {
        if (auto corner = find_label_once(label)) return corner;
        // Each pass sweeps 30 notches down and then 30 up, looking after every 2 notches. With the
        // default of 4 passes, a label that never appears costs 4 x 30 x 6 = 720 seconds of sleep
        // alone.
        for (int direction : {-1, 1}) {
            for (int i = 0; i < 15; ++i) {
                scroll(2, direction);
                sleep(6);
                if (auto corner = find_label_once(label)) return corner;
            }
        }
    }
    return std::nullopt;
}

bool MemoryOfChaos::prepare_level(bool status) {
    if (!find_image("forgottenhall/team1.png", 0.8, kChaosTeamFrames, 10)) return false;
    if (status) {
        // The result is not checked, so a missing reset button does not end the setup; the
        // selections below decide it.
        click_image("forgottenhall/reset.png", 0.8, kChaosTeamButtons, 10);
        sleep(0.5);
        return select_characters(team1_, image("forgottenhall/team1.png")) &&
               select_characters(team2_, image("forgottenhall/team2.png"));
    }
    click_image("forgottenhall/switch.png", 0.8, kChaosTeamButtons, 10);  // swaps the two teams set up
    sleep(0.5);
    return true;
}

bool MemoryOfChaos::start_level() {
    if (!click_image("forgottenhall/start.png", 0.8, kChaosStart, 10)) return false;
    // The pop-up appears only once the level has started, so it is closed after the click.
    click_message_box();
    return true;
}

bool MemoryOfChaos::check_fight(double timeout) { return watch_fight(timeout, FightWatch{}); }

}  // namespace kv::challenge
