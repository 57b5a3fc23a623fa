#pragma once

#include <QString>

#include <functional>
#include <utility>

#include "fluent/setting_card.h"

namespace kv {

namespace fluent {
class PushButton;
class SwitchButton;
}  // namespace fluent

// The display text of the timestamp key `configname` ("%Y-%m-%d %H:%M" local, or "未执行") and
// whether a completion is recorded.
std::pair<QString, bool> format_config_timestamp(const std::string& configname);
// The content line of a timestamp card: the base content (when not empty), then
// "<time title>：<timestamp text>".
std::pair<QString, bool> build_timestamp_content(const QString& content, const QString& time_title,
                                                 const std::string& timestamp_configname);

// A switch bound to one boolean key; each toggle (a click or a change from code) writes at once.
// A key that holds no boolean shows off and is not written until toggled.
class SwitchSettingCard1 : public fluent::SettingCard {
    Q_OBJECT
public:
    // Asked before a toggle is written with the new state; false puts the switch back unwritten.
    using ConfirmHook = std::function<bool(bool checked)>;

    SwitchSettingCard1(const QIcon& icon, const QString& title, const QString& content, const QString& configname,
                       QWidget* parent = nullptr);

    void setValue(bool isChecked);
    void setConfirmHook(ConfirmHook hook) { confirm_ = std::move(hook); }

    QString configname;
    fluent::SwitchButton* switchButton;

private:
    void onCheckedChanged(bool checked);
    ConfirmHook confirm_;
};

// The switch with the completion time of a task on its content line and a "重置时间" button that
// writes 0 to the timestamp key.
class TimestampSwitchSettingCard : public SwitchSettingCard1 {
    Q_OBJECT
public:
    TimestampSwitchSettingCard(const QIcon& icon, const QString& title, const QString& content,
                               const QString& configname, const QString& timestamp_configname,
                               const QString& time_title, QWidget* parent = nullptr);

    void refreshTimestampContent();

    QString timestamp_configname;
    QString time_title;
    QString base_content;
    fluent::PushButton* resetButton;

private:
    void resetTimestamp();
};

}  // namespace kv
