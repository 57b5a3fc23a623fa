/*
 * Checks the launcher's tab item and the pivot that holds such items, by their state and by what
 * they draw. Selection is followed from setSelected() through the dynamic property to the repaint,
 * with an event filter counting paints and a grabbed image giving the text colour.
 */
#include "../qt_wait.h"
#include "app/components/pivot_item.h"
#include "app/components/setting_pivot.h"
#include "fluent/theme.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace kv {
namespace {

// Counts the paints a widget receives.
class EventCounter : public QObject {
public:
    // Returning false passes the event on, so the widget still paints while being counted.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
    int paints = 0;
};

// Relies on text that is darker than its background, so the Light theme must be set. Stays white
// if no opaque pixel is darker.
QColor textColourOf(QWidget* item) {
    // The darkest pixel of the tab is its text.
    const QImage image = item->grab().toImage();
    QColor darkest = Qt::white;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Mostly transparent pixels are skipped, as their colour says little about what is
            // seen.
            if (c.alpha() > 200 && c.lightness() < darkest.lightness()) darkest = c;
        }
    return darkest;
}

TEST(PivotItem, SelectionRepolishesOnlyOnAChange) {
    fluent::setTheme(fluent::Theme::Light);
    PivotItem item("通用");
    item.resize(120, 40);
    EXPECT_FALSE(item.isSelected());
    EXPECT_EQ(item.property("isSelected"), QVariant(false));
    EXPECT_EQ(item.font().pixelSize(), 18);
    EXPECT_FALSE(item.styleSheet().isEmpty());
    item.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&item));
    QTest::qWait(100);  // the first paints are over
    const QColor unselected = textColourOf(&item);

    EventCounter counter;
    // Installed after the first paints and the first grab, because grabbing a widget also sends it
    // a paint event.
    item.installEventFilter(&counter);
    item.setSelected(false);
    // A repaint is only queued by an update, so events are processed before the count is read.
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);

    item.setSelected(true);
    QApplication::processEvents();
    EXPECT_TRUE(item.isSelected());
    EXPECT_EQ(item.property("isSelected"), QVariant(true));
    EXPECT_GE(counter.paints, 1);
    // Re-polished: the sheet's selected rule is in effect, the text is darker than before.
    EXPECT_LT(textColourOf(&item).lightness(), unselected.lightness());
}

TEST(PivotItem, ClickSignalsTrue) {
    PivotItem item("通用");
    QList<bool> got;
    QObject::connect(&item, &fluent::PivotItem::itemClicked, [&got](bool b) { got << b; });
    item.click();
    item.click();
    // The second click reports true again: the signal does not toggle.
    EXPECT_EQ(got, (QList<bool>{true, true}));
}

TEST(SettingPivot, TabsAreLauncherItemsAndADuplicateKeyIsRefused) {
    SettingPivot pivot;
    int clicks = 0;
    fluent::PivotItem* first = pivot.insertItem(0, "GameInterface", "游戏", [&clicks] { ++clicks; });
    ASSERT_NE(first, nullptr);
    // insertItem() returns the base type; the cast shows that the tab is really the launcher's own
    // item.
    EXPECT_NE(qobject_cast<PivotItem*>(first), nullptr);
    EXPECT_EQ(first->font().pixelSize(), 18);
    fluent::PivotItem* second = pivot.insertItem(0, "ProgramInterface", "程序");
    ASSERT_NE(second, nullptr);
    // Both were inserted at index 0, so the later one comes first: keys are in tab order, not in
    // order of insertion.
    EXPECT_EQ(pivot.routeKeys(), (QStringList{"ProgramInterface", "GameInterface"}));

    // A refused key gives null and must leave the first tab, its text and its click handler as
    // they were.
    EXPECT_EQ(pivot.insertItem(1, "GameInterface", "重复"), nullptr);
    EXPECT_EQ(pivot.routeKeys(), (QStringList{"ProgramInterface", "GameInterface"}));
    EXPECT_EQ(pivot.item("GameInterface"), first);
    EXPECT_EQ(first->text(), "游戏");
    first->click();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(pivot.currentRouteKey(), "GameInterface");
    EXPECT_TRUE(first->isSelected());
}

}  // namespace
}  // namespace kv
