// The choice screens on the scripted game: the boxes of the planning screen, investments and
// encounters with the special units they bring, the supply phase and the boss tags.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cw_fixture.h"
#include "module/ocr/ocr.h"
#include "tasks/weekly/currency_wars/currency_wars_choice_rules.h"

namespace kv {
namespace {

using test::CwTest;
using test::ScriptedGame;
using Names = std::vector<std::string>;

// Runs the choice checks of a CurrencyWars object against a scripted game and compares the inputs
// it sent, the lines it logged and the state it left. A typical case sets the strategy, builds a
// screen under a fresh id, shows it, takes an object from war(), prepares its state and calls one
// check. The cases of a table share one scripted game, so screen ids and state keys must differ
// between cases, and old inputs are cleared where the whole input list is compared.
class CurrencyWarsChoices : public CwTest {
protected:
    // "click x,y" for the centre of a region, as the scripted game logs a click on nothing.
    static std::string centre(const cv::Rect& r) {
        // Halves are cut off by the integer division: {533, 135, 258, 181} gives 1324 / 2 = 662
        // and 451 / 2 = 225, so "click 662,225".
        return "click " + std::to_string((2 * r.x + r.width) / 2) + "," + std::to_string((2 * r.y + r.height) / 2);
    }
    // Texts side by side in a region, 10 px in and 150 px apart.
    static void names_in(ScriptedGame::ScreenBuilder s, const Names& names, const cv::Rect& region) {
        // Boxes are 120 px wide at a step of 150, so 30 px stay free between neighbours. In {535,
        // 268, 1129, 45} the second name stands at x 695, y 272 and is 37 px high.
        for (std::size_t k = 0; k < names.size(); ++k)
            s.text(names[k], {region.x + 10 + static_cast<int>(k) * 150, region.y + 4, 120, region.height - 8});
    }
    // A fresh screen id for each case of a table.
    std::string next_id(const std::string& prefix) { return prefix + "_" + std::to_string(cases_++); }
    // GoogleTest builds a new fixture object for each test, so the count starts at 0 in each one;
    // the prefix keeps the ids of different tables apart.
    int cases_ = 0;
};

// ---- boxes ----

TEST_F(CurrencyWarsChoices, BoxesByStrategy) {
    // Names are drawn inside these regions, and the centres of the "first" ones are expected as
    // clicks, so they have to agree with the coordinates the boxes code uses.
    const cv::Rect item_title{1012, 27, 173, 56}, item_names{535, 268, 1129, 45}, item_first{533, 135, 258, 181};
    const cv::Rect letter_title{923, 21, 168, 74}, letter_names{501, 362, 1047, 42}, letter_first{486, 159, 240, 269};
    const cv::Rect invite_title{949, 27, 153, 56}, invite_names{366, 363, 1318, 40};
    // Both picks are expected one after the other, although the scripted box already closes on a
    // click anywhere.
    const cv::Rect picks[] = {{769, 134, 245, 276}, {900, 135, 249, 275}};
    struct Case {
        const char* name;
        const char* strategy;
        const char* title;
        Names names;
        std::function<void(CurrencyWars&)> setup;
        Names clicks;  // the inputs after the open button's press, in order
        const char* log;
    };
    auto none = [](CurrencyWars&) {};
    // The preference list decides, not the place on the screen: of 刻律德菈, 昔涟 and 瓦尔特 the last is
    // clicked, as it leads aglaea's list. When no name is wanted, the first option is clicked, or
    // both default picks for an invitation.
    const std::vector<Case> cases = {
        {"aglaea takes 轮滑鞋 from an item box",
         "aglaea",
         "武装箱",
         {"折叠小刀", "轮滑鞋"},
         none,
         {"click 轮滑鞋"},
         "检测到轮滑鞋选项，尝试点击"},
        {"aglaea with its shoes complete takes the first option",
         "aglaea",
         "武装箱",
         {"轮滑鞋"},
         [](CurrencyWars& w) { w.shoe_count = 4; },
         {centre(item_first)},
         "检测到武装箱，尝试点击"},
        {"seele takes a missing basic item first",
         "seele",
         "星徽秘典",
         {"轮滑鞋", "幸运星"},
         [](CurrencyWars& w) { w.seele_missing_basic_equips = {"幸运星"}; },
         {"click 幸运星"},
         "检测到幸运星选项，尝试点击"},
        {"seele with its items complete takes the first option",
         "seele",
         "武装箱",
         {"轮滑鞋"},
         [](CurrencyWars& w) { w.allow_seele_equip_weapons = true; },
         {centre(item_first)},
         nullptr},
        {"the default strategy takes the first option of 阿哈's box",
         "default",
         "阿哈",
         {"轮滑鞋"},
         none,
         {centre(item_first)},
         "检测到为「阿哈」选择装备，尝试点击"},
        {"aglaea's hiring letter by its list",
         "aglaea",
         "聘用书",
         {"刻律德菈", "昔涟", "瓦尔特"},
         none,
         {"click 瓦尔特"},
         "检测到瓦尔特选项，优先点击"},
        {"seele's hiring letter takes 希儿",
         "seele",
         "聘用书",
         {"瓦尔特", "希儿"},
         none,
         {"click 希儿"},
         "检测到希儿选项，优先点击"},
        {"seele with 希儿 three-star takes an untracked character",
         "seele",
         "聘用书",
         {"瓦尔特", "符玄"},
         [](CurrencyWars& w) {
             // Both flags are needed, as the character list is just 希儿 while either is false. 瓦尔特
             // is tracked and falls out, which leaves 符玄 although it stands second.
             w.has_seele = w.has_seele_three_star = true;
             w.mark_tracked_character("瓦尔特");
         },
         {"click 符玄"},
         "检测到符玄选项，优先点击"},
        {"the default strategy takes the letter's first option",
         "default",
         "聘用书",
         {"瓦尔特"},
         none,
         {centre(letter_first)},
         "检测到聘用书选项，尝试点击"},
        {"aglaea's expert invitation takes 银狼",
         "aglaea",
         "专家邀请函",
         {"花火", "银狼"},
         none,
         {"click 银狼"},
         "检测到专家邀请函选项，尝试点击"},
        {"aglaea's invitation without 银狼: the two default picks",
         "aglaea",
         "专家邀请函",
         {"花火"},
         none,
         {centre(picks[0]), centre(picks[1])},
         nullptr},
        {"seele with everyone tracked and 希儿 three-star: the two default picks",
         "seele",
         "专家邀请函",
         {"瓦尔特", "符玄"},
         [](CurrencyWars& w) {
             // With these seven names tracked and no trailblazer in play, the character list is
             // empty, so neither offered name can match and the default picks are used.
             w.has_seele = w.has_seele_three_star = w.allow_seele_equip_weapons = true;
             for (const char* n : {"瓦尔特", "刻律德菈", "符玄", "花火", "佩拉", "风堇", "缇宝"})
                 w.mark_tracked_character(n);
         },
         {centre(picks[0]), centre(picks[1])},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set("currencywars_strategy", c.strategy);
        const std::string planning = next_id("cw_boxes"), box = planning + "_box";
        // The open button shows only while this count is above 0, and the choice takes it down to
        // 0. Without that the button would stay, and check_box would go on pressing until its time
        // limit.
        env.game.state["boxes"] = 1;
        env.game.screen(planning).text("开启", {880, 880, 120, 40}).only_if([](const ScriptedGame& g) {
            return g.value("boxes") > 0;
        });
        env.game.on_click(planning, "开启").to(box);
        // A std::string is needed for the comparisons below, since == on two const char* would
        // compare addresses and not texts.
        const std::string title = c.title;
        // 武装箱, 星徽秘典 and 阿哈 all fall through to the item layout; just the letter and the invitation
        // have regions of their own.
        const cv::Rect title_region = title == "聘用书"       ? letter_title
                                      : title == "专家邀请函" ? invite_title
                                                              : item_title;
        const cv::Rect names_region = title == "聘用书"       ? letter_names
                                      : title == "专家邀请函" ? invite_names
                                                              : item_names;
        auto s = env.game.screen(box);
        s.text(title, {title_region.x + 5, title_region.y + 5, title_region.width - 10, title_region.height - 10});
        names_in(s, c.names, names_region);
        // Any choice closes the box.
        env.game.on_click_at(box, {0, 0, 1920, 1080}).to(planning).then([](ScriptedGame& g) { --g.state["boxes"]; });
        env.game.show(planning);
        // The log still holds the inputs of earlier cases, and in.front() below must be the first
        // input of this one.
        env.game.clear_inputs();
        auto w = war();
        c.setup(*w);
        w->check_box();
        // Pressed and released over the button, then the choice.
        auto in = env.game.inputs();
        const auto opened = std::find(in.begin(), in.end(), "click 开启");
        // Ends the test when the button was never clicked, because opened + 1 would then step past
        // end().
        ASSERT_NE(opened, in.end());
        // The press goes to the button's centre: 880 + 60 and 880 + 20.
        EXPECT_EQ(in.front(), "down 940,900");
        EXPECT_EQ(Names(opened + 1, in.end()), c.clicks);
        if (c.log) {
            EXPECT_TRUE(env.logged(c.log)) << c.log;
        }
        // The press on the open button must have been released by the time check_box returns.
        EXPECT_TRUE(env.game.held().empty());
    }
}

// No click handler is set, so the button stays and no box title ever shows. That keeps check_box
// in its loop until the time limit ends it.
TEST_F(CurrencyWarsChoices, AnUnrecognisedBoxIsPressedForThirtySeconds) {
    env.game.screen("cw_planning").text("开启", {880, 880, 120, 40});
    env.game.show("cw_planning");
    const double started = env.clock.monotonic();
    war()->check_box();
    const double spent = env.clock.monotonic() - started;
    // Seven rounds of 4.2 s make 29.4 s, still under the limit, so an eighth begins and ends at
    // about 33.6 s. The upper bound leaves room for the capture costs.
    EXPECT_GT(spent, 30);
    EXPECT_LT(spent, 36);
    EXPECT_TRUE(env.logged("开启宝箱操作超时，退出循环"));
    EXPECT_TRUE(env.logged("未检测到可点击的选项"));
    // One press every 4.2 s and the capture costs: eight presses, each released.
    EXPECT_EQ(env.game.count_inputs("click 开启"), 8);
    EXPECT_TRUE(env.game.held().empty());
}

// ---- investments and encounters ----

TEST_F(CurrencyWarsChoices, InvestmentsAndTheUnitsTheyBring) {
    // Both arrays run middle, left, right, the order in which options are examined, and must stay
    // in step with Pick, whose values index them. This is why the log calls the middle option the
    // first button and the left one the second.
    const cv::Rect texts[] = {{725, 196, 468, 670}, {202, 195, 470, 672}, {1247, 198, 465, 668}};
    const cv::Rect clicks[] = {{765, 201, 394, 271}, {267, 200, 384, 269}, {1268, 204, 387, 265}};
    enum Pick { Middle, Left, Right };
    struct Case {
        const char* name;
        const char* strategy;
        Names middle, left, right;
        std::vector<Pick> marked;  // options showing the new mark
        Pick taken;
        // Tells which input to expect: a click on a mark is logged with the image's path, a click
        // on an option with the centre of its region.
        bool by_mark;
        const char* log;
        int peipei, diamond;
        int table;                // the back row's table: 6, 7 or 8 places
        std::size_t back_places;  // the first places of it used
        // The default lets rows end after back_places; only the case with all three options
        // refused sets it.
        bool need_exit = false;
    };
    // The rows follow the order of the rules. A white-listed text wins over any mark, but the
    // default strategy has no such list. Next comes the first marked option that is not
    // black-listed, then the first option that is not black-listed. If all three are refused, the
    // left one is taken, even when another is marked. Special units count for choices by mark or
    // fallback, not for white-listed ones.
    const std::vector<Case> cases = {
        {"aglaea takes 增发货币 on the right",
         "aglaea",
         {"普通选项"},
         {"其他选项"},
         {"获得", "增发货币"},
         {Middle},
         Right,
         false,
         "检测到增发货币选项，尝试点击",
         0,
         0,
         6,
         6},
        {"seele takes it too",
         "seele",
         {"普通选项"},
         {"其他选项"},
         {"增发货币"},
         {},
         Right,
         false,
         "检测到增发货币选项，尝试点击",
         0,
         0,
         6,
         6},
        {"the default strategy takes the first marked option instead",
         "default",
         {"普通选项"},
         {"其他选项"},
         {"增发货币"},
         {Left, Right},
         Left,
         true,
         "检测到图鉴未收集选项，尝试点击",
         0,
         0,
         6,
         6},
        {"without marks the middle one",
         "default",
         {"普通选项"},
         {"其他选项"},
         {"增发货币"},
         {},
         Middle,
         false,
         "未检测到图鉴未收集选项，选择第1个按钮",
         0,
         0,
         6,
         6},
        {"a black-listed middle is passed over",
         "aglaea",
         {"大裁员"},
         {"其他选项"},
         {"普通选项"},
         {},
         Left,
         false,
         "未检测到图鉴未收集选项，选择第2个按钮",
         0,
         0,
         6,
         6},
        {"a black-listed mark is passed over",
         "default",
         {"现金为王"},
         {"其他选项"},
         {"普通选项"},
         {Middle, Right},
         Right,
         true,
         "检测到图鉴未收集选项，尝试点击",
         0,
         0,
         6,
         6},
        {"财富宝钻 with 多元化团队 by the fallback: two places, eight in the back row",
         "default",
         {"财富宝钻", "多元化团队"},
         {"其他选项"},
         {"普通选项"},
         {},
         Middle,
         false,
         nullptr,
         0,
         2,
         8,
         8},
        {"佩佩 by the mark: the seven-place table without its last place",
         "default",
         {"普通选项"},
         {"佩佩的礼物"},
         {"其他选项"},
         {Left},
         Left,
         true,
         nullptr,
         1,
         0,
         7,
         6},
        {"a white-listed option's units are not counted",
         "aglaea",
         {"增发货币", "财富宝钻"},
         {"其他选项"},
         {"普通选项"},
         {},
         Middle,
         false,
         nullptr,
         0,
         0,
         6,
         6},
        {"all three refused: the left one, and the match is given up",
         "seele",
         {"大裁员"},
         {"好运来"},
         {"全都要"},
         {Middle},
         Left,
         false,
         "所有选项均不可选，尝试退出",
         0,
         0,
         6,
         6,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set("currencywars_strategy", c.strategy);
        const std::string id = next_id("cw_invest");
        auto s = env.game.screen(id);
        s.text("投资环境", {880, 70, 160, 50});
        // Same order as Pick, so k selects the texts, the region and, through Pick(k), the mark.
        const Names* options[] = {&c.middle, &c.left, &c.right};
        for (int k = 0; k < 3; ++k) {
            // Lines are 40 px high at a step of 50, starting 320 px down the region, so the middle
            // option's second text lies at x 765, y 566. Two lines end at 410 px, well above the
            // mark at 500.
            for (std::size_t l = 0; l < options[k]->size(); ++l)
                s.text((*options[k])[l], {texts[k].x + 40, texts[k].y + 320 + static_cast<int>(l) * 50, 300, 40});
            if (std::find(c.marked.begin(), c.marked.end(), Pick(k)) != c.marked.end())
                s.image("./assets/images/screen/currency_wars/new.png", {texts[k].x + 20, texts[k].y + 500, 40, 40});
        }
        s.text("确认", {900, 960, 120, 50});
        env.game.on_click(id, "确认").to(id + "_done");
        env.game.show(id);
        env.game.clear_inputs();
        auto w = war();
        w->check_investment_environment();
        const std::string expected =
            c.by_mark ? "click ./assets/images/screen/currency_wars/new.png" : centre(clicks[c.taken]);
        const auto in = env.game.inputs();
        // One click for the option and one to confirm, nothing else. Stopping here on another
        // count also keeps the indexing below in range.
        ASSERT_EQ(in.size(), 2u);
        if (c.by_mark) {
            const cv::Rect mark{texts[c.taken].x + 20, texts[c.taken].y + 500, 40, 40};
            EXPECT_EQ(in[0], expected) << "at " << centre(mark);
        } else {
            EXPECT_EQ(in[0], expected);
        }
        EXPECT_EQ(in[1], "click 确认");
        if (c.log) {
            EXPECT_TRUE(env.logged(c.log)) << c.log;
        }
        EXPECT_EQ(w->peipei_count, c.peipei);
        EXPECT_EQ(w->diamond_count, c.diamond);
        const auto& table = currency_wars::backward_slots(c.table);
        // Compares with the first back_places entries of the table. With 佩佩 that is six of the
        // seven-place table, which is not the same as the six-place table the other rows expect.
        EXPECT_EQ(w->backward_pos, std::vector<cv::Rect>(table.begin(), table.begin() + c.back_places));
        EXPECT_EQ(w->need_exit, c.need_exit);
        // The choice itself just raises the flag. The match is given up when check_main_screen
        // next sees the planning screen, and the flag must be lowered there so that it does not
        // act a second time.
        if (c.need_exit) {
            // The next planning turn gives the match up.
            scene.build();
            env.game.show("cw_planning");
            w->check_main_screen();
            EXPECT_EQ(scene.events, (std::vector<std::string>{"gave up"}));
            EXPECT_FALSE(w->need_exit);
        }
    }
}

// Encounters go through the same check as investments and are told apart by the title. The
// option's centre works out as (940 + 392) / 2 = 666 and (692 + 355) / 2 = 523.
TEST_F(CurrencyWarsChoices, AnEncounterTakesItsFirstOption) {
    env.game.screen("cw_encounter").text("遭遇节点", {880, 70, 160, 50}).text("选择", {1000, 875, 100, 50});
    env.game.show("cw_encounter");
    war()->check_investment_environment();
    EXPECT_EQ(env.game.inputs(), (Names{centre({470, 346, 392, 355}), "click 选择"}));
    EXPECT_TRUE(env.logged("检测到遭遇节点界面，尝试选择"));
}

// ---- supply phase ----

TEST_F(CurrencyWarsChoices, SuppliesByStrategy) {
    // The seele region spans y 400 to 800 and so covers both other rows, the characters at 543 and
    // the items at 620.
    const cv::Rect item_names{84, 620, 1749, 164}, character_names{87, 543, 1744, 45}, seele_names{84, 400, 1749, 400};
    const cv::Rect third{1007, 347, 130, 246}, refresh{1343, 959, 158, 46};
    struct Case {
        const char* name;
        const char* strategy;
        std::function<void(CurrencyWars&)> setup;
        // A refresh moves on to the next row, and the last row stays for any further refresh.
        std::vector<Names> rows;  // the offers before each refresh
        // Read only when the strategy is not seele, whose names have a region of their own.
        bool items_row;           // aglaea: the names stand in the item names region
        int refreshes;            // left at the start
        std::string taken;        // the name clicked; "" for the third option
        int refreshed;            // refreshes made
        const char* log;
    };
    auto none = [](CurrencyWars&) {};
    auto three_star = [](CurrencyWars& w) { w.has_aglaea_three_star = true; };
    auto seele_done = [](CurrencyWars& w) { w.has_seele = w.has_seele_three_star = true; };
    // For seele the rows fix this order: a missing basic item, 希儿, an advanced item, an untracked
    // character, any other wanted basic item. Refreshes are spent only while nothing wanted is on
    // offer, and the third option is the last resort. The default strategy takes that one at once
    // and leaves its three refreshes unused.
    const std::vector<Case> cases = {
        {"aglaea refreshes for 轮滑鞋",
         "aglaea",
         none,
         {{"折叠小刀"}, {"轮滑鞋"}},
         true,
         1,
         "轮滑鞋",
         1,
         "检测到轮滑鞋选项，尝试点击"},
        {"aglaea without refreshes takes 阿格莱雅",
         "aglaea",
         none,
         {{"阿格莱雅"}},
         false,
         0,
         "阿格莱雅",
         0,
         "检测到阿格莱雅选项，尝试点击"},
        {"aglaea three-star takes its list's first",
         "aglaea",
         three_star,
         {{"缇宝", "瓦尔特"}},
         false,
         0,
         "瓦尔特",
         0,
         "检测到瓦尔特选项，尝试点击"},
        {"aglaea with nothing wanted and no refresh: the third option",
         "aglaea",
         three_star,
         {{"卡芙卡"}},
         false,
         0,
         "",
         0,
         "默认选择中间补给选项"},
        {"aglaea refreshes five times at most", "aglaea", none, {{"卡芙卡"}}, false, 9, "", 5, nullptr},
        {"seele takes a missing basic item before 希儿",
         "seele",
         [](CurrencyWars& w) { w.seele_missing_basic_equips = {"折叠小刀"}; },
         {{"希儿", "折叠小刀"}},
         false,
         0,
         "折叠小刀",
         0,
         "检测到折叠小刀缺失初级装备选项，尝试点击"},
        {"seele takes 希儿", "seele", none, {{"火力风暴潮", "希儿"}}, false, 0, "希儿", 0, "检测到希儿选项，尝试点击"},
        {"seele three-star takes an advanced item",
         "seele",
         seele_done,
         {{"瓦尔特", "火力风暴潮"}},
         false,
         0,
         "火力风暴潮",
         0,
         "检测到火力风暴潮高级装备选项，尝试点击"},
        {"seele with items complete takes a character",
         "seele",
         [](CurrencyWars& w) { w.has_seele = w.has_seele_three_star = w.allow_seele_equip_weapons = true; },
         {{"火力风暴潮", "符玄"}},
         false,
         0,
         "符玄",
         0,
         "检测到符玄选项，尝试点击"},
        {"seele falls back to a basic item",
         "seele",
         [](CurrencyWars& w) {
             // Tracking all seven removes 瓦尔特 from the wanted characters, and no advanced item is
             // on offer, so the basic item is what remains.
             w.has_seele = w.has_seele_three_star = true;
             for (const char* n : {"瓦尔特", "刻律德菈", "符玄", "花火", "佩拉", "风堇", "缇宝"})
                 w.mark_tracked_character(n);
         },
         {{"瓦尔特", "轮滑鞋"}},
         false,
         0,
         "轮滑鞋",
         0,
         "检测到轮滑鞋初级装备选项，尝试点击"},
        {"seele refreshes until 希儿 shows",
         "seele",
         none,
         {{"卡芙卡"}, {"银狼"}, {"希儿"}},
         false,
         3,
         "希儿",
         2,
         nullptr},
        {"the default strategy takes the third option at once",
         "default",
         none,
         {{"希儿"}},
         false,
         3,
         "",
         0,
         "默认选择中间补给选项"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set("currencywars_strategy", c.strategy);
        const std::string id = next_id("cw_supply");
        // The id is part of both keys, so the counters of one case cannot disturb those of another
        // in the shared state.
        const std::string row_key = id + "_row", left_key = id + "_left";
        env.game.state[row_key] = 0;
        env.game.state[left_key] = c.refreshes;
        auto s = env.game.screen(id);
        s.text("补给阶段", {800, 120, 300, 60});
        // The braces name a state key, so the count shown on the screen follows the refreshes
        // made.
        s.text("剩余次数：{" + left_key + "}", {refresh.x + 5, refresh.y + 5, refresh.width - 10, refresh.height - 10});
        // Seele's names are drawn at y 405, above the other two regions, and those two do not
        // overlap. A name is therefore found only if the region that belongs to the case is read.
        const cv::Rect region = std::string(c.strategy) == "seele" ? seele_names
                                : c.items_row                      ? item_names
                                                                   : character_names;
        // Each row shows only while the row counter equals its index. The lambda copies row_key
        // and r because it runs later, when the loop variable is gone.
        for (int r = 0; r < static_cast<int>(c.rows.size()); ++r)
            for (std::size_t k = 0; k < c.rows[r].size(); ++k)
                s.text(c.rows[r][k], {region.x + 100 + static_cast<int>(k) * 360, region.y + 5, 150, 35})
                    .only_if([row_key, r](const ScriptedGame& g) { return g.value(row_key) == r; });
        s.text("确认", {1600, 955, 100, 50});
        // With no refreshes left, a click here changes neither the count nor the offers.
        env.game.on_click_at(id, refresh)
            .when([left_key](const ScriptedGame& g) { return g.value(left_key) > 0; })
            .then([row_key, left_key, rows = static_cast<int>(c.rows.size())](ScriptedGame& g) {
                --g.state[left_key];
                // Stops at the last row: three rows go 0, 1, 2 and then stay at 2. With a single
                // row the index stays 0, so 卡芙卡 is still on offer after five refreshes.
                g.state[row_key] = std::min(g.value(row_key) + 1, rows - 1);
            });
        env.game.on_click(id, "确认").to(id + "_done");
        env.game.show(id);
        env.game.clear_inputs();
        auto w = war();
        c.setup(*w);
        w->check_supply_phase();
        const auto in = env.game.inputs();
        ASSERT_FALSE(in.empty());
        EXPECT_EQ(in.back(), "click 确认");
        // Counts the refreshes from the state: starting with 9 and stopping at the limit of five
        // leaves 4.
        EXPECT_EQ(env.game.value(left_key), c.refreshes - c.refreshed);
        // Refresh clicks come earlier in the log, so the choice is the input just before the
        // confirmation.
        EXPECT_EQ(in[in.size() - 2], c.taken.empty() ? centre(third) : "click " + c.taken);
        if (c.log) {
            EXPECT_TRUE(env.logged(c.log)) << c.log;
        }
    }
}

// ---- boss tags ----

TEST_F(CurrencyWarsChoices, BossTagsRestartTheMatch) {
    struct Case {
        const char* strategy;
        Names lines;
        const char* log;  // none: the match goes on
    };
    // Some tags restart the match alone, others only in company: 雷之熄火 needs 灼热轰炸 beside it, and
    // 一鼓作气 has to appear twice. The strategies differ, as 量子熄火 matters to seele and not to aglaea.
    // The default strategy is judged by aglaea's tags, and its log line names 阿格莱雅 too.
    const std::vector<Case> cases = {
        {"aglaea", {"首领", "沉重脚步"}, "检测到沉重脚步词条，当前策略为阿格莱雅，尝试重开"},
        {"default", {"能量逃逸"}, "检测到能量逃逸词条，当前策略为阿格莱雅，尝试重开"},
        {"aglaea", {"雷之熄火", "说明", "灼热轰炸"}, "检测到灼热轰炸等词条，当前策略为阿格莱雅，尝试重开"},
        {"aglaea", {"雷之熄火"}, nullptr},
        {"aglaea", {"量子熄火"}, nullptr},
        {"seele", {"量子熄火"}, "检测到量子熄火词条，当前策略为希儿，尝试重开"},
        {"seele", {"一鼓作气", "一鼓作气"}, "检测到一鼓作气等词条，当前策略为希儿，尝试重开"},
        {"seele", {"一鼓作气", "决战在即的说明"}, nullptr},
        {"seele", {"雷之熄火", "灼热轰炸"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.lines));
        set("currencywars_strategy", c.strategy);
        const std::string id = next_id("cw_boss");
        auto s = env.game.screen(id);
        for (std::size_t k = 0; k < c.lines.size(); ++k)
            s.text(c.lines[k], {700, 300 + static_cast<int>(k) * 60, 300, 40});
        env.game.show(id);
        // _check_boss_tag is called directly, so the test has to take the screenshot and run the
        // OCR itself, in this order, for this screen's texts to be there to read.
        env.game.take_screenshot({}, std::nullopt, true);
        env.game.perform_ocr();
        auto w = war();
        w->_check_boss_tag();
        // A restart raises both flags together, and without a matching tag both stay down.
        EXPECT_EQ(w->need_restart, c.log != nullptr);
        EXPECT_EQ(w->need_exit, c.log != nullptr);
        if (c.log) {
            EXPECT_TRUE(env.logged(c.log)) << c.log;
        }
    }
}

// Enters through check_click_continue, so unlike the table above the test runs no OCR of its own.
// It also switches on the restart setting, which the direct calls leave untouched.
TEST_F(CurrencyWarsChoices, TheBossIntroductionsNextButtonChecksTheTags) {
    set("currencywars_strategy", "seele");
    set("currencywars_strategy_restart_on_special_tags", true);
    env.game.screen("cw_boss").text("下一步", {900, 900, 120, 40}).text("极速制冷", {900, 400, 200, 40});
    env.game.show("cw_boss");
    auto w = war();
    w->check_click_continue();
    EXPECT_TRUE(w->need_restart);
    EXPECT_TRUE(env.logged("检测到极速制冷词条，当前策略为希儿，尝试重开"));
}

}  // namespace
}  // namespace kv
