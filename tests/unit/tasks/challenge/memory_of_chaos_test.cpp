// Memory of chaos and memory one on the scripted game under the fake clock: the star line, the
// level loop, lost fights, the team set-up's scrolling, the fight watch, rewards and timestamps.
#include "tasks/challenge/memory_of_chaos.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "challenge_scene.h"
#include "module/config/config.h"
#include "support/scaled_client.h"
#include "support/scripted_task_env.h"
#include "tasks/challenge/challenge.h"
#include "tasks/challenge/memory_one.h"

namespace kv {
namespace {

using nlohmann::json;
using test::ScriptedGame;

const char* kChaosDefaults = R"(
forgottenhall_level: [1, 2]
forgottenhall_team1: [["kiana", 1], ["bronya", 0], ["seele", 0], ["welt", -1]]
forgottenhall_team2: [["himeko", 2], ["march", 0], ["natasha", 0], ["gepard", 0]]
forgottenhall_timestamp: 0
daily_memory_one_enable: true
daily_memory_one_team: [["kiana", 0], ["bronya", 0], ["seele", 0], ["welt", 0]]
hotkey_technique: e
hotkey_auto_battle: v
auto_battle_detect_enable: true
notify_template:
  LevelCleared: "{name}已通关至第 {level} 层"
  LevelClearedWithIssue: "{name}已通关至第 {level} 层，但领取奖励失败"
)";

struct ChaosRun {
    std::unique_ptr<test::ScriptedTaskEnv> env;
    double started = 0;
};

ChaosRun chaos_run(const test::ChaosWeek& week, const std::string& extra = "") {
    ChaosRun r{std::make_unique<test::ScriptedTaskEnv>(std::string(kChaosDefaults) + extra)};
    test::build_chaos_week(r.env->game, week);
    r.env->game.show("main");
    r.started = r.env->clock.monotonic();
    TaskContext ctx = r.env->context();
    challenge::start(ctx, "memoryofchaos");
    return r;
}

int count_prefix(const std::vector<std::string>& inputs, const std::string& prefix) {
    return static_cast<int>(std::count_if(inputs.begin(), inputs.end(),
                                          [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
}

// The keys from each "w" hold up to the next hold, without the fight's "v" and "esc".
std::vector<std::vector<std::string>> openings(const std::vector<std::string>& inputs) {
    std::vector<std::vector<std::string>> out;
    for (const auto& s : inputs) {
        if (s == "key w 4") out.emplace_back();
        else if (!out.empty() && s.rfind("key ", 0) == 0 && s != "key v" && s != "key esc") out.back().push_back(s.substr(4));
        else if (!out.empty() && s.rfind("click", 0) == 0 &&
                 std::count(out.back().begin(), out.back().end(), "click") < 3)
            out.back().push_back("click");
    }
    return out;
}

TEST(MemoryOfChaos, StarLines) {
    struct Case {
        std::string line;
        bool full;
    } cases[] = {{"36/36", true},       {"*36/36", true},  {"20/36", false}, {"星数 36/36", false},
                 {"36/36/36", false},   {"", false},       {"12/12", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        test::ChaosWeek week;
        week.star_line = c.line;
        week.stars = {{1, 3}, {2, 3}};  // nothing left to play
        ChaosRun r = chaos_run(week);
        const auto visits = r.env->game.visits();
        const bool entered = std::find(visits.begin(), visits.end(), "memory_of_chaos") != visits.end();
        EXPECT_EQ(entered, !c.full);
        EXPECT_EQ(r.env->logged("混沌回忆未刷新"), c.full);
        EXPECT_EQ(r.env->config().get_double("forgottenhall_timestamp", 0) > 0, c.full) << "full: saved; else nothing cleared";
        EXPECT_TRUE(r.env->sent().empty());
        EXPECT_EQ(std::find(visits.begin(), visits.end(), "moc_setup"), visits.end());
    }
}

TEST(MemoryOfChaos, ClearsTheRangeSkipsFullLevelsAndCollectsTheRewards) {
    test::ChaosWeek week;
    week.stars = {{1, 3}, {2, 0}, {3, 1}};
    week.losses = 0;
    ChaosRun r = chaos_run(week, "forgottenhall_level: [1, 3]\n");
    test::ScriptedTaskEnv& env = *r.env;
    const auto inputs = env.game.inputs();
    EXPECT_EQ(env.game.count_inputs("click 01"), 0) << "three stars: not clicked";
    EXPECT_EQ(env.game.count_inputs("click 02"), 1);
    EXPECT_EQ(env.game.count_inputs("click 03"), 1);
    for (const char* line : {"第01层星数3", "第02层星数0", "第03层星数1", "开始挑战第02层", "进入第1间", "进入第2间"})
        EXPECT_TRUE(env.logged(line)) << line;
    EXPECT_EQ(env.game.count_inputs("scroll 1 x20"), 1) << "scrolled to the top first";
    // Team 1 in room 1, team 2 in room 2, for each of the two levels.
    const auto opened = openings(inputs);
    ASSERT_GE(opened.size(), 2u);
    EXPECT_EQ(opened[0], (std::vector<std::string>{"1", "e", "4", "e", "click", "click", "click"}));
    EXPECT_EQ(opened[1], (std::vector<std::string>{"1", "e", "e", "e", "click", "click", "click"}));
    EXPECT_EQ(count_prefix(inputs, "key v"), 4) << "auto battle switched on in each fight";
    // Both rewards, one notification for level 3 with a picture, the weekly gate saved.
    EXPECT_EQ(env.game.count_inputs("click " + test::asset("forgottenhall/receive.png")), 2);
    ASSERT_EQ(env.sent().size(), 1u);
    EXPECT_EQ(env.sent()[0].content, "混沌回忆已通关至第 3 层");
    EXPECT_EQ(env.sent()[0].level, "all");
    EXPECT_TRUE(env.sent()[0].image);
    EXPECT_GT(env.config().get_double("forgottenhall_timestamp", 0), 0);
}

TEST(MemoryOfChaos, LostFightsSwapTheTeamsOrEndTheLoop) {
    struct Case {
        const char* name;
        int losses;
        bool cleared;
    } cases[] = {{"one loss: the second attempt swaps the teams", 1, true}, {"two losses end the loop", 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ChaosWeek week;
        week.losses = c.losses;
        ChaosRun r = chaos_run(week);
        test::ScriptedTaskEnv& env = *r.env;
        EXPECT_EQ(env.game.value("switched"), 1) << "switch.png on the second attempt";
        EXPECT_TRUE(env.logged("战斗失败"));
        const auto opened = openings(env.game.inputs());
        ASSERT_GE(opened.size(), 2u);
        // The second attempt's room 1 is fought by team 2.
        EXPECT_EQ(opened[1], (std::vector<std::string>{"1", "e", "e", "e", "click", "click", "click"}));
        EXPECT_EQ(env.logged("第02层挑战失败"), !c.cleared);
        EXPECT_EQ(env.sent().size(), c.cleared ? 1u : 0u);
        EXPECT_EQ(env.config().get_double("forgottenhall_timestamp", 0) > 0, c.cleared);
    }
}

TEST(MemoryOfChaos, AFailingLevelEndsTheLoopAndTheClearedOnesAreStillRewarded) {
    test::ChaosWeek week;
    week.stars = {{1, 3}, {2, 0}, {3, 0}, {4, 0}};
    week.wins_first = 2;  // level 02's two rooms
    week.losses = 2;      // both attempts at level 03
    ChaosRun r = chaos_run(week, "forgottenhall_level: [1, 4]\n");
    test::ScriptedTaskEnv& env = *r.env;
    EXPECT_EQ(env.game.count_inputs("click 02"), 1);
    EXPECT_EQ(env.game.count_inputs("click 03"), 2) << "two attempts";
    EXPECT_EQ(env.game.count_inputs("click 04"), 0) << "the loop ended at the failing level";
    EXPECT_TRUE(env.logged("第03层挑战失败"));
    EXPECT_FALSE(env.logged("开始挑战第04层"));
    EXPECT_EQ(env.game.count_inputs("click " + test::asset("forgottenhall/receive.png")), 2);
    ASSERT_EQ(env.sent().size(), 1u);
    EXPECT_EQ(env.sent()[0].content, "混沌回忆已通关至第 2 层");
    EXPECT_GT(env.config().get_double("forgottenhall_timestamp", 0), 0);
}

// The level search scrolls down, then up, 15 times 2 notches each, 6 s apart, in up to 4 passes.
TEST(MemoryOfChaos, LevelSearchScrollsDownThenUp) {
    struct Case {
        const char* name;
        std::string range;
        int first_below;
        int down, up;  // search scrolls
        bool found;
    } cases[] = {
        {"07 never found: no rewards", "[7, 7]", 0, 60, 60, false},
        {"03 below the page: found on the first scroll down", "[3, 3]", 3, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ChaosWeek week;
        week.stars = {{1, 3}, {2, 3}, {3, 3}};
        week.first_below = c.first_below;
        ChaosRun r = chaos_run(week, "forgottenhall_level: " + c.range + "\n");
        test::ScriptedTaskEnv& env = *r.env;
        EXPECT_EQ(env.game.count_inputs("scroll -1 x2"), c.down);
        EXPECT_EQ(env.game.count_inputs("scroll 1 x2"), c.up);
        EXPECT_GE(env.clock.monotonic() - r.started, (c.down + c.up) * 6);
        if (c.found) {
            EXPECT_TRUE(env.logged("第03层星数3"));
            EXPECT_FALSE(env.logged("查找第03层失败"));
        } else {
            EXPECT_TRUE(env.logged("查找第07层失败"));
            EXPECT_TRUE(env.sent().empty());
            EXPECT_EQ(env.config().get_double("forgottenhall_timestamp", 0), 0);
            EXPECT_EQ(env.game.count_inputs("click " + test::asset("share/base/RedExclamationMark.png")), 0);
        }
    }
}

TEST(MemoryOfChaos, PortraitsBelowTheFirstPageAreScrolledToAndBack) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> pages;
        int scrolls;  // down, and as many back up
        bool set_up;
    } cases[] = {
        {"all on the first page", {{"kiana", "bronya", "seele", "welt", "himeko", "march", "natasha", "gepard"}}, 0, true},
        {"gepard one page down", {{"kiana", "bronya", "seele", "welt", "himeko", "march"}, {"natasha"}, {"gepard"}}, 3, true},
        {"gepard after five scrolls", {{"kiana", "bronya", "seele", "welt", "himeko", "march", "natasha"}, {}, {}, {}, {}, {"gepard"}}, 5, true},
        {"gepard missing", {{"kiana", "bronya", "seele", "welt", "himeko", "march", "natasha"}, {}, {}, {}, {}, {}, {"gepard"}}, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ChaosWeek week;
        week.pages = c.pages;
        ChaosRun r = chaos_run(week);
        test::ScriptedTaskEnv& env = *r.env;
        EXPECT_EQ(env.game.count_inputs("scroll -1 x19"), c.scrolls);
        EXPECT_EQ(env.game.count_inputs("scroll 1 x19"), c.set_up ? c.scrolls : 0);
        EXPECT_EQ(env.logged("gepard未找到"), !c.set_up);
        EXPECT_EQ(env.logged("配置队伍失败"), !c.set_up);
        if (!c.set_up) {
            EXPECT_EQ(env.game.value("switched"), 0) << "no second attempt";
            EXPECT_TRUE(env.sent().empty());
        }
    }
}

// The fight watch on its own: the screen it meets and what it answers.
TEST(MemoryOfChaos, FightWatchOutcomes) {
    struct Case {
        const char* name;
        std::vector<std::string> images;  // on the fight's screen
        std::string readout;
        bool result;
        std::vector<std::string> clicked;
        std::string log;
    } cases[] = {
        {"room cleared", {"purefiction/prepare_fight.png"}, "86", true, {}, "进入战斗"},
        {"level's end page", {"forgottenhall/back.png"}, "86", true, {"forgottenhall/back.png"}, "进入战斗"},
        {"lost", {"forgottenhall/back.png", "forgottenhall/again.png"}, "86", false, {"forgottenhall/back.png"}, "进入战斗"},
        {"abandoned", {"forgottenhall/back.png", "forgottenhall/pause.png", "zh_CN/base/confirm.png"}, "86", false,
         {"forgottenhall/back.png", "zh_CN/base/confirm.png"}, "进入战斗"},
        {"a downed character", {}, "0", false, {}, "检测到角色无法战斗"},
        {"nothing ends it", {}, "86", false, {}, "战斗超时"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv env(kChaosDefaults);
        auto s = env.game.screen("fight");
        const cv::Rect boxes[] = {{820, 860, 280, 80}, {1200, 860, 280, 80}, {1500, 860, 200, 60}, {40, 40, 200, 90}};
        for (std::size_t i = 0; i < c.images.size(); ++i)
            s.image(test::asset(c.images[i]), c.images[i] == "purefiction/prepare_fight.png" ? boxes[3] : boxes[i]);
        s.text(c.readout, {265, 940, 60, 35});
        env.game.show("fight");
        TaskContext ctx = env.context();
        challenge::MemoryOfChaos mode(ctx, {}, {}, {1, 1});
        const double start = env.clock.monotonic();
        EXPECT_EQ(mode.check_fight(1800), c.result);
        EXPECT_TRUE(env.logged(c.log)) << env.log_text();
        for (const auto& path : c.clicked) EXPECT_GE(env.game.count_inputs("click " + test::asset(path)), 1) << path;
        if (c.readout == "0") {
            EXPECT_GE(env.game.count_inputs("key esc"), 1);
        }
        if (std::string(c.log) == "战斗超时") {
            EXPECT_GE(env.clock.monotonic() - start, 1805);
            EXPECT_LT(env.clock.monotonic() - start, 1900);
        }
    }
}

TEST(MemoryOfChaos, RewardsAreBoundedAndAMissingMarkIsReported) {
    struct Case {
        const char* name;
        bool red_mark;
        int rewards;
        int claims;
        std::string content, level;
    } cases[] = {
        {"two rewards", true, 2, 2, "混沌回忆已通关至第 2 层", "all"},
        {"a reward that stays", true, 1000, challenge::MAX_REWARD_CLAIMS, "混沌回忆已通关至第 2 层", "all"},
        {"no red mark", false, 2, 0, "混沌回忆已通关至第 2 层，但领取奖励失败", "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ChaosWeek week;
        week.red_mark = c.red_mark;
        week.rewards = c.rewards;
        ChaosRun r = chaos_run(week);
        test::ScriptedTaskEnv& env = *r.env;
        EXPECT_EQ(env.game.count_inputs("click " + test::asset("forgottenhall/receive.png")), c.claims);
        ASSERT_EQ(env.sent().size(), 1u);
        EXPECT_EQ(env.sent()[0].content, c.content);
        EXPECT_EQ(env.sent()[0].level, c.level);
        EXPECT_EQ(env.logged("领取星琼失败"), !c.red_mark);
        EXPECT_GT(env.config().get_double("forgottenhall_timestamp", 0), 0) << "saved after a clear, either way";
    }
}

// The labels' corners and the star regions measured from them hold on any client: a wide one away
// from the screen's origin reads the same stars and plays the same levels.
TEST(MemoryOfChaos, StarsAndLabelsOnBothClientSizes) {
    struct Case {
        cv::Size size;
        cv::Point origin;
    } cases[] = {{{1920, 1080}, {0, 0}}, {{2560, 1440}, {200, 100}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size.width);
        test::ScriptedTaskEnv env(std::string(kChaosDefaults) + "forgottenhall_level: [1, 3]\n");
        test::ChaosWeek week;
        week.stars = {{1, 3}, {2, 0}, {3, 2}};
        test::build_chaos_week(env.game, week);
        env.game.show("main");
        test::ScaledClient client(env.game, c.size, c.origin);
        TaskContext ctx{client, *env.screen, env.config(), env.logger, env.clock, env.hub};
        challenge::start(ctx, "memoryofchaos");
        for (const char* line : {"第01层星数3", "第02层星数0", "第03层星数2"}) EXPECT_TRUE(env.logged(line)) << line;
        EXPECT_EQ(env.game.count_inputs("click 01"), 0);
        EXPECT_EQ(env.game.count_inputs("click 02"), 1);
        EXPECT_EQ(env.game.count_inputs("click 03"), 1);
        ASSERT_EQ(env.sent().size(), 1u);
        EXPECT_EQ(env.sent()[0].content, "混沌回忆已通关至第 3 层");
    }
}

TEST(MemoryOfChaos, AMalformedTeamFailsBeforeAnyInput) {
    test::ScriptedTaskEnv env(std::string(kChaosDefaults) + "forgottenhall_team2: [[\"himeko\", 1], [\"march\", 0]]\n");
    test::build_chaos_week(env.game, {});
    env.game.show("main");
    TaskContext ctx = env.context();
    try {
        challenge::start(ctx, "memoryofchaos");
        ADD_FAILURE() << "no error";
    } catch (const challenge::ChallengeConfigError& e) {
        EXPECT_NE(std::string(e.what()).find("forgottenhall_team2"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(env.game.inputs().empty());
}

TEST(MemoryOne, RepeatsWhileWonAndIsOffWhenSwitchedOff) {
    struct Case {
        const char* name;
        bool enabled;
        int count, losses;
        bool result;
        int fights;
    } cases[] = {
        {"three won", true, 3, 0, true, 3},
        {"a loss skips the rest", true, 3, 1, false, 1},
        {"switched off", false, 3, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv env(std::string(kChaosDefaults) + (c.enabled ? "" : "daily_memory_one_enable: false\n"));
        test::ChaosWeek week;
        week.losses = c.losses;
        test::build_memory_one(env.game, week);
        env.game.show("main");
        TaskContext ctx = env.context();
        EXPECT_EQ(challenge::start_memory_one(ctx, c.count), c.result);
        EXPECT_EQ(env.game.count_inputs("key w 4"), c.fights);
        EXPECT_EQ(env.game.count_inputs("scroll 1 x30"), c.fights) << "to the top before each replay";
        if (!c.enabled) {
            EXPECT_TRUE(env.game.inputs().empty());
        }
        EXPECT_EQ(env.logged("第01层挑战失败"), c.losses > 0);
        EXPECT_TRUE(env.sent().empty());
    }
}

}  // namespace
}  // namespace kv
