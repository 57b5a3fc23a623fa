// The global keyboard hook on a real X server: it sees presses that go to another program's
// window without taking them away, and reads which keys are down.
#include "platform/x11_keyboard_hook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "platform/process.h"
#include "platform/x11_desktop_input.h"
#include "platform/x11_window_system.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/xvfb_session.h"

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
    cv::imwrite(image.string(), cv::Mat(300, 400, CV_8UC3, cv::Scalar(40, 90, 160)));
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

}  // namespace
}  // namespace kv::platform
