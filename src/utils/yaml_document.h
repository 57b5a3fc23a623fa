#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv {

// A syntax error, with the 1-based line and column where the parser stopped (0 when unknown).
struct YamlError : std::runtime_error {
    YamlError(const std::string& message, int line, int column)
        : std::runtime_error(message), line(line), column(column) {}
    int line;
    int column;
};

// The plain (unquoted) scalar texts of a document's mappings, by key path ("a\x1f" "b" for a.b).
// dump() writes a value in the text it was read from while the value is unchanged, so 1e29
// stays 1e29 and 0x1F stays 0x1F.
using YamlScalarTexts = std::map<std::string, std::string>;

// A YAML document that survives a read-write cycle: yaml-cpp parses the values, and this class
// remembers the comments around mapping keys so that dump() writes them back in place, with the
// key order of the value and the scalar types it holds (the text "12" stays quoted text).
// Comments inside lists are not kept.
class YamlDocument {
public:
    // Parses `text`. Throws YamlError on a syntax error, and also when aliases would expand the
    // document beyond a size in bytes proportional to the text (an alias bomb), so work and
    // memory stay bounded.
    static YamlDocument parse(std::string_view text);
    // Parses a YAML text into a value only (no comments), with the same scalar typing; with
    // `plain_texts`, also collects the plain scalar texts of mapping values.
    // Both refuse a text that is not UTF-8 (YamlError at the first bad byte).
    static nlohmann::ordered_json parse_value(std::string_view text, YamlScalarTexts* plain_texts = nullptr);
    // Throws YamlError with the line and column of the first byte of `text` that is not UTF-8.
    static void require_utf8(std::string_view text);

    const nlohmann::ordered_json& value() const { return value_; }
    nlohmann::ordered_json& value() { return value_; }

    // Writes `value` in block style with the comments remembered for its key paths.
    // With `texts`, a scalar still equal to what its remembered text reads as is written as that
    // text.
    std::string dump(const nlohmann::ordered_json& value, const YamlScalarTexts* texts = nullptr) const;
    std::string dump() const { return dump(value_); }

private:
    struct Comments {
        std::vector<std::string> before;  // whole lines before the key (comments and blanks)
        std::string inline_comment;       // "# ..." after the key's line, empty when none
    };
    void dump_node(std::string& out, const nlohmann::ordered_json& node, const std::string& path, int indent,
                   const YamlScalarTexts* texts) const;
    void scan_comments(std::string_view text);

    nlohmann::ordered_json value_ = nlohmann::ordered_json::object();
    std::map<std::string, Comments> comments_;  // by key path, "a\x1f" "b" for a.b
    std::vector<std::string> trailing_;         // comment lines after the last key
};

}  // namespace kv
