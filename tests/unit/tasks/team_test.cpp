// Team switch on the scripted team screen: teams in and out of view, the active team, bad numbers.
#include "tasks/base/team.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/scripted_task_env.h"

namespace kv {
namespace {

using test::ScriptedGame;

// The strip shows eight teams: 01-08 on the first view, 05-12 after scrolling down; any other view
// shows no label (a strip the reading misses). "no_button" hides the enable button.
void team_screen(ScriptedGame& g) {
    // Every label and handler below is registered up front, and its condition is tested against
    // the state later. Changing "view", "selected" or "active" is therefore enough to redraw the
    // screen.
    auto screen = g.screen("configure_team");
    for (int team = 1; team <= 12; ++team) {
        char label[12];
        std::snprintf(label, sizeof label, "%02d", team);
        for (int view = 0; view < 2; ++view) {
            // Each view starts four teams after the one before, so teams 05 to 08 fall in both.
            // Team 9 gets slot 8 in view 0 and is skipped, then slot 4 in view 1, which puts its
            // label at x = 330 + 4 * 160 = 970.
            const int slot = team - 1 - 4 * view;
            if (slot < 0 || slot > 7) continue;
            screen.text(label, {330 + slot * 160, 40, 60, 40}).only_if([view](const ScriptedGame& s) {
                return s.value("view") == view;
            });
            // Teams 05 to 08 get two handlers under one label, so each is tied to its view and
            // only one can match a click. Clicking only selects; "active" changes through the
            // enable button.
            g.on_click("configure_team", label)
                .when([view](const ScriptedGame& s) { return s.value("view") == view; })
                .then([team](ScriptedGame& s) { s.state["selected"] = team; });
        }
    }
    // This label and the next share one place and exclude each other: the selected team either is
    // the active one or can still be enabled.
    screen.text("已启用", {1560, 965, 120, 40}).only_if([](const ScriptedGame& s) {
        return !s.flag("no_button") && s.value("selected") == s.value("active");
    });
    screen.text("启用队伍", {1560, 965, 160, 40}).only_if([](const ScriptedGame& s) {
        return !s.flag("no_button") && s.value("selected") != s.value("active");
    });
    // With "stuck" set the click changes nothing, so the button keeps its enable text and the
    // switch has to end in failure.
    g.on_click("configure_team", "启用队伍")
        .when([](const ScriptedGame& s) { return !s.flag("stuck"); })
        .then([](ScriptedGame& s) { s.state["active"] = s.value("selected"); });
    g.on_wheel("configure_team", -1, 20).then([](ScriptedGame& s) { s.state["view"] = 1; });
    g.on_wheel("configure_team", 1, 20).then([](ScriptedGame& s) { s.state["view"] = 0; });
}

TEST(TeamSwitch, TeamsInAndOutOfViewTheActiveTeamAndBadNumbers) {
    struct Case {
        const char* name;
        // Kept as JSON because the argument may be a number, a numeric text such as "6", or a text
        // that is no number.
        nlohmann::json team;
        int view, active;
        bool stuck, no_button;
        bool result;
        int active_after;
        // View 5 in the table matches neither half of the strip, so no team label shows and the
        // switch must fail without scrolling.
        std::string scroll;  // the wheel input, "" for none
        std::string log;
    } cases[] = {
        {"in view", 5, 0, 1, false, false, true, 5, "", "切换到队伍05成功"},
        {"as text", "6", 0, 1, false, false, true, 6, "", "切换到队伍06成功"},
        {"9 below the view", 9, 0, 1, false, false, true, 9, "scroll -1 x20", "切换到队伍09成功"},
        {"3 above the view", 3, 1, 1, false, false, true, 3, "scroll 1 x20", "切换到队伍03成功"},
        {"already active", 2, 0, 2, false, false, true, 2, "", "当前已经是队伍02了"},
        {"enable that does not take", 4, 0, 1, true, false, false, 1, "", "切换到队伍04失败"},
        {"strip read as nothing", 5, 5, 1, false, false, false, 1, "", "队伍栏中找不到队伍05"},
        {"no enable button", 5, 0, 1, false, true, false, 1, "", "找不到队伍05的启用按钮"},
        {"13", 13, 0, 1, false, false, false, 1, "", "队伍编号错误"},
        {"0", 0, 0, 1, false, false, false, 1, "", "队伍编号错误"},
        {"not a number", "abc", 0, 1, false, false, false, 1, "", "队伍编号错误"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv env;
        team_screen(env.game);
        // The selection starts on the active team, so the screen first shows it as enabled and a
        // switch has to click a label before the enable button appears.
        env.game.state = {{"view", c.view}, {"active", c.active}, {"selected", c.active}, {"stuck", c.stuck}, {"no_button", c.no_button}};
        // The game starts away from the team screen, so change_to must get there itself, which
        // leaves inputs behind.
        env.game.show("main");
        TaskContext ctx = env.context();
        EXPECT_EQ(Team::change_to(ctx, c.team), c.result);
        EXPECT_EQ(env.game.value("active"), c.active_after);
        EXPECT_TRUE(env.logged(c.log)) << env.log_text();
        int scrolls = 0;
        for (const auto& input : env.game.inputs()) scrolls += input.rfind("scroll", 0) == 0;
        // The total is compared as well as the exact input, so a second scroll in the other
        // direction would also fail the case.
        EXPECT_EQ(scrolls, c.scroll.empty() ? 0 : 1);
        if (!c.scroll.empty()) {
            EXPECT_EQ(env.game.count_inputs(c.scroll), 1);
        }
        if (std::string(c.log) == "队伍编号错误") {
            EXPECT_TRUE(env.game.inputs().empty());  // no walk for a bad number
        }
    }
}

}  // namespace
}  // namespace kv
