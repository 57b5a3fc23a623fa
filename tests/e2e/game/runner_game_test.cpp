// The runner's "game" action end to end: the program in a folder of its own starts the simulated
// game, logs in and reaches the main screen, in the cloud edition (headless Chromium through
// chromedriver) and as the local client (a Chromium app window under Xvfb, driven through real
// capture, OCR and XTest input).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "platform/process.h"
#include "platform/registry_store.h"
#include "platform/x11_window_system.h"
#include "sim/sim_browser.h"
#include "sim/sim_cloud_page.h"
#include "sim/sim_server.h"
#include "support/eventually.h"
#include "support/runner_folder.h"
#include "support/temp_dir.h"
#include "support/xvfb_session.h"
#include "utils/registry/account_manager.h"
#include "utils/registry/game_account_registry.h"
#include "utils/webdriver.h"

namespace kv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kGameTitle = "崩坏：星穹铁道";
const std::string kCloudTag = "--korvell-assistant-sr-cloud-game";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Processes whose command line holds `part` in one of its arguments.
std::vector<pid_t> processes_with_argument(const std::string& part) {
    std::vector<pid_t> out;
    for (const auto& p : platform::process_table())
        if (std::any_of(p.cmdline.begin(), p.cmdline.end(), [&](const std::string& a) { return contains(a, part); }))
            out.push_back(p.pid);
    return out;
}

// The screens the game page showed, in order, without repeats.
std::vector<std::string> screens_shown(const test::SimServer& server) {
    std::vector<std::string> out;
    for (const auto& e : server.events())
        if (e.type == "screen" && (out.empty() || out.back() != e.screen)) out.push_back(e.screen);
    return out;
}

TEST(RunnerGameE2E, CloudEditionLogsInEntersTheGameAndClosesItsHeadlessBrowser) {
    test::SimServer server{test::SimServer::default_scene()};
    server.cloud().set({.paid = 100, .free = 25, .choose_queue = false, .queue_seconds = 1, .auto_scan = true,
                        .game_start = "enter"});
    test::RunnerFolder folder("korvell-runner-cloud");
    Config& c = folder.cfg();
    c.set_value("cloud_game_enable", true);
    c.set_value("cloud_game_url", server.cloud_url());
    c.set_value("browser_type", "chromium");
    c.set_value("browser_headless_enable", true);
    c.set_value("browser_debug_port", free_loopback_port());
    json flags = json::array();
    for (const auto& f : test::sim_chromium_flags("", 1920, 1080))
        if (f.rfind("--user-data-dir", 0) != 0 && f.rfind("--ozone", 0) != 0) flags.push_back(f);
    c.set_value("browser_launch_argument", flags);
    ASSERT_TRUE(processes_with_argument(kCloudTag).empty()) << "another cloud run is going on";

    const auto run = folder.run({"game"}, {}, 300);
    const std::string log = folder.log_text();
    EXPECT_EQ(run.exit_code, 0) << run.output;
    for (const char* line : {"检测到登录成功", "进入云游戏成功"}) EXPECT_TRUE(contains(log, line)) << line << "\n" << log;

    // The start clicked through the enter screen and waited for the main screen.
    const auto shown = screens_shown(server);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "enter");
    EXPECT_EQ(shown.back(), "main") << json(shown).dump();
    const auto events = server.events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [](const test::SimEvent& e) { return e.type == "click" && e.screen == "enter"; }));

    // Headless: the exit clean-up closed the browser and its driver.
    EXPECT_TRUE(test::eventually([] { return processes_with_argument(kCloudTag).empty(); }, 10, 0.1));
}

// The game folder of the local client: a start script that opens the simulated game in a
// Chromium app window (title and class of the game) on the given screen, with a profile of its
// own that marks every process of it.
fs::path install_local_game(const fs::path& dir, const test::SimServer& server, const std::string& start_screen) {
    const fs::path folder = dir / "Star Rail/Game";
    const fs::path profile = dir / "profile";
    fs::create_directories(folder);
    fs::create_directories(profile / "Default");
    std::ofstream(profile / "Default/Preferences")
        << R"({"translate":{"enabled":false},"browser":{"has_seen_welcome_page":true}})";
    std::string command = "exec '" + platform::which("chromium").string() + "'";
    for (const auto& f : test::sim_chromium_flags(profile.string(), 1920, 1080)) command += " '" + f + "'";
    command += " --class=UnityWndClass '--app=" + server.url(start_screen) + "'";
    const fs::path script = folder / "start game";
    std::ofstream(script) << "#!/bin/sh\n" << command << " >/dev/null 2>&1\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

TEST(RunnerGameE2E, LocalClientLogsInWithTheSavedAccountAndIsLeftRunning) {
    test::XvfbSession session;
    test::SimServer server{test::SimServer::default_scene()};
    test::RunnerFolder folder("korvell-runner-local");
    const fs::path script = install_local_game(folder.path(), server, "login_expired");
    const std::string profile = (folder.path() / "profile").string();
    struct EndGame {
        std::string marker;
        ~EndGame() {
            for (pid_t pid : processes_with_argument(marker)) ::kill(pid, SIGKILL);
        }
    } end_game{profile};

    // The game ran before for this account, whose login is saved; its login has expired since.
    const std::int64_t uid = 100000001;
    const std::string account = "13800138000", password = "Kv#2026!pw";
    {
        platform::RegistryStore store(folder.path() / "settings/registry.json");
        store.set("HKEY_CURRENT_USER\\Software\\miHoYo\\" + kGameTitle, "App_LastUserID_h2841727341",
                  platform::RegValue::dword(static_cast<std::uint32_t>(uid)));
        GameAccountRegistry registry(store);
        AccountManager(registry, folder.path() / "settings").save_acc_and_pwd(uid, account, password);
    }
    Config& c = folder.cfg();
    c.set_value("game_path", script.string());
    // A name no process has: a stop would end only what the test started (nothing here).
    c.set_value("game_process_name", "korvell-sim-game-" + std::to_string(::getpid()));

    const auto run = folder.run({"game"}, {{"KORVELL_CLOUD_GAME_ENABLE", "false"}, {"DISPLAY", session.display()}}, 300);
    const std::string log = folder.log_text();
    EXPECT_EQ(run.exit_code, 0) << run.output << log;
    EXPECT_TRUE(contains(log, "检测到登录过期，尝试自动登录")) << log;
    EXPECT_FALSE(contains(log + run.output, password)) << "the password reached the log";

    // The automatic login clicked the account tab and typed the account and the password into
    // the form; the welcome screen's button and the enter screen led to the main screen.
    const auto shown = screens_shown(server);
    const std::vector<std::string> expected = {"login_expired", "login_account", "welcome", "enter", "main"};
    EXPECT_EQ(shown, expected) << json(shown).dump();
    std::string typed;
    for (const auto& e : server.events())
        if (e.type == "keydown" && e.screen == "login_account" && e.key.size() == 1) typed += e.key;
    EXPECT_EQ(typed, account + password);

    // The game is left running, its window found by title and class.
    platform::X11WindowSystem windows(session.display());
    bool found = false;
    for (const auto& w : windows.list_windows()) found = found || (w.title == kGameTitle && w.wm_class == "UnityWndClass");
    EXPECT_TRUE(found);
    EXPECT_FALSE(processes_with_argument(profile).empty());
}

}  // namespace
}  // namespace kv
