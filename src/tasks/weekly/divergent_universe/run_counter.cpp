// The divergent universe's run counter: four configuration keys, a count and the time of the last
// counted run for the game day and for the game week.

#include <cmath>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "platform/clock.h"
#include "tasks/game/game_text.h"
#include "tasks/weekly/divergent_universe/divergent_universe.h"
#include "utils/date.h"

namespace kv {

namespace {

// Reset and record both walk this list. A cycle added here also needs its own branch in
// _get_count_config, or it would share the daily keys.
constexpr const char* kCycles[] = {"daily", "weekly"};

void warn_not_a_number(Logger& logger, const std::string& key, const nlohmann::json& value) {
    logger.warning(fill(tr("配置项 {key} 的值 {value} 不是数字，按 0 读取"), {{"key", key}, {"value", value.dump()}}));
}

// A stored number, or a text holding one; nullopt for anything else. Empty values are 0.
std::optional<double> number_of(const nlohmann::json& value) {
    if (value.is_null()) return 0.0;
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    const std::string text = value.get<std::string>();
    if (text.find_first_not_of(" \t") == std::string::npos) return 0.0;
    char* end = nullptr;
    // strtod stops at the first character it cannot use. Blanks after the number are skipped and
    // whatever is then left refuses the text: "12 " gives 12, "12x" gives nullopt, and "1e999"
    // overflows to infinity and is refused too.
    const double n = std::strtod(text.c_str(), &end);
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0' || !std::isfinite(n)) return std::nullopt;
    return n;
}

double read_number(const Config& config, Logger& logger, const std::string& key) {
    const nlohmann::json value = config.get_value(key, 0);
    const std::optional<double> n = number_of(value);
    // number_of checks only texts for being finite, so a stored number is checked here. A refused
    // value is logged and read as 0, which stands for no count or no timestamp.
    if (!n || !std::isfinite(*n)) {
        warn_not_a_number(logger, key, value);
        return 0;
    }
    return *n;
}

// The count as a whole number (the fraction dropped), never negative.
int read_count(const Config& config, Logger& logger, const std::string& key) {
    const double n = std::trunc(read_number(config, logger, key));
    if (n <= 0) return 0;
    // Both limits come before the cast, because converting a double outside the range of int is
    // undefined. 2.9 gives 2, -3 gives 0, and 3000000000 gives 2147483647.
    if (n >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(n);
}

}  // namespace

DivergentUniverse::CountKeys DivergentUniverse::_get_count_config(const std::string& cycle) {
    if (cycle == "weekly")
        return {"divergent_universe_weekly_completed_count", "divergent_universe_weekly_completed_timestamp"};
    return {"divergent_universe_daily_completed_count", "divergent_universe_daily_completed_timestamp"};
}

bool DivergentUniverse::_is_count_in_current_cycle(const Config& config, const platform::Clock& clock, double timestamp,
                                                   const std::string& cycle) {
    // 0 is what a reset writes, so it means that no run is recorded.
    if (timestamp == 0) return false;
    const int hour = static_cast<int>(config.get_int("refresh_hour", 4));
    if (cycle == "weekly") return !Date::is_next_mon_x_am(clock, timestamp, hour);
    return !Date::is_next_x_am(clock, timestamp, hour);
}

int DivergentUniverse::get_recorded_run_count(Config& config, Logger& logger, const platform::Clock& clock,
                                              const std::string& cycle, bool sync) {
    const CountKeys keys = _get_count_config(cycle);
    const int count = read_count(config, logger, keys.count);
    const double stamp = read_number(config, logger, keys.timestamp);
    if (_is_count_in_current_cycle(config, clock, stamp, cycle)) return count;
    // Writes only when something is left to clear, so reading an already empty cycle again does
    // not touch the configuration.
    if (sync && (count != 0 || stamp != 0)) {
        config.set_value(keys.count, 0);
        config.set_value(keys.timestamp, 0.0);
    }
    return 0;
}

void DivergentUniverse::reset_recorded_run_count(Config& config, const std::optional<std::string>& cycle) {
    for (const char* c : kCycles) {
        // Compares key names instead of cycle names, so an unknown cycle such as "monthly" resets
        // the daily pair, in line with the fallback of _get_count_config.
        if (cycle && _get_count_config(*cycle).count != _get_count_config(c).count) continue;
        const CountKeys keys = _get_count_config(c);
        config.set_value(keys.count, 0);
        config.set_value(keys.timestamp, 0.0);
    }
}

std::map<std::string, int> DivergentUniverse::record_completed_run(Config& config, Logger& logger,
                                                                   const platform::Clock& clock) {
    // Read once, so both cycles store the same time for this run.
    const double now = clock.now();
    std::map<std::string, int> counts;
    for (const char* c : kCycles) {
        const CountKeys keys = _get_count_config(c);
        // This reading clears an expired count first. On a new day within the same week, a daily 5
        // restarts and becomes 1 while a weekly 12 becomes 13.
        const int before = get_recorded_run_count(config, logger, clock, c);
        // Stays at the largest int, since adding one there would overflow.
        const int count = before == std::numeric_limits<int>::max() ? before : before + 1;
        config.set_value(keys.count, count);
        // Has to follow every new count: beside a cleared timestamp the next reading would take
        // the count as expired and drop it.
        config.set_value(keys.timestamp, now);
        counts[c] = count;
    }
    return counts;
}

}  // namespace kv
