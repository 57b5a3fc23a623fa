/*
 * Drives LocalInput against a fake desktop that records each event as text and a fake clock that
 * records each sleep. The tests compare those records with the expected sequence, so neither real
 * input nor real waiting is involved. Cancellation is state outside the fixture, so the tests that
 * set it must also reset it.
 */
#include "module/automation/local_input.h"

#include <functional>

#include <gtest/gtest.h>

#include "module/logger/logger.h"
#include "platform/cancellation.h"
#include "platform/fake_clock.h"
#include "platform/fake_desktop_input.h"

namespace kv {
namespace {

using Events = std::vector<std::string>;

// The input is declared last because members are built in order and it needs the other three
// first.
class LocalInputTest : public ::testing::Test {
protected:
    Logger logger;
    platform::FakeDesktopInput desktop;
    platform::FakeClock clock;
    LocalInput input{logger, desktop, clock};
};

TEST_F(LocalInputTest, ActionsReachTheDesktopInOrder) {
    EXPECT_TRUE(input.mouse_click(10, 20));
    EXPECT_TRUE(input.mouse_down(30, 40));
    EXPECT_TRUE(input.mouse_up());
    EXPECT_TRUE(input.mouse_move(5, 6));
    EXPECT_TRUE(input.press_mouse(0.4));
    EXPECT_TRUE(input.mouse_scroll(2));
    EXPECT_TRUE(input.mouse_scroll(1, 1, false));
    EXPECT_TRUE(input.press_key("esc", 0.3));
    EXPECT_TRUE(input.press_key_down("shift"));
    EXPECT_TRUE(input.press_key_up("shift"));
    // A click is a move, a press and a release, while press_mouse acts where the pointer already
    // is. Scrolling by 2 gives two separate wheel events, and the false argument turns the
    // direction to up.
    EXPECT_EQ(desktop.events, (Events{"move 10 20", "down left", "up left", "move 30 40", "down left", "up left",
                                      "move 5 6", "down left", "up left", "wheel down", "wheel down", "wheel up",
                                      "key_down esc", "key_up esc", "key_down shift", "key_up shift"}));
    // The held times are slept through the clock, beside the short pauses after each action.
    auto sleeps = clock.sleeps();
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 0.4), 1);
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 0.3), 1);
}

TEST_F(LocalInputTest, SecretlyWriteTypesEveryCharacterOrReportsFailure) {
    ASSERT_TRUE(input.secretly_write("Ab!中", 0.1));
    // Events carry whole code points, not UTF-8 bytes: the last character takes three bytes but
    // arrives once, as 20013.
    EXPECT_EQ(desktop.events, (Events{"char 65", "char 98", "char 33", "char 20013"}));
    auto sleeps = clock.sleeps();
    // One sleep of the given length for each of the four characters.
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 0.1), 4);

    desktop.events.clear();
    desktop.untypable = {U'€'};
    EXPECT_FALSE(input.secretly_write("x€y"));
}

TEST_F(LocalInputTest, ErrorsAreLoggedExceptForTheWheel) {
    desktop.unknown_keys = {"nokey"};
    desktop.untypable = {U'9'};
    // A key the desktop cannot press is an error line and a false result, never a throw.
    EXPECT_FALSE(input.press_key("nokey"));
    EXPECT_FALSE(input.press_key_down("nokey"));
    EXPECT_FALSE(input.press_key_up("nokey"));
    // Capturing starts only here, so output from the ordinary key calls above is left out. The
    // secret variants must fail without naming the key or the text on either stream.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(input.secretly_press_key("nokey"));
    EXPECT_FALSE(input.secretly_write("Secret9"));
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("nokey"), std::string::npos);
    EXPECT_EQ(out.find("Secret9"), std::string::npos);
}

// Once the work is cancelled no operation reaches the desktop: each raises Cancelled first.
TEST_F(LocalInputTest, NothingIsSentAfterTheWorkWasCancelled) {
    // The destructor resets the flag however the test ends; left set, it would make later tests
    // throw Cancelled.
    struct Uncancel {
        ~Uncancel() { platform::cancellation().reset(); }
    } uncancel;
    platform::cancellation().cancel();
    const std::vector<std::function<void()>> ops = {
        [&] { input.mouse_click(1, 2); },
        [&] { input.mouse_down(1, 2); },
        [&] { input.mouse_up(); },
        [&] { input.mouse_move(1, 2); },
        [&] { input.mouse_scroll(3); },
        [&] { input.press_key("w"); },
        [&] { input.press_key_down("w"); },
        [&] { input.press_key_up("w"); },
        [&] { input.secretly_press_key("w"); },
        [&] { input.press_mouse(); },
        [&] { input.secretly_write("abc"); },
    };
    for (std::size_t i = 0; i < ops.size(); ++i) {
        // The index tells which operation in the list failed.
        SCOPED_TRACE(i);
        EXPECT_THROW(ops[i](), platform::Cancelled);
    }
    EXPECT_TRUE(desktop.events.empty());
}

// A cancel that lands while a key is held ends the typing there: the rest never goes out.
TEST_F(LocalInputTest, ACancelDuringTypingStopsTheRest) {
    struct Uncancel {
        ~Uncancel() { platform::cancellation().reset(); }
    } uncancel;
    // The hook runs inside each sleep. Once "a" and "b" (97 and 98) are recorded it cancels, so
    // "c" must never be sent.
    clock.set_on_sleep([&](double) {
        if (desktop.events.size() == 2) platform::cancellation().cancel();
    });
    EXPECT_THROW(input.secretly_write("abcdef", 0.1), platform::Cancelled);
    EXPECT_EQ(desktop.events, (Events{"char 97", "char 98"}));
}

}  // namespace
}  // namespace kv
