#include "module/automation/local_input.h"

#include <gtest/gtest.h>

#include "module/logger/logger.h"
#include "platform/fake_clock.h"
#include "platform/fake_desktop_input.h"

namespace kv {
namespace {

using Events = std::vector<std::string>;

class LocalInputTest : public ::testing::Test {
protected:
    Logger logger;
    platform::FakeDesktopInput desktop;
    platform::FakeClock clock;
    LocalInput input{logger, desktop, clock};
};

TEST_F(LocalInputTest, ActionsReachTheDesktopInOrder) {
    input.mouse_click(10, 20);
    input.mouse_down(30, 40);
    input.mouse_up();
    input.mouse_move(5, 6);
    input.press_mouse(0.4);
    input.mouse_scroll(2);
    input.mouse_scroll(1, 1, false);
    input.press_key("esc", 0.3);
    input.press_key_down("shift");
    input.press_key_up("shift");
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
    EXPECT_EQ(desktop.events, (Events{"char 65", "char 98", "char 33", "char 20013"}));
    auto sleeps = clock.sleeps();
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 0.1), 4);

    desktop.events.clear();
    desktop.untypable = {U'€'};
    EXPECT_FALSE(input.secretly_write("x€y"));
}

TEST_F(LocalInputTest, ErrorsAreLoggedExceptForTheWheel) {
    desktop.unknown_keys = {"nokey"};
    EXPECT_NO_THROW(input.press_key("nokey"));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    input.secretly_press_key("nokey");
    input.secretly_write("Secret9");
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("nokey"), std::string::npos);
    EXPECT_EQ(out.find("Secret9"), std::string::npos);
}

}  // namespace
}  // namespace kv
