#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

#include "fluent/setting_card.h"

namespace kv {

namespace fluent {
class ComboBox;
class SwitchButton;
}  // namespace fluent

// One combo entry: the text shown and the value stored.
using ComboEntry = std::pair<QString, nlohmann::json>;
using ComboEntries = std::vector<ComboEntry>;

// A switch on a boolean key with a combo for a second key, left of the switch. Building writes
// nothing: the combo selects the stored value's entry (none when nothing matches) before its
// handler is connected; a key that holds no boolean shows the switch off.
class SwitchComboSettingCard : public fluent::SettingCard {
    Q_OBJECT
public:
    SwitchComboSettingCard(const QIcon& icon, const QString& title, const QString& content, const QString& configname,
                           const QString& combo_configname, ComboEntries entries, QWidget* parent = nullptr);

    void setValue(bool isChecked);

    QString configname;
    QString combo_configname;
    fluent::ComboBox* comboBox;
    fluent::SwitchButton* switchButton;

private:
    void onCheckedChanged(bool checked);
    void onIndexChanged(int index);
    ComboEntries entries_;
    int written_index_ = -1;
};

// Team combo "1".."12" on a second key, stored as text.
class SwitchSettingCardTeam : public SwitchComboSettingCard {
    Q_OBJECT
public:
    SwitchSettingCardTeam(const QIcon& icon, const QString& title, const QString& content, const QString& configname,
                          const QString& team_configname, QWidget* parent = nullptr);
};

// Limit "1".."12" on merge_immersifier_limit, stored as a whole number: the runner reads the
// limit as one, and a text there would be taken for its default.
class SwitchSettingCardImmersifier : public SwitchComboSettingCard {
    Q_OBJECT
public:
    SwitchSettingCardImmersifier(const QIcon& icon, const QString& title, const QString& content,
                                 const QString& configname, QWidget* parent = nullptr);
};

// The two calyx types (shown translated, stored as the raw type) on
// activity_gardenofplenty_instance_type.
class SwitchSettingCardGardenofplenty : public SwitchComboSettingCard {
    Q_OBJECT
public:
    SwitchSettingCardGardenofplenty(const QIcon& icon, const QString& title, const QString& content,
                                    const QString& configname, QWidget* parent = nullptr);
};

// Weekdays "周一".."周日" stored as 1..7 on echo_of_war_start_day_of_week.
class SwitchSettingCardEchoofwar : public SwitchComboSettingCard {
    Q_OBJECT
public:
    SwitchSettingCardEchoofwar(const QIcon& icon, const QString& title, const QString& content,
                               const QString& configname, QWidget* parent = nullptr);
};

// "简洁" (brief) or "详细" (verbose) on a second key.
class SwitchSettingCardCloudGameStatus : public SwitchComboSettingCard {
    Q_OBJECT
public:
    SwitchSettingCardCloudGameStatus(const QIcon& icon, const QString& title, const QString& content,
                                     const QString& configname, const QString& status_configname,
                                     QWidget* parent = nullptr);
};

// The weekday entries shared with the expandable echo-of-war card.
ComboEntries weekday_entries();

}  // namespace kv
