#pragma once

#include <QVariantList>

#include <functional>

#include "fluent/message_box_base.h"

class QTableWidget;

namespace kv {

class LogInterface;

namespace fluent {
class ComboBox;
class PrimaryPushButton;
class PushButton;
}  // namespace fluent

// The timetable: a table of the records with add, edit, move up, delete and run-now, and the
// two policies. The list is saved whole through `save_callback` after every change (a callback
// that throws shows "错误" with its text, and the table then shows the configured list); the
// policies are written to the configuration at once.
class ScheduleManagerDialog : public fluent::MessageBoxBase {
    Q_OBJECT
public:
    using SaveCallback = std::function<void(const QVariantList&)>;

    ScheduleManagerDialog(LogInterface* console, QVariantList scheduled_tasks, SaveCallback save_callback);

    const QVariantList& tasks() const { return tasks_; }
    QTableWidget* table() const { return table_; }
    fluent::PushButton* addButton() const { return add_button_; }
    fluent::PushButton* editButton() const { return edit_button_; }
    fluent::PushButton* upButton() const { return up_button_; }
    fluent::PushButton* deleteButton() const { return delete_button_; }
    fluent::PrimaryPushButton* runButton() const { return run_button_; }
    fluent::ComboBox* conflictCombo() const { return conflict_combo_; }
    fluent::ComboBox* chainFailureCombo() const { return chain_combo_; }

    void addTask();
    void editTask();
    void moveUp();
    void deleteTask();
    void runNow();

private:
    void rebuildTable();
    void save();
    int selectedRow() const;
    void selectRow(int row);

    LogInterface* console_;
    QVariantList tasks_;
    SaveCallback save_;
    QTableWidget* table_ = nullptr;
    fluent::PushButton* add_button_ = nullptr;
    fluent::PushButton* edit_button_ = nullptr;
    fluent::PushButton* up_button_ = nullptr;
    fluent::PushButton* delete_button_ = nullptr;
    fluent::PrimaryPushButton* run_button_ = nullptr;
    fluent::ComboBox* conflict_combo_ = nullptr;
    fluent::ComboBox* chain_combo_ = nullptr;
};

// The rows' "名称" prefixes: true for a chained record that follows a time record directly or
// through other chained records.
std::vector<bool> chain_group_members(const QVariantList& records);

}  // namespace kv
