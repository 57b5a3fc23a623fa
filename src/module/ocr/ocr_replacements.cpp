/*
 * Turns a JSON document of misreadings into two ordered lists of text pairs and runs them over
 * recognized text. Loading reads the file and hands its content to the parser, which gives both
 * lists or throws. Applying works on a copy of the text, direct pairs first, then conditional
 * ones. Each pair sees what the earlier pairs left, so the order of keys in the file can change
 * the result.
 */
#include "module/ocr/ocr_replacements.h"
#include "platform/outside_file.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/files.h"

namespace kv {

namespace {

// A missing or null key gives an empty list; any other value that is not an object throws.
OcrReplacements::Pairs read_pairs(const nlohmann::ordered_json& doc, const char* key, const std::string& origin) {
    OcrReplacements::Pairs pairs;
    if (!doc.contains(key) || doc[key].is_null()) return pairs;
    const auto& map = doc[key];
    if (!map.is_object()) throw std::runtime_error(origin + ": \"" + key + "\" 必须是对象");
    for (const auto& [wrong, right] : map.items()) {
        if (!right.is_string())
            throw std::runtime_error(origin + ": \"" + key + "\" 中 \"" + wrong + "\" 的值必须是文本");
        pairs.emplace_back(wrong, right.get<std::string>());
    }
    return pairs;
}

// The search goes on behind the inserted text, so a correction that contains its own misreading
// still ends: "a" -> "aa" turns "aba" into "aabaa" and returns 2. `from` must not be empty, as an
// empty text is found at every position; apply skips such pairs.
std::size_t replace_all(std::string& text, const std::string& from, const std::string& to) {
    std::size_t count = 0;
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
        ++count;
    }
    return count;
}

}  // namespace

OcrReplacements OcrReplacements::parse(const std::string& json, const std::string& origin) {
    // The ordered type keeps keys as written; the default json type would sort them and so change
    // the order of replacement.
    nlohmann::ordered_json doc;
    try {
        doc = nlohmann::ordered_json::parse(json);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(origin + " 格式错误: " + e.what());
    }
    if (!doc.is_object()) throw std::runtime_error(origin + " 格式错误: 顶层必须是对象");
    OcrReplacements r;
    r.direct = read_pairs(doc, "direct", origin);
    r.conditional = read_pairs(doc, "conditional", origin);
    return r;
}

OcrReplacements OcrReplacements::load(const std::filesystem::path& path) {
    return parse(platform::read_regular_file(path, platform::kMaxTextFileBytes), path.string());
}

std::string OcrReplacements::apply(const std::string& text, std::vector<std::string>& notes) const {
    std::string current = text;
    for (const auto& [wrong, right] : direct) {
        if (wrong.empty() || current.find(wrong) == std::string::npos) continue;
        const std::size_t n = replace_all(current, wrong, right);
        notes.push_back(fmt::format("direct: \"{}\" -> \"{}\" ({}次)", wrong, right, n));
    }
    for (const auto& [wrong, right] : conditional) {
        // The right text anywhere in the line blocks the pair for the whole line. This protects
        // pairs whose wrong text is part of the right one: with "bc" -> "abc", a correct "abc"
        // would otherwise become "aabc".
        if (wrong.empty() || current.find(right) != std::string::npos || current.find(wrong) == std::string::npos)
            continue;
        const std::size_t n = replace_all(current, wrong, right);
        notes.push_back(fmt::format("conditional: \"{}\" -> \"{}\" ({}次)", wrong, right, n));
    }
    return current;
}

}  // namespace kv
