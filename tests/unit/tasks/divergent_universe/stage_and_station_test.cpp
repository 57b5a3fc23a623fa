// The divergent universe's stage header, station names and next-station priorities.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "support/scripted_task_env.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "tasks/weekly/divergent_universe/stage_header.h"
#include "tasks/weekly/divergent_universe/station_priority.h"

namespace kv {
namespace {

using nlohmann::json;
using namespace divergent;

// Each accepted header goes from text to key and back: parse, build the key, parse the key,
// rebuild it. For "（5/13）第一位面-事件" the plane read is 第一位面, but with 13 stages number 5 belongs to
// 第二位面, so the key holds the corrected plane.
TEST(DivergentStage, HeadersGiveTheStageKeyOrNothing) {
    struct Case {
        const char* line;
        const char* key;  // nullptr: the header does not count
    } cases[] = {
        {"（1/13）第一位面-战斗", "1/13|第一位面|战斗"},
        // With 13 stages the number decides the plane.
        {"（5/13）第一位面-事件", "5/13|第二位面|事件"},
        {"（10/13）第一位面—首领", "10/13|第三位面|首领"},
        {"(4/13)第三位面－休整", "4/13|第一位面|休整"},
        // 17 and 20 keep the plane read; spaces between the parts, text before the header.
        {"(2/20)第一位面", "2/20|第一位面|未知"},
        {"区域 ( 7 / 17 ) 第 二 位面 - 商店", "7/17|第二位面|商店"},
        // Full-width digits of the stage number count by their value; the total is one of the three.
        {"（１２/20）第三位面-奖励", "12/20|第三位面|奖励"},
        {"（１２/２０）第三位面-奖励", nullptr},
        // Only the totals 13, 17 and 20; a number outside 1 to the total is a misread.
        {"（3/15）第一位面-战斗", nullptr},
        {"（0/13）第一位面-战斗", nullptr},
        {"（14/13）第三位面-战斗", nullptr},
        {"（1/13）第四位面-战斗", nullptr},
        {"第一位面-战斗", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto h = parse_stage_header(c.line);
        // The assertion ends the whole test on a mismatch, so later cases do not run. It also
        // guarantees that past the next line both the header and the expected key exist.
        ASSERT_EQ(h.has_value(), c.key != nullptr);
        if (!h) continue;
        // A header without a station, such as "(2/20)第一位面", gets 未知 here from normalize_station,
        // not from the parser.
        const std::string key = stage_key(h->current, h->total, h->plane, normalize_station(h->station));
        EXPECT_EQ(key, c.key);
        const auto back = parse_stage_info(key);
        ASSERT_TRUE(back);
        EXPECT_EQ(stage_key(back->current, back->total, back->plane, back->station), key);
    }
    // In turn: nothing at all, a missing third field, a stage number that is not a number, an
    // unknown plane and an empty station.
    for (const char* bad : {"", "1/13|第一位面", "a/13|第一位面|战斗", "1/13|第四位面|战斗", "1/13|第一位面|"})
        EXPECT_FALSE(parse_stage_info(bad)) << bad;
}

// Keyword order matters when a text shares characters with two keywords: 领奖 has 领 from 首领 and 奖
// from 奖励, and comes out as 奖励, which therefore stands earlier in that order.
TEST(DivergentStage, StationNamesAreNormalisedOnCharacters) {
    struct Case {
        // No reading and a blank one differ: std::nullopt becomes 未知, while text of spaces only is
        // trimmed to an empty string.
        std::optional<std::string> raw;
        const char* expected;
    } cases[] = {
        {std::nullopt, "未知"},
        {"战斗", "战斗"},
        {" 商店 ", "商店"},
        {"首", "首领"},
        // The first keyword, in keyword order, that shares a character.
        {"战利品", "战斗"},
        {"斗", "战斗"},
        {"领奖", "奖励"},
        // No shared character: as read. 未知 is not a keyword and shares nothing.
        {"未知", "未知"},
        {"摸鱼", "摸鱼"},
        // Characters whose UTF-8 forms share lead bytes with a keyword's are not the same character.
        {"戒", "戒"},
        {"   ", ""},
        {"\u3000", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw.value_or("(none)"));
        EXPECT_EQ(normalize_station(c.raw), c.expected);
    }
}

// Whatever matches none of the listed words, the empty string included, falls to
// StationKind::other.
TEST(DivergentStage, StationKindsFollowTheWordsInOrder) {
    struct Case {
        const char* station;
        StationKind kind;
    } cases[] = {{"首领", StationKind::battle}, {"精英", StationKind::battle}, {"转化", StationKind::battle},
                 {"空白", StationKind::free},   {"财富", StationKind::free},   {"休整", StationKind::free},
                 {"事件", StationKind::event},  {"铸造", StationKind::event},  {"异常", StationKind::event},
                 {"冒险", StationKind::other},  {"未知", StationKind::other},  {"", StationKind::other}};
    for (const Case& c : cases) EXPECT_EQ(station_kind(c.station), c.kind) << c.station;
}

class DivergentStations : public ::testing::Test {
protected:
    // Each call replaces the environment, so settings and log lines of an earlier call are gone.
    // Read the log only after the call it belongs to.
    StationPriorities priorities(const json& settings) {
        env.emplace("{}\n");
        for (const auto& [key, value] : settings.items()) env->config().set_value(key, value);
        return station_priorities(env->config(), env->logger);
    }
    // Turns the chosen index into its tag to keep the tables readable. With two equal tags in a
    // row of cards the result does not tell which one was taken.
    std::optional<std::string> choose(const StationPriorities& p, const std::vector<std::optional<std::string>>& tags) {
        const auto i = choose_station(tags, p);
        return i ? tags[*i] : std::nullopt;
    }
    // Empty until priorities() has run; dereferencing it earlier is undefined.
    std::optional<test::ScriptedTaskEnv> env;
};

TEST_F(DivergentStations, ChoiceTakesTheLowestNumberLeftmostFirst) {
    using Tags = std::vector<std::optional<std::string>>;
    // 事件 at 1 beats 战斗 at 5 although it stands to the right. 休整 is not in this map and still wins
    // from the right of 事件, so its fixed number must be below 1.
    const json custom = {{"divergent_station_priority_enable", true},
                         {"divergent_station_priority", {{"事件", 1}, {"战斗", 5}}}};
    const json battle_disabled = {{"divergent_station_priority_enable", true},
                                  {"divergent_station_priority", {{"事件", 1}}},
                                  {"divergent_station_disabled", {"战斗"}}};
    struct Case {
        const char* what;
        json settings;
        Tags tags;
        std::optional<std::string> chosen;
        // Separate from the choice: a row can have a chosen card and still hold no priority
        // station, as with 冒险 in the re-draw case.
        bool any_priority_station;
    } cases[] = {
        {"defaults: 首领 first", json::object(), {"战斗", "事件", "首领"}, "首领", true},
        {"defaults: equal numbers, the left one", json::object(), {"事件", "奖励", "空白"}, "事件", true},
        {"no numbered card: a re-draw", json::object(), {"冒险", "奇遇", std::nullopt}, "冒险", false},
        {"no tag at all", json::object(), {std::nullopt, std::nullopt, std::nullopt}, std::nullopt, false},
        {"custom map", custom, {"战斗", "事件"}, "事件", true},
        {"custom map keeps the fixed tags", custom, {"事件", "休整"}, "休整", true},
        {"custom map leaves the built-in ones out", custom, {"商店", "战斗"}, "战斗", true},
        {"disabled 战斗 (99) still beats 冒险 (100)", battle_disabled, {"冒险", "战斗", "冒险"}, "战斗", false},
        {"a card without a tag never wins", battle_disabled, {std::nullopt, "冒险"}, "冒险", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StationPriorities p = priorities(c.settings);
        EXPECT_EQ(choose(p, c.tags), c.chosen);
        bool any = false;
        // Cards without a tag are passed in as well, so is_priority_station has to accept
        // std::nullopt and answer false for it.
        for (const auto& t : c.tags) any = any || p.is_priority_station(t);
        EXPECT_EQ(any, c.any_priority_station);
    }
}

TEST_F(DivergentStations, BadEntriesAreLeftOutWithAWarningNamingTheKey) {
    const StationPriorities p =
        priorities({{"divergent_station_priority_enable", true},
                    {"divergent_station_priority", {{"事件", "x"}, {"商店", 2.5}, {"战斗", 4.0}}},
                    {"divergent_station_disabled", "精英"}});
    // A bad neighbour does not spoil a good entry, and 4.0 counts as the whole number 4, whereas
    // 2.5 is refused.
    EXPECT_EQ(p.of("战斗"), 4);
    // A refused entry does not fall back to the built-in number; the tag is treated as if the
    // custom map had never named it.
    EXPECT_EQ(p.of("事件"), MISSING_PRIORITY);
    EXPECT_EQ(p.of("商店"), MISSING_PRIORITY);
    EXPECT_EQ(p.of("精英"), MISSING_PRIORITY);
    // The setting must be a list. A bare string is refused rather than taken as a list of one, so
    // 精英 above is merely missing, not disabled.
    EXPECT_TRUE(p.disabled.empty());
    // The warning prints the value as JSON, which is why the text "x" keeps its quotes and 2.5 has
    // none.
    EXPECT_TRUE(env->logged("配置项 divergent_station_priority 中的 事件: \"x\" 无效，已忽略")) << env->log_text();
    EXPECT_TRUE(env->logged("配置项 divergent_station_priority 中的 商店: 2.5 无效，已忽略"));
    EXPECT_TRUE(env->logged("配置项 divergent_station_disabled 中的 \"精英\" 无效，已忽略"));
}

// Keeps the shipped example configuration and the constants in the code in step: changing a
// default in one place only fails here.
TEST(DivergentStationsShipped, TheDefaultsFileHoldsTheBuiltInPriorities) {
    test::TempDir dir{"korvell-stations"};
    // The temporary stream closes at the end of this statement, so the version is on disk before
    // Config is constructed.
    std::ofstream(dir.path() / "version.txt") << "v1.0.0";
    // No config.yaml has been written to the temporary directory, so the values compared below
    // come from the example file.
    Config c((dir.path() / "version.txt").string(),
             (kv::test::source_dir() / "assets/config/config.example.yaml").string(),
             (dir.path() / "config.yaml").string());
    // JSON objects compare by key, so the order of the entries in the file does not matter.
    json expected = json::object();
    for (const auto& [tag, n] : DEFAULT_STATION_PRIORITY) expected[tag] = n;
    EXPECT_EQ(c.get_value("divergent_station_priority"), expected);
    EXPECT_EQ(c.get_value("divergent_station_disabled"), json(DEFAULT_STATION_DISABLED));
    // The fallback is true on purpose: if the key were missing from the file, the check would fail
    // instead of passing by default.
    EXPECT_FALSE(c.get_bool("divergent_station_priority_enable", true));
    // Each tag read on the cards is one the choice can number.
    for (const auto& [tag, n] : DEFAULT_STATION_PRIORITY) EXPECT_TRUE(station_tag({"站点：" + tag})) << tag;
}

// Tag order outranks line order: 战斗 on the second line wins over 奖励 on the first. A tag also
// counts inside longer text, as 奇遇 does in 奇遇之地.
TEST(DivergentStationsShipped, TheCardTagIsTheFirstTagInOrderOnAnyLine) {
    EXPECT_EQ(station_tag({"奖励", "战斗"}), "战斗");
    EXPECT_EQ(station_tag({"精英战斗"}), "战斗");
    EXPECT_EQ(station_tag({"奇遇之地"}), "奇遇");
    // 未知 is no card tag, so the card stays without one, unlike normalize_station, which passes 未知
    // through.
    EXPECT_EQ(station_tag({"未知区域", ""}), std::nullopt);
    EXPECT_EQ(station_tag({}), std::nullopt);
}

}  // namespace
}  // namespace kv
