/*
 * Turns the settings file's UTF-16 text into an ordered document, sets the game path and FPS
 * entries in it, and writes it back. On the way in, bytes are decoded to UTF-8 and split line by
 * line into sections, entries and comments; on the way out the document becomes lines again and
 * then UTF-16. Entry names are lower-cased both when stored and when looked up, so the two sides
 * match.
 */
#include "app/tools/unlocker_settings.h"
#include "platform/outside_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/files.h"
#include "utils/code_points.h"

namespace kv {

namespace {

// Changes just A to Z and leaves other bytes alone, so multi-byte UTF-8 sequences in a name stay
// intact.
std::string lower_view(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return out;
}

// The result points into the caller's text and must not outlive it. '\r' counts as blank, which
// lets lines ending in "\r\n" parse after a split at '\n'.
std::string_view trim_view(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\f\v");
    return text.substr(first, last - first + 1);
}

void put_unit(std::string& out, char16_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

}  // namespace

std::string decode_utf16_with_bom(std::string_view bytes) {
    if (bytes.size() < 2) throw std::runtime_error("not UTF-16 text: no byte-order mark");
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    bool little = false;
    if (b0 == 0xFF && b1 == 0xFE)
        little = true;
    else if (!(b0 == 0xFE && b1 == 0xFF))
        throw std::runtime_error("not UTF-16 text: no byte-order mark");
    if (bytes.size() % 2 != 0) throw std::runtime_error("not UTF-16 text: odd number of bytes");
    // Here i is a byte position, two bytes to a unit; the even length checked above keeps i + 1 in
    // range.
    auto unit = [&](std::size_t i) -> char16_t {
        const auto lo = static_cast<unsigned char>(bytes[little ? i : i + 1]);
        const auto hi = static_cast<unsigned char>(bytes[little ? i + 1 : i]);
        return static_cast<char16_t>(hi << 8 | lo);
    };
    std::string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 2; i < bytes.size(); i += 2) {
        const char16_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 2 >= bytes.size()) throw std::runtime_error("not UTF-16 text: unpaired surrogate");
            const char16_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) throw std::runtime_error("not UTF-16 text: unpaired surrogate");
            // Each half of the pair carries ten bits. For U+1F600 the units are D83D and DE00:
            // 0x3D << 10 is 0xF400, and adding 0x200 and 0x10000 gives 0x1F600.
            append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
            // Steps over the low half, which the loop would otherwise refuse as unpaired.
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            throw std::runtime_error("not UTF-16 text: unpaired surrogate");
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::string encode_utf16le_with_bom(std::string_view utf8) {
    std::string out("\xFF\xFE", 2);
    for (const char32_t cp : utf8_code_points(utf8)) {
        if (cp >= 0x10000) {
            // Taking off 0x10000 leaves twenty bits, ten for each half: 0x1F600 becomes 0xF600,
            // whose upper bits are 0x3D and lower bits 0x200, so D83D and DE00 are written.
            const char32_t v = cp - 0x10000;
            put_unit(out, static_cast<char16_t>(0xD800 + (v >> 10)));
            put_unit(out, static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            put_unit(out, static_cast<char16_t>(cp));
        }
    }
    return out;
}

// The pointer leads into the vector, so adding a section can leave it dangling.
IniSection* IniDocument::find(std::string_view section) {
    for (auto& s : sections)
        if (s.name == section) return &s;
    return nullptr;
}

const std::string* IniDocument::value(std::string_view section, std::string_view entry) const {
    const std::string name = lower_view(entry);
    for (const auto& s : sections) {
        if (s.name != section) continue;
        for (const auto& line : s.lines)
            if (!line.comment && line.name == name) return &line.value;
    }
    return nullptr;
}

void IniDocument::set(std::string_view section, std::string_view entry, const std::string& value) {
    IniSection* s = find(section);
    if (!s) s = &sections.emplace_back(IniSection{std::string(section), {}, {}});
    const std::string name = lower_view(entry);
    for (auto& line : s->lines)
        if (!line.comment && line.name == name) {
            line.value = value;
            return;
        }
    // A new entry goes at the section's end under its lower-case name, so "FPS" is stored and
    // written as "fps".
    s->lines.push_back(IniLine{false, name, value});
}

IniDocument parse_ini(std::string_view text) {
    IniDocument doc;
    std::vector<std::string> pending;  // comments not yet placed
    std::size_t number = 0;
    auto fail = [&](const std::string& what) {
        throw std::runtime_error("line " + std::to_string(number) + ": " + what);
    };
    std::size_t start = 0;
    // A text ending in '\n' leaves start equal to the size; that last empty piece may still be
    // taken and ends the loop below.
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        const std::string_view raw = text.substr(start, end - start);
        start = end + 1;
        ++number;
        const std::string_view line = trim_view(raw);
        if (line.empty()) {
            if (end == text.size()) break;
            continue;
        }
        if (line.front() == ';' || line.front() == '#') {
            pending.emplace_back(line);
        } else if (line.front() == '[' && line.back() == ']') {
            const std::string name(line.substr(1, line.size() - 2));
            if (doc.find(name)) fail("section [" + name + "] given twice");
            // Comments gathered since the last entry go with this section line, so they stay above
            // it when written.
            doc.sections.push_back(IniSection{name, std::move(pending), {}});
            pending.clear();
        } else {
            if (doc.sections.empty()) fail("an entry before any section");
            // The first of the two signs splits the line, so in "hksrpath = C:\Game" the '=' wins
            // and the colon stays in the value.
            const auto delim = line.find_first_of("=:");
            if (delim == std::string_view::npos || delim == 0) fail("neither a section, an entry nor a comment");
            const std::string name = lower_view(trim_view(line.substr(0, delim)));
            if (name.empty()) fail("an entry without a name");
            IniSection& section = doc.sections.back();
            for (const auto& l : section.lines)
                if (!l.comment && l.name == name) fail("entry " + name + " given twice");
            // Comments waiting here stood above this entry, so they join the section's lines just
            // before it.
            for (auto& c : pending) section.lines.push_back(IniLine{true, {}, std::move(c)});
            pending.clear();
            section.lines.push_back(IniLine{false, name, std::string(trim_view(line.substr(delim + 1)))});
        }
        if (end == text.size()) break;
    }
    doc.trailing_comments = std::move(pending);
    return doc;
}

std::string write_ini(const IniDocument& doc, std::string_view eol) {
    std::string out;
    auto put = [&](std::string_view line) {
        out += line;
        out += eol;
    };
    for (const auto& s : doc.sections) {
        for (const auto& c : s.leading_comments) put(c);
        put("[" + s.name + "]");
        for (const auto& line : s.lines) put(line.comment ? line.value : line.name + " = " + line.value);
        put("");
    }
    for (const auto& c : doc.trailing_comments) put(c);
    return out;
}

bool point_unlocker_at_game(IniDocument& doc, const std::string& game_path) {
    const std::string* path = doc.value("Setting", "HKSRPath");
    const std::string* fps = doc.value("Setting", "FPS");
    // Worked out before the document is touched, since path and fps point into it and adding a
    // section could move what they point at.
    const bool right = path && *path == game_path && fps && *fps == "60";
    if (!doc.find("Setting")) doc.sections.push_back(IniSection{"Setting", {}, {}});
    if (right) return false;
    doc.set("Setting", "HKSRPath", game_path);
    doc.set("Setting", "FPS", "60");
    return true;
}

bool prepare_unlocker_settings(const std::filesystem::path& file, const std::string& game_path) {
    IniDocument doc;
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        // Read outside the try, so a read error passes on as it is; decoding and parsing errors
        // get the file name put in front.
        const std::string bytes = platform::read_regular_file(file, platform::kMaxTextFileBytes);
        try {
            doc = parse_ini(decode_utf16_with_bom(bytes));
        } catch (const std::exception& e) {
            throw std::runtime_error(file.filename().string() + ": " + e.what());
        }
        if (!point_unlocker_at_game(doc, game_path)) return false;
    } else {
        // An empty document lacks both entries, so it is sure to change and the result needs no
        // check.
        point_unlocker_at_game(doc, game_path);
    }
    platform::atomic_write(file, encode_utf16le_with_bom(write_ini(doc)));
    return true;
}

}  // namespace kv
