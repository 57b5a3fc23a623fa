// Redemption codes entered on a scripted redemption screen: every answer of the game, the used
// list, the mail of an accepted code and the fetch of `get`.
#include "tasks/activity/redemption.h"

#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "support/http_server.h"
#include "support/scripted_task_env.h"

namespace kv {
namespace {

using G = test::ScriptedGame;

// Both lists start empty, and the mail reward is on, so an accepted code can be followed by
// collecting its mail.
const char* kRedemptionDefaults = R"(redemption_code: []
already_used_codes: []
reward_enable: true
reward_mail_enable: true
)";

const std::string kRed = "./assets/images/share/base/RedExclamationMark.png";
const std::string kReceiveAll = "./assets/images/zh_CN/reward/mail/receive_all.png";
const std::string kClose = "./assets/images/zh_CN/base/click_close.png";

// The game's answer for each code: 1 accepted, 2 expired, 3 invalid, 4 used, 5 no answer.
struct RedemptionScene {
    // Plays the redemption screen through a few state keys. Pasting looks the clipboard up in
    // `answers` and stores the result as `pending`; confirming moves it to `answer`, which makes
    // the matching text appear; a second confirm after success, or esc after anything else, goes
    // to the menu and clears the keys. The callbacks capture `this`, so the scene has to stay
    // alive, and at its address, while the game is in use.
    explicit RedemptionScene(test::ScriptedTaskEnv& env, std::map<std::string, int> answers,
                             bool paste_button = true, bool clear_button = true)
        : env(env), answers(std::move(answers)) {
        // Copying only fills the clipboard string; nothing reaches the game's state until the
        // paste button is clicked.
        env.copy_to_game = [this](const std::string& text) { clipboard = text; };
        auto r = env.game.screen("redemption");
        if (paste_button) r.image(Redemption::PASTE, {1300, 480, 60, 60});
        // Shows up only after a paste, so the task can take it as the sign that the text has
        // arrived in the field.
        if (clear_button) r.image(Redemption::CLEAR, {1200, 480, 60, 60}).only_if([](const G& g) { return g.flag("pasted"); });
        r.image(Redemption::CONFIRM, {1000, 700, 200, 60});
        const char* texts[] = {"兑换成功", "兑换码已过期", "无效的兑换码", "兑换码已被使用"};
        // Answers count from 1 and the texts from 0: answer 2 shows texts[1], the expired message.
        // Answer 5 matches none of the four, which is how a silent game is played.
        for (int i = 0; i < 4; ++i)
            r.text(texts[i], {800, 400, 300, 40}).only_if([i](const G& g) { return g.value("answer") == i + 1; });
        // A code missing from the map behaves like 5, no answer. `this->` is needed because the
        // constructor's parameter of the same name, already moved from, would otherwise hide the
        // member.
        env.game.on_click("redemption", Redemption::PASTE).then([this](G& g) {
            g.state["pasted"] = 1;
            const auto it = this->answers.find(clipboard);
            g.state["pending"] = it == this->answers.end() ? 5 : it->second;
        });
        // After a success `pasted` is still set, so the conditions of both confirm rules hold. The
        // narrower one, which closes the result and leaves the screen, is therefore registered
        // first.
        env.game.on_click("redemption", Redemption::CONFIRM).when([](const G& g) { return g.value("answer") == 1; }).to("menu").then(reset);
        // The first confirm after a paste reveals the answer; an accepted code also puts a mail in
        // the box. With nothing pasted neither rule applies.
        env.game.on_click("redemption", Redemption::CONFIRM).when([](const G& g) { return g.flag("pasted"); }).then([](G& g) {
            g.state["answer"] = g.value("pending");
            if (g.value("pending") == 1) g.state["mail"] = 1;
        });
        env.game.on_key("redemption", "esc").to("menu").then(reset);
        // The mail of an accepted code.
        env.game.screen("menu").image(kRed, {1840, 240, 40, 40}).only_if([](const G& g) { return g.flag("mail"); });
        env.game.screen("mail").image(kReceiveAll, {1500, 950, 200, 60}).only_if([](const G& g) { return g.flag("mail"); });
        env.game.on_click("mail", kReceiveAll).then([](G& g) {
            // Clearing the flag hides both the red mark on the menu and the receive button, so the
            // same mail cannot be counted twice.
            g.state["mail"] = 0;
            g.state["mails_collected"] += 1;
        });
        env.game.show("main");
    }
    // Leaves `mail` and `mails_collected` alone: the mail of an accepted code has to outlast the
    // return to the menu, where its red mark is shown.
    static void reset(G& g) {
        g.state["pasted"] = 0;
        g.state["answer"] = 0;
        g.state["pending"] = 0;
    }
    // Read from the config rather than kept by the scene, so it shows what the task has stored, in
    // stored order.
    std::vector<std::string> used() const {
        return env.config().get_value("already_used_codes").get<std::vector<std::string>>();
    }

    test::ScriptedTaskEnv& env;
    std::map<std::string, int> answers;
    std::string clipboard;
};

TEST(Redemption, EachAnswerOfTheGameIsLoggedAndOnlyAcceptedOrRefusedCodesAreUsed) {
    test::ScriptedTaskEnv env(kRedemptionDefaults);
    RedemptionScene scene(env, {{"GOOD", 1}, {"OLD", 2}, {"BAD", 3}, {"TAKEN", 4}, {"SILENT", 5}});
    // TAKEN is already listed before the run, so its refusal must not add it a second time.
    env.config().set_value("already_used_codes", nlohmann::json::array({"TAKEN"}));
    auto ctx = env.context();
    EXPECT_TRUE(Redemption(ctx).start(std::vector<std::string>{"GOOD", "OLD", "BAD", "TAKEN", "SILENT"}));

    // The stored entry stays in front and the others follow in the order they were tried. SILENT
    // is left out: without an answer it is not known to be spent.
    EXPECT_EQ(scene.used(), (std::vector<std::string>{"TAKEN", "GOOD", "OLD", "BAD"}));
    for (const char* line : {"兑换码使用成功: ", "兑换码已过期: ", "无效的兑换码: ", "兑换码已被使用: ",
                             "兑换码使用失败: ", "成功使用了1个兑换码: ", "GOOD"})
        EXPECT_TRUE(env.logged(line)) << line;
    EXPECT_TRUE(env.logged("(5/5)"));
    // Confirm after the accepted code, esc after each of the other four.
    EXPECT_EQ(env.game.count_inputs("key esc"), 4);
    EXPECT_EQ(env.game.value("mails_collected"), 1);
    // Without `send_notification` only the mail reward reports.
    const auto sent = env.sent();
    // Stops the test before sent[0] is read from an empty list.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].content, "邮件奖励已领取");
}

// A refused code is stored as used yet does not count as a success, so start returns false. With a
// button missing the game has given no answer, and the code stays out of the used list.
TEST(Redemption, NothingAcceptedGivesFalseAndMissingButtonsSkipTheCode) {
    struct Case {
        const char* name;
        bool paste, clear;
        std::vector<std::string> used;
    } cases[] = {
        {"refused only", true, true, {"TAKEN"}},
        {"no paste button", false, true, {}},
        {"no clear button", true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv env(kRedemptionDefaults);
        RedemptionScene scene(env, {{"TAKEN", 4}}, c.paste, c.clear);
        auto ctx = env.context();
        EXPECT_FALSE(Redemption(ctx).start(std::vector<std::string>{"TAKEN"}));
        EXPECT_EQ(scene.used(), c.used);
        EXPECT_TRUE(env.logged("没有成功使用任何兑换码"));
        // Confirm is clicked only when both buttons were found; without the clear button the task
        // stops after the paste.
        EXPECT_EQ(env.game.count_inputs("click " + std::string(Redemption::CONFIRM)), c.paste && c.clear ? 1 : 0);
        EXPECT_TRUE(env.sent().empty());
    }
}

// A copy that did not take leaves the code before it on the clipboard: pasting then would redeem
// that one again and report the new code as used.
TEST(Redemption, ACodeThatCannotBeCopiedIsNotPastedAndNotUsed) {
    test::ScriptedTaskEnv env(kRedemptionDefaults);
    RedemptionScene scene(env, {{"GOOD", 1}, {"LATER", 2}});
    // Replaces the hook set by the scene's constructor, so it has to come after it. When LATER
    // throws, the clipboard still holds GOOD.
    env.copy_to_game = [&scene](const std::string& text) {
        if (text == "LATER") throw std::runtime_error("复制到剪贴板失败");
        scene.clipboard = text;
    };
    auto ctx = env.context();
    EXPECT_TRUE(Redemption(ctx).start(std::vector<std::string>{"GOOD", "LATER"}));
    EXPECT_EQ(scene.used(), (std::vector<std::string>{"GOOD"}));
    // The single paste belongs to GOOD; the failed copy of LATER stops before the button is
    // clicked.
    EXPECT_EQ(env.game.count_inputs("click " + std::string(Redemption::PASTE)), 1);
    EXPECT_TRUE(env.logged("兑换码使用失败: "));
    EXPECT_TRUE(env.logged("复制到剪贴板失败"));
    EXPECT_TRUE(env.logged("成功使用了1个兑换码: "));
}

TEST(Redemption, StoredCodesAreUsedAndAnEmptyListWalksNowhere) {
    test::ScriptedTaskEnv env(kRedemptionDefaults);
    RedemptionScene scene(env, {{"GOOD", 1}});
    auto ctx = env.context();
    // Called without codes, start takes them from `redemption_code` in the config, which is still
    // empty here.
    EXPECT_FALSE(Redemption(ctx).start());
    EXPECT_TRUE(env.logged("兑换码列表为空, 跳过任务"));
    EXPECT_TRUE(env.game.inputs().empty());
    EXPECT_EQ(env.game.shown(), "main");

    // Stored codes already in the used list are still tried; one accepted again is no new success.
    env.config().set_value("redemption_code", nlohmann::json::array({"GOOD", "NEW"}));
    env.config().set_value("already_used_codes", nlohmann::json::array({"GOOD"}));
    // The paste callback looks at the member at the time of the click, so an answer added after
    // construction still counts.
    scene.answers["NEW"] = 1;
    EXPECT_TRUE(Redemption(ctx).start());
    // Two pastes show that GOOD was entered again although it is already in the used list.
    EXPECT_EQ(env.game.count_inputs("click " + std::string(Redemption::PASTE)), 2);
    EXPECT_EQ(scene.used(), (std::vector<std::string>{"GOOD", "NEW"}));
    EXPECT_TRUE(env.logged("成功使用了1个兑换码: "));
}

TEST(Redemption, GetRedeemsTheServersUnusedCodesAndNotifies) {
    test::ScriptedTaskEnv env(kRedemptionDefaults);
    // USED and GLOBALONE would be accepted if they were entered, so a filter that let either
    // through would change the counts and the used list below.
    RedemptionScene scene(env, {{"NEW", 1}, {"USED", 1}, {"GLOBALONE", 1}});
    env.config().set_value("already_used_codes", nlohmann::json::array({"USED"}));
    test::LoopbackServer server;
    const nlohmann::json list = nlohmann::json::array({
        {{"code", "USED"}, {"server", "cn"}, {"expires_at", nullptr}},
        {{"code", "NEW"}, {"server", "cn"}, {"expires_at", nullptr}},
        {{"code", "GLOBALONE"}, {"server", "global"}, {"expires_at", nullptr}},
        {{"code", "EXPIRED"}, {"server", "cn"}, {"expires_at", "2001-01-01T00:00:00Z"}},
    });
    server.on("GET", "/codes.json", test::ScriptedResponse{200, list.dump(), "application/json"});
    CodeListSources sources;
    sources.urls = {server.url("/codes.json")};
    // Does not exist, so a failed fetch has no local copy to fall back on.
    sources.local_copy = env.dir / "missing.json";

    auto ctx = env.context();
    // With no server type known, get gives up before it fetches the list, as the empty request log
    // shows.
    EXPECT_FALSE(Redemption(ctx, sources).get());
    EXPECT_TRUE(env.logged("无法判断游戏服务器类型，跳过兑换码任务"));
    EXPECT_TRUE(server.requests().empty());

    env.game_server = [] { return std::optional<std::string>("cn"); };
    auto ctx2 = env.context();
    EXPECT_TRUE(Redemption(ctx2, sources).get());
    // Of the four listed codes USED is already spent, GLOBALONE belongs to another server and
    // EXPIRED ended in 2001, which leaves one.
    EXPECT_TRUE(env.logged("当前服务器类型为国服，找到1个有效兑换码，开始尝试兑换"));
    EXPECT_EQ(scene.used(), (std::vector<std::string>{"USED", "NEW"}));
    const auto sent = env.sent();
    // One message for the redeemed codes, sent first, and one from the mail reward.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].content, "成功使用了1个兑换码: \nNEW\n");
    EXPECT_EQ(sent[0].level, "all");

    // Nothing left to redeem; an unreadable list is logged and counts as no codes.
    EXPECT_FALSE(Redemption(ctx2, sources).get());
    EXPECT_TRUE(env.logged("没有找到有效的兑换码"));
    // No answer is scripted for this path and the local copy is missing too, so the list cannot be
    // loaded. The error stays inside get, which returns false.
    sources.urls = {server.url("/gone.json")};
    EXPECT_FALSE(Redemption(ctx2, sources).get());
    EXPECT_TRUE(env.logged("获取兑换码失败: "));
}

}  // namespace
}  // namespace kv
