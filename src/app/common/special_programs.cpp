/*
 * Loads a list of known outside programs from a commented JSON file and looks entries up by
 * executable or display name. The text passes through the comment stripper before the JSON parser
 * sees it, and a failure on the way gives an empty list instead of an error. The lookups return
 * pointers into the loaded vector, so they hold only as long as the list object lives and keeps
 * its entries; the shared list lasts for the process.
 */
#include "app/common/special_programs.h"
#include "platform/outside_file.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace kv {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Both separators count on every platform, so "C:\Games\a.exe" gives "a.exe"; a path that ends in
// a separator gives an empty name.
std::string last_component(const std::string& path) {
    const auto at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace

std::string strip_json_comments(const std::string& text) {
    enum class State { Outside, String, LineComment, BlockComment };
    State state = State::Outside;
    char quote = 0;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (state) {
            case State::Outside:
                if (c == '"' || c == '\'') {
                    state = State::String;
                    quote = c;
                    out += c;
                } else if (c == '/' && next == '/') {
                    state = State::LineComment;
                    ++i;
                } else if (c == '/' && next == '*') {
                    state = State::BlockComment;
                    ++i;
                } else {
                    out += c;
                }
                break;
            case State::String:
                out += c;
                // The escaped character is copied here and skipped, so the \" in "a\"b" does not
                // end the string.
                if (c == '\\' && i + 1 < text.size()) {
                    out += next;
                    ++i;
                } else if (c == quote) {
                    state = State::Outside;
                }
                break;
            case State::LineComment:
                // CR, LF and CRLF all end a line.
                if (c == '\n' || c == '\r') {
                    out += c;
                    state = State::Outside;
                }
                break;
            case State::BlockComment:
                if (c == '*' && next == '/') {
                    state = State::Outside;
                    ++i;
                }
                break;
        }
    }
    return out;
}

// Entries that are no objects are skipped and absent text fields become empty. A field of the
// wrong type, such as a number for `executable`, throws instead.
SpecialPrograms SpecialPrograms::load(const std::filesystem::path& file) {
    SpecialPrograms result;
    try {
        const auto text = platform::try_read_regular_file(file, platform::kMaxTextFileBytes);
        if (!text) return result;
        const nlohmann::json doc = nlohmann::json::parse(strip_json_comments(*text));
        const auto list = doc.at("special_programs");
        for (const auto& item : list) {
            if (!item.is_object()) continue;
            SpecialProgram p;
            p.display_name = item.value("display_name", "");
            p.executable = item.value("executable", "");
            p.short_name = item.value("short_name", "");
            p.default_args = item.value("default_args", "");
            if (auto k = item.find("kill_processes"); k != item.end() && k->is_array())
                for (const auto& name : *k)
                    if (name.is_string()) p.kill_processes.push_back(name.get<std::string>());
            result.entries_.push_back(std::move(p));
        }
    } catch (const std::exception&) {
        // Returns a fresh object, so entries read before the failure are dropped too.
        return SpecialPrograms{};
    }
    return result;
}

const SpecialProgram* SpecialPrograms::match_path(const std::string& path) const {
    const std::string name = lower(last_component(path));
    // Without a file name there is nothing to match, as for an empty path or one that names a
    // folder with a closing slash.
    if (name.empty()) return nullptr;
    for (const auto& e : entries_)
        if (!e.executable.empty() && lower(e.executable) == name) return &e;
    return nullptr;
}

// Compares the untranslated name exactly, letter case included; the first of several equal names
// wins.
const SpecialProgram* SpecialPrograms::by_display_name(const std::string& name) const {
    for (const auto& e : entries_)
        if (e.display_name == name) return &e;
    return nullptr;
}

const SpecialPrograms& special_programs() {
    static const SpecialPrograms programs = SpecialPrograms::load("./assets/config/special_programs.jsonc");
    return programs;
}

}  // namespace kv
