// The divergent universe's run counter and weekly score check on the fake clock, in a fixed time
// zone (UTC+8, no summer time) so the cases read as local wall-clock times; resets at 04:00.

#include <ctime>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "support/env_guard.h"
#include "support/scripted_task_env.h"
#include "tasks/base/task_context.h"
#include "tasks/weekly/divergent_universe/divergent_universe.h"

namespace kv {
namespace {

using nlohmann::json;

// Checks the static counter functions of DivergentUniverse and its weekly score check against
// stored configuration values. A count is valid only together with its timestamp: if the stamp
// lies before the latest daily or weekly reset, the count reads as 0 and, with sync on, both
// values are cleared in the file. The fixture fixes the time zone first, then builds an
// environment per table row with a set clock and stored values. Results are read back through a
// reload of the configuration, so the tests see what was saved and not just what is in memory.
const char* kRunCounterDefaults = R"(
refresh_hour: 4
weekly_divergent_timestamp: 0.0
divergent_universe_daily_completed_count: 0
divergent_universe_daily_completed_timestamp: 0.0
divergent_universe_weekly_completed_count: 0
divergent_universe_weekly_completed_timestamp: 0.0
)";

// The tests use these four keys both to store values and to read them back, and two of them are
// also looked for in the warnings.
const char* kDailyCount = "divergent_universe_daily_completed_count";
const char* kDailyStamp = "divergent_universe_daily_completed_timestamp";
const char* kWeeklyCount = "divergent_universe_weekly_completed_count";
const char* kWeeklyStamp = "divergent_universe_weekly_completed_timestamp";

// Turns a local wall-clock time into epoch seconds. std::tm counts years from 1900 and months from
// 0, so at(2026, 12, 16, 10) fills in 126 and 11. The result depends on the process time zone, so
// it must be called after the fixture's constructor has set TZ.
double at(int y, int mo, int d, int h, int mi = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    // A negative value lets mktime work out from the zone whether summer time applies; this zone
    // has none.
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
}

class DivergentCounter : public ::testing::Test {
protected:
    DivergentCounter() {
        tz.emplace();
        // POSIX writes the offset as what must be added to local time to reach UTC, so the sign is
        // reversed: CST-8 is UTC+8.
        tz->set("TZ", "CST-8");
        // The C library keeps its own copy of the zone, so the changed variable has to be read in
        // before the first mktime.
        tzset();
    }
    // The environment goes first, while the test's zone is still in force. The guard goes before
    // the last tzset, so that the C library rereads TZ as the guard leaves it and later tests
    // don't inherit this zone.
    ~DivergentCounter() override {
        env.reset();
        tz.reset();
        tzset();
    }
    // A fresh environment at `now` with the given stored values.
    test::ScriptedTaskEnv& fresh(double now, const json& stored) {
        // Replaces the environment of the previous row, so a reference returned by an earlier call
        // is no longer valid.
        env.emplace(kRunCounterDefaults);
        env->clock.set_now(now);
        for (const auto& [key, value] : stored.items()) env->config().set_value(key, value);
        return *env;
    }
    // What the file holds now (each write reloads and saves it).
    json saved(const std::string& key) {
        // Without the reload, a value changed in memory but never saved would pass the test.
        env->config().load_config({}, false);
        return env->config().get_value(key);
    }
    // With sync off the function only reads; with sync on it may also clear an outdated count and
    // its stamp in the file.
    int count(const std::string& cycle, bool sync = true) {
        return DivergentUniverse::get_recorded_run_count(env->config(), env->logger, env->clock, cycle, sync);
    }

    std::optional<test::EnvGuard> tz;
    std::optional<test::ScriptedTaskEnv> env;
};

// 2026-12-16 is a Wednesday; the week's reset was Monday 2026-12-14 04:00.
TEST_F(DivergentCounter, ReadsTheCountOfTheCurrentCycleOnly) {
    // At Wednesday 10:00 the daily cycle began the same day at 04:00 and the weekly one on Monday
    // at 04:00. A stamp of Wednesday 03:00 is therefore outside the day, and one of Monday 03:00
    // outside the week.
    const double now = at(2026, 12, 16, 10);
    struct Case {
        const char* what;
        const char* cycle;
        json stored;
        bool sync;
        int expected;
        json count_after, stamp_after;  // null: left as stored
        // The configuration key that the warning must name, or null if no such warning may be
        // logged.
        const char* warning;
    } cases[] = {
        {"stamped today after the reset",
         "daily",
         {{kDailyCount, 3}, {kDailyStamp, at(2026, 12, 16, 5)}},
         true,
         3,
         nullptr,
         nullptr,
         nullptr},
        {"stamped yesterday, the daily reset passed: cleared",
         "daily",
         {{kDailyCount, 3}, {kDailyStamp, at(2026, 12, 15, 20)}},
         true,
         0,
         0,
         0.0,
         nullptr},
        {"the same without sync: left alone",
         "daily",
         {{kDailyCount, 3}, {kDailyStamp, at(2026, 12, 15, 20)}},
         false,
         0,
         3,
         at(2026, 12, 15, 20),
         nullptr},
        {"today before 04:00 belongs to the game day before",
         "daily",
         {{kDailyCount, 2}, {kDailyStamp, at(2026, 12, 16, 3)}},
         true,
         0,
         0,
         0.0,
         nullptr},
        {"a negative count reads as 0",
         "daily",
         {{kDailyCount, -2}, {kDailyStamp, at(2026, 12, 16, 5)}},
         true,
         0,
         -2,
         nullptr,
         nullptr},
        {"no timestamp: 0, the count cleared", "daily", {{kDailyCount, 4}}, true, 0, 0, 0.0, nullptr},
        {"a whole number stored as a float",
         "daily",
         {{kDailyCount, 2.0}, {kDailyStamp, at(2026, 12, 16, 5)}},
         true,
         2,
         nullptr,
         nullptr,
         nullptr},
        {"a number stored as text",
         "daily",
         {{kDailyCount, "2"}, {kDailyStamp, at(2026, 12, 16, 5)}},
         true,
         2,
         nullptr,
         nullptr,
         nullptr},
        {"a count that is no number reads as 0 with a warning",
         "daily",
         {{kDailyCount, "abc"}, {kDailyStamp, at(2026, 12, 16, 5)}},
         true,
         0,
         "abc",
         nullptr,
         kDailyCount},
        {"a timestamp that is no number: outside the cycle",
         "daily",
         {{kDailyCount, 5}, {kDailyStamp, "xyz"}},
         true,
         0,
         0,
         0.0,
         kDailyStamp},
        {"weekly, stamped Monday after the reset",
         "weekly",
         {{kWeeklyCount, 9}, {kWeeklyStamp, at(2026, 12, 14, 5)}},
         true,
         9,
         nullptr,
         nullptr,
         nullptr},
        {"weekly, stamped Monday before the reset",
         "weekly",
         {{kWeeklyCount, 9}, {kWeeklyStamp, at(2026, 12, 14, 3)}},
         true,
         0,
         0,
         0.0,
         nullptr},
        {"any other cycle is the daily one",
         "monthly",
         {{kDailyCount, 1}, {kDailyStamp, at(2026, 12, 16, 5)}},
         true,
         1,
         nullptr,
         nullptr,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh(now, c.stored);
        // The count must be read before the saved values are compared, since this call is what
        // clears them.
        EXPECT_EQ(count(c.cycle, c.sync), c.expected);
        // Asking for the keys by cycle name covers the unknown cycle too: "monthly" yields the
        // daily pair, which is where its count of 1 was stored.
        const auto keys = DivergentUniverse::_get_count_config(c.cycle);
        // A key absent from the row falls back to its default of 0. Values that were merely
        // converted for reading stay as they were: the text "2" reads as 2 but remains text in the
        // file.
        EXPECT_EQ(saved(keys.count), c.count_after.is_null() ? c.stored.value(keys.count, json(0)) : c.count_after);
        EXPECT_EQ(saved(keys.timestamp),
                  c.stamp_after.is_null() ? c.stored.value(keys.timestamp, json(0.0)) : c.stamp_after);
        if (c.warning) {
            EXPECT_TRUE(env->logged(std::string("配置项 ") + c.warning)) << env->log_text();
        } else {
            // The bare prefix is searched for, so a warning about a different key fails the row as
            // well.
            EXPECT_FALSE(env->logged("配置项 ")) << env->log_text();
        }
    }
}

TEST_F(DivergentCounter, RecordingCountsOneRunInBothCyclesAfterTheirResets) {
    // The two cycles are judged separately. In the third row the stamp of Tuesday 06:00 lies
    // before Wednesday's reset but after Monday's, so the daily count restarts at 1 while the
    // weekly one goes from 6 to 7. In the last row Saturday's stamp is outside both cycles.
    struct Case {
        const char* what;
        double now;
        json stored;
        int daily, weekly;
    } cases[] = {
        {"first run", at(2026, 12, 16, 10), json::object(), 1, 1},
        {"same day and week",
         at(2026, 12, 16, 10),
         {{kDailyCount, 2}, {kDailyStamp, at(2026, 12, 16, 6)}, {kWeeklyCount, 6}, {kWeeklyStamp, at(2026, 12, 16, 6)}},
         3,
         7},
        {"a new day of the same week",
         at(2026, 12, 16, 10),
         {{kDailyCount, 2}, {kDailyStamp, at(2026, 12, 15, 6)}, {kWeeklyCount, 6}, {kWeeklyStamp, at(2026, 12, 15, 6)}},
         1,
         7},
        {"after the Monday reset, counts of last week",
         at(2026, 12, 14, 5),
         {{kDailyCount, 5},
          {kDailyStamp, at(2026, 12, 12, 10)},
          {kWeeklyCount, 9},
          {kWeeklyStamp, at(2026, 12, 12, 10)}},
         1,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh(c.now, c.stored);
        const auto counts = DivergentUniverse::record_completed_run(env->config(), env->logger, env->clock);
        EXPECT_EQ(counts, (std::map<std::string, int>{{"daily", c.daily}, {"weekly", c.weekly}}));
        EXPECT_EQ(saved(kDailyCount), c.daily);
        EXPECT_EQ(saved(kWeeklyCount), c.weekly);
        // Both stamps move to the time of this run, even for a cycle that was still valid; an old
        // stamp beside a new count would make the next read throw the count away.
        EXPECT_DOUBLE_EQ(saved(kDailyStamp).get<double>(), c.now);
        EXPECT_DOUBLE_EQ(saved(kWeeklyStamp).get<double>(), c.now);
        // What the launcher reads right after.
        EXPECT_EQ(count("daily"), c.daily);
        // Reading with sync on right after recording must not clear anything.
        EXPECT_EQ(count("weekly"), c.weekly);
    }
}

TEST_F(DivergentCounter, ResetClearsTheGivenCycleOrBoth) {
    // The stamp lies inside both current cycles, so a value found at 0 was cleared by the reset
    // call and not because it was out of date.
    const double now = at(2026, 12, 16, 10), stamp = at(2026, 12, 16, 6);
    const json stored = {{kDailyCount, 2}, {kDailyStamp, stamp}, {kWeeklyCount, 6}, {kWeeklyStamp, stamp}};
    struct Case {
        // No value means that both cycles are cleared.
        std::optional<std::string> cycle;
        bool daily_cleared, weekly_cleared;
    } cases[] = {{std::nullopt, true, true}, {"daily", true, false}, {"weekly", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cycle.value_or("both"));
        fresh(now, stored);
        DivergentUniverse::reset_recorded_run_count(env->config(), c.cycle);
        EXPECT_EQ(saved(kDailyCount), c.daily_cleared ? json(0) : json(2));
        EXPECT_EQ(saved(kDailyStamp), c.daily_cleared ? json(0.0) : json(stamp));
        EXPECT_EQ(saved(kWeeklyCount), c.weekly_cleared ? json(0) : json(6));
        EXPECT_EQ(saved(kWeeklyStamp), c.weekly_cleared ? json(0.0) : json(stamp));
    }
}

// The weekly score on the mode's home page.
TEST_F(DivergentCounter, ScoreCheckSavesTheWeeklyGateOnlyWhenComplete) {
    // Equal numbers alone are not enough: 15000/15000 is refused because its maximum is not a
    // known one, while 12000, 14000 and 18000 pass. The row 18O00 holds a letter O in place of a
    // digit, as a misread text might. The mail notice counts as complete without any score on the
    // page.
    struct Case {
        const char* what;
        std::optional<std::string> score;
        bool mailed;
        bool expected;
        const char* log;
    } cases[] = {
        {"full score", "18000/18000", false, true, "已达到最高积分 18000，记录时间"},
        {"full at 12000", "12000/12000", false, true, "差分宇宙积分：12000 / 12000"},
        {"full at 14000", "14000/14000", false, true, "已达到最高积分 14000，记录时间"},
        {"not full", "17980/18000", false, false, "差分宇宙积分：17980 / 18000"},
        {"unknown maximum", "15000/15000", false, false, "无法解析差分宇宙积分: 15000/15000"},
        {"not digits", "18O00/18000", false, false, "无法解析差分宇宙积分: 18O00/18000"},
        {"two slashes", "1/18000/18000", false, false, "无法解析差分宇宙积分: 1/18000/18000"},
        {"no reading", std::nullopt, false, false, "未识别到差分宇宙积分"},
        {"mailed", std::nullopt, true, true, "检测到积分奖励已由邮件发放，跳过积分检查"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& e = fresh(at(2026, 12, 16, 10), json::object());
        auto s = e.game.screen("divergent_main");
        if (c.score) s.text(*c.score, {200, 985, 150, 28});
        if (c.mailed) s.text("积分奖励已由邮件发放", {60, 930, 300, 40});
        e.game.show("divergent_main");
        TaskContext ctx = e.context();
        EXPECT_EQ(DivergentUniverse(ctx).check_divergent_universe_score(), c.expected);
        EXPECT_TRUE(e.logged(c.log)) << e.log_text();
        // The stamp is written only on success. A refused or missing reading must leave it at 0.0,
        // because a stamp there would make later runs skip the score check for the week.
        EXPECT_EQ(saved("weekly_divergent_timestamp"), c.expected ? json(e.clock.now()) : json(0.0));
    }
}

}  // namespace
}  // namespace kv
