// The literal reader and writer of typed setting values: what is read, what is refused, and that
// writing then reading gives every value back.
#include "utils/literal.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace kv {
namespace {

using nlohmann::json;

struct Case {
    std::string text;
    std::optional<json> expected;  // nullopt: no literal
};

// Gives that many opening brackets followed by as many closing ones: nested(2) is "[[]]", an array
// holding one empty array.
std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// Refusal is reported as an empty optional, not as an exception. The pairs sit close to the edge
// of the grammar: "0123" is refused while "0123.5" is read, one trailing comma is taken but "[,]"
// is not, and the largest 64-bit integer is read while a longer one is refused instead of turning
// into a float.
TEST(Literal, ReadsTheGrammarAndRefusesEverythingElse) {
    const Case cases[] = {
        {"123", json(123)},
        {"'123'", json("123")},
        {"abc", std::nullopt},
        {"True", json(true)},
        {"true", std::nullopt},
        {"False", json(false)},
        {"None", json(nullptr)},
        {"[1, 2]", json::array({1, 2})},
        {"0x3498db", json(0x3498db)},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"1_000", json(1000)},
        {"1__000", std::nullopt},
        {"1_000_", std::nullopt},
        {"0b101", json(5)},
        {"-0o17", json(-15)},
        {"0x_ff", json(255)},
        {"1e3", json(1000.0)},
        {"-2.5", json(-2.5)},
        {".5", json(0.5)},
        {"5.", json(5.0)},
        {"1.5e-3", json(0.0015)},
        {"'a\\n'", json("a\n")},
        {"\"it's\"", json("it's")},
        {"'\\x41\\u4e2d\\101'", json("A中A")},
        {"'\\d'", json("\\d")},
        {"'unterminated", std::nullopt},
        {"[1, 2,]", json::array({1, 2})},
        {"[1,, 2]", std::nullopt},
        {"[,]", std::nullopt},
        {"[]", json::array()},
        {"{}", json::object()},
        {"{'k': [1, {'x': None}]}", json::parse(R"({"k": [1, {"x": null}]})")},
        {"{'a': 1, 'b': 'two',}", json::parse(R"({"a": 1, "b": "two"})")},
        {"  [ 1 ,'x' ]  ", json::array({1, "x"})},
        {"0", json(0)},
        {"-0", json(0)},
        {"0123", std::nullopt},
        {"0123.5", json(123.5)},
        {"9223372036854775807", json(9223372036854775807LL)},
        {"-9223372036854775808", json(std::numeric_limits<std::int64_t>::min())},
        {"99999999999999999999", std::nullopt},
        {"1e999", std::nullopt},
        {"__import__('os')", std::nullopt},
        {"1 + 2", std::nullopt},
        {"(1, 2)", std::nullopt},
        {"{1, 2}", std::nullopt},
        {"{1: 2}", std::nullopt},
        {"[1] [2]", std::nullopt},
        {"12abc", std::nullopt},
        {nested(65), std::nullopt},
        {nested(100), std::nullopt},
        {"'" + std::string(64 * 1024 + 1, 'x') + "'", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = parse_literal(c.text);
        // The long entries, such as the string of 64 * 1024 + 1 characters, would flood the
        // failure output if shown whole.
        const std::string shown = c.text.substr(0, 60);
        // Stops the test on a mismatch, because the checks below dereference both optionals and
        // rely on their agreeing.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << shown << " -> " << (got ? got->dump() : "none");
        if (got) {
            EXPECT_EQ(*got, *c.expected) << shown;
            // json compares numbers by value across integer and float, so 1000 equals 1000.0.
            // Without the type check, "1e3" read as an integer would pass unnoticed.
            EXPECT_EQ(got->type(), c.expected->type()) << shown;
        }
    }
    // Nesting up to the limit is read.
    const auto deep = parse_literal(nested(64));
    // Together with the refused nested(65) in the table, this pins the limit from both sides: 64
    // levels are read, 65 are not.
    ASSERT_TRUE(deep.has_value());
}

// Text and value are checked together, since the notation has to keep the type: 1000.0 is written
// with its ".0" so that it reads back as a float, and the text "None" is written in quotes so that
// it does not come back as null.
TEST(Literal, WriterGivesTheDisplayedNotationAndReadsBack) {
    const struct {
        json value;
        std::string text;
    } cases[] = {
        {json(123), "123"},
        {json("123"), "'123'"},
        {json(true), "True"},
        {json(nullptr), "None"},
        {json::array({1, 12}), "[1, 12]"},
        {json(1000.0), "1000.0"},
        {json(0.0015), "0.0015"},
        {json("a\n'b'\\"), "'a\\n\\'b\\'\\\\'"},
        {json("\x01"), "'\\x01'"},
        {json::parse(R"({"k": [1, {"x": null}], "s": "中文"})"), "{'k': [1, {'x': None}], 's': '中文'}"},
        {json::array({json::array({"kafka", -1}), json::array({"None", 2})}), "[['kafka', -1], ['None', 2]]"},
        {json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {json(1e16), "1e+16"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_literal(c.value), c.text);
        // Reads back the writer's own output instead of c.text, so the round trip is tested even
        // where the expected notation is wrong.
        const auto back = parse_literal(format_literal(c.value));
        ASSERT_TRUE(back.has_value()) << c.text;
        EXPECT_EQ(*back, c.value) << c.text;
        EXPECT_EQ(back->type(), c.value.type()) << c.text;
    }
}

// What an edit box shows: texts bare (so a typed text is edited as it stands), the rest in the
// notation the reader takes back.
TEST(Literal, EditTextShowsTextsBareAndOtherValuesAsLiterals) {
    const struct {
        json value;
        std::string text;
    } cases[] = {
        {json("abc"), "abc"},
        {json("it's"), "it's"},
        {json(""), ""},
        {json(465), "465"},
        {json(true), "True"},
        {json(false), "False"},
        {json(nullptr), "None"},
        {json(2.5), "2.5"},
        {json::array({1, "a"}), "[1, 'a']"},
        {json::parse(R"({"k": "v"})"), "{'k': 'v'}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(literal_edit_text(c.value), c.text);
        // Texts are left out because the bare form does not lead back to them: abc is no literal
        // at all, and a text made of the digits 465 would come back as an integer.
        if (!c.value.is_string()) {
            EXPECT_EQ(parse_literal(literal_edit_text(c.value)), c.value) << c.text;
        }
    }
}

}  // namespace
}  // namespace kv
