/*
 * Drives the message box dialogs through real Qt events and checks their results, geometry and
 * texts. Tests that need a result go through runWith, which queues the user's action, blocks in
 * exec() and hands back the dialog's code; the others call show() and read the layout directly.
 * The fixture's window serves as parent and outlives the dialogs that the tests put on the stack.
 * The theme is application-wide state, so it is reset before and after each test.
 */
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "fluent/fluent_translator.h"
#include "fluent/message_box.h"
#include "fluent/message_box_base.h"
#include "fluent/push_button.h"
#include "qt_test_app.h"

namespace kv::fluent {
namespace {

class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtTestApp();
        test::resetTheme();
        window_.resize(1000, 700);
        window_.show();
    }
    void TearDown() override { test::resetTheme(); }

    // Runs `box` modally; `act` is called once the dialog is up, from inside its event loop.
    static int runWith(MessageBoxBase& box, const std::function<void()>& act) {
        // The zero timer cannot fire until exec() spins the event loop, so the action has to be
        // queued before the blocking call. If the box does not become visible within two seconds,
        // `act` is skipped and the bound below ends the run.
        QTimer::singleShot(0, &box, [&box, act] {
            if (QTest::qWaitFor([&box] { return box.isVisible(); }, 2000)) act();
        });
        // The code -1 differs from both Accepted (1) and Rejected (0), so a timeout shows up as a
        // wrong result. With the box as context object, a timer still pending when the box is
        // destroyed is dropped and does not use the dangling reference.
        QTimer::singleShot(10000, &box, [&box] { box.done(-1); });  // bound: never hang the suite
        return box.exec();
    }

    QWidget window_;
};

// A dialog whose validation answer the test sets.
class Checked : public MessageBoxBase {
public:
    using MessageBoxBase::MessageBoxBase;
    bool validate() override {
        // Refused requests count too, which lets the test prove that one click asks exactly once.
        ++asked;
        return allow;
    }
    bool allow = false;
    int asked = 0;
};

TEST_F(MessageBoxTest, ModalRunResultsForYesCancelAndEscape) {
    struct Case {
        const char* name;
        std::function<void(MessageBoxBase&)> act;
        int result;
    };
    // The two key cases are sent to the dialog itself and not to a button, so its own key handling
    // has to turn Escape into Rejected and Return into Accepted.
    const Case cases[] = {
        {"yes", [](MessageBoxBase& b) { b.yesButton()->click(); }, QDialog::Accepted},
        {"cancel", [](MessageBoxBase& b) { b.cancelButton()->click(); }, QDialog::Rejected},
        {"escape", [](MessageBoxBase& b) { QTest::keyClick(&b, Qt::Key_Escape); }, QDialog::Rejected},
        {"enter", [](MessageBoxBase& b) { QTest::keyClick(&b, Qt::Key_Return); }, QDialog::Accepted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageBox box(QStringLiteral("title"), QStringLiteral("content"), &window_);
        EXPECT_EQ(runWith(box, [&] { c.act(box); }), c.result);
    }
}

TEST_F(MessageBoxTest, ValidateRefusingKeepsTheDialogOpen) {
    Checked box(QStringLiteral("t"), QStringLiteral("c"), &window_);
    const int result = runWith(box, [&box] {
        box.yesButton()->click();
        // These checks must run inside the modal loop: once exec() has returned, the box is hidden
        // whatever validate() answered.
        EXPECT_TRUE(box.isVisible()) << "refused: still open";
        EXPECT_EQ(box.asked, 1);
        box.allow = true;
        box.yesButton()->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(box.asked, 2);
}

TEST_F(MessageBoxTest, SubclassMayRefuseEscapeAndEnter) {
    MessageBox box(QStringLiteral("t"), QStringLiteral("c"), &window_);
    box.setEscapeRejects(false);
    box.setEnterAccepts(false);
    const int result = runWith(box, [&box] {
        QTest::keyClick(&box, Qt::Key_Escape);
        QTest::keyClick(&box, Qt::Key_Return);
        EXPECT_TRUE(box.isVisible());
        // With both keys switched off, Cancel is the way out; without this click the run would
        // last until the ten second bound and return -1.
        box.cancelButton()->click();
    });
    EXPECT_EQ(result, QDialog::Rejected);
}

TEST_F(MessageBoxTest, MaskCoversTheParentAndThePanelIsCentred) {
    MessageBox box(QStringLiteral("t"), QStringLiteral("c"), &window_);
    box.show();
    EXPECT_EQ(box.geometry(), window_.rect());
    EXPECT_TRUE(box.windowMask()->isVisible());
    EXPECT_EQ(box.windowMask()->geometry(), box.rect());
    // QRect::center() truncates to whole pixels, so one pixel of tolerance is allowed: a 1000 px
    // wide window spans 0 to 999 and reports 499, not 499.5.
    EXPECT_NEAR(box.widget()->geometry().center().x(), window_.rect().center().x(), 1);
    EXPECT_NEAR(box.widget()->geometry().center().y(), window_.rect().center().y(), 1);
    box.reject();
}

TEST_F(MessageBoxTest, WithoutParentItRunsUnmasked) {
    MessageBox box(QStringLiteral("t"), QStringLiteral("c"), nullptr);
    box.show();
    EXPECT_TRUE(box.isWindow());
    EXPECT_FALSE(box.windowMask()->isVisible());
    // With no parent to cover, the dialog shrinks to its panel and leaves no transparent border
    // around it.
    EXPECT_EQ(box.size(), box.widget()->size());
    box.reject();
}

TEST_F(MessageBoxTest, ThirdButtonLandsBetweenYesAndCancel) {
    MessageBox box(QStringLiteral("t"), QStringLiteral("c"), &window_);
    auto* third = new PushButton(QStringLiteral("third"), box.buttonGroup());
    // Index 1 is the slot after Yes, which pushes Cancel one place on.
    box.buttonLayout()->insertWidget(1, third, 1);
    box.show();
    EXPECT_LT(box.yesButton()->geometry().right(), third->geometry().left());
    EXPECT_LT(third->geometry().right(), box.cancelButton()->geometry().left());
    box.reject();
}

TEST_F(MessageBoxTest, ButtonOrderCanBeRebuiltCancelFirst) {
    MessageBox box(QStringLiteral("t"), QStringLiteral("c"), &window_);
    // removeWidget() only takes a button out of the layout; it stays a child of the bar, so the
    // same object can be added again in the new order.
    box.buttonLayout()->removeWidget(box.yesButton());
    box.buttonLayout()->removeWidget(box.cancelButton());
    box.buttonLayout()->addWidget(box.cancelButton(), 1);
    box.buttonLayout()->addWidget(box.yesButton(), 1);
    box.show();
    EXPECT_LT(box.cancelButton()->geometry().right(), box.yesButton()->geometry().left());
    box.reject();
}

TEST_F(MessageBoxTest, BarMinimumWidthSetsTheDialogWidth) {
    for (const int width : {480, 640}) {
        MessageBox box(QStringLiteral("t"), QStringLiteral("c"), &window_);
        // The minimum is set before show(), so the first layout already takes it into account. The
        // panel must match it exactly, which leaves no room for side margins around the bar.
        box.buttonGroup()->setMinimumWidth(width);
        box.show();
        EXPECT_EQ(box.widget()->width(), width);
        box.reject();
    }
}

TEST_F(MessageBoxTest, RemovedContentLabelLeavesNoGap) {
    MessageBox with(QStringLiteral("t"), QStringLiteral("c"), &window_);
    with.show();
    MessageBox without(QStringLiteral("t"), QStringLiteral("c"), &window_);
    without.removeContentLabel();
    EXPECT_EQ(without.contentLabel(), nullptr);
    auto* added = new QLabel(QStringLiteral("added"), without.widget());
    without.textLayout()->addWidget(added);
    without.show();
    // The caller's widget takes exactly the content label's place.
    EXPECT_EQ(added->y(), with.contentLabel()->y());
    MessageBox bare(QStringLiteral("t"), QStringLiteral("c"), &window_);
    bare.removeContentLabel();
    bare.show();
    // Removing the label must free its height and one spacing as well. If the full panel were 200
    // px high with a 20 px label and a spacing of 12, the bare one would have to be 168.
    EXPECT_EQ(bare.widget()->height(),
              with.widget()->height() - with.contentLabel()->height() - with.textLayout()->spacing());
    with.reject();
    without.reject();
    bare.reject();
}

TEST_F(MessageBoxTest, HiddenCancelAndHiddenBar) {
    MessageBox box(QStringLiteral("t"), QStringLiteral("c"), &window_);
    box.hideCancelButton();
    box.setYesText(QString::fromUtf8("确认"));
    box.show();
    EXPECT_FALSE(box.cancelButton()->isVisible());
    EXPECT_EQ(box.yesButton()->text(), QString::fromUtf8("确认"));
    const int withBar = box.widget()->height();
    box.hideButtonGroup();
    // The panel shrinks through posted layout events, so the height is polled and not read
    // straight after the call.
    ASSERT_TRUE(QTest::qWaitFor([&] { return box.widget()->height() < withBar; }, 1000));
    // A hidden widget keeps its last geometry, so the bar's height() still tells how much room it
    // used to take.
    EXPECT_EQ(box.widget()->height(), withBar - box.buttonGroup()->height());
    box.reject();
}

TEST_F(MessageBoxTest, DefaultButtonTextsComeFromTheKitTranslator) {
    FluentTranslator translator{QLocale(QStringLiteral("zh_CN"))};
    // Installed before the box is built, so that its default texts can be looked up through it.
    // The application is shared by the whole process, hence the removal at the end for the tests
    // that follow.
    QCoreApplication::installTranslator(&translator);
    MessageBoxBase box(&window_);
    EXPECT_EQ(box.yesButton()->text(), QString::fromUtf8("确定"));
    EXPECT_EQ(box.cancelButton()->text(), QString::fromUtf8("取消"));
    QCoreApplication::removeTranslator(&translator);
}

// An open dialog that nothing changes costs nothing: after it has fitted itself, a pass of the
// event loop delivers no more layout requests or queued calls to it (a dialog that fits itself
// again on every pass keeps a core busy while it is open).
TEST_F(MessageBoxTest, AnOpenDialogComesToRest) {
    class Counter : public QObject {
    public:
        // A filter on the application object sees events for all objects of the main thread, so
        // child widgets need no filters of their own, even if they are created later.
        explicit Counter(QWidget* box) : box_(box) { QCoreApplication::instance()->installEventFilter(this); }
        ~Counter() override { QCoreApplication::instance()->removeEventFilter(this); }
        int count = 0;

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            // LayoutRequest is posted when a layout is invalidated and MetaCall carries a queued
            // call; a dialog that keeps refitting itself would show up as one of these.
            if (event->type() != QEvent::LayoutRequest && event->type() != QEvent::MetaCall) return false;
            auto* widget = qobject_cast<QWidget*>(watched);
            if (watched == box_ || (widget && box_->isAncestorOf(widget))) ++count;
            // Returning false lets the event go on to its receiver: the filter counts and must not
            // change what it measures.
            return false;
        }

    private:
        QWidget* box_;
    };
    MessageBox box(QStringLiteral("标题"), QStringLiteral("一段说明文字"), &window_);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    Counter counter(&box);
    bool rest = false;
    // Up to 30 passes are allowed for settling, and the first one that delivers nothing ends the
    // loop. Resetting the counter per pass keeps the early fitting work from being held against
    // the dialog.
    for (int pass = 0; pass < 30 && !rest; ++pass) {
        counter.count = 0;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        rest = counter.count == 0;
    }
    EXPECT_TRUE(rest) << "the dialog fits itself again on every pass of the event loop";
    box.close();
}

// The text block scrolls while the window is too low for it and stops scrolling once the window has
// room: a block of wrapped paragraphs that the scroll bar's width pushes onto more lines does not
// keep its bar after the window grows.
TEST_F(MessageBoxTest, TheTextBlockScrollsOnlyWhileTheWindowIsTooLow) {
    MessageBox box(QStringLiteral("标题"), QString(), &window_);
    box.removeContentLabel();
    for (int n = 1; n <= 12; ++n) {
        // The word count grows unevenly, 5, 10 and 12 for the first three and 48 for the last, so
        // the paragraphs wrap at different widths and some are likely to gain a line when the bar
        // narrows them.
        auto* paragraph = new QLabel(QStringLiteral("word ").repeated(4 * n + n % 3).trimmed(), box.widget());
        paragraph->setWordWrap(true);
        box.textLayout()->addWidget(paragraph);
    }
    auto* area = box.findChild<QAbstractScrollArea*>(QStringLiteral("textArea"));
    ASSERT_NE(area, nullptr);
    window_.resize(1000, 300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_.height() == 300; }, 2000));
    box.show();
    // A maximum above zero means the content is taller than the viewport. Without this
    // precondition the later check for zero could pass without a bar ever having been there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return area->verticalScrollBar()->maximum() > 0; }, 2000))
        << "the block must scroll in the low window for this test";
    // The extra step of a single pixel lays the dialog out once more and checks that the bar stays
    // away.
    for (const int height : {1600, 1601}) {
        window_.resize(1000, height);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window_.height() == height; }, 2000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return area->verticalScrollBar()->maximum() == 0; }, 2000))
            << "still scrolls by " << area->verticalScrollBar()->maximum() << " px, panel " << box.widget()->height()
            << " high in a window " << height << " high";
        // The panel must stay more than 24 px lower than the window, so at most 1575 px in the
        // 1600 px one.
        EXPECT_LT(box.widget()->height() + 24, height);
    }
    box.reject();
    window_.resize(1000, 700);
}

TEST_F(MessageBoxTest, NonModalShowReturnsAtOnce) {
    QPointer<MessageBox> box = new MessageBox(QStringLiteral("t"), QStringLiteral("c"), &window_);
    // Closing deletes the box, so it has to live on the heap; the QPointer turns null when that
    // happens and makes the deletion observable.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    EXPECT_TRUE(box->isVisible());
    box->cancelButton()->click();
    // The deletion is deferred to the event loop, which this wait keeps running.
    EXPECT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }, 2000));
}

}  // namespace
}  // namespace kv::fluent
