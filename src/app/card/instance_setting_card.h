#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include "app/card/push_setting_card.h"

namespace kv {

namespace fluent {
class SwitchButton;
}

// The instance chosen per instance type (raw type to raw name), with its fixed note as content.
class PushSettingCardInstance : public CustomPushSettingCard {
    Q_OBJECT
public:
    PushSettingCardInstance(const QString& text, const QIcon& icon, const QString& title, const QString& configname,
                            QWidget* parent = nullptr);

private:
    void edit();
    nlohmann::json value_;
};

// Team rules by instance: "配置" opens the rules (read afresh each time), the switch turns them on.
class InstanceTeamSettingCard : public fluent::SettingCard {
    Q_OBJECT
public:
    InstanceTeamSettingCard(const QIcon& icon, const QString& title, const QString& content, QWidget* parent = nullptr);

    void setValue(bool isChecked);

    fluent::PushButton* button;
    fluent::SwitchButton* switchButton;

private:
    void edit();
    void refreshContent();
    QString title_;
};

}  // namespace kv
