#include "utils/yaml_document.h"

#include <gtest/gtest.h>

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
}

TEST(YamlDocument, RepeatedKeysKeepTheLastValueInFirstPlace) {
    ojson v = YamlDocument::parse_value("a: 1\nb: 2\na: 3\n");
    EXPECT_EQ(v.dump(), R"({"a":3,"b":2})");
}

}  // namespace
}  // namespace kv
