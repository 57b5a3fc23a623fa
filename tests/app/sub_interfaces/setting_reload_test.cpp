// The main window rebuilds the settings page when another program rewrites config.yaml: the new
// page shows the new value.
#include <QDateTime>
#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "../qt_wait.h"
#include "../recording_task_console.h"
#include "app/card/push_setting_card.h"
#include "app/main_window.h"
#include "app/sub_interfaces/setting_interface.h"
#include "app/ui_language.h"
#include "module/config/config.h"
#include "module/localization/localization.h"

namespace kv {
namespace {

TEST(SettingReload, AnOutsideWriteRebuildsThePageWithTheNewValue) {
    ui_language_now() = "zh_CN";
    load_language("zh_CN");
    // The test works on the process-wide store and its real file, so both values are kept here and
    // put back at the end.
    const nlohmann::json saved = cfg().get_value("echo_of_war_timestamp");
    const nlohmann::json savedUpdate = cfg().get_value("auto_update");
    cfg().set_value("auto_update", true);
    // A known start, so the label read below differs from the date written later.
    cfg().set_value("echo_of_war_timestamp", 0.0);
    {
        MainWindowHooks hooks;
        hooks.createTaskConsole = [](QWidget* parent) { return new test::RecordingTaskConsole(parent); };
        hooks.createSettingInterface = [](QWidget* parent) -> QWidget* { return new SettingInterface(parent); };
        hooks.configDebounceMs = 100;
        MainWindow window(std::nullopt, false, hooks);
        // Becomes null when the old page is destroyed, which tells a rebuilt page from an old one
        // that was merely updated.
        QPointer<QWidget> old = window.settingInterface();
        // Looks the page up again on each call, because a pointer kept from before the rebuild
        // would be stale.
        auto date_card = [&] {
            auto* page = qobject_cast<SettingInterface*>(window.settingInterface());
            return page ? qobject_cast<PushSettingCardDate*>(page->card("echo_of_war_timestamp")) : nullptr;
        };
        ASSERT_NE(date_card(), nullptr);
        const QString before = date_card()->contentLabel()->text();

        // Another program's store writes the file: 2026-01-15 04:00 local.
        const QDateTime moment(QDate(2026, 1, 15), QTime(4, 0));
        // A second store on the same file: cfg() hears nothing from it directly and can learn of
        // the change only through the file.
        Config other("./assets/config/version.txt", "./assets/config/config.example.yaml", "./config.yaml");
        other.set_value("echo_of_war_timestamp", static_cast<double>(moment.toSecsSinceEpoch()));
        // Waits for both halves of the rebuild, the old page gone and the new one offering its
        // card.
        ASSERT_TRUE(test::qt_wait_until([&] { return old.isNull() && date_card() != nullptr; }, 10000));
        EXPECT_EQ(date_card()->contentLabel()->text(), QStringLiteral("2026-01-15 04:00"));
        EXPECT_NE(date_card()->contentLabel()->text(), before);
    }
    // Restored after the block, when the window is gone and can no longer react to these writes.
    cfg().set_value("echo_of_war_timestamp", saved);
    cfg().set_value("auto_update", savedUpdate);
}

}  // namespace
}  // namespace kv
