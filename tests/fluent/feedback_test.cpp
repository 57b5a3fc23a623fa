/*
 * Puts info bars, teaching tips, state tooltips and round menus on a shared 900 by 600 window and
 * checks where they stand and when they go. Bars and tips delete themselves, so the tests hold
 * them in QPointer and wait with qWaitFor, which keeps timers and animations running until the
 * pointer turns null. Positions are compared in the window's coordinates. The time limits are
 * generous upper bounds, not expected durations.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include "fluent/info_bar.h"
#include "fluent/push_button.h"
#include "fluent/round_menu.h"
#include "fluent/state_tool_tip.h"
#include "fluent/teaching_tip.h"
#include "fluent/tool_button.h"
#include "qt_test_app.h"

namespace kv::fluent {
namespace {

class FeedbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtTestApp();
        test::resetTheme();
        window_.resize(900, 600);
        // The window has to be shown, since a child's isVisible is false while its parent is
        // hidden.
        window_.show();
    }
    void TearDown() override { test::resetTheme(); }

    // Parent of the bars and tips, so whatever a test leaves open is deleted with the fixture.
    QWidget window_;
};

TEST_F(FeedbackTest, InfoBarsStackAtTheTopAndLeaveAfterTheirTime) {
    QPointer<InfoBar> first = InfoBar::success(QStringLiteral("first"), QStringLiteral("one"), &window_, 300);
    // Twice the first bar's time, which leaves about 300 ms to see this bar move up after the
    // first has gone.
    QPointer<InfoBar> second = InfoBar::error(QStringLiteral("second"), QString(), &window_, 600);
    QPointer<InfoBar> stays = InfoBar::warning(QStringLiteral("stays"), QStringLiteral("until closed"), &window_, -1);
    ASSERT_TRUE(first && second && stays);

    const auto bars = window_.findChildren<InfoBar*>();
    EXPECT_EQ(bars.size(), 3);
    EXPECT_TRUE(bars.contains(first.data()) && bars.contains(second.data()));
    // Stacked: the first at the top, the next right under it, none overlapping.
    EXPECT_LT(first->y(), 60);
    // bottom() is the last pixel row inside the rectangle, so a bar that starts lower does not
    // overlap the one above.
    EXPECT_GE(second->y(), first->geometry().bottom());
    EXPECT_GE(stays->y(), second->geometry().bottom());
    for (InfoBar* bar : bars) {
        EXPECT_GE(bar->x(), 0);
        EXPECT_LE(bar->geometry().right(), window_.width());
    }

    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 3000)) << "the 300 ms bar is deleted";
    // With the first gone the second moves up to the top.
    ASSERT_FALSE(second.isNull());
    // Checked as soon as the first bar is gone, with no further wait, so the move up must not lag
    // behind the deletion.
    EXPECT_LT(second->y(), 60);
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.isNull(); }, 3000));
    // The -1 bar has outlived both timed bars and their fades.
    ASSERT_FALSE(stays.isNull());
    EXPECT_TRUE(stays->isVisible());
    stays->closeButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return stays.isNull(); }, 3000));
    EXPECT_TRUE(window_.findChildren<InfoBar*>().isEmpty());
}

// A bar whose text is longer than its parent is wide wraps its content instead of cutting it: the
// content label has the height its wrapped lines need, inside the parent. A short text stays on one
// line, and the long bar goes back to one line when the parent grows wide enough.
TEST_F(FeedbackTest, AnInfoBarWiderThanItsParentWrapsItsContent) {
    const QString reason = QStringLiteral(
        "The update server's address could not be resolved: check the network connection and the DNS settings "
        "of this computer, then try again");
    // The one-line bar serves as the yardstick for height. Both bars use -1 so that neither runs
    // out during the waits for resizing.
    InfoBar* shortBar = InfoBar::error(QStringLiteral("Update check failed"), QStringLiteral("HTTP 500"), &window_, -1);
    InfoBar* bar = InfoBar::error(QStringLiteral("Update check failed"), reason, &window_, -1);
    ASSERT_TRUE(bar && shortBar);
    auto* content = bar->findChild<QLabel*>(QStringLiteral("contentLabel"));
    ASSERT_NE(content, nullptr);
    // The bar is created at 900 px, so the step to 560 shows that it wraps again when its parent
    // shrinks.
    for (const int width : {900, 560}) {
        SCOPED_TRACE(width);
        window_.resize(width, 600);
        // The window system may apply a resize later. The events run after this let the bar follow
        // the new width.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_.width() == width; }, 2000));
        QCoreApplication::processEvents();
        EXPECT_GE(bar->x(), 0);
        EXPECT_LE(bar->geometry().right(), window_.width());
        // Measures the text independently of the label: wrapped at the label's present width, in a
        // box too tall to limit it. The width is checked as well because a single word that does
        // not fit would stick out sideways.
        const QFontMetrics fm(content->font());
        const QRect need =
            fm.boundingRect(QRect(0, 0, content->contentsRect().width(), 10000), Qt::TextWordWrap, reason);
        EXPECT_LE(need.width(), content->contentsRect().width());
        EXPECT_LE(need.height(), content->contentsRect().height())
            << "cut: needs " << need.height() << " px, has " << content->contentsRect().height();
        EXPECT_GT(bar->height(), shortBar->height()) << "the long bar takes more than one line";
        EXPECT_GE(bar->y(), shortBar->geometry().bottom()) << "stacked under the first";
    }
    window_.resize(2400, 600);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_.width() == 2400; }, 2000));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->height(), shortBar->height()) << "one line again where the window has room";
}

TEST_F(FeedbackTest, InfoBarKindsTitlesAndContents) {
    struct Case {
        // A function pointer carries no default arguments, so the table's calls must pass all
        // five.
        InfoBar* (*make)(const QString&, const QString&, QWidget*, int, bool);
        InfoBarKind kind;
    };
    const Case cases[] = {{&InfoBar::success, InfoBarKind::Success},
                          {&InfoBar::warning, InfoBarKind::Warning},
                          {&InfoBar::error, InfoBarKind::Error},
                          {&InfoBar::info, InfoBarKind::Information}};
    for (const Case& c : cases) {
        InfoBar* bar = c.make(QStringLiteral("t"), QString(), &window_, -1, false);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->kind(), c.kind);
        EXPECT_EQ(bar->title(), QStringLiteral("t"));
        EXPECT_FALSE(bar->closeButton()->isVisible());
        // Deleted at once, so each kind is tested without the previous bar above it.
        delete bar;
    }
    EXPECT_EQ(InfoBar::success(QStringLiteral("t"), QString(), nullptr), nullptr) << "no parent: refused";
}

TEST_F(FeedbackTest, TeachingTipStandsAboveItsTargetWithTheTailDown) {
    auto* target = new PushButton(QStringLiteral("target"), &window_);
    // The target covers x 400 to 519, so its centre is x 459 and its top y 400; the tail's tip
    // must land within 2 px of that point.
    target->setGeometry(400, 400, 120, 32);
    target->show();
    QPointer<TeachingTip> tip =
        TeachingTip::create(target, QStringLiteral("title"), QString(), FluentIcon::Success, false, 500);
    ASSERT_TRUE(tip);
    EXPECT_EQ(tip->parentWidget(), &window_);
    EXPECT_LE(tip->geometry().bottom(), target->geometry().top()) << "the bubble stands above the target";
    // The tail's tip is given in the bubble's own coordinates and has to be mapped to the window
    // before it can be compared with the target.
    const QPoint tail = tip->mapTo(&window_, tip->tailTip());
    EXPECT_NEAR(tail.x(), target->geometry().center().x(), 2);
    EXPECT_NEAR(tail.y(), target->geometry().top(), 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return tip.isNull(); }, 3000)) << "gone after its display time";
}

TEST_F(FeedbackTest, TeachingTipWhoseTargetIsDeletedIsNotShown) {
    auto* target = new QWidget(&window_);
    auto* tip = new TeachingTip(target, QStringLiteral("t"), QString(), FluentIcon::Error, true, -1);
    QPointer<TeachingTip> guard = tip;
    delete target;
    // The raw pointer is used after the target's deletion, so the tip must outlive its target at
    // least until events run. Showing it then must lead to its own deletion, as its -1 time would
    // never end it.
    tip->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, 3000));
    EXPECT_EQ(TeachingTip::create(nullptr, QStringLiteral("t"), QString(), FluentIcon::Error), nullptr);
}

TEST_F(FeedbackTest, StateToolTipSitsInsideTheTopRightCornerAndLeavesAfterDone) {
    QPointer<StateToolTip> tip = new StateToolTip(QStringLiteral("running"), QStringLiteral("step 1"), &window_);
    tip->show();
    const QRect r = tip->geometry();
    EXPECT_TRUE(window_.rect().contains(r)) << "inside the window";
    // In the 900 by 600 window the centre must lie right of x 450 and above y 150, with at most 60
    // px left at the right edge.
    EXPECT_GT(r.center().x(), window_.width() / 2);
    EXPECT_LT(r.center().y(), window_.height() / 4);
    EXPECT_LE(window_.width() - r.right(), 60);
    // The longer text widens the tip, so it has to move left to stay inside the window.
    tip->setContent(QStringLiteral("a much longer content for the second step"));
    EXPECT_EQ(tip->content(), QStringLiteral("a much longer content for the second step"));
    EXPECT_TRUE(window_.rect().contains(tip->geometry())) << "still inside after growing";
    tip->closeButton()->hide();
    tip->setState(true);
    EXPECT_TRUE(tip->isDone());
    EXPECT_FALSE(tip.isNull()) << "not at once";
    // The limit is built on the kit's own delay, so the test keeps working if that delay is
    // changed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tip.isNull(); }, StateToolTip::doneDelay() + 3000));
}

// A tooltip that adds a click signal after the kit's own mouse handling.
class ClickableTip : public StateToolTip {
public:
    using StateToolTip::StateToolTip;
    int clicks = 0;
    // Starts false, so the check can pass only after a release has reached the override.
    bool baseAccepted = false;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Must run before the flag is read. QWidget's own handler ignores the event, which would
        // pass the click on to the parent, so an accepted event shows that the tip's base class
        // keeps it.
        StateToolTip::mouseReleaseEvent(event);
        baseAccepted = event->isAccepted();
        ++clicks;
    }
};

TEST_F(FeedbackTest, StateToolTipSubclassAddsAClickAfterTheKitsHandling) {
    auto* tip = new ClickableTip(QStringLiteral("t"), QStringLiteral("c"), &window_);
    tip->show();
    QTest::mouseClick(tip, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(tip->clicks, 1);
    EXPECT_TRUE(tip->baseAccepted) << "the click stays on the tip";
}

TEST_F(FeedbackTest, TeachingTipLeavesWithItsTarget) {
    auto* target = new QWidget(&window_);
    target->setGeometry(300, 300, 50, 20);
    target->show();
    QPointer<TeachingTip> tip =
        TeachingTip::create(target, QStringLiteral("t"), QString(), FluentIcon::Error, true, -1);
    ASSERT_TRUE(tip);
    delete target;
    EXPECT_TRUE(QTest::qWaitFor([&] { return tip.isNull(); }, 3000));
}

TEST_F(FeedbackTest, RoundMenuKeepsOrderSeparatorsAndRemovals) {
    RoundMenu menu;
    menu.addAction(QStringLiteral("edit"));
    menu.addSeparator();
    QAction* copy = menu.addAction(QStringLiteral("copy"));
    menu.addAction(QStringLiteral("delete"));
    menu.addSeparator();
    menu.addAction(QStringLiteral("last"));
    // Only the named entry goes and both separators stay, which leaves edit, separator, delete,
    // separator, last.
    menu.removeAction(copy);
    QStringList shape;
    for (QAction* a : menu.actions()) shape << (a->isSeparator() ? QStringLiteral("|") : a->text());
    EXPECT_EQ(shape.join(','), QStringLiteral("edit,|,delete,|,last"));
}

TEST_F(FeedbackTest, RoundMenuOpensAtThePositionAfterItsAnimation) {
    RoundMenu menu;
    menu.addAction(QStringLiteral("one"));
    menu.addAction(QStringLiteral("two"));
    const QPoint at(200, 150);
    menu.popup(at);
    EXPECT_TRUE(menu.isVisible());
    // popup returns while the menu may still be moving, so the final position is waited for,
    // whereas visibility is expected at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return menu.pos() == at; }, 2000)) << menu.pos().x() << "," << menu.pos().y();
    menu.close();
}

}  // namespace
}  // namespace kv::fluent
