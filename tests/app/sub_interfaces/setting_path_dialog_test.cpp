// The settings page's path picker through Qt's own open-file dialog (offscreen): cancelling or
// choosing the stored file writes nothing; a new script is written and shown.
#include <QFileDialog>
#include <QLabel>

#include <gtest/gtest.h>

#include <fstream>

#include "../card/card_test_support.h"
#include "app/common/file_chooser.h"
#include "app/sub_interfaces/setting_interface.h"
#include "app/ui_language.h"
#include "fluent/push_setting_card.h"
#include "module/localization/localization.h"

#include <QPushButton>

namespace kv {
namespace {

// Disabled: about one run in three never returns from Qt's dialog (it stays in its event loop
// after the answer), which would hold the suite until its time-out. The path pickers' writes are
// covered through the page's chooser by SettingPage.PathPickersWriteOnlyANewPath.
TEST(SettingPathDialog, DISABLED_TheFileDialogsAnswerDecidesTheWrite) {
    ui_language_now() = "zh_CN";
    load_language("zh_CN");
    set_file_chooser({});  // the real dialog
    test::CardStore store;
    test::TempDir files("korvell-picks");
    const std::string old_script = (files / "old.sh").string();
    const std::string new_script = (files / "new script.sh").string();
    std::ofstream(old_script) << "#!/bin/sh\n";
    std::ofstream(new_script) << "#!/bin/sh\n";
    store.config().set_value("script_path", old_script);
    SettingInterface page;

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
        test::answer_next_dialog<QFileDialog>([&](QFileDialog& dialog) {
            title = dialog.windowTitle();
            if (pick.file.empty()) {
                dialog.reject();
                return;
            }
            dialog.selectFile(QString::fromStdString(pick.file));
            QMetaObject::invokeMethod(&dialog, "accept");
        });
        page.scriptPathCard->button()->click();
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
