// The currency wars match loop on the scripted game under the fake clock: whole matches, restarts,
// connection dialogs during a fight,
// unstarted matches, the loop's order and limit, failing planning turns, the stage selection,
// the planning turn's own steps, the reward sweep and the continue and result screens.

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cw_fixture.h"
#include "support/connection_dialogs.h"

namespace kv {
namespace {

using test::CwTest;

class CurrencyWarsMatch : public CwTest {};

TEST_F(CurrencyWarsMatch, DefaultStrategyPlaysTwoTurnsToAWin) {
    scene.characters = {{"丹恒", {"forward", "3"}}, {"三月七", {"backward", "2"}}};
    scene.front[0] = "丹恒";
    scene.bench[0] = "三月七";
    scene.build();
    war()->start();

    // With one front candidate the back-only character fills the second front place.
    EXPECT_EQ(scene.events, (std::vector<std::string>{"match", "drag 2:0 -> 0:1", "fight 1-1", "fight 1-2", "home"}));
    EXPECT_EQ(scene.front[1], "三月七");
    for (const char* line : {"准备货币战争", "当前关卡阶段: 1-1", "当前关卡阶段: 1-2", "本次对局结果：胜利",
                             "已返回货币战争首页", "本次货币战争用时："})
        EXPECT_TRUE(env.logged(line)) << line;
    // One "v" per fight, nothing bought, no button left down.
    EXPECT_EQ(count("key v"), 2);
    EXPECT_EQ(events("shop open"), 0);
    EXPECT_TRUE(env.game.held().empty());
    const auto sent = env.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].content, "货币战争已完成");
    EXPECT_EQ(sent[0].level, "all");
    EXPECT_TRUE(sent[0].image);
    // The result page's capture went out, then was cleared.
    EXPECT_EQ(env.game.visits().back(), "currency_wars_homepage");
}

TEST_F(CurrencyWarsMatch, LossAndUnstartedMatchesNotifyTheError) {
    struct Case {
        const char* what;
        bool win, start_button;
        const char* log;
    } cases[] = {{"a lost match", false, true, "本次对局结果：失败"},
                 {"no start button", true, false, "未找到开始对局按钮，结束任务"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScriptedTaskEnv e(test::kCwDefaults);
        e.game.state["level"] = 3;
        test::CwScene s(e.game);
        s.characters = {{"丹恒", {"forward", "3"}}};
        s.front[0] = "丹恒";
        s.win = c.win;
        s.start_button = c.start_button;
        s.build();
        TaskContext context = e.context();
        CurrencyWars(context).start();
        EXPECT_TRUE(e.logged(c.log));
        const auto sent = e.sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].content, "货币战争未完成");
        EXPECT_EQ(sent[0].level, "error");
        EXPECT_TRUE(sent[0].image);
    }
}

// A connection dialog in the first fight once auto battle is on: after "retry" the game
// reconnects and the match is played to its win; after "relogin" the game has left the match,
// which ends at once as not completed (not at the loop's two-hour limit).
TEST_F(CurrencyWarsMatch, ConnectionDialogsDuringAFight) {
    struct Case {
        const char* name;
        test::Dialog dialog;
        std::vector<std::string> events;
        const char* log;
        const char* sent;
    } cases[] = {
        {"retry",
         test::Dialog::retry,
         {"match", "fight 1-1", "fight 1-2", "home"},
         "本次对局结果：胜利",
         "货币战争已完成"},
        {"relogin", test::Dialog::relogin, {"match", "fight 1-1"}, "登录状态已失效，货币战争本次对局未完成", "货币战争未完成"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv e(test::kCwDefaults);
        e.game.state["level"] = 3;
        e.game.capture_cost = 0.01;
        test::CwScene s(e.game);
        s.characters = {{"丹恒", {"forward", "3"}}};
        s.front[0] = "丹恒";
        s.build();
        test::connection_dialogs(e.game, "cw_battle");
        e.game.after("cw_battle", 2)
            .when([](const test::ScriptedGame& g) { return g.flag("auto") && !g.flag("dialog_shown"); })
            .to(test::dialog_over("cw_battle", c.dialog))
            .then([](test::ScriptedGame& g) { g.state["dialog_shown"] = 1; });
        TaskContext context = e.context();
        const double before = e.clock.monotonic();
        CurrencyWars(context).start();
        EXPECT_EQ(s.events, c.events) << e.log_text();
        EXPECT_EQ(e.game.value("dialogs_confirmed"), 1);
        EXPECT_TRUE(e.logged("检测到游戏连接提示，点击确认：")) << e.log_text();
        EXPECT_TRUE(e.logged(c.log)) << e.log_text();
        EXPECT_LT(e.clock.monotonic() - before, 900);
        const auto sent = e.sent();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().content, c.sent);
    }
}

TEST_F(CurrencyWarsMatch, AMatchReachingHomeWithoutAResultIsNotWon) {
    scene.build();
    env.game.show("cw_result2");
    auto w = war();
    EXPECT_FALSE(w->loop());
    EXPECT_TRUE(env.logged("本次对局结果：未知"));
    EXPECT_FALSE(w->result.has_value());
}

TEST_F(CurrencyWarsMatch, RestartsUntilAMatchEndsWithoutOneAndStopsAfterTwenty) {
    // Aglaea without 阿格莱雅 on stage 1-1 gives up and restarts every match.
    set("currencywars_strategy", "aglaea");
    scene.characters = {{"丹恒", {"forward", "3"}}};
    scene.front[0] = "丹恒";
    scene.build();
    auto w = war();
    EXPECT_FALSE(w->run());
    EXPECT_EQ(events("match"), CurrencyWars::MAX_RESTARTS);
    EXPECT_EQ(events("gave up"), CurrencyWars::MAX_RESTARTS);
    EXPECT_EQ(events("fight 1-1"), 0);
    EXPECT_TRUE(env.logged("未能获得阿格莱雅，尝试重开"));
    EXPECT_TRUE(env.logged("货币战争已连续重开 20 次，停止重开"));
    EXPECT_TRUE(w->last_run_started());

    // The second match finds 阿格莱雅 in the shop: one restart, then the match is played.
    test::ScriptedTaskEnv e(test::kCwDefaults + std::string("currencywars_strategy: aglaea\n"));
    e.game.state["level"] = 3;
    e.game.state["money"] = 0;
    test::CwScene s(e.game);
    s.characters = {{"丹恒", {"forward", "3"}}, {"阿格莱雅", {"forward", "1"}}};
    s.front[0] = "丹恒";
    s.offers = {{{"阿格莱雅"}}};
    s.build();
    int matches = 0;
    s.on_start = [&](test::CwScene& scene_) {
        // Money for one 阿格莱雅 from the second match on.
        scene_.game.state["money"] = ++matches >= 2 ? 1 : 0;
        scene_.win = true;
    };
    TaskContext context = e.context();
    CurrencyWars again(context);
    EXPECT_TRUE(again.run());
    EXPECT_EQ(matches, 2);
    EXPECT_EQ(std::count(s.events.begin(), s.events.end(), "buy 阿格莱雅"), 1);
}

TEST_F(CurrencyWarsMatch, UnfinishedMatchIsSettledThroughTheLoopFirst) {
    scene.open_match = true;
    scene.characters = {{"丹恒", {"forward", "3"}}};
    scene.front[0] = "丹恒";
    scene.build();
    EXPECT_TRUE(war()->run());
    EXPECT_TRUE(env.logged("检测到未结算的对局，放弃并结算中"));
    ASSERT_GE(scene.events.size(), 3u);
    EXPECT_EQ(scene.events[0], "settled");
    EXPECT_EQ(scene.events[1], "home");
    EXPECT_EQ(scene.events[2], "match");
}

TEST_F(CurrencyWarsMatch, LoopGivesUpAfterTwoHours) {
    scene.build();
    env.game.show("cw_nothing");
    const double started = env.clock.monotonic();
    EXPECT_FALSE(war()->loop());
    EXPECT_TRUE(env.logged("货币战争主循环超时（120分钟），强制退出"));
    EXPECT_GT(env.clock.monotonic() - started, 7200);
    EXPECT_LT(env.clock.monotonic() - started, 7210);
}

TEST_F(CurrencyWarsMatch, AFailingPlanningTurnSavesTheCaptureAndGivesUp) {
    // No level, no limit panel: the character limit cannot be read.
    scene.characters = {{"丹恒", {"forward", "3"}}};
    scene.front[0] = "丹恒";
    scene.build();
    env.game.clear_screen("cw_planning");
    env.game.screen("cw_planning").image("./assets/images/screen/currency_wars/exit.png", {20, 45, 60, 40});
    env.game.screen("cw_planning").text("1-1", {420, 60, 100, 36}).text("{money}", {1570, 895, 100, 50});
    env.game.show("cw_planning");
    auto w = war();
    EXPECT_FALSE(w->loop());
    EXPECT_TRUE(env.logged("货币战争主循环出现异常：无法解析角色上限信息，尝试退出"));
    EXPECT_TRUE(env.logged("已保存调试截图至 "));
    EXPECT_EQ(events("gave up"), 1);
    EXPECT_EQ(events("home"), 1);
    ASSERT_TRUE(std::filesystem::exists(w->debug_dir));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(w->debug_dir), {}), 1);

    // Two captures within one second are both kept.
    env.game.capture_cost = 0;
    w->save_debug_capture();
    w->save_debug_capture();
    std::vector<std::string> names;
    for (const auto& f : std::filesystem::directory_iterator(w->debug_dir)) names.push_back(f.path().filename());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].rfind("currency_wars_exception_", 0), 0u);
    EXPECT_EQ(names[2].substr(0, names[2].size() - 6) + ".png", names[1]);
    EXPECT_NE(names[2].find("_1.png"), std::string::npos) << names[2];

    // A folder that cannot be made is logged, and nothing else fails.
    w->debug_dir = env.dir.path() / "file";
    std::ofstream(w->debug_dir).put('x');
    w->debug_dir /= "debug";
    EXPECT_NO_THROW(w->save_debug_capture());
    EXPECT_TRUE(env.logged("保存调试截图失败"));
}

TEST_F(CurrencyWarsMatch, GiveUpAndReturnHomeRetryOnceThenFailTheLoop) {
    struct Case {
        const char* what;
        bool give_up;      // the give-up path, else the way home
        bool second_try;   // the button answers the retry
        const char* error;  // nullptr: the loop ends at the home page
        const char* warning;
    } cases[] = {
        {"give-up", true, false, "放弃并结算失败", "放弃并结算失败，等待一段时间后重试"},
        {"give-up on the retry", true, true, nullptr, "放弃并结算失败，等待一段时间后重试"},
        {"return home", false, false, "无法返回货币战争首页", "返回货币战争按钮仍存在，尝试重新点击"},
        {"return home on the second click", false, true, nullptr, "返回货币战争按钮仍存在，尝试重新点击"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScriptedTaskEnv e(test::kCwDefaults);
        test::CwScene s(e.game);
        s.build();
        TaskContext context = e.context();
        CurrencyWars w(context);
        w.debug_dir = e.dir.path() / "debug";
        const bool retry = c.second_try;
        if (c.give_up) {
            // The turn fails (no limit readable); the pause shows its give-up button only after a
            // second "esc", or never.
            e.game.clear_screen("cw_planning");
            e.game.screen("cw_planning").image("./assets/images/screen/currency_wars/exit.png", {20, 45, 60, 40});
            e.game.clear_screen("cw_pause");
            e.game.screen("cw_pause").text("放弃并结算", {800, 600, 300, 40}).only_if([retry](const test::ScriptedGame& g) {
                return retry && g.flag("second_esc");
            });
            e.game.on_key("cw_pause", "esc").then([](test::ScriptedGame& g) { g.state["second_esc"] = 1; });
            e.game.show("cw_planning");
        } else {
            // The button stays after its first click, and after the second too unless it answers it.
            e.game.screen("currency_wars_homepage").text("返回货币战争", {800, 880, 300, 50}).only_if([](const test::ScriptedGame& g) {
                return !g.flag("clicked_again");
            });
            if (retry)
                e.game.on_click("currency_wars_homepage", "返回货币战争").then([](test::ScriptedGame& g) {
                    g.state["clicked_again"] = 1;
                });
            e.game.show("cw_result2");
        }
        if (c.error) {
            try {
                w.loop();
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& err) {
                EXPECT_EQ(std::string(err.what()), c.error);
            }
        } else {
            EXPECT_FALSE(w.loop());  // a given-up match, or no result read
            EXPECT_TRUE(e.logged("已返回货币战争首页"));
            EXPECT_EQ(std::count(s.events.begin(), s.events.end(), "gave up"), c.give_up ? 1 : 0);
        }
        EXPECT_TRUE(e.logged(c.warning));
        EXPECT_TRUE(e.game.held().empty());
    }
}

TEST_F(CurrencyWarsMatch, ChoosingTheLevel) {
    struct Case {
        const char* difficulty;
        int highest_buttons, clicks_needed;
        bool ok;
        int highest_clicks, difficulty_clicks;
        const char* log;
    } cases[] = {
        {"current", 3, 0, true, 0, 0, "保持当前职级，不调整关卡难度"},
        {"highest", 3, -1, true, 3, 0, "选择关卡"},
        {"highest", 0, -1, true, 0, 0, "选择关卡"},
        {"highest", 20, -1, true, 10, 0, "选择关卡"},
        {"lowest", 0, 12, true, 0, 20, "已选择敌人难度为1的关卡"},
        {"anything", 0, 0, true, 0, 0, "已选择敌人难度为1的关卡"},
        {"lowest", 0, -1, false, 0, 400, "选择敌人难度为1的关卡失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.difficulty) + " " + std::to_string(c.highest_buttons));
        test::ScriptedTaskEnv e(test::kCwDefaults);
        e.config().set_value("currencywars_rank_difficulty", c.difficulty);
        test::CwScene s(e.game);
        s.highest_buttons = c.highest_buttons;
        s.difficulty_clicks_needed = c.clicks_needed;
        s.build();
        e.game.show("currency_wars_mode_select_normal");
        TaskContext context = e.context();
        const double started = e.clock.monotonic();
        EXPECT_EQ(CurrencyWars(context).choose_level(), c.ok);
        EXPECT_EQ(s.highest_clicks, c.highest_clicks);
        EXPECT_EQ(s.difficulty_clicks, c.difficulty_clicks);
        EXPECT_TRUE(e.logged(c.log));
        EXPECT_GE(e.clock.monotonic() - started, 6 + 2 * c.highest_clicks);
    }
}

TEST_F(CurrencyWarsMatch, PlanningTurnNeedsTheExitButtonAndClearsForSevenSeconds) {
    scene.characters = {{"丹恒", {"forward", "3"}}};
    scene.front[0] = "丹恒";
    scene.build();
    env.game.show("cw_battle");
    auto w = war();
    w->check_main_screen();
    EXPECT_TRUE(env.game.inputs().empty());

    env.game.show("cw_planning");
    const double started = env.clock.monotonic();
    w->check_main_screen();
    // The clearing clicks run for 7 s on the clock before anything else.
    const auto in = env.game.inputs();
    int origin = 0;
    while (origin < static_cast<int>(in.size()) && in[origin] == "click 12,12") ++origin;
    EXPECT_GE(origin, 20);
    EXPECT_LE(origin, 24);
    EXPECT_GE(env.clock.monotonic() - started, 7);
    EXPECT_EQ(env.game.shown(), "cw_battle");
}

TEST_F(CurrencyWarsMatch, SixReadingsOfOneStageGiveUpBeforeTheRewards) {
    scene.characters = {{"丹恒", {"forward", "3"}}};
    scene.front[0] = "丹恒";
    scene.stages = {"1-1", ""};
    scene.rewards = true;
    scene.build();
    env.game.show("cw_planning");
    auto w = war();
    // Turns 1-5 read 1-1, one more reads nothing, then the sixth reading of 1-1.
    for (int turn = 0; turn < 7; ++turn) {
        scene.stage = turn == 3 ? 1 : 0;
        env.game.show("cw_planning");
        env.game.clear_inputs();
        w->check_main_screen();
        if (turn < 6) {
            EXPECT_FALSE(w->need_exit) << turn;
            EXPECT_EQ(count_prefix("down "), 1) << turn;  // the reward sweep ran
        }
    }
    EXPECT_TRUE(env.logged("未能识别当前货币战争阶段"));
    EXPECT_TRUE(env.logged("检测到当前阶段连续5次未发生变化，判定为卡死"));
    EXPECT_EQ(w->_stage_unchanged_count, 5);
    EXPECT_FALSE(w->need_exit);
    // The seventh turn gave up at once: esc, no sweep, no board reading, no fight.
    EXPECT_EQ(count("key esc"), 1);
    EXPECT_EQ(count_prefix("down "), 0);
    EXPECT_EQ(count("click 出战"), 0);
    EXPECT_EQ(events("gave up"), 1);
}

TEST_F(CurrencyWarsMatch, FestivalPopups) {
    struct Case {
        const char* title;
        cv::Point click;
    } cases[] = {{"盛会之星", {927, 266}}, {"命运卜者", {1047, 291}}, {"我来当策划", {788, 303}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        test::ScriptedTaskEnv e(test::kCwDefaults);
        test::CwScene s(e.game);
        s.popup = c.title;
        s.build();
        e.game.show("cw_planning");
        // The fate reader's numbers: the second one is 0.
        e.game.screen("cw_planning").text("3", {800, 375, 24, 30}).text("0", {1208, 375, 24, 30});
        e.game.screen("cw_planning").text("确认选择", {1340, 580, 300, 40}).only_if([](const test::ScriptedGame& g) {
            return !g.flag("popup_done");
        });
        e.game.screen("cw_planning").text("确认选择", {1430, 580, 120, 40}).only_if([](const test::ScriptedGame& g) {
            return !g.flag("popup_done");
        });
        TaskContext context = e.context();
        CurrencyWars(context).check_festival_star_popup();
        const auto in = e.game.inputs();
        ASSERT_FALSE(in.empty());
        EXPECT_EQ(in.front(), "click " + std::to_string(c.click.x) + "," + std::to_string(c.click.y));
        EXPECT_EQ(in.back(), "click 确认选择");
        EXPECT_EQ(std::count(in.begin(), in.end(), "click 0"), std::string(c.title) == "命运卜者" ? 1 : 0);
        EXPECT_EQ(std::count(in.begin(), in.end(), "click 3"), 0);
    }
}

TEST_F(CurrencyWarsMatch, RewardSweep) {
    scene.rewards = true;
    scene.build();
    env.game.show("cw_planning");
    auto w = war();
    w->collect_reward();
    const auto in = env.game.inputs();
    const auto path = currency_wars::reward_path();
    // Pressed in the corner, moved along every point, released.
    ASSERT_EQ(in.front(), "down 12,12");
    std::vector<std::size_t> moves;
    for (std::size_t i = 0; i < in.size(); ++i)
        if (in[i].rfind("move ", 0) == 0) moves.push_back(i);
    ASSERT_EQ(moves.size(), path.size() + 1);  // the release moves onto the last point again
    // Each point is a 0.001-wide box at the point: its click point is one pixel to the right.
    EXPECT_EQ(in[moves[0]], "move 1578,148");
    EXPECT_EQ(in[moves[1]], "move 1523,148");
    EXPECT_EQ(in[moves[5]], "move 1303,148");
    // The debug boxes are cleared before every move along the path after the first.
    EXPECT_EQ(count("debug clear"), static_cast<int>(path.size()) - 1);
    for (std::size_t k = 1; k + 1 < moves.size(); ++k) EXPECT_EQ(in[moves[k] - 1], "debug clear") << k;
    EXPECT_EQ(in[moves.back()], in[moves[moves.size() - 2]]);
    EXPECT_EQ(count_prefix("up "), 1);
    EXPECT_TRUE(env.game.held().empty());
    EXPECT_TRUE(env.logged("检测到存在可领取的奖励，开始滑动收集"));

    // All of the region in the reward colour: nothing to sweep.
    scene.rewards = false;
    env.game.clear_inputs();
    w->collect_reward();
    EXPECT_EQ(count_prefix("down "), 0);
    EXPECT_TRUE(env.logged("没有检测到可领取的奖励，跳过滑动"));
}

TEST_F(CurrencyWarsMatch, ContinueTargetsAndTheResultLine) {
    scene.build();
    struct Case {
        std::vector<std::pair<std::string, cv::Rect>> lines;
        std::string clicked;
        std::optional<bool> result;
    } cases[] = {
        {{{"确认选择", {900, 500, 120, 40}}, {"前往结算", {900, 600, 120, 40}}}, "click 前往结算", std::nullopt},
        {{{"下一步", {900, 500, 120, 40}}, {"点击空白处继续", {900, 600, 200, 40}}}, "click 点击空白处继续", std::nullopt},
        {{{"本局对局未完成", {900, 200, 200, 40}}, {"对局胜利", {900, 300, 200, 40}}, {"下一页", {900, 900, 120, 40}}},
         "click 下一页", false},
        {{{"对局胜利！", {900, 200, 200, 40}}, {"下一页", {900, 900, 120, 40}}}, "click 下一页", true},
        {{{"继续挑战", {900, 900, 120, 40}}}, "click 继续挑战", std::nullopt},
        {{{"返回", {900, 900, 120, 40}}}, "", std::nullopt},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(k);
        const std::string id = "cw_continue_case_" + std::to_string(k++);
        auto s = env.game.screen(id);
        for (const auto& [text, box] : c.lines) s.text(text, box);
        env.game.show(id);
        env.game.clear_inputs();
        auto w = war();
        w->check_click_continue();
        const auto in = env.game.inputs();
        if (c.clicked.empty()) {
            EXPECT_TRUE(in.empty());
        } else {
            ASSERT_EQ(in.size(), 1u);
            EXPECT_EQ(in[0], c.clicked);
        }
        EXPECT_EQ(w->result, c.result);
        EXPECT_EQ(w->screenshot.has_value(), c.result.has_value());
    }
}

TEST_F(CurrencyWarsMatch, BossIntroductionNextWithTheRestartOption) {
    set("currencywars_strategy", "seele");
    set("currencywars_strategy_restart_on_special_tags", true);
    scene.build();
    env.game.screen("cw_boss").text("下一步", {900, 900, 120, 40}).text("首领词条", {900, 400, 200, 40});
    env.game.show("cw_boss");
    int checks = 0;
    std::vector<std::string> seen;
    CurrencyWars::Hooks hooks;
    hooks.check_boss_tags = [&](CurrencyWars& w) {
        ++checks;
        for (const auto& line : w.context().facade.ocr_result()) seen.push_back(line.text);
    };
    const double started = env.clock.monotonic();
    war(hooks)->check_click_continue();
    EXPECT_EQ(checks, 1);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "首领词条"), seen.end());
    EXPECT_EQ(count("click 下一步"), 1);
    EXPECT_GE(env.clock.monotonic() - started, 2);
}

}  // namespace
}  // namespace kv
