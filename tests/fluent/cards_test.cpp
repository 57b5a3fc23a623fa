/*
 * Lays out real setting cards, card panels and a scroll area, drives them with synthetic clicks,
 * and reads back geometry, signals and state. Positions are measured only after the widget is
 * shown and pending events have run, since the layouts settle then. The expandable-card tests
 * share a fixture that notes the closed height, and they poll until the fold animation stops
 * before judging heights. Two local subclasses record what the base class looks like at the moment
 * their override runs, so the order of steps is tested as well as the end result.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "fluent/card_widget.h"
#include "fluent/expand_setting_card.h"
#include "fluent/push_setting_card.h"
#include "fluent/scroll_area.h"
#include "fluent/setting_card.h"
#include "fluent/setting_card_group.h"
#include "support/eventually.h"

namespace kv::fluent {
namespace {

TEST(SettingCardGroup, RemovingTheGapPutsTheFirstCardAtTheTop) {
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    auto* group = new SettingCardGroup("体力设置");
    column->addWidget(group);
    auto* first = new SettingCard(QIcon(), "first");
    group->addSettingCard(first);
    group->addSettingCard(new SettingCard(QIcon(), "second"));
    host.resize(600, 400);
    host.show();
    // A hidden widget takes no room in a box layout, but a spacer item does, so the gap under the
    // title is still there when withGap is measured.
    group->titleLabel()->hide();
    QApplication::processEvents();
    const int withGap = first->y();

    // What a page does to a group whose title it hides: drop the first spacer of its own layout.
    QVBoxLayout* own = group->vBoxLayout();
    for (int i = 0; i < own->count(); ++i) {
        if (own->itemAt(i)->spacerItem()) {
            // takeAt hands the item to the caller, so it has to be deleted here. The loop stops
            // after one removal because later spacers must stay and the indexes have shifted.
            delete own->takeAt(i);
            break;
        }
    }
    own->activate();
    QApplication::processEvents();
    EXPECT_EQ(first->y(), own->contentsMargins().top());
    // Guards the check itself: had the removed spacer been one below the first card, its position
    // would not have changed.
    EXPECT_GT(withGap, first->y()) << "the first spacer was not the gap under the title";
}

TEST(SettingCard, ContentLineComesAndGoes) {
    SettingCard card(QIcon(), "title");
    // isVisibleTo asks whether the label would show if the card did. The card is never shown in
    // this test, so isVisible would be false throughout.
    EXPECT_FALSE(card.contentLabel()->isVisibleTo(&card));
    card.setContent("line");
    EXPECT_TRUE(card.contentLabel()->isVisibleTo(&card));
    EXPECT_EQ(card.contentLabel()->text(), "line");
    card.setContent("");
    EXPECT_FALSE(card.contentLabel()->isVisibleTo(&card));
}

TEST(SettingCard, ControlsAppendAtTheRightEnd) {
    SettingCard card(QIcon(), "title", "content");
    auto* a = new QPushButton("a");
    auto* b = new QPushButton("b");
    card.hBoxLayout()->addWidget(a);
    card.hBoxLayout()->addSpacing(10);
    card.hBoxLayout()->addWidget(b);
    // This trailing spacing is the whole distance to the right edge, so the check below also fails
    // if the layout adds a right margin of its own.
    card.hBoxLayout()->addSpacing(16);
    card.resize(700, 70);
    card.show();
    QApplication::processEvents();
    // 16 px inside the card's border.
    EXPECT_EQ(b->geometry().right(), card.contentsRect().right() - 16);
    // right() is the last pixel inside a rectangle, hence the extra 1: with a ending at pixel 99
    // and b starting at 110, the gap is 110 - 99 - 1 = 10.
    EXPECT_EQ(b->x() - a->geometry().right() - 1, 10);
    EXPECT_GT(a->x(), card.titleLabel()->geometry().right());
}

TEST(PushSettingCard, ButtonClickIsTheCardsClick) {
    for (bool primary : {false, true}) {
        std::unique_ptr<PushSettingCard> card =
            primary ? std::make_unique<PrimaryPushSettingCard>("检查更新", QIcon(), "关于")
                    : std::make_unique<PushSettingCard>("捕获", QIcon(), "游戏截图", "content");
        QSignalSpy spy(card.get(), &PushSettingCard::clicked);
        EXPECT_EQ(card->button()->parent(), card.get());
        card->button()->click();
        EXPECT_EQ(spy.count(), 1);
    }
}

// A card panel subclass that acts on release, after the panel's own handling.
class ActingCard : public CardWidget {
public:
    using CardWidget::CardWidget;
    int actions = 0;
    // Starts true, so the test can pass only if the override ran and saw the pressed state already
    // cleared.
    bool pressedSeenAtAction = true;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        CardWidget::mouseReleaseEvent(e);
        pressedSeenAtAction = isPressed();
        ++actions;
    }
};

TEST(CardWidget, OwnHandlingFirstThenTheSubclass) {
    ActingCard card;
    card.setFixedSize(130, 160);
    card.show();
    QSignalSpy clicked(&card, &CardWidget::clicked);
    QTest::mousePress(&card, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_TRUE(card.isPressed());
    QTest::mouseRelease(&card, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(card.actions, 1);
    EXPECT_FALSE(card.pressedSeenAtAction) << "the subclass ran before the panel's own release";
    EXPECT_EQ(clicked.count(), 1);
}

// The launcher's kind of expandable card: tells before opening and after closing.
class ReportingCard : public ExpandSettingCard {
public:
    using ExpandSettingCard::ExpandSettingCard;
    std::vector<std::pair<bool, int>> reports;  // (state, fold height when reported)

    // The argument is ignored: the current state decides, so each call flips the card. Opening is
    // recorded before the base call, while the fold-out still has its closed height; closing is
    // recorded only when the animation finishes.
    void setExpand(bool) override {
        if (!this->isExpand()) {
            reports.emplace_back(true, foldHeight());
            ExpandSettingCard::setExpand(true);
        } else {
            ExpandSettingCard::setExpand(false);
            auto* conn = new QMetaObject::Connection;
            *conn = connect(expandAni(), &QAbstractAnimation::finished, this, [this, conn] {
                // The handle lives on the heap because the lambda needs it after setExpand has
                // returned. Disconnecting here keeps this close's report from firing again at the
                // end of the next opening.
                disconnect(*conn);
                delete conn;
                reports.emplace_back(false, foldHeight());
            });
        }
    }
};

class ExpandCard : public ::testing::Test {
protected:
    void SetUp() override {
        card = new ReportingCard(QIcon(), "通知", "content");
        control = new QPushButton("control");
        card->addWidget(control);
        for (int i = 0; i < 3; ++i) card->addSettingCard(new SettingCard(QIcon(), QString("child %1").arg(i)));
        auto* column = new QVBoxLayout(&host);
        // Without the top alignment the column would stretch the card over the 600 px host, and
        // its height would not follow the fold-out.
        column->setAlignment(Qt::AlignTop);
        column->addWidget(card);
        host.resize(700, 600);
        host.show();
        QApplication::processEvents();
        closedHeight = card->height();
    }

    void clickHeader() {
        QWidget* header = card->card();
        QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(40, header->height() / 2));
    }

    // Also true before an animation has ever started, so a wait on it means something only after
    // the click that starts one.
    bool idle() { return card->expandAni()->state() == QAbstractAnimation::Stopped; }

    QWidget host;
    ReportingCard* card = nullptr;
    QPushButton* control = nullptr;
    int closedHeight = 0;
};

TEST_F(ExpandCard, HeaderClickOpensToTheViewLayoutsHeight) {
    const int full = card->viewLayout()->sizeHint().height();
    // Keeps the height checks from passing on an empty fold-out: three child cards must need more
    // than 180 px.
    ASSERT_GT(full, 3 * 60);
    QList<int> heights;
    QObject::connect(card->expandAni(), &QVariantAnimation::valueChanged,
                     [&](const QVariant& v) { heights << v.toInt(); });
    int finishedAfter = -1;
    // Stores how many height changes had arrived when the end was signalled. If 12 had come by
    // then and one more followed, 12 would be compared with 13. It stays -1 if the end never
    // comes.
    QObject::connect(card->expandAni(), &QAbstractAnimation::finished, [&] { finishedAfter = heights.size(); });

    clickHeader();
    ASSERT_TRUE(test::eventually(
        [&] {
            // The animation advances on timer events, so the poll has to run them itself.
            QApplication::processEvents();
            return idle();
        },
        5));
    EXPECT_TRUE(card->isExpand());
    EXPECT_EQ(card->foldHeight(), full);
    EXPECT_EQ(card->height(), closedHeight + full);
    // The size hint must grow with the height, as the host's layout sizes the card from it.
    EXPECT_EQ(card->sizeHint().height(), closedHeight + full);
    ASSERT_FALSE(heights.isEmpty());
    EXPECT_EQ(heights.last(), full);
    EXPECT_EQ(finishedAfter, heights.size()) << "the end came before the last height change";
    ASSERT_EQ(card->reports.size(), 1u);
    EXPECT_EQ(card->reports[0], std::make_pair(true, 0)) << "opening must be told before the fold-out grows";
}

TEST_F(ExpandCard, CloseEndIsReportedOnceAfterTheLastHeightChange) {
    clickHeader();
    ASSERT_TRUE(test::eventually(
        [&] {
            QApplication::processEvents();
            return idle();
        },
        5));
    int ends = 0;
    // Connected only after the opening has ended, so it counts the end of the close alone.
    QObject::connect(card->expandAni(), &QAbstractAnimation::finished, [&] { ++ends; });
    clickHeader();
    ASSERT_TRUE(test::eventually(
        [&] {
            QApplication::processEvents();
            return idle();
        },
        5));
    EXPECT_FALSE(card->isExpand());
    EXPECT_EQ(card->height(), closedHeight);
    EXPECT_EQ(ends, 1);
    ASSERT_EQ(card->reports.size(), 2u);
    EXPECT_EQ(card->reports[1], std::make_pair(false, 0)) << "closing reported before the fold-out was gone";

    // A third click opens again; the one-shot connection of the close is gone.
    clickHeader();
    // The wait comes before the count because a leftover connection would add its extra report, a
    // fourth, only when this animation ends.
    ASSERT_TRUE(test::eventually(
        [&] {
            QApplication::processEvents();
            return idle();
        },
        5));
    EXPECT_EQ(card->reports.size(), 3u);
}

TEST_F(ExpandCard, AClickOnAHeaderControlDoesNotToggle) {
    QSignalSpy clicked(control, &QPushButton::clicked);
    QTest::mouseClick(control, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_FALSE(card->isExpand());
    // An empty list shows that setExpand was not even called, which is stronger than the card
    // being closed at the end.
    EXPECT_TRUE(card->reports.empty());
    EXPECT_EQ(card->expandAni()->state(), QAbstractAnimation::Stopped);
}

TEST_F(ExpandCard, AddingAChildGrowsTheFoldOut) {
    card->setExpand(true);
    ASSERT_TRUE(test::eventually(
        [&] {
            QApplication::processEvents();
            return idle();
        },
        5));
    const int before = card->foldHeight();
    card->addSettingCard(new SettingCard(QIcon(), "late"));
    // No events run between adding the card and this check, so the fold-out has to be resized
    // within addSettingCard.
    EXPECT_EQ(card->foldHeight(), card->viewLayout()->sizeHint().height());
    EXPECT_GT(card->foldHeight(), before);
    // Margins and spacing of the fold-out column count too.
    card->viewLayout()->setContentsMargins(48, 18, 48, 18);
    card->viewLayout()->setSpacing(19);
    // The margins and spacing were set on the layout directly, so the card is told to measure its
    // fold-out again.
    card->adjustViewSize();
    EXPECT_EQ(card->foldHeight(), card->viewLayout()->sizeHint().height());
    EXPECT_EQ(card->view()->height(), card->foldHeight());
}

TEST(ScrollArea, ViewportMarginsAndTransparency) {
    ScrollArea area;
    area.setViewportMargins(0, 140, 0, 5);
    EXPECT_EQ(area.viewportMargins(), QMargins(0, 140, 0, 5));
    EXPECT_EQ(area.frameShape(), QFrame::NoFrame);
    auto* content = new QWidget;
    area.setWidget(content);
    area.setWidgetResizable(true);
    // QScrollArea::setWidget turns this property on for the widget it takes, so the area must
    // switch it off again to let its background show through.
    EXPECT_FALSE(content->autoFillBackground());
    EXPECT_FALSE(area.viewport()->autoFillBackground());
    area.resize(400, 400);
    area.show();
    QApplication::processEvents();
    // With no frame, the top margin alone sets where the viewport starts.
    EXPECT_EQ(area.viewport()->geometry().top(), 140);
    EXPECT_EQ(content->width(), area.viewport()->width()) << "the content does not follow the area";
}

}  // namespace
}  // namespace kv::fluent
