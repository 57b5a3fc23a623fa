/*
 * Checks how hotkey text becomes a key group with one trigger key, and how a registered hotkey
 * fires or reports its failures. Only the trigger is hooked; the rest of the group is looked up
 * when the trigger is pressed. A fake keyboard and a fake clock make key states, refusals and the
 * repeat interval exact.
 */
#include "app/common/stop_hotkey.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/fake_clock.h"
#include "platform/fake_keyboard_hook.h"

namespace kv {
namespace {

using Keys = std::set<std::string>;

TEST(HotkeyParsing, Table) {
    struct Case {
        const char* text;
        // Names are lower-cased, trimmed and mapped to one spelling, so command and win both
        // become windows and three names give a group of two. Text after the first comma is
        // dropped, which leaves ", f10" with nothing to parse.
        std::optional<Keys> group;
        // The non-modifier key is the trigger wherever it stands, as in shift+F10+ctrl; a group of
        // modifiers alone takes its last name.
        const char* trigger;
    } cases[] = {
        {"f10", Keys{"f10"}, "f10"},
        {"ctrl+shift+f10", Keys{"ctrl", "shift", "f10"}, "f10"},
        {"  Control+Return ", Keys{"ctrl", "enter"}, "enter"},
        {"ctrl+alt", Keys{"ctrl", "alt"}, "alt"},
        {"ctrl+plus", Keys{"ctrl", "+"}, "+"},
        {"f10, f11", Keys{"f10"}, "f10"},
        {"shift+F10+ctrl", Keys{"ctrl", "shift", "f10"}, "f10"},
        {"left control+esc", Keys{"left ctrl", "escape"}, "escape"},
        {"command+option+win", Keys{"windows", "alt"}, "windows"},
        {"alt gr+a", Keys{"alt gr", "a"}, "a"},
        {"", std::nullopt, ""},
        {"   ", std::nullopt, ""},
        {"+ + ", std::nullopt, ""},
        {", f10", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_hotkey(c.text);
        ASSERT_EQ(parsed.has_value(), c.group.has_value()) << "'" << c.text << "'";
        if (!parsed) continue;
        ASSERT_EQ(parsed->groups.size(), 1u) << c.text;
        EXPECT_EQ(parsed->groups[0], *c.group) << c.text;
        EXPECT_EQ(parsed->trigger, c.trigger) << c.text;
    }
}

struct TriggerFixture : ::testing::Test {
    platform::FakeKeyboardHook hook;
    platform::FakeClock clock;
    int fired = 0;
    std::vector<std::string> printed;
    // Declared last because it is built from the hook and the clock, and so it is also destroyed
    // before them.
    StopHotkey hotkey{&hook, clock, [this] { ++fired; }, [this](const std::string& s) { printed.push_back(s); }};
};

TEST_F(TriggerFixture, FiresOnlyWithTheWholeGroupDownAndAtMostOnceIn120Ms) {
    ASSERT_TRUE(hotkey.register_hotkey("ctrl+shift+f10"));
    EXPECT_EQ(hook.installed_keys(), Keys{"f10"});

    hook.press("f10");
    EXPECT_EQ(fired, 0) << "f10 alone";
    hook.hold("ctrl");
    hook.press("f10");
    EXPECT_EQ(fired, 0) << "shift missing";
    hook.hold("shift");
    hook.press("f10");
    EXPECT_EQ(fired, 1);

    clock.advance(0.05);
    hook.press("f10");  // auto-repeat within 0.12 s
    EXPECT_EQ(fired, 1);
    // Now 0.13 s after the firing but 0.08 s after the ignored press: the interval runs from the
    // last firing, and ignored presses do not extend it.
    clock.advance(0.08);
    hook.hold("alt");  // a further key held does not prevent it
    hook.press("f10");
    EXPECT_EQ(fired, 2);

    hook.unreadable.insert("shift");
    clock.advance(1.0);
    hook.press("f10");
    EXPECT_EQ(fired, 2) << "a key whose state cannot be read counts as up";

    // Assigning replaces the set, so shift can be read again and only the trigger is unreadable.
    hook.unreadable = {"f10"};
    clock.advance(1.0);
    hook.press("f10");
    EXPECT_EQ(fired, 3) << "the trigger key's own press counts as down (a quick tap may be over when read)";
    EXPECT_TRUE(printed.empty());
}

TEST_F(TriggerFixture, ReRegistrationReplacesTheHookAndFailuresLeaveNone) {
    ASSERT_TRUE(hotkey.register_hotkey("f10"));
    ASSERT_TRUE(hotkey.register_hotkey("ctrl+alt"));
    EXPECT_EQ(hook.installed_keys(), Keys{"alt"});
    EXPECT_EQ(hotkey.trigger_key(), "alt");

    EXPECT_FALSE(hotkey.register_hotkey(""));
    // The old hook on alt is gone too: a failed registration does not fall back to the previous
    // hotkey.
    EXPECT_EQ(hook.installed(), 0u);
    EXPECT_FALSE(hotkey.registered());
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0], "注册全局热键失败: 无法解析热键: ");

    hook.refuse_install = true;
    EXPECT_FALSE(hotkey.register_hotkey("f10"));
    EXPECT_FALSE(hotkey.registered());
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[1], "注册全局热键失败: the fake keyboard refuses the hook");

    hook.refuse_install = false;
    ASSERT_TRUE(hotkey.register_hotkey("f10"));
    hook.refuse_remove = true;
    hotkey.unregister();
    ASSERT_EQ(printed.size(), 3u);
    EXPECT_EQ(printed[2], "取消注册全局热键失败: the fake keyboard refuses the removal");
    // The registration is forgotten even though the hook could not be removed.
    EXPECT_FALSE(hotkey.registered());
}

TEST(StopHotkeyWithoutHook, PrintsTheFailure) {
    platform::FakeClock clock;
    std::vector<std::string> printed;
    StopHotkey hotkey(
        nullptr, clock, [] {}, [&](const std::string& s) { printed.push_back(s); });
    EXPECT_FALSE(hotkey.register_hotkey("f10"));
    ASSERT_EQ(printed.size(), 1u);
    // rfind from position 0 tests for the prefix alone, leaving the reason after it open.
    EXPECT_EQ(printed[0].rfind("注册全局热键失败: ", 0), 0u);
}

}  // namespace
}  // namespace kv
