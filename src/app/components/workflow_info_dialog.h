#pragma once

#include <QString>

#include "fluent/message_box_base.h"
#include "module/workflow/workflow_document.h"

class QLabel;

namespace kv {

namespace fluent {
class LineEdit;
class PlainTextEdit;
}  // namespace fluent

// Whether `version` (already trimmed) is a version text a workflow may carry: three numbers
// without leading zeros, then an optional "-" pre-release and "+" build part of dot-separated
// identifiers of letters, digits and hyphens. Unlike strict semantic versioning, numeric
// pre-release identifiers with leading zeros pass ("1.0.0-01").
bool is_workflow_version(const QString& version);

// Edits a workflow's optional author, version and description. Saving refuses a version that is
// neither empty nor a version text (a red hint shows and the dialog stays open).
class WorkflowInfoDialog : public fluent::MessageBoxBase {
    Q_OBJECT
public:
    explicit WorkflowInfoDialog(const Workflow& workflow, QWidget* parent = nullptr);

    bool validate() override;

    // The trimmed texts.
    QString author() const;
    QString version() const;
    QString description() const;

    fluent::LineEdit* authorEdit;
    fluent::LineEdit* versionEdit;
    QLabel* versionHint;
    fluent::PlainTextEdit* descriptionEdit;
};

}  // namespace kv
