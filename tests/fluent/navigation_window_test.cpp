#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QTest>

#include <stdexcept>

#include "fluent/navigation_item.h"
#include "fluent/navigation_window.h"
#include "fluent/splash_screen.h"
#include "fluent/title_bar.h"

namespace kv::fluent {
namespace {

using Pos = NavigationPosition;

// Returns a page without a parent. Adding it to the window hands over ownership; a page that is
// refused stays with the caller, who has to delete it.
QWidget* page(const QString& name) {
    auto* w = new QWidget;
    w->setObjectName(name);
    return w;
}

// The same list feeds the setup and serves as the expected order, so a key added here changes the
// page counts the tests compare with.
const QStringList kTopPages{"homeInterface", "helpInterface", "warpInterface", "toolsInterface", "workflowInterface"};
// Buttons and pages share the bottom section: the first and third keys are plain buttons, the
// other two have pages.
const QStringList kBottom{"startGameButton", "logInterface", "avatar", "settingInterface"};

// The launcher's main window in miniature: nine items in the order of its navigation table.
class Navigation : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(960, 640);
        for (const QString& key : kTopPages) window.addSubInterface(page(key), QIcon(), key + "-text", Pos::Top);
        window.addNavigationButton(
            "startGameButton", QIcon(), "启动游戏", [this] { ++gameStarts; }, Pos::Bottom);
        window.addSubInterface(page("logInterface"), QIcon(), "日志", Pos::Bottom);
        window.addNavigationButton(
            "avatar", QIcon(), "赞赏", [this] { ++supports; }, Pos::Bottom);
        window.addSubInterface(page("settingInterface"), QIcon(), "设置", Pos::Bottom);
    }

    NavigationBar* bar() { return window.navigationInterface(); }

    NavigationWindow window;
    int gameStarts = 0;
    int supports = 0;
};

TEST_F(Navigation, ItemsStandInTheOrderTheyWereAdded) {
    EXPECT_EQ(bar()->routeKeys(Pos::Top), kTopPages);
    EXPECT_EQ(bar()->routeKeys(Pos::Bottom), kBottom);
    // Five top pages and two bottom ones; the two buttons have an item in the bar but no place in
    // the stack.
    EXPECT_EQ(window.stackedWidget()->count(), 7);
    // The first page is on show and its item selected.
    EXPECT_EQ(window.currentInterface()->objectName(), "homeInterface");
    EXPECT_EQ(bar()->currentRouteKey(), "homeInterface");
}

TEST_F(Navigation, RebuildingThePagesKeepsTheOrder) {
    QList<QPointer<QWidget>> old;
    for (const QString& key : kTopPages) {
        QWidget* before = window.interface(key);
        old << before;
        // The later items are still in the bar when a key comes back, so plain appending would
        // break the order: after homeInterface is removed the bar starts with helpInterface, and
        // the new homeInterface must go in front of it again.
        ASSERT_TRUE(window.removeInterface(before));
        window.addSubInterface(page(key), QIcon(), key + "-new", Pos::Top);
    }
    old << window.interface("settingInterface");
    ASSERT_TRUE(window.removeInterface(window.interface("settingInterface")));
    window.addSubInterface(page("settingInterface"), QIcon(), "设置", Pos::Bottom);

    EXPECT_EQ(bar()->routeKeys(Pos::Top), kTopPages);
    EXPECT_EQ(bar()->routeKeys(Pos::Bottom), kBottom);
    EXPECT_EQ(bar()->item("helpInterface")->text(), "helpInterface-new");
    EXPECT_EQ(window.stackedWidget()->count(), 7);
    // Removed pages are deleted through deleteLater(). No event loop runs here, so the pending
    // deletions are delivered by hand before the pointers are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const auto& p : old) EXPECT_TRUE(p.isNull()) << "a removed page was not deleted";
    ASSERT_TRUE(window.switchTo("settingInterface"));
    EXPECT_EQ(bar()->currentRouteKey(), "settingInterface");
}

TEST_F(Navigation, AButtonRunsItsActionAndLeavesTheSelection) {
    ASSERT_TRUE(window.switchTo("helpInterface"));
    // The buttons run their actions but have no page, so both the selection and the page on show
    // must stay at helpInterface.
    bar()->item("avatar")->click();
    bar()->item("startGameButton")->click();
    EXPECT_EQ(supports, 1);
    EXPECT_EQ(gameStarts, 1);
    EXPECT_EQ(bar()->currentRouteKey(), "helpInterface");
    EXPECT_TRUE(bar()->item("helpInterface")->isSelected());
    EXPECT_FALSE(bar()->item("avatar")->isSelected());
    EXPECT_EQ(window.currentInterface()->objectName(), "helpInterface");
}

TEST_F(Navigation, ClickingAPageItemShowsThePage) {
    window.show();
    QTest::mouseClick(bar()->item("logInterface"), Qt::LeftButton);
    EXPECT_EQ(window.currentInterface()->objectName(), "logInterface");
    EXPECT_TRUE(bar()->item("logInterface")->isSelected());
    EXPECT_FALSE(bar()->item("homeInterface")->isSelected());
}

TEST_F(Navigation, TextDisableEnableAndSwitch) {
    window.show();
    ASSERT_TRUE(bar()->setItemText("logInterface", "Log"));
    EXPECT_EQ(bar()->item("logInterface")->text(), "Log");
    EXPECT_FALSE(bar()->setItemText("nothing", "x"));

    // Disabling the bar disables its child items too, so neither the simulated mouse click nor the
    // direct click() may have an effect.
    bar()->setEnabled(false);
    QTest::mouseClick(bar()->item("toolsInterface"), Qt::LeftButton);
    bar()->item("avatar")->click();
    EXPECT_EQ(window.currentInterface()->objectName(), "homeInterface") << "a disabled bar switched the page";
    EXPECT_EQ(supports, 0);

    bar()->setEnabled(true);
    QTest::mouseClick(bar()->item("toolsInterface"), Qt::LeftButton);
    EXPECT_EQ(window.currentInterface()->objectName(), "toolsInterface");

    // Switching from code moves the selection with the page.
    ASSERT_TRUE(window.switchTo(window.interface("workflowInterface")));
    EXPECT_EQ(bar()->currentRouteKey(), "workflowInterface");
    EXPECT_TRUE(bar()->item("workflowInterface")->isSelected());
    EXPECT_FALSE(bar()->item("toolsInterface")->isSelected());
}

TEST_F(Navigation, HiddenItemsKeepTheirPlace) {
    ASSERT_TRUE(bar()->setItemVisible("warpInterface", false));
    // The window is not shown in this test, so isVisible() would be false for any item;
    // isVisibleTo() asks whether the item would appear if the bar did.
    EXPECT_FALSE(bar()->item("warpInterface")->isVisibleTo(bar()));
    EXPECT_EQ(bar()->routeKeys(Pos::Top), kTopPages);
}

TEST_F(Navigation, BadRouteKeysAreRefusedWithNothingAdded) {
    struct Case {
        QString key;
        bool button;
    };
    // Pages and buttons draw on one set of keys, so a page may not take the button key "avatar"
    // and a button may not take the page key "helpInterface". An empty key is refused for both.
    for (const Case& c : {Case{"", false}, Case{"helpInterface", false}, Case{"avatar", false},
                          Case{"helpInterface", true}, Case{"", true}}) {
        // A page is made for the button cases as well, which lets the checks at the end of the
        // loop run the same way for all cases.
        QPointer<QWidget> p = page(c.key);
        try {
            if (c.button)
                window.addNavigationButton(c.key, QIcon(), "x", [] {});
            else
                window.addSubInterface(p, QIcon(), "x");
            // Reached only when the call above did not throw.
            ADD_FAILURE() << "route key '" << c.key.toStdString() << "' was accepted";
        } catch (const std::invalid_argument& e) {
            // Searching for an empty string succeeds in any message, so the check would prove
            // nothing for the empty key.
            if (!c.key.isEmpty()) {
                EXPECT_NE(std::string(e.what()).find(c.key.toStdString()), std::string::npos) << e.what();
            }
        }
        EXPECT_EQ(window.stackedWidget()->count(), 7);
        EXPECT_EQ(bar()->routeKeys(Pos::Top), kTopPages);
        EXPECT_EQ(bar()->routeKeys(Pos::Bottom), kBottom);
        EXPECT_EQ(p->parent(), nullptr) << "a refused page was taken in";
        // The refused page still has no parent, so the test owns it and has to free it.
        delete p;
    }
}

TEST_F(Navigation, UnknownPagesChangeNothing) {
    QWidget stranger;
    stranger.setObjectName("homeInterface");  // same name, not the registered page
    // Pages are matched by pointer and not by object name; otherwise this would remove the real
    // homeInterface.
    EXPECT_FALSE(window.removeInterface(&stranger));
    EXPECT_FALSE(window.switchTo(&stranger));
    EXPECT_FALSE(window.switchTo("noSuchPage"));
    EXPECT_FALSE(window.removeInterface(nullptr));
    EXPECT_EQ(window.stackedWidget()->count(), 7);
    EXPECT_EQ(bar()->routeKeys(Pos::Top), kTopPages);
}

TEST_F(Navigation, APageDeletedElsewhereTakesItsItem) {
    // The window is not told beforehand and has to notice the deletion itself. The checks follow
    // without an event loop, so the item must be gone by the time delete returns.
    delete window.interface("toolsInterface");
    EXPECT_EQ(bar()->item("toolsInterface"), nullptr);
    EXPECT_EQ(window.interface("toolsInterface"), nullptr);
    // The key is free again.
    EXPECT_NO_THROW(window.addSubInterface(page("toolsInterface"), QIcon(), "t"));
}

// Pages registered before they exist: built once when first shown, in their stand-in's place
// (same stack position, route key as object name); a failed build takes its item away and
// leaves the page shown; a stand-in removed or brought to the front by a removal behaves.
TEST(LazyNavigation, PagesAreBuiltWhenFirstShownInTheirPlace) {
    NavigationWindow window;
    window.resize(960, 640);
    window.addSubInterface(page("homeInterface"), QIcon(), "home");
    int helpBuilt = 0, toolsBuilt = 0, brokenBuilt = 0, lastBuilt = 0;
    window.addLazySubInterface("helpInterface", [&](QWidget* parent) {
        ++helpBuilt;
        return new QLabel(QStringLiteral("help"), parent);  // no object name of its own
    }, QIcon(), "help");
    // The return type is spelled out because the body only throws; the compiler would deduce void,
    // which does not fit a function that returns a page.
    window.addLazySubInterface("brokenInterface", [&](QWidget*) -> QWidget* {
        ++brokenBuilt;
        throw std::runtime_error("cannot read its file");
    }, QIcon(), "broken");
    window.addLazySubInterface("toolsInterface", [&](QWidget* parent) {
        ++toolsBuilt;
        return new QWidget(parent);
    }, QIcon(), "tools");
    window.addLazySubInterface("lastInterface", [&](QWidget* parent) {
        ++lastBuilt;
        return new QWidget(parent);
    }, QIcon(), "last", Pos::Bottom);
    QStringList built, failed;
    QObject::connect(&window, &NavigationWindow::interfaceBuilt, [&](const QString& key, QWidget*) { built << key; });
    QObject::connect(&window, &NavigationWindow::interfaceFailed, [&](const QString& key, const QString& why) {
        failed << key + ": " + why;
    });
    window.show();
    // The counters only go up, so a sum of zero means that none of the four was built. The home
    // page is a real one and is on show first, so opening the window needs no build.
    EXPECT_EQ(helpBuilt + toolsBuilt + brokenBuilt + lastBuilt, 0);
    EXPECT_TRUE(window.isInterfacePending("helpInterface"));
    const int helpIndex = window.stackedWidget()->indexOf(window.interface("helpInterface"));

    // By its item: built once, in the stand-in's place, under the route key.
    QTest::mouseClick(window.navigationInterface()->item("helpInterface"), Qt::LeftButton);
    QWidget* help = window.currentInterface();
    ASSERT_NE(qobject_cast<QLabel*>(help), nullptr);
    EXPECT_EQ(help->objectName(), "helpInterface");
    EXPECT_EQ(window.stackedWidget()->indexOf(help), helpIndex);
    EXPECT_EQ(window.interface("helpInterface"), help);
    EXPECT_FALSE(window.isInterfacePending("helpInterface"));
    EXPECT_EQ(window.navigationInterface()->currentRouteKey(), "helpInterface");
    // Leaving and coming back must find the same object again, with the build count still at one.
    window.switchTo("homeInterface");
    QTest::mouseClick(window.navigationInterface()->item("helpInterface"), Qt::LeftButton);
    EXPECT_EQ(window.currentInterface(), help);
    EXPECT_EQ(helpBuilt, 1);

    // Asked for without being shown: built, the shown page stays.
    QWidget* tools = window.ensureInterface("toolsInterface");
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(window.currentInterface(), help);
    // A second request returns the page already built and does not call the build function again.
    EXPECT_EQ(window.ensureInterface("toolsInterface"), tools);
    EXPECT_EQ(toolsBuilt, 1);

    // A build that fails: the item goes, the page shown stays, the reason is reported once.
    EXPECT_FALSE(window.switchTo("brokenInterface"));
    EXPECT_EQ(window.currentInterface(), help);
    EXPECT_FALSE(window.navigationInterface()->contains("brokenInterface"));
    EXPECT_EQ(window.interface("brokenInterface"), nullptr);
    // After a failure the key is unknown, so asking again gives null without another attempt, and
    // the count below stays at one.
    EXPECT_EQ(window.ensureInterface("brokenInterface"), nullptr);
    EXPECT_EQ(brokenBuilt, 1);
    EXPECT_EQ(failed, QStringList{"brokenInterface: cannot read its file"});
    // The signal comes for both ways of building, by click and by ensureInterface(), in the order
    // they happened, and not for the failed page.
    EXPECT_EQ(built, (QStringList{"helpInterface", "toolsInterface"}));

    // A stand-in removed before its page was built: never built, its item gone.
    EXPECT_TRUE(window.removeInterface(window.interface("lastInterface")));
    EXPECT_FALSE(window.navigationInterface()->contains("lastInterface"));
    EXPECT_FALSE(window.isInterfacePending("lastInterface"));
    EXPECT_EQ(lastBuilt, 0);
}

TEST(TitleBar, InsertedWidgetsStandAfterTheTitleOrAtTheEnd) {
    NavigationWindow window;
    window.setWindowTitle("Korvell Rurodavir v1.0");
    window.resize(960, 640);
    TitleBar* bar = window.titleBar();
    auto* badge = new QLabel("new version");
    // Index 4 is the slot right after the title, which the geometry checks below confirm.
    bar->insertWidget(4, badge, 0, Qt::AlignVCenter);
    auto* tail = new QLabel("tail");
    // An index far beyond the last entry means appending, so the label ends up even behind the
    // window buttons.
    bar->insertWidget(99, tail);
    window.show();
    QApplication::processEvents();

    EXPECT_EQ(bar->titleLabel()->text(), "Korvell Rurodavir v1.0");
    const QRect title = bar->titleLabel()->geometry();
    const QRect b = badge->geometry();
    EXPECT_GT(b.left(), title.right());
    // QRect::right() is the last pixel inside the rectangle, so directly adjacent widgets differ
    // by 1. With a title ending at 200, a badge starting at 212 passes and one at 213 does not.
    EXPECT_LE(b.left() - title.right(), 12) << "the badge does not follow the title";
    EXPECT_EQ(bar->hBoxLayout()->indexOf(badge), 4);
    // Nothing stands between the title and the badge.
    for (QWidget* w : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w == badge || !w->isVisible()) continue;
        // Looks for a visible sibling lying wholly in the gap, which the distance check alone
        // would miss if it were narrow enough.
        EXPECT_FALSE(w->geometry().left() > title.right() && w->geometry().right() < b.left())
            << w->metaObject()->className();
    }
    EXPECT_EQ(bar->hBoxLayout()->indexOf(tail), bar->hBoxLayout()->count() - 1);
    EXPECT_GT(tail->geometry().left(), bar->closeBtn()->geometry().left());
}

TEST(TitleBar, ButtonsActOnTheWindow) {
    NavigationWindow window;
    window.resize(960, 640);
    window.show();
    QTest::mouseClick(window.titleBar()->maxBtn(), Qt::LeftButton);
    EXPECT_TRUE(window.isMaximized());
    // The click before left the window maximized, so a double click on a free spot of the bar has
    // to restore it.
    QTest::mouseDClick(window.titleBar(), Qt::LeftButton, {}, QPoint(300, 20));
    EXPECT_FALSE(window.isMaximized());
    QTest::mouseClick(window.titleBar()->closeBtn(), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
}

TEST(SplashScreen, CoversTheWindowUntilFinished) {
    NavigationWindow window;
    window.resize(960, 640);
    QPixmap pm(256, 256);
    pm.fill(Qt::red);
    window.setWindowIcon(QIcon(pm));
    // The splash is a child of the window and deletes itself after finishing; the QPointer makes
    // that visible to the test.
    QPointer<SplashScreen> splash = new SplashScreen(window.windowIcon(), &window);
    splash->setIconSize(QSize(128, 128));
    splash->titleBar()->maxBtn()->hide();
    splash->raise();
    window.show();
    QApplication::processEvents();

    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(splash->geometry(), window.rect());
    EXPECT_EQ(splash->iconRect().size(), QSize(128, 128));
    EXPECT_EQ(splash->iconRect().center(), splash->rect().center());
    EXPECT_FALSE(splash->titleBar()->maxBtn()->isVisible());
    EXPECT_TRUE(splash->titleBar()->closeBtn()->isVisible());
    // The point is the middle of the 960 by 640 window, where childAt() returns the topmost
    // visible child.
    EXPECT_EQ(window.childAt(480, 320), splash.data()) << "the splash is not on top";
    const QImage shot = splash->grab().toImage();
    // The icon was filled with plain red, so the pixel at its centre proves that it was painted,
    // whatever the theme's background is.
    EXPECT_EQ(QColor(shot.pixel(splash->iconRect().center())), QColor(Qt::red)) << "icon not painted";

    window.resize(1200, 800);
    QApplication::processEvents();
    EXPECT_EQ(splash->geometry(), window.rect()) << "the splash does not follow the window";

    splash->finish();
    EXPECT_FALSE(splash->isVisible());
    // finish() hides the splash at once but defers its deletion, so the pending event is delivered
    // here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(splash.isNull());
}

}  // namespace
}  // namespace kv::fluent
