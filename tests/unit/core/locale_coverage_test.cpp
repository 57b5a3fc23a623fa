// Every source text given to tr (directly, through trf, or marked with tr_noop where it is passed
// on to tr later) must have a translation in the English, Japanese and Korean tables, with the
// same {placeholders}. The Chinese source table holds each text too: a text missing there is
// written into it when first translated, and a start must never write a shipped file.
// Traditional Chinese is converted at run time and needs no entry.

#include "module/localization/localization.h"
#include "platform/files.h"
#include "support/source_scan.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <vector>

namespace kv {
namespace {

namespace fs = std::filesystem;

const std::set<std::string> kTranslators = {"tr", "trf", "tr_noop"};

std::set<std::string> placeholders(const std::string& text) {
    static const std::regex field(R"(\{[A-Za-z_][A-Za-z0-9_]*\}|\{\})");
    std::set<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), field); it != std::sregex_iterator(); ++it)
        out.insert(it->str());
    return out;
}

TEST(LocaleCoverage, EverySourceTextHasItsTranslations) {
    const fs::path root = kv::test::source_dir();
    std::map<std::string, std::string> first_use;
    for (const auto& t : test::scan_call_literals(root, "src", kTranslators, false))
        if (!t.text.empty()) first_use.emplace(t.text, t.where());
    ASSERT_GT(first_use.size(), 50u) << "the source scan finds almost no texts; is the scanner broken?";

    std::string faults;
    for (const char* code : {"en_US", "ja_JP", "ko_KR", "zh_CN"}) {
        const std::string table_file = std::string("assets/locales/") + code + ".json";
        nlohmann::json table;
        try {
            table = nlohmann::json::parse(platform::read_file(root / table_file));
        } catch (const std::exception& e) {
            ADD_FAILURE() << table_file << " does not parse: " << e.what();
            continue;
        }
        for (const auto& [text, where] : first_use) {
            auto it = table.find(text);
            const bool blank = it == table.end() || !it->is_string() ||
                               it->get<std::string>().find_first_not_of(" \t\r\n") == std::string::npos;
            if (blank) {
                faults += "\n  " + table_file + " lacks \"" + text + "\" (used at " + where + ")";
                continue;
            }
            if (placeholders(it->get<std::string>()) != placeholders(text))
                faults += "\n  " + table_file + ": the translation of \"" + text + "\" (used at " + where +
                          ") has other {placeholders} than the source text";
        }
    }
    EXPECT_TRUE(faults.empty()) << "add each text below to the named table as \"source\": \"translation\":" << faults;
}

// A merge that brings the same text from two branches can leave a key twice in one table; the
// parser keeps the last value silently, so a translation changes without anyone seeing it.
TEST(LocaleCoverage, NoTableHoldsATextTwice) {
    const fs::path root = kv::test::source_dir();
    for (const char* code : {"en_US", "ja_JP", "ko_KR", "zh_CN", "zh_TW"}) {
        const std::string table_file = std::string("assets/locales/") + code + ".json";
        if (!fs::exists(root / table_file)) continue;
        std::vector<std::set<std::string>> open_objects;
        std::string twice;
        const auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            using E = nlohmann::json::parse_event_t;
            if (event == E::object_start) open_objects.emplace_back();
            if (event == E::object_end && !open_objects.empty()) open_objects.pop_back();
            if (event == E::key && !open_objects.empty() &&
                !open_objects.back().insert(parsed.get<std::string>()).second)
                twice += "\n  \"" + parsed.get<std::string>() + "\"";
            return true;
        };
        try {
            const auto table = nlohmann::json::parse(platform::read_file(root / table_file), watch);
            EXPECT_TRUE(table.is_object()) << table_file;
        } catch (const std::exception& e) {
            ADD_FAILURE() << table_file << " does not parse: " << e.what();
            continue;
        }
        EXPECT_TRUE(twice.empty()) << table_file << " holds these texts more than once (keep one):" << twice;
    }
}

bool has_marker(const std::string& text) {
    static const std::regex marker(R"(\[(Missing|譯缺|翻訳漏れ|번역 누락): )");
    return std::regex_search(text, marker);
}

// Every string inside a JSON value: the keys of its objects and its texts.
void collect_strings(const nlohmann::ordered_json& value, std::vector<std::string>& out) {
    if (value.is_string()) out.push_back(value.get<std::string>());
    if (value.is_object())
        for (auto it = value.begin(); it != value.end(); ++it) {
            out.push_back(it.key());
            collect_strings(*it, out);
        }
    if (value.is_array())
        for (const auto& item : value) collect_strings(item, out);
}

// What a user reads in each shipped language: every text the tables know and every name of the
// shipped game data (characters, instance types, instances and their materials), each as the
// program shows it. None of them may come out as a "missing translation" marker.
TEST(LocaleCoverage, EveryTableTextAndShippedNameIsTranslatedInEveryLanguage) {
    const fs::path root = kv::test::source_dir();
    // A copy of the tables: the simplified-Chinese table registers texts it does not know yet.
    test::TempDir dir;
    fs::create_directories(dir / "assets");
    fs::copy(root / "assets/locales", dir / "assets/locales", fs::copy_options::recursive);
    fs::copy(root / "assets/config", dir / "assets/config", fs::copy_options::recursive);

    std::set<std::string> table_texts;
    for (const auto& entry : fs::directory_iterator(root / "assets/locales")) {
        const nlohmann::json table = nlohmann::json::parse(platform::read_file(entry.path()));
        for (auto it = table.begin(); it != table.end(); ++it) table_texts.insert(it.key());
    }
    ASSERT_GT(table_texts.size(), 500u);

    std::string faults;
    std::size_t names_seen = 0;
    for (const auto& [display, code] : get_available_languages()) {
        Localization l(dir.path());
        l.load_language(code);
        ASSERT_EQ(l.get_current_language(), code) << "the " << code << " table does not load";
        std::vector<std::string> shown;
        for (const auto& [key, name] : l.get_character_names(true)) shown.push_back(name);
        collect_strings(l.get_instance_names(), shown);
        names_seen = shown.size();
        for (const std::string& text : table_texts) shown.push_back(l.tr(text));
        std::set<std::string> reported;
        for (const std::string& text : shown)
            if (has_marker(text) && reported.insert(text).second) faults += "\n  " + code + ": " + text;
    }
    EXPECT_GT(names_seen, 40u) << "the shipped name tables hold almost no names; are they read?";
    EXPECT_TRUE(faults.empty()) << "add a translation of each source text below to the named table:" << faults;
}

TEST(LocaleCoverage, ScannerTakesEveryLiteralOfTheFirstArgument) {
    test::TempDir dir;
    // (A raw string delimiter other than "cpp": the formatter would rewrite the fixture.)
    dir.write("src/b.h", R"fixture(
        #include "not_a_text.h"
        auto a = tr("开始");
        auto b = tr(on ? "开启" : "关闭");
        auto c = trf("发送 {name} 通知", fmt::arg("name", "x"));
        auto d = required(p, "token", tr_noop("未配置 " "token"));
        auto e = tr(kConstant);  // marked where it is defined
        auto f = attr("不是文本");
        char q = '"'; auto g = tr("引号\"内");
    )fixture");
    std::vector<std::string> got;
    for (const auto& t : test::scan_call_literals(dir.path(), "src", kTranslators, false))
        got.push_back(t.text + "@" + std::to_string(t.line));
    EXPECT_EQ(got, (std::vector<std::string>{"开始@3", "开启@4", "关闭@4", "发送 {name} 通知@5", "未配置 token@6",
                                             "引号\"内@9"}));
}

}  // namespace
}  // namespace kv
