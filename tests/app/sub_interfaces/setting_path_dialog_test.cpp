// The settings page's path picker through Qt's own open-file dialog (offscreen): cancelling or
// choosing the stored file writes nothing; a new script is written and shown.
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

#include "../card/card_test_support.h"
#include "app/common/file_chooser.h"
#include "app/sub_interfaces/setting_interface.h"
#include "app/ui_language.h"
#include "fluent/push_setting_card.h"
#include "module/localization/localization.h"

namespace kv {
namespace {

// Answers the open-file dialog as its user does, once it is shown in the active window with the
// focus in its file-name field (the dialog's event loop runs): "Cancel", or the path typed into the
// file-name field and "Open". While the field has the focus the dialog's selectFile() leaves its
// text alone and accept() then does nothing, so the answer goes through the field and the button.
// A dialog still open long after its answer is a failure, closed so the test ends.
void answer_like_its_user(QFileDialog& dialog, const std::string& file) {
    auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const bool active = QTest::qWaitFor(
        [&] { return dialog.isVisible() && dialog.isActiveWindow() && edit && edit->hasFocus(); }, 10000);
    EXPECT_TRUE(active) << "the file dialog never took the focus in the active window";
    QPushButton* open = box ? box->button(QDialogButtonBox::Open) : nullptr;
    QPushButton* cancel = box ? box->button(QDialogButtonBox::Cancel) : nullptr;
    QTimer::singleShot(15000, &dialog, [&dialog] {
        if (!dialog.isVisible()) return;
        ADD_FAILURE() << "the file dialog stayed open after its answer";
        dialog.reject();
    });
    if (!edit || !open || !cancel) {
        ADD_FAILURE() << "the file dialog has no file-name field or no Open/Cancel buttons";
        dialog.reject();
        return;
    }
    if (file.empty()) {
        QTest::mouseClick(cancel, Qt::LeftButton);
        return;
    }
    edit->setText(QString::fromStdString(file));
    EXPECT_TRUE(open->isEnabled()) << "Open is not offered for " << file;
    QTest::mouseClick(open, Qt::LeftButton);
}

TEST(SettingPathDialog, TheFileDialogsAnswerDecidesTheWrite) {
    ui_language_now() = "zh_CN";
    load_language("zh_CN");
    set_file_chooser({});  // the real dialog
    test::CardStore store;
    test::TempDir files("korvell-picks");
    // The dialog keeps its history and last folder in the user's Qt settings: here in the test's
    // own folder, so no earlier run (or a parallel one) decides where it opens.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString((files / "qt").string()));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString((files / "qt").string()));
    const std::string old_script = (files / "old.sh").string();
    const std::string new_script = (files / "new script.sh").string();
    std::ofstream(old_script) << "#!/bin/sh\n";
    std::ofstream(new_script) << "#!/bin/sh\n";
    store.config().set_value("script_path", old_script);
    SettingInterface page;
    // The program tab's cards are built when they are first asked for.
    ASSERT_EQ(page.card("script_path"), page.scriptPathCard);

    struct Pick {
        const char* name;
        std::string file;  // empty: cancelled
        bool written;
    };
    const Pick picks[] = {
        {"cancelled", "", false}, {"the stored file", old_script, false}, {"a new script", new_script, true}};
    for (const Pick& pick : picks) {
        SCOPED_TRACE(pick.name);
        const std::string before = store.bytes();
        QString title;
        bool answered = false;
        test::answer_next_dialog<QFileDialog>([&](QFileDialog& dialog) {
            title = dialog.windowTitle();
            answered = true;
            answer_like_its_user(dialog, pick.file);
        });
        page.scriptPathCard->button()->click();
        EXPECT_TRUE(answered);
        EXPECT_EQ(title, qs(kv::tr("脚本或程序路径")));
        if (pick.written) {
            EXPECT_EQ(store.stored("script_path"), pick.file);
            EXPECT_EQ(page.scriptPathCard->contentLabel()->text().toStdString(), pick.file);
        } else {
            EXPECT_EQ(store.bytes(), before);
            EXPECT_EQ(page.scriptPathCard->contentLabel()->text().toStdString(), old_script);
        }
    }
}

}  // namespace
}  // namespace kv
