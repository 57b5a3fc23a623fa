#pragma once

#include <QVariantList>
#include <QVariantMap>

#include <optional>

#include "fluent/message_box_base.h"

class QLabel;

namespace kv {

class SpecialPrograms;

namespace fluent {
class CheckBox;
class ComboBox;
class LineEdit;
class PushButton;
class SpinBox;
class TimePicker;
class ToolButton;
}  // namespace fluent

// The form for one scheduled record: mode, name, time, program (the runner with a task, an
// outside program, or one of the special programs), arguments, time-out, post-run action, kill
// list and notification. "确认" validates; get_task() builds the record.
class AddEditScheduleDialog : public fluent::MessageBoxBase {
    Q_OBJECT
public:
    // `task`: the record to edit (none: a new one); `scheduled_tasks`: the whole list, for the
    // one-record-per-time rule; `specials`: the special programs (default: the installation's).
    AddEditScheduleDialog(QWidget* parent, std::optional<QVariantMap> task, QVariantList scheduled_tasks = {},
                          const SpecialPrograms* specials = nullptr);

    QVariantMap get_task() const;
    bool validate() override;

    fluent::CheckBox* enableBox() const { return enable_box_; }
    fluent::ComboBox* modeCombo() const { return mode_combo_; }
    fluent::ToolButton* infoButton() const { return info_button_; }
    fluent::LineEdit* nameEdit() const { return name_edit_; }
    fluent::TimePicker* timePicker() const { return time_picker_; }
    QLabel* timeLabel() const { return time_label_; }
    fluent::ComboBox* typeCombo() const { return type_combo_; }
    fluent::LineEdit* pathEdit() const { return path_edit_; }
    fluent::PushButton* chooseButton() const { return choose_button_; }
    QLabel* argsLabel() const { return args_label_; }
    fluent::LineEdit* argsEdit() const { return args_edit_; }
    fluent::ComboBox* taskCombo() const { return task_combo_; }
    fluent::SpinBox* timeoutSpin() const { return timeout_spin_; }
    fluent::ComboBox* postActionCombo() const { return post_combo_; }
    fluent::LineEdit* killEdit() const { return kill_edit_; }
    fluent::CheckBox* notifyBox() const { return notify_box_; }

    // The box that explains the modes (the information button).
    void showModeHelp();

private:
    void build();
    void load(const QVariantMap& task);
    void applyProgramType(const QString& text);
    void applyMode();
    void onTypePicked(int index);
    void chooseProgram();
    void showError(const QString& text);

    std::optional<QVariantMap> task_;
    QVariantList tasks_;
    const SpecialPrograms* specials_;

    fluent::CheckBox* enable_box_ = nullptr;
    fluent::ComboBox* mode_combo_ = nullptr;
    fluent::ToolButton* info_button_ = nullptr;
    fluent::LineEdit* name_edit_ = nullptr;
    QLabel* time_label_ = nullptr;
    fluent::TimePicker* time_picker_ = nullptr;
    fluent::ComboBox* type_combo_ = nullptr;
    fluent::LineEdit* path_edit_ = nullptr;
    fluent::PushButton* choose_button_ = nullptr;
    QLabel* args_label_ = nullptr;
    fluent::LineEdit* args_edit_ = nullptr;
    fluent::ComboBox* task_combo_ = nullptr;
    fluent::SpinBox* timeout_spin_ = nullptr;
    fluent::ComboBox* post_combo_ = nullptr;
    fluent::LineEdit* kill_edit_ = nullptr;
    fluent::CheckBox* notify_box_ = nullptr;
};

// A box with a title, a text and one "确认" button (errors and hints), modal.
void show_schedule_hint(QWidget* parent, const QString& title, const QString& text);
// A box with "确认" and "取消"; true when confirmed. One that destroys data opens on "取消".
bool ask_schedule_confirm(QWidget* parent, const QString& title, const QString& text, bool destructive = false);

}  // namespace kv
