#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace kv::test {

// A string-literal argument found in the program's sources, with where it was written.
struct SourceLiteral {
    std::string text;  // adjacent literals joined, escapes decoded
    std::string file;  // relative to the source root, e.g. "src/main/runner.cpp"
    int line = 0;
    std::string where() const { return file + ":" + std::to_string(line); }
};

// Scans the C++ files below `root`/`folder` (comments, character literals and raw strings
// skipped) for calls of the functions in `names`.
//
// With `method_only`, a call counts only when written as a member call (`.name(` or `->name(`)
// and only a first argument that starts with a literal is taken (a configuration key).
// Otherwise every literal of the first argument is taken, so `tr(on ? "开" : "关")` gives both.
std::vector<SourceLiteral> scan_call_literals(const std::filesystem::path& root, const std::string& folder,
                                              const std::set<std::string>& names, bool method_only);

}  // namespace kv::test
