/*
 * Shows one boolean config key as a switch card and, in the derived card, the time held by a
 * second key with a button that clears it. A toggle first passes the optional confirm hook, is
 * then shown and written, and is flipped back when the hook refuses or the write fails. The time
 * is read from the config again on each refresh, so the card keeps no copy of it.
 */
#include "app/card/switch_setting_card.h"

#include <QHBoxLayout>

#include <nlohmann/json.hpp>

#include <cmath>
#include <ctime>
#include <string>

#include "app/card/card_config.h"
#include "fluent/push_button.h"
#include "fluent/switch_button.h"
#include "module/config/config.h"
#include "module/localization/localization.h"

namespace kv {

// Takes a number, or a string that is a number as a whole; anything else leaves seconds at 0,
// which counts as not recorded. The flag is true only when a time was really formatted.
std::pair<QString, bool> format_config_timestamp(const std::string& configname) {
    const QString none = qs(kv::tr("未执行"));
    const nlohmann::json value = card_config().get_value(configname);
    double seconds = 0;
    if (value.is_number() && !value.is_boolean()) {
        seconds = value.get<double>();
    } else if (value.is_string()) {
        const std::string text = value.get<std::string>();
        char* end = nullptr;
        const double parsed = std::strtod(text.c_str(), &end);
        // strtod stops at the first character it cannot use, so "1700000000" is taken while
        // "1700000000x" leaves seconds at 0.
        if (!text.empty() && end && *end == '\0') seconds = parsed;
    }
    // Beyond year 9999 (and NaN) the local time cannot be written in four digits.
    if (!(seconds > 0) || seconds > 253402300799.0) return {none, false};
    const std::time_t t = static_cast<std::time_t>(std::floor(seconds));
    std::tm local{};
    if (!localtime_r(&t, &local)) return {none, false};
    char buf[32];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local) == 0) return {none, false};
    return {QString::fromLatin1(buf), true};
}

std::pair<QString, bool> build_timestamp_content(const QString& content, const QString& time_title,
                                                 const std::string& timestamp_configname) {
    const auto [text, exists] = format_config_timestamp(timestamp_configname);
    QStringList lines;
    if (!content.isEmpty()) lines << content;
    lines << time_title + qs(kv::colon()) + text;
    return {lines.join(QLatin1Char('\n')), exists};
}

SwitchSettingCard1::SwitchSettingCard1(const QIcon& icon, const QString& title, const QString& content,
                                       const QString& configname_, QWidget* parent)
    : fluent::SettingCard(icon, title, content, parent), configname(configname_) {
    switchButton = new fluent::SwitchButton(this);
    switchButton->setLayoutDirection(Qt::LeftToRight);
    const nlohmann::json stored = card_config().get_value(configname.toStdString());
    show_switch_state(switchButton, stored.is_boolean() && stored.get<bool>());
    hBoxLayout()->addWidget(switchButton, 0, Qt::AlignRight);
    hBoxLayout()->addSpacing(16);
    // Connected last, so showing the stored state above cannot reach onCheckedChanged and cause a
    // write.
    connect(switchButton, &fluent::SwitchButton::checkedChanged, this, &SwitchSettingCard1::onCheckedChanged);
}

void SwitchSettingCard1::setValue(bool isChecked) {
    show_switch_state(switchButton, isChecked);
}

// Both roll-backs use setValue, which only changes what is shown; the key keeps its earlier value
// because nothing was written or the write failed.
void SwitchSettingCard1::onCheckedChanged(bool checked) {
    if (confirm_ && !confirm_(checked)) {
        setValue(!checked);
        return;
    }
    setValue(checked);
    if (!write_setting(this, configname.toStdString(), checked)) setValue(!checked);
}

// The base class is built before the members, so its content line has to come from the constructor
// parameters.
TimestampSwitchSettingCard::TimestampSwitchSettingCard(const QIcon& icon, const QString& title, const QString& content,
                                                       const QString& configname_, const QString& timestamp_configname_,
                                                       const QString& time_title_, QWidget* parent)
    : SwitchSettingCard1(icon, title,
                         build_timestamp_content(content, time_title_, timestamp_configname_.toStdString()).first,
                         configname_, parent),
      timestamp_configname(timestamp_configname_),
      time_title(time_title_),
      base_content(content) {
    resetButton = new fluent::PushButton(qs(kv::tr("重置时间")), this);
    const int at = hBoxLayout()->indexOf(switchButton);
    hBoxLayout()->insertWidget(at, resetButton, 0, Qt::AlignRight);
    // The button takes the switch's old place and pushes it right: with the switch at 5, the
    // button lands at 5, the gap at 6 and the switch at 7.
    hBoxLayout()->insertSpacing(at + 1, 10);
    connect(resetButton, &QPushButton::clicked, this, &TimestampSwitchSettingCard::resetTimestamp);
    refreshTimestampContent();
}

void TimestampSwitchSettingCard::refreshTimestampContent() {
    const auto [text, exists] = build_timestamp_content(base_content, time_title, timestamp_configname.toStdString());
    setContent(text);
    resetButton->setEnabled(exists);
}

// A stored 0 reads back as not recorded, which also disables the button. The write's result is not
// needed, since the refresh shows whatever the key then holds.
void TimestampSwitchSettingCard::resetTimestamp() {
    write_setting(this, timestamp_configname.toStdString(), 0);
    refreshTimestampContent();
}

}  // namespace kv
