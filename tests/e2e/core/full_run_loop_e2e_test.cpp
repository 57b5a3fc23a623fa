// The full run's "Loop" finish mode end to end in the cloud edition against the simulated game,
// started as the launcher starts it ("KORVELL_GUI_STARTED" true), with the loop mode "power" and
// the limit 240. Below the limit the pass ends with the game stopped and the launcher's refusal of
// the loop sent at level error, status 0. At the limit the next pass begins at once in the same
// game (no second login) and goes on until the user interrupts the runner.
#include <signal.h>

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "sim/sim_browser.h"
#include "sim/sim_cloud_page.h"
#include "sim/sim_server.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/runner_folder.h"
#include "support/time_scale.h"
#include "utils/webdriver.h"

namespace kv {
namespace {

const std::map<std::string, std::optional<std::string>> kUnderTheLauncher = {{"KORVELL_GUI_STARTED", "true"}};
const std::string kRefusal = "通过图形界面启动，程序不支持循环模式，请使用日志界面的定时运行功能";

int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
    return n;
}

// Every text the webhook received, joined.
std::string all_hook_texts(const test::LoopbackServer& hook) {
    std::string out;
    for (const auto& r : hook.requests()) {
        out += r.body + "\n";
        for (const auto& part : r.parts)
            if (part.filename.empty()) out += part.content + "\n";
    }
    return out;
}

long enter_clicks(const test::SimServer& server) {
    long n = 0;
    for (const auto& e : server.events())
        if (e.type == "click" && e.screen == "enter") ++n;
    return n;
}

TEST(FullRunE2E, LoopModeStopsBelowTheLimitAndRunsAgainAtOnceAtTheLimit) {
    test::LoopbackServer hook;
    hook.on("POST", "/hook", test::ScriptedResponse{200, "ok"});
    test::SimServer server{test::SimServer::default_scene()};
    server.cloud().set(
        {.paid = 100, .free = 25, .choose_queue = false, .queue_seconds = 1, .auto_scan = true, .game_start = "enter"});
    server.set_state({{"mail_unread", 0}});
    test::RunnerFolder folder("korvell-full-run-loop");
    Config& c = folder.cfg();
    test::use_sim_cloud(c, server.cloud_url(), free_loopback_port());
    c.set_value("notify_webhook_enable", true);
    c.set_value("notify_webhook_url", hook.url("/hook"));
    c.set_value("after_finish", "Loop");
    c.set_value("loop_mode", "power");
    c.set_value("power_limit", 240);
    // A short pass: the loop's own steps are under test, not the routine's.
    c.set_value("check_update", false);
    c.set_value("daily_enable", false);
    c.set_value("activity_enable", false);
    c.set_value("power_enable", false);
    c.set_value("reward_enable", false);
    folder.hold_cloud_lock();

    // Stamina 180, below the limit: one pass, the game stopped, the refusal at level error.
    const auto run = folder.run({"main"}, kUnderTheLauncher, 300);
    const std::string log = folder.log_text();
    ASSERT_EQ(run.exit_code, 0) << run.output << log;
    EXPECT_EQ(occurrences(log, "开始运行"), 1) << log;
    EXPECT_LT(server.state().value("stamina", 999), 240);
    const auto stopped = log.find("关闭浏览器成功");
    const auto refused = log.find(" | ERROR | " + kRefusal);
    ASSERT_NE(stopped, std::string::npos) << "the game was not stopped\n" << log;
    ASSERT_NE(refused, std::string::npos) << log;
    EXPECT_LT(stopped, refused) << "the game is stopped before the refusal";
    EXPECT_NE(log.find("级别：仅错误"), std::string::npos) << log;
    EXPECT_NE(all_hook_texts(hook).find(kRefusal), std::string::npos) << all_hook_texts(hook);
    EXPECT_EQ(log.find("即将再次运行"), std::string::npos);

    // Stamina 260, at the limit: the next pass begins at once, in the same game, until the user
    // interrupts the runner.
    server.set_state({{"mail_unread", 0}, {"stamina", 260}});
    server.clear_events();
    const std::size_t before = log.size();
    auto runner = folder.start({"main"}, kUnderTheLauncher);
    std::string output;
    const bool twice = test::eventually(
        [&] {
            output += runner->read_some(0);  // a full pipe would stall the runner
            return occurrences(folder.log_text().substr(before), "即将再次运行") >= 2 || !runner->running();
        },
        300, 0.2);
    const std::string looping = folder.log_text().substr(before);
    ASSERT_TRUE(twice) << looping;
    ASSERT_TRUE(runner->running()) << output << looping;
    EXPECT_GE(occurrences(looping, "开始运行"), 2) << looping;
    EXPECT_EQ(enter_clicks(server), 1) << "one login for both passes";
    EXPECT_EQ(looping.find(kRefusal), std::string::npos);

    ::kill(runner->pid(), SIGINT);
    std::optional<int> status;
    ASSERT_TRUE(test::eventually(
        [&] {
            output += runner->read_some(0);
            status = runner->wait(kv::test::scaled(0.1));
            return status.has_value();
        },
        120, 0.1))
        << "the runner went on after Ctrl+C\n"
        << folder.log_text().substr(before);
    EXPECT_EQ(*status, 1);
    EXPECT_NE(folder.log_text().substr(before).find(" | ERROR | 发生错误: 手动强制停止"), std::string::npos);
}

}  // namespace
}  // namespace kv
