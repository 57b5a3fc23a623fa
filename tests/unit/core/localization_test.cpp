/*
 * Runs Localization against small tables in a temporary directory, so each expected string can be
 * read off the test itself. The usual path is to write the tables, build a Localization on the
 * directory, call load_language and then compare what tr returns. A lookup is not always
 * read-only: under simplified Chinese an unknown text is written into the table files, and several
 * tests read those files back. Cases looped over within one test share a directory, so such writes
 * stay visible to later cases. Plain tests at the end cover locale detection and the task ids.
 */
#include "module/localization/localization.h"
#include "module/localization/task_catalogue.h"
#include "platform/files.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace kv {
namespace {

using ojson = nlohmann::ordered_json;

// Parses into ordered_json, which keeps the keys in file order; the check that new keys follow the
// old ones depends on that. A file that cannot be opened or parsed throws and fails the test.
ojson read_json(const std::filesystem::path& p) {
    std::ifstream in(p);
    return ojson::parse(in);
}

class LocalizationTest : public ::testing::Test {
protected:
    // The gaps are deliberate: 结束 is blank in Japanese and absent in Korean and traditional
    // Chinese, which gives three different fallbacks to test.
    void SetUp() override {
        dir.write("assets/locales/zh_CN.json", R"({"开始": "开始", "结束": "结束"})");
        dir.write("assets/locales/en_US.json", R"({"开始": "Start", "结束": "End"})");
        dir.write("assets/locales/ja_JP.json", R"({"开始": "開始", "结束": "  "})");
        dir.write("assets/locales/ko_KR.json", R"({"开始": "시작"})");
        dir.write("assets/locales/zh_TW.json", R"({"开始": "開始"})");
    }
    test::TempDir dir;
};

// A blank Japanese entry borrows the English text, while an absent Korean one gives a marker even
// though English has "End". Traditional Chinese converts the source text instead, so it shows no
// marker.
TEST_F(LocalizationTest, TranslatesWithFallbacksAndMarkers) {
    struct Case {
        const char* code;
        const char* text;
        std::string expected;
    } cases[] = {
        {"en_US", "开始", "Start"},
        {"ja_JP", "开始", "開始"},
        {"ja_JP", "结束", "End"},  // blank in Japanese: English
        {"ja_JP", "未知", "[翻訳漏れ: 未知]"},
        {"ko_KR", "结束", "[번역 누락: 结束]"},
        {"en_US", "未知", "[Missing: 未知]"},
        {"zh_TW", "结束", "結束"},  // missing: converted, no marker
        {"zh_TW", "开始", "開始"},
        {"auto", "开始", "开始"},  // no file: simplified Chinese
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + c.text);
        Localization l(dir.path());
        l.load_language(c.code);
        EXPECT_EQ(l.tr(c.text), c.expected);
        // An empty text stays empty in each of these languages and never turns into a marker.
        EXPECT_EQ(l.tr(""), "");
    }
    // One object can switch languages. The code reported is that of the table in use, so asking
    // for "auto" gives "zh_CN".
    Localization l(dir.path());
    l.load_language("auto");
    EXPECT_EQ(l.get_current_language(), "zh_CN");
    l.load_language("ja_JP");
    EXPECT_EQ(l.get_current_language(), "ja_JP");
}

TEST_F(LocalizationTest, BrokenTableIsReportedAndFallsBackToChinese) {
    dir.write("assets/locales/ko_KR.json", "{broken");
    Localization l(dir.path());
    testing::internal::CaptureStdout();
    l.load_language("ko_KR");
    std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 can only match at the very start, so this means "begins with". The
    // message is in Korean, the language asked for, although the program then falls back to
    // Chinese.
    EXPECT_EQ(out.rfind("언어 파일 로드 실패: ", 0), 0u) << out;
    EXPECT_EQ(l.get_current_language(), "zh_CN");
}

// Looking up an unknown text under simplified Chinese changes the files. English and Japanese get
// an empty entry, which still counts as untranslated, and traditional Chinese gets the converted
// text.
TEST_F(LocalizationTest, MissingSourceTextIsRegisteredAndSynced) {
    Localization l(dir.path());
    l.load_language("zh_CN");
    EXPECT_EQ(l.tr("新文本"), "新文本");
    auto locales = dir.path() / "assets/locales";
    EXPECT_EQ(read_json(locales / "zh_CN.json")["新文本"], "新文本");
    EXPECT_EQ(read_json(locales / "en_US.json")["新文本"], "");
    EXPECT_EQ(read_json(locales / "ja_JP.json")["新文本"], "");
    EXPECT_EQ(read_json(locales / "zh_TW.json")["新文本"], "新文本");
    // 结束 was never looked up here: the sync also fills older gaps in the traditional table.
    EXPECT_EQ(read_json(locales / "zh_TW.json")["结束"], "結束");
    // Existing entries keep their place and value; new keys come after them.
    auto en = read_json(locales / "en_US.json");
    EXPECT_EQ(en.begin().key(), "开始");
    EXPECT_EQ(en["开始"], "Start");
    // Files are UTF-8 with 4-space indentation and unescaped text.
    std::ifstream in(locales / "en_US.json");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("\n    \"开始\": \"Start\""), std::string::npos) << text;
}

// A start's first lines are translated before any table is loaded (a recovery's line): they come
// back as they are, and no shipped table is written.
TEST_F(LocalizationTest, TextTranslatedBeforeATableIsLoadedWritesNoTable) {
    // The snapshot maps each path to its full content, so a file added, removed or changed by a
    // single byte fails the comparison. load_language is left out on purpose; calling it would
    // test something else.
    auto locales = dir.path() / "assets/locales";
    std::map<std::string, std::string> before;
    for (const auto& f : std::filesystem::directory_iterator(locales)) before[f.path().string()] = platform::read_file(f.path());
    Localization l(dir.path());
    EXPECT_EQ(l.tr("上次中断的更新已完成安装"), "上次中断的更新已完成安装");
    std::map<std::string, std::string> after;
    for (const auto& f : std::filesystem::directory_iterator(locales)) after[f.path().string()] = platform::read_file(f.path());
    EXPECT_EQ(after, before);
}

// A word with two meanings has an entry per meaning ("关闭" the switch's Off, "关闭||button" the
// button's Close); a language without the meant entry shows the word, never the qualifier.
TEST_F(LocalizationTest, AWordOfTwoMeaningsIsLookedUpByTheOneMeant) {
    // Korean has only the plain 关闭, meaning Off. Asked for the button, it must give a marker
    // rather than borrow the wrong meaning.
    dir.write("assets/locales/zh_CN.json", R"({"关闭": "关闭", "关闭||button": "关闭"})");
    dir.write("assets/locales/en_US.json", R"({"关闭": "Off", "关闭||button": "Close"})");
    dir.write("assets/locales/ko_KR.json", R"({"关闭": "꺼짐"})");
    dir.write("assets/locales/zh_TW.json", R"({})");
    struct Case {
        const char* code;
        const char* text;
        std::string expected;
    } cases[] = {
        {"en_US", "关闭", "Off"},
        {"en_US", "关闭||button", "Close"},
        {"zh_CN", "关闭||button", "关闭"},
        {"zh_CN", "打开||button", "打开"},  // unknown: the word, registered under its key
        {"zh_TW", "关闭||button", "關閉"},
        {"ko_KR", "关闭||button", "[번역 누락: 关闭]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + c.text);
        Localization l(dir.path());
        l.load_language(c.code);
        EXPECT_EQ(l.tr(c.text), c.expected);
    }
    // The unknown 打开||button was registered by its zh_CN case in the shared directory. The key
    // keeps its qualifier, while the value is only the word, converted for traditional Chinese.
    const auto locales = dir.path() / "assets/locales";
    EXPECT_EQ(read_json(locales / "zh_CN.json")["打开||button"], "打开");
    EXPECT_EQ(read_json(locales / "zh_TW.json")["打开||button"], "打開");
}

// A count in its language's form: "{n}" replaced, each form its own entry.
TEST(Localization, CountsReplaceEveryPlaceholder) {
    EXPECT_EQ(with_count("{n} sub-step", 1), "1 sub-step");
    EXPECT_EQ(with_count("{n} of {n}", 12), "12 of 12");
    EXPECT_EQ(with_count("no count", 3), "no count");
}

// "zz" stands before "aa" so that a sorted container would fail the file-order check.
TEST_F(LocalizationTest, NameTables) {
    dir.write("assets/config/character_names.json", R"({"zz": "甲", "aa": "乙"})");
    dir.write("assets/config/instance_names.json",
              R"({"凝滞虚影": {"空海之形": "风 / 量子/虚数"}, "侵蚀隧洞": {"睿治之径": "套装", "n": 3}})");
    Localization l(dir.path());
    l.load_language("zh_TW");
    // With true, a "None" entry comes first, so two characters in the file make three in the list.
    // The later call without it starts with a real character.
    auto chars = l.get_character_names(true);
    ASSERT_EQ(chars.size(), 3u);
    EXPECT_EQ(chars[0].first, "None");
    EXPECT_EQ(chars[0].second, "無");
    EXPECT_EQ(chars[1].first, "zz");  // file order
    // Keys and texts are both converted, and a slash gets one blank on each side: "量子/虚数" becomes
    // "量子 / 虛數". A value that is no text, such as 3, passes through unchanged.
    auto inst = l.get_instance_names();
    EXPECT_EQ(inst["凝滯虛影"]["空海之形"], "風 / 量子 / 虛數");
    EXPECT_EQ(inst["侵蝕隧洞"]["n"], 3);

    // The way back from a shown name to the raw one. An unknown name comes back as it is; with two
    // arguments, the part in parentheses and the outer blanks are cut first, so " 名字（注） " gives
    // "名字".
    EXPECT_EQ(l.instance_display_to_raw("凝滯虛影"), "凝滞虚影");
    EXPECT_EQ(l.instance_display_to_raw("不存在"), "不存在");
    EXPECT_EQ(l.instance_display_to_raw("侵蝕隧洞", "睿治之徑（备注）"),
              (std::pair<std::string, std::string>{"侵蚀隧洞", "睿治之径"}));
    EXPECT_EQ(l.instance_display_to_raw("不存在", " 名字（注） "),
              (std::pair<std::string, std::string>{"不存在", "名字"}));

    // A language change while the program runs: the names come in the new language.
    dir.write("assets/locales/en_US.json",
              R"({"开始": "Start", "甲": "Alpha", "凝滞虚影": "Stagnant Shadow", "空海之形": "Shape of Ocean"})");
    // The same object is reloaded, so both the name lists and the way back must follow the new
    // language and keep nothing from the old one.
    l.load_language("en_US");
    EXPECT_EQ(l.get_character_names()[0].second, "Alpha");
    EXPECT_TRUE(l.get_instance_names().contains("Stagnant Shadow"));
    // An English entry puts the drops in English parentheses.
    EXPECT_EQ(l.instance_display_to_raw("Stagnant Shadow", "Shape of Ocean (Wind / Quantum)"),
              (std::pair<std::string, std::string>{"凝滞虚影", "空海之形"}));

    // A directory without tables gives empty lists, not an exception.
    Localization empty(dir.path() / "nowhere");
    EXPECT_TRUE(empty.get_instance_names().empty());
    EXPECT_TRUE(empty.get_character_names().empty());
}

// LC_CTYPE and LANGUAGE are unset so that the machine's own settings cannot decide a case. A
// filled LC_ALL wins over LANG, and an empty one is passed over. Hong Kong and Hant count as
// traditional Chinese, and a language without a table, such as German, ends at zh_CN.
TEST(Localization, DetectLangFromLocaleVariables) {
    struct Case {
        const char* lc_all;
        const char* lang;
        const char* expected;
    } cases[] = {
        {"", "zh_TW.UTF-8", "zh_TW"},     {"", "zh_HK", "zh_TW"},        {"", "zh_Hant", "zh_TW"},
        {"", "zh_CN.UTF-8", "zh_CN"},     {"", "ko_KR.UTF-8", "ko_KR"},  {"ja_JP.UTF-8", "en_US", "ja_JP"},
        {"", "en_GB.UTF-8", "en_US"},     {"", "de_DE.UTF-8", "zh_CN"},  {"", "", "zh_CN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lc_all) + "/" + c.lang);
        test::EnvGuard g;
        g.set("LC_ALL", c.lc_all).unset("LC_CTYPE").set("LANG", c.lang).unset("LANGUAGE");
        EXPECT_EQ(detect_lang(), c.expected);
    }
    ASSERT_EQ(get_available_languages().size(), 5u);
    EXPECT_EQ(get_available_languages()[1], (std::pair<std::string, std::string>{"繁體中文", "zh_TW"}));
}

// Position matters as well as content: the first, seventh and last entries are pinned. Ids are
// case-sensitive, so "Main" is refused although "main" exists.
TEST(TaskCatalogue, TwentySixIdsInOrder) {
    const auto& names = task_source_names();
    ASSERT_EQ(names.size(), 26u);
    EXPECT_EQ(names.front().first, "main");
    EXPECT_EQ(names[6], (std::pair<std::string_view, std::string_view>{"app_update", "更新珂薇vud"}));
    EXPECT_EQ(names.back().first, "redemption");
    EXPECT_TRUE(is_task_id("currencywarstemp"));
    EXPECT_FALSE(is_task_id("Main"));
}

}  // namespace
}  // namespace kv
