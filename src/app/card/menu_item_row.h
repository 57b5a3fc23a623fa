#pragma once

#include <QWidget>

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kv {

namespace fluent {
class ComboBox;
class LineEdit;
class PushButton;
}  // namespace fluent

// Fills a task combo with the labels of ALL_TASKS (ids as values) and selects `taskId`; an id
// that is not there leaves the combo without a choice.
void fill_task_combo(fluent::ComboBox& combo, const std::string& taskId);
// The id chosen in a task combo, empty when none is chosen.
std::string chosen_task(const fluent::ComboBox& combo);

// One entry of a card's menu: its label and its task. A row made with an empty label follows its
// task's label until the label is edited by hand.
class MenuItemRow : public QWidget {
    Q_OBJECT
public:
    MenuItemRow(const std::string& label, const std::string& taskId, QWidget* parent = nullptr);

    // {"label": as typed, "task_id": chosen id or empty}.
    nlohmann::json get_data() const;

    fluent::LineEdit* labelEdit() const { return labelEdit_; }
    fluent::ComboBox* taskCombo() const { return taskCombo_; }
    fluent::PushButton* removeButton() const { return removeButton_; }
    bool followsTask() const { return followsTask_; }

signals:
    void removeRequested(kv::MenuItemRow* row);

private:
    fluent::LineEdit* labelEdit_;
    fluent::ComboBox* taskCombo_;
    fluent::PushButton* removeButton_;
    bool followsTask_;
};

}  // namespace kv
