#pragma once

// The outside frame-rate unlocker's settings file, hoyofps_config.ini: INI text in UTF-16 with a
// byte-order mark. It belongs to that tool, so it is rewritten only when the game's entries must
// change, and then with everything it held (comment lines included) in its order. Qt-free.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// UTF-16 with a byte-order mark (either order) as UTF-8. Throws std::runtime_error on a missing
// mark, an odd length or an unpaired surrogate.
std::string decode_utf16_with_bom(std::string_view bytes);
// UTF-8 as UTF-16 little-endian with its byte-order mark.
std::string encode_utf16le_with_bom(std::string_view utf8);

struct IniLine {
    bool comment = false;
    std::string name;   // entry name, lower case
    std::string value;  // entry value; a comment's whole text
};

struct IniSection {
    std::string name;
    std::vector<std::string> leading_comments;  // comment lines just above the section line
    std::vector<IniLine> lines;
};

struct IniDocument {
    std::vector<IniSection> sections;
    std::vector<std::string> trailing_comments;  // after the last entry of the last section

    IniSection* find(std::string_view section);
    // The entry's value; nullptr when the section or entry does not exist (names: section exact,
    // entry without regard to case).
    const std::string* value(std::string_view section, std::string_view entry) const;
    void set(std::string_view section, std::string_view entry, const std::string& value);
};

// Sections "[name]", entries "name = value" (or "name: value"), comments starting with ';' or
// '#', blank lines. Throws std::runtime_error naming the line for an entry before any section, a
// line of another form, or a section or entry given twice.
IniDocument parse_ini(std::string_view text);
// Every section in its order, entries as "name = value", a blank line after each section.
std::string write_ini(const IniDocument& doc, std::string_view eol = "\n");

// Points the unlocker at the game: section "Setting" with HKSRPath = `game_path` and FPS = "60".
// True when the document had to change.
bool point_unlocker_at_game(IniDocument& doc, const std::string& game_path);

// Reads `file` (when it exists), points it at the game and writes it back in UTF-16 LE with its
// mark only when something changed; a missing file is written new. True when it was written.
// A file that does not decode or parse is left untouched and raises std::runtime_error.
bool prepare_unlocker_settings(const std::filesystem::path& file, const std::string& game_path);

}  // namespace kv
