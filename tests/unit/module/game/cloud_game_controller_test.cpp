#include "module/game/cloud_game_controller.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/game/cloud_page_storage.h"
#include "platform/fake_clock.h"
#include "platform/process.h"
#include "support/cloud_env.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "utils/http_client.h"
#include "utils/webdriver.h"

namespace kv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The installation marker of this test process's controllers: tests run side by side, and a
// controller that starts closes what ended runs of its installation left, so each process needs
// its own marker to keep its stand-ins from another test's clean-up.
const std::string& unit_tag() {
    static const std::string tag = "--korvell-unit-test-tag-" + std::to_string(::getpid());
    return tag;
}

class CloudControllerTest : public ::testing::Test {
protected:
    CloudControllerTest() {
        env.cfg().set_value("browser_type", "chromium");
        guard.unset("KORVELL_BROWSER_PATH").unset("KORVELL_DRIVER_PATH");
    }
    CloudGameController make(bool container = false, bool as_root = false) {
        return CloudGameController(env.cfg(), *env.logger, *env.hub, http, clock,
                                   CloudGameOptions{env.dir.path(), unit_tag(), container, as_root});
    }

    test::CloudEnv env;
    test::EnvGuard guard;
    CurlHttpClient http;
    platform::FakeClock clock;
};

TEST_F(CloudControllerTest, BrowserArgumentsFollowTheSettings) {
    auto c = make(true);
    env.cfg().set_value("browser_scale_factor", 1.25);
    env.cfg().set_value("browser_debug_port", 9333);
    env.cfg().set_value("browser_launch_argument", json::array({"--a", "--b"}));
    auto args = c.browser_arguments(true);
    // The installation's marker, then the run's: this process and when it started.
    const std::string run = "--korvell-run=" + std::to_string(::getpid()) + "." +
                            std::to_string(platform::process_start_ticks(::getpid()).value());
    const std::vector<std::string> head = {unit_tag(),
                                           run,
                                           "--disable-infobars",
                                           "--lang=zh-CN",
                                           "--log-level=3",
                                           "--force-device-scale-factor=1.25",
                                           "--app=" + c.game_url(),
                                           "--disable-blink-features=AutomationControlled",
                                           "--remote-debugging-port=9333",
                                           "--headless=new",
                                           "--mute-audio",
                                           "--no-sandbox",
                                           "--a",
                                           "--b"};
    EXPECT_EQ(args, head);

    env.cfg().set_value("browser_scale_factor", 1);
    env.cfg().set_value("browser_persistent_enable", true);
    env.cfg().set_value("cloud_game_fullscreen_enable", true);
    env.cfg().set_value("browser_launch_argument", json::array());
    args = c.browser_arguments(false);
    EXPECT_EQ(args[5], "--force-device-scale-factor=1.0");
    EXPECT_EQ(args[9], "--user-data-dir=" + (env.dir.path() / "3rdparty/WebBrowser/UserProfile/Chromium").string());
    EXPECT_EQ(args[10], "--profile-directory=Default");
    EXPECT_EQ(args.back(), "--start-fullscreen");
    EXPECT_EQ(std::count(args.begin(), args.end(), "--headless=new"), 0);

    // Not a container: no --no-sandbox of our own.
    auto plain = make(false);
    args = plain.browser_arguments(true);
    EXPECT_EQ(std::count(args.begin(), args.end(), "--no-sandbox"), 0);

    // As root Chromium needs it in every mode, once, also when the user's arguments hold it.
    auto root = make(false, true);
    for (bool headless : {true, false}) {
        args = root.browser_arguments(headless);
        EXPECT_EQ(std::count(args.begin(), args.end(), "--no-sandbox"), 1) << headless;
    }
    env.cfg().set_value("browser_launch_argument", json::array({"--no-sandbox"}));
    args = make(false, true).browser_arguments(true);
    EXPECT_EQ(std::count(args.begin(), args.end(), "--no-sandbox"), 1);
}

TEST_F(CloudControllerTest, PreferencesAllowKeyboardLockAndClipboardForThePageOrigin) {
    auto c = make();
    const json prefs = c.preferences();
    const json& ex = prefs["profile"]["content_settings"]["exceptions"];
    EXPECT_EQ(ex["keyboard_lock"]["https://sr.mihoyo.com:443,*"]["setting"], 1);
    EXPECT_EQ(ex["clipboard"]["https://sr.mihoyo.com:443,*"]["setting"], 1);
    env.cfg().set_value("cloud_game_url", "http://127.0.0.1:8123/cloud");
    EXPECT_TRUE(
        c.preferences()["profile"]["content_settings"]["exceptions"]["clipboard"].contains("http://127.0.0.1:8123,*"));
}

TEST_F(CloudControllerTest, BrowserChoice) {
    auto c = make();
    // Both variables: used as they are, nothing looked up.
    guard.set("KORVELL_BROWSER_PATH", "/opt/b/chrome").set("KORVELL_DRIVER_PATH", "/opt/b/chromedriver");
    env.cfg().set_value("browser_type", "integrated");
    c.prepare_browser_and_driver();
    EXPECT_EQ(c.browser_path(), "/opt/b/chrome");
    EXPECT_EQ(c.driver_path(), "/opt/b/chromedriver");

    // Only one: ignored. The integrated build is missing and has no checked download here, so
    // the installed Chromium stands in, and the log says so.
    guard.unset("KORVELL_DRIVER_PATH");
    c.prepare_browser_and_driver();
    EXPECT_EQ(c.browser_path().filename(), "chromium");
    EXPECT_EQ(c.driver_path().filename(), "chromedriver");
    EXPECT_EQ(c.browser_type(), "chromium");
    EXPECT_NE(env.log_text().find("INFO | 此平台没有可校验的内置浏览器下载，使用系统安装的 Chromium"),
              std::string::npos)
        << env.log_text();
    EXPECT_FALSE(c.is_integrated_browser_downloaded());
    EXPECT_EQ(c.user_profile_path().filename(), "Integrated");

    // An installed Chromium with its driver on PATH.
    guard.unset("KORVELL_BROWSER_PATH");
    env.cfg().set_value("browser_type", "chromium");
    c.prepare_browser_and_driver();
    EXPECT_EQ(c.browser_path().filename(), "chromium");
    EXPECT_EQ(c.driver_path().filename(), "chromedriver");

    // start_game_process never raises: a failed preparation is false with its line.
    env.cfg().set_value("browser_type", "edge");
    EXPECT_FALSE(c.start_game_process(true));
    EXPECT_NE(env.log_text().find("启动或连接浏览器失败 查找 edge 浏览器出错"), std::string::npos) << env.log_text();
}

TEST_F(CloudControllerTest, WithoutABrowser) {
    auto c = make();
    EXPECT_FALSE(c.take_screenshot({}, true).has_value());
    EXPECT_FALSE(c.is_in_game());
    EXPECT_FALSE(c.check_login().has_value());
    EXPECT_FALSE(c.get_remaining_time().has_value());
    EXPECT_FALSE(c.load_cookies());
    EXPECT_THROW(c.execute_cdp_cmd("Page.enable", json::object()), std::runtime_error);
    EXPECT_EQ(c.get_window_handle(), 0u);
    // A left-over QR image goes; nothing of ours runs, so the stop succeeds quietly.
    env.dir.write("logs/qrcode_login.png", "png");
    EXPECT_TRUE(c.stop_game());
    EXPECT_FALSE(std::filesystem::exists(c.qr_code_path()));
    EXPECT_TRUE(c.get_kvl_browsers().empty());
}

// Stand-ins for browsers and drivers: a shell copied under the program's name, so the process
// table shows that name, holding the arguments a real one would carry.
class TaggedStandIns {
public:
    explicit TaggedStandIns(const std::filesystem::path& dir) : dir_(dir) {
        for (const char* name : {"chromium", "chromedriver"})
            std::filesystem::copy_file("/bin/sh", dir_ / name, std::filesystem::copy_options::overwrite_existing);
    }
    pid_t start(const std::string& name, std::vector<std::string> args) {
        args.insert(args.begin(), {"-c", "sleep 30; :", name});
        procs_.push_back(platform::Process::start({(dir_ / name).string(), args}, false));
        const pid_t pid = procs_.back()->pid();
        // Running with its arguments in place before the test looks.
        EXPECT_TRUE(test::eventually([&] {
            const auto info = platform::process_info(pid);
            return info && info->name == name && info->cmdline.size() == args.size() + 1;
        }));
        return pid;
    }
    bool alive(pid_t pid) {
        for (auto& p : procs_)
            if (p->pid() == pid) return p->running();
        return false;
    }

private:
    std::filesystem::path dir_;
    std::vector<std::unique_ptr<platform::Process>> procs_;
};

std::string standin_run_of(pid_t pid, std::optional<unsigned long long> ticks = std::nullopt) {
    return "--korvell-run=" + std::to_string(pid) + "." +
           std::to_string(ticks.value_or(platform::process_start_ticks(pid).value_or(0)));
}

TEST_F(CloudControllerTest, TheMarkerBelongsToTheInstallationFolder) {
    test::TempDir other{"korvell-other-install"};
    const std::string mine = CloudGameController::installation_tag(env.dir.path());
    EXPECT_EQ(mine.rfind(std::string(CloudGameController::BROWSER_TAG) + "=", 0), 0u) << mine;
    EXPECT_EQ(CloudGameController::installation_tag(env.dir.path() / "."), mine);
    EXPECT_NE(CloudGameController::installation_tag(other.path()), mine);
    // The program's own controller carries its folder's marker on every browser it launches.
    CloudGameController c(env.cfg(), *env.logger, *env.hub, http, clock, CloudGameOptions{env.dir.path()});
    EXPECT_EQ(c.browser_tag(), mine);
    EXPECT_EQ(c.browser_arguments(true).front(), mine);
}

TEST_F(CloudControllerTest, StartEndsWhatAnEndedRunLeftAndSparesTheRest) {
    test::TempDir bin{"korvell-standins"};
    TaggedStandIns standins(bin.path());
    const std::string& tag = unit_tag();
    const std::string dead_run = standin_run_of(::getpid(), 1);  // this pid, another start: an ended run
    const std::string live_run = standin_run_of(::getppid());    // another program that still runs
    const pid_t dead_browser = standins.start("chromium", {tag, dead_run, "--headless=new"});
    const pid_t dead_driver = standins.start("chromedriver", {tag, dead_run});
    const pid_t live_driver = standins.start("chromedriver", {tag, live_run});
    const pid_t foreign = standins.start("chromium", {"--korvell-some-other-install", dead_run, "--headless=new"});

    // Nothing answers at the page's address: the start stops before launching, naming it.
    const std::string dead_url = "http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/cloud?token=secret";
    env.cfg().set_value("cloud_game_url", dead_url);
    auto c = make();
    EXPECT_FALSE(c.start_game_process(true));
    const std::string log = env.log_text();
    EXPECT_NE(log.find("已关闭上次运行残留的浏览器和驱动"), std::string::npos) << log;
    EXPECT_NE(log.find("无法连接云游戏页面 http://127.0.0.1:"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << "the address's query reached the log";
    // The reason the launcher shows: readable, naming the server, without curl's English text.
    const std::string reason = c.last_start_error();
    EXPECT_EQ(reason.rfind("无法连接云游戏页面 http://127.0.0.1:", 0), 0u) << reason;
    EXPECT_NE(reason.find("：无法连接到 127.0.0.1:"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("Couldn't"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("secret"), std::string::npos) << reason;
    EXPECT_EQ(log.find("正在启动"), std::string::npos) << log;

    EXPECT_TRUE(test::eventually([&] { return !standins.alive(dead_browser) && !standins.alive(dead_driver); }));
    EXPECT_TRUE(standins.alive(live_driver));
    EXPECT_TRUE(standins.alive(foreign));
}

TEST_F(CloudControllerTest, ExitCleanUpEndsThisRunsDriverEvenWithoutABrowser) {
    test::TempDir bin{"korvell-standins"};
    TaggedStandIns standins(bin.path());
    const std::string& tag = unit_tag();
    const pid_t own_driver = standins.start("chromedriver", {tag, standin_run_of(::getpid())});
    const pid_t own_windowed = standins.start("chromium", {tag, standin_run_of(::getpid())});
    const pid_t live_driver = standins.start("chromedriver", {tag, standin_run_of(::getppid())});
    auto c = make();
    c.exit_cleanup();
    EXPECT_TRUE(test::eventually([&] { return !standins.alive(own_driver); }));
    // A windowed browser stays for the player; another program's driver is its own.
    EXPECT_TRUE(standins.alive(own_windowed));
    EXPECT_TRUE(standins.alive(live_driver));
}

TEST_F(CloudControllerTest, QrNotificationsAreLimitedAndNotRepeated) {
    auto c = make();
    c.reset_qr_throttle();
    c.send_qr_notification("img-a", "link-a");
    c.send_qr_notification("img-a", "link-a");  // same link within 60 s: skipped
    clock.advance(30);
    c.send_qr_notification("img-a", "link-a");  // still within 60 s
    clock.advance(31);
    c.send_qr_notification("img-a", "link-a");  // 61 s later: sent again
    c.send_qr_notification("img-b", "link-b");  // a new link: sent, the third
    c.send_qr_notification("img-c", "link-c");  // over the limit
    EXPECT_EQ(c.qr_notify_count(), 3);
    const auto sent = env.notifier->sent();
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& n : sent) {
        EXPECT_NE(n.content.find("请使用米游社APP扫描二维码登录"), std::string::npos);
        EXPECT_EQ(n.content.find("link"), std::string::npos) << "the link must not travel as text";
    }
    EXPECT_NE(env.log_text().find("二维码登录通知已达上限（3次），本轮不再推送"), std::string::npos);
    EXPECT_NE(env.log_text().find("二维码登录通知已发送（3/3）"), std::string::npos);
    c.reset_qr_throttle();
    c.send_qr_notification("img-c", "link-c");
    EXPECT_EQ(env.notifier->sent().size(), 4u);
}

TEST_F(CloudControllerTest, ADebuggingPortAnotherProgramHoldsStopsTheStartBeforeALaunch) {
    // The page answers; another program listens where the browser's debugging port would be.
    test::LoopbackServer page;
    page.on("GET", "/cloud", test::ScriptedResponse{200, "<html></html>", "text/html"});
    test::LoopbackServer other;
    const int taken = other.port();
    EXPECT_TRUE(loopback_port_in_use(taken));

    env.cfg().set_value("cloud_game_url", page.url("/cloud"));
    env.cfg().set_value("browser_debug_port", taken);
    auto c = make();
    EXPECT_FALSE(c.start_game_process(true));
    const std::string reason = c.last_start_error();
    EXPECT_NE(reason.find("浏览器调试端口 " + std::to_string(taken) + " 已被其他程序占用"), std::string::npos) << reason;
    EXPECT_EQ(env.log_text().find("正在启动"), std::string::npos) << env.log_text();
    other.stop();
    EXPECT_FALSE(loopback_port_in_use(taken));
}

// Where the QR wait's look meets the reload.
enum class ReloadAt { FrameSwitch, ScanNoticeScript };

// A driver whose page reloads while the QR wait looks at it: one look of the wait (the switch
// into the login frame or the script that reads the scan notice) is answered with the driver's
// error, and from then on the page shows the login done (the phone confirmed before the page
// showed the scan).
struct ReloadingLoginPage {
    ReloadingLoginPage(ReloadAt at, std::string error, std::string message) {
        const json fault = {{"value", {{"error", std::move(error)}, {"message", std::move(message)}}}};
        // The driver's own errors come as 404 or 500 with the error's kind in the body.
        const test::ScriptedResponse broken{500, fault.dump(), "application/json", {}};
        server.on("POST", "/session", test::ScriptedResponse{200, R"({"value":{"sessionId":"s1","capabilities":{}}})",
                                                             "application/json"});
        server.on("POST", "/session/s1/elements", [this](const test::RecordedRequest& r) {
            const std::string css = json::parse(r.body)["value"];
            std::string id;
            if (css.find("wel-card__aid") != std::string::npos)
                id = logged_in ? "DONE" : "";
            else if (css.find("mihoyo-login-platform-iframe") != std::string::npos)
                id = "FRAME";
            else if (css == "div.qr-login-btn")
                id = "BUTTON";
            else if (css == "img.qr-loaded")
                id = "CODE";
            json list = json::array();
            if (!id.empty()) list.push_back({{"element-6066-11e4-a52e-4f735466cecf", id}});
            return test::ScriptedResponse{200, json{{"value", list}}.dump(), "application/json", {}};
        });
        server.on("GET", "/session/s1/element/BUTTON/(displayed|enabled)",
                  test::ScriptedResponse{200, R"({"value":true})", "application/json"});
        server.on("POST", "/session/s1/element/BUTTON/click",
                  test::ScriptedResponse{200, R"({"value":null})", "application/json"});
        server.on("GET", "/session/s1/element/CODE/attribute/src",
                  test::ScriptedResponse{200, R"({"value":"data:image/png;base64,bm90IGEgcGljdHVyZQ=="})",
                                         "application/json"});
        server.on("POST", "/session/s1/execute/sync", [this, at, broken](const test::RecordedRequest&) {
            // The wait's first read of the scan notice meets the reload.
            if (at == ReloadAt::ScanNoticeScript && ++scripts == 1) {
                logged_in = true;
                return broken;
            }
            return test::ScriptedResponse{200, R"({"value":false})", "application/json", {}};
        });
        server.on("POST", "/session/s1/frame", [this, at, broken](const test::RecordedRequest& r) {
            // The first switch into the frame is the flow's own; the second comes during the wait.
            if (!json::parse(r.body)["id"].is_null() && ++frame_switches == 2 && at == ReloadAt::FrameSwitch) {
                logged_in = true;
                return broken;
            }
            return test::ScriptedResponse{200, R"({"value":null})", "application/json"};
        });
    }
    test::LoopbackServer server;
    std::atomic<bool> logged_in{false};
    std::atomic<int> frame_switches{0};
    std::atomic<int> scripts{0};
};

TEST_F(CloudControllerTest, AReloadDuringTheQrWaitIsLookedAtAgainAndOtherDriverErrorsEndTheFlow) {
    // The driver's words for a page that changed under a look, as chromedriver gives them.
    const std::vector<std::pair<std::string, std::string>> reloads = {
        {"stale element reference", "stale element not found in the current frame"},
        {"no such frame", "no such frame: element is not a frame"},
        {"no such element", "no such element: Unable to locate element"},
        {"unknown error",
         R"(unhandled inspector error: {"code":-32000,"message":"Node with given id does not belong to the document"})"},
        {"unknown error", R"(unhandled inspector error: {"code":-32000,"message":"No node with given id found"})"},
        {"unknown error", "Node not found"},
        {"javascript error", "Execution context was destroyed, most likely because of a navigation."},
        {"unknown error", "Cannot find context with specified id"},
        {"unknown error", "frame was detached"},
    };
    // Faults of the driver or the browser, which end the flow.
    const std::vector<std::pair<std::string, std::string>> faults = {
        {"unknown error", "the page changed"},
        {"no such window", "target window already closed"},
        {"invalid session id", "session deleted because of page crash"},
    };
    for (ReloadAt at : {ReloadAt::FrameSwitch, ReloadAt::ScanNoticeScript}) {
        for (const bool page_change : {true, false}) {
            for (const auto& [error, message] : page_change ? reloads : faults) {
                SCOPED_TRACE(error + ": " + message + (at == ReloadAt::FrameSwitch ? " (frame)" : " (script)"));
                ReloadingLoginPage page(at, error, message);
                auto controller = make();
                controller.use_driver(WebDriver::create(page.server.url(), ChromeOptions{}, http));
                const std::size_t log_before = env.log_text().size();
                controller.qr_login();
                const std::string log = env.log_text().substr(log_before);
                EXPECT_NE(log.find("已切换回主文档"), std::string::npos) << log;
                if (page_change) {
                    // The wait looked again and saw the login done: no error, no page dump, and the
                    // code's picture is gone.
                    EXPECT_EQ(log.find("| ERROR |"), std::string::npos) << log;
                    EXPECT_EQ(log.find("切换二维码登录失败"), std::string::npos) << log;
                    EXPECT_EQ(log.find("导出页面"), std::string::npos) << log;
                    EXPECT_EQ(log.find("相关页面和截图已经保存到"), std::string::npos) << log;
                    EXPECT_NE(log.find("登录已在扫码提示出现前完成"), std::string::npos) << log;
                    EXPECT_FALSE(fs::exists(controller.qr_code_path()));
                } else {
                    // Anything else is the driver's fault: the flow ends and says so.
                    EXPECT_NE(log.find("切换二维码登录失败: " + error + ": " + message), std::string::npos) << log;
                    EXPECT_EQ(log.find("登录已在扫码提示出现前完成"), std::string::npos) << log;
                }
                // The flow's own switch into the frame, and at the frame the one the reload broke.
                if (at == ReloadAt::FrameSwitch) {
                    EXPECT_EQ(page.frame_switches, 2);
                }
                std::error_code ec;
                fs::remove(controller.qr_code_path(), ec);
            }
        }
    }
}

// The login check's first look meets the reload that the phone's confirmation starts: a page
// change is looked at again and the login seen; any other error of the driver reaches the caller.
TEST_F(CloudControllerTest, TheLoginCheckLooksAgainWhenThePageChangedUnderItsLook) {
    struct Case {
        std::string error;
        std::string message;
        bool page_change;
    };
    const std::vector<Case> cases = {
        {"unknown error",
         R"(unhandled inspector error: {"code":-32000,"message":"Node with given id does not belong to the document"})",
         true},
        {"javascript error", "Execution context was destroyed, most likely because of a navigation.", true},
        {"stale element reference", "stale element not found", true},
        {"unknown error", "the page changed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error + ": " + c.message);
        test::LoopbackServer server;
        std::atomic<int> looks{0};
        server.on("POST", "/session", test::ScriptedResponse{200, R"({"value":{"sessionId":"s1","capabilities":{}}})",
                                                             "application/json"});
        server.on("POST", "/session/s1/elements", [&](const test::RecordedRequest& r) {
            if (++looks == 1) {
                const json fault = {{"value", {{"error", c.error}, {"message", c.message}}}};
                return test::ScriptedResponse{500, fault.dump(), "application/json", {}};
            }
            const std::string css = json::parse(r.body)["value"];
            json list = json::array();
            if (css.find("wel-card__aid") != std::string::npos)
                list.push_back({{"element-6066-11e4-a52e-4f735466cecf", "DONE"}});
            return test::ScriptedResponse{200, json{{"value", list}}.dump(), "application/json", {}};
        });
        auto controller = make();
        controller.use_driver(WebDriver::create(server.url(), ChromeOptions{}, http));
        if (c.page_change) {
            EXPECT_EQ(controller.check_login(), std::optional<bool>(true));
            EXPECT_EQ(looks, 2);
        } else {
            EXPECT_THROW(controller.check_login(), WebDriverError);
        }
    }
}

// The queue's end is read within a look of the page showing it, not at the next of the reads of
// the wait 5 s apart; the wait's text is still read and logged at that pace, once per change.
TEST_F(CloudControllerTest, TheQueuesEndIsReadAsSoonAsThePageShowsIt) {
    const double ends_after = 6.35;
    const double start = clock.monotonic();
    std::atomic<int> text_reads{0};
    test::LoopbackServer server;
    server.on("POST", "/session", test::ScriptedResponse{200, R"({"value":{"sessionId":"s1","capabilities":{}}})",
                                                         "application/json"});
    server.on("POST", "/session/s1/execute/sync", [&](const test::RecordedRequest& r) {
        const std::string script = json::parse(r.body)["script"];
        json value = nullptr;
        if (script.find("'in_queue'") != std::string::npos) {
            value = "in_queue";
        } else if (script.find("time-hide__text") != std::string::npos) {
            ++text_reads;
            value = "预计等待时间: 1分钟";
        }
        return test::ScriptedResponse{200, json{{"value", value}}.dump(), "application/json", {}};
    });
    server.on("POST", "/session/s1/elements", [&](const test::RecordedRequest&) {
        json list = json::array();
        if (clock.monotonic() - start < ends_after)
            list.push_back({{"element-6066-11e4-a52e-4f735466cecf", "QUEUE"}});
        return test::ScriptedResponse{200, json{{"value", list}}.dump(), "application/json", {}};
    });
    auto controller = make();
    controller.use_driver(WebDriver::create(server.url(), ChromeOptions{}, http));
    EXPECT_TRUE(controller.wait_in_queue(600));
    const double took = clock.monotonic() - start;
    EXPECT_GE(took, ends_after);
    EXPECT_LE(took, ends_after + platform::kLookAgainStep + 1e-6);  // the reads 5 s apart: 10 s
    EXPECT_EQ(text_reads, 2);  // at the start and 5 s on
    const std::string log = env.log_text();
    EXPECT_NE(log.find("排队成功，正在进入游戏"), std::string::npos) << log;
    const auto first = log.find("当前状态: 预计等待时间: 1分钟");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("当前状态: 预计等待时间: 1分钟", first + 1), std::string::npos) << log;
}

TEST(CloudPageStorage, AutoBattleSwitches) {
    std::vector<std::string> lines;
    auto debug = [&](const std::string& l) { lines.push_back(l); };

    // No save item yet: one is made with the two switches.
    json out = apply_auto_battle(json{{"other", "x"}}, true, debug);
    EXPECT_EQ(out["other"], "x");
    json outer = json::parse(out["cg_hkrpg_cn_cloudData"].get<std::string>());
    json save = json::parse(outer["value"]["RPGCloudSave"].get<std::string>());
    EXPECT_EQ(save["IntDicts"], (json{{"OtherSettings_AutoBattleOpen", 1}, {"OtherSettings_IsSaveBattleSpeed", 1}}));
    EXPECT_EQ(lines.back(), "未检测到 UID，跳过设置战斗二倍速");

    // With a user id the double speed follows; other members are kept.
    json existing_save = {{"IntDicts", {{"App_LastUserID", 100123}, {"Keep", 7}}}, {"Name", "开拓者"}};
    json existing = {{"value", {{"RPGCloudSave", existing_save.dump()}, {"other", 1}}}};
    lines.clear();
    out = apply_auto_battle(json{{"cg_hkrpg_cn_cloudData", existing.dump()}}, false, debug);
    const std::string text = out["cg_hkrpg_cn_cloudData"].get<std::string>();
    outer = json::parse(text);
    save = json::parse(outer["value"]["RPGCloudSave"].get<std::string>());
    EXPECT_EQ(save["IntDicts"]["OtherSettings_AutoBattleOpen"], 0);
    EXPECT_EQ(save["IntDicts"]["OtherSettings_IsSaveBattleSpeed"], 0);
    EXPECT_EQ(save["IntDicts"]["User_100123_SpeedUpOpen"], 0);
    EXPECT_EQ(save["IntDicts"]["Keep"], 7);
    EXPECT_EQ(save["Name"], "开拓者");
    EXPECT_EQ(outer["value"]["other"], 1);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"设置自动战斗为 关闭", "设置自动战斗状态为 不保存", "设置战斗二倍速为 关闭"}));
    // The page's own spacing, non-ASCII escaped.
    EXPECT_EQ(text.find("开拓者"), std::string::npos);
    EXPECT_NE(outer["value"]["RPGCloudSave"].get<std::string>().find("\"Name\": \"\\u5f00\\u62d3\\u8005\""),
              std::string::npos);
    EXPECT_EQ(dump_spaced_ascii(json{{"a", json::array({1, "é😀"})}}), "{\"a\": [1, \"\\u00e9\\ud83d\\ude00\"]}");
}

TEST(WebDriverClient, Base64RoundTrip) {
    for (const std::string& s :
         std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10 binary", 9)})
        EXPECT_EQ(base64_decode(base64_encode(s)), s);
    EXPECT_EQ(base64_encode("Man"), "TWFu");
    EXPECT_THROW(base64_decode("ab$c"), std::runtime_error);
}

}  // namespace
}  // namespace kv
