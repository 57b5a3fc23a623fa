// The divergent universe end to end on the simulated game, through real capture, OCR, the test
// detection model (doors and events in two reserved colours) and input: "divergent" in the cloud
// edition (headless Chromium, DevTools input) plays the short run — a battle stage, the door, the
// next station, an event stage with its dialogue, the door again, a blessing and the result page —
// then counts the run, claims the score rewards and reads the full weekly score; and
// "divergenttemp" as the local client (a Chromium app window under Xvfb, X11 capture and XTest
// input with held keys), taking over a run left on its event stage; and "divergent" as the local
// client, settling a run left open before it starts a cycle run with an empty team.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "platform/process.h"
#include "sim/sim_app.h"
#include "sim/sim_browser.h"
#include "sim/sim_cloud_page.h"
#include "sim/sim_server.h"
#include "support/http_server.h"
#include "support/runner_folder.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/text_search.h"
#include "support/xvfb_session.h"
#include "utils/webdriver.h"

namespace kv {
namespace {

using nlohmann::json;

// The test detection model, made for this run (tests/support/make_detection_models.py).
std::filesystem::path make_model(const test::TempDir& dir) {
    const auto r = platform::run_process(
        {"/usr/bin/python3",
         {kv::test::source_dir().string() + "/tests/support/make_detection_models.py", dir.path().string()}},
        120.0);
    if (r.exit_code != 0) throw std::runtime_error("make_detection_models.py: " + r.output);
    return dir.path() / "divergent.onnx";
}

// A saved number of config.yaml by its key.
double saved(const std::filesystem::path& file, const std::string& key) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::atof(line.substr(key.size() + 1).c_str());
    return -1;
}

// Keys still down at the end of the page's log: the last event of each key is not its release.
std::vector<std::string> keys_left_down(const std::vector<test::SimEvent>& events) {
    std::map<std::string, std::string> last;
    for (const auto& e : events) {
        if (e.type != "keydown" && e.type != "keyup") continue;
        std::string k = e.key;
        std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::tolower(c); });
        last[k] = e.type;
    }
    std::vector<std::string> down;
    for (const auto& [k, type] : last)
        if (type == "keydown") down.push_back(k);
    return down;
}

TEST(DivergentE2E, ShortRunInTheCloudEditionIsCountedAndItsRewardsClaimed) {
    test::TempDir models("korvell-divergent-model");
    const auto model = make_model(models);
    test::LoopbackServer hook;
    hook.on("POST", "/hook", test::ScriptedResponse{200, "ok"});
    test::RunnerFolder folder("korvell-divergent");
    folder.put_asset("model/divergent.onnx", model);
    Config& c = folder.cfg();
    c.set_value("weekly_divergent_type", "normal");
    c.set_value("weekly_divergent_level", 1);
    c.set_value("universe_bonus_enable", false);
    c.set_value("notify_webhook_enable", true);
    c.set_value("notify_webhook_url", hook.url("/hook"));

    test::SimServer server{test::SimServer::default_scene()};
    server.cloud().set(
        {.paid = 100, .free = 25, .choose_queue = false, .queue_seconds = 1, .auto_scan = true, .game_start = "enter"});
    c.set_value("cloud_game_enable", true);
    test::use_sim_cloud(c, server.cloud_url(), free_loopback_port());
    const double before = static_cast<double>(std::time(nullptr));
    const auto run = folder.run({"divergent"}, {}, 480);
    const std::string log = folder.log_text();
    std::vector<std::string> stamps;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = std::min(log.find('\n', at), log.size());
        if (log.compare(at, 2, "20") == 0) stamps.push_back(log.substr(at, 23));
        at = end + 1;
    }
    if (!stamps.empty()) std::cout << "divergent log from " << stamps.front() << " to " << stamps.back() << "\n";
    ASSERT_EQ(run.exit_code, 0) << run.output << "\n" << log;
    for (const char* line : {"当前阶段 1/13，第一位面，区域：战斗", "选择 “事件” 站点卡", "当前阶段 2/13，第一位面，区域：事件",
                             "事件交互成功", "成功进入随意门", "本次对局结果：成功",
                             "已记录差分宇宙次数：今日 1 次，本周 1 次", "已达到最高积分 18000，记录时间"})
        EXPECT_TRUE(test::contains(log, line)) << line << "\n" << log;

    // Both counts at 1 with the run's time; the full weekly score's time.
    const auto file = folder.path() / "config.yaml";
    EXPECT_EQ(saved(file, "divergent_universe_daily_completed_count"), 1);
    EXPECT_EQ(saved(file, "divergent_universe_weekly_completed_count"), 1);
    for (const char* key : {"divergent_universe_daily_completed_timestamp", "divergent_universe_weekly_completed_timestamp",
                            "weekly_divergent_timestamp"}) {
        EXPECT_GE(saved(file, key), before - 1) << key;
        EXPECT_LE(saved(file, key), static_cast<double>(std::time(nullptr)) + 1) << key;
    }

    const auto events = server.events();
    auto screens = [&](const std::string& id) {
        return std::count_if(events.begin(), events.end(),
                             [&](const test::SimEvent& e) { return e.type == "screen" && e.screen == id; });
    };
    // The run's way through the scene: both stages, the fight, the event's dialogue, the three
    // loadings behind the start and the doors, the choices, the result page and the rewards.
    for (const char* id : {"du_loading0", "du_fight", "du_loading1", "du_next_station", "du_loading2", "du_event",
                           "du_loading3", "du_blessing", "du_result", "du_reward_popup"})
        EXPECT_EQ(screens(id), 1) << id;
    // The rewards page, and again after its pop-up was closed.
    EXPECT_EQ(screens("du_rewards"), 2);
    const json state = server.state();
    EXPECT_EQ(state["du_pick"], "事件");
    EXPECT_EQ(state["du_opt"], 2) << "the last option is chosen";
    EXPECT_EQ(state["du_bless"], 1) << "the recommended blessing";
    EXPECT_EQ(state["du_reward_left"], 0);
    EXPECT_EQ(server.screen(), "divergent_main");
    // Every key that went down came up again.
    EXPECT_EQ(keys_left_down(events), std::vector<std::string>{});

    // The hook received "差分宇宙已完成" with the result page and "模拟宇宙奖励已领取" with the
    // reward pop-up, each as a JPEG.
    for (const char* message : {"差分宇宙已完成", "模拟宇宙奖励已领取"}) {
        std::optional<test::RecordedRequest> done;
        for (const auto& request : hook.requests()) {
            bool text = test::contains(request.body, message);
            for (const auto& part : request.parts) text = text || test::contains(part.content, message);
            if (text) done = request;
        }
        ASSERT_TRUE(done) << hook.requests().size() << " requests, none with " << message;
        bool picture = false;
        for (const auto& part : done->parts)
            picture = picture || (part.content_type == "image/jpeg" && part.content.rfind("\xff\xd8", 0) == 0);
        EXPECT_TRUE(picture) << message;
    }
}

// The take-over task: the game window is already open on the event stage (stage 2) of a run; the
// runner plays it out with held keys (stable mode off): the event and its dialogue, the door, the
// blessing and the result page, and counts the run on the mode's home page.
TEST(DivergentE2E, TakeOverFromTheEventStageOnTheLocalClientWithHeldKeys) {
    test::TempDir models("korvell-divergent-model");
    const auto model = make_model(models);
    test::XvfbSession session;
    test::SimServer server{test::SimServer::default_scene()};
    server.set_state({{"walk_x", -4}, {"du_run_open", 1}});  // two steps of a held "a" to the centre
    const auto game = test::SimBrowser::app(session.display(), server.url("du_stage2"));
    ASSERT_TRUE(server.wait_ready(30)) << game->output_tail();
    ASSERT_TRUE(server.wait_screen("du_stage2", 10));

    test::RunnerFolder folder("korvell-divergenttemp");
    folder.put_asset("model/divergent.onnx", model);
    Config& c = folder.cfg();
    c.set_value("weekly_divergent_stable_mode", false);
    const auto run = folder.run({"divergenttemp"},
                                {{"KORVELL_CLOUD_GAME_ENABLE", "false"}, {"DISPLAY", session.display()}}, 300);
    const std::string log = folder.log_text();
    ASSERT_EQ(run.exit_code, 0) << run.output << "\n" << log;
    for (const char* line : {"当前阶段 2/13，第一位面，区域：事件", "事件交互成功", "成功进入随意门", "本次对局结果：成功",
                             "已返回差分宇宙首页", "已记录差分宇宙次数：今日 1 次，本周 1 次"})
        EXPECT_TRUE(test::contains(log, line)) << line << "\n" << log;
    // Taken over, not started.
    EXPECT_FALSE(test::contains(log, "开始「差分宇宙」"));
    EXPECT_TRUE(server.wait_screen("divergent_main", 10));
    const auto file = folder.path() / "config.yaml";
    EXPECT_EQ(saved(file, "divergent_universe_daily_completed_count"), 1);
    EXPECT_EQ(saved(file, "divergent_universe_weekly_completed_count"), 1);

    const auto events = server.events();
    // "w" and the sideways keys were held: a keydown and its keyup more than a tap apart.
    std::map<std::string, double> down_at;
    std::map<std::string, double> longest;
    for (const auto& e : events) {
        std::string k = e.key;
        std::transform(k.begin(), k.end(), k.begin(), [](unsigned char ch) { return std::tolower(ch); });
        if (e.type == "keydown" && !down_at.count(k)) down_at[k] = e.time;
        if (e.type == "keyup" && down_at.count(k)) {
            longest[k] = std::max(longest[k], e.time - down_at[k]);
            down_at.erase(k);
        }
    }
    EXPECT_GT(longest["w"], 600) << "w was never held";
    EXPECT_GT(std::max(longest["a"], longest["d"]), 400) << "no sideways key was held";
    const json state = server.state();
    EXPECT_EQ(state["du_event"], 1);
    EXPECT_EQ(state["du_opt"], 2);
    EXPECT_EQ(state["du_bless"], 1);
    // Every key came up again, in the page and on the display.
    EXPECT_EQ(keys_left_down(events), std::vector<std::string>{});
    EXPECT_EQ(test::keys_down_on(session.display()), std::vector<int>{});
}

// "divergent" as the local client (the runner starts the game's window), stable mode off: the mode
// selection shows a run left open, which is ended and settled ("探索中断", not counted); the cycle
// variant at level 6 takes level 5 and switches the threshold protocol off; the empty team is
// filled from the first preset team; the new run is played out and counted.
TEST(DivergentE2E, OpenRunIsSettledThenACycleRunStartsWithThePresetTeamOnTheLocalClient) {
    test::TempDir models("korvell-divergent-model");
    const auto model = make_model(models);
    test::XvfbSession session;
    test::SimServer server{test::SimServer::default_scene()};
    server.set_state({{"du_run_open", 1}, {"du_team", 0}, {"du_reward_left", 0}});
    test::RunnerFolder folder("korvell-divergent-cycle");
    const test::SimApp game = test::install_local_game(folder, server, "enter");
    test::EndApp end_game{game.profile};
    folder.put_asset("model/divergent.onnx", model);
    Config& c = folder.cfg();
    c.set_value("weekly_divergent_type", "cycle");
    c.set_value("weekly_divergent_level", 6);
    c.set_value("weekly_divergent_stable_mode", false);
    c.set_value("universe_bonus_enable", false);

    const auto run =
        folder.run({"divergent"}, {{"KORVELL_CLOUD_GAME_ENABLE", "false"}, {"DISPLAY", session.display()}}, 420);
    const std::string log = folder.log_text();
    ASSERT_EQ(run.exit_code, 0) << run.output << "\n" << log;
    for (const char* line : {"检测到未结算的对局，放弃并结算中", "本次对局结果：失败", "选择周期演算",
                             "周期演算不开启阈值协议，难度 6 视为难度 5", "已选择难度 5 的关卡", "开始对局",
                             "当前阶段 1/13，第一位面，区域：战斗", "成功进入随意门", "本次对局结果：成功",
                             "已记录差分宇宙次数：今日 1 次，本周 1 次"})
        EXPECT_TRUE(test::contains(log, line)) << line << "\n" << log;
    // The settled run is followed to its result page before the new one starts.
    EXPECT_LT(log.find("本次对局结果：失败"), log.find("选择周期演算")) << log;
    // Only the new run counts.
    const auto file = folder.path() / "config.yaml";
    EXPECT_EQ(saved(file, "divergent_universe_daily_completed_count"), 1);
    EXPECT_EQ(saved(file, "divergent_universe_weekly_completed_count"), 1);

    const auto events = server.events();
    auto screens = [&](const std::string& id) {
        return std::count_if(events.begin(), events.end(),
                             [&](const test::SimEvent& e) { return e.type == "screen" && e.screen == id; });
    };
    // The settle dialogue, the team's preset list and the start, once each.
    for (const char* id : {"du_settle", "du_team_pick", "du_loading0", "du_blessing"}) EXPECT_EQ(screens(id), 1) << id;
    const json state = server.state();
    EXPECT_EQ(state["du_level"], 5);
    EXPECT_EQ(state["du_threshold"], 0) << "the threshold protocol is switched off";
    EXPECT_EQ(state["du_preset"], 1) << "the first preset team";
    EXPECT_EQ(state["du_team"], 3);
    // Every key came up again, in the page and on the display.
    EXPECT_EQ(keys_left_down(events), std::vector<std::string>{});
    EXPECT_EQ(test::keys_down_on(session.display()), std::vector<int>{});
}

}  // namespace
}  // namespace kv
