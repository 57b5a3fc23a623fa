// The activity task on a scripted activity page: which rows start, check-in claims, double-drop
// counts and the build target's calyx, and the journey-highlights picture.
#include "tasks/activity/activity.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "../build_target_scene.h"
#include "module/config/config.h"
#include "support/scripted_task_env.h"

namespace kv {
namespace {

using G = test::ScriptedGame;

const char* kActivityDefaults = R"(activity_enable: true
activity_journey_highlights_notification_enable: false
activity_dailycheckin_enable: true
activity_gardenofplenty_enable: true
activity_gardenofplenty_instance_type: 拟造花萼（赤）
activity_realmofthestrange_enable: false
activity_planarfissure_enable: true
build_target_enable: false
build_target_scheme: drop
instance_names:
  拟造花萼（金）: 晨钟之蕾
  拟造花萼（赤）: 灼痕之蕾
  侵蚀隧洞: 潮汐之径
  饰品提取: 星砂回廊
)";

struct Call {
    std::string type, name;
    // The number of runs asked for, which the tests compare with the count left on the page.
    int planned;
    bool operator==(const Call&) const = default;
};

// The activity list with `names`; a double-drop page shows "奖励剩余次数" and "{left}/3".
struct ActivityScene {
    ActivityScene(test::ScriptedTaskEnv& env, const std::vector<std::string>& names) : env(env) {
        auto page = env.game.screen("activity");
        // Rows are 40 high and 80 apart, at y 150, 230, 310 and so on, so a click on one cannot
        // fall on its neighbour.
        int y = 150;
        for (const auto& n : names) {
            page.text(n, {60, y, 170, 40});
            // The name is captured by value because the handler runs after the loop variable is
            // gone. The counter records how often the row was opened.
            env.game.on_click("activity", n).then([n](G& g) { g.state["opened_" + n] += 1; });
            y += 80;
        }
        // These two lines are on the page whichever row is open, so all double-drop activities
        // read the same count.
        page.text("奖励剩余次数", {1000, 150, 200, 40});
        page.text("{left}/3", {1250, 150, 80, 40});
        // The game starts on main, so the task has to find its own way to the activity page.
        env.game.show("main");
        // The lambda keeps a pointer to this scene, so the scene must stay alive and must not be
        // moved while process is in use. Setting left to 0 makes a later activity read a spent
        // count. Returning planned reports every run as done.
        process = [this](const std::string& type, const std::string& name, int planned) {
            calls.push_back({type, name, planned});
            this->env.game.state["left"] = 0;
            return planned;
        };
    }
    test::ScriptedTaskEnv& env;
    std::vector<Call> calls;
    InstanceProcess process;
};

TEST(Activities, AReadLineStartsEveryRowItContainsAndSwitchedOffRowsOnlyLog) {
    test::ScriptedTaskEnv env(kActivityDefaults);
    // Check-in is switched off here, while the defaults already have the realm activity off. Both
    // rows must be logged as not enabled, and the check-in row must not be opened.
    env.config().set_value("activity_dailycheckin_enable", false);
    ActivityScene scene(env, {"位面分裂300%", "巡星之礼", "短", "异器盈界"});
    env.game.state["left"] = 2;
    auto ctx = env.context();
    ActivityManager(ctx, scene.process).check_and_run_activities();
    // Both planar-fissure rows start; the second finds the count spent.
    EXPECT_EQ(scene.calls, (std::vector<Call>{{"饰品提取", "星砂回廊", 2}}));
    // The single line on the page was opened twice, yet one call was recorded: the first activity
    // spent both runs, so the second read 0.
    EXPECT_EQ(env.game.value("opened_位面分裂300%"), 2);
    EXPECT_TRUE(env.logged("位面分裂剩余次数：2"));
    EXPECT_FALSE(env.logged("位面分裂300%剩余次数"));
    EXPECT_TRUE(env.logged("巡星之礼未开启"));
    EXPECT_TRUE(env.logged("异器盈界未开启"));
    EXPECT_EQ(env.game.value("opened_巡星之礼"), 0);
    EXPECT_EQ(env.game.shown(), "activity");
}

TEST(Activities, NoActivityListedAndTheTaskSwitchedOff) {
    test::ScriptedTaskEnv env(kActivityDefaults);
    ActivityScene scene(env, {"短"});
    auto ctx = env.context();
    Activity::start(ctx, scene.process);
    EXPECT_TRUE(env.logged("未检测到任何活动"));
    env.config().set_value("activity_enable", false);
    // Clearing the record limits the last check to the second start, which must send no input at
    // all.
    env.game.clear_inputs();
    Activity::start(ctx, scene.process);
    EXPECT_TRUE(env.logged("活动未开启"));
    EXPECT_TRUE(env.game.inputs().empty());
}

// A line whose part before the slash is not a number is passed over: "x/4" then "2/3" gives 2, and
// "x/4" alone gives 0. Spaces around the number are ignored, so " 12 /12" gives 12.
TEST(Activities, RemainingCountIsTheNumberBeforeTheFirstSlash) {
    struct Case {
        std::vector<std::string> lines;
        int count;
    } cases[] = {
        {{"奖励剩余次数", "3/4"}, 3},
        {{"x/4", "2/3"}, 2},
        {{"x/4"}, 0},
        {{"奖励剩余次数"}, 0},
        {{" 12 /12"}, 12},
    };
    for (const auto& c : cases) EXPECT_EQ(DoubleActivity::remaining_count(c.lines), c.count) << c.lines.front();
}

TEST(Activities, CheckInClaimsEveryWaitingReward) {
    test::ScriptedTaskEnv env(kActivityDefaults);
    // The row carries a suffix after the activity's name, so it has to be recognised by the part
    // it contains.
    ActivityScene scene(env, {"巡光之礼·第二期"});
    auto page = env.game.screen("activity");
    // Starting from 3 rewards, the first button image shows at 3 and 2 and the second at 1. One
    // run therefore has to claim through both images, and at 0 neither shows, so claiming ends.
    page.image(CheckInActivity::RECEIVE_PATH, {1500, 800, 160, 50}).only_if([](const G& g) { return g.value("rewards") > 1; });
    page.image(CheckInActivity::RECEIVE2_PATH, {1500, 880, 160, 50}).only_if([](const G& g) { return g.value("rewards") == 1; });
    page.image(CheckInActivity::CLOSE_PATH, {900, 1000, 120, 40}).only_if([](const G& g) { return g.flag("popup"); });
    for (const char* path : {CheckInActivity::RECEIVE_PATH, CheckInActivity::RECEIVE2_PATH})
        env.game.on_click("activity", path).then([](G& g) {
            // Each claim takes one reward and opens a popup; closing it is a separate click, so
            // three claims need three closes.
            g.state["rewards"] -= 1;
            g.state["popup"] = 1;
        });
    env.game.on_click("activity", CheckInActivity::CLOSE_PATH).then([](G& g) { g.state["popup"] = 0; });
    env.game.state["rewards"] = 3;
    auto ctx = env.context();
    ActivityManager(ctx, scene.process).check_and_run_activities();
    EXPECT_EQ(env.game.value("rewards"), 0);
    EXPECT_EQ(env.game.count_inputs(std::string("click ") + CheckInActivity::CLOSE_PATH), 3);
    EXPECT_TRUE(env.logged("领取巡光之礼奖励完成"));
}

TEST(Activities, TheBuildTargetsCalyxReplacesTheUsersChoice) {
    test::ScriptedTaskEnv env(kActivityDefaults);
    env.config().set_value("build_target_enable", true);
    test::ListScene list(env, test::rows_for({{"凝滞虚影", "雾隐之形"}, {"拟造花萼（赤）", "寒枝之蕾"}}));
    // The targets must be read before the manager runs. Only the second entry is of the calyx type
    // chosen in the settings, and its name replaces the user's own from instance_names.
    test::read_list(env, list, {{"凝滞虚影", "雾隐之形"}, {"拟造花萼（赤）", "寒枝之蕾"}});
    ActivityScene scene(env, {"花藏繁生"});
    env.game.state["left"] = 3;
    auto ctx = env.context();
    ActivityManager(ctx, scene.process).check_and_run_activities();
    EXPECT_EQ(scene.calls, (std::vector<Call>{{"拟造花萼（赤）", "寒枝之蕾", 3}}));
    EXPECT_TRUE(env.logged("活动使用培养目标副本: 拟造花萼（赤） - 寒枝之蕾"));

    // Only other types listed: the user's own calyx.
    env.config().set_value("activity_gardenofplenty_instance_type", "拟造花萼（金）");
    // The runner left the count at 0 after the first run, so it is set again.
    env.game.state["left"] = 1;
    ActivityManager(ctx, scene.process).check_and_run_activities();
    // The scene keeps the calls of both runs, so the last one is checked.
    EXPECT_EQ(scene.calls.back(), (Call{"拟造花萼（金）", "晨钟之蕾", 1}));
}

TEST(Activities, JourneyHighlightsStackTheNewPartOfEachFrame) {
    test::ScriptedTaskEnv env(kActivityDefaults);
    env.game.show("main");
    auto ctx = env.context();
    // Flat scripted frames: the anchor answer comes from the test, at row 100 of the second
    // frame and lost in the third.
    int calls = 0;
    // The matcher returns a score and the place of the anchor in the new frame: 0.9 counts as
    // found, 0.5 as lost, which ends the stacking.
    const auto picture = Activity::take_journey_highlights_screenshot(ctx, [&](const cv::Mat& frame, const cv::Mat& anchor) {
        ++calls;
        EXPECT_EQ(anchor.rows, 80);
        EXPECT_EQ(frame.rows, 520);  // the top 80 per cent of 650 rows
        return calls == 1 ? std::make_pair(0.9, cv::Point(0, 100)) : std::make_pair(0.5, cv::Point(0, 0));
    });
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->cols, 1260);
    // The 80-row anchor found at row 100 ends at row 180, and everything above that is already in
    // the picture. The second frame adds 650 - 180 = 470 rows, 1120 in all, and the third adds
    // none.
    EXPECT_EQ(picture->rows, 650 + (650 - 180));
    EXPECT_EQ(env.game.count_inputs("scroll -1 x12"), 2);
    EXPECT_EQ(env.game.shown(), "reward_guide");

    // Here the anchor is never found with a usable score, and the notice must still go out with a
    // picture.
    Activity::send_journey_highlights_notification(ctx, [](const cv::Mat&, const cv::Mat&) {
        return std::make_pair(0.1, cv::Point(0, 0));
    });
    const auto sent = env.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].content, "活动日历提醒");
    EXPECT_TRUE(sent[0].image);
}

}  // namespace
}  // namespace kv
