// The divergent universe's run frame on the scripted game under the fake clock: starting a run
// (levels, variants, the team strip, an open run settled first), the run loop to the result page
// and the run counter, connection dialogs during the run, the 7200 s limit, leaving and re-entering a run, the notifications and the
// steps after a run, and the endless task's end.

#include <cstdio>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "du_fixture.h"
#include "support/connection_dialogs.h"
#include "module/localization/localization.h"
#include "support/scaled_client.h"
#include "tasks/weekly/divergent_universe/divergent_universe.h"

namespace kv {
namespace {

using nlohmann::json;
using test::DuTest;
using test::ScriptedGame;
namespace du = test::du;

// Plays whole runs of DivergentUniverse on scripted screens, from choosing a level to the steps
// after the result page. Screens are linked by click and key transitions, and counters in the
// game's state record what was pressed. Hooks replace the battle, reward, score and extraction
// steps, so a test decides which screen follows a stage and can watch the order of calls.
// Transitions must be scripted before the code under test reaches them. Most checks compare the
// final screen, the state counters, the log, the saved run counts and the notifications sent.
const cv::Rect kLevels[6] = {{94, 145, 67, 68}, {93, 253, 68, 68}, {92, 362, 68, 67},
                             {94, 469, 67, 67}, {93, 580, 68, 64}, {93, 689, 68, 64}};

// The variant screens with their six difficulties, the team strip and the start button, which
// leads to stage 1.
void selection(ScriptedGame& game, int empty_slots) {
    // Both variants share the same level positions and buttons, so one loop scripts them; the
    // parts that differ are added below.
    for (const std::string id : {"divergent_mode_select_normal", "divergent_mode_select_cycle"}) {
        for (int i = 0; i < 6; ++i)
            game.on_click_at(id, kLevels[i]).then([i](ScriptedGame& g) { g.state["level"] = i + 1; });
        // The number of empty slots is what decides about the team: in the table below 3 leave it
        // as it is, and 4 send the run to the preset teams.
        game.screen(id).image(du::kStart, {1600, 950, 200, 80}).count(du::kEmptySlot, empty_slots);
        game.screen(id).image(du::kEmptySlot, {1110, 930, 80, 80}, 0.85);
        game.on_click(id, du::kEmptySlot).to("du_team");
        game.on_click(id, du::kStart).to("du_s1").then([](ScriptedGame& g) { g.state["started"]++; });
    }
    // Only the normal variant has this button, which is expected to be pressed for level 6.
    game.screen("divergent_mode_select_normal").image(du::kAstronomical, {1500, 800, 100, 100});
    game.on_click("divergent_mode_select_normal", du::kAstronomical).then([](ScriptedGame& g) {
        g.state["star_tier"] = 1;
    });
    // The text stays until the switch below has been clicked twice, so code that clicks once and
    // doesn't look again would leave the protocol on.
    game.screen("divergent_mode_select_cycle")
        .text("阈值协议", {1620, 825, 80, 28})
        .only_if([](const ScriptedGame& g) { return g.value("threshold_clicks") < 2; });
    game.on_click_at("divergent_mode_select_cycle", {1492, 868, 75, 39}).then([](ScriptedGame& g) {
        g.state["threshold_clicks"]++;
    });
    game.screen("du_team").text("预设编队", {200, 60, 160, 40});
    game.on_click("du_team", "预设编队").to("du_presets");
    // The first preset: 260 and 175 pixels from the corner of the region (6, 8) read.
    game.on_click_at("du_presets", {260, 175, 20, 20}).then([](ScriptedGame& g) { g.state["preset"]++; });
    // Choosing a preset doesn't leave the page by itself; esc has to follow. It leads to the
    // normal variant, so rows with an empty team must use that one.
    game.on_key("du_presets", "esc").to("divergent_mode_select_normal");
    du::stage(game, "du_s1", "（1/13）第一位面-战斗");
}

// Adds nothing to DuTest; it only gives these tests a suite name of their own.
class DivergentRun : public DuTest {};

TEST_F(DivergentRun, LevelsVariantsAndTeams) {
    struct Case {
        std::string type;
        // Kept as json because the setting may hold something other than a whole number, as the
        // rows with "x" and 2.5 do.
        json level;
        int empty_slots;
        bool started;
        int level_clicked;  // 0: none
        bool star_tier;
        bool preset;
        std::string logged;
    };
    // Level 6 means different things: the normal variant clicks level 6 and then the star button,
    // while the cycle variant falls back to level 5. Level 7 is refused with a message of its own;
    // 0, "x" and 2.5 end in the general failure. None of these four rows may click a level.
    const std::vector<Case> cases = {
        {"normal", 1, 3, true, 1, false, false, "已选择难度 1 的关卡"},
        {"normal", 6, 3, true, 6, true, false, "已选择难度 6 的关卡"},
        {"cycle", 6, 3, true, 5, false, false, "周期演算不开启阈值协议，难度 6 视为难度 5"},
        {"normal", 3, 4, true, 3, false, true, "已选择难度 3 的关卡"},
        {"normal", 0, 4, false, 0, false, false, "选择关卡失败，结束任务"},
        {"normal", 7, 3, false, 0, false, false, "差分宇宙难度 7 无效，应为 1 到 6"},
        {"normal", "x", 3, false, 0, false, false, "选择关卡失败，结束任务"},
        {"normal", 2.5, 3, false, 0, false, false, "选择关卡失败，结束任务"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + " " + c.level.dump());
        test::ScriptedTaskEnv e(test::kDuDefaults);
        e.game.capture_cost = 0.05;
        TaskContext cx = e.context();
        selection(e.game, c.empty_slots);
        e.config().set_value("weekly_divergent_level", c.level);
        e.game.show("divergent_mode_select");
        EXPECT_EQ(DivergentUniverse(cx).start_war(c.type), c.started);
        EXPECT_EQ(e.game.value("started"), c.started ? 1 : 0);
        EXPECT_EQ(e.game.value("level"), c.level_clicked);
        EXPECT_EQ(e.game.flag("star_tier"), c.star_tier);
        EXPECT_EQ(e.game.flag("preset"), c.preset);
        EXPECT_TRUE(e.logged(c.logged));
        // Two clicks are exactly what the scripted text needs to vanish; a third would show that
        // the code clicks without looking.
        EXPECT_EQ(e.game.value("threshold_clicks"), c.type == "cycle" ? 2 : 0);
        // A refused level leaves the game on the selection page, with neither the team page nor a
        // stage opened.
        EXPECT_EQ(e.game.shown(), c.started ? "du_s1" : "divergent_mode_select_normal");
    }
}

// An empty team is filled from the first preset team, a card 260 and 175 reference pixels from the
// corner of the title region (6, 8) read: found on clients of other sizes, shapes and places on the
// screen. The second preset card lies just below the first.
TEST(DivergentTeam, EmptyTeamTakesTheFirstPresetOnEveryClient) {
    for (const test::ClientShape& c : test::kClientShapes) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv e(test::kDuDefaults);
        e.game.capture_cost = 0.05;
        e.game.screen("du_team").text("预设编队", {200, 60, 160, 40});
        e.game.on_click("du_team", "预设编队").to("du_presets");
        // The expected point is (6 + 260, 8 + 175) = (266, 183), inside this card's band from 150
        // to 200. The second card begins 17 pixels lower, so a small error in scaling the offset
        // picks preset 2 and fails the test.
        e.game.on_click_at("du_presets", {150, 150, 240, 50}).then([](ScriptedGame& g) { g.state["preset"] = 1; });
        e.game.on_click_at("du_presets", {150, 200, 240, 50}).then([](ScriptedGame& g) { g.state["preset"] = 2; });
        e.game.on_key("du_presets", "esc").to("divergent_mode_select_normal");
        e.game.screen("divergent_mode_select_normal").count(du::kEmptySlot, 4);
        e.game.screen("divergent_mode_select_normal").image(du::kEmptySlot, {1110, 930, 80, 80}, 0.85);
        e.game.on_click("divergent_mode_select_normal", du::kEmptySlot).to("du_team");
        e.game.show("divergent_mode_select_normal");
        // The game keeps its reference coordinates; the wrapper gives the task a client of another
        // size and origin. That is why the context is put together by hand here: e.context() would
        // not go through the wrapper.
        test::ScaledClient client(e.game, c.size, c.origin);
        TaskContext cx{client, *e.screen, e.config(), e.logger, e.clock, e.hub};
        DivergentUniverse(cx).choose_team();
        // A value of 2 means the offset was scaled wrongly, and 0 that neither card was hit.
        EXPECT_EQ(e.game.value("preset"), 1) << e.log_text();
        EXPECT_EQ(e.game.shown(), "divergent_mode_select_normal");
    }
}

TEST_F(DivergentRun, MissingButtonsEndTheStart) {
    selection(env.game, 3);
    // Clearing removes the buttons that selection() placed; only the title image is put back, so
    // the page is still recognised but offers nothing to press.
    env.game.clear_screen("divergent_mode_select_normal");
    env.game.screen("divergent_mode_select_normal")
        .image("./assets/images/screen/divergent_mode_select_normal.png", {60, 30, 300, 60}, 0.97);
    auto u = universe();
    env.game.show("divergent_mode_select");
    EXPECT_FALSE(u->start_war("normal"));
    EXPECT_TRUE(env.logged("未找到开始对局按钮，结束任务"));
    set("weekly_divergent_level", 6);
    // The failed start left the game on another page, so the entry page is shown again. At level 6
    // the star button is looked for before the start button, which gives the other message.
    env.game.show("divergent_mode_select");
    EXPECT_FALSE(u->start_war("normal"));
    EXPECT_TRUE(env.logged("未找到进入星阶模式按钮，结束任务"));
    EXPECT_EQ(env.game.value("started"), 0);
}

// Without the door and event model (the test folder ships none) the run says so once, before it
// starts, and goes on.
TEST_F(DivergentRun, AMissingDetectionModelIsNamedBeforeTheRunStarts) {
    selection(env.game, 3);
    env.game.clear_screen("divergent_mode_select_normal");
    env.game.screen("divergent_mode_select_normal")
        .image("./assets/images/screen/divergent_mode_select_normal.png", {60, 30, 300, 60}, 0.97);
    // The test means nothing if a model is present, so it stops here instead of failing later on
    // the log.
    ASSERT_FALSE(std::filesystem::exists("./assets/model/divergent.onnx"));
    auto u = universe();
    env.game.show("divergent_mode_select");
    // With no start button the run ends early, which is enough: the warning has to come before
    // that.
    EXPECT_FALSE(u->run());
    const std::string log = env.log_text();
    const std::string warning = "未找到模型文件 ./assets/model/divergent.onnx";
    const auto warned = log.find(warning);
    ASSERT_NE(warned, std::string::npos) << log;
    // Searching on from just behind the first hit finds a second warning, if there is one.
    EXPECT_EQ(log.find(warning, warned + 1), std::string::npos) << "warned twice";
    const auto started = log.find("开始「差分宇宙」");
    ASSERT_NE(started, std::string::npos) << log;
    EXPECT_LT(warned, started);
}

// The run loop from a stage to the result page and back to the mode's home page: the result
// read there decides the count and the log.
TEST_F(DivergentRun, ResultPagesEndTheLoop) {
    struct Case {
        std::string outcome;  // "" : the page shows neither text
        bool won;
        std::string logged;
        // Defaults to false so that only the last row has to name it.
        bool popup = false;  // a pop-up to close lies over the result page
    };
    const std::vector<Case> cases = {
        {"探索成功", true, "本次对局结果：成功"},
        {"探索中断", false, "本次对局结果：失败"},
        {"", false, "本次对局结果：未知"},
        {"探索成功", true, "检测到 “点击空白处关闭” 的按钮，尝试点击", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome + (c.popup ? " under a pop-up" : ""));
        test::ScriptedTaskEnv e(test::kDuDefaults);
        e.game.capture_cost = 0.05;
        TaskContext cx = e.context();
        du::stage(e.game, "du_s1", "（1/13）第一位面-战斗");
        du::result_page(e.game, c.outcome);
        e.game.screen("du_popup").text("点击空白处关闭", {830, 900, 250, 40});
        e.game.on_click("du_popup", "点击空白处关闭").to("du_result");
        e.game.show("du_s1");
        int battles = 0;
        DivergentUniverse::Hooks hooks;
        // Stands in for the battle: it marks the stage as processed and moves the game on, as
        // winning would. The loop then has to find the result page, or close the pop-up over it
        // first.
        hooks.process_battle_stage = [&](DivergentUniverse& u) {
            ++battles;
            u.process_stage = true;
            e.game.show(c.popup ? "du_popup" : "du_result");
        };
        DivergentUniverse u(cx, hooks);
        EXPECT_EQ(u.loop(), c.won);
        EXPECT_EQ(battles, 1);
        EXPECT_TRUE(e.logged("当前阶段 1/13，第一位面，区域：战斗"));
        EXPECT_TRUE(e.logged(c.logged));
        EXPECT_TRUE(e.logged("已返回差分宇宙首页"));
        EXPECT_EQ(e.game.shown(), "divergent_main");
        // With neither text on the page, the result stays empty instead of being set to failure,
        // and no screenshot is kept. The loop still returns false.
        EXPECT_EQ(u.result.has_value(), !c.outcome.empty());
        EXPECT_EQ(u.screenshot.has_value(), !c.outcome.empty());
        // Only a success is counted; a failed or unknown result leaves both counters at 0.
        EXPECT_EQ(e.config().get_int("divergent_universe_daily_completed_count"), c.won ? 1 : 0);
        EXPECT_EQ(e.config().get_int("divergent_universe_weekly_completed_count"), c.won ? 1 : 0);
        EXPECT_EQ(e.logged("已记录差分宇宙次数：今日 1 次，本周 1 次"), c.won);
    }
}

TEST_F(DivergentRun, RunTimeCoversEveryPassUpToTheResult) {
    // Three stages of 30 s each, then the result page: the time logged is the whole run's.
    stage("du_s1", "（1/13）第一位面-战斗");
    stage("du_s2", "（2/13）第一位面-战斗");
    stage("du_s3", "（3/13）第一位面-战斗");
    result_page();
    env.game.show("du_s1");
    // The screen shown after each battle, in order. A fourth battle makes at() throw instead of
    // reading past the end.
    const std::vector<std::string> next = {"du_s2", "du_s3", "du_result"};
    std::size_t passes = 0;
    DivergentUniverse::Hooks hooks;
    hooks.process_battle_stage = [&](DivergentUniverse& u) {
        u.process_stage = true;
        // Three passes of 30 s make at least 90 s. A time taken at the start of the last pass
        // would come out near 60 and fail below.
        env.clock.sleep(30);
        env.game.show(next.at(passes++));
    };
    const double before = env.clock.monotonic();
    EXPECT_TRUE(universe(hooks)->loop());
    const double took = env.clock.monotonic() - before;
    EXPECT_EQ(passes, 3u);
    const std::string log = env.log_text();
    // The line in the language the process runs in, its two numbers as groups.
    std::string pattern;
    // The translated text may hold characters with a meaning in a regular expression, so these get
    // a backslash. The braces of the placeholders are escaped too, which is why the keys below are
    // written with backslashes.
    for (const char c : tr("本次差分宇宙用时：{minutes} 分钟 {seconds} 秒")) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    // A translation without one of the placeholders makes replace() throw, since find() then
    // returns npos.
    for (const std::string_view key : {"\\{minutes\\}", "\\{seconds\\}"})
        pattern.replace(pattern.find(key), key.size(), "([0-9]+)");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(log, found, std::regex(pattern))) << pattern << "\n" << log;
    // The first group is read as minutes and the second as seconds, so 1 and 34 give 94.
    const int logged = std::stoi(found[1].str()) * 60 + std::stoi(found[2].str());
    EXPECT_GE(logged, 90) << "the last pass is missing from the time";
    // Only the steps after the line (the 4 s pause and the way home) are left out.
    EXPECT_LE(logged, took);
    EXPECT_GE(logged, took - 15);
}

// A connection dialog covers stage 2 as the run gets there: after "retry" the game reconnects and
// the run goes on to its result; after "relogin" the game has left the run, which ends at once as
// not completed (not at the loop's two-hour limit).
TEST_F(DivergentRun, ConnectionDialogsDuringTheRun) {
    struct Case {
        const char* name;
        test::Dialog dialog;
        bool won;
        int battles;
        std::string logged;
    } cases[] = {
        {"retry", test::Dialog::retry, true, 2, "检测到游戏连接提示，点击确认：网络连接超时，请点击确认重试"},
        {"relogin", test::Dialog::relogin, false, 1, "登录状态已失效，差分宇宙本次运行未完成"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv e(test::kDuDefaults);
        e.game.capture_cost = 0.05;
        TaskContext cx = e.context();
        du::stage(e.game, "du_s1", "（1/13）第一位面-战斗");
        du::stage(e.game, "du_s2", "（2/13）第一位面-战斗");
        du::result_page(e.game);
        // Scripts the dialogs lying over stage 2; the hook below picks which one appears.
        test::connection_dialogs(e.game, "du_s2");
        e.game.show("du_s1");
        int battles = 0;
        DivergentUniverse::Hooks hooks;
        hooks.process_battle_stage = [&](DivergentUniverse& u) {
            u.process_stage = true;
            // The first battle leads to the covered stage 2, the second to the result page. After
            // "relogin" no second battle may happen, hence the expected count of 1.
            e.game.show(++battles == 1 ? test::dialog_over("du_s2", c.dialog) : "du_result");
        };
        const double before = e.clock.monotonic();
        EXPECT_EQ(DivergentUniverse(cx, hooks).loop(), c.won) << e.log_text();
        EXPECT_EQ(battles, c.battles);
        // Both dialogs are confirmed exactly once; the difference lies in what the game does
        // afterwards.
        EXPECT_EQ(e.game.value("dialogs_confirmed"), 1);
        EXPECT_TRUE(e.logged(c.logged)) << e.log_text();
        // Far below the 7200 s limit, so a loop that waits on a lost run until it times out fails
        // here.
        EXPECT_LT(e.clock.monotonic() - before, 300);
        EXPECT_EQ(e.config().get_int("divergent_universe_daily_completed_count"), c.won ? 1 : 0);
    }
}

TEST_F(DivergentRun, LoopGivesUpAfterTwoHours) {
    stage("du_s1", "（1/13）第一位面-战斗");
    env.game.show("du_s1");
    int battles = 0;
    DivergentUniverse::Hooks hooks;
    // Leaves the game on stage 1 for good, so the loop can end only through its time limit.
    hooks.process_battle_stage = [&](DivergentUniverse&) { ++battles; };
    const double before = env.clock.monotonic();
    EXPECT_FALSE(universe(hooks)->loop());
    const double took = env.clock.monotonic() - before;
    EXPECT_GT(took, 7200);
    // Allows 20 s beyond the limit for the pass under way when it is reached.
    EXPECT_LT(took, 7220);
    // A stage that stays on the screen is handled once and not again on each pass.
    EXPECT_EQ(battles, 1);
    EXPECT_TRUE(env.logged("差分宇宙主循环超时（120分钟），强制退出"));
    EXPECT_EQ(env.config().get_int("divergent_universe_daily_completed_count"), 0);
}

TEST_F(DivergentRun, OpenRunIsSettledBeforeTheNewOne) {
    selection(env.game, 3);
    // The button is there only until the old run is settled. If it stayed, the start would find an
    // open run again when it comes back to this page.
    env.game.screen("divergent_mode_select")
        .text("结束并结算", {100, 600, 200, 60})
        .only_if([](const ScriptedGame& g) { return !g.flag("settled"); });
    env.game.on_click("divergent_mode_select", "结束并结算").to("du_settle").then([](ScriptedGame& g) {
        g.state["settled"] = 1;
    });
    env.game.screen("du_settle").image(du::kConfirm, {1100, 700, 200, 60});
    env.game.on_click("du_settle", du::kConfirm).to("du_result");
    result_page("探索成功");
    env.game.show("divergent_mode_select");
    auto u = universe();
    // After the result page the start has to return to the selection by itself and go on, so a
    // single call covers both runs.
    EXPECT_TRUE(u->start_war("normal"));
    EXPECT_TRUE(env.logged("检测到未结算的对局，放弃并结算中"));
    EXPECT_EQ(env.game.value("started"), 1);
    // The abandoned run ended with a success page: it counts like any other.
    EXPECT_EQ(env.config().get_int("divergent_universe_weekly_completed_count"), 1);
    // Comparing positions in the log proves the order: the old run's result comes before the new
    // run's start.
    const std::string log = env.log_text();
    EXPECT_LT(log.find("本次对局结果：成功"), log.find("开始对局"));
}

TEST_F(DivergentRun, LeavingAndReEntering) {
    stage("du_s1", "（1/13）第一位面-战斗");
    pause_menu("du_s1");
    result_page();
    // With the scripted screens below this closes the circle: pause menu, main screen, the f key,
    // the mode's home page, its selection page, and back into the stage through the continue
    // button.
    env.game.screen("main").image(du::kPrompt, {1100, 550, 60, 60});
    env.game.on_key("main", "f").to("divergent_main");
    env.game.screen("divergent_mode_select").text("继续进度", {100, 300, 200, 60});
    env.game.on_click("divergent_mode_select", "继续进度").to("du_s1");

    auto u = universe();
    env.game.show("du_s1");
    u->process_re_enter();
    EXPECT_EQ(env.game.shown(), "du_s1");
    EXPECT_EQ(env.game.value("paused"), 1);
    EXPECT_TRUE(env.logged("尝试重新进入当前关卡"));

    u->process_leave();
    EXPECT_EQ(env.game.shown(), "du_result");
    // The pause menu had its buttons, so leaving went the normal way and the stage is not marked
    // as finished.
    EXPECT_FALSE(u->stage_finish);

    // A pause menu without its buttons: leaving marks the stage finished, re-entering gives up
    // after three tries with only a log line.
    env.game.show("du_s2");
    stage("du_s2", "（2/13）第一位面-事件");
    u->process_leave();
    EXPECT_TRUE(u->stage_finish);
    u->process_re_enter();
    EXPECT_TRUE(env.logged("多次尝试重新进入关卡失败"));
    // One esc for the first re-entry and one for the first leave, one for the leave without
    // buttons, and three for the failed tries to re-enter: 6 in all.
    EXPECT_EQ(count("key esc"), 2 + 1 + 3);
}

TEST_F(DivergentRun, ReEnteringErrorsPassOut) {
    struct Case {
        bool continue_button;
        bool stage_returns;
        std::string error;
    };
    // The first row takes the continue button away; the second lets the click lead to a loading
    // screen that never becomes the stage. Unlike a pause menu without buttons, both raise an
    // error that the caller has to handle.
    for (const Case& c : {Case{false, true, "未找到继续进度按钮"}, Case{true, false, "重新进入关卡失败"}}) {
        SCOPED_TRACE(c.error);
        test::ScriptedTaskEnv e(test::kDuDefaults);
        e.game.capture_cost = 0.05;
        TaskContext cx = e.context();
        du::stage(e.game, "du_s1", "（1/13）第一位面-战斗");
        du::pause_menu(e.game, "du_s1");
        if (c.continue_button) e.game.screen("divergent_mode_select").text("继续进度", {100, 300, 200, 60});
        e.game.on_click("divergent_mode_select", "继续进度").to(c.stage_returns ? "du_s1" : "du_loading");
        e.game.show("du_s1");
        DivergentUniverse u(cx);
        try {
            u.process_re_enter();
            // Reached only if nothing was thrown; without it a silent return would pass the test.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& err) {
            EXPECT_EQ(std::string(err.what()), c.error);
        }
    }
}

TEST_F(DivergentRun, StartNotifiesClaimsAndExtracts) {
    struct Case {
        bool won;
        bool unsupported;
        bool claimed;
        bool bonus;
        std::string message;
        std::string level;
        bool extracted;
    };
    // Extraction needs both a won run and the bonus switch: the second row lacks the switch and
    // the third the win. An unsupported area adds a second line to the message of a lost run.
    const std::vector<Case> cases = {
        {true, false, true, true, "差分宇宙已完成", "all", true},
        {true, false, true, false, "差分宇宙已完成", "all", false},
        {false, false, false, true, "差分宇宙未完成", "error", false},
        {false, true, true, false, "差分宇宙未完成\n遇到暂不支持的区域", "error", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        test::ScriptedTaskEnv e(test::kDuDefaults);
        e.game.capture_cost = 0.05;
        TaskContext cx = e.context();
        selection(e.game, 3);
        du::result_page(e.game, c.won ? "探索成功" : "探索中断");
        // The divergent run's own switch decides; the outside tool's switch set the other way does not.
        e.config().set_value("weekly_divergent_bonus_enable", c.bonus);
        e.config().set_value("universe_bonus_enable", !c.bonus);
        e.game.show("divergent_mode_select");
        std::vector<std::string> steps;
        DivergentUniverse::Hooks hooks;
        hooks.process_battle_stage = [&](DivergentUniverse& u) {
            u.unsupported_area = c.unsupported;
            e.game.show("du_result");
        };
        hooks.get_reward = [&](DivergentUniverse&) {
            steps.push_back("reward");
            return c.claimed;
        };
        hooks.check_divergent_universe_score = [&](DivergentUniverse&) {
            steps.push_back("score");
            // An incomplete score must not stop the steps that follow, as the first row shows by
            // still reaching the extraction.
            return false;
        };
        hooks.process_ornament = [&](DivergentUniverse&) { steps.push_back("ornament"); };
        DivergentUniverse u(cx, hooks);
        EXPECT_EQ(u.start(), c.won);
        const auto sent = e.sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].content, c.message);
        EXPECT_EQ(sent[0].level, c.level);
        EXPECT_TRUE(sent[0].image);
        // The screenshot is used up by the notification, so a later run can't send an old picture.
        EXPECT_FALSE(u.screenshot.has_value());
        // The order matters as well as the calls: rewards are claimed before the score is read,
        // and extraction comes last.
        std::vector<std::string> want = {"reward", "score"};
        if (c.extracted) want.push_back("ornament");
        EXPECT_EQ(steps, want);
    }
}

TEST_F(DivergentRun, ScoreCheckOnlyBeforeItsWeeklyReset) {
    set("weekly_divergent_timestamp", env.clock.now());
    int scores = 0;
    DivergentUniverse::Hooks hooks;
    hooks.get_reward = [](DivergentUniverse&) { return false; };
    // Would return true if it were called, but the stamp set above lies in the current week, so
    // the counter has to stay at 0.
    hooks.check_divergent_universe_score = [&](DivergentUniverse&) { return ++scores > 0; };
    env.game.show("divergent_mode_select");
    // No start button is scripted, so the run fails at that point; the skipped score check has
    // already been decided by then.
    EXPECT_FALSE(universe(hooks)->start());
    EXPECT_EQ(scores, 0);
    EXPECT_TRUE(env.logged("未找到开始对局按钮，结束任务"));
}

TEST_F(DivergentRun, EndlessTaskEndsAfterThreeUnstartedPasses) {
    DivergentUniverse::Hooks hooks;
    hooks.get_reward = [](DivergentUniverse&) { return false; };
    hooks.check_divergent_universe_score = [](DivergentUniverse&) { return false; };
    // The selection page offers nothing to start with, so every pass fails in the same way and the
    // endless task reaches its limit of three.
    env.game.show("divergent_mode_select");
    try {
        run_divergent_universe_endless(ctx, hooks);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "连续3次无法开始差分宇宙对局，结束任务");
    }
    EXPECT_EQ(occurrences("开始「差分宇宙」"), 3);
    // Each failed pass sends its own notification before the task gives up.
    EXPECT_EQ(env.sent().size(), 3u);
}

TEST_F(DivergentRun, RewardsAndOrnaments) {
    // Score rewards: the red mark, the claim-all button and the close button.
    env.game.screen("divergent_main").image(du::kRedMark, {300, 950, 30, 30});
    env.game.on_click("divergent_main", du::kRedMark).to("du_rewards");
    env.game.screen("du_rewards").image(du::kClaimAll, {1500, 950, 200, 60});
    env.game.on_click("du_rewards", du::kClaimAll).to("du_claimed");
    env.game.screen("du_claimed").image(du::kClickClose, {850, 950, 200, 40});
    env.game.on_click("du_claimed", du::kClickClose).to("du_rewards");
    // Closing the claim notice leads back to the reward page, so a further esc is needed to reach
    // the home page.
    env.game.on_key("du_rewards", "esc").to("divergent_main");
    env.game.show("divergent_main");
    EXPECT_TRUE(universe()->get_reward());
    ASSERT_EQ(env.sent().size(), 1u);
    EXPECT_EQ(env.sent()[0].content, "模拟宇宙奖励已领取");
    EXPECT_EQ(env.game.shown(), "divergent_main");
    // The red mark still opens the page, but the claim button is gone: nothing can be claimed, and
    // the method has to say so by returning false.
    env.game.clear_screen("du_rewards");
    env.game.show("divergent_main");
    EXPECT_FALSE(universe()->get_reward());

    // Ornament extraction: the immersifier count on guide3, the build target's instance.
    struct Case {
        std::string reading;
        bool build_target;
        bool target_throws;
        std::string instance;  // "" : no extraction
        std::string logged;
    };
    // The reading is the number held out of 12. 5/8 is refused for its other total and x/12 for
    // its missing number, while 0/12 is a good reading that leaves nothing to extract.
    const std::vector<Case> cases = {
        {"5/12", false, false, "星砂回廊", "沉浸器: 5/12"},
        {"5/12", true, false, "蠹役饥肠", "使用培养目标副本: 蠹役饥肠"},
        {"5/12", true, true, "星砂回廊", "获取培养目标副本失败: 无培养目标"},
        {"0/12", false, false, "", "沉浸器: 0/12"},
        {"5/8", false, false, "", "沉浸器数量识别失败"},
        {"x/12", false, false, "", "沉浸器数量识别失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reading + " " + c.logged);
        test::ScriptedTaskEnv e(test::kDuDefaults);
        TaskContext cx = e.context();
        e.game.screen("guide3").text(c.reading, {1630, 45, 140, 40});
        e.game.show("guide3");
        e.config().set_value("build_target_enable", c.build_target);
        std::vector<std::string> extracted;
        DivergentUniverse::Hooks hooks;
        // Two pairs of type and instance; only the one whose type is 饰品提取 may be used. If the call
        // throws, the error is logged and the extraction goes on with the instance from the
        // configuration.
        hooks.build_target_instances = [&]() -> std::vector<std::pair<std::string, std::string>> {
            if (c.target_throws) throw std::runtime_error("无培养目标");
            return {{"拟造花萼（金）", "回忆之蕾"}, {"饰品提取", "蠹役饥肠"}};
        };
        hooks.extract = [&](const std::string& type, const std::string& instance) {
            extracted.push_back(type + " " + instance);
        };
        DivergentUniverse(cx, hooks).process_ornament();
        EXPECT_TRUE(e.logged(c.logged));
        // The recorded text holds type and instance, so a call with the right instance under the
        // wrong type fails too.
        EXPECT_EQ(extracted, c.instance.empty() ? std::vector<std::string>{}
                                                : std::vector<std::string>{"饰品提取 " + c.instance});
    }

    // No instance to extract from: an error, never an empty name handed on.
    env.config().set_value("instance_names", json::object());
    env.game.screen("guide3").text("3/12", {1630, 45, 140, 40});
    env.game.show("guide3");
    int extractions = 0;
    DivergentUniverse::Hooks hooks;
    hooks.extract = [&](const std::string&, const std::string&) { ++extractions; };
    DivergentUniverse(ctx, hooks).process_ornament();
    EXPECT_EQ(extractions, 0);
    EXPECT_TRUE(env.logged("未设置饰品提取副本，跳过饰品提取"));
}

}  // namespace
}  // namespace kv
