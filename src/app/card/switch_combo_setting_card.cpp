/*
 * Pairs an on/off switch with a drop-down list, each stored under its own config key. The base
 * class loads both values, connects the signals afterwards so that loading writes nothing, and
 * then writes each change as it happens. When a write fails, the control goes back to what it
 * showed before. The subclasses only supply the keys and the entries, which pair a displayed text
 * with the value stored for it.
 */
#include "app/card/switch_combo_setting_card.h"

#include <QHBoxLayout>

#include "app/card/card_config.h"
#include "fluent/combo_box.h"
#include "fluent/switch_button.h"
#include "module/config/config.h"
#include "module/localization/localization.h"

namespace kv {

namespace {

// "1".."12"; stored as the text, or as the whole number where the runner reads one.
ComboEntries numbered_entries(bool as_number) {
    ComboEntries entries;
    for (int i = 1; i <= 12; ++i)
        entries.emplace_back(QString::number(i), as_number ? nlohmann::json(i) : nlohmann::json(std::to_string(i)));
    return entries;
}

}  // namespace

// Monday is stored as 1 and Sunday as 7, one more than the table index. The static table holds the
// untranslated names and the translation happens on each call, so the texts follow the language
// current at that time.
ComboEntries weekday_entries() {
    static const char* const days[] = {tr_noop("周一"), tr_noop("周二"), tr_noop("周三"), tr_noop("周四"),
                                       tr_noop("周五"), tr_noop("周六"), tr_noop("周日")};
    ComboEntries entries;
    for (int i = 0; i < 7; ++i) entries.emplace_back(qs(kv::tr(days[i])), i + 1);
    return entries;
}

SwitchComboSettingCard::SwitchComboSettingCard(const QIcon& icon, const QString& title, const QString& content,
                                               const QString& configname_, const QString& combo_configname_,
                                               ComboEntries entries, QWidget* parent)
    : fluent::SettingCard(icon, title, content, parent),
      configname(configname_),
      combo_configname(combo_configname_),
      entries_(std::move(entries)) {
    comboBox = new fluent::ComboBox(this);
    switchButton = new fluent::SwitchButton(this);
    const nlohmann::json stored_switch = card_config().get_value(configname.toStdString());
    // A stored value that is no boolean shows the switch as off.
    show_switch_state(switchButton, stored_switch.is_boolean() && stored_switch.get<bool>());

    // Items are added in the order of entries_, so a combo index is also an index into entries_;
    // onIndexChanged relies on this.
    for (const auto& [text, value] : entries_) comboBox->addItem(text);
    const nlohmann::json stored = card_config().get_value(combo_configname.toStdString());
    // Stays -1 when no entry matches the stored value; if several match, the last one wins.
    int selected = -1;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (stored_value_matches(stored, entries_[i].second, true)) selected = static_cast<int>(i);
    // Needed even for -1: a QComboBox selects its first item when it is filled, which would show a
    // value that is not stored.
    comboBox->setCurrentIndex(selected);
    written_index_ = selected;

    hBoxLayout()->addWidget(comboBox, 0, Qt::AlignRight);
    hBoxLayout()->addSpacing(10);
    hBoxLayout()->addWidget(switchButton, 0, Qt::AlignRight);
    hBoxLayout()->addSpacing(16);

    connect(switchButton, &fluent::SwitchButton::checkedChanged, this, &SwitchComboSettingCard::onCheckedChanged);
    connect(comboBox, &QComboBox::currentIndexChanged, this, &SwitchComboSettingCard::onIndexChanged);
}

// Changes the display; the config is written in onCheckedChanged.
void SwitchComboSettingCard::setValue(bool isChecked) {
    show_switch_state(switchButton, isChecked);
}

// A switch has two states, so after a failed write the opposite of the new state is the one still
// stored.
void SwitchComboSettingCard::onCheckedChanged(bool checked) {
    setValue(checked);
    if (!write_setting(this, configname.toStdString(), checked)) setValue(!checked);
}

// An index of -1, sent when the selection is cleared, writes nothing. The combo box has already
// moved when this runs, so written_index_ keeps the last stored position: with 2 stored and a
// failed write of 5, it goes back to 2.
void SwitchComboSettingCard::onIndexChanged(int index) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return;
    if (write_setting(this, combo_configname.toStdString(), entries_[static_cast<std::size_t>(index)].second)) {
        written_index_ = index;
        return;
    }
    // The stored value did not change: show it again.
    const bool blocked = comboBox->blockSignals(true);
    // With signals on, this call would enter onIndexChanged again and try another write. The index
    // may be -1, which leaves the box without a selection.
    comboBox->setCurrentIndex(written_index_);
    comboBox->blockSignals(blocked);
}

// Stores the number as text: choosing 6 writes "6", not 6.
SwitchSettingCardTeam::SwitchSettingCardTeam(const QIcon& icon, const QString& title, const QString& content,
                                             const QString& configname, const QString& team_configname, QWidget* parent)
    : SwitchComboSettingCard(icon, title, content, configname, team_configname, numbered_entries(false), parent) {}

// Stores a whole number from 1 to 12, unlike the team card, and always under the same key; the
// caller chooses only the switch's key.
SwitchSettingCardImmersifier::SwitchSettingCardImmersifier(const QIcon& icon, const QString& title,
                                                           const QString& content, const QString& configname,
                                                           QWidget* parent)
    : SwitchComboSettingCard(icon, title, content, configname, QStringLiteral("merge_immersifier_limit"),
                             numbered_entries(true), parent) {}

// Only the displayed text is translated. The stored value is the untranslated name, so a change of
// language does not affect matching it on the next load.
SwitchSettingCardGardenofplenty::SwitchSettingCardGardenofplenty(const QIcon& icon, const QString& title,
                                                                 const QString& content, const QString& configname,
                                                                 QWidget* parent)
    : SwitchComboSettingCard(
          icon, title, content, configname, QStringLiteral("activity_gardenofplenty_instance_type"),
          {{qs(kv::tr("拟造花萼（金）")), "拟造花萼（金）"}, {qs(kv::tr("拟造花萼（赤）")), "拟造花萼（赤）"}},
          parent) {}

// The start day is stored as a number from 1 to 7 under a fixed key.
SwitchSettingCardEchoofwar::SwitchSettingCardEchoofwar(const QIcon& icon, const QString& title, const QString& content,
                                                       const QString& configname, QWidget* parent)
    : SwitchComboSettingCard(icon, title, content, configname, QStringLiteral("echo_of_war_start_day_of_week"),
                             weekday_entries(), parent) {}

// The config receives "brief" or "verbose" whatever the display language; here the caller supplies
// both keys.
SwitchSettingCardCloudGameStatus::SwitchSettingCardCloudGameStatus(const QIcon& icon, const QString& title,
                                                                   const QString& content, const QString& configname,
                                                                   const QString& status_configname, QWidget* parent)
    : SwitchComboSettingCard(icon, title, content, configname, status_configname,
                             {{qs(kv::tr("简洁")), "brief"}, {qs(kv::tr("详细")), "verbose"}}, parent) {}

}  // namespace kv
