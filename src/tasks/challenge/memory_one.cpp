/*
 * Replays level 01 with a single team until the requested count is reached or a replay fails. Each
 * round opens the memory page, picks the level, sets up the team, fights and waits for the page to
 * return. The outcome is kept in success_, which starts true and is cleared by the first failure.
 */
#include "tasks/challenge/memory_one.h"

#include <fmt/format.h>

#include "module/logger/logger.h"
#include "module/screen/screen.h"

namespace kv::challenge {
namespace {

constexpr Region kLabels{540, 406, 1156, 516};
constexpr Region kMemoryTeamFrames{592, 556, 256, 424};
constexpr Region kMemoryTeamButtons{617, 432, 1294, 510};
constexpr Region kMemoryStart{1546, 962, 343, 62};

}  // namespace

MemoryOne::MemoryOne(TaskContext& ctx, ChallengeTeam team1)
    : BaseChallenge(ctx, "回忆一", std::nullopt), team1_(std::move(team1)) {}

bool MemoryOne::run(int count) {
    ctx_.logger.hr(fmt::format("准备{}", name_), 0);
    // A count of 0 or less plays nothing and still reports success.
    for (int i = 0; i < count; ++i) {
        prepare();
        if (!start_challenges()) break;
    }
    ctx_.logger.hr("完成", 2);
    return success_;
}

bool MemoryOne::prepare() {
    ctx_.screen.change_to("memory");
    return true;
}

bool MemoryOne::start_challenges() {
    // start_challenge looks for the label without scrolling, so the list is moved up first.
    scroll(30, 1);
    sleep(2);
    if (!start_challenge(1)) {
        ctx_.logger.error(fmt::format("第{}层挑战失败", level_label(1)));
        // Nothing sets this back to true, so a later run on the same object would still report
        // failure.
        success_ = false;
        return false;
    }
    sleep(2);
    // The next replay must not begin until the page is back.
    ctx_.screen.wait_for_screen_change("memory");
    return true;
}

bool MemoryOne::start_challenge(int level) {
    ctx_.logger.info(fmt::format("开始挑战第{}层", level_label(level)));
    if (!click_text(level_label(level), kLabels, 20, false)) {
        ctx_.logger.error("点击关卡失败");
        return false;
    }
    if (!prepare_level()) {
        ctx_.logger.error("配置队伍失败");
        return false;
    }
    if (!start_level()) {
        ctx_.logger.error("开始关卡失败");
        return false;
    }
    if (!start_battle()) {
        ctx_.logger.error("战斗失败");
        return false;
    }
    // Reached only after a won fight, so a failed step leaves the previous value.
    max_level_ = level;
    return true;
}

// The status is ignored: with one team there is nothing to swap, and every replay selects it
// afresh.
bool MemoryOne::prepare_level(bool) {
    if (!find_image("forgottenhall/team1.png", 0.8, kMemoryTeamFrames, 10)) return false;
    click_image("forgottenhall/reset.png", 0.8, kMemoryTeamButtons, 10);
    sleep(0.5);
    return select_characters(team1_, image("forgottenhall/team1.png"));
}

bool MemoryOne::start_level() {
    if (!click_image("forgottenhall/start2.png", 0.8, kMemoryStart, 10)) return false;
    click_message_box();
    return true;
}

bool MemoryOne::start_battle(bool) {
    use_technique_and_attack_monster(team1_);
    // The limit is 1800 seconds, or 30 minutes.
    return check_fight(1800);
}

bool MemoryOne::check_fight(double timeout) {
    return watch_fight(timeout, FightWatch{0.9, 0.9, false});
}

}  // namespace kv::challenge
