// The runner's currency wars actions end to end on the simulated game, through real capture, OCR
// and input: "currencywars" in the cloud edition (headless Chromium, DevTools input), a two-turn
// match under the aglaea strategy with the result notification reaching a loopback webhook, then
// the score rewards claimed and the weekly score read; and
// "currencywarstemp" as the local client (a Chromium app window under Xvfb, X11 capture and XTest
// input), taking over a match left on its planning screen; and "currencywars" under the seele
// strategy as the local client, from a match left unfinished and the difficulty-1 stage through an
// item box, a hiring letter, the item bar with a lucky token and a furnace, an investment, an
// encounter, a supply phase with a refresh, a boss introduction and an expert invitation to the
// score rewards, the weekly score and the ornament extraction.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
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

// Whether a request with `text` carried a JPEG.
bool sent_with_picture(const test::LoopbackServer& hook, const std::string& text) {
    for (const auto& request : hook.requests()) {
        bool has = test::contains(request.body, text);
        for (const auto& part : request.parts) has = has || test::contains(part.content, text);
        if (!has) continue;
        for (const auto& part : request.parts)
            if (part.content_type == "image/jpeg" && part.content.rfind("\xff\xd8", 0) == 0) return true;
    }
    return false;
}

TEST(CurrencyWarsE2E, AglaeaPlaysATwoTurnMatchInTheCloudEdition) {
    test::LoopbackServer hook;
    hook.on("POST", "/hook", test::ScriptedResponse{200, "ok"});
    test::RunnerFolder folder("korvell-currencywars");
    Config& c = folder.cfg();
    c.set_value("currencywars_strategy", "aglaea");
    c.set_value("currencywars_type", "normal");
    c.set_value("currencywars_rank_difficulty", "current");
    c.set_value("notify_webhook_enable", true);
    c.set_value("notify_webhook_url", hook.url("/hook"));

    test::SimServer server{test::SimServer::default_scene()};
    server.cloud().set(
        {.paid = 100, .free = 25, .choose_queue = false, .queue_seconds = 1, .auto_scan = true, .game_start = "enter"});
    c.set_value("cloud_game_enable", true);
    test::use_sim_cloud(c, server.cloud_url(), free_loopback_port());
    const auto run = folder.run({"currencywars"}, {}, 420);
    const std::string log = folder.log_text();
    // How long the program ran by its log (the wait for the cloud runs' turn left out).
    std::vector<std::string> stamps;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = std::min(log.find('\n', at), log.size());
        if (log.compare(at, 2, "20") == 0) stamps.push_back(log.substr(at, 23));
        at = end + 1;
    }
    if (!stamps.empty()) std::cout << "currencywars log from " << stamps.front() << " to " << stamps.back() << "\n";
    ASSERT_EQ(run.exit_code, 0) << run.output;
    for (const char* line : {"当前关卡阶段: 1-1", "尝试购买阿格莱雅", "本次对局结果：胜利", "已返回货币战争首页",
                             "开始领取奖励", "货币战争积分：18000 / 18000", "已达到最高积分 18000，记录时间"})
        EXPECT_TRUE(test::contains(log, line)) << line << "\n" << log;
    // The full weekly score read on the home page after the match: the week is recorded.
    std::ifstream saved(folder.path() / "config.yaml");
    double stamp = 0;
    for (std::string line; std::getline(saved, line);)
        if (line.rfind("currencywars_timestamp:", 0) == 0) stamp = std::atof(line.substr(23).c_str());
    EXPECT_GT(stamp, 1.7e9);

    const auto events = server.events();
    auto count = [&](const std::string& type, const std::string& screen, int x, int y, int w, int h) {
        return std::count_if(events.begin(), events.end(), [&](const test::SimEvent& e) {
            return e.type == type && e.screen == screen && test::inside(e, x, y, w, h);
        });
    };
    auto keys = [&](const std::string& key, const std::string& screen) {
        return std::count_if(events.begin(), events.end(), [&](const test::SimEvent& e) {
            return e.type == "keydown" && e.screen == screen && (e.key == key || e.key == std::string(1, key[0] - 32));
        });
    };
    // The shop opened and closed on each turn; the 阿格莱雅 card clicked; "d" until the money was below 3.
    EXPECT_EQ(count("click", "cw_planning", 1591, 958, 66, 46), 4);
    EXPECT_EQ(count("click", "cw_planning", 660, 80, 200, 200), 1);
    EXPECT_EQ(keys("d", "cw_planning"), 2);
    // "出售" for 丹恒 on the bench, outside the keep-set.
    EXPECT_EQ(count("click", "cw_planning", 1694, 896, 141, 39), 1);
    // 阿格莱雅 dragged from the bench onto front slot 1: press on the bench, release on the slot.
    EXPECT_GE(count("mousedown", "cw_planning", 382, 846, 115, 134), 1);
    EXPECT_GE(count("mouseup", "cw_planning", 825, 328, 125, 139), 1);
    const json state = server.state();
    EXPECT_EQ(state["cw_front"][1], "阿格莱雅");
    EXPECT_EQ(state["cw_bench"][0], "");
    // "出战" on both turns, one "v" per battle, the continue clicks, "下一页" and "返回货币战争".
    EXPECT_EQ(count("click", "cw_planning", 1740, 709, 177, 80), 2);
    EXPECT_EQ(keys("v", "cw_battle"), 2);
    EXPECT_EQ(count("click", "cw_continue", 0, 0, 1920, 1080), 2);
    EXPECT_EQ(count("click", "cw_result1", 800, 940, 320, 80), 1);
    EXPECT_EQ(count("click", "cw_result2", 760, 870, 400, 70), 1);
    // Every press has its release.
    const auto downs = std::count_if(events.begin(), events.end(), [](const auto& e) { return e.type == "mousedown"; });
    const auto ups = std::count_if(events.begin(), events.end(), [](const auto& e) { return e.type == "mouseup"; });
    EXPECT_EQ(downs, ups);

    // The score rewards claimed on the home page: "积分" by the red mark, the claim-all button once,
    // the pop-up closed and Escape back to the home page.
    EXPECT_EQ(count("click", "currency_wars_homepage", 116, 896, 90, 52), 1);
    EXPECT_EQ(count("click", "cw_rewards", 1480, 940, 280, 76), 1);
    EXPECT_EQ(count("click", "cw_reward_popup", 860, 900, 200, 60), 1);
    EXPECT_EQ(keys("Escape", "cw_rewards"), 1);
    EXPECT_EQ(state["cw_reward_left"], 0);

    // The hook received "货币战争已完成" with the result page and "货币战争奖励已领取" with the
    // reward pop-up, each as a JPEG.
    for (const char* message : {"货币战争已完成", "货币战争奖励已领取"})
        EXPECT_TRUE(sent_with_picture(hook, message)) << message << ": " << hook.requests().size() << " requests";
}

// The take-over task: the game window is already open on the planning screen of stage 1-2 (the
// last stage of the simulated match) with the shop left open, rewards waiting in the reward
// region, the level line not shown (the board's panel of used places and limit reads 1/3) and a
// weapon recommendation for every character; the runner only brings the window to the front,
// closes the shop ("收起"), sweeps the rewards, plays the turn under the default strategy (no
// purchase: the board is rearranged, each character's recommended weapon made and fitted, the
// battle started), clicks through the continue and result pages and ends on the mode's home page.
TEST(CurrencyWarsE2E, TakeOverFromThePlanningScreenOnTheLocalClient) {
    test::XvfbSession session;
    test::SimServer server{test::SimServer::default_scene()};
    server.set_state({{"cw_stage", "1-2"},
                      {"cw_shop", 1},
                      {"cw_reward_icons", 1},
                      {"cw_level", ""},
                      {"cw_used", 1},
                      {"cw_limit", 3},
                      {"cw_recommend", 1},
                      {"cw_synth", 1}});
    const auto game = test::SimBrowser::app(session.display(), server.url("cw_planning"));
    ASSERT_TRUE(server.wait_ready(30)) << game->output_tail();
    ASSERT_TRUE(server.wait_screen("cw_planning", 10));

    test::RunnerFolder folder("korvell-currencywarstemp");
    Config& c = folder.cfg();
    c.set_value("currencywars_strategy", "default");
    c.set_value("auto_battle_detect_enable", true);
    // The limit's source is told only at debug level.
    c.set_value("log_level", "DEBUG");
    const auto run =
        folder.run({"currencywarstemp"}, {{"KORVELL_CLOUD_GAME_ENABLE", "false"}, {"DISPLAY", session.display()}}, 300);
    const std::string log = folder.log_text();
    ASSERT_EQ(run.exit_code, 0) << run.output << "\n" << log;
    for (const char* line :
         {"当前关卡阶段: 1-2", "检测到存在可领取的奖励，开始滑动收集", "本次对局结果：胜利", "已返回货币战争首页"})
        EXPECT_TRUE(test::contains(log, line)) << line << "\n" << log;
    // Taken over, not started: the mode's menus were never shown.
    EXPECT_FALSE(test::contains(log, "开始「货币战争」"));
    EXPECT_TRUE(server.wait_screen("currency_wars_homepage", 10));

    const auto events = server.events();
    auto count = [&](const std::string& type, const std::string& screen, int x, int y, int w, int h) {
        return std::count_if(events.begin(), events.end(), [&](const test::SimEvent& e) {
            return e.type == type && e.screen == screen && test::inside(e, x, y, w, h);
        });
    };
    for (const auto& e : events)
        EXPECT_TRUE(e.screen.rfind("cw_", 0) == 0 || e.screen == "currency_wars_homepage") << e.screen;
    // The open shop closed by one click of "收起"; no purchase under the default strategy: no card
    // clicked, and the shop not opened again.
    EXPECT_EQ(count("click", "cw_planning", 1591, 958, 66, 46), 1);
    EXPECT_EQ(count("click", "cw_planning", 400, 80, 1240, 200), 0);
    // The rewards swept in one drag from the corner to the last icon of the path.
    EXPECT_EQ(count("mousedown", "cw_planning", 0, 0, 40, 40), count("click", "cw_planning", 0, 0, 40, 40) + 1);
    EXPECT_EQ(count("mouseup", "cw_planning", 1296, 430, 80, 60), 1);
    // 丹恒 (a front-row character on the bench) dragged by XTest onto the free front slot 1.
    EXPECT_GE(count("mousedown", "cw_planning", 382, 846, 115, 134), 1);
    EXPECT_GE(count("mouseup", "cw_planning", 825, 328, 125, 139), 1);
    const json state = server.state();
    EXPECT_EQ(state["cw_front"][1], "丹恒");
    EXPECT_EQ(state["cw_bench"][0], "");
    EXPECT_EQ(state["cw_shop"], 0);
    EXPECT_EQ(state["cw_reward_icons"], 0);
    EXPECT_EQ(state["cw_swept"], 1);
    // The limit taken from the panel, the level line being unreadable.
    EXPECT_TRUE(test::contains(log, "备用方案解析角色上限信息: 角色上限 3")) << log;
    // Each of the two characters on the board: "装备推荐" opened; the first one's weapon made
    // ("合成") and then fitted ("穿戴"), the second one's fitted.
    EXPECT_EQ(count("click", "cw_planning", 1403, 790, 175, 57), 2);
    EXPECT_EQ(state["cw_made"], 1);
    EXPECT_EQ(state["cw_worn"], 2);
    // "出战" once, "v" in the battle, the continue click, "下一页" and "返回货币战争".
    EXPECT_EQ(count("click", "cw_planning", 1740, 709, 177, 80), 1);
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const test::SimEvent& e) {
                                return e.type == "keydown" && e.screen == "cw_battle" && (e.key == "v" || e.key == "V");
                            }),
              1);
    EXPECT_EQ(count("click", "cw_continue", 0, 0, 1920, 1080), 1);
    EXPECT_EQ(count("click", "cw_result1", 800, 940, 320, 80), 1);
    EXPECT_EQ(count("click", "cw_result2", 760, 870, 400, 70), 1);
    const auto downs = std::count_if(events.begin(), events.end(), [](const auto& e) { return e.type == "mousedown"; });
    const auto ups = std::count_if(events.begin(), events.end(), [](const auto& e) { return e.type == "mouseup"; });
    EXPECT_EQ(downs, ups);
}

// The seele strategy with the choice screens between stage 1-1 and 1-2, in the cloud edition
// (headless). The mode's menu first shows a match left unfinished, which is
// given up and settled; the difficulty button is pressed until the difficulty-1 stage shows. On
// stage 1-1 the "开启" button opens an item box offering 折叠小刀 among other items, then a hiring
// letter offering 希儿; the item bar holds a ready 火力风暴潮, 轮滑鞋 (made into the second with the
// box's 折叠小刀), a ready 高周波电锯, a lucky token whose options lack 火力风暴潮 (so it takes a
// second 高周波电锯) and a furnace with the basic item e2 to smelt. After the battle the investment's
// right option holds "增发货币", an encounter follows, the supply's first options hold nobody the
// plan wants until its one refresh shows 希儿, and the boss introduction shows one tag of the kind
// that restarts only when two lines match; stage 1-2 opens an expert invitation offering 希儿. Then
// the score rewards, the weekly score and the extraction.
TEST(CurrencyWarsE2E, SeeleMeetsTheChoiceScreensAndFitsItsItemsInTheCloudEdition) {
    test::LoopbackServer hook;
    hook.on("POST", "/hook", test::ScriptedResponse{200, "ok"});
    test::SimServer server{test::SimServer::default_scene()};
    server.set_state({{"cw_open", 1},
                      {"cw_difficulty", 3},
                      {"cw_box", "box"},
                      {"cw_boxes", json::array({"letter"})},
                      {"cw_box_later", json::array({"invite"})},
                      {"cw_choices", 1},
                      {"cw_encounter", "waiting"},
                      {"cw_supply_page", 1},
                      {"cw_refresh", 1},
                      {"cw_items", json::array({"firestorm", "shoe", "chainsaw", "token", "stove", "e2", "", ""})}});
    server.cloud().set(
        {.paid = 100, .free = 25, .choose_queue = false, .queue_seconds = 1, .auto_scan = true, .game_start = "enter"});
    test::RunnerFolder folder("korvell-currencywars-seele");
    Config& c = folder.cfg();
    c.set_value("cloud_game_enable", true);
    test::use_sim_cloud(c, server.cloud_url(), free_loopback_port());
    c.set_value("currencywars_strategy", "seele");
    c.set_value("currencywars_type", "normal");
    c.set_value("currencywars_rank_difficulty", "lowest");
    c.set_value("currencywars_strategy_restart_on_special_tags", true);
    c.set_value("currencywars_bonus_enable", true);
    c.set_value("auto_battle_detect_enable", true);
    c.set_value("notify_webhook_enable", true);
    c.set_value("notify_webhook_url", hook.url("/hook"));

    // A bound for a stuck run only: on 2 cores beside three other tests the test took 388 s, beside
    // five others its run passed 420 s.
    const auto run = folder.run({"currencywars"}, {}, 900);
    const std::string log = folder.log_text();
    ASSERT_EQ(run.exit_code, 0) << run.output << "\n" << log;
    for (const char* line : {"检测到未结算的对局，放弃并结算中", "已选择敌人难度为1的关卡", "检测到希儿选项，优先点击",
                             "尝试合成火力风暴潮（轮滑鞋+折叠小刀）", "希儿装备齐全，允许为其他角色装备武器",
                             "检测到增发货币选项，尝试点击", "检测到希儿选项，尝试点击", "本次对局结果：胜利",
                             "已达到最高积分 18000，记录时间", "饰品提取完成，返回主界面",
                             "检测到折叠小刀选项，尝试点击", "检测到专家邀请函选项，尝试点击",
                             "使用好运令牌选择了高周波电锯", "检测到冶金炉，尝试使用冶金炉",
                             "检测到遭遇节点界面，尝试选择", "刷新补给选项"})
        EXPECT_TRUE(test::contains(log, line)) << line << "\n" << log;
    // One tag of the second kind restarts nothing.
    EXPECT_FALSE(test::contains(log, "尝试重开")) << log;

    const json state = server.state();
    // The three items on 希儿's slot: the ready 火力风暴潮, the one made of 轮滑鞋 and the box's
    // 折叠小刀, one 高周波电锯. Left on the bar: the other 高周波电锯 (the ready one or the token's)
    // and the smelted e2, now e3; the token and the furnace are used up.
    EXPECT_EQ(state["cw_gear"]["希儿"], json::array({"firestorm", "firestorm", "chainsaw"})) << state.dump();
    std::vector<std::string> left;
    for (const auto& item : state["cw_items"])
        if (item != "") left.push_back(item.get<std::string>());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"chainsaw", "e3"})) << state.dump();
    EXPECT_EQ(state["cw_token_open"], 0);
    // The box's choice, the invitation's 希儿 on the bench, the encounter's first option, the one
    // refresh spent.
    EXPECT_EQ(state["cw_box"], "");
    EXPECT_EQ(state["cw_invited"], "希儿");
    EXPECT_EQ(state["cw_encounter"], "路边摊贩");
    EXPECT_EQ(state["cw_refresh"], 0);
    EXPECT_EQ(state["cw_supply_page"], 0);
    EXPECT_EQ(state["cw_front"][0], "希儿");
    EXPECT_EQ(state["cw_invest"], "增发货币");
    EXPECT_EQ(state["cw_supply"], "希儿");
    EXPECT_EQ(state["cw_reward_left"], 0);
    EXPECT_EQ(state["ex_name"], "星砂回廊");
    Config reread((folder.path() / "assets/config/version.txt").string(),
                  (folder.path() / "assets/config/config.example.yaml").string(),
                  (folder.path() / "config.yaml").string());
    EXPECT_GT(reread.get_double("currencywars_timestamp", 0), 1.7e9);

    const auto events = server.events();
    auto clicks = [&](const std::string& screen, int x, int y, int w, int h) {
        return std::count_if(events.begin(), events.end(), [&](const test::SimEvent& e) {
            return e.type == "click" && e.screen == screen && test::inside(e, x, y, w, h);
        });
    };
    // One click on each choice: 折叠小刀 in the box, 希儿 in the invitation, 高周波电锯 among the
    // token's options, the encounter's first option and its "选择", the supply's refresh.
    EXPECT_EQ(clicks("cw_item_box", 950, 130, 300, 190), 1);
    EXPECT_EQ(clicks("cw_item_box", 0, 0, 1920, 1080), 1);
    EXPECT_EQ(clicks("cw_invite", 720, 140, 280, 280), 1);
    EXPECT_EQ(clicks("cw_invite", 0, 0, 1920, 1080), 1);
    EXPECT_EQ(clicks("cw_planning", 940, 235, 320, 75), 1);
    EXPECT_EQ(clicks("cw_encounter", 470, 346, 392, 355), 1);
    EXPECT_EQ(clicks("cw_encounter", 891, 870, 381, 60), 1);
    EXPECT_EQ(clicks("cw_supply", 1343, 959, 158, 46), 1);
    // The match left open settled first: "结束并结算", then "放弃并结算" on the mode's menu.
    EXPECT_EQ(clicks("currency_wars_mode_select", 1253, 915, 271, 95), 1);
    EXPECT_EQ(clicks("currency_wars_mode_select", 761, 697, 399, 90), 1);
    EXPECT_EQ(state["cw_open"], 0);
    // The difficulty button pressed ten times in a row, then the difficulty-1 mark found.
    EXPECT_EQ(clicks("currency_wars_mode_select_normal", 936, 830, 45, 31), 10);
    EXPECT_EQ(state["cw_difficulty"], 1);
    const auto downs = std::count_if(events.begin(), events.end(), [](const auto& e) { return e.type == "mousedown"; });
    const auto ups = std::count_if(events.begin(), events.end(), [](const auto& e) { return e.type == "mouseup"; });
    EXPECT_EQ(downs, ups);
    for (const char* message : {"货币战争已完成", "货币战争奖励已领取"})
        EXPECT_TRUE(sent_with_picture(hook, message)) << message << ": " << hook.requests().size() << " requests";
}

}  // namespace
}  // namespace kv
