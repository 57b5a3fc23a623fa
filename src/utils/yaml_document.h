#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv {

// A YAML document that survives a read-write cycle: yaml-cpp parses the values, and this class
// remembers the comments around mapping keys so that dump() writes them back in place, with the
// key order of the value and the scalar types it holds (the text "12" stays quoted text).
// Comments inside lists are not kept.
class YamlDocument {
public:
    // Parses `text`. Throws std::runtime_error with the parser's message on a syntax error.
    static YamlDocument parse(std::string_view text);
    // Parses a YAML text into a value only (no comments), with the same scalar typing.
    static nlohmann::ordered_json parse_value(std::string_view text);

    const nlohmann::ordered_json& value() const { return value_; }
    nlohmann::ordered_json& value() { return value_; }

    // Writes `value` in block style with the comments remembered for its key paths.
    std::string dump(const nlohmann::ordered_json& value) const;
    std::string dump() const { return dump(value_); }

private:
    struct Comments {
        std::vector<std::string> before;  // whole lines before the key (comments and blanks)
        std::string inline_comment;       // "# ..." after the key's line, empty when none
    };
    void dump_node(std::string& out, const nlohmann::ordered_json& node, const std::string& path,
                   int indent) const;
    void scan_comments(std::string_view text);

    nlohmann::ordered_json value_ = nlohmann::ordered_json::object();
    std::map<std::string, Comments> comments_;  // by key path, "a\x1f" "b" for a.b
    std::vector<std::string> trailing_;         // comment lines after the last key
};

}  // namespace kv
