// The strategies' item equipping on the scripted game: an item bar and the carry on front slot 0
// (cw_items.h); each case sets the plan's counts and the bar, runs one pass and looks at what
// reached the carry, the counts, the flags and the missing basic items.

#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cw_fixture.h"
#include "cw_forwarding.h"
#include "cw_items.h"

namespace kv {
namespace {

using nlohmann::json;
using Items = std::vector<std::string>;

// One case's game: a fresh scripted game with the bar, and an object on it.
struct Bench {
    // ctx is initialised from env, which works because env is declared before it below; members
    // are built in declaration order, not in the order of this list.
    Bench() : ctx(env.context()) { env.game.capture_cost = 0.01; }
    // A new object with `carry` standing on front slot 0 (empty: off the board).
    std::unique_ptr<CurrencyWars> war(const std::string& carry) {
        auto w = std::make_unique<CurrencyWars>(ctx);
        // All four front slots exist but have empty names. An empty `carry` leaves them so, which
        // makes the equip passes log that the position was not found and skip.
        w->forward_characters.assign(4, {});
        if (!carry.empty()) w->forward_characters[0].name = carry;
        return w;
    }
    // What is left in the bar, sorted.
    Items left() const {
        Items out;
        // An emptied slot stays in the bar as an empty string, so it is skipped here and never
        // counts as an item left over.
        for (const auto& i : items.bar)
            if (!i.empty()) out.push_back(i);
        std::sort(out.begin(), out.end());
        return out;
    }
    test::ScriptedTaskEnv env{test::kCwDefaults};
    test::CwItems items{env.game};
    TaskContext ctx;
};

// The carry collects shoe points up to four: a shoe gives one, boots give two, and the wrench sets
// the points back to zero. Boots that would pass four need the wrench first. From 3 points, a shoe
// makes 4, while the wrench and then boots end at 2.
TEST(CurrencyWarsEquip, AglaeaPlan) {
    struct Case {
        const char* name;
        // Points the carry starts with, not a number of items: one pair of boots alone raises this
        // from 2 to 4.
        int shoe_count;
        bool three_star;
        // Short ids in slot order, which does not decide the order of use: with boots before the
        // wrench in the bar, the wrench still goes first.
        Items bar;
        // Display names offered on using a token, the same list for each token of the case. 反重力皮靴
        // arrives in the bar as boots, 轮滑鞋 as shoe and 螺旋桨 as propeller. Boots are taken wherever
        // they stand in the list; without them the first option is.
        Items token_options;
        Items carry;  // in the order dragged
        int shoe_after;
        bool propeller;
        Items left;     // sorted
        Items smelted;  // basic items the furnace was used on
        // Null where the pass is expected to use nothing, so there is no line to look for.
        const char* log;
    };
    // Two of these depend on subtle counting. From 1 point the first token's boots bring the
    // reckoning to 3, still under four, so the second token is used too; fitting then stops at 3
    // because another pair would make 5. In the furnace case the bar holds e5 before e3, yet e3 is
    // smelted: the search goes by item number, not by slot. The e7 that is left over is what the
    // furnace gave back.
    const std::vector<Case> cases = {
        {"shoe points 3, boots but no wrench: the shoe completes the four points",
         3,
         false,
         {"boots", "shoe", "propeller"},
         {},
         {"shoe", "propeller"},
         4,
         true,
         {"boots"},
         {},
         "未检测到拆装扳手，无法拆除已有装备，跳过装备反重力皮靴"},
        {"two tokens from 0 points: both take boots, both are fitted",
         0,
         false,
         {"token", "token"},
         {"螺旋桨", "反重力皮靴"},
         {"boots", "boots"},
         4,
         false,
         {},
         {},
         "成功使用好运令牌，获得了反重力皮靴"},
        {"two tokens from 1 point: both take boots, the second waits for a wrench",
         1,
         false,
         {"token", "token"},
         {"反重力皮靴"},
         {"boots"},
         3,
         false,
         {"boots"},
         {},
         "检测到反重力皮靴，尝试装备反重力皮靴"},
        {"two tokens from 2 points: the first choice ends the token stage",
         2,
         false,
         {"token", "token"},
         {"反重力皮靴"},
         {"boots"},
         4,
         false,
         {"token"},
         {},
         "检测到好运令牌，尝试使用好运令牌"},
        {"a token without boots on offer takes its first option",
         0,
         false,
         {"token"},
         {"螺旋桨", "轮滑鞋"},
         {"propeller"},
         0,
         true,
         {},
         {},
         "检测到螺旋桨，尝试装备螺旋桨"},
        {"the wrench, then the boots",
         3,
         false,
         {"boots", "wrench"},
         {},
         {"wrench", "boots"},
         2,
         false,
         {},
         {},
         "检测到拆装扳手，尝试使用拆装扳手"},
        {"at most four shoes",
         0,
         false,
         {"shoe", "shoe", "shoe", "shoe", "shoe"},
         {},
         {"shoe", "shoe", "shoe", "shoe"},
         4,
         false,
         {"shoe"},
         {},
         "检测到轮滑鞋，尝试装备轮滑鞋"},
        {"projectors before the three-star form, the perfect one first",
         4,
         false,
         {"projector", "projector2", "projector"},
         {},
         {"projector2", "projector", "projector"},
         4,
         false,
         {},
         {},
         "检测到完美投影仪，尝试使用"},
        {"no projector once three-star", 4, true, {"projector"}, {}, {}, 4, false, {"projector"}, {}, nullptr},
        {"the furnace on the first of e1 to e7 in the bar",
         0,
         false,
         {"stove", "e5", "e3"},
         {},
         {},
         0,
         false,
         {"e5", "e7"},
         {"e3"},
         "检测到冶金炉，尝试使用冶金炉"},
        {"no furnace with four points", 4, false, {"stove", "e3"}, {}, {}, 4, false, {"e3", "stove"}, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new game for each case, so that counts, bar, inputs and log lines of one case cannot
        // satisfy the checks of the next.
        Bench b;
        b.items.bar = c.bar;
        b.items.token_options = c.token_options;
        b.items.build();
        // The name has to be the one equip_aglaea() looks for on the board; with another name the
        // pass would skip and the carry would receive nothing.
        auto w = b.war("阿格莱雅");
        w->shoe_count = c.shoe_count;
        w->has_aglaea_three_star = c.three_star;
        w->equip_aglaea();
        EXPECT_EQ(b.items.carry, c.carry);
        EXPECT_EQ(w->shoe_count, c.shoe_after);
        EXPECT_EQ(w->propeller_count, c.propeller ? 1 : 0);
        // Other characters may take weapons once both halves of the plan are met. Four points
        // without the propeller, or the propeller at 0 points, keep the flag off; the first case
        // alone turns it on.
        EXPECT_EQ(w->allow_equip_weapons, c.shoe_after >= 4 && c.propeller);
        EXPECT_EQ(b.left(), c.left);
        EXPECT_EQ(b.items.smelted, c.smelted);
        if (c.log) {
            EXPECT_TRUE(b.env.logged(c.log)) << c.log;
        }
        // Every drag must have let go of the mouse by the end of the pass, also in cases where
        // items were skipped.
        EXPECT_TRUE(b.env.game.held().empty());
    }
}

// The plan is two 火力风暴潮 (firestorm) and one 高周波电锯 (chainsaw). Each can come ready from the bar,
// from a token, or from two basic items: shoe with e7 makes a firestorm, e1 with e7 a chainsaw.
// Both recipes compete for e7.
TEST(CurrencyWarsEquip, SeelePlan) {
    struct Case {
        const char* name;
        int firestorms;
        int chainsaws;
        Items bar;
        Items token_options;
        bool e7_vanishes;  // the 折叠小刀 leaves the bar when the first item reaches the carry
        // An item made on the carry shows up as its two basic items, since each is dragged there
        // by itself: shoe then e7 adds two entries here but one to the firestorm count.
        Items carry;
        int firestorms_after;
        int chainsaws_after;
        // Display names, not bar ids: 轮滑鞋 is shoe, 幸运星 is e1 and 折叠小刀 is e7.
        Items missing;  // the missing basic items afterwards, sorted
        Items left;     // sorted
        Items smelted;
        const char* log;
    };
    // In the last case e1 is passed over by the furnace because the chainsaw needs it. Smelting e4
    // yields e7, and the same pass then joins e1 and e7, taking the chainsaws from 0 to 1 and
    // leaving the bar empty. In the vanishing case the shoe is already spent when e7 is found
    // gone, so the bar ends empty while the firestorm count stays 0.
    const std::vector<Case> cases = {
        {"ready items",
         0,
         0,
         {"firestorm", "chainsaw", "firestorm"},
         {},
         false,
         {"firestorm", "firestorm", "chainsaw"},
         2,
         1,
         {},
         {},
         {},
         "检测到高周波电锯，尝试装备给希儿"},
        {"a ready one, then one made of 轮滑鞋 and 折叠小刀",
         0,
         1,
         {"shoe", "e7", "firestorm"},
         {},
         false,
         {"firestorm", "shoe", "e7"},
         2,
         1,
         {},
         {},
         {},
         "尝试合成火力风暴潮（轮滑鞋+折叠小刀）"},
        {"the chainsaw made of 幸运星 and 折叠小刀",
         2,
         0,
         {"e1", "e7"},
         {},
         false,
         {"e1", "e7"},
         2,
         1,
         {},
         {},
         {},
         "尝试合成高周波电锯（幸运星+折叠小刀）"},
        {"only 轮滑鞋: 折叠小刀 is missing",
         0,
         1,
         {"shoe"},
         {},
         false,
         {},
         0,
         1,
         {"折叠小刀"},
         {"shoe"},
         {},
         "缺少合成火力风暴潮的材料"},
        {"only 折叠小刀: 轮滑鞋 and 幸运星 are missing",
         0,
         0,
         {"e7"},
         {},
         false,
         {},
         0,
         0,
         {"幸运星", "轮滑鞋"},
         {"e7"},
         {},
         "缺少合成高周波电锯的材料"},
        {"the second item gone when looked for again: no drag, no count",
         0,
         1,
         {"shoe", "e7"},
         {},
         true,
         {"shoe"},
         0,
         1,
         {"折叠小刀"},
         {},
         {},
         "缺少合成火力风暴潮的材料"},
        {"with two 火力风暴潮 on, the token takes 高周波电锯 offered second",
         2,
         0,
         {"token"},
         {"火力风暴潮", "高周波电锯"},
         false,
         {"chainsaw"},
         2,
         1,
         {},
         {},
         {},
         "使用好运令牌选择了高周波电锯"},
        {"the token takes 火力风暴潮 while it is needed",
         1,
         1,
         {"token"},
         {"高周波电锯", "火力风暴潮"},
         false,
         {"firestorm"},
         2,
         1,
         {},
         {},
         {},
         "使用好运令牌选择了火力风暴潮"},
        {"a complete plan uses no token",
         2,
         1,
         {"token"},
         {"火力风暴潮"},
         false,
         {},
         2,
         1,
         {},
         {"token"},
         {},
         "希儿装备齐全，允许为其他角色装备武器"},
        {"the furnace only on e2 to e6",
         2,
         0,
         {"stove", "e1", "e4"},
         {},
         false,
         {"e1", "e7"},
         2,
         1,
         {},
         {},
         {"e4"},
         "检测到冶金炉，尝试使用冶金炉"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        b.items.bar = c.bar;
        b.items.token_options = c.token_options;
        if (c.e7_vanishes)
            b.items.after_drag = [](test::CwItems& items, const std::string&) {
                // The slot is blanked rather than erased, so the other items keep their positions
                // in the bar.
                std::replace(items.bar.begin(), items.bar.end(), std::string("e7"), std::string());
            };
        b.items.build();
        auto w = b.war("希儿");
        w->seele_firestorm_count = c.firestorms;
        w->seele_chainsaw_count = c.chainsaws;
        w->equip_seele();
        EXPECT_EQ(b.items.carry, c.carry);
        EXPECT_EQ(w->seele_firestorm_count, c.firestorms_after);
        EXPECT_EQ(w->seele_chainsaw_count, c.chainsaws_after);
        // The flag follows the totals, not what this pass did: starting from 2 and 1 it is set
        // although nothing is dragged.
        EXPECT_EQ(w->allow_seele_equip_weapons, c.firestorms_after >= 2 && c.chainsaws_after >= 1);
        // The names are copied in the container's own order with no sort here, so each expected
        // list has to be written in that order, 幸运星 before 轮滑鞋.
        EXPECT_EQ(Items(w->seele_missing_basic_equips.begin(), w->seele_missing_basic_equips.end()), c.missing);
        EXPECT_EQ(b.left(), c.left);
        EXPECT_EQ(b.items.smelted, c.smelted);
        if (c.log) {
            EXPECT_TRUE(b.env.logged(c.log)) << c.log;
        }
        EXPECT_TRUE(b.env.game.held().empty());
    }
}

// A basic item is reported missing when its partner lies in the bar and the product is still
// needed. A lone shoe therefore asks for 折叠小刀 but not for 幸运星, while a lone e7 asks for both of
// its partners.
TEST(CurrencyWarsEquip, CarryOffTheBoard) {
    // 希儿 not deployed: nothing is dragged, the bar says which basic items the plan lacks.
    struct Case {
        Items bar;
        int firestorms;
        int chainsaws;
        // Seeds the set as if left by an earlier pass, to show which entries are withdrawn.
        Items missing_before;
        Items missing;  // sorted
    };
    // The first row starts with 轮滑鞋 missing; the shoe in the bar removes it and adds 折叠小刀. In the
    // fifth row the chainsaw is already on, so its recipe is not looked at and the seeded 幸运星
    // stays. The last row has a complete plan and reports nothing.
    const std::vector<Case> cases = {
        {{"shoe"}, 0, 0, {"轮滑鞋"}, {"折叠小刀"}},     {{"e7"}, 0, 0, {"折叠小刀"}, {"幸运星", "轮滑鞋"}},
        {{"e1", "e7"}, 0, 0, {}, {"轮滑鞋"}},           {{"e1"}, 2, 0, {}, {"折叠小刀"}},
        {{"shoe", "e7"}, 0, 1, {"幸运星"}, {"幸运星"}}, {{"shoe"}, 2, 1, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bar));
        Bench b;
        b.items.bar = c.bar;
        b.items.build();
        auto w = b.war("");
        w->seele_firestorm_count = c.firestorms;
        w->seele_chainsaw_count = c.chainsaws;
        w->seele_missing_basic_equips.insert(c.missing_before.begin(), c.missing_before.end());
        w->equip_seele();
        EXPECT_EQ(Items(w->seele_missing_basic_equips.begin(), w->seele_missing_basic_equips.end()), c.missing);
        EXPECT_TRUE(b.items.carry.empty());
        const auto in = b.env.game.inputs();
        // Stricter than the empty carry above: `rfind` at position 0 is a prefix test, so even a
        // press that never reached the carry would fail here.
        EXPECT_TRUE(std::none_of(in.begin(), in.end(), [](const std::string& i) { return i.rfind("down", 0) == 0; }));
        EXPECT_TRUE(b.env.logged("未找到希儿位置，跳过装备希儿流程"));
    }
    // The same rule for the other plan. Shoe and boots would give three points on a deployed
    // carry, so a count of 0 shows that points are not credited without a drag.
    Bench b;
    b.items.bar = {"shoe", "boots"};
    b.items.build();
    auto w = b.war("");
    w->equip_aglaea();
    EXPECT_TRUE(b.env.logged("未找到阿格莱雅位置，跳过装备阿格莱雅流程"));
    EXPECT_TRUE(b.items.carry.empty());
    EXPECT_EQ(w->shoe_count, 0);
}

// The scripted game whose pointer move fails: a drag that breaks between press and release.
class MoveFails final : public test::ForwardingFacade {
public:
    using ForwardingFacade::ForwardingFacade;
    bool click_element_with_pos(const Box& b, const ClickOptions& c, int n) override {
        // Other actions are forwarded, so the press before the move really reaches the scripted
        // game and leaves a button down for the code under test to release.
        if (c.action == "move") throw std::runtime_error("截图超时");
        return ForwardingFacade::click_element_with_pos(b, c, n);
    }
};

TEST(CurrencyWarsEquip, AFailingDragLeavesNothingPressed) {
    Bench b;
    b.items.bar = {"firestorm"};
    b.items.build();
    MoveFails facade(b.env.game);
    TaskContext ctx = b.env.context();
    // Everything but the facade is shared with the ordinary context, so the failing run acts on
    // the same game, clock and log that the bench can inspect.
    TaskContext failing{facade, ctx.screen, ctx.config, ctx.logger, ctx.clock, ctx.hub};
    // Built directly because Bench::war() uses the bench's own context, whose moves would succeed.
    CurrencyWars w(failing);
    w.forward_characters.assign(4, {});
    w.forward_characters[0].name = "希儿";
    // The error has to reach the caller; releasing the button must not swallow it.
    EXPECT_THROW(w.equip_seele(), std::runtime_error);
    EXPECT_TRUE(b.env.game.held().empty());
    // The count may rise only after a completed drag; otherwise a later pass would believe one
    // firestorm was already on and stop one short.
    EXPECT_EQ(w.seele_firestorm_count, 0);
    EXPECT_TRUE(b.items.carry.empty());
}

}  // namespace
}  // namespace kv
