#pragma once

#include <QIcon>
#include <QString>

#include <nlohmann/json.hpp>

#include "fluent/expand_setting_card.h"

namespace kv {

namespace fluent {
class CheckBox;
class SwitchButton;
}  // namespace fluent

// The auto-dialogue card of the tools page: a switch ("开" / "关") and four options in its
// fold-out, all checked when built. It writes no configuration and knows nothing of the engine:
// the page connects its two signals.
class AutoPlotSettingCard : public fluent::ExpandSettingCard {
    Q_OBJECT
public:
    AutoPlotSettingCard(const QIcon& icon, const QString& title, const QString& content = {},
                        QWidget* parent = nullptr);

    void setValue(bool checked);
    bool getSwitchState() const;
    // auto_skip, auto_click, auto_battle_detect_enable, auto_phone_detect_enable, in this order.
    nlohmann::ordered_json getOptions() const;

    fluent::SwitchButton* switchButton() const { return switchButton_; }
    fluent::CheckBox* autoSkipCheckBox() const { return autoSkipCheckBox_; }
    fluent::CheckBox* autoClickCheckBox() const { return autoClickCheckBox_; }
    fluent::CheckBox* autoBattleDetectCheckBox() const { return autoBattleDetectCheckBox_; }
    fluent::CheckBox* autoPhoneDetectCheckBox() const { return autoPhoneDetectCheckBox_; }

signals:
    void switchChanged(bool checked);
    void optionsChanged(const nlohmann::ordered_json& options);

private:
    fluent::SwitchButton* switchButton_;
    fluent::CheckBox* autoSkipCheckBox_;
    fluent::CheckBox* autoClickCheckBox_;
    fluent::CheckBox* autoBattleDetectCheckBox_;
    fluent::CheckBox* autoPhoneDetectCheckBox_;
};

}  // namespace kv
