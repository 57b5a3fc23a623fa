// The weekly score, the score rewards and the quick ornament extraction on the scripted game,
// and the weekly gate with which `start` reads the score after its matches.

#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cw_fixture.h"
#include "support/env_guard.h"

namespace kv {
namespace {

using nlohmann::json;
using test::CwTest;
using test::ScriptedGame;
using Names = std::vector<std::string>;

const std::string kRedMark = "./assets/images/share/base/RedExclamationMark.png";
const std::string kClaimAll = "./assets/images/zh_CN/universe/one_key_receive.png";
const std::string kClickClose = "./assets/images/zh_CN/base/click_close.png";
const std::string kHandle = "./assets/images/share/power/trailblaze_power/button.png";
const std::string kPlus = "./assets/images/share/power/trailblaze_power/plus.png";
const std::string kConfirm = "./assets/images/zh_CN/base/confirm.png";

// Tests that need a single game use the env of the fixture; those that vary the screens themselves
// build a fresh environment for each case.
class CurrencyWarsScore : public CwTest {
protected:
    int keys(const std::string& key) const { return env.game.count_inputs("key " + key); }
};

TEST_F(CurrencyWarsScore, ScoreReadings) {
    // A full score needs both numbers to be 18000. A different maximum such as 20000 counts as
    // unreadable, as does the letter O in "1800O", while fullwidth digits are accepted as ordinary
    // ones.
    struct Case {
        std::optional<std::string> text;
        bool full;
        const char* log;
    };
    const std::vector<Case> cases = {
        {"12000/18000", false, "货币战争积分：12000 / 18000"},
        {"18000/18000", true, "已达到最高积分 18000，记录时间"},
        {"\uFF11\uFF18\uFF10\uFF10\uFF10/18000", true, "货币战争积分：18000 / 18000"},
        {"18000/20000", false, "无法解析货币战争积分: 18000/20000"},
        {"18000", false, "无法解析货币战争积分: 18000"},
        {"1/2/18000", false, "无法解析货币战争积分: 1/2/18000"},
        {"1800O/18000", false, "无法解析货币战争积分: 1800O/18000"},
        {std::nullopt, false, "未识别到货币战争积分"},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(none)"));
        set("currencywars_timestamp", 0);
        // Each case adds its text to the same home page and nothing removes it, so this value
        // selects which one is visible. In the last case no text belongs to the current value,
        // which makes the score missing.
        env.game.state["score_case"] = k;
        if (c.text)
            env.game.screen("currency_wars_homepage")
                .text(*c.text, {230, 982, 150, 30})
                .only_if([k](const ScriptedGame& g) { return g.value("score_case") == k; });
        // The condition above holds its own copy of k, so raising k here does not change the case
        // it was made for.
        ++k;
        env.game.show("currency_wars_homepage");
        EXPECT_EQ(war()->check_currency_wars_score(), c.full);
        EXPECT_TRUE(env.logged(c.log)) << c.log;
        // The timestamp was put back to 0 for this case, so a positive value can come from this
        // reading alone. It must be written for a full score and stay untouched for a partial or
        // unreadable one.
        EXPECT_EQ(env.config().get_double("currencywars_timestamp", -1) > 0, c.full);
    }
}

TEST_F(CurrencyWarsScore, StartReadsTheScoreOnTheWeeklyGateAndExtractsOnlyAfterAClaim) {
    // The weekly reset is a local time, so the zone is fixed for the test. Holding the guard in an
    // optional lets it end before the closing tzset, which makes the C library read the TZ that is
    // then in force.
    std::optional<test::EnvGuard> tz;
    tz.emplace();
    tz->set("TZ", "UTC");
    tzset();
    const double last_full = 1'767'589'200;   // Monday 2026-01-05 05:00
    const double next_reset = 1'768'190'400;  // Monday 2026-01-12 04:00
    // The score is read when now has reached the reset, the exact second included, whether or not
    // a reward was claimed. Extraction follows claimed and bonus together and does not look at the
    // gate: the first case extracts ten minutes before the reset without reading the score.
    struct Case {
        double now;
        bool claimed;
        bool bonus;
        int score_checks;
        int extractions;
    };
    const std::vector<Case> cases = {
        {next_reset - 600, true, true, 0, 1},
        {next_reset, false, true, 1, 0},
        {next_reset, true, false, 1, 0},
        {next_reset + 86400, true, true, 1, 1},
    };
    scene.start_button = false;  // no match starts: `start` goes straight on
    scene.build();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        env.clock.set_now(c.now);
        set("currencywars_timestamp", last_full);
        set("currencywars_bonus_enable", c.bonus);
        env.game.show("currency_wars_homepage");
        // Fresh counters for each case; the hooks hold references to them, and both outlive the
        // call to start.
        int checks = 0, extractions = 0;
        CurrencyWars::Hooks hooks;
        hooks.get_reward = [&](CurrencyWars&) { return c.claimed; };
        // The comma counts the call and then reports a score that is not full.
        hooks.check_currency_wars_score = [&](CurrencyWars&) { return ++checks, false; };
        hooks.process_ornament = [&](CurrencyWars&) { return ++extractions, true; };
        war(hooks)->start();
        // The failed start took fake time: the case before the reset is still before it.
        EXPECT_EQ(env.clock.now() < next_reset, c.now < next_reset);
        EXPECT_EQ(checks, c.score_checks);
        EXPECT_EQ(extractions, c.extractions);
    }
    tz.reset();
    // Needed after the guard has ended, since the C library would otherwise keep working with UTC
    // in later tests.
    tzset();
}

TEST_F(CurrencyWarsScore, RewardClaim) {
    // The home page's mark and "积分", the claim-all page, the close prompt; `missing` leaves one out.
    const std::vector<std::string> steps = {"mark", "score", "claim", "close", ""};
    // Each step is left out once, and the empty name is the complete run. A new environment per
    // round keeps clicks and messages from one round out of the counts of the next.
    for (const auto& missing : steps) {
        SCOPED_TRACE(missing.empty() ? "complete" : missing);
        test::ScriptedTaskEnv e(test::kCwDefaults);
        e.game.capture_cost = 0.01;
        auto home = e.game.screen("cw_home");
        if (missing != "mark") home.image(kRedMark, {60, 900, 30, 30});
        if (missing != "score") home.text("积分", {100, 960, 80, 40});
        e.game.on_click("cw_home", "积分").to("cw_score_rewards");
        auto rewards = e.game.screen("cw_score_rewards");
        if (missing != "claim") rewards.image(kClaimAll, {1500, 950, 200, 60});
        e.game.on_click("cw_score_rewards", kClaimAll).to("cw_claimed");
        if (missing != "close") e.game.screen("cw_claimed").image(kClickClose, {850, 950, 220, 40});
        e.game.on_click("cw_claimed", kClickClose).to("cw_score_rewards");
        e.game.show("cw_home");
        TaskContext ctx = e.context();
        CurrencyWars w(ctx);
        EXPECT_EQ(w.get_reward(), missing.empty());
        // Leaving by esc belongs to the complete run. When a step is missing, even the close
        // prompt after a successful claim click, no key is pressed and the result is false.
        EXPECT_EQ(e.game.count_inputs("key esc"), missing.empty() ? 1 : 0);
        const auto sent = e.sent();
        if (missing.empty()) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].content, "货币战争奖励已领取");
            EXPECT_EQ(sent[0].level, "all");
            EXPECT_TRUE(sent[0].image);
            // Closing leads back to the page that still shows the claim-all image, so a second
            // round of claiming would show up here as a second click.
            EXPECT_EQ(e.game.count_inputs("click " + kClickClose), 1);
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
}

// The guide's ornament extraction: "饰品提取", "前往提取", a list of instances in pages (the wheel
// turns a page), each with "提取" to its right, then the quantity slider and confirm.
struct Extraction {
    // The outer list is the pages and the inner one the rows of a page, from the top.
    std::vector<Names> pages = {{"星砂回廊", "蠹役饥肠"}};
    bool guide_type = true;
    bool handle = true;
    bool plus = true;
    bool back_to_guide = true;  // two esc presses after the extraction reach the guide
    // Rows lie 80 px apart, and the button shares the y of its name: row 1 has both at 520. Every
    // button carries the same text, so the height is what ties a button to its instance.
    static cv::Rect row(int k) { return {700, 440 + k * 80, 200, 40}; }
    static cv::Rect button(int k) { return {1300, 440 + k * 80, 80, 40}; }

    void build(ScriptedGame& g) {
        auto guide = g.screen("guide3");
        if (guide_type) guide.text("饰品提取", {300, 500, 150, 40});
        // Hidden until the type on the left has been clicked, so a guide without the type offers
        // no way forward.
        guide.text("前往提取", {800, 320, 160, 40}).only_if([](const ScriptedGame& s) {
            return s.flag("ornament_type");
        });
        g.on_click("guide3", "饰品提取").then([](ScriptedGame& s) { s.state["ornament_type"] = 1; });
        g.on_click("guide3", "前往提取").to("cw_extract").then([](ScriptedGame& s) { s.state["page"] = 0; });
        auto list = g.screen("cw_extract");
        for (int p = 0; p < static_cast<int>(pages.size()); ++p)
            for (int k = 0; k < static_cast<int>(pages[p].size()); ++k) {
                auto on_page = [p](const ScriptedGame& s) { return s.value("page") == p; };
                list.text(pages[p][k], row(k)).only_if(on_page);
                list.text("提取", button(k)).only_if(on_page);
                // Encodes the choice as 100 * page + row + 1: the second row of the first page is
                // 2, the first row of the fifth page is 401. The added one keeps 0 free for
                // nothing picked.
                g.on_click_at("cw_extract", button(k)).when(on_page).to("cw_quantity").then([p, k](ScriptedGame& s) {
                    s.state["picked"] = 100 * p + k + 1;
                });
            }
        // The page number has no upper bound; beyond the last page the list is simply empty.
        g.on_wheel("cw_extract", -1, 12).then([](ScriptedGame& s) { ++s.state["page"]; });
        auto quantity = g.screen("cw_quantity");
        if (handle) quantity.image(kHandle, {800, 600, 40, 40});
        if (plus) quantity.image(kPlus, {1200, 600, 40, 40});
        quantity.image(kConfirm, {1000, 800, 100, 50});
        g.on_drag("cw_quantity", {800, 600, 40, 40}, {1200, 600, 40, 40}).then([](ScriptedGame& s) {
            s.state["max"] = 1;
        });
        g.on_click("cw_quantity", kConfirm).to("cw_extracted").then([](ScriptedGame& s) { s.state["extracted"] = 1; });
        // The quantity page and the page after confirming both go back to the list, so two presses
        // reach the guide from either, whether or not the extraction went through.
        g.on_key("cw_quantity", "esc").to("cw_extract");
        g.on_key("cw_extracted", "esc").to("cw_extract");
        // The other screen has no reaction to esc, so once there, further presses change nothing
        // and the guide stays out of reach.
        g.on_key("cw_extract", "esc").to(back_to_guide ? "guide3" : "cw_elsewhere");
        g.show("guide3");
    }
};

TEST_F(CurrencyWarsScore, OrnamentExtraction) {
    // The build target goes before the configured instance when it is enabled and names one for
    // "饰品提取"; a missing type or an exception leaves the configured one in use. Escapes follow from
    // where the run stops: one from the list, two from the quantity page or after confirming, and
    // four when the guide does not appear after the first two.
    struct Case {
        const char* name;
        std::function<void(Extraction&)> scene;
        std::optional<std::string> configured;  // instance_names' "饰品提取"
        bool build_target;
        std::function<std::vector<std::pair<std::string, std::string>>()> target;
        bool result;
        int picked;  // 100 * page + row + 1; 0 for none
        int scrolls;
        int escapes;
        const char* log;
    };
    auto same = [](Extraction&) {};
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const std::vector<Case> cases = {
        {"the configured instance", same, "蠹役饥肠", false, nullptr, true, 2, 0, 2, "饰品提取完成，返回主界面"},
        {"the build target's instance", same, "星砂回廊", true,
         [] {
             return Pairs{{"拟造花萼（金）", "A"}, {"饰品提取", "蠹役饥肠"}};
         },
         true, 2, 0, 2, "使用培养目标副本: 蠹役饥肠"},
        {"a build target without the type keeps the configured one", same, "星砂回廊", true,
         [] {
             return Pairs{{"拟造花萼（金）", "蠹役饥肠"}};
         },
         true, 1, 0, 2, "开始位面饰品快速提取 - 星砂回廊"},
        {"a build target that cannot be read keeps the configured one", same, "星砂回廊", true,
         []() -> Pairs { throw std::runtime_error("boom"); }, true, 1, 0, 2, "获取培养目标副本失败: boom"},
        {"found after four scrolls",
         [](Extraction& x) {
             x.pages = {{"A"}, {"B"}, {"C"}, {"D"}, {"星砂回廊"}};
         },
         "星砂回廊", false, nullptr, true, 401, 4, 2, "饰品提取完成，返回主界面"},
        {"not found after the fifth miss",
         [](Extraction& x) { x.pages = {{"A"}, {"B"}, {"C"}, {"D"}, {"E"}, {"星砂回廊"}}; }, "星砂回廊", false, nullptr,
         false, 0, 5, 1, "未找到指定副本，结束任务"},
        {"no slider handle", [](Extraction& x) { x.handle = false; }, "星砂回廊", false, nullptr, false, 1, 0, 2,
         "饰品提取失败，返回主界面"},
        {"no plus button", [](Extraction& x) { x.plus = false; }, "星砂回廊", false, nullptr, false, 1, 0, 2,
         "饰品提取失败，返回主界面"},
        {"the guide not shown after the two presses", [](Extraction& x) { x.back_to_guide = false; }, "星砂回廊", false,
         nullptr, false, 1, 0, 4, "饰品提取失败，返回主界面"},
        {"the guide without the type", [](Extraction& x) { x.guide_type = false; }, "星砂回廊", false, nullptr, false,
         0, 0, 0, "前往饰品提取失败，结束任务"},
        {"no configured instance", same, std::nullopt, false, nullptr, false, 0, 0, 0, "未设置饰品提取副本，结束任务"},
        {"a blank configured instance, none in the build target", same, " ", true, [] { return Pairs{}; }, false, 0, 0,
         0, "未设置饰品提取副本，结束任务"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv e(test::kCwDefaults);
        e.game.capture_cost = 0.01;
        // Another type is present in each case, so an unset instance means a missing key and not
        // an empty setting.
        json names = {{"拟造花萼（金）", "A"}};
        if (c.configured) names["饰品提取"] = *c.configured;
        e.config().set_value("instance_names", names);
        e.config().set_value("build_target_enable", c.build_target);
        Extraction x;
        c.scene(x);
        x.build(e.game);
        TaskContext ctx = e.context();
        CurrencyWars w(ctx);
        w.build_target_instances = c.target;
        EXPECT_EQ(w.process_ornament(), c.result);
        EXPECT_EQ(e.game.value("picked"), c.picked);
        // Confirmed once the instance was picked and the slider moved.
        EXPECT_EQ(e.game.value("extracted"), c.picked != 0 && x.handle && x.plus ? 1 : 0);
        if (c.result) {
            EXPECT_EQ(e.game.value("max"), 1);  // the slider went to its plus button
        }
        // Five scrolls without a match is the limit: an instance on the fifth page takes four and
        // is found, one on the sixth page is given up.
        EXPECT_EQ(e.game.count_inputs("scroll -1 x12"), c.scrolls);
        EXPECT_EQ(e.game.count_inputs("key esc"), c.escapes);
        EXPECT_TRUE(e.logged(c.log)) << c.log;
        // The slider is moved by a drag, so nothing may still be held down at the end, on the
        // failing paths as well.
        EXPECT_TRUE(e.game.held().empty());
    }
}

}  // namespace
}  // namespace kv
