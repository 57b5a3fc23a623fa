#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kv {

// An outside program that users often schedule, offered by the schedule editor.
struct SpecialProgram {
    std::string display_name;
    std::string executable;  // file name, matched without regard to letter case
    std::string short_name;
    std::string default_args;
    std::vector<std::string> kill_processes;
};

// JSON with comments made plain: "//" line comments (the line break stays) and "/* */" block
// comments go, strings in double or single quotes are copied untouched (a backslash makes the
// next character plain); an unclosed block comment drops the rest.
std::string strip_json_comments(const std::string& text);

class SpecialPrograms {
public:
    // The file's entries in file order; a missing, unreadable or broken file gives none.
    static SpecialPrograms load(const std::filesystem::path& file);

    const std::vector<SpecialProgram>& entries() const { return entries_; }
    // The entry whose executable is the last component of `path`, any letter case.
    const SpecialProgram* match_path(const std::string& path) const;
    const SpecialProgram* by_display_name(const std::string& name) const;

private:
    std::vector<SpecialProgram> entries_;
};

// "./assets/config/special_programs.jsonc", read once on first use.
const SpecialPrograms& special_programs();

}  // namespace kv
