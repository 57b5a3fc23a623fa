/*
 * Swaps the quoted font family names in a style sheet for those of a chosen platform. rules_for
 * supplies the table for the platform and language, and rewrite_sheet_fonts applies each of its
 * rules once per quote style through replace_all.
 */
#include "app/common/sheet_fonts.h"

#include <vector>

namespace kv {

namespace {

// Each of the families is replaced by the whole replacement list, in order of preference.
struct Rule {
    std::vector<std::string> families;
    std::vector<std::string> replacement;
};

const std::vector<std::string> kYaHei = {"Microsoft YaHei Light", "Microsoft YaHei SemiBold", "Microsoft YaHei"};
const std::vector<std::string> kSegoe = {"Segoe UI SemiBold", "Segoe UI"};

std::vector<Rule> rules_for(SheetPlatform platform, bool korean) {
    switch (platform) {
        case SheetPlatform::MacOS:
            return {korean ? Rule{kYaHei, {"Apple SD Gothic Neo", "PingFang SC"}}
                           : Rule{kYaHei, {"PingFang SC", ".AppleSystemUIFont"}},
                    Rule{kSegoe, {"PingFang SC", "BlinkMacSystemFont"}}};
        case SheetPlatform::Linux: {
            std::vector<Rule> rules;
            if (korean) {
                rules.push_back({kYaHei, {"Noto Sans CJK KR", "Noto Sans CJK SC", "sans-serif"}});
            } else {
                // The semibold family has a rule of its own here so that it can map to a bold
                // face.
                rules.push_back({{"Microsoft YaHei Light", "Microsoft YaHei"},
                                 {"Noto Sans CJK SC", "WenQuanYi Micro Hei", "sans-serif"}});
                rules.push_back({{"Microsoft YaHei SemiBold"}, {"Noto Sans CJK SC Bold", "WenQuanYi Micro Hei", "sans-serif"}});
            }
            rules.push_back({kSegoe, {"Ubuntu", "Noto Sans", "sans-serif"}});
            return rules;
        }
        case SheetPlatform::Windows:
            if (korean) return {Rule{kYaHei, {"Malgun Gothic"}}};
            // Without rules the sheet comes back unchanged.
            return {};
    }
    return {};
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains `from` can't loop
    // forever.
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

}  // namespace

std::string rewrite_sheet_fonts(std::string text, SheetPlatform platform, bool korean) {
    for (const Rule& rule : rules_for(platform, korean)) {
        for (char quote : {'"', '\''}) {
            std::string to;
            for (const std::string& name : rule.replacement) {
                if (!to.empty()) to += ", ";
                // sans-serif is a generic CSS keyword; in quotes it would be read as the name of a
                // font.
                to += name == "sans-serif" ? name : quote + name + quote;
            }
            for (const std::string& family : rule.families) replace_all(text, quote + family + quote, to);
        }
    }
    return text;
}

SheetPlatform current_sheet_platform() {
#if defined(_WIN32)
    return SheetPlatform::Windows;
#elif defined(__APPLE__)
    return SheetPlatform::MacOS;
#else
    return SheetPlatform::Linux;
#endif
}

}  // namespace kv
