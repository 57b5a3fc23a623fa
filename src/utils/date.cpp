/*
 * Works out when the daily, weekly and monthly resets fall in local time, whether they have
 * passed, and how to word or count down to a coming moment. Each calculation splits a timestamp
 * into local calendar fields, changes those fields and lets mktime turn them back into seconds, so
 * month ends and summer time need no arithmetic here. The gates compare the clock's now with the
 * first reset after the stored timestamp. The overloads that take a clock do the work; the short
 * ones pass in the process-wide clock. No state is kept between calls.
 */
#include "utils/date.h"

#include "module/localization/localization.h"
#include "platform/clock.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <ctime>

namespace kv {

namespace {

// Rounds down before the cast, which alone would cut towards zero: -0.5 becomes second -1, not 0.
std::tm local(double t) {
    std::time_t secs = static_cast<std::time_t>(std::floor(t));
    std::tm tm{};
    localtime_r(&secs, &tm);
    return tm;
}

// The calendar day of `tm` plus `days`, at hour:00:00 local time.
double day_at(std::tm tm, int days, int hour) {
    // The day may run past the month's end; mktime normalises it, so 31 January plus 1 becomes 1
    // February.
    tm.tm_mday += days;
    tm.tm_hour = hour;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;  // let mktime settle summer time for the new day
    return static_cast<double>(std::mktime(&tm));
}

constexpr const char* kBadTime = tr_noop("输入的时间格式不合法，应为 'HH:MM'");

// Accepts one or two digits on each side, so "7:5" is 07:05, while "24:00" and "07:05:30" fail.
// After a false return h and m may already hold out-of-range values.
bool parse_hh_mm(const std::string& text, int& h, int& m) {
    auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    std::string hs = text.substr(0, colon), ms = text.substr(colon + 1);
    auto digits = [](const std::string& s) {
        if (s.empty() || s.size() > 2) return false;
        for (char c : s)
            if (c < '0' || c > '9') return false;
        return true;
    };
    if (!digits(hs) || !digits(ms)) return false;
    h = std::stoi(hs);
    m = std::stoi(ms);
    return h <= 23 && m <= 59;
}

}  // namespace

// With hour 4, 03:59 gives 04:00 the same day, and 04:00 exactly gives 04:00 the next day: a
// timestamp on the reset counts as after it.
double Date::next_daily_reset(double timestamp, int hour) {
    std::tm s = local(timestamp);
    return day_at(s, s.tm_hour < hour ? 0 : 1, hour);
}

double Date::next_monday_reset(double timestamp, int hour) {
    std::tm s = local(timestamp);
    // tm_wday counts from Sunday as 0, so Sunday becomes (0 + 6) % 7 = 6 and Monday 0.
    int weekday = (s.tm_wday + 6) % 7;  // 0 Monday .. 6 Sunday
    if (weekday == 0 && s.tm_hour < hour) return day_at(s, 0, hour);
    // Wednesday (2) is 5 days ahead of the reset, Sunday (6) is 1, and a Monday already past the
    // hour waits the full 7.
    return day_at(s, weekday == 0 ? 7 : 7 - weekday, hour);
}

double Date::next_month_reset(double timestamp, int hour) {
    std::tm s = local(timestamp);
    if (s.tm_mday == 1 && s.tm_hour < hour) return day_at(s, 0, hour);
    std::tm first = s;
    // The day must become 1 as the month advances: 31 January moved one month on would otherwise
    // be normalised into March.
    first.tm_mday = 1;
    first.tm_mon += 1;  // mktime carries December into January of the next year
    return day_at(first, 0, hour);
}

// True from the reset second itself onwards. A stored 0 opens the gate, because its next reset
// lies in early January 1970.
bool Date::is_next_x_am(const platform::Clock& clock, double timestamp, int hour) {
    return clock.now() >= next_daily_reset(timestamp, hour);
}
bool Date::is_next_mon_x_am(const platform::Clock& clock, double timestamp, int hour) {
    return clock.now() >= next_monday_reset(timestamp, hour);
}
bool Date::is_next_month_x_am(const platform::Clock& clock, double timestamp, int hour) {
    return clock.now() >= next_month_reset(timestamp, hour);
}
bool Date::is_next_2weeks_mon_x_am(const platform::Clock& clock, double timestamp, int hour) {
    // The second Monday is reached through calendar days, not by adding 7 * 86400 seconds, so the
    // hour holds when summer time changes in between. A Wednesday timestamp waits 5 + 7 = 12 days.
    std::tm r = local(next_monday_reset(timestamp, hour));
    return clock.now() >= day_at(r, 7, hour);
}

long long Date::get_time_next_x_am(const platform::Clock& clock, int hour) {
    double now = clock.now();
    std::tm n = local(now);
    double target = day_at(n, 0, hour);
    if (now >= target) target = day_at(n, 1, hour);
    return static_cast<long long>(std::floor(target - now));
}

std::variant<long long, std::string> Date::time_to_seconds(const platform::Clock& clock, const std::string& text) {
    int h = 0, m = 0;
    if (!parse_hh_mm(text, h, m)) return tr(kBadTime);
    double now = clock.now();
    std::tm t = local(now);
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = 0;
    t.tm_isdst = -1;
    double target = static_cast<double>(std::mktime(&t));
    // A time equal to now counts as gone and means tomorrow.
    if (target <= now) {
        std::tm next = local(now);
        next.tm_mday += 1;
        next.tm_hour = h;
        next.tm_min = m;
        next.tm_sec = 0;
        next.tm_isdst = -1;
        target = static_cast<double>(std::mktime(&next));
    }
    return static_cast<long long>(std::floor(target - now));
}

std::string Date::calculate_future_time(const platform::Clock& clock, const nlohmann::json& input) {
    double now = clock.now();
    double moment = 0;
    // Only JSON integers count as seconds; a fractional number ends in the unsupported-type text.
    if (input.is_number_integer()) {
        moment = now + static_cast<double>(input.get<long long>());
    } else if (input.is_string()) {
        auto secs = time_to_seconds(clock, input.get<std::string>());
        if (auto* err = std::get_if<std::string>(&secs)) return *err;
        moment = now + static_cast<double>(std::get<long long>(secs));
    } else {
        return tr("输入数据类型不支持，请输入秒数或时间字符串");
    }
    std::tm today = local(now);
    std::tm when = local(moment);
    // Day difference between the two calendar dates, independent of summer time.
    auto day_number = [](std::tm tm) {
        tm.tm_hour = 12;
        tm.tm_min = tm.tm_sec = 0;
        tm.tm_isdst = -1;
        return static_cast<long long>(std::floor(static_cast<double>(std::mktime(&tm)) / 86400.0));
    };
    long long diff = day_number(when) - day_number(today);
    // A difference of 3 or more, or a negative one, leaves the word null and gives the
    // out-of-range text.
    const char* word = diff == 0   ? tr_noop("今天")
                       : diff == 1 ? tr_noop("明天")
                       : diff == 2 ? tr_noop("后天")
                                   : nullptr;
    if (!word) return tr("输入秒数或时间超出范围");
    return tr(word) + std::to_string(when.tm_hour) + tr("时") + std::to_string(when.tm_min) + tr("分");
}

bool Date::is_next_x_am(double t, int h) { return is_next_x_am(platform::clock(), t, h); }
bool Date::is_next_mon_x_am(double t, int h) { return is_next_mon_x_am(platform::clock(), t, h); }
bool Date::is_next_month_x_am(double t, int h) { return is_next_month_x_am(platform::clock(), t, h); }
bool Date::is_next_2weeks_mon_x_am(double t, int h) { return is_next_2weeks_mon_x_am(platform::clock(), t, h); }
long long Date::get_time_next_x_am(int h) { return get_time_next_x_am(platform::clock(), h); }
std::variant<long long, std::string> Date::time_to_seconds(const std::string& text) {
    return time_to_seconds(platform::clock(), text);
}
std::string Date::calculate_future_time(const nlohmann::json& input) {
    return calculate_future_time(platform::clock(), input);
}

}  // namespace kv
