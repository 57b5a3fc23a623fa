/*
 * Checks how FlowLayout wraps fixed 130 x 160 cards into rows and who owns the cards once they
 * leave it. Each test builds a host widget, installs the layout on it with explicit margins and
 * spacing, and adds cards parented to that host. The height comes from heightForWidth(), while row
 * positions are read back from the cards after setGeometry(). The last test empties the layout in
 * two ways: one hands the widgets back alive, the other deletes them.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include "fluent/flow_layout.h"

namespace kv::fluent {
namespace {

struct FlowCase {
    int cards;
    int width;  // available width, margins included
    // Expected number of distinct card tops, so 0 when there are no cards.
    int rows;
    int height;
};

class FlowLayoutRows : public ::testing::TestWithParam<FlowCase> {};

// Home-page shape: 130 x 160 cards, 12 px apart both ways, no margins.
TEST_P(FlowLayoutRows, WrapsByAvailableWidth) {
    const FlowCase c = GetParam();
    QWidget host;
    auto* flow = new FlowLayout(&host);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->setHorizontalSpacing(12);
    flow->setVerticalSpacing(12);
    QList<QWidget*> cards;
    for (int i = 0; i < c.cards; ++i) {
        auto* card = new QWidget(&host);
        card->setFixedSize(130, 160);
        flow->addWidget(card);
        cards << card;
    }
    EXPECT_EQ(flow->heightForWidth(c.width), c.height);
    // The host is never shown, so the layout pass is run by hand; the card positions below depend
    // on it.
    flow->setGeometry(QRect(0, 0, c.width, c.height));
    QSet<int> tops;
    for (QWidget* card : cards) {
        tops.insert(card->y());
        // QRect::right() is left + width - 1, so a card at x = 0 ends at 129. With only 100 px
        // available the card keeps its fixed 130 px, hence the max().
        EXPECT_LE(card->geometry().right(), std::max(c.width, 130) - 1) << "card crosses the right edge";
    }
    EXPECT_EQ(tops.size(), c.rows);
}

INSTANTIATE_TEST_SUITE_P(Cards, FlowLayoutRows,
                         ::testing::Values(FlowCase{0, 800, 0, 0},                  // empty
                                           FlowCase{1, 800, 1, 160},                //
                                           FlowCase{6, 840, 1, 160},                // 6*130 + 5*12 = 840: fits
                                           FlowCase{6, 839, 2, 332},                // one pixel short: 5 + 1
                                           FlowCase{6, 414, 2, 332},                // 3 + 3
                                           FlowCase{6, 413, 3, 504},                // 2 + 2 + 2
                                           FlowCase{7, 414, 3, 504},                // 3 + 3 + 1
                                           FlowCase{6, 100, 6, 6 * 160 + 5 * 12}),  // narrower than a card
                         [](const ::testing::TestParamInfo<FlowCase>& info) {
                             // Test names must be unique within the suite, so no two cases may
                             // share both card count and width.
                             return "cards" + std::to_string(info.param.cards) + "_width" +
                                    std::to_string(info.param.width);
                         });

TEST(FlowLayout, MarginsAddToTheHeight) {
    QWidget host;
    auto* flow = new FlowLayout(&host);
    flow->setContentsMargins(20, 5, 20, 7);
    flow->setHorizontalSpacing(12);
    flow->setVerticalSpacing(12);
    for (int i = 0; i < 3; ++i) {
        auto* card = new QWidget(&host);
        card->setFixedSize(130, 160);
        flow->addWidget(card);
    }
    // 40 px of side margins leave 284 px: two cards per row.
    EXPECT_EQ(flow->heightForWidth(324), 5 + 160 + 12 + 160 + 7);
}

TEST(FlowLayout, TakingEveryItemOutLeavesItEmpty) {
    QWidget host;
    auto* flow = new FlowLayout(&host);
    flow->setContentsMargins(0, 0, 0, 0);
    // QPointer turns null when its widget is destroyed, which lets the end of the test detect
    // deletion without touching freed memory.
    QList<QPointer<QWidget>> cards;
    for (int i = 0; i < 4; ++i) {
        auto* card = new QWidget(&host);
        card->setFixedSize(130, 160);
        flow->addWidget(card);
        cards << card;
    }
    const QList<QWidget*> taken = flow->takeAllWidgets();
    ASSERT_EQ(taken.size(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(taken[i], cards[i].data()) << "order kept at " << i;
    EXPECT_EQ(flow->count(), 0);
    EXPECT_EQ(flow->itemAt(0), nullptr);
    EXPECT_EQ(flow->heightForWidth(800), 0);

    for (QWidget* w : taken) flow->addWidget(w);
    flow->removeAllWidgets();
    EXPECT_EQ(flow->count(), 0);
    // No event loop runs here, so pending deferred deletions are delivered explicitly. The host is
    // still alive, so a null pointer below cannot come from its destructor.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const auto& c : cards) EXPECT_TRUE(c.isNull()) << "a removed card was not deleted";
}

}  // namespace
}  // namespace kv::fluent
