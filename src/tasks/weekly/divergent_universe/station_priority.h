#pragma once

// The divergent universe's next-station choice: the station tags a card can show, the fixed and
// built-in priorities (shared with the launcher's station dialog, whose "恢复默认" writes these),
// and the priority map the choice uses. Needs no Qt and nothing of the game.

#include <climits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kv {

class Config;
class Logger;

namespace divergent {

// Tags read on a station card, in the order they are looked for.
inline const std::vector<std::string> STATION_TAGS = {"战斗", "精英", "事件", "异常", "奖励", "财富", "冒险",
                                                      "商店", "铸造", "空白", "奇遇", "首领", "休整", "转化"};
// Always first (priority 0); the user's map may change them.
inline const std::vector<std::string> FIXED_STATIONS = {"首领", "休整", "转化"};
// The nine adjustable tags with their built-in numbers (lower first).
inline const std::vector<std::pair<std::string, int>> DEFAULT_STATION_PRIORITY = {
    {"战斗", 1}, {"精英", 1}, {"事件", 2}, {"奖励", 2}, {"异常", 2},
    {"铸造", 2}, {"空白", 3}, {"商店", 3}, {"财富", 3}};
inline const std::vector<std::string> DEFAULT_STATION_DISABLED = {};

constexpr int DISABLED_PRIORITY = 99;
constexpr int MISSING_PRIORITY = 100;
constexpr int NO_TAG_PRIORITY = INT_MAX;  // a card without a tag never wins

struct StationPriorities {
    std::map<std::string, int> priority;
    std::set<std::string> disabled;

    // The card's number: 99 when disabled, 100 when not in the map, lowest of all without a tag.
    int of(const std::optional<std::string>& tag) const;
    // In the map and not disabled.
    bool is_priority_station(const std::optional<std::string>& tag) const;
};

// The map from `divergent_station_priority_enable`, `divergent_station_priority` and
// `divergent_station_disabled`. Entries that are not whole numbers, and a disabled value that is
// not a list, are left out with a warning naming the key.
StationPriorities station_priorities(const Config& config, Logger& logger);

// The tag of a card: the first of STATION_TAGS that one of its OCR lines contains.
std::optional<std::string> station_tag(const std::vector<std::string>& lines);

// The card to take: the lowest number, the leftmost among equals; nullopt when no card has a tag.
std::optional<std::size_t> choose_station(const std::vector<std::optional<std::string>>& tags,
                                          const StationPriorities& priorities);

}  // namespace divergent
}  // namespace kv
