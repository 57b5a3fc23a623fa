// Memory one in process on the facade over the headless cloud front end: level 01 of the memory
// page is set up with the configured team, fought with auto battle switched on and won.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/automation/automation.h"
#include "module/automation/input_base.h"
#include "module/automation/screenshot.h"
#include "module/config/config.h"
#include "module/game/cloud_game_controller.h"
#include "module/logger/logger.h"
#include "module/ocr/ocr.h"
#include "module/screen/automation_screen_driver.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "platform/screen_capture.h"
#include "platform/window_system.h"
#include "sim/sim_browser.h"
#include "sim/sim_cloud_page.h"
#include "sim/sim_server.h"
#include "support/cloud_env.h"
#include "support/env_guard.h"
#include "support/run_folder_ocr.h"
#include "support/test_paths.h"
#include "tasks/base/task_context.h"
#include "tasks/challenge/challenge.h"
#include "utils/http_client.h"
#include "utils/webdriver.h"

namespace kv {
namespace {

using nlohmann::json;

// One session serves two calls of the same task, first with its setting off and then on, so the
// first also shows that the setting alone holds the task back.
TEST(ChallengeE2E, MemoryOneWinsTheFirstLevelInTheCloudEdition) {
    test::EnvGuard guard;
    // Cleared before the controller exists, so browser or driver paths set in the caller's
    // environment do not reach this run.
    guard.unset("KORVELL_BROWSER_PATH").unset("KORVELL_DRIVER_PATH");
    test::SimServer server{test::SimServer::default_scene()};
    test::CloudEnv env;
    Config& c = env.cfg();
    test::use_sim_cloud(c, server.cloud_url(), free_loopback_port());
    server.cloud().set({.paid = 100, .free = 25, .auto_scan = true});

    CurlHttpClient http;
    // The process id keeps the tag different between test processes running at the same time.
    const std::string tag = "--korvell-e2e-memory-one-" + std::to_string(::getpid());
    CloudGameController controller(c, *env.logger, *env.hub, http, platform::clock(),
                                   CloudGameOptions{env.dir.path(), tag, false});
    // A failed ASSERT returns from the test at once, so the stop is tied to a destructor. Being
    // declared after the controller, the server and the environment, this object is destroyed
    // before them and the game is stopped while they still exist.
    struct Stop {
        CloudGameController& c;
        ~Stop() { c.stop_game(); }
    } stop{controller};
    ASSERT_TRUE(controller.start_game_process()) << env.log_text();
    ASSERT_TRUE(controller.enter_cloud_game()) << env.log_text();
    ASSERT_TRUE(server.wait_ready(15));

    c.set_value("cloud_game_enable", true);
    Screenshot shot(c, platform::window_system(), platform::screen_capture(), &controller, *env.logger);
    auto input = controller.get_input_handler();
    test::RunFolderOcrHost host;
    OCR ocr(host, platform::clock(), OcrReplacements{});
    AutomationOptions options;
    options.onnx_library = kv::test::dist_dir().string() + "/libonnxruntime.so.1";
    Automation facade(c, *env.logger, platform::clock(), shot, *input, ocr, options);
    AutomationScreenDriver driver(facade);
    // The path is relative, so the test needs a working directory that holds assets/config.
    Screen graph("./assets/config/screens.json", *env.logger, c, driver, platform::clock());
    bool known = false;
    // The assignment inside the condition ends the loop on the first recognised screen, without a
    // further sleep. Otherwise there are 20 tries with half a second after each, about 10 seconds
    // plus the time the tries take.
    for (int i = 0; i < 20 && !(known = graph.get_current_screen(false, 1)); ++i) platform::clock().sleep(0.5);
    ASSERT_TRUE(known) << env.log_text();

    TaskContext ctx{facade, graph, c, *env.logger, platform::clock(), *env.hub};
    c.set_value("daily_memory_one_enable", false);
    // Starting the game has already produced events; clearing them here makes the emptiness check
    // below speak for the switched-off call alone.
    server.clear_events();
    EXPECT_FALSE(challenge::start_memory_one(ctx, 1));
    EXPECT_TRUE(server.events().empty()) << "switched off, the game is not touched";

    c.set_value("daily_memory_one_enable", true);
    EXPECT_TRUE(challenge::start_memory_one(ctx, 1)) << env.log_text();
    // Taken after the task returns. As the switched-off call must leave the log empty, the counts
    // below belong to the enabled call.
    const auto events = server.events();
    auto on = [&](const char* screen, const char* type) {
        return std::count_if(events.begin(), events.end(),
                             [&](const test::SimEvent& e) { return e.screen == screen && e.type == type; });
    };
    EXPECT_GE(on("memory", "click"), 1) << "level 01 clicked";
    // One click on the frame and four on portraits make five; the lower bound leaves room for
    // repeated clicks.
    EXPECT_GE(on("memory_setup", "click"), 5) << "the frame and four portraits";
    // An exact count, unlike the click checks around it: a second press of the key, in either
    // letter case, fails the test.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const test::SimEvent& e) {
                                return e.screen == "memory_fight" && e.type == "keydown" && (e.key == "v" || e.key == "V");
                            }),
              1);
    EXPECT_GE(on("memory_end", "click"), 1) << "the end page left through back.png";
    // The run must also end where it began, on the level page, so the screen is waited for instead
    // of being read once.
    EXPECT_TRUE(server.wait_screen("memory", 10));
}

}  // namespace
}  // namespace kv
