/*
 * Builds fold-out cards whose header holds a switch, combo or button tied to a stored setting.
 * Constructors first show the stored value and connect the change handler afterwards, so opening a
 * page does not write settings back. A user's change then runs through write_setting, and the
 * card's own signal or the release check follows only when that succeeds. Folding is handled by
 * the common base, which delays the closed notification until the animation ends.
 */
#include "app/card/expandable_setting_card.h"

#include <QHBoxLayout>
#include <QVariantAnimation>

#include <nlohmann/json.hpp>

#include "app/card/card_config.h"
#include "app/card/switch_setting_card.h"
#include "app/update/update_thread.h"
#include "fluent/combo_box.h"
#include "fluent/push_button.h"
#include "fluent/switch_button.h"
#include "module/config/config.h"
#include "module/localization/localization.h"

namespace kv {

namespace {

// Fills a combo and selects the (last) entry equal to the stored value; no handler is connected
// yet, so nothing is written.
void fill_combo(fluent::ComboBox* combo, const ComboEntries& entries, const std::string& configname) {
    for (const auto& entry : entries) combo->addItem(entry.first);
    const nlohmann::json stored = card_config().get_value(configname);
    // Stays -1 when no entry matches, which leaves the combo without a selection instead of
    // showing a choice that is not stored.
    int selected = -1;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (stored_value_matches(stored, entries[i].second)) selected = static_cast<int>(i);
    // Needed even for -1, since a QComboBox selects its first item by itself when items are added
    // to an empty one.
    combo->setCurrentIndex(selected);
}

}  // namespace

// The argument is ignored and the call acts as a toggle: on an open card, even setExpand(true)
// closes it.
void ExpandableSettingCard::setExpand(bool /*isExpand*/) {
    if (!isExpand()) {
        // A close still animating no longer reports: the card is open again.
        if (pending_close_) disconnect(pending_close_);
        emit expandStateChanged(true);
        fluent::ExpandSettingCard::setExpand(true);
        return;
    }
    if (pending_close_) disconnect(pending_close_);
    fluent::ExpandSettingCard::setExpand(false);
    // Connected for one run only. The animation object is reused, so without the disconnect inside
    // the handler a later finish, including that of an opening, would report false again.
    pending_close_ = connect(expandAni(), &QVariantAnimation::finished, this, [this] {
        disconnect(pending_close_);
        emit expandStateChanged(false);
    });
}

ExpandableSwitchSettingCard::ExpandableSwitchSettingCard(const QString& configname_, const QIcon& icon,
                                                         const QString& title, const QString& content, QWidget* parent)
    : ExpandableSettingCard(icon, title, content, parent), configname(configname_) {
    switchButton = new fluent::SwitchButton(this);
    const nlohmann::json stored = card_config().get_value(configname.toStdString());
    // A missing or non-boolean value shows as off; testing the type first keeps get<bool>() from
    // throwing.
    show_switch_state(switchButton, stored.is_boolean() && stored.get<bool>());
    addWidget(switchButton);
    connect(switchButton, &fluent::SwitchButton::checkedChanged, this, &ExpandableSwitchSettingCard::onCheckedChanged);
}

void ExpandableSwitchSettingCard::setValue(bool isChecked) {
    show_switch_state(switchButton, isChecked);
}

bool ExpandableSwitchSettingCard::getSwitchState() const {
    return switchButton->isChecked();
}

// Runs after the switch has already moved, so a refusal has to move it back with
// setValue(!checked). The order is hook, write, signal: listeners of switchChanged hear only of
// values that were written.
void ExpandableSwitchSettingCard::onCheckedChanged(bool checked) {
    if (confirm_ && !confirm_(checked)) {
        setValue(!checked);
        return;
    }
    setValue(checked);
    if (!write_setting(this, configname.toStdString(), checked)) {
        setValue(!checked);
        return;
    }
    emit switchChanged(checked);
}

// The base class is built before this class's members, so the content line is computed from the
// constructor's parameters; timestamp_configname and time_title do not exist yet at that point.
ExpandableTimestampSwitchSettingCard::ExpandableTimestampSwitchSettingCard(const QString& configname,
                                                                           const QString& timestamp_configname_,
                                                                           const QIcon& icon, const QString& title,
                                                                           const QString& time_title_,
                                                                           const QString& content, QWidget* parent)
    : ExpandableSwitchSettingCard(
          configname, icon, title,
          build_timestamp_content(content, time_title_, timestamp_configname_.toStdString()).first, parent),
      timestamp_configname(timestamp_configname_),
      time_title(time_title_),
      base_content(content) {
    resetButton = new fluent::PushButton(qs(kv::tr("重置时间")), this);
    // The reset button stands left of the switch.
    headerLayout()->insertWidget(headerLayout()->indexOf(switchButton), resetButton);
    // The switch's position is looked up again because inserting the button has moved it by one.
    // The gap lands between the two.
    headerLayout()->insertSpacing(headerLayout()->indexOf(switchButton), 10);
    // The refresh runs whether or not the write succeeded, so the line and the button are worked
    // out anew from the key instead of assuming the reset took effect.
    connect(resetButton, &QPushButton::clicked, this, [this] {
        write_setting(this, timestamp_configname.toStdString(), 0);
        refreshTimestampContent();
    });
    refreshTimestampContent();
}

// Starts from base_content each time, not from the text on display, so repeated refreshes do not
// pile up time texts. The button can be pressed only while build_timestamp_content reports a time.
void ExpandableTimestampSwitchSettingCard::refreshTimestampContent() {
    const auto [text, exists] = build_timestamp_content(base_content, time_title, timestamp_configname.toStdString());
    setContent(text);
    resetButton->setEnabled(exists);
}

ExpandableComboBoxSettingCard::ExpandableComboBoxSettingCard(const QString& configname_, const QIcon& icon,
                                                             const QString& title, const QString& content,
                                                             ComboEntries entries, QWidget* parent)
    : ExpandableSettingCard(icon, title, content, parent), configname(configname_), entries_(std::move(entries)) {
    comboBox = new fluent::ComboBox(this);
    // Uses the member entries_, because the parameter was moved from in the initializer list.
    fill_combo(comboBox, entries_, configname.toStdString());
    addWidget(comboBox);
    // The combo's index is used directly as the index into entries_, so both must keep the same
    // order and length. The range check also drops the -1 that Qt sends when the selection is
    // cleared.
    connect(comboBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0 || index >= static_cast<int>(entries_.size())) return;
        if (!write_setting(this, configname.toStdString(), entries_[static_cast<std::size_t>(index)].second)) return;
        emit currentIndexChanged(index);
    });
}

ExpandableComboBoxSettingCardUpdateSource::ExpandableComboBoxSettingCardUpdateSource(
    const QString& configname_, const QIcon& icon, const QString& title, QWidget* main_window, const QString& content,
    ComboEntries entries, const QString& second_configname_, ComboEntries second_entries, QWidget* parent)
    : ExpandableSettingCard(icon, title, content, parent),
      configname(configname_),
      second_configname(second_configname_),
      main_window_(main_window) {
    // Sets up either combo in the same way. The handler captures list and key by value because it
    // runs long after the constructor's parameters are gone.
    auto bind = [this](fluent::ComboBox* combo, ComboEntries list, const QString& key) {
        combo->setMinimumWidth(110);
        fill_combo(combo, list, key.toStdString());
        addWidget(combo);
        connect(combo, &QComboBox::currentIndexChanged, this, [this, list, key](int index) {
            if (index < 0 || index >= static_cast<int>(list.size())) return;
            if (!write_setting(this, key.toStdString(), list[static_cast<std::size_t>(index)].second)) return;
            // Reached only after a successful write; a null window turns the check off while the
            // setting is still stored.
            if (main_window_) checkUpdate(main_window_);
        });
    };
    // Both a key and entries are needed for the second combo. Otherwise secondaryComboBox stays
    // null, so code using it must test it first.
    if (!second_configname.isEmpty() && !second_entries.empty()) {
        secondaryComboBox = new fluent::ComboBox(this);
        bind(secondaryComboBox, std::move(second_entries), second_configname);
    }
    comboBox = new fluent::ComboBox(this);
    bind(comboBox, std::move(entries), configname);
}

ExpandableComboBoxSettingCardInstanceType::ExpandableComboBoxSettingCardInstanceType(
    const QString& configname_, const QIcon& icon, const QString& title, const QString& content,
    const QStringList& texts, QWidget* parent)
    : ExpandableSettingCard(icon, title, content, parent), configname(configname_) {
    ComboEntries entries;
    // Each text serves as label and value; build() is then told to compare labels.
    for (const QString& text : texts) entries.emplace_back(text, text.toStdString());
    build(entries, false);
}

ExpandableComboBoxSettingCardInstanceType::ExpandableComboBoxSettingCardInstanceType(
    const QString& configname_, const QIcon& icon, const QString& title, const QString& content, ComboEntries entries,
    QWidget* parent)
    : ExpandableSettingCard(icon, title, content, parent), configname(configname_) {
    build(entries, true);
}

// The store holds the raw type while the combo shows translations, so the stored string is
// translated before comparing. With by_value the translation is matched against the entry's value,
// which lets a label carry extra text: an entry labelled "A (x)" with value "A" is selected when
// the stored type translates to "A". A stored value that is not a string selects nothing.
void ExpandableComboBoxSettingCardInstanceType::build(const ComboEntries& entries, bool by_value) {
    comboBox = new fluent::ComboBox(this);
    for (const auto& entry : entries) comboBox->addItem(entry.first);
    const nlohmann::json stored = card_config().get_value(configname.toStdString());
    if (stored.is_string()) {
        const std::string shown = kv::tr(stored.get<std::string>());
        int selected = -1;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const bool match =
                by_value ? entries[i].second == nlohmann::json(shown) : entries[i].first.toStdString() == shown;
            if (match) selected = static_cast<int>(i);
        }
        comboBox->setCurrentIndex(selected);
    } else {
        comboBox->setCurrentIndex(-1);
    }
    addWidget(comboBox);
    connect(comboBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0) return;
        // Goes back from the item's label, not from the entry's value, so the entries need not
        // outlive the constructor. A label that does not lead to a known raw name is neither
        // stored nor signalled.
        const std::string raw = localization().instance_display_to_raw(comboBox->itemText(index).toStdString());
        if (!localization().get_raw_instance_names().contains(raw)) return;
        if (!write_setting(this, configname.toStdString(), raw)) return;
        emit currentIndexChanged(index);
    });
}

ExpandableSwitchSettingCardEchoofwar::ExpandableSwitchSettingCardEchoofwar(const QString& configname, const QIcon& icon,
                                                                           const QString& title, const QString& content,
                                                                           QWidget* parent)
    : ExpandableSwitchSettingCard(configname, icon, title, content, parent) {
    comboBox = new fluent::ComboBox(this);
    const ComboEntries days = weekday_entries();
    for (const auto& day : days) comboBox->addItem(day.first);
    const nlohmann::json stored = card_config().get_value("echo_of_war_start_day_of_week");
    // The stored day counts from 1 and the combo from 0: a stored 3 selects index 2, and choosing
    // index 2 writes 3. Anything but an integer from 1 to 7 shows as day 1. The range is tested on
    // the long long, before the cast, so a huge number cannot shrink into a valid day.
    int day = 1;
    if (stored.is_number_integer() && stored.get<long long>() >= 1 && stored.get<long long>() <= 7)
        day = static_cast<int>(stored.get<long long>());
    comboBox->setCurrentIndex(day - 1);
    // The weekday combo stands left of the switch.
    headerLayout()->insertWidget(headerLayout()->indexOf(switchButton), comboBox);
    headerLayout()->insertSpacing(headerLayout()->indexOf(switchButton), 10);
    connect(comboBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0) return;
        if (!write_setting(this, "echo_of_war_start_day_of_week", index + 1)) return;
        emit currentIndexChanged(index);
    });
}

ExpandablePushSettingCard::ExpandablePushSettingCard(const QString& title, const QIcon& icon, const QString& content,
                                                     const QString& button_text, QWidget* parent)
    : ExpandableSettingCard(icon, title, content, parent) {
    button = new fluent::PrimaryPushButton(button_text, this);
    addWidget(button);
    // One signal is connected straight to another; the button's checked argument is dropped
    // because clicked() here takes none.
    connect(button, &QPushButton::clicked, this, &ExpandablePushSettingCard::clicked);
}

}  // namespace kv
