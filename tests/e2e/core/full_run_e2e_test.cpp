// The full run ("main") end to end in the cloud edition against the simulated game: version
// notice against a loopback release API, game start, the daily routine (code list from loopback
// sources, the training page read over two pages, stamina spent, the photo and the technique
// goals played, the reward collected at 500 points, both outside tools refused off Windows),
// the rewards, the stop.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "sim/sim_app.h"
#include "sim/sim_browser.h"
#include "sim/sim_cloud_page.h"
#include "sim/sim_server.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/runner_folder.h"
#include "utils/webdriver.h"

namespace kv {
namespace {

using nlohmann::json;

const std::string kCloudTag = "--korvell-assistant-sr-cloud-game";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every text the webhook received, joined.
std::string hook_texts(const test::LoopbackServer& hook) {
    std::string out;
    for (const auto& r : hook.requests()) {
        out += r.body + "\n";
        for (const auto& part : r.parts)
            if (part.filename.empty()) out += part.content + "\n";
    }
    return out;
}

TEST(FullRunE2E, CloudEditionReachesFiveHundredPointsAndCollectsTheTrainingReward) {
    test::LoopbackServer hook;
    hook.on("POST", "/hook", test::ScriptedResponse{200, "ok"});
    test::SimServer server{test::SimServer::default_scene()};
    server.cloud().set(
        {.paid = 100, .free = 25, .choose_queue = false, .queue_seconds = 1, .auto_scan = true, .game_start = "enter"});
    server.set_state({{"mail_unread", 0}});
    test::RunnerFolder folder("korvell-full-run");
    const std::string version = platform::read_file(folder.path() / "assets/config/version.txt");

    // The release API answers with the installed version; the code list holds one code.
    test::LoopbackServer web;
    web.on("GET", "/repos/.*/releases/latest",
           test::ScriptedResponse{200,
                                  json{{"tag_name", "v" + version.substr(0, version.find_last_not_of("\n") + 1)},
                                       {"assets", json::array()}}
                                      .dump(),
                                  "application/json"});
    web.on("GET", "/codes.json",
           test::ScriptedResponse{200, R"([{"code": "KORVELLSTAR", "server": "cn", "expires_at": null}])",
                                  "application/json"});

    Config& c = folder.cfg();
    test::use_sim_cloud(c, server.cloud_url(), free_loopback_port());
    c.set_value("notify_webhook_enable", true);
    c.set_value("notify_webhook_url", hook.url("/hook"));
    c.set_value("after_finish", "None");
    c.set_value("check_update", true);
    c.set_value("update_github_api_base", web.url());
    c.set_value("update_github_relay_base", "");
    c.set_value("update_mirrorchyan_base", web.url("/mirror"));
    c.set_value("reward_redemption_code_enable", true);
    c.set_value("redemption_code_urls", json::array({web.url("/codes.json")}));
    c.set_value("already_used_codes", json::array());
    c.set_value("fight_enable", true);
    c.set_value("universe_enable", true);
    c.set_value("universe_category", "universe");
    folder.hold_cloud_lock();
    const std::vector<pid_t> before = test::processes_with_argument(kCloudTag);
    const double started = platform::clock().now();

    const auto run = folder.run({"main"}, {}, 400);
    const std::string log = folder.log_text();
    ASSERT_EQ(run.exit_code, 0) << run.output << log;
    json state = server.state();
    EXPECT_EQ(state.value("activity", -1), 500) << state.dump();
    EXPECT_EQ(state.value("chest", -1), 1) << "the chest claimed, the 500 marker shown";
    EXPECT_EQ(state.value("g_photo", -1), 1);
    EXPECT_EQ(state.value("g_tech", -1), 2);
    EXPECT_LT(state.value("stamina", 999), 180) << "stamina spent";
    EXPECT_EQ(state.value("mail_unread", -1), 0) << "the code's mail collected";
    for (const char* line :
         {"已经是最新版本：", "兑换码使用成功: ", "当前累计分数：", "完成任务: 拍照1次", "完成任务: 累计施放2次秘技",
          "实训分数已达标", "锄大地功能仅支持 Windows 平台", "模拟宇宙功能仅支持 Windows 平台"})
        EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
    EXPECT_FALSE(contains(log, "完成任务: 累计击碎3个可破坏物")) << "500 points were reached before it";
    const std::string texts = hook_texts(hook);
    EXPECT_TRUE(contains(texts, "每日实训已完成")) << texts;
    EXPECT_TRUE(contains(texts, "开拓力 ")) << texts;  // the FullTime notice
    {
        Config reread((folder.path() / "assets/config/version.txt").string(),
                      (folder.path() / "assets/config/config.example.yaml").string(),
                      (folder.path() / "config.yaml").string());
        EXPECT_GT(reread.get_double("last_run_timestamp"), started);
        const json daily = reread.get_value("daily_tasks");
        EXPECT_TRUE(daily.empty()) << daily.dump();
    }
    EXPECT_TRUE(test::eventually(
        [&] {
            for (pid_t pid : test::processes_with_argument(kCloudTag))
                if (std::find(before.begin(), before.end(), pid) == before.end()) return false;
            return true;
        },
        10, 0.1))
        << "a browser of the run is left";
    // Every step found what it looked for: no error on the way.
    EXPECT_FALSE(contains(log, " | ERROR | ")) << log;
}

}  // namespace
}  // namespace kv
