// The kit's title bar under a real window manager: a double click with the real pointer maximises
// the window and a second one restores it, while a press and drag still moves the window.
#include <QCursor>
#include <QTest>

#include <gtest/gtest.h>

#include "app_e2e/app_e2e_env.h"
#include "fluent/navigation_window.h"
#include "fluent/title_bar.h"
#include "platform/x11_desktop_input.h"
#include "support/xvfb_session.h"

namespace kv {
namespace {

void double_click(platform::X11DesktopInput& pointer) {
    for (int i = 0; i < 2; ++i) {
        pointer.button_down(platform::MouseButton::Left);
        QTest::qWait(20);
        pointer.button_up(platform::MouseButton::Left);
        QTest::qWait(40);
    }
}

TEST(LauncherTitleBar, DoubleClickTogglesMaximisedAndADragMovesTheWindow) {
    fluent::NavigationWindow window;
    window.setMinimumSize(400, 300);
    window.resize(640, 480);
    window.move(100, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(200);
    const QRect normal = window.geometry();
    platform::X11DesktopInput pointer(test::app_session().display());
    const auto onTitle = [&] {
        const QPoint p = window.titleBar()->mapToGlobal(QPoint(window.titleBar()->width() / 3, 16));
        pointer.move(p.x(), p.y());
        QTest::qWait(80);
    };

    onTitle();
    double_click(pointer);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isMaximized(); }, 5000)) << "a double click did not maximise";
    onTitle();
    double_click(pointer);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isMaximized() && window.size() == normal.size(); }, 5000))
        << "a second double click did not restore the window";

    // A press and drag on the title bar moves the window.
    QTest::qWait(200);
    onTitle();
    const QPoint before = window.frameGeometry().topLeft();
    const QPoint start = QCursor::pos();
    pointer.button_down(platform::MouseButton::Left);
    for (int step = 1; step <= 10; ++step) {
        QTest::qWait(30);
        pointer.move(start.x() + 12 * step, start.y() + 8 * step);
    }
    QTest::qWait(100);
    pointer.button_up(platform::MouseButton::Left);
    EXPECT_TRUE(QTest::qWaitFor([&] { return (window.frameGeometry().topLeft() - before).manhattanLength() > 60; }, 5000))
        << "the window stayed at " << window.frameGeometry().x() << "," << window.frameGeometry().y();
}

}  // namespace
}  // namespace kv
