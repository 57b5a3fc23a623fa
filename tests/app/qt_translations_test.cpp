// Qt's own dialogs speak the chosen UI language: the file dialog's labels and buttons.
#include "app/ui_language.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTest>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace kv {
namespace {

// Copies of the labels and button texts, kept after the dialog that showed them is gone. A field
// whose widget was not found stays empty, which the lookIn and cancel checks report as a mismatch.
struct FileDialogTexts {
    QString lookIn;
    QString fileName;
    QString open;
    QString cancel;
};

// The texts of a file dialog drawn by Qt itself (as on a desktop without a native one).
FileDialogTexts file_dialog_texts() {
    QFileDialog dialog(nullptr, QStringLiteral("x"));
    // A native dialog has no Qt child widgets to search, so this must be set before the lookups
    // below.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The accept mode decides which accept button the box holds: AcceptOpen gives it the Open
    // button read below.
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    FileDialogTexts texts;
    // The labels and the button box are private to QFileDialog and are reached by the object names
    // Qt gives them.
    if (auto* label = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"))) texts.lookIn = label->text();
    if (auto* label = dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"))) texts.fileName = label->text();
    if (auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
        if (auto* b = box->button(QDialogButtonBox::Open)) texts.open = b->text();
        if (auto* b = box->button(QDialogButtonBox::Cancel)) texts.cancel = b->text();
    }
    return texts;
}

TEST(QtTranslations, StandardDialogsFollowTheUiLanguage) {
    struct Case {
        const char* lang;
        const char* lookIn;  // a piece of the label's text
        const char* cancel;
    };
    // zh_CN stands first and last, so it is checked both as the first language installed and as a
    // switch back from English.
    const Case cases[] = {
        {"zh_CN", "查找范围", "取消"}, {"zh_TW", "尋找", "取消"},      {"ja_JP", "アドレス", "キャンセル"},
        {"ko_KR", "찾기", "취소"},     {"en_US", "Look in", "Cancel"}, {"zh_CN", "查找范围", "取消"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        // Installed before the dialog is built, because each new dialog takes its texts from the
        // translations present at that moment.
        EXPECT_TRUE(install_qt_translations(c.lang));
        const FileDialogTexts texts = file_dialog_texts();
        EXPECT_TRUE(texts.lookIn.contains(QString::fromUtf8(c.lookIn))) << texts.lookIn.toStdString();
        // The mnemonic mark is dropped before comparing, so "&Cancel" equals "Cancel". remove()
        // edits in place, hence the copy of the const text.
        EXPECT_EQ(QString(texts.cancel).remove(QLatin1Char('&')), QString::fromUtf8(c.cancel));
        // English is left out because these are its own correct words.
        if (std::string(c.lang) != "en_US") {
            EXPECT_FALSE(texts.fileName.contains(QStringLiteral("File name"))) << texts.fileName.toStdString();
            EXPECT_NE(QString(texts.open).remove(QLatin1Char('&')), QStringLiteral("Open"));
        }
    }
    // Back to English: the earlier language's translations are gone.
    install_qt_translations("en_US");
    EXPECT_EQ(file_dialog_texts().cancel.remove(QLatin1Char('&')), QStringLiteral("Cancel"));
}

// The type column of a Qt-drawn file dialog names a folder (Qt's catalogue leaves this word out)
// and a file's kind in the UI language.
TEST(QtTranslations, TheFileDialogsTypeColumnNamesFoldersAndFilesInTheUiLanguage) {
    test::TempDir dir("korvell-folder-kind");
    std::filesystem::create_directory(dir.path() / "pictures");
    // The content is plain text, so the PNG kind expected below has to come from the file's name.
    std::ofstream(dir.path() / "map.png") << "not really a picture";
    const QString folder = QString::fromStdString(dir.path().string());
    struct Case {
        const char* lang;
        const char* folder_kind;
        const char* png_kind;
    };
    // zh_TW returns after en_US, so a language is also checked when installed a second time.
    const Case cases[] = {{"zh_CN", "文件夹", "PNG 图像"},      {"zh_TW", "資料夾", "PNG 影像"},
                          {"ja_JP", "フォルダー", "PNG 画像"},  {"ko_KR", "폴더", "PNG 그림"},
                          {"en_US", "Folder", "PNG image"}, {"zh_TW", "資料夾", "PNG 影像"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        install_qt_translations(c.lang);
        QFileDialog dialog(nullptr, QStringLiteral("x"), folder);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        auto* model = dialog.findChild<QFileSystemModel*>();
        ASSERT_NE(model, nullptr);
        QString kind;
        QString png;
        // QFileSystemModel reads the folder in the background and adds rows through the event
        // loop, so the test keeps events running until both kinds are filled in, for at most 10
        // seconds.
        const bool listed = QTest::qWaitFor(
            [&] {
                // Column 2 is the model's type column. A path not listed yet gives an invalid
                // index and an empty text, which keeps the wait going.
                const QModelIndex row = model->index(folder + QStringLiteral("/pictures"), 2);
                kind = row.isValid() ? model->data(row).toString() : QString();
                const QModelIndex file = model->index(folder + QStringLiteral("/map.png"), 2);
                png = file.isValid() ? model->data(file).toString() : QString();
                return !kind.isEmpty() && !png.isEmpty();
            },
            10000);
        EXPECT_TRUE(listed) << "the folder or the file never showed in the dialog's list";
        EXPECT_EQ(kind.toStdString(), c.folder_kind);
        EXPECT_EQ(png.toStdString(), c.png_kind);
    }
    // Translations apply to the whole application, so English is put back for whatever test runs
    // next.
    install_qt_translations("en_US");
}

}  // namespace
}  // namespace kv
