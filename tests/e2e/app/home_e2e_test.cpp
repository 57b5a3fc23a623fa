// The built launcher's start-up on a private X server, as a person sees it: the announcement from
// a loopback server over the window (its text read by OCR, its QR code read back from the
// capture), then the home page's banner and default cards, and the game launch with a game path
// that does not exist.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "module/config/config.h"
#include "module/game/cloud_game_controller.h"
#include "module/ocr/ocr.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/registry_store.h"
#include "platform/x11_desktop_input.h"
#include "platform/x11_window_system.h"
#include "sim/sim_app.h"
#include "sim/sim_browser.h"
#include "sim/sim_cloud_page.h"
#include "sim/sim_server.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/programs.h"
#include "support/run_folder_ocr.h"
#include "support/runner_folder.h"
#include "support/test_paths.h"
#include "support/x11_desk.h"
#include "support/xvfb_session.h"
#include "support/time_scale.h"
#include "utils/webdriver.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The band at the top of the window where the info bars show.
cv::Mat top_band(const cv::Mat& bgr) {
    return bgr(cv::Rect(0, 0, bgr.cols, std::min(bgr.rows, 140))).clone();
}

// A private 1920 x 1080 X server with the OCR and the desk the tests read the launcher with.
struct FullHdScreen {
    static test::XvfbSession::Options full_hd() {
        test::XvfbSession::Options options;
        options.width = 1920;
        options.height = 1080;
        return options;
    }
    test::XvfbSession session{full_hd()};
    test::RunFolderOcrHost host;
    OCR ocr{host, platform::clock(), OcrReplacements{}};
    test::X11Desk desk{session.display(), kv::test::test_bin_dir() / "launcher_captures"};
};

TEST(HomeE2E, AnnouncementHomeCardsAndGameLaunch) {
    if (!test::has_launcher()) GTEST_SKIP() << "the launcher is built only with Qt";
    FullHdScreen screen;
    test::XvfbSession& session = screen.session;
    OCR& ocr = screen.ocr;
    test::X11Desk& desk = screen.desk;

    const std::string link = "https://example.org/korvell/notice?id=7";
    test::LoopbackServer server;
    server.on(
        "GET", "/announcement.json",
        test::ScriptedResponse{
            200,
            nlohmann::json{
                {"hasAnnouncement", true},
                {"announcement",
                 {{"title", "维护公告"}, {"content", "今晚停机维护"}, {"image", {{"type", "qrCode"}, {"url", link}}}}}}
                .dump(),
            "application/json",
            {}});

    test::RunnerFolder folder("korvell-home");
    folder.cfg().set_value("announcement_url", server.url("/announcement.json"));
    folder.cfg().set_value("game_path", (folder.path() / "missing" / "StarRail.exe").string());
    folder.cfg().set_value("close_window_action", "close");
    // Wide enough for the six cards in one row.
    folder.cfg().set_value("window_width", 1280);
    folder.cfg().set_value("window_height", 800);
    // The runner is the stand-in that prints its arguments.
    const fs::path runner = folder.path() / "Korvell Rurodavir";
    fs::remove(runner);
    fs::create_symlink(kv::test::test_bin_dir() / "kv_fake_runner", runner);
    const fs::path runtime = folder.path() / "runtime";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    const std::map<std::string, std::optional<std::string>> env = {{"DISPLAY", session.display()},
                                                                   {"QT_QPA_PLATFORM", "xcb"},
                                                                   {"XDG_RUNTIME_DIR", runtime.string()},
                                                                   {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                                                   {"KV_FAKE_RUNNER", "args"},
                                                                   {"KORVELL_CLOUD_GAME_ENABLE", "false"}};
    auto launcher = folder.start_program("Korvell Launcher", {}, env);

    std::optional<platform::WindowInfo> w;
    ASSERT_TRUE(test::eventually([&] { return (w = desk.window("Korvell Rurodavir", 100)).has_value(); }, 30))
        << desk.listed() << launcher->read_some(0.5);

    // The announcement over the window: title, content and a QR code of the address.
    std::vector<OcrLine> lines;
    std::string qr;
    ASSERT_TRUE(test::eventually(
        [&] {
            const cv::Mat img = desk.shot(*w, "home_announcement");
            lines = test::read_lines(ocr, img);
            cv::Mat gray;
            cv::cvtColor(img, gray, cv::COLOR_BGR2GRAY);
            qr = CloudGameController::decode_qr_image(gray);
            return test::find_line(lines, "维护公告") && test::find_line(lines, "今晚停机维护") &&
                   test::find_line(lines, "收到") && !qr.empty();
        },
        30))
        << test::joined(lines) << " qr=" << qr;
    EXPECT_EQ(qr, link);
    EXPECT_EQ(server.requests().at(0).header("User-Agent").rfind("KorvellRurodavir/", 0), 0u);
    const cv::Point ok = test::centre(*test::find_line(lines, "收到"));
    desk.click(*w, ok.x, ok.y);

    // The home page: the banner's name and the six default cards.
    const std::vector<std::string> wanted = {"珂薇vud",  "任务",     "完整运行", "日常",
                                             "货币战争", "差分宇宙", "锄大地",   "逐光捡金"};
    std::vector<std::string> missing;
    test::eventually(
        [&] {
            lines = test::read_lines(ocr, desk.shot(*w, "home_page"));
            missing.clear();
            for (const auto& t : wanted)
                if (!test::find_line(lines, t)) missing.push_back(t);
            return missing.empty() && !test::find_line(lines, "维护公告");
        },
        20);
    ASSERT_TRUE(missing.empty()) << "not read: " << missing.front() << " in " << test::joined(lines);
    EXPECT_FALSE(test::find_line(lines, "维护公告")) << test::joined(lines);

    const OcrLine* start = test::find_line(lines, "启动游戏");
    ASSERT_NE(start, nullptr) << test::joined(lines);
    const cv::Point button = test::centre(*start);
    const cv::Point homeItem = test::centre(*test::find_line(lines, "主页"));
    const cv::Point dailyCard = test::centre(*test::find_line(lines, "日常"));
    const cv::Point fullRun = test::centre(*test::find_line(lines, "完整运行"));

    // "启动游戏" with a game path that does not exist: the bar, and the button works again.
    for (int round = 0; round < 2; ++round) {
        desk.click(*w, button.x, button.y);
        EXPECT_TRUE(test::eventually(
            [&] {
                lines = test::read_lines(ocr, top_band(desk.shot(*w, "home_game_launch")));
                return test::find_line(lines, "游戏路径配置错误") != nullptr;
            },
            15, 0.1))
            << "round " << round << ": " << test::joined(lines) << "\n"
            << folder.log_text();
        // The bar leaves after its 5 s before the next round.
        if (round == 0) {
            EXPECT_TRUE(test::eventually(
                [&] {
                    return !test::find_line(test::read_lines(ocr, top_band(desk.shot(*w, ""))), "游戏路径配置错误");
                },
                15, 0.2));
        }
    }

    // A single card starts its task in the console.
    desk.click(*w, fullRun.x, fullRun.y);
    auto console_reads = [&](const std::string& task) {
        return test::eventually(
            [&] {
                lines = test::read_lines(ocr, desk.shot(*w, "home_card_console"));
                // The console's line "命令: <runner> <task>" (OCR may read the space in the
                // runner's name differently, and the temporary folder's random name may hold
                // letters OCR confuses, so only the runner's own name is looked for), then the
                // stand-in's "arg=<task>".
                const bool command = std::any_of(lines.begin(), lines.end(), [&](const OcrLine& l) {
                    return l.text.find("/Korvell") != std::string::npos && l.text.size() >= task.size() &&
                           l.text.compare(l.text.size() - task.size(), task.size(), task) == 0;
                });
                return command && test::find_line(lines, "arg=" + task.substr(1));
            },
            20, 0.2);
    };
    EXPECT_TRUE(console_reads(" main")) << test::joined(lines);

    // A menu card opens its menu at the pointer; an entry starts its task.
    desk.click(*w, homeItem.x, homeItem.y);
    EXPECT_TRUE(test::eventually(
        [&] { return test::find_line(lines = test::read_lines(ocr, desk.shot(*w, "")), "珂薇vud") != nullptr; }, 10,
        0.2));
    desk.click(*w, dailyCard.x, dailyCard.y);
    const OcrLine* entry = nullptr;
    std::vector<std::string> entries;
    EXPECT_TRUE(test::eventually(
        [&] {
            lines = test::read_lines(ocr, desk.shot(*w, "home_card_menu"));
            entry = test::find_line(lines, "每日实训");
            return entry != nullptr;
        },
        10, 0.2))
        << test::joined(lines);
    if (entry) {
        // The menu opens at the pointer: its entries lie just below and right of the click (the
        // capture holds the window only, so the menu's last entry may lie outside it).
        const cv::Point at = test::centre(*entry);
        EXPECT_GT(at.y, dailyCard.y) << test::joined(lines);
        EXPECT_LT(at.y - dailyCard.y, 160) << test::joined(lines);
        EXPECT_GT(at.x, dailyCard.x - 40) << test::joined(lines);
        EXPECT_LT(at.x - dailyCard.x, 260) << test::joined(lines);
    }
    if (entry) {
        const cv::Point at = test::centre(*entry);
        desk.click(*w, at.x, at.y);
        EXPECT_TRUE(console_reads(" daily")) << test::joined(lines);
    }

    // The close ends the launcher at once.
    desk.click(*w, w->client.width - 23, 16);
    const std::optional<int> status = launcher->wait(kv::test::scaled(15));
    EXPECT_EQ(status.value_or(-1), 0);
    if (!status) launcher->kill_tree(1.0);
}

// "启动游戏" with the local client: the game's auto-battle settings are switched on in the
// installation's registry store first, then the simulated game's start script runs detached and
// its window comes up; the bar tells the success. The announcement server never answers: nothing
// shows, and the close ends the launcher at once instead of waiting for the request.
TEST(HomeE2E, GameLaunchStartsTheSimulatedGameWithAutoBattleOn) {
    if (!test::has_launcher()) GTEST_SKIP() << "the launcher is built only with Qt";
    FullHdScreen screen;
    test::XvfbSession& session = screen.session;
    OCR& ocr = screen.ocr;
    test::X11Desk& desk = screen.desk;
    test::SimServer server{test::SimServer::default_scene()};

    test::RunnerFolder folder("korvell-home-launch");
    const test::SimApp game = test::install_sim_app(folder.path() / "Star Rail/Game", server, "mail");
    test::EndApp end_game{game.profile};
    // The game ran before: its settings key holds both switches off.
    const std::string key = "HKEY_CURRENT_USER\\Software\\miHoYo\\崩坏：星穹铁道";
    const std::string autoBattle = "OtherSettings_AutoBattleOpen_h1164514826";
    const std::string keepSpeed = "OtherSettings_IsSaveBattleSpeed_h3606297293";
    const fs::path registry = folder.path() / "game settings.json";
    {
        platform::RegistryStore store(registry);
        store.set(key, autoBattle, platform::RegValue::dword(0));
        store.set(key, keepSpeed, platform::RegValue::dword(0));
    }
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    test::LoopbackServer stalled;
    stalled.on("GET", "/announcement.json", [answered](const test::RecordedRequest&) {
        answered.wait_for(std::chrono::seconds(60));
        return test::ScriptedResponse{200, R"({"hasAnnouncement": false})", "application/json", {}};
    });
    struct Answer {
        std::promise<void>& p;
        ~Answer() { p.set_value(); }
    } answer_at_end{answer};
    folder.cfg().set_value("game_path", game.script.string());
    folder.cfg().set_value("auto_battle_detect_enable", true);
    folder.cfg().set_value("announcement_url", stalled.url("/announcement.json"));
    folder.cfg().set_value("check_update", false);
    folder.cfg().set_value("close_window_action", "close");
    const fs::path runtime = folder.path() / "runtime";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    auto launcher = folder.start_program("Korvell Launcher", {},
                                         {{"DISPLAY", session.display()},
                                          {"QT_QPA_PLATFORM", "xcb"},
                                          {"XDG_RUNTIME_DIR", runtime.string()},
                                          {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                          {"KORVELL_REGISTRY_FILE", registry.string()},
                                          {"KORVELL_CLOUD_GAME_ENABLE", "false"}});

    std::optional<platform::WindowInfo> w;
    ASSERT_TRUE(test::eventually([&] { return (w = desk.window("Korvell Rurodavir", 100)).has_value(); }, 30))
        << desk.listed() << launcher->read_some(0.5);
    std::vector<OcrLine> lines;
    ASSERT_TRUE(test::eventually(
        [&] {
            return test::find_line(lines = test::read_lines(ocr, desk.shot(*w, "launch_home")), "启动游戏") != nullptr;
        },
        60, 0.2))
        << test::joined(lines);
    const cv::Point button = test::centre(*test::find_line(lines, "启动游戏"));
    EXPECT_FALSE(desk.window("崩坏：星穹铁道").has_value()) << "no game before the click";
    {
        // The band is recorded from before the click: the bar is read even when reading takes
        // longer than it stays.
        test::ShotRecorder band(desk, *w, cv::Rect(0, 0, w->client.width, std::min(w->client.height, 260)));
        desk.click(*w, button.x, button.y);
        EXPECT_TRUE(band.seen(ocr, "启动成功", 15.0)) << band.kept() << " pictures\n" << folder.log_text();
    }
    std::optional<platform::WindowInfo> shown;
    EXPECT_TRUE(test::eventually([&] { return (shown = desk.window("崩坏：星穹铁道")).has_value(); }, 30, 0.2))
        << desk.listed();
    if (shown) {
        EXPECT_EQ(shown->wm_class, "UnityWndClass");
    }
    EXPECT_FALSE(test::processes_with_argument(game.profile).empty());

    // Both switches were turned on before the game started.
    platform::RegistryStore store(registry);
    EXPECT_EQ(store.get(key, autoBattle), platform::RegValue::dword(1));
    EXPECT_EQ(store.get(key, keepSpeed), platform::RegValue::dword(1));

    // The launcher runs on beside the game; its close ends it.
    w = desk.window("Korvell Rurodavir", 100);
    ASSERT_TRUE(w.has_value());
    EXPECT_TRUE(test::eventually(
        [&] { return desk.windows().activate(w->id) && desk.windows().active_window() == w->id; }, 10, 0.2));
    ASSERT_TRUE(stalled.wait_for_requests(1)) << "the announcement was asked for";
    EXPECT_FALSE(test::find_line(test::read_lines(ocr, desk.shot(*w, "launch_no_announcement")), "收到"));
    desk.click(*w, w->client.width - 23, 16);
    // The request's own time-out is 20 s; the quit breaks it off. The quit itself may block up to
    // 4 s for a running child, and a loaded machine adds to that: the bound only has to stay
    // clear of a quit that waits the request out.
    const auto closed_at = std::chrono::steady_clock::now();
    const std::optional<int> status = launcher->wait(kv::test::scaled(30));
    EXPECT_EQ(status.value_or(-1), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - closed_at, std::chrono::duration<double>(std::min(kv::test::scaled(15), 19.0)));
    if (!status) launcher->kill_tree(1.0);
}

// "启动游戏" in the cloud edition: with the browser named by the environment missing (and no
// integrated browser in the installation) the bar tells the failed download; with the installed
// Chromium a visible browser opens the simulated cloud page and the bar tells the success.
TEST(HomeE2E, CloudEditionGameLaunchFailsWithoutABrowserAndOpensAVisibleOne) {
    if (!test::has_launcher()) GTEST_SKIP() << "the launcher is built only with Qt";
    FullHdScreen screen;
    test::XvfbSession& session = screen.session;
    OCR& ocr = screen.ocr;
    test::X11Desk& desk = screen.desk;
    test::SimServer server{test::SimServer::default_scene()};
    server.cloud().set(
        {.paid = 100, .free = 25, .choose_queue = false, .queue_seconds = 1, .auto_scan = true, .game_start = "enter"});

    test::RunnerFolder folder("korvell-home-cloud");
    const int port = free_loopback_port();
    test::use_sim_cloud(folder.cfg(), server.cloud_url(), port, false);
    folder.cfg().set_value("announcement_url", "http://127.0.0.1:1/announcement.json");
    // No release check: its bar, shown when the machine has no route to the release host, would
    // push the launch's bars out of the band that is read.
    folder.cfg().set_value("check_update", false);
    folder.cfg().set_value("close_window_action", "close");
    const fs::path runtime = folder.path() / "runtime";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    std::map<std::string, std::optional<std::string>> env = {{"DISPLAY", session.display()},
                                                             {"QT_QPA_PLATFORM", "xcb"},
                                                             {"XDG_RUNTIME_DIR", runtime.string()},
                                                             {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                                             {"KORVELL_CLOUD_GAME_ENABLE", "true"}};
    // Whatever the launches leave (driver, browser) ends with the test.
    std::vector<pid_t> started;
    struct EndStarted {
        std::vector<pid_t>& pids;
        ~EndStarted() {
            for (pid_t pid : pids) ::kill(pid, SIGKILL);
        }
    } end_started{started};

    // Clicks "启动游戏" in a launcher started with `extra`; `seen` tells whether a bar showed `want`.
    auto launch = [&](const std::map<std::string, std::optional<std::string>>& extra, const std::string& want,
                      bool& seen) {
        auto run_env = env;
        for (const auto& [k, v] : extra) run_env[k] = v;
        auto launcher = folder.start_program("Korvell Launcher", {}, run_env);
        std::optional<platform::WindowInfo> w;
        EXPECT_TRUE(test::eventually([&] { return (w = desk.window("Korvell Rurodavir", 100)).has_value(); }, 30))
            << desk.listed();
        if (!w) return launcher;
        std::vector<OcrLine> lines;
        EXPECT_TRUE(test::eventually(
            [&] {
                return test::find_line(lines = test::read_lines(ocr, desk.shot(*w, "cloud_home")), "启动游戏") !=
                       nullptr;
            },
            60, 0.2))
            << test::joined(lines);
        if (const OcrLine* start = test::find_line(lines, "启动游戏")) {
            const cv::Point button = test::centre(*start);
            // The band is recorded from before the click: the bar is read even when reading takes
            // longer than it stays. The browser's window opens over the whole screen, so the band
            // is the launcher's own pixels, which stay readable under it.
            test::ShotRecorder band(desk, *w, cv::Rect(0, 0, w->client.width, std::min(w->client.height, 260)),
                                    test::ShotRecorder::Source::Window);
            desk.click(*w, button.x, button.y);
            seen = band.seen(ocr, want, 90.0);
            EXPECT_TRUE(seen) << want << " not read in " << band.kept() << " pictures\n" << folder.log_text();
        }
        for (pid_t pid : test::process_tree(launcher->pid()))
            if (pid != launcher->pid()) started.push_back(pid);
        return launcher;
    };

    // Neither the named browser nor the integrated one exists. Nothing is downloaded on this
    // platform, so the failure is the browser's start, not a download.
    folder.cfg().set_value("browser_type", "integrated");
    bool failed = false;
    auto first = launch({{"KORVELL_BROWSER_PATH", (folder.path() / "missing" / "chrome").string()},
                         {"KORVELL_DRIVER_PATH", (folder.path() / "missing" / "chromedriver").string()}},
                        "云游戏启动失败", failed);
    EXPECT_FALSE(desk.window("云·星穹铁道").has_value()) << desk.listed();
    first->kill_tree(1.0);

    // The installed Chromium: a visible browser on the simulated cloud page.
    folder.cfg().set_value("browser_type", "chromium");
    bool succeeded = false;
    auto second = launch({}, "启动成功", succeeded);
    std::optional<platform::WindowInfo> browser;
    EXPECT_TRUE(test::eventually([&] { return (browser = desk.window("云·星穹铁道")).has_value(); }, 30, 0.2))
        << desk.listed();
    if (browser) {
        EXPECT_TRUE(browser->visible);
    }
    EXPECT_FALSE(test::processes_with_argument("--remote-debugging-port=" + std::to_string(port)).empty());
    for (pid_t pid : test::processes_with_argument("--remote-debugging-port=" + std::to_string(port)))
        started.push_back(pid);
    second->kill_tree(1.0);
}

}  // namespace
}  // namespace kv
