/*
 * Checks that a label turns a left press into a click and keeps it, while other buttons reach the
 * widget below.
 */
#include "app/components/clickable_label.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace kv {
namespace {

// A widget under the label that sees the presses the label does not consume.
class PressCounter : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST(ClickableLabel, LeftPressClicksAndIsConsumedOtherButtonsPassOn) {
    PressCounter parent;
    // The parent owns the label and deletes it.
    auto* label = new ClickableLabel("v9.9.9", &parent);
    parent.resize(200, 50);
    label->setGeometry(0, 0, 100, 30);
    parent.show();
    QSignalSpy spy(label, &ClickableLabel::clicked);
    // Both counts are running totals over the table: the right press leaves clicks at 1 and raises
    // the parent's count to 1, and the last left press changes clicks alone.
    struct Case {
        Qt::MouseButton button;
        int clicks;
        int parent_presses;
    } cases[] = {{Qt::LeftButton, 1, 0}, {Qt::RightButton, 1, 1}, {Qt::MiddleButton, 1, 2}, {Qt::LeftButton, 2, 2}};
    for (const auto& c : cases) {
        QTest::mousePress(label, c.button, Qt::NoModifier, QPoint(10, 10));
        QTest::mouseRelease(label, c.button, Qt::NoModifier, QPoint(10, 10));
        EXPECT_EQ(spy.count(), c.clicks) << c.button;
        EXPECT_EQ(parent.presses, c.parent_presses) << c.button;
    }
}

}  // namespace
}  // namespace kv
