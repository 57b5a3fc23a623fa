/*
 * These tests run CdpInput against a recording command sender and a fake clock, so exact browser
 * events and delays can be compared without a browser. Each call on the input object ends up in
 * the recorder as a method name plus JSON parameters, which the tests filter into key and mouse
 * events and check by position. Pressed modifiers and the last pointer position persist inside the
 * input object, so the order of calls within a test matters. The later tests cover the failure
 * paths: send errors become a false result, while cancellation escapes as an exception.
 */
#include "module/automation/cdp_input.h"

#include <functional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "module/automation/cdp_command_sender.h"
#include "module/logger/logger.h"
#include "platform/cancellation.h"
#include "platform/fake_clock.h"

namespace kv {
namespace {

using nlohmann::json;

class Recorder : public CdpCommandSender {
public:
    std::vector<std::pair<std::string, json>> commands;
    // When set, a command throws before it is stored, so a failed send leaves no trace in the
    // recorded list.
    bool fail = false;
    json execute_cdp_cmd(const std::string& method, const json& params) override {
        if (fail) throw std::runtime_error("no browser");
        commands.emplace_back(method, params);
        return json::object();
    }
    // Returns copies of the key event parameters in sending order. The result is a snapshot, so
    // call it again after further input.
    std::vector<json> keys() const {
        std::vector<json> out;
        for (const auto& [m, p] : commands)
            if (m == "Input.dispatchKeyEvent") out.push_back(p);
        return out;
    }
    std::vector<json> mouse() const {
        std::vector<json> out;
        for (const auto& [m, p] : commands)
            if (m == "Input.dispatchMouseEvent") out.push_back(p);
        return out;
    }
};

// Builds the complete expected event, because the tests compare whole JSON objects and an extra or
// absent field fails them. The text field stays empty even for printable keys.
json key_event(const std::string& type, const std::string& key, const std::string& code, int vk, int mods,
               int location = 0) {
    json j = {{"type", type}, {"key", key}, {"code", code}, {"windowsVirtualKeyCode", vk},
              {"nativeVirtualKeyCode", vk}, {"modifiers", mods}, {"text", ""}};
    // Location appears only for keys that have a left and right variant: 1 is left, 2 is right. A
    // field with value 0 would not equal an event without one.
    if (location) j["location"] = location;
    return j;
}

class CdpInputTest : public ::testing::Test {
protected:
    Recorder cdp;
    Logger logger;
    platform::FakeClock clock;
    // Must stay last: members are initialised in declaration order, and this one is built from the
    // three above.
    CdpInput input{cdp, logger, clock};
};

TEST_F(CdpInputTest, KeyTablesAliasesAndModifiers) {
    struct Case {
        std::string name;
        json down, up;
    };
    // A modifier's own bit is already set in its down event and gone in its up event: " left ctrl
    // " gives 2, then 0. Names are trimmed, and a bare "command" resolves to the left key. An
    // uppercase "W" does not imply Shift, so its modifiers stay 0.
    const Case cases[] = {
        {"Escape", key_event("keyDown", "Escape", "Escape", 27, 0), key_event("keyUp", "Escape", "Escape", 27, 0)},
        {" left ctrl ", key_event("keyDown", "Control", "ControlLeft", 17, 2, 1),
         key_event("keyUp", "Control", "ControlLeft", 17, 0, 1)},
        {"right shift", key_event("keyDown", "Shift", "ShiftRight", 16, 8, 2),
         key_event("keyUp", "Shift", "ShiftRight", 16, 0, 2)},
        {"command", key_event("keyDown", "Meta", "MetaLeft", 91, 4, 1), key_event("keyUp", "Meta", "MetaLeft", 91, 0, 1)},
        {"f5", key_event("keyDown", "F5", "F5", 116, 0), key_event("keyUp", "F5", "F5", 116, 0)},
        {"space", key_event("keyDown", " ", "Space", 32, 0), key_event("keyUp", " ", "Space", 32, 0)},
        {"W", key_event("keyDown", "W", "KeyW", 87, 0), key_event("keyUp", "W", "KeyW", 87, 0)},
        {"3", key_event("keyDown", "3", "Digit3", 51, 0), key_event("keyUp", "3", "Digit3", 51, 0)},
        {"return", key_event("keyDown", "Enter", "Enter", 13, 0), key_event("keyUp", "Enter", "Enter", 13, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cdp.commands.clear();
        input.press_key(c.name, 0.3);
        ASSERT_EQ(cdp.keys().size(), 2u);
        EXPECT_EQ(cdp.keys()[0], c.down);
        EXPECT_EQ(cdp.keys()[1], c.up);
        // The clock is not cleared between cases, so only the newest sleep belongs to this key:
        // the hold time passed in.
        EXPECT_EQ(clock.sleeps().back(), 0.3);
        EXPECT_EQ(input.active_modifiers(), 0);
    }
}

TEST_F(CdpInputTest, HeldModifierCarriesIntoOtherKeysUntilReleased) {
    input.press_key_down("shift");
    EXPECT_EQ(input.active_modifiers(), 8);
    input.press_key("w");
    input.press_key_up("shift");
    EXPECT_EQ(input.active_modifiers(), 0);
    auto keys = cdp.keys();
    // The order is Shift down, W down, W up, Shift up. Both W events carry 8 because Shift is
    // still held.
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[1], key_event("keyDown", "W", "KeyW", 87, 8));
    EXPECT_EQ(keys[2], key_event("keyUp", "W", "KeyW", 87, 8));
    EXPECT_EQ(keys[3]["modifiers"], 0);
    // Every key operation first moves the pointer in place to keep the page focused.
    auto moves = cdp.mouse();
    // One move per call, not per event: press_key sends two key events but moves the pointer once.
    ASSERT_EQ(moves.size(), 3u);
    EXPECT_EQ(moves[0], (json{{"type", "mouseMoved"}, {"x", 0}, {"y", 0}, {"pointerType", "mouse"}}));
}

TEST_F(CdpInputTest, UnknownKeysSendNoKeyEvent) {
    for (const char* k : {"=", "", "hyper", "f13"}) {
        input.press_key(k);
        input.press_key_down(k);
        input.press_key_up(k);
    }
    EXPECT_TRUE(cdp.keys().empty());
    EXPECT_EQ(input.active_modifiers(), 0);
}

TEST_F(CdpInputTest, PointerEventsUseTheLastPosition) {
    input.mouse_click(100, 200);
    input.press_mouse(0.5);
    input.mouse_scroll(3);
    input.mouse_scroll(2, 1);
    auto m = cdp.mouse();
    // Two events from the click, two from press_mouse, then three and two wheel steps: 2 + 2 + 3 +
    // 2 = 9.
    ASSERT_EQ(m.size(), 9u);
    json press = {{"type", "mousePressed"}, {"x", 100}, {"y", 200}, {"button", "left"}, {"buttons", 1},
                  {"clickCount", 1}, {"pointerType", "mouse"}};
    json release = press;
    release["type"] = "mouseReleased";
    EXPECT_EQ(m[0], press);
    EXPECT_EQ(m[1], release);
    EXPECT_EQ(m[2], press);
    EXPECT_EQ(m[3], release);
    for (int i = 4; i < 9; ++i) {
        EXPECT_EQ(m[i]["type"], "mouseWheel");
        EXPECT_EQ(m[i]["x"], 100);
        EXPECT_EQ(m[i]["y"], 200);
        EXPECT_EQ(m[i]["deltaX"], 0);
        // Events 4 to 6 come from the default direction and scroll by 10; events 7 and 8 come from
        // direction 1 and scroll by -10.
        EXPECT_EQ(m[i]["deltaY"], i < 7 ? 10 : -10);
    }
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{0.5}));
    // A direction of 0 is a caller error and throws, unlike a failed send, which returns false.
    EXPECT_THROW(input.mouse_scroll(1, 0), std::invalid_argument);
}

TEST_F(CdpInputTest, SecretlyWriteTypesEveryCharacterOfAPassword) {
    ASSERT_TRUE(input.secretly_write("Ab1!", 0.1));
    auto keys = cdp.keys();
    // A: Shift down, A down/up with Shift, Shift up; b; 1; !: Shift + Digit1.
    ASSERT_EQ(keys.size(), 12u);
    EXPECT_EQ(keys[0], key_event("keyDown", "Shift", "ShiftLeft", 16, 8, 1));
    EXPECT_EQ(keys[1], key_event("keyDown", "A", "KeyA", 65, 8));
    EXPECT_EQ(keys[3], key_event("keyUp", "Shift", "ShiftLeft", 16, 0, 1));
    EXPECT_EQ(keys[4], key_event("keyDown", "B", "KeyB", 66, 0));
    EXPECT_EQ(keys[6], key_event("keyDown", "1", "Digit1", 49, 0));
    // Events 0-3 are A with its Shift pair, 4-5 are b, 6-7 are 1, and 8 is the second Shift down,
    // so "!" goes down at 9.
    EXPECT_EQ(keys[9], key_event("keyDown", "!", "Digit1", 49, 8));
    // One pause per character; the extra Shift events add none.
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{0.1, 0.1, 0.1, 0.1}));
    EXPECT_EQ(input.active_modifiers(), 0);

    // Symbols of the US layout, shifted or not.
    cdp.commands.clear();
    ASSERT_TRUE(input.secretly_write("a-_ ?"));
    keys = cdp.keys();
    EXPECT_EQ(keys[2], key_event("keyDown", "-", "Minus", 189, 0));
    EXPECT_EQ(keys[5]["key"], "_");
    EXPECT_EQ(keys[5]["modifiers"], 8);

    // A character no key can type: nothing at all is typed, and the caller learns it.
    cdp.commands.clear();
    EXPECT_FALSE(input.secretly_write("pass中文"));
    // The whole string is checked before typing starts, so not even the focusing mouse move is
    // sent for the valid prefix "pass".
    EXPECT_TRUE(cdp.commands.empty());

    cdp.fail = true;
    EXPECT_FALSE(input.secretly_write("abc"));
}

TEST_F(CdpInputTest, SecretsStayOutOfTheLog) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    input.secretly_write("Hunter2Pw");
    input.secretly_press_key("q");
    input.secretly_press_key("zz-unknown");
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("Hunter2Pw"), std::string::npos);
    EXPECT_EQ(out.find("zz-unknown"), std::string::npos);
    // The count also proves that the typing really happened, so the log was not clean merely
    // because nothing ran. The unknown key adds no event.
    EXPECT_EQ(cdp.keys().size(), 24u);  // 9 characters, H and P with Shift (4 more), q down/up
}

// Without a browser every operation logs its error and reports false; none throws.
TEST_F(CdpInputTest, ErrorsAreLoggedAndReported) {
    cdp.fail = true;
    const std::vector<std::pair<const char*, std::function<bool()>>> ops = {
        {"mouse_click", [&] { return input.mouse_click(1, 2); }},
        {"mouse_down", [&] { return input.mouse_down(1, 2); }},
        {"mouse_up", [&] { return input.mouse_up(); }},
        {"mouse_move", [&] { return input.mouse_move(1, 2); }},
        {"mouse_scroll", [&] { return input.mouse_scroll(2); }},
        {"press_key", [&] { return input.press_key("esc"); }},
        {"press_key_down", [&] { return input.press_key_down("esc"); }},
        {"press_key_up", [&] { return input.press_key_up("esc"); }},
        {"secretly_press_key", [&] { return input.secretly_press_key("esc"); }},
        {"press_mouse", [&] { return input.press_mouse(); }},
        {"secretly_write", [&] { return input.secretly_write("abc"); }},
    };
    for (const auto& [name, op] : ops) {
        SCOPED_TRACE(name);
        // Starts as true so that an operation which throws before assigning it fails the second
        // check too.
        bool sent = true;
        EXPECT_NO_THROW(sent = op());
        EXPECT_FALSE(sent);
    }
    // The position is remembered even when the browser is gone.
    EXPECT_EQ(input.last_x(), 1);
    EXPECT_EQ(input.last_y(), 2);
    // A name outside the key tables is a failure too.
    cdp.fail = false;
    EXPECT_FALSE(input.press_key("zz-unknown"));
    EXPECT_TRUE(input.press_key("esc"));
    EXPECT_TRUE(input.mouse_click(3, 4));
}

// After an interrupt nothing is sent to the page.
TEST_F(CdpInputTest, NothingIsSentAfterTheWorkWasCancelled) {
    // The cancellation state is shared beyond this test. Resetting it in a destructor covers every
    // way out of the test; otherwise later input calls would throw as well.
    struct Uncancel {
        ~Uncancel() { platform::cancellation().reset(); }
    } uncancel;
    platform::cancellation().cancel();
    EXPECT_THROW(input.mouse_click(1, 2), platform::Cancelled);
    EXPECT_THROW(input.press_key("esc"), platform::Cancelled);
    EXPECT_THROW(input.secretly_write("abc"), platform::Cancelled);
    EXPECT_THROW(input.mouse_scroll(1), platform::Cancelled);
    EXPECT_TRUE(cdp.commands.empty());
}

}  // namespace
}  // namespace kv
