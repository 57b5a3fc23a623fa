// The settings page's tab row and height rules (offscreen): the wheel and a drag scroll the row
// sideways, a short drag is a click, the arrows beside a row wider than its area scroll it, the
// separator keeps the shown tab, a tab change scrolls to the top and fits the stack, a fold-out
// gets its room before it opens, and the page comes to rest on every tab.
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>

#include "../card/card_test_support.h"
#include "../qt_wait.h"
#include "app/card/expandable_setting_card.h"
#include "app/components/pivot_arrow_button.h"
#include "app/components/setting_pivot.h"
#include "app/sub_interfaces/setting_interface.h"
#include "app/ui_language.h"
#include "fluent/setting_card_group.h"
#include "module/localization/localization.h"

#include <QVBoxLayout>
#include <QVariantAnimation>

namespace kv {
namespace {

class SettingTabs : public ::testing::Test {
protected:
    void SetUp() override {
        ui_language_now() = "zh_CN";
        load_language("zh_CN");
        page = std::make_unique<SettingInterface>();
        page->resize(560, 420);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        bar = page->pivotScrollArea->horizontalScrollBar();
    }
    void TearDown() override { page.reset(); }

    QPushButton* tab(const char* routeKey) { return page->pivot->item(QString::fromLatin1(routeKey)); }
    void wheel(QWidget* target, QPoint angle) {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(target, &event);
    }
    // A left-button drag on `start` by `dx` pixels, through the window as a user's mouse would.
    void drag(QWidget* start, int dx) {
        const QPoint from = start->rect().center();
        QTest::mousePress(start, Qt::LeftButton, {}, from);
        QTest::mouseMove(start, from + QPoint(dx / 2, 0));
        QTest::mouseMove(start, from + QPoint(dx, 0));
        QTest::mouseRelease(start, Qt::LeftButton, {}, from + QPoint(dx, 0));
        QCoreApplication::processEvents();
    }

    test::CardStore store;
    std::unique_ptr<SettingInterface> page;
    QScrollBar* bar = nullptr;
};

TEST_F(SettingTabs, TheWheelScrollsTheRowSidewaysWithinItsRangeAndNeverThePage) {
    ASSERT_GT(bar->maximum(), 100) << "the row must be wider than its area for this test";
    page->verticalScrollBar()->setValue(30);
    const int pageValue = page->verticalScrollBar()->value();
    wheel(tab("DailyInterface"), QPoint(0, -120));
    EXPECT_EQ(bar->value(), 40) << "one notch moves 40 pixels";
    wheel(page->pivot, QPoint(-7, 0));  // sideways delta wins; -7 / 3 rounds down to -3
    EXPECT_EQ(bar->value(), 43);
    wheel(page->pivot, QPoint(0, 120 * 10));
    EXPECT_EQ(bar->value(), 0);
    for (int i = 0; i < 40; ++i) wheel(page->pivot, QPoint(0, -120));
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(page->verticalScrollBar()->value(), pageValue);
}

TEST_F(SettingTabs, AShortDragIsAClickAndALongerOneScrollsAndSelectsNothing) {
    drag(tab("DailyInterface"), 5);
    EXPECT_EQ(page->pivot->currentRouteKey(), "DailyInterface");
    EXPECT_EQ(page->stackedWidget->currentWidget(), page->DailyGroup);
    EXPECT_EQ(bar->value(), 0);

    drag(tab("CurrencywarsInterface"), -6);
    EXPECT_EQ(bar->value(), 6);
    EXPECT_EQ(page->pivot->currentRouteKey(), "DailyInterface");
    EXPECT_EQ(page->stackedWidget->currentWidget(), page->DailyGroup);
    EXPECT_FALSE(tab("CurrencywarsInterface")->isDown());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr) << "the row lets the mouse go after a drag";

    // The next plain click works again.
    QTest::mouseClick(tab("CurrencywarsInterface"), Qt::LeftButton);
    EXPECT_EQ(page->pivot->currentRouteKey(), "CurrencywarsInterface");
}

TEST_F(SettingTabs, ArrowsBesideARowWiderThanItsAreaReachEveryTab) {
    PivotArrowButton* left = page->pivotLeftButton;
    PivotArrowButton* right = page->pivotRightButton;
    ASSERT_GT(bar->maximum(), 100) << "the row must be wider than its area for this test";
    ASSERT_TRUE(left->isVisible() && right->isVisible());
    EXPECT_FALSE(left->isEnabled());
    EXPECT_TRUE(right->isEnabled());
    // Beside the row's area, never over a tab.
    const QRect area = page->pivotScrollArea->geometry();
    EXPECT_FALSE(left->geometry().intersects(area));
    EXPECT_FALSE(right->geometry().intersects(area));
    EXPECT_LE(right->geometry().right(), page->width());
    for (int clicks = 0; right->isEnabled() && clicks < 20; ++clicks) {
        const int before = bar->value();
        QTest::mouseClick(right, Qt::LeftButton);
        EXPECT_GT(bar->value(), before);
    }
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(left->isEnabled());
    // The last tab lies inside the area now.
    QPushButton* last = tab("AboutInterface");
    const int lastRight = last->mapTo(page->pivotScrollArea->viewport(), QPoint(last->width(), 0)).x();
    EXPECT_LE(lastRight, page->pivotScrollArea->viewport()->width());
    QTest::mouseClick(left, Qt::LeftButton);
    EXPECT_LT(bar->value(), bar->maximum());

    // A page wide enough for the row: no arrows, the area as wide as the page allows.
    page->resize(page->pivot->width() + 200, 420);
    ASSERT_TRUE(test::qt_wait_until([&] { return bar->maximum() == 0; }));
    EXPECT_FALSE(left->isVisible());
    EXPECT_FALSE(right->isVisible());
}

// A tab chosen while it lies outside the row's view, by a program or by a click on a tab half under
// the edge, is scrolled fully into view (its indicator is seen).
TEST_F(SettingTabs, AChosenTabIsScrolledIntoTheRowsView) {
    ASSERT_GT(bar->maximum(), 100) << "the row must be wider than its area for this test";
    QWidget* viewport = page->pivotScrollArea->viewport();
    auto inView = [&](QWidget* t) {
        const QPoint at = t->mapTo(viewport, QPoint(0, 0));
        return at.x() >= 0 && at.x() + t->width() <= viewport->width();
    };
    bar->setValue(0);
    ASSERT_FALSE(inView(tab("AboutInterface")));
    tab("AboutInterface")->click();
    EXPECT_EQ(page->stackedWidget->currentWidget(), page->AboutGroup);
    EXPECT_TRUE(inView(tab("AboutInterface"))) << "scrolled to " << bar->value() << " of " << bar->maximum();
    EXPECT_TRUE(page->pivotRightButton->isEnabled() || bar->value() == bar->maximum());
    EXPECT_TRUE(page->pivotLeftButton->isEnabled());

    page->pivot->setCurrentItem(QStringLiteral("PowerInterface"));
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(inView(tab("PowerInterface")));

    // A tab half under the right edge.
    QPushButton* cut = nullptr;
    for (const QString& key : page->pivot->routeKeys()) {
        if (key == QStringLiteral("verticalBar")) continue;
        QPushButton* t = page->pivot->item(key);
        const int left = t->mapTo(viewport, QPoint(0, 0)).x();
        if (left < viewport->width() && left + t->width() > viewport->width()) cut = t;
    }
    if (cut) {
        QTest::mouseClick(cut, Qt::LeftButton, {}, QPoint(4, cut->height() / 2));
        EXPECT_TRUE(inView(cut));
    }
}

// Layout requests and queued calls that reach the page's widgets in one pass of the event loop.
class PageEvents : public QObject {
public:
    explicit PageEvents(QWidget* page) : page_(page) { QCoreApplication::instance()->installEventFilter(this); }
    ~PageEvents() override { QCoreApplication::instance()->removeEventFilter(this); }
    // Runs passes of the event loop until one delivers nothing to the page; false when each of
    // `passes` passes still did.
    bool comesToRest(int passes = 30) {
        for (int i = 0; i < passes; ++i) {
            count_ = 0;
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            if (count_ == 0) return true;
        }
        return false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::LayoutRequest && type != QEvent::MetaCall && type != QEvent::UpdateRequest) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (watched == page_ || (widget && page_->isAncestorOf(widget))) ++count_;
        return false;
    }

private:
    QWidget* page_;
    int count_ = 0;
};

TEST_F(SettingTabs, ThePageComesToRestOnEveryTabAndAfterAResize) {
    PageEvents events(page.get());
    for (const QString& key : page->pivot->routeKeys()) {
        if (key == QStringLiteral("verticalBar")) continue;
        SCOPED_TRACE(key.toStdString());
        QTest::mouseClick(page->pivot->item(key), Qt::LeftButton);
        EXPECT_TRUE(events.comesToRest()) << "the page is laid out again without end";
    }
    page->resize(760, 500);
    EXPECT_TRUE(events.comesToRest()) << "after a resize";
}

TEST_F(SettingTabs, TheSeparatorKeepsTheShownTab) {
    QTest::mouseClick(tab("UniverseInterface"), Qt::LeftButton);
    ASSERT_EQ(page->stackedWidget->currentWidget(), page->UniverseGroup);
    QTest::mouseClick(tab("verticalBar"), Qt::LeftButton);
    EXPECT_EQ(page->pivot->currentRouteKey(), "UniverseInterface");
    EXPECT_EQ(page->stackedWidget->currentWidget(), page->UniverseGroup);
}

TEST_F(SettingTabs, ChangingTabsScrollsToTheTopAndFitsTheStack) {
    auto* scroll = page->verticalScrollBar();
    ASSERT_GT(scroll->maximum(), 0);
    scroll->setValue(scroll->maximum());
    for (const char* key : {"DailyInterface", "AboutInterface", "PowerInterface"}) {
        SCOPED_TRACE(key);
        scroll->setValue(scroll->maximum());
        QTest::mouseClick(tab(key), Qt::LeftButton);
        EXPECT_EQ(scroll->value(), 0);
        // The group's height at the width it is laid out in: its wrapped texts all shown.
        QWidget* group = page->stackedWidget->currentWidget();
        EXPECT_EQ(page->stackedWidget->height(),
                  std::max(group->heightForWidth(group->width()), group->minimumSizeHint().height()));
    }
}

TEST_F(SettingTabs, AFoldOutGetsItsRoomBeforeItOpensAndGivesItBackAfterClosing) {
    auto* card = qobject_cast<ExpandableSettingCard*>(page->card("instance_type"));
    ASSERT_NE(card, nullptr);
    QWidget* group = page->stackedWidget->currentWidget();
    const int closed = group->sizeHint().height();
    const int fold = card->viewLayout()->sizeHint().height();
    ASSERT_GT(fold, 100);
    card->setExpand(true);
    // Nothing of the animation has run yet: the range is already there.
    EXPECT_EQ(page->stackedWidget->height(), closed + fold);
    ASSERT_TRUE(test::qt_wait_until([&] { return card->expandAni()->state() == QAbstractAnimation::Stopped; }, 10000));
    const int open = page->stackedWidget->height();
    card->setExpand(false);
    EXPECT_EQ(page->stackedWidget->height(), open) << "kept while the fold-out closes";
    EXPECT_TRUE(test::qt_wait_until(
        [&] {
            return card->expandAni()->state() == QAbstractAnimation::Stopped &&
                   page->stackedWidget->height() == group->sizeHint().height();
        },
        10000))
        << page->stackedWidget->height() << " " << group->sizeHint().height();
    EXPECT_LT(page->stackedWidget->height(), open);
}

}  // namespace
}  // namespace kv
