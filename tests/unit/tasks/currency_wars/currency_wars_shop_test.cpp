// The currency wars strategies on the scripted game: the shop routines with their refresh rules,
// the keep-set sales, the trailblazer setting, and the endless task's cache.

#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cw_fixture.h"

namespace kv {
namespace {

using test::CwCard;
using test::CwTest;

class CurrencyWarsShop : public CwTest {
protected:
    void costs() {
        scene.characters = {{"阿格莱雅", {"forward", "1"}}, {"藿藿", {"all", "1"}},     {"风堇", {"all", "2"}},
                            {"缇宝", {"all", "2"}},         {"花火", {"all", "2"}},     {"佩拉", {"all", "2"}},
                            {"希儿", {"forward", "3"}},     {"星期日", {"all", "3"}},   {"刻律德菈", {"all", "3"}},
                            {"符玄", {"all", "4"}},         {"银狼", {"all", "4"}},     {"瓦尔特", {"all", "5"}},
                            {"昔涟", {"all", "5"}},         {"星", {"forward", "4"}},   {"丹恒", {"forward", "3"}}};
    }
    std::vector<std::string> bought() const {
        std::vector<std::string> out;
        for (const auto& e : scene.events)
            if (e.rfind("buy ", 0) == 0) out.push_back(e.substr(4));
        return out;
    }
};

TEST_F(CurrencyWarsShop, AglaeaOnTheFirstStageBuysOnlyAglaea) {
    set("currencywars_strategy", "aglaea");
    costs();
    scene.offers = {{{"风堇"}, {"阿格莱雅"}, {"藿藿"}}, {{"阿格莱雅"}, {"缇宝"}}, {{"符玄"}}};
    scene.build();
    env.game.state["money"] = 5;
    env.game.show("cw_planning");
    auto w = war();
    w->buy_aglaea(true);
    // Bought 阿格莱雅, refreshed while money >= 3, bought her again and stopped below 3.
    EXPECT_EQ(bought(), (std::vector<std::string>{"阿格莱雅", "阿格莱雅"}));
    EXPECT_EQ(events("refresh"), 1);
    EXPECT_EQ(env.game.value("money"), 1);
    EXPECT_TRUE(w->has_tracked_character("阿格莱雅"));
    EXPECT_FALSE(w->has_tracked_character("风堇"));
    EXPECT_EQ(scene.events.front(), "shop open");
    EXPECT_EQ(scene.events.back(), "shop closed");
    EXPECT_TRUE(env.logged("尝试购买阿格莱雅"));
    EXPECT_EQ(scene.bench[0], "阿格莱雅");
    // The board was read again after the purchases.
    EXPECT_EQ(w->prepare_characters[0].name, "阿格莱雅");
    EXPECT_EQ(w->prepare_characters[0].money, 10);
}

TEST_F(CurrencyWarsShop, AglaeaCoreCompleteGoesOnToTheLateShop) {
    set("currencywars_strategy", "aglaea");
    costs();
    // The three-star mark first, then the core; the late shop buys 瓦尔特.
    scene.offers = {{{"阿格莱雅", true}, {"风堇"}, {"缇宝"}, {"藿藿"}, {"瓦尔特"}}};
    scene.build();
    env.game.state["money"] = 20;
    env.game.state["level"] = 8;
    env.game.show("cw_planning");
    auto w = war();
    w->current_stage = "2-4";
    w->current_level = 8;
    w->buy_aglaea();
    EXPECT_TRUE(w->has_aglaea_three_star);
    EXPECT_TRUE(w->allow_buy_experience);
    EXPECT_TRUE(env.logged("检测到阿格莱雅三星"));
    EXPECT_EQ(bought(), (std::vector<std::string>{"风堇", "缇宝", "藿藿", "瓦尔特"}));
    EXPECT_EQ(events("shop open"), 2);
    EXPECT_EQ(events("shop closed"), 2);
    EXPECT_EQ(events("refresh"), 0);
}

TEST_F(CurrencyWarsShop, LateShopRefreshesOnlyOnTheLastBossStage) {
    struct Case {
        std::string stage;
        int level, money;
        int refreshes;
    } cases[] = {{"2-4", 8, 20, 0}, {"3-7", 8, 20, 3}, {"2-4", 9, 20, 3}, {"3-7", 8, 6, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage + " " + std::to_string(c.money));
        test::ScriptedTaskEnv e(test::kCwDefaults + std::string("currencywars_strategy: aglaea\n"));
        test::CwScene s(e.game);
        s.characters = {{"瓦尔特", {"all", "5"}}, {"符玄", {"all", "4"}}, {"昔涟", {"all", "5"}}};
        // 符玄 first, 昔涟 after the second refresh; 瓦尔特 never: refreshes while money >= 7.
        s.offers = {{{"符玄"}}, {}, {{"昔涟"}}, {}};
        s.build();
        e.game.state["money"] = c.money;
        e.game.show("cw_planning");
        TaskContext context = e.context();
        CurrencyWars w(context);
        w.current_stage = c.stage;
        w.current_level = c.level;
        w.buy_aglaea2();
        EXPECT_EQ(std::count(s.events.begin(), s.events.end(), "refresh"), c.refreshes);
        EXPECT_EQ(std::count(s.events.begin(), s.events.end(), "buy 符玄"), 1);
        EXPECT_EQ(std::count(s.events.begin(), s.events.end(), "buy 昔涟"), c.refreshes >= 2 ? 1 : 0);
    }
}

TEST_F(CurrencyWarsShop, SeeleShopPhases) {
    set("currencywars_strategy", "seele");
    costs();
    scene.offers = {{{"希儿"}, {"希儿"}, {"瓦尔特"}, {"佩拉"}, {"丹恒"}}};
    scene.build();
    env.game.state["money"] = 20;
    env.game.show("cw_planning");
    auto w = war();
    w->current_level = 3;
    w->buy_seele();
    // Phase 1: 希儿 once per pass while offered, then the list once on one scan, and out.
    EXPECT_TRUE(env.logged("希儿策略购买阶段: 1"));
    EXPECT_EQ(bought(), (std::vector<std::string>{"希儿", "希儿", "瓦尔特", "佩拉"}));
    EXPECT_EQ(events("refresh"), 0);
    EXPECT_TRUE(w->has_seele);
    EXPECT_EQ(env.game.value("money"), 20 - 3 - 3 - 5 - 2);

    struct Case {
        bool seele, three;
        int level, money, phase, refreshes;
        bool three_star_offer;
    } cases[] = {
        {false, false, 6, 9, 2, 3, false},  // refreshes while money >= 5
        {true, false, 7, 7, 4, 3, false},   // while money >= 3
        {true, true, 9, 9, 6, 2, false},    // while money >= 7 and a name is missing
        {true, false, 3, 9, 3, 0, false},   // phase 3 leaves
        {false, false, 7, 9, 2, 0, true},   // the three-star mark changes the phase to 5: no refresh
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        test::ScriptedTaskEnv e(test::kCwDefaults + std::string("currencywars_strategy: seele\n"));
        test::CwScene s(e.game);
        s.offers = {{}, {}, {}, {}, {}, {}};
        if (c.three_star_offer) s.offers[0] = {{"希儿", true}};
        s.characters = {{"希儿", {"forward", "3"}}};
        s.build();
        e.game.state["money"] = c.three_star_offer ? 0 : c.money;
        e.game.show("cw_planning");
        TaskContext context = e.context();
        CurrencyWars w(context);
        w.current_level = c.level;
        w.has_seele = c.seele;
        w.has_seele_three_star = c.three;
        w.buy_seele();
        EXPECT_TRUE(e.logged("希儿策略购买阶段: " + std::to_string(c.phase)));
        EXPECT_EQ(std::count(s.events.begin(), s.events.end(), "refresh"), c.refreshes);
        EXPECT_EQ(w.has_seele_three_star, c.three || c.three_star_offer);
    }
}

TEST_F(CurrencyWarsShop, UnreadableMoneyBuysNothing) {
    set("currencywars_strategy", "aglaea");
    costs();
    scene.offers = {{{"阿格莱雅"}, {"风堇"}}};
    scene.build();
    env.game.clear_screen("cw_planning");
    env.game.screen("cw_planning").text("阿格莱雅", test::CwScene::card(0));
    env.game.show("cw_planning");
    auto w = war();
    w->buy_aglaea();
    EXPECT_TRUE(bought().empty());
    EXPECT_EQ(events("refresh"), 0);
    EXPECT_EQ(events("shop open"), 1);
    EXPECT_EQ(events("shop closed"), 1);
    EXPECT_TRUE(env.logged("未能识别到货币数量"));
}

TEST_F(CurrencyWarsShop, KeepSetsAndTheTrailblazer) {
    struct Case {
        std::string strategy, trailblazer;
        std::vector<std::string> sold;
        std::vector<std::string> front = {"阿格莱雅", "风堇", "", ""};
    } cases[] = {
        {"aglaea", "", {"星", "丹恒", "希儿", "希儿"}},
        {"aglaea", "  星 ", {"丹恒", "希儿", "希儿"}},
        {"seele", "", {"阿格莱雅", "星", "丹恒", "风堇"}},  // front, then the bench: outside the set, then duplicates
        {"seele", "星", {"阿格莱雅", "丹恒", "风堇"}},
        // 希儿 in front: her bench copies are kept (they make her three-star form), 风堇's is sold.
        {"seele", "星", {"丹恒", "风堇"}, {"希儿", "风堇", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strategy + " '" + c.trailblazer + "'");
        test::ScriptedTaskEnv e(test::kCwDefaults);
        e.config().set_value("currencywars_strategy", c.strategy);
        e.config().set_value("currencywars_remembrance_trailblazer_name", c.trailblazer);
        test::CwScene s(e.game);
        s.characters = {{"星", {"forward", "4"}}, {"丹恒", {"forward", "3"}}, {"希儿", {"forward", "3"}},
                        {"风堇", {"all", "2"}},   {"阿格莱雅", {"forward", "1"}}};
        s.front = c.front;
        s.bench = {"星", "丹恒", "希儿", "风堇", "希儿", "", "", "", ""};
        s.build();
        e.game.show("cw_planning");
        TaskContext context = e.context();
        CurrencyWars w(context);
        w.check_character_status();
        if (c.strategy == "aglaea") w.sell_characters_aglaea_strategy();
        else w.sell_characters_seele_strategy();
        std::vector<std::string> sold;
        for (const auto& ev : s.events)
            if (ev.rfind("sell ", 0) == 0) sold.push_back(ev.substr(5));
        EXPECT_EQ(sold, c.sold);
        for (std::size_t i = 0; i < s.bench.size(); ++i)
            EXPECT_EQ(w.prepare_characters[i].name.value_or(""), s.bench[i]) << i;
        // A sold duplicate stays tracked: the shop does not buy that name again this match.
        if (c.strategy == "seele") {
            EXPECT_TRUE(w.has_tracked_character("风堇"));
        }
    }
}

TEST_F(CurrencyWarsShop, SeeleFirstSeenInAPlanningTurnSellsAtOnce) {
    set("currencywars_strategy", "seele");
    costs();
    scene.front[0] = "丹恒";
    scene.offers = {{{"希儿"}}};
    scene.build();
    env.game.state["money"] = 3;
    env.game.show("cw_planning");
    auto w = war();
    w->check_main_screen();
    EXPECT_TRUE(env.logged("成功获得希儿"));
    EXPECT_TRUE(env.logged("首次获得希儿，立即出售多余角色"));
    EXPECT_TRUE(env.logged("前台角色 丹恒 不符合条件，尝试出售"));
    EXPECT_EQ(events("sell 丹恒"), 1);
    // 希儿 forced to the front: she stands in slot 0.
    EXPECT_EQ(scene.front[0], "希儿");
    EXPECT_EQ(scene.events.back(), "fight 1-1");
}

TEST_F(CurrencyWarsShop, EndlessTaskKeepsItsCacheAndStopsAfterThreeUnstartedPasses) {
    set("currencywars_strategy", "seele");
    costs();
    scene.front[0] = "希儿";
    scene.stages = {"1-1"};
    int matches = 0;
    scene.on_start = [&](test::CwScene& s) {
        if (++matches == 2) s.start_button = false;  // no third match can start
    };
    scene.build();
    // Each planning turn: has_seele and the cache size before the board is read (at the box
    // check), and has_seele after it (at the strategy's equipment, which comes after the shop,
    // here with nothing to buy).
    struct Turn {
        bool seele_before;
        std::size_t cache;
        std::optional<bool> seele_after;
    };
    std::vector<Turn> turns;
    CurrencyWars::Hooks hooks;
    hooks.check_box = [&](CurrencyWars& w) { turns.push_back({w.has_seele, w.character_info_cache.size(), {}}); };
    hooks.equip_seele = [&](CurrencyWars& w) {
        if (!turns.empty()) turns.back().seele_after = w.has_seele;
    };
    try {
        run_currency_wars_endless(ctx, hooks);
        ADD_FAILURE() << "the endless task returned";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "连续3次无法开始货币战争对局，结束任务");
    }
    EXPECT_EQ(matches, 2);
    ASSERT_EQ(turns.size(), 2u);
    // Each match starts without 希儿 known; the second reads her from the cache and still sets has_seele.
    EXPECT_FALSE(turns[0].seele_before);
    EXPECT_EQ(turns[0].cache, 0u);
    EXPECT_EQ(turns[0].seele_after, std::optional<bool>(true));
    EXPECT_FALSE(turns[1].seele_before);
    EXPECT_EQ(turns[1].cache, 1u);
    EXPECT_EQ(turns[1].seele_after, std::optional<bool>(true));
    EXPECT_TRUE(env.logged("识别到已知角色：希儿"));
    const auto sent = env.sent();
    ASSERT_EQ(sent.size(), 5u);  // two matches, three unstarted passes
    EXPECT_EQ(sent[0].content, "货币战争已完成");
    EXPECT_EQ(sent[4].content, "货币战争未完成");
    EXPECT_TRUE(env.logged("未找到开始对局按钮，结束任务"));
}

}  // namespace
}  // namespace kv
