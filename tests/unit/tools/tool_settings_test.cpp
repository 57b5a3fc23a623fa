// The outside tools' settings files written from the user's choices: only what is not at its
// "leave" value, only on a change, and nothing half-written.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "platform/files.h"
#include "support/scripted_task_env.h"
#include "tasks/tools/tool_settings.h"
#include "utils/yaml_document.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The baseline in which auto_config has nothing to write. The leave value depends on the setting:
// "不配置" for most choices, the text "0" for the planet, the number 0 for the difficulty. The
// divergent settings at the end have none, as they are written on each call.
const char* kLeaveAll =
    "fight_allow_map_buy: \"不配置\"\nfight_allow_snack_buy: \"不配置\"\nfight_main_map: \"0\"\n"
    "fight_map_version: \"不配置\"\nuniverse_fate: \"不配置\"\nuniverse_difficulty: 0\n"
    "divergent_type: normal\nweekly_divergent_type: normal\ndivergent_team_type: \"追击\"\n";

// Lays each case's choices over the baseline, runs auto_config once and checks the file, byte for
// byte where it must stay as it was.
TEST(FhoeConfig, ChoicesAreWrittenOnlyWhenOneDiffersFromTheFile) {
    // Indented by two spaces, while auto_config writes four, so even a rewrite with equal values
    // would show up in the byte comparison.
    const std::string existing =
        ordered_json{{"version", "2.1.18"},      {"open_map", "n"},        {"main_map", "1"},
                     {"map_version", "default"}, {"allow_map_buy", false}, {"allow_snack_buy", true}}
            .dump(2);
    struct Case {
        std::string name;
        // The type of a value matters as well: a quoted "3" must reach the file as text, an
        // unquoted 6 as a number.
        std::string settings;  // over kLeaveAll
        bool file_exists;
        std::optional<ordered_json> expected;  // none: the file is left as it was (or missing)
    } cases[] = {
        {"map buy switched on", "fight_allow_map_buy: true\nfight_main_map: \"3\"\nfight_map_version: HuangQuan\n",
         true,
         ordered_json{{"version", "2.1.18"},
                      {"open_map", "n"},
                      {"main_map", "3"},
                      {"map_version", "HuangQuan"},
                      {"allow_map_buy", true},
                      {"allow_snack_buy", true}}},
        {"all leave values", "", true, std::nullopt},
        {"all leave values, no file", "", false, std::nullopt},
        {"choices equal to the file", "fight_allow_snack_buy: true\nfight_main_map: \"1\"\n", true, std::nullopt},
        {"numbered planet", "fight_main_map: 6\n", true,
         ordered_json{{"version", "2.1.18"},
                      {"open_map", "n"},
                      {"main_map", 6},
                      {"map_version", "default"},
                      {"allow_map_buy", false},
                      {"allow_snack_buy", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new environment per case, so no file or setting is left over from the one before.
        test::ScriptedTaskEnv env{std::string(kLeaveAll)};
        const ordered_json settings = YamlDocument::parse_value(c.settings.empty() ? "{}" : c.settings);
        // The settings are parsed into the ordered JSON type; going through text turns each value
        // into the plain one passed to set_value.
        for (auto it = settings.begin(); it != settings.end(); ++it)
            env.config().set_value(it.key(), nlohmann::json::parse(it.value().dump()));
        const fs::path folder = env.dir / "Fhoe-Rail";
        // Created here because the case without a file writes nothing that would create the
        // folder.
        fs::create_directories(folder);
        if (c.file_exists) env.dir.write("Fhoe-Rail/config.json", existing);
        fhoe_config::auto_config(env.config(), folder);
        if (!c.expected) {
            if (c.file_exists)
                EXPECT_EQ(platform::read_file(folder / "config.json"), existing);
            else
                EXPECT_FALSE(fs::exists(folder / "config.json"));
            // The checks below dereference expected, which is empty in this case.
            continue;
        }
        const std::string written = platform::read_file(folder / "config.json");
        EXPECT_EQ(ordered_json::parse(written), *c.expected);
        EXPECT_EQ(written, c.expected->dump(4) + "\n");  // four-space indentation, key order kept
    }
}

// With no config.json, the tool's full set of defaults is written with the user's choice laid over
// it.
TEST(FhoeConfig, AMissingFileStartsFromTheToolsDefaults) {
    test::ScriptedTaskEnv env{std::string(kLeaveAll)};
    // One choice has to differ from its leave value, since with all of them at leave no file is
    // created.
    env.config().set_value("fight_main_map", "2");
    const fs::path folder = env.dir / "Fhoe-Rail";
    fs::create_directories(folder);
    fhoe_config::auto_config(env.config(), folder);
    const auto written = ordered_json::parse(platform::read_file(folder / "config.json"));
    // The exact number of keys, so adding or dropping a default means changing this line too.
    ASSERT_EQ(written.size(), 25u);
    // The ordered type keeps the file's own key order, so this is the key that really stands first
    // in it.
    EXPECT_EQ(written.begin().key(), "version");
    EXPECT_EQ(written["version"], "2.1.18");
    EXPECT_EQ(written["main_map"], "2");
    EXPECT_EQ(written["map_version"], "default");
    EXPECT_EQ(written["auto_final_fight_e_cnt"], 20);
    EXPECT_EQ(written["allow_map_buy"], false);
}

// One text can't be parsed and the other is valid JSON but an array. Both must give an error that
// names the file, and the user's file must stay byte for byte as it was.
TEST(FhoeConfig, AFileThatIsNotAJsonObjectIsNamedInTheError) {
    for (const std::string bad : {"{not json", "[1, 2]"}) {
        test::ScriptedTaskEnv env{std::string(kLeaveAll)};
        env.config().set_value("fight_allow_map_buy", true);
        env.dir.write("Fhoe-Rail/config.json", bad);
        try {
            fhoe_config::auto_config(env.config(), env.dir / "Fhoe-Rail");
            FAIL() << "no error for " << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("config.json"), std::string::npos) << e.what();
        }
        EXPECT_EQ(platform::read_file(env.dir / "Fhoe-Rail/config.json"), bad);
    }
}

// Gives each test a folder with the two example files but without info_old.yml or info.yml, so the
// first call has to create them. The plain universe uses the "old" pair, the divergent one the
// other.
class AsuConfig : public ::testing::Test {
protected:
    AsuConfig() {
        // The keys are deliberately unsorted, with fate before difficulty, so a rewritten file can
        // be told from a copied one by its order.
        env.dir.write("ASU/info_example_old.yml",
                      "# the tool's own comment\nconfig:\n  fate: 巡猎\n  difficulty: 4\n  speed: 1\n");
        env.dir.write("ASU/info_example.yml", "config:\n  weekly_mode: false\n  team: 终结技\n  zoom: 2\nprofile: a\n");
    }
    // Returns parsed content, so comments and layout are lost; tests that care about those read
    // the text directly.
    ordered_json read(const std::string& name) { return YamlDocument::parse_value(platform::read_file(folder / name)); }
    // Has to stay before folder, whose initializer reads env.dir.
    test::ScriptedTaskEnv env{kLeaveAll};
    fs::path folder = env.dir / "ASU";
};

// Takes one file through four calls: created from the example, left alone for an equal choice,
// rewritten for a new fate, then for a new difficulty.
TEST_F(AsuConfig, LeaveValuesKeepInfoOldUntouchedAndAChangeIsWrittenSorted) {
    asu_config::auto_config(env.config(), folder);
    // Created from the example, then left alone: the comment is still there.
    const std::string copied = platform::read_file(folder / "info_old.yml");
    EXPECT_EQ(copied, platform::read_file(folder / "info_example_old.yml"));

    env.config().set_value("universe_fate", "巡猎");  // equal to the file's
    asu_config::auto_config(env.config(), folder);
    EXPECT_EQ(platform::read_file(folder / "info_old.yml"), copied);

    env.config().set_value("universe_fate", "智识");
    asu_config::auto_config(env.config(), folder);
    const std::string written = platform::read_file(folder / "info_old.yml");
    // Ordered objects compare their keys in order too, so the expected value is spelled in sorted
    // order. The key speed, which no setting covers, must survive the rewrite.
    EXPECT_EQ(read("info_old.yml"), (ordered_json{{"config", {{"difficulty", 4}, {"fate", "智识"}, {"speed", 1}}}}));
    EXPECT_LT(written.find("difficulty"), written.find("fate"));  // sorted keys
    EXPECT_NE(written.find("智识"), std::string::npos);           // non-ASCII as it is

    env.config().set_value("universe_difficulty", 5);
    asu_config::auto_config(env.config(), folder);
    EXPECT_EQ(read("info_old.yml")["config"]["difficulty"], 5);
}

// The type "cycle" turns weekly_mode on and "normal" turns it off. The other keys, zoom and
// profile, must pass through unchanged.
TEST_F(AsuConfig, TheDivergentChoicesAreWrittenEveryTime) {
    struct Case {
        bool weekly;
        std::string type;
        bool weekly_mode;
    } cases[] = {{false, "cycle", true}, {false, "normal", false}, {true, "cycle", true}};
    // The cases share one info.yml: the first leaves weekly_mode true, so the second shows that
    // "normal" really writes false back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        env.config().set_value(c.weekly ? "weekly_divergent_type" : "divergent_type", c.type);
        // The setting that isn't under test is put to "normal". If the weekly call read the wrong
        // one, the third case would give false instead of true.
        env.config().set_value(c.weekly ? "divergent_type" : "weekly_divergent_type", "normal");
        env.config().set_value("divergent_team_type", "追击");
        if (c.weekly)
            asu_config::auto_config_divergent_weekly(env.config(), folder);
        else
            asu_config::auto_config_divergent(env.config(), folder);
        EXPECT_EQ(read("info.yml"),
                  (ordered_json{{"config", {{"team", "追击"}, {"weekly_mode", c.weekly_mode}, {"zoom", 2}}},
                                {"profile", "a"}}));
    }
}

// Covers two failures: an example that isn't there, and a settings file whose content has the
// wrong shape.
TEST_F(AsuConfig, AMissingExampleOrAFileWithoutItsMappingIsNamed) {
    fs::remove(folder / "info_example.yml");
    try {
        asu_config::auto_config_divergent(env.config(), folder);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("info_example.yml"), std::string::npos) << e.what();
    }
    // The failed call must not leave an empty or partial file behind.
    EXPECT_FALSE(fs::exists(folder / "info.yml"));
    // Valid YAML, but a list, so there is no config mapping to put the difficulty into. As the
    // file already exists, the example isn't needed.
    env.dir.write("ASU/info_old.yml", "- just\n- a list\n");
    // A choice other than leave, so that there is a change to write.
    env.config().set_value("universe_difficulty", 3);
    try {
        asu_config::auto_config(env.config(), folder);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("info_old.yml"), std::string::npos) << e.what();
    }
    EXPECT_EQ(platform::read_file(folder / "info_old.yml"), "- just\n- a list\n");
}

}  // namespace
}  // namespace kv
