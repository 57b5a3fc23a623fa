// The runner's "power" action end to end against the simulated game: the stamina plan and the
// default instance played through the instance guide, the entry's attempt count, the team and
// the fights, in the cloud edition (headless Chromium through chromedriver) with a full relic bag
// salvaged, and as the local client (a Chromium app window under Xvfb: real capture, OCR and XTest
// input) with a top-up from the reserve, a team switch and a borrowed support.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "platform/registry_store.h"
#include "sim/sim_app.h"
#include "sim/sim_cloud_page.h"
#include "sim/sim_server.h"
#include "support/runner_folder.h"
#include "support/text_search.h"
#include "support/xvfb_session.h"
#include "utils/webdriver.h"

namespace kv {
namespace {

using nlohmann::json;

// The instance entry's "+" button in the scene.
bool on_plus(const test::SimEvent& e) {
    return e.x >= 1700 && e.x < 1764 && e.y >= 793 && e.y < 857;
}

// Clicks on the "+" of the instance entry, one group per stay on the entry screen.
std::vector<int> plus_clicks_per_entry(const test::SimServer& server) {
    std::vector<int> out;
    std::string last;
    for (const auto& e : server.events()) {
        if (e.type == "screen") {
            if (e.screen == "instance_entry" && last != "instance_entry") out.push_back(0);
            last = e.screen;
        } else if (e.type == "click" && e.screen == "instance_entry" && on_plus(e)) {
            if (!out.empty()) ++out.back();
        }
    }
    return out;
}

TEST(PowerRunnerE2E, CloudEditionSpendsThePlanSalvagesAFullRelicBagThenSpendsTheRest) {
    test::SimServer server{test::SimServer::default_scene()};
    // The relic bag is full with relics to salvage when the cavern's fight starts.
    server.set_state({{"stamina", 240}, {"relic_full", 1}, {"relic_salvageable", 1}});
    server.cloud().set(
        {.paid = 100, .free = 25, .choose_queue = false, .queue_seconds = 1, .auto_scan = true, .game_start = "enter"});
    test::RunnerFolder folder("korvell-runner-power");
    Config& c = folder.cfg();
    c.set_value("cloud_game_url", server.cloud_url());
    c.set_value("browser_headless_enable", true);
    c.set_value("browser_debug_port", free_loopback_port());
    c.set_value("power_plan", json::array({json::array({"拟造花萼（金）", "晨钟之蕾", 2}),
                                           json::array({"侵蚀隧洞", "潮汐之径", 1})}));
    folder.hold_cloud_lock();

    // A bound for a stuck run only: on 2 cores beside five other tests the test took 399 s.
    const auto run = folder.run({"power"}, {}, 900);
    const std::string log = folder.log_text();
    EXPECT_EQ(run.exit_code, 0) << run.output;

    // The plan's two attempts (one "+"); the cavern's one attempt: its entry, passed again on the way
    // back to the bag, entered again after the salvage; then 180 stamina on the default instance:
    // 18 attempts.
    EXPECT_EQ(plus_clicks_per_entry(server), (std::vector<int>{1, 0, 0, 0, 17})) << log;
    const json state = server.state();
    EXPECT_EQ(state.value("stamina", -1), 0) << state.dump();
    EXPECT_EQ(state.value("relic_full", -1), 0) << state.dump();
    EXPECT_TRUE(test::contains(log, "分解遗器成功")) << log;
    EXPECT_TRUE(test::contains(log, "遗器分解完成")) << log;
    EXPECT_EQ(test::count(log, "副本任务完成"), 3u) << log;
    // The game was started once (the runner starts it around the action).
    EXPECT_EQ(test::count(log, "进入云游戏成功"), 1u) << log;

    c.load_config({}, false);
    EXPECT_EQ(c.get_value("power_plan", json(nullptr)), json::array());
}

TEST(PowerRunnerE2E, LocalClientTopsUpSwitchesTeamBorrowsASupportAndPlaysOneRun) {
    test::XvfbSession session;
    test::SimServer server{test::SimServer::default_scene()};
    server.set_state({{"stamina", 35}, {"reserve", 60}});
    test::RunnerFolder folder("korvell-runner-power-local");
    const test::SimApp game = test::install_local_game(folder, server, "enter");
    test::EndApp end_game{game.profile};
    Config& c = folder.cfg();
    c.set_value("use_reserved_trailblaze_power", true);
    c.set_value("instance_type", "凝滞虚影");
    // Team 03 lies off the strip's first view (04-08); the wanted support is on the list's second page.
    c.set_value("instance_team_enable", true);
    c.set_value("instance_team_number", 3);
    c.set_value("borrow_enable", true);
    c.set_value("borrow_character_enable", true);
    c.set_value("borrow_friends", json::array({json::array({"gepard", "银河旅人"})}));

    const auto run =
        folder.run({"power"}, {{"KORVELL_CLOUD_GAME_ENABLE", "false"}, {"DISPLAY", session.display()}}, 400);
    const std::string log = folder.log_text();
    EXPECT_EQ(run.exit_code, 0) << run.output << log;

    // The handle dragged onto the plus: 35 + 60 from the reserve = 95, one run of three attempts at 30.
    const json state = server.state();
    EXPECT_EQ(state.value("reserve", -1), 0) << state.dump();
    EXPECT_EQ(state.value("stamina", -1), 5) << state.dump();
    EXPECT_TRUE(test::contains(log, "开拓力: 95/300")) << log;
    EXPECT_EQ(plus_clicks_per_entry(server), (std::vector<int>{2})) << log;
    EXPECT_EQ(test::count(log, "副本任务完成"), 1u) << log;
    // Team 03 enabled after scrolling the strip up; the support joined from the second page.
    EXPECT_EQ(state.value("team_active", -1), 3) << state.dump();
    EXPECT_TRUE(test::contains(log, "切换到队伍03成功")) << log;
    EXPECT_EQ(state.value("support_page", -1), 1) << state.dump();
    EXPECT_EQ(state.value("support_on", -1), 1) << state.dump();
}

}  // namespace
}  // namespace kv
