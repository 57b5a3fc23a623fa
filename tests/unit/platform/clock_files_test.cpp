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
