// Ctrl+C during the runner's "game" in the cloud edition: the work stops where it is, no input
// reaches the game after the signal, the run ends with status 1 and the interrupt line, and the
// exit clean-up leaves no tagged browser or driver behind.
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "platform/files.h"
#include "platform/process.h"
#include "sim/sim_app.h"
#include "sim/sim_browser.h"
#include "sim/sim_cloud_page.h"
#include "sim/sim_server.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/programs.h"
#include "support/runner_folder.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"
#include "utils/webdriver.h"

namespace kv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The inputs the game page received: pointer, wheel and keys.
std::size_t inputs(const test::SimServer& server) {
    std::size_t n = 0;
    for (const auto& e : server.events())
        if (e.type == "mousedown" || e.type == "mouseup" || e.type == "click" || e.type == "keydown" ||
            e.type == "keyup" || e.type == "wheel")
            ++n;
    return n;
}

TEST(RunnerInterruptE2E, CtrlCDuringTheCloudGameStopsInputAndCleansUp) {
    // The simulated game whose enter screen never leads on: the runner clicks it and then waits
    // for a main screen that does not come, a long wait on the real clock.
    test::TempDir scenes("korvell-interrupt-scene");
    json scene = json::parse(platform::read_file(test::SimServer::default_scene()));
    for (auto& s : scene["screens"])
        if (s["id"] == "enter") s["transitions"] = json::array();
    std::ofstream(scenes / "stuck.json") << scene.dump();
    test::SimServer server{scenes / "stuck.json"};
    server.cloud().set(
        {.paid = 100, .free = 25, .choose_queue = false, .queue_seconds = 1, .auto_scan = true, .game_start = "enter"});

    test::RunnerFolder folder("korvell-runner-interrupt");
    Config& c = folder.cfg();
    c.set_value("cloud_game_enable", true);
    test::use_sim_cloud(c, server.cloud_url(), free_loopback_port());
    // A channel that receives every notification the run sends.
    test::LoopbackServer hook;
    hook.on("POST", "/hook", test::ScriptedResponse{200, "ok"});
    c.set_value("notify_webhook_enable", true);
    c.set_value("notify_webhook_url", hook.url("/hook"));
    // Tagged processes of other runs on this machine are not this test's business.
    folder.hold_cloud_lock();
    const std::vector<pid_t> before = test::processes_with_argument(test::kCloudTag);

    auto runner = folder.start({"game"});
    const bool clicked = test::eventually(
        [&] {
            for (const auto& e : server.events())
                if (e.type == "click" && e.screen == "enter") return true;
            return !runner->running();
        },
        240, 0.02);
    ASSERT_TRUE(clicked);
    ASSERT_TRUE(runner->running()) << runner->read_some(0) << folder.log_text();

    // The browser and driver this run started: tagged, and not there before it.
    std::vector<pid_t> ours;
    for (pid_t pid : test::processes_with_argument(test::kCloudTag))
        if (std::find(before.begin(), before.end(), pid) == before.end()) ours.push_back(pid);
    ASSERT_FALSE(ours.empty()) << "the run started no tagged browser";

    ::kill(runner->pid(), SIGINT);
    const std::size_t at_signal = inputs(server);
    const std::size_t sent_at_signal = hook.requests().size();
    const auto status = runner->wait(kv::test::scaled(120));
    ASSERT_TRUE(status.has_value()) << "the runner went on after Ctrl+C\n" << folder.log_text();
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(inputs(server), at_signal) << "input reached the game after the signal";

    const std::string log = folder.log_text();
    EXPECT_NE(log.find(" | ERROR | 发生错误: 手动强制停止\n"), std::string::npos) << log;
    EXPECT_EQ(hook.requests().size(), sent_at_signal) << "a notification went out after the signal";
    EXPECT_FALSE(fs::exists(folder.path() / "logs/screenshots"));
    // The exit clean-up closed the headless browser and its driver.
    EXPECT_TRUE(test::eventually(
        [&] {
            const auto now = test::processes_with_argument(test::kCloudTag);
            return std::none_of(ours.begin(), ours.end(),
                                [&](pid_t p) { return std::find(now.begin(), now.end(), p) != now.end(); });
        },
        10, 0.1));
}

}  // namespace
}  // namespace kv
