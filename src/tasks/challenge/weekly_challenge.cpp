/*
 * Plays one weekly mode from preparation to star rewards. WeeklyLayout supplies the screen regions
 * and star template, while derived classes supply the hooks and the way a level is prepared and
 * started. For each level, control goes from finding its label, to counting the stars beside it,
 * to a challenge of up to two attempts when stars are short. The corner from find_level is
 * measured in the labels capture, and judge_stars must use that same frame.
 */
#include "tasks/challenge/weekly_challenge.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "module/automation/game_facade.h"
#include "module/logger/logger.h"

namespace kv::challenge {

WeeklyChallenge::WeeklyChallenge(TaskContext& ctx, std::string name, int total_star, WeeklyLayout layout,
                                 ChallengeTeam team1, ChallengeTeam team2, LevelRange level_range)
    : BaseChallenge(ctx, std::move(name), total_star),
      layout_(std::move(layout)),
      team1_(std::move(team1)),
      team2_(std::move(team2)),
      level_range_(level_range) {}

// A failed prepare skips both the levels and the rewards. The result of start_challenges is not
// tested, so rewards are collected even when the loop stopped early.
void WeeklyChallenge::run() {
    ctx_.logger.hr(fmt::format("准备{}", name_), 0);
    if (prepare()) {
        start_challenges();
        collect_rewards();
    }
    ctx_.logger.hr("完成", 2);
}

void WeeklyChallenge::save_timestamp_into_config() { save_timestamp(layout_.timestamp_key); }

bool WeeklyChallenge::start_challenges() {
    before_levels();
    for (int level = level_range_.first; level <= level_range_.last; ++level) {
        const std::string label = level_label(level);
        const std::optional<ClientPoint> corner = find_level(level);
        // A label that can't be found ends the whole loop, so later levels are not tried.
        if (!corner) {
            ctx_.logger.error(fmt::format("查找第{}层失败", label));
            break;
        }
        const std::optional<int> stars = judge_stars(*corner);
        ctx_.logger.info(fmt::format("第{}层星数{}", label, stars ? std::to_string(*stars) : "None"));
        // An empty star count compares unequal to MAX_STAR, so a level whose stars could not be
        // judged is played.
        if (stars == MAX_STAR) {
            on_three_stars(level);
            continue;
        }
        if (!start_challenge(level)) {
            ctx_.logger.error(fmt::format("第{}层挑战失败", label));
            break;
        }
        after_cleared(level);
    }
    return true;
}

std::optional<ClientPoint> WeeklyChallenge::find_in_region(const std::string& text, const Region& region,
                                                           bool include) {
    FindOptions o = options(region, 4, std::nullopt, include);
    o.relative = true;
    const FindResult found = ctx_.facade.find_element(text, "text", o);
    if (!found.box) return std::nullopt;
    return client_point({found.box->top_left.x, found.box->top_left.y}, region, client_size(reference_crop(region)));
}

std::optional<ClientPoint> WeeklyChallenge::find_label_once(const std::string& label) {
    return find_in_region(label, layout_.labels, layout_.label_contains);
}

std::optional<ClientPoint> WeeklyChallenge::find_level(int level, int max_retries) {
    const std::string label = level_label(level);
    // Stops at the first hit. With the default of 4 passes and 4 attempts inside each find, a
    // missing label costs up to 16 attempts.
    for (int pass = 0; pass < max_retries; ++pass)
        if (auto corner = find_label_once(label)) return corner;
    return std::nullopt;
}

std::optional<int> WeeklyChallenge::judge_stars(ClientPoint top_left) {
    // The client size of the label's capture, which the corner is measured in.
    const ClientSize client = client_size(reference_crop(layout_.labels));
    FindOptions o;
    o.crop = crop_at_client_point(top_left, client, layout_.star_w, layout_.star_h);
    o.threshold = layout_.star_threshold;
    o.pixel_bgr = layout_.star_bgr;
    const FindResult counted = ctx_.facade.find_element(image(layout_.star_template), "image_count", o);
    return star_count(counted.count);
}

bool WeeklyChallenge::click_label(int level) {
    return click_text(level_label(level), layout_.labels, 20, layout_.label_contains);
}

bool WeeklyChallenge::start_challenge(int level) {
    // Only a lost battle leads to the second, swapped attempt. A failed click, team setup or level
    // start returns at once.
    for (bool status : {true, false}) {
        ctx_.logger.info(fmt::format("开始挑战第{}层", level_label(level)));
        if (!click_label(level)) {
            ctx_.logger.error("点击关卡失败");
            return false;
        }
        if (!prepare_level(status)) {
            ctx_.logger.error("配置队伍失败");
            return false;
        }
        if (!start_level()) {
            ctx_.logger.error("开始关卡失败");
            return false;
        }
        if (start_battle(status)) {
            // Recorded only once both rooms are won.
            max_level_ = level;
            return true;
        }
        ctx_.logger.error("战斗失败");
    }
    return false;
}

bool WeeklyChallenge::start_battle(bool status) {
    for (int room = 1; room <= 2; ++room) {
        ctx_.logger.info(fmt::format("进入第{}间", room));
        // With status true, room 1 gives true == true and takes team1_, and room 2 gives false ==
        // true and takes team2_. With status false the same comparison hands team2_ to room 1 and
        // team1_ to room 2.
        const ChallengeTeam& team = (room == 1) == status ? team1_ : team2_;
        use_technique_and_attack_monster(team);
        if (!check_fight(1800)) return false;
        after_room(room);
    }
    return true;
}

void WeeklyChallenge::collect_rewards() {
    collect_star_rewards(layout_.timestamp_key, layout_.screen, layout_.reward_mark);
}

}  // namespace kv::challenge
