// The monthly ember purchase and the material synthesis in process on the simulated game in a
// Chromium app window under Xvfb (real capture, OCR and XTest input): the shop is reached from the
// phone menu, the ember tab is told selected by its colour, the card's count is read above its
// name, the quantity is raised with the plus button and the purchase confirmed; the synthesiser's
// filter, category and core item lead to one synthesis. The build target's list in both schemes,
// the activities with the journey highlights, and the three-star light cones superimposed, on the
// same window.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/notification.h"
#include "module/screen/automation_screen_driver.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "sim/sim_browser.h"
#include "sim/sim_server.h"
#include "support/cloud_env.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/quick_clock.h"
#include "support/x11_automation.h"
#include "support/xvfb_session.h"
#include "tasks/activity/activity.h"
#include "tasks/base/task_context.h"
#include "tasks/daily/ember_exchange.h"
#include "tasks/daily/synthesis.h"
#include "tasks/power/build_target.h"
#include "utils/image_codec.h"

namespace kv {
namespace {

long count_events(const std::vector<test::SimEvent>& events, const std::string& screen, const std::string& type) {
    return std::count_if(events.begin(), events.end(),
                         [&](const test::SimEvent& e) { return e.screen == screen && e.type == type; });
}

// The simulated game in a Chromium app window on a private Xvfb, played as the local client; the
// page starts on the main screen with `state` over the scene's own.
struct LocalSimWindow {
    explicit LocalSimWindow(const nlohmann::json& state = nlohmann::json::object()) {
        guard.set("KORVELL_CLOUD_GAME_ENABLE", "false");
        if (!state.empty()) server.set_state(state);
        browser = test::SimBrowser::app(xvfb.display(), server.url("main"));
    }
    test::EnvGuard guard;
    test::XvfbSession xvfb;
    test::SimServer server{test::SimServer::default_scene()};
    std::unique_ptr<test::SimBrowser> browser;
};

// The task's cut pauses end once the page has shown what the input sent so far led to, never
// later than the whole pause: under load the page can need more than a cut pause, and input that
// reaches it while a screen is still loading is dropped, as the game drops it.
void pause_until_the_page_caught_up(test::QuickClock& clock, const test::SimServer& server,
                                    const test::X11Automation& x11) {
    clock.settled = [&server, &x11] { return server.caught_up(*x11.sent); };
}

// Whether the graph tells a screen within about 100 s of the clock.
bool wait_for_a_known_screen(Screen& graph, platform::Clock& clock) {
    for (int i = 0; i < 40; ++i) {
        if (graph.get_current_screen(false, 1)) return true;
        clock.sleep(2.5);
    }
    return false;
}

// The screens the page showed, in order, for failure messages.
std::string screens_shown(const test::SimServer& server) {
    std::string out;
    for (const auto& e : server.events())
        if (e.type == "screen") out += e.screen + " ";
    return out;
}

TEST(ShopAndSynthesisE2E, EmberPurchaseAndMaterialSynthesisOnTheLocalClient) {
    LocalSimWindow game;
    test::SimServer& server = game.server;
    ASSERT_TRUE(server.wait_ready(120)) << game.browser->output_tail();

    test::CloudEnv env;
    Config& c = env.cfg();
    c.set_value("game_title_name", "崩坏：星穹铁道");
    c.set_value("cloud_game_enable", false);
    test::QuickClock clock;
    test::X11Automation x11(game.xvfb.display(), c, *env.logger, clock);
    pause_until_the_page_caught_up(clock, server, x11);
    AutomationScreenDriver driver(*x11.facade);
    Screen graph("./assets/config/screens.json", *env.logger, c, driver, clock);
    ASSERT_TRUE(wait_for_a_known_screen(graph, clock)) << env.log_text();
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
    EXPECT_TRUE(test::eventually([&] { return server.caught_up(*x11.sent); }, 30))
        << "every input the tasks sent reached the page and was painted";
}

// A request to the webhook: its texts and its picture (empty when none).
struct HookMessage {
    std::string text;
    std::string picture;
};

std::vector<HookMessage> hook_messages(const test::LoopbackServer& hook) {
    std::vector<HookMessage> out;
    for (const auto& r : hook.requests()) {
        HookMessage m{r.body, {}};
        for (const auto& part : r.parts) (part.filename.empty() ? m.text : m.picture) += part.content;
        out.push_back(std::move(m));
    }
    return out;
}

const HookMessage* find_message(const std::vector<HookMessage>& messages, const std::string& part) {
    for (const auto& m : messages)
        if (m.text.find(part) != std::string::npos) return &m;
    return nullptr;
}

std::string joined(const std::vector<InstanceChoice>& pairs) {
    std::string out;
    for (const auto& [type, name] : pairs) out += type + "/" + name + ";";
    return out;
}

TEST(BuildTargetAndActivityE2E, TargetListActivitiesHighlightsAndConesOnTheLocalClient) {
    LocalSimWindow game(nlohmann::json{{"bt_on", 1}});
    test::SimServer& server = game.server;
    ASSERT_TRUE(server.wait_ready(120)) << game.browser->output_tail();

    test::LoopbackServer hook;
    hook.on("POST", "/hook", test::ScriptedResponse{200, "ok", "text/plain"});
    test::CloudEnv env;
    Config& c = env.cfg();
    c.set_value("game_title_name", "崩坏：星穹铁道");
    c.set_value("cloud_game_enable", false);
    c.set_value("notify_webhook_enable", true);
    c.set_value("notify_webhook_url", hook.url("/hook"));
    env.hub->init_notifiers(c.config());
    test::QuickClock clock;
    test::X11Automation x11(game.xvfb.display(), c, *env.logger, clock);
    pause_until_the_page_caught_up(clock, server, x11);
    AutomationScreenDriver driver(*x11.facade);
    Screen graph("./assets/config/screens.json", *env.logger, c, driver, clock);
    ASSERT_TRUE(wait_for_a_known_screen(graph, clock)) << env.log_text();
    TaskContext ctx{*x11.facade, graph, c, *env.logger, clock, *env.hub};
    // The instance tables of the source tree (the runner reads them beside its program).
    Localization tables(std::filesystem::current_path());
    ctx.raw_instance_names = [&tables] { return tables.get_raw_instance_names(); };
    wire_build_target(ctx);

    // Scheme "instance": each row's instance page is read (the red calyx by the location its
    // first drop names) and the walk stops at the first ornament extraction.
    BuildTarget::reset();
    c.set_value("build_target_scheme", "instance");
    BuildTarget::init_build_targets(ctx);
    EXPECT_EQ(joined(BuildTarget::get_target_instances(ctx)),
              "拟造花萼（金）/晨钟之蕾;拟造花萼（赤）/城郊雪原;历战余响/残响的尽头;饰品提取/星砂回廊;")
        << screens_shown(server) << "\n" << env.log_text();
    EXPECT_EQ(BuildTarget::build_target_name().value_or(""), "卡芙卡");
    ASSERT_TRUE(hook.wait_for_requests(1, 30));
    auto messages = hook_messages(hook);
    const HookMessage* list = find_message(messages, "培养目标卡芙卡的待刷副本:");
    ASSERT_NE(list, nullptr) << env.log_text();
    EXPECT_NE(list->text.find("拟造花萼（赤） - 城郊雪原"), std::string::npos) << list->text;
    EXPECT_FALSE(list->picture.empty()) << "the list's picture";

    // Scheme "drop": each row's drop is matched against the drop index, over two pages of the list.
    BuildTarget::reset();
    hook.clear();
    server.clear_events();
    c.set_value("build_target_scheme", "drop");
    BuildTarget::init_build_targets(ctx);
    EXPECT_EQ(joined(BuildTarget::get_target_instances(ctx)),
              "拟造花萼（金）/晨钟之蕾;拟造花萼（赤）/灼痕之蕾;历战余响/残响的尽头;饰品提取/星砂回廊;凝滞虚影/雾隐之形;")
        << screens_shown(server) << "\n" << env.log_text();
    EXPECT_EQ(count_events(server.events(), "bt_instance", "screen"), 0) << "no instance page is opened";
    ASSERT_TRUE(hook.wait_for_requests(1, 30));
    messages = hook_messages(hook);
    list = find_message(messages, "培养目标卡芙卡的待刷副本:");
    ASSERT_NE(list, nullptr) << env.log_text();
    EXPECT_NE(list->text.find("凝滞虚影 - 雾隐之形"), std::string::npos) << list->text;
    EXPECT_FALSE(list->picture.empty());

    // The activities: the journey highlights of three frames, the check-in claimed twice, the
    // double-drop count spent on the build target's calyx instead of the user's, the planar
    // fissure off.
    hook.clear();
    c.set_value("build_target_enable", true);
    c.set_value("activity_enable", true);
    c.set_value("activity_journey_highlights_notification_enable", true);
    c.set_value("activity_dailycheckin_enable", true);
    c.set_value("activity_gardenofplenty_enable", true);
    c.set_value("activity_gardenofplenty_instance_type", "拟造花萼（金）");
    c.set_value("activity_planarfissure_enable", false);
    c.set_value("instance_names", nlohmann::json{{"拟造花萼（金）", "铜镜之蕾"}});
    const int stamina = server.state().value("stamina", 0);
    Activity::start(ctx);
    auto state = server.state();
    EXPECT_EQ(state.value("ci_claimed", 0), 2) << screens_shown(server) << "\n" << env.log_text();
    EXPECT_EQ(state.value("ci_left", -1), 0);
    EXPECT_EQ(state.value("dd_left", -1), 0) << env.log_text();
    EXPECT_EQ(state.value("stamina", 0), stamina - 20) << "two runs of a golden calyx";
    const std::string log = env.log_text();
    EXPECT_NE(log.find("活动使用培养目标副本: 拟造花萼（金） - 晨钟之蕾"), std::string::npos) << log;
    EXPECT_NE(log.find("位面分裂未开启"), std::string::npos) << log;
    EXPECT_EQ(log.find("活动处理过程中发生错误"), std::string::npos) << log;
    ASSERT_TRUE(hook.wait_for_requests(1, 30));
    messages = hook_messages(hook);
    const HookMessage* highlights = find_message(messages, "活动日历提醒");
    ASSERT_NE(highlights, nullptr) << log;
    const cv::Mat picture = ImageCodec::decode(highlights->picture);
    ASSERT_FALSE(picture.empty());
    // The first frame (1260 x 650) and what two scrolls brought in (400 rows each), fitted into
    // 1920 x 1080 for sending.
    EXPECT_NEAR(static_cast<double>(picture.rows) / picture.cols, (650.0 + 400 + 400) / 1260, 0.01)
        << picture.cols << "x" << picture.rows;

    // The three-star cones are superimposed; the four- and five-star ones are left alone.
    c.set_value("asset_lc3_star_superimpose_enable", true);
    server.clear_events();
    Synthesis::lc3star_superimpose(ctx);
    state = server.state();
    EXPECT_EQ(state.value("lc_done", 0), 2) << screens_shown(server) << "\n" << env.log_text();
    EXPECT_EQ(state.value("lc3_a", -1), 0);
    EXPECT_EQ(state.value("lc3_b", -1), 0);
    EXPECT_EQ(state.value("lc_sorted", 0), 1) << "sorted by rarity first";
    EXPECT_EQ(count_events(server.events(), "lc_detail", "screen"), 2) << "only the two three-star cones";
    EXPECT_TRUE(test::eventually([&] { return server.caught_up(*x11.sent); }, 30))
        << "every input the tasks sent reached the page and was painted";
}

}  // namespace
}  // namespace kv
