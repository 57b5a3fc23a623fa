#include "module/config/config.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char* kDefaults = R"(# defaults header

# ---- general ----
# level of the log
log_level: INFO
refresh_hour: 4
port: "12"
python_exe_path: ""
cloud_game_enable: false
daily_tasks:
  # goal text -> open
  first: true
  second: false
channels:
  mail:
    host: smtp.example
    port: 25
tags:
  - a
  - b
)";

std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("assets/version.txt", "  1.2.3\n");
        dir.write("assets/example.yaml", kDefaults);
        for (const char* v : {"KORVELL_CLOUD_GAME_ENABLE", "KORVELL_LOG_LEVEL", "KORVELL_AFTER_FINISH",
                              "KORVELL_BROWSER_TYPE", "KORVELL_BROWSER_HEADLESS_ENABLE"})
            env.unset(v);
    }
    std::unique_ptr<Config> make() {
        return std::make_unique<Config>((dir / "assets/version.txt").string(), (dir / "assets/example.yaml").string(),
                                        (dir / "config.yaml").string());
    }
    test::TempDir dir;
    test::EnvGuard env;
};

TEST_F(ConfigTest, FirstStartWritesDefaultsWithCommentsUserOnly) {
    auto c = make();
    EXPECT_EQ(c->version(), "1.2.3");
    EXPECT_EQ(c->useragent().at("User-Agent"), "KorvellRurodavir/1.2.3");
    std::string text = read(dir / "config.yaml");
    EXPECT_NE(text.find("# defaults header"), std::string::npos);
    EXPECT_NE(text.find("  # goal text -> open"), std::string::npos);
    EXPECT_NE(text.find("port: \"12\""), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "config.yaml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(c->get_value("port"), json("12"));
    EXPECT_EQ(c->get_int("refresh_hour"), 4);
}

TEST_F(ConfigTest, UserFileMergeDropsUnknownKeysAndReplacesLists) {
    dir.write("config.yaml",
              "extra_top: 1\nrefresh_hour: 6\nchannels:\n  mail:\n    port: 465\n    extra_inner: x\n"
              "daily_tasks: [1, 2]\ntags: [z]\n");
    auto c = make();
    EXPECT_EQ(c->get_value("refresh_hour"), json(6));
    EXPECT_EQ(c->get_value("channels"), json::parse(R"({"mail": {"host": "smtp.example", "port": 465}})"));
    EXPECT_EQ(c->get_value("daily_tasks"), json::parse("[1, 2]"));  // a list replaces a mapping
    EXPECT_EQ(c->get_value("tags"), json::parse(R"(["z"])"));
    EXPECT_TRUE(c->get_value("extra_top").is_null());
    std::string text = read(dir / "config.yaml");
    EXPECT_EQ(text.find("extra_top"), std::string::npos);
    EXPECT_EQ(text.find("extra_inner"), std::string::npos);
    EXPECT_NE(text.find("# level of the log"), std::string::npos);
}

TEST_F(ConfigTest, SetValueChangesOnlyItsValueAndKeepsOtherWriters) {
    auto c = make();
    std::string before = read(dir / "config.yaml");
    // Another program changes a key in the meantime: it survives our write.
    std::string edited = before;
    edited.replace(edited.find("refresh_hour: 4"), 15, "refresh_hour: 5");
    dir.write("config.yaml", edited);
    c->set_value("log_level", "DEBUG");
    std::string after = read(dir / "config.yaml");
    std::string expected = edited;
    expected.replace(expected.find("log_level: INFO"), 15, "log_level: DEBUG");
    EXPECT_EQ(after, expected);

    c->save_timestamp("new_timestamp");
    EXPECT_TRUE(c->get_value("new_timestamp").is_number_float());
}

TEST_F(ConfigTest, ReadsAreCopies) {
    auto c = make();
    json tags = c->get_value("tags");
    tags.push_back("c");
    EXPECT_EQ(c->get_value("tags"), json::parse(R"(["a", "b"])"));
    EXPECT_EQ(c->get_value("missing", 7), json(7));
}

TEST_F(ConfigTest, EnvironmentOverridesApplyOnReadOnly) {
    auto c = make();
    struct Case {
        const char* variable;
        const char* value;  // nullptr: unset
        const char* key;
        json expected;
    } cases[] = {
        {"KORVELL_CLOUD_GAME_ENABLE", "true", "cloud_game_enable", true},
        {"KORVELL_CLOUD_GAME_ENABLE", "TRUE", "cloud_game_enable", true},
        {"KORVELL_CLOUD_GAME_ENABLE", "1", "cloud_game_enable", true},
        {"KORVELL_CLOUD_GAME_ENABLE", "Yes", "cloud_game_enable", false},
        {"KORVELL_CLOUD_GAME_ENABLE", "", "cloud_game_enable", false},
        {"KORVELL_CLOUD_GAME_ENABLE", nullptr, "cloud_game_enable", false},  // the stored value
        {"KORVELL_LOG_LEVEL", "debug", "log_level", "DEBUG"},
        {"KORVELL_LOG_LEVEL", nullptr, "log_level", "INFO"},
        {"KORVELL_AFTER_FINISH", "Loop", "after_finish", "Loop"},  // a key the defaults lack
        {"KORVELL_BROWSER_TYPE", "eDge", "browser_type", "eDge"},
        {"KORVELL_BROWSER_HEADLESS_ENABLE", "true", "browser_headless_enable", true},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(std::string(cs.variable) + "=" + (cs.value ? cs.value : "<unset>"));
        test::EnvGuard g;
        if (cs.value) g.set(cs.variable, cs.value);
        else g.unset(cs.variable);
        EXPECT_EQ(c->get_value(cs.key), cs.expected);
    }
    {
        test::EnvGuard g;
        g.set("KORVELL_LOG_LEVEL", "debug");
        c->set_value("log_level", "WARNING");
        EXPECT_EQ(c->get_value("log_level"), json("DEBUG"));
        EXPECT_NE(read(dir / "config.yaml").find("log_level: WARNING"), std::string::npos);
        EXPECT_EQ(c->config()["log_level"], json("WARNING"));
    }
}

TEST_F(ConfigTest, IsConfigChanged) {
    auto c = make();
    EXPECT_FALSE(c->is_config_changed());
    fs::remove(dir / "config.yaml");
    EXPECT_FALSE(c->is_config_changed());
    // Same values in another key order: unchanged; one value differs: changed.
    std::string reordered =
        "tags: [a, b]\nrefresh_hour: 4\nlog_level: INFO\nport: \"12\"\npython_exe_path: \"\"\n"
        "cloud_game_enable: false\ndaily_tasks: {second: false, first: true}\n"
        "channels: {mail: {port: 25, host: smtp.example}}\n";
    dir.write("config.yaml", reordered);
    EXPECT_FALSE(c->is_config_changed());
    std::string changed = reordered;
    changed.replace(changed.find("port: 25"), 8, "port: 26");
    dir.write("config.yaml", changed);
    EXPECT_TRUE(c->is_config_changed());
    dir.write("config.yaml", "a: [broken\n");
    EXPECT_FALSE(c->is_config_changed());
}

TEST_F(ConfigTest, BrokenUserFileIsReportedAndKeptAside) {
    const std::string broken = "refresh_hour: 6\nchannels: [unclosed\n";
    dir.write("config.yaml", broken);
    testing::internal::CaptureStdout();
    auto c = make();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("配置文件 " + (dir / "config.yaml").string() + " 加载错误: "), std::string::npos) << out;
    EXPECT_EQ(c->get_int("refresh_hour"), 4);
    EXPECT_EQ(read(dir / "config.yaml"), broken);  // not replaced at start-up

    c->set_value("refresh_hour", 3);
    int kept = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("config.yaml.broken-", 0) == 0) {
            ++kept;
            EXPECT_EQ(read(e.path()), broken);
        }
    EXPECT_EQ(kept, 1);
    EXPECT_NE(read(dir / "config.yaml").find("refresh_hour: 3"), std::string::npos);
}

TEST_F(ConfigTest, MissingFilesFail) {
    fs::remove(dir / "assets/version.txt");
    EXPECT_THROW(make(), std::runtime_error);
    dir.write("assets/version.txt", "1");
    fs::remove(dir / "assets/example.yaml");
    EXPECT_THROW(make(), DefaultConfigMissing);
}

TEST_F(ConfigTest, InterpreterFolderGoesFirstOnChildPath) {
    env.set("PATH", "/usr/bin");
    EXPECT_EQ(make()->env().at("PATH"), "/usr/bin");
    dir.write("config.yaml", "python_exe_path: /opt/py/bin/python3\n");
    EXPECT_EQ(make()->env().at("PATH"), "/opt/py/bin:/usr/bin");
}

TEST(ConfigMerge, ConfigsEqualTreatsNullAsEmptyMapping) {
    using ojson = nlohmann::ordered_json;
    EXPECT_TRUE(Config::configs_equal(nullptr, ojson::object()));
    EXPECT_FALSE(Config::configs_equal(ojson::parse("[1,2]"), ojson::parse("[2,1]")));
    EXPECT_TRUE(Config::configs_equal(ojson::parse(R"({"a":{"x":1,"y":[1]}})"), ojson::parse(R"({"a":{"y":[1],"x":1}})")));
}

}  // namespace
}  // namespace kv
