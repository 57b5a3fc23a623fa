// The character table, the shipped defaults, the portraits and the simulated game's roster agree:
// every key the defaults or the scene use is in the table, every character of the table has its
// portrait, and no portrait lies there without a character.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/test_paths.h"
#include "utils/yaml_document.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Binary mode keeps the PNG bytes as they are. A file that can't be opened gives an empty string,
// which the size check below reports as a missing portrait and json::parse refuses with an
// exception.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Maps each character's key to its display name, read from disk whenever a Roster is built.
// Portrait files and the default settings use the keys, the scene's state uses the names.
struct Roster {
    json table = json::parse(read(test::source_dir() / "assets/config/character_names.json"));
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& [key, name] : table.items()) out.insert(name.get<std::string>());
        return out;
    }
};

// Checks both directions: from each key to a 128 x 128 PNG, then from each entry of the folder
// back to a key. Any stray entry fails, whatever its extension, because only the stem is looked
// up.
TEST(CharacterRoster, EveryCharacterHasItsPortraitAndEveryPortraitItsCharacter) {
    Roster roster;
    ASSERT_TRUE(roster.table.is_object());
    const fs::path folder = test::source_dir() / "assets/images/share/character";
    for (const auto& [key, name] : roster.table.items()) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(name.is_string() && !name.get<std::string>().empty());
        const std::string png = read(folder / (key + ".png"));
        // The height field ends at byte 20 + 4 = 24, so this check keeps the reads below within
        // the string.
        ASSERT_GE(png.size(), 24u) << "no portrait";
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        // IHDR: width and height big-endian at 16 and 20.
        const auto be32 = [&](std::size_t at) {
            // The casts matter where char is signed: 128 is stored as 00 00 00 80, and the last
            // byte would otherwise count as -128.
            return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
                   (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
        };
        EXPECT_EQ(be32(16), 128u);
        EXPECT_EQ(be32(20), 128u);
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string key = entry.path().stem().string();
        EXPECT_TRUE(roster.table.contains(key)) << entry.path().filename() << " has no character";
    }
}

// A team is four slots of a character key and an integer; a support row is a key and a text.
TEST(CharacterRoster, DefaultTeamsAndSupportListUseKeysOfTheTable) {
    Roster roster;
    const json defaults(YamlDocument::parse_value(read(test::source_dir() / "assets/config/config.example.yaml")));
    for (const char* key : {"forgottenhall_team1", "forgottenhall_team2", "purefiction_team1", "purefiction_team2",
                            "apocalyptic_team1", "apocalyptic_team2", "daily_memory_one_team"}) {
        SCOPED_TRACE(key);
        const json& team = defaults.at(key);
        ASSERT_EQ(team.size(), 4u);
        for (const json& slot : team) {
            ASSERT_EQ(slot.size(), 2u);
            EXPECT_TRUE(roster.table.contains(slot[0].get<std::string>())) << slot.dump();
            EXPECT_TRUE(slot[1].is_number_integer()) << slot.dump();
        }
    }
    const json& friends = defaults.at("borrow_friends");
    ASSERT_EQ(friends.size(), 6u);
    for (const json& row : friends) {
        const std::string key = row.at(0).get<std::string>();
        // "None" stands for a row without a character and is the one key allowed that the table
        // lacks.
        EXPECT_TRUE(key == "None" || roster.table.contains(key)) << row.dump();
        EXPECT_TRUE(row.at(1).is_string()) << row.dump();
    }
}

TEST(CharacterRoster, TheSimulatedGamesCharactersAreInTheTable) {
    Roster roster;
    const std::set<std::string> names = roster.names();
    const json scene = json::parse(read(test::source_dir() / "tests/sim/scenes/main.json"));
    int portraits = 0;
    // A screen without templates counts as having an empty list.
    for (const json& screen : scene.at("screens"))
        for (const json& t : screen.value("templates", json::array())) {
            const std::string path = t.at("path").get<std::string>();
            const std::string prefix = "share/character/";
            // rfind with position 0 can match only at the start, so this skips paths outside the
            // portrait folder.
            if (path.rfind(prefix, 0) != 0) continue;
            ++portraits;
            const std::string key = fs::path(path.substr(prefix.size())).stem().string();
            EXPECT_TRUE(roster.table.contains(key)) << path;
        }
    // Without this, a scene that lost its portraits would pass with nothing checked.
    EXPECT_GT(portraits, 0) << "the scene shows no portraits any more";
    for (const auto& [name, info] : scene.at("characters").items()) EXPECT_TRUE(names.count(name)) << name;
    const json& state = scene.at("state");
    for (const char* list : {"cw_front", "cw_back", "cw_bench", "cw_cards"})
        for (const json& name : state.at(list))
            if (!name.get<std::string>().empty()) {
                EXPECT_TRUE(names.count(name.get<std::string>())) << name;
            }
    // Unlike the lists above, an offer may not hold an empty name.
    for (const json& offer : state.at("cw_offers"))
        for (const json& name : offer) EXPECT_TRUE(names.count(name.get<std::string>())) << name;
}

}  // namespace
}  // namespace kv
