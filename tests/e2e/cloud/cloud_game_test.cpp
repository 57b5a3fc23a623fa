// The cloud front end against headless Chromium on the simulated cloud page.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/automation/automation.h"
#include "module/automation/input_base.h"
#include "module/automation/screenshot.h"
#include "module/ocr/ocr.h"
#include "module/screen/automation_screen_driver.h"
#include "module/screen/screen.h"
#include "platform/window_system.h"
#include "platform/screen_capture.h"
#include "module/config/config.h"
#include "module/game/cloud_game_controller.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "sim/sim_browser.h"
#include "sim/sim_cloud_page.h"
#include "sim/sim_server.h"
#include "support/cloud_env.h"
#include "support/env_guard.h"
#include "support/run_folder_ocr.h"
#include "support/test_paths.h"
#include "utils/http_client.h"
#include "utils/image_codec.h"
#include "utils/webdriver.h"

namespace kv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Each test marks its browsers with a tag of its own, so tests running side by side never close
// each other's browsers.
std::string unique_tag() {
    static std::atomic<int> n{0};
    return "--korvell-e2e-cloud-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
}

void configure(Config& c, const test::SimServer& server, int port) {
    test::use_sim_cloud(c, server.cloud_url(), port);
    c.set_value("browser_dump_cookies_enable", true);
    c.set_value("auto_battle_detect_enable", true);
    c.set_value("cloud_game_max_queue_time", 1);
}

class CloudGameE2E : public ::testing::Test {
protected:
    CloudGameE2E() : tag(unique_tag()), port(free_loopback_port()) {
        guard.unset("KORVELL_BROWSER_PATH").unset("KORVELL_DRIVER_PATH");
        configure(env.cfg(), server, port);
    }
    ~CloudGameE2E() override {
        if (controller) controller->stop_game();
    }
    std::unique_ptr<CloudGameController> make() {
        return std::make_unique<CloudGameController>(env.cfg(), *env.logger, *env.hub, http, platform::clock(),
                                                     CloudGameOptions{env.dir.path(), tag, false});
    }
    // Processes whose command line carries our tag: browsers and drivers alike.
    std::vector<pid_t> tagged() const {
        std::vector<pid_t> out;
        for (const auto& p : platform::process_table())
            if (std::find(p.cmdline.begin(), p.cmdline.end(), tag) != p.cmdline.end()) out.push_back(p.pid);
        return out;
    }

    test::EnvGuard guard;
    test::SimServer server{test::SimServer::default_scene()};
    test::CloudEnv env;
    CurlHttpClient http;
    std::string tag;
    int port;
    std::unique_ptr<CloudGameController> controller;
};

TEST_F(CloudGameE2E, QrLoginQueueAndGamePlayer) {
    auto& page = server.cloud();
    page.set({.paid = 100, .free = 25, .choose_queue = true, .queue_seconds = 3});
    // The person reading the notification scans the code on the phone.
    std::string notified_link;
    env.notifier->on_send = [&](const test::SentNotification& n) {
        if (n.image) notified_link = test::decode_qr(*n.image);
        page.scan();
    };

    controller = make();
    ASSERT_TRUE(controller->start_game_process()) << env.log_text();
    EXPECT_EQ(controller->get_kvl_browsers(true).size(), 1u);
    ASSERT_TRUE(controller->enter_cloud_game()) << env.log_text();

    // The code went out once, as a picture of the very link served; the link itself is nowhere
    // in the text, the log or the files left behind.
    const auto sent = env.notifier->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(notified_link, page.last_link());
    EXPECT_EQ(sent[0].content.find("https://"), std::string::npos);
    const std::string log = env.log_text();
    EXPECT_EQ(log.find(page.last_link()), std::string::npos);
    EXPECT_EQ(log.find("ticket="), std::string::npos);
    for (const char* line : {"正在切换到二维码登录...", "扫码成功！请在手机上点击【确认登录】", "检测到登录成功",
                             "云游戏剩余时长：125 分钟", "检测到选择排队队列界面，选择普通队列", "正在排队...",
                             "排队成功，正在进入游戏", "进入云游戏成功"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_FALSE(fs::exists(controller->qr_code_path()));

    // Cookies saved, user-only, holding the page's login token.
    const fs::path cookies = env.dir.path() / CloudGameController::COOKIE_PATH;
    struct stat st {};
    ASSERT_EQ(::stat(cookies.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(platform::read_file(cookies).find(page.token()), std::string::npos);

    // The game player shows the simulated game: 1920x1080 frames by DevTools capture.
    EXPECT_TRUE(controller->is_in_game());
    ASSERT_TRUE(server.wait_ready(15));
    auto frame = controller->take_screenshot({}, true);
    ASSERT_TRUE(frame);
    cv::Mat img = ImageCodec::decode(*frame);
    EXPECT_EQ(img.cols, 1920);
    EXPECT_EQ(img.rows, 1080);
    EXPECT_EQ(static_cast<unsigned char>((*frame)[0]), 0xFF);  // JPEG from Page.captureScreenshot
    EXPECT_EQ(static_cast<unsigned char>((*frame)[1]), 0xD8);

    // DevTools input reaches the game inside the player.
    auto input = controller->get_input_handler();
    server.clear_events();
    input->mouse_click(700, 400);
    auto click = server.wait_for([](const test::SimEvent& e) { return e.type == "click"; }, 5);
    ASSERT_TRUE(click);
    EXPECT_EQ(click->x, 700);
    EXPECT_EQ(click->y, 400);

    // Stop: no tagged browser or driver is left.
    ASSERT_TRUE(controller->stop_game());
    EXPECT_TRUE(tagged().empty());
    EXPECT_EQ(env.log_text().find("检测到由vud启动的浏览器，关闭失败"), std::string::npos);
}

TEST_F(CloudGameE2E, ScreenGraphWalksFromMainToMailThroughDevTools) {
    auto& page = server.cloud();
    page.set({.paid = 100, .free = 25});
    env.notifier->on_send = [&](const test::SentNotification&) { page.scan(); };
    controller = make();
    ASSERT_TRUE(controller->start_game_process()) << env.log_text();
    ASSERT_TRUE(controller->enter_cloud_game()) << env.log_text();
    ASSERT_TRUE(server.wait_ready(15));

    // The facade on the cloud front end: DevTools capture and DevTools input, as in the runner.
    env.cfg().set_value("cloud_game_enable", true);
    Screenshot shot(env.cfg(), platform::window_system(), platform::screen_capture(), controller.get(), *env.logger);
    auto input = controller->get_input_handler();
    test::RunFolderOcrHost host;
    OCR ocr(host, platform::clock(), OcrReplacements{});
    AutomationOptions options;
    options.onnx_library = kv::test::dist_dir().string() + "/libonnxruntime.so.1";
    Automation facade(env.cfg(), *env.logger, platform::clock(), shot, *input, ocr, options);
    AutomationScreenDriver driver(facade);
    Screen graph("./assets/config/screens.json", *env.logger, env.cfg(), driver, platform::clock());

    bool known = false;
    for (int i = 0; i < 20 && !(known = graph.get_current_screen(false, 1)); ++i) platform::clock().sleep(0.5);
    ASSERT_TRUE(known) << env.log_text();
    EXPECT_EQ(graph.current_screen().value_or(""), "main");
    server.clear_events();
    graph.change_to("mail");
    EXPECT_EQ(graph.current_screen().value_or(""), "mail");
    EXPECT_TRUE(server.wait_screen("mail", 10));
    // The hops went in as DevTools input events that the page received.
    EXPECT_TRUE(server.wait_for([](const test::SimEvent& e) { return e.type == "click" || e.type == "keydown"; }, 5));
}

TEST_F(CloudGameE2E, CookiesRestoredNoPlayTimeAndAutoBattle) {
    auto& page = server.cloud();
    page.set({.paid = 0, .free = std::nullopt, .choose_queue = false, .queue_seconds = 1, .auto_scan = true});

    // First run: QR login (scanned at once) saves the cookies; the play time of 0 ends the run.
    controller = make();
    ASSERT_TRUE(controller->start_game_process());
    try {
        controller->enter_cloud_game();
        FAIL() << "no play time left must raise";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "云游戏剩余时长为 0，停止运行");
    }
    ASSERT_TRUE(controller->stop_game());
    const int codes = page.codes_served();
    EXPECT_EQ(codes, 1);

    // Second run in a fresh browser: the restored cookies log it in, no code is asked for.
    page.set({.paid = std::nullopt, .free = 25, .choose_queue = false, .queue_seconds = 1});
    controller = make();
    ASSERT_TRUE(controller->start_game_process());
    EXPECT_EQ(controller->check_login(), std::optional<bool>(true));
    EXPECT_EQ(controller->get_remaining_time(), std::optional<int>(25));
    EXPECT_EQ(page.codes_served(), codes);

    // The auto-battle switches live in the page's local storage; the start set them on.
    auto read_save = [&] {
        json item = controller->driver()->execute_script("return localStorage.getItem('cg_hkrpg_cn_cloudData');");
        json outer = json::parse(item.get<std::string>());
        return json::parse(outer["value"]["RPGCloudSave"].get<std::string>())["IntDicts"];
    };
    EXPECT_EQ(read_save()["OtherSettings_AutoBattleOpen"], 1);
    controller->change_auto_battle(false);
    EXPECT_EQ(read_save()["OtherSettings_AutoBattleOpen"], 0);
    EXPECT_EQ(read_save()["OtherSettings_IsSaveBattleSpeed"], 0);
    // The initial local storage suppressed the guide pop-up.
    EXPECT_EQ(controller->driver()->execute_script("return localStorage.getItem('cg_hkrpg_cn_guide_shown');"), "true");
}

TEST_F(CloudGameE2E, ExpiredQrCodeIsRefreshedAndTheSameLinkNotSentAgain) {
    auto& page = server.cloud();
    page.set({.same_link_on_refresh = true});
    // The first code expires unscanned; the refreshed one (same link) is scanned.
    env.notifier->on_send = [&](const test::SentNotification&) { page.expire(); };
    std::atomic<bool> done{false};
    std::thread phone([&] {
        auto& clock = platform::clock();
        const double end = clock.monotonic() + 30;
        while (!done && page.codes_served() < 2 && clock.monotonic() < end) clock.sleep(0.1);
        page.scan();
    });

    controller = make();
    ASSERT_TRUE(controller->start_game_process());
    ASSERT_EQ(controller->check_login(), std::optional<bool>(false));
    controller->qr_login();
    done = true;
    phone.join();

    EXPECT_EQ(page.codes_served(), 2);
    EXPECT_EQ(env.notifier->sent().size(), 1u);
    const std::string log = env.log_text();
    for (const char* line : {"二维码已过期，正在刷新...", "二维码已刷新，请重新扫描", "二维码链接短时间内重复，跳过本次通知",
                             "扫码成功！请在手机上点击【确认登录】", "已切换回主文档"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(log.find(page.last_link()), std::string::npos);
}

TEST_F(CloudGameE2E, ALoginConfirmedBeforeThePageShowedTheScanEndsTheWaitForIt) {
    // The phone scans and confirms before the page looks again: the page goes straight from the
    // code to the logged-in page, and its scan notice never shows.
    server.cloud().set({.paid = 100, .free = 25, .choose_queue = false, .queue_seconds = 1});
    env.notifier->on_send = [&](const test::SentNotification&) { server.cloud().confirm(); };

    controller = make();
    ASSERT_TRUE(controller->start_game_process());
    ASSERT_TRUE(controller->enter_cloud_game()) << env.log_text();
    const std::string log = env.log_text();
    EXPECT_EQ(log.find("等待扫码超时"), std::string::npos) << log;
    EXPECT_EQ(log.find("扫码成功！"), std::string::npos) << log;
    for (const char* line : {"等待扫码（二维码过期将自动刷新）...", "已切换回主文档", "检测到登录成功", "进入云游戏成功"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(server.cloud().codes_served(), 1);
    EXPECT_FALSE(fs::exists(controller->qr_code_path()));
}

TEST_F(CloudGameE2E, SecondProcessAttachesAndExitCleanup) {
    controller = make();
    ASSERT_TRUE(controller->start_game_process());
    const auto browsers = controller->get_kvl_browsers(true);
    ASSERT_EQ(browsers.size(), 1u);

    // Another process of the program starts headless too: it attaches instead of launching.
    platform::ProcessSpec spec{platform::exe_path().string(),
                               {"--gtest_also_run_disabled_tests", "--gtest_filter=CloudGameChild.DISABLED_Attach"}};
    spec.env["KORVELL_TEST_CLOUD_CHILD"] = env.dir.path().string() + "\n" + tag;
    const auto result = platform::run_process(spec, 60);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;

    // The same browser still runs; the child's driver is gone.
    const auto after = controller->get_kvl_browsers(true);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].pid, browsers[0].pid);
    EXPECT_TRUE(controller->driver()->execute_script("return 2;") == 2);

    // Exit clean-up closes the headless browser and our drivers; a Chromium without the tag is
    // not touched.
    auto untagged = test::SimBrowser::headless(server.url());
    controller->exit_cleanup();
    EXPECT_TRUE(controller->get_kvl_browsers().empty());
    EXPECT_TRUE(tagged().empty());
    EXPECT_TRUE(untagged->running());
    EXPECT_TRUE(untagged->execute("return 1 + 1") == 2);
    controller.reset();
}

// Run by SecondProcessAttaches in a child process: attach to the parent's browser.
TEST(CloudGameChild, DISABLED_Attach) {
    const char* spec = std::getenv("KORVELL_TEST_CLOUD_CHILD");
    if (!spec) GTEST_SKIP() << "started by CloudGameE2E.SecondProcessAttaches only";
    const std::string s = spec;
    const fs::path dir = s.substr(0, s.find('\n'));
    const std::string tag = s.substr(s.find('\n') + 1);
    test::ScratchConfig config(dir / "config", platform::read_file(dir / "config/example.yaml"));
    test::CloudEnv env;
    CurlHttpClient http;
    test::EnvGuard guard;
    guard.unset("KORVELL_BROWSER_PATH").unset("KORVELL_DRIVER_PATH");
    {
        CloudGameController child(config.get(), *env.logger, *env.hub, http, platform::clock(),
                                  CloudGameOptions{dir, tag, false});
        ASSERT_EQ(child.get_kvl_browsers(true).size(), 1u);
        ASSERT_TRUE(child.start_game_process(true)) << env.log_text();
        EXPECT_NE(env.log_text().find("已连接到现有浏览器"), std::string::npos) << env.log_text();
        EXPECT_EQ(env.log_text().find("正在启动"), std::string::npos);
        EXPECT_EQ(child.get_kvl_browsers(true).size(), 1u);
        // Leaving without stop_game: the connection ends, the browser stays.
    }
}

}  // namespace
}  // namespace kv
