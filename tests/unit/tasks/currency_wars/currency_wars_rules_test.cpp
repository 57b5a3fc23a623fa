/*
 * Checks the decision rules of the weekly task as plain functions: text and numbers go in, a
 * choice comes out, with no screen or game behind them. Most tests walk a table of cases and print
 * the failing input beside the mismatch. Each test builds its own data and shares no state with
 * the others, so they can run in any order. The rules do lean on one another: an override changes
 * the value and position of a character, and the assignment sorts by just those two fields.
 */
#include "tasks/weekly/currency_wars/currency_wars_rules.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kv::currency_wars {
namespace {

CurrencyWarsCharacter ch(const std::string& name, const std::string& pos, int money) {
    return {name, pos, money};
}

// Reduces a list to its names so that whole lists can be compared in order. A slot without a name
// becomes "-", which keeps empty places visible: a, empty, b gives {"a", "-", "b"} and not two
// entries.
std::vector<std::string> names_of(const std::vector<CurrencyWarsCharacter>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.name.value_or("-"));
    return out;
}

TEST(CurrencyWarsRules, BackRowTableLeavesOutTheSpecialUnitsPlaces) {
    // The row has 6 + peipei + diamond places, capped at nine, and the table drops one place for
    // each peipei. For 2 and 1 that is nine places with seven kept; for 3 and 3 the twelve are
    // capped to nine and six remain.
    struct Case {
        int peipei, diamond, places;
        std::size_t kept;
    } cases[] = {
        {0, 0, 6, 6}, {1, 0, 7, 6}, {0, 1, 7, 7}, {1, 1, 8, 7}, {0, 2, 8, 8},
        {2, 1, 9, 7}, {0, 3, 9, 9}, {3, 3, 9, 6},  // beyond nine places the nine-place table
    };
    for (const Case& c : cases) {
        const auto table = backward_table(c.peipei, c.diamond);
        // An assertion and not an expectation, because the loop below indexes the full table with
        // the size of this one. The kept places must be the leading ones, so the places left out
        // are those at the end of the row.
        ASSERT_EQ(table.size(), c.kept) << c.peipei << "/" << c.diamond;
        const auto& full = backward_slots(c.places);
        for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i], full[i]);
    }
    EXPECT_EQ(backward_slots(6).front(), cv::Rect(543, 594, 124, 148));
    EXPECT_EQ(backward_slots(9).back(), cv::Rect(1455, 599, 146, 137));
}

TEST(CurrencyWarsRules, TrailblazerCostsAndKeepSets) {
    EXPECT_EQ(trailblazer_name(""), std::nullopt);
    EXPECT_EQ(trailblazer_name("   "), std::nullopt);
    EXPECT_EQ(trailblazer_name("  开拓者 "), "开拓者");
    EXPECT_EQ(trailblazer_name("\xE3\x80\x80星\xE3\x80\x80"), "星");  // ideographic spaces

    // Stands for the configured trailblazer, whose name is not fixed and so has to be passed to
    // the rules.
    const std::optional<std::string> tb = "星";
    struct Case {
        // The name is trimmed before the lookup, so " 星 " costs 4 just like "星". A blank name or
        // one outside the price table, such as "丹恒", has no cost, which is different from a cost
        // of zero.
        std::string name;
        std::optional<int> cost;
    } cases[] = {{"阿格莱雅", 1}, {"藿藿", 1},   {"风堇", 2}, {"佩拉", 2},  {"希儿", 3},
                 {"刻律德菈", 3}, {"符玄", 4},   {"银狼", 4}, {"瓦尔特", 5}, {"昔涟", 5},
                 {"星", 4},       {" 星 ", 4},   {"", std::nullopt}, {"  ", std::nullopt}, {"丹恒", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(character_purchase_cost(c.name, tb), c.cost) << c.name;
    // The same name has no price once no trailblazer is configured, so its cost of 4 comes from
    // the setting and not from a fixed entry.
    EXPECT_EQ(character_purchase_cost("星", std::nullopt), std::nullopt);

    const auto aglaea = keep_set(Strategy::Aglaea, std::nullopt);
    // Counted without a trailblazer; the configured name is an extra member, as the check with tb
    // shows.
    EXPECT_EQ(aglaea.size(), 10u);
    EXPECT_TRUE(aglaea.count("阿格莱雅") && aglaea.count("银狼") && aglaea.count("昔涟"));
    EXPECT_FALSE(aglaea.count("希儿"));
    EXPECT_TRUE(keep_set(Strategy::Aglaea, tb).count("星"));
    const auto seele = keep_set(Strategy::Seele, tb);
    EXPECT_EQ(seele.size(), 9u);
    EXPECT_TRUE(seele.count("希儿") && seele.count("刻律德菈") && seele.count("星"));
    EXPECT_FALSE(seele.count("阿格莱雅"));
    EXPECT_TRUE(keep_set(Strategy::Default, tb).empty());

    EXPECT_EQ(strategy_from("aglaea"), Strategy::Aglaea);
    EXPECT_EQ(strategy_from("seele"), Strategy::Seele);
    // Matching is case-sensitive, and text that matches no strategy falls back to Default instead
    // of failing.
    EXPECT_EQ(strategy_from("Seele"), Strategy::Default);
    EXPECT_EQ(strategy_from("whatever"), Strategy::Default);
}

TEST(CurrencyWarsRules, OverridesAtTheFirstReading) {
    const std::optional<std::string> tb = "星";
    // The first money and pos are what was read, the want fields what the strategy makes of them.
    // Raised values such as 1 to 10 for "阿格莱雅" lie above the purchase costs of 1 to 5 and so win
    // when places are given out by value; "银狼" goes down from 4 to 2. A character the strategy
    // does not track passes through unchanged, but unchanged does not mean untracked: "昔涟" keeps 5
    // and "backward" and is still tracked.
    struct Case {
        Strategy strategy;
        std::string name, pos;
        int money;
        int want_money;
        std::string want_pos;
        bool tracked, seele;
    } cases[] = {
        {Strategy::Aglaea, "阿格莱雅", "forward", 1, 10, "forward", true, false},
        {Strategy::Aglaea, "风堇", "all", 2, 8, "backward", true, false},
        {Strategy::Aglaea, "缇宝", "forward", 2, 9, "backward", true, false},
        {Strategy::Aglaea, "藿藿", "all", 1, 7, "backward", true, false},
        {Strategy::Aglaea, "星期日", "all", 3, 3, "all", true, false},
        {Strategy::Aglaea, "星", "backward", 4, 4, "forward", true, false},
        {Strategy::Aglaea, "银狼", "forward", 4, 2, "forward", true, false},
        {Strategy::Aglaea, "花火", "backward", 2, 2, "all", true, false},
        {Strategy::Aglaea, "昔涟", "backward", 5, 5, "backward", true, false},
        {Strategy::Aglaea, "希儿", "forward", 3, 3, "forward", false, false},
        {Strategy::Seele, "希儿", "forward", 3, 10, "forward", true, true},
        {Strategy::Seele, "风堇", "all", 2, 9, "all", true, false},
        {Strategy::Seele, "花火", "backward", 2, 2, "all", true, false},
        {Strategy::Seele, "星", "all", 4, 4, "forward", true, false},
        {Strategy::Seele, "刻律德菈", "forward", 3, 3, "forward", true, false},
        {Strategy::Seele, "阿格莱雅", "forward", 1, 1, "forward", false, false},
        {Strategy::Default, "希儿", "forward", 3, 3, "forward", false, false},
    };
    for (const Case& c : cases) {
        const Override o = apply_override(c.strategy, tb, c.name, c.money, c.pos);
        EXPECT_EQ(o.money, c.want_money) << c.name;
        EXPECT_EQ(o.pos, c.want_pos) << c.name;
        EXPECT_EQ(o.tracked, c.tracked) << c.name;
        // Set in the table for "希儿" under Strategy::Seele alone; under Aglaea or Default the same
        // character leaves the flag off.
        EXPECT_EQ(o.sets_has_seele, c.seele) << c.name;
    }
    // Without a configured trailblazer that name is nobody's.
    EXPECT_FALSE(apply_override(Strategy::Aglaea, std::nullopt, "星", 4, "backward").tracked);
}

TEST(CurrencyWarsRules, SeeleListAndPhases) {
    EXPECT_EQ(seele_shopping_list(std::nullopt),
              (std::vector<std::string>{"瓦尔特", "刻律德菈", "符玄", "花火", "佩拉", "风堇", "缇宝"}));
    // Pins where the trailblazer stands, the third place, since the order of the list matters to
    // the comparison above as well.
    EXPECT_EQ(seele_shopping_list("星")[2], "星");
    // The three flag outranks the seele flag: false, true at level 3 already gives phase 5. Within
    // each pair of phases the level decides, with the step at 6 when neither flag is set, at 7
    // with seele alone, and at 9 with three.
    struct Case {
        bool seele, three;
        int level, phase;
    } cases[] = {{false, false, 5, 1}, {false, false, 6, 2}, {true, false, 6, 3}, {true, false, 7, 4},
                 {true, true, 8, 5},   {true, true, 9, 6},   {false, true, 3, 5}};
    for (const Case& c : cases) EXPECT_EQ(seele_phase(c.seele, c.three, c.level), c.phase) << c.level;
}

TEST(CurrencyWarsRules, StagesAndReadings) {
    EXPECT_EQ(boss_stages("normal"), (std::vector<std::string>{"1-9", "2-7", "3-7"}));
    EXPECT_EQ(boss_stages("overclock"), (std::vector<std::string>{"1-6", "2-5", "3-5"}));
    EXPECT_TRUE(boss_stages("other").empty());
    EXPECT_EQ(last_boss_stage("normal"), "3-7");
    EXPECT_EQ(last_boss_stage("overclock"), "3-5");
    for (const char* t : {"1-1", "3-7"}) EXPECT_TRUE(is_stage_label(t)) << t;
    // A label is one digit, a hyphen and one digit, and nothing around them. "1-10" fails on its
    // extra digit and " 1-1" on its leading space, so callers must not expect trimming here.
    for (const char* t : {"1-10", "1_1", "a-1", "", "1-", " 1-1"}) EXPECT_FALSE(is_stage_label(t)) << t;

    // Two digits are accepted for a bare "10" but not inside "Lv.12", and a lone "2" is refused
    // while "Lv7" and even "L7v" give 7. A reader that simply takes the first number would break
    // these cases.
    struct Level {
        std::string text;
        std::optional<int> level;
    } levels[] = {{"Lv.12", std::nullopt}, {"Lv7", 7}, {"等级 3", 3}, {"2", std::nullopt},
                  {"10", 10},              {"", std::nullopt}, {"Lv.", std::nullopt}, {"L7v", 7}};
    for (const Level& c : levels) EXPECT_EQ(parse_level(c.text), c.level) << c.text;

    // The whole text must be digits, so a space, a sign or a letter gives no value. "12345678901"
    // has digits alone but exceeds a 32-bit int, and must yield nothing instead of a wrapped
    // number.
    struct Number {
        std::string text;
        std::optional<int> n;
    } numbers[] = {{"12", 12}, {"0", 0}, {"1 2", std::nullopt}, {"V", std::nullopt}, {"-3", std::nullopt},
                   {"", std::nullopt}, {"12345678901", std::nullopt}};
    for (const Number& c : numbers) EXPECT_EQ(parse_whole_number(c.text), c.n) << c.text;

    // The limit is the number after the slash. Stray characters at the ends are tolerated, so
    // "i5/7:" gives 7, and the left number may be missing, as in ":/8i". Two slashes or none make
    // the text ambiguous and give no limit.
    struct Limit {
        std::string text;
        std::optional<int> limit;
    } limits[] = {{"i5/7:", 7}, {"5/7", 7},           {"5/", std::nullopt},    {"57", std::nullopt},
                  {"5/7/9", std::nullopt}, {"5/x", std::nullopt}, {":/8i", 8}};
    for (const Limit& c : limits) EXPECT_EQ(parse_limit_panel(c.text), c.limit) << c.text;

    EXPECT_EQ(parse_experience("2/8"), std::make_pair(2, 8));
    // OCR's fullwidth digits and signs read as their ASCII forms; other text is kept.
    EXPECT_EQ(normalize_width("\uFF16"), "6");
    EXPECT_EQ(normalize_width("\uFF11\uFF0D\uFF12"), "1-2");
    EXPECT_EQ(normalize_width("\uFF15\uFF0F\uFF17"), "5/7");
    EXPECT_EQ(normalize_width("Lv\uFF0E\uFF13 阿格莱雅"), "Lv.3 阿格莱雅");
    // Marks the edges of the conversion. U+FF5E is the last character with an ASCII form: 0xFF5E
    // less 0xFEE0 is 0x7E, the tilde. U+FF5F and U+FF00 lie just outside the range and must come
    // back untouched.
    EXPECT_EQ(normalize_width("\uFF5E\uFF5F\uFF00"), "~\uFF5F\uFF00");
    // Stricter than the limit panel: both numbers are required and a single space is enough to
    // refuse the text.
    for (const char* t : {"2 /8", "/8", "2/", "28", "2/8/9"}) EXPECT_EQ(parse_experience(t), std::nullopt) << t;
}

TEST(CurrencyWarsRules, ExperiencePlans) {
    // A normal plan divides the missing experience by 4 and rounds up: 0 of 9 needs three presses.
    // Money is also divided by 4, rounding down, and decides whether that is enough. Overclock
    // ignores the missing experience and presses as often as the money allows: 45 would pay for
    // eleven, and the cap makes it ten.
    struct Case {
        std::string type;
        std::optional<std::pair<int, int>> experience;
        int money;
        int presses;
        bool enough;
    } cases[] = {
        {"normal", std::make_pair(2, 8), 4, 2, false},   // needs 2, can afford 1
        {"normal", std::make_pair(2, 8), 8, 2, true},
        {"normal", std::make_pair(0, 9), 40, 3, true},   // rounds up
        {"normal", std::make_pair(8, 8), 12, 0, true},
        {"normal", std::nullopt, 13, 3, true},            // unreadable: money / 4
        {"overclock", std::make_pair(2, 8), 45, 10, true},  // at most 10
        {"overclock", std::nullopt, 9, 2, true},
    };
    for (const Case& c : cases) {
        const ExperiencePlan p = experience_plan(c.type, c.experience, c.money);
        EXPECT_EQ(p.presses, c.presses) << c.type << " " << c.money;
        EXPECT_EQ(p.enough, c.enough) << c.type << " " << c.money;
    }
    // Looks inside the plan that falls short: 8 - 2 leaves 6 experience to gain, and 4 money pays
    // for one press, so presses stays at the wanted two while enough is false.
    const ExperiencePlan short_plan = experience_plan("normal", std::make_pair(2, 8), 4);
    EXPECT_EQ(short_plan.need, 6);
    EXPECT_EQ(short_plan.affordable, 1);
}

TEST(CurrencyWarsRules, RewardPathRunsThroughTheIconCentres) {
    const auto path = reward_path();
    const auto& icons = reward_icons();
    ASSERT_EQ(icons.size(), 18u);
    // Starts at one for the first centre; each pair of neighbouring icons then adds its steps, the
    // last of which lands on the next centre.
    std::size_t expected = 1;
    for (std::size_t i = 0; i + 1 < icons.size(); ++i) {
        // Dividing by 2.0 keeps the half pixel of icons with an odd width or height; integer
        // division would shift such centres and could change the step count.
        const double dx = (icons[i + 1].x + icons[i + 1].width / 2.0) - (icons[i].x + icons[i].width / 2.0);
        const double dy = (icons[i + 1].y + icons[i + 1].height / 2.0) - (icons[i].y + icons[i].height / 2.0);
        expected += std::max(2, static_cast<int>(std::hypot(dx, dy) / 50));
    }
    ASSERT_EQ(path.size(), expected);
    EXPECT_EQ(path.front(), cv::Point2d(1577, 148));
    // 275 px to the second centre: five steps of 55 px.
    EXPECT_EQ(path[1], cv::Point2d(1522, 148));
    EXPECT_EQ(path[5], cv::Point2d(1302, 148));
    // 44.5 px to the third: two steps, the half-way point kept with its fraction.
    EXPECT_EQ(path[6], cv::Point2d(1302.25, 170.25));
    EXPECT_EQ(path.back(), cv::Point2d(1336, 460.5));
}

// The index is the place inside the zone, not on the whole board, so Forward 0 and Prepare 0 are
// different places.
BoardItem item(const std::string& name, const std::string& pos, int money, Zone zone, int index) {
    return {ch(name, pos, money), zone, index};
}

// The front is filled first with forward and all characters by falling value, then with back-only
// ones if places remain; the back takes what is left until the limit is used up. In the first case
// d7, f6, c5 and g3 take the front, b8 takes the fifth place, and h, e and a go to the bench.
TEST(CurrencyWarsRules, AssignmentsWithinTheLimit) {
    struct Case {
        const char* what;
        std::vector<BoardItem> items;
        int front, back, limit;
        // Names that go to the front whatever their position says. With "风堇" forced into the one
        // front place, "a" is forward-only and ends on the bench although the limit of 3 still has
        // room.
        std::set<std::string> forced;
        std::vector<std::string> want_front, want_back, want_bench;
    } cases[] = {
        {"limit 5 with eight candidates: the front set first, then the rest by value",
         {item("a", "forward", 1, Zone::Forward, 0), item("b", "backward", 8, Zone::Backward, 0),
          item("c", "all", 5, Zone::Prepare, 0), item("d", "forward", 7, Zone::Prepare, 1),
          item("e", "backward", 2, Zone::Prepare, 2), item("f", "all", 6, Zone::Prepare, 3),
          item("g", "forward", 3, Zone::Prepare, 4), item("h", "backward", 4, Zone::Prepare, 5)},
         4, 6, 5, {}, {"d", "f", "c", "g"}, {"b"}, {"h", "e", "a"}},
        {"equal values: forward before all in the front",
         {item("all1", "all", 3, Zone::Prepare, 0), item("fwd", "forward", 3, Zone::Prepare, 1),
          item("all2", "all", 3, Zone::Prepare, 2)},
         1, 6, 5, {}, {"fwd"}, {"all1", "all2"}, {}},
        {"one front candidate: back-only characters fill the front by value",
         {item("f", "forward", 1, Zone::Forward, 0), item("b1", "backward", 2, Zone::Backward, 0),
          item("b2", "backward", 5, Zone::Backward, 1), item("b3", "backward", 3, Zone::Prepare, 0),
          item("b4", "backward", 4, Zone::Prepare, 1)},
         4, 6, 6, {}, {"f", "b2", "b4", "b3"}, {"b1"}, {}},
        {"a duplicate stays on the bench",
         {item("x", "forward", 5, Zone::Forward, 0), item("x", "forward", 5, Zone::Prepare, 0),
          item("y", "backward", 2, Zone::Prepare, 1)},
         4, 6, 5, {}, {"x", "y"}, {}, {"x"}},
        {"a forced name takes the one front place",
         {item("风堇", "backward", 8, Zone::Backward, 0), item("a", "forward", 3, Zone::Forward, 0),
          item("b", "backward", 2, Zone::Backward, 1)},
         1, 6, 3, {"风堇"}, {"风堇"}, {"b"}, {"a"}},
        {"without the forcing it stays in the back",
         {item("风堇", "backward", 8, Zone::Backward, 0), item("a", "forward", 3, Zone::Forward, 0),
          item("b", "backward", 2, Zone::Backward, 1)},
         1, 6, 3, {}, {"a"}, {"风堇", "b"}, {}},
        {"limit 0 places nobody",
         {item("a", "forward", 3, Zone::Forward, 0)}, 4, 6, 0, {}, {}, {}, {"a"}},
    };
    for (const auto& c : cases) {
        const Assignment a = build_assignment(c.items, c.front, c.back, c.limit, c.forced);
        EXPECT_EQ(names_of(a.front), c.want_front) << c.what;
        EXPECT_EQ(names_of(a.back), c.want_back) << c.what;
        EXPECT_EQ(names_of(a.bench), c.want_bench) << c.what;
        // The bench does not count towards used, and a limit larger than the number of placeable
        // characters is simply not reached.
        EXPECT_EQ(a.used, static_cast<int>(c.want_front.size() + c.want_back.size())) << c.what;
        EXPECT_LE(a.used, c.limit) << c.what;
    }
}

TEST(CurrencyWarsRules, PrealignmentKeepsCharactersWhereTheyStand) {
    std::vector<CurrencyWarsCharacter> current = {ch("a", "all", 1), ch("b", "all", 1), {}, {}};
    std::vector<CurrencyWarsCharacter> assigned = {ch("b", "all", 1), ch("a", "all", 1), ch("c", "all", 1), {}};
    // Reorders assigned in place and returns the places where it had to swap. At place 0 stands
    // "a", which was assigned to place 1, so the two entries change over and 0 is recorded; place
    // 1 then already matches and adds nothing.
    EXPECT_EQ(prealign(current, assigned), std::vector<int>{0});
    EXPECT_EQ(names_of(assigned), (std::vector<std::string>{"a", "b", "c", "-"}));

    // A character not in the assignment keeps nothing; one already in place stays.
    current = {ch("z", "all", 1), ch("c", "all", 1)};
    assigned = {ch("c", "all", 1), ch("d", "all", 1)};
    // "z" has no entry to bring over, so place 0 is not recorded even though its assignment
    // changes to "d" through the swap made for "c" at place 1.
    EXPECT_EQ(prealign(current, assigned), std::vector<int>{1});
    EXPECT_EQ(names_of(assigned), (std::vector<std::string>{"d", "c"}));
}

TEST(CurrencyWarsRules, SearchOrderForACharactersPlace) {
    // "x" and "y" are repeated across the zones on purpose: the result shows which copy the search
    // meets first.
    const std::vector<CurrencyWarsCharacter> front = {ch("x", "all", 1), ch("y", "all", 1), ch("x", "all", 1), {}};
    const std::vector<CurrencyWarsCharacter> back = {ch("y", "all", 1), ch("x", "all", 1), {}, {}, {}, {}};
    const std::vector<CurrencyWarsCharacter> bench = {ch("z", "all", 1), ch("x", "all", 1)};
    const BoardLists board{front, back, bench};
    struct Case {
        std::string name;
        Zone zone;
        int target;
        std::optional<std::pair<Zone, int>> want;
    } cases[] = {
        {"x", Zone::Forward, 0, std::make_pair(Zone::Forward, 2)},   // after the target first
        {"x", Zone::Forward, 2, std::make_pair(Zone::Forward, 0)},   // then before it, never the target
        {"x", Zone::Backward, 1, std::make_pair(Zone::Prepare, 1)},  // back, then bench, then front
        {"y", Zone::Backward, 0, std::make_pair(Zone::Forward, 1)},  // wraps round to the front
        {"z", Zone::Forward, 0, std::make_pair(Zone::Prepare, 0)},
        {"x", Zone::Prepare, 0, std::make_pair(Zone::Prepare, 1)},
        {"w", Zone::Forward, 0, std::nullopt},
    };
    // The zone of the target is searched completely before another one. From Forward 2, "x" is
    // found at Forward 0 although the back and the bench hold one too.
    for (const Case& c : cases) EXPECT_EQ(find_current_place(board, c.name, c.zone, c.target), c.want) << c.name;

    EXPECT_EQ(first_occupied_after(board, Zone::Forward, 0), std::make_pair(Zone::Forward, 1));
    // Place 3 of the front is empty, so the search moves on to the back row.
    EXPECT_EQ(first_occupied_after(board, Zone::Forward, 2), std::make_pair(Zone::Backward, 0));
    // The bench holds characters here, yet nothing is found: this search ends with the back row
    // and does not wrap round as the search by name does.
    EXPECT_EQ(first_occupied_after(board, Zone::Backward, 1), std::nullopt);
}

}  // namespace
}  // namespace kv::currency_wars
