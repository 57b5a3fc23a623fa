/*
 * Checks the decoding of program output, the removal of terminal codes, and the splitting and
 * quoting of command lines. The decoder keeps state between reads, so its tests feed the same
 * bytes in different pieces and expect the same text. The other functions are checked with tables,
 * and quoting is also checked by splitting the joined result again.
 */
#include "utils/console_text.h"
#include "utils/shell_words.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kv {
namespace {

// Feeds `bytes` in two reads cut at every position (and in one read per byte) and checks that
// the text comes out the same each time.
void expect_every_cut(const std::string& bytes, const std::string& expected) {
    // Cuts at 0 and at the full length are included, so an empty read before or after the data
    // must change nothing. Each cut needs a new decoder because bytes held back belong to one
    // stream.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        StreamDecoder d("UTF-8");
        std::string out = d.decode(bytes.substr(0, cut));
        out += d.decode(bytes.substr(cut));
        out += d.finish();
        EXPECT_EQ(out, expected) << "cut after byte " << cut;
    }
    StreamDecoder d("UTF-8");
    std::string out;
    for (const char c : bytes) out += d.decode(std::string(1, c));
    out += d.finish();
    EXPECT_EQ(out, expected) << "one byte per read";
}

TEST(StreamDecoder, TextCutAtEveryByteComesOutWhole) {
    // Escapes of four hex digits become characters, and a surrogate pair becomes one: d83d and
    // de00 give U+1F600. A lone surrogate turns into U+FFFD, and text that only resembles an
    // escape is kept. An unfinished character at the end gives one U+FFFD, while the three bytes
    // of an encoded surrogate give one each.
    struct Case {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"前中后\n", "前中后\n"},
        {"emoji \xf0\x9f\x98\x80 ok", "emoji \xf0\x9f\x98\x80 ok"},
        {"\\u4e2d\\u6587\n", "中文\n"},
        {"\\u4E2D and \\u00e9", "中 and é"},
        {"pair \\ud83d\\ude00!", "pair \xf0\x9f\x98\x80!"},
        {"lone \\ud83d x", "lone \xEF\xBF\xBD x"},
        {"not an escape \\u12G4 \\x41", "not an escape \\u12G4 \\x41"},
        {"path C:\\users\\", "path C:\\users\\"},
        {"a\xffz", "a\xEF\xBF\xBDz"},
        {"cut end \xe4\xb8", "cut end \xEF\xBF\xBD"},
        {"\xed\xa0\x80 surrogate bytes", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD surrogate bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        expect_every_cut(c.bytes, c.text);
    }
}

TEST(StreamDecoder, HoldsACutCharacterUntilTheNextRead) {
    // The byte e4 waits for b8 ad to make one character, and the half escape 4e waits for 2d.
    // Nothing is left for finish() to return.
    StreamDecoder d("UTF-8");
    EXPECT_EQ(d.decode("前\xe4"), "前");
    EXPECT_EQ(d.decode("\xb8\xad后"), "中后");
    EXPECT_EQ(d.decode("x\\u4e"), "x");
    EXPECT_EQ(d.decode("2d\n"), "中\n");
    EXPECT_EQ(d.finish(), "");
}

TEST(StreamDecoder, OtherLocaleEncodingsThroughIconv) {
    StreamDecoder d("GB18030");
    ASSERT_EQ(d.encoding(), "GB18030");
    // 中文 in GB18030 is D6 D0 CE C4; cut inside the first character.
    EXPECT_EQ(d.decode("\xd6"), "");
    EXPECT_EQ(d.decode("\xd0\xce\xc4\n"), "中文\n");
    EXPECT_EQ(d.finish(), "");
    // An unknown encoding name falls back to UTF-8 instead of failing.
    StreamDecoder unknown("NO-SUCH-ENCODING");
    EXPECT_EQ(unknown.encoding(), "UTF-8");
    EXPECT_EQ(unknown.decode("é"), "é");
}

TEST(StripTerminalCodes, Table) {
    // Colour codes are also removed when their ESC is already lost, but then the bracket needs
    // digits after it, so "[Error]" and a bare "[m" stay. The ESC 7 literal is split because the
    // compiler would take the 7 as another hex digit.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"\x1b[32mINFO\x1b[0m | x", "INFO | x"},
        {"[32mgreen[0m", "green"},
        {"[1;31mred", "red"},
        {"[2Kline", "line"},
        {"[Error] kept", "[Error] kept"},
        {"[Missing: a] kept", "[Missing: a] kept"},
        {"[1234m four digits stay", "[1234m four digits stay"},
        {"\x1b"
         "Msaved\x1b"
         "7",
         "saved\x1b"
         "7"},
        {"\x1b[?25hcursor", "cursor"},
        {"lone ESC at end \x1b", "lone ESC at end \x1b"},
        {"[12;3;45mmixed[m", "mixed[m"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_terminal_codes(c.in), c.out) << c.in;
}

TEST(ShellWords, SplitTable) {
    using Args = std::vector<std::string>;
    // No value means the text can't be split: an open quote or a backslash at the end. That
    // differs from an empty list, which blank text gives. Quotes can produce an empty argument,
    // and variables are not expanded.
    struct Case {
        const char* text;
        std::optional<Args> args;
    } cases[] = {
        {"", Args{}},
        {"   ", Args{}},
        {"a b\tc", Args{"a", "b", "c"}},
        {"'/path with blanks/x' --flag", Args{"/path with blanks/x", "--flag"}},
        {"\"dq $HOME \\\" \\\\ \\n\"", Args{"dq $HOME \" \\ \\n"}},
        {"a\\ b c", Args{"a b", "c"}},
        {"''", Args{""}},
        {"x''y \"\"", Args{"xy", ""}},
        {"'it'\"'\"'s'", Args{"it's"}},
        {"--workflow-name 'my flow'", Args{"--workflow-name", "my flow"}},
        {"'unclosed quote", std::nullopt},
        {"\"unclosed", std::nullopt},
        {"trailing\\", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(shell_split(c.text), c.args) << c.text;
    // Where shell_split gives up, this function keeps the whole text as one argument.
    EXPECT_EQ(split_program_args("'unclosed quote"), Args{"'unclosed quote"});
    EXPECT_EQ(split_program_args(" a  'b c' "), (Args{"a", "b c"}));
}

TEST(ShellWords, QuotingRoundTrips) {
    const std::vector<std::string> args = {"plain", "",     "with blank", "it's", "\"dq\"",
                                           "$HOME", "a\\b", "tab\there",  "中文", "--workflow-step-path",
                                           "0/1/2"};
    EXPECT_EQ(shell_quote("plain"), "plain");
    EXPECT_EQ(shell_quote("with blank"), "'with blank'");
    // A single quote can't appear inside single quotes, so the quoting closes, adds the quote in
    // double quotes, and opens again.
    EXPECT_EQ(shell_quote("it's"), "'it'\"'\"'s'");
    // The empty argument is the delicate one: unless it is written as a quoted empty string, it
    // would vanish in the split.
    EXPECT_EQ(shell_split(shell_join(args)), args);
}

}  // namespace
}  // namespace kv
