// The divergent universe's stage check on the scripted game under the fake clock: the header read
// into the stage key, the movement a new stage starts by its kind, the missing station with and
// without a previous key and its three re-reads, a finished stage met again, the stage end of a
// played stage, the header ignored when it does not count, the show button and the adventure
// tutorial.

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "du_fixture.h"
#include "tasks/weekly/divergent_universe/divergent_universe.h"

namespace kv {
namespace {

using test::DuTest;
using test::ScriptedGame;
namespace du = test::du;

// What the stage check started: the movements are replaced by hooks that write down their name.
struct Moves {
    std::vector<std::string> calls;
    DivergentUniverse::Hooks hooks() {
        DivergentUniverse::Hooks h;
        h.process_battle_stage = [this](DivergentUniverse&) { calls.push_back("battle"); };
        h.process_event_stage = [this](DivergentUniverse&) { calls.push_back("event"); };
        h.process_battle_stage_finish = [this](DivergentUniverse&) { calls.push_back("finish"); };
        return h;
    }
};

// A stage screen whose header reads `readings` in turn (the last one staying).
void stage_reading(ScriptedGame& game, const std::string& id, std::vector<std::string> readings) {
    game.screen(id).image(du::kStage, du::kStageIcon);
    game.screen(id).readings(std::move(readings), du::kHeader);
}

// Continuing the run from the mode's page leads back to `stage_id`; the world's prompt leads to
// the mode's home page.
void resumable(ScriptedGame& game, const std::string& stage_id) {
    du::pause_menu(game, stage_id);
    game.screen("main").image(du::kPrompt, {1100, 550, 60, 60});
    game.on_key("main", "f").to("divergent_main");
    game.screen("divergent_mode_select").text("继续进度", {100, 300, 200, 60});
    game.on_click("divergent_mode_select", "继续进度").to(stage_id).then([](ScriptedGame& g) {
        g.state["resumed"]++;
    });
}

TEST(DivergentStageCheck, NewStagesStartTheMovementOfTheirKind) {
    struct Case {
        std::string header;
        std::string key;
        std::vector<std::string> calls;
        bool attacked_and_walked;  // the free stage's click and "w" for 2 s
        bool left;                 // the run was left (pause menu, "结束并结算")
    };
    const std::vector<Case> cases = {
        {"（1/13）第一位面-战斗", "1/13|第一位面|战斗", {"battle"}, false, false},
        {"（10/13）第一位面-首领", "10/13|第三位面|首领", {"battle"}, false, false},
        {"(3/17)第二位面—转化", "3/17|第二位面|转化", {"battle"}, false, false},
        {"（2/13）第一位面-事件", "2/13|第一位面|事件", {"event"}, false, false},
        {"（6/20）第二位面－铸造", "6/20|第二位面|铸造", {"event"}, false, false},
        {"（5/13）第一位面-商店", "5/13|第二位面|商店", {"finish"}, true, false},
        {"（7/13）第二位面-休整", "7/13|第二位面|休整", {"finish"}, true, false},
        {"（8/13）第二位面-冒险", "8/13|第二位面|冒险", {}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        test::ScriptedTaskEnv e(test::kDuDefaults);
        e.game.capture_cost = 0.05;
        TaskContext cx = e.context();
        du::stage(e.game, "du_s", c.header);
        du::pause_menu(e.game, "du_s");
        du::result_page(e.game);
        e.game.show("du_s");
        Moves moves;
        DivergentUniverse u(cx, moves.hooks());
        u.stage_finish = true;  // a new stage clears it
        u.check_stage();
        EXPECT_EQ(u.current_stage, c.key);
        EXPECT_EQ(moves.calls, c.calls);
        EXPECT_FALSE(u.stage_finish);
        EXPECT_EQ(u.unsupported_area, c.left);
        EXPECT_EQ(e.game.count_inputs("key w 2"), c.attacked_and_walked ? 1 : 0);
        EXPECT_EQ(e.game.shown(), c.left ? "du_result" : "du_s");
        EXPECT_EQ(e.logged("检测到暂不支持的区域类型"), c.left);
        EXPECT_TRUE(e.game.held().empty());
    }
}

TEST_F(DuTest, StageLogsItsTitleOnceAndCountsOnlyWhenTheHeaderDoes) {
    struct Case {
        std::string header;  // "" : no header line at all
        bool counts;
    };
    const std::vector<Case> cases = {
        {"（1/13）第一位面-战斗", true}, {"(1/17)第一位面-战斗", true}, {"（1/20）第一位面-战斗", true},
        {"（0/13）第一位面-战斗", false}, {"（1/15）第一位面-战斗", false}, {"（14/13）第三位面-战斗", false},
        {"第一位面-战斗", false},        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        test::ScriptedTaskEnv e(test::kDuDefaults);
        TaskContext cx = e.context();
        e.game.screen("du_s").image(du::kStage, du::kStageIcon);
        if (!c.header.empty()) e.game.screen("du_s").text(c.header, du::kHeader);
        e.game.show("du_s");
        Moves moves;
        DivergentUniverse u(cx, moves.hooks());
        u.check_stage();
        u.check_stage();
        EXPECT_EQ(moves.calls.size(), c.counts ? 1u : 0u);
        EXPECT_EQ(u.current_stage.empty(), !c.counts);
        const std::string log = e.log_text();
        const auto first = log.find("当前阶段 ");
        EXPECT_EQ(first != std::string::npos, c.counts);
        if (first != std::string::npos) {
            EXPECT_EQ(log.find("当前阶段 ", first + 1), std::string::npos);
        }
    }

    // Without the stage icon nothing is read.
    env.game.screen("du_s").text("（1/13）第一位面-战斗", du::kHeader);
    env.game.show("du_s");
    Moves moves;
    DivergentUniverse u(ctx, moves.hooks());
    u.check_stage();
    EXPECT_TRUE(moves.calls.empty());
    EXPECT_TRUE(u.current_stage.empty());
}

TEST(DivergentStageCheck, MissingStationKeepsThePreviousOneOrIsReadAgainThreeTimes) {
    struct Case {
        std::string what;
        std::string previous;
        std::vector<std::string> readings;
        std::string key;
        std::vector<std::string> calls;
        std::string logged;
        int seconds;  // re-reads wait 1 s each; a free stage's attack and walk 2 s each
    };
    const std::string bare = "(2/20)第一位面";
    const std::vector<Case> cases = {
        {"same stage: the previous station", "2/20|第一位面|战斗", {bare, bare + "-事件"}, "2/20|第一位面|战斗", {},
         "区域识别为未知且关卡未变化，沿用上一阶段区域：战斗", 0},
        {"another stage: the second re-read", "1/20|第一位面|战斗", {bare, bare, bare + "-事件"}, "2/20|第一位面|事件",
         {"event"}, "区域识别重试成功（第 2 次）：事件", 2},
        {"another plane counts as another stage", "2/20|第二位面|战斗", {bare, bare + "-商店"}, "2/20|第一位面|商店",
         {"finish"}, "区域识别重试成功（第 1 次）：商店", 1 + 2 + 2},
        // The fifth reading would name the station: three re-reads only, then 未知, which leaves.
        {"three re-reads, then 未知", "", {bare, bare, bare, bare, bare + "-战斗"}, "2/20|第一位面|未知", {},
         "检测到暂不支持的区域类型", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScriptedTaskEnv e(test::kDuDefaults);
        TaskContext cx = e.context();
        stage_reading(e.game, "du_s", c.readings);
        du::pause_menu(e.game, "du_s");
        du::result_page(e.game);
        e.game.show("du_s");
        Moves moves;
        DivergentUniverse u(cx, moves.hooks());
        u.current_stage = c.previous;
        const double before = e.clock.monotonic();
        u.check_stage();
        EXPECT_EQ(u.current_stage, c.key);
        EXPECT_EQ(moves.calls, c.calls);
        EXPECT_TRUE(e.logged(c.logged)) << e.log_text();
        // Leaving waits on its own; the re-reads are the only waits of the other cases.
        if (!u.unsupported_area) {
            const double elapsed = e.clock.monotonic() - before;
            EXPECT_GE(elapsed, c.seconds);
            EXPECT_LT(elapsed, c.seconds + 1);
        }
        EXPECT_EQ(u.unsupported_area, c.what == "three re-reads, then 未知");
    }
}

TEST(DivergentStageCheck, TheSameStageAgainEndsOrReEntersIt) {
    struct Case {
        std::string header;
        bool process_stage;
        bool stage_finish;
        std::vector<std::string> calls;
        bool re_entered;
    };
    const std::vector<Case> cases = {
        {"（1/13）第一位面-战斗", true, false, {"finish"}, false},
        {"（2/13）第一位面-事件", true, false, {"finish"}, false},
        {"（3/13）第一位面-商店", true, false, {}, false},
        {"（1/13）第一位面-战斗", false, false, {}, false},
        {"（1/13）第一位面-战斗", true, true, {}, true},
        {"（3/13）第一位面-商店", false, true, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header + (c.process_stage ? " played" : "") + (c.stage_finish ? " finished" : ""));
        test::ScriptedTaskEnv e(test::kDuDefaults);
        e.game.capture_cost = 0.05;
        TaskContext cx = e.context();
        du::stage(e.game, "du_s", c.header);
        resumable(e.game, "du_s");
        e.game.show("du_s");
        Moves moves;
        DivergentUniverse u(cx, moves.hooks());
        u.check_stage();  // the first sight starts the stage
        moves.calls.clear();
        const std::string key = u.current_stage;
        u.process_stage = c.process_stage;
        u.stage_finish = c.stage_finish;
        u.check_stage();
        EXPECT_EQ(moves.calls, c.calls);
        EXPECT_EQ(e.game.value("resumed"), c.re_entered ? 1 : 0);
        EXPECT_EQ(e.logged("发现阶段完成但区域未变化，可能存在区域类型显示错误"), c.re_entered);
        // Re-entering forgets the key, so that the next reading starts the stage again.
        EXPECT_EQ(u.current_stage, c.re_entered ? "" : key);
        if (c.re_entered) {
            u.check_stage();
            EXPECT_EQ(u.current_stage, key);
            EXPECT_EQ(moves.calls.size(), 1u);
        }
    }
}

TEST_F(DuTest, ShowButtonIsClickedWithAltHeldAndReleased) {
    const std::string show = "./assets/images/screen/divergent_universe/show.png";
    stage("du_s", "（1/13）第一位面-战斗");
    env.game.screen("du_s").image(show, {390, 62, 50, 38}).only_if([](const ScriptedGame& g) {
        return !g.flag("shown");
    });
    bool alt_down_at_click = false;
    env.game.on_click("du_s", show).then([&](ScriptedGame& g) {
        alt_down_at_click = g.held() == std::vector<std::string>{"alt"};
        g.state["shown"] = 1;
    });
    env.game.show("du_s");
    Moves moves;
    DivergentUniverse u(ctx, moves.hooks());
    u.check_stage();
    EXPECT_TRUE(alt_down_at_click);
    EXPECT_TRUE(env.game.held().empty());
    EXPECT_EQ(count("key alt 2"), 1);  // held 1 s before and 1 s after the click
    EXPECT_EQ(moves.calls, std::vector<std::string>{"battle"});
}

TEST(DivergentStageCheck, AdventureTutorialIsClosedBeforeLeavingOrEndsTheTask) {
    struct Case {
        int pages_before_close;  // -1: the tutorial has no "关闭"
        bool closed;
    };
    for (const Case& c : {Case{2, true}, Case{0, true}, Case{-1, false}}) {
        SCOPED_TRACE(c.pages_before_close);
        test::ScriptedTaskEnv e(test::kDuDefaults);
        e.game.capture_cost = 0.05;
        TaskContext cx = e.context();
        du::stage(e.game, "du_adv", "（4/13）第一位面-冒险");
        du::pause_menu(e.game, "du_adv");
        du::result_page(e.game);
        // The tutorial opens a moment after the stage shows and hides the stage icon.
        e.game.after("du_adv", 3).when([](const ScriptedGame& g) { return !g.flag("closed"); }).to("du_tutorial");
        e.game.screen("du_tutorial").text("点击空白处关闭", {850, 900, 200, 40});
        if (c.pages_before_close >= 0) {
            const int pages = c.pages_before_close;
            e.game.screen("du_tutorial").text("关闭", {930, 872, 56, 32}).only_if([pages](const ScriptedGame& g) {
                return g.value("page") >= pages;
            });
        }
        e.game.on_click_at("du_tutorial", {1811, 461, 70, 94}).then([](ScriptedGame& g) { g.state["page"]++; });
        e.game.on_click("du_tutorial", "关闭").to("du_adv").then([](ScriptedGame& g) { g.state["closed"] = 1; });
        e.game.show("du_adv");
        DivergentUniverse u(cx);
        if (c.closed) {
            u.check_stage();
            EXPECT_TRUE(e.logged("检测到冒险区域且存在教学弹窗，尝试关闭"));
            EXPECT_EQ(e.game.value("page"), c.pages_before_close);
            EXPECT_EQ(e.game.shown(), "du_result");
        } else {
            try {
                u.check_stage();
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& err) {
                EXPECT_EQ(std::string(err.what()), "多次尝试关闭冒险教学弹窗失败");
            }
            EXPECT_EQ(e.game.value("page"), 10);
        }
        EXPECT_TRUE(u.unsupported_area);
    }
}

}  // namespace
}  // namespace kv
