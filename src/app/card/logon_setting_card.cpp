/*
 * Shows and changes an autostart entry through a switch. The constructor asks whether the entry
 * exists and then connects the switch, whose changes create or delete the entry. After a failed
 * change the entry is asked for again, so the switch follows what exists and not what was clicked.
 */
#include "app/card/logon_setting_card.h"

#include <QHBoxLayout>

#include <exception>
#include <filesystem>

#include "app/card/card_config.h"
#include "fluent/info_bar.h"
#include "fluent/switch_button.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "utils/logon_task.h"

namespace kv {

// The program path is made absolute from the working directory at construction, so the entry does
// not depend on the directory it is started from.
StartKorvellRurodavirSwitchSettingCard::StartKorvellRurodavirSwitchSettingCard(const QIcon& icon, const QString& title,
                                                                               const QString& content, QWidget* parent)
    : fluent::SettingCard(icon, title, content, parent),
      task_name(QStringLiteral("StartKorvellRurodavir")),
      program_path(qs(std::filesystem::absolute("Korvell Launcher").string())),
      program_args(QStringLiteral("main")) {
    switchButton = new fluent::SwitchButton(this);
    bool exists = false;
    try {
        exists = is_task_exists(task_name.toStdString());
    } catch (const std::exception& e) {
        log().error(std::string("无法读取开机自启动项: ") + e.what());
        switchButton->setEnabled(false);
    }
    // Comes before the connection below, so showing the first state does not create or delete
    // anything.
    setValue(exists);
    hBoxLayout()->addWidget(switchButton, 0, Qt::AlignRight);
    hBoxLayout()->addSpacing(16);
    connect(switchButton, &fluent::SwitchButton::checkedChanged, this,
            &StartKorvellRurodavirSwitchSettingCard::onCheckedChanged);
}

void StartKorvellRurodavirSwitchSettingCard::setValue(bool isChecked) {
    show_switch_state(switchButton, isChecked);
}

void StartKorvellRurodavirSwitchSettingCard::onCheckedChanged(bool checked) {
    setValue(checked);
    try {
        if (checked)
            create_task(task_name.toStdString(), program_path.toStdString(), program_args.toStdString());
        else
            delete_task(task_name.toStdString());
    } catch (const std::exception& e) {
        log().error(std::string("开机自启动设置失败: ") + e.what());
        fluent::InfoBar::error(qs(kv::tr("开机自启动设置失败")), qs(e.what()), window(), 5000, true);
        // Assumes that the failed change did nothing; this guess stands only if the check below
        // throws as well.
        bool exists = !checked;
        try {
            exists = is_task_exists(task_name.toStdString());
        } catch (const std::exception&) {
        }
        setValue(exists);
    }
}

}  // namespace kv
