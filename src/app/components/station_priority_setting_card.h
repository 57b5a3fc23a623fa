#pragma once

#include "fluent/setting_card.h"

namespace kv {

namespace fluent {
class PushButton;
class SwitchButton;
}  // namespace fluent

// The divergent universe's station order: a switch bound to `divergent_station_priority_enable`
// and a "配置" button opening the station dialog, which stores `divergent_station_priority` and
// `divergent_station_disabled` when confirmed. The content line is the status text.
class StationPrioritySettingCard : public fluent::SettingCard {
    Q_OBJECT
public:
    StationPrioritySettingCard(const QIcon& icon, const QString& title, const QString& content,
                               QWidget* parent = nullptr);

    // Shows `checked` on the switch and its text, without writing.
    void setValue(bool checked);
    void refreshStatus();

    fluent::PushButton* configButton;
    fluent::SwitchButton* switchButton;

private:
    void onCheckedChanged(bool checked);
    void openDialog();
};

}  // namespace kv
