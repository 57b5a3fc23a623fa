// Instance runs and rewards in process on the simulated game in a Chromium app window under Xvfb
// (real capture, OCR and XTest input through the facade, the real screen graph): the weekly echo
// of war with two of three rewards left plays one run of one attempt, ticking its story notice on
// arrival, making room in a full team for the support, giving up a support that cannot join and
// confirming a fallen character's notice in the fight; an ornament extraction with three empty team
// slots takes the first preset team and starts despite the vacant position it leaves; a cavern whose start meets a full relic bag with nothing to salvage fails three runs, each
// after a teleport at the map's space anchor and each sending "RelicBagFull" at the error level
// with the game's picture to a loopback webhook, and immersifiers are merged afterwards; the red
// calyx (its "传送" right of and above its name) is fought, and a locked one is reported with its
// stamina kept; a connection dialog in the middle of a fight is confirmed and the fight's stamina
// spent; the menu's badges (masked templates) lead to the mail, assist, dispatch, daily-training,
// achievement, battle pass and message rewards, a badge the day does not show is logged, and the
// dispatch page's busy banner under its badge counts no reward.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/logger/logger.h"
#include "module/notification/notification.h"
#include "module/screen/automation_screen_driver.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "sim/sim_browser.h"
#include "sim/sim_server.h"
#include "support/cloud_env.h"
#include "support/env_guard.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/quick_clock.h"
#include "support/text_search.h"
#include "support/x11_automation.h"
#include "support/xvfb_session.h"
#include "tasks/base/task_context.h"
#include "tasks/power/echoofwar.h"
#include "tasks/power/instance.h"
#include "tasks/power/power.h"
#include "tasks/reward/reward.h"

namespace kv {
namespace {

using nlohmann::json;

long screens_entered(const std::vector<test::SimEvent>& events, const std::string& screen) {
    return std::count_if(events.begin(), events.end(),
                         [&](const test::SimEvent& e) { return e.type == "screen" && e.screen == screen; });
}

// The instance entry's "+" button in the scene.
long plus_clicks(const std::vector<test::SimEvent>& events) {
    return std::count_if(events.begin(), events.end(), [](const test::SimEvent& e) {
        return e.type == "click" && e.screen == "instance_entry" && e.x >= 1700 && e.x < 1764 && e.y >= 793 &&
               e.y < 857;
    });
}

// The screens the page showed, in order, with each wheel event's delta where it came, for
// failure messages.
std::string screens_and_wheels(const test::SimServer& server) {
    std::string out;
    for (const auto& e : server.events()) {
        if (e.type == "screen") out += e.screen + " ";
        if (e.type == "wheel") out += "(wheel " + std::to_string(static_cast<long>(e.delta)) + ") ";
    }
    return out;
}

// Clicks the page took inside an area of a screen.
long clicks_in(const std::vector<test::SimEvent>& events, const std::string& screen, int x, int y, int w, int h) {
    return std::count_if(events.begin(), events.end(), [&](const test::SimEvent& e) {
        return e.type == "click" && e.screen == screen && e.x >= x && e.x < x + w && e.y >= y && e.y < y + h;
    });
}

// A loopback webhook as the hub's one channel; `level` is the lowest level that passes.
void send_to_webhook(Notification& hub, const test::LoopbackServer& hook, const std::string& level) {
    hub.init_notifiers({{"notification_enable", true},
                        {"notify_level", level},
                        {"notify_send_images", true},
                        {"notify_webhook_enable", true},
                        {"notify_webhook_url", hook.url("/hook")},
                        {"notify_webhook_method", "POST"}});
}

// A webhook request's text and picture (the multipart form the channel sends with an image).
struct PushMessage {
    std::string content, picture;
};
std::vector<PushMessage> push_messages(const test::LoopbackServer& hook) {
    std::vector<PushMessage> out;
    for (const auto& r : hook.requests()) {
        PushMessage m;
        for (const auto& part : r.parts) {
            if (part.name == "content") m.content = part.content;
            if (!part.filename.empty()) m.picture = part.content;
        }
        out.push_back(m);
    }
    return out;
}

bool is_jpeg(const std::string& data) {
    return data.size() > 3 && data.compare(0, 3, std::string("\xFF\xD8\xFF", 3)) == 0;
}

class TasksOnSim : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xvfb_ = new test::XvfbSession(); }
    static void TearDownTestSuite() {
        delete browser_;
        browser_ = nullptr;
        delete xvfb_;
        xvfb_ = nullptr;
    }

    // The game on its main screen with the day's `state`, and a task context over its window.
    void open(const json& state) {
        guard.set("KORVELL_CLOUD_GAME_ENABLE", "false");
        server = std::make_unique<test::SimServer>(test::SimServer::default_scene());
        server->set_state(state);
        // One Chromium window for the suite, started by the first test: each test loads its own
        // server's page into it.
        if (browser_ && browser_->running()) {
            browser_->navigate(server->url("main"));
        } else {
            delete browser_;
            browser_ = test::SimBrowser::app(xvfb_->display(), server->url("main")).release();
        }
        // Chromium's start can take over half a minute on a machine loaded by parallel tests. Once
        // this page is drawn on the window no picture of the last test's page is left.
        ASSERT_TRUE(server->wait_drawn(120)) << browser_->output_tail();
        Config& c = env.cfg();
        c.set_value("game_title_name", "崩坏：星穹铁道");
        c.set_value("cloud_game_enable", false);
        c.set_value("auto_battle_detect_enable", true);
        c.set_value("borrow_enable", false);
        c.set_value("instance_team_enable", false);
        c.set_value("use_reserved_trailblaze_power", false);
        c.set_value("use_fuel", false);
        x11 = std::make_unique<test::X11Automation>(xvfb_->display(), c, *env.logger, clock);
        // A task's pause ends once the page has shown all that its input led to.
        clock.settled = [this] { return page_caught_up(); };
        driver = std::make_unique<AutomationScreenDriver>(*x11->facade);
        graph = std::make_unique<Screen>("./assets/config/screens.json", *env.logger, c, *driver, clock);
        bool known = false;
        for (int i = 0; i < 40 && !(known = graph->get_current_screen(false, 1)); ++i) clock.sleep(2.5);
        ASSERT_TRUE(known) << env.log_text();
        ctx = std::make_unique<TaskContext>(TaskContext{*x11->facade, *graph, c, *env.logger, clock, *env.hub});
        server->clear_events();
    }

    // The page has handled every input sent so far, and painted the outcome.
    bool page_caught_up() const { return server->caught_up(*x11->sent); }

    void TearDown() override {
        // Every input the task sent reached the page, which reported it painted: the shortened
        // pauses could end on that report.
        if (x11 && server) {
            EXPECT_TRUE(test::eventually([this] { return page_caught_up(); }, 30));
        }
        clock.settled = nullptr;
        ctx.reset();
        graph.reset();
        driver.reset();
        x11.reset();
    }

    static test::XvfbSession* xvfb_;
    static test::SimBrowser* browser_;
    test::EnvGuard guard;
    test::CloudEnv env;
    test::QuickClock clock;
    std::unique_ptr<test::SimServer> server;
    std::unique_ptr<test::X11Automation> x11;
    std::unique_ptr<AutomationScreenDriver> driver;
    std::unique_ptr<Screen> graph;
    std::unique_ptr<TaskContext> ctx;
};
test::XvfbSession* TasksOnSim::xvfb_ = nullptr;
test::SimBrowser* TasksOnSim::browser_ = nullptr;

TEST_F(TasksOnSim, EchoOfWarWithTwoRewardsLeftAndFortyFiveStaminaPlaysOneRunOfOne) {
    // The story notice shows on arrival, the team is full at the first pick of a support, the wanted
    // support cannot join (the team holds the same character) and a character falls in the fight.
    ASSERT_NO_FATAL_FAILURE(open({{"stamina", 45},
                                  {"echo_left", 2},
                                  {"relic_full", 0},
                                  {"echo_story", 1},
                                  {"support_clash", 1},
                                  {"support_full", 1},
                                  {"fight_ko", 1}}));
    Config& c = env.cfg();
    c.set_value("build_target_enable", false);
    c.set_value("echo_of_war_timestamp", 0);
    c.set_value("borrow_enable", true);
    c.set_value("borrow_character_enable", true);
    c.set_value("borrow_friends", json::array({json::array({"kiana", "晴川"})}));
    c.set_value("borrow_scroll_times", 3);

    const auto result = Echoofwar::start(*ctx);
    const std::string log = env.log_text();
    ASSERT_TRUE(result.has_value()) << log;
    EXPECT_TRUE(*result) << screens_and_wheels(*server) << "\n" << log;
    const auto events = server->events();
    // One run: one fight of one attempt (the entry's count left at 1), paid once.
    EXPECT_EQ(screens_entered(events, "instance_fight"), 1) << screens_and_wheels(*server);
    EXPECT_EQ(plus_clicks(events), 0);
    const json state = server->state();
    EXPECT_EQ(state.value("iname", ""), "残响的尽头") << state.dump();
    EXPECT_EQ(state.value("attempts", -1), 1) << state.dump();
    EXPECT_EQ(state.value("stamina", -1), 15) << state.dump();
    EXPECT_EQ(test::count(log, "历战余响本周可领取奖励次数："), 1u) << log;
    EXPECT_EQ(test::count(log, "副本任务完成"), 1u) << log;
    // Rewards were left: the week's gate stays open.
    EXPECT_EQ(env.cfg().get_value("echo_of_war_timestamp", json(0)), json(0));
    EXPECT_TRUE(server->wait_screen("main", 10)) << screens_and_wheels(*server);

    // The story notice was ticked off on arrival: shown once, not to show again.
    EXPECT_EQ(screens_entered(events, "instance_echo_story"), 1) << screens_and_wheels(*server);
    EXPECT_EQ(state.value("echo_story", -1), 0) << state.dump();
    EXPECT_GE(test::count(log, "检测到历战余响剧情提示，尝试勾选不再提示"), 1u) << log;
    // The first pass picked 晴川 and met "已满": the team member in the notice's slot gave way.
    EXPECT_EQ(clicks_in(events, "support_list", 1654, 506, 106, 108), 1) << screens_and_wheels(*server);
    EXPECT_EQ(state.value("support_full", -1), 0) << state.dump();
    // Each of the two other passes picked 晴川, met the refusal and took "取消" back to the list;
    // then the list was closed and the run went on with its own team.
    EXPECT_EQ(screens_entered(events, "support_same"), 2) << screens_and_wheels(*server);
    EXPECT_EQ(clicks_in(events, "support_same", 810, 700, 300, 76), 2) << screens_and_wheels(*server);
    EXPECT_EQ(state.value("support_on", -1), 0) << state.dump();
    EXPECT_EQ(test::count(log, "支援列表中没有找到要借用的角色"), 1u) << log;
    // The fallen character's notice was confirmed, and only then did the fight end.
    EXPECT_EQ(state.value("fight_ko", -1), 0) << state.dump();
    EXPECT_GE(test::count(log, "队伍中存在无法战斗的角色，尝试继续战斗。"), 1u) << log;
}

TEST_F(TasksOnSim, OrnamentExtractionWithThreeEmptySlotsTakesTheFirstPresetTeamAndPlaysOneRun) {
    // The preset team leaves a position vacant: the game asks before the fight.
    ASSERT_NO_FATAL_FAILURE(open({{"stamina", 40}, {"orn_vacant", 1}}));

    EXPECT_TRUE(Instance(*ctx).run("饰品提取", "星砂回廊", 1, 1)) << screens_and_wheels(*server) << "\n"
                                                                  << env.log_text();
    const std::string log = env.log_text();
    const auto events = server->events();
    // The three empty slots led to the preset teams, whose first card was taken and left with Escape.
    EXPECT_EQ(screens_entered(events, "ornament_presets"), 1) << screens_and_wheels(*server);
    EXPECT_EQ(clicks_in(events, "ornament_presets", 110, 130, 300, 90), 1) << screens_and_wheels(*server);
    const json state = server->state();
    EXPECT_EQ(state.value("orn_team", -1), 1) << state.dump();
    // "仍有角色位空缺" was confirmed once, and the fight began only then.
    EXPECT_EQ(screens_entered(events, "ornament_vacant"), 1) << screens_and_wheels(*server);
    EXPECT_EQ(clicks_in(events, "ornament_vacant", 810, 700, 300, 76), 1) << screens_and_wheels(*server);
    EXPECT_EQ(state.value("orn_vacant", -1), 0) << state.dump();
    // The preparation marker, then one fight of one attempt, won and left.
    EXPECT_EQ(screens_entered(events, "ornament_prepare"), 1) << screens_and_wheels(*server);
    EXPECT_EQ(screens_entered(events, "instance_fight"), 1) << screens_and_wheels(*server);
    EXPECT_EQ(state.value("stamina", -1), 0) << state.dump();
    EXPECT_EQ(test::count(log, "副本任务完成"), 1u) << log;
    EXPECT_TRUE(server->wait_screen("main", 10)) << screens_and_wheels(*server);
}

TEST_F(TasksOnSim, AFullRelicBagWithNothingToSalvageFailsThreeRunsAndSendsItsPicture) {
    test::LoopbackServer hook;
    hook.on("POST", "/hook", test::ScriptedResponse{200, "ok"});
    ASSERT_NO_FATAL_FAILURE(open({{"stamina", 120}, {"relic_full", 1}, {"relic_salvageable", 0}, {"immersifier", 2}}));
    // Only error-level messages pass: what arrives was sent at that level.
    send_to_webhook(*env.hub, hook, "error");
    // Each run first heals the team at a space anchor of the map.
    env.cfg().set_value("tp_before_instance", true);

    const int done = Power(*ctx).process("侵蚀隧洞", "潮汐之径");
    const std::string log = env.log_text();
    EXPECT_EQ(done, 0) << screens_and_wheels(*server) << "\n" << log;
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(test::count(log, "检测到该次副本未正常运行，重试：" + std::to_string(i) + "/3"), 1u) << log;
    EXPECT_EQ(test::count(log, "不存在可分解的遗器"), 3u) << log;
    const auto events = server->events();
    // Every start met the full bag: no fight, the salvage page's filter set each time (the page
    // is entered again on the way back from it), no stamina spent.
    EXPECT_EQ(screens_entered(events, "instance_bag_full"), 3) << screens_and_wheels(*server);
    EXPECT_EQ(screens_entered(events, "relic_filter"), 3) << screens_and_wheels(*server);
    EXPECT_EQ(screens_entered(events, "relic_salvage"), 6) << screens_and_wheels(*server);
    EXPECT_EQ(screens_entered(events, "instance_fight"), 0) << screens_and_wheels(*server);
    const json state = server->state();
    EXPECT_EQ(state.value("stamina", -1), 120) << state.dump();
    EXPECT_EQ(state.value("relic_full", -1), 1) << state.dump();
    // One teleport at the anchor (the masked template) per run.
    EXPECT_EQ(state.value("anchor_tp", -1), 3) << screens_and_wheels(*server);
    EXPECT_EQ(test::count(log, "未找到传送锚点"), 0u) << log;

    ASSERT_TRUE(hook.wait_for_requests(3, 20));
    const auto messages = push_messages(hook);
    ASSERT_EQ(messages.size(), 3u);
    for (const auto& m : messages) {
        EXPECT_NE(m.content.find("遗器背包已满，且没有可分解的遗器"), std::string::npos) << m.content;
        EXPECT_TRUE(is_jpeg(m.picture)) << "a JPEG picture of " << m.picture.size() << " bytes";
    }

    // The unspent stamina goes into immersifiers up to a limit of 4: two from a stock of 2, one
    // "+" click on the merge dialog, 40 stamina each.
    server->clear_events();
    Power(*ctx).merge("immersifier", 4);
    const auto merged = server->events();
    EXPECT_EQ(screens_entered(merged, "immersifier_merge"), 1) << screens_and_wheels(*server) << "\n" << env.log_text();
    EXPECT_EQ(clicks_in(merged, "immersifier_merge", 1250, 516, 60, 60), 1) << screens_and_wheels(*server);
    const json after = server->state();
    EXPECT_EQ(after.value("immersifier", -1), 4) << after.dump();
    EXPECT_EQ(after.value("stamina", -1), 40) << after.dump();
    EXPECT_TRUE(server->wait_screen("guide3", 10)) << screens_and_wheels(*server);
}

TEST_F(TasksOnSim, TheRedCalyxIsFoughtAndALockedOneIsReportedWithItsStaminaKept) {
    test::LoopbackServer hook;
    hook.on("POST", "/hook", test::ScriptedResponse{200, "ok"});
    ASSERT_NO_FATAL_FAILURE(open({{"stamina", 30}}));
    send_to_webhook(*env.hub, hook, "error");

    // The default red calyx, two of the three attempts the stamina allows.
    EXPECT_EQ(Power(*ctx).process("拟造花萼（赤）", "灼痕之蕾", 2), 2) << screens_and_wheels(*server) << "\n"
                                                                     << env.log_text();
    json state = server->state();
    EXPECT_EQ(state.value("iname", ""), "灼痕之蕾") << state.dump();
    EXPECT_EQ(state.value("itype", ""), "red") << state.dump();
    EXPECT_EQ(state.value("stamina", -1), 10) << state.dump();
    EXPECT_EQ(screens_entered(server->events(), "instance_fight"), 1) << screens_and_wheels(*server);
    EXPECT_EQ(test::count(env.log_text(), "副本任务完成"), 1u) << env.log_text();
    EXPECT_TRUE(server->wait_screen("main", 10)) << screens_and_wheels(*server);

    // The locked one: its row's "追踪" is clicked (not the row above's "传送"), the run fails with
    // the notice, and nothing is spent.
    server->clear_events();
    EXPECT_FALSE(Instance(*ctx).run("拟造花萼（赤）", "寒枝之蕾", 1, 1)) << screens_and_wheels(*server);
    const auto events = server->events();
    EXPECT_EQ(screens_entered(events, "instance_tracking"), 1) << screens_and_wheels(*server);
    EXPECT_EQ(clicks_in(events, "guide3", 1440, 472, 180, 64), 1) << screens_and_wheels(*server);
    EXPECT_EQ(screens_entered(events, "instance_entry"), 0) << screens_and_wheels(*server);
    state = server->state();
    EXPECT_EQ(state.value("stamina", -1), 10) << state.dump();
    EXPECT_TRUE(server->wait_screen("guide3", 10)) << screens_and_wheels(*server);
    ASSERT_TRUE(hook.wait_for_requests(1, 20));
    const auto messages = push_messages(hook);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].content.find("指定副本未解锁"), std::string::npos) << messages[0].content;
}

TEST_F(TasksOnSim, AConnectionDialogInTheMiddleOfAFightIsConfirmedAndTheStaminaSpent) {
    // The game loses its connection a second into the fight and asks to retry.
    ASSERT_NO_FATAL_FAILURE(open({{"stamina", 30}, {"fight_dialog", "retry"}}));

    EXPECT_EQ(Power(*ctx).process("拟造花萼（金）", "晨钟之蕾"), 3) << screens_and_wheels(*server) << "\n"
                                                                  << env.log_text();
    const std::string log = env.log_text();
    const auto events = server->events();
    // The dialog came over the fight, its confirm button took the game back into it, and the fight
    // ended as a fight without the dialog does: the stamina spent, the instance left.
    EXPECT_EQ(screens_entered(events, "retry_dialog"), 1) << screens_and_wheels(*server);
    EXPECT_EQ(clicks_in(events, "retry_dialog", 810, 700, 300, 76), 1) << screens_and_wheels(*server);
    EXPECT_EQ(screens_entered(events, "instance_fight"), 2) << screens_and_wheels(*server);
    EXPECT_EQ(screens_entered(events, "instance_result"), 1) << screens_and_wheels(*server);
    const json state = server->state();
    EXPECT_EQ(state.value("stamina", -1), 0) << state.dump();
    EXPECT_EQ(test::count(log, "检测到游戏连接提示，点击确认：网络连接超时，请点击确认重试"), 1u) << log;
    EXPECT_EQ(test::count(log, "副本任务完成"), 1u) << log;
    EXPECT_EQ(test::count(log, "战斗超时"), 0u) << log;
    EXPECT_TRUE(server->wait_screen("main", 10)) << screens_and_wheels(*server);
}

TEST_F(TasksOnSim, TheBusyBannerUnderTheDispatchBadgeCountsNoReward) {
    // The menu's dispatch badge is up, the page shows only "委托派遣中，每小时可持续获得奖励帕！".
    ASSERT_NO_FATAL_FAILURE(open({{"dispatch_ready", 1}, {"dispatch_busy", 1}}));
    Config& c = env.cfg();
    c.set_value("reward_enable", true);
    const json open_goals{{"派遣委托或收取1次委托奖励", true}, {"完成1次每日任务", true}};
    c.set_value("daily_tasks", open_goals);

    EXPECT_FALSE(Reward::start_specific(*ctx, "dispatch")) << screens_and_wheels(*server) << "\n" << env.log_text();
    const auto events = server->events();
    EXPECT_EQ(screens_entered(events, "dispatch"), 1) << screens_and_wheels(*server);
    EXPECT_EQ(screens_entered(events, "dispatch_popup"), 0) << screens_and_wheels(*server);
    EXPECT_EQ(server->state().value("dispatch_ready", -1), 1);
    EXPECT_EQ(test::count(env.log_text(), "委托派遣中，目前没有可领取的奖励帕！"), 1u) << env.log_text();
    EXPECT_EQ(c.get_value("daily_tasks", json()), open_goals);
}

TEST_F(TasksOnSim, MenuBadgesLeadToTheirRewardsAndAHiddenBadgeIsLogged) {
    test::LoopbackServer hook;
    hook.on("POST", "/hook", test::ScriptedResponse{200, "ok"});
    // Mail, the assist gift, a finished dispatch, the day's 500 activity, the battle pass's task
    // experience and rewards, two achievements and a conversation wait.
    ASSERT_NO_FATAL_FAILURE(open({{"mail_unread", 3},
                                  {"assist", 1},
                                  {"dispatch_ready", 1},
                                  {"activity", 500},
                                  {"chest", 0},
                                  {"pass_ready", 1},
                                  {"pass_tasks", 1},
                                  {"pass_rewards", 1},
                                  {"ach_left", 2},
                                  {"ach_mark", 1},
                                  {"msg_unread", 1}}));
    send_to_webhook(*env.hub, hook, "all");
    Config& c = env.cfg();
    c.set_value("reward_enable", true);
    c.set_value("daily_tasks", json{{"派遣委托或收取1次委托奖励", true}, {"完成1次每日任务", true}});

    // The daily training's own call: the dispatch goal is marked done.
    EXPECT_TRUE(Reward::start_specific(*ctx, "dispatch")) << screens_and_wheels(*server) << "\n" << env.log_text();
    EXPECT_EQ(server->state().value("dispatch_ready", -1), 0);
    EXPECT_EQ(c.get_value("daily_tasks", json()),
              (json{{"派遣委托或收取1次委托奖励", false}, {"完成1次每日任务", true}}));

    // The whole task: the dispatch badge is gone now and shows no more.
    Reward::start(*ctx);
    const std::string log = env.log_text();
    const json state = server->state();
    EXPECT_EQ(state.value("mail_unread", -1), 0) << screens_and_wheels(*server) << "\n" << log;
    EXPECT_EQ(state.value("assist", -1), 0) << screens_and_wheels(*server);
    EXPECT_EQ(state.value("chest", -1), 1) << screens_and_wheels(*server);
    // The pass: the tasks' one-key receive, then the rewards page's (its lock shows) and the pop-up.
    EXPECT_EQ(state.value("pass_tasks", -1), 0) << screens_and_wheels(*server);
    EXPECT_EQ(state.value("pass_rewards", -1), 0) << screens_and_wheels(*server);
    EXPECT_EQ(screens_entered(server->events(), "pass_reward_popup"), 1) << screens_and_wheels(*server);
    EXPECT_EQ(state.value("ach_left", -1), 0) << screens_and_wheels(*server);
    EXPECT_EQ(state.value("msg_unread", -1), 0) << screens_and_wheels(*server);
    EXPECT_EQ(state.value("msg_popup", -1), 0) << "the message's reward pop-up was closed";
    EXPECT_EQ(test::count(log, "领取了 2个 成就奖励"), 1u) << log;
    EXPECT_EQ(test::count(log, "成功领取一次对话奖励"), 1u) << log;
    EXPECT_EQ(test::count(log, "未检测到委托奖励"), 1u) << log;
    for (const char* found : {"未检测到邮件奖励", "未检测到支援奖励", "未检测到每日实训奖励", "未检测到无名勋礼奖励",
                              "未检测到成就奖励", "未检测到短信奖励"})
        EXPECT_EQ(test::count(log, found), 0u) << found;
    // The 500 marker: the day's map is emptied.
    EXPECT_EQ(c.get_value("daily_tasks", json()), json::object());

    ASSERT_TRUE(hook.wait_for_requests(3, 20));
    const auto messages = push_messages(hook);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_NE(messages[0].content.find("邮件奖励已领取"), std::string::npos) << messages[0].content;
    EXPECT_TRUE(is_jpeg(messages[0].picture)) << "the mail page's picture";
    EXPECT_NE(messages[1].content.find("每日实训已完成"), std::string::npos) << messages[1].content;
    EXPECT_NE(messages[2].content.find("完成短信奖励领取，共处理 1 个短信，成功领取了 1 次奖励"), std::string::npos)
        << messages[2].content;
}

}  // namespace
}  // namespace kv
