// The task console on a real X server: the global stop hotkey pressed while the game stand-in
// has the keyboard, and the overlay over the stand-in (placement, look read by OCR, clicks
// going through, hidden when the game leaves the front or the task ends).
#include <QCoreApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "app/components/game_log_overlay.h"
#include "app/components/overlay_text.h"
#include "app/sub_interfaces/log_interface.h"
#include "app_e2e/app_e2e_env.h"
#include "fluent/switch_button.h"
#include "module/config/config.h"
#include "module/ocr/ocr.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/x11_desktop_input.h"
#include "platform/x11_screen_capture.h"
#include "platform/x11_window_system.h"
#include "support/run_folder_ocr.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/xvfb_session.h"
#include "utils/image_codec.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

const std::string kGameTitle = "崩坏：星穹铁道";

struct ConsoleOnX : ::testing::Test {
    test::TempDir dir{"korvell-console-x"};
    // Reset in TearDown, before the members are destroyed, so the guard is gone while `dir` still
    // exists.
    std::unique_ptr<test::CwdGuard> cwd;
    fs::path log;
    std::unique_ptr<platform::Process> stand_in;
    std::unique_ptr<platform::X11WindowSystem> windows;
    std::unique_ptr<platform::X11DesktopInput> input;
    platform::WindowId game = 0;

    void SetUp() override {
        fs::create_symlink(kv::test::test_bin_dir() / "kv_fake_runner", dir / platform::exe_name("Korvell Rurodavir"));
        fs::create_directory_symlink(kv::test::source_dir() / "assets", dir / "assets");
        cwd = std::make_unique<test::CwdGuard>(dir.path());
        const auto image = dir / "stand_in.png";
        // Mat takes rows before columns, so this is 1280 wide and 720 high; the colour is in BGR
        // order, a plain dark green.
        ImageCodec::write(image, cv::Mat(720, 1280, CV_8UC3, cv::Scalar(70, 110, 40)));
        log = dir / "events.log";
        stand_in = test::app_session().start_test_window(image, kGameTitle, log, 100, 80);
        const std::string display = test::app_session().display();
        windows = std::make_unique<platform::X11WindowSystem>(display);
        input = std::make_unique<platform::X11DesktopInput>(display);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (const auto& w : windows->list_windows())
                    if (w.title == kGameTitle) game = w.id;
                return game != 0;
            },
            10000));
    }
    void TearDown() override { cwd.reset(); }

    // Activation is a request to the window manager, so it is repeated on each poll and counts
    // only once the active window is confirmed to be the game.
    bool bring_game_to_front() {
        return QTest::qWaitFor([&] { return windows->activate(game) && windows->active_window() == game; }, 5000);
    }
    // The options borrow the fixture: a raw pointer to `windows` and a lambda over `this`. A page
    // built on them must go before the fixture does, as the pages local to the test bodies do.
    LogInterfaceOptions options() {
        LogInterfaceOptions o;
        o.window_system = windows.get();
        o.game_window = [this] { return game; };
        return o;
    }
    void press(const std::string& key) {
        input->key_down(key);
        input->key_up(key);
    }
    int logged(const std::string& prefix) {
        int n = 0;
        for (const auto& l : test::read_event_log(log))
            if (l.rfind(prefix, 0) == 0) ++n;
        return n;
    }
};

TEST_F(ConsoleOnX, StopHotkeyStopsTheTaskWhileTheGameHasTheKeyboard) {
    cfg().set_value("hotkey_stop_task", "f10");
    LogInterface page(nullptr, options());
    page.resize(960, 640);
    page.show();
    ASSERT_TRUE(page.hotkeyRegistered());
    ASSERT_TRUE(bring_game_to_front());

    QSignalSpy finished(&page, &LogInterface::taskFinished);
    page.startTask(QStringLiteral("say:ready,sleep:30"));
    // The newlines on both sides demand a whole output line, so the word inside the argument
    // `say:ready,sleep:30` cannot match. The sleep keeps the task alive, so that its end comes
    // from the hotkey.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.logText().contains(QStringLiteral("\nready\n")); }, 10000));
    press("f10");
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 10000));
    EXPECT_TRUE(page.logText().contains(QStringLiteral("用户请求停止任务...\n")));
    EXPECT_TRUE(page.logText().contains(QStringLiteral("已终止进程树 (PID: ")));
    EXPECT_TRUE(page.logText().contains(QStringLiteral("任务已停止（用户停止）\n")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return logged("key_down F10") == 1; }, 5000)) << "the game still got F10";

    cfg().set_value("hotkey_stop_task", "ctrl+shift+f10");
    // A changed setting reaches a live page through this call, which also renews the key shown on
    // the stop button.
    page.updateHotkey();
    EXPECT_EQ(page.stopButton()->text(), QStringLiteral("停止任务 (CTRL+SHIFT+F10)"));
    page.startTask(QStringLiteral("say:again,sleep:30"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.logText().contains(QStringLiteral("\nagain\n")); }, 10000));
    press("f10");
    // Waiting for the game to log the second F10 shows that the key was delivered before the check
    // that nothing stopped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged("key_down F10") == 2; }, 5000));
    QTest::qWait(300);  // room for a wrong stop to arrive
    EXPECT_TRUE(page.isTaskRunning()) << "F10 alone does not stop it";
    // The modifiers are held around the whole F10 press and released in reverse order, so the full
    // combination is down when F10 arrives.
    input->key_down("ctrl");
    input->key_down("shift");
    press("f10");
    input->key_up("shift");
    input->key_up("ctrl");
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 2; }, 10000));
    EXPECT_TRUE(page.logText().contains(QStringLiteral("任务已停止（用户停止）\n")));
    page.cleanup();
    cfg().set_value("hotkey_stop_task", "f10");
}

// The four-channel Mat only wraps the captured buffer and is valid while `px` lives; the
// conversion drops the fourth byte and writes into memory of its own, which the result keeps.
cv::Mat capture(const std::string& display, const QRect& r) {
    platform::X11ScreenCapture cap(display, false);
    auto px = cap.capture_screen({r.x(), r.y(), r.width(), r.height()});
    cv::Mat bgrx(px.height, px.width, CV_8UC4, px.bgrx.data()), bgr;
    cv::cvtColor(bgrx, bgr, cv::COLOR_BGRA2BGR);
    return bgr.clone();
}

TEST_F(ConsoleOnX, OverlayFloatsOverTheGameAndLetsClicksThrough) {
    cfg().set_value("log_overlay_enable", true);
    LogInterface page(nullptr, options());
    page.resize(960, 640);
    page.move(900, 300);
    page.show();
    ASSERT_TRUE(page.overlaySwitch()->isChecked());
    GameLogOverlay* overlay = page.overlay();
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(bring_game_to_front());

    QSignalSpy finished(&page, &LogInterface::taskFinished);
    page.startTask(QStringLiteral("lines:3,say:最后一行输出,sleep:30"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->isVisible(); }, 10000));
    const auto info = windows->window_info(game);
    ASSERT_TRUE(info);
    const auto& c = info->client;
    // The function takes edges, not a size: a client at 100,80 of 1280x720 is passed as 100, 80,
    // 1380, 800.
    const OverlayPlacement p = overlay_placement(c.left, c.top, c.left + c.width, c.top + c.height, 1.0);
    EXPECT_EQ(overlay->geometry(), QRect(p.x, p.y, p.width, p.height));
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay->bodyText().endsWith(QStringLiteral("最后一行输出")); }, 5000));
    EXPECT_EQ(windows->active_window(), game) << "showing the overlay took no focus";

    test::RunFolderOcrHost host;
    OCR ocr(host, platform::clock(), OcrReplacements{});
    std::string text;
    // Each poll captures and reads the screen afresh, since the overlay may not be painted yet.
    // `text` is cleared every time, so a failure prints the last reading alone.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto lines = ocr.recognize_multi_lines(capture(test::app_session().display(), overlay->geometry()));
            text.clear();
            if (lines)
                for (const auto& l : *lines) text += l.text + "\n";
            return text.find("任务日志") != std::string::npos && text.find("最后一行输出") != std::string::npos;
        },
        15000))
        << text;

    // A click inside the overlay reaches the game.
    const QPoint inside = overlay->geometry().center();
    // The log is cumulative, so the click is recognised by the count growing by one.
    const auto clicks_before = test::left_clicks(log).size();
    input->move(inside.x(), inside.y());
    input->button_down(platform::MouseButton::Left);
    input->button_up(platform::MouseButton::Left);
    ASSERT_TRUE(QTest::qWaitFor([&] { return test::left_clicks(log).size() == clicks_before + 1; }, 5000)) << [&] {
        std::string all;
        for (const auto& l : test::read_event_log(log)) all += l + "\n";
        return all;
    }() << " overlay at " << inside.x() << "," << inside.y() << " client " << c.left << "," << c.top;
    const auto click = test::left_clicks(log).back();
    EXPECT_EQ(click, std::make_pair(inside.x() - c.left, inside.y() - c.top));
    EXPECT_TRUE(overlay->isVisible());

    // Another window in front hides it; the game in front again shows it; the end hides it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return windows->activate(page.window()->winId()) && windows->active_window() != game; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !overlay->isVisible(); }, 5000));
    ASSERT_TRUE(bring_game_to_front());
    EXPECT_TRUE(QTest::qWaitFor([&] { return overlay->isVisible(); }, 5000));
    page.stopTask();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 10000));
    // Checked without a wait: the overlay must already be hidden once taskFinished has been seen.
    EXPECT_FALSE(overlay->isVisible());
    cfg().set_value("log_overlay_enable", false);
}

}  // namespace
}  // namespace kv
