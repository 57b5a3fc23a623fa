// The full run ("main") end to end in the cloud edition against the simulated game: version
// notice against a loopback release API, game start, the daily routine (code list from loopback
// sources, the build target's list read, the training page read over two pages, the echo of war
// and the stamina spent on the build target's instances with a borrowed support, the dispatch
// collected, the reward collected at 500 points, the self-molding resin synthesised, the ember
// purchase, the weekly scores, both outside tools refused off Windows, the three-star light cones
// superimposed), the rewards, the stop;
// every message of the pass merged into one; the training page then reads 500/500 in its
// picture. Then the same run again at once: the day's and week's gates are closed, nothing is
// fought, and again one message. And a run led onto a dead end: status 1, the error screenshot,
// the merged batch before the error.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "module/config/config.h"
#include "module/ocr/ocr.h"
#include "module/ocr/ocr_replacements.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "sim/sim_app.h"
#include "sim/sim_browser.h"
#include "sim/sim_cloud_page.h"
#include "sim/sim_render.h"
#include "sim/sim_server.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/programs.h"
#include "support/run_folder_ocr.h"
#include "support/runner_folder.h"
#include "support/text_search.h"
#include "utils/image_codec.h"
#include "utils/webdriver.h"

namespace kv {
namespace {

using nlohmann::json;

// The texts of one request to the webhook.
std::string request_text(const test::RecordedRequest& r) {
    std::string out = r.body + "\n";
    for (const auto& part : r.parts)
        if (part.filename.empty()) out += part.content + "\n";
    return out;
}

// Every text the webhook received, joined.
std::string hook_texts(const test::LoopbackServer& hook) {
    std::string out;
    for (const auto& r : hook.requests()) out += request_text(r);
    return out;
}

bool has_picture(const test::RecordedRequest& r) {
    for (const auto& part : r.parts)
        if (!part.filename.empty() && !part.content.empty()) return true;
    return false;
}

// The share of an image's pixels within 12 levels of a BGR colour.
double share_of_colour(const cv::Mat& image, const cv::Scalar& bgr) {
    cv::Mat near;
    cv::inRange(image, bgr - cv::Scalar::all(12), bgr + cv::Scalar::all(12), near);
    return static_cast<double>(cv::countNonZero(near)) / static_cast<double>(image.total());
}

// The release API of a loopback server answering with `version` (a newer one comes with its full
// package, as the check needs).
void answer_release(test::LoopbackServer& web, const std::string& version, bool newer = false) {
    json assets = json::array();
    if (newer)
        assets.push_back({{"name", "Korvell_v" + version + "_full.zip"},
                          {"browser_download_url", web.url("/Korvell_v" + version + "_full.zip")}});
    web.on(
        "GET", "/repos/.*/releases/latest",
        test::ScriptedResponse{200, json{{"tag_name", "v" + version}, {"assets", assets}}.dump(), "application/json"});
}

// The text of one region of an image, read as one line, without spaces.
std::string read_region(OCR& ocr, const cv::Mat& image, const cv::Rect& region) {
    const auto line = ocr.recognize_single_line(image(region).clone());
    std::string text = line ? line->first : std::string();
    std::erase(text, ' ');
    return text;
}

void use_release_api(Config& c, const test::LoopbackServer& web) {
    c.set_value("check_update", true);
    c.set_value("update_github_api_base", web.url());
    c.set_value("update_github_relay_base", "");
    c.set_value("update_mirrorchyan_base", web.url("/mirror"));
}

TEST(FullRunE2E, CloudEditionReachesFiveHundredPointsAndCollectsTheTrainingReward) {
    test::LoopbackServer hook;
    hook.on("POST", "/hook", test::ScriptedResponse{200, "ok"});
    test::SimServer server{test::SimServer::default_scene()};
    server.cloud().set(
        {.paid = 100, .free = 25, .choose_queue = false, .queue_seconds = 1, .auto_scan = true, .game_start = "enter"});
    // Every star of this week's challenges earned: each mode reads its star line and only
    // renews its weekly time.
    // Today's training list: login (done), a dispatch, a fight won with a support, a golden calyx,
    // a synthesis and a relic salvage; a dispatch has finished. A build target (卡芙卡) is set.
    server.set_state({{"mail_unread", 0},
                      {"bt_on", 1},
                      {"moc_stars", 36},
                      {"pf_stars", 12},
                      {"apoc_stars", 12},
                      {"daily_set", 2},
                      {"dispatch_ready", 1}});
    test::RunnerFolder folder("korvell-full-run");
    const std::string version = platform::read_file(folder.path() / "assets/config/version.txt");

    // The release API answers with the installed version; the code list holds one code.
    test::LoopbackServer web;
    answer_release(web, version.substr(0, version.find_last_not_of("\n") + 1));
    web.on("GET", "/codes.json",
           test::ScriptedResponse{200, R"([{"code": "KORVELLSTAR", "server": "cn", "expires_at": null}])",
                                  "application/json"});

    Config& c = folder.cfg();
    test::use_sim_cloud(c, server.cloud_url(), free_loopback_port());
    c.set_value("notify_webhook_enable", true);
    c.set_value("notify_webhook_url", hook.url("/hook"));
    c.set_value("after_finish", "None");
    c.set_value("notify_merge", true);
    use_release_api(c, web);
    c.set_value("reward_redemption_code_enable", true);
    c.set_value("redemption_code_urls", json::array({web.url("/codes.json")}));
    c.set_value("already_used_codes", json::array());
    // A support is borrowed for every fight, not only while the training asks for a fight won with
    // one; every instance but the ornament extraction is fought with team 05 (04-08 show at first).
    c.set_value("borrow_enable", true);
    c.set_value("borrow_character_enable", true);
    c.set_value("instance_team_enable", true);
    c.set_value("instance_team_number", 5);
    c.set_value("borrow_friends", json::array({json::array({"gepard", "银河旅人"})}));
    c.set_value("fight_enable", true);
    c.set_value("universe_enable", true);
    c.set_value("universe_category", "universe");
    // Currency wars and the divergent universe on: both weekly scores on the modes' home pages
    // read full, so no match and no run is played.
    c.set_value("currencywars_enable", true);
    c.set_value("weekly_divergent_enable", true);
    // On, but with no match and no run played they have nothing to act on: the ornament extraction
    // after a match's or a run's claimed rewards, the station order inside a run. The outside tools'
    // team and bonus switches come after the refusal off Windows; today's list has no memory of
    // chaos goal for the memory one run.
    c.set_value("currencywars_bonus_enable", true);
    c.set_value("universe_bonus_enable", true);
    c.set_value("weekly_divergent_bonus_enable", true);
    c.set_value("divergent_station_priority_enable", true);
    c.set_value("fight_team_enable", true);
    c.set_value("daily_memory_one_enable", true);
    // The journey highlights go out as the activities' first step.
    c.set_value("activity_journey_highlights_notification_enable", true);
    // The week's echo of war (three rewards left) from Monday on.
    c.set_value("echo_of_war_enable", true);
    c.set_value("echo_of_war_start_day_of_week", 1);
    // The asset manager: this month's special passes and footprints of destiny bought in the ember
    // exchange and its sold-out regular passes taken as done, this month's self-molding resin
    // synthesised, the bag's two three-star light cones superimposed.
    c.set_value("asset_manager_enable", true);
    c.set_value("asset_ember_tracks_of_destiny_enable", true);
    c.set_value("asset_ember_special_pass_enable", true);
    c.set_value("asset_ember_regular_pass_enable", true);
    c.set_value("asset_self_molding_resin_enable", true);
    c.set_value("asset_lc3_star_superimpose_enable", true);
    // The build target's list is read off its instance pages; its instances are the ones fought.
    c.set_value("build_target_enable", true);
    c.set_value("build_target_scheme", "instance");
    for (const char* mode : {"forgottenhall", "purefiction", "apocalyptic"})
        c.set_value(std::string(mode) + "_enable", true);
    folder.hold_cloud_lock();
    const std::vector<pid_t> before = test::processes_with_argument(test::kCloudTag);
    const double started = platform::clock().now();

    // The whole routine with every switch on takes minutes (fifteen on a loaded machine).
    const auto run = folder.run({"main"}, {}, 1200);
    const std::string log = folder.log_text();
    ASSERT_EQ(run.exit_code, 0) << run.output << log;
    json state = server.state();
    EXPECT_EQ(state.value("activity", -1), 500) << state.dump();
    EXPECT_EQ(state.value("chest", -1), 1) << "the chest claimed, the 500 marker shown";
    // The support fight and the golden calyx counted where they were won (the echo of war with the
    // borrowed support, then the calyx): 100 + 200 + 100; the dispatch collected for the rest.
    EXPECT_EQ(state.value("g_support", -1), 1) << state.dump();
    EXPECT_EQ(state.value("g_gold", -1), 1) << state.dump();
    EXPECT_EQ(state.value("g_dispatch", -1), 1) << state.dump();
    // The training reached 500 before its synthesis goal; the month's resin synthesis afterwards
    // (two of them, the plus pressed once) still counts as a synthesis in the game.
    EXPECT_EQ(state.value("g_synth", -1), 1) << state.dump();
    EXPECT_EQ(state.value("resin_made", -1), 2) << state.dump();
    // Both three-star light cones superimposed, the four- and five-star ones left in the bag.
    EXPECT_EQ(state.value("lc_done", -1), 2) << state.dump();
    EXPECT_EQ(state.value("lc3_a", -1), 0) << state.dump();
    EXPECT_EQ(state.value("lc3_b", -1), 0) << state.dump();
    EXPECT_LT(state.value("stamina", 999), 180) << "stamina spent";
    EXPECT_EQ(state.value("mail_unread", -1), 0) << "the code's mail collected";
    EXPECT_EQ(state.value("echo_left", -1), 0) << "the week's echo of war rewards taken";
    EXPECT_EQ(state.value("ember_bought", -1), 2) << "the month's footprints of destiny bought";
    EXPECT_EQ(state.value("ember_special_bought", -1), 5) << "the month's five special passes bought at once";
    EXPECT_EQ(state.value("ember_special", -1), 0) << state.dump();
    // Team 05 enabled for the first instance, kept for the others.
    EXPECT_EQ(state.value("team_active", -1), 5) << state.dump();
    for (const char* line :
         {"已经是最新版本：", "兑换码使用成功: ", "当前累计分数：400/500", "完成任务: 派遣委托或收取1次委托奖励",
          "实训分数已达标", "锄大地功能仅支持 Windows 平台", "模拟宇宙功能仅支持 Windows 平台"})
        EXPECT_TRUE(test::contains(log, line)) << line << "\n" << log;
    EXPECT_FALSE(test::contains(log, "完成任务: 使用1次「万能合成机」")) << "500 points were reached before it";
    EXPECT_LT(log.find("实训分数已达标"), log.find("自塑尘脂合成完成")) << log;
    for (const char* line : {"货币战争积分：18000 / 18000", "差分宇宙积分：18000 / 18000", "已达到最高积分 18000，记录时间",
                             "历战余响本周可领取奖励次数：", "「命运的足迹」购买完成", "自塑尘脂合成完成",
                             "3星光锥叠加完成，继续查找", "「星轨专票」需要点击加号 4 次", "「星轨专票」购买完成",
                             "检测到未命中商品：星轨通票，准备下滚后补扫",
                             "「星轨通票」可兑换数量为 0，但识别到已售罄，视为本月已处理", "「星轨通票」已售罄，本月视为已处理",
                             "切换到队伍05成功"})
        EXPECT_TRUE(test::contains(log, line)) << line << "\n" << log;
    // Every fight borrows its support: the training's and at least one after it.
    const auto events = server.events();
    // For the pace bench: when the first pass's screens changed, by the game's own clock.
    if (const char* path = std::getenv("KORVELL_SIM_EVENTS"); path && *path) {
        std::ofstream out(path, std::ios::trunc);
        for (const auto& e : events)
            if (e.type == "screen" || e.type == "painted")
                out << json{{"type", e.type}, {"screen", e.screen}, {"time", e.time / 1000}}.dump() << '\n';
        ASSERT_TRUE(out.flush()) << path;
    }
    const auto support_lists = std::count_if(events.begin(), events.end(), [](const test::SimEvent& e) {
        return e.type == "screen" && e.screen == "support_list";
    });
    EXPECT_GE(support_lists, 2) << log;
    // The build target's instances are the ones its list named: the garden's double drops and the
    // stamina go to its golden calyx.
    for (const char* line : {"| INFO | 活动使用培养目标副本: 拟造花萼（金） - 晨钟之蕾", "| INFO | 使用培养目标副本: 拟造花萼（金） - 晨钟之蕾"})
        EXPECT_TRUE(test::contains(log, line)) << line << "\n" << log;
    EXPECT_FALSE(test::contains(log, "开始「货币战争」")) << "a full weekly score plays no match";
    EXPECT_FALSE(test::contains(log, "开始「差分宇宙」")) << "a full weekly score plays no run";
    const std::string texts = hook_texts(hook);
    EXPECT_EQ(hook.requests().size(), 1u) << "one merged message for the pass:\n" << texts;
    EXPECT_TRUE(test::contains(texts, "每日实训已完成")) << texts;
    EXPECT_TRUE(test::contains(texts, "开拓力 ")) << texts;  // the FullTime notice, the batch's last line
    EXPECT_TRUE(test::contains(texts, "余烬兑换购买成功：命运的足迹")) << texts;
    EXPECT_TRUE(test::contains(texts, "余烬兑换购买成功：星轨专票")) << texts;
    EXPECT_TRUE(test::contains(texts, "活动日历提醒")) << texts;
    for (const char* line : {"培养目标卡芙卡的待刷副本:", "拟造花萼（金） - 晨钟之蕾", "拟造花萼（赤） - 城郊雪原",
                             "历战余响 - 残响的尽头", "饰品提取 - 星砂回廊", "自塑尘脂合成完成"})
        EXPECT_TRUE(test::contains(texts, line)) << line << "\n" << texts;
    auto reread = [&] {
        return std::make_unique<Config>((folder.path() / "assets/config/version.txt").string(),
                                        (folder.path() / "assets/config/config.example.yaml").string(),
                                        (folder.path() / "config.yaml").string());
    };
    {
        const auto stored = reread();
        EXPECT_GT(stored->get_double("last_run_timestamp"), started);
        EXPECT_GT(stored->get_double("currencywars_timestamp"), started);
        EXPECT_GT(stored->get_double("weekly_divergent_timestamp"), started);
        EXPECT_GT(stored->get_double("asset_ember_tracks_of_destiny_timestamp"), started);
        EXPECT_GT(stored->get_double("asset_ember_special_pass_timestamp"), started);
        EXPECT_GT(stored->get_double("asset_ember_regular_pass_timestamp"), started);
        EXPECT_GT(stored->get_double("asset_self_molding_resin_timestamp"), started);
        const json daily = stored->get_value("daily_tasks");
        EXPECT_TRUE(daily.empty()) << daily.dump();
        for (const char* mode : {"forgottenhall", "purefiction", "apocalyptic"})
            EXPECT_GT(stored->get_double(std::string(mode) + "_timestamp"), started) << mode;
    }
    EXPECT_TRUE(test::eventually(
        [&] {
            for (pid_t pid : test::processes_with_argument(test::kCloudTag))
                if (std::find(before.begin(), before.end(), pid) == before.end()) return false;
            return true;
        },
        10, 0.1))
        << "a browser of the run is left";
    // Every step found what it looked for: no error on the way but the ember shop's way back,
    // whose pages are outside the screen graph: each probe of one is logged as an unknown screen.
    const std::size_t bought = log.find("「命运的足迹」购买完成");
    const std::size_t shop_left = log.find("切换到：主界面", bought);
    ASSERT_NE(shop_left, std::string::npos) << log;
    for (std::size_t at = log.find(" | ERROR | "); at != std::string::npos; at = log.find(" | ERROR | ", at + 1)) {
        const std::string line = log.substr(at, log.find('\n', at) - at);
        EXPECT_TRUE(at > bought && at < shop_left && line == " | ERROR | 当前界面：未知") << line << "\n" << log;
    }

    // Run again at once, in the world the first run left (a new page load would start from the
    // scene's state): the day's gates are closed and the stamina is spent, so nothing is fought.
    const json after_first = server.state();
    server.set_state(after_first);
    {
        // The training page as the game now shows it, read off its picture.
        const auto browser = test::SimBrowser::headless(server.url("guide2"));
        const cv::Mat page = test::render_screen(*browser, server, "guide2");
        test::RunFolderOcrHost host;
        OCR ocr(host, platform::clock(), OcrReplacements{});
        EXPECT_EQ(read_region(ocr, page, {425, 280, 440, 70}), "活跃度500/500");
        EXPECT_EQ(read_region(ocr, page, {1460, 285, 76, 60}), "500") << "the 500 marker";
        EXPECT_GT(share_of_colour(page(cv::Rect(1465, 285, 66, 60)), cv::Scalar(0x2b, 0x39, 0xc0)), 0.3);
        EXPECT_EQ(read_region(ocr, page, {600, 620, 760, 70}), "本日活跃度已满");
    }
    const auto again = folder.run({"main"}, {}, 500);
    const std::string second = folder.log_text().substr(log.size());
    ASSERT_EQ(again.exit_code, 0) << again.output << second;
    for (const char* line : {"每日实训尚未刷新", "「星轨专票」自动购买尚未刷新", "「星轨通票」自动购买尚未刷新",
                             "「命运的足迹」自动购买尚未刷新", "余烬兑换每月自动购买尚未刷新", "自塑尘脂自动合成尚未刷新", "「货币战争」积分奖励尚未刷新",
                             "「差分宇宙」积分奖励尚未刷新", "忘却之庭尚未刷新", "虚构叙事尚未刷新", "末日幻影尚未刷新",
                             "历战余响本周可领取奖励次数："})
        EXPECT_TRUE(test::contains(second, line)) << line << "\n" << second;
    // The echo of war's rewards read used up: the week is recorded, nothing fought.
    EXPECT_GT(reread()->get_double("echo_of_war_timestamp"), started);
    const json state2 = server.state();
    EXPECT_EQ(state2.value("stamina", -1), after_first.value("stamina", -2)) << "nothing fought";
    EXPECT_EQ(state2.value("spent", -1), after_first.value("spent", -2));
    EXPECT_EQ(state2.value("resin_made", -1), 2) << "the month's resin is made";
    EXPECT_EQ(state2.value("ember_special_bought", -1), 5) << "the month's special passes are bought";
    EXPECT_EQ(state2.value("lc_done", -1), 2) << "no three-star light cone is left";
    EXPECT_EQ(hook.requests().size(), 2u) << "one merged message for each pass:\n" << hook_texts(hook);
    EXPECT_FALSE(test::contains(second, " | ERROR | ")) << second;
}

// Led onto a dead end mid-run (after the version notice and the game start, the training page's
// key opens a screen that no template knows and nothing leaves): status 1, the error screenshot
// shows that screen, and the webhook gets the merged batch (the notice) before the error with its
// picture.
TEST(FullRunE2E, DeadEndEndsWithItsScreenshotAfterTheMergedBatch) {
    test::LoopbackServer hook;
    hook.on("POST", "/hook", test::ScriptedResponse{200, "ok"});
    test::SimServer server{test::SimServer::default_scene()};
    server.cloud().set(
        {.paid = 100, .free = 25, .choose_queue = false, .queue_seconds = 1, .auto_scan = true, .game_start = "enter"});
    server.set_state({{"dead_end", 1}});
    test::RunnerFolder folder("korvell-dead-end");
    test::LoopbackServer web;
    answer_release(web, "99.0.0", true);

    Config& c = folder.cfg();
    test::use_sim_cloud(c, server.cloud_url(), free_loopback_port());
    c.set_value("notify_webhook_enable", true);
    c.set_value("notify_webhook_url", hook.url("/hook"));
    c.set_value("after_finish", "None");
    c.set_value("notify_merge", true);
    use_release_api(c, web);
    c.set_value("reward_redemption_code_enable", false);
    folder.hold_cloud_lock();

    const auto run = folder.run({"main"}, {}, 400);
    const std::string log = folder.log_text();
    ASSERT_EQ(run.exit_code, 1) << run.output << log;
    EXPECT_TRUE(test::contains(log, "发生错误: ")) << log;
    std::vector<std::filesystem::path> shots;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path() / "logs/screenshots"))
        if (entry.path().filename().string().rfind("error_", 0) == 0 && entry.path().extension() == ".png")
            shots.push_back(entry.path());
    ASSERT_EQ(shots.size(), 1u) << log;
    const cv::Mat shot = ImageCodec::read(shots[0]);
    ASSERT_FALSE(shot.empty()) << shots[0];
    EXPECT_GT(share_of_colour(shot, cv::Scalar(0x33, 0x23, 0x5b)), 0.5) << "the dead end's background";

    const auto requests = hook.requests();
    ASSERT_EQ(requests.size(), 2u) << hook_texts(hook);
    EXPECT_TRUE(test::contains(request_text(requests[0]), "发现新版本")) << request_text(requests[0]);
    EXPECT_TRUE(test::contains(request_text(requests[1]), "发生错误: ")) << request_text(requests[1]);
    EXPECT_TRUE(has_picture(requests[1])) << "the error goes out with its picture";
}

}  // namespace
}  // namespace kv
