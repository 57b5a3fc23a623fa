/*
 * Two setting cards that load values from the config, edit them in modal boxes and store them
 * through write_setting. The first keeps its map in memory as the starting value of the next box,
 * while the second reads its team and rules from the config for each edit. Cancelling a box leaves
 * both the config and the card as they were.
 */
#include "app/card/instance_setting_card.h"

#include <QHBoxLayout>

#include <cstdlib>

#include "app/card/card_config.h"
#include "app/components/message_box_instance.h"
#include "fluent/editable_combo_box.h"
#include "fluent/push_button.h"
#include "fluent/switch_button.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/notification/notify_text.h"

namespace kv {

PushSettingCardInstance::PushSettingCardInstance(const QString& text, const QIcon& icon, const QString& title,
                                                 const QString& configname, QWidget* parent)
    : CustomPushSettingCard(text, icon, title, configname,
                            qs(kv::tr("说明：清体力是根据选择的副本类型来判断，副本名称也会用于双倍活动")), parent),
      value_(card_config().get_value(configname.toStdString())) {
    connect(button, &QPushButton::clicked, this, &PushSettingCardInstance::edit);
}

void PushSettingCardInstance::edit() {
    MessageBoxInstance box(title, value_, window());
    if (box.exec() != QDialog::Accepted) return;
    // Starts empty, so the new value holds just the types the box offers; an older entry without a
    // combo box is dropped.
    nlohmann::json next = nlohmann::json::object();
    for (const auto& [type, combo] : box.comboBox_dict) {
        // The box works with display text, so both halves are turned back into raw names before
        // they are stored.
        const auto [raw_type, raw_name] =
            localization().instance_display_to_raw(type.toStdString(), combo->currentText().toStdString());
        next[raw_type] = raw_name;
    }
    // Moved only after a successful write; on failure value_ keeps the old map and the next box
    // opens with that.
    if (write_setting(this, configname.toStdString(), next)) value_ = std::move(next);
}

InstanceTeamSettingCard::InstanceTeamSettingCard(const QIcon& icon, const QString& title, const QString& content,
                                                 QWidget* parent)
    : fluent::SettingCard(icon, title, content, parent), title_(title) {
    button = new fluent::PushButton(qs(kv::tr("配置")), this);
    switchButton = new fluent::SwitchButton(this);
    const nlohmann::json enabled = card_config().get_value("instance_team_enable");
    // Anything but a boolean counts as off. The state is set before the signal is connected, so
    // showing it does not write it back.
    setValue(enabled.is_boolean() && enabled.get<bool>());
    hBoxLayout()->addWidget(button, 0, Qt::AlignRight);
    hBoxLayout()->addSpacing(10);
    hBoxLayout()->addWidget(switchButton, 0, Qt::AlignRight);
    hBoxLayout()->addSpacing(16);
    refreshContent();
    connect(switchButton, &fluent::SwitchButton::checkedChanged, this, [this](bool checked) {
        setValue(checked);
        // When the write fails the switch returns to the state it had before the click.
        if (!write_setting(this, "instance_team_enable", checked)) setValue(!checked);
    });
    connect(button, &QPushButton::clicked, this, &InstanceTeamSettingCard::edit);
}

void InstanceTeamSettingCard::setValue(bool isChecked) {
    show_switch_state(switchButton, isChecked);
}

void InstanceTeamSettingCard::refreshContent() {
    const nlohmann::json rules = card_config().get_value("instance_teams");
    const std::size_t count = rules.is_array() ? rules.size() : 0;
    setContent(count == 0 ? qs(kv::tr("为特定的副本配置队伍")) : qs(kv::trf("已配置 {} 项规则", count)));
}

void InstanceTeamSettingCard::edit() {
    const nlohmann::json stored = card_config().get_value("instance_team_number");
    int default_team = 3;
    if (stored.is_number_integer()) {
        default_team = stored.get<int>();
    } else if (stored.is_string()) {
        const std::string text = stored.get<std::string>();
        char* end = nullptr;
        const long value = std::strtol(text.c_str(), &end, 10);
        // The whole text must be a number: "5" gives 5, while "5a" stops at the letter and keeps
        // 3. Empty text needs its own check, because strtol then leaves end on the terminator as
        // if all had been read.
        if (!text.empty() && end && *end == '\0') default_team = static_cast<int>(value);
    }
    nlohmann::json rules = card_config().get_value("instance_teams");
    if (!rules.is_array()) rules = nlohmann::json::array();
    MessageBoxInstanceTeam box(title_, default_team, rules, window());
    if (box.exec() != QDialog::Accepted) return;
    // Stored as text, which the parsing above reads back. When this write fails the rules are not
    // written either.
    if (!write_setting(this, "instance_team_number", std::to_string(box.get_default_team()))) return;
    write_setting(this, "instance_teams", box.get_rules());
    refreshContent();
}

}  // namespace kv
