/*
 * Turns the OCR text of a stage header into a stage number, total, plane and station, and packs
 * these into a text key that can be taken apart again. Both parsers go through one ICU regex
 * helper, which works on UTF-16 text, and their results are converted back to UTF-8. The header's
 * station is returned as read; mapping it to a known keyword is the separate step
 * normalize_station. station_kind then sorts a name by the words it contains. The only state kept
 * between calls is a cache of compiled patterns, one per thread.
 */
#include "tasks/weekly/divergent_universe/stage_header.h"

#include <map>
#include <memory>
#include <vector>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "utils/code_points.h"

namespace kv::divergent {

namespace {

// No two keywords share a character, so their order matters only for a misread name that mixes
// characters of two: "事斗" becomes 战斗, because 战斗 is tried before 事件.
const char32_t* const kKeywords[] = {U"战斗", U"精英", U"事件", U"异常", U"奖励", U"财富", U"冒险",
                                     U"商店", U"铸造", U"空白", U"首领", U"休整", U"转化"};

std::string utf8(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// The groups of `pattern` searched in `text`, or nullopt; an unmatched group is nullopt.
std::optional<std::vector<std::optional<icu::UnicodeString>>> search(const char* pattern, const std::string& text,
                                                                     bool anchored) {
    UErrorCode status = U_ZERO_ERROR;
    static thread_local std::map<std::string, std::unique_ptr<icu::RegexPattern>> compiled;
    // Each thread compiles a pattern once and finds it here by its text. After a failed compile
    // the entry stays null, so the next call tries again.
    auto& p = compiled[pattern];
    if (!p) {
        UParseError pe;
        p.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, pe, status));
        if (U_FAILURE(status)) {
            p.reset();
            return std::nullopt;
        }
    }
    // The matcher refers to this string without copying it, so it has to be a named variable that
    // outlives the matcher.
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
    std::unique_ptr<icu::RegexMatcher> m(p->matcher(input, status));
    if (U_FAILURE(status)) return std::nullopt;
    const bool found = anchored ? m->matches(status) : m->find(status);
    if (U_FAILURE(status) || !found) return std::nullopt;
    std::vector<std::optional<icu::UnicodeString>> groups;
    // Group 0, the whole match, is left out, so index 0 of the result is the first bracket of the
    // pattern.
    for (int g = 1; g <= m->groupCount(); ++g) {
        // A start of -1 marks a group that took no part in the match, which is how a header
        // without a station shows.
        if (m->start(g, status) < 0)
            groups.push_back(std::nullopt);
        else
            groups.push_back(m->group(g, status));
    }
    if (U_FAILURE(status)) return std::nullopt;
    return groups;
}

// A run of digits by their values (full-width and other decimal digits included).
std::optional<int> digits_value(const icu::UnicodeString& s) {
    long long n = 0;
    for (int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        const int32_t d = u_charDigitValue(c);
        if (d < 0) return std::nullopt;
        n = n * 10 + d;
        // Checked after every digit, so n never exceeds 10000009 and cannot overflow, however long
        // the run of digits is.
        if (n > 1000000) return std::nullopt;
        i += U16_LENGTH(c);
    }
    return static_cast<int>(n);
}

bool is_space(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

}  // namespace

std::optional<StageHeader> parse_stage_header(const std::string& line) {
    // Searched anywhere in the line, so text before the bracket does no harm. The station part is
    // optional and takes the rest of the line.
    const auto g = search(
        "[（(]\\s*(\\d+)\\s*/\\s*(13|17|20)\\s*[)）]\\s*第\\s*([一二三])\\s*位面(?:\\s*[-—－]\\s*(.+))?", line, false);
    if (!g || !(*g)[0] || !(*g)[1] || !(*g)[2]) return std::nullopt;
    const auto current = digits_value(*(*g)[0]);
    const auto total = digits_value(*(*g)[1]);
    if (!current || !total || *current < 1 || *current > *total) return std::nullopt;
    StageHeader h;
    h.current = *current;
    h.total = *total;
    h.plane = utf8(*(*g)[2]);
    // Overrides the plane that was read: "（6/13）第一位面" gives 二. With 17 or 20 stages the plane
    // stays as read.
    if (h.total == 13) h.plane = h.current <= 4 ? "一" : h.current <= 9 ? "二" : "三";
    if ((*g)[3]) h.station = utf8(*(*g)[3]);
    return h;
}

std::string normalize_station(const std::optional<std::string>& raw_station) {
    if (!raw_station) return "未知";
    std::u32string name = utf8_code_points(*raw_station);
    std::size_t b = 0, e = name.size();
    while (b < e && is_space(name[b])) ++b;
    while (e > b && is_space(name[e - 1])) --e;
    name = name.substr(b, e - b);
    if (name.empty()) return "";
    for (const char32_t* k : kKeywords)
        if (name == k) return utf8(name);
    // One shared character is enough, so a name with one misread character, such as "精央", still
    // becomes 精英.
    for (const char32_t* k : kKeywords) {
        const std::u32string keyword(k);
        for (char32_t c : name)
            if (keyword.find(c) != std::u32string::npos) return utf8(keyword);
    }
    return utf8(name);
}

std::string stage_key(int current, int total, const std::string& plane, const std::string& station) {
    return std::to_string(current) + "/" + std::to_string(total) + "|第" + plane + "位面|" + station;
}

// Reverses stage_key: "2/13|第一位面|事件" gives 2, 13, 一 and 事件. The whole text must match and the
// station needs at least one character. Only the form is checked, not whether the number lies
// within the total.
std::optional<StageKey> parse_stage_info(const std::string& stage_value) {
    const auto g = search("^(\\d+)/(\\d+)\\|第([一二三])位面\\|(.+)$", stage_value, true);
    if (!g) return std::nullopt;
    const auto current = digits_value(*(*g)[0]);
    const auto total = digits_value(*(*g)[1]);
    if (!current || !total) return std::nullopt;
    // No group here is optional, so after a match all four can be dereferenced.
    return StageKey{*current, *total, utf8(*(*g)[2]), utf8(*(*g)[3])};
}

StationKind station_kind(const std::string& station) {
    const auto has = [&](std::initializer_list<const char*> words) {
        for (const char* w : words)
            if (station.find(w) != std::string::npos) return true;
        return false;
    };
    // The order decides for a name holding words of two groups: battle wins over free, and free
    // over event. 冒险 and 未知 are in no group and give other.
    if (has({"首领", "战斗", "精英", "转化"})) return StationKind::battle;
    if (has({"空白", "休整", "商店", "财富"})) return StationKind::free;
    if (has({"事件", "异常", "奖励", "铸造"})) return StationKind::event;
    return StationKind::other;
}

}  // namespace kv::divergent
