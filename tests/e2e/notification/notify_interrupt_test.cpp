// Ctrl+C while the runner waits on notification services that do not answer: the run ends at
// once with the interrupt, not after each channel's time-out.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "module/config/config.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/runner_folder.h"
#include "support/time_scale.h"

namespace kv {
namespace {

TEST(NotifyInterruptE2E, CtrlCDuringHungSendsEndsTheRunWithTheInterrupt) {
    // Channels whose services take the request and never answer while the test runs.
    test::LoopbackServer service;
    std::atomic<bool> release{false};
    std::atomic<int> arrived{0};
    for (const char* path : {"/webhook", "/gotify/message"})
        service.raw().Post(path, [&](const httplib::Request&, httplib::Response& res) {
            ++arrived;
            for (int i = 0; i < 6000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.set_content("{}", "application/json");
        });
    test::RunnerFolder folder("korvell-notify-interrupt");
    Config& c = folder.cfg();
    c.set_value("notify_webhook_enable", true);
    c.set_value("notify_webhook_url", service.url("/webhook"));
    c.set_value("notify_gotify_enable", true);
    c.set_value("notify_gotify_url", service.url("/gotify"));
    c.set_value("notify_gotify_token", "app-token");

    auto runner = folder.start({"notify"}, {{"KORVELL_GUI_STARTED", "true"}});
    ASSERT_TRUE(test::eventually([&] { return arrived.load() > 0 || !runner->running(); }, 60, 0.02))
        << folder.log_text();
    ASSERT_TRUE(runner->running()) << folder.log_text();
    const int reached = arrived.load();

    ::kill(runner->pid(), SIGINT);
    const auto status = runner->wait(kv::test::scaled(10));
    release = true;
    ASSERT_TRUE(status.has_value()) << "the runner still waited on its channels\n" << folder.log_text();
    EXPECT_EQ(*status, 1) << folder.log_text();
    const std::string log = folder.log_text();
    EXPECT_NE(log.find("发生错误: 手动强制停止"), std::string::npos) << log;
    EXPECT_EQ(arrived.load(), reached) << "a channel was sent to after the signal";
}

}  // namespace
}  // namespace kv
