#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>

#include "platform/cancellation.h"
#include "platform/clock.h"
#include "platform/fake_clock.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace kv::platform {
namespace {

TEST(Clock, FakeClockSleepAdvancesAtOnceAndCanReplaceTheProcessClock) {
    FakeClock fake(1000.0);
    set_clock(&fake);
    double before = clock().monotonic();
    clock().sleep(1800);
    EXPECT_DOUBLE_EQ(clock().monotonic() - before, 1800);
    EXPECT_DOUBLE_EQ(clock().now(), 2800);
    EXPECT_EQ(fake.sleeps(), std::vector<double>{1800});
    set_clock(nullptr);
    EXPECT_GT(clock().now(), 1.7e9);
}

TEST(Clock, WaitsBeyondWhatTheClockCountsToLastUntilTheCancel) {
    for (double seconds : {9.3e9, 1e300, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(seconds);
        platform::Cancellation flag;
        auto waited = std::async(std::launch::async, [&] { return flag.wait_for(seconds); });
        // Returning at once (a deadline overflowed into the past) shows within this bound.
        EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        flag.cancel();
        EXPECT_TRUE(waited.get());
    }
    platform::Cancellation flag;
    EXPECT_FALSE(flag.wait_for(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(flag.wait_for(-1));
}

// The pause between two probes of a wait: the thing waited for is asked about every step and
// ends the pause the moment it shows; otherwise the pause lasts its length, and the wait's own
// next probe follows without a last ask here.
TEST(Clock, APauseBetweenProbesEndsAtTheFirstAskThatShowsElseAtItsLength) {
    struct Case {
        const char* name;
        double seconds, step;
        int shows_at;  // the ask that shows it, 0 for never
        bool ended_early;
        double elapsed;
        int asks;
    } cases[] = {
        {"never shows", 2, 0.1, 0, false, 2, 19},
        {"shows at the fifth ask", 2, 0.1, 5, true, 0.5, 5},
        {"a step longer than the pause", 2, 5, 0, false, 2, 0},
        {"a step that does not divide the pause", 1, 0.3, 0, false, 1, 3},
        {"no pause", 0, 0.1, 1, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock fake;
        const double start = fake.monotonic();
        int asks = 0;
        EXPECT_EQ(pause_until(fake, c.seconds, c.step, [&] { return ++asks == c.shows_at; }), c.ended_early);
        EXPECT_NEAR(fake.monotonic() - start, c.elapsed, 1e-9);
        EXPECT_EQ(asks, c.asks);
        for (const double s : fake.sleeps()) EXPECT_LE(s, c.step + 1e-12);
    }
}

// Asks begin at most every step: an ask that takes time shortens the pause before the next, and
// one that takes the whole step or more is followed by the next at once.
TEST(Clock, AsksThatTakeTimeAreFollowedByWhatIsLeftOfTheStep) {
    struct Case {
        const char* name;
        double ask_takes;
        std::vector<double> sleeps;
        int asks;
    } cases[] = {
        {"an instant ask", 0, {0.1, 0.1, 0.1, 0.1, 0.05}, 4},
        {"an ask of 0.04 s", 0.04, {0.1, 0.06, 0.06, 0.06, 0.01}, 4},
        {"an ask of a whole step", 0.1, {0.1}, 4},
        {"an ask longer than the step", 0.25, {0.1}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock fake;
        std::vector<double> sleeps;  // the clock's own list holds the asks' time too
        fake.set_on_sleep([&](double s) { sleeps.push_back(s); });
        int asks = 0;
        EXPECT_FALSE(pause_until(fake, 0.45, 0.1, [&] {
            ++asks;
            fake.advance(c.ask_takes);
            return false;
        }));
        EXPECT_EQ(asks, c.asks);
        ASSERT_EQ(sleeps.size(), c.sleeps.size());
        for (std::size_t i = 0; i < sleeps.size(); ++i) EXPECT_NEAR(sleeps[i], c.sleeps[i], 1e-9) << i;
    }
}

TEST(Files, AtomicWriteReplacesWithModeAndReportsFailures) {
    test::TempDir dir;
    auto target = dir / "state.json";
    atomic_write(target, "one", 0600);
    atomic_write(target, "two", 0600);
    EXPECT_EQ(read_file(target), "two");
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "temporary file left";
    EXPECT_THROW(atomic_write(dir / "missing" / "x", "y"), std::runtime_error);
    EXPECT_THROW(read_file(dir / "missing.txt"), std::runtime_error);
    EXPECT_FALSE(try_read_file(dir / "missing.txt"));
    EXPECT_GT(available_memory(), 0u);
    EXPECT_TRUE(std::filesystem::exists(exe_path()));
}

}  // namespace
}  // namespace kv::platform
