#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include "fluent/message_box_base.h"
#include "module/workflow/workflow_document.h"

class QLabel;
class QWidget;

namespace kv {

namespace fluent {
class CheckBox;
class ComboBox;
class DoubleSpinBox;
class LineEdit;
class PrimaryPushButton;
class PushButton;
class SpinBox;
}  // namespace fluent

// The step kinds in the order of the kind combo, and the kinds that own child steps.
const std::vector<std::string>& STEP_TYPES();
const std::vector<std::string>& CONDITION_TYPES();
bool is_control_step_type(const std::string& type);

// The modal editor of one workflow step, drawn inside its parent window over the kit's mask: the
// kind, then only the rows that kind (and, for if and while, its condition) uses; "确定" checks the
// input for the kind and keeps the dialog open with an error bar when something is missing.
// get_step_data gives the complete, normalised record. Taller than the window, the form scrolls.
class StepEditDialog : public fluent::MessageBoxBase {
    Q_OBJECT
public:
    // `step`: the step to edit, or none for a new one; `workflow`: the workflow it belongs to
    // (its folder receives picked templates and makes paths workflow-relative).
    StepEditDialog(const std::optional<WorkflowStep>& step, const Workflow& workflow, QWidget* parent = nullptr);

    WorkflowStep get_step_data() const;

    // The check of "确定": true when the input is complete for the kind; otherwise the error bar
    // "保存失败" with the reason shows and false is returned.
    bool validate() override;
    // The reason validate() would refuse with, empty when none.
    QString validationError() const;

    // The keys of the field rows currently shown (besides the kind row), in form order.
    QStringList visibleRows() const;
    QWidget* row(const QString& key) const { return rows_.value(key); }
    // The label text of a row.
    QString rowLabel(const QString& key) const;

    // The browse buttons' work (also callable from tests with a chooser set through file_chooser.h).
    void browseTemplate();
    void browseAudio();

    fluent::ComboBox* typeCombo;
    fluent::ComboBox* conditionCombo;
    fluent::LineEdit* templateEdit;
    fluent::PushButton* templateBrowseButton;
    fluent::LineEdit* textEdit;
    fluent::LineEdit* audioEdit;
    fluent::PushButton* audioBrowseButton;
    fluent::ComboBox* screenCombo;
    fluent::LineEdit* cropEdit;
    fluent::DoubleSpinBox* thresholdSpin;
    fluent::SpinBox* retriesSpin;
    fluent::DoubleSpinBox* secondsSpin;
    fluent::SpinBox* countSpin;
    fluent::SpinBox* maxIterationsSpin;
    fluent::CheckBox* includeCheck;
    fluent::CheckBox* screenshotCheck;
    fluent::LineEdit* keyEdit;
    fluent::DoubleSpinBox* keyDurationSpin;
    fluent::ComboBox* keyActionCombo;
    fluent::ComboBox* clickActionCombo;
    fluent::DoubleSpinBox* pressDurationSpin;
    fluent::PrimaryPushButton* okButton;
    fluent::PushButton* cancelButton;

private:
    QWidget* addRow(const QString& key, const char* label, const QList<QWidget*>& widgets);
    void fillScreens();
    void load(const WorkflowStep& step);
    void updateVisibleRows();
    std::string currentType() const;
    std::string currentCondition() const;
    void showError(const QString& text);

    WorkflowStep incoming_;
    Workflow workflow_;
    QWidget* form_;
    QMap<QString, QWidget*> rows_;
    QStringList rowOrder_;
};

}  // namespace kv
