#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kv {

// Known misreadings and their corrections, applied in the file's key order.
struct OcrReplacements {
    using Pairs = std::vector<std::pair<std::string, std::string>>;  // wrong text -> right text
    Pairs direct;        // always replaced
    Pairs conditional;   // replaced only while the right text is not already in the line

    // Parses the JSON document {"direct": {...}, "conditional": {...}} (both optional). Throws
    // std::runtime_error naming `origin` on malformed input.
    static OcrReplacements parse(const std::string& json, const std::string& origin = "ocr_replacements.json");
    // Reads and parses a file; throws when it is missing or malformed.
    static OcrReplacements load(const std::filesystem::path& path);

    // Corrects one text; appends a note per pair that changed it.
    std::string apply(const std::string& text, std::vector<std::string>& notes) const;
};

}  // namespace kv
