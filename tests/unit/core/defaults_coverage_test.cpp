// Every configuration key the program reads or writes by name must be in the defaults file: the
// store keeps only keys of the defaults, so a missing one silently drops the user's value at the
// next start.

#include "module/config/config.h"
#include "platform/files.h"
#include "support/source_scan.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "utils/yaml_document.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <vector>
#include <string>

namespace kv {
namespace {

namespace fs = std::filesystem;

const std::set<std::string> kStoreAccessors = {
    "get_value",       "get_bool",  "get_int",        "get_double", "get_string",
    "get_string_list", "set_value", "save_timestamp", "setting",    "set_setting",
};

TEST(DefaultsCoverage, EveryKeyReadByTheCodeIsInTheDefaultsFile) {
    const fs::path root = kv::test::source_dir();
    const std::string defaults_file = "assets/config/config.example.yaml";
    const auto defaults = YamlDocument::parse_value(platform::read_file(root / defaults_file));
    ASSERT_TRUE(defaults.is_object()) << defaults_file << " is not a mapping";

    const auto keys = test::scan_call_literals(root, "src", kStoreAccessors, true);
    // The scanner itself must see the store's well-known reads, or this test proves nothing.
    std::map<std::string, std::string> first_use;
    for (const auto& k : keys) first_use.emplace(k.text, k.where());
    for (const char* known : {"log_level", "cloud_game_url", "update_source", "mirrorchyan_cdk"})
        EXPECT_TRUE(first_use.count(known)) << "the source scan no longer finds the key \"" << known << "\"";

    std::string missing;
    for (const auto& [key, where] : first_use)
        if (!defaults.contains(key)) missing += "\n  \"" + key + "\" (read at " + where + ")";
    EXPECT_TRUE(missing.empty()) << "keys read through the configuration store but missing from " << defaults_file
                                 << "; add each there as a top-level key with its default value and a comment:"
                                 << missing;
}

// Two branches adding the same setting can leave it twice in the defaults file after a merge; the
// YAML reader keeps one of them without a word, so the other default (and its comment) is dead.
TEST(DefaultsCoverage, NoSettingIsInTheDefaultsFileTwice) {
    const std::string text = platform::read_file(kv::test::source_dir() / "assets/config/config.example.yaml");
    std::map<std::string, int> first_line;
    std::string twice;
    int line_no = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        ++line_no;
        start = end + 1;
        // Top-level keys start in the first column; comments, list items and nested values do not.
        if (line.empty() || !(std::isalpha(static_cast<unsigned char>(line[0])) || line[0] == '_')) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        if (auto [it, fresh] = first_line.emplace(key, line_no); !fresh)
            twice += "\n  \"" + key + "\" on lines " + std::to_string(it->second) + " and " + std::to_string(line_no);
    }
    ASSERT_GT(first_line.size(), 50u) << "the scan finds almost no settings; has the file's layout changed?";
    EXPECT_TRUE(twice.empty()) << "settings defined more than once in the defaults file (keep one):" << twice;
}

TEST(DefaultsCoverage, TheUsersUpdateSettingsSurviveAStart) {
    // The store keeps only keys of the defaults: these once vanished at every start.
    test::TempDir dir;
    dir.write("version.txt", "1.0\n");
    const std::string user =
        "update_source: MirrorChyan\nmirrorchyan_cdk: \"my-key\"\nupdate_prerelease_enable: true\n";
    dir.write("config.yaml", user);
    Config store((dir / "version.txt").string(),
                 (kv::test::source_dir() / "assets/config/config.example.yaml").string(),
                 (dir / "config.yaml").string());
    EXPECT_EQ(store.get_string("mirrorchyan_cdk"), "my-key");
    EXPECT_EQ(store.get_string("update_source"), "MirrorChyan");
    const std::string written = platform::read_file(dir / "config.yaml");
    for (const char* line :
         {"update_source: MirrorChyan\n", "mirrorchyan_cdk: my-key\n", "update_prerelease_enable: true\n"})
        EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
}

// A time stamp is written as seconds with a fraction; a default written as a whole number made
// every start warn that the stamp was of the wrong kind and would be read as the default.
TEST(DefaultsCoverage, EveryTimeStampWrittenIsReadBackAtTheNextStartWithoutAWarning) {
    const fs::path defaults_file = kv::test::source_dir() / "assets/config/config.example.yaml";
    const auto defaults = YamlDocument::parse_value(platform::read_file(defaults_file));
    ASSERT_TRUE(defaults.is_object());
    test::TempDir dir;
    dir.write("version.txt", "1.0\n");
    const auto open = [&] {
        return Config((dir / "version.txt").string(), defaults_file.string(), (dir / "config.yaml").string());
    };
    std::vector<std::string> keys;
    {
        Config store = open();
        for (const auto& [key, value] : defaults.items())
            if (key.size() > 10 && key.ends_with("_timestamp")) {
                store.set_value(key, 1797524122.8721988);
                keys.push_back(key);
            }
    }
    ASSERT_GT(keys.size(), 10u) << "the defaults file has almost no time stamps; has its layout changed?";
    testing::internal::CaptureStdout();
    Config again = open();
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said.find("配置项"), std::string::npos) << said;
    for (const auto& key : keys) EXPECT_DOUBLE_EQ(again.get_double(key, 0), 1797524122.8721988) << key;
}

TEST(DefaultsCoverage, ScannerTakesOnlyLiteralKeysOfMemberCalls) {
    test::TempDir dir;
    dir.write("src/a.cpp", R"fixture(
        // cfg().get_value("in_comment");
        auto a = cfg().get_bool("plain_key", false);
        auto b = store->get_string(
            "split_key");
        auto c = cfg().get_value(name);
        auto d = get_int("free_function");
        auto e = cfg().set_value("joined" "_key", 1);
        auto f = R"x(cfg().get_value("in_raw"))x";
    )fixture");
    std::vector<std::string> got;
    for (const auto& k : test::scan_call_literals(dir.path(), "src", kStoreAccessors, true))
        got.push_back(k.text + "@" + std::to_string(k.line));
    EXPECT_EQ(got, (std::vector<std::string>{"plain_key@3", "split_key@5", "joined_key@8"}));
}

}  // namespace
}  // namespace kv
