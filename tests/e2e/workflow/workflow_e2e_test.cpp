// "--workflow-name" end to end: the program in a folder of its own plays a user workflow against
// the simulated game, as the local client under Xvfb (real capture, OCR and XTest input) and in the
// cloud edition's browser that a game run left open (DevTools input).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "module/config/config.h"
#include "platform/files.h"
#include "platform/process.h"
#include "sim/sim_app.h"
#include "sim/sim_browser.h"
#include "sim/sim_cloud_page.h"
#include "sim/sim_render.h"
#include "sim/sim_server.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/runner_folder.h"
#include "support/text_search.h"
#include "support/xvfb_session.h"
#include "utils/image_codec.h"
#include "utils/webdriver.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The mail workflow: to "mail", collect when "全部领取" shows and wait until the
// button is gone (the game redraws after the click, later on a busy machine), look
// for a letter, report with a screenshot, leave with Esc.
const char* kMailWorkflow = R"(name: 领取邮件
steps:
  - {type: switch_screen, target_screen: mail}
  - type: if
    text: 全部领取
    include: true
    crop: (1400 / 1920, 900 / 1080, 500 / 1920, 180 / 1080)
    children:
      - {type: click_text, text: 全部领取, include: true, crop: '(1400 / 1920, 900 / 1080, 500 / 1920, 180 / 1080)'}
      - type: while
        text: 全部领取
        include: true
        crop: (1400 / 1920, 900 / 1080, 500 / 1920, 180 / 1080)
        max_iterations: 20
        children: [{type: wait, seconds: 0.5}]
  - {type: find_image, template_path: templates/letter.png, threshold: 0.9, max_retries: 2}
  - {type: send_message, text: 邮件已领取, with_screenshot: true}
  - {type: press_key, key: esc}
)";

// Writes the user workflows into the run folder: the mail workflow with its
// letter template cut from a render of the mail screen, and a one-step workflow
// that stops.
void install_workflows(const test::RunnerFolder& folder, const test::SimServer& server) {
    const fs::path mail = folder.path() / "config/workflows/2b1c0d4e-0000-4000-8000-000000000001";
    const fs::path stop = folder.path() / "config/workflows/2b1c0d4e-0000-4000-8000-000000000002";
    fs::create_directories(mail / "templates");
    fs::create_directories(stop);
    platform::atomic_write(mail / "workflow.yaml", kMailWorkflow);
    platform::atomic_write(stop / "workflow.yaml", "name: 终止\nsteps: [{type: stop_workflow}, {type: wait}]\n");
    const fs::path endless = folder.path() / "config/workflows/2b1c0d4e-0000-4000-8000-000000000003";
    fs::create_directories(endless);
    platform::atomic_write(endless / "workflow.yaml",
                           "name: 不停\nsteps: [{type: while, condition_type: last_result_failed, max_iterations: 0}]\n");
    auto browser = test::SimBrowser::headless(server.url("mail"));
    const cv::Mat rendered = test::render_screen(*browser, server, "mail");
    ASSERT_NO_THROW(ImageCodec::write(mail / "templates/letter.png", rendered(cv::Rect(100, 268, 80, 64)).clone()));
}

void enable_webhook(Config& c, const test::LoopbackServer& hook) {
    c.set_value("notify_webhook_enable", true);
    c.set_value("notify_webhook_url", hook.url("/hook"));
}

bool clicked_collect(const test::SimServer& server) {
    for (const auto& e : server.events())
        if (e.type == "click" && e.screen == "mail" && e.x >= 1500 && e.x < 1800 && e.y >= 960 && e.y < 1032)
            return true;
    return false;
}

TEST(WorkflowE2E, LocalClientRunsTheMailWorkflowItsStepAndItsStops) {
    test::XvfbSession session;
    test::SimServer server{test::SimServer::default_scene()};
    test::RunnerFolder folder("korvell-workflow-local");
    install_workflows(folder, server);
    test::LoopbackServer hook;
    hook.on("POST", "/hook", test::ScriptedResponse{200, "ok"});
    enable_webhook(folder.cfg(), hook);
    auto game = test::SimBrowser::app(session.display(), server.url("main"));
    ASSERT_TRUE(server.wait_screen("main", 30));
    const std::map<std::string, std::optional<std::string>> env = {{"KORVELL_CLOUD_GAME_ENABLE", "false"},
                                                                   {"DISPLAY", session.display()}};

    const auto run = folder.run({"--workflow-name", "领取邮件"}, env, 240);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    for (const char* line :
         {"开始执行流程：领取邮件", "[1/5] 切换界面 · 邮件", "如果条件结果：成功 (True)", "点击文字结果：成功",
          "查找图片结果：成功", "消息推送完成", "按下并释放按键：esc", "流程执行完成"})
        EXPECT_TRUE(test::contains(run.output, line)) << line << "\n" << run.output;
    EXPECT_FALSE(test::contains(folder.log_text(), "[Workflow]"));
    EXPECT_TRUE(clicked_collect(server));
    EXPECT_TRUE(server.wait_screen("menu", 10));  // Esc left the mail screen
    ASSERT_TRUE(hook.wait_for_requests(1, 10));
    const auto request = hook.requests().front();
    std::string content = request.param("content");
    for (const auto& part : request.parts)
        if (part.name == "content") content += part.content;
    EXPECT_TRUE(test::contains(content, "邮件已领取")) << request.body.substr(0, 400);
    // The screenshot went with the message, and shows the mail screen without its
    // collect button: the mail is read.
    std::optional<cv::Mat> shot;
    for (const auto& part : request.parts)
        if (part.content_type == "image/jpeg" && part.content.rfind("\xff\xd8", 0) == 0)
            shot = ImageCodec::decode(part.content);
    ASSERT_TRUE(shot && !shot->empty()) << "no screenshot went with the message";
    cv::Mat frame;
    cv::resize(*shot, frame, cv::Size(1920, 1080));
    const cv::Scalar button = cv::mean(frame(cv::Rect(1520, 970, 260, 50)));
    const cv::Scalar gold(0x5a, 0xb8, 0xe0);  // BGR of the collect button
    EXPECT_GT(cv::norm(button - gold), 100.0) << "the collect button still shows";

    // Only the if and its child: nothing else runs.
    const auto step = folder.run({"--workflow-name", "领取邮件", "--workflow-step-path", "1"}, env, 120);
    EXPECT_EQ(step.exit_code, 0) << step.output;
    EXPECT_TRUE(test::contains(step.output, "开始执行流程：领取邮件 - 如果 · 文字存在 · 全部领取")) << step.output;
    EXPECT_TRUE(test::contains(step.output, "[1/1] 如果 · 文字存在 · 全部领取")) << step.output;
    EXPECT_FALSE(test::contains(step.output, "切换界面")) << step.output;

    const auto stopped = folder.run({"--workflow-name", "终止"}, env, 60);
    EXPECT_EQ(stopped.exit_code, 1) << stopped.output;
    EXPECT_TRUE(test::contains(stopped.output, "已触发流程终止")) << stopped.output;
    EXPECT_TRUE(test::contains(stopped.output, "流程已停止")) << stopped.output;

    // A loop that never ends by itself: its passes yield, so SIGTERM (the launcher's stop) ends the
    // run within two seconds, and its repeated passes are counted, not written.
    {
        auto endless = folder.start({"--workflow-name", "不停"}, env);
        std::string output;
        const auto looping = [&] {
            output += endless->read_some(0.2);
            return test::contains(output, "While 第 ∞ (10) 次执行");
        };
        ASSERT_TRUE(test::eventually(looping, 60)) << output;
        ASSERT_EQ(::kill(endless->pid(), SIGTERM), 0);
        const auto signalled = std::chrono::steady_clock::now();
        const auto status = endless->wait(5);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
        ASSERT_TRUE(status.has_value()) << "still running 5 s after SIGTERM";
        EXPECT_LT(took, 2.0);
        for (std::string more; !(more = endless->read_some(0.5)).empty();) output += more;
        EXPECT_NE(*status, 0) << output;
        EXPECT_FALSE(test::contains(output, "While 第 ∞ (11) 次执行")) << output;
        EXPECT_LT(output.size(), 64u * 1024) << output.substr(0, 2000);
    }

    const auto unknown = folder.run({"--workflow-name", "不存在"}, env, 60);
    EXPECT_EQ(unknown.exit_code, 1) << unknown.output;
    EXPECT_TRUE(test::contains(unknown.output + folder.log_text(), "workflow not found: 不存在"));
}

// Processes whose command line holds `part` in one of its arguments.
// Ends the browser that the runs left open, known by its debugging port.
struct EndBrowser {
    std::string marker;
    ~EndBrowser() {
        for (pid_t pid : test::processes_with_argument(marker)) ::kill(pid, SIGKILL);
    }
};

TEST(WorkflowE2E, CloudEditionAttachesToTheBrowserAGameRunLeftOpen) {
    test::XvfbSession session;
    test::SimServer server{test::SimServer::default_scene()};
    server.cloud().set(
        {.paid = 100, .free = 25, .choose_queue = false, .queue_seconds = 1, .auto_scan = true, .game_start = "enter"});
    test::RunnerFolder folder("korvell-workflow-cloud");
    const int port = free_loopback_port();
    EndBrowser end{"--remote-debugging-port=" + std::to_string(port)};
    install_workflows(folder, server);
    test::LoopbackServer hook;
    hook.on("POST", "/hook", test::ScriptedResponse{200, "ok"});
    enable_webhook(folder.cfg(), hook);
    Config& c = folder.cfg();
    c.set_value("cloud_game_enable", true);
    test::use_sim_cloud(c, server.cloud_url(), port, false);
    const std::map<std::string, std::optional<std::string>> env = {{"KORVELL_CLOUD_GAME_ENABLE", "true"},
                                                                   {"DISPLAY", session.display()}};

    // A headless run logs in (the phone scans the first code) and keeps the login's cookies; the
    // windowed run then logs in with them and leaves its browser open, as a user's game run does.
    c.set_value("browser_dump_cookies_enable", true);
    c.set_value("browser_headless_enable", true);
    const auto login = folder.run({"game"}, env, 300);
    ASSERT_EQ(login.exit_code, 0) << login.output << folder.log_text();
    c.set_value("browser_headless_enable", false);
    const auto game = folder.run({"game"}, env, 300);
    ASSERT_EQ(game.exit_code, 0) << game.output << folder.log_text();
    ASSERT_TRUE(server.wait_screen("main", 30));
    ASSERT_FALSE(test::processes_with_argument(end.marker).empty()) << "the game run closed its browser";

    server.clear_events();
    const auto run = folder.run({"--workflow-name", "领取邮件"}, env, 240);
    EXPECT_EQ(run.exit_code, 0) << run.output << folder.log_text();
    for (const char* line : {"[1/5] 切换界面 · 邮件", "点击文字结果：成功", "查找图片结果：成功", "流程执行完成"})
        EXPECT_TRUE(test::contains(run.output, line)) << line << "\n" << run.output;
    EXPECT_TRUE(clicked_collect(server));
    EXPECT_TRUE(server.wait_screen("menu", 10));
    EXPECT_TRUE(hook.wait_for_requests(1, 10));
}

}  // namespace
}  // namespace kv
