/*
 * Builds small scripted screens and gives a test fixture that runs the task against them. The
 * functions in `du` register images, texts and key or click transitions on a `ScriptedGame`, and
 * `DuTest` forwards to them with its own game. Screens are joined only by their string ids: "esc"
 * on a stage leads to its pause menu, then either out to "main" or through a confirmation to a
 * result page and on to "divergent_main". A test lays out these pieces, runs the task, then reads
 * back the recorded inputs and the log text.
 */
#pragma once

// A divergent universe test on the scripted game: the environment with the mode's settings, the
// regions and templates the mode looks at, and small scene pieces (a stage with its icon and
// header, the pause menu, the result page) that the tests put together.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module/config/config.h"
#include "support/scripted_task_env.h"
#include "tasks/base/task_context.h"
#include "tasks/weekly/divergent_universe/divergent_universe.h"

namespace kv::test {

// YAML that a test environment starts from; a test changes single keys afterwards, as
// `DuTest::set` does, so the cases share one baseline.
inline const char* kDuDefaults = R"(
refresh_hour: 4
weekly_divergent_type: normal
weekly_divergent_level: 1
weekly_divergent_stable_mode: false
weekly_divergent_timestamp: 0.0
universe_bonus_enable: false
weekly_divergent_bonus_enable: false
build_target_enable: false
cloud_game_enable: false
auto_battle_detect_enable: false
hotkey_auto_battle: v
divergent_universe_daily_completed_count: 0
divergent_universe_daily_completed_timestamp: 0.0
divergent_universe_weekly_completed_count: 0
divergent_universe_weekly_completed_timestamp: 0.0
divergent_station_priority_enable: false
divergent_station_priority: {}
divergent_station_disabled: []
instance_names:
  饰品提取: 星砂回廊
notify_template:
  SimulatedUniverseRewardClaimed: 模拟宇宙奖励已领取
)";

namespace du {
// These paths serve as identities: the same string places an image on a screen and names it as a
// click target, as `kConfirm` does in `pause_menu`, so both uses must go through one constant.
inline const std::string kStage = "./assets/images/screen/divergent_universe/stage.png";
inline const std::string kShow = "./assets/images/screen/divergent_universe/show.png";
inline const std::string kStart = "./assets/images/screen/divergent_universe/start.png";
inline const std::string kAstronomical = "./assets/images/screen/divergent_universe/astronomical.png";
inline const std::string kConfirm = "./assets/images/zh_CN/base/confirm.png";
inline const std::string kEmptySlot = "./assets/images/share/universe/empty_character_slot.png";
inline const std::string kRedMark = "./assets/images/share/base/RedExclamationMark.png";
inline const std::string kClaimAll = "./assets/images/zh_CN/universe/one_key_receive.png";
inline const std::string kClickClose = "./assets/images/zh_CN/base/click_close.png";
inline const std::string kFIcon = "./assets/images/screen/divergent_universe/f.png";
inline const std::string kDoorLabel = "./assets/images/screen/divergent_universe/door.png";
inline const std::string kPrompt = "./assets/images/share/base/F.png";
inline const std::string kEnemy = "./assets/images/screen/divergent_universe/enemy.png";
inline const std::string kEventOption = "./assets/images/screen/divergent_universe/event_option.png";
inline const std::string kRecBlessing = "./assets/images/screen/divergent_universe/rec_blessing.png";
inline const std::string kNewBlessing = "./assets/images/screen/divergent_universe/new_blessing.png";
inline const std::string kNewEquation = "./assets/images/screen/divergent_universe/new_equation.png";
inline const std::string kNewRelic = "./assets/images/screen/divergent_universe/new_relic.png";
inline const std::string kNewWish = "./assets/images/screen/divergent_universe/new_wish.png";

// Rectangles are x, y, width, height: `kReturn` covers x 800 to 1100 and y 960 to 1010.
inline const cv::Rect kStageIcon{40, 58, 50, 48};
inline const cv::Rect kHeader{60, 17, 250, 24};
inline const cv::Rect kTitle{100, 65, 130, 30};
inline const cv::Rect kPauseButton{1300, 880, 200, 60};
inline const cv::Rect kModeButton{100, 400, 300, 60};
inline const cv::Rect kReturn{800, 960, 300, 50};

// A stage screen: the stage icon (hidden while the flag `hidden_while` is set) and the header line.
inline void stage(ScriptedGame& game, const std::string& id, const std::string& header,
                  const std::string& hidden_while = "") {
    auto s = game.screen(id);
    s.image(kStage, kStageIcon);
    // The condition is set before the header is added, so it governs the icon alone and the header
    // stays. The flag name is captured by value because the game keeps the lambda after this call
    // returns.
    if (!hidden_while.empty()) s.only_if([hidden_while](const ScriptedGame& g) { return !g.flag(hidden_while); });
    game.screen(id).text(header, kHeader);
}
// The pause menu of a stage on "esc": "暂离" leads to the world ("main") and "结束并结算"
// through its confirmation to the result page `result`.
inline void pause_menu(ScriptedGame& game, const std::string& stage_id, const std::string& result = "du_result") {
    // The menu and confirmation ids derive from the stage id ("du_s" gives "du_s_pause" and
    // "du_s_settle"), so several stages can have menus in one game. "main" and `result` are only
    // named as destinations here; their contents are set up separately.
    game.on_key(stage_id, "esc").to(stage_id + "_pause");
    game.screen(stage_id + "_pause").text("暂离", {1300, 880, 100, 50}).text("结束并结算", {1500, 880, 200, 50});
    game.on_click(stage_id + "_pause", "暂离").to("main").then([](ScriptedGame& g) { g.state["paused"]++; });
    game.on_click(stage_id + "_pause", "结束并结算").to(stage_id + "_settle");
    game.screen(stage_id + "_settle").image(kConfirm, {1100, 700, 200, 60});
    game.on_click(stage_id + "_settle", kConfirm).to(result);
}
// The result page: `outcome` ("" for none) and "返回主界面", which leads to the mode's home page.
inline void result_page(ScriptedGame& game, const std::string& outcome = "探索成功",
                        const std::string& id = "du_result") {
    // With an empty outcome the page carries nothing but the return button. The default id matches
    // the default `result` of `pause_menu`, so a custom id has to be passed to both.
    if (!outcome.empty()) game.screen(id).text(outcome, {800, 200, 300, 60});
    game.screen(id).text("返回主界面", kReturn);
    game.on_click(id, "返回主界面").to("divergent_main");
}
}  // namespace du

class DuTest : public ::testing::Test {
protected:
    DuTest() : env(kDuDefaults), ctx(env.context()) { env.game.capture_cost = 0.05; }

    void set(const std::string& key, const nlohmann::json& value) { env.config().set_value(key, value); }
    // Each call makes a new task on the fixture's one `ctx`, so tasks made in the same test share
    // its game and config.
    std::unique_ptr<DivergentUniverse> universe(DivergentUniverse::Hooks hooks = {}) {
        return std::make_unique<DivergentUniverse>(ctx, std::move(hooks));
    }
    int count(const std::string& entry) const { return env.game.count_inputs(entry); }
    int count_prefix(const std::string& prefix) const {
        const auto in = env.game.inputs();
        // `rfind(prefix, 0)` can match only at position 0, which makes it a starts-with test: "key
        // w" counts the tap "key w" and also the hold "key w 2".
        return static_cast<int>(
            std::count_if(in.begin(), in.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
    }
    // Index of the first input equal to `entry`, or -1.
    int index_of(const std::string& entry) const {
        const auto in = env.game.inputs();
        const auto it = std::find(in.begin(), in.end(), entry);
        // The -1 is smaller than any real index, so a test comparing two positions should also
        // check that the earlier entry was found.
        return it == in.end() ? -1 : static_cast<int>(it - in.begin());
    }
    int occurrences(const std::string& text) const {
        const std::string log = env.log_text();
        int n = 0;
        // The search resumes one byte after each hit, so overlapping matches count: "aa" occurs
        // twice in "aaa".
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }

    // The `du::` qualifier is needed in these wrappers, since the member of the same name hides
    // the free function.
    void stage(const std::string& id, const std::string& header, const std::string& hidden_while = "") {
        du::stage(env.game, id, header, hidden_while);
    }
    void pause_menu(const std::string& stage_id, const std::string& result = "du_result") {
        du::pause_menu(env.game, stage_id, result);
    }
    void result_page(const std::string& outcome = "探索成功", const std::string& id = "du_result") {
        du::result_page(env.game, outcome, id);
    }

    // `env` must stay declared before `ctx`: members are initialised in declaration order, and
    // `ctx` is made from `env.context()`.
    ScriptedTaskEnv env;
    TaskContext ctx;
};

}  // namespace kv::test
