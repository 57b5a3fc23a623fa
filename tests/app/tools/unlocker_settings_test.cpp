// The outside unlocker's settings file: UTF-16 in either byte order read by its mark, written
// little-endian with the mark, rewritten only when the game's entries must change, comments kept.
#include <QString>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/tools/unlocker_settings.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Qt's own encoder, so the file's bytes do not come from the code under test.
std::string utf16(const std::string& utf8, bool little) {
    // The text is decoded once and then walked in 16-bit code units, so a character outside the
    // basic plane such as 😀 comes out as the pair D83D DE00, with each half ordered on its own.
    const QString text = QString::fromUtf8(utf8);
    std::string out = little ? std::string("\xFF\xFE", 2) : std::string("\xFE\xFF", 2);
    for (const char16_t u : text.toStdU16String()) {
        // For 中 (U+4E2D) lo is 2D and hi is 4E: little-endian writes 2D 4E, big-endian 4E 2D.
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += little ? lo : hi;
        out += little ? hi : lo;
    }
    return out;
}

// Binary mode keeps line ends as they are on disk, which the byte-for-byte comparisons need. A
// file that can't be opened gives an empty string, not an error.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The non-ASCII folder makes the path itself depend on correct UTF-16 handling.
constexpr const char* kGame = "C:\\Games\\星穹铁道\\StarRail.exe";

TEST(UnlockerSettings, FileIsReadByItsMarkAndRewrittenOnlyWhenTheGameEntriesChange) {
    // The expected layout after a rewrite: names in lower case, " = " around the sign, plain LF, a
    // blank line after each section. Comments stay in front of the line they preceded, and foreign
    // sections keep their values.
    const std::string rewritten = std::string("; unlocker settings\n") +
                                  "[Setting]\n"
                                  "hksrpath = " +
                                  kGame +
                                  "\n"
                                  "# the rate\n"
                                  "fps = 60\n"
                                  "popupwindow = False\n"
                                  "\n"
                                  "; other tool\n"
                                  "[Other]\n"
                                  "name = 游戏😀\n"
                                  "\n";
    // Path and rate are both wrong here, and CRLF, mixed case and uneven spacing around "=" show
    // that reading tolerates them.
    const std::string stale = std::string("; unlocker settings\r\n") +
                              "[Setting]\r\n"
                              "HKSRPath=C:\\Old\\StarRail.exe\r\n"
                              "# the rate\r\n"
                              "FPS = 120\r\n"
                              "PopupWindow = False\r\n"
                              "\r\n"
                              "; other tool\r\n"
                              "[Other]\r\n"
                              "Name = 游戏😀\r\n";
    // The values match but the layout, name case and line ends differ from what a rewrite would
    // produce, so the decision must rest on values, not on bytes.
    const std::string right = std::string("[Setting]\r\nHKSRPath=") + kGame + "\r\nFps=60\r\n";
    struct Case {
        const char* name;
        std::optional<std::string> file;     // bytes on disk; none: no file
        std::optional<std::string> written;  // UTF-8 text expected in the rewritten file; none: untouched
    } cases[] = {
        {"stale little-endian", utf16(stale, true), rewritten},
        {"stale big-endian", utf16(stale, false), rewritten},
        {"already right", utf16(right, false), std::nullopt},
        {"no Setting section", utf16("[Other]\nA=1\n", true),
         std::string("[Other]\na = 1\n\n[Setting]\nhksrpath = ") + kGame + "\nfps = 60\n\n"},
        {"frame rate only wrong", utf16(std::string("[Setting]\nhksrpath=") + kGame + "\nfps=120\n", true),
         std::string("[Setting]\nhksrpath = ") + kGame + "\nfps = 60\n\n"},
        {"no file", std::nullopt, std::string("[Setting]\nhksrpath = ") + kGame + "\nfps = 60\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path file = dir / "hoyofps_config.ini";
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the call below reads them.
        if (c.file) std::ofstream(file, std::ios::binary) << *c.file;
        // The return value must be true exactly when a rewrite is expected. The check below then
        // wants little-endian bytes even where the input was big-endian; an untouched case must
        // have `file` set, as it is dereferenced there.
        EXPECT_EQ(prepare_unlocker_settings(file, kGame), c.written.has_value());
        if (c.written)
            EXPECT_EQ(read(file), utf16(*c.written, true));
        else
            EXPECT_EQ(read(file), *c.file);
    }
}

TEST(UnlockerSettings, UnreadableFilesAreLeftUntouchedAndReported) {
    struct Case {
        const char* name;
        // Bytes may include zeros. The surrogate case ends in 3D D8 41 00, which is the high half
        // D83D followed by a plain 0041; its explicit length of 4 keeps the final zero.
        std::string bytes;
        // Matched as a part of the exception's text, so the wording around it may change freely.
        const char* reason;
    } cases[] = {
        {"UTF-8 without a mark", "[Setting]\nFPS=120\n", "no byte-order mark"},
        {"odd length", utf16("[Setting]\n", true) + "x", "odd number of bytes"},
        {"unpaired surrogate", utf16("[Setting]\n", true) + std::string("\x3D\xD8\x41\x00", 4), "unpaired surrogate"},
        {"entry before a section", utf16("FPS=120\n[Setting]\n", true), "line 1: an entry before any section"},
        {"line of no form", utf16("[Setting]\nFPS=120\njust words\n", true), "line 3"},
        {"entry twice", utf16("[Setting]\nFPS=120\nfps=60\n", true), "line 3: entry fps given twice"},
        {"section twice", utf16("[Setting]\n[Setting]\n", true), "section [Setting] given twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path file = dir / "hoyofps_config.ini";
        std::ofstream(file, std::ios::binary) << c.bytes;
        try {
            prepare_unlocker_settings(file, kGame);
            // Records the failure without leaving the loop, so the check of the file's bytes still
            // runs.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
        // A refused file must keep every byte, since a rewrite would lose what could not be
        // parsed.
        EXPECT_EQ(read(file), c.bytes);
    }
}

TEST(UnlockerSettings, TextSurvivesTheRoundTripThroughBothByteOrders) {
    // The characters take one, two, three and four bytes in UTF-8, and the last one needs a
    // surrogate pair in UTF-16.
    const std::string text = "[S]\nk = aé中😀\n";
    EXPECT_EQ(encode_utf16le_with_bom(text), utf16(text, true));
    EXPECT_EQ(decode_utf16_with_bom(utf16(text, true)), text);
    EXPECT_EQ(decode_utf16_with_bom(utf16(text, false)), text);
}

}  // namespace
}  // namespace kv
