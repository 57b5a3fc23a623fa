#include "tasks/challenge/challenge_rules.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kv::challenge {
namespace {

using nlohmann::json;

TEST(ChallengeRules, StarLines) {
    struct Case {
        std::vector<std::string> texts;
        int total;
        std::optional<std::string> text;  // the line as logged, none when no line fits
        bool full;
    } cases[] = {
        {{"混沌回忆", "36/36"}, 36, "36/36", true},
        {{"*36/36"}, 36, "36/36", true},               // the star icon read as "*"
        {{"20/36", "36/36"}, 36, "20/36", false},      // the first fitting line decides
        {{"星数 36/36"}, 36, "星数 36/36", false},     // not exactly the total before the slash
        {{"36/36/36"}, 36, "36/36/36", false},         // more than one slash
        {{"混沌回忆", "传送"}, 36, std::nullopt, false},
        {{}, 36, std::nullopt, false},
        {{"12/12"}, 36, std::nullopt, false},          // another mode's total
        {{"12/12"}, 12, "12/12", true},
        {{"*1*2/12"}, 12, "12/12", true},
        {{"3/12"}, 12, "3/12", false},
    };
    for (const Case& c : cases) {
        const std::optional<StarLine> line = find_star_line(c.texts, c.total);
        ASSERT_EQ(line.has_value(), c.text.has_value()) << ::testing::PrintToString(c.texts);
        if (!line) continue;
        EXPECT_EQ(line->text, *c.text);
        EXPECT_EQ(line->full, c.full) << line->text;
    }
}

TEST(ChallengeRules, TeamsAreFourPairsOfIdAndWholeNumber) {
    const ChallengeTeam team = parse_team(json::parse(R"([["kiana",1],["bronya",-1],["seele",0],["fu",2]])"), "k");
    EXPECT_EQ(team[0], (TeamMember{"kiana", 1}));
    EXPECT_EQ(team[1], (TeamMember{"bronya", -1}));
    EXPECT_EQ(team[3], (TeamMember{"fu", 2}));

    const char* bad[] = {
        R"([["a",0],["b",0],["c",0]])",                       // three slots
        R"([["a",0],["b",0],["c",0],["d",0],["e",0]])",       // five
        R"([["a",0],["b",0],["c",0],["d"]])",                 // a pair of one
        R"([["a",0],["b",0],["c",0],["d","1"]])",             // technique as text
        R"([["a",0],["b",0],["c",0],["d",1.5]])",             // not whole
        R"([["a",0],["b",0],["c",0],["d",true]])",            // not a number
        R"([["a",0],["b",0],["c",0],[4,1]])",                 // id not text
        R"([["a",0],["b",0],["c",0],["d",-2]])",              // below -1
        R"([["a",0],["b",0],["c",0],["../../x",0]])",         // leaves the portrait folder
        R"([["",0],["b",0],["c",0],["d",0]])",
        R"("kiana")",
        R"(null)",
    };
    for (const char* text : bad) {
        try {
            parse_team(json::parse(text), "forgottenhall_team1");
            ADD_FAILURE() << "accepted " << text;
        } catch (const ChallengeConfigError& e) {
            EXPECT_NE(std::string(e.what()).find("forgottenhall_team1"), std::string::npos) << e.what();
        }
    }
}

TEST(ChallengeRules, LevelRanges) {
    EXPECT_EQ(parse_level_range(json::array({1, 12}), "k"), (LevelRange{1, 12}));
    EXPECT_EQ(parse_level_range(json::array({7, 7}), "k"), (LevelRange{7, 7}));
    const json bad[] = {json::array({5, 4}), json::array({0, 3}), json::array({1}), json::array({1, 2, 3}),
                        json::array({"1", 2}), json::array({1.5, 2}), json(nullptr), json::array({1, 100})};
    for (const json& value : bad) {
        try {
            parse_level_range(value, "purefiction_level");
            ADD_FAILURE() << "accepted " << value.dump();
        } catch (const ChallengeConfigError& e) {
            EXPECT_NE(std::string(e.what()).find("purefiction_level"), std::string::npos) << e.what();
        }
    }
}

TEST(ChallengeRules, LabelsAndTheHighestUnlockedRule) {
    EXPECT_EQ(level_label(1), "01");
    EXPECT_EQ(level_label(7), "07");
    EXPECT_EQ(level_label(12), "12");
    struct Case {
        LevelRange configured, played;
    } cases[] = {{{1, 4}, {3, 4}}, {{4, 5}, {4, 5}}, {{1, 2}, {3, 2}}, {{3, 3}, {3, 3}}};
    for (const Case& c : cases) {
        const LevelRange r = range_after_highest_unlocked(c.configured);
        EXPECT_EQ(r, c.played) << c.configured.first << "-" << c.configured.last;
    }
    // [1, 2] plays nothing: the loop from 3 to 2 is empty.
    EXPECT_GT(range_after_highest_unlocked({1, 2}).first, range_after_highest_unlocked({1, 2}).last);
}

// The key sequence of the opening, written as one text per step.
std::string opening_text(const ChallengeTeam& team) {
    std::string out;
    for (const OpeningStep& s : technique_opening(team, "e")) {
        switch (s.kind) {
            case OpeningStep::Kind::hold_key: out += "hold " + s.key + " " + std::to_string(int(s.seconds)) + ";"; break;
            case OpeningStep::Kind::press_key: out += s.key + ";"; break;
            case OpeningStep::Kind::wait: out += "~;"; break;
            case OpeningStep::Kind::left_click: out += "L;"; break;
        }
    }
    return out;
}

TEST(ChallengeRules, TechniqueOpenings) {
    const std::string tail = "L;~;L;~;L;~;";
    struct Case {
        const char* name;
        ChallengeTeam team;
        std::string keys;
    } cases[] = {
        {"counts", {{{"a", 2}, {"b", 0}, {"c", 1}, {"d", 0}}}, "hold w 4;1;~;e;~;e;~;3;~;e;~;e;" + tail},
        {"one -1", {{{"a", 0}, {"b", -1}, {"c", 1}, {"d", 0}}}, "hold w 4;3;~;e;~;2;~;e;" + tail},
        {"two -1: the later", {{{"a", -1}, {"b", 0}, {"c", 0}, {"d", -1}}}, "hold w 4;4;~;e;" + tail},
        {"none", {{{"a", 0}, {"b", 0}, {"c", 0}, {"d", 0}}}, "hold w 4;e;" + tail},
    };
    for (const Case& c : cases) EXPECT_EQ(opening_text(c.team), c.keys) << c.name;
}

TEST(ChallengeRules, RegionsOnBothClientSizes) {
    const Region labels{540, 406, 1156, 516};
    const Crop crop = reference_crop(labels);
    EXPECT_DOUBLE_EQ(crop.x * 1920, 540);
    EXPECT_DOUBLE_EQ(crop.h * 1080, 516);

    struct Case {
        ClientSize client;
        ClientPoint relative, corner;
    } cases[] = {
        {{1920, 1080}, {100, 20}, {640, 426}},
        {{2560, 1440}, {100, 20}, {820, 561}},  // 540 * 4/3 = 720, 406 * 4/3 = 541.33
    };
    for (const Case& c : cases) {
        const ClientPoint corner = client_point(c.relative, labels, c.client);
        EXPECT_EQ(corner, c.corner) << c.client.width;
        // The star region starts at that corner on the same client, whatever its size.
        const Crop stars = crop_at_client_point(corner, c.client, 120, 120);
        EXPECT_NEAR(stars.x * c.client.width, corner.x, 1e-9);
        EXPECT_NEAR(stars.y * c.client.height, corner.y, 1e-9);
        EXPECT_NEAR(stars.w * 1920, 120, 1e-9);
    }
}

TEST(ChallengeRules, StarCountsAndReadouts) {
    EXPECT_EQ(star_count(0), 0);
    EXPECT_EQ(star_count(3), 3);
    EXPECT_EQ(star_count(4), std::nullopt);
    EXPECT_EQ(star_count(std::nullopt), std::nullopt);
    EXPECT_TRUE(readout_shows_downed(std::string("0")));
    const std::optional<std::string> alive[] = {std::string("10"), std::string("0%"), std::string(""), std::nullopt};
    for (const auto& text : alive) EXPECT_FALSE(readout_shows_downed(text)) << text.value_or("<none>");
}

}  // namespace
}  // namespace kv::challenge
