// The launcher's file choosing (offscreen): both choosers show Qt's own dialog (never the
// platform's), owned by the window of the widget that asks, in the kit's light or dark colours, and
// give back the file the user typed and confirmed, or nothing when cancelled.
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../card/card_test_support.h"
#include "app/common/file_chooser.h"
#include "fluent/theme.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

struct Seen {
    bool shown = false;
    QWidget* parent = nullptr;
    bool qtOwn = false;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    QString title;
    int windowLightness = -1;
    int baseLightness = -1;
};

// Records the dialog, then answers it as its user does once it is the active modal window: the
// path typed into the file-name field and the accept button, or "Cancel" for an empty path.
void answer(QFileDialog& dialog, const QString& path, Seen& seen) {
    seen.shown = true;
    seen.parent = dialog.parentWidget();
    seen.qtOwn = dialog.testOption(QFileDialog::DontUseNativeDialog);
    seen.mode = dialog.acceptMode();
    seen.title = dialog.windowTitle();
    seen.windowLightness = dialog.palette().color(QPalette::Window).lightness();
    seen.baseLightness = dialog.palette().color(QPalette::Base).lightness();
    const bool active = QTest::qWaitFor(
        [&] { return QApplication::activeModalWidget() == &dialog && dialog.isActiveWindow(); }, 10000);
    EXPECT_TRUE(active) << "the file dialog never became the active modal window";
    auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!box || !edit) {
        ADD_FAILURE() << "not Qt's own file dialog: no file-name field or buttons";
        dialog.reject();
        return;
    }
    if (path.isEmpty()) {
        QTest::mouseClick(box->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        return;
    }
    edit->setText(path);
    QPushButton* accept = box->button(dialog.acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save
                                                                                     : QDialogButtonBox::Open);
    ASSERT_NE(accept, nullptr);
    QTest::mouseClick(accept, Qt::LeftButton);
}

TEST(FileChooser, BothChoosersShowQtsOwnDialogOverTheWindowInTheKitsColours) {
    set_file_chooser({});
    test::TempDir files("korvell-chooser");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString((files / "qt").string()));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString((files / "qt").string()));
    const QString folder = QString::fromStdString(files.path().string());
    const QString existing = folder + QStringLiteral("/picture.png");
    std::ofstream((files / "picture.png").string()) << "png";

    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* inner = new QWidget(&window);
    column->addWidget(inner);
    auto* asking = new QPushButton(QStringLiteral("browse"), inner);
    window.resize(960, 640);
    window.show();

    const struct {
        const char* name;
        fluent::Theme theme;
        bool save;
        QString typed;  // empty: cancelled
        QString chosen;
    } cases[] = {
        {"open, light", fluent::Theme::Light, false, existing, existing},
        {"open, dark", fluent::Theme::Dark, false, existing, existing},
        {"open cancelled, dark", fluent::Theme::Dark, false, QString(), QString()},
        {"save, light", fluent::Theme::Light, true, folder + QStringLiteral("/new.json"),
         folder + QStringLiteral("/new.json")},
        {"save, dark", fluent::Theme::Dark, true, folder + QStringLiteral("/other.json"),
         folder + QStringLiteral("/other.json")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fluent::setTheme(c.theme);
        Seen seen;
        test::answer_next_dialog<QFileDialog>([&](QFileDialog& dialog) { answer(dialog, c.typed, seen); });
        const QString title = QStringLiteral("选择文件");
        const QString filter = QStringLiteral("Files (*.png *.json)");
        const QString got = c.save ? choose_save_file(asking, title, folder, filter)
                                   : choose_file(asking, title, folder, filter);
        ASSERT_TRUE(seen.shown);
        EXPECT_EQ(got, c.chosen);
        EXPECT_EQ(seen.parent, &window) << "owned by the asking widget's window";
        EXPECT_TRUE(seen.qtOwn) << "Qt's own dialog, not the platform's";
        EXPECT_EQ(seen.mode, c.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        EXPECT_EQ(seen.title, title);
        if (c.theme == fluent::Theme::Dark) {
            EXPECT_LT(seen.windowLightness, 80);
            EXPECT_LT(seen.baseLightness, 80);
        } else {
            EXPECT_GT(seen.windowLightness, 180);
            EXPECT_GT(seen.baseLightness, 180);
        }
    }
    fluent::setTheme(fluent::Theme::Light);
}

}  // namespace
}  // namespace kv
