// The reward task on scripted menu badges and reward pages.
#include "tasks/reward/reward.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "support/scaled_client.h"
#include "support/scripted_task_env.h"
#include "tasks/reward/reward_manager.h"
#include "tasks/reward/rewards.h"

namespace kv {
namespace {

using G = test::ScriptedGame;

// All the rewards start switched on, and tests turn off what they need. `daily_tasks` is an empty
// list here; tests that follow a daily goal replace it with a map from the goal's text to whether
// it is still open.
const char* kRewardDefaults = R"(reward_enable: true
reward_mail_enable: true
reward_assist_enable: true
reward_dispatch_enable: true
reward_quest_enable: true
reward_srpass_enable: true
reward_achievement_enable: true
reward_message_enable: true
daily_tasks: []
notify_template:
  DailyPracticeCompleted: "每日实训已完成"
  DailyPracticeNotCompleted: "每日实训未完成"
)";

// The same red mark stands for mail on the menu, for a category on the achievement page and for an
// unread conversation, so what it means depends on the page shown.
const std::string kRed = "./assets/images/share/base/RedExclamationMark.png";
const std::string kClose = "./assets/images/zh_CN/base/click_close.png";
const std::string kUnread = "./assets/images/share/reward/message/unread_incoming_message_icon.png";

// State: mail, assist, dispatch (dispatch_busy: the banner instead of the button), quest_rows, chest, activity, srpass, achievements, unread
// (conversations); with `plain` only the conversations marked reward_<n> (n counted from 1) give
// a reward.
void reward_scene(G& g) {
    auto menu = g.screen("menu");
    // Mail has no badge image of its own, only the red mark, and so is set up apart from the table
    // below.
    menu.image(kRed, {1840, 240, 40, 40}).only_if([](const G& s) { return s.flag("mail"); });
    // Badge image and the state key that keeps it visible. A key that holds an amount keeps its
    // badge up until it reaches 0.
    const std::pair<const char*, const char*> badges[] = {{"assist_reward.png", "assist"},
                                                          {"dispatch.png", "dispatch"},
                                                          {"quest_reward.png", "quest_rows"},
                                                          {"pass_reward.png", "srpass"},
                                                          {"achievement_reward.png", "achievements"},
                                                          {"message_reward.png", "unread"}};
    int x = 1300;
    for (const auto& [file, key] : badges) {
        // The condition runs long after this loop has ended, so it takes its own copy of the key.
        const std::string k = key;
        menu.image(std::string("./assets/images/share/menu/") + file, {x, 100, 40, 40}).only_if([k](const G& s) {
            return s.value(k) > 0;
        });
        // A step of 90 keeps the badges, 40 wide, apart from each other.
        x += 90;
    }
    auto popup = [](G& s) { s.state["popup"] = 1; };
    auto close_popup = [](G& s) { s.state["popup"] = 0; };
    // The four pages share one `popup` flag. A pop-up left open on one of them would show up on
    // the next, and a test can check at the end that it is 0.
    for (const char* page : {"mail", "dispatch", "guide2", "pass1"}) {
        g.screen(page).image(kClose, {900, 1000, 120, 40}).only_if([](const G& s) { return s.flag("popup"); });
        g.on_click(page, kClose).then(close_popup);
    }
    g.screen("mail").image("./assets/images/zh_CN/reward/mail/receive_all.png", {1500, 950, 200, 60});
    // Collecting clears the state that feeds the menu badge, so the badge is gone on the next
    // visit to the menu.
    g.on_click("mail", "./assets/images/zh_CN/reward/mail/receive_all.png").then([popup](G& s) {
        s.state["mail"] = 0;
        popup(s);
    });
    g.screen("visa").image("./assets/images/share/reward/assist/gift.png", {1600, 500, 60, 60}).only_if([](const G& s) {
        return s.flag("assist");
    });
    // The gift raises no pop-up, unlike the mail button.
    g.on_click("visa", "./assets/images/share/reward/assist/gift.png").then([](G& s) { s.state["assist"] = 0; });
    auto dispatch = g.screen("dispatch");
    dispatch.text("专属材料", {300, 120, 200, 40});
    // With `dispatch_busy` the badge is up but the page shows only the busy banner.
    dispatch.text("领取奖励", {1300, 900, 200, 40}).only_if([](const G& s) {
        return s.flag("dispatch") && !s.flag("dispatch_busy");
    });
    // The exact opposite of the button's condition: the page shows either the button or the
    // banner, never both.
    dispatch.text("委托派遣中，每小时可持续获得奖励帕！", {1200, 900, 560, 40}).only_if([](const G& s) {
        return !s.flag("dispatch") || s.flag("dispatch_busy");
    });
    g.on_click("dispatch", "领取奖励").then([popup](G& s) {
        s.state["dispatch"] = 0;
        popup(s);
    });
    auto guide2 = g.screen("guide2");
    guide2.image("./assets/images/zh_CN/reward/quest/receive.png", {1500, 500, 120, 50}).only_if([](const G& s) {
        return s.value("quest_rows") > 0;
    });
    guide2.image("./assets/images/share/reward/quest/gift.png", {1200, 300, 60, 60}).only_if([](const G& s) {
        return s.flag("chest");
    });
    // The marker depends on the activity gained by the rows below. From 300, two rows of 100 reach
    // 500 and it appears; from 100, one row gives 200 and it stays away.
    guide2.image("./assets/images/share/reward/quest/500.png", {1600, 300, 40, 40}).only_if([](const G& s) {
        return s.value("activity") >= 500;
    });
    // One row goes with each click, so the button stays up until all the rows are collected.
    g.on_click("guide2", "./assets/images/zh_CN/reward/quest/receive.png").then([](G& s) {
        --s.state["quest_rows"];
        s.state["activity"] += 100;
    });
    g.on_click("guide2", "./assets/images/share/reward/quest/gift.png").then([popup](G& s) {
        s.state["chest"] = 0;
        popup(s);
    });
    g.screen("pass2")
        .image("./assets/images/zh_CN/reward/pass/one_key_receive.png", {1500, 950, 200, 60})
        .only_if([](const G& s) { return s.flag("srpass"); });
    // This page collects without a pop-up; the button on the first page raises one.
    g.on_click("pass2", "./assets/images/zh_CN/reward/pass/one_key_receive.png").then([](G& s) {
        s.state["srpass"] = 0;
    });
    // The pass's first page with its lock: the one-key button there collects the rest.
    g.screen("pass1").image("./assets/images/share/reward/pass/lock.png", {300, 300, 40, 40}).only_if([](const G& s) {
        return s.flag("pass_lock");
    });
    g.screen("pass1")
        .image("./assets/images/zh_CN/reward/pass/one_key_receive.png", {1500, 950, 200, 60})
        .only_if([](const G& s) { return s.flag("pass_lock"); });
    g.on_click("pass1", "./assets/images/zh_CN/reward/pass/one_key_receive.png").then([popup](G& s) {
        s.state["pass_lock"] = 0;
        popup(s);
    });
    auto achievements = g.screen("achievement");
    achievements.image(kRed, {700, 40, 30, 30}).only_if([](const G& s) { return s.value("achievements") > 0; });
    // The claim button needs the category opened first and hides behind the pop-up, so the steps
    // have to be mark, claim, close, claim again.
    achievements.text("领取", {1700, 280, 100, 40}).only_if([](const G& s) {
        return s.flag("category") && s.value("achievements") > 0 && !s.flag("popup");
    });
    achievements.text("关闭", {800, 700, 100, 40}).only_if([](const G& s) { return s.flag("popup"); });
    g.on_click("achievement", kRed).then([](G& s) { s.state["category"] = 1; });
    g.on_click("achievement", "领取").then(popup);
    // The count falls on closing, not on claiming. A claim whose pop-up is never closed leaves the
    // achievement open.
    g.on_click("achievement", "关闭").then([](G& s) {
        s.state["popup"] = 0;
        --s.state["achievements"];
    });
    // Messages: a red mark while a conversation is unread; inside, the unread icon stays until three
    // answers were given, then the reward notice shows (unless this conversation has none).
    auto messages = g.screen("incoming_message");
    messages.image(kRed, {350, 300, 30, 30}).only_if([](const G& s) {
        return s.value("unread") > 0 && !s.flag("talking");
    });
    messages.image(kUnread, {350, 300, 30, 30}).only_if([](const G& s) { return s.flag("talking"); });
    messages.text("点击空白处关闭", {800, 500, 300, 40}).only_if([](const G& s) { return s.flag("popup"); });
    g.on_click("incoming_message", kRed).then([](G& s) {
        s.state["talking"] = 1;
        // Each conversation starts its own count, so answers from the one before do not shorten
        // it.
        s.state["answers"] = 0;
    });
    // Boxes 10 wide centred on the three x values at y = 720. A click in whichever box counts as
    // one answer; a click beside them does nothing, and the conversation never ends.
    for (int x_option : {980, 1080, 1190})
        g.on_click_at("incoming_message", {x_option - 5, 715, 10, 10})
            .when([](const G& s) { return s.flag("talking"); })
            .then([](G& s) {
                if (++s.state["answers"] < 3) return;
                s.state["talking"] = 0;
                --s.state["unread"];
                // Counts finished conversations from 1, before the check below. The fourth one to
                // end therefore looks for `reward_4`.
                ++s.state["conversation"];
                const bool rewarded = !s.flag("plain") || s.flag("reward_" + std::to_string(s.value("conversation")));
                if (rewarded) s.state["popup"] = 1;
            });
    g.on_click("incoming_message", "点击空白处关闭").then(close_popup);
}

// Counts only inputs that are exactly one downward scroll of 16 steps; each match adds 1.
int scrolls(const G& g) {
    int n = 0;
    for (const auto& i : g.inputs()) n += i == "scroll -1 x16";
    return n;
}

TEST(Rewards, EveryBadgeToItsRewardAndAHiddenBadgeLogged) {
    test::ScriptedTaskEnv env(kRewardDefaults);
    reward_scene(env.game);
    // Assist is the one badge left hidden. The quest numbers are chosen to reach the marker: 300 +
    // 2 * 100 = 500.
    env.game.state = {{"mail", 1},       {"assist", 0}, {"dispatch", 1},  {"quest_rows", 2}, {"chest", 1},
                      {"activity", 300}, {"srpass", 1}, {"pass_lock", 1}, {"unread", 1},     {"achievements", 2}};
    env.config().set_value("daily_tasks", nlohmann::json::parse(R"({"派遣委托或收取1次委托奖励": true})"));
    env.game.show("main");
    TaskContext ctx = env.context();
    Reward::start(ctx);
    EXPECT_EQ(env.game.value("mail"), 0);
    EXPECT_EQ(env.game.value("dispatch"), 0);
    EXPECT_EQ(env.game.value("srpass"), 0);
    EXPECT_EQ(env.game.value("pass_lock"), 0);
    // Mail, dispatch, the quest chest, the pass, the achievements and the message all raise the
    // shared flag on the way.
    EXPECT_EQ(env.game.value("popup"), 0);  // every reward pop-up was closed
    EXPECT_EQ(env.game.value("quest_rows"), 0);
    EXPECT_EQ(env.game.value("achievements"), 0);
    EXPECT_EQ(env.game.value("unread"), 0);
    EXPECT_TRUE(env.logged("未检测到支援奖励"));
    const auto visits = env.game.visits();
    // A hidden badge must save the trip: the page is not even opened.
    EXPECT_EQ(std::count(visits.begin(), visits.end(), "visa"), 0);
    EXPECT_TRUE(env.logged("领取了 2个 成就奖励"));
    // The 500 marker emptied the daily map (the dispatch entry was marked done before that).
    EXPECT_EQ(env.config().get_value("daily_tasks"), nlohmann::json::object());
    const auto sent = env.sent();
    // The order follows the rewards: mail, the daily result, then messages. Dispatch, pass and
    // achievements send nothing at this point.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].content, "邮件奖励已领取");
    EXPECT_EQ(sent[0].level, "all");
    EXPECT_TRUE(sent[0].image);
    EXPECT_EQ(sent[1].content, "每日实训已完成");
    EXPECT_EQ(sent[1].level, "all");
    EXPECT_EQ(sent[2].content, "完成短信奖励领取，共处理 1 个短信，成功领取了 1 次奖励");
}

TEST(Rewards, SpecificRewardsSwitchesAndTheQuestPageWithoutTheMarker) {
    test::ScriptedTaskEnv env(kRewardDefaults);
    reward_scene(env.game);
    env.game.state = {{"dispatch", 1}, {"quest_rows", 1}, {"activity", 100}, {"assist", 1}};
    env.config().set_value("daily_tasks", nlohmann::json::parse(R"({"派遣委托或收取1次委托奖励": true})"));
    env.game.show("main");
    TaskContext ctx = env.context();
    EXPECT_TRUE(Reward::start_specific(ctx, "dispatch"));
    // False marks the goal as done. The key itself stays in the map, which is emptied only when
    // the 500 marker is seen.
    EXPECT_EQ(env.config().get_value("daily_tasks")["派遣委托或收取1次委托奖励"], false);
    EXPECT_FALSE(Reward::start_specific(ctx, "dispatch"));  // the badge is gone
    EXPECT_TRUE(env.logged("未检测到委托奖励"));

    // The row is collected, but 100 + 100 = 200 shows no marker, so the call fails and the daily
    // result goes out as an error.
    EXPECT_FALSE(Reward::start_specific(ctx, "quest"));
    // This is the only message so far, so the dispatch reward before it sent none.
    ASSERT_EQ(env.sent().size(), 1u);
    EXPECT_EQ(env.sent()[0].content, "每日实训未完成");
    EXPECT_EQ(env.sent()[0].level, "error");

    EXPECT_FALSE(Reward::start_specific(ctx, "lottery"));
    EXPECT_TRUE(env.logged("未知的奖励类型: lottery"));

    // The badge is still up in the menu, so the refusal can come only from the switch, and the
    // gift must stay uncollected.
    env.config().set_value("reward_assist_enable", false);
    TaskContext off = env.context();
    EXPECT_FALSE(Reward::start_specific(off, "assist"));
    EXPECT_TRUE(env.logged("支援未开启"));
    EXPECT_EQ(env.game.value("assist"), 1);

    // `off` was built before this change and still has to obey it, so the setting must be read
    // when the reward is started.
    env.config().set_value("reward_enable", false);
    env.game.clear_inputs();
    Reward::start(off);
    EXPECT_FALSE(Reward::start_specific(off, "assist"));
    EXPECT_TRUE(env.logged("领取奖励未开启"));
    // The inputs were cleared just before, so this covers both calls: with the main switch off,
    // not even a step towards the menu is taken.
    EXPECT_TRUE(env.game.inputs().empty());
}

// The menu's dispatch badge is up while the page shows only the busy banner: the banner is a line
// the button search matches too, but it is no reward, so the daily goal stays open and the
// daily training's own call counts as failed.
TEST(Rewards, TheBusyBannerUnderTheDispatchBadgeIsNoReward) {
    test::ScriptedTaskEnv env(kRewardDefaults);
    reward_scene(env.game);
    env.game.state = {{"dispatch", 1}, {"dispatch_busy", 1}};
    // Kept for comparison, as the goal must come out of both calls exactly as it went in.
    const nlohmann::json open_goal = nlohmann::json::parse(R"({"派遣委托或收取1次委托奖励": true})");
    env.config().set_value("daily_tasks", open_goal);
    env.game.show("main");
    TaskContext ctx = env.context();
    EXPECT_FALSE(Reward::start_specific(ctx, "dispatch"));
    EXPECT_TRUE(env.logged("委托派遣中，目前没有可领取的奖励帕！")) << env.log_text();
    EXPECT_EQ(env.config().get_value("daily_tasks"), open_goal);
    // The whole reward task leaves it open too, and closes no reward pop-up that never came.
    Reward::start(ctx);
    EXPECT_EQ(env.config().get_value("daily_tasks"), open_goal);
    EXPECT_EQ(env.game.count_inputs("click " + kClose), 0);
}

TEST(Rewards, MessageLoopEndsAfterFourEmptyScrollsAndResetsItsRetriesAfterAReward) {
    struct Case {
        const char* name;
        // Keys that are left out count as 0. Without `plain` each conversation gives a reward;
        // with it, only those marked do.
        std::map<std::string, int> state;
        int unread_left, scrolls;
        std::string end_log;
        std::string sent;  // "" for nothing sent
    } cases[] = {
        {"nothing unread", {}, 0, 4, "消息列表已滚动至底部，未发现更多未读消息，流程结束", ""},
        // Three without a reward use three retries; the fourth's reward resets them, so the last
        // three fit too.
        {"retries reset by a reward",
         {{"unread", 7}, {"plain", 1}, {"reward_4", 1}},
         0,
         4,
         "消息列表已滚动至底部，未发现更多未读消息，流程结束",
         "完成短信奖励领取，共处理 7 个短信，成功领取了 1 次奖励"},
        {"retries used up",
         {{"unread", 7}, {"plain", 1}},
         3,
         0,
         "异常重试次数已耗尽（4 次），终止流程",
         "完成短信奖励领取，共处理 4 个短信，成功领取了 0 次奖励"},
    };
    // In the last case four conversations in a row give nothing, which uses up the four retries: 7
    // - 4 = 3 stay unread. No scroll happens, because an unread mark was in view each time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv env(kRewardDefaults);
        reward_scene(env.game);
        env.game.state = c.state;
        env.game.show("main");
        TaskContext ctx = env.context();
        // Called directly, not through `Reward`: with nothing unread the menu badge is hidden, and
        // the message page would never be reached that way.
        Message(ctx).start();
        EXPECT_EQ(env.game.value("unread"), c.unread_left);
        EXPECT_EQ(scrolls(env.game), c.scrolls);
        EXPECT_TRUE(env.logged(c.end_log)) << env.log_text();
        const auto sent = env.sent();
        // With no conversation handled, no summary may go out, not even one that reports zero.
        if (c.sent.empty()) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].content, c.sent);
            EXPECT_EQ(sent[0].level, "all");
        }
    }
}

// The answer points lie in the game's client area: a window away from the screen's origin and
// larger than the reference gets its answers at the same places of its picture.
TEST(Rewards, MessageAnswersInsideAClientAwayFromTheOrigin) {
    test::ScriptedTaskEnv env(kRewardDefaults);
    reward_scene(env.game);
    env.game.state = {{"unread", 1}};
    env.game.show("main");
    // The scale is 2560 / 1920 = 4 / 3. The answer point (1080, 720) of the reference lies on this
    // screen at 200 + 1440 = 1640 and 100 + 960 = 1060.
    test::ScaledClient wide(env.game, {2560, 1440}, {200, 100});
    // Built by hand so that the scaled client takes the place of the environment's own, while the
    // screen, config, logger, clock and hub stay shared.
    TaskContext ctx{wide, *env.screen, env.config(), env.logger, env.clock, env.hub};
    Message(ctx).start();
    EXPECT_EQ(env.game.value("unread"), 0) << env.log_text();
    // The count is reset only when a conversation is opened, so it still shows the three clicks
    // that hit their boxes.
    EXPECT_EQ(env.game.value("answers"), 3);
    EXPECT_TRUE(env.logged("成功领取一次对话奖励")) << env.log_text();
}

}  // namespace
}  // namespace kv
