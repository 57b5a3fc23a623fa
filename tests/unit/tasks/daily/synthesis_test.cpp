// The synthesiser chains and the three-star light cone sweeps on scripted screens.
#include "tasks/daily/synthesis.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "support/scripted_task_env.h"

namespace kv {
namespace {

using G = test::ScriptedGame;
using S = Synthesis;

// Drives the synthesis tasks against scripted screens whose images and texts appear or vanish with
// integers in the game's `state`. Clicks change those integers, so each step of a chain becomes
// possible once the step before it has been done. Two helpers script the synthesiser and the light
// cone bag; a test adds its own elements, runs the task from the main screen and then checks
// state, inputs, captures and log. State, config and log belong to one environment, so cases that
// must not affect each other build their own.
const char* kSynthesisDefaults = R"(daily_material_enable: true
asset_self_molding_resin_timestamp: 0
)";

// The synthesiser: filter → category → confirm, then the item list of that category.
void synthesiser(test::ScriptedTaskEnv& env) {
    G& g = env.game;
    auto m = g.screen("material");
    m.image(S::FILTER, {1700, 100, 60, 60});
    m.text("通用培养材料", {600, 400, 200, 40}).only_if([](const G& s) { return s.flag("filter"); });
    m.text("遗器培养材料", {600, 460, 200, 40}).only_if([](const G& s) { return s.flag("filter"); });
    // One confirm image serves both the filter panel and the synthesis dialog. The two click rules
    // below tell them apart by their `when` condition: with `filter` set the click closes the
    // panel, with `dialog` set it counts a synthesis.
    m.image(S::CONFIRM, {1100, 800, 160, 50}).only_if([](const G& s) { return s.flag("filter") || s.flag("dialog"); });
    g.on_click("material", S::FILTER).then([](G& s) { s.state["filter"] = 1; });
    g.on_click("material", "通用培养材料").then([](G& s) { s.state["category"] = 1; });
    g.on_click("material", "遗器培养材料").then([](G& s) { s.state["category"] = 2; });
    g.on_click("material", S::CONFIRM).when([](const G& s) { return s.flag("filter"); }).then([](G& s) { s.state["filter"] = 0; });
    m.image(S::NUCLEAR, {200, 200, 80, 80}).only_if([](const G& s) { return s.value("category") == 1; });
    m.image(S::NUCLEAR_SELECTED, {200, 200, 80, 80}).only_if([](const G& s) { return s.flag("picked"); });
    // `picked` records which item was chosen: 1 here, 2 for the resin. Both values count as set,
    // so the synthesis button serves both chains, while the resin's name and limit text need
    // exactly 2.
    g.on_click("material", S::NUCLEAR).then([](G& s) { s.state["picked"] = 1; });
    m.image(S::RESIN2, {200, 200, 80, 80}).only_if([](const G& s) { return s.value("category") == 2; });
    g.on_click("material", S::RESIN2).then([](G& s) { s.state["picked"] = 2; });
    m.text("自塑尘脂", {1100, 140, 150, 36}).only_if([](const G& s) { return s.value("picked") == 2; });
    m.text("已达上限", {1100, 850, 150, 36}).only_if([](const G& s) { return s.value("picked") == 2 && s.flag("at_limit"); });
    m.image(S::SYNTHESIS_BUTTON, {1600, 950, 200, 60}).only_if([](const G& s) { return s.flag("picked"); });
    g.on_click("material", S::SYNTHESIS_BUTTON).then([](G& s) { s.state["dialog"] = 1; });
    g.on_click("material", S::CONFIRM).when([](const G& s) { return s.flag("dialog"); }).then([](G& s) {
        s.state["dialog"] = 0;
        s.state["done"] += 1;
    });
    // The close button depends on a finished synthesis, so `closed` can be set only after `done`
    // has gone up.
    m.image(S::CLOSE, {900, 1000, 120, 40}).only_if([](const G& s) { return s.flag("done"); });
    g.on_click("material", S::CLOSE).then([](G& s) { s.state["closed"] = 1; });
    g.show("main");
}

TEST(Synthesis, MaterialRunsTheWholeChainAndIsOffWithItsSetting) {
    test::ScriptedTaskEnv env(kSynthesisDefaults);
    synthesiser(env);
    auto ctx = env.context();
    EXPECT_TRUE(S::material(ctx));
    EXPECT_EQ(env.game.value("done"), 1);
    EXPECT_TRUE(env.game.flag("closed"));
    EXPECT_TRUE(env.logged("合成材料完成"));

    env.config().set_value("daily_material_enable", false);
    // Drops the inputs of the successful run, so that the check for no input covers the disabled
    // call alone.
    env.game.clear_inputs();
    EXPECT_FALSE(S::material(ctx));
    EXPECT_TRUE(env.game.inputs().empty());
}

TEST(Synthesis, AMissingItemFailsTheMaterialChain) {
    test::ScriptedTaskEnv env(kSynthesisDefaults);
    synthesiser(env);
    env.game.clear_screen("material");
    // Only the filter icon comes back. No category text can appear, so the chain cannot get as far
    // as an item.
    env.game.screen("material").image(S::FILTER, {1700, 100, 60, 60});
    auto ctx = env.context();
    EXPECT_FALSE(S::material(ctx));
    EXPECT_TRUE(env.logged("合成材料失败"));
}

TEST(Synthesis, ResinAtItsLimitOrSynthesisedWritesItsTimestamp) {
    for (const bool at_limit : {true, false}) {
        SCOPED_TRACE(at_limit ? "at its limit" : "synthesised");
        test::ScriptedTaskEnv env(kSynthesisDefaults);
        synthesiser(env);
        env.game.state["at_limit"] = at_limit;
        auto ctx = env.context();
        EXPECT_TRUE(S::self_molding_resin(ctx));
        // The default is 0, so a positive value proves that the run wrote it, even at the limit
        // where nothing was synthesised.
        EXPECT_GT(env.config().get_value("asset_self_molding_resin_timestamp").get<double>(), 0);
        EXPECT_EQ(env.game.value("done"), at_limit ? 0 : 1);
        EXPECT_TRUE(env.logged(at_limit ? "自塑尘脂已达上限，无需合成" : "自塑尘脂合成完成"));
        // A message goes out for a real synthesis; reaching the limit is recorded in the log and
        // the timestamp without one.
        EXPECT_EQ(env.sent().size(), at_limit ? 0u : 1u);
    }
}

// bag_lc sorted by rarity, with badge `four` on cones whose rarity marks the test sets.
void cone_bag(test::ScriptedTaskEnv& env) {
    G& g = env.game;
    auto bag = g.screen("bag_lc");
    bag.image(S::FILTER, {1500, 60, 60, 60}).image(S::RARITY, {1600, 200, 120, 40}).image(S::DESCEND, {1600, 260, 120, 40});
    g.show("main");
}

TEST(Synthesis, NoThreeStarConeMeansFiveSweepsOfTwentyFiveNotches) {
    test::ScriptedTaskEnv env(kSynthesisDefaults);
    cone_bag(env);
    // A four-star cone under badge "four" is skipped.
    env.game.screen("bag_lc").image("./assets/images/share/lc/four.png", {300, 300, 100, 100});
    // The rarity mark is drawn on the bag screen itself, just below the cone, because clicking a
    // cone here leads to no other screen.
    env.game.screen("bag_lc").image(S::FOUR_RARITY, {310, 430, 60, 30});
    auto ctx = env.context();
    EXPECT_FALSE(S::lc3star_superimpose(ctx));
    EXPECT_EQ(env.game.count_inputs("scroll -1 x25"), 5);
    EXPECT_TRUE(env.logged("跳过4星、5星光锥"));
    EXPECT_TRUE(env.logged("光锥详情检测结果: 3星:False, 4星:True, 5星:False"));
}

// A sweep without a three-star cone costs one capture of the bag, one of each visited cone's
// rarity marks (all three read on it), and one more of the bag after each badge whose cones were
// clicked; a badge that matched nothing leaves the bag as captured.
TEST(Synthesis, ASweepCapturesTheBagOnlyAfterAClickAndEachConeOnce) {
    struct Cone {
        const char* badge;
        const char* rarity;
    };
    struct Case {
        const char* name;
        std::vector<Cone> cones;
        // One bag capture, plus one per cone, plus one per clicked badge that has another badge
        // after it. Two cones under "four" give 1 + 2 + 1 = 4, but under "one", the last badge, 1
        // + 2 = 3, as no later badge needs a fresh bag.
        int captures_per_sweep;
    };
    const std::string lc = "./assets/images/share/lc/";
    const std::vector<Case> cases = {
        {"an empty bag", {}, 1},
        {"two cones under the last badge", {{"one", S::FOUR_RARITY}, {"one", S::FIVE_RARITY}}, 1 + 2},
        {"two cones under the first badge", {{"four", S::FOUR_RARITY}, {"four", S::FIVE_RARITY}}, 1 + 2 + 1},
        {"one cone under the first badge, one under the last",
         {{"four", S::FIVE_RARITY}, {"one", S::FOUR_RARITY}},
         1 + 1 + 1 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv env(kSynthesisDefaults);
        cone_bag(env);
        G& g = env.game;
        auto bag = g.screen("bag_lc");
        for (std::size_t i = 0; i < c.cones.size(); ++i) {
            // Cones stand 200 apart, at x 300 and 500, each with its mark below it. Both marks are
            // on screen at once, yet each expected log line has a single True, so the mark read
            // must belong to the cone just visited.
            const int x = 300 + 200 * static_cast<int>(i);
            bag.image(lc + c.cones[i].badge + ".png", {x, 300, 100, 100})
                .image(c.cones[i].rarity, {x + 10, 430, 60, 30});
        }
        // Each sweep without a target ends on its 25 notches down: the captures counted there.
        std::vector<int> at_sweep_end;
        // The callback holds a reference to the local vector, which therefore has to stay alive
        // until the task call below has returned.
        g.on_wheel("bag_lc", -1, 25).then([&at_sweep_end](G& s) { at_sweep_end.push_back(s.captures()); });
        auto ctx = env.context();
        EXPECT_FALSE(S::lc3star_superimpose(ctx));
        ASSERT_EQ(at_sweep_end.size(), 5u);
        // Starts at the second sweep: the first total also holds whatever was captured on the way
        // from the main screen to the bag. Five totals give four differences.
        for (std::size_t i = 1; i < at_sweep_end.size(); ++i)
            EXPECT_EQ(at_sweep_end[i] - at_sweep_end[i - 1], c.captures_per_sweep) << "sweep " << i + 1;
        // The marks are told apart on the one capture.
        for (const auto& cone : c.cones) {
            // Wrapping one side in std::string compares the text of the paths rather than
            // pointers.
            const bool five = std::string(cone.rarity) == S::FIVE_RARITY;
            EXPECT_TRUE(env.logged(five ? "光锥详情检测结果: 3星:False, 4星:False, 5星:True"
                                        : "光锥详情检测结果: 3星:False, 4星:True, 5星:False"));
        }
        EXPECT_EQ(env.game.count_inputs("scroll -1 x25"), 5);
    }
}

TEST(Synthesis, ThreeStarConesAreSuperimposedUntilNoneIsLeftWithinTheSweepCap) {
    test::ScriptedTaskEnv env(kSynthesisDefaults);
    cone_bag(env);
    G& g = env.game;
    auto bag = g.screen("bag_lc");
    // The cone, its mark and the detail button share one condition, so all three vanish together
    // when the last cone is used up.
    bag.image("./assets/images/share/lc/three.png", {300, 300, 100, 100}).only_if([](const G& s) { return s.value("cones") > 0; });
    bag.image(S::THREE_RARITY, {310, 430, 60, 30}).only_if([](const G& s) { return s.value("cones") > 0; });
    bag.image(S::DETAIL, {1600, 900, 120, 40}).only_if([](const G& s) { return s.value("cones") > 0; });
    g.on_click("bag_lc", S::DETAIL).to("lc_detail");
    auto detail = g.screen("lc_detail");
    detail.image(S::SUPERIMPOSE, {100, 500, 100, 40}).image(S::AUTO_SUPERIMPOSE, {1500, 900, 160, 40});
    detail.image(S::SUPERIMPOSE_CONFIRM, {1100, 800, 160, 40}).image(S::LC_CLOSE, {900, 1000, 120, 40});
    // Closing the result is what uses up a cone. A run that never reaches this button leaves the
    // count as it was.
    g.on_click("lc_detail", S::LC_CLOSE).then([](G& s) { s.state["cones"] -= 1; });
    g.on_key("lc_detail", "esc", 3).to("bag_lc");
    g.state["cones"] = 3;
    auto ctx = env.context();
    // The result is false although three cones were superimposed, so false does not mean that
    // nothing was done.
    EXPECT_FALSE(S::lc3star_superimpose(ctx));
    EXPECT_EQ(g.value("cones"), 0);
    // Five is also the count for a bag with no three-star cone, so the sweeps that superimposed
    // something added no such scroll.
    EXPECT_EQ(env.game.count_inputs("scroll -1 x25"), 5);
    EXPECT_TRUE(env.logged("3星光锥叠加完成，继续查找"));

    // A cone that can never be superimposed keeps every sweep busy: the cap ends them.
    g.clear_screen("lc_detail");
    // Without the confirm and close images `cones` stays at 1, and the same cone is found again in
    // every sweep.
    g.screen("lc_detail").image(S::SUPERIMPOSE, {100, 500, 100, 40}).image(S::AUTO_SUPERIMPOSE, {1500, 900, 160, 40});
    g.state["cones"] = 1;
    g.show("main");
    EXPECT_FALSE(S::lc3star_superimpose(ctx));
    EXPECT_TRUE(env.logged("3星光锥叠加已达到 50 轮上限，停止查找"));
    EXPECT_TRUE(env.logged("没有进行叠加"));
}

}  // namespace
}  // namespace kv
