// The launcher's file choosing (offscreen): both choosers show Qt's own dialog (never the
// platform's) drawn inside the window of the widget that asks, in the kit's masked dialog and its
// light or dark colours, and give back the file the user typed and confirmed, or nothing when
// cancelled (Cancel or Esc). A window too small for it gets the dialog as a window of its own.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "../card/card_test_support.h"
#include "app/common/file_chooser.h"
#include "app/common/file_dialog_box.h"
#include "app/ui_language.h"
#include "fluent/message_box.h"
#include "fluent/push_button.h"
#include "fluent/theme.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

// Filled by answer() while the chooser call is still running and read by the test after that call
// returns, so the checks need no live dialog. The window flags start as true and insideBox, qtOwn
// and shown as false, so a record that was never filled fails the checks on them.
struct Seen {
    bool shown = false;
    QWidget* parent = nullptr;
    bool boxIsWindow = true;
    bool dialogIsWindow = true;
    bool insideBox = false;
    QRect panel;  // in the asking window's coordinates
    QSize dialogSize;
    bool qtOwn = false;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    QString title;
    QString shownTitle;
    int windowLightness = -1;
    int baseLightness = -1;
    // Over the dialog's shown lists, fields, combos and buttons: the lightest and darkest
    // background they are drawn with.
    int partsLightest = -1;
    // The two extremes start just outside the 0 to 255 range of a lightness, so the first part
    // measured replaces both.
    int partsDarkest = 256;
    // Written only when a folder is typed first; for other rows it stays false and is not checked.
    bool stayedOpenInFolder = false;
};

// How the user answers: the path typed into the file-name field, then Qt's accept button, Enter,
// Qt's Cancel button or Esc.
enum class Answer { Button, Enter, Cancel, Escape };

// Records the dialog, then answers it as its user does once typing goes to its name field.
// `folderFirst`: a folder typed and entered first, which the dialog opens instead of accepting.
void answer(FileDialogBox& box, Answer how, const QString& folderFirst, const QString& path, Seen& seen) {
    // Everything is recorded before the first key or click, because answering may end the dialog
    // and its state could then no longer be read.
    QFileDialog& dialog = *box.fileDialog();
    seen.shown = true;
    seen.parent = box.parentWidget();
    // Either the box or its inner widget being top-level counts as a separate window, so the
    // in-window case has to hold for both.
    seen.boxIsWindow = box.isWindow() || box.widget()->isWindow();
    seen.dialogIsWindow = dialog.isWindow();
    seen.insideBox = box.widget()->isAncestorOf(&dialog);
    // Mapped into box.window(), which is the asking window when the box is drawn inside it. If the
    // box is a window of its own, the rectangle is in the box's own coordinates, and the test does
    // not compare it with the asking window.
    seen.panel = QRect(box.widget()->mapTo(box.window(), QPoint(0, 0)), box.widget()->size());
    seen.dialogSize = dialog.size();
    seen.qtOwn = dialog.testOption(QFileDialog::DontUseNativeDialog);
    seen.mode = dialog.acceptMode();
    seen.title = dialog.windowTitle();
    seen.shownTitle = box.titleLabel()->text();
    seen.windowLightness = dialog.palette().color(QPalette::Window).lightness();
    seen.baseLightness = dialog.palette().color(QPalette::Base).lightness();
    // The search is recursive, so parts nested in the dialog's inner frames are measured too.
    // isVisibleTo() leaves out those hidden within the dialog, whose colours the user does not
    // see.
    for (QWidget* part : dialog.findChildren<QWidget*>()) {
        if (!part->isVisibleTo(&dialog)) continue;
        // Stays -1 for widgets of other kinds, such as labels and plain containers, which are then
        // skipped instead of counting as black.
        int l = -1;
        // The palette role depends on the kind of widget: lists and fields paint their background
        // with Base, buttons and combos with Button. Reading one role for both would miss a wrong
        // colour in the other.
        if (qobject_cast<QAbstractItemView*>(part) || qobject_cast<QLineEdit*>(part))
            l = part->palette().color(QPalette::Base).lightness();
        else if (qobject_cast<QAbstractButton*>(part) || qobject_cast<QComboBox*>(part))
            l = part->palette().color(QPalette::Button).lightness();
        if (l < 0) continue;
        // Two extremes are enough to judge all the parts. With lightnesses 40, 60 and 200 the
        // lightest is 200, so one light button fails the dark check (below 80) even though the
        // others pass.
        seen.partsLightest = std::max(seen.partsLightest, l);
        seen.partsDarkest = std::min(seen.partsDarkest, l);
    }
    // These are the object names that Qt gives the children of its own widget-based dialog, so
    // finding them also confirms which dialog is shown.
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!buttons || !edit) {
        ADD_FAILURE() << "not Qt's own file dialog: no file-name field or buttons";
        // The chooser call is still waiting for an answer; rejecting lets it return so that the
        // test can report the failure.
        box.reject();
        return;
    }
    // QTest::keyClick delivers keys straight to the field whether or not it has focus. Only this
    // wait, of up to ten seconds, shows that a real user's typing would arrive there.
    const bool typing = QTest::qWaitFor([&] { return box.window()->isActiveWindow() && edit->hasFocus(); }, 10000);
    EXPECT_TRUE(typing) << "typing does not go to the file dialog's name field";
    if (!folderFirst.isEmpty()) {
        edit->setText(folderFirst);
        QTest::keyClick(edit, Qt::Key_Return);
        // Compared as QDir and not as text, so a trailing slash or another spelling of the same
        // folder does not matter. Visibility is read right after Enter to show that the folder was
        // not taken as the answer.
        seen.stayedOpenInFolder = box.isVisible() && QDir(dialog.directory()) == QDir(folderFirst);
    }
    switch (how) {
        // Cancel and Esc return without typing the path, so the typed value of a cancelled row
        // never reaches the dialog.
        case Answer::Cancel:
            QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
            return;
        case Answer::Escape:
            QTest::keyClick(edit, Qt::Key_Escape);
            return;
        case Answer::Enter:
            edit->setText(path);
            QTest::keyClick(edit, Qt::Key_Return);
            return;
        // The standard button differs by mode: a saving dialog has Save, an opening one Open, and
        // button() returns null for a button the box lacks.
        case Answer::Button: {
            edit->setText(path);
            QPushButton* accept = buttons->button(
                dialog.acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save : QDialogButtonBox::Open);
            ASSERT_NE(accept, nullptr);
            QTest::mouseClick(accept, Qt::LeftButton);
            return;
        }
    }
}

// Each row gets a new window and a new record, and goes through one blocking chooser call that the
// callback armed beforehand answers. The checks that depend on size, mode or theme branch on the
// row's own fields.
TEST(FileChooser, BothChoosersShowQtsOwnDialogOverTheWindowInTheKitsColours) {
    set_file_chooser({});
    test::TempDir files("korvell-chooser");
    // Qt's file dialog keeps its state, such as the last folder, in user-scope settings. Pointing
    // both formats into the temporary folder keeps a developer's own state from influencing the
    // rows.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString((files / "qt").string()));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString((files / "qt").string()));
    const QString folder = QString::fromStdString(files.path().string());
    const QString existing = folder + QStringLiteral("/picture.png");
    // The stream is a temporary, closed at the end of this statement, so the file is on disk
    // before a dialog looks for it. Opening needs a file that exists.
    std::ofstream((files / "picture.png").string()) << "png";
    const QString sub = folder + QStringLiteral("/sub");
    // The folder must exist before the dialog runs, or typing its path in the saving row would
    // name a new file instead of entering it.
    ASSERT_TRUE(QDir().mkpath(sub));

    // The small window is below the 520 by 340 that every row demands of the file dialog, so the
    // dialog cannot fit inside it; the usual one leaves ample room.
    const QSize small(420, 320), usual(960, 640);
    const struct {
        const char* name;
        QSize window;
        fluent::Theme theme;
        bool save;
        Answer how;
        QString folderFirst;
        // May be relative, and then resolves against the folder the dialog shows: after entering
        // sub, "named.json" gives sub/named.json and not a file in the starting folder.
        QString typed;
        QString chosen;  // empty: cancelled
    } cases[] = {
        {"open, light", usual, fluent::Theme::Light, false, Answer::Button, {}, existing, existing},
        {"open, dark", usual, fluent::Theme::Dark, false, Answer::Button, {}, existing, existing},
        {"open by Enter", usual, fluent::Theme::Dark, false, Answer::Enter, {}, existing, existing},
        {"open cancelled, dark", usual, fluent::Theme::Dark, false, Answer::Cancel, {}, existing, {}},
        {"open, Esc", usual, fluent::Theme::Light, false, Answer::Escape, {}, existing, {}},
        {"save, light",
         usual,
         fluent::Theme::Light,
         true,
         Answer::Button,
         {},
         folder + QStringLiteral("/new.json"),
         folder + QStringLiteral("/new.json")},
        {"save, dark",
         usual,
         fluent::Theme::Dark,
         true,
         Answer::Button,
         {},
         folder + QStringLiteral("/other.json"),
         folder + QStringLiteral("/other.json")},
        {"save by Enter after entering a folder", usual, fluent::Theme::Light, true, Answer::Enter, sub,
         QStringLiteral("named.json"), sub + QStringLiteral("/named.json")},
        {"save, Esc", usual, fluent::Theme::Dark, true, Answer::Escape, {}, folder + QStringLiteral("/x.json"), {}},
        {"open from a small window", small, fluent::Theme::Dark, false, Answer::Button, {}, existing, existing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the window and dialog are built, so both are created under the row's theme.
        fluent::setTheme(c.theme);
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        // The button sits two levels below the window. A dialog parented to the button or to this
        // inner widget would therefore fail the later check that its parent is the window itself.
        auto* inner = new QWidget(&window);
        column->addWidget(inner);
        auto* asking = new QPushButton(QStringLiteral("browse"), inner);
        window.resize(c.window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        Seen seen;
        // Must be armed before the chooser is called, since that call does not return until the
        // dialog is answered. Capturing by reference works because the callback runs during the
        // call, while the row and the record are alive.
        test::answer_next_dialog<FileDialogBox>(
            [&](FileDialogBox& box) { answer(box, c.how, c.folderFirst, c.typed, seen); });
        const QString title = QStringLiteral("选择文件");
        const QString filter = QStringLiteral("Files (*.png *.json)");
        const QString got =
            c.save ? choose_save_file(asking, title, folder, filter) : choose_file(asking, title, folder, filter);
        // Stops here if no dialog came up, as the remaining checks would only compare defaults.
        ASSERT_TRUE(seen.shown);
        // QString compares by content, so a cancelled row's null string matches any empty result,
        // null or not.
        EXPECT_EQ(got, c.chosen);
        if (!c.folderFirst.isEmpty()) {
            EXPECT_TRUE(seen.stayedOpenInFolder) << "a typed folder is entered";
        }
        EXPECT_TRUE(seen.qtOwn) << "Qt's own dialog, not the platform's";
        EXPECT_FALSE(seen.dialogIsWindow) << "the file dialog is a plain widget of the panel";
        EXPECT_TRUE(seen.insideBox);
        EXPECT_GE(seen.dialogSize.width(), 520);
        EXPECT_GE(seen.dialogSize.height(), 340);
        if (c.window == small) {
            // No room for a usable file dialog: a window of its own, as large as it needs.
            EXPECT_EQ(seen.parent, nullptr);
            EXPECT_TRUE(seen.boxIsWindow);
        } else {
            EXPECT_EQ(seen.parent, &window) << "drawn in the asking widget's window";
            EXPECT_FALSE(seen.boxIsWindow) << "not a window of its own";
            // Containing a rectangle means containing all of it, so a panel that sticks out on a
            // single side fails.
            EXPECT_TRUE(window.rect().contains(seen.panel))
                << "the panel lies outside the window: " << seen.panel.x() << "," << seen.panel.y() << " "
                << seen.panel.width() << "x" << seen.panel.height();
            // Multiplying before dividing matters in integer arithmetic: 960 * 6 / 10 is 576 and
            // 640 * 6 / 10 is 384, whereas 6 / 10 on its own would be 0.
            EXPECT_GE(seen.panel.width(), window.width() * 6 / 10) << "the panel uses the window's room";
            EXPECT_GE(seen.panel.height(), window.height() * 6 / 10) << "the panel uses the window's room";
        }
        EXPECT_EQ(seen.mode, c.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        EXPECT_EQ(seen.title, title);
        EXPECT_EQ(seen.shownTitle, title);
        // The bounds 80 and 180 leave a gap between them, so a middling grey passes as neither
        // dark nor light.
        if (c.theme == fluent::Theme::Dark) {
            EXPECT_LT(seen.windowLightness, 80);
            EXPECT_LT(seen.baseLightness, 80);
            EXPECT_LT(seen.partsLightest, 80) << "a list, field, combo or button of the dialog is light";
        } else {
            EXPECT_GT(seen.windowLightness, 180);
            EXPECT_GT(seen.baseLightness, 180);
            EXPECT_GT(seen.partsDarkest, 180) << "a list, field, combo or button of the dialog is dark";
        }
    }
    // The theme is global to the process, so it is put back for the tests that run after this one.
    fluent::setTheme(fluent::Theme::Light);
}

// The asking window destroyed while its file dialog is open (the launcher quitting from its tray,
// say): the chooser gives nothing back and the dialog, gone with the window, is not deleted again.
TEST(FileChooser, AWindowDestroyedUnderItsFileDialogGivesNothing) {
    set_file_chooser({});
    for (const bool save : {false, true}) {
        SCOPED_TRACE(save ? "save" : "open");
        // On the heap because the callback deletes it in the middle of the chooser call; after
        // that neither the window nor its button may be touched.
        auto* window = new QWidget;
        auto* asking = new QPushButton(QStringLiteral("browse"), window);
        window->resize(960, 640);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // QPointer becomes null when its object is destroyed, so the fate of the box can be
        // checked without using a dangling pointer.
        QPointer<FileDialogBox> seen;
        // Runs inside the chooser call. Deleting the window also deletes its children, among them
        // the button that was passed in, so the chooser resumes with its asking widget gone.
        test::answer_next_dialog<FileDialogBox>([&](FileDialogBox& box) {
            seen = &box;
            delete window;
        });
        const QString got = save ? choose_save_file(asking, QStringLiteral("保存"), QString(), QString())
                                 : choose_file(asking, QStringLiteral("打开"), QString(), QString());
        EXPECT_TRUE(got.isEmpty());
        EXPECT_TRUE(seen.isNull()) << "the dialog outlived its window";
    }
}

// Replacing a file that exists is asked in the kit's message box in the same window, in the UI
// language: declining keeps the file dialog open, agreeing gives the file.
TEST(FileChooser, ReplacingAFileIsAskedInTheWindow) {
    set_file_chooser({});
    // The question's wording is checked for a Chinese phrase below, so the language is fixed
    // first; the last line of the test switches to English.
    install_qt_translations("zh_CN");
    test::TempDir files("korvell-chooser-ask");
    const QString folder = QString::fromStdString(files.path().string());
    const QString existing = folder + QStringLiteral("/flow.json");
    std::ofstream((files / "flow.json").string()) << "{}";

    struct Asked {
        bool shown = false;
        bool isWindow = true;
        QWidget* window = nullptr;
        QString text;
    };
    // Answers the next message box with yes or cancel and records what it showed.
    auto answer_box = [](Asked& asked, bool yes) {
        // The flag is copied because it is a parameter of the outer lambda and is gone when the
        // callback runs. The record is captured by reference and must outlive the dialog.
        test::answer_next_dialog<fluent::MessageBox>([&asked, yes](fluent::MessageBox& box) {
            asked.shown = true;
            asked.isWindow = box.isWindow() || box.widget()->isWindow();
            asked.window = box.window();
            // A box without a content label records an empty text, which then fails the wording
            // checks instead of crashing here.
            asked.text = box.contentLabel() ? box.contentLabel()->text() : QString();
            // The two buttons have different types, so one is cast to the common base to give the
            // conditional expression a single type.
            QTest::mouseClick(yes ? static_cast<QAbstractButton*>(box.yesButton()) : box.cancelButton(),
                              Qt::LeftButton);
        });
    };

    QWidget window;
    auto* asking = new QPushButton(QStringLiteral("browse"), &window);
    window.resize(960, 640);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Asked declined, agreed;
    bool stayedOpen = false;
    // Qt's own question, a window of its own, is closed (and counted) so that the test ends.
    int ownQuestions = 0;
    // The timer keeps firing inside the event loop of a modal question, which would otherwise
    // block the click on Save with nobody to answer it.
    QTimer closeOwnQuestions;
    closeOwnQuestions.setInterval(20);
    QObject::connect(&closeOwnQuestions, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* question = qobject_cast<QMessageBox*>(w); question && question->isVisible()) {
                ++ownQuestions;
                question->reject();
            }
    });
    closeOwnQuestions.start();
    test::answer_next_dialog<FileDialogBox>([&](FileDialogBox& box) {
        QFileDialog& dialog = *box.fileDialog();
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ASSERT_TRUE(edit && buttons);
        QPushButton* save = buttons->button(QDialogButtonBox::Save);
        ASSERT_NE(save, nullptr);
        // The text is set once and serves both clicks: declining is expected to leave the dialog
        // open with the same name, so the second click asks about the same file.
        edit->setText(existing);
        // Armed before the click, since the question comes up while the click is being handled.
        // The visibility read between the two rounds therefore shows the state after declining and
        // before agreeing.
        answer_box(declined, false);
        QTest::mouseClick(save, Qt::LeftButton);
        stayedOpen = box.isVisible();
        answer_box(agreed, true);
        QTest::mouseClick(save, Qt::LeftButton);
        if (box.isVisible()) box.reject();  // agreeing did not end it
    });
    const QString got = choose_save_file(asking, QStringLiteral("导出"), folder, QString());
    closeOwnQuestions.stop();
    EXPECT_EQ(ownQuestions, 0) << "Qt asked in a message box of its own";
    // Checked first, because without a recorded question the window and text below would be mere
    // defaults.
    ASSERT_TRUE(declined.shown) << "replacing the file was not asked in the window";
    EXPECT_FALSE(declined.isWindow) << "the question is a window of its own";
    EXPECT_EQ(declined.window, &window) << "the question is drawn in the asking window";
    EXPECT_TRUE(declined.text.contains(QStringLiteral("flow.json"))) << declined.text.toStdString();
    EXPECT_TRUE(declined.text.contains(QStringLiteral("已存在"))) << declined.text.toStdString();
    EXPECT_TRUE(stayedOpen) << "declining closed the file dialog";
    ASSERT_TRUE(agreed.shown);
    EXPECT_EQ(got, existing) << "agreeing gives the file";
    install_qt_translations("en_US");
}

}  // namespace
}  // namespace kv
