// The runner's "redemption" action end to end: the stored codes are pasted into the simulated
// game's redemption dialog through the front end's clipboard (the cloud page's clipboard in
// headless Chromium, the X selection for the local client under Xvfb), the game's answers are
// read by OCR, the used codes are kept and the mail of the accepted code is collected.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry_store.h"
#include "sim/sim_app.h"
#include "sim/sim_browser.h"
#include "sim/sim_cloud_page.h"
#include "sim/sim_server.h"
#include "support/http_server.h"
#include "support/runner_folder.h"
#include "support/text_search.h"
#include "support/xvfb_session.h"
#include "utils/webdriver.h"

namespace kv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::vector<std::string> kCodes = {"KORVELLSTAR", "SPRINGEMBER25", "NOSUCHCODE9"};

// The codes the game page read from its clipboard, in order.
std::vector<std::string> pasted(const test::SimServer& server) {
    std::vector<std::string> out;
    for (const auto& e : server.events()) {
        if (e.type != "state" || e.screen != "redemption") continue;
        const json state = json::parse(e.state, nullptr, false);
        if (!state.is_object() || !state.value("rd_pasted", 0)) continue;
        const std::string code = state.value("rd_code", "");
        if (!code.empty() && (out.empty() || out.back() != code)) out.push_back(code);
    }
    return out;
}

std::vector<std::string> used_codes(const test::RunnerFolder& folder) {
    Config reread((folder.path() / "assets/config/version.txt").string(),
                  (folder.path() / "assets/config/config.example.yaml").string(),
                  (folder.path() / "config.yaml").string());
    return reread.get_string_list("already_used_codes");
}

// Every text the webhook received.
std::vector<std::string> texts_per_request(const test::LoopbackServer& hook) {
    std::vector<std::string> out;
    for (const auto& r : hook.requests()) {
        std::string text = r.body;
        for (const auto& part : r.parts)
            if (part.filename.empty()) text += part.content;
        out.push_back(text);
    }
    return out;
}

void store_codes(Config& c, const test::LoopbackServer& hook) {
    c.set_value("redemption_code", kCodes);
    c.set_value("already_used_codes", json::array());
    c.set_value("notify_webhook_enable", true);
    c.set_value("notify_webhook_url", hook.url("/hook"));
}

// What one run against the scene must show.
void expect_redeemed(const test::RunnerFolder& folder, const test::SimServer& server, const test::LoopbackServer& hook,
                     const platform::ProcessResult& run) {
    const std::string log = folder.log_text();
    EXPECT_EQ(run.exit_code, 0) << run.output << log;
    // The runner starts and stops the game around the task, once each.
    for (const std::string title : {"开始运行", "停止运行"}) {
        std::size_t seen = 0;
        for (auto at = log.find(title); at != std::string::npos; at = log.find(title, at + title.size())) ++seen;
        EXPECT_EQ(seen, 1u) << title << "\n" << log;
    }
    EXPECT_EQ(pasted(server), kCodes);
    for (const char* line : {"兑换码使用成功: ", "兑换码已过期: ", "兑换码使用失败: ", "成功使用了1个兑换码: "})
        EXPECT_TRUE(test::contains(log, line)) << line << "\n" << log;
    EXPECT_EQ(used_codes(folder), (std::vector<std::string>{"KORVELLSTAR", "SPRINGEMBER25"}));
    // The mail the accepted code brought was collected; the codes themselves are not sent.
    EXPECT_EQ(server.state().value("mail_unread", -1), 0);
    const auto texts = texts_per_request(hook);
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return test::contains(t, "邮件奖励已领取"); }),
              1)
        << json(texts).dump();
    for (const auto& text : texts) {
        EXPECT_FALSE(test::contains(text, "成功使用了")) << text;
        for (const auto& code : kCodes) EXPECT_FALSE(test::contains(text, code)) << text;
    }
}

TEST(RedemptionE2E, CloudEditionPastesTheStoredCodesThroughThePage) {
    test::LoopbackServer hook;
    hook.on("POST", "/hook", test::ScriptedResponse{200, "ok"});
    test::SimServer server{test::SimServer::default_scene()};
    server.set_state({{"mail_unread", 0}});
    server.cloud().set(
        {.paid = 100, .free = 25, .choose_queue = false, .queue_seconds = 1, .auto_scan = true, .game_start = "enter"});
    test::RunnerFolder folder("korvell-redemption-cloud");
    Config& c = folder.cfg();
    c.set_value("cloud_game_url", server.cloud_url());
    c.set_value("browser_headless_enable", true);
    c.set_value("browser_debug_port", free_loopback_port());
    store_codes(c, hook);
    folder.hold_cloud_lock();

    const auto run = folder.run({"redemption"}, {}, 300);
    expect_redeemed(folder, server, hook, run);

    // Nothing stored: no walk to the redemption screen.
    server.clear_events();
    c.set_value("redemption_code", json::array());
    const auto empty = folder.run({"redemption"}, {}, 300);
    EXPECT_EQ(empty.exit_code, 0) << empty.output;
    EXPECT_TRUE(test::contains(folder.log_text(), "兑换码列表为空, 跳过任务"));
    for (const auto& e : server.events()) EXPECT_NE(e.screen, "redemption");
}

TEST(RedemptionE2E, LocalClientPastesTheStoredCodesFromTheXSelection) {
    test::XvfbSession session;
    test::LoopbackServer hook;
    hook.on("POST", "/hook", test::ScriptedResponse{200, "ok"});
    test::SimServer server{test::SimServer::default_scene()};
    server.set_state({{"mail_unread", 0}});
    test::RunnerFolder folder("korvell-redemption-local");
    // The mainland client is installed: its settings key exists, and so the server is "cn".
    const test::SimApp game = test::install_local_game(folder, server, "enter");
    test::EndApp end_game{game.profile};
    Config& c = folder.cfg();
    store_codes(c, hook);

    const auto run =
        folder.run({"redemption"}, {{"KORVELL_CLOUD_GAME_ENABLE", "false"}, {"DISPLAY", session.display()}}, 300);
    expect_redeemed(folder, server, hook, run);
}

}  // namespace
}  // namespace kv
