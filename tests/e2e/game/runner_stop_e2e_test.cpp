// The cloud edition's browser and driver belong to the run that started them: the launcher's stop
// ends them with the run, a run of another installation on the same machine leaves them alone, and
// a browser that dies under a running task ends the run at once.
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/game/cloud_game_controller.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/process_tree.h"
#include "sim/sim_app.h"
#include "sim/sim_browser.h"
#include "sim/sim_cloud_page.h"
#include "sim/sim_server.h"
#include "support/eventually.h"
#include "support/runner_folder.h"
#include "support/temp_dir.h"
#include "support/text_search.h"
#include "support/time_scale.h"
#include "utils/webdriver.h"

namespace kv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The simulated game whose enter screen never leads on: a cloud start clicks it and then waits
// for a main screen that does not come, capturing the page all the while.
struct StuckCloudGame {
    StuckCloudGame() {
        json scene = json::parse(platform::read_file(test::SimServer::default_scene()));
        for (auto& s : scene["screens"])
            if (s["id"] == "enter") s["transitions"] = json::array();
        std::ofstream(scenes / "stuck.json") << scene.dump();
        server = std::make_unique<test::SimServer>(scenes / "stuck.json");
        server->cloud().set({.paid = 100,
                             .free = 25,
                             .choose_queue = false,
                             .queue_seconds = 1,
                             .auto_scan = true,
                             .game_start = "enter"});
    }
    bool enter_clicked() const {
        for (const auto& e : server->events())
            if (e.type == "click" && e.screen == "enter") return true;
        return false;
    }

    test::TempDir scenes{"korvell-stop-scene"};
    std::unique_ptr<test::SimServer> server;
};

// A run folder playing the cloud edition headless at `url`, as the launcher starts it.
void play_cloud_at(test::RunnerFolder& folder, const std::string& url) {
    Config& c = folder.cfg();
    c.set_value("cloud_game_enable", true);
    test::use_sim_cloud(c, url, free_loopback_port());
}

const std::map<std::string, std::optional<std::string>> kStopFromLauncher = {{"KORVELL_GUI_STARTED", "true"}};

// Processes of the installation in `folder`: its browsers and drivers carry its marker.
std::vector<pid_t> install_processes(const test::RunnerFolder& folder) {
    return test::processes_with_argument(CloudGameController::installation_tag(folder.path()));
}

// Browser processes of the folder (not its drivers) started headless.
std::vector<pid_t> headless_browsers_of(const test::RunnerFolder& folder) {
    const std::string tag = CloudGameController::installation_tag(folder.path());
    std::vector<pid_t> out;
    for (const auto& p : platform::process_table()) {
        const bool tagged = std::find(p.cmdline.begin(), p.cmdline.end(), tag) != p.cmdline.end();
        const bool headless = std::find(p.cmdline.begin(), p.cmdline.end(), "--headless=new") != p.cmdline.end();
        if (tagged && headless && p.name.find("driver") == std::string::npos) out.push_back(p.pid);
    }
    return out;
}

// Waits for the run to reach the game (the enter screen clicked), draining its output.
bool reached_the_game(platform::Process& runner, const StuckCloudGame& game, std::string& output) {
    return test::eventually(
               [&] {
                   output += runner.read_some(0);
                   return game.enter_clicked() || !runner.running();
               },
               240, 0.05) &&
           runner.running();
}

TEST(RunnerStopE2E, CloudEditionStopEndsTheRunAndSpareTheOtherInstallation) {
    StuckCloudGame game;
    test::RunnerFolder mine("korvell-stop-mine");
    test::RunnerFolder other("korvell-stop-other");
    play_cloud_at(mine, game.server->cloud_url());
    // Nothing answers at the other installation's address.
    const int dead_port = free_loopback_port();
    const std::string dead_url = "http://127.0.0.1:" + std::to_string(dead_port) + "/cloud";
    play_cloud_at(other, dead_url);
    mine.hold_cloud_lock();

    auto runner = mine.start({"power"}, kStopFromLauncher);
    std::string output;
    ASSERT_TRUE(reached_the_game(*runner, game, output)) << output << mine.log_text();
    const auto browsers = headless_browsers_of(mine);
    ASSERT_EQ(browsers.size(), 1u) << "the run has no headless browser of its own";

    // A start in the other installation: its start and exit clean-ups leave this run's browser.
    platform::SystemClock clock;
    const double started = clock.monotonic();
    const auto refused = other.run({"power"}, kStopFromLauncher, 60);
    EXPECT_LT(clock.monotonic() - started, 30);
    EXPECT_EQ(refused.exit_code, 1) << refused.output;
    const std::string other_log = other.log_text();
    EXPECT_TRUE(test::contains(other_log, "无法连接")) << other_log;
    EXPECT_TRUE(test::contains(other_log, dead_url)) << other_log;
    EXPECT_TRUE(install_processes(other).empty());
    EXPECT_EQ(headless_browsers_of(mine), browsers) << "the other installation ended this run's browser";
    output += runner->read_some(0);
    ASSERT_TRUE(runner->running()) << output << mine.log_text();

    // The launcher's stop: the runner closes its browser and driver and ends by itself, and
    // nothing of the run is left.
    const double stop_at = clock.monotonic();
    EXPECT_TRUE(platform::stop_process_tree(runner->pid(), 4.0)) << "the runner did not end within the grace";
    EXPECT_TRUE(test::eventually([&] { return install_processes(mine).empty(); }, 5.0 - (clock.monotonic() - stop_at)))
        << mine.log_text();
    const auto status = runner->wait(kv::test::scaled(5));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_TRUE(test::contains(mine.log_text(), "发生错误: 手动强制停止")) << mine.log_text();
}

TEST(RunnerStopE2E, CloudEditionBrowserKilledMidTaskEndsTheRunAtOnce) {
    StuckCloudGame game;
    test::RunnerFolder folder("korvell-stop-killed");
    play_cloud_at(folder, game.server->cloud_url());
    folder.hold_cloud_lock();

    auto runner = folder.start({"power"}, kStopFromLauncher);
    std::string output;
    ASSERT_TRUE(reached_the_game(*runner, game, output)) << output << folder.log_text();
    const auto browsers = headless_browsers_of(folder);
    ASSERT_EQ(browsers.size(), 1u);

    platform::SystemClock clock;
    const double killed_at = clock.monotonic();
    ASSERT_EQ(::kill(browsers.front(), SIGKILL), 0);
    std::optional<int> status;
    ASSERT_TRUE(test::eventually(
        [&] {
            output += runner->read_some(0);
            return (status = runner->wait(kv::test::scaled(0.0))).has_value();
        },
        60, 0.05))
        << "the run went on without its browser\n"
        << folder.log_text();
    EXPECT_LT(clock.monotonic() - killed_at, 30) << folder.log_text();
    EXPECT_EQ(*status, 1);
    const std::string log = folder.log_text();
    EXPECT_TRUE(test::contains(log, "云游戏浏览器已退出")) << log;
    EXPECT_FALSE(test::contains(log, "截图超时")) << log;
    // The driver went with the run, though no browser was left to close.
    EXPECT_TRUE(test::eventually([&] { return install_processes(folder).empty(); }, 5)) << log;
}

}  // namespace
}  // namespace kv
