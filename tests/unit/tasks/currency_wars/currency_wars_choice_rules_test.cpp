// The choice screens' lists and rules: preference lists built from the match state, the
// investment lists' order, the special units of an option's texts and the score text.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tasks/weekly/currency_wars/currency_wars_choice_rules.h"

namespace kv::currency_wars {
namespace {

using Names = std::vector<std::string>;

// Feeds plain match state to the choice rules and compares the lists and counts they return, with
// no scripted game involved. Lists are compared as vectors, so the order of names, which is the
// order of preference, is checked as strictly as their presence. Most tests loop over a table of
// cases, where a new rule usually means one more row.
TEST(CurrencyWarsChoiceRules, CharacterPicks) {
    EXPECT_EQ(aglaea_character_picks(std::nullopt),
              (Names{"瓦尔特", "昔涟", "星期日", "符玄", "银狼", "花火", "风堇", "藿藿", "缇宝"}));
    // The trailblazer's name goes in third, right after 昔涟, and the other names keep their order.
    EXPECT_EQ(aglaea_character_picks(std::string("开拓者")),
              (Names{"瓦尔特", "昔涟", "开拓者", "星期日", "符玄", "银狼", "花火", "风堇", "藿藿", "缇宝"}));

    const auto tracked = [](const std::string& n) { return n == "瓦尔特" || n == "花火"; };
    const auto nobody = [](const std::string&) { return false; };
    struct Case {
        bool has_seele, three_star;
        std::optional<std::string> trailblazer;
        TrackedTest tracked;
        Names picks;
    };
    // 希儿 alone is wanted until both flags are true; three-star without has_seele still gives her.
    // After that tracked names drop out: the seven-name list loses 瓦尔特 and 花火, which leaves five.
    // With everyone tracked the result is empty.
    const std::vector<Case> cases = {
        {false, false, std::nullopt, tracked, {"希儿"}},
        {true, false, std::nullopt, tracked, {"希儿"}},
        {false, true, std::nullopt, tracked, {"希儿"}},
        {true, true, std::nullopt, tracked, {"刻律德菈", "符玄", "佩拉", "风堇", "缇宝"}},
        {true,
         true,
         std::string("开拓者"),
         nobody,
         {"瓦尔特", "开拓者", "刻律德菈", "符玄", "花火", "佩拉", "风堇", "缇宝"}},
        {true, true, std::string("开拓者"), [](const std::string&) { return true; }, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(seele_character_picks(c.has_seele, c.three_star, c.trailblazer, c.tracked), c.picks)
            << c.has_seele << c.three_star;
    // The supply list is the same list, whatever 希儿's state.
    EXPECT_EQ(seele_supply_characters(std::nullopt, tracked), (Names{"刻律德菈", "符玄", "佩拉", "风堇", "缇宝"}));
}

TEST(CurrencyWarsChoiceRules, SeeleItems) {
    struct Case {
        std::set<std::string> missing;
        int firestorms, chainsaws;
        Names basic, advanced;
    };
    // Missing items lead in the rule's own order, not in that of the std::set, which sorts 幸运星
    // before 轮滑鞋. Two firestorms drop 轮滑鞋 and one chainsaw drops 幸运星, while 折叠小刀 stays until both
    // are reached. A missing item is kept even then.
    const std::vector<Case> cases = {
        {{}, 0, 0, {"折叠小刀", "轮滑鞋", "幸运星"}, {"火力风暴潮", "高周波电锯"}},
        {{"幸运星", "轮滑鞋"}, 0, 0, {"轮滑鞋", "幸运星", "折叠小刀"}, {"火力风暴潮", "高周波电锯"}},
        {{}, 2, 0, {"折叠小刀", "幸运星"}, {"高周波电锯"}},
        {{}, 1, 1, {"折叠小刀", "轮滑鞋"}, {"火力风暴潮"}},
        {{}, 2, 1, {}, {}},
        {{"幸运星"}, 2, 1, {"幸运星"}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(seele_basic_items(c.missing, c.firestorms, c.chainsaws), c.basic) << c.firestorms << c.chainsaws;
        EXPECT_EQ(seele_advanced_items(c.firestorms, c.chainsaws), c.advanced) << c.firestorms << c.chainsaws;
    }
}

TEST(CurrencyWarsChoiceRules, InvestmentLists) {
    // The texts in order, and for each text the entries in list order.
    const auto& aglaea = investment_white_list(Strategy::Aglaea);
    EXPECT_EQ(first_listed_entry({"火药味和增发货币"}, aglaea), "火药味");
    // Here 增发货币 wins because its text comes first, although 火药味 stands earlier in the list.
    EXPECT_EQ(first_listed_entry({"增发货币", "火药味"}, aglaea), "增发货币");
    EXPECT_EQ(first_listed_entry({"普通"}, aglaea), std::nullopt);
    EXPECT_EQ(first_listed_entry({"增发货币"}, investment_white_list(Strategy::Seele)), "增发货币");
    EXPECT_EQ(first_listed_entry({"火药味"}, investment_white_list(Strategy::Seele)), std::nullopt);
    EXPECT_TRUE(investment_white_list(Strategy::Default).empty());
    EXPECT_EQ(aglaea.size(), 18u);
    EXPECT_EQ(investment_white_list(Strategy::Seele).size(), 11u);
    EXPECT_EQ(investment_black_list().size(), 19u);
    // An entry matches anywhere inside a text, and the entry is returned, not the whole text.
    EXPECT_EQ(first_listed_entry({"本轮：全员晋升"}, investment_black_list()), "全员晋升");
}

TEST(CurrencyWarsChoiceRules, SpecialUnits) {
    struct Case {
        Names texts;
        int peipei, diamond;
    };
    // Several 佩佩 texts still count as one unit. 多元化团队 adds a second diamond only beside 财富宝钻 and
    // gives nothing alone.
    const std::vector<Case> cases = {
        {{"姵姵来了"}, 1, 0},
        {{"叽米"}, 1, 0},
        {{"佩佩", "叽米"}, 1, 0},
        {{"财富宝钻"}, 0, 1},
        {{"财富宝钻", "多元化团队"}, 0, 2},
        {{"多元化团队"}, 0, 0},
        {{"佩佩", "财富宝钻"}, 1, 1},
        {{"普通"}, 0, 0},
    };
    for (const auto& c : cases) {
        const auto units = special_units_of(c.texts);
        EXPECT_EQ(units.peipei, c.peipei) << testing::PrintToString(c.texts);
        EXPECT_EQ(units.diamond, c.diamond) << testing::PrintToString(c.texts);
    }
}

}  // namespace
}  // namespace kv::currency_wars
