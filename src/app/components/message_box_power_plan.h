#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <vector>

#include "app/components/infobar_cleanup.h"

class QHBoxLayout;
class QVBoxLayout;

namespace kv {

namespace fluent {
class ComboBox;
class EditableComboBox;
class PushButton;
class SpinBox;
}  // namespace fluent

// The queued instance runs: at most 8 rows of type, name and count (1..999), each movable up and
// deletable. Confirming checks every row and keeps the dialog open with an "输入错误" bar on the
// first invalid one.
class MessageBoxPowerPlan : public InfoBarClearingMessageBox {
    Q_OBJECT
public:
    static constexpr int kMaxPlans = 8;

    struct Row {
        QHBoxLayout* layout;
        fluent::ComboBox* typeCombo;
        fluent::EditableComboBox* nameCombo;
        fluent::SpinBox* countSpin;
        fluent::PushButton* upButton;
        fluent::PushButton* deleteButton;
    };

    // `content`: the stored list of [raw type, raw name, count]; other entries are skipped.
    MessageBoxPowerPlan(const QString& title, const nlohmann::json& content, QWidget* parent = nullptr);

    // Adds a row (shown type and name; count 0 counts as 1); refused with a warning bar at 8 rows.
    bool addRow(const QString& type = {}, const QString& name = {}, int count = 1);
    void moveUp(int index);
    void removeRow(int index);

    bool validate() override;
    // Raw [type, name, count] per row whose raw type and name are not empty and count is above 0.
    nlohmann::json get_plans() const;

    const std::vector<Row>& rows() const { return rows_; }
    fluent::PushButton* addButton() const { return addButton_; }

private:
    int indexOf(QObject* button) const;
    void fillNames(Row& row);
    void updateMoveButtons();
    void reserveRowWidth();
    QStringList entriesOf(const QString& type) const;

    nlohmann::ordered_json template_;
    QStringList types_;
    std::vector<Row> rows_;
    QVBoxLayout* rowsLayout_;
    fluent::PushButton* addButton_;
    // The name field's least width: less than its usual 320 px only where a row would not fit
    // the window otherwise (longer labels and entries in some languages).
    int nameLeast_ = 320;
};

}  // namespace kv
