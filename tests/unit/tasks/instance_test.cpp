// Instance runs on the scripted instance scene: outcomes by type, the relic bag, time-outs,
// locked instances, connection dialogs during a fight; support borrowing; the weekly echo of war.
#include "tasks/power/instance.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "instance_scene.h"
#include "module/config/config.h"
#include "platform/cancellation.h"
#include "platform/clock.h"
#include "support/connection_dialogs.h"
#include "support/scaled_client.h"
#include "support/scripted_task_env.h"
#include "tasks/power/character.h"
#include "tasks/power/echoofwar.h"
#include "tasks/power/power.h"

namespace kv {
namespace {

using test::ScriptedGame;

const char* kInstanceDefaults = R"(instance_names:
  拟造花萼（金）: 晨钟之蕾
  拟造花萼（赤）: 灼痕之蕾
  凝滞虚影: 雾隐之形
  侵蚀隧洞: 潮汐之径
  饰品提取: 星砂回廊
  历战余响: 残响的尽头
instance_team_enable: false
tp_before_instance: false
auto_battle_detect_enable: true
hotkey_auto_battle: v
break_down_level_four_relicset: false
borrow_enable: false
borrow_character_enable: false
borrow_friends: []
borrow_scroll_times: 3
daily_tasks: []
echo_of_war_timestamp: 0
build_target_enable: false
notify_template:
  InstanceNotCompleted: "副本未完成：{error}"
  RelicBagFull: "遗器背包已满"
)";

int fights(const ScriptedGame& g) {
    return g.value("fights");
}

TEST(InstanceRun, OutcomesByType) {
    struct Case {
        const char* name;
        std::string type;
        int attempts, runs;
        std::map<std::string, int> state;
        bool result;
        int fights;
        std::string log;     // a line the run logs
        std::string notice;  // the error notice sent, "" for none
    } cases[] = {
        {"two won calyx runs", "拟造花萼（金）", 3, 2, {}, true, 2, "副本任务完成", ""},
        {"calyx lost in the second of three", "拟造花萼（金）", 2, 3, {{"lose_at", 2}}, false, 2, "战斗失败", ""},
        {"ornaments lost and entered again",
         "饰品提取",
         1,
         3,
         {{"lose_at", 2}, {"immersifier", 3}},
         true,
         4,
         "复活后重新进入副本饰品提取 - 星砂回廊，剩余2轮",
         ""},
        {"bag full, salvaged", "侵蚀隧洞", 1, 1, {{"bag_full_start", 1}, {"relics", 5}}, true, 1, "遗器分解完成", ""},
        {"bag full, nothing to salvage",
         "侵蚀隧洞",
         1,
         1,
         {{"bag_full_start", 1}},
         false,
         0,
         "不存在可分解的遗器",
         "遗器背包已满"},
        {"bag full during the fight, salvaged",
         "侵蚀隧洞",
         1,
         1,
         {{"bag_full_fight", 1}, {"relics", 2}},
         false,
         1,
         "战斗中检测到遗器已满并完成分解，返回战斗失败状态",
         ""},
        {"a fight that never ends", "凝滞虚影", 1, 1, {{"never_end", 1}}, false, 1, "战斗超时", ""},
        {"locked instance", "凝滞虚影", 1, 1, {{"locked", 1}}, false, 0, "", "副本未完成：指定副本未解锁"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv env(kInstanceDefaults);
        test::instance_scene(env.game);
        env.game.state = c.state;
        env.game.state["stamina"] = 240;
        env.game.show("main");
        std::string name = env.config().get_value("instance_names")[c.type].get<std::string>();
        if (c.state.count("locked")) name = "锁住之地";
        TaskContext ctx = env.context();
        const double start = env.clock.monotonic();
        EXPECT_EQ(Instance(ctx).run(c.type, name, c.attempts, c.runs), c.result);
        EXPECT_EQ(fights(env.game), c.fights);
        if (!c.log.empty()) {
            EXPECT_TRUE(env.logged(c.log)) << env.log_text();
        }
        const auto sent = env.sent();
        if (c.notice.empty()) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].content, c.notice);
            EXPECT_EQ(sent[0].level, "error");
            EXPECT_TRUE(sent[0].image);
        }
        if (c.state.count("never_end")) {
            EXPECT_GE(env.clock.monotonic() - start, Instance::FIGHT_TIMEOUT);
        }
        if (c.result) {
            EXPECT_EQ(env.game.shown(), "main");
            EXPECT_EQ(env.game.count_inputs("click ./assets/images/zh_CN/fight/fight_exit.png"), 1);
            EXPECT_EQ(env.game.value("attempts"), c.attempts);
        } else {
            EXPECT_FALSE(env.logged("副本任务完成"));
        }
    }
}

// The red calyx's rows have their "传送" or "追踪" right of and above the name: the default one is
// fought; the locked one below it is tracked, reported and costs nothing (the row above's "传送",
// right of and above its name too, lies farther).
TEST(InstanceRun, RedCalyxRowsAreReadUpwards) {
    struct Case {
        const char* name;
        bool result;
        int fights;
        int tracked;
        std::string notice;
    } cases[] = {
        {"灼痕之蕾", true, 1, 0, ""},
        {"寒枝之蕾", false, 0, 1, "副本未完成：指定副本未解锁"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv env(kInstanceDefaults);
        test::instance_scene(env.game);
        env.game.state["stamina"] = 240;
        env.game.show("main");
        TaskContext ctx = env.context();
        EXPECT_EQ(Instance(ctx).run("拟造花萼（赤）", c.name, 1, 1), c.result) << env.log_text();
        EXPECT_EQ(fights(env.game), c.fights);
        EXPECT_EQ(env.game.value("stamina"), 240 - 10 * c.fights);
        EXPECT_EQ(env.game.count_inputs("click 追踪"), c.tracked);
        EXPECT_FALSE(env.logged("未找到指定副本"));
        const auto sent = env.sent();
        ASSERT_EQ(sent.size(), c.notice.empty() ? 0u : 1u);
        if (!c.notice.empty()) {
            EXPECT_EQ(sent[0].content, c.notice);
        }
    }
}

// A connection dialog 20 s into the first of two fights: after "retry" the game reconnects and the
// fight goes on to its end, so both runs are played; after "relogin" the fight is gone and counts
// as lost at once, not after the fight's time-out.
TEST(InstanceRun, ConnectionDialogsDuringAFight) {
    struct Case {
        const char* name;
        test::Dialog dialog;
        bool result;
        int fights;
        std::string log;
    } cases[] = {
        {"retry", test::Dialog::retry, true, 2, "检测到游戏连接提示，点击确认：网络连接超时，请点击确认重试"},
        {"relogin", test::Dialog::relogin, false, 1, "登录状态已失效，本次战斗按失败处理"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv env(kInstanceDefaults);
        test::instance_scene(env.game);
        test::connection_dialogs(env.game, "fight");
        env.game.after("fight", 20)
            .when([](const ScriptedGame& s) { return !s.flag("dialog_shown"); })
            .to(test::dialog_over("fight", c.dialog))
            .then([](ScriptedGame& s) { s.state["dialog_shown"] = 1; });
        env.game.state["stamina"] = 240;
        env.game.show("main");
        TaskContext ctx = env.context();
        const double start = env.clock.monotonic();
        EXPECT_EQ(Instance(ctx).run("拟造花萼（金）", "晨钟之蕾", 1, 2), c.result) << env.log_text();
        EXPECT_EQ(fights(env.game), c.fights);
        EXPECT_EQ(env.game.value("dialogs_confirmed"), 1);
        EXPECT_TRUE(env.logged(c.log)) << env.log_text();
        EXPECT_FALSE(env.logged("战斗超时"));
        EXPECT_LT(env.clock.monotonic() - start, 600);
    }
}

TEST(InstanceRun, AutoBattleIsSwitchedOnWhenTheIndicatorShows) {
    test::ScriptedTaskEnv env(kInstanceDefaults);
    test::instance_scene(env.game);
    env.game.state["stamina"] = 240;
    env.game.show("main");
    TaskContext ctx = env.context();
    EXPECT_TRUE(Instance(ctx).run("凝滞虚影", "雾隐之形", 1, 1));
    EXPECT_EQ(env.game.count_inputs("key v"), 1);
    EXPECT_TRUE(env.logged("尝试开启自动战斗"));
}

// The arrival and the fight's end are read within a look of showing, not at the next of the
// probes 2 s apart; what a probe does besides looking (the auto-battle key) keeps its pace.
TEST(InstanceRun, TheArrivalAndTheFightsEndAreReadAsSoonAsTheyShow) {
    const double look = platform::kLookAgainStep + 1e-6;
    {
        SCOPED_TRACE("arrival after a 3.35 s teleport");
        test::ScriptedTaskEnv env(kInstanceDefaults);
        double clicked_at = 0, started_at = 0;
        env.game.on_click("guide3", "传送").to("teleport").then([&](ScriptedGame& g) {
            g.state["attempts"] = 1;
            clicked_at = env.clock.monotonic();
        });
        env.game.after("teleport", 3.35).to("arrival");
        env.game.on_click("arrival", "挑战").to("team").then([&](ScriptedGame&) { started_at = env.clock.monotonic(); });
        test::instance_scene(env.game);
        env.game.state["stamina"] = 240;
        env.game.show("main");
        TaskContext ctx = env.context();
        EXPECT_TRUE(Instance(ctx).run("凝滞虚影", "雾隐之形", 1, 1));
        // "挑战" is clicked 1 s after the arrival was read.
        const double read_after = started_at - clicked_at - 1;
        EXPECT_GE(read_after, 3.35);
        EXPECT_LE(read_after, 3.35 + look);
    }
    for (const bool won : {true, false}) {
        SCOPED_TRACE(won ? "a fight won after 41.05 s" : "a fight lost after 41.05 s");
        test::ScriptedTaskEnv env(kInstanceDefaults);
        const double ends_after = 41.05;
        env.game.after("fight", ends_after).to(won ? "result" : "failed");
        test::instance_scene(env.game);
        env.game.show("fight");
        TaskContext ctx = env.context();
        const double start = env.clock.monotonic();
        EXPECT_EQ(Instance(ctx).wait_fight(1), won);
        // A probe takes 0.2 s (its relic-bag looks): probes from 5 s on, each 2 s after the last
        // one's end, would read the end at 42.4 s.
        EXPECT_GE(env.clock.monotonic() - start, ends_after);
        EXPECT_LE(env.clock.monotonic() - start, ends_after + look);
        EXPECT_EQ(env.game.count_inputs("key v"), 1);
    }
}

// The ornament team's empty slots are filled from the first preset team, whose place is a point
// of the client area: found on clients of other sizes, shapes and places on the screen.
TEST(InstanceRun, OrnamentTeamTakesTheFirstPresetOnEveryClient) {
    for (const test::ClientShape& c : test::kClientShapes) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv env(kInstanceDefaults);
        test::instance_scene(env.game);
        test::ornament_slots(env.game);
        env.game.state = {{"stamina", 240}, {"immersifier", 0}};
        env.game.show("main");
        test::ScaledClient client(env.game, c.size, c.origin);
        TaskContext ctx{client, *env.screen, env.config(), env.logger, env.clock, env.hub};
        EXPECT_TRUE(Instance(ctx).run("饰品提取", "星砂回廊", 1, 1)) << env.log_text();
        EXPECT_EQ(env.game.value("preset"), 1);
        EXPECT_EQ(fights(env.game), 1);
    }
}

TEST(InstanceRun, NameWithoutTheInstanceIsSwitchedOff) {
    test::ScriptedTaskEnv env(kInstanceDefaults);
    TaskContext ctx = env.context();
    EXPECT_FALSE(Instance(ctx).run("拟造花萼（金）", "无", 1, 1));
    EXPECT_TRUE(env.game.inputs().empty());
}

TEST(CharacterBorrow, SupportListOutcomes) {
    const std::string daily = R"({"使用支援角色并获得战斗胜利1次": true, "完成1次每日任务": true})";
    struct Case {
        const char* name;
        int page;
        bool full, cancel;
        nlohmann::json friends;
        std::string daily;
        bool forced;
        bool result;
        bool supported;
        bool daily_done;  // the daily entry reads false afterwards
    } cases[] = {
        {"second page", 1, false, false, nlohmann::json::parse(R"([["1001", "星友"]])"), daily, false, true, true,
         true},
        {"any owner", 0, false, false, nlohmann::json::parse(R"([["None", "x"], ["1001", ""]])"), daily, false, true,
         true, true},
        {"full notice, then joined", 0, true, false, nlohmann::json::parse(R"([["1001", "星友"]])"), daily, false, true,
         true, true},
        {"cancelled every pass", 0, false, true, nlohmann::json::parse(R"([["1001", "星友"]])"), daily, false, false,
         false, false},
        {"not on the list", 0, false, false, nlohmann::json::parse(R"([["1002", "星友"], "bad"])"), daily, false, false,
         false, false},
        {"daily done, not forced", 0, false, false, nlohmann::json::parse(R"([["1001", "星友"]])"), "[]", false, true,
         false, false},
        {"daily done, forced", 0, false, false, nlohmann::json::parse(R"([["1001", "星友"]])"), "[]", true, true, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv env(kInstanceDefaults);
        test::instance_scene(env.game);
        test::support_list(env.game, "1001", "星友", c.page, c.full, c.cancel);
        env.config().set_value("borrow_enable", true);
        env.config().set_value("borrow_character_enable", c.forced);
        env.config().set_value("borrow_friends", c.friends);
        env.config().set_value("borrow_scroll_times", 3);
        env.config().set_value("daily_tasks", nlohmann::json::parse(c.daily));
        env.game.show("team");
        TaskContext ctx = env.context();
        EXPECT_EQ(Character::borrow(ctx), c.result);
        EXPECT_EQ(env.game.flag("supported"), c.supported);
        const nlohmann::json after = env.config().get_value("daily_tasks");
        if (c.daily_done) {
            EXPECT_EQ(after["使用支援角色并获得战斗胜利1次"], false);
        }
        if (!c.result) {
            EXPECT_EQ(env.game.shown(), "team");  // the list was closed
            EXPECT_EQ(env.game.count_inputs("key esc"), 1);
            EXPECT_TRUE(env.logged("支援列表中没有找到要借用的角色")) << env.log_text();
        }
    }
    // After a successful borrow the daily entry is done: the next borrow does nothing.
    test::ScriptedTaskEnv env(kInstanceDefaults);
    test::instance_scene(env.game);
    test::support_list(env.game, "1001", "星友", 0, false, false);
    env.config().set_value("borrow_enable", true);
    env.config().set_value("borrow_friends", nlohmann::json::parse(R"([["1001", "星友"]])"));
    env.config().set_value("daily_tasks", nlohmann::json::parse(daily));
    env.game.show("team");
    TaskContext ctx = env.context();
    EXPECT_TRUE(Character::borrow(ctx));
    env.game.clear_inputs();
    EXPECT_TRUE(Character::borrow(ctx));
    EXPECT_TRUE(env.game.inputs().empty());
}

// The support list read through a game client larger than the reference and away from the
// screen's origin: the portrait found in the scaled capture is clicked at its place in the
// client, and a friend's name is looked for beside it.
TEST(CharacterBorrow, TheListOnAClientAwayFromTheOriginAndLargerThanTheReference) {
    struct Case {
        const char* name;
        nlohmann::json friends;
    } cases[] = {
        {"the named friend's copy", nlohmann::json::parse(R"([["1001", "星友"]])")},
        {"any owner's copy (the portrait clicked)", nlohmann::json::parse(R"([["1001", ""]])")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv env(kInstanceDefaults);
        test::instance_scene(env.game);
        test::support_list(env.game, "1001", "星友", 0, false, false);
        env.config().set_value("borrow_enable", true);
        env.config().set_value("borrow_character_enable", true);
        env.config().set_value("borrow_friends", c.friends);
        env.game.show("team");
        test::ScaledClient wide(env.game, {2560, 1440}, {200, 100});
        TaskContext ctx{wide, *env.screen, env.config(), env.logger, env.clock, env.hub};
        EXPECT_TRUE(Character::borrow(ctx)) << env.log_text();
        EXPECT_TRUE(env.game.flag("supported"));
    }
}

TEST(CharacterBorrow, AListWhoseTitleIsNotReadEndsTheBorrowWithAnError) {
    test::ScriptedTaskEnv env(kInstanceDefaults);
    test::instance_scene(env.game);
    test::support_list(env.game, "1001", "星友", 0, false, false);
    env.config().set_value("borrow_enable", true);
    env.config().set_value("borrow_character_enable", true);
    env.config().set_value("borrow_friends", nlohmann::json::parse(R"([["1001", "星友"]])"));
    env.game.state["title_unread"] = 1;
    env.game.show("team");
    TaskContext ctx = env.context();
    EXPECT_FALSE(Character::borrow(ctx));
    EXPECT_FALSE(env.game.flag("picked"));
    EXPECT_TRUE(env.logged("支援列表没有打开")) << env.log_text();
}

TEST(Echoofwar, PlaysUpToTheRewardsLeft) {
    struct Case {
        const char* name;
        int left, stamina;
        std::optional<bool> result;
        int fights, attempts;
    } cases[] = {
        {"2 left, 45 stamina", 2, 45, true, 1, 1},
        {"3 left, 200 stamina", 3, 200, true, 1, 3},
        {"none left", 0, 200, true, 0, 0},
        {"too little stamina", 2, 20, std::nullopt, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv env(kInstanceDefaults);
        test::instance_scene(env.game);
        env.game.screen("guide3").text("历战余响", {900, 300, 160, 40}).only_if([](const ScriptedGame& s) {
            return s.value("type") == 5;
        });
        env.game.screen("guide3")
            .text("本周可领取奖励次数：{left}/3", {1100, 300, 400, 40})
            .only_if([](const ScriptedGame& s) { return s.value("type") == 5; });
        env.game.state = {{"left", c.left}, {"stamina", c.stamina}};
        env.game.show("main");
        TaskContext ctx = env.context();
        EXPECT_EQ(Echoofwar::start(ctx), c.result);
        EXPECT_EQ(fights(env.game), c.fights);
        if (c.fights) {
            EXPECT_EQ(env.game.value("attempts"), c.attempts);
        }
        const bool stored = env.config().get_double("echo_of_war_timestamp") > 0;
        EXPECT_EQ(stored, c.left == 0);
    }
}

// An interrupt during a fight (the runner's Ctrl+C) is no failed run: it passes through the
// fight wait, the instance run, the stamina plan's per-entry guard and the echo of war's guard.
TEST(InstanceRun, AnInterruptDuringTheFightPassesThroughEveryGuard) {
    const char* entries[] = {"instance", "plan", "echo"};
    for (const char* entry : entries) {
        SCOPED_TRACE(entry);
        test::ScriptedTaskEnv env(std::string(kInstanceDefaults) +
                                  "power_plan: []\ninstance_names_challenge_count: {}\n");
        test::instance_scene(env.game);
        env.game.screen("guide3").text("历战余响", {900, 300, 160, 40}).only_if([](const ScriptedGame& s) {
            return s.value("type") == 5;
        });
        env.game.screen("guide3")
            .text("本周可领取奖励次数：2/3", {1100, 300, 400, 40})
            .only_if([](const ScriptedGame& s) { return s.value("type") == 5; });
        env.game.after("fight", 20).then([](ScriptedGame&) { platform::cancellation().cancel(); });
        env.game.state["stamina"] = 240;
        env.game.show("main");
        env.config().set_value("power_plan", nlohmann::json::parse(R"([["凝滞虚影", "雾隐之形", 1]])"));
        TaskContext ctx = env.context();
        const std::string which = entry;
        if (which == "instance") {
            EXPECT_THROW(Instance(ctx).run("凝滞虚影", "雾隐之形", 1, 1), platform::Cancelled);
        } else if (which == "plan") {
            EXPECT_THROW(Power(ctx).execute_power_plan(), platform::Cancelled);
            // The plan was not written back as if the entry had failed.
            EXPECT_EQ(env.config().get_value("power_plan").size(), 1u);
        } else {
            EXPECT_THROW(Echoofwar::start(ctx), platform::Cancelled);
        }
        platform::cancellation().reset();
        EXPECT_FALSE(env.logged("战斗超时"));
        EXPECT_FALSE(env.logged("执行体力计划时出错"));
        EXPECT_FALSE(env.logged("历战余响失败"));
    }
}

}  // namespace
}  // namespace kv
