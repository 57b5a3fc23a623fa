/*
 * Ranks the station cards on offer and picks one. station_priorities builds the number of each tag
 * and the set of disabled tags from the configuration, and is the one step that reads settings or
 * logs. station_tag reduces a card's OCR lines to a tag, and choose_station compares the tags
 * through StationPriorities::of, where a lower number wins.
 */
#include "tasks/weekly/divergent_universe/station_priority.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "tasks/game/game_text.h"

namespace kv::divergent {

namespace {

std::optional<int> station_number(const nlohmann::json& v) {
    if (v.is_number_integer()) {
        const auto n = v.get<long long>();
        if (n >= INT_MIN && n <= INT_MAX) return static_cast<int>(n);
        return std::nullopt;
    }
    if (v.is_number_float()) {
        // A float counts when its value is whole: 2.0 gives 2, while 2.5 is refused. The range is
        // checked before the cast, which would be undefined outside int.
        const double d = v.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && d >= INT_MIN && d <= INT_MAX) return static_cast<int>(d);
    }
    return std::nullopt;
}

void warn(Logger& logger, const std::string& key, const std::string& what) {
    logger.warning(fill(tr("配置项 {key} 中的 {value} 无效，已忽略"), {{"key", key}, {"value", what}}));
}

}  // namespace

int StationPriorities::of(const std::optional<std::string>& tag) const {
    if (!tag) return NO_TAG_PRIORITY;
    // Looked up before the map, so disabling wins even over a fixed station's 0. A disabled card
    // can still be taken: its 99 beats the 100 of a tag missing from the map.
    if (disabled.count(*tag)) return DISABLED_PRIORITY;
    const auto it = priority.find(*tag);
    return it == priority.end() ? MISSING_PRIORITY : it->second;
}

bool StationPriorities::is_priority_station(const std::optional<std::string>& tag) const {
    return tag && priority.count(*tag) && !disabled.count(*tag);
}

StationPriorities station_priorities(const Config& config, Logger& logger) {
    StationPriorities p;
    // Set first, so the user's map can overwrite these, and an invalid entry for one of them
    // leaves its 0 in place.
    for (const auto& tag : FIXED_STATIONS) p.priority[tag] = 0;
    // With the switch off, the disabled list is not read either. 冒险 and 奇遇 have no built-in number
    // and rank at 100.
    if (!config.get_bool("divergent_station_priority_enable", false)) {
        for (const auto& [tag, n] : DEFAULT_STATION_PRIORITY) p.priority[tag] = n;
        return p;
    }
    // The built-in numbers are not loaded on this path, so a tag the user's map leaves out ranks
    // at 100, unless it is a fixed one.
    const nlohmann::json custom = config.get_value("divergent_station_priority", nlohmann::json::object());
    if (custom.is_object()) {
        for (const auto& [tag, value] : custom.items()) {
            if (const auto n = station_number(value))
                p.priority[tag] = *n;
            else
                warn(logger, "divergent_station_priority", tag + ": " + value.dump());
        }
    } else if (!custom.is_null()) {
        warn(logger, "divergent_station_priority", custom.dump());
    }
    const nlohmann::json disabled = config.get_value("divergent_station_disabled", nlohmann::json::array());
    if (disabled.is_array()) {
        for (const auto& tag : disabled) {
            if (tag.is_string())
                p.disabled.insert(tag.get<std::string>());
            else
                warn(logger, "divergent_station_disabled", tag.dump());
        }
    } else if (!disabled.is_null()) {
        warn(logger, "divergent_station_disabled", disabled.dump());
    }
    return p;
}

// The order of the tags counts before the order of the lines: the lines "事件" and "战斗" give 战斗.
std::optional<std::string> station_tag(const std::vector<std::string>& lines) {
    for (const auto& tag : STATION_TAGS)
        for (const auto& line : lines)
            if (line.find(tag) != std::string::npos) return tag;
    return std::nullopt;
}

std::optional<std::size_t> choose_station(const std::vector<std::optional<std::string>>& tags,
                                          const StationPriorities& priorities) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (!tags[i]) continue;
        // The strict comparison keeps the leftmost of equals: with the built-in numbers, 事件 (2),
        // 战斗 (1), 精英 (1) gives index 1.
        if (!best || priorities.of(tags[i]) < priorities.of(tags[*best])) best = i;
    }
    return best;
}

}  // namespace kv::divergent
