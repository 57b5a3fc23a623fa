// The global keyboard hook on a real X server: it sees presses that go to another program's
// window without taking them away, reads which keys are down, and follows a change of the
// keyboard mapping.
#include "platform/x11_keyboard_hook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

#include "platform/process.h"
#include "platform/x11_desktop_input.h"
#include "platform/x11_window_system.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/xvfb_session.h"
#include "utils/image_codec.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kv::platform {
namespace {

bool logged(const std::filesystem::path& log, const std::string& line) {
    for (const auto& l : test::read_event_log(log))
        if (l.rfind(line, 0) == 0) return true;
    return false;
}

TEST(X11KeyboardHook, SeesPressesMeantForAnotherWindowWithoutTakingThem) {
    test::XvfbSession session;
    test::TempDir dir("korvell-hook");
    const auto image = dir / "stand_in.png";
    ImageCodec::write(image, cv::Mat(300, 400, CV_8UC3, cv::Scalar(40, 90, 160)));
    const auto log = dir / "events.log";
    auto window = session.start_test_window(image, "崩坏：星穹铁道", log);
    X11WindowSystem windows(session.display());
    WindowId stand_in = 0;
    ASSERT_TRUE(test::eventually([&] {
        for (const auto& w : windows.list_windows())
            if (w.title == "崩坏：星穹铁道") stand_in = w.id;
        return stand_in != 0 && windows.activate(stand_in) && windows.active_window() == stand_in;
    }));

    X11KeyboardHook hook(session.display());
    std::atomic<int> f10{0}, plus{0};
    const auto h = hook.add_press_callback("f10", [&] { ++f10; });
    hook.add_press_callback("+", [&] { ++plus; });
    X11DesktopInput input(session.display());

    input.key_down("f10");
    input.key_up("f10");
    ASSERT_TRUE(test::eventually([&] { return f10 == 1; }));
    EXPECT_TRUE(test::eventually([&] { return logged(log, "key_down F10"); })) << "the window still got its key";

    input.key_down("ctrl");
    ASSERT_TRUE(test::eventually([&] { return hook.is_pressed("ctrl") && hook.is_pressed("left ctrl"); }));
    EXPECT_FALSE(hook.is_pressed("right ctrl"));
    EXPECT_FALSE(hook.is_pressed("shift"));
    input.key_up("ctrl");
    EXPECT_TRUE(test::eventually([&] { return !hook.is_pressed("ctrl"); }));

    input.type_character(U'+');
    EXPECT_TRUE(test::eventually([&] { return plus == 1; }));

    hook.remove(h);
    input.key_down("f10");
    input.key_up("f10");
    // The hook takes events in order: once the later "+" is seen, so was that F10.
    input.type_character(U'+');
    ASSERT_TRUE(test::eventually([&] { return plus == 2; }));
    EXPECT_EQ(f10, 1) << "a removed callback stays silent";

    EXPECT_THROW(hook.add_press_callback("no such key", [] {}), std::runtime_error);
    EXPECT_THROW(hook.is_pressed("f25"), std::runtime_error);
    EXPECT_THROW(hook.remove(h), std::runtime_error);
    EXPECT_EQ(keysyms_for_key_name("F10").size(), 0u) << "names are lower-case";
    EXPECT_EQ(keysyms_for_key_name("f24").size(), 1u);
    EXPECT_EQ(keysyms_for_key_name("windows").size(), 2u);
}

// Another program moves F10 to another key code (as tools that type characters do with spare
// codes): the old code no longer fires the callback, the new one does.
TEST(X11KeyboardHook, FollowsAKeyMovedToAnotherCode) {
    test::XvfbSession session;
    X11KeyboardHook hook(session.display());
    std::atomic<int> f10{0}, escape{0};
    hook.add_press_callback("f10", [&] { ++f10; });
    hook.add_press_callback("escape", [&] { ++escape; });

    Display* d = XOpenDisplay(session.display().c_str());
    ASSERT_NE(d, nullptr);
    struct Close {
        Display* d;
        ~Close() { XCloseDisplay(d); }
    } close{d};
    int min_code = 0, max_code = 0, per = 0;
    XDisplayKeycodes(d, &min_code, &max_code);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
    ASSERT_NE(map, nullptr);
    int old_code = 0, spare = 0;
    for (int code = min_code; code <= max_code; ++code) {
        bool empty = true;
        for (int level = 0; level < per; ++level) {
            const KeySym s = map[(code - min_code) * per + level];
            if (s == XK_F10 && old_code == 0) old_code = code;
            if (s != NoSymbol) empty = false;
        }
        if (empty) spare = code;  // the highest code without any symbol
    }
    XFree(map);
    ASSERT_NE(old_code, 0);
    ASSERT_NE(spare, 0);

    KeySym moved = XK_F10, nothing = NoSymbol;
    XChangeKeyboardMapping(d, spare, 1, &moved, 1);
    XChangeKeyboardMapping(d, old_code, 1, &nothing, 1);
    // The hook takes the mapping change and the presses in the order the server made them.
    const auto press = [&](int code) {
        XTestFakeKeyEvent(d, static_cast<unsigned>(code), True, 0);
        XTestFakeKeyEvent(d, static_cast<unsigned>(code), False, 0);
        XSync(d, False);
    };
    // Escape was not moved: once a later Escape press is seen, so was every press before it.
    const KeyCode escape_code = XKeysymToKeycode(d, XK_Escape);
    ASSERT_NE(escape_code, 0);
    press(spare);
    press(escape_code);
    ASSERT_TRUE(test::eventually([&] { return escape == 1; }));
    EXPECT_EQ(f10, 1) << "the key's new code was not followed";
    press(old_code);
    press(escape_code);
    ASSERT_TRUE(test::eventually([&] { return escape == 2; }));
    EXPECT_EQ(f10, 1) << "the old code, now without F10, fired the callback";
    EXPECT_TRUE(test::eventually([&] { return !hook.is_pressed("f10"); }));
}

}  // namespace
}  // namespace kv::platform
