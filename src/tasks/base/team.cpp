/*
 * Selects a numbered team on the team screen and makes it the active one. The setting is first
 * reduced to a number and then to the two-digit label that the team strip is searched for, with
 * one scroll if the label is not in view. Selecting a team does not enable it, so the button's
 * text decides whether a further click is needed and whether that click worked.
 */
#include "tasks/base/team.h"

#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "tasks/base/finds.h"
#include "tasks/base/task_context.h"
#include "tasks/game/game_text.h"

namespace kv {

namespace {

const Crop kStrip = finds::region(311, 15, 1376, 100);
const Crop kEnableButton = finds::region(1507, 955, 336, 58);
constexpr int kPivotTeam = 7;
constexpr int kScrollNotches = 20;

// Accepts 3, 3.0, "3" and "03" as 3. "3a" is refused because stoi uses one of its two characters,
// 3.5 because the cast changes it, and text without digits because stoi throws into the catch. The
// range is left to the caller.
std::optional<int> team_number(const nlohmann::json& team) {
    try {
        if (team.is_number_integer()) return team.get<int>();
        if (team.is_number()) {
            const double v = team.get<double>();
            if (v == static_cast<int>(v)) return static_cast<int>(v);
            return std::nullopt;
        }
        if (team.is_string()) {
            const std::string s = team.get<std::string>();
            std::size_t used = 0;
            const int v = std::stoi(s, &used);
            if (used != s.size()) return std::nullopt;
            return v;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

bool Team::change_to(TaskContext& ctx, const nlohmann::json& team) {
    const auto number = team_number(team);
    if (!number || *number < 1 || *number > 12) {
        ctx.logger.error(fill(tr("队伍编号错误: {team}（应为 1 到 12）"), {{"team", team.dump()}}));
        return false;
    }
    // Two digits and the terminator fit exactly, which relies on the range check above: 3 becomes
    // "03".
    char label[3];
    std::snprintf(label, sizeof label, "%02d", *number);
    ctx.logger.info(fill(tr("准备切换到队伍{label}"), {{"label", label}}));
    ctx.screen.change_to("configure_team");

    const auto not_found = [&] {
        ctx.logger.error(fill(tr("队伍栏中找不到队伍{label}"), {{"label", label}}));
        return false;
    };
    if (!ctx.facade.click_element(label, "text", finds::containing(kStrip, 10))) {
        // Off the strip: scroll from the middle team towards it.
        if (!ctx.facade.click_element("07", "text", finds::containing(kStrip, 10))) return not_found();
        // Team 9 scrolls with -1 and team 3 with 1. The click on "07" comes first, so the pointer
        // is on the strip when the wheel turns.
        ctx.facade.mouse_scroll(kScrollNotches, *number > kPivotTeam ? -1 : 1);
        if (!ctx.facade.click_element(label, "text", finds::containing(kStrip, 10))) return not_found();
    }

    ctx.clock.sleep(4);
    // Either text is accepted here; matched_text() below tells which one was read, so no other
    // find may come between.
    if (!ctx.facade.find_element(nlohmann::json::array({"已启用", "启用队伍"}), "text",
                                 finds::text(kEnableButton, 10))) {
        ctx.logger.error(fill(tr("找不到队伍{label}的启用按钮"), {{"label", label}}));
        return false;
    }
    if (ctx.facade.matched_text() == "已启用") {
        ctx.logger.info(fill(tr("当前已经是队伍{label}了"), {{"label", label}}));
        return true;
    }
    // One attempt is enough for the click, as the button was just read. Success is reported only
    // once its text has changed to the enabled one.
    if (ctx.facade.click_element("启用队伍", "text", finds::text(kEnableButton)) &&
        ctx.facade.find_element("已启用", "text", finds::text(kEnableButton, 10))) {
        ctx.logger.info(fill(tr("切换到队伍{label}成功"), {{"label", label}}));
        return true;
    }
    ctx.logger.error(fill(tr("切换到队伍{label}失败"), {{"label", label}}));
    return false;
}

}  // namespace kv
