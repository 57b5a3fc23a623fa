/*
 * Holds the rules that need no game: checking configured values, reading OCR text, planning the
 * opening keys and converting between reference and client pixels. The functions share no state,
 * so a result depends on the arguments alone. Unusable configuration throws ChallengeConfigError,
 * while a doubtful screen reading gives an empty optional or false.
 */
#include "tasks/challenge/challenge_rules.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kv::challenge {
namespace {

// Tests the JSON type and not the value, so 2.0 is refused.
bool whole_number(const nlohmann::json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

// The id becomes part of a template path: nothing that leaves the portrait folder.
bool plain_id(const std::string& id) {
    return !id.empty() && id.find_first_of("/\\") == std::string::npos && id.find("..") == std::string::npos;
}

}  // namespace

ChallengeTeam parse_team(const nlohmann::json& value, const std::string& key) {
    // Always throws, which is what lets the checks run in sequence: entry[0] and entry[1] are read
    // only after the size is known to be 2.
    auto fail = [&](const std::string& why) {
        throw ChallengeConfigError(fmt::format("配置项 {} 不是有效的队伍（{}）", key, why));
    };
    if (!value.is_array() || value.size() != 4) fail("需要 4 个 [角色, 秘技] 条目");
    ChallengeTeam team;
    for (std::size_t i = 0; i < 4; ++i) {
        const nlohmann::json& entry = value[i];
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !whole_number(entry[1]))
            fail(fmt::format("第 {} 项不是 [文本, 整数]", i + 1));
        team[i].id = entry[0].get<std::string>();
        if (!plain_id(team[i].id)) fail(fmt::format("第 {} 项的角色名无效", i + 1));
        // Read wide so that 4294967297 fails the range check instead of narrowing to 1.
        const long long technique = entry[1].get<long long>();
        if (technique < -1 || technique > 99) fail(fmt::format("第 {} 项的秘技次数无效", i + 1));
        team[i].technique = static_cast<int>(technique);
    }
    return team;
}

LevelRange parse_level_range(const nlohmann::json& value, const std::string& key) {
    if (!value.is_array() || value.size() != 2 || !whole_number(value[0]) || !whole_number(value[1]))
        throw ChallengeConfigError(fmt::format("配置项 {} 需要两个整数 [起始层, 结束层]", key));
    const long long first = value[0].get<long long>(), last = value[1].get<long long>();
    // Once these tests pass, both ends lie in 1 to 99, so the casts cannot narrow and level_label
    // yields two digits. [3, 3] is a valid single level.
    if (first < 1 || last > 99 || first > last)
        throw ChallengeConfigError(fmt::format("配置项 {} 的层数范围无效: [{}, {}]", key, first, last));
    return {static_cast<int>(first), static_cast<int>(last)};
}

std::string level_label(int level) { return fmt::format("{:02d}", level); }

LevelRange range_after_highest_unlocked(LevelRange range) {
    // [1, 4] becomes [3, 4], but [1, 2] becomes [3, 2], so the result can be an empty range with
    // first above last.
    range.first = std::max(range.first, 3);
    return range;
}

std::optional<StarLine> find_star_line(const std::vector<std::string>& texts, int total) {
    const std::string total_text = std::to_string(total);
    const std::string pattern = "/" + total_text;
    for (const std::string& raw : texts) {
        // The first matching line decides, even if a later one would be full. With a total of 36,
        // "*36/36" gives the text "36/36" and full, "30/36" is not full, and "1/36/36" is not full
        // because it has two slashes.
        if (raw.find(pattern) == std::string::npos) continue;
        StarLine line;
        std::remove_copy(raw.begin(), raw.end(), std::back_inserter(line.text), '*');
        const std::size_t slash = line.text.find('/');
        const bool one_slash = slash != std::string::npos && line.text.find('/', slash + 1) == std::string::npos;
        line.full = one_slash && line.text.substr(0, slash) == total_text;
        return line;
    }
    return std::nullopt;
}

std::vector<OpeningStep> technique_opening(const ChallengeTeam& team, const std::string& technique_key) {
    using K = OpeningStep::Kind;
    // For techniques {2, 0, -1, 0} the plan is: hold w for 4 s, press 1, press the technique key
    // twice, press 3, press the technique key once, then click three times. A 1 s wait follows
    // every step except the hold and the last technique press. Slots count from 0, the keys from
    // 1.
    std::vector<OpeningStep> steps{{K::hold_key, "w", 4}};
    std::optional<int> opener;
    for (int slot = 0; slot < 4; ++slot) {
        const int technique = team[slot].technique;
        if (technique == -1) {
            opener = slot;  // a later -1 replaces an earlier one
        } else if (technique > 0) {
            steps.push_back({K::press_key, std::to_string(slot + 1)});
            steps.push_back({K::wait, "", 1});
            for (int n = 0; n < technique; ++n) {
                steps.push_back({K::press_key, technique_key});
                steps.push_back({K::wait, "", 1});
            }
        }
    }
    // Without a -1 there is no switch, and the closing technique press goes to the character
    // already active: {2, 0, 0, 0} presses the key three times for slot 1.
    if (opener) {
        steps.push_back({K::press_key, std::to_string(*opener + 1)});
        steps.push_back({K::wait, "", 1});
    }
    steps.push_back({K::press_key, technique_key});
    for (int i = 0; i < 3; ++i) {
        steps.push_back({K::left_click});
        steps.push_back({K::wait, "", 1});
    }
    return steps;
}

Crop reference_crop(const Region& r) { return {r.x / 1920.0, r.y / 1080.0, r.w / 1920.0, r.h / 1080.0}; }

ClientPoint client_point(ClientPoint relative, const Region& region, ClientSize client) {
    // Only the region's origin is scaled, since the offset is already in screen pixels. Offset
    // (10, 20) in a region at (540, 406) on a 2560x1440 client gives (720 + 10, 541 + 20) = (730,
    // 561).
    return {relative.x + static_cast<int>(std::lround(client.width * region.x / 1920.0)),
            relative.y + static_cast<int>(std::lround(client.height * region.y / 1080.0))};
}

Crop crop_at_client_point(ClientPoint corner, ClientSize client, int w, int h) {
    // The corner and the size use different divisors. Corner (1280, 720) on a 2560x1440 client
    // gives 0.5 and 0.5, while a width of 120 gives 120 / 1920 = 0.0625.
    return {static_cast<double>(corner.x) / client.width, static_cast<double>(corner.y) / client.height, w / 1920.0,
            h / 1080.0};
}

std::optional<int> star_count(std::optional<int> counted) {
    // A misread such as 4 becomes no value, which keeps it distinct from a real count of 0.
    if (counted && *counted >= 0 && *counted <= 3) return counted;
    return std::nullopt;
}

// A missing readout does not count as downed.
bool readout_shows_downed(const std::optional<std::string>& text) { return text && *text == "0"; }

}  // namespace kv::challenge
