// The monthly ember purchases on a scripted exchange shop.
#include "tasks/daily/ember_exchange.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "support/scripted_task_env.h"

namespace kv {
namespace {

using G = test::ScriptedGame;

const char* kEmberDefaults = R"(refresh_hour: 4
asset_ember_special_pass_enable: false
asset_ember_special_pass_timestamp: 0
asset_ember_regular_pass_enable: false
asset_ember_regular_pass_timestamp: 0
asset_ember_tracks_of_destiny_enable: false
asset_ember_tracks_of_destiny_timestamp: 0
)";

const std::string kConfirm = EmberExchange::CONFIRM_IMAGE;
const std::string kPlus = EmberExchange::PLUS_BUTTON_IMAGE;

// A card: the name line at (x, 700) and, above it, the lines of `info` (only while `when`).
void card(G& g, int x, const std::string& name, std::vector<std::string> info, test::GameCondition when = {}) {
    auto shop = g.screen("ember");
    shop.text(name, {x, 700, 150, 36});
    if (when) shop.only_if(when);
    int y = 520;
    for (const auto& line : info) {
        shop.text(line, {x - 100, y, 170, 30});
        if (when) shop.only_if(when);
        y += 50;
    }
}

// menu → 商店 → 兑换商店 → the ember tab (selected after one click), three cards, the purchase
// dialog (plus adds to `qty`) and the success pop-up.
void shop_scene(test::ScriptedTaskEnv& env) {
    G& g = env.game;
    g.screen("menu").text("商店", {1400, 900, 80, 40});
    g.on_click("menu", "商店").to("shop");
    g.screen("shop").text("兑换商店", {300, 300, 160, 40});
    g.on_click("shop", "兑换商店").to("ember");
    g.screen("ember").text("余烬兑换", {600, 115, 120, 30}).colour({571, 110, 186, 42}, false).only_if([](const G& s) {
        return !s.flag("tab");
    });
    g.screen("ember").colour({571, 110, 186, 42}, true).only_if([](const G& s) { return s.flag("tab"); });
    g.on_click_at("ember", {571, 110, 186, 42}).then([](G& s) { s.state["tab"] = 1; });
    // Clicking a card's name opens the dialog for it.
    const std::pair<const char*, int> cards[] = {{"命运的足迹", 1}, {"星轨专票", 2}, {"星轨通票", 3}};
    for (const auto& [name, id] : cards)
        g.on_click("ember", name).to("buy").then([id = id](G& s) {
            s.state["item"] = id;
            s.state["qty"] = 1;
        });
    g.screen("buy").image(kConfirm, {1100, 720, 100, 40}).image(kPlus, {1000, 600, 40, 40});
    g.on_click("buy", kPlus).then([](G& s) { s.state["qty"] += 1; });
    g.on_click("buy", kConfirm).to("bought").then([](G& s) {
        s.state["bought_" + std::to_string(s.value("item"))] += s.value("qty");
    });
    g.on_key("buy", "esc").to("ember");
    g.screen("bought").text("点击空白处关闭", {800, 800, 300, 40});
    g.on_click("bought", "点击空白处关闭").to("ember");
    for (const char* id : {"ember", "shop"}) g.on_key(id, "esc").to("menu");
    g.on_wheel("ember", -1, 120).then([](G& s) { s.state["bottom"] = 1; });
    g.show("main");
}

double stamp(test::ScriptedTaskEnv& env, const char* key) { return env.config().get_value(key).get<double>(); }

TEST(EmberExchange, TracksOfDestinyAtTwoOfTwoIsBoughtWithOnePlusClick) {
    test::ScriptedTaskEnv env(kEmberDefaults);
    env.config().set_value("asset_ember_tracks_of_destiny_enable", true);
    shop_scene(env);
    card(env.game, 900, "命运的足迹", {"超值", "可兑换：2/2"});
    auto ctx = env.context();
    EXPECT_TRUE(EmberExchange::start(ctx));
    EXPECT_EQ(env.game.value("bought_1"), 2);
    EXPECT_EQ(env.game.count_inputs("click " + kPlus), 1);
    EXPECT_GT(stamp(env, "asset_ember_tracks_of_destiny_timestamp"), 0);
    EXPECT_EQ(stamp(env, "asset_ember_special_pass_timestamp"), 0);
    EXPECT_EQ(stamp(env, "asset_ember_regular_pass_timestamp"), 0);
    const auto sent = env.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].content, "余烬兑换购买成功：命运的足迹");
    EXPECT_EQ(env.game.shown(), "main");
}

TEST(EmberExchange, AWrongLimitAndASoldOutCardGetASecondLookAfterTheScroll) {
    test::ScriptedTaskEnv env(kEmberDefaults);
    env.config().set_value("asset_ember_special_pass_enable", true);
    env.config().set_value("asset_ember_regular_pass_enable", true);
    shop_scene(env);
    // Top of the list: the special pass read as 5/6; after the scroll its real card, 3/5.
    card(env.game, 600, "星轨专票", {"超值", "可兑换 5/6"}, [](const G& g) { return !g.flag("bottom"); });
    card(env.game, 600, "星轨专票", {"超值", "可兑换 ： 3 ／ 5"}, [](const G& g) { return g.flag("bottom"); });
    card(env.game, 1200, "星轨通票", {"已售罄"});
    auto ctx = env.context();
    EXPECT_TRUE(EmberExchange::start(ctx));
    EXPECT_TRUE(env.logged("星轨专票」识别到的上限为 6，预期为 5，跳过"));
    EXPECT_TRUE(env.logged("检测到未命中商品：星轨专票、星轨通票，准备下滚后补扫"));
    EXPECT_TRUE(env.logged("「星轨通票」已售罄，本月视为已处理"));
    EXPECT_EQ(env.game.count_inputs("scroll -1 x120"), 1);
    EXPECT_EQ(env.game.value("bought_2"), 3);
    EXPECT_EQ(env.game.value("bought_3"), 0);
    EXPECT_GT(stamp(env, "asset_ember_special_pass_timestamp"), 0);
    EXPECT_GT(stamp(env, "asset_ember_regular_pass_timestamp"), 0);
}

// A card that still shows its count at 0: marked sold out it is the month's business done after the
// second look; without the mark it is a misread card, tried again at the next run.
TEST(EmberExchange, ACountOfZeroCountsAsSoldOutOnlyOnASoldOutCard) {
    struct Case {
        const char* name;
        std::vector<std::string> info;
        bool result;
        const char* line;
        bool stamped;
    } cases[] = {
        {"sold out", {"已售罄", "可兑换：0/5"}, true, "「星轨通票」可兑换数量为 0，但识别到已售罄，视为本月已处理", true},
        {"not marked", {"超值", "可兑换：0/5"}, false, "「星轨通票」下滚补扫后仍未完成，本次不记录时间", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv env(kEmberDefaults);
        env.config().set_value("asset_ember_regular_pass_enable", true);
        shop_scene(env);
        card(env.game, 1200, "星轨通票", c.info);
        auto ctx = env.context();
        EXPECT_EQ(EmberExchange::start(ctx), c.result);
        // The first look never takes a card as sold out: it goes on the list for the second.
        EXPECT_TRUE(env.logged("「星轨通票」当前可兑换数量为 0，跳过"));
        EXPECT_TRUE(env.logged("检测到未命中商品：星轨通票，准备下滚后补扫"));
        EXPECT_TRUE(env.logged(c.line));
        EXPECT_EQ(env.logged("「星轨通票」已售罄，本月视为已处理"), c.stamped);
        EXPECT_EQ(stamp(env, "asset_ember_regular_pass_timestamp") > 0, c.stamped);
        EXPECT_EQ(env.game.value("bought_3"), 0);
        EXPECT_EQ(env.game.shown(), "main");
    }
}

TEST(EmberExchange, NothingDueOrNothingEnabledWalksNowhere) {
    struct Case {
        const char* name;
        bool enabled;
        double timestamp;
        bool result;
        const char* line;
    } cases[] = {
        {"not due", true, -1, true, "余烬兑换每月自动购买尚未刷新"},
        {"off", false, 0, false, "余烬兑换每月自动购买未开启"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv env(kEmberDefaults);
        shop_scene(env);
        env.config().set_value("asset_ember_regular_pass_enable", c.enabled);
        // Not due: bought an hour ago on the fake clock.
        env.config().set_value("asset_ember_regular_pass_timestamp", c.timestamp < 0 ? env.clock.now() - 3600 : 0.0);
        auto ctx = env.context();
        EXPECT_EQ(EmberExchange::start(ctx), c.result);
        EXPECT_TRUE(env.logged(c.line));
        EXPECT_TRUE(env.game.inputs().empty());
    }
}

TEST(EmberExchange, TheCountPatternTakesBothColonsAndSlashes) {
    using Lines = std::vector<std::string>;
    using Count = std::optional<std::pair<int, int>>;
    EXPECT_EQ(EmberExchange::exchange_count(Lines{"可兑换：2/2"}), Count({2, 2}));
    EXPECT_EQ(EmberExchange::exchange_count(Lines{"可兑换:1／5"}), Count({1, 5}));
    EXPECT_EQ(EmberExchange::exchange_count(Lines{"超值", "可兑换 4 / 5"}), Count({4, 5}));
    EXPECT_EQ(EmberExchange::exchange_count(Lines{"可兑换", "3/5"}), Count({3, 5}));  // split over two lines
    EXPECT_EQ(EmberExchange::exchange_count(Lines{"兑换 3/5"}), std::nullopt);
}

}  // namespace
}  // namespace kv
