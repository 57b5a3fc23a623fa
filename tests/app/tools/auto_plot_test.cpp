// The auto-dialogue engine on a scripted dialogue screen (the real facade over a fake screen,
// frames composed from the dialogue scene's templates) under the fake clock: the state table,
// stale passes, waiting for the user's option, skip and confirm, the auto-battle rate limit and
// the phone bands.
#include "app/tools/auto_plot.h"

#include <algorithm>
#include <sstream>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plot_world.h"

namespace kv {
namespace {

using test::PlotWorld;
using Inputs = std::vector<std::string>;

const platform::Rect kOptionsGrab{1290, 442, 74, 400};
const platform::Rect kWholeGrab{0, 0, 1920, 1080};

std::size_t grabs_of(const PlotWorld& w, const platform::Rect& r, std::size_t from = 0) {
    return static_cast<std::size_t>(
        std::count(w.capture.screen_requests.begin() + static_cast<long>(from), w.capture.screen_requests.end(), r));
}

TEST(AutoPlotEngine, StartAndStopChangeOnlyWhatTheyOwn) {
    PlotWorld w;
    AutoPlot& e = *w.engine;
    EXPECT_EQ(e.state(), EngineState::IDLE);
    EXPECT_EQ(e.session(), 0);
    e.stop();  // stopped already: nothing
    EXPECT_FALSE(w.logged("自动对话已停止"));

    e.start();
    EXPECT_TRUE(e.is_running);
    EXPECT_EQ(e.state(), EngineState::MONITORING);
    EXPECT_EQ(e.session(), 1);
    EXPECT_TRUE(w.scheduler->repeating());
    e.start();  // running already: nothing
    EXPECT_EQ(e.session(), 1);
    w.scheduler->run_for(1.6);
    EXPECT_EQ(w.scheduler->ticks(), 3);  // every 500 ms

    for (EngineState from : {EngineState::MONITORING, EngineState::DIALOG_ACTIVE, EngineState::WAITING_OPTION}) {
        e.start();
        e._transition_to(from);
        const int session = e.session();
        e.stop();
        EXPECT_EQ(e.state(), EngineState::IDLE);
        EXPECT_EQ(e.session(), session + 1);
        EXPECT_FALSE(w.scheduler->repeating());
        EXPECT_FALSE(e.is_running);
    }
    EXPECT_EQ(engine_state_value(EngineState::WAITING_OPTION), "waiting_option");
}

TEST(AutoPlotEngine, MonitorPassFollowsTheStateTable) {
    using S = EngineState;
    struct Row {
        S from;
        bool front;
        bool dialogue;
        S to;
        bool bumped;
        bool pass_scheduled;
        Inputs inputs;
    };
    const Inputs closes = {"click 960 930"};  // the click-to-close prompt, outside dialogues
    const Row rows[] = {
        {S::MONITORING, true, true, S::DIALOG_ACTIVE, true, true, {}},
        {S::MONITORING, true, false, S::MONITORING, false, false, closes},
        {S::MONITORING, false, true, S::MONITORING, false, false, {}},
        {S::DIALOG_ACTIVE, false, true, S::MONITORING, true, false, {}},
        {S::WAITING_OPTION, false, false, S::MONITORING, true, false, {}},
        {S::DIALOG_ACTIVE, true, false, S::MONITORING, true, false, closes},
        {S::WAITING_OPTION, true, false, S::MONITORING, true, false, closes},
        {S::DIALOG_ACTIVE, true, true, S::DIALOG_ACTIVE, false, false, {}},
        {S::WAITING_OPTION, true, true, S::WAITING_OPTION, false, false, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << engine_state_value(r.from) << " front=" << r.front
                                        << " dialogue=" << r.dialogue);
        PlotWorld w;
        w.screen.hide = r.dialogue;
        w.screen.click_close = true;
        w.render();
        w.windows.active = r.front ? test::kGameWindow : test::kOtherWindow;
        AutoPlot& e = *w.engine;
        e.update_options({{"auto_battle_detect_enable", false}, {"auto_phone_detect_enable", false}});
        e.start();
        e._transition_to(r.from);
        const int session = e.session();
        e._monitor_loop();
        EXPECT_EQ(e.state(), r.to);
        EXPECT_EQ(e.session(), session + (r.bumped ? 1 : 0));
        EXPECT_EQ(w.scheduler->pending_shots(), r.pass_scheduled ? 1u : 0u);
        EXPECT_EQ(w.inputs, r.inputs);
        if (!r.front) {
            EXPECT_EQ(w.captures(), 0u);  // nothing looked at while the game is not in front
        }
    }
}

TEST(AutoPlotEngine, DialoguePassWaitsForTheUsersOptionWhenChoiceIsOff) {
    PlotWorld w;
    w.screen = {0, true, true, {true, false, true, false}, true};  // start icon, arrow, options, skip
    w.screen.confirm_on_skip = false;
    w.render();
    AutoPlot& e = *w.engine;
    e.update_options({{"auto_click", false}});
    e.start();
    w.scheduler->run_for(0.5);  // the first monitor pass sees the dialogue
    ASSERT_EQ(e.state(), EngineState::DIALOG_ACTIVE);
    const std::size_t before = w.capture.screen_requests.size();
    w.scheduler->run_for(3.0);
    EXPECT_EQ(e.state(), EngineState::WAITING_OPTION);
    EXPECT_TRUE(w.inputs.empty());  // no skip, no option, no arrow
    // The option test every 500 ms from the first pass (at 1.0 s, then 1.5 ... 3.5 s).
    EXPECT_EQ(grabs_of(w, kOptionsGrab, before), 6u);

    w.screen.options = {};  // the user chose
    w.render();
    w.scheduler->run_for(0.5);
    EXPECT_EQ(e.state(), EngineState::DIALOG_ACTIVE);
    ASSERT_GE(w.inputs.size(), 2u);
    EXPECT_EQ(w.inputs[0], "click 1649 59");  // skip, then the mouse parked: no confirm shows
    EXPECT_EQ(w.inputs[1], "move 959 1007");
}

TEST(AutoPlotEngine, WithoutTheSkipModelOneWarningAtTheStartAndTheDialogueStillAdvances) {
    PlotWorld w;
    std::filesystem::remove(w.dir / "assets/model/skip.onnx");
    w.screen = {0, true, false, {}, true};  // start icon, arrow and the skip button
    w.render();
    AutoPlot& e = *w.engine;
    e.start();
    w.scheduler->run_for(30.0);
    std::ifstream in(w.logger.file_path());
    std::string text, line;
    std::size_t warnings = 0;
    while (std::getline(in, line)) {
        text += line + "\n";
        warnings += line.find("WARNING") != std::string::npos && line.find("skip.onnx") != std::string::npos;
    }
    EXPECT_EQ(warnings, 1u) << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    EXPECT_EQ(text.find("YOLO查找出错"), std::string::npos);
    // Never the skip button, but the dialogue goes on with the arrow.
    EXPECT_EQ(std::count(w.inputs.begin(), w.inputs.end(), "click 1649 59"), 0);
    EXPECT_FALSE(w.inputs.empty());
}

TEST(AutoPlotEngine, StalePassesDoNothing) {
    for (bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "stop then start" : "stop");
        PlotWorld w;
        w.screen.hide = true;
        w.screen.continue_arrow = true;
        w.render();
        AutoPlot& e = *w.engine;
        e.start();
        w.scheduler->run_for(0.5);
        ASSERT_EQ(e.state(), EngineState::DIALOG_ACTIVE);
        ASSERT_EQ(w.scheduler->pending_shots(), 1u);  // the chain's first pass, due in 500 ms
        e.stop();
        if (restart) e.start();
        w.scheduler->run_for(0.6);
        EXPECT_TRUE(w.inputs.empty());
        EXPECT_EQ(w.scheduler->pending_shots(), restart ? 1u : 0u);  // only the new chain's pass
    }
}

TEST(AutoPlotEngine, SkipStillShownAfterOneSecondGoesOnToOptionAndArrow) {
    PlotWorld w;
    w.screen = {0, true, true, {true, false, false, false}, true};
    w.screen.skip_sticks = true;
    w.screen.confirm_on_skip = false;
    w.render();
    AutoPlot& e = *w.engine;
    e.start();
    w.scheduler->run_for(0.5);
    const double pass_start = w.clock.monotonic();
    w.scheduler->run_for(0.5);
    ASSERT_GE(w.inputs.size(), 4u);
    EXPECT_EQ(Inputs(w.inputs.begin(), w.inputs.begin() + 4),
              (Inputs{"click 1649 59", "click 1327 496", "down 959 1017", "up"}));
    EXPECT_GE(w.clock.monotonic() - pass_start, 1.0 + 0.5);  // the pass waited out the skip's second
    EXPECT_TRUE(w.logged("检测到 continue 箭头，点击推进对话"));
}

TEST(AutoPlotEngine, ConfirmOrTheMouseAtTheArrow) {
    for (bool confirm_shows : {true, false}) {
        SCOPED_TRACE(confirm_shows ? "confirm" : "no confirm");
        PlotWorld w;
        w.screen.hide = true;
        w.screen.skip = true;
        w.screen.confirm_on_skip = confirm_shows;
        w.render();
        AutoPlot& e = *w.engine;
        e.start();
        w.scheduler->run_for(0.5);
        const std::size_t before = w.capture.screen_requests.size();
        w.scheduler->run_for(0.5);  // the first pass
        ASSERT_EQ(w.inputs.size(), 2u);
        EXPECT_EQ(w.inputs[0], "click 1649 59");
        EXPECT_EQ(w.inputs[1], confirm_shows ? "click 960 738" : "move 959 1007");
        // Up to 30 looks for the confirm button; parking the mouse takes one more of the window.
        EXPECT_EQ(grabs_of(w, kWholeGrab, before), confirm_shows ? 1u : 31u);
        EXPECT_EQ(w.scheduler->pending_shots(), 1u);  // the chain goes on after 500 ms
    }
}

TEST(AutoPlotEngine, AutoBattleKeyAtMostEveryTenSecondsAcrossRestarts) {
    PlotWorld w;
    w.screen.not_auto = true;  // the icon stays: the game never turns auto-battle on here
    w.render();
    AutoPlot& e = *w.engine;
    e.update_options({{"auto_phone_detect_enable", false}});
    const auto keys = [&] {
        Inputs out;
        for (const auto& i : w.inputs)
            if (i.rfind("key ", 0) == 0) out.push_back(i);
        return out;
    };
    e.start();
    w.scheduler->run_for(15.0);  // presses at 0.5 s and 10.5 s
    EXPECT_EQ(keys(), (Inputs{"key v", "key v"}));
    w.config.get().set_value("hotkey_auto_battle", "b");  // read at each press
    e.stop();
    e.start();
    w.scheduler->run_for(5.0);  // 15.5 to 20: under 10 s since the last press
    EXPECT_EQ(keys().size(), 2u);
    w.scheduler->run_for(1.0);  // 20.5 s
    EXPECT_EQ(keys(), (Inputs{"key v", "key v", "key b"}));
    EXPECT_TRUE(w.logged("尝试开启自动战斗"));
}

TEST(AutoPlotEngine, PhoneBandsMustExceedTheirShares) {
    struct Case {
        int band1;
        int band2;
        Inputs inputs;
    };
    // 18666 of the first band's 610 x 51 pixels are exactly 60 %; the second band's 797 x 48 cannot
    // hold exactly 65 %: 24866 lies just under, 24867 just over.
    const Case cases[] = {
        {18666, 0, {}},
        {18667, 0, {"click 1451 719", "move 12 11"}},
        {0, 24866, {}},
        {0, 24867, {"click 1199 726", "move 12 11"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.band1 << "/" << c.band2);
        PlotWorld w;
        ASSERT_EQ(PlotWorld::band_rect(1).area(), 31110);
        ASSERT_EQ(PlotWorld::band_rect(2).area(), 38256);
        w.screen.band1 = c.band1;
        w.screen.band2 = c.band2;
        w.render();
        w.engine->start();
        w.engine->_handle_non_dialog_actions();
        EXPECT_EQ(w.inputs, c.inputs);
    }
    PlotWorld w;
    w.screen.close_phone = true;
    w.render();
    w.engine->update_options({{"auto_phone_detect_enable", false}});
    w.engine->_handle_non_dialog_actions();
    EXPECT_TRUE(w.inputs.empty());
    w.engine->update_options({{"auto_phone_detect_enable", true}});
    w.engine->_handle_non_dialog_actions();
    EXPECT_EQ(w.inputs, Inputs{"click 1688 230"});
}

TEST(AutoPlotEngine, OptionsTakeTheTruthOfEachKnownKey) {
    PlotWorld w;
    AutoPlot& e = *w.engine;
    e.update_options(nlohmann::ordered_json::object());
    EXPECT_TRUE(e.auto_skip() && e.auto_click() && e.auto_battle_detect_enable() && e.auto_phone_detect_enable());
    EXPECT_TRUE(w.logged("自动对话配置已更新: {}"));
    e.update_options(
        {{"auto_skip", 0}, {"auto_click", "yes"}, {"auto_phone_detect_enable", nullptr}, {"other", false}});
    EXPECT_FALSE(e.auto_skip());
    EXPECT_TRUE(e.auto_click());
    EXPECT_TRUE(e.auto_battle_detect_enable());
    EXPECT_FALSE(e.auto_phone_detect_enable());
    EXPECT_TRUE(w.logged(
        R"(自动对话配置已更新: {"auto_skip":0,"auto_click":"yes","auto_phone_detect_enable":null,"other":false})"));
}

}  // namespace
}  // namespace kv
