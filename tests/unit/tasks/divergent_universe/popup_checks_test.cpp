// The divergent universe run loop's pop-up checks on the scripted game under the fake clock: auto
// battle, the close buttons, the run-end buttons and the result page that does not go away.

#include <string>
#include <vector>

#include "du_fixture.h"
#include "tasks/weekly/divergent_universe/divergent_universe.h"

namespace kv {
namespace {

using test::DuTest;
using test::ScriptedGame;
namespace du = test::du;

// Drives three checks of DivergentUniverse against a scripted screen and compares their return
// values with the inputs and log lines they leave behind. The table tests build a new environment
// per row, so inputs and logs of one row can't satisfy the next. A row puts texts or images on a
// named screen, shows it, calls the check once and then reads the recorded inputs. The last test
// uses the DuTest fixture and a page that never changes, which makes the check run out of retries.
const std::string kNotAuto = "./assets/images/share/base/not_auto.png";

TEST(DivergentPopups, AutoBattleOnlyWhenDetectionIsOnAndTheMarkShows) {
    struct Case {
        bool enabled;
        bool mark;
        bool handled;
    };
    for (const Case& c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
        SCOPED_TRACE(std::to_string(c.enabled) + std::to_string(c.mark));
        test::ScriptedTaskEnv e(test::kDuDefaults);
        TaskContext cx = e.context();
        e.config().set_value("auto_battle_detect_enable", c.enabled);
        // A key set by the test shows that the press comes from the configuration.
        e.config().set_value("hotkey_auto_battle", "x");
        if (c.mark) e.game.screen("du_fight").image(kNotAuto, {20, 920, 60, 60});
        e.game.show("du_fight");
        EXPECT_EQ(DivergentUniverse(cx).check_auto_battle(), c.handled);
        EXPECT_EQ(e.game.count_inputs("key x"), c.handled ? 1 : 0);
        EXPECT_EQ(e.logged("尝试开启自动战斗"), c.handled);
    }
}

TEST(DivergentPopups, CloseButtonsInTheirOrder) {
    struct Case {
        std::vector<std::string> shown;
        std::string clicked;  // "" : nothing
    };
    // The third row puts the supply text above the blank-area text, yet the latter is clicked, so
    // neither screen position nor order of display decides. The last row shows that the bare word
    // 关闭 is not enough for a match.
    const std::vector<Case> cases = {
        {{"点击空白处关闭"}, "点击空白处关闭"},
        {{"点击领取今日补给"}, "点击领取今日补给"},
        {{"点击领取今日补给", "点击空白处关闭"}, "点击空白处关闭"},
        {{"关闭"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clicked);
        test::ScriptedTaskEnv e(test::kDuDefaults);
        TaskContext cx = e.context();
        int y = 800;
        for (const auto& text : c.shown) {
            e.game.screen("du_popup").text(text, {830, y, 250, 40});
            y += 100;
        }
        e.game.show("du_popup");
        EXPECT_EQ(DivergentUniverse(cx).check_click_close(), !c.clicked.empty());
        if (!c.clicked.empty()) {
            EXPECT_EQ(e.game.inputs(), std::vector<std::string>{"click " + c.clicked});
            EXPECT_TRUE(e.logged("检测到 “" + c.clicked + "” 的按钮，尝试点击"));
        } else {
            EXPECT_TRUE(e.game.inputs().empty());
        }
    }
}

TEST(DivergentPopups, RunEndButtons) {
    struct Case {
        std::string button;
        bool confirm_shown;
        bool handled;
        std::vector<std::string> inputs;
    };
    // The first button needs a second step: the confirm image is clicked if it appears, and esc is
    // pressed if it does not. The second button is done after one click.
    const std::vector<Case> cases = {
        {"终止战斗并结算", true, true, {"click 终止战斗并结算", "click " + du::kConfirm}},
        {"终止战斗并结算", false, true, {"click 终止战斗并结算", "key esc"}},
        {"确认结算", false, true, {"click 确认结算"}},
        {"", false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button + (c.confirm_shown ? " with confirm" : ""));
        test::ScriptedTaskEnv e(test::kDuDefaults);
        TaskContext cx = e.context();
        if (!c.button.empty()) e.game.screen("du_end").text(c.button, {850, 960, 250, 50});
        if (c.confirm_shown) e.game.screen("du_end").image(du::kConfirm, {1100, 700, 200, 60});
        e.game.show("du_end");
        DivergentUniverse u(cx);
        EXPECT_EQ(u.check_click_return(), c.handled);
        EXPECT_EQ(e.game.inputs(), c.inputs);
        // These buttons count as handled but don't end the run loop; in the test below the result
        // page does.
        EXPECT_FALSE(u.end_loop);
    }
}

TEST_F(DuTest, ResultPageThatStaysIsClickedThirtyTimesMore) {
    // No click transition is scripted for the return button here, so the page is still there after
    // each click.
    env.game.screen("du_result").text("探索成功", {800, 200, 300, 60}).text("返回主界面", du::kReturn);
    env.game.show("du_result");
    auto u = universe();
    // The return value is false even though clicks were made; the end of the run is reported
    // through end_loop and result instead.
    EXPECT_FALSE(u->check_click_return());
    EXPECT_TRUE(u->end_loop);
    EXPECT_EQ(u->result, std::optional<bool>(true));
    EXPECT_EQ(count("click 返回主界面"), 1 + 30);
    EXPECT_TRUE(env.logged("多次点击返回主界面失败，请确认是否已成功返回主界面"));
}

}  // namespace
}  // namespace kv
