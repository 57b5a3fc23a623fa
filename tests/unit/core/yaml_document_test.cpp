#include "utils/yaml_document.h"
#include "utils/code_points.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.h"
#include "support/test_paths.h"

namespace kv {
namespace {

using ojson = nlohmann::ordered_json;

const char* kYamlDefaults = R"(# Header comment
# second header line

# ---- section one ----
# the port, kept as text
port: "12"
count: 5   # inline on a number
enabled: true
ratio: 0.5
whole_float: 2.0
name: plain text
empty_text: ""
nothing:
list:
  - one
  - "2"
  - 3
nested:
  # comment inside a nested map
  inner_a: 1
  deeper:
    leaf: "true"  # quoted boolean text
  inner_b: [x, y]
cards:
  - title: first
    items: [1, 2]
  - title: second
block: |
  line one
  # not a comment, block text
key_after_block: 7

# ---- empty section ----

# trailing comment
)";

TEST(YamlDocument, KeepsScalarTypesAsWritten) {
    YamlDocument doc = YamlDocument::parse(kYamlDefaults);
    const ojson& v = doc.value();
    struct Case {
        const char* key;
        ojson expected;
    } cases[] = {
        {"port", "12"},          {"count", 5},          {"enabled", true},     {"ratio", 0.5},
        {"whole_float", 2.0},    {"name", "plain text"}, {"empty_text", ""},   {"nothing", nullptr},
        {"key_after_block", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(v.contains(c.key));
        EXPECT_EQ(v[c.key], c.expected);
        EXPECT_EQ(v[c.key].type(), c.expected.type());
    }
    EXPECT_EQ(v["list"], ojson::parse(R"(["one", "2", 3])"));
    EXPECT_EQ(v["nested"]["deeper"]["leaf"], "true");
    EXPECT_EQ(v["block"], "line one\n# not a comment, block text\n");
}

TEST(YamlDocument, RoundTripKeepsCommentsOrderAndValues) {
    YamlDocument doc = YamlDocument::parse(kYamlDefaults);
    std::string out = doc.dump();
    // Every comment line of the original survives (except the block scalar's text line).
    for (const char* line : {"# Header comment", "# second header line", "# ---- section one ----",
                             "# the port, kept as text", "# inline on a number", "  # comment inside a nested map",
                             "# quoted boolean text", "# ---- empty section ----", "# trailing comment"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    // Key order of the defaults.
    EXPECT_LT(out.find("port:"), out.find("count:"));
    EXPECT_LT(out.find("nested:"), out.find("cards:"));
    EXPECT_LT(out.find("inner_a:"), out.find("inner_b:"));
    EXPECT_LT(out.find("# ---- empty section ----"), out.find("# trailing comment"));
    // Re-reading gives the same values with the same types, and writing again is stable.
    YamlDocument again = YamlDocument::parse(out);
    EXPECT_EQ(again.value(), doc.value());
    EXPECT_EQ(again.value()["port"].type(), ojson::value_t::string);
    EXPECT_EQ(again.dump(), out);
}

TEST(YamlDocument, ChangedValueChangesOnlyItsLine) {
    YamlDocument doc = YamlDocument::parse(kYamlDefaults);
    std::string before = doc.dump();
    ojson v = doc.value();
    v["nested"]["deeper"]["leaf"] = "changed";
    std::string after = doc.dump(v);
    ASSERT_NE(before, after);
    // Compare line by line: exactly one line differs.
    auto lines = [](const std::string& s) {
        std::vector<std::string> out;
        std::size_t start = 0;
        for (std::size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(s.substr(start, nl - start));
        return out;
    };
    auto a = lines(before), b = lines(after);
    ASSERT_EQ(a.size(), b.size());
    int differing = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
    EXPECT_EQ(differing, 1);
    EXPECT_NE(after.find("leaf: changed  # quoted boolean text"), std::string::npos) << after;
}

TEST(YamlDocument, TextThatLooksLikeOtherTypesIsQuoted) {
    YamlDocument doc = YamlDocument::parse("a: 1\n");
    ojson v = ojson::object();
    for (const char* text : {"12", "true", "no", "null", "~", "1.5", "1e3", "", " lead", "a: b", "x #y", "- item",
                             "多行\n文本", "0x1F", "'q'", "中文"}) {
        v[std::string("k") + std::to_string(v.size())] = text;
    }
    v["number"] = 12;
    v["float"] = 1.25;
    v["big"] = 9007199254740993LL;
    v["flag"] = false;
    v["empty_list"] = ojson::array();
    v["empty_map"] = ojson::object();
    v["nested_lists"] = ojson::parse(R"([[1, "1"], {"a": [true]}])");
    ojson back = YamlDocument::parse_value(doc.dump(v));
    EXPECT_EQ(back, v) << doc.dump(v);
}

TEST(YamlDocument, TextThatOlderReadersTakeForAnotherTypeIsQuoted) {
    // YAML 1.1 readers take these as numbers, dates, booleans or merge keys when unquoted.
    YamlDocument doc = YamlDocument::parse("a: 1\n");
    for (const char* text : {"1:20", "2024-05-01", "2024-05-01 10:00:00", "0b101", "1_000", "0777", "+.5", ".inf",
                             ".NaN", "+12", "Yes", "off", "y", "<<", "="}) {
        SCOPED_TRACE(text);
        ojson v = {{"k", text}};
        const std::string out = doc.dump(v);
        EXPECT_EQ(out.rfind("k: \"", 0), 0u) << out;
        EXPECT_EQ(YamlDocument::parse_value(out), v);
    }
    for (const char* plain : {"text", "中文", "a1:20", "v2024-05-01"}) {
        ojson v = {{"k", plain}};
        EXPECT_EQ(doc.dump(v), std::string("k: ") + plain + "\n");
    }
}

TEST(YamlDocument, SyntaxErrorThrowsWithItsPosition) {
    EXPECT_THROW(YamlDocument::parse("a: [1, 2\nb: c: d\n"), std::runtime_error);
    try {
        YamlDocument::parse_value("a: 1\nb: 2\nc: \"open\nd: 4\n");
        FAIL() << "an unclosed quote parsed";
    } catch (const YamlError& e) {
        EXPECT_GE(e.line, 3);
        EXPECT_GT(e.column, 0);
    }
}

TEST(YamlDocument, AliasesExpandWithinABound) {
    // Honest reuse of an anchor parses.
    ojson v = YamlDocument::parse_value("base: &b {x: 1, y: [1, 2]}\ncopy: *b\n");
    EXPECT_EQ(v["copy"], v["base"]);
    // Eight levels of ten: a hundred million values from a few hundred bytes.
    std::string bomb = "l0: &l0 [a, a, a, a, a, a, a, a, a, a]\n";
    for (int i = 1; i <= 8; ++i) {
        bomb += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
        for (int k = 0; k < 10; ++k) bomb += (k ? ", *l" : "*l") + std::to_string(i - 1);
        bomb += "]\n";
    }
    EXPECT_THROW(YamlDocument::parse_value(bomb), YamlError);

    // Aliases that nest without end or deeper than any document: refused, not a stack overflow.
    const auto nested = [](const std::string& inner, int levels) {
        return std::string(static_cast<std::size_t>(levels), '[') + inner + std::string(static_cast<std::size_t>(levels), ']');
    };
    std::string stacked = "d0: &d0 " + nested("x", 100) + "\n";
    for (int i = 1; i <= 4; ++i)
        stacked += "d" + std::to_string(i) + ": &d" + std::to_string(i) + " " + nested("*d" + std::to_string(i - 1), 100) + "\n";
    for (const std::string& doc : {std::string("base: &b\n er: *b\n"),  // a map holding an alias of itself
                                   std::string("base: &b \n er: *b\nText: |\n  two\n lines\n"),
                                   std::string("a: &a [1, *a]\n"), std::string("- &s [[*s]]\n"), stacked})
        EXPECT_THROW(YamlDocument::parse_value(doc), YamlError) << doc.substr(0, 80);
    // Honest nesting parses.
    EXPECT_EQ(YamlDocument::parse_value("v: " + nested("1", 100) + "\n")["v"].dump().size(), 201u);
}

TEST(YamlDocument, AliasesAreBoundedByTheBytesTheyExpandTo) {
    // One anchored kilobyte copied ten thousand times through four levels of ten aliases: few
    // values, but ten megabytes from a text of about 1.2 KB.
    std::string bomb = "s: &s " + std::string(1000, 'x') + "\nl0: &l0 [*s, *s, *s, *s, *s, *s, *s, *s, *s, *s]\n";
    for (int i = 1; i <= 3; ++i) {
        bomb += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
        for (int k = 0; k < 10; ++k) bomb += (k ? ", *l" : "*l") + std::to_string(i - 1);
        bomb += "]\n";
    }
    ASSERT_LT(bomb.size(), 1300u);
    EXPECT_THROW(YamlDocument::parse_value(bomb), YamlError);
    // Long texts used a few times each still parse.
    const std::string reuse = "s: &s " + std::string(100000, 'y') + "\na: [*s, *s, *s]\nb: *s\n";
    EXPECT_EQ(YamlDocument::parse_value(reuse)["b"].get<std::string>().size(), 100000u);
}


// Reading `text` fails with a YamlError at (line, column) whose message holds `says` when given.
void expect_refused_at(const std::string& text, int line, int column, const char* says = nullptr) {
    try {
        YamlDocument::parse_value(text);
        ADD_FAILURE() << "parsed";
    } catch (const YamlError& e) {
        EXPECT_EQ(e.line, line);
        EXPECT_EQ(e.column, column);
        if (says) {
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
        }
    }
}

TEST(YamlDocument, TextThatIsNotUtf8IsRefusedWithItsPlace) {
    struct Case {
        const char* name;
        std::string text;
        int line, column;
    } cases[] = {
        {"GBK in a value", "a: 1\nwindow: \"1\xBA\xC5\xB4\xB0\xBF\xDA\"\n", 2, 11},
        {"GBK in a key", "\xC3\xFB: 1\n", 1, 1},
        {"Latin-1 after UTF-8 text", "name: 中文\xE9t\xE9\n", 1, 9},
        {"overlong slash", "a: \xC0\xAF\n", 1, 4},
        {"surrogate", "a: \xED\xA0\x80\n", 1, 4},
        {"cut sequence at the end", "a: \xE4\xB8", 1, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused_at(c.text, c.line, c.column, "UTF-8");
    }
}

TEST(YamlDocument, TextHoldingANulByteIsRefusedWithItsPlace) {
    // The YAML library stops reading at a NUL byte: what follows would be dropped silently.
    using namespace std::string_literals;
    struct Case {
        std::string text;
        int line, column;
    } cases[] = {
        {"f:\n#\0\nf:"s, 2, 2},
        {"f: 1\n# \0\nf: 2\n"s, 2, 3},
        {"a: \"x\0y\"\n"s, 1, 6},
        {"中文: 1\0"s, 1, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expect_refused_at(c.text, c.line, c.column);
    }
}

TEST(YamlDocument, EscapesReadAsTheirCodePointsAndEveryUnsafeCharacterIsWrittenEscaped) {
    // yaml-cpp alone reads "\N" and "\_" as single Latin-1 bytes.
    const ojson read = YamlDocument::parse_value("a: \"x\\Ny\\_z\"\nb: \"\\x85\\u2028\"\n\"k\\N\": 1\n");
    EXPECT_EQ(read["a"], "x\u0085y\u00A0z");
    EXPECT_EQ(read["b"], "\u0085\u2028");
    EXPECT_TRUE(read.contains("k\u0085"));

    YamlDocument doc = YamlDocument::parse("a: 1\n");
    const std::string tricky[] = {
        "line\u2028sep", "para\u2029sep", "next\u0085line", "del\x7F", "nul" + std::string(1, '\0') + "x",
        "bell\x07" "esc\x1B", "tab\tcr\rlf\n", "c1\u0090\u009F", "\uFEFFbom", "nbsp\u00A0ok", "中文\u2028",
        "quote\"back\\slash",
    };
    for (const std::string& text : tricky) {
        SCOPED_TRACE(text);
        const ojson v = {{"k", text}, {text, "as key"}, {"list", {text}}};
        const std::string out = doc.dump(v);
        EXPECT_EQ(utf8_invalid_at(out), std::string::npos);
        for (const char* raw : {"\u2028", "\u2029", "\u0085", "\x7F", "\x07", "\x1B", "\u0090", "\uFEFF", "\r"})
            EXPECT_EQ(out.find(raw), std::string::npos) << "written raw: " << out;
        EXPECT_EQ(out.find('\0'), std::string::npos);
        EXPECT_EQ(YamlDocument::parse_value(out), v) << out;
    }
    // Bytes that are not UTF-8 are never written: they become U+FFFD.
    for (const std::string& bad : {std::string("gbk\xBA\xC5"), std::string("\xFF"), std::string("cut\xE4\xB8")}) {
        const std::string out = doc.dump(ojson{{"k", bad}, {"list", {bad}}});
        EXPECT_EQ(utf8_invalid_at(out), std::string::npos) << out;
        EXPECT_NE(out.find("\uFFFD"), std::string::npos) << out;
    }
}

TEST(YamlDocument, RepeatedKeysKeepTheLastValueInFirstPlace) {
    ojson v = YamlDocument::parse_value("a: 1\nb: 2\na: 3\n");
    EXPECT_EQ(v.dump(), R"({"a":3,"b":2})");
}

// Readers take a key before its colon only up to 1024 characters: a longer key, or a short one
// whose escapes lengthen it, is still written in a form that reads back.
TEST(YamlDocument, KeysOfAnyLengthReadBackAsWritten) {
    const std::string del(256, '\x7F');  // each written as \x7F: 1026 characters quoted
    const std::string keys[] = {del, std::string(1500, 'a'), std::string(400, '\x01'),
                                [] { std::string s; for (int i = 0; i < 300; ++i) s += "键"; return s; }()};
    YamlDocument doc = YamlDocument::parse("a: 1\n");
    for (const std::string& key : keys) {
        SCOPED_TRACE(key.substr(0, 8) + "… (" + std::to_string(key.size()) + " bytes)");
        const ojson v = {{"before", 1},
                         {key, "scalar"},
                         {"map", {{key, {{"inner", 2}}}, {"after", true}}},
                         {"list", {{{key, {1, 2}}}, {{"k", key}}}},
                         {"last", key}};
        const std::string out = doc.dump(v);
        ojson back;
        ASSERT_NO_THROW(back = YamlDocument::parse_value(out)) << out.substr(0, 400);
        EXPECT_EQ(back, v);
        // The document reads whole as well (its comment scan included), and writes the same again.
        EXPECT_EQ(YamlDocument::parse(out).dump(back), out);
    }
}

// Every YAML text of the fuzz seeds that reads is written to a text that reads as the same value.
TEST(YamlDocument, FuzzSeedsReadBackAfterWriting) {
    int documents = 0;
    for (const char* folder : {"yaml_round_trip", "config", "workflow", "schedules"}) {
        for (const auto& entry : std::filesystem::directory_iterator(test::source_dir() / "fuzz/corpus" / folder)) {
            SCOPED_TRACE(entry.path().string());
            const std::string text = platform::read_file(entry.path());
            std::optional<YamlDocument> doc;
            try {
                doc = YamlDocument::parse(text);
            } catch (const YamlError&) {
                continue;
            }
            ++documents;
            const std::string out = doc->dump();
            ojson back;
            ASSERT_NO_THROW(back = YamlDocument::parse_value(out)) << out.substr(0, 400);
            EXPECT_EQ(back.dump(), doc->value().dump()) << out.substr(0, 400);
        }
    }
    EXPECT_GE(documents, 5);
}

}  // namespace
}  // namespace kv
