// The screen graph on the simulated game in a Chromium app window under Xvfb: found by its
// title, captured through X11 and driven by XTest through the automation facade, every screen a task names is reached
// from the main screen, a lost click is made good by the time-out actions, and an unknown screen or a relogin or retry
// dialog is left by the recovery.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/automation/automation.h"
#include "module/logger/logger.h"
#include "module/screen/automation_screen_driver.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/x11_window_system.h"
#include "sim/sim_browser.h"
#include "sim/sim_server.h"
#include "support/env_guard.h"
#include "support/programs.h"
#include "support/quick_clock.h"
#include "support/scratch_config.h"
#include "support/temp_dir.h"
#include "support/x11_automation.h"
#include "support/xvfb_session.h"
#include "tasks/power/power.h"

namespace kv::test {
namespace {

using nlohmann::json;

constexpr const char* kScreens = "./assets/config/screens.json";

// The ids that the program's tasks name, and the warp screen that the user's warp key opens (the
// default key here: the settings hold none), in an order that keeps each walk short.
const std::vector<std::string>& task_screens() {
    static const std::vector<std::string> ids = {
        "main", "menu", "mail", "camera", "visa", "dispatch", "achievement", "redemption", "bag_lc", "bag_relicset",
        "configure_team", "activity", "himeko_prepare", "himeko_try", "warp", "pass1", "pass2", "incoming_message",
        "map", "guide2", "reward_guide", "guide3", "material", "universe_main", "divergent_main",
        "divergent_mode_select", "divergent_mode_select_normal", "divergent_mode_select_cycle",
        "currency_wars_homepage", "currency_wars_mode_select", "currency_wars_mode_select_normal",
        "currency_wars_mode_select_overclock", "guide4", "memory", "memory_of_chaos", "purefiction", "apocalyptic"};
    return ids;
}

class ScreenWalk : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xvfb_ = new XvfbSession(); }
    static void TearDownTestSuite() {
        delete browser_;
        browser_ = nullptr;
        delete xvfb_;
        xvfb_ = nullptr;
    }

    // The game on `start`, and the graph driven over this display's capture and input.
    void open(const std::string& start, const std::string& screens = kScreens, bool known = true) {
        env.set("KORVELL_CLOUD_GAME_ENABLE", "false");
        config =
            std::make_unique<ScratchConfig>(dir.path() / "config", std::string("game_title_name: ") + test::kGameTitle +
                                                                       "\ncloud_game_enable: false\n");
        server = std::make_unique<SimServer>(SimServer::default_scene());
        // One Chromium window for the suite, started by the first test: each test loads its own
        // server's page into it.
        if (browser_ && browser_->running()) {
            browser_->navigate(server->url(start));
        } else {
            delete browser_;
            browser_ = SimBrowser::app(xvfb_->display(), server->url(start)).release();
        }
        // Once this page is drawn on the window no picture of the last test's page is left.
        ASSERT_TRUE(server->wait_drawn(30)) << browser_->output_tail();
        x11 = std::make_unique<X11Automation>(xvfb_->display(), config->get(), log(), clock);
        windows = x11->windows.get();
        facade = x11->facade.get();
        driver = std::make_unique<AutomationScreenDriver>(*facade);
        screen = std::make_unique<Screen>(screens, log(), config->get(), *driver, clock);
        if (known) {
            for (int i = 0; i < 50 && !screen->get_current_screen(false, 1); ++i) clock.sleep(1);
        } else {
            for (int i = 0; i < 50 && !windows_show_game(); ++i) clock.sleep(1);
        }
    }
    bool windows_show_game() {
        for (const auto& w : windows->list_windows())
            if (w.title == test::kGameTitle && w.visible) return true;
        return false;
    }
    void TearDown() override {
        screen.reset();
        driver.reset();
        x11.reset();
    }

    static XvfbSession* xvfb_;
    static SimBrowser* browser_;
    EnvGuard env;
    TempDir dir;
    std::unique_ptr<ScratchConfig> config;
    test::QuickClock clock{10};
    std::unique_ptr<SimServer> server;
    std::unique_ptr<X11Automation> x11;
    platform::X11WindowSystem* windows = nullptr;
    Automation* facade = nullptr;
    std::unique_ptr<AutomationScreenDriver> driver;
    std::unique_ptr<Screen> screen;
};
XvfbSession* ScreenWalk::xvfb_ = nullptr;
SimBrowser* ScreenWalk::browser_ = nullptr;

TEST_F(ScreenWalk, ReachesEveryScreenThatATaskNamesFromMain) {
    open("main");
    ASSERT_EQ(screen->current_screen(), "main");
    for (const auto& id : task_screens()) {
        ASSERT_NO_THROW(screen->change_to(id)) << "walk to " << id;
        EXPECT_EQ(screen->current_screen(), id);
        // The page itself agrees: the detection saw what the game shows. The page reports its
        // screen after drawing it, so its report may reach the server just after the capture.
        EXPECT_TRUE(server->wait_screen(id, 5)) << "the page shows " << server->screen() << ", not " << id;
    }
    EXPECT_DOUBLE_EQ(screen->wait_screen_change_time(), 0.5) << "some hop needed a retry";
}

TEST_F(ScreenWalk, TimeoutActionsMakeGoodALostInput) {
    // main → map: the first action is a key the game ignores; the time-out action is the real one.
    json doc = json::parse(platform::read_file(kScreens));
    for (auto& s : doc)
        if (s["id"] == "main")
            for (auto& e : s["actions"])
                if (e["target_screen"] == "map") {
                    e["actions_list"] = json::array({{{"op", "press_key"}, {"args", {"z"}}}});
                    e["actions_list_on_timeout"] = json::array({{{"op", "press_key"}, {"args", {"m"}}}});
                }
    const auto path = dir.write("screens.json", doc.dump());
    open("main", path.string());
    ASSERT_EQ(screen->current_screen(), "main");
    screen->change_to("map");
    EXPECT_TRUE(server->wait_screen("map", 5)) << "the page shows " << server->screen();
    EXPECT_DOUBLE_EQ(screen->wait_screen_change_time(), 0.5) << "the time-out actions should have sufficed";
}

TEST_F(ScreenWalk, RecoveryLeavesAnUnknownScreen) {
    open("notice", kScreens, false);
    EXPECT_FALSE(screen->current_screen());
    // The recovery's full pause after Escape, so the notice has closed when it looks again.
    clock.divisor = 1;
    ASSERT_TRUE(screen->get_current_screen());
    EXPECT_EQ(screen->current_screen(), "main");
    EXPECT_TRUE(server->wait_screen("main", 5)) << "the page shows " << server->screen();
}

TEST_F(ScreenWalk, RecoveryConfirmsTheReloginAndRetryDialogs) {
    // Modal dialogs that ignore Escape: recovery finds them by their templates and confirms.
    for (const char* dialog : {"relogin_dialog", "retry_dialog"}) {
        SCOPED_TRACE(dialog);
        clock.divisor = 10;
        open(dialog, kScreens, false);
        EXPECT_FALSE(screen->current_screen());
        ASSERT_TRUE(screen->get_current_screen());
        EXPECT_EQ(screen->current_screen(), "main");
        EXPECT_TRUE(server->wait_screen("main", 5)) << "the page shows " << server->screen();
        bool confirmed = false;
        for (const auto& e : server->events())
            confirmed = confirmed || (e.type == "click" && e.screen == dialog && e.x >= 810 && e.x < 1110 &&
                                      e.y >= 700 && e.y < 776);
        EXPECT_TRUE(confirmed) << "the dialog was left without its confirm button";
        TearDown();
    }
}

TEST_F(ScreenWalk, StaminaIsReadFromTheMapCounter) {
    open("main");
    ASSERT_EQ(screen->current_screen(), "main");
    // The scene's counter shows "180/240": the walk goes to the map and OCR reads its number.
    StaminaReader reader{[&](const std::string& id) { screen->change_to(id); },
                         [&](const Crop& crop, const std::vector<std::string>& blacklist) {
                             return facade->get_single_line_text(crop, blacklist);
                         },
                         log()};
    EXPECT_EQ(Power::get(reader), 180);
    EXPECT_TRUE(server->wait_screen("map", 5)) << "the page shows " << server->screen();
}

}  // namespace
}  // namespace kv::test
