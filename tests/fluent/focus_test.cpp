// Keyboard focus in the kit: the masked dialog keeps the keyboard to itself (first field focused on
// show, Enter on a focused button presses that button, the window behind takes neither focus nor
// keys), and every focusable control draws a focus mark once reached by the keyboard, in both
// themes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "fluent/check_box.h"
#include "fluent/combo_box.h"
#include "fluent/editable_combo_box.h"
#include "fluent/focus_mark.h"
#include "fluent/kit_colors.h"
#include "fluent/line_edit.h"
#include "fluent/message_box.h"
#include "fluent/push_button.h"
#include "fluent/slider.h"
#include "fluent/spin_box.h"
#include "fluent/switch_button.h"
#include "fluent/theme.h"
#include "fluent/time_picker.h"
#include "fluent/tool_button.h"
#include "qt_test_app.h"

namespace kv::fluent {
namespace {

class KitFocusTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtTestApp();
        test::resetTheme();
        installFocusMarks();
        auto* layout = new QVBoxLayout(&window_);
        behind_ = new PushButton(QStringLiteral("behind"), &window_);
        layout->addWidget(behind_);
        layout->addStretch();
        window_.resize(900, 640);
        window_.show();
        window_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    }
    void TearDown() override { test::resetTheme(); }

    // Runs `box` modally; `act` is called once the dialog is up, from inside its event loop.
    static int runWith(MessageBoxBase& box, const std::function<void()>& act) {
        QTimer::singleShot(0, &box, [&box, act] {
            if (QTest::qWaitFor([&box] { return box.isVisible(); }, 2000)) act();
        });
        QTimer::singleShot(10000, &box, [&box] { box.done(-1); });  // bound: never hang the suite
        return box.exec();
    }

    // A message box with one text field above its buttons.
    struct Form {
        explicit Form(QWidget* parent) : box(QStringLiteral("t"), QStringLiteral("c"), parent) {
            field = new LineEdit(box.widget());
            box.textLayout()->addWidget(field);
        }
        MessageBox box;
        LineEdit* field;
    };

    QWidget window_;
    PushButton* behind_ = nullptr;
};

TEST_F(KitFocusTest, EnterPressesTheFocusedButtonAndOtherwiseYes) {
    struct Case {
        const char* name;
        std::function<QWidget*(Form&)> focus;  // where the focus is when Enter comes
        int result;
    };
    const Case cases[] = {
        {"field", [](Form& f) { return f.field; }, QDialog::Accepted},
        {"yes", [](Form& f) { return f.box.yesButton(); }, QDialog::Accepted},
        {"cancel", [](Form& f) { return f.box.cancelButton(); }, QDialog::Rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Form form(&window_);
        const int result = runWith(form.box, [&] {
            EXPECT_EQ(QApplication::focusWidget(), form.field) << "the first field takes the focus on show";
            c.focus(form)->setFocus(Qt::TabFocusReason);
            QTest::keyClick(window_.windowHandle(), Qt::Key_Return);
        });
        EXPECT_EQ(result, c.result);
    }
}

TEST_F(KitFocusTest, TheWindowBehindTakesNeitherFocusNorKeys) {
    Form form(&window_);
    int clicked = 0;
    QObject::connect(behind_, &QPushButton::clicked, [&] { ++clicked; });
    behind_->setFocus(Qt::OtherFocusReason);
    const int result = runWith(form.box, [&] {
        // Tab around the dialog: never the button behind it.
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(window_.windowHandle(), Qt::Key_Tab);
            EXPECT_TRUE(form.box.isAncestorOf(QApplication::focusWidget())) << "Tab " << i + 1;
        }
        // Focus given to the button behind (as a stray click would) comes back at once.
        behind_->setFocus(Qt::MouseFocusReason);
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.box.isAncestorOf(QApplication::focusWidget()); }, 1000));
        // A key meant for it does nothing; Esc meant for it cancels the dialog.
        QTest::keyClick(behind_, Qt::Key_Space);
        EXPECT_EQ(clicked, 0);
        EXPECT_TRUE(form.box.isVisible());
        QTest::keyClick(behind_, Qt::Key_Escape);
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(clicked, 0);
    EXPECT_EQ(QApplication::focusWidget(), behind_) << "the focus returns where it was";
}

// Shift+Tab goes back: Tab and then Shift+Tab return to the control where they started, from each
// control of a dialog, whether Shift+Tab comes as Tab with Shift or as Backtab (as X11 sends it).
TEST_F(KitFocusTest, ShiftTabGoesBackToTheControlTabLeft) {
    Form form(&window_);
    auto* check = new CheckBox(QStringLiteral("不再提示"), form.box.widget());
    form.box.textLayout()->addWidget(check);
    const int result = runWith(form.box, [&] {
        const std::vector<QWidget*> stops = {form.field, check, form.box.yesButton(), form.box.cancelButton()};
        for (const auto& [key, modifiers] :
             {std::pair{Qt::Key_Tab, Qt::ShiftModifier}, std::pair{Qt::Key_Backtab, Qt::ShiftModifier}}) {
            for (QWidget* start : stops) {
                SCOPED_TRACE(std::string(start->metaObject()->className()) +
                             (key == Qt::Key_Backtab ? " backtab" : " shift+tab"));
                start->setFocus(Qt::TabFocusReason);
                QTest::keyClick(window_.windowHandle(), Qt::Key_Tab);
                EXPECT_NE(QApplication::focusWidget(), start) << "Tab did not move";
                QTest::keyClick(window_.windowHandle(), key, modifiers);
                EXPECT_EQ(QApplication::focusWidget(), start) << "Shift+Tab did not come back";
            }
        }
        form.box.reject();
    });
    EXPECT_EQ(result, QDialog::Rejected);
}

// A dialog whose only control is its button: Tab marks that button.
TEST_F(KitFocusTest, TheOnlyButtonOfADialogIsMarkedByTab) {
    MessageBox box(QStringLiteral("t"), QStringLiteral("c"), &window_);
    box.hideCancelButton();
    const int result = runWith(box, [&] {
        EXPECT_EQ(QApplication::focusWidget(), box.yesButton());
        QTest::keyClick(window_.windowHandle(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), box.yesButton());
        QApplication::processEvents();
        QWidget* ring = nullptr;
        for (auto* w : box.findChildren<QWidget*>(QStringLiteral("kitFocusRing")))
            if (w->isVisible()) ring = w;
        ASSERT_NE(ring, nullptr) << "no focus mark after Tab";
        EXPECT_TRUE(ring->geometry().contains(box.yesButton()->geometry()));
        box.reject();
    });
    EXPECT_EQ(result, QDialog::Rejected);
}

// Pixels of `a` and `b` (same size) that differ clearly.
int differing(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p(a.pixel(x, y)), q(b.pixel(x, y));
            if (std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue()) > 90) ++n;
        }
    return n;
}

TEST_F(KitFocusTest, EveryControlShowsAFocusMarkWhenReachedByKeyboardInBothThemes) {
    struct Control {
        const char* name;
        std::function<QWidget*(QWidget*)> make;
        bool plainInside = false;
    };
    const Control controls[] = {
        {"push button", [](QWidget* p) { return new PushButton(QStringLiteral("按钮"), p); }},
        {"primary button", [](QWidget* p) { return new PrimaryPushButton(QStringLiteral("确定"), p); }},
        {"tool button", [](QWidget* p) { return new ToolButton(FluentIcon::Edit, p); }},
        {"combo box",
         [](QWidget* p) {
             auto* c = new ComboBox(p);
             c->addItems({QStringLiteral("一"), QStringLiteral("二")});
             return c;
         }},
        {"editable combo box",
         [](QWidget* p) {
             auto* c = new EditableComboBox(p);
             c->addItems({QStringLiteral("一"), QStringLiteral("二")});
             return c;
         }},
        {"line edit", [](QWidget* p) { return new LineEdit(p); }},
        {"spin box", [](QWidget* p) { return new SpinBox(p); }},
        {"time picker", [](QWidget* p) { return new TimePicker(p); }},
        {"switch", [](QWidget* p) { return new SwitchButton(QStringLiteral("开"), p); }, true},
        {"check box", [](QWidget* p) { return new CheckBox(QStringLiteral("记住"), p); }, true},
        {"slider", [](QWidget* p) { return new Slider(p); }},
    };
    for (const Theme theme : {Theme::Light, Theme::Dark}) {
        setTheme(theme);
        // The window's own background of the theme, which the transparent controls stand on.
        QPalette palette = window_.palette();
        palette.setColor(QPalette::Window, colors::windowBackground());
        window_.setPalette(palette);
        window_.setAutoFillBackground(true);
        for (const Control& c : controls) {
            SCOPED_TRACE(std::string(c.name) + (theme == Theme::Dark ? " dark" : " light"));
            QWidget* control = c.make(&window_);
            window_.layout()->addWidget(control);
            control->show();
            behind_->setFocus(Qt::MouseFocusReason);
            ASSERT_TRUE(QTest::qWaitFor([&] { return behind_->hasFocus(); }, 1000));
            // The control with the gap around it where its ring goes.
            const QRect around = control->geometry().adjusted(-4, -4, 4, 4);
            const QImage plain = window_.grab(around).toImage();
            control->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(QTest::qWaitFor([&] { return control->isAncestorOf(QApplication::focusWidget()) ||
                                                     control == QApplication::focusWidget(); },
                                        1000));
            QApplication::processEvents();
            const QImage focused = window_.grab(around).toImage();
            // A ring around the control: at least its width's worth of pixels change.
            EXPECT_GE(differing(plain, focused), control->width()) << "no visible focus mark";
            // Whole: marked on each of its four sides, outside the control.
            const QRect inner(4, 4, control->width(), control->height());
            const QRect sides[] = {QRect(0, 0, around.width(), 4), QRect(0, around.height() - 4, around.width(), 4),
                                   QRect(0, 0, 4, around.height()), QRect(around.width() - 4, 0, 4, around.height())};
            for (const QRect& side : sides) {
                EXPECT_GE(differing(plain.copy(side), focused.copy(side)), std::min(side.width(), side.height()))
                    << "no ring on the side at " << side.x() << "," << side.y();
            }
            // A control that shows no focus of its own draws the same inside its ring: no second
            // highlight behind its label, no ring over its box.
            if (c.plainInside) {
                EXPECT_EQ(differing(plain.copy(inner), focused.copy(inner)), 0) << "the mark covers the control";
            }
            delete control;
        }
    }
}

}  // namespace
}  // namespace kv::fluent
