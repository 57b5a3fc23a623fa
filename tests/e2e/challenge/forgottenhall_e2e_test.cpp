// The runner's "forgottenhall" action end to end, in the cloud edition (headless Chromium): the
// simulated game's memory of chaos with level 01 at three stars and level 02 to clear, through
// real capture, OCR and DevTools input; then a second run on a full star line.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "platform/files.h"
#include "sim/sim_browser.h"
#include "sim/sim_cloud_page.h"
#include "sim/sim_server.h"
#include "support/http_server.h"
#include "support/runner_folder.h"
#include "support/temp_dir.h"
#include "utils/webdriver.h"

namespace kv {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
bool inside(const test::SimEvent& e, int x, int y, int w, int h) {
    return e.x >= x && e.y >= y && e.x < x + w && e.y < y + h;
}

// The set-up's character list as the scene lays it out: 11 portraits on the first page, gepard
// alone on the second; three columns of 165 px from (50, 190), rows 170 px apart.
std::optional<std::string> portrait_at(int page, int x, int y) {
    static const char* ids[] = {"kiana", "bronya", "seele", "welt", "himeko", "march",
                                "natasha", "sampo", "pela", "serval", "asta"};
    const int c = (x - 50) / 165, r = (y - 190) / 170;
    if (x < 50 || y < 190 || c > 2 || (x - 50) % 165 >= 128 || (y - 190) % 170 >= 128) return std::nullopt;
    if (page == 1) return c == 0 && r == 0 ? std::optional<std::string>("gepard") : std::nullopt;
    const int k = r * 3 + c;
    return k < 11 ? std::optional<std::string>(ids[k]) : std::nullopt;
}

// What the set-up was clicked for, in order: team frames and portraits (wheel turns follow the page).
std::vector<std::string> setup_clicks(const std::vector<test::SimEvent>& events) {
    std::vector<std::string> out;
    int page = 0;
    for (const auto& e : events) {
        if (e.screen != "moc_setup") continue;
        if (e.type == "wheel") page = e.delta > 0 ? 1 : 0;
        if (e.type != "click") continue;
        if (inside(e, 600, 580, 240, 170)) out.push_back("team1");
        else if (inside(e, 600, 780, 240, 170)) out.push_back("team2");
        else if (auto id = portrait_at(page, e.x, e.y)) out.push_back(*id);
    }
    return out;
}

// One room: the keys pressed (besides w, v and esc) and the left clicks from the end of the "w"
// hold until "v", and how long "w" was held.
struct Room {
    double w_held_ms = 0;
    std::vector<std::string> keys;
    int left_clicks = 0;
    int v_presses = 0;
};

std::vector<Room> rooms(const std::vector<test::SimEvent>& events) {
    std::vector<Room> out;
    double w_down = -1;
    for (const auto& e : events) {
        const bool fight = e.screen == "moc_room1" || e.screen == "moc_prepare" || e.screen == "moc_room2";
        if (!fight) continue;
        if (e.type == "keydown" && (e.key == "w" || e.key == "W")) {
            if (w_down < 0) w_down = e.time;
        } else if (e.type == "keyup" && (e.key == "w" || e.key == "W") && w_down >= 0) {
            out.push_back({e.time - w_down, {}, 0, 0});
            w_down = -1;
        } else if (!out.empty() && e.type == "keydown") {
            // The page gets DevTools letters in upper case; the game, like the scene, takes either.
            std::string key = e.key;
            if (key.size() == 1) key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
            if (key == "v") ++out.back().v_presses;
            else if (key != "Escape") out.back().keys.push_back(key);
        } else if (!out.empty() && e.type == "mousedown" && e.button == 0) {
            ++out.back().left_clicks;
        }
    }
    return out;
}

void use_cloud(Config& c, const test::SimServer& server) {
    c.set_value("cloud_game_enable", true);
    test::use_sim_cloud(c, server.cloud_url(), free_loopback_port());
}

std::optional<test::RecordedRequest> level_cleared(const test::LoopbackServer& hook) {
    for (const auto& request : hook.requests()) {
        bool text = contains(request.body, "混沌回忆已通关至第 2 层");
        for (const auto& part : request.parts) text = text || contains(part.content, "混沌回忆已通关至第 2 层");
        if (text) return request;
    }
    return std::nullopt;
}

double saved_timestamp(const test::RunnerFolder& folder) {
    Config reread((folder.path() / "assets/config/version.txt").string(),
                  (folder.path() / "assets/config/config.example.yaml").string(), (folder.path() / "config.yaml").string());
    return reread.get_double("forgottenhall_timestamp", 0);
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
        server.cloud().set({.paid = 100, .free = 25, .choose_queue = false, .queue_seconds = 1, .auto_scan = true,
                            .game_start = "enter"});
        use_cloud(c, server);
        const auto run = folder.run({"forgottenhall"}, {}, 600);
        const std::string log = folder.log_text();
        ASSERT_EQ(run.exit_code, 0) << run.output;
        for (const char* line : {"第01层星数3", "开始挑战第02层", "进入第1间", "进入第2间"})
            EXPECT_TRUE(contains(log, line)) << line << "\n" << log;

        const auto events = server.events();
        // Level 01 is never clicked; 02 is, and its set-up fills team1 then team2.
        auto clicked = [&](int x) {
            return std::count_if(events.begin(), events.end(), [&](const test::SimEvent& e) {
                return e.type == "click" && e.screen == "memory_of_chaos" && inside(e, x - 20, 500, 200, 220);
            });
        };
        EXPECT_EQ(clicked(620), 0) << "level 01 has three stars";
        EXPECT_GE(clicked(880), 1);
        EXPECT_EQ(setup_clicks(events),
                  (std::vector<std::string>{"team1", "kiana", "bronya", "seele", "welt", "team2", "himeko", "march",
                                            "natasha", "gepard"}));

        // Each room: "w" held about 4 s, slot and technique keys in the team's order (the -1 slot
        // last), three attacks, and auto battle switched on once.
        const auto fought = rooms(events);
        ASSERT_EQ(fought.size(), 2u);
        for (const Room& room : fought) {
            EXPECT_GT(room.w_held_ms, 3500);
            EXPECT_LT(room.w_held_ms, 5500);
            EXPECT_EQ(room.keys, (std::vector<std::string>{"1", "e", "4", "e"}));
            EXPECT_EQ(room.left_clicks, 3);
            EXPECT_EQ(room.v_presses, 1);
        }

        // Both star rewards claimed, each pop-up closed.
        const auto count = [&](const char* screen, int x, int y, int w, int h) {
            return std::count_if(events.begin(), events.end(), [&](const test::SimEvent& e) {
                return e.type == "click" && e.screen == screen && inside(e, x, y, w, h);
            });
        };
        EXPECT_EQ(count("moc_rewards", 1380, 320, 170, 204), 2);
        EXPECT_EQ(count("moc_reward_popup", 860, 900, 200, 60), 2);

        // Among what the hook received (the login's QR code too), the filled "LevelCleared" text
        // with the capture as a JPEG.
        const auto cleared = level_cleared(hook);
        ASSERT_TRUE(cleared) << hook.requests().size() << " requests, none with the text";
        bool picture = false;
        for (const auto& part : cleared->parts)
            picture = picture || (part.content_type == "image/jpeg" && part.content.rfind("\xff\xd8", 0) == 0);
        EXPECT_TRUE(picture);
        first_stamp = saved_timestamp(folder);
        EXPECT_GT(first_stamp, 0);
    }

    // The same week with every star earned: no level entered, nothing sent, the gate renewed.
    test::TempDir dir{"korvell-forgottenhall-full"};
    json scene = json::parse(platform::read_file(test::SimServer::default_scene()));
    scene["state"]["moc_stars"] = 36;
    const fs::path full = dir / "full.json";
    std::ofstream(full) << scene.dump();
    test::SimServer server{full};
    server.cloud().set({.paid = 100, .free = 25, .choose_queue = false, .queue_seconds = 1, .auto_scan = true,
                        .game_start = "enter"});
    use_cloud(c, server);
    hook.clear();
    const auto run = folder.run({"forgottenhall"}, {}, 300);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const auto events = server.events();
    EXPECT_FALSE(std::any_of(events.begin(), events.end(), [](const test::SimEvent& e) {
        return e.type == "screen" && (e.screen == "memory_of_chaos" || e.screen == "moc_setup");
    }));
    EXPECT_TRUE(hook.requests().empty()) << hook.requests().front().body;
    EXPECT_GT(saved_timestamp(folder), first_stamp);
}

}  // namespace
}  // namespace kv
