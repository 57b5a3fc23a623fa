// The runner's "game" action end to end: the program in a folder of its own starts the simulated
// game, logs in and reaches the main screen, in the cloud edition (headless Chromium through
// chromedriver) and as the local client (a Chromium app window under Xvfb, driven through real
// capture, OCR and XTest input).
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry_store.h"
#include "platform/x11_window_system.h"
#include "sim/sim_app.h"
#include "sim/sim_browser.h"
#include "sim/sim_cloud_page.h"
#include "sim/sim_server.h"
#include "support/eventually.h"
#include "support/programs.h"
#include "support/runner_folder.h"
#include "support/temp_dir.h"
#include "support/text_search.h"
#include "support/xvfb_session.h"
#include "utils/registry/account_manager.h"
#include "utils/registry/game_account_registry.h"
#include "utils/webdriver.h"

namespace kv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The screens the game page showed, in order, without repeats.
std::vector<std::string> screens_in_order(const test::SimServer& server) {
    std::vector<std::string> out;
    for (const auto& e : server.events())
        if (e.type == "screen" && (out.empty() || out.back() != e.screen)) out.push_back(e.screen);
    return out;
}

TEST(RunnerGameE2E, CloudEditionLogsInEntersTheGameAndClosesItsHeadlessBrowser) {
    test::SimServer server{test::SimServer::default_scene()};
    server.cloud().set(
        {.paid = 100, .free = 25, .choose_queue = false, .queue_seconds = 1, .auto_scan = true, .game_start = "enter"});
    test::RunnerFolder folder("korvell-runner-cloud");
    Config& c = folder.cfg();
    // A first run with the shipped defaults: the browser type, its arguments and the sandbox are
    // the program's own choice (the installed Chromium, --no-sandbox as root). Only what this
    // machine needs is set: no display (headless) and a free debugging port (tests run side by side).
    c.set_value("cloud_game_url", server.cloud_url());
    c.set_value("browser_headless_enable", true);
    c.set_value("browser_debug_port", free_loopback_port());
    // Tagged processes of other runs on this machine (other tests beside this one) are not this
    // test's business: the check at the end is about the browser and driver this run started.
    folder.hold_cloud_lock();
    const std::vector<pid_t> before = test::processes_with_argument(test::kCloudTag);

    const auto run = folder.run({"game"}, {}, 300);
    const std::string log = folder.log_text();
    EXPECT_EQ(run.exit_code, 0) << run.output;
    for (const char* line : {"检测到登录成功", "进入云游戏成功", "使用系统安装的 Chromium"})
        EXPECT_TRUE(test::contains(log, line)) << line << "\n" << log;
    if (::geteuid() == 0) {
        EXPECT_TRUE(test::contains(log, "--no-sandbox")) << log;
    }

    // The start clicked through the enter screen and waited for the main screen.
    const auto shown = screens_in_order(server);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "enter");
    EXPECT_EQ(shown.back(), "main") << json(shown).dump();
    const auto events = server.events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [](const test::SimEvent& e) { return e.type == "click" && e.screen == "enter"; }));

    // Headless: the exit clean-up closed the browser and its driver.
    EXPECT_TRUE(test::eventually(
        [&] {
            for (pid_t pid : test::processes_with_argument(test::kCloudTag))
                if (std::find(before.begin(), before.end(), pid) == before.end()) return false;
            return true;
        },
        10, 0.1));
}

bool window_titled(const std::string& display, const std::string& title) {
    platform::X11WindowSystem windows(display);
    for (const auto& w : windows.list_windows())
        if (w.title == title && w.visible) return true;
    return false;
}

TEST(RunnerGameE2E, LocalClientLogsInWithTheSavedAccountAndIsLeftRunning) {
    test::XvfbSession session;
    test::SimServer server{test::SimServer::default_scene()};
    test::RunnerFolder folder("korvell-runner-local");
    const test::SimApp game = test::install_sim_app(folder.path() / "Star Rail/Game", server, "login_expired");
    test::EndApp end_game{game.profile};

    // The game ran before for this account, whose login is saved; its login has expired since.
    const std::int64_t uid = 100000001;
    const std::string account = "13800138000", password = "Kv#2026!pw";
    {
        platform::RegistryStore store(folder.path() / "settings/registry.json");
        store.set("HKEY_CURRENT_USER\\Software\\miHoYo\\" + test::kGameTitle, "App_LastUserID_h2841727341",
                  platform::RegValue::dword(static_cast<std::uint32_t>(uid)));
        GameAccountRegistry registry(store);
        AccountManager(registry, folder.path() / "settings").save_acc_and_pwd(uid, account, password);
    }
    Config& c = folder.cfg();
    c.set_value("game_path", game.script.string());
    // A name no process has: a stop would end only what the test started (nothing here).
    c.set_value("game_process_name", "korvell-sim-game-" + std::to_string(::getpid()));

    const auto run =
        folder.run({"game"}, {{"KORVELL_CLOUD_GAME_ENABLE", "false"}, {"DISPLAY", session.display()}}, 300);
    const std::string log = folder.log_text();
    EXPECT_EQ(run.exit_code, 0) << run.output << log;
    EXPECT_TRUE(test::contains(log, "检测到登录过期，尝试自动登录")) << log;
    EXPECT_FALSE(test::contains(log + run.output, password)) << "the password reached the log";

    // The automatic login clicked the account tab and typed the account and the password into
    // the form; the welcome screen's button and the enter screen led to the main screen.
    const auto shown = screens_in_order(server);
    const std::vector<std::string> expected = {"login_expired", "login_account", "welcome", "enter", "main"};
    EXPECT_EQ(shown, expected) << json(shown).dump();
    std::string typed;
    for (const auto& e : server.events())
        if (e.type == "keydown" && e.screen == "login_account" && e.key.size() == 1) typed += e.key;
    EXPECT_EQ(typed, account + password);

    // The game is left running.
    EXPECT_TRUE(window_titled(session.display(), test::kGameTitle));
    EXPECT_FALSE(test::processes_with_argument(game.profile).empty());
}

TEST(RunnerGameE2E, UpdateAndPreDownloadClickThroughTheMakersLauncher) {
    test::XvfbSession session;
    test::SimServer server{test::SimServer::default_scene().parent_path() / "launcher.json"};
    test::RunnerFolder folder("korvell-runner-launcher");
    const std::string title = "米哈游启动器";
    const std::map<std::string, std::optional<std::string>> env = {{"KORVELL_CLOUD_GAME_ENABLE", "false"},
                                                                   {"DISPLAY", session.display()}};
    // The launcher's process is a browser: a name no process has keeps its stop from ending
    // anything the test did not start; the stop still shows in the log.
    folder.cfg().set_value("launcher_process_name", "korvell-sim-launcher-" + std::to_string(::getpid()));

    // The launcher installed on `start` and the program run with `action` against it; the
    // launcher lives as long as the returned run.
    struct LauncherRun {
        test::SimApp app;
        test::EndApp end;
        std::string log;
    };
    auto run_launcher = [&](const std::string& folder_name, const std::string& start, const std::string& action) {
        auto r = std::make_unique<LauncherRun>();
        r->app = test::install_sim_app(folder.path() / folder_name, server, start, 1280, 720);
        r->end.marker = r->app.profile;
        folder.cfg().set_value("launcher_path", r->app.script.string());
        const auto run = folder.run({action}, env, 300);
        r->log = folder.log_text();
        EXPECT_EQ(run.exit_code, 0) << run.output << r->log;
        return r;
    };

    // A forced self-update of the launcher, then a game update.
    {
        const auto update = run_launcher("update", "self_update", "game_update");
        EXPECT_EQ(platform::read_file(update->app.script.parent_path() / "arguments.txt"), "--game=hkrpg_cn\n");
        for (const char* line :
             {"已点击启动器更新按钮，等待更新完成...", "检测到启动器可更新已开始下载", "启动器更新完成",
              "已点击更新游戏按钮，等待更新完成...", "检测到游戏可更新已开始下载", "游戏更新完成"})
            EXPECT_TRUE(test::contains(update->log, line)) << line << "\n" << update->log;
        EXPECT_EQ(test::count(update->log, "启动器终止"), 1u);
        EXPECT_EQ(screens_in_order(server), (std::vector<std::string>{"self_update", "home", "ready"}));
    }

    // A pre-download: confirmed, and the launcher left running so that it goes on.
    server.clear_events();
    const auto pre = run_launcher("pre-download", "home_pre", "game_pre_download");
    EXPECT_TRUE(test::contains(pre->log, "已点击预下载按钮...")) << pre->log;
    EXPECT_TRUE(test::contains(pre->log, "检测到预下载已开始下载")) << pre->log;
    EXPECT_EQ(test::count(pre->log, "启动器终止"), 1u) << "the launcher must stay for the download";
    // The confirmation's screen change comes a moment after the click that ended the run.
    EXPECT_TRUE(server.wait_screen("predownloading", 10));
    EXPECT_EQ(screens_in_order(server),
              (std::vector<std::string>{"home_pre", "predownload_confirm", "predownloading"}));
    EXPECT_TRUE(window_titled(session.display(), title));
}

}  // namespace
}  // namespace kv
