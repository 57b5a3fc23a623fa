#pragma once

#include <QString>

#include "fluent/setting_card.h"

namespace kv {

namespace fluent {
class SwitchButton;
}

// Start at logon: the switch mirrors the autostart entry "StartKorvellRurodavir" that runs the
// launcher's own executable with "main". On creates the entry, off deletes it; the entry is the
// only stored state. When the autostart folder cannot be read the switch shows off, disabled. A
// failed create or delete is logged and shown, and the switch goes back to what really exists.
class StartKorvellRurodavirSwitchSettingCard : public fluent::SettingCard {
    Q_OBJECT
public:
    StartKorvellRurodavirSwitchSettingCard(const QIcon& icon, const QString& title, const QString& content = {},
                                           QWidget* parent = nullptr);

    void setValue(bool isChecked);

    QString task_name;
    QString program_path;
    QString program_args;
    fluent::SwitchButton* switchButton;

private:
    void onCheckedChanged(bool checked);
};

}  // namespace kv
