/*
 * Checks the date helpers against fixed local times by handing them a fake clock, so no result
 * depends on when the tests run. The fixture pins the process time zone before each test, and its
 * helper turns calendar fields into epoch seconds in that zone. Those values serve both as stored
 * stamps and as the clock's present time. The tests cover whether a reset moment has passed since
 * a stamp, how many seconds remain until a time of day, and the wording of a future time.
 */
#include "utils/date.h"
#include "platform/fake_clock.h"
#include "support/env_guard.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <ctime>
#include <optional>

namespace kv {
namespace {

// Fixed zone UTC+8 without summer time, so the cases read as local wall-clock times.
class DateTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.emplace();
        // POSIX zone strings count hours west of Greenwich as positive, so -8 here means UTC+8.
        env->set("TZ", "CST-8");
        tzset();
    }
    void TearDown() override {
        // The guard goes first, so that the tzset() after it reads TZ as it stands once the guard
        // is gone.
        env.reset();
        tzset();
    }
    static double at(int y, int mo, int d, int h, int mi, int s = 0) {
        std::tm tm{};
        // std::tm counts years from 1900 and months from 0: December 2026 is stored as 126 and 11.
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        tm.tm_isdst = -1;
        return static_cast<double>(std::mktime(&tm));
    }
    // Optional so that TearDown can end the guard before its tzset(); a plain member would outlive
    // TearDown.
    std::optional<test::EnvGuard> env;
};

TEST_F(DateTest, GatesAcrossResetHourMondayAndMonthEnd) {
    enum Gate { Daily, Monday, Month, TwoWeeks };
    struct Case {
        const char* what;
        Gate gate;
        // Epoch seconds of the last run; 0 lies in 1970, so each gate must report true for it.
        double stamp;
        double now;
        bool expected;
    } cases[] = {
        // 2026-12-14 is a Monday.
        {"03:59 today, now 03:59:59", Daily, at(2026, 12, 10, 3, 59), at(2026, 12, 10, 3, 59, 59), false},
        {"03:59 today, now 04:00", Daily, at(2026, 12, 10, 3, 59), at(2026, 12, 10, 4, 0), true},
        {"04:00 today, now 23:59", Daily, at(2026, 12, 10, 4, 0), at(2026, 12, 10, 23, 59), false},
        {"04:00 today, now 03:59 tomorrow", Daily, at(2026, 12, 10, 4, 0), at(2026, 12, 11, 3, 59), false},
        {"04:00 today, now 04:00 tomorrow", Daily, at(2026, 12, 10, 4, 0), at(2026, 12, 11, 4, 0), true},
        {"Sunday 23:00, now Monday 03:59", Monday, at(2026, 12, 13, 23, 0), at(2026, 12, 14, 3, 59), false},
        {"Sunday 23:00, now Monday 04:00", Monday, at(2026, 12, 13, 23, 0), at(2026, 12, 14, 4, 0), true},
        {"Monday 05:00, now Sunday", Monday, at(2026, 12, 14, 5, 0), at(2026, 12, 20, 23, 0), false},
        {"Monday 05:00, next Monday 04:00", Monday, at(2026, 12, 14, 5, 0), at(2026, 12, 21, 4, 0), true},
        {"Monday 03:00, same Monday 04:00", Monday, at(2026, 12, 14, 3, 0), at(2026, 12, 14, 4, 0), true},
        {"Wednesday, next Monday 04:00", Monday, at(2026, 12, 16, 12, 0), at(2026, 12, 21, 4, 0), true},
        {"31 Dec 10:00, 1 Jan 03:59", Month, at(2026, 12, 31, 10, 0), at(2027, 1, 1, 3, 59), false},
        {"31 Dec 10:00, 1 Jan 04:00", Month, at(2026, 12, 31, 10, 0), at(2027, 1, 1, 4, 0), true},
        {"1st 03:00, same day 04:00", Month, at(2026, 2, 1, 3, 0), at(2026, 2, 1, 4, 0), true},
        {"1st 04:00, 28th", Month, at(2026, 2, 1, 4, 0), at(2026, 2, 28, 23, 0), false},
        {"Sunday, Monday after next 03:59", TwoWeeks, at(2026, 12, 13, 23, 0), at(2026, 12, 21, 3, 59), false},
        {"Sunday, Monday after next 04:00", TwoWeeks, at(2026, 12, 13, 23, 0), at(2026, 12, 21, 4, 0), true},
        {"stamp 0 daily", Daily, 0, at(2026, 1, 1, 0, 0), true},
        {"stamp 0 monday", Monday, 0, at(2026, 1, 1, 0, 0), true},
        {"stamp 0 month", Month, 0, at(2026, 1, 1, 0, 0), true},
        {"stamp 0 two weeks", TwoWeeks, 0, at(2026, 1, 1, 0, 0), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::FakeClock clock(c.now);
        bool got = false;
        switch (c.gate) {
        case Daily: got = Date::is_next_x_am(clock, c.stamp, 4); break;
        case Monday: got = Date::is_next_mon_x_am(clock, c.stamp, 4); break;
        case Month: got = Date::is_next_month_x_am(clock, c.stamp, 4); break;
        // From Sunday 13 December the first Monday is the 14th and the second the 21st, so this
        // gate turns true on the 21st at 04:00.
        case TwoWeeks: got = Date::is_next_2weeks_mon_x_am(clock, c.stamp, 4); break;
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(DateTest, SecondsUntilTimes) {
    platform::FakeClock clock(at(2026, 12, 14, 3, 59, 30));
    EXPECT_EQ(Date::get_time_next_x_am(clock, 4), 30);
    clock.set_now(at(2026, 12, 14, 4, 0, 0));
    // Exactly on the hour the answer is a full day, not 0.
    EXPECT_EQ(Date::get_time_next_x_am(clock, 4), 86400);

    clock.set_now(at(2026, 12, 14, 7, 4, 0));
    EXPECT_EQ(std::get<long long>(Date::time_to_seconds(clock, "7:5")), 60);
    EXPECT_EQ(std::get<long long>(Date::time_to_seconds(clock, "07:04")), 86400);  // now counts as past
    for (const char* bad : {"25:00", "7:60", "7", "a:b", " 7:05", "7:05 ", "123:1"}) {
        SCOPED_TRACE(bad);
        auto r = Date::time_to_seconds(clock, bad);
        // Must stop here on failure, since std::get throws if the variant holds the number
        // instead.
        ASSERT_TRUE(std::holds_alternative<std::string>(r));
        EXPECT_EQ(std::get<std::string>(r), "输入的时间格式不合法，应为 'HH:MM'");
    }
}

TEST_F(DateTest, FutureTimeNames) {
    platform::FakeClock clock(at(2026, 12, 14, 23, 59, 0));
    // 23:59:00 plus 90 seconds is 00:00:30 the next day; the text drops the seconds and pads
    // nothing.
    EXPECT_EQ(Date::calculate_future_time(clock, 90), "明天0时0分");
    EXPECT_EQ(Date::calculate_future_time(clock, 0), "今天23时59分");
    EXPECT_EQ(Date::calculate_future_time(clock, 2 * 86400), "后天23时59分");
    // The day after tomorrow is the last day with a name, so three days ahead yields the range
    // message.
    EXPECT_EQ(Date::calculate_future_time(clock, 3 * 86400), "输入秒数或时间超出范围");
    // 8:05 has already passed at 23:59, so it means tomorrow.
    EXPECT_EQ(Date::calculate_future_time(clock, "8:05"), "明天8时5分");
    EXPECT_EQ(Date::calculate_future_time(clock, "x"), "输入的时间格式不合法，应为 'HH:MM'");
    // A fractional number is refused rather than cut down to 1 second.
    EXPECT_EQ(Date::calculate_future_time(clock, 1.5), "输入数据类型不支持，请输入秒数或时间字符串");
}

}  // namespace
}  // namespace kv
