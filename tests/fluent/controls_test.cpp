/*
 * Drives the switch, combo boxes, spin boxes and line edit with clicks, key presses and direct
 * calls, then checks values, signals, geometry and style sheets. The fixture resets the theme
 * around each test because it is shared by the whole process and one test leaves it dark. Several
 * combo tests reach the drop-down through its view's window: it is a separate top-level widget
 * with a sheet and a lifetime of its own to check.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QIcon>
#include <QPixmap>
#include <QCompleter>
#include <QPointer>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTest>

#include "fluent/combo_box.h"
#include "fluent/double_spin_box.h"
#include "fluent/editable_combo_box.h"
#include "fluent/line_edit.h"
#include "fluent/push_button.h"
#include "fluent/spin_box.h"
#include "fluent/style_sheet_registry.h"
#include "fluent/switch_button.h"
#include "fluent/theme.h"
#include "qt_test_app.h"

namespace kv::fluent {
namespace {

class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because Qt needs its application object before any widget is made, and the
        // test bodies create theirs after this.
        test::qtTestApp();
        test::resetTheme();
    }
    void TearDown() override { test::resetTheme(); }
};

TEST_F(ControlsTest, SwitchTogglesOnClickAndSignalsOnlyRealChanges) {
    SwitchButton sw(QString::fromUtf8("关"));
    sw.resize(160, 30);
    sw.show();
    QSignalSpy spy(&sw, &SwitchButton::checkedChanged);
    QTest::mouseClick(&sw, Qt::LeftButton, {}, sw.indicatorRect().center());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy.at(0).at(0).toBool());
    EXPECT_TRUE(sw.isChecked());
    sw.setText(QString::fromUtf8("开"));  // the caller sets the text; the switch never changes it
    EXPECT_EQ(sw.text(), QString::fromUtf8("开"));
    sw.setChecked(true);  // no change, no signal
    EXPECT_EQ(spy.count(), 1);
    // The point is 5 px from the left edge and halfway down the 30 px height, well away from the
    // indicator on the right.
    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(5, 15));  // on the text: toggles too
    ASSERT_EQ(spy.count(), 2);
    EXPECT_FALSE(spy.at(1).at(0).toBool());
    QTest::mouseClick(&sw, Qt::RightButton, {}, sw.indicatorRect().center());
    EXPECT_EQ(spy.count(), 2) << "only the left button toggles";
}

TEST_F(ControlsTest, SwitchTextSitsLeftOfTheIndicator) {
    SwitchButton sw(QString::fromUtf8("开"));
    sw.resize(160, 30);
    sw.show();
    // Takes the first child widget found and treats it as the label. A child added ahead of it
    // would change what this test measures.
    QWidget* label = sw.findChild<QWidget*>();
    ASSERT_NE(label, nullptr);
    EXPECT_LT(label->geometry().right(), sw.indicatorRect().left());
}

TEST_F(ControlsTest, ComboStoresValuesAndFindsByValue) {
    ComboBox combo;
    combo.addItem(QString::fromUtf8("简体中文"), QStringLiteral("zh_CN"));
    combo.addItem(QString::fromUtf8("英语"), QStringLiteral("en_US"));
    combo.addItem(QString::fromUtf8("一"), 1);
    combo.addItem(QString::fromUtf8("文字一"), QStringLiteral("1"));
    struct Case {
        QVariant value;
        int index;
    };
    // The two entries for 1 differ only in type: the number must stop at index 2, while the text
    // has to pass over it and reach index 3. An invalid QVariant matches no entry, since each one
    // here was added with a value.
    const Case cases[] = {
        {QStringLiteral("en_US"), 1},
        {QStringLiteral("zh_CN"), 0},
        {1, 2},
        {QStringLiteral("1"), 3},  // a text "1" is not the number 1
        {QStringLiteral("fr_FR"), -1},
        {QVariant(), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(combo.findValue(c.value), c.index) << c.value.toString().toStdString();
    EXPECT_TRUE(combo.setCurrentValue(QStringLiteral("en_US")));
    EXPECT_EQ(combo.currentText(), QString::fromUtf8("英语"));
    EXPECT_EQ(combo.currentValue(), QVariant(QStringLiteral("en_US")));
    EXPECT_FALSE(combo.setCurrentValue(QStringLiteral("fr_FR")));
    // The selection made by the successful call above must survive the failed one.
    EXPECT_EQ(combo.currentIndex(), 1) << "an unknown value changes nothing";
    EXPECT_FALSE(combo.isEditable());
}

TEST_F(ControlsTest, ComboDropDownIsRestyledWhenShownAndStillPicksItems) {
    QWidget window;
    auto* combo = new ComboBox(&window);
    combo->addItem(QStringLiteral("one"), 1);
    combo->addItem(QStringLiteral("two"), 2);
    window.show();
    QWidget* popup = combo->view()->window();
    ASSERT_NE(popup, &window);
    const QString lightSheet = popup->styleSheet();
    ASSERT_FALSE(lightSheet.isEmpty());
    setTheme(Theme::Dark);  // not lazy: the visible combo now, its hidden list at its next show
    // A hidden list is only marked stale by the theme change. Its old sheet stays until showPopup,
    // which is why the next line expects the light one.
    EXPECT_TRUE(StyleSheetRegistry::instance().isStale(popup));
    EXPECT_EQ(popup->styleSheet(), lightSheet);
    combo->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return combo->view()->isVisible(); }, 2000));
    EXPECT_NE(popup->styleSheet(), lightSheet) << "restyled for the dark theme before it is seen";
    EXPECT_FALSE(StyleSheetRegistry::instance().isStale(popup));
    // Below or over the combo box, not somewhere else on the screen.
    const QRect at = QRect(combo->mapToGlobal(QPoint(0, 0)), combo->size());
    EXPECT_LT(std::abs(popup->geometry().left() - at.left()), 40);
    // The first entry added became the current one, so a single Down moves from "one" to "two" and
    // Return picks it, giving the value 2.
    QTest::keyClick(combo->view(), Qt::Key_Down);
    QTest::keyClick(combo->view(), Qt::Key_Return);
    EXPECT_EQ(combo->currentValue(), QVariant(2));
    EXPECT_FALSE(combo->view()->isVisible());
}

TEST_F(ControlsTest, ComboDropDownGoesWithItsCombo) {
    for (const bool editable : {false, true}) {
        // The two branches have different pointer types with no common one the compiler would
        // choose, so one is cast to the base class.
        QComboBox* combo = editable ? static_cast<QComboBox*>(new EditableComboBox) : new ComboBox;
        combo->addItem(QStringLiteral("one"));
        // QPointer turns null when the widget is destroyed, which makes the drop-down's end
        // visible without touching a dead object.
        QPointer<QWidget> popup = combo->view()->window();
        ASSERT_NE(popup.data(), combo);
        delete combo;
        // No events run after the delete, so the drop-down has to be destroyed together with the
        // combo box and not by a deferred deletion.
        EXPECT_TRUE(popup.isNull()) << "editable " << editable;
    }
}

TEST_F(ControlsTest, ComboDropDownIsWideEnoughForItsLongestEntry) {
    // A narrow combo box (a capped dialog field) with icons and more entries than the list shows:
    // the list grows until its longest entry fits beside the paddings and the scroll bar.
    for (const bool editable : {false, true}) {
        SCOPED_TRACE(editable ? "editable" : "plain");
        QWidget window;
        QComboBox* combo = editable ? static_cast<QComboBox*>(new EditableComboBox(&window))
                                    : static_cast<QComboBox*>(new ComboBox(&window));
        QPixmap square(32, 32);
        square.fill(Qt::darkCyan);
        combo->setIconSize(QSize(32, 32));
        for (int i = 0; i < 20; ++i) combo->addItem(QIcon(square), QString::fromUtf8("短%1").arg(i));
        combo->addItem(QIcon(square), QString::fromUtf8("开拓者•记忆 之 很长的名字"));
        // The cap holds the combo box at 150 px whatever its entries ask for, so a list that
        // merely copied its width would cut the long name.
        combo->setMaximumWidth(150);
        combo->resize(150, 32);
        window.resize(400, 300);
        window.show();
        combo->showPopup();
        ASSERT_TRUE(QTest::qWaitFor([&] { return combo->view()->isVisible(); }, 2000));
        QAbstractItemView* view = combo->view();
        // The viewport is what remains of the list beside the scroll bar and paddings, and the
        // column hint is the width the widest entry asks for.
        EXPECT_GE(view->viewport()->width(), view->sizeHintForColumn(0));
        EXPECT_GT(view->window()->width(), 150);
        // Closes the list before the window and its combo box go out of scope at the end of this
        // round.
        combo->hidePopup();
    }
}

TEST_F(ControlsTest, EditableComboValueIsTheTypedTextAndTypingAddsNoEntry) {
    EditableComboBox combo;
    combo.addItems({QStringLiteral("alpha"), QStringLiteral("beta")});
    // The completer knows "alpha" only, so "gamma" has to be kept as typed although nothing
    // completes it.
    combo.setCompleter(new QCompleter(QStringList{QStringLiteral("alpha")}, &combo));
    combo.show();
    // Adding entries to an empty combo box selects the first, so the field already reads "alpha";
    // without clearing it, the typed text would not stand alone.
    combo.lineEdit()->clear();
    QTest::keyClicks(combo.lineEdit(), QStringLiteral("gamma"));
    QTest::keyClick(combo.lineEdit(), Qt::Key_Return);
    EXPECT_EQ(combo.value(), QStringLiteral("gamma"));
    // An editable QComboBox by default appends the typed text as an entry on Return, so the count
    // of 2 shows that this is turned off.
    EXPECT_EQ(combo.count(), 2);
    combo.setCurrentIndex(1);
    EXPECT_EQ(combo.value(), QStringLiteral("beta"));
}

TEST_F(ControlsTest, SpinBoxesShowSpecialValueTextAndSuffix) {
    SpinBox spin;
    spin.setRange(0, 10);
    spin.setSuffix(QString::fromUtf8(" 次"));
    spin.setSpecialValueText(QString::fromUtf8("不限"));
    spin.setValue(0);
    // The special text replaces the whole display when the value equals the minimum, here 0, so
    // the suffix is absent too.
    EXPECT_EQ(spin.text(), QString::fromUtf8("不限"));
    spin.setValue(3);
    EXPECT_EQ(spin.text(), QString::fromUtf8("3 次"));

    DoubleSpinBox decimal;
    decimal.setRange(0.0, 2.0);
    decimal.setDecimals(1);
    decimal.setSingleStep(0.1);
    decimal.setSuffix(QStringLiteral(" s"));
    decimal.setSpecialValueText(QString::fromUtf8("关闭"));
    decimal.setValue(0.0);
    EXPECT_EQ(decimal.text(), QString::fromUtf8("关闭"));
    decimal.setValue(1.2);
    decimal.stepBy(1);
    // The spin box writes numbers in the locale's form, so the expected text swaps the point for
    // the locale's sign: "1,3 s" where a comma is used.
    EXPECT_EQ(decimal.text(), QStringLiteral("1.3 s").replace('.', QLocale().decimalPoint()));
}

TEST_F(ControlsTest, LineEditClearButtonShowsWithTextAndClears) {
    LineEdit edit;
    edit.setPlaceholderText(QString::fromUtf8("搜索"));
    edit.show();
    EXPECT_FALSE(edit.clearAction()->isVisible()) << "nothing to clear";
    QTest::keyClicks(&edit, QStringLiteral("abc"));
    EXPECT_TRUE(edit.clearAction()->isVisible());
    QSignalSpy changed(&edit, &QLineEdit::textChanged);
    edit.clearAction()->trigger();
    EXPECT_TRUE(edit.text().isEmpty());
    // Clearing must be one change: a single signal for three characters.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(edit.clearAction()->isVisible());
    edit.setClearButtonEnabled(false);
    edit.setText(QStringLiteral("x"));
    EXPECT_FALSE(edit.clearAction()->isVisible());
    edit.setClearButtonEnabled(true);
    edit.setReadOnly(true);
    // The action is triggered directly, without a click on its icon, so being read-only must hold
    // even then.
    edit.clearAction()->trigger();
    EXPECT_EQ(edit.text(), QStringLiteral("x")) << "a read-only edit is not cleared";
}

TEST_F(ControlsTest, KitControlsRegisterTheirSheet) {
    PrimaryPushButton primary(QStringLiteral("go"));
    EXPECT_TRUE(StyleSheetRegistry::instance().contains(&primary));
    // In a Qt style sheet a type selector writes the "::" of a namespace as "--", so
    // kv::fluent::PrimaryPushButton appears in this form.
    EXPECT_TRUE(primary.styleSheet().contains("kv--fluent--PrimaryPushButton"));
}

}  // namespace
}  // namespace kv::fluent
