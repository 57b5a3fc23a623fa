#pragma once

#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace kv {

namespace platform {
class Clock;
}

// The game-day clock. The game resets its daily content at a local hour (refresh_hour, 4 by
// default), its weekly content on Mondays at that hour. Each gate answers whether the reset
// after a stored timestamp (seconds since the epoch) has passed. Local wall-clock time
// throughout; "now" comes from the given clock (the process-wide one by default).
class Date {
public:
    static bool is_next_x_am(double timestamp, int hour = 4);
    static bool is_next_mon_x_am(double timestamp, int hour = 4);
    static bool is_next_month_x_am(double timestamp, int hour = 4);
    static bool is_next_2weeks_mon_x_am(double timestamp, int hour = 4);
    static long long get_time_next_x_am(int hour = 4);
    // Whole seconds until the next HH:MM, or the error text for a text that does not parse.
    static std::variant<long long, std::string> time_to_seconds(const std::string& text);
    // "今天/明天/后天 H时M分" for a number of seconds or an HH:MM text, or an error text.
    static std::string calculate_future_time(const nlohmann::json& input);

    // The same on an explicit clock.
    static bool is_next_x_am(const platform::Clock& clock, double timestamp, int hour = 4);
    static bool is_next_mon_x_am(const platform::Clock& clock, double timestamp, int hour = 4);
    static bool is_next_month_x_am(const platform::Clock& clock, double timestamp, int hour = 4);
    static bool is_next_2weeks_mon_x_am(const platform::Clock& clock, double timestamp, int hour = 4);
    static long long get_time_next_x_am(const platform::Clock& clock, int hour = 4);
    static std::variant<long long, std::string> time_to_seconds(const platform::Clock& clock, const std::string& text);
    static std::string calculate_future_time(const platform::Clock& clock, const nlohmann::json& input);

    // The reset moment R after `timestamp` for each gate (seconds since the epoch).
    static double next_daily_reset(double timestamp, int hour);
    static double next_monday_reset(double timestamp, int hour);
    static double next_month_reset(double timestamp, int hour);
};

}  // namespace kv
