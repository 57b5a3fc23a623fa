// The runner's "purefiction" and "apocalyptic" actions end to end, in the cloud edition (headless
// Chromium) on the simulated game, through real capture, OCR and DevTools input: each clears one
// level and collects the star rewards.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "challenge_e2e.h"
#include "module/config/config.h"
#include "sim/sim_server.h"
#include "support/http_server.h"
#include "support/runner_folder.h"
#include "support/text_search.h"

namespace kv {
namespace {

using nlohmann::json;

// The shared watch of each room: "w" held about 4 s, the slot and technique keys in the team's
// order (the -1 slot last), three attacks, and auto battle switched on once.
void expect_openings(const std::vector<test::Room>& fought) {
    ASSERT_EQ(fought.size(), 2u);
    for (const test::Room& room : fought) {
        EXPECT_GT(room.w_held_ms, 3500);
        EXPECT_LT(room.w_held_ms, 5500);
        EXPECT_EQ(room.keys, (std::vector<std::string>{"1", "e", "4", "e"}));
        EXPECT_EQ(room.left_clicks, 3);
        EXPECT_EQ(room.v_presses, 1);
    }
}

struct Hooked {
    test::LoopbackServer hook;
    test::RunnerFolder folder;
    explicit Hooked(const std::string& name) : folder(name) {
        hook.on("POST", "/hook", test::ScriptedResponse{200, "ok"});
        folder.cfg().set_value("notify_webhook_enable", true);
        folder.cfg().set_value("notify_webhook_url", hook.url("/hook"));
    }
};

std::optional<std::string> pf_setup_part(const test::SimEvent& e) {
    if (test::inside(e, 600, 580, 240, 170)) return "team1";
    if (test::inside(e, 600, 780, 240, 170)) return "team2";
    if (test::inside(e, 1500, 450, 150, 64)) return "reset";
    if (test::inside(e, 1700, 580, 100, 100)) return "buff1";
    if (test::inside(e, 1720, 830, 100, 100)) return "buff2";
    if (test::inside(e, 1590, 966, 260, 54)) return "start";
    return std::nullopt;
}

TEST(ChallengeE2E, PureFictionClearsALevelAfterTheStoryAndThePrompt) {
    Hooked run_env("korvell-purefiction");
    Config& c = run_env.folder.cfg();
    c.set_value("purefiction_level", json::array({1, 2}));
    test::SimServer server{test::SimServer::default_scene()};
    test::start_cloud(server);
    test::use_cloud(c, server);

    // The cloud runs' turn first, so the time-out below is this run's own and not the wait.
    run_env.folder.hold_cloud_lock();
    const auto run = run_env.folder.run({"purefiction"}, {}, 600);
    const std::string log = run_env.folder.log_text();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    for (const char* line : {"第01层星数3", "开始挑战第02层", "进入第1间", "进入第2间"})
        EXPECT_TRUE(test::contains(log, line)) << line << "\n" << log;

    const auto events = server.events();
    // The story opening started, the "03" of the highest-unlocked prompt taken (the range stays),
    // then only level 02 entered: 01 has three stars.
    EXPECT_EQ(test::clicks(events, "purefiction", 860, 660, 200, 80), 1);
    EXPECT_GE(test::clicks(events, "purefiction", 860, 460, 200, 180), 1);
    EXPECT_EQ(test::levels_entered(events), (std::vector<int>{2}));
    EXPECT_EQ(test::setup_clicks(events, "pf_setup", pf_setup_part),
              (std::vector<std::string>{"reset", "team1", "kiana", "bronya", "seele", "welt", "team2",
                                        "himeko", "march", "natasha", "gepard", "buff1", "buff2", "start"}));
    // Each buff: one chosen and confirmed.
    EXPECT_EQ(test::clicks(events, "pf_buff", 700, 360, 240, 300), 2);
    EXPECT_EQ(test::clicks(events, "pf_buff", 1500, 900, 240, 70), 2);
    expect_openings(test::rooms(events, {"pf_room1", "pf_prepare", "pf_room2"}));
    EXPECT_EQ(test::clicks(events, "pf_end", 820, 860, 280, 80), 1);

    // Both star rewards, the notification with the capture, the week's timestamp.
    EXPECT_EQ(test::clicks(events, "pf_rewards", 1380, 320, 170, 204), 2);
    EXPECT_EQ(test::clicks(events, "pf_reward_popup", 860, 900, 200, 60), 2);
    const auto cleared = test::request_with(run_env.hook, "虚构叙事已通关至第 2 层");
    ASSERT_TRUE(cleared) << run_env.hook.requests().size() << " requests, none with the text";
    EXPECT_TRUE(test::has_jpeg(*cleared));
    EXPECT_GT(test::saved_number(run_env.folder, "purefiction_timestamp"), 0);
}

std::optional<std::string> apoc_setup_part(const test::SimEvent& e) {
    if (test::inside(e, 1312, 112, 150, 64)) return "reset";
    for (int node : {1, 2}) {
        const int y = node == 1 ? 220 : 490;
        const std::string n = std::to_string(node);
        if (test::inside(e, 1560, y + 100, 140, 90)) return "team@" + n;
        if (test::inside(e, 1300, y + 100, 100, 100)) return "buff@" + n;
        if (test::inside(e, 980, y, 780, 100)) return "node" + n;
    }
    if (test::inside(e, 1640, 960, 240, 70)) return "go";
    return std::nullopt;
}

TEST(ChallengeE2E, ApocalypticShadowClearsTheHighestUnlockedLevel) {
    Hooked run_env("korvell-apocalyptic");
    Config& c = run_env.folder.cfg();
    // Levels 01 and 02 have no stars: only the highest-unlocked prompt keeps them out.
    c.set_value("apocalyptic_level", json::array({1, 3}));
    test::SimServer server{test::SimServer::default_scene()};
    test::start_cloud(server);
    test::use_cloud(c, server);

    // The cloud runs' turn first, so the time-out below is this run's own and not the wait.
    run_env.folder.hold_cloud_lock();
    const auto run = run_env.folder.run({"apocalyptic"}, {}, 600);
    const std::string log = run_env.folder.log_text();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    for (const char* line : {"开始挑战第03层", "更换队伍", "进入第1间", "进入第2间", "战斗完成"})
        EXPECT_TRUE(test::contains(log, line)) << line << "\n" << log;

    const auto events = server.events();
    // "已更新" left through "前往挑战", then the prompt's "03": level 03 alone is played.
    EXPECT_GE(test::clicks(events, "apocalyptic", 860, 460, 200, 180), 1);
    EXPECT_EQ(test::levels_entered(events), (std::vector<int>{3}));
    EXPECT_EQ(test::clicks(events, "apoc_intro", 1640, 804, 260, 64), 1) << "更换编队";
    EXPECT_EQ(test::clicks(events, "apoc_intro", 1640, 960, 240, 70), 2) << "下一步, 前往编队";
    // The set-up reset, each node's team from its own region, the buffs, then the challenge.
    EXPECT_EQ(test::setup_clicks(events, "apoc_setup", apoc_setup_part),
              (std::vector<std::string>{"reset", "team@1", "kiana", "bronya", "seele", "welt", "node1", "team@2",
                                        "himeko", "march", "natasha", "gepard", "node1", "buff@1", "buff@2", "go"}));
    EXPECT_EQ(test::clicks(events, "apoc_buff", 700, 360, 240, 300), 2);
    EXPECT_EQ(test::clicks(events, "apoc_warning", 820, 640, 280, 80), 1);
    expect_openings(test::rooms(events, {"apoc_room1", "apoc_room2"}));
    EXPECT_EQ(test::clicks(events, "apoc_node_end", 1500, 900, 300, 80), 1);
    EXPECT_EQ(test::clicks(events, "apoc_end", 820, 700, 280, 80), 1) << "挑战结束";
    EXPECT_EQ(test::clicks(events, "apoc_end", 40, 40, 120, 80), 1);
    // "已更新"'s button and the "3星通关所有" confirmation share a place on the mode page.
    EXPECT_EQ(test::clicks(events, "apocalyptic", 820, 660, 280, 80), 2);

    EXPECT_EQ(test::clicks(events, "apoc_rewards", 1380, 320, 170, 204), 2);
    EXPECT_EQ(test::clicks(events, "apoc_reward_popup", 860, 900, 200, 60), 2);
    const auto cleared = test::request_with(run_env.hook, "末日幻影已通关至第 3 层");
    ASSERT_TRUE(cleared) << run_env.hook.requests().size() << " requests, none with the text";
    EXPECT_TRUE(test::has_jpeg(*cleared));
    EXPECT_GT(test::saved_number(run_env.folder, "apocalyptic_timestamp"), 0);
    // The prompt changed this run's range only.
    EXPECT_EQ(test::saved_value(run_env.folder, "apocalyptic_level"), json::array({1, 3}));
}

}  // namespace
}  // namespace kv
