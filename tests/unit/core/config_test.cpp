/*
 * Runs the configuration store against real files in a temporary folder and checks both what it
 * returns and the exact text it leaves on disk. Building a store stands for a program start: it
 * reads the version, the defaults and the user's file, merges them, and writes the file back if
 * needed. Later changes go through set_value, which takes the lock, reads the file again, changes
 * one value and writes. Many tests start a second store on the same files, since the file is the
 * only state the two share. Errors are checked through the printed output, problem() and the
 * exceptions thrown by saves.
 */
#include "module/config/config.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry_store.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "utils/code_points.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>
#include <sstream>

namespace kv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One value of each kind the tests need: text that looks like a number, an integer, a truth value,
// nested mappings and a list. The comments are part of the test data, because a rewritten user
// file has to keep them.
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

// A file that is missing or can't be opened gives an empty string, not an error.
std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every test gets its own folder with a version file and defaults but no user file, so a test that
// needs one writes it before calling make().
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("assets/version.txt", "  1.2.3\n");
        dir.write("assets/example.yaml", kDefaults);
        // These variables override stored values on read, so one set on the machine would change
        // the results.
        for (const char* v : {"KORVELL_CLOUD_GAME_ENABLE", "KORVELL_LOG_LEVEL", "KORVELL_AFTER_FINISH",
                              "KORVELL_BROWSER_TYPE", "KORVELL_BROWSER_HEADLESS_ENABLE"})
            env.unset(v);
    }
    // Each call acts as a new program start on the same three paths. It sees whatever the store
    // before it, or the test, left in config.yaml.
    std::unique_ptr<Config> make() {
        return std::make_unique<Config>((dir / "assets/version.txt").string(), (dir / "assets/example.yaml").string(),
                                        (dir / "config.yaml").string());
    }
    test::TempDir dir;
    test::EnvGuard env;
};

// With no user file, the start writes the defaults, comments and quotes included. The version is
// read without the spaces and the newline around it in the file.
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
    // The mask leaves only the permission bits: the owner may read and write, nobody else may do
    // anything.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The quotes make "12" text, and it stays text instead of turning into the number 12.
    EXPECT_EQ(c->get_value("port"), json("12"));
    EXPECT_EQ(c->get_int("refresh_hour"), 4);
}

TEST_F(ConfigTest, AStartRewritesTheFileOnlyWhenItsTextOrModeWouldChange) {
    // The store is dropped at once; only the file it wrote is wanted.
    make();  // the file as a start writes it
    const std::string written = read(dir / "config.yaml");
    // The inode number tells a replaced file from an untouched one, which the text can't do when
    // both are equal.
    const auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat((dir / "config.yaml").c_str(), &st), 0);
        return std::pair{st.st_ino, st.st_mode & 0777};
    };
    struct Case {
        const char* name;
        std::string text;
        mode_t mode;
        bool rewritten;
    };
    // Only the first case is left alone. In the second the text is right but the mode is not; in
    // the third the unknown key is dropped, which brings the text back to what a start writes.
    for (const Case& c : {Case{"as written", written, 0600, false}, Case{"readable by others", written, 0644, true},
                          Case{"an unknown key", written + "extra_top: 1\n", 0600, true}}) {
        SCOPED_TRACE(c.name);
        dir.write("config.yaml", c.text);
        // Set after the write, so that each case begins with exactly the mode it names.
        ASSERT_EQ(::chmod((dir / "config.yaml").c_str(), c.mode), 0);
        const auto before = inode();
        make();
        // A rewrite replaces the file: a new one takes its name.
        EXPECT_EQ(inode().first != before.first, c.rewritten);
        EXPECT_EQ(inode().second, 0600u);
        EXPECT_EQ(read(dir / "config.yaml"), written);
    }
}

// Mappings are merged key by key, everything else is taken whole: channels.mail keeps the default
// host and takes the user's port 465, while tags becomes just [z]. Keys the defaults lack
// disappear from both the values and the file.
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
    // The store was loaded with refresh_hour 4, and the file is now changed behind its back.
    // set_value must read the file again before writing, or the 5 would be lost.
    std::string before = read(dir / "config.yaml");
    // Another program changes a key in the meantime: it survives our write.
    std::string edited = before;
    // 15 is the length of "refresh_hour: 4", and "log_level: INFO" below is just as long.
    edited.replace(edited.find("refresh_hour: 4"), 15, "refresh_hour: 5");
    dir.write("config.yaml", edited);
    c->set_value("log_level", "DEBUG");
    std::string after = read(dir / "config.yaml");
    std::string expected = edited;
    expected.replace(expected.find("log_level: INFO"), 15, "log_level: DEBUG");
    // Comparing the whole text proves that comments, order and quotes outside the one value are
    // untouched.
    EXPECT_EQ(after, expected);

    // The key is not in the defaults, yet it can be stored and read back in the same run; its
    // value is a floating-point number.
    c->save_timestamp("new_timestamp");
    EXPECT_TRUE(c->get_value("new_timestamp").is_number_float());
}

TEST_F(ConfigTest, ReadsAreCopies) {
    auto c = make();
    json tags = c->get_value("tags");
    // Changes the returned copy only; the next read still gives the stored list.
    tags.push_back("c");
    EXPECT_EQ(c->get_value("tags"), json::parse(R"(["a", "b"])"));
    EXPECT_EQ(c->get_value("missing", 7), json(7));
}

// For a switch, "true" in any letter case and "1" mean on; any other set value, even an empty one,
// means off. The log level is turned into upper case, and the browser type and the action after
// finishing are passed on as written. One store serves all cases, so the variables must be looked
// up on each read, not once at the start.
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
        // A guard of its own for each case, made after the trace line and dropped at the end of
        // the turn.
        test::EnvGuard g;
        if (cs.value) g.set(cs.variable, cs.value);
        else g.unset(cs.variable);
        EXPECT_EQ(c->get_value(cs.key), cs.expected);
    }
    {
        test::EnvGuard g;
        g.set("KORVELL_LOG_LEVEL", "debug");
        // The override hides the new value from get_value, but the file and config() hold what was
        // stored. So a temporary variable never ends up in the user's file.
        c->set_value("log_level", "WARNING");
        EXPECT_EQ(c->get_value("log_level"), json("DEBUG"));
        EXPECT_NE(read(dir / "config.yaml").find("log_level: WARNING"), std::string::npos);
        EXPECT_EQ(c->config()["log_level"], json("WARNING"));
    }
}

TEST_F(ConfigTest, IsConfigChanged) {
    auto c = make();
    EXPECT_FALSE(c->is_config_changed());
    // A missing file does not count as a change.
    fs::remove(dir / "config.yaml");
    EXPECT_FALSE(c->is_config_changed());
    // Same values in another key order: unchanged; one value differs: changed.
    std::string reordered =
        "tags: [a, b]\nrefresh_hour: 4\nlog_level: INFO\nport: \"12\"\npython_exe_path: \"\"\n"
        "cloud_game_enable: false\ndaily_tasks: {second: false, first: true}\n"
        "channels: {mail: {port: 25, host: smtp.example}}\n";
    // Flow style, another key order and no comments: the values are compared, not the text.
    dir.write("config.yaml", reordered);
    EXPECT_FALSE(c->is_config_changed());
    std::string changed = reordered;
    changed.replace(changed.find("port: 25"), 8, "port: 26");
    dir.write("config.yaml", changed);
    EXPECT_TRUE(c->is_config_changed());
    // A file that can't be parsed also answers false, so false does not prove that the file equals
    // the loaded values.
    dir.write("config.yaml", "a: [broken\n");
    EXPECT_FALSE(c->is_config_changed());
}

// Lists the copies set aside from a broken user file. Only the start of the name is compared, as
// what follows differs from copy to copy.
std::vector<fs::path> broken_copies(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind("config.yaml.broken-", 0) == 0) out.push_back(e.path());
    return out;
}

// A broken file makes the store run on the defaults, keep one copy aside and refuse to save until
// the file can be parsed. The line and column in each case are counted from 1: in the third line
// of the first text, "log_level: " takes 11 characters, so the open quote is at column 12.
TEST_F(ConfigTest, BrokenUserFileIsNeverOverwrittenAndKeptAside) {
    struct Case {
        const char* name;
        std::string text;
        std::string where;  // part of the error line
    } cases[] = {
        {"unclosed quote deep in the file", "refresh_hour: 6\nport: \"13\"\nlog_level: \"DEBUG\npython_exe_path: x\n",
         "第 3 行第 12 列: "},
        {"unclosed list", "refresh_hour: 6\nchannels: [unclosed\n", "第 3 行第 1 列: "},
        {"not a mapping", "- just\n- a list\n", "第 1 行第 1 列: 文件内容不是映射"},
        {"saved as GBK", "refresh_hour: 6\nport: \"1\xBA\xC5\xB4\xB0\xBF\xDA\"\n", "第 2 行第 9 列: 不是 UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so that the number of copies starts from zero.
        test::TempDir scratch;
        scratch.write("assets/version.txt", "1.0\n");
        scratch.write("assets/example.yaml", kDefaults);
        const fs::path file = scratch / "config.yaml";
        scratch.write("config.yaml", c.text);
        auto build = [&] {
            return std::make_unique<Config>((scratch / "assets/version.txt").string(),
                                            (scratch / "assets/example.yaml").string(), file.string());
        };
        // The constructor reports the error on standard output, so the capture has to start before
        // the store is built.
        testing::internal::CaptureStdout();
        auto store = build();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("配置文件 " + file.string() + " 加载错误: " + c.where), std::string::npos) << out;
        // The text may say 6 on a line that is fine by itself; nothing of a broken file is taken
        // over.
        EXPECT_EQ(store->get_int("refresh_hour"), 4);  // the defaults are used
        auto copies = broken_copies(scratch.path());
        ASSERT_EQ(copies.size(), 1u);
        // The copy holds the very bytes of the original, including those that are not UTF-8.
        EXPECT_EQ(read(copies[0]), c.text);
        EXPECT_NE(out.find(copies[0].string()), std::string::npos) << "the error names the copy: " << out;
        EXPECT_EQ(store->problem().rfind("配置文件 " + file.string() + " 无法使用: " + c.where, 0), 0u)
            << store->problem();

        // A write, a second start and a timestamp: the file stays as the user wrote it, one copy.
        testing::internal::CaptureStdout();
        EXPECT_THROW(store->set_value("refresh_hour", 3), std::runtime_error);
        EXPECT_THROW(store->save_timestamp("refresh_hour"), std::runtime_error);
        // A second start on the same broken text must not add another copy.
        auto again = build();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(read(file), c.text);
        EXPECT_EQ(broken_copies(scratch.path()).size(), 1u);

        // Once the user mends the file, writes go through again and keep the user's values.
        scratch.write("config.yaml", "port: \"14\"\n");
        // No new start is needed: set_value reads the mended file itself, which is how port 14
        // survives and the problem is cleared.
        store->set_value("refresh_hour", 3);
        EXPECT_NE(read(file).find("refresh_hour: 3"), std::string::npos);
        EXPECT_NE(read(file).find("port: \"14\""), std::string::npos);
        EXPECT_TRUE(store->problem().empty());
    }
}

// In YAML, \N is U+0085 and \_ is U+00A0. Both must reach the reader as proper UTF-8 and survive
// being written and read again.
TEST_F(ConfigTest, EscapedTextIsReadAsItsCodePointsAndWrittenBackAsUtf8) {
    // yaml-cpp reads "\N" and "\_" as one Latin-1 byte each; a rewrite then mixed encodings.
    dir.write("config.yaml", "port: \"a\\Nb\\_c\"\nlog_level: \"中文\\u2028x\"\n");
    auto c = make();
    EXPECT_TRUE(c->problem().empty()) << c->problem();
    EXPECT_EQ(c->get_string("port"), "a\u0085b\u00A0c");
    c->set_value("refresh_hour", 5);
    const std::string written = read(dir / "config.yaml");
    // npos means that no invalid byte was found anywhere in the file.
    EXPECT_EQ(utf8_invalid_at(written), std::string::npos) << written;
    // The line separator may not stand in the file as itself, yet the second store reads it back,
    // so it has to be written as an escape.
    EXPECT_EQ(written.find("\u2028"), std::string::npos) << written;
    auto again = make();
    EXPECT_EQ(again->get_string("port"), "a\u0085b\u00A0c");
    EXPECT_EQ(again->get_string("log_level"), "中文\u2028x");
}

// Each of the four values has a type that does not fit its default: 1e29 for an integer, yes for a
// truth value, a list for text, and quoted text for the port number. The store warns but does not
// correct the file.
TEST_F(ConfigTest, WronglyTypedValuesWarnOncePerKeyAndKeepTheUsersText) {
    const std::string user =
        "refresh_hour: 1e29\ncloud_game_enable: yes\nport: [1, 2]\nlog_level: INFO\n"
        "channels:\n  mail:\n    port: \"25\"\n";
    dir.write("config.yaml", user);
    testing::internal::CaptureStdout();
    auto c = make();
    // Makes the store read and write the file once more, which would print the warnings again if
    // they were not remembered by key.
    c->set_value("python_exe_path", "/usr/bin/python3");
    std::string out = testing::internal::GetCapturedStdout();
    for (const char* key : {"refresh_hour", "cloud_game_enable", "port", "channels.mail.port"}) {
        const std::string line = std::string("配置项 ") + key + " 的值";
        auto first = out.find(line);
        EXPECT_NE(first, std::string::npos) << key << "\n" << out;
        EXPECT_EQ(out.find(line, first + 1), std::string::npos) << "warned twice about " << key;
    }
    // A value of the right type gets no warning.
    EXPECT_EQ(out.find("配置项 log_level"), std::string::npos) << out;
    // Typed reads fall back to the caller's default; the file keeps the user's own text.
    EXPECT_EQ(c->get_int("refresh_hour", 4), 4);
    EXPECT_FALSE(c->get_bool("cloud_game_enable", false));
    const std::string written = read(dir / "config.yaml");
    // The text is kept as typed even though set_value has since written the file.
    for (const char* kept : {"refresh_hour: 1e29\n", "cloud_game_enable: yes\n", "    port: \"25\"\n"})
        EXPECT_NE(written.find(kept), std::string::npos) << kept << "\n" << written;
}

TEST_F(ConfigTest, ANumberOrTruthValueWhereTextIsReadIsUsedWithoutAWarning) {
    // Cards store team numbers as text, some map ids as numbers and purchase switches as booleans;
    // a text reader takes each in its written form.
    struct Case {
        const char* yaml;
        const char* read;
    };
    // Each value is read in the form it has in the file, so 2.5 gives "2.5"; the quoted 9 is the
    // ordinary case beside them.
    const Case cases[] = {{"port: 7\n", "7"}, {"port: true\n", "true"}, {"port: 2.5\n", "2.5"}, {"port: \"9\"\n", "9"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.yaml);
        dir.write("config.yaml", k.yaml);
        testing::internal::CaptureStdout();
        auto c = make();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("配置项 port"), std::string::npos) << out;
        EXPECT_EQ(c->get_string("port", "default"), k.read);
    }
    // What no text reader can use still warns: a list, a mapping, no value.
    for (const char* yaml : {"port: [1]\n", "port: {a: 1}\n", "port: null\n"}) {
        SCOPED_TRACE(yaml);
        dir.write("config.yaml", yaml);
        testing::internal::CaptureStdout();
        auto c = make();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("配置项 port 的值"), std::string::npos) << out;
        // The fallback is the one the caller passes in, not the "12" from the defaults file.
        EXPECT_EQ(c->get_string("port", "default"), "default");
    }
}

// Values under an old name move to the new one when the file is read. The token has only its old
// name in the file and is carried over; the other setting is there under both names, so the one
// stored under the new name is kept.
TEST_F(ConfigTest, ARenamedParameterKeepsTheValueStoredUnderItsOldName) {
    // The defaults know only the new names, so without the renaming the old keys would be dropped
    // as unknown.
    dir.write("assets/example.yaml", std::string(kDefaults) +
                                         "notify_pushdeer_token: \"\"\nnotify_pushdeer_url: \"\"\n");
    dir.write("config.yaml", "notify_pushdeer_pushkey: PDKEY\nnotify_pushdeer_server: http://own\n"
                             "notify_pushdeer_url: http://newer\n");
    auto c = make();
    EXPECT_EQ(c->get_string("notify_pushdeer_token"), "PDKEY");
    EXPECT_EQ(c->get_string("notify_pushdeer_url"), "http://newer") << "a set new name wins";
    const std::string written = read(dir / "config.yaml");
    EXPECT_NE(written.find("PDKEY"), std::string::npos) << written;
    // The old name leaves the file, so a later start finds nothing to move.
    EXPECT_EQ(written.find("pushkey"), std::string::npos) << written;
}

// 0x4 equals the default 4 and +25 equals 25. Values that stay the same keep the user's spelling
// when the file is written, also when the write is for another key.
TEST_F(ConfigTest, UnchangedNumbersAreWrittenInTheUsersNotation) {
    dir.write("config.yaml", "refresh_hour: 0x4\nchannels:\n  mail:\n    port: +25\n");
    auto c = make();
    EXPECT_EQ(c->get_int("refresh_hour"), 4);
    std::string written = read(dir / "config.yaml");
    EXPECT_NE(written.find("refresh_hour: 0x4\n"), std::string::npos) << written;
    EXPECT_NE(written.find("    port: +25\n"), std::string::npos) << written;
    c->set_value("refresh_hour", 5);  // a changed value is written in the writer's own form
    written = read(dir / "config.yaml");
    EXPECT_NE(written.find("refresh_hour: 5\n"), std::string::npos) << written;
    EXPECT_NE(written.find("    port: +25\n"), std::string::npos) << written;
}

// Three files that would cost too much memory or time to load. All are treated like a broken file:
// defaults in use, saves refused, the text untouched and the reason in problem().
TEST_F(ConfigTest, HugeOrExplosiveFilesAreRefusedAndKept) {
    // Nine levels of ten aliases each: a billion values once expanded.
    std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i <= 9; ++i) {
        // The first turn gives "a1: &a1 [*a0, *a0, ...]", and each later one refers ten times to
        // the line before it.
        bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
        for (int k = 0; k < 10; ++k) bomb += std::string(k ? ", " : "") + "*a" + std::to_string(i - 1);
        bomb += "]\n";
    }
    // Placed under a key the defaults know, so the expansion is not avoided just by dropping an
    // unknown key.
    bomb += "tags: *a9\n";
    // One anchored kilobyte copied ten thousand times: 1.2 KB of text, 10 MB of values.
    std::string copies = "s: &s " + std::string(1000, 'x') + "\nl0: &l0 [*s, *s, *s, *s, *s, *s, *s, *s, *s, *s]\n";
    for (int i = 1; i <= 3; ++i) {
        copies += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
        for (int k = 0; k < 10; ++k) copies += (k ? ", *l" : "*l") + std::to_string(i - 1);
        copies += "]\n";
    }
    copies += "tags: *l3\n";
    // Filled until it is over 9 * 1024 * 1024 = 9,437,184 bytes. The current length is part of
    // each added key, so no key appears twice.
    std::string huge = "refresh_hour: 6\n";
    while (huge.size() <= 9u * 1024 * 1024) huge += "unknown_key_" + std::to_string(huge.size()) + ": 1\n";
    struct Case {
        const char* name;
        const std::string& text;
        const char* error;
    } cases[] = {{"alias bomb", bomb, "别名"}, {"long text copied by aliases", copies, "别名"}, {"9 MB", huge, "文件过大"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("config.yaml", c.text);
        testing::internal::CaptureStdout();
        auto store = make();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("配置文件 " + (dir / "config.yaml").string() + " 加载错误: "), std::string::npos);
        // Prints only the start of the output, which could be very long.
        EXPECT_NE(out.find(c.error), std::string::npos) << out.substr(0, 400);
        // The big file asks for 6; getting 4 shows that nothing of it was used.
        EXPECT_EQ(store->get_int("refresh_hour"), 4);
        EXPECT_THROW(store->save_config(), std::runtime_error);
        // EXPECT_TRUE on the comparison keeps a failure from printing megabytes of text.
        EXPECT_TRUE(read(dir / "config.yaml") == c.text);
        EXPECT_NE(store->problem().find(c.error), std::string::npos) << store->problem();
        // The cases share one folder, so each clears away its copies for the next.
        for (const auto& copy : broken_copies(dir.path())) fs::remove(copy);
    }
}

// The user's file is readable and within the limits, but its rewritten form would not be. The
// store must then leave the file alone and still use its values.
TEST_F(ConfigTest, AStartNeverWritesAFileTheNextStartWouldRefuse) {
    // 170 KB of nested mappings in flow style; written in block style, their indentation grows
    // to over 8 MB.
    std::string user = "refresh_hour: 6\ntags:\n";
    // Each item is about 1,250 bytes here. At two spaces per level, 250 levels need 2 * (1 + 2 +
    // ... + 250) = 62,750 spaces, and 135 such items come to about 8.4 million.
    for (int n = 0; n < 135; ++n) {
        user += "  - ";
        for (int i = 0; i < 250; ++i) user += "{a: ";
        user += "1";
        for (int i = 0; i < 250; ++i) user += "}";
        user += "\n";
    }
    dir.write("config.yaml", user);
    ::chmod((dir / "config.yaml").c_str(), 0600);
    testing::internal::CaptureStdout();
    auto first = make();
    const std::string out = testing::internal::GetCapturedStdout();
    // The start says that it did not write the file, but this is no load error: refresh_hour is
    // still the user's 6.
    EXPECT_NE(out.find("未写入"), std::string::npos) << out.substr(0, 300);
    EXPECT_EQ(read(dir / "config.yaml"), user);
    EXPECT_EQ(first->get_int("refresh_hour"), 6);
    // A changed value meets the same limit, so the save throws and the file keeps its old text.
    EXPECT_THROW(first->set_value("refresh_hour", 7), std::runtime_error);
    EXPECT_EQ(read(dir / "config.yaml"), user);
    // The next start reads the same file as the first did.
    testing::internal::CaptureStdout();
    auto second = make();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(second->problem().empty()) << second->problem();
    EXPECT_EQ(second->get_int("refresh_hour"), 6);
    EXPECT_EQ(second->get_value("tags").size(), 135u);
}

// Here the content can't be read at all, unlike a broken file whose bytes are known. The store
// can't copy it aside, so it marks itself unreadable and refuses every write.
TEST_F(ConfigTest, AFileThatCannotBeReadIsNeverWrittenAndItsReasonIsNamed) {
    struct Case {
        const char* name;
        // Puts something at the path of the user's file that exists but fails when read.
        std::function<void(const fs::path&)> make;
        std::string reason;  // as the system says it
    } cases[] = {
        {"a folder in its place",
         [](const fs::path& file) {
             fs::create_directory(file);
             // With a file inside, the folder can't be replaced by a rename, and its content shows
             // whether anything was removed.
             std::ofstream(file / "inside") << "kept";
         },
         "Is a directory"},
        // Reading the process's own memory at address 0 fails in the kernel, as a bad disk does.
        {"an I/O error while reading", [](const fs::path& file) { fs::create_symlink("/proc/self/mem", file); },
         "Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir scratch;
        scratch.write("assets/version.txt", "1.0\n");
        scratch.write("assets/example.yaml", kDefaults);
        const fs::path file = scratch / "config.yaml";
        c.make(file);
        // symlink_status looks at the link itself, so a link replaced by a regular file would be
        // noticed.
        const auto status_before = fs::symlink_status(file).type();
        auto build = [&] {
            return std::make_unique<Config>((scratch / "assets/version.txt").string(),
                                            (scratch / "assets/example.yaml").string(), file.string());
        };
        testing::internal::CaptureStdout();
        auto store = build();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(store->unreadable());
        const std::string problem = store->problem();
        EXPECT_NE(problem.find(file.string()), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
        EXPECT_NE(out.find(c.reason), std::string::npos) << out;

        // No write, no second start, no timestamp replaces it, and no copy is made of it.
        testing::internal::CaptureStdout();
        EXPECT_THROW(store->set_value("refresh_hour", 3), std::runtime_error);
        EXPECT_THROW(store->save_config(), std::runtime_error);
        // The second start comes to the same result and also leaves the path as it is.
        EXPECT_TRUE(build()->unreadable());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(fs::symlink_status(file).type(), status_before);
        if (status_before == fs::file_type::directory) {
            EXPECT_EQ(read(file / "inside"), "kept");
        }
        EXPECT_TRUE(broken_copies(scratch.path()).empty());

        // Once the file can be read again, the store takes it and writes go through.
        fs::remove_all(file);
        scratch.write("config.yaml", "port: \"14\"\n");
        // Reads the new file before writing, which is why the port of 14 is kept beside the
        // changed hour.
        store->set_value("refresh_hour", 3);
        EXPECT_FALSE(store->unreadable());
        EXPECT_TRUE(store->problem().empty());
        EXPECT_NE(read(file).find("port: \"14\""), std::string::npos);
        EXPECT_NE(read(file).find("refresh_hour: 3"), std::string::npos);
    }
}

TEST_F(ConfigTest, BrokenDefaultsNameTheirFileLineAndColumn) {
    dir.write("assets/example.yaml", "refresh_hour: 4\nlog_level: \"INFO\nport: 1\n");
    try {
        make();
        // Reached only if no exception came; without it the test would pass in that case.
        ADD_FAILURE() << "a defaults file that does not parse was taken";
    } catch (const DefaultConfigBroken& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find((dir / "assets/example.yaml").string()), std::string::npos) << text;
        EXPECT_NE(text.find("第 2 行第 12 列"), std::string::npos) << text;
    }
    // A user file must not be created from defaults that could not be read.
    EXPECT_FALSE(fs::exists(dir / "config.yaml"));
}

// Two programs, each setting its own key over and over, as the runner stores its timestamps
// while the user changes settings in the launcher: every last value of both is in the file.
TEST(SharedStores, TwoWriterProgramsLoseNothingOfEachOther) {
    // The number of writes each program makes. The last value stored under a key is then the key,
    // a dash and this number, such as writer_a-100.
    const int count = 100;
    struct Case {
        // Also the writer's first argument, which tells it the kind of store to open.
        const char* store;
        std::function<void(test::TempDir&)> prepare;
        std::function<std::string(test::TempDir&)> target;  // the writer's path argument
        // Reads one key back through a fresh store after both writers have ended. "(missing)"
        // stands for a key that is absent or not text.
        std::function<std::string(test::TempDir&, const std::string&)> stored;
    } cases[] = {
        {"config",
         [](test::TempDir& d) {
             d.write("assets/config/version.txt", "1.0\n");
             // The defaults must contain both keys, since a start drops keys it does not know.
             d.write("assets/config/config.example.yaml",
                     std::string(kDefaults) + "# the writers' keys\nwriter_a: \"\"\nwriter_b: \"\"\n");
         },
         [](test::TempDir& d) { return d.path().string(); },
         [](test::TempDir& d, const std::string& key) {
             Config reader((d / "assets/config/version.txt").string(),
                           (d / "assets/config/config.example.yaml").string(), (d / "config.yaml").string());
             // Takes the values from the file itself and not from the merged settings, so a
             // default can't pass for a stored value.
             auto file = reader.read_file_config();
             return file && file->contains(key) && (*file)[key].is_string() ? (*file)[key].get<std::string>()
                                                                            : std::string("(missing)");
         }},
        {"registry", [](test::TempDir&) {}, [](test::TempDir& d) { return (d / "settings/registry.json").string(); },
         [](test::TempDir& d, const std::string& key) {
             platform::RegistryStore reader(d / "settings/registry.json");
             auto value = reader.get("HKEY_CURRENT_USER\\Software\\Writers", key);
             return value && value->as_string() ? *value->as_string() : std::string("(missing)");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.store);
        test::TempDir d;
        c.prepare(d);
        // Both programs are started before either is waited for, so that their writes overlap.
        std::vector<std::unique_ptr<platform::Process>> writers;
        for (const char* key : {"writer_a", "writer_b"}) {
            platform::ProcessSpec spec;
            spec.program = (test::test_bin_dir() / "kv_store_writer").string();
            spec.args = {c.store, c.target(d), key, std::to_string(count)};
            writers.push_back(platform::Process::start(spec, true));
        }
        for (auto& w : writers) {
            // No status within 120 seconds counts as -1 and fails the check; the process is then
            // killed along with its children so that none outlives the test.
            const std::optional<int> status = w->wait(120);
            EXPECT_EQ(status.value_or(-1), 0) << w->read_some(0.1);
            if (!status) w->kill_tree(1.0);
        }
        for (const std::string key : {"writer_a", "writer_b"})
            EXPECT_EQ(c.stored(d, key), key + "-" + std::to_string(count));
    }
}

// A lock file that cannot be opened decides nothing about what is read: the user's values are
// read, the lock file is named with the system's reason, and no save writes over the file.
TEST_F(ConfigTest, ALockThatCannotBeOpenedLeavesTheFileReadAndUnwritten) {
    const std::string user = "refresh_hour: 6\nport: \"14\"\n";
    dir.write("config.yaml", user);
    // A folder at the lock file's path makes opening it for the lock fail.
    fs::create_directory(dir / "config.yaml.lock");
    testing::internal::CaptureStdout();
    auto store = make();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(store->get_int("refresh_hour"), 6);
    EXPECT_EQ(store->get_string("port"), "14");
    // Reading and saving are judged apart: the file is readable, only saves are blocked.
    EXPECT_FALSE(store->unreadable());
    EXPECT_TRUE(store->save_blocked());
    // The path and the system's reason must both appear in problem() and in the printed output.
    for (const std::string& text : {store->problem(), out})
        for (const std::string& part : {(dir / "config.yaml.lock").string(), std::string("Is a directory")})
            EXPECT_NE(text.find(part), std::string::npos) << text << "\n  lacks " << part;
    try {
        store->set_value("refresh_hour", 7);
        ADD_FAILURE() << "saved without the lock";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find((dir / "config.yaml.lock").string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(read(dir / "config.yaml"), user);
    // The refused value does not stay in memory either, so the store still agrees with the file.
    EXPECT_EQ(store->get_int("refresh_hour"), 6);

    // Once the lock file can be opened again, saves go through and the problem is gone.
    fs::remove(dir / "config.yaml.lock");
    // The lock is tried again on every save, so the same store recovers without a restart.
    store->set_value("refresh_hour", 7);
    EXPECT_NE(read(dir / "config.yaml").find("refresh_hour: 7"), std::string::npos);
    testing::internal::CaptureStdout();
    auto next = make();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(next->save_blocked());
    EXPECT_TRUE(next->problem().empty()) << next->problem();
}

// set_value is one read-change-write under one hold of the lock: another program's save that
// comes the moment the lock is let go finds this one's value on disk, and this one never writes
// over it. (Were the lock let go between the reload and the write, the other save would land in
// between and be lost.)
TEST_F(ConfigTest, SetValueHoldsItsLockFromTheReloadToTheWrite) {
    // Both keys have to be in the defaults, or the starts would drop them.
    dir.write("assets/example.yaml", std::string(kDefaults) + "writer_a: \"\"\nwriter_b: \"\"\n");
    // Two stores in one process play the two programs. Both are loaded before either saves, so
    // each begins with an outdated view of the other's key.
    auto a = make();
    auto b = make();
    const fs::path lock_file = dir / "config.yaml.lock";
    bool in_a = false;
    int other_saves = 0;
    platform::set_lock_observer([&](const fs::path& path, platform::LockEvent event) {
        // Acts only on the first release of this lock during a's save. b's own save releases the
        // lock too and calls the observer again, so the counter is raised before that save;
        // otherwise the calls would never end.
        if (!in_a || event != platform::LockEvent::Released || path != lock_file || other_saves > 0) return;
        ++other_saves;
        b->set_value("writer_b", "b");
    });
    in_a = true;
    a->set_value("writer_a", "a");
    in_a = false;
    // The observer refers to local variables of this test and must be removed before they go out
    // of scope.
    platform::set_lock_observer(nullptr);
    // Shows that the other save did take place; without it the test could pass with no overlap at
    // all.
    EXPECT_EQ(other_saves, 1);
    const std::string text = read(dir / "config.yaml");
    EXPECT_NE(text.find("writer_a: a"), std::string::npos) << text;
    EXPECT_NE(text.find("writer_b: b"), std::string::npos) << text;
}

// A writer killed between writing its temporary file and renaming it leaves the file behind; the
// next save removes it (every writer holds the lock while its own exists).
TEST_F(ConfigTest, ASaveRemovesTheTemporaryFilesOfAKilledWriter) {
    auto store = make();
    // Both names end in digits only, which marks them as temporary files of a writer. They are
    // created after the start, so it is the save that has to remove them.
    for (const char* name : {".config.yaml.tmp1234567", ".config.yaml.tmp42"}) dir.write(name, "half a file");
    // The same beginning but no number after it, so this file belongs to someone else and must
    // stay.
    dir.write(".config.yaml.tmp-notes", "not ours");
    store->set_value("refresh_hour", 5);
    EXPECT_FALSE(fs::exists(dir / ".config.yaml.tmp1234567"));
    EXPECT_FALSE(fs::exists(dir / ".config.yaml.tmp42"));
    EXPECT_TRUE(fs::exists(dir / ".config.yaml.tmp-notes"));
    EXPECT_NE(read(dir / "config.yaml").find("refresh_hour: 5"), std::string::npos);
}

TEST_F(ConfigTest, MissingFilesFail) {
    fs::remove(dir / "assets/version.txt");
    EXPECT_THROW(make(), std::runtime_error);
    // Restored first, so that the next failure can come only from the missing defaults, which have
    // an exception type of their own.
    dir.write("assets/version.txt", "1");
    fs::remove(dir / "assets/example.yaml");
    EXPECT_THROW(make(), DefaultConfigMissing);
}

// An empty python_exe_path leaves PATH as it is; a set one puts its folder, without the program's
// name, in front. The second start reads the user file written in between.
TEST_F(ConfigTest, InterpreterFolderGoesFirstOnChildPath) {
    env.set("PATH", "/usr/bin");
    EXPECT_EQ(make()->env().at("PATH"), "/usr/bin");
    dir.write("config.yaml", "python_exe_path: /opt/py/bin/python3\n");
    EXPECT_EQ(make()->env().at("PATH"), "/opt/py/bin:/usr/bin");
}

// Order counts in lists but not in mappings. That needs its own comparison, because ordered_json
// keeps the order of keys and its == depends on it.
TEST(ConfigMerge, ConfigsEqualTreatsNullAsEmptyMapping) {
    using ojson = nlohmann::ordered_json;
    EXPECT_TRUE(Config::configs_equal(nullptr, ojson::object()));
    EXPECT_FALSE(Config::configs_equal(ojson::parse("[1,2]"), ojson::parse("[2,1]")));
    EXPECT_TRUE(Config::configs_equal(ojson::parse(R"({"a":{"x":1,"y":[1]}})"), ojson::parse(R"({"a":{"y":[1],"x":1}})")));
}

}  // namespace
}  // namespace kv
