// The monthly ember purchase and the material synthesis in process on the simulated game in a
// Chromium app window under Xvfb (real capture, OCR and XTest input): the shop is reached from the
// phone menu, the ember tab is told selected by its colour, the card's count is read above its
// name, the quantity is raised with the plus button and the purchase confirmed; the synthesiser's
// filter, category and core item lead to one synthesis.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/logger/logger.h"
#include "module/screen/automation_screen_driver.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "sim/sim_browser.h"
#include "sim/sim_server.h"
#include "support/quick_clock.h"
#include "support/cloud_env.h"
#include "support/env_guard.h"
#include "support/x11_automation.h"
#include "support/xvfb_session.h"
#include "tasks/base/task_context.h"
#include "tasks/daily/ember_exchange.h"
#include "tasks/daily/synthesis.h"

namespace kv {
namespace {

long count_events(const std::vector<test::SimEvent>& events, const std::string& screen, const std::string& type) {
    return std::count_if(events.begin(), events.end(),
                         [&](const test::SimEvent& e) { return e.screen == screen && e.type == type; });
}

// The screens the page showed, in order, for failure messages.
std::string screens_shown(const test::SimServer& server) {
    std::string out;
    for (const auto& e : server.events())
        if (e.type == "screen") out += e.screen + " ";
    return out;
}

TEST(ShopAndSynthesisE2E, EmberPurchaseAndMaterialSynthesisOnTheLocalClient) {
    test::EnvGuard guard;
    guard.set("KORVELL_CLOUD_GAME_ENABLE", "false");
    test::XvfbSession xvfb;
    test::SimServer server{test::SimServer::default_scene()};
    const auto browser = test::SimBrowser::app(xvfb.display(), server.url("main"));
    ASSERT_TRUE(server.wait_ready(30)) << browser->output_tail();

    test::CloudEnv env;
    Config& c = env.cfg();
    c.set_value("game_title_name", "崩坏：星穹铁道");
    c.set_value("cloud_game_enable", false);
    test::QuickClock clock;
    test::X11Automation x11(xvfb.display(), c, *env.logger, clock);
    AutomationScreenDriver driver(*x11.facade);
    Screen graph("./assets/config/screens.json", *env.logger, c, driver, clock);
    bool known = false;
    for (int i = 0; i < 40 && !(known = graph.get_current_screen(false, 1)); ++i) clock.sleep(2.5);
    ASSERT_TRUE(known) << env.log_text();
    TaskContext ctx{*x11.facade, graph, c, *env.logger, clock, *env.hub};

    // The footprints of destiny are due (never bought); the passes are off.
    c.set_value("asset_ember_tracks_of_destiny_enable", true);
    c.set_value("asset_ember_tracks_of_destiny_timestamp", 0);
    c.set_value("asset_ember_special_pass_enable", false);
    c.set_value("asset_ember_regular_pass_enable", false);
    EXPECT_TRUE(EmberExchange::start(ctx)) << screens_shown(server) << "\n" << env.log_text();
    auto events = server.events();
    EXPECT_EQ(count_events(events, "ember_shop", "click"), 2) << "the ember tab, then the card's name";
    EXPECT_EQ(count_events(events, "ember_buy", "click"), 2) << "one plus click for 2/2, then confirm";
    EXPECT_EQ(server.state().value("ember_bought", 0), 2);
    EXPECT_GT(c.get_value("asset_ember_tracks_of_destiny_timestamp", 0).get<double>(), 0);
    EXPECT_EQ(c.get_value("asset_ember_special_pass_timestamp", 0), 0) << "only the bought item's time is written";
    const auto sent = env.notifier->sent();
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const test::SentNotification& n) {
        return n.content.find("余烬兑换购买成功：命运的足迹") != std::string::npos && n.image;
    })) << env.log_text();
    EXPECT_TRUE(server.wait_screen("main", 10)) << "back on the main screen";

    // One synthesis of the core material marks the day's synthesis goal.
    c.set_value("daily_material_enable", true);
    server.clear_events();
    EXPECT_TRUE(Synthesis::material(ctx)) << screens_shown(server) << "\n" << env.log_text();
    events = server.events();
    EXPECT_EQ(count_events(events, "synthesis_confirm", "click"), 1);
    EXPECT_EQ(server.state().value("g_synth", 0), 1);
    EXPECT_EQ(server.state().value("synth_cat", ""), "common");
}

}  // namespace
}  // namespace kv
