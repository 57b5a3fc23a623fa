#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

#include "app/components/infobar_cleanup.h"

namespace kv {

namespace fluent {
class EditableComboBox;
class PushButton;
class SpinBox;
}  // namespace fluent

// The instance chosen for each instance type: one editable combo per type of the name table. A
// stored name no longer in the table shows the type's name, which is no entry, so the user must
// choose before confirming.
class MessageBoxInstance : public InfoBarClearingMessageBox {
    Q_OBJECT
public:
    MessageBoxInstance(const QString& title, const nlohmann::json& content, QWidget* parent = nullptr);

    bool validate() override;

    // Displayed type to its combo, in table order.
    std::vector<std::pair<QString, fluent::EditableComboBox*>> comboBox_dict;

private:
    nlohmann::ordered_json template_;
};

// Team rules by instance: the default team, and one row per rule (instance and team 1..12). A
// rule whose stored instance is no longer in the table keeps that raw name; a typed text that
// matches no entry is refused, so no rule silently takes another instance.
class MessageBoxInstanceTeam : public InfoBarClearingMessageBox {
    Q_OBJECT
public:
    struct Rule {
        QWidget* row;
        fluent::EditableComboBox* nameCombo;
        fluent::SpinBox* teamSpin;
        fluent::PushButton* deleteButton;
        QString keptName;  // a stored raw name the table no longer holds, kept while its text stays
    };

    MessageBoxInstanceTeam(const QString& title, int default_team, const nlohmann::json& teams,
                           QWidget* parent = nullptr);

    void addRule(const QString& raw_name = {}, int team = 3);
    void removeRule(int index);
    bool validate() override;

    int get_default_team() const;
    nlohmann::json get_rules() const;

    const std::vector<Rule>& rules() const { return rules_; }
    fluent::SpinBox* defaultSpin() const { return defaultSpin_; }
    fluent::PushButton* addButton() const { return addButton_; }

private:
    // The raw name of a rule's current text, empty when it matches no entry.
    QString rawNameOf(const Rule& rule) const;

    std::vector<std::pair<QString, QString>> entries_;  // shown text, raw instance name
    std::vector<Rule> rules_;
    class QVBoxLayout* rulesLayout_;
    fluent::SpinBox* defaultSpin_;
    fluent::PushButton* addButton_;
};

// "{display_type}-{display_name}" with a blank after the type unless it ends in "）" or "」" and
// before the name unless it begins with "（" or "「".
QString instance_rule_text(const QString& display_type, const QString& display_name);

}  // namespace kv
