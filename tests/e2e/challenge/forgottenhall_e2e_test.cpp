// The runner's "forgottenhall" action end to end, in the cloud edition (headless Chromium): the
// simulated game's memory of chaos with level 01 at three stars and level 02 to clear, through
// real capture, OCR and DevTools input; then a second run on a full star line.
#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "challenge_e2e.h"
#include "module/config/config.h"
#include "platform/files.h"
#include "sim/sim_server.h"
#include "support/http_server.h"
#include "support/runner_folder.h"
#include "support/temp_dir.h"
#include "support/text_search.h"

namespace kv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The memory of chaos set-up's team frames.
std::optional<std::string> moc_frame(const test::SimEvent& e) {
    if (test::inside(e, 600, 580, 240, 170)) return "team1";
    if (test::inside(e, 600, 780, 240, 170)) return "team2";
    return std::nullopt;
}

TEST(ChallengeE2E, MemoryOfChaosClearsTheRangeThenSeesTheModeFull) {
    test::LoopbackServer hook;
    hook.on("POST", "/hook", test::ScriptedResponse{200, "ok"});
    test::RunnerFolder folder("korvell-forgottenhall");
    Config& c = folder.cfg();
    c.set_value("forgottenhall_level", json::array({1, 2}));
    c.set_value("notify_webhook_enable", true);
    c.set_value("notify_webhook_url", hook.url("/hook"));

    double first_stamp = 0;
    {
        test::SimServer server{test::SimServer::default_scene()};
        test::start_cloud(server);
        test::use_cloud(c, server);
        const auto run = folder.run({"forgottenhall"}, {}, 600);
        const std::string log = folder.log_text();
        ASSERT_EQ(run.exit_code, 0) << run.output;
        for (const char* line : {"第01层星数3", "开始挑战第02层", "进入第1间", "进入第2间"})
            EXPECT_TRUE(test::contains(log, line)) << line << "\n" << log;

        const auto events = server.events();
        // Level 01 is never clicked; 02 is, and its set-up fills team1 then team2.
        auto clicked = [&](int x) { return test::clicks(events, "memory_of_chaos", x - 20, 500, 200, 220); };
        EXPECT_EQ(clicked(620), 0) << "level 01 has three stars";
        EXPECT_GE(clicked(880), 1);
        EXPECT_EQ(test::setup_clicks(events, "moc_setup", moc_frame),
                  (std::vector<std::string>{"team1", "kiana", "bronya", "seele", "welt", "team2", "himeko", "march",
                                            "natasha", "gepard"}));

        // Each room: "w" held about 4 s, slot and technique keys in the team's order (the -1 slot
        // last), three attacks, and auto battle switched on once.
        const auto fought = test::rooms(events, {"moc_room1", "moc_prepare", "moc_room2"});
        ASSERT_EQ(fought.size(), 2u);
        for (const test::Room& room : fought) {
            EXPECT_GT(room.w_held_ms, 3500);
            EXPECT_LT(room.w_held_ms, 5500);
            EXPECT_EQ(room.keys, (std::vector<std::string>{"1", "e", "4", "e"}));
            EXPECT_EQ(room.left_clicks, 3);
            EXPECT_EQ(room.v_presses, 1);
        }

        // Both star rewards claimed, each pop-up closed.
        EXPECT_EQ(test::clicks(events, "moc_rewards", 1380, 320, 170, 204), 2);
        EXPECT_EQ(test::clicks(events, "moc_reward_popup", 860, 900, 200, 60), 2);

        // Among what the hook received (the login's QR code too), the filled "LevelCleared" text
        // with the capture as a JPEG.
        const auto cleared = test::request_with(hook, "混沌回忆已通关至第 2 层");
        ASSERT_TRUE(cleared) << hook.requests().size() << " requests, none with the text";
        EXPECT_TRUE(test::has_jpeg(*cleared));
        first_stamp = test::saved_number(folder, "forgottenhall_timestamp");
        EXPECT_GT(first_stamp, 0);
    }

    // The same week with every star earned: no level entered, nothing sent, the gate renewed.
    test::TempDir dir{"korvell-forgottenhall-full"};
    json scene = json::parse(platform::read_file(test::SimServer::default_scene()));
    scene["state"]["moc_stars"] = 36;
    const fs::path full = dir / "full.json";
    std::ofstream(full) << scene.dump();
    test::SimServer server{full};
    test::start_cloud(server);
    test::use_cloud(c, server);
    hook.clear();
    const auto run = folder.run({"forgottenhall"}, {}, 300);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const auto events = server.events();
    EXPECT_FALSE(std::any_of(events.begin(), events.end(), [](const test::SimEvent& e) {
        return e.type == "screen" && (e.screen == "memory_of_chaos" || e.screen == "moc_setup");
    }));
    EXPECT_TRUE(hook.requests().empty()) << hook.requests().front().body;
    EXPECT_GT(test::saved_number(folder, "forgottenhall_timestamp"), first_stamp);
}

}  // namespace
}  // namespace kv
