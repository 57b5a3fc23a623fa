/*
 * Runs the close dialog with scripted presses, inspects picture dialogs without running them, and
 * removes info bars from a window. The close dialog is checked by its result, its action and the
 * choice it leaves in the shared configuration, which the fixture saves and restores. Info bars
 * are held by QPointer, which turns null on deletion, so the tests can wait for bars that are
 * destroyed later.
 */
#include "../qt_wait.h"
#include "app/components/infobar_cleanup.h"
#include "app/components/message_box_close_window.h"
#include "app/components/message_box_image.h"
#include "fluent/check_box.h"
#include "fluent/info_bar.h"
#include "fluent/push_button.h"
#include "module/config/config.h"

#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace kv {
namespace {

// The configuration outlives a single test. The stored action is kept as JSON, whatever its type,
// and TearDown() puts it back even when an assertion has ended the test early.
class CloseWindowBoxTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = cfg().get_value("close_window_action"); }
    void TearDown() override { cfg().set_value("close_window_action", saved_); }
    nlohmann::json saved_;
};

TEST_F(CloseWindowBoxTest, ActionAndStoredChoicePerButtonAndBox) {
    enum class Press { Yes, Cancel, Escape };
    struct Case {
        Press press;
        bool checked;
        const char* action;
        int result;
        const char* stored;
    };
    // A choice is stored only when the box is checked and a button is pressed. Cancel and Escape
    // both return Rejected, so the action is what tells "close the program" from "do nothing".
    const Case cases[] = {
        {Press::Yes, false, "minimize", QDialog::Accepted, "ask"},
        {Press::Yes, true, "minimize", QDialog::Accepted, "minimize"},
        {Press::Cancel, false, "close", QDialog::Rejected, "ask"},
        {Press::Cancel, true, "close", QDialog::Rejected, "close"},
        // Esc cancels: no action, nothing stored, even with the box checked.
        {Press::Escape, true, "", QDialog::Rejected, "ask"},
        {Press::Escape, false, "", QDialog::Rejected, "ask"},
    };
    QWidget host;
    host.resize(960, 640);
    host.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " checked " + std::to_string(c.checked));
        // Reset for each case: the second one stores "minimize", and the third expects "ask".
        cfg().set_value("close_window_action", "ask");
        MessageBoxCloseWindow box(&host);
        EXPECT_EQ(box.titleLabel()->text(), "关闭确认");
        EXPECT_EQ(box.contentLabel()->text(), "您希望如何处理程序?");
        EXPECT_EQ(box.yesButton()->text(), "最小化到托盘");
        EXPECT_EQ(box.cancelButton()->text(), "关闭程序");
        EXPECT_EQ(box.rememberCheckBox()->text(), "记住我的选择,下次不再询问");
        EXPECT_FALSE(box.rememberCheckBox()->isChecked());
        EXPECT_TRUE(box.action().isEmpty());
        // A bar still on show when the dialog ends is cleaned up with it.
        QPointer<fluent::InfoBar> bar = fluent::InfoBar::info("提示", "", &box, -1);
        // exec() blocks, so the press is queued beforehand and runs once the dialog's event loop
        // turns. The check box is set first because the press ends the dialog.
        QTimer::singleShot(0, &box, [&] {
            box.rememberCheckBox()->setChecked(c.checked);
            if (c.press == Press::Yes) box.yesButton()->click();
            if (c.press == Press::Cancel) box.cancelButton()->click();
            if (c.press == Press::Escape) QTest::keyClick(&box, Qt::Key_Escape);
        });
        EXPECT_EQ(box.exec(), c.result);
        EXPECT_EQ(box.action(), c.action);
        EXPECT_EQ(cfg().get_string("close_window_action"), c.stored);
        // The box is still alive here, so the bar's end comes from the dialog finishing and not
        // from its parent being destroyed.
        EXPECT_TRUE(test::qt_wait_until([&] { return bar.isNull(); }));
    }
}

TEST(MessageBoxImage, PictureUnderTheText) {
    QPixmap red(40, 30);
    red.fill(Qt::red);
    struct Case {
        const char* what;
        MessageBoxPicture image;
        bool hasLabel;
        QSize picture;
    };
    // Without an image there is no label at all, while an unreadable path still makes a label,
    // whose null pixmap has size 0 by 0. The paths are relative, so the test depends on the
    // working directory.
    const Case cases[] = {
        {"none", std::monostate{}, false, {}},
        {"picture", red, true, {40, 30}},
        {"path", QStringLiteral("./assets/app/images/sponsor.jpg"), true, {480, 320}},
        {"unreadable path", QStringLiteral("./assets/app/images/missing.jpg"), true, {0, 0}},
    };
    for (const Case& c : cases) {
        MessageBoxImage box("标题", "内容", c.image);
        // Fatal on a mismatch, because the lines below use the label whenever one is expected.
        ASSERT_EQ(box.imageLabel() != nullptr, c.hasLabel) << c.what;
        if (!c.hasLabel) continue;
        const QPixmap shown = box.imageLabel()->pixmap();
        EXPECT_EQ(shown.size(), c.picture) << c.what;
        EXPECT_EQ(box.imageLabel()->alignment(), Qt::AlignCenter);
        // Directly under the text block.
        EXPECT_EQ(box.textLayout()->indexOf(box.imageLabel()), box.textLayout()->count() - 1) << c.what;
    }
}

TEST(MessageBoxSupport, OneButtonAndThePicture) {
    MessageBoxSupport box("支持作者🥰", "谢谢", "./assets/app/images/sponsor.jpg");
    EXPECT_EQ(box.yesButton()->text(), "下次一定");
    EXPECT_TRUE(box.cancelButton()->isHidden());
    ASSERT_NE(box.imageLabel(), nullptr);
    // A label alone would not prove that the file was loaded, since an unreadable path gets one
    // too.
    EXPECT_FALSE(box.imageLabel()->pixmap().isNull());
}

TEST(CleanupInfobars, RemovesOnlyTheWidgetsOwnBars) {
    QWidget dialog;
    QWidget other;
    dialog.resize(400, 300);
    dialog.show();
    QPointer<fluent::InfoBar> a = fluent::InfoBar::info("甲", "", &dialog, -1);
    QPointer<fluent::InfoBar> b = fluent::InfoBar::warning("乙", "", &dialog, -1);
    QPointer<fluent::InfoBar> elsewhere = fluent::InfoBar::info("丙", "", &other, -1);
    _cleanup_infobars(&dialog);
    // Directly after the call the bar may be gone already or merely hidden; both are accepted, and
    // the deletion itself is awaited next.
    EXPECT_FALSE(a && a->isVisible());
    EXPECT_TRUE(test::qt_wait_until([&] { return a.isNull() && b.isNull(); }));
    // Checked after the wait, so a delayed deletion of the other window's bar would show up as
    // well.
    EXPECT_FALSE(elsewhere.isNull());
    _cleanup_infobars(nullptr);  // nothing to do, no failure
}

}  // namespace
}  // namespace kv
